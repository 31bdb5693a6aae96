// The first colour space conversion (fixed coefficients, chroma fields by gain, thirteen words
// every frame) and the HSV stage's bypass.
#include <memory>

#include "csc/csc_10/isp_csc_10.h"
#include "hsv/hsv20/isp_hsv20.h"
#include "isp_submod_test_support.h"
#include "iq_table_ref.h"

namespace {

// Drives the two blocks on a simulated node and compares the register image, the words queued for
// the frame and the event answers. SetUp hangs a tuning record owned by the fixture on the node;
// the tests fill the image, run Initial, then call Execute with a new frame number per case.
// Exec_Entries collects the queued words and empties the queue, so it must follow an Execute
// before the next one is counted. The image and the block state carry over between cases, which
// makes the order of the case tables matter.
class IspCscHsv : public IspBlockTest {
protected:
    void SetUp() override
    {
        IspBlockTest::SetUp();
        m_ctx = Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
        m_tune = std::make_unique<tune_isp_params_t>();
        m_ctx->info->pTuneIsp = m_tune.get();
        m_ctx->frameNum = 5;
    }
    void TearDown() override
    {
        // The node holds a plain pointer into m_tune, so it is dropped before the base class takes
        // the node down.
        m_ctx->info->pTuneIsp = nullptr;
        IspBlockTest::TearDown();
    }
    // Returns a copy of the queued words, or an empty list when no command buffer is current, so a
    // caller sees a wrong size rather than a crash.
    std::vector<cmd_ahb_setting_t> Exec_Entries()
    {
        cmd_buf_t *buf = m_ctx->execPool->pCurCmdBuf.load();
        std::vector<cmd_ahb_setting_t> out;
        if (buf == nullptr) return out;
        const cmd_ahb_setting_t *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(buf);
        // The copy has to come before the clear, because e points into the buffer that the pool is
        // about to take back.
        out.assign(e, e + buf->cmdCnt);
        // The frame is worked out from frameNum, so frameNum must not change between Execute and
        // this call.
        EXPECT_EQ(Cmd_Pool_Clear(m_ctx->execPool, m_ctx->frameNum + m_ctx->frameDelay), 0);
        return out;
    }
    isp_ctx_t *m_ctx = nullptr;
    std::unique_ptr<tune_isp_params_t> m_tune;
};

// Fields of the fifteen interpolated parameters in table order: register, shift, width.
constexpr Field k_fields[15] = {
    {0x83C01810u, 12, 12}, {0x83C01814u, 12, 12}, {0x83C01818u, 12, 12}, {0x83C0181Cu, 12, 12},
    {0x83C01800u, 12, 12}, {0x83C01804u, 12, 12}, {0x83C01808u, 12, 12}, {0x83C0180Cu, 12, 12},
    {0x83C01830u, 0, 12},  {0x83C01820u, 12, 9},  {0x83C01828u, 4, 9},   {0x83C01828u, 16, 9},
    {0x83C0182Cu, 0, 9},   {0x83C0182Cu, 10, 9},  {0x83C0182Cu, 20, 9},
};
// Each coefficient fills bits 0 to 10. The same four registers carry an interpolated field from
// bit 12 up, so neither write may disturb the other.
constexpr u32 k_coefAddr[4] = {0x83C0180Cu, 0x83C01810u, 0x83C0181Cu, 0x83C01820u};
constexpr u32 k_coefVal[4] = {1930, 1654, 1583, 2001};

TEST_F(IspCscHsv, CscFixesFourCoefficientsAndSetsChromaByGain)
{
    // The read-back: every bit set, so kept bits show.
    for (u32 k = 0; k < ISP_CSC_REG_NUM; ++k) ImgRef(m_ctx, ISP_CSC_BASE + 4u * k) = 0xFFFFFFFFu;
    ASSERT_EQ(ISP_CSC_10_Initial(m_ctx), 0);
    // Outside the coefficient bits the read-back must survive. For 0x83C0180C, 0xFFFFFFFF loses
    // its low 11 bits and takes 1930 (0x78A), giving 0xFFFFFF8A.
    for (u32 k = 0; k < ISP_CSC_REG_NUM; ++k) {
        const u32 addr = ISP_CSC_BASE + 4u * k;
        u32 want = 0xFFFFFFFFu;
        for (u32 c = 0; c < 4; ++c)
            if (k_coefAddr[c] == addr) want = (want & ~0x7FFu) | k_coefVal[c];
        EXPECT_EQ(Img(m_ctx, addr), want) << std::hex << addr;
    }
    // Tables: the switch 2 at 1x, 3 at 8x; the weights and gains by gain (WeightU0 600 at 8x).
    std::vector<u32> lo(15), hi(15);
    // Each parameter gets its own value, so two swapped fields would show. Some are wider than
    // their field on purpose: lo[12] is 544, which a 9-bit field holds as 32.
    for (u32 k = 0; k < 15; ++k) {
        lo[k] = 100u + 37u * k;
        hi[k] = 300u + 251u * k;
    }
    hi[9] = 600;
    const auto sw = iq_ref::Table(1, {{1024, {2}}, {8192, {3}}});
    const auto ip = iq_ref::Table(15, {{1024, lo}, {8192, hi}});
    memcpy(&m_tune->csp.cspGainSwitchTab, sw.data(), sw.size() * 4);
    memcpy(&m_tune->csp.cspGainInterpTab, ip.data(), ip.size() * 4);
    struct Case {
        const char *what;
        u8 tune;
        u32 manual;
        u32 gain;
        bool updated;
    } cases[] = {
        {"untuned", 0, 0, 1024, false}, {"1x", 1, 0, 1024, true},   {"between", 1, 0, 5000, true},
        {"8x", 1, 0, 8192, true},       {"manual", 1, 1, 1024, false},
    };
    // The untuned case runs first, on the state left by Initial. The manual case runs last with a
    // 1x gain, so the 8x values must still stand after the loop: parameter 9 would be 433 if
    // manual mode let the 1x table through.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_tune->csp.cspTuneEnable = c.tune;
        ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_CSC, c.manual);
        m_ctx->info->triggerGain = c.gain;
        // Snapshot of the image, compared below when the case must leave it unchanged.
        std::vector<u32> before(ISP_CSC_REG_NUM);
        for (u32 k = 0; k < ISP_CSC_REG_NUM; ++k) before[k] = Img(m_ctx, ISP_CSC_BASE + 4u * k);
        m_ctx->frameNum += 1;
        EXPECT_EQ(ISP_CSC_10_Execute(m_ctx), c.updated ? 0 : RET_NOTHING_TO_DO);
        const auto e = Exec_Entries();
        // The whole register block is queued even when Execute reports nothing to do, so the frame
        // gets the old values again.
        ASSERT_EQ(e.size(), ISP_CSC_REG_NUM);
        for (u32 k = 0; k < ISP_CSC_REG_NUM; ++k) {
            EXPECT_EQ(e[k].regAddr, ISP_CSC_BASE + 4u * k);
            EXPECT_EQ(e[k].value, Img(m_ctx, ISP_CSC_BASE + 4u * k));
        }
        for (u32 c4 = 0; c4 < 4; ++c4) EXPECT_EQ(Bits(Img(m_ctx, k_coefAddr[c4]), 0, 11), k_coefVal[c4]);
        if (!c.updated) {
            for (u32 k = 0; k < ISP_CSC_REG_NUM; ++k) EXPECT_EQ(Img(m_ctx, ISP_CSC_BASE + 4u * k), before[k]);
            continue;
        }
        // The switch is a whole number of which bit 0 counts: 2 gives off, 3 gives on.
        const u32 en = iq_ref::Lookup(sw.data(), 1, c.gain, false)[0];
        EXPECT_EQ(Bits(Img(m_ctx, ISP_CSC_BASE), 24, 1), en & 1u);
        const auto v = iq_ref::Lookup(ip.data(), 15, c.gain, true);
        for (u32 k = 0; k < 15; ++k)
            EXPECT_EQ(Bits(Img(m_ctx, k_fields[k].addr), k_fields[k].shift, k_fields[k].width),
                      v[k] & ((1u << k_fields[k].width) - 1u))
                << "parameter " << k;
        // Register 0x83c01824 is not the block's to write.
        EXPECT_EQ(Img(m_ctx, 0x83C01824u), 0xFFFFFFFFu);
    }
    // At 1x cspChsEn 2 leaves the switch off; at 8x WeightU0 600 is cut to 9 bits.
    EXPECT_EQ(Bits(Img(m_ctx, 0x83C01820u), 12, 9), 88u);
    // Back to tuned mode, since the loop ended in manual mode and the 1x switch value would
    // otherwise be ignored.
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_CSC, 0);
    m_tune->csp.cspTuneEnable = 1;
    m_ctx->info->triggerGain = 1024;
    EXPECT_EQ(ISP_CSC_10_Execute(m_ctx), 0);
    Exec_Entries();
    EXPECT_EQ(Bits(Img(m_ctx, ISP_CSC_BASE), 24, 1), 0u);
    // The block has no event handler.
    EXPECT_EQ(m_ctx->modules[ISP_MOD_CSC]->Handle_Evt, nullptr);
}

