#pragma once
// Actuator controllers: move a camera module's focus (and zoom) actuator. A controller keeps the
// current and target position of each axis, turns position changes into the description's
// register writes (on the motor sub-device), counts stepper pulses on a periodic software timer,
// and answers the motor events 0x10101 to 0x10105. The stepper and the VCM controller share one
// interface; Actuator_Ctrl_Create picks one by the description's actuator type.
//
// Threads: the request thread (Process_Request, Acquire_Motion_State), "Hal_api_Thread"
// (Handle_API) and the timer dispatch thread (the pulse callback) all work on the axis state; it
// sits under the controller's mutex, which each operation holds for its whole run. Readers outside
// the controller take a snapshot with Actuator_Ctrl_Get_State.
#include "actuator_driver.h"
#include "cmd_pool.h"
#include "event_types.h"
#include "os_types.h"
#include "os_utils.h"
#include "timer_os.h"

#define ACTUATOR_POWER_UP_POOL_NAME "ActuatorPowerUpCmd"
#define ACTUATOR_POWER_DOWN_POOL_NAME "ActuatorPowerDownCmd"
#define ACTUATOR_RINOW_POOL_NAME "ActuatorRiNowCmd"
#define ACTUATOR_EXEC_POOL_NAME "ActuatorExecCmd"
#define ACTUATOR_PULSE_POOL_NAME "ActuatorPulseCmd"
#define ACTUATOR_EXEC_CMD_NUM 32u
#define ACTUATOR_EXEC_BUF_NUM 8u
#define ACTUATOR_HOME_OVERRUN 30u  // homing starts this far beyond the maximum position
#define ACTUATOR_ZOOM_PULSE_FACTOR 3u
#define ACTUATOR_POSITION_MAX 1600u  // highest position an event may ask for

// Motor events (event ids of the sensor node's motor range).
#define MOTOR_API_BASE 0x10000u
enum actuator_api_id_t : u32 {
    FOCUS_POSITION = 0x10101,
    ZOOM_POSITION = 0x10102,
    IR_CUT_ENABLE = 0x10103,
    FOCUS_SET_ZERO = 0x10104,
    ZOOM_SET_ZERO = 0x10105,
};

// Axis states.
enum actuator_axis_state_t : u32 {
    ACTUATOR_AXIS_MOVING = 0,      // pulses are being counted toward the target
    ACTUATOR_AXIS_AT_TARGET = 1,   // move finished
    ACTUATOR_AXIS_PULSES_DONE = 2, // the position becomes the target at the next state check
    ACTUATOR_AXIS_EVALUATE = 3,    // a new target or an arrival, to be evaluated
    ACTUATOR_AXIS_CREATED = 4,     // not yet initialised
};

// Pool capacities, in the record's order.
enum actuator_capacity_t : u32 {
    ACTUATOR_CAP_POWER_DOWN = 0,
    ACTUATOR_CAP_POWER_UP,
    ACTUATOR_CAP_RINOW,
    ACTUATOR_CAP_EXEC,
    ACTUATOR_CAP_PULSE,
    ACTUATOR_CAP_NUM
};

typedef struct {
    u32 camId;
    const actuator_driver_t *pDriver;
    struct cmdr *pCmdr;
} actuator_ctrl_create_t;

// The sensor node's per-frame request (the auto-focus result).
typedef struct {
    u32 frameNum;
    u16 focusTarget;
    u16 zoomTarget;
    u8 homeReq;
} actuator_request_t;

// A consistent copy of the axis state.
typedef struct {
    u32 zoomPos;
    u32 focusPos;
    u32 zoomTarget;
    u32 focusTarget;
    u8 zoomMoveFinish;
    u8 focusMoveFinish;
    u32 zoomState;
    u32 focusState;
    u32 zoomPulses;
    u32 focusPulses;
    u8 vdPulseEnable;
    u8 irCutState;
    u8 focusRefusals;  // focus writes the motor refused, counted (wrapping)
} actuator_state_t;

