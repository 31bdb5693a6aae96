#pragma once
// The luma sharpening block (module type 30): eight curves (luma, edge thinning, noise frequency,
// detail frequency, detail luma, DLTI positive and negative, texture enhancement), two stages of
// strengths and one row of 32 neighbourhood weights, by total gain or lux index.
#include "isp_node_types.h"
#include "isp_submod_common.h"

constexpr u32 ISP_LSH20_BASE = 0x83C018F0u;
constexpr u32 ISP_LSH20_REG_NUM = 45u;
constexpr u32 ISP_LSH20_WEIGHTS = 0x83C01958u;  // eight words
constexpr u32 LSH_FILT_ROWS = 101u;
constexpr u32 LSH_FILT_ROW_MAX = LSH_FILT_ROWS - 1u;
constexpr u32 LSH_SDE_SHARPEN_OFFSET = 400u;  // second-stage strengths raised by the SDE-sharpen flag
constexpr u32 LSH_STR2_MAX = 16383u;          // 14-bit second-stage strength fields

typedef struct isp_lsh20 {
    isp_submod_t common;
    u32 sdeSharpen;  // 0 or 1: an event stores (value != 0)
    u32 weightRow;   // the weight row last loaded
    u8 rowWarned;    // a tuned row beyond the table was reported
} isp_lsh20_t;

// 101 Gaussian weight curves of 32 entries (0..63).
extern const u32 LSH_FILT_Table[LSH_FILT_ROWS][32];
extern const isp_submod_desc_t g_lsh20Desc;

// One curve: knot words, the bit of T2 and T4, and its tuning parameters.
typedef struct isp_lsh20_curve {
    u32 addr;     // T1, T2; T3, T4 at addr + 4
    u32 hiShift;  // 12 for the first five curves, 16 for the last three
} isp_lsh20_curve_t;
// The eight curves in update order: luma, edge thinning, noise frequency, detail frequency, detail
// luma, DLTI positive, DLTI negative, texture enhancement.
extern const isp_lsh20_curve_t g_lsh20Curves[8];

// Read (dirt != 0): the state's row into *pValue. Write: row *pValue (0..100) into the state and
// the eight weight words; with immediate, each word written at once in address order.
s32 Set_LSH_FILT_TABLE(isp_lsh20_t *pObj, u32 dirt, u32 *pValue, u32 *pWords, u8 immediate);
// A second-stage strength with the SDE-sharpen offset, saturated to the field.
u32 ISP_LSH20_Str2(u32 value, u32 sdeSharpen);

s32 ISP_LSH20_Query(isp_ctx_t *pCtx);
s32 ISP_LSH20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_LSH20_Initial(isp_ctx_t *pCtx);
s32 ISP_LSH20_Execute(isp_ctx_t *pCtx);
// Ids 0x31f01..0x31f51 go to the API handler; any other id returns 0 untouched.
s32 ISP_LSH20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_LSH20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_LSH20_Destroy(isp_ctx_t *pCtx);
s32 ISP_LSH20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
