// The hardware environment on the simulated boards: the probe of every catalogue row, the dummy
// and copy fallbacks, the sensor and camera stream configurations, the capabilities it reads and
// the ISP output ports.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "hw_env_test_support.h"
#include "image_format.h"
#include "isp/sim_isp_test.h"
#include "isp_core_v4l.h"
#include "sensor/sim_sensor.h"
#include "sensor/sim_sensor_test.h"
#include "sim_video.h"
#include "stream_types.h"
#include "test_paths.h"

namespace {

const std::vector<std::string> k_defaultBoardProbe = {
    "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0xd8",
    "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0x55",
    "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0xd8",
    "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0x56",
    "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0x56",
    "Probe Success, sensorId = 0, chipId = 0xe0",
    "Probe failure, sensorId = 1, chipId = 0x0, expected sensor Id :0xe",
};

// The I2C item or power entry at the start of a journalled buffer's entries.
const cmd_i2c_setting_t *I2c_Item(const sim_isp_apply_rec_t &rec)
{
    return reinterpret_cast<const cmd_i2c_setting_t *>(rec.raw.data() + CMD_BUF_HEADER_SIZE);
}
const cmd_power_setting_t *Power_Entry(const sim_isp_apply_rec_t &rec)
{
    return reinterpret_cast<const cmd_power_setting_t *>(rec.raw.data() + CMD_BUF_HEADER_SIZE);
}

// ---- A module list of the test's own, with descriptions derived from the imx415 (so they
// answer on the default board's port 0) ----

sensor_driver_t g_synthetic[2];
sensor_driver_t *Load_Synthetic0(void) { return &g_synthetic[0]; }
sensor_driver_t *Load_Synthetic1(void) { return &g_synthetic[1]; }
camera_module_t g_rows[4];
u32 g_rowCount = 0;
supported_modules_t g_list;
bool g_noList = false;

supported_modules_t *Test_Modules(u32 offline)
{
    if ((offline & 0xFF) != 0) return Get_Supported_Camera_Modules(1);
    if (g_noList) return nullptr;
    g_list = {g_rowCount, g_rowCount != 0 ? g_rows : nullptr};
    return &g_list;
}

camera_module_t Row(u32 slot, u32 index, sensor_loader_t sensor, csi_loader_t csi, const char *calibration = nullptr)
{
    camera_module_t row = {};
    row.camSlot = slot;
    row.sensorIndex = index;
    row.Load_Sensor_Driver = sensor;
    row.Load_Csi_Driver = csi;
    row.calibration.fileName = calibration;
    return row;
}

// An imx415 copy whose modes are the given ones (the rest absent).
void Synthetic(u32 i, std::initializer_list<sensor_mode_t> modes)
{
    g_synthetic[i] = *Load_Imx415_Sensor_Driver();
    for (sensor_mode_t &m : g_synthetic[i].modes) m = sensor_mode_t{};
    u32 n = 0;
    for (const sensor_mode_t &m : modes) g_synthetic[i].modes[n++] = m;
}

sensor_mode_t Mode(u32 width, u32 height, u32 hdr, float minFps = 15, float maxFps = 30)
{
    sensor_mode_t m = {};
    m.minFps = minFps;
    m.maxFps = maxFps;
    m.hdrMode = hdr;
    m.width = width;
    m.height = height;
    return m;
}

class HwEnvModules : public HwEnvTest {
protected:
    void SetUp() override
    {
        HwEnvTest::SetUp();
        g_rowCount = 0;
        g_noList = false;
        HW_Env_Test_Set_Module_Source(Test_Modules);
    }
    void Rows(std::initializer_list<camera_module_t> rows)
    {
        g_rowCount = 0;
        for (const camera_module_t &r : rows) g_rows[g_rowCount++] = r;
    }
};

std::vector<std::pair<u32, u32>> Sizes_Of(const hw_stream_cfg_block_t &block, u32 hdr)
{
    std::vector<std::pair<u32, u32>> sizes;
    for (u32 i = 0; i < block.count; ++i) {
        const hw_stream_cfg_t &c = block.cfgs[i];
        if (c.hdrMode != hdr || c.format != 0) continue;
        sizes.emplace_back(c.width, c.height);
    }
    return sizes;
}

}  // namespace

// ---- Probing on the example boards ----

