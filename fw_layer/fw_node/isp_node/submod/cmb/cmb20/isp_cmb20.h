#pragma once
// CMB block: merges the exposures of an HDR sensor; per frame the ratio terms, blend, black levels,
// thresholds and multipliers, white-balance gains and curve. It publishes the combined image's
// black level for L2Q.
#include "isp_node_types.h"

constexpr u32 CMB_REG_BASE = 0x83C00CA0u;
constexpr u32 CMB_REG_NUM = 64u;
constexpr u32 CMB_EVT_FIRST = 0x30A01u;
constexpr u32 CMB_EVT_LAST = 0x30A2Bu;

typedef struct isp_cmb20 {
    isp_submod_t common;
    u32 blcSumMedium;  // 4 x the four medium black levels (DOL2, STITCH2)
    u32 blcSumShort;   // 4 x the four short black levels (DOL3, STITCH3, DOL4)
    u8 outMode;        // debug out mode 0..9
} isp_cmb20_t;

// The combined image's black level CMB published for an HDR mode: the medium sum in DOL2 and
// STITCH2, the short sum in DOL3, STITCH3 and DOL4; 0 for other modes or without a CMB block.
u32 ISP_CMB20_Blc_Sum(const isp_ctx_t *pCtx, u32 hdrMode);

// The ratio term of a Q12 merge factor q: 4096 for 0, else min(round(2^22 / q), 4096).
u32 ISP_CMB20_Term(u64 q);

s32 ISP_CMB_Query(isp_ctx_t *pCtx);
s32 ISP_CMB20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_CMB20_Initial(isp_ctx_t *pCtx);
s32 ISP_CMB20_Execute(isp_ctx_t *pCtx);
s32 ISP_CMB20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_CMB20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_CMB20_Destroy(isp_ctx_t *pCtx);
s32 ISP_CMB20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
