#pragma once
// The HAL: the process-wide camera hardware abstraction between the camera devices and the
// per-camera contexts. It dispatches the per-camera operations to the camera's context, counts
// the open cameras, prints the request, configuration and result summaries, reads the board
// identity at every open, and owns the runtime-event path: the events a request's metadata
// carries move into the HAL event queue and are handled one per wake on "Hal_api_Thread", which
// also sends their acknowledgements.
//
// Threads:
// - Main thread: every operation.
// - "Hal_api_Thread": Hal_Handle_Event (the context's and pipeline's Handle_Event, the
//   acknowledgements).
// - Result threads: Hal_Process_Result and Hal_Notify.
// The event queue is thread-safe; an event stays in it while it is handled. The context slots are
// written by the main thread and read by "Hal_api_Thread"; a camera's close and the handling of
// its events exclude each other through the event lock.
#include <atomic>

#include "context.h"
#include "frame_types.h"
#include "hal_types.h"
#include "metadata.h"
#include "obj_list.h"
#include "os_types.h"
#include "stream_buf_mgr.h"
#include "thread_os.h"

#define HAL_CAMERA_NUM 16
#define HAL_EVT_SLEEP_US 500  // "Hal_api_Thread" pauses this long after each event
#define HAL_BOARD_LINE_SIZE 256

typedef struct hal hal_t;

// The nine HAL operations, in slot order (camera index second).
typedef struct hal_ops {
    s32 (*Probe)(hal_t *hal, u32 camId);
    s32 (*Open)(hal_t *hal, u32 camId);
    s32 (*Get_Capability)(hal_t *hal, u32 camId, metadata_t *metadata);
    s32 (*Initialize)(hal_t *hal, u32 camId, layer_cbs_t *upper);
    s32 (*Configure_Streams)(hal_t *hal, u32 camId, stream_config_t *config);
    s32 (*Process_Request)(hal_t *hal, u32 camId, request_t *request);
    s32 (*Flush)(hal_t *hal, u32 camId);
    s32 (*Dump)(hal_t *hal, u32 camId, u64 dumpFlag);
    s32 (*Close)(hal_t *hal, u32 camId);
} hal_ops_t;

// The buffer-manager operations (not used by the application).
typedef struct hal_buf_ops {
    s32 (*Buf_Mgr_Acquire)(hal_t *hal, stream_info_t *pStreamInfo);
    s32 (*Buf_Mgr_Release)(hal_t *hal, stream_info_t *pStreamInfo);
    stream_buf_t *(*Buf_Get)(hal_t *hal, stream_info_t *pStreamInfo, u8 flag);
    s32 (*Buf_Return)(hal_t *hal, stream_buf_t *pStreamBuf);
} hal_buf_ops_t;

struct hal {
    layer_cbs_t cbs[HAL_CAMERA_NUM];  // per camera: Hal_Process_Result, Hal_Notify, the wrapper's block
    thread_os_t *pEvtThread;          // "Hal_api_Thread"
    obj_queue_t *pEvtQueue;           // node_event_t heap copies (thread-safe)
    u32 nextPrintFrame[HAL_CAMERA_NUM];  // request frame whose summary is printed next
    std::atomic<context_t *> pContext[HAL_CAMERA_NUM];  // open cameras
    stream_buf_mgr_t *pBufMgr[HAL_CAMERA_NUM][STREAM_NUM_MAX];  // the buffer-manager operations' own
    u8 activeCtxNum;                  // open cameras
    const hal_ops_t *pOps;            // g_halOps
    const hal_buf_ops_t *pBufOps;     // g_bufOps
    mutex_os_t *pEvtLock;             // held while an event is handled and while a camera closes
};

extern hal_t g_Hal;
extern const hal_ops_t g_halOps;
extern const hal_buf_ops_t g_bufOps;

hal_t *Hal_Get_Instance(void);

s32 Hal_Probe(hal_t *hal, u32 camId);
// Reads the board identity, opens the camera's context, counts the open cameras.
s32 Hal_Open(hal_t *hal, u32 camId);
s32 Hal_Get_Capability(hal_t *hal, u32 camId, metadata_t *metadata);
// Chains the camera's block under upper, initialises the context, and makes the event queue and
// "Hal_api_Thread" when there are none.
s32 Hal_Initialize(hal_t *hal, u32 camId, layer_cbs_t *upper);
s32 Hal_Configure_Streams(hal_t *hal, u32 camId, stream_config_t *config);
// Stamps the active camera count on frame 0, prints the summary once per frame number, moves the
// request's events to "Hal_api_Thread" and hands the request to the context (its status as is).
s32 Hal_Process_Request(hal_t *hal, u32 camId, request_t *request);
s32 Hal_Flush(hal_t *hal, u32 camId);
s32 Hal_Dump(hal_t *hal, u32 camId, u64 dumpFlag);
// Closes the context; the last open camera also ends "Hal_api_Thread" and the event queue.
s32 Hal_Close(hal_t *hal, u32 camId);

// Callbacks of the HAL's blocks.
s32 Hal_Process_Result(layer_cbs_t *cbs, request_t *result);
s32 Hal_Notify(layer_cbs_t *cbs, notify_msg_t *msg);

// One pass of "Hal_api_Thread": at most one event.
s32 Hal_Handle_Event(void *pHal, void *pData);

s32 Hal_Buf_Mgr_Acquire(hal_t *hal, stream_info_t *pStreamInfo);
s32 Hal_Buf_Mgr_Release(hal_t *hal, stream_info_t *pStreamInfo);
stream_buf_t *Hal_Buf_Get(hal_t *hal, stream_info_t *pStreamInfo, u8 flag);
s32 Hal_Buf_Return(hal_t *hal, stream_buf_t *pStreamBuf);

// Prints the board vendor, name and serial from /sys/class/dmi/id on standard output and keeps
// the name (line end included) in BoardName. 0, or -1 at the first file that cannot be opened.
s32 Read_Qor_BaseBoard_Info(void);

// Test only: ends "Hal_api_Thread", frees the queued events and clears every slot and count.
void Hal_Test_Reset(void);
