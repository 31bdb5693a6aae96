// Registers whose reads the hardware answers, not the last write. Later models add their rows
// here (line length, frame counters, idle bits, read-backs, per-bank copies).
#include "isp/sim_isp_internal.h"

namespace {

constexpr u32 k_regVersion = 0x83C000DCu;    // bits 0-7: hardware version
constexpr u32 k_regPageMode = 0x83C000D8u;   // bit 8: full-page mode; bits 0-7: PD type and mode
constexpr u32 k_regHwWord1 = 0x83C000E8u;
constexpr u32 k_regHwWord2 = 0x83C000ECu;
constexpr u32 k_hwVersion = 2u;
constexpr u32 k_fullPageBit = 1u << 8;

u32 Read_Version(u32, u32 stored) { return (stored & ~0xFFu) | k_hwVersion; }
u32 Read_Page_Mode(u32, u32) { return Sim_Isp_State().fullPage ? k_fullPageBit : 0u; }
u32 Read_All_Ones(u32, u32) { return 0xFFFFFFFFu; }

}  // namespace

const sim_isp_reg_hook_t g_simIspRegHooks[] = {
    {k_regVersion, k_regVersion, Read_Version, nullptr},
    {k_regPageMode, k_regPageMode, Read_Page_Mode, nullptr},
    {k_regHwWord1, k_regHwWord2, Read_All_Ones, nullptr},
};
const size_t g_simIspRegHookCount = sizeof g_simIspRegHooks / sizeof g_simIspRegHooks[0];
