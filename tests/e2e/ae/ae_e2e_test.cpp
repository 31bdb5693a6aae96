// AE end to end: lumacam as a separate process on the default simulated board with the built-in
// imx415 tuning (its exposure program: one line to 1/30 s at unity gain, then analog gain to 32.7x
// and digital gain to 131x). One run places a centre-weighted copy of the tuning in its working
// folder, which replaces the built-in set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ae_run.h"
#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_text.h"
#include "test_paths.h"

namespace {

// Runs lumacam -t -f on the commands in a fresh folder, on the default board or on a board with
// this "scene" object; with centreWeighted the folder holds the centre-weighted tuning file.
run_result Run_Lumacam(const std::string &commands, const std::string &scene = "", bool centreWeighted = false,
                       std::vector<command_stage> stages = {})
{
    lumacam_run run = {.commands = commands, .recordKeep = k_recordKeepShort, .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300)};
    run.stages = std::move(stages);
    if (centreWeighted) run.files = {{"imx415_nor.tun", Ae_Centre_Weighted_Tuning()}};
    if (!scene.empty())
        run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": )" + scene + "}";
    run_result r = Run_Lumacam_In_Test("ae", run);
    EXPECT_EQ(r.out.find("Parse json imx415_nor.tun success!") != std::string::npos, centreWeighted)
        << "the file in the working folder replaces the built-in set, and only then";
    return r;
}

struct table_ends {
    u32 max = 0;
    u32 firstLines = 0, firstGain = 0, lastLines = 0, lastGain = 0;
};
// The exposure table the AE logged (its CONFIG line); max 0 when none was logged.
table_ends Logged_Table(const std::string &out)
{
    table_ends t;
    const size_t at = out.find("Exposure table max index:");
    if (at != std::string::npos)
        sscanf(out.c_str() + at, "Exposure table max index:%u,[0](%u,%u)-->[%*u](%u,%u).", &t.max, &t.firstLines,
               &t.firstGain, &t.lastLines, &t.lastGain);
    return t;
}

// The lines holding a tag, in order, from their "FrameN:" on (or from the tag when they have none).
std::vector<std::string> Lines_With(const std::string &out, const std::string &tag)
{
    std::vector<std::string> v;
    for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
        const size_t bol = out.rfind('\n', at), eol = out.find('\n', at);
        const std::string line = out.substr(bol == std::string::npos ? 0 : bol + 1,
                                            eol == std::string::npos ? std::string::npos : eol - (bol == std::string::npos ? 0 : bol + 1));
        const size_t f = line.find("FrameN:");
        v.push_back(line.substr(f == std::string::npos ? line.find(tag) : f));
    }
    return v;
}

// STTEST, SENSOR and ISP at info, 3A at debug with the AE's own lines, the statistics block's lines.
const char k_log[] = "log:levelMask=4333333544333,sw3aMask=1,ispMask=1\n";

struct ae_out {
    u32 lines, totalGain;  // Q12
};
// "AE_Map_Output" lines by frame, one map per stream-on (the frame numbers restart).
std::vector<std::map<u32, ae_out>> Ae_Output_Streams(const std::string &out)
{
    std::vector<std::map<u32, ae_out>> v(1);
    u32 last = 0;
    for (const auto &l : Lines_With(out, "AE_Map_Output(")) {
        u32 frame, lines, gain;
        const size_t at = l.find("FrameN:");
        const size_t tg = l.find("totalGain:");
        if (at == std::string::npos || tg == std::string::npos) continue;
        if (sscanf(l.c_str() + at, "FrameN:%u,exp(%u,", &frame, &lines) != 2) continue;
        if (sscanf(l.c_str() + tg, "totalGain:%u", &gain) != 1) continue;
        if (frame < last) v.emplace_back();
        last = frame;
        v.back()[frame] = {lines, gain};
    }
    return v;
}

std::map<u32, ae_out> Ae_Outputs(const std::string &out) { return Ae_Output_Streams(out).front(); }

// The AE's convergence line of one frame (printed on every frame while the AE's log switch is 2).
struct ae_conv {
    double target = 0, cwv = 0;  // 10-bit luma
    double stableIn = 0;         // the stable-in threshold in force, exposure-index steps
    int exceedToBound = -1, aeStable = -1;
};
// The convergence lines by frame, one map per stream-on.
std::vector<std::map<u32, ae_conv>> Ae_Conv_Streams(const std::string &out)
{
    std::vector<std::map<u32, ae_conv>> v(1);
    u32 last = 0;
    for (const auto &l : Lines_With(out, ",TagetFinal:")) {
        u32 frame;
        ae_conv c;
        const size_t d = l.find("deltaIndex:"), b = l.find("ExceedToBound:");
        if (d == std::string::npos || b == std::string::npos) continue;
        if (sscanf(l.c_str(), "FrameN:%u,TagetFinal:%lf,cwv:%lf,", &frame, &c.target, &c.cwv) != 3) continue;
        if (sscanf(l.c_str() + d, "deltaIndex:%*f,stableInRange:%lf,", &c.stableIn) != 1) continue;
        if (sscanf(l.c_str() + b, "ExceedToBound:%d,AEStable=%d", &c.exceedToBound, &c.aeStable) != 2) continue;
        if (frame < last) v.emplace_back();
        last = frame;
        v.back()[frame] = c;
    }
    return v;
}

// "stableInRange" of the histogram-reference convergence (the mode the AE runs in) in the tuning
// the runs use: half exposure-index steps.
int Tuned_Stable_In_Range()
{
    json_ptr t(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415_nor.tun").c_str()));
    const cJSON *ae = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(t.get(), "sw3aParams"), "ae");
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(ae, "aeConvSpeedParam"),
                                                      "stableInRange");
    return cJSON_IsNumber(v) ? v->valueint : -1;
}

