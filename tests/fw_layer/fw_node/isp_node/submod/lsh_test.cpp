// LSH: its weight table against the formula, Initial over what the hardware held, the tuned fields,
// second-stage strengths with the SDE-sharpen offset, the eight curves in both bit layouts, its
// skipped updates and its events.
#include <cmath>
#include <cstdio>
#include <string>

#include "lsh/lsh20/isp_lsh20.h"
#include "raw_corr_test_support.h"

namespace {

// The packed weight row fills eight words from here, 0x83C01958 to 0x83C01974. The word after
// them, 0x83C01978, already belongs to curve 6 of k_lshCurveRefs, so a row written one word too
// long would overwrite that curve's T1 and T2.
constexpr u32 k_lshWt = 0x83C01958u;

// A curve is four knots, T1 to T4, of 11 bits in two neighbouring words: T1 and T2 at addr, T3 and
// T4 at addr + 4, with T2 and T4 starting at bit hiShift. Tuning takes T1 from interpolation
// column startParam and the two slopes from switch columns code1 and code2; the four ids edit the
// same knots by event.
struct LshCurveRef {
    u32 addr, hiShift, startParam, code1, code2;
    u32 idStart, idSlope1, idStage2, idSlope2;
};
// The row order matters: the curve event test expects clipped reads for indices 0 to 3 and
// unclipped ones from 4 on. That split does not follow the layout, because index 4 still has its
// upper knots at bit 12 and the shift of 16 begins at index 5.
constexpr LshCurveRef k_lshCurveRefs[8] = {
    {0x83C018F4u, 12, 1, 0, 1, 0x31F04u, 0x31F05u, 0x31F4Au, 0x31F06u},
    {0x83C01908u, 12, 7, 2, 3, 0x31F0Cu, 0x31F0Du, 0x31F4Bu, 0x31F0Eu},
    {0x83C01914u, 12, 11, 4, 5, 0x31F12u, 0x31F13u, 0x31F4Cu, 0x31F14u},
    {0x83C01930u, 12, 19, 7, 8, 0x31F21u, 0x31F22u, 0x31F4Du, 0x31F23u},
    {0x83C01940u, 12, 23, 9, 10, 0x31F27u, 0x31F28u, 0x31F4Eu, 0x31F29u},
    {0x83C0198Cu, 16, 29, 12, 13, 0x31F35u, 0x31F36u, 0x31F4Fu, 0x31F37u},
    {0x83C01978u, 16, 33, 14, 15, 0x31F3Bu, 0x31F3Cu, 0x31F50u, 0x31F3Du},
    {0x83C01994u, 16, 37, 16, 17, 0x31F41u, 0x31F42u, 0x31F43u, 0x31F44u},
};

class Lsh : public RawCorrTest {
protected:
    // Rows at gain 1024 and 8192 with 18 columns. The curves take their slope codes from the
    // columns named by code1 and code2, and column 6 feeds the detail_type bit.
    static rcref::Table Sw() { return Two_Rows(18, 1024, 8192, 3, 4, 0x7); }
    static rcref::Table Ip(u32 row, u32 posStr2 = 0)
    {
        rcref::Table t = Two_Rows(43, 1024, 8192, 300, 700, 0x3FF);
        for (u32 r = 0; r < 2; ++r) {
            // The words are one leading word, then rows of 1 + 43 words, so column 42 of row 1 is
            // word 1 + 44 + 1 + 42 = 88. Both rows get the same value, which makes the looked-up
            // weight row exact at a gain between the two rows.
            t.words[1 + r * 44 + 1 + 42] = row;
            // Column 28 is the second-stage positive strength. A posStr2 of 0 means "leave the
            // generated value", so this helper cannot load a strength of 0.
            if (posStr2 != 0) t.words[1 + r * 44 + 1 + 28] = posStr2;
        }
        return t;
    }
    // Loads both tables and switches tuning on. A test that wants tuning off has to clear
    // lshTuneEnable after this call, not before it.
    void Tables(u32 row, u32 posStr2 = 0)
    {
        Fill(m_tune->lsh.lshSwitchTab, Sw());
        Fill(m_tune->lsh.lshInterpTab, Ip(row, posStr2));
        m_tune->lsh.lshTuneEnable = 1;
    }
    isp_lsh20_t *Obj() { return reinterpret_cast<isp_lsh20_t *>(m_ctx->modules[ISP_MOD_LSH]); }
    void Knots(const LshCurveRef &c, u32 t[4])
    {
        // The knots need 11 bits because their upper limit, 1024, does not fit in 10. They come
        // from the register image, so they can still be read after the batch has been dropped.
        t[0] = F(R(c.addr), 0, 11), t[1] = F(R(c.addr), c.hiShift, 11);
        t[2] = F(R(c.addr + 4), 0, 11), t[3] = F(R(c.addr + 4), c.hiShift, 11);
    }
    // Knots into the image in the curve's layout, every other bit of the two words set.
    void Set_Knots(const LshCurveRef &c, u32 t1, u32 t2, u32 t3, u32 t4)
    {
        // For hiShift 12 the mask is 0x007FF7FF, for 16 it is 0x07FF07FF. Setting the bits outside
        // it lets a test see whether an edit disturbed them. The knots are not masked here, so
        // callers must keep them at 2047 or less.
        const u32 m = 0x7FFu | 0x7FFu << c.hiShift;
        R(c.addr) = (~m) | t1 | t2 << c.hiShift;
        R(c.addr + 4) = (~m) | t3 | t4 << c.hiShift;
    }
};

u32 Weight_Formula(u32 r, u32 i)
{
    // Row 0 would divide zero by zero at i = 0, so the first two rows are given directly as a
    // single weight of 63.
    if (r <= 1) return i == 0 ? 63 : 0;
    // The last row is flat and does not follow the bell curve, which would have fallen to about 37
    // at i = 31.
    if (r == 100) return 63;
    // A Gaussian of width 0.3 r scaled to 63 and rounded to nearest. For r = 2 and i = 1 the
    // exponent is -1 / 0.72, giving 15.7 and so 16; for i = 2 it gives 0.24 and so 0.
    return static_cast<u32>(std::floor(63.0 * std::exp(-(double)(i * i) / (2.0 * (0.3 * r) * (0.3 * r))) + 0.5));
}

TEST_F(Lsh, WeightRowsFollowTheirFormulaAndPack)
{
    for (u32 r = 0; r < 101; ++r)
        for (u32 i = 0; i < 32; ++i) ASSERT_EQ(LSH_FILT_Table[r][i], Weight_Formula(r, i)) << r << " " << i;
    EXPECT_EQ(LSH_FILT_Table[2][1], 16u);
    EXPECT_EQ(LSH_FILT_Table[2][2], 0u);
    // Numbers worked out by hand, so that an error shared by the table and Weight_Formula would
    // still show.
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
        // Four weights go into a word, the first in the lowest byte: row 12 starts 63, 61, 54, 45,
        // which packs to 0x2D363D3F.
        EXPECT_EQ(Set_LSH_FILT_TABLE(&obj, 0, &row, words, 0), 0);
        for (u32 k = 0; k < 8; ++k) EXPECT_EQ(words[k], c.w[k]) << c.row << " " << k;
    }
    u32 words[8];
    // The table has rows 0 to 100. The packing function refuses row 101, whereas Execute and the
    // row event bring such a value down to 100 before packing, as the later tests show.
    u32 row = 101;
    EXPECT_EQ(Set_LSH_FILT_TABLE(&obj, 0, &row, words, 0), RET_BAD_VALUE);
}

