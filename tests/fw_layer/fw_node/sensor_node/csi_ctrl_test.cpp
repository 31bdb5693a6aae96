// MIPI CSI controller against the simulated ISP: the exact bring-up and power-down sequences, the
// band choice by link rate, the lane check, the snapshot tables and their writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "csi_ctrl.h"
#include "isp/sim_csi.h"
#include "os_utils.h"
#include "sensor_driver.h"
#include "sensor_node_test_support.h"
#include "test_text.h"

namespace {

constexpr u32 W = CMD_ACCESS_WRITE;
constexpr u32 R = CMD_ACCESS_READ;

// The imx415 on port 0 as its CSI record gives it: PHY 0, CSI-2 0, DMA 0, format 2, four lanes.
const csi_params_t k_imx415Port0 = {0, 0, 0, 0, 2, 0xF, 0, 1, 0, 0};

class CsiCtrl : public SensorNodeTest {
protected:
    void TearDown() override
    {
        if (m_csi != nullptr) {
            EXPECT_EQ(CSI_Ctrl_Destory(&m_csi), 0);
        }
        SensorNodeTest::TearDown();
    }
    csi_ctrl_t *Csi(const csi_params_t &params = k_imx415Port0)
    {
        csi_ctrl_create_t c = {0, &params, Register(false)};
        EXPECT_EQ(CSI_Ctrl_Create(&m_csi, &c), 0);
        EXPECT_EQ(CSI_Ctrl_Query(m_csi), 0);
        Sim_Isp_Test_Journal_Clear();
        return m_csi;
    }
    // A fresh board (and interface, register and controller) for the next case of a table.
    void Restart()
    {
        if (m_csi != nullptr) {
            ASSERT_EQ(CSI_Ctrl_Destory(&m_csi), 0);
        }
        if (m_cmdr != nullptr) Cmdr_Destroy(&m_cmdr);
        if (m_hw != nullptr) ISP_Hw_If_Release(&m_hw);
        ISP_Hw_If_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        ASSERT_EQ(Sim_Test_Reset(), 0u);
        CSI_Snapshot_Test_Reset();
    }
    s32 Bring_Up(u32 rate)
    {
        csi_ctrl_config_t cfg = {rate};
        return Mipi_CSI_Configure(m_csi, 1, &cfg);
    }
    csi_ctrl_t *m_csi = nullptr;
};

// The D-PHY part of a bring-up of PHY base P at band b (every read of a fresh board gives 0).
void Expect_Dphy(std::vector<reg_access> &v, u32 P, u32 band)
{
    const u32 lane = psm_dynamic_param[band][3] << 9 | psm_dynamic_param[band][2] << 21;
    v.push_back({W, P + 0xB00, band * 33, false});
    for (u32 g : {P + 0x208, P + 0x308}) {
        for (u32 a : {g, g + 0x500}) {
            v.push_back({R, a, 0, false});
            v.push_back({W, a, lane, false});
        }
    }
    for (u32 g : {P + 0x100, P + 0x600}) {
        v.push_back({W, g, 0xFF, false});
        v.push_back({R, g + 0x14, 0, false});
        v.push_back({W, g + 0x14, 0, false});
    }
    for (u32 g : {P + 0x200, P + 0x300}) {
        v.push_back({W, g, 0x34, false});
        v.push_back({W, g + 0x500, 0x34, false});
        for (u32 off : {0x14u, 0x514u, 0x1Cu, 0x51Cu, 0x24u, 0x524u, 0x2Cu, 0x52Cu, 0x38u, 0x538u}) {
            v.push_back({R, g + off, 0, false});
            v.push_back({W, g + off, 0xFFFF, false});
        }
    }
    v.push_back({W, P + 0xB08, 0xAAAAAAAAu, false});
    v.push_back({W, P + 0xB0C, 0x2AA, false});
    v.push_back({R, P + 0x20, 0, false});
    v.push_back({W, P + 0x20, 0x415, false});
}

// The CSI-2, RCSU and CSI-DMA part for CSI-2 0 / DMA 0 with four lanes and format 2.
void Expect_Csi2_Rcsu_Dma(std::vector<reg_access> &v)
{
    const std::vector<reg_access> tail = {
        {W, 0x14280004, 1, false},       {W, 0x14280008, 0x44, false},       {W, 0x14280050, 0x1010F, false},
        {W, 0x1428010C, 0x100, false},   {W, 0x14280108, 0x10000, false},    {W, 0x14280100, 1, false},
        {W, 0x1428004C, 0xF38F1, false}, {W, 0x1428005C, 0x11111111, false}, {R, 0x14270300, 0, false},
        {W, 0x14270300, 0x264, false},   {W, 0x142B0104, 0xB000000, false},  {W, 0x142B0004, 1, false},
        {W, 0x142B0000, 1, false},
    };
    v.insert(v.end(), tail.begin(), tail.end());
}

TEST_F(CsiCtrl, QueryCreatesOneApplyAtOncePoolOfTheCsiDevice)
{
    const csi_params_t params = {2, 2, 1, 0, 2, 0xF, 0, 1, 0, 0};
    csi_ctrl_create_t c = {5, &params, Register(false)};
    ASSERT_EQ(CSI_Ctrl_Create(&m_csi, &c), 0);
    EXPECT_EQ(m_csi->pCmdPool, nullptr);
    ASSERT_EQ(CSI_Ctrl_Query(m_csi), 0);
    cmd_pool_t *pool = m_csi->pCmdPool;
    ASSERT_NE(pool, nullptr);
    EXPECT_STREQ(pool->config.name, "CSICtrlStreamOnCmd");
    EXPECT_EQ(pool->config.camId, 5u);  // the controller's camera, not the register's
    EXPECT_EQ(pool->config.dev, static_cast<u32>(CMD_DEV_CSI));
    EXPECT_EQ(pool->config.bus, static_cast<u32>(CMD_BUS_AHB));
    EXPECT_EQ(pool->config.applyMode, static_cast<u32>(CMD_APPLY_NOW));
    EXPECT_EQ(pool->config.maxCmdCnt, 1536u);
    EXPECT_EQ(pool->config.bufNum, 1u);
    ASSERT_EQ(CSI_Ctrl_Query(m_csi), 0);  // a second query keeps the pool
    EXPECT_EQ(m_csi->pCmdPool, pool);
    EXPECT_EQ(m_csi->csiParams.csiDmaChannel, 1u);  // the record is copied
}

TEST_F(CsiCtrl, BringUpReachesTheHardwareAsTheExactSequence)
{
    // The catalogue's own record and mode rate for the imx415 on port 0.
    const csi_params_t *catalogue = Load_Imx415_Csi0_Driver();
    ASSERT_EQ(memcmp(catalogue, &k_imx415Port0, sizeof k_imx415Port0), 0);
    ASSERT_EQ(Load_Imx415_Sensor_Driver()->modes[0].linkRate, 594000000u);
    Csi(*catalogue);
    ASSERT_EQ(Bring_Up(Load_Imx415_Sensor_Driver()->modes[0].linkRate), 0);

    std::vector<reg_access> want = {
        {W, 0x17010000, 371250000, false}, {W, 0x17020000, 1, false}, {W, 0x17000000, 1, false},
        {R, 0x14280000, 0, false},
    };
    Expect_Dphy(want, 0x142A0000, 16);
    Expect_Csi2_Rcsu_Dma(want);
    const std::vector<reg_access> got = Reg_Accesses(CMD_DEV_CSI);
    ASSERT_EQ(got, want);

    // Each read goes out as the last entry of its buffer, so its value is back before the modify.
    for (const reg_access &a : got) {
        if (a.access == R) {
            EXPECT_TRUE(a.lastOfBuffer) << a;
        }
    }
    // Everything is applied at once (type 2); the closing stream-on submit finds the pool empty.
    for (const sim_isp_apply_rec_t &r : Applied(CMD_DEV_CSI)) {
        EXPECT_EQ(r.type, static_cast<u32>(CMD_TYPE_INIT));
        EXPECT_EQ(r.result, 0);
    }
    EXPECT_TRUE(Sim_Isp_Test_Kept(0).empty());
    EXPECT_EQ(m_hw->pStreamOnList->Length(m_hw->pStreamOnList), 0u);
    const sim_csi_link_t link = Sim_Csi_Test_Link(0);
    EXPECT_TRUE(link.up);
    EXPECT_EQ(link.csiClockHz, 371250000u);
}

TEST_F(CsiCtrl, PowerDownWritesExactlyThreeZeroWords)
{
    Csi();
    ASSERT_EQ(Bring_Up(594000000), 0);
    Sim_Isp_Test_Journal_Clear();
    ASSERT_EQ(Mipi_CSI_Configure(m_csi, 0, nullptr), 0);
    const std::vector<reg_access> want = {
        {W, 0x17010000, 0, false}, {W, 0x17020000, 0, false}, {W, 0x17000000, 0, false}};
    EXPECT_EQ(Reg_Accesses(CMD_DEV_CSI), want);
    EXPECT_FALSE(Sim_Csi_Test_Link(0).up);
}

// Link rate -> band row and CSI clock (four lanes).
struct rate_case {
    u32 rate;
    u32 band;
    u32 clock;
};

TEST_F(CsiCtrl, LinkRateSelectsTheBandAndTheClock)
{
    const rate_case cases[] = {
        {540000000, 16, 337500000},  // m = 1080
        {40000000, 0, 25000000},     // m = 80, the lowest rate a band takes
        {1249000000, 22, 780625000}, // m = 2498, the highest band
    };
    for (const rate_case &c : cases) {
        SCOPED_TRACE(c.rate);
        Csi();
        ASSERT_EQ(Bring_Up(c.rate), 0);
        std::vector<reg_access> want = {
            {W, 0x17010000, c.clock, false}, {W, 0x17020000, 1, false}, {W, 0x17000000, 1, false},
            {R, 0x14280000, 0, false},
        };
        std::vector<reg_access> dphy;
        Expect_Dphy(dphy, 0x142A0000, c.band);
        std::vector<reg_access> got = Reg_Accesses(CMD_DEV_CSI);
        ASSERT_GE(got.size(), want.size() + dphy.size());
        // Reads give back the last write: compare only the first bring-up of a fresh board.
        EXPECT_EQ(std::vector<reg_access>(got.begin(), got.begin() + 4), want);
        EXPECT_EQ(got[4], dphy[0]);  // band x 33 to the band register
        EXPECT_EQ(got[6], dphy[2]);  // the band's setting in the first lane group
        Restart();
    }
}

TEST_F(CsiCtrl, UnsupportedRateSkipsTheDphyButProgramsTheRestAndFails)
{
    for (u32 rate : {39000000u, 1250000000u}) {
        SCOPED_TRACE(rate);
        Csi();
        const s32 rc = Bring_Up(rate);
        EXPECT_LT(rc, 0);
        EXPECT_NE(rc, RET_NOTHING_TO_DO);
        char text[64];
        snprintf(text, sizeof text, "unsupport data_rate 0x%x", rate);
        EXPECT_TRUE(Logged(text));
        std::vector<reg_access> got = Reg_Accesses(CMD_DEV_CSI);
        for (const reg_access &a : got) EXPECT_FALSE(a.addr >= 0x142A0000 && a.addr < 0x142B0000) << a;
        std::vector<reg_access> want;
        Expect_Csi2_Rcsu_Dma(want);
        ASSERT_GE(got.size(), want.size());
        EXPECT_EQ(std::vector<reg_access>(got.end() - static_cast<long>(want.size()), got.end()), want);
        Restart();
    }
}

TEST_F(CsiCtrl, BadLaneOrStreamCountEndsTheBringUp)
{
    struct bad_case {
        const char *board;
        const char *message;
    } cases[] = {
        {R"({"ports":[{"port":0,"sensor":"imx415"}],"faults":{"csiLanes":5}})", "Invalid number of lanes: 5"},
        {R"({"ports":[{"port":0,"sensor":"imx415"}],"faults":{"csiStreams":6}})", "Invalid number of streams: 6"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.message);
        Board(c.board);
        Csi();
        EXPECT_EQ(Bring_Up(594000000), -1);
        EXPECT_TRUE(Logged(c.message));
        // Nothing after the check: the last access is the read of the information register.
        std::vector<reg_access> got = Reg_Accesses(CMD_DEV_CSI);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().access, R);
        EXPECT_EQ(got.back().addr, 0x14280000u);
        Restart();
    }
}

