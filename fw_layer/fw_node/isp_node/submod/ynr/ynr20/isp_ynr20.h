#pragma once
// The luma noise-reduction block (module type 58): NLM SAD gain and motion ratio, a noise-profile
// and a SAD-gain-by-frequency curve, a global strength and one row of NLM weights, by total gain
// or lux index.
#include "isp_node_types.h"
#include "isp_submod_common.h"
#include "rtnr/rtnr20/isp_rtnr20.h"

constexpr u32 ISP_YNR20_BASE = 0x83C01A90u;
constexpr u32 ISP_YNR20_REG_NUM = 16u;
constexpr u32 ISP_YNR20_WEIGHTS = 0x83C01ABCu;
constexpr u32 YNR_NLM_ROW_MAX = RNR_NLM_ROW_MAX;

typedef struct isp_ynr20 {
    isp_submod_t common;
    u32 weightRow;  // the NLM weight row last loaded
    u8 rowWarned;   // a tuned row beyond the table was reported
} isp_ynr20_t;

// The same 101 Gaussian weight curves as the raw noise reduction's: one generator for both.
inline const u32 (&YNR_QEL_NLM_WT_Table)[RNR_NLM_ROWS][16] = RNR_QEL_NLM_WT_Table;
extern const isp_submod_desc_t g_ynr20Desc;

// Read (dirt != 0): the state's row into *pValue. Write: row *pValue (0..100) into the state and
// the four weight words; with immediate, each word written at once in address order.
s32 Set_YNR_Weight_Lut(isp_ynr20_t *pObj, u32 dirt, u32 *pValue, u32 *pWords, u8 immediate);

s32 ISP_YNR20_Query(isp_ctx_t *pCtx);
s32 ISP_YNR20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_YNR20_Initial(isp_ctx_t *pCtx);
s32 ISP_YNR20_Execute(isp_ctx_t *pCtx);
s32 ISP_YNR20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_YNR20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_YNR20_Destroy(isp_ctx_t *pCtx);
s32 ISP_YNR20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
