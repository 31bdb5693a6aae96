#pragma once
// The records the SW3A node exchanges with its AE, AWB and AF algorithms every frame, their init
// records, and the node's per-camera rows. Gains here are 3A gains, 4096 = 1.0; white-balance
// gains 256 = 1.0 (the node converts the sensor gains of the frame record, 1024 = 1.0).
#include <cstddef>

#include "calibration_params.h"
#include "frame_3a_types.h"
#include "frame_types.h"
#include "os_types.h"
#include "sensor_driver.h"
#include "tune_params.h"

#define SW3A_CAM_NUM 16u
#define SW3A_EXP_NUM 4u       // L, M, S, VS
#define SW3A_HDR_MODE_NUM 6u  // sensor_hdr_mode_t 0..5
#define SW3A_HDR_RATIO_NUM 3u

// ---------------------------------------------------------------- AE

// Multi-camera block: a master's AE writes it, a slave's input receives the master's copy.
typedef struct ae_sync {
    u32 luxIndex;
    u32 expIndex;  // Q12
    u32 luma;      // Q12
    u32 hdrRatio;  // L/M, Q12
    u8 aeStable;
    u8 masterCamId;
} ae_sync_t;

typedef struct ae_input {
    u32 aeEnable;
    u32 sofCount;
    u32 frameNum;
    u16 imgWidth;  // after the pre-scaler
    u16 imgHeight;
    u16 sensorWidth;  // sensor output
    u16 sensorHeight;
    const u8 *pStats;
    u16 blc;
    u16 actualLineCount[SW3A_EXP_NUM];
    u32 actualSensorGain[SW3A_EXP_NUM];  // 4096 = 1.0
    u32 actualExpTime[SW3A_EXP_NUM];     // microseconds
    u32 actualIspGain;
    u32 maxDigitalGain;                  // 4096 = 1.0
    u32 maxAnalogGain;                   // 4096 = 1.0
    u32 maxLineCount[SW3A_EXP_NUM];
    u32 wbGain[3];  // the gains in effect for the frame's statistics
    u8 aacShift;
    u32 colorFilterType;
    u8 senTestMode;
    u16 blkTotalPixel;
    u8 ddrOffline;
    face_info_t *pFace;
    ae_sync_t sync;
} ae_input_t;

// The AE's luma summary (for its logs, the sensor test modes and while AE is off).
typedef struct ae_luma_summary {
    u32 aepY[4];
    // Centre-block means R, G, B (the R, G, B histogram means until those are known): what the
    // sensor's linearity test reads through the frame record's aeResult.pStats.
    frame_ae_stats_t centre;
    u32 histRgbAllY;
    u32 yuvY;
} ae_luma_summary_t;

typedef struct ae_output {
    u32 totalGain;  // Q12
    u16 expLine[SW3A_EXP_NUM];
    u32 sensorGain[SW3A_EXP_NUM];  // Q12
    u32 hdrIspGain;                // Q12
    u32 ispGainRatioForIr;
    u8 hdrSensorGainIndividual;
    u8 hdrTriggerSensorGainSel;
    u8 aeStable;
    u8 hdrExpBase;
    u16 contrast;
    u16 satRatio;
    u16 luxIndex;
    u32 expIndex;  // Q12
    u32 cwv;       // Q12
    const ae_luma_summary_t *pAvgY;
    u32 finalTarget;
    u8 exceedToBound;
    u8 highlightSupMode;
    u8 faceStatsSel;
    u8 faceTargetActive;
    u8 antiFlickerFixFpsEn;
    u16 antiFlickerMaxFps;
    u32 lumaDiff;
    u8 convDirection;  // the last step: 0 none, 1 brighter, 2 darker
    u8 aeLogEnable;
    u32 aeEnable;
    const ae_stats_ctrl_t *pWeightMesh;
    ae_sync_t sync;
    u32 aaoDumpCount;
} ae_output_t;

typedef struct ae_init_params {
    u32 camId;
    u32 hdrMode;
    u8 aeLogEnable;
    u32 lineTime;  // Q12 microseconds
    u32 fps100;
    u32 luxIndex;
    u32 expIndex;  // Q12
    u32 hdrRatio[SW3A_HDR_RATIO_NUM];
    ae_input_t *pAeInput;
    u32 multiCamMode;
} ae_init_params_t;

// ---------------------------------------------------------------- AWB