TEST_F(CsiCtrl, FourLanesAtTheLimitStillPass)
{
    Board(R"({"ports":[{"port":0,"sensor":"imx415"}],"faults":{"csiLanes":4,"csiStreams":4}})");
    Csi();
    EXPECT_EQ(Bring_Up(594000000), 0);
}

TEST_F(CsiCtrl, RoutingFollowsTheCsiRecord)
{
    // imx415 port 1: PHY 2, CSI-2 2, DMA 1; ov08d10 reference port 1: PHY 1, CSI-2 1, DMA 1, VC flag,
    // extra RCSU bits; two lanes of format 1.
    const csi_params_t imx415Port1 = {2, 2, 1, 0, 2, 0xF, 0, 1, 0, 0};
    const csi_params_t ov08d10Port1 = {1, 1, 1, 1, 1, 0x3, 0xFF, 1, 0x110000, 0};
    struct route_case {
        const csi_params_t *params;
        std::vector<reg_access> expect;  // accesses that must appear, in this order
    } cases[] = {
        {&imx415Port1,
         {{W, 0x17010002, 371250000, false},
          {W, 0x17020001, 1, false},
          {W, 0x17000001, 1, false},
          {R, 0x142E0000, 0, false},
          {W, 0x14300B00, 0x210, false},
          {W, 0x142E0008, 0x44, false},
          {W, 0x142E0200, 1, false},  // stream block of DMA 1
          {W, 0x14270300, 0x20000264, false},
          {W, 0x142C0104, 0xB000000, false}}},
        {&ov08d10Port1,
         {{W, 0x17010001, 185625000, false},
          {W, 0x17020001, 1, false},
          {W, 0x17000000, 1, false},
          {R, 0x14290000, 0, false},  // the lane check reads the controller of the PHY channel
          {W, 0x142A0B00, 0x210, false},
          {W, 0x14290008, 0x24, false},
          {W, 0x14290050, 0x10103, false},
          {W, 0x14290100, 1, false},  // controllers 1 and 3 use the first stream block
          {W, 0x14270300, 0x10110A64, false},
          {W, 0x142C0104, 0xAC00000, false}}},
    };
    for (const route_case &c : cases) {
        Csi(*c.params);
        ASSERT_EQ(Bring_Up(594000000), 0);
        std::vector<reg_access> got = Reg_Accesses(CMD_DEV_CSI);
        size_t at = 0;
        for (const reg_access &want : c.expect) {
            while (at < got.size() && !(got[at] == want)) at++;
            EXPECT_LT(at, got.size()) << "missing or out of order: " << want;
        }
        Restart();
    }
}

