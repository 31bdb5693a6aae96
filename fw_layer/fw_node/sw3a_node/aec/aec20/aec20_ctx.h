#pragma once
// The AE context: one record per camera that every AE step works on, and the AE's internal steps.
// Units: gains and ratios Q12 (4096 = 1.0); luma 10-bit, Q12 where stated; exposure index Q12 in
// 0..1023 (one step multiplies exposure x gain by 4219/4096); times in microseconds, the line time
// Q12 microseconds. Arrays of four are indexed by exposure (0 long, 1 middle, 2 short, 3 very short).
#include "sw3a_types.h"
#include "log.h"
#include "sensor_driver.h"
#include "tune_params.h"

#define AE_EXP_TABLE_SIZE 1024u
#define AE_EXP_TABLE_MAX_INDEX 1023u
#define AE_KNEE_MAX 15u
#define AE_GRID 32u  // AE blocks per row and column
#define AE_Q12_ONE 4096u
#define AE_LUX_INDEX_MAX 1000u

enum ae_hdr_mode_t : u32 {
    AE_HDR_LINEAR = 0,
    AE_HDR_DOL2 = 1,
    AE_HDR_DOL3 = 2,
    AE_HDR_STITCH2 = 3,
    AE_HDR_STITCH3 = 4,
    AE_HDR_DOL4 = 5,
};

// Log lines of the AE: group 3A, module bit AEC.
#define AE_LOG(level, ...)                                                                \
    do {                                                                                  \
        if (Log_Check_Subgroup_Level(LOG_3A, LOG_3A_GROUP_AEC, (level)))                  \
            Log_Print(LOG_3A, (level), __FILE__, __LINE__, __func__, __VA_ARGS__);        \
    } while (0)

// A region of the 32 x 32 block grid.
typedef struct ae_roi {
    u8 enable;
    u16 x;
    u16 y;
    u16 w;
    u16 h;
} ae_roi_t;

// One entry of the exposure table (and the form of every exposure the AE holds).
typedef struct ae_exp {
    u32 index;
    u32 lineCount;
    u32 gain;  // total gain, sensor x ISP
} ae_exp_t;

typedef struct ae_conv_speed_adj {
    u32 deltaLow;
    u32 deltaHigh;
    u32 maxPercent;
} ae_conv_speed_adj_t;

typedef struct ae_knee {
    u32 lineCount;
    u32 totalGain;
} ae_knee_t;

