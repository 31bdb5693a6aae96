// The interrupt decoding and its application to a node: hand-built records through the decoder
// into a recording callback, and messages through ISP_ISR_Callback into a node's frame state, its
// command register and the event worker.
#include <pthread.h>

#include <chrono>
#include <thread>

#include "isp/sim_isp_test.h"
#include "isp_api.h"
#include "isp_isr.h"
#include "isp_node_test_support.h"
#include "isp_uapi.h"

namespace {

// The part of a delivered message that the decoder tests compare. Record_Cb copies these fields by
// value, so a test can look at them after the decoder has returned.
struct seen_msg {
    u64 type;
    s32 camId;
    u32 frame;
    u8 drop;
};

// File scope because the callback is a plain function without captures. SetUp empties it, and a
// test that feeds several cases clears it again between them.
std::vector<seen_msg> g_seen;

void Record_Cb(isp_node_t *, isp_node_msg_t *msg) { g_seen.push_back({msg->type, msg->camId, msg->frameNum, msg->dropFlag}); }

// A hand-built record.
isr_msg_t Rec(u64 bits, u32 sofCnt, u32 ids = 0)
{
    isr_msg_t m;
    // Zeroing first leaves each field a test does not set at 0, the record's timestamp among them;
    // a later test expects to find that 0 in the frame state.
    memset(&m, 0, sizeof m);
    m.msgId = bits;
    // The same id goes into all four id fields, so one helper serves each interrupt bit, whichever
    // of the ids the decoder looks up for it.
    m.sofId = m.solId = m.aaaId = m.nxtSolId = ids;
    m.sofFrameCnt = m.solFrameCnt = m.aaaFrameCnt = sofCnt;
    m.nxtSolFrameCnt = sofCnt + 1;
    return m;
}

// Tests the decoder alone: records go in through Feed on the test's own thread, so g_seen is
// complete when Feed returns and no waiting is needed.
class IspIsr : public IspNodeTest {
protected:
    void SetUp() override
    {
        IspNodeTest::SetUp();
        g_seen.clear();
        // Camera 0 on context 0 with a recording callback; nothing else mapped.
        for (s32 &c : g_isr.ctxCam) c = -1;
        // -1 stands for no camera. The tests of unmapped ids depend on each entry other than 0
        // holding it.
        for (s32 &c : g_isr.vinChnCam) c = -1;
        g_isr.ctxCam[0] = 0;
        g_isr.vinChnCam[0] = 0;
        // With 1 the camera of a start of frame is found through its context, with 0 through its
        // VIN channel. The table of unmapped cameras uses both.
        g_isr.sofSel = 1;
        g_isr.frameInterval = 1;
        g_isr.regNum = 1;
        // m_dummy only supplies a non-null address of the right pointer type. It is not a node, so
        // a callback registered with it must not dereference it, and Record_Cb does not.
        g_isr.camCb[0] = {reinterpret_cast<isp_node_t *>(&m_dummy), Record_Cb};
    }
    void Feed(isr_msg_t m) { ISP_ISR_Handle_M4_Msg(&g_isr, &m); }
    // SOF, SOL and statistics of one frame, as the engine posts them.
    void Frame(u32 f)
    {
        Feed(Rec(ISP_IRQ_SOF, f));
        Feed(Rec(ISP_IRQ_SOL, f));
        Feed(Rec(ISP_IRQ_STATS_DONE, f));
    }
    // Returns copies in delivery order, so a result stays valid when a later Feed grows g_seen.
    std::vector<seen_msg> Of(u64 type) const
    {
        std::vector<seen_msg> out;
        for (const seen_msg &m : g_seen)
            if (m.type == type) out.push_back(m);
        return out;
    }
    long m_dummy = 0;
};

TEST_F(IspIsr, SofGapDeliversDropNoticesThenTheFrame)
{
    testing::internal::CaptureStdout();
    Feed(Rec(ISP_IRQ_SOF, 10));
    Feed(Rec(ISP_IRQ_SOF, 13));
    const std::string out = testing::internal::GetCapturedStdout();
    // The last frame was 10 and the new one is 13, so 11 and 12 are missing. The first record has
    // no predecessor to measure from and gives no notices, although it starts at 10.
    EXPECT_NE(out.find("WARN: cam 0 msg 0x1000000 Drop 11 ~ 12, lastFrmNum 10, frameCnt 13"), std::string::npos) << out;
    const auto sof = Of(ISP_IRQ_SOF);
    ASSERT_EQ(sof.size(), 4u);
    const u32 frames[] = {10, 11, 12, 13};
    const u8 drops[] = {0, 1, 1, 0};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(sof[i].frame, frames[i]);
        EXPECT_EQ(sof[i].drop, drops[i]);
    }
}

