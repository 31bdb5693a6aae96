// AE target calculation: the ordered targets, the target by mode on flat scenes, the contrast and
// bright-tone limits, the lux index and the refusals of bad statistics.
#include <regex>

#include "aec20_test_support.h"
#include "iq_utils.h"

namespace {

using namespace aec_test;

class AecTarget : public AeCamera {
protected:
    // Every histogram flat at a 10-bit level, and AAC blocks that read the same level (12-bit sums
    // of a quarter of the block's pixels at precision 8).
    void Flat_Scene(u32 level, u32 pixels = 100000)
    {
        stats = Stats{};
        stats.Flat(level, pixels);
        const u64 sum = static_cast<u64>(input.blkTotalPixel / 4) * level * 4;
        for (u32 k = 0; k < 1024; k++) {
            stats.Aac(AAC_R)[k] = sum;
            stats.Aac(AAC_G)[k] = sum;
            stats.Aac(AAC_B)[k] = sum;
        }
        input.aacShift = 8;
        for (u32 &g : input.wbGain) g = 256;
        Ctx()->pStats = stats.buf.data();
        Ctx()->pInput = &input;
    }
    // The lux index before the mean with lastLuxIdx, as the debug line reports it.
    static int Logged_Lux()
    {
        const std::string text = Log_Text();
        static const std::regex re("luxIdx:(-?[0-9]+),cwv:");
        int last = -1;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
            last = std::stoi((*it)[1]);
        return last;
    }
};

// ---------------------------------------------------------------- ordered targets

TEST_F(AecTarget, CandidatesAndReferenceAreOrderedAndClamped)
{
    struct Case {
        const char *name;
        u32 cand[4];  // integer lumas
        u32 ref, minRatio, maxRatio;
        u32 shortT, midT, longT;  // x 4096 where exact
    };
    const Case cases[] = {
        {"golden", {100, 200, 300, 400}, 250, 50, 200, 200, 250, 300},
        {"order of the candidates does not matter", {400, 300, 100, 200}, 250, 50, 200, 200, 250, 300},
        {"low candidates lifted to the lower bound", {10, 20, 30, 40}, 200, 90, 110, 180, 180, 200},
        {"high candidates cut to the upper bound", {500, 600, 700, 800}, 200, 50, 150, 200, 300, 300},
    };
    Make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto &row = Ctx()->luxTargetRow;
        row.refTarget = c.ref;
        row.minTargetAdjRatio = c.minRatio;
        row.maxTargetAdjRatio = c.maxRatio;
        u32 q[4];
        for (u32 k = 0; k < 4; k++) q[k] = c.cand[k] * 4096;
        AE_Order_Targets(Ctx(), q);
        EXPECT_EQ(Ctx()->shortTarget, c.shortT * 4096);
        EXPECT_EQ(Ctx()->midTarget, c.midT * 4096);
        EXPECT_EQ(Ctx()->longTarget, c.longT * 4096);
    }
}

TEST_F(AecTarget, FlatSceneInLinearModeGetsTheLongTarget)
{
    Make();
    Flat_Scene(200);
    AE_Target_Calculation(Ctx());
    // The AAC luma reads the scene's level.
    EXPECT_EQ(Ctx()->aacFrameY, 200u * 4096);
    EXPECT_EQ(Ctx()->cwvHist, Ctx()->aacFrameY);
    // Contrast 1 is at or below contrastThrL: the long target, which differs from the middle one.
    EXPECT_EQ(Ctx()->contrast, 4096u);
    EXPECT_LE(1u, Ctx()->luxTargetRow.contrastThrL);
    EXPECT_GT(Ctx()->longTarget, Ctx()->midTarget);
    EXPECT_EQ(Ctx()->finalTarget[0], Ctx()->longTarget);
    EXPECT_EQ(Ctx()->lastCwv[0], Ctx()->cwv[0]);
    const u32 candidates[4] = {Ctx()->darkLowTarget, Ctx()->darkHighTarget, Ctx()->brightLowTarget,
                               Ctx()->brightHighTarget};
    const u32 longTarget = Ctx()->longTarget;
    // Two pending exposure steps of 4x each: the luma and the means all scale by 16, the
    // candidates (Y x ref / mean, past 32 bits here) and the targets do not.
    for (u32 &c : Ctx()->prevCandidates) c = 0;
    Ctx()->lumaCompGain[0] = 16 * 4096;
    AE_Target_Calculation(Ctx());
    EXPECT_EQ(Ctx()->aacFrameY, 3200u * 4096);
    ASSERT_GT(static_cast<u64>(Ctx()->cwvHist) * Ctx()->luxTargetRow.brightRefHigh, 0xFFFFFFFFull);
    EXPECT_EQ(Ctx()->darkLowTarget, candidates[0]);
    EXPECT_EQ(Ctx()->darkHighTarget, candidates[1]);
    EXPECT_EQ(Ctx()->brightLowTarget, candidates[2]);
    EXPECT_EQ(Ctx()->brightHighTarget, candidates[3]);
    EXPECT_EQ(Ctx()->longTarget, longTarget);
}