TEST_F(CsiCtrl, DisableIrqClearsTheInterruptEnablesOfThePhyChannel)
{
    const csi_params_t params = {2, 2, 1, 0, 2, 0xF, 0, 1, 0, 0};
    Csi(params);
    ASSERT_EQ(CSI_Disable_Irq(m_csi), 0);
    const std::vector<reg_access> want = {{W, 0x142E004C, 0, false}, {W, 0x142E005C, 0, false}};
    EXPECT_EQ(Reg_Accesses(CMD_DEV_CSI), want);
}

TEST_F(CsiCtrl, BadArgumentsAreRefused)
{
    csi_ctrl_t *ctrl = nullptr;
    csi_ctrl_create_t noParams = {0, nullptr, Register(false)};
    EXPECT_EQ(CSI_Ctrl_Create(&ctrl, &noParams), RET_BAD_VALUE);
    csi_ctrl_create_t noRegister = {0, &k_imx415Port0, nullptr};
    EXPECT_EQ(CSI_Ctrl_Create(&ctrl, &noRegister), RET_BAD_VALUE);
    EXPECT_EQ(ctrl, nullptr);
    // Indices that name no block are refused before anything is sent.
    const csi_params_t badDma = {0, 0, 4, 0, 2, 0xF, 0, 1, 0, 0};
    Csi(badDma);
    EXPECT_EQ(Bring_Up(594000000), RET_BAD_VALUE);
    EXPECT_EQ(Mipi_CSI_Configure(m_csi, 0, nullptr), RET_BAD_VALUE);
    EXPECT_TRUE(Reg_Accesses(CMD_DEV_CSI).empty());
    EXPECT_EQ(Mipi_CSI_Configure(m_csi, 1, nullptr), RET_BAD_VALUE);
    u32 v = 1;
    EXPECT_EQ(CSI_Append_Cmd(nullptr, W, 0x14280000, &v, 0), RET_BAD_VALUE);
    EXPECT_EQ(CSI_Append_Cmd(m_csi->pCmdPool, W, 0x14280000, nullptr, 0), RET_BAD_VALUE);
}

