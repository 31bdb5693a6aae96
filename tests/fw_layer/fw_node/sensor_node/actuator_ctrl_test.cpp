// Actuator controllers on the default board's dw9714: the VCM's position writes and lens position,
// the stepper's pulse counting on the software timer (ticked by hand, and on the real alarm beside
// requests and events), homing, the motor events and the controller choice by type.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "actuator_ctrl.h"
#include "sensor/sim_sensor.h"
#include "sensor_node_test_support.h"
#include "test_text.h"

namespace {

constexpr u32 k_motorAddr = 0x0C;
constexpr u32 k_pulseKind = 9;  // a power line no sensor uses: one entry per motor pulse

const power_setting_t k_pulseSteps[] = {{k_pulseKind, 1, 1, 0, 0}};
const actuator_pulse_cfg_t k_pulseCfg = {100, k_pulseSteps, 1};
const actuator_pulse_cfg_t k_slowPulseCfg = {400, k_pulseSteps, 1};  // on the real alarm

// Motion runs on the real alarm: the waits allow more than the usual 10 s.
bool Wait_For(const std::function<bool()> &done) { return Wait_Until(done, std::chrono::seconds(20)); }

u32 Pulses_Sent()
{
    u32 n = 0;
    for (const sim_power_rec_t &p : Sim_Sensor_Test_Power_Entries(0)) n += p.kind == k_pulseKind ? 1 : 0;
    return n;
}

// The last write the motor received.
sim_i2c_write_rec_t Last_Motor_Write()
{
    std::vector<sim_i2c_write_rec_t> w = Sim_Sensor_Test_Writes(0, k_motorAddr);
    return w.empty() ? sim_i2c_write_rec_t{0, 0xFFFF, 0xFFFF} : w.back();
}

class ActuatorCtrl : public SensorNodeTest {
protected:
    void SetUp() override
    {
        SensorNodeTest::SetUp();
        m_stepper = *Load_DW9714_Actuator_Driver();
        m_stepper.actuatorType = ACTUATOR_TYPE_STEPPER;
        m_stepper.pulseCfg = &k_pulseCfg;
    }
    void TearDown() override
    {
        if (m_ctrl != nullptr) {
            EXPECT_EQ(m_ctrl->Destory(&m_ctrl), 0);
        }
        SensorNodeTest::TearDown();
    }
    // Created, queried, powered and initialised; by hand, the timer does not tick on its own.
    actuator_ctrl_t *Ctrl(const actuator_driver_t *drv, bool manualTicks = true)
    {
        Timer_OS_Test_Set_Manual(manualTicks ? 1 : 0);
        actuator_ctrl_create_t c = {0, drv, Register(false)};
        EXPECT_EQ(Actuator_Ctrl_Create(&m_ctrl, &c), 0);
        if (m_ctrl == nullptr) return nullptr;
        EXPECT_EQ(m_ctrl->Query(m_ctrl), 0);
        EXPECT_EQ(m_ctrl->Prepare_Power_Cmd(m_ctrl), 0);
        EXPECT_EQ(m_ctrl->Initialize(m_ctrl), 0);
        EXPECT_TRUE(Wait_For([] { return Timer_OS_Test_State().timerNum == 1; }));
        return m_ctrl;
    }
    actuator_state_t State()
    {
        actuator_state_t s = {};
        EXPECT_EQ(Actuator_Ctrl_Get_State(m_ctrl, &s), 0);
        return s;
    }
    s32 Request(u32 frame, u16 focus, u16 zoom, u8 home = 0)
    {
        const actuator_request_t r = {frame, focus, zoom, home};
        return m_ctrl->Process_Request(m_ctrl, &r);
    }
    s32 Event(u32 id, u32 dirt, u32 *data)
    {
        node_event_t e = {};
        e.status = META_EVT_STATUS_PENDING;
        e.evtId = id;
        e.dirt = dirt;
        e.data = *data;
        s32 rc = m_ctrl->Handle_API(m_ctrl, &e);
        *data = e.data;
        return rc;
    }
    // Ticks by hand until both axes are at their targets, checking the motion state whenever the
    // pulses of one axis ran out (as the sensor node does every frame). The ticks that counted.
    u32 Run_To_Target(u32 limit = 10000)
    {
        u32 counted = 0;
        for (u32 i = 0; i < limit; ++i) {
            actuator_state_t s = State();
            if (s.zoomState == ACTUATOR_AXIS_AT_TARGET && s.focusState == ACTUATOR_AXIS_AT_TARGET) return counted;
            if (s.vdPulseEnable == 0) {
                EXPECT_EQ(m_ctrl->Acquire_Motion_State(m_ctrl), 0);
                continue;
            }
            Timer_OS_Test_Tick();
            counted++;
        }
        ADD_FAILURE() << "the axes did not arrive";
        return counted;
    }

