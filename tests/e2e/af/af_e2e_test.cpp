// AF end to end: lumacam as a separate process on the default simulated board (imx415 behind a
// dw9714 VCM). Each run first streams with AF off until the AE has settled, stops, and streams
// again with AF on; the scene's focus distance is the lens position at which it is sharp. The runs
// go by the frames and searches lumacam prints, not by seconds, so a slow build waits longer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "chart_edge.h"
#include "face_run.h"
#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_text.h"
#include "test_paths.h"

namespace {

const char k_log[] = "log:levelMask=4333333544333,sw3aMask=5,ispMask=1\n";
const std::string k_afOff = "set:camid=0,fps=30,pWidth=1920,pHeight=1080,afMode=0\nstart\n";
// With `video`, a 1920x1080 NV12 video stream beside the preview, for the picture's dump.
std::string Af_Start(int mode, bool video = false)
{
    return "stop\nset:camid=0,fps=30,pWidth=1920,pHeight=1080," + std::string(video ? "vWidth=1920,vHeight=1080,vFmt=NV12," : "") +
           "afMode=" + std::to_string(mode) + "\nstart\n";
}
constexpr u32 k_w = 1920, k_h = 1080;
// The sensor node's line of each frame it starts (one camera per run here).
const char k_frameLine[] = "Start_Frame(";
// Whether the newest frame line printed is of frame `frame` or later: a loaded machine drops
// frames, so a stage cannot wait for one frame's own line.
std::function<bool(const std::string &)> Frame_Reached(u32 frame)
{
    return [frame](const std::string &out) {
        const size_t at = out.rfind(k_frameLine);
        const size_t f = at == std::string::npos ? at : out.find("FrameN:", at);
        u32 n = 0;
        return f != std::string::npos && std::sscanf(out.c_str() + f, "FrameN:%u", &n) == 1 && n >= frame;
    };
}
// Frames of the AF-off stream: the AE (near frame 24) and the AWB (near frame 36) have settled
// within them (the AF stream starts from their backup).
constexpr unsigned k_aeFrames = 45;
// Frames streamed after the last search completes: the lens holding still over the last 30 of
// them, and no search starting in them. The monitor's detectors count 6 frames at most after their
// rebase at the completion, so a false trigger comes within the first 15: the search it starts
// still moves the lens in the last 30 frames or has completed (a second completion).
constexpr unsigned k_framesAfterSearch = 45;
const std::chrono::seconds k_timeout(k_realTimeBuild ? 120 : 300);
// How far from the subject a search that starts from a still scene may end: 2 steps. A sanitizer
// build's passes can fall so far behind the frames that a lens write lands a frame late and a
// focus value is read at the position before; there a coarse step (12) is what can be judged.
constexpr int k_refocusTolerance = k_realTimeBuild ? 2 : 12;

// The committed imx415 tuning with its AF mapping row replaced (near, far, extensions in per cent).
std::string Af_Tuning_Overlay(int nearPos, int farPos)
{
    json_ptr t(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415_nor.tun").c_str()));
    cJSON *af = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(t.get(), "sw3aParams"), "af");
    cJSON *tab = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(af, "afZoomFocusMappingTab"), "tab");
    cJSON *params = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(tab, 0), "params");
    if (cJSON_GetArraySize(params) != 4) return "";
    cJSON_SetNumberValue(cJSON_GetArrayItem(params, 0), nearPos);
    cJSON_SetNumberValue(cJSON_GetArrayItem(params, 1), farPos);
    char *text = cJSON_Print(t.get());
    std::string s = text;
    cJSON_free(text);
    return s;
}

struct af_run {
    run_result r;
    std::vector<journal_lens> lens;  // camera 0, second stream-on
    std::vector<u32> completeFrames;  // FrameN of the "[MoveComplete]" lines
    std::vector<u8> luma;  // the video stream's dump after the searches (runs that dump it)
};

// The lens positions of the AF stream and the searches' completions of a run.
af_run Af_Run_Of(run_result r)
{
    af_run a;
    a.r = std::move(r);
    if (a.r.journal)
        for (const journal_lens &l : Journal_Lens(a.r.journal.get()))
            if (l.camera == 0 && l.stream == 2) a.lens.push_back(l);
    for (size_t at = a.r.out.find("[MoveComplete]"); at != std::string::npos; at = a.r.out.find("[MoveComplete]", at + 1)) {
        const size_t f = a.r.out.rfind("FrameN:", at);
        u32 n = 0;
        if (f != std::string::npos && std::sscanf(a.r.out.c_str() + f, "FrameN:%u", &n) == 1) a.completeFrames.push_back(n);
    }
    const std::string dumped = "Dumped image: /mnt/";
    if (const size_t at = a.r.out.find(dumped); at != std::string::npos) {
        const size_t from = at + dumped.size();
        const std::string bytes = Read_File((a.r.root / "mnt" / a.r.out.substr(from, a.r.out.find(',', from) - from)).string());
        if (bytes.size() == static_cast<size_t>(k_w) * k_h * 3 / 2) a.luma.assign(bytes.begin(), bytes.begin() + k_w * k_h);
    }
    return a;
}

