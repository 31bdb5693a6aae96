// The simulated sensors and motors on their own: bus identity, power lines, register maps,
// hold and latch, frame delay, streaming, decoding, boards, inspection and faults. The writes
// here are what the parts' datasheets describe; the firmware's own lists meet the models in
// sim_sensor_firmware_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "sensor/sim_sensor_test.h"
#include "sim_test.h"

namespace {

struct power_step {
    u32 kind;
    u8 enable;
};

// Bus identity and power sequences of each model as the board wires them.
struct model_case {
    const char *name;
    u32 addr;
    u32 addrWidth;
    u32 dataWidth;
    u32 chipReg;
    u32 chipId;
    std::vector<power_step> up;
    std::vector<power_step> down;
};

const std::vector<power_step> k_ovUp = {{6, 0}, {5, 0}, {4, 1}, {6, 1}, {5, 1}, {7, 1}};
const std::vector<power_step> k_ov138xxDown = {{4, 0}, {6, 0}, {5, 0}, {7, 0}};

const std::vector<model_case> &Models(void)
{
    static const std::vector<model_case> models = {
        {"ov13858", 0x10, 2, 1, 0x300B, 0xD8, k_ovUp, k_ov138xxDown},
        {"ov13855", 0x36, 2, 1, 0x300C, 0x55, k_ovUp, k_ov138xxDown},
        {"ov13850", 0x10, 2, 1, 0x300A, 0xD8, k_ovUp, k_ov138xxDown},
        {"ov08d10", 0x10, 1, 1, 0x00, 0x56, k_ovUp, {{7, 0}, {4, 0}, {6, 0}, {5, 0}}},
        {"ov5647", 0x36, 2, 1, 0x300A, 0x56, {{6, 0}}, {{6, 1}}},
        {"imx415", 0x1A, 2, 1, 0x311A, 0xE0, {{4, 1}, {5, 0}, {5, 1}, {7, 1}}, {{7, 0}, {5, 0}, {4, 0}}},
        {"dummy", 0x1A, 2, 1, 0x31DC, 0x0E, {}, {}},
    };
    return models;
}

const model_case &Model(const std::string &name)
{
    for (const auto &m : Models())
        if (name == m.name) return m;
    throw std::runtime_error("no model " + name);
}

std::string Board_With(const std::string &sensor, const std::string &motor = "", const std::string &timing = "")
{
    std::string port = R"({"port":0,"sensor":")" + sensor + "\"";
    if (!motor.empty()) port += R"(,"motor":")" + motor + "\"";
    port += "}";
    std::string text = R"({"ports":[)" + port + "]";
    if (!timing.empty()) text += R"(,"timing":)" + timing;
    return text + "}";
}

void Use_Board(const std::string &text) { ASSERT_EQ(Sim_Test_Set_Board_Json(text.c_str()), 0) << text; }

s32 Write(u32 port, u32 addr, u32 aw, u32 dw, u32 reg, u32 value)
{
    return Sim_Sensor_I2c_Transfer(port, addr, aw, dw, SIM_I2C_WRITE, reg, &value);
}

s32 Read(u32 port, u32 addr, u32 aw, u32 dw, u32 reg, u32 *value)
{
    *value = 0xDEADBEEF;
    return Sim_Sensor_I2c_Transfer(port, addr, aw, dw, SIM_I2C_READ, reg, value);
}

void Power(u32 port, const std::vector<power_step> &steps)
{
    for (const auto &s : steps) ASSERT_EQ(Sim_Sensor_Power_Entry(port, s.kind, s.enable, s.enable, 0), 0);
}

// A model on port 0, powered up.
struct sensor_fixture {
    const model_case &m;
    explicit sensor_fixture(const char *name, const std::string &timing = "") : m(Model(name))
    {
        Use_Board(Board_With(name, "", timing));
        Power(0, m.up);
    }
    s32 W(u32 reg, u32 value) const { return Write(0, m.addr, m.addrWidth, m.dataWidth, reg, value); }
    u32 R(u32 reg) const
    {
        u32 v;
        EXPECT_EQ(Read(0, m.addr, m.addrWidth, m.dataWidth, reg, &v), 0) << std::hex << reg;
        return v;
    }
    void W_All(const std::vector<std::pair<u32, u32>> &writes) const
    {
        for (const auto &[reg, value] : writes) ASSERT_EQ(W(reg, value), 0) << std::hex << reg;
    }
};

sim_sensor_frame_t Frame(u32 frame, u32 port = 0)
{
    sim_sensor_frame_t f{};
    EXPECT_EQ(Sim_Sensor_Frame_State(port, frame, &f), 0) << frame;
    return f;
}

u32 Next_Frame(u32 port = 0)
{
    s32 n = Sim_Sensor_Start_Of_Frame(port);
    EXPECT_GT(n, 0);
    return static_cast<u32>(n);
}

// Writes of an imx415 exposure: frame length, lines and gain code, under hold.
std::vector<std::pair<u32, u32>> Imx415_Exposure(u32 vmax, u32 lines, u32 code, bool release = true)
{
    const u32 shr0 = vmax - lines - 1;
    std::vector<std::pair<u32, u32>> w = {{0x3001, 1},
                                          {0x3026, vmax >> 16},
                                          {0x3025, (vmax >> 8) & 0xFF},
                                          {0x3024, vmax & 0xFF},
                                          {0x3052, shr0 >> 16},
                                          {0x3051, (shr0 >> 8) & 0xFF},
                                          {0x3050, shr0 & 0xFF},
                                          {0x3090, code}};
    if (release) w.push_back({0x3001, 0});
    return w;
}

}  // namespace

// ---- Bus identity ----

