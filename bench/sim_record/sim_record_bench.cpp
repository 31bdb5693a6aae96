// Soak of the simulation's record, in two parts.
// 1. Engine-driven: lumacam as a separate process on the four-camera board, every camera at
//    1920x1080 and 30 fps through the frame engine, for a number of seconds (default 600: a
//    ten-minute real-time run, 72,000 camera-frames); the process's resident memory sampled at the
//    end of the first minute and at the end, and the growth between them (the figure that must stay
//    within 10 %; runs shorter than two minutes take their first half instead of the minute).
// 2. Seam calls: the calls of a long four-camera run (the calls that are recorded per frame:
//    queue, dequeue, event poll and dequeue, control reads) pushed through the seam in this
//    process as fast as it takes them (108,000 camera-frames: an hour of four cameras at 30 fps).
// The record keeps the newest entries of each list, so memory must stay flat after the lists fill.
// Not a test: it asserts nothing.
//
// usage: bench_sim_record [seconds of the engine-driven run 10-7200, default 600] [seam camera-frames]
#include <fcntl.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "lumacam_run.h"
#include "sim_test.h"
#include "sim_video.h"
#include "sys_dev.h"

namespace {

// Resident memory of a process (this one by default) in KiB; -1 when it is gone.
long Rss_Kib(const std::string &pid = "self")
{
    std::ifstream f("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Calls the firmware makes per camera-frame (about): a few ioctls on the video node.
constexpr int k_callsPerFrame = 12;
constexpr int k_cameras = 4;

std::string Read_Text(const std::string &path)
{
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

double Seconds_Since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The engine-driven soak: lumacam streaming four cameras for `seconds` once all of them stream.
bool Engine_Soak(long seconds)
{
    char tmpl[] = "/tmp/lumacam_sim_record_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        perror("mkdtemp");
        return false;
    }
    const std::string dir = tmpl, out = dir + "/stdout.txt";
    std::ostringstream cmd;
    for (int c = 0; c < k_cameras; ++c) cmd << "set:camid=" << c << ",fps=30,pWidth=1920,pHeight=1080\n";
    cmd << "start\nsleep:time=" << seconds + 20 << "\nstop\nexit\n";  // start-up and margin
    pid_t pid;
    const std::string error =
        Start_Lumacam({.dir = dir, .commands = cmd.str(), .board = Board_File("four-imx415.json")}, &pid);
    if (!error.empty()) {
        fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    const std::string id = std::to_string(pid);
    const std::string last = "ShowFps: Camera[" + std::to_string(k_cameras - 1) + "]";
    run_exit ex;
    const auto t0 = std::chrono::steady_clock::now();
    bool streaming = false;
    while (!streaming && Seconds_Since(t0) < 30 && !Lumacam_Ended(pid, &ex)) {
        streaming = Read_Text(out).find(last) != std::string::npos;
        if (!streaming) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!streaming) {
        fprintf(stderr, "engine soak: lumacam did not stream; see %s\n", out.c_str());
        Wait_Lumacam(pid, std::chrono::seconds(5), std::chrono::milliseconds(50));
        return false;
    }
    // The record is full within the first minute: growth after it is what a long run would keep.
    const double first = seconds >= 120 ? 60.0 : seconds / 2.0;
    const auto s0 = std::chrono::steady_clock::now();
    long rssStart = Rss_Kib(id), rssFirst = -1, rssEnd = -1, rssPeak = rssStart;
    while (Seconds_Since(s0) < static_cast<double>(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long rss = Rss_Kib(id);
        if (rss < 0) break;
        rssPeak = std::max(rssPeak, rss);
        if (rssFirst < 0 && Seconds_Since(s0) >= first) rssFirst = rss;
        rssEnd = rss;
    }
    const double streamed = Seconds_Since(s0);
    ex = Wait_Lumacam(pid, std::chrono::seconds(90), std::chrono::milliseconds(100));
    const std::string text = Read_Text(out);
    if (ex.status != 0 || rssFirst < 0) {
        fprintf(stderr, "engine soak: lumacam did not run through or exit cleanly (status %d); see %s\n", ex.status,
                out.c_str());
        return false;
    }
    const json_ptr journal = Read_Journal(dir);
    double dropped = 0, keep = 0;
    const cJSON *record = journal != nullptr ? cJSON_GetObjectItemCaseSensitive(journal.get(), "record") : nullptr;
    if (record != nullptr) {
        const cJSON *k = cJSON_GetObjectItemCaseSensitive(record, "keep");
        keep = k != nullptr ? k->valuedouble : 0;
        const cJSON *d = cJSON_GetObjectItemCaseSensitive(record, "dropped");
        for (const cJSON *e = d != nullptr ? d->child : nullptr; e != nullptr; e = e->next) dropped += e->valuedouble;
    }
    size_t drops = 0;
    for (size_t at = text.find("Drop ("); at != std::string::npos; at = text.find("Drop (", at + 1)) drops++;
    printf("sim_record, engine-driven: lumacam, %d cameras at 1920x1080 and 30 fps, %.0f s of streaming "
           "(about %.0f camera-frames)\n",
           k_cameras, streamed, streamed * 30.0 * k_cameras);
    printf("  lumacam resident memory: streaming %ld KiB, after %.0f s %ld KiB, end %ld KiB, peak %ld KiB\n",
           rssStart, first, rssFirst, rssEnd, rssPeak);
    printf("  growth from %.0f s to the end (%s): %+.1f %%\n", first,
           first == 60.0 ? "after the first minute" : "a run under two minutes: after its first half",
           rssFirst > 0 ? 100.0 * static_cast<double>(rssEnd - rssFirst) / static_cast<double>(rssFirst) : 0.0);
    printf("  record: keep %.0f, entries let go %.0f; pipeline drop lines %zu; output kept in %s\n", keep, dropped,
           drops, dir.c_str());
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    long seconds = 600, frames = 108000;
    if (argc > 1) seconds = std::atol(argv[1]);
    if (argc > 2) frames = std::atol(argv[2]);
    if (argc > 3 || seconds < 10 || seconds > 7200 || frames < 600 || frames > 100000000) {
        fprintf(stderr, "usage: %s [seconds 10-7200] [seam camera-frames 600-100000000]\n", argv[0]);
        return 2;
    }
    if (!Engine_Soak(seconds)) return 1;
    if (Sim_Test_Set_Board_Json(R"({"ports":[{"port":0,"sensor":"imx415"},{"port":1,"sensor":"imx415"},)"
                                R"({"port":2,"sensor":"imx415"},{"port":3,"sensor":"imx415"}]})") != 0)
        return 1;
    const std::string path = Sim_Test_Video_Path(0);
    const s32 fd = Sys_Dev_Open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    const long firstMinute = frames / 60, tenth = frames / 10, half = frames / 2;
    long rssStart = Rss_Kib(), rssMinute = 0, rssTenth = 0, rssHalf = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (long n = 0; n < frames; ++n) {
        for (int i = 0; i < k_callsPerFrame; ++i) {
            v4l2_capability cap = {};
            Sys_Dev_Ioctl(fd, VIDIOC_QUERYCAP, reinterpret_cast<uintptr_t>(&cap));
        }
        if (n == firstMinute) rssMinute = Rss_Kib();
        if (n == tenth) rssTenth = Rss_Kib();
        if (n == half) rssHalf = Rss_Kib();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long rssEnd = Rss_Kib();
    Sys_Dev_Close(fd);
    const auto dropped = Sim_Test_Record_Dropped();
    const u64 calls = dropped.count("calls") ? dropped.at("calls") : 0;
    printf("sim_record, seam calls: %ld camera-frames x %d calls in %.1f s\n", frames, k_callsPerFrame, s);
    printf("  resident memory: start %ld KiB, first 1/60 %ld KiB, 1/10 %ld KiB, half %ld KiB, end %ld KiB\n", rssStart,
           rssMinute, rssTenth, rssHalf, rssEnd);
    printf("  growth from 1/10 to the end: %+.1f %%\n", rssTenth > 0 ? 100.0 * (rssEnd - rssTenth) / rssTenth : 0.0);
    printf("  seam calls let go by the record: %llu\n", static_cast<unsigned long long>(calls));
    Sim_Test_Reset();
    return 0;
}
