// HDR ratios and split: the judge's step arithmetic, the DOL4 percentile limits, the mode routing,
// the split's gain division, line limits and wide products, and the ratio carried across frames.
#include "aec20_test_support.h"

using namespace aec_test;

namespace {

constexpr u32 MAX_GAIN = 33532 * 4;  // the imx415 limit in Q12

}  // namespace

class AecHdr : public AeCamera {
protected:
    void Make_Hdr(u32 mode, u8 newAlgo, u8 expBaseSel = 0, u32 maxMiddle = 2000)
    {
        tuning.hdrExpBaseSel = expBaseSel;
        tuning.antiFlickerEnable = 0;
        Ae_Test_Knees(tuning);
        Make(mode, false);
        const sensor_exp_params_t lim{1, {3328, maxMiddle, maxMiddle / 2, maxMiddle / 4}, 1, MAX_GAIN, 4096};
        ASSERT_EQ(AEC_Set_Sensor_Parameters(handle, &lim), RET_OK);
        for (u32 e = 0; e < SW3A_EXP_NUM; e++) input.maxLineCount[e] = lim.maxLineCnt[e];
        input.maxAnalogGain = lim.maxGain;
        ae_context_t *c = Ctx();
        c->aeNewAlgoEnable = newAlgo;
        c->pStats = stats.buf.data();
        c->actualIspGain = 4096;
    }
    // A judge whose speed is 50 % and whose trigger and stability the test sets.
    void Judge_Setup()
    {
        Make_Hdr(AE_HDR_DOL2, 0);
        ae_context_t *c = Ctx();
        c->aeConvergeStep = 2;
        c->speedUpDone = 1;
        for (u32 e = 0; e < SW3A_EXP_NUM; e++) {
            c->cwv[e] = c->prevCwv[e] = c->refCwv[e] = c->finalTarget[e] = 100 << 12;
            c->expChangeRatio[e] = 4096;
        }
        c->hdrRatioStart[0] = c->hdrRatio[0] = 16384;
        c->aeStable = 0;
    }
};

TEST_F(AecHdr, JudgeStepsAndYieldsToTheBaseExposure)
{
    struct Case {
        const char *name;
        u32 adj;
        u32 baseChange;
        u32 lo;
        u32 hi;
    };
    const Case cases[] = {
        // A change of up to 2.0 is taken whole: 4.0 x 1.5.
        {"adj 1.5 whole", 6144, 4096, 24576, 24576},
        // 4.0 -> 12.0 is a change of 8.0: speed 50 % of the way, 8.0.
        {"adj 3.0 half way", 12288, 4096, 32768, 32768},
        // A fall of 0.5 is whole below adj 0.5.
        {"adj 0.5 falls", 2048, 4096, 8192, 8192},
        // The base grew by 5120/4096 >= 5000/4096: the falling ratio stays.
        {"base grew, fall frozen", 2048, 5120, 16384, 16384},
        // The base grew by 10 %: t = I(4506, 4096, 5000, 0.5, 1.0) = 0.727, 4.0 x 0.727 = 2.91.
        {"base grew 10 %, part of the fall", 2048, 4506, 11900, 11912},
        // The base shrank to 3000/4096 <= 3200/4096: the rising ratio stays.
        {"base shrank, rise frozen", 6144, 3000, 16384, 16384},
    };
    for (const Case &c : cases) {
        Judge_Setup();
        Ctx()->expChangeRatio[Ctx()->expBaseIdx] = c.baseChange;
        HDR_Ratio_Calc_And_Stable_Judge(Ctx(), 0, 0, c.adj, 4096, 65536);
        EXPECT_GE(Ctx()->hdrRatio[0], c.lo) << c.name;
        EXPECT_LE(Ctx()->hdrRatio[0], c.hi) << c.name;
        EXPECT_EQ(Ctx()->hdrRatioFlag[0], c.adj <= 4096 ? 2 : 1) << c.name;
        EXPECT_EQ(Ctx()->hdrStableCnt[0], 0u) << c.name;
        AEC_Deinit(handle);
        handle = nullptr;
    }
}

