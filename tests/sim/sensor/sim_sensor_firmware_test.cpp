// The firmware's sensor and actuator descriptions against the simulated parts: power steps, mode
// lists, stream lists and exposure fills sent as the I2C items would carry them, and the probe's
// chip-id arithmetic over the catalogue's slot-0 rows.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "actuator_driver.h"
#include "camera_module.h"
#include "sensor/sim_sensor_test.h"
#include "sensor_driver.h"
#include "sim_test.h"

namespace {

// The slot-0 rows of the camera-module catalogue, in its probe order. Each row's description
// names the simulated model that answers for it.
std::vector<const camera_module_t *> Slot0_Rows(void)
{
    std::vector<const camera_module_t *> rows;
    const supported_modules_t *list = Get_Supported_Camera_Modules(0);
    for (u32 i = 0; i < list->count; ++i)
        if (list->modules[i].camSlot == 0) rows.push_back(&list->modules[i]);
    return rows;
}

const sensor_driver_t &Driver(const std::string &name)
{
    for (const camera_module_t *row : Slot0_Rows())
        if (name == row->Load_Sensor_Driver()->name) return *row->Load_Sensor_Driver();
    throw std::runtime_error("no slot-0 row for " + name);
}

void Use_Board(const std::string &sensor, const std::string &motor = "")
{
    std::string text = R"({"ports":[{"port":0,"sensor":")" + sensor + "\"";
    if (!motor.empty()) text += R"(,"motor":")" + motor + "\"";
    text += "}]}";
    ASSERT_EQ(Sim_Test_Set_Board_Json(text.c_str()), 0) << text;
}

// The list as a batch of I2C write items to addr; the first refused item's result.
s32 Send_List(u32 addr, const reg_list_t &list, u32 first = 0, u32 end = ~0u)
{
    for (u32 i = first; i < list.regCnt && i < end; ++i) {
        u32 value = list.regs[i].regVal;
        s32 rc = Sim_Sensor_I2c_Transfer(0, addr, list.addrWidth, list.dataWidth, SIM_I2C_WRITE, list.regs[i].regAddr,
                                         &value);
        if (rc != 0) return rc;
    }
    return 0;
}

void Power_Steps(const power_setting_t *steps, u32 count)
{
    for (u32 i = 0; i < count; ++i)
        ASSERT_EQ(Sim_Sensor_Power_Entry(0, steps[i].kind, steps[i].value, steps[i].enable, steps[i].delayUs), 0);
}

// Reads the description's chip-id register through whatever sits on port 0; a NACK never matches.
bool Probe_Matches(const sensor_driver_t &d)
{
    u32 value = 0;
    if (Sim_Sensor_I2c_Transfer(0, d.i2cAddr, d.addrWidth, d.dataWidth, SIM_I2C_READ, d.chipIdReg, &value) != 0)
        return false;
    return ((value ^ d.chipId) & d.chipIdMask) == 0;
}

sim_sensor_frame_t Frame(u32 frame)
{
    sim_sensor_frame_t f{};
    EXPECT_EQ(Sim_Sensor_Frame_State(0, frame, &f), 0) << frame;
    return f;
}

u32 Next_Frame(void)
{
    s32 n = Sim_Sensor_Start_Of_Frame(0);
    EXPECT_GT(n, 0);
    return static_cast<u32>(n);
}

// A sensor brought up as the sensor controller does: power-up steps, mode 0's list, stream-on.
void Bring_Up(const std::string &name)
{
    const sensor_driver_t &d = Driver(name);
    Use_Board(name);
    Power_Steps(d.powerUpSettings, d.powerUpCnt);
    ASSERT_EQ(Send_List(d.i2cAddr, d.initRegList), 0);
    ASSERT_EQ(Send_List(d.i2cAddr, d.modes[0].regList), 0);
    ASSERT_EQ(Send_List(d.i2cAddr, d.streamOnRegList), 0);
}

struct fill_list {
    reg_setting_t regs[REG_LIST_MAX_ENTRIES] = {};
    reg_list_t list{0, 0, 0, 0, regs};
};

struct exposure {
    u32 frameLength;
    u32 lines[3];
    u32 gains[3];
    u32 individual = 0;
};

// What the part should expose after the fill wrote `state` back.
struct expected_frame {
    u32 frameLength;
    u32 lines[3];
    u32 gains[3];
    bool operator==(const expected_frame &o) const
    {
        if (frameLength != o.frameLength) return false;
        for (int i = 0; i < 3; ++i)
            if (lines[i] != o.lines[i] || gains[i] != o.gains[i]) return false;
        return true;
    }
};