// Streams with AF off, then with AF on until `searches` searches completed and some frames after,
// on a scene of the board's "scene" members `scene` with the tuning `tuning` (none: the committed one).
// With `picture` the AF stream carries a video stream, dumped once those frames have passed.
af_run Run_Af_On(const std::string &name, const std::string &scene, const std::string &tuning, unsigned searches,
                 bool picture = false, const std::string &searchEnd = "[MoveComplete]")
{
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = k_timeout,
                       .stages = {{"", k_log + k_afOff},
                                  {k_frameLine, Af_Start(1, picture), k_aeFrames},
                                  {searchEnd, "", searches}}};
    if (picture) {
        run.stages.push_back({k_frameLine, "dump:camid=0,num=1,period=0\n", k_framesAfterSearch});
        run.stages.push_back({"Dumped image:", "stop\nexit\n"});
    } else {
        run.stages.push_back({k_frameLine, "stop\nexit\n", k_framesAfterSearch});
    }
    if (!tuning.empty()) run.files = {{"imx415_nor.tun", tuning}};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": {)" + scene + "}}";
    return Af_Run_Of(Run_Lumacam_In_Test(name, run));
}

af_run Run_Af(int focus, const std::string &mapping = "", unsigned searches = 1, const std::string &timeline = "",
              bool picture = false, const std::string &searchEnd = "[MoveComplete]")
{
    return Run_Af_On("af_" + std::to_string(focus),
                     R"("luminance": 2.0, "focusPosition": )" + std::to_string(focus) +
                         (timeline.empty() ? "" : ", \"timeline\": " + timeline),
                     mapping, searches, picture, searchEnd);
}

// The lens position the last frames of the AF run saw, and whether it held still over them.
struct settled {
    bool still = false;
    s32 lens = -1;
};
settled Final_Lens(const std::vector<journal_lens> &lens, size_t lastFrames = 30)
{
    settled out;
    if (lens.size() < lastFrames) return out;
    out.lens = lens.back().lens;
    out.still = true;
    for (size_t i = lens.size() - lastFrames; i < lens.size(); i++) out.still = out.still && lens[i].lens == out.lens;
    return out;
}

struct focus_case {
    const char *name;
    int scene;
    int expected;   // where the lens must end
    int tolerance;  // steps
    bool mapped;    // with the mapping row [100, 900, 0, 0]
    // The chart's edge in the picture the search left (10-90 %, pixels): within the lens's own
    // blur where the lens reached the scene; wider where its range ends short of it.
    double edgeMin, edgeMax;
    bool outOfReach = false;  // the search ends saying so, never complete
};
void PrintTo(const focus_case &c, std::ostream *os) { *os << c.name; }

// One test per scene: each is a run of six to nine seconds.
class AfE2e : public ::testing::TestWithParam<focus_case> {};

// The dw9714's focus range starts at 300 (its start position, where its lens still rests on its
// stop, focused far): a scene further than that ends at the range start, sharp. With the mapping
// row [100, 900, 0, 0] the search range is 100 .. 892 (whole coarse steps of 12): a scene beyond it
// leaves the lens within a coarse step of the range end and the search says it is out of reach.
TEST_P(AfE2e, FirstSearchEndsAtTheScenesFocusPosition)
{
    const focus_case &c = GetParam();
    const std::string tuning = c.mapped ? Af_Tuning_Overlay(100, 900) : "";
    ASSERT_TRUE(!c.mapped || !tuning.empty());
    const af_run a = Run_Af(c.scene, tuning, 1, "", true, c.outOfReach ? "out of the focus search's reach" : "[MoveComplete]");
    ASSERT_EQ(a.r.status, 0) << a.r.out.substr(0, 4000);
    EXPECT_EQ(a.r.out.find("lumacam-sim:"), a.r.out.find("lumacam-sim: isp: /dev/v4l-subdev1: I2C item 0"))
        << "only the sensor probe's unanswered addresses";
    if (c.mapped) {
        EXPECT_NE(a.r.out.find("Parse json imx415_nor.tun success!"), std::string::npos);
        EXPECT_NE(a.r.out.find("searchRange(100,892)"), std::string::npos);
    }
    if (c.outOfReach) {
        EXPECT_TRUE(a.completeFrames.empty()) << "never complete on a blurred picture";
        EXPECT_NE(a.r.out.find("the scene lies out of the focus search's reach (100..892)"), std::string::npos);
    } else {
        ASSERT_EQ(a.completeFrames.size(), 1u) << "one search, completed";
        EXPECT_LE(a.completeFrames[0], 200u) << "the search ends within 200 frames of the stream-on";
        EXPECT_EQ(a.r.out.find("out of the focus search's reach"), std::string::npos);
    }
    const settled f = Final_Lens(a.lens);
    EXPECT_TRUE(f.still);
    EXPECT_NEAR(f.lens, c.expected, c.tolerance);
    // The picture the user gets: the chart's edge as sharp as the lens left it.
    ASSERT_EQ(a.luma.size(), static_cast<size_t>(k_w) * k_h) << "the video stream's dump";
    const double edge = Chart_Edge_Width(a.luma.data(), k_w, k_h);
    std::printf("%s: lens %d, chart edge %.2f px\n", c.name, f.lens, edge);
    EXPECT_GE(edge, c.edgeMin);
    EXPECT_LE(edge, c.edgeMax);
}

