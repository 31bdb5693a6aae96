// The HAL: per-camera dispatch to the contexts, the summaries, the board identity and the
// runtime-event path on "Hal_api_Thread".
#include "hal.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board_name.h"
#include "hw_env.h"
#include "log.h"
#include "os_utils.h"
#include "sys_dev.h"

// Static storage starts as all zeros, and the code relies on it: a null pContext slot is a closed
// camera, a null pBufMgr slot has no manager, and null pEvtQueue, pEvtThread and pEvtLock mean
// that Hal_Initialize still has to make them.
hal_t g_Hal;

// Filled by position, so the order must match the slots of hal_ops_t. Hal_Probe, Hal_Open,
// Hal_Flush and Hal_Close share one signature, so the compiler would not notice two of them
// swapped.
const hal_ops_t g_halOps = {
    Hal_Probe,         Hal_Open,  Hal_Get_Capability, Hal_Initialize, Hal_Configure_Streams, Hal_Process_Request,
    Hal_Flush,         Hal_Dump,  Hal_Close,
};

// Filled by position too. Hal_Buf_Mgr_Acquire and Hal_Buf_Mgr_Release have the same signature, so
// a swap would compile.
const hal_buf_ops_t g_bufOps = {
    Hal_Buf_Mgr_Acquire,
    Hal_Buf_Mgr_Release,
    Hal_Buf_Get,
    Hal_Buf_Return,
};

