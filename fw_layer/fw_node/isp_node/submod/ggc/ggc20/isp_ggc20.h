#pragma once
// The gamma block (module type 21): the 129-point 12-bit curve of the RGB domain, chosen per frame
// from the calibration's tone curves and, with software defog on, reshaped from the frame's luma
// histogram. PCE reads the defog switch and the local strength.
#include "isp_node_types.h"

constexpr u32 ISP_GGC20_BASE = 0x83C015B0u;
constexpr u32 ISP_GGC20_LAST = 0x83C016B0u;  // point 128 in 11-0, bypass in 16
constexpr u32 ISP_GGC20_REG_NUM = 65u;
constexpr u32 ISP_GGC20_POINTS = 129u;
constexpr u32 ISP_GGC20_BYPASS_SHIFT = 16u;
constexpr u32 ISP_GGC20_HIST_OFFSET = 0xB000u;
constexpr u32 ISP_GGC20_HIST_BINS = 1024u;
constexpr u32 ISP_GGC20_DEFOG_BINS = 65u;
constexpr u32 ISP_GGC20_CUTS = 9u;
constexpr u32 ISP_GGC20_CURVE_ROWS = 20u;  // curves the calibration set holds
constexpr u32 ISP_GGC20_SEL_MAX = 17u;     // the event's range

enum : u32 {
    GGC_EVT_BYPASS = 0x31602u,
    GGC_EVT_UNSUPPORTED = 0x31603u,
    GGC_EVT_BASIC_SELECTION = 0x31609u,
    GGC_EVT_DEFOG_ENABLE = 0x31620u,
    GGC_EVT_DEFOG_GLOBAL_STRENGTH = 0x31621u,
    GGC_EVT_DEFOG_LOCAL_STRENGTH = 0x31622u,
    GGC_EVT_DEFOG_SMOOTH_RATIO = 0x31623u,
};

typedef struct isp_ggc20 {
    isp_submod_t common;
    u32 gammaSel;
    u8 defogEnable;
    u8 defogValid;  // a defog curve has been computed
    u32 smoothRatio;     // weight of the previous cut points in 1/256
    u32 darkStrength;    // share cut at the dark end in 1/256
    u32 brightStrength;  // share cut at the bright end in 1/256
    u32 localStrength;   // read by PCE
    u32 *defogCurve;     // 129 entries, entry 0 stays 0
    u32 defogHist[ISP_GGC20_DEFOG_BINS];
    u64 defogHistTotal;
    u32 cutX[ISP_GGC20_CUTS];
    u32 cutY[ISP_GGC20_CUTS];
} isp_ggc20_t;

s32 ISP_GGC20_Query(isp_ctx_t *pCtx);
s32 ISP_GGC20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_GGC20_Initial(isp_ctx_t *pCtx);
s32 ISP_GGC20_Execute(isp_ctx_t *pCtx);
s32 ISP_GGC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_GGC20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_GGC20_Destroy(isp_ctx_t *pCtx);
s32 ISP_GGC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);

// The defog steps on one frame: the histogram seen through the base curve into the 65 bins, the
// cut points smoothed into X, and the defog curve remapped from the base curve.
void ISP_Defog_Pre_Hist_Proc(isp_ggc20_t *pGgc, const u32 *pHist, const u32 *pBaseGammaTbl);
void ISP_Defog_Hist_Cut_Calc(isp_ggc20_t *pGgc);
void ISP_Defog_Update_Defog_Curve(isp_ggc20_t *pGgc, const u32 *pBaseGammaTbl);

// GGC's object in the block table, or none (missing row or a placeholder).
isp_ggc20_t *ISP_GGC20_Object(const isp_ctx_t *pCtx);
// Defog switch and local strength for PCE: RET_OK from GGC's object; without one defog off,
// strength 0 and RET_NOTHING_TO_DO.
s32 ISP_GGC20_Get_Defog(const isp_ctx_t *pCtx, u8 *pEnable, u32 *pLocalStrength);
