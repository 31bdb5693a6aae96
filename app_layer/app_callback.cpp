// The application's callbacks: results (frame rates, image dumps, display, NPU copy) and
// notifications (shutter, errors, event acknowledgements, recovery lines).
#include "app_callback.h"

#include <atomic>

#include <fcntl.h>
#include <linux/dma-buf.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app_config.h"
#include "app_display.h"
#include "app_layer.h"
#include "context.h"
#include "image_format.h"
#include "isp_dma_if.h"
#include "log.h"
#include "os_utils.h"
#include "sys_dev.h"

static_assert(DMA_BUF_IOCTL_SYNC == 0x40086200u);

// The NPU hand-off (process-wide): the consumer's semaphore and the shared-memory mapping.
sem_t *sem_npu = nullptr;
u8 *buf_npu = nullptr;

namespace {

const char *const g_dumpDataTypeName[] = {"nv12", "nv21", "p010", "yuv422", "yuv444", "rgb24", "rgb32",
                                          "raw10", "raw12", "raw16", "stats", "cmd", "yuv"};
constexpr u32 k_dumpTypeNum = 12;  // entry 12 is never used

typedef ctx_app_buf_t app_buf_t;  // the device buffer record as the results carry it

struct fps_counter {
    u32 count;
    u64 start;
    u32 dropped;  // frames of the window that came without a picture
    u32 lost;     // frames of the window that never came (gaps in the frame numbers)
    u32 last;     // the newest frame number seen
    // The stream last delivered at the position, as the line names it (a dropped frame has none).
    bool described;
    u32 format, width, height;
};
fps_counter g_fps[APP_CAM_NUM_MAX][APP_DUMP_POS_NUM];  // each camera's only on its result thread

size_t g_npuSize = 0;  // bytes of the shared memory mapped at buf_npu

// One frame of a stream position: delivered, or dropped (it came without a picture). The
// frame-rate line counts the delivered ones and, when any were dropped in its window, names them;
// so it does frames lost on the way (the camera's frame numbers skip them), which would otherwise
// only show as a slower rate.
void Show_Fps(const app_ctx_t *ctx, u32 camId, u32 pos, u32 frameNum, const stream_info_t *info, bool dropped = false)
{
    fps_counter &c = g_fps[camId][pos];
    const u64 now = Time_OS_Get_Cur_Timestamp();
    // A stream whose first delivered frame is not 0 (the first frames went before the pipeline
    // filled) starts its window at that frame, not at time 0, which would print 0.00 FPS.
    if (frameNum == 0 || c.start == 0) {
        c.start = now;
        c.count = 0;
        c.dropped = 0;
        c.lost = 0;
        c.described = false;
        c.last = frameNum;
    } else {
        // A repeated frame number loses nothing; a smaller one is a restarted count.
        if (frameNum > c.last) c.lost += frameNum - c.last - 1;
        c.last = frameNum;
    }
    if (dropped) {
        c.dropped++;
    } else {
        c.count++;
        c.described = info != nullptr;
        if (info != nullptr) {
            c.format = info->format;
            c.width = info->width;
            c.height = info->height;
        }
    }
    const u64 window = ctx->trace ? APP_FPS_WINDOW_TRACE_US : APP_FPS_WINDOW_US;
    if (now - c.start < window) return;
    const float fps = static_cast<float>(c.count) * 1000000.0f / static_cast<float>(now - c.start);
    char drops[48] = "";
    int used = 0;
    if (c.dropped != 0) used = snprintf(drops, sizeof drops, ", Dropped[%u]", c.dropped);
    if (c.lost != 0) snprintf(drops + used, sizeof drops - static_cast<size_t>(used), ", Lost[%u]", c.lost);
    if (c.described) {
        printf("ShowFps: Camera[%u], Stream[%u], Frame[%u], Fmt[%u], W x H [%u x %u] ------ FPS: %.2lf%s\n", camId,
               pos, frameNum, c.format, c.width, c.height, static_cast<double>(fps), drops);
    } else {
        printf("ShowFps: Camera[%u], Stream[%u], Frame[%u] ------ FPS: %.2lf%s\n", camId, pos, frameNum,
               static_cast<double>(fps), drops);
    }
    fflush(stdout);
    LOG_INFO(LOG_STTEST, "FPS: %.2lf", static_cast<double>(fps));
    Log_Sync_Cache();
    c.start = now;
    c.count = 0;
    c.dropped = 0;
    c.lost = 0;
}

s32 Dma_Buf_Sync(s32 fd, u64 flags)
{
    struct dma_buf_sync sync = {};
    sync.flags = flags;
    return Sys_Dev_Ioctl(fd, DMA_BUF_IOCTL_SYNC, reinterpret_cast<uintptr_t>(&sync));
}

void Dump_Stream_Buffer(const app_buf_t *buf)
{
    LOG_INFO(LOG_APP, "ENTER");
    const stream_info_t *info = buf->pStreamInfo;
    char name[160];
    App_Layer_Dump_Name(name, sizeof name, info->format, info->width, info->height, buf->camId, buf->streamId,
                        buf->frameNum);
    u64 size = App_Layer_Dump_Size(info->format, info->width, info->height, info->size);
    // Never past the buffer: a description larger than the buffer is cut to the buffer.
    if (info->size != 0) size = std::min<u64>(size, info->size);
    FILE *file = FS_OS_Open(name, "wb");
    if (file == nullptr) {
        LOG_ERR(LOG_APP, "Open file %s failed", name);
        Isp_Dump_Failed(name, 0, size);
        return;
    }
    const void *data = nullptr;
    void *mapped = nullptr;
    if (buf->allocKind == 1) {
        if (Sys_Dev_Mmap(size, PROT_READ | PROT_WRITE, MAP_SHARED, buf->fd, 0, &mapped) < 0) {
            LOG_ERR(LOG_APP, "Error. Mmap failed, fd:%d size: %u", buf->fd, static_cast<u32>(size));
            FS_OS_Close(file);
            Isp_Dump_Failed(name, 0, size);
            return;
        }
        if (Dma_Buf_Sync(buf->fd, DMA_BUF_SYNC_READ | DMA_BUF_SYNC_START) < 0) {
            LOG_ERR(LOG_APP, "ioctl sync read failed");
            Sys_Dev_Munmap(mapped, size);
            FS_OS_Close(file);
            Isp_Dump_Failed(name, 0, size);
            return;
        }
        data = mapped;
    } else {
        data = reinterpret_cast<const void *>(static_cast<uintptr_t>(buf->bufAddr));
    }
    size_t written = data != nullptr ? FS_OS_Write(file, data, size) : 0;
    if (mapped != nullptr) {
        // The read access ends before the mapping goes.
        if (Dma_Buf_Sync(buf->fd, DMA_BUF_SYNC_READ | DMA_BUF_SYNC_END) < 0) LOG_ERR(LOG_APP, "ioctl sync read failed");
        if (Sys_Dev_Munmap(mapped, size) < 0)
            LOG_ERR(LOG_APP, "Error. munmap failed, bufAddr:%p size: %u", mapped, static_cast<u32>(size));
    }
    const bool closed = FS_OS_Close(file) == 0;
    // An image the file does not hold whole (a full card, no picture to write) is no dump.
    if (written != size || size == 0 || !closed) {
        Isp_Dump_Failed(name, written, size);
        return;
    }
    LOG_CFG(LOG_APP, "Dumped image: %s, pStreamBuffers:%p, bufAddr %p, size %zu, written:%zu", name,
            static_cast<const void *>(buf), data, static_cast<size_t>(size), written);
}

void Npu_Data_Callback(const app_config_t *config, const app_buf_t *buf)
{
    struct timespec deadline;
    if (clock_gettime(CLOCK_REALTIME, &deadline) != 0) {
        LOG_ERR(LOG_APP, "clock_gettime failed");
        return;
    }
    deadline.tv_nsec += APP_NPU_WAIT_MS * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    if (sem_npu == nullptr) {
        LOG_ERR(LOG_APP, "get sem_npu failed: NULL");
        return;
    }
    if (sem_timedwait(sem_npu, &deadline) != 0) return;  // the consumer is not ready: skip the frame
    u64 size = static_cast<u64>(config->npuHeight) * config->npuWidth * 3;
    if (buf->pStreamInfo != nullptr && buf->pStreamInfo->size != 0) size = std::min<u64>(size, buf->pStreamInfo->size);
    void *mapped = nullptr;
    if (size == 0 || Sys_Dev_Mmap(size, PROT_READ | PROT_WRITE, MAP_SHARED, buf->fd, 0, &mapped) < 0) {
        LOG_ERR(LOG_APP, "Error. Mmap failed, fd:%d npu_buffer_size: %u", buf->fd, static_cast<u32>(size));
        sem_post(sem_npu);
        return;
    }
    if (buf_npu != nullptr) memcpy(buf_npu, mapped, std::min<u64>(size, g_npuSize));
    sem_post(sem_npu);
    Sys_Dev_Munmap(mapped, size);
}

// Parses a line and queues its record for the main loop when it is of the expected kind.
void Queue_Line(app_ctx_t *ctx, const char *line, u32 kind)
{
    char text[APP_CMD_TEXT_SIZE];
    snprintf(text, sizeof text, "%s", line);
    app_cmd_t *cmd = App_Config_Parse_Cmdline(text, static_cast<u32>(strlen(text)));
    if (cmd == nullptr) return;
    if (cmd->kind != kind || ctx->pNissThread == nullptr) {
        Mem_OS_Free(&cmd);
        return;
    }
    Thread_OS_Msg_Enqueue(ctx->pNissThread, cmd, 0);
}

void Send_Ack(app_ctx_t *ctx, const char *text)
{
    for (niss_t *t : {ctx->pNissEth, ctx->pNissEthUsb}) {
        if (t != nullptr && t->Write != nullptr) t->Write(t, text, static_cast<u32>(strlen(text) + 1));
    }
}

void Notify_Error(const notify_msg_t *msg)
{
    const auto *words = static_cast<const u64 *>(Notify_Msg_Unpack_Addr(msg->msg.error.errAddrHi, msg->msg.error.errAddrLo));
    const u32 wordNum = msg->msg.error.errNum;
    if (words == nullptr || wordNum == 0 || (words[0] & (1ull << 48)) == 0) return;
    for (u32 i = 1; i < wordNum; i++)
        if (words[i] != 0)
            LOG_DBG(LOG_APP, "The %d overview and its detail interrupt error: 0x%llx(reference g_overview_detail_map)",
                    static_cast<s32>(i), static_cast<unsigned long long>(words[i]));
    const auto *texts =
        static_cast<const char *const *>(Notify_Msg_Unpack_Addr(msg->msg.error.textAddrHi, msg->msg.error.textAddrLo));
    const u32 textNum = texts != nullptr ? msg->msg.error.textNum : 0;
    const size_t cap = static_cast<size_t>(textNum) * APP_ACK_TEXT_SIZE + 1;
    auto *joined = static_cast<char *>(Mem_OS_Malloc(cap));
    if (joined == nullptr) return;
    size_t len = 0;
    joined[0] = '\0';
    for (u32 i = 0; i < textNum; i++) {
        // Each text keeps at most 125 characters, so it and its line end fit its 128-byte share.
        int n = snprintf(joined + len, cap - len, "%.*s\r\n", APP_ERR_TEXT_MAX, texts[i] != nullptr ? texts[i] : "");
        if (n < 0) break;
        len += std::min<size_t>(static_cast<size_t>(n), cap - len - 1);
    }
    LOG_WARN(LOG_APP, "NOTIFY_MSG_ERROR: hwCamIdx %d, hwFrmCnt %u swCamId %u swFrameNum %u error interrupt: \r\n%s",
             static_cast<s32>(msg->msg.error.hwCamId), msg->msg.error.hwFrameCnt, msg->camId, msg->frameNum, joined);
    Mem_OS_Free(&joined);
}

void Notify_Ack(app_ctx_t *ctx, const notify_msg_t *msg)
{
    const node_event_t &evt = msg->msg.evtAck;
    char text[APP_ACK_TEXT_SIZE];  // one per call: result threads and "Hal_api_Thread" answer at once
    if (evt.dirt == META_EVT_DIRT_WRITE) {
        snprintf(text, sizeof text, "camId = %u, id = 0x%x, dirt = %u, data = %d", evt.camId, evt.evtId, evt.dirt,
                 static_cast<s32>(evt.data));
        LOG_INFO(LOG_APP, "META_EVT_DIRT_WRITE %s", text);
        snprintf(text, sizeof text, "OK");
        Send_Ack(ctx, text);
    } else if (evt.dirt == META_EVT_DIRT_READ && evt.status == META_EVT_STATUS_HANDLED) {
        snprintf(text, sizeof text, "camId = %u, id = 0x%x, dirt = %u, data = %d", evt.camId, evt.evtId, evt.dirt,
                 static_cast<s32>(evt.data));
        Send_Ack(ctx, text);
    }
}

void Notify_Recovery(app_ctx_t *ctx, const notify_msg_t *msg)
{
    const u32 kind = msg->msg.rcvy.kind;
    const u32 *v = msg->msg.rcvy.param;
    const u32 cam = msg->camId;
    LOG_CFG(LOG_APP, "NOTIFY_MSG_RECOVERY: msg[] = %u, %u, %u, %u", kind, v[0], v[1], v[2]);
    char line[APP_CMD_TEXT_SIZE];
    switch (kind) {
    case 0:
        snprintf(line, sizeof line, "set:camid=%u,hdr=%u", cam, v[0]);
        Queue_Line(ctx, line, APP_CMD_SET);
        for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) {
            if (ctx->pConfig[i] == nullptr || ctx->pDevice[i] == nullptr) continue;
            snprintf(line, sizeof line, "set:camid=%u,fps=%u", i, v[1]);
            Queue_Line(ctx, line, APP_CMD_SET);
        }
        break;
    case 1:
        snprintf(line, sizeof line, "set:camid=%u,tpgTestMode=%u", cam, v[0]);
        Queue_Line(ctx, line, APP_CMD_SET);
        break;
    case 2:
        snprintf(line, sizeof line, "set:camid=%u,ddrOffline=%u,ddrOfflineProcNum=%u,ddrOfflineImgType=%u", cam, v[0],
                 v[1], v[2]);
        Queue_Line(ctx, line, APP_CMD_SET);
        break;
    case 3:
        break;
    default:
        if (kind == 4) LOG_CFG(LOG_APP, "******3A FRAME SKIP RESET TO 0 NEED Run NOTIFY_RCVY_ISP_RESET*******\r\n");
        if (kind == NOTIFY_RCVY_ISP_RESET) LOG_WARN(LOG_APP, "******Run NOTIFY_RCVY_ISP_RESET*******\r\n");
        snprintf(line, sizeof line, "set:camid=%u,restart=1", cam);
        Queue_Line(ctx, line, APP_CMD_SET);
        break;
    }
    Queue_Line(ctx, "start", APP_CMD_START);
}

}  // namespace

