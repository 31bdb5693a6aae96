// AE trigger, speed and smooth convergence: when a convergence starts, how far one frame moves,
// when it is declared, the table's ends, EV compensation, the anti-flicker frame-rate cap and the
// slave of a synchronised pair.
#include <cmath>
#include <deque>

#include "aec20_test_support.h"

namespace {

using namespace aec_test;

// The largest luma above `from` whose distance is at most `steps` (Q12 index steps).
u32 Luma_At_Most(const ae_context_t *ctx, u32 from, u32 steps)
{
    const double guess = from * std::exp2(steps * 175.0 / 4096.0 / 4096.0);
    u32 y = static_cast<u32>(guess * 1.01);
    while (AE_EV_Diff_Calc(ctx, y, from) > steps) y--;
    return y;
}

// The smallest luma above `from` whose distance exceeds `steps`.
u32 Luma_Just_Above(const ae_context_t *ctx, u32 from, u32 steps)
{
    const double guess = from * std::exp2(steps * 175.0 / 4096.0 / 4096.0);
    for (u32 y = static_cast<u32>(guess * 0.99);; y++)
        if (AE_EV_Diff_Calc(ctx, y, from) > steps) return y;
}

class AecConverge : public AeCamera {
protected:
    void SetUp() override
    {
        AeCamera::SetUp();
        Ae_Test_Knees(tuning);
    }
    // A context between frames, stable or converging on a scene at luma y with the target at t.
    void Scene(u32 y, u32 t)
    {
        Ctx()->cwv[0] = y;
        Ctx()->cwvHist = y;
        Ctx()->prevCwv[0] = y;
        Ctx()->finalTarget[0] = t;
    }
};

// ---------------------------------------------------------------- trigger

TEST_F(AecConverge, ConvergingFramesTriggerOnlyBeyondTheStableInRange)
{
    Make();
    ae_context_t *c = Ctx();
    const u32 y = 100 * 4096;
    struct Rule {
        const char *name;
        u8 newAlgo;
        bool (*trigger)(ae_context_t *, u32);
        u32 range;
    } rules[] = {{"contrast mode", 0, AE_Trigger_With_EV_Diff, c->aeStableInRange * 2048u},
                 {"histogram-reference mode", 1, AE_Trigger_And_Converge_Control, c->stableInRange * 2048u}};
    for (const Rule &r : rules) {
        SCOPED_TRACE(r.name);
        c->aeStable = 0;
        // Up to the range (the nearest the log steps come to it): no trigger; just beyond: one.
        Scene(y, Luma_At_Most(c, y, r.range));
        EXPECT_FALSE(r.trigger(c, 0));
        Scene(y, Luma_Just_Above(c, y, r.range));
        EXPECT_TRUE(r.trigger(c, 0));
        Scene(y, Luma_At_Most(c, y, r.range * 3 / 2));
        EXPECT_TRUE(r.trigger(c, 0));
        // Too bright by as much triggers as well.
        Scene(Luma_At_Most(c, y, r.range * 3 / 2), y);
        EXPECT_TRUE(r.trigger(c, 0));
    }
}

TEST_F(AecConverge, StableSceneChangeWaitsForSteadyFramesBySize)
{
    Make();
    ae_context_t *c = Ctx();
    c->aeChgFrameCnt = 30;
    const u32 lo = c->aeTriggerEvThr * 2048u;
    const u32 y = 100 * 4096;
    struct Case {
        const char *name;
        u32 exp;
        u32 refSteps;  // the reference luma lies this far (just beyond) below the luma
        int fireAt;    // steady frame that fires
    } cases[] = {
        {"change of the threshold: 30 steady frames", 0, lo, 30},
        {"five times the threshold: the first steady frame", 0, 5 * lo, 1},
        {"five times, not the base exposure: the first steady frame", 1, 5 * lo, 1},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        c->aeStable = 1;
        c->trigArmed[cs.exp] = 1;
        c->steadyFrameCnt[cs.exp] = 0;
        c->stableOutCnt[cs.exp] = 0;
        c->exceedToBound[cs.exp] = 0;
        c->cwv[cs.exp] = y;
        c->prevCwv[cs.exp] = y;
        c->finalTarget[cs.exp] = y;  // on target: no stable-out trigger
        c->satRatio[cs.exp] = c->refSatRatio[cs.exp] = 0;
        c->satWeightRatio = 0;
        const u32 ref = Luma_Just_Above(c, y, cs.refSteps);
        // The reference lies below y by just over refSteps.
        c->refCwv[cs.exp] = static_cast<u32>(static_cast<u64>(y) * y / ref);
        while (AE_EV_Diff_Calc(c, c->refCwv[cs.exp], y) <= cs.refSteps) c->refCwv[cs.exp]--;
        int fired = 0;
        for (int f = 1; f <= 40 && fired == 0; f++)
            if (AE_Trigger_With_EV_Diff(c, cs.exp)) fired = f;
        EXPECT_EQ(fired, cs.fireAt);
        EXPECT_EQ(c->steadyFrameCnt[cs.exp], 0);
    }
    // Not the base exposure: a frame that is not steady does not fire, the next steady one does.
    c->aeStable = 1;
    c->steadyFrameCnt[1] = 0;
    c->prevCwv[1] = 2 * y;
    EXPECT_FALSE(AE_Trigger_With_EV_Diff(c, 1));
    c->prevCwv[1] = y;
    EXPECT_TRUE(AE_Trigger_With_EV_Diff(c, 1));
}

TEST_F(AecConverge, HighlightsTriggerWithAnUnchangedLuma)
{
    Make();
    ae_context_t *c = Ctx();
    const u32 y = 100 * 4096;
    struct Case {
        const char *name;
        u32 satWeight, satRatio;
        bool fires;
    } cases[] = {
        {"95 % of the weight saturated", 0xF33, 0, true},
        {"just under 95 %", 0xF32, 0, false},
        {"saturated pixels up by more than half", 0, 2049, true},
        {"up by exactly half", 0, 2048, false},
    };
    for (auto rule : {AE_Trigger_With_EV_Diff, AE_Trigger_And_Converge_Control}) {
        for (const Case &cs : cases) {
            SCOPED_TRACE(cs.name);
            c->aeStable = 1;
            c->trigArmed[0] = 1;
            c->exceedToBound[0] = 0;
            c->steadyFrameCnt[0] = 0;
            c->stableOutCnt[0] = 0;
            Scene(y, y);
            c->refCwv[0] = y;
            c->refSatRatio[0] = 0;
            c->satRatio[0] = cs.satRatio;
            c->satWeightRatio = cs.satWeight;
            EXPECT_EQ(rule(c, 0), cs.fires);
        }
    }
}

TEST_F(AecConverge, SpeedStaysBetweenOneAndTheMaximum)
{
    Make();
    ae_context_t *c = Ctx();
    c->speedUpDone = 1;  // no saturation speed-up here
    struct Case {
        const char *name;
        u32 speed, max;
        s32 delta;
        u32 expect;
    } cases[] = {
        {"zero becomes one", 0, 4096, 0, 1},
        {"small error: unchanged", 1000, 4096, -10 * 4096, 1000},
        {"too bright by 60 steps: 150 %", 1000, 4096, -60 * 4096, 1500},
        {"too dark by 90 steps: 150 %", 1000, 4096, 90 * 4096, 1500},
        {"too dark by 65 steps: half way", 1000, 4096, 65 * 4096, 1250},
        {"capped at the maximum", 4000, 4096, 150 * 4096, 4096},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        u32 s = cs.speed;
        AE_Converge_Speed_Control(c, 0, &s, cs.max, cs.delta);
        EXPECT_EQ(s, cs.expect);
    }
    // Saturation appearing since the reference frame: one speed-up per convergence.
    c->speedUpDone = 0;
    c->refSatWeightRatio = 0;
    c->satWeightRatio = 4096;  // all blocks saturated now
    u32 s = 100;
    AE_Converge_Speed_Control(c, 0, &s, 4096, -4096);
    EXPECT_EQ(s, 4096u);
    EXPECT_EQ(c->speedUpDone, 1);
    s = 100;
    AE_Converge_Speed_Control(c, 0, &s, 4096, -4096);
    EXPECT_EQ(s, 100u);
}

// ---------------------------------------------------------------- convergence

TEST_F(AecConverge, StepGoldenValues)
{
    Make();
    ae_context_t *c = Ctx();
    const u32 start = 200u << 12;
    ASSERT_GT(c->expTableMaxIndex, 300);
    struct Case {
        const char *name;
        u8 fast;
        u32 y, t;  // luma and target (x 4096)
        s64 moved;
    } cases[] = {
        {"no error, triggered: a third of a step down", 0, 100, 100, -0x555},
        {"no error, fast: no move", 1, 100, 100, 0},
        {"150 steps too dark at full speed: 100 steps, up", 0, 2, 1000, 0x64000},
        {"90 steps too bright at full speed: 90 steps, down", 0, 1000, 10, -0x5A000},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        c->expIndex = start;
        c->aeStable = 0;
        c->fastConverge = cs.fast;
        c->convStep = 0;  // speed 4096
        c->aeNewAlgoEnable = 0;
        c->aeMaxConvSpeed = 100;
        c->convSpeedAdj[0].maxPercent = 100;
        c->convSpeedAdj[1].maxPercent = 100;
        c->speedUpDone = 1;
        c->faceTrigger = 1;  // a trigger whatever the error
        Scene(cs.y * 4096, cs.t * 4096);
        AE_Smooth_Converge(c);
        EXPECT_EQ(static_cast<s64>(c->expIndex) - start, cs.moved);
        EXPECT_EQ(c->aeStable, 0);
        EXPECT_EQ(c->convDirection, cs.moved > 0 ? 1 : 2);
    }
}

TEST_F(AecConverge, ThirdQuietFrameDeclaresConvergenceAndHoldsTheExposure)
{
    Make();
    ae_context_t *c = Ctx();
    c->expIndex = 300u << 12;
    c->aeStable = 0;
    for (int f = 1; f <= 3; f++) {
        Scene(100 * 4096, 100 * 4096);
        AE_Smooth_Converge(c);
        EXPECT_EQ(c->aeStable, f == 3 ? 1 : 0) << "frame " << f;
    }
    EXPECT_EQ(c->refCwv[0], 100u * 4096);
    EXPECT_EQ(c->refUpdated[0], 1);
    EXPECT_NE(Log_Text().find("CID:0, FrameN:     0, converge done:1"), std::string::npos);
    // Stable: the exposure handed out is held even when the index is moved behind its back.
    const ae_exp_t held = c->expNext[0];
    c->expIndex = 500u << 12;
    Scene(100 * 4096, 100 * 4096);
    AE_Smooth_Converge(c);
    EXPECT_EQ(c->expNext[0].lineCount, held.lineCount);
    EXPECT_EQ(c->expNext[0].gain, held.gain);
}

// Two quiet frames, then the anti-flicker table comes in (as a detection brings it, with the AE
// made unstable): the next frames take the new table's exposure, whole flicker periods, and the AE
// settles on that, not on the exposure it held before the switch.
TEST_F(AecConverge, ANewTableIsTakenBeforeTheExposureSettles)
{
    Make();
    ae_context_t *c = Ctx();
    c->expIndex = 300u << 12;
    c->aeStable = 0;
    for (int f = 1; f <= 2; f++) {
        Scene(100 * 4096, 100 * 4096);
        AE_Smooth_Converge(c);
        ASSERT_EQ(c->aeStable, 0) << "frame " << f;
    }
    const ae_exp_t before = c->expNext[0];
    tuning.antiFlickerEnable = 1;
    tuning.antiFlickerFrequency = 60;
    AE_Calc_Exposure_Table(c);
    c->aeStable = 0;
    const ae_exp_t wanted = c->expTable[300];
    ASSERT_GE(wanted.lineCount, c->flickerLineStep);
    ASSERT_NE(wanted.lineCount, before.lineCount) << "the table should move this exposure to whole periods";
    for (int f = 1; f <= 4; f++) {
        Scene(100 * 4096, 100 * 4096);
        AE_Smooth_Converge(c);
        EXPECT_EQ(c->expNext[0].lineCount, wanted.lineCount) << "frame " << f;
        EXPECT_EQ(c->aeStable, f >= 3 ? 1 : 0) << "frame " << f;
    }
}

TEST_F(AecConverge, TableEndsDeclareStableWithTheBound)
{
    Make();
    ae_context_t *c = Ctx();
    const u32 top = c->expTableMaxIndex;
    struct Case {
        const char *name;
        u32 index;
        u32 y, t;
        u8 bound;
    } cases[] = {
        {"bottom, too bright", 0, 800, 100, 2},
        {"top, too dark", top, 2, 100, 1},
        {"bottom, on target", 0, 100, 100, 0},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        c->expIndex = cs.index << 12;
        c->aeStable = 0;
        c->stableFrameCnt = 0;
        c->refUpdated[0] = 0;
        Scene(cs.y * 4096, cs.t * 4096);
        AE_Smooth_Converge(c);
        EXPECT_EQ(c->exceedToBound[0], cs.bound);
        EXPECT_EQ(c->aeStable, cs.bound != 0 ? 1 : 0);
        EXPECT_EQ(c->expNext[0].index, cs.index);
        if (cs.bound != 0) {
            EXPECT_EQ(c->refUpdated[0], 1);
        }
    }
}

// Steps 6 to 9 at the table's ends: however long the scene pushes outward (a trigger on every
// frame), the index stays on the end, and the first frame whose scene points back leaves it.
TEST_F(AecConverge, IndexStaysOnATableEndAndLeavesItOnTheFirstFrameBack)
{
    Make();
    ae_context_t *c = Ctx();
    const s32 top = static_cast<s32>(c->expTableMaxIndex) << 12;
    struct Case {
        const char *name;
        s32 start;
        u32 yOut, yBack;  // luma pushing outward, then pointing back (target 100)
        u8 fast;
        u32 frames;       // frames pushing outward
        u8 bound;
    } cases[] = {
        {"top, too dark, one frame", top, 2, 400, 0, 1, 1},
        {"top, too dark, 300 frames", top - 0x3000, 2, 400, 0, 300, 1},
        {"top, too dark, fast", top, 2, 400, 1, 300, 1},
        {"bottom, too bright, one frame", 0, 900, 20, 0, 1, 2},
        {"bottom, too bright, 300 frames", 0x3000, 900, 20, 0, 300, 2},
        {"bottom, too bright, fast", 0, 900, 20, 1, 300, 2},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        c->expIndex = cs.start;
        c->aeStable = 0;
        c->stableFrameCnt = 0;
        c->exceedToBound[0] = 0;
        c->refUpdated[0] = 0;
        c->aeNewAlgoEnable = 0;
        c->convStep = 0;
        c->aeMaxConvSpeed = 100;
        c->speedUpDone = 1;
        const s32 end = cs.bound == 1 ? top : 0;
        for (u32 f = 0; f < cs.frames; f++) {
            c->fastConverge = cs.fast;
            c->faceTrigger = 1;  // a trigger on every frame, as a scene that keeps changing gives
            Scene(cs.yOut * 4096, 100 * 4096);
            AE_Smooth_Converge(c);
            ASSERT_GE(c->expIndex, 0) << "frame " << f;
            ASSERT_LE(c->expIndex, top) << "frame " << f;
        }
        EXPECT_EQ(c->expIndex, end);
        EXPECT_EQ(c->expNext[0].index, static_cast<u32>(end >> 12));
        EXPECT_EQ(c->exceedToBound[0], cs.bound);
        EXPECT_EQ(c->aeStable, 1);
        // The scene points back: the first frame's step leaves the end.
        c->fastConverge = cs.fast;
        c->faceTrigger = 1;
        Scene(cs.yBack * 4096, 100 * 4096);
        AE_Smooth_Converge(c);
        EXPECT_EQ(c->exceedToBound[0], 0);
        EXPECT_EQ(c->aeStable, 0);
        if (cs.bound == 1) {
            EXPECT_LT(c->expIndex, top);
            EXPECT_LT(c->expNext[0].index, c->expTableMaxIndex);
        } else {
            EXPECT_GT(c->expIndex, 0);
        }
    }
}

// Manual index: the index takes the entry handed out, also beyond the table (clamped to its end).
TEST_F(AecConverge, ManualIndexIsTheIndexHandedOut)
{
    Make();
    ae_context_t *c = Ctx();
    const u32 top = c->expTableMaxIndex;
    for (const u16 manual : {u16{0}, u16{150}, static_cast<u16>(top), u16{1023}}) {
        SCOPED_TRACE(manual);
        c->manualExpIndexEnable = 1;
        c->manualExpIndex = manual;
        c->faceTrigger = 1;
        Scene(100 * 4096, 100 * 4096);
        AE_Smooth_Converge(c);
        const u32 want = std::min<u32>(manual, top);
        EXPECT_EQ(c->expNext[0].index, want);
        EXPECT_EQ(c->expIndex, static_cast<s32>(want << 12));
    }
}

TEST_F(AecConverge, EvCompensationMovesTheOutputAndDelaysTheLumaRatio)
{
    Make();
    ae_context_t *c = Ctx();
    c->expIndex = 300u << 12;
    c->evCompensation = 10;
    const u32 y = 100 * 4096;
    for (int f = 1; f <= 5; f++) {
        Scene(y, y);
        AE_Smooth_Converge(c);
        // The exposure handed out is 23 steps up; the index itself is not.
        EXPECT_EQ(c->expNext[0].index, 323u) << "frame " << f;
        EXPECT_EQ(c->expNext[0].lineCount, c->expTable[323].lineCount);
        EXPECT_EQ(c->evCompLumaRatio[3], 8192u);
        // Each frame's luma is divided by the ratio stored four frames before it: the frame of the
        // change and the three after it still see the old ratio.
        EXPECT_EQ(c->cwv[0], f < 5 ? y : y / 2) << "frame " << f;
        if (f < 5) {
            EXPECT_EQ(c->expIndex, 300 << 12);
        }
    }
    // Back to 0: every ratio 1.0 at once.
    c->evCompensation = 0;
    Scene(y, y);
    AE_Smooth_Converge(c);
    for (u32 r : c->evCompLumaRatio) EXPECT_EQ(r, 4096u);
}

TEST_F(AecConverge, AntiFlickerFrameRateCapBy50HzBrackets)
{
    tuning.antiFlickerEnable = 1;
    tuning.antiFlickerForceMode = 2;
    tuning.antiFlickerFrequency = 50;
    Make();
    ae_context_t *c = Ctx();
    struct Case {
        u16 fps;
        u16 cap;
    } cases[] = {{3000, 2500}, {6000, 5000}, {4000, 3333}, {2500, 1234}, {10000, 1234}};
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.fps);
        c->sensorFps = cs.fps;
        c->antiFlickerMaxFps = 1234;
        c->expNext[0].lineCount = 10;  // shorter than a flicker period
        AE_Anti_Flicker_By_Fps(c);
        EXPECT_EQ(c->antiFlickerFixFpsEn, 1);
        EXPECT_EQ(c->antiFlickerMaxFps, cs.cap);
    }
    // Every exposure at least one period long: no request, the cap untouched.
    c->expNext[0].lineCount = c->flickerLineStep;
    c->antiFlickerMaxFps = 1234;
    c->sensorFps = 3000;
    AE_Anti_Flicker_By_Fps(c);
    EXPECT_EQ(c->antiFlickerFixFpsEn, 0);
    EXPECT_EQ(c->antiFlickerMaxFps, 1234);
}

