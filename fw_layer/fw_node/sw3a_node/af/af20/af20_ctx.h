#pragma once
// The AF context: one record per camera with a focus motor that every AF step works on, and the
// AF's internal steps. Units: positions are actuator steps; gains Q12 (4096 = 1.0); FV values are
// the ISP's unsigned 64-bit sums; the four FV ratio thresholds Q12 (tuned in 1/1000).
#include "log.h"
#include "sw3a_types.h"
#include "tune_params.h"

#define AF_BLOCK_MAX 81u        // 9 x 9 AF blocks
#define AF_WEIGHT_NUM 25u       // 5 x 5 tuned weights
#define AF_LUMA_GRID 1024u      // 32 x 32 statistics blocks
#define AF_HIST_NUM 6u          // search-step rings
#define AF_STATS_LUMA_OFF 0x6000u  // block lumas: 8 bytes a block, the luma sum in the low 24 bits
#define AF_STATS_FV_OFF 0xD400u    // one u64 FV per AF block in row order
#define AF_COARSE_TIMEOUT 100u  // usable frames after which the coarse search gives up

// Log lines of the AF: group 3A, module bit AF.
#define AF_LOG(level, ...)                                                                \
    do {                                                                                  \
        if (Log_Check_Subgroup_Level(LOG_3A, LOG_3A_GROUP_AF, (level)))                   \
            Log_Print(LOG_3A, (level), __FILE__, __LINE__, __func__, __VA_ARGS__);        \
    } while (0)

enum af_state_t : u32 {
    AF_STATE_MONITOR = 1,
    AF_STATE_SEARCH_START = 2,
    AF_STATE_SEARCH_PROCESSING = 3,
    AF_STATE_SEARCH_COMPLETE = 4,
};

enum af_algo_mode_t : u32 {
    AF_MODE_INVALID = 0,
    AF_MODE_SET_ZERO = 1,
    AF_MODE_COARSE_SEARCH = 2,
    AF_MODE_FINE_SEARCH = 3,
    AF_MODE_PLAF_SEARCH = 4,
    AF_MODE_FULLSCAN_NEAR2FAR = 5,
    AF_MODE_FULLSCAN_FAR2NEAR = 6,
    AF_MODE_FULLSCAN_BOTH = 7,
    AF_MODE_MOVE_FOCUS_TO_BEST = 8,
    AF_MODE_RESET = 9,
};

enum af_motor_type_t : u32 {
    AF_MOTOR_VCM_FOCUS = 1,
    AF_MOTOR_VCM_FOCUS_ZOOM = 2,
    AF_MOTOR_STEPPER_FOCUS = 3,
    AF_MOTOR_STEPPER_FOCUS_ZOOM = 4,
};

// Only these modules carry a zoom motor: on a focus-only lens the zoom position is the actuator's
// own, never a target of AF, and no move waits for it.
constexpr bool AF_Has_Zoom_Motor(u32 type) { return type == AF_MOTOR_VCM_FOCUS_ZOOM || type == AF_MOTOR_STEPPER_FOCUS_ZOOM; }

// The smallest AF sub-block the focus filter measures: a window narrower than blockNum x this, in
// either direction, gives sub-blocks with no pixels to filter (a focus value of 0).
constexpr u32 AF_STAT_MIN_BLOCK_SIDE = 4;

enum af_fv_status_t : u8 { AF_FV_INVAL = 0, AF_FV_INC = 1, AF_FV_DEC = 2, AF_FV_FLAT = 3 };

enum af_scan_result_t : u32 {
    SCAN_INVALID = 0,
    SCAN_INCREASE,
    SCAN_DECREASE,
    SCAN_INC_DEC_PEAK,
    SCAN_INC_DEC_DEC_PEAK,
    SCAN_DEC_DEC_PEAK,
    SCAN_REV_DEC_PEAK,
    SCAN_FLAT_PEAK,
};

extern const char cAFModeString[11][32];
extern const char fvStatusStr[4][6];
extern const char scanResultStr[8][32];