TEST_F(HwEnvTest, DefaultBoardProbesEveryRowInCatalogueOrder)
{
    hw_env_t *env = nullptr;
    EXPECT_EQ(Build(&env), k_defaultBoardProbe);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->state, (u32)HW_ENV_STATE_BUILT);

    // Port 0: per row one power buffer per step (type 0), then the chip-id read (type 1).
    const std::string node = Sim_Media_Test_Subdev_Path(SIM_SUBDEV_SENSOR, 0);
    std::vector<sim_isp_apply_rec_t> port0;
    for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Journal())
        if (r.node == node) port0.push_back(r);
    const sensor_driver_t *rows[] = {Load_Ov13858_Sensor_Driver(), Load_Ov13855_Sensor_Driver(),
                                     Load_Ov13850_Sensor_Driver(), Load_Ov08d10_Sensor_Driver(),
                                     Load_Ov5647_Sensor_Driver(),  Load_Imx415_Sensor_Driver()};
    size_t at = 0;
    for (const sensor_driver_t *d : rows) {
        SCOPED_TRACE(d->name);
        for (u32 i = 0; i < d->powerUpCnt; ++i, ++at) {
            ASSERT_LT(at, port0.size());
            const sim_isp_apply_rec_t &r = port0[at];
            EXPECT_EQ(r.bus, (u32)CMD_BUS_POWER);
            EXPECT_EQ(r.type, (u32)CMD_TYPE_POWER_UP);
            EXPECT_EQ(r.applyFrameNum, 0u);
            ASSERT_EQ(r.cmdCnt, 1u);
            EXPECT_EQ(Power_Entry(r)->kind, d->powerUpSettings[i].kind);
            EXPECT_EQ(Power_Entry(r)->value, d->powerUpSettings[i].value);
            EXPECT_EQ(Power_Entry(r)->enable, d->powerUpSettings[i].enable);
            EXPECT_EQ(Power_Entry(r)->delay, d->powerUpSettings[i].delayUs);
        }
        ASSERT_LT(at, port0.size());
        const sim_isp_apply_rec_t &r = port0[at++];
        EXPECT_EQ(r.bus, (u32)CMD_BUS_I2C);
        EXPECT_EQ(r.type, (u32)CMD_TYPE_PROBE_READ);
        ASSERT_EQ(r.cmdCnt, 1u);
        const cmd_i2c_setting_t *item = I2c_Item(r);
        EXPECT_EQ(item->port, d->auxPort);
        EXPECT_EQ(item->slaveAddr, d->i2cAddr);
        EXPECT_EQ(item->access, (u32)CMD_ACCESS_READ);
        EXPECT_EQ(item->addrBytes, d->addrWidth);
        EXPECT_EQ(item->dataBytes, d->dataWidth);
        EXPECT_EQ(item->regAddr, d->chipIdReg);
        EXPECT_EQ(item->delay, 50000u);
    }
    EXPECT_EQ(at, port0.size()) << "port 0 got more than the six rows' buffers";

    // The imx415 stays powered: it still answers its chip id.
    u32 id = 0;
    EXPECT_EQ(Sim_Sensor_I2c_Transfer(0, 0x1A, 2, 1, SIM_I2C_READ, 0x311A, &id), 0);
    EXPECT_EQ(id, 0xE0u);

    const cam_slot_t &s0 = env->slots[0];
    EXPECT_TRUE(s0.valid && s0.probed);
    EXPECT_EQ(s0.pSensor, Load_Imx415_Sensor_Driver());
    EXPECT_EQ(s0.pActuator, Load_DW9714_Actuator_Driver());
    EXPECT_EQ(s0.pCsi, Load_Imx415_Csi0_Driver());
    EXPECT_NE(s0.pCalibration, nullptr);
    EXPECT_TRUE(s0.hasActuator);
    for (u32 h = 0; h < HW_ENV_TUNING_SLOT_NUM; ++h)
        EXPECT_EQ(env->pTuning[0][h] != nullptr, h < 5) << "HDR slot " << h;
    EXPECT_EQ(env->pTuning[0][1], env->pTuning[0][3]);  // STITCH2 uses the DOL2 set

    std::string log = Log_Text();
    for (u32 k = 1; k < HW_ENV_CAMERA_NUM; ++k) {
        SCOPED_TRACE(k);
        const cam_slot_t &s = env->slots[k];
        EXPECT_TRUE(s.valid);
        EXPECT_FALSE(s.probed);
        EXPECT_EQ(s.camSlot, k);
        EXPECT_EQ(s.sensorIndex, 0u);
        EXPECT_EQ(s.pSensor, s0.pSensor);
        EXPECT_EQ(s.pCsi, s0.pCsi);
        EXPECT_EQ(s.pCalibration, s0.pCalibration);
        EXPECT_EQ(env->pTuning[k][0], env->pTuning[0][0]);
        EXPECT_NE(log.find("Offline No Sensor Probe Success, camId = " + std::to_string(k) + "\n"), std::string::npos);
    }
    EXPECT_FALSE(HW_Env_Is_Sensor_Probe_Failed(0));
    for (u32 k = 1; k <= 16; ++k) EXPECT_TRUE(HW_Env_Is_Sensor_Probe_Failed(k)) << k;
    EXPECT_TRUE(HW_Env_Is_Sensor_Probe_Failed(0xFFFFFFFFu));

    // A second call returns the same environment without probing again.
    const u64 applies = Sim_Isp_Test_Apply_Count();
    EXPECT_TRUE(Build().empty());
    EXPECT_EQ(HW_Env_Get_Instance(), env);
    EXPECT_EQ(Sim_Isp_Test_Apply_Count(), applies);
}

