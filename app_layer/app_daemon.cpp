// The driver-event daemon.
#include "app_daemon.h"

#include <fcntl.h>

#include <cstring>

#include "isp_uapi.h"
#include "log.h"
#include "sys_dev.h"

// Turns control events raised by the ISP driver on a video node into command records and answers
// the driver through private controls on the same node. Start-up finds the node, sends the camera
// mode, subscribes to the events and starts the worker before it reports ready. Each worker pass
// takes at most one event and puts the matching command lines on the thread's own message queue.
// The node descriptor, the thread pointer and the closing flag live in the shared context, and the
// node may be closed only once the worker no longer reads it.
static_assert(VIDIOC_QUERYCAP == 0x80685600ul);
static_assert(VIDIOC_S_CTRL == 0xC008561Cul);
static_assert(VIDIOC_SUBSCRIBE_EVENT == 0x4020565Aul);
static_assert(VIDIOC_DQEVENT == 0x80885659ul);
// Daemon_Event_Process copies the event's data union into this payload with memcpy; a larger
// payload would read past the union and a smaller one would leave bytes out.
static_assert(sizeof(((struct v4l2_event *)nullptr)->u.data) == sizeof(isp_daemon_payload_t));

namespace {

constexpr size_t k_busInfoMax = 64;  // characters of the bus information compared

// Passes on the result of the ioctl unchanged; the callers take a negative value as failure.
s32 Daemon_Set_Ctrl(s32 fd, u32 id, s32 value)
{
    struct v4l2_control ctrl {};
    ctrl.id = id;
    ctrl.value = value;
    return Sys_Dev_Ioctl(fd, VIDIOC_S_CTRL, reinterpret_cast<uintptr_t>(&ctrl));
}

// Parses one line the daemon makes and queues its record when it is of the expected kind.
void Daemon_Queue_Line(app_ctx_t *ctx, const char *text, u32 kind)
{
    // The parser overwrites line ends in its input and some callers pass string literals, so it
    // gets a writable copy.
    char line[APP_CMD_LINE_SIZE];
    size_t len = strnlen(text, sizeof line);
    // A text that does not fit with its terminating zero is dropped whole, since a shortened line
    // could parse as a different command.
    if (len >= sizeof line) return;
    memcpy(line, text, len + 1);
    app_cmd_t *cmd = App_Config_Parse_Cmdline(line, static_cast<u32>(len));
    if (cmd == nullptr) return;
    thread_os_t *thread = App_Ctx_Load(ctx->pDaemonThread);
    if (cmd->kind != kind || thread == nullptr) {
        // A record that is not queued still belongs to this function and is freed here; after the
        // enqueue below it must not be touched.
        Mem_OS_Free(&cmd);
        return;
    }
    Thread_OS_Msg_Enqueue(thread, cmd, 0);
}

// Finds the video node whose bus information is the expected one. The descriptor, or -1 when no
// node matches; nodes that cannot be opened or queried are skipped.
s32 Daemon_Find_Node(const char *expected, char *path, size_t pathSize)
{
    sys_dev_dir_t *dir = nullptr;
    s32 rc = Sys_Dev_Open_Dir(ISP_DEV_DIR, &dir);
    if (rc < 0) {
        printf("cannot open %s! res = %d \n\n", ISP_DEV_DIR, rc);
        return -1;
    }
    s32 found = -1;
    char name[256];
    while (Sys_Dev_Read_Dir(dir, name, sizeof name) == 1) {
        if (strncmp(name, ISP_DEV_VIDEO_PREFIX, strlen(ISP_DEV_VIDEO_PREFIX)) != 0) continue;
        int n = snprintf(path, pathSize, ISP_DEV_NODE_FMT, name);
        // A cut-off path could name another node, so it is skipped. The path buffer is reused for
        // each candidate and holds the matching one only because the loop ends there.
        if (n < 0 || static_cast<size_t>(n) >= pathSize) continue;
        // Without blocking, taking an event from an empty queue returns an error at once, so a
        // worker pass can't hang and soon sees the closing flag.
        s32 fd = Sys_Dev_Open(path, O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            printf("Video open failed! \n");
            continue;
        }
        struct v4l2_capability cap {};
        rc = Sys_Dev_Ioctl(fd, VIDIOC_QUERYCAP, reinterpret_cast<uintptr_t>(&cap));
        if (rc < 0) {
            printf("ioctl VIDIOC_QUERYCAP failed ! res = %d \n\n", rc);
            Sys_Dev_Close(fd);
            continue;
        }
        char bus[sizeof cap.bus_info + 1];  // the driver's field need not end in a zero
        memcpy(bus, cap.bus_info, sizeof cap.bus_info);
        bus[sizeof cap.bus_info] = '\0';
        if (strncmp(bus, expected, k_busInfoMax) == 0) {
            printf("is ispDev: ispDevName:%s, capabiliy.bus_info:%s \n\n", path, bus);
            // The matching descriptor stays open and passes to the caller; the other descriptors
            // opened by the loop are closed before the next entry.
            found = fd;
            break;
        }
        Sys_Dev_Close(fd);
    }
    Sys_Dev_Close_Dir(dir);
    return found;
}

// Common failure exit of the start-up: closes the node and marks the context as having none, so
// that no later pass reads a stale descriptor.
s32 Daemon_Fail(app_ctx_t *ctx, s32 fd)
{
    Sys_Dev_Close(fd);
    ctx->daemonFd = -1;
    return RET_FAILED;
}

}  // namespace

