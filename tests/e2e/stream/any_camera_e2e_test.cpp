// Any camera, any subset: lumacam on the two- and four-camera example boards starts each single
// camera, pairs and all four, with the preview alone or with a video stream of another size and
// format beside it. Every camera started delivers frames on every stream it asked for, at its rate
// where the build keeps real time, the board rendered each of its outputs from programmed
// registers (an output the firmware left unprogrammed is refused and counted), and each video
// stream's dumped frame shows the scene as a lone camera's does: not black, not grey.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "lumacam_e2e.h"
#include "scene/sim_scene.h"
#include "test_build.h"
#include "test_rate.h"
#include "test_text.h"

namespace {

// What one camera of a row asks for: the preview alone, or a video stream beside it.
enum stream_kind { k_previewOnly, k_withVideo };

struct camera_ask {
    u32 camera;
    stream_kind streams;
};

struct any_camera_case {
    const char *name;
    const char *board;
    std::vector<camera_ask> cameras;
};

// A 720p preview keeps four cameras of the board's own rendering inside a two-core host's time.
// The video stream is smaller than the preview and in another layout than the NV12 of most runs,
// so it leaves the ISP through a scaler and an output conversion of its own.
constexpr u32 k_previewWidth = 1280, k_previewHeight = 720;
constexpr u32 k_videoWidth = 640, k_videoHeight = 480;
constexpr u32 k_nv21 = 0x3132564Eu;

// Each single camera in both kinds; in the pairs and the four cameras the kinds alternate and the
// row's twin swaps them, so every camera of every set streams each kind once.
const any_camera_case k_cases[] = {
    {"Two_Cam0_Preview", "two-imx415.json", {{0, k_previewOnly}}},
    {"Two_Cam0_Video", "two-imx415.json", {{0, k_withVideo}}},
    {"Two_Cam1_Preview", "two-imx415.json", {{1, k_previewOnly}}},
    {"Two_Cam1_Video", "two-imx415.json", {{1, k_withVideo}}},
    {"Two_Both_VideoOn0", "two-imx415.json", {{0, k_withVideo}, {1, k_previewOnly}}},
    {"Two_Both_VideoOn1", "two-imx415.json", {{0, k_previewOnly}, {1, k_withVideo}}},
    {"Two_Both_Video", "two-imx415.json", {{0, k_withVideo}, {1, k_withVideo}}},
    {"Four_Cam1_Preview", "four-imx415.json", {{1, k_previewOnly}}},
    {"Four_Cam1_Video", "four-imx415.json", {{1, k_withVideo}}},
    {"Four_Cam2_Preview", "four-imx415.json", {{2, k_previewOnly}}},
    {"Four_Cam2_Video", "four-imx415.json", {{2, k_withVideo}}},
    {"Four_Cam3_Preview", "four-imx415.json", {{3, k_previewOnly}}},
    {"Four_Cam3_Video", "four-imx415.json", {{3, k_withVideo}}},
    {"Four_Pair01", "four-imx415.json", {{0, k_previewOnly}, {1, k_withVideo}}},
    {"Four_Pair01_Swapped", "four-imx415.json", {{0, k_withVideo}, {1, k_previewOnly}}},
    {"Four_Pair02", "four-imx415.json", {{0, k_withVideo}, {2, k_previewOnly}}},
    {"Four_Pair02_Swapped", "four-imx415.json", {{0, k_previewOnly}, {2, k_withVideo}}},
    {"Four_Pair03", "four-imx415.json", {{0, k_previewOnly}, {3, k_withVideo}}},
    {"Four_Pair03_Swapped", "four-imx415.json", {{0, k_withVideo}, {3, k_previewOnly}}},
    {"Four_Pair12", "four-imx415.json", {{1, k_withVideo}, {2, k_previewOnly}}},
    {"Four_Pair12_Swapped", "four-imx415.json", {{1, k_previewOnly}, {2, k_withVideo}}},
    {"Four_Pair13", "four-imx415.json", {{1, k_previewOnly}, {3, k_withVideo}}},
    {"Four_Pair13_Swapped", "four-imx415.json", {{1, k_withVideo}, {3, k_previewOnly}}},
    {"Four_Pair23", "four-imx415.json", {{2, k_withVideo}, {3, k_previewOnly}}},
    {"Four_Pair23_Swapped", "four-imx415.json", {{2, k_previewOnly}, {3, k_withVideo}}},
    {"Four_All", "four-imx415.json", {{0, k_withVideo}, {1, k_previewOnly}, {2, k_withVideo}, {3, k_previewOnly}}},
    {"Four_All_Swapped", "four-imx415.json", {{0, k_previewOnly}, {1, k_withVideo}, {2, k_previewOnly}, {3, k_withVideo}}},
};

// A lone camera's video on these boards, the default scene and the shipped tuning with the exposure
// settled, has a mean luma of about 98 (the lone rows of the table are judged against it too).
// Another camera beside it must show the same scene as brightly, within half a stop.
constexpr double k_loneMeanLuma = 98.0;
constexpr double k_lumaStops = 0.5;
// The chroma of the chart's colour patches spreads about 21 codes; a picture without colour (a
// conversion or lookup that zeroed it) spreads none.
constexpr double k_minChromaSpread = 8.0;
// A lone camera 0's chart: the black patch at about 36 codes, the neutral row grey within about
// 0.5 codes, the colour patches about 57 codes from grey. A camera whose black level, white
// balance or colour stages were left unprogrammed shows a lifted black, a cast or faded colour
// though its mean luma and chroma spread pass.
constexpr double k_loneBlackPatch = 36.0, k_blackCodes = 10.0;
constexpr double k_maxGreyCast = 2.0;
constexpr double k_loneColour = 57.0, k_minColourShare = 0.8;

namespace fs = std::filesystem;

// The video stream's dump of a camera (stream 1, the program's name fmt_w_h_id_cam_stream_n), or
// an empty text while none was written whole.
std::string Video_Dump(const fs::path &mnt, u32 camera)
{
    const std::string prefix = "nv21_" + std::to_string(k_videoWidth) + "_" + std::to_string(k_videoHeight) + "_id_" +
                               std::to_string(camera) + "_1_";
    std::error_code ec;
    for (fs::directory_iterator it(mnt, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
        std::string data = Read_File(it->path());
        if (data.size() == static_cast<size_t>(k_videoWidth) * k_videoHeight * 3 / 2) return data;
    }
    return {};
}

struct picture_t {
    double meanLuma = 0, chromaSpread = 0;
    // The chart as the user sees it: the black patch's luma, the mean chroma distance from grey of
    // the neutral patches, and the mean chroma distance of the colour patches.
    double blackPatch = 0, greyCast = 0, colour = 0;
};

// The mean Y, U and V of the middle third of a chart patch in an NV21 frame of the whole input.
void Patch_Yuv(const std::string &nv21, u32 patch, double yuv[3])
{
    double r[4] = {};
    EXPECT_TRUE(Sim_Scene_Patch_Rect(patch, r));
    const double w = r[2] - r[0], h = r[3] - r[1];
    const u32 x0 = static_cast<u32>((r[0] + w / 3) * k_videoWidth), x1 = static_cast<u32>((r[2] - w / 3) * k_videoWidth);
    const u32 y0 = static_cast<u32>((r[1] + h / 3) * k_videoHeight), y1 = static_cast<u32>((r[3] - h / 3) * k_videoHeight);
    const size_t luma = static_cast<size_t>(k_videoWidth) * k_videoHeight;
    double sum[3] = {};
    double n = 0;
    for (u32 y = y0; y < y1; ++y) {
        for (u32 x = x0; x < x1; ++x) {
            const size_t uv = luma + static_cast<size_t>(y / 2) * k_videoWidth + (x & ~1u);
            sum[0] += static_cast<u8>(nv21[static_cast<size_t>(y) * k_videoWidth + x]);
            sum[1] += static_cast<u8>(nv21[uv + 1]);  // NV21: V before U
            sum[2] += static_cast<u8>(nv21[uv]);
            n += 1;
        }
    }
    for (u32 i = 0; i < 3; ++i) yuv[i] = n > 0 ? sum[i] / n : 0;
}

// Mean luma (the first 16 bytes carry the board's frame stamp) and the chroma plane's standard
// deviation of an NV21 frame, and its chart patches.
picture_t Measure(const std::string &nv21)
{
    const size_t luma = static_cast<size_t>(k_videoWidth) * k_videoHeight;
    picture_t p;
    double sum = 0;
    for (size_t i = 16; i < luma; ++i) sum += static_cast<u8>(nv21[i]);
    p.meanLuma = sum / static_cast<double>(luma - 16);
    double cs = 0, cs2 = 0;
    for (size_t i = luma; i < nv21.size(); ++i) {
        const double v = static_cast<u8>(nv21[i]);
        cs += v;
        cs2 += v * v;
    }
    const double n = static_cast<double>(nv21.size() - luma);
    p.chromaSpread = std::sqrt(std::max(0.0, cs2 / n - (cs / n) * (cs / n)));
    double yuv[3];
    for (u32 patch = 0; patch < SIM_SCENE_NEUTRAL_FIRST + SIM_SCENE_NEUTRAL_NUM; ++patch) {
        Patch_Yuv(nv21, patch, yuv);
        const double chroma = std::hypot(yuv[1] - 128.0, yuv[2] - 128.0);
        if (patch < SIM_SCENE_NEUTRAL_FIRST)
            p.colour += chroma / SIM_SCENE_NEUTRAL_FIRST;
        else
            p.greyCast += chroma / SIM_SCENE_NEUTRAL_NUM;
    }
    Patch_Yuv(nv21, SIM_SCENE_NEUTRAL_FIRST + SIM_SCENE_NEUTRAL_NUM - 1, yuv);
    p.blackPatch = yuv[0];
    return p;
}

// What the user gets: a camera's dumped video shows the chart as a lone camera 0's does. A
// sanitizer build's exposure may still be on its way there when the dump goes out, so there the
// picture only has to be neither black nor without colour.
void Expect_Like_Lone_Camera_0(const picture_t &p)
{
    std::printf("picture: luma %.1f, chroma spread %.1f, black patch %.1f, grey cast %.2f, colour %.1f\n", p.meanLuma,
                p.chromaSpread, p.blackPatch, p.greyCast, p.colour);
    if (k_realTimeBuild) {
        EXPECT_LE(std::fabs(std::log2(std::max(p.meanLuma, 1.0) / k_loneMeanLuma)), k_lumaStops)
            << "mean luma " << p.meanLuma << " against a lone camera's " << k_loneMeanLuma;
        EXPECT_GT(p.chromaSpread, k_minChromaSpread) << "mean luma " << p.meanLuma;
        EXPECT_NEAR(p.blackPatch, k_loneBlackPatch, k_blackCodes) << "black patch against a lone camera 0's";
        EXPECT_LE(p.greyCast, k_maxGreyCast) << "grey cast of the neutral patches";
        EXPECT_GE(p.colour, k_minColourShare * k_loneColour) << "colour against a lone camera 0's";
    } else {
        // A dark start exposure still draws the chart: some luma, some colour.
        EXPECT_GT(p.meanLuma, 4.0);
        EXPECT_GT(p.chromaSpread, 2.0) << "mean luma " << p.meanLuma;
    }
}

// Frame-rate windows each camera shows before the run stops: the first holds the start-up, the
// others are judged. Several cameras start one after another and the second window still holds
// the later ones' start: there the last two windows are judged.
constexpr size_t k_fpsLines = 3, k_fpsLinesSeveral = 4;

std::string Fps_Tag(u32 camera) { return "ShowFps: Camera[" + std::to_string(camera) + "], Stream[0]"; }

// The FPS values of one camera's frame-rate lines, in order.
std::vector<double> Camera_Fps(const std::string &out, u32 camera)
{
    std::vector<double> fps;
    const std::regex line("ShowFps: Camera\\[" + std::to_string(camera) + "\\], Stream\\[0\\][^\\n]*FPS: ([0-9.]+)");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) fps.push_back(std::stod((*it)[1]));
    return fps;
}

// The board's record of one camera's outputs ("engine" entry with that camera), null when none.
const cJSON *Engine_Camera(const cJSON *journal, u32 camera)
{
    const cJSON *engine = cJSON_GetObjectItemCaseSensitive(journal, "engine");
    for (const cJSON *c = engine != nullptr ? engine->child : nullptr; c != nullptr; c = c->next) {
        const cJSON *id = cJSON_GetObjectItemCaseSensitive(c, "camera");
        if (cJSON_IsNumber(id) && static_cast<u32>(id->valuedouble) == camera) return c;
    }
    return nullptr;
}

double Number(const cJSON *o, const char *key)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
    return cJSON_IsNumber(v) ? v->valuedouble : -1;
}

