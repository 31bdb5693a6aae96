// The ISP node's per-frame Execute and Flush on the simulated board: the stages as the frame's
// flags and interrupt bits allow them, the submit at the apply frame, the applied and closing
// stages, the statistics buffers, the statistics dump and the global manual mode.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "isp_isr.h"
#include "ifbc/ifbc20/isp_ifbc20_api.h"
#include "blc/blc20/isp_blc20.h"
#include "vin/vin20/isp_vin20_dump.h"
#include "tune_params.h"
#include "isp_node_test_support.h"
#include "mem/sim_mem_test.h"
#include "thread_idle.h"

namespace {

class IspExec : public IspNodeTest {
protected:
    void SetUp() override
    {
        IspNodeTest::SetUp();
        Board();
        // Blocks that record their passes stand in for the statistics blocks; the front end is
        // real (IFBC holds the statistics slot the buffers are filled from).
        Test_Blocks_In_Master({ISP_MOD_AESTAT, ISP_MOD_AFSTAT});
        m_init = Init(0);
        ASSERT_NO_FATAL_FAILURE(Start_With_Loop(m_init, 0));
        m_node = Isp_Node_Of(m_init);
        m_node->ctx.frameDelay = 2;
        m_node->initFrameNum = 1;
        g_testCalls.clear();
    }
    void TearDown() override
    {
        for (frame_data_t *fd : m_frames) {
            ISP_Flush(fd, 0);
            delete fd;
        }
        // Buffers still filed in the register go back to their pools, as the pipeline's flush
        // does, so the pools can be destroyed.
        if (cmdr_t *c = m_init != nullptr ? m_init->pCmdr : nullptr; c != nullptr && c->pThread != nullptr) {
            c->Flush(c);
            Mutex_OS_Lock(c->pThread->pLoopLock);
            Cmdr_Execute_Loop(c, nullptr);
            Mutex_OS_Unlock(c->pThread->pLoopLock);
        }
        IspNodeTest::TearDown();
    }
    frame_data_t *Frame(u32 f)
    {
        auto *fd = new frame_data_t{};
        fd->pInitData = m_init;
        fd->frameNum.store(f);
        m_frames.push_back(fd);
        return fd;
    }
    isp_frame_state_t &State(u32 f) { return m_node->frameState[f % ISP_FRAME_STATE_NUM]; }
    u32 Lent() const
    {
        u32 n = 0;
        for (stream_buf_t *b : m_node->ctx.pStatsLent) n += b != nullptr ? 1u : 0u;
        return n;
    }
    bool Pending_At(u32 frame) const
    {
        obj_list_t *list = m_init->pCmdr->pPendingList;
        Mutex_OS_Lock(m_init->pCmdr->pThread->pLoopLock);
        bool found = false;
        for (obj_list_node_t *n = list->pHead; n != nullptr; n = n->pNext)
            found = found || static_cast<pending_cmd_t *>(n->pItem)->applyFrameNum == frame;
        Mutex_OS_Unlock(m_init->pCmdr->pThread->pLoopLock);
        return found;
    }
    // Statistics in (one pass takes them), then 3A and sensor done: what a frame needs before its
    // Execute stage.
    void Ready(frame_data_t *fd, u8 status = 0x87u)
    {
        State(fd->frameNum.load()).view.status.fetch_or(status);
        EXPECT_EQ(ISP_Execute(fd), 0);
        EXPECT_EQ(fd->ispStatsDone, 1);
        fd->sw3aStage[FRAME_SW3A_DONE_STAGE] = 1;
        fd->sensorDone = 1;
    }
    size_t Execute_Calls() const { return Called_Types(ISP_PASS_EXECUTE).size(); }

