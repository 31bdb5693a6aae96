#pragma once
// The colour-fringe filter (module type 18): 23 values and a 33-point strength curve by total
// gain every frame, and its geometry (half sizes and the normalisation shift of the squared half
// diagonal) kept in step with the pre-scaler output size.
#include "isp_node_types.h"

constexpr u32 ISP_DPF_BASE = 0x83C01520u;
constexpr u32 ISP_DPF_REG_NUM = 36u;
constexpr u32 ISP_DPF_EVT_FIRST = 0x31301u;
constexpr u32 ISP_DPF_EVT_LAST = 0x3131Au;

// Geometry of the displayed size into the image words.
void ISP_DPF10_Size_Config_Update(isp_ctx_t *pCtx);

s32 ISP_DPF10_Query(isp_ctx_t *pCtx);
s32 ISP_DPF10_Preinitial(isp_ctx_t *pCtx);
s32 ISP_DPF10_Initial(isp_ctx_t *pCtx);
s32 ISP_DPF10_Execute(isp_ctx_t *pCtx);
s32 ISP_DPF10_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_DPF10_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_DPF10_Destroy(isp_ctx_t *pCtx);
s32 ISP_DPF10_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