TEST(AeE2e, HundredFramesWithTheRealAeCarryTheExposureGainAndWeightsToTheNodesAndTheStatisticsBlock)
{
    // Streams until 110 frames went through the AE and the sensor node, however slowly a sanitizer
    // build on a loaded machine gets there.
    const std::vector<command_stage> stages = {
        {"", std::string(k_log) + "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n"},
        Stop_Once([](const std::string &out) {
            return Count_Of(out, "AE_Map_Output(") >= 110 && Count_Of(out, "Exp/SensorGain/ISPGain(") >= 110;
        })};
    const run_result r = Run_Lumacam("", "", true, stages);
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(Logged_Table(r.out).max, 100u);
    const auto ae = Ae_Outputs(r.out);
    ASSERT_GE(ae.size(), 100u);
    // The sensor node applies each frame's record: its lines and total gain (1024 units after the
    // SW3A node: sensor gain x residual ISP gain / 4096) are the AE's (Q12) output.
    std::map<u32, std::pair<u32, u32>> applied;  // frame -> lines, total gain Q10
    for (const auto &l : Lines_With(r.out, "Exp/SensorGain/ISPGain(")) {
        u32 frame, lines, sensorGain, ispGain;
        if (sscanf(l.c_str(), "FrameN:%u,Exp/SensorGain/ISPGain(%u,%u,%u)", &frame, &lines, &sensorGain, &ispGain) == 4)
            applied[frame] = {lines, static_cast<u32>((static_cast<u64>(sensorGain) * ispGain + 2048) >> 12)};
    }
    u32 checked = 0;
    for (const auto &[frame, o] : ae) {
        auto it = applied.find(frame);
        if (it == applied.end()) continue;
        checked++;
        EXPECT_GT(o.lines, 0u) << frame;
        EXPECT_EQ(it->second.first, o.lines) << frame;
        EXPECT_NEAR(it->second.second, o.totalGain / 4.0, o.totalGain / 4.0 * 0.01 + 2) << frame;
    }
    EXPECT_GE(checked, 100u);
    // The first frame's output is the exposure in effect (the sensor's start exposure).
    const u32 first = ae.begin()->first;
    u32 lines = 0, gain = 0, startFrame = 0;
    bool found = false;
    for (const auto &l : Lines_With(r.out, "Start_Frame("))
        if (sscanf(l.c_str(), "FrameN:%u,lineCount(%u,%*u,%*u,%*u),sensorGain(%u", &startFrame, &lines, &gain) == 3 &&
            startFrame == first) {
            found = true;
            break;
        }
    ASSERT_TRUE(found) << "no exposure in effect for frame " << first;
    EXPECT_EQ(ae.begin()->second.lines, lines);
    EXPECT_EQ(ae.begin()->second.totalGain, gain * 4);
    // The frames' records carried the weight record to the statistics block, which wrote the
    // memories and read them back until they matched: a mismatch only before the first write.
    for (const char *tag : {"aepWeightUpdate:", "aacWeightUpdate:"}) {
        const auto v = Lines_With(r.out, tag);
        ASSERT_FALSE(v.empty()) << tag;
        EXPECT_NE(v.back().find(std::string(tag) + "0,"), std::string::npos) << v.back();
        bool matched = false;
        for (const auto &l : v) {
            const bool ok = l.find(std::string(tag) + "0,") != std::string::npos;
            EXPECT_TRUE(ok || !matched) << "a mismatch after the memory matched: " << l;
            matched = matched || ok;
        }
    }
    // The weight memories the simulation holds decode to the mesh: the centre element of the
    // 15 x 15 table covers the middle 4 x 4 of the 32 x 32 blocks.
    ASSERT_NE(r.journal, nullptr);
    const cJSON *mems = cJSON_GetObjectItemCaseSensitive(r.journal.get(), "aestatWeights");
    for (const char *name : {"aep0", "aac"}) {
        const cJSON *words = cJSON_GetObjectItemCaseSensitive(mems, name);
        ASSERT_EQ(cJSON_GetArraySize(words), 128) << name;
        u32 mismatches = 0;
        for (u32 b = 0; b < 1024; b++) {
            const u32 w = static_cast<u32>(cJSON_GetArrayItem(words, static_cast<int>(b / 8))->valuedouble);
            const u32 got = (w >> (4 * (b % 8))) & 0xFu;
            const u32 row = b / 32, col = b % 32;
            const u32 want = row >= 14 && row <= 17 && col >= 14 && col <= 17 ? 15u : 1u;
            mismatches += got != want ? 1u : 0u;
        }
        EXPECT_EQ(mismatches, 0u) << name;
    }
}

// ---- Closed loop ----

// The first frame at or after `from` whose scene differs from the frame before.
u32 Scene_Step(const stream_run &s, u32 from)
{
    for (auto it = s.luminance.lower_bound(from); it != s.luminance.end(); ++it) {
        auto prev = s.luminance.find(it->first - 1);
        if (prev != s.luminance.end() && prev->second != it->second) return it->first;
    }
    return 0;
}

struct stable_luma {
    u32 frames = 0;   // stable frames checked
    u32 maxDiff = 0;  // largest lumaDiff among them
    u32 range = 0;    // the stable range in luma on that frame
    u32 outside = 0;  // frames beyond their stable range
    std::string first;  // the first of them
};