expected_frame Seen(const sim_sensor_frame_t &f)
{
    return expected_frame{f.frameLength, {f.lines[0], f.lines[1], f.lines[2]}, {f.gains[0], f.gains[1], f.gains[2]}};
}

std::string Describe(const expected_frame &e)
{
    char text[160];
    snprintf(text, sizeof text, "frame length %u, lines %u/%u/%u, gains %u/%u/%u", e.frameLength, e.lines[0],
             e.lines[1], e.lines[2], e.gains[0], e.gains[1], e.gains[2]);
    return text;
}

// Runs the description's fill for one exposure; the state as the fill wrote it back.
sensor_exp_state_t Fill(const sensor_driver_t &d, u32 hdrMode, const exposure &e, fill_list &out)
{
    sensor_exp_state_t state{};
    state.defaultFrameLength = d.modes[0].frameLength;
    state.frameLength = e.frameLength;
    state.gainIndividualEn = e.individual;
    for (int i = 0; i < 3; ++i) {
        state.lineCnt[i] = e.lines[i];
        state.sensorGain[i] = e.gains[i];
    }
    state.maxFps = 30;
    state.minFps = 15;
    state.modeHdrMode = hdrMode;
    EXPECT_EQ(d.Fill_Exposure_Reg(&state, &out.list), 0);
    EXPECT_GT(out.list.regCnt, 0u);
    return state;
}

expected_frame Expected(const sensor_driver_t &d, u32 hdrMode, const sensor_exp_state_t &state)
{
    expected_frame x{};
    // The ov5647 fill leaves the frame length to the mode list.
    x.frameLength = std::string(d.name) == "ov5647" ? d.modes[0].frameLength : state.frameLength;
    const u32 exposures = hdrMode == SENSOR_HDR_MODE_DOL3 ? 3 : hdrMode == SENSOR_HDR_MODE_DOL2 ? 2 : 1;
    // A line-interleaved frame is read out over two (DOL2) or four (DOL3) frame lengths.
    x.frameLength *= hdrMode == SENSOR_HDR_MODE_DOL3 ? 4 : hdrMode == SENSOR_HDR_MODE_DOL2 ? 2 : 1;
    for (u32 i = 0; i < exposures; ++i) {
        x.lines[i] = state.lineCnt[i];
        // Without individual gains the part applies the long gain to every exposure.
        x.gains[i] = state.gainIndividualEn ? state.sensorGain[i] : state.sensorGain[0];
    }
    return x;
}

struct fill_case {
    const char *model;
    u32 hdrMode;
    std::vector<exposure> exposures;  // applied one after another, each during its own frame
};

const std::vector<fill_case> &Fill_Cases(void)
{
    static const std::vector<fill_case> cases = {
        {"ov13858", 0, {{3214, {1000}, {1500}}, {3400, {3000}, {1280}}, {3214, {4}, {20000}}}},
        {"ov13855", 0, {{3214, {1000}, {1500}}, {1608, {1500}, {9000}}, {3214, {2}, {1000}}}},
        {"ov13850", 0, {{3328, {1000}, {1000}}, {3500, {3300}, {5000}}, {3328, {2}, {20000}}}},
        {"ov08d10", 0, {{2608, {1000}, {20000}}, {2700, {2200}, {1100}}, {2608, {1}, {1000}}}},
        {"ov5647", 0, {{2860, {1200}, {1000}}, {2860, {2800}, {5000}}, {2860, {2000}, {70000}}}},
        {"imx415", 0, {{2250, {1000}, {12000}}, {2400, {2300}, {2000}}, {2250, {1}, {1024}}}},
        {"dummy", 0, {{1125, {1000}, {1100}}, {1200, {1100}, {5000}}, {2250, {2249}, {7000000}}}},
        {"dummy", SENSOR_HDR_MODE_DOL2,
         {{1406, {2000, 300}, {2000, 3000}, 1},
          {1406, {2500, 600}, {1500, 9000}, 0},
          {1500, {100, 508}, {1024, 1024}, 1}}},
        {"dummy", SENSOR_HDR_MODE_DOL3,
         {{1125, {3000, 700, 250}, {1100, 2200, 4400}, 1}, {1125, {2000, 900, 400}, {3000, 1, 1}, 0},
          {1200, {4000, 804, 307}, {1024, 30000, 5000}, 1}}},
    };
    return cases;
}

}  // namespace