TEST_F(IspIsr, RepeatedSofIsReportedAsDulpicateAndIgnored)
{
    testing::internal::CaptureStdout();
    Feed(Rec(ISP_IRQ_SOF, 10));
    Feed(Rec(ISP_IRQ_SOF, 10));
    const std::string out = testing::internal::GetCapturedStdout();
    // The text is compared letter for letter, spelling included, so the decoder's line and this
    // one have to change together.
    EXPECT_NE(out.find("WARN: cam 0 msg 0x1000000 dulpicate 10"), std::string::npos) << out;
    EXPECT_EQ(Of(ISP_IRQ_SOF).size(), 1u);
}

TEST_F(IspIsr, ThirtySofsWithoutStatisticsMakeTheNextAnAeMissUntilStatisticsCome)
{
    testing::internal::CaptureStdout();
    // Each start of frame without statistics adds one to the camera's count. The thirtieth is
    // still delivered as a normal start of frame; the next one finds the count at 30 and becomes
    // an AE miss.
    for (u32 f = 1; f <= 30; ++f) Feed(Rec(ISP_IRQ_SOF, f));
    EXPECT_EQ(Of(ISP_MSG_AE_MISS).size(), 0u);
    Feed(Rec(ISP_IRQ_SOF, 31));
    Feed(Rec(ISP_IRQ_SOF, 32));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("***** AE Miss detected in isr, reset camIdx:0, isp 0"), std::string::npos);
    ASSERT_EQ(Of(ISP_MSG_AE_MISS).size(), 2u);
    EXPECT_EQ(Of(ISP_MSG_AE_MISS)[0].frame, 31u);
    // Frames 31 and 32 arrive as AE misses in place of starts of frame, not in addition to them,
    // so the number stays at 30.
    EXPECT_EQ(Of(ISP_IRQ_SOF).size(), 30u);
    // Statistics reset the count.
    Feed(Rec(ISP_IRQ_SOL, 32));
    Feed(Rec(ISP_IRQ_STATS_DONE, 32));
    Feed(Rec(ISP_IRQ_SOF, 33));
    EXPECT_EQ(Of(ISP_IRQ_SOF).back().frame, 33u);
    EXPECT_EQ(Of(ISP_MSG_AE_MISS).size(), 2u);
}

TEST_F(IspIsr, StatisticsWithAFrameSkipDeliverNoDropCopies)
{
    g_isr.statsFrameSkip = 1;
    testing::internal::CaptureStdout();
    Frame(10);
    Frame(13);
    // The text is not needed, but the call is: it ends the capture, and googletest allows only one
    // stdout capture at a time.
    testing::internal::GetCapturedStdout();
    const auto stats = Of(ISP_IRQ_STATS_DONE);
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[0].frame, 10u);
    EXPECT_EQ(stats[1].frame, 13u);
    EXPECT_EQ(stats[1].drop, 0);
}

