#pragma once
// MCFB block: switched on once at initialisation; no per-frame work, no parameter events.
#include "isp_node_types.h"

constexpr u32 MCFB_REG_BASE = 0x83C02318u;
constexpr u32 MCFB_REG_NUM = 12u;
constexpr u32 MCFB_REG_ENABLE = 0x83C02320u;  // bit 0
constexpr u32 MCFB_REG_CFG = 0x83C02344u;     // bits 4-0 = 15, bit 16

s32 ISP_MCFB20_Query(isp_ctx_t *pCtx);
s32 ISP_MCFB20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_MCFB20_Initial(isp_ctx_t *pCtx);
s32 ISP_MCFB20_Execute(isp_ctx_t *pCtx);
s32 ISP_MCFB20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_MCFB20_Destroy(isp_ctx_t *pCtx);
s32 ISP_MCFB20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
