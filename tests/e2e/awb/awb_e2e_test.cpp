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

#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_text.h"

namespace {

// STTEST at info, 3A at debug (the AWB's "AWB Final Gain" line).
const char k_log[] = "log:levelMask=4333333544333,sw3aMask=2,ispMask=1\n";

// The simulated sensor's response to a light (G = 1): R = 0.5 (T / 6500)^-1.2, B = 0.6 (T / 6500)^1.2.
// Its neutralising gains relative to G are the inverses.
double Neutral_Rg(double kelvin) { return 1.0 / (0.5 * std::pow(kelvin / 6500.0, -1.2)); }
double Neutral_Bg(double kelvin) { return 1.0 / (0.6 * std::pow(kelvin / 6500.0, 1.2)); }

struct awb_frame {
    int stable = -1;
    u32 gain[3] = {};  // "AWB Final Gain"
};

// The AWB's frames in order: FRAME_NUM / AWB_STABLE and the final gains it printed after them.
std::map<u32, awb_frame> Awb_Frames(const std::string &out)
{
    std::map<u32, awb_frame> v;
    u32 current = 0;
    bool have = false;
    size_t at = 0;
    while (true) {
        const size_t s = out.find("FRAME_NUM=", at), g = out.find("AWB Final Gain(", at);
        if (s == std::string::npos && g == std::string::npos) break;
        if (s != std::string::npos && (g == std::string::npos || s < g)) {
            u32 frame;
            int stable;
            if (sscanf(out.c_str() + s, "FRAME_NUM=%u, AWB_STABLE=%d", &frame, &stable) == 2) {
                current = frame;
                have = true;
                v[frame].stable = stable;
            }
            at = s + 1;
        } else {
            u32 r, gg, b;
            if (have && sscanf(out.c_str() + g, "AWB Final Gain(%u, %u, %u)", &r, &gg, &b) == 3) {
                awb_frame &f = v[current];
                f.gain[0] = r;
                f.gain[1] = gg;
                f.gain[2] = b;
            }
            at = g + 1;
        }
    }
    return v;
}

struct grey_row {
    u32 stream = 0;
    u32 gain[3] = {};
    double kelvin = 0;
    u32 patches = 0;
    double mean = 0, worst = 0;
};

// The journal's per-frame channel gains and grey error of camera 0, by frame.
std::map<u32, grey_row> Grey_Rows(const cJSON *journal)
{
    std::map<u32, grey_row> v;
    const cJSON *engine = cJSON_GetObjectItemCaseSensitive(journal, "engine");
    for (const cJSON *cam = engine != nullptr ? engine->child : nullptr; cam != nullptr; cam = cam->next) {
        const cJSON *id = cJSON_GetObjectItemCaseSensitive(cam, "camera");
        if (!cJSON_IsNumber(id) || id->valueint != 0) continue;
        const cJSON *rows = cJSON_GetObjectItemCaseSensitive(cam, "grey");
        for (const cJSON *r = rows != nullptr ? rows->child : nullptr; r != nullptr; r = r->next) {
            if (cJSON_GetArraySize(r) != 9) continue;
            auto at = [r](int i) { return cJSON_GetArrayItem(r, i)->valuedouble; };
            grey_row g;
            g.stream = static_cast<u32>(at(1));
            for (int c = 0; c < 3; c++) g.gain[c] = static_cast<u32>(at(2 + c));
            g.kelvin = at(5);
            g.patches = static_cast<u32>(at(6));
            g.mean = at(7);
            g.worst = at(8);
            v[static_cast<u32>(at(0))] = g;
        }
    }
    return v;
}

run_result Run_Awb(const std::string &scene, u32 seconds)
{
    lumacam_run run = {.commands = std::string(k_log) + "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\nsleep:time=" +
                                   std::to_string(seconds) + "\nstop\nexit\n",
                       .timeout = std::chrono::seconds(120)};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": )" + scene + "}";
    return Run_Lumacam_In_Test("awb", run);
}

// The first frame from `from` on that starts a run of ten frames with AWB_STABLE 1 (0: none).
u32 Stable_From(const std::map<u32, awb_frame> &f, u32 from)
{
    u32 start = 0, run = 0;
    for (auto it = f.lower_bound(from); it != f.end(); ++it) {
        if (it->second.stable == 1) {
            if (run++ == 0) start = it->first;
            if (run == 10) return start;
        } else {
            run = 0;
        }
    }
    return 0;
}

// Checks the light of [from, to): stable within 150 frames of `from`, then final and latched gains
// within 2 % of the light's neutralising gains and the card within 1 degree of grey.
void Check_Light(const run_result &r, double kelvin, u32 from, u32 to)
{
    SCOPED_TRACE(std::to_string(static_cast<int>(kelvin)) + " K from frame " + std::to_string(from));
    const auto frames = Awb_Frames(r.out);
    const auto grey = Grey_Rows(r.journal.get());
    ASSERT_FALSE(frames.empty());
    ASSERT_FALSE(grey.empty()) << "no grey rows in the journal";
    ASSERT_GE(frames.rbegin()->first, to) << "the run ended early";
    const u32 stable = Stable_From(frames, from);
    ASSERT_NE(stable, 0u) << "never ten stable frames";
    EXPECT_LE(stable, from + 150);
    const double rg = Neutral_Rg(kelvin), bg = Neutral_Bg(kelvin);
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
}

struct LightCase {
    double kelvin;
};

class AwbE2eLight : public ::testing::TestWithParam<LightCase> {};

TEST_P(AwbE2eLight, GreyCardComesOutNeutral)
{
    const double kelvin = GetParam().kelvin;
    const run_result r = Run_Awb(R"({"chart": "flat", "colorTemperature": )" + std::to_string(kelvin) + "}", 7);
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(r.journal, nullptr);
    // Before the AWB's first estimate the card shows the light's cast (start gains 1.0 each): far
    // from grey.
    const auto grey = Grey_Rows(r.journal.get());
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
        R"({"chart": "flat", "colorTemperature": 2856, "timeline": [{"frame": 120, "colorTemperature": 6504}]})", 11);
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(r.journal, nullptr);
    Check_Light(r, 2856, 1, 120);
    // The first frame under the new light still has the old light's gains: a blue cast.
    const auto grey = Grey_Rows(r.journal.get());
    ASSERT_NE(grey.find(120), grey.end());
    EXPECT_EQ(grey.at(120).kelvin, 6504);
    EXPECT_GT(grey.at(120).mean, 5.0);
    Check_Light(r, 6504, 120, 300);
}

}  // namespace
