#pragma once
// The simulation's own description of each sensor and motor model: bus identity, chip id, power
// sequence, register behaviour (pages, hold, latch, stream control) and how its exposure, gain
// and frame-length registers decode. Written from what the parts do on the board, independent of
// the firmware's tables.
#include <unordered_map>

#include "sim_sensor.h"

// Register map: register key -> value. Keys are register addresses; on a paged model
// (page << 8) | address, except the page-select register itself.
typedef std::unordered_map<u32, u32> sim_reg_map_t;

constexpr u32 SIM_REG_NONE = 0xFFFFFFFFu;

inline u32 Sim_Reg(const sim_reg_map_t &regs, u32 key)
{
    auto it = regs.find(key);
    return it == regs.end() ? 0 : it->second;
}

// Bytes hi..lo of a register group as one number.
inline u32 Sim_Reg_Bytes(const sim_reg_map_t &regs, u32 hi, u32 mid, u32 lo)
{
    return (Sim_Reg(regs, hi) & 0xFF) << 16 | (Sim_Reg(regs, mid) & 0xFF) << 8 | (Sim_Reg(regs, lo) & 0xFF);
}

typedef struct {
    u32 kind;
    u8 enable;
} sim_power_step_t;

typedef struct {
    u32 key;
    u32 value;
} sim_reg_default_t;

// A mode as the output-size registers select it.
typedef struct {
    u32 width;   // value of the width registers
    u32 height;  // value of the height registers
    float maxFps;
    u32 frameLength;
    u32 rows = 0;  // output rows read out per frame; 0: the height value is the row count
} sim_sensor_mode_row_t;

// Decoded exposure of one frame.
typedef struct sim_sensor_exposure_t {
    u32 frameLength = 0;  // lines of the frame's read-out (a line-interleaved frame's over all its frame lengths)
    double lineTime = 0;  // seconds; 0: the mode row's
    u32 lines[SIM_SENSOR_EXP_NUM] = {};
    u32 gains[SIM_SENSOR_EXP_NUM] = {};
} sim_sensor_exposure_t;

typedef struct sim_sensor_model_t {
    const char *name;
    u32 addr;  // 7-bit
    u32 addrWidth;
    u32 dataWidth;
    u32 chipIdKey;  // read-only, answers chipId
    u32 chipId;
    const sim_power_step_t *powerUp;  // none: always on
    u32 powerUpCnt;
    const sim_reg_default_t *defaults;  // values after reset other than 0
    u32 defaultCnt;
    u32 pageReg;    // page-select register address, SIM_REG_NONE without pages
    u32 holdKey;    // while bit 0 is set, writes wait; they latch when it returns to 0
    u32 latchKey;   // writes on latchPage wait until this is written with bit 0 set
    u32 latchPage;
    bool (*Streaming)(const sim_reg_map_t &regs);  // from the registers as written; none: always
    void (*Decode)(const sim_reg_map_t &active, sim_sensor_exposure_t *out);
    u32 widthKeys[2];   // high and low byte; SIM_REG_NONE: the first mode row always
    u32 heightKeys[2];
    const sim_sensor_mode_row_t *modes;
    u32 modeCnt;
} sim_sensor_model_t;

// A focus motor: its bus identity and how its lens moves. A voice coil is a mass on a spring: a
// commanded step is followed as a second-order system of that damping ratio, the lens within 2 % of
// the step (and staying there) once the settling time has passed; below damping 1 it overshoots and
// rings about the target, from 1 up it creeps in without overshoot.
typedef struct {
    const char *name;
    u32 addr;  // 7-bit; widths are 1 and 1
    double settleMs;  // per step, to within 2 % of it
    double damping;   // damping ratio, > 0
} sim_motor_model_t;

// The model of a board name, or none.
const sim_sensor_model_t *Sim_Sensor_Find_Model(const char *name);
const sim_motor_model_t *Sim_Motor_Find_Model(const char *name);