s32 Daemon_Event_Processor_Init(app_ctx_t *ctx)
{
    if (ctx == nullptr) return RET_BAD_VALUE;
    char expected[k_busInfoMax];
    // Several cameras share one node with a fixed bus string; a single camera is served by a node
    // whose bus string contains its index.
    if (ctx->multiCam)
        snprintf(expected, sizeof expected, "%s", ISP_BUS_INFO_DAEMON_MULTI);
    else
        snprintf(expected, sizeof expected, ISP_BUS_INFO_DAEMON_FMT, static_cast<int>(ctx->singleCamIdx));

    char path[300];
    s32 fd = Daemon_Find_Node(expected, path, sizeof path);
    if (fd < 0) return RET_FAILED;
    LOG_INFO(LOG_OSIF, "Daemon_Event_Processor_Init %s %d\n", path, fd);

    s32 rc = Daemon_Set_Ctrl(fd, ISP_CID_MULTI_CAMERA, ctx->multiCam ? 1 : 0);
    if (rc < 0) {
        LOG_ERR(LOG_OSIF, "VIDIOC_S_CTRL failed ret(%d) ", rc);
        return Daemon_Fail(ctx, fd);
    }
    // Both end ids are subscribed, while the worker passes on only the ids strictly between them.
    // Subscriptions belong to the open descriptor, so closing it on a failure also drops those
    // already made.
    for (u32 id = ISP_DAEMON_EVENT_FIRST; id <= ISP_DAEMON_EVENT_LAST; id++) {
        struct v4l2_event_subscription sub {};
        sub.type = ISP_EVENT_TYPE_CTRL;
        sub.id = id;
        rc = Sys_Dev_Ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, reinterpret_cast<uintptr_t>(&sub));
        if (rc < 0) {
            LOG_ERR(LOG_OSIF, "VIDIOC_SUBSCRIBE_EVENT failed ret(%d) ", rc);
            return Daemon_Fail(ctx, fd);
        }
    }

    // The node is kept before the thread starts: its passes read it.
    ctx->daemonFd = fd;
    // Cleared before the thread exists; later it could wipe out the mark of a format event that
    // the worker has already handled.
    App_Ctx_Store(ctx->formatReceived, static_cast<u8>(0));
    thread_os_params_t params{};
    snprintf(params.name, sizeof params.name, "%s", "DAEMON_EVENT_THREAD");
    params.loopFunc = Daemon_Subevent_Process;
    params.isTrigger = 0;
    params.intervalUs = 0;  // the loop callback paces itself
    params.msgQueueNum = 1;
    params.maskAlrm = 1;
    params.isRealtime = 0;
    params.pContext = ctx;
    thread_os_t *thread = Thread_OS_Create(&params);
    if (thread == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_NO_MEMORY);
        return Daemon_Fail(ctx, fd);
    }
    // The thread may run before its pointer is stored. Such passes find no pointer and only pause,
    // so no event is taken while there is no queue for its records.
    App_Ctx_Store(ctx->pDaemonThread, thread);
    ctx->daemonAttached = 1;

    // Sent last, when the subscriptions and the worker are in place to receive what the driver
    // sends in response.
    rc = Daemon_Set_Ctrl(fd, ISP_CID_DAEMON_READY, 1);
    if (rc < 0) {
        LOG_ERR(LOG_OSIF, "VIDIOC_S_CTRL for daemon failed ret(%d) ", rc);
        // Nothing of the daemon may outlive a failed start-up: the thread stops first (its passes
        // read the node), then the node closes.
        App_Ctx_Store(ctx->closing, static_cast<u8>(1));
        App_Layer_Stop_Worker(&ctx->pDaemonThread);
        // The flag was raised only to keep the passes off the node while the thread stops; left
        // set, it would mark the whole context as closing.
        App_Ctx_Store(ctx->closing, static_cast<u8>(0));
        ctx->daemonAttached = 0;
        return Daemon_Fail(ctx, fd);
    }
    LOG_CFG(LOG_OSIF, "pAppDesc->daemonInit successful !\n");
    return RET_OK;
}

s32 Daemon_Event_Processor_Uninit(void) { return RET_OK; }

