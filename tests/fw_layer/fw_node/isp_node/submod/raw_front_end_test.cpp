// The raw front-end blocks on a bare context: CMB's merge terms, black levels and events, L2Q's
// knee, ADB's set-up, DCP's bypass and MCFB's enable bits.
#include "adb/adb20/isp_adb20.h"
#include "cmb/cmb20/isp_cmb20.h"
#include "dcp/dcp10/isp_dcp10.h"
#include "isp_common.h"
#include "l2q/l2q20/isp_l2q20.h"
#include "lnc/lnc20/isp_lnc20.h"
#include "mcfb/mcfb20/isp_mcfb20.h"
#include "raw_front_end_test_support.h"

namespace {

// Drives six raw-domain blocks by hand on a context with no node around it, and checks the
// register image words, bypass switches and return codes they leave. A case fills the mode, gains
// or tuning first, then calls Create, Initial, Execute or an event handler as needed, and Destroy
// last; these rows are what Create is given. The register image and the bypass and manual switches
// are global, and raw_ctx resets them, so table-driven cases build a fresh context per row. L2Q
// reads its input from CMB's object in the same context, so its case keeps a live CMB beside it.
hw_pipe_entry_t k_cmbRow = {ISP_MOD_CMB, ISP_DOMAIN_RAW, 1, 0, 0, ISP_CMB20_Create};
hw_pipe_entry_t k_l2qRow = {ISP_MOD_L2Q, ISP_DOMAIN_RAW, 1, 0, 0, ISP_L2Q20_Create};
hw_pipe_entry_t k_adbRow = {ISP_MOD_ADB, ISP_DOMAIN_RAW, 1, 1, 0, ISP_ADB20_Create};
hw_pipe_entry_t k_dcpRow = {ISP_MOD_DCP, ISP_DOMAIN_RAW, 1, 0, 0, ISP_DCP10_Create};
hw_pipe_entry_t k_lncRow = {ISP_MOD_LNC, ISP_DOMAIN_RAW, 1, 0, 0, ISP_LNC20_Create};
hw_pipe_entry_t k_mcfbRow = {ISP_MOD_MCFB, ISP_DOMAIN_RAW, 1, 1, 0, ISP_MCFB20_Create};

using RawFrontEnd = FrontEnd;

// Returns a copy of the image word, so a case that has to preset a CMB word writes through Img
// instead.
u32 Cmb(u32 word) { return Img(CMB_REG_BASE + 4 * word); }
// The fields are 13 bits wide, not 12, because the unity value 4096 has to fit.
u32 Lo13(u32 w) { return w & 0x1FFFu; }
u32 Hi13(u32 w) { return (w >> 16) & 0x1FFFu; }

// A CMB on a bare context in the given HDR mode, Initial run, bypass word clear.
struct cmb_ctx : raw_ctx {
    // The mode is set before Create and Initial because Initial chooses its starting values by
    // mode. The switch is cleared last, so the cases start from a known value whatever Initial did
    // to it.
    explicit cmb_ctx(u32 mode)
    {
        info.hdrMode = mode;
        EXPECT_EQ(ISP_CMB20_Create(&ctx, &k_cmbRow), 0);
        ISP_CMB20_Initial(&ctx);
        ISP_Submod_Set_Bypass_Mode(&ctx, ISP_MOD_CMB, 0);
    }
    // Runs before raw_ctx's destructor, so the block is torn down while its tuning sets and the
    // shared image are still there.
    ~cmb_ctx() { ISP_CMB20_Destroy(&ctx); }
    // The value goes both ways: the handler may limit or replace it, and a read returns its answer
    // in it. Callers therefore pass a variable and check it afterwards.
    s32 Event(u32 id, u32 dirt, u32 &data)
    {
        node_event_t e = Evt(id, dirt, data);
        const s32 rc = ISP_CMB20_Handle_Evt(&ctx, &e);
        data = e.data;
        return rc;
    }
};

// Exposure ratios and merge terms both count 4096 as 1.0. A term is the inverse of its ratio, and
// the blend values l and m are inverses of the accumulated ratios: with DOL3 and both ratios 2, l
// is 4096 / 4 = 1024 and m is 4096 / 2 = 2048.
TEST_F(RawFrontEnd, CmbRatioTermsAndBlendFollowTheActualRatios)
{
    struct row {
        u32 mode;
        u32 lm, ms, svs;
        u32 termLm, termMs, termSvs, l, m;
    };
    // A ratio of 0, or one so small that it rounds to 0, falls back to unity terms instead of
    // dividing by zero. Mode 0 ignores the ratios altogether, which is why its row sets large ones
    // and still expects 4096.
    const row rows[] = {
        {1, 0, 0, 0, 4096, 4096, 4096, 4096, 4096},        // q = 0
        {1, 1, 0, 0, 4096, 4096, 4096, 4096, 4096},        // (1024 + 2048) >> 12 = 0
        {1, 4 * 4096, 0, 0, 1024, 4096, 4096, 1024, 4096}, // q 4096: T 1024, K 1024
        {0, 4 * 4096, 4 * 4096, 0, 4096, 4096, 4096, 4096, 4096},
        // DOL3, both ratios 2: qMS 2048, qLM 4096; MS = T(2048) = 2048, LM = D(2048 x 4096, 4096) = 2048;
        // K = 512 for both: l = 2^28 / 512^2, m = 2^20 / 512.
        {2, 2 * 4096, 2 * 4096, 0, 2048, 2048, 4096, 1024, 2048},
        // DOL4, all ratios 2: qSVS 2048, qMS 4096, qLM 8192; every term 2048, l = 2^36 / 512^3, m = 2^28 / 512^2.
        {5, 2 * 4096, 2 * 4096, 2 * 4096, 2048, 2048, 2048, 512, 1024},
        // Ratios of 16: terms of 1/16 (256), K = 4096.
        {2, 16 * 4096, 16 * 4096, 0, 256, 256, 4096, 16, 256},
    };
    for (const row &r : rows) {
        cmb_ctx c(r.mode);
        c.info.expRatio[0] = r.lm;
        c.info.expRatio[1] = r.ms;
        c.info.expRatio[2] = r.svs;
        ISP_CMB20_Execute(&c.ctx);
        // Word 1 packs the LM term low and the MS term high, word 2 has the SVS term low, and word
        // 3 packs l low and m high. The masks drop whatever else shares those words.
        EXPECT_EQ(Lo13(Cmb(1)), r.termLm) << r.mode << " " << r.lm;
        EXPECT_EQ(Hi13(Cmb(1)), r.termMs) << r.mode << " " << r.lm;
        EXPECT_EQ(Lo13(Cmb(2)), r.termSvs) << r.mode << " " << r.lm;
        EXPECT_EQ(Lo13(Cmb(3)), r.l) << r.mode << " " << r.lm;
        EXPECT_EQ(Hi13(Cmb(3)), r.m) << r.mode << " " << r.lm;
    }
}

TEST_F(RawFrontEnd, CmbNormalModeIsBypassedWithOpenStagesEveryFrame)
{
    cmb_ctx c(0);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(&c.ctx, ISP_MOD_CMB), 0u);  // cleared by the fixture
    ISP_Submod_Set_Bypass_Mode(&c.ctx, ISP_MOD_CMB, 1);
    // Recognisable non-zero values in both tables: if normal mode applied the tuning, they would
    // show up in the words checked below instead of the open stages.
    Table_Row(c.tune->cmb.cmbLuxInterpTab, 0, 0, {100, 200, 300, 400, 500, 600});
    Table_Row(c.tune->cmb.cmbGainInterpTab, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8});
    for (u32 f = 0; f < 2; ++f) {
        // Clearing the bit before each Execute proves that every frame sets it again; otherwise
        // the second pass could succeed on the first one's leftover.
        Img(CMB_REG_BASE) &= ~1u;
        c.ctx.frameNum = f;
        ISP_CMB20_Execute(&c.ctx);
        EXPECT_EQ(Cmb(0) & 1u, 1u);
        // Open stages mean thresholds at their top value 4095, noise words at 65535 and movement
        // multipliers at 0, for the three merge stages alike.
        for (u32 w = 19; w <= 21; ++w) EXPECT_EQ(Cmb(w) & 0x1FFF1FFFu, 4095u | (4095u << 16)) << w;
        for (u32 w = 22; w <= 24; ++w) EXPECT_EQ(Cmb(w) & 0xFFFFu, 65535u) << w;
        for (u32 w = 25; w <= 27; ++w) EXPECT_EQ(Cmb(w) & 0x3FFFFu, 0u) << w;
        EXPECT_EQ(Cmb(1) & 0x1FFF1FFFu, 4096u | (4096u << 16));
        EXPECT_EQ(Cmb(3) & 0x1FFF1FFFu, 4096u | (4096u << 16));
    }
}