typedef struct ae_context {
    // links
    tune_ae_params_t *pTuning;
    ae_input_t *pInput;
    const u8 *pStats;
    // identity
    u32 aeEnable;
    u8 camId;
    u32 hdrMode;
    u32 multiCamMode;
    // exposure in effect
    u32 actualIspGain;
    u16 actualLineCount[SW3A_EXP_NUM];
    u32 actualExpTime[SW3A_EXP_NUM];
    u32 actualSensorGain[SW3A_EXP_NUM];
    // ROIs, in AE blocks
    ae_roi_t aeRoi;
    ae_roi_t weightRoi;
    ae_roi_t yuvRoi;
    ae_roi_t rawRoi;
    // convergence bytes
    u8 aeConvergeStep;
    u8 aeMaxConvSpeed;
    u8 aeStableInRange;
    u8 aeStableOutRange;
    u8 aeTriggerEvThr;
    u8 aeChgFrameCnt;
    u8 aeStableOutFrameCnt;
    u8 aeStableOutConvStep;
    u8 aeTriggerLumaIdx;
    u16 aeSaturationThr;
    // luxConvRow: current row of the conv table, in table order
    struct {
        u32 aeTarget;
        u32 aeHighContrTarget;
        u32 aeLowLevel;
        u32 aeHighLevel;
        u32 aeLowContrast;
        u32 aeHighContrast;
        u32 aeLongTarget;
        u32 aeLmRatioMax;
        u32 aeMidTarget;
        u32 aeMsRatioMax;
        u32 aeShortTarget;
        u32 aeSvsRatioMax;
        u32 aeSaturationMaxPercent;
    } luxConvRow;
    // faceRow: current row of the face conv table, in table order
    struct {
        u32 faceAeStatsSel;
        u32 faceAeConvergeStep;
        u32 faceAeStableRange;
        u32 faceAeRawTarget;
        u32 faceAeYuvTarget;
        u32 faceAeScale;
        u32 faceAeCropTop;
        u32 faceAeCropBot;
        u32 faceAeCropLef;
        u32 faceAeCropRig;
        u32 faceAeInCntThr;
        u32 faceAeOutCntThr;
        u32 faceAeSmallSizeThr;
    } faceRow;
    ae_conv_speed_adj_t convSpeedAdj[2];  // [0] index steps <= 0, [1] > 0
    // sync
    u8 syncEnable;
    u8 isSlaveCam;
    u8 masterCamId;
    u8 syncMode;
    u32 lumaComp;
    u16 cropLeft;
    u16 cropRight;
    u16 cropTop;
    u16 cropBottom;
    // anti-banding
    u8 adbFreqApplied;  // the anti-flicker frequency the exposure table was last built for
    u8 adbHoldCnt;
    u8 adbDetectFreq;
    u8 adbReserved;
    u8 adbFwFrameNumThr;
    u8 adbAccumCnt;  // spectra accumulated toward the next decision
    // No window of the sensor's rows tells a 100 Hz line from a 120 Hz one: detection runs, but
    // leaves the tuning's frequency alone (set with the sensor limits).
    u8 adbBinsAmbiguous;
    u8 adbBin100;          // the bin a 100 Hz line peaks in with the window in use
    u8 adbBin120;          // the bin a 120 Hz line peaks in
    u16 adbWindowRows;     // rows the ADB block counts
    u32 adbDetectMode;
    u32 adbFrmPeakCoef;
    u32 adbLineShutterTime;
    u32 adbFrmPeakValleyGap;
    u32 adbFrmValleyThr;
    u32 adbAmplifAmplit;
    u32 adbAccum[32];      // accumulated power spectrum, bins 0 to 31
    u8 adbPrevStats[512];  // the last anti-banding block processed, to skip unrefreshed statistics
    // statistics configuration
    u8 yuvRoiSel;
    ae_stats_ctrl_t statsCtrl;
    // frame state
    u8 warmUpCnt;
    u8 stitchFrameCnt;
    u32 sofCount;
    u32 frameNum;
    u8 aeLogEnable;
    u8 manualSetParamsEnable;
    u8 prevHighlightSupMode;
    u8 highlightSupMode;
    u8 enableChanged;
    u32 requestedEnable;
    u8 targetCalcFrames;
    u8 compColumn;
    u8 hdrSensorGainIndividual;
    u8 hdrTriggerSensorGainSel;
    u32 aaoDumpCount;
    u8 aeStable;
    u8 trigArmed[SW3A_EXP_NUM];
    u8 refUpdated[SW3A_EXP_NUM];
    u8 exceedToBound[SW3A_EXP_NUM];
    // exposure table
    ae_exp_t expTable[AE_EXP_TABLE_SIZE];
    ae_knee_t longMaxLineKnee[AE_KNEE_MAX];
    u8 longMaxLineKneeCnt;
    // exposure-index state
    u32 expIndexStep;
    u32 luxIndexDiv;
    u16 expTableMaxIndex;
    s32 expIndex;  // Q12; always within [0, expTableMaxIndex << 12] between frames
    u32 expIndexNext;
    u32 expChangeRatio[SW3A_EXP_NUM];
    u32 expRatioHistory[SW3A_EXP_NUM][4];  // oldest first
    // HDR exposure
    u32 hdrExpBaseApplied;
    u32 hdrExpBase;
    u32 hdrRatio[SW3A_HDR_RATIO_NUM];
    u32 boundHdrRatio[SW3A_HDR_RATIO_NUM];
    u32 hdrRatioStart[SW3A_HDR_RATIO_NUM];
    u32 lmRatioMaxApplied;
    u32 msRatioMaxApplied;
    u32 svsRatioMaxApplied;
    u32 hdrIspGain;
    u32 hdrSensorGain[SW3A_EXP_NUM];
    u8 ratioConvStep[2];
    u8 hdrRatioChangedBits;
    u8 hdrRatioFlag[SW3A_HDR_RATIO_NUM];  // 0 steady, 1 ratio to rise, 2 to fall
    u8 hdrStableCnt[SW3A_EXP_NUM];        // frames in a row the judge held the ratio (wraps)
    u8 boundHoldCnt[SW3A_EXP_NUM];        // frames flagged at a bound while the ratio lies inside
    u8 boundClearCnt[SW3A_EXP_NUM];       // recomputing frames in a row without a bound flag
    u32 hdrRatioMaxPrev[SW3A_HDR_RATIO_NUM];
    u32 highCutStableCnt[SW3A_EXP_NUM];
    u32 heldHdrRatio[SW3A_EXP_NUM];
    u32 expBaseIdx;  // the exposure AE converges on and reports (0..3)
    // exposures
    ae_exp_t expHistory[SW3A_EXP_NUM][4];  // oldest first
    ae_exp_t expNext[SW3A_EXP_NUM];
    ae_exp_t expApplied[SW3A_EXP_NUM];
    u16 stitchLine;
    u32 stitchGain;
    u8 manualExpIndexEnable;
    u16 manualExpIndex;
    u8 stitchConverged;
    u8 stitchChecked;
    u8 stitchSkipCnt;
    u8 stitchSkipFrames;
    u8 aeStatsSel;
    u8 reserved0;
    u8 aeWeightTabSel;
    u8 hdrHistIndexMax;
    // luma and targets
    const u32 *selHist;
    const u32 *hist256;
    u32 blc;
    u32 blcGain;
    u32 linearY;
    u32 cwv[SW3A_EXP_NUM];
    u32 prevCwv[SW3A_EXP_NUM];
    u32 lastCwv[SW3A_EXP_NUM];
    u32 satRatio[SW3A_EXP_NUM];
    u32 histSum[SW3A_EXP_NUM];
    u32 unsatCount;
    u32 aacFrameY;
    u8 luxIndexMethod;
    u32 luxIndex;
    u32 lastLuxIdx;
    u32 lux1Exposure;
    s32 sensitivityIndexOffset;
    u32 finalTarget[SW3A_EXP_NUM];
    u32 prevTarget[SW3A_EXP_NUM];
    u32 contrast;
    u32 lumaAveAfterClipIr;
    u32 ispGainRatioForIr;
    u32 irRatioHistory[5];
    u32 smoothWeights[5];
    u32 smoothWeightSum;
    u32 lumaCompGain[SW3A_EXP_NUM];
    // image sizes
    u16 imgWidth;
    u16 imgHeight;
    u16 sensorWidth;
    u16 sensorHeight;
    // face
    u32 faceAeEnable;
    u32 faceAeState;  // set to 1 on every frame face metering runs
    u32 faceTargetLow;
    u32 faceTargetHigh;
    u32 faceStatsSel;
    u32 faceTargetActive;
    u32 faceInCnt;      // frames in a row with a usable face
    u32 faceOutCnt;     // frames in a row without one
    u8 faceRawRoiSet;   // the face mesh (RAW) or the face windows (YUV) are set
    u32 faceActive;     // the face is established
    u32 faceFrameDiv;   // divisor of the two presence thresholds
    u32 fdY;            // Q12 face luma of this frame
    u32 smoothFdY;      // Q12, over the last five non-zero face lumas
    u32 fdYHistory[5];  // oldest first
    u32 faceAdj;        // Q12 face target over smoothed face luma (YUV)
    u32 faceWeightMesh[AE_GRID * AE_GRID];  // the face mesh last applied
    const u32 *faceHistPtr;                 // the face histograms of the current statistics (YUV)
    face_info_t faceInfo;                   // the face record last used
    // sensor limits (gains Q12; extWord is the line-count margin)
    sensor_exp_params_t sensorLimits;
    u32 lineTime;
    u32 flickerStepNs;
    u32 lineTimeNs;
    u8 antiFlickerFixFpsEn;
    u16 flickerLineStep;
    u16 sensorFps;
    u16 antiFlickerMaxFps;
    u8 aeConvMode;  // number of exposures: 1 linear, 2 DOL2/STITCH2, 3 DOL3/STITCH3, 4 DOL4
    u8 avgYLogEnable;
    // luma summary
    ae_luma_summary_t lumaSummary;
    // target rows and results
    u8 aeNewAlgoEnable;
    u8 blackLightEnhance;
    struct {
        u32 refTarget;
        u32 darkRefLow;
        u32 darkRefHigh;
        u32 brightRefLow;
        u32 brightRefHigh;
        u32 contrastLowLevel;
        u32 contrastHighLevel;
        u32 contrastThrL;
        u32 contrastThrH;
        u32 minTargetAdjRatio;
        u32 maxTargetAdjRatio;
        u32 darkRangePrc;
        u32 brightUpRangePrc;
        u32 brightDnRangePrc;
        u32 hlpRatio;
        u32 ablRatio;
        u32 smoothFactor;
    } luxTargetRow;
    struct {
        u32 hdrFixRatioEn;
        u32 lmRatioMin;
        u32 lmRatioMax;
        u32 msRatioMin;
        u32 msRatioMax;
        u32 svsRatioMin;
        u32 svsRatioMax;
    } luxHdrRatioRow;
    // stable-range and speed bytes of "aeConvSpeedParam", in its order
    u8 stableInRange;
    u8 stableOutRange0;
    u8 stableOutRange1;
    u8 stableOutRange2;
    u8 stableOutDelayFrmNum0;
    u8 stableOutDelayFrmNum1;
    u8 stableOutDelayFrmNum2;
    u8 stableUnderSpeed;
    u8 stableOverSpeed;
    u8 brightToTargetSpeed;
    u8 darkToTargetSpeed;
    u8 satToTargetSpeed;
    u8 extDarkToTargetSpeed;
    u8 maxSpeed;
    s8 evCompensation;
    u32 smoothRatio[4];
    // target calculation state
    u32 cwvHist;  // the luma the target and the error are formed on: aacFrameY (linear), cwv (HDR)
    u32 hist256LowMean;
    u32 hist256Mean;
    u32 satWeightRatio;
    u32 midLevel;
    u32 lowCut;
    u32 midCut;
    u32 highCut;
    u16 contrastWeight;
    u8 highCutStable[SW3A_EXP_NUM];
    u32 heldTarget[SW3A_EXP_NUM];
    u32 prevCompHighCut[SW3A_EXP_NUM];
    u32 darkMean;
    u32 brightUpMean;
    u32 brightDnMean;
    u32 lowLevelMean;
    u32 highLevelMean;
    u32 darkLowTarget;
    u32 darkHighTarget;
    u32 brightLowTarget;
    u32 brightHighTarget;
    u32 prevCandidates[4];  // the last frame's darkLow, darkHigh, brightLow, brightHigh targets
    u32 longTarget;
    u32 midTarget;
    u32 shortTarget;
    u32 faceMinAdj;
    // trigger and convergence state
    u32 refCwv[SW3A_EXP_NUM];
    u32 refSatRatio[SW3A_EXP_NUM];
    u32 refSatWeightRatio;
    u16 steadyFrameCnt[SW3A_EXP_NUM];
    u16 stableOutCnt[SW3A_EXP_NUM];
    u8 convStep;
    u8 convSpeed[SW3A_EXP_NUM];
    u8 fastConverge;
    u8 speedUpDone;
    u8 stableFrameCnt;
    u8 convDirection;  // 0 none, 1 brighter, 2 darker
    u8 faceTrigger;
    s32 deltaIndex;
    u32 stableInThr;
    s32 expIndexComp;
    u32 evCompLumaRatio[4];  // oldest first
    // The tuning block used when the node passes none: every step that reads the tuning in place
    // then reads these documented defaults (one copy per context, as the runtime events write it).
    tune_ae_params_t defaultTuning;
} ae_context_t;

