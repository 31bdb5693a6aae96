// The stages that correct the simulated sensor's and lens's impairments, end to end: lumacam on the
// default board looking at a grey card, with the board's impairments at their defaults (noise,
// vignetting, hot and dead pixels, lens blur, lateral chromatic aberration). A row per block: one run
// dumps the stream's frame with the block at work, bypassed and deliberately misprogrammed (an event
// value a tuner would never choose, or a second run on a wrong calibration table), and the picture
// changes as the block's registers say; the misprogrammed frame fails the row's own check.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ae_run.h"
#include "chart_edge.h"
#include "isp/sim_fringe.h"
#include "isp/sim_impair.h"
#include "scene/sim_scene.h"
#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_paths.h"
#include "test_text.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 k_w = 1920, k_h = 1080;

const char *const k_board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}],"timing":{"delayScale":0},
                                "scene":{"chart":"flat","reflectance":0.18},"faults":{},"isp":{}})";

struct luma_picture {
    std::vector<u8> y;
    std::vector<u8> uv;  // the NV12 chroma plane: Cb, Cr of each 2 x 2 block
    u8 at(u32 x, u32 yy) const { return y[static_cast<size_t>(yy) * k_w + x]; }
    // Cb (c = 0) or Cr (1) of chroma sample i of chroma row j.
    u8 chroma(u32 i, u32 j, u32 c) const { return uv[static_cast<size_t>(j) * k_w + 2 * i + c]; }
};

// Noise of a 256 x 256 patch at the centre: the median absolute deviation, as a standard deviation
// (a stray defect pixel does not move it).
double Centre_Noise(const luma_picture &p)
{
    std::vector<int> v;
    for (u32 y = k_h / 2 - 128; y < k_h / 2 + 128; ++y)
        for (u32 x = k_w / 2 - 128; x < k_w / 2 + 128; ++x) v.push_back(p.at(x, y));
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    const int median = v[v.size() / 2];
    // The deviations are whole codes, so their median alone jumps a whole code (1.5 to 2.5 after
    // the half code of rounding, a noise of 2.2 read as 3.7) where the noise sits near a code's
    // edge. Each code d stands for the deviations from d - 0.5 to d + 0.5 (0 to 0.5 for 0), spread
    // evenly, and the median is read inside its code.
    std::vector<size_t> count;
    for (int x : v) {
        const size_t d = static_cast<size_t>(std::abs(x - median));
        if (d >= count.size()) count.resize(d + 1);
        ++count[d];
    }
    const double half = v.size() / 2.0;
    double below = 0;
    for (size_t d = 0; d < count.size(); ++d) {
        const double lo = d == 0 ? 0.0 : d - 0.5, hi = d + 0.5;
        if (below + count[d] >= half) return 1.4826 * (lo + (hi - lo) * (half - below) / count[d]);
        below += count[d];
    }
    return 0;
}

double Block_Mean(const luma_picture &p, u32 x0, u32 y0, u32 n)
{
    double s = 0;
    for (u32 y = y0; y < y0 + n; ++y)
        for (u32 x = x0; x < x0 + n; ++x) s += p.at(x, y);
    return s / (n * n);
}

// The four corners' mean luma against the centre's (64 x 64 blocks, the corners 16 pixels in).
double Corner_Ratio(const luma_picture &p)
{
    const double centre = Block_Mean(p, k_w / 2 - 32, k_h / 2 - 32, 64);
    const double corners = (Block_Mean(p, 16, 16, 64) + Block_Mean(p, k_w - 80, 16, 64) + Block_Mean(p, 16, k_h - 80, 64) +
                            Block_Mean(p, k_w - 80, k_h - 80, 64)) /
                           4.0;
    return corners / centre;
}

// Pixels 40 codes or more off the median of their eight neighbours: defects (the noise of a grey
// card is a few codes).
u32 Outliers(const luma_picture &p)
{
    u32 n = 0;
    for (u32 y = 1; y + 1 < k_h; ++y) {
        for (u32 x = 1; x + 1 < k_w; ++x) {
            int nb[8], k = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx != 0 || dy != 0) nb[k++] = p.at(x + dx, y + dy);
            std::nth_element(nb, nb + 4, nb + 8);
            n += std::abs(p.at(x, y) - nb[4]) >= 40;
        }
    }
    return n;
}

// One run: the camera streams 1080p NV12; each setting's events go out in turn, and the stream's
// frame is dumped once two frame-rate lines (a second or more of frames) followed them.
std::vector<luma_picture> Run_Settings(const std::string &name, const std::vector<std::string> &settings,
                                       const std::vector<std::pair<std::string, std::string>> &files = {},
                                       const char *board = k_board)
{
    std::vector<command_stage> stages{{"", "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12\nstart\n"}};
    for (size_t i = 0; i < settings.size(); ++i) {
        // The first setting once the camera runs, each later one once the dump before it is out.
        command_stage events{i == 0 ? ", Sensor Node Done!" : "Dumped image:", settings[i]};
        command_stage dump{"", "dump:camid=0,num=1,period=0\n"};
        const size_t dumped = i;
        dump.printed = [dumped](const std::string &out) {
            // Two frame-rate lines after the last dump's (after the start for the first), and frames
            // enough for the setting and the 3A on a slow host: two seconds' at the asked rate for
            // the first, one second's after each later setting.
            size_t from = 0;
            for (size_t k = 0; k < dumped; ++k) from = out.find("Dumped image:", from) + 1;
            if (Count_Of(out.substr(from), "ShowFps: Camera[0]") < 2) return false;
            const std::vector<u32> before = Fps_Frames(out.substr(0, from)), after = Fps_Frames(out, from);
            const u32 base = dumped == 0 || before.empty() ? 0u : before.back();
            return !after.empty() && after.back() >= base + (dumped == 0 ? 60u : 30u);
        };
        stages.push_back(events);
        stages.push_back(dump);
    }
    stages.push_back({"Dumped image:", "stop\nexit\n"});
    run_result r = Run_Lumacam_In_Test(name, {.files = files,
                                              .boardJson = board,
                                              .recordKeep = k_recordKeepShort,
                                              .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300),
                                              .stages = stages});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<luma_picture> out;
    for (size_t at = 0; (at = r.out.find("Dumped image: /mnt/", at)) != std::string::npos; ++at) {
        const size_t from = at + strlen("Dumped image: /mnt/");
        const std::string file = r.out.substr(from, r.out.find(',', from) - from);
        const std::string bytes = Read_File((r.root / "mnt" / file).string());
        EXPECT_EQ(bytes.size(), k_w * k_h * 3 / 2) << file;
        if (bytes.size() != k_w * k_h * 3 / 2) continue;
        luma_picture p;
        p.y.assign(bytes.begin(), bytes.begin() + k_w * k_h);
        p.uv.assign(bytes.begin() + k_w * k_h, bytes.end());
        // The frame stamp in the first bytes is no picture: the row starts at its neighbour's.
        std::fill(p.y.begin(), p.y.begin() + 16, p.y[16]);
        out.push_back(std::move(p));
    }
    EXPECT_EQ(out.size(), settings.size()) << r.out;
    return out;
}

// The committed calibration with every lens-shading mesh lifting each node by the inverse of the
// board's default fall-off there (7 fraction bits, the calibration's mesh scale 1).
std::string Calibration_Correcting_The_Lens()
{
    const sim_impair_t lens = Sim_Impair_Stages(sim_impair_cfg_t{}, sim_impair_words_t{}, 1.0, 0);
    return Tuning_Overlay("imx415", "imx415.cal", [&](cJSON *root) {
        cJSON *lsc = cJSON_GetObjectItemCaseSensitive(root, "lsc");
        if (lsc == nullptr) return false;
        for (const char *band : {"High", "Mid", "Low"}) {
            for (const char *c : {"R", "G", "B"}) {
                const std::string key = std::string("calLscMeshLut") + c + band;
                cJSON *mesh = cJSON_CreateArray();
                for (u32 j = 0; j < SIM_LSC_MESH_SIDE; ++j)
                    for (u32 i = 0; i < SIM_LSC_MESH_SIDE; ++i) {
                        const double g = 1.0 / Sim_Impair_Vignette_At(lens, i / 31.0, j / 31.0);
                        cJSON_AddItemToArray(mesh, cJSON_CreateNumber(std::min(255L, std::lround(128 * g))));
                    }
                if (!cJSON_HasObjectItem(lsc, key.c_str())) return false;
                cJSON_ReplaceItemInObjectCaseSensitive(lsc, key.c_str(), mesh);
            }
        }
        return true;
    });
}