TEST_F(RawFrontEnd, CmbInitialStartsEachHdrModeFromTheTuning)
{
    struct row {
        u32 mode;
        u32 thrMs;     // word 20 low field
        u32 npMs;      // word 23
        u32 moveSvs;   // word 27
    };
    // Modes 1 and 3 tune just the first stage and leave the others open (4095, 65535, 0). Mode 2
    // also takes the MS thresholds, and mode 5 opens the third stage too, whose multiplier is the
    // MS one, hence 77 in word 27.
    const row rows[] = {{1, 4095, 65535, 0}, {3, 4095, 65535, 0}, {2, 300, 16, 0}, {5, 300, 16, 77}};
    for (const row &r : rows) {
        // A plain raw_ctx rather than cmb_ctx, whose constructor would run Initial before the
        // tuning below is filled in.
        raw_ctx c;
        c.info.hdrMode = r.mode;
        c.tune->cmb.cmbThresh1Lm = 100;
        c.tune->cmb.cmbThresh2Lm = 200;
        c.tune->cmb.cmbThresh1Ms = 300;
        c.tune->cmb.cmbThresh2Ms = 400;
        c.tune->cmb.cmbMovLmMult = 55;
        c.tune->cmb.cmbMovMsMult = 77;
        Img(CMB_REG_BASE + 4 * 31) = 0xFFFFFFFFu;
        ASSERT_EQ(ISP_CMB20_Create(&c.ctx, &k_cmbRow), 0);
        ISP_CMB20_Initial(&c.ctx);
        // Initial leaves bit 0 set although the bypass switch still reads 0 at the end of this
        // case.
        EXPECT_EQ(Cmb(0) & 1u, 1u);
        // From all ones, bits 16-28 are cleared and the rest survive: 0xFFFFFFFF without
        // 0x1FFF0000 is 0xE000FFFF.
        EXPECT_EQ(Cmb(31), 0xE000FFFFu);
        EXPECT_EQ(Cmb(19) & 0x1FFF1FFFu, 100u | (200u << 16)) << r.mode;
        EXPECT_EQ(Lo13(Cmb(20)), r.thrMs) << r.mode;
        EXPECT_EQ(Cmb(22) & 0xFFFFu, 16u) << r.mode;
        EXPECT_EQ(Cmb(23) & 0xFFFFu, r.npMs) << r.mode;
        EXPECT_EQ(Cmb(25) & 0x3FFFFu, 55u) << r.mode;
        EXPECT_EQ(Cmb(27) & 0x3FFFFu, r.moveSvs) << r.mode;
        EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(&c.ctx, ISP_MOD_CMB), 0u) << r.mode;
        ISP_CMB20_Destroy(&c.ctx);
    }
}

