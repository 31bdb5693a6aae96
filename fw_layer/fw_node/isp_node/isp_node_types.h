#pragma once
// Records of the ISP node and of every ISP block: the block object (isp_submod_t), the pipe rows,
// the register images, the per-camera information the blocks read (isp_info_t), the block context
// (isp_ctx_t), the process-wide shared record and the node itself.
//
// Threads: Acquire, Query, Initial, the stream passes, Dumping and Destroy run on the main thread;
// events on "Hal_api_Thread" under the node's mutex and the command register's Lock; the per-frame
// passes on the request thread under the node's mutex. g_ispGlobalSharedInfo's claims, user count
// and crop records are written on the main thread only.
#include <cstring>
#include <cstddef>

#include "calibration_params.h"
#include "cmd_pool.h"
#include "event_types.h"
#include "frame_3a_types.h"
#include "frame_types.h"
#include "isp_caps.h"
#include "isp_inter_buf_mgr.h"
#include "isp_mem_m4.h"
#include "isp_mod_type.h"
#include "isp_node_view.h"
#include "isp_stream_if.h"
#include "os_types.h"
#include "os_utils.h"
#include "stream_buf_mgr.h"
#include "tune_params.h"

#define ISP_CAM_NUM 16          // cameras and hardware contexts
#define ISP_FRAME_STATE_NUM 128  // per-frame state slots: frame number mod 128
#define ISP_SRAM_ROW_NUM 8
#define ISP_SRAM_SLOT_NUM 10
#define ISP_STREAM_NUM 7
#define ISP_STATS_STREAM_ID 5   // the statistics stream of a camera
#define ISP_STATS_BUF_NUM 8     // statistics buffers of a camera
#define ISP_STATS_BUF_SIZE 55456u  // one statistics buffer, bytes
#define ISP_AAO_DATA_SIZE 1028u    // the statistics state's second data block, bytes
#define ISP_WIN_CHANGED_FOR_SCALERS 2u  // isp_share_t::winChanged: the pre-scaler took a new crop window

// The register window a context's image covers, both ends included: one word per register,
// indexed by (address - ISP_REG_IMAGE_BASE) / 4. A flat image keeps the edits one block makes to
// another block's words (TOP on VIN, RTNR and AESTAT words) in one place.
constexpr u32 ISP_REG_IMAGE_BASE = 0x83C00000u;
constexpr u32 ISP_REG_IMAGE_LAST = 0x83C11000u;
constexpr u32 ISP_REG_IMAGE_WORDS = (ISP_REG_IMAGE_LAST - ISP_REG_IMAGE_BASE) / 4u + 1u;

typedef struct isp_ctx isp_ctx_t;
typedef struct isp_node isp_node_t;
typedef struct hw_pipe_entry hw_pipe_entry_t;
struct isp_isr;
struct isp_node_msg;

// ---- The block object ----

// Every block starts with this record; its own state follows.
typedef struct isp_submod {
    u32 modType;   // isp_mod_type_t, from the pipe row
    u32 instance;  // register image the block edits, from the pipe row
    s32 (*Query)(isp_ctx_t *pCtx);
    s32 (*Preinitial)(isp_ctx_t *pCtx);
    s32 (*Initial)(isp_ctx_t *pCtx);
    s32 (*Stream_On)(isp_ctx_t *pCtx);
    s32 (*Prepare_Post_Stream_On)(isp_ctx_t *pCtx);
    s32 (*Prexecute)(isp_ctx_t *pCtx);
    s32 (*Execute)(isp_ctx_t *pCtx);
    s32 (*Handle_Evt)(isp_ctx_t *pCtx, node_event_t *pEvt);
    s32 (*Prepare_Stream_Off)(isp_ctx_t *pCtx);
    s32 (*Destroy)(isp_ctx_t *pCtx);
    s32 (*Dumping)(isp_ctx_t *pCtx, u64 dumpMask);
    s32 (*Handle_Isr)(isp_ctx_t *pCtx);
} isp_submod_t;