TEST_F(AecConverge, CompensationAndPredictionUseWideProducts)
{
    Make();
    ae_context_t *c = Ctx();
    // Two exposure steps of 20x each: 400x, beyond 32 bits in Q12 x Q12 (the change history of
    // the exposures a linear frame's record does not carry).
    c->expRatioHistory[2][2] = 20 * 4096;
    c->expRatioHistory[2][3] = 20 * 4096;
    c->expRatioHistory[1][2] = 2 * 4096;
    c->expRatioHistory[1][3] = 2048;
    // A linear frame's own: the exposure handed out last over the one its record gives, 400x
    // again (10 lines at 1.0 in effect, 2000 lines at 2.0 handed out).
    c->actualLineCount[0] = 10;
    c->actualSensorGain[0] = 4096;
    c->actualIspGain = 4096;
    c->expNext[0].lineCount = 2000;
    c->expNext[0].gain = 8192;
    AE_Update_Compensate_Parameter(c);
    EXPECT_EQ(c->lumaCompGain[0], 400u * 4096);
    EXPECT_EQ(c->lumaCompGain[1], 4096u);
    EXPECT_EQ(c->lumaCompGain[2], 400u * 4096);
    // The ISP gain in effect counts with the sensor's: 10 lines at 2.0 x 2.0.
    c->actualSensorGain[0] = 8192;
    c->actualIspGain = 8192;
    AE_Update_Compensate_Parameter(c);
    EXPECT_EQ(c->lumaCompGain[0], 100u * 4096);
    // The ISP's gain in effect at the top of the tuning's range (4.0, the sensor at its top 2.0):
    // an output asking 2000 lines at 16.0 gets 8.0 to the picture, 200x the frame measured, not
    // 400x; below that top it is credited whole.
    ae_input_t in{};
    in.maxDigitalGain = 4 * 4096;
    ae_input_t *const before = c->pInput;
    c->pInput = &in;
    c->actualIspGain = 4 * 4096;
    c->actualSensorGain[0] = 8192;
    c->expNext[0].gain = 16 * 4096;
    AE_Update_Compensate_Parameter(c);
    EXPECT_EQ(c->lumaCompGain[0], 200u * 4096);
    c->expNext[0].gain = 6 * 4096;
    AE_Update_Compensate_Parameter(c);
    EXPECT_EQ(c->lumaCompGain[0], 150u * 4096);
    c->actualIspGain = 2 * 4096;
    c->expNext[0].gain = 16 * 4096;
    AE_Update_Compensate_Parameter(c);
    EXPECT_EQ(c->lumaCompGain[0], 800u * 4096);
    c->pInput = before;
    // The luma prediction between target frames: scaled by the change, at least 0.5.
    c->cwv[0] = 900 * 4096;
    c->expChangeRatio[0] = 10 * 4096;
    AE_Update_Smooth_Target(c);
    EXPECT_EQ(c->cwv[0], 9000u * 4096);
    c->expChangeRatio[0] = 0;
    AE_Update_Smooth_Target(c);
    EXPECT_EQ(c->cwv[0], 2048u);
}

