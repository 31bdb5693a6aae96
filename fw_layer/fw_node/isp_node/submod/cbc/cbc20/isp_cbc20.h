#pragma once
// CBC (module type 6): the bus-channel controller. Two banks of 32 channel registers (write and
// read), set once per Initial by the multi-camera mode and, for four read channels, by the HDR
// mode while an input or NR compression stage is on. The last register of each bank is its idle
// handshake, raised at stream-off.
#include "isp_node_types.h"

constexpr u32 CBC_REG_BASE = 0x83C00280u;
constexpr u32 CBC_REG_NUM = 64u;
constexpr u32 CBC_REG_WR_IDLE = 0x83C002FCu;
constexpr u32 CBC_REG_RD_IDLE = 0x83C0037Cu;
constexpr u32 CBC_IDLE_DELAY_US = 1000000u;

s32 ISP_CBC20_Query(isp_ctx_t *pCtx);
s32 ISP_CBC20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_CBC20_Initial(isp_ctx_t *pCtx);
s32 ISP_CBC20_Execute(isp_ctx_t *pCtx);
s32 ISP_CBC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_CBC20_Destroy(isp_ctx_t *pCtx);
s32 ISP_CBC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);

// Raises the idle request of both banks (two write-and-wait commands on the immediate pool at
// frame 0), then clears it in the image again; the OR of the two appends.
s32 ISP_CBC20_Wait_Idle(isp_ctx_t *pCtx);

// The channel field (bits 8-13) Initial gives word w (0..63), or -1 for a word left as read.
s32 ISP_CBC20_Channel_Value(u32 word, u32 multiCamMode, u32 hdrMode, u32 ifbcWord);
