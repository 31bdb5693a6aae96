#pragma once
// The output-port conversion block (module type 12): the format of every CSC2 output, TOP's
// output-select fields and the write channels of each stream's port, sent at stream-on.
#include "isp_node_types.h"

constexpr u32 ISP_CSC2_BASE = 0x83C02148u;
constexpr u32 ISP_CSC2_REG_NUM = 14u;
constexpr u32 ISP_CSC2_FMT0 = 0x83C02170u;  // + 4 x output
constexpr u32 ISP_TOP_OUT_SEL0 = 0x83C00038u;
constexpr u32 ISP_TOP_OUT_SEL1 = 0x83C0003Cu;
constexpr u32 ISP_TOP_OUT_FMT = 0x83C00040u;
// Write channels: start at +0x10, stride +0x18, control +0x1c, plane size +0x20.
constexpr u32 ISP_WCH_RGB = 0x83C005F0u;

// The CSC2 output of a port mask (0-3), 4 for none.
u32 ISP_CSC2_10_Index(u32 portMask);
// The write channels of a port mask (whole groups only): count (0-2) and their bases.
u32 ISP_CSC2_10_Channels(u32 portMask, u32 *pCh0, u32 *pCh1);

s32 ISP_CSC2_10_Query(isp_ctx_t *pCtx);
s32 ISP_CSC2_10_Preinitial(isp_ctx_t *pCtx);
s32 ISP_CSC2_10_Initial(isp_ctx_t *pCtx);
s32 ISP_CSC2_10_Stream_On(isp_ctx_t *pCtx);
s32 ISP_CSC2_10_Prexecute(isp_ctx_t *pCtx);
s32 ISP_CSC2_10_Stream_Off(isp_ctx_t *pCtx);
s32 ISP_CSC2_10_Destroy(isp_ctx_t *pCtx);
s32 ISP_CSC2_10_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