TEST_F(IspIsr, OneRecordSplitsIntoMessagesInPriorityOrder)
{
    // An OR carries no order, so the order found in g_seen is the decoder's own: start of frame,
    // start of line, then statistics, all with frame 5.
    Feed(Rec(ISP_IRQ_STATS_DONE | ISP_IRQ_SOL | ISP_IRQ_SOF, 5));
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].type, ISP_IRQ_SOF);
    EXPECT_EQ(g_seen[1].type, ISP_IRQ_SOL);
    EXPECT_EQ(g_seen[2].type, ISP_IRQ_STATS_DONE);
    for (const seen_msg &m : g_seen) EXPECT_EQ(m.frame, 5u);
}

TEST_F(IspIsr, UnmappedOrOutOfRangeCamerasAreDroppedBeforeAnyCameraWord)
{
    struct row {
        const char *name;
        u64 bits;
        u32 ids;
        u32 sofSel;
    };
    const row rows[] = {
        {"SOF of an unmapped context", ISP_IRQ_SOF, 3, 1},
        {"SOF of context 16", ISP_IRQ_SOF, 16, 1},
        {"SOF of VIN channel 9", ISP_IRQ_SOF, 9, 0},
        {"error of camera 16", ISP_IRQ_ERROR, 16, 1},
        {"SOL of context 200", ISP_IRQ_SOL, 200, 1},
        {"statistics of an unmapped context", ISP_IRQ_STATS_DONE, 7, 1},
        {"VOUT of context 40", ISP_IRQ_VOUT1_DONE, 40, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        g_seen.clear();
        // Set for each row because it decides which map the id is looked up in: id 9 is tried as a
        // VIN channel with 0, while the other rows use 1.
        g_isr.sofSel = r.sofSel;
        testing::internal::CaptureStdout();
        Feed(Rec(r.bits, 5, r.ids));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(g_seen.empty());
        // Only starts of frame report the bad camera; the other kinds are dropped without this
        // line. It shows -1 for ids 3, 16 and 9 alike, so an id outside the map ends up the same
        // as an unmapped one.
        if (r.bits == ISP_IRQ_SOF) {
            EXPECT_NE(out.find("Err:SOF camIdx(-1) > 15 is error!"), std::string::npos) << out;
        }
    }
    // Camera 0 is the only mapped camera, so a wrongly resolved id would most likely show up in
    // its counters.
    EXPECT_EQ(g_isr.aeMissCnt[0], 0u);
    EXPECT_EQ(g_isr.sofFrame[0], 0u);
}

TEST_F(IspIsr, UnsupportedBitsEndTheRecordWithALine)
{
    testing::internal::CaptureStdout();
    Feed(Rec(ISP_IRQ_SOF | 0x40u, 4));
    const std::string out = testing::internal::GetCapturedStdout();
    // The line shows 0x40 and not the whole id: the start of frame was delivered and its bit
    // removed before the unknown rest ended the record.
    EXPECT_NE(out.find("ERR: Unsupported msgId:0x40"), std::string::npos) << out;
    EXPECT_EQ(Of(ISP_IRQ_SOF).size(), 1u);
}

// Cameras that start together count their starts of line in step with camera 0 (a late one is
// brought up to camera 0's count). A camera registered while camera 0's frames run joins them: its
// frames count from its own stream-on, as its starts of frame do; brought up to camera 0's count,
// its command register would wait for frames its starts of frame never reach.
TEST_F(IspIsr, AJoiningCameraCountsItsOwnFramesOneStartedTogetherFollowsCameraZero)
{
    Board(nullptr, 2);
    for (const bool joins : {false, true}) {
        SCOPED_TRACE(joins ? "joins camera 0" : "starts with camera 0");
        g_seen.clear();
        // The first pass leaves camera 0 at frame 60. Without the reset, the second pass would
        // start at frame 1 against that old count.
        g_isr.sofFrame[0] = g_isr.solFrame[0] = g_isr.statsFrame[0] = 0;
        isp_isr_reg_t reg{};
        reg.camId = 1;
        reg.hwIdx = 1;
        reg.vinChnIdx = 1;
        reg.sofSel = 1;
        reg.frameInterval = 1;
        reg.pCtx = reinterpret_cast<isp_node_t *>(&m_dummy);
        reg.callback = Record_Cb;
        if (joins)
            for (u32 f = 1; f <= 60; ++f) Frame(f);
        // The two passes differ only in whether camera 0's sixty frames run before or after this
        // registration.
        ASSERT_NE(ISP_ISR_Register_Interrupt(&reg), nullptr);
        if (!joins)
            for (u32 f = 1; f <= 60; ++f) Frame(f);
        Feed(Rec(ISP_IRQ_SOF, 1, 1));
        Feed(Rec(ISP_IRQ_SOL, 1, 1));
        // Camera 1 has to be released here, as the next pass registers it again.
        EXPECT_EQ(ISP_ISR_Unregister_Interrupt(1), RET_OK);
        std::vector<u32> sol1;
        for (const seen_msg &m : Of(ISP_IRQ_SOL))
            if (m.camId == 1) sol1.push_back(m.frame);
        // Camera 1 sends count 1 in both passes. Started together, it is lifted to camera 0's 60;
        // joining later, it keeps 1. The braces make a one-element list, so a second start of line
        // for camera 1 would fail too.
        EXPECT_EQ(sol1, std::vector<u32>{joins ? 1u : 60u});
    }
}

TEST_F(IspIsr, OutportsOfTheMessageTypes)
{
    const std::pair<u64, u32> rows[] = {{0x1000, 2},     {0x2000, 28},     {0x4000, 24}, {0x10000, 96},
                                        {0x40000, 384}, {0x100000, 1536}, {15, 1},      {0x8000, 0}};
    for (const auto &[type, port] : rows) EXPECT_EQ(ISR_Get_Outport(type), port) << type;
}

// ---- Applying messages to a node ----

struct evt_seen {
    u32 id;
    u32 data;
};
// Filled on the event worker's thread without a lock of its own. Read it after
// ISP_ISR_Test_Evt_Drain has succeeded, or while the worker is known to be held up.
std::vector<evt_seen> g_ifbcEvts;

s32 Ifbc_Evt(isp_ctx_t *, node_event_t *evt)
{
    g_ifbcEvts.push_back({evt->evtId, evt->data});
    evt->status = META_EVT_STATUS_HANDLED;
    return 0;
}

// Puts ISP_ISR_Callback and a real node behind the decoder. Frame state and command register
// counters change inside Feed, but events for the IFBC module pass through the worker thread and
// need a drain before they are checked.
class IspIsrNode : public IspNodeTest {
protected:
    void SetUp() override
    {
        IspNodeTest::SetUp();
        g_ifbcEvts.clear();
        Board();
        m_init = Init(0);
        m_node = Manual_Node(m_init, {0, 0, {0, 0, 0, 0}, 0, nullptr});
        m_node->info.frameInterval = 1;
        m_ifbc.modType = ISP_MOD_IFBC;
        m_ifbc.Handle_Evt = Ifbc_Evt;
        m_node->ctx.modules[ISP_MOD_IFBC] = &m_ifbc;
        for (s32 &c : g_isr.ctxCam) c = -1;
        g_isr.ctxCam[0] = 0;
        g_isr.sofSel = 1;
        g_isr.frameInterval = 1;
        g_isr.regNum = 1;
        g_isr.camCb[0] = {m_node, ISP_ISR_Callback};
        // Started last, when the module and the callback that it serves are in place.
        ISP_ISR_Evt_Worker_Start();
    }
    void TearDown() override
    {
        // The worker must be stopped before anything it may use is taken away: first the module
        // pointer, then the node's lock, then the node's memory.
        ISP_ISR_Evt_Worker_Stop();
        m_node->ctx.modules[ISP_MOD_IFBC] = nullptr;
        Mutex_OS_Destroy(&m_node->pNodeLock);
        Mem_OS_Free(&m_init->pIspNode);
        IspNodeTest::TearDown();
    }
    void Feed(isr_msg_t m) { ISP_ISR_Handle_M4_Msg(&g_isr, &m); }
    // Builds a message for ISP_ISR_Callback directly, which lets a test set a state that the
    // decoder's frame counting would otherwise influence. Frame 20 gets timestamp 20000.
    isp_node_msg_t Msg(u64 type, u32 frame)
    {
        isp_node_msg_t m;
        memset(&m, 0, sizeof m);
        m.type = type;
        m.camId = 0;
        m.frameNum = frame;
        m.timestamp = 1000u * frame;
        return m;
    }
    frame_init_data_t *m_init = nullptr;
    isp_node_t *m_node = nullptr;
    isp_submod_t m_ifbc{};
};

TEST_F(IspIsrNode, FrameKindsSetTheirStatusBitsAndTheCommandRegistersCounters)
{
    Feed(Rec(ISP_IRQ_SOF | ISP_IRQ_SOL, 7));
    Feed(Rec(ISP_IRQ_STATS_DONE | ISP_IRQ_RCD, 7));
    const isp_frame_state_t &st = m_node->frameState[7];
    EXPECT_EQ(st.view.status.load() & 0x58u, 0x58u);  // SOF, SOL, EOL
    EXPECT_EQ(st.view.timestamp.load(), 0u);          // the record's timestamp (0 here)
    // The statistics of frame 7 are for the record of frame 8.
    EXPECT_EQ(m_node->frameState[8].view.status.load() & 0x87u, 0x87u);
    EXPECT_EQ(m_node->ctx.pCmdr->sofCnt.load(), 7);
    EXPECT_EQ(m_node->ctx.pCmdr->solCnt.load(), 7);
    EXPECT_EQ(g_isr.statsFrame[0], 7u);
    EXPECT_EQ(g_isr.rcdFrame[0], 7u);
}

// The HW 3A word a multi-camera pre-scaler update saved goes back two frames later, once; a
// frame count already past that (a pipeline that reported its frame late) still gets it, at once.
TEST_F(IspIsrNode, TheSavedHw3aWordIsWrittenBackOnceTwoFramesLaterOrAtOnceWhenPast)
{
    struct reopen_case {
        const char *what;
        u32 closedAt;
        std::vector<u32> sols;
        u32 writtenAt;  // the SOL that wrote it back
    };
    const reopen_case cases[] = {
        {"two frames later", 10, {10, 11, 12, 13, 14}, 12},
        {"count already past", 10, {15, 16}, 15},
    };
    g_ispGlobalSharedInfo.userCount = 1;  // camera 0 is the last user
    for (const reopen_case &c : cases) {
        SCOPED_TRACE(c.what);
        ISP_Write_Register(0x83C00008u, 0);
        std::atomic_ref<u32>(g_ispGlobalSharedInfo.hw3aFrame).store(c.closedAt);
        std::atomic_ref<u32>(g_ispGlobalSharedInfo.hw3aEnableWord).store(0x2071u);
        for (u32 f : c.sols) {
            Feed(Rec(ISP_IRQ_SOF | ISP_IRQ_SOL, f));
            // Written once: a later SOL finds the word taken and leaves the register as it is.
            const u32 want = f < c.writtenAt ? 0u : f == c.writtenAt ? 0x2071u : 0x5u;
            EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00008u), want) << "SOL " << f;
            // A different value is planted after the write-back; a second write of 0x2071 would
            // otherwise look the same as none.
            if (f == c.writtenAt) ISP_Write_Register(0x83C00008u, 0x5u);
        }
        EXPECT_EQ(std::atomic_ref<u32>(g_ispGlobalSharedInfo.hw3aEnableWord).load(), 0u);
    }
}

