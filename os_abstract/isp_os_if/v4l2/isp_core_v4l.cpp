// V4L2 video nodes: discovery by bus information, user-pointer queues, stream on and off, the
// buffer thread, and the event subscription of the configuration node.
#include "isp_core_v4l.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "isp_hw_buf_allocator.h"
#include "isp_isr_v4l.h"
#include "isp_uapi.h"
#include "log.h"
#include "sys_dev.h"

v4l_core_t *g_pV4lCoreTbl[V4L_CORE_TBL_ROWS * V4L_CORE_STREAM_NUM];

namespace {

constexpr u32 k_bufType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;  // 9
constexpr u32 k_memory = V4L2_MEMORY_USERPTR;                  // 2
constexpr size_t k_busInfoCmpMax = 64;

// The node table and every node's reference count. Stream on and off run under it too, so a node
// cannot be freed while the hardware interface walks the table.
std::mutex g_tblLock;
std::atomic<v4l_probe_failed_hook_t> g_probeHook{nullptr};

struct fourcc_entry {
    u32 format;
    u32 fourcc;
};
constexpr fourcc_entry k_fourccTbl[] = {
    {0, v4l2_fourcc('N', 'V', '1', '2')}, {1, v4l2_fourcc('N', 'V', '2', '1')},
    {2, v4l2_fourcc('X', '0', '1', '6')}, {3, v4l2_fourcc('N', 'V', '1', '6')},
    {5, v4l2_fourcc('R', 'G', 'B', '3')}, {6, v4l2_fourcc('R', 'G', 'B', '4')},
    {7, v4l2_fourcc('R', 'A', 'W', '0')}, {8, v4l2_fourcc('R', 'A', 'W', '2')},
    {9, v4l2_fourcc('R', 'A', 'W', '6')}, {10, v4l2_fourcc('S', 'T', 'A', 'T')},
};
static_assert(v4l2_fourcc('N', 'V', '1', '2') == 0x3231564Eu);
static_assert(v4l2_fourcc('S', 'T', 'A', 'T') == 0x54415453u);

// One failed dequeue: the first of a run is reported with the node, the request and the errno.
// "Nothing ready" (EAGAIN for buffers, ENOENT for events on a non-blocking descriptor) is the
// normal answer of a poll and no failure.
void Fail_Run_Note(const v4l_core_t *node, v4l_fail_run_t *run, const char *request, s32 ret)
{
    if (run->count++ == 0) {
        run->firstErr = ret;
        LOG_ERR(LOG_OSIF, "%s failed on %s (camId:%d streamId:%u): errno %d, retrying", request, node->devPath,
                node->camId, node->streamId, -ret);
    }
    run->lastErr = ret;
}

// Ends a run of failures: the request works again, or the polling thread stopped while it failed.
void Fail_Run_End(const v4l_core_t *node, v4l_fail_run_t *run, const char *request, bool atStop)
{
    if (run->count == 0) return;
    if (atStop) {
        LOG_ERR(LOG_OSIF,
                "%s failed %u times on %s (camId:%d streamId:%u), errno %d first, %d last; none worked before the stop",
                request, run->count, node->devPath, node->camId, node->streamId, -run->firstErr, -run->lastErr);
    } else {
        LOG_WARN(LOG_OSIF, "%s failed %u times on %s (camId:%d streamId:%u), errno %d first, %d last; works again",
                 request, run->count, node->devPath, node->camId, node->streamId, -run->firstErr, -run->lastErr);
    }
    *run = v4l_fail_run_t{};
}

bool Index_Of(s32 camId, u32 streamId, u32 *index)
{
    if (camId < V4L_CORE_CONFIG_CAMERA || camId >= V4L_CORE_CAMERA_NUM || streamId >= V4L_CORE_STREAM_NUM) return false;
    *index = static_cast<u32>(camId + 1) * V4L_CORE_STREAM_NUM + streamId;
    return true;
}

v4l_core_t *Lookup_Locked(s32 camId, u32 streamId)
{
    u32 index;
    return Index_Of(camId, streamId, &index) ? g_pV4lCoreTbl[index] : nullptr;
}

// Plane count of a stream description, kept within the plane array.
u32 Plane_Num(const stream_info_t *info)
{
    if (info == nullptr || info->planeNum == 0) return 1;
    if (info->planeNum > STREAM_PLANE_MAX) {
        LOG_WARN(LOG_OSIF, "planeNum %u above %d, using %d", info->planeNum, STREAM_PLANE_MAX, STREAM_PLANE_MAX);
        return STREAM_PLANE_MAX;
    }
    return info->planeNum;
}

// Hands one buffer to the driver: the size into both bytesused and length of the first plane, its
// physical address as the user pointer, its reserved flag in the request-descriptor word.
s32 Queue_To_Driver(v4l_core_t *node, stream_buf_t *buffer)
{
    const stream_info_t *info = buffer->pStreamInfo ? buffer->pStreamInfo : node->pReservedBuffer->pStreamInfo;
    const hw_buf_t *hw = buffer->pHwBuf;
    if (hw == nullptr || hw->phyAddr == 0) {
        LOG_ERR(LOG_OSIF, "camId:%d streamId:%u bufId:%u has no physical address", node->camId, node->streamId,
                buffer->bufId);
        return RET_BAD_VALUE;
    }
    u64 size = info ? info->size : hw->size;
    if (size == 0 || size > 0xFFFFFFFFul) size = hw->size;
    struct v4l2_plane planes[VIDEO_MAX_PLANES];
    memset(planes, 0, sizeof planes);
    planes[0].bytesused = static_cast<u32>(size);
    planes[0].length = static_cast<u32>(size);
    planes[0].m.userptr = static_cast<unsigned long>(hw->phyAddr);
    struct v4l2_buffer buf;
    memset(&buf, 0, sizeof buf);
    buf.index = buffer->bufId;
    buf.type = k_bufType;
    buf.memory = k_memory;
    buf.m.planes = planes;
    buf.length = Plane_Num(info);
    buf.reserved = buffer->reserved;
    return Sys_Dev_Ioctl(node->fd, VIDIOC_QBUF, reinterpret_cast<uintptr_t>(&buf));
}

void Set_Ctrl(v4l_core_t *node, u32 id, s32 value)
{
    struct v4l2_control ctrl;
    memset(&ctrl, 0, sizeof ctrl);
    ctrl.id = id;
    ctrl.value = value;
    s32 ret = Sys_Dev_Ioctl(node->fd, VIDIOC_S_CTRL, reinterpret_cast<uintptr_t>(&ctrl));
    if (ret < 0) LOG_ERR(LOG_OSIF, "VIDIOC_S_CTRL 0x%x = %d failed ! res = %d", id, value, ret);
}

// Holds a node's own lock for a scope.
class node_lock_t {
public:
    explicit node_lock_t(v4l_core_t *node) : m_lock(node->pLock) { Mutex_OS_Lock(m_lock); }
    ~node_lock_t() { Mutex_OS_Unlock(m_lock); }
    node_lock_t(const node_lock_t &) = delete;
    node_lock_t &operator=(const node_lock_t &) = delete;

private:
    mutex_os_t *m_lock;
};

s32 Stream_On_Node(v4l_core_t *node)
{
    stream_buf_t *reserved = node->pReservedBuffer;
    if (reserved == nullptr) {
        LOG_ERR(LOG_OSIF, "thiz: 0x%x camId:%d streamId:%d  thiz->pReservedBuffer 0x%x invalid parameter",
                static_cast<u32>(reinterpret_cast<uintptr_t>(node)), node->camId, node->streamId,
                static_cast<u32>(reinterpret_cast<uintptr_t>(reserved)));
        return RET_BAD_VALUE;
    }
    if (node->fd < 0 || node->isStreaming.load() != 0) return 0;

    if (node->isCtrlOnly != 0) {
        s32 value;
        if (node->camId < 0) {
            value = node->sensorAbsent == 0 ? 1 : 0;
        } else {
            v4l_probe_failed_hook_t hook = g_probeHook.load();
            value = hook != nullptr && hook(static_cast<u32>(node->camId)) ? 0 : 1;
        }
        Set_Ctrl(node, ISP_CID_STREAM_ON, value);
        node->isStreaming.store(1);
        LOG_INFO(LOG_OSIF, "stream_on fd=%d", node->fd);
        return 0;
    }

    node_lock_t lock(node);
    s32 ret;
    const stream_info_t *info = reserved->pStreamInfo;
    if (info != nullptr) {
        u32 planeNum = Plane_Num(info);
        struct v4l2_format fmt;
        memset(&fmt, 0, sizeof fmt);
        fmt.type = k_bufType;
        fmt.fmt.pix_mp.width = info->width;
        fmt.fmt.pix_mp.height = info->height;
        fmt.fmt.pix_mp.pixelformat = ISP_Core_V4l_Fourcc(info->format);
        fmt.fmt.pix_mp.field = info->outPort;
        fmt.fmt.pix_mp.num_planes = static_cast<u8>(planeNum);
        for (u32 i = 0; i < planeNum; i++) fmt.fmt.pix_mp.plane_fmt[i].sizeimage = info->planeSize[i];
        LOG_INFO(LOG_OSIF, "stream on width:%d height:%d, pixelformat:0x%x, plane:%d outport:%d[%d]", info->width,
                 info->height, fmt.fmt.pix_mp.pixelformat, planeNum, info->outPort, node->streamId);
        ret = Sys_Dev_Ioctl(node->fd, VIDIOC_S_FMT, reinterpret_cast<uintptr_t>(&fmt));
        if (ret < 0) LOG_ERR(LOG_OSIF, "ioctl VIDIOC_S_FMT failed ! res = %d", ret);

        struct v4l2_requestbuffers req;
        memset(&req, 0, sizeof req);
        req.count = info->maxBufNum;
        req.type = k_bufType;
        req.memory = k_memory;
        ret = Sys_Dev_Ioctl(node->fd, VIDIOC_REQBUFS, reinterpret_cast<uintptr_t>(&req));
        if (ret < 0) LOG_ERR(LOG_OSIF, "VIDIOC_REQBUFS failed !");
    }

    ret = 0;
    for (void *item = node->pPendingQueue->Pop(node->pPendingQueue); item != nullptr;
         item = node->pPendingQueue->Pop(node->pPendingQueue)) {
        auto *buffer = static_cast<stream_buf_t *>(item);
        LOG_WARN(LOG_OSIF, "VIDIOC_QBUF reserved buffer camId:%d, streamId:%d, bufId:%d, %p planeNum %u reserved:%u",
                 node->camId, node->streamId, buffer->bufId, static_cast<void *>(buffer),
                 Plane_Num(buffer->pStreamInfo ? buffer->pStreamInfo : info), buffer->reserved);
        ret = Queue_To_Driver(node, buffer);
        if (ret < 0) LOG_ERR(LOG_OSIF, "VIDIOC_QBUF failed ! ");
    }
    if (ret < 0) return ret;

    u32 type = k_bufType;
    ret = Sys_Dev_Ioctl(node->fd, VIDIOC_STREAMON, reinterpret_cast<uintptr_t>(&type));
    if (ret < 0) {
        LOG_ERR(LOG_OSIF, "VIDIOC_STREAMON failed !");
        return ret;
    }
    node->isStreaming.store(1);
    LOG_INFO(LOG_OSIF, "stream_on fd=%d", node->fd);

    if (node->isVideoNode != 0) {
        thread_os_params_t params;
        memset(&params, 0, sizeof params);
        snprintf(params.name, sizeof params.name, "v4l_buf_Thread_%u", static_cast<u32>(node->camId));
        params.loopFunc = ISP_Core_V4l_Buf_Process;
        params.isTrigger = 0;
        params.intervalUs = 0;  // the pass sleeps itself
        params.msgQueueNum = 1;
        params.maskAlrm = 1;
        params.pContext = node;
        node->pBufThread = Thread_OS_Create(&params);
    }
    return 0;
}

// The stream-off's result: the node is marked stopped and its buffer thread ends whatever the
// driver answered, and a refused VIDIOC_STREAMOFF is returned so the camera's close can say so.
s32 Stream_Off_Node(v4l_core_t *node)
{
    if (node->fd < 0 || node->isStreaming.load() == 0) return 0;
    thread_os_t *bufThread = nullptr;
    s32 result = 0;
    {
        node_lock_t lock(node);
        node->isStreaming.store(0);
        if (node->isCtrlOnly != 0) {
            Set_Ctrl(node, ISP_CID_STREAM_OFF, 1);
        } else {
            u32 type = k_bufType;
            result = Sys_Dev_Ioctl(node->fd, VIDIOC_STREAMOFF, reinterpret_cast<uintptr_t>(&type));
            if (result < 0) {
                LOG_ERR(LOG_OSIF, "VIDIOC_STREAMOFF failed ! res = %d", result);
                LOG_ERR(LOG_OSIF, "camId:%d streamId:%u: %s did not stream off, res = %d", node->camId,
                        node->streamId, node->devPath, result);
            } else {
                result = 0;
            }
        }
        LOG_INFO(LOG_OSIF, "stream_off fd=%d", node->fd);
        if (node->isVideoNode == 0 || node->isCtrlOnly != 0) return result;

        struct v4l2_requestbuffers req;
        memset(&req, 0, sizeof req);
        req.count = 0;
        req.type = k_bufType;
        req.memory = k_memory;
        s32 ret = Sys_Dev_Ioctl(node->fd, VIDIOC_REQBUFS, reinterpret_cast<uintptr_t>(&req));
        if (ret < 0) LOG_ERR(LOG_OSIF, "VIDIOC_REQBUFS failed %d!", ret);
        // Taken out under the lock so a dequeue never meets a thread being destroyed.
        bufThread = node->pBufThread;
        node->pBufThread = nullptr;
    }
    LOG_INFO(LOG_OSIF, "wait pBufThread %p", static_cast<void *>(bufThread));
    Thread_OS_Destroy(&bufThread);
    LOG_INFO(LOG_OSIF, "wait pBufThread done");
    Fail_Run_End(node, &node->dqbufFail, "VIDIOC_DQBUF", true);
    return result;
}

// One pass of the buffer thread: a finished buffer from the driver to the thread's queue. The
// dequeue and the lookup of its id run under the node's lock, as the id's entry is set and queued.
s32 Dequeue_Finished(v4l_core_t *node, const stream_buf_t *reserved)
{
    struct v4l2_plane planes[VIDEO_MAX_PLANES];
    memset(planes, 0, sizeof planes);
    struct v4l2_buffer buf;
    memset(&buf, 0, sizeof buf);
    buf.type = k_bufType;
    buf.memory = k_memory;
    buf.m.planes = planes;
    buf.length = Plane_Num(reserved->pStreamInfo);
    node_lock_t lock(node);
    s32 ret = Sys_Dev_Ioctl(node->fd, VIDIOC_DQBUF, reinterpret_cast<uintptr_t>(&buf));
    if (ret < 0) {
        // A stream-off in progress fails the dequeue too: that is no failure of the driver.
        if (ret != -EAGAIN && node->isStreaming.load() != 0)
            Fail_Run_Note(node, &node->dqbufFail, "VIDIOC_DQBUF", ret);
        return ret;
    }
    Fail_Run_End(node, &node->dqbufFail, "VIDIOC_DQBUF", false);
    if (buf.index >= V4L_CORE_BUF_NUM) {
        LOG_ERR(LOG_OSIF, "bufId:%u is out of the buffer table (%d entries), dropped", buf.index, V4L_CORE_BUF_NUM);
        return RET_BAD_VALUE;
    }
    stream_buf_t *buffer = node->pBufTbl[buf.index].load();
    if (buffer == nullptr) {
        LOG_ERR(LOG_OSIF, "bufId:%u ppStreamBuffer is NULL", buf.index);
        return 0;
    }
    const stream_info_t *info = buffer->pStreamInfo;
    LOG_DBG(LOG_OSIF, "VIDIOC_DQBUF camId:%d streamId:%d isVideoMode: %d bufId:%u, %p fmt(%d) outport(%d)",
            node->camId, node->streamId, node->isVideoNode, buf.index, static_cast<void *>(buffer),
            info ? info->format : 0, info ? info->outPort : 0);
    // The frame the hardware wrote into the buffer goes with it to the stream's dequeue.
    buffer->frameId = buf.sequence;
    Thread_OS_Msg_Enqueue(node->pBufThread, buffer, 0);
    return 0;
}

void Free_Node(v4l_core_t *node)
{
    if (node->pPendingQueue != nullptr) Obj_Queue_Destroy(&node->pPendingQueue);
    if (node->pLock != nullptr) Mutex_OS_Destroy(&node->pLock);
    node->~v4l_core_t();
    Mem_OS_Free(&node);
}

}  // namespace

