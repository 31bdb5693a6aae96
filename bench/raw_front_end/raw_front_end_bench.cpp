// The per-frame work of the two heaviest raw front-end blocks on a context without pools (the
// appends fail at once, so the figures are the computation's): NP's Execute in DOL3 (three profile
// interpolations of 128 entries, 128 blended entries, fit orders 5) and CMB's Execute in DOL4
// (curve, gain and lux tables, three black-level rows, the merge terms and blend).
// The log is off.
#include <benchmark/benchmark.h>

#include <memory>

#include "cmb/cmb20/isp_cmb20.h"
#include "isp_submod_create.h"
#include "log.h"
#include "np/np20/isp_np20.h"

namespace {

struct bench_ctx {
    isp_ctx_t ctx{};
    isp_info_t info{};
    isp_caps_t caps{};
    std::unique_ptr<tune_isp_params_t> tune = std::make_unique<tune_isp_params_t>();
    std::unique_ptr<calibration_params_t> calib = std::make_unique<calibration_params_t>();
    bench_ctx(u32 mode)
    {
        ctx.info = &info;
        ctx.caps = &caps;
        ctx.share = ctx.statsState = &info.stats;
        ctx.regImages = g_ispGlobalSharedInfo.regImage;
        caps.hwDelay = 1;
        info.hdrMode = mode;
        info.pTuneIsp = tune.get();
        info.pCalib = calib.get();
        info.stats.ispGain = 4096;
        info.maxSensorGain = 1u << 20;
        for (u32 e = 0; e < 4; ++e) info.sensorGain[e] = 3000 + 500 * e;
        info.expRatio[0] = info.expRatio[1] = info.expRatio[2] = 8 * 4096;
        info.triggerGain = 3000;
        info.luxIndex = 300;
        // Every table with several rows, so each lookup interpolates.
        for (u32 r = 0; r < 4; ++r) {
            const u32 gain = 1024u << r;
            auto fill = [&](auto &tab) {
                tab.validSize = 4;
                tab.rows[r].region = gain;
                for (auto &p : tab.rows[r].params) p = 10 + 20 * r;
            };
            fill(calib->noise.calNoiseProfileDOLTab);
            fill(calib->noise.calNpShiftDOL);
            fill(calib->blc.calBlcGainTab);
            fill(tune->cmb.cmbLutTab);
            fill(tune->cmb.cmbGainInterpTab);
            fill(tune->cmb.cmbLuxInterpTab);
        }
        tune->np.npTuneEnable = 1;
        tune->np.npLGain = tune->np.npMGain = tune->np.npSGain = 128;
        tune->np.npTransGainLM = tune->np.npTransGainMS = 512;
        tune->np.npFitOrderLM = tune->np.npFitOrderMS = 5;
        // CMB's thresholds as NP reads them: transitions inside the axis.
        *Isp_Reg_Word(&g_ispGlobalSharedInfo.regImage[0], 0x83C00CECu) = 64u | (1024u << 16);
        *Isp_Reg_Word(&g_ispGlobalSharedInfo.regImage[0], 0x83C00CF0u) = 64u | (1024u << 16);
    }
};

hw_pipe_entry_t k_npRow = {ISP_MOD_NP, ISP_DOMAIN_RAW, 1, 0, 0, ISP_NP20_Create};
hw_pipe_entry_t k_cmbRow = {ISP_MOD_CMB, ISP_DOMAIN_RAW, 1, 0, 0, ISP_CMB20_Create};

void BM_NpExecuteDol3(benchmark::State &state)
{
    Log_Init();
    Log_Set_Level(0, 0, 0);
    bench_ctx b(2);
    ISP_NP20_Create(&b.ctx, &k_npRow);
    ISP_NP20_Initial(&b.ctx);
    for (auto _ : state) {
        b.ctx.frameNum++;
        if (b.ctx.frameNum % 100u == 0) b.ctx.frameNum++;  // no per-entry debug frames
        benchmark::DoNotOptimize(ISP_NP20_Execute(&b.ctx));
    }
    ISP_NP20_Destroy(&b.ctx);
}
BENCHMARK(BM_NpExecuteDol3)->Unit(benchmark::kMicrosecond);

void BM_CmbExecuteDol4(benchmark::State &state)
{
    Log_Init();
    Log_Set_Level(0, 0, 0);
    bench_ctx b(5);
    ISP_CMB20_Create(&b.ctx, &k_cmbRow);
    ISP_CMB20_Initial(&b.ctx);
    for (auto _ : state) {
        b.ctx.frameNum++;
        benchmark::DoNotOptimize(ISP_CMB20_Execute(&b.ctx));
    }
    ISP_CMB20_Destroy(&b.ctx);
}
BENCHMARK(BM_CmbExecuteDol4)->Unit(benchmark::kMicrosecond);

}  // namespace
