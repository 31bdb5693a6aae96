// Trigger-to-pass latency of a trigger-mode worker: from Thread_OS_Trigger_Loop in the producer to
// the start of the worker's loop function, with default scheduling and with SCHED_RR 99.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "thread_os.h"

namespace {

struct Latency_Probe {
    std::atomic<long> triggerNs{0};
    std::atomic<int> done{0};
    std::vector<double> samplesUs;  // written by the worker, read after it is destroyed
    int policy = -1;
};

long Now_Ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

s32 Latency_Loop(void *ctx, void *)
{
    long now = Now_Ns();
    auto *p = static_cast<Latency_Probe *>(ctx);
    p->samplesUs.push_back(static_cast<double>(now - p->triggerNs.load()) / 1000.0);
    sched_param param;
    pthread_getschedparam(pthread_self(), &p->policy, &param);
    p->done.store(1);
    p->done.notify_one();
    return 0;
}

double Percentile(std::vector<double> v, double q)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Arg 0: default scheduling; arg 1: real-time worker (SCHED_RR 99; needs the privilege, else it
// falls back to default scheduling and the sched_rr counter shows 0).
void BM_Worker_TriggerToPassLatency(benchmark::State &state)
{
    const bool realtime = state.range(0) != 0;
    Thread_OS_Test_Set_Rt_Mode(realtime ? THREAD_OS_RT_NORMAL : THREAD_OS_RT_OFF);
    Latency_Probe probe;
    probe.samplesUs.reserve(static_cast<size_t>(state.max_iterations));
    thread_os_params_t params;
    memset(&params, 0, sizeof(params));
    strncpy(params.name, realtime ? "BenchRt" : "BenchDefault", sizeof(params.name) - 1);
    params.loopFunc = Latency_Loop;
    params.isTrigger = 1;
    params.maskAlrm = 1;
    params.isRealtime = realtime ? 1 : 0;
    params.pContext = &probe;
    thread_os_t *worker = Thread_OS_Create(&params);
    if (worker == nullptr || worker->isRunning.load() == 0) {
        state.SkipWithError("worker not started");
        Thread_OS_Destroy(&worker);
        return;
    }
    for (auto _ : state) {
        // Let the worker settle into its wait, so each sample is the wake-up of an idle worker.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.ResumeTiming();
        probe.done.store(0);
        probe.triggerNs.store(Now_Ns());
        Thread_OS_Trigger_Loop(worker, nullptr, nullptr);
        probe.done.wait(0);
    }
    Thread_OS_Destroy(&worker);
    Thread_OS_Test_Set_Rt_Mode(THREAD_OS_RT_NORMAL);
    state.counters["median_us"] = Percentile(probe.samplesUs, 0.5);
    state.counters["p99_us"] = Percentile(probe.samplesUs, 0.99);
    state.counters["sched_rr"] = probe.policy == SCHED_RR ? 1 : 0;
}
BENCHMARK(BM_Worker_TriggerToPassLatency)->Arg(0)->Arg(1)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