TEST_F(RawFrontEnd, CmbBlackLevelRowNearTheSensorMaximumCountsTheIspGain)
{
    struct row {
        u32 gain, maxGain, ispGain;
        u32 level;  // word 4 bits 0-15: the row's normalBlcR >> 8
    };
    // Gains count 4096 as 1.0 on the ISP side, so 8192 doubles the sensor gain. In the last row
    // the product must be formed in 64 bits: 2^32 >> 12 is 2^20, while a 32-bit product would wrap
    // to 0.
    const row rows[] = {
        {89000, 100000, 8192, 0x11},   // 89 %: by the sensor gain alone
        {90000, 100000, 8192, 0x22},   // 90 %: by 90000 x 2.0 = 180000
        // 131072 x 32768 is 2^32: the row of gain 2^20, not of 0.
        {131072, 131072, 32768, 0x55},
    };
    for (const row &r : rows) {
        cmb_ctx c(0);
        auto &tab = c.calib->blc.calBlcGainTab;
        // The lowest row holds 0x100, so a wrapped gain would read as level 1 and not as the
        // expected 0x55.
        Table_Row(tab, 0, 0, {0x100, 0x100, 0x100, 0x100});
        Table_Row(tab, 1, 89000, {0x1100});
        Table_Row(tab, 2, 180000, {0x2200});
        Table_Row(tab, 3, 1u << 20, {0x5500});
        c.info.sensorGain[0] = r.gain;
        c.info.maxSensorGain = r.maxGain;
        c.info.aeDigitalGain = r.ispGain;
        ISP_CMB20_Execute(&c.ctx);
        EXPECT_EQ(Cmb(4) & 0xFFFFu, r.level) << r.gain;
        // The output level is the same table value in finer units: 0x1100 gives 0x11 in word 4 and
        // 0x1100 << 4 = 0x11000 here, which equals 0x11 << 12.
        EXPECT_EQ(Cmb(12) & 0xFFFFFFu, r.level << 12) << r.gain;
    }
}

