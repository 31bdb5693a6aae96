// YTNR: Initial and its area normaliser, the tuned fields and curves, the switch values, and its
// events.
#include "raw_corr_test_support.h"
#include "ytnr/ytnr20/isp_ytnr20.h"

namespace {

// k_base is the first of ISP_YTNR20_REG_NUM consecutive words, and its bits 5 and 6 are checked
// below as enable and bypass. k_lum, k_freq and k_mot each name the first of the two words that
// hold a curve.
constexpr u32 k_base = 0x83C01870u, k_lum = 0x83C01874u, k_freq = 0x83C01884u, k_mot = 0x83C0189Cu,
              k_norm = 0x83C018DCu;

// Both tables have rows at gains 1024 and 8192, with 7 switch values or 28 interpolated values per
// row, so a test can pick a gain on a row or between rows.
class Ytnr : public RawCorrTest {
protected:
    static rcref::Table Sw() { return Two_Rows(7, 1024, 8192, 3, 4, 0x7); }
    static rcref::Table Ip() { return Two_Rows(28, 1024, 8192, 20, 120, 0xFF); }
    // An enable of 1 applies the tables; SwitchValuesAndManualMode covers the values 0 and 2.
    void Tables(u8 enable = 1)
    {
        Fill(m_tune->tnr.tnrSwitchTab, Sw());
        Fill(m_tune->tnr.tnrInterpTab, Ip());
        m_tune->tnr.tnrTuneEnable = enable;
    }
    // Unpacks T1 to T4, two knots per word: T1 and T3 in the low halves, T2 and T4 from bit 16.
    // The width is 10 bits, or 9 for k_mot.
    void Knots(u32 addr, u32 width, u32 t[4])
    {
        t[0] = F(R(addr), 0, width), t[1] = F(R(addr), 16, width);
        t[2] = F(R(addr + 4), 0, width), t[3] = F(R(addr + 4), 16, width);
    }
};

TEST_F(Ytnr, AreaNormaliserFollowsItsFormula)
{
    // The wanted values are 2^31 divided by the number of whole 16x16 blocks, rounded down. For
    // 1920x1080 that is 120 * 67 = 8040 blocks, giving 267099; for 7680x4320 it is 480 * 270 =
    // 129600, giving 16570. A side below 16 has no whole block and must give 0 instead of a
    // division by zero.
    struct Case {
        u32 w, h, want;
    } cases[] = {{1920, 1080, 267099u}, {7680, 4320, 16570u}, {15, 1080, 0}, {1920, 15, 0}, {16, 16, 1u << 31}};
    for (const Case &c : cases) EXPECT_EQ(ISP_YTNR20_Area_Norm(c.w, c.h), c.want) << c.w << "x" << c.h;
    EXPECT_EQ(ISP_YTNR20_Area_Norm(1920, 1080), 0x4135Bu);
}

TEST_F(Ytnr, InitialSetsBypassClearsTheLowFieldAndWritesTheNormaliser)
{
    Board();
    // Every register gets its own pattern before Initial, so a stray write or a wrong address
    // shows. The patterns have bit 6 of k_base clear and some of the low nine bits at 0x83C018D0
    // set, so both changes are visible.
    for (u32 w = 0; w < ISP_YTNR20_REG_NUM; ++w) ASSERT_EQ(Sim_Isp_Reg_Write(k_base + 4 * w, 0xA5A5A5A4u + w), 0);
    Camera(1920, 1080);
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    for (u32 w = 0; w < ISP_YTNR20_REG_NUM; ++w) {
        const u32 addr = k_base + 4 * w;
        u32 want = 0xA5A5A5A4u + w;
        if (addr == k_base) want |= 1u << 6;
        if (addr == 0x83C018D0u) want &= ~0x1FFu;
        // The normaliser is a 31-bit field: bit 31 must survive from the pattern.
        if (addr == k_norm) want = (want & 0x80000000u) | 267099u;
        EXPECT_EQ(Sim_Isp_Test_Reg(addr), want) << std::hex << addr;
    }
}

TEST_F(Ytnr, NormaliserOnlyOnSizeChangedFrames)
{
    Camera(1920, 1080);
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    // The new size alone must not matter: with the flag at 0, the batch still carries the 267099
    // that Initial computed for 1920x1080.
    m_ctx->share->displayWidth = 7680;
    m_ctx->share->displayHeight = 4320;
    m_ctx->share->displaySizeChanged = 0;
    EXPECT_EQ(ISP_YTNR20_Execute(m_ctx), RET_NOTHING_TO_DO);
    EXPECT_EQ(F(Batch_Word(k_norm), 0, 31), 267099u);
    Drop_Batch();
    m_ctx->share->displaySizeChanged = 1;
    EXPECT_EQ(ISP_YTNR20_Execute(m_ctx), RET_NOTHING_TO_DO);
    EXPECT_EQ(F(Batch_Word(k_norm), 0, 31), 16570u);
    Drop_Batch();
    // The flag is still 1 from the step above, so this size is taken too. A width of 15 holds no
    // whole block, hence 0.
    m_ctx->share->displayWidth = 15;
    EXPECT_EQ(ISP_YTNR20_Execute(m_ctx), RET_NOTHING_TO_DO);
    EXPECT_EQ(F(Batch_Word(k_norm), 0, 31), 0u);
    Drop_Batch();
    m_ctx->share->displaySizeChanged = 0;
}

TEST_F(Ytnr, TunedFieldsAndCurves)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    // These five words have no tuned field. They are read after Initial and before the tuned
    // Execute, which must send them on unchanged.
    const u32 kept[5] = {R(0x83C018BCu), R(0x83C018C0u), R(0x83C018C4u), R(0x83C018C8u), R(0x83C018CCu)};
    Tables();
    // 5000 lies between the two rows' gains, so no row matches it exactly and the lookups have to
    // resolve a gain in between.
    m_ctx->info->triggerGain = 5000;
    EXPECT_EQ(ISP_YTNR20_Execute(m_ctx), 0);
    const auto s = rcref::Lookup(Sw(), 5000, false);
    const auto p = rcref::Lookup(Ip(), 5000, true);
    ASSERT_EQ(Batch().size(), ISP_YTNR20_REG_NUM);
    EXPECT_EQ(F(Batch_Word(k_base), 5, 1), s[6] & 1);
    // Here param is the column in the interpolated row. Columns 0, 4 and 11 are absent because
    // they are the curves' start knots, checked further down. Columns don't follow address order:
    // 17 and 23 sit in the upper halves of words whose lower halves hold 14 and 20.
    struct Field {
        u32 addr, shift, width, param;
    } fields[] = {
        {0x83C0187Cu, 0, 10, 1},   {0x83C0187Cu, 16, 10, 2},  {0x83C01880u, 0, 10, 3},   {0x83C0188Cu, 0, 9, 5},
        {0x83C0188Cu, 16, 9, 6},   {0x83C01890u, 0, 9, 7},    {0x83C01898u, 0, 10, 8},   {0x83C01898u, 16, 10, 9},
        {0x83C01894u, 0, 8, 10},   {0x83C018A4u, 0, 9, 12},   {0x83C018A4u, 16, 9, 13},  {0x83C018A8u, 0, 9, 14},
        {0x83C018ACu, 0, 9, 15},   {0x83C018ACu, 16, 9, 16},  {0x83C018A8u, 16, 9, 17},  {0x83C018B0u, 0, 9, 18},
        {0x83C018B0u, 16, 9, 19},  {0x83C018B4u, 0, 9, 20},   {0x83C018B8u, 0, 9, 21},   {0x83C018B8u, 16, 9, 22},
        {0x83C018B4u, 16, 9, 23},  {0x83C018D8u, 0, 9, 24},   {0x83C018D4u, 0, 17, 25},  {0x83C018D8u, 16, 7, 26},
        {0x83C018D0u, 16, 9, 27},
    };
    for (const Field &f : fields)
        EXPECT_EQ(F(Batch_Word(f.addr), f.shift, f.width), p[f.param] & ISP_Field_Mask(f.width))
            << std::hex << f.addr << " " << std::dec << f.param;
    // start is the interpolated column of T1; c1 and c2 are the switch columns of the first and
    // last slope.
    struct Curve {
        u32 addr, width, max, start, c1, c2;
    } curves[] = {{k_lum, 10, 1023, 0, 0, 1}, {k_freq, 10, 1023, 4, 2, 3}, {k_mot, 9, 256, 11, 4, 5}};
    for (const Curve &c : curves) {
        SCOPED_TRACE(c.addr);
        auto clip = [&](u32 t) { return t > c.max ? c.max : t; };
        // A tuned curve has no middle segment, so T3 equals T2. That is why t2 is expected twice,
        // in the upper half of the first word and the lower half of the second.
        const u32 t1 = p[c.start], t2 = t1 + rcref::Step(s[c.c1]), t4 = t2 + rcref::Step(s[c.c2]);
        const u32 m = ISP_Field_Mask(c.width) | ISP_Field_Mask(c.width) << 16;
        EXPECT_EQ(Batch_Word(c.addr) & m, clip(t1) | clip(t2) << 16);
        EXPECT_EQ(Batch_Word(c.addr + 4) & m, clip(t2) | clip(t4) << 16);
    }
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(Batch_Word(0x83C018BCu + 4 * i), kept[i]);
    Drop_Batch();
}