void ISP_Core_V4l_Set_Probe_Hook(v4l_probe_failed_hook_t hook) { g_probeHook.store(hook); }

u32 ISP_Core_V4l_Fourcc(u32 format)
{
    for (const auto &e : k_fourccTbl)
        if (e.format == format) return e.fourcc;
    LOG_WARN(LOG_OSIF, "not support format yet , format = %u", format);
    return k_fourccTbl[0].fourcc;
}

s32 ISP_Core_V4l_Initial(v4l_core_t *node)
{
    if (node == nullptr) return RET_BAD_VALUE;
    char expected[k_busInfoCmpMax + 1];
    if (node->camId == V4L_CORE_CONFIG_CAMERA) {
        snprintf(expected, sizeof expected, "%s", ISP_BUS_INFO_CONFIG);
    } else {
        snprintf(expected, sizeof expected, ISP_BUS_INFO_VIDEO_FMT, node->camId);
        node->isVideoNode = 1;
    }

    sys_dev_dir_t *dir = nullptr;
    s32 ret = Sys_Dev_Open_Dir(ISP_DEV_DIR, &dir);
    if (ret < 0) {
        LOG_ERR(LOG_OSIF, "cannot open %s! res = %d", ISP_DEV_DIR, ret);
        return RET_FAILED;
    }
    ret = 0;
    s32 found = -1;
    char name[256];
    char path[300];
    char devName[300] = "";
    while (found < 0 && Sys_Dev_Read_Dir(dir, name, sizeof name) == 1) {
        if (strncmp(name, ISP_DEV_VIDEO_PREFIX, strlen(ISP_DEV_VIDEO_PREFIX)) != 0) continue;
        LOG_DBG(LOG_OSIF, "v4l device %s found", name);
        snprintf(path, sizeof path, ISP_DEV_NODE_FMT, name);
        s32 fd = Sys_Dev_Open(path, O_RDWR | O_NONBLOCK);
        LOG_DBG(LOG_OSIF, "open isp node %s fd=%d", path, fd);
        if (fd < 0) continue;
        struct v4l2_capability cap;
        memset(&cap, 0, sizeof cap);
        ret = Sys_Dev_Ioctl(fd, VIDIOC_QUERYCAP, reinterpret_cast<uintptr_t>(&cap));
        if (ret < 0) {
            LOG_ERR(LOG_OSIF, "ioctl VIDIOC_QUERYCAP failed ! res = %d", ret);
            Sys_Dev_Close(fd);
            continue;
        }
        // The driver's fields need not end in a zero.
        char busInfo[sizeof cap.bus_info + 1];
        char card[sizeof cap.card + 1];
        memcpy(busInfo, cap.bus_info, sizeof cap.bus_info);
        busInfo[sizeof cap.bus_info] = '\0';
        memcpy(card, cap.card, sizeof cap.card);
        card[sizeof cap.card] = '\0';
        if (strncmp(busInfo, expected, k_busInfoCmpMax) == 0) {
            LOG_CFG(LOG_OSIF, "is ispDev: ispDevName:%s, capabiliy.bus_info:%s", path, busInfo);
            node->isCtrlOnly = strstr(card, ISP_CARD_CONTROL_ONLY_TAG) != nullptr ? 1 : 0;
            found = fd;
            snprintf(devName, sizeof devName, "%s", path);
            snprintf(node->devPath, sizeof node->devPath, "%.*s", static_cast<int>(sizeof node->devPath - 1), path);
            break;
        }
        Sys_Dev_Close(fd);
    }
    Sys_Dev_Close_Dir(dir);
    node->fd = found;
    // Without its node a camera would be set up, reported started and never stream.
    if (found < 0) {
        LOG_ERR(LOG_OSIF, "no video node under %s has the bus information %s, res = %d", ISP_DEV_DIR, expected,
                RET_NO_DEVICE);
        return RET_NO_DEVICE;
    }
    LOG_INFO(LOG_OSIF, "success to open isp node %s fd=%d, res=%d", devName, node->fd, ret);
    return ret;
}

