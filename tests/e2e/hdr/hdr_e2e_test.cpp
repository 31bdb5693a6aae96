// HDR end to end, judged by the picture: lumacam streams each HDR mode a shipped board's sensor
// offers (the dummy sensor's DOL2, DOL3, STITCH2 and STITCH3 on a dummy board) before a flat grey
// card and before a window scene (the card with a window near its top lit 128 times as brightly; it
// covers a twentieth of the frame, so linear mode's exposure follows the card and clips it), dumps two 1080p NV12 frames once the exposure has had time to settle, and
// compares them with linear mode's dumps on the same board and scene: the card's brightness, the
// share of clipped pixels in the window, no black or stale frame, and the exposures the sensor
// latched within the tuning's ratio limits. A deliberately wrong HDR programming (the combiner
// switched off, the tuning's fixed ratios a quarter of the right ones) or a missing exposure (a
// board fault: the sensor drops the frame's shortest exposure) fails the check it breaks.
// A mode a sensor does not offer (imx415's DOL2 and DOL3 on the default board) is refused at
// "set", naming the sensor and the modes it offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_paths.h"
#include "test_text.h"

namespace {


// The committed HDR tunings' ratios lie from 4 to 16 (DOL2 fixes L/M at 16, DOL3 L/M and M/S at 4).
constexpr double k_ratioMin = 4, k_ratioMax = 16;

enum scene_kind : u32 { SCENE_GREY, SCENE_WINDOW };

// The light and the frame a row streams in: the scene's luminance, the frame's height (1080p or
// 720p), the board's default impairments (noise on) or none, and the mains of a flickering room
// (0: steady light; with mains, anti-flicker is switched on at that frequency in every mode).
struct lighting {
    double luminance = 0.5;
    u32 height = 1080;
    bool impaired = false;
    u32 mains = 0;
    // A step of the light by stepEv from frame stepFrame on (0: none).
    u32 stepFrame = 0;
    double stepEv = 0;

