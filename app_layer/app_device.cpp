// The camera device: open, capability check, pools and metadata records at Configure, one
// request per main-loop pass, results matched to their pending requests, flush and close.
#include "app_device.h"

#include <cstring>

#include "app_dev_buf.h"
#include "hal.h"
#include "hal_wrapper.h"
#include "isp_dma_hw_intf.h"
#include "log.h"
#include "os_utils.h"

// Runs one slot per camera from open to close, between an upper layer's callbacks and the HAL
// wrapper. Device_Get_Instance fills a slot, Device_Open makes its pending list, Device_Initialize
// hooks up the callbacks, and Device_Configure builds the pools and metadata records that
// Device_Process_Request needs. A request takes its buffers and record from those stores and sits
// in the pending list while the HAL works on it. Device_Process_Result finds it there, counts down
// what is outstanding, passes the result up and then recycles the request. The pending list, the
// held request and the two outstanding counters tie the request and result paths together.
device_t g_device[DEVICE_NUM_MAX];

namespace {

// The initialiser is positional, so the entries must stay in the order of the fields of
// device_ops_t. Device_Get_Instance copies the table into each slot it sets up.
const device_ops_t k_deviceOps = {Device_Open,  Device_Query, Device_Initialize, Device_Configure,
                                  Device_Process_Request, Device_Flush, Device_Close, Device_Dump};

// Logs the code and hands it back, so that a caller can log and leave in one return statement;
// without an argument the code is RET_BAD_VALUE.
s32 Refuse(s32 ret = RET_BAD_VALUE)
{
    LOG_RES_ERR(LOG_APP, ret);
    return ret;
}

// The stream index comes out of a buffer, so it is checked before it indexes pPools; out of range
// gives null, as does a stream without a pool.
dev_buf_pool_t *Pool_Of(device_t *device, u32 streamId)
{
    return streamId < STREAM_NUM_MAX ? device->pPools[streamId] : nullptr;
}

// Gives a request's buffers back to their pools and its metadata record back to the queue, then
// frees it and clears the owner's pointer.
void Device_Destroy_Pending(device_t *device, request_t **handle)
{
    request_t *req = *handle;
    if (req == nullptr) return;
    // The pool is chosen by the buffer's own streamId, not by its position i, because
    // Device_Create_Pending packs the array and skips streams without a pool. A failed return is
    // only logged, so the remaining buffers and the record are still given back.
    for (u32 i = 0; i < req->outputStreamNum && i < STREAM_NUM_MAX; i++) {
        auto *buf = static_cast<dev_buf_t *>(req->ppOutputStreamBuffers[i]);
        if (buf == nullptr) continue;
        s32 ret = Device_Buf_Return(Pool_Of(device, buf->streamId), buf);
        if (ret != RET_OK) LOG_ERR(LOG_APP, "Return buffer failed for stream %u ! res = %d", buf->streamId, ret);
        req->ppOutputStreamBuffers[i] = nullptr;
    }
    // Records are recycled through the queue that Device_Configure filled; the record is destroyed
    // only when there is no queue to take it.
    if (req->pMetadata != nullptr) {
        if (device->pMetaQueue != nullptr) {
            device->pMetaQueue->Push(device->pMetaQueue, req->pMetadata);
        } else {
            Metadata_Destroy(&req->pMetadata);
        }
        req->pMetadata = nullptr;
    }
    Mem_OS_Free(handle);
}

// Every request of the pending list is given back and the list cleared.
void Destroy_All_Pending(device_t *device)
{
    if (device->pPendList == nullptr) return;
    // Takes the head afresh on each turn instead of walking the list, since the element just
    // handled has been freed. Each request is unlinked before it is destroyed, so the list does
    // not point at freed memory.
    for (void *head = device->pPendList->Head(device->pPendList); head != nullptr;
         head = device->pPendList->Head(device->pPendList)) {
        device->pPendList->Remove(device->pPendList, head);
        auto *req = static_cast<request_t *>(head);
        Device_Destroy_Pending(device, &req);
    }
    // The held request is also an element of the list and was freed with the others, so this
    // pointer would otherwise dangle into the next Device_Process_Request.
    device->pHeldRequest = nullptr;
}

// A new request from the configuration metadata and one free buffer of every pool; none when
// something is missing this pass (what was taken goes back).
request_t *Device_Create_Pending(device_t *device, metadata_t *configMetadata)
{
    if (device->pMetaQueue == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return nullptr;
    }
    stream_config_t cfg;
    const void *tag = Metadata_Get(configMetadata, META_TAG_STREAM_CONFIG);
    if (tag == nullptr) return nullptr;
    memcpy(&cfg, tag, sizeof cfg);
    // The count is used below to index pPools and to fill ppOutputStreamBuffers, so a larger value
    // from the metadata would run past both arrays.
    if (cfg.outputStreamNum > STREAM_NUM_MAX) {
        LOG_ERR(LOG_APP, "Error! outputStreamNum = %u", cfg.outputStreamNum);
        return nullptr;
    }
    auto *req = static_cast<request_t *>(Mem_OS_Malloc(sizeof(request_t)));
    if (req == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_NO_MEMORY);
        return nullptr;
    }
    // Zeroing makes a half-built request fit for Device_Destroy_Pending: outputStreamNum counts
    // only the buffers taken so far, and those are what it gives back when a later pool is empty.
    memset(req, 0, sizeof *req);
    req->pMetadata = static_cast<metadata_t *>(device->pMetaQueue->Pop(device->pMetaQueue));
    // The queue holds only the records made at Configure, so an empty queue means they are all in
    // use by requests. The caller treats this as nothing to do in this pass, not as an error.
    if (req->pMetadata == nullptr) {
        Mem_OS_Free(&req);
        return nullptr;
    }
    Metadata_Copy(req->pMetadata, configMetadata);
    req->camId = device->camId;
    req->frameNum = device->frameNum;
    req->outputStreamNum = 0;
    for (u32 s = 0; s < cfg.outputStreamNum; s++) {
        dev_buf_pool_t *pool = device->pPools[s];
        if (pool == nullptr) continue;
        dev_buf_t *buf = pool->Get(pool);
        if (buf == nullptr) {
            LOG_DBG(LOG_APP, "No free buffers for stream %u", s);
            Device_Destroy_Pending(device, &req);
            return nullptr;
        }
        // Positions are packed: with pools for streams 0 and 2 only, their buffers land at
        // positions 0 and 1, and outputStreamNum and numPendBuf both become 2. A position is
        // therefore not a stream index.
        req->ppOutputStreamBuffers[req->outputStreamNum++] = buf;
    }
    req->numPendMeta = 1;
    req->numPendBuf = req->outputStreamNum;
    return req;
}

