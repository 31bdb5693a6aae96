#pragma once
// The HAL wrapper: the device layer's only door to the HAL. Each function takes a camera index,
// looks the HAL up and calls its operation; a missing HAL, operation or argument, or a camera
// above 15, logs "Error! res = %d" and gives -22. The wrapper adds one callback block per camera
// to the chain that carries results and notifications up to the device.
#include "frame_types.h"
#include "hal.h"
#include "hal_types.h"
#include "metadata.h"
#include "os_types.h"

extern layer_cbs_t g_wrapperCbs[HAL_CAMERA_NUM];

s32 Hal_Wrapper_Probe(u32 camId);
s32 Hal_Wrapper_Open(u32 camId);
s32 Hal_Wrapper_Get_Capability(u32 camId, metadata_t *metadata);
// Chains the camera's wrapper block under the device's block and hands it to the HAL.
s32 Hal_Wrapper_Initialize(u32 camId, layer_cbs_t *device);
s32 Hal_Wrapper_Configure_Streams(u32 camId, stream_config_t *config);
s32 Hal_Wrapper_Process_Request(u32 camId, request_t *request);
s32 Hal_Wrapper_Flush(u32 camId);
s32 Hal_Wrapper_Dump(u32 camId, u64 dumpFlag);
s32 Hal_Wrapper_Close(u32 camId);

s32 Hal_Wrapper_Buf_Mgr_Acquire(u32 camId, stream_info_t *pStreamInfo);
s32 Hal_Wrapper_Buf_Mgr_Release(u32 camId, stream_info_t *pStreamInfo);
// None for a refused call.
stream_buf_t *Hal_Wrapper_Buf_Get(u32 camId, stream_info_t *pStreamInfo, u8 flag);
s32 Hal_Wrapper_Buf_Return(u32 camId, stream_buf_t *pStreamBuf);

// Callbacks of the wrapper's blocks: forward to the device's block. A result with neither
// metadata nor output buffers is refused (-22).
s32 Hal_Wrapper_Process_Result(layer_cbs_t *cbs, request_t *result);
s32 Hal_Wrapper_Notify(layer_cbs_t *cbs, notify_msg_t *msg);
