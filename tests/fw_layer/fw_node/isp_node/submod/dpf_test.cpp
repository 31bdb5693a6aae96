// The colour-fringe filter: its geometry by the displayed size (at Initial and on the frame a size
// change is reported, whatever the switches), the off-centre multiplier, the per-frame fields and
// strength curve by gain, and its field events.
#include <memory>

#include "dpf/dpf10/isp_dpf10.h"
#include "iq_table_ref.h"
#include "isp_submod_test_support.h"

namespace {

// The normalisation shift of the squared half diagonal, as the geometry rule states it.
u32 Ref_Shift(u32 w, u32 h)
{
    // For 1920x1080 the squared half diagonal is 960 * 960 + 540 * 540 = 1213200, and dividing by
    // 65535 with rounding gives c = 19.
    const uint64_t hw = w >> 1, hh = h >> 1;
    const uint32_t c = static_cast<uint32_t>((hh * hh + hw * hw + 32767u) / 65535u);
    uint32_t b = 0;
    // Counts the bits of c, 5 for 19. A size of zero has none, so the count is raised to 1.
    for (uint32_t v = c; v != 0; v >>= 1) ++b;
    if (b == 0) b = 1;
    // The ratio of 2^b to c, scaled by 1024; the test for zero avoids dividing by it.
    const uint32_t q = c == 0 ? 0 : (1024u << b) / c;
    // 1536 stands for a ratio of 1.5. For c = 19 the ratio is 32768 / 19 = 1724, so the smaller
    // shift 4 is taken. For 4224x3136, c is 106 and the ratio 1236, so b = 7 stays.
    return q <= 1536u ? b : b - 1u;
}

// Camera 0 with a zeroed tuning block. The displayed size and its change flag are set separately,
// because the tests need one without the other.
class IspDpf : public IspBlockTest {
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
        m_ctx->info->pTuneIsp = nullptr;
        // The change flag is in the shared state, so a test that ends with it set must not pass it
        // on.
        m_ctx->share->displaySizeChanged = 0;
        IspBlockTest::TearDown();
    }
    // Stores the size but does not report a change, so Execute goes on using the old geometry
    // until displaySizeChanged is set.
    void Size(u16 w, u16 h)
    {
        m_ctx->share->displayWidth = w;
        m_ctx->share->displayHeight = h;
    }
    s32 Execute()
    {
        // Runs the block as a new frame and takes the command count before the pool is cleared.
        m_ctx->frameNum += 1;
        const s32 r = ISP_DPF10_Execute(m_ctx);
        cmd_buf_t *buf = m_ctx->execPool->pCurCmdBuf.load();
        m_lastCount = buf != nullptr ? buf->cmdCnt : 0u;
        EXPECT_EQ(Cmd_Pool_Clear(m_ctx->execPool, m_ctx->frameNum + m_ctx->frameDelay), 0);
        return r;
    }
    u32 W(u32 addr) { return Img(m_ctx, addr); }
    isp_ctx_t *m_ctx = nullptr;
    std::unique_ptr<tune_isp_params_t> m_tune;
    u32 m_lastCount = 0;
};

TEST_F(IspDpf, GeometryFollowsTheDisplayedSize)
{
    // The expected half sizes are rounded down but never below 1, so sizes 0 and 1 both give 1.
    // 16383 gives 8191, which just fills a 13-bit field.
    struct Case {
        u16 w, h;
        u32 shift, hw, hh;
    } cases[] = {
        {1920, 1080, 4, 960, 540}, {4224, 3136, 7, 2112, 1568}, {1280, 720, 3, 640, 360},
        {0, 0, 1, 1, 1},           {1, 1, 1, 1, 1},             {16383, 16383, Ref_Shift(16383, 16383), 8191, 8191},
        {640, 480, Ref_Shift(640, 480), 320, 240},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // Checks the reference rule against the literal shifts in the table before the block
        // itself is compared with them.
        EXPECT_EQ(c.shift, Ref_Shift(c.w, c.h));
        // Only the shift field, bits 24 to 28, starts at zero. The ones around it show whether
        // writing the geometry spills into the bypass bit or the saturation strength.
        ImgRef(m_ctx, ISP_DPF_BASE) = 0xE0FFFFFFu;
        ImgRef(m_ctx, ISP_DPF_BASE + 4) = 0;
        Size(c.w, c.h);
        ASSERT_EQ(ISP_DPF10_Initial(m_ctx), 0);
        EXPECT_EQ(Bits(W(ISP_DPF_BASE), 24, 5), c.shift);
        EXPECT_EQ(W(ISP_DPF_BASE + 4), c.hw | (c.hh << 16));
        EXPECT_EQ(W(ISP_DPF_BASE) & 0xE0FF0000u, 0xE0FF0000u);  // bypass and saturation kept
    }
    EXPECT_EQ(Ref_Shift(1920, 1080), 4u);
    // The last case, 640x480, leaves its halves behind: 320 in the low half and 240 in the high
    // half.
    EXPECT_EQ(W(ISP_DPF_BASE + 4), 240u << 16 | 320u);
}

