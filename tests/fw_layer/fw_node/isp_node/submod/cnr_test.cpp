// CNR: image centre at Initial and on size changes, the tuned fields, curves and radial table,
// its skipped updates, and its events including the radial row load.
#include "cnr/cnr10/isp_cnr10.h"
#include "raw_corr_test_support.h"

namespace {

constexpr u32 k_centre = 0x83C019F8u, k_radial = 0x83C019FCu;

// One curve occupies two words at addr with four knots, each width bits wide and held to clip.
// offsetParam is the place of the first knot in the interpolated row, and switchParam the place of
// the first of two step codes in the switch row; the second code follows it.
struct CurveRef {
    u32 addr, width, clip, offsetParam, switchParam;
};
// Luma noise, saturation filter, difference filter, UV blend, false-colour suppression.
constexpr CurveRef k_curveRefs[] = {{0x83C01A40u, 11, 1024, 1, 0},
                                    {0x83C01A54u, 10, 512, 5, 2},
                                    {0x83C01A5Cu, 11, 1024, 9, 4},
                                    {0x83C01A70u, 11, 1024, 16, 6},
                                    {0x83C01A78u, 11, 1024, 20, 8}};

// Fills the three tuning tables with generated rows and predicts the register fields by looking up
// the same rows in the reference. Fields are checked in the batch that Execute queues, in the
// register image through R and Knots, and for events in the journal of direct writes. Tests drop a
// queued batch before they examine the next one.
class Cnr : public RawCorrTest {
protected:
    static rcref::Table Sw() { return Two_Rows(10, 1024, 8192, 2, 3, 0x7); }
    static rcref::Table Ip() { return Two_Rows(24, 1024, 8192, 20, 120, 0xFF); }
    // Rows of radial entries; entry 0 of each row above 16 bits.
    static rcref::Table Radial()
    {
        rcref::Table t = Two_Rows(33, 1024, 8192, 300, 900, 0xFFF);
        // Word 0 precedes the rows, and a row is its key plus 33 entries, 34 words. Both rows get
        // the same oversized entry 0, so a blend between them stays above 16 bits at any gain.
        t.words[1 + 1] = 0x12345u;
        t.words[1 + 34 + 1] = 0x12345u;
        return t;
    }
    void Tables(u32 dynamicType = 0)
    {
        Fill(m_tune->cnr.cnrSwitchTab, Sw());
        Fill(m_tune->cnr.cnrInterpTab, Ip());
        Fill(m_tune->cnr.cnrRadialLutTab, Radial());
        m_tune->cnr.dynamicType = dynamicType;
        m_tune->cnr.cnrTuneEnable = 1;
    }
    // The first word holds knots 1 and 2 and the second knots 3 and 4, each pair at bits 0 and 16.
    // They come from the register image, so they stay readable after a batch is dropped.
    void Knots(const CurveRef &c, u32 &t1, u32 &t2, u32 &t3, u32 &t4)
    {
        t1 = F(R(c.addr), 0, c.width), t2 = F(R(c.addr), 16, c.width);
        t3 = F(R(c.addr + 4), 0, c.width), t4 = F(R(c.addr + 4), 16, c.width);
    }
};

TEST_F(Cnr, CentreAtInitialAndOnSizeChangedFramesOnly)
{
    Board();
    // Written before Initial so that the top four bits of each half hold ones. The centre update
    // must keep them while it enters 1920 / 2 = 960 and 1080 / 2 = 540.
    ASSERT_EQ(Sim_Isp_Reg_Write(k_centre, 0xF000F000u), 0);
    Camera(1920, 1080);
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    EXPECT_EQ(Sim_Isp_Test_Reg(k_centre), 0xF000F000u | 960u | 540u << 16);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C019F0u) & 1u, 1u);
    m_ctx->share->displayWidth = 1280;
    m_ctx->share->displayHeight = 720;
    // The new size alone changes nothing: without displaySizeChanged the old centre is sent again.
    // RET_NOTHING_TO_DO is masked out because no tuning is enabled here, and any other result bit
    // would still fail.
    EXPECT_EQ(ISP_CNR10_Execute(m_ctx) & ~RET_NOTHING_TO_DO, 0);
    EXPECT_EQ(Batch_Word(k_centre), 0xF000F000u | 960u | 540u << 16);
    Drop_Batch();
    m_ctx->share->displaySizeChanged = 1;
    EXPECT_EQ(ISP_CNR10_Execute(m_ctx) & ~RET_NOTHING_TO_DO, 0);
    m_ctx->share->displaySizeChanged = 0;
    EXPECT_EQ(Batch_Word(k_centre), 0xF000F000u | 640u | 360u << 16);
}

