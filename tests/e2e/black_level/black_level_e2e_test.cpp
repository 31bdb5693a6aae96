// Black level and digital gain end to end, lumacam on a board whose sensor adds a black pedestal of
// 64 codes, under a 2856 K light, with a tuning overlay whose black-level rows subtract exactly
// that pedestal. With unit white-balance gains the chart's grey patches show the light's colour;
// DGN's channel gains neutralise it in both dumped formats and on the display; a doubled ISP gain
// doubles the greys; in the dark the frame is black until the black-level stage is bypassed, which
// shows the pedestal times the gains in effect. Each dump waits for the DGN line that shows the
// new gains and a few frames after it, and the journal confirms the dumped frame latched them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ae_run.h"
#include "lumacam_e2e.h"
#include "scene/sim_scene.h"
#include "test_build.h"
#include "test_png.h"
#include "test_env.h"
#include "test_text.h"
#include "test_paths.h"

namespace {

// LSC bypassed after each start: the shipped meshes take back the default lens's fall-off, which
// these boards' clean lens has not, and the values judged here assume no shading. CCM bypassed
// too: the shipped matrix takes back the imx415's colour crosstalk, which mixes the channels of a
// grey that unit white-balance gains leave in the light's colour.
const std::string k_lscCcmOff = "evt:camid=0,id=31E01,dirt=0,data=1\nevt:camid=0,id=30802,dirt=0,data=1\n";

namespace fs = std::filesystem;

constexpr u32 k_w = 1280, k_h = 720;
constexpr double k_kelvin = 2856;
constexpr u32 k_pedestal = 64;
const std::string k_set =
    "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,vFmt=RGB24,v1Width=1280,v1Height=720,"
    "v1Fmt=NV12,aecMode=0,awbMode=0\n";
// DGN's and BLC's lines at INFO: DGN prints one pair per frame.
const std::string k_log = "log:levelMask=3333333343333,ispMask=0x2004\n";
const std::string k_frameLine = "CID:0, FrameN:";
// The channel gains once the manual white balance has published its start gains (512, 256, 426)
// with BLC's compensation 1092 / 1024 of a 0x10000 level: taken once after each stream-on, they
// replace what DGN held, so gain events wait for them.
const std::string k_startGains = "channelGain(546,273,273,454)";

// The imx415's normal tuning with every black-level row at 0x10000 (64 on the 10-bit scale), on
// the calibration's straight gamma curve (curve 1): levels and gains show in the output unbent.
std::string Tuning_Overlay()
{
    json_ptr t(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415_nor.tun").c_str()));
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return {};
    cJSON *isp = cJSON_GetObjectItemCaseSensitive(t.get(), "ispParams");
    EXPECT_TRUE(Tuning_Select_Gamma(t.get(), 1));
    std::string rows;
    for (u32 g : {1024u, 4096u, 65536u}) {
        if (!rows.empty()) rows += ",";
        rows += R"({"region":)" + std::to_string(g) +
                R"(,"params":[65536,65536,65536,65536,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})";
    }
    cJSON_ReplaceItemInObjectCaseSensitive(
        isp, "blc", cJSON_Parse((R"({"blcTuneEnable":1,"blcGainInterpTab":{"validSize":3,"tab":[)" + rows + "]}}").c_str()));
    char *text = cJSON_Print(t.get());
    std::string out = text;
    cJSON_free(text);
    return out;
}

// The picture's frame number (the writer's 16-byte header at the start of plane 0).
u32 Frame_Of(const std::string &bytes)
{
    u32 f = 0;
    for (int i = 3; i >= 0 && bytes.size() >= 4; --i) f = f << 8 | static_cast<u8>(bytes[static_cast<size_t>(i)]);
    return f;
}

// The RGB24 and NV12 dumps of the newest frame dumped in both formats, moved out of the run's mnt
// folder with whatever else is there as soon as both are written: the next stream restarts the
// frame numbers. A dump line dumps each stream of a result once one of them is due, so the two
// formats share their frames but for a result that came without one of its buffers (on a loaded
// machine): the newest frame of one format alone may never get its pair, so it is not waited for.
// The pictures are paired by the frame in their headers first, not by the number in their names:
// on a loaded machine one result's NV12 buffer was seen named for an older frame than its RGB24
// buffer, with the same picture in both. When no frame is in both, the two dumps of one result
// (one name number) are the pair: one result was seen carrying its RGB24 buffer of the frame
// before its NV12 one, and the next result dumped NV12 alone.
struct dump_pair {
    std::string rgb, nv;  // bytes
};

bool Take_Dumps(const fs::path &mnt, const fs::path &keep, const std::string &phase)
{
    const std::string rgbPrefix = "rgb24_1280_720_id_0_1_", nvPrefix = "nv12_1280_720_id_0_2_";
    // By header frame and by name number.
    std::map<u32, fs::path> rgb, nv, rgbNamed, nvNamed;
    std::vector<fs::path> dumps;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(mnt, ec)) {
        const std::string name = e.path().filename().string();
        for (auto [prefix, into, named] :
             {std::tuple{&rgbPrefix, &rgb, &rgbNamed}, std::tuple{&nvPrefix, &nv, &nvNamed}}) {
            if (name.rfind(*prefix, 0) != 0) continue;
            dumps.push_back(e.path());
            std::ifstream in(e.path(), std::ios::binary);
            std::string head(4, '\0');
            if (!in.read(head.data(), 4)) continue;
            (*into)[Frame_Of(head)] = e.path();
            (*named)[static_cast<u32>(strtoul(name.c_str() + prefix->size(), nullptr, 10))] = e.path();
        }
    }
    fs::path takenRgb, takenNv;
    for (auto [r, n] : {std::pair{&rgb, &nv}, std::pair{&rgbNamed, &nvNamed}})
        for (auto f = r->rbegin(); f != r->rend() && takenRgb.empty(); ++f)
            if (n->count(f->first) != 0) {
                takenRgb = f->second;
                takenNv = (*n)[f->first];
            }
    if (takenRgb.empty()) return false;
    fs::create_directories(keep, ec);
    fs::rename(takenRgb, keep / (phase + ".rgb24"), ec);
    fs::rename(takenNv, keep / (phase + ".nv12"), ec);
    for (const fs::path &path : dumps)
        if (path != takenRgb && path != takenNv) fs::remove(path, ec);
    return true;
}

// The inner half of a patch in pixels.
struct box {
    u32 x0, y0, x1, y1;
};
box Inner(u32 patch)
{
    double r[4] = {};
    EXPECT_TRUE(Sim_Scene_Patch_Rect(patch, r));
    const double w = r[2] - r[0], h = r[3] - r[1];
    return {static_cast<u32>((r[0] + w / 4) * k_w), static_cast<u32>((r[1] + h / 4) * k_h),
            static_cast<u32>((r[2] - w / 4) * k_w), static_cast<u32>((r[3] - h / 4) * k_h)};
}

// Mean R, G, B of a patch in an RGB24 dump.
void Rgb_Mean(const std::string &d, u32 patch, double m[3])
{
    const box b = Inner(patch);
    double s[3] = {};
    u32 n = 0;
    for (u32 y = b.y0; y < b.y1; ++y)
        for (u32 x = b.x0; x < b.x1; ++x, ++n)
            for (u32 k = 0; k < 3; ++k) s[k] += static_cast<u8>(d[(static_cast<size_t>(y) * k_w + x) * 3 + k]);
    for (u32 k = 0; k < 3; ++k) m[k] = n != 0 ? s[k] / n : -1;
}

// Mean Y, Cb, Cr of a patch in an NV12 dump.
void Nv_Mean(const std::string &d, u32 patch, double m[3])
{
    const box b = Inner(patch);
    double s[3] = {};
    u32 n = 0;
    const size_t uv = static_cast<size_t>(k_w) * k_h;
    for (u32 y = b.y0; y < b.y1; ++y)
        for (u32 x = b.x0; x < b.x1; ++x, ++n) {
            s[0] += static_cast<u8>(d[static_cast<size_t>(y) * k_w + x]);
            const size_t c = uv + static_cast<size_t>(y / 2) * k_w + (x & ~1u);
            s[1] += static_cast<u8>(d[c]);
            s[2] += static_cast<u8>(d[c + 1]);
        }
    for (u32 k = 0; k < 3; ++k) m[k] = n != 0 ? s[k] / n : -1;
}

// What a frame of a stream latched (the journal's "grey" rows): R, G, B channel gains, the digital
// gain (4096 = 1.0) and whether the BLC stage was on.
struct latched {
    u32 gains[3] = {};
    u32 dgain = 0;
    bool blc = false;
    bool operator==(const latched &o) const
    {
        return memcmp(gains, o.gains, sizeof gains) == 0 && dgain == o.dgain && blc == o.blc;
    }
};
bool Latched_At(const cJSON *journal, u32 stream, u32 frame, latched *out)
{
    const cJSON *cam = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(journal, "engine"), 0);
    const cJSON *row = nullptr;
    cJSON_ArrayForEach(row, cJSON_GetObjectItemCaseSensitive(cam, "grey"))
    {
        auto at = [row](int i) { return static_cast<u32>(cJSON_GetArrayItem(row, i)->valuedouble); };
        if (cJSON_GetArraySize(row) < 11 || at(0) != frame || at(1) != stream) continue;
        for (int k = 0; k < 3; ++k) out->gains[k] = at(2 + k);
        out->dgain = at(9);
        out->blc = at(10) != 0;
        return true;
    }
    return false;
}

