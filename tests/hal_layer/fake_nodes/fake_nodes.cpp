// Fake sensor, ISP and SW3A nodes with a test-driven ISP-node view.
#include "fake_nodes.h"

#include <cstring>
#include <mutex>

#include "pipeline.h"

namespace {

// The state a test shares with the running pipeline, one entry per camera. Tests set the fields
// through Fake_Cam, while Fake_Execute and the view getters read them from whichever thread the
// pipeline uses. None of this is under g_lock. The fields are separate atomics, so several of them
// cannot be changed as one step, and where a group matters the order of the stores counts.
fake_cam_t g_cams[FRAME_CAM_NUM];

std::mutex g_lock;  // the call log and the event rules
std::vector<fake_node_call_t> g_calls;
std::vector<fake_evt_rule_t> g_rules[FAKE_NODE_NUM];

// Also stands in for the camera number when a node is called without init data or frame, so such a
// call is still logged but does not show up under a real camera in Fake_Nodes_Calls.
constexpr u32 k_noFrame = 0xFFFFFFFFu;

fake_cam_t *Cam_Of(u32 camId) { return camId < FRAME_CAM_NUM ? &g_cams[camId] : nullptr; }

std::atomic<fake_node_hook_t> g_hook{nullptr};
std::atomic<void *> g_hookArg{nullptr};

// Logs first, then runs the hook on the calling thread, so a hook that blocks holds the pipeline
// inside that node call. The inner scope drops g_lock before the hook: a hook that reads
// Fake_Nodes_Calls would otherwise deadlock on the non-recursive mutex.
void Record(u32 node, u32 op, u32 camId, u32 frameNum = 0, u32 evtId = 0, u32 flag = 0)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_calls.push_back({node, op, camId, frameNum, evtId, flag});
    }
    fake_node_hook_t hook = g_hook.load();
    if (hook != nullptr) hook(node, op, camId, g_hookArg.load());
}

u32 Cam_Id(const frame_init_data_t *init) { return init != nullptr ? init->camId : k_noFrame; }

// The status slot of frame f, cleared when it last held another frame.
isp_frame_status_t *Status_Slot(fake_cam_t *c, u32 frameNum)
{
    // Frames f and f + FRAME_RING_SIZE share a slot. The owner is kept as frameNum + 1, so the 0
    // left by Reset_Cam means "no owner" and frame 0 still claims its slot. The exchange tests and
    // claims in one step. Any lookup, even one meant only to read, takes the slot over and clears
    // what another frame left there.
    const u32 slot = frameNum % FRAME_RING_SIZE;
    isp_frame_status_t *st = &c->frameStatus[slot];
    if (c->frameStatusOwner[slot].exchange(frameNum + 1) != frameNum + 1) {
        st->status.store(0);
        st->timestamp.store(0);
        st->pending.store(0);
        st->doneBits.store(0);
    }
    return st;
}

// An operation the fake only records.
template <u32 N, u32 Op>
s32 Fake_Note(frame_init_data_t *init)
{
    Record(N, Op, Cam_Id(init));
    return RET_OK;
}
template <u32 N>
constexpr s32 (*Fake_Query)(frame_init_data_t *) = Fake_Note<N, NODE_OP_QUERY>;
template <u32 N>
constexpr s32 (*Fake_Prepare_Stream_On)(frame_init_data_t *) = Fake_Note<N, NODE_OP_PREPARE_STREAM_ON>;
template <u32 N>
constexpr s32 (*Fake_Pre_Stream_Off)(frame_init_data_t *) = Fake_Note<N, NODE_OP_PRE_STREAM_OFF>;
template <u32 N>
constexpr s32 (*Fake_Prepare_Stream_Off)(frame_init_data_t *) = Fake_Note<N, NODE_OP_PREPARE_STREAM_OFF>;

