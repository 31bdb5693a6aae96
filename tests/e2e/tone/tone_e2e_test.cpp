// The tone stage end to end, lumacam on the default board. Defog on a hazy chart: the curves the
// frames latched follow the test's own defog reference fed the board's recorded histograms, the
// picture's contrast at least doubles, and without the event the base curve stays. The local
// tone-mapping loop on a dark card below a window, through a drop of the light: the LTM words the
// frames latched step towards the targets the test's own reference derives from the recorded
// histograms, settle without turning back, and the histogram temporal alpha dips while the AE
// re-converges. In one pass
// with every buffer's entries recorded: each per-frame batch carrying a defog curve carries the
// contrast enhancement's weight and alpha from the local strength, and each LTM batch carries the
// software loop's values its configuration line printed for that frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "defog_ref.h"
#include "ae_run.h"
#include "lumacam_e2e.h"
#include "ltm_sw_ref.h"
#include "test_build.h"
#include "test_text.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using tone_ref::curve_t;

constexpr u32 k_ggcBase = 0x83C015B0u, k_pceBase = 0x83C01700u;
constexpr u32 k_ltmAlpha = 0x83C011E4u, k_ltmGain = 0x83C011E8u, k_ltmAmp = 0x83C011F8u;

const std::string k_set = "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,vFmt=NV12\n";
const std::string k_nvPrefix = "nv12_1280_720_id_0_1_";
constexpr u32 k_w = 1280, k_h = 720;

std::chrono::seconds Timeout() { return std::chrono::seconds(k_realTimeBuild ? 120 : 400); }

curve_t Linear()
{
    curve_t c{};
    for (u32 j = 0; j < 129; ++j) c[j] = std::min(32u * j, 4095u);
    return c;
}

curve_t Unpack(const std::vector<u32> &w)
{
    curve_t c{};
    for (u32 k = 0; k < 64; ++k) {
        c[2 * k] = w[k] & 0xFFFu;
        c[2 * k + 1] = w[k] >> 16 & 0xFFFu;
    }
    c[128] = w[64] & 0xFFFu;
    return c;
}

std::vector<u32> Numbers(const cJSON *a, int from = 0)
{
    std::vector<u32> out;
    for (int i = from; i < cJSON_GetArraySize(a); ++i) out.push_back(static_cast<u32>(cJSON_GetArrayItem(a, i)->valuedouble));
    return out;
}

const cJSON *Camera(const cJSON *journal, u32 camera)
{
    const cJSON *c = nullptr;
    cJSON_ArrayForEach(c, cJSON_GetObjectItemCaseSensitive(journal, "engine"))
    {
        if (static_cast<u32>(cJSON_GetObjectItemCaseSensitive(c, "camera")->valuedouble) == camera) return c;
    }
    return nullptr;
}

// Each frame's latched GGC words (frame order), and each statistics block's luma histogram.
struct tone_record {
    std::vector<std::pair<u32, std::vector<u32>>> ggc;
    std::vector<std::pair<u32, std::vector<u32>>> hist;
};

tone_record Tone_Record(const cJSON *journal)
{
    tone_record r;
    const cJSON *cam = Camera(journal, 0);
    if (cam == nullptr) return r;
    const cJSON *l = nullptr;
    cJSON_ArrayForEach(l, cJSON_GetObjectItemCaseSensitive(cam, "latched"))
    {
        r.ggc.push_back({static_cast<u32>(cJSON_GetObjectItemCaseSensitive(l, "frame")->valuedouble),
                         Numbers(cJSON_GetObjectItemCaseSensitive(l, "ggc"))});
    }
    const cJSON *h = nullptr;
    cJSON_ArrayForEach(h, cJSON_GetObjectItemCaseSensitive(cam, "histograms"))
    {
        r.hist.push_back({static_cast<u32>(cJSON_GetArrayItem(h, 0)->valuedouble), Numbers(h, 1)});
    }
    return r;
}

// imx415_nor.tun selecting a calibration gamma curve (0: the display curve; 1: the straight one).
// With `clean`, also the black level's rows at 0, for a board whose sensor has no pedestal.
std::string Tuning_With_Selection(u32 sel, bool clean = false)
{
    const std::string t = Tuning_Overlay("imx415", "imx415_nor.tun", [sel, clean](cJSON *root) {
        if (clean) {
            cJSON *blc = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "ispParams"), "blc");
            const cJSON *row = nullptr;
            cJSON_ArrayForEach(row, cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(blc, "blcGainInterpTab"), "tab"))
            {
                cJSON *params = cJSON_GetObjectItemCaseSensitive(row, "params");
                for (int k = 0; k < 4; ++k) cJSON_ReplaceItemInArray(params, k, cJSON_CreateNumber(0));
            }
        }
        return Tuning_Select_Gamma(root, sel);
    });
    EXPECT_FALSE(t.empty());
    return t;
}