TEST_F(AecHdr, JudgeHoldsWhileStableAndCountsIt)
{
    Judge_Setup();
    Ctx()->aeStable = 1;
    for (u32 f = 1; f <= 3; f++) {
        HDR_Ratio_Calc_And_Stable_Judge(Ctx(), 0, 0, 12288, 4096, 65536);
        EXPECT_EQ(Ctx()->hdrRatio[0], 16384u) << f;
        EXPECT_EQ(Ctx()->hdrStableCnt[0], f);
        EXPECT_EQ(Ctx()->trigArmed[0], 1u);
    }
    // A request to apply a ratio recomputes even while stable.
    Ctx()->hdrRatioChangedBits = 1;
    HDR_Ratio_Calc_And_Stable_Judge(Ctx(), 0, 0, 12288, 4096, 65536);
    EXPECT_EQ(Ctx()->hdrRatio[0], 32768u);
    EXPECT_EQ(Ctx()->hdrStableCnt[0], 0u);
}

TEST_F(AecHdr, ElevenFramesFlaggedAwayFromTheBoundForceARecompute)
{
    Judge_Setup();
    Ctx()->aeStable = 1;
    for (u32 f = 1; f <= 11; f++) {
        Ctx()->exceedToBound[0] = 1;  // the convergence keeps flagging the bound
        HDR_Ratio_Calc_And_Stable_Judge(Ctx(), 0, 0, 12288, 4096, 65536);
        if (f <= 10) {
            EXPECT_EQ(Ctx()->hdrRatioChangedBits, 0u) << f;
            EXPECT_EQ(Ctx()->hdrRatio[0], 16384u) << f;
        }
    }
    EXPECT_EQ(Ctx()->hdrRatioChangedBits, 1u);
    EXPECT_EQ(Ctx()->hdrRatio[0], 32768u);
}

TEST_F(AecHdr, Dol4PercentileStepsStayInsideTheirLimits)
{
    Make_Hdr(AE_HDR_DOL4, 0);
    ae_context_t *c = Ctx();
    c->blc = 0;
    c->lmRatioMaxApplied = 8;
    c->msRatioMaxApplied = 16;
    c->svsRatioMaxApplied = 16;
    // Long: everything black (G = 0) -> the ratio rises; short and very short dark (bin 5) -> they fall.
    stats.Hist(PRE_CMB_HIST)[0] = 4096;
    stats.Hist(PRE_CMB_HIST + 2 * 4096)[5] = 4096;
    stats.Hist(PRE_CMB_HIST + 3 * 4096)[5] = 4096;
    c->hdrRatioStart[0] = 8192;
    c->hdrRatioStart[1] = c->hdrRatioStart[2] = 16384;
    for (u32 f = 0; f < 40; f++) {
        AE_DOL4_HDR_Ratio_Calculation(c);
        EXPECT_GE(c->hdrRatio[0], 8192u);
        EXPECT_LE(c->hdrRatio[0], 8u * 4096);
        EXPECT_GE(c->hdrRatio[1], 8192u);
        EXPECT_GE(c->hdrRatio[2], 4096u);
        for (u32 r = 0; r < 3; r++) c->hdrRatioStart[r] = c->hdrRatio[r];
    }
    EXPECT_EQ(c->hdrRatio[0], 8u * 4096);
    EXPECT_EQ(c->hdrRatio[1], 8192u);
    EXPECT_EQ(c->hdrRatio[2], 4096u);
    EXPECT_EQ(c->hdrRatioFlag[0], 1u);
    EXPECT_EQ(c->hdrRatioFlag[1], 2u);
}

TEST_F(AecHdr, Dol3ContrastMiddleShortRatioIsLimitedByTheLongMiddleLimit)
{
    for (u32 lmMax : {3u, 16u}) {
        Make_Hdr(AE_HDR_DOL3, 0);
        ae_context_t *c = Ctx();
        c->luxConvRow.aeLmRatioMax = lmMax;
        c->luxConvRow.aeMsRatioMax = 2;
        c->hdrRatioStart[1] = c->hdrRatio[1] = 8192;
        c->boundHdrRatio[1] = 4096;
        stats.Hist(PRE_CMB_HIST + 2 * 4096)[1023] = 4096;  // the short exposure clips: the ratio rises
        AE_DOL3_HDR_Ratio_Calculation(c);
        if (lmMax == 3) {
            EXPECT_EQ(c->hdrRatio[1], 3u * 4096);
        } else {
            EXPECT_GT(c->hdrRatio[1], 3u * 4096);
        }
        stats.Hist(PRE_CMB_HIST + 2 * 4096)[1023] = 0;
        AEC_Deinit(handle);
        handle = nullptr;
    }
}