TEST_F(IspIsrNode, AeMissDoesNotAdvanceTheCommandRegister)
{
    // Puts the counter directly where thirty starts of frame without statistics would leave it, so
    // the next one is an AE miss.
    g_isr.aeMissCnt[0] = 30;
    Feed(Rec(ISP_IRQ_SOF, 40));
    EXPECT_NE(m_node->ctx.pCmdr->sofCnt.load(), 40);
    EXPECT_EQ(m_node->frameErr[40].aeMiss, 1);
}

TEST_F(IspIsrNode, VoutDoneWhileItsSaveIsPendingMarksTheNextSlotAndReachesIfbcThroughTheWorker)
{
    m_node->frameState[20].saveState[ISP_SAVE_VOUT2].store(1);
    isp_node_msg_t m = Msg(ISP_IRQ_VOUT2_DONE, 20);
    ISP_ISR_Callback(m_node, &m);
    // Slot 20 is still waiting to be saved, so the done bit for frame 20 goes into slot 21 and
    // slot 20 stays without it.
    EXPECT_EQ(m_node->frameState[21].view.doneBits.load() & ISP_DONE_VOUT2, ISP_DONE_VOUT2);
    EXPECT_EQ(m_node->frameState[20].view.doneBits.load() & ISP_DONE_VOUT2, 0u);
    ASSERT_TRUE(ISP_ISR_Test_Evt_Drain(2000));
    ASSERT_EQ(g_ifbcEvts.size(), 1u);
    EXPECT_EQ(g_ifbcEvts[0].id, 0x30003u);
    EXPECT_EQ(g_ifbcEvts[0].data, 0x8000u);
    // Without the pending save the bit goes into the frame's own slot and no event is sent.
    m = Msg(ISP_IRQ_VOUT2_DONE, 22);
    ISP_ISR_Callback(m_node, &m);
    EXPECT_EQ(m_node->frameState[22].view.doneBits.load() & ISP_DONE_VOUT2, ISP_DONE_VOUT2);
    ASSERT_TRUE(ISP_ISR_Test_Evt_Drain(2000));
    // Still the one event from frame 20. Draining first gives a wrongly sent second event the
    // chance to arrive before the count is checked.
    EXPECT_EQ(g_ifbcEvts.size(), 1u);
}

