// Command registers on the simulated board, fed by the interrupt adapter of the register tests.
//
// BM_CmdrSofToApply: cameras streaming at 30 fps (their frames spread evenly over the frame
// period, as the cameras of one ISP take turns). Per camera and frame the simulation posts SOF(n),
// DGR(n - 1) and, half a camera slot later, SOL(n); two frames ahead a per-frame register write
// (apply mode 1) and an empty per-frame buffer (apply mode 2) are submitted, as the sensor and ISP
// nodes do. Measured: the time from the simulation posting SOF(N) to its receiving frame N's
// mode-1 buffer (taken when the applied buffer's completion runs, right after VIDIOC_APPLY_CMD
// returned), median, 90th and 99th percentile; and VIDIOC_APPLY_CMD calls per second.
//
// BM_CmdrImmediateApplyRate: immediate (mode-0) buffers back to back from 1 or 4 threads (one
// camera each): a register write (bus 4), or register DMA (bus 6), which waits for the register
// done report that the interrupt thread delivers. VIDIOC_APPLY_CMD calls per second.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd_pool.h"
#include "cmdr.h"
#include "cmdr_isr_adapter.h"
#include "isp/sim_isp.h"
#include "isp/sim_isp_test.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "log.h"
#include "sim_test.h"

namespace {

u64 Now_Ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ul + static_cast<u64>(ts.tv_nsec);
}

void Sleep_Until(u64 ns)
{
    const u64 now = Now_Ns();
    if (ns > now) std::this_thread::sleep_for(std::chrono::nanoseconds(ns - now));
}

