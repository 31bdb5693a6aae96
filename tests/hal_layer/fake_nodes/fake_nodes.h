#pragma once
// Fake pipeline nodes for the pipeline, context and HAL tests: a sensor, an ISP and a SW3A node
// that record their calls, set their done flags on the frame record when the test lets them, and
// an ISP-node view whose counters and per-frame status the test drives.
//
// Use: Fake_Nodes_Install() (in SetUp, after the sim reset) puts the fakes in place of the real
// node tables for every following Pipeline_Create and clears all fake state; Fake_Nodes_Uninstall()
// gives the real tables back. Everything below is per camera (0..15).
//
// Threads: the controls and counters are atomics, the call log has its own lock, so a test may
// drive the fakes from its own thread while the context's request thread and "Hal_api_Thread"
// call the nodes.
#include <atomic>
#include <string>
#include <vector>

#include "event_types.h"
#include "frame_types.h"
#include "isp_node_view.h"
#include "node_ops.h"
#include "os_types.h"

enum fake_node_id_t : u32 {
    FAKE_NODE_SENSOR = 0,
    FAKE_NODE_ISP = 1,
    FAKE_NODE_SW3A = 2,
    FAKE_NODE_NUM = 3,
};

// Timestamp the fake ISP node gives frame f's status when it marks the frame done (unless the
// test set one): the shutter must carry it.
constexpr u64 Fake_Frame_Timestamp(u32 frameNum) { return 1000000ull * (static_cast<u64>(frameNum) + 1); }

// One recorded node call (Execute calls are counted, not logged: they run on every pass).
typedef struct fake_node_call {
    u32 node;      // fake_node_id_t
    u32 op;        // node_op_slot_t
    u32 camId;
    u32 frameNum;  // Flush: the record's frame; Handle_Events: the event's apply frame
    u32 evtId;     // Handle_Events: the event id
    u32 flag;      // Flush: the flag
} fake_node_call_t;

// A rule by which a node handles the events of an id range (first match wins).
typedef struct fake_evt_rule {
    u32 evtMin;
    u32 evtMax;
    u32 readValue;   // value a read gets
    s32 ret;         // status Handle_Events returns
    u8 rcvy;         // 1: request a recovery
    u32 rcvyKind;
    u32 rcvyParam[4];
} fake_evt_rule_t;

#define FAKE_EVT_RULE_NUM 4

// What a test drives for one camera.
typedef struct fake_cam {
    // Done controls: while set, the node's Execute marks each frame it sees done (sensor:
    // sensorNodeDone, ISP: ispExeDone, SW3A: the SW3A-done stage flag).
    std::atomic<u8> done[FAKE_NODE_NUM];
    // While set, the ISP node's Execute also sets the frame's statistics-done flag.
    std::atomic<u8> statsDone;
    // Output bits the ISP node's Execute ORs into the frame's status done word when it marks the
    // frame done (0: none; the test may then set them itself through Fake_Isp_Frame_Status).
    std::atomic<u16> outputBits;
    // The view.
    std::atomic<u32> sofCount;
    std::atomic<u32> lastStatsFrame;
    std::atomic<u32> lastEolFrame;
    std::atomic<u32> frameStep;  // 1 after Fake_Nodes_Install
    std::atomic<u32> statsDelay;
    std::atomic<u32> applyDelay;
    std::atomic<u8> multiContext;
    std::atomic<u8> singleInterval;
    isp_frame_status_t frameStatus[FRAME_RING_SIZE];
    // Frame + 1 whose status each slot holds (0: none); a slot met for another frame starts cleared.
    std::atomic<u32> frameStatusOwner[FRAME_RING_SIZE];
    // Counters of the Execute calls and the last frame each node executed.
    std::atomic<u32> execCount[FAKE_NODE_NUM];
    std::atomic<u32> lastExecFrame[FAKE_NODE_NUM];
    // The node context the pipeline handed to Acquire (for notices), none before.
    std::atomic<frame_init_data_t *> pInitData;
} fake_cam_t;

// Puts the fakes in place of the node tables and clears every camera's state (done controls
// off, counters 0, frame step 1, no rules, empty log).
void Fake_Nodes_Install(void);
// The real node tables again.
void Fake_Nodes_Uninstall(void);

fake_cam_t *Fake_Cam(u32 camId);
// Sets all three done controls (and statistics done) of the camera, and the output bits.
void Fake_Nodes_Finish_At_Once(u32 camId, u16 outputBits);
// The status record the view hands out for frame f of the camera.
isp_frame_status_t *Fake_Isp_Frame_Status(u32 camId, u32 frameNum);

// Adds an event rule to a node (all cameras).
void Fake_Nodes_Add_Evt_Rule(u32 node, const fake_evt_rule_t *pRule);

// Sends a frame-error notice for frame f through the node context the pipeline gave the ISP
// node, as the interrupt thread does. The Notify status; -19 before Acquire.
s32 Fake_Isp_Send_Frame_Error(u32 camId, u32 frameNum);

// A function the fakes call after recording each call (Execute excepted), on the calling thread;
// none to stop. Fake_Nodes_Install clears it.
typedef void (*fake_node_hook_t)(u32 node, u32 op, u32 camId, void *pArg);
void Fake_Nodes_Set_Hook(fake_node_hook_t hook, void *pArg);

// The recorded calls of a camera, in order.
std::vector<fake_node_call_t> Fake_Nodes_Calls(u32 camId);
// The same as text, e.g. "sensor.Acquire", "isp.Flush", "sw3a.Handle_Events"; only the slots whose
// bit (1u << node_op_slot_t) is in opMask.
std::vector<std::string> Fake_Nodes_Trace(u32 camId, u32 opMask = 0xFFFFFFFFu);
void Fake_Nodes_Clear_Calls(void);
const char *Fake_Node_Name(u32 node);
const char *Fake_Op_Name(u32 op);

// The fake tables and view (Fake_Nodes_Install hands them to the pipeline).
node_ops_t *Fake_Node_Ops(u32 node);
const isp_node_view_t *Fake_Isp_View(void);
