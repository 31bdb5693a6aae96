#pragma once
// The software local tone-mapping loop (module type 32, no registers of its own): every frame it
// measures the luma histogram's contrast and dark share, takes its parameters by lux index, lets
// the maximum lighten, amplify strength, amplify alpha, maximum gain and forward mapping alpha
// converge toward their targets, interpolates the 65-point curve by the dark share and sets the
// histogram temporal alpha from the AE's luma error. LTM (type 31, the row after it) copies the
// results into its registers in the same pass; PCE reads the contrast. The loop owns LTM's event
// ids and writes some of LTM's registers through LTM's accessor.
#include "isp_node_types.h"

constexpr u32 ISP_LTM20_SW_PARAM_NUM = 23u;
constexpr u32 ISP_LTM20_SW_CURVE_POINTS = 65u;
constexpr u32 ISP_LTM20_SW_HIST_OFFSET = 0xB000u;  // the luma histogram in the statistics buffer
constexpr u32 ISP_LTM20_SW_HIST_BINS = 1024u;
constexpr u32 ISP_LTM20_SW_EVT_BASE = 0x32100u;  // the base id its log line names

// The 23 parameters in the column order of the lux tables.
typedef struct ltm_sw_params {
    u32 ltmGainMin;
    u32 ltmAmplifyalpha;
    u32 ltmDarkPrc;    // per mille
    u32 ltmBrightPrc;  // per mille
    u32 ltmDarkContrastMin;
    u32 ltmDarkContrastMax;
    u32 ltmMinLighten;
    u32 ltmMaxLighten;
    u32 ltmGdgEnable;
    u32 ltmTargetLdr;
    u32 ltmHiTargetPrc;
    u32 ltmDarkLevel;  // a histogram bin
    u32 ltmDarkMinPrc;
    u32 ltmDarkMaxPrc;
    u32 ltmGainMax;
    u32 ltmAmplifyalphaMax;
    u32 ltmContrastLimitThr;
    u32 ltmContrastLimitStr;
    u32 ltmFwdMappingAlphaMin;
    u32 ltmFwdMappingAlphaMax;
    u32 ltmAmplifyStrMin;
    u32 ltmAmplifyStrMax;
    u32 ltmQelLocalContrast;
} ltm_sw_params_t;
static_assert(sizeof(ltm_sw_params_t) == ISP_LTM20_SW_PARAM_NUM * sizeof(u32));

// What LTM copies each frame.
typedef struct ltm_sw_output {
    u32 spatialFilterTime;
    u32 histTemporalAlpha;
    u32 maxGain;
    u32 maxLighten;
    u32 amplifyAlpha;
    u32 localContrast;
    u32 amplifyStr;
    u32 fwdMappingAlpha;
    u32 contrastLimitThr;
    u32 contrastLimitStr;
    u32 curve[ISP_LTM20_SW_CURVE_POINTS];
} ltm_sw_output_t;

typedef struct isp_ltm20_sw {
    isp_submod_t common;
    // Control.
    tune_isp_ltm_v1_t *pTune;  // the camera's loaded set (shared by the cameras of one model)
    u8 camId;
    u8 logLevel;  // 0 to 2
    // Per-frame inputs.
    u32 frameNum;
    u8 aeMode;
    u8 highlightSupMode;
    u8 faceStatsSel;
    u8 faceTargetActive;
    u8 aeDirection;  // 1 brighter, 2 darker
    u32 luxIndex;
    const u32 *pHist;
    u32 expRatio;
    ltm_sw_params_t params;
    // Measurements.
    u32 histSum;
    u32 meanBin;
    float darkPrc;  // 0 to 100
    u32 lowCut;
    u32 highCut;
    u32 contrast;  // Q8
    // Loop state.
    u32 spatialFilterTime;
    u16 maxLighten;
    u16 prevMaxLighten;
    u16 amplifyStr;
    u16 prevAmplifyStr;
    u32 amplifyAlpha;
    u32 prevAmplifyAlpha;
    u32 maxGain;
    u32 prevMaxGain;
    u32 fwdMappingAlpha;
    u32 prevFwdMappingAlpha;
    u32 lightenDivisor;  // maximum lighten and amplify strength
    u32 alphaDivisor;    // amplify alpha, maximum gain, forward mapping alpha
    u32 maxLightenCap;
    u32 histTemporalAlphaBase;
    u32 histTemporalAlpha;
    u32 revMappingAlpha;
    u32 curve[ISP_LTM20_SW_CURVE_POINTS];
    // Output copies (end of Execute).
    u32 outSpatialFilterTime;
    u32 outHistTemporalAlpha;
    u32 outMaxGain;
    u32 outMaxLighten;
    u32 outAmplifyAlpha;
    u32 outLocalContrast;
} isp_ltm20_sw_t;

s32 ISP_LTM20_SW_Initial(isp_ctx_t *pCtx);
s32 ISP_LTM20_SW_Execute(isp_ctx_t *pCtx);
s32 ISP_LTM20_SW_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_LTM20_SW_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_LTM20_SW_Destroy(isp_ctx_t *pCtx);
s32 ISP_LTM20_SW_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
// The spatial filter time from the ratio table by the exposure ratio (DOL2).
void LTM20_Params_Update_By_Exp_Ratio(isp_ltm20_sw_t *pLtm);

// LTM_SW's object in the block table, or none.
isp_ltm20_sw_t *ISP_LTM20_SW_Object(const isp_ctx_t *pCtx);
// LTM's copy of this frame's results: a filter time of 4 or less is first raised to 5 in the
// loop's state. RET_OK, or RET_NOTHING_TO_DO (nothing written) without the loop's object.
s32 ISP_LTM20_SW_Take_Output(isp_ctx_t *pCtx, ltm_sw_output_t *pOut);
// PCE's inputs: the contrast (Q8) and the two contrast thresholds. RET_OK, or RET_NOTHING_TO_DO
// (nothing written) without the loop's object.
s32 ISP_LTM20_SW_Get_Contrast(const isp_ctx_t *pCtx, u32 *pContrast, u32 *pDarkContrastMin, u32 *pDarkContrastMax);