namespace {

constexpr u32 k_ackedMask = 0xFFu;  // the low byte of the apply-frame word while an event waits in the queue
constexpr u32 k_maxContexts = 4;           // contexts the ISP serves
constexpr u32 k_maxContextsFullPage = 16;  // the same in full-page mode
constexpr const char *k_starLine = "*************************************************************************";

bool Hal_Cam_Ok(const hal_t *hal, u32 camId) { return hal != nullptr && camId < HAL_CAMERA_NUM; }

// Null stands for a bad camera index as well as for a camera that is not open, so one null check
// in a caller covers both. The slot is loaded atomically because "Hal_api_Thread" reads it while
// Hal_Open and Hal_Close store it.
context_t *Hal_Context(hal_t *hal, u32 camId)
{
    return Hal_Cam_Ok(hal, camId) ? hal->pContext[camId].load() : nullptr;
}

// Counts the filled slots afresh instead of adding or subtracting one, so opening a camera that is
// already open does not count it twice. Must run after each change of a slot, because Hal_Open's
// limit, frame 0's metadata and the end of the event thread depend on the count.
void Hal_Recount(hal_t *hal)
{
    u8 n = 0;
    for (auto &slot : hal->pContext) n += slot.load() != nullptr ? 1 : 0;
    hal->activeCtxNum = n;
}

// The buffer lines of a summary, for the application's buffer records a request or result carries.
void Hal_Print_Buffers(const char *title, void *const *ppBuffers, u32 count)
{
    for (u32 i = 0; i < std::min<u32>(count, STREAM_NUM_MAX); i++) {
        const auto *buf = static_cast<const ctx_app_buf_t *>(ppBuffers[i]);
        if (buf == nullptr) continue;
        // Only the first four bytes of the record, camId and then streamId, copied out bytewise.
        // On a little-endian machine camera 2, stream 1 prints as 0x10002.
        u32 identity;
        memcpy(&identity, buf, sizeof identity);
        const stream_info_t *info = buf->pStreamInfo;
        LOG_DBG(LOG_HAL, "%s[%u]:", title, i);
        LOG_DBG(LOG_HAL, "  identity:   0x%x", identity);
        LOG_DBG(LOG_HAL, "  timestamp:  %llu", static_cast<unsigned long long>(buf->timestamp));
        LOG_DBG(LOG_HAL, "  width:      %u", info != nullptr ? info->width : 0);
        LOG_DBG(LOG_HAL, "  height:     %u", info != nullptr ? info->height : 0);
        // The owner's free count moves on other threads while this prints: read it atomically.
        LOG_DBG(LOG_HAL, "  freeBufNum: %u / %u", info != nullptr ? __atomic_load_n(&info->freeBufNum, __ATOMIC_RELAXED) : 0,
                info != nullptr ? info->maxBufNum : 0);
        LOG_DBG(LOG_HAL, "  bufAddr:    %p", static_cast<const void *>(buf));
    }
}

void Hal_Print_Stream_Info(const char *title, u32 index, const stream_info_t *s)
{
    LOG_CFG(LOG_HAL, "%s[%u]:", title, index);
    LOG_CFG(LOG_HAL, "  width:      %u", s->width);
    LOG_CFG(LOG_HAL, "  height:     %u", s->height);
    LOG_CFG(LOG_HAL, "  fmt:        %u", s->format);
    LOG_CFG(LOG_HAL, "  usage:      0x%x", s->usage);
    LOG_CFG(LOG_HAL, "  maxBufNum:  %u", s->maxBufNum);
    LOG_CFG(LOG_HAL, "  allocType:  %u", s->allocType);
    LOG_CFG(LOG_HAL, "  stride:     %u", s->stride);
    LOG_CFG(LOG_HAL, "  slice:      %u", s->slice);
    LOG_CFG(LOG_HAL, "  size:       %zu", static_cast<size_t>(s->size));
    LOG_CFG(LOG_HAL, "  freeBufNum: %u", s->freeBufNum);
    LOG_CFG(LOG_HAL, "   planeNum:   %u", s->planeNum);
}

// The stream counts are printed as given, while the lists stop at STREAM_NUM_MAX, so a count that
// is too large still shows in the log without the loop running past that limit.
void Hal_Print_Config(u32 camId, const stream_config_t *config)
{
    LOG_CFG(LOG_HAL, "****************************Configure Info******************************");
    LOG_CFG(LOG_HAL, "camId:          %u", camId);
    LOG_CFG(LOG_HAL, "fps:            %f", static_cast<double>(config->fps));
    LOG_CFG(LOG_HAL, "inputStreamNum: %u", config->inputStreamNum);
    for (u32 i = 0; i < std::min<u32>(config->inputStreamNum, STREAM_NUM_MAX); i++)
        Hal_Print_Stream_Info("inputStreamInfo", i, &config->inputStreams[i]);
    LOG_CFG(LOG_HAL, "outputStreamNum: %u", config->outputStreamNum);
    for (u32 i = 0; i < std::min<u32>(config->outputStreamNum, STREAM_NUM_MAX); i++)
        Hal_Print_Stream_Info("outputStreamInfo", i, &config->outputStreams[i]);
    LOG_CFG(LOG_HAL, "%s", k_starLine);
}

void Hal_Print_Request(const request_t *request)
{
    LOG_INFO(LOG_HAL, "****************************Request Info*********************************");
    LOG_INFO(LOG_HAL, "camId:           %u", request->camId);
    LOG_INFO(LOG_HAL, "frameNum:        %u", request->frameNum);
    LOG_INFO(LOG_HAL, "pMetadata:       %p", static_cast<void *>(request->pMetadata));
    LOG_INFO(LOG_HAL, "inputStreamNum:  %u", request->inputStreamNum);
    Hal_Print_Buffers("ppInputStreamBuffers", request->ppInputStreamBuffers, request->inputStreamNum);
    LOG_INFO(LOG_HAL, "outputStreamNum: %u", request->outputStreamNum);
    Hal_Print_Buffers("ppOutputStreamBuffers", request->ppOutputStreamBuffers, request->outputStreamNum);
    LOG_INFO(LOG_HAL, "%s", k_starLine);
}

void Hal_Print_Result(const request_t *result)
{
    LOG_INFO(LOG_HAL, "****************************Result Info*********************************");
    LOG_INFO(LOG_HAL, "camId:          %u", result->camId);
    LOG_INFO(LOG_HAL, "frameNum:       %u", result->frameNum);
    LOG_INFO(LOG_HAL, "pMetadata:      %p", static_cast<void *>(result->pMetadata));
    LOG_INFO(LOG_HAL, "inputStreamNum: %u", result->inputStreamNum);
    Hal_Print_Buffers("ppInputStreamBuffers", result->ppInputStreamBuffers, result->inputStreamNum);
    LOG_INFO(LOG_HAL, "outputStreamNum: %u", result->outputStreamNum);
    Hal_Print_Buffers("ppOutputStreamBuffers", result->ppOutputStreamBuffers, result->outputStreamNum);
    LOG_INFO(LOG_HAL, "%s", k_starLine);
}

// Sends the acknowledgement of an event through the camera's block (so it climbs the whole chain).
void Hal_Send_Ack(hal_t *hal, node_event_t *event)
{
    layer_cbs_t *cbs = &hal->cbs[event->camId];
    if (cbs->Notify != nullptr) {
        notify_msg_t msg;
        memset(&msg, 0, sizeof msg);
        msg.type = NOTIFY_MSG_EVENT_ACK;
        msg.camId = event->camId;
        msg.frameNum = 0;
        // The event is copied before its low byte is marked below, so the upper layer receives the
        // apply-frame word with that byte still 0.
        msg.msg.evtAck = *event;
        cbs->Notify(cbs, &msg);
    }
    // Marks the event as acknowledged without touching the upper 24 bits: 0x00000500 becomes
    // 0x00000501. This happens even when no Notify is set, so Hal_Handle_Event does not try a
    // second time after the context has handled the event.
    event->applyFrame = (event->applyFrame & ~k_ackedMask) | 1u;
}

// Frees the events still queued and the queue.
void Hal_Destroy_Evt_Queue(hal_t *hal)
{
    if (hal->pEvtQueue == nullptr) return;
    for (void *item = hal->pEvtQueue->Pop(hal->pEvtQueue); item != nullptr; item = hal->pEvtQueue->Pop(hal->pEvtQueue))
        Mem_OS_Free(&item);
    Obj_Queue_Destroy(&hal->pEvtQueue);
}

// Ends "Hal_api_Thread" (joined), then frees the queue and the lock it used.
void Hal_Stop_Evt_Thread(hal_t *hal)
{
    Thread_OS_Destroy(&hal->pEvtThread);
    Hal_Destroy_Evt_Queue(hal);
    Mutex_OS_Destroy(&hal->pEvtLock);
}

// One line of a sysfs file (line end kept, at most HAL_BOARD_LINE_SIZE - 1 characters); false
// when the file cannot be opened.
bool Read_Board_Line(const char *path, char *line)
{
    memset(line, 0, HAL_BOARD_LINE_SIZE);
    s32 fd = Sys_Dev_Open(path, O_RDONLY);
    if (fd < 0) return false;
    size_t len = 0;
    // A read may return only part of the line, so reading goes on until a line end is found, the
    // file ends or the space is used up. The last byte is never written, which leaves the zero
    // from the memset as terminator. A read error ends the loop like the end of the file: the
    // result is still true, with whatever was read so far.
    while (len < HAL_BOARD_LINE_SIZE - 1 && memchr(line, '\n', len) == nullptr) {
        ssize_t n = Sys_Dev_Read(fd, line + len, HAL_BOARD_LINE_SIZE - 1 - len);
        if (n <= 0) break;
        len += static_cast<size_t>(n);
    }
    // Only the first line counts.
    char *end = static_cast<char *>(memchr(line, '\n', len));
    // Clears everything behind the first line end. For "AB\nCD" the line end is at offset 2, so
    // clearing starts at offset 3 and "AB\n" remains.
    if (end != nullptr) memset(end + 1, 0, HAL_BOARD_LINE_SIZE - static_cast<size_t>(end + 1 - line));
    Sys_Dev_Close(fd);
    return true;
}

}  // namespace