    frame_init_data_t *m_init = nullptr;
    isp_node_t *m_node = nullptr;
    std::vector<frame_data_t *> m_frames;
};

TEST_F(IspExec, StagesRunAsTheirInputsArriveAndSubmitAtTheApplyFrame)
{
    frame_data_t *fd = Frame(10);
    EXPECT_EQ(ISP_Execute(fd), 0);
    EXPECT_EQ(fd->statsBufQueued, 1);
    EXPECT_EQ(fd->ispStatsDone, 0);  // no statistics yet
    EXPECT_EQ(Lent(), 1u);
    // The pass is idempotent: no second buffer.
    EXPECT_EQ(ISP_Execute(fd), 0);
    EXPECT_EQ(Lent(), 1u);

    State(10).view.status.fetch_or(0x87u);
    EXPECT_EQ(ISP_Execute(fd), 0);
    EXPECT_EQ(fd->ispStatsDone, 1);
    EXPECT_EQ(ISP_Execute(fd), 0);  // nothing more without the 3A results
    EXPECT_EQ(fd->isStatsInputReady, 1);
    EXPECT_NE(fd->statsAddr, 0u);
    EXPECT_EQ(fd->pStats, reinterpret_cast<const u8 *>(fd->statsAddr));
    EXPECT_EQ(Called_Types(ISP_PASS_PREXECUTE).size(), 2u);
    EXPECT_EQ(fd->ispCalcDone, 0);  // 3A results not in yet

    fd->sw3aStage[FRAME_SW3A_DONE_STAGE] = 1;
    fd->sensorDone = 1;
    EXPECT_EQ(ISP_Execute(fd), 0);
    EXPECT_EQ(fd->ispCalcDone, 1);
    EXPECT_EQ(Execute_Calls(), 2u);
    EXPECT_TRUE(Pending_At(12));  // computed for 10, applied at 12
    EXPECT_EQ(fd->updateRegDoneFlag, 0);

    // Applied once the execute pool has processed frame 10.
    std::atomic_ref<s32>(m_node->ctx.execPool->lastAppliedFrmNum).store(9);
    EXPECT_EQ(ISP_Execute(fd), 0);
    EXPECT_EQ(fd->updateRegDoneFlag, 0);
    std::atomic_ref<s32>(m_node->ctx.execPool->lastAppliedFrmNum).store(10);
    EXPECT_EQ(ISP_Execute(fd), 0);
    EXPECT_EQ(fd->updateRegDoneFlag, 1);
    EXPECT_EQ(fd->ispExeDone, 1);
    EXPECT_EQ(Lent(), 0u);  // the statistics buffer went back
    EXPECT_EQ(Execute_Calls(), 2u);
}

// A frame whose registers the driver refused is done with them too: the register sets the buffer
// aside (it comes back refused, never applied) and nothing will apply that frame again. Waiting
// for an applied or overdue frame instead left the frame open for good; no later frame was run, so
// nothing more was filed and the stream stopped while the board went on (a loaded host meets the
// refusals on the register's loop rather than in the immediate submits that retry).
TEST_F(IspExec, AFrameWhoseRegistersTheDriverRefusedClosesAndTheNextFramesGoOn)
{
    cmdr_t *c = m_init->pCmdr;
    cmd_pool_t *exec = m_node->ctx.execPool;
    auto interrupt = [c](s32 cmdr_isr_cnt_t::*cnt, u64 cmdr_isr_cnt_t::*ts, u32 f) {
        cmdr_isr_cnt_t n = {};
        n.*cnt = static_cast<s32>(f);
        n.*ts = 1000u + f;
        ASSERT_EQ(c->Update_Isr(c, &n), 0);
        ASSERT_EQ(c->Trigger(c), 0);
    };
    // Each interrupt's pass has ended before the next interrupt: the loop sees every count.
    auto idle = [c] { Wait_Thread_Idle(c->pThread); };
    auto frame_starts = [&](u32 f) {
        interrupt(&cmdr_isr_cnt_t::sofCnt, &cmdr_isr_cnt_t::sofTs, f);
        idle();
        interrupt(&cmdr_isr_cnt_t::solCnt, &cmdr_isr_cnt_t::solTs, f);
        idle();
    };
    auto run = [&](u32 f) {
        SCOPED_TRACE(f);
        frame_data_t *fd = Frame(f);
        Ready(fd);
        EXPECT_EQ(ISP_Execute(fd), 0);
        EXPECT_EQ(fd->ispCalcDone, 1);
        return fd;
    };
    run(10);
    run(11);
    ASSERT_TRUE(Pending_At(12) && Pending_At(13));  // computed for 10 and 11, applied at 12 and 13
    // The driver refuses the next two applies: frame 12's registers at its start of line, then
    // frame 13's at its own, where frame 12 goes overdue and comes back.
    ASSERT_EQ(Sim_Test_Fail_Ioctl(VIDIOC_APPLY_CMD, 1, EIO, 2), 0);
    frame_starts(12);
    frame_starts(13);
    ASSERT_TRUE(Wait_Until([exec] { return Cmd_Pool_Is_Frame_Set_Aside(exec, 12); }));

    frame_data_t *f12 = run(12);
    EXPECT_EQ(f12->updateRegDoneFlag, 1) << "a refused frame waited for an apply that never comes";
    EXPECT_EQ(f12->ispExeDone, 1);
    // The refusals are over: frame 14's registers, filed by frame 12, are applied at their frame,
    // and frame 13 (refused as well) closes.
    frame_starts(14);
    ASSERT_TRUE(Wait_Until([exec] { return std::atomic_ref<s32>(exec->lastAppliedFrmNum).load() == 14; }));
    EXPECT_TRUE(Cmd_Pool_Is_Frame_Set_Aside(exec, 13));
    frame_data_t *f13 = run(13);
    EXPECT_EQ(f13->ispExeDone, 1);
    EXPECT_EQ(Count_Of(Log_Text(), "HW setting refused !"), 2u);
}

TEST_F(IspExec, FramesBelowTheInitialFramePlusTheDelayCountAsAppliedAtOnce)
{
    frame_data_t *fd = Frame(2);  // initial frame 1, delay 2
    Ready(fd);
    EXPECT_EQ(ISP_Execute(fd), 0);
    EXPECT_EQ(fd->ispCalcDone, 1);
    EXPECT_EQ(fd->updateRegDoneFlag, 1);
    EXPECT_EQ(fd->ispExeDone, 1);
}

TEST_F(IspExec, WithAStatisticsSkipAFrameWithoutItsOwnBufferRunsOnTheNodesCopy)
{
    m_node->ctx.statsState->hw3aFrameSkip = 1;
    frame_data_t *f10 = Frame(10);
    Ready(f10);
    std::atomic_ref<s32>(m_node->ctx.execPool->lastAppliedFrmNum).store(100);
    EXPECT_EQ(ISP_Execute(f10), 0);
    ASSERT_EQ(f10->ispExeDone, 1);

    frame_data_t *f11 = Frame(11);
    EXPECT_EQ(ISP_Execute(f11), 0);  // queues its buffer
    const u32 lent = Lent();
    Ready(f11, 0x07u);  // ready, nothing to dequeue
    EXPECT_EQ(f11->pStatsBuf, &m_node->statsBuf);
    EXPECT_EQ(ISP_Execute(f11), 0);
    EXPECT_EQ(f11->statsAddr, reinterpret_cast<u64>(m_node->statsCopy));
    EXPECT_EQ(memcmp(m_node->statsCopy, reinterpret_cast<const void *>(m_node->statsBuf.addr), 64), 0);
    EXPECT_EQ(f11->ispExeDone, 1);
    // The copy is never handed back to the manager.
    EXPECT_EQ(Lent(), lent);
}

TEST_F(IspExec, GlobalManualModeSubmitsThePoolWithoutRunningTheBlocks)
{
    ASSERT_EQ(ISP_Submod_Set_Manual_Mode(&m_node->ctx, ISP_MOD_TOP, 1), 0);
    frame_data_t *fd = Frame(20);
    Ready(fd);
    EXPECT_EQ(ISP_Execute(fd), 0);
    EXPECT_EQ(fd->ispCalcDone, 1);
    EXPECT_EQ(Execute_Calls(), 0u);
    EXPECT_TRUE(Pending_At(22));
}

TEST_F(IspExec, StatisticsDumpOnTheFirstAndEveryTenthRequest)
{
    namespace fs = std::filesystem;
    for (u32 i = 0; i < 12; ++i) fs::remove("sta0_" + std::to_string(i));
    for (u32 i = 0; i < 12; ++i) {
        m_node->ctx.dumpFlags |= ISP_DUMP_REG_UPDATE_BIT;
        frame_data_t *fd = Frame(30 + i);
        State(30 + i).view.status.fetch_or(0x87u);
        EXPECT_EQ(ISP_Execute(fd), 0);
        ASSERT_EQ(fd->ispStatsDone, 1);
        EXPECT_EQ(ISP_Flush(fd, 0), 0);  // the buffer back for the next frame
    }
    EXPECT_TRUE(fs::exists("sta0_0"));
    EXPECT_EQ(fs::file_size("sta0_0"), ISP_STATS_BUF_SIZE);
    EXPECT_TRUE(fs::exists("sta0_10"));
    for (u32 i : {1u, 2u, 9u, 11u}) EXPECT_FALSE(fs::exists("sta0_" + std::to_string(i))) << i;
}

TEST_F(IspExec, FlushReturnsTheFramesBufferAndWithTheFlagDrainsTheQueue)
{
    frame_data_t *f[3] = {Frame(40), Frame(41), Frame(42)};
    for (frame_data_t *fd : f) EXPECT_EQ(ISP_Execute(fd), 0);
    EXPECT_EQ(Lent(), 3u);
    // Without the flag only the frame's own buffer (dequeued for it) comes back.
    EXPECT_EQ(ISP_Flush(f[0], 0), 0);
    EXPECT_EQ(Lent(), 2u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ISP_Flush(f[1], 1), 0);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.19);
    EXPECT_EQ(Lent(), 0u);
    EXPECT_EQ(ISP_Flush(nullptr, 1), -38);
}

}  // namespace