// The grey patch's reflectance ratios R/G and B/G (the neutral row is not exactly neutral).
void Grey_Ratios(u32 patch, double *rg, double *bg)
{
    sim_scene_t scene;
    scene.chart = SIM_CHART_COLORCHECKER;
    double r[4], refl[3];
    ASSERT_TRUE(Sim_Scene_Patch_Rect(patch, r));
    Sim_Scene_Reflectance(scene, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2, refl);
    *rg = refl[0] / refl[1];
    *bg = refl[2] / refl[1];
}

std::string Evt(u32 id, u32 data)
{
    char b[64];
    snprintf(b, sizeof b, "evt:camid=0,id=%x,dirt=0,data=%u\n", id, data);
    return b;
}

// PCE bypassed (its event): these runs judge the levels and gains against the stages before it,
// and the shipped tuning's contrast enhancement would reshape every level by the frame's histogram.
const std::string k_pceOff = "evt:camid=0,id=32601,dirt=0,data=1\n";

const std::string k_board = R"({"ports":[{"port":0,"sensor":"imx415","blackLevel":64,
                                      "impairments":{"noise":false,"vignetting":1,"hotPixels":0,"deadPixels":0,"blur":0}}],"timing":{"delayScale":0},
    "scene":{"colorTemperature":2856,"luminance":2,"timeline":[{"stream":2,"frame":1,"ev":-30}]},"faults":{},
    "isp":{"recordEntries":true}})";