v4l_core_t *ISP_Core_V4L_Acquire(s32 camId, u32 streamId, u8 sensorAbsent)
{
    if (camId > V4L_CORE_CAMERA_NUM - 1 || camId < V4L_CORE_CONFIG_CAMERA) {
        LOG_ERR(LOG_OSIF, "camId is invalid! camId = %d", camId);
        return nullptr;
    }
    if (streamId >= V4L_CORE_STREAM_NUM) {
        LOG_ERR(LOG_OSIF, "streamId is invalid! streamId = %u", streamId);
        return nullptr;
    }
    u32 index = static_cast<u32>(camId + 1) * V4L_CORE_STREAM_NUM + streamId;
    std::lock_guard<std::mutex> lock(g_tblLock);
    v4l_core_t *node = g_pV4lCoreTbl[index];
    if (node != nullptr) {
        node->refCount++;
        return node;
    }
    void *block = Mem_OS_Malloc(sizeof(v4l_core_t));
    if (block == nullptr) {
        LOG_ERR(LOG_OSIF, "ISP_RET_NOMEM");
        return nullptr;
    }
    node = new (block) v4l_core_t{};
    node->camId = camId;
    node->streamId = streamId;
    node->fd = -1;
    node->sensorAbsent = sensorAbsent;
    node->pPendingQueue = Obj_Queue_Create(1);
    Mutex_OS_Init(&node->pLock);
    if (node->pPendingQueue == nullptr || node->pLock == nullptr) {
        LOG_ERR(LOG_OSIF, "ISP_RET_NOMEM");
        Free_Node(node);
        return nullptr;
    }
    if (ISP_Core_V4l_Initial(node) < 0) {
        LOG_ERR(LOG_OSIF, "failed to open v4l2 video node for camid:%d", camId);
        if (node->fd >= 0) Sys_Dev_Close(node->fd);
        Free_Node(node);
        return nullptr;
    }
    LOG_INFO(LOG_OSIF, "open v4l2 video node for camid:%d StreamId %d", camId, streamId);
    node->refCount = 1;
    g_pV4lCoreTbl[index] = node;
    return node;
}