// The committed calibration with its red meshes at half the green's gain and its blue at twice (7
// fraction bits; the committed meshes are flat at 1.0): a tint the white balance, which measures
// ahead of LSC, cannot see.
std::string Calibration_With_Tint()
{
    return Tuning_Overlay("imx415", "imx415.cal", [&](cJSON *root) {
        cJSON *lsc = cJSON_GetObjectItemCaseSensitive(root, "lsc");
        if (lsc == nullptr) return false;
        for (const char *band : {"High", "Mid", "Low"})
            for (const auto &[c, v] : {std::pair<const char *, int>{"R", 64}, {"B", 255}}) {
                const std::string key = std::string("calLscMeshLut") + c + band;
                if (!cJSON_HasObjectItem(lsc, key.c_str())) return false;
                cJSON *mesh = cJSON_CreateArray();
                for (u32 i = 0; i < SIM_LSC_MESH_ENTRIES; ++i) cJSON_AddItemToArray(mesh, cJSON_CreateNumber(v));
                cJSON_ReplaceItemInObjectCaseSensitive(lsc, key.c_str(), mesh);
            }
        return true;
    });
}

// The mean Cb and Cr of a 256 x 256 block at the centre.
std::pair<double, double> Centre_Chroma(const luma_picture &p)
{
    double cb = 0, cr = 0;
    for (u32 j = k_h / 4 - 64; j < k_h / 4 + 64; ++j)
        for (u32 i = k_w / 4 - 128; i < k_w / 4 + 128; ++i) {
            cb += p.chroma(i, j, 0);
            cr += p.chroma(i, j, 1);
        }
    return {cb / (128 * 256), cr / (128 * 256)};
}

// The lens's position with AF off: the motor is never driven, so the lens rests at 0, on its stop,
// where it focuses as at the motor's start code 300: five focus widths further lie at 600.
constexpr s32 k_parkedLens = 0;
constexpr s32 k_fiveWidthsFromRest = 600;

// The colour checker at a focus distance (a lens position), for its edges: the lens blurs them,
// and more the further it is from that focus.
std::string Chart_Board(s32 focusPosition)
{
    return R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}],"timing":{"delayScale":0},"scene":{"chart":"colorchecker","focusPosition":)" +
           std::to_string(focusPosition) + R"(},"faults":{},"isp":{}})";
}
// In focus at the parked lens: the blur is the lens's own.
const std::string k_chartBoard = Chart_Board(k_parkedLens);

std::vector<double> Edge_Profile(const luma_picture &p) { return Chart_Edge_Profile(p.y.data(), k_w, k_h); }
const auto &Edge_Levels = Chart_Edge_Levels;
double Edge_Width(const luma_picture &p) { return Chart_Edge_Width(p.y.data(), k_w, k_h); }

// A white card near the top-left corner of a grey one (its left edge 58 pixels in, at 0.87 of the
// way from the centre to the corner) and one at the centre, for their edges' colour.
const char *const k_edgesScene = R"("scene":{"chart":"flat","reflectance":0.18,
    "patches":[{"rect":[0.03,0.05,0.2,0.3],"reflectance":[0.7,0.7,0.7]},{"rect":[0.4,0.4,0.6,0.6],"reflectance":[0.7,0.7,0.7]}]})";
// The lens's distortion is off: the cards' edges stay where the scene has them.
const std::string k_cornerBoard =
    std::string(R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714","impairments":{"distortion":0}}],"timing":{"delayScale":0},)") +
    k_edgesScene + R"(,"faults":{},"isp":{}})";
// The same without lateral chromatic aberration, so that an edge's colour is the demosaic's alone,
// and without noise, so that a picture without false colour has none at all.
const std::string k_noAberrationBoard = std::string(R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714",)") +
                                        R"("impairments":{"distortion":0,"lateralCaRed":0,"lateralCaBlue":0,"noise":false}}],)" +
                                        R"("timing":{"delayScale":0},)" + k_edgesScene + R"(,"faults":{},"isp":{}})";

// The colour across the left edge of a card (rect x0, y0, x1, y1 of the frame), averaged over the
// middle half of its rows: per chroma sample within 8 of the edge, how far Cb or Cr lies from the
// flat grey's and the card's own (the nearer), in codes (under one code counted as none).
std::vector<double> Edge_Colour(const luma_picture &p, const double rect[4], double *step)
{
    const u32 edge = static_cast<u32>(std::lround(rect[0] * k_w / 2));
    const u32 j0 = static_cast<u32>((rect[1] + 0.25 * (rect[3] - rect[1])) * k_h / 2);
    const u32 j1 = static_cast<u32>((rect[1] + 0.75 * (rect[3] - rect[1])) * k_h / 2);
    auto mean = [&](u32 i, u32 c) {
        double sum = 0;
        for (u32 j = j0; j < j1; ++j) sum += p.chroma(i, j, c);
        return sum / (j1 - j0);
    };
    const double out[2] = {mean(edge - 14, 0), mean(edge - 14, 1)}, in[2] = {mean(edge + 14, 0), mean(edge + 14, 1)};
    std::vector<double> dev;
    for (u32 i = edge - 8; i < edge + 8; ++i) {
        const double cb = mean(i, 0), cr = mean(i, 1);
        const double d = std::min(std::max(std::abs(cb - out[0]), std::abs(cr - out[1])), std::max(std::abs(cb - in[0]), std::abs(cr - in[1])));
        dev.push_back(d < 1.0 ? 0.0 : d);
    }
    double lo = 0, hi = 0;
    for (u32 j = j0; j < j1; ++j) {
        lo += p.at(2 * edge - 28, 2 * j);
        hi += p.at(2 * edge + 28, 2 * j);
    }
    *step = std::abs(hi - lo) / (j1 - j0);
    return dev;
}

// The colour fringe's width at the corner card's left edge, in pixels: a colour difference half the
// luma's step (what a whole shift of red or blue across the edge gives) summed over the samples
// (two pixels each) it covers.
double Fringe_Width(const luma_picture &p)
{
    const double rect[4] = {0.03, 0.05, 0.2, 0.3};
    double step = 0;
    double sum = 0;
    for (double d : Edge_Colour(p, rect, &step)) sum += d;
    return step > 0 ? 2.0 * sum / (0.5 * step) : 0.0;
}

// The largest false colour at the centre card's left edge, codes.
double Edge_False_Colour(const luma_picture &p)
{
    const double rect[4] = {0.4, 0.4, 0.6, 0.6};
    double step = 0;
    const std::vector<double> dev = Edge_Colour(p, rect, &step);
    return *std::max_element(dev.begin(), dev.end());
}

// The committed calibration with a CAC table holding the board's default lens's shift at each block
// of the grid the firmware lays over a 1920 x 1080 image (30 x 17 blocks, 4 rows above), times sign
// (the shipped table is sign 1).
std::string Calibration_With_Cac_Table(double sign)
{
    const sim_impair_cfg_t lens;
    return Tuning_Overlay("imx415", "imx415.cal", [&](cJSON *root) {
        cJSON *cac = cJSON_GetObjectItemCaseSensitive(root, "cac");
        if (cac == nullptr || !cJSON_HasObjectItem(cac, "calCac")) return false;
        cJSON *table = cJSON_CreateArray();
        for (u32 i = 0; i < SIM_CAC_TABLE_WORDS; ++i) {
            const u32 bx = i % 30, by = i / 30;
            const u32 word = by < 17 ? Sim_Fringe_Cac_Word(Sim_Fringe_Lens_Shift(sign * lens.lateralCaRed, sign * lens.lateralCaBlue,
                                                                                 k_w, k_h, 64.0 * bx + 32, 64.0 * by - 4 + 32))
                                     : 0u;
            cJSON_AddItemToArray(table, cJSON_CreateNumber(word));
        }
        cJSON_ReplaceItemInObjectCaseSensitive(cac, "calCac", table);
        return true;
    });
}

