#pragma once
// The camera context: the per-camera layer between the HAL and the node pipeline. It keeps the
// camera's stream configuration, runs the camera's request thread ("Hal_Req_Thread_%u") and
// result thread ("Hal_Result_Thread_%u"), owns the stream buffer managers of its output streams
// and its pipeline, imports the application's buffers and queues them to the hardware, carries
// results and notifications up, switches a camera without an answering sensor to the DDR offline
// input, runs the post-processing (GDC) stream, and flushes and closes.
//
// Threads:
// - Main thread: every operation (through the HAL).
// - Request thread: Context_Execute_Request (the pipeline's Execute).
// - Result thread: Context_Execute_Result (buffer return, the upper callbacks, and in
//   post-processing mode the pipeline's Handle_Event).
// - "Hal_api_Thread": Context_Handle_Event.
// Requests and results cross between threads only as heap copies in the workers' thread-safe
// queues; the receiving thread frees them. The state, the flushing flag and the pipeline handle
// are read by several threads and are atomics.
#include <atomic>
#include <cstddef>

#include "event_types.h"
#include "frame_types.h"
#include "hal_types.h"
#include "metadata.h"
#include "obj_list.h"
#include "os_types.h"
#include "stream_buf_mgr.h"
#include "thread_os.h"

struct pipeline;

#define CONTEXT_NUM_MAX 16
#define CONTEXT_REQ_QUEUE_MAX 6          // requests waiting at once; a further one gets -16
#define CONTEXT_THREAD_INTERVAL_US 500   // both workers poll this often
#define CONTEXT_FLUSH_PASSES 801         // flush waits at most this many passes ...
#define CONTEXT_FLUSH_SLEEP_MS 5         // ... this far apart
#define CONTEXT_PPROC_STREAM_ID 64       // the post-processing stream
#define CONTEXT_DDR_OFFLINE_WIDTH 3264   // offline input size when the environment names none
#define CONTEXT_DDR_OFFLINE_HEIGHT 2160
#define CONTEXT_DDR_OFFLINE_FPS 30.0f
#define CONTEXT_DDR_OFFLINE_IMG_TYPE 7   // RAW10
// A request whose buffer the driver refused (VIDIOC_QBUF) is queued again this long after the
// refusal; refusals without a single success for CONTEXT_QBUF_GIVE_UP_US end the camera's stream.
#define CONTEXT_QBUF_RETRY_US 10000u
#define CONTEXT_QBUF_GIVE_UP_US 1000000u

enum context_state_t : u32 {
    CONTEXT_STATE_NONE = 0,     // not set up
    CONTEXT_STATE_READY = 1,    // instance made
    CONTEXT_STATE_IDLE = 4,     // the request thread saw no pipeline or the flushing flag
    CONTEXT_STATE_DRAINED = 5,  // the result thread found nothing to do while idle
};

// Queue indices of the two workers.
enum : u32 {
    CONTEXT_REQ_QUEUE = 0,     // request thread: request copies
    CONTEXT_RESULT_QUEUE = 0,  // result thread: result copies
    CONTEXT_NOTIFY_QUEUE = 1,  // result thread: notification copies
};

// The application's buffer record as the context reads and writes it: the device's pool buffer.
// The first 64-bit word (camera, stream, frame) is the key the device matches results by.
typedef struct ctx_app_buf {
    u16 camId;
    u16 streamId;
    u32 frameNum;                // written back when the buffer returns
    u32 bufId;                   // the buffer's index in its pool
    u32 state;                   // the pool's
    u64 timestamp;               // the device's 64-bit word kept for the context: the frame's timestamp
    stream_info_t *pStreamInfo;  // the pool's description
    u64 bufAddr;                 // CPU address (0 for dma-heap buffers); written back on return
    s32 fd;                      // import words: the dma-buf descriptor ...
    u32 allocKind;               // ... and how to import it (1: a dma-buf to be mapped)
} ctx_app_buf_t;

static_assert(offsetof(ctx_app_buf_t, streamId) == 2);
static_assert(offsetof(ctx_app_buf_t, frameNum) == 4);
static_assert(offsetof(ctx_app_buf_t, bufId) == 8);
static_assert(offsetof(ctx_app_buf_t, timestamp) == 16);
static_assert(offsetof(ctx_app_buf_t, pStreamInfo) == 24);
static_assert(offsetof(ctx_app_buf_t, bufAddr) == 32);
static_assert(offsetof(ctx_app_buf_t, fd) == 40);
static_assert(offsetof(ctx_app_buf_t, allocKind) == 44);
static_assert(sizeof(ctx_app_buf_t) == 48, "ctx_app_buf_t layout");

typedef struct context context_t;

// One output buffer of a request on its way to the hardware.
typedef struct ctx_taken {
    stream_buf_mgr_t *pMgr;
    stream_buf_t *pApp;       // the imported application buffer
    stream_buf_t *pInternal;  // the post-processing buffer queued in its place, or none
} ctx_taken_t;

// The hardware enqueue of the camera's requests. A refused buffer goes back to its manager; the
// buffers of the request already with the driver stay there (a driver cannot hand one back), and
// the device's next offer of the same request queues the rest, so every stream keeps its frame
// order. Main thread only.
typedef struct ctx_qbuf {
    request_t *pCopy;           // the copy for the request thread while the request is half queued
    const request_t *pRequest;  // the device's request it copies
    u32 nextIndex;              // the output entry queued next
    u32 takenNum;
    ctx_taken_t taken[STREAM_NUM_MAX];  // the entries queued so far
    u64 retryAtUs;    // no attempt before this time (steady clock)
    u64 failFromUs;   // the first refusal since the last success (0: none)
    u32 failNum;      // refusals since the last success
    s32 lastRes;
    u8 ended;         // refused for CONTEXT_QBUF_GIVE_UP_US: the camera sends nothing more
} ctx_qbuf_t;