TEST_F(Ytnr, SwitchValuesAndManualMode)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    Tables();
    // This word takes interpolated columns 1 and 2 in a tuned Execute, so it would change if a
    // table were applied.
    const u32 before = R(0x83C0187Cu);
    struct Case {
        u8 enable;
        u32 manual;
        s32 ret;
    } cases[] = {{2, 0, 0}, {0, 0, RET_NOTHING_TO_DO}, {1, 1, RET_NOTHING_TO_DO}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.enable);
        m_tune->tnr.tnrTuneEnable = c.enable;
        ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_YTNR, c.manual);
        EXPECT_EQ(ISP_YTNR20_Execute(m_ctx), c.ret);
        EXPECT_EQ(Batch().size(), ISP_YTNR20_REG_NUM);
        EXPECT_EQ(R(0x83C0187Cu), before);  // no table applied
        Drop_Batch();
    }
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_YTNR, 0);
    // Setting the mode writes nothing that is checked here; the next Execute has to carry it into
    // bit 6, both when set and when cleared.
    for (u32 bypass : {1u, 0u}) {
        ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_YTNR, bypass);
        ISP_YTNR20_Execute(m_ctx);
        EXPECT_EQ(F(Batch_Word(k_base), 6, 1), bypass);
        Drop_Batch();
    }
}

