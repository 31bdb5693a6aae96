#pragma once
// The records the AE exchanges with the SW3A node and the ISP's AE statistics block: the init,
// input and output records, the multi-camera block, the luma summary and the AE statistics control
// record. Gains are 3A gains, 4096 = 1.0. These mirror the node's exchange records field for field
// (same names and order) so the AE builds on its own; the node's header replaces this one when
// both are in the tree.
#include <cstddef>

#include "os_types.h"

#define AE_EXP_NUM 4u        // L, M, S, VS
#define AE_HDR_RATIO_NUM 3u  // L/M, M/S, S/VS

typedef struct face_info face_info_t;

// ---------------------------------------------------------------- AE statistics control record

#define AE_STATS_MESH_NUM 1024u  // 32 x 32 blocks, row by row
#define AE_STATS_WINDOW_NUM 4u
#define AE_STATS_LEVEL_INIT 4095u

// A statistics window in pixels.
typedef struct ae_stats_roi {
    u8 enable;
    u16 x;
    u16 y;
    u16 w;
    u16 h;
} ae_stats_roi_t;

// What the ISP's AE statistics block programs its weight memories and windows from every frame.
typedef struct ae_stats_ctrl {
    u8 meshUpdate[4];  // set when the mesh is rebuilt; the statistics block writes the last two
    u8 adbHwFrameNum;  // anti-banding hardware frame count
    u8 adbCfg[3];      // anti-banding configuration bytes
    u16 aepLevel;      // AE_STATS_LEVEL_INIT after creation
    u32 weightMesh[AE_STATS_MESH_NUM];  // the hardware uses the low 4 bits
    ae_stats_roi_t yuvWindow[AE_STATS_WINDOW_NUM];
    ae_stats_roi_t rawRoiReg;
    ae_stats_roi_t yuvRoiReg;
    u32 weightSum;  // sum of the table mesh
} ae_stats_ctrl_t;

static_assert(sizeof(ae_stats_roi_t) == 10);
static_assert(offsetof(ae_stats_ctrl_t, aepLevel) == 8 && offsetof(ae_stats_ctrl_t, weightMesh) == 12);
static_assert(offsetof(ae_stats_ctrl_t, yuvWindow) == 4108 && offsetof(ae_stats_ctrl_t, rawRoiReg) == 4148);
static_assert(offsetof(ae_stats_ctrl_t, yuvRoiReg) == 4158 && offsetof(ae_stats_ctrl_t, weightSum) == 4168);
static_assert(sizeof(ae_stats_ctrl_t) == 4172, "AE statistics control record layout");

// ---------------------------------------------------------------- exchange records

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
    u16 actualLineCount[AE_EXP_NUM];
    u32 actualSensorGain[AE_EXP_NUM];  // 4096 = 1.0
    u32 actualExpTime[AE_EXP_NUM];     // microseconds
    u32 actualIspGain;
    u32 maxDigitalGain;  // 4096 = 1.0
    u32 maxAnalogGain;   // 4096 = 1.0
    u32 maxLineCount[AE_EXP_NUM];
    u32 wbGain[3];  // the gains in effect for the frame's statistics
    u8 aacShift;
    u32 colorFilterType;
    u8 senTestMode;
    u16 blkTotalPixel;
    u8 ddrOffline;
    face_info_t *pFace;
    ae_sync_t sync;
} ae_input_t;

// The AE's luma summary (for its logs, the sensor test modes and while AE is off). All values but
// yuvY are 10-bit lumas x 4; yuvY is the 8-bit mean x 16.
typedef struct ae_luma_summary {
    u32 aepY[4];
    u32 centreR;
    u32 centreG;
    u32 centreB;
    u32 histRgbAllY;
    u32 yuvY;
} ae_luma_summary_t;

typedef struct ae_output {
    u32 totalGain;  // Q12
    u16 expLine[AE_EXP_NUM];
    u32 sensorGain[AE_EXP_NUM];  // Q12
    u32 hdrIspGain;              // Q12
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
    u32 luxIndex;  // 0: 200
    u32 expIndex;  // Q12; 0: 819,200
    u32 hdrRatio[AE_HDR_RATIO_NUM];  // Q12; 0: 16,384
    ae_input_t *pAeInput;  // image sizes already filled
    u32 multiCamMode;
} ae_init_params_t;
