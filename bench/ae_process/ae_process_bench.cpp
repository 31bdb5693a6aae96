// AEC_Process per frame on a 1920 x 1080 statistics buffer (2,073,600 pixels in the histograms,
// 32 x 32 AAC blocks), linear mode, histogram-reference target.
//
// BM_AeProcessConverging: the statistics follow the scene times the exposure in effect, and the
// scene jumps by 4 EV whenever the AE declares convergence, so nearly every frame converges (the
// counter "stable" is the fraction of frames that ended stable: those waiting for the new scene to
// hold still before the trigger).
// BM_AeProcessStable: the same scene every frame; the AE has converged before the timing starts
// (the counter "stable" reports the fraction of timed frames that ended stable).
// BM_AeProcessHdr/<mode>/<family>: the converging scene in DOL2 (mode 1) or DOL3 (mode 2), in
// contrast (0) or histogram-reference (1) mode: the ratio steps and the exposure split included.
// BM_AeProcessFace/<stats>: the stable scene with four established faces: stats 0 face AE off,
// 1 RAW (face weight mesh), 2 YUV (face windows and four 64-bin face histograms).
// BM_AeAdbFrmProc: the anti-banding step on a changed block every call (copy, 64-point FFT, power,
// decision).
// The log is off: the figures are the algorithm's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "aec20_core.h"
#include "aec20_ctx.h"
#include "log.h"

namespace {

constexpr u32 k_statsSize = 55456;
constexpr u32 k_width = 1920;
constexpr u32 k_height = 1080;
constexpr u32 k_pixels = k_width * k_height;
constexpr u32 k_blkPixels = (k_width / 32) * (k_height / 32);  // 60 x 33

// A textured scene around a 10-bit level: a spread of +-50 % in the histograms and a left-to-right
// ramp over the AAC blocks.
std::vector<u8> Scene_Stats(u32 level)
{
    std::vector<u8> buf(k_statsSize, 0);
    auto hist = [&](u32 off) { return reinterpret_cast<u32 *>(buf.data() + off); };
    auto aac = [&](u32 off) { return reinterpret_cast<u64 *>(buf.data() + off); };
    const u32 lo = level / 2;
    const u32 hi = std::min<u32>(level + level / 2, 1023);
    const u32 bins = hi - lo + 1;
    for (u32 b = lo; b <= hi; b++) {
        const u32 n = k_pixels / bins;
        for (u32 e = 0; e < 4; e++) hist(AE_STATS_PRE_CMB_HIST + e * AE_STATS_HIST_BYTES)[b] += n;
        hist(AE_STATS_HIST_R)[b] += n;
        hist(AE_STATS_HIST_G)[b] += n;
        hist(AE_STATS_HIST_B)[b] += n;
        hist(AE_STATS_HIST_256)[std::min<u32>(b / 4, 255)] += n;
    }
    for (u32 k = 0; k < 1024; k++) {
        const u32 col = k % 32;
        const u64 v = std::min<u64>(4079, (lo + (hi - lo) * col / 31) * 4ull);
        const u64 sum = (k_blkPixels / 4) * v;
        const u64 cnt = static_cast<u64>(k_blkPixels / 4) << 48;
        aac(AE_STATS_AAC_R)[k] = sum | cnt;
        aac(AE_STATS_AAC_G)[k] = sum | cnt;
        aac(AE_STATS_AAC_B)[k] = sum | cnt;
    }
    return buf;
}

struct Ae_Bench {
    tune_ae_params_t tuning{};
    ae_input_t input{};
    ae_output_t output{};
    void *handle = nullptr;
    u32 frame = 0;