// ---------------------------------------------------------------- core (aec20_core.cpp)
void AE_Params_Update_By_Lux_Index(ae_context_t *ctx);
void AE_Stats_Sel_Switch(ae_context_t *ctx, u8 sel);
void AE_Exp_Base_Change(ae_context_t *ctx);
// The built-in AE tuning block: the documented defaults, one knee row.
void AE_Default_Tuning(tune_ae_params_t *pTuning);

// ---------------------------------------------------------------- metering and per-frame flow
// (aec20_process.cpp)
void AE_Set_Weight_Mesh(ae_context_t *ctx);
void AE_Set_ROI(ae_context_t *ctx, ae_roi_t *roi);
void AE_Set_ROI_By_Weight(ae_context_t *ctx, ae_roi_t *roi);
void AE_Disable_YUV_ROI(ae_context_t *ctx);
void AE_AvgY(ae_context_t *ctx);
void AE_State_Process(ae_context_t *ctx);
void AE_Calc_Pre_Cmb_Stats_Y(ae_context_t *ctx, u32 histIndex, u32 *outCwv, u32 *outLinearY, u32 *outSatRatio,
                             u32 *outHistSum, u32 *outUnsatCount, u32 satBin, u8 applyIspGain);
u32 AE_Luma_Apply_Comp_Gain(u32 mean, u32 black, u32 gain, u32 comp);
// blcGain for a 10-bit black level: round(1023 x 4096 / (1023 - blc)), 0x3FF000 at 1023.
u32 AE_Blc_Gain(u32 blc);