typedef struct actuator_ctrl actuator_ctrl_t;
struct actuator_ctrl {
    u32 camId;
    u32 frameNum;  // frame of the last request: apply frame of position updates
    u32 actuatorType;
    u8 irCutState;
    u8 zoomMoveFinish;
    u8 focusMoveFinish;
    u32 zoomPos;
    u32 focusPos;
    u32 zoomTarget;
    u32 focusTarget;
    s32 (*Initialize)(actuator_ctrl_t *thiz);
    s32 (*Query)(actuator_ctrl_t *thiz);
    s32 (*Destory)(actuator_ctrl_t **ppThiz);
    s32 (*Prepare_Power_Cmd)(actuator_ctrl_t *thiz);
    s32 (*Acquire_Motion_State)(actuator_ctrl_t *thiz);
    s32 (*Process_Request)(actuator_ctrl_t *thiz, const actuator_request_t *pReq);
    s32 (*Handle_API)(actuator_ctrl_t *thiz, node_event_t *pEvt);
    u32 zoomState;
    u32 focusState;
    u8 vdPulseEnable;  // pulses are counted only while set
    u32 zoomPulses;
    u32 focusPulses;
    reg_list_t regList;  // room for REG_LIST_MAX_ENTRIES, filled by the description's operations
    const actuator_driver_t *pDriver;
    u32 poolCapacity[ACTUATOR_CAP_NUM];
    struct cmdr *pCmdr;
    cmd_pool_t *pPowerUpPool;
    cmd_pool_t *pPowerDownPool;
    cmd_pool_t *pRiNowPool;
    cmd_pool_t *pExecPool;
    cmd_pool_t *pPulsePool;
    // The pulse timer's entry lives in a process-wide slot, so a tick that is already due when the
    // controller goes away finds the slot empty instead of a freed record.
    timer_os_entry_t *pPulseTimer;
    mutex_os_t *pLock;
    // The focus position of the last position write the motor took: a write the driver refused
    // (the exec pool applies at once, so its submission says) never moved the lens.
    u32 focusTaken;
    u8 focusRefusals;  // refused writes, counted (wrapping): the AF compares it across a search
    u8 refusing;       // the last position write was refused
};

// type 1 or 2: VCM controller, 3 or 4: stepper controller, 0 or above 4: none (0, *ppCtrl stays
// empty). Missing parts: RET_MISSING_PARAMS (0x80000008).
s32 Actuator_Ctrl_Create(actuator_ctrl_t **ppCtrl, const actuator_ctrl_create_t *pParams);
// A consistent copy of the axis state; -22 without a controller or record.
s32 Actuator_Ctrl_Get_State(actuator_ctrl_t *pCtrl, actuator_state_t *pState);

s32 Stepper_Ctrl_Create(actuator_ctrl_t **ppCtrl, const actuator_ctrl_create_t *pParams);
s32 Stepper_Ctrl_Initialize(actuator_ctrl_t *thiz);
s32 Stepper_Ctrl_Query(actuator_ctrl_t *thiz);
s32 Stepper_Ctrl_Destory(actuator_ctrl_t **ppThiz);
s32 Stepper_Ctrl_Prepare_Power_Cmd(actuator_ctrl_t *thiz);
s32 Stepper_Ctrl_Acquire_Motion_State(actuator_ctrl_t *thiz);
s32 Stepper_Ctrl_Process_Request(actuator_ctrl_t *thiz, const actuator_request_t *pReq);
s32 Stepper_Ctrl_Handle_API(actuator_ctrl_t *thiz, node_event_t *pEvt);
// The pulse timer's tick (argument: the controller); runs on the timer dispatch thread.
void Stepper_Timer_Callback(void *pArg);

s32 Vcm_Ctrl_Create(actuator_ctrl_t **ppCtrl, const actuator_ctrl_create_t *pParams);
s32 Vcm_Ctrl_Initialize(actuator_ctrl_t *thiz);
s32 Vcm_Ctrl_Query(actuator_ctrl_t *thiz);
s32 Vcm_Ctrl_Destory(actuator_ctrl_t **ppThiz);
s32 Vcm_Ctrl_Prepare_Power_Cmd(actuator_ctrl_t *thiz);
s32 Vcm_Ctrl_Acquire_Motion_State(actuator_ctrl_t *thiz);
s32 Vcm_Ctrl_Process_Request(actuator_ctrl_t *thiz, const actuator_request_t *pReq);
s32 Vcm_Ctrl_Handle_API(actuator_ctrl_t *thiz, node_event_t *pEvt);
void Vcm_Timer_Callback(void *pArg);