typedef struct af_monitor_trigger {
    u8 decision;
    u8 rebasing;
    u8 delayCounter;
    u8 frameCnt;
    u32 baseline;
    u32 residual;
} af_monitor_trigger_t;

enum af_trigger_type_t : u32 { AF_TRIGGER_STABLE = 0, AF_TRIGGER_CHANGE = 1 };

// A detector's configuration for one call.
typedef struct af_trigger_cfg {
    u32 type;  // af_trigger_type_t
    u32 threshold;
    u32 countThreshold;
} af_trigger_cfg_t;

// The 17 lux parameters, in the order of an "afParamByLux" row.
typedef struct af_lux_params {
    u32 afLumaChangeThr;
    u32 afLumaChangeCntThr;
    u32 afLumaStableThr;
    u32 afLumaStableCntThr;
    u32 afExposureChgThr;
    u32 afFvChangeEnable;
    u32 afFvChangeThr;
    u32 afFvChangeCntThr;
    u32 afFvStableThr;
    u32 afFvStableCntThr;
    u32 afFvCoarseIncRatio;  // Q12 once converted
    u32 afFvCoarseDecRatio;
    u32 afFvFineIncRatio;
    u32 afFvFineDecRatio;
    u32 afIncDecPeakRatio;
    u32 afDecDecPeakRatio;
    u32 roiScale;
} af_lux_params_t;
static_assert(sizeof(af_lux_params_t) == 17 * 4);

// The 8 face window parameters, in the order of a "faceAfRoiParam" row.
typedef struct af_face_params {
    u32 faceRoiScale;
    u32 faceRoiTop;
    u32 faceRoiBottom;
    u32 faceRoiLeft;
    u32 faceRoiRight;
    u32 faceInFrames;
    u32 faceOutFrames;
    u32 faceMinArea;
} af_face_params_t;
static_assert(sizeof(af_face_params_t) == 8 * 4);

typedef struct af_rect {
    u32 tag, x, y, w, h;
} af_rect_t;