// A row's check that the corner's colour fringe falls below 0.4 of its bypassed width (a fringe of
// over a pixel), and below `widest` pixels.
std::function<std::string(const luma_picture &, const luma_picture &)> Fringe_Falls(double widest)
{
    return [widest](const luma_picture &p, const luma_picture &off) {
        const double on = Fringe_Width(p), base = Fringe_Width(off);
        return on < 0.4 * base && on < widest && base > 1.0
                   ? std::string()
                   : "fringe width " + std::to_string(on) + " against " + std::to_string(base) + " bypassed";
    };
}

// The chart panning right by a hundredth of the frame (19 pixels) every frame, for the trail a
// temporal noise reduction leaves behind what moves.
const std::string k_panningBoard =
    R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}],"timing":{"delayScale":0},"scene":{"chart":"colorchecker","focusPosition":)" +
    std::to_string(k_parkedLens) + R"(,"timeline":[{"frame":1,"pan":0.01}]},"faults":{},"isp":{}})";

// The mean of the darkest 2 % of the luma in 40 rows through the middle of the chart's top row of
// patches: the black borders between the patches. A trail of the patches a frame or two before
// lightens them.
double Darkest_Border(const luma_picture &p)
{
    double r[4];
    if (!Sim_Scene_Patch_Rect(0, r)) return 0;
    const u32 mid = static_cast<u32>((r[1] + r[3]) / 2 * k_h);
    std::vector<int> v;
    for (u32 y = mid - 20; y < mid + 20; ++y)
        for (u32 x = 0; x < k_w; ++x) v.push_back(p.at(x, y));
    const size_t n = v.size() / 50;
    std::nth_element(v.begin(), v.begin() + n, v.end());
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += v[i];
    return sum / n;
}

// The mean Y, Cb and Cr over the middle third of a chart patch.
std::array<double, 3> Patch_Mean(const luma_picture &p, u32 patch)
{
    double r[4] = {};
    EXPECT_TRUE(Sim_Scene_Patch_Rect(patch, r));
    const u32 i0 = static_cast<u32>((2 * r[0] + r[2]) / 3 * k_w / 2), i1 = static_cast<u32>((r[0] + 2 * r[2]) / 3 * k_w / 2);
    const u32 j0 = static_cast<u32>((2 * r[1] + r[3]) / 3 * k_h / 2), j1 = static_cast<u32>((r[1] + 2 * r[3]) / 3 * k_h / 2);
    std::array<double, 3> m{};
    for (u32 j = j0; j < j1; ++j)
        for (u32 i = i0; i < i1; ++i) {
            m[0] += (p.at(2 * i, 2 * j) + p.at(2 * i + 1, 2 * j) + p.at(2 * i, 2 * j + 1) + p.at(2 * i + 1, 2 * j + 1)) / 4.0;
            m[1] += p.chroma(i, j, 0);
            m[2] += p.chroma(i, j, 1);
        }
    for (double &v : m) v /= static_cast<double>(i1 - i0) * (j1 - j0);
    return m;
}

// The chart's saturated colours (its third row: blue, green, red, yellow, magenta, cyan): the mean
// distance of their chroma from neutral, codes.
double Colour_Chroma(const luma_picture &p)
{
    double sum = 0;
    for (u32 patch = 12; patch < 18; ++patch) {
        const std::array<double, 3> m = Patch_Mean(p, patch);
        sum += std::hypot(m[1] - 128.0, m[2] - 128.0) / 6.0;
    }
    return sum;
}

// The imx415's normal tuning with its black-level rows at 0, as the built-in tuning had them
// before its sensor's pedestal was measured.
std::string Tuning_Without_Black_Level()
{
    return Tuning_Overlay("imx415", "imx415_nor.tun", [](cJSON *root) {
        cJSON *tab = cJSON_GetObjectItemCaseSensitive(
            cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "ispParams"), "blc"),
                                             "blcGainInterpTab"),
            "tab");
        if (!cJSON_IsArray(tab)) return false;
        const cJSON *row = nullptr;
        cJSON_ArrayForEach(row, tab)
        {
            cJSON *params = cJSON_GetObjectItemCaseSensitive(row, "params");
            for (int k = 0; k < 4; ++k) cJSON_ReplaceItemInArray(params, k, cJSON_CreateNumber(0));
        }
        return true;
    });
}

// The calibration with the unit colour matrix, as it was committed before the sensor's crosstalk
// was measured.
std::string Calibration_With_Unit_Matrix()
{
    return Tuning_Overlay("imx415", "imx415.cal", [](cJSON *root) {
        cJSON *tab = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "ccm"), "calColorMatrixTab");
        cJSON *rows = cJSON_GetObjectItemCaseSensitive(tab, "calColorMatrix");
        if (!cJSON_IsArray(rows)) return false;
        const int unit[9] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
        cJSON_ReplaceItemInArray(rows, 0, cJSON_CreateIntArray(unit, 9));
        return true;
    });
}

struct block_row {
    const char *block;
    std::vector<std::pair<std::string, std::string>> (*files)();
    std::string at_work, bypassed, wrong;
    // The row's check of a picture against the bypassed one (its failure message, empty when it holds).
    std::function<std::string(const luma_picture &, const luma_picture &)> check;
    std::string board = k_board;
    // Where the wrong programming is a tuning file's: it runs alone with these files.
    std::vector<std::pair<std::string, std::string>> (*wrongFiles)() = nullptr;
};

