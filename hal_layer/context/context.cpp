// The camera context: stream configuration against the hardware environment, the first request
// (managers, pipeline, post-processing stream), request import and queueing, the request and
// result threads, flush and close.
#include "context.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hw_env.h"
#include "image_format.h"
#include "log.h"
#include "os_utils.h"
#include "pipeline.h"

context_t g_context[CONTEXT_NUM_MAX];

namespace {

// The ISP's input limits: an environment size outside them is not taken.
constexpr u32 k_offlineSizeMin = 128;
constexpr u32 k_offlineWidthMax = 7680;
constexpr u32 k_offlineHeightMax = 4320;
thread_os_t *(*s_threadCreate)(const thread_os_params_t *params) = nullptr;

const context_ops_t k_contextOps = {
    Context_Open,          Context_Get_Capability, Context_Initialize, Context_Configure_Streams, Context_Process_Request,
    Context_Handle_Event,  Context_Flush,          Context_Dump,       Context_Close,
};

s32 Refuse(s32 ret = RET_BAD_VALUE)
{
    LOG_RES_ERR(LOG_HAL, ret);
    return ret;
}

// One DDR offline size from the environment: absent or 0 gives the default; a value that is not a
// decimal size inside the ISP's input limits is reported and gives the default too.
u32 Ddr_Offline_Size_Of(const char *name, u32 fallback, u32 maxSize)
{
    const char *text = getenv(name);
    if (text == nullptr) return fallback;
    errno = 0;
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 0 ||
        (value != 0 && (value < static_cast<long>(k_offlineSizeMin) || value > static_cast<long>(maxSize)))) {
        LOG_WARN(LOG_HAL, "%s=%s is not an image size, using %u", name, text, fallback);
        return fallback;
    }
    return value == 0 ? fallback : static_cast<u32>(value);
}

void Ddr_Offline_Size(u32 *width, u32 *height)
{
    *width = Ddr_Offline_Size_Of("DDR_OFFLINE_IMG_WIDTH", CONTEXT_DDR_OFFLINE_WIDTH, k_offlineWidthMax);
    *height = Ddr_Offline_Size_Of("DDR_OFFLINE_IMG_HEIGHT", CONTEXT_DDR_OFFLINE_HEIGHT, k_offlineHeightMax);
}

// Stride, slice, size and planes of a stream from its format and size; a stream whose size cannot
// be calculated keeps what it had.
void Fill_Stream_Size(stream_info_t *s)
{
    image_size_info_t info;
    memset(&info, 0, sizeof info);
    if (Format_Calculate_Image_Size(s->format, s->width, s->height, &info) != RET_OK) return;
    s->stride = info.stride;
    s->slice = info.slice;
    s->size = info.totalSize;
    s->planeNum = info.planeCount;
    memset(s->planeSize, 0, sizeof s->planeSize);
    for (u32 i = 0; i < 3; i++) s->planeSize[i] = info.planeSize[i];
}

// The allocation pass of a stream's output port: 1 for the YUV formats, which can take any free
// port pair, 0 for the formats bound to one port set.
u32 Port_Pass(u32 format)
{
    switch (format) {
    case IMAGE_FORMAT_NV12:
    case IMAGE_FORMAT_NV21:
    case IMAGE_FORMAT_P010:
    case IMAGE_FORMAT_YUV422: return 1;
    default: return 0;
    }
}

bool Cfg_Matches(const hw_stream_cfg_t &cfg, const stream_info_t &s)
{
    return cfg.width == s.width && cfg.height == s.height && cfg.format == s.format;
}

// A stream with buffers whose size and format the hardware does not offer would get no output
// port and no video node: every buffer would be refused and the camera's start would wait out its
// limit. It is refused here, naming what was asked and the sizes offered in that format.
bool Stream_Offered(u32 camId, u32 index, const stream_info_t &s, const hw_stream_cfg_t *list, u32 count)
{
    if (s.maxBufNum == 0) return true;
    for (u32 k = 0; k < count; k++)
        if (Cfg_Matches(list[k], s)) return true;
    const char *format = Format_Name(s.format);
    // Each size once (the list repeats the ladder per HDR mode).
    std::vector<std::pair<u32, u32>> sizes;
    for (u32 k = 0; k < count; k++)
        if (list[k].format == s.format && std::find(sizes.begin(), sizes.end(), std::pair{list[k].width, list[k].height}) == sizes.end())
            sizes.emplace_back(list[k].width, list[k].height);
    std::string offered;
    for (const auto &[w, h] : sizes) offered += (offered.empty() ? "" : ", ") + std::to_string(w) + "x" + std::to_string(h);
    LOG_ERR(LOG_HAL, "camera %u stream %u: %ux%u %s is not offered by the hardware (%s sizes offered: %s), res = %d",
            camId, index, s.width, s.height, format, format, offered.empty() ? "none" : offered.c_str(), RET_BAD_VALUE);
    return false;
}

// A started worker with all its queues, or false.
bool Worker_Ok(const thread_os_t *thread, u32 queueNum)
{
    if (thread == nullptr || thread->isRunning.load() == 0) return false;
    if (queueNum != 0 && thread->pMsgQueues == nullptr) return false;
    for (u32 i = 0; i < queueNum; i++)
        if (thread->pMsgQueues[i] == nullptr) return false;
    return true;
}

thread_os_t *Start_Worker(context_t *context, const char *nameFormat, thread_os_loop_func_t loop, u32 queueNum)
{
    thread_os_params_t params;
    memset(&params, 0, sizeof params);
    snprintf(params.name, sizeof params.name, nameFormat, context->camId);
    params.loopFunc = loop;
    params.isTrigger = 0;
    params.intervalUs = CONTEXT_THREAD_INTERVAL_US;
    params.msgQueueNum = queueNum;
    params.maskAlrm = 1;
    params.isRealtime = 0;
    params.pContext = context;
    thread_os_t *thread = s_threadCreate != nullptr ? s_threadCreate(&params) : Thread_OS_Create(&params);
    if (!Worker_Ok(thread, queueNum)) {
        LOG_ERR(LOG_HAL, "Error! failed to start %s, res = %d", params.name, RET_FAILED);
        Thread_OS_Destroy(&thread);
    }
    return thread;
}

stream_buf_mgr_t *Mgr_Of(context_t *context, u32 streamId)
{
    return streamId < STREAM_NUM_MAX ? context->pBufMgr[streamId] : nullptr;
}

// Gives an imported application buffer back to its manager: Return (free list), then Release
// (its import slot and mapping come back).
void Give_Back(stream_buf_mgr_t *mgr, stream_buf_t *buf)
{
    if (mgr == nullptr || buf == nullptr) return;
    if (buf->state == STREAM_BUF_STATE_TAKEN) {
        s32 ret = mgr->Return(mgr, buf);
        if (ret != RET_OK) LOG_RES_ERR(LOG_HAL, ret);
    }
    u64 key = Stream_Buf_Key(buf->camId, buf->streamId, buf->frameId);
    stream_buf_release_t rel = mgr->Release(mgr, key, buf->bufId);
    if (rel.status != STREAM_BUF_RELEASE_FOUND) LOG_WARN(LOG_HAL, "Error! res = %d", RET_FAILED);
}

