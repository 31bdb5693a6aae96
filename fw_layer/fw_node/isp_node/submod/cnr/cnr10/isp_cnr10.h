#pragma once
// The chroma noise-reduction block (module type 10): five curves (luma noise, saturation filter,
// difference filter, UV blend, false-colour suppression), Gaussian noise, motion noise gain, UV
// difference shift, image centre and a 33-entry radial table, by total gain or lux index.
#include "isp_node_types.h"
#include "isp_submod_common.h"

constexpr u32 ISP_CNR10_BASE = 0x83C019F0u;
constexpr u32 ISP_CNR10_REG_NUM = 38u;
constexpr u32 ISP_CNR10_CENTRE = 0x83C019F8u;
constexpr u32 ISP_CNR10_RADIAL = 0x83C019FCu;  // 17 words, the last one shared with the motion gain
constexpr u32 ISP_CNR10_RADIAL_ROW_MAX = 14u;  // the radial table's row storage holds 15 rows

extern const isp_submod_desc_t g_cnr10Desc;

// The 33 radial entries into the 17 radial words: entry 2k in the low half (unmasked), entry 2k + 1
// shifted 16, entry 32 into bits 11-0 of the last word.
void ISP_CNR10_Pack_Radial(u32 *pWords, const u32 *pEntries);
// Half width and half height of the current frame size into the centre word.
void ISP_CNR10_Centre(isp_ctx_t *pCtx);

s32 ISP_CNR10_Query(isp_ctx_t *pCtx);
s32 ISP_CNR10_Preinitial(isp_ctx_t *pCtx);
s32 ISP_CNR10_Initial(isp_ctx_t *pCtx);
s32 ISP_CNR10_Execute(isp_ctx_t *pCtx);
s32 ISP_CNR10_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_CNR10_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_CNR10_Destroy(isp_ctx_t *pCtx);
s32 ISP_CNR10_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