    u32 Width() const { return height == 720 ? 1280 : 1920; }
    bool operator<(const lighting &o) const
    {
        return std::tie(luminance, height, impaired, mains, stepFrame, stepEv) <
               std::tie(o.luminance, o.height, o.impaired, o.mains, o.stepFrame, o.stepEv);
    }
};

std::string Board(const char *sensor, scene_kind scene, const lighting &l, const std::string &faults = "{}")
{
    char lum[64];
    snprintf(lum, sizeof lum, R"("luminance":%g)", l.luminance);
    std::string sceneJson = std::string(R"({"chart":"flat","reflectance":0.18,)") + lum;
    if (l.mains != 0) sceneJson += R"(,"flicker":)" + std::to_string(l.mains) + R"(,"flickerDepth":0.3)";
    if (l.stepFrame != 0) {
        char step[96];
        snprintf(step, sizeof step, R"(,"timeline":[{"frame":%u,"ev":%g}])", l.stepFrame, l.stepEv);
        sceneJson += step;
    }
    if (scene == SCENE_WINDOW)
        sceneJson += R"(,"patches":[{"rect":[0.3,0.04,0.7,0.16],"reflectance":[0.18,0.18,0.18],"luminance":)" +
                     std::to_string(128 * l.luminance) + "}]";
    sceneJson += "}";
    const std::string impairments =
        l.impaired ? "" : R"(,"impairments":{"noise":false,"vignetting":1,"hotPixels":0,"deadPixels":0,"blur":0,"distortion":0})";
    return std::string(R"({"ports":[{"port":0,"sensor":")") + sensor + "\"" + impairments + R"(}],)"
           R"("timing":{"delayScale":0},"scene":)" +
           sceneJson + R"(,"faults":)" + faults + R"(,"isp":{}})";
}

// What the dumped frames of one run show.
struct picture {
    u32 dumps = 0;
    std::vector<u32> frames;     // the dumped frames' numbers
    double card = 0;             // mean luma of the card (the whole frame of the grey scene)
    double cardLow = 0;          // the card's 2nd percentile (shadow detail: not crushed to black)
    double windowClipped = 0;    // share of the window's pixels at luma 250 or more
    double darkest = 255;        // the darkest dump's mean luma
    double cardSd = 0;           // the card's standard deviation (noise)
    double bands = 0;            // the card's row means: (max - min) / mean (flicker bands)
    double cardAngle = 0;        // the card's colour: degrees from neutral (a figure, not judged yet)
    u32 brokenDumps = 0;         // a stitched mode's dumps whose set repeats an exposure (not judged)
};

struct run_figures {
    run_result r;
    picture pic;
    std::vector<double> ratios;  // realised exposure ratios (lines x gain) of the last frames
    u32 sets = 0, brokenSets = 0;  // a stitched mode's sets of the last frames, those repeating an exposure
    double fps = 0;                // the rate it streamed at
};

// The card's mean colour from the NV12 chroma plane, as degrees between its RGB and grey's.
double Card_Angle(const std::string &nv12, scene_kind scene, u32 w, u32 h)
{
    const u32 r0 = scene == SCENE_GREY ? h / 10 : h * 3 / 10, r1 = h * 9 / 10;
    double sy = 0, su = 0, sv = 0;
    u64 n = 0;
    for (u32 r = r0; r < r1; r += 2)
        for (u32 c = w / 10; c < w * 9 / 10; c += 2, ++n) {
            sy += static_cast<u8>(nv12[static_cast<size_t>(r) * w + c]);
            const size_t uv = static_cast<size_t>(w) * h + static_cast<size_t>(r / 2) * w + (c & ~1u);
            su += static_cast<u8>(nv12[uv]) - 128.0;
            sv += static_cast<u8>(nv12[uv + 1]) - 128.0;
        }
    const double Y = sy / n, U = su / n, V = sv / n;
    const double R = Y + 1.402 * V, G = Y - 0.344 * U - 0.714 * V, B = Y + 1.772 * U;
    const double norm = std::sqrt(R * R + G * G + B * B);
    return norm > 0 ? std::acos(std::clamp((R + G + B) / (std::sqrt(3.0) * norm), -1.0, 1.0)) * 180.0 / M_PI : 0;
}

void Measure(const std::vector<u8> &y, scene_kind scene, u32 w, u32 h, picture *p)
{
    // The card: below the window with a margin; the grey scene's whole frame less a border. The
    // window: its rectangle less a margin.
    const u32 c0 = scene == SCENE_GREY ? h / 10 : h * 3 / 10, c1 = h * 9 / 10;
    std::vector<u32> hist(256, 0);
    double sum = 0, sq = 0;
    u64 n = 0;
    double rowMin = 255, rowMax = 0;
    for (u32 r = c0; r < c1; ++r) {
        double row = 0;
        for (u32 c = w / 10; c < w * 9 / 10; ++c) {
            const u8 v = y[static_cast<size_t>(r) * w + c];
            sum += v;
            sq += static_cast<double>(v) * v;
            row += v;
            hist[v]++;
            n++;
        }
        row /= w * 8 / 10;
        rowMin = std::min(rowMin, row);
        rowMax = std::max(rowMax, row);
    }
    const double mean = sum / n;
    p->card += mean;
    p->cardSd += std::sqrt(std::max(0.0, sq / n - mean * mean));
    p->bands += mean > 0 ? (rowMax - rowMin) / mean : 0;
    u64 acc = 0;
    u32 low = 0;
    while (low < 255 && (acc += hist[low]) < n / 50) low++;
    p->cardLow += low;
    if (scene == SCENE_WINDOW) {
        u64 clipped = 0, all = 0;
        for (u32 r = h * 5 / 100; r < h * 15 / 100; ++r)
            for (u32 c = w * 31 / 100; c < w * 69 / 100; ++c, ++all) clipped += y[static_cast<size_t>(r) * w + c] >= 250 ? 1 : 0;
        p->windowClipped += static_cast<double>(clipped) / all;
    }
    double all = 0;
    for (u8 v : y) all += v;
    p->darkest = std::min(p->darkest, all / y.size());
}

// A deliberate wrong HDR programming: events sent once the camera streams, a tuning file that
// replaces the built-in one, or a board fault (the board's "faults" object).
struct miswrite {
    std::string events;
    std::pair<std::string, std::string> tuning;  // file name, text (none: the built-in tuning)
    std::string faults = "{}";
};

// Whether the stitched set of frames ending at e[i] repeats an exposure: the sensor keeps its last
// exposure when a frame's settings reach it late, and two frames' settings that reach it within
// one frame leave the set without the first one's exposure (a loaded host), so the set then holds
// one exposure twice (the same, or the same one of two AE rounds: within a factor of two, where
// the set's exposures lie the tuning's ratio apart) and lacks another. A set that reaches before
// the record is not known: broken.
bool Set_Repeats(const std::vector<journal_exposure> &e, size_t i, u32 set)
{
    if (i + 1 < set) return true;
    std::vector<double> light;
    for (size_t k = i + 1 - set; k <= i; ++k) light.push_back(static_cast<double>(e[k].lines) * e[k].gain);
    std::sort(light.begin(), light.end());
    for (size_t k = 1; k < light.size(); ++k)
        if (light[k] < 2 * light[k - 1]) return true;
    return false;
}

// Streams the mode until the exposure had frames to settle, dumps frames a few apart, stops. A
// stitched mode dumps six and judges those whose set the record shows whole (no exposure repeated;
// the row requires two of them, and at most a third of the last sets broken).
run_figures Run_Mode(const char *sensor, scene_kind scene, u32 hdr, u32 settleFrames, const lighting &l,
                     const miswrite &wrong = {})
{
    const u32 set = hdr == 3 ? 2 : hdr == 4 ? 3 : 0;
    const u32 dumps = set != 0 ? 6 : 2;
    const u32 w = l.Width(), h = l.height;
    const std::string size = std::to_string(w) + "_" + std::to_string(h);
    std::string flicker;
    if (l.mains != 0)
        flicker = "evt:camid=0,id=40147,dirt=0,data=1\nevt:camid=0,id=40149,dirt=0,data=" + std::to_string(l.mains) + "\n";
    const std::string setup = "log:levelMask=4333333334333\nset:camid=0,hdr=" + std::to_string(hdr) + ",fps=15,pWidth=" +
                              std::to_string(w) + ",pHeight=" + std::to_string(h) + ",vWidth=" + std::to_string(w) +
                              ",vHeight=" + std::to_string(h) + ",vFmt=NV12\nstart\n" + flicker + wrong.events;
    command_stage dump{"", "dump:camid=0,num=" + std::to_string(dumps) + ",period=3\n"};
    dump.printed = [settleFrames](const std::string &out) {
        const std::vector<u32> f = Fps_Frames(out);
        return !f.empty() && f.back() >= settleFrames;
    };
    std::vector<command_stage> stages{{"", setup}, dump, {"Dumped image:", "", dumps}};
    stages.back().commands = "stop\nexit\n";
    run_figures out;
    std::vector<std::pair<std::string, std::string>> files;
    if (!wrong.tuning.first.empty()) files.push_back(wrong.tuning);
    out.r = Run_Lumacam_In_Test("hdr", {.files = files,
                                        .boardJson = Board(sensor, scene, l, wrong.faults),
                                        .recordKeep = k_recordKeepShort,
                                        .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 600),
                                        .stages = stages});
    // The exposures the sensor latched (a line-interleaved mode's exposures of one frame; a
    // stitched mode's one exposure a frame, its set over consecutive frames).
    std::vector<journal_exposure> e;
    if (out.r.journal != nullptr)
        for (const journal_exposure &x : Journal_Exposures(out.r.journal.get()))
            if (x.camera == 0) e.push_back(x);
    const auto wholeSet = [&](u32 frame) {
        for (size_t i = 0; i < e.size(); ++i)
            if (e[i].frame == frame) return !Set_Repeats(e, i, set);
        return false;
    };
    for (size_t at = 0; (at = out.r.out.find("Dumped image: /mnt/", at)) != std::string::npos; ++at) {
        const size_t from = at + strlen("Dumped image: /mnt/");
        const std::string file = out.r.out.substr(from, out.r.out.find(',', from) - from);
        if (file.rfind("nv12_" + size, 0) != 0) continue;
        const std::string bytes = Read_File((out.r.root / "mnt" / file).string());
        if (bytes.size() != static_cast<size_t>(w) * h * 3 / 2) continue;
        u32 frame = 0;
        if (sscanf(file.c_str() + file.rfind('_') + 1, "%u", &frame) != 1) continue;
        if (set != 0 && !wholeSet(frame)) {
            out.pic.brokenDumps++;
            continue;
        }
        Measure(std::vector<u8>(bytes.begin(), bytes.begin() + static_cast<size_t>(w) * h), scene, w, h, &out.pic);
        out.pic.cardAngle += Card_Angle(bytes, scene, w, h);
        out.pic.dumps++;
        out.pic.frames.push_back(frame);
    }
    if (out.pic.dumps != 0) {
        out.pic.card /= out.pic.dumps;
        out.pic.cardLow /= out.pic.dumps;
        out.pic.windowClipped /= out.pic.dumps;
        out.pic.cardSd /= out.pic.dumps;
        out.pic.bands /= out.pic.dumps;
        out.pic.cardAngle /= out.pic.dumps;
    }
    // The rate the sensor streamed at (its frame's read-out, frame length x line time, from the
    // record: a loaded host's delivery rate would judge the host).
    for (auto it = e.rbegin(); it != e.rend(); ++it)
        if (it->lines != 0 && it->expTimeUs > 0 && it->frameLength != 0) {
            out.fps = 1e6 * it->lines / (it->expTimeUs * it->frameLength);
            break;
        }
    // The ratios over the last frames up to the last dump (not the stop's, which repeat the last
    // exposure settings); a stitched set that repeats an exposure is counted broken instead.
    const u32 lastDump = out.pic.frames.empty() ? ~0u : *std::max_element(out.pic.frames.begin(), out.pic.frames.end());
    while (!e.empty() && e.back().frame > lastDump) e.pop_back();
    const size_t last = std::min<size_t>(e.size(), 12);
    const auto light = [](u32 lines, u32 gain) { return static_cast<double>(lines) * gain; };
    for (size_t i = e.size() - last; i < e.size(); ++i) {
        if (set == 0) {
            if (e[i].linesM != 0) out.ratios.push_back(light(e[i].lines, e[i].gain) / std::max(1.0, light(e[i].linesM, e[i].gainM)));
            if (e[i].linesS != 0) out.ratios.push_back(light(e[i].linesM, e[i].gainM) / std::max(1.0, light(e[i].linesS, e[i].gainS)));
            continue;
        }
        out.sets++;
        if (Set_Repeats(e, i, set)) {
            out.brokenSets++;
            continue;
        }
        std::vector<double> v;
        for (size_t k = i + 1 - set; k <= i; ++k) v.push_back(light(e[k].lines, e[k].gain));
        std::sort(v.begin(), v.end());
        for (size_t k = 1; k < v.size(); ++k) out.ratios.push_back(v[k] / std::max(1.0, v[k - 1]));
    }
    return out;
}