void App_Layer_Dump_Name(char *name, u32 size, u32 format, u32 width, u32 height, u32 camId, u32 streamIdx,
                         u32 frameNum)
{
    const char *word = format < k_dumpTypeNum ? g_dumpDataTypeName[format] : "yuv";
    const char *ext = "yuv";
    if (format == IMAGE_FORMAT_RGB24 || format == IMAGE_FORMAT_RGB32) ext = "rgb";
    if (format >= IMAGE_FORMAT_RAW10 && format <= IMAGE_FORMAT_RAW16) ext = "raw";
    snprintf(name, size, "/mnt/%s_%u_%u_id_%u_%u_%u.%s", word, width, height, camId, streamIdx, frameNum, ext);
}

u64 App_Layer_Dump_Size(u32 format, u32 width, u32 height, u64 streamSize)
{
    if (format == IMAGE_FORMAT_YUV444 || format > IMAGE_FORMAT_RAW16) return streamSize;
    image_size_info_t info = {};
    // Width rounded up to 32, height as it is: the layout the hardware writes.
    if (Format_Calculate_Image_Size(format, width, height, &info) != RET_OK) return streamSize;
    return info.totalSize;
}

void App_Callback_Test_Reset(void)
{
    memset(g_fps, 0, sizeof g_fps);
}