// The 10th-to-90th percentile range of the luma plane of an NV12 dump.
int Luma_Range(const std::string &nv12)
{
    std::vector<u32> h(256, 0);
    const size_t n = static_cast<size_t>(k_w) * k_h;
    if (nv12.size() < n) return -1;
    for (size_t i = 0; i < n; ++i) ++h[static_cast<u8>(nv12[i])];
    auto pct = [&](double p) {
        u64 c = 0;
        for (int v = 0; v < 256; ++v) {
            c += h[static_cast<size_t>(v)];
            if (c >= p * static_cast<double>(n)) return v;
        }
        return 255;
    };
    return pct(0.9) - pct(0.1);
}

// The NV12 dumps of the run, oldest frame first.
std::vector<fs::path> Dumps(const fs::path &mnt)
{
    std::vector<std::pair<unsigned long, fs::path>> found;
    if (!fs::exists(mnt)) return {};
    for (const auto &e : fs::directory_iterator(mnt)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(k_nvPrefix, 0) == 0) found.push_back({std::stoul(name.substr(k_nvPrefix.size())), e.path()});
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto &f : found) out.push_back(f.second);
    return out;
}

// A stage that sends `commands` once `ready` holds on what the program printed.
command_stage Once(std::function<bool(const std::string &)> ready, const std::string &commands)
{
    command_stage s{"", commands};
    s.printed = std::move(ready);
    return s;
}

// The frames of defog before the second dump: its first curve is latched about five frames after
// the event, and it steps once a frame and has the contrast up within ten.
constexpr u32 k_defogFrames = 30;

// A hazy chart with the AE on, the linear calibration curve as the base and every statistics
// block's histogram recorded; with `defog` the event switches defog on between two dumps. The
// stages count frames by the AE's per-frame line (STTEST at the information level), so a slow
// build only takes longer to get there.
run_result Haze_Run(const std::string &name, bool defog)
{
    // The lens and sensor clean (no fall-off, noise, defects or black pedestal, the tuning's black
    // levels at 0 to match): the pictures follow the reference.
    const std::string board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714","blackLevel":0,"impairments":{"noise":false,"vignetting":1,"hotPixels":0,"deadPixels":0,"blur":0}}],"timing":{"delayScale":0},
                                  "scene":{"haze":0.7},"faults":{},"isp":{"recordStats":true}})";
    const std::string dump = "dump:camid=0,num=1,period=0\n";
    const std::string dumped = "Dumped image: /mnt/nv12";
    auto event = std::make_shared<u32>(0);  // the frame the event went out at
    std::vector<command_stage> stages = {
        {"", "log:levelMask=4333333333333\n" + k_set + "start\n"},
        // The exposure settles on the still scene (ten stable frames in a row from frame 20 on,
        // or 60 frames if it never does), then a dump before the event.
        Once([](const std::string &out) { return (Ae_Frame(out) >= 20 && Ae_Holds(out)) || Ae_Frame(out) >= 60; }, dump),
        Once([event, dumped](const std::string &out) {
                 if (out.find(dumped) == std::string::npos) return false;
                 *event = Ae_Frame(out);
                 return true;
             },
             defog ? "evt:camid=0,id=31620,dirt=0,data=1\n" : ""),
        // Defog's frames, a dump, and its file written.
        Once([event](const std::string &out) { return Ae_Frame(out) >= *event + k_defogFrames; }, dump),
        {dumped, "stop\nexit\n"},
    };
    return Run_Lumacam_In_Test(name, {.files = {{"imx415_nor.tun", Tuning_With_Selection(1, true)}},
                                      .boardJson = board,
                                      .timeout = Timeout(),
                                      .stages = stages});
}

