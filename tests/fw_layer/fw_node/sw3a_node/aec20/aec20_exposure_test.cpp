// The exposure table against reviewed golden tables (golden/gen_exp_tables.py works them out from
// the table rules apart from the firmware), its properties, and the exposure-index arithmetic.
#include <cstdio>

#include "aec20_test_support.h"
#include "test_paths.h"

namespace {

using namespace aec_test;

struct Entry {
    u32 index;
    u32 lines;
    u32 gain;
};

std::vector<Entry> Read_Golden(const char *name)
{
    std::vector<Entry> rows;
    const std::string path = std::string(AEC20_GOLDEN_DIR) + "/" + name;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        Entry e{};
        if (sscanf(line.c_str(), "%u,%u,%u", &e.index, &e.lines, &e.gain) == 3) rows.push_back(e);
    }
    return rows;
}

// The exposure program of the golden tables (gen_exp_tables.py KNEES): a time ramp to 1/30 s, a
// gain ramp to 16x, a time ramp to 1/15 s (held at the sensor's 3328 lines), a gain ramp to the
// sensor's maximum.
void Golden_Knees(tune_ae_params_t &t)
{
    auto &k = t.aecExpKneePoint;
    k.validSize = 5;
    k.rows[0] = {0, {10000000, 4096, 0}};
    k.rows[1] = {0, {3000, 4096, 1}};
    k.rows[2] = {0, {3000, 65536, 0}};
    k.rows[3] = {0, {1500, 65536, 1}};
    k.rows[4] = {0, {1500, 134128, 0}};
}

class AecExposureTable : public AeCamera {
protected:
    void Expect_Golden(const char *name)
    {
        const std::vector<Entry> golden = Read_Golden(name);
        ASSERT_GT(golden.size(), 100u) << name;
        const ae_context_t *x = Ctx();
        ASSERT_EQ(x->expTableMaxIndex, golden.size() - 1);
        for (const Entry &e : golden) {
            const ae_exp_t &t = x->expTable[e.index];
            ASSERT_EQ(t.index, e.index);
            ASSERT_EQ(t.lineCount, e.lines) << "entry " << e.index;
            ASSERT_EQ(t.gain, e.gain) << "entry " << e.index;
        }
        for (u32 n = x->expTableMaxIndex + 1; n < AE_EXP_TABLE_SIZE; n++) ASSERT_EQ(x->expTable[n].lineCount, 0u);
    }
};

TEST_F(AecExposureTable, Imx415MatchesTheGoldenTable)
{
    Golden_Knees(tuning);
    Make();
    Expect_Golden("imx415_exp_table.csv");
    const ae_context_t *x = Ctx();
    EXPECT_EQ(x->lineTimeNs, IMX415_LINE_NS);
    // The two gain-ramp knees record the long exposure's line limit: 10^11 / p0 / 14,814 - margin.
    ASSERT_EQ(x->longMaxLineKneeCnt, 2);
    EXPECT_EQ(x->longMaxLineKnee[0].lineCount, 2249u);  // 33,333,333 ns
    EXPECT_EQ(x->longMaxLineKnee[0].totalGain, 4096u);
    EXPECT_EQ(x->longMaxLineKnee[1].lineCount, 4499u);  // 66,666,666 ns
    EXPECT_EQ(x->longMaxLineKnee[1].totalGain, 65536u);
    EXPECT_NE(Log_Text().find("CID:0, Long Frame Max Line Count[1]:4499, totalGain: 65536"), std::string::npos);
    EXPECT_NE(Log_Text().find("Exposure table max index:393,[0](1,4096)-->[393](3328,138034)."), std::string::npos);
}

TEST_F(AecExposureTable, Imx415At50HzMatchesTheGoldenTable)
{
    Golden_Knees(tuning);
    tuning.antiFlickerEnable = 1;
    tuning.antiFlickerFrequency = 50;
    Make();
    Expect_Golden("imx415_exp_table_50hz.csv");
}

