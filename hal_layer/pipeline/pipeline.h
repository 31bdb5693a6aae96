#pragma once
// The node pipeline: one per streaming camera, the engine that turns requests into frames. It
// owns the camera's three nodes (sensor, ISP, SW3A, always called in that order), its command
// register and a claim on the ISP hardware interface. Per frame it takes the record of the pipe
// frame from the camera's frame ring, copies the oldest waiting request into it, polls the nodes
// until they report the frame done, detects dropped frames and sends the shutter notification,
// the metadata result and the buffer result upward.
//
// Threads:
// - Main thread: Pipeline_Create (from the context's request handling), Stream_On,
//   Post_Stream_On, Output_Buffer_Setup, Flush, Dump, Stream_Off, Pipeline_Destroy.
// - Request thread: Execute (one pass) with the result step.
// - "Hal_api_Thread": Handle_Event.
// - ISP interrupt thread: Pipeline_Notify with frame-error notices (the notice queue is locked).
// The pipe frame, the request frame and the state are atomics because those threads read them
// while the request thread moves them on. The per-frame path allocates nothing: requests go into
// the preallocated ring record, notifications and results live on the stack.
#include <atomic>

#include "frame_ctrl.h"
#include "frame_types.h"
#include "hal_types.h"
#include "isp_hw_if.h"
#include "isp_node_view.h"
#include "metadata.h"
#include "node_ops.h"
#include "obj_list.h"
#include "os_types.h"
#include "stream_buf_mgr.h"

struct cmdr;

#define PIPELINE_NODE_NUM 3
#define PIPELINE_FIRST_FRAME_LOG_NUM 5  // request frames 0..4 log their first-frame messages
#define PIPELINE_RECORD_HOLD_STEPS 5    // a record is returned 5n frames after its results

enum pipeline_state_t : u32 {
    PIPELINE_STATE_NONE = 0,
    PIPELINE_STATE_CREATED = 1,
    PIPELINE_STATE_STREAM_ON = 2,  // stream-on issued
    PIPELINE_STATE_RUNNING = 3,    // after the post-stream-on step
    PIPELINE_STATE_STREAM_OFF = 4,
};

// First-frame log bits, one word per request frame 0..4: each message is logged once.
enum pipeline_first_frame_bit_t : u32 {
    PIPELINE_LOG_ISP_STATS_DONE = 0x1,
    PIPELINE_LOG_SW3A_DONE = 0x2,
    PIPELINE_LOG_SENSOR_DONE = 0x4,
    PIPELINE_LOG_ISP_DONE = 0x8,
    PIPELINE_LOG_ALL_DONE = 0x10,
    PIPELINE_LOG_ISP_BUF_DONE = 0x20,
    PIPELINE_LOG_FRAME_RETURNED = 0x40,
};

// The ISP register whose bit 19 lets the error report drop the errors of word 4 (a)
#define PIPELINE_ERR_FILTER_REG 0x83c00000u
#define PIPELINE_ERR_FILTER_REG_BIT (1u << 19)

// What the context hands to Pipeline_Create.
typedef struct pipeline_create_params {
    u32 camId;                          // the context's camera
    metadata_t *pMetadata;              // of the first request: tag 0 is the camera, the rest configure
    layer_cbs_t *pUpper;                // the context's callback block
    stream_config_t *pStreamConfig;     // the camera's stream configuration (kept by the context)
    stream_buf_mgr_t **ppStreamBufMgr;  // the context's table of FRAME_STREAM_NUM managers (entries may be none)
} pipeline_create_params_t;

typedef struct pipeline pipeline_t;
struct pipeline {
    // Process_Result and Notify are the pipeline's own (see Pipeline_Process_Result,
    // Pipeline_Notify); pUpper is the context's block. First member: a pipeline_t* is its block.
    layer_cbs_t callbacks;
    std::atomic<u32> state;  // pipeline_state_t
    u32 camId;               // from metadata tag 0 of the creating request
    u32 ctxCamId;            // as handed in by the creator
    u32 frameStep;           // n: from the ISP node after its Acquire and Query
    stream_config_t *pStreamConfig;
    obj_list_t *pNodeList;      // node_ops_t *, sensor, ISP, SW3A; built at creation, never changed
    obj_queue_t *pNoticeQueue;  // frame_data_t * of frames with a frame-error notice (locked)
    std::atomic<u32> reqFrameNum;   // frame number of the request being executed
    std::atomic<u32> pipeFrameNum;  // frame number of the record being processed
    // Frame a pending event applies from (multi-context), 0 when none. "Hal_api_Thread" and every
    // result thread's per-buffer event use it at once.
    std::atomic<u32> evtApplyFrame;
    u32 firstFrameLog[PIPELINE_FIRST_FRAME_LOG_NUM];  // pipeline_first_frame_bit_t per request frame
    struct cmdr *pCmdr;
    isp_hw_if_t *pHwIf;
    stream_buf_mgr_t *pStreamBufMgr[FRAME_STREAM_NUM];  // by stream index (Output_Buffer_Setup)
    frame_init_data_t *pInitData;  // the camera's node context
    frame_data_t *pCurFrame;       // record of the pipe frame, or none
    frame_ctrl_ops_t *pFrameCtrlOps;
    node_ops_t *pSensorOps;
    node_ops_t *pIspOps;
    node_ops_t *pSw3aOps;
    const isp_node_view_t *pIspView;  // the ISP node's counters and per-frame status
    // Output buffers already dequeued for a frame that was then dropped before its results went
    // out: they belong to the same waiting request and go into the next pipe frame's record.
    stream_buf_t *pCarryDqBuf[FRAME_STREAM_NUM];
    u32 carryDqBufNum;
    // Operations, in slot order.
    s32 (*Stream_On)(pipeline_t *pipeline);
    s32 (*Post_Stream_On)(pipeline_t *pipeline);
    s32 (*Stream_Off)(pipeline_t *pipeline);
    s32 (*Output_Buffer_Setup)(pipeline_t *pipeline, request_t *request, stream_buf_mgr_t **ppStreamBufMgr);
    void *pReserved;
    s32 (*Execute)(pipeline_t *pipeline, request_t *request);
    s32 (*Handle_Event)(pipeline_t *pipeline, node_event_t *event);
    s32 (*Flush)(pipeline_t *pipeline);
    s32 (*Dump)(pipeline_t *pipeline, u64 dumpFlag);
};