TEST_F(Cnr, TunedFieldsCurvesAndRadialTable)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    struct Case {
        u32 dynamicType, gain, lux, key;
    } cases[] = {{0, 5000, 100, 5000}, {1, 100, 3000, 3000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dynamicType);
        Tables(c.dynamicType);
        m_ctx->info->triggerGain = c.gain;
        m_ctx->info->luxIndex = c.lux;
        EXPECT_EQ(ISP_CNR10_Execute(m_ctx), 0);
        // Step codes are taken from a row without interpolation, since a code halfway between two
        // others is not a step halfway between them. Offsets and radial entries are interpolated.
        const auto s = rcref::Lookup(Sw(), c.key, false);
        const auto p = rcref::Lookup(Ip(), c.key, true);
        const auto rad = rcref::Lookup(Radial(), c.key, true);
        ASSERT_EQ(Batch().size(), ISP_CNR10_REG_NUM);
        EXPECT_EQ(F(Batch_Word(0x83C01A3Cu), 16, 14), p[0]);
        for (const CurveRef &cr : k_curveRefs) {
            SCOPED_TRACE(cr.addr);
            auto clip = [&](u32 t) { return t > cr.clip ? cr.clip : t; };
            // Limits are applied after the additions, so a clipped knot does not shorten the next
            // one's sum. Knot 3 repeats knot 2, which leaves the middle segment empty.
            const u32 t1 = p[cr.offsetParam], t2 = t1 + rcref::Step(s[cr.switchParam]);
            const u32 t4 = t2 + rcref::Step(s[cr.switchParam + 1]);
            const u32 m = (1u << cr.width) - 1u;
            EXPECT_EQ(Batch_Word(cr.addr) & (m | m << 16), clip(t1) | clip(t2) << 16);
            EXPECT_EQ(Batch_Word(cr.addr + 4) & (m | m << 16), clip(t2) | clip(t4) << 16);
        }
        EXPECT_EQ(Batch_Word(0x83C01A48u) & 0x03FF03FFu, p[2] | p[3] << 16);
        EXPECT_EQ(F(Batch_Word(0x83C01A4Cu), 16, 9), p[6]);
        EXPECT_EQ(Batch_Word(0x83C01A50u) & 0x01FF01FFu, p[7] | p[8] << 16);
        EXPECT_EQ(Batch_Word(0x83C019F4u) & 0x03FFFFFFu, p[13] << 16 | p[14]);
        EXPECT_EQ(F(Batch_Word(0x83C019F0u), 4, 4), p[15] & 0xF);
        EXPECT_EQ(Batch_Word(0x83C01A84u) & 0x1FFu, p[23]);
        // The even entry is not masked: its upper bits show in the odd entry's half.
        EXPECT_GT(rad[0], 0xFFFFu);
        EXPECT_EQ(Batch_Word(k_radial), rad[0] | rad[1] << 16);
        for (u32 k = 1; k < 16; ++k) EXPECT_EQ(Batch_Word(k_radial + 4 * k), rad[2 * k] | rad[2 * k + 1] << 16) << k;
        // The 33rd entry has no partner and sits in the low 12 bits of the word whose bits 16..29
        // hold the first interpolated parameter, so both updates must preserve each other's field.
        EXPECT_EQ(F(Batch_Word(0x83C01A3Cu), 0, 12), rad[32]);
        Drop_Batch();
    }
}

TEST_F(Cnr, SkippedUpdatesSayNothingToDoAndStillSendTheRun)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    Tables();
    m_tune->cnr.cnrTuneEnable = 0;
    const u32 before = R(0x83C01A40u);
    // The whole register run is still queued, from the image as it stands, while the result
    // reports that nothing was recomputed.
    EXPECT_EQ(ISP_CNR10_Execute(m_ctx), RET_NOTHING_TO_DO);
    EXPECT_EQ(Batch().size(), ISP_CNR10_REG_NUM);
    EXPECT_EQ(R(0x83C01A40u), before);
    Drop_Batch();
    m_tune->cnr.cnrTuneEnable = 1;
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_CNR, 1);
    EXPECT_EQ(ISP_CNR10_Execute(m_ctx), RET_NOTHING_TO_DO);
    EXPECT_EQ(Batch().size(), ISP_CNR10_REG_NUM);
    EXPECT_EQ(R(0x83C01A40u), before);
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_CNR, 0);
}

