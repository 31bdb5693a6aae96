#pragma once
// ADB block: the anti-banding detection's image size, counted-area reciprocal and exposure count,
// set once; the AE's anti-banding frame count every frame.
#include "isp_node_types.h"

constexpr u32 ADB_REG_BASE = 0x83C02218u;
constexpr u32 ADB_REG_NUM = 6u;
constexpr u32 ADB_REG_EXPS = ADB_REG_BASE + 0x00u;   // bits 1-0 exposures minus one
constexpr u32 ADB_REG_FRAMES = ADB_REG_BASE + 0x04u; // bits 2-0 AE anti-banding frame count
constexpr u32 ADB_REG_WIDTH = ADB_REG_BASE + 0x0Cu;
constexpr u32 ADB_REG_HEIGHT = ADB_REG_BASE + 0x10u;
constexpr u32 ADB_REG_RECIP = ADB_REG_BASE + 0x14u;

s32 ISP_ADB20_Query(isp_ctx_t *pCtx);
s32 ISP_ADB20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_ADB20_Initial(isp_ctx_t *pCtx);
s32 ISP_ADB20_Execute(isp_ctx_t *pCtx);
s32 ISP_ADB20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_ADB20_Destroy(isp_ctx_t *pCtx);
s32 ISP_ADB20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
