// RTNR and MVD: RTNR's weight table against its formula, its bypass for the first ten frames,
// geometry, black level and HDR ratio, its events and a tuned weight row beyond the table; MVD's
// delays against an independent sum over TOP bit patterns and pixel modes, its kernel, ratio and
// curve events and a tuned kernel index beyond the table. Both with placeholder BLC, L2Q and CMB.
#include <cmath>

#include "mvd/mvd20/isp_mvd20.h"
#include "rtnr/rtnr20/isp_rtnr20.h"
#include "blc/blc20/isp_blc20.h"
#include "isp_raw_corr.h"
#include "raw_corr_test_support.h"
#include "top/top20/isp_top20.h"

namespace {

// Puts RTNR's three gain-keyed tables into the test's tuning set. Call Tables after Camera and
// before the Execute that should use them; a test that needs other values rebuilds the same rows
// as a reference or overwrites one of the tables with Fill.
class Rtnr : public RawCorrTest {
protected:
    void Tables(u32 nlmRow)
    {
        // The tables' words are one leading word, then rows of a key followed by its parameters.
        // With 33 parameters a row takes 34 words, so parameter 22 sits at word 24 for the key
        // 1024 and at word 58 for the key 8192. The same index in both rows keeps the weight row
        // fixed for gains between the keys.
        rcref::Table sw = Two_Rows(6, 1024, 8192, 1, 3, 0x7);
        rcref::Table ip = Two_Rows(33, 1024, 8192, 20, 120, 0xFF);
        // The weight row (parameter 22) as given in both rows.
        ip.words[1 + 1 + 22] = nlmRow;
        ip.words[1 + 34 + 1 + 22] = nlmRow;
        Fill(m_tune->rnr.rnrGainSwitchTab, sw);
        Fill(m_tune->rnr.rnrGainInterpTab, ip);
        Fill(m_tune->rnr.rnrRadialLutTab, Two_Rows(33, 1024, 8192, 500, 900, 0x3FF));
        m_tune->rnr.rnrTuneEnable = 1;
    }
};

// Recomputes the weight table entry by entry, then checks how a row is packed into four register
// words and that an index past the last row is refused.
TEST_F(Rtnr, WeightRowsFollowTheirFormula)
{
    for (u32 r = 0; r < RNR_NLM_ROWS; ++r)
        for (u32 k = 0; k < 16; ++k) {
            u32 want = 0;
            // Rows 0 and 100 are special cases. At r = 0 the formula would divide 0 by 0 for k =
            // 0, so the row is a single 64 and zeros. At r = 100 it would give about 56 for k =
            // 15, while the table holds a flat 64.
            if (r == 0)
                want = k == 0 ? 64 : 0;
            else if (r == 100)
                want = 64;
            else
                want = static_cast<u32>(std::lround(64.0 * std::exp(-(double)(k * k) / (2.0 * 0.09 * r * r))));
            ASSERT_EQ(RNR_QEL_NLM_WT_Table[r][k], want) << r << " " << k;
        }
    isp_rtnr20_t obj = {};
    u32 words[4];
    // Four weights share a word, the lowest k in the lowest byte. Row 8 starts 64, 59, 45, 29,
    // which is 0x40, 0x3B, 0x2D, 0x1D and so packs to 0x1D2D3B40.
    struct Case {
        u32 row;
        u32 w[4];
    } cases[] = {{8, {0x1D2D3B40u, 0x01030710u, 0, 0}},
                 {50, {0x3F3F4040u, 0x393B3D3Eu, 0x31333538u, 0x27292C2Eu}},
                 {100, {0x40404040u, 0x40404040u, 0x40404040u, 0x40404040u}}};
    for (const Case &c : cases) {
        u32 row = c.row;
        EXPECT_EQ(Set_RNR_Weight_Lut(&obj, 0, &row, words, 0), 0);
        for (u32 k = 0; k < 4; ++k) EXPECT_EQ(words[k], c.w[k]) << c.row;
    }
    // The helper rejects the first index past the table and does not clamp it; the tuning and
    // event paths are the ones that bring a larger index down to 100.
    u32 row = 101;
    EXPECT_EQ(Set_RNR_Weight_Lut(&obj, 0, &row, words, 0), RET_BAD_VALUE);
}

TEST_F(Rtnr, BypassedForTenFramesGeometryAndBlackLevel)
{
    Camera(1920, 1080);
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    // Initial loads weight row 8: these are the first two words of the row 8 case in the weight
    // test.
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00F70u), 0x1D2D3B40u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00F74u), 0x01030710u);
    EXPECT_EQ(F(Sim_Isp_Test_Reg(0x83C00EF0u), 3, 1), 1u);
    // The size word holds half the width above half the height: 0x3C0 is 960 and 0x21C is 540 for
    // 1920x1080.
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00F84u) & 0x3FFF3FFFu, 0x03C0021Cu);
    EXPECT_EQ(F(Sim_Isp_Test_Reg(0x83C00F80u), 8, 4), 11u);
    Tables(8);
    m_ctx->info->triggerGain = 3000;
    // Bypass mode is set to 0 here, so the bit still read as 1 in frames 1 to 10 comes from the
    // frame number; it drops at frame 11.
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_RTNR, 0);
    for (u32 f = 1; f <= 11; ++f) {
        m_ctx->frameNum = f;
        EXPECT_EQ(ISP_RTNR20_Execute(m_ctx), 0);
        EXPECT_EQ(F(Batch_Word(0x83C00EF0u), 3, 1), f <= 10 ? 1u : 0u) << f;
        // BLC's levels start at 0 (nothing tuned).
        EXPECT_EQ(F(Batch_Word(0x83C00EF8u), 0, 12), 0u);
        Drop_Batch();
    }
    // A size change, also in manual mode.
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_RTNR, 1);
    m_ctx->share->displayWidth = 3840;
    m_ctx->share->displayHeight = 2160;
    m_ctx->share->displaySizeChanged = 1;
    m_ctx->frameNum += 1;
    // Manual mode makes Execute return RET_NOTHING_TO_DO, yet the new size must still reach the
    // batch: 3840x2160 gives 0x780 (1920) and 0x438 (1080), and the 4-bit field goes from 11 to
    // 12.
    EXPECT_EQ(ISP_RTNR20_Execute(m_ctx), RET_NOTHING_TO_DO);
    EXPECT_EQ(Batch_Word(0x83C00F84u) & 0x3FFF3FFFu, 0x07800438u);
    EXPECT_EQ(F(Batch_Word(0x83C00F80u), 8, 4), 12u);
    Drop_Batch();
    m_ctx->share->displaySizeChanged = 0;
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_RTNR, 0);
}

