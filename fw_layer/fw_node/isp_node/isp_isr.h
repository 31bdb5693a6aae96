#pragma once
// The ISP node's interrupt record (g_isr) and the registration of a camera with it. The record
// begins with the part the interrupt-event layer fills (isp_isr_head_t).
//
// Threads: registration and unregistration run on the main thread; the interrupt event thread
// reads the maps and writes the counters.
#include "isp_isr_v4l.h"
#include "isp_node_types.h"

#define ISP_ISR_ERR_WORD_LIST 12
#define ISP_ISR_ERR_CODE_LIST 64
#define ISP_ISR_ERR_LOG_LEN_PER_INT 5  // error texts one interrupt may carry
#define ISP_ISR_ERR_MASK_NUM 12        // overview word, then the eleven detail words
#define ISP_ISR_AE_MISS_SOF 29         // start-of-frame messages without statistics before AE miss

// Message types beside the single status bits: VIN raw done of any channel, and AE miss.
constexpr u64 ISP_MSG_VIN_RAW = 15u;
constexpr u64 ISP_MSG_AE_MISS = 0x100000000ull;

// One decoded message (built on the interrupt thread's stack).
typedef struct isp_node_msg {
    u64 type;   // one status bit, ISP_MSG_VIN_RAW or ISP_MSG_AE_MISS
    s32 camId;  // -1 none
    u32 frameNum;
    u64 timestamp;  // nanoseconds
    u8 dropFlag;    // 1: made up for a dropped frame
    u64 errMask[ISP_ISR_ERR_MASK_NUM];
    s32 errMaskNum;
    const char *errText[ISP_ISR_ERR_LOG_LEN_PER_INT];
    s32 errTextNum;
} isp_node_msg_t;

typedef void (*isp_isr_node_callback_t)(isp_node_t *pNode, struct isp_node_msg *pMsg);

typedef struct isp_isr_cam_cb {
    isp_node_t *pCtx;
    isp_isr_node_callback_t callback;
} isp_isr_cam_cb_t;

struct isp_isr {
    isp_isr_head_t head;  // hardware callback and the five error tables
    u32 frameIntervalReg;  // frame interval of the last registration
    u8 reserved0;
    isp_isr_cam_cb_t camCb[ISP_CAM_NUM];
    u32 regNum;
    u32 sofSel;  // 1: start-of-frame ids are hardware context indexes; 0: VIN channels
    u32 frameInterval;
    u8 statsFrameSkip;  // written by the request thread: read and written through std::atomic_ref
    s32 chnCam[ISP_PIPE_CHN_NUM];
    u8 multiCtx;
    u8 option;
    u16 aeMissCnt[ISP_CAM_NUM];
    // Error bookkeeping of the current interrupt.
    u32 errWordNum;
    u32 errWordList[ISP_ISR_ERR_WORD_LIST];
    u32 errCodeNum;
    u32 errCodeList[ISP_ISR_ERR_CODE_LIST];
    s32 ctxCam[ISP_CAM_NUM];     // camera of each hardware context index, -1 none
    s32 vinChnCam[ISP_PIPE_CHN_NUM];  // camera of each VIN channel, -1 none
    // Frame counters: written by the interrupt thread, read by the waits, the pipeline's view and
    // the blocks; every access from another thread goes through std::atomic_ref.
    u32 statsFrame[ISP_CAM_NUM];
    u32 sofFrame[ISP_CAM_NUM];
    u32 solFrame[ISP_CAM_NUM];
    u32 rcdFrame[ISP_CAM_NUM];
    u32 dgrCnt[ISP_CAM_NUM];
    u32 reserved1[ISP_CAM_NUM];
    u32 outFrame[ISP_CAM_NUM];
    // What each camera's registration entered, so unregistration clears exactly that (-1 none).
    s32 regHwIdx[ISP_CAM_NUM];
    s32 regVinChn[ISP_CAM_NUM];
    // 1 for a camera registered while another camera's frames ran (it joined them): its frames
    // count from its own stream-on, not from camera 0's. Read through std::atomic_ref.
    u8 joined[ISP_CAM_NUM];
};

static_assert(offsetof(isp_isr_t, head) == 0, "the interrupt layer reads the head at the start");

extern isp_isr_t g_isr;

typedef struct isp_isr_reg {
    u32 camId;
    u32 vinChnIdx;
    u32 sofSel;
    u32 hwIdx;
    u32 frameInterval;
    u32 chnCam[ISP_PIPE_CHN_NUM];
    u8 fullPage;
    u8 option;
    isp_node_t *pCtx;
    isp_isr_node_callback_t callback;
} isp_isr_reg_t;

// Registers the camera: the record, or none for a bad camera or hardware index, a camera already
// registered, or a refusal of the interrupt layer (nothing is entered then). A VIN channel beyond
// the four of the map enters no channel entry.
isp_isr_t *ISP_ISR_Register_Interrupt(const isp_isr_reg_t *pReg);
// Unregisters the camera and clears exactly what its registration entered. -22 when the camera
// is not registered.
s32 ISP_ISR_Unregister_Interrupt(u32 camId);
// The hardware callback the interrupt layer calls with each decoded event.
void ISP_ISR_HW_Callback(isp_isr_t *pIsr, isr_msg_t *pMsg);

// The decoder: one message per status bit of the record, in the table's priority, each delivered
// to its camera's callback after drop and duplicate detection.
void ISP_ISR_Handle_M4_Msg(isp_isr_t *pIsr, isr_msg_t *pMsg);

// Test only: the record back to its start (stops the event worker).
void ISP_ISR_Test_Reset(void);

// Applies one decoded message to a node: the per-frame state, the command register's counters
// and wake-ups, drop notices, done bits and error records. Never waits; allocates nothing.
void ISP_ISR_Callback(isp_node_t *pNode, struct isp_node_msg *pMsg);

// Waits until the camera's last start-of-line (RCD) frame is at least its value at the call plus
// n, polling every millisecond, at most 2,001 times; returns the frame reached.
u32 ISR_Wait_Register_Shadow(u32 camId, u32 n);
u32 ISR_Wait_FP_Reg_Cfg_Done(u32 camId, u32 n);
// The output-port mask of a message type (0 for a type without a port).
u32 ISR_Get_Outport(u64 msgType);

// Events the interrupt thread hands to the normal-priority worker, which runs them under the node's
// mutex and the command register's Lock (the interrupt thread never takes them). Entries that
// arrive while the ring is full are dropped and counted.
#define ISP_ISR_EVT_RING_SIZE 64
u64 ISP_ISR_Evt_Dropped(void);
// The worker runs from the first registration to the last unregistration (main thread).
void ISP_ISR_Evt_Worker_Start(void);
void ISP_ISR_Evt_Worker_Stop(void);
// Test only: waits (at most timeoutMs) until the worker has run every handed event; true then.
bool ISP_ISR_Test_Evt_Drain(u32 timeoutMs);
