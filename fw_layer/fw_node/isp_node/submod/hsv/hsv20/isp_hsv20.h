#pragma once
// The HSV stage (module type 23): only its bypass is controlled. Initial bypasses it; one event
// switches it; every frame sends the one word with the bypass field.
#include "isp_node_types.h"

constexpr u32 ISP_HSV_BASE = 0x83C016C0u;
constexpr u32 ISP_HSV_REG_NUM = 13u;
constexpr u32 ISP_HSV_BYPASS_SHIFT = 15u;
constexpr u32 ISP_HSV_EVT_BYPASS = 0x31801u;

s32 ISP_HSV20_Query(isp_ctx_t *pCtx);
s32 ISP_HSV20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_HSV20_Initial(isp_ctx_t *pCtx);
s32 ISP_HSV20_Execute(isp_ctx_t *pCtx);
s32 ISP_HSV20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_HSV20_Destroy(isp_ctx_t *pCtx);
s32 ISP_HSV20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