// ---------------------------------------------------------------- face AE (aec20_face.cpp)
// Presence of the faces, the face mesh (RAW) or the face windows (YUV).
void AE_Set_Face_ROI(ae_context_t *ctx);
void AE_Set_Face_RAW_ROI(ae_context_t *ctx);
void AE_Calc_Face_Y(ae_context_t *ctx);
void AE_Hist_Calc_Face_Target(ae_context_t *ctx);
// The statistics window of face f of the record, in AE image pixels (the per-face log line).
ae_stats_roi_t AE_Face_Window(const ae_context_t *ctx, const face_info_t *info, u32 f);
// Centre weight 0..100 of face f of the record.
u32 AE_Face_Centre_Weight(const ae_context_t *ctx, const face_info_t *info, u32 f);

// ---------------------------------------------------------------- target and lux index (aec20_target.cpp)
void AE_Target_Calculation(ae_context_t *ctx);
void AE_Calc_Raw_Stats_Luma(ae_context_t *ctx, u32 *outCwv, u32 *outLinearY, u32 *outSatRatio, u32 *outHistSum,
                            u32 *outUnsatCount, u32 satBin);
u32 AE_Calc_Lux_Index_By_AAC(ae_context_t *ctx, u32 expIndex);
// Mean bins of the darkest total x lowLevel, the darkest total x (100000 - midLevel) and the
// brightest total x (100000 - highLevel) pixels (levels in 1/1000 %); 0, 512 and 1023 when a count
// is never met.
void AE_Hist_LMH_Mean(const u32 *hist, u32 total, u32 lowLevel, u32 midLevel, u32 highLevel, u32 *outLow,
                      u32 *outMid, u32 *outHigh);