TEST_F(RawFrontEnd, CmbOutModeForcesStagesAndTheOutputBlackLevel)
{
    cmb_ctx c(2);  // DOL3
    auto &tab = c.calib->blc.calBlcGainTab;
    // Row by gain: exposure 1 at 2048 picks the second row, whose dolMBlc (12-15) are 0x300.
    Table_Row(tab, 0, 1024, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x100, 0x100, 0x100, 0x100, 0x700, 0x700, 0x700, 0x700});
    Table_Row(tab, 1, 2048, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x300, 0x300, 0x300, 0x300, 0x900, 0x900, 0x900, 0x900});
    // Exposure 2 stays at gain 1024 and so on the first row, whose last four values are 0x700. If
    // the short sum used exposure 1's row, it would be built from 0x900 instead.
    c.info.sensorGain[0] = c.info.sensorGain[2] = 1024;
    c.info.sensorGain[1] = 2048;
    // A huge maximum keeps the gains far below 90 % of it, so the ISP gain does not enter the row
    // choice.
    c.info.maxSensorGain = 1u << 30;
    // Initial leaves bit 0 of word 0 set, and a bypassed CMB refuses the debug out mode, so a
    // frame is run before the write.
    ISP_CMB20_Execute(&c.ctx);
    u32 v = 2;
    ASSERT_EQ(c.Event(0x30A02, META_EVT_DIRT_WRITE, v), 0);
    // A further frame is needed because the stages and output level below are checked as Execute
    // programs them from the stored mode.
    ISP_CMB20_Execute(&c.ctx);
    // 0x1001 is -4095 in 13-bit two's complement (0x2000 - 0xFFF). The first stage is forced to
    // the bottom of its range, while the second is held at the top, 4095.
    EXPECT_EQ(Cmb(19) & 0x1FFF1FFFu, 0x1001u | (0x1001u << 16));
    EXPECT_EQ(Cmb(20) & 0x1FFF1FFFu, 4095u | (4095u << 16));
    for (u32 ch = 0; ch < 4; ++ch) EXPECT_EQ(Cmb(12 + ch) & 0xFFFFFFu, 0x300u << 4) << ch;
    // The short sum L2Q reads stays the merge's own: 4 x the four dolSBlc of exposure 2.
    EXPECT_EQ(ISP_CMB20_Blc_Sum(&c.ctx, 2), 4u * 4u * 0x700u);
    u32 read = 0;
    c.Event(0x30A02, META_EVT_DIRT_READ, read);
    EXPECT_EQ(read, 2u);
}

TEST_F(RawFrontEnd, CmbEventsLimitCutAndRefuse)
{
    cmb_ctx c(1);
    ISP_CMB20_Execute(&c.ctx);
    u32 v = 5000;
    // The limited value is written back into the event and reaches the image at once, without
    // another Execute.
    EXPECT_EQ(c.Event(0x30A1A, META_EVT_DIRT_WRITE, v), 0);
    EXPECT_EQ(v, 4095u);
    EXPECT_EQ(Cmb(4) & 0xFFFFu, 4095u);
    EXPECT_TRUE(Logged("The para (5000) is limited to [0, 4095]."));

    // A signed threshold is stored in 13 bits: 8192 - 100 = 8092 = 0x1F9C. The read has to
    // sign-extend it, or it would return 8092 instead of -100.
    v = static_cast<u32>(-100);
    EXPECT_EQ(c.Event(0x30A14, META_EVT_DIRT_WRITE, v), 0);
    EXPECT_EQ(Cmb(19) & 0x1FFFu, 0x1F9Cu);
    u32 read = 0;
    c.Event(0x30A14, META_EVT_DIRT_READ, read);
    EXPECT_EQ(static_cast<s32>(read), -100);

    v = 7;
    // An id inside the block's range that it does not serve answers with a distinct code and
    // overwrites the data with 0xFFFFFFF. The id past the range at the end of this case returns 0
    // and leaves the data alone.
    EXPECT_EQ(c.Event(0x30A05, META_EVT_DIRT_WRITE, v), RET_NOTHING_TO_DO);
    EXPECT_EQ(v, 0xFFFFFFFu);

    v = 20;
    c.Event(0x30A02, META_EVT_DIRT_WRITE, v);
    EXPECT_EQ(v, 9u);  // limited to the last out mode

    // Bypassed: refused, nothing stored.
    ISP_Submod_Set_Bypass_Mode(&c.ctx, ISP_MOD_CMB, 1);
    // The frame lets the changed switch take effect before the write is tried. The refusal shows
    // in the log and in the read that follows, which still returns the earlier 9.
    ISP_CMB20_Execute(&c.ctx);
    v = 3;
    c.Event(0x30A02, META_EVT_DIRT_WRITE, v);
    EXPECT_TRUE(Logged("Please don't bypass CMB before set cmb debug out mode!!!"));
    c.Event(0x30A02, META_EVT_DIRT_READ, read);
    EXPECT_EQ(read, 9u);

    // Ids beyond the block's range are not its own.
    v = 1;
    EXPECT_EQ(c.Event(0x30A2C, META_EVT_DIRT_WRITE, v), 0);
    EXPECT_EQ(v, 1u);
}

