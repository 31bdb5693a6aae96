#include "camera_module.h"

// Tuning slots of a sensor with only a normal-mode set.
#define NORMAL_ONLY_TUNING(Model, model) {{Load_##Model##_Normal_Tuning, #model "_nor.tun"}}
// Tuning slots of a sensor with DOL sets: the stitch modes use the DOL2 and DOL3 sets.
#define HDR_TUNING(Model, model)                                                                            \
    {{Load_##Model##_Normal_Tuning, #model "_nor.tun"}, {Load_##Model##_Dol2_Tuning, #model "_dol2.tun"},   \
     {Load_##Model##_Dol3_Tuning, #model "_dol3.tun"},  {Load_##Model##_Dol2_Tuning, #model "_dol2.tun"},   \
     {Load_##Model##_Dol3_Tuning, #model "_dol3.tun"}}
#define CALIBRATION(Model, model) {Load_##Model##_Calibration, #model ".cal"}
#define IMX415_PORT_ROW(p)                                                                                   \
    {p, p, Load_Imx415_Port_Sensor_Driver<p>, nullptr, Load_Imx415_Port_Csi_Driver<p>, HDR_TUNING(Imx415, imx415), \
     CALIBRATION(Imx415, imx415)}
#define DUMMY_ROW(slot, index, csi) \
    {slot, index, Load_Dummy_Sensor_Driver, nullptr, csi, HDR_TUNING(Dummy, dummy), CALIBRATION(Dummy, dummy)}

// Slot 0 is probed in the order ov13858, ov13855, ov13850, ov08d10, ov5647, imx415, dummy; the
// dummy rows come after every other row of ports 0 to 3 so that the fallback finds them by
// "dummy.cal".
const camera_module_t g_M4SupportedModule[SUPPORTED_MODULE_NUM] = {
    {0, 0, Load_Ov13858_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Ov13858_Csi0_Driver,
     NORMAL_ONLY_TUNING(Ov13858, ov13858), CALIBRATION(Ov13858, ov13858)},
    {1, 2, Load_Ov13858_Aux1_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Ov13858_Csi1_Driver,
     NORMAL_ONLY_TUNING(Ov13858, ov13858), CALIBRATION(Ov13858, ov13858)},
    {0, 0, Load_Ov13855_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Ov13855_Csi0_Driver,
     NORMAL_ONLY_TUNING(Ov13855, ov13855), CALIBRATION(Ov13855, ov13855)},
    {1, 1, Load_Ov13855_Aux1_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Ov13855_Csi1_Driver,
     NORMAL_ONLY_TUNING(Ov13855, ov13855), CALIBRATION(Ov13855, ov13855)},
    {0, 0, Load_Ov13850_Sensor_Driver, Load_VM149C_Actuator_Driver, Load_Ov13850_Csi0_Driver,
     NORMAL_ONLY_TUNING(Ov13850, ov13850), CALIBRATION(Ov13850, ov13850)},
    {1, 1, Load_Ov13850_Aux1_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Ov13850_Csi1_Driver,
     NORMAL_ONLY_TUNING(Ov13850, ov13850), CALIBRATION(Ov13850, ov13850)},
    {0, 0, Load_Ov08d10_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Ov08d10_Csi0_Driver,
     HDR_TUNING(Ov08d10, ov08d10), CALIBRATION(Ov08d10, ov08d10)},
    {1, 1, Load_Ov08d10_Aux1_Sensor_Driver, nullptr, Load_Ov08d10_Csi1_Driver, HDR_TUNING(Ov08d10, ov08d10),
     CALIBRATION(Ov08d10, ov08d10)},
    {2, 2, Load_Ov08d10_Aux2_Sensor_Driver, nullptr, Load_Ov08d10_Csi2_Driver, HDR_TUNING(Ov08d10, ov08d10),
     CALIBRATION(Ov08d10, ov08d10)},
    {3, 3, Load_Ov08d10_Aux3_Sensor_Driver, nullptr, Load_Ov08d10_Csi3_Driver, HDR_TUNING(Ov08d10, ov08d10),
     CALIBRATION(Ov08d10, ov08d10)},
    {0, 0, Load_Ov5647_Sensor_Driver, Load_VM149C_Actuator_Driver, Load_Ov5647_Csi0_Driver,
     NORMAL_ONLY_TUNING(Ov5647, ov5647), CALIBRATION(Ov5647, ov5647)},
    {1, 1, Load_Ov5647_Aux1_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Ov5647_Csi1_Driver,
     NORMAL_ONLY_TUNING(Ov5647, ov5647), CALIBRATION(Ov5647, ov5647)},
    {0, 0, Load_Imx415_Sensor_Driver, Load_DW9714_Actuator_Driver, Load_Imx415_Csi0_Driver,
     HDR_TUNING(Imx415, imx415), CALIBRATION(Imx415, imx415)},
    {1, 1, Load_Imx415_Aux1_Sensor_Driver, nullptr, Load_Imx415_Csi1_Driver, HDR_TUNING(Imx415, imx415),
     CALIBRATION(Imx415, imx415)},
    {2, 2, Load_Imx415_Aux2_Sensor_Driver, nullptr, Load_Imx415_Csi2_Driver, HDR_TUNING(Imx415, imx415),
     CALIBRATION(Imx415, imx415)},
    {3, 3, Load_Imx415_Aux3_Sensor_Driver, nullptr, Load_Imx415_Csi3_Driver, HDR_TUNING(Imx415, imx415),
     CALIBRATION(Imx415, imx415)},
    DUMMY_ROW(0, 0, Load_Dummy_Csi0_Driver),
    {1, 1, Load_Dummy_Aux1_Sensor_Driver, nullptr, Load_Dummy_Csi1_Driver, HDR_TUNING(Dummy, dummy),
     CALIBRATION(Dummy, dummy)},
    // Ports 4 to 15 exist only on a full-page ISP; after the dummy rows, which keep their places
    // (the fallback takes the first "dummy.cal" row, and slots 4 to 15 have no other candidate).
    IMX415_PORT_ROW(4), IMX415_PORT_ROW(5), IMX415_PORT_ROW(6), IMX415_PORT_ROW(7), IMX415_PORT_ROW(8),
    IMX415_PORT_ROW(9), IMX415_PORT_ROW(10), IMX415_PORT_ROW(11), IMX415_PORT_ROW(12), IMX415_PORT_ROW(13),
    IMX415_PORT_ROW(14), IMX415_PORT_ROW(15),
};

// DDR offline input: every probe is of the dummy sensor on port 0.
const camera_module_t g_M4SupportedOfflineModule[SUPPORTED_OFFLINE_MODULE_NUM] = {
    DUMMY_ROW(0, 0, Load_Dummy_Csi0_Driver),
    DUMMY_ROW(0, 0, Load_Dummy_Csi0_Driver),
    DUMMY_ROW(0, 0, Load_Dummy_Csi0_Driver),
    DUMMY_ROW(0, 0, Load_Dummy_Csi0_Driver),
};

#undef DUMMY_ROW
#undef IMX415_PORT_ROW
#undef CALIBRATION
#undef HDR_TUNING
#undef NORMAL_ONLY_TUNING

supported_modules_t *Get_Supported_Camera_Modules(u32 offline)
{
    static supported_modules_t modules;
    if ((offline & 0xFF) != 0) {
        modules.count = SUPPORTED_OFFLINE_MODULE_NUM;
        modules.modules = g_M4SupportedOfflineModule;
    } else {
        modules.count = SUPPORTED_MODULE_NUM;
        modules.modules = g_M4SupportedModule;
    }
    return &modules;
}