TEST_F(CsiCtrl, UnknownDataFormatDoesNotStartTheDma)
{
    const csi_params_t badFormat = {0, 0, 0, 0, 7, 0xF, 0, 1, 0, 0};
    Csi(badFormat);
    EXPECT_EQ(Bring_Up(594000000), RET_BAD_VALUE);
    EXPECT_TRUE(Logged("Invalid Date format  : 7"));
    for (const reg_access &a : Reg_Accesses(CMD_DEV_CSI)) EXPECT_FALSE(a.addr >= 0x142B0000 && a.addr < 0x142C0000) << a;
}

TEST_F(CsiCtrl, WritesAreRecordedPerBlockAndPrintedInOrder)
{
    Csi();
    ASSERT_EQ(Bring_Up(594000000), 0);
    EXPECT_EQ(s_vi_mipicsi_snapshot[0].count, 8u);
    EXPECT_EQ(s_vi_csidma_snapshot[0].count, 3u);
    EXPECT_EQ(s_vi_mipicsi_snapshot[1].count + s_vi_csidma_snapshot[1].count + s_vi_dphy_snapshot[1].count, 0u);

    FILE *f = FS_OS_Open("snap.txt", "w");
    ASSERT_NE(f, nullptr);
    Vi_Pipeline_Write_MipiCsi_Snapshot(0, f);
    Vi_Pipeline_Write_Csidma_Snapshot(0, f);
    Vi_Pipeline_Write_Dphy_Snapshot(4, f);  // no such index: nothing
    Vi_Pipeline_Write_Csidma_Snapshot(4, f);
    ASSERT_EQ(FS_OS_Close(f), 0);
    EXPECT_EQ(Read_File("snap.txt"),
              "0x14280004, 0x1\n0x14280008, 0x44\n0x14280050, 0x1010f\n0x1428010c, 0x100\n0x14280108, 0x10000\n"
              "0x14280100, 0x1\n0x1428004c, 0xf38f1\n0x1428005c, 0x11111111\n"
              "0x142b0104, 0xb000000\n0x142b0004, 0x1\n0x142b0000, 0x1\n");

    // Logical PHY 1 shares the section of PHY 0; its first line is the band register.
    f = FS_OS_Open("dphy.txt", "w");
    ASSERT_NE(f, nullptr);
    Vi_Pipeline_Write_Dphy_Snapshot(1, f);
    ASSERT_EQ(FS_OS_Close(f), 0);
    const std::string dphy = Read_File("dphy.txt");
    EXPECT_EQ(dphy.rfind("0x142a0b00, 0x210\n", 0), 0u);
    EXPECT_EQ(std::count(dphy.begin(), dphy.end(), '\n'), static_cast<long>(s_vi_dphy_snapshot[0].count));
    Vi_Pipeline_Write_Dphy_Snapshot(0, nullptr);  // no file: nothing
}

TEST_F(CsiCtrl, ASectionKeepsItsFirst512Writes)
{
    Csi();
    for (u32 i = 0; i < 513; ++i) {
        u32 v = i;
        ASSERT_EQ(CSI_Append_Cmd(m_csi->pCmdPool, W, 0x142A0000 + 4 * i, &v, 0), 0);
    }
    u32 v = 0;
    ASSERT_EQ(CSI_Append_Cmd(m_csi->pCmdPool, R, 0x142A0000, &v, 0), 0);  // reads are not recorded
    EXPECT_EQ(s_vi_dphy_snapshot[0].count, 512u);
    FILE *f = FS_OS_Open("full.txt", "w");
    ASSERT_NE(f, nullptr);
    Vi_Pipeline_Write_Dphy_Snapshot(0, f);
    ASSERT_EQ(FS_OS_Close(f), 0);
    const std::string text = Read_File("full.txt");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 512);
    EXPECT_NE(text.find("0x142a07fc, 0x1ff\n"), std::string::npos);  // the 512th
    EXPECT_EQ(text.find("0x142a0800"), std::string::npos);           // the 513th
    ASSERT_EQ(m_csi->pCmdPool->Clear(m_csi->pCmdPool, 0), 0);
}

}  // namespace
