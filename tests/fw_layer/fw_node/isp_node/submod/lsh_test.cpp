// LSH: its weight table against the formula, Initial over what the hardware held, the tuned fields,
// second-stage strengths with the SDE-sharpen offset, the eight curves in both bit layouts and its
// skipped updates.
#include <cmath>

#include "lsh/lsh20/isp_lsh20.h"
#include "raw_corr_test_support.h"

namespace {

constexpr u32 k_wt = 0x83C01958u;

struct CurveRef {
    u32 addr, hiShift, startParam, code1, code2;
};
constexpr CurveRef k_curveRefs[8] = {
    {0x83C018F4u, 12, 1, 0, 1},    {0x83C01908u, 12, 7, 2, 3},    {0x83C01914u, 12, 11, 4, 5},
    {0x83C01930u, 12, 19, 7, 8},   {0x83C01940u, 12, 23, 9, 10},  {0x83C0198Cu, 16, 29, 12, 13},
    {0x83C01978u, 16, 33, 14, 15}, {0x83C01994u, 16, 37, 16, 17},
};

class Lsh : public RawCorrTest {
protected:
    static rcref::Table Sw() { return Two_Rows(18, 1024, 8192, 3, 4, 0x7); }
    static rcref::Table Ip(u32 row, u32 posStr2 = 0)
    {
        rcref::Table t = Two_Rows(43, 1024, 8192, 300, 700, 0x3FF);
        for (u32 r = 0; r < 2; ++r) {
            t.words[1 + r * 44 + 1 + 42] = row;
            if (posStr2 != 0) t.words[1 + r * 44 + 1 + 28] = posStr2;
        }
        return t;
    }
    void Tables(u32 row, u32 posStr2 = 0)
    {
        Fill(m_tune->lsh.lshSwitchTab, Sw());
        Fill(m_tune->lsh.lshInterpTab, Ip(row, posStr2));
        m_tune->lsh.lshTuneEnable = 1;
    }
    isp_lsh20_t *Obj() { return reinterpret_cast<isp_lsh20_t *>(m_ctx->modules[ISP_MOD_LSH]); }
    void Knots(const CurveRef &c, u32 t[4])
    {
        t[0] = F(R(c.addr), 0, 11), t[1] = F(R(c.addr), c.hiShift, 11);
        t[2] = F(R(c.addr + 4), 0, 11), t[3] = F(R(c.addr + 4), c.hiShift, 11);
    }
};

u32 Formula(u32 r, u32 i)
{
    if (r <= 1) return i == 0 ? 63 : 0;
    if (r == 100) return 63;
    return static_cast<u32>(std::floor(63.0 * std::exp(-(double)(i * i) / (2.0 * (0.3 * r) * (0.3 * r))) + 0.5));
}

TEST_F(Lsh, WeightRowsFollowTheirFormulaAndPack)
{
    for (u32 r = 0; r < 101; ++r)
        for (u32 i = 0; i < 32; ++i) ASSERT_EQ(LSH_FILT_Table[r][i], Formula(r, i)) << r << " " << i;
    EXPECT_EQ(LSH_FILT_Table[2][1], 16u);
    EXPECT_EQ(LSH_FILT_Table[2][2], 0u);
    const u32 row50[4] = {63, 63, 62, 62};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(LSH_FILT_Table[50][i], row50[i]);
    EXPECT_EQ(LSH_FILT_Table[50][31], 7u);
    isp_lsh20_t obj = {};
    struct Case {
        u32 row;
        u32 w[8];
    } cases[] = {{12, {0x2D363D3Fu, 0x0A101822u, 0x01010305u, 0, 0, 0, 0, 0}},
                 {0, {0x3Fu, 0, 0, 0, 0, 0, 0, 0}},
                 {100, {0x3F3F3F3Fu, 0x3F3F3F3Fu, 0x3F3F3F3Fu, 0x3F3F3F3Fu, 0x3F3F3F3Fu, 0x3F3F3F3Fu, 0x3F3F3F3Fu,
                        0x3F3F3F3Fu}}};
    for (const Case &c : cases) {
        u32 words[8];
        u32 row = c.row;
        EXPECT_EQ(Set_LSH_FILT_TABLE(&obj, 0, &row, words, 0), 0);
        for (u32 k = 0; k < 8; ++k) EXPECT_EQ(words[k], c.w[k]) << c.row << " " << k;
    }
    u32 words[8];
    u32 row = 101;
    EXPECT_EQ(Set_LSH_FILT_TABLE(&obj, 0, &row, words, 0), RET_BAD_VALUE);
}

TEST_F(Lsh, InitialLoadsRowTwelveAndLeavesTheBypassField)
{
    Board();
    for (u32 w = 0; w < ISP_LSH20_REG_NUM; ++w) ASSERT_EQ(Sim_Isp_Reg_Write(0x83C018F0u + 4 * w, 0x5A5A5A5Au + w), 0);
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    const u32 row12[8] = {0x2D363D3Fu, 0x0A101822u, 0x01010305u, 0, 0, 0, 0, 0};
    for (u32 w = 0; w < ISP_LSH20_REG_NUM; ++w) {
        const u32 addr = 0x83C018F0u + 4 * w;
        const u32 want = addr >= k_wt && addr < k_wt + 32 ? row12[(addr - k_wt) / 4] : 0x5A5A5A5Au + w;
        EXPECT_EQ(Sim_Isp_Test_Reg(addr), want) << std::hex << addr;
    }
}

TEST_F(Lsh, TunedFieldsStrengthsAndCurves)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    const u32 kept[4] = {R(0x83C01928u), R(0x83C0192Cu), R(0x83C01950u), R(0x83C01954u)};
    struct Case {
        u32 flag, posStr2, wantPos, row, w0;
    } cases[] = {{1, 1000, 1400, 100, 0x3F3F3F3Fu}, {0, 1000, 1000, 0, 0x3Fu}, {1, 16200, 16383, 12, 0x2D363D3Fu}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.posStr2);
        Tables(c.row, c.posStr2);
        Obj()->sdeSharpen = c.flag;
        m_ctx->info->triggerGain = 5000;
        EXPECT_EQ(ISP_LSH20_Execute(m_ctx), 0);
        const auto s = rcref::Lookup(Sw(), 5000, false);
        const auto p = rcref::Lookup(Ip(c.row, c.posStr2), 5000, true);
        ASSERT_EQ(Batch().size(), ISP_LSH20_REG_NUM);
        EXPECT_EQ(F(Batch_Word(0x83C0194Cu), 0, 14), c.wantPos);
        EXPECT_EQ(F(Batch_Word(0x83C0194Cu), 16, 14), std::min(p[27] + 400 * c.flag, 16383u));
        EXPECT_EQ(F(Batch_Word(0x83C018F0u), 0, 9), p[0] & 0x1FF);
        EXPECT_EQ(F(Batch_Word(0x83C018F0u), 24, 1), s[6] & 1);
        EXPECT_EQ(F(Batch_Word(0x83C01924u), 0, 14), p[16]);
        EXPECT_EQ(F(Batch_Word(0x83C01924u), 16, 14), p[15]);
        EXPECT_EQ(F(Batch_Word(0x83C019A0u), 16, 9), p[41] & 0x1FF);
        EXPECT_EQ(Batch_Word(k_wt), c.w0);
        // All eight curves: T2 = T3, knots above 1024 stored as 1024, in each curve's layout.
        for (const CurveRef &cr : k_curveRefs) {
            SCOPED_TRACE(cr.addr);
            auto clip = [](u32 t) { return t > 1024 ? 1024u : t; };
            const u32 t1 = p[cr.startParam], t2 = t1 + rcref::Step(s[cr.code1]), t4 = t2 + rcref::Step(s[cr.code2]);
            const u32 m = 0x7FFu | 0x7FFu << cr.hiShift;
            EXPECT_EQ(Batch_Word(cr.addr) & m, clip(t1) | clip(t2) << cr.hiShift);
            EXPECT_EQ(Batch_Word(cr.addr + 4) & m, clip(t2) | clip(t4) << cr.hiShift);
        }
        for (u32 i = 0; i < 4; ++i)
            EXPECT_EQ(Batch_Word(i < 2 ? 0x83C01928u + 4 * i : 0x83C01950u + 4 * (i - 2)), kept[i]);
        Drop_Batch();
    }
}