TEST_F(IspIsrNode, AHeldCommandRegisterLockDoesNotHoldBackTheInterruptThread)
{
    cmdr_t *cmdr = m_node->ctx.pCmdr;
    m_node->frameState[30].saveState[ISP_SAVE_VOUT2].store(1);
    // Lock with 1 takes it and with 0 releases it. This thread holds it while also playing the
    // interrupt thread, and the pending save of frame 30 gives the worker an event to deliver.
    cmdr->Lock(cmdr, 1);
    const auto start = std::chrono::steady_clock::now();
    Feed(Rec(ISP_IRQ_SOF | ISP_IRQ_SOL | ISP_IRQ_VOUT2_DONE, 30));
    for (u32 f = 31; f <= 33; ++f) Feed(Rec(ISP_IRQ_SOF | ISP_IRQ_SOL, f));
    const auto handled = std::chrono::steady_clock::now() - start;
    // The starts of line went through while the Lock was held.
    EXPECT_EQ(g_isr.solFrame[0], 33u);
    EXPECT_EQ(cmdr->solCnt.load(), 33);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(handled).count(), 150);
    // Gives the worker time to pick up the event and reach the Lock, so that an empty list means
    // it is waiting and not merely that it has not run yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(g_ifbcEvts.empty());  // the worker waits for the Lock
    cmdr->Lock(cmdr, 0);
    ASSERT_TRUE(ISP_ISR_Test_Evt_Drain(2000));
    ASSERT_EQ(g_ifbcEvts.size(), 1u);
    EXPECT_EQ(g_ifbcEvts[0].data, 0x8000u);
}