// In focus the edge is some 2.0 pixels (the lens's own blur); 110 steps off some 2.6, 150 steps
// (2.5 focus widths) some 3.2, 280 steps some 5.9.
const focus_case k_focusCases[] = {
    {"Scene400", 400, 400, 2, false, 1.0, 2.6},
    {"Scene650", 650, 650, 2, false, 1.0, 2.6},
    {"Scene900", 900, 900, 2, false, 1.0, 2.6},
    // The default scene (focus position 0, far): AF on gives the picture AF off gives (some 1.95 px).
    {"DefaultSceneAtRangeStart", 0, 300, 2, false, 1.0, 2.5},
    {"Scene150AtRangeStart", 150, 300, 2, false, 1.0, 2.5},
    {"Mapped1000OutOfReach", 1000, 892, 12, true, 2.2, 4.0, true},
    // Below 300 the lens rests on its stop: any position there is as sharp.
    {"Mapped20BelowTheStart", 20, 200, 100, true, 1.0, 2.5},
};
INSTANTIATE_TEST_SUITE_P(Scenes, AfE2e, ::testing::ValuesIn(k_focusCases),
                         [](const ::testing::TestParamInfo<focus_case> &info) { return std::string(info.param.name); });

// The frames of the "AFTrig:" lines (the monitor starting a search).
std::vector<u32> Trigger_Frames(const std::string &out)
{
    std::vector<u32> frames;
    for (size_t at = out.find(",AFTrig:"); at != std::string::npos; at = out.find(",AFTrig:", at + 1)) {
        const size_t f = out.rfind("FrameN:", at);
        u32 n = 0;
        if (f != std::string::npos && std::sscanf(out.c_str() + f, "FrameN:%u", &n) == 1) frames.push_back(n);
    }
    return frames;
}

// After the first search the subject moves from 400 to 700: the monitor sees the focus value fall
// and hold, starts one search, and that search ends at the new distance; nothing follows. The
// first search ends near frame 70 (its start waits about 40 frames): the step comes 60 frames
// after that, well past the few frames the monitor's detectors need to show a false trigger.
TEST(AfMonitorE2e, SubjectDistanceStepStartsOneSearchThatRefocuses)
{
    constexpr u32 k_step = 130;
    const af_run a = Run_Af(400, "", 2,
                            R"([{"stream": 2, "frame": 1, "focusPosition": 400}, {"stream": 2, "frame": )" +
                                std::to_string(k_step) + R"(, "focusPosition": 700}])");
    ASSERT_EQ(a.r.status, 0) << a.r.out.substr(0, 4000);
    ASSERT_EQ(a.completeFrames.size(), 2u) << "the first search and one refocus";
    ASSERT_LT(a.completeFrames[0], k_step);
    // The lens the frames before the step saw: the first focus.
    s32 before = -1;
    u32 firstMove = 0, moves = 0;
    s32 last = -1;
    for (const journal_lens &l : a.lens) {
        if (l.frame < k_step) before = l.lens;
        if (l.frame >= k_step && last >= 0 && l.lens != last) {
            moves++;
            if (firstMove == 0) firstMove = l.frame;
        }
        last = l.lens;
    }
    EXPECT_NEAR(before, 400, k_refocusTolerance);
    const std::vector<u32> trig = Trigger_Frames(a.r.out);
    ASSERT_EQ(trig.size(), 1u);
    EXPECT_GE(trig[0], k_step);
    EXPECT_LE(trig[0], k_step + 15) << "the search starts within 15 frames of the step";
    const settled f = Final_Lens(a.lens);
    EXPECT_TRUE(f.still);
    EXPECT_NEAR(f.lens, 700, k_refocusTolerance);
    std::printf("refocus: step at frame %u, trigger +%u, complete +%u, lens moves %u, final lens %d\n", k_step,
                trig[0] - k_step, a.completeFrames[1] - k_step, moves, f.lens);
}

// The committed imx415 tuning with the scene monitor's hold and luma change count replaced.
std::string Af_Monitor_Overlay(int hold, int lumaChangeCount)
{
    json_ptr t(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415_nor.tun").c_str()));
    cJSON *af = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(t.get(), "sw3aParams"), "af");
    cJSON *h = cJSON_GetObjectItemCaseSensitive(af, "afSceneChangeHold");
    cJSON *tab = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(af, "afParamByLux"), "tab");
    cJSON *params = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(tab, 0), "params");
    if (h == nullptr || cJSON_GetArraySize(params) != 17) return "";
    cJSON_SetNumberValue(h, hold);
    cJSON_SetNumberValue(cJSON_GetArrayItem(params, 1), lumaChangeCount);  // afLumaChangeCntThr
    char *text = cJSON_Print(t.get());
    std::string out = text;
    cJSON_free(text);
    return out;
}

