// AF_Process per frame on a statistics buffer with a 9 x 9 AF window and 32 x 32 luma blocks (the
// committed imx415 AF block's window), a dw9714-like VCM whose lens follows each target one frame
// later.
//
// BM_AfProcessCoarseSearch: every frame is a frame of a coarse contrast search; a completed search
// is restarted at once (the counter "searches" is the number of searches timed).
// BM_AfProcessMonitor: the first search has completed before the timing starts; every frame is a
// monitor frame (the FV, the face step without a face, both 32 x 32 luma passes, the detectors and
// the decision).
// BM_AfMonitorStep: the monitor step alone in the monitor state (both passes, four detectors, the
// decision), the scene steady.
// BM_AfFaceWindowStep: the face window step alone on a steady face of a 3840 x 2160 detector (the
// window is set on every call).
// The log is off: the figures are the algorithm's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "af20_core.h"
#include "af20_ctx.h"
#include "log.h"

namespace {

constexpr u32 k_statsSize = 55456;

struct Af_Bench {
    tune_af_params_t tuning{};
    af_input_t in{};
    af_output_t out{};
    void *h = nullptr;
    std::vector<u8> stats = std::vector<u8>(k_statsSize, 0);
    s32 lens = 300;
    u32 frame = 1;
    Af_Bench()
    {
        AF_Default_Tuning(&tuning, 300, 1023);
        tuning.afFocusCoarseStep = 12;
        tuning.afFocusFineStep = 4;
        tuning.afBackjumpCompStep = 0;
        tuning.afMoveSkipFrame = 1;
        tuning.afRoi.roi = {6, 6, 3, 3};
        tuning.afRoiBlockNumX = 9;
        tuning.afRoiBlockNumY = 9;
        tuning.afZoomFocusMappingTab.rows[0] = {0, {0, 1023, 0, 0}};
        af_init_params_t init{};
        init.afMode = 1;
        init.motorType = 1;
        init.motorValid = 1;
        init.focusRangeMin = 300;
        init.focusRangeMax = 1023;
        init.imgWidth = 1920;
        init.imgHeight = 1080;
        AF_Init(&h, &init);
        AF_Set_Parameters(h, &tuning);
        in.afMode = 1;
        in.stats = stats.data();
        in.imgWidth = 1920;
        in.imgHeight = 1080;
        in.blkTotalPixel = 60 * 33;
        in.ispGain = 4096;
        in.totalGain = 4096;
        in.focusMoveFinish = 1;
        in.zoomMoveFinish = 1;
        for (u32 b = 0; b < 1024; b++) {
            const u32 luma = 1000 + b;
            std::memcpy(stats.data() + AF_STATS_LUMA_OFF + b * 8, &luma, 4);
        }
    }
    ~Af_Bench() { AF_Deinit(h); }
    // A Lorentzian focus curve peaking at 640.
    void Fill()
    {
        const double d = (lens - 640) / 60.0;
        const u64 fv = static_cast<u64>(2000000.0 / (1 + d * d));
        for (u32 i = 0; i < AF_BLOCK_MAX; i++) std::memcpy(stats.data() + AF_STATS_FV_OFF + i * 8, &fv, 8);
    }
    void Step()
    {
        Fill();
        in.frameN = frame++;
        in.focusPos = static_cast<s16>(lens);
        AF_Process(h, &in, &out);
        lens = out.focusTarget;
    }
};

void BM_AfProcessCoarseSearch(benchmark::State &state)
{
    Log_Test_Reset();
    Af_Bench b;
    // Past the first search's motor set-up.
    while (b.out.focusDone == 0) b.Step();
    af_ctx_t *ctx = static_cast<af_ctx_t *>(b.h);
    u64 searches = 0;
    for (auto _ : state) {
        if (ctx->eAFState == AF_STATE_MONITOR) {
            ctx->eAFState = AF_STATE_SEARCH_START;
            b.lens = searches % 2 == 0 ? 300 : 1000;
            searches++;
        }
        b.Step();
    }
    state.counters["searches"] = static_cast<double>(searches);
}
BENCHMARK(BM_AfProcessCoarseSearch);

void BM_AfProcessMonitor(benchmark::State &state)
{
    Log_Test_Reset();
    Af_Bench b;
    while (b.out.focusDone == 0 || b.out.searchEvent == 0) b.Step();
    for (auto _ : state) b.Step();
}
BENCHMARK(BM_AfProcessMonitor);

void BM_AfMonitorStep(benchmark::State &state)
{
    Log_Test_Reset();
    Af_Bench b;
    while (b.out.focusDone == 0 || b.out.searchEvent == 0) b.Step();
    for (u32 i = 0; i < 10; i++) b.Step();
    af_ctx_t *ctx = static_cast<af_ctx_t *>(b.h);
    for (auto _ : state) {
        ctx->afTrig = 0;
        AF_Process_Monitor(ctx);
        benchmark::DoNotOptimize(ctx->lumaMean);
    }
}
BENCHMARK(BM_AfMonitorStep);

void BM_AfFaceWindowStep(benchmark::State &state)
{
    Log_Test_Reset();
    Af_Bench b;
    face_info_t face{};
    face.faceNum = 1;
    face.detectImgWidth = 3840;
    face.detectImgHeight = 2160;
    face.faces[0] = {0, 1600, 800, 400, 400};
    face.confidence[0] = 90;
    b.in.face = &face;
    b.Step();
    af_ctx_t *ctx = static_cast<af_ctx_t *>(b.h);
    for (auto _ : state) {
        AF_Set_Face_ROI(ctx);
        ctx->faceAf = 0;
        benchmark::DoNotOptimize(ctx->statCfg.roiX);
    }
}
BENCHMARK(BM_AfFaceWindowStep);

}  // namespace

BENCHMARK_MAIN();
