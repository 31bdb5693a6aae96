#pragma once
// Mode register lists of the ov13850 description (each carries the full start-up and mode programming).
#include "sensor_driver.h"

extern reg_setting_t ov13850_4224x3136_regs[258];
extern reg_setting_t ov13850_1920x1080_regs[259];
