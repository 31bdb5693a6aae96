#pragma once
// Mode register lists of the ov5647 description (each carries the full start-up and mode programming).
#include "sensor_driver.h"

extern reg_setting_t ov5647_2592x1944_regs[100];
extern reg_setting_t ov5647_1280x720_regs[104];
