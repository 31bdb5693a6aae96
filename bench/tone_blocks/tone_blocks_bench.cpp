// The per-frame cost of the tone blocks' software: GGC Execute with its defog on and the local
// tone-mapping loop's Execute, each on a bare context of camera 0 that reads the luma histogram of
// a 1920 x 1080 frame's statistics buffer (2,073,600 pixels in 1024 bins). Two histograms take
// turns, so the defog's cut points and the loop's convergence move every frame. GGC's batch is
// queued and dropped per iteration (nothing is applied); the loop queues nothing.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "calibration_params.h"
#include "cmd_pool.h"
#include "cmdr.h"
#include "ggc/ggc20/isp_ggc20.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "isp_node.h"
#include "isp_node_internal.h"
#include "isp_submod_create.h"
#include "log.h"
#include "ltm_sw/ltm20_sw/isp_ltm20_sw.h"
#include "sim_test.h"
#include "thread_os.h"
#include "tune_params.h"

namespace {

constexpr u32 k_pixels = 1920u * 1080u;

// A broad ramp and a bimodal scene, each summing to one 1080p frame.
void Histograms(isp_stats_buf_t *a, isp_stats_buf_t *b)
{
    u64 sumA = 0, sumB = 0;
    for (u32 i = 0; i < 1024; ++i) {
        a->aacHist[1][i] = 1000u + i * 2u;
        b->aacHist[1][i] = (i > 60 && i < 200) ? 9000u : ((i > 700 && i < 900) ? 4000u : 100u);
        sumA += a->aacHist[1][i];
        sumB += b->aacHist[1][i];
    }
    // The rest of the frame into the middle bin, so both totals are the frame's pixels.
    a->aacHist[1][512] += static_cast<u32>(k_pixels - std::min<u64>(sumA, k_pixels));
    b->aacHist[1][512] += static_cast<u32>(k_pixels - std::min<u64>(sumB, k_pixels));
}

// The shared set-up of both cases: the simulated board, a command register and a bare context
// with the statistics buffers.
struct bench_env {
    std::string root;
    isp_hw_if_t *hw = nullptr;
    cmdr_t *cmdr = nullptr;
    cmd_pool_t *execPool = nullptr;
    std::unique_ptr<tune_isp_params_t> tune = std::make_unique<tune_isp_params_t>();
    std::unique_ptr<calibration_params_t> cal = std::make_unique<calibration_params_t>();
    std::unique_ptr<isp_ctx_t> ctxStore = std::make_unique<isp_ctx_t>();
    std::unique_ptr<isp_info_t> info = std::make_unique<isp_info_t>();
    std::unique_ptr<isp_stats_buf_t> stats[2] = {std::make_unique<isp_stats_buf_t>(), std::make_unique<isp_stats_buf_t>()};
    stream_buf_t buf[2] = {};
    isp_caps_t caps = {};
    isp_stream_cfg_t streamCfg = {};
    isp_ctx_t *ctx = ctxStore.get();
    bool ok = false;

