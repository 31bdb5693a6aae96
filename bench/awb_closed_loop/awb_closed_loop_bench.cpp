// AWB closed loop end to end: runs lumacam on the default board's imx415 looking at a grey card and
// at the colour chart under 2856, 5003 and 6504 K and under a light that changes from 2856 to 6504 K
// at frame 120 while streaming, and prints per run the frames from the light to the first run of
// ten AWB_STABLE=1 frames and the mean and worst angular error (degrees) of the neutral patches
// after DGN (the simulation's journal) over the frames after that run; then the chart under seven
// lights from 2300 K to 12000 K in one run, with a cold start under 6500 K (see Range).
// Usage: bench_awb_closed_loop [work folder [image folder]]. With an image folder it also runs the
// chart at 2856 K with the AWB held ("awbMode=0", the start gains) and writes chart_awb_off.png and
// chart_awb_on.png there: the chart as the simulated ISP's DGN stage makes it with the channel
// gains the run's last frame latched, and prints how far the six neutral patches lie apart.
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "awb_run.h"
#include "isp/sim_output_stages.h"
#include "isp/sim_stats.h"
#include "scene/sim_scene.h"

namespace {

namespace fs = std::filesystem;

constexpr char k_log[] = "log:levelMask=4333333544333,sw3aMask=2,ispMask=1\n";

run_result Run(const fs::path &dir, const std::string &scene, u32 seconds, bool held = false)
{
    const std::string set = std::string("set:camid=0,fps=30,pWidth=1920,pHeight=1080") + (held ? ",awbMode=0" : "");
    lumacam_run run = {.dir = dir,
                       .commands = std::string(k_log) + set + "\nstart\nsleep:time=" + std::to_string(seconds) +
                                   "\nstop\nexit\n",
                       .timeout = std::chrono::seconds(180)};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": )" + scene + "}";
    return Run_Lumacam_Process(run);
}

void Report(const char *what, const run_result &r, u32 from, u32 to)
{
    const auto frames = Awb_Frames(r.out);
    const auto grey = Awb_Grey_Rows(r.journal.get());
    const u32 stable = Awb_Stable_From(frames, from);
    double mean = 0, worst = 0;
    u32 n = 0;
    for (auto it = grey.lower_bound(stable != 0 ? stable + 10 : to); it != grey.end() && it->first < to; ++it) {
        mean += it->second.mean;
        worst = std::max(worst, it->second.worst);
        n++;
    }
    printf("%-34s frames to a stable run: %4d   grey error over %3u frames: mean %.3f deg, worst %.3f deg\n", what,
           stable != 0 ? static_cast<int>(stable - from) : -1, n, n != 0 ? mean / n : 0.0, worst);
}

// The chart as DGN makes it with the last frame's latched gains, at a brightness that puts the white
// patch near 80 % of the 10-bit scale; the neutral patches' R, G, B in `neutral`.
bool Write_Chart(const fs::path &file, const run_result &r, double kelvin, std::vector<std::array<double, 3>> *neutral)
{
    const auto grey = Awb_Grey_Rows(r.journal.get());
    if (grey.empty()) return false;
    const grey_row &g = grey.rbegin()->second;
    sim_scene_t scene;
    scene.chart = SIM_CHART_COLORCHECKER;
    scene.colorTemperature = kelvin;
    sim_output_stages_t st;
    st.dgn = true;
    for (int c = 0; c < 3; c++) st.chGain[c] = g.gain[c];
    double illum[3];
    Sim_Scene_Illuminant(kelvin, illum);
    // White (0.88) after the gains at about 800 codes in its brightest channel.
    double top = 0;
    for (int c = 0; c < 3; c++) top = std::max(top, 0.88 * illum[c] * g.gain[c] / 256.0);
    const double scale = 800.0 / top;
    constexpr u32 w = 960, h = 540;
    std::vector<u8> rgb(w * h * 3);
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x < w; x++) {
            double v[3];
            Sim_Stats_Sample(scene, (x + 0.5) / w, (y + 0.5) / h, scale, 1.0, v);
            Sim_Output_Stages_Apply(st, v);
            for (int c = 0; c < 3; c++) rgb[(y * w + x) * 3 + c] = static_cast<u8>(std::clamp(std::lround(v[c] / 4), 0l, 255l));
        }
    neutral->clear();
    for (u32 p = 0; p < SIM_SCENE_NEUTRAL_NUM; p++) {
        double rect[4];
        Sim_Scene_Patch_Rect(SIM_SCENE_NEUTRAL_FIRST + p, rect);
        double v[3];
        Sim_Stats_Sample(scene, (rect[0] + rect[2]) / 2, (rect[1] + rect[3]) / 2, scale, 1.0, v);
        Sim_Output_Stages_Apply(st, v);
        neutral->push_back({v[0], v[1], v[2]});
    }
    FILE *f = fopen(file.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (u32 y = 0; y < h; y++) png_write_row(png, rgb.data() + y * w * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return true;
}

void Images(const fs::path &work, const fs::path &out)
{
    fs::create_directories(out);
    const std::string chart = R"({"chart": "colorchecker", "colorTemperature": 2856})";
    for (bool held : {true, false}) {
        const run_result r = Run(work / (held ? "chart_off" : "chart_on"), chart, 6, held);
        const fs::path file = out / (held ? "chart_awb_off.png" : "chart_awb_on.png");
        std::vector<std::array<double, 3>> n;
        if (!Write_Chart(file, r, 2856, &n)) {
            printf("%s: not written\n", file.c_str());
            continue;
        }
        // Spread of the neutral patches' R/G and B/G (1: all alike) and of their chromaticity.
        double lo[2] = {1e9, 1e9}, hi[2] = {0, 0};
        for (const auto &v : n) {
            if (v[1] <= 0) continue;
            const double q[2] = {v[0] / v[1], v[2] / v[1]};
            for (int k = 0; k < 2; k++) {
                lo[k] = std::min(lo[k], q[k]);
                hi[k] = std::max(hi[k], q[k]);
            }
        }
        const auto g = Awb_Grey_Rows(r.journal.get());
        printf("%s: latched gains (%u, %u, %u); neutral patches R/G %.3f..%.3f, B/G %.3f..%.3f\n", file.c_str(),
               g.empty() ? 0 : g.rbegin()->second.gain[0], g.empty() ? 0 : g.rbegin()->second.gain[1],
               g.empty() ? 0 : g.rbegin()->second.gain[2], lo[0], hi[0], lo[1], hi[1]);
    }
}

// The lights a camera meets, 2300 K to 12000 K, on the default board's chart in one run (cold under
// 6500 K first, then each light for 130 frames): per light the frames to the first run of ten stable
// frames, the worst neutral patch at that frame, whether AWB_STABLE held for the 60 frames after, and
// the neutral patches' error once the AWB has reported stable (ten frames into the run); the first
// frame's and frame 15's error of the cold start.
void Range(const fs::path &dir)
{
    const std::vector<double> kelvins = {6500, 9000, 12000, 5000, 4000, 2856, 2300};
    // 910 frames and a second: the board keeps its last 1024 grey rows, so frame 1 is still there.
    constexpr u32 perLight = 130;
    const run_result r = Run(dir, Awb_Light_Sequence_Scene(kelvins, perLight), kelvins.size() * perLight / 30 + 1);
    if (r.journal == nullptr) {
        printf("range: no journal (%s)\n", r.error.c_str());
        return;
    }
    printf("colour chart, 2300 K to 12000 K in one run (%u frames per light)\n", perLight);
    printf("%8s %16s %16s %14s %22s %22s\n", "light", "frames to stable", "worst at stable", "unstable/60",
           "mean deg once stable", "worst deg once stable");
    auto results = Awb_Light_Results(r.out, r.journal.get(), kelvins, perLight, 60);
    std::sort(results.begin(), results.end(), [](const auto &a, const auto &b) { return a.kelvin < b.kelvin; });
    for (const awb_light_result &l : results)
        printf("%6.0f K %16d %16.2f %10u/%-3u %22.2f %22.2f\n", l.kelvin,
               l.stable != 0 ? static_cast<int>(l.stable - l.from) : -1, l.errorAtStable, l.unstableFlags,
               l.stableFlags, l.meanError, l.worstError);
    const auto grey = Awb_Grey_Rows(r.journal.get());
    for (u32 n : {1u, 15u}) {
        const auto g = grey.find(n);
        if (g != grey.end())
            printf("cold start under 6500 K, frame %2u: neutral patches mean %.2f deg, worst %.2f deg\n", n,
                   g->second.mean, g->second.worst);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const fs::path dir =
        argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("awb_closed_loop." + std::to_string(getpid()));
    struct light {
        const char *name;
        std::string scene;
        u32 seconds, from, to;
    };
    for (const char *chart : {"flat", "colorchecker"}) {
        const std::string c = std::string(R"({"chart": ")") + chart + "\", ";
        const light lights[] = {
            {"2856 K", c + R"("colorTemperature": 2856})", 8, 1, 230},
            {"5003 K", c + R"("colorTemperature": 5003})", 8, 1, 230},
            {"6504 K", c + R"("colorTemperature": 6504})", 8, 1, 230},
            {"2856 -> 6504 K at frame 120",
             c + R"("colorTemperature": 2856, "timeline": [{"frame": 120, "colorTemperature": 6504}]})", 12, 120, 350},
        };
        printf("%s\n", std::string(chart) == "flat" ? "grey card" : "colour chart (six neutral patches)");
        for (const light &l : lights) {
            const run_result r = Run(dir / (std::string(chart) + "_" + std::to_string(&l - lights)), l.scene, l.seconds);
            if (r.journal == nullptr) {
                printf("%-34s no journal (%s)\n", l.name, r.error.c_str());
                continue;
            }
            Report(l.name, r, l.from, l.to);
        }
    }
    Range(dir / "range");
    if (argc > 2) Images(dir, argv[2]);
    return 0;
}
