// Anti-banding end to end: lumacam on the default board (imx415) and on the dummy sensor in a
// flickering room finds the flicker from the ADB statistics, switches its anti-flicker frequency,
// and from then on exposes whole flicker periods, which the simulated board's bands and the
// displayed picture confirm; in a mode where no window of rows tells 100 Hz from 120 Hz, one
// warning says so and the tuning's frequency stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ae_run.h"
#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_png.h"
#include "test_text.h"

namespace {

const char k_log[] = "log:levelMask=4333333544333,sw3aMask=1,ispMask=1\n";
// The frames a fixed run of six seconds gave the AE: a run that never shows what it waits for is
// judged on what it did by then.
constexpr size_t k_capFrames = 180;

// The AE's frames printed from the first line holding `tag` on (0 without one).
size_t Ae_Frames_After(const std::string &out, const std::string &tag)
{
    size_t n = 0;
    const std::string ae = "AE_Map_Output(";
    for (size_t at = out.find(tag); at != std::string::npos && (at = out.find(ae, at)) != std::string::npos; at += ae.size())
        n++;
    return n;
}

void Flicker_On_60(cJSON *ae)
{
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(ae, "antiFlickerEnable"), 1);
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(ae, "autoFlickerDetect"), 1);
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(ae, "antiFlickerFrequency"), 60);
}
// Anti-flicker at 60 Hz without detection: in a 50 Hz room the exposures stay 8.3 ms steps.
void Flicker_Fixed_60(cJSON *ae)
{
    Flicker_On_60(ae);
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(ae, "autoFlickerDetect"), 0);
}
void Flicker_On_50(cJSON *ae)
{
    Flicker_On_60(ae);
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(ae, "antiFlickerFrequency"), 50);
}

// The frame of the first line of the output containing `tag` ("FrameN:%d"), 0 when none.
u32 Frame_Of(const std::string &out, const std::string &tag, size_t *at = nullptr)
{
    const size_t p = out.find(tag);
    if (p == std::string::npos) return 0;
    const size_t bol = out.rfind('\n', p);
    const size_t f = out.find("FrameN:", bol == std::string::npos ? 0 : bol);
    if (at != nullptr) *at = p;
    u32 frame = 0;
    return f != std::string::npos && f < p && sscanf(out.c_str() + f, "FrameN:%u", &frame) == 1 ? frame : 0;
}

// With the display's plane on the preview (a snapshot in display/last.png).
// The display run streams until two frame-rate lines are out and 45 frames went through the AE
// (with `detected`, `after` of them after the detection line: the table switched and the sensor's
// delay past, the exposures whole periods for the rest), however slowly a sanitizer build on a
// loaded machine gets there; the display writes its last picture at close.
std::vector<command_stage> Display_Run(const std::string &detected = "", size_t after = 30)
{
    command_stage done{"ShowFps: Camera[0], Stream[0]", "stop\nexit\n", 2};
    done.printed = [detected, after](const std::string &out) {
        if (Count_Of(out, "AE_Map_Output(") < 45) return false;
        return detected.empty() || Ae_Frames_After(out, detected) >= after ||
               Count_Of(out, "AE_Map_Output(") >= k_capFrames;
    };
    return {{"", "display:plane0=y,width=1920,height=1080,ctrl_id=1,crtc_id=2,plane_id=31,format=NV12\n"
                 "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12\nstart\n"
                 "evt:camid=0,id=31E01,dirt=0,data=1\n"},
            done};
}

// Rows of the flat card the display shows: the spread (max - min) of their mean green against the
// mean, the display's black outside the picture left out.
double Band_Spread(const png_rgb &png)
{
    double lo = 1e9, hi = -1, all = 0;
    u32 n = 0;
    for (u32 y = 2; y < png.height; ++y) {
        double sum = 0;
        for (u32 x = 0; x < png.width; ++x) sum += png.rgb[(static_cast<size_t>(y) * png.width + x) * 3 + 1];
        const double mean = sum / png.width;
        if (mean < 8) continue;
        lo = std::min(lo, mean);
        hi = std::max(hi, mean);
        all += mean;
        n++;
    }
    return n == 0 ? -1 : (hi - lo) / (all / n);
}

