#pragma once
// Helpers the tests share for reading what the system wrote (files, log files) and for waiting
// on an event instead of sleeping for a fixed time.
#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "log.h"

// The whole file; empty when it cannot be read.
inline std::string Read_File(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh logger writing the given levels (and ISP block mask) to path, for a test to read back.
inline void Log_To_Test_File(const char *path, u64 levelMask, u64 ispMask = ~0ul)
{
    Log_Test_Reset();
    Log_Init();
    Log_Set_Level(levelMask, ispMask, 7);
    Log_Set_Path(path, "", 0);
}

// The log file's text once the logger's cache has been written out.
inline std::string Log_File_Text(const std::string &path)
{
    Log_Sync_Cache();
    return Read_File(path);
}

// Occurrences of what in text that do not overlap; an empty what is found nowhere.
inline size_t Count_Of(const std::string &text, const std::string &what)
{
    if (what.empty()) return 0;
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) n++;
    return n;
}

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
