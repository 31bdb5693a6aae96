// The HAL wrapper: the device layer's calls into the HAL, and the wrapper's callback blocks.
#include "hal_wrapper.h"

#include "log.h"

// Turns a camera index into a call through the HAL's operation tables, and relays callbacks the
// other way. Downward calls get the HAL from Wrapper_Hal, test the slot and any pointer argument,
// then return the operation's own result unchanged; a failed test ends in Wrapper_Refuse. Upward
// calls start from the block handed to the HAL, follow its pUpper to the device's block and call
// that one. Both directions meet in g_wrapperCbs, which Hal_Wrapper_Initialize fills, so a
// camera's upward path is in place once that call has been made.
layer_cbs_t g_wrapperCbs[HAL_CAMERA_NUM];

namespace {

// The HAL when the camera index is valid and the HAL has its tables; none otherwise.
hal_t *Wrapper_Hal(u32 camId)
{
    // The index is unsigned, so this one bound is enough: 15 passes, 16 is refused. It also keeps
    // the later g_wrapperCbs[camId] inside the array.
    if (camId >= HAL_CAMERA_NUM) return nullptr;
    hal_t *hal = Hal_Get_Instance();
    // Testing pOps here lets callers read a slot straight after their null test of hal. pBufOps is
    // not covered, so the buffer functions test it themselves.
    if (hal == nullptr || hal->pOps == nullptr) return nullptr;
    return hal;
}

s32 Wrapper_Refuse(void)
{
    LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
    return RET_BAD_VALUE;
}

}  // namespace

s32 Hal_Wrapper_Probe(u32 camId)
{
    hal_t *hal = Wrapper_Hal(camId);
    if (hal == nullptr || hal->pOps->Probe == nullptr) return Wrapper_Refuse();
    return hal->pOps->Probe(hal, camId);
}

s32 Hal_Wrapper_Open(u32 camId)
{
    hal_t *hal = Wrapper_Hal(camId);
    if (hal == nullptr || hal->pOps->Open == nullptr) return Wrapper_Refuse();
    return hal->pOps->Open(hal, camId);
}

s32 Hal_Wrapper_Get_Capability(u32 camId, metadata_t *metadata)
{
    hal_t *hal = Wrapper_Hal(camId);
    if (hal == nullptr || hal->pOps->Get_Capability == nullptr || metadata == nullptr) return Wrapper_Refuse();
    return hal->pOps->Get_Capability(hal, camId, metadata);
}

s32 Hal_Wrapper_Initialize(u32 camId, layer_cbs_t *device)
{
    hal_t *hal = Wrapper_Hal(camId);
    if (hal == nullptr || hal->pOps->Initialize == nullptr || device == nullptr) return Wrapper_Refuse();
    // All three fields are set before the HAL receives the block, so a callback arriving during
    // Initialize already finds its way up. The block is static and outlives this call, but device
    // is kept by pointer and must stay valid as long as callbacks can come.
    g_wrapperCbs[camId].Process_Result = Hal_Wrapper_Process_Result;
    g_wrapperCbs[camId].Notify = Hal_Wrapper_Notify;
    g_wrapperCbs[camId].pUpper = device;
    return hal->pOps->Initialize(hal, camId, &g_wrapperCbs[camId]);
}

s32 Hal_Wrapper_Configure_Streams(u32 camId, stream_config_t *config)
{
    hal_t *hal = Wrapper_Hal(camId);
    if (hal == nullptr || hal->pOps->Configure_Streams == nullptr || config == nullptr) return Wrapper_Refuse();
    return hal->pOps->Configure_Streams(hal, camId, config);
}

s32 Hal_Wrapper_Process_Request(u32 camId, request_t *request)
{
    hal_t *hal = Wrapper_Hal(camId);
    if (hal == nullptr || hal->pOps->Process_Request == nullptr || request == nullptr) return Wrapper_Refuse();
    return hal->pOps->Process_Request(hal, camId, request);
}

