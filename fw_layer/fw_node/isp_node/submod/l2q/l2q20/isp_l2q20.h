#pragma once
// L2Q block: in HDR modes the combined image's black level (from CMB) and its place on the output
// curve; bypassed in the normal mode.
#include "isp_node_types.h"

constexpr u32 L2Q_REG_BASE = 0x83C00DB0u;  // bits 23-0 black level of the combined image
constexpr u32 L2Q_REG_KNEE = 0x83C00DB4u;  // bits 11-0 knee, bit 16 bypass
constexpr u32 L2Q_REG_NUM = 2u;

typedef struct isp_l2q20 {
    isp_submod_t common;
    u32 l2qInput;  // black level of the combined image (24 bits) last programmed
    u32 l2qKnee;   // its place on the output curve (12 bits)
} isp_l2q20_t;

// The two levels L2Q programmed in the last frame (Q2L and the raw-correction blocks read them):
// RET_OK, or RET_NOTHING_TO_DO with both 0 when the camera's L2Q entry is not L2Q's own object.
s32 ISP_L2Q20_Get_Levels(const isp_ctx_t *pCtx, u32 *pInput, u32 *pKnee);

// knee = trunc(4095 - sqrt(0xFFFFFF - b)) clipped to 0..4095, the difference unsigned 32-bit.
u32 ISP_L2Q20_Knee(u32 blackLevel);

s32 ISP_L2Q20_Query(isp_ctx_t *pCtx);
s32 ISP_L2Q20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_L2Q20_Initial(isp_ctx_t *pCtx);
s32 ISP_L2Q20_Execute(isp_ctx_t *pCtx);
s32 ISP_L2Q20_Destroy(isp_ctx_t *pCtx);
s32 ISP_L2Q20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