template <u32 N>
s32 Fake_Acquire(frame_init_data_t *init)
{
    Record(N, NODE_OP_ACQUIRE, Cam_Id(init));
    // Only the ISP fake keeps the init data, because Fake_Isp_Send_Frame_Error needs its Notify
    // and pPipeline. The pointer is borrowed from the pipeline.
    if (N == FAKE_NODE_ISP && init != nullptr && init->camId < FRAME_CAM_NUM) g_cams[init->camId].pInitData.store(init);
    return RET_OK;
}

// The timeout is in microseconds: at 30 fps, 100 * 1000000 / 30 gives 3333333. With fps at 0 the
// field is left as it was, which also avoids the division by zero.
template <u32 N>
s32 Fake_Initial(frame_init_data_t *init)
{
    Record(N, NODE_OP_INITIAL, Cam_Id(init));
    // As the ISP node does: the output watchdog waits 100 frame periods.
    if (N == FAKE_NODE_ISP && init != nullptr && init->fps > 0.0f)
        init->watchdogTimeout = static_cast<u64>(100.0 * 1000000.0 / init->fps);
    return RET_OK;
}

template <u32 N>
s32 Fake_Destroy(frame_init_data_t *init)
{
    Record(N, NODE_OP_DESTROY, Cam_Id(init));
    // After this a frame error for the camera returns RET_NO_DEVICE instead of calling through
    // init data that the pipeline may already have released.
    if (N == FAKE_NODE_ISP && init != nullptr && init->camId < FRAME_CAM_NUM) g_cams[init->camId].pInitData.store(nullptr);
    return RET_OK;
}

template <u32 N>
s32 Fake_Dumping(frame_init_data_t *init)
{
    // The flag logged is the upper half of the 64-bit dumpFlag: 0x0000000200000001 is recorded as
    // 2.
    Record(N, NODE_OP_DUMPING, Cam_Id(init), 0, 0, init != nullptr ? static_cast<u32>(init->dumpFlag >> 32) : 0);
    return RET_OK;
}

template <u32 N>
s32 Fake_Handle_Events(frame_init_data_t *init, node_event_work_t *work)
{
    if (work == nullptr) return RET_BAD_VALUE;
    // Recorded before the rules are searched, so the log holds each event offered to the node,
    // including those no rule takes.
    Record(N, NODE_OP_HANDLE_EVENTS, Cam_Id(init), work->evt.applyFrame, work->evt.evtId);
    fake_evt_rule_t rule;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        const fake_evt_rule_t *found = nullptr;
        // The range includes both ends and the first match in order of adding wins. With rules
        // 0x10-0x1F and then 0x12-0x12, event 0x12 gets the first one.
        for (const fake_evt_rule_t &r : g_rules[N]) {
            if (work->evt.evtId >= r.evtMin && work->evt.evtId <= r.evtMax) {
                found = &r;
                break;
            }
        }
        if (found == nullptr) return RET_NOTHING_TO_DO;
        // Copied while locked, since a rule added by a test may reallocate the vector and leave
        // found dangling.
        rule = *found;
    }
    // The event counts as handled whatever the rule returns, so a rule can pair an error code with
    // a handled status. Data is replaced for reads only; a write keeps the value it came with.
    work->evt.status = META_EVT_STATUS_HANDLED;
    if (work->evt.dirt == META_EVT_DIRT_READ) work->evt.data = rule.readValue;
    if (rule.rcvy != 0) {
        work->evt.rcvyReq = 1;
        work->rcvyKind = rule.rcvyKind;
        memcpy(work->rcvyParam, rule.rcvyParam, sizeof work->rcvyParam);
    }
    return rule.ret;
}