// DGN's channel gains that neutralise the light, relative to G in 1/256.
void Neutral_Gains(u32 *gR, u32 *gB)
{
    double light[3];
    Sim_Scene_Illuminant(k_kelvin, light);
    *gR = static_cast<u32>(std::lround(256 * light[1] / light[0]));
    *gB = static_cast<u32>(std::lround(256 * light[1] / light[2]));
}

std::string Gain_Events(u32 gR, u32 gB) { return Evt(0x31009, gR) + Evt(0x3100A, 256) + Evt(0x3100B, gB); }
std::string Gains_Line(u32 gR, u32 gB)
{
    return "channelGain(" + std::to_string(gR) + ",256,256," + std::to_string(gB) + ")";
}

// A stage that waits for n DGN frame lines after the last, then sends commands.
command_stage Frames(unsigned n, const std::string &commands) { return {k_frameLine, commands, n}; }

// 8-bit means whose rounding a ratio check can bear, below the clip.
bool Rounded_Ok(double m) { return m >= 8.0 && m < 250.0; }
// 2 % of a channel expected at ratio e of G, beyond the half-code rounding of both means.
double Ratio_Tolerance(double g, double e) { return 0.02 * g * e + 0.5 + 0.5 * e; }

// One phase of a run: its dumps' name and what their frame must have latched.
struct phase_want {
    std::string phase;
    u32 stream;
    latched want;
};
using take_fn = std::function<std::function<bool()>(const char *)>;

