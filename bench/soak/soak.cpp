// Soak: lumacam as a separate process on the simulated board, watched from outside for growth.
//   1. N start/stop cycles of one camera (default board), then of four (four-imx415 board);
//   2. a long stream of four cameras with a frame dump of each every minute.
// It samples the process's descriptors, threads, mappings and resident memory (/proc/<pid>) once
// per cycle (when the cycle's sleep ends, every camera streaming) or once a second, and prints the
// growth per cycle after the first 100 cycles and per minute after the first minute (start-up's
// own allocations and the simulation's record filling up are not counted: the record is full
// within that time; shorter runs count from their tenth), resident memory there and at the end,
// and its growth in per cent (the figure that must stay within 10 %), the firmware's lowest FPS line,
// its drop and overdue-setting lines, and what the simulation's record holds at exit (open
// descriptors, live allocations, mappings).
// Usage: bench_soak [cycles] [stream minutes] [cameras of the cycles: 1, 4 or 0 for both]
// (defaults 1000, 10 and 0; 0 cycles or minutes skips that part). Not a test: it asserts nothing.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumacam_run.h"
#include "test_text.h"

namespace {

struct sample {
    double seconds;
    unsigned cycle;  // cycles whose sleep has ended
    long fds, threads, maps, rssKb;
};

long Count_Dir(const std::string &path)
{
    DIR *d = opendir(path.c_str());
    if (d == nullptr) return -1;
    long n = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

long Status_Field(pid_t pid, const char *key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.compare(0, k.size(), k) == 0) return std::strtol(line.c_str() + k.size(), nullptr, 10);
    return -1;
}

long Line_Count(const std::string &path)
{
    std::ifstream in(path);
    long n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
}

sample Take(pid_t pid, double seconds, unsigned cycle)
{
    const std::string p = "/proc/" + std::to_string(pid);
    return {seconds, cycle, Count_Dir(p + "/fd"), Status_Field(pid, "Threads"), Line_Count(p + "/maps"),
            Status_Field(pid, "VmRSS")};
}

std::string Read(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double Journal_Count(const cJSON *journal, const char *key)
{
    const cJSON *counts = cJSON_GetObjectItemCaseSensitive(journal, "counts");
    const cJSON *v = counts != nullptr ? cJSON_GetObjectItemCaseSensitive(counts, key) : nullptr;
    return cJSON_IsNumber(v) ? v->valuedouble : -1;
}

// Runs the commands and samples: per cycle when perCycle (a cycle ends at each "wait up!!!" line),
// else once a second.
void Soak(const char *title, const char *board, const std::string &commands, bool perCycle, double expectSeconds)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("lumacam_soak_" + std::to_string(getpid()) + "_" + std::to_string(time(nullptr)));
    pid_t pid = -1;
    const std::string error =
        Start_Lumacam({.dir = dir, .commands = commands, .board = Board_File(board), .ownStderr = true}, &pid);
    if (!error.empty()) {
        printf("%s: did not start: %s\n", title, error.c_str());
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<sample> samples;
    unsigned cycles = 0;
    double nextSecond = 1;
    run_exit ex;
    const auto timeout = std::chrono::duration<double>(expectSeconds * 3 + 120);
    while (!Lumacam_Ended(pid, &ex)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(perCycle ? 20 : 200));
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s > timeout.count()) {
            kill(pid, SIGKILL);
            printf("%s: still running after %.0f s: killed\n", title, s);
        }
        if (perCycle) {
            const unsigned done = static_cast<unsigned>(Count_Of(Read(dir / "stdout.txt"), "wait up!!!"));
            if (done > cycles) {
                cycles = done;
                samples.push_back(Take(pid, s, cycles));
            }
        } else if (s >= nextSecond) {
            samples.push_back(Take(pid, s, 0));
            nextSecond += 1;
        }
    }
    const std::string out = Read(dir / "stdout.txt");
    const json_ptr journal = Read_Journal(dir);
    printf("\n== %s: exit status %d, %zu samples, %.0f s\n", title, ex.status, samples.size(),
           samples.empty() ? 0.0 : samples.back().seconds);
    // Drop the samples of the exit: from the first one that has fewer threads than the most seen
    // (at the end of a cycle every thread of the run is there).
    long most = 0;
    for (const sample &x : samples) most = std::max(most, x.threads);
    while (samples.size() > 2 && samples.back().threads < most) samples.pop_back();
    if (samples.size() > 2) samples.pop_back();
    if (samples.size() < 3) {
        printf("   too few samples\n");
        return;
    }
    // The reference: the end of the 100th cycle or of the first minute where the run is long
    // enough for it (twice that), else the tenth of the run.
    size_t at = samples.size() / 10;
    const char *from = "the tenth";
    if (perCycle && samples.back().cycle >= 200) {
        at = 0;
        while (at + 1 < samples.size() && samples[at].cycle < 100) ++at;
        from = "cycle 100";
    } else if (!perCycle && samples.back().seconds >= 120) {
        at = 0;
        while (at + 1 < samples.size() && samples[at].seconds < 60) ++at;
        from = "the first minute";
    }
    const sample &ref = samples[at], &last = samples.back(), &first = samples.front();
    const double span = perCycle ? static_cast<double>(last.cycle - ref.cycle) : (last.seconds - ref.seconds) / 60.0;
    const char *unit = perCycle ? "cycle" : "minute";
    auto growth = [&](const char *what, long a, long b, long firstV) {
        printf("   %-12s first %7ld  at %s %7ld  last %7ld  growth per %s %+.4f\n", what, firstV, from, a, b, unit,
               span > 0 ? (b - a) / span : 0.0);
    };
    growth("descriptors", ref.fds, last.fds, first.fds);
    growth("threads", ref.threads, last.threads, first.threads);
    growth("mappings", ref.maps, last.maps, first.maps);
    growth("rss kB", ref.rssKb, last.rssKb, first.rssKb);
    printf("   resident memory from %s to the end: %+.1f %%\n", from,
           ref.rssKb > 0 ? 100.0 * (last.rssKb - ref.rssKb) / ref.rssKb : 0.0);
    const std::vector<double> fps = Fps_Values(out);
    double fpsMin = 1e9;
    // The first FPS line of each camera covers its start, the last ones its stop; the lowest of the
    // rest is the figure.
    for (size_t i = 4; i + 4 < fps.size(); ++i) fpsMin = std::min(fpsMin, fps[i]);
    if (!perCycle) printf("   FPS lines %zu, lowest after the first of each camera %.2f\n", fps.size(), fpsMin);
    printf("   drop lines %zu, overdue settings %zu, AE misses %zu\n", Count_Of(out, "Drop ("),
           Count_Of(out, "HW setting overdue"), Count_Of(out, "AE Miss"));
    if (journal != nullptr)
        printf("   at exit (journal): open descriptors %.0f, live allocations %.0f, mappings %.0f\n",
               Journal_Count(journal.get(), "openDescriptors"), Journal_Count(journal.get(), "liveAllocations"),
               Journal_Count(journal.get(), "mappings"));
    fflush(stdout);
    std::filesystem::remove_all(dir);
}