TEST_F(AecHdr, FixedRatiosActInHistogramReferenceModeOnly)
{
    struct Case {
        u8 newAlgo;
        u32 fix;
        bool lmFixed;
        bool msFixed;
    };
    const Case cases[] = {{1, 2, false, true}, {1, 1, true, false}, {1, 3, true, true}, {0, 3, false, false}};
    for (const Case &k : cases) {
        Make_Hdr(AE_HDR_DOL3, k.newAlgo);
        ae_context_t *c = Ctx();
        c->luxHdrRatioRow.hdrFixRatioEn = k.fix;
        c->luxHdrRatioRow.lmRatioMax = 9;
        c->luxHdrRatioRow.msRatioMax = 7;
        c->luxConvRow.aeLmRatioMax = 16;
        stats.Hist(PRE_CMB_HIST)[300] = 4096;
        stats.Hist(PRE_CMB_HIST + 4096)[300] = 4096;
        stats.Hist(PRE_CMB_HIST + 2 * 4096)[300] = 4096;
        AE_DOL3_HDR_Ratio_Calculation(c);
        EXPECT_EQ(c->hdrRatio[0] == 9u * 4096, k.lmFixed) << int(k.newAlgo) << " " << k.fix;
        EXPECT_EQ(c->hdrRatio[1] == 7u * 4096, k.msFixed) << int(k.newAlgo) << " " << k.fix;
        AEC_Deinit(handle);
        handle = nullptr;
    }
}

// ---------------------------------------------------------------- split

TEST_F(AecHdr, ShortBaseUpdateSplitsTheGainAndDerivesTheLongerExposure)
{
    struct Case {
        const char *name;
        u8 individual;
        u32 linesS;
        u32 gainS;
        u32 ratio;
        u32 maxL;
        u32 ispGain;
        u32 sensorS;
        u32 linesL;
        u32 gainL;  // sensor gain
        u32 result;
    };
    const Case cases[] = {
        {"below the analog limit", 0, 100, 65536, 16384, 3328, 4096, 65536, 400, 65536, 16384},
        // 2 x the limit: ISP 2.0; the longer exposure's total gain is its sensor gain x 2.0.
        {"twice the analog limit", 0, 100, 2 * MAX_GAIN, 16384, 3328, 8192, MAX_GAIN, 400, MAX_GAIN, 16384},
        // A ratio below 1.0 never makes the longer exposure shorter.
        {"ratio below one", 0, 100, 8192, 2048, 3328, 4096, 8192, 100, 8192, 4096},
        {"line limit", 0, 2000, 8192, 65536, 3328, 4096, 8192, 3328, 8192, 6816},
        // 2000 lines x 16.0 x ratio 16: 2000 x 65536 x 65536 / 4096 = 2,097,152,000 over 20000 lines.
        {"wide products", 1, 2000, 65536, 65536, 20000, 4096, 65536, 20000, 104858, 65536},
    };
    for (const Case &k : cases) {
        Make_Hdr(AE_HDR_DOL3, 1);
        ae_context_t *c = Ctx();
        c->hdrSensorGainIndividual = k.individual;
        c->expNext[2] = {0, k.linesS, k.gainS};
        const u32 r = AE_Hdr_Short_Base_Exposure_Update(c, 2, 1, k.ratio, k.maxL);
        EXPECT_EQ(c->hdrIspGain, k.ispGain) << k.name;
        EXPECT_EQ(c->hdrSensorGain[2], k.sensorS) << k.name;
        EXPECT_EQ(c->expNext[1].lineCount, k.linesL) << k.name;
        EXPECT_EQ(c->hdrSensorGain[1], k.gainL) << k.name;
        EXPECT_EQ(r, k.result) << k.name;
        EXPECT_EQ(c->expNext[1].gain, std::min<u32>((k.gainL * static_cast<u64>(k.ispGain) + 2048) >> 12, 0xFFFFF))
            << k.name;
        AEC_Deinit(handle);
        handle = nullptr;
    }
}

