// ov5647 description: 2-lane 5 MP sensor at 0x36.
#include "ov5647_regs.h"
#include "sensor_desc.h"

namespace {
const power_setting_t ov5647_power_up[] = {{6, 0, 0, 3, 500000}};
const power_setting_t ov5647_power_down[] = {{6, 1, 1, 3, 10000}};

// Kept per mode because the line limits differ, 2880 and 2860. A gain of 65535 is just under 64x,
// and the fill rounds it down to 65472.
sensor_exp_params_t ov5647_2592x1944_exp = {1, {2880, 0, 0, 0}, 1, 65535, 1024};
sensor_exp_params_t ov5647_1280x720_exp = {1, {2860, 0, 0, 0}, 1, 65535, 1024};

// 0x0100 comes last, once the other registers are set, and is followed by a wait of about 0.33 s.
reg_setting_t ov5647_stream_on_regs[] = {
    {0x4809, 0x3F, 0}, {0x4800, 0x04, 500}, {0x4202, 0x00, 500}, {0x300D, 0x00, 500}, {0x0100, 0x01, 327680},
};
reg_setting_t ov5647_stream_off_regs[] = {{0x4800, 0x25, 20000}, {0x0100, 0x00, 1280}};

constinit sensor_driver_t ov5647_sensor_driver = {
    .reserved0 = 0,
    .i2cAddr = 0x36,
    .auxPort = 0,
    .dataWidth = 1,
    .addrWidth = 2,
    .name = "ov5647",
    .bayerPattern = 2,
    .chipId = 0x56,
    .chipIdReg = 0x300A,
    .chipIdMask = 0xFFFF,
    .powerUpSettings = ov5647_power_up,
    .powerUpCnt = 1,
    .powerDownSettings = ov5647_power_down,
    .powerDownCnt = 1,
    .initRegList = Empty_Reg_List(1, 2),
    .modes = {
        {15, 30, SENSOR_HDR_MODE_NORMAL, 0, 0, 2592, 1944, 2860, 1, &ov5647_2592x1944_exp,
         Reg_List(ov5647_2592x1944_regs, 1, 2), 0, 250 * MBPS},
        {15, 30, SENSOR_HDR_MODE_NORMAL, 0, 0, 1280, 720, 1620, 1, &ov5647_1280x720_exp,
         Reg_List(ov5647_1280x720_regs, 1, 2), 0, 250 * MBPS},
    },
    .sensorWidth = 1920,
    .sensorHeight = 1080,
    .streamOnRegList = Reg_List(ov5647_stream_on_regs, 1, 2),
    .streamOffRegList = Reg_List(ov5647_stream_off_regs, 1, 2),
    .Fill_Exposure_Reg = OV5647_Fill_Exposure_Reg,
    .expDelay = 2,
    .reserved1 = 0,
};
}  // namespace

// Returns the description itself, not a copy, so changes made through the pointer reach its other
// users and are carried into twins made later.
sensor_driver_t *Load_Ov5647_Sensor_Driver(void) { return &ov5647_sensor_driver; }

sensor_driver_t *Load_Ov5647_Aux1_Sensor_Driver(void)
{
    static sensor_driver_t twin;
    return Sensor_Aux_Twin(&twin, ov5647_sensor_driver, "ov5647_aux1");
}