std::vector<block_row> Rows()
{
    return {
        // YNR in manual mode at full strength with a broad weight row; wrong: strength 0.
        {"YNR", nullptr, "evt:camid=0,id=214,dirt=0,data=1\nevt:camid=0,id=33b12,dirt=0,data=256\nevt:camid=0,id=33b13,dirt=0,data=50\n",
         "evt:camid=0,id=33b01,dirt=0,data=1\n", "evt:camid=0,id=33b01,dirt=0,data=0\nevt:camid=0,id=33b12,dirt=0,data=0\n",
         [](const luma_picture &p, const luma_picture &off) {
             const double on = Centre_Noise(p), base = Centre_Noise(off);
             return on < 0.6 * base ? std::string() : "noise " + std::to_string(on) + " against " + std::to_string(base) + " bypassed";
         }},
        // LSC from the calibration's meshes at the tuned strength; wrong: strength 300 of 1024 in
        // manual mode.
        {"LSC", [] { return std::vector<std::pair<std::string, std::string>>{{"imx415.cal", Calibration_Correcting_The_Lens()}}; },
         "", "evt:camid=0,id=31E01,dirt=0,data=1\n",
         "evt:camid=0,id=31E01,dirt=0,data=0\nevt:camid=0,id=206,dirt=0,data=1\nevt:camid=0,id=31E06,dirt=0,data=300\n",
         [](const luma_picture &p, const luma_picture &off) {
             const double on = Corner_Ratio(p), base = Corner_Ratio(off);
             return std::abs(on - 1.0) <= 0.05 && base < 0.9
                        ? std::string()
                        : "corner to centre " + std::to_string(on) + " against " + std::to_string(base) + " bypassed";
         }},
        // LSC's red and blue meshes as committed (alike to the green): no tint against the bypassed
        // picture; wrong: red x0.5 and blue x2, a blue cast. Each dump waits two seconds more: the
        // white balance is still moving the chroma by a few codes two seconds after the start on a
        // loaded host, as much as the row allows.
        {"LSC_Tint", nullptr, "sleep:time=2\n", "evt:camid=0,id=31E01,dirt=0,data=1\nsleep:time=2\n", "sleep:time=2\n",
         [](const luma_picture &p, const luma_picture &off) {
             const auto [cb, cr] = Centre_Chroma(p);
             const auto [cb0, cr0] = Centre_Chroma(off);
             return std::abs(cb - cb0) <= 2.0 && std::abs(cr - cr0) <= 2.0
                        ? std::string()
                        : "chroma " + std::to_string(cb) + ", " + std::to_string(cr) + " against " + std::to_string(cb0) +
                              ", " + std::to_string(cr0) + " bypassed";
         },
         k_board, [] { return std::vector<std::pair<std::string, std::string>>{{"imx415.cal", Calibration_With_Tint()}}; }},
        // DPC in manual mode mending fully (interpolation alpha 256); wrong: alpha 0, as the
        // built-in tunings had it before their defect rows were derived.
        {"DPC", nullptr, "evt:camid=0,id=203,dirt=0,data=1\nevt:camid=0,id=31204,dirt=0,data=256\n",
         "evt:camid=0,id=31201,dirt=0,data=1\n", "evt:camid=0,id=31201,dirt=0,data=0\nevt:camid=0,id=31204,dirt=0,data=0\n",
         [](const luma_picture &p, const luma_picture &off) {
             const u32 on = Outliers(p), base = Outliers(off);
             return on == 0 && base >= 10 ? std::string()
                                          : std::to_string(on) + " defect pixels against " + std::to_string(base) + " bypassed";
         }},
        // DPC as shipped: its detector's thresholds, a few times the sensor's noise, find every
        // stuck pixel; wrong: the median, division and distance thresholds at 4095 (manual mode),
        // above any pixel's departure, so the detector finds none and the table lists none of
        // this sensor's.
        {"DPC_Threshold", nullptr, "", "evt:camid=0,id=31201,dirt=0,data=1\n",
         "evt:camid=0,id=31201,dirt=0,data=0\nevt:camid=0,id=203,dirt=0,data=1\nevt:camid=0,id=31206,dirt=0,data=4095\n"
         "evt:camid=0,id=31208,dirt=0,data=4095\nevt:camid=0,id=31209,dirt=0,data=4095\n",
         [](const luma_picture &p, const luma_picture &off) {
             const u32 on = Outliers(p), base = Outliers(off);
             return on == 0 && base >= 10 ? std::string()
                                          : std::to_string(on) + " defect pixels against " + std::to_string(base) + " bypassed";
         }},
        // BLC from the shipped rows takes the sensor's pedestal off: the chart's black patch lies
        // well below its bypassed, lifted level; wrong: the rows at 0, which leave it lifted.
        {"BLC_Pedestal", nullptr, "", "evt:camid=0,id=30501,dirt=0,data=1\n", "",
         [](const luma_picture &p, const luma_picture &off) {
             const double on = Patch_Mean(p, 23)[0], base = Patch_Mean(off, 23)[0];
             return on < base - 10.0 ? std::string()
                                     : "black patch " + std::to_string(on) + " against " + std::to_string(base) + " bypassed";
         },
         k_chartBoard, [] { return std::vector<std::pair<std::string, std::string>>{{"imx415_nor.tun", Tuning_Without_Black_Level()}}; }},
        // CCM from the shipped calibration takes the sensor's crosstalk back: the chart's colours
        // more saturated than with the matrix bypassed; wrong: the unit matrix, which leaves them
        // as washed out as bypassed.
        {"CCM_Crosstalk", nullptr, "", "evt:camid=0,id=30802,dirt=0,data=1\n", "",
         [](const luma_picture &p, const luma_picture &off) {
             const double on = Colour_Chroma(p), base = Colour_Chroma(off);
             return on > 1.08 * base ? std::string()
                                     : "colour chroma " + std::to_string(on) + " against " + std::to_string(base) + " bypassed";
         },
         k_chartBoard, [] { return std::vector<std::pair<std::string, std::string>>{{"imx415.cal", Calibration_With_Unit_Matrix()}}; }},
        // LSH in manual mode, both stages at strength 1.5 (3 in all) and its clips at their widest;
        // wrong: both stages at 0.
        {"LSH", nullptr,
         "evt:camid=0,id=210,dirt=0,data=1\nevt:camid=0,id=31f19,dirt=0,data=1536\nevt:camid=0,id=31f18,dirt=0,data=1536\n"
         "evt:camid=0,id=31f2e,dirt=0,data=1536\nevt:camid=0,id=31f2d,dirt=0,data=1536\n"
         "evt:camid=0,id=31f38,dirt=0,data=256\nevt:camid=0,id=31f39,dirt=0,data=256\nevt:camid=0,id=31f3a,dirt=0,data=256\n"
         "evt:camid=0,id=31f3e,dirt=0,data=256\nevt:camid=0,id=31f3f,dirt=0,data=256\nevt:camid=0,id=31f40,dirt=0,data=256\n",
         "evt:camid=0,id=31f01,dirt=0,data=1\n",
         "evt:camid=0,id=31f01,dirt=0,data=0\nevt:camid=0,id=31f19,dirt=0,data=0\nevt:camid=0,id=31f18,dirt=0,data=0\n"
         "evt:camid=0,id=31f2e,dirt=0,data=0\nevt:camid=0,id=31f2d,dirt=0,data=0\n",
         [](const luma_picture &p, const luma_picture &off) {
             const double on = Edge_Width(p), base = Edge_Width(off);
             return on < 0.9 * base && base > 1.2 ? std::string()
                                                  : "edge width " + std::to_string(on) + " against " + std::to_string(base) + " bypassed";
         },
         k_chartBoard},
        // CAC from the shipped calibration's table (the default lens's own shifts): the corner's
        // fringe all but gone; wrong: the table's signs turned, as a calibration of the other sign
        // convention would hold it.
        {"CAC", nullptr, "", "evt:camid=0,id=30601,dirt=0,data=1\n", "",
         Fringe_Falls(0.5),
         k_cornerBoard,
         [] { return std::vector<std::pair<std::string, std::string>>{{"imx415.cal", Calibration_With_Cac_Table(-1)}}; }},
        // DPF in manual mode with CAC bypassed (in every setting: the lens's fringe is what DPF
        // acts on): the saturation strength whole, the hue and purple
        // windows' strengths whole at every edge (SAD threshold 0) take the lens's fringe away;
        // wrong: those strengths 0.
        {"DPF", nullptr,
         "evt:camid=0,id=30601,dirt=0,data=1\nevt:camid=0,id=209,dirt=0,data=1\nevt:camid=0,id=31301,dirt=0,data=0\n"
         "evt:camid=0,id=31305,dirt=0,data=0\nevt:camid=0,id=3130a,dirt=0,data=1024\nevt:camid=0,id=31319,dirt=0,data=1024\n"
         "evt:camid=0,id=3131a,dirt=0,data=255\n",
         "evt:camid=0,id=30601,dirt=0,data=1\nevt:camid=0,id=31301,dirt=0,data=1\n",
         "evt:camid=0,id=30601,dirt=0,data=1\nevt:camid=0,id=31301,dirt=0,data=0\nevt:camid=0,id=3130a,dirt=0,data=0\nevt:camid=0,id=31319,dirt=0,data=0\n"
         "evt:camid=0,id=3131a,dirt=0,data=0\n",
         Fringe_Falls(1e9),
         k_cornerBoard},
        // YNR and RTNR as the shipped tuning runs them cost the chart's edge little against both
        // bypassed; wrong: YNR in manual mode at full strength with a broad weight row, a smear.
        {"NR_Smear", nullptr, "", "evt:camid=0,id=33b01,dirt=0,data=1\nevt:camid=0,id=32d01,dirt=0,data=1\n",
         "evt:camid=0,id=33b01,dirt=0,data=0\nevt:camid=0,id=32d01,dirt=0,data=0\nevt:camid=0,id=214,dirt=0,data=1\n"
         "evt:camid=0,id=33b12,dirt=0,data=256\nevt:camid=0,id=33b13,dirt=0,data=50\n",
         [](const luma_picture &p, const luma_picture &off) {
             const double on = Edge_Width(p), base = Edge_Width(off);
             return on < 1.15 * base ? std::string()
                                     : "edge width " + std::to_string(on) + " against " + std::to_string(base) + " bypassed";
         },
         k_chartBoard},
        // LSH as the shipped tuning runs it leaves the grey card's noise nearly as it was (its
        // noise-frequency levels keep it from sharpening the noise); wrong: manual mode, both
        // stages at 1.5 with those levels at 0, which sharpens the noise as it would an edge.
        {"LSH_Noise", nullptr, "", "evt:camid=0,id=31f01,dirt=0,data=1\n",
         "evt:camid=0,id=31f01,dirt=0,data=0\nevt:camid=0,id=210,dirt=0,data=1\nevt:camid=0,id=31f19,dirt=0,data=1536\n"
         "evt:camid=0,id=31f18,dirt=0,data=1536\nevt:camid=0,id=31f2e,dirt=0,data=1536\nevt:camid=0,id=31f2d,dirt=0,data=1536\n"
         "evt:camid=0,id=31f15,dirt=0,data=0\nevt:camid=0,id=31f16,dirt=0,data=0\nevt:camid=0,id=31f17,dirt=0,data=0\n",
         [](const luma_picture &p, const luma_picture &off) {
             const double on = Centre_Noise(p), base = Centre_Noise(off);
             return on < 1.3 * base ? std::string() : "noise " + std::to_string(on) + " against " + std::to_string(base) + " bypassed";
         }},
        // YTNR as the shipped tuning runs it on a panning chart: its motion weights hold the previous
        // frame back where the chart moved, so the borders between the patches stay dark; wrong:
        // manual mode with every 3D motion weight whole and full strength, a trail of the patches.
        {"YTNR_Trail", nullptr, "", "evt:camid=0,id=33c01,dirt=0,data=1\n",
         "evt:camid=0,id=33c01,dirt=0,data=0\nevt:camid=0,id=20e,dirt=0,data=1\nevt:camid=0,id=33c3d,dirt=0,data=256\n"
         "evt:camid=0,id=33c3e,dirt=0,data=256\nevt:camid=0,id=33c3f,dirt=0,data=256\nevt:camid=0,id=33c46,dirt=0,data=256\n",
         [](const luma_picture &p, const luma_picture &off) {
             const double on = Darkest_Border(p), base = Darkest_Border(off);
             return on <= base + 8 ? std::string()
                                   : "borders " + std::to_string(on) + " against " + std::to_string(base) + " bypassed";
         },
         k_panningBoard},
        // The demosaic at work leaves no false colour at an edge, bypassed it does; wrong: infrared
        // processing switched on for a colour scene, which bypasses it (with CCM, DPF, the combiner).
        {"DMS", nullptr, "", "evt:camid=0,id=31101,dirt=0,data=1\n",
         "evt:camid=0,id=31101,dirt=0,data=0\nevt:camid=0,id=31126,dirt=0,data=1\n",
         [](const luma_picture &p, const luma_picture &off) {
             const double on = Edge_False_Colour(p), base = Edge_False_Colour(off);
             return on <= 2.0 && base >= 6.0 ? std::string()
                                             : "false colour " + std::to_string(on) + " against " + std::to_string(base) + " bypassed";
         },
         k_noAberrationBoard},
    };
}