TEST_F(AecTarget, ContrastModeOnAFlatSceneGivesTheTuningTarget)
{
    Make();
    Ctx()->aeNewAlgoEnable = 0;
    Flat_Scene(300);
    AE_Target_Calculation(Ctx());
    EXPECT_EQ(Ctx()->contrast, 4096u);
    EXPECT_EQ(Ctx()->contrastWeight, 0);
    EXPECT_EQ(Ctx()->finalTarget[0], Ctx()->luxConvRow.aeTarget * 4096);
}

TEST_F(AecTarget, DarkHighCutPullsContrastToTheLowContrast)
{
    Make();
    Ctx()->aeNewAlgoEnable = 0;
    // All pixels at 50: highCut = midCut = 50, below 100.
    Flat_Scene(50);
    AE_Target_Calculation(Ctx());
    EXPECT_EQ(Ctx()->highCut, 50u);
    EXPECT_EQ(Ctx()->midCut, 50u);
    EXPECT_EQ(Ctx()->contrast, Ctx()->luxConvRow.aeLowContrast * 4096);
}

TEST_F(AecTarget, BrightToneTargetNeverFallsBelowLumaFour)
{
    Make();
    Ctx()->cwv[0] = 4096;  // luma 1 with a bright high cut: the plain result is about 2.5
    Ctx()->highCut = 1000;
    AE_Bright_Tone_Target(Ctx());
    EXPECT_EQ(Ctx()->finalTarget[0], 0x4000u);
    // A dark frame under a bright high cut still gets at most the tuning target.
    Ctx()->cwv[0] = 900 * 4096;
    Ctx()->highCut = 100;
    AE_Bright_Tone_Target(Ctx());
    EXPECT_EQ(Ctx()->finalTarget[0], Ctx()->luxConvRow.aeTarget * 4096);
}

TEST(AecHistogram, LowMidHighMeansAndTheirDefaults)
{
    std::vector<u32> hist(1024, 0);
    u32 low = 1, mid = 1, high = 1;
    // Everything in bin 0: walking down from 1023 to bin 1 never meets a pixel.
    hist[0] = 1000;
    AE_Hist_LMH_Mean(hist.data(), 1000, 15000, 56000, 97000, &low, &mid, &high);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(mid, 0u);
    EXPECT_EQ(high, 1023u);
    // Half at 100, half at 900: the darkest 15 % at 100, the brightest 3 % at 900, the darkest
    // 44 % at 100.
    hist[0] = 0;
    hist[100] = 500;
    hist[900] = 500;
    AE_Hist_LMH_Mean(hist.data(), 1000, 15000, 56000, 97000, &low, &mid, &high);
    EXPECT_EQ(low, 100u);
    EXPECT_EQ(mid, 100u);
    EXPECT_EQ(high, 900u);
    // The darkest 60 %: 500 at 100 and 100 at 900, mean 233.
    AE_Hist_LMH_Mean(hist.data(), 1000, 60000, 40000, 97000, &low, &mid, &high);
    EXPECT_EQ(low, 233u);
    // The cut bins.
    u32 cl = 0, cm = 0, ch = 0;
    AE_Hist_LMH_Cut(hist.data(), 1000, 15000, 56000, 97000, &cl, &cm, &ch);
    EXPECT_EQ(cl, 100u);
    EXPECT_EQ(cm, 900u);  // the brightest 44 % reach down into bin 900
    EXPECT_EQ(ch, 900u);
}

TEST(AecBlackLevel, GainOfTheFullScaleLevel)
{
    EXPECT_EQ(AE_Blc_Gain(1023), 0x3FF000u);
    EXPECT_EQ(AE_Blc_Gain(0), 4096u);
    EXPECT_EQ(AE_Blc_Gain(64), 4369u);  // round(4190208 / 959)
}

TEST_F(AecTarget, EmptyHistogramKeepsTheLastLumaAndSaysSo)
{
    Make();
    Flat_Scene(0, 0);
    Ctx()->prevCwv[0] = 123 * 4096;
    AE_Target_Calculation(Ctx());
    EXPECT_EQ(Ctx()->cwv[0], 123u * 4096);
    EXPECT_NE(Log_Text().find("CID:0, Luma 0 Bin0 0 HistSum: 0"), std::string::npos);
}