TEST_F(IspCscHsv, HsvIsBypassedAtInitialAndSwitchedByItsEvent)
{
    // Every word gets a different value, so a write to the wrong register or a change outside bit
    // 15 is noticed.
    for (u32 k = 0; k < ISP_HSV_REG_NUM; ++k) ImgRef(m_ctx, ISP_HSV_BASE + 4u * k) = 0x12345678u + k;
    const u32 word0 = 0x12345678u & ~(1u << 15);
    ImgRef(m_ctx, ISP_HSV_BASE) = word0;
    // Bypass is turned off first to show that Initial turns it on by itself.
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_HSV, 0);
    ASSERT_EQ(ISP_HSV20_Initial(m_ctx), 0);
    EXPECT_EQ(Img(m_ctx, ISP_HSV_BASE), word0 | (1u << 15));
    // Sends one event and returns its data field afterwards: the answer for a read, the value as
    // sent for an id the block does not know. The handler must return 0 in both situations.
    auto send = [&](u32 id, u32 dirt, u32 data) {
        node_event_t e{META_EVT_STATUS_PENDING, 0, id, dirt, data, 0, nullptr, 0, 0};
        EXPECT_EQ(ISP_HSV20_Handle_Evt(m_ctx, &e), 0);
        return e.data;
    };
    EXPECT_EQ(send(ISP_HSV_EVT_BYPASS, META_EVT_DIRT_READ, 0), 1u);
    struct Case {
        u32 write;  // 0xFFFF: none
        u32 bypass;
    } cases[] = {{0xFFFF, 1}, {2, 0}, {3, 1}, {0x100, 0}};
    Sim_Isp_Test_Journal_Clear();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.write);
        if (c.write != 0xFFFF) send(ISP_HSV_EVT_BYPASS, META_EVT_DIRT_WRITE, c.write);
        // The read is sent with 7, which is neither possible answer, so 0 or 1 must come from the
        // handler. A write counts by bit 0: 2 and 0x100 switch bypass off, 3 switches it on.
        EXPECT_EQ(send(ISP_HSV_EVT_BYPASS, META_EVT_DIRT_READ, 7), c.bypass);
        m_ctx->frameNum += 1;
        EXPECT_EQ(ISP_HSV20_Execute(m_ctx), 0);
        const auto e = Exec_Entries();
        // One word is queued per frame; the rest of the block's registers are neither queued nor
        // changed in the image.
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].regAddr, ISP_HSV_BASE);
        EXPECT_EQ(e[0].value, (word0 & ~(1u << 15)) | (c.bypass << 15));
        for (u32 k = 1; k < ISP_HSV_REG_NUM; ++k) EXPECT_EQ(Img(m_ctx, ISP_HSV_BASE + 4u * k), 0x12345678u + k);
    }
    // The event is not written at once; other ids are left alone.
    EXPECT_TRUE(Direct_Entries().empty());
    EXPECT_EQ(send(0x31802, META_EVT_DIRT_WRITE, 9), 9u);
    // A null event is refused with an error, unlike an unknown id, which is passed over with 0.
    EXPECT_EQ(ISP_HSV20_Handle_Evt(m_ctx, nullptr), RET_BAD_VALUE);
}

}  // namespace