TEST(ToneE2e, DefogOnAHazyChartFollowsTheReferenceFrameByFrameAndDoublesTheContrast)
{
    const run_result r = Haze_Run("tone_defog", true);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.journal, nullptr);
    const tone_record rec = Tone_Record(r.journal.get());
    ASSERT_FALSE(rec.ggc.empty());
    ASSERT_FALSE(rec.hist.empty());
    const curve_t base = Linear();
    // The first latched curve that is not the base curve: defog's first.
    size_t first = 0;
    while (first < rec.ggc.size() && Unpack(rec.ggc[first].second) == base) ++first;
    ASSERT_LT(first, rec.ggc.size()) << "no defog curve was ever latched";
    for (size_t i = 0; i < first; ++i) EXPECT_EQ(rec.ggc[i].second[64] >> 16 & 1u, 0u);
    // Defog starts from its initial cut points and steps once per frame. The frame whose
    // histogram a latched curve took lies a fixed number of frames back (the statistics, the
    // firmware's pass and the batch's frame); each latched curve must be the reference's next
    // step on that histogram. A loaded host may make the firmware take a block a frame early or
    // late, or let a frame keep the last batch: the neighbouring blocks and the last curve are
    // accepted too. A firmware that falls behind the board (a heavily loaded host) reads slots
    // the board has written again since, and from then on its curves follow no recorded block:
    // in the plain build the first defog frames must follow the reference step by step (a wrong
    // defog matches none) and, with no such frame, all of them; a sanitizer build's firmware runs
    // many frames behind, so there the defog curves must match some.
    constexpr s64 k_ratio = 100, k_dark = 60, k_bright = 60;
    std::map<u32, const std::vector<u32> *> histOf;
    for (const auto &[frame, bins] : rec.hist) histOf[frame] = &bins;
    struct replay {
        u32 compared = 0, inOrder = 0, held = 0, mismatched = 0;
        u32 beforeMiss = 0;  // frames matched before the first that follows no recorded block
        std::vector<std::string> misses;
    };
    auto run = [&](u32 distance) {
        replay out;
        tone_ref::defog_ref ref;
        const std::vector<u32> *last = nullptr;
        for (size_t f = first; f < rec.ggc.size(); ++f) {
            const u32 frame = rec.ggc[f].first;
            const std::vector<u32> &got = rec.ggc[f].second;
            if (frame < distance + 3 || histOf.empty() || frame - distance + 3 > histOf.rbegin()->first) break;
            bool matched = false;
            for (s32 d : {0, -1, 1, -2, 2, -3, 3}) {
                const auto h = histOf.find(static_cast<u32>(static_cast<s64>(frame) - distance + d));
                if (h == histOf.end()) continue;
                tone_ref::defog_ref step = ref;
                if (tone_ref::Packed(step.Frame(*h->second, base, k_ratio, k_dark, k_bright), 0) != got) continue;
                ref = step;
                matched = true;
                ++out.compared;
                if (d == 0) ++out.inOrder;
                break;
            }
            if (!matched && last != nullptr && got == *last) {
                ++out.held;
            } else if (!matched) {
                if (out.mismatched == 0) out.beforeMiss = out.compared;
                ++out.mismatched;
                if (out.misses.size() < 5) out.misses.push_back(std::to_string(frame));
            }
            last = &got;
        }
        return out;
    };
    replay best;
    u32 bestDistance = 0;
    for (u32 distance = 1; distance <= 6; ++distance) {
        replay r = run(distance);
        if (r.inOrder > best.inOrder) {
            best = r;
            bestDistance = distance;
        }
    }
    SCOPED_TRACE("histograms " + std::to_string(bestDistance) + " frames back");
    if (k_realTimeBuild) {
        const u32 inStep = best.mismatched == 0 ? best.compared : best.beforeMiss;
        EXPECT_GE(inStep, best.mismatched == 0 ? 5u : 3u)
            << "frames not following the reference, first " << testing::PrintToString(best.misses);
        EXPECT_GE(best.inOrder * 4, best.compared * 3) << "frames latched out of step";
    } else {
        EXPECT_GE(best.compared, 1u);
    }
    // Every defog curve never falls and starts at 0.
    for (size_t f = first; f < rec.ggc.size(); ++f) {
        const curve_t c = Unpack(rec.ggc[f].second);
        EXPECT_EQ(c[0], 0u);
        for (u32 n = 0; n < 128; ++n) EXPECT_LE(c[n], c[n + 1]) << n;
    }
    // The contrast: the dump after the event spreads the luma at least twice as far.
    const std::vector<fs::path> dumps = Dumps(r.root / "mnt");
    ASSERT_GE(dumps.size(), 2u) << r.out;
    const int before = Luma_Range(Read_File(dumps.front())), after = Luma_Range(Read_File(dumps.back()));
    ASSERT_GT(before, 0);
    EXPECT_GE(after, 2 * before) << "10-90 % luma range before " << before << ", after " << after;
}

TEST(ToneE2e, WithoutTheEventTheBaseCurveStaysInEveryFrame)
{
    const run_result r = Haze_Run("tone_nodefog", false);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.journal, nullptr);
    const tone_record rec = Tone_Record(r.journal.get());
    ASSERT_GE(rec.ggc.size(), 10u);
    EXPECT_GE(rec.hist.size(), 10u);
    const std::vector<u32> base = tone_ref::Packed(Linear(), 0);
    for (const auto &[frame, words] : rec.ggc) EXPECT_EQ(words, base) << "frame " << frame;
}

}  // namespace