TEST_F(Lsh, InitialLoadsRowTwelveAndLeavesTheBypassField)
{
    Board();
    // The pattern is written before Camera() and Initial so that it counts as what the hardware
    // held. It differs per register, which exposes a value landing at a wrong address, and
    // 0x5A5A5A5A has the bypass bit 25 set.
    for (u32 w = 0; w < ISP_LSH20_REG_NUM; ++w) ASSERT_EQ(Sim_Isp_Reg_Write(0x83C018F0u + 4 * w, 0x5A5A5A5Au + w), 0);
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    const u32 row12[8] = {0x2D363D3Fu, 0x0A101822u, 0x01010305u, 0, 0, 0, 0, 0};
    for (u32 w = 0; w < ISP_LSH20_REG_NUM; ++w) {
        const u32 addr = 0x83C018F0u + 4 * w;
        // The eight weight words must hold row 12; the other registers must still hold their own
        // pattern value, so Initial may not clear or default them.
        const u32 want = addr >= k_lshWt && addr < k_lshWt + 32 ? row12[(addr - k_lshWt) / 4] : 0x5A5A5A5Au + w;
        EXPECT_EQ(Sim_Isp_Test_Reg(addr), want) << std::hex << addr;
    }
}

TEST_F(Lsh, TunedFieldsStrengthsAndCurves)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    // Four registers that a tuned Execute must send with the value they already had. They are read
    // after Initial and compared at the end of each case.
    const u32 kept[4] = {R(0x83C01928u), R(0x83C0192Cu), R(0x83C01950u), R(0x83C01954u)};
    struct Case {
        // With the flag set, 400 is added to the strength before the limit: 1000 becomes 1400, and
        // 16200 becomes 16600, stored as 16383. Without it 1000 stays 1000. The weight rows 100, 0
        // and 12 are identified by their first packed word.
        u32 flag, posStr2, wantPos, row, w0;
    } cases[] = {{1, 1000, 1400, 100, 0x3F3F3F3Fu}, {0, 1000, 1000, 0, 0x3Fu}, {1, 16200, 16383, 12, 0x2D363D3Fu}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.posStr2);
        Tables(c.row, c.posStr2);
        Obj()->sdeSharpen = c.flag;
        // Gain 5000 lies between the table rows at 1024 and 8192, so the expected values come from
        // the test's own lookups and not straight from one row.
        m_ctx->info->triggerGain = 5000;
        EXPECT_EQ(ISP_LSH20_Execute(m_ctx), 0);
        const auto s = rcref::Lookup(Sw(), 5000, false);
        const auto p = rcref::Lookup(Ip(c.row, c.posStr2), 5000, true);
        ASSERT_EQ(Batch().size(), ISP_LSH20_REG_NUM);
        EXPECT_EQ(F(Batch_Word(0x83C0194Cu), 0, 14), c.wantPos);
        // The negative strength, column 27, gets the same offset and limit. The multiplication
        // relies on the flag being 0 or 1 here, since it is set directly in the object and not
        // through the event.
        EXPECT_EQ(F(Batch_Word(0x83C0194Cu), 16, 14), std::min(p[27] + 400 * c.flag, 16383u));
        // A tuned value is cut to the field's nine bits and not limited to the API maximum as an
        // event value would be: 600 would be stored as 600 & 0x1FF = 88.
        EXPECT_EQ(F(Batch_Word(0x83C018F0u), 0, 9), p[0] & 0x1FF);
        EXPECT_EQ(F(Batch_Word(0x83C018F0u), 24, 1), s[6] & 1);
        EXPECT_EQ(F(Batch_Word(0x83C01924u), 0, 14), p[16]);
        EXPECT_EQ(F(Batch_Word(0x83C01924u), 16, 14), p[15]);
        EXPECT_EQ(F(Batch_Word(0x83C019A0u), 16, 9), p[41] & 0x1FF);
        EXPECT_EQ(Batch_Word(k_lshWt), c.w0);
        // All eight curves: T2 = T3, knots above 1024 stored as 1024, in each curve's layout.
        for (const LshCurveRef &cr : k_lshCurveRefs) {
            SCOPED_TRACE(cr.addr);
            auto clip = [](u32 t) { return t > 1024 ? 1024u : t; };
            // The sums run on unclipped knots and each knot is clipped when stored. As steps do
            // not go down, a T2 beyond 1024 implies a T4 beyond it too, so the stored order holds.
            const u32 t1 = p[cr.startParam], t2 = t1 + rcref::Step(s[cr.code1]), t4 = t2 + rcref::Step(s[cr.code2]);
            const u32 m = 0x7FFu | 0x7FFu << cr.hiShift;
            EXPECT_EQ(Batch_Word(cr.addr) & m, clip(t1) | clip(t2) << cr.hiShift);
            EXPECT_EQ(Batch_Word(cr.addr + 4) & m, clip(t2) | clip(t4) << cr.hiShift);
        }
        for (u32 i = 0; i < 4; ++i)
            EXPECT_EQ(Batch_Word(i < 2 ? 0x83C01928u + 4 * i : 0x83C01950u + 4 * (i - 2)), kept[i]);
        // The size check at the top of the loop counts one run, so the batch must be emptied
        // before the next case.
        Drop_Batch();
    }
}