TEST_F(AecConverge, LookupInterpolatesLinesOrGain)
{
    Make();
    ae_context_t *c = Ctx();
    // Find a time-ramp entry (the next has more lines) and a gain-ramp entry.
    u32 timeN = 0, gainN = 0;
    for (u32 n = 0; n + 1 < c->expTableMaxIndex; n++) {
        if (timeN == 0 && c->expTable[n + 1].lineCount > c->expTable[n].lineCount + 20) timeN = n;
        if (gainN == 0 && c->expTable[n + 1].lineCount == c->expTable[n].lineCount) gainN = n;
    }
    ASSERT_NE(timeN, 0u);
    ASSERT_NE(gainN, 0u);
    // Whole indexes read their entry.
    const ae_exp_t a = AE_Exp_Table_Lookup(c, timeN << 12, 100000);
    EXPECT_EQ(a.lineCount, c->expTable[timeN].lineCount);
    EXPECT_EQ(a.gain, c->expTable[timeN].gain);
    // Half way along a time ramp: more lines than the entry, not more than the next.
    const ae_exp_t b = AE_Exp_Table_Lookup(c, (timeN << 12) + 2048, 100000);
    EXPECT_GT(b.lineCount, c->expTable[timeN].lineCount);
    EXPECT_LE(b.lineCount, c->expTable[timeN + 1].lineCount);
    EXPECT_EQ(b.index, timeN);
    // Half way along a gain ramp: the entry's lines, gain up by half a step.
    const ae_exp_t g = AE_Exp_Table_Lookup(c, (gainN << 12) + 2048, 100000);
    const ae_exp_t &e = c->expTable[gainN];
    EXPECT_EQ(g.lineCount, e.lineCount);
    EXPECT_EQ(g.gain, e.gain + static_cast<u32>((static_cast<u64>(e.gain) * 2048 * 123) >> 24));
    // The top of the gain ramp: G x f x step passes 32 bits.
    u32 topN = 0;
    for (u32 n = 0; n + 1 < c->expTableMaxIndex; n++)
        if (c->expTable[n + 1].lineCount == c->expTable[n].lineCount) topN = n;
    const ae_exp_t &t = c->expTable[topN];
    ASSERT_GT(static_cast<u64>(t.gain) * 4095 * 123, 0xFFFFFFFFull);
    const ae_exp_t h = AE_Exp_Table_Lookup(c, (topN << 12) + 4095, 100000);
    EXPECT_EQ(h.gain, t.gain + static_cast<u32>((static_cast<u64>(t.gain) * 4095 * 123) >> 24));
    EXPECT_GT(h.gain, t.gain);
    // Beyond the end: the last entry.
    const ae_exp_t z = AE_Exp_Table_Lookup(c, 0xFFFFFFFF, 100000);
    EXPECT_EQ(z.index, c->expTableMaxIndex);
    EXPECT_EQ(z.gain, c->expTable[c->expTableMaxIndex].gain);
}

