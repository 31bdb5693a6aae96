// Sensor controller with a real command register on the simulated board: the pools, the power
// steps, the register lists, stream on and off through the hardware interface, the per-frame
// exposure at its start of frame, and the two frame-rate routines.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "cmdr_isr_adapter.h"
#include "sensor/sim_sensor.h"
#include "sensor_ctrl.h"
#include "sensor_node_test_support.h"
#include "test_text.h"

namespace {

// The 0x1A address is shared by the chip-id probe, the per-entry slave address check and the
// lookup of recorded writes, so all three speak of the same device.
constexpr u32 k_imx415Addr = 0x1A;

// Whether the port's imx415 answers its chip-id register (it does only while powered).
bool Imx415_Answers()
{
    // Starts at 0, so a transfer that leaves it alone cannot look like the expected id 0xE0.
    u32 v = 0;
    return Sim_Sensor_I2c_Transfer(0, k_imx415Addr, 2, 1, SIM_I2C_READ, 0x311A, &v) == 0 && v == 0xE0;
}

// Buffers handed out and not yet given back; the tests read it to see who still holds a pool's
// buffers.
u32 Busy(cmd_pool_t *pool) { return pool->pBusyList->Length(pool->pBusyList); }

// Fixture that builds one controller through Ctrl() and leaves it in m_ctrl for the test and the
// teardown. A test may destroy the controller itself: a successful destroy nulls m_ctrl, so
// TearDown() then skips it and Ctrl() can be called again.
class SensorCtrl : public SensorNodeTest {
protected:
    void SetUp() override
    {
        SensorNodeTest::SetUp();
        // A copy, so a test can derive altered descriptions from it without writing to the
        // catalogue's own.
        m_drv = *Load_Imx415_Sensor_Driver();
    }
    void TearDown() override
    {
        // The controller goes first because Destroy() may still flush through m_cmdr, which has to
        // be alive and attached at that point.
        if (m_ctrl != nullptr) Destroy();
        if (m_attached) Cmdr_Isr_Adapter_Detach(0);
        SensorNodeTest::TearDown();
    }
    // The controller for the imx415's mode 0 (or the given description and mode).
    sensor_ctrl_t *Ctrl(bool withThread, const sensor_driver_t *drv = nullptr, const sensor_mode_t *mode = nullptr)
    {
        if (drv == nullptr) drv = &m_drv;
        // Must follow the driver default above: the mode is taken from whichever description was
        // chosen, and drv may have been null until then.
        if (mode == nullptr) mode = &drv->modes[0];
        sensor_ctrl_create_t c = {0, 0, drv, mode, Register(withThread)};
        // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void.
        // After a failure the caller still gets m_ctrl, which may be null.
        EXPECT_EQ(Sensor_Ctrl_Create(&m_ctrl, &c), 0);
        EXPECT_EQ(Sensor_Ctrl_Query(m_ctrl), 0);
        // Tests that post start-of-frame events need both the register's thread and the adapter.
        // The flag makes TearDown() detach exactly when an attach was tried here.
        if (withThread) {
            EXPECT_EQ(Cmdr_Isr_Adapter_Attach(0, m_cmdr), 0);
            m_attached = true;
        }
        return m_ctrl;
    }
    // Gives every per-frame buffer back (flush) and destroys the controller.
    void Destroy()
    {
        // Without a thread there is no loop to hand per-frame buffers back, so flushing and
        // waiting apply just to a threaded register. The busy list is polled because the buffers
        // need not be back when Flush returns.
        if (m_cmdr != nullptr && m_cmdr->pThread != nullptr && m_ctrl->pExecPool != nullptr) {
            m_cmdr->Flush(m_cmdr);
            EXPECT_TRUE(Wait_Until([this] { return Busy(m_ctrl->pExecPool) == 0; }));
        }
        EXPECT_EQ(Sensor_Ctrl_Destory(&m_ctrl), 0);
    }
    std::vector<sim_isp_apply_rec_t> Sensor_Buffers(u32 type)
    {
        std::vector<sim_isp_apply_rec_t> out;
        // Matching records are moved out of the result, not copied, and keep the order in which
        // Applied() lists them.
        for (sim_isp_apply_rec_t &r : Applied(CMD_DEV_SENSOR))
            if (r.type == type) out.push_back(std::move(r));
        return out;
    }
    // A list that does not exist counts as holding nothing, so callers need no null check.
    u32 Held(obj_list_t *list) { return list != nullptr ? list->Length(list) : 0; }

