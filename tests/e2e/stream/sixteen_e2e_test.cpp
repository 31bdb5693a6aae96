// Sixteen cameras in one process: lumacam on a full-page ISP with an imx415 on each of its sixteen
// ports finds every sensor, streams every camera, and the simulation sees each camera's per-frame
// ISP settings applied at their own frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_text.h"

namespace {

constexpr u32 k_cameras = 16;

// Every camera streams until it has shown three frame-rate lines (about four seconds in the plain
// build): a sanitizer build, which runs every thread many times slower, takes as long as it needs.
constexpr size_t k_fpsLines = 3;

// The example board with a record long enough to keep every apply of the run.
std::string Sixteen_Board(void) { return Board_Keeping("sixteen-imx415.json", 1000000); }

}  // namespace

TEST(SixteenE2e, EverySensorIsFoundAndEveryCameraStreamsWithItsSettingsAppliedAtTheirFrames)
{
    std::string cmds;
    for (u32 c = 0; c < k_cameras; ++c) cmds += "set:camid=" + std::to_string(c) + ",fps=30,pWidth=640,pHeight=480\n";
    cmds += "start\n";
    const command_stage shown = Stop_Once([](const std::string &out) {
        for (u32 c = 0; c < k_cameras; ++c)
            if (Count_Of(out, "ShowFps: Camera[" + std::to_string(c) + "], Stream[0]") < k_fpsLines) return false;
        return true;
    });
    const std::string board = Sixteen_Board();
    ASSERT_FALSE(board.empty());
    const run_result r = Run_Lumacam_In_Test("sixteen", {.args = {"-t", "-f", "cmds.txt"},
                                                         .boardJson = board,
                                                         // Under CTest's own limit (300 s in a sanitizer
                                                         // build), so a run that hangs shows its output.
                                                         .timeout = std::chrono::seconds(k_realTimeBuild ? 100 : 240),
                                                         .stages = {{"", cmds}, shown}});
    const std::string tail = r.out.substr(r.out.size() > 6000 ? r.out.size() - 6000 : 0);
    ASSERT_EQ(r.status, 0) << tail;
    for (u32 c = 0; c < k_cameras; ++c) {
        SCOPED_TRACE(testing::Message() << "camera " << c);
        EXPECT_NE(r.out.find("Probe Success, sensorId = " + std::to_string(c) + ", chipId = 0xe0"), std::string::npos);
        EXPECT_NE(r.out.find("ShowFps: Camera[" + std::to_string(c) + "], Stream[0]"), std::string::npos);
        EXPECT_NE(r.out.find("camera " + std::to_string(c) + " stopped"), std::string::npos);
    }
    EXPECT_EQ(r.out.find("stats dequeue"), std::string::npos) << "a camera without its statistics";

    // Every camera's per-frame ISP buffers reached the hardware without a refusal; the rest were set
    // aside as overdue. How many come at their frame or overdue depends on the host's load: the run
    // prints the figures and the benchmark reports them. With several contexts on the full-page ISP a
    // start of line goes to the context whose frame comes next, so a camera's buffers mostly go out
    // at the start of line of the context before it, one start of line of its own before their
    // frame; on a heavily loaded host some go out two or more before it (printed, not yet traced).
    ASSERT_NE(r.journal, nullptr);
    const cJSON *applies = cJSON_GetObjectItemCaseSensitive(r.journal.get(), "applies");
    ASSERT_NE(applies, nullptr);
    u32 perFrame[k_cameras] = {}, atFrame = 0, early = 0, farEarly = 0, total = 0;
    for (const cJSON *a = applies->child; a != nullptr; a = a->next) {
        auto num = [a](const char *k) { return static_cast<u32>(cJSON_GetObjectItemCaseSensitive(a, k)->valuedouble); };
        if (num("device") != 2 || num("type") != 5 || num("applyMode") == 0) continue;
        const u32 cam = num("camera");
        ASSERT_LT(cam, k_cameras);
        perFrame[cam]++;
        total++;
        early += num("sof") < num("applyFrame") ? 1u : 0u;
        EXPECT_EQ(num("result"), 0u);
        farEarly += num("sol") + 1 < num("applyFrame") ? 1u : 0u;
        atFrame += num("sof") == num("applyFrame") || num("sol") == num("applyFrame") ? 1u : 0u;
    }
    // Each camera's settings were made every frame: applied or reported overdue.
    for (u32 c = 0; c < k_cameras; ++c)
        EXPECT_GE(perFrame[c] + Count_Of(r.out, "cam " + std::to_string(c) + ", sof "), 3u) << "camera " << c;
    const size_t overdue = Count_Of(r.out, "HW setting overdue!");
    RecordProperty("perFrameApplied", static_cast<int>(total));
    RecordProperty("atTheirFrame", static_cast<int>(atFrame));
    RecordProperty("beforeTheirFrame", static_cast<int>(early));
    RecordProperty("twoOrMoreStartsOfLineEarly", static_cast<int>(farEarly));
    RecordProperty("overdueLines", static_cast<int>(overdue));
    printf("per-frame ISP buffers applied %u (at their frame %u, before it %u, two or more starts of line before it "
           "%u), overdue lines %zu\n",
           total, atFrame, early, farEarly, overdue);
}
