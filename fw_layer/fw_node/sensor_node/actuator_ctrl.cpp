// Actuator controllers: the stepper and the VCM controller share this core; the VCM jumps to its
// target, has no zoom write event and words its messages its own way.
#include "actuator_ctrl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "log.h"
#include "sensor_ctrl.h"

namespace {

// ---- Pulse timer slots ----

// One slot per running pulse timer. Timer_OS_Stop may return before "Timer_Thread" has taken the
// entry off its list (other timers still run), so the entry must outlive the controller: the slot
// keeps it, and a tick finds the slot's controller cleared once the controller is gone.
struct pulse_slot {
    timer_os_entry_t entry;
    // Read, set and cleared under g_pulseSlotLock; null tells a late tick that there is nothing
    // left to drive.
    actuator_ctrl_t *pCtrl;
    bool used;
};
constexpr u32 k_pulseSlotNum = CMD_CAMERA_NUM;
// Static storage keeps the timer entries at a fixed, valid address however long the timer thread
// still refers to them.
pulse_slot g_pulseSlots[k_pulseSlotNum];
u32 g_pulseSlotNext = 0;  // slots are handed out in turn, so a just-freed one is reused last
// Lock order: this lock first, then a controller's lock, as a tick takes them. Taking it while
// holding a controller's lock could deadlock against a running tick.
std::mutex g_pulseSlotLock;

// The Initialize pointer set by Create doubles as the type mark, so it must not be replaced
// afterwards.
bool Is_Vcm(const actuator_ctrl_t *ctrl) { return ctrl->Initialize == Vcm_Ctrl_Initialize; }

void Pulse_Slot_Tick(void *arg)
{
    auto *slot = static_cast<pulse_slot *>(arg);
    // The lock is held through the whole callback. Pulse_Slot_Release needs the same lock, so the
    // controller cannot be freed while a tick is still using it.
    std::lock_guard<std::mutex> guard(g_pulseSlotLock);
    actuator_ctrl_t *ctrl = slot->pCtrl;
    if (ctrl == nullptr) return;
    if (Is_Vcm(ctrl))
        Vcm_Timer_Callback(ctrl);
    else
        Stepper_Timer_Callback(ctrl);
}

// Claims a slot for the controller; none when all are in use.
timer_os_entry_t *Pulse_Slot_Claim(actuator_ctrl_t *ctrl, u32 intervalUs)
{
    std::lock_guard<std::mutex> guard(g_pulseSlotLock);
    for (u32 n = 0; n < k_pulseSlotNum; ++n) {
        // The search starts at the next slot in turn and wraps: with g_pulseSlotNext on the last
        // slot, n = 1 looks at slot 0.
        pulse_slot &slot = g_pulseSlots[(g_pulseSlotNext + n) % k_pulseSlotNum];
        if (slot.used) continue;
        g_pulseSlotNext = (g_pulseSlotNext + n + 1) % k_pulseSlotNum;
        slot.used = true;
        slot.pCtrl = ctrl;
        // The slot itself is the timer argument; both the tick and the release get back from the
        // entry to the slot through it.
        slot.entry = {Pulse_Slot_Tick, intervalUs, &slot};
        return &slot.entry;
    }
    return nullptr;
}

// Stops the timer and empties its slot; a tick running now ends before the slot is emptied.
void Pulse_Slot_Release(timer_os_entry_t **ppEntry)
{
    timer_os_entry_t *entry = *ppEntry;
    if (entry == nullptr) return;
    // The stop is called before the slot lock is taken, because a tick in progress needs that lock
    // to finish.
    Timer_OS_Stop(entry);
    std::lock_guard<std::mutex> guard(g_pulseSlotLock);
    auto *slot = static_cast<pulse_slot *>(entry->pArg);
    slot->pCtrl = nullptr;
    slot->used = false;
    *ppEntry = nullptr;
}

// ---- Helpers (controller lock held) ----

struct ctrl_lock {
    // Holds the controller lock for a scope, so the many early returns below cannot leave it
    // locked. The controller and its pLock must be valid, which the callers check first.
    explicit ctrl_lock(actuator_ctrl_t *c) : ctrl(c) { Mutex_OS_Lock(ctrl->pLock); }
    ~ctrl_lock() { Mutex_OS_Unlock(ctrl->pLock); }
    // A copy would unlock the same mutex twice.
    ctrl_lock(const ctrl_lock &) = delete;
    ctrl_lock &operator=(const ctrl_lock &) = delete;
    actuator_ctrl_t *ctrl;
};

// The larger value is always the minuend, so the unsigned result cannot wrap: 3 and 10 give 7 in
// either order.
u32 Distance(u32 a, u32 b) { return a > b ? a - b : b - a; }

// Saturates instead of dropping the high bits, which would turn a very long move into a short one.
u32 Clamp32(u64 v) { return static_cast<u32>(std::min<u64>(v, 0xFFFFFFFFu)); }

// Empties the list but keeps its entry array.
void Clear_List(reg_list_t *list)
{
    // The length cleared must match the array allocated in Create; both use REG_LIST_MAX_ENTRIES.
    if (list->regs != nullptr) memset(list->regs, 0, sizeof(reg_setting_t) * REG_LIST_MAX_ENTRIES);
    list->dataWidth = 0;
    list->addrWidth = 0;
    list->reserved = 0;
    list->regCnt = 0;
}

// Create can hand back a controller whose list allocation failed, so each user of the list asks
// here first.
bool List_Usable(const actuator_ctrl_t *ctrl)
{
    if (ctrl->regList.regs != nullptr) return true;
    LOG_ERR(LOG_SENSOR, "No memory");
    return false;
}

// A position write the motor refused never moved the lens: the voice coil stays where the last
// taken write put it (Jump_If_Vcm), and the refusal is counted for the AF, which must not take a
// position it asked for as reached. One line when refusals start and one when writes are taken
// again.
void Note_Write(actuator_ctrl_t *ctrl, bool taken)
{
    if (taken) {
        // The flag still holds the result of the previous write here, which is how the change back
        // to accepted writes is noticed; it is cleared just after.
        if (ctrl->refusing != 0)
            LOG_WARN(LOG_SENSOR, "cam %u: the focus motor takes moves again: lens at %u (frame %u)", ctrl->camId,
                     ctrl->focusTarget, ctrl->frameNum);
        ctrl->refusing = 0;
        // From now on this is the position a refused voice-coil move falls back to.
        ctrl->focusTaken = ctrl->focusTarget;
        return;
    }
    if (ctrl->refusing == 0)
        LOG_WARN(LOG_SENSOR, "cam %u: the focus motor refused the move to %u (frame %u): the lens stays at %u",
                 ctrl->camId, ctrl->focusTarget, ctrl->frameNum, ctrl->focusTaken);
    ctrl->refusing = 1;
    // Each refusal counts, though only the first of a run is logged: three refused writes in a row
    // add 3 and give one line.
    ctrl->focusRefusals++;
}

// Writes the positions through the description's config operation.
void Submit_Config(actuator_ctrl_t *ctrl)
{
    const actuator_driver_t *drv = ctrl->pDriver;
    // A description without a config operation writes nothing and leaves the refusal state alone,
    // while the callers still go on with their state changes.
    if (drv->config == nullptr || !List_Usable(ctrl)) return;
    Clear_List(&ctrl->regList);
    // One write carries both axes, so a zoom step also repeats the current focus target and the
    // other way round.
    const actuator_position_t pos = {ctrl->focusTarget, ctrl->focusPos, ctrl->zoomTarget, ctrl->zoomPos};
    s32 rc = drv->config(&pos, &ctrl->regList);
    if (rc != RET_OK) LOG_RES_ERR(LOG_SENSOR, rc);
    // The pool is made by Query; before that the list is filled but not submitted, and neither a
    // success nor a refusal is noted.
    if (ctrl->pExecPool != nullptr) {
        rc = Sensor_Submit_Cmd(ctrl->pExecPool, CMD_TYPE_PER_FRAME, ctrl->frameNum, ctrl->frameNum, &ctrl->regList, drv);
        if (!Ret_Is_Ok(rc)) LOG_RES_ERR(LOG_SENSOR, rc);
        Note_Write(ctrl, Ret_Is_Ok(rc));
    }
    LOG_INFO(LOG_SENSOR,
             Is_Vcm(ctrl) ? "Update vcm register according to Focus:(curr:%u,next:%u)  Zoom(cur:%u , next:%u)"
                          : "Update stepper register according to Focus:(curr:%u,next:%u)  Zoom(cur:%u , next:%u)",
             ctrl->focusPos, ctrl->focusTarget, ctrl->zoomPos, ctrl->zoomTarget);
}

// Opens or closes the gate that Timer_Tick checks first. Both axis states are read, so it has to
// run after the state of either axis has changed.
void Update_Pulse_Enable(actuator_ctrl_t *ctrl)
{
    const u32 z = ctrl->zoomState;
    const u32 f = ctrl->focusState;
    // Counting is on when one axis moves and the other is moving or at its target. With both at
    // their targets it is off, as nothing is left to count, and any other state on either axis
    // also turns it off.
    const bool zoomOk = z == ACTUATOR_AXIS_MOVING || z == ACTUATOR_AXIS_AT_TARGET;
    const bool focusOk = f == ACTUATOR_AXIS_MOVING || (f == ACTUATOR_AXIS_AT_TARGET && z == ACTUATOR_AXIS_MOVING);
    ctrl->vdPulseEnable = zoomOk && focusOk ? 1 : 0;
    LOG_INFO(LOG_SENSOR, "FrameNum[%d], Update motor register! zoom[%d-->%d], focus[%d-->%d], vdPulseEnable[%d]",
             ctrl->frameNum, ctrl->zoomPos, ctrl->zoomTarget, ctrl->focusPos, ctrl->focusTarget, ctrl->vdPulseEnable);
}

// Evaluates the zoom axis (its state is 3): start counting pulses toward the target, or arrive.
void Zoom_State_Process(actuator_ctrl_t *ctrl)
{
    // A passing value only: one of the two branches below replaces it before the lock is given up.
    ctrl->zoomState = ACTUATOR_AXIS_EVALUATE;
    if (ctrl->zoomTarget != ctrl->zoomPos) {
        LOG(LOG_SENSOR, Is_Vcm(ctrl) ? LOG_LEVEL_INFO : LOG_LEVEL_DBG, "FrameNum[%d], Zoom position change: %d --> %d",
            ctrl->frameNum, ctrl->zoomPos, ctrl->zoomTarget);
        // The product is formed in 64 bits and then clamped, as the factor times a large distance
        // may not fit in 32 bits.
        ctrl->zoomPulses = Clamp32(static_cast<u64>(ACTUATOR_ZOOM_PULSE_FACTOR) * Distance(ctrl->zoomTarget, ctrl->zoomPos));
        ctrl->zoomState = ACTUATOR_AXIS_MOVING;
        ctrl->zoomMoveFinish = 0;
    } else {
        ctrl->zoomState = ACTUATOR_AXIS_AT_TARGET;
        ctrl->zoomMoveFinish = 1;
    }
    // The target, position and state must be settled before this point: the write takes the
    // positions, and the pulse gate then takes the states.
    Submit_Config(ctrl);
    Update_Pulse_Enable(ctrl);
}

void Focus_State_Process(actuator_ctrl_t *ctrl)
{
    ctrl->focusState = ACTUATOR_AXIS_EVALUATE;
    if (ctrl->focusTarget != ctrl->focusPos) {
        LOG_INFO(LOG_SENSOR, "FrameNum[%d], Focus position change: %d --> %d", ctrl->frameNum, ctrl->focusPos,
                 ctrl->focusTarget);
        // Focus uses one pulse for each position step, without the factor the zoom axis has: 100
        // to 130 gives 30 pulses.
        ctrl->focusPulses = Distance(ctrl->focusTarget, ctrl->focusPos);
        ctrl->focusState = ACTUATOR_AXIS_MOVING;
        ctrl->focusMoveFinish = 0;
    } else {
        // Reached from Motion_State once the position has caught up with the target; the finish
        // flag is what lets the next focus request in.
        ctrl->focusState = ACTUATOR_AXIS_AT_TARGET;
        ctrl->focusMoveFinish = 1;
    }
    Submit_Config(ctrl);
    Update_Pulse_Enable(ctrl);
    // A voice coil is where it was told to be as soon as the write is out.
    if (Is_Vcm(ctrl)) ctrl->focusMoveFinish = 1;
}

s32 IR_Cut_Process(actuator_ctrl_t *ctrl)
{
    const actuator_driver_t *drv = ctrl->pDriver;
    // A description without this operation is not an error: the request is logged and accepted
    // with nothing written.
    if (drv->IR_Cut_Process == nullptr) {
        LOG_WARN(LOG_SENSOR, "Unknow IR cut configure !");
        return RET_OK;
    }
    if (!List_Usable(ctrl)) return RET_NO_MEMORY;
    // The list is shared with the position writes, so it is emptied before the driver fills it and
    // is only used under the controller lock.
    Clear_List(&ctrl->regList);
    const actuator_ir_cut_t irCut = {ctrl->irCutState};
    s32 rc = drv->IR_Cut_Process(&irCut, &ctrl->regList);
    if (rc != RET_OK) {
        LOG_RES_ERR(LOG_SENSOR, rc);
        return rc;
    }
    if (ctrl->pExecPool == nullptr) return RET_OK;
    // An operation with nothing to write (no filter fitted) is not a failure.
    return Ret_Normalise(Sensor_Submit_Cmd(ctrl->pExecPool, CMD_TYPE_PER_FRAME, ctrl->frameNum + 1,
                                           ctrl->frameNum + 1, &ctrl->regList, drv));
}

// Finishes what the timer began. Timer_Tick only marks an axis as done and closes the pulse gate;
// this sets the position to the target, and the axis process then finds them equal, marks the axis
// as arrived and works out the gate again. If this is not called, the other axis stays paused as
// well.
void Motion_State(actuator_ctrl_t *ctrl)
{
    // Zoom goes first. Say zoom is done while focus still moves: zoom becomes at target, the gate
    // opens again and focus carries on with its remaining pulses.
    if (ctrl->zoomState == ACTUATOR_AXIS_PULSES_DONE) {
        ctrl->zoomPos = ctrl->zoomTarget;
        Zoom_State_Process(ctrl);
    } else if (ctrl->zoomState == ACTUATOR_AXIS_EVALUATE) {
        // An axis in this state is evaluated with its position unchanged, so it either starts to
        // move or is found at its target.
        Zoom_State_Process(ctrl);
    }
    if (ctrl->focusState == ACTUATOR_AXIS_PULSES_DONE) {
        ctrl->focusPos = ctrl->focusTarget;
        Focus_State_Process(ctrl);
    } else if (ctrl->focusState == ACTUATOR_AXIS_EVALUATE) {
        Focus_State_Process(ctrl);
    }
}

void Timer_Tick(actuator_ctrl_t *ctrl)
{
    const actuator_driver_t *drv = ctrl->pDriver;
    if (drv == nullptr) {
        LOG_ERR(LOG_SENSOR, "Invalid input parameter.");
        // With no description there is nothing to drive, so pending pulses are dropped.
        ctrl->zoomPulses = 0;
        ctrl->focusPulses = 0;
        return;
    }
    // While the gate is closed a tick neither counts nor sends a pulse.
    if (ctrl->vdPulseEnable == 0) return;
    struct axis {
        u32 *pulses;
        u32 *state;
    } axes[] = {{&ctrl->zoomPulses, &ctrl->zoomState}, {&ctrl->focusPulses, &ctrl->focusState}};
    // Both axes step in the same tick. With zoom at 3 and focus at 1, zoom goes to 2 and focus to
    // 0, which marks focus as done and closes the gate; the 2 zoom pulses wait until Motion_State
    // opens it again.
    for (axis &a : axes) {
        // An idle axis is passed over, since counting down from zero would wrap the unsigned
        // value.
        if (*a.pulses == 0) continue;
        (*a.pulses)--;
        // The state is tested too, so that only an axis that was really moving is marked as done.
        if (*a.pulses == 0 && *a.state == ACTUATOR_AXIS_MOVING) {
            *a.state = ACTUATOR_AXIS_PULSES_DONE;
            ctrl->vdPulseEnable = 0;
        }
    }
    if (drv->pulseCfg == nullptr) {
        LOG_WARN(LOG_SENSOR, "pulse power configure is NULL");
        return;
    }
    // The pulse is also sent on the tick that ends a move, so a move of 5 pulses gets 5 and not 4.
    if (ctrl->pPulsePool != nullptr) {
        s32 rc = Sensor_Submit_Power_Cmd(ctrl->pPulsePool, CMD_TYPE_PER_FRAME, drv->pulseCfg->pulseSettings,
                                         drv->pulseCfg->pulseCnt);
        if (rc != RET_OK) LOG_RES_ERR(LOG_SENSOR, rc);
    }
}

// A target a request or event asks for; the VCM is there at once.
void Jump_If_Vcm(actuator_ctrl_t *ctrl, bool zoom)
{
    // A stepper's position changes only as its pulses are counted out, so it is left alone here.
    if (!Is_Vcm(ctrl)) return;
    if (zoom) {
        ctrl->zoomPos = ctrl->zoomTarget;
        return;
    }
    // A refused write left the coil where it was; the target follows, so the next request for
    // the position writes it again.
    if (ctrl->refusing != 0) ctrl->focusTarget = ctrl->focusTaken;
    // Example: with 300 taken and 420 refused, the target returns to 300. The next request for 420
    // then differs from it and is written again.
    ctrl->focusPos = ctrl->focusTarget;
}

// Runs with the lock held. Focus is dealt with before zoom, and RET_NOTHING_TO_DO means that a
// move still running kept a new target from being accepted.
s32 Process_Request(actuator_ctrl_t *ctrl, const actuator_request_t *req)
{
    // Stored before anything else, because the writes started below are submitted for this frame
    // number.
    ctrl->frameNum = req->frameNum;
    const actuator_driver_t *drv = ctrl->pDriver;
    // Homing takes the place of the targets in the request and does not wait for a move in
    // progress.
    if (req->homeReq != 0) {
        ctrl->zoomTarget = 0;
        // The true position is not relied on: the axis is taken to be past its far end, so the run
        // to 0 covers the full travel plus the overrun wherever the lens started.
        ctrl->zoomPos = drv->zoomMaxPos + ACTUATOR_HOME_OVERRUN;
        Zoom_State_Process(ctrl);
        Jump_If_Vcm(ctrl, true);
        ctrl->focusTarget = 0;
        ctrl->focusPos = drv->focusMaxPos + ACTUATOR_HOME_OVERRUN;
        Focus_State_Process(ctrl);
        Jump_If_Vcm(ctrl, false);
        return RET_OK;
    }
    // The comparison is with the current target, not the position, so repeating a request during
    // its own move is not reported as busy.
    if (req->focusTarget != ctrl->focusTarget) {
        // This return also skips the zoom part; a zoom change in the same request has to be sent
        // again.
        if (ctrl->focusMoveFinish == 0) return RET_NOTHING_TO_DO;
        ctrl->focusTarget = req->focusTarget;
        if (ctrl->focusTarget != ctrl->focusPos) {
            Focus_State_Process(ctrl);
            Jump_If_Vcm(ctrl, false);
        }
    }
    if (req->zoomTarget == ctrl->zoomTarget) return RET_OK;
    // Focus may already have started in this call. If the same request is sent again, its focus
    // target matches and only zoom is tried.
    if (ctrl->zoomMoveFinish == 0) return RET_NOTHING_TO_DO;
    ctrl->zoomTarget = req->zoomTarget;
    if (ctrl->zoomTarget != ctrl->zoomPos) {
        Zoom_State_Process(ctrl);
        Jump_If_Vcm(ctrl, true);
    }
    return RET_OK;
}

bool Value_In(u32 value, u32 max, u32 id)
{
    // The maximum itself is allowed: with max 1, both 0 and 1 pass.
    if (value <= max) return true;
    LOG_WARN(LOG_SENSOR, "API index 0x%x value %u out of range [0,%u]", id, value, max);
    return false;
}

s32 Handle_API(actuator_ctrl_t *ctrl, node_event_t *evt)
{
    // Settles any finished move first, so a position read is current and a write is not turned
    // away as busy after the pulses have run out.
    Motion_State(ctrl);
    const u32 id = evt->evtId;
    if (evt->dirt == META_EVT_DIRT_READ) {
        switch (id) {
        case FOCUS_POSITION:
            evt->data = ctrl->focusPos;
            LOG_INFO(LOG_SENSOR, "currFocusPos  is %d ", ctrl->focusPos);
            return RET_OK;
        case ZOOM_POSITION:
            evt->data = ctrl->zoomPos;
            LOG_INFO(LOG_SENSOR, "currZoomPos  is %d ", ctrl->zoomPos);
            return RET_OK;
        case IR_CUT_ENABLE:
            evt->data = ctrl->irCutState;
            LOG_INFO(LOG_SENSOR, "IR cut process : %d ", ctrl->irCutState);
            return RET_OK;
        default:
            LOG_WARN(LOG_SENSOR, "Unknow get value API index 0x%x , API Base 0x%x", id, MOTOR_API_BASE);
            return RET_BAD_VALUE;
        }
    }
    // From here on the event is a write. Positions are checked against their range before the busy
    // flag, so a bad value is reported as such even during a move.
    const u32 value = evt->data;
    const actuator_driver_t *drv = ctrl->pDriver;
    const bool vcm = Is_Vcm(ctrl);
    switch (id) {
    case FOCUS_POSITION:
        if (!Value_In(value, ACTUATOR_POSITION_MAX, id)) return RET_BAD_VALUE;
        // Leaves the switch for the shared message and RET_NOTHING_TO_DO at the end; only the two
        // focus cases use that way out.
        if (ctrl->focusMoveFinish == 0) break;
        ctrl->focusTarget = value;
        Focus_State_Process(ctrl);
        return RET_OK;
    case ZOOM_POSITION:
        if (vcm) {
            LOG_WARN(LOG_SENSOR, "Unknow get value API index %d ", id);
            return RET_BAD_VALUE;
        }
        if (!Value_In(value, ACTUATOR_POSITION_MAX, id)) return RET_BAD_VALUE;
        if (ctrl->zoomMoveFinish == 0) {
            LOG_WARN(LOG_SENSOR, "Zoom is Running! Please Wait.");
            return RET_NOTHING_TO_DO;
        }
        ctrl->zoomTarget = value;
        Zoom_State_Process(ctrl);
        return RET_OK;
    case IR_CUT_ENABLE:
        if (!Value_In(value, 1, id)) return RET_BAD_VALUE;
        ctrl->irCutState = static_cast<u8>(value);
        LOG_INFO(LOG_SENSOR, "IR cut process : %d ", ctrl->irCutState);
        // Not tied to the motion state, so the filter can be switched while an axis is moving.
        return IR_Cut_Process(ctrl);
    case FOCUS_SET_ZERO:
        // The value is only range-checked: 0 and 1 both start the homing run.
        if (!Value_In(value, 1, id)) return RET_BAD_VALUE;
        if (ctrl->focusMoveFinish == 0) break;
        ctrl->focusTarget = 0;
        // As in a home request, the position is set beyond the far end so that the distance to 0
        // covers the whole travel.
        ctrl->focusPos = drv->focusMaxPos + ACTUATOR_HOME_OVERRUN;
        Focus_State_Process(ctrl);
        return RET_OK;
    case ZOOM_SET_ZERO:
        if (!Value_In(value, 1, id)) return RET_BAD_VALUE;
        if (ctrl->zoomMoveFinish == 0) {
            LOG_WARN(LOG_SENSOR, "Zoom is Running! Please Wait.");
            return RET_NOTHING_TO_DO;
        }
        ctrl->zoomTarget = 0;
        // The zoom counterpart of the focus homing above; the resulting distance is also
        // multiplied by the pulse factor.
        ctrl->zoomPos = drv->zoomMaxPos + ACTUATOR_HOME_OVERRUN;
        Zoom_State_Process(ctrl);
        return RET_OK;
    default:
        LOG_WARN(LOG_SENSOR, "Unknow get value API index %d ", id);
        return RET_BAD_VALUE;
    }
    LOG_WARN(LOG_SENSOR, "Focus is Running! Please Wait.");
    return RET_NOTHING_TO_DO;
}

// ---- Shared operations ----

s32 Create(actuator_ctrl_t **ppCtrl, const actuator_ctrl_create_t *params, bool vcm)
{
    if (ppCtrl == nullptr || params == nullptr || params->pCmdr == nullptr || params->pDriver == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_MISSING_PARAMS);
        return RET_MISSING_PARAMS;
    }
    void *mem = Mem_OS_Malloc(sizeof(actuator_ctrl_t));
    if (mem == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    // Built in place in memory from Mem_OS_Malloc and zeroed by the braces. Query and Initialize
    // depend on the null pool and timer pointers to know what has yet to be made.
    auto *ctrl = new (mem) actuator_ctrl_t{};
    const actuator_driver_t *drv = params->pDriver;
    ctrl->camId = params->camId;
    ctrl->actuatorType = drv->actuatorType;
    // Both axes start as finished; otherwise the first request would be turned away as busy.
    ctrl->zoomMoveFinish = 1;
    ctrl->focusMoveFinish = 1;
    // Target and position start out equal, so no move is pending until one is requested.
    ctrl->zoomPos = ctrl->zoomTarget = drv->zoomStartPos;
    ctrl->focusPos = ctrl->focusTarget = drv->focusStartPos;
    // Gives a first write that is refused a position to fall back to.
    ctrl->focusTaken = drv->focusStartPos;
    if (vcm) {
        ctrl->Initialize = Vcm_Ctrl_Initialize;
        ctrl->Query = Vcm_Ctrl_Query;
        ctrl->Destory = Vcm_Ctrl_Destory;
        ctrl->Prepare_Power_Cmd = Vcm_Ctrl_Prepare_Power_Cmd;
        ctrl->Acquire_Motion_State = Vcm_Ctrl_Acquire_Motion_State;
        ctrl->Process_Request = Vcm_Ctrl_Process_Request;
        ctrl->Handle_API = Vcm_Ctrl_Handle_API;
    } else {
        ctrl->Initialize = Stepper_Ctrl_Initialize;
        ctrl->Query = Stepper_Ctrl_Query;
        ctrl->Destory = Stepper_Ctrl_Destory;
        ctrl->Prepare_Power_Cmd = Stepper_Ctrl_Prepare_Power_Cmd;
        ctrl->Acquire_Motion_State = Stepper_Ctrl_Acquire_Motion_State;
        ctrl->Process_Request = Stepper_Ctrl_Process_Request;
        ctrl->Handle_API = Stepper_Ctrl_Handle_API;
    }
    // In this state neither axis is picked up by Motion_State; Initialize moves both on to at
    // target.
    ctrl->zoomState = ACTUATOR_AXIS_CREATED;
    ctrl->focusState = ACTUATOR_AXIS_CREATED;
    ctrl->pDriver = drv;
    ctrl->pCmdr = params->pCmdr;
    Mutex_OS_Init(&ctrl->pLock);
    ctrl->regList.regs = static_cast<reg_setting_t *>(Mem_OS_Malloc(sizeof(reg_setting_t) * REG_LIST_MAX_ENTRIES));
    *ppCtrl = ctrl;
    // The controller has already been handed out at this point, so after RET_NO_MEMORY the caller
    // still owns an object and has to release it through Destory.
    if (ctrl->regList.regs == nullptr || ctrl->pLock == nullptr) {
        LOG_ERR(LOG_SENSOR, "No memory");
        return RET_NO_MEMORY;
    }
    return RET_OK;
}

// Guards the operations that need the description and the lock. A controller whose mutex could not
// be made is turned away here.
bool Ctrl_Ok(const actuator_ctrl_t *ctrl)
{
    if (ctrl != nullptr && ctrl->pDriver != nullptr && ctrl->pLock != nullptr) return true;
    LOG_RES_ERR(LOG_SENSOR, RET_MISSING_PARAMS);
    return false;
}

cmd_pool_t *Make_Pool(actuator_ctrl_t *ctrl, const char *name, u32 bus, u32 capacity, u32 bufNum)
{
    const cmd_pool_config_t cfg =
        Cmd_Pool_Config(ctrl->camId, CMD_DEV_MOTOR, bus, CMD_APPLY_NOW, capacity, bufNum, name);
    cmd_pool_t *pool = Cmd_Pool_Create(ctrl->pCmdr, &cfg);
    // A failed pool is only logged. Query still succeeds, and code that submits tests its pool for
    // null and skips the write.
    if (pool == nullptr) LOG_ERR(LOG_SENSOR, "Create cmd pool failed %d!", RET_NO_MEMORY);
    return pool;
}

s32 Query(actuator_ctrl_t *ctrl)
{
    if (!Ctrl_Ok(ctrl)) return RET_MISSING_PARAMS;
    const actuator_driver_t *drv = ctrl->pDriver;
    // Chooses the bus for the two pools that carry register lists; the power and pulse pools use
    // CMD_BUS_POWER.
    const u32 listBus = drv->listBusSel != 0 ? CMD_BUS_I2C_NO_ADDR : CMD_BUS_I2C;
    u32 *cap = ctrl->poolCapacity;
    cap[ACTUATOR_CAP_POWER_DOWN] = drv->powerDownCnt;
    cap[ACTUATOR_CAP_POWER_UP] = drv->powerUpCnt;
    cap[ACTUATOR_CAP_RINOW] = drv->riNowRegCnt;
    cap[ACTUATOR_CAP_EXEC] = ACTUATOR_EXEC_CMD_NUM;
    cap[ACTUATOR_CAP_PULSE] = drv->pulseCfg != nullptr ? drv->pulseCfg->pulseCnt : 0;
    // The null tests make Query repeatable: a second call keeps the pools that exist and tries
    // again only for those still missing.
    if (ctrl->pPowerUpPool == nullptr)
        ctrl->pPowerUpPool = Make_Pool(ctrl, ACTUATOR_POWER_UP_POOL_NAME, CMD_BUS_POWER, cap[ACTUATOR_CAP_POWER_UP], 1);
    if (ctrl->pPowerDownPool == nullptr)
        ctrl->pPowerDownPool =
            Make_Pool(ctrl, ACTUATOR_POWER_DOWN_POOL_NAME, CMD_BUS_POWER, cap[ACTUATOR_CAP_POWER_DOWN], 1);
    if (ctrl->pRiNowPool == nullptr)
        ctrl->pRiNowPool = Make_Pool(ctrl, ACTUATOR_RINOW_POOL_NAME, listBus, cap[ACTUATOR_CAP_RINOW], 1);
    // The pulse callback submits through the pools, so they are published under the lock.
    cmd_pool_t *exec = ctrl->pExecPool == nullptr
                           ? Make_Pool(ctrl, ACTUATOR_EXEC_POOL_NAME, listBus, cap[ACTUATOR_CAP_EXEC], ACTUATOR_EXEC_BUF_NUM)
                           : nullptr;
    cmd_pool_t *pulse = drv->pulseCfg != nullptr && ctrl->pPulsePool == nullptr
                            ? Make_Pool(ctrl, ACTUATOR_PULSE_POOL_NAME, CMD_BUS_POWER, cap[ACTUATOR_CAP_PULSE], 1)
                            : nullptr;
    // The new pools were made before the lock was taken, so a pulse tick waits only for these two
    // stores.
    ctrl_lock lock(ctrl);
    if (exec != nullptr) ctrl->pExecPool = exec;
    if (pulse != nullptr) ctrl->pPulsePool = pulse;
    return RET_OK;
}

// Query has to come first, as it makes both pools; without them nothing is submitted and the
// result is RET_OK.
s32 Prepare_Power_Cmd(actuator_ctrl_t *ctrl)
{
    if (!Ctrl_Ok(ctrl)) return RET_MISSING_PARAMS;
    const actuator_driver_t *drv = ctrl->pDriver;
    s32 rc = RET_OK;
    if (ctrl->pPowerDownPool != nullptr)
        rc = Sensor_Submit_Power_Cmd(ctrl->pPowerDownPool, CMD_TYPE_POWER_DOWN, drv->powerDownSettings, drv->powerDownCnt);
    if (ctrl->pPowerUpPool != nullptr)
        rc = Sensor_Submit_Power_Cmd(ctrl->pPowerUpPool, CMD_TYPE_POWER_UP, drv->powerUpSettings, drv->powerUpCnt);
    return rc;
}

s32 Initialize(actuator_ctrl_t *ctrl)
{
    if (!Ctrl_Ok(ctrl)) return RET_MISSING_PARAMS;
    const actuator_driver_t *drv = ctrl->pDriver;
    {
        // The inner block ends the lock before the timer part below, where the slot lock is taken.
        ctrl_lock lock(ctrl);
        if (drv->init != nullptr && List_Usable(ctrl)) {
            Clear_List(&ctrl->regList);
            s32 rc = drv->init(nullptr, &ctrl->regList);
            if (rc == RET_OK && ctrl->pRiNowPool != nullptr)
                rc = Sensor_Submit_Cmd(ctrl->pRiNowPool, CMD_TYPE_INIT, 0, 0, &ctrl->regList, drv);
            if (!Ret_Is_Ok(rc)) {
                // After a failed start-up write both axes still count as at target, but the return
                // comes before a pulse timer is claimed.
                ctrl->zoomState = ACTUATOR_AXIS_AT_TARGET;
                ctrl->focusState = ACTUATOR_AXIS_AT_TARGET;
                LOG_RES_ERR(LOG_SENSOR, rc);
                return rc;
            }
        }
    }
    // The timer is started outside the lock: its tick takes the lock on the dispatch thread.
    const u32 interval = drv->pulseCfg != nullptr ? drv->pulseCfg->pulseIntervalUs : 0;
    // A second Initialize keeps the running timer rather than claiming another slot.
    if (ctrl->pPulseTimer == nullptr) {
        if (interval == 0) {
            LOG_WARN(LOG_SENSOR, "No pulse interval: the pulse timer is not started");
        } else {
            timer_os_entry_t *entry = Pulse_Slot_Claim(ctrl, interval);
            if (entry == nullptr) {
                LOG_RES_ERR(LOG_SENSOR, RET_NO_MEMORY);
            } else {
                // Recorded so that Destory can find the timer, stop it and give the slot back.
                ctrl->pPulseTimer = entry;
                Timer_OS_Start(entry);
            }
        }
    }
    // The lock is taken again for the states. A first tick arriving before this does nothing, as
    // vdPulseEnable is still 0 on a new controller.
    ctrl_lock lock(ctrl);
    ctrl->zoomState = ACTUATOR_AXIS_AT_TARGET;
    ctrl->focusState = ACTUATOR_AXIS_AT_TARGET;
    return RET_OK;
}

s32 Destory(actuator_ctrl_t **ppCtrl)
{
    if (ppCtrl == nullptr || *ppCtrl == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_MISSING_PARAMS);
        return RET_MISSING_PARAMS;
    }
    actuator_ctrl_t *ctrl = *ppCtrl;
    // The timer has to go first: once the slot is released no tick can reach the controller, and
    // the list, the pools and the lock can be taken down. Do not call this with the controller
    // lock held, because a tick waiting for that lock keeps the slot lock.
    Pulse_Slot_Release(&ctrl->pPulseTimer);
    Mem_OS_Free(&ctrl->regList.regs);
    for (cmd_pool_t **pool : {&ctrl->pPowerUpPool, &ctrl->pPowerDownPool, &ctrl->pRiNowPool, &ctrl->pExecPool,
                              &ctrl->pPulsePool}) {
        s32 rc = Cmd_Pool_Destroy(pool);
        if (rc != RET_OK) LOG_RES_ERR(LOG_SENSOR, rc);
    }
    Mutex_OS_Destroy(&ctrl->pLock);
    // The object was made with placement new, so its destructor is called by hand before the
    // memory is returned.
    ctrl->~actuator_ctrl_t();
    Mem_OS_Free(ppCtrl);
    return RET_OK;
}

