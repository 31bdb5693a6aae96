#pragma once
// Focus and zoom actuator descriptions: I2C reach, power and pulse steps, position ranges and the
// operations that turn positions into register writes.
#include <cstddef>

#include "sensor_driver.h"

// Positions handed to the config operation; its first word is the focus target.
typedef struct {
    u32 focusTarget;
    u32 focusPos;
    u32 zoomTarget;
    u32 zoomPos;
} actuator_position_t;

// Requested IR-cut state handed to the IR-cut operation.
typedef struct {
    u32 irCutValue;
} actuator_ir_cut_t;

// Pulses of a stepper motor: interval of the pulse timer and the steps of one pulse.
typedef struct {
    u32 pulseIntervalUs;
    const power_setting_t *pulseSettings;
    u32 pulseCnt;
} actuator_pulse_cfg_t;

enum actuator_type_t : u32 {
    ACTUATOR_TYPE_NONE = 0,
    ACTUATOR_TYPE_VCM = 1,
    ACTUATOR_TYPE_VCM2 = 2,
    ACTUATOR_TYPE_STEPPER = 3,
    ACTUATOR_TYPE_STEPPER2 = 4,
};

typedef s32 (*actuator_init_t)(void *state, reg_list_t *list);
typedef s32 (*actuator_config_t)(const actuator_position_t *positions, reg_list_t *list);
typedef s32 (*actuator_ir_cut_process_t)(const actuator_ir_cut_t *irCut, reg_list_t *list);

typedef struct {
    u32 listBusSel;  // 0: register pools on I2C bus 0, else bus 1
    u32 i2cAddr;     // 7-bit
    u8 auxPort;
    u32 dataWidth;
    u32 addrWidth;
    const char *name;
    u32 actuatorType;  // actuator_type_t
    const power_setting_t *powerUpSettings;
    u32 powerUpCnt;
    const power_setting_t *powerDownSettings;
    u32 powerDownCnt;
    reg_setting_t *riNowRegs;
    u32 riNowRegCnt;
    const actuator_pulse_cfg_t *pulseCfg;
    actuator_init_t init;
    actuator_config_t config;
    u32 focusStartPos;
    u32 focusStep;
    u32 focusMaxPos;
    u32 zoomStartPos;
    u32 zoomStep;
    u32 zoomMaxPos;
    actuator_ir_cut_process_t IR_Cut_Process;
} actuator_driver_t;

static_assert(offsetof(actuator_driver_t, name) == 24 && offsetof(actuator_driver_t, init) == 96 &&
              offsetof(actuator_driver_t, focusStartPos) == 112 && sizeof(actuator_driver_t) == 144);

// Highest position of the voice-coil actuators (10-bit DAC).
constexpr u32 VCM_MAX_POSITION = 1023;

actuator_driver_t *Load_DW9714_Actuator_Driver(void);
actuator_driver_t *Load_VM149C_Actuator_Driver(void);

s32 dw9714_init(void *state, reg_list_t *list);
s32 dw9714_config(const actuator_position_t *positions, reg_list_t *list);
s32 dw9714_IR_Cut_Process(const actuator_ir_cut_t *irCut, reg_list_t *list);
s32 vm149c_init(void *state, reg_list_t *list);
s32 vm149c_config(const actuator_position_t *positions, reg_list_t *list);
s32 vm149c_IR_Cut_Process(const actuator_ir_cut_t *irCut, reg_list_t *list);
