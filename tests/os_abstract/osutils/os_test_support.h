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
#include "test_text.h"

// Every group up to INFO into "os.log" in the test's working directory.
class OsLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_To_Test_File("os.log", 0x4444444444444ul);
    }
    void TearDown() override { Log_Test_Reset(); }

    static std::string Log_Text() { return Log_File_Text("os.log"); }
};

// Waits until the kernel thread tid has left the process. A joined thread is not gone at once: it
// stays listed under /proc/self/task until the kernel has finished its exit.
inline bool Task_Gone(unsigned tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid);
    return Wait_Until([&] { return access(path.c_str(), F_OK) != 0; });
}