namespace {

// The frame record the SW3A reads carries exactly what BLC and DGN published: the black level,
// DGN's programmed digital gain (the AE's gain while AE runs) and its white-balance gains.
TEST_F(IspExec, FrameRecordsCarryWhatBlcAndDgnPublished)
{
    m_init->aeMode = 1;
    m_init->awbMode = 1;
    isp_ctx_t *ctx = &m_node->ctx;
    // The node's own tuning copy: a black level of 0x10000 and an R gain limit of 350, so the
    // published values differ from the AE's and AWB's inputs.
    auto tune = std::make_unique<tune_isp_params_t>();
    if (m_node->info.pTuneIsp != nullptr) *tune = *m_node->info.pTuneIsp;
    tune->blc.blcTuneEnable = 1;
    tune->blc.blcGainInterpTab.validSize = 1;
    tune->blc.blcGainInterpTab.rows[0].region = 1024;
    for (u32 c = 0; c < 4; ++c) tune->blc.blcGainInterpTab.rows[0].params[c] = 0x10000;
    tune->gainRange = {65536, 0, 350, 100, 4095, 0, 4095, 0};
    m_node->info.pTuneIsp = tune.get();
    const isp_share_t *share = ctx->share;
    for (u32 f = 10; f < 15; ++f) {
        SCOPED_TRACE(f);
        frame_data_t *fd = Frame(f);
        fd->aeResult.totalGain = 1024;
        fd->aeResult.ispGain = 4096 + 100 * f;
        fd->wbGain[0] = 340 + 5 * f;
        fd->wbGain[1] = 256;
        fd->wbGain[2] = 400 + f;
        fd->awbGainUpdated = f == 11 ? 1 : 0;
        const u32 gain = share->ispGain, black = share->blackLevel;
        const u32 wb[3] = {share->wbGain[0], share->wbGain[1], share->wbGain[2]};
        Ready(fd);
        EXPECT_EQ(fd->ispDgain, gain);
        EXPECT_EQ(fd->blackLevel, black);
        for (u32 i = 0; i < 3; ++i) EXPECT_EQ(fd->wbGainIsp[i], wb[i]) << i;
        EXPECT_EQ(ISP_Execute(fd), 0);
        ASSERT_EQ(fd->ispCalcDone, 1);
        EXPECT_EQ(m_node->info.aeDigitalGain, 4096 + 100 * f);
        EXPECT_EQ(m_node->info.awbGainUpdated, fd->awbGainUpdated);
        EXPECT_EQ(share->ispGain, 4096 + 100 * f);
        EXPECT_EQ(*Isp_Reg_Word(&ctx->regImages[ctx->frameIdx], 0x83C011A0u) & 0xFFFFFu, share->ispGain);
        u32 blcGain[3];
        EXPECT_EQ(ISP_BLC20_Get_Gains(ctx, blcGain), RET_OK);
        EXPECT_EQ(share->blackLevel, ISP_BLC20_Object(ctx)->blackLevel);
        EXPECT_EQ(share->blackLevel, 64u);
        EXPECT_EQ(share->wbGain[0], std::min(340u + 5 * f, 350u));
    }
    // The last frame's values reach the next record.
    frame_data_t *next = Frame(15);
    Ready(next);
    EXPECT_EQ(next->blackLevel, 64u);
    EXPECT_EQ(next->wbGainIsp[0], 350u);
    EXPECT_EQ(next->ispDgain, 4096u + 1400u);
}

// The gains the blocks read are those the sensor node made of the AE's result and submitted with the
// frame. In linear mode the AE hands over its total gain alone (no per-exposure gains, no ISP
// gain): the sensor takes what its gain limit and its fill allow, and the rest, total x 4096 /
// sensor gain rounded, is the ISP's. So the sensor gain of the long exposure is the submitted one
// (the others do not exist), DGN programs the residual, and the raw dump's total gain,
// (sensor gain x ISP gain) >> 12, gives the AE's total back. In HDR the AE splits the gains
// itself; the ISP gain is still the sensor node's, corrected for what the sensor made of its gain.
TEST_F(IspExec, TheSensorGainsAndTheResidualIspGainOfTheSensorNodeReachTheBlocks)
{
    m_init->aeMode = 1;
    const isp_share_t *share = m_node->ctx.share;
    const auto residual = [](u64 num, u64 den) { return static_cast<u32>((num + den / 2) / den); };
    struct Case {
        const char *what;
        u32 hdrMode;
        u32 total;          // the AE's total gain, 1024 = 1.0
        u32 aeSensor[2];    // the AE's per-exposure gains, 1024 = 1.0 (HDR only)
        u32 aeIsp;          // the AE's ISP gain, 4096 = 1.0 (HDR only)
        u32 submitted[2];   // the gains the sensor node submitted (after the fill)
        u32 ispGain;        // the sensor node's residual ISP gain, 4096 = 1.0
        u32 wantSensor[4];  // isp_info_t sensorGainLong .. very short
    };
    const Case cases[] = {
        // Within the analog range: no residual.
        {"linear 2x", 0, 2048, {0, 0}, 0, {2048, 2048}, 4096, {2048, 0, 0, 0}},
        // Past the top of the sensor's gain (11584 after the fill): 40x = 11.3x analog, 3.5x ISP.
        {"linear 40x", 0, 40960, {0, 0}, 0, {11584, 11584}, residual(40960ull * 4096, 11584), {11584, 0, 0, 0}},
        {"linear 100x", 0, 102400, {0, 0}, 0, {11584, 11584}, residual(102400ull * 4096, 11584), {11584, 0, 0, 0}},
        // DOL2 with individual gains: the fill made 3990 of the long exposure's 4096, and the
        // sensor node's ISP gain makes up for it: A x G0 / g0, rounded.
        {"DOL2", 1, 8192, {4096, 2048}, 8192, {3990, 2048}, residual(8192ull * 4096, 3990), {4096, 2048, 0, 0}},
    };
    u32 f = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_node->info.hdrMode = c.hdrMode;
        frame_data_t *fd = Frame(f++);
        fd->aeResult.totalGain = c.total;
        fd->aeResult.sensorGain[0] = c.aeSensor[0];
        fd->aeResult.sensorGain[1] = c.aeSensor[1];
        fd->aeResult.ispGain = c.aeIsp;
        fd->aeResult.gainIndividualEn = c.hdrMode != 0 ? 1 : 0;
        for (u32 i = 0; i < 4; ++i) fd->sensorExp.sensorGain[i] = c.submitted[i < 2 ? i : 1];
        fd->sensorExp.ispGain = c.ispGain;
        fd->aeApplied = 1;
        Ready(fd);
        EXPECT_EQ(ISP_Execute(fd), 0);
        ASSERT_EQ(fd->ispCalcDone, 1);
        const isp_info_t &info = m_node->info;
        for (u32 i = 0; i < 4; ++i) EXPECT_EQ(info.sensorGain[i], c.wantSensor[i]) << i;
        EXPECT_EQ(info.aeDigitalGain, c.ispGain);
        EXPECT_EQ(share->ispGain, c.ispGain) << "DGN programs the residual";
        // The raw dump's parameter file: the long exposure's sensor gain and the total gain it
        // derives, (sensor gain x ISP gain) >> 12, which gives the AE's total back in linear mode.
        const std::string text = ISP_VIN20_Simple_Parameter_Text(&m_node->ctx);
        ASSERT_GE(text.size(), 288u);
        char line[40];
        snprintf(line, sizeof line, "%-8u //SENSOR_GAIN_L      \r\n", c.wantSensor[0]);
        EXPECT_EQ(text.substr(96, 32), line);
        const u32 total = static_cast<u32>((static_cast<u64>(c.wantSensor[0]) * c.ispGain) >> 12);
        snprintf(line, sizeof line, "%-8u //Total_GAIN       \r\n\r\n", total);
        EXPECT_EQ(text.substr(256, 32), line);
        if (c.hdrMode == 0) {
            EXPECT_NEAR(total, c.total, c.total * 0.001) << "the AE's total gain";
        }
    }
    m_node->info.hdrMode = 0;
}