    // Ctrl() passes its address on by default, so it lives in the fixture and not in a test body.
    sensor_driver_t m_drv;
    // Modified descriptions: they must outlive the controller, which the teardown destroys.
    sensor_driver_t m_alt;
    sensor_mode_t m_altMode;
    sensor_ctrl_t *m_ctrl = nullptr;
    bool m_attached = false;
};

TEST_F(SensorCtrl, PoolsAreNamedAndSizedAsTheTable)
{
    // No thread is needed, as nothing is submitted; the checks read the pool configuration alone.
    Ctrl(false);
    // Capacities come from the description: 4 power-up steps, 3 power-down steps and 201 mode
    // entries. The per-frame pool is the one with several buffers, so up to 8 frames can be
    // pending at once.
    struct pool_case {
        cmd_pool_t *pool;
        const char *name;
        u32 bus, mode, capacity, buffers;
    } cases[] = {
        {m_ctrl->pPowerUpPool, "SensorCtrlPowerUpCmd", CMD_BUS_POWER, CMD_APPLY_NOW, 4, 1},
        {m_ctrl->pPowerDownPool, "SensorCtrlPowerDownCmd", CMD_BUS_POWER, CMD_APPLY_NOW, 3, 1},
        {m_ctrl->pRiNowPool, "SensorCtrlRiNowCmd", CMD_BUS_I2C, CMD_APPLY_NOW, 201, 1},  // the mode list
        {m_ctrl->pExecPool, "SensorCtrlExecCmd", CMD_BUS_I2C, CMD_APPLY_AT_SOF, 64, 8},
    };
    for (const pool_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.pool, nullptr);
        EXPECT_STREQ(c.pool->config.name, c.name);
        EXPECT_EQ(c.pool->config.dev, static_cast<u32>(CMD_DEV_SENSOR));
        EXPECT_EQ(c.pool->config.bus, c.bus);
        EXPECT_EQ(c.pool->config.applyMode, c.mode);
        EXPECT_EQ(c.pool->config.maxCmdCnt, c.capacity);
        EXPECT_EQ(c.pool->config.bufNum, c.buffers);
    }
    // The right-now pool takes the largest of the register-list capacities, here 201 over 64 and
    // 2.
    const u32 caps[SENSOR_CTRL_CAP_NUM] = {4, 201, 2, 64, 2, 3};
    for (u32 i = 0; i < SENSOR_CTRL_CAP_NUM; ++i) EXPECT_EQ(m_ctrl->poolCapacity[i], caps[i]) << i;
}

// A description whose lists are all shorter than the exposure list its fill writes (20 entries).
s32 Twenty_Entry_Fill(sensor_exp_state_t *, reg_list_t *list)
{
    // Widths are in bytes: one byte of data, two of register address.
    list->dataWidth = 1;
    list->addrWidth = 2;
    // Appends at regCnt without resetting it, so the list must arrive empty and with room for 20
    // entries. The last one, i = 19, is register 0x3113 with value 19.
    for (u32 i = 0; i < 20; ++i) list->regs[list->regCnt++] = {0x3100 + i, i, 0};
    return 0;
}

TEST_F(SensorCtrl, RightNowPoolAlsoHoldsTheInitialAndExposureLists)
{
    // Static, because TearDown() destroys the second controller after the locals of this body are
    // gone.
    static reg_setting_t shortList[10];
    static reg_setting_t longInit[100];
    sensor_driver_t &drv = m_alt;
    sensor_mode_t &mode = m_altMode;
    drv = m_drv;
    mode = drv.modes[0];
    // Ten entries instead of 201, so the mode list no longer decides the pool size.
    mode.regList = {1, 2, 0, 10, shortList};
    drv.Fill_Exposure_Reg = Twenty_Entry_Fill;
    Ctrl(false, &drv, &mode);
    // The larger of 10 mode entries and 64 exposure entries wins. Sized by the mode list alone,
    // the pool could not take the 20 entries submitted below.
    EXPECT_EQ(m_ctrl->pRiNowPool->config.maxCmdCnt, 64u);
    sensor_exp_state_t st = {};
    ASSERT_EQ(Sensor_Update_Exposure(m_ctrl, &st), 0);
    ASSERT_EQ(m_ctrl->expRegList.regCnt, 20u);
    // With entries waiting in expRegList, stream-on submits that list as well as the driver's own,
    // hence two held buffers.
    EXPECT_EQ(Sensor_Ctrl_Stream_On(m_ctrl), 0);
    EXPECT_EQ(Held(m_hw->pStreamOnList), 2u);  // the stream-on list, then the exposure list
    // Destroyed before the description changes, as the controller was created on a pointer to it.
    // This also clears m_ctrl for the next Ctrl().
    ASSERT_EQ(Sensor_Ctrl_Destory(&m_ctrl), 0);

    // An initial list longer than every other list sizes the pool too.
    drv.initRegList = {1, 2, 0, 100, longInit};
    // Now the largest of 10, 64 and 100 is the initial list.
    Ctrl(false, &drv, &mode);
    EXPECT_EQ(m_ctrl->pRiNowPool->config.maxCmdCnt, 100u);
}

