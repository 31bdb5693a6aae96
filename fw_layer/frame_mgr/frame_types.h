#pragma once
// Records the pipeline, the nodes and the HAL share per camera and per frame: the capture request
// (also the layout of a result), the node context and the frame record of the frame ring.
#include <atomic>
#include <cstddef>
#include <type_traits>

#include "event_types.h"
#include "frame_3a_types.h"
#include "os_types.h"
#include "stream_types.h"

#define FRAME_CAM_NUM 16        // cameras, each with its node context and frame ring
#define FRAME_RING_SIZE 128     // frame records per camera: slot = frame number mod 128
#define FRAME_STREAM_NUM 7      // streams per camera
#define FRAME_NEIGHBOUR_NUM 6   // frames f, f - n, f - 2n, f - 3n, f - 4n, f + n
#define FRAME_ERR_WORD_NUM 12
#define FRAME_ERR_TEXT_NUM 10
#define FRAME_SW3A_STAGE_NUM 8
#define FRAME_STATS_EXP_NUM 9    // exposure words of the ISP node's statistics bookkeeping
#define FRAME_SW3A_DONE_STAGE 4  // the SW3A-done flag among the stage flags
// Stage flags the SW3A node sets once it has posted a result into the record (the sensor node
// acts on the result once its stage is done and its own applied flag is clear).
#define FRAME_SW3A_AF_STAGE 0
#define FRAME_SW3A_AE_STAGE 1
#define FRAME_SW3A_AWB_STAGE 2

struct metadata;          // metadata_t of the HAL
struct cmdr;              // the camera's command register
struct pipeline;          // the camera's node pipeline
struct isp_stream_if;     // a stream buffer manager's stream interface
struct isp_frame_status;  // the ISP node's per-frame status record

// A capture request, and in the same layout a result. Lower layers copy the fields up to
// ppOutputStreamBuffers; numPendMeta and numPendBuf are the device's own. Each buffer record
// begins with its u16 camera, u16 stream and u32 frame (the 64-bit key); requests carry the
// device's buffer records, results the stream buffer records (stream_buf_t).
typedef struct request {
    u32 camId;
    u32 frameNum;
    struct metadata *pMetadata;
    u32 inputStreamNum;
    void *ppInputStreamBuffers[FRAME_STREAM_NUM];
    u32 outputStreamNum;
    void *ppOutputStreamBuffers[FRAME_STREAM_NUM];
    u32 numPendMeta;
    u32 numPendBuf;
} request_t;

static_assert(offsetof(request_t, frameNum) == 4);
static_assert(offsetof(request_t, pMetadata) == 8);
static_assert(offsetof(request_t, inputStreamNum) == 16);
static_assert(offsetof(request_t, ppInputStreamBuffers) == 24);
static_assert(offsetof(request_t, outputStreamNum) == 80);
static_assert(offsetof(request_t, ppOutputStreamBuffers) == 88);
static_assert(offsetof(request_t, numPendMeta) == 144);
static_assert(offsetof(request_t, numPendBuf) == 148);
static_assert(sizeof(request_t) == 152, "request_t layout");

// One output stream as the node context describes it.
typedef struct frame_stream_desc {
    u32 reserved;  // left 0 by the pipeline
    u32 format;    // image_format_t
    u32 width;
    u32 height;
    u32 outPort;   // ISP output port
} frame_stream_desc_t;