// In linear mode RTNR's black level is the sum of BLC's four levels >> 10, read through BLC's
// accessor: BLC runs after RTNR in pipe order, so a change reaches RTNR one frame later; without
// BLC's own block (a placeholder row) the level is 0.
TEST_F(Rtnr, BlackLevelFollowsBlcOneFrameLater)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    Tables(8);
    ASSERT_NE(ISP_BLC20_Object(m_ctx), nullptr);
    m_tune->blc.blcTuneEnable = 1;
    std::vector<u32> row{1024};
    // One row at key 1024: the first four parameters are the levels, 0x10000 each, and the rest
    // are 0. Their sum is 0x40000, and shifted right by 10 that is 0x100.
    for (u32 j = 0; j < ISP_BLC20_TAB_PARAMS; ++j) row.push_back(j < 4 ? 0x10000u : 0u);
    Fill(m_tune->blc.blcGainInterpTab, rcref::Table(ISP_BLC20_TAB_PARAMS, {row}));
    m_ctx->info->triggerGain = 1024;
    const u32 want[] = {0u, 0x100u, 0x100u};
    for (u32 f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        m_ctx->frameNum = 20 + f;
        // The order of this list matters: RTNR runs first and so reads the levels BLC left in the
        // frame before. That is why frame 0 expects 0 and frame 1 is the first to show 0x100; with
        // the two swapped, frame 0 would already have it.
        for (u32 t : {ISP_MOD_RTNR, ISP_MOD_BLC}) EXPECT_TRUE(Ret_Is_Ok(m_ctx->modules[t]->Execute(m_ctx)));
        EXPECT_EQ(F(Batch_Word(0x83C00EF8u), 0, 12), want[f]);
        Drop_Batch();
    }
}