// Linear mode's figures of a board and scene, run once for every row that compares with them.
const run_figures &Linear(const char *sensor, scene_kind scene, const lighting &l)
{
    static std::map<std::tuple<std::string, u32, lighting>, run_figures> runs;
    const auto key = std::make_tuple(std::string(sensor), static_cast<u32>(scene), l);
    auto it = runs.find(key);
    if (it == runs.end()) it = runs.emplace(key, Run_Mode(sensor, scene, 0, 60, l)).first;
    return it->second;
}

// The board's complaints other than the probe's reads at addresses where no sensor sits and the
// announcement of a fault a row injects.
std::string Board_Lines(const std::string &out)
{
    std::string lines;
    for (size_t at = 0; (at = out.find("lumacam-sim:", at)) != std::string::npos; ++at) {
        const std::string line = out.substr(at, out.find('\n', at) - at);
        if (line.find("not acknowledged") == std::string::npos && line.rfind("lumacam-sim: fault: ", 0) != 0)
            lines += line + "\n";
    }
    return lines;
}

struct hdr_row {
    const char *name;
    const char *sensor;
    u32 hdr;
    scene_kind scene;
    u32 settleFrames;  // frames streamed before the dumps (the AE's settling at the mode's rate)
    lighting light = {};
};

void PrintTo(const hdr_row &r, std::ostream *os) { *os << r.name; }

