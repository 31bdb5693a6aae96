// The decompanding block's modes (linear, unsupported HDR, a bypass switch set beforehand), and
// the readers of other blocks' state when the rows hold placeholders: Q2L without L2Q's object,
// BLC without Q2L's, DGN without BLC's.
#include "raw_gain_test_support.h"

namespace {

using Q2lBlock = RawGainTest;

TEST_F(Q2lBlock, LinearModeIsBypassedFromInitialAndKeepsLevelZero)
{
    m_ctx->info->hdrMode = 0;
    W(ISP_Q2L20_CTRL) = 0x00000ABCu;
    const size_t before = Now_Writes().size();
    ASSERT_EQ(ISP_Q2L20_Initial(m_ctx), 0);
    const auto pending = Now_Writes();
    ASSERT_EQ(pending.size(), before + 1);
    EXPECT_EQ(pending.back().first, ISP_Q2L20_CTRL);
    EXPECT_EQ(pending.back().second, 0x00010ABCu);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_Q2L), 1u);
    for (u32 f = 0; f < 2; ++f) {
        ASSERT_EQ(ISP_Q2L20_Execute(m_ctx), 0);
        EXPECT_EQ((W(ISP_Q2L20_CTRL) >> 16) & 1u, 1u);
        EXPECT_EQ(Q2l()->level, 0u);
        const auto writes = Exec_Writes();
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0].first, ISP_Q2L20_BASE);
        EXPECT_EQ(writes[1], std::make_pair(ISP_Q2L20_CTRL, W(ISP_Q2L20_CTRL)));
        Clear_Exec();
    }
}

TEST_F(Q2lBlock, HdrInitialClearsOnlyTheHardwareBit)
{
    m_ctx->info->hdrMode = 1;
    W(ISP_Q2L20_CTRL) = 0x00010000u;
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_Q2L, 1);
    ASSERT_EQ(ISP_Q2L20_Initial(m_ctx), 0);
    EXPECT_EQ(Now_Writes().back().second & 0x10000u, 0u);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_Q2L), 1u);
    ASSERT_EQ(ISP_Q2L20_Execute(m_ctx), 0);
    EXPECT_EQ((W(ISP_Q2L20_CTRL) >> 16) & 1u, 1u);  // bypassed from the first Execute
}

TEST_F(Q2lBlock, UnsupportedModeBypassesFromTheNextFrameAndKeepsTheLevel)
{
    m_ctx->info->hdrMode = 6;
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_Q2L, 0);
    W(ISP_Q2L20_BASE) = 0xFFF12345u;
    W(ISP_Q2L20_CTRL) = 0;
    ASSERT_EQ(ISP_Q2L20_Execute(m_ctx), 0);
    EXPECT_EQ((W(ISP_Q2L20_CTRL) >> 16) & 1u, 0u);  // this frame's word still on
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_Q2L), 1u);
    EXPECT_EQ(Q2l()->level, 0x12345u);
    EXPECT_TRUE(Logged("not support Q2L mode"));
    Clear_Exec();
    ASSERT_EQ(ISP_Q2L20_Execute(m_ctx), 0);
    EXPECT_EQ((W(ISP_Q2L20_CTRL) >> 16) & 1u, 1u);
    EXPECT_EQ(Q2l()->level, 0x12345u);
}

// L2Q's row with a bare block object, as a placeholder is: nothing is published.
class Q2lWithoutL2q : public Q2lBlock {
protected:
    void Rows() override
    {
        for (hw_pipe_entry_t &row : pipelineMaster)
            if (row.modType == ISP_MOD_L2Q) row.create = k_testCreate[row.modType];
    }
};

TEST_F(Q2lWithoutL2q, TheLastLevelStaysWithOneWarning)
{
    m_ctx->info->hdrMode = 2;
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_Q2L, 0);
    W(ISP_Q2L20_BASE) = 0x777u;
    for (u32 f = 0; f < 3; ++f) {
        ASSERT_EQ(ISP_Q2L20_Execute(m_ctx), 0);
        EXPECT_EQ(Q2l()->level, 0u);
        EXPECT_EQ(W(ISP_Q2L20_BASE), 0x777u);
        Clear_Exec();
    }
    EXPECT_EQ(Count_Of(Log_Text(), "no L2Q levels"), 1u);
}

// Q2L and BLC rows with bare block objects, as placeholders are.
class Placeholders : public RawGainTest {
protected:
    void Rows() override
    {
        for (hw_pipe_entry_t &row : pipelineMaster)
            if (row.modType == ISP_MOD_Q2L || row.modType == ISP_MOD_BLC) row.create = k_testCreate[row.modType];
    }
};

TEST_F(Placeholders, ReadersFallBackInsteadOfReadingPastTheEntry)
{
    EXPECT_EQ(ISP_Q2L20_Object(m_ctx), nullptr);
    EXPECT_EQ(ISP_BLC20_Object(m_ctx), nullptr);
    u32 level = 99, gains[3] = {}, levels[4] = {9, 9, 9, 9};
    EXPECT_EQ(ISP_Q2L20_Get_Level(m_ctx, &level), RET_NOTHING_TO_DO);
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(ISP_BLC20_Get_Gains(m_ctx, gains), RET_NOTHING_TO_DO);
    for (u32 g : gains) EXPECT_EQ(g, 1024u);
    EXPECT_EQ(ISP_BLC20_Get_Levels(m_ctx, levels), RET_NOTHING_TO_DO);
    for (u32 l : levels) EXPECT_EQ(l, 0u);
    // DGN with the AWB flag: the channel gains are the clamped AWB gains times 1.0.
    m_tune->gainRange = {65536, 4096, 4095, 0, 4095, 0, 4095, 0};
    m_ctx->info->awbMode = 1;
    m_ctx->info->wbGain[0] = 500;
    m_ctx->info->wbGain[1] = 256;
    m_ctx->info->wbGain[2] = 700;
    ASSERT_EQ(ISP_DGN20_Execute(m_ctx), 0);
    EXPECT_EQ(W(ISP_DGN20_RGR) & 0x0FFF0FFFu, 500u | 256u << 16);
    EXPECT_EQ(W(ISP_DGN20_BGB) & 0x0FFF0FFFu, 700u | 256u << 16);
}

// BLC in HDR mode without Q2L's object: level 0, no subtraction.
class NoQ2l : public RawGainTest {
protected:
    void Rows() override
    {
        for (hw_pipe_entry_t &row : pipelineMaster)
            if (row.modType == ISP_MOD_Q2L) row.create = k_testCreate[row.modType];
    }
};

TEST_F(NoQ2l, BlcInHdrModeUsesLevelZero)
{
    m_ctx->info->hdrMode = 1;
    Blc()->level[0] = 0x5000;
    ASSERT_EQ(ISP_BLC20_Execute(m_ctx), 0);
    for (u32 l : Blc()->level) EXPECT_EQ(l, 0u);
    for (u32 g : Blc()->gain) EXPECT_EQ(g, 1024u);
    EXPECT_EQ(m_ctx->share->blackLevel, 0u);
}

}  // namespace