// The lens parked five focus widths (300 steps) off the chart's distance: its edge at least twice
// as wide as with the chart in focus.
TEST(ImpairmentsE2eFocus, TheLensOffTheChartsFocusWidensItsEdge)
{
    const std::vector<luma_picture> focused = Run_Settings("impair_focused", {""}, {}, k_chartBoard.c_str());
    const std::vector<luma_picture> off = Run_Settings("impair_defocused", {""}, {}, Chart_Board(k_fiveWidthsFromRest).c_str());
    ASSERT_EQ(focused.size(), 1u);
    ASSERT_EQ(off.size(), 1u);
    const double sharp = Edge_Width(focused[0]), blurred = Edge_Width(off[0]);
    EXPECT_GT(sharp, 1.0);
    EXPECT_LT(sharp, 3.0);
    EXPECT_GE(blurred, 2.0 * sharp) << "focused " << sharp << ", five focus widths off " << blurred;
    RecordProperty("focused_edge_px", std::to_string(sharp));
    RecordProperty("defocused_edge_px", std::to_string(blurred));
}

// Two white cards on a grey scene focused where the lens rests: one at the scene's distance, one
// at its own (focus position 600, five focus widths from the lens's rest). Each card's left edge shows its own
// distance: the other card's at least twice as wide as the first's.
TEST(ImpairmentsE2eFocus, ACardAtItsOwnDistanceIsBlurredByItAlone)
{
    const double atScene[4] = {0.1, 0.3, 0.4, 0.7}, apart[4] = {0.6, 0.3, 0.9, 0.7};
    const std::string board =
        R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714","impairments":{"distortion":0}}],"timing":{"delayScale":0},
            "scene":{"chart":"flat","reflectance":0.18,"patches":[{"rect":[0.1,0.3,0.4,0.7],"reflectance":[0.7,0.7,0.7]},
            {"rect":[0.6,0.3,0.9,0.7],"reflectance":[0.7,0.7,0.7],"focusPosition":600}]},"faults":{},"isp":{}})";
    const std::vector<luma_picture> p = Run_Settings("impair_card_distance", {""}, {}, board.c_str());
    ASSERT_EQ(p.size(), 1u);
    const double sharp = Edge_Profile_Width(Rect_Edge_Profile(p[0].y.data(), k_w, k_h, atScene));
    const double blurred = Edge_Profile_Width(Rect_Edge_Profile(p[0].y.data(), k_w, k_h, apart));
    EXPECT_GT(sharp, 1.0);
    EXPECT_LT(sharp, 3.0);
    EXPECT_GE(blurred, 2.0 * sharp) << "card at the scene's distance " << sharp << ", five focus widths off " << blurred;
    RecordProperty("card_at_scene_edge_px", std::to_string(sharp));
    RecordProperty("card_apart_edge_px", std::to_string(blurred));
}

// A white card at the lens's focus (focus position 0, the lens at rest) before a grey scene five
// focus widths off (600): the card stands in front, so the scene's blur spreads none of its light
// over its edge, which keeps the width the lens alone gives it (some 2 pixels; 3.6 to 4.1 before).
TEST(ImpairmentsE2eFocus, ACardAtTheFocusKeepsItsEdgeBeforeABlurredScene)
{
    const double card[4] = {0.1, 0.3, 0.4, 0.7};
    const std::string board =
        R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714","impairments":{"distortion":0}}],"timing":{"delayScale":0},
            "scene":{"chart":"flat","reflectance":0.18,"focusPosition":600,"patches":[{"rect":[0.1,0.3,0.4,0.7],
            "reflectance":[0.7,0.7,0.7],"focusPosition":0}]},"faults":{},"isp":{}})";
    const std::vector<luma_picture> p = Run_Settings("impair_card_in_front", {""}, {}, board.c_str());
    ASSERT_EQ(p.size(), 1u);
    const double edge = Edge_Profile_Width(Rect_Edge_Profile(p[0].y.data(), k_w, k_h, card));
    EXPECT_GT(edge, 1.0);
    EXPECT_LT(edge, 2.6) << "the card's edge before the blurred scene";
    RecordProperty("card_in_front_edge_px", std::to_string(edge));
}

class ImpairmentsE2e : public ::testing::TestWithParam<size_t> {};

TEST_P(ImpairmentsE2e, TheBlockCorrectsItsImpairmentAndAWrongProgrammingFailsTheRow)
{
    const block_row row = Rows()[GetParam()];
    SCOPED_TRACE(row.block);
    // The sharpening's settings follow each other within frames; a sanitizer build on a loaded host
    // can dump before the next one is latched, comparing a sharpened edge with itself.
    // The tint row's white balance settles over more frames than a sanitizer build delivers before
    // its first dump, moving the chroma it judges.
    // The temporal blend starts again after a frame gap, which a sanitizer build on a loaded host
    // has: the noise reductions' rows compare pictures with and without it.
    const std::string block = row.block;
    if (!k_realTimeBuild && (block == "LSH" || block == "LSC_Tint" || block == "NR_Smear" || block == "YTNR_Trail"))
        GTEST_SKIP() << "judged in the plain build";
    const auto files = row.files != nullptr ? row.files() : std::vector<std::pair<std::string, std::string>>{};
    std::vector<luma_picture> p;
    if (row.wrongFiles == nullptr) {
        p = Run_Settings(std::string("impair_") + row.block, {row.at_work, row.bypassed, row.wrong}, files, row.board.c_str());
    } else {
        p = Run_Settings(std::string("impair_") + row.block, {row.at_work, row.bypassed}, files, row.board.c_str());
        for (luma_picture &q : Run_Settings(std::string("impair_wrong_") + row.block, {row.wrong}, row.wrongFiles(), row.board.c_str()))
            p.push_back(std::move(q));
    }
    ASSERT_EQ(p.size(), 3u);
    const std::string atWork = row.check(p[0], p[1]);
    EXPECT_TRUE(atWork.empty()) << "at work: " << atWork;
    EXPECT_FALSE(row.check(p[2], p[1]).empty()) << "the misprogrammed frame passes the row's check";
}