TEST_F(HwEnvTest, Ov5647BoardAnswersTheOv13855ReadButOnlyItsOwnRowMatches)
{
    Board_File("ov5647.json");
    hw_env_t *env = nullptr;
    EXPECT_EQ(Build(&env), (std::vector<std::string>{
                               "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0xd8",
                               "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0x55",
                               "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0xd8",
                               "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0x56",
                               "Probe Success, sensorId = 0, chipId = 0x56",
                               "Probe failure, sensorId = 1, chipId = 0x0, expected sensor Id :0xe",
                           }));
    // The ov13855's read went to 0x36, where the ov5647 sits: the ov5647 reads 0 there (it is held
    // in power-down by the ov13855's sequence, which leaves line 6 high).
    bool ov13855Read = false;
    for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Journal())
        if (r.type == CMD_TYPE_PROBE_READ && I2c_Item(r)->regAddr == 0x300C && I2c_Item(r)->slaveAddr == 0x36) {
            ov13855Read = true;
            EXPECT_EQ(I2c_Item(r)->value, 0u);
        }
    EXPECT_TRUE(ov13855Read);
    EXPECT_EQ(env->slots[0].pSensor, Load_Ov5647_Sensor_Driver());
    EXPECT_EQ(env->slots[0].pActuator, Load_VM149C_Actuator_Driver());
    EXPECT_EQ(env->slots[0].bayerPattern, 2u);
    EXPECT_EQ(env->streamCfgs[0].count, 80u);
    EXPECT_TRUE(Logged("cam id 0 , avaliable stream 80\n"));
}

TEST_F(HwEnvTest, TwoImx415FillSlotsZeroAndOneFromTheirOwnRows)
{
    Board_File("two-imx415.json");
    hw_env_t *env = nullptr;
    // Slot 1's rows on port 1 are tried while it is empty: the imx415 there powers up under every
    // sequence but answers only its own id.
    EXPECT_EQ(Build(&env), (std::vector<std::string>{
                               "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0xd8",
                               "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0x55",
                               "Probe failure, sensorId = 1, chipId = 0x0, expected sensor Id :0x55",
                               "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0xd8",
                               "Probe failure, sensorId = 1, chipId = 0x0, expected sensor Id :0xd8",
                               "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0x56",
                               "Probe failure, sensorId = 1, chipId = 0x0, expected sensor Id :0x56",
                               "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0x56",
                               "Probe failure, sensorId = 1, chipId = 0x0, expected sensor Id :0x56",
                               "Probe Success, sensorId = 0, chipId = 0xe0",
                               "Probe Success, sensorId = 1, chipId = 0xe0",
                           }));
    // Row 12 for slot 0, row 13 (auxiliary port, its own CSI record, no actuator) for slot 1.
    EXPECT_EQ(env->slots[0].pSensor, Load_Imx415_Sensor_Driver());
    EXPECT_EQ(env->slots[1].pSensor->auxPort, 1u);
    EXPECT_EQ(env->slots[1].pCsi, Load_Imx415_Csi1_Driver());
    EXPECT_EQ(env->slots[1].sensorIndex, 1u);
    EXPECT_EQ(env->slots[1].pActuator, nullptr);
    EXPECT_FALSE(env->slots[1].hasActuator);
    EXPECT_FALSE(HW_Env_Is_Sensor_Probe_Failed(0));
    EXPECT_FALSE(HW_Env_Is_Sensor_Probe_Failed(1));
    EXPECT_TRUE(HW_Env_Is_Sensor_Probe_Failed(2));
    EXPECT_EQ(env->slots[2].pSensor, env->slots[0].pSensor);  // copies of the first filled slot
    EXPECT_EQ(env->slots[2].sensorIndex, 0u);
}

struct fallback_case {
    const char *what;
    const char *board;  // JSON text, or a file of the examples when it ends in ".json"
};

class HwEnvFallback : public HwEnvTest, public testing::WithParamInterface<fallback_case> {};

TEST_P(HwEnvFallback, NoAnsweringSensorPutsTheDummyInSlotsZeroToThree)
{
    const fallback_case &c = GetParam();
    if (std::string(c.board).ends_with(".json"))
        Board_File(c.board);
    else
        Board(c.board);
    hw_env_t *env = nullptr;
    std::vector<std::string> lines = Build(&env);
    EXPECT_FALSE(lines.empty());
    for (const std::string &line : lines) EXPECT_EQ(line.rfind("Probe failure", 0), 0u) << line;
    ASSERT_NE(env, nullptr);
    EXPECT_TRUE(Logged("No real sensor probed, use dummy for all slots\n"));
    EXPECT_FALSE(Logged("Offline No Sensor Probe Success"));
    for (u32 k = 0; k < HW_ENV_CAMERA_NUM; ++k) {
        SCOPED_TRACE(k);
        const cam_slot_t &s = env->slots[k];
        EXPECT_EQ(s.valid, k < 4);
        EXPECT_FALSE(s.probed);
        EXPECT_TRUE(HW_Env_Is_Sensor_Probe_Failed(k));
        if (k < 4) {
            EXPECT_EQ(s.pSensor, Load_Dummy_Sensor_Driver());
            EXPECT_EQ(s.camSlot, k);
            EXPECT_EQ(s.sensorIndex, 0u);
            EXPECT_EQ(s.pCsi, Load_Dummy_Csi0_Driver());
            EXPECT_NE(env->pTuning[k][0], nullptr);
            EXPECT_NE(env->streamCfgs[k].count, 0u);
        } else {
            EXPECT_EQ(env->streamCfgs[k].count, 0u);
        }
    }
}

