// The contrast hill climb: the first calls, statuses and their ratios, the curve shapes over the
// harness, the parabola and the coarse-to-fine window.
#include <cmath>

#include "af20_test_support.h"

namespace {

using af_test::AfHarness;
using af_test::Bell;
using af_test::Mode_Names;

// A context in a prepared coarse search, driven by direct calls.
class AfClimb : public AfHarness {
protected:
    void SetUp() override
    {
        AfHarness::SetUp();
        Make();
        m_ctx->input = &m_input;
        m_ctx->stats = m_stats.data();
        m_ctx->eAFAlgorithmMode = AF_MODE_COARSE_SEARCH;
        m_ctx->searchPhase = 1;
        m_ctx->moveStep = 12;
        m_ctx->searchDir = 1;
        m_ctx->searchRangeStart = 0;
        m_ctx->searchRangeEnd = 1020;
        m_ctx->fvMinNear = m_ctx->fvMinFar = ~0ull;
        m_ctx->lux.afFvCoarseIncRatio = 4341;
        m_ctx->lux.afFvCoarseDecRatio = 4014;
    }
    // One call at pos with FV fv, as the mode machine makes it.
    void Call(s16 pos, u64 fv)
    {
        m_ctx->curPos = pos;
        m_ctx->curFv = fv;
        AF_Contrast_Search(m_ctx);
        m_ctx->searchIdx++;
    }
};

TEST_F(AfClimb, FirstCallsOnlyMoveThenStatusesRefillTheBaselineThenDecisions)
{
    m_input.ispGain = 4096;
    m_ctx->blockSampleCnt = 4;
    m_ctx->searchIdx = 1;  // the preparation was call 0
    const u64 fv[] = {1000, 1100, 1210, 1331, 1464};
    for (u32 i = 0; i < 5; i++) {
        const u32 k = i + 1;
        // Luma sum 2 (k + 10) over 4 samples: ((S + 1) / 2) x gain 1.0 reads k + 10.
        const u32 word = 2 * (k + 10);
        for (u32 b = 0; b < AF_LUMA_GRID; b++) std::memcpy(m_stats.data() + AF_STATS_LUMA_OFF + b * 8, &word, 4);
        Call(static_cast<s16>(100 + 12 * i), fv[i]);
        EXPECT_EQ(m_ctx->nextPos, 112 + 12 * i) << "call " << k;
        const u8 status = m_ctx->statusHist[k % 6];
        if (k <= 2) {
            EXPECT_EQ(status, AF_FV_INVAL) << "call " << k;
            EXPECT_EQ(m_ctx->blockLumaBase[0], 0u);
        } else {
            // 1.1 > 1.06: increase; calls 3 and 4 refill the baseline from their frame, call 5 decides.
            EXPECT_EQ(status, AF_FV_INC) << "call " << k;
            EXPECT_EQ(m_ctx->blockLumaBase[500], std::min(k, 4u) + 10) << "call " << k;
        }
    }
    // Call 5 decided (three INC: step on) and did not refill the baseline.
    EXPECT_EQ(m_ctx->blockLumaBase[500], 4u + 10);
    EXPECT_EQ(m_ctx->fvRatioHist[5 % 6], 1464u * 4096 / 1331);
}

TEST_F(AfClimb, StatusByRatioAndPhase)
{
    struct row {
        u32 phase;
        u64 prev, cur;
        u8 status;
    };
    // Coarse: INC above 4341 / 4096 (1.0598), DEC below 4014 / 4096 (0.98); fine 4259 / 4034.
    m_ctx->lux.afFvFineIncRatio = 4259;
    m_ctx->lux.afFvFineDecRatio = 4034;
    const row rows[] = {
        // 10600 x 4096 / 10000 = 4341 is not above 4341; 10400 gives 4259, not above 4259.
        {1, 10000, 10610, AF_FV_INC},  {1, 10000, 10600, AF_FV_FLAT}, {1, 10000, 9790, AF_FV_DEC},
        {1, 10000, 9800, AF_FV_FLAT},  {2, 10000, 10410, AF_FV_INC},  {2, 10000, 10400, AF_FV_FLAT},
        {2, 10000, 9840, AF_FV_DEC},   {2, 10000, 9850, AF_FV_FLAT},  {0, 10000, 20000, AF_FV_FLAT},
    };
    for (const row &r : rows) {
        m_ctx->searchPhase = r.phase;
        m_ctx->searchIdx = 3;
        m_ctx->prevFv = r.prev;
        m_ctx->decCnt = 0;
        Call(100, r.cur);
        EXPECT_EQ(m_ctx->statusHist[3], r.status) << r.phase << " " << r.cur;
        EXPECT_EQ(m_ctx->decCnt, r.status == AF_FV_DEC ? 1 : 0);
    }
}

TEST_F(AfClimb, BlackPreviousFrameGivesRatioZeroAndTheErrorLine)
{
    m_ctx->searchIdx = 3;
    m_ctx->prevFv = 0;
    Call(100, 5000);
    EXPECT_EQ(m_ctx->fvRatioHist[3], 0);
    EXPECT_EQ(m_ctx->statusHist[3], AF_FV_FLAT);
    EXPECT_NE(Log_Text().find("Contrast pre 0 cur 5000"), std::string::npos);
}

TEST_F(AfClimb, ParabolaGoldenAndNoneWithStepOne)
{
    // Peak 1000 at 500 (ring slot 2), 800 a step before (slot 1), 900 a step after (slot 3):
    // going up, the vertex is 12 x 100 / (2 x 300) = 2 above the peak: 502. Going down the step
    // before lies above the peak: 900 at 488, 800 at 512, the vertex 2 below it: 498. Values of a
    // small window (250 at the peak, 247 and 229 around it, 12 apart) keep their vertex too:
    // 12 x 18 / (2 x 21) = 5.1 (whole-unit curvature and slope put it at 2 or 3).
    struct row {
        u16 step;
        s8 dir;
        u64 before, peak, after;
        u16 best;
    };
    for (const row &r : {row{12, 1, 800, 1000, 900, 502}, row{1, 1, 800, 1000, 900, 500},
                         row{12, -1, 800, 1000, 900, 498}, row{12, 1, 229, 250, 247, 505},
                         row{12, -1, 229, 250, 247, 495}}) {
        m_ctx->moveStep = r.step;
        m_ctx->maxFv = r.peak;
        m_ctx->maxFvPos = 500;
        m_ctx->maxFvIdx = 8;  // slot 2
        m_ctx->fvHist[1] = r.before;
        m_ctx->fvHist[3] = r.after;
        m_ctx->posHist[1] = static_cast<s16>(500 - r.dir * r.step);
        m_ctx->posHist[2] = 500;
        m_ctx->posHist[3] = static_cast<s16>(500 + r.dir * r.step);
        // A flat curve after two long sweeps ends the search at the best position.
        m_ctx->boundaryCnt = 2;
        m_ctx->searchIdx = 10;
        m_ctx->statusHist[(10 + 5) % 6] = AF_FV_FLAT;
        m_ctx->statusHist[(10 + 4) % 6] = AF_FV_FLAT;
        m_ctx->prevFv = r.peak - r.peak / 100;
        Call(512, static_cast<u64>(r.peak - r.peak / 100));
        EXPECT_EQ(m_ctx->eAFAlgorithmMode, AF_MODE_RESET);
        EXPECT_EQ(m_ctx->moveToBest, 1);
        EXPECT_EQ(m_ctx->maxFvPos, r.best) << "step " << r.step << " dir " << int(r.dir);
        m_ctx->eAFAlgorithmMode = AF_MODE_COARSE_SEARCH;
        m_ctx->searchPhase = 1;
    }
}

TEST_F(AfClimb, CoarseToFineWindowByMotorClassAndDirection)
{
    struct row {
        u32 motor;
        s8 dir;
        u16 lo, hi;
    };
    // M 500, s 12, back-jump 6.
    const row rows[] = {
        {1, 1, 488, 524}, {2, -1, 476, 512}, {3, 1, 470, 512}, {4, -1, 488, 530},
    };
    for (const row &r : rows) {
        m_ctx->motorType = r.motor;
        m_ctx->fineSearchEnable = 1;
        m_ctx->searchPhase = 1;
        m_ctx->eAFAlgorithmMode = AF_MODE_COARSE_SEARCH;
        m_ctx->inSearch = 1;
        m_ctx->afBackjumpCompStep = 6;
        m_ctx->searchDir = r.dir;
        m_ctx->maxFv = 1000;
        m_ctx->maxFvPos = 500;
        m_ctx->boundaryCnt = 2;
        m_ctx->searchIdx = 10;
        m_ctx->statusHist[3] = m_ctx->statusHist[2] = AF_FV_FLAT;
        m_ctx->prevFv = 990;
        m_ctx->searchRangeStart = 0;
        m_ctx->searchRangeEnd = 1020;
        Call(524, 990);
        EXPECT_EQ(m_ctx->eAFAlgorithmMode, AF_MODE_FINE_SEARCH) << r.motor;
        EXPECT_EQ(m_ctx->inSearch, 0);
        EXPECT_EQ(m_ctx->searchRangeStart, r.lo) << r.motor << " " << int(r.dir);
        EXPECT_EQ(m_ctx->searchRangeEnd, r.hi) << r.motor << " " << int(r.dir);
    }
}

// ---- curve shapes over the harness

class AfShapes : public AfHarness {
protected:
    void SetUp() override
    {
        AfHarness::SetUp();
        m_tune.afMoveSkipFrame = 0;
        Make();
        m_ctx->logLevel = 1;
    }
};

TEST_F(AfShapes, RisingCurveReversesAtTheRangeEndAndEndsAtItsBestPosition)
{
    // 8 % more per coarse step: every step up is an increase.
    m_curve = [](s32 pos) { return 1000.0 * std::pow(1.08, pos / 12.0); };
    Set_Lens(0);
    ASSERT_GT(Run_To_Done(), 0u);
    const std::string log = Log_Text();
    EXPECT_NE(log.find("search to boundary (1)! Direct Need Change!nextPos:1008"), std::string::npos);
    EXPECT_EQ(m_ctx->searchRangeEnd, 1020);
    EXPECT_NEAR(m_lens.optical, 1020, 1);
}

TEST_F(AfShapes, ZigZagCurveFinishesAfterTheThirdDirectionChangeAtItsBestPosition)
{
    // A range of 25 coarse steps, so that three sweeps fit in the coarse search's 100 frames.
    m_tune.afZoomFocusMappingTab.rows[0] = {0, {400, 700, 0, 0}};
    // Every other position is 20 % lower: only noise patterns; the best sample is 604 (400 + 17 x 12).
    m_curve = [](s32 pos) {
        const double base = 100000 - std::abs(pos - 600) * 10.0;
        return (pos / 12) % 2 == 0 ? base : base * 0.8;
    };
    Set_Lens(500);
    ASSERT_GT(Run_To_Done(600), 0u);
    const std::string log = Log_Text();
    EXPECT_EQ(Count_Of(log, "Direct Need Change!"), 3u);
    EXPECT_NE(log.find("DirectChgCnt >=3 move to max FV pos 604"), std::string::npos);
    EXPECT_NE(log.find("AF_SCAN_NOISE"), std::string::npos);
    EXPECT_NEAR(m_lens.optical, 600, 12);
}

TEST_F(AfShapes, FallingCurveLooksBehindItsStartOnceAndEndsAtThePeakThere)
{
    // A later search (no motor set-up) from the far end goes down, where the curve falls: it looks
    // behind its start once and finds the peak at the top of the range.
    m_curve = [](s32 pos) { return 1000.0 * std::pow(1.08, pos / 12.0); };
    m_ctx->firstSearch = 0;
    m_ctx->eAFState = AF_STATE_SEARCH_START;
    Set_Lens(1000);
    ASSERT_GT(Run_To_Done(), 0u);
    EXPECT_EQ(Mode_Names(m_modes), "0 2 9 0");
    const std::string log = Log_Text();
    EXPECT_NE(log.find("Focus Search Range for Coarse Search [   0,1020]"), std::string::npos);
    EXPECT_EQ(Count_Of(log, "Direct Change Cnt:1"), 1u);
    EXPECT_NE(log.find("findPeak at pattern SCAN_"), std::string::npos);
    EXPECT_GE(m_lens.optical, 1017);
}

TEST_F(AfShapes, FallingCurveInTheFineSearchAfterALookBehindEndsRevDecPeak)
{
    // The fine search keeps the coarse search's look behind: a fine search that only falls ends
    // at once in SCAN_REV_DEC_PEAK.
    m_ctx->input = &m_input;
    m_ctx->stats = m_stats.data();
    m_ctx->eAFAlgorithmMode = AF_MODE_FINE_SEARCH;
    m_ctx->motorType = 1;
    m_ctx->revSearchDone = 1;
    m_ctx->lastMoveDir = 1;  // the fine search goes down from its range end
    m_ctx->searchRangeStart = 400;
    m_ctx->searchRangeEnd = 436;
    m_ctx->inSearch = 0;
    m_ctx->curPos = 436;
    AF_Search_Prepare(m_ctx);
    ASSERT_EQ(m_ctx->searchDir, -1);
    ASSERT_EQ(m_ctx->nextPos, 436);
    m_ctx->searchIdx = 1;
    s16 pos = 436;
    for (u32 i = 0; i < 6 && m_ctx->eAFAlgorithmMode == AF_MODE_FINE_SEARCH; i++) {
        m_ctx->curPos = pos;
        m_ctx->curFv = static_cast<u64>(100000 * std::pow(0.9, i));
        AF_Contrast_Search(m_ctx);
        m_ctx->searchIdx++;
        pos = m_ctx->nextPos;
    }
    EXPECT_EQ(m_ctx->eAFAlgorithmMode, AF_MODE_RESET);
    EXPECT_NE(Log_Text().find("Peak Found At Rev Decrease 436"), std::string::npos);
    EXPECT_NE(Log_Text().find("findPeak at pattern SCAN_REV_DEC_PEAK"), std::string::npos);
}

TEST_F(AfClimb, PointLightStepFollowsTheBloomingCountAndEndsAfterTwoTurns)
{
    // Nothing selects this search; it is built and checked here alone.
    m_ctx->pointLightMode = 1;
    m_ctx->eAFAlgorithmMode = AF_MODE_PLAF_SEARCH;
    m_ctx->inSearch = 0;
    m_ctx->searchRangeStart = 100;
    m_ctx->searchRangeEnd = 160;
    m_ctx->searchSpan = 60;
    m_ctx->afMacroSearchEndThr = 0;
    m_ctx->lastMoveDir = -1;
    m_input.focusMoveFinish = m_input.zoomMoveFinish = 1;
    m_ctx->afMode = 1;
    s16 pos = 100;
    for (u32 i = 0; i < 40 && m_ctx->eAFAlgorithmMode == AF_MODE_PLAF_SEARCH; i++) {
        m_ctx->curPos = pos;
        m_ctx->bloomingCnt = 1000 - static_cast<u32>(std::abs(pos - 136)) * 10;
        m_ctx->skipFrameNum = 0;
        AF_Algo_Process(m_ctx);
        pos = m_ctx->nextPos;
    }
    EXPECT_EQ(m_ctx->eAFAlgorithmMode, AF_MODE_RESET);
    EXPECT_EQ(m_ctx->DirectChgCnt, 2);
    EXPECT_EQ(m_ctx->maxFvPos, 136);
    for (u32 w : m_ctx->blockWeight) EXPECT_EQ(w, 1u);
}


// ---- the board's lens latency

// The simulated board's chain: a target AF posts in frame n is written during frame n + 1 and
// shows in the statistics of frame n + 2 (latch 2). Every move of the climb, its first steps
// included, must wait its settle frame so that each focus value is paired with the position it
// was measured at; paired a step late, a search that starts at or near the peak ends a coarse step
// or more away from it.
struct latency_case {
    const char *name;
    s32 start;  // lens position at the search start (peak at 512)
    bool fine;  // fine search enabled
};

void PrintTo(const latency_case &c, std::ostream *os) { *os << c.name; }

class AfLatency : public AfHarness, public ::testing::WithParamInterface<latency_case> {};

TEST_P(AfLatency, SearchFromNearThePeakEndsAtItWithEveryValueAtItsPosition)
{
    const latency_case &c = GetParam();
    m_lens.latch = 2;
    Make();
    m_ctx->logLevel = 1;
    m_ctx->fineSearchEnable = m_ctx->fineSearchRequest = c.fine ? 1 : 0;
    m_curve = Bell(512);
    // A later search (no motor set-up), as the scene monitor starts it.
    m_ctx->firstSearch = 0;
    m_ctx->eAFState = AF_STATE_SEARCH_START;
    Set_Lens(c.start);
    m_ctx->nextPos = static_cast<s16>(c.start);  // where the last search left the lens
    ASSERT_GT(Run_To_Done(), 0u);
    EXPECT_NE(Log_Text().find("previousPosition:" + std::to_string(c.start) + ","), std::string::npos);
    EXPECT_NEAR(m_lens.optical, 512, 2) << c.name;
    // The completion keeps the value of the final position, read after the final move settled: the
    // steady scene shows no change within the search.
    EXPECT_NEAR(static_cast<double>(m_ctx->refFv), m_curve(m_lens.optical), 2.0) << c.name;
    EXPECT_EQ(Log_Text().find("sceneChangeInSearch"), std::string::npos) << c.name;
    if (c.fine) return;  // the coarse steps of a search with a fine phase read on at once, by design
    // Each value the climb logs is the curve at the position it names.
    const std::string log = Log_Text();
    u32 lines = 0;
    for (size_t at = log.find(",AF_Pos["); at != std::string::npos; at = log.find(",AF_Pos[", at + 1)) {
        int pos = 0;
        unsigned long long fv = 0;
        ASSERT_EQ(std::sscanf(log.c_str() + at, ",AF_Pos[%d]:%llu", &pos, &fv), 2);
        EXPECT_NEAR(static_cast<double>(fv), m_curve(pos), 2.0) << c.name << " at " << pos;
        lines++;
    }
    EXPECT_GE(lines, 6u);
}

// ---- an exposure step within a search

// The face AE brightens a face by +0.86 EV (x 1.8) while AF searches on it: the AE's result reaches
// the AF's input in frame `onset` of the search and the statistics two frames later (latch 2 as on
// the board). Every focus value after it is 1.8 times higher; a climb taking that step for a
// slope or a peak ends off the sharpest position. Table: the onset at every frame of the search,
// from a start below, above and at the peak (the shipped tunings search without the fine phase).
struct exposure_step_case {
    s32 start;
};

class AfExposureStep : public AfHarness, public ::testing::WithParamInterface<exposure_step_case> {};

TEST_P(AfExposureStep, ABrightnessStepMidSearchDoesNotPassForAPeak)
{
    const exposure_step_case &c = GetParam();
    constexpr u64 k_exposure = 4096ull * 1000;
    for (u32 onset = 1; onset <= 40; onset++) {
        SCOPED_TRACE("start " + std::to_string(c.start) + ", onset at search frame " + std::to_string(onset));
        TearDown();
        m_outputs.clear();
        m_inputs.clear();
        m_pending.clear();
        m_frame = 1;
        m_lens = {};
        m_lens.latch = 2;
        Make();
        double brightness = 1.0;
        const std::function<double(s32)> bell = Bell(512);
        m_curve = [&](s32 pos) { return bell(pos) * brightness; };
        m_ctx->firstSearch = 0;
        m_ctx->eAFState = AF_STATE_SEARCH_START;
        Set_Lens(c.start);
        m_ctx->nextPos = static_cast<s16>(c.start);
        u32 done = 0;
        for (u32 i = 1; i <= 400 && done == 0; i++) {
            m_input.exposure = i >= onset ? k_exposure * 18 / 10 : k_exposure;
            brightness = i >= onset + 2 ? 1.8 : 1.0;
            const af_output_t o = Frame();
            if (o.focusDone == 1 && o.searchEvent == 1) done = i;
        }
        ASSERT_GT(done, 0u);
        EXPECT_NEAR(m_lens.optical, 512, 2);
    }
}

const exposure_step_case k_exposureStepCases[] = {{300}, {400}, {512}, {620}, {720}};
INSTANTIATE_TEST_SUITE_P(Starts, AfExposureStep, ::testing::ValuesIn(k_exposureStepCases),
                         [](const ::testing::TestParamInfo<exposure_step_case> &info) {
                             return "From" + std::to_string(info.param.start);
                         });

const latency_case k_latencyCases[] = {
    {"AtThePeak", 512, false},  {"JustAbove", 517, false}, {"JustBelow", 505, false},
    {"StepsAbove", 560, false}, {"StepsBelow", 470, false}, {"AtThePeakWithFine", 512, true},
    {"StepsAboveWithFine", 560, true},
};
INSTANTIATE_TEST_SUITE_P(Starts, AfLatency, ::testing::ValuesIn(k_latencyCases),
                         [](const ::testing::TestParamInfo<latency_case> &info) { return std::string(info.param.name); });

}  // namespace