TEST_F(RawFrontEnd, CmbManualModeKeepsEventValues)
{
    // Manual mode protects the written value from the per-frame table lookup, but not the bypass
    // bit, which still follows the switch. Leaving manual mode hands word 22 back to the table, so
    // the next Execute replaces 1234 with 9.
    cmb_ctx c(1);
    ISP_Submod_Set_Manual_Mode(&c.ctx, ISP_MOD_CMB, 1);
    u32 v = 1234;
    c.Event(0x30A0B, META_EVT_DIRT_WRITE, v);
    Table_Row(c.tune->cmb.cmbGainInterpTab, 0, 0, {9, 9, 9, 9, 9, 9, 9, 9});
    ISP_Submod_Set_Bypass_Mode(&c.ctx, ISP_MOD_CMB, 1);
    ISP_CMB20_Execute(&c.ctx);
    EXPECT_EQ(Cmb(22) & 0xFFFFu, 1234u);
    EXPECT_EQ(Cmb(0) & 1u, 1u);
    ISP_Submod_Set_Manual_Mode(&c.ctx, ISP_MOD_CMB, 0);
    ISP_CMB20_Execute(&c.ctx);
    EXPECT_EQ(Cmb(22) & 0xFFFFu, 9u);
}

TEST_F(RawFrontEnd, L2qKneeOfTheCombinedBlackLevel)
{
    // The knee is not a plain shift by 12: 0xFFFFFF gives 4095, but 0xFFFFFE already gives 4094.
    // Inputs wider than 24 bits yield 0 and are not held at the top.
    const std::pair<u32, u32> rows[] = {{0, 0}, {0xFFFFFF, 4095}, {0xFFFFFE, 4094}, {0x1000000, 0}, {0xFFFFFFFF, 0}};
    for (const auto &[b, knee] : rows) EXPECT_EQ(ISP_L2Q20_Knee(b), knee) << std::hex << b;
}

TEST_F(RawFrontEnd, L2qTakesCmbsSumByModeAndBypassesTheRest)
{
    struct row {
        u32 mode;
        u32 bypassAfter;
    };
    for (const row &r : {row{0, 1}, row{1, 0}, row{5, 0}, row{7, 1}}) {
        cmb_ctx c(r.mode);
        auto *cmb = reinterpret_cast<isp_cmb20_t *>(c.ctx.modules[ISP_MOD_CMB]);
        // The sums are planted straight into CMB's object, as its Execute is not run here. Two
        // different values show which one L2Q took: the medium sum in mode 1, the short sum in
        // mode 5.
        cmb->blcSumMedium = 0xFFFFFF;
        cmb->blcSumShort = 0xFF0000;
        ASSERT_EQ(ISP_L2Q20_Create(&c.ctx, &k_l2qRow), 0);
        // Cleared before Initial, so the bypass bit seen in mode 0 is Initial's own doing. Mode 7
        // passes Initial without that bit, and its switch goes to 1 in Execute.
        ISP_Submod_Set_Bypass_Mode(&c.ctx, ISP_MOD_L2Q, 0);
        ISP_L2Q20_Initial(&c.ctx);
        EXPECT_EQ((Img(L2Q_REG_KNEE) >> 16) & 1u, r.mode == 0 ? 1u : 0u) << r.mode;
        ISP_L2Q20_Execute(&c.ctx);
        // Starting from 1 shows that the zeros expected in modes 0 and 7 are really written by the
        // getter.
        u32 in = 1, knee = 1;
        EXPECT_EQ(ISP_L2Q20_Get_Levels(&c.ctx, &in, &knee), RET_OK);
        const u32 b = r.mode == 1 ? 0xFFFFFFu : r.mode == 5 ? 0xFF0000u : 0u;
        if (r.mode == 1 || r.mode == 5) {
            EXPECT_EQ(Img(L2Q_REG_BASE) & 0xFFFFFFu, b);
            EXPECT_EQ(Img(L2Q_REG_KNEE) & 0xFFFu, ISP_L2Q20_Knee(b));
        }
        EXPECT_EQ(in, b) << r.mode;
        EXPECT_EQ(knee, ISP_L2Q20_Knee(b)) << r.mode;
        EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(&c.ctx, ISP_MOD_L2Q), r.bypassAfter) << r.mode;
        if (r.mode == 7) {
            EXPECT_TRUE(Logged("not support CMB mode"));
        }
        ISP_L2Q20_Destroy(&c.ctx);
    }
    // With no L2Q object the getter reports nothing to do, yet still zeroes both outputs, so a
    // caller that ignores the code does not use stale values.
    raw_ctx none;
    u32 in = 1, knee = 1;
    EXPECT_EQ(ISP_L2Q20_Get_Levels(&none.ctx, &in, &knee), RET_NOTHING_TO_DO);
    EXPECT_EQ(in + knee, 0u);
}

