#pragma once
// The raw noise-reduction block (module type 44): noise, frequency-layer, motion and stable-motion
// curves, NLM weights, radial curve, geometry and HDR ratio by total gain; bypassed in hardware for
// the first ten frames.
#include "isp_node_types.h"
#include "isp_submod_common.h"

constexpr u32 ISP_RTNR20_BASE = 0x83C00EF0u;
constexpr u32 ISP_RTNR20_REG_NUM = 55u;
constexpr u32 RNR_NLM_ROWS = 101u;
constexpr u32 RNR_NLM_ROW_MAX = RNR_NLM_ROWS - 1u;

typedef struct isp_rtnr20 {
    isp_submod_t common;
    u32 ratioParam;  // square-root ratio before scaling
    u32 weightRow;   // the NLM weight row in the image
    u8 rowWarned;    // a tuned row beyond the table was reported
} isp_rtnr20_t;

// 101 Gaussian weight curves of 16 entries (0..64).
extern const u32 RNR_QEL_NLM_WT_Table[RNR_NLM_ROWS][16];
extern const isp_submod_desc_t g_rtnr20Desc;

// Read (dirt != 0): the state's row into *pValue. Write: row *pValue (0..100) into the state and
// the four weight words; with immediate, each word written at once in address order.
s32 Set_RNR_Weight_Lut(isp_rtnr20_t *pObj, u32 dirt, u32 *pValue, u32 *pWords, u8 immediate);
// Half width, half height and bit depth of the current size into the image.
void ISP_RTNR20_Geometry(isp_ctx_t *pCtx);

s32 ISP_RTNR20_Query(isp_ctx_t *pCtx);
s32 ISP_RTNR20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_RTNR20_Initial(isp_ctx_t *pCtx);
s32 ISP_RTNR20_Execute(isp_ctx_t *pCtx);
s32 ISP_RTNR20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_RTNR20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_RTNR20_Destroy(isp_ctx_t *pCtx);
s32 ISP_RTNR20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
