// AWB end to end: lumacam as a separate process on the default simulated board with the built-in
// imx415 tuning and calibration, looking at a grey card under a light of one colour temperature
// (or a light that changes while streaming). The AWB's final gains and the channel gains the
// simulated ISP latched must neutralise the light, the loop must report stable, and the card must
// come out grey.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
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

// Streams until `enough` says the output shows what the test checks. After the first frame the
// AWB's log mode 1 is switched on by its event: every fifth frame's stage lines carry the colour
// temperature.
run_result Run_Awb(const std::string &scene, std::function<bool(const std::string &)> enough)
{
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300),
                       .stages = {{"", std::string(k_log) + "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n"},
                                  {", AWB_STABLE=", "evt:camid=0,id=40203,dirt=0,data=1\n"},
                                  Stop_Once(std::move(enough))}};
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

// The AWB frames a light's check reads after its stable run: it needs 20 with a grey row, and
// two colour-temperature lines; a slow build's skipped frame numbers do not count.
constexpr u32 k_heldFrames = 30;
constexpr u32 k_heldTemperatures = 3;

// The frame (exclusive) by which the output shows the light of `from` on held: ten stable frames
// from `from` on, then k_heldFrames more AWB frames with k_heldTemperatures colour-temperature
// lines among them; 0 before.
u32 Held_By(const std::string &out, u32 from)
{
    const auto frames = Awb_Frames(out);
    const u32 stable = Awb_Stable_From(frames, from);
    if (stable == 0) return 0;
    const auto ct = Awb_Colour_Temperatures(out);
    u32 held = 0, temperatures = 0;
    for (auto it = frames.lower_bound(stable + 10); it != frames.end(); ++it) {
        if (it->second.gain[1] != 0) held++;
        if (ct.count(it->first) != 0) temperatures++;
        if (held >= k_heldFrames && temperatures >= k_heldTemperatures) return it->first + 1;
    }
    return 0;
}

// The last AWB frame printed (0: none yet).
u32 Last_Awb_Frame(const std::string &out)
{
    const auto frames = Awb_Frames(out);
    return frames.empty() ? 0 : frames.rbegin()->first;
}

// Stops once the light of `from` is held and the frame ending its checks printed, or at frame `last`
// if it never is (the checks then say what was missing).
std::function<bool(const std::string &)> Until_Held(u32 from, u32 last)
{
    return [from, last](const std::string &out) {
        const u32 to = Held_By(out, from), printed = Last_Awb_Frame(out);
        return (to != 0 && printed >= to) || printed >= last;
    };
}

// The end of a light's checked frames: where it was held, or `fallback` when it never was.
u32 Held_To(const run_result &r, u32 from, u32 fallback)
{
    const u32 to = Held_By(r.out, from);
    return to != 0 ? to : fallback;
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
    const run_result r = Run_Awb(R"({"chart": "flat", "colorTemperature": )" + std::to_string(kelvin) + "}", Until_Held(1, 190));
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(r.journal, nullptr);
    // Before the AWB's first estimate the card shows the light's cast (the start gains are D65's):
    // far from grey under a warm light.
    const auto grey = Awb_Grey_Rows(r.journal.get());
    ASSERT_NE(grey.find(1), grey.end());
    if (kelvin < 6000) {
        EXPECT_GT(grey.at(1).mean, 5.0);
    }
    Check_Light(r, kelvin, 1, Held_To(r, 1, 180));
}

INSTANTIATE_TEST_SUITE_P(Lights, AwbE2eLight, ::testing::Values(LightCase{2856}, LightCase{5003}, LightCase{6504}),
                         [](const ::testing::TestParamInfo<LightCase> &info) {
                             return std::to_string(static_cast<int>(info.param.kelvin)) + "K";
                         });

TEST(AwbE2e, LightChangingWhileStreamingIsFollowed)
{
    const run_result r = Run_Awb(
        R"({"chart": "flat", "colorTemperature": 2856, "timeline": [{"frame": 120, "colorTemperature": 6504}]})",
        Until_Held(120, 310));
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(r.journal, nullptr);
    Check_Light(r, 2856, 1, 120);
    // The first frame under the new light still has the old light's gains: a blue cast.
    const auto grey = Awb_Grey_Rows(r.journal.get());
    ASSERT_NE(grey.find(120), grey.end());
    EXPECT_EQ(grey.at(120).kelvin, 6504);
    EXPECT_GT(grey.at(120).mean, 5.0);
    Check_Light(r, 6504, 120, Held_To(r, 120, 300));
}

