#pragma once
// NP block: the 128-entry noise-profile table per frame (HDR profiles scaled to the combined image
// and merged where CMB switches exposures) and the 3-bit noise-profile shift in TOP.
#include "isp_node_types.h"

constexpr u32 NP_REG_BASE = 0x83C00200u;
constexpr u32 NP_REG_NUM = 32u;
constexpr u32 NP_ENTRY_NUM = 128u;
constexpr u32 NP_TOP_SHIFT_REG = 0x83C0003Cu;  // bits 2-4
constexpr u32 NP_EVT_FIRST = 0x32401u;
constexpr u32 NP_EVT_LAST = 0x32409u;

typedef struct isp_np20 {
    isp_submod_t common;
    u32 npLGain;  // 128 = 1.0
    u32 npMGain;
    u32 npSGain;
    u32 npTransGainLM;  // 1024 = at the upper threshold
    u32 npTransGainMS;
    u32 npFitOrderLM;
    u32 npFitOrderMS;
} isp_np20_t;

// Limits that keep the blend's powers in 64 bits and its middle point between the thresholds.
constexpr u32 NP_FIT_ORDER_MIN = 1u, NP_FIT_ORDER_MAX = 5u;
constexpr u32 NP_TRANS_GAIN_MAX = 1024u;

s32 ISP_NP20_Query(isp_ctx_t *pCtx);
s32 ISP_NP20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_NP20_Initial(isp_ctx_t *pCtx);
s32 ISP_NP20_Execute(isp_ctx_t *pCtx);
s32 ISP_NP20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_NP20_Destroy(isp_ctx_t *pCtx);
s32 ISP_NP20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