TEST_F(AecHdr, Dol2ShortBaseLongLinesFollowTheKneeLimit)
{
    Make_Hdr(AE_HDR_DOL2, 1, 0);
    ae_context_t *c = Ctx();
    ASSERT_EQ(c->expBaseIdx, 1u);
    c->longMaxLineKneeCnt = 2;
    c->longMaxLineKnee[0] = {1000, 8192};
    c->longMaxLineKnee[1] = {500, 16384};
    c->hdrRatio[0] = 16 * 4096;
    struct Case {
        u32 gain;
        u32 lines;
    };
    // Below the first knee, between (I(12288, 8192, 16384, 1000, 500) = 750), above the last.
    for (const Case k : {Case{4096, 1000}, Case{12288, 750}, Case{20000, 500}}) {
        c->expNext[1] = {0, 300, k.gain};
        c->hdrRatio[0] = 16 * 4096;
        AE_DOL2_Exposure_Update(c);
        EXPECT_EQ(c->expNext[0].lineCount, k.lines) << k.gain;
        EXPECT_EQ(c->hdrRatio[0], (k.lines * 4096 + 150) / 300) << k.gain;
    }
}

// DOL2 with one sensor gain: the hysteresis that holds the derived exposure at its last line
// count while the ratio moves. Long base: the middle count is held while the ratio it makes stays
// at or below the applied L/M maximum, and (beyond the rule as written) at or above the lux row's
// L/M minimum. Short base: the long count is held (smaller one with the ratio moving up, larger
// one moving down) while the ratio it makes lies inside the lux row's L/M range; as written the
// rule has no bound there, and a long exposure held while the middle one keeps falling would
// carry the ratio past the tuning's maximum without end. A ratio just set by event (bit 0) and a
// steady ratio never hold. Ratios in Q12; lines 400 x 4096 / 100 = 4.0 unheld.
TEST_F(AecHdr, Dol2HoldKeepsTheLastLinesOnlyInsideTheRatioLimits)
{
    struct Case {
        const char *name;
        bool longBase;
        u8 flag, changedBits;
        u32 history;           // the derived exposure's newest history entry
        u32 rowMin, rowMax;    // the lux row's L/M range
        u32 appliedMax;        // the applied L/M maximum (long base)
        u32 derived;           // lines of the derived exposure afterwards
    };
    const Case cases[] = {
        // Short base, middle 100 lines, ratio 4.0: the long exposure would be 400.
        {"short base, up, 500 inside [1, 8]", false, 1, 0, 500, 1, 8, 8, 500},
        {"short base, up, 500 past the row's 4", false, 1, 0, 500, 1, 4, 8, 400},
        {"short base, down, 300 inside [1, 8]", false, 2, 0, 300, 1, 8, 8, 300},
        {"short base, down, 300 below the row's 4", false, 2, 0, 300, 4, 8, 8, 400},
        {"short base, up, a smaller history is no hold", false, 1, 0, 300, 1, 8, 8, 400},
        {"short base, ratio set by event", false, 1, 1, 500, 1, 8, 8, 400},
        {"short base, steady ratio", false, 0, 0, 500, 1, 8, 8, 400},
        // Long base, long 400 lines, ratio 4.0: the middle exposure would be 100.
        {"long base, down, 120 inside", true, 2, 0, 120, 1, 8, 8, 120},
        {"long base, up, 80 inside", true, 1, 0, 80, 1, 8, 8, 80},
        {"long base, up, 80 past the applied 4", true, 1, 0, 80, 1, 8, 4, 100},
        {"long base, down, 120 below the row's 4", true, 2, 0, 120, 4, 8, 8, 100},
        {"long base, ratio set by event", true, 2, 1, 120, 1, 8, 8, 100},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Make_Hdr(AE_HDR_DOL2, 0);
        ae_context_t *c = Ctx();
        c->hdrExpBase = k.longBase ? 1 : 0;
        c->expBaseIdx = k.longBase ? 0 : 1;
        c->longMaxLineKneeCnt = 1;
        c->longMaxLineKnee[0] = {3328, 0};
        c->hdrRatio[0] = 4 * 4096;
        c->hdrRatioFlag[0] = k.flag;
        c->hdrRatioChangedBits = k.changedBits;
        c->luxHdrRatioRow.lmRatioMin = k.rowMin;
        c->luxHdrRatioRow.lmRatioMax = k.rowMax;
        c->lmRatioMaxApplied = k.appliedMax;
        const u32 derivedIdx = k.longBase ? 1 : 0;
        c->expHistory[derivedIdx][3].lineCount = k.history;
        c->expNext[k.longBase ? 0 : 1] = {0, k.longBase ? 400u : 100u, 4096};
        AE_DOL2_Exposure_Update(c);
        EXPECT_EQ(c->expNext[derivedIdx].lineCount, k.derived);
        const u32 l = c->expNext[0].lineCount, m = c->expNext[1].lineCount;
        EXPECT_EQ(c->hdrRatio[0], (l * 4096 + m / 2) / m);
        EXPECT_EQ(c->hdrRatioChangedBits & 1u, 0u);
        AEC_Deinit(handle);
        handle = nullptr;
    }
}