// Not passed to Record: Execute shows up neither in the call log nor at the hook, only in
// execCount and lastExecFrame, which also count runs that leave the frame unfinished.
template <u32 N>
s32 Fake_Execute(frame_data_t *frame)
{
    if (frame == nullptr || frame->camId >= FRAME_CAM_NUM) return RET_BAD_VALUE;
    fake_cam_t &c = g_cams[frame->camId];
    const u32 frameNum = frame->frameNum.load(std::memory_order_relaxed);
    c.execCount[N].fetch_add(1);
    c.lastExecFrame[N].store(frameNum);
    // Checked ahead of the done flag, so a test can deliver the statistics of a frame while its
    // ISP node still returns RET_NOTHING_TO_DO.
    if (N == FAKE_NODE_ISP && c.statsDone.load() != 0) {
        frame->isStatsInputReady = 1;
        frame->ispStatsDone = 1;
    }
    if (c.done[N].load() == 0) return RET_NOTHING_TO_DO;
    if (N == FAKE_NODE_SENSOR) frame->sensorNodeDone = 1;
    if (N == FAKE_NODE_SW3A) frame->sw3aStage[FRAME_SW3A_DONE_STAGE] = 1;
    if (N == FAKE_NODE_ISP) {
        isp_frame_status_t *st = Status_Slot(&c, frameNum);
        u64 zero = 0;
        // Sets the timestamp only while it is 0, so one that a test or an earlier run stored for
        // this frame stays.
        st->timestamp.compare_exchange_strong(zero, Fake_Frame_Timestamp(frameNum));
        const u16 bits = c.outputBits.load();
        // Bits are added to those a test has already set through Fake_Isp_Frame_Status. With
        // outputBits at 0 the node finishes but the outputs stay open for the test to complete.
        if (bits != 0) st->doneBits.fetch_or(bits);
        frame->ispExeDone = 1;
    }
    return RET_OK;
}

template <u32 N>
s32 Fake_Flush(frame_data_t *frame, u32 flag)
{
    Record(N, NODE_OP_FLUSH, frame != nullptr ? frame->camId : k_noFrame,
           frame != nullptr ? frame->frameNum.load(std::memory_order_relaxed) : k_noFrame, 0, flag);
    return RET_OK;
}

// The slots each real node fills: the sensor node has no Flush, the ISP node no Pre_Stream_Off,
// the SW3A node only Acquire, Initial, Handle_Events, Execute and Destroy.
node_ops_t g_fakeOps[FAKE_NODE_NUM] = {
    {Fake_Acquire<FAKE_NODE_SENSOR>, Fake_Query<FAKE_NODE_SENSOR>, Fake_Initial<FAKE_NODE_SENSOR>,
     Fake_Prepare_Stream_On<FAKE_NODE_SENSOR>, Fake_Handle_Events<FAKE_NODE_SENSOR>, Fake_Execute<FAKE_NODE_SENSOR>,
     nullptr, Fake_Pre_Stream_Off<FAKE_NODE_SENSOR>, Fake_Prepare_Stream_Off<FAKE_NODE_SENSOR>,
     Fake_Destroy<FAKE_NODE_SENSOR>, Fake_Dumping<FAKE_NODE_SENSOR>},
    {Fake_Acquire<FAKE_NODE_ISP>, Fake_Query<FAKE_NODE_ISP>, Fake_Initial<FAKE_NODE_ISP>,
     Fake_Prepare_Stream_On<FAKE_NODE_ISP>, Fake_Handle_Events<FAKE_NODE_ISP>, Fake_Execute<FAKE_NODE_ISP>,
     Fake_Flush<FAKE_NODE_ISP>, nullptr, Fake_Prepare_Stream_Off<FAKE_NODE_ISP>, Fake_Destroy<FAKE_NODE_ISP>,
     Fake_Dumping<FAKE_NODE_ISP>},
    {Fake_Acquire<FAKE_NODE_SW3A>, nullptr, Fake_Initial<FAKE_NODE_SW3A>, nullptr, Fake_Handle_Events<FAKE_NODE_SW3A>,
     Fake_Execute<FAKE_NODE_SW3A>, nullptr, nullptr, nullptr, Fake_Destroy<FAKE_NODE_SW3A>, nullptr},
};

fake_cam_t *View_Cam(const frame_init_data_t *init) { return init != nullptr ? Cam_Of(init->camId) : nullptr; }