void PrintTo(const fallback_case &c, std::ostream *os) { *os << c.what; }

INSTANTIATE_TEST_SUITE_P(
    Boards, HwEnvFallback,
    testing::Values(fallback_case{"NoSensorFitted", "no-sensor.json"},
                    fallback_case{"Imx415ThatNeverAcknowledges",
                                  R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}],"faults":{"sensorNoAck":0}})"},
                    fallback_case{"EveryPortToldToStopAcknowledging",
                                  R"({"ports":[{"port":0,"sensor":"ov5647"},{"port":1,"sensor":"imx415"}],)"
                                  R"("faults":{"sensorNoAck":[0,1]}})"}),
    [](const testing::TestParamInfo<fallback_case> &info) { return std::string(info.param.what); });

TEST_F(HwEnvTest, OfflineModeProbesOnlyTheDummyAndIsReadAtTheFirstBuildOnly)
{
    HW_Env_set_Isp_Workmode(1);
    EXPECT_TRUE(Logged("g_isp_offline_mode = 1\n"));
    hw_env_t *env = nullptr;
    std::vector<std::string> lines = Build(&env);
    // Four dummy rows for slot 0 on port 0, none answering (the imx415 sits at the dummy's address
    // but is not powered: the dummy has no power steps).
    EXPECT_EQ(lines, std::vector<std::string>(4, "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0xe"));
    EXPECT_EQ(env->modules.modules, g_M4SupportedOfflineModule);
    EXPECT_TRUE(env->slots[3].valid);
    EXPECT_FALSE(env->slots[4].valid);
    HW_Env_set_Isp_Workmode(0);
    EXPECT_EQ(HW_Env_Get_Instance(), env);
    EXPECT_EQ(env->modules.modules, g_M4SupportedOfflineModule);
}

// ---- Probing one sensor ----

TEST_F(HwEnvTest, ProbeMatchesTheChipIdUnderItsMask)
{
    static sensor_driver_t desc;
    struct Case {
        u32 simId, descId, mask;
        bool match;
    } cases[] = {
        {0xE0, 0xE0, 0xFFF, true},
        {0xE0, 0x10E0, 0xFFF, true},  // bits outside the mask do not count
        {0xE1, 0xE0, 0xFFF, false},
        {0xE1, 0xE0, 0xFFE, true},
        {0x60, 0xE0, 0xFFF, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.simId << " " << c.descId << " " << c.mask);
        desc = *Load_Imx415_Sensor_Driver();
        desc.chipId = c.descId;
        desc.chipIdMask = c.mask;
        ASSERT_EQ(Sim_Sensor_Test_Set_Chip_Id(0, c.simId), 0);
        testing::internal::CaptureStdout();
        s32 rc = Hw_Env_Sensor_Probe(&desc, 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc == 0, c.match);
        char line[128];
        if (c.match)
            snprintf(line, sizeof line, "Probe Success, sensorId = 0, chipId = 0x%x\n", c.simId);
        else
            snprintf(line, sizeof line, "Probe failure, sensorId = 0, chipId = 0x%x, expected sensor Id :0x%x\n",
                     c.simId, c.descId);
        EXPECT_EQ(out, line);
    }
    // Pools, register and interface are gone after each probe: nothing leaks, nothing was left lent.
    EXPECT_FALSE(Logged("unhandle pCmdBuf"));
    EXPECT_EQ(g_pHwIf.load(), nullptr);
}

TEST_F(HwEnvTest, ProbeOfAPortWithoutSensorNode)
{
    // The port's media device lists no sensor: nothing is applied to a node that was never found.
    // With power steps the probe prints nothing (as when the power-up fails); without them its
    // read is reported as failed.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Hw_Env_Sensor_Probe(Load_Imx415_Aux1_Sensor_Driver(), 1), RET_NO_DEVICE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Hw_Env_Sensor_Probe(Load_Dummy_Aux1_Sensor_Driver(), 1), RET_NO_DEVICE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Probe failure, sensorId = 1, chipId = 0x0, expected sensor Id :0xe\n");
    const std::string log = Log_Text();
    EXPECT_EQ(Count_Of(log, "sensor fd is not open ! "), 0u);
    EXPECT_EQ(Count_Of(log, "Error! res = -38"), 0u);
    EXPECT_EQ(Count_Of(log, "sensorId = 1: no sensor sub-device on this port, probe skipped"), 2u);
    EXPECT_TRUE(Sim_Isp_Test_Journal().empty());

    EXPECT_EQ(Hw_Env_Sensor_Probe(nullptr, 0), -22);
    EXPECT_EQ(Hw_Env_Sensor_Probe(Load_Imx415_Sensor_Driver(), 16), -22);
}