s32 ISP_Core_V4L_Release(v4l_core_t **ppNode)
{
    if (ppNode == nullptr || *ppNode == nullptr) {
        LOG_ERR(LOG_OSIF, "invalid params");
        return RET_BAD_VALUE;
    }
    v4l_core_t *node = *ppNode;
    *ppNode = nullptr;
    std::lock_guard<std::mutex> lock(g_tblLock);
    if (node->refCount > 1) {
        node->refCount--;
        return 0;
    }
    node->refCount = 0;
    if (node->fd >= 0) LOG_INFO(LOG_OSIF, "close video fd=%d", node->fd);
    // The event thread reads the descriptor: it ends before the descriptor closes.
    if (node->isSubscribed.load() != 0 || node->pEvtThread != nullptr) ISP_Core_V4l_Unsubevent(node);
    Stream_Off_Node(node);
    if (node->fd >= 0) Sys_Dev_Close(node->fd);
    node->fd = -1;
    u32 index;
    if (Index_Of(node->camId, node->streamId, &index) && g_pV4lCoreTbl[index] == node) g_pV4lCoreTbl[index] = nullptr;
    Free_Node(node);
    return 0;
}

s32 ISP_Core_V4l_Stream_On(s32 camId, u32 streamId)
{
    std::lock_guard<std::mutex> lock(g_tblLock);
    v4l_core_t *node = Lookup_Locked(camId, streamId);
    if (node == nullptr) return RET_BAD_VALUE;
    return Stream_On_Node(node);
}

