// The program's whole stack in this process on the simulated board, so the simulation's test
// interface can change the scene and inject faults while it streams: statistics that follow the
// scene and reach the firmware unchanged, dropped starts of frame, stopped statistics, an error
// interrupt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_layer.h"
#include "isp/sim_engine.h"
#include "isp_dma_hw_intf.h"
#include "isp_hw_buf_allocator.h"
#include "scene/sim_scene.h"
#include "isp_isr_v4l.h"
#include "isp_uapi.h"
#include "sim_test.h"
#include "sw3a_node.h"
#include "test_build.h"
#include "test_rate.h"
#include "test_text.h"

namespace {

namespace fs = std::filesystem;

// Runs the program on cmds.txt; its standard output.
std::string Run_Cmd_File()
{
    std::vector<std::string> args = {"lumacam", "-t", "-f", "cmds.txt"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const s32 rc = App_Layer_Process(static_cast<s32>(args.size()), argv.data());
    App_Layer_Exit();
    // What the process would close at its end, and what it would not carry into the next run: the
    // 3A's last exposure and AE state, which a later run's start takes over (a run that turned AE
    // off would leave the next one without it).
    Isp_Hw_Buf_Test_Reset();
    Isp_Mem_Fd_Test_Reset();
    SW3A_Test_Reset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    return out;
}

// What a staged run sends once what the program printed so far satisfies `ready` (unset: at once).
struct app_stage {
    std::function<bool(const std::string &)> ready;
    std::string commands;
};

// Runs the program with cmds.txt a pipe that gets the stages' commands in order, each once its
// condition holds on what the program has printed so far, and ends after the last: a run that
// streams until it has shown what the test checks, however slowly a sanitizer build on a loaded
// machine gets there. Its standard output.
std::string Run_App_Stages(const std::vector<app_stage> &stages)
{
    std::error_code ec;
    fs::remove("cmds.txt", ec);
    if (mkfifo("cmds.txt", 0600) != 0) {
        ADD_FAILURE() << "cannot make the pipe cmds.txt: " << strerror(errno);
        return "";
    }
    // A program that ended with text still unread must not end this process with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(k_realTimeBuild ? 60 : 300);
    std::string error;
    std::thread feed([&] {
        // The program opens its end at start-up; until then a writer without a reader is refused.
        int fd = -1;
        while ((fd = open("cmds.txt", O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (fd < 0) {
            error = "the program did not open its command pipe";
            return;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        auto send = [fd](const std::string &text) {
            for (size_t at = 0; at < text.size();) {
                const ssize_t n = write(fd, text.data() + at, text.size() - at);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                at += static_cast<size_t>(n);
            }
            return true;
        };
        // The output captured so far: the file this process's standard output goes to, read on
        // from where the look before stopped.
        char captured[PATH_MAX] = {};
        const ssize_t n = readlink("/proc/self/fd/1", captured, sizeof captured - 1);
        file_tail printed{n > 0 ? std::string(captured, static_cast<size_t>(n)) : ""};
        for (size_t i = 0; i < stages.size() && error.empty(); ++i) {
            while (stages[i].ready && !stages[i].ready(printed.Refresh())) {
                if (std::chrono::steady_clock::now() > end) {
                    error = "the output did not show what stage " + std::to_string(i) + " waits for in time";
                    // The program still gets the last stage (its stop) and ends.
                    i = stages.size() - 1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!send(stages[i].commands)) break;
        }
        close(fd);
    });
    const std::string out = Run_Cmd_File();
    feed.join();
    fs::remove("cmds.txt", ec);
    EXPECT_EQ(error, "");
    return out;
}

// `setup` (ending in "start"), then, once `until` holds on what the program has printed so far,
// "stop" and "exit".
std::string Run_App_Until(const std::string &setup, const std::function<bool(const std::string &)> &until)
{
    return Run_App_Stages({{nullptr, setup}, {until, "stop\nexit\n"}});
}

// The frame number of the last "ShowFps: Camera[0], Stream[0], Frame[n]" line printed (0: none yet).
u32 Last_Fps_Frame(const std::string &printed)
{
    const std::string tag = "ShowFps: Camera[0], Stream[0], Frame[";
    const size_t at = printed.rfind(tag);
    if (at == std::string::npos) return 0;
    return static_cast<u32>(strtoul(printed.c_str() + at + tag.size(), nullptr, 10));
}

bool Wait_Frame(u32 frame, u32 timeoutMs = 20000)
{
    for (u32 i = 0; i < timeoutMs / 5; ++i) {
        if (Sim_Engine_Test_Frame(0) >= frame) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Sum of the AAC G plane's block sums (bits 0-23) of a statistics block.
double Aac_G_Sum(const std::string &block)
{
    double sum = 0;
    for (u32 i = 0; i < ISP_STATS_AAC_BLOCKS; ++i) {
        u64 v = 0;
        memcpy(&v, block.data() + offsetof(isp_stats_buf_t, aacG) + 8 * i, sizeof v);
        sum += static_cast<double>(v & ISP_STATS_AAC_SUM_MASK);
    }
    return sum;
}

// Whether a dumped block equals, byte for byte, one of the newest blocks the simulation wrote.
bool Written_By_The_Simulation(const std::string &block)
{
    for (const sim_engine_stats_rec_t &s : Sim_Engine_Test_Stats(0))
        if (s.data.size() == block.size() && memcmp(s.data.data(), block.data(), s.data.size()) == 0) return true;
    return false;
}

TEST(StreamFaults, StatisticsFollowTheSceneAndReachTheFirmwareUnchanged)
{
    ASSERT_EQ(Sim_Test_Set_Board_Json(
                  R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}],"scene":{"chart":"flat","luminance":0.25,"noise":0}})"),
              0);
    std::string dim, bright;
    bool dimMatched = false, brightMatched = false;
    std::atomic<bool> done{false}, brighter{false}, brightRead{false};
    std::thread watch([&] {
        // Each file is compared with the simulation's newest blocks as soon as it appears; the
        // scene's luminance doubles after the first.
        while (!done.load() && (dim.empty() || bright.empty())) {
            if (dim.empty() && fs::exists("sta0_0") && fs::file_size("sta0_0") == ISP_STATS_BUF_SIZE) {
                dim = Read_File("sta0_0");
                dimMatched = Written_By_The_Simulation(dim);
                sim_scene_t scene = Sim_Scene_Current();
                scene.luminance *= 2;
                Sim_Scene_Test_Set(scene);
                brighter.store(true);
            }
            if (bright.empty() && fs::exists("sta0_10") && fs::file_size("sta0_10") == ISP_STATS_BUF_SIZE) {
                bright = Read_File("sta0_10");
                brightMatched = Written_By_The_Simulation(bright);
                brightRead.store(true);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The statistics dump writes on the first request and on every tenth after it. A request is
    // one flag the next frame's statistics take, so each goes out once the one before was taken:
    // the ISP node has said it took the request, and four results have come after (the frame in
    // work then and the next one both done). The first waits for a few results of a running
    // stream, the second also for the brighter scene.
    const std::string dump = "dump:camid=0,analysis=5100000000000000\n";
    const std::string taken = "trigger update reg / stats dump", result = "Received Metadata: Camera 0, frameNum ";
    auto results_after_request = [&](const std::string &printed, size_t requests) -> size_t {
        if (Count_Of(printed, taken) < requests) return 0;
        return requests == 0 ? Count_Of(printed, result) : Count_Of(printed.substr(printed.rfind(taken)), result);
    };
    std::vector<app_stage> stages = {
        {nullptr, "log:levelMask=3333333333335\nset:camid=0,fps=30,pWidth=1920,pHeight=1080,aecMode=0\nstart\n"},
        {[&](const std::string &printed) { return results_after_request(printed, 0) >= 5; }, dump}};
    for (size_t sent = 1; sent < 11; ++sent)
        stages.push_back({[&, sent](const std::string &printed) {
                              return results_after_request(printed, sent) >= 4 && (sent != 1 || brighter.load());
                          },
                          dump});
    // Then the stream ends once the eleventh's file was read (or, without one, well after it).
    stages.push_back({[&](const std::string &printed) {
                          return brightRead.load() || results_after_request(printed, 11) >= 30;
                      },
                      "stop\nexit\n"});
    Run_App_Stages(stages);
    done.store(true);
    watch.join();
    ASSERT_EQ(dim.size(), ISP_STATS_BUF_SIZE);
    ASSERT_EQ(bright.size(), ISP_STATS_BUF_SIZE);
    EXPECT_TRUE(dimMatched);
    EXPECT_TRUE(brightMatched);
    const double ratio = Aac_G_Sum(bright) / Aac_G_Sum(dim);
    EXPECT_NEAR(ratio, 2.0, 0.2) << Aac_G_Sum(dim) << " " << Aac_G_Sum(bright);
}

// The text the error tables give an error of the overview bit and detail register bit.
std::string Error_Text(u32 overviewBit, u32 detailAddr, u32 detailBit)
{
    for (u32 j = 1; j <= ISR_ERR_OVERVIEW_USED; ++j) {
        const isr_err_reg_t &o = g_ispOverviewErrRegs[j];
        if (o.kind != ISR_ERR_REG_BIT || o.addr != ISP_IRQ_ERR_OVERVIEW_REG || o.bit != overviewBit) continue;
        if (g_ispErrMap[j][0] == 0) return g_ispOverviewErrText[j];
        for (u32 k = 0; k < ISR_ERR_MAP_COLS && g_ispErrMap[j][k] != 0; ++k) {
            const isr_err_reg_t &d = g_ispDetailErrRegs[g_ispErrMap[j][k]];
            if (d.kind == ISR_ERR_REG_BIT && d.addr == detailAddr && d.bit == detailBit)
                return g_ispDetailErrText[g_ispErrMap[j][k]];
        }
    }
    return "";
}

TEST(StreamFaults, DroppedFramesStoppedStatisticsAndAnErrorInterruptAreReportedAndTheStreamGoesOn)
{
    std::atomic<bool> injected{false}, gaveUp{false};
    // One fault after the other, each some frames after the one before has passed: the dropped
    // frames 40 to 42, the statistics stopped from frame 55 on for 40 frames, the error interrupt
    // at frame 115.
    std::thread faults([&] {
        const u32 timeoutMs = k_realTimeBuild ? 20000 : 120000;
        if (!Wait_Frame(5, timeoutMs)) return gaveUp.store(true);
        Sim_Engine_Test_Drop_Sof(0, 40, 42);
        if (!Wait_Frame(55, timeoutMs)) return gaveUp.store(true);
        Sim_Engine_Test_Stop_Stats(0, 40);
        if (!Wait_Frame(115, timeoutMs)) return gaveUp.store(true);
        Sim_Engine_Test_Post_Error(0, 0x20u, 0, 0, 0x80000000u, 0);
        injected.store(true);
    });
    // HAL at INFO for the pipeline's drop line. The stream runs until two frame-rate lines came
    // after all three (the second one's second wholly after them), or the faults' thread gave up.
    const std::string fpsTag = "ShowFps: Camera[0], Stream[0], Frame[";
    const std::string out = Run_App_Until(
        "log:levelMask=3333333333343\nset:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n", [&](const std::string &printed) {
            if (gaveUp.load()) return true;
            if (!injected.load()) return false;
            const size_t err = printed.find("NOTIFY_MSG_ERROR: hwCamIdx 0, hwFrmCnt ");
            const size_t miss = printed.find("***** AE Miss detected in isr, reset camIdx:0");
            if (err == std::string::npos || miss == std::string::npos) return false;
            return Count_Of(printed.substr(std::max(err, miss)), fpsTag) >= 2;
        });
    faults.join();
    ASSERT_TRUE(injected.load());
    // The decoder saw the gap, the pipeline skipped forward.
    EXPECT_NE(out.find("msg 0x1000000 Drop 40 ~ 42"), std::string::npos);
    EXPECT_NE(out.find("cam 0: Drop ("), std::string::npos);
    // Forty frames without statistics: the AE miss, then the statistics come back.
    const size_t miss = out.find("***** AE Miss detected in isr, reset camIdx:0");
    ASSERT_NE(miss, std::string::npos);
    // The error interrupt reaches the application with its text.
    const std::string text = Error_Text(5, 0x83C000B8u, 31);
    ASSERT_FALSE(text.empty());
    const size_t err = out.find("NOTIFY_MSG_ERROR: hwCamIdx 0, hwFrmCnt ");
    ASSERT_NE(err, std::string::npos);
    EXPECT_NE(out.find(text, err), std::string::npos) << text;
    // The stream goes on after all three at the sensor's rate.
    const size_t fps = out.rfind(fpsTag);
    ASSERT_NE(fps, std::string::npos);
    EXPECT_GT(fps, err);
    EXPECT_GT(fps, miss);
    // The rate itself is judged only where the build can keep it.
    if (k_realTimeBuild) {
        EXPECT_TRUE(Rate_Kept({std::stod(out.substr(out.find("FPS: ", fps) + 5))}, 0, 30.0));
    }
}

// With IFBC lossless on, the output watchdog waits 100 frame periods (3.3 s at 30 fps): a stream
// that keeps delivering is never reset.
TEST(StreamFaults, LosslessIfbcStreamRunsWithoutAWatchdogReset)
{
    // ISP and HAL warnings on, where the reset would show. The stream runs until the frame-rate
    // lines have counted 240 frames: two whole watchdog periods of 100 frames with delivery (the
    // second shows the watch re-armed after the first) and a second of frames after them; a slow
    // build that falls behind the sensor counts them later, never sooner than their time.
    const std::string out = Run_App_Until(
        "log:levelMask=3333333333333\nset:camid=0,fps=30,pWidth=1920,pHeight=1080,nrIfbcLosslessEnable=1\nstart\n",
        [](const std::string &printed) { return Last_Fps_Frame(printed) >= 240; });
    EXPECT_NE(out.find("ShowFps: Camera[0], Stream[0], Frame["), std::string::npos);
    EXPECT_EQ(out.find("ISP watch dog reset"), std::string::npos);
    EXPECT_EQ(out.find("NOTIFY_MSG_RECOVERY"), std::string::npos);
}

}  // namespace