TEST_F(HwEnvTest, ASensorThatNeverAnsweredIsNotTakenForAnIdOfZero)
{
    // Without power steps the imx415 stays unpowered and leaves the read unacknowledged; the
    // result word keeps its 0, which an id of 0 (or a mask of 0) would otherwise match.
    static sensor_driver_t desc;
    for (u32 mask : {0xFFFu, 0u}) {
        SCOPED_TRACE(mask);
        desc = *Load_Imx415_Sensor_Driver();
        desc.powerUpSettings = nullptr;
        desc.powerUpCnt = 0;
        desc.chipId = 0;
        desc.chipIdMask = mask;
        testing::internal::CaptureStdout();
        EXPECT_NE(Hw_Env_Sensor_Probe(&desc, 0), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0x0\n");
    }
}

// ---- Module lists of the test's own ----

TEST_F(HwEnvModules, FirstAnsweringRowOfASlotWins)
{
    Synthetic(0, {Mode(1920, 1080, 0)});
    Synthetic(1, {Mode(3264, 2160, 0)});
    Rows({Row(0, 1, Load_Synthetic0, Load_Imx415_Csi1_Driver),  // port 1: nothing there
          Row(0, 0, Load_Synthetic1, Load_Imx415_Csi0_Driver), Row(0, 0, Load_Synthetic0, Load_Imx415_Csi1_Driver)});
    hw_env_t *env = nullptr;
    EXPECT_EQ(Build(&env), (std::vector<std::string>{"Probe Success, sensorId = 0, chipId = 0xe0"}));
    EXPECT_EQ(env->slots[0].pSensor, &g_synthetic[1]);
    EXPECT_EQ(env->slots[0].pCsi, Load_Imx415_Csi0_Driver());
    EXPECT_EQ(env->slots[0].pCalibration, nullptr);  // the row names no calibration set
    EXPECT_EQ(env->slots[0].pActuator, nullptr);
}

TEST_F(HwEnvModules, CatalogueWithoutDummyRowFallsBackToTheOfflineListForAllSlots)
{
    Synthetic(0, {Mode(1920, 1080, 0)});
    Rows({Row(0, 1, Load_Synthetic0, Load_Imx415_Csi1_Driver, "imx415.cal")});
    hw_env_t *env = nullptr;
    Build(&env);
    EXPECT_TRUE(Logged("No real sensor probed, use dummy-only list for all slots\n"));
    for (u32 k = 0; k < HW_ENV_CAMERA_NUM; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(env->slots[k].valid);
        EXPECT_FALSE(env->slots[k].probed);
        EXPECT_EQ(env->slots[k].camSlot, k);
        EXPECT_EQ(env->slots[k].pSensor, Load_Dummy_Sensor_Driver());
        EXPECT_TRUE(Logged("Load dummy sensor driver for all-probe-fail fallback, camId = " + std::to_string(k) + "\n"));
    }
}

TEST_F(HwEnvModules, EmptyOrMissingListStillBuilds)
{
    hw_env_t *env = nullptr;
    Rows({});
    EXPECT_TRUE(Build(&env).empty());
    EXPECT_TRUE(Logged("Error! Please add supported camera module driver first."));
    EXPECT_EQ(env->state, (u32)HW_ENV_STATE_BUILT);
    EXPECT_EQ(env->caps.version, 2u);  // the capabilities and the ladder are still read
    EXPECT_EQ(env->imageSizeNum, 14u);
    for (u32 k = 0; k < HW_ENV_CAMERA_NUM; ++k) EXPECT_FALSE(env->slots[k].valid);
    EXPECT_EQ(env->Get_Sensor_Module_Data(env, 3), &env->slots[3]);

    HW_Env_Test_Reset();
    HW_Env_Test_Set_Module_Source(Test_Modules);
    g_noList = true;
    EXPECT_TRUE(Build(&env).empty());
    EXPECT_TRUE(Logged("ERROR! Didn't match any camera modules !!!"));
    EXPECT_EQ(env->state, (u32)HW_ENV_STATE_BUILT);
    EXPECT_EQ(env->Get_Tune_Module_Data, HW_Env_Get_Tune_Module_Data);
    EXPECT_EQ(env->imageSizeNum, 0u);
}

// ---- Stream configurations ----

TEST_F(HwEnvTest, Imx415OffersTheLadderFromItsLargestModeDown)
{
    hw_env_t *env = nullptr;
    Build(&env);
    const cam_slot_t &s = env->slots[0];
    ASSERT_EQ(s.sensorStreamCfgNum, 2u);
    EXPECT_EQ(s.sensorStreamCfgs[0].width, 1920u);
    EXPECT_EQ(s.sensorStreamCfgs[1].width, 3264u);
    EXPECT_EQ(s.sensorStreamCfgs[1].maxFps, 30.0f);
    EXPECT_EQ(s.sensorStreamCfgs[1].minFps, 15.0f);

    hw_stream_cfg_t *cfgs = nullptr;
    u32 count = 0;
    Get_Fw_Availale_Stream_Cfgs(0, &cfgs, &count);
    ASSERT_EQ(count, 90u);
    ASSERT_EQ(cfgs, env->streamCfgs[0].cfgs);
    EXPECT_TRUE(Logged("cam id 0 , avaliable stream 90\n"));
    const std::vector<std::pair<u32, u32>> ladder = {{3264, 2160}, {2592, 1944}, {1632, 1224}, {1920, 1080}, {1600, 900},
                                                     {1280, 960},  {1280, 720},  {800, 600},   {640, 480}};
    for (u32 i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cfgs[i].format, i % 10);
        EXPECT_EQ(cfgs[i].width, ladder[i / 10].first);
        EXPECT_EQ(cfgs[i].height, ladder[i / 10].second);
        EXPECT_EQ(cfgs[i].hdrMode, 0u);
    }
    // Copies offer the same; every camera carries the capability byte.
    EXPECT_EQ(env->streamCfgs[5].count, 90u);
    for (const hw_stream_cfg_block_t &b : env->streamCfgs) EXPECT_EQ(b.offlineCapable, 1);

    count = 7;
    Get_Fw_Availale_Stream_Cfgs(16, &cfgs, &count);
    EXPECT_EQ(count, 0u);
}

