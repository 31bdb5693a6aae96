// White balance over the range of lights a camera meets, end to end: lumacam on the default board
// (imx415, the colour chart) with its built-in tuning, the chart lit in turn by lights from 2300 K
// to 12000 K in one run. Judged on the picture: the chart's grey patches as the frames' latched
// gains render them (the board's grey rows), and the AWB's stable flag once it reports stable.
// The run starts cold under 6500 K, so its first frames show whether the start gains reached the
// ISP before the first frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "awb_run.h"
#include "lumacam_e2e.h"
#include "test_build.h"

namespace {

// STTEST at info, 3A at debug (the AWB's "AWB Final Gain" line).
const char k_log[] = "log:levelMask=4333333544333,sw3aMask=2,ispMask=1\n";

// Cold under D65 first, then cooler, then warmer: every step of the sequence is a change of light.
const std::vector<double> k_lights = {6500, 9000, 12000, 5000, 4000, 2856, 2300};
constexpr u32 k_framesPerLight = 115;
constexpr u32 k_heldFrames = 60;

run_result Run_Sequence()
{
    const u32 last = static_cast<u32>(k_lights.size()) * k_framesPerLight;
    auto enough = [last](const std::string &out) {
        const auto frames = Awb_Frames(out);
        return !frames.empty() && frames.rbegin()->first >= last;
    };
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = std::chrono::seconds(k_realTimeBuild ? 150 : 600),
                       .stages = {{"", std::string(k_log) + "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n"},
                                  Stop_Once(enough)}};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "timing": {"delayScale": 0},
                        "scene": )" + Awb_Light_Sequence_Scene(k_lights, k_framesPerLight) + "}";
    return Run_Lumacam_In_Test("awb_range", run);
}

TEST(AwbRangeE2e, EveryLightFrom2300To12000KComesOutGreyAndHoldsStable)
{
    const run_result r = Run_Sequence();
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(r.journal, nullptr);
    const auto results = Awb_Light_Results(r.out, r.journal.get(), k_lights, k_framesPerLight, k_heldFrames);
    for (const awb_light_result &l : results) {
        SCOPED_TRACE(std::to_string(static_cast<int>(l.kelvin)) + " K");
        printf("%6.0f K: stable after %3d frames (worst grey %.2f deg then), AWB_STABLE=0 in %u of %u frames after, "
               "grey error over %u frames once reported stable: mean %.2f, worst %.2f deg\n",
               l.kelvin, l.stable != 0 ? static_cast<int>(l.stable - l.from) : -1, l.errorAtStable, l.unstableFlags,
               l.stableFlags, l.greyFrames, l.meanError, l.worstError);
        ASSERT_NE(l.stable, 0u) << "never ten stable frames";
        // Stable, then held: no toggling over the next 60 frames (a slow build may skip a few).
        EXPECT_GE(l.stableFlags, k_heldFrames * 3 / 4);
        EXPECT_EQ(l.unstableFlags, 0u);
        // And grey once it has reported stable (its run of ten frames told), every neutral patch of
        // every frame. (The flag's threshold, 10 at a gain of 1.0, is some 4 %: the frames that
        // first report stable are still closing the last degree or two.)
        EXPECT_GE(l.greyFrames, k_heldFrames * 3 / 4);
        EXPECT_LT(l.worstError, 1.5);
    }
    // The cold start under 6500 K: the start gains are in the first frame.
    const auto grey = Awb_Grey_Rows(r.journal.get());
    ASSERT_NE(grey.find(1), grey.end());
    EXPECT_LT(grey.at(1).worst, 3.0) << "first frame";
    for (u32 n = 15; n < 20; n++) {
        if (grey.count(n) != 0) {
            EXPECT_LT(grey.at(n).worst, 1.0) << "frame " << n;
        }
    }
}

// A cold start under one light: lumacam streams the chart from its first frame under `kelvin`
// until the AWB has printed `frames` frames.
run_result Run_Cold_Start(double kelvin, u32 frames)
{
    auto enough = [frames](const std::string &out) {
        const auto f = Awb_Frames(out);
        return !f.empty() && f.rbegin()->first >= frames;
    };
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = std::chrono::seconds(k_realTimeBuild ? 60 : 300),
                       .stages = {{"", std::string(k_log) + "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n"},
                                  Stop_Once(enough)}};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "timing": {"delayScale": 0},
                        "scene": )" + Awb_Light_Sequence_Scene({kelvin}, 0) + "}";
    return Run_Lumacam_In_Test("awb_cold_" + std::to_string(static_cast<int>(kelvin)), run);
}

struct cold_start_row {
    double kelvin;
    // The worst neutral patch a frame the AWB calls stable may show, degrees.
    double greyWithin;
    // Above the calibration's lights: whether the AWB may instead never say stable.
    bool mayStayUnstable;
};

class AwbColdStartE2e : public ::testing::TestWithParam<cold_start_row> {};

// What a user reads from the AWB's stable flag on a cold start: it says the picture's grey is
// within the threshold, so no frame it calls stable shows the chart's greys further off than that
// (the frame the flag is printed for, as its gains rendered it, and the next, which may still
// carry the gains before). Above the calibration's lights (15,000 K) the AWB either gets the greys
// within 2 degrees or never says stable.
TEST_P(AwbColdStartE2e, NoFrameIsCalledStableBeforeItsGreyIsWithinTheThreshold)
{
    const cold_start_row row = GetParam();
    constexpr u32 k_frames = 75;
    const run_result r = Run_Cold_Start(row.kelvin, k_frames);
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(r.journal, nullptr);
    const auto frames = Awb_Frames(r.out);
    const auto grey = Awb_Grey_Rows(r.journal.get());
    ASSERT_GE(frames.size(), k_frames / 2) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    u32 stableFrames = 0, firstStable = 0;
    double worstWhenStable = 0;
    for (const auto &[n, f] : frames) {
        if (f.stable != 1) continue;
        stableFrames++;
        if (firstStable == 0) firstStable = n;
        for (const u32 k : {n, n + 1}) {
            if (grey.count(k) == 0) continue;
            worstWhenStable = std::max(worstWhenStable, grey.at(k).worst);
            EXPECT_LT(grey.at(k).worst, row.greyWithin) << "frame " << k << " (AWB_STABLE=1 at frame " << n << ")";
        }
    }
    double lastWorst = -1;
    if (!grey.empty()) lastWorst = grey.rbegin()->second.worst;
    printf("%6.0f K: first AWB_STABLE=1 at frame %u, %u stable frames of %zu, worst grey on them %.2f deg, last frame "
           "%.2f deg\n",
           row.kelvin, firstStable, stableFrames, frames.size(), worstWhenStable, lastWorst);
    if (!row.mayStayUnstable) {
        EXPECT_GT(stableFrames, 0u) << "never stable";
    }
}

INSTANTIATE_TEST_SUITE_P(Lights, AwbColdStartE2e,
                         ::testing::Values(cold_start_row{2300, 3.0, false}, cold_start_row{2856, 3.0, false},
                                           cold_start_row{6500, 3.0, false}, cold_start_row{12000, 3.0, false},
                                           cold_start_row{15000, 2.0, true}),
                         [](const ::testing::TestParamInfo<cold_start_row> &i) {
                             return std::to_string(static_cast<int>(i.param.kelvin)) + "K";
                         });

}  // namespace