// Long base: whatever ratio the frames before carried, the middle count the split derives keeps
// L/M within the lux row's maximum (338 lines at a carried 16.9 gave 20 lines, 16.9 against 16).
TEST_F(AecHdr, Dol2LongBaseNeverRealisesARatioPastTheRowsMaximum)
{
    struct Case {
        u32 carried;  // Q12
        u32 rowMax;
        u32 middle;   // lines of the middle exposure afterwards (338 / 16 rounds to 21, 16.1: 22)
    };
    for (const Case k : {Case{16 * 4096 + 3686, 16, 22}, Case{16 * 4096, 16, 22}, Case{8 * 4096, 16, 42}}) {
        SCOPED_TRACE(k.carried);
        Make_Hdr(AE_HDR_DOL2, 0);
        ae_context_t *c = Ctx();
        c->hdrExpBase = 1;
        c->expBaseIdx = 0;
        c->longMaxLineKneeCnt = 1;
        c->longMaxLineKnee[0] = {3328, 0};
        c->hdrRatio[0] = k.carried;
        c->luxHdrRatioRow.lmRatioMin = 1;
        c->luxHdrRatioRow.lmRatioMax = k.rowMax;
        c->lmRatioMaxApplied = k.rowMax;
        c->expNext[0] = {0, 338, 4096};
        AE_DOL2_Exposure_Update(c);
        EXPECT_EQ(c->expNext[1].lineCount, k.middle);
        EXPECT_LE(338.0 / c->expNext[1].lineCount, k.rowMax);
        AEC_Deinit(handle);
        handle = nullptr;
    }
}

// The built-in tuning has one knee row: a one-entry table, whose entry 1023 is empty.
TEST_F(AecHdr, OneEntryTableGivesTheLongExposureLines)
{
    tuning.hdrExpBaseSel = 0;
    Make(AE_HDR_DOL2);
    ae_context_t *c = Ctx();
    ASSERT_EQ(c->longMaxLineKneeCnt, 0u);
    ASSERT_EQ(c->expTable[AE_EXP_TABLE_MAX_INDEX].lineCount, 0u);
    const u32 limit = AE_Hdr_Long_Line_Limit(c, 4096);
    EXPECT_EQ(limit, c->expTable[c->expTableMaxIndex].lineCount);
    EXPECT_GT(limit, 0u);
    c->expNext[1] = {0, 100, 4096};
    c->hdrRatio[0] = 4 * 4096;
    AE_DOL2_Exposure_Update(c);
    EXPECT_EQ(c->expNext[0].lineCount, std::min(400u, limit));
    EXPECT_GE(c->expNext[0].lineCount, 100u);
}