TEST(SimSensorFirmware, ModeListsProgramTheFrameLengthAndLineTimeOfTheirMode)
{
    for (const camera_module_t *row : Slot0_Rows()) {
        const sensor_driver_t &d = *row->Load_Sensor_Driver();
        for (u32 i = 0; i < SENSOR_MODE_MAX_NUM; ++i) {
            const sensor_mode_t &mode = d.modes[i];
            if (!Sensor_Mode_Is_Present(mode) || mode.regList.regCnt == 0) continue;
            SCOPED_TRACE(std::string(d.name) + " mode " + std::to_string(i));
            Use_Board(d.name);
            Power_Steps(d.powerUpSettings, d.powerUpCnt);
            ASSERT_EQ(Send_List(d.i2cAddr, d.initRegList), 0);
            ASSERT_EQ(Send_List(d.i2cAddr, mode.regList), 0);
            // Only the ov5647's full-size list starts streaming itself.
            EXPECT_EQ(Frame(1).streaming, std::string(d.name) == "ov5647" && i == 0);
            ASSERT_EQ(Send_List(d.i2cAddr, d.streamOnRegList), 0);
            Next_Frame();
            const sim_sensor_frame_t f = Frame(1);
            EXPECT_TRUE(f.streaming);
            EXPECT_EQ(f.frameLength, mode.frameLength);
            EXPECT_DOUBLE_EQ(f.lineTime, 1.0 / (static_cast<double>(mode.maxFps) * mode.frameLength));
            ASSERT_EQ(Send_List(d.i2cAddr, d.streamOffRegList), 0);
            EXPECT_FALSE(Frame(2).streaming);
            Sim_Test_Reset();
        }
    }
}

TEST(SimSensorFirmware, FillIsInEffectTwoFramesAfterItArrives)
{
    for (const auto &c : Fill_Cases()) {
        SCOPED_TRACE(std::string(c.model) + " HDR mode " + std::to_string(c.hdrMode));
        const sensor_driver_t &d = Driver(c.model);
        ASSERT_EQ(d.expDelay, 2u);
        Bring_Up(c.model);
        expected_frame previous = Seen(Frame(Next_Frame()));
        for (const auto &e : c.exposures) {
            const u32 n = Next_Frame();
            fill_list fl;
            const sensor_exp_state_t state = Fill(d, c.hdrMode, e, fl);
            const expected_frame want = Expected(d, c.hdrMode, state);
            ASSERT_FALSE(want == previous) << "the table repeats " << Describe(want);
            ASSERT_EQ(Send_List(d.i2cAddr, fl.list), 0);
            EXPECT_EQ(Next_Frame(), n + 1);
            EXPECT_EQ(Seen(Frame(n + 1)), previous) << Describe(Seen(Frame(n + 1)));
            EXPECT_EQ(Next_Frame(), n + 2);
            EXPECT_EQ(Seen(Frame(n + 2)), want)
                << "seen " << Describe(Seen(Frame(n + 2))) << ", want " << Describe(want);
            previous = want;
        }
        // Every write arrived at the frame it was sent in.
        const auto writes = Sim_Sensor_Test_Writes(0, d.i2cAddr);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back().frame, Sim_Sensor_Current_Frame(0) - 2u);
        Sim_Test_Reset();
    }
}

TEST(SimSensorFirmware, HeldOrUnlatchedFillWaitsForItsLastWrite)
{
    // imx415 and dummy bracket the fill with the hold; the ov08d10 ends it with its latch.
    struct {
        const char *model;
        u32 hdrMode;
        exposure e;
        u32 lastReg, lastValue;
    } cases[] = {
        {"imx415", SENSOR_HDR_MODE_NORMAL, {2400, {700}, {3000}}, 0x3001, 0},
        {"dummy", SENSOR_HDR_MODE_NORMAL, {1300, {900}, {3000}}, 0x3001, 0},
        {"dummy", SENSOR_HDR_MODE_DOL2, {1406, {2000, 400}, {3000, 1500}, 1}, 0x3001, 0},
        {"dummy", SENSOR_HDR_MODE_DOL3, {1125, {3000, 600, 200}, {2000, 3000, 4000}, 1}, 0x3001, 0},
        {"ov08d10", SENSOR_HDR_MODE_NORMAL, {2700, {700}, {3000}}, 0x01, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " HDR mode " + std::to_string(c.hdrMode));
        const sensor_driver_t &d = Driver(c.model);
        Bring_Up(c.model);
        const expected_frame before = Seen(Frame(Next_Frame()));
        fill_list fl;
        const sensor_exp_state_t state = Fill(d, c.hdrMode, c.e, fl);
        const expected_frame want = Expected(d, c.hdrMode, state);
        ASSERT_FALSE(want == before);
        const reg_setting_t &last = fl.list.regs[fl.list.regCnt - 1];
        ASSERT_EQ(last.regAddr, c.lastReg);
        ASSERT_EQ(last.regVal, c.lastValue);
        ASSERT_EQ(Send_List(d.i2cAddr, fl.list, 0, fl.list.regCnt - 1), 0);
        u32 n = 0;
        for (int i = 0; i < 4; ++i) n = Next_Frame();
        EXPECT_EQ(Seen(Frame(n)), before);
        ASSERT_EQ(Send_List(d.i2cAddr, fl.list, fl.list.regCnt - 1), 0);  // during frame n
        Next_Frame();
        EXPECT_EQ(Seen(Frame(n + 1)), before);
        Next_Frame();
        EXPECT_EQ(Seen(Frame(n + 2)), want) << "seen " << Describe(Seen(Frame(n + 2))) << ", want " << Describe(want);
        Sim_Test_Reset();
    }
}