// Streams with AF off, then with AF on: once the first search completed, the monitor's level-2
// line on, until the next search completed and some frames after, the scene following `timeline`
// (subject at 400).
af_run Run_Af_Monitor(const char *name, const std::string &timeline, const std::string &tuning = "")
{
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = k_timeout,
                       .stages = {{"", k_log + k_afOff},
                                  {k_frameLine, Af_Start(1), k_aeFrames},
                                  {"[MoveComplete]", "evt:camid=0,id=40302,dirt=0,data=2\n"},
                                  {"[MoveComplete]", ""},
                                  {k_frameLine, "stop\nexit\n", k_framesAfterSearch}}};
    if (!tuning.empty()) run.files = {{"imx415_nor.tun", tuning}};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": {"luminance": 2.0, "focusPosition": 400, "timeline": )" +
                    timeline + "}}";
    return Af_Run_Of(Run_Lumacam_In_Test(name, run));
}

// The frame of the first line holding `text` at or after frame `from` (0: none).
u32 First_Frame_From(const std::string &out, const char *text, u32 from)
{
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
        const size_t f = out.rfind("FrameN:", at);
        u32 n = 0;
        if (f != std::string::npos && std::sscanf(out.c_str() + f, "FrameN:%u", &n) == 1 && n >= from) return n;
    }
    return 0;
}

// The lens moves from frame `from` on.
u32 Moves_From(const std::vector<journal_lens> &lens, u32 from)
{
    u32 moves = 0;
    s32 last = -1;
    for (const journal_lens &l : lens) {
        if (l.frame >= from && last >= 0 && l.lens != last) moves++;
        last = l.lens;
    }
    return moves;
}

// A change of the scene after the first search that must start exactly one search, once it has
// settled, and none before: the subject stays at 400.
struct settle_case {
    const char *name;
    const char *timeline;
    u32 first;         // the scene's first changed frame: the first search has ended before it
    u32 change;        // the frame of the change (a pan's first still frame)
    bool aeConverges;  // the AE converges again after the change, before the search may start
    bool monitorOverlay;
};
void PrintTo(const settle_case &c, std::ostream *os) { *os << c.name; }

class AfSettleE2e : public ::testing::TestWithParam<settle_case> {};

TEST_P(AfSettleE2e, OneSearchStartsOnceTheChangedSceneHasSettled)
{
    const settle_case &c = GetParam();
    // The luma step is seen only in the frames of the AE's convergence: a sanitizer build that
    // drops frames there may see too few of them for the detector, so it runs in the plain build.
    if (c.aeConverges && !k_realTimeBuild) GTEST_SKIP() << "the AE's convergence frames need a plain build";
    const std::string tuning = c.monitorOverlay ? Af_Monitor_Overlay(12, 3) : "";
    ASSERT_TRUE(!c.monitorOverlay || !tuning.empty());
    const af_run a = Run_Af_Monitor(c.name, c.timeline, tuning);
    ASSERT_EQ(a.r.status, 0) << a.r.out.substr(0, 4000);
    ASSERT_EQ(a.completeFrames.size(), 2u) << "the first search and one after the change";
    ASSERT_LT(a.completeFrames[0], c.first);
    const std::vector<u32> trig = Trigger_Frames(a.r.out);
    ASSERT_EQ(trig.size(), 1u);
    EXPECT_GE(trig[0], c.change) << "no search while the scene changes";
    u32 aeSettled = 0;
    if (c.aeConverges) {
        aeSettled = First_Frame_From(a.r.out, "converge done", c.change);
        ASSERT_NE(aeSettled, 0u) << "the AE converged again after the change";
        EXPECT_GE(trig[0], aeSettled) << "the search starts once the AE has settled";
    }
    const settled f = Final_Lens(a.lens);
    EXPECT_TRUE(f.still);
    EXPECT_NEAR(f.lens, 400, k_refocusTolerance) << "the search from the peak ends at the unchanged focus position";
    std::printf("%s: change at frame %u, AE settled +%d, trigger +%u, complete +%u, lens moves %u, final lens %d\n",
                c.name, c.change, aeSettled != 0 ? static_cast<int>(aeSettled - c.change) : -1, trig[0] - c.change,
                a.completeFrames[1] - c.change, Moves_From(a.lens, c.change), f.lens);
}

// +2 EV: the AE brings the picture back within a few frames, so the window's luma changes only
// while the AE converges; with the committed hold of 3 frames that change cannot outlast the 6
// still frames the SAD detector needs (no search starts), so the monitor's hold is 12 frames and
// its luma change counts 3 frames here.
// Pan: 0.0274 of the frame width a frame over frames 130..189 (1.644 widths), stopping on a part of
// the chart that is brighter and more detailed in the AF window (the whole frame's luma stays, so
// the AE holds still).
// Both come some 60 frames after the first search has ended (near frame 70).
const settle_case k_settleCases[] = {
    {"LumaStep", R"([{"stream": 2, "frame": 130, "ev": 2}])", 130, 130, true, true},
    {"PanEnd", R"([{"stream": 2, "frame": 130, "pan": 0.0274}, {"stream": 2, "frame": 190, "ev": 0}])", 130, 190, false, false},
};
INSTANTIATE_TEST_SUITE_P(Changes, AfSettleE2e, ::testing::ValuesIn(k_settleCases),
                         [](const ::testing::TestParamInfo<settle_case> &info) { return std::string(info.param.name); });