// Ten of the AE's frame lines in a row called stable (the exposure then holds), or its 150th line
// (the checks then say what was wrong).
bool Ae_Settled(const std::string &out)
{
    u32 run = 0, lines = 0;
    for (size_t at = out.find("FRAME_NUM="); at != std::string::npos; at = out.find("FRAME_NUM=", at + 1)) {
        u32 frame = 0;
        int stable = 0;
        if (sscanf(out.c_str() + at, "FRAME_NUM=%u, AE_STABLE=%d", &frame, &stable) != 2) continue;
        run = stable == 1 ? run + 1 : 0;
        if (run >= 10 || ++lines >= 150) return true;
    }
    return false;
}

// The colour chart under 2856 K on the display, white balance manual at its start gains or
// automatic: the display's snapshot and the writer's per-patch record of the last frame. With the
// white balance automatic the run streams until the AE has printed 150 frame lines, for the AWB
// to settle; at its start gains only the exposure has to, and the run stops once the AE has been
// stable ten frames in a row.
struct chart_run {
    run_result r;
    png_rgb png;
};
chart_run Run_Chart(bool awb)
{
    const std::string set = "display:plane0=y,width=1920,height=1080,ctrl_id=1,crtc_id=2,plane_id=31,format=NV12\n"
                            "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12" +
                            std::string(awb ? "" : ",awbMode=0") + "\nstart\n";
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300),
                       .stages = {{"", std::string(k_log) + set}}};
    if (awb)
        run.stages.push_back({", AE_STABLE=", "stop\nexit\n", 150});
    else
        run.stages.push_back(Stop_Once(Ae_Settled));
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

// The camera configuration's manual white balance (awbMode=2): the gains hold at their start
// values until `evt` writes them, and the written ones make the picture. Under 2856 K the start
// gains (D65's) leave the chart's greys orange in a dumped RGB24 frame; after the three writes of
// the light's own gains, a later dump shows them grey.
TEST(AwbE2e, ManualWhiteBalanceTakesTheGainsWrittenByEvt)
{
    namespace fs = std::filesystem;
    constexpr u32 w = 1280, h = 720;
    const double rg = Awb_Neutral_Rg(2856), bg = Awb_Neutral_Bg(2856);
    // Smallest gain 1.0 (R).
    const u32 gains[3] = {256, static_cast<u32>(std::lround(256 / rg)), static_cast<u32>(std::lround(256 * bg / rg))};
    std::string writes;
    for (u32 c = 0; c < 3; c++)
        writes += "evt:camid=0,id=" + std::to_string(40401 + c) + ",dirt=0,data=" + std::to_string(gains[c]) + "\n";
    const std::string dump = "dump:camid=0,num=1,period=0\n";
    // Frames are counted by the AE's per-frame line (the AWB prints none while it is not automatic).
    const std::string frame = ", AE_STABLE=";
    const std::vector<command_stage> stages = {
        {"", std::string(k_log) +
                 "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,vFmt=RGB24,awbMode=2\nstart\n"},
        {frame, dump, 40},
        {"Dumped image: /mnt/rgb24", writes},
        {"evtId = 0x40403", ""},
        {frame, dump, 40},
        {"Dumped image: /mnt/rgb24", "stop\nexit\n"},
    };
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300),
                       .stages = stages};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "timing": {"delayScale": 0},
                        "scene": {"colorTemperature": 2856}})";
    const run_result r = Run_Lumacam_In_Test("awb_manual", run);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Not Support, AWB is auto mode!"), std::string::npos);
    const std::string prefix = "rgb24_1280_720_id_0_1_";
    std::vector<std::pair<unsigned long, fs::path>> dumps;
    for (const auto &e : fs::directory_iterator(r.root / "mnt")) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) dumps.emplace_back(std::stoul(name.substr(prefix.size())), e.path());
    }
    ASSERT_EQ(dumps.size(), 2u) << r.out;
    std::sort(dumps.begin(), dumps.end());
    // Each unclipped grey patch's centre: R - G and B - G in codes.
    auto casts = [&](const fs::path &file, std::vector<std::pair<int, int>> *out) {
        const std::string d = Read_File(file);
        ASSERT_EQ(d.size(), static_cast<size_t>(w) * h * 3) << file;
        for (u32 p = SIM_SCENE_NEUTRAL_FIRST; p < SIM_SCENE_NEUTRAL_FIRST + SIM_SCENE_NEUTRAL_NUM; p++) {
            double rect[4];
            ASSERT_TRUE(Sim_Scene_Patch_Rect(p, rect));
            const u32 x = static_cast<u32>((rect[0] + rect[2]) / 2 * w), y = static_cast<u32>((rect[1] + rect[3]) / 2 * h);
            const size_t i = (static_cast<size_t>(y) * w + x) * 3;
            const int R = static_cast<u8>(d[i]), G = static_cast<u8>(d[i + 1]), B = static_cast<u8>(d[i + 2]);
            if (std::max({R, G, B}) >= 250 || G < 20) continue;
            out->emplace_back(R - G, B - G);
        }
    };
    std::vector<std::pair<int, int>> before, after;
    casts(dumps[0].second, &before);
    casts(dumps[1].second, &after);
    ASSERT_GE(before.size(), 3u);
    ASSERT_GE(after.size(), 3u);
    for (const auto &[dr, db] : before) EXPECT_GT(dr - db, 20) << "the start gains leave the greys orange";
    for (const auto &[dr, db] : after) {
        EXPECT_LE(std::abs(dr), 4) << "R - G";
        EXPECT_LE(std::abs(db), 4) << "B - G";
    }
}