TEST(SimSensorBus, EachModelAnswersItsChipIdOnlyAtItsAddressAndWidths)
{
    for (const auto &m : Models()) {
        SCOPED_TRACE(m.name);
        Use_Board(Board_With(m.name));
        Power(0, m.up);
        u32 v;
        ASSERT_EQ(Read(0, m.addr, m.addrWidth, m.dataWidth, m.chipReg, &v), 0);
        EXPECT_EQ(v, m.chipId);
        // Other register-address or data widths, and every other address, are not acknowledged.
        EXPECT_EQ(Read(0, m.addr, m.addrWidth == 1 ? 2 : 1, m.dataWidth, m.chipReg, &v), -ENXIO);
        EXPECT_EQ(Read(0, m.addr, m.addrWidth, 2, m.chipReg, &v), -ENXIO);
        for (u32 addr : {0x0Cu, 0x10u, 0x1Au, 0x28u, 0x36u, 0x7Fu}) {
            if (addr == m.addr) continue;
            EXPECT_EQ(Read(0, addr, m.addrWidth, m.dataWidth, m.chipReg, &v), -ENXIO) << addr;
        }
        // Nothing on the other ports' buses.
        EXPECT_EQ(Read(1, m.addr, m.addrWidth, m.dataWidth, m.chipReg, &v), -ENXIO);
        EXPECT_EQ(Write(0, m.addr, m.addrWidth, 2, 0x0100, 1), -ENXIO);
        // The chip-id register is read-only.
        EXPECT_EQ(Write(0, m.addr, m.addrWidth, m.dataWidth, m.chipReg, 0x33), 0);
        ASSERT_EQ(Read(0, m.addr, m.addrWidth, m.dataWidth, m.chipReg, &v), 0);
        EXPECT_EQ(v, m.chipId);
        Sim_Test_Reset();
    }
}

TEST(SimSensorBus, NoModelAnswersAnotherModelsChipIdRegisterWithItsId)
{
    // Read through each model every other model's chip-id register that the model acknowledges.
    for (const auto &fitted : Models()) {
        SCOPED_TRACE(fitted.name);
        Use_Board(Board_With(fitted.name));
        Power(0, fitted.up);
        for (const auto &other : Models()) {
            if (other.chipReg == fitted.chipReg && other.addr == fitted.addr) continue;
            u32 v;
            if (Read(0, other.addr, other.addrWidth, other.dataWidth, other.chipReg, &v) == 0) {
                EXPECT_NE(v, other.chipId) << other.name;
                EXPECT_EQ(v, 0u) << other.name;
            }
        }
        Sim_Test_Reset();
    }
}

TEST(SimSensorBus, RegistersReturnTheLastWriteAndZeroAfterReset)
{
    sensor_fixture s("ov13858");
    EXPECT_EQ(s.R(0x4000), 0u);
    ASSERT_EQ(s.W(0x4000, 0x5A), 0);
    EXPECT_EQ(s.R(0x4000), 0x5Au);
    // The data width cuts the value and the address width the register, as on the wire.
    ASSERT_EQ(s.W(0x4001, 0x1A5), 0);
    EXPECT_EQ(s.R(0x4001), 0xA5u);
    ASSERT_EQ(s.W(0x14002, 7), 0);
    EXPECT_EQ(s.R(0x4002), 7u);
    // Write with read-back returns the register after the write.
    u32 v = 0x66;
    ASSERT_EQ(Sim_Sensor_I2c_Transfer(0, 0x10, 2, 1, SIM_I2C_WRITE_READ_BACK, 0x4003, &v), 0);
    EXPECT_EQ(v, 0x66u);
    // A power cycle resets the registers.
    Power(0, s.m.down);
    Power(0, s.m.up);
    EXPECT_EQ(s.R(0x4000), 0u);
}

TEST(SimSensorBus, RefusesBadArguments)
{
    Use_Board(Board_With("dummy"));
    u32 v = 0;
    struct {
        u32 port, aw, dw, access;
        u32 *value;
    } cases[] = {
        {16, 2, 1, SIM_I2C_READ, &v}, {0, 0, 1, SIM_I2C_READ, &v}, {0, 5, 1, SIM_I2C_READ, &v},
        {0, 2, 0, SIM_I2C_READ, &v}, {0, 2, 5, SIM_I2C_READ, &v}, {0, 2, 1, 4, &v},
        {0, 2, 1, SIM_I2C_READ, nullptr},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Sim_Sensor_I2c_Transfer(c.port, 0x1A, c.aw, c.dw, c.access, 0x31DC, c.value), -EINVAL) << c.port;
    EXPECT_EQ(Sim_Sensor_Power_Entry(16, 4, 1, 1, 0), -EINVAL);
    EXPECT_EQ(Sim_Sensor_Power_Entry(0, SIM_SENSOR_POWER_LINE_NUM, 1, 1, 0), -EINVAL);
    EXPECT_TRUE(Sim_Sensor_Test_Power_Entries(0).empty());
    EXPECT_EQ(Sim_Sensor_Start_Of_Frame(16), -EINVAL);
    EXPECT_EQ(Sim_Sensor_Start_Of_Frame(4), -ENODEV);
    EXPECT_EQ(Sim_Sensor_Start_Of_Frame(1), -ENODEV);
    sim_sensor_frame_t f;
    EXPECT_EQ(Sim_Sensor_Frame_State(0, 1, nullptr), -EINVAL);
    EXPECT_EQ(Sim_Sensor_Frame_State(0, 0, &f), -ENOENT);
    EXPECT_EQ(Sim_Sensor_Motor_Position(0), -ENODEV);
}

TEST(SimSensorBus, ABadBoardLeavesNoDevices)
{
    EXPECT_NE(Sim_Test_Set_Board_Json(R"({"ports":[{"port":0,"sensor":"imx999"}]})"), 0);
    u32 v;
    EXPECT_EQ(Read(0, 0x1A, 2, 1, 0x311A, &v), -ENODEV);
    EXPECT_EQ(Sim_Sensor_Power_Entry(0, 4, 1, 1, 0), -ENODEV);
    EXPECT_EQ(Sim_Sensor_Start_Of_Frame(0), -ENODEV);
}

// ---- Power ----

