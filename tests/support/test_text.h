#pragma once
// Helpers the tests share for reading what the system wrote (files, log files) and for waiting
// on an event instead of sleeping for a fixed time.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "log.h"

// The file from byte `from` on; empty when it cannot be read. Read straight into the string:
// the tests read logs of megabytes many times a second, and a copy through a string stream or
// a character iterator costs a sanitizer build's run a core of its own.
inline std::string Read_File_From(const std::string &path, std::streamoff from)
{
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (!in || (from > 0 && !in.seekg(from))) return text;
    // A regular file in one read into a string of its size; a file that reports no size (under
    // /proc, or not a regular file) or grows meanwhile is read on in chunks.
    std::error_code ec;
    const auto size = static_cast<std::streamoff>(std::filesystem::file_size(path, ec)) - from;
    if (!ec && size > 0) {
        text.resize(static_cast<size_t>(size));
        in.read(text.data(), size);
        text.resize(static_cast<size_t>(in.gcount()));
        if (in.gcount() < size) return text;
    }
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) text.append(buf, static_cast<size_t>(in.gcount()));
    return text;
}

// The whole file; empty when it cannot be read.
inline std::string Read_File(const std::string &path) { return Read_File_From(path, 0); }

// A file that grows while a test watches it (a running program's output, a log): each Refresh
// reads only what was added since the one before. A file written anew (shorter, or its start no
// longer what was read) is read whole again.
struct file_tail {
    std::string path;
    std::string text{};

    const std::string &Refresh()
    {
        if (!text.empty()) {
            std::ifstream in(path, std::ios::binary | std::ios::ate);
            const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
            char head[64];
            const size_t n = std::min(sizeof head, text.size());
            in.seekg(0);
            if (size < static_cast<std::streamoff>(text.size()) || !in.read(head, static_cast<std::streamsize>(n)) ||
                text.compare(0, n, head, n) != 0)
                text.clear();
        }
        text += Read_File_From(path, static_cast<std::streamoff>(text.size()));
        return text;
    }
};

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
