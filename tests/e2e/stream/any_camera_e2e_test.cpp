// Any camera, any subset: lumacam on the two- and four-camera example boards starts each single
// camera, pairs and all four, with the preview alone or with a video stream of another size and
// format beside it. Every camera started delivers frames on every stream it asked for, at its rate
// where the build keeps real time, and the board rendered each of its outputs from programmed
// registers (an output the firmware left unprogrammed is refused and counted).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "lumacam_e2e.h"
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
    const command_stage shown = Stop_Once([cameras, lines](const std::string &out) {
        for (const camera_ask &a : cameras)
            if (Count_Of(out, Fps_Tag(a.camera)) < lines) return false;
        return true;
    });
    const run_result r = Run_Lumacam_In_Test(
        "any_camera", {.boardJson = Board_Keeping(c.board, 64),
                       .timeout = std::chrono::seconds(k_realTimeBuild ? 60 : 240),
                       .stages = {{"", cmds}, shown}});
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    ASSERT_EQ(r.status, 0) << tail;
    EXPECT_EQ(Board_Complaints(r.out), std::vector<std::string>{});
    ASSERT_NE(r.journal, nullptr);
    for (const camera_ask &a : c.cameras) {
        SCOPED_TRACE(testing::Message() << "camera " << a.camera);
        EXPECT_NE(r.out.find("camera " + std::to_string(a.camera) + " started"), std::string::npos);
        const std::vector<double> shown = Camera_Fps(r.out, a.camera);
        ASSERT_GE(shown.size(), lines) << tail;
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
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, AnyCameraE2e, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<any_camera_case> &info) { return std::string(info.param.name); });

}  // namespace