    actuator_driver_t m_stepper;
    actuator_ctrl_t *m_ctrl = nullptr;
};

TEST_F(ActuatorCtrl, TypeSelectsTheController)
{
    struct type_case {
        u32 type;
        bool created;
        bool vcm;
    } cases[] = {{0, false, false}, {1, true, true}, {2, true, true}, {3, true, false}, {4, true, false}, {5, false, false}};
    for (const type_case &c : cases) {
        SCOPED_TRACE(c.type);
        actuator_driver_t drv = *Load_DW9714_Actuator_Driver();
        drv.actuatorType = c.type;
        actuator_ctrl_t *ctrl = nullptr;
        actuator_ctrl_create_t params = {0, &drv, Register(false)};
        ASSERT_EQ(Actuator_Ctrl_Create(&ctrl, &params), 0);
        ASSERT_EQ(ctrl != nullptr, c.created);
        if (ctrl == nullptr) continue;
        EXPECT_EQ(ctrl->Initialize == Vcm_Ctrl_Initialize, c.vcm);
        EXPECT_EQ(ctrl->Handle_API == Vcm_Ctrl_Handle_API, c.vcm);
        EXPECT_EQ(ctrl->zoomState, static_cast<u32>(ACTUATOR_AXIS_CREATED));
        EXPECT_EQ(ctrl->focusPos, 300u);
        EXPECT_EQ(ctrl->zoomTarget, 160u);
        EXPECT_EQ(ctrl->Destory(&ctrl), 0);
        EXPECT_EQ(ctrl, nullptr);
    }
    actuator_ctrl_t *ctrl = nullptr;
    actuator_ctrl_create_t noDriver = {0, nullptr, Register(false)};
    EXPECT_EQ(Actuator_Ctrl_Create(&ctrl, &noDriver), RET_MISSING_PARAMS);
    actuator_ctrl_create_t noRegister = {0, Load_DW9714_Actuator_Driver(), nullptr};
    EXPECT_EQ(Actuator_Ctrl_Create(&ctrl, &noRegister), RET_MISSING_PARAMS);
    EXPECT_EQ(Stepper_Ctrl_Create(&ctrl, &noRegister), RET_MISSING_PARAMS);
    EXPECT_EQ(ctrl, nullptr);
}

TEST_F(ActuatorCtrl, PoolsAreOnTheMotorWithTheDescriptionsSizes)
{
    m_stepper.listBusSel = 1;
    Ctrl(&m_stepper);
    struct pool_case {
        cmd_pool_t *pool;
        const char *name;
        u32 bus, capacity, buffers;
    } cases[] = {
        {m_ctrl->pPowerUpPool, "ActuatorPowerUpCmd", CMD_BUS_POWER, 0, 1},
        {m_ctrl->pPowerDownPool, "ActuatorPowerDownCmd", CMD_BUS_POWER, 0, 1},
        {m_ctrl->pRiNowPool, "ActuatorRiNowCmd", CMD_BUS_I2C_NO_ADDR, 0, 1},
        {m_ctrl->pExecPool, "ActuatorExecCmd", CMD_BUS_I2C_NO_ADDR, 32, 8},
        {m_ctrl->pPulsePool, "ActuatorPulseCmd", CMD_BUS_POWER, 1, 1},
    };
    for (const pool_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.pool, nullptr);
        EXPECT_STREQ(c.pool->config.name, c.name);
        EXPECT_EQ(c.pool->config.dev, static_cast<u32>(CMD_DEV_MOTOR));
        EXPECT_EQ(c.pool->config.bus, c.bus);
        EXPECT_EQ(c.pool->config.applyMode, static_cast<u32>(CMD_APPLY_NOW));
        EXPECT_EQ(c.pool->config.maxCmdCnt, c.capacity);
        EXPECT_EQ(c.pool->config.bufNum, c.buffers);
    }
    // Bus 1 reaches the motor of the node without a slave address.
    ASSERT_EQ(Request(1, 500, 160), 0);
    EXPECT_EQ(Sim_Sensor_Motor_Position(0), 500);
}