TEST_F(SensorCtrl, PowerUpSendsEachStepAsItsOwnBuffer)
{
    Ctrl(false);
    // Silence before the sequence is what makes the answer at the end proof that these steps
    // powered the sensor.
    ASSERT_FALSE(Imx415_Answers());
    ASSERT_EQ(Sensor_Ctrl_Prepare_Power_Cmd(m_ctrl), 0);
    const std::vector<sim_isp_apply_rec_t> bufs = Sensor_Buffers(CMD_TYPE_POWER_UP);
    // One row per buffer, in sending order. Kind 5 appears twice, first disabled with value 0 and
    // then enabled with value 1, so merging or reordering steps would show up here.
    struct step {
        u32 kind, value;
        u8 enable;
        u32 delay;
    } want[] = {{4, 1, 1, 10000}, {5, 0, 0, 10000}, {5, 1, 1, 10000}, {7, 1, 1, 10000}};
    // Fatal on a mismatch, because the loop indexes bufs up to 3.
    ASSERT_EQ(bufs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bufs[i].bus, static_cast<u32>(CMD_BUS_POWER));
        ASSERT_EQ(bufs[i].entries.size(), 1u);
        EXPECT_EQ(bufs[i].entries[0].kind, want[i].kind);
        EXPECT_EQ(bufs[i].entries[0].value, want[i].value);
        EXPECT_EQ(bufs[i].entries[0].enable, want[i].enable);
        EXPECT_EQ(bufs[i].entries[0].delay, want[i].delay);
    }
    EXPECT_TRUE(Imx415_Answers());
}

TEST_F(SensorCtrl, ModeListGoesOutAsOneBufferWithEachEntrysDelay)
{
    Ctrl(false);
    ASSERT_EQ(Sensor_Ctrl_Prepare_Power_Cmd(m_ctrl), 0);
    // Having no initial list is reported with its own code and sends nothing, so the single INIT
    // buffer found below belongs to the mode list.
    EXPECT_EQ(Sensor_Ctrl_Initialize(m_ctrl, 2), RET_NOTHING_TO_DO);  // the imx415 has no initial list
    ASSERT_EQ(Sensor_Configure_Mode(m_ctrl, &m_drv.modes[0]), 0);
    const std::vector<sim_isp_apply_rec_t> bufs = Sensor_Buffers(CMD_TYPE_INIT);
    ASSERT_EQ(bufs.size(), 1u);
    const reg_list_t &list = m_drv.modes[0].regList;
    // Both counts are fatal checks: the loop walks the list and the recorded entries with the same
    // index.
    ASSERT_EQ(list.regCnt, 201u);
    ASSERT_EQ(bufs[0].entries.size(), 201u);
    EXPECT_EQ(bufs[0].result, 0);
    // Compares each entry with the description itself, so a reordered, dropped or altered entry is
    // caught along with its delay.
    for (u32 i = 0; i < list.regCnt; ++i) {
        SCOPED_TRACE(i);
        const sim_isp_cmd_entry_t &e = bufs[0].entries[i];
        EXPECT_EQ(e.slaveAddr, k_imx415Addr);
        EXPECT_EQ(e.port, 0u);
        EXPECT_EQ(e.access, static_cast<u32>(CMD_ACCESS_WRITE));
        EXPECT_EQ(e.addrBytes, 2u);
        EXPECT_EQ(e.dataBytes, 1u);
        EXPECT_EQ(e.regAddr, list.regs[i].regAddr);
        EXPECT_EQ(e.value, list.regs[i].regVal);
        EXPECT_EQ(e.delay, list.regs[i].delayUs);
    }
}