s32 Locked_Motion_State(actuator_ctrl_t *ctrl)
{
    if (!Ctrl_Ok(ctrl)) return RET_MISSING_PARAMS;
    ctrl_lock lock(ctrl);
    Motion_State(ctrl);
    return RET_OK;
}

s32 Locked_Process_Request(actuator_ctrl_t *ctrl, const actuator_request_t *req)
{
    if (!Ctrl_Ok(ctrl) || req == nullptr) return RET_MISSING_PARAMS;
    ctrl_lock lock(ctrl);
    return Process_Request(ctrl, req);
}

s32 Locked_Handle_API(actuator_ctrl_t *ctrl, node_event_t *evt)
{
    if (!Ctrl_Ok(ctrl) || evt == nullptr) return RET_MISSING_PARAMS;
    ctrl_lock lock(ctrl);
    return Handle_API(ctrl, evt);
}

// Reached from Pulse_Slot_Tick with the slot lock already held; the controller lock is the second
// of the two.
void Locked_Timer_Tick(void *arg)
{
    auto *ctrl = static_cast<actuator_ctrl_t *>(arg);
    if (ctrl == nullptr || ctrl->pLock == nullptr) {
        LOG_ERR(LOG_SENSOR, "Invalid input parameter.");
        return;
    }
    ctrl_lock lock(ctrl);
    Timer_Tick(ctrl);
}

}  // namespace