TEST_F(AecExposureTable, SegmentsHoldTheirLimits)
{
    Golden_Knees(tuning);
    Make();
    const ae_context_t *x = Ctx();
    // Every step multiplies lines x gain by about 4219 / 4096; lines never fall; no entry is empty.
    u32 firstKnee = 0;
    for (u32 n = 1; n <= x->expTableMaxIndex; n++) {
        const ae_exp_t &a = x->expTable[n - 1];
        const ae_exp_t &b = x->expTable[n];
        ASSERT_GE(b.lineCount, a.lineCount) << n;
        ASSERT_GT(b.lineCount, 0u) << n;
        if (a.lineCount >= 64) {
            const double r = (double(b.lineCount) * b.gain) / (double(a.lineCount) * a.gain);
            EXPECT_NEAR(r, 4219.0 / 4096.0, 0.02) << n;
        }
        if (firstKnee == 0 && b.lineCount == 2249) firstKnee = n;
    }
    // p0 3000 limits the first time ramp to 33,333,333 ns: 2250 lines less the margin.
    ASSERT_NE(firstKnee, 0u);
    for (u32 n = 0; n < firstKnee; n++) EXPECT_LT(x->expTable[n].lineCount, 2249u);
    // The gain ramp that follows keeps the line count of the entry where it started, up to 16x.
    u32 n = firstKnee;
    while (n <= x->expTableMaxIndex && x->expTable[n].gain < 65536) {
        EXPECT_EQ(x->expTable[n].lineCount, 2249u) << n;
        n++;
    }
    EXPECT_EQ(x->expTable[n].lineCount, 2249u) << "the entry that reaches 16x is the ramp's last";
    EXPECT_GT(x->expTable[n + 1].lineCount, 2249u);
    // Never beyond the sensor's line count.
    EXPECT_EQ(x->expTable[x->expTableMaxIndex].lineCount, 3328u);
}

TEST_F(AecExposureTable, AntiFlickerEntriesLastWholePeriods)
{
    struct Case {
        u8 freq;
        u32 period;
    };
    const Case cases[] = {{50, 10000000}, {60, 8333333}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.freq));
        Golden_Knees(tuning);
        tuning.antiFlickerEnable = 1;
        tuning.antiFlickerFrequency = c.freq;
        Make();
        const ae_context_t *x = Ctx();
        EXPECT_EQ(x->flickerStepNs, c.period);
        u32 whole = 0;
        for (u32 n = 0; n <= x->expTableMaxIndex; n++) {
            const u64 t = u64(x->expTable[n].lineCount) * IMX415_LINE_NS;
            ASSERT_GT(x->expTable[n].lineCount, 0u) << n;
            if (t + c.period / 100 < c.period) continue;
            const u64 k = (t + c.period / 2) / c.period;
            const double off = double(t) - double(k * c.period);
            EXPECT_LE(off < 0 ? -off : off, c.period / 100.0) << "entry " << n << " " << t << " ns";
            whole++;
        }
        EXPECT_GT(whole, 100u);
        AEC_Deinit(handle);
        handle = nullptr;
    }
}

TEST_F(AecExposureTable, FewerThanTwoKneeRowsGiveOneEntry)
{
    for (u32 rows : {0u, 1u}) {
        SCOPED_TRACE(rows);
        tuning.aecExpKneePoint.validSize = rows;
        Make();
        EXPECT_EQ(Ctx()->expTableMaxIndex, 0);
        EXPECT_EQ(Ctx()->expTable[0].lineCount, 2250u) << "33,333,333 ns of the first row";
        EXPECT_EQ(Ctx()->expTable[1].lineCount, 0u);
        AEC_Deinit(handle);
        handle = nullptr;
    }
}

TEST_F(AecExposureTable, AnEmptyFirstRowStaysWithinTheSensor)
{
    // p0 0 stands for 0x4876E800 ns (1.2 s): more than the sensor's 3328 lines.
    tuning.aecExpKneePoint.validSize = 0;
    tuning.aecExpKneePoint.rows[0] = {0, {0, 0, 0}};
    Make();
    EXPECT_EQ(Ctx()->expTable[0].lineCount, 3328u);
    EXPECT_EQ(Ctx()->expTable[0].gain, 4096u) << "at least the minimum gain";
}

TEST_F(AecExposureTable, LongKneeTimesDoNotWrap)
{
    // p0 10 is a 10 s limit: in 32 bits 10^11 would wrap to 0x4876E800 and end the ramp at 0.12 s.
    auto &k = tuning.aecExpKneePoint;
    k.validSize = 2;
    k.rows[0] = {0, {3000, 4096, 0}};
    k.rows[1] = {0, {10, 4096, 0}};
    Make();
    const ae_context_t *x = Ctx();
    const ae_exp_t &last = x->expTable[x->expTableMaxIndex];
    EXPECT_EQ(last.lineCount, 3328u);
    const double ns = double(last.lineCount) * IMX415_LINE_NS * last.gain / 4096.0;
    EXPECT_GT(ns, 4.2e9) << "the ramp runs to the saturated 0xFFFFFFFF ns";
    EXPECT_LT(ns, 4.5e9);
}