// Manual white balance as far as the AWB itself goes: under 2300 K the light's own gains (blue
// some ten times red) written by `evt` make the chart's greys grey within a degree, every neutral
// patch of the frames after the writes (the board's grey rows); the AWB's automatic limit is the
// tuning's channel-gain range (3072), and a manual gain is held to the same.
TEST(AwbE2e, ManualWhiteBalanceReachesAWarmLightsGains)
{
    constexpr double k_kelvin = 2300;
    const double rg = Awb_Neutral_Rg(k_kelvin), bg = Awb_Neutral_Bg(k_kelvin);
    // Smallest gain 1.0 (R).
    const u32 gains[3] = {256, static_cast<u32>(std::lround(256 / rg)), static_cast<u32>(std::lround(256 * bg / rg))};
    ASSERT_GT(gains[2], 2048u);
    ASSERT_LE(gains[2], 3072u);
    std::string writes;
    for (u32 c = 0; c < 3; c++)
        writes += "evt:camid=0,id=" + std::to_string(40401 + c) + ",dirt=0,data=" + std::to_string(gains[c]) + "\n";
    // Frames are counted by the AE's per-frame line (the AWB prints none while it is not automatic).
    const std::string frame = ", AE_STABLE=";
    const std::vector<command_stage> stages = {
        {"", std::string(k_log) + "set:camid=0,fps=30,pWidth=1920,pHeight=1080,awbMode=2\nstart\n"},
        {frame, writes, 10},
        {frame, "stop\nexit\n", 40},
    };
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300),
                       .stages = stages};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "timing": {"delayScale": 0},
                        "scene": {"colorTemperature": 2300}})";
    const run_result r = Run_Lumacam_In_Test("awb_manual_warm", run);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.journal, nullptr);
    const auto grey = Awb_Grey_Rows(r.journal.get());
    // The last 15 frames (the writes went out some 30 frames before the stop).
    ASSERT_GE(grey.size(), 30u);
    u32 judged = 0;
    double worst = 0;
    for (auto it = std::prev(grey.end(), 15); it != grey.end(); ++it) {
        const grey_row &g = it->second;
        judged++;
        worst = std::max(worst, g.worst);
        EXPECT_LT(g.worst, 1.0) << "frame " << it->first << ": gains " << g.gain[0] << ", " << g.gain[1] << ", " << g.gain[2];
    }
    printf("%u frames after the writes, worst grey %.2f deg\n", judged, worst);
}

}  // namespace
