#pragma once
// Helpers of the worker and timer tests: the OS layer's log captured in a file, and waiting for a
// condition with a deadline instead of sleeping a fixed time.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "log.h"

// Every group up to INFO into "os.log" in the test's working directory.
class OsLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_Test_Reset();
        Log_Init();
        Log_Set_Level(0x4444444444444ul, ~0ul, 7);
        Log_Set_Path("os.log", "", 0);
    }
    void TearDown() override { Log_Test_Reset(); }

    static std::string Log_Text()
    {
        Log_Sync_Cache();
        std::ifstream in("os.log", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static size_t Count_Of(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) n++;
        return n;
    }
};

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

// Waits until the kernel thread tid has left the process. A joined thread is not gone at once: it
// stays listed under /proc/self/task until the kernel has finished its exit.
inline bool Task_Gone(unsigned tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid);
    return Wait_Until([&] { return access(path.c_str(), F_OK) != 0; });
}