// Runs lumacam on the board through the stages build makes, each phase dumped twice some frames
// apart (its gates take the dumps "<phase>a" and "<phase>b" out of the running program's root);
// the first dump whose frame latched what the phase set is kept in *d (a dump takes the next frame
// delivered, which may have started before the commands' batch applied).
void Run_Phases(const std::string &name, const std::function<std::vector<command_stage>(const take_fn &)> &build,
                const std::vector<phase_want> &phases, std::map<std::string, dump_pair> *d)
{
    const fs::path keep = fs::path(Test_Env_Dir()) / (name + "_phases");
    fs::remove_all(keep);
    const take_fn take = [name, keep](const char *phase) {
        return std::function<bool()>([name, keep, phase] {
            const fs::path run = Newest_Run(name + "_run");
            return !run.empty() && Take_Dumps(run / "simroot" / "mnt", keep, phase);
        });
    };
    const run_result r = Run_Lumacam_In_Test(name + "_run", {.files = {{"imx415_nor.tun", Tuning_Overlay()}},
                                                             .boardJson = k_board,
                                                             .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 250),
                                                             .stages = build(take)});
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000);
    ASSERT_NE(r.journal, nullptr);
    EXPECT_NE(r.out.find("Parse json imx415_nor.tun success!"), std::string::npos);
    for (const phase_want &ph : phases) {
        std::string tried;
        for (const char *which : {"a", "b"}) {
            dump_pair p;
            p.rgb = Read_File(keep / (ph.phase + which + ".rgb24"));
            p.nv = Read_File(keep / (ph.phase + which + ".nv12"));
            ASSERT_EQ(p.rgb.size(), static_cast<size_t>(k_w) * k_h * 3) << ph.phase << which;
            ASSERT_EQ(p.nv.size(), static_cast<size_t>(k_w) * k_h * 3 / 2) << ph.phase << which;
            latched l;
            const u32 frame = Frame_Of(p.rgb);
            const bool found = Latched_At(r.journal.get(), ph.stream, frame, &l);
            tried += " frame " + std::to_string(frame) + " gains " + std::to_string(l.gains[0]) + "," +
                     std::to_string(l.gains[1]) + "," + std::to_string(l.gains[2]) + " dgain " + std::to_string(l.dgain) +
                     " blc " + std::to_string(l.blc);
            if (found && l == ph.want) {
                (*d)[ph.phase] = p;
                break;
            }
        }
        ASSERT_EQ(d->count(ph.phase), 1u) << "phase " << ph.phase << ": neither dump latched its settings:" << tried;
    }
}

const std::string k_dump = "dump:camid=0,num=1,period=0\n";

// A phase's two dumps, the commands of the next going out with the second's gate.
void Phase_Dumps(std::vector<command_stage> *stages, const take_fn &take, const char *a, const char *b,
                 const std::string &next)
{
    stages->push_back(Frames(6, k_dump));
    stages->push_back({"", "", 1, take(a)});
    stages->push_back(Frames(10, k_dump));
    stages->push_back({"", next, 1, take(b)});
}