// The bins where those counts are reached; absent outputs are skipped.
void AE_Hist_LMH_Cut(const u32 *hist, u32 total, u32 lowLevel, u32 midLevel, u32 highLevel, u32 *outLow,
                     u32 *outMid, u32 *outHigh);
void AE_Mid_Tone_Target(ae_context_t *ctx);
void AE_Bright_Tone_Target(ae_context_t *ctx);
// Orders the four candidate targets (darkLow, darkHigh, brightLow, brightHigh) and refTarget into
// shortTarget <= midTarget <= longTarget, each within the adjustment ratios of refTarget.
void AE_Order_Targets(ae_context_t *ctx, const u32 candidates[4]);

// ---------------------------------------------------------------- trigger, speed and convergence
// (aec20_converge.cpp)
void AE_Update_Compensate_Parameter(ae_context_t *ctx);
void AE_Update_Smooth_Target(ae_context_t *ctx);
bool AE_Trigger_With_EV_Diff(ae_context_t *ctx, u32 i);
bool AE_Trigger_And_Converge_Control(ae_context_t *ctx, u32 i);
void AE_Converge_Speed_Control(ae_context_t *ctx, u32 i, u32 *speed, u32 maxSpeed, s32 deltaIndex);
void AE_Update_Reference_Frame(ae_context_t *ctx, u32 i);
bool AE_Converged_Check(u32 a, u32 b, u32 c, s32 d);
// The exposure at Q12 index x, interpolated between entries; lmax is the base exposure's line limit.
ae_exp_t AE_Exp_Table_Lookup(const ae_context_t *ctx, u32 x, u32 lmax);
void AE_Anti_Flicker_By_Fps(ae_context_t *ctx);
void AE_Smooth_Converge(ae_context_t *ctx);