TEST_F(Lsh, SkippedUpdateKeepsFieldsAndSendsTheRunWithTheBypassBit)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    Tables(50);
    // Tables() has just enabled tuning, so this line must follow it. The loaded values then have
    // to stay out of the registers.
    m_tune->lsh.lshTuneEnable = 0;
    const u32 before = R(0x83C01924u);
    // Setting the bit first and clearing it second shows that the skipped update writes the
    // current bypass mode in both directions. The run goes out even though the return value is
    // RET_NOTHING_TO_DO.
    for (u32 bypass : {1u, 0u}) {
        ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_LSH, bypass);
        EXPECT_EQ(ISP_LSH20_Execute(m_ctx), RET_NOTHING_TO_DO);
        ASSERT_EQ(Batch().size(), ISP_LSH20_REG_NUM);
        EXPECT_EQ(F(Batch_Word(0x83C018F0u), 25, 1), bypass);
        EXPECT_EQ(Batch_Word(0x83C01924u), before);
        Drop_Batch();
    }
    m_tune->lsh.lshTuneEnable = 1;
    // Tuning is enabled again, so the skip that follows can come from manual mode alone.
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_LSH, 1);
    EXPECT_EQ(ISP_LSH20_Execute(m_ctx), RET_NOTHING_TO_DO);
    EXPECT_EQ(R(0x83C01924u), before);
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_LSH, 0);
}

TEST_F(Lsh, TunedWeightRowBeyondTheTableIsTheLastRowWithOneWarning)
{
    Camera();
    Tables(150);
    // Three frames with the same bad row: each one must use row 100, but the log line must appear
    // once in total.
    for (u32 f = 0; f < 3; ++f) {
        EXPECT_EQ(ISP_LSH20_Execute(m_ctx), 0);
        for (u32 k = 0; k < 8; ++k) EXPECT_EQ(Batch_Word(k_lshWt + 4 * k), 0x3F3F3F3Fu);
        Drop_Batch();
    }
    EXPECT_EQ(Count_Of(Log_Text(), "lshNlmTable 150 out of range, use 100"), 1u);
}

