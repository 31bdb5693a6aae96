// The black-level block: table levels by gain from the tuning or the calibration set, bypass,
// manual and HDR modes, the published black level and gains, levels beyond the 20-bit scale,
// Initial, and the parameter events.
#include "raw_gain_test_support.h"
#include "dms/dms10/isp_dms10.h"
#include "rtnr/rtnr20/isp_rtnr20.h"
#include "top/top20/isp_top20.h"

namespace {

using BlcBlock = RawGainTest;

// Tuning rows: 1024 and 4096; calibration rows: 2048 and 8192 (one level at full scale).
const std::vector<u32> k_tuneRows = iq_ref::Table(20, {{1024, {0x10000, 0x10400, 0x10800, 0x11000}},
                                                       {4096, {0x20000, 0x20400, 0x1FC00, 0x30000}}});
const std::vector<u32> k_calRows =
    iq_ref::Table(20, {{2048, {0x8000, 0x8100, 0x8200, 0x8300}}, {8192, {0xFFFFF, 0x9000, 0x9000, 0x9000}}});

TEST_F(BlcBlock, LevelsGainsAndBlackLevelFollowTheModeAndTheSelectedTable)
{
    Set_Table(m_tune->blc.blcGainInterpTab, k_tuneRows);
    Set_Table(m_cal->blc.calBlcGainTab, k_calRows);
    struct Case {
        u8 tune;
        u32 key;
        u32 bypass, manual, hdr;
    };
    std::vector<Case> cases;
    for (u8 tune : {u8{1}, u8{0}, u8{0x80}})
        for (u32 key : {512u, 3000u, 9000u}) cases.push_back({tune, key, 0, 0, 0});
    cases.push_back({1, 3000, 1, 0, 0});
    cases.push_back({1, 3000, 0, 1, 0});
    cases.push_back({1, 3000, 1, 1, 0});
    cases.push_back({1, 3000, 0, 0, 1});
    cases.push_back({0, 9000, 0, 0, 3});
    const u32 before[4] = {0x123, 0x456, 0x789, 0xABC};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "tune " << +c.tune << " key " << c.key << " bypass " << c.bypass
                                        << " manual " << c.manual << " hdr " << c.hdr);
        isp_blc20_t *blc = Blc();
        ASSERT_NE(blc, nullptr);
        m_tune->blc.blcTuneEnable = c.tune;
        m_ctx->info->triggerGain = c.key;
        m_ctx->info->hdrMode = c.hdr;
        ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_BLC, c.bypass);
        ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_BLC, c.manual);
        Q2l()->level = 0x12345;
        for (u32 i = 0; i < 4; ++i) {
            blc->level[i] = before[i];
            W(ISP_BLC20_BASE + 4 * i) = 0x40000000u | before[i];
        }
        blc->gain[0] = blc->gain[1] = blc->gain[2] = 777;
        blc->blackLevel = 5;
        m_ctx->share->blackLevel = 5;

        ASSERT_EQ(ISP_BLC20_Execute(m_ctx), 0);

        u32 lv[4] = {before[0], before[1], before[2], before[3]};
        u32 gain[3] = {777, 777, 777};
        u32 black = 5;
        if (c.bypass != 0) {
            gain[0] = gain[1] = gain[2] = 1024;
        } else if (c.manual == 0 && c.hdr != 0) {
            for (u32 &l : lv) l = 0x12345;
            gain[0] = gain[1] = gain[2] = Ref_Blc_Gain(0x12345);
            black = 0x12345 >> 10;
        } else if (c.manual == 0) {
            const std::vector<u32> &tab = (c.tune & 0xFF) != 0 ? k_tuneRows : k_calRows;
            const std::vector<u32> ref = iq_ref::Lookup(tab.data(), 20, c.key, true);
            for (u32 i = 0; i < 4; ++i) lv[i] = ref[i];
            black = (lv[0] + lv[1] + lv[2] + lv[3]) >> 12;
            gain[0] = Ref_Blc_Gain(lv[0]);
            gain[1] = Ref_Blc_Gain((lv[1] + lv[2]) >> 1);
            gain[2] = Ref_Blc_Gain(lv[3]);
        }
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_EQ(blc->level[i], lv[i]) << i;
            EXPECT_EQ(W(ISP_BLC20_BASE + 4 * i) & 0x1FFFFu, lv[i] & 0x1FFFFu) << i;
        }
        EXPECT_EQ(W(ISP_BLC20_BASE) >> 31, c.bypass);
        for (u32 i = 0; i < 3; ++i) EXPECT_EQ(blc->gain[i], gain[i]) << i;
        EXPECT_EQ(blc->blackLevel, black);
        EXPECT_EQ(m_ctx->share->blackLevel, black);
        u32 g[3];
        EXPECT_EQ(ISP_BLC20_Get_Gains(m_ctx, g), RET_OK);
        EXPECT_EQ(g[1], gain[1]);
        // The four words go out every frame, in bypass and manual mode too.
        const auto writes = Exec_Writes();
        ASSERT_EQ(writes.size(), 4u);
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_EQ(writes[i].first, ISP_BLC20_BASE + 4 * i);
            EXPECT_EQ(writes[i].second, W(ISP_BLC20_BASE + 4 * i));
        }
        Clear_Exec();
    }
}

