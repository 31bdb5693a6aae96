// AWB end to end: lumacam as a separate process on the default simulated board with the built-in
// imx415 tuning and calibration, looking at a grey card under a light of one colour temperature
// (or a light that changes while streaming). The AWB's final gains and the channel gains the
// simulated ISP latched must neutralise the light, the loop must report stable, and the card must
// come out grey.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "awb_run.h"
#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_text.h"

namespace {

// STTEST at info, 3A at debug (the AWB's "AWB Final Gain" line).
const char k_log[] = "log:levelMask=4333333544333,sw3aMask=2,ispMask=1\n";

// Streams until the AWB has printed its line for `frames` frames (one a frame; a stalled pipeline
// skips frame numbers, so the last one printed is at least that). After the first frame the AWB's
// log mode 1 is switched on by its event: every fifth frame's stage lines carry the colour
// temperature.
run_result Run_Awb(const std::string &scene, u32 frames)
{
    lumacam_run run = {.timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300),
                       .stages = {{"", std::string(k_log) + "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n"},
                                  {", AWB_STABLE=", "evt:camid=0,id=40203,dirt=0,data=1\n"},
                                  {", AWB_STABLE=", "stop\nexit\n", frames - 1}}};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": )" + scene + "}";
    return Run_Lumacam_In_Test("awb", run);
}

// The colour temperature of the AWB's stage lines ("FrameN:%6d,Stage[..." ... ",CT:%d"), by frame.
std::map<u32, u32> Awb_Colour_Temperatures(const std::string &out)
{
    std::map<u32, u32> ct;
    for (size_t at = 0; (at = out.find(",Stage[", at)) != std::string::npos; ++at) {
        const size_t bol = out.rfind("FrameN:", at);
        const size_t c = out.find(",CT:", at);
        const size_t eol = out.find('\n', at);
        unsigned frame = 0, kelvin = 0;
        if (bol == std::string::npos || c == std::string::npos || c > eol) continue;
        if (sscanf(out.c_str() + bol, "FrameN:%u", &frame) == 1 && sscanf(out.c_str() + c, ",CT:%u", &kelvin) == 1)
            ct[frame] = kelvin;
    }
    return ct;
}

// Checks the light of [from, to): stable within 150 frames of `from`, then final and latched gains
// within 2 % of the light's neutralising gains, the card within 1 degree of grey and the colour
// temperature within 5 % of the light's.
void Check_Light(const run_result &r, double kelvin, u32 from, u32 to)
{
    SCOPED_TRACE(std::to_string(static_cast<int>(kelvin)) + " K from frame " + std::to_string(from));
    const auto frames = Awb_Frames(r.out);
    const auto grey = Awb_Grey_Rows(r.journal.get());
    ASSERT_FALSE(frames.empty());
    ASSERT_FALSE(grey.empty()) << "no grey rows in the journal";
    ASSERT_GE(frames.rbegin()->first, to) << "the run ended early";
    const u32 stable = Awb_Stable_From(frames, from);
    ASSERT_NE(stable, 0u) << "never ten stable frames";
    EXPECT_LE(stable, from + 150);
    const double rg = Awb_Neutral_Rg(kelvin), bg = Awb_Neutral_Bg(kelvin);
    u32 checked = 0;
    // From the stable run on, the AWB's gains and the gains the ISP latched neutralise the light.
    for (u32 n = stable + 10; n < to; n++) {
        const auto f = frames.find(n);
        const auto g = grey.find(n);
        if (f == frames.end() || g == grey.end()) continue;
        checked++;
        SCOPED_TRACE(n);
        EXPECT_NEAR(static_cast<double>(f->second.gain[0]) / f->second.gain[1], rg, 0.02 * rg);
        EXPECT_NEAR(static_cast<double>(f->second.gain[2]) / f->second.gain[1], bg, 0.02 * bg);
        EXPECT_NEAR(static_cast<double>(g->second.gain[0]) / g->second.gain[1], rg, 0.02 * rg);
        EXPECT_NEAR(static_cast<double>(g->second.gain[2]) / g->second.gain[1], bg, 0.02 * bg);
        EXPECT_EQ(g->second.kelvin, kelvin);
        EXPECT_EQ(g->second.patches, 1u);
        EXPECT_LT(g->second.mean, 1.0);
    }
    EXPECT_GE(checked, 20u);
    u32 temperatures = 0;
    for (const auto &[n, ct] : Awb_Colour_Temperatures(r.out)) {
        if (n < stable + 10 || n >= to) continue;
        temperatures++;
        EXPECT_NEAR(ct, kelvin, 0.05 * kelvin) << "frame " << n;
    }
    EXPECT_GE(temperatures, 2u) << "no colour temperature line once stable";
}

struct LightCase {
    double kelvin;
};

class AwbE2eLight : public ::testing::TestWithParam<LightCase> {};

TEST_P(AwbE2eLight, GreyCardComesOutNeutral)
{
    const double kelvin = GetParam().kelvin;
    const run_result r = Run_Awb(R"({"chart": "flat", "colorTemperature": )" + std::to_string(kelvin) + "}", 190);
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(r.journal, nullptr);
    // Before the AWB's first estimate the card shows the light's cast (start gains 1.0 each): far
    // from grey.
    const auto grey = Awb_Grey_Rows(r.journal.get());
    ASSERT_NE(grey.find(1), grey.end());
    if (kelvin < 6000) {
        EXPECT_GT(grey.at(1).mean, 5.0);
    }
    Check_Light(r, kelvin, 1, 180);
}

INSTANTIATE_TEST_SUITE_P(Lights, AwbE2eLight, ::testing::Values(LightCase{2856}, LightCase{5003}, LightCase{6504}),
                         [](const ::testing::TestParamInfo<LightCase> &info) {
                             return std::to_string(static_cast<int>(info.param.kelvin)) + "K";
                         });

TEST(AwbE2e, LightChangingWhileStreamingIsFollowed)
{
    const run_result r = Run_Awb(
        R"({"chart": "flat", "colorTemperature": 2856, "timeline": [{"frame": 120, "colorTemperature": 6504}]})", 310);
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(r.journal, nullptr);
    Check_Light(r, 2856, 1, 120);
    // The first frame under the new light still has the old light's gains: a blue cast.
    const auto grey = Awb_Grey_Rows(r.journal.get());
    ASSERT_NE(grey.find(120), grey.end());
    EXPECT_EQ(grey.at(120).kelvin, 6504);
    EXPECT_GT(grey.at(120).mean, 5.0);
    Check_Light(r, 6504, 120, 300);
}

}  // namespace