TEST_F(Lsh, CurvesKeepTheirOrderForRandomTuningAndEdits)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    u32 seed = 4242;
    auto rnd = [&](u32 n) {
        // A fixed seed makes a failing round repeatable. The unsigned product wraps by definition,
        // and the shift drops the low bits, which repeat quickly in a generator of this kind.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (u32 round = 0; round < 50; ++round) {
        rcref::Table sw = Sw(), ip = Ip(rnd(101));
        for (u32 r = 0; r < 2; ++r) {
            // Codes 0 to 11 cover the range the slope events accept. A switch row is 1 + 18 words,
            // hence the stride of 19 here against 44 in the other table.
            for (u32 j = 0; j < 18; ++j) sw.words[1 + r * 19 + 1 + j] = rnd(12);
            // Starts run up to 1099, so some rounds begin beyond 1024 and exercise the clipping.
            for (const LshCurveRef &cr : k_lshCurveRefs) ip.words[1 + r * 44 + 1 + cr.startParam] = rnd(1100);
        }
        Fill(m_tune->lsh.lshSwitchTab, sw);
        Fill(m_tune->lsh.lshInterpTab, ip);
        m_tune->lsh.lshTuneEnable = 1;
        // Gains from 1024 to 9215, so some lie above the last table row at 8192.
        m_ctx->info->triggerGain = 1024 + rnd(8192);
        EXPECT_EQ(ISP_LSH20_Execute(m_ctx), 0);
        Drop_Batch();
        for (const LshCurveRef &cr : k_lshCurveRefs) {
            u32 t[4];
            Knots(cr, t);
            EXPECT_LE(t[0], t[1]);
            // A tuned Execute leaves no middle segment, so T2 and T3 must be equal; after an event
            // edit they may differ, and the checks below ask for order alone.
            EXPECT_EQ(t[1], t[2]);
            EXPECT_LE(t[2], t[3]);
            EXPECT_LE(t[3], 1024u);
        }
        // Any event edit keeps the knots in order.
        const LshCurveRef &ec = k_lshCurveRefs[rnd(8)];
        const u32 ids[4] = {ec.idStart, ec.idSlope1, ec.idStage2, ec.idSlope2};
        EXPECT_EQ(Send(ids[rnd(4)], META_EVT_DIRT_WRITE, rnd(1100)), 0);
        for (const LshCurveRef &cr : k_lshCurveRefs) {
            u32 t[4];
            Knots(cr, t);
            EXPECT_LE(t[0], t[1]);
            EXPECT_LE(t[1], t[2]);
            EXPECT_LE(t[2], t[3]);
            EXPECT_LE(t[3], 1024u);
        }
    }
}

// ---- Events ----

struct FieldRef {
    // max can be smaller than the width allows, for example 256 in a 9-bit field or in the 14-bit
    // detail_nr_r. Such a register field can therefore hold more than the event range, which the
    // read check relies on.
    u32 id, addr, shift, width;
    s32 max;
    const char *name;
};
// From the register table: the register by its absolute address, the API maximum.
constexpr FieldRef k_fieldRefs[] = {
    {0x31F02u, 0x83C018F0u, 28, 4, 7, "lsh_debug_mode"},
    {0x31F03u, 0x83C018F0u, 0, 9, 256, "motion_r"},
    {0x31F07u, 0x83C018FCu, 0, 10, 1023, "lum_r1"},
    {0x31F08u, 0x83C018FCu, 12, 10, 1023, "lum_r2"},
    {0x31F09u, 0x83C01900u, 0, 10, 1023, "lum_r3"},
    {0x31F0Au, 0x83C018F0u, 12, 12, 4095, "nlm_slp"},
    {0x31F0Bu, 0x83C01910u, 0, 12, 4095, "n2w_norm_r"},
    {0x31F0Fu, 0x83C01900u, 12, 9, 256, "edge_thin_r1"},
    {0x31F10u, 0x83C01904u, 0, 9, 256, "edge_thin_r2"},
    {0x31F11u, 0x83C01904u, 12, 9, 256, "edge_thin_r3"},
    {0x31F15u, 0x83C0191Cu, 0, 9, 256, "freq_r1"},
    {0x31F16u, 0x83C0191Cu, 12, 9, 256, "freq_r2"},
    {0x31F17u, 0x83C01920u, 0, 9, 256, "freq_r3"},
    {0x31F18u, 0x83C01924u, 16, 14, 16383, "neg_str1"},
    {0x31F19u, 0x83C01924u, 0, 14, 16383, "pos_str1"},
    {0x31F1Eu, 0x83C01910u, 12, 9, 256, "detail_nw_alpha"},
    {0x31F1Fu, 0x83C01920u, 12, 14, 256, "detail_nr_r"},
    {0x31F20u, 0x83C018F0u, 24, 1, 1, "detail_type"},
    {0x31F24u, 0x83C01938u, 0, 12, 4095, "detail_freq_r1"},
    {0x31F25u, 0x83C01938u, 12, 12, 4095, "detail_freq_r2"},
    {0x31F26u, 0x83C0193Cu, 0, 12, 4095, "detail_freq_r3"},
    {0x31F2Au, 0x83C01948u, 0, 12, 4095, "detail_lum_r1"},
    {0x31F2Bu, 0x83C01948u, 12, 12, 4095, "detail_lum_r2"},
    {0x31F2Cu, 0x83C0193Cu, 12, 12, 4095, "detail_lum_r3"},
    {0x31F38u, 0x83C01988u, 0, 9, 256, "lsh_final_clip_pos_r1"},
    {0x31F39u, 0x83C01988u, 16, 9, 256, "lsh_final_clip_pos_r2"},
    {0x31F3Au, 0x83C01984u, 16, 9, 256, "lsh_final_clip_pos_r3"},
    {0x31F3Eu, 0x83C01980u, 0, 9, 256, "lsh_final_clip_neg_r1"},
    {0x31F3Fu, 0x83C01980u, 16, 9, 256, "lsh_final_clip_neg_r2"},
    {0x31F40u, 0x83C01984u, 0, 9, 256, "lsh_final_clip_neg_r3"},
    {0x31F45u, 0x83C0199Cu, 0, 9, 511, "lsh_texture_clip_r1"},
    {0x31F46u, 0x83C0199Cu, 16, 9, 511, "lsh_texture_clip_r2"},
    {0x31F47u, 0x83C019A0u, 0, 9, 511, "lsh_texture_clip_r3"},
    {0x31F48u, 0x83C019A0u, 16, 9, 256, "lsh_add_edge_gain"},
};