// A new pipeline in state 1 with its nodes acquired, queried and initialised, or none (everything
// the attempt built is torn down again, so the next request can retry).
pipeline_t *Pipeline_Create(const pipeline_create_params_t *pParams);
// Flushes the command register, destroys the nodes, the command register, the frame ring and the
// hardware-interface claim, frees the record and clears the handle.
void Pipeline_Destroy(pipeline_t **ppPipeline);

// State 2; every node's Prepare_Stream_Off, then every node's Prepare_Stream_On; the hardware
// interface's Stream_On status as it is. -22 (state unchanged) without an interface.
s32 Pipeline_Stream_On(pipeline_t *pipeline);
// State 3; chooses the start pipe frame (waiting up to 200 x 10 ms for the first statistics) and
// returns the ring slots below it. Always 0.
s32 Pipeline_Post_Stream_On(pipeline_t *pipeline);
// The hardware interface's Stream_Off (state 4), every node's Pre_Stream_Off then
// Prepare_Stream_Off; the Stream_Off status (-22 without an interface, state unchanged).
s32 Pipeline_Stream_Off(pipeline_t *pipeline);
// Records the managers of the request's output streams by stream index; 0.
s32 Pipeline_Output_Buffer_Setup(pipeline_t *pipeline, request_t *request, stream_buf_mgr_t **ppStreamBufMgr);
// One pass for the request: 0 once its results were sent, RET_NOTHING_TO_DO while the frame is
// not complete, or a negative error (never with RET_NOTHING_TO_DO's bits ORed in).
s32 Pipeline_Execute(pipeline_t *pipeline, request_t *request);
// Offers the event to the nodes (sensor, ISP, SW3A) until one handles it; copies status, value
// and apply frame back into the event. The OR of the nodes' statuses; -22 for missing arguments.
s32 Pipeline_Handle_Event(pipeline_t *pipeline, node_event_t *event);
// Every node's Flush(current frame, 1), the command register's Flush, the frame ring cleared.
// 0; -22 without a pipeline or command register; -38 when the ring cannot be cleared.
s32 Pipeline_Flush(pipeline_t *pipeline);
// Every node's Dumping with the dump word in the node context; 0.
s32 Pipeline_Dump(pipeline_t *pipeline, u64 dumpFlag);

// The pipeline's callbacks. Process_Result forwards a result to the context. Notify keeps
// frame-error notices (type 15) for the drop detection and forwards every other notification to
// the context. Nodes reach Pipeline_Notify through the node context (Notify, pPipeline).
s32 Pipeline_Process_Result(pipeline_t *pipeline, request_t *result);
s32 Pipeline_Notify(pipeline_t *pipeline, notify_msg_t *msg);
// The result step, run at the end of every Execute: watchdog, error report, reset request,
// output buffers, shutter and results. 0 when the results went out, else RET_NOTHING_TO_DO. A
// picture named for a later frame than its own (the hardware wrote a frame into the reserved
// buffer) gives up the frames up to it, so the next pipe frame is the next the hardware writes.
s32 Pipeline_Handle_Result(pipeline_t *pipeline);

// Test only: the node tables and ISP-node view that the following Pipeline_Create calls use
// instead of Get_Sensor_Node_Ops, Get_ISP_Node_Ops, Get_SW3A_Node_Ops and Get_ISP_Node_View.
// None (or a record of nones) goes back to the nodes' own.
typedef struct pipeline_test_nodes {
    node_ops_t *pSensorOps;
    node_ops_t *pIspOps;
    node_ops_t *pSw3aOps;
    const isp_node_view_t *pIspView;
} pipeline_test_nodes_t;
void Pipeline_Test_Set_Nodes(const pipeline_test_nodes_t *pNodes);