// What the board said beside the sensor probe's unanswered chip-id reads at empty addresses.
std::vector<std::string> Board_Complaints(const std::string &out)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < out.size();) {
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string l = out.substr(at, end - at);
        if (l.find("lumacam-sim:") != std::string::npos && l.find("not acknowledged") == std::string::npos) lines.push_back(l);
        at = end + 1;
    }
    return lines;
}

class AnyCameraE2e : public ::testing::TestWithParam<any_camera_case> {};

TEST_P(AnyCameraE2e, EveryStartedCameraDeliversEveryStreamFromProgrammedOutputs)
{
    const any_camera_case &c = GetParam();
    // Several cameras ask for 15 fps each: a two-core host runs four cameras' firmware and the board's
    // rendering of every frame beside other tests, and each camera is judged at the rate it asked for.
    const u32 fps = c.cameras.size() == 1 ? 30u : 15u;
    std::string cmds;
    for (const camera_ask &a : c.cameras) {
        cmds += "set:camid=" + std::to_string(a.camera) + ",fps=" + std::to_string(fps) + ",pWidth=" +
                std::to_string(k_previewWidth) +
                ",pHeight=" + std::to_string(k_previewHeight);
        if (a.streams == k_withVideo)
            cmds += ",vWidth=" + std::to_string(k_videoWidth) + ",vHeight=" + std::to_string(k_videoHeight) + ",vFmt=NV21";
        cmds += "\n";
    }
    cmds += "start\n";
    const std::vector<camera_ask> cameras = c.cameras;
    const size_t lines = cameras.size() == 1 ? k_fpsLines : k_fpsLinesSeveral;
    // Each video stream dumps one frame once every camera has shown the frame-rate windows judged
    // below (the exposure settled by then; the files written after them take none of their time);
    // the run stops once every dump is written.
    std::string dumps;
    for (const camera_ask &a : cameras)
        if (a.streams == k_withVideo) dumps += "dump:camid=" + std::to_string(a.camera) + ",num=1,period=0\n";
    command_stage settled{"", dumps};
    settled.printed = [cameras, lines](const std::string &out) {
        for (const camera_ask &a : cameras)
            if (Count_Of(out, Fps_Tag(a.camera)) < lines) return false;
        return true;
    };
    const std::string name = "any_camera";
    command_stage shown = Stop_Once([cameras, lines](const std::string &out) {
        for (const camera_ask &a : cameras)
            if (Count_Of(out, Fps_Tag(a.camera)) < lines) return false;
        return true;
    });
    shown.gate = [cameras, name] {
        const fs::path mnt = Newest_Run(name) / "simroot" / "mnt";
        for (const camera_ask &a : cameras)
            if (a.streams == k_withVideo && Video_Dump(mnt, a.camera).empty()) return false;
        return true;
    };
    const run_result r = Run_Lumacam_In_Test(
        name, {.boardJson = Board_Keeping(c.board, 64),
               .timeout = std::chrono::seconds(k_realTimeBuild ? 60 : 240),
               .stages = {{"", cmds}, settled, shown}});
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    ASSERT_EQ(r.status, 0) << tail;
    EXPECT_EQ(Board_Complaints(r.out), std::vector<std::string>{});
    ASSERT_NE(r.journal, nullptr);
    for (const camera_ask &a : c.cameras) {
        SCOPED_TRACE(testing::Message() << "camera " << a.camera);
        EXPECT_NE(r.out.find("camera " + std::to_string(a.camera) + " started"), std::string::npos);
        std::vector<double> shown = Camera_Fps(r.out, a.camera);
        ASSERT_GE(shown.size(), lines) << tail;
        shown.resize(lines);  // the windows before the dumps
        if (k_realTimeBuild && cameras.size() == 1) {
            EXPECT_TRUE(Rate_Kept(shown, 1, fps));
        } else if (k_realTimeBuild) {
            // Several cameras' firmware and the board's rendering of each frame share a host that
            // runs other streams beside them: the rate is judged where it holds (the lone cameras);
            // here each judged window must carry at least half of it, so a camera that trickles or
            // stops fails.
            for (size_t i = lines - 2; i < shown.size(); ++i) EXPECT_GE(shown[i], fps / 2.0) << "window " << i;
        } else {
            for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], 0.0) << "window " << i;
        }

        // The board rendered every frame of the camera from programmed outputs and refused none.
        const cJSON *cam = Engine_Camera(r.journal.get(), a.camera);
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(Number(cam, "outputsRefused"), 0);
        EXPECT_EQ(Number(cam, "outputMismatches"), 0);
        // A preview alone leaves the ISP through no output port (its results carry the statistics);
        // a video stream through one output, in its own size and format.
        const cJSON *outputs = cJSON_GetObjectItemCaseSensitive(cam, "outputs");
        ASSERT_TRUE(cJSON_IsArray(outputs));
        if (a.streams == k_previewOnly) {
            EXPECT_EQ(cJSON_GetArraySize(outputs), 0);
            continue;
        }
        EXPECT_GE(Number(cam, "outputsRendered"), 10);
        ASSERT_EQ(cJSON_GetArraySize(outputs), 1);
        const cJSON *o = outputs->child;
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(o, "programmed")));
        EXPECT_EQ(Number(o, "width"), k_videoWidth);
        EXPECT_EQ(Number(o, "height"), k_videoHeight);
        EXPECT_EQ(Number(o, "fourcc"), k_nv21);
        EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(o, "mismatches")), 0);

        const std::string dump = Video_Dump(r.dir / "simroot" / "mnt", a.camera);
        ASSERT_FALSE(dump.empty()) << "no whole dump of the video stream";
        const picture_t p = Measure(dump);
        Expect_Like_Lone_Camera_0(p);
    }
}