// Every frame on which the AE holds a convergence it declared (AEStable 1 after 0, no table bound)
// while the scene is still the one it converged in: lumaDiff = |int(target) - int(luma)| must lie in
// the stable-in range. That range counts exposure-index steps, each 175/4096 EV in the AE's arithmetic:
// s steps around a target T span T x (2^(s x 175/4096) - 1) above it and T x (1 - 2^-(s x 175/4096))
// below, and the integer parts of two values differ by at most the ceiling of their distance.
stable_luma Check_Stable_Luma(const std::map<u32, ae_conv> &conv, const stream_run &s)
{
    stable_luma out;
    bool wasUnstable = false;
    u32 since = 0;  // frame the held convergence was declared on (0: none)
    for (const auto &[frame, c] : conv) {
        if (c.aeStable != 1 || c.exceedToBound != 0) {
            wasUnstable = wasUnstable || c.aeStable == 0;
            since = 0;
            continue;
        }
        if (since == 0 && wasUnstable) since = frame;
        const auto a = s.luminance.find(since), b = s.luminance.find(frame);
        if (since == 0 || a == s.luminance.end() || b == s.luminance.end() || a->second != b->second) continue;
        const double ev = c.stableIn * 175.0 / 4096.0;
        const double span = c.cwv >= c.target ? c.target * (std::exp2(ev) - 1) : c.target * (1 - std::exp2(-ev));
        const u32 range = static_cast<u32>(std::ceil(span));
        const u32 diff = static_cast<u32>(std::abs(static_cast<int>(c.target) - static_cast<int>(c.cwv)));
        if (diff > range && out.outside++ == 0)
            out.first = "frame " + std::to_string(frame) + ": target " + std::to_string(c.target) + ", luma " +
                        std::to_string(c.cwv) + ", lumaDiff " + std::to_string(diff) + " > " + std::to_string(range);
        out.frames++;
        if (diff >= out.maxDiff) {
            out.maxDiff = diff;
            out.range = range;
        }
    }
    return out;
}

// Whether a stream's convergence lines from frame `from` on hold `n` in a row that are stable at bound
// flag `bound` (0: inside the table), with afterMove only after an unstable one.
bool Held_Stable(const std::map<u32, ae_conv> &conv, u32 from, u32 n, int bound, bool afterMove)
{
    bool moved = !afterMove;
    u32 run = 0;
    for (auto it = conv.lower_bound(from); it != conv.end(); ++it) {
        moved = moved || it->second.aeStable == 0;
        run = moved && it->second.aeStable == 1 && it->second.exceedToBound == bound ? run + 1 : 0;
        if (run >= n) return true;
    }
    return false;
}

using conv_done = std::function<bool(const std::map<u32, ae_conv> &)>;

// The closed-loop runs: two stream-ons of camera 0. The AE's log switch (event 0x40102) to 2 once
// streaming: its convergence line on every frame. The node keeps the switch across the stop, so
// the second stream logs as well. Each stream stops once its convergence lines show what the test
// reads (`first`, `second`), or at its frame `firstCap` / `secondCap` at the latest (a loop that
// never gets there is judged on what it did by then), however slowly a sanitizer build gets there.
// The closed-loop runs hold the white balance ("awbMode=0"): the AE's AAC luma is white-balanced,
// so while the AWB converges from its start gains the luma the AE meters moves with the gains as
// well as the exposure; these runs judge the exposure loop alone.
std::vector<command_stage> Two_Streams(conv_done first, u32 firstCap, conv_done second, u32 secondCap)
{
    const std::string set = "set:camid=0,fps=30,pWidth=1920,pHeight=1080,awbMode=0\n";
    command_stage one{"", "stop\n" + set + "start\n"};
    one.printed = [first, firstCap](const std::string &out) {
        const auto conv = Ae_Conv_Streams(out);
        return conv.size() == 1 && !conv[0].empty() && (conv[0].rbegin()->first >= firstCap || first(conv[0]));
    };
    return {{"", std::string(k_log) + set + "start\nevt:camid=0,id=40102,dirt=0,data=2\n"},
            one,
            Stop_Once([second, secondCap](const std::string &out) {
                const auto conv = Ae_Conv_Streams(out);
                return conv.size() == 2 && !conv[1].empty() && (conv[1].rbegin()->first >= secondCap || second(conv[1]));
            })};
}

// How far past its final exposure, and how many frames late, a loop may settle. The figures hold
// where the firmware keeps up with the sensor. A sanitizer build falls behind by frames: the AE
// judges each frame against the exposure its record gives, but the command register sets a late
// exposure aside unapplied while the record still names it, so there only the direction and the
// end are judged.
#define EXPECT_EXCURSION_WITHIN(excursion, realTime) \
    do {                                               \
        if (k_realTimeBuild) {                         \
            EXPECT_LE(excursion, realTime);            \
        }                                              \
    } while (0)
u32 Settle_Bound() { return k_realTimeBuild ? 30u : 60u; }