static_assert(offsetof(isp_submod_t, Query) == 8 && offsetof(isp_submod_t, Handle_Isr) == 96);

// Fills the one record of a block every context shares. A camera that joins running cameras
// creates the block again while their threads call it: a record that already holds the block's
// operations is left as it is, row and register image those of the camera that filled it, so
// their reads never meet a write.
inline void ISP_Submod_Share(isp_submod_t &shared, const isp_submod_t &ops)
{
    constexpr size_t k_ops = offsetof(isp_submod_t, Query);
    if (memcmp(reinterpret_cast<const char *>(&shared) + k_ops, reinterpret_cast<const char *>(&ops) + k_ops,
               sizeof ops - k_ops) != 0)
        shared = ops;
}

// ---- Pipe rows ----

enum isp_domain_t : u32 { ISP_DOMAIN_RAW = 0, ISP_DOMAIN_RGB = 1, ISP_DOMAIN_YUV = 2, ISP_DOMAIN_TOP = 4 };

typedef s32 (*isp_submod_create_t)(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry);

struct hw_pipe_entry {
    u32 modType;  // isp_mod_type_t
    u32 domain;   // isp_domain_t
    u8 enable;    // 1: create the block
    u32 shared;   // 1: shared by all contexts; skipped by the register-writing passes of a slave pipe
    u32 instance;
    isp_submod_create_t create;
};

#define ISP_PIPE_CHN_NUM 4
typedef struct hw_pipe {
    u32 vinChnIdx;
    u32 hwIdx;  // the hardware context the pipe claims
    u32 chnCam[ISP_PIPE_CHN_NUM];  // camera of each channel of the channel-indexed interrupts
    u32 num;    // rows
    hw_pipe_entry_t *pEntry;
} hw_pipe_t;

// ---- Register images ----

typedef struct isp_reg_image {
    u32 reg[ISP_REG_IMAGE_WORDS];
} isp_reg_image_t;

// The image word of a register inside the window, or none.
inline u32 *Isp_Reg_Word(isp_reg_image_t *pImage, u32 addr)
{
    if (pImage == nullptr || addr < ISP_REG_IMAGE_BASE || addr > ISP_REG_IMAGE_LAST || (addr & 3u) != 0) return nullptr;
    return &pImage->reg[(addr - ISP_REG_IMAGE_BASE) / 4u];
}

// ---- Per-camera information ----

typedef struct isp_rect {
    u32 x;
    u32 y;
    u32 width;
    u32 height;
} isp_rect_t;

// One output stream as the blocks read it: the image format second, the enable word (bit 0 =
// stream on) fifth.
typedef struct isp_out_stream {
    u32 outPort;
    u32 format;
    u32 width;
    u32 height;
    u32 enable;
} isp_out_stream_t;

