#pragma once
// The CSI receive path as the simulated driver presents it.
//
// Power and clock words (register file, 0x17000000 up): the PHY power of PHY pair p at
// 0x17000000 + p (pair 0: PHY channels 0 and 1, pair 1: channels 2 and 3), the clock of CSI-2
// controller i at 0x17010000 + i (in Hz), the power of CSI-DMA channel i at 0x17020000 + i. The
// inspection shows them per link i (CSI-2 controller i, CSI-DMA channel i and the PHY pair of
// channel i).
//
// Information register of each CSI-2 controller (its base + 0: 0x14280000, 0x14290000,
// 0x142E0000, 0x142F0000): lanes in bits 0-2, streams in bits 4-6; 0 after reset. The board's
// fault options "faults": {"csiLanes": n, "csiStreams": n} (0 to 7) set those fields on every
// controller, for a link the hardware reports as unusable.
#include "os_types.h"

struct sim_board_t;

constexpr u32 SIM_CSI_LINK_NUM = 4;
constexpr u32 SIM_CSI_PHY_POWER_WORD = 0x17000000u;
constexpr u32 SIM_CSI_CLOCK_WORD = 0x17010000u;
constexpr u32 SIM_CSI_DMA_POWER_WORD = 0x17020000u;
constexpr u32 SIM_CSI2_BASE[SIM_CSI_LINK_NUM] = {0x14280000u, 0x14290000u, 0x142E0000u, 0x142F0000u};

// Read hook of the CSI-2 information registers (g_simIspRegHooks).
u32 Sim_Csi_Read_Info(u32 addr, u32 stored);

// Model start and stop (sim/kernel/sim_models.cpp): reads the fault options.
s32 Sim_Csi_Start(const sim_board_t *board);
void Sim_Csi_Stop(void);

// ---- Test interface ----

// One link as the power and clock words leave it.
typedef struct sim_csi_link_t {
    u32 csiClockHz;   // 0x17010000 + link
    bool dmaPowered;  // 0x17020000 + link is not 0
    bool phyPowered;  // the word of the link's PHY pair is not 0
    bool up;          // clocked and both powered
} sim_csi_link_t;

// The link's state; all zero for a link above 3.
sim_csi_link_t Sim_Csi_Test_Link(u32 link);