// A returned internal post-processing buffer goes back to the free queue; the application buffer
// waiting for it comes out of the pending queue.
stream_buf_t *Pproc_Swap_Back(context_t *context, stream_buf_t *internal)
{
    if (context->pPprocFreeQ != nullptr) context->pPprocFreeQ->Push(context->pPprocFreeQ, internal);
    if (context->pPprocPendingQ == nullptr) return nullptr;
    return static_cast<stream_buf_t *>(context->pPprocPendingQ->Pop(context->pPprocPendingQ));
}

bool Is_Pproc_Buf(const context_t *context, const stream_buf_t *buf)
{
    return context->pprocMode != 0 && context->pPprocBufMgr != nullptr && buf->pOwner == context->pPprocBufMgr;
}

// The buffers of a result that is not delivered (flushing, or a closing camera): each goes back to
// its manager so no import slot or mapping stays behind.
void Drop_Result(context_t *context, request_t *result)
{
    for (u32 i = 0; i < std::min<u32>(result->outputStreamNum, STREAM_NUM_MAX); i++) {
        auto *buf = static_cast<stream_buf_t *>(result->ppOutputStreamBuffers[i]);
        if (buf == nullptr || buf->pStreamInfo == nullptr || buf->pStreamInfo->maxBufNum == 0) continue;
        if (Is_Pproc_Buf(context, buf)) buf = Pproc_Swap_Back(context, buf);
        if (buf != nullptr) Give_Back(Mgr_Of(context, buf->streamId), buf);
    }
}

// Sends the post-processing event for one frame: the internal buffer is the source, the
// application's buffer the destination. 0 once the geometry block has written the application's
// buffer; otherwise the failure (-38 when no block took the event): the buffer holds no picture.
s32 Pproc_Run(context_t *context, stream_buf_t *internal, stream_buf_t *app)
{
    pipeline_t *pipeline = context->pPipeline.load();
    if (pipeline == nullptr || pipeline->Handle_Event == nullptr) return RET_FAILED;
    hw_buf_t *pair[2] = {internal->pHwBuf, app->pHwBuf};
    node_event_t event;
    memset(&event, 0, sizeof event);
    event.status = META_EVT_STATUS_PENDING;
    event.camId = context->camId;
    event.evtId = EVT_ID_GDC_PPROC;
    event.dirt = META_EVT_DIRT_WRITE;
    event.pExtData = pair;
    // A failure is said once per burst by the caller: a refused grid fails every frame.
    s32 ret = pipeline->Handle_Event(pipeline, &event);
    if (ret == RET_NOTHING_TO_DO) ret = RET_OK;
    if (ret == RET_OK && event.status != META_EVT_STATUS_HANDLED) ret = RET_FAILED;
    return ret;
}

// A frame whose geometry run failed: counted and never handed on as a picture. The console gets
// one line when a burst of failures begins; a run that works again ends the burst.
void Pproc_Failed(context_t *context, const stream_buf_t *app, u32 frame, s32 ret)
{
    context->pprocDropped++;
    if (context->pprocFailing != 0) return;
    context->pprocFailing = 1;
    LOG_ERR(LOG_HAL, "cam %u: geometry correction of stream %u failed from frame %u, res = %d", context->camId,
            app->streamId, frame, ret);
    printf("cam %u: geometry correction failed (res = %d) from frame %u: its frames of stream %u are dropped\n",
           context->camId, ret, frame, app->streamId);
    fflush(stdout);
}

// The frame a corrected picture is named for: the frame the hardware wrote into its internal
// buffer. The stream's dequeue already names it in the requests' numbering, as it names the
// camera's other streams, so one number names one picture on every stream and a frame the
// hardware wrote into its reserved buffer stays a gap. The application's buffer waiting in the
// queue carries an older request's number (the frames in flight): named by it, a corrected
// picture took a number two frames below the other streams'.
u32 Pproc_Frame(const stream_buf_t *internal) { return internal->frameId; }

// Delivers one result upward: each buffer is handed back to the application's record, returned
// and released, and the copy carries the application's records.
void Deliver_Result(context_t *context, request_t *result)
{
    request_t copy = *result;
    for (u32 i = 0; i < std::min<u32>(result->outputStreamNum, STREAM_NUM_MAX); i++) {
        auto *buf = static_cast<stream_buf_t *>(result->ppOutputStreamBuffers[i]);
        if (buf == nullptr || buf->pStreamInfo == nullptr || buf->pStreamInfo->maxBufNum == 0) continue;
        LOG_DBG(LOG_HAL, "FW streamBuf(0x%x), bufAddr(0x%x) frameId(%d) pExt(0x%x) ",
                static_cast<u32>(reinterpret_cast<uintptr_t>(buf)), static_cast<u32>(buf->addr), buf->frameId,
                static_cast<u32>(reinterpret_cast<uintptr_t>(buf->pAppBuf)));
        // The frame the application's record is named for. A corrected picture's buffer keeps its
        // import's number all the same: that is its key at the release.
        u32 frame = buf->frameId;
        if (Is_Pproc_Buf(context, buf)) {
            stream_buf_t *internal = buf;
            buf = Pproc_Swap_Back(context, internal);
            if (buf == nullptr) {
                LOG_RES_ERR(LOG_HAL, RET_FAILED);
                copy.ppOutputStreamBuffers[i] = nullptr;
                continue;
            }
            frame = Pproc_Frame(internal);
            const s32 ret = Pproc_Run(context, internal, buf);
            buf->timestamp = internal->timestamp;
            if (ret != RET_OK) {
                Pproc_Failed(context, buf, frame, ret);
                Give_Back(Mgr_Of(context, buf->streamId), buf);
                copy.ppOutputStreamBuffers[i] = nullptr;
                continue;
            }
            context->pprocFailing = 0;
        }
        auto *app = static_cast<ctx_app_buf_t *>(buf->pAppBuf);
        if (app != nullptr) {
            app->frameNum = frame;
            app->timestamp = buf->timestamp;
            // An address the import mapped itself goes away with the release: the application
            // keeps its own.
            if (buf->mapped != 1) app->bufAddr = buf->addr;
            copy.ppOutputStreamBuffers[i] = app;
        }
        stream_buf_mgr_t *mgr = Mgr_Of(context, buf->streamId);
        if (mgr != nullptr) {
            LOG_VERB(LOG_HAL, "Return APP stream buffer:%p  buf addr:%p frameid(%d) StreamId (%d)",
                     static_cast<void *>(app), reinterpret_cast<void *>(buf->addr), buf->frameId, buf->streamId);
            Give_Back(mgr, buf);
        }
    }
    layer_cbs_t *upper = context->cbs.pUpper;
    if (upper != nullptr && upper->Process_Result != nullptr) upper->Process_Result(upper, &copy);
}