// The AE's state the tone-mapping loop follows reaches the node's mode information with the
// frame it belongs to.
TEST_F(IspExec, AeStateOfTheFrameRecordReachesTheModeInformation)
{
    struct Case {
        u8 highlight, faceSel, faceTarget, direction;
        u32 lumaDiff;
    };
    const Case cases[] = {{1, 0, 1, 2, 77}, {0, 1, 0, 1, 5}, {0, 0, 0, 0, 0}};
    u32 f = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(f);
        frame_data_t *fd = Frame(f++);
        fd->aeResult.totalGain = 1024;
        fd->highlightSupMode = c.highlight;
        fd->faceStatsSel = c.faceSel;
        fd->faceTargetActive = c.faceTarget;
        fd->convDirection = c.direction;
        fd->lumaDiff = c.lumaDiff;
        Ready(fd);
        EXPECT_EQ(ISP_Execute(fd), 0);
        const isp_info_t &info = m_node->info;
        EXPECT_EQ(info.highlightSupMode, c.highlight);
        EXPECT_EQ(info.faceStatsSel, c.faceSel);
        EXPECT_EQ(info.faceTargetActive, c.faceTarget);
        EXPECT_EQ(info.convDirection, c.direction);
        EXPECT_EQ(info.lumaDiff, c.lumaDiff);
    }
}

}  // namespace

