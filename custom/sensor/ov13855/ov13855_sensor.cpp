// ov13855 description: 4-lane 13 MP sensor at 0x36.
#include "ov13855_regs.h"
#include "sensor_desc.h"

namespace {
const power_setting_t ov13855_power_up[] = {
    {6, 0, 0, 3, 10000}, {5, 0, 0, 2, 10000}, {4, 1, 1, 2, 10000},
    {6, 1, 1, 3, 10000}, {5, 1, 1, 2, 10000}, {7, 1, 1, 4, 10000},
};
const power_setting_t ov13855_power_down[] = {
    {4, 0, 0, 2, 10000}, {6, 1, 0, 3, 10000}, {5, 1, 0, 2, 10000}, {7, 1, 0, 4, 10000},
};

// Gains up to 33532 pass this limit, but the table behind the fill ends at 15872, so higher
// requests come back as 15872.
sensor_exp_params_t ov13855_exp = {1, {1122, 0, 0, 0}, 1, 33532, 1024};

// Not const, because reg_list_t points to writable entries. Reg_List takes the entry count from
// the array type, so adding a write needs no count edit.
reg_setting_t ov13855_stream_on_regs[] = {{0x0100, 0x01, 0}};
reg_setting_t ov13855_stream_off_regs[] = {{0x0100, 0x00, 0}};

// Shares I2C address 0x36 with the ov5647 description, so the address alone cannot tell them
// apart; the id register and the expected id differ.
constinit sensor_driver_t ov13855_sensor_driver = {
    .reserved0 = 0,
    .i2cAddr = 0x36,
    .auxPort = 0,
    .dataWidth = 1,
    .addrWidth = 2,
    .name = "ov13855",
    .bayerPattern = 1,
    .chipId = 0x55,
    .chipIdReg = 0x300C,
    .chipIdMask = 0xFFFF,
    .powerUpSettings = ov13855_power_up,
    .powerUpCnt = 6,
    .powerDownSettings = ov13855_power_down,
    .powerDownCnt = 4,
    .initRegList = Empty_Reg_List(1, 2),
    .modes = {
        {15, 30, SENSOR_HDR_MODE_NORMAL, 0, 0, 4224, 3136, 3214, 4, &ov13855_exp,
         Reg_List(ov13855_4224x3136_regs, 1, 2), 0, 540 * MBPS},
        {15, 30, SENSOR_HDR_MODE_NORMAL, 0, 0, 3264, 2160, 3214, 4, &ov13855_exp,
         Reg_List(ov13855_4224x3136_regs, 1, 2), 0, 540 * MBPS},
        {15, 30, SENSOR_HDR_MODE_NORMAL, 0, 0, 1920, 1080, 1608, 4, &ov13855_exp,
         Reg_List(ov13855_1920x1080_regs, 1, 2), 0, 270 * MBPS},
    },
    .sensorWidth = 4256,
    .sensorHeight = 3168,
    .streamOnRegList = Reg_List(ov13855_stream_on_regs, 1, 2),
    .streamOffRegList = Reg_List(ov13855_stream_off_regs, 1, 2),
    .Fill_Exposure_Reg = OV13855_Fill_Exposure_Reg,
    .expDelay = 2,
    .reserved1 = 0,
};
}  // namespace

sensor_driver_t *Load_Ov13855_Sensor_Driver(void) { return &ov13855_sensor_driver; }

sensor_driver_t *Load_Ov13855_Aux1_Sensor_Driver(void)
{
    static sensor_driver_t twin;
    // The copy is shallow: the twin's lists and exposure parameters are the same objects as the
    // main description's, so a write through either is seen by both.
    return Sensor_Aux_Twin(&twin, ov13855_sensor_driver, "ov13855_aux1");
}