    explicit Ae_Bench(u32 hdrMode = 0, u8 newAlgo = 1)
    {
        Log_Init();
        Log_Set_Level(0, 0, 0);  // the algorithm's time, not the log's
        AE_Default_Tuning(&tuning);
        auto &k = tuning.aecExpKneePoint;
        k.validSize = 3;
        k.rows[0] = {0, {10000000, 4096, 0}};
        k.rows[1] = {0, {3000, 4096, 1}};
        k.rows[2] = {0, {3000, 64 * 4096, 0}};
        input.imgWidth = input.sensorWidth = k_width;
        input.imgHeight = input.sensorHeight = k_height;
        input.blkTotalPixel = k_blkPixels;
        input.aacShift = 8;
        for (u32 &g : input.wbGain) g = 256;
        ae_init_params_t init{};
        init.lineTime = 60681;
        init.fps100 = 3000;
        init.pAeInput = &input;
        init.hdrMode = hdrMode;
        AEC_Init(&handle, &init);
        // The family is a tuning choice taken at the parameter step.
        static_cast<ae_context_t *>(handle)->aeNewAlgoEnable = newAlgo;
        AEC_Set_Parameters(handle, &tuning);
        const sensor_exp_params_t lim = hdrMode == 0 ? sensor_exp_params_t{1, {3328, 0, 0, 0}, 1, 33532 * 4, 4096}
                                                     : sensor_exp_params_t{1, {3328, 600, 150, 0}, 1, 33532 * 4, 4096};
        AEC_Set_Sensor_Parameters(handle, &lim);
        for (u32 e = 0; e < SW3A_EXP_NUM; e++) input.maxLineCount[e] = lim.maxLineCnt[e];
        input.maxAnalogGain = lim.maxGain;
        input.aeEnable = 1;
        input.actualIspGain = 4096;
    }
    ~Ae_Bench() { AEC_Deinit(handle); }
    // One frame; the exposure in effect is the one decided three frames before.
    bool Run(const std::vector<u8> &stats)
    {
        input.frameNum = ++frame;
        input.pStats = stats.data();
        const u32 lines = pending[0][0];
        const u32 gain = pending[0][1];
        for (u32 e = 0; e < SW3A_EXP_NUM; e++) {
            input.actualLineCount[e] = static_cast<u16>(lines);
            input.actualSensorGain[e] = gain;
        }
        AEC_Process(handle, &input, &output);
        pending[0][0] = pending[1][0];
        pending[0][1] = pending[1][1];
        pending[1][0] = pending[2][0];
        pending[1][1] = pending[2][1];
        pending[2][0] = output.expLine[0];
        pending[2][1] = output.totalGain;
        return output.aeStable != 0 && output.exceedToBound == 0;
    }
    double Exposure() const { return static_cast<double>(pending[0][0]) * pending[0][1] / 4096.0; }
    u32 pending[3][2] = {{1000, 4096}, {1000, 4096}, {1000, 4096}};
};

// Statistics for lumas 8 .. 1000 in steps of 1/10 EV; each frame reads the one nearest to the
// scene's brightness times the exposure in effect. The scene jumps by 4 EV each time the AE
// declares convergence.
void Run_Converging(Ae_Bench &ae, benchmark::State &state)
{
    std::vector<u32> levels;
    std::vector<std::vector<u8>> stats;
    for (double l = 8; l <= 1000; l *= std::exp2(0.1)) {
        levels.push_back(static_cast<u32>(l));
        stats.push_back(Scene_Stats(static_cast<u32>(l)));
    }
    double scene = 0.005;
    bool wasStable = false;
    u64 stable = 0;
    u64 n = 0;
    for (auto _ : state) {
        const double luma = scene * ae.Exposure();
        size_t k = 0;
        while (k + 1 < levels.size() && levels[k + 1] <= luma) k++;
        const bool st = ae.Run(stats[k]);
        if (st) stable++;
        if (st && !wasStable) scene = scene > 0.005 ? 0.005 : 0.08;
        wasStable = st;
        n++;
    }
    state.counters["stable"] = benchmark::Counter(static_cast<double>(stable) / static_cast<double>(n));
}

void BM_AeProcessConverging(benchmark::State &state)
{
    Ae_Bench ae;
    Run_Converging(ae, state);
}
BENCHMARK(BM_AeProcessConverging);

void BM_AeProcessStable(benchmark::State &state)
{
    Ae_Bench ae;
    // The scene's luma sits on the target the AE derives for it (225.6 for this texture).
    const std::vector<u8> scene = Scene_Stats(226);
    for (u32 f = 0; f < 200; f++) ae.Run(scene);
    for (auto &p : ae.pending) {
        p[0] = ae.output.expLine[0];
        p[1] = ae.output.totalGain;
    }
    u64 stable = 0;
    u64 n = 0;
    for (auto _ : state) {
        stable += ae.Run(scene) ? 1 : 0;
        n++;
    }
    state.counters["stable"] = benchmark::Counter(static_cast<double>(stable) / static_cast<double>(n));
}
BENCHMARK(BM_AeProcessStable);

void BM_AeProcessHdr(benchmark::State &state)
{
    Ae_Bench ae(static_cast<u32>(state.range(0)), static_cast<u8>(state.range(1)));
    Run_Converging(ae, state);
}
BENCHMARK(BM_AeProcessHdr)->ArgNames({"mode", "family"})->Args({1, 0})->Args({1, 1})->Args({2, 0})->Args({2, 1});

void BM_AeProcessFace(benchmark::State &state)
{
    Ae_Bench ae;
    auto *ctx = static_cast<ae_context_t *>(ae.handle);
    const u32 sel = static_cast<u32>(state.range(0));
    ctx->faceAeEnable = sel == 0 ? 0 : 1;
    face_info_t faces{};
    faces.faceNum = 4;
    faces.detectImgWidth = k_width;
    faces.detectImgHeight = k_height;
    for (u32 f = 0; f < 4; f++) {
        faces.faces[f] = {f, 300 + 350 * f, 400, 240, 280};
        faces.confidence[f] = 90;
    }
    ae.input.pFace = &faces;
    const std::vector<u8> scene = Scene_Stats(226);
    for (u32 f = 0; f < 200; f++) {
        ctx->faceRow.faceAeStatsSel = sel == 2 ? 1 : 0;
        ae.Run(scene);
    }
    for (auto _ : state) {
        ctx->faceRow.faceAeStatsSel = sel == 2 ? 1 : 0;  // the lux rows may refresh the row
        ae.Run(scene);
    }
    state.counters["faceTarget"] = benchmark::Counter(ctx->faceTargetActive);
}
BENCHMARK(BM_AeProcessFace)->ArgName("stats")->Arg(0)->Arg(1)->Arg(2);

void BM_AeAdbFrmProc(benchmark::State &state)
{
    Ae_Bench ae;
    auto *ctx = static_cast<ae_context_t *>(ae.handle);
    ctx->adbDetectMode = 0;
    ctx->adbBinsAmbiguous = 1;  // decide, but never pause for the 128-frame hold
    // Two blocks of a bin-3 line at different phases, alternating so each call sees a change.
    std::vector<std::vector<u8>> blocks(2, std::vector<u8>(k_statsSize, 0));
    for (u32 b = 0; b < 2; b++) {
        auto *x = reinterpret_cast<s32 *>(blocks[b].data() + AE_STATS_ADB);
        for (u32 k = 0; k < 64; k++) x[2 * k] = static_cast<s32>(500 + 60 * std::cos(2 * M_PI * 3 * k / 64.0 + b));
    }
    u64 n = 0;
    for (auto _ : state) {
        ctx->pStats = blocks[n & 1].data();
        ctx->frameNum = static_cast<u32>(++n);
        AE_Adb_Frm_Proc(ctx);
        ctx->adbHoldCnt = 0;
    }
}
BENCHMARK(BM_AeAdbFrmProc);

}  // namespace
