#pragma once
// Interrupt events: the ISP driver reports every interrupt as a control event on the configuration
// video node. The first camera that registers subscribes the node and starts the real-time
// "v4l_evt_Thread_%u", which decodes each event into an isr_msg_t and hands it to the ISP's
// hardware callback. Also the error tables that name every ISP error interrupt.
#include <linux/videodev2.h>

#include <cstddef>

#include "os_types.h"

#define ISR_V4L_CAMERA_NUM 16
#define ISR_ERR_OVERVIEW_NUM 16   // overview error descriptors and texts
#define ISR_ERR_DETAIL_NUM 128    // detail error descriptors and texts
#define ISR_ERR_MAP_COLS 48       // detail indices per overview error (a 0 ends a row)
#define ISR_ERR_TEXT_LEN 128
#define ISR_ERR_DETAIL_MASK_NUM 36
#define ISR_ERR_OVERVIEW_USED 11  // overview errors 1 to 11 are decoded
#define ISR_ERR_MARK_BIT 48       // bit 48: an error is present; 48 + j: overview error j

// One decoded interrupt event (built on the event thread's stack, valid during the callback).
typedef struct isr_msg {
    u64 msgId;  // status bits (ISP_IRQ_*); an error event: ISP_IRQ_ERROR when any error is set
    u32 sofId;
    u32 solId;
    u32 aaaId;
    u32 sofFrameCnt;
    u32 solFrameCnt;
    u32 aaaFrameCnt;
    u32 nxtSolId;
    u32 nxtSolFrameCnt;
    u32 channel;    // lowest of the bits 0-3 of msgId (0 when none)
    u64 timestamp;  // nanoseconds
    u8 errFlag;     // 1: an error event with a non-zero overview
    u64 errOverview;
    u64 errDetail[ISR_ERR_DETAIL_MASK_NUM];  // entry j - 1 for overview error j
} isr_msg_t;

static_assert(offsetof(isr_msg_t, sofId) == 8);
static_assert(offsetof(isr_msg_t, nxtSolFrameCnt) == 36);
static_assert(offsetof(isr_msg_t, channel) == 40);
static_assert(offsetof(isr_msg_t, timestamp) == 48);
static_assert(offsetof(isr_msg_t, errFlag) == 56);
static_assert(offsetof(isr_msg_t, errOverview) == 64);
static_assert(offsetof(isr_msg_t, errDetail) == 72);
static_assert(sizeof(isr_msg_t) == 360, "isr_msg_t layout");

// A register descriptor of the error tables.
enum isr_err_reg_kind_t : u8 {
    ISR_ERR_REG_CONST = 0,  // the constant value
    ISR_ERR_REG_BIT = 1,    // one bit of a register
};
typedef struct isr_err_reg {
    u8 kind;  // isr_err_reg_kind_t
    u8 value; // constant value
    u8 bit;   // bit number
    u8 reserved;
    u32 addr;  // register address
} isr_err_reg_t;
static_assert(sizeof(isr_err_reg_t) == 8, "isr_err_reg_t layout");

// The ISP node's interrupt record (its full layout belongs to the ISP interrupt handling). It
// begins with isp_isr_head_t, the part this layer touches.
typedef struct isp_isr isp_isr_t;
typedef void (*isp_isr_hw_callback_t)(isp_isr_t *isr, isr_msg_t *msg);

typedef struct isp_isr_head {
    isp_isr_hw_callback_t hwCallback;
    const isr_err_reg_t *pOverviewRegs;                  // ISR_ERR_OVERVIEW_NUM
    const isr_err_reg_t *pDetailRegs;                    // ISR_ERR_DETAIL_NUM
    const u8 (*pErrMap)[ISR_ERR_MAP_COLS];               // ISR_ERR_OVERVIEW_NUM rows
    const char (*pOverviewTexts)[ISR_ERR_TEXT_LEN];      // ISR_ERR_OVERVIEW_NUM
    const char (*pDetailTexts)[ISR_ERR_TEXT_LEN];        // ISR_ERR_DETAIL_NUM
} isp_isr_head_t;
static_assert(sizeof(isp_isr_head_t) == 48, "isp_isr_head_t layout");

// The head of an interrupt record (a record begins with it).
inline isp_isr_head_t *Isp_Isr_Head(isp_isr_t *isr) { return reinterpret_cast<isp_isr_head_t *>(isr); }

// The error tables (read-only data).
extern const isr_err_reg_t g_ispOverviewErrRegs[ISR_ERR_OVERVIEW_NUM];
extern const char g_ispOverviewErrText[ISR_ERR_OVERVIEW_NUM][ISR_ERR_TEXT_LEN];
extern const u8 g_ispErrMap[ISR_ERR_OVERVIEW_NUM][ISR_ERR_MAP_COLS];
extern const isr_err_reg_t g_ispDetailErrRegs[ISR_ERR_DETAIL_NUM];
extern const char g_ispDetailErrText[ISR_ERR_DETAIL_NUM][ISR_ERR_TEXT_LEN];

struct v4l_core;

// Per-camera registration.
typedef struct isr_v4l {
    // The decoder; set only in the registration that holds the node's subscription.
    void (*callback)(struct isr_v4l *reg, struct v4l2_event *event);
    isp_isr_t *pIsr;
    struct v4l_core *pNode;  // the configuration node while the camera is registered
} isr_v4l_t;

extern isr_v4l_t g_isrV4l[ISR_V4L_CAMERA_NUM];

// Registers the camera's interrupt record: takes a reference to the configuration node and, for
// the first reference, subscribes it. The first registration's result is the subscription's (0
// or its failure); later ones return the node's reference count. -22 bad arguments or a camera
// already registered, -19 when the configuration node cannot be acquired.
s32 ISR_Register_V4L_Interrupt(s32 camId, isp_isr_t *isr);
// Drops the camera's reference. The last one unsubscribes and stops the event thread; when the
// subscribing camera leaves first, the subscription passes to a camera still registered.
s32 ISR_Unregister_V4L_Interrupt(s32 camId);

// The decoder: builds the message of one event and calls the record's hardware callback.
void ISR_V4L_Interrupt(isr_v4l_t *reg, struct v4l2_event *event);
// Kind 0: the constant; kind 1: the descriptor's bit of the register whose address matches (the
// last of count pairs wins); 0 when none matches.
u32 ISR_Read_Err_Int_Flag(const isr_err_reg_t *desc, const u32 *addrs, const u32 *values, u32 count);
// Attaches the five error tables to the interrupt record.
void ISP_ISR_Err_Init(isp_isr_t *isr);