namespace {

// Every per-frame batch's words by the frame it applies at (the journal keeps every buffer's
// entries with "recordEntries").
std::map<u32, std::map<u32, u32>> Frame_Batches(const cJSON *journal)
{
    std::map<u32, std::map<u32, u32>> out;  // frame -> register -> value
    const cJSON *a = nullptr;
    cJSON_ArrayForEach(a, cJSON_GetObjectItemCaseSensitive(journal, "applies"))
    {
        if (static_cast<u32>(cJSON_GetObjectItemCaseSensitive(a, "camera")->valuedouble) != 0u) continue;
        if (static_cast<u32>(cJSON_GetObjectItemCaseSensitive(a, "type")->valuedouble) != 5u) continue;
        const u32 frame = static_cast<u32>(cJSON_GetObjectItemCaseSensitive(a, "applyFrame")->valuedouble);
        const cJSON *e = nullptr;
        cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(a, "entries"))
        {
            out[frame][static_cast<u32>(cJSON_GetArrayItem(e, 0)->valuedouble)] =
                static_cast<u32>(cJSON_GetArrayItem(e, 1)->valuedouble);
        }
    }
    return out;
}

// The committed calibration's curve 0 (the display curve).
curve_t Display_Curve()
{
    json_ptr c(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415.cal").c_str()));
    curve_t out{};
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return out;
    const cJSON *tab = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(c.get(), "ggc"), "calToneCurveTab");
    const std::vector<u32> row = Numbers(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(tab, "calToneCurve"), 0));
    EXPECT_EQ(row.size(), 129u);
    for (size_t j = 0; j < std::min<size_t>(129, row.size()); ++j) out[j] = row[j];
    return out;
}

// The values one configuration line of the loop printed.
struct ltm_line {
    u32 frame;
    u32 maxLighten, amplifyAlpha, maxGain, fwd, amplifyStr;
};

std::vector<ltm_line> Ltm_Lines(const std::string &out)
{
    std::vector<ltm_line> lines;
    const std::string tag = "CID:0, FrameN:";
    for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
        ltm_line l{};
        const size_t ml = out.find("MAX_LIGHTEN:", at), eol = out.find('\n', at);
        if (ml == std::string::npos || ml > eol) continue;
        if (sscanf(out.c_str() + at + tag.size(), "%u", &l.frame) != 1) continue;
        if (sscanf(out.c_str() + ml, "MAX_LIGHTEN:%u,AMPLIFYALPHA:%u, MAX_GAIN:%u, fwdMappingAlpha:%u, amplifyStr:%u",
                   &l.maxLighten, &l.amplifyAlpha, &l.maxGain, &l.fwd, &l.amplifyStr) != 5)
            continue;
        lines.push_back(l);
    }
    return lines;
}

TEST(ToneE2e, OnePassCarriesDefogsContrastWeightsAndTheLoopsValuesOfTheFrame)
{
    // The lens and sensor clean (no fall-off, noise or defects): the pictures follow the reference.
    const std::string board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714","impairments":{"noise":false,"vignetting":1,"hotPixels":0,"deadPixels":0,"blur":0}}],"timing":{"delayScale":0},
                                  "scene":{"haze":0.5},"faults":{},"isp":{"recordEntries":true}})";
    // The loop's configuration line every frame (the ISP group at the configuration level, LTM's
    // module bit), defog on with local strength 50.
    const std::vector<command_stage> stages = {
        {"", "log:levelMask=3333333333333,ispMask=0x20000000\n" + k_set + "start\n"},
        {", Sensor Node Done!", "evt:camid=0,id=32009,dirt=0,data=2\nevt:camid=0,id=31622,dirt=0,data=50\n"
                                "evt:camid=0,id=31620,dirt=0,data=1\n"},
        // Forty of the loop's frames, counted by its configuration lines.
        Once([](const std::string &out) { return Ltm_Lines(out).size() >= 40; }, "stop\nexit\n"),
    };
    const run_result r = Run_Lumacam_In_Test("tone_same_pass", {.boardJson = board, .timeout = Timeout(), .stages = stages});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.journal, nullptr);
    const auto batches = Frame_Batches(r.journal.get());
    const std::vector<u32> display = tone_ref::Packed(Display_Curve(), 0);
    // Every batch with a defog curve: PCE's local weight 50 x 16 / 100 and alpha 50 x 32 / 100.
    u32 defogBatches = 0;
    for (const auto &[frame, words] : batches) {
        if (!words.count(k_ggcBase)) continue;
        std::vector<u32> ggc;
        for (u32 i = 0; i < 65; ++i) ggc.push_back(words.count(k_ggcBase + 4 * i) ? words.at(k_ggcBase + 4 * i) : ~0u);
        if (ggc == display) continue;
        ++defogBatches;
        SCOPED_TRACE("frame " + std::to_string(frame));
        ASSERT_TRUE(words.count(k_pceBase)) << "a defog curve without PCE's word";
        const u32 pce = words.at(k_pceBase);
        EXPECT_EQ(pce >> 11 & 0x1Fu, 8u);
        EXPECT_EQ(pce >> 5 & 0x3Fu, 16u);
    }
    EXPECT_GE(defogBatches, 3u) << r.out.substr(0, 2000);
    // Each configuration line's values are in LTM's batch of that frame: one fixed distance
    // between the loop's frame and the batch's, the same for every line.
    const std::vector<ltm_line> lines = Ltm_Lines(r.out);
    ASSERT_GE(lines.size(), 5u) << r.out.substr(0, 2000);
    std::optional<u32> delay;
    for (u32 d = 0; d <= 3 && !delay; ++d) {
        u32 paired = 0;
        bool all = true;
        for (const ltm_line &l : lines) {
            const auto b = batches.find(l.frame + d);
            if (b == batches.end() || !b->second.count(k_ltmGain)) continue;
            const auto &w = b->second;
            ++paired;
            all = all && (w.at(k_ltmGain) & 0xFFFFu) == l.maxGain && (w.at(k_ltmGain) >> 16 & 0x1FFu) == l.maxLighten &&
                  (w.at(k_ltmAmp) & 0x1FFFu) == l.amplifyAlpha && (w.at(k_ltmAmp) >> 16 & 0xFFu) == l.amplifyStr &&
                  (w.at(k_ltmAlpha) & 0x1FFFu) == l.fwd;
        }
        if (all && paired * 2 >= lines.size()) delay = d;
    }
    ASSERT_TRUE(delay.has_value()) << "no batch distance carries every line's values";
    // The values moved during the run (a loop that printed one constant would pair at any distance).
    bool moved = false;
    for (const ltm_line &l : lines) moved = moved || l.maxGain != lines.front().maxGain || l.fwd != lines.front().fwd ||
                                              l.amplifyAlpha != lines.front().amplifyAlpha;
    EXPECT_TRUE(moved);
}

}  // namespace

