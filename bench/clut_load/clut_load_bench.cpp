// The colour lookup block's cube loads on the simulated board: the load Initial runs (the default
// cube, 14,831 immediate register writes) and one CLUT_SET event (the Sat130 cube), which holds
// the node's mutex and the command register's Lock for its whole length.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>

#include "clut/clut20/isp_clut20.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "log.h"
#include "isp_node_types.h"
#include "isp/sim_isp_test.h"
#include "sim_test.h"

namespace {

// A board with one camera's hardware interface and a context holding only the CLUT object.
class clut_board {
public:
    clut_board()
    {
        char dir[] = "/tmp/lumacam-bench-XXXXXX";
        if (mkdtemp(dir) != nullptr) root = dir;
        Sim_Test_Set_Root((root + "/simroot").c_str());
        Log_Init();
        Log_Set_Level(0x1111111111111ul, 0, 0);  // errors only
        // Without the register buffer every immediate write would silently do nothing.
        ok = ISP_Hw_If_Acquire(&hw, 1, 0) == 0 && hw->pRegCmdBuf != nullptr;
        ctx.regImages = g_ispGlobalSharedInfo.regImage;
        ctx.modules[ISP_MOD_CLUT] = &clut;
        // The TOP word that says the hardware has the block.
        g_ispGlobalSharedInfo.regImage[0].reg[(ISP_CLUT_TOP_HW - ISP_REG_IMAGE_BASE) / 4] |= 1u << 19;
    }
    ~clut_board()
    {
        if (hw != nullptr) ISP_Hw_If_Release(&hw);
        ISP_Hw_If_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        Sim_Test_Reset();
        Log_Test_Reset();
        if (!root.empty()) {
            const std::string cmd = "rm -rf '" + root + "'";
            (void)!system(cmd.c_str());
        }
    }
    std::string root;
    isp_hw_if_t *hw = nullptr;
    isp_submod_t clut{};
    isp_ctx_t ctx{};
    bool ok = false;
};

void BM_Clut_Initial_Load(benchmark::State &state)
{
    clut_board b;
    if (!b.ok) {
        state.SkipWithError("no hardware interface");
        return;
    }
    for (auto _ : state) CLUT20_Set_Function(&b.ctx, 1);
    if (Sim_Isp_Test_Reg(ISP_CLUT_CTRL) >> 12 != ((3u | 7u << 4))) state.SkipWithError("the load did not reach the board");
    state.counters["writes"] = 14831;
}
BENCHMARK(BM_Clut_Initial_Load)->Unit(benchmark::kMillisecond);

void BM_Clut_Set_Event(benchmark::State &state)
{
    clut_board b;
    if (!b.ok) {
        state.SkipWithError("no hardware interface");
        return;
    }
    for (auto _ : state) {
        node_event_t e{META_EVT_STATUS_PENDING, 0, ISP_CLUT_EVT_SET, META_EVT_DIRT_WRITE, 2, 0, nullptr, 0, 0};
        if (ISP_CLUT20_API_Handle_Evt(&b.ctx, &e) != 0) state.SkipWithError("CLUT_SET refused");
    }
}
BENCHMARK(BM_Clut_Set_Event)->Unit(benchmark::kMillisecond);

}  // namespace