std::string Write_Line(const char *name, u32 addr, u32 word)
{
    char buf[160];
    // The logged offset is in bytes from the block's first register and in decimal: 0x83C0194C
    // gives 92.
    snprintf(buf, sizeof buf, "%s: write :0x%x 0x%x offset %d", name, addr, word,
             static_cast<int>(addr - 0x83C018F0u));
    return buf;
}
std::string Read_Line(const char *name, u32 word)
{
    char buf[160];
    // The line shows the whole register word, not the field's value that the event answers.
    snprintf(buf, sizeof buf, "%s: read val: 0x%x", name, word);
    return buf;
}

TEST_F(Lsh, FieldEventsLimitStoreSendAndReadTheirRegister)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    for (const FieldRef &f : k_fieldRefs) {
        SCOPED_TRACE(f.name);
        // Limits the following Logged() checks to this field's lines, since many fields share the
        // same bounds and would find an earlier field's message.
        Log_Mark();
        const u32 mask = ISP_Field_Mask(f.width) << f.shift;
        const u32 max = static_cast<u32>(f.max);
        // Above the range: the bound, the other bits of the word kept, the whole word sent at once.
        R(f.addr) = 0xFFFFFFFFu;
        Sim_Isp_Test_Journal_Clear();
        u32 d = 0;
        EXPECT_EQ(Send(f.id, META_EVT_DIRT_WRITE, max + 1, &d), 0);
        EXPECT_EQ(d, max);
        EXPECT_TRUE(Logged("The para (" + std::to_string(max + 1) + ") is limited to [0, " + std::to_string(max) + "]."));
        // For motion_r the mask is 0x1FF and the maximum 256, so a word of all ones becomes
        // 0xFFFFFF00. Starting from all ones shows both that the field was cleared first and that
        // its neighbours were kept.
        const u32 word = (0xFFFFFFFFu & ~mask) | max << f.shift;
        EXPECT_EQ(R(f.addr), word);
        const auto direct = Direct_Entries();
        ASSERT_EQ(direct.size(), 1u);
        EXPECT_EQ(direct[0].regAddr, f.addr);
        EXPECT_EQ(direct[0].value, word);
        EXPECT_TRUE(Logged(Write_Line(f.name, f.addr, word)));
        // In range: stored as given and read back.
        EXPECT_EQ(Send(f.id, META_EVT_DIRT_WRITE, max / 2, &d), 0);
        EXPECT_EQ(d, max / 2);
        EXPECT_EQ(F(R(f.addr), f.shift, f.width), max / 2);
        EXPECT_EQ(Send(f.id, META_EVT_DIRT_READ, 0, &d), 0);
        EXPECT_EQ(d, max / 2);
        EXPECT_TRUE(Logged(Read_Line(f.name, R(f.addr))));
        // A field holding more than the range (from tuning or the hardware) reads as the maximum.
        R(f.addr) |= mask;
        EXPECT_EQ(Send(f.id, META_EVT_DIRT_READ, 0, &d), 0);
        EXPECT_EQ(d, max);
    }
    // Moves the mark back to the start of the log, so lines from before the last Log_Mark() can be
    // found again.
    s_logFrom = 0;
    EXPECT_TRUE(Logged("LSH event 0x31f48, _LSH_START 0x31f00"));
    // The debug mode: 9 stores 7 in bits 31-28.
    u32 d = 0;
    EXPECT_EQ(Send(0x31F02u, META_EVT_DIRT_WRITE, 9, &d), 0);
    EXPECT_EQ(d, 7u);
    EXPECT_EQ(R(0x83C018F0u) >> 28, 7u);
}

