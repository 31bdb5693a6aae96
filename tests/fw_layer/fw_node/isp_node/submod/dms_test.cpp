// The demosaic block: initial fields and the per-frame update by gain (switches, thirty fields,
// the noise curve), its field events, and IR_PROCESS entering and leaving infrared processing
// only on a change of its flag.
#include "dgn/dgn20/isp_dgn20.h"
#include <memory>

#include "dms/dms10/isp_dms10.h"
#include "iq_table_ref.h"
#include "isp_submod_test_support.h"

namespace {

// Entry k gives the word address, lowest bit and width of tuning parameter k. The order is the
// tuning table's, so one word can turn up far apart: 0x83C0130C holds entry 16 in bits 0 to 15,
// entry 15 in bits 16 to 24 and entry 23 in bits 25 and 26.
constexpr Field k_interp[30] = {
    {0x83C012E0u, 16, 8},  {0x83C012E8u, 16, 16}, {0x83C012E4u, 0, 16},  {0x83C012E8u, 0, 16},
    {0x83C012ECu, 16, 16}, {0x83C012FCu, 0, 16},  {0x83C012ECu, 0, 16},  {0x83C012F8u, 0, 16},
    {0x83C012F0u, 16, 16}, {0x83C01304u, 0, 16},  {0x83C012F4u, 16, 16}, {0x83C01308u, 0, 16},
    {0x83C012F0u, 0, 16},  {0x83C01300u, 0, 16},  {0x83C012F4u, 0, 16},  {0x83C0130Cu, 16, 9},
    {0x83C0130Cu, 0, 16},  {0x83C01314u, 16, 12}, {0x83C01314u, 0, 16},  {0x83C01310u, 16, 12},
    {0x83C01310u, 0, 16},  {0x83C01318u, 0, 32},  {0x83C013A4u, 0, 8},   {0x83C0130Cu, 25, 2},
    {0x83C013A8u, 0, 8},   {0x83C013A8u, 8, 9},   {0x83C013A8u, 24, 8},  {0x83C013A0u, 16, 12},
    {0x83C013A0u, 0, 12},  {0x83C013A4u, 16, 12},
};

// Brings up camera 0 with a zeroed tuning block that the tests fill in. Register checks go through
// the context's register image, read with W.
class IspDms : public IspBlockTest {
protected:
    void SetUp() override
    {
        IspBlockTest::SetUp();
        m_ctx = Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
        m_tune = std::make_unique<tune_isp_params_t>();
        // The context only borrows the tuning block, which m_tune owns. TearDown takes the pointer
        // back before the fixture frees the block.
        m_ctx->info->pTuneIsp = m_tune.get();
        m_ctx->frameNum = 5;
    }
    void TearDown() override
    {
        m_ctx->info->pTuneIsp = nullptr;
        IspBlockTest::TearDown();
    }
    s32 Execute()
    {
        // Each call stands for a new frame, so the first one after SetUp runs as frame 6.
        m_ctx->frameNum += 1;
        const s32 r = ISP_DMS10_Execute(m_ctx);
        // The count has to be taken before the pool is cleared for this frame. A missing current
        // buffer counts as 0 commands.
        cmd_buf_t *buf = m_ctx->execPool->pCurCmdBuf.load();
        m_lastCount = buf != nullptr ? buf->cmdCnt : 0u;
        EXPECT_EQ(Cmd_Pool_Clear(m_ctx->execPool, m_ctx->frameNum + m_ctx->frameDelay), 0);
        return r;
    }
    // Returns the event's data after handling: the value as limited for a write, the field's value
    // for a read.
    u32 Send(u32 id, u32 dirt, u32 data)
    {
        node_event_t e{META_EVT_STATUS_PENDING, 0, id, dirt, data, 0, nullptr, 0, 0};
        EXPECT_EQ(ISP_DMS10_Handle_Evt(m_ctx, &e), 0);
        return e.data;
    }
    u32 W(u32 addr) { return Img(m_ctx, addr); }
    // Gives the block's image words a known value, so that bits the code leaves alone can be told
    // from bits it writes.
    void Fill(u32 v)
    {
        for (u32 k = 0; k < ISP_DMS_REG_NUM; ++k) ImgRef(m_ctx, ISP_DMS_BASE + 4u * k) = v;
    }
    std::vector<u32> Words()
    {
        std::vector<u32> w(ISP_DMS_REG_NUM);
        for (u32 k = 0; k < ISP_DMS_REG_NUM; ++k) w[k] = W(ISP_DMS_BASE + 4u * k);
        return w;
    }
    isp_ctx_t *m_ctx = nullptr;
    std::unique_ptr<tune_isp_params_t> m_tune;
    u32 m_lastCount = 0;
};

TEST_F(IspDms, UntunedTouchesOnlyTheBypassBit)
{
    Fill(0x5A5A5A5Au);
    m_tune->dms.dmsTuneEnable = 0;
    // A non-zero value that Initial would have to put in a register if it ignored the disabled
    // tuning; the comparison with the earlier words shows that it does not.
    m_tune->dms.dmsSmallaliasDetThresh = 0x1234;
    const auto before = Words();
    ASSERT_EQ(ISP_DMS10_Initial(m_ctx), 0);
    EXPECT_EQ(Words(), before);
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_DMS, 1);
    EXPECT_EQ(Execute(), RET_NOTHING_TO_DO);
    // The whole register block is queued even when the return value says there was nothing to do.
    EXPECT_EQ(m_lastCount, ISP_DMS_REG_NUM);
    auto want = before;
    // Bit 5 is clear in the 0x5A5A5A5A pattern, so setting the bypass must show: word 0 becomes
    // 0x5A5A5A7A and the others keep the pattern.
    want[0] |= 1u << 5;
    EXPECT_EQ(Words(), want);
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_DMS, 0);
}