// A bare entry in BLC's row, as a placeholder leaves it: no level, nothing read past the entry.
isp_submod_t g_bareBlc{};
// Stands in as the create hook of BLC's pipe row. The entry is a file-level object because the
// context keeps a pointer to it after this returns, and it is cleared on each call so nothing
// carries over from an earlier node. Just the type and instance are filled in.
s32 Bare_Blc(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    g_bareBlc = isp_submod_t{};
    g_bareBlc.modType = pEntry->modType;
    g_bareBlc.instance = pEntry->instance;
    pCtx->modules[ISP_MOD_BLC] = &g_bareBlc;
    return RET_OK;
}

TEST_F(Rtnr, BlackLevelIsZeroBesideABareBlcEntry)
{
    // The row has to be changed before Camera, which builds the node from the pipe rows; the next
    // assertion confirms that the hook's entry was installed.
    for (hw_pipe_entry_t &row : pipelineMaster)
        if (row.modType == ISP_MOD_BLC) row.create = Bare_Blc;
    Camera();
    ASSERT_EQ(m_ctx->modules[ISP_MOD_BLC], &g_bareBlc);
    ASSERT_EQ(ISP_BLC20_Object(m_ctx), nullptr);
    Tables(8);
    m_ctx->info->triggerGain = 1024;
    // Fills the level field with ones first, so the 0 expected below has to come from Execute and
    // cannot be a leftover.
    R(0x83C00EF8u) |= 0xFFFu;
    m_ctx->frameNum = 20;
    EXPECT_EQ(ISP_RTNR20_Execute(m_ctx), 0);
    EXPECT_EQ(F(Batch_Word(0x83C00EF8u), 0, 12), 0u);
    Drop_Batch();
}

TEST_F(Rtnr, TunedFieldsFollowTheReferenceAndTheHdrRatio)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    Tables(50);
    m_ctx->info->triggerGain = 5000;
    m_ctx->frameNum = 20;
    EXPECT_EQ(ISP_RTNR20_Execute(m_ctx), 0);
    // The reference tables repeat what Tables(50) loaded, weight index included, and are looked up
    // by the test's own code at gain 5000, between the two keys.
    const rcref::Table swRef = Two_Rows(6, 1024, 8192, 1, 3, 0x7);
    rcref::Table ipRef = Two_Rows(33, 1024, 8192, 20, 120, 0xFF);
    ipRef.words[1 + 1 + 22] = 50;
    ipRef.words[1 + 34 + 1 + 22] = 50;
    const auto s = rcref::Lookup(swRef, 5000, false);
    const auto p = rcref::Lookup(ipRef, 5000, true);
    const auto rad = rcref::Lookup(Two_Rows(33, 1024, 8192, 500, 900, 0x3FF), 5000, true);
    EXPECT_EQ(F(Batch_Word(0x83C00EF8u), 16, 14), p[0]);
    EXPECT_EQ(F(Batch_Word(0x83C00F80u), 0, 6), p[21] & 0x3F);
    // The thresholds form a chain, each one the previous plus a step. The middle one, t2, is
    // stored twice: as the upper half of the first word and the lower half of the second.
    const u32 t1 = p[1], t2 = t1 + rcref::Step(s[0]), t4 = t2 + rcref::Step(s[1]);
    EXPECT_EQ(Batch_Word(0x83C00EFCu) & 0x1FFF1FFFu, t1 | t2 << 16);
    EXPECT_EQ(Batch_Word(0x83C00F00u) & 0x1FFF1FFFu, t2 | t4 << 16);
    EXPECT_EQ(F(Batch_Word(0x83C00F2Cu), 9, 9), p[12]);
    EXPECT_EQ(Batch_Word(0x83C00F88u), rad[0] | rad[1] << 16);
    EXPECT_EQ(Batch_Word(0x83C00FC8u), rad[32]);
    EXPECT_EQ(Batch_Word(0x83C00F70u), 0x3F3F4040u);
    // A second chain, mixing step codes (parameters 27 and 29) with a plain offset (parameter 28).
    // The reference carries the sums on unclamped and limits st2 to st4 to 4095 where they enter
    // their 12-bit fields.
    const u32 st1 = p[26], st2 = st1 + rcref::Step(p[27]), st3 = st2 + p[28], st4 = st3 + rcref::Step(p[29]);
    EXPECT_EQ(Batch_Word(0x83C00F4Cu) & 0x0FFF0FFFu, (st1 & 0xFFF) | (st2 > 4095 ? 4095 : st2) << 16);
    EXPECT_EQ(Batch_Word(0x83C00F50u) & 0x0FFF0FFFu, (st3 > 4095 ? 4095 : st3) | (st4 > 4095 ? 4095 : st4) << 16);
    Drop_Batch();
    // HDR: CMB's ratio field (placeholder CMB: its image word) scales the square-root ratio.
    m_ctx->info->hdrMode = 1;
    u32 *cmb = ISP_Submod_Other_Word(m_ctx, ISP_MOD_CMB, 0x83C00CA4u);
    ASSERT_NE(cmb, nullptr);
    ipRef.words[1 + 1 + 21] = 10;
    ipRef.words[1 + 34 + 1 + 21] = 10;
    Fill(m_tune->rnr.rnrGainInterpTab, ipRef);
    // The factor is sqrt(4096 / ratio): 256 gives 4 and 10 x 4 = 40; 1024 gives 2 and 20; ratio 0
    // uses 64, and 640 has its low six bits clear, hence 0. The 0xE000 ORed into CMB's word sets
    // bits outside the ratio, which must not affect the result.
    for (auto [ratio, want] : {std::pair<u32, u32>{256, 40}, {0, 0}, {1024, 20}}) {
        *cmb = 0xE000u | ratio;
        m_ctx->frameNum += 1;
        EXPECT_EQ(ISP_RTNR20_Execute(m_ctx), 0);
        EXPECT_EQ(F(Batch_Word(0x83C00F80u), 0, 6), want) << ratio;
        Drop_Batch();
    }
    m_ctx->info->hdrMode = 0;
}

