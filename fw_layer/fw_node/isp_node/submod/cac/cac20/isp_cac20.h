#pragma once
// The chromatic-aberration correction block (module type 5): the calibration's correction table in
// its memory and the 64-pixel grid laid centred over the current image.
#include "isp_node_types.h"

constexpr u32 ISP_CAC20_BASE = 0x83C00FF0u;
constexpr u32 ISP_CAC20_REG_NUM = 2u;
constexpr u32 ISP_CAC20_TABLE_ADDR = 0x83C04900u;
constexpr u32 ISP_CAC20_TABLE_SIZE = 4096u;
constexpr u32 ISP_CAC20_SRAM_AREA = 2u;

// One axis of the grid: bits 7-0 the block count, bits 15-8 the offset.
u32 ISP_CAC20_Grid(u32 size);

s32 ISP_CAC20_Query(isp_ctx_t *pCtx);
s32 ISP_CAC20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_CAC20_Initial(isp_ctx_t *pCtx);
s32 ISP_CAC20_Execute(isp_ctx_t *pCtx);
s32 ISP_CAC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_CAC20_Destroy(isp_ctx_t *pCtx);
s32 ISP_CAC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
