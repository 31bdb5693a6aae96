// The interrupt path from the simulated driver to the ISP's hardware callback: an event posted on
// the configuration node, dequeued by "v4l_evt_Thread_%u" (one event per 500 us pass), decoded and
// handed to the callback. Throughput against the polling bound of about 2,000 events a second,
// and the latency from post to callback (median and 99th percentile).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "isp_isr_v4l.h"
#include "sim_test.h"
#include "sim_video.h"

namespace {

struct bench_isr {
    isp_isr_head_t head{};
    std::atomic<u64> received{0};
    std::atomic<u64> lastLatencyNs{0};
};

u64 Now_Ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ul + static_cast<u64>(ts.tv_nsec);
}

// The event's timestamp is the monotonic time of the post.
void On_Irq(isp_isr_t *isr, isr_msg_t *msg)
{
    auto *b = reinterpret_cast<bench_isr *>(isr);
    b->lastLatencyNs.store(Now_Ns() - msg->timestamp);
    b->received.fetch_add(1);
}

// A fresh simulated board with camera 0 registered for interrupts.
class event_path {
public:
    event_path()
    {
        char dir[] = "/tmp/lumacam-bench-XXXXXX";
        if (mkdtemp(dir) != nullptr) root = dir;
        Sim_Test_Set_Root((root + "/simroot").c_str());
        isr.head.hwCallback = On_Irq;
        ok = ISR_Register_V4L_Interrupt(0, reinterpret_cast<isp_isr_t *>(&isr)) == 0;
    }
    ~event_path()
    {
        ISR_Unregister_V4L_Interrupt(0);
        Sim_Test_Reset();
        if (!root.empty()) {
            std::string cmd = "rm -rf '" + root + "'";
            (void)!system(cmd.c_str());
        }
    }
    void Wait_For(u64 count) const
    {
        while (isr.received.load() < count) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }

    bench_isr isr;
    bool ok = false;
    std::string root;
};

void Post_Sof(u32 frame)
{
    sim_irq_event_t ev;
    ev.Sof(0, frame);
    Sim_Video_Post_Irq(ev);
}

// Bursts of events well inside the driver's queue: how many the callback gets per second.
void BM_IspEventThroughput(benchmark::State &state)
{
    event_path path;
    if (!path.ok) {
        state.SkipWithError("interrupt registration failed");
        return;
    }
    const u32 burst = static_cast<u32>(state.range(0));
    u64 posted = 0;
    for (auto _ : state) {
        for (u32 i = 0; i < burst; i++) Post_Sof(static_cast<u32>(posted + i));
        posted += burst;
        path.Wait_For(posted);
    }
    state.SetItemsProcessed(static_cast<int64_t>(posted));
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(posted), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IspEventThroughput)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// Single events at random moments (interrupts do not follow the polling phase): post-to-callback
// latency, median and 99th percentile in microseconds.
void BM_IspEventLatency(benchmark::State &state)
{
    event_path path;
    if (!path.ok) {
        state.SkipWithError("interrupt registration failed");
        return;
    }
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> gapUs(0, 1000);
    std::vector<double> latencyUs;
    u64 posted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(gapUs(rng)));
        state.ResumeTiming();
        Post_Sof(static_cast<u32>(posted++));
        path.Wait_For(posted);
        latencyUs.push_back(static_cast<double>(path.isr.lastLatencyNs.load()) / 1000.0);
    }
    if (latencyUs.empty()) return;
    std::sort(latencyUs.begin(), latencyUs.end());
    state.counters["median_us"] = latencyUs[latencyUs.size() / 2];
    state.counters["p99_us"] = latencyUs[std::min(latencyUs.size() - 1, latencyUs.size() * 99 / 100)];
    state.counters["max_us"] = latencyUs.back();
}
BENCHMARK(BM_IspEventLatency)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

}  // namespace
