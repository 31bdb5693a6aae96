// ov08d10 description: 2-lane 8 MP sensor at 0x10 with one-byte register addresses on pages
// selected by 0xFD.
#include "ov08d10_regs.h"
#include "sensor_desc.h"

namespace {
const power_setting_t ov08d10_power_up[] = {
    {6, 0, 0, 3, 10000}, {5, 0, 0, 2, 10000}, {4, 1, 1, 2, 10000},
    {6, 1, 1, 3, 10000}, {5, 1, 1, 2, 10000}, {7, 1, 1, 4, 10000},
};
const power_setting_t ov08d10_power_down[] = {{7, 0, 0, 4, 0}, {4, 0, 0, 2, 0}, {6, 0, 0, 3, 0}, {5, 0, 0, 2, 0}};

// The maximum gain of 33532 is about 32.7x, but the fill stops at 15872, or 15.5x, and writes that
// value back into the state for larger requests.
sensor_exp_params_t ov08d10_exp = {1, {2248, 0, 0, 0}, 1, 33532, 1024};

reg_setting_t ov08d10_init_regs[] = {{0xFD, 0x00, 16384}, {0x20, 0x0E, 16384}};
// The exposure fill leaves page 1 selected, so both stream lists select page 0 before touching
// other registers.
reg_setting_t ov08d10_stream_on_regs[] = {
    {0xFD, 0x00, 1024}, {0x20, 0x0F, 1024}, {0xE7, 0x03, 1024}, {0xE7, 0x00, 16384}, {0xA0, 0x01, 1024},
};
// Same writes as the start list up to the last one, where 0xA0 gets 0 instead of 1. Only the
// second 0xE7 write is followed by a wait.
reg_setting_t ov08d10_stream_off_regs[] = {
    {0xFD, 0x00, 0}, {0x20, 0x0F, 0}, {0xE7, 0x03, 0}, {0xE7, 0x00, 8192}, {0xA0, 0x00, 0},
};

// The 3264x2160 mode reuses the 3264x2448 register list, so a change to that list affects both
// modes.
constinit sensor_driver_t ov08d10_sensor_driver = {
    .reserved0 = 0,
    .i2cAddr = 0x10,
    .auxPort = 0,
    .dataWidth = 1,
    .addrWidth = 1,
    .name = "ov08d10",
    .bayerPattern = 1,
    .chipId = 0x56,
    .chipIdReg = 0x00,
    .chipIdMask = 0xFF,
    .powerUpSettings = ov08d10_power_up,
    .powerUpCnt = 6,
    .powerDownSettings = ov08d10_power_down,
    .powerDownCnt = 4,
    .initRegList = Reg_List(ov08d10_init_regs, 1, 1),
    .modes = {
        {15, 30, SENSOR_HDR_MODE_NORMAL, 0, 0, 3264, 2448, 2608, 20, &ov08d10_exp,
         Reg_List(ov08d10_3264x2448_regs, 1, 1), 0, 720 * MBPS},
        {15, 30, SENSOR_HDR_MODE_NORMAL, 0, 0, 3264, 2160, 2608, 20, &ov08d10_exp,
         Reg_List(ov08d10_3264x2448_regs, 1, 1), 0, 720 * MBPS},
        {15, 30, SENSOR_HDR_MODE_NORMAL, 0, 0, 1920, 1080, 2504, 1, &ov08d10_exp,
         Reg_List(ov08d10_1920x1080_regs, 1, 1), 0, 720 * MBPS},
    },
    .sensorWidth = 3280,
    .sensorHeight = 2460,
    .streamOnRegList = Reg_List(ov08d10_stream_on_regs, 1, 1),
    .streamOffRegList = Reg_List(ov08d10_stream_off_regs, 1, 1),
    .Fill_Exposure_Reg = OV08D10_Fill_Exposure_Reg,
    .expDelay = 2,
    .reserved1 = 0,
};
}  // namespace

sensor_driver_t *Load_Ov08d10_Sensor_Driver(void) { return &ov08d10_sensor_driver; }

// The three auxiliary ports share one name.
sensor_driver_t *Load_Ov08d10_Aux1_Sensor_Driver(void)
{
    static sensor_driver_t twin;
    return Sensor_Aux_Twin(&twin, ov08d10_sensor_driver, "ov08d10_aux1");
}

sensor_driver_t *Load_Ov08d10_Aux2_Sensor_Driver(void)
{
    // Separate from the copies of the other two loaders but filled with the same values, so only
    // the pointer tells them apart.
    static sensor_driver_t twin;
    return Sensor_Aux_Twin(&twin, ov08d10_sensor_driver, "ov08d10_aux1");
}

sensor_driver_t *Load_Ov08d10_Aux3_Sensor_Driver(void)
{
    static sensor_driver_t twin;
    return Sensor_Aux_Twin(&twin, ov08d10_sensor_driver, "ov08d10_aux1");
}