TEST_F(Cnr, CurveEvents)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    u32 d = 0;
    // The bounds follow the curves: code n is a step of 2 to the power n - 1, so 11 gives 1024 and
    // 10 gives 512, the clips of the first and second curve. The read afterwards proves that the
    // limited value was stored.
    struct Case {
        u32 id, value, answer;
        const char *warning;
    } limits[] = {{0x30B05u, 13, 11, "The para (13) is limited to [0, 11]."},
                  {0x30B0Bu, 11, 10, "The para (11) is limited to [0, 10]."},
                  {0x30B09u, 600, 512, "The para (600) is limited to [0, 512]."},
                  {0x30B02u, 20000, 16383, "The para (20000) is limited to [0, 16383]."},
                  {0x30B15u, 2000, 1023, "The para (2000) is limited to [0, 1023]."}};
    for (const Case &c : limits) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Send(c.id, META_EVT_DIRT_WRITE, c.value, &d), 0);
        EXPECT_EQ(d, c.answer);
        EXPECT_TRUE(Logged(c.warning));
        EXPECT_EQ(Send(c.id, META_EVT_DIRT_READ, 0, &d), 0);
        EXPECT_EQ(d, c.answer);
    }
    EXPECT_EQ(F(R(0x83C01A3Cu), 16, 14), 16383u);
    // A MID write after a middle segment closes it; both words written, the lower first.
    const CurveRef &uv = k_curveRefs[3];
    // Step one is 164 - 100 = 64, the middle gap 32 and step two 324 - 196 = 128. Writing code 5
    // makes step one 16, so knot 2 becomes 116, knot 3 joins it, and knot 4 keeps its distance of
    // 128 at 244.
    R(uv.addr) = 100u | 164u << 16;
    R(uv.addr + 4) = 196u | 324u << 16;
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(Send(0x30B19u, META_EVT_DIRT_WRITE, 5, &d), 0);
    u32 t1, t2, t3, t4;
    Knots(uv, t1, t2, t3, t4);
    EXPECT_EQ(t1, 100u);
    EXPECT_EQ(t2, 116u);
    EXPECT_EQ(t3, 116u);
    EXPECT_EQ(t4, 244u);
    const auto direct = Direct_Entries();
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[0].regAddr, uv.addr);
    EXPECT_EQ(direct[1].regAddr, uv.addr + 4);
    EXPECT_EQ(Send(0x30B1Au, META_EVT_DIRT_READ, 0, &d), 0);
    // Code 8 is a step of 128, the distance from 116 to 244. The write to the first step left it
    // alone.
    EXPECT_EQ(d, 8u);
    // OFFSET keeps both codes.
    EXPECT_EQ(Send(0x30B18u, META_EVT_DIRT_WRITE, 1000, &d), 0);
    Knots(uv, t1, t2, t3, t4);
    EXPECT_EQ(t1, 1000u);
    EXPECT_EQ(t2, 1016u);
    EXPECT_EQ(t4, 1024u);  // 1144 clipped
    // A stored level above 256 reads as 256; an offset above the bound reads as the bound.
    ISP_Field_Set(&R(0x83C01A80u), 0, 9, 300);
    EXPECT_EQ(Send(0x30B22u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 256u);
    ISP_Field_Set(&R(0x83C01A54u), 0, 10, 700);
    EXPECT_EQ(Send(0x30B09u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 512u);
}

TEST_F(Cnr, RadialRowLoadIsLimitedToTheStoredRows)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    // Fifteen distinct rows.
    for (u32 r = 0; r < 15; ++r)
        for (u32 j = 0; j < 33; ++j) m_tune->cnr.cnrRadialLutTab.rows[r].params[j] = r * 100 + j;
    // Only two rows are declared valid, yet row 3 loads: the bound is the table's fifteen stored
    // rows, not validSize.
    m_tune->cnr.cnrRadialLutTab.validSize = 2;
    struct Case {
        u32 value, row;
        bool warned;
    } cases[] = {{3, 3, false}, {103, 14, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Sim_Isp_Test_Journal_Clear();
        u32 d = 0;
        EXPECT_EQ(Send(0x30B25u, META_EVT_DIRT_WRITE, c.value, &d), 0);
        EXPECT_EQ(d, c.row);
        EXPECT_EQ(Logged("The para (103) is limited to [0, 14]."), c.warned);
        const auto direct = Direct_Entries();
        // Sixteen words of paired entries, then the word with entry 32. For row 3 the first is 300
        // with 301 in the upper half, and the last carries 332.
        ASSERT_EQ(direct.size(), 17u);
        for (u32 k = 0; k < 16; ++k) {
            EXPECT_EQ(direct[k].regAddr, k_radial + 4 * k);
            EXPECT_EQ(direct[k].value, (c.row * 100 + 2 * k) | (c.row * 100 + 2 * k + 1) << 16);
        }
        EXPECT_EQ(direct[16].regAddr, 0x83C01A3Cu);
        EXPECT_EQ(F(direct[16].value, 0, 12), c.row * 100 + 32);
    }
    u32 d = 0;
    EXPECT_EQ(Send(0x30B25u, META_EVT_DIRT_READ, 9, &d), 0);
    EXPECT_EQ(d, 9u);
    EXPECT_TRUE(Logged("ISP_API_CNR_RADIAL_TABLE read is not supported now"));
    // The LUT id changes nothing either way.
    std::vector<u32> before;
    // A copy of every register image word of the block, to show that neither a write nor a read
    // through this id disturbs any field.
    for (u32 w = 0; w < ISP_CNR10_REG_NUM; ++w) before.push_back(R(0x83C019F0u + 4 * w));
    Sim_Isp_Test_Journal_Clear();
    for (u32 dirt : {META_EVT_DIRT_WRITE, META_EVT_DIRT_READ}) {
        EXPECT_EQ(Send(0x30B26u, dirt, 5, &d), 0);
        EXPECT_EQ(d, 5u);
    }
    EXPECT_EQ(Count_Of(Log_Text(), "ISP_API_CNR_RADIAL_LUT is not supported now"), 2u);
    EXPECT_TRUE(Direct_Entries().empty());
    for (u32 w = 0; w < ISP_CNR10_REG_NUM; ++w) EXPECT_EQ(R(0x83C019F0u + 4 * w), before[w]);
}

TEST_F(Cnr, CurvesKeepTheirOrderForRandomTuningAndEdits)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    // A fixed seed makes each run use the same sequence, so a failing round can be repeated. The
    // generator drops its low eight bits because the low bits of such a sequence repeat after very
    // few steps.
    u32 seed = 777;
    auto rnd = [&](u32 n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (u32 round = 0; round < 50; ++round) {
        rcref::Table sw = Sw(), ip = Ip();
        for (u32 r = 0; r < 2; ++r) {
            // A switch row is a key plus ten codes, a stride of 11, and an interpolated row a key
            // plus 24 values, a stride of 25. Offsets up to 1099 exceed both clips, and gains up
            // to 9215 pass the last key.
            for (u32 j = 0; j < 10; ++j) sw.words[1 + r * 11 + 1 + j] = rnd(12);
            for (const CurveRef &cr : k_curveRefs) ip.words[1 + r * 25 + 1 + cr.offsetParam] = rnd(1100);
        }
        Fill(m_tune->cnr.cnrSwitchTab, sw);
        Fill(m_tune->cnr.cnrInterpTab, ip);
        m_tune->cnr.cnrTuneEnable = 1;
        m_ctx->info->triggerGain = 1024 + rnd(8192);
        EXPECT_EQ(ISP_CNR10_Execute(m_ctx), 0);
        Drop_Batch();
        for (const CurveRef &cr : k_curveRefs) {
            u32 t1, t2, t3, t4;
            Knots(cr, t1, t2, t3, t4);
            EXPECT_LE(t1, t2);
            EXPECT_EQ(t2, t3);
            EXPECT_LE(t3, t4);
            EXPECT_LE(t4, cr.clip);
        }
        const u32 c = rnd(5);
        const u32 firstIds[5] = {0x30B03u, 0x30B09u, 0x30B0Fu, 0x30B18u, 0x30B1Fu};
        // Each first id is a curve's offset and the next two are its step codes. Values up to 1099
        // often lie beyond the limits, so the knots must stay ordered after limited edits too.
        EXPECT_EQ(Send(firstIds[c] + rnd(3), META_EVT_DIRT_WRITE, rnd(1100)), 0);
        u32 t1, t2, t3, t4;
        Knots(k_curveRefs[c], t1, t2, t3, t4);
        EXPECT_LE(t1, t2);
        EXPECT_EQ(t2, t3);
        EXPECT_LE(t3, t4);
    }
}

}  // namespace