TEST_F(Ytnr, FieldEvents)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    struct Case {
        u32 id, addr, shift, width, write, stored;
        // Limits are the parameter's range, not the field's width: 17 bits could hold 131071, but
        // 200000 is stored as 129600. The same goes for 256 in nine bits and 100 in seven.
        const char *name;
    } cases[] = {
        {0x33C06u, 0x83C01894u, 0, 8, 300, 255, "r_ytnr_nr2d_grad_slope"},
        {0x33C44u, 0x83C018D4u, 0, 17, 200000, 129600, "r_ytnr_reg_modu_sum_thr"},
        {0x33C45u, 0x83C018D8u, 16, 7, 120, 100, "r_ytnr_reg_modu_mot_thr"},
        {0x33C46u, 0x83C018D0u, 16, 9, 300, 256, "r_ytnr_glb_str"},
        {0x33C3Cu, 0x83C018A8u, 16, 9, 257, 256, "r_ytnr_nr2d_motion_c_r3"},
        {0x33C42u, 0x83C018B4u, 16, 9, 40, 40, "r_ytnr_nr3d_motion_c_r3"},
        {0x33C28u, 0x83C0187Cu, 16, 10, 2000, 1023, "r_ytnr_glb_noise_lum_r2"},
        {0x33C02u, 0x83C01870u, 4, 1, 1, 1, "r_ytnr_debug_en"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the journal for each case lets the size check below prove that one event sends
        // exactly one register write.
        Sim_Isp_Test_Journal_Clear();
        u32 d = 0;
        EXPECT_EQ(Send(c.id, META_EVT_DIRT_WRITE, c.write, &d), 0);
        EXPECT_EQ(d, c.stored);
        EXPECT_EQ(F(R(c.addr), c.shift, c.width), c.stored);
        const auto direct = Direct_Entries();
        ASSERT_EQ(direct.size(), 1u);
        EXPECT_EQ(direct[0].regAddr, c.addr);
        EXPECT_EQ(direct[0].value, R(c.addr));
        EXPECT_TRUE(Logged(std::string(c.name) + ": write :0x"));
        EXPECT_EQ(Send(c.id, META_EVT_DIRT_READ, 0, &d), 0);
        EXPECT_EQ(d, c.stored);
    }
    EXPECT_TRUE(Logged("The para (300) is limited to [0, 255]."));
    EXPECT_TRUE(Logged("The para (200000) is limited to [0, 129600]."));
    // Fields holding more than their range read as the maximum.
    u32 d = 0;
    // Setting the field directly goes round the limit a write event applies, which is how 131071
    // gets in.
    ISP_Field_Set(&R(0x83C018D4u), 0, 17, 0x1FFFF);
    EXPECT_EQ(Send(0x33C44u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 129600u);
    ISP_Field_Set(&R(0x83C018A4u), 0, 9, 400);
    EXPECT_EQ(Send(0x33C37u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 256u);
    // Bypass, and ids in range that are no parameters.
    EXPECT_EQ(Send(0x33C01u, META_EVT_DIRT_WRITE, 1), 0);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_YTNR), 1u);
    EXPECT_EQ(Send(0x33C01u, META_EVT_DIRT_WRITE, 0), 0);
    // A snapshot of the whole block, to show that the refused ids below change no register.
    std::vector<u32> before;
    for (u32 w = 0; w < ISP_YTNR20_REG_NUM; ++w) before.push_back(R(k_base + 4 * w));
    for (u32 id : {0x33C03u, 0x33C05u, 0x33C07u, 0x33C10u, 0x33C22u}) {
        EXPECT_EQ(Send(id, META_EVT_DIRT_WRITE, 7, &d), RET_NOTHING_TO_DO) << std::hex << id;
        // A refused id in range overwrites the answer with this value.
        EXPECT_EQ(d, 0x0FFFFFFFu);
    }
    for (u32 w = 0; w < ISP_YTNR20_REG_NUM; ++w) EXPECT_EQ(R(k_base + 4 * w), before[w]);
    // This id is one past 0x33C46, the highest used above. The handler is called directly and must
    // return 0 with the data left as sent.
    node_event_t e = Evt(0x33C47u, META_EVT_DIRT_WRITE, 3);
    EXPECT_EQ(ISP_YTNR20_Handle_Evt(m_ctx, &e), 0);
    EXPECT_EQ(e.data, 3u);
}