TEST_F(AecHdr, Dol3ContrastDerivedShortNeverLongerThanTheMiddle)
{
    Make_Hdr(AE_HDR_DOL3, 0);
    ae_context_t *c = Ctx();
    c->expNext[0] = {0, 900, 4096};
    c->hdrSensorGain[0] = 4096;
    c->expNext[1] = {0, 100, 4096};
    c->hdrRatioFlag[1] = 1;
    c->hdrRatio[1] = 2048;  // 0.5 would make the short exposure longer
    AE_DOL3_Exposure_Update(c);
    EXPECT_EQ(c->expNext[2].lineCount, 100u);
    EXPECT_EQ(c->hdrRatio[1], 4096u);
    // The long exposure was not flagged: it keeps its lines; the ratio is what they realise.
    EXPECT_EQ(c->expNext[0].lineCount, 900u);
    EXPECT_EQ(c->hdrRatio[0], 9u * 4096);
}

// The derived short exposure realises the M/S ratio asked for, whatever the middle exposure's
// gain: with the gain shared by its lines alone, with individual gains by lines and its own gain.
TEST_F(AecHdr, Dol3ContrastShortRealisesTheMiddleShortRatioAtAnyGain)
{
    for (const u8 individual : {0, 1}) {
        for (const u32 gain : {4096u, 6144u, 16384u}) {
            SCOPED_TRACE(std::to_string(individual) + " " + std::to_string(gain));
            if (handle != nullptr) AEC_Deinit(handle);
            handle = nullptr;
            Make_Hdr(AE_HDR_DOL3, 0);
            ae_context_t *c = Ctx();
            c->hdrSensorGainIndividual = individual;
            c->expNext[0] = {0, 1600, gain};
            c->hdrSensorGain[0] = gain;
            c->expNext[1] = {0, 400, gain};
            c->hdrRatioFlag[1] = 1;
            c->hdrRatio[1] = 8 * 4096;
            AE_DOL3_Exposure_Update(c);
            const double realised = 400.0 * c->hdrSensorGain[1] / (c->expNext[2].lineCount * static_cast<double>(c->hdrSensorGain[2]));
            EXPECT_NEAR(realised, 8.0, 0.1) << c->expNext[2].lineCount << " lines, gain " << c->hdrSensorGain[2];
            EXPECT_NEAR(c->hdrRatio[1] / 4096.0, 8.0, 0.1);
        }
    }
}

// A middle exposure so long that the ratios would take the long or the short one past the mode's
// line limits gives up lines for gain: its light stays and both ratios are realised, never cut
// below what the ratio step asked for at a line limit.
TEST_F(AecHdr, Dol3ContrastRatiosHoldAtTheModesLineLimits)
{
    struct Case {
        const char *name;
        u32 middleLines, lm, ms, wantMiddle;
    };
    // Limits: long 3328, middle 2000, short 1000 lines.
    const Case cases[] = {
        {"long limit binds", 1000, 4 * 4096, 2 * 4096, 832},  // 3328 / 4
        {"short limit binds", 1800, 6144, 6144, 1500},      // 1000 x 1.5
        {"both fit", 400, 4 * 4096, 4 * 4096, 400},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        if (handle != nullptr) AEC_Deinit(handle);
        handle = nullptr;
        Make_Hdr(AE_HDR_DOL3, 0);
        ae_context_t *c = Ctx();
        c->expBaseIdx = 1;  // contrast mode: the middle exposure is the base
        c->expNext[1] = c->expApplied[1] = {0, k.middleLines, 8192};  // as the convergence hands it out
        c->hdrRatioFlag[0] = c->hdrRatioFlag[1] = 1;
        c->hdrRatio[0] = k.lm;
        c->hdrRatio[1] = k.ms;
        const double light = k.middleLines * 8192.0;
        AE_DOL3_Exposure_Update(c);
        AE_Update_HDR_Ratio(c);
        const ae_exp_t &L = c->expNext[0], &M = c->expNext[1], &S = c->expNext[2];
        EXPECT_LE(L.lineCount, 3328u);
        EXPECT_LE(S.lineCount, 1000u);
        EXPECT_NEAR(M.lineCount, k.wantMiddle, 1.0);
        EXPECT_NEAR(static_cast<double>(M.lineCount) * M.gain / light, 1.0, 0.01);
        EXPECT_EQ(c->expApplied[1].lineCount, M.lineCount);
        EXPECT_NEAR(static_cast<double>(L.lineCount) * L.gain / (M.lineCount * static_cast<double>(M.gain)), k.lm / 4096.0, 0.02);
        EXPECT_NEAR(static_cast<double>(M.lineCount) * M.gain / (S.lineCount * static_cast<double>(S.gain)), k.ms / 4096.0, 0.02);
        EXPECT_NEAR(c->hdrRatio[0] / 4096.0, k.lm / 4096.0, 0.02);
        EXPECT_NEAR(c->hdrRatio[1] / 4096.0, k.ms / 4096.0, 0.02);
    }
}