// A board file with its scene a flat card in a room flickering at `mains`.
std::string Flicker_Board(const std::string &file, u32 mains)
{
    std::string json = Read_File(Board_File(file));
    const std::string scene = "\"scene\": {}";
    const size_t at = json.find(scene);
    if (at != std::string::npos) {
        json.replace(at, scene.size(),
                     "\"scene\": {\"chart\": \"flat\", \"reflectance\": 0.18, \"luminance\": 0.35, \"flicker\": " +
                         std::to_string(mains) + ", \"flickerDepth\": 0.3}");
        return json;
    }
    const std::string key = "\"flicker\": 50";
    if (json.find(key) != std::string::npos) json.replace(json.find(key), key.size(), "\"flicker\": " + std::to_string(mains));
    return json;
}

// The board with the sensor's and lens's impairments off on every port: the bands are judged on the
// picture's row means, which a lens's fall-off would bend (and so would the shipped shading
// correction of the default lens's fall-off on a lens without it: the display runs bypass LSC).
std::string Clean_Lens(std::string board)
{
    for (size_t at = 0; (at = board.find("\"sensor\"", at)) != std::string::npos;) {
        const size_t open = board.find('"', board.find(':', at));
        const size_t close = open == std::string::npos ? open : board.find('"', open + 1);
        if (close == std::string::npos) break;
        const std::string off = R"(, "impairments": {"noise": false, "vignetting": 1, "hotPixels": 0, "deadPixels": 0, "blur": 0})";
        board.insert(close + 1, off);
        at = close + 1 + off.size();
    }
    return board;
}

run_result Run_Room(const std::string &board, const std::string &sensor, const std::string &file,
                    void (*edit)(cJSON *), const std::string &sceneEdit, std::vector<command_stage> stages)
{
    lumacam_run run = {.recordKeep = k_recordKeepShort};
    stages.front().commands = std::string(k_log) + stages.front().commands;
    run.stages = std::move(stages);
    run.files = {{file, Ae_Tuning_Overlay(sensor, file, edit)}};
    run.boardJson = Clean_Lens(sceneEdit.empty() ? Read_File(Board_File(board)) : sceneEdit);
    run.timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300);
    return Run_Lumacam_In_Test("ae_flicker", run);
}

struct room_case {
    const char *name;
    const char *board;   // the board file; its scene becomes a flat card in a flickering room
    const char *sensor;  // and its tuning
    u32 mains;
    double periodUs;
};

void PrintTo(const room_case &c, std::ostream *os) { *os << c.name; }

class AeFlickerRoom : public ::testing::TestWithParam<room_case> {};