std::string Sets(unsigned cameras)
{
    std::string s;
    for (unsigned c = 0; c < cameras; ++c) s += "set:camid=" + std::to_string(c) + ",fps=30,pWidth=1920,pHeight=1080\n";
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    const unsigned cycles = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1000;
    const unsigned minutes = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 10;
    const unsigned only = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 0;
    if (cycles > 0) {
        for (unsigned cams : {1u, 4u}) {
            if (only != 0 && only != cams) continue;
            std::string cmd;
            for (unsigned i = 0; i < cycles; ++i) cmd += Sets(cams) + "start\nsleep:time=1\nstop\n";
            cmd += "exit\n";
            const std::string title = std::to_string(cycles) + " start/stop cycles, " + std::to_string(cams) +
                                      (cams == 1 ? " camera" : " cameras");
            // A four-camera start takes several seconds on a loaded host: time enough before giving up.
            Soak(title.c_str(), cams == 1 ? "default.json" : "four-imx415.json", cmd, true, cycles * 10.0);
        }
    }
    if (minutes > 0) {
        std::string cmd = Sets(4) + "start\n";
        for (unsigned m = 0; m < minutes; ++m) {
            for (unsigned c = 0; c < 4; ++c) cmd += "dump:camid=" + std::to_string(c) + ",num=1,period=0\n";
            cmd += "sleep:time=60\n";
        }
        cmd += "stop\nexit\n";
        const std::string title = std::to_string(minutes) + "-minute stream, 4 cameras with dumps";
        Soak(title.c_str(), "four-imx415.json", cmd, false, minutes * 60.0);
    }
    return 0;
}