// A VCM with 12 steps of play: the source switch after the first search runs the two-way full
// scan, which measures the play and leaves it in "motor_0.bin" in lumacam's working folder; the
// next start reads it back.
TEST(AfMonitorE2e, SourceSwitchMeasuresThePlayAndTheNextStartReadsIt)
{
    // The switch once the first search completed; the next start once the scan's search did.
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = k_timeout,
                       .stages = {{"", k_log + k_afOff},
                                  {k_frameLine, Af_Start(1), k_aeFrames},
                                  {"[MoveComplete]", "evt:camid=0,id=40303,dirt=0,data=1\n"},
                                  {"[MoveComplete]", Af_Start(1)},
                                  {"Open file motor_0.bin for read", ""},
                                  {k_frameLine, "stop\nexit\n", 10}}};
    // The mapping row 580 .. 620 keeps the scan (the range plus 80 steps either side, at fine
    // steps of 4 and a settle frame each, then down to 110 below the first pass's peak) short.
    const std::string tuning = Af_Tuning_Overlay(580, 620);
    ASSERT_FALSE(tuning.empty());
    run.files = {{"imx415_nor.tun", tuning}};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714", "motorPlay": 12}],
                       "scene": {"luminance": 2.0, "focusPosition": 600}})";
    const run_result r = Run_Lumacam_In_Test("af_backjump", run);
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000);
    const size_t at = r.out.find("AF_Far2Near_MaxPos=");
    ASSERT_NE(at, std::string::npos) << "the two-way scan ran";
    int far2near = 0, step = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "AF_Far2Near_MaxPos=%d, BackJumpCompStep=%d", &far2near, &step), 2);
    EXPECT_NEAR(step, 12, 4) << "one fine step either way";
    std::ifstream in(r.dir / "motor_0.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 1u);
    EXPECT_EQ(static_cast<u8>(bytes[0]), step);
    EXPECT_NE(r.out.find("Open file motor_0.bin for read successful, motorCfgValue:" + std::to_string(step) + "!"),
              std::string::npos);
    std::printf("back-jump: far-to-near peak %d, measured step %d\n", far2near, step);
}

// Single search (afMode 2): nothing runs until an "AF_MODE" write; the search it starts completes;
// a later change of the subject's distance starts nothing; the next write searches again.
TEST(AfMonitorE2e, SingleSearchModeSearchesOnlyOnAnAfModeWrite)
{
    // The first write after 60 frames with nothing running, past the frame near 40 where mode 1's
    // first search starts (this one ends near frame 95); the second once the subject has moved
    // (frame 130) and the monitor has had 60 frames to react, which it must not.
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = k_timeout,
                       .stages = {{"", k_log + k_afOff},
                                  {k_frameLine, Af_Start(2), k_aeFrames},
                                  {k_frameLine, "evt:camid=0,id=40301,dirt=0,data=2\n", 60},
                                  {"[MoveComplete]", ""},
                                  // (the AF-off stream stopped near frame 45: frame 190 is the AF stream's)
                                  {"", "evt:camid=0,id=40301,dirt=0,data=2\n", 1, {}, Frame_Reached(190)},
                                  {"[MoveComplete]", ""},
                                  {k_frameLine, "stop\nexit\n", k_framesAfterSearch}}};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}],
                       "scene": {"luminance": 2.0, "focusPosition": 400,
                                 "timeline": [{"stream": 2, "frame": 1, "focusPosition": 400},
                                              {"stream": 2, "frame": 130, "focusPosition": 700}]}})";
    const run_result r = Run_Lumacam_In_Test("af_single", run);
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000);
    EXPECT_EQ(Count_Of(r.out, "[MoveComplete]"), 2u);
    EXPECT_EQ(Trigger_Frames(r.out).size(), 0u) << "the monitor never starts a search in this mode";
    EXPECT_NE(r.out.find("Enable AF"), std::string::npos);
    std::vector<journal_lens> lens;
    if (r.journal)
        for (const journal_lens &l : Journal_Lens(r.journal.get()))
            if (l.camera == 0 && l.stream == 2) lens.push_back(l);
    const size_t first = r.out.find("[MoveComplete]");
    ASSERT_NE(first, std::string::npos);
    int pos = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("finalPos:", first), "finalPos:%d", &pos), 1);
    EXPECT_NEAR(pos, 400, 2);
    const settled f = Final_Lens(lens);
    EXPECT_TRUE(f.still);
    EXPECT_NEAR(f.lens, 700, k_refocusTolerance);
}