bool ISP_Core_V4l_Has_Node(s32 camId, u32 streamId)
{
    std::lock_guard<std::mutex> lock(g_tblLock);
    return Lookup_Locked(camId, streamId) != nullptr;
}

s32 ISP_Core_V4l_Stream_Off(s32 camId, u32 streamId)
{
    std::lock_guard<std::mutex> lock(g_tblLock);
    v4l_core_t *node = Lookup_Locked(camId, streamId);
    if (node == nullptr) return 0;
    return Stream_Off_Node(node);
}

s32 ISP_Core_V4l_QBuf(v4l_core_t *node, stream_buf_t *buffer)
{
    if (node == nullptr || buffer == nullptr) {
        LOG_ERR(LOG_OSIF, "invalid params");
        return RET_BAD_VALUE;
    }
    if (buffer->bufId >= V4L_CORE_BUF_NUM) {
        LOG_ERR(LOG_OSIF, "camId:%d streamId:%u bufId:%u is out of range (%d buffers)", node->camId, node->streamId,
                buffer->bufId, V4L_CORE_BUF_NUM);
        return RET_BAD_VALUE;
    }
    // The driver names a finished buffer by its id alone, and an id comes back with other records
    // (an import slot takes whichever application buffer is next): the entry is the record queued
    // last with the id. Set and queued under the lock the buffer thread dequeues and looks up under.
    const bool tracked = buffer != node->pReservedBuffer;
    stream_buf_t *previous = nullptr;
    if (node->fd < 0) {
        if (tracked) node->pBufTbl[buffer->bufId].store(buffer);
        return 0;
    }
    node_lock_t lock(node);
    if (tracked) previous = node->pBufTbl[buffer->bufId].exchange(buffer);
    // Stream-on drains the pending queue under the same lock, so no buffer is left behind.
    if (node->isStreaming.load() == 0) {
        node->pPendingQueue->Push(node->pPendingQueue, buffer);
        return 0;
    }
    const hw_buf_t *hw = buffer->pHwBuf;
    LOG_DBG(LOG_OSIF, "VIDIOC_QBUF camId:%d, streamId:%d, bufId:%d, userptr:%p planeNum %u", node->camId,
            node->streamId, buffer->bufId, reinterpret_cast<void *>(hw ? hw->phyAddr : 0),
            Plane_Num(buffer->pStreamInfo));
    if (node->isCtrlOnly != 0) return 0;
    s32 ret = Queue_To_Driver(node, buffer);
    if (ret < 0) {
        LOG_ERR(LOG_OSIF, "VIDIOC_QBUF failed ! ");
        // The refused record is not the driver's: the id stays with the one it may still hold.
        if (tracked) node->pBufTbl[buffer->bufId].store(previous);
    }
    return ret;
}