// The per-camera node context every node operation receives; one static entry per camera,
// cleared when the camera's frame ring is created.
typedef struct frame_init_data {
    u32 camId;
    u32 pipeFrame;  // the pipeline's pipe frame, refreshed at post-stream-on and after a drop
    // n: cameras sharing the ISP hardware. The ISP node sets it; the pipe frame advances by n and
    // the frame ring links each record to the frames n apart. 0 (not set yet) counts as 1.
    u32 frameStep;
    u32 streamNum;
    float fps;
    u16 pscWidth;
    u16 pscHeight;
    u16 vinHtotal[4];
    frame_stream_desc_t streams[FRAME_STREAM_NUM];
    u32 hdrMode;
    u32 tpgTestMode;
    u8 vinIfbcLosslessEn;
    u8 vinIfbcLossyEn;
    u8 nrIfbcLosslessEn;
    u8 nrIfbcLossyEn;
    u16 vinIfbcSliceSize[3];
    u16 nrIfbcSliceSize;
    u8 vinOfflineMode;
    u32 aeMode;
    u32 awbMode;
    u32 afMode;
    u32 senTestMode;
    u32 multiCamMode;
    u8 validContextNum;
    u32 maxSenGain;
    u8 dumpIspInitReg;
    // Start exposure: the SW3A node's Acquire restores the last run's values, the sensor node's
    // Initial starts the sensor with them (0: the sensor's defaults). Gains 1024 = 1.0.
    u16 initExpLine[4];    // L, M, S, VS
    u32 initSensorGain[4];
    u64 dumpFlag;  // the dump request while the pipeline's dump runs, else 0
    u8 ddrOffline;
    u32 ddrOfflineProcNum;
    u32 ddrOfflineImgType;
    u32 ddrOfflineBayerPattern;
    u32 ddrOfflineWidth;
    u32 ddrOfflineHeight;
    u32 inputWidth;
    u32 inputHeight;
    u8 gdcMode;
    struct cmdr *pCmdr;
    void *pSensorNode;  // kept by the sensor node
    void *pIspNode;     // kept by the ISP node
    void *pAeHandle;    // kept by the SW3A node
    void *pAwbHandle;
    void *pAfHandle;
    // Kept by the SW3A node: the face information that the face events write and AE, AWB and AF
    // read, and the face the per-face events address (0..3).
    face_info_t faceInfo;
    u8 faceIndex;
    // The rest of the start exposure (beside initExpLine and initSensorGain): ISP gain 4096 = 1.0,
    // lux index, white-balance gains R, G, B 256 = 1.0.
    u32 initIspGain;
    u32 initLuxIndex;
    u32 initWbGain[3];
    // The AWB statistics words that AWB returns at its start.
    u16 awbDarkPixelThr;
    u16 awbSatPixelThr;
    u8 awbShiftBits;
    struct isp_stream_if *pStreamIf[FRAME_STREAM_NUM];  // by stream index
    struct pipeline *pPipeline;
    // Pipeline_Notify, called with pPipeline: the ISP node sends frame-error notices through it.
    s32 (*Notify)(struct pipeline *pPipeline, notify_msg_t *pMsg);
    u64 watchdogTimeout;  // microseconds
    u64 watchdogTime;
    u8 watchdogActive;
    u8 watchdogRstSent;
    // The ISP node's pipe: VIN channel, hardware context and the camera of each interrupt channel.
    u32 vinChnIdx;
    u32 hwCtxIdx;
    u32 chnCam[4];
} frame_init_data_t;

typedef struct frame_data frame_data_t;

// The statistics values the sensor's linearity test records per frame (mean R, G, B).
typedef struct frame_ae_stats {
    u32 channel[3];
} frame_ae_stats_t;

// One frame's AE result as the SW3A node posts it for the sensor node.
typedef struct frame_ae_result {
    u32 totalGain;       // 1024 = 1.0
    u16 expLine[4];      // L, M, S, VS
    u8 gainIndividualEn; // sensorGain holds one gain per exposure
    u8 dol2LongRef;      // DOL2: the residual ISP gain compensates gain L (else gain M)
    u8 fpsReq;           // 1: fps100 asks for a new maximum frame rate
    u16 fps100;          // requested frame rate x 100
    u32 sensorGain[4];   // 1024 = 1.0
    u32 ispGain;         // 4096 = 1.0
    u32 rgbirFactor;     // 4096 = 1.0
    u32 manualIspGain;   // 4096 = 1.0; reported while AE is off
    const frame_ae_stats_t *pStats;
} frame_ae_result_t;

// One frame's AF result.
typedef struct frame_af_result {
    u16 focusTarget;
    u16 zoomTarget;
    u8 homeReq;
} frame_af_result_t;

// The exposure the sensor node submitted for a frame (in effect frameDelay + 1 frames later).
typedef struct frame_sensor_exp {
    u32 sensorGain[4];  // 1024 = 1.0
    u32 expLine[4];
    u32 expTime[4];     // microseconds
    u32 ispGain;        // residual ISP gain, 4096 = 1.0
    u32 expRatio[3];    // L/M, M/S, S/VS, 4096 = 1
} frame_sensor_exp_t;

