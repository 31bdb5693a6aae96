// The geometry block and engine on the simulated board: the grid rebuild at 1920 x 1080 and
// 7680 x 4320, Initial's 42,044 immediate writes, the board's engine per 1080p frame (the mapping
// cached, and rebuilt after a LUT change), and the per-buffer run of event 0x31506 as the result
// thread makes it on every frame (its share of a 33 ms frame is the "frame%" counter).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gdc/gdc20/isp_gdc20.h"
#include "gdc_test_support.h"
#include "isp/sim_gdc.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "isp_node_types.h"
#include "log.h"
#include "sim_test.h"

namespace {

constexpr u32 k_w = 1920, k_h = 1080, k_sy = k_w * k_h, k_sc = k_sy / 2;
constexpr u32 k_inY = 0x70000000u, k_outY = 0xE0000000u;

// A board with one camera's hardware interface and a context holding only the geometry block,
// the synthetic calibration of mode 1 and a 1920 x 1080 stream.
class gdc_board {
public:
    gdc_board()
    {
        char dir[] = "/tmp/lumacam-bench-XXXXXX";
        if (mkdtemp(dir) != nullptr) root = dir;
        Sim_Test_Set_Root((root + "/simroot").c_str());
        Log_Init();
        Log_Set_Level(0, 0, 0);  // nothing: the bare context has no command pools to queue on
        ok = ISP_Hw_If_Acquire(&hw, 1, 0) == 0 && hw->pRegCmdBuf != nullptr;
        ISP_GDC20_Test_Reset();
        const auto words = Synthetic_Calibration(7, 6);
        memcpy(&cal->gdc, words.data(), sizeof cal->gdc);
        info.pCalib = cal.get();
        info.gdcMode = 1;
        share.displayWidth = k_w;
        share.displayHeight = k_h;
        ctx.info = &info;
        ctx.share = &share;
        ctx.regImages = g_ispGlobalSharedInfo.regImage;
        ctx.modules[ISP_MOD_GDC] = &gdc.common;
    }
    ~gdc_board()
    {
        if (hw != nullptr) ISP_Hw_If_Release(&hw);
        ISP_Hw_If_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        ISP_GDC20_Test_Reset();
        Sim_Test_Reset();
        Log_Test_Reset();
        if (!root.empty()) {
            const std::string cmd = "rm -rf '" + root + "'";
            (void)!system(cmd.c_str());
        }
    }
    // What Initial queues, written at once, and the engine's channels for one frame.
    void Program_Run()
    {
        ISP_GDC20_Initial(&ctx);
        for (u32 addr : {0x83d00170u, 0x83d001b4u, 0x83d001b8u, 0x83d001c0u, 0x83d001c4u, 0x83d001c8u, 0x83d001ccu,
                         0x83d001d0u, 0x83d001d4u, 0x83d001d8u, 0x83d001dcu})
            ISP_Write_Register(addr, *ISP_GDC20_Word(&gdc, addr));
        ISP_GDC20_Update_Lut(gdc.ctrl, 32, k_w, k_h, 3840, 2160, info.pCalib->gdc.calGdcGridNum);
        ISP_Write_Register(0x83d00270u, 0x80000000u);
        const u32 ch[4][3] = {{k_inY, k_w, k_sy}, {k_inY + k_sy, k_w, k_sc}, {k_outY, k_w, k_sy}, {k_outY + k_sy, k_w, k_sc}};
        for (u32 i = 0; i < 4; ++i)
            for (u32 f = 0; f < 3; ++f) ISP_Write_Register(0x83d00274u + 16 * i + 4 * f, ch[i][f]);
    }
    bool Ran_Clean() const
    {
        const auto runs = Sim_Gdc_Test_Runs();
        return !runs.empty() && runs.back().refused.empty();
    }
    std::string root;
    isp_hw_if_t *hw = nullptr;
    std::unique_ptr<calibration_params_t> cal = std::make_unique<calibration_params_t>();
    isp_info_t info{};
    isp_share_t share{};
    isp_gdc20_t gdc{};
    isp_ctx_t ctx{};
    bool ok = false;
};

void BM_Gdc_Update_Lut(benchmark::State &state)
{
    gdc_board b;
    if (!b.ok) {
        state.SkipWithError("no hardware interface");
        return;
    }
    const u32 w = static_cast<u32>(state.range(0)), h = static_cast<u32>(state.range(1));
    const u32 nw = w > 3840 ? 7680 : 3840, nh = w > 3840 ? 4320 : 2160;
    std::vector<u32> words = Synthetic_Calibration(w > 3840 ? 8 : 7, w > 3840 ? 7 : 6);
    memcpy(&b.cal->gdc, words.data(), sizeof b.cal->gdc);
    for (auto _ : state) {
        if (ISP_GDC20_Update_Lut(b.gdc.ctrl, 32, w, h, nw, nh, b.info.pCalib->gdc.calGdcGridNum) != 0)
            state.SkipWithError("rebuild refused");
    }
    state.counters["tiles"] = static_cast<double>(((w + 31) / 32) * ((h + 31) / 32));
}
BENCHMARK(BM_Gdc_Update_Lut)->Args({1920, 1080})->Args({7680, 4320})->Unit(benchmark::kMillisecond);

void BM_Gdc_Initial(benchmark::State &state)
{
    gdc_board b;
    if (!b.ok) {
        state.SkipWithError("no hardware interface");
        return;
    }
    for (auto _ : state) ISP_GDC20_Initial(&b.ctx);
    state.counters["writes"] = 42044;
}
BENCHMARK(BM_Gdc_Initial)->Unit(benchmark::kMillisecond);

// The board's engine on one 1080p frame: the mapping cached (every frame of a stream), or
// rebuilt because a LUT word changed before the run.
void BM_Sim_Gdc_Frame(benchmark::State &state)
{
    gdc_board b;
    if (!b.ok) {
        state.SkipWithError("no hardware interface");
        return;
    }
    b.Program_Run();
    const bool remap = state.range(0) != 0;
    ISP_Write_Register(0x83d001bcu, 1);
    u32 knot = 0;
    for (auto _ : state) {
        if (remap) {
            state.PauseTiming();
            knot = Sim_Gdc_Test_Lut_Bank(0)[0];
            state.ResumeTiming();
            ISP_Write_Register(0x83d282f0u, knot);  // bank 0 stays selected after the rebuild
        }
        ISP_Write_Register(0x83d001bcu, 1);
        ISP_Write_Register(0x83d00018u, 3);
    }
    if (!b.Ran_Clean()) state.SkipWithError("the board refused the run");
}
BENCHMARK(BM_Sim_Gdc_Frame)->ArgName("remap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Event 0x31506 as the result thread handles it for every stream-1 buffer: programming, the
// board's run, polls and the status words. "frame%" is its share of a 33.3 ms frame.
void BM_Gdc_Buffer_Run(benchmark::State &state)
{
    gdc_board b;
    if (!b.ok) {
        state.SkipWithError("no hardware interface");
        return;
    }
    b.Program_Run();
    hw_buf_t in{}, out{};
    in.size = out.size = k_sy + k_sc;
    in.ispAddr = k_inY;
    out.ispAddr = k_outY;
    hw_buf_t *pair[2] = {&in, &out};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        node_event_t e{META_EVT_STATUS_PENDING, 0, 0x31506u, META_EVT_DIRT_WRITE, 0, 0, pair, 0, 0};
        if (ISP_GDC20_Handle_Evt(&b.ctx, &e) != 0) state.SkipWithError("0x31506 refused");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!b.Ran_Clean()) state.SkipWithError("the board refused the run");
    state.counters["frame%"] = benchmark::Counter(seconds * 100.0 * 30.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Gdc_Buffer_Run)->Unit(benchmark::kMillisecond);

}  // namespace

