// Reset values of the simulated ISP's registers, as a real ISP comes up in every bank: the
// digital-gain block's gain and channel gains at unity, everything else 0. A block that
// publishes what it reads back then sees unity gains, not a black frame.
#include "isp/sim_isp_internal.h"

namespace {

struct reset_value {
    u32 addr;
    u32 value;
};
constexpr reset_value k_resetValues[] = {
    {0x83C011A0u, 4096u},                 // DGN digital gain 1.0
    {0x83C011A8u, 256u | 256u << 16},     // DGN R and Gr 1.0
    {0x83C011ACu, 256u | 256u << 16},     // DGN B and Gb 1.0
};

}  // namespace

u32 Sim_Isp_Reset_Value(u32 addr)
{
    for (const reset_value &r : k_resetValues)
        if (r.addr == addr) return r.value;
    return 0;
}