TEST(SimSensorPower, AnswersOnlyBetweenItsPowerUpAndPowerDownSteps)
{
    for (const auto &m : Models()) {
        if (m.up.empty()) continue;
        SCOPED_TRACE(m.name);
        Use_Board(Board_With(m.name));
        u32 v;
        EXPECT_EQ(Read(0, m.addr, m.addrWidth, m.dataWidth, m.chipReg, &v), -ENXIO);
        for (size_t i = 0; i < m.up.size(); ++i) {
            ASSERT_EQ(Sim_Sensor_Power_Entry(0, m.up[i].kind, m.up[i].enable, m.up[i].enable, 10000), 0);
            const s32 want = i + 1 == m.up.size() ? 0 : -ENXIO;
            EXPECT_EQ(Read(0, m.addr, m.addrWidth, m.dataWidth, m.chipReg, &v), want) << "after up step " << i;
        }
        EXPECT_EQ(v, m.chipId);
        for (size_t i = 0; i < m.down.size(); ++i) {
            ASSERT_EQ(Sim_Sensor_Power_Entry(0, m.down[i].kind, m.down[i].enable, m.down[i].enable, 0), 0);
            EXPECT_EQ(Read(0, m.addr, m.addrWidth, m.dataWidth, m.chipReg, &v), -ENXIO) << "after down step " << i;
        }
        // Every entry is recorded in order.
        const auto rec = Sim_Sensor_Test_Power_Entries(0);
        ASSERT_EQ(rec.size(), m.up.size() + m.down.size());
        EXPECT_EQ(rec[0].kind, m.up[0].kind);
        EXPECT_EQ(rec[0].delayUs, 10000u);
        EXPECT_EQ(rec.back().kind, m.down.back().kind);
        Sim_Test_Reset();
    }
}

TEST(SimSensorPower, AnotherModelsPowerStepsPowerItOnlyWhenTheyLeaveItsLines)
{
    struct {
        const char *fitted;
        const char *stepsOf;
        bool on;
    } cases[] = {
        {"ov13858", "imx415", false},  // line 6 never driven
        {"ov13858", "ov5647", false},
        {"ov5647", "ov13858", false},  // leaves line 6 high; the ov5647 wants it low
        {"ov5647", "imx415", false},
        {"imx415", "ov13858", true},   // lines 4, 5 and 7 end high, as the imx415's own steps leave them
        {"ov08d10", "ov13850", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fitted) + " with the steps of " + c.stepsOf);
        const model_case &m = Model(c.fitted);
        Use_Board(Board_With(c.fitted));
        Power(0, Model(c.stepsOf).up);
        u32 v;
        EXPECT_EQ(Read(0, m.addr, m.addrWidth, m.dataWidth, m.chipReg, &v), c.on ? 0 : -ENXIO);
        Sim_Test_Reset();
    }
}

TEST(SimSensorPower, DummyAndMotorsAreAlwaysOn)
{
    Use_Board(Board_With("dummy", "vm149c"));
    u32 v;
    ASSERT_EQ(Read(0, 0x1A, 2, 1, 0x31DC, &v), 0);
    EXPECT_EQ(v, 0x0Eu);
    EXPECT_EQ(Write(0, 0x28, 1, 1, 0x12, 0xC0), 0);
    Power(0, Model("imx415").down);
    EXPECT_EQ(Read(0, 0x1A, 2, 1, 0x31DC, &v), 0);
    EXPECT_EQ(Write(0, 0x28, 1, 1, 0x12, 0xC0), 0);
}

// ---- Frames, hold and latch ----

// A long run's records keep its newest entries and are full within its first minute, so memory
// stays flat after it: one exposure written each frame at 30 fps, the lists hold the same number
// of entries after two minutes as after one, the newest ones, and the record counts what went.
TEST(SimSensorFrames, ALongRunsListsAreFullWithinItsFirstMinuteAndKeepTheNewest)
{
    sensor_fixture s("imx415");
    s.W_All({{0x3000, 0}, {0x3002, 0}});
    constexpr u32 k_minute = 60 * 30;
    struct sizes {
        size_t history, events, writes;
    };
    auto Sizes = [] {
        return sizes{Sim_Sensor_Test_History(0).size(), Sim_Sensor_Test_Events(0).size(),
                     Sim_Sensor_Test_Writes(0, 0x1A).size()};
    };
    sizes first{};
    for (u32 f = 1; f <= 2 * k_minute; ++f) {
        s.W_All(Imx415_Exposure(2250, 100 + f % 1000, f % 200));
        ASSERT_EQ(Next_Frame(), f);
        if (f == k_minute) first = Sizes();
    }
    const sizes second = Sizes();
    EXPECT_EQ(second.history, first.history) << "one entry a frame";
    EXPECT_EQ(second.events, first.events);
    EXPECT_EQ(second.writes, first.writes);
    const auto history = Sim_Sensor_Test_History(0);
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().frame, 2 * k_minute);
    EXPECT_EQ(history.front().frame, 2 * k_minute - history.size() + 1);
    EXPECT_EQ(Sim_Sensor_Test_Writes(0, 0x1A).back().frame, 2 * k_minute - 1);
    const std::map<std::string, u64> dropped = Sim_Test_Record_Dropped();
    ASSERT_EQ(dropped.count("sensorFrames"), 1u);
    EXPECT_EQ(dropped.at("sensorFrames"), 2 * k_minute - history.size());
    EXPECT_GT(dropped.count("sensorEvents"), 0u);
    EXPECT_GT(dropped.count("sensorWrites"), 0u);
    Sim_Test_Reset();
}

TEST(SimSensorFrames, ValuesLatchedDuringFrameNAreInEffectFromFrameNPlusTwo)
{
    sensor_fixture s("imx415");
    s.W_All(Imx415_Exposure(2250, 1000, 40));
    s.W_All({{0x3000, 0}, {0x3002, 0}});
    // Latched before the first frame: in effect from it.
    EXPECT_EQ(Next_Frame(), 1u);
    EXPECT_EQ(Frame(1).lines[SIM_SENSOR_EXP_LONG], 1000u);
    EXPECT_TRUE(Frame(1).streaming);
    Next_Frame();
    Next_Frame();
    s.W_All(Imx415_Exposure(2400, 500, 20));  // during frame 3
    EXPECT_EQ(Frame(4).lines[SIM_SENSOR_EXP_LONG], 1000u);
    Next_Frame();
    EXPECT_EQ(Frame(4).lines[SIM_SENSOR_EXP_LONG], 1000u);
    EXPECT_EQ(Frame(4).frameLength, 2250u);
    Next_Frame();
    const sim_sensor_frame_t f5 = Frame(5);
    EXPECT_EQ(f5.lines[SIM_SENSOR_EXP_LONG], 500u);
    EXPECT_EQ(f5.frameLength, 2400u);
    EXPECT_EQ(f5.gains[SIM_SENSOR_EXP_LONG], 1024u);
    // The history keeps what each frame had.
    const auto history = Sim_Sensor_Test_History(0);
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(history[3].frame, 4u);
    EXPECT_EQ(history[3].lines[SIM_SENSOR_EXP_LONG], 1000u);
    EXPECT_EQ(history[4].lines[SIM_SENSOR_EXP_LONG], 500u);
    EXPECT_EQ(history[4].lensPosition, -1);
    // The writes are recorded with the frame they arrived in.
    const auto writes = Sim_Sensor_Test_Writes(0, 0x1A);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front().frame, 0u);
    EXPECT_EQ(writes.back().frame, 3u);
    EXPECT_EQ(writes.back().regAddr, 0x3001u);
}