// Tells whether a request is fit to be offered to the HAL: its metadata is still outstanding, its
// record is there and no buffer position is empty. It changes nothing, so it can be run again on a
// held request.
bool Device_Check_Pending(const request_t *req)
{
    if (req->numPendMeta == 0) {
        LOG_ERR(LOG_APP, "numPendMeta %u, numPendBuf%u", req->numPendMeta, req->numPendBuf);
        return false;
    }
    if (req->pMetadata == nullptr) {
        LOG_ERR(LOG_APP, "pMetadata %p, outputStreamNum %u, ppOutputStreamBuffers %p",
                static_cast<void *>(req->pMetadata), req->outputStreamNum,
                static_cast<const void *>(req->ppOutputStreamBuffers));
        return false;
    }
    for (u32 i = 0; i < req->outputStreamNum && i < STREAM_NUM_MAX; i++) {
        if (req->ppOutputStreamBuffers[i] == nullptr) {
            LOG_ERR(LOG_APP, "ppOutputStreamBuffers[%u] = %p", i, req->ppOutputStreamBuffers[i]);
            return false;
        }
    }
    return true;
}

// Device_Close uses this to skip closing a HAL context that does not exist, for instance when the
// device was not opened. The range check comes first because camId indexes pContext.
bool Hal_Context_Open(u32 camId)
{
    return camId < HAL_CAMERA_NUM && Hal_Get_Instance()->pContext[camId].load() != nullptr;
}

}  // namespace