// One view entry: the camera's field, or absent when there is no such camera.
template <typename T, std::atomic<T> fake_cam_t::*Field, T Absent>
T View_Field(const frame_init_data_t *init)
{
    // An unknown camera reads as Absent, which matches the value Reset_Cam gives the field, such
    // as 1 for frameStep.
    fake_cam_t *c = View_Cam(init);
    return c != nullptr ? (c->*Field).load() : Absent;
}

// Returns the live slot, the same one Fake_Isp_Frame_Status gives the test, so bits set there are
// what the pipeline sees.
isp_frame_status_t *View_Frame_Status(const frame_init_data_t *init, u32 frameNum)
{
    fake_cam_t *c = View_Cam(init);
    return c != nullptr ? Status_Slot(c, frameNum) : nullptr;
}

void View_Sizes(const frame_init_data_t *, isp_node_sizes_t *sizes) { *sizes = {}; }

// The fake ISP node takes the geometry engine's events.
u8 View_Has_Geometry(const frame_init_data_t *) { return 1; }

// Filled by position, so the order must follow isp_node_view_t. Two swapped entries of one type,
// such as lastStatsFrame and lastEolFrame, would still compile.
constexpr isp_node_view_t k_fakeView = {
    View_Field<u32, &fake_cam_t::sofCount, 0>,      View_Field<u32, &fake_cam_t::lastStatsFrame, 0>,
    View_Field<u32, &fake_cam_t::lastEolFrame, 0>,  View_Field<u32, &fake_cam_t::frameStep, 1>,
    View_Field<u32, &fake_cam_t::statsDelay, 0>,    View_Field<u8, &fake_cam_t::multiContext, 0>,
    View_Field<u8, &fake_cam_t::singleInterval, 0>, View_Frame_Status, View_Sizes,
    View_Field<u32, &fake_cam_t::applyDelay, 0>,    View_Has_Geometry,
};

// Atomics cannot be assigned as a whole struct, so each field is stored by hand. A field added to
// fake_cam_t needs a line here, or its value leaks into the next case.
void Reset_Cam(fake_cam_t *c)
{
    for (u32 n = 0; n < FAKE_NODE_NUM; n++) {
        c->done[n].store(0);
        c->execCount[n].store(0);
        c->lastExecFrame[n].store(0);
    }
    c->statsDone.store(0);
    c->outputBits.store(0);
    c->sofCount.store(0);
    c->lastStatsFrame.store(0);
    c->lastEolFrame.store(0);
    c->frameStep.store(1);
    c->statsDelay.store(0);
    c->applyDelay.store(0);
    c->multiContext.store(0);
    c->singleInterval.store(0);
    for (u32 i = 0; i < FRAME_RING_SIZE; i++) {
        c->frameStatus[i].status.store(0);
        c->frameStatus[i].timestamp.store(0);
        c->frameStatus[i].pending.store(0);
        c->frameStatus[i].doneBits.store(0);
        c->frameStatusOwner[i].store(0);
    }
    c->pInitData.store(nullptr);
}

}  // namespace

// Clears state before handing over the nodes, so the pipeline's first call meets fresh values.
// Rules, hooks and camera settings must be made after this call.
void Fake_Nodes_Install(void)
{
    for (fake_cam_t &c : g_cams) Reset_Cam(&c);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_calls.clear();
        for (auto &rules : g_rules) rules.clear();
    }
    g_hook.store(nullptr);
    g_hookArg.store(nullptr);
    pipeline_test_nodes_t nodes = {&g_fakeOps[FAKE_NODE_SENSOR], &g_fakeOps[FAKE_NODE_ISP], &g_fakeOps[FAKE_NODE_SW3A],
                                   &k_fakeView};
    Pipeline_Test_Set_Nodes(&nodes);
}

// Leaves the log, rules and camera fields alone; they last until the next install.
void Fake_Nodes_Uninstall(void) { Pipeline_Test_Set_Nodes(nullptr); }

fake_cam_t *Fake_Cam(u32 camId) { return Cam_Of(camId); }