// Converges on a reference scene (luminance 2: about 460 lines at unity gain, 8.5 EV above the
// table's first entry and 8.6 EV below its last), stops, changes the scene by the first step and
// starts again from the backed-up exposure; at frame 60 the scene brightens by 2 EV: 30 frames
// past the settle bound where the firmware keeps up, and well past it in a sanitizer build, whose
// loop has settled by frame 20 on a loaded machine too (its bound is the step frame).
TEST(AeE2e, TheLoopFindsTheExposureAfterAStopAndFollowsASceneChangeWhileStreaming)
{
    constexpr u32 k_stepFrame = 60;
    // The first stream streams until its loop has held a convergence for 30 frames (the reference
    // and its 20 held frames), the second until it has settled again after the step and held it for
    // 20 frames; at the latest the 4 and 9 seconds of frames a fixed run gave them.
    const std::vector<command_stage> stages = Two_Streams(
        [](const auto &conv) { return Held_Stable(conv, 1, 30, 0, true); }, 120,
        [](const auto &conv) { return Held_Stable(conv, k_stepFrame, 20, 0, true); }, 270);
    // The largest excursion past the final exposure: 0.5 EV, the brighter scene that saturates
    // far past the target included.
    constexpr double k_excursion = 0.5;
    struct {
        const char *chart;
        double ev;  // the step between the streams
    } cases[] = {{"flat", -4}, {"colorchecker", 3}};
    // The stable-in threshold the AE logs is the tuning's, in whole exposure-index steps.
    const int tuned = Tuned_Stable_In_Range();
    ASSERT_GT(tuned, 0);
    const double stableIn = tuned / 2.0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.chart) + " " + std::to_string(c.ev) + " EV");
        char scene[256];
        snprintf(scene, sizeof scene,
                 R"({"chart": "%s", "luminance": 2, "timeline": [{"stream": 2, "frame": 1, "ev": %g},)"
                 R"( {"stream": 2, "frame": %u, "ev": %g}]})",
                 c.chart, c.ev, k_stepFrame, c.ev + 2);
        const run_result r = Run_Lumacam("", scene, false, stages);
        EXPECT_EQ(r.status, 0);
        ASSERT_NE(r.journal, nullptr);
        const auto streams = Stream_Runs(r.journal.get(), r.out);
        ASSERT_EQ(streams.size(), 2u);
        // The reference: stable by the end of the first stream.
        const stream_run &ref = streams[0], &s = streams[1];
        ASSERT_FALSE(ref.stable.empty());
        EXPECT_EQ(ref.stable.rbegin()->second, 1);
        const double refExposure = ref.exposure.rbegin()->second;
        EXPECT_GT(refExposure, 200);
        EXPECT_LT(refExposure, 1000);
        // The second stream starts from the backed-up exposure: the AE's first output is the
        // reference exposure (in effect from the sensor's first submitted frame on).
        const auto aeStreams = Ae_Output_Streams(r.out);
        ASSERT_EQ(aeStreams.size(), 2u);
        const auto &ae = aeStreams[1];
        ASSERT_FALSE(ae.empty());
        EXPECT_NEAR(ae.begin()->second.lines * (ae.begin()->second.totalGain / 4096.0), refExposure, refExposure * 0.05);
        // Stable within 30 frames, never more than 0.5 EV past the final exposure; the exposure
        // moved by the step.
        const settle first = Settle(s, 1, k_stepFrame - 1);
        EXPECT_NE(first.stableFrame, 0u);
        EXPECT_LE(first.stableFrame, Settle_Bound());
        EXPECT_EXCURSION_WITHIN(first.excursion, k_excursion);
        printf("%s %+g EV after stop/start: stable at frame %u, excursion %.2f EV\n", c.chart, c.ev, first.stableFrame,
               first.excursion);
        EXPECT_NEAR(std::log2(first.finalExposure / refExposure), -c.ev, 0.5);
        // The +2 EV step: visible from its frame; AE leaves stable within 3 frames and settles
        // within 30 under the same rule.
        const u32 step = Scene_Step(s, 2);
        ASSERT_NE(step, 0u);
        u32 trigger = 0;
        for (auto it = s.stable.lower_bound(step); it != s.stable.end() && trigger == 0; ++it)
            if (it->second == 0) trigger = it->first;
        EXPECT_NE(trigger, 0u);
        EXPECT_LE(trigger, step + 3);
        const settle second = Settle(s, step, s.exposure.rbegin()->first);
        EXPECT_NE(second.stableFrame, 0u);
        EXPECT_LE(second.stableFrame, step + Settle_Bound());
        EXPECT_EXCURSION_WITHIN(second.excursion, k_excursion);
        printf("%s +2 EV while streaming: stable %u frames after the step, excursion %.2f EV\n", c.chart,
               second.stableFrame - step, second.excursion);
        EXPECT_NEAR(std::log2(second.finalExposure / first.finalExposure), -2.0, 0.5);
        // Held convergences keep the luma within the stable range of the target, in both streams.
        const auto conv = Ae_Conv_Streams(r.out);
        ASSERT_EQ(conv.size(), 2u) << "the AE's log switch did not reach both streams";
        for (size_t i = 0; i < 2; i++) {
            SCOPED_TRACE("stream " + std::to_string(i + 1));
            for (const auto &[frame, cv] : conv[i]) EXPECT_DOUBLE_EQ(cv.stableIn, stableIn) << frame;
            const stable_luma held = Check_Stable_Luma(conv[i], streams[i]);
            EXPECT_GE(held.frames, 20u);
            EXPECT_EQ(held.outside, 0u) << held.first;
            printf("%s %+g EV, stream %zu: %u stable frames, lumaDiff at most %u (stable range there %u)\n", c.chart,
                   c.ev, i + 1, held.frames, held.maxDiff, held.range);
        }
    }
}

