// AF scene monitor: the change and stability detectors, the block-luma passes and the trigger
// between and during searches, over the harness; the wide threshold and luma forms.
#include "af20_test_support.h"

namespace {

using af_test::AfHarness;
using af_test::AfLog;
using af_test::Bell;

// ---- the detector step

struct detector_case_t {
    const char *name;
    u32 type;
    u32 threshold, count;
    u8 rebasing;
    u32 baseline;
    std::vector<u32> values;
    std::vector<u8> decisions;
    std::vector<u8> frameCnts;
    u32 finalBaseline;
};

class AfDetector : public AfLog {};

TEST_F(AfDetector, ChangeAndStableDetectorsOverValueSequences)
{
    const detector_case_t cases[] = {
        // A rebase lasts one call: the change detector decides 0, the stable one 1; both take the value.
        {"rebase change", AF_TRIGGER_CHANGE, 100, 2, 1, 7, {500, 500}, {0, 0}, {0, 0}, 500},
        {"rebase stable", AF_TRIGGER_STABLE, 100, 2, 1, 7, {500, 500}, {1, 1}, {0, 1}, 500},
        // Residual at (counts), below (resets) and above the threshold; decides at the count; the
        // baseline stays.
        {"change counts", AF_TRIGGER_CHANGE, 100, 2, 0, 1000, {1100, 1099, 1100, 900, 1200, 1000},
         {0, 0, 0, 1, 1, 0}, {1, 0, 1, 2, 3, 0}, 1000},
        // The stable detector compares frame to frame (moving baseline) and decides 1 until the
        // value has held for the count.
        {"stable counts", AF_TRIGGER_STABLE, 10, 3, 0, 0, {5, 16, 26, 30, 30, 100}, {1, 1, 1, 1, 0, 1},
         {1, 0, 1, 2, 3, 0}, 100},
        // A count threshold of 0: the change detector always decides 1, the stable one never.
        {"change count 0", AF_TRIGGER_CHANGE, 100, 0, 0, 0, {0}, {1}, {0}, 0},
        {"stable count 0", AF_TRIGGER_STABLE, 100, 0, 0, 0, {0}, {0}, {1}, 0},
        // A threshold of 0 (a percentage of a black baseline): an unchanged value is no change.
        {"change threshold 0", AF_TRIGGER_CHANGE, 0, 1, 0, 5, {5, 6, 5}, {0, 1, 0}, {0, 1, 0}, 5},
    };
    af_ctx_t ctx{};
    for (const detector_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        af_monitor_trigger_t det{};
        det.rebasing = c.rebasing;
        det.baseline = c.baseline;
        const af_trigger_cfg_t cfg{c.type, c.threshold, c.count};
        for (size_t i = 0; i < c.values.size(); i++) {
            EXPECT_EQ(AF_Monitor_Get_Trigger(&ctx, &det, &cfg, c.values[i]), c.decisions[i]) << "call " << i;
            EXPECT_EQ(det.frameCnt, c.frameCnts[i]) << "call " << i;
            EXPECT_EQ(det.rebasing, 0);
            EXPECT_EQ(det.delayCounter, 0);
        }
        EXPECT_EQ(det.baseline, c.finalBaseline);
    }
}

TEST_F(AfDetector, LevelThreeLineNamesTheType)
{
    af_ctx_t ctx{};
    ctx.logLevel = 3;
    ctx.frameN = 12;
    af_monitor_trigger_t det{};
    det.baseline = 40;
    const af_trigger_cfg_t cfg{AF_TRIGGER_STABLE, 4096, 6};
    AF_Monitor_Get_Trigger(&ctx, &det, &cfg, 50);
    EXPECT_NE(Log_Text().find("CID:0,frameN:    12,type:stable,rebasing:0,baseline:50,delayCounter:0/2,"
                              "residual:10/4096, frameCnt:1/6,decision:1"),
              std::string::npos)
        << Log_Text();
    ctx.logLevel = 2;
    const af_trigger_cfg_t chg{AF_TRIGGER_CHANGE, 1, 1};
    AF_Monitor_Get_Trigger(&ctx, &det, &chg, 50);
    EXPECT_EQ(Log_Text().find("type:change"), std::string::npos);
}

// ---- the monitor over the harness

class AfMonitor : public AfHarness {
protected:
    void SetUp() override
    {
        AfHarness::SetUp();
        // A second zoom row, so that a zoom position of 10 is inside the zoom range.
        m_tune.afZoomFocusMappingTab.validSize = 2;
        m_tune.afZoomFocusMappingTab.rows[1] = {10, {0, 1023, 0, 0}};
    }
    // Makes the AF and runs the first search to its end, then `settle` quiet frames.
    void Focused(u32 settle = 10, u32 motorType = AF_MOTOR_VCM_FOCUS)
    {
        Make(motorType);
        ASSERT_GT(Run_To_Done(), 0u);
        for (u32 i = 0; i < settle; i++) Frame();
        ASSERT_EQ(m_ctx->eAFState, AF_STATE_MONITOR);
    }
    // Frames until a search starts (the state moves to 2), at most `limit`; 0 when none.
    u32 Frames_To_Trigger(u32 limit)
    {
        for (u32 i = 1; i <= limit; i++) {
            Frame();
            if (m_ctx->eAFState == AF_STATE_SEARCH_START) return i;
        }
        return 0;
    }
    // A fresh AF over a fresh lens, within one test.
    void Restart()
    {
        if (m_h != nullptr) AF_Deinit(m_h);
        m_h = nullptr;
        m_outputs.clear();
        m_inputs.clear();
        m_pending.clear();
        m_lens = {};
        m_busyLeft = 0;
        m_frame = 1;
        m_luma = 0x4000;
        m_curve = Bell(512);
        m_input.zoomPos = 0;
    }
    bool Run_Until(const std::function<bool()> &p, u32 limit = 400)
    {
        for (u32 i = 0; i < limit; i++) {
            if (p()) return true;
            Frame();
        }
        return p();
    }
};

TEST_F(AfMonitor, SteadySceneNeverTriggers)
{
    Focused();
    EXPECT_EQ(Frames_To_Trigger(120), 0u);
    EXPECT_GT(m_ctx->monitorFrameCnt, 100);
    // Every detector has left its rebase and the stable ones report still.
    EXPECT_EQ(m_ctx->sadStableDet.decision, 0);
    EXPECT_EQ(m_ctx->fvStableDet.decision, 0);
}

TEST_F(AfMonitor, LumaStepTriggersOnceTheSceneHoldsStill)
{
    Focused();
    m_luma = 0x6000;  // block luma 17 -> 25
    // The change detector needs 6 frames; the SAD is large on the step's frame, back to 0 on the
    // next (a frame-to-frame change too), then still for 6 frames.
    const u32 n = Frames_To_Trigger(40);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(m_ctx->afInSearch, 1);
    EXPECT_EQ(m_ctx->chgInSearch, 0);
    // The baseline is this frame's block lumas.
    EXPECT_EQ(m_ctx->blockLumaBase[0], 25u);
    EXPECT_NE(Log_Text().find(",AFTrig:1,FaceAF:0,ChgInSearch:0,isSadChange:1, isSadPanning:0, isFvChange:0, "
                              "isFvPanning:0"),
              std::string::npos);
    // The search it starts completes, and the new scene then stays quiet.
    ASSERT_GT(Run_To_Done(), 0u);
    EXPECT_EQ(Frames_To_Trigger(80), 0u);
}

TEST_F(AfMonitor, ZoomChangeStartsASearchFromEveryStateTheMonitorRunsIn)
{
    const struct {
        const char *name;
        u32 state;
        u32 mode;
    } cases[] = {{"monitor", AF_STATE_MONITOR, AF_MODE_INVALID},
                 {"search", AF_STATE_SEARCH_PROCESSING, AF_MODE_COARSE_SEARCH},
                 {"complete", AF_STATE_SEARCH_COMPLETE, AF_MODE_INVALID}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Focused(5, AF_MOTOR_VCM_FOCUS_ZOOM);
        m_curve = Bell(200);  // a second search is needed to reach states 3 and 4 again
        m_ctx->nextAfState = AF_STATE_SEARCH_START;
        m_ctx->eAFState = AF_STATE_SEARCH_START;
        ASSERT_TRUE(Run_Until([&] {
            return m_ctx->eAFState == c.state && m_ctx->eAFAlgorithmMode == c.mode &&
                   (c.state != AF_STATE_SEARCH_PROCESSING || m_ctx->searchIdx > 3);
        }));
        m_ctx->logLevel = 1;
        m_input.zoomPos = 10;
        Frame();
        EXPECT_EQ(m_ctx->eAFState, AF_STATE_SEARCH_START);
        EXPECT_EQ(m_ctx->currentZoom, 10);
        EXPECT_NE(Log_Text().find("zoom change(0 -> 10), start new af search"), std::string::npos);
    }
}

// A focus-only lens: the zoom the actuator reports is its own; AF hands it back as the zoom target
// and a change of it starts nothing.
TEST_F(AfMonitor, FocusOnlyLensLeavesTheZoomToTheActuator)
{
    // The tuning's start zoom (0) is not the actuator's (160): the first search does not ask for it.
    m_tune.afMotorZoomInit = 0;
    Make();
    m_input.zoomPos = 160;
    ASSERT_GT(Run_To_Done(), 0u);
    for (int i = 0; i < 5; i++) Frame();
    for (const af_output_t &o : m_outputs) EXPECT_EQ(o.zoomTarget, 160);
    m_input.zoomPos = 10;
    EXPECT_EQ(Frames_To_Trigger(20), 0u);
    EXPECT_EQ(m_outputs.back().zoomTarget, 10);
    EXPECT_EQ(Log_Text().find("zoom change"), std::string::npos);
}

TEST_F(AfMonitor, FocusValueDetectorsTriggerOnlyWhenEnabled)
{
    for (u32 enable : {1u, 0u}) {
        SCOPED_TRACE(enable);
        Restart();
        m_tune.afParamByLux.rows[0].params[5] = enable;
        Focused();
        m_curve = Bell(300);  // the subject moves: the FV falls, the lumas stay
        const u32 n = Frames_To_Trigger(60);
        if (enable != 0) {
            // 2 frames of change, 5 still frames for the FV stable detector.
            EXPECT_EQ(n, 6u);
        } else {
            EXPECT_EQ(n, 0u);
        }
    }
}

TEST_F(AfMonitor, ChangeThatSettlesWithinTheHoldTriggersAfterItsDetectorDropped)
{
    const struct {
        u8 hold;
        bool trigger;
    } cases[] = {{0, false}, {3, false}, {20, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hold);
        Restart();
        m_tune.afSceneChangeHold = c.hold;
        Focused();
        // Ten frames of a flickering bright scene (luma 25 / 37, never still), then back to 17.
        const u32 lumas[] = {0x6000, 0x6000, 0x9000, 0x9000};
        for (u32 i = 0; i < 10; i++) {
            m_luma = lumas[i % 4];
            Frame();
            ASSERT_EQ(m_ctx->eAFState, AF_STATE_MONITOR);
        }
        EXPECT_EQ(m_ctx->lumaChgDet.decision, 1);
        m_luma = 0x4000;
        const u32 n = Frames_To_Trigger(40);
        EXPECT_EQ(m_ctx->lumaChgDet.decision, 0);
        if (c.trigger)
            EXPECT_EQ(n, 8u);  // the return frame and the next move, then six still frames
        else
            EXPECT_EQ(n, 0u);
    }
}

TEST_F(AfMonitor, EmptyWindowGivesBareSumsAndTheDetectorsKeepRunning)
{
    // Also a black window: the luma change threshold, a percentage of the baseline 0, is 0.
    Focused();
    // A window narrower than one 60-pixel block column: roiScale 5 % of 640 pixels.
    m_tune.afParamByLux.rows[0].params[16] = 5;
    AF_Monitor_Rebase(m_ctx);
    const u8 before = m_ctx->monitorFrameCnt;
    for (u32 i = 0; i < 10; i++) Frame();
    EXPECT_EQ(m_ctx->statCfg.roiW, 32);
    EXPECT_EQ(m_ctx->lumaMean, 0u);
    EXPECT_EQ(m_ctx->roiLumaMean2, 0u);
    EXPECT_EQ(static_cast<u8>(m_ctx->monitorFrameCnt - before), 10);
    EXPECT_EQ(m_ctx->sadStableDet.frameCnt, 9);  // after the rebase call
    EXPECT_EQ(m_ctx->eAFState, AF_STATE_MONITOR);
}

TEST_F(AfMonitor, ChangeDuringASearchTriggersTheNextSearchAfterTheRebase)
{
    Make();
    // Into the coarse search past its baseline refill (calls 4 and 5).
    ASSERT_TRUE(Run_Until([&] { return m_ctx->eAFAlgorithmMode == AF_MODE_COARSE_SEARCH && m_ctx->searchIdx > 6; }));
    m_luma = 0x9000;
    // SAD to the baseline 20 x 4096 against 5 x 8192: three frames.
    ASSERT_TRUE(Run_Until([&] { return m_ctx->chgInSearch == 1; }, 10));
    ASSERT_GT(Run_To_Done(), 0u);
    // The completion frame rebased every detector.
    for (const af_monitor_trigger_t *d : {&m_ctx->lumaChgDet, &m_ctx->sadInSearchDet, &m_ctx->sadStableDet,
                                          &m_ctx->fvChgDet, &m_ctx->fvStableDet}) {
        EXPECT_EQ(d->rebasing, 1);
        EXPECT_EQ(d->frameCnt, 0);
    }
    EXPECT_EQ(m_ctx->afInSearch, 0);
    // The rebase frame, then six still frames: the change seen in the search starts the next one.
    EXPECT_EQ(Frames_To_Trigger(20), 7u);
    EXPECT_NE(Log_Text().find(",ChgInSearch:1,isSadChange:0"), std::string::npos);
    EXPECT_EQ(m_ctx->chgInSearch, 0);
}

// ---- the wide forms

struct fv_thr_case_t {
    u64 fv;
    u32 baseline;
    u32 chgThr;
    u8 counts;  // whether the residual reaches the threshold
};

TEST_F(AfMonitor, FocusValueThresholdsAreFormedWideAtTheWrapPoints)
{
    Focused();
    m_ctx->lux.afFvChangeCntThr = 50;
    // 20 % of 300 000 000 is 60 000 000; in 32 bits it would wrap to 17 050 327.
    const fv_thr_case_t cases[] = {
        {300000000ull, 270000000u, 20, 0},  // residual 30 000 000 < 60 000 000
        {300000000ull, 230000000u, 20, 1},  // 70 000 000
        {200000000ull, 150000000u, 20, 1},  // below the wrap point: 50 000 000 >= 40 000 000
        {4000000000ull, 3500000000u, 50, 0},  // 2e9; in 32 bits 24 315 043
    };
    for (const fv_thr_case_t &c : cases) {
        SCOPED_TRACE(c.fv);
        m_ctx->lux.afFvChangeThr = c.chgThr;
        m_ctx->fvChgDet = af_monitor_trigger_t{};
        m_ctx->fvChgDet.baseline = c.baseline;
        m_ctx->curFv = c.fv;
        m_ctx->input = &m_input;
        m_ctx->stats = m_stats.data();
        AF_Process_Monitor(m_ctx);
        EXPECT_EQ(m_ctx->fvChgDet.frameCnt, c.counts);
    }
    // The stable detector's threshold: 20 % of 300 000 000 against a frame-to-frame residual of
    // 40 000 000 counts as still.
    m_ctx->lux.afFvStableThr = 20;
    m_ctx->fvStableDet = af_monitor_trigger_t{};
    m_ctx->fvStableDet.baseline = 260000000u;
    m_ctx->curFv = 300000000ull;
    AF_Process_Monitor(m_ctx);
    EXPECT_EQ(m_ctx->fvStableDet.frameCnt, 1);
}

TEST_F(AfMonitor, BlockLumaProductIsFormedWideBeforeItsSaturation)
{
    Make();
    m_input.ispGain = 4096;
    m_ctx->input = &m_input;
    m_ctx->stats = m_stats.data();
    const struct {
        u32 s;
        u16 n;
        u32 wide, narrow;
    } cases[] = {
        {0x100000, 1, 0xFFFFF, 65535},  // S x gain = 2^32: in 32 bits 0
        {0x0FFFFF, 1, 0xFFFFF, 65535},
        {0x000800, 1, 0x800, 0x800},
        {0x100000, 2, 0xFFFFF, 0},  // the first pass cuts the quotient 0x100000 to 16 bits
        {0x01FFFE, 4, 0xFFFF, 0xFFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s);
        m_ctx->blockSampleCnt = c.n;
        std::memcpy(m_stats.data() + AF_STATS_LUMA_OFF + 8, &c.s, 4);
        EXPECT_EQ(AF_Block_Luma(m_ctx, 1, true), c.wide);
        EXPECT_EQ(AF_Block_Luma(m_ctx, 1, false), c.narrow);
    }
}

}  // namespace