    explicit bench_env(hw_pipe_entry_t *row)
    {
        char dir[] = "/tmp/lumacam-bench-XXXXXX";
        root = mkdtemp(dir) != nullptr ? dir : "";
        Sim_Test_Set_Root((root + "/simroot").c_str());
        Log_Init();
        Log_Set_Level(0x1111111111111ul, 0, 0);  // errors only
        Thread_OS_Test_Set_Rt_Mode(THREAD_OS_RT_OFF);
        caps.hwDelay = 1;
        ctx->info = info.get();
        ctx->share = &info->stats;
        ctx->caps = &caps;
        ctx->streamCfg = &streamCfg;
        ctx->regImages = g_ispGlobalSharedInfo.regImage;
        ctx->info->pTuneIsp = tune.get();
        ctx->info->pCalib = cal.get();
        ctx->share->displayWidth = 1920;
        ctx->share->displayHeight = 1080;
        Histograms(stats[0].get(), stats[1].get());
        for (u32 i = 0; i < 2; ++i) buf[i].addr = reinterpret_cast<u64>(stats[i].get());
        ok = ISP_Hw_If_Acquire(&hw, 1, 0) == 0;
        if (ok) {
            cmdr_create_params_t p = {0, hw, 0, 0};
            cmdr = Cmdr_Create(&p);
            ok = cmdr != nullptr;
        }
        ok = ok && row->create(ctx, row) == 0 &&
             (ctx->modules[row->modType]->Query == nullptr || ctx->modules[row->modType]->Query(ctx) == 0);
        if (ok && ctx->execCmdNum != 0) {
            const cmd_pool_config_t cfg =
                Cmd_Pool_Config(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOL, ctx->execCmdNum, 8, "ISPExecCmd");
            execPool = Cmd_Pool_Create(cmdr, &cfg);
            ctx->execPool = execPool;
            ok = execPool != nullptr;
        }
        ctx->frameNum = 20;
    }
    // The statistics of the next frame: the two histograms in turn.
    void Next_Frame()
    {
        ctx->frameNum += 1;
        ctx->share->pCurStatsBuf = &buf[ctx->frameNum & 1u];
    }
    ~bench_env()
    {
        for (isp_submod_t *&mod : ctx->modules)
            if (mod != nullptr && mod->Destroy != nullptr) mod->Destroy(ctx);
        if (execPool != nullptr) Cmd_Pool_Destroy(&execPool);
        if (cmdr != nullptr) Cmdr_Destroy(&cmdr);
        if (hw != nullptr) ISP_Hw_If_Release(&hw);
        ISP_Node_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        Sim_Test_Reset();
        Log_Test_Reset();
        if (!root.empty()) {
            std::string cmd = "rm -rf '" + root + "'";
            (void)!system(cmd.c_str());
        }
    }
};

void BM_GgcDefogExecute(benchmark::State &state)
{
    hw_pipe_entry_t row = {ISP_MOD_GGC, 0, 1, 0, 0, ISP_GGC20_Create};
    bench_env env(&row);
    if (!env.ok || ISP_GGC20_Initial(env.ctx) != 0) {
        state.SkipWithError("node set-up failed");
        return;
    }
    // A 0.45 power curve as the base; defog on with the start strengths.
    cal_tone_curve_tab_t &t = env.cal->ggc.calToneCurveTab;
    t.validRowSize = 1;
    for (u32 j = 0; j < 129; ++j)
        t.calToneCurve[0][j] = static_cast<u32>(std::lround(4095.0 * std::pow(std::min(j / 128.0, 1.0), 0.45)));
    ISP_GGC20_Object(env.ctx)->defogEnable = 1;
    for (auto _ : state) {
        env.Next_Frame();
        benchmark::DoNotOptimize(ISP_GGC20_Execute(env.ctx));
        state.PauseTiming();
        Cmd_Pool_Clear(env.ctx->execPool, env.ctx->frameNum + env.ctx->frameDelay);
        state.ResumeTiming();
    }
    // Proof the defog ran: its curve is in use and its top cut point has moved off full scale.
    const isp_ggc20_t *ggc = ISP_GGC20_Object(env.ctx);
    state.counters["defogValid"] = ggc->defogValid;
    state.counters["cutX8"] = ggc->cutX[8];
}
BENCHMARK(BM_GgcDefogExecute)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LtmSwExecute(benchmark::State &state)
{
    hw_pipe_entry_t row = {ISP_MOD_LTM_SW, 0, 1, 0, 0, ISP_LTM20_SW_Create};
    bench_env env(&row);
    if (!env.ok) {
        state.SkipWithError("node set-up failed");
        return;
    }
    // Two lux rows of distinct parameters, a three-row curve table; AE running.
    auto &ltm = env.tune->ltm;
    ltm.ltmTuneEnable = 1;
    ltm.ltmSpatialFilterTime = 7;
    const s32 r0[23] = {150, 1000, 100, 990, 1, 30, 60, 200, 0, 184, 99, 40, 10, 60, 900, 3000, 5000, 300, 100, 2000, 20, 180, 700};
    const s32 r1[23] = {300, 500, 50, 950, 2, 20, 30, 250, 1, 200, 90, 80, 20, 80, 1024, 4000, 100, 512, 0, 4095, 0, 255, 1024};
    ltm.ltmLuxInterpTab.validSize = 2;
    ltm.ltmLuxInterpTab.rows[0].region = 100;
    ltm.ltmLuxInterpTab.rows[1].region = 500;
    std::copy(std::begin(r0), std::end(r0), ltm.ltmLuxInterpTab.rows[0].params);
    std::copy(std::begin(r1), std::end(r1), ltm.ltmLuxInterpTab.rows[1].params);
    ltm.ltmCurveInterpTab.validSize = 3;
    ltm.ltmCurveInterpTab.rows[2].region = 90;
    for (u32 j = 0; j < 65; ++j) {
        ltm.ltmCurveInterpTab.rows[0].params[j] = std::min(64u * j, 4095u);
        ltm.ltmCurveInterpTab.rows[1].params[j] = std::min(96u * j, 4095u);
        ltm.ltmCurveInterpTab.rows[2].params[j] = std::min(128u * j, 4095u);
    }
    env.info->aeMode = 1;
    env.info->luxIndex = 300;
    env.info->lumaDiff = 40;
    if (ISP_LTM20_SW_Initial(env.ctx) != 0) {
        state.SkipWithError("loop set-up failed");
        return;
    }
    for (auto _ : state) {
        env.Next_Frame();
        benchmark::DoNotOptimize(ISP_LTM20_SW_Execute(env.ctx));
    }
    // Proof the loop measured: the last frame's cuts and contrast.
    const isp_ltm20_sw_t *sw = ISP_LTM20_SW_Object(env.ctx);
    state.counters["lowCut"] = sw->lowCut;
    state.counters["highCut"] = sw->highCut;
    state.counters["contrastQ8"] = sw->contrast;
}
BENCHMARK(BM_LtmSwExecute)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