// ---- Public operations ----

s32 Actuator_Ctrl_Create(actuator_ctrl_t **ppCtrl, const actuator_ctrl_create_t *pParams)
{
    // Checked here as well as in Create, since the actuator type is read through pDriver before
    // Create is reached.
    if (ppCtrl == nullptr || pParams == nullptr || pParams->pCmdr == nullptr || pParams->pDriver == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_MISSING_PARAMS);
        return RET_MISSING_PARAMS;
    }
    // For a type outside these four the result is RET_OK but *ppCtrl is not written, so the caller
    // should set it to null beforehand and test it afterwards.
    switch (pParams->pDriver->actuatorType) {
    case ACTUATOR_TYPE_VCM:
    case ACTUATOR_TYPE_VCM2: return Vcm_Ctrl_Create(ppCtrl, pParams);
    case ACTUATOR_TYPE_STEPPER:
    case ACTUATOR_TYPE_STEPPER2: return Stepper_Ctrl_Create(ppCtrl, pParams);
    default: return RET_OK;  // no actuator to drive
    }
}

s32 Actuator_Ctrl_Get_State(actuator_ctrl_t *pCtrl, actuator_state_t *pState)
{
    if (pCtrl == nullptr || pCtrl->pLock == nullptr || pState == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // The whole state is copied under one lock, so positions, targets and flags belong to the same
    // moment and not to either side of a tick.
    ctrl_lock lock(pCtrl);
    *pState = {pCtrl->zoomPos,         pCtrl->focusPos,      pCtrl->zoomTarget, pCtrl->focusTarget,
               pCtrl->zoomMoveFinish,  pCtrl->focusMoveFinish, pCtrl->zoomState, pCtrl->focusState,
               pCtrl->zoomPulses,      pCtrl->focusPulses,   pCtrl->vdPulseEnable, pCtrl->irCutState,
               pCtrl->focusRefusals};
    return RET_OK;
}

s32 Stepper_Ctrl_Create(actuator_ctrl_t **ppCtrl, const actuator_ctrl_create_t *pParams)
{
    return Create(ppCtrl, pParams, false);
}
// The body equals that of Vcm_Ctrl_Initialize, yet the two must remain separate functions: Is_Vcm
// tells the controllers apart by this address.
s32 Stepper_Ctrl_Initialize(actuator_ctrl_t *thiz) { return Initialize(thiz); }
s32 Stepper_Ctrl_Query(actuator_ctrl_t *thiz) { return Query(thiz); }
s32 Stepper_Ctrl_Destory(actuator_ctrl_t **ppThiz) { return Destory(ppThiz); }
s32 Stepper_Ctrl_Prepare_Power_Cmd(actuator_ctrl_t *thiz) { return Prepare_Power_Cmd(thiz); }
s32 Stepper_Ctrl_Acquire_Motion_State(actuator_ctrl_t *thiz) { return Locked_Motion_State(thiz); }
s32 Stepper_Ctrl_Process_Request(actuator_ctrl_t *thiz, const actuator_request_t *pReq)
{
    return Locked_Process_Request(thiz, pReq);
}
s32 Stepper_Ctrl_Handle_API(actuator_ctrl_t *thiz, node_event_t *pEvt) { return Locked_Handle_API(thiz, pEvt); }
void Stepper_Timer_Callback(void *pArg) { Locked_Timer_Tick(pArg); }

s32 Vcm_Ctrl_Create(actuator_ctrl_t **ppCtrl, const actuator_ctrl_create_t *pParams)
{
    // The true selects the Vcm operations, and with them the behaviour that Is_Vcm switches on
    // throughout the core.
    return Create(ppCtrl, pParams, true);
}
s32 Vcm_Ctrl_Initialize(actuator_ctrl_t *thiz) { return Initialize(thiz); }
s32 Vcm_Ctrl_Query(actuator_ctrl_t *thiz) { return Query(thiz); }
s32 Vcm_Ctrl_Destory(actuator_ctrl_t **ppThiz) { return Destory(ppThiz); }
s32 Vcm_Ctrl_Prepare_Power_Cmd(actuator_ctrl_t *thiz) { return Prepare_Power_Cmd(thiz); }
s32 Vcm_Ctrl_Acquire_Motion_State(actuator_ctrl_t *thiz) { return Locked_Motion_State(thiz); }
s32 Vcm_Ctrl_Process_Request(actuator_ctrl_t *thiz, const actuator_request_t *pReq)
{
    return Locked_Process_Request(thiz, pReq);
}
s32 Vcm_Ctrl_Handle_API(actuator_ctrl_t *thiz, node_event_t *pEvt) { return Locked_Handle_API(thiz, pEvt); }
void Vcm_Timer_Callback(void *pArg) { Locked_Timer_Tick(pArg); }
