#pragma once
// The temporal noise-reduction block (module type 59): a luma and a frequency noise curve, a motion
// curve, twelve motion weights, 2D thresholds, region-modulation thresholds, a global strength,
// the 3D reference enable and the per-frame area normaliser, by total gain or lux index.
#include "isp_node_types.h"
#include "isp_submod_common.h"

constexpr u32 ISP_YTNR20_BASE = 0x83C01870u;
constexpr u32 ISP_YTNR20_REG_NUM = 28u;
constexpr u32 ISP_YTNR20_NORM = 0x83C018DCu;  // area normaliser, bits 30-0

extern const isp_submod_desc_t g_ytnr20Desc;

// floor(2^31 / ((width >> 4) * (height >> 4))), 0 for a side below 16.
u32 ISP_YTNR20_Area_Norm(u32 width, u32 height);

s32 ISP_YTNR20_Query(isp_ctx_t *pCtx);
s32 ISP_YTNR20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_YTNR20_Initial(isp_ctx_t *pCtx);
s32 ISP_YTNR20_Execute(isp_ctx_t *pCtx);
// Ids 0x33c01..0x33c46 go to the API handler; any other id returns 0 untouched.
s32 ISP_YTNR20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_YTNR20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_YTNR20_Destroy(isp_ctx_t *pCtx);
s32 ISP_YTNR20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