TEST_F(IspDms, TunedInitialAndPerFrameFieldsByGain)
{
    Fill(0);
    m_tune->dms.dmsTuneEnable = 1;
    // One bit too wide for its 16-bit field, so the leading 1 is cut and 0xABCD is left.
    m_tune->dms.dmsSmallaliasDetThresh = 0x1ABCD;
    m_tune->dms.dmsBdOption = 3;
    m_tune->dms.dmsDuShOffset = 200;
    ASSERT_EQ(ISP_DMS10_Initial(m_ctx), 0);
    EXPECT_EQ(W(0x83C012E4u), 0xABCDu << 16);
    // Of the option value 3 only bit 0 is taken, and it lands in bit 3. The image started at zero,
    // so comparing the full word also shows that Initial set nothing else in it.
    EXPECT_EQ(W(0x83C012E0u), 1u << 3);
    EXPECT_EQ(W(0x83C01308u), 200u << 16);
    std::vector<u32> lo(30), hi(30), nlo(128), nhi(128);
    for (u32 k = 0; k < 30; ++k) {
        // Even the low row overflows the narrow fields: parameter 22 is 3 + 17 * 22 = 377, which
        // an 8-bit field keeps as 121.
        lo[k] = 3u + 17u * k;
        hi[k] = 70000u + 977u * k;  // beyond 16 bits: cut (the sharpen strength keeps it whole)
    }
    for (u32 k = 0; k < 128; ++k) {
        nlo[k] = k + 1u;
        // Above one byte from the start, so the curve bytes are cut too: 300 is stored as 44.
        nhi[k] = 300u + k;
    }
    // Each row is a gain followed by its three switches. Values 2 and 3 check that bit 0 alone
    // counts: the 3 must read as on and the 2 as off.
    const auto sw = iq_ref::Table(3, {{1024, {1, 0, 3}}, {8192, {2, 1, 0}}});
    const auto ip = iq_ref::Table(30, {{1024, lo}, {8192, hi}});
    const auto np = iq_ref::Table(128, {{1024, nlo}, {8192, nhi}});
    // The byte count comes from the reference table, so the tuning member has to be large enough
    // for the whole of it.
    memcpy(&m_tune->dms.dmsGainSwitchTab, sw.data(), sw.size() * 4);
    memcpy(&m_tune->dms.dmsGainInterpTab, ip.data(), ip.size() * 4);
    memcpy(&m_tune->dms.dmsNpLutTab, np.data(), np.size() * 4);
    // An event-only field survives the update.
    Send(0x31116, META_EVT_DIRT_WRITE, 1);
    // 1024 and 8192 fall exactly on the table rows, while 4000 lies between them and needs
    // interpolation.
    for (u32 gain : {1024u, 4000u, 8192u}) {
        SCOPED_TRACE(gain);
        m_ctx->info->triggerGain = gain;
        EXPECT_EQ(Execute(), 0);
        EXPECT_EQ(m_lastCount, ISP_DMS_REG_NUM);
        // Looked up with the interpolation flag off, unlike the two numeric tables below, since a
        // switch has no value between on and off.
        const auto s = iq_ref::Lookup(sw.data(), 3, gain, false);
        const auto v = iq_ref::Lookup(ip.data(), 30, gain, true);
        const auto n = iq_ref::Lookup(np.data(), 128, gain, true);
        EXPECT_EQ(Bits(W(0x83C012E0u), 2, 1), s[0] & 1u);
        EXPECT_EQ(Bits(W(0x83C012E0u), 0, 1), s[1] & 1u);
        EXPECT_EQ(Bits(W(0x83C013A4u), 8, 1), s[2] & 1u);
        for (u32 k = 0; k < 30; ++k)
            EXPECT_EQ(Bits(W(k_interp[k].addr), k_interp[k].shift, k_interp[k].width),
                      Bits(v[k], 0, k_interp[k].width))
                << "parameter " << k;
        // The 128 curve points are packed four to a word, lowest index in the lowest byte. The 32
        // words run from 0x83C01320 to 0x83C0139C, just before the parameter fields at 0x83C013A0.
        for (u32 k = 0; k < 32; ++k)
            EXPECT_EQ(W(0x83C01320u + 4u * k), (n[4 * k] & 0xFFu) | (n[4 * k + 1] & 0xFFu) << 8 |
                                                   (n[4 * k + 2] & 0xFFu) << 16 | (n[4 * k + 3] & 0xFFu) << 24);
        // The initial fields and the event-only bits stay.
        EXPECT_EQ(Bits(W(0x83C012E4u), 16, 16), 0xABCDu);
        EXPECT_EQ(Bits(W(0x83C01308u), 16, 16), 200u);
        EXPECT_EQ(Bits(W(0x83C012E0u), 3, 1), 1u);
        // This bit sits directly above the 9-bit field in bits 8 to 16 of the same word, so a
        // parameter written one bit too wide would disturb it.
        EXPECT_EQ(Bits(W(0x83C013A8u), 17, 1), 1u);
        // No parameter or curve point maps to this word, so it keeps the zero from Fill.
        EXPECT_EQ(W(0x83C0131Cu), 0u);
    }
    m_ctx->info->triggerGain = 1024;
    Execute();
    // Going back down from 8192 must reload the low row. Its first points 1, 2, 3 and 4 give a
    // literal that checks the byte order without the lookup helper.
    EXPECT_EQ(W(0x83C01320u), 0x04030201u);
}