TEST_F(Ytnr, CurveEvents)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    // From firstId on, the four ids are T1, the first slope, the middle segment and the last
    // slope.
    struct Curve {
        u32 firstId, addr, width, knotMax, slopeMax;
    } curves[] = {{0x33C23u, k_lum, 10, 1023, 11}, {0x33C2Au, k_freq, 10, 1023, 11}, {0x33C33u, k_mot, 9, 256, 9}};
    for (const Curve &c : curves) {
        SCOPED_TRACE(c.addr);
        u32 d = 0, t[4];
        // Writes the knots straight into the registers, so a test can also start from an order the
        // events would not produce.
        auto preset = [&](u32 t1, u32 t2, u32 t3, u32 t4) {
            ISP_Field_Set(&R(c.addr), 0, c.width, t1);
            ISP_Field_Set(&R(c.addr), 16, c.width, t2);
            ISP_Field_Set(&R(c.addr + 4), 0, c.width, t3);
            ISP_Field_Set(&R(c.addr + 4), 16, c.width, t4);
        };
        // A middle segment of 32, both words sent, lower first.
        preset(20, 36, 36, 100);
        Sim_Isp_Test_Journal_Clear();
        // T3 becomes 36 + 32 = 68, and T4 moves along to 132 so that the last segment keeps its
        // length of 64.
        EXPECT_EQ(Send(c.firstId + 2, META_EVT_DIRT_WRITE, 32, &d), 0);
        Knots(c.addr, c.width, t);
        EXPECT_EQ(t[0], 20u);
        EXPECT_EQ(t[1], 36u);
        EXPECT_EQ(t[2], 68u);
        EXPECT_EQ(t[3], 132u);
        const auto direct = Direct_Entries();
        ASSERT_EQ(direct.size(), 2u);
        EXPECT_EQ(direct[0].regAddr, c.addr);
        EXPECT_EQ(direct[1].regAddr, c.addr + 4);
        // A slope n stands for a step of 2^(n-1): 36 - 20 = 16 reads as 5 and 132 - 68 = 64 reads
        // as 7. The middle segment reads as its plain length, 32.
        const std::pair<u32, u32> reads[] = {{0, 20}, {1, 5}, {2, 32}, {3, 7}};
        for (const auto &r : reads) {
            EXPECT_EQ(Send(c.firstId + r.first, META_EVT_DIRT_READ, 0, &d), 0);
            EXPECT_EQ(d, r.second) << r.first;
        }
        // Slopes limited to their range; knots clipped to the curve's maximum.
        for (u32 id : {c.firstId + 1, c.firstId + 3}) {
            // The knots are preset anew because the previous slope write moved them. The largest
            // slope then overshoots: 20 + 1024 passes 1023, and for k_mot 20 + 256 passes 256, so
            // clipping is really exercised.
            preset(20, 36, 36, 100);
            EXPECT_EQ(Send(id, META_EVT_DIRT_WRITE, c.slopeMax + 1, &d), 0);
            EXPECT_EQ(d, c.slopeMax);
            Knots(c.addr, c.width, t);
            EXPECT_LE(t[0], t[1]);
            EXPECT_LE(t[1], t[2]);
            EXPECT_LE(t[2], t[3]);
            EXPECT_LE(t[3], c.knotMax);
        }
        // A negative middle reads as 0.
        preset(20, 60, 40, 100);
        EXPECT_EQ(Send(c.firstId + 2, META_EVT_DIRT_READ, 0, &d), 0);
        EXPECT_EQ(d, 0u);
    }
    EXPECT_TRUE(Logged("The para (10) is limited to [0, 9]."));
    // The -20 is the middle segment 40 - 60 of the preset above, limited when it was read.
    EXPECT_TRUE(Logged("The para (-20) is limited to [0, 1023]."));
    // A motion start above 256 reads as 256.
    u32 d = 0;
    ISP_Field_Set(&R(k_mot), 0, 9, 400);
    EXPECT_EQ(Send(0x33C33u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 256u);
    // The next tuned Execute restores T2 = T3.
    Tables();
    // The last preset left T2 = 60 and T3 = 40, so the curve is out of order until this Execute
    // rebuilds it from the tables.
    EXPECT_EQ(ISP_YTNR20_Execute(m_ctx), 0);
    u32 t[4];
    Knots(k_lum, 10, t);
    EXPECT_EQ(t[1], t[2]);
}