// The same in histogram-reference mode, where the short exposure is the base and the middle and long
// ones are derived upward: the dummy sensor's DOL3 limits (3000, 800, 300 lines) with ratios of 4
// pinned the exposures at the limits, realising 3.75 and 2.67.
TEST_F(AecHdr, Dol3ShortBaseRatiosHoldAtTheModesLineLimits)
{
    Make_Hdr(AE_HDR_DOL3, 1);
    ae_context_t *c = Ctx();
    c->sensorLimits.maxLineCnt[0] = 3000;
    c->sensorLimits.maxLineCnt[1] = 800;
    c->sensorLimits.maxLineCnt[2] = 300;
    c->expBaseIdx = 2;
    c->luxHdrRatioRow.hdrFixRatioEn = 3;  // both ratios fixed at the row's maximum
    c->luxHdrRatioRow.lmRatioMax = c->luxHdrRatioRow.msRatioMax = 4;
    c->expNext[2] = c->expApplied[2] = {0, 300, 8192};
    AE_Hdr_Exp_Split(c);
    const ae_exp_t &L = c->expNext[0], &M = c->expNext[1], &S = c->expNext[2];
    EXPECT_EQ(S.lineCount, 187u);  // 3000 / 16
    EXPECT_NEAR(static_cast<double>(S.lineCount) * S.gain, 300.0 * 8192, 300.0 * 8192 * 0.01);
    EXPECT_LE(M.lineCount, 800u);
    EXPECT_LE(L.lineCount, 3000u);
    EXPECT_NEAR(static_cast<double>(L.lineCount) * L.gain / (static_cast<double>(M.lineCount) * M.gain), 4.0, 0.05);
    EXPECT_NEAR(static_cast<double>(M.lineCount) * M.gain / (static_cast<double>(S.lineCount) * S.gain), 4.0, 0.05);
    EXPECT_NEAR(c->hdrRatio[0] / 4096.0, 4.0, 0.05);
    EXPECT_NEAR(c->hdrRatio[1] / 4096.0, 4.0, 0.05);
}

// DOL2 and STITCH2 in short-exposure base with one sensor gain: a middle exposure so long that the
// long one would pass its line limit (the mode's, or the knee's at the gain) gives up lines for
// gain, so the ratio the tuning asks for is realised. With the long exposure pinned at its limit the
// ratio fell short (STITCH2 on the dummy sensor: 1749 / 500 = 3.5, below the tuning's minimum of 4).
TEST_F(AecHdr, Dol2ShortBaseRatioHoldsAtTheLongLineLimit)
{
    struct row {
        u32 mode, maxLong, knee;  // the mode's long limit, the knee's (one knee point)
        u32 longLines, midLines;
    };
    for (const row r : {row{AE_HDR_DOL2, 1124, 3000, 1124, 281}, row{AE_HDR_STITCH2, 1124, 3000, 1124, 281},
                        row{AE_HDR_STITCH2, 2249, 1749, 1748, 437}}) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << ", limits " << r.maxLong << "/" << r.knee);
        if (handle != nullptr) AEC_Deinit(handle);
        handle = nullptr;
        Make_Hdr(r.mode, 1, 0);
        ae_context_t *c = Ctx();
        ASSERT_EQ(c->expBaseIdx, 1u);
        c->sensorLimits.maxLineCnt[0] = r.maxLong;
        c->sensorLimits.maxLineCnt[1] = 500;
        c->longMaxLineKneeCnt = 1;
        c->longMaxLineKnee[0] = {r.knee, 4096};
        c->luxHdrRatioRow.hdrFixRatioEn = 1;  // L/M fixed at the row's maximum
        c->luxHdrRatioRow.lmRatioMax = 4;
        c->expNext[1] = c->expApplied[1] = {0, 500, 8192};
        AE_Hdr_Exp_Split(c);
        const ae_exp_t &L = c->expNext[0], &M = c->expNext[1];
        EXPECT_EQ(L.lineCount, r.longLines);
        EXPECT_EQ(M.lineCount, r.midLines);
        // The middle exposure keeps its light; one sensor gain for both.
        EXPECT_NEAR(static_cast<double>(M.lineCount) * M.gain, 500.0 * 8192, 500.0 * 8192 * 0.01);
        EXPECT_NEAR(c->hdrRatio[0] / 4096.0, 4.0, 0.02);
        EXPECT_EQ(c->hdrSensorGain[0], c->hdrSensorGain[1]);
    }
}