// The tables are set on the first call, so code that reaches the HAL through pOps or pBufOps has
// to get it from here rather than use g_Hal directly.
hal_t *Hal_Get_Instance(void)
{
    if (g_Hal.pOps == nullptr) {
        g_Hal.pOps = &g_halOps;
        g_Hal.pBufOps = &g_bufOps;
    }
    return &g_Hal;
}

// Stops at the first file that cannot be opened and returns -1. BoardName is replaced only once
// vendor and name have both been read; a missing serial also gives -1, but BoardName is already
// set by then.
s32 Read_Qor_BaseBoard_Info(void)
{
    char line[HAL_BOARD_LINE_SIZE];
    if (!Read_Board_Line("/sys/class/dmi/id/board_vendor", line)) {
        printf("###Board Vendor is null\n");
        fflush(stdout);
        return -1;
    }
    printf("###Board Vendor: %s\n", line);
    if (!Read_Board_Line("/sys/class/dmi/id/board_name", line)) {
        printf("###Board Name is null\n");
        fflush(stdout);
        return -1;
    }
    static_assert(sizeof line <= BOARD_NAME_SIZE);
    memset(BoardName, 0, BOARD_NAME_SIZE);
    // Copies the whole zero-padded line, so BoardName is terminated and keeps the line end that
    // Read_Board_Line leaves in. Anyone comparing the name has to allow for that.
    memcpy(BoardName, line, sizeof line);
    printf("###Board Name: %s\n", line);
    if (!Read_Board_Line("/sys/class/dmi/id/board_serial", line)) {
        printf("###Board Serial is null\n");
        fflush(stdout);
        return -1;
    }
    printf("###Board Serial: %s\n", line);
    fflush(stdout);
    return 0;
}