// Sets the slot up only while its state is DEVICE_STATE_FREE; later calls return the live slot
// untouched. Device_Close puts that state back, so the next call starts again with frame number 0.
device_t *Device_Get_Instance(u32 camId)
{
    if (camId >= DEVICE_NUM_MAX) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return nullptr;
    }
    device_t *device = &g_device[camId];
    if (device->state == DEVICE_STATE_FREE) {
        device->state = DEVICE_STATE_INSTANCE;
        device->camId = camId;
        device->frameNum = 0;
        device->pStreamCfg = nullptr;
        for (auto &pool : device->pPools) pool = nullptr;
        device->pPendList = nullptr;
        device->pHeldRequest = nullptr;
        device->ops = k_deviceOps;
    }
    return device;
}

// Overwrites the slots without releasing what they point to, so devices have to be closed before
// this is called.
void Device_Test_Reset(void)
{
    for (device_t &d : g_device) {
        d = device_t{};
    }
}

s32 Device_Open(device_t *device)
{
    if (device == nullptr) return Refuse();
    s32 fd = Get_ISP_Mem_Fd();
    if (fd <= 0) {
        LOG_ERR(LOG_APP, "open file /dev/ISP-Mem failed fd(%d)", fd);
        return RET_FAILED;
    }
    isp_platform_clk_t clk = {DEVICE_PLATFORM_ACLK, DEVICE_PLATFORM_SCLK};
    isp_mem_ioctl_t ioc = {VIDIOC_S_PLATFORM_HW_INIT, &clk};
    s32 ret = Isp_Hw_Mem_Ioctl(&ioc);
    if (ret != RET_OK) {
        LOG_ERR(LOG_APP, "VIDIOC_S_PLATFORM_HW_INIT failed");
        return ret;
    }
    // The list is made before the HAL is opened and reused if it is already there. Each later
    // failure undoes the earlier steps in reverse: without a capability record the HAL is closed
    // first and then the list destroyed.
    if (device->pPendList == nullptr) device->pPendList = Obj_List_Create(1);
    if (device->pPendList == nullptr) return Refuse(RET_NO_MEMORY);
    ret = Hal_Wrapper_Open(device->camId);
    if (ret != RET_OK) {
        Obj_List_Destroy(&device->pPendList);
        return Refuse(ret);
    }
    if (device->pCapMetadata == nullptr) device->pCapMetadata = Metadata_Create();
    if (device->pCapMetadata == nullptr) {
        Hal_Wrapper_Close(device->camId);
        Obj_List_Destroy(&device->pPendList);
        return Refuse(RET_NO_MEMORY);
    }
    return RET_OK;
}

s32 Device_Query(device_t *device)
{
    if (device == nullptr || device->pCapMetadata == nullptr) return Refuse();
    s32 ret = Hal_Wrapper_Get_Capability(device->camId, device->pCapMetadata);
    if (ret != RET_OK) return Refuse(ret);
    // Starts from a value that no slot can have, as slot numbers stay below DEVICE_NUM_MAX. A
    // capability record without the camera tag thus fails the comparison below instead of passing
    // by chance.
    u32 camId = 0xFFFFFFFFu;
    const void *tag = Metadata_Get(device->pCapMetadata, META_TAG_CAM_ID);
    if (tag != nullptr) memcpy(&camId, tag, sizeof camId);
    if (camId != device->camId) {
        LOG_ERR(LOG_APP, "camId mismatch : %d vs %d", static_cast<s32>(camId), static_cast<s32>(device->camId));
        return RET_FAILED;
    }
    return RET_OK;
}

s32 Device_Initialize(device_t *device, layer_cbs_t *upper)
{
    if (device == nullptr || upper == nullptr) return Refuse();
    // The HAL is given the address of device->cbs, and Device_Process_Result and Device_Notify
    // cast that address back to the device. This works only while cbs is the first member of
    // device_t.
    device->cbs.Process_Result = Device_Process_Result;
    device->cbs.Notify = Device_Notify;
    device->cbs.pUpper = upper;
    s32 ret = Hal_Wrapper_Initialize(device->camId, &device->cbs);
    if (ret != RET_OK) return Refuse(ret);
    // Drops back from the configured state, so requests are refused until Device_Configure has
    // succeeded again.
    device->state = DEVICE_STATE_INSTANCE;
    device->pHeldRequest = nullptr;
    return RET_OK;
}

