// AF search control: the search range, motor initialisation, mode sequences over the harness,
// completion, the final move, full scans and the mended faults.
#include <fstream>

#include "af20_test_support.h"

namespace {

using af_test::AfHarness;
using af_test::Bell;
using af_test::Mode_Names;

u8 Motor_File_Byte()
{
    std::ifstream in("motor_0.bin", std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s.size() == 1 ? static_cast<u8>(s[0]) : 0xFF;
}

// ---- the search range

class AfRange : public AfHarness {
protected:
    void Range(u32 zoom = 0)
    {
        m_ctx->currentZoom = static_cast<s16>(zoom);
        AF_Init_Tuning_Params(m_ctx);
    }
};

TEST_F(AfRange, MappingRowGivesTheExtendedRangeCutToWholeSteps)
{
    m_tune.afZoomFocusMappingTab.rows[0] = {0, {100, 900, 10, 20}};
    m_tune.afBackjumpCompStep = 4;
    Make();
    Range();
    // low = (800 x 10 + 50) / 100 + 4 = 84; high = 160 + 4; high end min(1064, 1023).
    EXPECT_EQ(m_ctx->focusLow, 16);
    EXPECT_EQ(m_ctx->focusHigh, 1023);
    EXPECT_EQ(m_ctx->searchRangeStart, 16);
    EXPECT_EQ(m_ctx->searchSpan, 996);  // 12 x (1007 / 12)
    EXPECT_EQ(m_ctx->searchRangeEnd, 1012);
    EXPECT_EQ(m_ctx->mapNearPos, 100);
    EXPECT_NE(Log_Text().find("currentZoom:0,searchRange(16,1012),FocusRange(0,1023)"), std::string::npos);
    // The near end below the extension starts at 0 with the far end as span.
    m_tune.afZoomFocusMappingTab.rows[0] = {0, {50, 500, 20, 0}};
    Range();
    EXPECT_EQ(m_ctx->searchRangeStart, 0);
    EXPECT_EQ(m_ctx->focusHigh, 504);
    EXPECT_EQ(m_ctx->searchRangeEnd, 504);
}

TEST_F(AfRange, StepZeroLeavesASpanOfZero)
{
    m_tune.afZoomFocusMappingTab.rows[0] = {0, {100, 900, 0, 0}};
    m_tune.afFocusCoarseStep = 0;
    Make();
    Range();
    EXPECT_EQ(m_ctx->searchSpan, 0);
    EXPECT_EQ(m_ctx->searchRangeStart, 100);
    EXPECT_EQ(m_ctx->searchRangeEnd, 100);
}

TEST_F(AfRange, MotorZoomInitIsClampedInTheTuningBlockItself)
{
    auto &tab = m_tune.afZoomFocusMappingTab;
    tab.validSize = 2;
    tab.rows[0] = {100, {0, 1023, 0, 0}};
    tab.rows[1] = {300, {0, 1023, 0, 0}};
    for (const auto &[given, kept] : {std::pair<u32, u32>{50, 100}, {400, 300}, {200, 200}}) {
        m_tune.afMotorZoomInit = given;
        if (m_h == nullptr) Make();
        Range(200);
        EXPECT_EQ(m_tune.afMotorZoomInit, kept);
        EXPECT_EQ(m_ctx->zoomMin, 100);
        EXPECT_EQ(m_ctx->zoomMax, 300);
    }
}

TEST_F(AfRange, SearchStartLimitsAZoomOutsideTheTableAndCutsTheMacroHalfInLowLight)
{
    auto &tab = m_tune.afZoomFocusMappingTab;
    tab.validSize = 2;
    tab.rows[0] = {100, {100, 900, 0, 0}};
    tab.rows[1] = {300, {100, 900, 0, 0}};
    m_tune.afMacroSearchEndThr = 50;
    m_tune.afMotorZoomInit = 100;
    Make(AF_MOTOR_VCM_FOCUS_ZOOM);
    Range(100);
    m_ctx->firstSearch = 0;
    m_ctx->zoomRangeCheck = 1;
    m_ctx->input = &m_input;
    struct row {
        s16 zoom;
        u32 gain;
        s16 keptZoom;
        u16 end;
    };
    // Span 792 (66 steps of 12) from 100; low light takes (792 x 50 + 50) / 100 = 396 off the end.
    for (const row &r : {row{500, 4096, 300, 892}, row{20, 4096, 100, 892}, row{200, 32768, 200, 496}}) {
        m_input.zoomPos = r.zoom;
        m_ctx->totalGain = r.gain;
        AF_Search_Start(m_ctx);
        EXPECT_EQ(m_ctx->currentZoom, r.keptZoom);
        EXPECT_EQ(m_ctx->searchRangeEnd, r.end);
        EXPECT_EQ(m_ctx->eAFAlgorithmMode, 2u);
    }
    const std::string log = Log_Text();
    EXPECT_NE(log.find("Zoom position 500 out of Zoom Range(100, 300),Reset Zoom position to 300"), std::string::npos);
    EXPECT_NE(log.find("Zoom position 20 out of Zoom Range(100, 300),Reset Zoom position to 100"), std::string::npos);
    // The coarse start splits at 20 % and 80 % of the range before the low-light cut.
    EXPECT_EQ(m_ctx->nearLimit, 100 + (792 * 20 + 50) / 100);
    EXPECT_EQ(m_ctx->farLimit, 100 + (792 * 80 + 50) / 100);
}

// ---- mode sequences

TEST_F(AfHarness, VcmFirstSearchInitialisesThenClimbsAndCompletesNearThePeak)
{
    Make();
    m_ctx->logLevel = 1;
    m_curve = Bell(400);
    Set_Lens(700);
    const u32 frames = Run_To_Done();
    ASSERT_GT(frames, 0u);
    EXPECT_EQ(Mode_Names(m_modes), "0 1 2 9 0");
    const std::string log = Log_Text();
    EXPECT_NE(log.find("motor_vcm_focus init"), std::string::npos);
    EXPECT_EQ(log.find("af_state_set_zoom_and_focus_zero"), std::string::npos);  // no phase 1
    EXPECT_NE(log.find("af_state_set_zoom_and_focus_init"), std::string::npos);
    EXPECT_NE(log.find("af_state_init_finish and start af_mode_coarse_search."), std::string::npos);
    EXPECT_NE(log.find("af_mode_set_zero -> af_mode_coarse_search"), std::string::npos);
    EXPECT_NE(log.find("af_mode_coarse_search -> af_mode_reset"), std::string::npos);
    EXPECT_NE(log.find("af_mode_reset -> af_mode_invalid"), std::string::npos);
    EXPECT_NE(log.find("[MoveComplete]"), std::string::npos);
    for (const af_output_t &o : m_outputs) EXPECT_EQ(o.setZeroReq, 0);
    EXPECT_NEAR(m_outputs.back().focusTarget, 400, 2);
    EXPECT_NEAR(m_lens.optical, 400, 2);
    EXPECT_EQ(m_ctx->eAFState, 1u);
}

class AfStepper : public AfHarness {
protected:
    void Make_Stepper(u8 cfgValid, s32 play)
    {
        m_tune.afBackjumpCompStep = 0;
        Make(3, 1, cfgValid);
        m_lens.play = play;
        m_ctx->logLevel = 1;
    }
};

TEST_F(AfStepper, WithoutAStoredStepTheFirstSearchZeroesAndMeasuresThePlay)
{
    const s32 play = 16;
    Make_Stepper(0, play);
    m_curve = Bell(500);
    Set_Lens(650);
    ASSERT_GT(Run_To_Done(1200), 0u);
    EXPECT_EQ(Mode_Names(m_modes), "0 1 8 9 0");
    u32 zeroFrames = 0;
    for (const af_output_t &o : m_outputs) {
        EXPECT_EQ(o.setZeroFlag, o.setZeroReq);
        zeroFrames += o.setZeroReq;
    }
    EXPECT_EQ(zeroFrames, 1u);
    const std::string log = Log_Text();
    EXPECT_NE(log.find("motor_stepper_focus init"), std::string::npos);
    EXPECT_NE(log.find("af_state_set_zoom_and_focus_zero"), std::string::npos);
    EXPECT_NE(log.find("af_state_init_finish and start both direction fullscan."), std::string::npos);
    EXPECT_NE(log.find("AF_Near2Far_MaxPos="), std::string::npos);
    // Fine step 4: each pass finds its peak to within one step.
    EXPECT_NEAR(m_ctx->afBackjumpCompStep, play, 4);
    EXPECT_EQ(Motor_File_Byte(), m_ctx->afBackjumpCompStep);
    EXPECT_NE(log.find("Open file motor_0.bin for write successful, motorCfgValue:"), std::string::npos);
    // The final move comes up from below with the step added: the optics sit at the peak.
    EXPECT_EQ(m_ctx->lastMoveDir, 1);
    EXPECT_NEAR(m_lens.optical, 500, 4);
}

TEST_F(AfStepper, WithAValidStoredStepTheFirstSearchGoesStraightToTheCoarseSearch)
{
    Make_Stepper(1, 0);
    m_curve = Bell(300);
    Set_Lens(800);
    ASSERT_GT(Run_To_Done(), 0u);
    EXPECT_EQ(Mode_Names(m_modes), "0 1 2 9 0");
    EXPECT_EQ(Motor_File_Byte(), 0xFF);  // nothing written
    EXPECT_NEAR(m_lens.optical, 300, 2);
}

TEST_F(AfHarness, BusyMotorsAndSkipFramesHoldTheSearch)
{
    Make();
    m_lens.busy = 2;
    m_curve = Bell(600);
    Set_Lens(100);
    const u32 busyFrames = Run_To_Done();
    ASSERT_GT(busyFrames, 0u);
    // While the motor reports busy in a search, nothing moves.
    for (size_t i = 1; i < m_outputs.size(); i++)
        if (m_inputs[i].focusMoveFinish == 0 && m_outputs[i].searchEvent == 0) {
            EXPECT_EQ(m_outputs[i].focusTarget, m_outputs[i - 1].focusTarget) << "frame " << i;
        }
    EXPECT_NEAR(m_lens.optical, 600, 2);
    // The same search without busy frames takes fewer frames.
    AF_Deinit(m_h);
    m_h = nullptr;
    m_outputs.clear();
    m_inputs.clear();
    Make();
    m_lens.busy = 0;
    Set_Lens(100);
    const u32 idleFrames = Run_To_Done();
    ASSERT_GT(idleFrames, 0u);
    EXPECT_LT(idleFrames, busyFrames);
}

TEST_F(AfHarness, CoarseSearchTimesOutAfterOneHundredUsableFrames)
{
    m_tune.afFocusCoarseStep = 1;
    m_tune.afMoveSkipFrame = 0;
    Make();
    m_ctx->logLevel = 1;
    m_curve = [](s32) { return 50000.0; };  // flat: never a peak
    Set_Lens(100);
    ASSERT_GT(Run_To_Done(), 0u);
    const std::string log = Log_Text();
    EXPECT_NE(log.find("search frame num (100) large than 100, search timeout!"), std::string::npos);
    EXPECT_EQ(Mode_Names(m_modes), "0 1 2 9 0");
}

// ---- completion

TEST_F(AfHarness, CompletionPublishesDoneEventAndTheCapturedTag)
{
    Make();
    m_curve = Bell(350);
    m_input.avgY = 321;
    m_input.searchTag = 7;
    Set_Lens(600);
    std::vector<u32> events;
    u32 doneFrame = 0;
    bool completed = false;
    for (u32 i = 0; i < 300 && !completed; i++) {
        const af_output_t o = Frame();
        if (o.searchEvent) {
            events.push_back(i);
            if (events.size() == 2) m_input.searchTag = 9;  // changes after the last start are not taken
        }
        if (o.focusDone && doneFrame == 0) doneFrame = i;
        completed = o.focusDone && o.searchEvent;
        if (!completed) {
            EXPECT_EQ(o.searchTag, 0) << "frame " << i;
        }
    }
    ASSERT_TRUE(completed);
    // The first search starts after the monitor's frame and again after the motor set-up; the
    // completion is published in the frame after the one that finished the search.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], 1u);
    EXPECT_EQ(events.back(), doneFrame + 1);
    EXPECT_EQ(m_outputs.back().searchTag, 7);
    EXPECT_EQ(m_ctx->refLuma, 321u);  // references of the first search
    EXPECT_EQ(m_ctx->firstSearch, 0);
    // Done stays until the next search starts.
    for (u32 i = 0; i < 5; i++) EXPECT_EQ(Frame().focusDone, 1);
    EXPECT_EQ(Count_Of(Log_Text(), "[MoveComplete]"), 1u);
}

// A motor that refuses a move in the middle of a search: the lens is not where the search put it,
// so the search stops without a result where the lens stayed (no completion reported, focus not
// done) and asks for no more moves; a later search, with the motor answering, completes.
TEST_F(AfHarness, ARefusedMoveStopsTheSearchWhereTheLensStayed)
{
    Make();
    m_curve = Bell(400);
    Set_Lens(700);
    for (u32 i = 0; i < 100 && !(m_ctx->eAFAlgorithmMode == AF_MODE_COARSE_SEARCH && m_ctx->inSearch != 0); i++) Frame();
    ASSERT_EQ(m_ctx->eAFAlgorithmMode, static_cast<u32>(AF_MODE_COARSE_SEARCH));
    m_lens.refuses = true;
    const s32 held = m_lens.position;
    bool stopped = false;
    for (u32 i = 0; i < 20 && !stopped; i++) {
        const af_output_t o = Frame();
        stopped = o.searchEvent == 1;
        if (stopped) {
            EXPECT_EQ(o.focusDone, 0);
        }
    }
    ASSERT_TRUE(stopped) << "the search went on past a refused move";
    const std::string log = Log_Text();
    EXPECT_NE(log.find("the focus motor refused a move: search stopped, lens at " + std::to_string(held)),
              std::string::npos);
    EXPECT_EQ(log.find("[MoveComplete]"), std::string::npos);
    const u8 refusals = m_input.focusRefusals;
    for (u32 i = 0; i < 10; i++) {
        const af_output_t o = Frame();
        EXPECT_EQ(o.focusTarget, held) << "frame " << i;
        EXPECT_EQ(o.focusDone, 0);
    }
    EXPECT_EQ(m_input.focusRefusals, refusals) << "moves asked of a motor that refused";
    EXPECT_EQ(m_ctx->eAFState, static_cast<u32>(AF_STATE_MONITOR));

    // The motor answers again; a search started then is not stopped by the refusals before it.
    m_lens.refuses = false;
    m_ctx->eAFState = AF_STATE_SEARCH_START;
    ASSERT_GT(Run_To_Done(), 0u);
    EXPECT_NEAR(m_lens.optical, 400, 2);
    EXPECT_EQ(Count_Of(Log_Text(), "[MoveComplete]"), 1u);
}

TEST_F(AfHarness, FinalMoveOvershootsByTheBackJumpStepInTheDirectionOfTravel)
{
    Make();
    struct row {
        s16 cur;
        u16 best;
        s16 target;
        s8 dir;
    };
    m_ctx->afBackjumpCompStep = 6;
    for (const row &r : {row{600, 500, 494, -1}, row{400, 500, 506, 1}, row{500, 500, 506, 1}}) {
        m_ctx->curPos = r.cur;
        m_ctx->maxFvPos = r.best;
        m_ctx->moveToBest = 1;
        AF_Move_To_Best_Pos(m_ctx);
        EXPECT_EQ(m_ctx->nextPos, r.target);
        EXPECT_EQ(m_ctx->lastMoveDir, r.dir);
        EXPECT_EQ(m_ctx->maxFvPos, static_cast<u16>(r.target));
        EXPECT_EQ(m_ctx->moveToBest, 0);
    }
    // A whole search: the last move ends back-jump steps past the position it aims at.
    AF_Deinit(m_h);
    m_h = nullptr;
    m_tune.afBackjumpCompStep = 6;
    Make();
    m_ctx->logLevel = 1;
    m_curve = Bell(450);
    Set_Lens(900);
    ASSERT_GT(Run_To_Done(), 0u);
    const std::string log = Log_Text();
    const size_t at = log.find("NextPosition:");
    ASSERT_NE(at, std::string::npos);
    const s32 prev = std::stoi(log.substr(log.find("PreviousPos:", at - 40) + 12));
    const s32 target = m_outputs.back().focusTarget;
    const s32 aimed = target - m_ctx->lastMoveDir * 6;
    EXPECT_EQ(m_ctx->lastMoveDir, prev > aimed ? -1 : 1);
    EXPECT_NEAR(aimed, 450, 2);
}

// ---- full scans

class AfFullScan : public AfHarness {
protected:
    void First_Search(s32 peak)
    {
        m_tune.afMoveSkipFrame = 0;
        Make();
        m_ctx->logLevel = 1;
        m_curve = Bell(peak);
        Set_Lens(peak);
        ASSERT_GT(Run_To_Done(), 0u);
        m_modes = {0};
        m_outputs.clear();
    }
};

TEST_F(AfFullScan, OneWayScansCoverTheFocusRangeAndEndAtTheBestPosition)
{
    struct row {
        u8 request;
        u32 mode;
        s32 reached;
    };
    for (const row &r : {row{1, 5, 1023}, row{2, 6, 0}}) {
        SCOPED_TRACE(r.mode);
        First_Search(700);
        m_ctx->fullScanMode = r.request;
        ASSERT_GT(Run_To_Done(600), 0u);
        // The search start sets the coarse mode for its one frame; the request sets the scan again.
        const std::string m = std::to_string(r.mode);
        EXPECT_EQ(Mode_Names(m_modes), "0 " + m + " 2 " + m + " 9 0");
        s32 lo = 1023, hi = 0;
        for (const af_output_t &o : m_outputs) {
            lo = std::min(lo, o.focusTarget);
            hi = std::max(hi, o.focusTarget);
        }
        EXPECT_EQ(r.mode == 5 ? hi : lo, r.reached);
        EXPECT_EQ(m_ctx->fullScanMode, 0);
        EXPECT_NEAR(m_lens.optical, 700, 4);
        EXPECT_NE(Log_Text().find("AF_FullScan_maxPos=" + std::to_string(m_ctx->maxFvPos)), std::string::npos);
        AF_Deinit(m_h);
        m_h = nullptr;
    }
}

TEST_F(AfStepper, TwoWayFullScanMeasuresThePlay)
{
    const s32 play = 12;
    m_tune.afMoveSkipFrame = 0;
    Make_Stepper(1, play);
    m_curve = Bell(420);
    Set_Lens(420);
    ASSERT_GT(Run_To_Done(), 0u);
    m_modes = {0};
    m_ctx->fullScanMode = 3;
    ASSERT_GT(Run_To_Done(800), 0u);
    EXPECT_EQ(Mode_Names(m_modes), "0 7 2 7 9 0");
    EXPECT_NEAR(m_ctx->afBackjumpCompStep, play, 4);
    EXPECT_EQ(Motor_File_Byte(), m_ctx->afBackjumpCompStep);
    EXPECT_NE(Log_Text().find("AF_Far2Near_MaxPos="), std::string::npos);
}

// ---- mended faults

// The dw9714's focus range starts at 300, above the scan's start: the two-way scan starts at the
// range start instead of shuttling there for ever.
TEST_F(AfStepper, TwoWayFullScanStaysInsideAFocusRangeThatStartsAboveZero)
{
    const s32 play = 12;
    m_tune.afMoveSkipFrame = 0;
    m_focusMin = 300;
    Make(1, 1, 1);
    m_lens.stepper = true;  // the play model
    m_lens.play = play;
    m_curve = Bell(600);
    Set_Lens(600);
    ASSERT_GT(Run_To_Done(), 0u);
    m_modes = {0};
    m_outputs.clear();
    m_ctx->fullScanMode = 3;
    ASSERT_GT(Run_To_Done(800), 0u);
    EXPECT_EQ(Mode_Names(m_modes), "0 7 2 7 9 0");
    EXPECT_EQ(m_ctx->searchRangeStart, 300);
    EXPECT_NEAR(m_ctx->afBackjumpCompStep, play, 4);
    for (const af_output_t &o : m_outputs) EXPECT_GE(o.focusTarget, 300);
}

TEST_F(AfStepper, SimpleTwoWayScanWithItsPeakNearTheRangeTopEnds)
{
    // The range reaches focusRangeMax and the peak lies 10 steps below it: the jump above the first
    // peak stays inside the range, so the downward pass runs and the scan ends.
    const s32 play = 6;
    m_tune.afMoveSkipFrame = 0;
    Make_Stepper(0, play);
    m_curve = Bell(1013, 40);
    Set_Lens(900);
    ASSERT_GT(Run_To_Done(1000), 0u);
    EXPECT_EQ(Mode_Names(m_modes), "0 1 8 9 0");
    EXPECT_NEAR(m_ctx->afBackjumpCompStep, play, 4);
    for (const af_output_t &o : m_outputs) EXPECT_LE(o.focusTarget, 1023);
    EXPECT_NEAR(m_lens.optical, 1013, 4);
}

TEST_F(AfFullScan, StepsOfZeroAreTakenAsOneAndTheSearchesEnd)
{
    m_tune.afFocusCoarseStep = 0;
    m_tune.afFocusFineStep = 0;
    m_tune.afMoveSkipFrame = 0;
    m_tune.afZoomFocusMappingTab.rows[0] = {0, {500, 540, 0, 0}};
    Make();
    m_curve = Bell(520);
    Set_Lens(520);
    ASSERT_GT(Run_To_Done(), 0u);
    EXPECT_NE(Log_Text().find("move step 0 of mode af_mode_coarse_search taken as 1"), std::string::npos);
    m_modes = {0};
    m_ctx->fullScanMode = 1;
    ASSERT_GT(Run_To_Done(3000), 0u);
    EXPECT_EQ(Mode_Names(m_modes), "0 5 2 5 9 0");
    EXPECT_NE(Log_Text().find("move step 0 of mode af_mode_fullscan_near2far taken as 1"), std::string::npos);
    EXPECT_NEAR(m_lens.optical, 520, 1);
}

struct reach_case {
    const char *name;
    u16 focusMin, nearPos, farPos;
    s32 peak, lens;  // the curve's peak; where the lens must end
    bool reach;
};
void PrintTo(const reach_case &c, std::ostream *os) { *os << c.name; }
class AfReach : public AfHarness, public ::testing::WithParamInterface<reach_case> {};

// A scene beyond the search's range (its sharpness still rising at the range's end) ends the search
// with a line saying so and never as complete, the lens at that end. The actuator's own start is no
// such end: there the lens rests focused far, so a far scene completes there.
TEST_P(AfReach, APeakBeyondTheSearchRangeEndsOutOfReachNotComplete)
{
    const reach_case &c = GetParam();
    m_focusMin = c.focusMin;
    m_tune.afZoomFocusMappingTab.rows[0] = {0, {c.nearPos, c.farPos, 0, 0}};
    Make();
    m_curve = Bell(c.peak);
    Set_Lens(c.lens);
    const u32 done = Run_To_Done(300);
    const std::string log = Log_Text();
    EXPECT_EQ(done != 0, c.reach);
    EXPECT_EQ(log.find("[MoveComplete]") != std::string::npos, c.reach);
    EXPECT_EQ(log.find("out of the focus search's reach") == std::string::npos, c.reach);
    EXPECT_NEAR(m_lens.optical, c.lens, 24);
}

const reach_case k_reachCases[] = {
    {"InsideTheRange", 0, 100, 600, 400, 400, true},
    {"BeyondTheNearEnd", 0, 100, 600, 900, 600, false},
    {"BeyondTheFarEnd", 0, 500, 900, 100, 500, false},
    {"FarAtTheActuatorsStart", 300, 300, 900, 100, 300, true},
};
INSTANTIATE_TEST_SUITE_P(Scenes, AfReach, ::testing::ValuesIn(k_reachCases),
                         [](const ::testing::TestParamInfo<reach_case> &info) { return std::string(info.param.name); });

TEST_F(AfHarness, WithoutATuningBlockTheBuiltInBlockSearchesTheWholeRange)
{
    Make(1, 1, 0, 1, /*tuning*/ false);
    EXPECT_NE(Log_Text().find("AF Tuning Params is NULL, use default!!!"), std::string::npos);
    m_curve = Bell(600);
    Set_Lens(100);
    ASSERT_GT(Run_To_Done(), 0u);
    EXPECT_GT(m_ctx->refFv, 0u);
    EXPECT_EQ(m_ctx->searchRangeStart, 0);
    EXPECT_GE(m_ctx->focusHigh, 1023);
    // The built-in back-jump step 14 is added to the final move.
    EXPECT_NEAR(m_lens.optical, 600, 14 + 2);
}

}  // namespace