// Runs three frames with the same out-of-range index, so a warning repeated on each frame would
// show up in the count.
TEST_F(Rtnr, TunedWeightRowBeyondTheTableIsTheLastRowWithOneWarning)
{
    Camera();
    Tables(150);
    for (u32 f = 0; f < 3; ++f) {
        m_ctx->frameNum = 20 + f;
        EXPECT_EQ(ISP_RTNR20_Execute(m_ctx), 0);
        for (u32 k = 0; k < 4; ++k) EXPECT_EQ(Batch_Word(0x83C00F70u + 4 * k), 0x40404040u);
        Drop_Batch();
    }
    EXPECT_EQ(Count_Of(Log_Text(), "rnrNlmTable 150 out of range, use 100"), 1u);
}

TEST_F(Rtnr, Events)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    u32 d = 0;
    Sim_Isp_Test_Journal_Clear();
    // The handler limits the value and hands the limited one back through the event's data, so the
    // caller sees 100 for 150. The row then goes out as four direct writes in ascending address
    // order.
    EXPECT_EQ(Send(0x32D24u, META_EVT_DIRT_WRITE, 150, &d), 0);
    EXPECT_EQ(d, 100u);
    EXPECT_TRUE(Logged("The para (150) is limited to [0, 100]."));
    auto direct = Direct_Entries();
    ASSERT_EQ(direct.size(), 4u);
    for (u32 k = 0; k < 4; ++k) {
        EXPECT_EQ(direct[k].regAddr, 0x83C00F70u + 4 * k);
        EXPECT_EQ(direct[k].value, 0x40404040u);
    }
    EXPECT_EQ(Send(0x32D24u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 100u);
    // Stage 2 opens a middle segment; both curve words written, the lower first.
    R(0x83C00EFCu) = 100u | 164u << 16;
    R(0x83C00F00u) = 164u | 292u << 16;
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(Send(0x32D08u, META_EVT_DIRT_WRITE, 32), 0);
    // Stage 2 is the gap between the first word's upper point and the second word's lower one. A
    // gap of 32 moves 164 to 196, and the point above moves along from 292 to 324, so the last
    // segment stays 128 wide. The read gives back 196 - 164 = 32.
    EXPECT_EQ(R(0x83C00EFCu), 100u | 164u << 16);
    EXPECT_EQ(R(0x83C00F00u), 196u | 324u << 16);
    direct = Direct_Entries();
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[0].regAddr, 0x83C00EFCu);
    EXPECT_EQ(direct[1].regAddr, 0x83C00F00u);
    EXPECT_EQ(Send(0x32D08u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 32u);
    EXPECT_EQ(Send(0x32D02u, META_EVT_DIRT_WRITE, 7, &d), 0);
    EXPECT_EQ(d, 6u);
    EXPECT_EQ(F(R(0x83C00EF0u), 4, 3), 6u);
    // Ratio: linear mode too, with CMB's word.
    *ISP_Submod_Other_Word(m_ctx, ISP_MOD_CMB, 0x83C00CA4u) = 1024;
    // Ratio 1024 gives the factor 2, so 20 becomes 40 in the field.
    EXPECT_EQ(Send(0x32D23u, META_EVT_DIRT_WRITE, 20), 0);
    EXPECT_EQ(F(R(0x83C00F80u), 0, 6), 40u);
    EXPECT_TRUE(Logged("Final sqrt ratio reg(40) = param(20) * sqrtCMBrio(2.000000)"));
    // A value whose product passes 32 bits: held at 0xFFFFFFFF, whose 6 bits the field keeps.
    EXPECT_EQ(Send(0x32D23u, META_EVT_DIRT_WRITE, 0x80000001u), 0);
    EXPECT_EQ(F(R(0x83C00F80u), 0, 6), 63u);
    // The read returns the full parameter as written. It could not be recovered from the field,
    // which keeps six bits of the limited product.
    EXPECT_EQ(Send(0x32D23u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 0x80000001u);
    // Module type 43's ids: 0, untouched.
    node_event_t e = Evt(0x32C05u, META_EVT_DIRT_WRITE, 77);
    const u32 before = R(0x83C00EF0u);
    // A return of 0 does not mean the event was applied: for this id the data and the control
    // register must both stay as they were.
    EXPECT_EQ(ISP_RTNR20_Handle_Evt(m_ctx, &e), 0);
    EXPECT_EQ(e.data, 77u);
    EXPECT_EQ(R(0x83C00EF0u), before);
}

// The square-root ratio field of RTNR (0x83C00F80 bits 5-0) and MVD (0x83C01860 bits 21-16) at the
// limits of its parameter, from the tuning (HDR Execute) and from the event: the integer part of
// parameter x sqrt(4096 / ratio) + 0.5 (64 for ratio 0), held at 0xFFFFFFFF where it passes 32
// bits, then its 6 bits: every parameter gives the same field on every target.
TEST(RawCorrSqrtRatio, FieldAtTheLimitsOfTheParameter)
{
    struct Case {
        u32 ratio, param, field;
    };
    const Case cases[] = {
        {256, 10, 40},                   // 10 x 4 = 40
        {1024, 0x7FFFFFFFu, 62},         // 4294967294.5: just inside, 0xFFFFFFFE
        {1024, 0x80000000u, 63},         // 4294967296.5: held at 0xFFFFFFFF
        {0, 0x04000000u, 63},            // 2^26 x 64 = 2^32
        {0, 0xFFFFFFFFu, 63},            // about 2.7e11
        {0, 0x03FFFFFFu, 0},             // (2^26 - 1) x 64 = 0xFFFFFFC0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " param " << c.param);
        // The helper returns the whole limited 32-bit value and leaves cutting it to the field's
        // six bits to the caller.
        EXPECT_EQ(ISP_Raw_Sqrt_Ratio_Value(c.param, ISP_Raw_Sqrt_Ratio_Factor(c.ratio)) & 0x3Fu, c.field);
    }
}

class RawCorrSqrtRatioBlocks : public RawCorrTest {};

// Takes the same limits through the real blocks: HDR Execute of RTNR and MVD, read from the batch,
// then each block's event, read from the register image.
TEST_F(RawCorrSqrtRatioBlocks, ExecuteAndEventsOfBothBlocksHoldTheLimit)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    u32 *cmb = ISP_Submod_Other_Word(m_ctx, ISP_MOD_CMB, 0x83C00CA4u);
    ASSERT_NE(cmb, nullptr);
    struct Case {
        u32 ratio, param, field;
    };
    // On x86 a plain conversion keeps the low 32 bits of the product (0 here), on arm64 it
    // saturates (63).
    const Case cases[] = {{0, 0xFFFFFFFFu, 63}, {1024, 0x80000000u, 63}, {256, 10, 40}};
    m_ctx->info->hdrMode = 1;
    // This gain equals the first key, so row 0's parameter is used as it stands. Between two keys
    // the extreme values would be blended with row 1 and the limit would no longer be what is
    // tested.
    m_ctx->info->triggerGain = 1024;
    m_tune->rnr.rnrTuneEnable = 1;
    m_tune->mvd.mvdTuneEnable = 1;
    Fill(m_tune->rnr.rnrGainSwitchTab, Two_Rows(6, 1024, 8192, 1, 3, 0x7));
    Fill(m_tune->rnr.rnrRadialLutTab, Two_Rows(33, 1024, 8192, 500, 900, 0x3FF));
    Fill(m_tune->mvd.mvdGainSwitchTab, rcref::Table(6, {{1024, 2, 3, 3, 4, 1, 2}}));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " param " << c.param);
        *cmb = c.ratio;
        rcref::Table rnr = Two_Rows(33, 1024, 8192, 20, 120, 0xFF);
        rnr.words[1 + 1 + 21] = c.param;  // row 0's rnrSqrtRatio, taken whole at the key 1024
        Fill(m_tune->rnr.rnrGainInterpTab, rnr);
        // The square-root parameter is the last of MVD's ten, whereas RTNR has it at index 21.
        Fill(m_tune->mvd.mvdGainInterpTab, rcref::Table(10, {{1024, 100, 20, 200, 50, 11, 12, 13, 77, 66, c.param}}));
        // The jump of 20 puts even the first case beyond RTNR's ten bypassed frames.
        m_ctx->frameNum += 20;
        EXPECT_EQ(ISP_RTNR20_Execute(m_ctx), 0);
        EXPECT_EQ(F(Batch_Word(0x83C00F80u), 0, 6), c.field);
        Drop_Batch();
        EXPECT_EQ(ISP_MVD20_Execute(m_ctx), 0);
        EXPECT_EQ(F(Batch_Word(0x83C01860u), 16, 6), c.field);
        Drop_Batch();
        EXPECT_EQ(Send(0x32D23u, META_EVT_DIRT_WRITE, c.param), 0);
        EXPECT_EQ(F(R(0x83C00F80u), 0, 6), c.field);
        EXPECT_EQ(Send(0x3231Cu, META_EVT_DIRT_WRITE, c.param), 0);
        EXPECT_EQ(F(R(0x83C01860u), 16, 6), c.field);
    }
    m_ctx->info->hdrMode = 0;
}