INSTANTIATE_TEST_SUITE_P(Blocks, ImpairmentsE2e, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t> &i) { return std::string(Rows()[i.param].block); });

// ---- What a user gets from the shipped calibration ----

// The luma of each corner (32 x 32 blocks, 8 pixels in) against the centre's, and the pixels more
// than 40 codes off the median of the 5 x 5 pixels about them (a grey card's noise is a few codes).
struct flatness {
    double corner[4] = {};
    u32 defects = 0;
};

flatness Flatness_Of(const luma_picture &p)
{
    flatness f;
    const u32 n = 32, in = 8;
    const double centre = Block_Mean(p, k_w / 2 - n / 2, k_h / 2 - n / 2, n);
    const u32 x[4] = {in, k_w - in - n, in, k_w - in - n}, y[4] = {in, in, k_h - in - n, k_h - in - n};
    for (u32 c = 0; c < 4; ++c) f.corner[c] = Block_Mean(p, x[c], y[c], n) / centre;
    for (u32 yy = 2; yy + 2 < k_h; ++yy) {
        for (u32 xx = 2; xx + 2 < k_w; ++xx) {
            int v[25], k = 0;
            for (u32 dy = 0; dy < 5; ++dy)
                for (u32 dx = 0; dx < 5; ++dx) v[k++] = p.at(xx + dx - 2, yy + dy - 2);
            std::nth_element(v, v + 12, v + 25);
            f.defects += std::abs(p.at(xx, yy) - v[12]) > 40;
        }
    }
    return f;
}

// lumacam on the default board with nothing but its built-in tuning and calibration looks at a flat
// grey card: the dumped frame is as flat as the card (every corner within a tenth of the centre's
// luma, where the lens leaves 0.6 of the light) and shows none of the sensor's stuck pixels.
TEST(ShippedCalibrationE2e, AFlatGreyCardComesOutFlatAndWithoutDefectPixels)
{
    const std::vector<luma_picture> p = Run_Settings("shipped_flat", {""});
    ASSERT_EQ(p.size(), 1u);
    const flatness f = Flatness_Of(p[0]);
    const char *const names[4] = {"top left", "top right", "bottom left", "bottom right"};
    for (u32 c = 0; c < 4; ++c) {
        printf("%s corner: %.3f of the centre's luma\n", names[c], f.corner[c]);
        EXPECT_GE(f.corner[c], 0.90) << names[c];
        EXPECT_LE(f.corner[c], 1.10) << names[c];
    }
    printf("defect pixels: %u\n", f.defects);
    EXPECT_EQ(f.defects, 0u);
}

// The pixels more than 40 codes off the median of the 5 x 5 pixels about them (y << 16 | x).
std::vector<u32> Outlier_Sites(const luma_picture &p)
{
    std::vector<u32> v;
    for (u32 yy = 2; yy + 2 < k_h; ++yy) {
        for (u32 xx = 2; xx + 2 < k_w; ++xx) {
            int w[25], k = 0;
            for (u32 dy = 0; dy < 5; ++dy)
                for (u32 dx = 0; dx < 5; ++dx) w[k++] = p.at(xx + dx - 2, yy + dy - 2);
            std::nth_element(w, w + 12, w + 25);
            if (std::abs(p.at(xx, yy) - w[12]) > 40) v.push_back(yy << 16 | xx);
        }
    }
    return v;
}

// The same card in every light the camera meets, from bright to so dim that the sensor runs at its
// highest gain and the ISP adds its own on top (from about 0.03 down): the shipped defect
// correction, keyed by the total gain, still finds the sensor's stuck pixels where the ISP's gain
// is not yet applied and the card's signal at the block is that gain's share smaller. Two frames a
// second apart are dumped: a stuck pixel is off its neighbourhood at the same place in both, where
// the noise's tails (at the highest gains a few hundred pixels a frame pass 40 codes, the
// sharpening lifting the bright side) fall at new places every frame.
class ShippedDefectsE2e : public ::testing::TestWithParam<double> {};

TEST_P(ShippedDefectsE2e, AFlatCardShowsNoStuckPixelInAnyLight)
{
    const double luminance = GetParam();
    const std::string board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}],"timing":{"delayScale":0},
                                  "scene":{"chart":"flat","reflectance":0.18,"luminance":)" +
                              std::to_string(luminance) + R"(},"faults":{},"isp":{}})";
    const std::vector<luma_picture> p = Run_Settings("shipped_defects", {"", ""}, {}, board.c_str());
    ASSERT_EQ(p.size(), 2u);
    const std::vector<u32> a = Outlier_Sites(p[0]), b = Outlier_Sites(p[1]);
    std::vector<u32> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    printf("luminance %.3f: %zu and %zu pixels more than 40 codes off their 5 x 5 median, %zu at the same place\n",
           luminance, a.size(), b.size(), both.size());
    for (const u32 at : both) ADD_FAILURE() << "stuck at (" << (at & 0xFFFF) << ", " << (at >> 16) << ")";
}

INSTANTIATE_TEST_SUITE_P(Lights, ShippedDefectsE2e, ::testing::Values(0.5, 0.05, 0.02, 0.01, 0.005),
                         [](const ::testing::TestParamInfo<double> &i) {
                             return "L" + std::to_string(static_cast<int>(std::lround(i.param * 1000)));
                         });

// A plane of an output's dump as doubles on the 8-bit scale: NV12's luma, RGB24's green (the card
// is grey).
struct plane {
    u32 w = 0, h = 0;
    std::vector<double> v;
    double at(u32 x, u32 y) const { return v[static_cast<size_t>(y) * w + x]; }
};

plane Plane_Of(const std::string &format, const std::string &bytes, u32 w, u32 h)
{
    plane p;
    p.w = w;
    p.h = h;
    p.v.resize(static_cast<size_t>(w) * h);
    auto b = [&](size_t i) { return static_cast<double>(static_cast<u8>(bytes[i])); };
    for (size_t i = 0; i < p.v.size(); ++i) {
        p.v[i] = format == "nv12" ? b(i) : b(3 * i + 1);
    }
    // The frame stamp in the first bytes is no picture.
    for (u32 i = 0; i < 16; ++i) p.v[i] = p.v[16];
    return p;
}

double Plane_Mean(const plane &p, u32 x0, u32 y0, u32 n)
{
    double s = 0;
    for (u32 y = y0; y < y0 + n; ++y)
        for (u32 x = x0; x < x0 + n; ++x) s += p.at(x, y);
    return s / (n * n);
}

// The four corners' mean (32 x 32 blocks, 8 pixels in) against the centre's.
double Plane_Corner_Ratio(const plane &p)
{
    const u32 n = 32, in = 8;
    const double corners = Plane_Mean(p, in, in, n) + Plane_Mean(p, p.w - in - n, in, n) + Plane_Mean(p, in, p.h - in - n, n) +
                           Plane_Mean(p, p.w - in - n, p.h - in - n, n);
    return corners / 4.0 / Plane_Mean(p, p.w / 2 - n / 2, p.h / 2 - n / 2, n);
}

// The standard deviation of a 128 x 128 patch at the centre, 8-bit codes.
double Plane_Noise(const plane &p)
{
    const u32 n = 128;
    const double mean = Plane_Mean(p, p.w / 2 - n / 2, p.h / 2 - n / 2, n);
    double sq = 0;
    for (u32 y = p.h / 2 - n / 2; y < p.h / 2 + n / 2; ++y)
        for (u32 x = p.w / 2 - n / 2; x < p.w / 2 + n / 2; ++x) sq += (p.at(x, y) - mean) * (p.at(x, y) - mean);
    return std::sqrt(sq / (n * n));
}