// Runs under the request thread's loop lock (between its passes): frees the requests still queued.
s32 Drain_Requests_Job(void *pContext, void *pData)
{
    (void)pData;
    auto *context = static_cast<context_t *>(pContext);
    for (void *req = Thread_OS_Msg_Dequeue(context->pReqThread, CONTEXT_REQ_QUEUE); req != nullptr;
         req = Thread_OS_Msg_Dequeue(context->pReqThread, CONTEXT_REQ_QUEUE))
        Mem_OS_Free(&req);
    return RET_OK;
}

// Runs under the result thread's loop lock: gives back the buffers of results not delivered and
// frees them and the notifications still queued.
s32 Drain_Results_Job(void *pContext, void *pData)
{
    (void)pData;
    auto *context = static_cast<context_t *>(pContext);
    for (void *item = Thread_OS_Msg_Dequeue(context->pResultThread, CONTEXT_RESULT_QUEUE); item != nullptr;
         item = Thread_OS_Msg_Dequeue(context->pResultThread, CONTEXT_RESULT_QUEUE)) {
        Drop_Result(context, static_cast<request_t *>(item));
        Mem_OS_Free(&item);
    }
    for (void *item = Thread_OS_Msg_Dequeue(context->pResultThread, CONTEXT_NOTIFY_QUEUE); item != nullptr;
         item = Thread_OS_Msg_Dequeue(context->pResultThread, CONTEXT_NOTIFY_QUEUE))
        Mem_OS_Free(&item);
    return RET_OK;
}

// After stream-off: every application buffer a manager still holds imported (requests dropped
// while flushing, frames the hardware never finished) is given back.
void Give_Back_Imports(context_t *context)
{
    for (stream_buf_mgr_t *mgr : context->pBufMgr) {
        if (mgr == nullptr || mgr->pImportSlots == nullptr) continue;
        for (u32 i = 0; i < STREAM_BUF_IMPORT_NUM; i++) {
            stream_buf_import_slot_t *slot = &mgr->pImportSlots[i];
            if (slot->isFree == 0 && slot->pStreamBuf != nullptr) Give_Back(mgr, slot->pStreamBuf);
        }
    }
}

void Pproc_Destroy(context_t *context)
{
    if (context->pPprocPendingQ != nullptr)
        while (context->pPprocPendingQ->Pop(context->pPprocPendingQ) != nullptr) {
        }
    if (context->pPprocFreeQ != nullptr)
        while (context->pPprocFreeQ->Pop(context->pPprocFreeQ) != nullptr) {
        }
    stream_buf_mgr_t *mgr = context->pPprocBufMgr;
    if (mgr != nullptr && mgr->pAllocatedBufList != nullptr) {
        // Every internal buffer the context took goes back, wherever it was when streaming stopped.
        // Each one queued since creation still carries the identity of the stream 1 buffer it last
        // stood in for (Queue_Request). It gets its own back: the release counts the buffers by
        // the stream's number and files them by buffer id, so two buffers that stood in for the
        // same application buffer would share an id and one of them would never be freed. The
        // allocated list holds them in the order of their ids.
        u32 bufId = 0;
        for (obj_list_node_t *node = mgr->pAllocatedBufList->pHead; node != nullptr; node = node->pNext, bufId++) {
            auto *buf = static_cast<stream_buf_t *>(node->pItem);
            if (buf == nullptr) continue;
            buf->camId = mgr->streamInfo.camId;
            buf->streamId = mgr->streamInfo.streamId;
            buf->frameId = 0;
            buf->bufId = bufId;
            buf->pStreamInfo = &mgr->streamInfo;
            if (buf->state == STREAM_BUF_STATE_TAKEN) mgr->Return(mgr, buf);
        }
    }
    if (mgr != nullptr) {
        s32 ret = Stream_Buf_Mgr_Destroy(&context->pPprocBufMgr);
        if (ret != RET_OK) LOG_RES_ERR(LOG_HAL, ret);
    }
    Obj_Queue_Destroy(&context->pPprocFreeQ);
    Obj_Queue_Destroy(&context->pPprocPendingQ);
    Obj_Queue_Destroy(&context->pPprocThirdQ);
    context->pprocMode = 0;
}

void Destroy_Managers(context_t *context)
{
    for (stream_buf_mgr_t *&mgr : context->pBufMgr) {
        if (mgr == nullptr) continue;
        s32 ret = Stream_Buf_Mgr_Destroy(&mgr);
        if (ret != RET_OK) LOG_RES_ERR(LOG_HAL, ret);
    }
}

// The post-processing stream: internal buffers of output stream 1's size that the hardware writes
// and the GDC block turns into the application's frames.
void Pproc_Create(context_t *context, const pipeline_t *pipeline, metadata_t *metadata)
{
    const stream_config_t *cfg = context->pStreamCfg;
    // The tag holds one byte, as the pipeline reads it.
    u8 gdcMode = 0;
    const void *tag = Metadata_Get(metadata, META_TAG_GDC_MODE);
    if (tag != nullptr) memcpy(&gdcMode, tag, sizeof gdcMode);
    if (gdcMode == 0 || cfg->outputStreamNum <= 1) return;
    const stream_info_t &video = cfg->outputStreams[1];
    // The geometry mode is every camera's, the engine only the master pipe's: a camera on another
    // pipe delivers its frames as the hardware wrote them, and says so, rather than empty buffers
    // no block corrected into.
    const isp_node_view_t *view = pipeline->pIspView;
    if (view != nullptr && view->Get_Has_Geometry != nullptr && view->Get_Has_Geometry(pipeline->pInitData) == 0) {
        printf("cam %u: gdcMode %u: the camera's ISP pipe has no geometry engine, stream %u is delivered uncorrected\n",
               context->camId, gdcMode, video.streamId);
        fflush(stdout);
        return;
    }
    // The engine resamples 4:2:0 frames with interleaved chroma only.
    if (video.format != IMAGE_FORMAT_NV12 && video.format != IMAGE_FORMAT_NV21) {
        LOG_WARN(LOG_HAL, "cam %u: stream %u (format %u) is not NV12 or NV21, no geometry post-processing",
                 context->camId, video.streamId, video.format);
        return;
    }

    context->pPprocFreeQ = Obj_Queue_Create(1);
    context->pPprocPendingQ = Obj_Queue_Create(1);
    context->pPprocThirdQ = Obj_Queue_Create(1);
    stream_info_t info;
    memset(&info, 0, sizeof info);
    info.camId = static_cast<u16>(context->camId);
    info.streamId = CONTEXT_PPROC_STREAM_ID;
    info.width = video.width;
    info.height = video.height;
    info.format = video.format;
    info.maxBufNum = video.maxBufNum + 1;
    info.allocType = STREAM_ALLOC_CMA_VIDEO;
    stream_buf_mgr_t *mgr = nullptr;
    if (context->pPprocFreeQ != nullptr && context->pPprocPendingQ != nullptr && context->pPprocThirdQ != nullptr)
        mgr = Stream_Buf_Mgr_Create(&info);
    if (mgr == nullptr) {
        // Without internal buffers the frames go straight to the application's buffers.
        LOG_RES_ERR(LOG_HAL, RET_NO_MEMORY);
        Pproc_Destroy(context);
        return;
    }
    for (u32 i = 0; i < info.maxBufNum; i++) {
        stream_buf_t *buf = mgr->Get(mgr, 0);
        if (buf == nullptr) break;
        context->pPprocFreeQ->Push(context->pPprocFreeQ, buf);
        LOG_CFG(LOG_HAL, " Pipeline FreeeQ allocate Buffer addr 0x%x", static_cast<u32>(buf->addr));
    }
    context->pPprocBufMgr = mgr;
    context->pprocMode = 1;
    context->pprocDropped = 0;
    context->pprocFailing = 0;
    LOG_CFG(LOG_HAL, "Create pproc stream buffer manager %p", static_cast<void *>(mgr));
}