TEST_F(ActuatorCtrl, VcmJumpsToTheFocusTarget)
{
    Ctrl(Load_DW9714_Actuator_Driver());
    actuator_state_t s = State();
    EXPECT_EQ(s.focusState, static_cast<u32>(ACTUATOR_AXIS_AT_TARGET));
    EXPECT_EQ(s.zoomState, static_cast<u32>(ACTUATOR_AXIS_AT_TARGET));

    struct move_case {
        u16 target;
        u32 addrByte, valueByte;
        s32 lens;
    } cases[] = {{500, 0x1F, 0x40, 500}, {2000, 0x3F, 0xF0, 1023}, {300, 0x12, 0xC0, 300}};
    u32 frame = 1;
    for (const move_case &c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(Request(frame++, c.target, 160), 0);
        const sim_i2c_write_rec_t w = Last_Motor_Write();
        EXPECT_EQ(w.regAddr, c.addrByte);
        EXPECT_EQ(w.value, c.valueByte);
        EXPECT_EQ(Sim_Sensor_Motor_Position(0), c.lens);
        s = State();
        EXPECT_EQ(s.focusPos, c.target);  // a voice coil is there at once
        EXPECT_EQ(s.focusMoveFinish, 1);  // and takes the next target at once
        u32 pos = 0;
        EXPECT_EQ(Event(FOCUS_POSITION, META_EVT_DIRT_READ, &pos), 0);
        EXPECT_EQ(pos, c.target);
    }
    EXPECT_TRUE(Logged("Update vcm register according to Focus:"));
    // The writes went to the motor's own node as per-frame buffers of the motor.
    for (const sim_isp_apply_rec_t &r : Applied(CMD_DEV_MOTOR)) {
        EXPECT_EQ(r.type, static_cast<u32>(CMD_TYPE_PER_FRAME));
        EXPECT_EQ(r.result, 0);
    }
}

// A motor that stops acknowledging: each refused write leaves the coil where the last taken one
// put it, is counted (the AF reads the count), and is written again by the next request for the
// same position; once the motor answers again, the position is taken.
TEST_F(ActuatorCtrl, VcmRefusedWritesLeaveTheLensAndAreCounted)
{
    Ctrl(Load_DW9714_Actuator_Driver());
    ASSERT_EQ(Request(1, 500, 160), 0);
    ASSERT_EQ(Sim_Sensor_Motor_Position(0), 500);
    EXPECT_EQ(State().focusRefusals, 0u);

    ASSERT_EQ(Sim_Sensor_Test_Set_Nack(0, k_motorAddr, true), 0);
    struct refused_case {
        u32 frame;
        u16 target;
        u8 refusals;
    } refused[] = {{2, 600, 1}, {3, 600, 2}, {4, 700, 3}};
    for (const refused_case &c : refused) {
        SCOPED_TRACE(c.frame);
        ASSERT_EQ(Request(c.frame, c.target, 160), 0);
        const actuator_state_t s = State();
        EXPECT_EQ(s.focusPos, 500u) << "the coil did not move";
        EXPECT_EQ(s.focusTarget, 500u);
        EXPECT_EQ(s.focusRefusals, c.refusals);
        EXPECT_EQ(Sim_Sensor_Motor_Position(0), 500);
    }
    EXPECT_EQ(Count_Of(Log_Text(), "the focus motor refused the move to 600 (frame 2): the lens stays at 500"), 1u)
        << "one line when refusals start";
    EXPECT_EQ(Count_Of(Log_Text(), "the focus motor refused the move"), 1u);

    ASSERT_EQ(Sim_Sensor_Test_Set_Nack(0, k_motorAddr, false), 0);
    ASSERT_EQ(Request(5, 700, 160), 0);
    const actuator_state_t s = State();
    EXPECT_EQ(s.focusPos, 700u);
    EXPECT_EQ(s.focusRefusals, 3u);
    EXPECT_EQ(Sim_Sensor_Motor_Position(0), 700);
    EXPECT_TRUE(Logged("the focus motor takes moves again: lens at 700 (frame 5)"));
}

