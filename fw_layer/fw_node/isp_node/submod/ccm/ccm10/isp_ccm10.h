#pragma once
// The colour correction block (module type 7): the 3 x 3 matrix of every RGB pixel, recomputed
// each frame from the saturation tables and the white-balance blend of the calibration matrices,
// and queued as six words; its events change state and image words only (the next frame sends them).
#include "ccm/isp_ccm_common.h"

constexpr u32 ISP_CCM_EVT_FIRST = 0x30801u;
constexpr u32 ISP_CCM_EVT_LAST = 0x30810u;

s32 ISP_CCM10_Query(isp_ctx_t *pCtx);
s32 ISP_CCM10_Preinitial(isp_ctx_t *pCtx);
s32 ISP_CCM10_Initial(isp_ctx_t *pCtx);
s32 ISP_CCM10_Execute(isp_ctx_t *pCtx);
s32 ISP_CCM10_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_CCM10_Destroy(isp_ctx_t *pCtx);
s32 ISP_CCM10_Dumping(isp_ctx_t *pCtx, u64 dumpMask);

// The event handler of ids 0x30801 to 0x30810.
s32 ISP_CCM10_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
// A matrix-element event on the field (shift 0 or 16) of the image word: a read gives the code or
// its signed value by apiShowMode; a write takes a code (limited to 0..16383) or a signed value.
s32 ISP_CCM_API_Show_Val_Transform(isp_ctx_t *pCtx, u32 *pWord, u32 shift, node_event_t *pEvt);

// The nine register codes (RR, RG, RB, GR, GG, GB, BR, BG, BB) as the image words hold them now;
// RET_BAD_VALUE without a CCM object or destination.
s32 ISP_CCM10_Get_Codes(isp_ctx_t *pCtx, u32 codes[9]);