// The first request: managers, vi-pipeline listing, pipeline, post-processing stream. Always
// answered RET_NOTHING_TO_DO so the device sends the request again.
s32 First_Request(context_t *context, request_t *request)
{
    stream_config_t *cfg = context->pStreamCfg;
    metadata_t *metadata = request->pMetadata;
    context->startRes = RET_OK;
    if (context->ddrOfflineFallback != 0) {
        u32 width, height;
        Ddr_Offline_Size(&width, &height);
        const u32 hdr = 0, bayer = 0;
        u32 procNum = 1, imgType = CONTEXT_DDR_OFFLINE_IMG_TYPE;
        const u8 ddrOffline = 1;
        // An application that already asked for the DDR offline input chose its image type and
        // perhaps its frame count (a "set" line, or the restart after a frame-count event):
        // overwriting them would silently read its images as another type or undo the restart.
        const u8 *asked = static_cast<const u8 *>(Metadata_Get(metadata, META_TAG_DDR_OFFLINE));
        if (asked != nullptr && *asked != 0) {
            u32 v = 0;
            memcpy(&v, Metadata_Get(metadata, META_TAG_DDR_OFFLINE_IMG_TYPE), sizeof v);
            imgType = v;
            memcpy(&v, Metadata_Get(metadata, META_TAG_DDR_OFFLINE_PROC_NUM), sizeof v);
            if (v != 0) procNum = v;
        }
        Metadata_Set(metadata, META_TAG_HDR, &hdr, 4);
        Metadata_Set(metadata, META_TAG_DDR_OFFLINE, &ddrOffline, 1);
        Metadata_Set(metadata, META_TAG_DDR_OFFLINE_PROC_NUM, &procNum, 4);
        Metadata_Set(metadata, META_TAG_DDR_OFFLINE_IMG_TYPE, &imgType, 4);
        Metadata_Set(metadata, META_TAG_DDR_OFFLINE_BAYER, &bayer, 4);
        Metadata_Set(metadata, META_TAG_DDR_OFFLINE_WIDTH, &width, 4);
        Metadata_Set(metadata, META_TAG_DDR_OFFLINE_HEIGHT, &height, 4);
        context->ddrOfflineFallback = 0;
    }

    for (u32 i = 0; i < cfg->outputStreamNum; i++) {
        stream_info_t *s = &cfg->outputStreams[i];
        Fill_Stream_Size(s);
        if (s->maxBufNum == 0) continue;
        if (s->streamId >= STREAM_NUM_MAX) {
            LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
            continue;
        }
        if (context->pBufMgr[s->streamId] != nullptr) continue;
        context->pBufMgr[s->streamId] = Stream_Buf_Mgr_Create(s);
        if (context->pBufMgr[s->streamId] == nullptr) {
            // The lines above say why (most often a missing video node). The pipeline is still
            // made: the cameras share one stream-on, which would otherwise wait for this one.
            context->startRes = RET_FAILED;
            LOG_ERR(LOG_HAL, "cam %u: stream %u (format %u, %ux%u) has no buffer manager: the camera cannot stream, "
                             "res = %d", context->camId, s->streamId, s->format, s->width, s->height, RET_FAILED);
            break;
        }
    }

    HW_Env_Export_Vi_Pipeline_To_File();

    pipeline_create_params_t params;
    memset(&params, 0, sizeof params);
    params.camId = context->camId;
    params.pMetadata = metadata;
    params.pUpper = &context->cbs;
    params.pStreamConfig = cfg;
    params.ppStreamBufMgr = context->pBufMgr;
    pipeline_t *pipeline = Pipeline_Create(&params);
    if (pipeline == nullptr) {
        // The next send tries again from the start: nothing of this attempt stays.
        LOG_RES_ERR(LOG_HAL, RET_FAILED);
        Destroy_Managers(context);
        return RET_NOTHING_TO_DO;
    }
    if (pipeline->Output_Buffer_Setup != nullptr) pipeline->Output_Buffer_Setup(pipeline, request, context->pBufMgr);
    Pproc_Create(context, pipeline, metadata);
    context->pPipeline.store(pipeline);
    return RET_NOTHING_TO_DO;
}

u64 Now_Us(void)
{
    const auto t = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::microseconds>(t).count());
}

// Forgets a half-queued request. The buffers it queued stay with the driver until stream-off;
// their imports come back at close (Give_Back_Imports), internal buffers with Pproc_Destroy.
void Qbuf_Forget(context_t *context)
{
    ctx_qbuf_t &q = context->qbuf;
    if (q.pCopy != nullptr) Mem_OS_Free(&q.pCopy);
    q.pRequest = nullptr;
    q.nextIndex = 0;
    q.takenNum = 0;
    q.retryAtUs = 0;
}

// Why a buffer of a request did not reach the hardware.
enum qbuf_refusal_t {
    QBUF_REFUSED_BY_DRIVER,  // VIDIOC_QBUF failed: the buffer goes back to its manager
    QBUF_NOT_IMPORTED,       // the application's buffer could not be imported (mapped)
};

// A buffer that did not reach the hardware: the first refusal since a success is reported with
// what was refused; refusals that go on without a success for the give-up time end the camera's
// stream.
void Qbuf_Refused(context_t *context, qbuf_refusal_t why, u32 streamId, u32 bufId, u32 frameNum, s32 res, u64 now)
{
    ctx_qbuf_t &q = context->qbuf;
    q.lastRes = res;
    if (q.failNum++ == 0) {
        q.failFromUs = now;
        if (why == QBUF_REFUSED_BY_DRIVER) {
            LOG_ERR(LOG_HAL,
                    "cam %u: VIDIOC_QBUF refused stream %u buffer %u of frame %u, res = %d: the buffer goes back to "
                    "its pool and the request is queued again",
                    context->camId, streamId, bufId, frameNum, res);
        } else {
            LOG_ERR(LOG_HAL,
                    "cam %u: stream %u buffer %u of frame %u could not be imported, res = %d: the request is queued "
                    "again",
                    context->camId, streamId, bufId, frameNum, res);
        }
    } else {
        LOG_DBG(LOG_HAL, "cam %u: stream %u buffer %u of frame %u refused again, res = %d", context->camId, streamId,
                bufId, frameNum, res);
    }
    q.retryAtUs = now + CONTEXT_QBUF_RETRY_US;
    if (q.failNum < 2 || now - q.failFromUs < CONTEXT_QBUF_GIVE_UP_US) return;
    LOG_ERR(LOG_HAL,
            "cam %u: no buffer reached the hardware for %u ms (%u refusals, last res = %d): the camera's stream ends",
            context->camId, static_cast<u32>((now - q.failFromUs) / 1000u), q.failNum, res);
    q.ended = 1;
    Qbuf_Forget(context);
}