// Stream 1: the manual white balance's start gains, the neutralising channel gains, then the ISP
// gain doubled.
TEST(BlackLevelE2e, TheLightTheNeutralisingGainsAndTheDoubledIspGainShowInTheDumps)
{
    u32 gR, gB;
    Neutral_Gains(&gR, &gB);
    std::map<std::string, dump_pair> d;
    Run_Phases(
        "blc_light",
        [&](const take_fn &take) {
            std::vector<command_stage> s = {{"", k_log + k_set + "start\n" + k_lscCcmOff}, {", Sensor Node Done!", k_pceOff}, {k_startGains, ""}};
            Phase_Dumps(&s, take, "1a", "1b", Gain_Events(gR, gB));
            s.push_back({Gains_Line(gR, gB), ""});
            Phase_Dumps(&s, take, "2a", "2b", Evt(0x3100D, 200));
            s.push_back({"ispDGain:8192", ""});
            Phase_Dumps(&s, take, "3a", "3b", "stop\nexit\n");
            return s;
        },
        {{"1", 1, {{546, 273, 454}, 4096, true}}, {"2", 1, {{gR, 256, gB}, 4096, true}}, {"3", 1, {{gR, 256, gB}, 8192, true}}},
        &d);
    if (HasFatalFailure()) return;
    const u32 first[3] = {546, 273, 454};
    double light[3];
    Sim_Scene_Illuminant(k_kelvin, light);
    for (u32 p = SIM_SCENE_NEUTRAL_FIRST; p < SIM_SCENE_NEUTRAL_FIRST + SIM_SCENE_NEUTRAL_NUM; ++p) {
        SCOPED_TRACE("patch " + std::to_string(p));
        double m1[3], m2[3], m3[3], nv2[3], rg, bg;
        Rgb_Mean(d["1"].rgb, p, m1);
        Rgb_Mean(d["2"].rgb, p, m2);
        Rgb_Mean(d["3"].rgb, p, m3);
        Nv_Mean(d["2"].nv, p, nv2);
        Grey_Ratios(p, &rg, &bg);
        // The first dump: the light's colour times the channel gains in effect (the manual white
        // balance's own start gains with BLC's compensation), on the patch's own reflectances.
        const double e1[2] = {light[0] / light[1] * first[0] / first[1] * rg, light[2] / light[1] * first[2] / first[1] * bg};
        for (u32 k = 0; k < 2; ++k)
            if (Rounded_Ok(m1[1]) && Rounded_Ok(m1[2 * k])) {
                EXPECT_NEAR(m1[2 * k], m1[1] * e1[k], Ratio_Tolerance(m1[1], e1[k])) << "channel " << 2 * k;
            }
        // Neutralised: R, G, B equal but for the patch's own reflectances, Cb and Cr at 128.
        const double e2[2] = {rg * gR * light[0] / (256 * light[1]), bg * gB * light[2] / (256 * light[1])};
        for (u32 k = 0; k < 2; ++k) EXPECT_NEAR(m2[2 * k], m2[1] * e2[k], Ratio_Tolerance(m2[1], e2[k])) << 2 * k;
        EXPECT_NEAR(nv2[1], 128.0, 2.0);
        EXPECT_NEAR(nv2[2], 128.0, 2.0);
        // The doubled ISP gain doubles each channel (within 2 % beyond the rounding of both).
        for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(m3[k], 2 * m2[k], 0.04 * m2[k] + 1.5) << k;
    }
}