// Accepts whatever it is given and does no work, so RET_OK here does not show that the camera
// exists or that the index is in range; Hal_Open is the first to check.
s32 Hal_Probe(hal_t *hal, u32 camId)
{
    (void)hal;
    (void)camId;
    LOG_TRACE(LOG_HAL, "Enter");
    LOG_TRACE(LOG_HAL, "Exit");
    return RET_OK;
}

// The slot is filled only after the context's Open has succeeded. Until then the other operations
// find no context and answer RET_BAD_VALUE, and a failed open leaves the count of active cameras
// as it was.
s32 Hal_Open(hal_t *hal, u32 camId)
{
    LOG_TRACE(LOG_HAL, "Enter");
    if (!Hal_Cam_Ok(hal, camId)) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    (void)Read_Qor_BaseBoard_Info();
    // The ISP serves four contexts, sixteen in full-page mode: a camera beyond that would fail only
    // at its first request, after it had been reported started, and take every camera with it.
    if (hal->pContext[camId].load() == nullptr && hal->activeCtxNum >= k_maxContexts) {
        // Asked only when a new camera would be the fifth or later; a camera already open skips
        // the limit. With four open and no full-page mode the limit is 4 and the answer is
        // RET_BUSY; in full-page mode it is 16 and the fifth goes on. A missing environment counts
        // as no full-page mode.
        const hw_env_t *env = HW_Env_Get_Instance();
        const bool fullPage = env != nullptr && env->caps.FullPageMode == 1;
        const u32 limit = fullPage ? k_maxContextsFullPage : k_maxContexts;
        if (hal->activeCtxNum >= limit) {
            LOG_ERR(LOG_HAL, "camera %u refused: %u cameras are open and the ISP serves %u%s", camId,
                    hal->activeCtxNum, limit, fullPage ? "" : " without full-page mode");
            return RET_BUSY;
        }
    }
    context_t *context = Context_Get_Instance(camId);
    if (context == nullptr || context->ops.Open == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    s32 ret = context->ops.Open(context);
    if (ret != RET_OK) {
        LOG_RES_ERR(LOG_HAL, ret);
        return ret;
    }
    // Set back before the slot is published, so a camera opened again has its requests printed
    // from frame 0.
    hal->nextPrintFrame[camId] = 0;
    hal->pContext[camId].store(context);
    Hal_Recount(hal);
    LOG_TRACE(LOG_HAL, "Exit");
    return RET_OK;
}

s32 Hal_Get_Capability(hal_t *hal, u32 camId, metadata_t *metadata)
{
    context_t *context = Hal_Context(hal, camId);
    if (context == nullptr || metadata == nullptr || context->ops.Get_Capability == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    return context->ops.Get_Capability(context, metadata);
}

// Links the camera's callback block between the context and the upper layer, then makes the event
// queue, lock and thread if they do not exist yet. Those three are shared by all cameras: the
// first one initialised creates them and later ones reuse them. After a failure, whatever was
// already made stays, and the next call builds only the rest.
s32 Hal_Initialize(hal_t *hal, u32 camId, layer_cbs_t *upper)
{
    context_t *context = Hal_Context(hal, camId);
    if (context == nullptr || upper == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (context->ops.Initialize != nullptr) {
        // The block is complete before the context receives its address, so a callback coming
        // through it finds its handler and pUpper. The context gets the address of this array
        // entry, not of a local, so it stays valid after the call.
        hal->cbs[camId].Process_Result = Hal_Process_Result;
        hal->cbs[camId].Notify = Hal_Notify;
        hal->cbs[camId].pUpper = upper;
        s32 ret = context->ops.Initialize(context, &hal->cbs[camId]);
        if (ret != RET_OK) {
            LOG_RES_ERR(LOG_HAL, ret);
            return ret;
        }
    }
    // Made before the thread, since Hal_Handle_Event rejects a missing queue.
    if (hal->pEvtQueue == nullptr) {
        hal->pEvtQueue = Obj_Queue_Create(1);
        if (hal->pEvtQueue == nullptr) {
            LOG_RES_ERR(LOG_HAL, RET_NO_MEMORY);
            return RET_NO_MEMORY;
        }
    }
    if (hal->pEvtThread == nullptr) {
        if (hal->pEvtLock == nullptr) Mutex_OS_Init(&hal->pEvtLock);
        if (hal->pEvtLock == nullptr) {
            LOG_RES_ERR(LOG_HAL, RET_NO_MEMORY);
            return RET_NO_MEMORY;
        }
        thread_os_params_t params;
        memset(&params, 0, sizeof params);
        snprintf(params.name, sizeof params.name, "Hal_api_Thread");
        params.loopFunc = Hal_Handle_Event;
        params.isTrigger = 1;
        params.msgQueueNum = 0;
        params.maskAlrm = 1;
        params.isRealtime = 0;
        params.pContext = hal;
        hal->pEvtThread = Thread_OS_Create(&params);
        if (hal->pEvtThread == nullptr || hal->pEvtThread->isRunning.load() == 0) {
            // Without its own thread the worker would handle events on the caller's thread.
            Thread_OS_Destroy(&hal->pEvtThread);
            LOG_RES_ERR(LOG_HAL, RET_FAILED);
            return RET_FAILED;
        }
    }
    return RET_OK;
}

s32 Hal_Configure_Streams(hal_t *hal, u32 camId, stream_config_t *config)
{
    context_t *context = Hal_Context(hal, camId);
    if (context == nullptr || config == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (context->ops.Configure_Streams == nullptr) return RET_OK;
    // Printed before the context sees the configuration, so the log shows what was asked for and
    // not the sizes the context fills in.
    Hal_Print_Config(camId, config);
    s32 ret = context->ops.Configure_Streams(context, config);
    if (ret != RET_OK) LOG_RES_ERR(LOG_HAL, ret);
    return ret;
}

// Does three things in order: on frame 0 stores the number of open cameras in the metadata, moves
// the metadata's events to "Hal_api_Thread", then passes the request to the context. Events are
// taken out of the metadata as they move, so a request offered again does not queue them twice.
s32 Hal_Process_Request(hal_t *hal, u32 camId, request_t *request)
{
    context_t *context = Hal_Context(hal, camId);
    if (context == nullptr || request == nullptr || request->pMetadata == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // The pipeline is built on the first request, so the camera count has to be in the metadata by
    // then. It is one byte and is read back to make sure that it was really stored; otherwise the
    // request is refused before the context sees it.
    if (request->frameNum == 0) {
        u8 active = hal->activeCtxNum;
        s32 ret = Metadata_Set(request->pMetadata, META_TAG_VALID_CONTEXT_NUM, &active, 1);
        const u8 *stored = static_cast<const u8 *>(Metadata_Get(request->pMetadata, META_TAG_VALID_CONTEXT_NUM));
        if (ret != RET_OK || stored == nullptr || *stored != active) {
            LOG_ERR(LOG_HAL, "Invlid active contex");
            return RET_BAD_VALUE;
        }
    }
    // Prints a frame once even if the request is offered repeatedly: frame 0 prints and sets the
    // expected number to 1, a second offer of frame 0 is skipped, and frame 1 prints next.
    if (request->frameNum == hal->nextPrintFrame[camId]) {
        Hal_Print_Request(request);
        hal->nextPrintFrame[camId] = request->frameNum + 1;
    }

    // The events ride with this request only: they all move to "Hal_api_Thread", even when the
    // context refuses the request.
    if (hal->pEvtQueue != nullptr) {
        u32 moved = 0;
        for (;;) {
            node_event_t event;
            // The event has already left the metadata at this point. If the copy below cannot be
            // allocated, that event is dropped and the loop goes on with the next one.
            if (Metadata_Pop_Event(request->pMetadata, &event) != RET_OK) break;
            auto *copy = static_cast<node_event_t *>(Mem_OS_Malloc(sizeof(node_event_t)));
            if (copy == nullptr) {
                LOG_RES_ERR(LOG_HAL, RET_NO_MEMORY);
                continue;
            }
            *copy = event;
            // Starts the copy as not yet acknowledged: an apply-frame word of 0x00000507 is queued
            // as 0x00000500. Hal_Handle_Event tests this byte to decide whether an acknowledgement
            // is still due.
            copy->applyFrame &= ~k_ackedMask;
            hal->pEvtQueue->Push(hal->pEvtQueue, copy);
            moved++;
        }
        // One event is handled per wake and wakes are counted: one trigger per event.
        if (moved == 0 && hal->pEvtQueue->Length(hal->pEvtQueue) != 0) moved = 1;
        // Three moved events give three wakes. When nothing was moved but events are still
        // waiting, a single wake lets the thread take one of them.
        for (u32 i = 0; i < moved; i++) Thread_OS_Trigger_Loop(hal->pEvtThread, nullptr, nullptr);
    }

    if (context->ops.Process_Request == nullptr) return RET_OK;
    // The status goes up unchanged and without an error line, because refusals are part of normal
    // running here: RET_NOTHING_TO_DO while the context is building or retrying, -16 while its
    // request queue is full.
    return context->ops.Process_Request(context, request);
}

// Blocks the caller while the context's workers drain, which can take about four seconds (801
// passes of 5 ms) before it gives up with -110.
s32 Hal_Flush(hal_t *hal, u32 camId)
{
    context_t *context = Hal_Context(hal, camId);
    if (context == nullptr || context->ops.Flush == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    s32 ret = context->ops.Flush(context);
    if (ret != RET_OK) LOG_RES_ERR(LOG_HAL, ret);
    return ret;
}

s32 Hal_Dump(hal_t *hal, u32 camId, u64 dumpFlag)
{
    context_t *context = Hal_Context(hal, camId);
    if (context == nullptr || context->ops.Dump == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    s32 ret = context->ops.Dump(context, dumpFlag);
    if (ret != RET_OK) LOG_RES_ERR(LOG_HAL, ret);
    return ret;
}

// The event lock is shared by all cameras, so events of the others wait as well while this one is
// torn down. Buffer managers made by Hal_Buf_Mgr_Acquire are not touched; they have their own
// release.
s32 Hal_Close(hal_t *hal, u32 camId)
{
    LOG_TRACE(LOG_HAL, "Enter");
    context_t *context = Hal_Context(hal, camId);
    if (context == nullptr || context->ops.Close == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // No event of this camera is handled while its pipeline goes away.
    if (hal->pEvtLock != nullptr) Mutex_OS_Lock(hal->pEvtLock);
    // A failed close (a stream-off the driver refused) has torn the context down all the same: the
    // slot is cleared and the event thread ends with the last one either way, and the failure is
    // the result.
    s32 ret = context->ops.Close(context);
    hal->pContext[camId].store(nullptr);
    // Released before the event thread may be stopped below, since that thread needs this lock to
    // finish its pass. An event of this camera that is handled from now on finds an empty slot and
    // is discarded.
    if (hal->pEvtLock != nullptr) Mutex_OS_Unlock(hal->pEvtLock);
    if (ret != RET_OK) LOG_RES_ERR(LOG_HAL, ret);
    Hal_Recount(hal);
    if (hal->activeCtxNum == 0) Hal_Stop_Evt_Thread(hal);
    LOG_TRACE(LOG_HAL, "Exit");
    return ret;
}

// Called with the HAL's own block for the camera and passes the result to the block above with
// that block as the argument, so each layer gets its own block. Runs on the context's result
// thread.
s32 Hal_Process_Result(layer_cbs_t *cbs, request_t *result)
{
    if (cbs == nullptr || result == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    layer_cbs_t *upper = cbs->pUpper;
    if (upper == nullptr || upper->Process_Result == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    Hal_Print_Result(result);
    return upper->Process_Result(upper, result);
}

// Reached from two threads: the context's result thread for notifications, and "Hal_api_Thread"
// for acknowledgements from Hal_Send_Ack. The latter arrive with pEvtLock held, so the upper layer
// must not close a camera from inside one.
s32 Hal_Notify(layer_cbs_t *cbs, notify_msg_t *msg)
{
    if (cbs == nullptr || msg == nullptr || cbs->pUpper == nullptr || cbs->pUpper->Notify == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    return cbs->pUpper->Notify(cbs->pUpper, msg);
}

// One pass handles at most one event: look at the head of the queue, handle it under the lock,
// then remove and free it. An event whose camera is no longer open is freed without an
// acknowledgement.
s32 Hal_Handle_Event(void *pHal, void *pData)
{
    (void)pData;
    auto *hal = static_cast<hal_t *>(pHal);
    if (hal == nullptr || hal->pEvtQueue == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // The event stays queued while it is handled; only this thread removes events.
    auto *event = static_cast<node_event_t *>(hal->pEvtQueue->Try_Pop(hal->pEvtQueue));
    // A wake with nothing queued is normal and not an error, as Hal_Process_Request may send one
    // more wake than there are events.
    if (event == nullptr) return RET_OK;

    if (hal->pEvtLock != nullptr) Mutex_OS_Lock(hal->pEvtLock);
    // Looked up only with the lock held: Hal_Close clears the slot under the same lock, so a
    // context found here cannot be torn down before the event is done.
    context_t *context = Hal_Context(hal, event->camId);
    if (context != nullptr) {
        // A write is acknowledged before it is handled, whatever the outcome. A read is
        // acknowledged only afterwards, and only if it succeeded with the status set to handled,
        // because the acknowledgement carries a copy of the event as handling left it.
        if (event->dirt == META_EVT_DIRT_WRITE && (event->applyFrame & k_ackedMask) == 0) Hal_Send_Ack(hal, event);
        s32 status = context->ops.Handle_Event != nullptr ? context->ops.Handle_Event(context, event) : RET_OK;
        if (event->dirt == META_EVT_DIRT_READ && status == RET_OK && event->status == META_EVT_STATUS_HANDLED &&
            (event->applyFrame & k_ackedMask) == 0)
            Hal_Send_Ack(hal, event);
    }
    if (hal->pEvtLock != nullptr) Mutex_OS_Unlock(hal->pEvtLock);

    // Must return the event seen at the start of the pass, as producers only add and no other
    // thread removes. The pointer taken out is the one freed, so what is freed is no longer in the
    // queue.
    void *popped = hal->pEvtQueue->Pop(hal->pEvtQueue);
    if (popped != event) LOG_ERR(LOG_HAL, "Error! res = %d", RET_FAILED);
    Mem_OS_Free(&popped);
    Thread_OS_Usleep(HAL_EVT_SLEEP_US);
    return RET_OK;
}

// There is one manager for each pair of camera and stream. A second acquire for the same pair is
// refused, since overwriting the slot would lose the first manager and its buffers. The camera
// does not have to be open.
s32 Hal_Buf_Mgr_Acquire(hal_t *hal, stream_info_t *pStreamInfo)
{
    if (hal == nullptr || pStreamInfo == nullptr || pStreamInfo->camId >= HAL_CAMERA_NUM ||
        pStreamInfo->streamId >= STREAM_NUM_MAX || hal->pBufMgr[pStreamInfo->camId][pStreamInfo->streamId] != nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    stream_buf_mgr_t *mgr = Stream_Buf_Mgr_Create(pStreamInfo);
    if (mgr == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    hal->pBufMgr[pStreamInfo->camId][pStreamInfo->streamId] = mgr;
    LOG_CFG(LOG_HAL, "Success to acquire buf mgr: camId %d, streamId %d, bufMgr %p", pStreamInfo->camId,
            pStreamInfo->streamId, static_cast<void *>(mgr));
    return RET_OK;
}

s32 Hal_Buf_Mgr_Release(hal_t *hal, stream_info_t *pStreamInfo)
{
    if (hal == nullptr || pStreamInfo == nullptr || pStreamInfo->camId >= HAL_CAMERA_NUM ||
        pStreamInfo->streamId >= STREAM_NUM_MAX) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    stream_buf_mgr_t **slot = &hal->pBufMgr[pStreamInfo->camId][pStreamInfo->streamId];
    // Releasing a pair that has no manager is an error, not a silent success.
    if (*slot == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    s32 ret = Stream_Buf_Mgr_Destroy(slot);
    if (ret != RET_OK) LOG_RES_ERR(LOG_HAL, ret);
    return ret;
}

// A null result has two meanings: bad arguments or no manager, which are logged here, or whatever
// null the manager's own Get returns, which is passed on without a log line.
stream_buf_t *Hal_Buf_Get(hal_t *hal, stream_info_t *pStreamInfo, u8 flag)
{
    if (hal == nullptr || pStreamInfo == nullptr || pStreamInfo->camId >= HAL_CAMERA_NUM ||
        pStreamInfo->streamId >= STREAM_NUM_MAX) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return nullptr;
    }
    stream_buf_mgr_t *mgr = hal->pBufMgr[pStreamInfo->camId][pStreamInfo->streamId];
    if (mgr == nullptr || mgr->Get == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return nullptr;
    }
    return mgr->Get(mgr, flag);
}

// The manager is found through the camId and streamId stored in the buffer, so a holder must leave
// these unchanged between Hal_Buf_Get and the return.
s32 Hal_Buf_Return(hal_t *hal, stream_buf_t *pStreamBuf)
{
    if (hal == nullptr || pStreamBuf == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // Stays null when either index is out of range, so a bad index and a missing manager end in
    // the same error branch and the table is not read out of bounds.
    stream_buf_mgr_t *mgr = nullptr;
    if (pStreamBuf->camId < HAL_CAMERA_NUM && pStreamBuf->streamId < STREAM_NUM_MAX)
        mgr = hal->pBufMgr[pStreamBuf->camId][pStreamBuf->streamId];
    if (mgr == nullptr || mgr->Return == nullptr) {
        LOG_ERR(LOG_HAL, "Error! camId = %d, streamId = %d, bufMgr = %p", pStreamBuf->camId, pStreamBuf->streamId,
                static_cast<void *>(mgr));
        return RET_BAD_VALUE;
    }
    return mgr->Return(mgr, pStreamBuf);
}

// Stops the event thread first, since it reads the slots and callback blocks cleared below.
// Contexts are only forgotten, not closed, so a test has to close its cameras beforehand; the
// operation tables stay set.
void Hal_Test_Reset(void)
{
    hal_t *hal = &g_Hal;
    Hal_Stop_Evt_Thread(hal);
    for (u32 cam = 0; cam < HAL_CAMERA_NUM; cam++) {
        hal->cbs[cam] = layer_cbs_t{};
        hal->nextPrintFrame[cam] = 0;
        hal->pContext[cam].store(nullptr);
        for (auto &mgr : hal->pBufMgr[cam]) {
            if (mgr != nullptr) Stream_Buf_Mgr_Destroy(&mgr);
            mgr = nullptr;
        }
    }
    hal->activeCtxNum = 0;
}
