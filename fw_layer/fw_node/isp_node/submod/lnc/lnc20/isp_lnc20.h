#pragma once
// LNC block: linearises single-exposure data with three calibrated curves loaded once, and follows
// the black-level tuning every frame; bypassed in HDR modes.
#include "isp_node_types.h"

constexpr u32 LNC_REG_BASE = 0x83C00DA0u;  // bits 0-11 black level, bit 12 bypass
constexpr u32 LNC_REG_NUM = 2u;
constexpr u32 LNC_CURVE_WORDS = 177u;
constexpr u32 LNC_SRAM_ROW = 0u;
constexpr u32 LNC_SRAM_ADDR[3] = {0x83C03000u, 0x83C03320u, 0x83C03640u};

s32 ISP_LNC_Query(isp_ctx_t *pCtx);
s32 ISP_LNC_Preinitial(isp_ctx_t *pCtx);
s32 ISP_LNC_Initial(isp_ctx_t *pCtx);
s32 ISP_LNC_Execute(isp_ctx_t *pCtx);
s32 ISP_LNC_Destroy(isp_ctx_t *pCtx);
s32 ISP_LNC_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