TEST_F(SensorCtrl, StreamListsAreHeldUntilTheInterfaceStreamsOn)
{
    Ctrl(false);
    ASSERT_EQ(Sensor_Ctrl_Prepare_Power_Cmd(m_ctrl), 0);
    ASSERT_EQ(Sensor_Configure_Mode(m_ctrl, &m_drv.modes[0]), 0);
    // Gain 2048 and 1000 exposure lines; the fill turns them into the nine register entries
    // counted further down.
    sensor_exp_state_t st = {2250, 2250, 0, {2048, 1024, 1024, 1024}, {1000, 0, 0, 0}, 30.0f, 15.0f, 0};
    ASSERT_EQ(Sensor_Update_Exposure(m_ctrl, &st), 0);
    ASSERT_EQ(Sensor_Ctrl_Stream_On(m_ctrl), 0);
    ASSERT_EQ(Sensor_Ctrl_Stream_Off(m_ctrl), 0);
    EXPECT_TRUE(Logged("Sensor Stream On Done! "));
    // Stream-on holds two lists, its own and the pending exposure, while stream-off holds one.
    // Nothing of type STREAM_ON may have reached the hardware yet.
    EXPECT_EQ(Held(m_hw->pStreamOnList), 2u);
    EXPECT_EQ(Held(m_hw->pStreamOffList), 1u);
    EXPECT_TRUE(Sensor_Buffers(CMD_TYPE_STREAM_ON).empty());
    // The mode list left the sensor in standby.
    auto last_write = [](u32 reg) {
        // Scans every recorded write and keeps the latest value. The signed 64-bit type lets -1
        // mean "never written" without clashing with a 32-bit register value.
        s64 v = -1;
        for (const sim_i2c_write_rec_t &w : Sim_Sensor_Test_Writes(0, k_imx415Addr))
            if (w.regAddr == reg) v = w.value;
        return v;
    };
    EXPECT_EQ(last_write(0x3000), 1);

    // This call releases the held lists: register 0x3000 goes from the mode list's 1 to 0.
    m_hw->Stream_On(m_hw);
    EXPECT_EQ(last_write(0x3000), 0);
    EXPECT_EQ(last_write(0x3002), 0);
    // The stream-on list, then the exposure list with its gain code (2048 -> n = 21, code 41).
    const std::vector<sim_isp_apply_rec_t> on = Sensor_Buffers(CMD_TYPE_STREAM_ON);
    // Order matters as well as number: two stream-on entries go first, then the nine exposure
    // entries.
    ASSERT_EQ(on.size(), 2u);
    ASSERT_EQ(on[0].entries.size(), 2u);
    EXPECT_EQ(on[0].entries[0].regAddr, 0x3000u);
    EXPECT_EQ(on[1].entries.size(), 9u);
    EXPECT_EQ(last_write(0x3090), 41);
    // The driver keeps the stream-off list until the camera streams off.
    const std::vector<sim_isp_kept_rec_t> kept = Sim_Isp_Test_Kept(0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].device, static_cast<u32>(CMD_DEV_SENSOR));
    EXPECT_EQ(kept[0].bus, static_cast<u32>(CMD_BUS_I2C));
    EXPECT_EQ(kept[0].cmdCnt, 2u);
    // Ends the stream, so the camera is not torn down while the driver still keeps its stream-off
    // list.
    m_hw->Stream_Off(m_hw);
}

TEST_F(SensorCtrl, ExposureReachesTheSensorAtItsStartOfFrame)
{
    Ctrl(true);
    ASSERT_EQ(Sensor_Ctrl_Prepare_Power_Cmd(m_ctrl), 0);
    ASSERT_EQ(Sensor_Ctrl_Initialize(m_ctrl, 2), RET_NOTHING_TO_DO);
    // All ones means that no frame has been executed yet; it is not a frame number.
    EXPECT_EQ(Sensor_Ctrl_Get_Executed_Frame_Num(m_ctrl), 0xFFFFFFFFu);

    sensor_exp_state_t st = {2250, 2250, 0, {2048, 1024, 1024, 1024}, {1000, 0, 0, 0}, 30.0f, 15.0f, 0};
    ASSERT_EQ(Sensor_Update_Exposure(m_ctrl, &st), 0);
    ASSERT_EQ(m_ctrl->expRegList.regCnt, 9u);
    // Files the list for frame 5 and returns without applying it, which is why no per-frame record
    // exists until the frame starts.
    ASSERT_EQ(Sensor_Apply_Exposure(m_ctrl, 5), 0);
    EXPECT_EQ(m_ctrl->expRegList.regCnt, 0u);  // emptied after the submission
    EXPECT_TRUE(Sensor_Buffers(CMD_TYPE_PER_FRAME).empty());

    // Frame 4 is posted first to show that a buffer due at 5 is not applied early.
    Sim_Isp_Post_Sof(0, 4);
    Sim_Isp_Post_Sof(0, 5);
    ASSERT_TRUE(Wait_Until([this] { return !Sensor_Buffers(CMD_TYPE_PER_FRAME).empty(); }));
    const std::vector<sim_isp_apply_rec_t> bufs = Sensor_Buffers(CMD_TYPE_PER_FRAME);
    ASSERT_EQ(bufs.size(), 1u);
    EXPECT_EQ(bufs[0].sof, 5u);  // not before the simulation posted SOF 5
    EXPECT_EQ(bufs[0].applyFrameNum, 5u);
    // The delay is the 2 given to Sensor_Ctrl_Initialize: applied at 5, effective at 5 + 2 = 7.
    EXPECT_EQ(bufs[0].effectFrameNum, 7u);  // frame + delay
    EXPECT_EQ(bufs[0].entries.size(), 9u);

    // The next submission is filed under the loop's lock, after the pass that applied frame 5.
    ASSERT_EQ(Sensor_Apply_Exposure(m_ctrl, 6), 0);
    // Frame 6 is queued but its start is never posted, so the answer stays 5. The teardown flush
    // gives that buffer back.
    EXPECT_EQ(Sensor_Ctrl_Get_Executed_Frame_Num(m_ctrl), 5u);
}

