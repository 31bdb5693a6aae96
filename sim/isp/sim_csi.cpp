// The simulated CSI receive path: the CSI-2 information registers with their fault options, and
// the per-link view of the power and clock words.
#include "isp/sim_csi.h"

#include <optional>

#include "isp/sim_isp.h"
#include "sim_board.h"
#include "sim_node.h"

namespace {

constexpr u32 k_fieldMask = 0x7u;  // lanes in bits 0-2, streams in bits 4-6
constexpr u32 k_streamsShift = 4;

// The board's fault options (checked when the board was parsed), under Sim_Mutex().
struct sim_csi_state {
    std::optional<u32> lanes;
    std::optional<u32> streams;
};

sim_csi_state &State(void)
{
    static auto *state = new sim_csi_state;
    return *state;
}

}  // namespace

u32 Sim_Csi_Read_Info(u32, u32 stored)
{
    sim_lock_guard_t lock(Sim_Mutex());
    const sim_csi_state &s = State();
    u32 v = stored;
    if (s.lanes) v = (v & ~k_fieldMask) | (*s.lanes & k_fieldMask);
    if (s.streams) v = (v & ~(k_fieldMask << k_streamsShift)) | ((*s.streams & k_fieldMask) << k_streamsShift);
    return v;
}

s32 Sim_Csi_Start(const sim_board_t *board)
{
    sim_lock_guard_t lock(Sim_Mutex());
    State() = sim_csi_state{board->csiLanes, board->csiStreams};
    return 0;
}

void Sim_Csi_Stop(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    State() = sim_csi_state{};
}

sim_csi_link_t Sim_Csi_Test_Link(u32 link)
{
    sim_csi_link_t out{};
    if (link >= SIM_CSI_LINK_NUM) return out;
    out.csiClockHz = Sim_Isp_Reg_Stored(SIM_CSI_CLOCK_WORD + link);
    out.dmaPowered = Sim_Isp_Reg_Stored(SIM_CSI_DMA_POWER_WORD + link) != 0;
    out.phyPowered = Sim_Isp_Reg_Stored(SIM_CSI_PHY_POWER_WORD + link / 2) != 0;
    out.up = out.csiClockHz != 0 && out.dmaPowered && out.phyPowered;
    return out;
}