TEST_F(RawFrontEnd, AdbSetUpFromTheInputSize)
{
    struct row {
        u16 w, h;
        u32 mode;
        u32 word0C, word10, word14, exps;
    };
    // The counted height is the input rounded down to a multiple of 128, centred, with the row
    // before its first one in the low field. For 1080 lines that is 1024 and (1080 - 1024) / 2 - 1
    // = 27, and the reciprocal is 0x10000000 / (1920 x 1024) = 136. A first row of 0 wraps to
    // 0x1FFF in 13 bits, and a zero height gives reciprocal 0 instead of a division by zero.
    const row rows[] = {
        {1920, 1080, 0, 1920u << 16, (1024u << 16) | 27u, 136u, 0},
        {1920, 100, 2, 1920u << 16, 0x1FFFu & (50u - 1u), 0u, 2},  // below 128 lines: no counted area
        {1280, 128, 5, 1280u << 16, (128u << 16) | 0x1FFFu, 0x10000000u / (1280u * 128u), 3},  // (64 mod 64) - 1
    };
    for (const row &r : rows) {
        raw_ctx c;
        c.info.cropWidth = r.w;
        c.info.cropHeight = r.h;
        c.info.hdrMode = r.mode;
        // The two top bits are preset in every word to show that the block changes its own fields
        // and preserves the rest.
        for (u32 k = 0; k < ADB_REG_NUM; ++k) Img(ADB_REG_BASE + 4 * k) = 0xC0000000u;
        ASSERT_EQ(ISP_ADB20_Create(&c.ctx, &k_adbRow), 0);
        ISP_ADB20_Initial(&c.ctx);
        EXPECT_EQ(Img(ADB_REG_WIDTH), 0xC0000000u | r.word0C) << r.h;
        EXPECT_EQ(Img(ADB_REG_HEIGHT), 0xC0000000u | r.word10) << r.h;
        EXPECT_EQ(Img(ADB_REG_RECIP), 0xC0000000u | r.word14) << r.h;
        EXPECT_EQ(Img(ADB_REG_EXPS), 0xC0000000u | r.exps) << r.h;
        EXPECT_EQ(Img(ADB_REG_FRAMES), 0xC0000000u) << r.h;
        // Per frame the AE's count, and the image word without the AE's record.
        ae_stats_ctrl_t ae{};
        // The frame count field is three bits wide, so 12 is stored as 12 & 7 = 4.
        ae.adbHwFrameNum = 12;
        c.info.pAeWeightMesh = &ae;
        ISP_ADB20_Execute(&c.ctx);
        EXPECT_EQ(Img(ADB_REG_FRAMES), 0xC0000004u);
        c.info.pAeWeightMesh = nullptr;
        // A value different from the 4 just written, so a block that programmed its last count
        // again without the AE's record would be caught.
        Img(ADB_REG_FRAMES) = 0xC0000006u;
        ISP_ADB20_Execute(&c.ctx);
        EXPECT_EQ(Img(ADB_REG_FRAMES), 0xC0000006u);
        ISP_ADB20_Destroy(&c.ctx);
    }
}