TEST_F(IspDms, FieldEvents)
{
    Fill(0);
    Sim_Isp_Test_Journal_Clear();
    // 20000 is above the limit of 16384, and the sender gets the limited value back. The image and
    // the simulated register both hold 0x4000 straight away, with no frame run in between.
    EXPECT_EQ(Send(0x31106, META_EVT_DIRT_WRITE, 20000), 16384u);
    EXPECT_EQ(W(0x83C01318u), 0x4000u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C01318u), 0x4000u);
    // The logged offset is in bytes from the block's first word: 0x1318 - 0x12E0 = 0x38 = 56.
    EXPECT_TRUE(Logged("dms_shp_str_slp: write :0x83c01318 0x4000 offset 56"));
    EXPECT_EQ(Send(0x31110, META_EVT_DIRT_WRITE, 77), 77u);
    EXPECT_EQ(Bits(W(0x83C012F0u), 16, 16), 77u);
    EXPECT_EQ(Send(0x31110, META_EVT_DIRT_READ, 0), 77u);
    // Reads of wide fields above their range are reported at the bound, the word unchanged.
    ImgRef(m_ctx, 0x83C012F0u) = 0x03E80000u;  // du slope 1000
    EXPECT_EQ(Send(0x31110, META_EVT_DIRT_READ, 0), 255u);
    EXPECT_TRUE(Logged("The para (1000) is limited to [0, 255]."));
    EXPECT_EQ(W(0x83C012F0u), 0x03E80000u);
    // This field fills the whole word, so it can hold 70000, yet the read answers with the bound
    // of 16384.
    ImgRef(m_ctx, 0x83C01318u) = 70000u;
    EXPECT_EQ(Send(0x31106, META_EVT_DIRT_READ, 0), 16384u);
    ImgRef(m_ctx, 0x83C01314u) = 4000u << 16;
    EXPECT_EQ(Send(0x3111b, META_EVT_DIRT_READ, 0), 1024u);
    ImgRef(m_ctx, 0x83C0130Cu) = 3u << 25;  // a narrow field reads as it is
    EXPECT_EQ(Send(0x31117, META_EVT_DIRT_READ, 0), 3u);
    // The limit here is the largest value of the 5-bit field in bits 8 to 12.
    EXPECT_EQ(Send(0x31102, META_EVT_DIRT_WRITE, 40), 31u);
    EXPECT_EQ(Bits(W(0x83C012E0u), 8, 5), 31u);
    // The bypass switch; an id past the range untouched.
    Send(0x31101, META_EVT_DIRT_WRITE, 1);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_DMS), 1u);
    Send(0x31101, META_EVT_DIRT_WRITE, 0);
    EXPECT_EQ(Send(0x31127, META_EVT_DIRT_WRITE, 9), 9u);
}