// A buffer the driver took after refusals: said once.
void Qbuf_Taken(context_t *context, u64 now)
{
    ctx_qbuf_t &q = context->qbuf;
    if (q.failNum == 0) return;
    LOG_WARN(LOG_HAL, "cam %u: buffers reach the hardware again after %u refusals in %u ms", context->camId, q.failNum,
             static_cast<u32>((now - q.failFromUs) / 1000u));
    q.failNum = 0;
    q.failFromUs = 0;
}

// Imports and queues the buffers of the expected request and hands a copy to the request thread.
// A buffer the driver refuses goes back to its manager and the request waits half queued for the
// device's next offer (RET_NOTHING_TO_DO): the buffers before it are the driver's, and queueing
// the rest later keeps every stream's buffers in frame order.
s32 Queue_Request(context_t *context, request_t *request)
{
    if (request->outputStreamNum > STREAM_NUM_MAX) return Refuse();
    ctx_qbuf_t &q = context->qbuf;
    if (q.pCopy != nullptr && (q.pRequest != request || q.pCopy->frameNum != request->frameNum)) {
        // The device holds a request it was answered RET_NOTHING_TO_DO for: another one in its place
        // cannot take over the buffers already queued.
        LOG_ERR(LOG_HAL, "cam %u: frame %u came in place of the half-queued frame %u, res = %d", context->camId,
                request->frameNum, q.pCopy->frameNum, RET_BAD_VALUE);
        Qbuf_Forget(context);
    }
    const u64 now = Now_Us();
    if (now < q.retryAtUs) return RET_NOTHING_TO_DO;
    if (q.pCopy == nullptr) {
        q.pCopy = static_cast<request_t *>(Mem_OS_Malloc(sizeof(request_t)));
        if (q.pCopy == nullptr) return Refuse(RET_NO_MEMORY);
        *q.pCopy = *request;
        q.pRequest = request;
        q.nextIndex = 0;
        q.takenNum = 0;
    }
    request_t *copy = q.pCopy;
    const u8 daemonEn = context->pStreamCfg->daemonEn;

    for (u32 i = q.nextIndex; i < request->outputStreamNum; i++, q.nextIndex = i) {
        auto *app = static_cast<ctx_app_buf_t *>(request->ppOutputStreamBuffers[i]);
        if (app == nullptr) continue;
        stream_buf_mgr_t *mgr = Mgr_Of(context, app->streamId);
        if (mgr == nullptr) continue;
        stream_buf_import_t rec;
        memset(&rec, 0, sizeof rec);
        rec.camId = static_cast<u16>(context->camId);
        rec.streamId = app->streamId;
        rec.frameId = request->frameNum;
        rec.bufId = app->bufId;
        rec.priv = static_cast<u32>(app->fd);
        rec.mapped = app->allocKind;
        rec.addr = app->bufAddr;
        rec.pAppBuf = app;
        LOG_VERB(LOG_HAL, "HAL stream buffer(0x%x) virtAddr(0x%x) FrameId(%d) ",
                 static_cast<u32>(reinterpret_cast<uintptr_t>(app)), static_cast<u32>(app->bufAddr),
                 request->frameNum);
        // Without its import the buffer cannot be queued, and a request sent on without it would
        // take the next request's frame on this stream: it waits like a refused one.
        const s32 imported = mgr->Import(mgr, &rec);
        stream_buf_t *buf = imported == RET_OK ? mgr->Get_By_ID(mgr, Stream_Buf_Key(rec.camId, rec.streamId,
                                                                                    rec.frameId), rec.bufId)
                                               : nullptr;
        if (buf == nullptr) {
            Qbuf_Refused(context, QBUF_NOT_IMPORTED, rec.streamId, rec.bufId, request->frameNum,
                         imported == RET_OK ? RET_BAD_VALUE : imported, now);
            return RET_NOTHING_TO_DO;
        }
        ctx_taken_t taken = {mgr, buf, nullptr};
        stream_buf_t *queued = buf;
        copy->ppOutputStreamBuffers[i] = request->ppOutputStreamBuffers[i];
        // Only output stream 1 goes through the geometry engine: the internal buffers have its
        // size, and the pending queue pairs them with its application buffers alone.
        if (context->pprocMode != 0 && app->streamId == context->pStreamCfg->outputStreams[1].streamId) {
            auto *internal = static_cast<stream_buf_t *>(context->pPprocFreeQ->Pop(context->pPprocFreeQ));
            if (internal != nullptr) {
                internal->camId = buf->camId;
                internal->streamId = buf->streamId;
                internal->frameId = buf->frameId;
                internal->bufId = buf->bufId;
                internal->pStreamInfo = buf->pStreamInfo;
                copy->ppOutputStreamBuffers[i] = internal;
                taken.pInternal = internal;
                queued = internal;
            } else {
                LOG_WARN(LOG_HAL, "no free post-processing buffer, res = %d", RET_NOTHING_TO_DO);
            }
        }
        LOG_VERB(LOG_HAL, "Equeue FW streamBuf 0x%x bufAddr:0x%x Frame Id:(%d) pExt:0x%x BufId(%d) FrmId(%d) StreamId(%d), ",
                 static_cast<u32>(reinterpret_cast<uintptr_t>(queued)), static_cast<u32>(queued->addr),
                 request->frameNum, static_cast<u32>(reinterpret_cast<uintptr_t>(queued->pAppBuf)), queued->bufId,
                 queued->frameId, queued->streamId);
        if (daemonEn == 0) {
            const s32 status = mgr->HW_Enqueue(mgr, queued);
            if (status != RET_OK) {
                if (taken.pInternal != nullptr) context->pPprocFreeQ->Push(context->pPprocFreeQ, taken.pInternal);
                copy->ppOutputStreamBuffers[i] = request->ppOutputStreamBuffers[i];
                Give_Back(mgr, buf);
                Qbuf_Refused(context, QBUF_REFUSED_BY_DRIVER, rec.streamId, rec.bufId, request->frameNum, status, now);
                return RET_NOTHING_TO_DO;
            }
            Qbuf_Taken(context, now);
        }
        q.taken[q.takenNum++] = taken;
        LOG_VERB(LOG_HAL, "pStreamCfg->daemonEnable: %d", daemonEn);
    }

    // Application buffers wait for their post-processed frames in request order.
    for (u32 k = 0; k < q.takenNum; k++)
        if (q.taken[k].pInternal != nullptr) context->pPprocPendingQ->Push(context->pPprocPendingQ, q.taken[k].pApp);
    Thread_OS_Msg_Enqueue(context->pReqThread, copy, CONTEXT_REQ_QUEUE);
    q.pCopy = nullptr;
    Qbuf_Forget(context);
    context->nextReqFrame++;
    return RET_OK;
}

}  // namespace