// A fresh simulated board with one register (and its interrupt routing) per camera.
class bench_board {
public:
    explicit bench_board(u32 cameras)
    {
        char dir[] = "/tmp/lumacam-bench-XXXXXX";
        if (mkdtemp(dir) != nullptr) m_root = dir;
        Sim_Test_Set_Root((m_root + "/simroot").c_str());
        Log_Init();
        Log_Set_Level(0x1111111111111ul, 0, 0);  // errors only
        ok = ISP_Hw_If_Acquire(&m_hw, cameras, 0) == 0;
        for (u32 c = 0; ok && c < cameras; ++c) {
            cmdr_create_params_t p = {c, m_hw, 1, 0};
            cmdr_t *r = Cmdr_Create(&p);
            ok = r != nullptr && Cmdr_Isr_Adapter_Attach(c, r) == 0;
            regs.push_back(r);
        }
    }
    ~bench_board()
    {
        for (cmdr_t *r : regs)
            if (r != nullptr) r->Flush(r);
        for (cmd_pool_t *&p : pools) {
            const u64 deadline = Now_Ns() + 5000000000ul;
            while (p->pBusyList->Length(p->pBusyList) != 0 && Now_Ns() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Cmd_Pool_Destroy(&p);
        }
        // The camera holding the event subscription leaves last; idle loops take up to a second
        // to notice their end, so the registers go in parallel.
        for (u32 c = static_cast<u32>(regs.size()); c-- > 0;) Cmdr_Isr_Adapter_Detach(c);
        std::vector<std::thread> enders;
        for (cmdr_t *&r : regs) enders.emplace_back([&r] { Cmdr_Destroy(&r); });
        for (std::thread &t : enders) t.join();
        if (m_hw != nullptr) ISP_Hw_If_Release(&m_hw);
        ISP_Hw_If_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        Sim_Test_Reset();
        Log_Test_Reset();
        if (!m_root.empty()) {
            std::string cmd = "rm -rf '" + m_root + "'";
            (void)!system(cmd.c_str());
        }
    }
    cmd_pool_t *Pool(u32 cam, u32 bus, u32 mode, u32 capacity, u32 buffers, const char *name)
    {
        const cmd_pool_config_t cfg = Cmd_Pool_Config(cam, CMD_DEV_ISP, bus, mode, capacity, buffers, name);
        cmd_pool_t *p = Cmd_Pool_Create(regs.at(cam), &cfg);
        if (p == nullptr) ok = false;
        if (p != nullptr) pools.push_back(p);
        return p;
    }

    bool ok = false;
    std::vector<cmdr_t *> regs;
    std::vector<cmd_pool_t *> pools;

private:
    std::string m_root;
    isp_hw_if_t *m_hw = nullptr;
};

// ---- SOF to apply ----

constexpr u32 k_fps = 30;
constexpr u32 k_frames = 150;   // 5 s of streaming
constexpr u32 k_warmup = 5;     // frames left out of the figures
constexpr u32 k_ahead = 2;      // buffers are submitted this many frames ahead
constexpr u32 k_frameSlots = k_frames + k_ahead + 8;

struct latency_probe {
    u32 cameras = 0;
    std::unique_ptr<std::atomic<u64>[]> postNs;  // [camera][frame]: when SOF(frame) was posted
    std::unique_ptr<std::atomic<u8>[]> seen;     // first apply of (camera, frame) only
    std::mutex lock;
    std::vector<double> samplesUs;
    std::atomic<u32> overdue{0};
};
latency_probe *g_probe = nullptr;

s32 Probe_Callback(cmd_pool_t *pool, cmd_buf_t *buf)
{
    latency_probe *p = g_probe;
    const u32 cam = buf->config.camId, frame = buf->applyFrameNum;
    if (p != nullptr && cam < p->cameras && frame < k_frameSlots) {
        const size_t i = static_cast<size_t>(cam) * k_frameSlots + frame;
        if (buf->status == CMD_BUF_APPLIED && p->seen[i].exchange(1) == 0 && frame > k_warmup) {
            const u64 posted = p->postNs[i].load();
            if (posted != 0) {
                std::lock_guard<std::mutex> g(p->lock);
                p->samplesUs.push_back(static_cast<double>(Now_Ns() - posted) / 1000.0);
            }
        }
        if (buf->status == CMD_BUF_OVERDUE) p->overdue.fetch_add(1);
    }
    return Cmd_Pool_Callback(pool, buf);
}

void Submit_Frame(cmd_pool_t *sof, cmd_pool_t *sol, u32 frame, u32 *word)
{
    cmd_pool_batch_t b = {};
    b.applyFrameNum = frame;
    b.effectFrameNum = frame + 2;
    b.cmdCnt = 1;
    b.ahb = {CMD_ACCESS_WRITE, 0x83C01000 + 4 * sof->config.camId, word, 0};
    if (sof->Append_Batch_Cmd(sof, &b) == 0) sof->Submit(sof, CMD_TYPE_PER_FRAME, frame);
    sol->Submit(sol, CMD_TYPE_PER_FRAME, frame);  // the empty per-frame buffer keeps the frame's slot
}

void BM_CmdrSofToApply(benchmark::State &state)
{
    const u32 cameras = static_cast<u32>(state.range(0));
    bench_board board(cameras);
    latency_probe probe;
    probe.cameras = cameras;
    probe.postNs.reset(new std::atomic<u64>[cameras * k_frameSlots]());
    probe.seen.reset(new std::atomic<u8>[cameras * k_frameSlots]());
    probe.samplesUs.reserve(cameras * k_frames);
    std::vector<cmd_pool_t *> sofPools, solPools;
    std::vector<u32> words(cameras, 0x5A);
    for (u32 c = 0; board.ok && c < cameras; ++c) {
        sofPools.push_back(board.Pool(c, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 1, 8, "SensorCtrlExecCmd"));
        solPools.push_back(board.Pool(c, CMD_BUS_AHB, CMD_APPLY_AT_SOL, 1, 8, "IspExecCmd"));
        if (sofPools.back() != nullptr) sofPools.back()->Callback = Probe_Callback;
    }
    if (!board.ok) {
        state.SkipWithError("set-up on the simulated board failed");
        return;
    }
    g_probe = &probe;

    const u64 period = 1000000000ul / k_fps, slot = period / cameras;
    u64 applies = 0, elapsedNs = 0, posted = 0, delivered = 0;
    auto delivered_now = [cameras] {
        u64 n = 0;
        for (u32 c = 0; c < cameras; ++c) n += Cmdr_Isr_Adapter_Delivered(c);
        return n;
    };
    for (auto _ : state) {
        for (u32 c = 0; c < cameras; ++c)
            for (u32 f = 1; f <= k_ahead; ++f) Submit_Frame(sofPools[c], solPools[c], f, &words[c]);
        const u64 applied0 = Sim_Isp_Test_Apply_Count();
        const u64 delivered0 = delivered_now();
        const u64 start = Now_Ns() + 10000000ul;
        for (u32 n = 1; n <= k_frames; ++n) {
            for (u32 c = 0; c < cameras; ++c) {
                const u64 t0 = start + (n - 1) * period + c * slot;
                Sleep_Until(t0);
                probe.postNs[static_cast<size_t>(c) * k_frameSlots + n].store(Now_Ns());
                posted += Sim_Isp_Post_Sof(c, n);
                if (n > 1) posted += Sim_Isp_Post_Dgr(c, n - 1);
                Submit_Frame(sofPools[c], solPools[c], n + k_ahead, &words[c]);
                Sleep_Until(t0 + slot / 2);
                posted += Sim_Isp_Post_Sol(c, n);
            }
        }
        elapsedNs = Now_Ns() - start;
        applies = Sim_Isp_Test_Apply_Count() - applied0;
        delivered = delivered_now() - delivered0;
    }
    g_probe = nullptr;

    std::vector<double> &s = probe.samplesUs;
    std::sort(s.begin(), s.end());
    if (!s.empty()) {
        state.counters["median_us"] = s[s.size() / 2];
        state.counters["p90_us"] = s[std::min(s.size() - 1, s.size() * 90 / 100)];
        state.counters["p99_us"] = s[std::min(s.size() - 1, s.size() * 99 / 100)];
        state.counters["max_us"] = s.back();
    }
    state.counters["samples"] = static_cast<double>(s.size());
    state.counters["overdue"] = static_cast<double>(probe.overdue.load());
    state.counters["apply_cmd_per_s"] = static_cast<double>(applies) * 1e9 / static_cast<double>(elapsedNs);
    // The event thread takes one event per pass (about 2,000 a second): when the cameras post
    // more, the events queue up and the latency grows with the queue.
    state.counters["events_posted_per_s"] = static_cast<double>(posted) * 1e9 / static_cast<double>(elapsedNs);
    state.counters["events_taken_per_s"] = static_cast<double>(delivered) * 1e9 / static_cast<double>(elapsedNs);
}
BENCHMARK(BM_CmdrSofToApply)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Immediate apply rate ----

void BM_CmdrImmediateApplyRate(benchmark::State &state)
{
    const u32 bus = static_cast<u32>(state.range(0));
    const u32 threads = static_cast<u32>(state.range(1));
    const u32 perThread = bus == CMD_BUS_AHB ? 4000 : 1000;
    bench_board board(threads);
    std::vector<cmd_pool_t *> pools;
    for (u32 c = 0; board.ok && c < threads; ++c) pools.push_back(board.Pool(c, bus, CMD_APPLY_NOW, 16, 1, "Now"));
    if (!board.ok) {
        state.SkipWithError("set-up on the simulated board failed");
        return;
    }
    u64 applies = 0, elapsedNs = 0;
    for (auto _ : state) {
        const u64 applied0 = Sim_Isp_Test_Apply_Count();
        const u64 start = Now_Ns();
        std::vector<std::thread> users;
        for (u32 c = 0; c < threads; ++c) {
            users.emplace_back([&, c] {
                cmd_pool_t *p = pools[c];
                u32 words[16] = {};
                for (u32 i = 0; i < perThread; ++i) {
                    cmd_pool_batch_t b = {};
                    if (bus == CMD_BUS_AHB) {
                        b.cmdCnt = 1;
                        b.ahb = {CMD_ACCESS_WRITE, 0x83C01000 + 4 * c, words, 0};
                    } else {
                        b.cmdCnt = 16;
                        b.dma = {0x83C02338, 0x83C02318, 16, 0x83C0231C, 0, 0x1000 + 0x40 * c, words};
                    }
                    if (p->Append_Batch_Cmd(p, &b) == 0) p->Submit(p, CMD_TYPE_PER_FRAME, 0);
                }
            });
        }
        for (std::thread &t : users) t.join();
        elapsedNs = Now_Ns() - start;
        applies = Sim_Isp_Test_Apply_Count() - applied0;
    }
    state.counters["apply_cmd_per_s"] = static_cast<double>(applies) * 1e9 / static_cast<double>(elapsedNs);
    state.counters["us_per_apply"] = static_cast<double>(elapsedNs) / 1000.0 / static_cast<double>(applies);
}
BENCHMARK(BM_CmdrImmediateApplyRate)
    ->Args({CMD_BUS_AHB, 1})
    ->Args({CMD_BUS_AHB, 4})
    ->Args({CMD_BUS_REG_DMA, 1})
    ->Args({CMD_BUS_REG_DMA, 4})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
