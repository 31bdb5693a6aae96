// CBC: the channel table by multi-camera mode and compression, the words left as read, the idle
// handshake and Destroy's report of it.
#include "front_end_test_support.h"

namespace {

class Cbc : public FrontEnd {};

TEST_F(Cbc, ChannelTableByModeAndCompression)
{
    struct Case {
        const char *what;
        u32 multi, hdr, ifbcWord;
        std::vector<std::pair<u32, s32>> words;  // word, value (-1 left as read)
    } cases[] = {
        {"single, no compression", 0, 2, 0,
         {{33, 5}, {35, 5}, {37, 5}, {39, 5}, {0, 8}, {5, 2}, {7, 16}, {10, 4}, {14, 6}, {41, 4}, {44, 12}, {48, 8}}},
        {"VIN IFBC DOL3", 0, 2, 0x1, {{33, 3}, {35, 3}, {37, 3}, {39, 3}}},
        {"VIN IFBC DOL2", 0, 1, 0x1, {{33, 4}, {39, 4}}},
        {"NR IFBC STITCH3", 0, 4, 0x10000, {{33, 3}}},
        {"VIN IFBC DOL4", 0, 5, 0x1, {{33, 5}}},
        {"lossy flag only", 0, 2, 0x100, {{33, 5}}},
        {"mode 7", 7, 0, 0, {{14, 12}, {15, 8}, {16, 12}, {17, 8}, {18, 12}, {19, 8}, {20, 12}, {21, 8}, {0, 12}, {5, 1}}},
        {"mode 1", 1, 0, 0, {{14, 6}, {15, 6}, {21, 6}, {43, 1}}},
        {"mode 2 any HDR", 2, 2, 0x1, {{33, 12}, {35, 12}, {37, 12}, {39, 12}}},
        {"untouched", 0, 0, 0, {{6, -1}, {11, -1}, {22, -1}, {32, -1}, {34, -1}, {36, -1}, {38, -1}, {42, -1}, {45, -1}, {47, -1}, {49, -1}, {63, -1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &w : c.words) EXPECT_EQ(ISP_CBC20_Channel_Value(w.first, c.multi, c.hdr, c.ifbcWord), w.second) << w.first;
    }
}

TEST_F(Cbc, InitialSetsChannelFieldsAndKeepsEverythingElseAsRead)
{
    Board();
    // What the hardware holds before Preinitial reads it.
    for (u32 w = 0; w < CBC_REG_NUM; ++w) ASSERT_EQ(Sim_Isp_Reg_Write(CBC_REG_BASE + 4 * w, 0xA5A500FEu | (w << 8)), 0);
    isp_node_t *node = Up(Cam(0));
    ASSERT_NE(node, nullptr);
    for (u32 w = 0; w < CBC_REG_NUM; ++w) {
        SCOPED_TRACE(w);
        const s32 v = ISP_CBC20_Channel_Value(w, 0, 0, 0);
        const u32 field = v < 0 ? (w & 0x3Fu) : static_cast<u32>(v);
        // Bit 0 of the last word of each bank is the hardware's idle bit, not what was written.
        const u32 hw = (w == 31 || w == 63) ? 1u : 0u;
        EXPECT_EQ(Sim_Isp_Test_Reg(CBC_REG_BASE + 4 * w) & ~hw, 0xA5A500FEu | (field << 8));
    }
}

TEST_F(Cbc, IdleHandshakeReportedAtDestroy)
{
    Board();
    for (bool neverIdle : {false, true}) {
        SCOPED_TRACE(neverIdle);
        Log_Set_Path("isp.log", "", 0);
        Sim_Isp_Test_Cbc_Never_Idle(neverIdle);
        frame_init_data_t *init = Cam(0);
        isp_node_t *node = Up(init);
        ASSERT_NE(node, nullptr);
        Img(CBC_REG_WR_IDLE) &= ~1u;  // the last answer read busy: the request must not replace it
        EXPECT_EQ(ISP_CBC20_Wait_Idle(&node->ctx), 0);
        EXPECT_EQ(Img(CBC_REG_WR_IDLE) & 1u, 0u);
        // Applied now: the read-back of both words lands in the image.
        EXPECT_EQ(ISP_Submit_Batch_Cmd(node->ctx.riNowPool, CMD_TYPE_INIT, 0), 0);
        EXPECT_EQ(ISP_Destroy(init), 0);
        EXPECT_TRUE(Logged(neverIdle ? "CBC_IDLE: wd 0,  rd: 0" : "CBC_IDLE: wd 1,  rd: 1"));
        Sim_Isp_Test_Cbc_Never_Idle(false);
    }
}

// The node's stream-off buffer is held until stream-on and run by the driver at the camera's
// stream-off: IFBC's channels disabled then reset, TOP's enables cleared, the idle pair answered,
// the interrupts closed.
TEST_F(Cbc, StreamOffBufferRunsAtTheCamerasStreamOff)
{
    Board();
    frame_init_data_t *init = Cam(0);
    ASSERT_NE(Up(init), nullptr);
    ASSERT_TRUE(Ret_Is_Ok(ISP_Prepare_Stream_On(init)));
    ASSERT_TRUE(Ret_Is_Ok(ISP_Prepare_Stream_Off(init)));
    Sim_Isp_Test_Journal_Clear();
    m_hw->Stream_On(m_hw);
    ASSERT_EQ(Sim_Isp_Test_Kept(0).size(), 1u);
    Sim_Isp_Camera_Stream(0, true);
    Sim_Isp_Camera_Stream(0, false);
    const auto off = Sim_Isp_Test_Find(0, CMD_TYPE_STREAM_OFF, SIM_ISP_ANY, SIM_ISP_ANY);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_TRUE(off[0].deferred);
    EXPECT_EQ(off[0].result, 0);
    const auto &e = off[0].entries;
    // IFBC: 14 disables, then 14 resets, of the channels' control words.
    size_t i = 0;
    while (i < e.size() && e[i].regAddr != Ifbc_Reg(0, IFBC_W_CTRL)) ++i;
    ASSERT_LE(i + 28, e.size());
    for (u32 k = 0; k < 14; ++k) {
        EXPECT_EQ(e[i + k].regAddr, Ifbc_Reg(ifbcmods[k], IFBC_W_CTRL));
        EXPECT_EQ(e[i + k].value & IFBC_CTRL_DUMP_EN, 0u);
        EXPECT_EQ(e[i + 14 + k].value & IFBC_CTRL_RESET, IFBC_CTRL_RESET);
    }
    EXPECT_EQ(e[i + 13].delay, 33333u);
    u32 v = 0;
    ASSERT_TRUE(Last_Write(e, 0x83C00000, &v));
    EXPECT_EQ(v & (1u << 11), 0u);
    // The idle pair, read back with bit 0 set.
    std::vector<sim_isp_cmd_entry_t> idle;
    for (const sim_isp_cmd_entry_t &x : e)
        if (x.access == CMD_ACCESS_WRITE_READ_BACK) idle.push_back(x);
    ASSERT_EQ(idle.size(), 2u);
    EXPECT_EQ(idle[0].regAddr, CBC_REG_WR_IDLE);
    EXPECT_EQ(idle[1].regAddr, CBC_REG_RD_IDLE);
    EXPECT_EQ(idle[0].value & 1u, 1u);
    EXPECT_EQ(idle[1].value & 1u, 1u);
    EXPECT_EQ(e.back().regAddr, 0x83C00064u);
    EXPECT_EQ(e.back().value, 0xFFFFFFFFu);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00064), 0xFFFFFFFFu);
    // The video node's buffer thread stops before the node frees the buffers it walks.
    EXPECT_EQ(m_hw->Stream_Off(m_hw), 0);
    EXPECT_EQ(ISP_Destroy(init), 0);
    EXPECT_FALSE(Has_Allocation("AE0_STATS"));
}

TEST_F(Cbc, SlotsAndArguments)
{
    bare_ctx b;
    hw_pipe_entry_t row = {ISP_MOD_CBC, 0, 1, 0, 0, ISP_CBC20_Create};
    ASSERT_EQ(ISP_CBC20_Create(&b.ctx, &row), 0);
    isp_submod_t *m = b.ctx.modules[ISP_MOD_CBC];
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Stream_On, nullptr);
    EXPECT_EQ(m->Prexecute, nullptr);
    EXPECT_EQ(m->Prepare_Stream_Off, nullptr);
    EXPECT_EQ(m->Query(&b.ctx), 0);
    EXPECT_EQ(b.ctx.riNowCmdNum, 64u);
    node_event_t evt = {META_EVT_STATUS_PENDING, 0, 0x30701, META_EVT_DIRT_WRITE, 1, 0, nullptr, 0, 0};
    EXPECT_EQ(m->Handle_Evt(&b.ctx, &evt), 0);
    EXPECT_EQ(m->Handle_Evt(&b.ctx, nullptr), -22);
    const size_t lines = Count_Of(Log_Text(), "\r\n");
    EXPECT_EQ(m->Dumping(&b.ctx, 1ull << 6), 0);
    EXPECT_EQ(Count_Of(Log_Text(), "\r\n"), lines + 64u);
    EXPECT_EQ(m->Destroy(&b.ctx), 0);
    EXPECT_EQ(b.ctx.modules[ISP_MOD_CBC], nullptr);
}

}  // namespace