void Context_Test_Set_Thread_Create(thread_os_t *(*create)(const thread_os_params_t *params))
{
    s_threadCreate = create;
}

void Context_Test_Reset(void)
{
    for (context_t &c : g_context) {
        Thread_OS_Destroy(&c.pReqThread);
        Thread_OS_Destroy(&c.pResultThread);
        c.workersReady.store(0);
        pipeline_t *pipeline = c.pPipeline.exchange(nullptr);
        if (pipeline != nullptr) Pipeline_Destroy(&pipeline);
        Pproc_Destroy(&c);
        Destroy_Managers(&c);
        c.cbs = layer_cbs_t{};
        c.state.store(CONTEXT_STATE_NONE);
        c.flushing.store(0);
        c.camId = 0;
        c.nextReqFrame = 0;
        c.pStreamCfg = nullptr;
        c.ddrOfflineFallback = 0;
        c.startRes = RET_OK;
        Qbuf_Forget(&c);
        c.qbuf = ctx_qbuf_t{};
        c.ops = context_ops_t{};
    }
    s_threadCreate = nullptr;
}

context_t *Context_Get_Instance(u32 camId)
{
    if (camId >= CONTEXT_NUM_MAX) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return nullptr;
    }
    context_t *context = &g_context[camId];
    if (context->state.load() == CONTEXT_STATE_NONE) {
        context->state.store(CONTEXT_STATE_READY);
        context->flushing.store(0);
        context->pPipeline.store(nullptr);
        context->ddrOfflineFallback = 0;
        context->camId = camId;
        context->ops = k_contextOps;
    }
    return context;
}

s32 Context_Open(context_t *context)
{
    if (context == nullptr) return Refuse();
    if (context->pReqThread != nullptr || context->pResultThread != nullptr) {
        LOG_ERR(LOG_HAL, "cam %u already open, res = %d", context->camId, RET_BUSY);
        return RET_BUSY;
    }
    context->nextReqFrame = 0;
    context->startRes = RET_OK;
    Qbuf_Forget(context);
    context->qbuf = ctx_qbuf_t{};
    context->pReqThread = Start_Worker(context, "Hal_Req_Thread_%u", Context_Execute_Request, 1);
    if (context->pReqThread == nullptr) return RET_FAILED;
    context->pResultThread = Start_Worker(context, "Hal_Result_Thread_%u", Context_Execute_Result, 2);
    if (context->pResultThread == nullptr) {
        Thread_OS_Destroy(&context->pReqThread);
        return RET_FAILED;
    }
    context->workersReady.store(1, std::memory_order_release);
    return RET_OK;
}

s32 Context_Get_Capability(context_t *context, metadata_t *metadata)
{
    if (context == nullptr || metadata == nullptr) return Refuse();
    u32 camId = context->camId;
    return Metadata_Set(metadata, META_TAG_CAM_ID, &camId, sizeof camId);
}

s32 Context_Initialize(context_t *context, layer_cbs_t *upper)
{
    if (context == nullptr || upper == nullptr) return Refuse();
    context->cbs.Process_Result = Context_Process_Result;
    context->cbs.Notify = Context_Notify;
    context->cbs.pUpper = upper;
    return RET_OK;
}