// ---- MVD ----

class Mvd : public RawCorrTest {
protected:
    // A reference into TOP's own register image, so a test can plant stage bits for MVD to read
    // and see what MVD changed there.
    u32 &Top(u32 addr) { return *Isp_Reg_Word(ISP_TOP20_Image(m_ctx), addr); }
};

// Feeds 60 generated TOP patterns through the three pixel modes and compares MVD's on/off decision
// and delays with the reference sums. TOP's state carries over from one round to the next, which
// lets the test check the transitions as well as the values.
TEST_F(Mvd, DelaysAndTheMotionPathFollowAnIndependentSumOverTopPatterns)
{
    Camera();
    m_tune->mvd.mvdTuneEnable = 1;
    m_ctx->info->inWidth = 1920;
    u32 seed = 12345;
    // A generator with a fixed seed and unsigned wrap-around, so each run sees the same patterns.
    // The draws for t00, t04 and tE8 are made in that order; an extra call would shift all later
    // rounds.
    auto rnd = [&]() { return seed = seed * 1103515245u + 12345u; };
    bool on = false;
    for (u32 i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        const u32 mode = i % 3;
        const u32 t00 = rnd() | (i % 4 == 0 ? 0x7FC00u : 0u), t04 = rnd(), tE8 = rnd() | (i % 5 == 0 ? ~0u : 0u);
        Top(0x83C00000u) = t00;
        Top(0x83C00004u) = t04;
        Top(0x83C000E8u) = tE8;
        // The pixel mode sits in the low five bits; the rest of the word is kept.
        Top(0x83C000D8u) = (Top(0x83C000D8u) & ~0x1Fu) | mode;
        // Bit 9 of this TOP word is MVD's enable. It must still match the decision of the round
        // before, and it starts off.
        const bool wasOn = (Top(0x83C00008u) >> 9 & 1u) != 0;
        EXPECT_EQ(wasOn, on);
        const rcref::Mvd_Row path = rcref::Mvd_Path(mode, t00, t04, tE8);
        const u32 L = path.l, P = path.p;
        const rcref::Mvd_Row mv = rcref::Mvd_Delay_Row(mode, 17);
        const bool wantOn = rcref::Mvd_On(path, mv);
        const u32 before64 = R(0x83C01864u);
        Sim_Isp_Test_Journal_Clear();
        m_ctx->frameNum += 1;
        EXPECT_EQ(ISP_MVD20_Execute(m_ctx), 0);
        u32 topWrites = 0;
        for (const sim_isp_cmd_entry_t &e : Direct_Entries()) topWrites += e.regAddr == 0x83C00008u;
        // TOP is written directly just when the decision changes; a repeated decision must cause
        // no write.
        EXPECT_EQ(topWrites, wantOn != on ? 1u : 0u);
        EXPECT_EQ((Top(0x83C00008u) >> 9) & 1u, wantOn ? 1u : 0u);
        if (wantOn) {
            u32 ld = L - mv.l, pd = P - mv.p;
            if (P < mv.p) {
                ld = L - mv.l - 1;
                pd = P - mv.p + 1920;
            }
            EXPECT_EQ(Batch_Word(0x83C01864u) & 0xFFFFFFu, (ld & 0xFF) << 16 | (pd & 0xFFFF));
            // Switching on also clears bit 6 of this TOP word. It is checked on the off-to-on
            // round alone, since each round plants a fresh random value there.
            if (!on) {
                EXPECT_EQ(Top(0x83C00004u) >> 6 & 1u, 0u);
            }
        } else {
            // While MVD is off the delay word keeps its earlier value.
            EXPECT_EQ(Batch_Word(0x83C01864u), before64);
        }
        on = wantOn;
        Drop_Batch();
    }
    // Manual mode: delays and TOP untouched.
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_MVD, 1);
    const u32 t08 = Top(0x83C00008u), w64 = R(0x83C01864u);
    // Clearing these words changes the path MVD would measure, so an unchanged enable bit and
    // delay word show that manual mode skipped the calculation.
    Top(0x83C00000u) = 0;
    Top(0x83C000E8u) = 0;
    m_ctx->frameNum += 1;
    EXPECT_EQ(ISP_MVD20_Execute(m_ctx), RET_NOTHING_TO_DO);
    EXPECT_EQ(Top(0x83C00008u), t08);
    EXPECT_EQ(R(0x83C01864u), w64);
    Drop_Batch();
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_MVD, 0);
}

