#pragma once
// The operation table every pipeline node publishes (sensor, ISP, SW3A). The pipeline walks its
// nodes in that order and calls one slot of each; an empty slot is skipped.
#include "event_types.h"
#include "frame_types.h"
#include "os_types.h"

// Slot indices, in table order.
enum node_op_slot_t : u32 {
    NODE_OP_ACQUIRE = 0,
    NODE_OP_QUERY = 1,
    NODE_OP_INITIAL = 2,
    NODE_OP_PREPARE_STREAM_ON = 3,
    NODE_OP_HANDLE_EVENTS = 4,
    NODE_OP_EXECUTE = 5,
    NODE_OP_FLUSH = 6,
    NODE_OP_PRE_STREAM_OFF = 7,
    NODE_OP_PREPARE_STREAM_OFF = 8,
    NODE_OP_DESTROY = 9,
    NODE_OP_DUMPING = 10,
    NODE_OP_NUM = 11,
};

// Flag of the Flush slot.
#define NODE_FLUSH_AT_DROP 0u   // the frame is given up because the hardware moved past it
#define NODE_FLUSH_AT_FLUSH 1u  // the pipeline is flushed

typedef struct node_ops {
    s32 (*Acquire)(frame_init_data_t *pInitData);
    s32 (*Query)(frame_init_data_t *pInitData);
    s32 (*Initial)(frame_init_data_t *pInitData);
    s32 (*Prepare_Stream_On)(frame_init_data_t *pInitData);
    // The node that owns the event sets its status to 2 (and fills the value of a read); a node
    // that needs a recovery sets the recovery-request byte and fills kind and parameters.
    s32 (*Handle_Events)(frame_init_data_t *pInitData, node_event_work_t *pEvtWork);
    // Called on every pass until the frame is done: returns at once when its input is not ready.
    s32 (*Execute)(frame_data_t *pFrameData);
    s32 (*Flush)(frame_data_t *pFrameData, u32 flag);
    s32 (*Pre_Stream_Off)(frame_init_data_t *pInitData);
    s32 (*Prepare_Stream_Off)(frame_init_data_t *pInitData);
    s32 (*Destroy)(frame_init_data_t *pInitData);
    s32 (*Dumping)(frame_init_data_t *pInitData);
} node_ops_t;

static_assert(sizeof(node_ops_t) == NODE_OP_NUM * sizeof(void *), "node_ops_t has eleven slots");