// The AE's anti-banding window: that many rows in the middle of the input, within the counted
// height; 0 blocks leave the block's own window.
TEST_F(RawFrontEnd, AdbCountsTheRowsTheAeAsksFor)
{
    struct row {
        u16 w, h;
        u8 blocks;
        u32 word10, word14;
    };
    // One block is 128 rows: 7 blocks make 896, starting at (1080 - 896) / 2 = 92, stored as 91.
    // Twenty blocks would be 2560 rows, so the window is held at the 1024 the block can count.
    const row rows[] = {
        {1920, 1080, 7, (896u << 16) | 91u, 0x10000000u / (1920u * 896u)},   // first row 92
        {1920, 1080, 0, (1024u << 16) | 27u, 136u},                           // the block's own
        {1920, 1080, 20, (1024u << 16) | 27u, 136u},                          // no more than it counts
        {3264, 2160, 11, (1408u << 16) | 375u, 0x10000000u / (3264u * 1408u)},  // first row 376
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.h) + " rows, " + std::to_string(r.blocks) + " blocks");
        raw_ctx c;
        c.info.cropWidth = r.w;
        c.info.cropHeight = r.h;
        ASSERT_EQ(ISP_ADB20_Create(&c.ctx, &k_adbRow), 0);
        ISP_ADB20_Initial(&c.ctx);
        ae_stats_ctrl_t ae{};
        ae.adbHwFrameNum = 4;
        ae.adbRowBlocks = r.blocks;
        c.info.pAeWeightMesh = &ae;
        ISP_ADB20_Execute(&c.ctx);  // no command pool here: the image words are what it programs
        EXPECT_EQ(Img(ADB_REG_HEIGHT), r.word10);
        EXPECT_EQ(Img(ADB_REG_RECIP), r.word14);
        EXPECT_EQ(Img(ADB_REG_FRAMES) & 7u, 4u);
        // The next frame keeps the window.
        ISP_ADB20_Execute(&c.ctx);  // no command pool here: the image words are what it programs
        EXPECT_EQ(Img(ADB_REG_HEIGHT), r.word10);
        ISP_ADB20_Destroy(&c.ctx);
    }
}

TEST_F(RawFrontEnd, DcpBypassBitAloneFollowsTheBypassWord)
{
    raw_ctx c;
    ASSERT_EQ(ISP_DCP10_Create(&c.ctx, &k_dcpRow), 0);
    // Starting from all ones and later from all zeros shows both directions: bit 5 alone is
    // cleared with the switch off and alone set with it on.
    Img(DCP_REG_BYPASS) = 0xFFFFFFFFu;
    ISP_DCP10_Execute(&c.ctx);
    EXPECT_EQ(Img(DCP_REG_BYPASS), 0xFFFFFFDFu);
    ISP_Submod_Set_Bypass_Mode(&c.ctx, ISP_MOD_DCP, 1);
    Img(DCP_REG_BYPASS) = 0;
    ISP_DCP10_Execute(&c.ctx);
    EXPECT_EQ(Img(DCP_REG_BYPASS), 0x20u);
    node_event_t e = Evt(0x30E01, META_EVT_DIRT_WRITE, 5);
    EXPECT_EQ(ISP_DCP10_Handle_Evt(&c.ctx, &e), 0);
    EXPECT_EQ(ISP_DCP10_Handle_Evt(&c.ctx, nullptr), RET_BAD_VALUE);
    ISP_DCP10_Destroy(&c.ctx);
}

TEST_F(RawFrontEnd, McfbInitialSetsOnlyItsNamedBits)
{
    for (u32 held : {0u, 0xFFFFFFFFu, 0x5A5A5A5Au}) {
        raw_ctx c;
        // Adding k gives the words different contents, so a write to the wrong register would
        // show. For the all-ones pattern the sum wraps to 0 at k = 1, which is harmless in
        // unsigned arithmetic.
        for (u32 k = 0; k < MCFB_REG_NUM; ++k) Img(MCFB_REG_BASE + 4 * k) = held + k;
        ASSERT_EQ(ISP_MCFB20_Create(&c.ctx, &k_mcfbRow), 0);
        ISP_MCFB20_Initial(&c.ctx);
        for (u32 k = 0; k < MCFB_REG_NUM; ++k) {
            const u32 addr = MCFB_REG_BASE + 4 * k;
            u32 want = held + k;
            if (addr == MCFB_REG_ENABLE) want |= 1u;
            // The low five bits become 15, so bit 4 must be cleared as well as the lower four set,
            // and bit 16 is switched on. The other bits keep what was held.
            if (addr == MCFB_REG_CFG) want = (want & ~0x1Fu) | 15u | (1u << 16);
            EXPECT_EQ(Img(addr), want) << std::hex << addr;
        }
        ISP_MCFB20_Destroy(&c.ctx);
    }
}