TEST_F(BlcBlock, NamedLevelsGiveTheirGainsAndBlackLevel)
{
    struct Case {
        u32 level;
        u32 field, gain, black;
    } cases[] = {
        {0x10000, 0x10000, 1092, 64},
        {0xFFFFF, 0x1FFFF, 0, 1023},
        {0x20000, 0, Ref_Blc_Gain(0x20000), 128},
        {0, 0, 1024, 0},
    };
    m_tune->blc.blcTuneEnable = 1;
    m_ctx->info->triggerGain = 1024;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        Set_Table(m_tune->blc.blcGainInterpTab, iq_ref::Table(20, {{1024, {c.level, c.level, c.level, c.level}}}));
        ASSERT_EQ(ISP_BLC20_Execute(m_ctx), 0);
        EXPECT_EQ(Blc()->level[0], c.level);
        EXPECT_EQ(W(ISP_BLC20_BASE) & 0x1FFFFu, c.field);
        EXPECT_EQ(Blc()->gain[0], c.gain);
        EXPECT_EQ(Blc()->gain[1], c.gain);
        EXPECT_EQ(m_ctx->share->blackLevel, c.black);
        Clear_Exec();
    }
}

TEST_F(BlcBlock, LevelsBeyondTheScaleAreClippedInTheWorkingCopyOnly)
{
    // A row of 0x200000 (and one of -1) would push the black level past 10 bits and wrap the gain.
    const std::vector<u32> rows = iq_ref::Table(20, {{1024, {0x200000, 0x200000, 0xFFFFFFFFu, 0x200000}},
                                                     {4096, {0x1000, 0x1000, 0x1000, 0x1000}}});
    Set_Table(m_tune->blc.blcGainInterpTab, rows);
    Set_Table(m_cal->blc.calBlcGainTab, rows);
    const tune_isp_params_t tuneBefore = *m_tune;
    for (u8 tune : {u8{1}, u8{0}}) {
        m_tune->blc.blcTuneEnable = tune;
        for (u32 pass = 0; pass < 3; ++pass) {
            m_ctx->info->triggerGain = 1000;
            ASSERT_EQ(ISP_BLC20_Execute(m_ctx), 0);
            for (u32 i = 0; i < 4; ++i) EXPECT_EQ(Blc()->level[i], 0xFFFFFu);
            EXPECT_EQ(Blc()->gain[0], 0u);
            EXPECT_EQ(Blc()->gain[2], 0u);
            EXPECT_LE(m_ctx->share->blackLevel, 1023u);
            Clear_Exec();
            // Between the rows the clipped level interpolates within the scale.
            m_ctx->info->triggerGain = 2560;
            ASSERT_EQ(ISP_BLC20_Execute(m_ctx), 0);
            EXPECT_EQ(Blc()->level[0], iq_ref::Linear(0xFFFFF, 0x1000, 512, 10));
            EXPECT_LE(m_ctx->share->blackLevel, 1023u);
            Clear_Exec();
        }
    }
    const tune_isp_params_t &after = *m_tune;
    EXPECT_EQ(memcmp(&after.blc.blcGainInterpTab, &tuneBefore.blc.blcGainInterpTab, sizeof after.blc.blcGainInterpTab), 0);
    std::vector<u32> cal(rows.size());
    memcpy(cal.data(), &m_cal->blc.calBlcGainTab, sizeof m_cal->blc.calBlcGainTab);
    EXPECT_EQ(cal, rows);
    // One warning per table.
    EXPECT_EQ(Count_Of(Log_Text(), "blcGainInterpTab black levels above"), 1u);
    EXPECT_EQ(Count_Of(Log_Text(), "calBlcGainTab black levels above"), 1u);
}