// An RGB24 output carries the impairments and their corrections as NV12 does: one run streams it
// and NV12 at 1280 x 720 from the grey card, with LSC correcting the lens from the calibration's
// meshes, then bypassed; each dump shows the sensor's noise, and the fall-off only while LSC is
// bypassed.
TEST(ImpairmentsE2eFormats, AnRgbOutputShowsTheNoiseAndTheFallOffAndItsCorrectionAsNv12Does)
{
    constexpr u32 w = 1280, h = 720;
    const std::vector<std::string> settings = {"", "evt:camid=0,id=31E01,dirt=0,data=1\n"};
    std::vector<command_stage> stages{{"", "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,vFmt=RGB24,"
                                           "v1Width=1280,v1Height=720,v1Fmt=NV12\nstart\n"}};
    // Where the k-th dump of both outputs is out (npos before): a dump line may catch a stream twice.
    auto both = [](const std::string &out, size_t k) {
        size_t end = 0;
        for (const char *f : {"Dumped image: /mnt/rgb24", "Dumped image: /mnt/nv12"}) {
            size_t at = 0;
            for (size_t n = 0; n < k; ++n) {
                at = out.find(f, at);
                if (at == std::string::npos) return std::string::npos;
                at++;
            }
            end = std::max(end, at);
        }
        return end;
    };
    for (size_t i = 0; i < settings.size(); ++i) {
        // Each setting once the camera runs and both dumps before it are out; its dump two
        // frame-rate lines later.
        command_stage setting{i == 0 ? ", Sensor Node Done!" : "", settings[i]};
        setting.printed = [both, i](const std::string &out) { return both(out, i) != std::string::npos; };
        // Counted in frames, not lines or seconds: a loaded host streams at a few frames a second,
        // and the setting reaches a dumped frame only after the pipeline's frames in flight.
        command_stage dump{"", "dump:camid=0,num=1,period=0\n"};
        dump.printed = [both, i, setting = settings[i]](const std::string &out) {
            const size_t from = both(out, i);
            if (from == std::string::npos) return false;
            const size_t at = setting.empty() ? from : out.find(setting.substr(0, setting.size() - 1), from);
            if (at == std::string::npos) return false;
            const std::vector<u32> before = Fps_Frames(out.substr(0, at)), after = Fps_Frames(out, at);
            return !after.empty() && after.back() >= (before.empty() ? 0u : before.back()) + 10;
        };
        stages.push_back(setting);
        stages.push_back(dump);
    }
    command_stage last{"", "stop\nexit\n"};
    last.printed = [both, n = settings.size()](const std::string &out) { return both(out, n) != std::string::npos; };
    stages.push_back(last);
    const run_result r = Run_Lumacam_In_Test("impair_formats", {.files = {{"imx415.cal", Calibration_Correcting_The_Lens()}},
                                                                 .boardJson = k_board,
                                                                 .recordKeep = k_recordKeepShort,
                                                                 .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300),
                                                                 .stages = stages});
    ASSERT_EQ(r.status, 0) << r.out;
    // The dumps in the order they were written. A dump line may catch a stream on two frames: the
    // first setting's are each format's first, the second setting's each format's last.
    std::vector<std::pair<std::string, plane>> dumps;
    for (size_t at = 0; (at = r.out.find("Dumped image: /mnt/", at)) != std::string::npos; ++at) {
        const size_t from = at + strlen("Dumped image: /mnt/");
        const std::string file = r.out.substr(from, r.out.find(',', from) - from);
        const std::string format = file.substr(0, file.find('_'));
        const std::string bytes = Read_File((r.root / "mnt" / file).string());
        const size_t size = format == "rgb24" ? w * h * 3 : w * h * 3 / 2;
        ASSERT_EQ(bytes.size(), size) << file;
        dumps.emplace_back(format, Plane_Of(format, bytes, w, h));
    }
    auto of = [&](const std::string &format, bool first) -> const plane * {
        const plane *found = nullptr;
        for (const auto &[f, p] : dumps) {
            if (f != format) continue;
            found = &p;
            if (first) break;
        }
        return found;
    };
    for (bool corrected : {true, false}) {
        const plane *rgb = of("rgb24", corrected), *nv12 = of("nv12", corrected);
        ASSERT_NE(rgb, nullptr) << r.out;
        ASSERT_NE(nv12, nullptr) << r.out;
        for (const plane *p : {nv12, rgb}) {
            SCOPED_TRACE(std::string(p == rgb ? "RGB24" : "NV12") + (corrected ? ", LSC at work" : ", LSC bypassed"));
            const double ratio = Plane_Corner_Ratio(*p);
            if (corrected) EXPECT_NEAR(ratio, 1.0, 0.05);
            else EXPECT_LT(ratio, 0.9);
            // The noise as NV12's of the same setting.
            const double noise = Plane_Noise(*p), reference = Plane_Noise(*nv12);
            EXPECT_GT(reference, 0.7);
            EXPECT_GT(noise, 0.6 * reference);
            EXPECT_LT(noise, 1.6 * reference);
            RecordProperty(std::string(p == rgb ? "rgb" : "nv12") + (corrected ? "_on" : "_off"),
                           std::to_string(ratio) + " " + std::to_string(noise));
        }
    }
}


// ---- The shipped tuning's image-quality rows against the board's noise and lens ----
//
// lumacam on the default board's imx415 with its built-in tuning looks at the colour checker, once
// brightly lit (the exposure reaches its level at unity gain) and once dimly (the AE runs out of
// exposure time and raises the analogue gain); frames are dumped once the exposure holds. Each
// light runs twice: with the shipped noise-reduction and sharpening rows, and with those rows at
// 0 as the built-in set had them before it was tuned (the blocks programmed, at no strength): the
// noise must fall below 0.7 of that, and the edge narrow with its overshoot within 15 % of the step.

// The neutral patches the rows are judged on: 21 (neutral 5) for the noise, 20 (neutral 6.5)
// for its left edge against the chart's border.
constexpr u32 k_noisePatch = 21;

// The noise of the middle half of a chart patch: the standard deviation of its luma about the plane
// that fits it best (the lens's fall-off tilts a patch away from the centre), leaving out defect
// pixels: those 6 deviations (by the median absolute one), and at least 20
// codes, off the patch's median.
double Patch_Noise(const luma_picture &p, u32 patch)
{
    double r[4];
    if (!Sim_Scene_Patch_Rect(patch, r)) return 0;
    const double w = r[2] - r[0], h = r[3] - r[1];
    const u32 x0 = static_cast<u32>((r[0] + w / 4) * k_w), x1 = static_cast<u32>((r[2] - w / 4) * k_w);
    const u32 y0 = static_cast<u32>((r[1] + h / 4) * k_h), y1 = static_cast<u32>((r[3] - h / 4) * k_h);
    std::vector<int> v;
    for (u32 y = y0; y < y1; ++y)
        for (u32 x = x0; x < x1; ++x) v.push_back(p.at(x, y));
    if (v.size() < 16) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    const int median = v[v.size() / 2];
    for (int &x : v) x = std::abs(x - median);
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    const double reject = std::max(20.0, 6 * 1.4826 * v[v.size() / 2]);
    // Least squares of luma = a + b x + c y over the kept pixels, x and y about the window's centre.
    const double cx = (x0 + x1 - 1) / 2.0, cy = (y0 + y1 - 1) / 2.0;
    double n = 0, sz = 0, sxz = 0, syz = 0, sxx = 0, syy = 0;
    for (u32 y = y0; y < y1; ++y)
        for (u32 x = x0; x < x1; ++x) {
            const int z = p.at(x, y);
            if (std::abs(z - median) >= reject) continue;
            const double dx = x - cx, dy = y - cy;
            n += 1, sz += z, sxz += dx * z, syz += dy * z, sxx += dx * dx, syy += dy * dy;
        }
    // The window is a rectangle about its centre, so the terms' cross sums vanish (but for the few
    // pixels left out, which move the fit by far less than a code).
    const double a = sz / n, b = sxz / sxx, c = syz / syy;
    double ss = 0;
    for (u32 y = y0; y < y1; ++y)
        for (u32 x = x0; x < x1; ++x) {
            const int z = p.at(x, y);
            if (std::abs(z - median) >= reject) continue;
            const double e = z - (a + b * (x - cx) + c * (y - cy));
            ss += e * e;
        }
    return std::sqrt(ss / n);
}

// How far the profile across the edge Edge_Width measures goes beyond its two levels, as a share
// of the step between them (0: no over- or undershoot).
double Edge_Overshoot(const luma_picture &p)
{
    const std::vector<double> v = Edge_Profile(p);
    if (v.empty()) return 1;
    const auto [lo, hi] = Edge_Levels(v);
    const double step = std::abs(hi - lo);
    if (step < 1) return 1;
    const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
    return std::max({*mx - std::max(lo, hi), std::min(lo, hi) - *mn, 0.0}) / step;
}

