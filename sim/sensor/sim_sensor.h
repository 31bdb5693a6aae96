#pragma once
// Sensors and focus motors on the simulated board's I2C buses: one bus per sensor port, with the
// sensor model and the motor model the board names for that port.
//
// The command-buffer interpreter routes I2C items and power entries here; the frame engine
// counts frames through Sim_Sensor_Start_Of_Frame and asks what each frame exposed. Every call
// takes the simulation's lock itself (it may also be held already) and starts the simulation
// when it is stopped, like a seam call.
//
// What the models do, as the hardware does it:
// - A device answers only at its 7-bit address with its own register-address and data widths;
//   anything else is not acknowledged (-ENXIO), as is a device switched to stop acknowledging.
// - A sensor answers only while every power line its power-up sequence sets is at the level that
//   sequence leaves; power lines start undriven. Reaching that state resets its registers.
//   The dummy sensor and the motors have no power lines and are always on.
// - Reads return the last value written (0 after reset, except the imx415's standby registers,
//   which reset to 1), and the sensor's chip-id register its id.
// - Exposure, gain and frame-length registers are decoded into lines and Q10 gains. Writes take
//   effect when latched: at once, or when the hold register (imx415 and dummy 0x3001) returns
//   to 0, or at the ov08d10's page-1 latch (0x01 = 1). Values latched during frame n are in
//   effect from frame n + D (D from the board's timing, 2 by default); values latched before the
//   first frame or while the sensor is not streaming are in effect from the next frame.
// - Streaming follows the stream registers at once (the dummy always streams).
// - Motor position = (first byte AND 0x3F) << 4 | second byte >> 4, decoded at once; the frame
//   engine takes the position at each start of frame, so a write during frame n shows from n + 1.
//   The lens follows the command as the motor's description says (sim_sensor_model.h): each step
//   settles within the model's settling time, ringing about its target when its damping is below 1;
//   steps written while the lens still moves add up (the coil is linear). A frame's optical position
//   is where the lens is at its start of frame (after the board's play, rounded to a step).
#include "os_types.h"

struct sim_board_t;

// Access codes of an I2C item.
enum sim_i2c_access_t : u32 {
    SIM_I2C_WRITE = 0,
    SIM_I2C_READ = 1,
    SIM_I2C_WRITE_READ_BACK = 2,  // write, then read the register back into *value
    SIM_I2C_WRITE_ALT = 3,        // a write like 0
};

// Devices of a port's bus.
enum sim_i2c_device_kind_t : u32 {
    SIM_I2C_DEVICE_SENSOR = 0,
    SIM_I2C_DEVICE_MOTOR = 1,
};

// Exposures decoded per frame.
enum sim_sensor_exp_t : u32 {
    SIM_SENSOR_EXP_LONG = 0,
    SIM_SENSOR_EXP_MID,
    SIM_SENSOR_EXP_SHORT,
    SIM_SENSOR_EXP_NUM
};

// What a sensor does in one frame.
typedef struct sim_sensor_frame_t {
    u32 frame;  // from 1
    bool powered;
    bool streaming;
    u32 frameLength;                  // lines
    u32 lines[SIM_SENSOR_EXP_NUM];    // exposure lines of L, M, S (0 when the mode has none)
    u32 gains[SIM_SENSOR_EXP_NUM];    // analog gains, Q10 (1024 = 1.0)
    double lineTime;                  // seconds: 1 / (mode max fps x mode frame length); 0 when no mode is known
    u32 rows;                         // output rows of the mode (its height); 0 when no mode is known
    s32 lensPosition;                 // motor position, -1 without a motor
    s32 opticalPosition;              // where the lens sits: the motor position less the play taken up, as far as it has moved
} sim_sensor_frame_t;

// Power lines per port (power entries name a line by their kind).
constexpr u32 SIM_SENSOR_POWER_LINE_NUM = 32;

// One I2C transfer on a port's bus. addrWidth and dataWidth in bytes (1 to 4); regAddr and the
// written value are cut to those widths as the wire carries them. Reads store into *value.
// 0 acknowledged; -ENXIO not acknowledged; -EINVAL bad port, width, access or null value;
// -ENODEV the simulation has no devices (a bad board).
s32 Sim_Sensor_I2c_Transfer(u32 port, u32 slaveAddr, u32 addrWidth, u32 dataWidth, u32 access, u32 regAddr,
                            u32 *value);
// One power entry: sets line kind of the port to the enable byte (non-zero = 1) and records the
// entry. 0; -EINVAL bad port or kind; -ENODEV no devices.
s32 Sim_Sensor_Power_Entry(u32 port, u32 kind, u32 value, u8 enable, u32 delayUs);
// Start of a frame on the port: the new frame number (1 for the first); -ENODEV without a sensor,
// -EINVAL bad port.
s32 Sim_Sensor_Start_Of_Frame(u32 port);
// The last frame started (0 before the first); -ENODEV / -EINVAL as above.
s32 Sim_Sensor_Current_Frame(u32 port);
// What the sensor does in frame `frame`: a frame already started as recorded at its start; a
// later one as far as it is known now (values latched so far; power, streaming and lens as they
// stand). 0; -ENOENT frame 0 or a frame no longer kept; -ENODEV / -EINVAL as above.
s32 Sim_Sensor_Frame_State(u32 port, u32 frame, sim_sensor_frame_t *out);
// Lens position of the port's motor (0 to 1023); -ENODEV without a motor, -EINVAL bad port.
s32 Sim_Sensor_Motor_Position(u32 port);
// 7-bit address of the port's sensor or motor (for items that carry none); -ENODEV when absent.
s32 Sim_Sensor_Device_Address(u32 port, u32 kind);

// Device-model start and stop (sim/kernel/sim_models.cpp).
s32 Sim_Sensor_Start(const sim_board_t *board);
void Sim_Sensor_Stop(void);
