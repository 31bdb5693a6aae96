#pragma once
// The HDR decompanding block (module type 40): L2Q's two levels every frame in HDR modes,
// bypassed in normal mode. Its 20-bit level is BLC's black level in HDR modes.
#include "isp_node_types.h"

constexpr u32 ISP_Q2L20_BASE = 0x83C01000u;  // bits 19-0: linear level
constexpr u32 ISP_Q2L20_CTRL = 0x83C01004u;  // bits 11-0: companded level; bit 16: bypass
constexpr u32 ISP_Q2L20_REG_NUM = 2u;

typedef struct isp_q2l20 {
    isp_submod_t common;
    u32 level;  // last programmed into bits 19-0 of the first word
    u8 noL2qWarned;
} isp_q2l20_t;

s32 ISP_Q2L20_Query(isp_ctx_t *pCtx);
s32 ISP_Q2L20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_Q2L20_Initial(isp_ctx_t *pCtx);
s32 ISP_Q2L20_Execute(isp_ctx_t *pCtx);
s32 ISP_Q2L20_Destroy(isp_ctx_t *pCtx);
s32 ISP_Q2L20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);

// Q2L's object in the block table, or none (missing row or a placeholder).
isp_q2l20_t *ISP_Q2L20_Object(const isp_ctx_t *pCtx);
// Q2L's level: RET_OK from its object; without one 0 and RET_NOTHING_TO_DO.
s32 ISP_Q2L20_Get_Level(const isp_ctx_t *pCtx, u32 *pLevel);