// The request thread asks for the executed frame while the register's loop applies frames.
TEST_F(SensorCtrl, ExecutedFrameFollowsTheAppliedFramesWhileTheLoopRuns)
{
    Ctrl(true);
    ASSERT_EQ(Sensor_Ctrl_Prepare_Power_Cmd(m_ctrl), 0);
    ASSERT_EQ(Sensor_Ctrl_Initialize(m_ctrl, 2), RET_NOTHING_TO_DO);
    constexpr u32 k_last = 6;
    // All six frames are queued before any start of frame, which fits in the pool's 8 buffers. The
    // gain differs per frame, from 1088 at f = 1 to 1408 at f = 6.
    for (u32 f = 1; f <= k_last; ++f) {
        sensor_exp_state_t st = {2250, 2250, 0, {1024 + 64 * f, 1024, 1024, 1024}, {1000, 0, 0, 0}, 30.0f, 15.0f, 0};
        ASSERT_EQ(Sensor_Update_Exposure(m_ctrl, &st), 0);
        ASSERT_EQ(Sensor_Apply_Exposure(m_ctrl, f), 0);
    }
    // One start of frame at a time (a frame the counter skipped would be overdue, not applied);
    // each is waited for by asking the controller while the loop applies it.
    u32 seen = 0xFFFFFFFFu;
    // Waiting for n == f before posting the next start keeps the counter from skipping a queued
    // frame.
    for (u32 f = 1; f <= k_last; ++f) {
        SCOPED_TRACE(f);
        Sim_Isp_Post_Sof(0, f);
        ASSERT_TRUE(Wait_Until([&] {
            const u32 n = Sensor_Ctrl_Get_Executed_Frame_Num(m_ctrl);
            // The "none yet" value is left out of the checks: as the largest u32 it would break
            // both the upper bound and the never-goes-back rule.
            if (n != 0xFFFFFFFFu) {
                // Frames after f are queued but have not started, so a larger number would mean
                // one was applied early.
                EXPECT_LE(n, f);
                if (seen != 0xFFFFFFFFu) {
                    EXPECT_GE(n, seen);  // never goes back
                }
                seen = n;
            }
            return n == f;
        }));
    }
    // Six records for six frames: none was dropped and none applied twice.
    EXPECT_EQ(Sensor_Buffers(CMD_TYPE_PER_FRAME).size(), k_last);
}

TEST_F(SensorCtrl, PerFrameSubmissionWithoutAFreeBufferSendsNothing)
{
    Ctrl(true);
    ASSERT_EQ(Sensor_Ctrl_Prepare_Power_Cmd(m_ctrl), 0);
    // Frames 10 to 17 take all 8 buffers. No start of frame is posted, so none comes back, and an
    // empty exposure list uses up a buffer just as a filled one does.
    for (u32 f = 10; f < 10 + SENSOR_CTRL_EXEC_BUF_NUM; ++f) ASSERT_EQ(Sensor_Apply_Exposure(m_ctrl, f), 0);
    sensor_exp_state_t st = {2250, 2250, 0, {1024, 1024, 1024, 1024}, {1000, 0, 0, 0}, 30.0f, 15.0f, 0};
    ASSERT_EQ(Sensor_Update_Exposure(m_ctrl, &st), 0);
    EXPECT_EQ(Sensor_Apply_Exposure(m_ctrl, 18), RET_NO_MEMORY);
    // The list is emptied even though the submission failed, so frame 18's settings do not leak
    // into a later frame.
    EXPECT_EQ(m_ctrl->expRegList.regCnt, 0u);
    // No half-filled buffer stays current, and the eight earlier submissions are untouched.
    EXPECT_EQ(m_ctrl->pExecPool->Get_Cur_Cmdbuf(m_ctrl->pExecPool), nullptr);
    EXPECT_EQ(Busy(m_ctrl->pExecPool), SENSOR_CTRL_EXEC_BUF_NUM);
}