// A block that follows its table programs the table's levels at initialisation, so the first
// frames (before the first per-frame batch) do not carry the sensor's pedestal; its gains stay at
// unity for DGN's start gains.
TEST_F(BlcBlock, InitialProgramsTheTablesLevelsForTheFirstFrames)
{
    Set_Table(m_tune->blc.blcGainInterpTab, k_tuneRows);
    m_tune->blc.blcTuneEnable = 1;
    m_ctx->info->triggerGain = 1024;
    m_ctx->info->hdrMode = 0;
    isp_blc20_t *blc = Blc();
    cmd_buf_t *cur = m_ctx->riNowPool->pCurCmdBuf.load();
    const u32 queued = cur != nullptr ? cur->cmdCnt : 0u;
    EXPECT_EQ(ISP_BLC20_Initial(m_ctx), 0);
    cur = m_ctx->riNowPool->pCurCmdBuf.load();
    EXPECT_GT(cur != nullptr ? cur->cmdCnt : 0u, queued);
    const u32 want[4] = {0x10000, 0x10400, 0x10800, 0x11000};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(blc->level[i], want[i]);
        EXPECT_EQ(W(ISP_BLC20_BASE + 4 * i) & 0x1FFFFu, want[i]);
    }
    for (u32 g : blc->gain) EXPECT_EQ(g, 1024u);
    EXPECT_EQ(m_ctx->share->blackLevel, (0x10000u + 0x10400u + 0x10800u + 0x11000u) >> 12);
}

// Bypassed (or in manual mode) it keeps the levels the hardware reads back and writes nothing.
TEST_F(BlcBlock, InitialTakesTheReadBackLevelsAndWritesNothing)
{
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_BLC, 1);
    isp_blc20_t *blc = Blc();
    blc->gain[0] = blc->gain[1] = blc->gain[2] = 5;
    const u32 words[4] = {0x80000000u | 0x10000u, 0x3FFFF, 0x10000, 0x10000};  // Gr reads 17 bits: 0x1FFFF
    for (u32 i = 0; i < 4; ++i) W(ISP_BLC20_BASE + 4 * i) = words[i];
    cmd_buf_t *cur = m_ctx->riNowPool->pCurCmdBuf.load();
    const u32 queued = cur != nullptr ? cur->cmdCnt : 0u;
    EXPECT_EQ(ISP_BLC20_Initial(m_ctx), 0);
    cur = m_ctx->riNowPool->pCurCmdBuf.load();
    EXPECT_EQ(cur != nullptr ? cur->cmdCnt : 0u, queued);
    EXPECT_EQ(blc->level[0], 0x10000u);
    EXPECT_EQ(blc->level[1], 0x1FFFFu);
    for (u32 g : blc->gain) EXPECT_EQ(g, 1024u);
    EXPECT_EQ(m_ctx->share->blackLevel, (0x10000u * 3 + 0x1FFFFu) >> 12);
    EXPECT_EQ(blc->blackLevel, m_ctx->share->blackLevel);
}

