#pragma once
// DCP block: programmed through its bypass bit only; its other registers keep what the hardware
// holds.
#include "isp_node_types.h"

constexpr u32 DCP_REG_BASE = 0x83C00C40u;
constexpr u32 DCP_REG_NUM = 8u;
constexpr u32 DCP_REG_BYPASS = 0x83C00C5Cu;  // bit 5
constexpr u32 DCP_BYPASS_SHIFT = 5u;

s32 ISP_DCP10_Query(isp_ctx_t *pCtx);
s32 ISP_DCP10_Preinitial(isp_ctx_t *pCtx);
s32 ISP_DCP10_Initial(isp_ctx_t *pCtx);
s32 ISP_DCP10_Execute(isp_ctx_t *pCtx);
s32 ISP_DCP10_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_DCP10_Destroy(isp_ctx_t *pCtx);
s32 ISP_DCP10_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
