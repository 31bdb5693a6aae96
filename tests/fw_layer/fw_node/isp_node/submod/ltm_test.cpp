// The local tone-mapping block: Initial's start values, the filter time raised in the loaded set,
// the statistics decimation by frame size, the gain product, bypass and switch, the copy of the
// software loop's results with the info line.
#include "ltm/ltm20/isp_ltm20.h"
#include "ltm_sw/ltm20_sw/isp_ltm20_sw.h"
#include "raw_gain_test_support.h"

namespace {

// Runs the tone-mapping block's Initial and Execute on a prepared context and checks what they
// leave in three places: the register words read through W, the writes queued on the initial and
// execute pools, and the shared gain product. SetUp supplies a frame size, an enabled switch and a
// filter time of 3, low enough to be raised. The tests calling Execute run Initial first, then
// pick a path through the bypass mode and the tuning switch. Queued words are compared with W, so
// the pool and the register view must agree.
class LtmBlock : public RawGainTest {
protected:
    void SetUp() override
    {
        RawGainTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the block's object.
        ASSERT_NE(ISP_LTM20_Object(m_ctx), nullptr);
        m_ctx->share->displayWidth = 1920;
        m_ctx->share->displayHeight = 1080;
        m_tune->ltm.ltmTuneEnable = 1;
        m_tune->ltm.ltmSpatialFilterTime = 3;
        // Wider than its 12-bit register field on purpose: only 0x345 may reach the upper half of
        // the histogram word.
        m_tune->ltm.ltmQelHistOffset = 0x12345;
    }
};

TEST_F(LtmBlock, InitialProgramsTheStartValuesAndRaisesTheFilterTimeInTheSet)
{
    for (u32 hdr : {0u, 2u}) {
        SCOPED_TRACE(testing::Message() << "hdr " << hdr);
        m_ctx->info->hdrMode = hdr;
        // Initial writes the raised 5 back into the set, so without this reset the second pass
        // would no longer test the raising.
        m_tune->ltm.ltmSpatialFilterTime = 3;
        // Starting from all ones exposes a field that Initial should set to zero but leaves
        // untouched.
        for (u32 a = ISP_LTM20_BASE; a < ISP_LTM20_BASE + 4 * ISP_LTM20_REG_NUM; a += 4) W(a) = 0xFFFFFFFFu;
        ASSERT_EQ(ISP_LTM20_Initial(m_ctx), 0);
        EXPECT_EQ(m_tune->ltm.ltmSpatialFilterTime, 5u);
        EXPECT_EQ(W(ISP_LTM20_BASE) & 0x1F03u, 5u << 8 | 3u);
        EXPECT_EQ(W(ISP_LTM20_ALPHA) & 0x1FFF1FFFu, hdr != 0 ? 4095u : 0u);
        EXPECT_EQ(W(ISP_LTM20_GAIN) & 0x01FFFFFFu, 200u | 128u << 16);
        EXPECT_EQ(W(ISP_LTM20_LOCAL) & 0x00FF07FFu, 1024u);
        EXPECT_EQ(W(ISP_LTM20_HIST) & 0x0FFF0FFFu, 0x555u | 0x345u << 16);
        EXPECT_EQ(W(ISP_LTM20_AMP) & 0x00FF1FFFu, 2048u | 128u << 16);
        // The product of the start values checked above: 2048 x 200 x 128 = 52428800.
        EXPECT_EQ(m_ctx->share->ltmGain, 52428800u);
        // The first seven words on the initial pool.
        const auto w = Now_Writes();
        // Starts past the end, so if the base address is never found the bound check below fails
        // before w is indexed.
        size_t at = w.size();
        for (size_t i = 0; i < w.size(); ++i)
            if (w[i].first == ISP_LTM20_BASE) at = i;  // this Initial's batch: the last one
        ASSERT_LE(at + 7, w.size());
        for (u32 i = 0; i < 7; ++i) EXPECT_EQ(w[at + i], std::make_pair(ISP_LTM20_BASE + 4 * i, W(ISP_LTM20_BASE + 4 * i)));
        // A following write may exist, but it must not continue the run at the eighth word.
        if (at + 7 < w.size()) {
            EXPECT_NE(w[at + 7].first, ISP_LTM20_BASE + 28);
        }
    }
    // A filter time above 4 stays; the switch off leaves the field and the set alone.
    m_tune->ltm.ltmSpatialFilterTime = 9;
    ASSERT_EQ(ISP_LTM20_Initial(m_ctx), 0);
    EXPECT_EQ((W(ISP_LTM20_BASE) >> 8) & 31u, 9u);
    m_tune->ltm.ltmTuneEnable = 0;
    m_tune->ltm.ltmSpatialFilterTime = 2;
    ASSERT_EQ(ISP_LTM20_Initial(m_ctx), 0);
    EXPECT_EQ(m_tune->ltm.ltmSpatialFilterTime, 2u);
    EXPECT_EQ((W(ISP_LTM20_BASE) >> 8) & 31u, 9u);
}

TEST_F(LtmBlock, StatisticsSkipsFollowTheFrameSize)
{
    struct Case {
        u16 w, h;
    };
    // The largest case has 7680 x 4320 = 33177600 pixels, above 2^24 = 16777216; halving both axes
    // leaves 8294400.
    for (const Case &c : {Case{1920, 1080}, Case{4224, 3136}, Case{7680, 4320}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        m_ctx->share->displayWidth = c.w;
        m_ctx->share->displayHeight = c.h;
        ASSERT_EQ(ISP_LTM20_Initial(m_ctx), 0);
        // All three stay well below 2^24 samples at a skip of 2.
        EXPECT_EQ((W(ISP_LTM20_BASE) >> 24) & 0xFFu, 3u);
        EXPECT_EQ((W(ISP_LTM20_BASE) >> 16) & 0xFFu, 3u);
    }
}

TEST_F(LtmBlock, BypassOrSwitchOffSkipsButQueuesAll41Words)
{
    ASSERT_EQ(ISP_LTM20_Initial(m_ctx), 0);
    struct Case {
        u8 tune;
        u32 bypass;
        s32 ret;
    };
    // The middle case shows that bit 0 follows the bypass mode alone: with the switch off and no
    // bypass it must read 0, although Execute reports nothing to do.
    for (const Case &c : {Case{1, 1, RET_NOTHING_TO_DO}, Case{0, 0, RET_NOTHING_TO_DO}, Case{1, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "switch " << +c.tune << " bypass " << c.bypass);
        m_tune->ltm.ltmTuneEnable = c.tune;
        ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_LTM, c.bypass);
        EXPECT_EQ(ISP_LTM20_Execute(m_ctx), c.ret);
        EXPECT_EQ(W(ISP_LTM20_BASE) & 1u, c.bypass);
        const auto w = Exec_Writes();
        // Fatal on a mismatch, because the loop below indexes all 41 entries.
        ASSERT_EQ(w.size(), 41u);
        for (u32 i = 0; i < 41; ++i) EXPECT_EQ(w[i], std::make_pair(ISP_LTM20_BASE + 4 * i, W(ISP_LTM20_BASE + 4 * i)));
        // Emptied so that the next case counts only its own words.
        Clear_Exec();
    }
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_LTM, 0);
}

TEST_F(LtmBlock, CopiesTheLoopsResultsWithTheInfoLineOnEveryThirdFrame)
{
    ASSERT_EQ(ISP_LTM20_Initial(m_ctx), 0);
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_LTM, 0);
    m_ctx->camId = 0;
    // The loop's results of the frame, its filter time below the hardware's least.
    isp_ltm20_sw_t *sw = ISP_LTM20_SW_Object(m_ctx);
    ASSERT_NE(sw, nullptr);
    sw->outSpatialFilterTime = 3;
    sw->outHistTemporalAlpha = 300;
    sw->outAmplifyAlpha = 1000;
    sw->outMaxGain = 400;
    sw->outMaxLighten = 90;
    sw->outLocalContrast = 700;
    sw->fwdMappingAlpha = 17;
    sw->amplifyStr = 33;
    sw->params.ltmContrastLimitThr = 0x12345;  // cut to 16 bits
    sw->params.ltmContrastLimitStr = 300;
    for (u32 j = 0; j < 65; ++j) sw->curve[j] = 100 * j;
    const std::string line = "CID 0:ltmSpatialFilterTime 5, histTemporalAlpha 300, amplifyalpha 1000,maxGain 400, "
                             "maxLighten 90, fwdMappingAlpha 17, localContrast 700";
    // 10 is not a multiple of 3, so this frame stays silent; it runs before frame 9, whose line
    // would spoil the negative check.
    m_ctx->frameNum = 10;
    ASSERT_EQ(ISP_LTM20_Execute(m_ctx), 0);
    EXPECT_FALSE(Logged(line));
    // The raised time is stored back in the loop's object, which is why the expected line prints 5
    // and not 3.
    EXPECT_EQ(sw->outSpatialFilterTime, 5u);
    EXPECT_EQ(W(ISP_LTM20_AMP) & 0x00FF1FFFu, 1000u | 33u << 16);
    EXPECT_EQ(W(ISP_LTM20_CLIP) & 0x03FFFFFFu, 0x2345u | 300u << 16);
    // Two curve points share a word, the even one low: word 1 holds points 2 and 3, 200 | 300 <<
    // 16.
    for (u32 k = 0; k < 32; ++k) EXPECT_EQ(W(ISP_LTM20_CURVE + 4 * k), 200 * k | (200 * k + 100) << 16) << k;
    // The 65th point has no partner and sits alone in the low half of word 32.
    EXPECT_EQ(W(ISP_LTM20_CURVE + 128) & 0xFFFFu, 6400u);
    EXPECT_EQ(m_ctx->share->ltmGain, 1000u * 400u * 90u);
    // The pool is picked by frame number plus delay, so it has to be cleared before frameNum
    // changes.
    Cmd_Pool_Clear(m_ctx->execPool, m_ctx->frameNum + m_ctx->frameDelay);
    m_ctx->frameNum = 9;
    ASSERT_EQ(ISP_LTM20_Execute(m_ctx), 0);
    EXPECT_TRUE(Logged(line));
    Cmd_Pool_Clear(m_ctx->execPool, m_ctx->frameNum + m_ctx->frameDelay);
}

}  // namespace
