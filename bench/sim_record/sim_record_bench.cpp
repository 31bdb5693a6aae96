// Soak of the simulation's record: the seam calls of a long four-camera run (the calls that are
// recorded per frame: queue, dequeue, event poll and dequeue, control reads) pushed through the
// seam as fast as it takes them, with resident memory sampled along the way. The record keeps
// the newest entries of each list, so memory must stay flat after the lists fill.
//
// usage: bench_sim_record [camera-frames, default 108000 (an hour of four cameras at 30 fps)]
#include <fcntl.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sim_test.h"
#include "sim_video.h"
#include "sys_dev.h"

namespace {

// Resident memory of this process in KiB.
long Rss_Kib(void)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Calls the firmware makes per camera-frame (about): a few ioctls on the video node.
constexpr int k_callsPerFrame = 12;

}  // namespace

int main(int argc, char **argv)
{
    long frames = 108000;
    if (argc > 1) frames = std::atol(argv[1]);
    if (frames < 600 || frames > 100000000) {
        fprintf(stderr, "usage: %s [camera-frames 600-100000000]\n", argv[0]);
        return 2;
    }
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
    printf("sim_record: %ld camera-frames x %d calls in %.1f s\n", frames, k_callsPerFrame, s);
    printf("  resident memory: start %ld KiB, first 1/60 %ld KiB, 1/10 %ld KiB, half %ld KiB, end %ld KiB\n", rssStart,
           rssMinute, rssTenth, rssHalf, rssEnd);
    printf("  growth from 1/10 to the end: %+.1f %%\n", rssTenth > 0 ? 100.0 * (rssEnd - rssTenth) / rssTenth : 0.0);
    printf("  seam calls let go by the record: %llu\n", static_cast<unsigned long long>(calls));
    Sim_Test_Reset();
    return 0;
}
