// imx415 description: 4-lane 8 MP sensor at 0x1A.
#include "imx415_regs.h"
#include "sensor_desc.h"

namespace {
const power_setting_t imx415_power_up[] = {
    {4, 1, 1, 2, 10000}, {5, 0, 0, 2, 10000}, {5, 1, 1, 2, 10000}, {7, 1, 1, 4, 10000},
};
const power_setting_t imx415_power_down[] = {{7, 0, 0, 4, 400}, {5, 0, 0, 2, 400}, {4, 0, 0, 2, 400}};

// Both modes point here, so a change moves both. Gains are Q10: 33532 is about 32.7x and 1024 is
// 1x.
sensor_exp_params_t imx415_exp = {1, {3328, 0, 0, 0}, 1, 33532, 1024};

reg_setting_t imx415_stream_on_regs[] = {{0x3000, 0x00, 30000}, {0x3002, 0x00, 400}};
// Undoes the start list in reverse order, writing 0x3002 before 0x3000.
reg_setting_t imx415_stream_off_regs[] = {{0x3002, 0x01, 400}, {0x3000, 0x01, 400}};

// Only two of the 16 mode slots are filled; the rest are zero and count as absent because both
// frame rates are 0.
constinit sensor_driver_t imx415_sensor_driver = {
    .reserved0 = 0,
    .i2cAddr = 0x1A,
    .auxPort = 0,
    .dataWidth = 1,
    .addrWidth = 2,
    .name = "imx415",
    .bayerPattern = 0,
    .chipId = 0xE0,
    .chipIdReg = 0x311A,
    .chipIdMask = 0xFFF,
    .powerUpSettings = imx415_power_up,
    .powerUpCnt = 4,
    .powerDownSettings = imx415_power_down,
    .powerDownCnt = 3,
    .initRegList = Empty_Reg_List(1, 2),
    .modes = {
        {15, 30, SENSOR_HDR_MODE_NORMAL, 0, 38, 1920, 1080, 2250, 20, &imx415_exp,
         Reg_List(imx415_1920x1080_regs, 1, 2), 0, 594 * MBPS},
        {15, 30, SENSOR_HDR_MODE_NORMAL, 0, 38, 3264, 2160, 3360, 1, &imx415_exp,
         Reg_List(imx415_3264x2160_regs, 1, 2), 0, 594 * MBPS},
    },
    .sensorWidth = 3264,
    .sensorHeight = 2160,
    .streamOnRegList = Reg_List(imx415_stream_on_regs, 1, 2),
    .streamOffRegList = Reg_List(imx415_stream_off_regs, 1, 2),
    .Fill_Exposure_Reg = IMX415_Fill_Exposure_Reg,
    .expDelay = 2,
    .reserved1 = 0,
};
}  // namespace

sensor_driver_t *Load_Imx415_Sensor_Driver(void) { return &imx415_sensor_driver; }

// The three auxiliary ports share one name.
sensor_driver_t *Load_Imx415_Aux1_Sensor_Driver(void)
{
    static sensor_driver_t twin;
    return Sensor_Aux_Twin(&twin, imx415_sensor_driver, "imx415_aux1");
}

sensor_driver_t *Load_Imx415_Aux2_Sensor_Driver(void)
{
    static sensor_driver_t twin;
    return Sensor_Aux_Twin(&twin, imx415_sensor_driver, "imx415_aux1");
}

sensor_driver_t *Load_Imx415_Aux3_Sensor_Driver(void)
{
    static sensor_driver_t twin;
    return Sensor_Aux_Twin(&twin, imx415_sensor_driver, "imx415_aux1");
}

// The caller owns the storage, which lets each port of the loader template keep its own copy while
// the description stays private to this file.
sensor_driver_t *Imx415_Port_Twin(sensor_driver_t *twin) { return Sensor_Aux_Twin(twin, imx415_sensor_driver, "imx415_aux1"); }