namespace {

// ---- The local tone-mapping loop closed on the board ----

// One row of loop parameters, so every frame's targets come from its histogram alone, with
// distinct minima and maxima: the dark share picks the amplify alpha, gain and forward alpha
// between them, and the contrast the lighten and strength.
const std::vector<u32> k_ltmParams = {100, 0, 100, 990, 1, 30, 40, 200, 0, 184, 99, 40, 10, 90, 1024, 4095, 0, 0, 100, 4095, 20, 200, 512};
constexpr u32 k_stepFrame = 150;

// The curve table's two rows (their regions the loop replaces with the dark share's bounds): a
// straight curve and a square-root one.
std::vector<u32> Ltm_Curve_Row(u32 row)
{
    std::vector<u32> r(65);
    for (u32 j = 0; j < 65; ++j)
        r[j] = row == 0 ? std::min(64u * j, 4095u) : static_cast<u32>(std::lround(4095.0 * std::sqrt(j / 64.0)));
    return r;
}

std::string Ltm_Tuning()
{
    auto numbers = [](const std::vector<u32> &v) {
        cJSON *a = cJSON_CreateArray();
        for (u32 x : v) cJSON_AddItemToArray(a, cJSON_CreateNumber(x));
        return a;
    };
    auto table = [&](const std::vector<std::vector<u32>> &rows, const std::vector<u32> &regions) {
        cJSON *t = cJSON_CreateObject();
        cJSON_AddNumberToObject(t, "validSize", static_cast<double>(rows.size()));
        cJSON *tab = cJSON_AddArrayToObject(t, "tab");
        for (size_t i = 0; i < rows.size(); ++i) {
            cJSON *row = cJSON_CreateObject();
            cJSON_AddNumberToObject(row, "region", regions[i]);
            cJSON_AddItemToObject(row, "params", numbers(rows[i]));
            cJSON_AddItemToArray(tab, row);
        }
        return t;
    };
    const std::string t = Tuning_Overlay("imx415", "imx415_nor.tun", [&](cJSON *root) {
        cJSON *ltm = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "ispParams"), "ltm");
        return ltm != nullptr && cJSON_ReplaceItemInObjectCaseSensitive(ltm, "ltmTuneEnable", cJSON_CreateNumber(1)) &&
               cJSON_ReplaceItemInObjectCaseSensitive(ltm, "ltmLuxInterpTab", table({k_ltmParams}, {0})) &&
               cJSON_ReplaceItemInObjectCaseSensitive(ltm, "ltmCurveInterpTab",
                                                      table({Ltm_Curve_Row(0), Ltm_Curve_Row(1)}, {0, 100}));
    });
    EXPECT_FALSE(t.empty());
    return t;
}

// The loop's values in LTM's latched words (41 from 0x83c011e0).
struct ltm_fields {
    u32 lighten = 0, strength = 0, alpha = 0, gain = 0, fwd = 0, temporal = 0;
    std::array<u32, 65> curve{};
};

ltm_fields Ltm_Fields(const std::vector<u32> &w)
{
    ltm_fields f;
    if (w.size() != 41) return f;
    f.fwd = w[1] & 0x1FFFu;
    f.gain = w[2] & 0xFFFFu;
    f.lighten = w[2] >> 16 & 0x1FFu;
    f.temporal = w[5] & 0xFFFu;
    f.alpha = w[6] & 0x1FFFu;
    f.strength = w[6] >> 16 & 0xFFu;
    for (u32 k = 0; k < 32; ++k) {
        f.curve[2 * k] = w[8 + k] & 0xFFFFu;
        f.curve[2 * k + 1] = w[8 + k] >> 16;
    }
    f.curve[64] = w[40] & 0xFFFFu;
    return f;
}