typedef struct af_ctx {
    tune_af_params_t *tuning;
    const af_input_t *input;
    const u8 *stats;
    af_lux_params_t lux;
    af_face_params_t face;
    af_output_t output;
    af_stat_cfg_t statCfg;
    u32 afMode;
    u32 savedAfMode;
    u8 afModeReport;
    u8 focusDone;
    u8 fineSearchEnable;
    u8 fineSearchRequest;
    u8 fineSearchPending;
    u32 eAFState;
    u32 nextAfState;
    u32 eAFAlgorithmMode;
    u32 prevAlgorithmMode;
    u32 motorInitPhase;
    u32 searchPhase;
    u32 motorType;
    u8 afSourceSelYuv;
    u8 afFocusCoarseStep;
    u8 afFocusFineStep;
    u8 afBackjumpCompStep;
    u8 afMoveSkipFrame;
    u8 afSceneChangeHold;
    u16 roiX, roiY, roiW, roiH;  // normal window in fifteenths
    u8 afRoiBlockNumX, afRoiBlockNumY;
    u32 afBloomingThr, afBloomingCntThr, afBloomingGainThr;
    u8 afNearRange, afFarRange;
    u32 afLowlightGainThr;
    u8 afMacroSearchEndThr;
    u32 faceMoveDistThr, faceCentreThrLo, faceCentreThrHi, faceStableCntThr;
    u8 cid;
    u8 logLevel;
    u8 manualParamEnable;
    u8 motorValid, motorCfgValid;
    u8 searchTag;
    u16 focusRangeMin, focusRangeMax;
    u16 luxIdx;
    u16 imgWidth, imgHeight;
    u32 frameN;
    u8 statSkipX, statSkipY;
    u16 blockSampleCnt;
    u8 sourceYuv;
    u8 firstSearch;
    u8 zoomRangeCheck;
    u8 pointLightMode;
    u8 moveToBest;
    u8 refPending;
    u8 afTrig, afInSearch, chgInSearch, trigFaceAe, faceAf;
    u8 prevLumaRefresh;
    u8 monitorFrameCnt;
    u32 roiLumaMean2;
    u32 blockLumaPrev[AF_LUMA_GRID];
    u8 baseLumaRefresh, baseRefreshCnt;
    u32 lumaMean;
    u32 blockLumaBase[AF_LUMA_GRID];
    af_monitor_trigger_t lumaChgDet, sadInSearchDet, sadStableDet, fvChgDet, fvStableDet;
    u32 totalGain;
    u32 refLuma;
    u64 exposure, refExposure;
    u16 searchFrameN;
    u8 refusalsAtStart;  // the input's motor refusal count when the search started
    // The exposure the climb's focus values were taken at, and the climbs restarted in this search
    // mode because it changed.
    u64 climbExposure;
    u8 climbRestarts;
    u16 scHold;
    u32 blockWeight[AF_BLOCK_MAX];
    u32 roiPixelSum;
    u16 initZoom, initFocus;
    u16 initFrameCnt;
    s8 skipFrameNum;
    u64 curFv;
    u64 refFv;
    u64 prevFv, maxFv;
    u64 fvMinNear, fvMinFar;
    u64 fvHist[AF_HIST_NUM];
    u8 statusHist[AF_HIST_NUM];
    u16 fvRatioHist[AF_HIST_NUM];
    s16 posHist[AF_HIST_NUM];
    s16 outOfRangeZoom;
    s16 currentZoom;
    s16 nextPos;
    s16 searchStartPos;
    s16 curPos;
    s8 searchDir;
    s8 lastMoveDir;
    u8 boundaryCnt;
    u16 maxFvPos;
    u16 zoomMin, zoomMax;
    u16 mapNearPos;
    u16 focusLow, focusHigh;
    u8 fullScanMode;
    u8 fullScanActive;
    u8 turnFlag;
    u16 near2FarMaxPos, far2NearMaxPos;
    u16 backOff;
    u16 searchRangeStart, searchRangeEnd;
    u16 reachStart, reachEnd, reachStep;  // the search's own range and coarse step (the fine search narrows the range)
    u8 outOfReach;                        // the coarse search's peak lay at an end of its range the actuator could pass
    u32 searchIdx;
    s16 maxFvIdx;
    u8 peakCand, decCnt, noiseCnt, DirectChgCnt, revSearchDone, inSearch, boundaryHit;
    u32 bloomingCnt;
    u16 nearLimit, farLimit;
    u16 searchSpan;
    u16 moveStep;
    u8 faceFrameDiv;
    u16 faceOutCnt, faceInCnt;
    af_rect_t faceRect, lockedFaceRect, faceRoi;
    u8 faceRoiActive, faceStableCnt, faceNearCnt, faceLocked;
    // The last window refused as too small (so a face held for many frames logs it once).
    af_rect_t refusedRoi;
    // A face too small for the statistics was reported and said to be left out (said once until a
    // face is usable again or none is reported).
    u8 smallFaceSaid;
    // Stand-in for an absent tuning block, so that every step reading the tuning has one.
    tune_af_params_t defaultTuning;
} af_ctx_t;

// ---- af20_core: runtime parameters
#define AF_API_ID_MIN 0x40301u
#define AF_API_ID_MAX 0x40327u

enum af_api_kind_t : u8 {
    AF_API_CLAMP,     // held to [lo, hi]; the clamped value goes back into the event
    AF_API_LOW,       // the low bits (mask hi)
    AF_API_LUX,       // lux parameter: written only in manual mode
    AF_API_RATIO,     // lux FV ratio: given in 1/1000, held in Q12
    AF_API_MODE,      // "AF_MODE"
    AF_API_SOURCE,    // "AF_SOURCE_SEL_YUV"
    AF_API_FULLSCAN,  // "AF_FULLSCAN_MODE"
    AF_API_FINE,      // "AF_FINE_SEARCH_ENABLE"
    AF_API_CONST,     // no field; reads lo
    AF_API_MANUAL,    // "AF_MANUAL_SET_PARAM_ENABLE"
};