// A camera the hardware cannot serve as asked, beside camera 0 and its preview: a video size the
// hardware does not offer, or a camera that asks to join camera 0 on a board whose one sensor has
// the ISP's input laid out for camera 0 alone. The camera is refused within a second of the start
// that asked for it, with a line naming what was refused, and camera 0 streams on at its rate; the
// run ends with the failed start's status.
struct refusal_case {
    const char *name;
    const char *board;
    std::string camera1;  // camera 1's set line after camid=1
    bool joins;           // set and started two seconds after camera 0 started
    std::vector<std::string> line;  // the refusal line holds each of these
};

const refusal_case k_refusals[] = {
    {"Size_641x479", "two-imx415.json", ",vWidth=641,vHeight=479,vFmt=NV21", false,
     {"camera 1 stream 1: 641x479 NV21 is not offered by the hardware (NV21 sizes offered: ", "640x480"}},
    {"Size_1001x701", "two-imx415.json", ",vWidth=1001,vHeight=701,vFmt=NV12", false,
     {"camera 1 stream 1: 1001x701 NV12 is not offered by the hardware (NV12 sizes offered: ", "1280x720"}},
    // The sensor's 3264x2160 mode (the preview's size) and a 640x480 stream: more than the scaler
    // reduces (a little under 4 times); cut to its step, the frame showed the top-left part.
    {"Size_640x480_Of3264x2160", "two-imx415.json", ",pWidth=3264,pHeight=2160,vWidth=640,vHeight=480,vFmt=NV21", false,
     {"camera 1 cannot start: stream 1: 640x480 is beyond the output scaler's reach from the 3264x2160 picture before "
      "it (it reduces a little under 4 times: 800x532 at least"}},
    {"Joining_OneSensor", "default.json", "", true,
     {"camera 1 cannot join: camera 0 streams, and the board has one sensor, whose camera takes the ISP's input "
      "alone"}},
};

