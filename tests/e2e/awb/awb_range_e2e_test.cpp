// White balance over the range of lights a camera meets, end to end: lumacam on the default board
// (imx415, the colour chart) with its built-in tuning, the chart lit in turn by lights from 2300 K
// to 12000 K in one run. Judged on the picture: the chart's grey patches as the frames' latched
// gains render them (the board's grey rows), and the AWB's stable flag once it reports stable.
// The run starts cold under 6500 K, so its first frames show whether the start gains reached the
// ISP before the first frame.
#include <gtest/gtest.h>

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

}  // namespace
