// Zero-shutter-lag store beside a video stream, end to end: lumacam on the default board streams a
// 1080p preview and a video stream, enters the store (the raw ring), streams on, leaves it and
// streams on again. The video stream must keep coming at its size through all of it: the board
// refuses any frame whose output is programmed for another input than the one it gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_text.h"

namespace {

struct zsl_case {
    const char *name;
    u32 width, height;
};

const zsl_case k_cases[] = {{"Video1080p", 1920, 1080}, {"Video720p", 1280, 720}};

class ZslVideoE2e : public ::testing::TestWithParam<zsl_case> {};

TEST_P(ZslVideoE2e, TheVideoStreamKeepsItsRateAndSizeThroughTheStore)
{
    const zsl_case &c = GetParam();
    const std::string setup = "log:levelMask=3333333343333,ispMask=0x400000000000\n"
                              "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=" +
                              std::to_string(c.width) + ",vHeight=" + std::to_string(c.height) + ",vFmt=NV12\nstart\n";
    // Each step once the step before has shown `n` frame-rate lines, or a stall (the old fault: the
    // camera stops delivering for good in the store).
    auto once = [](const char *marker, size_t n) {
        command_stage stage{"", ""};
        stage.printed = [marker, n](const std::string &out) {
            const size_t at = out.find(marker);
            return at != std::string::npos && (Count_Of(out.substr(at), "ShowFps") >= n ||
                                               out.find("delivered no frame for 2 s") != std::string::npos);
        };
        return stage;
    };
    std::vector<command_stage> stages = {{"", setup}, once("ShowFps", 2),
                                         once("Enter ZSL Store Mode.", 3), once("Enter Normal Mode.", 3)};
    stages[1].commands = "evt:camid=0,id=33502,dirt=0,data=1\n";
    stages[2].commands = "evt:camid=0,id=33502,dirt=0,data=0\n";
    stages[3].commands = "stop\nexit\n";
    const run_result r = Run_Lumacam_In_Test("zsl_video", {.board = Board_File("default.json"),
                                                           .recordKeep = k_recordKeepShort,
                                                           .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300),
                                                           .stages = stages});
    const std::string tail = r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    ASSERT_TRUE(r.status == 0 || (!k_realTimeBuild && Ended_Only_Stalled(r, true))) << tail;
    EXPECT_EQ(r.out.find("refused: pre-scaled image"), std::string::npos) << tail;
    EXPECT_EQ(r.out.find("scaler window beyond"), std::string::npos) << tail;
    const size_t entered = r.out.find("Enter ZSL Store Mode."), left = r.out.find("Enter Normal Mode.");
    ASSERT_NE(entered, std::string::npos);
    ASSERT_NE(left, std::string::npos);
    // The store does what it is for: the raw ring is written while the video goes on.
    EXPECT_NE(r.out.find("ZSL store keeps the input 1920x1080 for stream 1"), std::string::npos);

    ASSERT_NE(r.journal, nullptr);
    const cJSON *cam = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "engine"), 0);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(cam, "outputsRefused")->valuedouble, 0);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(cam, "outputMismatches")->valuedouble, 0);
    const cJSON *outputs = cJSON_GetObjectItemCaseSensitive(cam, "outputs");
    ASSERT_EQ(cJSON_GetArraySize(outputs), 1);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(outputs->child, "width")->valuedouble, c.width);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(outputs->child, "height")->valuedouble, c.height);

    // The video frames the application dequeued from the last frame-rate line before the store to
    // the last of the run (three windows after leaving it), against the camera's frames there.
    const std::vector<u32> before = Fps_Frames(r.out.substr(0, entered)), all = Fps_Frames(r.out),
                           after = Fps_Frames(r.out, left);
    ASSERT_FALSE(before.empty());
    ASSERT_GE(after.size(), 3u);
    const u32 from = before.back(), to = all.back();
    std::set<u32> video;
    const cJSON *stamps = cJSON_GetObjectItemCaseSensitive(cam, "dqStamps");
    for (const cJSON *s = stamps != nullptr ? stamps->child : nullptr; s != nullptr; s = s->next) {
        const u32 frame = static_cast<u32>(cJSON_GetArrayItem(s, 1)->valuedouble);
        if (cJSON_GetArrayItem(s, 0)->valuedouble == 0x18 && frame > from && frame <= to) video.insert(frame);
    }
    const double share = static_cast<double>(video.size()) / (to - from);
    printf("%ux%u video: %zu of the camera's %u frames %u-%u through the store (%.0f %%)\n", c.width, c.height,
           video.size(), to - from, from + 1, to, 100 * share);
    // Frames after leaving too, not only while storing.
    EXPECT_TRUE(!video.empty() && *video.rbegin() > after.front()) << "no video frame after leaving the store";
    // A sanitized build on a loaded host drops frames of its own.
    EXPECT_GE(share, k_realTimeBuild ? 0.9 : 0.5);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZslVideoE2e, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<zsl_case> &i) { return std::string(i.param.name); });

}  // namespace
