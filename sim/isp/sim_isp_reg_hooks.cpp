// Registers whose reads the hardware answers, not the last write. Later models add their rows
// here (line length, frame counters, idle bits, read-backs, per-bank copies).
#include "isp/sim_csi.h"
#include "isp/sim_ddr.h"
#include "isp/sim_isp_internal.h"
#include "sim_board.h"
#include "sim_node.h"

namespace {

constexpr u32 k_regDate = 0x83C000D4u;       // version date
constexpr u32 k_regVersion = 0x83C000DCu;    // bits 0-7: hardware version
constexpr u32 k_regPageMode = 0x83C000D8u;   // bit 8: full-page mode; bits 0-7: PD type and mode
constexpr u32 k_regHwWord1 = 0x83C000E8u;
constexpr u32 k_regHwWord2 = 0x83C000ECu;
constexpr u32 k_hwVersion = 2u;
constexpr u32 k_fullPageBit = 1u << 8;

constexpr u32 k_hwDate = 0x20230816u;

// The board's "isp" options "version" and "modeWord" (defaults without a board).
u32 Read_Version(u32, u32 stored)
{
    const sim_board_t *board = Sim_Board();
    return (stored & ~0xFFu) | (board != nullptr ? board->ispVersion & 0xFFu : k_hwVersion);
}
u32 Read_Page_Mode(u32, u32)
{
    const sim_board_t *board = Sim_Board();
    return (board != nullptr ? board->ispModeWord : 0u) | (Sim_Isp_State().fullPage ? k_fullPageBit : 0u);
}
u32 Read_Date(u32, u32) { return k_hwDate; }
u32 Read_All_Ones(u32, u32) { return 0xFFFFFFFFu; }

}  // namespace

const sim_isp_reg_hook_t g_simIspRegHooks[] = {
    {k_regDate, k_regDate, Read_Date, nullptr},
    {k_regVersion, k_regVersion, Read_Version, nullptr},
    {k_regPageMode, k_regPageMode, Read_Page_Mode, nullptr},
    {k_regHwWord1, k_regHwWord2, Read_All_Ones, nullptr},
    {SIM_CSI2_BASE[0], SIM_CSI2_BASE[0], Sim_Csi_Read_Info, nullptr},
    {SIM_CSI2_BASE[1], SIM_CSI2_BASE[1], Sim_Csi_Read_Info, nullptr},
    {SIM_CSI2_BASE[2], SIM_CSI2_BASE[2], Sim_Csi_Read_Info, nullptr},
    {SIM_CSI2_BASE[3], SIM_CSI2_BASE[3], Sim_Csi_Read_Info, nullptr},
    {SIM_REG_DAR0_CTRL, SIM_REG_DAR0_CTRL, Sim_Ddr_Ctrl_Read, Sim_Ddr_Ctrl_Write},
};
const size_t g_simIspRegHookCount = sizeof g_simIspRegHooks / sizeof g_simIspRegHooks[0];