// One per camera: the output stream list, the input and display sizes the front end shares, and
// the statistics bookkeeping (one record, so the window-changed flag is the statistics state's
// input-size-reset flag, the display size its pre-scaled size).
typedef struct isp_share {
    u8 multiCtx;  // written by VIN's Query
    u32 outStreamNum;
    isp_out_stream_t outStream[ISP_STREAM_NUM];
    u8 winChanged;  // input-size-reset flag: 1 set by VIN, ISP_WIN_CHANGED_FOR_SCALERS once PSC took it
    u16 imgWidth;   // image size at the ISP input
    u16 imgHeight;
    u16 displayWidth;  // image size at the output taps: the pre-scaled size
    u16 displayHeight;
    u8 displaySizeChanged;  // the pre-scaler published a new pre-scaled size this frame
    u32 imgHtotal;
    u32 ispGain;     // DGN's programmed digital gain, 4096 = 1.0
    u32 wbGain[3];   // DGN's published white-balance gains R, G, B, 256 = 1.0
    u32 blackLevel;  // BLC's black level, 10-bit scale
    u32 ltmGain;     // LTM's gain product: amplify alpha x maximum gain x maximum lighten
    u32 rirRatios[3];
    u8 hw3aFrameSkip;  // statistics frame skip 0 to 2
    // Statistics state.
    u32 statsDelay;      // 0, or frame interval plus statsDelayExtra (set by Initial)
    u32 statsDelayExtra;
    u32 statsBaseFrame;
    u64 statsTs;
    stream_buf_t *pCurStatsBuf;
    u32 statsExp[6];      // exposure words of the current statistics
    u32 statsExpHdr4[3];  // three more for HDR mode 4
    u32 frameExp[6];      // the words copied for the frame
    u32 recWord;          // handed to the frame record
    void *pRecPtr;        // handed to the frame record
    u32 statsWin[2];      // window words of the statistics
    u32 gridCols;
    u32 gridRows;
    u32 frameGain[3];
    u32 afCfgWord;  // 0x83C022C0 as the AF statistics block keeps it
    u8 aaaFlag;
    u8 aaoData[ISP_AAO_DATA_SIZE];  // second data block, saved after the statistics buffer
} isp_share_t;

// Aliases the statistics blocks use for the merged record.
typedef isp_share_t isp_stats_state_t;

typedef struct isp_info {
    u8 validContextNum;
    u32 multiCamMode;
    u8 pscLineFlag;  // read by the pre-scaler's line-time measurement only
    u8 ddrOfflineMode;
    u32 ddrOfflineImgType;
    u32 ddrOfflineProcNum;
    u32 ddrOfflineBayerPattern;
    u32 fps100;         // the sensor node's frame-rate word (hundredths of a frame per second)
    u32 framePeriodMs;  // 100,000 / fps100, 0 when the word is 0
    u32 hdrMode;        // sensor_hdr_mode_t
    u32 tpgTestMode;
    u32 ifbcWord;  // byte 0 VIN IFBC flag 0, byte 1 VIN IFBC flag 1, byte 2 NR flag 0, byte 3 NR flag 1
    u8 vinIfbcLosslessEnable;
    u8 vinIfbcLossyEnable;
    u8 nrIfbcLosslessEnable;
    u8 nrIfbcLossyEnable;
    u16 vinIfbcSliceSize[3];  // at least 4
    u8 vinOfflineMode;
    u8 gdcMode;
    u32 bayerPattern;  // the sensor node's two words
    u32 camRawBit;
    u32 sensorDelay;  // set by Initial
    isp_rect_t cropInfo;
    u16 pscWidth;
    u16 pscHeight;
    u16 cropWidth;
    u16 cropHeight;
    u16 vinHtotal[4];
    u16 maxImgWidth;
    u16 maxImgHeight;
    tune_sw3a_params_t *pTuneSw3a;
    tune_isp_params_t *pTuneIsp;
    calibration_params_t *pCalib;
    // The 3A flags the blocks test: aeMode is the AE flag (non-zero while AE runs in auto mode);
    // the two white-balance flags are awbMode (non-zero while AWB runs) and awbGainUpdated (set
    // once after AWB creation and after a manual AWB gain write).
    u8 aeMode;
    u8 awbMode;
    u8 awbGainUpdated;
    // Per-frame 3A results (written by Execute).
    u32 aeDigitalGain;  // the AE's digital gain of the frame, 4096 = 1.0
    u32 triggerGain;
    u32 luxIndex;
    u32 sensorGain[4];  // long, middle, short, very short
    u32 maxSensorGain;  // the sensor node's, 1024 = 1.0
    u32 wbGain[3];      // 256 = 1.0
    u16 expLine[4];
    u32 lineTime;
    u32 expRatio[3];    // lmRatio, msRatio, short to very short; 4096 = 1.0
    // The AE's state the tone-mapping loop follows: highlight suppression on, the face-statistics
    // selection and face-target flags (only while face AE is enabled), the convergence direction
    // (1 brighter, 2 darker, 0 none) and the luma error |final target - measured luma|.
    u8 highlightSupMode;
    u8 faceStatsSel;
    u8 faceTargetActive;
    u8 convDirection;
    u32 lumaDiff;
    void *pAeWeightMesh;  // ae_stats_ctrl_t of the AE
    const af_stat_cfg_t *pAfHwRoi;  // the AF's window record of this frame, none when AF did not run
    u8 aacShift;  // AAC threshold shift (the thresholds are awbPixelThr)
    u32 awbPixelThr;  // awbDarkPixelThr and awbSatPixelThr as one word
    u32 modeWord;
    isp_share_t stats;
    u16 const84;
    u32 constFff9ca48;
    u16 outWidthPre;  // output size before pre-scaling
    u16 outHeightPre;
    s32 one;
    u32 outStreamNum;
    frame_stream_desc_t outStreams[ISP_STREAM_NUM];
    u16 inWidth;
    u16 inHeight;
    u16 inWidth2;
    u16 inHeight2;
    s32 inWidths[4];
    s32 inHeights[4];
    u32 frameInterval;
    u64 saveWord;
    u32 const4096;
} isp_info_t;