stream_buf_t *ISP_Core_V4l_DQbuf(v4l_core_t *node)
{
    if (node == nullptr) {
        LOG_ERR(LOG_OSIF, "invalid params");
        return nullptr;
    }
    stream_buf_t *buffer;
    {
        node_lock_t lock(node);
        buffer = static_cast<stream_buf_t *>(Thread_OS_Msg_Dequeue(node->pBufThread, 0));
    }
    if (buffer == nullptr) {
        LOG_DBG(LOG_OSIF, "camId:%d dqueue video buffer is NULL!", node->camId);
        return nullptr;
    }
    const hw_buf_t *hw = buffer->pHwBuf;
    if (hw != nullptr && hw->phyAddr != 0 && hw->size != 0) {
        LOG_DBG(LOG_OSIF, "v4l2 dqbuf camId:%d streamId:%d bufId:%d ispDdrMapAddr:0x%x, phyAddr:0x%x, size %u",
                node->camId, node->streamId, buffer->bufId, static_cast<u32>(hw->ispAddr),
                static_cast<u32>(hw->phyAddr), hw->size);
    } else {
        LOG_ERR(LOG_OSIF, "Invalid physical address (0x%x) or buffer size %u",
                static_cast<u32>(hw ? hw->phyAddr : 0), hw ? hw->size : 0);
    }
    return buffer;
}