TEST_F(IspDpf, SizeChangeReachesTheGeometryAlsoInManualModeAndUntuned)
{
    Size(1920, 1080);
    ASSERT_EQ(ISP_DPF10_Initial(m_ctx), 0);
    // 0x021C is 540 and 0x03C0 is 960. The mask keeps the two 13-bit halves and drops the bits
    // between and above them, where the debug mode is stored.
    EXPECT_EQ(W(ISP_DPF_BASE + 4) & 0x1FFF1FFFu, 0x021C03C0u);
    struct Case {
        const char *what;
        u8 tune;
        u32 manual;
    } cases[] = {{"untuned", 0, 0}, {"manual", 1, 1}, {"tuned", 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_tune->dpf.dpfTuneEnable = c.tune;
        ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_DPF, c.manual);
        Size(1280, 720);
        // The new size is already stored here, so the first run shows that it is the flag, not the
        // size, that starts the update.
        m_ctx->share->displaySizeChanged = 0;
        Execute();
        EXPECT_EQ(Bits(W(ISP_DPF_BASE), 24, 5), 4u);  // no change reported: old geometry
        m_ctx->share->displaySizeChanged = 1;
        Execute();
        // Untuned and manual frames also have to queue the full block, or the new geometry would
        // not reach the hardware.
        EXPECT_EQ(m_lastCount, ISP_DPF_REG_NUM);
        EXPECT_EQ(Bits(W(ISP_DPF_BASE), 24, 5), 3u);
        EXPECT_EQ(W(ISP_DPF_BASE + 4) & 0x1FFF1FFFu, 360u << 16 | 640u);
        m_ctx->share->displaySizeChanged = 0;
        Size(1920, 1080);
        // Called directly to bring back the 1920x1080 geometry without running a frame. Otherwise
        // the next case would find shift 3 where it expects the old 4.
        ISP_DPF10_Size_Config_Update(m_ctx);
    }
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_DPF, 0);
}