// ---- Stream configuration ----

// The camera's output streams as the output-port and scaler blocks read them, and what the
// scalers record. Filled at Acquire; the scaler sizes start at the pre-scaler's output size.
typedef struct isp_stream_cfg {
    u16 opPreWidth;  // the preview size, or the configured pre-scaler size when that is smaller
    u16 opPreHeight;
    u32 outputStreamNum;
    frame_stream_desc_t stream[ISP_STREAM_NUM];  // leading word, format, width, height, port mask
    u8 pscSizeChanged;  // set by the pre-scaler when its output size changes, cleared by the scalers' stream-on
    u16 pscWidth;       // the pre-scaler's output size
    u16 pscHeight;
    u32 scaWidth[4];  // output size of each output scaler
    u32 scaHeight[4];
    u32 htotal;  // the last measured line length
} isp_stream_cfg_t;

// ---- The block context ----

struct isp_ctx {
    u32 camId;
    u32 frameIdx;  // hardware context index: claim and register bank
    u32 frameNum;  // frame being executed
    isp_submod_t *modules[ISP_MOD_TABLE_SIZE];
    u32 riNowCmdNum;
    u32 execCmdNum;
    u32 sramSize[ISP_SRAM_ROW_NUM][ISP_SRAM_SLOT_NUM];       // words; 0 = no pool
    u32 sramApplyMode[ISP_SRAM_ROW_NUM][ISP_SRAM_SLOT_NUM];
    u8 multiCtx;
    u32 frameDelay;      // apply delay
    u32 effSensorDelay;  // the sensor delay the apply delay was computed with
    u8 stopAeReq;
    u8 restoreAeReq;
    u32 savedAeMode;
    pl_buffer_t *pPlBuf;
    inter_buf_mgr_t *pInterBufMgr;
    isp_caps_t *caps;
    isp_info_t *info;
    isp_stats_state_t *statsState;
    isp_share_t *share;
    isp_reg_image_t *regImages;  // the images of g_ispGlobalSharedInfo, by instance
    cmd_pool_t *riNowPool;
    cmd_pool_t *execPool;
    cmd_pool_t *sramPool[ISP_SRAM_ROW_NUM][ISP_SRAM_SLOT_NUM];
    u32 hdrRawCountdown;
    u8 vinRawDone;
    u8 voutDone;
    // Per output 0 to 3: the frame from which a pending dump's save may run once its done bit came
    // (the frame after the bit's, as the bit itself is filed), 0 when none; kept until the save.
    u32 voutDoneFrame[4];
    u8 ifbcDone;
    u8 specRawDone;
    u32 sclk;  // ISP core clock, MHz
    struct cmdr *pCmdr;
    u64 dumpFlags;
    stream_buf_mgr_t *pStatsBufMgr;
    // Statistics buffers taken from the manager and not yet given back (queued to the hardware or
    // held for a frame); Destroy gives back what is left before it destroys the manager.
    stream_buf_t *pStatsLent[ISP_STATS_BUF_NUM];
    isp_stream_if_t *pStreamIf[ISP_STREAM_NUM];
    s32 (**ppNotify)(struct pipeline *pPipeline, notify_msg_t *pMsg);
    isp_node_t *pNode;
    // 1 while Handle_Events holds the command register's Lock and the bank bracket around a
    // dispatch (ISP_Evt_Wait_Unlocked releases both around a wait).
    u8 evtLocked;
    isp_stream_cfg_t *streamCfg;
};