// A first start without a backup on a dim scene (2 EV below the reference): the AE's history is
// the exposure the sensor starts on, so the loop climbs to the scene's exposure without passing it.
// On the flat card and on the natural scene (no two rows alike, so every new exposure redraws
// every row): with a 1080p NV12 video stream drawn, the board keeps up its frame rate while the
// exposure changes every frame, judged in the plain build by the board's own frame times over the climb.
TEST(AeE2e, FirstStartOnADimSceneClimbsWithoutOvershoot)
{
    // Streams until the loop has held a convergence for 20 frames (the final exposure), at the
    // latest for the 4 seconds of frames a fixed run gave it, however slowly a sanitizer build gets
    // there.
    const std::vector<command_stage> stages = {
        {"", std::string(k_log) +
                 "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12,awbMode=0\nstart\n"},
        Stop_Once([](const std::string &out) {
            bool moved = false;
            u32 run = 0, frame = 0;
            int stable = 0;
            for (size_t at = out.find("FRAME_NUM="); at != std::string::npos; at = out.find("FRAME_NUM=", at + 1)) {
                if (sscanf(out.c_str() + at, "FRAME_NUM=%u, AE_STABLE=%d", &frame, &stable) != 2) continue;
                moved = moved || stable == 0;
                run = moved && stable == 1 ? run + 1 : 0;
                if (run >= 20 || frame >= 120) return true;
            }
            return false;
        })};
    // The climb: from 100 lines to about 1850 on the card, about 1400 on the brighter natural scene.
    const struct {
        const char *chart;
        double climbEv;
    } cases[] = {{"flat", 3.0}, {"natural", 2.5}};
    double flatFps = 0;
    for (const auto &c : cases) {
        const char *chart = c.chart;
        SCOPED_TRACE(chart);
        const std::string scene =
            std::string(R"({"chart": ")") + chart + R"(", "luminance": 2, "timeline": [{"stream": 1, "frame": 1, "ev": -2}]})";
        const run_result r = Run_Lumacam("", scene, false, stages);
        EXPECT_EQ(r.status, 0);
        ASSERT_NE(r.journal, nullptr);
        const auto streams = Stream_Runs(r.journal.get(), r.out);
        ASSERT_EQ(streams.size(), 1u);
        const stream_run &s = streams[0];
        ASSERT_FALSE(s.exposure.empty());
        const settle st = Settle(s, 1, s.exposure.rbegin()->first);
        EXPECT_NE(st.stableFrame, 0u);
        EXPECT_LE(st.stableFrame, Settle_Bound());
        EXPECT_EXCURSION_WITHIN(st.excursion, 0.3);
        EXPECT_GT(std::log2(st.finalExposure / st.startExposure), c.climbEv);
        // The board's rate over the climb: its first event of each frame, from the second frame
        // (the first lays the scene out, once) to the one the loop called stable.
        std::map<u32, double> sofMs;
        for (const journal_event &e : Journal_Events(r.journal.get())) {
            if (e.camera != 0) continue;
            auto [it, fresh] = sofMs.emplace(e.frame, e.ms);
            if (!fresh) it->second = std::min(it->second, e.ms);
        }
        ASSERT_GE(sofMs.size(), 3u);
        const auto first = std::next(sofMs.begin());
        const auto last = sofMs.upper_bound(std::max(st.stableFrame, first->first + 10));
        ASSERT_NE(last, sofMs.begin());
        const auto until = std::prev(last);
        ASSERT_GT(until->second, first->second);
        const double fps = (until->first - first->first) * 1000.0 / (until->second - first->second);
        printf("%s first start -2 EV: stable at frame %u, excursion %.2f EV, board %.1f fps over frames %u-%u\n", chart,
               st.stableFrame, st.excursion, fps, first->first, until->first);
        // The flat card redraws one row at each new exposure: its rate is what the host gives the
        // board. The natural scene, every row different, keeps at least a third of it (the two runs
        // meet different loads on a busy host; redrawing every row through the whole chain kept a
        // fifth).
        if (std::string(chart) == "flat") flatFps = fps;
        else if (k_realTimeBuild) {
            EXPECT_GE(fps, flatFps / 3) << "frames " << first->first << " to " << until->first;
        }
    }
}

// fps=15 on the imx415's 15-30 fps 1080p mode with 60 Hz anti-flicker in the frame-rate mode (a
// tuning file in the working folder): the AE's short exposures ask for a flicker-free cap of
// 24 fps, which must not run the sensor faster than the 15 configured. Every frame's length in the
// simulation's record is that of 15 fps or longer.
TEST(AeE2e, AntiFlickerNeverRunsTheSensorAboveTheConfiguredRate)
{
    json_ptr t(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415_nor.tun").c_str()));
    cJSON *ae = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(t.get(), "sw3aParams"), "ae");
    ASSERT_NE(ae, nullptr);
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(ae, "antiFlickerEnable"), 1);
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(ae, "antiFlickerFrequency"), 60);
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(ae, "antiFlickerForceMode"), 2);
    char *text = cJSON_Print(t.get());
    // Streams until 40 frames went through the AE, however slowly a sanitizer build gets there: it
    // asks for the cap from frame 3 on and is stable by about frame 20.
    lumacam_run run = {.files = {{"imx415_nor.tun", text}},
                       .boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": {"chart": "flat", "luminance": 2}})",
                       .recordKeep = k_recordKeepShort,
                       .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300),
                       .stages = {{"", std::string(k_log) + "set:camid=0,fps=15,pWidth=1920,pHeight=1080\nstart\nevt:camid=0,id=40102,dirt=0,data=2\n"},
                                  Stop_Once([](const std::string &out) { return Count_Of(out, "AE_Map_Output(") >= 40; })}};
    cJSON_free(text);
    const run_result r = Run_Lumacam_In_Test("ae", run);
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(r.journal, nullptr);
    // The AE did ask (its request is what the cap refuses).
    EXPECT_NE(r.out.find("antiFlickerFixFpsEn:1"), std::string::npos);
    u32 frames = 0, faster = 0, first = 0;
    for (const journal_exposure &e : Journal_Exposures(r.journal.get())) {
        if (e.camera != 0) continue;
        frames++;
        // 2250 lines a frame at 30 fps: 15 fps is 4500 (within a line of rounding).
        if (e.frameLength + 1 < 4500 && faster++ == 0) first = e.frame;
    }
    EXPECT_GE(frames, 30u);
    EXPECT_EQ(faster, 0u) << "first at frame " << first;
}

// A scene too dark for the table ends stable at its last entry (exceedToBound 1), one too bright at
// entry 0 (exceedToBound 2): the entries are the table's ends as its CONFIG line gives them, the
// bound flags those of the AE's convergence line.
TEST(AeE2e, ScenesBeyondTheTableEndStableAtItsEnds)
{
    // Each stream streams until its loop has held the table end for 15 frames; at the latest the 4
    // and 9 seconds of frames a fixed run gave them.
    const run_result r = Run_Lumacam(
        "", R"({"chart": "flat", "luminance": 2, "timeline": [{"stream": 1, "frame": 1, "ev": -15}, {"stream": 2, "frame": 1, "ev": 12}]})",
        false,
        Two_Streams([](const auto &conv) { return Held_Stable(conv, 1, 15, 1, false); }, 120,
                    [](const auto &conv) { return Held_Stable(conv, 1, 15, 2, false); }, 270));
    EXPECT_EQ(r.status, 0);
    const table_ends t = Logged_Table(r.out);
    EXPECT_GT(t.max, 100u);
    const auto ae = Ae_Output_Streams(r.out);
    ASSERT_EQ(ae.size(), 2u);
    const auto &dark = ae[0], &bright = ae[1];
    ASSERT_FALSE(dark.empty());
    ASSERT_FALSE(bright.empty());
    EXPECT_EQ(dark.rbegin()->second.lines, t.lastLines);
    EXPECT_EQ(dark.rbegin()->second.totalGain, t.lastGain);
    EXPECT_EQ(bright.rbegin()->second.lines, t.firstLines);
    EXPECT_EQ(bright.rbegin()->second.totalGain, t.firstGain);
    const auto streams = Stream_Runs(r.journal.get(), r.out);
    ASSERT_EQ(streams.size(), 2u);
    for (const auto &s : streams) {
        ASSERT_FALSE(s.stable.empty());
        EXPECT_EQ(s.stable.rbegin()->second, 1);
    }
    const auto conv = Ae_Conv_Streams(r.out);
    ASSERT_EQ(conv.size(), 2u) << "the AE's log switch did not reach both streams";
    const int bounds[2] = {1, 2};
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE("stream " + std::to_string(i + 1));
        ASSERT_FALSE(conv[i].empty());
        const ae_conv &last = conv[i].rbegin()->second;
        EXPECT_EQ(last.exceedToBound, bounds[i]);
        EXPECT_EQ(last.aeStable, 1);
    }
}