s32 Context_Configure_Streams(context_t *context, stream_config_t *config)
{
    if (context == nullptr || config == nullptr) return Refuse();
    if (config->inputStreamNum > STREAM_NUM_MAX || config->outputStreamNum > STREAM_NUM_MAX) {
        LOG_ERR(LOG_HAL, "inputStreamNum %u outputStreamNum %u, res = %d", config->inputStreamNum,
                config->outputStreamNum, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const u32 camId = context->camId;
    // The first build reads the work mode: an offline configuration probes the offline list.
    HW_Env_set_Isp_Workmode(config->ispWorkMode);
    hw_env_t *env = HW_Env_Get_Instance();
    context->ddrOfflineFallback = HW_Env_Is_Sensor_Probe_Failed(camId) ? 1 : 0;
    if (context->ddrOfflineFallback != 0) {
        u32 width, height;
        Ddr_Offline_Size(&width, &height);
        config->ispWorkMode = 1;
        config->fps = CONTEXT_DDR_OFFLINE_FPS;
        for (u32 i = 0; i < config->inputStreamNum; i++) {
            config->inputStreams[i].width = width;
            config->inputStreams[i].height = height;
        }
    }
    HW_Env_set_Isp_Workmode(config->ispWorkMode);

    hw_stream_cfg_t *list = nullptr;
    u32 count = 0;
    Get_Fw_Availale_Stream_Cfgs(camId, &list, &count);
    if (count == 0 || list == nullptr) {
        if (env == nullptr || env->streamCfgs[camId].offlineCapable == 0) {
            LOG_ERR(LOG_HAL, "ERROR! No available streams !");
            return RET_FAILED;
        }
    } else {
        bool unoffered = false, anyOffered = false;
        for (u32 i = 0; i < config->outputStreamNum; i++) {
            unoffered |= !Stream_Offered(camId, i, config->outputStreams[i], list, count);
            for (u32 k = 0; k < count; k++) anyOffered |= Cfg_Matches(list[k], config->outputStreams[i]);
        }
        // A configuration of which nothing is offered is refused below as a whole.
        if (unoffered && anyOffered) return RET_BAD_VALUE;
        u32 sizeHit = 0, outportHit = 0;
        bool portMissing = false;
        // Formats with one port set (RGB on scaler 0's three ports, raw, statistics) choose first:
        // a YUV stream can take any free pair, and one listed earlier would otherwise take the
        // pair an RGB stream needs, so a set accepted in one order was refused in another.
        for (u32 pass = 0; pass < 2; pass++)
        for (u32 i = 0; i < config->outputStreamNum; i++) {
            stream_info_t *s = &config->outputStreams[i];
            if (Port_Pass(s->format) != pass) continue;
            bool wanted = false;
            for (u32 k = 0; k < count; k++) {
                if (!Cfg_Matches(list[k], *s)) continue;
                sizeHit++;
                if (s->maxBufNum == 0) continue;
                wanted = true;
                u32 port = Get_Fw_Availale_Stream_OutPort(s->format);
                s->outPort = port;
                if (port != 0) {
                    outportHit++;
                    LOG_INFO(LOG_HAL, "get suitable stream! outPort=%d", port);
                    break;
                }
            }
            if (wanted && s->outPort == 0 && config->daemonEn == 0) {
                // Without an output port the stream's buffers could never be queued: the first
                // request would fail and end the program. (In daemon mode the driver's consumer
                // queues them, not this program.)
                LOG_ERR(LOG_HAL, "stream %u (format %u, %ux%u): no ISP output port left for this combination of "
                                 "streams, configuration refused", i, s->format, s->width, s->height);
                portMissing = true;
            }
        }
        if (portMissing) {
            for (u32 i = 0; i < config->outputStreamNum; i++) {
                if (config->outputStreams[i].outPort == 0) continue;
                Put_Fw_Availale_Stream_OutPort(config->outputStreams[i].outPort);
                config->outputStreams[i].outPort = 0;
            }
            return RET_BAD_VALUE;
        }
        if (sizeHit == 0 || config->outputStreamNum == 0) {
            LOG_ERR(LOG_HAL, "ERROR! Invalid configure stream. sizeHit:%d outportHit:%d outputStreamNum:%d", sizeHit,
                    outportHit, config->outputStreamNum);
            return RET_BAD_VALUE;
        }
        LOG_INFO(LOG_HAL, "Success! get sizeHit:%d outportHit:%d outputStreamNum:%d suiltable stream config!", sizeHit,
                 outportHit, config->outputStreamNum);
    }
    for (u32 i = 0; i < config->outputStreamNum; i++) {
        config->outputStreams[i].ispWorkMode = config->ispWorkMode;
        Fill_Stream_Size(&config->outputStreams[i]);
    }
    context->pStreamCfg = config;
    return RET_OK;
}

s32 Context_Process_Request(context_t *context, request_t *request)
{
    if (context == nullptr || context->pStreamCfg == nullptr || request == nullptr || request->pMetadata == nullptr ||
        context->pReqThread == nullptr || context->pResultThread == nullptr)
        return Refuse();
    pipeline_t *pipeline = context->pPipeline.load();
    if (pipeline == nullptr) return First_Request(context, request);

    if (pipeline->state.load() == PIPELINE_STATE_CREATED && pipeline->Stream_On != nullptr) {
        s32 ret = pipeline->Stream_On(pipeline);
        if (ret == RET_NOTHING_TO_DO) return ret;
        if (ret != RET_OK) return Refuse(ret);
    }
    // A camera that cannot stream has joined the shared stream-on above and goes no further.
    if (context->startRes != RET_OK) return context->startRes;
    if (pipeline->state.load() == PIPELINE_STATE_STREAM_ON && pipeline->Post_Stream_On != nullptr) {
        // The video nodes of every camera stream on with the last camera's stream-on: until then
        // the request waits (the first statistics cannot come), and a camera whose nodes did not
        // stream on is refused with their failure rather than run without frames.
        s32 ret = ISP_Hw_Camera_Stream_On_Result(pipeline->pHwIf, context->camId);
        if (ret == RET_NOTHING_TO_DO) return ret;
        if (ret != RET_OK) {
            LOG_ERR(LOG_HAL, "cam %u: its video nodes did not stream on, res = %d", context->camId, ret);
            context->startRes = ret;
            return ret;
        }
        ret = pipeline->Post_Stream_On(pipeline);
        if (ret == RET_NOTHING_TO_DO) return ret;
        if (ret != RET_OK) return Refuse(ret);
    }

    // A stream ended by the driver's refusals takes no request any more.
    if (context->qbuf.ended != 0) return RET_NOTHING_TO_DO;
    s32 status = RET_OK;
    if (Thread_OS_Msg_Length(context->pReqThread, CONTEXT_REQ_QUEUE) >= CONTEXT_REQ_QUEUE_MAX) {
        status = RET_BUSY;
    } else if (request->frameNum == context->nextReqFrame) {
        status = Queue_Request(context, request);
    }
    // A request of another frame number was taken before: accepted again without work.
    Thread_OS_Trigger_Loop(context->pReqThread, nullptr, nullptr);
    Thread_OS_Trigger_Loop(context->pResultThread, nullptr, nullptr);
    return status;
}

s32 Context_Handle_Event(context_t *context, node_event_t *event)
{
    if (context == nullptr || event == nullptr) return Refuse();
    pipeline_t *pipeline = context->pPipeline.load();
    if (pipeline == nullptr || pipeline->Handle_Event == nullptr) return RET_OK;
    s32 ret = pipeline->Handle_Event(pipeline, event);
    if (ret != RET_OK && ret != RET_NOTHING_TO_DO) LOG_RES_ERR(LOG_HAL, ret);
    return ret;
}

s32 Context_Flush(context_t *context)
{
    if (context == nullptr) return Refuse();
    // A fresh handshake for every flush: the state drops below idle before the flag goes up, and
    // only the workers bring it back to 4 and 5.
    context->state.store(CONTEXT_STATE_READY);
    bool drained = false;
    for (u32 pass = 0; pass < CONTEXT_FLUSH_PASSES; pass++) {
        context->flushing.store(1);
        Thread_OS_Trigger_Loop(context->pReqThread, nullptr, nullptr);
        Thread_OS_Trigger_Loop(context->pResultThread, nullptr, nullptr);
        if (context->state.load() == CONTEXT_STATE_DRAINED) {
            drained = true;
            break;
        }
        Time_OS_Msleep(CONTEXT_FLUSH_SLEEP_MS);
    }
    // The device forgets the request it holds: a half-queued copy of it goes too.
    Qbuf_Forget(context);
    if (!drained) {
        LOG_ERR(LOG_HAL, "RET_TIMED_OUT: req length %u", Thread_OS_Msg_Length(context->pReqThread, CONTEXT_REQ_QUEUE));
        return RET_TIMED_OUT;
    }
    pipeline_t *pipeline = context->pPipeline.load();
    if (pipeline != nullptr && pipeline->Flush != nullptr) {
        s32 ret = pipeline->Flush(pipeline);
        if (ret != RET_OK) return Refuse(ret);
    }
    return RET_OK;
}

s32 Context_Dump(context_t *context, u64 dumpFlag)
{
    if (context == nullptr) return Refuse();
    pipeline_t *pipeline = context->pPipeline.load();
    if (pipeline == nullptr || pipeline->Dump == nullptr) return RET_OK;
    s32 ret = pipeline->Dump(pipeline, dumpFlag);
    if (ret != RET_OK) LOG_RES_ERR(LOG_HAL, ret);
    return ret;
}

s32 Context_Close(context_t *context)
{
    if (context == nullptr) return Refuse();
    s32 result = RET_OK;
    pipeline_t *pipeline = context->pPipeline.load();
    if (pipeline != nullptr) {
        u32 state = pipeline->state.load();
        if ((state == PIPELINE_STATE_STREAM_ON || state == PIPELINE_STATE_RUNNING) && pipeline->Stream_Off != nullptr)
            result = pipeline->Stream_Off(pipeline);
        // The cameras stream off together, at the first close: each close answers for its own
        // video nodes. The teardown below runs all the same.
        const s32 off = ISP_Hw_Camera_Stream_Off_Result(pipeline->pHwIf, context->camId);
        if (off != RET_OK) {
            LOG_ERR(LOG_HAL, "cam %u: its video nodes did not stream off, res = %d", context->camId, off);
            if (result == RET_OK) result = off;
        }
    }
    // What is still queued is freed between passes, then the workers are joined.
    if (context->pReqThread != nullptr) Thread_OS_Trigger_Loop(context->pReqThread, Drain_Requests_Job, nullptr);
    Thread_OS_Destroy(&context->pReqThread);
    if (context->pResultThread != nullptr) Thread_OS_Trigger_Loop(context->pResultThread, Drain_Results_Job, nullptr);
    Thread_OS_Destroy(&context->pResultThread);
    context->workersReady.store(0);

    if (pipeline != nullptr) {
        context->pPipeline.store(nullptr);
        Pipeline_Destroy(&pipeline);
    }
    Qbuf_Forget(context);
    context->qbuf = ctx_qbuf_t{};
    Give_Back_Imports(context);
    Pproc_Destroy(context);
    if (context->pStreamCfg != nullptr) {
        for (u32 i = 0; i < context->pStreamCfg->outputStreamNum && i < STREAM_NUM_MAX; i++) {
            stream_info_t *s = &context->pStreamCfg->outputStreams[i];
            if (s->outPort != 0) {
                Put_Fw_Availale_Stream_OutPort(s->outPort);
                s->outPort = 0;
            }
        }
    }
    Destroy_Managers(context);
    context->startRes = RET_OK;
    context->flushing.store(0);
    return result;
}

// Hands a copy of the record to the result thread's queue: the caller's record may go at once.
template <typename T>
static s32 Post_Copy(context_t *context, const T &record, u32 queue)
{
    auto *copy = static_cast<T *>(Mem_OS_Malloc(sizeof(T)));
    if (copy == nullptr) {
        LOG_ERR(LOG_HAL, "Error! failed to alloc memory.");
        return RET_NO_MEMORY;
    }
    *copy = record;
    Thread_OS_Msg_Enqueue(context->pResultThread, copy, queue);
    return RET_OK;
}

s32 Context_Process_Result(layer_cbs_t *cbs, request_t *result)
{
    auto *context = reinterpret_cast<context_t *>(cbs);
    if (context == nullptr || result == nullptr) return Refuse();
    LOG_VERB(LOG_HAL, "pCtxCbs %p, pUpperCbs %p", static_cast<void *>(cbs), static_cast<void *>(cbs->pUpper));
    return Post_Copy(context, *result, CONTEXT_RESULT_QUEUE);
}

s32 Context_Notify(layer_cbs_t *cbs, notify_msg_t *msg)
{
    auto *context = reinterpret_cast<context_t *>(cbs);
    if (context == nullptr || msg == nullptr) return Refuse();
    LOG_VERB(LOG_HAL, "pCtxCbs %p, pUpperCbs %p", static_cast<void *>(cbs), static_cast<void *>(cbs->pUpper));
    s32 res = Post_Copy(context, *msg, CONTEXT_NOTIFY_QUEUE);
    if (res == RET_OK) Thread_OS_Trigger_Loop(context->pResultThread, nullptr, nullptr);
    return res;
}

s32 Context_Execute_Request(void *pContext, void *pData)
{
    (void)pData;
    auto *context = static_cast<context_t *>(pContext);
    if (context == nullptr) return RET_BAD_VALUE;
    if (context->workersReady.load(std::memory_order_acquire) == 0) {
        Thread_OS_Usleep(CONTEXT_THREAD_INTERVAL_US);
        return RET_OK;
    }
    pipeline_t *pipeline = context->pPipeline.load();
    if (pipeline == nullptr) {
        context->state.store(CONTEXT_STATE_IDLE);
        Thread_OS_Usleep(CONTEXT_THREAD_INTERVAL_US);
        return RET_OK;
    }
    if (context->flushing.load() != 0) {
        // Everything still queued is dropped; the flush then sees this thread idle.
        for (void *req = Thread_OS_Msg_Dequeue(context->pReqThread, CONTEXT_REQ_QUEUE); req != nullptr;
             req = Thread_OS_Msg_Dequeue(context->pReqThread, CONTEXT_REQ_QUEUE))
            Mem_OS_Free(&req);
        context->state.store(CONTEXT_STATE_IDLE);
        Thread_OS_Usleep(CONTEXT_THREAD_INTERVAL_US);
        return RET_OK;
    }
    auto *request = static_cast<request_t *>(Thread_OS_Msg_Try_Dequeue(context->pReqThread, CONTEXT_REQ_QUEUE));
    if (request != nullptr && pipeline->state.load() == PIPELINE_STATE_RUNNING && pipeline->Execute != nullptr) {
        s32 ret = pipeline->Execute(pipeline, request);
        if (ret != RET_NOTHING_TO_DO) {
            if (ret != RET_OK) LOG_RES_ERR(LOG_HAL, ret);
            void *done = Thread_OS_Msg_Dequeue(context->pReqThread, CONTEXT_REQ_QUEUE);
            if (done != request) {
                LOG_ERR(LOG_HAL, "Dequeue mismatch request");
            } else {
                Mem_OS_Free(&done);
            }
        }
    }
    Thread_OS_Usleep(CONTEXT_THREAD_INTERVAL_US);
    return RET_OK;
}

s32 Context_Execute_Result(void *pContext, void *pData)
{
    (void)pData;
    auto *context = static_cast<context_t *>(pContext);
    if (context == nullptr) return RET_BAD_VALUE;
    if (context->workersReady.load(std::memory_order_acquire) == 0) {
        Thread_OS_Usleep(CONTEXT_THREAD_INTERVAL_US);
        return RET_OK;
    }
    bool found = false;
    void *item = Thread_OS_Msg_Dequeue(context->pResultThread, CONTEXT_RESULT_QUEUE);
    if (item != nullptr) {
        found = true;
        auto *result = static_cast<request_t *>(item);
        if (context->flushing.load() == 0) {
            Deliver_Result(context, result);
        } else {
            Drop_Result(context, result);
        }
        Mem_OS_Free(&item);
    }
    item = Thread_OS_Msg_Dequeue(context->pResultThread, CONTEXT_NOTIFY_QUEUE);
    if (item != nullptr) {
        found = true;
        layer_cbs_t *upper = context->cbs.pUpper;
        if (upper != nullptr && upper->Notify != nullptr) upper->Notify(upper, static_cast<notify_msg_t *>(item));
        Mem_OS_Free(&item);
    }
    if (!found) {
        u32 idle = CONTEXT_STATE_IDLE;
        context->state.compare_exchange_strong(idle, CONTEXT_STATE_DRAINED);
    }
    Thread_OS_Usleep(CONTEXT_THREAD_INTERVAL_US);
    return RET_OK;
}