// One runtime parameter: its id, the context field (byte offset and size) and what a write does.
typedef struct af_api_entry {
    u32 id;
    u16 offset;
    u8 size;
    u8 kind;  // af_api_kind_t
    u32 lo, hi;
} af_api_entry_t;

// The 39 parameters in id order.
const af_api_entry_t *AF_Api_Table(u32 *count);
// The lux parameters (0x40307..0x40310, 0x4031a..0x4031f): writes only in manual mode.
s32 AF_Tuning_By_Lux_API_Handle(void *pHandle, u32 evtId, u32 dirt, u32 *pValue);

// ---- af20_core: window, statistic, state step
void AF_Default_Tuning(tune_af_params_t *pTuning, u16 focusRangeMin, u16 focusRangeMax);
void AF_Set_Normal_ROI(af_ctx_t *ctx);
void AF_Set_HW_ROI(af_ctx_t *ctx, u32 x, u32 y, u32 w, u32 h);
// The smallest window the statistics measure (their blocks at their minimum side, aligned), within
// the image.
void AF_Stat_Min_Window(const af_ctx_t *ctx, u32 *minW, u32 *minH);
void AF_Statistic_Calculation(af_ctx_t *ctx);
// The statistics window from the context and the tuning block (block counts, blooming threshold,
// gamma table, source flags); `update` = 1.
void AF_Refresh_Stat_Cfg(af_ctx_t *ctx);
// Holds the target inside the focus range (reversing the search at an end), then curPos = nextPos.
void AF_Set_Focus_Position(af_ctx_t *ctx);

// ---- af20_process: lux tuning, search, monitor
void AF_Params_Update_By_Lux_Index(af_ctx_t *ctx);
void AF_Change_Mode(af_ctx_t *ctx, u32 mode);
void AF_Init_Tuning_Params(af_ctx_t *ctx);
void AF_Search_Start(af_ctx_t *ctx);
void AF_Algo_Process(af_ctx_t *ctx);
void AF_Search_Prepare(af_ctx_t *ctx);
void AF_Full_Scan(af_ctx_t *ctx, s32 dir);
void AF_Full_Scan_Both_Direction(af_ctx_t *ctx);
void AF_Full_Scan_Both_Direction_Simple(af_ctx_t *ctx);
void AF_Point_Light_Init(af_ctx_t *ctx);
void AF_Contrast_Search_PLAF(af_ctx_t *ctx);
void AF_Contrast_Search(af_ctx_t *ctx);
void AF_Move_To_Best_Pos(af_ctx_t *ctx);
void AF_Search_Completed(af_ctx_t *ctx);
void AF_Search_Motor_Refused(af_ctx_t *ctx);
void AF_Process_Monitor(af_ctx_t *ctx);
// One detector step: a change detector decides 1 once the value has stayed at least the threshold
// away from its baseline for the count; a stable detector decides 1 (still moving) until the value
// has changed by at most the threshold from frame to frame for the count. A rebase lasts one call.
u8 AF_Monitor_Get_Trigger(af_ctx_t *ctx, af_monitor_trigger_t *det, const af_trigger_cfg_t *cfg, u32 value);
void AF_Monitor_Rebase(af_ctx_t *ctx);
void AF_Set_Face_ROI(af_ctx_t *ctx);
void AF_Save_Motor_Config(af_ctx_t *ctx);
// A statistics block's luma: the 20-bit form (wide) or the first pass's 16-bit form.
u32 AF_Block_Luma(const af_ctx_t *ctx, u32 block, bool wide);
void AF_Refill_Base_Luma(af_ctx_t *ctx);
// The AF block weight table from the 25 tuned weights for a bx x by grid.
void AF_Fill_Block_Weights(u32 *dst, const u32 *afWeight, u32 bx, u32 by);
