#pragma once
// Mode register lists of the ov13858 description (each carries the full start-up and mode programming).
#include "sensor_driver.h"

extern reg_setting_t ov13858_4224x3136_regs[188];
extern reg_setting_t ov13858_1920x1080_regs[201];