TEST_F(AecConverge, ChangeRatioAgainstTheExposureMeasuredInWideProducts)
{
    Make();
    ae_context_t *c = Ctx();
    // Top of the table: 2249 lines at about 64x, against a measured exposure of 2249 lines at 32x.
    const u32 top = c->expTableMaxIndex;
    c->expIndex = top << 12;
    c->aeStable = 0;
    c->expHistory[0][3] = {0, 2249, 32 * 4096};
    Scene(100 * 4096, 100 * 4096);
    AE_Smooth_Converge(c);
    const ae_exp_t &e = c->expTable[top];
    const u64 num = static_cast<u64>(e.lineCount) * e.gain * 4096;
    const u64 den = 2249ull * 32 * 4096;
    ASSERT_GT(num, 0xFFFFFFFFull);
    EXPECT_EQ(c->expChangeRatio[0], (num + den / 2) / den);
    // It enters the ratio history, from which the next frame's luma compensation is formed.
    EXPECT_EQ(c->expRatioHistory[0][3], c->expChangeRatio[0]);
}

TEST_F(AecConverge, SttestLineEveryFrame)
{
    Make();
    Scene(100 * 4096, 100 * 4096);
    for (u32 f = 1; f <= 3; f++) {
        Ctx()->frameNum = f;
        Scene(100 * 4096, 100 * 4096);
        AE_Smooth_Converge(Ctx());
    }
    const std::string text = Log_Text();
    EXPECT_NE(text.find("FRAME_NUM=1, AE_STABLE=0"), std::string::npos);
    EXPECT_NE(text.find("FRAME_NUM=2, AE_STABLE=0"), std::string::npos);
    EXPECT_NE(text.find("FRAME_NUM=3, AE_STABLE=1"), std::string::npos);
    EXPECT_EQ(Count_Of(text, "FRAME_NUM="), 3u);
}