// The committed imx415 tuning with its AF window (cells of a 15 x 15 grid) replaced.
std::string Af_Roi_Overlay(int left, int top, int width, int height)
{
    json_ptr t(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415_nor.tun").c_str()));
    cJSON *af = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(t.get(), "sw3aParams"), "af");
    cJSON *roi = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(af, "afRoi"), "roi");
    if (roi == nullptr) return "";
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(roi, "left"), left);
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(roi, "top"), top);
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(roi, "width"), width);
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(roi, "height"), height);
    char *text = cJSON_Print(t.get());
    std::string out = text;
    cJSON_free(text);
    return out;
}

// The AF window in the top-left (cells 1 to 4 of 15 each way) over an object nearer than the chart
// (eight stripes, light and dark, sharp at 700; the chart at 400): the search ends on the object,
// not on the chart in the middle.
TEST(AfWindowE2e, AnOffCentreWindowFocusesOnTheObjectUnderIt)
{
    const std::string tuning = Af_Roi_Overlay(1, 1, 4, 4);
    ASSERT_FALSE(tuning.empty());
    std::string stripes;
    for (int i = 0; i < 8; ++i) {
        const double x0 = 0.02 + 0.0475 * i, level = i % 2 == 0 ? 0.15 : 0.6;
        stripes += std::string(i == 0 ? "" : ", ") + "{\"rect\": [" + std::to_string(x0) + ", 0.02, " +
                   std::to_string(x0 + 0.0475) + ", 0.4], \"reflectance\": [" + std::to_string(level) + ", " +
                   std::to_string(level) + ", " + std::to_string(level) + "], \"focusPosition\": 700}";
    }
    const af_run a = Run_Af_On("af_window", R"("luminance": 2.0, "focusPosition": 400, "patches": [)" + stripes + "]",
                               tuning, 1);
    ASSERT_EQ(a.r.status, 0) << a.r.out.substr(0, 4000);
    ASSERT_EQ(a.completeFrames.size(), 1u) << "one search, completed";
    const settled f = Final_Lens(a.lens);
    EXPECT_TRUE(f.still);
    EXPECT_NEAR(f.lens, 700, k_refocusTolerance);
}

// The committed imx415 tuning with the AF block of the built-in tuning `model` in its place ("" when
// either file cannot be read).
std::string Af_Block_Overlay(const std::string &model)
{
    json_ptr own(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/" + model + "/" + model +
                                       "_nor.tun").c_str()));
    json_ptr t(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415_nor.tun").c_str()));
    cJSON *af = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(own.get(), "sw3aParams"), "af");
    cJSON *sw3a = cJSON_GetObjectItemCaseSensitive(t.get(), "sw3aParams");
    if (af == nullptr || sw3a == nullptr ||
        !cJSON_ReplaceItemInObjectCaseSensitive(sw3a, "af", cJSON_Duplicate(af, 1)))
        return "";
    char *text = cJSON_Print(t.get());
    std::string out = text;
    cJSON_free(text);
    return out;
}

// The "af" object of the built-in tuning `model`, as text ("" when it cannot be read).
std::string Af_Block_Text(const std::string &model)
{
    json_ptr own(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/" + model + "/" + model +
                                       "_nor.tun").c_str()));
    cJSON *af = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(own.get(), "sw3aParams"), "af");
    char *text = af != nullptr ? cJSON_PrintUnformatted(af) : nullptr;
    const std::string out = text != nullptr ? text : "";
    cJSON_free(text);
    return out;
}

// The face scene: the chart sharp at 400 and two light-skin faces, each with its own focus
// position, of the sizes a face test shows one after the other (in 1920 x 1080 pixels).
struct face_spot {
    u32 x, y, size;
    int focus;
};
std::string Face_Scene(const face_spot (&faces)[2])
{
    std::string s = R"("luminance": 2.0, "focusPosition": 400, "patches": [)";
    for (int i = 0; i < 2; i++) {
        const face_spot &f = faces[i];
        char text[256];
        std::snprintf(text, sizeof text, R"(%s{"rect": [%.5f, %.5f, %.5f, %.5f], "skin": "light", "focusPosition": %d})",
                      i == 0 ? "" : ", ", f.x / 1920.0, f.y / 1080.0, (f.x + f.size) / 1920.0, (f.y + f.size) / 1080.0,
                      f.focus);
        s += text;
    }
    return s + "]";
}

struct face_case {
    const char *model;  // the built-in tuning whose AF block runs
};
extern const face_case k_faceCases[7];
void PrintTo(const face_case &c, std::ostream *os) { *os << c.model; }

class AfFaceE2e : public ::testing::TestWithParam<face_case> {};

