// AF runtime parameters: the 39 ids with their clamps, reads and refusals; the AF mode, the fine
// search switch, the lux and ratio parameters in and out of manual mode, and the source switch
// that re-measures the back-jump step.
#include <unistd.h>

#include <fstream>

#include "af20_test_support.h"

namespace {

using af_test::AfHarness;
using af_test::Bell;
using af_test::Mode_Names;

// Operation codes passed as the third argument of AF_Special_API_Handle.
constexpr u32 k_write = 0, k_read = 1;

class AfApi : public AfHarness {
protected:
    // Passes a local copy, because the handler clamps the value in place. Through `back` a test
    // sees what the caller's word holds after the call, which can differ from both the value sent
    // and the value a later read returns.
    s32 Write(u32 id, u32 v, u32 *back = nullptr)
    {
        u32 value = v;
        const s32 r = AF_Special_API_Handle(m_h, id, k_write, &value);
        if (back != nullptr) *back = value;
        return r;
    }
    u32 Read(u32 id)
    {
        // The pattern is there so that a read which returns RET_OK without storing anything shows
        // up as a wrong value instead of a plausible 0.
        u32 value = 0xDEADBEEF;
        EXPECT_EQ(AF_Special_API_Handle(m_h, id, k_read, &value), RET_OK) << std::hex << id;
        return value;
    }
    // The node's part: the mode word it keeps is the output's.
    af_output_t Node_Frame()
    {
        // Copying the mode back closes the loop over frames: a mode the AF has dropped is not
        // handed in again by the next frame. A plain Frame() leaves m_input.afMode as it was.
        const af_output_t o = Frame();
        m_input.afMode = o.afMode;
        return o;
    }
    // Samples the state after each frame and counts the frames that end in AF_STATE_SEARCH_START.
    // The tests use it to show that no search begins, so the expected count is 0.
    u32 Searches(u32 frames)
    {
        u32 n = 0;
        for (u32 i = 0; i < frames; i++) {
            Node_Frame();
            if (m_ctx->eAFState == AF_STATE_SEARCH_START) n++;
        }
        return n;
    }
};

TEST_F(AfApi, EveryIdWritesAndReadsWithItsClamp)
{
    Make();
    ASSERT_EQ(Write(0x40327, 1), RET_OK);  // manual: the lux parameters take writes
    // `back` is the caller's word after the write and `read` is what a later read gives. A clamped
    // id changes both: 5 to 0x40302 becomes 3 and reads 3. A narrowed one changes only the read:
    // 0x11C to 0x40305 stays 0x11C in the caller's word but reads 28, its low byte 0x1C. 0x40327
    // comes last and its 7 still means manual mode, so the lux parameters before it are written
    // while manual mode is on.
    const struct {
        u32 id;
        u32 write, back, read;
    } cases[] = {
        {0x40301, 3, 2, 2},            {0x40302, 5, 3, 3},
        {0x40303, 0x101, 0x101, 1},    {0x40304, 0x104, 0x104, 4},
        {0x40305, 0x11C, 0x11C, 28},   {0x40306, 300, 255, 255},
        {0x40307, 4095, 4095, 4095},   {0x40308, 50, 50, 50},
        {0x40309, 7, 7, 7},            {0x4030a, 8, 8, 8},
        {0x4030b, 100, 100, 100},      {0x4030c, 0, 0, 0},
        {0x4030d, 33, 33, 33},         {0x4030e, 9, 9, 9},
        {0x4030f, 11, 11, 11},         {0x40310, 12, 12, 12},
        {0x40311, 15, 14, 14},         {0x40312, 15, 14, 14},
        {0x40313, 0, 1, 1},            {0x40314, 0, 1, 1},
        {0x40315, 1, 1, 1},            {0x40316, 0x110, 0x110, 16},
        {0x40317, 0x103, 0x103, 3},    {0x40318, 0x150, 0x150, 0x50},
        {0x40319, 0x1FF, 0x1FF, 0xFF}, {0x4031a, 1060, 1060, 1060},
        {0x4031b, 980, 980, 980},      {0x4031c, 1045, 1045, 1045},
        {0x4031d, 985, 985, 985},      {0x4031e, 90, 90, 90},
        {0x4031f, 70, 70, 70},         {0x40320, 11, 10, 10},
        {0x40321, 5, 5, 80},           {0x40322, 0x12345, 0x12345, 0x2345},
        {0x40323, 100000, 100000, 100000}, {0x40324, 2000, 2000, 2000},
        {0x40325, 542720, 542720, 542720}, {0x40326, 0x164, 0x164, 0x64},
        {0x40327, 7, 7, 1},
    };
    u32 count = 0;
    const af_api_entry_t *table = AF_Api_Table(&count);
    // Must stop the test on a mismatch, since the loop indexes both tables with the same i.
    // Together with the id check it also fixes the order of the ids in the API table.
    ASSERT_EQ(count, std::size(cases));
    for (u32 i = 0; i < count; i++) {
        const auto &c = cases[i];
        SCOPED_TRACE(::testing::Message() << std::hex << c.id);
        ASSERT_EQ(table[i].id, c.id);
        u32 back = 0;
        EXPECT_EQ(Write(c.id, c.write, &back), RET_OK);
        EXPECT_EQ(back, c.write == c.back ? c.write : c.back);
        EXPECT_EQ(Read(c.id), c.read);
    }
    // The fields themselves.
    EXPECT_EQ(m_ctx->roiX, 14);
    EXPECT_EQ(m_ctx->roiW, 1);
    // 300 was written to 0x40306 and is clamped to 255, not wrapped to its low byte, 44.
    EXPECT_EQ(m_ctx->afSceneChangeHold, 255);
    EXPECT_EQ(m_ctx->lux.afLumaChangeThr, 4095u);
    // A ratio in thousandths is stored in units of 1/4096 and rounded: 1060 x 4096 / 1000 =
    // 4341.76, so 4342.
    EXPECT_EQ(m_ctx->lux.afFvCoarseIncRatio, 4342u);
    EXPECT_EQ(m_ctx->afBloomingThr, 0x2345u);
    // The window record takes the source at the next frame (the frame's thread writes it).
    EXPECT_EQ(m_ctx->sourceYuv, 1);
    Frame();
    EXPECT_EQ(m_ctx->statCfg.yuvSelect, 1);
    EXPECT_EQ(m_ctx->statCfg.yuvSelect2, 1);
}

TEST_F(AfApi, NullHandleAndIdsOutsideTheRangeAreRefused)
{
    Make();
    u32 v = 1;
    // The ids just below and just above the valid range 0x40301 to 0x40327, and one beyond it
    // whose low byte matches that of a valid id, so decoding the low byte alone would be caught.
    for (u32 id : {0x40300u, 0x40328u, 0x40401u}) {
        EXPECT_EQ(AF_Special_API_Handle(m_h, id, k_write, &v), RET_BAD_VALUE) << std::hex << id;
        EXPECT_EQ(AF_Special_API_Handle(m_h, id, k_read, &v), RET_BAD_VALUE) << std::hex << id;
    }
    EXPECT_EQ(AF_Special_API_Handle(nullptr, 0x40302, k_write, &v), RET_BAD_VALUE);
    EXPECT_EQ(AF_Special_API_Handle(m_h, 0x40302, k_write, nullptr), RET_BAD_VALUE);
    // 0x40302 is the log level's id, so a 0 here shows that the write without a value pointer
    // changed nothing.
    EXPECT_EQ(m_ctx->logLevel, 0);
}

TEST_F(AfApi, ModeSourceAndFullScanWritesAreIgnoredDuringTheMotorInitialisation)
{
    Make();
    m_ctx->eAFAlgorithmMode = AF_MODE_SET_ZERO;
    const u32 stateBefore = m_ctx->eAFState;
    // The ignored writes still return RET_OK, so a caller learns of it only from the log, which
    // gets one line for each of the three.
    for (u32 id : {0x40301u, 0x40303u, 0x40304u}) EXPECT_EQ(Write(id, 1), RET_OK) << std::hex << id;
    EXPECT_EQ(m_ctx->eAFState, stateBefore);
    EXPECT_EQ(m_ctx->sourceYuv, 0);
    EXPECT_EQ(m_ctx->fullScanMode, 0);
    EXPECT_EQ(m_ctx->afModeReport, 0);
    EXPECT_EQ(Count_Of(Log_Text(), "af_mode_set_zero"), 3u);
    // Other writes and every read go on.
    EXPECT_EQ(Write(0x40302, 2), RET_OK);
    EXPECT_EQ(m_ctx->logLevel, 2);
    EXPECT_EQ(Read(0x40301), 1u);
}

TEST_F(AfApi, AfModeRefusalsLeaveTheModeZeroAlsoInTheNodesModeWord)
{
    const struct {
        const char *name;
        u8 motorValid, ddr;
        const char *line;
    } cases[] = {{"motor", 0, 0, "Motor Init fail, Can't open AF"}, {"ddr", 1, 1, "DDR Process, Cann't open AF"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own context, so the one from the case before is released before Make
        // creates the next.
        if (m_h != nullptr) AF_Deinit(m_h);
        Make(1, c.motorValid, 0, 0);
        m_input.ddrOffline = c.ddr;
        // The write below takes no frame input, so a frame has to carry ddrOffline to the AF
        // first.
        Node_Frame();
        u32 back = 0;
        // The refusal is visible neither in the return value nor in the caller's word, which stays
        // 1; only the read of 0 and the log line tell.
        EXPECT_EQ(Write(0x40301, 1, &back), RET_OK);
        EXPECT_EQ(back, 1u);
        EXPECT_EQ(Read(0x40301), 0u);
        EXPECT_NE(Log_Text().find(c.line), std::string::npos);
        // Several frames with the mode fed back, because a 1 left in the node's word would ask for
        // the AF again on a later frame.
        for (u32 i = 0; i < 5; i++) EXPECT_EQ(Node_Frame().afMode, 0u);
        EXPECT_EQ(m_ctx->eAFAlgorithmMode, AF_MODE_INVALID);
    }
}

TEST_F(AfApi, SingleSearchModeSearchesOnlyAfterAnAfModeWrite)
{
    Make(1, 1, 0, 2);
    m_curve = Bell(400);
    EXPECT_EQ(Searches(30), 0u);
    EXPECT_EQ(m_ctx->eAFAlgorithmMode, AF_MODE_INVALID);
    ASSERT_EQ(Write(0x40301, 2), RET_OK);
    EXPECT_NE(Log_Text().find("Enable AF"), std::string::npos);
    u32 done = 0;
    // `done` becomes the number of the first frame that reports a finished search, and stays 0 if
    // 400 frames pass without one. Node_Frame() has to be evaluated first, since m_outputs.back()
    // is then the output of that same frame.
    for (u32 i = 1; i <= 400 && done == 0; i++)
        if (Node_Frame().focusDone == 1 && m_outputs.back().searchEvent == 1) done = i;
    ASSERT_GT(done, 0u);
    EXPECT_NEAR(m_lens.optical, 400, 4);
    // The subject and the light change: nothing starts.
    m_curve = Bell(700);
    // Changed together with the curve, so both a focus value change and a luma change are offered
    // as reasons to search.
    m_luma = 0x9000;
    EXPECT_EQ(Searches(80), 0u);
    // Another write starts the next search, which finds the new subject.
    ASSERT_EQ(Write(0x40301, 2), RET_OK);
    done = 0;
    for (u32 i = 1; i <= 400 && done == 0; i++)
        if (Node_Frame().focusDone == 1 && m_outputs.back().searchEvent == 1) done = i;
    ASSERT_GT(done, 0u);
    EXPECT_NEAR(m_lens.optical, 700, 4);
}

TEST_F(AfApi, AfModeZeroDisablesAndOneStartsASearch)
{
    Make();
    ASSERT_GT(Run_To_Done(), 0u);
    Node_Frame();
    ASSERT_EQ(Write(0x40301, 0), RET_OK);
    // The write itself ends the search state; no frame has run since.
    EXPECT_EQ(m_ctx->eAFState, AF_STATE_SEARCH_COMPLETE);
    EXPECT_NE(Log_Text().find("Disable AF"), std::string::npos);
    EXPECT_EQ(Node_Frame().afMode, 0u);  // reported once, then the node hands in 0
    m_curve = Bell(200);
    EXPECT_EQ(Searches(40), 0u);
    const s32 held = m_lens.position;
    // The target equals the lens position, so a disabled AF asks for no movement even though the
    // subject has moved to 200.
    EXPECT_EQ(m_outputs.back().focusTarget, held);
    ASSERT_EQ(Write(0x40301, 1), RET_OK);
    EXPECT_EQ(m_ctx->eAFState, AF_STATE_SEARCH_START);
    u32 done = 0;
    for (u32 i = 1; i <= 400 && done == 0; i++)
        if (Node_Frame().focusDone == 1 && m_outputs.back().searchEvent == 1) done = i;
    ASSERT_GT(done, 0u);
    EXPECT_NEAR(m_lens.optical, 200, 4);
}

TEST_F(AfApi, FineSearchSwitchOffDuringACoarseSearchWaitsForItsEnd)
{
    Make();
    ASSERT_EQ(Write(0x40315, 1), RET_OK);
    EXPECT_EQ(m_ctx->fineSearchEnable, 1);
    EXPECT_EQ(Count_Of(Log_Text(), "Enable AF Fine Search"), 1u);
    EXPECT_EQ(Write(0x40315, 1), RET_OK);  // unchanged: nothing more
    EXPECT_EQ(Count_Of(Log_Text(), "Enable AF Fine Search"), 1u);
    m_curve = Bell(600);
    // Runs until the coarse search is really under way, as both conditions are needed for the
    // switch-off to be deferred. The assertion after it catches the case where the 400 frames ran
    // out.
    for (u32 i = 0; i < 400 && !(m_ctx->eAFAlgorithmMode == AF_MODE_COARSE_SEARCH && m_ctx->inSearch); i++) Frame();
    ASSERT_EQ(m_ctx->eAFAlgorithmMode, AF_MODE_COARSE_SEARCH);
    ASSERT_EQ(Write(0x40315, 0), RET_OK);
    EXPECT_EQ(m_ctx->fineSearchEnable, 1);
    EXPECT_EQ(m_ctx->fineSearchPending, 1);
    EXPECT_EQ(Count_Of(Log_Text(), "Disable AF Fine Search"), 0u);
    // Restarts the recorded modes at the current one, so the expected sequence begins with the
    // coarse search (2) and leaves out what came before the switch-off.
    m_modes = {m_ctx->eAFAlgorithmMode};
    ASSERT_GT(Run_To_Done(), 0u);
    // The coarse peak still hands over to the fine search; its end applies the switch-off.
    EXPECT_EQ(Mode_Names(m_modes), "2 3 9 0");
    EXPECT_EQ(m_ctx->fineSearchEnable, 0);
    EXPECT_EQ(m_ctx->fineSearchPending, 0);
    EXPECT_EQ(Count_Of(Log_Text(), "Disable AF Fine Search"), 1u);
    // Outside a search the switch-off is at once.
    ASSERT_EQ(Write(0x40315, 1), RET_OK);
    ASSERT_EQ(Write(0x40315, 0), RET_OK);
    EXPECT_EQ(m_ctx->fineSearchEnable, 0);
    // The log is not cleared in between, so this counts the deferred switch-off and the immediate
    // one.
    EXPECT_EQ(Count_Of(Log_Text(), "Disable AF Fine Search"), 2u);
}

TEST_F(AfApi, RatioByEventRoundsWhileTheTuningTruncatesAndBothReadBack)
{
    Make();
    Frame();
    EXPECT_EQ(m_ctx->lux.afFvCoarseIncRatio, 4341u);  // tuning 1060, truncated
    // The read rounds, which hides the truncation: 4341 x 1000 / 4096 = 1059.8 gives 1060, and the
    // rounded 4342 gives 1060.06, also 1060.
    EXPECT_EQ(Read(0x4031a), 1060u);
    // Outside manual mode writes are dropped with the line.
    EXPECT_EQ(Write(0x4031a, 1500), RET_OK);
    EXPECT_EQ(Write(0x40307, 40), RET_OK);
    // The id appears in decimal: 262938 is 0x4031a.
    EXPECT_NE(Log_Text().find("AF is not in manual set params mode, can't set this params(262938)"),
              std::string::npos);
    EXPECT_EQ(Read(0x4031a), 1060u);
    EXPECT_EQ(Read(0x40307), 15u);
    // In manual mode the event rounds, and the lux update leaves the fields alone.
    ASSERT_EQ(Write(0x40327, 1), RET_OK);
    ASSERT_EQ(Write(0x4031a, 1060), RET_OK);
    ASSERT_EQ(Write(0x40307, 40), RET_OK);
    // The frame gives the lux update its chance to overwrite the two fields with the tuning's
    // values, which would bring back 4341 and 15.
    Frame();
    EXPECT_EQ(m_ctx->lux.afFvCoarseIncRatio, 4342u);
    EXPECT_EQ(Read(0x4031a), 1060u);
    EXPECT_EQ(Read(0x40307), 40u);
    // A stored ratio whose read would overflow 32 bits reads 0xFFFFF.
    m_ctx->lux.afFvFineDecRatio = 0xFFFFFFFFu;
    EXPECT_EQ(Read(0x4031d), 0xFFFFFu);
    // Leaving manual mode brings the tuning back at once.
    ASSERT_EQ(Write(0x40327, 0), RET_OK);
    EXPECT_EQ(m_ctx->lux.afFvCoarseIncRatio, 4341u);
    EXPECT_EQ(Read(0x40307), 15u);
}

TEST_F(AfApi, WindowWritesTakeEffectAtTheNextNormalWindow)
{
    Make();
    // Without a face the normal window is computed on every frame from the out-th on.
    for (u32 i = 0; i < 10; i++) Frame();
    const u16 before = m_ctx->statCfg.roiX;
    ASSERT_EQ(Write(0x40311, 0), RET_OK);
    // The write alone must not touch the window record; only the frame that follows recomputes it.
    EXPECT_EQ(m_ctx->statCfg.roiX, before);
    Frame();
    EXPECT_EQ(m_ctx->statCfg.roiX, 0);
}

TEST_F(AfApi, SourceSwitchAfterTheFirstSearchReMeasuresTheBackJumpStep)
{
    const s32 play = 12;
    // Starting from 0 means the step checked at the end can only come from the measurement.
    m_tune.afBackjumpCompStep = 0;
    m_tune.afMoveSkipFrame = 0;
    // Removes a file left by an earlier run, so the one read below was written by this test.
    std::remove("motor_0.bin");
    // Before the first search the switch only selects the source.
    Make(3, 1, 1);
    m_lens.play = play;
    ASSERT_EQ(Write(0x40303, 1), RET_OK);
    EXPECT_EQ(m_ctx->fullScanMode, 0);
    m_curve = Bell(420);
    Set_Lens(420);
    ASSERT_GT(Run_To_Done(), 0u);
    ASSERT_EQ(Write(0x40303, 0), RET_OK);
    // The same kind of write that left fullScanMode at 0 before the first search now requests the
    // measurement.
    EXPECT_EQ(m_ctx->fullScanMode, 3);
    Frame();
    EXPECT_EQ(m_ctx->statCfg.yuvSelect, 0);
    // Drops the modes of the first search, so the 7 looked for below must come from the
    // re-measurement.
    m_modes = {0};
    ASSERT_GT(Run_To_Done(800), 0u);
    EXPECT_NE(m_modes.size(), 0u);
    EXPECT_NE(Mode_Names(m_modes).find("7"), std::string::npos);
    EXPECT_NEAR(m_ctx->afBackjumpCompStep, play, 4);
    std::ifstream in("motor_0.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 1u);
    // The cast keeps a step above 127 from comparing as negative where char is signed.
    EXPECT_EQ(static_cast<u8>(bytes[0]), m_ctx->afBackjumpCompStep);
    EXPECT_NE(Log_Text().find("AF_Far2Near_MaxPos="), std::string::npos);
}

// The card refuses the step (a full card, here /dev/full): the failure is reported, not a success.
TEST_F(AfApi, BackJumpStepThatCannotBeWrittenIsReportedAsNotKept)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // Every write to /dev/full fails for lack of space, although opening it succeeds. symlink()
    // fails if motor_0.bin already exists, so the working directory must not hold one.
    ASSERT_EQ(symlink("/dev/full", "motor_0.bin"), 0);
    Make(3, 1, 0);
    m_ctx->afBackjumpCompStep = 9;
    AF_Save_Motor_Config(m_ctx);
    const std::string log = Log_Text();
    EXPECT_NE(log.find("Write file motor_0.bin failed on SDCard, motorCfgValue:9 not kept!"), std::string::npos);
    // With buffered output such an error may surface only at the flush or close, so success must
    // not be logged before that.
    EXPECT_EQ(log.find("for write successful"), std::string::npos);
}

}  // namespace
