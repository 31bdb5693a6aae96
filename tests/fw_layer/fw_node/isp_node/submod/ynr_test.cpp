// YNR: its weight table against the formula, Initial over what the hardware held, the tuned
// fields and curves by gain and by lux, a tuned weight row beyond the table, and its events.
#include <cmath>

#include "raw_corr_test_support.h"
#include "ynr/ynr20/isp_ynr20.h"

namespace {

// Each curve fills two words from its address, T1 and T2 in the first and T3 and T4 in the second;
// the weight row fills four words from k_wt.
constexpr u32 k_np = 0x83C01A9Cu, k_sad = 0x83C01AACu, k_wt = 0x83C01ABCu;

// The tests drive YNR by two paths: Execute, whose register values are checked in the batch, and
// events, whose writes are checked as direct entries. R shows the resulting words for both.
class Ynr : public RawCorrTest {
protected:
    static rcref::Table Sw() { return Two_Rows(4, 1024, 8192, 1, 2, 0x7); }
    static rcref::Table Ip(u32 nlmRow)
    {
        rcref::Table t = Two_Rows(12, 1024, 8192, 20, 120, 0xFF);
        // A table has one leading word, then per row one word ahead of its 12 columns, so rows are
        // 13 words apart and these two lines set column 11 of both rows. With the same number in
        // both, the weight row comes out as nlmRow whatever the key.
        t.words[1 + 1 + 11] = nlmRow;
        t.words[1 + 13 + 1 + 11] = nlmRow;
        return t;
    }
    // dynamicType 0 makes Execute look the tables up by gain, 1 by lux.
    void Tables(u32 nlmRow, u32 dynamicType = 0)
    {
        Fill(m_tune->ynr.ynrSwitchTab, Sw());
        Fill(m_tune->ynr.ynrInterpTab, Ip(nlmRow));
        m_tune->ynr.dynamicType = dynamicType;
        m_tune->ynr.ynrTuneEnable = 1;
    }
    void Knots(u32 addr, u32 &t1, u32 &t2, u32 &t3, u32 &t4)
    {
        t1 = F(R(addr), 0, 10), t2 = F(R(addr), 16, 10), t3 = F(R(addr + 4), 0, 10), t4 = F(R(addr + 4), 16, 10);
    }
};

// A Gaussian over distance k with sigma 0.3 * r and peak 64. Row 8, k 2: sigma 2.4, 64 * exp(-4 /
// 11.52) = 45.2, so 45.
u32 Formula(u32 r, u32 k)
{
    // Sigma would be 0 here and the division undefined, so row 0 keeps only the centre weight.
    if (r == 0) return k == 0 ? 64 : 0;
    // The last row is flat by definition, not by the formula, which would still fall to 56 at k
    // 15.
    if (r == 100) return 64;
    // The cast to double comes before the minus; negating the unsigned k * k would wrap to a huge
    // positive number.
    return static_cast<u32>(std::lround(64.0 * std::exp(-(double)(k * k) / (2.0 * (0.3 * r) * (0.3 * r)))));
}

TEST_F(Ynr, WeightRowsFollowTheirFormulaAndPack)
{
    for (u32 r = 0; r < 101; ++r)
        for (u32 k = 0; k < 16; ++k) ASSERT_EQ(YNR_QEL_NLM_WT_Table[r][k], Formula(r, k)) << r << " " << k;
    // Literal values check the table independently of Formula, which could otherwise share a
    // mistake with it.
    const u32 row2[3] = {64, 16, 0};
    for (u32 k = 0; k < 3; ++k) EXPECT_EQ(YNR_QEL_NLM_WT_Table[2][k], row2[k]);
    const u32 row8[9] = {64, 59, 45, 29, 16, 7, 3, 1, 0};
    for (u32 k = 0; k < 9; ++k) EXPECT_EQ(YNR_QEL_NLM_WT_Table[8][k], row8[k]);
    EXPECT_EQ(YNR_QEL_NLM_WT_Table[50][15], 39u);
    EXPECT_EQ(YNR_QEL_NLM_WT_Table[99][15], 56u);
    isp_ynr20_t obj = {};
    // Four weights go into a word, the lowest k in the lowest byte: row 8 starts 64, 59, 45, 29,
    // which is 0x40, 0x3B, 0x2D, 0x1D and packs to 0x1D2D3B40.
    struct Case {
        u32 row;
        u32 w[4];
    } cases[] = {{8, {0x1D2D3B40u, 0x01030710u, 0, 0}},
                 {0, {0x40u, 0, 0, 0}},
                 {100, {0x40404040u, 0x40404040u, 0x40404040u, 0x40404040u}}};
    for (const Case &c : cases) {
        // Starting from all ones shows that the zero words are really written and not just left
        // alone.
        u32 words[4] = {~0u, ~0u, ~0u, ~0u};
        u32 row = c.row;
        EXPECT_EQ(Set_YNR_Weight_Lut(&obj, 0, &row, words, 0), 0);
        for (u32 k = 0; k < 4; ++k) EXPECT_EQ(words[k], c.w[k]) << c.row;
        // The read gets no words, so the row must come from what the write kept; 77 is no expected
        // answer, so an untouched result shows.
        u32 back = 77;
        EXPECT_EQ(Set_YNR_Weight_Lut(&obj, 1, &back, nullptr, 0), 0);
        EXPECT_EQ(back, c.row);
    }
    u32 words[4];
    // The first row past the table is refused here, while tuning and the event limit it to 100
    // before it is used.
    u32 row = 101;
    EXPECT_EQ(Set_YNR_Weight_Lut(&obj, 0, &row, words, 0), RET_BAD_VALUE);
}

TEST_F(Ynr, InitialSetsBypassAndRowEightOverWhatTheHardwareHeld)
{
    Board();
    // Every register gets its own value, and this must happen before Initial. The low byte stays
    // 0xA4 in all of them, so bit 0 is clear and Initial's setting of it in word 0 can be seen.
    for (u32 w = 0; w < ISP_YNR20_REG_NUM; ++w) ASSERT_EQ(Sim_Isp_Reg_Write(0x83C01A90u + 4 * w, 0xA5A5A5A4u + w * 0x100u), 0);
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    for (u32 w = 0; w < ISP_YNR20_REG_NUM; ++w) {
        const u32 addr = 0x83C01A90u + 4 * w;
        u32 want = 0xA5A5A5A4u + w * 0x100u;
        if (w == 0) want |= 1u;
        if (addr == k_wt) want = 0x1D2D3B40u;
        if (addr == k_wt + 4) want = 0x01030710u;
        if (addr == k_wt + 8 || addr == k_wt + 12) want = 0;
        EXPECT_EQ(Sim_Isp_Test_Reg(addr), want) << std::hex << addr;
    }
    u32 d = 0;
    EXPECT_EQ(Send(0x33B13u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 8u);
}

TEST_F(Ynr, TunedFieldsAndCurvesByGainOrLux)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    struct Case {
        // The input that is not selected is 100, far from the expected key, so a lookup by the
        // wrong one shows up.
        u32 dynamicType, gain, lux, key;
    } cases[] = {{0, 5000, 100, 5000}, {1, 100, 3000, 3000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dynamicType);
        Tables(50, c.dynamicType);
        m_ctx->info->triggerGain = c.gain;
        m_ctx->info->luxIndex = c.lux;
        EXPECT_EQ(ISP_YNR20_Execute(m_ctx), 0);
        const auto s = rcref::Lookup(Sw(), c.key, false);
        const auto p = rcref::Lookup(Ip(50), c.key, true);
        EXPECT_EQ(F(Batch_Word(0x83C01A94u), 0, 9), p[0] & 0x1FF);
        EXPECT_EQ(F(Batch_Word(0x83C01A98u), 0, 14), p[1]);
        // Each entry pairs a curve's address with the column of its T1; the slopes are switch
        // columns 0 and 1 for the first curve, 2 and 3 for the second.
        const u32 curves[2][2] = {{k_np, 2}, {k_sad, 6}};
        for (u32 i = 0; i < 2; ++i) {
            // There is no T3 here because tuning leaves no middle segment: T2 is used for both,
            // and T4 is counted from it.
            const u32 t1 = p[curves[i][1]], t2 = t1 + rcref::Step(s[2 * i]), t4 = t2 + rcref::Step(s[2 * i + 1]);
            // Knots are 10-bit fields, so a sum past 1023 must be limited: 1064 would be stored as
            // 40, below its T1.
            auto clip = [](u32 t) { return t > 1023 ? 1023 : t; };
            EXPECT_EQ(Batch_Word(curves[i][0]) & 0x03FF03FFu, clip(t1) | clip(t2) << 16);
            EXPECT_EQ(Batch_Word(curves[i][0] + 4) & 0x03FF03FFu, clip(t2) | clip(t4) << 16);
        }
        EXPECT_EQ(Batch_Word(0x83C01AA4u) & 0x03FF03FFu, p[3] | p[4] << 16);
        EXPECT_EQ(F(Batch_Word(0x83C01AA8u), 0, 10), p[5]);
        EXPECT_EQ(Batch_Word(0x83C01AB4u) & 0x01FF01FFu, p[7] | p[8] << 16);
        EXPECT_EQ(F(Batch_Word(0x83C01AB8u), 0, 9), p[9]);
        EXPECT_EQ(F(Batch_Word(0x83C01ACCu), 0, 9), p[10]);
        // Row 50 has sigma 15, so its first four weights are 64, 64, 63, 63.
        EXPECT_EQ(Batch_Word(k_wt), 0x3F3F4040u);
        EXPECT_EQ(Batch().size(), ISP_YNR20_REG_NUM);
        Drop_Batch();
    }
    // Switch off: the batch still goes, status 0, the fields stay.
    m_tune->ynr.ynrTuneEnable = 0;
    const u32 before = R(0x83C01A94u);
    EXPECT_EQ(ISP_YNR20_Execute(m_ctx), 0);
    EXPECT_EQ(Batch().size(), ISP_YNR20_REG_NUM);
    EXPECT_EQ(R(0x83C01A94u), before);
}

TEST_F(Ynr, TunedWeightRowBeyondTheTableIsTheLastRowWithOneWarning)
{
    Camera();
    Tables(150);
    // The same bad value is used for three frames: each must program row 100's flat weights, yet
    // the warning may come only once.
    for (u32 f = 0; f < 3; ++f) {
        EXPECT_EQ(ISP_YNR20_Execute(m_ctx), 0);
        for (u32 k = 0; k < 4; ++k) EXPECT_EQ(Batch_Word(k_wt + 4 * k), 0x40404040u);
        Drop_Batch();
    }
    EXPECT_EQ(Count_Of(Log_Text(), "ynrNlmTable 150 out of range, use 100"), 1u);
}

TEST_F(Ynr, WeightRowEvents)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    struct Case {
        u32 value, answer, w0;
        bool warned;
    } cases[] = {{100, 100, 0x40404040u, false}, {0, 0, 0x40u, false}, {150, 100, 0x40404040u, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Sim_Isp_Test_Journal_Clear();
        u32 d = 0;
        EXPECT_EQ(Send(0x33B13u, META_EVT_DIRT_WRITE, c.value, &d), 0);
        EXPECT_EQ(d, c.answer);
        EXPECT_EQ(Logged("The para (150) is limited to [0, 100]."), c.warned);
        // The event writes the whole row at once, one direct entry per word in address order, even
        // where the words are zero.
        const auto direct = Direct_Entries();
        ASSERT_EQ(direct.size(), 4u);
        for (u32 k = 0; k < 4; ++k) {
            EXPECT_EQ(direct[k].regAddr, k_wt + 4 * k);
            EXPECT_EQ(direct[k].value, k == 0 ? c.w0 : (c.answer == 100 ? c.w0 : 0u));
            EXPECT_EQ(R(k_wt + 4 * k), direct[k].value);
        }
        EXPECT_EQ(Send(0x33B13u, META_EVT_DIRT_READ, 0, &d), 0);
        EXPECT_EQ(d, c.answer);
    }
}

TEST_F(Ynr, FieldAndCurveEvents)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    u32 d = 0;
    EXPECT_EQ(Send(0x33B03u, META_EVT_DIRT_WRITE, 5000, &d), 0);
    EXPECT_EQ(d, 4096u);
    EXPECT_EQ(F(R(0x83C01A98u), 0, 14), 4096u);
    EXPECT_TRUE(Logged("r_ynr_nlm_motion_r"));
    // A motion ratio above the range (from tuning) reads as 4096.
    ISP_Field_Set(&R(0x83C01A98u), 0, 14, 9000);
    // 9000 fits the 14-bit field, so the register can hold it and the limit has to be applied by
    // the read.
    EXPECT_EQ(Send(0x33B03u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 4096u);
    EXPECT_EQ(Send(0x33B12u, META_EVT_DIRT_WRITE, 300, &d), 0);
    EXPECT_EQ(d, 256u);
    EXPECT_EQ(Send(0x33B09u, META_EVT_DIRT_WRITE, 700, &d), 0);
    EXPECT_EQ(F(R(0x83C01AA4u), 16, 10), 700u);
    // Both curves order their events alike: T1, first slope, middle length, second slope.
    for (u32 first : {0x33B04u, 0x33B0Bu}) {
        SCOPED_TRACE(first);
        const u32 addr = first == 0x33B04u ? k_np : k_sad;
        // T1 100, T2 = T3 164, T4 292.
        R(addr) = 100u | 164u << 16;
        R(addr + 4) = 164u | 292u << 16;
        for (u32 slopeId : {first + 1u, first + 3u}) {
            EXPECT_EQ(Send(slopeId, META_EVT_DIRT_WRITE, 12, &d), 0);
            EXPECT_EQ(d, 11u);
            EXPECT_TRUE(Logged("The para (12) is limited to [0, 11]."));
        }
        // The slope writes above may have moved the knots, so the known curve is put back.
        R(addr) = 100u | 164u << 16;
        R(addr + 4) = 164u | 292u << 16;
        Sim_Isp_Test_Journal_Clear();
        // Widening the middle to 32 moves T3 to 164 + 32 = 196 and T4 along with it to 292 + 32 =
        // 324, so the second segment keeps its length of 128.
        EXPECT_EQ(Send(first + 2u, META_EVT_DIRT_WRITE, 32, &d), 0);
        u32 t1, t2, t3, t4;
        Knots(addr, t1, t2, t3, t4);
        EXPECT_EQ(t1, 100u);
        EXPECT_EQ(t2, 164u);
        EXPECT_EQ(t3, 196u);
        EXPECT_EQ(t4, 324u);
        const auto direct = Direct_Entries();
        ASSERT_EQ(direct.size(), 2u);
        EXPECT_EQ(direct[0].regAddr, addr);
        EXPECT_EQ(direct[1].regAddr, addr + 4);
        EXPECT_EQ(Send(first + 2u, META_EVT_DIRT_READ, 0, &d), 0);
        EXPECT_EQ(d, 32u);
        // A slope is read back from the distance between knots: 164 - 100 = 64 reads as 7, and 324
        // - 196 = 128 as 8.
        EXPECT_EQ(Send(first + 1u, META_EVT_DIRT_READ, 0, &d), 0);
        EXPECT_EQ(d, 7u);
        EXPECT_EQ(Send(first + 3u, META_EVT_DIRT_READ, 0, &d), 0);
        EXPECT_EQ(d, 8u);
        EXPECT_EQ(Send(first, META_EVT_DIRT_READ, 0, &d), 0);
        EXPECT_EQ(d, 100u);
        // A negative middle reads as 0 with the warning.
        R(addr + 4) = 150u | 292u << 16;
        // T3 - T2 is 150 - 164 = -14 and must be taken as signed; an unsigned difference would
        // wrap and be limited to 1023 instead of 0.
        EXPECT_EQ(Send(first + 2u, META_EVT_DIRT_READ, 0, &d), 0);
        EXPECT_EQ(d, 0u);
        EXPECT_TRUE(Logged("The para (-14) is limited to [0, 1023]."));
    }
    // The middle segment lasts until the next tuned Execute, which restores T2 = T3.
    Tables(50);
    EXPECT_EQ(ISP_YNR20_Execute(m_ctx), 0);
    u32 t1, t2, t3, t4;
    Knots(k_np, t1, t2, t3, t4);
    EXPECT_EQ(t2, t3);
}

TEST_F(Ynr, CurvesKeepTheirOrderForRandomTuningAndEdits)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    // A fixed seed lets a failing round be repeated.
    u32 seed = 12345;
    auto rnd = [&](u32 n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are shifted out
        // before the remainder.
        return (seed >> 8) % n;
    };
    for (u32 round = 0; round < 50; ++round) {
        rcref::Table sw = Two_Rows(4, 1024, 8192, 0, 0);
        rcref::Table ip = Ip(rnd(101));
        for (u32 j = 0; j < 4; ++j) sw.words[1 + 1 + j] = rnd(12), sw.words[1 + 5 + 1 + j] = rnd(12);
        // Columns 2 and 6 hold the T1 of the two curves, here anywhere in the 10-bit range.
        for (u32 r = 0; r < 2; ++r) ip.words[1 + r * 13 + 1 + 2] = rnd(1024), ip.words[1 + r * 13 + 1 + 6] = rnd(1024);
        Fill(m_tune->ynr.ynrSwitchTab, sw);
        Fill(m_tune->ynr.ynrInterpTab, ip);
        m_tune->ynr.ynrTuneEnable = 1;
        m_ctx->info->triggerGain = 1024 + rnd(8192);
        EXPECT_EQ(ISP_YNR20_Execute(m_ctx), 0);
        Drop_Batch();
        for (u32 addr : {k_np, k_sad}) {
            u32 t1, t2, t3, t4;
            Knots(addr, t1, t2, t3, t4);
            EXPECT_LE(t1, t2);
            EXPECT_EQ(t2, t3);
            EXPECT_LE(t3, t4);
            EXPECT_LE(t4, 1023u);
        }
        // Picks one of the four events of either curve; values up to 1099 go past the limits for
        // slopes and knots alike.
        const u32 id = (rnd(2) == 0 ? 0x33B04u : 0x33B0Bu) + rnd(4);
        EXPECT_EQ(Send(id, META_EVT_DIRT_WRITE, rnd(1100)), 0);
        // Both curves are checked although the event edits one, and T2 may now be below T3, since
        // a middle length may have been set.
        for (u32 addr : {k_np, k_sad}) {
            u32 t1, t2, t3, t4;
            Knots(addr, t1, t2, t3, t4);
            EXPECT_LE(t1, t2);
            EXPECT_LE(t2, t3);
            EXPECT_LE(t3, t4);
        }
    }
}

}  // namespace