// ---------------------------------------------------------------- synchronisation

// A master and a slave AE on the same statistics; the slave's input carries the master's block.
class AecSync : public AeCamera {
protected:
    void Make_Pair(u8 syncMode, u32 lumaComp)
    {
        Ae_Test_Knees(tuning);
        init.multiCamMode = 1;
        init.camId = 0;
        Make();
        slaveTuning = tuning;
        slaveTuning.aeSyncParam.enable = 1;
        slaveTuning.aeSyncParam.isSlaveCam = 1;
        slaveTuning.aeSyncParam.syncMode = syncMode;
        slaveTuning.aeSyncParam.lumaComp = lumaComp;
        ae_init_params_t si = init;
        si.camId = 1;
        si.pAeInput = &slaveInput;
        slaveInput = input;
        ASSERT_EQ(AEC_Init(&slave, &si), RET_OK);
        ASSERT_EQ(AEC_Set_Parameters(slave, &slaveTuning), RET_OK);
        const sensor_exp_params_t lim = Imx415_Limits();
        ASSERT_EQ(AEC_Set_Sensor_Parameters(slave, &lim), RET_OK);
        stats.Flat(300, 10000);
    }
    void TearDown() override
    {
        if (slave != nullptr) AEC_Deinit(slave);
        AeCamera::TearDown();
    }
    ae_context_t *Slave() { return static_cast<ae_context_t *>(slave); }
    // One frame of both: the master first, its block to the slave.
    void Frames(u32 n)
    {
        for (u32 f = 1; f <= n; f++) {
            ASSERT_EQ(Frame(f), RET_OK);
            const u32 frameNum = input.frameNum;
            slaveInput = input;
            slaveInput.frameNum = frameNum;
            slaveInput.sync = output.sync;
            ASSERT_EQ(AEC_Process(slave, &slaveInput, &slaveOutput), RET_OK);
        }
    }
    tune_ae_params_t slaveTuning{};
    ae_input_t slaveInput{};
    ae_output_t slaveOutput{};
    void *slave = nullptr;
};