TEST_F(Mvd, DisablingLogsWhichPathWasShorterOnce)
{
    Camera();
    m_tune->mvd.mvdTuneEnable = 1;
    // Everything on and counted: far longer than the motion path.
    Top(0x83C00000u) = ~0u;
    Top(0x83C00004u) = ~0u;
    Top(0x83C000E8u) = ~0u;
    Top(0x83C000D8u) &= ~0x1Fu;
    m_ctx->frameNum = 1;
    EXPECT_EQ(ISP_MVD20_Execute(m_ctx), 0);
    EXPECT_TRUE(Logged("enable mvd, path/mv Ln"));
    Drop_Batch();
    // Only the always-counted stages, disabled: 0 lines -> off with "Ln!", once.
    Top(0x83C00000u) = 0;
    Top(0x83C00004u) = 0;
    Top(0x83C000E8u) = 0;
    // The first of these frames switches MVD off and logs it; the second finds it already off, so
    // the message must appear once. The numbers are path against motion path: 0 lines of 21 and 3
    // pixels of 98.
    for (u32 f = 2; f < 4; ++f) {
        m_ctx->frameNum = f;
        EXPECT_EQ(ISP_MVD20_Execute(m_ctx), 0);
        Drop_Batch();
    }
    EXPECT_EQ(Count_Of(Log_Text(), "disable mvd, path/mv Ln! 0/21, Pix 3/98"), 1u);
}