TEST_F(Lsh, SkippedUpdateKeepsFieldsAndSendsTheRunWithTheBypassBit)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    Tables(50);
    m_tune->lsh.lshTuneEnable = 0;
    const u32 before = R(0x83C01924u);
    for (u32 bypass : {1u, 0u}) {
        ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_LSH, bypass);
        EXPECT_EQ(ISP_LSH20_Execute(m_ctx), RET_NOTHING_TO_DO);
        ASSERT_EQ(Batch().size(), ISP_LSH20_REG_NUM);
        EXPECT_EQ(F(Batch_Word(0x83C018F0u), 25, 1), bypass);
        EXPECT_EQ(Batch_Word(0x83C01924u), before);
        Drop_Batch();
    }
    m_tune->lsh.lshTuneEnable = 1;
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_LSH, 1);
    EXPECT_EQ(ISP_LSH20_Execute(m_ctx), RET_NOTHING_TO_DO);
    EXPECT_EQ(R(0x83C01924u), before);
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_LSH, 0);
}

TEST_F(Lsh, TunedWeightRowBeyondTheTableIsTheLastRowWithOneWarning)
{
    Camera();
    Tables(150);
    for (u32 f = 0; f < 3; ++f) {
        EXPECT_EQ(ISP_LSH20_Execute(m_ctx), 0);
        for (u32 k = 0; k < 8; ++k) EXPECT_EQ(Batch_Word(k_wt + 4 * k), 0x3F3F3F3Fu);
        Drop_Batch();
    }
    EXPECT_EQ(Count_Of(Log_Text(), "lshNlmTable 150 out of range, use 100"), 1u);
}

TEST_F(Lsh, CurvesKeepTheirOrderForRandomTuning)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    u32 seed = 4242;
    auto rnd = [&](u32 n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (u32 round = 0; round < 50; ++round) {
        rcref::Table sw = Sw(), ip = Ip(rnd(101));
        for (u32 r = 0; r < 2; ++r) {
            for (u32 j = 0; j < 18; ++j) sw.words[1 + r * 19 + 1 + j] = rnd(12);
            for (const CurveRef &cr : k_curveRefs) ip.words[1 + r * 44 + 1 + cr.startParam] = rnd(1100);
        }
        Fill(m_tune->lsh.lshSwitchTab, sw);
        Fill(m_tune->lsh.lshInterpTab, ip);
        m_tune->lsh.lshTuneEnable = 1;
        m_ctx->info->triggerGain = 1024 + rnd(8192);
        EXPECT_EQ(ISP_LSH20_Execute(m_ctx), 0);
        Drop_Batch();
        for (const CurveRef &cr : k_curveRefs) {
            u32 t[4];
            Knots(cr, t);
            EXPECT_LE(t[0], t[1]);
            EXPECT_EQ(t[1], t[2]);
            EXPECT_LE(t[2], t[3]);
            EXPECT_LE(t[3], 1024u);
        }
    }
}

}  // namespace