u32 ISP_Core_V4L_Query_Queue(v4l_core_t *node)
{
    if (node == nullptr) return 0;
    node_lock_t lock(node);
    return Thread_OS_Msg_Length(node->pBufThread, 0);
}

s32 ISP_Core_V4l_Buf_Process(void *pContext, void *pData)
{
    (void)pData;
    auto *node = static_cast<v4l_core_t *>(pContext);
    if (node == nullptr) {
        LOG_ERR(LOG_OSIF, "invalid parameter.");
        return RET_BAD_VALUE;
    }
    stream_buf_t *reserved = node->pReservedBuffer;
    if (node->fd < 0 || reserved == nullptr) {
        Time_OS_Usleep(V4L_CORE_POLL_US);
        return 0;
    }
    s32 ret = Dequeue_Finished(node, reserved);
    Time_OS_Usleep(V4L_CORE_POLL_US);
    return ret;
}

s32 ISP_Core_V4l_Subevent(v4l_core_t *node, struct isr_v4l *reg)
{
    if (node == nullptr || reg == nullptr) {
        LOG_ERR(LOG_OSIF, "invalid params");
        return RET_BAD_VALUE;
    }
    if (node->pEvtThread != nullptr) {
        LOG_ERR(LOG_OSIF, "camId:%d is already subscribed", node->camId);
        return RET_BUSY;
    }
    node->pIsrReg = reg;
    node->isSubscribed.store(1);
    for (u32 id = ISP_EVENT_ID_IRQ_FIRST; id <= ISP_EVENT_ID_IRQ_LAST; id++) {
        struct v4l2_event_subscription sub;
        memset(&sub, 0, sizeof sub);
        sub.type = ISP_EVENT_TYPE_CTRL;
        sub.id = id;
        s32 ret = Sys_Dev_Ioctl(node->fd, VIDIOC_SUBSCRIBE_EVENT, reinterpret_cast<uintptr_t>(&sub));
        if (ret < 0) {
            LOG_ERR(LOG_OSIF, "VIDIOC_SUBSCRIBE_EVENT failed ret(%d) ", ret);
            if (id == ISP_EVENT_ID_IRQ_LAST) {
                node->isSubscribed.store(0);
                node->pIsrReg = nullptr;
                return ret;
            }
        }
    }
    thread_os_params_t params;
    memset(&params, 0, sizeof params);
    snprintf(params.name, sizeof params.name, "v4l_evt_Thread_%u", static_cast<u32>(node->camId));
    params.loopFunc = ISP_Core_V4l_Subevent_Process;
    params.isTrigger = 0;
    // The 500 us sleep after each pass is the worker's pause, outside the loop lock: slept inside
    // the pass, the thread let go of the lock only to take it again at once, and a teardown waiting
    // for it (ISP_Core_V4l_Evt_Exclusive) starved for seconds.
    params.intervalUs = V4L_CORE_POLL_US;
    params.msgQueueNum = 0;
    params.maskAlrm = 1;
    params.isRealtime = 1;
    params.pContext = node;
    node->pEvtThread = Thread_OS_Create(&params);
    if (node->pEvtThread == nullptr || node->pEvtThread->isRunning.load() == 0) {
        // Nobody would ever read the events: take the subscription back and say so.
        LOG_ERR(LOG_OSIF, "camId:%d cannot start %s, res = %d", node->camId, params.name, RET_FAILED);
        ISP_Core_V4l_Unsubevent(node);
        return RET_FAILED;
    }
    return 0;
}