// IR_PROCESS saves and bypasses only when its flag goes to 1, restores only when it leaves 1.
TEST_F(IspDms, IrProcessEntersAndLeavesOnlyOnAChange)
{
    // The modules whose bypass bits infrared processing sets.
    const u32 bits[] = {ISP_MOD_DMS, ISP_MOD_CCM, ISP_MOD_DPF, ISP_MOD_CMB};
    struct Case {
        const char *what;
        // Flag values sent in this order. In "1, 1, 0" the second 1 must not save again, or the
        // final 0 would restore a word that already has the infrared bits. In "0, 1, 2" the 2
        // leaves infrared just as a 0 would.
        std::vector<u32> writes;
        bool inIr;  // the four bits set by IR_PROCESS at the end
    } cases[] = {
        {"0 alone", {0}, false},
        {"1", {1}, true},
        {"1 then 0", {1, 0}, false},
        {"1, 1, 0", {1, 1, 0}, false},
        {"0, 1, 2", {0, 1, 2}, false},
        {"1, 0, 1", {1, 0, 1}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Leave any state from the case before, then a camera with Q2L's, CLUT's and HSV's bits set.
        Send(ISP_DMS_EVT_IR_PROCESS, META_EVT_DIRT_WRITE, 0);
        // Must follow the event above: leaving infrared writes the saved word back and would undo
        // this clearing.
        g_ispGlobalSharedInfo.bypassMode[m_ctx->camId] = 0;
        for (u32 t : {ISP_MOD_Q2L, ISP_MOD_CLUT, ISP_MOD_HSV}) ISP_Submod_Set_Bypass_Mode(m_ctx, t, 1);
        const u32 before = g_ispGlobalSharedInfo.bypassMode[m_ctx->camId];
        // With a non-zero starting word, restoring it cannot be mistaken for merely clearing it.
        ASSERT_NE(before, 0u);
        isp_dgn20_t *dgn = ISP_DGN20_Object(m_ctx);
        ASSERT_NE(dgn, nullptr);
        dgn->wbEnable = 1;
        for (u32 w : c.writes) Send(ISP_DMS_EVT_IR_PROCESS, META_EVT_DIRT_WRITE, w);
        // A read gives the last value written, not whether infrared is active: after "0, 1, 2" it
        // is 2.
        EXPECT_EQ(Send(ISP_DMS_EVT_IR_PROCESS, META_EVT_DIRT_READ, 0), c.writes.back() & 0xFFu);
        for (u32 t : {ISP_MOD_Q2L, ISP_MOD_CLUT, ISP_MOD_HSV}) EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, t), 1u) << t;
        // Infrared processing switches DGN's white-balance gains off, and leaving it on again.
        EXPECT_EQ(dgn->wbEnable, c.inIr ? 0u : 1u);
        if (c.inIr) {
            for (u32 t : bits) EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, t), 1u) << t;
        } else {
            // Compares the full bypass word, so a bit wrongly left set for another module would
            // show as well.
            EXPECT_EQ(g_ispGlobalSharedInfo.bypassMode[m_ctx->camId], before);
        }
    }
    // A bypass change made while in infrared processing is undone on leaving it.
    Send(ISP_DMS_EVT_IR_PROCESS, META_EVT_DIRT_WRITE, 0);
    const u32 before = g_ispGlobalSharedInfo.bypassMode[m_ctx->camId];
    Send(ISP_DMS_EVT_IR_PROCESS, META_EVT_DIRT_WRITE, 1);
    // HSV's bit is still set from the last case and so is part of the saved word. Clearing it here
    // must not outlast the return to flag 0.
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_HSV, 0);
    Send(ISP_DMS_EVT_IR_PROCESS, META_EVT_DIRT_WRITE, 0);
    EXPECT_EQ(g_ispGlobalSharedInfo.bypassMode[m_ctx->camId], before);
    // The bypass word is global state, so it is cleared for the tests that follow.
    g_ispGlobalSharedInfo.bypassMode[m_ctx->camId] = 0;
}

}  // namespace