// Dim scenes in linear mode: once the AE reports stable, the picture the application gets is as
// bright as the AE's target. The AE meters linear luma, so the runs take the calibration's straight
// gamma curve (the picture's levels unbent) and a grey card: the mean luma of a dumped NV12 frame,
// on the 10-bit scale, then lies within 0.2 EV of the target. At luminance 0.05 the sensor's
// analog gain covers the AE's total gain; at 0.01 the sensor sits at the top of its gain (11584
// after its fill, in the board's record) and about 2.5x of the total is the ISP's digital gain,
// which must reach the picture. At 0.004 the total needs more digital gain (6.4x) than the
// tuning's range lets reach the picture (4x): a picture the AE calls stable within its table is
// then as bright as its target too, or the AE says it stands at its bound (ExceedToBound).
TEST(AeE2e, OnceStableADimLinearScenesPictureIsAsBrightAsTheAeTarget)
{
    const std::string tuning =
        Tuning_Overlay("imx415", "imx415_nor.tun", [](cJSON *root) { return Tuning_Select_Gamma(root, 1); });
    ASSERT_FALSE(tuning.empty());
    struct {
        double luminance;
        bool sensorAtTop;  // the sensor's gain is at its top: the rest is the ISP's
        bool beyondRange;  // the target lies beyond what the tuning's gains reach
    } cases[] = {{0.05, false, false}, {0.01, true, false}, {0.004, true, true}};
    constexpr u32 k_sensorTopGain = 11584;
    for (const auto &c : cases) {
        SCOPED_TRACE("luminance " + std::to_string(c.luminance));
        // The lens and sensor clean (no fall-off, noise or defects), and LSC bypassed (the shipped
        // meshes would lift the corners of the default lens's fall-off, which this lens has not):
        // the picture's brightness is the AE's.
        char board[512];
        snprintf(board, sizeof board,
                 R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714", "impairments": {"noise": false, "vignetting": 1, "hotPixels": 0, "deadPixels": 0, "blur": 0}}], "scene": {"chart": "flat", "luminance": %g}})",
                 c.luminance);
        // Streams until the AE has moved and then called ten frames in a row stable, dumps the next
        // four frames and stops once they are written, however slowly the build runs.
        command_stage dump{"", "dump:camid=0,num=4,period=1\n"};
        dump.printed = [](const std::string &out) {
            return out.find("AE_STABLE=0") != std::string::npos && Ae_Holds(out);
        };
        lumacam_run run = {.files = {{"imx415_nor.tun", tuning}},
                           .boardJson = board,
                           .recordKeep = k_recordKeepShort,
                           .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300),
                           .stages = {{"", std::string(k_log) +
                                               "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,"
                                               "vFmt=NV12,awbMode=0\nstart\nevt:camid=0,id=40102,dirt=0,data=2\n"
                                               "evt:camid=0,id=31E01,dirt=0,data=1\n"},
                                      dump,
                                      {"Dumped image:", "stop\nexit\n", 4}}};
        const run_result r = Run_Lumacam_In_Test("ae_dim", run);
        ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
        EXPECT_NE(r.out.find("Parse json imx415_nor.tun success!"), std::string::npos);
        const auto conv = Ae_Conv_Streams(r.out);
        ASSERT_EQ(conv.size(), 1u);
        // Each dumped picture whose exposure the AE held: it called the frame and the eight before
        // it stable inside the table (a loaded machine drops frames: those it ran on). The target
        // is that of its last line up to the frame.
        u32 judged = 0, bounded = 0, dumped = 0;
        for (const auto &e : std::filesystem::directory_iterator(r.dir / "simroot" / "mnt")) {
            if (e.path().filename().string().rfind("nv12_1280_720_id_0_", 0) != 0) continue;
            const std::string frame = Read_File(e.path().string());
            ASSERT_GE(frame.size(), 1280u * 720u * 3u / 2u);
            u32 f = 0;
            memcpy(&f, frame.data(), sizeof f);  // the frame number stamped into plane 0
            double target = 0;
            bool held = true, bound = true;
            for (auto it = conv[0].lower_bound(f > 8 ? f - 8 : 0); it != conv[0].end() && it->first <= f; ++it) {
                held = held && it->second.aeStable == 1 && it->second.exceedToBound == 0;
                bound = bound && it->second.exceedToBound != 0;
                target = it->second.target;
            }
            if (bound && c.beyondRange) {
                printf("luminance %g: frame %u, the AE reports its bound\n", c.luminance, f);
                bounded++;
                dumped = f;
                continue;
            }
            if (!held || target <= 0) {
                printf("luminance %g: frame %u not judged, the AE did not hold its exposure up to it\n", c.luminance, f);
                continue;
            }
            // The mean of plane 0 below its first row (which carries the stamp), on the 10-bit scale.
            double sum = 0;
            for (size_t i = 1280; i < 1280u * 720u; ++i) sum += static_cast<u8>(frame[i]);
            const double luma = sum / (1280.0 * 719.0) * 1023.0 / 255.0;
            const double ev = std::log2(luma / target);
            printf("luminance %g: frame %u, picture luma %.1f, AE target %.1f: %+.2f EV\n", c.luminance, f, luma,
                   target, ev);
            EXPECT_LT(std::abs(ev), 0.2) << "frame " << f << ": picture luma " << luma << ", target " << target;
            judged++;
            dumped = f;
        }
        ASSERT_GE(judged + bounded, 1u) << "no dumped picture with the AE holding its exposure";
        // What the board's sensor had latched for the frame: at its top gain only in the dimmer scene.
        ASSERT_NE(r.journal, nullptr);
        bool found = false;
        for (const journal_exposure &e : Journal_Exposures(r.journal.get())) {
            if (e.camera != 0 || e.frame != dumped) continue;
            found = true;
            EXPECT_EQ(e.gain >= k_sensorTopGain, c.sensorAtTop) << "sensor gain " << e.gain;
        }
        EXPECT_TRUE(found) << "no exposure of frame " << dumped << " in the record";
    }
}