s32 Device_Configure(device_t *device, stream_config_t *streamCfg)
{
    if (device == nullptr || streamCfg == nullptr || streamCfg->outputStreamNum > STREAM_NUM_MAX) return Refuse();
    // Only the pointer is stored, so the configuration must outlive its use by the device;
    // Device_Close clears it.
    device->pStreamCfg = streamCfg;
    for (u32 i = 0; i < streamCfg->outputStreamNum; i++) {
        // Streams that ask for no buffers get no pool, and a stream that has one keeps it, so
        // calling again after a failure does not allocate twice. Pools acquired before a failure
        // stay in pPools, where Device_Close releases them.
        if (streamCfg->outputStreams[i].maxBufNum == 0 || device->pPools[i] != nullptr) continue;
        s32 ret = Device_Buf_Mgr_Acquire(&streamCfg->outputStreams[i], &device->pPools[i]);
        if (ret != RET_OK) {
            Log_Print(LOG_APP, LOG_LEVEL_ERR, __FILE__, __LINE__, "Device_Allocate_Bufs", "Error! res = %d", ret);
            return ret;
        }
    }
    if (device->pMetaQueue == nullptr) {
        device->pMetaQueue = Obj_Queue_Create(1);
        if (device->pMetaQueue == nullptr) return Refuse(RET_NO_MEMORY);
        // DEVICE_META_NUM also caps the requests in flight, because each one holds a record from
        // its creation until it is destroyed.
        for (u32 i = 0; i < DEVICE_META_NUM; i++) {
            metadata_t *md = Metadata_Create();
            if (md == nullptr) return Refuse(RET_NO_MEMORY);
            device->pMetaQueue->Push(device->pMetaQueue, md);
        }
    }
    s32 ret = Hal_Wrapper_Configure_Streams(device->camId, streamCfg);
    if (ret != RET_OK) return Refuse(ret);
    // Set last, because Device_Process_Request accepts work only in this state and needs the
    // pools, the records and the configured HAL streams.
    device->state = DEVICE_STATE_CONFIGURED;
    return RET_OK;
}

s32 Device_Process_Request(device_t *device, metadata_t *configMetadata)
{
    if (device == nullptr || device->pPendList == nullptr || configMetadata == nullptr ||
        device->state != DEVICE_STATE_CONFIGURED)
        return Refuse();
    // A request the HAL could not take in an earlier pass is offered again before a new one is
    // made, which keeps frame numbers in order and takes no further buffers.
    request_t *req = device->pHeldRequest;
    const bool fresh = req == nullptr;
    if (fresh) {
        req = Device_Create_Pending(device, configMetadata);
        if (req == nullptr) return RET_OK;
    }
    if (!Device_Check_Pending(req)) {
        if (fresh) Device_Destroy_Pending(device, &req);
        return RET_OK;
    }
    // Done for a held request too: its copy of the configuration metadata dates from its creation,
    // so this call is what brings it anything from the current pass.
    Metadata_Transfer_Event(req->pMetadata, configMetadata);
    if (fresh) {
        // Appended before the HAL sees it, because Device_Process_Result matches results against
        // this list and would ignore one that arrived before the request was in it.
        device->pPendList->Append(device->pPendList, req);
        LOG_DBG(LOG_APP, "New Request: camId %u, frameNum %u, length %u", req->camId, req->frameNum,
                device->pPendList->Length(device->pPendList));
        device->pHeldRequest = req;
    }
    s32 ret = Hal_Wrapper_Process_Request(device->camId, req);
    // After success req must not be touched: its results may already have come back and freed it.
    // The frame number advances only here, so if frame 7 is turned away as busy, the next pass
    // offers frame 7 again and frame 8 follows once it is accepted.
    if (ret == RET_OK) {
        device->pHeldRequest = nullptr;
        device->frameNum++;
        return RET_OK;
    }
    if (ret == RET_NOTHING_TO_DO || ret == RET_BUSY) return RET_OK;  // offered again next pass
    LOG_RES_ERR(LOG_APP, ret);
    device->pPendList->Remove(device->pPendList, req);
    device->pHeldRequest = nullptr;
    Device_Destroy_Pending(device, &req);
    return ret;
}