class HdrPicture : public ::testing::TestWithParam<hdr_row> {};

// The row's verdict: each check the run failed, named ("" when it passed them all).
std::string Faults_Of(const hdr_row &row, const run_figures &lin, const run_figures &run)
{
    std::string faults;
    const auto check = [&faults](bool ok, const char *what) {
        if (!ok) faults += std::string(faults.empty() ? "" : ", ") + what;
    };
    const double ev = run.pic.card > 0 && lin.pic.card > 0 ? std::log2(run.pic.card / lin.pic.card) : -99;
    // No black frame, no stale one: two dumps of two frames, each with a picture in it.
    check(run.pic.darkest > 8.0, "black frame");
    std::vector<u32> frames = run.pic.frames;
    std::sort(frames.begin(), frames.end());
    check(frames.size() >= 2 && std::adjacent_find(frames.begin(), frames.end()) == frames.end(), "stale frame");
    check(run.brokenSets * 3 <= run.sets, "stitched sets broken");
    // Anti-flicker cuts the exposures derived from the metered one to whole flicker periods, so
    // the ratios leave the tuning's, and the tone curve made for those moves the card with them.
    const bool flickerCut = row.light.mains != 0;
    if (row.scene == SCENE_GREY) {
        check(std::fabs(ev) <= (flickerCut ? 0.5 : 0.3), "grey brightness");
    } else {
        check(std::fabs(ev) <= 0.5, "card brightness");
        check(run.pic.windowClipped <= 0.5 * lin.pic.windowClipped, "window clipped");
    }
    // Shadow detail: the card's darkest tones keep as much as linear mode's (within 0.5 EV).
    check(run.pic.cardLow >= 0.7 * lin.pic.cardLow, "shadow detail");
    // In a flickering room with anti-flicker on, no more bands than linear mode's.
    if (row.light.mains != 0) check(run.pic.bands <= lin.pic.bands + 0.03, "bands");
    // With the board's noise, the card no noisier than linear mode's.
    if (row.light.impaired) check(run.pic.cardSd <= 1.2 * lin.pic.cardSd, "noise");
    // The rate asked (15 a second) within the mode's range: DOL3 runs at 7.5, STITCH3 at 30. The
    // dummy's 720p STITCH2 (15 a second at 1125 lines) writes the registers of its 30-a-second
    // single-exposure mode, which the board cannot tell from it (docs/simulated-board.md, "HDR").
    const double want = row.hdr == 2 ? 7.5 : row.hdr == 4 ? 30 : 15;
    if (!(row.hdr == 3 && row.light.height == 720)) check(std::fabs(run.fps - want) <= 0.05 * want, "frame rate");
    const bool anyRatio = !run.ratios.empty();
    check(anyRatio, "no exposure ratios");
    // Within the tuning's limits: all of a line-interleaved mode's; three in four of a stitched
    // mode's, whose set on a loaded host may take one exposure from the AE round before (a late
    // setting), which moves two of its ratios the opposite ways.
    if (anyRatio && !flickerCut) {
        const size_t within = static_cast<size_t>(std::count_if(run.ratios.begin(), run.ratios.end(), [](double r) {
            return r >= k_ratioMin * 0.95 && r <= k_ratioMax * 1.05;
        }));
        check(run.sets == 0 ? within == run.ratios.size() : 4 * within >= 3 * run.ratios.size(), "exposure ratios");
    }
    return faults;
}