TEST(SimSensorFrames, ABoardOptionChangesTheFrameDelay)
{
    sensor_fixture s("imx415", R"({"sensorFrameDelay":3})");
    s.W_All({{0x3000, 0}, {0x3002, 0}});
    Next_Frame();
    s.W_All(Imx415_Exposure(2250, 700, 20));  // during frame 1
    for (int i = 0; i < 4; ++i) Next_Frame();
    EXPECT_EQ(Frame(3).lines[SIM_SENSOR_EXP_LONG], 0u);
    EXPECT_EQ(Frame(4).lines[SIM_SENSOR_EXP_LONG], 700u);
}

TEST(SimSensorFrames, BoardRefusesABadFrameDelay)
{
    for (const char *timing : {R"({"sensorFrameDelay":0})", R"({"sensorFrameDelay":16})", R"({"sensorFrameDelay":2.5})",
                               R"({"sensorFrameDelay":"2"})"})
        EXPECT_EQ(Sim_Test_Set_Board_Json(Board_With("imx415", "", timing).c_str()), -EINVAL) << timing;
}

TEST(SimSensorFrames, ValuesLatchedWhileStoppedAreInEffectFromTheNextFrame)
{
    sensor_fixture s("imx415");
    Next_Frame();
    Next_Frame();
    s.W_All(Imx415_Exposure(2250, 300, 20));  // standby: no frame is exposing
    Next_Frame();
    EXPECT_EQ(Frame(3).lines[SIM_SENSOR_EXP_LONG], 300u);
    EXPECT_FALSE(Frame(3).streaming);
}

// A restarted stream: the exposure written after the stream registers but before the new stream's
// first frame is in effect from that frame, as on the first start; once it exposes, the delay holds.
TEST(SimSensorFrames, ValuesLatchedBeforeARestartedStreamsFirstFrameAreInEffectFromIt)
{
    sensor_fixture s("imx415");
    s.W_All({{0x3000, 0}, {0x3002, 0}});
    s.W_All(Imx415_Exposure(2250, 1000, 20));
    Next_Frame();
    Next_Frame();
    s.W_All({{0x3000, 1}, {0x3002, 1}});  // standby after frame 2
    s.W_All({{0x3000, 0}, {0x3002, 0}});
    s.W_All(Imx415_Exposure(2250, 600, 20));
    Next_Frame();
    EXPECT_EQ(Frame(3).lines[SIM_SENSOR_EXP_LONG], 600u);
    s.W_All(Imx415_Exposure(2250, 400, 20));  // during frame 3
    Next_Frame();
    Next_Frame();
    EXPECT_EQ(Frame(4).lines[SIM_SENSOR_EXP_LONG], 600u);
    EXPECT_EQ(Frame(5).lines[SIM_SENSOR_EXP_LONG], 400u);
}

TEST(SimSensorFrames, HeldValuesWaitForTheHoldRelease)
{
    sensor_fixture s("imx415");
    s.W_All({{0x3000, 0}, {0x3002, 0}});
    s.W_All(Imx415_Exposure(2250, 1000, 20));
    Next_Frame();
    s.W_All(Imx415_Exposure(2250, 600, 60, false));  // held during frame 1
    EXPECT_EQ(s.R(0x3090), 60u);                      // reads see the written value
    for (int i = 0; i < 4; ++i) Next_Frame();
    EXPECT_EQ(Frame(5).lines[SIM_SENSOR_EXP_LONG], 1000u);
    s.W_All({{0x3001, 0}});  // released during frame 5
    Next_Frame();
    Next_Frame();
    EXPECT_EQ(Frame(6).lines[SIM_SENSOR_EXP_LONG], 1000u);
    EXPECT_EQ(Frame(7).lines[SIM_SENSOR_EXP_LONG], 600u);
    EXPECT_EQ(Frame(7).gains[SIM_SENSOR_EXP_LONG], 1024u + 48u * 40u);
}

TEST(SimSensorFrames, Ov08d10PageOneWaitsForItsLatch)
{
    sensor_fixture s("ov08d10");
    // Page 0: chip id at 0x00 and streaming at 0xA0; page 1 has its own 0x00.
    s.W_All({{0xFD, 0x00}, {0xA0, 0x01}});
    EXPECT_EQ(s.R(0x00), 0x56u);
    s.W_All({{0xFD, 0x01}});
    EXPECT_EQ(s.R(0x00), 0u);
    EXPECT_EQ(s.R(0xFD), 1u);
    Next_Frame();
    EXPECT_TRUE(Frame(1).streaming);
    // Frame length 2608, 800 lines (1600 half lines), gain code 32.
    s.W_All({{0x0B, 0x00}, {0x0C, 0x0A}, {0x0D, 0x30}, {0x02, 0x00}, {0x03, 0x06}, {0x04, 0x40}, {0x24, 32}});
    for (int i = 0; i < 3; ++i) Next_Frame();
    EXPECT_EQ(Frame(4).lines[SIM_SENSOR_EXP_LONG], 0u);
    s.W_All({{0x01, 0x01}});  // latched during frame 4
    Next_Frame();
    Next_Frame();
    EXPECT_EQ(Frame(5).frameLength, 0u);
    const sim_sensor_frame_t f = Frame(6);
    EXPECT_EQ(f.frameLength, 2608u);
    EXPECT_EQ(f.lines[SIM_SENSOR_EXP_LONG], 800u);
    EXPECT_EQ(f.gains[SIM_SENSOR_EXP_LONG], 1024u + 64u * 16u);
    // 0xA0 on page 1 is another register: streaming stays on.
    s.W_All({{0xA0, 0x00}});
    EXPECT_TRUE(Frame(7).streaming);
    s.W_All({{0xFD, 0x00}, {0xA0, 0x00}});
    EXPECT_FALSE(Frame(7).streaming);
}