TEST_F(ActuatorCtrl, StepperCountsPulsesPerAxis)
{
    Ctrl(&m_stepper);
    ASSERT_EQ(Request(3, 340, 200), 0);
    actuator_state_t s = State();
    EXPECT_EQ(s.zoomPulses, 120u);  // 3 x |200 - 160|
    EXPECT_EQ(s.focusPulses, 40u);  // |340 - 300|
    EXPECT_EQ(s.zoomState, static_cast<u32>(ACTUATOR_AXIS_MOVING));
    EXPECT_EQ(s.focusState, static_cast<u32>(ACTUATOR_AXIS_MOVING));
    EXPECT_EQ(s.vdPulseEnable, 1);
    EXPECT_EQ(s.focusPos, 300u);  // a stepper gets there by pulses
    EXPECT_TRUE(Logged("FrameNum[3], Focus position change: 300 --> 340"));

    // A new focus target while the axis moves is refused and the old one kept.
    EXPECT_EQ(Request(4, 400, 200), RET_NOTHING_TO_DO);
    u32 value = 400;
    EXPECT_EQ(Event(FOCUS_POSITION, META_EVT_DIRT_WRITE, &value), RET_NOTHING_TO_DO);
    EXPECT_TRUE(Logged("Focus is Running! Please Wait."));
    value = 100;
    EXPECT_EQ(Event(ZOOM_POSITION, META_EVT_DIRT_WRITE, &value), RET_NOTHING_TO_DO);
    EXPECT_TRUE(Logged("Zoom is Running! Please Wait."));
    EXPECT_EQ(State().focusTarget, 340u);

    // Both axes count together; the focus axis runs out first and holds the pulses until the
    // motion state has taken its arrival.
    for (u32 i = 0; i < 40; ++i) Timer_OS_Test_Tick();
    s = State();
    EXPECT_EQ(s.focusState, static_cast<u32>(ACTUATOR_AXIS_PULSES_DONE));
    EXPECT_EQ(s.vdPulseEnable, 0);
    EXPECT_EQ(s.zoomPulses, 80u);
    Timer_OS_Test_Tick();
    EXPECT_EQ(State().zoomPulses, 80u);
    EXPECT_EQ(Run_To_Target(), 80u);
    s = State();
    EXPECT_EQ(s.zoomPos, 200u);
    EXPECT_EQ(s.focusPos, 340u);
    EXPECT_EQ(s.zoomMoveFinish, 1);
    EXPECT_EQ(Pulses_Sent(), 120u);  // one pulse per counted tick
    EXPECT_TRUE(Logged("Update stepper register according to Focus:"));
}

TEST_F(ActuatorCtrl, HomingStartsBeyondTheMaximum)
{
    Ctrl(&m_stepper);
    ASSERT_EQ(Request(7, 0, 0, 1), 0);
    actuator_state_t s = State();
    EXPECT_EQ(s.zoomPos, 510u);
    EXPECT_EQ(s.focusPos, 1053u);
    EXPECT_EQ(s.zoomPulses, 3u * (480 + 30));
    EXPECT_EQ(s.focusPulses, 1023u + 30);
    EXPECT_EQ(Run_To_Target(), 1530u);
    s = State();
    EXPECT_EQ(s.zoomPos, 0u);
    EXPECT_EQ(s.focusPos, 0u);
    EXPECT_EQ(Pulses_Sent(), 1530u);

    // The events do the same per axis.
    u32 one = 1;
    ASSERT_EQ(Event(ZOOM_SET_ZERO, META_EVT_DIRT_WRITE, &one), 0);
    s = State();
    EXPECT_EQ(s.zoomPos, 510u);
    EXPECT_EQ(s.zoomPulses, 1530u);
    one = 1;
    ASSERT_EQ(Event(FOCUS_SET_ZERO, META_EVT_DIRT_WRITE, &one), 0);
    EXPECT_EQ(State().focusPulses, 1053u);
}

TEST_F(ActuatorCtrl, EventsReadAndWriteTheAxes)
{
    Ctrl(&m_stepper);
    u32 v = 0;
    EXPECT_EQ(Event(ZOOM_POSITION, META_EVT_DIRT_READ, &v), 0);
    EXPECT_EQ(v, 160u);
    EXPECT_EQ(Event(FOCUS_POSITION, META_EVT_DIRT_READ, &v), 0);
    EXPECT_EQ(v, 300u);
    v = 1;
    EXPECT_EQ(Event(IR_CUT_ENABLE, META_EVT_DIRT_WRITE, &v), 0);
    v = 0;
    EXPECT_EQ(Event(IR_CUT_ENABLE, META_EVT_DIRT_READ, &v), 0);
    EXPECT_EQ(v, 1u);
    v = 250;
    EXPECT_EQ(Event(ZOOM_POSITION, META_EVT_DIRT_WRITE, &v), 0);
    EXPECT_EQ(State().zoomPulses, 270u);

    struct bad_case {
        u32 id, dirt, value;
        const char *message;
    } cases[] = {
        {0x10106, META_EVT_DIRT_READ, 0, "Unknow get value API index 0x10106 , API Base 0x10000"},
        {0x10106, META_EVT_DIRT_WRITE, 0, "Unknow get value API index 65798 "},
        {FOCUS_POSITION, META_EVT_DIRT_WRITE, 1601, "out of range"},
        {IR_CUT_ENABLE, META_EVT_DIRT_WRITE, 2, "out of range"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.message);
        v = c.value;
        EXPECT_EQ(Event(c.id, c.dirt, &v), RET_BAD_VALUE);
        EXPECT_TRUE(Logged(c.message));
    }
    EXPECT_EQ(State().irCutState, 1);
}

