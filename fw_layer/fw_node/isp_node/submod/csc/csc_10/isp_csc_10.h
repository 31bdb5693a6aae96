#pragma once
// The first colour space conversion (module type 11), the last stage of the RGB domain: four
// coefficients fixed at Initial and the chroma fields by total gain every frame. No events, no
// bypass.
#include "isp_node_types.h"

constexpr u32 ISP_CSC_BASE = 0x83C01800u;
constexpr u32 ISP_CSC_REG_NUM = 13u;

s32 ISP_CSC_10_Query(isp_ctx_t *pCtx);
s32 ISP_CSC_10_Preinitial(isp_ctx_t *pCtx);
s32 ISP_CSC_10_Initial(isp_ctx_t *pCtx);
s32 ISP_CSC_10_Execute(isp_ctx_t *pCtx);
s32 ISP_CSC_10_Destroy(isp_ctx_t *pCtx);
s32 ISP_CSC_10_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
