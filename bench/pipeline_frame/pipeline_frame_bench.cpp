// One camera's frames through the node pipeline on the simulated board, with fake nodes that
// finish at once: the time of an Execute pass that completes a frame (drop detection, the ring
// record, the node polling, the result step with its buffer dequeue, shutter and two results),
// the time of a polling pass while the nodes are not done, and the heap blocks taken inside
// Pipeline_Execute per frame (the pipeline allocates nothing per frame; the receivers here copy
// into preallocated rings, as the context's copies are its own).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <string>

#include "fake_nodes.h"
#include "hw_env.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "log.h"
#include "metadata.h"
#include "pipeline.h"
#include "sim_test.h"

// Heap blocks taken by the thread that counts, while it counts.
namespace {
thread_local bool t_counting = false;
std::atomic<u64> g_allocs{0};
}  // namespace

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t n, size_t size);
extern "C" void *__libc_realloc(void *p, size_t size);

extern "C" void *malloc(size_t size)
{
    if (t_counting) g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t n, size_t size)
{
    if (t_counting) g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}

extern "C" void *realloc(void *p, size_t size)
{
    if (t_counting) g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}

namespace {

constexpr u32 k_cam = 0;
constexpr u32 k_bufNum = 16;

// Receivers that copy into fixed rings, as a context's would copy into its own.
struct receiver {
    layer_cbs_t cbs{};
    request_t results[8]{};
    notify_msg_t notes[8]{};
    u64 resultCount = 0;
    u64 noteCount = 0;
};
receiver g_rx;

s32 Rx_Result(layer_cbs_t *, request_t *r)
{
    g_rx.results[g_rx.resultCount++ % 8] = *r;
    return RET_OK;
}

s32 Rx_Notify(layer_cbs_t *, notify_msg_t *m)
{
    g_rx.notes[g_rx.noteCount++ % 8] = *m;
    return RET_OK;
}

// The output stream's hardware: every dequeue hands out the next of a fixed set of buffers.
stream_buf_mgr_t g_mgr{};
stream_buf_t g_hwBufs[k_bufNum]{};
u32 g_nextBuf = 0;

stream_buf_t *Hw_Dequeue(stream_buf_mgr_t *, u64 key, u8)
{
    stream_buf_t *b = &g_hwBufs[g_nextBuf++ % k_bufNum];
    memcpy(b, &key, sizeof key);
    return b;
}

s32 Get_If(stream_buf_mgr_t *, isp_stream_if_t **pp)
{
    *pp = nullptr;
    return RET_OK;
}

struct app_buf {
    u16 camId;
    u16 streamId;
    u32 frameId;
};

// A running pipeline of camera 0 with one output stream.
class bench_pipeline {
public:
    bench_pipeline()
    {
        char dir[] = "/tmp/lumacam-bench-XXXXXX";
        if (mkdtemp(dir) != nullptr) root = dir;
        Sim_Test_Set_Root((root + "/simroot").c_str());
        Log_Init();
        Log_Set_Level(0x2222222222222ul, 0, 0);  // warnings and errors only
        Fake_Nodes_Install();
        g_rx.cbs.Process_Result = Rx_Result;
        g_rx.cbs.Notify = Rx_Notify;
        g_mgr.HW_Dequeue = Hw_Dequeue;
        g_mgr.Get_If = Get_If;
        md = Metadata_Create();
        u32 cam = k_cam;
        u8 contexts = 1;
        Metadata_Set(md, META_TAG_CAM_ID, &cam, sizeof cam);
        Metadata_Set(md, META_TAG_VALID_CONTEXT_NUM, &contexts, sizeof contexts);
        cfg.fps = 30.0f;
        cfg.outputStreamNum = 1;
        cfg.outputStreams[0].width = 1920;
        cfg.outputStreams[0].height = 1080;
        cfg.outputStreams[0].outPort = 0x18;
        stream_buf_mgr_t *mgrs[FRAME_STREAM_NUM] = {&g_mgr};
        pipeline_create_params_t params = {k_cam, md, &g_rx.cbs, &cfg, mgrs};
        Fake_Cam(k_cam)->sofCount.store(7);
        Fake_Cam(k_cam)->lastStatsFrame.store(7);
        p = Pipeline_Create(&params);
        if (p == nullptr) return;
        p->Stream_On(p);
        p->Post_Stream_On(p);
        request.camId = k_cam;
        request.pMetadata = md;
        request.outputStreamNum = 1;
        request.ppOutputStreamBuffers[0] = &appBuf;
        p->Output_Buffer_Setup(p, &request, mgrs);
    }
    ~bench_pipeline()
    {
        if (p != nullptr) Pipeline_Destroy(&p);
        Metadata_Destroy(&md);
        Fake_Nodes_Uninstall();
        ISP_Hw_If_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        Sim_Test_Reset();
        if (!root.empty()) {
            std::string cmd = "rm -rf '" + root + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
    std::string root;
    metadata_t *md = nullptr;
    stream_config_t cfg{};
    pipeline_t *p = nullptr;
    app_buf appBuf{k_cam, 0, 0};
    request_t request{};
};

void BM_PipelineFrame(benchmark::State &state)
{
    bench_pipeline b;
    if (b.p == nullptr) {
        state.SkipWithError("pipeline not created");
        return;
    }
    Fake_Nodes_Finish_At_Once(k_cam, ISP_FRAME_DONE_VOUT0);
    u32 frame = 0;
    u64 allocs = 0;
    u64 failed = 0;
    for (auto _ : state) {
        b.request.frameNum = frame++;
        b.appBuf.frameId = b.request.frameNum;
        const u64 before = g_allocs.load(std::memory_order_relaxed);
        t_counting = true;
        const s32 ret = Pipeline_Execute(b.p, &b.request);
        t_counting = false;
        allocs += g_allocs.load(std::memory_order_relaxed) - before;
        if (ret != RET_OK) failed++;
    }
    state.counters["allocs_per_frame"] = benchmark::Counter(static_cast<double>(allocs) / state.iterations());
    state.counters["incomplete"] = static_cast<double>(failed);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PipelineFrame);

// A pass while the nodes are not done: what the request thread spends every 500 us.
void BM_PipelinePollPass(benchmark::State &state)
{
    bench_pipeline b;
    if (b.p == nullptr) {
        state.SkipWithError("pipeline not created");
        return;
    }
    u64 allocs = 0;
    for (auto _ : state) {
        const u64 before = g_allocs.load(std::memory_order_relaxed);
        t_counting = true;
        const s32 ret = Pipeline_Execute(b.p, &b.request);
        t_counting = false;
        allocs += g_allocs.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(ret);
    }
    state.counters["allocs_per_pass"] = benchmark::Counter(static_cast<double>(allocs) / state.iterations());
}
BENCHMARK(BM_PipelinePollPass);

}  // namespace