// ---------------------------------------------------------------- shared arithmetic
// round(num / den) with the rounding half dropped when adding it would overflow; 0 for den 0.
inline u64 AE_Round_Div(u64 num, u64 den)
{
    if (den == 0) return 0;
    const u64 half = den / 2;
    return num > UINT64_MAX - half ? num / den : (num + half) / den;
}
inline u32 AE_Sat_U32(u64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v); }
inline bool AE_Log_Frame(const ae_context_t *ctx)
{
    return ctx->aeLogEnable == 2 || (ctx->aeLogEnable == 1 && ctx->frameNum % 10 == 0);
}

// Byte offsets of the parts of the statistics buffer the AE reads.
constexpr u32 AE_STATS_PRE_CMB_HIST = 0;  // four 1024-bin histograms, exposure 0 (long) to 3
constexpr u32 AE_STATS_HIST_BYTES = 1024 * 4;
constexpr u32 AE_STATS_AAC_R = 16384;  // 32 x 32 u64 block entries per plane
constexpr u32 AE_STATS_AAC_G = 24576;
constexpr u32 AE_STATS_AAC_B = 32768;
constexpr u32 AE_STATS_HIST_R = 40960;  // 1024-bin histograms after the HDR combine
constexpr u32 AE_STATS_HIST_G = 45056;
constexpr u32 AE_STATS_HIST_B = 49152;
constexpr u32 AE_STATS_HIST_256 = 53248;
inline const u32 *AE_Hist_At(const u8 *stats, u32 offset) { return reinterpret_cast<const u32 *>(stats + offset); }

// ---------------------------------------------------------------- exposure table (aec20_exposure.cpp)
void AE_Calc_Exposure_Table(ae_context_t *ctx);
s32 AE_Calc_Delta_Exp_Index(const ae_context_t *ctx, u32 a, u32 b);
u32 AE_EV_Diff_Calc(const ae_context_t *ctx, u32 a, u32 b);
u32 AE_Flicker_Exposure_Line_Step_Check(u32 lines, u32 maxLines, u32 flickerStepNs, u32 lineTimeNs, u32 forceMode);

