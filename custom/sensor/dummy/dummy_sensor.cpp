// Dummy (virtual) sensor: stands in when no sensor answers and for DDR offline input. It has no
// power steps and no register lists; its modes cover the sizes and HDR modes offline input uses.
#include "sensor_desc.h"

namespace {
// The exposure records are writable and referenced by pointer from the mode table. This one serves
// all six normal modes, from 1280x720 to 4224x3136, so a change to it reaches each of them.
sensor_exp_params_t dummy_normal_exp = {1, {2248, 0, 0, 0}, 1, 33532, 1024};
sensor_exp_params_t dummy_dol2_exp = {1, {3696, 500, 0, 0}, 20, 33532, 1024};
// Also used by the DOL4 mode, not only by the DOL3 ones.
sensor_exp_params_t dummy_dol3_exp = {1, {3000, 800, 300, 0}, 1, 33532, 1024};
sensor_exp_params_t dummy_stitch3_exp = {1, {1349, 800, 200, 0}, 1, 33532, 1024};
sensor_exp_params_t dummy_stitch2_exp = {1, {2249, 500, 0, 0}, 1, 33532, 1024};

// Fills in what the modes have in common: an empty register list and the zero fields. The link
// rate defaults to 0; only the 3264x2448 mode passes one.
constexpr sensor_mode_t Dummy_Mode(float minFps, float maxFps, u32 hdrMode, u32 width, u32 height, u32 frameLength,
                                   u32 margin, sensor_exp_params_t *expParams, u32 linkRate = 0)
{
    return sensor_mode_t{minFps, maxFps, hdrMode, 0, 0, width, height, frameLength, margin, expParams,
                         Empty_Reg_List(1, 2), 0, linkRate};
}

// Null power pointers go with counts of 0, and the register lists are empty, so selecting a mode
// changes sizes, timing and exposure data but brings no register writes of its own. Exposure
// updates still produce writes, through DUMMY_Fill_Exposure_Reg, which picks its path by HDR mode.
// The record is writable and initialised at compile time, so it is ready before any run-time
// initialisation.
constinit sensor_driver_t dummy_sensor_driver = {
    .reserved0 = 0,
    .i2cAddr = 0x1A,
    .auxPort = 0,
    .dataWidth = 1,
    .addrWidth = 2,
    .name = "dummy",
    .bayerPattern = 0,
    .chipId = 0x0E,
    .chipIdReg = 0x31DC,
    .chipIdMask = 0xFFFD,
    .powerUpSettings = nullptr,
    .powerUpCnt = 0,
    .powerDownSettings = nullptr,
    .powerDownCnt = 0,
    .initRegList = Empty_Reg_List(1, 2),
    .modes = {
        Dummy_Mode(15, 30, SENSOR_HDR_MODE_NORMAL, 1920, 1080, 1125, 1, &dummy_normal_exp),
        Dummy_Mode(10, 15, SENSOR_HDR_MODE_DOL2, 1920, 1080, 1406, 20, &dummy_dol2_exp),
        Dummy_Mode(7.5f, 7.5f, SENSOR_HDR_MODE_DOL3, 1920, 1080, 1125, 1, &dummy_dol3_exp),
        Dummy_Mode(30, 30, SENSOR_HDR_MODE_STITCH3, 1920, 1080, 1125, 1, &dummy_stitch3_exp),
        Dummy_Mode(15, 15, SENSOR_HDR_MODE_STITCH2, 1920, 1080, 2250, 1, &dummy_stitch2_exp),
        Dummy_Mode(30, 30, SENSOR_HDR_MODE_NORMAL, 1280, 720, 1125, 1, &dummy_normal_exp),
        Dummy_Mode(15, 15, SENSOR_HDR_MODE_DOL2, 1280, 720, 1406, 1, &dummy_dol2_exp),
        Dummy_Mode(7.5f, 7.5f, SENSOR_HDR_MODE_DOL4, 1920, 1080, 1406, 1, &dummy_dol3_exp),
        Dummy_Mode(7.5f, 7.5f, SENSOR_HDR_MODE_DOL3, 1280, 720, 1125, 1, &dummy_dol3_exp),
        Dummy_Mode(15, 15, SENSOR_HDR_MODE_STITCH2, 1280, 720, 1125, 1, &dummy_stitch2_exp),
        Dummy_Mode(30, 30, SENSOR_HDR_MODE_STITCH3, 1280, 720, 1125, 1, &dummy_stitch3_exp),
        Dummy_Mode(7.5f, 7.5f, SENSOR_HDR_MODE_NORMAL, 3840, 2160, 1125, 1, &dummy_normal_exp),
        Dummy_Mode(5, 5, SENSOR_HDR_MODE_NORMAL, 4080, 3060, 1125, 1, &dummy_normal_exp),
        Dummy_Mode(1, 4, SENSOR_HDR_MODE_DOL2, 3840, 2160, 1125, 1, &dummy_dol2_exp),
        Dummy_Mode(15, 30, SENSOR_HDR_MODE_NORMAL, 3264, 2448, 2608, 20, &dummy_normal_exp, 720 * MBPS),
        Dummy_Mode(1, 2, SENSOR_HDR_MODE_NORMAL, 4224, 3136, 3375, 1, &dummy_normal_exp),
    },
    .sensorWidth = 1920,
    .sensorHeight = 1080,
    .streamOnRegList = Empty_Reg_List(1, 2),
    .streamOffRegList = Empty_Reg_List(1, 2),
    .Fill_Exposure_Reg = DUMMY_Fill_Exposure_Reg,
    .expDelay = 2,
    .reserved1 = 0,
};
}  // namespace

// Each offline catalogue row uses this loader, so the offline slots share this single record.
sensor_driver_t *Load_Dummy_Sensor_Driver(void) { return &dummy_sensor_driver; }

sensor_driver_t *Load_Dummy_Aux1_Sensor_Driver(void)
{
    static sensor_driver_t twin;
    // The twin must be made before the power fields are cleared, so that no steps it sets up
    // remain. The static record is prepared again on every call and its address stays the same, so
    // pointers from earlier calls see the result.
    Sensor_Aux_Twin(&twin, dummy_sensor_driver, "dummy_aux1");
    twin.powerUpSettings = nullptr;  // the virtual sensor has nothing to power
    twin.powerUpCnt = 0;
    twin.powerDownSettings = nullptr;
    twin.powerDownCnt = 0;
    return &twin;
}