// Two invariants: after a tuned Execute the knots rise, T2 equals T3 and none passes the clip;
// after an event the knots still rise, but the middle segment may be open.
TEST_F(Ytnr, CurvesKeepTheirOrderForRandomTuningAndEdits)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    // The seed is fixed, so a failing round can be repeated.
    u32 seed = 777;
    auto rnd = [&](u32 n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so they are shifted out before the
        // remainder is taken.
        return (seed >> 8) % n;
    };
    struct Curve {
        u32 firstId, addr, width, clip, startParam;
    } curves[] = {{0x33C23u, k_lum, 10, 1023, 0}, {0x33C2Au, k_freq, 10, 1023, 4}, {0x33C33u, k_mot, 9, 256, 11}};
    for (u32 round = 0; round < 50; ++round) {
        rcref::Table sw = Sw(), ip = Ip();
        for (u32 r = 0; r < 2; ++r) {
            // The table is one leading word, then rows of a gain and 7 values: row 1, column 0 is
            // word 1 + 8 + 1 = 10. Only the six slope columns are randomised; column 6 keeps its
            // value.
            for (u32 j = 0; j < 6; ++j) sw.words[1 + r * 8 + 1 + j] = rnd(12);
            // Starts run up to 1099, beyond both clips, so some curves begin already saturated.
            for (const Curve &c : curves) ip.words[1 + r * 29 + 1 + c.startParam] = rnd(1100);
        }
        Fill(m_tune->tnr.tnrSwitchTab, sw);
        Fill(m_tune->tnr.tnrInterpTab, ip);
        m_tune->tnr.tnrTuneEnable = 1;
        // Gains run from 1024 to 9215 and so also pass the last row's 8192.
        m_ctx->info->triggerGain = 1024 + rnd(8192);
        EXPECT_EQ(ISP_YTNR20_Execute(m_ctx), 0);
        Drop_Batch();
        u32 t[4];
        for (const Curve &c : curves) {
            SCOPED_TRACE(c.addr);
            Knots(c.addr, c.width, t);
            EXPECT_LE(t[0], t[1]);
            EXPECT_EQ(t[1], t[2]);
            EXPECT_LE(t[2], t[3]);
            EXPECT_LE(t[3], c.clip);
        }
        const Curve &e = curves[rnd(3)];
        // The value may exceed the parameter's range; it is limited, not refused, so the event
        // still returns 0.
        EXPECT_EQ(Send(e.firstId + rnd(4), META_EVT_DIRT_WRITE, rnd(1100)), 0);
        // All three curves are checked, not just the edited one, so an edit that spilled into a
        // neighbour's words could show here.
        for (const Curve &c : curves) {
            SCOPED_TRACE(c.addr);
            Knots(c.addr, c.width, t);
            EXPECT_LE(t[0], t[1]);
            EXPECT_LE(t[1], t[2]);
            EXPECT_LE(t[2], t[3]);
        }
    }
}

}  // namespace
