// The simulated CSI receive path: the CSI-2 information registers with their fault options, and
// the per-link view of the power and clock words.
#include "isp/sim_csi.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <string>

#include "isp/sim_isp.h"
#include "sim_board.h"
#include "sim_node.h"

namespace {

constexpr u32 k_fieldMax = 7;  // three-bit fields
constexpr u32 k_lanesMask = 0x7u;
constexpr u32 k_streamsShift = 4;

struct sim_csi_state {
    bool lanesSet = false;
    bool streamsSet = false;
    u32 lanes = 0;
    u32 streams = 0;
};

// Under Sim_Mutex().
sim_csi_state &State(void)
{
    static auto *state = new sim_csi_state;
    return *state;
}

// A three-bit fault option; absent leaves *set false.
bool Field_Option(const cJSON *faults, const char *key, bool *set, u32 *out, std::string *error)
{
    *set = false;
    const cJSON *v = faults != nullptr ? cJSON_GetObjectItemCaseSensitive(faults, key) : nullptr;
    if (v == nullptr) return true;
    const double d = cJSON_IsNumber(v) ? v->valuedouble : -1.0;
    if (!(d >= 0.0 && d <= k_fieldMax) || d != static_cast<double>(static_cast<u32>(d))) {
        *error = std::string("faults.") + key + " must be a whole number from 0 to 7";
        return false;
    }
    *set = true;
    *out = static_cast<u32>(d);
    return true;
}

}  // namespace

u32 Sim_Csi_Read_Info(u32, u32 stored)
{
    const sim_csi_state &s = State();
    u32 v = stored;
    if (s.lanesSet) v = (v & ~k_lanesMask) | s.lanes;
    if (s.streamsSet) v = (v & ~(k_lanesMask << k_streamsShift)) | (s.streams << k_streamsShift);
    return v;
}

s32 Sim_Csi_Start(const sim_board_t *board)
{
    sim_lock_guard_t lock(Sim_Mutex());
    sim_csi_state &s = State();
    s = sim_csi_state{};
    std::string error;
    const cJSON *faults = board->faults.get();
    if (!Field_Option(faults, "csiLanes", &s.lanesSet, &s.lanes, &error) ||
        !Field_Option(faults, "csiStreams", &s.streamsSet, &s.streams, &error)) {
        Sim_Print("board %s: %s", board->source.c_str(), error.c_str());
        s = sim_csi_state{};
        return -EINVAL;
    }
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
