#pragma once
// The defect-pixel correction block (module type 17): the static defect list in its memory, the
// detector, interpolation and green-equalisation controls by total gain.
#include "isp_node_types.h"
#include "isp_submod_common.h"

constexpr u32 ISP_DPC20_BASE = 0x83C00EC0u;
constexpr u32 ISP_DPC20_REG_NUM = 11u;
constexpr u32 ISP_DPC20_TABLE_ADDR = 0x83C03960u;
constexpr u32 ISP_DPC20_TABLE_SIZE = 1000u;
constexpr u32 ISP_DPC20_SRAM_AREA = 1u;

// The static defect list: row << 16 | column, then zeros.
extern const u32 g_defPixelTable[ISP_DPC20_TABLE_SIZE];

// The block's run and counts (the event unit shares them).
extern const isp_submod_desc_t g_dpc20Desc;

s32 ISP_DPC20_Query(isp_ctx_t *pCtx);
s32 ISP_DPC20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_DPC20_Initial(isp_ctx_t *pCtx);
s32 ISP_DPC20_Execute(isp_ctx_t *pCtx);
s32 ISP_DPC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_DPC20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_DPC20_Destroy(isp_ctx_t *pCtx);
s32 ISP_DPC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