s32 Device_Process_Result(layer_cbs_t *cbs, request_t *result)
{
    auto *device = reinterpret_cast<device_t *>(cbs);
    LOG_TRACE(LOG_APP, "Enter");
    if (device == nullptr || result == nullptr || device->pPendList == nullptr) return Refuse();
    void *found = nullptr;
    // The result is matched to the pending request it belongs to. One that matches nothing is
    // logged and dropped with RET_OK, without reaching the upper layer.
    u32 hit = device->pPendList->Find_Item(device->pPendList, result, OBJ_FIND_WORDPTR, &found);
    auto *pend = static_cast<request_t *>(found);
    if (hit == 0 || pend == nullptr) {
        LOG_ERR(LOG_APP, "found = %u, pPend = %p, camId = %u, frameNum = %u", hit, found, result->camId,
                result->frameNum);
        return RET_OK;
    }
    // Counts the metadata only if the result carries the very record this request owns. The test
    // for more than 0 keeps a repeated result from wrapping the unsigned counter; the buffer
    // counter is guarded in the same way.
    if (result->pMetadata != nullptr && result->pMetadata == pend->pMetadata && pend->numPendMeta > 0) {
        pend->numPendMeta--;
        LOG_DBG(LOG_APP, "this is metadata: camId = %u, frameNum = %u !!", result->camId, result->frameNum);
    }
    for (u32 r = 0; r < result->outputStreamNum && r < STREAM_NUM_MAX; r++) {
        auto *got = static_cast<dev_buf_t *>(result->ppOutputStreamBuffers[r]);
        if (got == nullptr) {
            // A buffer whose frame was dropped on the way up: it comes back with the request.
            if (pend->numPendBuf > 0) pend->numPendBuf--;
            LOG_DBG(LOG_APP, "dropped buffer: camId = %u, position %u, frameNum = %u", result->camId, r,
                    result->frameNum);
            continue;
        }
        for (u32 q = 0; q < pend->outputStreamNum && q < STREAM_NUM_MAX; q++) {
            auto *mine = static_cast<dev_buf_t *>(pend->ppOutputStreamBuffers[q]);
            if (mine == nullptr) continue;
            LOG_DBG(LOG_APP, "ppOutputStreamBuffers %p -- %p, StreamId %d --- %d", static_cast<void *>(got),
                    static_cast<void *>(mine), got->streamId, mine->streamId);
            if (got->streamId == mine->streamId && pend->numPendBuf > 0) {
                pend->numPendBuf--;
                LOG_DBG(LOG_APP, "this is buffer: camId = %u, stream:%u, frameNum = %u !!", result->camId,
                        got->streamId, result->frameNum);
            }
        }
    }
    layer_cbs_t *upper = device->cbs.pUpper;
    // Must come before the request is destroyed, since the result can refer to the same record and
    // buffers, which go back for reuse below. The upper layer has to be done with them, or have
    // its own copy, when it returns.
    if (upper != nullptr && upper->Process_Result != nullptr) upper->Process_Result(upper, result);
    // Results may arrive in parts. With one record and two buffers the counters start at 1 and 2;
    // a result with the record and one buffer leaves 0 and 1, and the one with the second buffer
    // leaves 0 and 0, which frees the request.
    if (pend->numPendMeta == 0 && pend->numPendBuf == 0) {
        // Copied for the log line below, because by then the request is freed and pend is cleared.
        const u32 camId = pend->camId, frameNum = pend->frameNum;
        device->pPendList->Remove(device->pPendList, pend);
        Device_Destroy_Pending(device, &pend);
        LOG_DBG(LOG_APP, "Del Request: camId %u, frameNum %u, length %u", camId, frameNum,
                device->pPendList->Length(device->pPendList));
    }
    LOG_TRACE(LOG_APP, "Exit");
    return RET_OK;
}