TEST_F(AecSync, ModeZeroFollowsTheMasterIndexOffsetByTheLumaCompensation)
{
    Make_Pair(0, 2 * 4096);
    Frames(3);
    const s32 offset = AE_Calc_Delta_Exp_Index(Slave(), 2 * 4096, 4096);
    EXPECT_EQ(offset, 95870);
    EXPECT_EQ(Slave()->expIndex, Ctx()->expIndex + offset);
    EXPECT_EQ(Slave()->expIndexComp, offset);
    EXPECT_EQ(Slave()->luxIndex, Ctx()->luxIndex);
    // The master near the top of the table: the slave is held at the top and stable.
    Ctx()->expIndex = static_cast<s32>(Ctx()->expTableMaxIndex) << 12;
    Ctx()->aeStable = 1;
    Ctx()->expHistory[0][3] = Ctx()->expTable[Ctx()->expTableMaxIndex];
    Frames(1);
    EXPECT_EQ(Slave()->expIndex, static_cast<s32>(Slave()->expTableMaxIndex) << 12);
    EXPECT_EQ(Slave()->aeStable, 1);
}

TEST_F(AecSync, ModeThreeScalesTheSlavesOwnTarget)
{
    Make_Pair(3, 6144);
    Frames(3);
    // The master computes its target from the same statistics the slave sees: the slave's is
    // the master's x 1.5.
    EXPECT_EQ(Slave()->finalTarget[0], (static_cast<u64>(Ctx()->finalTarget[0]) * 6144 + 2048) >> 12);
}

TEST_F(AecSync, ModeTwoTakesTheMastersLumaAndMovesWhileTheMasterIsUnstable)
{
    Make_Pair(2, 4096);
    Frames(2);
    EXPECT_EQ(Slave()->finalTarget[0], output.sync.luma);
    // A converged slave whose master is not: it leaves the stable state and keeps stepping.
    Slave()->aeStable = 1;
    Ctx()->aeStable = 0;
    Ctx()->stableFrameCnt = 0;
    const s32 before = Slave()->expIndex;
    ASSERT_EQ(Frame(10), RET_OK);
    ASSERT_EQ(output.sync.aeStable, 0);
    slaveInput.sync = output.sync;
    slaveInput.frameNum = 10;
    ASSERT_EQ(AEC_Process(slave, &slaveInput, &slaveOutput), RET_OK);
    EXPECT_EQ(Slave()->aeStable, 0);
    EXPECT_NE(Slave()->expIndex, before);
}

}  // namespace

// ---------------------------------------------------------------- closed loop on a scene model

