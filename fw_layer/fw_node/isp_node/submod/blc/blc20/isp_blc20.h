#pragma once
// The black-level correction block (module type 4): one 17-bit level per Bayer channel from the
// tuning or calibration table by total gain, or Q2L's level in HDR modes, and the compensation
// gains DGN multiplies into its white-balance gains.
#include "isp_node_types.h"
#include "params_common.h"

constexpr u32 ISP_BLC20_BASE = 0x83C01010u;  // R level and bypass; Gr, Gb, B follow
constexpr u32 ISP_BLC20_REG_NUM = 4u;
constexpr u32 ISP_BLC20_TOP_EN = 0x83C00000u;  // bit 14: the block enable, a TOP word
constexpr u32 ISP_BLC20_GAIN_ONE = 1024u;
constexpr u32 ISP_BLC20_LEVEL_MAX = 0xFFFFFu;  // 20-bit scale
constexpr u32 ISP_BLC20_TAB_PARAMS = 20u;
constexpr u32 ISP_BLC20_EVT_LAST = 0x30506u;  // BLACK_LEVEL_B

typedef struct isp_blc20 {
    isp_submod_t common;
    u32 level[4];    // R, Gr, Gb, B as last applied, 20-bit scale
    u32 blackLevel;  // 10-bit scale
    u32 gain[3];     // R, G, B, 1024 = 1.0
    // The selected table with every level clipped to the 20-bit scale: the loaded sets are shared
    // by the cameras of one sensor model and are only read.
    dynamic_table_t<ISP_BLC20_TAB_PARAMS> work;
    u8 clipWarned[2];  // tuning, calibration: one warning per table
} isp_blc20_t;

s32 ISP_BLC20_Query(isp_ctx_t *pCtx);
s32 ISP_BLC20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_BLC20_Initial(isp_ctx_t *pCtx);
s32 ISP_BLC20_Execute(isp_ctx_t *pCtx);
s32 ISP_BLC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_BLC20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_BLC20_Destroy(isp_ctx_t *pCtx);
s32 ISP_BLC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);

// BLC's object in the context's block table, or none when the row is missing or holds another
// object (a placeholder).
isp_blc20_t *ISP_BLC20_Object(const isp_ctx_t *pCtx);
// The three compensation gains: RET_OK from BLC's object; without one 1024 each and
// RET_NOTHING_TO_DO.
s32 ISP_BLC20_Get_Gains(const isp_ctx_t *pCtx, u32 pGain[3]);
// The four levels R, Gr, Gb, B: RET_OK from BLC's object; without one 0 each and
// RET_NOTHING_TO_DO.
s32 ISP_BLC20_Get_Levels(const isp_ctx_t *pCtx, u32 pLevel[4]);