// A stitched mode's frames each take one exposure of the set; the first frames after a start, before
// the cadence has picked one, keep the exposure in effect instead of 0 lines (a black frame).
TEST_F(AecHdr, StitchedFramesNeverAskForZeroLines)
{
    for (const u32 mode : {AE_HDR_STITCH2, AE_HDR_STITCH3}) {
        SCOPED_TRACE(mode);
        if (handle != nullptr) AEC_Deinit(handle);
        handle = nullptr;
        Make_Hdr(mode, 0);
        for (u32 f = 1; f <= 12; ++f) {
            ASSERT_EQ(Frame(f, 800, 4096), RET_OK);
            EXPECT_GE(output.expLine[0], 1u) << "frame " << f;
            EXPECT_GE(output.sensorGain[0], 4096u) << "frame " << f;
        }
    }
}

TEST_F(AecHdr, Dol4ContrastWithoutAFlagKeepsTheOtherExposures)
{
    Make_Hdr(AE_HDR_DOL4, 0);
    ae_context_t *c = Ctx();
    const u32 lines[4] = {1600, 400, 100, 25};
    for (u32 e = 0; e < 4; e++) {
        c->expNext[e] = {0, lines[e], 4096};
        c->hdrSensorGain[e] = 4096;
    }
    c->expNext[1] = {0, 500, 8192};  // the middle followed the convergence
    AE_DOL4_Exposure_Update(c);
    EXPECT_EQ(c->expNext[0].lineCount, 1600u);
    EXPECT_EQ(c->expNext[2].lineCount, 100u);
    EXPECT_EQ(c->expNext[3].lineCount, 25u);
    EXPECT_EQ(c->hdrSensorGain[1], 8192u);
    // 1600 x 1.0 / (500 x 2.0) = 1.6; 500 x 2.0 / 100 = 10.0; 100 / 25 = 4.0.
    EXPECT_EQ(c->hdrRatio[0], 6554u);
    EXPECT_EQ(c->hdrRatio[1], 40960u);
    EXPECT_EQ(c->hdrRatio[2], 16384u);
}

// The ratio step moves from the ratio applied last frame, not from the creation value each frame.
TEST_F(AecHdr, RatioStepStartsFromTheRatioAppliedLastFrame)
{
    // The middle exposure short beside the frame, so the long one has room at 1/30 s.
    Make_Hdr(AE_HDR_DOL2, 1, 0, 200);
    stats.Hist(PRE_CMB_HIST)[40] = 4096;        // the long exposure is dark: the ratio rises
    stats.Hist(PRE_CMB_HIST + 4096)[20] = 4096;
    stats.Hist(HIST_R)[20] = stats.Hist(HIST_G)[20] = stats.Hist(HIST_B)[20] = 4096;
    stats.Hist(HIST_256)[5] = 4096;
    Ctx()->aeLogEnable = 2;
    u32 prev = 0;
    for (u32 f = 1; f <= 4; f++) {
        Clear_Log();
        ASSERT_EQ(Frame(f, 200, 4096), RET_OK);
        const u32 now = Ctx()->hdrRatio[0];
        if (f >= 3) {
            char from[64];
            snprintf(from, sizeof(from), "expRatio_0:%5.2f->", prev / 4096.0);
            EXPECT_NE(Log_Text().find(from), std::string::npos) << f << "\n" << Log_Text();
        }
        EXPECT_EQ(Ctx()->hdrRatioStart[0], now);
        if (f == 2) {
            EXPECT_NE(now, 16384u) << "the first step should have moved the ratio";
        }
        prev = now;
    }
}