// The nine operations, in slot order; each returns a signed status.
typedef struct context_ops {
    s32 (*Open)(context_t *context);
    s32 (*Get_Capability)(context_t *context, metadata_t *metadata);
    s32 (*Initialize)(context_t *context, layer_cbs_t *upper);
    s32 (*Configure_Streams)(context_t *context, stream_config_t *config);
    s32 (*Process_Request)(context_t *context, request_t *request);
    s32 (*Handle_Event)(context_t *context, node_event_t *event);
    s32 (*Flush)(context_t *context);
    s32 (*Dump)(context_t *context, u64 dumpFlag);
    s32 (*Close)(context_t *context);
} context_ops_t;

struct context {
    // Context_Process_Result, Context_Notify, the HAL's block of this camera. First member: the
    // pipeline calls back with this block, which is the context.
    layer_cbs_t cbs;
    std::atomic<u32> state;   // context_state_t
    std::atomic<u8> flushing; // set by Context_Flush, cleared at the end of Context_Close
    u32 camId;
    u32 nextReqFrame;         // the request frame expected next; 0 after open
    stream_config_t *pStreamCfg;
    std::atomic<struct pipeline *> pPipeline;  // made on the first request
    u8 ddrOfflineFallback;    // the camera's sensor probe failed: DDR offline input
    // Why the first request could not make everything the camera streams with (0: nothing
    // missing); refused once the camera has joined the shared stream-on, so the others stream.
    s32 startRes;
    thread_os_t *pReqThread;
    thread_os_t *pResultThread;
    // Set by Open once both worker handles are stored: a worker's pass reads its own handle from
    // here, and the threads start before Open has stored them.
    std::atomic<u8> workersReady;
    obj_queue_t *pPprocFreeQ;     // internal post-processing buffers ready for the hardware
    obj_queue_t *pPprocPendingQ;  // application buffers waiting for their post-processed frame
    obj_queue_t *pPprocThirdQ;    // made and destroyed with the other two, not used otherwise
    u8 pprocMode;                 // gdcMode set and at least two output streams
    // Frames whose geometry run failed: never delivered as a picture. The count since the
    // post-processing stream was made; the flag while the last run failed (one console line a
    // burst of failures).
    u32 pprocDropped;
    u8 pprocFailing;
    stream_buf_mgr_t *pPprocBufMgr;
    stream_buf_mgr_t *pBufMgr[STREAM_NUM_MAX];  // by stream index
    context_ops_t ops;
    ctx_qbuf_t qbuf;
};

extern context_t g_context[CONTEXT_NUM_MAX];

// The context of a camera, or none (-22 logged) above 15. The first call sets the entry up.
context_t *Context_Get_Instance(u32 camId);

// The operations (also in context_t::ops).
// Next request frame 0; starts the two workers. 0, or -38 (no worker left running) when either
// cannot be started.
s32 Context_Open(context_t *context);
// Metadata tag 0 = the camera index.
s32 Context_Get_Capability(context_t *context, metadata_t *metadata);
s32 Context_Initialize(context_t *context, layer_cbs_t *upper);
// Checks the configuration against the hardware environment, takes ISP output ports and fills
// the streams' sizes; switches a camera without sensor to the DDR offline input. 0, -22 (no
// suitable stream; ports taken by the call are given back), -38 (no stream configurations).
s32 Context_Configure_Streams(context_t *context, stream_config_t *config);
// The first request builds the managers and the pipeline and answers RET_NOTHING_TO_DO; the next
// streams on; then requests are imported, queued and handed to the request thread. -16 while six
// requests wait. A buffer the driver refuses is reported with the camera, stream, buffer and frame
// and goes back to its manager; the request answers RET_NOTHING_TO_DO and is queued on from that
// buffer when the device offers it again, CONTEXT_QBUF_RETRY_US later at the earliest. Refusals
// without a success for CONTEXT_QBUF_GIVE_UP_US end the camera's stream (reported): from then on
// every request answers RET_NOTHING_TO_DO and nothing reaches the hardware.
s32 Context_Process_Request(context_t *context, request_t *request);
// The pipeline's Handle_Event; 0 without a pipeline.
s32 Context_Handle_Event(context_t *context, node_event_t *event);
// Raises the flushing flag and waits for both workers to drain (-110 after 801 x 5 ms), then the
// pipeline's Flush.
s32 Context_Flush(context_t *context);
s32 Context_Dump(context_t *context, u64 dumpFlag);
// Streams off, joins the workers, destroys the pipeline and the managers, gives the ports back.
// The whole teardown runs whatever fails; the result is the stream-off's, or the first refusal
// of the camera's own video nodes at the (shared) stream-off.
s32 Context_Close(context_t *context);

// A result's output slot left null (below its outputStreamNum) stands for a buffer of the request
// whose frame was dropped on the way up (its post-processing failed): its stream gets no picture of
// that frame, and the layers above give the buffer back with the request.

// Callbacks given to the pipeline: copies go to the result thread's queues.
s32 Context_Process_Result(layer_cbs_t *cbs, request_t *result);
s32 Context_Notify(layer_cbs_t *cbs, notify_msg_t *msg);

// Worker passes.
s32 Context_Execute_Request(void *pContext, void *pData);
s32 Context_Execute_Result(void *pContext, void *pData);

// Test only: the function the context starts its workers with (none: Thread_OS_Create), so a
// test can make a start fail.
void Context_Test_Set_Thread_Create(thread_os_t *(*create)(const thread_os_params_t *params));
// Test only: puts every entry back to its never-used state (threads must have been closed).
void Context_Test_Reset(void);
