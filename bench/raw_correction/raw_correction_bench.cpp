// The per-frame cost of the raw-correction blocks: LSC, DPC, CAC, RTNR and MVD Execute on camera
// 0's node of the simulated board, tuned two-row tables, one frame's batches queued and dropped
// per iteration (nothing is applied): the time of one iteration is the cost of one frame.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <memory>
#include <string>

#include "cac/cac20/isp_cac20.h"
#include "calibration_params.h"
#include "cmdr.h"
#include "dpc/dpc20/isp_dpc20.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "cmd_pool.h"
#include "isp_node.h"
#include "isp_node_internal.h"
#include "isp_submod_create.h"
#include "log.h"
#include "lsc/lsc20/isp_lsc20.h"
#include "mvd/mvd20/isp_mvd20.h"
#include "rtnr/rtnr20/isp_rtnr20.h"
#include "sim_test.h"
#include "thread_os.h"
#include "tune_params.h"

namespace {

// Fills an interpolation table with two valid rows at regions r0 and r1. The & 0x3F keeps each
// entry within 0..63, and the different multipliers make the rows differ at most indices: at j =
// 10, row 0 gets 71 & 63 = 7 and row 1 gets 53.
template <typename T>
void Two_Rows(T &t, u32 r0, u32 r1)
{
    t.validSize = 2;
    t.rows[0].region = r0;
    t.rows[1].region = r1;
    for (u32 j = 0; j < T::paramCount; ++j) {
        t.rows[0].params[j] = static_cast<typename T::word_t>((j * 7 + 1) & 0x3F);
        t.rows[1].params[j] = static_cast<typename T::word_t>((j * 5 + 3) & 0x3F);
    }
}

// Success is carried in ok instead of returning early, so a failed set-up skips the timed loop but
// still reaches the teardown, which releases whatever was created.
void BM_RawCorrectionExecute(benchmark::State &state)
{
    char dir[] = "/tmp/lumacam-bench-XXXXXX";
    // mkdtemp rewrites dir in place. If it fails, root stays empty, and the teardown tests for
    // that before it runs rm.
    const std::string root = mkdtemp(dir) != nullptr ? dir : "";
    Sim_Test_Set_Root((root + "/simroot").c_str());
    Log_Init();
    Log_Set_Level(0x1111111111111ul, 0, 0);  // errors only
    Thread_OS_Test_Set_Rt_Mode(THREAD_OS_RT_OFF);
    isp_hw_if_t *hw = nullptr;
    cmdr_t *cmdr = nullptr;
    auto tune = std::make_unique<tune_isp_params_t>();
    auto cal = std::make_unique<calibration_params_t>();
    // A bare context of camera 0: the five blocks, a per-frame pool, the shared register images.
    auto ctxStore = std::make_unique<isp_ctx_t>();
    auto info = std::make_unique<isp_info_t>();
    isp_caps_t caps = {};
    isp_stream_cfg_t streamCfg = {};
    caps.hwDelay = 1;
    isp_ctx_t *ctx = ctxStore.get();
    ctx->info = info.get();
    // share aliases info->stats, so the display size written through ctx->share below lands in
    // info.
    ctx->share = &info->stats;
    ctx->caps = &caps;
    ctx->streamCfg = &streamCfg;
    ctx->regImages = g_ispGlobalSharedInfo.regImage;
    cmd_pool_t *execPool = nullptr;
    bool ok = ISP_Hw_If_Acquire(&hw, 1, 0) == 0;
    if (ok) {
        cmdr_create_params_t p = {0, hw, 0, 0};
        cmdr = Cmdr_Create(&p);
        ok = cmdr != nullptr;
    }
    hw_pipe_entry_t rows[] = {{ISP_MOD_LSC, 0, 1, 0, 0, ISP_LSC20_Create}, {ISP_MOD_DPC, 0, 1, 0, 0, ISP_DPC20_Create},
                              {ISP_MOD_CAC, 0, 1, 0, 0, ISP_CAC20_Create}, {ISP_MOD_RTNR, 0, 1, 0, 0, ISP_RTNR20_Create},
                              {ISP_MOD_MVD, 0, 1, 0, 0, ISP_MVD20_Create}};
    // The && chain stops at the first failure, leaving the later blocks uncreated; the teardown
    // therefore checks each module pointer for null. Create and Query run for all five blocks
    // before the pool is made, because its configuration reads ctx->execCmdNum.
    for (hw_pipe_entry_t &r : rows) ok = ok && r.create(ctx, &r) == 0 && ctx->modules[r.modType]->Query(ctx) == 0;
    if (ok) {
        const cmd_pool_config_t cfg =
            Cmd_Pool_Config(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOL, ctx->execCmdNum, 8, "ISPExecCmd");
        execPool = Cmd_Pool_Create(cmdr, &cfg);
        ctx->execPool = execPool;
        ok = execPool != nullptr;
    }
    if (!ok) {
        state.SkipWithError("node set-up failed");
    } else {
        tune->lsc.lscTuneEnable = 1;
        Two_Rows(tune->lsc.lscGainInterpTab, 100, 800);
        tune->dpc.dpcTuneEnable = 1;
        Two_Rows(tune->dpc.dpcGainSwitchTab, 1024, 8192);
        Two_Rows(tune->dpc.dpcGainInterpTab, 1024, 8192);
        tune->rnr.rnrTuneEnable = 1;
        Two_Rows(tune->rnr.rnrGainSwitchTab, 1024, 8192);
        Two_Rows(tune->rnr.rnrGainInterpTab, 1024, 8192);
        Two_Rows(tune->rnr.rnrRadialLutTab, 1024, 8192);
        tune->mvd.mvdTuneEnable = 1;
        Two_Rows(tune->mvd.mvdGainSwitchTab, 1024, 8192);
        Two_Rows(tune->mvd.mvdGainInterpTab, 1024, 8192);
        // Three red and blue mesh positions, matching the pointNum of 3 set on the LSC block
        // below.
        const u32 rg[3] = {0x1400, 0x0C00, 0x1000}, bg[3] = {0x0A00, 0x1600, 0x1000};
        for (u32 i = 0; i < 3; ++i) {
            cal->lsc.calLscMeshRGPos[i] = rg[i];
            cal->lsc.calLscMeshBGPos[i] = bg[i];
        }
        ctx->info->pTuneIsp = tune.get();
        ctx->info->pCalib = cal.get();
        // A gain of 3000 lies strictly inside 1024..8192, and the lux index of 400 inside
        // 100..800, so a lookup of either against those bounds falls between the two rows.
        ctx->info->triggerGain = 3000;
        ctx->info->luxIndex = 400;
        ctx->info->wbGain[0] = 300;
        ctx->info->wbGain[1] = 256;
        ctx->info->wbGain[2] = 200;
        ctx->info->aeMode = 1;
        ctx->share->displayWidth = 1920;
        ctx->share->displayHeight = 1080;
        // The state Initial leaves, without a pool to queue on.
        reinterpret_cast<isp_lsc20_t *>(ctx->modules[ISP_MOD_LSC])->pointNum = 3;
        reinterpret_cast<isp_lsc20_t *>(ctx->modules[ISP_MOD_LSC])->smoothWeight = 30;
        ctx->frameNum = 20;
        for (auto _ : state) {
            // A new frame number for each pass, starting at 21, so every iteration queues as a
            // separate frame.
            ctx->frameNum += 1;
            ISP_LSC20_Execute(ctx);
            ISP_DPC20_Execute(ctx);
            ISP_CAC20_Execute(ctx);
            ISP_RTNR20_Execute(ctx);
            ISP_MVD20_Execute(ctx);
            // Dropping the queued batches is kept out of the measured time, yet must happen on
            // each pass so that they don't pile up in the pool. Pausing and resuming the timer has
            // a small cost of its own, which matters when comparing very short runs.
            state.PauseTiming();
            Cmd_Pool_Clear(ctx->execPool, ctx->frameNum + ctx->frameDelay);
            state.ResumeTiming();
        }
    }
    // Teardown runs in reverse order of creation: the blocks go while the pool still exists, the
    // pool before the cmdr it was created on, and the cmdr before the hardware interface it was
    // given.
    for (hw_pipe_entry_t &r : rows)
        if (ctx->modules[r.modType] != nullptr) ctx->modules[r.modType]->Destroy(ctx);
    if (execPool != nullptr) Cmd_Pool_Destroy(&execPool);
    if (cmdr != nullptr) Cmdr_Destroy(&cmdr);
    if (hw != nullptr) ISP_Hw_If_Release(&hw);
    ISP_Node_Test_Reset();
    Isp_Hw_Buf_Test_Reset();  // the heap and ISP-Mem descriptors the blocks' SRAM pools opened
    Sim_Test_Reset();
    Log_Test_Reset();
    if (!root.empty()) {
        // The ! uses the result of system, since a plain cast to void does not silence GCC's
        // unused-result warning; a failed removal is ignored.
        std::string cmd = "rm -rf '" + root + "'";
        (void)!system(cmd.c_str());
    }
}
// With UseRealTime, wall time instead of CPU time decides how many iterations run.
BENCHMARK(BM_RawCorrectionExecute)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
