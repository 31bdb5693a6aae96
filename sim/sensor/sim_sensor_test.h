#pragma once
// Test interface of the simulated sensors and motors: what sits on each bus, what reached each
// device, the power entries and the per-frame record, and faults. For tests only.
#include <string>
#include <vector>

#include "sim_sensor.h"
#include "sim_sensor_model.h"

// A device on a port's bus.
typedef struct sim_i2c_device_desc_t {
    u32 kind;           // sim_i2c_device_kind_t
    std::string model;  // board name of the model ("imx415", "dw9714", ...)
    u32 addr;           // 7-bit
    u32 addrWidth;
    u32 dataWidth;
} sim_i2c_device_desc_t;

// One acknowledged write as the device received it.
typedef struct sim_i2c_write_rec_t {
    u32 frame;  // the port's frame when it arrived (0 before the first)
    u32 regAddr;
    u32 value;
} sim_i2c_write_rec_t;

// One power entry as the port received it.
typedef struct sim_power_rec_t {
    u32 frame;
    u32 kind;
    u32 value;
    u8 enable;
    u32 delayUs;
} sim_power_rec_t;

// What happened on a port, in the order it happened: what arrived and the state changes it caused.
enum sim_sensor_event_t : u32 {
    SIM_SENSOR_EVENT_POWER_LINE = 0,  // a power entry: reg = line kind, value = enable byte
    SIM_SENSOR_EVENT_WRITE,           // an acknowledged write: addr, reg, value
    SIM_SENSOR_EVENT_POWERED,         // the sensor came up (registers at reset)
    SIM_SENSOR_EVENT_UNPOWERED,
    SIM_SENSOR_EVENT_STREAMING,
    SIM_SENSOR_EVENT_STANDBY,         // still powered, stopped by its stream registers
    SIM_SENSOR_EVENT_MODE,            // the latched output size selects mode row value (-1: none)
    SIM_SENSOR_EVENT_LENS,            // the motor moved to value
};

typedef struct sim_sensor_event_rec_t {
    u32 frame;  // the port's frame then (0 before the first)
    u32 event;  // sim_sensor_event_t
    u32 addr;   // write: the device's 7-bit address
    u32 reg;
    s32 value;
} sim_sensor_event_rec_t;

const char *Sim_Sensor_Event_Name(u32 event);

// Records keep the newest entries up to these counts (the board's "record" "keep" overrides both),
// so each is full, and memory flat, within the first minute of a long run: the events, writes and
// power entries of a port or device about half a minute of per-frame writes at 30 fps, the
// history (one entry a frame) about half a minute of frames.
constexpr size_t SIM_SENSOR_RECORD_MAX = 8192;
constexpr size_t SIM_SENSOR_FRAME_RECORD_MAX = 1024;

// The port's devices, sensor first; empty for a bad port or an empty port.
std::vector<sim_i2c_device_desc_t> Sim_Sensor_Test_Devices(u32 port);
// Writes the device at addr on the port received, oldest first.
std::vector<sim_i2c_write_rec_t> Sim_Sensor_Test_Writes(u32 port, u32 addr);
std::vector<sim_power_rec_t> Sim_Sensor_Test_Power_Entries(u32 port);
// The port's events, oldest first.
std::vector<sim_sensor_event_rec_t> Sim_Sensor_Test_Events(u32 port);
// Per started frame what was in effect, oldest first.
std::vector<sim_sensor_frame_t> Sim_Sensor_Test_History(u32 port);
// Makes the device at addr stop acknowledging (on) or answer again. 0; -ENODEV no such device.
s32 Sim_Sensor_Test_Set_Nack(u32 port, u32 addr, bool on);
// Makes the port's sensor answer id at its chip-id register (a module variant). 0; -ENODEV.
s32 Sim_Sensor_Test_Set_Chip_Id(u32 port, u32 id);
// The motors' clock: from now on the lens moves by this clock (seconds, only forward in a test), not
// the host's; a negative value gives it back to the host. The model's reset gives it back too.
void Sim_Sensor_Test_Set_Clock(double seconds);
// Where a step of the motor model leaves the lens `seconds` after it was written, as a fraction of
// the step (0 before it, 1 settled).
double Sim_Motor_Step_Response(const sim_motor_model_t &m, double seconds);
