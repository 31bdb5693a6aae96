#pragma once
// Mode register lists of the ov08d10 description (each carries the full start-up and mode programming).
#include "sensor_driver.h"

extern reg_setting_t ov08d10_3264x2448_regs[127];
extern reg_setting_t ov08d10_1920x1080_regs[142];