// Tuned to the other frequency, the camera finds the room's from the bins of its window (imx415
// 1080p: 896 rows put 100 Hz in bin 1, 120 Hz in bin 2; dummy 1080p: 768 rows, bins 2 and 3),
// switches, and the bands go from the exposures and from the picture on the display.
TEST_P(AeFlickerRoom, DetectionSwitchesTheTableToWholeFlickerPeriods)
{
    const room_case &c = GetParam();
    char line[64];
    snprintf(line, sizeof line, "bandFlag:1, bandFreq:%3u", 2 * c.mains);
    const std::string tun = std::string(c.sensor) + "_nor.tun";
    // Streams until 50 frames went through the AE from the detection on: the 40 whole-period
    // exposures checked, the sensor's delay and the climb to a period (the detection comes on the
    // AE's first frames, whole periods about five frames later).
    const run_result r = Run_Room("", c.sensor, tun, c.mains == 50 ? Flicker_On_60 : Flicker_On_50,
                                  Flicker_Board(c.board, c.mains), Display_Run(line, 50));
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(r.journal, nullptr);
    ASSERT_NE(r.out.find("Parse json " + tun + " success!"), std::string::npos) << r.out.substr(0, 4000);
    size_t at = 0;
    const u32 detected = Frame_Of(r.out, line, &at);
    ASSERT_GT(detected, 0u) << "no detection line " << line;
    // The table follows the detection, and nothing else was detected.
    const size_t rebuilt = r.out.find("Exposure table max index", at);
    ASSERT_NE(rebuilt, std::string::npos);
    EXPECT_EQ(r.out.find("cannot tell"), std::string::npos);
    EXPECT_EQ(r.out.find(c.mains == 50 ? "bandFreq:120" : "bandFreq:100"), std::string::npos);
    // Exposures: before the detection, and from a few frames after it (the sensor's delay) on.
    double before = 0;
    u32 whole = 0;
    std::vector<double> after;
    // The sensor takes the new table's first exposure a few frames after the detection; on a
    // loaded host those frames come later, so from its first whole period on every exposure of a
    // period or longer must be whole.
    bool switched = false;
    for (const journal_exposure &e : Journal_Exposures(r.journal.get())) {
        if (e.camera != 0 || e.stream != 1) continue;
        ASSERT_GE(e.expTimeUs, 0) << "journal rows without the exposure time";
        if (e.frame <= detected) before = std::max(before, e.flickerAmplitude);
        if (e.frame <= detected || e.expTimeUs < c.periodUs * 0.99) continue;
        const double n = std::round(e.expTimeUs / c.periodUs);
        if (!switched && (e.frame <= detected + 4 || std::abs(e.expTimeUs - n * c.periodUs) > 0.01 * n * c.periodUs)) continue;
        switched = true;
        EXPECT_NEAR(e.expTimeUs, n * c.periodUs, 0.01 * n * c.periodUs) << "frame " << e.frame;
        after.push_back(e.flickerAmplitude);
        whole++;
    }
    EXPECT_GE(whole, 40u) << "the scene should need exposures of a flicker period or longer";
    EXPECT_GT(before, 0.05);
    // The band statistics' row means are whole codes (about 200 on this card), so a frame's
    // amplitude moves by a code's rounding (about 0.005) even with no band left: each frame stays
    // below a fifth of the banded amplitude (2.4 periods left more than half of it)
    // and the frames' median below a tenth.
    for (double a : after) EXPECT_LT(a, 0.2 * before);
    if (!after.empty()) {
        std::vector<double> sorted = after;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        EXPECT_LT(sorted[sorted.size() / 2], 0.1 * before);
    }
    // What the user sees: the last picture on the display is even.
    const png_rgb shown = Read_Png_Rgb(r.root / "display" / "last.png");
    ASSERT_TRUE(shown.error.empty()) << shown.error;
    const double spread = Band_Spread(shown);
    EXPECT_GE(spread, 0.0);
    EXPECT_LT(spread, 0.03);
}

// The displayed picture under 100 Hz light: exposures of 8.3 ms steps leave bands across it; once
// the detection has switched the table to whole 10 ms periods it is even.
TEST(AeFlickerE2e, TheDisplayShowsBandsUntilTheExposuresAreWholePeriods)
{
    const std::string board = Read_File(Board_File("dummy-flicker.json"));
    const run_result banded = Run_Room("", "dummy", "dummy_nor.tun", Flicker_Fixed_60, board, Display_Run());
    EXPECT_EQ(banded.status, 0);
    ASSERT_NE(banded.journal, nullptr);
    EXPECT_EQ(banded.out.find("bandFlag:1"), std::string::npos);
    // The statistics see the bands the picture must show.
    double amplitude = 0;
    for (const journal_exposure &e : Journal_Exposures(banded.journal.get()))
        if (e.camera == 0) amplitude = std::max(amplitude, e.flickerAmplitude);
    ASSERT_GT(amplitude, 0.05);
    const png_rgb before = Read_Png_Rgb(banded.root / "display" / "last.png");
    ASSERT_TRUE(before.error.empty()) << before.error;
    const double bands = Band_Spread(before);
    EXPECT_GE(bands, 0.05);

    const run_result whole = Run_Room("", "dummy", "dummy_nor.tun", Flicker_On_60, board, Display_Run("bandFlag:1, bandFreq:100"));
    EXPECT_EQ(whole.status, 0);
    ASSERT_GT(Frame_Of(whole.out, "bandFlag:1, bandFreq:100"), 0u);
    const png_rgb after = Read_Png_Rgb(whole.root / "display" / "last.png");
    ASSERT_TRUE(after.error.empty()) << after.error;
    const double spread = Band_Spread(after);
    EXPECT_GE(spread, 0.0);
    EXPECT_LT(spread, 0.03);
    printf("display row spread: %.3f with 8.3 ms steps, %.3f with whole 10 ms periods\n", bands, spread);
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, AeFlickerRoom,
    ::testing::Values(room_case{"default_board_fifty_hertz_room_tuned_sixty", "default.json", "imx415", 50, 10000.0},
                      room_case{"default_board_sixty_hertz_room_tuned_fifty", "default.json", "imx415", 60, 1e6 / 120},
                      room_case{"dummy_fifty_hertz_room_tuned_sixty", "dummy-flicker.json", "dummy", 50, 10000.0},
                      room_case{"dummy_sixty_hertz_room_tuned_fifty", "dummy-flicker.json", "dummy", 60, 1e6 / 120}),
    [](const auto &info) { return std::string(info.param.name); });