TEST_F(SensorCtrl, DestroyPowersTheSensorDown)
{
    Ctrl(false);
    ASSERT_EQ(Sensor_Ctrl_Prepare_Power_Cmd(m_ctrl), 0);
    ASSERT_TRUE(Imx415_Answers());
    ASSERT_EQ(Sensor_Ctrl_Destory(&m_ctrl), 0);
    EXPECT_EQ(m_ctrl, nullptr);
    const std::vector<sim_isp_apply_rec_t> down = Sensor_Buffers(CMD_TYPE_POWER_DOWN);
    ASSERT_EQ(down.size(), 3u);
    // Power-down visits the kinds in the reverse of their power-up order: 4, 5, 7 going up and 7,
    // 5, 4 coming down, each with enable 0.
    const u32 kinds[] = {7, 5, 4};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(down[i].entries.size(), 1u);
        EXPECT_EQ(down[i].entries[0].kind, kinds[i]);
        EXPECT_EQ(down[i].entries[0].enable, 0);
    }
    EXPECT_FALSE(Imx415_Answers());
}

TEST_F(SensorCtrl, OfflineCameraGetsNoFillAndNoPowerDown)
{
    Ctrl(false);
    ASSERT_EQ(Sensor_Ctrl_Prepare_Power_Cmd(m_ctrl), 0);
    // Set after power-up, so the sensor is running when the camera goes offline.
    m_ctrl->offline.store(1);
    sensor_exp_state_t st = {2250, 2250, 0, {2048, 1024, 1024, 1024}, {1000, 0, 0, 0}, 30.0f, 15.0f, 0};
    ASSERT_EQ(Sensor_Update_Exposure(m_ctrl, &st), 0);
    EXPECT_EQ(m_ctrl->expRegList.regCnt, 0u);
    EXPECT_EQ(st.sensorGain[0], 2048u);  // the fill did not run
    // Called directly, so the records can be examined afterwards. With no power-down steps sent,
    // the sensor still answers its chip id.
    ASSERT_EQ(Sensor_Ctrl_Destory(&m_ctrl), 0);
    EXPECT_TRUE(Sensor_Buffers(CMD_TYPE_POWER_DOWN).empty());
    EXPECT_TRUE(Imx415_Answers());
}

TEST_F(SensorCtrl, MissingExposureFillWarnsAndSubmitsAnEmptyBuffer)
{
    // Changes just the fill pointer of a copy; the rest stays the imx415's, so power and mode
    // handling are as usual.
    m_alt = m_drv;
    m_alt.Fill_Exposure_Reg = nullptr;
    Ctrl(true, &m_alt);
    sensor_exp_state_t st = {};
    // A missing fill is a warning and not an error: the update returns 0 and leaves the list
    // empty.
    ASSERT_EQ(Sensor_Update_Exposure(m_ctrl, &st), 0);
    EXPECT_TRUE(Logged("Sensor drvier expsoure function is NULL !"));
    ASSERT_EQ(Sensor_Apply_Exposure(m_ctrl, 3), 0);
    EXPECT_EQ(Busy(m_ctrl->pExecPool), 1u);  // the empty buffer keeps the frame's slot
}

