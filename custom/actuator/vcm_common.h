#pragma once
// The two voice-coil actuators take their position the same way: a two-byte word without a
// register address, 10 position bits at bits 4 to 13.
#include "actuator_driver.h"

s32 Vcm_Init_List(reg_list_t *list);
s32 Vcm_Append_Position(const actuator_position_t *positions, reg_list_t *list);
