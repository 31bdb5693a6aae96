// Stopping streaming cameras end to end: every camera's teardown runs in order and each worker is
// woken to end rather than left to sleep out its wait, so the stop of four cameras takes a small
// fraction of a second after the flushes (each flush waits its own 200 ms for the hardware queue).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_text.h"

namespace {

// The texts appear in this order (each after the previous one).
::testing::AssertionResult In_Order(const std::string &text, const std::vector<std::string> &parts)
{
    size_t pos = 0;
    for (const auto &p : parts) {
        size_t at = text.find(p, pos);
        if (at == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: \"" << p << "\"";
        pos = at + p.size();
    }
    return ::testing::AssertionSuccess();
}

// Seconds since midnight of the first log line holding `text` ("YYYY_MM_DD HH:MM:SS.uuuuuu ..."),
// or -1 when there is none.
double Line_Time(const std::string &out, const std::string &text)
{
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(text) == std::string::npos) continue;
        int h = 0, m = 0;
        double s = 0;
        if (line.size() > 11 && sscanf(line.c_str() + 11, "%d:%d:%lf", &h, &m, &s) == 3) return h * 3600.0 + m * 60.0 + s;
    }
    return -1;
}

}  // namespace

TEST(TeardownE2e, FourStreamingCamerasStopPromptlyInOrder)
{
    std::string cmds;
    for (int i = 0; i < 4; i++) cmds += "set:camid=" + std::to_string(i) + ",fps=30,pWidth=1920,pHeight=1080\n";
    cmds += "start\n";
    // Stopped once every camera has shown a frame rate (frames came through: a camera stopped before
    // its first frame would rightly fail the run), however slowly a sanitizer build on a loaded
    // machine gets there.
    const command_stage streaming = Stop_Once([](const std::string &out) {
        for (int i = 0; i < 4; i++)
            if (out.find("ShowFps: Camera[" + std::to_string(i) + "]") == std::string::npos) return false;
        return true;
    });
    // The four-camera board with a record of one entry per list: the case judges what the program
    // printed, and a sanitizer build takes seconds to write a whole record at the exit.
    const std::string board = Board_Keeping("four-imx415.json", 1);
    run_result r = Run_Lumacam_In_Test("teardown", {.args = {"-t", "-f", "cmds.txt"},
                                                    .boardJson = board,
                                                    .timeout = std::chrono::seconds(k_realTimeBuild ? 50 : 300),
                                                    .stages = {{"", cmds}, streaming}});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> order;
    for (int i = 0; i < 4; i++) {
        const std::string cam = std::to_string(i);
        order.push_back("camera " + cam + " stopping");
        order.push_back("Hal_Req_Thread_" + cam + " exited");
        order.push_back("Cmdr_Execute_" + cam + " exited");
        order.push_back("camera " + cam + " stopped");
    }
    order.push_back("Daemon is exiting...");
    EXPECT_TRUE(In_Order(r.out, order)) << r.out;
    EXPECT_EQ(Count_Of(r.out, "v4l_evt_Thread_4294967295 exited"), 1u);
    EXPECT_EQ(Count_Of(r.out, "Hal_api_Thread exited"), 1u);

    const double first = Line_Time(r.out, "camera 0 stopping"), last = Line_Time(r.out, "camera 3 stopped");
    ASSERT_GE(first, 0);
    ASSERT_GE(last, first);
    // Before the workers were woken at their stop this took two to five seconds; a second leaves a
    // loaded host plenty. Sanitizer builds only check that it stops.
    if (k_realTimeBuild) {
        EXPECT_LT(last - first, 1.0) << r.out;
    }
}