TEST_F(IspDpf, MultiplierFieldsAndCurveByGain)
{
    // Starting from ones, a field that is not written stays visibly full.
    for (u32 k = 0; k < ISP_DPF_REG_NUM; ++k) ImgRef(m_ctx, ISP_DPF_BASE + 4u * k) = 0xFFFFFFFFu;
    Size(1920, 1080);
    m_tune->dpf.dpfTuneEnable = 0;
    m_tune->dpf.dpfOffCenMult = 0x12345u;
    ASSERT_EQ(ISP_DPF10_Initial(m_ctx), 0);
    // While untuned, the multiplier does not come from dpfOffCenMult, whose low 16 bits would read
    // 0x2345.
    EXPECT_EQ(Bits(W(ISP_DPF_BASE), 0, 16), 0xB0C4u);
    EXPECT_EQ(W(0x83C01528u), 0xFFFFFFFFu);  // untuned: parameter fields keep their read-back
    EXPECT_EQ(Execute(), RET_NOTHING_TO_DO);
    EXPECT_EQ(W(0x83C01528u), 0xFFFFFFFFu);
    m_tune->dpf.dpfTuneEnable = 1;
    // Initial has to run again after the tuning is enabled for the tuned multiplier to be loaded.
    // 0x12345 is cut to 16 bits.
    ASSERT_EQ(ISP_DPF10_Initial(m_ctx), 0);
    EXPECT_EQ(Bits(W(ISP_DPF_BASE), 0, 16), 0x2345u);
    std::vector<u32> lo(23), hi(23), clo(33), chi(33);
    for (u32 k = 0; k < 23; ++k) {
        // The last parameter has an 8-bit field, so its low-row value 10 + 50 * 22 = 1110 is
        // stored as 86.
        lo[k] = 10u + 50u * k;
        hi[k] = 5000u + 13u * k;  // beyond 12 bits: cut
    }
    for (u32 k = 0; k < 33; ++k) {
        clo[k] = k;
        // Starts above one byte, so the curve points are cut as well: 0x107 is stored as 7.
        chi[k] = 0x100u + 7u * k;
    }
    // Two distinct bytes that give the literal 0x00340012 checked at the end, which shows which
    // half the even point takes.
    clo[0] = 0x12;
    clo[1] = 0x34;
    const auto ip = iq_ref::Table(23, {{1024, lo}, {8192, hi}});
    const auto lut = iq_ref::Table(33, {{1024, clo}, {8192, chi}});
    memcpy(&m_tune->dpf.dpfGainInterpTab, ip.data(), ip.size() * 4);
    memcpy(&m_tune->dpf.dpfStrLutTab, lut.data(), lut.size() * 4);
    // In tuning order, which differs from the address order. The last entry is the saturation
    // strength, in the block's first word beside the multiplier, shift and bypass.
    const struct {
        u32 addr, shift, width;
    } fields[23] = {
        {0x83C01528u, 16, 12}, {0x83C01528u, 0, 12},  {0x83C01530u, 0, 12},  {0x83C0152Cu, 16, 12},
        {0x83C01534u, 16, 12}, {0x83C01534u, 0, 12},  {0x83C01564u, 0, 12},  {0x83C0153Cu, 0, 12},
        {0x83C01538u, 16, 12}, {0x83C01564u, 16, 12}, {0x83C01548u, 0, 12},  {0x83C01544u, 16, 12},
        {0x83C0154Cu, 16, 12}, {0x83C0154Cu, 0, 12},  {0x83C01554u, 0, 12},  {0x83C01550u, 16, 12},
        {0x83C01558u, 16, 12}, {0x83C01558u, 0, 12},  {0x83C01568u, 0, 12},  {0x83C01560u, 0, 12},
        {0x83C0155Cu, 16, 12}, {0x83C01568u, 16, 12}, {0x83C01520u, 16, 8},
    };
    for (u32 gain : {1024u, 3000u, 8192u}) {
        SCOPED_TRACE(gain);
        m_ctx->info->triggerGain = gain;
        // On for the middle gain only, so the bypass bit is seen going on and off again, while the
        // parameters must be updated in all three frames.
        ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_DPF, gain == 3000u ? 1u : 0u);
        EXPECT_EQ(Execute(), 0);
        EXPECT_EQ(Bits(W(ISP_DPF_BASE), 29, 1), gain == 3000u ? 1u : 0u);
        const auto v = iq_ref::Lookup(ip.data(), 23, gain, true);
        const auto c = iq_ref::Lookup(lut.data(), 33, gain, true);
        for (u32 k = 0; k < 23; ++k)
            EXPECT_EQ(Bits(W(fields[k].addr), fields[k].shift, fields[k].width), v[k] & ((1u << fields[k].width) - 1u))
                << "parameter " << k;
        // 32 of the 33 points are stored two to a word, in bits 0 to 7 and 16 to 23. The words
        // held ones before, so comparing them whole shows that the gaps are written as zero.
        for (u32 k = 0; k < 16; ++k)
            EXPECT_EQ(W(0x83C0156Cu + 4u * k), (c[2 * k] & 0xFFu) | (c[2 * k + 1] & 0xFFu) << 16) << "curve word " << k;
        // The 33rd point has no partner and takes the low byte of a word of its own.
        EXPECT_EQ(W(0x83C015ACu), c[32] & 0xFFu);
        EXPECT_EQ(W(0x83C01540u), 0xFFFFFFFFu);  // not the block's
        EXPECT_EQ(Bits(W(ISP_DPF_BASE), 0, 16), 0x2345u);
    }
    m_ctx->info->triggerGain = 1024;
    Execute();
    EXPECT_EQ(W(0x83C0156Cu), 0x00340012u);
}