// ---- Process-wide shared information ----

typedef struct isp_shared_info {
    u8 hwClaimed[ISP_CAM_NUM];
    isp_ctx_t *pCtx[ISP_CAM_NUM];  // by hardware index
    isp_reg_image_t regImage[ISP_CAM_NUM];
    u32 manualMode[ISP_CAM_NUM];  // by camera
    u32 bypassMode[ISP_CAM_NUM];
    isp_rect_t crop[ISP_CAM_NUM];
    u32 userCount;
    // Save requests.
    u8 vinRawPending;
    u8 vout0BufPending;
    u8 vout1BufPending;
    u8 vout2BufPending;
    u8 vout3BufPending;
    u8 afbcBufPending;
    u8 ifbcBufPending;
    u8 specialRawPending;
    u8 simultaneousDumpEn;
    u8 simultaneousDumpType;
    u8 simultaneousNextCam;
    u8 pscNeedScale;  // the pre-scaler's need-scale decision of the last Initial
    u32 hw3aEnableWord;  // saved HW3A enable word and the frame it was closed at
    u32 hw3aFrame;
} isp_shared_info_t;

extern isp_shared_info_t g_ispGlobalSharedInfo;

// ---- The node ----

// One frame's state: the status the pipeline reads first (so a pointer to the state is one to
// the status), then the node's own words. The interrupt thread and the request thread both write
// it, so every word is an atomic.
typedef struct isp_frame_state {
    isp_frame_status_t view;  // status bits (0 statistics ready, 1-2 with 0, 3 SOF, 4 SOL, 5 DGR,
                              // 6 EOL, 7 dequeue), SOF timestamp, pending, done bits
    std::atomic<u64> statsTs;
    std::atomic<u8> specialBits;
    std::atomic<u8> sofTrigDone;
    std::atomic<u8> solTrigDone;
    std::atomic<u8> dgrTrigDone;
    // VIN raw, VOUT0, VOUT1, VOUT2, VOUT3, IFBC, special raw: 0 idle, 1 pending, 2 saved.
    std::atomic<u32> saveState[7];
} isp_frame_state_t;

enum isp_save_t : u32 {
    ISP_SAVE_VIN_RAW = 0,
    ISP_SAVE_VOUT0 = 1,
    ISP_SAVE_VOUT1 = 2,
    ISP_SAVE_VOUT2 = 3,
    ISP_SAVE_VOUT3 = 4,
    ISP_SAVE_IFBC = 5,
    ISP_SAVE_SPEC_RAW = 6,
};

// Done bits of the state (bits 8 to 14 let the pipeline collect the frame's buffers).
constexpr u16 ISP_DONE_VOUT0 = 0x100u, ISP_DONE_VOUT1 = 0x200u, ISP_DONE_VOUT2 = 0x400u, ISP_DONE_VOUT3 = 0x800u,
              ISP_DONE_VOUT5 = 0x1000u, ISP_DONE_VOUT7 = 0x2000u, ISP_DONE_VIN_RAW = 0x4000u,
              ISP_DONE_IFBC = 0x8000u;

