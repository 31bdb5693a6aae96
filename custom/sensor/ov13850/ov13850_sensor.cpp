// ov13850 description: 4-lane 13 MP sensor at 0x10.
#include "ov13850_regs.h"
#include "sensor_desc.h"

namespace {
const power_setting_t ov13850_power_up[] = {
    {6, 0, 0, 3, 10000}, {5, 0, 0, 2, 10000}, {4, 1, 1, 2, 10000},
    {6, 1, 1, 3, 10000}, {5, 1, 1, 2, 10000}, {7, 1, 1, 4, 10000},
};
const power_setting_t ov13850_power_down[] = {
    {4, 0, 0, 2, 10000}, {6, 1, 0, 3, 10000}, {5, 1, 0, 2, 10000}, {7, 1, 0, 4, 10000},
};

// Shared by all three modes. Their frame length less the margin is 3328 - 2 = 3326 lines, just
// inside the 3328 limit.
sensor_exp_params_t ov13850_exp = {1, {3328, 0, 0, 0}, 1, 33532, 1024};

reg_setting_t ov13850_stream_on_regs[] = {{0x0100, 0x01, 3840}};
reg_setting_t ov13850_stream_off_regs[] = {{0x0100, 0x00, 0}};

// The first two modes point to the same register list and so carry the same link rate of 576
// Mbit/s per lane; the 1920x1080 list has its own rate of 400.
constinit sensor_driver_t ov13850_sensor_driver = {
    .reserved0 = 0,
    .i2cAddr = 0x10,
    .auxPort = 0,
    .dataWidth = 1,
    .addrWidth = 2,
    .name = "ov13850",
    .bayerPattern = 1,
    .chipId = 0xD8,
    .chipIdReg = 0x300A,
    .chipIdMask = 0xFFFF,
    .powerUpSettings = ov13850_power_up,
    .powerUpCnt = 6,
    .powerDownSettings = ov13850_power_down,
    .powerDownCnt = 4,
    .initRegList = Empty_Reg_List(1, 2),
    .modes = {
        {15, 30, SENSOR_HDR_MODE_NORMAL, 0, 0, 4224, 3136, 3328, 2, &ov13850_exp,
         Reg_List(ov13850_4224x3136_regs, 1, 2), 0, 576 * MBPS},
        {15, 30, SENSOR_HDR_MODE_NORMAL, 0, 0, 3264, 2160, 3328, 2, &ov13850_exp,
         Reg_List(ov13850_4224x3136_regs, 1, 2), 0, 576 * MBPS},
        {15, 30, SENSOR_HDR_MODE_NORMAL, 0, 0, 1920, 1080, 3328, 2, &ov13850_exp,
         Reg_List(ov13850_1920x1080_regs, 1, 2), 0, 400 * MBPS},
    },
    .sensorWidth = 4256,
    .sensorHeight = 3168,
    .streamOnRegList = Reg_List(ov13850_stream_on_regs, 1, 2),
    .streamOffRegList = Reg_List(ov13850_stream_off_regs, 1, 2),
    .Fill_Exposure_Reg = OV13850_Fill_Exposure_Reg,
    .expDelay = 2,
    .reserved1 = 0,
};
}  // namespace

sensor_driver_t *Load_Ov13850_Sensor_Driver(void) { return &ov13850_sensor_driver; }

sensor_driver_t *Load_Ov13850_Aux1_Sensor_Driver(void)
{
    // Static so the returned pointer stays valid after the call. A later call rewrites the same
    // object and discards changes made to it.
    static sensor_driver_t twin;
    return Sensor_Aux_Twin(&twin, ov13850_sensor_driver, "ov13850_aux1");
}