// Streams a row's mode, prints its figures and checks what every run must give (a clean exit, no
// complaint of the board, two dumps).
run_figures Run_Row(const hdr_row &row, const run_figures &lin, const miswrite &wrong = {})
{
    run_figures run = Run_Mode(row.sensor, row.scene, row.hdr, row.settleFrames, row.light, wrong);
    const double ev = run.pic.card > 0 && lin.pic.card > 0 ? std::log2(run.pic.card / lin.pic.card) : -99;
    printf("%s: card luma %.1f (linear %.1f, %+.2f EV), card 2nd percentile %.0f (linear %.0f), window clipped %.3f "
           "(linear %.3f), darkest dump %.1f, exposure ratios",
           row.name, run.pic.card, lin.pic.card, ev, run.pic.cardLow, lin.pic.cardLow, run.pic.windowClipped,
           lin.pic.windowClipped, run.pic.darkest);
    for (double r : run.ratios) printf(" %.1f", r);
    printf(", card deviation %.2f (linear %.2f, %.2fx), bands %.3f (linear %.3f), %.1f fps, card %.2f deg from grey "
           "(linear %.2f)",
           run.pic.cardSd, lin.pic.cardSd, lin.pic.cardSd > 0 ? run.pic.cardSd / lin.pic.cardSd : 0, run.pic.bands,
           lin.pic.bands, run.fps, run.pic.cardAngle, lin.pic.cardAngle);
    if (run.sets != 0) printf(", stitched sets broken %u of %u, dumps not judged %u", run.brokenSets, run.sets, run.pic.brokenDumps);
    printf("\n");
    EXPECT_EQ(run.r.status, 0);
    EXPECT_EQ(Board_Lines(run.r.out), "");
    EXPECT_GE(run.pic.dumps, 2u) << run.r.out.substr(run.r.out.size() > 3000 ? run.r.out.size() - 3000 : 0);
    return run;
}