TEST_F(Lsh, SecondStageStrengthsLeaveOutTheSdeSharpenOffset)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    struct Case {
        u32 flagEvt;  // the value written to LSH_SDE_SHARPEN
        u32 field, read;
        // stored is the register field after the write, answer the value given back with the
        // offset removed. 2000 is stored as 2400 and answered as 2000; 16200 is stored as 16383
        // and answered as 15983.
        u32 write, stored, answer;
    } cases[] = {
        {1, 1400, 1000, 2000, 2400, 2000},
        {0, 1400, 1400, 2000, 2000, 2000},
        {5, 1400, 1000, 2000, 2400, 2000},  // any non-zero value is the flag
        {1, 100, 0, 16200, 16383, 15983},   // below the offset reads 0; the sum saturates
        {1, 100, 0, 0xFFFFFFFFu, 399, 0},   // -1 + 400 stored; answered 0, never a wrapped value
    };
    const struct {
        u32 id, shift;
        const char *name;
    } ids[] = {{0x31F2Eu, 0, "pos_str2"}, {0x31F2Du, 16, "neg_str2"}};
    for (const auto &s : ids)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(c.flagEvt) + " " + std::to_string(c.write));
            u32 d = 0;
            // The flag must be set before the strength is read or written, because both directions
            // depend on it.
            EXPECT_EQ(Send(0x31F51u, META_EVT_DIRT_WRITE, c.flagEvt), 0);
            EXPECT_EQ(Send(0x31F51u, META_EVT_DIRT_READ, 0, &d), 0);
            EXPECT_EQ(d, c.flagEvt != 0 ? 1u : 0u);
            // Puts a known number into the field without the event path, so the read check does
            // not depend on the write being right.
            ISP_Field_Set(&R(0x83C0194Cu), s.shift, 14, c.field);
            EXPECT_EQ(Send(s.id, META_EVT_DIRT_READ, 0, &d), 0);
            EXPECT_EQ(d, c.read);
            // The flag event and the read come before this point, so the journal afterwards holds
            // the strength's own write and nothing else.
            Sim_Isp_Test_Journal_Clear();
            EXPECT_EQ(Send(s.id, META_EVT_DIRT_WRITE, c.write, &d), 0);
            EXPECT_EQ(d, c.answer);
            EXPECT_EQ(F(R(0x83C0194Cu), s.shift, 14), c.stored);
            const auto direct = Direct_Entries();
            ASSERT_EQ(direct.size(), 1u);
            EXPECT_EQ(direct[0].regAddr, 0x83C0194Cu);
            EXPECT_EQ(direct[0].value, R(0x83C0194Cu));
            EXPECT_TRUE(Logged(Write_Line(s.name, 0x83C0194Cu, R(0x83C0194Cu))));
        }
    // The message names the sum 16200 + 400, so the limit is applied after the offset has been
    // added.
    EXPECT_TRUE(Logged("The para (16600) is limited to [0, 16383]."));
    // The flag written as 5 raises the next tuned strengths by 400, not 2000.
    EXPECT_EQ(Send(0x31F51u, META_EVT_DIRT_WRITE, 5), 0);
    Tables(12, 1000);
    EXPECT_EQ(ISP_LSH20_Execute(m_ctx), 0);
    EXPECT_EQ(F(Batch_Word(0x83C0194Cu), 0, 14), 1400u);
    Drop_Batch();
    u32 d = 0;
    EXPECT_EQ(Send(0x31F2Eu, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 1000u);
}