// The five converging values with their divisors (lighten and strength 10, the others 30).
struct converging {
    const char *name;
    u32 ltm_fields::*field;
    u32 tone_ref::ltm_targets::*target;
    u32 divisor;
};
constexpr converging k_converging[] = {
    {"maximum lighten", &ltm_fields::lighten, &tone_ref::ltm_targets::lighten, 10},
    {"amplify strength", &ltm_fields::strength, &tone_ref::ltm_targets::strength, 10},
    {"amplify alpha", &ltm_fields::alpha, &tone_ref::ltm_targets::alpha, 30},
    {"maximum gain", &ltm_fields::gain, &tone_ref::ltm_targets::gain, 30},
    {"forward mapping alpha", &ltm_fields::fwd, &tone_ref::ltm_targets::fwd, 30},
};

// `steps` frames of the loop from `prev` towards the targets `t`: the values and the curve.
bool Steps_Reach(const ltm_fields &prev, const ltm_fields &cur, const tone_ref::ltm_targets &t, u32 steps)
{
    for (const converging &c : k_converging) {
        u32 v = prev.*c.field;
        for (u32 k = 0; k < steps; ++k) v = tone_ref::Ref_Step(c.divisor, v, t.*c.target);
        if (v != cur.*c.field) return false;
    }
    return cur.curve == (steps == 0 ? prev.curve : t.curve);
}

// The frames the firmware ran, in order: the AE's per-frame line of each.
std::vector<u32> Ae_Frames(const std::string &out)
{
    std::vector<u32> frames;
    for (size_t at = out.find("FRAME_NUM="); at != std::string::npos; at = out.find("FRAME_NUM=", at + 1)) {
        u32 f = 0;
        if (sscanf(out.c_str() + at, "FRAME_NUM=%u", &f) == 1 && (frames.empty() || f > frames.back())) frames.push_back(f);
    }
    return frames;
}

// The loop's frames from the step by which every value has settled.
constexpr u32 k_settleFrames = 90;

// The board frame by which the firmware had run k_settleFrames frames from the step on; 0 before.
u32 Settled_By(const std::vector<u32> &frames, u32 step)
{
    const size_t need = static_cast<size_t>(std::lower_bound(frames.begin(), frames.end(), step) - frames.begin()) + k_settleFrames;
    return need < frames.size() ? frames[need] : 0u;
}