TEST_F(RawFrontEnd, LncDeclaresItsCurvesOnHardwareContextZeroOnly)
{
    for (u32 hw : {0u, 1u}) {
        raw_ctx c;
        c.ctx.frameIdx = hw;
        // A stale size in a slot the curves do not use: context 0 must reset it to 0 while
        // declaring 177 for the first three slots, and context 1 must leave it at 9.
        c.ctx.sramSize[0][5] = 9;
        ASSERT_EQ(ISP_LNC20_Create(&c.ctx, &k_lncRow), 0);
        ASSERT_EQ(ISP_LNC_Query(&c.ctx), 0);
        EXPECT_EQ(c.ctx.riNowCmdNum, 2u);
        EXPECT_EQ(c.ctx.execCmdNum, 1u);
        for (u32 s = 0; s < ISP_SRAM_SLOT_NUM; ++s)
            EXPECT_EQ(c.ctx.sramSize[0][s], hw == 0 ? (s < 3 ? 177u : 0u) : (s == 5 ? 9u : 0u)) << hw << " " << s;
        ISP_LNC_Destroy(&c.ctx);
    }
}

TEST_F(RawFrontEnd, LncBlackLevelFollowsTheTriggerGainInNormalModeOnly)
{
    struct row {
        u32 mode;
        u8 tuneEnable;
        u32 level;  // bits 0-11 after Execute
        u32 bypass; // bit 12 after Initial
    };
    // The trim switch chooses between the calibration and the tuning table, and HDR mode leaves
    // the preset level 0xABC alone.
    const row rows[] = {{0, 0, 0x123, 0}, {0, 1, 0x456, 0}, {1, 0, 0xABC, 1}};
    for (const row &r : rows) {
        raw_ctx c;
        c.info.hdrMode = r.mode;
        c.tune->blc.blcTuneEnable = r.tuneEnable;
        // The table values carry a bit above the 12-bit level on purpose: 0x1123 must be cut to
        // 0x123, or its bit 12 would turn on the bypass. Likewise 0x2456 must not disturb bit 13,
        // which is checked among the high bits.
        Table_Row(c.calib->blc.calBlcGainTab, 0, 1024, {0, 0, 0, 0, 0x1123});
        Table_Row(c.tune->blc.blcGainInterpTab, 0, 1024, {0, 0, 0, 0, 0x2456});
        c.info.triggerGain = 1024;
        Img(LNC_REG_BASE) = 0xFFFF0ABCu;
        ASSERT_EQ(ISP_LNC20_Create(&c.ctx, &k_lncRow), 0);
        ISP_LNC_Initial(&c.ctx);
        EXPECT_EQ((Img(LNC_REG_BASE) >> 12) & 1u, r.bypass) << r.mode;
        ISP_LNC_Execute(&c.ctx);
        EXPECT_EQ(Img(LNC_REG_BASE) & 0xFFFu, r.level) << r.mode;
        // The bypass bit follows the camera's bypass word every frame in normal mode; an HDR
        // camera, whose curves were never loaded, stays bypassed. The high bits stay.
        EXPECT_EQ((Img(LNC_REG_BASE) >> 12) & 1u, r.bypass);
        EXPECT_EQ(Img(LNC_REG_BASE) >> 13, 0xFFFF0ABCu >> 13);
        ISP_LNC_Destroy(&c.ctx);
    }
}

// Each frame's bit 12 by mode and bypass switch: the switch rules in normal mode; in every HDR
// mode the block, without curves, stays bypassed with the switch off too.
TEST_F(RawFrontEnd, LncBypassPerFrameByModeAndSwitch)
{
    struct row {
        u32 mode, sw, bit;
    };
    const row rows[] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}, {5, 0, 1}};
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " switch " << r.sw);
        raw_ctx c;
        c.info.hdrMode = r.mode;
        ASSERT_EQ(ISP_LNC20_Create(&c.ctx, &k_lncRow), 0);
        ISP_LNC_Initial(&c.ctx);
        // Set after Initial, so the bit checked in the loop is Execute's answer to the switch.
        // Repeating it over three frames shows that the HDR bypass is not lost after the first.
        ISP_Submod_Set_Bypass_Mode(&c.ctx, ISP_MOD_LNC, r.sw);
        for (u32 frame = 0; frame < 3; ++frame) {
            c.ctx.frameNum = frame;
            ISP_LNC_Execute(&c.ctx);
            EXPECT_EQ((Img(LNC_REG_BASE) >> 12) & 1u, r.bit) << frame;
        }
        ISP_Submod_Set_Bypass_Mode(&c.ctx, ISP_MOD_LNC, 0);
        ISP_LNC_Destroy(&c.ctx);
    }
}

}  // namespace