TEST_F(SensorCtrl, ListSubmissionRefusesWhatThePoolCannotTake)
{
    Ctrl(false);
    static reg_setting_t entries[5];
    // Five entries against a capacity of four, one over the limit.
    const reg_list_t tooLong = {1, 2, 0, 5, entries};
    cmd_pool_t *small = m_ctrl->pPowerUpPool;  // capacity 4
    EXPECT_EQ(Sensor_Submit_Cmd(small, CMD_TYPE_INIT, 0, 0, &tooLong, &m_drv), RET_BAD_VALUE);
    // The length is refused without leaving a current buffer behind, so the pool stays usable.
    EXPECT_EQ(small->Get_Cur_Cmdbuf(small), nullptr);
    EXPECT_EQ(Sensor_Submit_Cmd(m_ctrl->pRiNowPool, CMD_TYPE_INIT, 0, 0, nullptr, &m_drv), RET_BAD_VALUE);
    EXPECT_EQ(Sensor_Submit_Cmd(nullptr, CMD_TYPE_INIT, 0, 0, &tooLong, &m_drv), RET_BAD_VALUE);
    // The cast gives the null argument the driver's pointer type, so this call differs from a
    // valid one in that pointer alone.
    EXPECT_EQ(Sensor_Submit_Cmd(m_ctrl->pRiNowPool, CMD_TYPE_INIT, 0, 0, &tooLong,
                                static_cast<const sensor_driver_t *>(nullptr)),
              RET_BAD_VALUE);
    // Claims three entries but has no array; the count by itself must not be believed.
    const reg_list_t noEntries = {1, 2, 0, 3, nullptr};
    EXPECT_EQ(Sensor_Submit_Cmd(m_ctrl->pRiNowPool, CMD_TYPE_INIT, 0, 0, &noEntries, &m_drv), RET_BAD_VALUE);
    EXPECT_EQ(Sensor_Submit_Power_Cmd(nullptr, CMD_TYPE_POWER_UP, m_drv.powerUpSettings, 4), RET_BAD_VALUE);
    // A null settings pointer is an error with a count of 2 but fine with a count of 0, where
    // there is nothing to read or send.
    EXPECT_EQ(Sensor_Submit_Power_Cmd(m_ctrl->pPowerUpPool, CMD_TYPE_POWER_UP, nullptr, 2), RET_BAD_VALUE);
    EXPECT_EQ(Sensor_Submit_Power_Cmd(m_ctrl->pPowerUpPool, CMD_TYPE_POWER_UP, nullptr, 0), 0);
    // Covers all the calls above: neither the refused ones nor the empty one reached the device.
    EXPECT_TRUE(Applied(CMD_DEV_SENSOR).empty());

    sensor_ctrl_t *none = nullptr;
    sensor_ctrl_create_t noMode = {0, 0, &m_drv, nullptr, m_cmdr};
    EXPECT_EQ(Sensor_Ctrl_Create(&none, &noMode), RET_BAD_VALUE);
    EXPECT_EQ(none, nullptr);
}

TEST_F(SensorCtrl, FailedPowerStepDoesNotStopTheOthers)
{
    Ctrl(false);
    // The sensor node of port 0 refuses the second step's buffer.
    ASSERT_EQ(Sim_Test_Fail_Ioctl(VIDIOC_APPLY_CMD, 2, EIO), 0);
    // The return value is left unchecked; what is pinned here is that the later steps still go
    // out.
    Sensor_Ctrl_Prepare_Power_Cmd(m_ctrl);
    // Four steps less the refused one, which leaves no record. The failed buffer must return to
    // the pool too, hence no busy buffer.
    EXPECT_EQ(Sensor_Buffers(CMD_TYPE_POWER_UP).size(), 3u);
    EXPECT_EQ(Busy(m_ctrl->pPowerUpPool), 0u);
}

// Exposure-driven frame length by HDR mode.
struct fps_case {
    const char *what;
    u32 hdrMode;
    u32 lineL;
    // Exposure limits of the two further frames; they follow the fixed 3000 of the first in the
    // mode's parameters.
    u32 maxM, maxS, margin;
    u32 defaultLength;
    s32 result;
    // Expected even when the result is a failure: beyond the cap the length is still set, to the
    // cap.
    u32 frameLength;
};