TEST_F(IspIsrNode, ErrorsCollectIntoTheNextSlotsRecordUpToItsLimits)
{
    static const char *texts[] = {"a", "b", "c", "d", "e"};
    for (u32 round = 0; round < 3; ++round) {
        isp_node_msg_t m = Msg(ISP_IRQ_ERROR, 50);
        m.errMaskNum = ISP_ISR_ERR_MASK_NUM;
        m.errMask[0] = 1ull << (48 + round);
        m.errMask[11] = 1ull << round;
        for (u32 i = 0; i < 5; ++i) m.errText[i] = texts[i];
        m.errTextNum = 5;
        ISP_ISR_Callback(m_node, &m);
    }
    const isp_frame_err_t &e = m_node->frameErr[51];
    EXPECT_EQ(e.valid, 1);
    EXPECT_EQ(e.frameNum, 50u);
    // The three rounds set bits 48, 49 and 50, which are merged by OR into 7 << 48; the last mask
    // word collects bits 0 to 2 in the same way.
    EXPECT_EQ(e.errMask[0], 7ull << 48);
    EXPECT_EQ(e.errMask[11], 7ull);
    EXPECT_EQ(e.errMaskNum, 12);
    // Three rounds bring 15 texts, but the record keeps 10 and sets overflow for the rest. It sits
    // in slot 51 yet still names frame 50.
    EXPECT_EQ(e.errTextNum, 10);
    EXPECT_EQ(e.overflow, 1);
}

