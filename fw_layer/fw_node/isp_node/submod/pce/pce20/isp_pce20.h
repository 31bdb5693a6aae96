#pragma once
// The histogram contrast enhancement block of the YUV domain (module type 37): its parameters from
// one tuning table, its local weight and manual alpha from GGC's defog or LTM_SW's contrast, its
// histogram skips and zone normalisation from the frame size.
#include "isp_node_types.h"

constexpr u32 ISP_PCE20_BASE = 0x83C01700u;   // alphas, local weight, smooth times, bypass (19)
constexpr u32 ISP_PCE20_SKIP = 0x83C01704u;   // vskip 2-0, hskip 5-3, saturation 10-6
constexpr u32 ISP_PCE20_ZONE = 0x83C01708u;   // zmax 12-0, zmin 22-13
constexpr u32 ISP_PCE20_UV = 0x83C0170Cu;     // res1 4-0, res2 9-5, thr1 16-10, thr2 28-17
constexpr u32 ISP_PCE20_NORM = 0x83C01710u;   // multipliers 7-0, 15-8; shifts 20-16, 25-21
constexpr u32 ISP_PCE20_REG_NUM = 5u;
constexpr u32 ISP_PCE20_BYPASS_SHIFT = 19u;
constexpr u32 ISP_PCE20_PARAMS = 15u;

// The parameters in the order of the table's columns.
enum isp_pce20_param_t : u32 {
    PCE_LOCAL_WT_MIN = 0,
    PCE_LOCAL_WT_MAX,
    PCE_MANUAL_ALPHA_MIN,
    PCE_MANUAL_ALPHA_MAX,
    PCE_HIST_ALPHA,
    PCE_SATURATION,
    PCE_THR1,
    PCE_THR2,
    PCE_RES1,
    PCE_RES2,
    PCE_HSKIP,
    PCE_VSKIP,
    PCE_ZMAX,
    PCE_ZMIN,
    PCE_SMOOTH_TIMES,
};

typedef struct isp_pce20 {
    isp_submod_t common;
    u32 param[ISP_PCE20_PARAMS];
    // The least skips of the current frame size (ISP_PCE20_Update_Size) and whether a table row
    // whose skips exceed its sample limit was reported for that size.
    u8 minHSkip;
    u8 minVSkip;
    u8 skipRaised;
} isp_pce20_t;

s32 ISP_PCE20_Query(isp_ctx_t *pCtx);
s32 ISP_PCE20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_PCE20_Initial(isp_ctx_t *pCtx);
s32 ISP_PCE20_Execute(isp_ctx_t *pCtx);
s32 ISP_PCE20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_PCE20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_PCE20_Destroy(isp_ctx_t *pCtx);
s32 ISP_PCE20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
// Skip fields and zone normalisation for the current frame size.
s32 ISP_PCE20_Update_Size(isp_ctx_t *pCtx);

// PCE's object in the block table, or none (missing row or a placeholder).
isp_pce20_t *ISP_PCE20_Object(const isp_ctx_t *pCtx);