TEST(SensorAdjustFps, FrameLengthFollowsTheExposure)
{
    // Normal mode needs lines + margin: 1500 + 20 = 1520, never below the default and capped at
    // 1000 x 30 / 15 = 2000. DOL2 gives (3000 + 500) / 2 + 20 = 1770 and DOL3 (3000 + 800 + 300) /
    // 4 + 1 = 1026. Dividing by 3 would give 1367, so the 1100 case tells the two apart.
    const fps_case cases[] = {
        {"normal, short exposure", 0, 500, 0, 0, 20, 1000, 0, 1000},
        {"normal, stretched", 0, 1500, 0, 0, 20, 1000, 0, 1520},
        {"normal, at the cap", 0, 1980, 0, 0, 20, 1000, 0, 2000},
        {"normal, beyond the cap", 0, 2500, 0, 0, 20, 1000, RET_FAILED, 2000},
        {"DOL2 stretched", 1, 3000, 500, 0, 20, 1000, 0, 1770},
        {"DOL2 within", 1, 3000, 500, 0, 20, 2000, 0, 2000},
        {"DOL3 stretched", 2, 3000, 800, 300, 1, 1000, 0, 1026},
        {"DOL3 within (4 x, not 3 x)", 2, 3000, 800, 300, 1, 1100, 0, 1100},
        {"stitch unchanged", 3, 9000, 500, 0, 1, 1000, 0, 777},
    };
    for (const fps_case &c : cases) {
        SCOPED_TRACE(c.what);
        sensor_exp_params_t params = {1, {3000, c.maxM, c.maxS, 0}, 1, 33532, 1024};
        sensor_mode_t mode = {};
        mode.hdrMode = c.hdrMode;
        mode.frameLengthMargin = c.margin;
        mode.expParams = &params;
        sensor_exp_state_t st = {};
        st.defaultFrameLength = c.defaultLength;
        // A marker that no formula here produces, so an untouched frame length is recognisable, as
        // in the stitch case.
        st.frameLength = 777;
        st.lineCnt[0] = c.lineL;
        st.maxFps = 30.0f;
        st.minFps = 15.0f;
        // Set in the state as well as in the mode, so the two agree on the HDR mode.
        st.modeHdrMode = c.hdrMode;
        EXPECT_EQ(Sensor_Adjust_Fps(&st, &mode), c.result);
        EXPECT_EQ(st.frameLength, c.frameLength);
    }
    EXPECT_EQ(Sensor_Adjust_Fps(nullptr, nullptr), RET_BAD_VALUE);
}

TEST_F(SensorCtrl, NormalModeCapIsLoggedAsAWarning)
{
    sensor_exp_params_t params = {1, {3000, 0, 0, 0}, 1, 33532, 1024};
    sensor_mode_t mode = {};
    mode.frameLengthMargin = 20;
    mode.expParams = &params;
    // 2500 lines + 20 margin = 2520, above the cap of 1000 x 30 / 15 = 2000; these are the numbers
    // in the expected text.
    sensor_exp_state_t st = {1000, 1000, 0, {}, {2500, 0, 0, 0}, 30.0f, 15.0f, 0};
    EXPECT_EQ(Sensor_Adjust_Fps(&st, &mode), RET_FAILED);
    EXPECT_TRUE(Logged("Error! minFrameLength:1000, frameLength(2520) > maxFrameLength(2000)"));
}

TEST_F(SensorCtrl, MaxFpsIsCheckedAgainstTheModeAndSetsTheDefaultFrameLength)
{
    const sensor_mode_t &mode = m_drv.modes[0];  // 15 to 30 fps, 2250 lines
    // Line time in 1/4096 microseconds: 4096000000 / 67500 = 60681.48, cut to 60681. The default
    // length reverses this: at 20 fps, 4096000000 / (60681 x 20) gives 3375 lines.
    const u32 lineTime = static_cast<u32>(4096000000.0f / (2250.0f * 30.0f));
    struct max_case {
        float fps;
        s32 result;
        u32 defaultLength;
    } cases[] = {{30.0f, 0, 2250}, {20.0f, 0, 3375}, {15.0f, 0, 4500}, {31.0f, RET_FAILED, 1111}, {14.0f, RET_FAILED, 1111}};
    for (const max_case &c : cases) {
        SCOPED_TRACE(c.fps);
        sensor_exp_state_t st = {1111, 1111, 0, {}, {}, 30.0f, 15.0f, 0};
        EXPECT_EQ(Sensor_Update_Max_Fps(&st, &mode, lineTime, c.fps), c.result);
        EXPECT_EQ(st.defaultFrameLength, c.defaultLength);
        // A refused rate must not change the stored maximum either, so it keeps its initial 30.
        EXPECT_EQ(st.maxFps, c.result == 0 ? c.fps : 30.0f);
    }
    EXPECT_TRUE(Logged("WARNNING ! Max fps = 31.000000 is abnormal, need in range(15.000000,30.000000)"));
    EXPECT_TRUE(Logged("Update defaultFrameLength = 2250 , max fps = 30.00"));
    sensor_exp_state_t st = {1111, 1111, 0, {}, {}, 30.0f, 15.0f, 0};
    // Zero would be a divisor here; the call still succeeds and stores a fixed upper value.
    EXPECT_EQ(Sensor_Update_Max_Fps(&st, &mode, 0, 30.0f), 0);  // no line time: the longest frame
    EXPECT_EQ(st.defaultFrameLength, 1000000000u);
}

}  // namespace