// The AE against a scene whose statistics follow its brightness times the exposure in effect,
// which is the one the AE decided three frames before (the two changes its luma compensation
// counts as not yet visible): it finds the exposure from a dark and a bright start and after a
// step.
class AecLoop : public AeCamera {
protected:
    void SetUp() override
    {
        AeCamera::SetUp();
        Ae_Test_Knees(tuning);
        input.blkTotalPixel = 1980;
        input.aacShift = 8;
        for (u32 &g : input.wbGain) g = 256;
    }
    // A textured frame around the level: histograms spread +-50 %, AAC blocks a ramp.
    void Fill(u32 level)
    {
        stats = Stats{};
        level = std::clamp<u32>(level, 2, 1023);
        const u32 lo = level / 2, hi = std::min<u32>(level + level / 2, 1023);
        for (u32 b = lo; b <= hi; b++) {
            const u32 n = 2073600 / (hi - lo + 1);
            for (u32 e = 0; e < 4; e++) stats.Hist(PRE_CMB_HIST + e * 4096)[b] += n;
            stats.Hist(HIST_R)[b] += n;
            stats.Hist(HIST_G)[b] += n;
            stats.Hist(HIST_B)[b] += n;
            stats.Hist(HIST_256)[b / 4] += n;
        }
        for (u32 k = 0; k < 1024; k++) {
            const u64 v = (lo + (hi - lo) * (k % 32) / 31) * 4ull;
            const u64 word = (1980 / 4) * v | (static_cast<u64>(1980 / 4) << 48);
            stats.Aac(AAC_R)[k] = word;
            stats.Aac(AAC_G)[k] = word;
            stats.Aac(AAC_B)[k] = word;
        }
    }
    // Runs frames until stable (or the limit); the frames it took and the overshoots of the
    // exposure past its final value by more than 0.1 EV.
    struct Run_Result {
        u32 frames;
        u32 overshoots;
        bool stable;
    };
    Run_Result Run(double scene, u32 limit)
    {
        std::vector<double> exposure;
        Run_Result r{0, 0, false};
        for (u32 f = 0; f < limit; f++) {
            const double e = static_cast<double>(lines) * gain / 4096.0;
            exposure.push_back(e);
            Fill(static_cast<u32>(std::lround(scene * e)));
            input.frameNum = ++frame;
            input.pStats = stats.buf.data();
            input.actualIspGain = 4096;
            for (u32 x = 0; x < SW3A_EXP_NUM; x++) {
                input.actualLineCount[x] = static_cast<u16>(lines);
                input.actualSensorGain[x] = gain;
            }
            input.aeEnable = 1;
            EXPECT_EQ(AEC_Process(handle, &input, &output), RET_OK);
            pending.push_back({output.expLine[0], output.totalGain});
            lines = pending.front().first;
            gain = pending.front().second;
            pending.pop_front();
            r.frames = f + 1;
            if (output.aeStable != 0 && f > 1) {
                r.stable = true;
                break;
            }
        }
        // Crossings of the final exposure by more than 0.1 EV.
        const double fin = std::log2(static_cast<double>(lines) * gain / 4096.0);
        int side = 0;
        for (double e : exposure) {
            const double d = std::log2(e) - fin;
            const int s = d > 0.1 ? 1 : (d < -0.1 ? -1 : 0);
            if (s != 0 && side != 0 && s != side) r.overshoots++;
            if (s != 0) side = s;
        }
        return r;
    }
    u32 Luma() const { return output.cwv >> 12; }

    u32 frame = 0;
    u32 lines = 1000;
    u32 gain = 4096;
    std::deque<std::pair<u32, u32>> pending{{1000, 4096}, {1000, 4096}};
};

TEST_F(AecLoop, FindsTheExposureFromDarkAndBrightStartsAndAfterASceneStep)
{
    Make();
    struct Step {
        const char *name;
        double scene;  // luma per unit of exposure (lines x gain)
    } steps[] = {
        {"dark start", 0.002},
        {"4 EV brighter", 0.032},
        {"2 EV darker", 0.008},
        {"3 EV brighter", 0.064},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        const Run_Result r = Run(s.scene, 120);
        EXPECT_TRUE(r.stable) << "frames " << r.frames;
        EXPECT_LE(r.overshoots, 1u);
        EXPECT_EQ(output.exceedToBound, 0);
        // Within the stable-in range of the target (3 half steps: about 0.064 EV).
        EXPECT_LE(AE_EV_Diff_Calc(Ctx(), output.finalTarget, output.cwv), Ctx()->stableInRange * 2048u + 4096)
            << "luma " << Luma() << " target " << (output.finalTarget >> 12);
        // Held: further frames of the same scene keep it.
        const Run_Result again = Run(s.scene, 5);
        EXPECT_TRUE(again.stable);
    }
}

// A long dark spell at the table's top, then the reference scene again: the index stays on the
// table (no wind-up past its end, no 32-bit wrap), the AE's output leaves the top within 3 frames
// of the light returning, and no frame moves the exposure by more than the largest step (100
// index steps, 4.27 EV).
TEST_F(AecLoop, LongDarkSpellDoesNotWindTheIndexUp)
{
    Make();
    const double reference = 0.032;
    Run_Result r = Run(reference, 200);
    ASSERT_TRUE(r.stable);
    const ae_context_t *c = Ctx();
    const s32 top = static_cast<s32>(c->expTableMaxIndex) << 12;
    const double maxStepEv = 100 * 175.0 / 4096.0 + 0.01;
    double last = std::log2(static_cast<double>(output.expLine[0]) * output.totalGain / 4096.0);
    double largest = 0;
    auto frame = [&](double scene) {
        Run(scene, 1);
        const double e = std::log2(static_cast<double>(output.expLine[0]) * output.totalGain / 4096.0);
        largest = std::max(largest, std::fabs(e - last));
        last = e;
    };
    u32 outside = 0;
    for (u32 f = 0; f < 20000; f++) {
        frame(0.0);
        outside += c->expIndex < 0 || c->expIndex > top ? 1 : 0;
    }
    EXPECT_EQ(outside, 0u);
    EXPECT_EQ(c->expIndex, top);
    EXPECT_EQ(output.exceedToBound, 1);
    EXPECT_LE(largest, maxStepEv);
    const ae_exp_t topEntry = c->expTable[c->expTableMaxIndex];
    u32 left = 0;
    for (u32 f = 1; f <= 150; f++) {
        frame(reference);
        if (left == 0 && (output.expLine[0] != topEntry.lineCount || output.totalGain != topEntry.gain)) left = f;
    }
    EXPECT_NE(left, 0u);
    EXPECT_LE(left, 3u);
    EXPECT_LE(largest, maxStepEv);
    EXPECT_EQ(output.aeStable, 1);
    EXPECT_EQ(output.exceedToBound, 0);
}

