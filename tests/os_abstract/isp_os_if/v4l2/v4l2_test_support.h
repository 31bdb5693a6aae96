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
#include "test_text.h"

// Every group up to INFO (DBG with debugLog) into "v4l2.log" in the test's working folder.
class V4l2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_To_Test_File("v4l2.log", debugLog ? 0x5555555555555ul : 0x4444444444444ul);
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
    static std::string Log_Text() { return Log_File_Text("v4l2.log"); }

    bool debugLog = false;
};