namespace {

// An RGB24 output dump started on the event thread while the request thread's pending check saves
// the dumps whose done bit came in (the interrupt thread delivers one every frame, stamped when it
// was queued): every start that was taken is saved exactly once, none is lost or saved twice, and
// no dump buffer outlives its save.
TEST_F(IspExec, OutputDumpStartsRacingTheirSavesAreEachSavedOnce)
{
    isp_ctx_t *ctx = &m_node->ctx;
    ctx->share->displayWidth = 320;
    ctx->share->displayHeight = 240;
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    const u32 savedBefore = ISP_IFBC20_Dump_Count(3);
    constexpr u32 k_starts = 4;
    std::atomic<bool> startsDone{false};
    std::atomic<u32> taken{0};
    std::thread events([&] {
        for (u32 i = 0; i < k_starts; ++i) {
            // Each start once the previous dump is saved (a start while one is pending would be
            // refused as busy); only this thread starts, so the flag it saw clear stays clear.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::atomic_ref<u8>(g.vout0BufPending).load() != 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            node_event_work_t work = {};
            work.evt = node_event_t{META_EVT_STATUS_PENDING, 0, 0x31A08u, META_EVT_DIRT_WRITE, 1, 0, nullptr, 0, 0};
            ISP_Handle_Events(m_init, &work);
            taken.fetch_add(1);
        }
        startsDone.store(true);
    });
    // The request thread: one pending pass a frame under the node's mutex, as Execute runs it.
    u32 f = 100;
    frame_data_t *fd = Frame(f);
    const sol_ticks frames(0);  // each save waits for a start of frame, as on a streaming camera
    auto pass = [&] {
        isp_frame_state_t &st = State(f);
        Isp_Frame_State_Clear(&st);
        Mutex_OS_Lock(m_node->pNodeLock);
        fd->frameNum.store(f);
        ISP_Handle_Internal_Buffer_Pending(fd);
        Mutex_OS_Unlock(m_node->pNodeLock);
        // The frame's done bit, after its pass: the next frame's pass saves a dump it ends.
        isp_node_msg_t m;
        memset(&m, 0, sizeof m);
        m.type = ISP_IRQ_VOUT0_DONE;
        m.camId = 0;
        m.frameNum = f;
        m.timestamp = static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
        ISP_ISR_Callback(m_node, &m);
        ++f;
    };
    while (!startsDone.load()) {
        pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    events.join();
    // The last dump ends on the first done queued after its start (one queued before it is the
    // stream's) and is saved by the pass after that done: passes go on until it is.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        pass();
    } while (std::atomic_ref<u8>(g.vout0BufPending).load() != 0 && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(std::atomic_ref<u8>(g.vout0BufPending).load(), 0u);
    EXPECT_EQ(taken.load(), k_starts);
    EXPECT_EQ(ISP_IFBC20_Dump_Count(3) - savedBefore, k_starts);
    for (const sim_mem_alloc_info_t &a : Sim_Test_Mem_Allocations()) EXPECT_NE(a.name, "VOUT0");
}

// Two cameras' request threads side by side, each command register with its loop thread.
class IspExecTwoCameras : public IspNodeTest {
protected:
    void SetUp() override
    {
        IspNodeTest::SetUp();
        Board(nullptr, 2);
        Test_Blocks_In_Master({ISP_MOD_AESTAT, ISP_MOD_AFSTAT});
        for (u32 cam = 0; cam < 2; ++cam) {
            frame_init_data_t *init = Init(cam, 2);
            ASSERT_NO_FATAL_FAILURE(Start_With_Loop(init, cam));
            isp_node_t *node = Isp_Node_Of(init);
            node->ctx.frameDelay = 2;
            node->initFrameNum = 1;
            m_cam[cam] = init;
        }
    }
    void TearDown() override
    {
        for (frame_data_t *fd : m_frames) {
            ISP_Flush(fd, 0);
            delete fd;
        }
        for (frame_init_data_t *init : m_cam) {
            cmdr_t *c = init != nullptr ? init->pCmdr : nullptr;
            if (c == nullptr || c->pThread == nullptr) continue;
            c->Flush(c);
            Mutex_OS_Lock(c->pThread->pLoopLock);
            Cmdr_Execute_Loop(c, nullptr);
            Mutex_OS_Unlock(c->pThread->pLoopLock);
        }
        IspNodeTest::TearDown();
    }
    // Frame f of a camera with its statistics in (one pass takes them) and its 3A and sensor done.
    frame_data_t *Ready(u32 cam, u32 f)
    {
        auto *fd = new frame_data_t{};
        fd->pInitData = m_cam[cam];
        fd->frameNum.store(f);
        m_frames.push_back(fd);
        Isp_Node_Of(m_cam[cam])->frameState[f % ISP_FRAME_STATE_NUM].view.status.fetch_or(0x87u);
        EXPECT_EQ(ISP_Execute(fd), 0);
        EXPECT_EQ(ISP_Execute(fd), 0);
        EXPECT_EQ(fd->ispStatsDone, 1);
        fd->sw3aStage[FRAME_SW3A_DONE_STAGE] = 1;
        fd->sensorDone = 1;
        return fd;
    }
    bool Pending_At(u32 cam, u32 frame) const
    {
        cmdr_t *c = m_cam[cam]->pCmdr;
        Mutex_OS_Lock(c->pThread->pLoopLock);
        bool found = false;
        for (obj_list_node_t *n = c->pPendingList->pHead; n != nullptr; n = n->pNext)
            found = found || static_cast<pending_cmd_t *>(n->pItem)->applyFrameNum == frame;
        Mutex_OS_Unlock(c->pThread->pLoopLock);
        return found;
    }

    frame_init_data_t *m_cam[2] = {};
    std::vector<frame_data_t *> m_frames;
};

// A camera whose register loop is busy (a pass keeps its lock through register-done waits) files
// its frame's buffers only when the loop lets go; meanwhile the other camera's frame runs its
// blocks and files its own buffers, rather than waiting for the first camera's loop.
TEST_F(IspExecTwoCameras, ACameraWaitingForItsBusyRegisterLoopDoesNotHoldUpTheOtherCamerasFrame)
{
    frame_data_t *first = Ready(0, 10);
    frame_data_t *second = Ready(1, 10);
    ASSERT_FALSE(HasFailure());
    Log_Mark();
    thread_os_t *busy = m_cam[0]->pCmdr->pThread;
    Mutex_OS_Lock(busy->pLoopLock);
    std::thread firstThread([first] { EXPECT_EQ(ISP_Execute(first), 0); });
    // The first camera has run its blocks and is filing (its loop's lock is held here).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Logged("CID:0, FrameN:    10, sofFlag:0, Calculate Done") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(Logged("CID:0, FrameN:    10, sofFlag:0, Calculate Done"));

    std::packaged_task<s32()> run([second] { return ISP_Execute(second); });
    std::future<s32> done = run.get_future();
    std::thread secondThread(std::move(run));
    // A generous bound: the other camera's pass takes milliseconds; held up, it would end only
    // when the busy loop lets go below.
    const bool secondRan = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    Mutex_OS_Unlock(busy->pLoopLock);
    secondThread.join();
    firstThread.join();
    EXPECT_TRUE(secondRan) << "the other camera's frame waited for the busy register loop";
    EXPECT_EQ(done.get(), 0);
    EXPECT_EQ(second->ispCalcDone, 1);
    EXPECT_TRUE(Pending_At(1, 12));
    // The first camera's buffers were filed once its loop let go.
    EXPECT_EQ(first->ispCalcDone, 1);
    EXPECT_TRUE(Pending_At(0, 12));
}

}  // namespace