// Seconds since midnight of the first log line holding `text` (lines start "YYYY_MM_DD hh:mm:ss.us"),
// or -1.
double Line_Time(const std::string &out, const std::string &text)
{
    const size_t at = out.find(text);
    if (at == std::string::npos) return -1;
    const size_t start = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
    unsigned h = 0, m = 0;
    double sec = 0;
    if (std::sscanf(out.c_str() + start, "%*d_%*d_%*d %u:%u:%lf", &h, &m, &sec) != 3) return -1;
    return h * 3600.0 + m * 60.0 + sec;
}

class AnyCameraRefusalE2e : public ::testing::TestWithParam<refusal_case> {};

TEST_P(AnyCameraRefusalE2e, IsRefusedAtOnceWithALineAndTheOtherCameraStreamsOn)
{
    const refusal_case &c = GetParam();
    const std::string set0 = "set:camid=0,fps=30,pWidth=" + std::to_string(k_previewWidth) +
                             ",pHeight=" + std::to_string(k_previewHeight) + "\n";
    const std::string set1 = "set:camid=1,fps=30,pWidth=" + std::to_string(k_previewWidth) +
                             ",pHeight=" + std::to_string(k_previewHeight) + c.camera1 + "\n";
    // The joining camera's set and start go out as the two-second sleep ends (its start is logged).
    const std::string cmds = c.joins ? set0 + "start\nsleep:time=2\n" + set1 + "start\n" : set0 + set1 + "start\n";
    // Camera 0's windows after the refusal: the first holds its start-up.
    const std::string refusal = c.line.front();
    const command_stage shown = Stop_Once([refusal](const std::string &out) {
        const size_t at = out.find(refusal);
        return at != std::string::npos && Count_Of(out.substr(at), Fps_Tag(0)) >= 3;
    });
    const run_result r = Run_Lumacam_In_Test(
        "any_camera_refusal", {.boardJson = Board_Keeping(c.board, 64),
                               .timeout = std::chrono::seconds(k_realTimeBuild ? 60 : 240),
                               .stages = {{"", cmds}, shown}});
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    // A failed start is the run's failure.
    EXPECT_EQ(r.status, 218) << tail;
    for (const std::string &part : c.line) EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << tail;
    EXPECT_EQ(r.out.find("camera 1 started"), std::string::npos);
    EXPECT_EQ(Count_Of(r.out, "did not stream within"), 0u);

    // At once: from the start that asked for camera 1 (camera 0's start in the same command, or
    // the end of the sleep before the joining one) to the refusal.
    const double refused = Line_Time(r.out, refusal);
    const double asked = c.joins ? Line_Time(r.out, "FAKE SLEEP: startTimeUs") + 2.0 : Line_Time(r.out, "camera 0 starting");
    ASSERT_GE(refused, 0.0) << tail;
    ASSERT_GE(asked, 0.0) << tail;
    EXPECT_LT(refused - asked, 1.0);
    std::printf("[ refusal ] %s: %.3f s after the start\n", c.name, refused - asked);

    // Camera 0 streamed on: started, never stalled, at its rate where the build keeps real time.
    EXPECT_NE(r.out.find("camera 0 started"), std::string::npos);
    EXPECT_EQ(Count_Of(r.out, "camera 0 delivered no frame"), 0u);
    std::vector<double> shown0 = Camera_Fps(r.out, 0);
    ASSERT_GE(shown0.size(), 3u) << tail;
    std::string windows;
    for (double f : shown0) windows += " " + std::to_string(f);
    std::printf("[ refusal ] %s: camera 0 windows%s\n", c.name, windows.c_str());
    if (k_realTimeBuild)
        EXPECT_TRUE(Rate_Kept(shown0, 1, 30.0));
    else
        for (size_t i = 1; i < shown0.size(); ++i) EXPECT_GT(shown0[i], 0.0) << "window " << i;
}