TEST_F(BlcBlock, EventsAnswerWriteAndLogAsTabled)
{
    struct Case {
        u32 id, dirt, data;
        u32 answer;
        std::vector<std::pair<u32, u32>> writes;  // immediate writes (address, word)
        std::vector<std::string> logs;
    };
    W(ISP_BLC20_BASE) = 0x80000000u | 0x100u;
    W(ISP_BLC20_BASE + 4) = 0x1FFFFu;  // reads above 0xFFFF
    u32 &top = *Isp_Reg_Word(ISP_TOP20_Image(m_ctx), ISP_BLC20_TOP_EN);
    top = 0x00000400u;
    const Case cases[] = {
        {0x30503, 0, 70000, 65535, {{0x83C01010u, 0x8000FFFFu}},
         {"The para (70000) is limited to [0, 65535].", "r_blc_r: write :0x83c01010 0x8000ffff offset 0"}},
        {0x30503, 1, 0, 65535, {}, {"r_blc_r: read val: 0x8000ffff"}},
        {0x30504, 1, 0, 0xFFFF, {}, {"The para (131071) is limited to [0, 65535].", "r_blc_gr: read val: 0x1ffff"}},
        {0x30506, 0, 300, 300, {{0x83C0101Cu, 300u}}, {"r_blc_b: write :0x83c0101c 0x12c offset 12"}},
        {0x30502, 0, 2, 1, {{0x83C00000u, 0x4400u}}, {"The para (2) is limited to [0, 1].", "r_blc_en: write :0x83c00000 0x4400 offset 0"}},
        {0x30502, 1, 0, 1, {}, {"r_blc_en: read val: 0x4400"}},
        {0x30501, 0, 3, 3, {}, {"BLC event 0x30501, _BLC_START 0x30500"}},
        {0x30501, 1, 0, 1, {}, {}},
        // One past BLACK_LEVEL_B, where the node's parameter count ends: not the block's, untouched.
        {0x30507, 1, 5, 5, {}, {}},
        {0x30507, 0, 6, 6, {}, {}},
        {0x31001, 0, 9, 9, {}, {}},  // DGN's id: untouched
    };
    Blc()->gain[0] = 1111;
    m_ctx->share->blackLevel = 9;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " dirt " << c.dirt);
        Sim_Isp_Test_Journal_Clear();
        node_event_work_t e = Evt(c.id, c.dirt, c.data);
        const s32 ret = ISP_BLC20_Handle_Evt(m_ctx, &e.evt);
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(e.evt.data, c.answer);
        const auto direct = Direct_Entries();
        ASSERT_EQ(direct.size(), c.writes.size());
        for (size_t i = 0; i < direct.size(); ++i) {
            EXPECT_EQ(direct[i].regAddr, c.writes[i].first);
            EXPECT_EQ(direct[i].value, c.writes[i].second);
        }
        for (const std::string &l : c.logs) {
            EXPECT_TRUE(Logged(l)) << l;
        }
    }
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_BLC), 1u);
    EXPECT_EQ(Blc()->level[0], 0xFFFFu);
    EXPECT_EQ(Blc()->level[3], 300u);
    // An event level moves neither the gains nor the published black level.
    EXPECT_EQ(Blc()->gain[0], 1111u);
    EXPECT_EQ(m_ctx->share->blackLevel, 9u);
    EXPECT_EQ(ISP_BLC20_Handle_Evt(m_ctx, nullptr), RET_BAD_VALUE);
}

// The processing blocks' register-field lines of their events are printed by the group's level
// alone: with every ISP module bit clear they still come (the blocks' other lines do not), for
// the black-level block's own handler, the raw-correction field routine (RTNR) and the common
// field routine (DMS).
TEST_F(BlcBlock, EventFieldLinesIgnoreTheModuleMask)
{
    ASSERT_NE(m_ctx->modules[ISP_MOD_RTNR], nullptr);
    ASSERT_NE(m_ctx->modules[ISP_MOD_DMS], nullptr);
    Log_Set_Level(0x7772777777777ul, 0, 7);
    struct Case {
        s32 (*handle)(isp_ctx_t *, node_event_t *);
        u32 id, dirt, data;
        const char *line;
    };
    const Case cases[] = {
        {ISP_BLC20_Handle_Evt, 0x30503, 0, 300, "r_blc_r: write :0x83c01010 "},
        {ISP_BLC20_Handle_Evt, 0x30503, 1, 0, "r_blc_r: read val: 0x"},
        {ISP_BLC20_Handle_Evt, 0x30502, 1, 0, "r_blc_en: read val: 0x"},
        {ISP_RTNR20_Handle_Evt, 0x32D04, 0, 77, "r_rnr_np_gain: write :0x83c00ef8 "},
        {ISP_RTNR20_Handle_Evt, 0x32D04, 1, 0, "r_rnr_np_gain: read val: 0x"},
        {ISP_DMS10_Handle_Evt, 0x31102, 0, 3, "dms_debug_mode: write :0x83c012e0 "},
        {ISP_DMS10_Handle_Evt, 0x31102, 1, 0, "dms_debug_mode: read val: 0x"},
    };
    Log_Mark();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        node_event_work_t e = Evt(c.id, c.dirt, c.data);
        EXPECT_EQ(c.handle(m_ctx, &e.evt), 0);
        EXPECT_TRUE(Logged(c.line));
    }
    // The blocks' other lines keep to the mask: the handler's info line is not there.
    EXPECT_FALSE(Logged("BLC event 0x30503"));
}

}  // namespace