void Fake_Nodes_Set_Hook(fake_node_hook_t hook, void *pArg)
{
    // The argument goes first because Record loads the hook and then the argument: a hook seen for
    // the first time already has its argument in place.
    g_hookArg.store(pArg);
    g_hook.store(hook);
}

void Fake_Nodes_Finish_At_Once(u32 camId, u16 outputBits)
{
    fake_cam_t *c = Cam_Of(camId);
    if (c == nullptr) return;
    // Stored before the done flags, which Fake_Execute tests first, so an ISP run that sees itself
    // done also sees these bits.
    c->outputBits.store(outputBits);
    c->statsDone.store(1);
    for (auto &d : c->done) d.store(1);
}

isp_frame_status_t *Fake_Isp_Frame_Status(u32 camId, u32 frameNum)
{
    fake_cam_t *c = Cam_Of(camId);
    return c != nullptr ? Status_Slot(c, frameNum) : nullptr;
}

void Fake_Nodes_Add_Evt_Rule(u32 node, const fake_evt_rule_t *pRule)
{
    if (node >= FAKE_NODE_NUM || pRule == nullptr) return;
    std::lock_guard<std::mutex> guard(g_lock);
    g_rules[node].push_back(*pRule);
}

// Calls the pipeline's Notify directly on the caller's thread, without g_lock. It works only
// between the ISP node's Acquire and its Destroy.
s32 Fake_Isp_Send_Frame_Error(u32 camId, u32 frameNum)
{
    fake_cam_t *c = Cam_Of(camId);
    frame_init_data_t *init = c != nullptr ? c->pInitData.load() : nullptr;
    if (init == nullptr || init->Notify == nullptr) return RET_NO_DEVICE;
    notify_msg_t msg;
    memset(&msg, 0, sizeof msg);
    msg.type = NOTIFY_MSG_FRAME_ERROR;
    msg.camId = camId;
    msg.frameNum = frameNum;
    return init->Notify(init->pPipeline, &msg);
}

std::vector<fake_node_call_t> Fake_Nodes_Calls(u32 camId)
{
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<fake_node_call_t> out;
    for (const fake_node_call_t &call : g_calls)
        if (call.camId == camId) out.push_back(call);
    return out;
}

std::vector<std::string> Fake_Nodes_Trace(u32 camId, u32 opMask)
{
    std::vector<std::string> out;
    for (const fake_node_call_t &call : Fake_Nodes_Calls(camId)) {
        // Bit n of the mask selects operation n; the limit of 32 keeps the shift defined. A mask
        // of 1u << NODE_OP_FLUSH yields only "isp.Flush" entries, as the other two nodes have no
        // Flush.
        if (call.op >= 32 || (opMask & (1u << call.op)) == 0) continue;
        out.push_back(std::string(Fake_Node_Name(call.node)) + "." + Fake_Op_Name(call.op));
    }
    return out;
}

void Fake_Nodes_Clear_Calls(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_calls.clear();
}

const char *Fake_Node_Name(u32 node)
{
    static constexpr const char *k_names[FAKE_NODE_NUM] = {"sensor", "isp", "sw3a"};
    return node < FAKE_NODE_NUM ? k_names[node] : "?";
}

const char *Fake_Op_Name(u32 op)
{
    // Indexed by the NODE_OP value, so a new operation needs its name at the same position.
    static constexpr const char *k_names[NODE_OP_NUM] = {
        "Acquire", "Query", "Initial", "Prepare_Stream_On", "Handle_Events", "Execute",
        "Flush",   "Pre_Stream_Off", "Prepare_Stream_Off", "Destroy", "Dumping",
    };
    return op < NODE_OP_NUM ? k_names[op] : "?";
}

// Hands out the table itself, not a copy. Installing does not restore it, so a slot changed by a
// test stays changed until the test puts it back.
node_ops_t *Fake_Node_Ops(u32 node) { return node < FAKE_NODE_NUM ? &g_fakeOps[node] : nullptr; }

const isp_node_view_t *Fake_Isp_View(void) { return &k_fakeView; }