// A steady scene whose frames 60 to 62 post no events (the board drops their start of frame): the
// sensor keeps running with the exposure it took last, and the records after the gap say so, so
// the AE, stable before the gap, holds its exposure through it. The board's record judges both: a
// record's exposure is the one the sensor had for the frame whose statistics it carries (the frame
// before it), and the exposure the sensor had after the gap stays within 0.1 EV of the one before.
// Where the firmware keeps up with the sensor only: a sanitizer build falls behind by more frames
// than the board drops, and the command register sets late exposures aside.
TEST(AeE2e, ThreeDroppedFramesLeaveASteadySceneExposureAlone)
{
    constexpr u32 k_drop = 60, k_count = 3, k_end = 100;
    const std::string board =
        R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": {"chart": "flat", "luminance": 0.5},)"
        R"( "faults": {"schedule": [{"camera": 0, "frame": 60, "kind": "dropSof", "count": 3}]}})";
    lumacam_run run = {.boardJson = board,
                       .recordKeep = k_recordKeepShort,
                       .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300),
                       .stages = {{"", std::string(k_log) + "set:camid=0,fps=30,pWidth=1920,pHeight=1080,awbMode=0\nstart\n"},
                                  Stop_Once([](const std::string &out) { return Ae_Frame(out) >= k_end; })}};
    const run_result r = Run_Lumacam_In_Test("ae_drop", run);
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_NE(r.out.find("Drop 60 ~ 62"), std::string::npos) << "the board's gap did not reach the firmware";
    ASSERT_NE(r.journal, nullptr);
    const auto streams = Stream_Runs(r.journal.get(), r.out);
    ASSERT_EQ(streams.size(), 1u);
    if (!k_realTimeBuild) return;
    const stream_run &s = streams[0];
    // Stable on the ten frames before the gap: their exposure is the reference.
    for (u32 f = k_drop - 10; f < k_drop; ++f) {
        const auto it = s.stable.find(f);
        ASSERT_TRUE(it != s.stable.end() && it->second == 1) << "the AE was not stable at frame " << f;
    }
    ASSERT_EQ(s.exposure.count(k_drop - 1), 1u);
    const double ref = s.exposure.at(k_drop - 1);
    double excursion = 0;
    u32 worst = 0, after = 0;
    for (auto it = s.exposure.lower_bound(k_drop); it != s.exposure.end(); ++it) {
        const double ev = std::abs(std::log2(it->second / ref));
        if (ev > excursion) {
            excursion = ev;
            worst = it->first;
        }
        after++;
    }
    EXPECT_GE(after, k_end - k_drop - 10);
    printf("three dropped frames: largest excursion %.3f EV (frame %u)\n", excursion, worst);
    EXPECT_LT(excursion, 0.1) << "frame " << worst;
    // The records after the gap report what the sensor had latched (lines and analog gain).
    std::map<u32, std::pair<u32, u32>> latched;  // frame -> lines, gain
    for (const journal_exposure &e : Journal_Exposures(r.journal.get()))
        if (e.camera == 0) latched[e.frame] = {e.lines, e.gain};
    u32 checked = 0;
    for (const auto &l : Lines_With(r.out, "Start_Frame(")) {
        u32 frame = 0, lines = 0, gain = 0;
        if (sscanf(l.c_str(), "FrameN:%u,lineCount(%u,%*u,%*u,%*u),sensorGain(%u", &frame, &lines, &gain) != 3) continue;
        if (frame < k_drop + k_count || frame > k_drop + k_count + 6) continue;
        const auto it = latched.find(frame - 1);
        ASSERT_NE(it, latched.end()) << frame;
        EXPECT_EQ(lines, it->second.first) << "record " << frame;
        EXPECT_EQ(gain, it->second.second) << "record " << frame;
        checked++;
    }
    EXPECT_GE(checked, 4u);
}

// The AE's statistics line of each frame ("aacFrameY"), by frame, one map per stream-on: the luma it
// metered and the exposure (lines) it metered it at.
struct ae_meter {
    double aacFrameY = 0;
    u32 lines = 0;
};
std::vector<std::map<u32, ae_meter>> Ae_Meter_Streams(const std::string &out)
{
    std::vector<std::map<u32, ae_meter>> v(1);
    u32 last = 0;
    for (const auto &l : Lines_With(out, "aacFrameY:")) {
        u32 frame = 0;
        ae_meter m;
        const size_t y = l.find("aacFrameY:"), e = l.find("exp(");
        if (e == std::string::npos || sscanf(l.c_str(), "FrameN:%u,", &frame) != 1) continue;
        if (sscanf(l.c_str() + y, "aacFrameY:%lf", &m.aacFrameY) != 1 || sscanf(l.c_str() + e, "exp(%u", &m.lines) != 1)
            continue;
        if (frame < last) v.emplace_back();
        last = frame;
        v.back()[frame] = m;
    }
    return v;
}