TEST_F(Mvd, KernelIndexesRatioAndBlackLevels)
{
    Camera();
    m_tune->mvd.mvdTuneEnable = 1;
    // S[1] = 3 and S[2] = 9 (beyond the kernel table: read as 7).
    Fill(m_tune->mvd.mvdGainSwitchTab, rcref::Table(6, {{1024, 2, 3, 9, 4, 1, 2}}));
    rcref::Table ip(10, {{1024, 100, 20, 200, 50, 11, 12, 13, 77, 66, 20}});
    Fill(m_tune->mvd.mvdGainInterpTab, ip);
    m_ctx->info->triggerGain = 1024;
    m_ctx->info->hdrMode = 1;
    *ISP_Submod_Other_Word(m_ctx, ISP_MOD_CMB, 0x83C00CA4u) = 1024;
    m_ctx->frameNum = 1;
    EXPECT_EQ(ISP_MVD20_Execute(m_ctx), 0);
    const u32 w40 = Batch_Word(0x83C01840u);
    // The fields hold kernel table entries, not the indexes: index 3 becomes 7 in bits 15-12, and
    // index 9, capped to 7, becomes 15 in bits 7-4.
    EXPECT_EQ(F(w40, 12, 4), 7u);
    EXPECT_EQ(F(w40, 4, 4), 15u);
    EXPECT_EQ(F(w40, 1, 3), 2u);
    EXPECT_EQ(F(Batch_Word(0x83C01860u), 16, 6), 40u);
    EXPECT_EQ(Batch_Word(0x83C01848u) & 0x0FFF0FFFu, 0u);  // placeholder L2Q: level 0
    // The curve starts at 50, and the last two switch values, 1 and 2, add steps of 1 and 2: 50,
    // 51, 53. The middle point is stored in both words.
    EXPECT_EQ(Batch_Word(0x83C01854u) & 0x0FFF0FFFu, 50u | 51u << 16);
    EXPECT_EQ(Batch_Word(0x83C01858u) & 0x0FFF0FFFu, 51u | 53u << 16);
    Drop_Batch();
    m_ctx->info->hdrMode = 0;
    u32 d = 0;
    EXPECT_EQ(Send(0x32309u, META_EVT_DIRT_WRITE, 3), 0);
    EXPECT_EQ(F(R(0x83C01840u), 12, 4), 7u);
    // The read gives the index 3 again, though the register field holds 7.
    EXPECT_EQ(Send(0x32309u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 3u);
}

TEST_F(Mvd, DebugAndCurveEvents)
{
    Camera();
    u32 d = 0;
    EXPECT_EQ(Send(0x32302u, META_EVT_DIRT_WRITE, 5, &d), 0);
    EXPECT_EQ(d, 1u);
    EXPECT_EQ(F(Sim_Isp_Test_Reg(0x83C00038u), 0, 6), 15u);
    EXPECT_TRUE(Logged("The para (5) is limited to [0, 1]."));
    EXPECT_EQ(Send(0x32302u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 1u);
    // Starts from a flat curve, so the gap measured after the event is wholly the event's doing.
    R(0x83C01854u) = 100u | 100u << 16;
    R(0x83C01858u) = 100u | 100u << 16;
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(Send(0x32313u, META_EVT_DIRT_WRITE, 13, &d), 0);
    EXPECT_EQ(d, 13u);
    // Code 13 opens a gap of 1024, the same as code 11, so the later read reports 11 even though
    // the write handed back 13.
    EXPECT_EQ(F(R(0x83C01854u), 16, 12) - F(R(0x83C01854u), 0, 12), 1024u);
    const auto direct = Direct_Entries();
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[0].regAddr, 0x83C01854u);
    EXPECT_EQ(direct[1].regAddr, 0x83C01858u);
    EXPECT_EQ(Send(0x32313u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 11u);
    EXPECT_EQ(Send(0x32315u, META_EVT_DIRT_WRITE, 20, &d), 0);
    EXPECT_EQ(d, 13u);
    EXPECT_TRUE(Logged("The para (20) is limited to [0, 13]."));
    // This id has no value to read: the call returns RET_NOTHING_TO_DO and d, which held 13 until
    // now, becomes 0xFFFFFFF.
    EXPECT_EQ(Send(0x32303u, META_EVT_DIRT_READ, 0, &d), RET_NOTHING_TO_DO);
    EXPECT_EQ(d, 0xFFFFFFFu);
}

}  // namespace
