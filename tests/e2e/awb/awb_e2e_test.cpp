// AWB end to end: lumacam as a separate process on the default simulated board with the built-in
// imx415 tuning and calibration, looking at a grey card under a light of one colour temperature
// (or a light that changes while streaming). The AWB's final gains and the channel gains the
// simulated ISP latched must neutralise the light, the loop must report stable, and the card must
// come out grey.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "awb_run.h"
#include "lumacam_e2e.h"
#include "scene/sim_scene.h"
#include "test_build.h"
#include "test_png.h"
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

// The colour chart under 2856 K on the display, white balance manual at its start gains or
// automatic: the run streams until the AE has printed 150 frame lines; the display's snapshot and
// the writer's per-patch record of the last frame.
struct chart_run {
    run_result r;
    png_rgb png;
};
chart_run Run_Chart(bool awb)
{
    const std::string set = "display:plane0=y,width=1920,height=1080,ctrl_id=1,crtc_id=2,plane_id=31,format=NV12\n"
                            "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12" +
                            std::string(awb ? "" : ",awbMode=0") + "\nstart\n";
    lumacam_run run = {.timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300),
                       .stages = {{"", std::string(k_log) + set}, {", AE_STABLE=", "stop\nexit\n", 150}}};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}],
                        "scene": {"colorTemperature": 2856}, "isp": {"recordEntries": true}})";
    chart_run c{Run_Lumacam_In_Test(awb ? "awb_chart" : "awb_chart_off", run), {}};
    c.png = Read_Png_Rgb(c.r.root / "display" / "last.png");
    return c;
}

// Each neutral patch's white-balanced R/G and B/G in the record (the DGN stage's means), over the
// patch's own reflectance ratios: 1.0 where the gains neutralise the light. A patch clipped in any
// channel says nothing of the gains and is left out.
void Neutral_Ratios(const cJSON *journal, std::vector<double> *rg, std::vector<double> *bg)
{
    const cJSON *cam = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(journal, "engine"), 0);
    const cJSON *o = nullptr;
    sim_scene_t scene;
    scene.chart = SIM_CHART_COLORCHECKER;
    cJSON_ArrayForEach(o, cJSON_GetObjectItemCaseSensitive(cam, "outputs"))
    {
        const cJSON *p = nullptr;
        cJSON_ArrayForEach(p, cJSON_GetObjectItemCaseSensitive(o, "patches"))
        {
            const u32 patch = static_cast<u32>(cJSON_GetObjectItemCaseSensitive(p, "patch")->valuedouble);
            const cJSON *dgn = cJSON_GetObjectItemCaseSensitive(p, "dgn");
            if (patch < SIM_SCENE_NEUTRAL_FIRST || patch >= SIM_SCENE_NEUTRAL_FIRST + SIM_SCENE_NEUTRAL_NUM ||
                dgn == nullptr)
                continue;
            double r[4], refl[3], v[3];
            ASSERT_TRUE(Sim_Scene_Patch_Rect(patch, r));
            Sim_Scene_Reflectance(scene, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2, refl);
            for (int k = 0; k < 3; ++k) v[k] = cJSON_GetArrayItem(dgn, k)->valuedouble;
            ASSERT_GT(v[1], 0.0) << "patch " << patch;
            if (std::max({v[0], v[1], v[2]}) >= 4080) continue;
            rg->push_back(v[0] / v[1] / (refl[0] / refl[1]));
            bg->push_back(v[2] / v[1] / (refl[2] / refl[1]));
        }
        if (!rg->empty()) return;  // one output's record is enough
    }
}

// What the white balance is for, on a picture: at 2856 K the start gains leave the greys orange; the
// automatic white balance makes them alike, within 2 % of each other, and so they show.
TEST(AwbE2e, TheColourChartsGreysComeOutAlikeUnder2856K)
{
    const chart_run off = Run_Chart(false);
    EXPECT_EQ(off.r.status, 0);
    ASSERT_NE(off.r.journal, nullptr);
    ASSERT_TRUE(off.png.error.empty()) << off.png.error;
    std::vector<double> rg, bg;
    Neutral_Ratios(off.r.journal.get(), &rg, &bg);
    ASSERT_GE(rg.size(), 4u);
    for (size_t k = 0; k < rg.size(); ++k) {
        EXPECT_GT(rg[k], 1.2) << "grey " << k;
        EXPECT_LT(bg[k], 0.8) << "grey " << k;
    }

    const chart_run on = Run_Chart(true);
    EXPECT_EQ(on.r.status, 0);
    ASSERT_NE(on.r.journal, nullptr);
    ASSERT_TRUE(on.png.error.empty()) << on.png.error;
    const auto frames = Awb_Frames(on.r.out);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.rbegin()->second.stable, 1) << "the loop has not settled by the last frame";
    rg.clear();
    bg.clear();
    Neutral_Ratios(on.r.journal.get(), &rg, &bg);
    ASSERT_GE(rg.size(), 4u) << "most greys clipped";
    for (const std::vector<double> *v : {&rg, &bg}) {
        const auto [lo, hi] = std::minmax_element(v->begin(), v->end());
        EXPECT_LE(*hi / *lo, 1.02) << (v == &rg ? "R/G " : "B/G ") << *lo << " to " << *hi;
    }
    // The picture: the mid grey (patch 21) orange without the AWB, grey with it.
    auto centre = [](const png_rgb &png, double out[3]) {
        double r[4];
        ASSERT_TRUE(Sim_Scene_Patch_Rect(21, r));
        const u32 x = static_cast<u32>((r[0] + r[2]) / 2 * png.width), y = static_cast<u32>((r[1] + r[3]) / 2 * png.height);
        for (int k = 0; k < 3; ++k) out[k] = png.rgb[(static_cast<size_t>(y) * png.width + x) * 3 + k];
    };
    double grey[3], orange[3];
    centre(off.png, orange);
    centre(on.png, grey);
    EXPECT_GE(orange[0] - orange[2], 30.0) << orange[0] << " " << orange[1] << " " << orange[2];
    EXPECT_LE(std::abs(grey[0] - grey[1]), 6.0) << grey[0] << " " << grey[1] << " " << grey[2];
    EXPECT_LE(std::abs(grey[2] - grey[1]), 6.0) << grey[0] << " " << grey[1] << " " << grey[2];
}

}  // namespace