// One frame's record in the camera's ring. The in-use byte and the frame number are the ring's only
// coordination between the request thread and the interrupt thread, so they are atomics; every
// other field is plain memory owned by whoever holds the record.
struct frame_data {
    frame_init_data_t *pInitData;  // the camera's node context, set on acquire
    std::atomic<u8> isHolded;      // 1 from acquire to return
    u32 camId;
    std::atomic<u32> frameNum;     // kept when the record is returned
    u8 allDone;                    // SW3A, sensor and ISP nodes have finished the frame
    u8 resultSent;                 // shutter notification and results sent
    u8 sensorDone;                 // sensor ready: set by the sensor node, cleared by the SW3A node
    u8 sensorNodeDone;             // the sensor node finished the frame
    u32 sensorGain[4];             // L, M, S, VS (1024 = 1.0)
    u32 expLine[4];                // L, M, S, VS exposure in lines
    u16 focusPos;
    u16 zoomPos;
    u8 focusMoveDone;
    u8 zoomMoveDone;
    u8 focusRefusals;  // the focus motor's refused writes, counted (wrapping)
    u16 luxIndex;
    u8 sw3aStage[FRAME_SW3A_STAGE_NUM];  // [FRAME_SW3A_DONE_STAGE]: SW3A done
    // The ISP node's stage flags. isStatsInputReady is the handshake's ispStatsReady (the
    // statistics and the values beside them are in the record); statsBufQueued says a statistics
    // buffer was queued to the hardware for the frame; ispStatsDone is the node's prexecute-done.
    u8 isStatsInputReady;
    u8 ispStatsDone;
    u8 updateRegDoneFlag;
    u8 ispCalcDone;
    u8 ispExeDone;
    u32 ispDgain;
    u32 wbGain[3];
    // The sensor and SW3A nodes' hand-over (see frame_ae_result_t and the flags below).
    frame_ae_result_t aeResult;  // posted by the SW3A node before it sets the AE stage flag
    frame_af_result_t afResult;  // posted by the SW3A node before it sets the AF stage flag
    u8 sensorStarted;            // the sensor node filled the exposure in effect
    u8 afApplied;                // the sensor node acted on afResult (cleared by the SW3A node)
    u8 aeApplied;                // the sensor node submitted the exposure (cleared by the SW3A node)
    u32 expTime[4];              // exposure in effect: L, M, S, VS in microseconds
    u32 lineTime;                // 1/4096 microsecond
    frame_sensor_exp_t sensorExp;  // the exposure the sensor node submitted for this frame
    struct isp_frame_status *pIspFrameStatus;
    u8 errPending;
    u8 errSuppress;
    u32 hwCamId;
    u32 hwFrameCnt;
    u64 errWord[FRAME_ERR_WORD_NUM];  // word 0 the summary (bit 48: error present)
    u32 errWordNum;
    char *errText[FRAME_ERR_TEXT_NUM];
    u32 errTextNum;
    u8 ispErrRstReq;  // set by the ISP node, consumed by the pipeline
    // The 3A work area. Stage flags of the handshake: sensorStarted (sensor node), ispStatsReady =
    // isStatsInputReady (ISP node), afApplied and aeApplied (sensor node, cleared by the SW3A node);
    // the SW3A node's own flags are sw3aStage[FRAME_SW3A_AF_STAGE] afDone, [FRAME_SW3A_AE_STAGE]
    // aeDone, [FRAME_SW3A_AWB_STAGE] awbDone and [FRAME_SW3A_DONE_STAGE] sw3aDone.
    //
    // Filled by the ISP node before it sets isStatsInputReady (ispDgain is the ISP gain in effect):
    u32 wbGainIsp[3];       // 256 = 1.0: the gains the ISP node holds when it executes this frame
    u32 wbGainInEffect[3];  // wbGainIsp of the record whose settings take effect in this frame
    u32 blackLevel;         // 10-bit
    const u8 *pStats;       // the frame's statistics buffer (ISP_STATS_* layout), none while missing
    u32 ltmTotalGain;
    const u32 *pLtmBlock;   // ISP_STATS_LTM_BLOCK_NUM block averages, then the valid word
    u32 bloomCount;
    u32 rirRatio[3];        // rg, bg, Irg, 4096 = 1.0 (RGB-IR sensors)
    u8 searchTag;           // handed back by AF when its search completes
    // 3A results beside aeResult, afResult, luxIndex and wbGain (which carries the AWB gains):
    u32 lumaDiff;
    u8 exceedToBound;
    u8 faceStatsSel;
    u8 faceTargetActive;
    u8 highlightSupMode;
    u8 convDirection;  // the AE's last step: 0 none, 1 brighter, 2 darker
    u8 hdrTriggerSensorGainSel;
    u8 aeStable;
    const ae_stats_ctrl_t *aeWeightMesh;  // the AE statistics control record
    u16 colorTemp;
    u16 awbDarkPixelThr;
    u16 awbSatPixelThr;
    u8 awbShiftBits;
    u8 awbGainUpdated;
    u8 awbStable;
    u8 motorZeroFlag;
    const af_stat_cfg_t *afStatCfg;  // the AF statistics window record (none when AF did not run)
    // Written by the ISP node's Execute: the statistics buffer it took for the frame, its data, and
    // the exposure words (lines L, M, S, gains L, M, S, then line VS, gain VS and ISP gain in HDR
    // mode 4) under which the statistics were taken and in force for the frame.
    u8 statsBufQueued;
    stream_buf_t *pStatsBuf;
    u64 statsAddr;
    u64 statsTs;
    u32 statsStateWord;
    u8 statsFrameSkip;
    void *pStatsState;
    u32 statsExp[FRAME_STATS_EXP_NUM];
    u32 frameExp[FRAME_STATS_EXP_NUM];
    request_t request;
    u32 dqBufNum;
    stream_buf_t *pDqBuf[FRAME_STREAM_NUM];  // by output index
    frame_data_t *pNeighbour[FRAME_NEIGHBOUR_NUM];
};

// The ring clears records around the two atomics, by offset.
static_assert(std::is_standard_layout_v<frame_data_t>);
static_assert(std::atomic<u8>::is_always_lock_free && sizeof(std::atomic<u8>) == 1);
static_assert(std::atomic<u32>::is_always_lock_free && sizeof(std::atomic<u32>) == 4);