s32 App_Layer_Data_Callback(layer_cbs_t *cbs, request_t *result)
{
    auto *ctx = reinterpret_cast<app_ctx_t *>(cbs);
    if (ctx == nullptr || result == nullptr || result->camId >= APP_CAM_NUM_MAX) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const u32 camId = result->camId;
    device_t *device = ctx->pDevice[camId];
    app_config_t *config = ctx->pConfig[camId];
    if (device == nullptr || config == nullptr) {
        LOG_ERR(LOG_APP, "Error! res = %d, camId = %d, pDev = %p, pAppConfig = %p", RET_BAD_VALUE,
                static_cast<s32>(camId), static_cast<void *>(device), static_cast<void *>(config));
        return RET_BAD_VALUE;
    }
    // A result comes once every stream of its frame is in: the camera delivers (the exit status).
    std::atomic_ref<u32>(ctx->delivered[camId]).fetch_add(1, std::memory_order_relaxed);
    // The stall watch's newest result: the frame number goes first, its time publishes it.
    std::atomic_ref<u32>(ctx->lastFrameNum[camId]).store(result->frameNum, std::memory_order_relaxed);
    std::atomic_ref<u64>(ctx->lastResultUs[camId]).store(App_Layer_Now_Us(), std::memory_order_release);
    if (result->pMetadata != nullptr) LOG_DBG(LOG_APP, "Received Metadata: Camera %u, frameNum %u", camId, result->frameNum);
    if (result->outputStreamNum == 0) {
        if (config->streamCfg.outputStreamNum == 1 && ctx->showFps) Show_Fps(ctx, camId, 0, result->frameNum, nullptr);
        return RET_OK;
    }
    bool dumping = false;
    bool anyBuffer = false;
    for (u32 i = 0; i < result->outputStreamNum && i < APP_DUMP_POS_NUM; i++) {
        auto *buf = static_cast<app_buf_t *>(result->ppOutputStreamBuffers[i]);
        if (buf == nullptr) {
            // The frame of this stream was dropped on the way up: nothing to show or dump.
            if (ctx->showFps) Show_Fps(ctx, camId, i, result->frameNum, nullptr, true);
            continue;
        }
        anyBuffer = true;
        std::atomic_ref<u32>(ctx->streamDelivered[camId][i]).fetch_add(1, std::memory_order_relaxed);
        LOG_DBG(LOG_APP, "Received buffers: Camera %u, Stream:%d frameNum %u, bufAddr %p", camId, static_cast<s32>(i),
                buf->frameNum, reinterpret_cast<void *>(static_cast<uintptr_t>(buf->bufAddr)));
        if (ctx->showFps) Show_Fps(ctx, camId, i, buf->frameNum, buf->pStreamInfo);
        // A "dump" line on the main thread sets these while this result thread counts them down.
        std::atomic_ref<u8> dumpNum(config->dumpNum[i]);
        u8 left = dumpNum.load(std::memory_order_relaxed);
        if (!dumping && left != 0) {
            const u32 period = std::atomic_ref<u8>(config->dumpPeriod[i]).load(std::memory_order_relaxed);
            const bool due = period == 0 ? buf->frameNum == 0 : buf->frameNum % period == 0;
            if (due) {
                while (left != 0 && !dumpNum.compare_exchange_weak(left, static_cast<u8>(left - 1))) {
                }
                dumping = left != 0;
            }
        }
        if (dumping && buf->pStreamInfo != nullptr) Dump_Stream_Buffer(buf);
        if (i == 0 && config->npuEn) Npu_Data_Callback(config, buf);
    }
    // Once per result: the display commits the result's buffers itself.
    if (anyBuffer && g_sharedConfig.display.configured) display_frame(result, &g_sharedConfig.display);
    return RET_OK;
}