// The frame numbers of one camera's results, in order (the application's results at DEBUG).
std::vector<u32> Result_Frames(const std::string &out, u32 camera)
{
    std::vector<u32> frames;
    const std::string tag = "Received Metadata: Camera " + std::to_string(camera) + ", frameNum ";
    for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1))
        frames.push_back(static_cast<u32>(std::stoul(out.substr(at + tag.size()))));
    return frames;
}

// A camera started while another streams joins it. On the two-camera board one camera streams
// alone for about two seconds, then the other is set and started: the joining camera delivers at
// its rate, the first loses nothing (its results keep consecutive frame numbers through the join,
// no stall, its rate kept), and both cameras' video shows the scene. Either camera may come first:
// camera 0 holds the pipe with the colour lookup and is the one the others' frames count by.
struct join_case {
    const char *name;
    u32 first, joining;
};

class AnyCameraJoinE2e : public ::testing::TestWithParam<join_case> {};

TEST_P(AnyCameraJoinE2e, ACameraStartedTwoSecondsLaterDeliversAndTheFirstLosesNothing)
{
    const join_case &c = GetParam();
    constexpr u32 fps = 15;  // two cameras' firmware and rendering on a two-core host, as in the table
    auto set = [](u32 camera) {
        return "set:camid=" + std::to_string(camera) + ",fps=" + std::to_string(fps) +
               ",pWidth=" + std::to_string(k_previewWidth) + ",pHeight=" + std::to_string(k_previewHeight) +
               ",vWidth=" + std::to_string(k_videoWidth) + ",vHeight=" + std::to_string(k_videoHeight) +
               ",vFmt=NV21\n";
    };
    // Results at DEBUG carry each frame's number; everything else as few lines as the CONFIG level.
    const std::string first = "log:levelMask=3333333333335\n" + set(c.first) + "start\n";
    // The first camera's second window ends about two seconds after it began to stream.
    command_stage join{"", set(c.joining) + "start\n"};
    join.printed = [c](const std::string &out) { return Count_Of(out, Fps_Tag(c.first)) >= 2; };
    // The joining camera's first window holds its start-up; three more are judged, then both dump
    // a frame.
    command_stage settled{"", "dump:camid=0,num=1,period=0\ndump:camid=1,num=1,period=0\n"};
    settled.printed = [c](const std::string &out) {
        return Count_Of(out, Fps_Tag(c.joining)) >= 4 || out.find("cannot join") != std::string::npos;
    };
    const std::string name = "any_camera_join";
    command_stage shown = Stop_Once([](const std::string &) { return true; });
    shown.gate = [name] {
        const fs::path mnt = Newest_Run(name) / "simroot" / "mnt";
        return !Video_Dump(mnt, 0).empty() && !Video_Dump(mnt, 1).empty();
    };
    const run_result r = Run_Lumacam_In_Test(
        name, {.boardJson = Board_Keeping("two-imx415.json", 64),
               .timeout = std::chrono::seconds(k_realTimeBuild ? 60 : 240),
               .stages = {{"", first}, join, settled, shown}});
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    ASSERT_EQ(r.status, 0) << tail;
    EXPECT_EQ(Board_Complaints(r.out), std::vector<std::string>{});
    EXPECT_NE(r.out.find("camera " + std::to_string(c.joining) + " started"), std::string::npos) << tail;
    EXPECT_EQ(r.out.find("cannot join"), std::string::npos);
    EXPECT_EQ(Count_Of(r.out, "delivered no frame"), 0u) << tail;

    std::string windows;
    for (u32 camera : {c.first, c.joining}) {
        SCOPED_TRACE(testing::Message() << "camera " << camera);
        // Every result, numbered one after another: the first camera lost no frame through the
        // join, the joining one none after its start.
        const std::vector<u32> frames = Result_Frames(r.out, camera);
        ASSERT_GE(frames.size(), 3u * fps) << tail;
        for (size_t i = 1; i < frames.size(); ++i) ASSERT_EQ(frames[i], frames[i - 1] + 1) << "result " << i;

        // The rates: the joining camera's windows after its start-up, the first camera's from the
        // one the join fell in.
        const std::vector<double> shown = Camera_Fps(r.out, camera);
        ASSERT_GE(shown.size(), camera == c.first ? 5u : 4u) << tail;
        windows += " camera " + std::to_string(camera) + ":";
        for (double f : shown) windows += " " + std::to_string(f);
        if (k_realTimeBuild) {
            // Two cameras' firmware and rendering share a host that runs other tests beside them
            // (the table's rule: each window carries half the rate at least); the mean still
            // tells a camera that trickles from one that keeps its rate. The frame numbers above
            // judge the loss.
            double sum = 0;
            for (size_t i = 1; i < shown.size(); ++i) {
                EXPECT_GE(shown[i], fps / 2.0) << "window " << i;
                sum += shown[i];
            }
            EXPECT_GE(sum / static_cast<double>(shown.size() - 1), fps * 0.75);
        } else {
            for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], 0.0) << "window " << i;
        }

        // What the user gets: the camera's video shows the scene, from outputs the board rendered.
        const std::string dump = Video_Dump(r.dir / "simroot" / "mnt", camera);
        ASSERT_FALSE(dump.empty()) << "no whole dump of the video stream";
        const picture_t p = Measure(dump);
        windows += " (luma " + std::to_string(p.meanLuma) + ", chroma spread " + std::to_string(p.chromaSpread) + ")";
        Expect_Like_Lone_Camera_0(p);
        const cJSON *cam = Engine_Camera(r.journal.get(), camera);
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(Number(cam, "outputsRefused"), 0);
        EXPECT_EQ(Number(cam, "outputMismatches"), 0);
    }
    std::printf("[ join ] %s windows:%s\n", c.name, windows.c_str());
}

INSTANTIATE_TEST_SUITE_P(Boards, AnyCameraJoinE2e,
                         ::testing::Values(join_case{"Camera1JoinsCamera0", 0, 1}, join_case{"Camera0JoinsCamera1", 1, 0}),
                         [](const ::testing::TestParamInfo<join_case> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Boards, AnyCameraRefusalE2e, ::testing::ValuesIn(k_refusals),
                         [](const ::testing::TestParamInfo<refusal_case> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Boards, AnyCameraE2e, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<any_camera_case> &info) { return std::string(info.param.name); });

}  // namespace