s32 Hal_Wrapper_Flush(u32 camId)
{
    hal_t *hal = Wrapper_Hal(camId);
    if (hal == nullptr || hal->pOps->Flush == nullptr) return Wrapper_Refuse();
    return hal->pOps->Flush(hal, camId);
}

s32 Hal_Wrapper_Dump(u32 camId, u64 dumpFlag)
{
    hal_t *hal = Wrapper_Hal(camId);
    if (hal == nullptr || hal->pOps->Dump == nullptr) return Wrapper_Refuse();
    return hal->pOps->Dump(hal, camId, dumpFlag);
}

s32 Hal_Wrapper_Close(u32 camId)
{
    hal_t *hal = Wrapper_Hal(camId);
    if (hal == nullptr || hal->pOps->Close == nullptr) return Wrapper_Refuse();
    return hal->pOps->Close(hal, camId);
}

// The camera index only passes the range check here; the buffer operations take no camera, so it
// is not handed on.
s32 Hal_Wrapper_Buf_Mgr_Acquire(u32 camId, stream_info_t *pStreamInfo)
{
    hal_t *hal = Wrapper_Hal(camId);
    if (hal == nullptr || hal->pBufOps == nullptr || hal->pBufOps->Buf_Mgr_Acquire == nullptr || pStreamInfo == nullptr)
        return Wrapper_Refuse();
    return hal->pBufOps->Buf_Mgr_Acquire(hal, pStreamInfo);
}

s32 Hal_Wrapper_Buf_Mgr_Release(u32 camId, stream_info_t *pStreamInfo)
{
    hal_t *hal = Wrapper_Hal(camId);
    if (hal == nullptr || hal->pBufOps == nullptr || hal->pBufOps->Buf_Mgr_Release == nullptr || pStreamInfo == nullptr)
        return Wrapper_Refuse();
    return hal->pBufOps->Buf_Mgr_Release(hal, pStreamInfo);
}

stream_buf_t *Hal_Wrapper_Buf_Get(u32 camId, stream_info_t *pStreamInfo, u8 flag)
{
    hal_t *hal = Wrapper_Hal(camId);
    if (hal == nullptr || hal->pBufOps == nullptr || hal->pBufOps->Buf_Get == nullptr || pStreamInfo == nullptr) {
        // The status is dropped because this function returns a pointer; the call is made for its
        // log line.
        Wrapper_Refuse();
        return nullptr;
    }
    return hal->pBufOps->Buf_Get(hal, pStreamInfo, flag);
}

s32 Hal_Wrapper_Buf_Return(u32 camId, stream_buf_t *pStreamBuf)
{
    hal_t *hal = Wrapper_Hal(camId);
    if (hal == nullptr || hal->pBufOps == nullptr || hal->pBufOps->Buf_Return == nullptr || pStreamBuf == nullptr)
        return Wrapper_Refuse();
    return hal->pBufOps->Buf_Return(hal, pStreamBuf);
}

s32 Hal_Wrapper_Process_Result(layer_cbs_t *cbs, request_t *result)
{
    if (cbs == nullptr || result == nullptr) return Wrapper_Refuse();
    // A null slot below the count is a buffer whose frame was dropped (context.h): the request
    // above still waits for it.
    const bool hasBuffer = result->outputStreamNum > 0;
    // The count alone decides: null metadata with two output buffers goes up even if both slots
    // are null, while null metadata with a count of 0 is refused.
    if (result->pMetadata == nullptr && !hasBuffer) return Wrapper_Refuse();
    layer_cbs_t *device = cbs->pUpper;
    if (device == nullptr || device->Process_Result == nullptr) return Wrapper_Refuse();
    // The device's callback gets its own block, not cbs, so that it can find its own state and
    // upper layer from it.
    return device->Process_Result(device, result);
}

s32 Hal_Wrapper_Notify(layer_cbs_t *cbs, notify_msg_t *msg)
{
    if (cbs == nullptr || msg == nullptr || cbs->pUpper == nullptr || cbs->pUpper->Notify == nullptr)
        return Wrapper_Refuse();
    return cbs->pUpper->Notify(cbs->pUpper, msg);
}