TEST(SimSensorFrames, StreamingFollowsTheStreamRegisters)
{
    struct {
        const char *model;
        std::vector<std::pair<u32, u32>> on, off;
    } cases[] = {
        {"imx415", {{0x3000, 0}, {0x3002, 0}}, {{0x3002, 1}, {0x3000, 1}}},
        {"ov5647", {{0x0100, 1}}, {{0x0100, 0}}},
        {"ov13855", {{0x0100, 1}}, {{0x0100, 0}}},
        {"ov08d10", {{0xFD, 0}, {0xA0, 1}}, {{0xFD, 0}, {0xA0, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        sensor_fixture s(c.model);
        EXPECT_FALSE(Frame(1).streaming);
        s.W_All(c.on);
        EXPECT_TRUE(Frame(1).streaming);
        s.W_All(c.off);
        EXPECT_FALSE(Frame(1).streaming);
        s.W_All(c.on);
        Power(0, s.m.down);  // power loss stops it
        EXPECT_FALSE(Frame(1).streaming);
        EXPECT_FALSE(Frame(1).powered);
        Sim_Test_Reset();
    }
    // The imx415 comes out of reset in standby.
    sensor_fixture s("imx415");
    EXPECT_EQ(s.R(0x3000), 1u);
    EXPECT_EQ(s.R(0x3002), 1u);
}

// ---- Decoding ----

TEST(SimSensorDecode, RegistersDecodeToLinesGainsAndFrameLength)
{
    struct {
        const char *model;
        std::vector<std::pair<u32, u32>> writes;
        u32 frameLength, lines, gain;
    } cases[] = {
        // ov5647: lines in 0x3500-0x3502 (low nibble in bits 7-4), gain in 1/16 steps.
        {"ov5647",
         {{0x380E, 0x0B}, {0x380F, 0x2C}, {0x3500, 0x1}, {0x3501, 0x23}, {0x3502, 0x40}, {0x350A, 1}, {0x350B, 0x00}},
         2860, 0x1234, 256 * 64},
        // ov13858/55: gain / 8 = 0x3508 x 256 + 0x3509; 0x380E keeps 7 bits.
        {"ov13858", {{0x380E, 0x8C}, {0x380F, 0x8E}, {0x3501, 0x46}, {0x3502, 0x20}, {0x3508, 0x00}, {0x3509, 176}},
         0x0C8E, 0x462, 1408},
        {"ov13855", {{0x380E, 0x06}, {0x380F, 0x48}, {0x3501, 0x10}, {0x3508, 0x07}, {0x3509, 0xC0}}, 1608, 0x100,
         15872},
        {"ov13850", {{0x380E, 0x0D}, {0x380F, 0x00}, {0x3501, 0x10}, {0x350A, 0}, {0x350B, 0x20}}, 3328, 0x100, 2048},
        // imx415: lines = VMAX - SHR0 - 1.
        {"imx415", Imx415_Exposure(0x12345, 0x345, 240), 0x12345, 0x345, 11584},
        // dummy normal: VMAX - SHS - 1, gain table index 2 = 1097.
        {"dummy", {{0x301A, 0}, {0x3019, 0x04}, {0x3018, 0x65}, {0x3021, 0x01}, {0x3020, 0x00}, {0x3014, 2}}, 1125,
         1125 - 256 - 1, 1097},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        sensor_fixture s(c.model);
        s.W_All(c.writes);
        const sim_sensor_frame_t f = Frame(1);
        EXPECT_EQ(f.frameLength, c.frameLength);
        EXPECT_EQ(f.lines[SIM_SENSOR_EXP_LONG], c.lines);
        EXPECT_EQ(f.gains[SIM_SENSOR_EXP_LONG], c.gain);
        EXPECT_EQ(f.lines[SIM_SENSOR_EXP_MID], 0u);
        Sim_Test_Reset();
    }
}

TEST(SimSensorDecode, DummyRecognisesDolByItsReadoutOffset)
{
    sensor_fixture s("dummy");
    const u32 vmax = 1406;
    // DOL2: RHS1 509, SHS1 = 2 VMAX - L - 1, SHS2 = 508 - M, individual gains.
    s.W_All({{0x3001, 1}, {0x301A, 0}, {0x3019, vmax >> 8}, {0x3018, vmax & 0xFF},
             {0x3026, 0}, {0x3025, (2 * vmax - 2000 - 1) >> 8}, {0x3024, (2 * vmax - 2000 - 1) & 0xFF},
             {0x3032, 0}, {0x3031, 0x01}, {0x3030, 0xFD}, {0x3022, 0}, {0x3021, 0}, {0x3020, 508 - 300},
             {0x3014, 10}, {0x3010, 0x61}, {0x30F2, 20}, {0x3001, 0}});
    sim_sensor_frame_t f = Frame(1);
    // Read out over two frame lengths, at DOL2's own line time (15 frames a second).
    EXPECT_EQ(f.frameLength, 2 * vmax);
    EXPECT_DOUBLE_EQ(f.lineTime, 1.0 / (15.0 * 2 * 1406));
    EXPECT_EQ(f.lines[SIM_SENSOR_EXP_LONG], 2000u);
    EXPECT_EQ(f.lines[SIM_SENSOR_EXP_MID], 300u);
    EXPECT_EQ(f.lines[SIM_SENSOR_EXP_SHORT], 0u);
    EXPECT_EQ(f.gains[SIM_SENSOR_EXP_LONG], 1446u);  // round(1024 x 10^(3 / 20))
    EXPECT_EQ(f.gains[SIM_SENSOR_EXP_MID], 2043u);   // 6 dB
    // Without individual gains every exposure has the long gain.
    s.W_All({{0x3010, 0x21}});
    EXPECT_EQ(Frame(1).gains[SIM_SENSOR_EXP_MID], 1446u);
    // DOL3: RHS1 805, RHS2 1112, SHS1 over four frame lengths.
    s.W_All({{0x3001, 1}, {0x302A, 0}, {0x3029, (4 * vmax - 4000 - 1) >> 8}, {0x3028, (4 * vmax - 4000 - 1) & 0xFF},
             {0x3032, 0}, {0x3031, 0x03}, {0x3030, 0x25}, {0x3022, 0}, {0x3021, 0}, {0x3020, 0},
             {0x3036, 0}, {0x3035, 0x04}, {0x3034, 0x58}, {0x3026, 0}, {0x3025, (1111 - 307) >> 8},
             {0x3024, (1111 - 307) & 0xFF}, {0x3010, 0x61}, {0x30F6, 255}, {0x3001, 0}});
    f = Frame(1);
    EXPECT_EQ(f.lines[SIM_SENSOR_EXP_LONG], 4000u);
    EXPECT_EQ(f.lines[SIM_SENSOR_EXP_MID], 804u);
    EXPECT_EQ(f.lines[SIM_SENSOR_EXP_SHORT], 307u);
    EXPECT_EQ(f.gains[SIM_SENSOR_EXP_SHORT], 6843842u);
    // The virtual sensor streams from the start; DOL3 reads out over four frame lengths at its
    // first mode's line time (7.5 frames a second at 1125 lines).
    EXPECT_TRUE(f.streaming);
    EXPECT_EQ(f.frameLength, 4 * vmax);
    EXPECT_DOUBLE_EQ(f.lineTime, 1.0 / (30.0 * 1125));
}

TEST(SimSensorDecode, LineTimeFollowsTheProgrammedOutputSize)
{
    sensor_fixture s("ov5647");
    EXPECT_EQ(Frame(1).lineTime, 0.0);  // no mode programmed
    s.W_All({{0x3808, 0x05}, {0x3809, 0x00}, {0x380A, 0x02}, {0x380B, 0xD0}});
    EXPECT_DOUBLE_EQ(Frame(1).lineTime, 1.0 / (30.0 * 1620));
    s.W_All({{0x3808, 0x0A}, {0x3809, 0x20}, {0x380A, 0x07}, {0x380B, 0x98}});
    EXPECT_DOUBLE_EQ(Frame(1).lineTime, 1.0 / (30.0 * 2860));
}

// ---- Motors ----

TEST(SimSensorMotor, PositionFromTheTwoBytesInEffectAtOnce)
{
    Use_Board(Board_With("ov13850", "vm149c"));
    EXPECT_EQ(Sim_Sensor_Motor_Position(0), 0);
    struct {
        u32 hi, lo;
        s32 pos;
    } cases[] = {{0x12, 0xC0, 300}, {0x3F, 0xF0, 1023}, {0x00, 0x10, 1}, {0xBF, 0xFF, 1023}};
    for (const auto &c : cases) {
        ASSERT_EQ(Write(0, 0x28, 1, 1, c.hi, c.lo), 0);
        EXPECT_EQ(Sim_Sensor_Motor_Position(0), c.pos) << c.hi;
    }
    EXPECT_EQ(Write(0, 0x28, 2, 1, 0x12, 0xC0), -ENXIO);
    // The frame record carries the lens position.
    Power(0, Model("ov13850").up);
    ASSERT_EQ(Write(0, 0x28, 1, 1, 0x12, 0xC0), 0);
    Next_Frame();
    EXPECT_EQ(Sim_Sensor_Test_History(0).back().lensPosition, 300);
    const auto writes = Sim_Sensor_Test_Writes(0, 0x28);
    EXPECT_EQ(writes.size(), 5u);
}

TEST(SimSensorMotor, PlayHoldsTheLensAfterAReversalUntilTheCommandHasTravelledIt)
{
    Use_Board(R"({"ports":[{"port":0,"sensor":"ov13850","motor":"vm149c","motorPlay":12}]})");
    Power(0, Model("ov13850").up);
    // Climbing, the lens trails by the play; coming down it follows at once; after a reversal it
    // stays until the command has crossed the band. Each frame starts once the lens has settled.
    const struct {
        s32 command, optical;
    } cases[] = {{300, 288}, {400, 388}, {390, 388}, {376, 376}, {370, 370}, {380, 370}, {382, 370}, {390, 378}};
    double clock = 0;
    Sim_Sensor_Test_Set_Clock(clock);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(Write(0, 0x28, 1, 1, static_cast<u32>(c.command) >> 4, (static_cast<u32>(c.command) & 0xF) << 4), 0);
        Sim_Sensor_Test_Set_Clock(clock += 1.0);
        Next_Frame();
        EXPECT_EQ(Sim_Sensor_Test_History(0).back().lensPosition, c.command);
        EXPECT_EQ(Sim_Sensor_Test_History(0).back().opticalPosition, c.optical);
    }
    // Without play the lens is where the motor is, once it has settled.
    Use_Board(Board_With("ov13850", "vm149c"));
    Power(0, Model("ov13850").up);
    Sim_Sensor_Test_Set_Clock(0);
    ASSERT_EQ(Write(0, 0x28, 1, 1, 400 >> 4, (400 & 0xF) << 4), 0);
    Sim_Sensor_Test_Set_Clock(1.0);
    Next_Frame();
    EXPECT_EQ(Sim_Sensor_Test_History(0).back().opticalPosition, 400);
}

// The lens takes time to follow a step: a frame that starts at once sees it where it was, one
// that starts within the settling time somewhere on the way, and one after it within 2 % of the
// step. The dw9714 (damping below 1) overshoots and rings about the target; the vm149c (damping
// 1) creeps in from below. A second step written while the first still moves adds to it.
TEST(SimSensorMotor, TheLensSettlesAsItsModelSaysRingingWhenUnderdamped)
{
    struct motor_case {
        const char *sensor, *motor;
        u32 addr;
        bool rings;
    } const motors[] = {{"imx415", "dw9714", 0x0C, true}, {"ov13850", "vm149c", 0x28, false}};
    for (const motor_case &c : motors) {
        SCOPED_TRACE(c.motor);
        Use_Board(Board_With(c.sensor, c.motor));
        Power(0, Model(c.sensor).up);
        const sim_motor_model_t *m = Sim_Motor_Find_Model(c.motor);
        ASSERT_NE(m, nullptr);
        const double settle = m->settleMs / 1000.0;
        // The model's own response: settled within 2 % after its settling time and ever after.
        for (double t = settle; t < 5 * settle; t += settle / 50)
            EXPECT_NEAR(Sim_Motor_Step_Response(*m, t), 1.0, 0.02 + 1e-9) << t;
        double peak = 0;
        for (double t = 0; t < 5 * settle; t += settle / 200) peak = std::max(peak, Sim_Motor_Step_Response(*m, t));
        if (c.rings)
            EXPECT_GT(peak, 1.1) << "overshoot";
        else
            EXPECT_LE(peak, 1.0) << "no overshoot";
        // Through the bus: from 100 to 500 at t = 0.
        auto move = [&](s32 to) { ASSERT_EQ(Write(0, c.addr, 1, 1, static_cast<u32>(to) >> 4, (static_cast<u32>(to) & 0xF) << 4), 0); };
        auto lensAt = [&](double t) {
            Sim_Sensor_Test_Set_Clock(t);
            Next_Frame();
            return Sim_Sensor_Test_History(0).back().opticalPosition;
        };
        Sim_Sensor_Test_Set_Clock(0);
        move(100);
        EXPECT_EQ(lensAt(1.0), 100);
        Sim_Sensor_Test_Set_Clock(2.0);
        move(500);
        EXPECT_EQ(lensAt(2.0), 100) << "not moved yet";
        EXPECT_EQ(Sim_Sensor_Test_History(0).back().lensPosition, 500) << "the command is at once";
        const s32 halfway = lensAt(2.0 + settle / 4);
        EXPECT_GT(halfway, 100);
        EXPECT_LT(halfway, 500 + (c.rings ? 200 : 0));
        s32 highest = 0;
        for (double t = 2.0 + settle / 4; t < 2.0 + settle; t += settle / 40) highest = std::max(highest, lensAt(t));
        if (c.rings)
            EXPECT_GT(highest, 540) << "rings past the target";
        else
            EXPECT_LE(highest, 500);
        EXPECT_NEAR(lensAt(2.0 + settle), 500, 8);
        EXPECT_EQ(lensAt(3.0), 500);
        // Two steps of 100 a quarter of the settling time apart: after both have settled the lens is
        // at the sum, on the way it is behind it.
        Sim_Sensor_Test_Set_Clock(4.0);
        move(600);
        Sim_Sensor_Test_Set_Clock(4.0 + settle / 4);
        move(700);
        EXPECT_LT(lensAt(4.0 + settle / 4), 700);
        EXPECT_EQ(lensAt(5.0), 700);
    }
    Sim_Sensor_Test_Set_Clock(-1);
}

// ---- Boards ----

TEST(SimSensorBoard, DefaultBoardHasAnImx415AndADw9714OnPortZero)
{
    const auto devices = Sim_Sensor_Test_Devices(0);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].model, "imx415");
    EXPECT_EQ(devices[0].addr, 0x1Au);
    EXPECT_EQ(devices[0].addrWidth, 2u);
    EXPECT_EQ(devices[1].model, "dw9714");
    EXPECT_EQ(devices[1].addr, 0x0Cu);
    EXPECT_EQ(devices[1].kind, (u32)SIM_I2C_DEVICE_MOTOR);
    for (u32 p = 1; p < 4; ++p) EXPECT_TRUE(Sim_Sensor_Test_Devices(p).empty()) << p;
    EXPECT_EQ(Sim_Sensor_Device_Address(0, SIM_I2C_DEVICE_MOTOR), 0x0C);
    EXPECT_EQ(Sim_Sensor_Device_Address(1, SIM_I2C_DEVICE_SENSOR), -ENODEV);
    // And they answer on the bus.
    Power(0, Model("imx415").up);
    u32 v;
    ASSERT_EQ(Read(0, 0x1A, 2, 1, 0x311A, &v), 0);
    EXPECT_EQ(v, 0xE0u);
    ASSERT_EQ(Write(0, 0x0C, 1, 1, 0x12, 0xC0), 0);
    EXPECT_EQ(Sim_Sensor_Motor_Position(0), 300);
    for (u32 p = 1; p < 4; ++p) EXPECT_EQ(Read(p, 0x1A, 2, 1, 0x311A, &v), -ENXIO) << p;
}