TEST_F(Lsh, CurveEventsEditEveryCurveInItsLayout)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    for (u32 i = 0; i < 8; ++i) {
        const LshCurveRef &c = k_lshCurveRefs[i];
        SCOPED_TRACE(c.addr);
        const u32 m = 0x7FFu | 0x7FFu << c.hiShift;
        u32 d = 0, t[4];
        // A middle segment of 64: T3 = T2 + 64, T4 moved alike, both words sent, lower first.
        Set_Knots(c, 100, 164, 164, 292);
        Sim_Isp_Test_Journal_Clear();
        EXPECT_EQ(Send(c.idStage2, META_EVT_DIRT_WRITE, 64, &d), 0);
        EXPECT_EQ(d, 64u);
        Knots(c, t);
        EXPECT_EQ(t[0], 100u);
        EXPECT_EQ(t[1], 164u);
        // T3 is T2 + 64 = 228, and T4 keeps its distance of 128 from T3, so it moves from 292 to
        // 356. Moving T3 alone would have changed the second slope.
        EXPECT_EQ(t[2], 228u);
        EXPECT_EQ(t[3], 356u);
        EXPECT_EQ(R(c.addr) & ~m, ~m);
        EXPECT_EQ(R(c.addr + 4) & ~m, ~m);
        const auto direct = Direct_Entries();
        ASSERT_EQ(direct.size(), 2u);
        EXPECT_EQ(direct[0].regAddr, c.addr);
        EXPECT_EQ(direct[0].value, R(c.addr));
        EXPECT_EQ(direct[1].regAddr, c.addr + 4);
        EXPECT_EQ(direct[1].value, R(c.addr + 4));
        // Reads: start T1, slope 1 log2 of 64, stage 2 64, slope 2 log2 of 128.
        const std::pair<u32, u32> reads[] = {{c.idStart, 100}, {c.idSlope1, 7}, {c.idStage2, 64}, {c.idSlope2, 8}};
        for (const auto &r : reads) {
            EXPECT_EQ(Send(r.first, META_EVT_DIRT_READ, 0, &d), 0);
            EXPECT_EQ(d, r.second) << std::hex << r.first;
        }
        // Slope codes above 11 are 11; knots beyond 1024 are 1024.
        for (u32 id : {c.idSlope1, c.idSlope2}) {
            Set_Knots(c, 100, 164, 164, 292);
            EXPECT_EQ(Send(id, META_EVT_DIRT_WRITE, 12, &d), 0);
            EXPECT_EQ(d, 11u);
            Knots(c, t);
            // Either slope at code 11 pushes T4 to the limit. The knots are set anew for each id,
            // as the first edit would otherwise leave nothing for the second to move.
            EXPECT_EQ(t[3], 1024u);
            EXPECT_LE(t[2], t[3]);
        }
        Set_Knots(c, 100, 164, 164, 292);
        EXPECT_EQ(Send(c.idStart, META_EVT_DIRT_WRITE, 2000, &d), 0);
        EXPECT_EQ(d, 1024u);
        Knots(c, t);
        // The start is limited to 1024 first and the later knots may not lie below it, so T1 and
        // T4 meet at 1024.
        EXPECT_EQ(t[0], 1024u);
        EXPECT_EQ(t[3], 1024u);
        // Reads of a start above 1024 or a negative middle: clipped for the first four curves only.
        Set_Knots(c, 1500, 1600, 1600, 1700);
        EXPECT_EQ(Send(c.idStart, META_EVT_DIRT_READ, 0, &d), 0);
        EXPECT_EQ(d, i < 4 ? 1024u : 1500u);
        // A negative middle (knots the hardware left out of order) reads as 0 on every curve; one
        // beyond 1024 is clipped on the first four only.
        Set_Knots(c, 100, 300, 200 - i, 400);
        EXPECT_EQ(Send(c.idStage2, META_EVT_DIRT_READ, 0, &d), 0);
        // The middle is 200 - i - 300, that is -100 for the first curve and -107 for the last. A
        // different number per curve lets the log search below tell which curves reported it.
        EXPECT_EQ(d, 0u);
        Set_Knots(c, 0, 0, 2000, 2000);
        EXPECT_EQ(Send(c.idStage2, META_EVT_DIRT_READ, 0, &d), 0);
        EXPECT_EQ(d, i < 4 ? 1024u : 2000u);
    }
    // The log read once: a sanitizer build reads it many times slower.
    const std::string log = Log_Text();
    EXPECT_NE(log.find("The para (12) is limited to [0, 11]."), std::string::npos);
    EXPECT_NE(log.find("The para (1500) is limited to [0, 1024]."), std::string::npos);
    for (u32 i = 0; i < 8; ++i)
        EXPECT_NE(log.find("The para (-" + std::to_string(100 + i) + ") is limited to [0, 1024]."), std::string::npos) << i;
    // The middle segment lasts until the next tuned Execute, which restores T2 = T3.
    EXPECT_EQ(Send(k_lshCurveRefs[5].idStage2, META_EVT_DIRT_WRITE, 64), 0);
    // The event opened a middle segment on curve 5, the first with the 16-bit layout; loading
    // tuning and running Execute has to close it.
    Tables(50);
    EXPECT_EQ(ISP_LSH20_Execute(m_ctx), 0);
    u32 t[4];
    Knots(k_lshCurveRefs[5], t);
    EXPECT_EQ(t[1], t[2]);
}