typedef struct awb_input {
    u32 awbEnable;
    const u8 *pStats;
    u32 frameN;
    u16 luxIdx;
    u16 aeContrast;
    u32 ltmTotalGain;
    const u32 *ltmBlock;
    u32 previousGain[3];
    face_info_t *face;
    u16 blkTotalPixel;
    u16 blc;
} awb_input_t;

// The fields the node copies; the AWB completes the record.
typedef struct awb_output {
    u32 awbGain[3];
    u16 colorTemp;
    u16 darkPixelThr;
    u16 satPixelThr;
    u8 shiftBits;
    u8 gainUpdated;
    u8 stable;
    u8 logMode;
    u32 awbEnable;
} awb_output_t;

typedef struct awb_init_params {
    u32 camId;
    u32 awbMode;
    u32 hdrMode;
    u8 statSkipX;
    u8 statSkipY;
    u8 logMode;
    u32 startGain[3];
    const cal_wb_params_t *pWbCalib;
} awb_init_params_t;

// ---------------------------------------------------------------- AF

typedef struct af_input {
    u32 afMode;
    const u8 *stats;
    u32 frameN;
    u32 luxIdx;
    u32 avgY;
    u32 totalGain;
    u32 ispGain;
    u32 bloomCount;
    s16 focusPos;
    s16 zoomPos;
    u16 imgWidth;
    u16 imgHeight;
    u16 blkTotalPixel;
    u8 aeStable;
    u8 ddrOffline;
    u8 searchTag;
    u8 focusMoveFinish;
    u8 zoomMoveFinish;
    u8 focusRefusals;  // the focus motor's refused writes, counted (wrapping)
    u64 exposure;  // total gain x the exposure line the HDR mode picks
    face_info_t *face;
} af_input_t;

// What AF hands back every frame (written whole).
typedef struct af_output {
    u32 afMode;       // the mode word for the node to keep
    u8 searchTag;     // the input tag captured at search start, republished at completion; else 0
    u8 focusDone;     // 1 from a completed search until the next one starts
    s32 focusTarget;  // sign-extended 16-bit positions
    s32 zoomTarget;
    u8 searchEvent;  // 1 in a frame in which a search starts or completes
    u8 setZeroFlag;  // both 1 in the frame the motors are to be driven to their zero stop
    u8 setZeroReq;
    const af_stat_cfg_t *statCfg;
} af_output_t;
static_assert(offsetof(af_output_t, focusTarget) == 8 && offsetof(af_output_t, searchEvent) == 16);
static_assert(offsetof(af_output_t, statCfg) == 24 && sizeof(af_output_t) == 32);

typedef struct af_init_params {
    u32 camId;
    u32 afMode;
    u32 motorType;
    u8 motorValid;
    u32 zoomInit;
    u32 focusInit;
    u16 focusRangeMin;
    u16 focusRangeMax;
    u16 imgWidth;
    u16 imgHeight;
    u8 statSkipX;
    u8 statSkipY;
    u8 motorCfgValid;
    u8 motorCfgValue;
} af_init_params_t;

// ---------------------------------------------------------------- the node's rows

typedef struct sw3a_internal {
    u32 preparedFrameNum;  // frame of the last once-per-frame input work
    // preparedFrameNum holds a frame of this run; SW3A_Initial clears it so a first frame that
    // happens to carry the last run's number is still prepared.
    u8 preparedValid;
    ae_input_t aeInput;
    awb_input_t awbInput;
    af_input_t afInput;
    ae_output_t aeOutput;
    awb_output_t awbOutput;
    af_output_t afOutput;
} sw3a_internal_t;

typedef struct sw3a_last_info {
    u32 awbGain[3];
    u32 expIndex[SW3A_HDR_MODE_NUM];
    u32 luxIndex[SW3A_HDR_MODE_NUM];
    u16 expLine[SW3A_HDR_MODE_NUM][SW3A_EXP_NUM];
    u32 sensorGain[SW3A_HDR_MODE_NUM][SW3A_EXP_NUM];  // 4096 = 1.0
    u32 ispGain[SW3A_HDR_MODE_NUM];
    u32 hdrRatio[SW3A_HDR_MODE_NUM][SW3A_HDR_RATIO_NUM];
    u32 afFocusTarget;
    u32 afZoomTarget;
    u32 aeEnable;
    u8 aeLogEnable;
    u8 awbLogEnable;
    u8 valid;
} sw3a_last_info_t;
