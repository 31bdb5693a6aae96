// AWB_Process per frame on a 1920 x 1080 statistics buffer (32 x 32 AAC blocks of 1,920 pixels),
// linear mode, timed per stage of the three-frame cycle: BM_AwbStage/0 the statistics stage,
// /1 the block-weight stage, /2 the estimation stage. The scene is a chart-like spread of block
// colours around a 4000 K light (every block in the calibration band, most in a light area).
// The Empty variants have no zone rows; the Zones variants ten detect, ten mislead and ten extra
// colour rows, each covering the whole plane so every row visits every block. The log is off: the
// figures are the algorithm's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "awb20_core.h"
#include "awb20_ctx.h"
#include "isp_uapi.h"
#include "log.h"

namespace {

// Seven lights on the simulated sensor's line (R = 0.5 (T/6500)^-1.2, B = 0.6 (T/6500)^1.2, G 512).
void Calibration(cal_wb_params_t *cal)
{
    memset(cal, 0, sizeof(*cal));
    const double kelvin[7] = {2300, 2856, 4000, 4150, 5003, 6504, 7500};
    cal->awbLightSource.validSize = 7;
    for (u32 k = 0; k < 7; k++) {
        const double s = kelvin[k] / 6500.0;
        cal->awbLightSource.rows[k].region = k;
        cal->awbLightSource.rows[k].params[0] = static_cast<s32>(std::lround(512 * 0.5 * std::pow(s, -1.2)));
        cal->awbLightSource.rows[k].params[1] = 512;
        cal->awbLightSource.rows[k].params[2] = static_cast<s32>(std::lround(512 * 0.6 * std::pow(s, 1.2)));
    }
    cal->calWbStaticWb[0] = 512;
    cal->calWbStaticWb[1] = cal->calWbStaticWb[2] = 256;
    cal->calWbStaticWb[3] = 427;
    cal->calWBLuxThr[0] = 100;
    cal->calWBLuxThr[1] = 400;
    for (cal_awb_mesh_t *m : {&cal->awbMeshLow, &cal->awbMeshHigh}) {
        for (u32 i = 0; i < 15; i++) {
            m->calWbRGPos[i] = static_cast<u32>(std::lround(4096 * 0.3 * std::pow(8.0, i / 14.0)));
            m->calWbBGPos[i] = static_cast<u32>(std::lround(4096 * 0.12 * std::pow(1.0 / 0.12, i / 14.0)));
        }
        for (u32 i = 0; i < 225; i++) {
            m->calWbRgbGWeightMesh[i] = 256;
            m->calWbColorTempMesh[i] = 2000 + 20 * i;
        }
    }
}

std::vector<u8> Stats()
{
    std::vector<u8> buf(ISP_STATS_BUF_SIZE, 0);
    auto *s = reinterpret_cast<isp_stats_buf_t *>(buf.data());
    const double r0 = 0.5 * std::pow(4000 / 6500.0, -1.2), b0 = 0.6 * std::pow(4000 / 6500.0, 1.2);
    constexpr u32 cells = 480;
    for (u32 k = 0; k < 1024; k++) {
        // +-20 % around the light in R and B, a level ramp in G.
        const double fr = 0.8 + 0.4 * (k % 32) / 31.0, fb = 0.8 + 0.4 * (k / 32) / 31.0;
        const u32 g = 800 + (k * 7) % 1600;
        const u32 r = static_cast<u32>(g * r0 * fr), b = static_cast<u32>(g * b0 * fb);
        s->aacR[k] = Isp_Stats_Aac_Entry(0, static_cast<u64>(r) * cells, cells);
        s->aacG[k] = Isp_Stats_Aac_Entry(0, static_cast<u64>(g) * cells, 2 * cells);
        s->aacB[k] = Isp_Stats_Aac_Entry(0, static_cast<u64>(b) * cells, cells);
    }
    return buf;
}

template <typename T>
void Whole_Plane_Rows(T &t, std::initializer_list<s32> row)
{
    t.validSize = 10;
    for (u32 r = 0; r < 10; r++) {
        t.rows[r].region = 0;
        u32 i = 0;
        for (s32 p : row) t.rows[r].params[i++] = p;
    }
}

struct Awb_Bench {
    std::unique_ptr<cal_wb_params_t> cal = std::make_unique<cal_wb_params_t>();
    tune_awb_params_t tuning;
    std::vector<u8> stats = Stats();
    void *handle = nullptr;
    awb_input_t in{};
    awb_output_t out{};
    explicit Awb_Bench(bool zones)
    {
        Log_Init();
        Log_Set_Level(0, 0, 0);  // the algorithm's time, not the log's
        Calibration(cal.get());
        AWB_Default_Tuning(&tuning);
        if (zones) {
            Whole_Plane_Rows(tuning.awbDetectZone, {1, 0, 1000, 10, 0, 4095, 0, -2000, 2000, 2000, -2000});
            Whole_Plane_Rows(tuning.awbMisleadColorZone,
                             {1, 7, 0, 1000, 10, 0, 4095, 0, 2000, 10, -2000, 2000, 2000, -2000});
            Whole_Plane_Rows(tuning.awbExtraColorZone,
                             {1, 0, 1000, 10, 0, 4095, 0, 10, 5, -2000, 2000, 2000, -2000, 7, 64, 256, 256});
        }
        awb_init_params_t init{};
        init.awbMode = 1;
        init.pWbCalib = cal.get();
        AWB_Init(&handle, &init);
        u16 d, s;
        u8 sh;
        AWB_Set_Parameters(handle, &tuning, &d, &s, &sh);
        in.awbEnable = 1;
        in.pStats = stats.data();
        in.blkTotalPixel = 1920;
        in.luxIdx = 300;
        in.aeContrast = 20;
    }
    ~Awb_Bench() { AWB_Deinit(handle); }
    void Frame()
    {
        in.frameN++;
        AWB_Process(handle, &in, &out);
        for (u32 c = 0; c < 3; c++) in.previousGain[c] = out.awbGain[c];
    }
    // Runs frames until the next frame is of `stage`.
    void To_Stage(u32 stage)
    {
        while (static_cast<awb_context_t *>(handle)->stageCounter % 3 != stage) Frame();
    }
};

void Run(benchmark::State &state, bool zones)
{
    const u32 stage = static_cast<u32>(state.range(0));
    Awb_Bench b(zones);
    for (u32 i = 0; i < 30; i++) b.Frame();  // a few cycles in
    for (auto _ : state) {
        state.PauseTiming();
        b.To_Stage(stage);
        state.ResumeTiming();
        b.Frame();
    }
    state.counters["stable"] = b.out.stable;
}

void BM_AwbStageEmpty(benchmark::State &state) { Run(state, false); }
void BM_AwbStageZones(benchmark::State &state) { Run(state, true); }
BENCHMARK(BM_AwbStageEmpty)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_AwbStageZones)->Arg(0)->Arg(1)->Arg(2);

// The estimation stage with four faces in the record: face AWB off (0) or on with NR (1).
void BM_AwbEstimationFaces(benchmark::State &state)
{
    Awb_Bench b(true);
    auto *ctx = static_cast<awb_context_t *>(b.handle);
    face_info_t faces{};
    faces.faceNum = 4;
    faces.detectImgWidth = 1920;
    faces.detectImgHeight = 1080;
    for (u32 f = 0; f < 4; f++) {
        faces.faces[f] = {f, 300 + 350 * f, 400, 240, 280};
        faces.confidence[f] = 90;
    }
    b.in.face = &faces;
    ctx->faceAwbParam = {static_cast<u32>(state.range(0)), 1, 100, 8, 120, 10, 100, 20, 60, 256, 256};
    for (u32 i = 0; i < 30; i++) b.Frame();
    for (auto _ : state) {
        state.PauseTiming();
        b.To_Stage(2);
        state.ResumeTiming();
        b.Frame();
    }
    state.counters["faceProb"] = ctx->faceProb;
}
BENCHMARK(BM_AwbEstimationFaces)->ArgName("face")->Arg(0)->Arg(1);

}  // namespace
