#pragma once
// Runtime parameter events and the notifications that rise through the layers. The nodes below
// the HAL consume the events and raise the notifications, so the records sit below every layer.
#include <cstddef>

#include "os_types.h"

enum node_event_status_t : u32 {
    META_EVT_STATUS_NONE = 0,     // an empty pop
    META_EVT_STATUS_PENDING = 1,  // new
    META_EVT_STATUS_HANDLED = 2,
};

enum node_event_dirt_t : u32 {
    META_EVT_DIRT_WRITE = 0,
    META_EVT_DIRT_READ = 1,
};

// A runtime parameter event (an "evt" line or a PC-tool private command).
typedef struct node_event {
    u32 status;      // node_event_status_t
    u32 camId;
    u32 evtId;       // see the id ranges below
    u32 dirt;        // node_event_dirt_t
    u32 data;        // value to write, or the value read
    u32 reserved;
    void *pExtData;  // record of ids whose value does not fit 32 bits
    u32 applyFrame;  // frame the event applies from; the HAL keeps its acknowledged flag in the low byte
    u32 rcvyReq;     // low byte set by a node that needs a recovery (inside the pipeline only)
} node_event_t;

static_assert(offsetof(node_event_t, evtId) == 8);
static_assert(offsetof(node_event_t, dirt) == 12);
static_assert(offsetof(node_event_t, data) == 16);
static_assert(offsetof(node_event_t, pExtData) == 24);
static_assert(offsetof(node_event_t, applyFrame) == 32);
static_assert(offsetof(node_event_t, rcvyReq) == 36);
static_assert(sizeof(node_event_t) == 40, "node_event_t layout");

// The pipeline's work record of one event: the event (recovery request cleared), then what a node
// that needs a recovery fills in.
typedef struct node_event_work {
    node_event_t evt;
    u32 rcvyKind;
    u32 rcvyParam[4];
} node_event_work_t;

static_assert(offsetof(node_event_work_t, rcvyKind) == 40);
static_assert(offsetof(node_event_work_t, rcvyParam) == 44);
static_assert(sizeof(node_event_work_t) == 64, "node_event_work_t layout");

// Event-id space: each range belongs to one consumer.
#define EVT_ID_VERSION_MIN 0x00100u  // read-only version queries (ISP node)
#define EVT_ID_VERSION_MAX 0x001FFu
#define EVT_ID_MANUAL_MIN 0x00200u  // ISP block manual-mode switches (ISP node)
#define EVT_ID_MANUAL_MAX 0x002FFu
#define EVT_ID_MOTOR_MIN 0x10000u  // motor and actuator (sensor node)
#define EVT_ID_MOTOR_MAX 0x1FFFFu
#define EVT_ID_SENSOR_MIN 0x20000u  // sensor (sensor node)
#define EVT_ID_SENSOR_MAX 0x2FFFFu
#define EVT_ID_ISP_MIN 0x30000u  // 0x3MMPP: ISP block of module type MM - 1, parameter PP from 1
#define EVT_ID_ISP_MAX 0x3FFFFu
#define EVT_ID_AE_MIN 0x40101u  // SW3A node
#define EVT_ID_AE_MAX 0x40199u
#define EVT_ID_AWB_MIN 0x40201u
#define EVT_ID_AWB_MAX 0x4029Du
#define EVT_ID_AF_MIN 0x40301u  // handled without action when the camera has no motor
#define EVT_ID_AF_MAX 0x40327u
#define EVT_ID_MWB_MIN 0x40401u  // manual white-balance channel gains
#define EVT_ID_MWB_MAX 0x40403u
#define EVT_ID_FACE_MIN 0x40501u
#define EVT_ID_FACE_MAX 0x40518u
// The id of parameter param (from 1) of the ISP block of module type moduleType.
#define EVT_ID_ISP(moduleType, param) (0x30000u | (((u32)(moduleType) + 1u) << 8) | (u32)(param))
#define EVT_ID_GDC_PPROC 0x31506u  // GDC parameter 6: also raised by the context for post-processing

enum notify_msg_type_t : u32 {
    NOTIFY_MSG_SHUTTER = 1,
    NOTIFY_MSG_ERROR = 2,
    NOTIFY_MSG_EVENT_ACK = 3,
    NOTIFY_MSG_RECOVERY = 4,
    NOTIFY_MSG_FRAME_ERROR = 15,  // stays inside the pipeline
};

#define NOTIFY_RCVY_ISP_RESET 6u

// A notification; copied whole between threads. Addresses are kept as two u32, high half first.
typedef struct notify_msg {
    u32 type;  // notify_msg_type_t
    u32 camId;
    u32 frameNum;
    union {
        struct {
            u64 timestamp;
        } shutter;
        struct {
            u32 errAddrHi;  // the frame's error words (u64 each; word 0 the summary, bit 48 = error present)
            u32 errAddrLo;
            u32 errNum;
            u32 textAddrHi;  // the error text lines (an array of string pointers)
            u32 textAddrLo;
            u32 textNum;
            u32 hwCamId;
            u32 hwFrameCnt;
        } error;
        node_event_t evtAck;
        struct {
            u32 kind;  // NOTIFY_RCVY_ISP_RESET, ...
            u32 param[4];
        } rcvy;
    } msg;
} notify_msg_t;

static_assert(offsetof(notify_msg_t, frameNum) == 8);
static_assert(offsetof(notify_msg_t, msg) == 16);
static_assert(offsetof(notify_msg_t, msg.error.errNum) == 24);
static_assert(offsetof(notify_msg_t, msg.error.textAddrHi) == 28);
static_assert(offsetof(notify_msg_t, msg.error.hwFrameCnt) == 44);
static_assert(offsetof(notify_msg_t, msg.rcvy.param) == 20);
static_assert(sizeof(notify_msg_t) == 56, "notify_msg_t layout");

// Splits an address into the two words a notification stores, high half first.
inline void Notify_Msg_Pack_Addr(const void *addr, u32 *hi, u32 *lo)
{
    u64 value = reinterpret_cast<u64>(addr);
    *hi = static_cast<u32>(value >> 32);
    *lo = static_cast<u32>(value);
}

inline void *Notify_Msg_Unpack_Addr(u32 hi, u32 lo)
{
    return reinterpret_cast<void *>((static_cast<u64>(hi) << 32) | lo);
}