// Stream 2 is in the dark (the timeline's ev -30 from its first frame): with the neutralising gains
// and the doubled ISP gain the frame is black, and bypassing BLC lifts it to the pedestal.
TEST(BlackLevelE2e, InTheDarkTheFrameIsBlackUntilTheBlackLevelStageIsBypassed)
{
    u32 gR, gB;
    Neutral_Gains(&gR, &gB);
    std::map<std::string, dump_pair> d;
    Run_Phases(
        "blc_dark",
        [&](const take_fn &take) {
            std::vector<command_stage> s = {{"", k_log + k_set + "start\n" + k_lscCcmOff},
                                            {", Sensor Node Done!", k_pceOff},
                                            // A frame delivered before the stop (a stream
                                            // that delivered none is reported as failed).
                                            {k_startGains, k_dump},
                                            {"", "stop\n" + k_set + "start\n" + k_lscCcmOff, 1, take("0")},
                                            {", Sensor Node Done!", k_pceOff},
                                            {k_startGains, ""},
                                            Frames(2, Gain_Events(gR, gB) + Evt(0x3100D, 200)),
                                            {Gains_Line(gR, gB), ""},
                                            {"ispDGain:8192", ""}};
            Phase_Dumps(&s, take, "4a", "4b", Evt(0x30501, 1));
            s.push_back({"BLC event 0x30501", ""});
            Phase_Dumps(&s, take, "5a", "5b", "stop\nexit\n");
            return s;
        },
        {{"4", 2, {{gR, 256, gB}, 8192, true}}, {"5", 2, {{gR, 256, gB}, 8192, false}}}, &d);
    if (HasFatalFailure()) return;
    // Black in the dark; with BLC bypassed the pedestal times the gains in effect (ISP gain 2,
    // the neutralising channel gains) on every patch and the border alike.
    const u32 chGain[3] = {gR, 256, gB};
    double lifted[3];
    for (u32 k = 0; k < 3; ++k) lifted[k] = std::floor((4.0 * k_pedestal * 2 * chGain[k] / 256 + 8) / 16);
    const double luma = 0.2126 * lifted[0] + 0.7152 * lifted[1] + 0.0722 * lifted[2];
    for (u32 p = 0; p < 24; ++p) {
        SCOPED_TRACE("patch " + std::to_string(p));
        double m4[3], m5[3], nv4[3], nv5[3];
        Rgb_Mean(d["4"].rgb, p, m4);
        Rgb_Mean(d["5"].rgb, p, m5);
        Nv_Mean(d["4"].nv, p, nv4);
        Nv_Mean(d["5"].nv, p, nv5);
        for (u32 k = 0; k < 3; ++k) {
            EXPECT_LE(m4[k], 2.0) << k;
            EXPECT_NEAR(m5[k], lifted[k], 2.0) << k;
        }
        EXPECT_LE(nv4[0], 2.0);
        EXPECT_NEAR(nv5[0], luma, 2.0);
    }
    // The whole dark frame too (its first 16 bytes are the writer's header).
    double sum = 0;
    for (size_t i = 16; i < d["4"].rgb.size(); ++i) sum += static_cast<u8>(d["4"].rgb[i]);
    EXPECT_LE(sum / static_cast<double>(d["4"].rgb.size() - 16), 2.0);
}

// The display's snapshot: examples/cmds/display.txt with the white balance manual on the same board,
// the neutralising channel gains sent once the camera runs and the run stopped a few frames after
// DGN shows them (the snapshot is written at close, of the last picture committed).
TEST(BlackLevelE2e, TheDisplayShowsTheGreyPatchesNeutral)
{
    u32 gR, gB;
    Neutral_Gains(&gR, &gB);
    std::string display = Read_File(std::string(LUMACAM_SOURCE_DIR) + "/examples/cmds/display.txt");
    const size_t set = display.find("vFmt=NV12"), start = display.find("start\n");
    ASSERT_NE(set, std::string::npos) << display;
    ASSERT_NE(start, std::string::npos) << display;
    const std::string head = display.substr(0, set + 9) + ",aecMode=0,awbMode=0" + display.substr(set + 9, start + 6 - set - 9) + k_lscCcmOff;
    const std::vector<command_stage> stages = {
        {"", k_log + head},
        {", Sensor Node Done!", ""},
        {k_startGains, ""},
        Frames(2, Gain_Events(gR, gB)),
        {Gains_Line(gR, gB), ""},
        Frames(6, "stop\nexit\n"),
    };
    const run_result r = Run_Lumacam_In_Test("blc_display", {.files = {{"imx415_nor.tun", Tuning_Overlay()}},
                                                             .boardJson = k_board,
                                                             .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 400),
                                                             .stages = stages});
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000);
    const png_rgb png = Read_Png_Rgb(r.root / "display" / "last.png");
    ASSERT_TRUE(png.error.empty()) << png.error;
    ASSERT_EQ(png.rgb.size(), static_cast<size_t>(png.width) * png.height * 3);
    for (u32 p = SIM_SCENE_NEUTRAL_FIRST; p < SIM_SCENE_NEUTRAL_FIRST + SIM_SCENE_NEUTRAL_NUM; ++p) {
        SCOPED_TRACE("patch " + std::to_string(p));
        double r4[4], rg, bg;
        ASSERT_TRUE(Sim_Scene_Patch_Rect(p, r4));
        Grey_Ratios(p, &rg, &bg);
        const double w = r4[2] - r4[0], h = r4[3] - r4[1];
        double m[3] = {};
        u32 n = 0;
        for (u32 y = static_cast<u32>((r4[1] + h / 4) * png.height); y < static_cast<u32>((r4[3] - h / 4) * png.height); ++y)
            for (u32 x = static_cast<u32>((r4[0] + w / 4) * png.width); x < static_cast<u32>((r4[2] - w / 4) * png.width);
                 ++x, ++n)
                for (u32 k = 0; k < 3; ++k) m[k] += png.rgb[(static_cast<size_t>(y) * png.width + x) * 3 + k];
        ASSERT_GT(n, 0u);
        for (double &v : m) v /= n;
        // Each channel is G in the ratio of the patch's reflectances, within 2 codes (the display's
        // own conversion rounds).
        EXPECT_NEAR(m[0], m[1] * rg, 2.0) << m[0] << " " << m[1] << " " << m[2];
        EXPECT_NEAR(m[2], m[1] * bg, 2.0) << m[0] << " " << m[1] << " " << m[2];
        if (p == SIM_SCENE_NEUTRAL_FIRST) {
            EXPECT_GE(m[1], 60.0) << "the white patch is too dark to judge";
        }
    }
}

