#pragma once
// Shared pieces of the video-node and interrupt-event tests: the OS layer's log in a file, waits
// with a deadline, and a fixture that puts the process-wide memory layer back after each case.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "isp_core_v4l.h"
#include "isp_hw_buf_allocator.h"
#include "isp_mem_m4.h"
#include "log.h"
#include "sim_test.h"
#include "sim_video.h"

// Polls pred until it holds or the deadline passes; returns its last value.
inline bool Wait_Until(const std::function<bool()> &pred,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return pred();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

inline size_t Count_Of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) n++;
    return n;
}

// Every group up to INFO (DBG with debugLog) into "v4l2.log" in the test's working folder.
class V4l2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_Test_Reset();
        Log_Init();
        Log_Set_Level(debugLog ? 0x5555555555555ul : 0x4444444444444ul, ~0ul, 7);
        Log_Set_Path("v4l2.log", "", 0);
    }
    void TearDown() override
    {
        for (v4l_core_t *node : g_pV4lCoreTbl) EXPECT_EQ(node, nullptr) << "a video node was left acquired";
        ISP_Core_V4l_Set_Probe_Hook(nullptr);
        Isp_PL_Buffer_Test_Reset();
        // The memory layer keeps its device descriptors for the process: close them before the
        // simulation checks for leaks.
        Isp_Hw_Buf_Test_Reset();
        Log_Test_Reset();
    }
    static std::string Log_Text()
    {
        Log_Sync_Cache();
        std::ifstream in("v4l2.log", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    bool debugLog = false;
};