s32 ISP_Core_V4l_Unsubevent(v4l_core_t *node)
{
    if (node == nullptr) {
        LOG_ERR(LOG_OSIF, "invalid params");
        return RET_BAD_VALUE;
    }
    node->isSubscribed.store(0);
    s32 ret = 0;
    for (u32 id = ISP_EVENT_ID_IRQ_FIRST; id <= ISP_EVENT_ID_IRQ_LAST; id++) {
        struct v4l2_event_subscription sub;
        memset(&sub, 0, sizeof sub);
        sub.type = ISP_EVENT_TYPE_CTRL;
        sub.id = id;
        ret = Sys_Dev_Ioctl(node->fd, VIDIOC_UNSUBSCRIBE_EVENT, reinterpret_cast<uintptr_t>(&sub));
        LOG_CFG(LOG_OSIF, "v4l2 VIDIOC_UNSUBSCRIBE_EVENT , res = %d", ret);
    }
    // The thread ends whatever the driver said: a node must not outlive its reader.
    LOG_INFO(LOG_OSIF, "wait pEvtThread %p", static_cast<void *>(node->pEvtThread));
    Thread_OS_Destroy(&node->pEvtThread);
    LOG_INFO(LOG_OSIF, "wait pEvtThread done");
    Fail_Run_End(node, &node->dqeventFail, "VIDIOC_DQEVENT", true);
    node->pIsrReg = nullptr;
    return ret < 0 ? ret : 0;
}

// Hands one dequeued event to the registration's callback when it is an interrupt event.
static void V4l_Core_Dispatch_Event(v4l_core_t *node)
{
    u32 valid;
    memcpy(&valid, node->event.u.data, sizeof valid);
    isr_v4l_t *reg = node->pIsrReg;
    if (node->event.type == ISP_EVENT_TYPE_CTRL && node->event.id >= ISP_EVENT_ID_IRQ_FIRST &&
        node->event.id <= ISP_EVENT_ID_IRQ_LAST && valid != 0 && reg != nullptr && reg->callback != nullptr)
        reg->callback(reg, &node->event);
}

s32 ISP_Core_V4l_Subevent_Process(void *pContext, void *pData)
{
    (void)pData;
    auto *node = static_cast<v4l_core_t *>(pContext);
    if (node == nullptr) return RET_BAD_VALUE;
    node->evtPassNum.fetch_add(1);
    if (node->isSubscribed.load() != 0 && node->fd >= 0) {
        memset(&node->event, 0, sizeof node->event);
        s32 ret = Sys_Dev_Ioctl(node->fd, VIDIOC_DQEVENT, reinterpret_cast<uintptr_t>(&node->event));
        if (ret < 0) {
            LOG_DBG(LOG_OSIF, "VIDIOC_DQEVENT failed ret(%d) ", ret);
            if (ret != -ENOENT && ret != -EAGAIN && node->isSubscribed.load() != 0)
                Fail_Run_Note(node, &node->dqeventFail, "VIDIOC_DQEVENT", ret);
        } else {
            Fail_Run_End(node, &node->dqeventFail, "VIDIOC_DQEVENT", false);
            // Every event already pending when the pass began is handled now, in arrival order,
            // before the pass sleeps. One event per 500 us pass caps the rate near 2,000 a second,
            // which sixteen cameras' start-of-frame, start-of-line and statistics interrupts
            // exceed: the events back up and per-frame settings miss their frames. Events that
            // arrive meanwhile wait for the next pass, so a pass always ends.
            u32 remaining = node->event.pending;
            V4l_Core_Dispatch_Event(node);
            while (remaining > 0 && node->isSubscribed.load() != 0) {
                remaining--;
                memset(&node->event, 0, sizeof node->event);
                if (Sys_Dev_Ioctl(node->fd, VIDIOC_DQEVENT, reinterpret_cast<uintptr_t>(&node->event)) < 0) break;
                V4l_Core_Dispatch_Event(node);
            }
        }
    }
    return 0;
}

void ISP_Core_V4l_Evt_Exclusive(v4l_core_t *node, void (*fn)(void *arg), void *arg)
{
    if (node == nullptr || fn == nullptr) return;
    thread_os_t *thread = node->pEvtThread;
    if (thread == nullptr || thread->pLoopLock == nullptr) {
        fn(arg);
        return;
    }
    // A pass holds the loop lock from start to end.
    Mutex_OS_Lock(thread->pLoopLock);
    fn(arg);
    Mutex_OS_Unlock(thread->pLoopLock);
}