const run_figures &Linear_Of(const hdr_row &row)
{
    const run_figures &lin = Linear(row.sensor, row.scene, row.light);
    EXPECT_EQ(lin.r.status, 0) << lin.r.out.substr(lin.r.out.size() > 3000 ? lin.r.out.size() - 3000 : 0);
    EXPECT_EQ(lin.pic.dumps, 2u);
    if (row.scene == SCENE_WINDOW) {
        EXPECT_GT(lin.pic.windowClipped, 0.5) << "linear mode should clip the window";
    }
    return lin;
}

TEST_P(HdrPicture, MatchesLinearModeAndKeepsTheHighlights)
{
    const hdr_row &row = GetParam();
    const run_figures &lin = Linear_Of(row);
    if (HasFailure()) return;
    const run_figures run = Run_Row(row, lin);
    if (HasFailure()) return;
    EXPECT_EQ(Faults_Of(row, lin, run), "");
}

// DOL3 runs at 7.5 frames a second: fewer frames to settle in the same time.
constexpr lighting k_dim{.luminance = 0.125}, k_dark{.luminance = 0.05}, k_720p{.height = 720}, k_impaired{.impaired = true},
    k_room50{.mains = 50}, k_room60{.mains = 60};
// The light steps by 2 EV down (0.5 to 0.125) or up (0.125 to 0.5) at frame 20; the dumps come 60
// frames later.
constexpr lighting k_stepDown{.luminance = 0.5, .stepFrame = 20, .stepEv = -2},
    k_stepUp{.luminance = 0.125, .stepFrame = 20, .stepEv = 2};

INSTANTIATE_TEST_SUITE_P(Dummy, HdrPicture,
                         ::testing::Values(hdr_row{"Dol2Grey", "dummy", 1, SCENE_GREY, 60},
                                           hdr_row{"Dol3Grey", "dummy", 2, SCENE_GREY, 30},
                                           hdr_row{"Stitch2Grey", "dummy", 3, SCENE_GREY, 60},
                                           hdr_row{"Stitch3Grey", "dummy", 4, SCENE_GREY, 60},
                                           hdr_row{"Dol2Window", "dummy", 1, SCENE_WINDOW, 60},
                                           hdr_row{"Dol3Window", "dummy", 2, SCENE_WINDOW, 30},
                                           hdr_row{"Stitch2Window", "dummy", 3, SCENE_WINDOW, 60},
                                           hdr_row{"Stitch3Window", "dummy", 4, SCENE_WINDOW, 60}),
                         [](const ::testing::TestParamInfo<hdr_row> &i) { return std::string(i.param.name); });