TEST(SimSensorBoard, EachPortGetsTheModelsItsBoardNames)
{
    Use_Board(R"({"ports":[{"port":0,"sensor":"ov13850","motor":"vm149c"},{"port":1,"sensor":"imx415"}]})");
    Power(0, Model("ov13850").up);
    Power(1, Model("imx415").up);
    u32 v;
    ASSERT_EQ(Read(0, 0x10, 2, 1, 0x300A, &v), 0);
    EXPECT_EQ(v, 0xD8u);
    EXPECT_EQ(Write(0, 0x28, 1, 1, 0x12, 0xC0), 0);
    ASSERT_EQ(Read(1, 0x1A, 2, 1, 0x311A, &v), 0);
    EXPECT_EQ(v, 0xE0u);
    EXPECT_EQ(Read(0, 0x1A, 2, 1, 0x311A, &v), -ENXIO);
    EXPECT_EQ(Read(1, 0x10, 2, 1, 0x300A, &v), -ENXIO);
    EXPECT_EQ(Write(1, 0x28, 1, 1, 0x12, 0xC0), -ENXIO);
    EXPECT_EQ(Sim_Sensor_Motor_Position(1), -ENODEV);
    // Power lines are per port: port 1's entries did not touch port 0.
    EXPECT_EQ(Sim_Sensor_Test_Power_Entries(0).size(), 6u);
    EXPECT_EQ(Sim_Sensor_Test_Power_Entries(1).size(), 4u);
    // Frames count per port.
    Next_Frame(0);
    EXPECT_EQ(Sim_Sensor_Current_Frame(0), 1);
    EXPECT_EQ(Sim_Sensor_Current_Frame(1), 0);
}