TEST_F(Lsh, WeightRowEvents)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    struct Case {
        u32 value, answer, w0, wRest;
        bool warned;
    } cases[] = {{100, 100, 0x3F3F3F3Fu, 0x3F3F3F3Fu, false}, {0, 0, 0x3Fu, 0, false},
                 {150, 100, 0x3F3F3F3Fu, 0x3F3F3F3Fu, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Sim_Isp_Test_Journal_Clear();
        u32 d = 0;
        EXPECT_EQ(Send(0x31F49u, META_EVT_DIRT_WRITE, c.value, &d), 0);
        EXPECT_EQ(d, c.answer);
        // The log is not marked between cases, so the case with 150 has to stay last; otherwise
        // the cases expecting no warning would find its line.
        EXPECT_EQ(Logged("The para (150) is limited to [0, 100]."), c.warned);
        const auto direct = Direct_Entries();
        ASSERT_EQ(direct.size(), 8u);
        for (u32 k = 0; k < 8; ++k) {
            EXPECT_EQ(direct[k].regAddr, k_lshWt + 4 * k);
            EXPECT_EQ(direct[k].value, k == 0 ? c.w0 : c.wRest);
            EXPECT_EQ(R(k_lshWt + 4 * k), direct[k].value);
        }
        EXPECT_EQ(Send(0x31F49u, META_EVT_DIRT_READ, 0, &d), 0);
        EXPECT_EQ(d, c.answer);
    }
    // The unlisted 0x31f33 sends the image's weight words as they are; the row stays.
    EXPECT_EQ(Send(0x31F49u, META_EVT_DIRT_WRITE, 12), 0);
    // Makes the image differ from the packed form of row 12. If the next event rebuilt the words
    // from a row, this value would be lost.
    R(k_lshWt + 4) = 0x12345678u;
    Sim_Isp_Test_Journal_Clear();
    u32 d = 0;
    // The written 50 selects no row: the words sent are row 12 with the changed second word, and
    // the row read back afterwards is still 12.
    EXPECT_EQ(Send(0x31F33u, META_EVT_DIRT_WRITE, 50, &d), 0);
    const u32 row12[8] = {0x2D363D3Fu, 0x12345678u, 0x01010305u, 0, 0, 0, 0, 0};
    auto direct = Direct_Entries();
    ASSERT_EQ(direct.size(), 8u);
    for (u32 k = 0; k < 8; ++k) {
        EXPECT_EQ(direct[k].regAddr, k_lshWt + 4 * k);
        EXPECT_EQ(direct[k].value, row12[k]);
    }
    EXPECT_EQ(Obj()->weightRow, 12u);
    EXPECT_EQ(Send(0x31F49u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 12u);
    // Its read sends nothing and leaves the event as it came.
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(Send(0x31F33u, META_EVT_DIRT_READ, 77, &d), 0);
    EXPECT_EQ(d, 77u);
    EXPECT_TRUE(Direct_Entries().empty());
}

TEST_F(Lsh, BypassUnservedAndOutOfRangeIds)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    u32 d = 0;
    EXPECT_EQ(Send(0x31F01u, META_EVT_DIRT_WRITE, 1), 0);
    // The event changes the submodule's mode; the register bit is checked after the next Execute,
    // which carries the mode into bit 25 even with tuning off.
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_LSH), 1u);
    EXPECT_EQ(Send(0x31F01u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 1u);
    m_tune->lsh.lshTuneEnable = 0;
    EXPECT_EQ(ISP_LSH20_Execute(m_ctx), RET_NOTHING_TO_DO);
    EXPECT_EQ(F(Batch_Word(0x83C018F0u), 25, 1), 1u);
    Drop_Batch();
    EXPECT_EQ(Send(0x31F01u, META_EVT_DIRT_WRITE, 0), 0);
    std::vector<u32> before;
    // A copy of the whole register image, taken after the last accepted write, to show that the
    // ids below change nothing in it.
    for (u32 w = 0; w < ISP_LSH20_REG_NUM; ++w) before.push_back(R(0x83C018F0u + 4 * w));
    Sim_Isp_Test_Journal_Clear();
    for (u32 id : {0x31F1Au, 0x31F1Bu, 0x31F1Cu, 0x31F1Du, 0x31F2Fu, 0x31F30u, 0x31F31u, 0x31F32u, 0x31F34u})
        for (u32 dirt : {META_EVT_DIRT_WRITE, META_EVT_DIRT_READ}) {
            EXPECT_EQ(Send(id, dirt, 5, &d), RET_NOTHING_TO_DO) << std::hex << id;
            // The answer for an unserved id has seven F digits, so it is 0x0FFFFFFF and not a full
            // word of ones.
            EXPECT_EQ(d, 0xFFFFFFFu);
        }
    // One past the last id reaches the block and is answered 0, untouched.
    EXPECT_EQ(Send(0x31F52u, META_EVT_DIRT_WRITE, 5, &d), 0);
    EXPECT_EQ(d, 5u);
    for (u32 w = 0; w < ISP_LSH20_REG_NUM; ++w) EXPECT_EQ(R(0x83C018F0u + 4 * w), before[w]);
    EXPECT_TRUE(Direct_Entries().empty());
    // Calls the handler directly with a read, as Send() above covered the write; the data must
    // come back as it was given.
    node_event_t e = Evt(0x31F52u, META_EVT_DIRT_READ, 9);
    EXPECT_EQ(ISP_LSH20_Handle_Evt(m_ctx, &e), 0);
    EXPECT_EQ(e.data, 9u);
    EXPECT_EQ(ISP_LSH20_Handle_Evt(m_ctx, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(ISP_LSH20_Handle_Evt(nullptr, &e), RET_BAD_VALUE);
    EXPECT_TRUE(Logged("Err! ret = -22"));
}

}  // namespace