TEST_F(IspIsrNode, DroppedStartsOfFrameBecomeNoticesToThePipeline)
{
    // Static so that the lambda below can use it without a capture; only a captureless lambda
    // converts to the plain function pointer. Cleared because it outlives a single run of the
    // test.
    static std::vector<u32> notices;
    notices.clear();
    m_init->pPipeline = reinterpret_cast<pipeline *>(&notices);
    m_init->Notify = [](pipeline *, notify_msg_t *msg) -> s32 {
        if (msg->type == NOTIFY_MSG_FRAME_ERROR) notices.push_back(msg->frameNum);
        return 0;
    };
    // Links the node to the init data that holds Notify, which has to be done before the first
    // record is fed.
    m_node->pInitData = m_init;
    testing::internal::CaptureStdout();
    Feed(Rec(ISP_IRQ_SOF, 10));
    Feed(Rec(ISP_IRQ_SOF, 13));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(notices, (std::vector<u32>{11, 12}));
    EXPECT_EQ(m_node->ctx.pCmdr->sofCnt.load(), 13);
}

TEST_F(IspIsrNode, WaitsReturnAfterTheFramesOrTimeOut)
{
    std::atomic<bool> stop{false};
    std::thread engine([&] {
        // The limit ends the thread after about four seconds (400 frames of 10 ms) even if stop is
        // never set.
        for (u32 f = 1; !stop.load() && f < 400; ++f) {
            Feed(Rec(ISP_IRQ_SOF | ISP_IRQ_SOL | ISP_IRQ_RCD, f));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Read atomically because the engine thread is advancing the count. Taken before the wait
    // begins, it can only be at or below the count the wait starts from, so start + 2 is a valid
    // lower bound.
    const u32 start = std::atomic_ref<u32>(g_isr.solFrame[0]).load();
    const u32 reached = ISR_Wait_Register_Shadow(0, 2);
    // These checks do not return on failure, unlike ASSERT: leaving the test before the join would
    // destroy a running std::thread and terminate the program.
    EXPECT_GE(reached, start + 2);
    EXPECT_GE(ISR_Wait_FP_Reg_Cfg_Done(0, 1), 1u);
    stop.store(true);
    // Joined before the timeout is measured, so no further start of line can end that wait early.
    engine.join();
    // Nothing comes any more: about two seconds, then the warning.
    const auto t0 = std::chrono::steady_clock::now();
    ISR_Wait_Register_Shadow(0, 1);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(s, 1.9);
    // The upper bound is wide so that a busy machine does not fail the test; it only shows that
    // the wait ends.
    EXPECT_LT(s, 10.0);
    EXPECT_TRUE(Logged("Wait SOL timeout: lastFrameCnt"));
}

}  // namespace
