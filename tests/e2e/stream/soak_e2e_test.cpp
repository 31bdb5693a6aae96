// Two cameras streaming beside a CPU hog on the same two cores: load may slow frames, never stop
// them. Every stall the hog causes ends once the hog is gone, and both cameras deliver after it.
// LUMACAM_SOAK_SECONDS sets how long the hog runs (default 10, so CI stays short; minutes for a
// soak by hand).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_paths.h"
#include "test_text.h"

namespace {

// The first two cores this process may run on, as taskset's list ("0,1"); empty with fewer.
std::vector<int> Two_Cores(void)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
    for (int c = 0; c < CPU_SETSIZE && cores.size() < 2; ++c)
        if (CPU_ISSET(c, &set)) cores.push_back(c);
    return cores;
}

// Busy threads pinned to the cores, two per core, until stop.
class Cpu_Hog {
public:
    Cpu_Hog(const std::vector<int> &cores, std::chrono::seconds length)
    {
        const auto end = std::chrono::steady_clock::now() + length;
        for (int c : cores) {
            for (int k = 0; k < 2; ++k) {
                m_threads.emplace_back([this, c, end] {
                    cpu_set_t one;
                    CPU_ZERO(&one);
                    CPU_SET(c, &one);
                    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                    volatile unsigned long spin = 0;
                    while (!m_stop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < end)
                        for (int i = 0; i < 100000; ++i) spin = spin + 1;
                });
            }
        }
    }
    ~Cpu_Hog() { Join(); }
    void Join()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            if (t.joinable()) t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

TEST(LoadedHostSoak, TwoCamerasBesideACpuHogOnTheirCoresStreamOnOnceTheHogIsGone)
{
    const std::vector<int> cores = Two_Cores();
    if (cores.size() < 2) GTEST_SKIP() << "needs two cores";
    const char *env = std::getenv("LUMACAM_SOAK_SECONDS");
    const long seconds = env != nullptr && std::atoi(env) > 0 ? std::atol(env) : 10;
    const std::string list = std::to_string(cores[0]) + "," + std::to_string(cores[1]);
    const std::string size = ",fps=15,pWidth=1280,pHeight=720,vWidth=640,vHeight=480,vFmt=NV21\n";
    std::unique_ptr<Cpu_Hog> hog;
    std::atomic<size_t> hogEndedAt{0};  // bytes of the run's output when the hog was gone
    std::chrono::steady_clock::time_point until{};
    command_stage loaded{"ShowFps: Camera[1]", ""};
    // The hog starts once both cameras stream and runs its time; this stage's gate waits for it.
    loaded.gate = [&] {
        if (!hog) {
            hog = std::make_unique<Cpu_Hog>(cores, std::chrono::seconds(seconds));
            until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        }
        if (std::chrono::steady_clock::now() < until) return false;
        hog->Join();
        std::error_code ec;
        hogEndedAt = std::filesystem::file_size(Newest_Run("soak") / "stdout.txt", ec);
        return true;
    };
    // Then: every stall reported has ended, and each camera printed three frame-rate lines since.
    command_stage after = Stop_Once([&](const std::string &out) {
        const size_t from = std::min(hogEndedAt.load(), out.size());
        const std::string since = out.substr(from);
        return Count_Of(out, "delivers frames again") == Count_Of(out, "delivered no frame for 2 s after frame") &&
               Count_Of(since, "ShowFps: Camera[0]") >= 3 && Count_Of(since, "ShowFps: Camera[1]") >= 3;
    });
    const run_result r = Run_Lumacam_In_Test(
        "soak", {.args = {"-c", list, std::string(LUMACAM_BIN), "-t", "-f", "cmds.txt"},
                 .board = Board_File("two-imx415.json"),
                 .recordKeep = k_recordKeepShort,
                 .timeout = std::chrono::seconds(seconds + (k_realTimeBuild ? 90 : 300)),
                 .stages = {{"", "set:camid=0" + size + "set:camid=1" + size + "start\n"}, loaded, after},
                 .program = "/usr/bin/taskset"});
    hog.reset();
    EXPECT_TRUE(r.status == 0 || Ended_Only_Stalled(r, true)) << "exit status " << r.status << "\n" << r.out;
    EXPECT_EQ(Count_Of(r.out, "delivers frames again"), Count_Of(r.out, "delivered no frame for 2 s after frame"))
        << r.out;
    RecordProperty("stalls", std::to_string(Count_Of(r.out, "delivered no frame for 2 s after frame")));
}

}  // namespace