// ---------------------------------------------------------------- lux index

TEST_F(AecTarget, SaturationPercentRaisesTheSaturatedBlocksWeight)
{
    Make();
    Ctx()->aeLogEnable = 2;
    Flat_Scene(200);
    const struct {
        u32 satRatio;
        const char *ratio;
    } cases[] = {{205, "satPcent: 5%, satPcentRatio:    1"}, {410, "satPcent:10%, satPcentRatio:    3"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ratio);
        Clear_Log();
        Ctx()->satRatio[0] = c.satRatio;
        AE_Calc_Lux_Index_By_AAC(Ctx(), 0);
        EXPECT_NE(Log_Text().find(c.ratio), std::string::npos) << Log_Text();
    }
}

// The tuning's sensitivity ratio shifts the lux index by its EV in index steps (23.4 per EV), as
// the exposure does. The offset is kept in whole index steps while the other two terms of the sum
// are Q12 index steps, so it is scaled by 4096 before the sum; added unscaled, the ratio's whole
// range (410 to 40906, -78 to +78 steps) would move the index by less than 0.02 of a step and the
// tuning field would have no effect.
TEST_F(AecTarget, SensitivityRatioShiftsTheLuxIndexByItsEv)
{
    struct ratio_case {
        u16 ratio;
        int steps;  // index steps away from the lux index at 4096
    } cases[] = {{4096, 0}, {8192, 23}, {2048, -23}, {40906, 77}, {410, -77}};
    Make();
    int base = 0;
    for (const ratio_case &c : cases) {
        SCOPED_TRACE(c.ratio);
        tuning.sensitivityRatio = c.ratio;
        ASSERT_EQ(AEC_Set_Parameters(handle, &tuning), RET_OK);
        Ctx()->aeLogEnable = 2;
        Flat_Scene(100);
        Clear_Log();
        Ctx()->actualLineCount[0] = 1000;
        Ctx()->actualSensorGain[0] = 4096;
        AE_Calc_Lux_Index_By_AAC(Ctx(), 0);
        const int lux = Logged_Lux();
        if (c.ratio == 4096) base = lux;
        EXPECT_GE(lux - base, c.steps - 1) << lux;
        EXPECT_LE(lux - base, c.steps + 1) << lux;
    }
}

TEST_F(AecTarget, LuxIndexFollowsLumaAndExposure)
{
    Make();
    Ctx()->aeLogEnable = 2;
    Flat_Scene(100);
    auto lux = [&](u16 lines, u32 gain, u32 last) {
        Clear_Log();
        Ctx()->actualLineCount[0] = lines;
        Ctx()->actualSensorGain[0] = gain;
        Ctx()->lastLuxIdx = last;
        const u32 r = AE_Calc_Lux_Index_By_AAC(Ctx(), 0);
        return std::make_pair(Logged_Lux(), r);
    };
    // Twice the exposure for the same luma: log2(2) is 95870 / 4096 = 23.4 steps.
    const auto a = lux(1000, 4096, 0);
    const auto b = lux(2000, 4096, 0);
    EXPECT_GE(b.first - a.first, 23);
    EXPECT_LE(b.first - a.first, 24);
    // The result is the mean with lastLuxIdx.
    const auto c = lux(1000, 4096, 301);
    EXPECT_EQ(c.second, (static_cast<u32>(c.first) + 301) >> 1);
    // A bright scene on a short exposure: L below 4096 gives 1.
    Flat_Scene(1000);
    const auto d = lux(1, 4096, 101);
    EXPECT_EQ(d.first, 1);
    EXPECT_EQ(d.second, 51u);
    // A very dark scene on a long, high-gain exposure is capped at 1000.
    Flat_Scene(1);
    Ctx()->sensitivityIndexOffset = 400;
    const auto e = lux(3000, 64 * 4096, 1000);
    EXPECT_EQ(e.first, 1000);
    EXPECT_EQ(e.second, 1000u);
    // Gain x exposure below lux1Exposure: a negative exposure term, a smaller index, not a fault.
    Ctx()->sensitivityIndexOffset = 0;
    Ctx()->lux1Exposure = 4096;
    const auto f = lux(1, 4096, 0);
    Ctx()->lux1Exposure = 8192;
    const auto g = lux(1, 4096, 0);
    EXPECT_GT(f.first, 1);
    EXPECT_GE(f.first - g.first, 23);
    EXPECT_LE(f.first - g.first, 24);
}