// imx415_nor.tun with the noise reductions' and the sharpening's rows at 0: one row of zeros per
// table, as the set stood before these rows were tuned.
std::string Tuning_Without_Iq_Rows()
{
    return Tuning_Overlay("imx415", "imx415_nor.tun", [](cJSON *root) {
        cJSON *isp = cJSON_GetObjectItemCaseSensitive(root, "ispParams");
        for (const auto &[block, table] : {std::pair{"ynr", "ynrInterpTab"}, std::pair{"cnr", "cnrInterpTab"},
                                           std::pair{"rnr", "rnrGainInterpTab"}, std::pair{"tnr", "tnrInterpTab"},
                                           std::pair{"lsh", "lshInterpTab"}}) {
            cJSON *tab = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(isp, block), table);
            cJSON *rows = cJSON_GetObjectItemCaseSensitive(tab, "tab");
            cJSON *first = cJSON_GetArrayItem(rows, 0);
            cJSON *params = cJSON_GetObjectItemCaseSensitive(first, "params");
            if (!cJSON_IsArray(params)) return false;
            const std::vector<int> zeros(static_cast<size_t>(cJSON_GetArraySize(params)), 0);
            cJSON *row = cJSON_CreateObject();
            cJSON_AddNumberToObject(row, "region", 1024);
            cJSON_AddItemToObject(row, "params", cJSON_CreateIntArray(zeros.data(), static_cast<int>(zeros.size())));
            cJSON *one = cJSON_CreateArray();
            cJSON_AddItemToArray(one, row);
            cJSON_ReplaceItemInObjectCaseSensitive(tab, "validSize", cJSON_CreateNumber(1));
            cJSON_ReplaceItemInObjectCaseSensitive(tab, "tab", one);
        }
        return true;
    });
}

// The figures a run's settled frames give: the median of each over the frames dumped, so one frame
// that a loaded host let go out with a late setting does not decide.
struct settled_figures {
    double gain = 0;  // the analogue gain in effect over the run's last frames (1.0 = unity)
    double noise = 0, width = 0, overshoot = 0;
    bool ok = false;
};

constexpr u32 k_settledDumps = 3;

// One run on the colour checker at `luminance`: three frames in a row dumped once the exposure
// holds (ten stable frames in a row from frame 20 on, or frame 60 if it never does). PCE is
// bypassed by its event: its curve, equalising the chart's few dense greys, is two or three times
// as steep on one side of a histogram bin's edge as on the other, so a patch a code brighter in
// one run than in the other would show its noise at another scale.
settled_figures Settled_Figures(const std::string &name, double luminance,
                                const std::vector<std::pair<std::string, std::string>> &files)
{
    const std::string board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}],"timing":{"delayScale":0},
                                  "scene":{"chart":"colorchecker","focusPosition":)" + std::to_string(k_parkedLens) + R"(,"luminance":)" +
                              std::to_string(luminance) + R"(},"faults":{},"isp":{}})";
    command_stage dump{"", "dump:camid=0,num=" + std::to_string(k_settledDumps) + ",period=0\n"};
    dump.printed = [](const std::string &out) { return (Ae_Frame(out) >= 20 && Ae_Holds(out)) || Ae_Frame(out) >= 60; };
    command_stage end{"Dumped image:", "stop\nexit\n"};
    end.times = k_settledDumps;
    const std::vector<command_stage> stages{
        {"", "log:levelMask=4333333333333\nset:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12\nstart\n"},
        {", Sensor Node Done!", "evt:camid=0,id=32601,dirt=0,data=1\n"}, dump, end};
    const run_result r = Run_Lumacam_In_Test(name, {.files = files,
                                                    .boardJson = board,
                                                    .recordKeep = k_recordKeepShort,
                                                    .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300),
                                                    .stages = stages});
    settled_figures f;
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<double> noise, width, overshoot;
    for (size_t at = 0; (at = r.out.find("Dumped image: /mnt/", at)) != std::string::npos; ++at) {
        const size_t from = at + strlen("Dumped image: /mnt/");
        const std::string file = r.out.substr(from, r.out.find(',', from) - from);
        const std::string bytes = Read_File((r.root / "mnt" / file).string());
        EXPECT_EQ(bytes.size(), k_w * k_h * 3 / 2) << file;
        if (bytes.size() != k_w * k_h * 3 / 2) continue;
        luma_picture p;
        p.y.assign(bytes.begin(), bytes.begin() + k_w * k_h);
        std::fill(p.y.begin(), p.y.begin() + 16, p.y[16]);
        noise.push_back(Patch_Noise(p, k_noisePatch));
        width.push_back(Edge_Width(p));
        overshoot.push_back(Edge_Overshoot(p));
    }
    EXPECT_EQ(noise.size(), k_settledDumps) << r.out;
    std::vector<journal_exposure> e = Journal_Exposures(r.journal.get());
    std::erase_if(e, [](const journal_exposure &x) { return x.camera != 0; });
    EXPECT_GE(e.size(), 10u);
    if (noise.size() != k_settledDumps || e.size() < 10) return f;
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    f.noise = median(noise);
    f.width = median(width);
    f.overshoot = median(overshoot);
    for (size_t i = e.size() - 10; i < e.size(); ++i) f.gain += e[i].gain;
    f.gain /= 10 * 1024.0;
    f.ok = true;
    return f;
}

struct light_row {
    const char *name;
    double luminance;
    double minGain, maxGain;  // the analogue gain the AE must hold for the row to be the one it says
    // The sharpened edge's width at most this share of the unsharpened one's: an eighth narrower at
    // unity gain, a twentieth at the highest gain, where the rows sharpen half as much.
    double widthShare;
};

// Bright: the exposure reaches its level at unity gain. Dim: the AE runs out of exposure time at
// the frame rate and holds the imx415's highest analogue gain (11.3x).
const light_row k_lights[] = {
    {"LowGain", 2.0, 1.0, 1.5, 0.875},
    {"HighGain", 0.02, 8.0, 11.4, 0.95},
};

// The row's name where the test names it (the record's bytes hold an address).
void PrintTo(const light_row &row, std::ostream *os) { *os << row.name; }

class ShippedIqRowsE2e : public ::testing::TestWithParam<light_row> {};

TEST_P(ShippedIqRowsE2e, LowerTheNoiseAndNarrowTheEdgeWithoutRinging)
{
    // The shipped temporal blend's share of the noise it takes needs consecutive frames, which a
    // sanitizer build on a loaded host does not deliver.
    if (!k_realTimeBuild) GTEST_SKIP() << "judged in the plain build";
    const light_row row = GetParam();
    const std::string zeroed = Tuning_Without_Iq_Rows();
    ASSERT_FALSE(zeroed.empty());
    const settled_figures on = Settled_Figures(std::string("iqrows_shipped_") + row.name, row.luminance, {});
    const settled_figures off = Settled_Figures(std::string("iqrows_zero_") + row.name, row.luminance, {{"imx415_nor.tun", zeroed}});
    ASSERT_TRUE(on.ok && off.ok);
    const std::string figures = std::string(row.name) + ": gain " + std::to_string(on.gain) + " (" + std::to_string(off.gain) +
                                " at 0), noise " + std::to_string(on.noise) + " against " + std::to_string(off.noise) +
                                ", edge " + std::to_string(on.width) + " px against " + std::to_string(off.width) +
                                ", overshoot " + std::to_string(on.overshoot) + " of the step against " +
                                std::to_string(off.overshoot);
    RecordProperty("figures", figures);
    SCOPED_TRACE(figures);
    for (const double g : {on.gain, off.gain}) {
        EXPECT_GE(g, row.minGain);
        EXPECT_LE(g, row.maxGain);
    }
    EXPECT_LT(on.noise, 0.7 * off.noise);
    // The lens's blur widens the edge to over a pixel and a fifth unsharpened.
    EXPECT_GT(off.width, 1.2);
    EXPECT_LT(on.width, row.widthShare * off.width);
    EXPECT_LE(on.overshoot, 0.15);
}

INSTANTIATE_TEST_SUITE_P(Gains, ShippedIqRowsE2e, ::testing::ValuesIn(k_lights),
                         [](const ::testing::TestParamInfo<light_row> &i) { return std::string(i.param.name); });

}  // namespace