// Back to idle, word by word (the words are atomics).
inline void Isp_Frame_State_Clear(isp_frame_state_t *pState)
{
    pState->view.status.store(0);
    pState->view.timestamp.store(0);
    pState->view.pending.store(0);
    pState->view.doneBits.store(0);
    pState->statsTs.store(0);
    pState->specialBits.store(0);
    pState->sofTrigDone.store(0);
    pState->solTrigDone.store(0);
    pState->dgrTrigDone.store(0);
    for (auto &s : pState->saveState) s.store(0);
}

// A frame's error record. The interrupt thread fills the record of the next slot while the
// request thread closes older frames: `busy` makes each fill and each copy-and-clear exclusive
// (both hold it only for a copy).
typedef struct isp_frame_err {
    u8 valid;
    u8 overflow;
    u32 camId;
    u32 frameNum;
    u64 errMask[FRAME_ERR_WORD_NUM];
    s32 errMaskNum;
    char *errText[FRAME_ERR_TEXT_NUM];
    s32 errTextNum;
    u8 aeMiss;
    std::atomic<u8> busy;
} isp_frame_err_t;

inline void Isp_Frame_Err_Lock(isp_frame_err_t *pErr)
{
    while (pErr->busy.exchange(1, std::memory_order_acquire) != 0) {
    }
}
inline void Isp_Frame_Err_Unlock(isp_frame_err_t *pErr) { pErr->busy.store(0, std::memory_order_release); }

// What an Acquire took, so Destroy releases exactly that.
typedef struct isp_node_held {
    u8 claimed;     // hwClaimed[frameIdx] and pCtx[frameIdx] are this node's
    u8 registered;  // the interrupt registration
    u8 userRaised;  // the user count increment
} isp_node_held_t;

typedef void (*isp_node_isr_callback_t)(isp_node_t *pNode, struct isp_node_msg *pMsg);

struct isp_node {
    isp_node_isr_callback_t isrCallback;
    isp_frame_state_t frameState[ISP_FRAME_STATE_NUM];
    isp_frame_err_t frameErr[ISP_FRAME_STATE_NUM];
    u8 solAlive;
    struct isp_isr *pIsr;
    u8 vinSliceErr[4];
    u16 nrSliceErr[3];
    u32 blockWord;  // set to 100 by Initial
    u32 camId;
    u8 frameIdx;
    isp_caps_t caps;
    hw_pipe_t hwPipe;
    s32 createdNum;
    isp_info_t info;
    isp_ctx_t ctx;
    stream_buf_t statsBuf;
    // What the SW3A node reads: sensor image size, sensor output size, size after the pre-scaler
    // (set by Acquire), the statistics window and sub-sampling (set by the statistics blocks).
    u16 sensorWidth;
    u16 sensorHeight;
    u16 sensorOutWidth;
    u16 sensorOutHeight;
    u16 imgWidth;
    u16 imgHeight;
    u16 aacRoiWidth;
    u16 aacRoiHeight;
    u8 statSkipX;
    u8 statSkipY;
    // The camera's node context (the notify pair for drop notices, the frame-init words).
    frame_init_data_t *pInitData;
    u32 statsDumpReq;  // statistics-dump requests (dump bit 56) so far
    u32 initFrameNum;  // the first frame Execute saw since stream-on (0 none yet)
    // The node's copy of the last dequeued statistics, used by the frames a statistics skip leaves
    // without their own (never returned to the manager).
    alignas(8) u8 statsCopy[ISP_STATS_BUF_SIZE];
    // 0, or the status of a failed Acquire: every later operation returns it untouched.
    s32 acquireStatus;
    isp_node_held_t held;
    // Taken by the event dispatch and by the per-frame passes.
    mutex_os_t *pNodeLock;
    isp_stream_cfg_t streamCfg;
};

// The node of a frame-init record, or none.
inline isp_node_t *Isp_Node_Of(const frame_init_data_t *pInitData)
{
    return pInitData != nullptr ? static_cast<isp_node_t *>(pInitData->pIspNode) : nullptr;
}