TEST_F(IspDpf, FieldEventsAreLimitedAndWrittenAtOnce)
{
    isp_node_t *node = Isp_Node_Of(m_init);
    auto evt = [](u32 id, u32 dirt, u32 data) {
        return node_event_t{META_EVT_STATUS_PENDING, 0, id, dirt, data, 0, nullptr, 0, 0};
    };
    // Known half-size bits below the debug field; they must still be there after the field is
    // written.
    ImgRef(m_ctx, ISP_DPF_BASE + 4) = 0x00001234u;
    Sim_Isp_Test_Journal_Clear();
    node_event_t dbg = evt(0x31303, META_EVT_DIRT_WRITE, 9);
    EXPECT_EQ(ISP_DPF10_Handle_Evt(m_ctx, &dbg), 0);
    EXPECT_EQ(dbg.data, 7u);
    // The limited value 7 goes into bits 29 to 31, which adds 0xE0000000 to the 0x1234 already
    // there.
    EXPECT_EQ(W(ISP_DPF_BASE + 4), 0xE0001234u);
    EXPECT_EQ(Sim_Isp_Test_Reg(ISP_DPF_BASE + 4), 0xE0001234u);
    EXPECT_TRUE(Logged("The para (9) is limited to [0, 7]."));
    EXPECT_TRUE(Logged("dpf_debug_mode: write :0x83c01524 0xe0001234 offset 4"));
    // Collected before the next event, whose own write would otherwise be counted too.
    const auto direct = Direct_Entries();
    ASSERT_EQ(direct.size(), 1u);
    // The saturation strength, an 8-bit field in the first word; a read returns the field.
    node_event_t sat = evt(0x3131a, META_EVT_DIRT_WRITE, 300);
    EXPECT_EQ(ISP_DPF10_Handle_Evt(m_ctx, &sat), 0);
    EXPECT_EQ(sat.data, 255u);
    node_event_t rd = evt(0x3131a, META_EVT_DIRT_READ, 0);
    EXPECT_EQ(ISP_DPF10_Handle_Evt(m_ctx, &rd), 0);
    EXPECT_EQ(rd.data, 255u);
    // 4000 is within the 12-bit maximum of 4095, so it is stored as sent.
    node_event_t purple = evt(0x31319, META_EVT_DIRT_WRITE, 4000);
    EXPECT_EQ(ISP_DPF10_Handle_Evt(m_ctx, &purple), 0);
    EXPECT_EQ(Bits(W(0x83C01568u), 16, 12), 4000u);
    // The retired id: logged, value untouched, handled by the node.
    node_event_t old = evt(0x31302, META_EVT_DIRT_WRITE, 55);
    // Sent through the node's entry point instead of the block's handler, since the final event
    // status is checked as well.
    EXPECT_EQ(ISP_API_Handle_Evt(node, &old), 0);
    EXPECT_EQ(old.data, 55u);
    EXPECT_EQ(old.status, (u32)META_EVT_STATUS_HANDLED);
    EXPECT_TRUE(Logged("This API is no longer supported"));
    // Bypass through the switch; an id past the block's range is left alone.
    node_event_t byp = evt(0x31301, META_EVT_DIRT_WRITE, 1);
    EXPECT_EQ(ISP_DPF10_Handle_Evt(m_ctx, &byp), 0);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_DPF), 1u);
    // The id directly after the saturation strength's 0x3131a.
    node_event_t past = evt(0x3131b, META_EVT_DIRT_WRITE, 3);
    EXPECT_EQ(ISP_DPF10_Handle_Evt(m_ctx, &past), 0);
    EXPECT_EQ(past.data, 3u);
    EXPECT_EQ(ISP_DPF10_Handle_Evt(m_ctx, nullptr), RET_BAD_VALUE);
}

}  // namespace