s32 Daemon_Subevent_Process(void *context, void *data)
{
    (void)data;
    auto *ctx = static_cast<app_ctx_t *>(context);
    if (ctx == nullptr) return RET_OK;
    // The worker runs without an interval of its own: every pass pauses, also one that does nothing.
    if (ctx->daemonFd >= 0 && App_Ctx_Load(ctx->closing) == 0 && App_Ctx_Load(ctx->pDaemonThread) != nullptr) {
        struct v4l2_event event {};
        s32 rc = Sys_Dev_Ioctl(ctx->daemonFd, VIDIOC_DQEVENT, reinterpret_cast<uintptr_t>(&event));
        // An empty event queue also ends here, which is normal for a non-blocking node, hence the
        // debug level.
        if (rc < 0) {
            LOG_DBG(LOG_OSIF, "VIDIOC_DQEVENT failed ret(%d) ", rc);
        } else if (event.id > ISP_DAEMON_EVENT_FIRST && event.id < ISP_DAEMON_EVENT_LAST) {
            LOG_CFG(LOG_OSIF, "VIDIOC_DQEVENT success ret(%d) ", rc);
            Daemon_Event_Process(ctx, &event);
        }
    }
    Thread_OS_Usleep(App_Layer_Pause_Us(ctx));
    return RET_OK;
}

void Daemon_Event_Process(app_ctx_t *ctx, const struct v4l2_event *event)
{
    if (ctx == nullptr || event == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return;
    }
    printf("Daemon_Event_Process enter --->, event_id:%d\n", static_cast<int>(event->id));
    switch (event->id) {
    case ISP_DAEMON_EVENT_START:
        // The order matters: the start record must be taken from the queue before the pause of
        // five seconds.
        Daemon_Queue_Line(ctx, "start", APP_CMD_START);
        Daemon_Queue_Line(ctx, "sleep:time=5", APP_CMD_SLEEP);
        break;
    case ISP_DAEMON_EVENT_STOP:
        Daemon_Queue_Line(ctx, "stop", APP_CMD_STOP);
        Daemon_Queue_Line(ctx, "exit", APP_CMD_EXIT);
        break;
    case ISP_DAEMON_EVENT_SET_FMT: {
        App_Ctx_Store(ctx->formatReceived, static_cast<u8>(1));
        isp_daemon_payload_t fmt;
        memcpy(&fmt, event->u.data, sizeof fmt);
        // Every pixel format other than RGB3 is configured as NV12.
        const char *vFmt = fmt.pixelFormat == ISP_DAEMON_FOURCC_RGB3 ? "RGB24" : "NV12";
        LOG_INFO(LOG_OSIF, "ISP_DAEMON_SET_FMT %d", 1);
        // A refused control is only logged; the configuration lines are queued all the same.
        if (Daemon_Set_Ctrl(ctx->daemonFd, ISP_CID_FORMAT_ACCEPTED, 1) < 0) LOG_ERR(LOG_OSIF, "VIDIOC_S_FMT failed !");
        // A single camera with index 2 gives one line with camid=2; in multi-camera mode a count
        // of 3 gives lines for camid 0, 1 and 2.
        u32 first = ctx->singleCamIdx;
        u32 count = 1;
        if (ctx->multiCam) {
            LOG_INFO(LOG_OSIF, "multicamNum is %d", static_cast<int>(ctx->multiCamNum));
            first = 0;
            count = ctx->multiCamNum;
        }
        for (u32 i = 0; i < count; i++) {
            char line[APP_CMD_LINE_SIZE];
            // Only the video size, format and rate come from the event. For camera 0 with
            // 1920x1080 NV12 at 30 the line is
            // "set:camid=0,pWidth=4224,pHeight=3136,vWidth=1920,vHeight=1080,vFmt=NV12,fps=30".
            snprintf(line, sizeof line, "set:camid=%d,pWidth=%d,pHeight=%d,vWidth=%d,vHeight=%d,vFmt=%s,fps=%d",
                     static_cast<int>(first + i), static_cast<int>(DAEMON_PREVIEW_WIDTH),
                     static_cast<int>(DAEMON_PREVIEW_HEIGHT), static_cast<int>(fmt.width),
                     static_cast<int>(fmt.height), vFmt, static_cast<int>(fmt.fps));
            Daemon_Queue_Line(ctx, line, APP_CMD_SET);
        }
        break;
    }
    default: break;
    }
    LOG_CFG(LOG_OSIF, "----VIDIOC_DQEVENT %d successful-----", static_cast<int>(event->id));
}

s32 App_Daemon_Stop(app_ctx_t *ctx)
{
    if (ctx == nullptr) return RET_BAD_VALUE;
    if (!ctx->daemonAttached) return RET_OK;
    s32 rc = Daemon_Set_Ctrl(ctx->daemonFd, ISP_CID_DAEMON_STOP, 1);
    // Cleared whatever the control returned, so a second call returns RET_OK without using the
    // closed descriptor.
    ctx->daemonAttached = 0;
    if (rc < 0) LOG_INFO(LOG_OSIF, "VIDIOC_S_CTRL for daemon failed ret(%d) ", rc);
    // The node has no other user once the daemon stops.
    Sys_Dev_Close(ctx->daemonFd);
    ctx->daemonFd = -1;
    return rc < 0 ? RET_FAILED : RET_OK;
}