TEST_F(ActuatorCtrl, VcmHasNoZoomWrite)
{
    Ctrl(Load_DW9714_Actuator_Driver());
    u32 v = 200;
    EXPECT_EQ(Event(ZOOM_POSITION, META_EVT_DIRT_WRITE, &v), RET_BAD_VALUE);
    EXPECT_TRUE(Logged("Unknow get value API index 65794 "));
    EXPECT_EQ(State().zoomTarget, 160u);
    v = 0;
    EXPECT_EQ(Event(ZOOM_POSITION, META_EVT_DIRT_READ, &v), 0);
    EXPECT_EQ(v, 160u);
}

TEST_F(ActuatorCtrl, TimerStopsAtDestroy)
{
    Ctrl(&m_stepper);
    EXPECT_EQ(Timer_OS_Test_State().timerNum, 1u);
    EXPECT_EQ(Timer_OS_Test_State().alarmUs, 100u);
    ASSERT_EQ(m_ctrl->Destory(&m_ctrl), 0);
    EXPECT_EQ(m_ctrl, nullptr);
    const timer_os_test_state_t t = Timer_OS_Test_State();
    EXPECT_EQ(t.timerNum, 0u);
    EXPECT_EQ(t.alarmUs, 0u);
}

TEST_F(ActuatorCtrl, MissingPulseConfigurationWarnsOnEveryTick)
{
    m_stepper.pulseCfg = nullptr;
    Timer_OS_Test_Set_Manual(1);
    actuator_ctrl_create_t c = {0, &m_stepper, Register(false)};
    ASSERT_EQ(Actuator_Ctrl_Create(&m_ctrl, &c), 0);
    ASSERT_EQ(m_ctrl->Query(m_ctrl), 0);
    EXPECT_EQ(m_ctrl->pPulsePool, nullptr);
    ASSERT_EQ(m_ctrl->Initialize(m_ctrl), 0);
    // Without an interval there is no timer; a tick delivered all the same only warns.
    EXPECT_EQ(Timer_OS_Test_State().timerNum, 0u);
    ASSERT_EQ(Request(1, 310, 160), 0);
    Stepper_Timer_Callback(m_ctrl);
    EXPECT_TRUE(Logged("pulse power configure is NULL"));
    EXPECT_EQ(State().focusPulses, 9u);
    EXPECT_EQ(Pulses_Sent(), 0u);
}

// The pulse callback on the timer's dispatch thread, requests on this thread and events on another:
// every pulse is counted once and each move ends where it was sent.
TEST_F(ActuatorCtrl, PulseTimerRunsBesideRequestsAndEvents)
{
    m_stepper.pulseCfg = &k_slowPulseCfg;
    Ctrl(&m_stepper, false);
    // Stopped and joined however the body ends, so a failed step reports instead of aborting.
    struct event_thread {
        std::atomic<bool> stop{false};
        std::thread thread;
        ~event_thread()
        {
            stop.store(true);
            if (thread.joinable()) thread.join();
        }
    } api;
    api.thread = std::thread([this, &api] {
        while (!api.stop.load()) {
            node_event_t e = {};
            e.status = META_EVT_STATUS_PENDING;
            e.evtId = ZOOM_POSITION;
            e.dirt = META_EVT_DIRT_READ;
            m_ctrl->Handle_API(m_ctrl, &e);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    u32 frame = 10;
    for (u16 zoom : {200, 160, 220}) {
        SCOPED_TRACE(zoom);
        ASSERT_EQ(Request(frame++, 300, zoom), 0);
        ASSERT_TRUE(Wait_For([this, zoom] {
            m_ctrl->Acquire_Motion_State(m_ctrl);
            const actuator_state_t s = State();
            return s.zoomState == ACTUATOR_AXIS_AT_TARGET && s.zoomPos == zoom;
        })) << "pulses sent " << Pulses_Sent() << ", timer at " << Timer_OS_Test_State().tickUs << " us";
    }
    EXPECT_EQ(Pulses_Sent(), 3u * (40 + 40 + 60));
}

}  // namespace