s32 Device_Notify(layer_cbs_t *cbs, notify_msg_t *msg)
{
    auto *device = reinterpret_cast<device_t *>(cbs);
    if (device == nullptr || msg == nullptr) return Refuse();
    layer_cbs_t *upper = device->cbs.pUpper;
    if (upper == nullptr || upper->Notify == nullptr) return Refuse();
    return upper->Notify(upper, msg);
}

s32 Device_Flush(device_t *device)
{
    if (device == nullptr) return Refuse();
    LOG_CFG(LOG_APP, "Flushing cam %u", device->camId);
    s32 ret = Hal_Wrapper_Flush(device->camId);
    if (ret != RET_OK) {
        // Not drained: a result may still be on its way up through a pending request, which
        // must outlive it. Close frees what is left once the HAL's workers are joined.
        LOG_RES_ERR(LOG_APP, ret);
        return ret;
    }
    Destroy_All_Pending(device);
    LOG_CFG(LOG_APP, "Flush done");
    return ret;
}

s32 Device_Close(device_t *device)
{
    if (device == nullptr) return Refuse();
    if (device->pPendList != nullptr) {
        u32 checks = 0;
        // Gives results time to empty the list, sleeping at most DEVICE_CLOSE_CHECKS times.
        // Running out of time does not stop the close; what is left is given back after the HAL
        // has closed.
        while (device->pPendList->Length(device->pPendList) != 0) {
            if (++checks > DEVICE_CLOSE_CHECKS) {
                LOG_ERR(LOG_APP, "RET_TIMED_OUT!");
                break;
            }
            Time_OS_Msleep(DEVICE_CLOSE_CHECK_MS);
        }
    }
    // The HAL goes first: once it has streamed off nothing writes the pool buffers any more and
    // no result comes back, so what is still pending can be given back and the pools freed.
    s32 result = RET_OK;
    if (Hal_Context_Open(device->camId)) {
        result = Hal_Wrapper_Close(device->camId);
        if (result != RET_OK) LOG_RES_ERR(LOG_APP, result);
    }
    // Has to run before the pools and the metadata queue go, as it returns buffers and records to
    // them, and Device_Buf_Mgr_Release waits for every buffer to be back.
    Destroy_All_Pending(device);
    Obj_List_Destroy(&device->pPendList);
    for (u32 i = 0; i < STREAM_NUM_MAX; i++) {
        if (device->pPools[i] == nullptr) continue;
        s32 ret = Device_Buf_Mgr_Release(&device->pPools[i]);
        if (ret != RET_OK) LOG_RES_ERR(LOG_APP, ret);  // logged; the other pools still go
    }
    if (device->pMetaQueue != nullptr) {
        for (void *md = device->pMetaQueue->Pop(device->pMetaQueue); md != nullptr;
             md = device->pMetaQueue->Pop(device->pMetaQueue)) {
            auto *record = static_cast<metadata_t *>(md);
            Metadata_Destroy(&record);
        }
        Obj_Queue_Destroy(&device->pMetaQueue);
    }
    device->frameNum = 0;
    device->pStreamCfg = nullptr;
    Metadata_Destroy(&device->pCapMetadata);
    // Marks the slot for a fresh set-up by Device_Get_Instance. The HAL's close result is still
    // returned, although the rest of the teardown was carried out regardless.
    device->state = DEVICE_STATE_FREE;
    return result;
}

s32 Device_Dump(device_t *device, u64 analysis)
{
    if (device == nullptr) return Refuse();
    s32 ret = Hal_Wrapper_Dump(device->camId, analysis);
    if (ret != RET_OK) LOG_RES_ERR(LOG_APP, ret);
    // A failed dump is logged but not reported to the caller; only a null device gives an error.
    return RET_OK;
}

s32 Device_Probe(device_t *device)
{
    if (device == nullptr) return Refuse();
    return Hal_Wrapper_Probe(device->camId);
}