// The same modes in other light: a dimmer and a dark card (the AE raises the sensor gain), the
// 720p modes, the board's default impairments (noise judged against linear mode's), 50 and 60 Hz
// rooms with anti-flicker on (bands and the frame rate), and a 2 EV step of the light either way.
INSTANTIATE_TEST_SUITE_P(DummyLight, HdrPicture,
                         ::testing::Values(hdr_row{"Dol2Dim", "dummy", 1, SCENE_GREY, 60, k_dim},
                                           hdr_row{"Dol3Dim", "dummy", 2, SCENE_GREY, 30, k_dim},
                                           hdr_row{"Stitch2Dim", "dummy", 3, SCENE_GREY, 60, k_dim},
                                           hdr_row{"Stitch3Dim", "dummy", 4, SCENE_GREY, 60, k_dim},
                                           hdr_row{"Dol2Dark", "dummy", 1, SCENE_GREY, 60, k_dark},
                                           hdr_row{"Dol3Dark", "dummy", 2, SCENE_GREY, 30, k_dark},
                                           hdr_row{"Stitch2Dark", "dummy", 3, SCENE_GREY, 60, k_dark},
                                           hdr_row{"Stitch3Dark", "dummy", 4, SCENE_GREY, 60, k_dark},
                                           hdr_row{"Dol2Grey720p", "dummy", 1, SCENE_GREY, 60, k_720p},
                                           hdr_row{"Dol3Grey720p", "dummy", 2, SCENE_GREY, 30, k_720p},
                                           hdr_row{"Stitch2Grey720p", "dummy", 3, SCENE_GREY, 60, k_720p},
                                           hdr_row{"Stitch3Grey720p", "dummy", 4, SCENE_GREY, 60, k_720p},
                                           hdr_row{"Dol2Room50", "dummy", 1, SCENE_GREY, 60, k_room50},
                                           hdr_row{"Dol3Room50", "dummy", 2, SCENE_GREY, 30, k_room50},
                                           hdr_row{"Stitch2Room50", "dummy", 3, SCENE_GREY, 60, k_room50},
                                           hdr_row{"Stitch3Room50", "dummy", 4, SCENE_GREY, 60, k_room50},
                                           hdr_row{"Dol2Room60", "dummy", 1, SCENE_GREY, 60, k_room60},
                                           hdr_row{"Dol3Room60", "dummy", 2, SCENE_GREY, 30, k_room60},
                                           hdr_row{"Stitch2Room60", "dummy", 3, SCENE_GREY, 60, k_room60},
                                           hdr_row{"Stitch3Room60", "dummy", 4, SCENE_GREY, 60, k_room60},
                                           hdr_row{"Dol2Impaired", "dummy", 1, SCENE_GREY, 60, k_impaired},
                                           hdr_row{"Dol3Impaired", "dummy", 2, SCENE_GREY, 30, k_impaired},
                                           hdr_row{"Stitch2Impaired", "dummy", 3, SCENE_GREY, 60, k_impaired},
                                           hdr_row{"Stitch3Impaired", "dummy", 4, SCENE_GREY, 60, k_impaired},
                                           hdr_row{"Dol2StepDown", "dummy", 1, SCENE_GREY, 80, k_stepDown},
                                           hdr_row{"Dol3StepDown", "dummy", 2, SCENE_GREY, 80, k_stepDown},
                                           hdr_row{"Stitch2StepDown", "dummy", 3, SCENE_GREY, 80, k_stepDown},
                                           hdr_row{"Stitch3StepDown", "dummy", 4, SCENE_GREY, 80, k_stepDown},
                                           hdr_row{"Dol2StepUp", "dummy", 1, SCENE_GREY, 80, k_stepUp},
                                           hdr_row{"Dol3StepUp", "dummy", 2, SCENE_GREY, 80, k_stepUp},
                                           hdr_row{"Stitch2StepUp", "dummy", 3, SCENE_GREY, 80, k_stepUp},
                                           hdr_row{"Stitch3StepUp", "dummy", 4, SCENE_GREY, 80, k_stepUp}),
                         [](const ::testing::TestParamInfo<hdr_row> &i) { return std::string(i.param.name); });

// A wrong HDR programming fails its row: the same run as a right row's, with one thing
// deliberately mis-set, must fail the check named (and may fail others).
struct wrong_row {
    const char *name;
    hdr_row row;
    miswrite wrong;
    const char *fails;  // the check it must fail
};

void PrintTo(const wrong_row &r, std::ostream *os) { *os << r.name; }

// The built-in DOL3 tuning with its lux row's fixed ratios (4 and 4) a quarter as large.
std::pair<std::string, std::string> Dol3_Tuning_Ratios_A_Quarter()
{
    std::string text = Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/dummy/dummy_dol3.tun");
    const std::string row = "[3, 4, 4, 4, 4, 4, 16]";
    const size_t at = text.find(row);
    if (at != std::string::npos) text.replace(at, row.size(), "[3, 1, 1, 1, 1, 1, 4]");
    return {"dummy_dol3.tun", text};
}

