#pragma once
// Sensor controller: turns the sensor node's decisions into command buffers for one camera's image
// sensor: power steps, the register lists applied at once (initial, mode, stream-on, stream-off),
// and the per-frame exposure registers applied at start of frame. It owns the exposure register
// list the description's fill writes and the exposure mutex that serialises fill and submission
// (request thread and "Hal_api_Thread"). It also carries the node's two frame-rate routines.
#include <atomic>

#include "actuator_driver.h"
#include "cmd_pool.h"
#include "os_types.h"
#include "os_utils.h"
#include "sensor_driver.h"

#define SENSOR_CTRL_POWER_UP_POOL_NAME "SensorCtrlPowerUpCmd"
#define SENSOR_CTRL_POWER_DOWN_POOL_NAME "SensorCtrlPowerDownCmd"
#define SENSOR_CTRL_RINOW_POOL_NAME "SensorCtrlRiNowCmd"
#define SENSOR_CTRL_EXEC_POOL_NAME "SensorCtrlExecCmd"
#define SENSOR_CTRL_EXEC_CMD_NUM 64u   // the exposure list's room, and the per-frame pool's capacity
#define SENSOR_CTRL_EXEC_BUF_NUM 8u

// Pool capacities, in the record's order.
enum sensor_ctrl_capacity_t : u32 {
    SENSOR_CTRL_CAP_POWER_UP = 0,
    SENSOR_CTRL_CAP_MODE_LIST,   // the mode's register-list entries
    SENSOR_CTRL_CAP_STREAM_ON,   // stream-on list entries
    SENSOR_CTRL_CAP_EXEC,        // 64
    SENSOR_CTRL_CAP_STREAM_OFF,  // stream-off list entries
    SENSOR_CTRL_CAP_POWER_DOWN,
    SENSOR_CTRL_CAP_NUM
};

typedef struct {
    u32 camId;
    u32 sensorIndex;  // the camera word of every pool
    const sensor_driver_t *pSensorDrv;
    const sensor_mode_t *pSensorMode;
    struct cmdr *pCmdr;
} sensor_ctrl_create_t;

typedef struct {
    u32 camId;
    u32 sensorIndex;
    u32 frameDelay;        // effect frame of every list = apply frame + delay
    reg_list_t expRegList;  // room for SENSOR_CTRL_EXEC_CMD_NUM entries, emptied after each submission
    const sensor_driver_t *pSensorDrv;
    const sensor_mode_t *pSensorMode;
    struct cmdr *pCmdr;
    u32 poolCapacity[SENSOR_CTRL_CAP_NUM];
    cmd_pool_t *pPowerUpPool;
    cmd_pool_t *pPowerDownPool;
    cmd_pool_t *pRiNowPool;
    cmd_pool_t *pExecPool;
    // Copied from the node on every frame; while set, no exposure fill and no power-down.
    std::atomic<u8> offline;
    mutex_os_t *pExpLock;
} sensor_ctrl_t;

s32 Sensor_Ctrl_Create(sensor_ctrl_t **ppCtrl, const sensor_ctrl_create_t *pConfig);
// Creates the four pools; one that cannot be made is logged and left out. Always 0.
s32 Sensor_Ctrl_Query(sensor_ctrl_t *pCtrl);
s32 Sensor_Ctrl_Prepare_Power_Cmd(sensor_ctrl_t *pCtrl);
s32 Sensor_Ctrl_Initialize(sensor_ctrl_t *pCtrl, u32 frameDelay);
s32 Sensor_Configure_Mode(sensor_ctrl_t *pCtrl, const sensor_mode_t *pMode);
// Stream-on list, then the exposure list, both held by the hardware interface until stream-on.
s32 Sensor_Ctrl_Stream_On(sensor_ctrl_t *pCtrl);
s32 Sensor_Ctrl_Stream_Off(sensor_ctrl_t *pCtrl);
s32 Sensor_Update_Exposure(sensor_ctrl_t *pCtrl, sensor_exp_state_t *pExpState);
s32 Sensor_Apply_Exposure(sensor_ctrl_t *pCtrl, u32 frameNum);
// The per-frame pool's last applied frame; all ones before the first.
u32 Sensor_Ctrl_Get_Executed_Frame_Num(sensor_ctrl_t *pCtrl);
// Whether the per-frame pool's buffer of the frame was refused by the driver or set aside as
// overdue without being applied: the frame's exposure never reached the sensor.
bool Sensor_Ctrl_Is_Frame_Set_Aside(sensor_ctrl_t *pCtrl, u32 frameNum);
// Whether the frame's exposure submission is over: its buffer, or a later frame's, was applied or
// came back overdue (or nothing was applied yet), or it was refused.
bool Sensor_Ctrl_Is_Frame_Settled(sensor_ctrl_t *pCtrl, u32 frameNum);
s32 Sensor_Ctrl_Destory(sensor_ctrl_t **ppCtrl);

// One I2C batch per list entry (with the entry's delay), then one Submit. Refused with -22 when
// the list is longer than the pool's capacity. The actuator form takes the actuator's port byte
// and slave address; a bus-1 pool sends no slave address.
s32 Sensor_Submit_Cmd(cmd_pool_t *pPool, u32 cmdType, u32 applyFrame, u32 effectFrame, const reg_list_t *pList,
                      const sensor_driver_t *pDrv);
s32 Sensor_Submit_Cmd(cmd_pool_t *pPool, u32 cmdType, u32 applyFrame, u32 effectFrame, const reg_list_t *pList,
                      const actuator_driver_t *pDrv);
// Each step its own command buffer, applied in step order; later steps go on after a failed one.
s32 Sensor_Submit_Power_Cmd(cmd_pool_t *pPool, u32 cmdType, const power_setting_t *pSteps, u32 stepNum);

// Frame length for the exposure by HDR mode; -38 when a normal-mode exposure needs more than the
// cap at the minimum frame rate (the frame length is then the cap).
s32 Sensor_Adjust_Fps(sensor_exp_state_t *pExpState, const sensor_mode_t *pMode);
// New maximum frame rate: the default frame length follows from the line time (1/4096 us).
// -38 for a rate above the mode's maximum or below the state's minimum.
s32 Sensor_Update_Max_Fps(sensor_exp_state_t *pExpState, const sensor_mode_t *pMode, u32 lineTime, float fps);
