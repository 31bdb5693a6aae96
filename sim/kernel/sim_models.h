#pragma once
// Start and stop functions of the device models listed in sim_models.cpp.
#include "sim_node.h"

s32 Sim_Dmi_Start(const sim_board_t *board);
void Sim_Dmi_Stop(void);