// ---- Faults ----

TEST(SimSensorFault, ADeviceSwitchedOffStopsAcknowledging)
{
    Use_Board(Board_With("dummy", "dw9714"));
    u32 v;
    ASSERT_EQ(Sim_Sensor_Test_Set_Nack(0, 0x1A, true), 0);
    EXPECT_EQ(Read(0, 0x1A, 2, 1, 0x31DC, &v), -ENXIO);
    EXPECT_EQ(Write(0, 0x1A, 2, 1, 0x3014, 1), -ENXIO);
    EXPECT_TRUE(Sim_Sensor_Test_Writes(0, 0x1A).empty());
    EXPECT_EQ(Write(0, 0x0C, 1, 1, 0x12, 0xC0), 0);  // the motor on the same bus still answers
    ASSERT_EQ(Sim_Sensor_Test_Set_Nack(0, 0x1A, false), 0);
    EXPECT_EQ(Read(0, 0x1A, 2, 1, 0x31DC, &v), 0);
    EXPECT_EQ(Sim_Sensor_Test_Set_Nack(0, 0x36, true), -ENODEV);
    // A module variant answers another chip id.
    ASSERT_EQ(Sim_Sensor_Test_Set_Chip_Id(0, 0x0C), 0);
    ASSERT_EQ(Read(0, 0x1A, 2, 1, 0x31DC, &v), 0);
    EXPECT_EQ(v, 0x0Cu);
}