// Per built-in tuning, one run: the first search on the chart, then a face of 40 pixels, then one
// of 200 pixels elsewhere, each reported by "evt" lines once the search before has completed; the
// face starts a search that must end on its own focus position. What the lens did comes from the
// board's record; the firmware's log only says when the searches ended.
TEST_P(AfFaceE2e, FacesOfFortyToTwoHundredPixelsAreFocused)
{
    const face_case &c = GetParam();
    const face_spot faces[2] = {{560, 300, 40, 700}, {1200, 500, 200, 550}};
    const std::string tuning = Af_Block_Overlay(c.model);
    ASSERT_FALSE(tuning.empty());
    // A tuning whose AF block is the same as an earlier one's runs the same search: judged there.
    const std::string block = Af_Block_Text(c.model);
    for (const face_case *e = k_faceCases; std::string(e->model) != c.model; ++e)
        if (Af_Block_Text(e->model) == block) GTEST_SKIP() << "the AF block of " << e->model << ", judged there";
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = k_timeout,
                       .stages = {{"", k_log + k_afOff},
                                  {k_frameLine, Af_Start(1), k_aeFrames},
                                  {"[MoveComplete]", Face_Event_Lines(1920, 1080, faces[0].x, faces[0].y,
                                                                      faces[0].size, faces[0].size)},
                                  {"[MoveComplete]", Face_Event_Lines(1920, 1080, faces[1].x, faces[1].y,
                                                                      faces[1].size, faces[1].size)},
                                  {"[MoveComplete]", ""},
                                  {k_frameLine, "stop\nexit\n", 15}}};
    run.files = {{"imx415_nor.tun", tuning}};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": {)" + Face_Scene(faces) +
                    "}}";
    const af_run a = Af_Run_Of(Run_Lumacam_In_Test(std::string("af_face_") + c.model, run));
    ASSERT_EQ(a.r.status, 0) << a.r.out.substr(0, 4000);
    EXPECT_EQ(a.r.out.find("lumacam-sim:"), a.r.out.find("lumacam-sim: isp: /dev/v4l-subdev1: I2C item 0"))
        << "only the sensor probe's unanswered addresses";
    ASSERT_EQ(a.completeFrames.size(), 3u) << "the chart's search and one per face";
    ASSERT_FALSE(a.lens.empty());
    // The focus-only lens never waits for a zoom move: the first search moves the lens within a few
    // frames of the AF stream's start.
    s32 first = a.lens.front().lens;
    u32 firstMove = 0;
    for (const journal_lens &l : a.lens)
        if (l.lens != first) {
            firstMove = l.frame;
            break;
        }
    EXPECT_GT(firstMove, 0u);
    EXPECT_LE(firstMove, a.lens.front().frame + 8) << "the first search starts at once";
    // The lens a few frames after each completion (before the next face can start its search).
    auto lens_at = [&](u32 frame) {
        s32 v = -1;
        for (const journal_lens &l : a.lens)
            if (l.frame <= frame) v = l.lens;
        return v;
    };
    // (The chart under the normal window is not this test's subject: within a coarse step.)
    EXPECT_NEAR(lens_at(a.completeFrames[0] + 3), 400, 12) << "the chart";
    EXPECT_NEAR(lens_at(a.completeFrames[1] + 3), faces[0].focus, k_refocusTolerance) << "the 40-pixel face";
    EXPECT_NEAR(lens_at(a.completeFrames[2] + 3), faces[1].focus, k_refocusTolerance) << "the 200-pixel face";
    EXPECT_EQ(Count_Of(a.r.out, "sceneChangeInSearch"), 0u) << "a steady scene changes in no search";
    std::printf("%s: first move at +%u, completions %u %u %u, lens %d %d %d\n", c.model,
                firstMove - a.lens.front().frame, a.completeFrames[0], a.completeFrames[1], a.completeFrames[2],
                lens_at(a.completeFrames[0] + 3), lens_at(a.completeFrames[1] + 3), lens_at(a.completeFrames[2] + 3));
}

// A face of 30 pixels at its own focus position (700) in front of the chart (400), reported once
// the chart's search has completed: the statistics' smallest window (36 x 36 on the imx415's 9 x 9
// blocks) is larger, so a window on it would measure the chart around it and a search would end
// on the chart while the camera says it focused the face. The face is not used for focus, and the
// log says so once; no search starts for it and the lens stays on the chart.
TEST(AfFaceE2e, AFaceTooSmallForTheStatisticsIsNotUsedForFocusAndSaidOnce)
{
    const face_spot faces[2] = {{560, 300, 30, 700}, {1200, 500, 1, 400}};
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = k_timeout,
                       .stages = {{"", k_log + k_afOff},
                                  {k_frameLine, Af_Start(1), k_aeFrames},
                                  {"[MoveComplete]", Face_Event_Lines(1920, 1080, faces[0].x, faces[0].y,
                                                                      faces[0].size, faces[0].size)},
                                  {k_frameLine, "stop\nexit\n", 90}}};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": {)" + Face_Scene(faces) +
                    "}}";
    const af_run a = Af_Run_Of(Run_Lumacam_In_Test("af_small_face", run));
    ASSERT_EQ(a.r.status, 0) << a.r.out.substr(0, 4000);
    EXPECT_EQ(Count_Of(a.r.out, "pixels is smaller than the focus statistics' window"), 1u);
    EXPECT_EQ(a.completeFrames.size(), 1u) << "the chart's search alone";
    ASSERT_FALSE(a.lens.empty());
    EXPECT_NEAR(a.lens.back().lens, 400, 12) << "the lens stays on the chart";
}

