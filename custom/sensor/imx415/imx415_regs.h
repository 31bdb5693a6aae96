#pragma once
// Mode register lists of the imx415 description (each carries the full start-up and mode programming).
#include "sensor_driver.h"

extern reg_setting_t imx415_1920x1080_regs[201];
extern reg_setting_t imx415_3264x2160_regs[201];