TEST_F(AecTarget, SynchronisedCameraMetersItsCropWindowOnly)
{
    Make();
    Flat_Scene(200);
    // The right half of the blocks is dark.
    const u64 dark = static_cast<u64>(input.blkTotalPixel / 4) * 50 * 4;
    for (u32 k = 0; k < 1024; k++) {
        if (k % 32 < 16) continue;
        stats.Aac(AAC_R)[k] = dark;
        stats.Aac(AAC_G)[k] = dark;
        stats.Aac(AAC_B)[k] = dark;
    }
    AE_Calc_Lux_Index_By_AAC(Ctx(), 0);
    EXPECT_EQ(Ctx()->aacFrameY, 125u * 4096);  // the whole frame: the mean of both halves
    // The crop of the left half (pixels 0 .. 959: block columns 0 .. 15).
    Ctx()->syncEnable = 1;
    Ctx()->cropLeft = 0;
    Ctx()->cropRight = 959;
    Ctx()->cropTop = 0;
    Ctx()->cropBottom = 1079;
    AE_Calc_Lux_Index_By_AAC(Ctx(), 0);
    EXPECT_EQ(Ctx()->aacFrameY, 200u * 4096);
    // An empty window leaves every sum 0.
    Ctx()->cropRight = 0;
    AE_Calc_Lux_Index_By_AAC(Ctx(), 0);
    EXPECT_EQ(Ctx()->aacFrameY, 0u);
    EXPECT_EQ(Ctx()->satWeightRatio, 0u);
}

TEST_F(AecTarget, DarkerSceneAtTheSameExposureGivesAHigherIndex)
{
    Make();
    Ctx()->aeLogEnable = 2;
    Ctx()->actualLineCount[0] = 1000;
    Ctx()->actualSensorGain[0] = 4096;
    Flat_Scene(400);
    AE_Calc_Lux_Index_By_AAC(Ctx(), 0);
    const int bright = Logged_Lux();
    Flat_Scene(100);
    AE_Calc_Lux_Index_By_AAC(Ctx(), 0);
    const int dark = Logged_Lux();
    // Two EV darker: about 47 steps more.
    EXPECT_GE(dark - bright, 46);
    EXPECT_LE(dark - bright, 47);
}

TEST_F(AecTarget, FrameLinesAtLogModeOneOnEveryTenthFrameAtTwoOnEvery)
{
    Make();
    Flat_Scene(200);
    struct Case {
        u8 mode;
        u32 frame;
        bool logged;
    } cases[] = {{1, 11, false}, {1, 20, true}, {2, 11, true}, {0, 20, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " frame " << c.frame);
        Clear_Log();
        Ctx()->aeLogEnable = c.mode;
        Ctx()->frameNum = c.frame;
        AE_Target_Calculation(Ctx());
        EXPECT_EQ(Log_Text().find(",LuxIdx:") != std::string::npos, c.logged);
    }
}

// ---------------------------------------------------------------- bad input

TEST_F(AecTarget, MissingStatisticsKeepTheTargetsAndStillRunTheFaceStep)
{
    Log_Set_Level((0x5555555555555ul & ~(0xFul << (4 * LOG_3A))) | (0x7ul << (4 * LOG_3A)), ~0ul, 7);
    Make();
    Ctx()->finalTarget[0] = 777;
    Ctx()->cwv[0] = 555;
    Ctx()->pStats = nullptr;
    AE_Target_Calculation(Ctx());
    EXPECT_EQ(Ctx()->finalTarget[0], 777u);
    EXPECT_EQ(Ctx()->cwv[0], 555u);
    const std::string text = Log_Text();
    EXPECT_NE(text.find("Err, Invalid pAECtl params\n"), std::string::npos);
    EXPECT_NE(text.find("AE_Hist_Calc_Face_Target"), std::string::npos);
}

TEST_F(AecTarget, UnsupportedStatisticsIndexesFallBack)
{
    Make();
    Flat_Scene(200);
    // 9: the G histogram, with the warning.
    Ctx()->aeStatsSel = 9;
    AE_Target_Calculation(Ctx());
    EXPECT_NE(Log_Text().find("Not Support AE Stats index, Only support 0-6, set as histG default!!"),
              std::string::npos);
    EXPECT_EQ(Ctx()->selHist, reinterpret_cast<const u32 *>(stats.buf.data() + HIST_G));
    // A pre-combine index above 3: histogram 0, with the warning.
    Clear_Log();
    u32 cwv = 0;
    stats.Hist(PRE_CMB_HIST)[200] = 0;
    stats.Hist(PRE_CMB_HIST)[300] = 1000;
    AE_Calc_Pre_Cmb_Stats_Y(Ctx(), 7, &cwv, nullptr, nullptr, nullptr, nullptr, 1022, 0);
    EXPECT_NE(Log_Text().find("index not support, set as default(0)"), std::string::npos);
    EXPECT_EQ(cwv, 300u * 4096);
}

}  // namespace