// The AE behind the sensor: the sensor runs one exposure per frame and takes a decision three
// frames after it was made (the two changes the AE counts as not yet visible, then the frame it
// shows in); the firmware reads each frame's statistics `late` frames after the frame and runs
// only every `every`-th frame (the frames between are ones it did not see). The statistics come
// with the frame record of the exposure they were taken with. Lag may cost frames, never the
// direction: from a dim start and after a brighter step the exposure must not pass its final value
// by more than a little, and it must end where the punctual loop ends.
class AecLagLoop : public AecLoop {
protected:
    void SetUp() override
    {
        AecLoop::SetUp();
        // The convergence speeds of the built-in imx415 tuning: 60 to 90 % of the error a frame.
        tuning.aeConvSpeedParam = {3, 6, 47, 94, 10, 5, 0, 60, 60, 60, 70, 5, 80, 90, 0, 0};
        tuning.aeConvParam.aeMaxConvSpeed = 60;
    }
    struct Lag_Result {
        double excursion = 0;   // EV past the final exposure, away from the start
        double finalEv = 0;     // log2 of the final exposure
        bool stable = false;    // AE stable on the last frame it ran
        u32 lumaSteps = 0;      // the last run's distance to its target, Q12 index steps
    };
    Lag_Result Run_Lagged(double scene, double startExposure, u32 late, u32 every, u32 frames)
    {
        constexpr u32 k_takes = 3;  // frames from a decision to the frame exposed with it
        std::vector<double> exposure(frames + k_takes + 1, startExposure);
        std::vector<std::pair<u32, u32>> programmed(frames + k_takes + 1, {0, 0});
        u32 curLines = static_cast<u32>(startExposure), curGain = 4096;
        for (u32 t = 0; t <= frames; t++) {
            if (programmed[t].first != 0) {
                curLines = programmed[t].first;
                curGain = programmed[t].second;
            }
            exposure[t] = static_cast<double>(curLines) * curGain / 4096.0;
            recordLines.push_back(curLines);
            recordGain.push_back(curGain);
            if (t % every != 0 || t < late) continue;
            const u32 seen = t - late;
            Fill(static_cast<u32>(std::lround(scene * exposure[seen])));
            input.frameNum = input.sofCount = t + 1;
            input.pStats = stats.buf.data();
            input.actualIspGain = 4096;
            for (u32 x = 0; x < SW3A_EXP_NUM; x++) {
                input.actualLineCount[x] = static_cast<u16>(recordLines[seen]);
                input.actualSensorGain[x] = recordGain[seen];
            }
            input.aeEnable = 1;
            EXPECT_EQ(AEC_Process(handle, &input, &output), RET_OK);
            if (t + k_takes <= frames) programmed[t + k_takes] = {output.expLine[0], output.totalGain};
        }
        Lag_Result r;
        r.finalEv = std::log2(exposure[frames]);
        const double start = std::log2(startExposure) - r.finalEv;
        for (u32 t = 0; t <= frames; t++) {
            const double d = std::log2(exposure[t]) - r.finalEv;
            r.excursion = std::max(r.excursion, start < 0 ? d : -d);
        }
        r.stable = output.aeStable != 0;
        r.lumaSteps = AE_EV_Diff_Calc(Ctx(), output.finalTarget, output.cwv);
        return r;
    }
    std::vector<u32> recordLines, recordGain;
};

TEST_F(AecLagLoop, StatisticsLateOrFramesSkippedCostFramesNotAnOvershoot)
{
    struct Case {
        const char *name;
        u32 late, every;
    } cases[] = {
        {"punctual", 0, 1},
        {"statistics 1 frame late", 1, 1},
        {"statistics 3 frames late", 3, 1},
        {"every other frame", 0, 2},
        {"every third frame, 2 late", 2, 3},
    };
    struct Scene {
        const char *name;
        double scene, start;  // luma per unit of exposure; the exposure streamed on (lines at 1.0)
    } scenes[] = {
        {"dim first start", 0.004, 100},     // about 3.5 EV up
        {"3 EV brighter", 0.064, 1000},      // about 2.5 EV down
    };
    for (const Scene &sc : scenes) {
        double punctualEv = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(sc.name) + ", " + c.name);
            if (handle != nullptr) AEC_Deinit(handle);
            handle = nullptr;
            recordLines.clear();
            recordGain.clear();
            Make();
            ASSERT_EQ(AEC_Seed_Start_Exposure(handle, static_cast<u32>(sc.start), 4096), RET_OK);
            const Lag_Result r = Run_Lagged(sc.scene, sc.start, c.late, c.every, 240);
            EXPECT_LE(r.excursion, 0.3);
            EXPECT_TRUE(r.stable);
            EXPECT_LE(r.lumaSteps, Ctx()->stableInRange * 2048u + 4096);
            if (c.late == 0 && c.every == 1)
                punctualEv = r.finalEv;
            else
                EXPECT_NEAR(r.finalEv, punctualEv, 0.15);
            printf("%s, %s: excursion %.2f EV\n", sc.name, c.name, r.excursion);
        }
    }
}

TEST_F(AecLoop, SceneBeyondTheTableEndsStableAtTheBound)
{
    Make();
    Run_Result r = Run(0.00001, 200);  // too dark for 2250 lines at 64x
    EXPECT_TRUE(r.stable);
    EXPECT_EQ(output.exceedToBound, 1);
    r = Run(500.0, 200);  // too bright for one line at 1x
    EXPECT_TRUE(r.stable);
    EXPECT_EQ(output.exceedToBound, 2);
}