// Each camera's per-frame batches with BLC's and DGN's words.
using batch_words = journal_batch;
std::map<u32, std::vector<batch_words>> Raw_Gain_Batches(const cJSON *journal)
{
    return Journal_Batches(journal, [](u32 reg) {
        return (reg >= 0x83C01010u && reg <= 0x83C0101Cu) || (reg >= 0x83C011A0u && reg <= 0x83C011C0u);
    });
}

// Two imx415 cameras share the model's tuning and calibration sets. Events on camera 0's BLC and
// DGN change its own batches only; camera 1's BLC and DGN words stay what they were; and the
// shared sets, dumped before and after, are byte-equal, still holding the tuning's out-of-scale
// black level that BLC clips in its own copy.
TEST(BlackLevelE2e, EventsOnCameraZeroLeaveCameraOneAndTheSharedSetsAlone)
{
    json_ptr t(cJSON_Parse(Tuning_Overlay().c_str()));
    ASSERT_NE(t, nullptr);
    cJSON *row = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(
                                        cJSON_GetObjectItemCaseSensitive(
                                            cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(t.get(), "ispParams"), "blc"),
                                            "blcGainInterpTab"),
                                        "tab"),
                                    0);
    ASSERT_NE(row, nullptr);
    cJSON_ReplaceItemInArray(cJSON_GetObjectItemCaseSensitive(row, "params"), 0, cJSON_CreateNumber(0x200000));
    char *text = cJSON_Print(t.get());
    const std::string tun = text;
    cJSON_free(text);

    const std::string board = R"({"ports":[{"port":0,"sensor":"imx415"},{"port":1,"sensor":"imx415"}],
        "timing":{"delayScale":0},"scene":{},"faults":{},"isp":{"recordEntries":true}})";
    const std::string size = ",fps=30,pWidth=1920,pHeight=1080,aecMode=0,awbMode=0\n";
    const std::string sets = "dump:camid=0,analysis=4400000000000000\n";
    const std::string saved = "save /mnt/dump.cal successs";
    const std::string events = Evt(0x30503, 500) + Evt(0x30506, 600) + Evt(0x31009, 300) + Evt(0x3100A, 280) +
                               Evt(0x3100D, 200) + Evt(0x31004, 1) + Evt(0x31005, 3000) + Evt(0x31007, 200) +
                               Evt(0x31001, 1) + Evt(0x30501, 1);
    const fs::path keep = fs::path(Test_Env_Dir()) / "blc_two_sets";
    fs::remove_all(keep);
    const std::string name = "blc_two_run";
    // Once the first dump of the sets is written, it is kept aside before the events go out.
    auto keepSets = [&name, &keep] {
        const fs::path mnt = Newest_Run(name) / "simroot" / "mnt";
        std::error_code ec;
        fs::create_directories(keep, ec);
        for (const char *f : {"dump.tun", "dump.cal"}) fs::copy_file(mnt / f, keep / f, fs::copy_options::overwrite_existing, ec);
        return !ec;
    };
    const std::vector<command_stage> stages = {
        {"", "log:levelMask=3333333343333,ispMask=0x2004\nset:camid=0" + size + "set:camid=1" + size + "start\n" + k_lscCcmOff + "evt:camid=1,id=31E01,dirt=0,data=1\nevt:camid=1,id=30802,dirt=0,data=1\n"},
        // Both cameras past their white balance's start gains (R's compensation is 0 under the
        // clipped level), then the sets are dumped.
        {"CID:0, awb gain input:(512, 256, 426),channelGain(0,273,273,454)", ""},
        {"CID:1, awb gain input:(512, 256, 426),channelGain(0,273,273,454)", ""},
        {"CID:1, FrameN:", "", 4},
        {"CID:0, FrameN:", sets, 2},
        {saved, events, 1, keepSets},
        {"BLC event 0x30501", ""},
        {"CID:1, FrameN:", sets, 8},
        {saved, "stop\nexit\n"},
    };
    const run_result r = Run_Lumacam_In_Test(name, {.files = {{"imx415_nor.tun", tun}},
                                                    .boardJson = board,
                                                    .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 400),
                                                    .stages = stages});
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000);
    ASSERT_NE(r.journal, nullptr);
    // The sets: byte-equal, the tuning's first black level as loaded (above the 20-bit scale).
    const fs::path mnt = r.root / "mnt";
    for (const char *f : {"dump.tun", "dump.cal"}) {
        const std::string before = Read_File(keep / f), after = Read_File(mnt / f);
        ASSERT_FALSE(before.empty()) << f;
        EXPECT_EQ(before, after) << f;
    }
    EXPECT_NE(Read_File(mnt / "dump.tun").find(std::to_string(0x200000)), std::string::npos);
    EXPECT_NE(r.out.find("blcGainInterpTab black levels above 0xfffff taken as 0xfffff"), std::string::npos);
    // Camera 0's batches carry BLC's bypass from some time on; camera 1's BLC and DGN words after it
    // are among the values they took before (the up threshold follows each frame's histogram).
    auto batches = Raw_Gain_Batches(r.journal.get());
    ASSERT_FALSE(batches[0].empty());
    ASSERT_FALSE(batches[1].empty());
    double bypassAt = -1;
    for (const batch_words &b : batches[0])
        if (b.words.count(0x83C01010u) != 0 && (b.words.at(0x83C01010u) >> 31) != 0) {
            bypassAt = b.atMs;
            break;
        }
    ASSERT_GE(bypassAt, 0.0) << "camera 0's batches never bypassed BLC";
    std::map<u32, std::set<u32>> before;
    u32 nBefore = 0, nAfter = 0;
    for (const batch_words &b : batches[1])
        if (b.atMs < bypassAt && b.frame >= 8) {
            ++nBefore;
            for (const auto &[reg, v] : b.words) before[reg].insert(v);
        }
    ASSERT_GE(nBefore, 2u);
    for (const batch_words &b : batches[1]) {
        if (b.atMs < bypassAt) continue;
        ++nAfter;
        for (const auto &[reg, v] : b.words) EXPECT_EQ(before[reg].count(v), 1u) << std::hex << reg << " " << v << " frame " << std::dec << b.frame;
    }
    EXPECT_GE(nAfter, 4u);
    // Camera 0's own words did move: the gain and channel gains the events wrote.
    const batch_words &last0 = batches[0].back();
    EXPECT_EQ(last0.words.at(0x83C011A0u) & 0xFFFFFu, 8192u);
    EXPECT_EQ(last0.words.at(0x83C011A0u) >> 31, 1u);
    EXPECT_EQ(last0.words.at(0x83C011A8u) & 0x0FFF0FFFu, 300u | 280u << 16);
    EXPECT_EQ(last0.words.at(0x83C01010u) >> 31, 1u);
}

}  // namespace
