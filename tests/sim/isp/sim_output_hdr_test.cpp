// The HDR combiner the output writer draws, from its latched words and the exposures' light: a
// bypassed combiner or a single exposure leaves the long exposure; at work the merge lies on the
// shortest exposure's scale and follows the light across each stage's thresholds when the blend
// weights match the exposures' ratios, and strays from it when they do not (a weight or a ratio off
// by 4x, a missing exposure). A stitched mode's set is told by the words.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "isp/sim_output_hdr.h"

namespace {

// The words of a combiner programmed for ratios lm and ms (ms 0: DOL2), its stages switching over
// from threshold 3000 to 3800 of the longer exposure's 12-bit level.
std::array<u32, SIM_CMB_WORDS> Words(double lm, double ms, double weightError = 1.0)
{
    std::array<u32, SIM_CMB_WORDS> w{};
    const double l = ms > 0 ? 4096.0 / (lm * ms) : 4096.0 / lm;
    const double m = ms > 0 ? 4096.0 / ms : 4096.0;
    w[3] = static_cast<u32>(std::lround(l * weightError)) | static_cast<u32>(std::lround(m)) << 16;
    w[19] = w[20] = 3000u | 3800u << 16;
    return w;
}

// The merged value of one grey sample at the shortest exposure's light v.
double Merge(const sim_hdr_combine_t &h, double v, u32 pedestal = 16)
{
    double rgb[3] = {v, v, v};
    Sim_Hdr_Combine_Apply(h, pedestal, rgb);
    return rgb[1];
}

// How far the merge strays from the light over the scene's range past the darkest tones (where a
// long exposure's code steps are coarse on the shortest exposure's scale): a right merge follows the
// light, whichever exposure it takes.
double Largest_Departure(const sim_hdr_combine_t &h, double top)
{
    double worst = 0;
    for (double v = 10.0; v < top; v *= 1.01) worst = std::max(worst, std::fabs(Merge(h, v) / v - 1.0));
    return worst;
}

TEST(SimOutputHdr, BypassedOrSingleExposureLeavesTheSample)
{
    const double light[3] = {8, 1, 0};
    std::array<u32, SIM_CMB_WORDS> bypassed = Words(8, 0);
    bypassed[0] = 1;
    const double one[3] = {8, 0, 0};
    for (const sim_hdr_combine_t &h : {Sim_Hdr_Combine(bypassed, light), Sim_Hdr_Combine(Words(8, 0), one)}) {
        EXPECT_EQ(h.exposures, 1u);
        EXPECT_EQ(Merge(h, 123.25), 123.25);
    }
}

struct merge_case {
    const char *name;
    double light[3];  // each exposure's light
    double lm, ms;    // the ratios the words are programmed for
    double weightError;
    bool right;
};

class SimOutputHdrMerge : public ::testing::TestWithParam<merge_case> {};

TEST_P(SimOutputHdrMerge, LiesOnTheShortestScaleAndFollowsTheLightOnlyWithTheRightWeights)
{
    const merge_case &c = GetParam();
    const sim_hdr_combine_t h = Sim_Hdr_Combine(Words(c.lm, c.ms, c.weightError), c.light);
    const u32 n = c.light[2] > 0 ? 3u : 2u;
    ASSERT_EQ(h.exposures, n);
    // Dark tones: the long exposure's code times its weight, on the shortest exposure's scale.
    const double ratio = c.light[0] / c.light[n - 1];
    EXPECT_NEAR(Merge(h, 20.0), std::round(20.0 * ratio) * (c.ms > 0 ? 1.0 / (c.lm * c.ms) : 1.0 / c.lm) * c.weightError,
                0.01);
    // Highlights past the longer exposures' clip are the shortest exposure's own codes.
    EXPECT_NEAR(Merge(h, 900.0), 900.0, 0.5);
    const double departure = Largest_Departure(h, 1000.0);
    if (c.right) EXPECT_LT(departure, 0.06) << departure;
    else EXPECT_GT(departure, 0.5) << departure;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimOutputHdrMerge,
    ::testing::Values(merge_case{"Dol2", {8, 1, 0}, 8, 0, 1.0, true},
                      merge_case{"Dol3", {64, 8, 1}, 8, 8, 1.0, true},
                      merge_case{"Dol2WeightOffBy4", {8, 1, 0}, 8, 0, 4.0, false},
                      merge_case{"Dol2RatioOffBy4", {8, 1, 0}, 2, 0, 1.0, false},
                      merge_case{"Dol3WithoutItsShortExposure", {64, 8, 0}, 8, 8, 1.0, false}),
    [](const ::testing::TestParamInfo<merge_case> &i) { return std::string(i.param.name); });

}  // namespace

// A stitched mode's set, told by the combiner's words alone: none while bypassed, two while its MS
// stage takes the medium exposure everywhere (the firmware's STITCH2 words), else three.
TEST(SimOutputHdr, StitchedSetFollowsTheCombinersStages)
{
    std::array<u32, SIM_CMB_WORDS> w = Words(4, 4);
    EXPECT_EQ(Sim_Hdr_Stitched_Set(w), 3u);
    w[20] = 4095u | 4095u << 16;
    EXPECT_EQ(Sim_Hdr_Stitched_Set(w), 2u);
    w[20] |= 0xE000E000u;  // bits outside the thresholds
    EXPECT_EQ(Sim_Hdr_Stitched_Set(w), 2u);
    w[20] = 0;  // the short exposure everywhere
    EXPECT_EQ(Sim_Hdr_Stitched_Set(w), 3u);
    w[0] = 1;
    EXPECT_EQ(Sim_Hdr_Stitched_Set(w), 1u);
}

namespace {

// The noise of a merged sample is that of the exposure the merge takes at its level: the long one
// in the dark tones, the next shorter one past the long one's switch-over, the shortest past all;
// one exposure (or none merged) is its own.
TEST(SimHdrTakenLight, TheExposureTheMergeTakesAtEachLevel)
{
    const double dol2[3] = {16, 1, 0}, dol3[3] = {16, 4, 1};
    const sim_hdr_combine_t h2 = Sim_Hdr_Combine(Words(16, 0), dol2), h3 = Sim_Hdr_Combine(Words(4, 4), dol3);
    struct Case {
        const char *name;
        const sim_hdr_combine_t *h;
        double v;  // the sample on the shortest exposure's scale
        double want;
    };
    // A stage switches at the longer exposure's 12-bit level 3000 to 3800 (code x 4): the long one in
    // DOL2 is taken mostly up to v x 16 x 4 = 3400, the medium one in DOL3 up to v x 4 x 4 = 3400.
    const Case cases[] = {
        {"dol2 dark", &h2, 5, 16},    {"dol2 below switch", &h2, 50, 16}, {"dol2 past switch", &h2, 56, 1},
        {"dol2 bright", &h2, 600, 1}, {"dol3 dark", &h3, 5, 16},          {"dol3 medium", &h3, 100, 4},
        {"dol3 bright", &h3, 600, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(Sim_Hdr_Taken_Light(*c.h, c.v), c.want);
    }
    const sim_hdr_combine_t none{};
    EXPECT_DOUBLE_EQ(Sim_Hdr_Taken_Light(none, 5), 1.0);
}

}  // namespace