// The dummy's 720p mode: 640 rows of 1 / 33,750 s put 100 Hz (1.90 bins) and 120 Hz (2.28 bins)
// both in bin 2, and no shorter window parts them. One warning says so; the tuned 60 Hz stays and
// is the frequency every detection line shows.
TEST(AeFlickerE2e, AmbiguousBinsLeaveTheTuningsFrequency)
{
    const std::string warn =
        "anti-banding cannot tell 100 Hz from 120 Hz flicker (50 Hz from 60 Hz mains): no window of 720 rows";
    const char set720[] = "set:camid=0,fps=30,pWidth=1280,pHeight=720\nstart\n";
    // Streams until 50 frames went through the AE after the warning: the 40 long exposures checked,
    // the sensor's delay and the climb past 8.3 ms.
    std::vector<command_stage> stages = {{"", set720}, Stop_Once([warn](const std::string &out) {
                                             return Ae_Frames_After(out, warn) >= 50 ||
                                                    Count_Of(out, "AE_Map_Output(") >= k_capFrames;
                                         })};
    const run_result r = Run_Room("", "dummy", "dummy_nor.tun", Flicker_On_60, Flicker_Board("dummy-flicker.json", 50),
                                  std::move(stages));
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(r.journal, nullptr);
    ASSERT_NE(r.out.find("Parse json dummy_nor.tun success!"), std::string::npos);
    const size_t w = r.out.find(warn);
    ASSERT_NE(w, std::string::npos) << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find("keeping the tuned 60 Hz", w), std::string::npos);
    EXPECT_EQ(r.out.find(warn, w + 1), std::string::npos);
    // A detection line, where one comes, shows the frequency in use.
    EXPECT_EQ(r.out.find("bandFlag:1, bandFreq:100"), std::string::npos);
    EXPECT_EQ(r.out.find("bandFreq:125"), std::string::npos);
    // The tuning keeps 60 Hz: every long exposure stays whole 8.3 ms periods.
    const double period = 1e6 / 120;
    u32 whole = 0;
    for (const journal_exposure &e : Journal_Exposures(r.journal.get())) {
        if (e.camera != 0 || e.stream != 1 || e.expTimeUs < period * 0.99) continue;
        const double n = std::round(e.expTimeUs / period);
        EXPECT_NEAR(e.expTimeUs, n * period, 0.01 * n * period) << "frame " << e.frame;
        whole++;
    }
    EXPECT_GE(whole, 40u);
}

// What a user of the default board gets from the built-in imx415 tuning (no tuning file in the
// working folder) in a room lit from 50 Hz or 60 Hz mains: the display's picture of a flat card is
// even, once the AE has had the frames a detection and the switch of its table take.
class AeFlickerShipped : public ::testing::TestWithParam<u32> {};

TEST_P(AeFlickerShipped, TheBuiltInTuningLeavesNoBandsInA50Or60HzRoom)
{
    const u32 mains = GetParam();
    lumacam_run run = {.recordKeep = k_recordKeepShort};
    run.stages = Display_Run("bandFreq:" + std::to_string(2 * mains), 40);
    run.stages.front().commands = std::string(k_log) + run.stages.front().commands;
    run.boardJson = Clean_Lens(Flicker_Board("default.json", mains));
    run.timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300);
    const run_result r = Run_Lumacam_In_Test("ae_flicker_shipped", run);
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(r.journal, nullptr);
    const png_rgb shown = Read_Png_Rgb(r.root / "display" / "last.png");
    ASSERT_TRUE(shown.error.empty()) << shown.error;
    const double spread = Band_Spread(shown);
    printf("%u Hz room: display row spread %.3f\n", mains, spread);
    EXPECT_GE(spread, 0.0);
    EXPECT_LT(spread, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Mains, AeFlickerShipped, ::testing::Values(50u, 60u),
                         [](const ::testing::TestParamInfo<u32> &i) { return std::to_string(i.param) + "Hz"; });

}  // namespace