TEST_F(HwEnvModules, ConfigurationsFollowTheSensorsModesPerHdrMode)
{
    struct Case {
        const char *what;
        std::vector<sensor_mode_t> modes;
        u32 count;
        std::vector<std::pair<u32, u32>> hdr0;  // sizes of HDR mode 0, in order
        u32 hdr1Count;
    } cases[] = {
        {"largest normal mode 1920 x 1080",
         {Mode(1920, 1080, 0), Mode(1280, 720, 0)},
         60,
         {{1920, 1080}, {1600, 900}, {1280, 960}, {1280, 720}, {800, 600}, {640, 480}},
         0},
        {"a mode without both frame rates is not usable",
         {Mode(3264, 2160, 0, 0, 30), Mode(1280, 960, 0)},
         40,
         {{1280, 960}, {1280, 720}, {800, 600}, {640, 480}},
         0},
        {"a DOL2 mode adds its own ladder", {Mode(1920, 1080, 0), Mode(1280, 720, 1)}, 60 + 30, {}, 30},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_synthetic[0] = *Load_Imx415_Sensor_Driver();
        for (sensor_mode_t &m : g_synthetic[0].modes) m = sensor_mode_t{};
        for (size_t i = 0; i < c.modes.size(); ++i) g_synthetic[0].modes[i] = c.modes[i];
        Rows({Row(0, 0, Load_Synthetic0, Load_Imx415_Csi0_Driver)});
        hw_env_t *env = nullptr;
        Build(&env);
        const hw_stream_cfg_block_t &block = env->streamCfgs[0];
        EXPECT_EQ(block.count, c.count);
        if (!c.hdr0.empty()) {
            EXPECT_EQ(Sizes_Of(block, 0), c.hdr0);
        }
        EXPECT_EQ(Sizes_Of(block, 1).size() * 10, c.hdr1Count);
        HW_Env_Test_Reset();
        HW_Env_Test_Set_Module_Source(Test_Modules);
    }
}

TEST_F(HwEnvModules, ConfigurationsStopAtTheBlocksCapacity)
{
    // Six HDR modes covering the whole ladder would give 6 x 14 x 10 = 840.
    Synthetic(0, {Mode(4656, 3492, 0), Mode(4656, 3492, 1), Mode(4656, 3492, 2), Mode(4656, 3492, 3),
                  Mode(4656, 3492, 4), Mode(4656, 3492, 5)});
    Rows({Row(0, 0, Load_Synthetic0, Load_Imx415_Csi0_Driver)});
    hw_env_t *env = nullptr;
    Build(&env);
    const hw_stream_cfg_block_t &block = env->streamCfgs[0];
    ASSERT_EQ(block.count, (u32)HW_ENV_STREAM_CFG_NUM);
    // Filled in order: HDR modes 0 to 3 whole, HDR mode 4 up to the capacity, nothing of 5.
    EXPECT_EQ(Sizes_Of(block, 3).size(), 14u);
    EXPECT_EQ(Sizes_Of(block, 4).size(), 672u / 10 - 4 * 14 + 1);
    EXPECT_TRUE(Sizes_Of(block, 5).empty());
    const hw_stream_cfg_t &last = block.cfgs[HW_ENV_STREAM_CFG_NUM - 1];
    EXPECT_EQ(last.hdrMode, 4u);
    EXPECT_EQ(last.format, 1u);  // 672 = 67 sizes and two formats of the 68th
    std::string log = Log_Text();
    EXPECT_EQ(Count_Of(log, "stream configurations full (672)"), 1u);  // once, not per camera or size
    EXPECT_NE(log.find("cam id 0 , avaliable stream 672\n"), std::string::npos);
    // The neighbouring camera (a copy) is just as full, and nothing spilled into it.
    EXPECT_EQ(env->streamCfgs[1].count, (u32)HW_ENV_STREAM_CFG_NUM);
    EXPECT_EQ(env->streamCfgs[1].cfgs[0].width, 4656u);
}

