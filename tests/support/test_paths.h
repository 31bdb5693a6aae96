#pragma once
// The paths the build hands the tests and benchmarks (the source tree, a program of the build) are
// relative to the build folder: an absolute path on the compiler's command line would make every
// clone of the tree compile these files anew, since the compiler cache cannot share them. They are
// resolved here against the build folder this program was built in: the nearest folder above it
// that holds CMakeCache.txt.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

inline const char *Build_Path(const char *fromBuild)
{
    static std::mutex lock;
    static std::map<std::string, std::string> resolved;  // nodes stay put: the texts live on
    static std::filesystem::path root;
    const std::lock_guard<std::mutex> hold(lock);
    if (root.empty()) {
        char exe[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::error_code ec;
        for (std::filesystem::path dir = n > 0 ? std::filesystem::path(std::string(exe, static_cast<size_t>(n))).parent_path()
                                               : std::filesystem::path();
             !dir.empty(); dir = dir.parent_path()) {
            if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) {
                root = dir;
                break;
            }
            if (dir == dir.root_path()) break;
        }
        if (root.empty()) {
            fprintf(stderr, "this program lies in no build folder (no CMakeCache.txt above it): paths are taken from the working folder\n");
            root = ".";
        }
    }
    auto it = resolved.find(fromBuild);
    if (it == resolved.end()) {
        std::string path = (root / fromBuild).lexically_normal().string();
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        it = resolved.emplace(fromBuild, path).first;
    }
    return it->second.c_str();
}