// A bright face over a dark card: the light-skin face of 200 pixels (sharp at 550) on a card of
// reflectance 0.06 (sharp at 400), with an invisible patch of the card itself in a corner whose luma
// the record reports each frame. One run streams with AF on; once the chart's search has completed
// the face is reported and stays. Face AE then meters on the face: the exposure must settle (the AE
// reports stable within 30 frames of the face's report and stays so), the card must hold its
// brightness frame to frame once it has (less than a code of swing), and the face's search, which
// needs steady focus values, must end on the face. Ten runs: a loop that settles only by chance
// would pass some of them.
constexpr u32 k_brightFaceRuns = 10;
class AfBrightFaceE2e : public ::testing::TestWithParam<u32> {};

TEST_P(AfBrightFaceE2e, TheExposureSettlesOnTheFaceAndItsSearchEndsOnIt)
{
    const face_spot face = {1200, 500, 200, 550};
    const std::string scene = std::string(R"("chart": "flat", "reflectance": 0.06, "luminance": 2.0, "focusPosition": 400, )") +
                              R"("patches": [{"rect": [0.625, 0.46296, 0.72917, 0.64815], "skin": "light", "focusPosition": 550},)" +
                              R"( {"rect": [0.05, 0.05, 0.2, 0.2], "reflectance": [0.06, 0.06, 0.06]}])";
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = k_timeout,
                       .stages = {{"", k_log + Af_Start(1).substr(5)},
                                  {"[MoveComplete]", Face_Event_Lines(1920, 1080, face.x, face.y, face.size, face.size)},
                                  {"[MoveComplete]", ""},
                                  {k_frameLine, "stop\nexit\n", 60}}};
    run.boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": {)" + scene + "}}";
    const af_run a = Af_Run_Of(Run_Lumacam_In_Test("af_bright_face_" + std::to_string(GetParam()), run));
    ASSERT_EQ(a.r.status, 0) << a.r.out.substr(0, 4000);
    ASSERT_NE(a.r.journal, nullptr);
    ASSERT_GE(a.completeFrames.size(), 2u) << "the chart's search and the face's";
    // The frame the face's events went out (the first search's completion).
    const u32 faceFrom = a.completeFrames[0];
    // The AE's flag by frame.
    std::map<u32, int> stable;
    for (size_t at = a.r.out.find("FRAME_NUM="); at != std::string::npos; at = a.r.out.find("FRAME_NUM=", at + 1)) {
        u32 n;
        int v;
        if (std::sscanf(a.r.out.c_str() + at, "FRAME_NUM=%u, AE_STABLE=%d", &n, &v) == 2) stable[n] = v;
    }
    u32 settled = 0;
    for (auto it = stable.lower_bound(faceFrom + 5); it != stable.end(); ++it) {
        if (it->second == 1 && settled == 0) settled = it->first;
        if (it->second != 1) settled = 0;
    }
    // The card's luma frame to frame once the AE has settled on the face.
    const std::map<u32, double> card = Patch_Luma(a.r.journal.get(), 1);
    double swing = 0;
    u32 judged = 0;
    for (auto it = card.lower_bound(std::max(settled, faceFrom + 30)); it != card.end(); ++it) {
        const auto next = std::next(it);
        if (next == card.end() || next->first != it->first + 1) continue;
        swing = std::max(swing, std::abs(next->second - it->second));
        judged++;
    }
    // The lens a few frames after the face's search completed (one stream-on: the record's stream 1).
    s32 lens = -1;
    for (const journal_lens &l : Journal_Lens(a.r.journal.get()))
        if (l.camera == 0 && l.stream == 1 && l.frame <= a.completeFrames[1] + 3) lens = l.lens;
    std::printf("run %u: face reported at frame %u, AE stable from %d (held to the end), card swing %.2f over %u frames, "
                "face search ended at %u with the lens at %d\n",
                GetParam(), faceFrom, settled != 0 ? static_cast<int>(settled - faceFrom) : -1, swing, judged,
                a.completeFrames[1], lens);
    ASSERT_NE(settled, 0u) << "the AE never held stable to the end";
    EXPECT_LE(settled, faceFrom + 30) << "frames after the face";
    EXPECT_GT(judged, 20u);
    EXPECT_LT(swing, 1.0);
    EXPECT_EQ(a.completeFrames.size(), 2u) << "one search for the face";
    EXPECT_NEAR(lens, face.focus, k_refocusTolerance) << "the face's search";
}

INSTANTIATE_TEST_SUITE_P(Runs, AfBrightFaceE2e, ::testing::Range(0u, k_brightFaceRuns));

const face_case k_faceCases[7] = {{"imx415"}, {"dummy"},   {"ov08d10"}, {"ov13850"},
                                 {"ov13855"}, {"ov13858"}, {"ov5647"}};
INSTANTIATE_TEST_SUITE_P(Tunings, AfFaceE2e, ::testing::ValuesIn(k_faceCases),
                         [](const ::testing::TestParamInfo<face_case> &info) { return std::string(info.param.model); });

}  // namespace