TEST(SimSensorFault, ResetForgetsEverything)
{
    sensor_fixture s("imx415");
    s.W_All(Imx415_Exposure(2250, 100, 20));
    Next_Frame();
    Sim_Test_Reset();
    EXPECT_TRUE(Sim_Sensor_Test_Writes(0, 0x1A).empty());
    EXPECT_TRUE(Sim_Sensor_Test_Power_Entries(0).empty());
    EXPECT_TRUE(Sim_Sensor_Test_History(0).empty());
    EXPECT_EQ(Sim_Sensor_Current_Frame(0), 0);
    u32 v;
    EXPECT_EQ(Read(0, 0x1A, 2, 1, 0x311A, &v), -ENXIO);  // unpowered again
}

// ---- Event record ----

namespace {

// The events of port 0 other than writes and power entries, as "name" or "name=value".
std::vector<std::string> State_Events(void)
{
    std::vector<std::string> out;
    for (const auto &e : Sim_Sensor_Test_Events(0)) {
        if (e.event == SIM_SENSOR_EVENT_WRITE || e.event == SIM_SENSOR_EVENT_POWER_LINE) continue;
        std::string s = Sim_Sensor_Event_Name(e.event);
        if (e.event == SIM_SENSOR_EVENT_MODE || e.event == SIM_SENSOR_EVENT_LENS) s += "=" + std::to_string(e.value);
        out.push_back(s + "@" + std::to_string(e.frame));
    }
    return out;
}

}  // namespace

TEST(SimSensorEvents, StateChangesFollowTheWritesAndPowerEntriesThatCauseThem)
{
    Use_Board(Board_With("imx415", "dw9714"));
    const model_case &m = Model("imx415");
    auto w = [&](u32 reg, u32 value) { ASSERT_EQ(Write(0, m.addr, 2, 1, reg, value), 0) << std::hex << reg; };
    Power(0, m.up);
    // Output size of mode row 1 (3264 x 4320), under hold: the mode changes when it latches.
    for (auto [reg, value] : std::vector<std::pair<u32, u32>>{
             {0x3001, 1}, {0x3043, 0x0C}, {0x3042, 0xC0}, {0x3047, 0x10}, {0x3046, 0xE0}})
        w(reg, value);
    EXPECT_EQ(State_Events(), (std::vector<std::string>{"powered@0"}));
    w(0x3001, 0);
    w(0x3000, 0);
    w(0x3002, 0);
    Next_Frame();
    Next_Frame();
    ASSERT_EQ(Write(0, 0x0C, 1, 1, 0x1F, 0x40), 0);  // lens to 500
    ASSERT_EQ(Write(0, 0x0C, 1, 1, 0x1F, 0x44), 0);  // the same position: no event
    w(0x3002, 1);
    w(0x3000, 1);
    Power(0, {{7, 0}, {5, 0}, {4, 0}});
    EXPECT_EQ(State_Events(), (std::vector<std::string>{"powered@0", "mode=1@0", "streaming@0", "lens=500@2",
                                                         "standby@2", "unpowered@2"}));
    // Power loss while streaming reports only the loss; the next power-up resets the mode.
    Power(0, m.up);
    w(0x3000, 0);
    w(0x3002, 0);
    Power(0, {{7, 0}});
    const auto all = State_Events();
    EXPECT_EQ(std::vector<std::string>(all.end() - 4, all.end()),
              (std::vector<std::string>{"powered@2", "mode=-1@2", "streaming@2", "unpowered@2"}));
    // Writes and power entries are there too, in arrival order, with what they carried.
    const auto events = Sim_Sensor_Test_Events(0);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0].event, SIM_SENSOR_EVENT_POWER_LINE);
    EXPECT_EQ(events[0].reg, 4u);
    EXPECT_EQ(events[0].value, 1);
    u32 lensWrites = 0;
    for (const auto &e : events)
        if (e.event == SIM_SENSOR_EVENT_WRITE && e.addr == 0x0C) {
            EXPECT_EQ(e.reg, 0x1Fu);
            EXPECT_EQ(e.frame, 2u);
            lensWrites++;
        }
    EXPECT_EQ(lensWrites, 2u);
    Sim_Test_Reset();
    EXPECT_TRUE(Sim_Sensor_Test_Events(0).empty());
}

TEST(SimSensorEvents, AnAlwaysOnSensorReportsItsStateFromTheStart)
{
    Use_Board(Board_With("dummy"));
    EXPECT_EQ(State_Events(), (std::vector<std::string>{"powered@0", "streaming@0", "mode=0@0"}));
    EXPECT_TRUE(Sim_Sensor_Test_Events(5).empty());
}