TEST_F(AecExposureTable, TheBuildStopsAtEntry1023)
{
    // A gain ramp from gain 1 never grows (4219 x 1 + 2048) >> 12 = 1: only the table end stops it.
    auto &k = tuning.aecExpKneePoint;
    k.validSize = 2;
    k.rows[0] = {0, {10000000, 1, 1}};
    k.rows[1] = {0, {10000000, 4096, 0}};
    ASSERT_EQ(AEC_Init(&handle, &init), RET_OK);
    ASSERT_EQ(AEC_Set_Parameters(handle, &tuning), RET_OK);
    sensor_exp_params_t lim = Imx415_Limits();
    lim.minGain = 1;
    ASSERT_EQ(AEC_Set_Sensor_Parameters(handle, &lim), RET_OK);
    EXPECT_EQ(Ctx()->expTableMaxIndex, 1023);
    EXPECT_EQ(Ctx()->expTable[1023].index, 1023u);
    EXPECT_NE(Log_Text().find("Exposure table index:1024 large than max index:1023!!"), std::string::npos);
}

TEST_F(AecExposureTable, FrequencyChangeRebuildsWhileTheDetectorRuns)
{
    Golden_Knees(tuning);
    tuning.antiFlickerEnable = 1;
    tuning.autoFlickerDetect = 1;
    Make();
    ASSERT_EQ(Frame(1), RET_OK);
    EXPECT_EQ(Ctx()->flickerStepNs, 10000000u);
    Ctx()->aeStable = 1;
    tuning.antiFlickerFrequency = 60;
    ASSERT_EQ(Frame(2), RET_OK);
    EXPECT_EQ(Ctx()->flickerStepNs, 8333333u);
    EXPECT_EQ(Ctx()->adbFreqApplied, 60);
    EXPECT_EQ(Ctx()->aeStable, 0);
    // Without the detector a changed frequency waits for its event.
    tuning.autoFlickerDetect = 0;
    tuning.antiFlickerFrequency = 50;
    ASSERT_EQ(Frame(3), RET_OK);
    EXPECT_EQ(Ctx()->flickerStepNs, 8333333u);
}

// ---------------------------------------------------------------- exposure-index arithmetic

TEST(AecExposureIndex, DeltaIndexOfTwiceTheLumaIsOneEv)
{
    ae_context_t ctx{};
    ctx.luxIndexDiv = 175;
    // log2(2) in Q12 is 4096: round(4096 x 4096 / 175) = round(95869.7) = 95870.
    for (u32 a : {1000u, 4096u, 123456u, 0x3FF000u}) {
        EXPECT_EQ(AE_Calc_Delta_Exp_Index(&ctx, 2 * a, a), 95870) << a;
        EXPECT_EQ(AE_Calc_Delta_Exp_Index(&ctx, a, 2 * a), -95870) << a;
        EXPECT_EQ(AE_EV_Diff_Calc(&ctx, a, 2 * a), 95870u) << a;
        EXPECT_EQ(AE_Calc_Delta_Exp_Index(&ctx, a, a), 0) << a;
    }
    // A quarter: -2 EV, round(-2 x 4096 x 4096 / 175) = -191739.6 -> -191740 (away from zero).
    EXPECT_EQ(AE_Calc_Delta_Exp_Index(&ctx, 1000, 4000), -191740);
    ctx.luxIndexDiv = 0;
    EXPECT_EQ(AE_Calc_Delta_Exp_Index(&ctx, 2000, 1000), 4096 * 4096);
}

TEST(AecExposureIndex, FlickerLineCheck)
{
    struct Case {
        u32 lines, maxLines, force, expected;
    };
    // 50 Hz: a period of 10,000,000 ns; lines of 20,000 ns: 500 lines a period.
    const Case cases[] = {
        {1240, 2000, 0, 1000},  // 24.8 ms -> 2 periods
        {260, 2000, 0, 260},    // below one period: kept
        {260, 2000, 1, 500},    // force mode 1: one whole period
        {260, 200, 0, 200},     // kept, within the maximum
        {260, 400, 1, 400},     // one period does not fit
        {1240, 998, 0, 998},    // 2 periods overshoot the maximum by less than 4 lines
        {1240, 900, 0, 500},    // one period less
        {496, 2000, 0, 500},    // 9.92 ms is within 1 % of a period
        {600, 450, 1, 450},     // one period beyond the maximum: the maximum in force mode 1
        {600, 450, 0, 450},     //   and the lines within the maximum otherwise
        {600, 2000, 0, 500},    // 12 ms -> 1 period
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AE_Flicker_Exposure_Line_Step_Check(c.lines, c.maxLines, 10000000, 20000, c.force), c.expected)
            << c.lines << " lines, max " << c.maxLines << ", force " << c.force;
    }
    // A zero line time uses the time itself.
    EXPECT_EQ(AE_Flicker_Exposure_Line_Step_Check(100, 20000000, 10000000, 0, 1), 10000000u);
    EXPECT_EQ(AE_Flicker_Exposure_Line_Step_Check(100, 2000, 0, 20000, 1), 100u) << "no period: unchanged";
}

}  // namespace