s32 App_Layer_Notify(layer_cbs_t *cbs, notify_msg_t *msg)
{
    auto *ctx = reinterpret_cast<app_ctx_t *>(cbs);
    if (ctx == nullptr || msg == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    switch (msg->type) {
    case 0:
        LOG_DBG(LOG_APP, " ");
        break;
    case NOTIFY_MSG_SHUTTER:
        LOG_DBG(LOG_APP, "NOTIFY_MSG_SHUTTER: Camera %u, frameNum %u, timestamp %llu", msg->camId, msg->frameNum,
                static_cast<unsigned long long>(msg->msg.shutter.timestamp));
        break;
    case NOTIFY_MSG_ERROR:
        Notify_Error(msg);
        break;
    case NOTIFY_MSG_EVENT_ACK:
        Notify_Ack(ctx, msg);
        break;
    case NOTIFY_MSG_RECOVERY:
        Notify_Recovery(ctx, msg);
        break;
    default:
        LOG_ERR(LOG_APP, "invalid msg from thiz %p", static_cast<void *>(cbs));
        break;
    }
    return RET_OK;
}

namespace {

// The semaphore's and shared memory's names as the platform resolves them (on the simulated
// board: under the simulation root's namespace).
struct npu_names {
    char sem[128];
    char shm[128];
};

bool Npu_Names(npu_names *names)
{
    if (Sys_Dev_Map_Ipc_Name(APP_NPU_SEM_NAME, names->sem, sizeof names->sem) != 0 ||
        Sys_Dev_Map_Ipc_Name(APP_NPU_SHM_NAME, names->shm, sizeof names->shm) != 0) {
        LOG_ERR(LOG_APP, "the NPU hand-off names cannot be resolved");
        return false;
    }
    return true;
}

}  // namespace

s32 App_Layer_Create_NPU(struct app_ctx *ctx)
{
    if (ctx == nullptr) return RET_BAD_VALUE;
    npu_names names;
    if (!Npu_Names(&names)) return RET_OK;
    sem_t *sem = sem_open(names.sem, O_CREAT, 0777, 0);
    if (sem == SEM_FAILED) {
        Log_Print(LOG_APP, LOG_LEVEL_ERR, __FILE__, __LINE__, "App_Layer_Create_NPU_Semaphore", "get sem_npu ERR");
    } else {
        if (sem_npu != nullptr && sem_npu != sem) sem_close(sem_npu);
        ctx->pNpuSem = sem;
        sem_npu = sem;
        Log_Print(LOG_APP, LOG_LEVEL_CFG, __FILE__, __LINE__, "App_Layer_Create_NPU_Semaphore", "create npu_sem_npu:0x%x",
                  static_cast<u32>(reinterpret_cast<uintptr_t>(sem)));
    }
    const app_config_t &cfg0 = g_config[0];
    // Sized for the frame the consumer reads: npuHeight x npuWidth x 3 bytes.
    const size_t size = static_cast<size_t>(cfg0.npuHeight) * cfg0.npuWidth * 3;
    s32 fd = shm_open(names.shm, O_CREAT | O_RDWR, 0666);
    if (fd < 0) {
        Log_Print(LOG_APP, LOG_LEVEL_CFG, __FILE__, __LINE__, "App_Layer_Create_NPU_Memfd", "fail to get npu_mem_fd");
        return RET_OK;
    }
    Log_Print(LOG_APP, LOG_LEVEL_CFG, __FILE__, __LINE__, "App_Layer_Create_NPU_Memfd", "get npu_mem_fd success");
    if (buf_npu != nullptr) {
        munmap(buf_npu, g_npuSize);
        buf_npu = nullptr;
        g_npuSize = 0;
    }
    if (ctx->npuShmFd > 0 && ctx->npuShmFd != fd) close(ctx->npuShmFd);
    ctx->npuShmFd = fd;
    if (size == 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return RET_OK;
    void *addr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) return RET_OK;
    buf_npu = static_cast<u8 *>(addr);
    g_npuSize = size;
    Log_Print(LOG_APP, LOG_LEVEL_CFG, __FILE__, __LINE__, "App_Layer_Create_NPU_Memfd", "get buf_npu success");
    return RET_OK;
}

s32 App_Layer_Release_NPU(struct app_ctx *ctx)
{
    if (ctx == nullptr) return RET_BAD_VALUE;
    npu_names names;
    const bool named = Npu_Names(&names);
    if (ctx->pNpuSem != nullptr) {
        sem_close(ctx->pNpuSem);
        if (sem_npu == ctx->pNpuSem) sem_npu = nullptr;
        ctx->pNpuSem = nullptr;
        // Nothing is left behind on the host once the program has let go of the hand-off.
        if (named) sem_unlink(names.sem);
    }
    if (ctx->npuShmFd > 0) {
        if (buf_npu != nullptr) munmap(buf_npu, g_npuSize);
        buf_npu = nullptr;
        g_npuSize = 0;
        close(ctx->npuShmFd);
        ctx->npuShmFd = 0;
        if (named) shm_unlink(names.shm);
    }
    return RET_OK;
}
