// One HDR frame through L2Q's published levels, then Q2L, BLC and DGN in pipe order: the test sets
// the levels L2Q's Execute would have left, so the chain after them is the code under test.
#include <algorithm>

#include "l2q/l2q20/isp_l2q20.h"
#include "raw_gain_test_support.h"

namespace {

using HdrPass = RawGainTest;

u32 Row_Of(u32 type)
{
    for (u32 i = 0; i < ISP_PIPE_MASTER_ROWS; ++i)
        if (pipelineMaster[i].modType == type) return i;
    return ~0u;
}

TEST_F(HdrPass, Q2lLevelBecomesBlcLevelAndDgnChannelGains)
{
    ASSERT_LT(Row_Of(ISP_MOD_L2Q), Row_Of(ISP_MOD_Q2L));
    ASSERT_LT(Row_Of(ISP_MOD_Q2L), Row_Of(ISP_MOD_BLC));
    ASSERT_LT(Row_Of(ISP_MOD_BLC), Row_Of(ISP_MOD_DGN));
    isp_info_t *info = m_ctx->info;
    info->hdrMode = 1;
    ASSERT_EQ(ISP_Q2L20_Initial(m_ctx), 0);
    ASSERT_EQ(m_ctx->modules[ISP_MOD_L2Q]->Destroy, ISP_L2Q20_Destroy);
    auto *l2q = reinterpret_cast<isp_l2q20_t *>(m_ctx->modules[ISP_MOD_L2Q]);
    l2q->l2qInput = 0x123456;
    l2q->l2qKnee = 0x1ABC;
    m_tune->gainRange = {65536, 4096, 4095, 0, 4095, 0, 4095, 0};
    info->awbMode = 1;
    info->wbGain[0] = 300;
    info->wbGain[1] = 256;
    info->wbGain[2] = 400;
    for (auto exec : {ISP_Q2L20_Execute, ISP_BLC20_Execute, ISP_DGN20_Execute}) ASSERT_EQ(exec(m_ctx), 0);

    EXPECT_EQ(Q2l()->level, 0x12345u);
    EXPECT_EQ(W(ISP_Q2L20_BASE) & 0xFFFFFu, 0x12345u);
    EXPECT_EQ(W(ISP_Q2L20_CTRL) & 0x1FFFFu, 0xABCu);  // bypass clear, 12 bits of the companded level
    const u32 gain = Ref_Blc_Gain(0x12345);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(Blc()->level[i], 0x12345u);
        EXPECT_EQ(W(ISP_BLC20_BASE + 4 * i) & 0x1FFFFu, 0x12345u & 0x1FFFFu);
    }
    for (u32 g : Blc()->gain) EXPECT_EQ(g, gain);
    EXPECT_EQ(m_ctx->share->blackLevel, 0x12345u >> 10);
    const u32 r = (gain * 300 + 512) >> 10, g = (gain * 256 + 512) >> 10, b = (gain * 400 + 512) >> 10;
    EXPECT_EQ(W(ISP_DGN20_RGR) & 0x0FFF0FFFu, r | g << 16);
    EXPECT_EQ(W(ISP_DGN20_BGB) & 0x0FFF0FFFu, b | g << 16);
    // All three batches of the frame, in pipe order.
    const auto writes = Exec_Writes();
    ASSERT_EQ(writes.size(), 2u + 4u + 9u);
    EXPECT_EQ(writes[0].first, ISP_Q2L20_BASE);
    EXPECT_EQ(writes[2].first, ISP_BLC20_BASE);
    EXPECT_EQ(writes[6].first, ISP_DGN20_BASE);
}

}  // namespace