// The sensor delivers every frame without its shortest exposure (a board fault).
const std::string k_shortExposureDropped = R"({"schedule":[{"frame":1,"kind":"dropExposure","frames":"forever"}]})";

class HdrWrongProgramming : public ::testing::TestWithParam<wrong_row> {};

TEST_P(HdrWrongProgramming, FailsItsRow)
{
    const wrong_row &w = GetParam();
    if (!w.wrong.tuning.first.empty()) {
        ASSERT_NE(w.wrong.tuning.second.find("[3, 1, 1, 1, 1, 1, 4]"), std::string::npos) << "the tuning row moved";
    }
    const run_figures &lin = Linear_Of(w.row);
    if (HasFailure()) return;
    const run_figures run = Run_Row(w.row, lin, w.wrong);
    if (!w.wrong.tuning.first.empty()) {
        EXPECT_NE(run.r.out.find("Parse json " + w.wrong.tuning.first + " success!"), std::string::npos);
    }
    const std::string faults = Faults_Of(w.row, lin, run);
    EXPECT_NE(faults.find(w.fails), std::string::npos) << "failed: " << faults;
}

// The combiner bypassed (its runtime switch): the picture is the long exposure alone, 16 times the
// merge's light. The tuning's fixed ratios a quarter of the right ones: the exposures the sensor
// latched leave the right limits. The shortest exposure missing from every frame: in DOL3 the AE's
// base exposure has no statistics and the merge's weights no longer fit the exposures; in DOL2 the
// AE meters the long exposure, which then stands alone and clips the window as linear mode does.
INSTANTIATE_TEST_SUITE_P(Dummy, HdrWrongProgramming,
                         ::testing::Values(wrong_row{"Dol3CombinerBypassed",
                                                     {"Dol3Grey", "dummy", 2, SCENE_GREY, 30},
                                                     {"evt:camid=0,id=30a01,dirt=0,data=1\n", {}},
                                                     "grey brightness"},
                                           wrong_row{"Dol3RatiosAQuarter",
                                                     {"Dol3Grey", "dummy", 2, SCENE_GREY, 30},
                                                     {"", Dol3_Tuning_Ratios_A_Quarter()},
                                                     "exposure ratios"},
                                           wrong_row{"Dol3ShortExposureMissing",
                                                     {"Dol3Grey", "dummy", 2, SCENE_GREY, 30},
                                                     {"", {}, k_shortExposureDropped},
                                                     "grey brightness"},
                                           wrong_row{"Dol2ShortExposureMissing",
                                                     {"Dol2Window", "dummy", 1, SCENE_WINDOW, 60},
                                                     {"", {}, k_shortExposureDropped},
                                                     "window clipped"}),
                         [](const ::testing::TestParamInfo<wrong_row> &i) { return std::string(i.param.name); });

// A mode the sensor does not offer is refused at "set" with a line naming the sensor and the modes
// it offers; nothing streams (no camera started: 218), no black stream.
class HdrRefused : public ::testing::TestWithParam<u32> {};

TEST_P(HdrRefused, AModeTheSensorLacksIsRefusedAtSetNamingItsModes)
{
    const u32 hdr = GetParam();
    const run_result r = Run_Lumacam_In_Test(
        "hdr_refused", {.commands = "set:camid=0,hdr=" + std::to_string(hdr) +
                                    ",fps=15,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12\nstart\nsleep:time=1\nstop\nexit\n",
                        .boardJson = Board("imx415", SCENE_GREY, lighting{}),
                        .recordKeep = k_recordKeepShort,
                        .timeout = std::chrono::seconds(k_realTimeBuild ? 60 : 300)});
    const char *const names[] = {"normal", "DOL2", "DOL3"};
    const std::string line = "hdr=" + std::to_string(hdr) + " (" + names[hdr] +
                             ") refused for camera 0: its sensor imx415 has no mode of it; it offers: 0 (normal)";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out.substr(0, 3000);
    EXPECT_NE(r.out.find("exit status -38: no camera was started"), std::string::npos);
    EXPECT_EQ(r.status, 218);
    EXPECT_EQ(Board_Lines(r.out), "");
}

INSTANTIATE_TEST_SUITE_P(Imx415, HdrRefused, ::testing::Values(1u, 2u));

}  // namespace