// On a fresh simulated ISP the AE reads the statistics at the same precision as after a stop and
// start of the same scene, from the first frame it meters. Exposure and white balance are held (AE
// and AWB off: AWB keeps its starting gains) so the frames are taken alike once the ISP's settings
// agree. Until the first per-frame gains reach the hardware (an apply delay after the first frame)
// a first start runs at the ISP's power-on gains and a restart at the gains programmed before it:
// the AE meters the white-balanced luma, so those frames differ by the white balance alone. The
// metering is compared at the first frame taken with the same gains in both streams, and the two
// streams' first frames are bounded by their channel-gain ratios.
TEST(AeE2e, AFirstStartMetersAtTheRestartsPrecisionFromItsFirstFrame)
{
    // At 5 fps the log switch normally reaches the AE within the first frames; each stage waits
    // for the AE's lines, however slowly the build runs.
    const std::string set = "set:camid=0,fps=5,pWidth=1920,pHeight=1080,aecMode=0,awbMode=0\n";
    const std::string logOn = "evt:camid=0,id=40102,dirt=0,data=2\n";
    const run_result r = Run_Lumacam_In_Test(
        "ae_first", {.recordKeep = k_recordKeepShort, .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300),
                     .stages = {{"", std::string(k_log) + set + "start\n" + logOn},
                                {"aacFrameY:", "stop\n" + set + "start\n" + logOn, 8},
                                {"aacFrameY:", "stop\nexit\n", 16}}});
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    ASSERT_NE(r.journal, nullptr);
    // The channel gains each frame was taken with (the board's record: frame, stream-on, R, G, B, ...).
    std::map<std::pair<u32, u32>, std::vector<double>> gains;
    const cJSON *cam = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "engine"), 0);
    const cJSON *grey = cJSON_GetObjectItemCaseSensitive(cam, "grey");
    for (const cJSON *g = grey != nullptr ? grey->child : nullptr; g != nullptr; g = g->next)
        gains[{static_cast<u32>(cJSON_GetArrayItem(g, 1)->valuedouble), static_cast<u32>(cJSON_GetArrayItem(g, 0)->valuedouble)}] = {
            cJSON_GetArrayItem(g, 2)->valuedouble, cJSON_GetArrayItem(g, 3)->valuedouble, cJSON_GetArrayItem(g, 4)->valuedouble};
    const auto streams = Ae_Meter_Streams(r.out);
    ASSERT_EQ(streams.size(), 2u) << "the AE's log switch did not reach both streams";
    // The first frame metered in both streams with the same gains in both on it and on the frame
    // before: the AE scales the sums by the gains its records say are in effect, and on a slow run
    // the board may take a gain write a frame later than those records name it.
    auto agree = [&](u32 frame) {
        return gains.count({1, frame}) != 0 && gains.count({2, frame}) != 0 && gains[{1, frame}] == gains[{2, frame}];
    };
    u32 same = 0;
    for (const auto &[frame, m] : streams[0]) {
        if (streams[1].count(frame) != 0 && agree(frame) && agree(frame - 1)) {
            same = frame;
            break;
        }
    }
    ASSERT_NE(same, 0u) << "no frame metered in both streams at the same gains";
    const ae_meter &first = streams[0].at(same), &restart = streams[1].at(same);
    ASSERT_GT(restart.aacFrameY, 1.0);
    // (The sensor's default and the backed-up line count may differ by a line.)
    EXPECT_NEAR(first.lines, restart.lines, 0.02 * restart.lines) << "both frames at the held exposure";
    EXPECT_NEAR(first.aacFrameY, restart.aacFrameY, 0.1 * restart.aacFrameY) << "frame " << same;
    printf("aacFrameY at frame %u (same gains): first start %.2f, restart %.2f\n", same, first.aacFrameY,
           restart.aacFrameY);

    // The first metered frame of each stream. The luma is a sum of the channels, each scaled by its
    // gain, so the ratio of two lumas of one scene lies between the smallest and the largest ratio
    // of the channel gains (a sum read at another precision lands far outside: 256 times).
    const auto &[f1, m1] = *streams[0].begin();
    const auto &[f2, m2] = *streams[1].begin();
    ASSERT_EQ(gains.count({1, f1}), 1u) << "frame " << f1;
    ASSERT_EQ(gains.count({2, f2}), 1u) << "frame " << f2;
    const std::vector<double> &g1 = gains[{1, f1}], &g2 = gains[{2, f2}];
    double lo = 1e9, hi = 0;
    for (u32 c = 0; c < 3; ++c) {
        ASSERT_GT(g2[c], 0.0);
        lo = std::min(lo, g1[c] / g2[c]);
        hi = std::max(hi, g1[c] / g2[c]);
    }
    EXPECT_NEAR(m1.lines, m2.lines, 0.02 * m2.lines) << "both first frames at the held exposure";
    ASSERT_GT(m2.aacFrameY, 1.0);
    const double ratio = m1.aacFrameY / m2.aacFrameY;
    EXPECT_GE(ratio, 0.9 * lo) << "first start's frame " << f1 << " " << m1.aacFrameY << ", restart's frame " << f2
                               << " " << m2.aacFrameY;
    EXPECT_LE(ratio, 1.1 * hi) << "first start's frame " << f1 << " " << m1.aacFrameY << ", restart's frame " << f2
                               << " " << m2.aacFrameY;
    printf("first metered frames: first start frame %u %.2f at %.0f/%.0f/%.0f, restart frame %u %.2f at "
           "%.0f/%.0f/%.0f (ratio %.3f, gain ratios %.3f to %.3f)\n",
           f1, m1.aacFrameY, g1[0], g1[1], g1[2], f2, m2.aacFrameY, g2[0], g2[1], g2[2], ratio, lo, hi);
    // A first stream metered from its first AE frame on (frame 2, on frame 1's statistics) tests the
    // first frame itself; the log switch reaches a slow build's AE later.
    if (f1 != 2) printf("the AE's log switch reached the first stream at frame %u only\n", f1);
    for (u32 frame = 1; frame < same; ++frame) {
        if (streams[0].count(frame) == 0 || streams[1].count(frame) == 0) continue;
        printf("frame %u: first start %.2f at gains %.0f/%.0f/%.0f, restart %.2f at %.0f/%.0f/%.0f\n", frame,
                   streams[0].at(frame).aacFrameY, gains[{1, frame}][0], gains[{1, frame}][1], gains[{1, frame}][2],
                   streams[1].at(frame).aacFrameY, gains[{2, frame}][0], gains[{2, frame}][1], gains[{2, frame}][2]);
    }
}

}  // namespace