// ---- Output ports ----

TEST_F(HwEnvTest, OutputPortsFollowTheFormatRules)
{
    struct Step {
        bool put;
        u32 arg;   // format to get, or bits to put
        u32 want;  // bits handed out (gets)
        u32 mask;  // g_isp_out_port afterwards
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
    } cases[] = {
        {"five NV12 streams",
         {{false, IMAGE_FORMAT_NV12, 0x18, 0x18},
          {false, IMAGE_FORMAT_NV21, 0x60, 0x78},
          {false, IMAGE_FORMAT_P010, 0x180, 0x1F8},
          {false, IMAGE_FORMAT_YUV422, 0x600, 0x7F8},
          {false, IMAGE_FORMAT_NV12, 0, 0x7F8},
          {true, 0x60, 0, 0x798},
          {false, IMAGE_FORMAT_NV12, 0x60, 0x7F8}}},
        {"RGB takes three bits when all are free",
         {{false, IMAGE_FORMAT_RGB24, 0x1C, 0x1C},
          {false, IMAGE_FORMAT_RGB32, 0, 0x1C},
          {false, IMAGE_FORMAT_NV12, 0x60, 0x7C},
          {true, 0x1C, 0, 0x60},
          {false, IMAGE_FORMAT_NV12, 0x18, 0x78},
          {false, IMAGE_FORMAT_RGB24, 0, 0x78}}},
        {"RAW bit 0 is set in any case, handed out only when free",
         {{false, IMAGE_FORMAT_RAW10, 1, 1},
          {false, IMAGE_FORMAT_RAW12, 0, 1},
          {true, 1, 0, 0},
          {false, IMAGE_FORMAT_RAW16, 1, 1}}},
        {"statistics bit 1",
         {{false, IMAGE_FORMAT_STATS, 2, 2}, {false, IMAGE_FORMAT_STATS, 0, 2}, {true, 2, 0, 0}}},
        {"formats without a port",
         {{false, IMAGE_FORMAT_YUV444, 0, 0}, {false, IMAGE_FORMAT_BYTE, 0, 0}, {false, 0xFFFFFFFFu, 0, 0}}},
        {"Put of bits not taken changes nothing", {{false, IMAGE_FORMAT_NV12, 0x18, 0x18}, {true, 0x600, 0, 0x18}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_isp_out_port.store(0);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step &s = c.steps[i];
            if (s.put)
                HW_Env_Put_ISP_Output_Port(s.arg);
            else
                EXPECT_EQ(HW_Env_Get_ISP_Output_Port(s.arg), s.want);
            EXPECT_EQ(g_isp_out_port.load(), s.mask);
        }
    }
    EXPECT_TRUE(Logged("g_isp_out_port=0x1c res = 0x1c\n"));
}

TEST_F(HwEnvTest, OutputPortWrappersNeedTheEnvironment)
{
    EXPECT_EQ(Get_Fw_Availale_Stream_OutPort(IMAGE_FORMAT_NV12), 0u);
    EXPECT_EQ(g_isp_out_port.load(), 0u);
    g_isp_out_port.store(0x600);  // cleared by the first build
    Build();
    EXPECT_EQ(g_isp_out_port.load(), 0u);
    EXPECT_EQ(Get_Fw_Availale_Stream_OutPort(IMAGE_FORMAT_NV12), 0x18u);
    Put_Fw_Availale_Stream_OutPort(0x18);
    EXPECT_EQ(g_isp_out_port.load(), 0u);
}

// ---- Capabilities and counts ----

TEST_F(HwEnvTest, CapabilitiesSetTheLadderAndTheActiveCount)
{
    EXPECT_EQ(HW_Env_Get_Active_Cam_Count(), 1u);  // no environment
    Board(R"({"ports":[{"port":0,"sensor":"imx415"}],"isp":{"version":3,"modeWord":"0x1A5"}})");
    hw_env_t *env = nullptr;
    Build(&env);
    EXPECT_TRUE(Logged("Need confirm whether FW and RTL are consistent"));
    EXPECT_EQ(env->caps.version, 3u);
    EXPECT_EQ(env->caps.FullPageMode, 1);
    EXPECT_EQ(env->caps.pdmod, 5u);
    EXPECT_EQ(env->imageSizeNum, 14u);
    EXPECT_EQ(env->imageSizes[0].width, 4656u);
    EXPECT_EQ(env->imageSizes[13].height, 480u);
    EXPECT_TRUE(Logged("avilable platform image size 14 \n"));
    EXPECT_EQ(HW_Env_Get_Active_Cam_Count(), 16u);  // the capability byte is set for every camera
}

// The contexts the ISP is laid out for so that cameras can join: every sensor of cameras 0 to 3
// when there are two or more (an ISP laid out for fewer would refuse a camera the board has).
struct shared_contexts_case {
    const char *name;
    const char *board;  // a file of the example boards, or JSON
    u32 contexts;
};

class HwEnvSharedContexts : public HwEnvTest, public ::testing::WithParamInterface<shared_contexts_case> {};

TEST_P(HwEnvSharedContexts, CountTheSensorsOfTheFirstFourCameras)
{
    EXPECT_EQ(HW_Env_Get_Shared_Contexts(), 1u);  // no environment
    const shared_contexts_case &c = GetParam();
    if (c.board[0] == '{')
        Board(c.board);
    else
        Board_File(c.board);
    Build();
    EXPECT_EQ(HW_Env_Get_Shared_Contexts(), c.contexts);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, HwEnvSharedContexts,
    ::testing::Values(shared_contexts_case{"One", "default.json", 1}, shared_contexts_case{"Two", "two-imx415.json", 2},
                      shared_contexts_case{"Four", "four-imx415.json", 4},
                      shared_contexts_case{"Sixteen", "sixteen-imx415.json", 4},
                      shared_contexts_case{"Ports0And2",
                                           R"({"ports":[{"port":0,"sensor":"imx415"},{"port":2,"sensor":"imx415"}]})", 2}),
    [](const ::testing::TestParamInfo<shared_contexts_case> &info) { return std::string(info.param.name); });

TEST(HwEnvBoards, ExampleBoardsParse)
{
    for (const auto &entry : std::filesystem::directory_iterator(LUMACAM_BOARDS_DIR)) {
        if (entry.path().extension() != ".json") continue;
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(Sim_Test_Set_Board_File(entry.path().c_str()), 0);
    }
    // The fault option names ports only.
    for (const char *bad : {R"({"faults":{"sensorNoAck":4}})", R"({"faults":{"sensorNoAck":[0,"1"]}})",
                            R"({"faults":{"sensorNoAck":true}})", R"({"faults":{"sensorNoAck":-1}})"}) {
        SCOPED_TRACE(bad);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_NE(Sim_Test_Set_Board_Json(bad), 0);
        std::string msg = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
        EXPECT_NE(msg.find("faults.sensorNoAck"), std::string::npos) << msg;
    }
    Sim_Test_Reset();
}

TEST_F(HwEnvTest, BuildTellsTheVideoLayerWhichSensorsWereProbed)
{
    Board(R"({"ports":[{"port":0,"sensor":"imx415"}],"isp":{"videoNodes":2,"controlOnly":true}})");
    Build();
    stream_info_t info{};
    info.width = 64;
    info.height = 32;
    info.maxBufNum = 2;
    info.planeNum = 1;
    stream_buf_t reserved[2]{};
    v4l_core_t *nodes[2];
    for (u32 cam = 0; cam < 2; cam++) {
        nodes[cam] = ISP_Core_V4L_Acquire(static_cast<s32>(cam), 0, 0);
        ASSERT_NE(nodes[cam], nullptr);
        reserved[cam].pStreamInfo = &info;
        reserved[cam].reserved = 1;
        nodes[cam]->pReservedBuffer = &reserved[cam];
        EXPECT_EQ(ISP_Core_V4l_QBuf(nodes[cam], &reserved[cam]), 0);
        EXPECT_EQ(ISP_Core_V4l_Stream_On(static_cast<s32>(cam), 0), 0);
    }
    // Camera 0 has the probed imx415 (stream-on value 1), camera 1 only a copy of it (0).
    std::vector<std::pair<s32, s32>> streamOn;
    for (const sim_video_ctrl_t &c : Sim_Test_Video_Controls())
        if (c.id == ISP_CID_STREAM_ON) streamOn.emplace_back(c.camera, c.value);
    EXPECT_EQ(streamOn, (std::vector<std::pair<s32, s32>>{{0, 1}, {1, 0}}));
    for (u32 cam = 0; cam < 2; cam++) {
        EXPECT_EQ(ISP_Core_V4l_Stream_Off(static_cast<s32>(cam), 0), 0);
        ISP_Core_V4L_Release(&nodes[cam]);
    }
}
