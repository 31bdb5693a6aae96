#pragma once
// Built-in sensor descriptions: how to reach, recognise, power and program each sensor model, and
// the exposure fill that turns an exposure state into the sensor's register writes.
#include <cstddef>

#include "os_types.h"

// One register write of a list: address, value, delay after the write in microseconds.
typedef struct {
    u32 regAddr;
    u32 regVal;
    u32 delayUs;
} reg_setting_t;

// A register list as the sensor controller sends it over I2C.
typedef struct {
    u32 dataWidth;  // bytes
    u32 addrWidth;  // bytes
    u32 reserved;
    u32 regCnt;
    reg_setting_t *regs;
} reg_list_t;

// Room of every register list the exposure fills and actuator operations append to (the sensor
// and actuator controllers allocate exactly this many entries).
constexpr u32 REG_LIST_MAX_ENTRIES = 64;

// One power step; kind, value, enable byte and delay travel as one bus-5 power entry.
typedef struct {
    u32 kind;   // power line, 4 to 7
    u32 value;  // 0 or 1
    u8 enable;
    u32 extra;  // not sent to the driver
    u32 delayUs;
} power_setting_t;

enum sensor_hdr_mode_t : u32 {
    SENSOR_HDR_MODE_NORMAL = 0,
    SENSOR_HDR_MODE_DOL2 = 1,
    SENSOR_HDR_MODE_DOL3 = 2,
    SENSOR_HDR_MODE_STITCH2 = 3,
    SENSOR_HDR_MODE_STITCH3 = 4,
    SENSOR_HDR_MODE_DOL4 = 5,
    SENSOR_HDR_MODE_NUM
};

// Exposure indices of the gain and line-count arrays.
enum sensor_exp_idx_t : u32 {
    SENSOR_EXP_IDX_LONG = 0,
    SENSOR_EXP_IDX_MID,
    SENSOR_EXP_IDX_SHORT,
    SENSOR_EXP_IDX_VSHORT,
    SENSOR_EXP_IDX_NUM
};

typedef struct {
    u32 minLineCnt;
    u32 maxLineCnt[SENSOR_EXP_IDX_NUM];  // L, M, S, VS
    u32 extWord;                          // copied by the sensor node, not used
    u32 maxGain;                          // Q10, 1024 = 1.0
    u32 minGain;
} sensor_exp_params_t;

typedef struct {
    float minFps;
    float maxFps;
    u32 hdrMode;  // sensor_hdr_mode_t
    u32 offsetX;
    u32 offsetY;
    u32 width;
    u32 height;
    u32 frameLength;        // lines
    u32 frameLengthMargin;  // lines between frame length and the longest exposure
    sensor_exp_params_t *expParams;
    reg_list_t regList;
    u32 reserved;
    u32 linkRate;  // bit/s per lane
} sensor_mode_t;

constexpr u32 SENSOR_MODE_MAX_NUM = 16;

// A mode whose two frame rates are both 0 is absent.
constexpr bool Sensor_Mode_Is_Present(const sensor_mode_t &mode) { return mode.minFps != 0.0f || mode.maxFps != 0.0f; }

// The exposure state the sensor node keeps per camera and hands to the fill.
typedef struct {
    u32 defaultFrameLength;
    u32 frameLength;
    u32 gainIndividualEn;
    u32 sensorGain[SENSOR_EXP_IDX_NUM];  // Q10
    u32 lineCnt[SENSOR_EXP_IDX_NUM];
    float maxFps;
    float minFps;
    u32 modeHdrMode;
} sensor_exp_state_t;

typedef s32 (*sensor_exp_fill_t)(sensor_exp_state_t *state, reg_list_t *list);