TEST(ToneE2e, LocalToneMappingConvergesOnEachFramesHistogramThroughAnExposureStep)
{
    // A dark card below a bright window; the light falls by 1 EV at frame 150 and the AE
    // re-converges. The AE's per-frame line (frame number and stable flag) at the information
    // level tells the frames the firmware ran.
    // The lens and sensor clean (no fall-off, noise or defects): the pictures follow the reference.
    const std::string board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714","impairments":{"noise":false,"vignetting":1,"hotPixels":0,"deadPixels":0,"blur":0}}],"timing":{"delayScale":0},
        "scene":{"chart":"window","reflectance":0.03,"timeline":[{"stream":1,"frame":150,"ev":-1}]},
        "faults":{},"isp":{"recordStats":true}})";
    // The words of a frame's batch are latched some frames after the frame it ran on.
    constexpr u32 k_latency = 6;
    const std::vector<command_stage> stages = {
        {"", "log:levelMask=4333333333333\n" + k_set + "start\n"},
        {.awaitText = "",
         .commands = "stop\nexit\n",
         .times = 1,
         .gate = {},
         .printed =
             [](const std::string &out) {
                 const std::vector<u32> frames = Ae_Frames(out);
                 const u32 by = Settled_By(frames, k_stepFrame);
                 return by != 0 && frames.back() >= by + k_latency + 10;
             }},
    };
    const run_result r = Run_Lumacam_In_Test(
        "tone_ltm", {.files = {{"imx415_nor.tun", Ltm_Tuning()}}, .boardJson = board, .timeout = Timeout(), .stages = stages});
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
    ASSERT_NE(r.journal, nullptr);
    const cJSON *cam = Camera(r.journal.get(), 0);
    ASSERT_NE(cam, nullptr);
    std::vector<std::pair<u32, ltm_fields>> latched;
    const cJSON *l = nullptr;
    cJSON_ArrayForEach(l, cJSON_GetObjectItemCaseSensitive(cam, "latched"))
    {
        latched.push_back({static_cast<u32>(cJSON_GetObjectItemCaseSensitive(l, "frame")->valuedouble),
                           Ltm_Fields(Numbers(cJSON_GetObjectItemCaseSensitive(l, "ltm")))});
    }
    std::map<u32, tone_ref::ltm_targets> targetOf;  // each recorded histogram's targets
    const std::vector<u32> curveTab = iq_ref::Table(65, {{0, Ltm_Curve_Row(0)}, {100, Ltm_Curve_Row(1)}});
    const cJSON *h = nullptr;
    cJSON_ArrayForEach(h, cJSON_GetObjectItemCaseSensitive(cam, "histograms"))
    {
        targetOf[static_cast<u32>(cJSON_GetArrayItem(h, 0)->valuedouble)] = tone_ref::Ltm_Targets(Numbers(h, 1), k_ltmParams, curveTab);
    }
    ASSERT_GE(latched.size(), 200u);
    ASSERT_FALSE(targetOf.empty());
    const std::vector<stream_run> streams = Stream_Runs(r.journal.get(), r.out);
    ASSERT_FALSE(streams.empty());
    const stream_run &s = streams[0];
    // The frame the light fell and the AE's first stable frame before it.
    u32 step = 0;
    for (auto it = s.luminance.begin(); it != s.luminance.end() && step == 0; ++it)
        if (it != s.luminance.begin() && it->second < std::prev(it)->second * 0.75) step = it->first;
    ASSERT_EQ(step, k_stepFrame) << "no step in the scene's light at its frame";
    // A sanitizer build's firmware may drop so many frames that its AE settles only after the step.
    const u32 stableFrom = Settle(s, 1, k_realTimeBuild ? step - 1 : s.stable.rbegin()->first).stableFrame;
    ASSERT_NE(stableFrom, 0u) << "the AE was never stable" << (k_realTimeBuild ? " before the step" : "");
    const u32 settleBy = Settled_By(Ae_Frames(r.out), step) + k_latency;
    ASSERT_GT(settleBy, k_latency);
    ASSERT_LE(settleBy, latched.back().first);
    SCOPED_TRACE("light step at frame " + std::to_string(step) + ", AE stable from " + std::to_string(stableFrom) +
                 ", settled by " + std::to_string(settleBy));

    // Frame by frame once the AE is stable: each frame's latched values are the loop's next step
    // from the previous frame's towards the targets of the histogram a fixed distance back, and
    // its curve the reference's at that histogram's dark share. A frame that latched no new
    // batch keeps the last words; one after frames the firmware ran late latches several steps
    // at once. The distance is the one most frames follow, and a loaded host may take a
    // neighbouring block.
    struct replay {
        u32 transitions = 0, held = 0, inStep = 0, moved = 0, mismatched = 0;
        std::vector<std::string> misses;
    };
    auto run = [&](u32 distance) {
        replay out;
        for (size_t i = 1; i < latched.size(); ++i) {
            const auto &[frame, cur] = latched[i];
            const ltm_fields &prev = latched[i - 1].second;
            if (frame <= stableFrom + distance || latched[i - 1].first + 1 != frame) continue;
            ++out.transitions;
            if (Steps_Reach(prev, cur, tone_ref::ltm_targets{}, 0)) {
                ++out.held;
                continue;
            }
            bool matched = false;
            for (u32 steps = 1; steps <= 40 && !matched; ++steps) {
                for (s32 d = 0; d <= 2 * 3 + static_cast<s32>(steps) - 1 && !matched; ++d) {
                    // 0, -1, 1, -2, 2, ... and further back when the firmware ran several frames.
                    const s32 off = d <= 6 ? (d % 2 == 0 ? d / 2 : -(d + 1) / 2) : -(d - 3);
                    const auto t = targetOf.find(static_cast<u32>(static_cast<s64>(frame) - distance + off));
                    if (t == targetOf.end() || !Steps_Reach(prev, cur, t->second, steps)) continue;
                    matched = true;
                    ++out.moved;
                    if (steps == 1 && off == 0) ++out.inStep;
                }
            }
            if (!matched) {
                ++out.mismatched;
                if (out.misses.size() < 5) out.misses.push_back(std::to_string(frame));
            }
        }
        return out;
    };
    replay best;
    u32 bestDistance = 0;
    for (u32 distance = 1; distance <= k_latency; ++distance) {
        replay rp = run(distance);
        if (distance == 1 || rp.inStep > best.inStep) {
            best = rp;
            bestDistance = distance;
        }
    }
    SCOPED_TRACE("histograms " + std::to_string(bestDistance) + " frames back");
    EXPECT_GE(best.transitions, 150u);
    if (k_realTimeBuild) {
        // Every frame follows the reference, and the loop visibly steps frame by frame.
        EXPECT_EQ(best.mismatched, 0u) << "frames following no recorded histogram, first " << testing::PrintToString(best.misses);
        EXPECT_GE(best.inStep, 20u) << "too few frames in which the loop moved by one step";
    } else {
        // A slow build's firmware may read a statistics slot the board has already written again.
        EXPECT_LE(best.mismatched * 10, best.moved + best.mismatched) << "first " << testing::PrintToString(best.misses);
        EXPECT_GE(best.moved, 10u);
    }

    // Within 90 of the loop's frames from the step every value is within 1 of its target,
    // having moved one way only since the step. A sanitizer build's firmware runs too few frames
    // before the step for the slow values (a thirtieth a frame) to settle by then, and a slot it
    // reads late may hold another frame's histogram: there the fast ones (a tenth) settle and
    // the slow ones end nearer their targets than at the step.
    const auto target = targetOf.upper_bound(settleBy);
    ASSERT_NE(target, targetOf.begin());
    const tone_ref::ltm_targets &settled = std::prev(target)->second;
    const ltm_fields *last = nullptr, *atStep = nullptr;
    for (const converging &c : k_converging) {
        SCOPED_TRACE(c.name);
        int direction = 0;
        for (size_t i = 1; i < latched.size(); ++i) {
            if (latched[i].first < step || latched[i].first > settleBy) continue;
            if (atStep == nullptr) atStep = &latched[i - 1].second;
            const s64 d = static_cast<s64>(latched[i].second.*c.field) - static_cast<s64>(latched[i - 1].second.*c.field);
            if (d != 0 && direction == 0) direction = d > 0 ? 1 : -1;
            if (k_realTimeBuild) {
                EXPECT_GE(d * direction, 0) << "turned at frame " << latched[i].first;
            }
            last = &latched[i].second;
        }
        ASSERT_NE(last, nullptr);
        const double gap = std::fabs(static_cast<double>(last->*c.field) - static_cast<double>(settled.*c.target));
        const double gapAtStep = std::fabs(static_cast<double>(atStep->*c.field) - static_cast<double>(settled.*c.target));
        if (k_realTimeBuild || c.divisor == 10) {
            EXPECT_LE(gap, 1.0) << "at " << last->*c.field << ", target " << settled.*c.target;
        } else {
            EXPECT_LE(gap, std::max(1.0, gapAtStep * 0.9)) << "at " << last->*c.field << ", target " << settled.*c.target;
        }
    }
    EXPECT_EQ(last->curve, settled.curve);

    // The histogram temporal alpha: 512 while the AE is stable, down towards 64 while it
    // re-converges after the step, and back to 512. The AE reports its stable flag for a frame
    // some frames after the batch its error went into was latched, and after frames the firmware
    // dropped (a loaded host) its error jumps for a while however stable it says it is, so a
    // latched frame counts as stable when the AE ran every frame from 20 before it to 10 after
    // it and called each stable.
    auto steady = [&](u32 frame) {
        for (u32 f = frame - 20; f <= frame + 10; ++f) {
            const auto it = s.stable.find(f);
            if (it == s.stable.end() || it->second != 1) return false;
        }
        return true;
    };
    u32 steadyFrames = 0, lowest = 512, lowestFrame = 0;
    for (const auto &[frame, f] : latched) {
        if (frame > stableFrom + 20 && steady(frame)) {
            ++steadyFrames;
            EXPECT_EQ(f.temporal, 512u) << "frame " << frame;
        }
        if (frame >= step) {
            EXPECT_GE(f.temporal, 64u) << "frame " << frame;
            EXPECT_LE(f.temporal, 512u) << "frame " << frame;
            if (frame <= step + 30 && f.temporal < lowest) {
                lowest = f.temporal;
                lowestFrame = frame;
            }
        }
    }
    // A slow build's firmware drops frames so often that few frames qualify there.
    if (k_realTimeBuild) {
        EXPECT_GE(steadyFrames, 10u);
    }
    const auto at = [&](u32 frame) {
        return std::find_if(latched.begin(), latched.end(), [frame](const auto &p) { return p.first == frame; });
    };
    if (k_realTimeBuild) {
        EXPECT_TRUE(std::any_of(latched.begin(), at(step), [](const auto &p) { return p.second.temporal == 512u; }));
        EXPECT_LT(lowest, 512u) << "the temporal alpha never fell after the step";
    } else {
        // The AE may settle only after the step there: some frame after it dips, lower than 512.
        for (const auto &[frame, f] : latched) {
            if (frame >= step && f.temporal < lowest) {
                lowest = f.temporal;
                lowestFrame = frame;
            }
        }
        EXPECT_LT(lowest, 512u) << "the temporal alpha never fell after the step";
    }
    EXPECT_TRUE(std::any_of(at(lowestFrame), latched.end(), [](const auto &p) { return p.second.temporal == 512u; }))
        << "the temporal alpha did not return to 512";
    // The AE's error after a 1 EV drop lies between 64 and 96 for a frame or more, where the
    // alpha is 64.
    if (k_realTimeBuild) {
        EXPECT_EQ(lowest, 64u) << "the temporal alpha did not reach 64 after the step";
    }
}

}  // namespace