// ---------------------------------------------------------------- anti-banding (aec_active_de_banding.cpp)
constexpr u32 AE_STATS_ADB = 54944;  // 64 complex samples, {s32 re, s32 im}
constexpr u32 AE_STATS_ADB_BYTES = 512;
constexpr u32 AE_ADB_POINTS = 64;
constexpr u32 AE_ADB_BINS = 32;
typedef struct ae_adb_complex {
    s32 re;
    s32 im;
} ae_adb_complex_t;
extern const s32 sinp4Lut[33];
s32 AE_Adb_Sin2p(s32 k, s32 n);
s32 AE_Adb_Cos2p(s32 k, s32 n);
void AE_Adb_Complex_Mul(const ae_adb_complex_t *a, const ae_adb_complex_t *b, ae_adb_complex_t *out);
void AE_Adb_FFT(ae_adb_complex_t *x, u32 n);
// Power of bins 0..31 of a transformed block, scaled by adbAmplifAmplit.
void AE_Adb_Power(const ae_context_t *ctx, const ae_adb_complex_t *x, u32 *power);
u32 AE_Adb_Scan(const ae_context_t *ctx, u32 peak, const u32 *bins, u32 peakLoc);
u32 AE_Adb_DetectResult(const ae_context_t *ctx, const u32 *bins, u32 *flag, u32 *peakLoc);
// The per-frame detection step: may write the tuning's antiFlickerFrequency.
void AE_Adb_Frm_Proc(ae_context_t *ctx);
// An ADB window: rows counted (a multiple of 128), the bins where 100 Hz and 120 Hz flicker peak,
// and how far the nearer of the two lies from the middle between bins (1/1024 bin).
typedef struct ae_adb_window {
    u32 rows;
    u32 bin100;
    u32 bin120;
    u32 margin;
} ae_adb_window_t;
// The bins of a window of `rows` rows read out at `rowTime` (Q12 us) each.
ae_adb_window_t AE_Adb_Window_Bins(u32 rows, u64 rowTime);
// The window of an image of `height` rows that keeps 100 Hz and 120 Hz flicker furthest apart;
// rows 0 when none of them holds the two in different bins safely.
ae_adb_window_t AE_Adb_Choose_Window(u32 height, u64 rowTime);
// With the sensor limits: the ADB window, its bin width adbLineShutterTime and the bins of both
// flicker frequencies; one warning when no window tells them apart.
void AE_Adb_Set_Window(ae_context_t *ctx);
// The flicker frequency of a line peaking in bin `peakLoc`: 100 or 120 Hz, 0 for neither.
u32 AE_Adb_Bin_Freq(const ae_context_t *ctx, u32 peakLoc);

// ---------------------------------------------------------------- HDR ratios (aec20_hdr_ratio.cpp)
void AE_DOL2_HDR_Ratio_Calculation(ae_context_t *ctx);
void AE_DOL3_HDR_Ratio_Calculation(ae_context_t *ctx);
void AE_DOL4_HDR_Ratio_Calculation(ae_context_t *ctx);
void AE_Short_Base_Calc_Hdr_Ratio(ae_context_t *ctx, u32 r, u32 e, u32 target, u32 minRatio, u32 maxRatio);
u32 AE_DOL2_Long_Base_Calc_LM_Ratio(ae_context_t *ctx);
void HDR_Ratio_Calc_And_Stable_Judge(ae_context_t *ctx, u32 e, u32 r, u32 adj, u32 minRatio, u32 maxRatio);

// ---------------------------------------------------------------- HDR split (aec20_hdr_split.cpp)
// Step 11 of the convergence: the ratio step of the mode, then the other exposures from the base.
void AE_Hdr_Exp_Split(ae_context_t *ctx);
u32 AE_Hdr_Short_Base_Exposure_Update(ae_context_t *ctx, u32 s, u32 l, u32 ratio, u32 maxLinesL);
// The long exposure's line limit at total gain g (knee points, else the table's last entry).
u32 AE_Hdr_Long_Line_Limit(const ae_context_t *ctx, u32 g);
void AE_Update_HDR_Ratio(ae_context_t *ctx);
void AE_DOL2_Exposure_Update(ae_context_t *ctx);
void AE_DOL2_Exposure_Update_V2(ae_context_t *ctx);
void AE_DOL3_Exposure_Update(ae_context_t *ctx);  // contrast mode, middle base
void AE_DOL4_Exposure_Update(ae_context_t *ctx);  // contrast mode, middle base
