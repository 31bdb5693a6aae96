// The white balance's stable flag when the light changes during a run, end to end: lumacam on the
// default board (imx415, the colour chart) with its built-in tuning, the chart lit by one light and
// then, at frame 120, by another: below the calibration's lights (2300 K to 12000 K), inside them and
// above them, both ways; and steady scenes from a cold start. Judged on the picture: the chart's grey
// patches as each frame's latched gains render them (the board's grey rows), against the flag the
// AWB printed for the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "awb_run.h"
#include "lumacam_e2e.h"
#include "test_build.h"

namespace {

// STTEST at info, 3A at debug (the AWB's "AWB Final Gain" line).
const char k_log[] = "log:levelMask=4333333544333,sw3aMask=2,ispMask=1\n";

constexpr u32 k_changeFrame = 120;
constexpr u32 k_framesAfter = 150;
constexpr u32 k_steadyFrames = 200;
// The statistics that first show a new light reach an estimation at most a cycle of three stages
// after the frame that took them, and the gains it gives reach the picture a frame or two later:
// the flags of the frame before the change and of the first five frames of the new light are not
// judged (the AWB cannot know of a light its statistics have not seen yet).
constexpr u32 k_reaction = 5;
// Degrees from grey that a frame called stable may show.
constexpr double k_stableWithin = 3.0;

struct change_row {
    const char *name;
    double from;
    double to;      // 0: a steady scene from a cold start
    bool toInside;  // the new light lies within the calibration's: the flag comes back on it
};
void PrintTo(const change_row &r, std::ostream *os) { *os << r.name; }

run_result Run_Change(const change_row &row)
{
    const u32 last = row.to != 0 ? k_changeFrame + k_framesAfter : k_steadyFrames;
    auto enough = [last](const std::string &out) {
        const auto f = Awb_Frames(out);
        return !f.empty() && f.rbegin()->first >= last;
    };
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 400),
                       .stages = {{"", std::string(k_log) + "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n"},
                                  Stop_Once(enough)}};
    const std::vector<double> lights = row.to != 0 ? std::vector<double>{row.from, row.to} : std::vector<double>{row.from};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "timing": {"delayScale": 0},
                        "scene": )" + Awb_Light_Sequence_Scene(lights, k_changeFrame) + "}";
    return Run_Lumacam_In_Test(std::string("awb_change_") + row.name, run);
}

class AwbChangeE2e : public ::testing::TestWithParam<change_row> {};

// What a user reads from the stable flag: the picture's grey is within the threshold. No frame the
// AWB calls stable shows the chart's greys more than 3 degrees off (the frame the flag is printed
// for and the next, which may still carry the gains before), whatever the light and however the
// gains got there; after a change to a light within the calibration the flag comes back within 60
// frames on a picture under 1.5 degrees; and a steady scene does not toggle the flag more than
// twice in 200 frames.
TEST_P(AwbChangeE2e, TheStableFlagFollowsTheGreyOfThePicture)
{
    const change_row row = GetParam();
    const run_result r = Run_Change(row);
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(r.journal, nullptr);
    const auto frames = Awb_Frames(r.out);
    const auto grey = Awb_Grey_Rows(r.journal.get());
    ASSERT_GE(frames.size(), (row.to != 0 ? k_changeFrame + k_framesAfter : k_steadyFrames) / 2)
        << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    // The first frame the picture shows the new light.
    u32 change = 0;
    if (row.to != 0) {
        for (const auto &[n, g] : grey) {
            if (g.kelvin == row.to) {
                change = n;
                break;
            }
        }
        ASSERT_NE(change, 0u) << "the light never changed";
    }
    auto judged = [&](u32 n) { return change == 0 || n + 1 < change || n >= change + k_reaction; };

    u32 stableFrames = 0, toggles = 0, backAt = 0, offFrames = 0, firstOff = 0;
    double worstWhenStable = 0, greyWhenBack = -1;
    int last = -1;
    for (const auto &[n, f] : frames) {
        if (f.stable != last && last != -1 && (change == 0 || n >= change + k_reaction)) toggles++;
        last = f.stable;
        if (f.stable != 1 || !judged(n)) continue;
        stableFrames++;
        for (const u32 k : {n, n + 1}) {
            if (grey.count(k) == 0) continue;
            worstWhenStable = std::max(worstWhenStable, grey.at(k).worst);
            if (grey.at(k).worst >= k_stableWithin && offFrames++ == 0) firstOff = n;
        }
        if (change != 0 && n >= change + k_reaction && backAt == 0) {
            backAt = n;
            if (grey.count(n) != 0) greyWhenBack = grey.at(n).worst;
        }
    }
    const double lastWorst = grey.empty() ? -1 : grey.rbegin()->second.worst;
    printf("%s: %u stable frames of %zu, worst grey on them %.2f deg; back at +%d (%.2f deg); %u toggles; last frame "
           "%.2f deg\n",
           row.name, stableFrames, frames.size(), worstWhenStable, backAt != 0 ? static_cast<int>(backAt - change) : -1,
           greyWhenBack, toggles, lastWorst);
    EXPECT_EQ(offFrames, 0u) << "frames called stable on a picture " << k_stableWithin << " degrees or more off, the first "
                             << firstOff << " (" << worstWhenStable << " degrees at worst)";
    if (row.to == 0) {
        EXPECT_LE(toggles, 2u) << "a steady scene";
    } else if (row.toInside) {
        ASSERT_NE(backAt, 0u) << "the flag never came back";
        EXPECT_LT(backAt, change + 60);
        EXPECT_LT(greyWhenBack, 1.5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lights, AwbChangeE2e,
    ::testing::Values(change_row{"steady_2300", 2300, 0, true}, change_row{"steady_6500", 6500, 0, true},
                      change_row{"steady_12000", 12000, 0, true}, change_row{"steady_12500", 12500, 0, false},
                      change_row{"steady_13000", 13000, 0, false}, change_row{"steady_15000", 15000, 0, false},
                      change_row{"6500_to_13000", 6500, 13000, false}, change_row{"6500_to_15000", 6500, 15000, false},
                      change_row{"2856_to_14000", 2856, 14000, false}, change_row{"2856_to_2000", 2856, 2000, false},
                      change_row{"2000_to_6500", 2000, 6500, true}, change_row{"15000_to_6500", 15000, 6500, true},
                      change_row{"4000_to_9000", 4000, 9000, true}, change_row{"9000_to_2856", 9000, 2856, true}),
    [](const ::testing::TestParamInfo<change_row> &i) { return std::string(i.param.name); });

}  // namespace