typedef struct {
    u32 reserved0;
    u32 i2cAddr;  // 7-bit
    u8 auxPort;   // travels as the port of every I2C item
    u32 dataWidth;
    u32 addrWidth;
    const char *name;
    u32 bayerPattern;
    u32 chipId;
    u32 chipIdReg;
    u32 chipIdMask;
    const power_setting_t *powerUpSettings;
    u32 powerUpCnt;
    const power_setting_t *powerDownSettings;
    u32 powerDownCnt;
    reg_list_t initRegList;
    sensor_mode_t modes[SENSOR_MODE_MAX_NUM];
    u32 sensorWidth;
    u32 sensorHeight;
    reg_list_t streamOnRegList;
    reg_list_t streamOffRegList;
    sensor_exp_fill_t Fill_Exposure_Reg;
    u32 expDelay;  // frames
    u32 reserved1;
} sensor_driver_t;

static_assert(sizeof(reg_setting_t) == 12);
static_assert(sizeof(reg_list_t) == 24 && offsetof(reg_list_t, regs) == 16);
static_assert(sizeof(power_setting_t) == 20 && offsetof(power_setting_t, extra) == 12);
static_assert(sizeof(sensor_exp_params_t) == 32);
static_assert(sizeof(sensor_exp_state_t) == 56 && offsetof(sensor_exp_state_t, maxFps) == 44);
static_assert(offsetof(sensor_mode_t, expParams) == 40 && offsetof(sensor_mode_t, linkRate) == 76);
static_assert(offsetof(sensor_driver_t, name) == 24 && offsetof(sensor_driver_t, powerUpSettings) == 48);

// Model loaders: the built-in description itself.
sensor_driver_t *Load_Ov5647_Sensor_Driver(void);
sensor_driver_t *Load_Dummy_Sensor_Driver(void);
sensor_driver_t *Load_Ov08d10_Sensor_Driver(void);
sensor_driver_t *Load_Imx415_Sensor_Driver(void);
sensor_driver_t *Load_Ov13858_Sensor_Driver(void);
sensor_driver_t *Load_Ov13855_Sensor_Driver(void);
sensor_driver_t *Load_Ov13850_Sensor_Driver(void);

// Auxiliary-port loaders: a copy of the built-in description in a twin of their own, rewritten on
// each call, with the auxiliary-port byte 1 and the copy's name.
sensor_driver_t *Load_Ov5647_Aux1_Sensor_Driver(void);
sensor_driver_t *Load_Dummy_Aux1_Sensor_Driver(void);
sensor_driver_t *Load_Ov08d10_Aux1_Sensor_Driver(void);
sensor_driver_t *Load_Ov08d10_Aux2_Sensor_Driver(void);
sensor_driver_t *Load_Ov08d10_Aux3_Sensor_Driver(void);
sensor_driver_t *Load_Imx415_Aux1_Sensor_Driver(void);
sensor_driver_t *Load_Imx415_Aux2_Sensor_Driver(void);
sensor_driver_t *Load_Imx415_Aux3_Sensor_Driver(void);
sensor_driver_t *Load_Ov13858_Aux1_Sensor_Driver(void);
sensor_driver_t *Load_Ov13855_Aux1_Sensor_Driver(void);
sensor_driver_t *Load_Ov13850_Aux1_Sensor_Driver(void);

// imx415 on ports 4 to 15 of a full-page ISP: an auxiliary twin of its own per port.
sensor_driver_t *Imx415_Port_Twin(sensor_driver_t *twin);
template <u32 Port>
sensor_driver_t *Load_Imx415_Port_Sensor_Driver(void)
{
    static_assert(Port >= 4 && Port < 16);
    static sensor_driver_t twin;
    return Imx415_Port_Twin(&twin);
}

// Exposure fills (one per model).
s32 OV5647_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list);
s32 DUMMY_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list);
s32 OV08D10_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list);
s32 IMX415_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list);
s32 OV13858_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list);
s32 OV13855_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list);
s32 OV13850_Fill_Exposure_Reg(sensor_exp_state_t *state, reg_list_t *list);