TEST(SimSensorFirmware, ProbeOfSlotZeroRowsAcceptsExactlyTheFittedModel)
{
    const std::vector<const camera_module_t *> rows = Slot0_Rows();
    ASSERT_EQ(rows.size(), 7u);
    for (const camera_module_t *fitted : rows) {
        const sensor_driver_t &own = *fitted->Load_Sensor_Driver();
        SCOPED_TRACE(own.name);
        Use_Board(own.name);
        Power_Steps(own.powerUpSettings, own.powerUpCnt);
        for (const camera_module_t *row : rows) {
            // Every slot-0 row is probed through port 0 with its own address and widths.
            EXPECT_EQ(row->sensorIndex, 0u);
            EXPECT_EQ(Probe_Matches(*row->Load_Sensor_Driver()), row == fitted)
                << "row " << row->Load_Sensor_Driver()->name;
        }
        Sim_Test_Reset();
    }
    // A dummy module reading 0x0C still matches the dummy row (mask 0xFFFD), and nothing else.
    Use_Board("dummy");
    ASSERT_EQ(Sim_Sensor_Test_Set_Chip_Id(0, 0x0C), 0);
    for (const camera_module_t *row : rows) {
        const sensor_driver_t &d = *row->Load_Sensor_Driver();
        EXPECT_EQ(Probe_Matches(d), std::string(d.name) == "dummy") << "row " << d.name;
    }
}

TEST(SimSensorFirmware, ProbeWalkPowersEachRowAndStopsAtTheFittedModel)
{
    // As the camera probe walks slot 0 in catalogue order: power the row up, read its chip id,
    // power it down; the first match fills the slot.
    const std::vector<const camera_module_t *> rows = Slot0_Rows();
    for (const camera_module_t *fitted : rows) {
        const char *model = fitted->Load_Sensor_Driver()->name;
        SCOPED_TRACE(model);
        Use_Board(model);
        const camera_module_t *found = nullptr;
        for (const camera_module_t *row : rows) {
            const sensor_driver_t &d = *row->Load_Sensor_Driver();
            Power_Steps(d.powerUpSettings, d.powerUpCnt);
            const bool match = Probe_Matches(d);
            Power_Steps(d.powerDownSettings, d.powerDownCnt);
            if (match) {
                found = row;
                break;
            }
        }
        EXPECT_EQ(found, fitted);
        Sim_Test_Reset();
    }
}

TEST(SimSensorFirmware, MotorsTakeThePositionTheirConfigListWrote)
{
    struct {
        const char *motor;
        actuator_driver_t *(*Load)(void);
    } motors[] = {{"dw9714", Load_DW9714_Actuator_Driver}, {"vm149c", Load_VM149C_Actuator_Driver}};
    for (const auto &m : motors) {
        SCOPED_TRACE(m.motor);
        const actuator_driver_t &a = *m.Load();
        Use_Board("ov13850", m.motor);
        for (const auto &[target, pos] : {std::pair<u32, s32>{2000, 1023}, {300, 300}, {0, 0}, {517, 517}}) {
            fill_list fl;
            ASSERT_EQ(a.init(nullptr, &fl.list), 0);
            const actuator_position_t positions = {target, 0, 0, 0};
            ASSERT_EQ(a.config(&positions, &fl.list), 0);
            ASSERT_EQ(Send_List(a.i2cAddr, fl.list), 0);
            EXPECT_EQ(Sim_Sensor_Motor_Position(0), pos) << target;
        }
        Sim_Test_Reset();
    }
}
