// The simulation's own cost per camera-frame: one statistics block and one rendered 1080p
// output frame (converted as the output path converts: the power-on words, BT.709 full range),
// the work the frame engine does per frame besides posting events.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "isp/sim_render.h"
#include "isp/sim_stats.h"

namespace {

sim_stats_regs_t Regs(void)
{
    sim_stats_regs_t r{};
    r.aep1 = 0x01;
    r.aepSize = 1920 | (1024u << 16);
    r.aacSize = r.aepSize;
    r.aacThr = 1023u << 8;
    r.afPos = 480 | (270u << 16);
    r.afSize = 960 | (540u << 16);
    r.afCount = 9 | (9u << 4);
    return r;
}

void BM_Statistics_Block(benchmark::State &state)
{
    sim_stats_frame_t f;
    f.expTimeUs = 10000;
    f.lineTime = 1.0 / (30 * 1125);
    f.activeLines = 1068;
    f.lensPosition = 400;
    auto out = std::make_unique<isp_stats_buf_t>();
    const sim_stats_regs_t r = Regs();
    for (auto _ : state) {
        f.frame++;
        Sim_Stats_Compute(f, r, out.get());
        benchmark::DoNotOptimize(out->aay[10]);
    }
}
BENCHMARK(BM_Statistics_Block);

// A steady exposure: rows come from the cache; a changing one rebuilds them every frame.
void BM_Render_1080p_Nv12(benchmark::State &state)
{
    const bool changing = state.range(0) != 0;
    v4l2_pix_format_mplane fmt{};
    fmt.width = 1920;
    fmt.height = 1080;
    fmt.pixelformat = V4L2_PIX_FMT_NV12;
    std::vector<u8> buf(1920 * 1080 * 3 / 2);
    sim_scene_t scene;
    sim_render_cache_t cache;
    double scale = 1000;
    for (auto _ : state) {
        if (changing) scale *= 1.05;
        if (scale > 4000) scale = 1000;
        Sim_Render_Frame(buf.data(), buf.size(), fmt, scene, 1, scale, &cache);
        benchmark::DoNotOptimize(buf[1000]);
    }
}
BENCHMARK(BM_Render_1080p_Nv12)->Arg(0)->Arg(1);

}  // namespace
