// DPC and CAC: the defect list and the correction table in their memories, DPC's per-frame fields
// against the lookup reference (with its interpolated parameters in an order unlike the
// registers'), CAC's grid, and their events.
#include "cac/cac20/isp_cac20.h"
#include "dpc/dpc20/isp_dpc20.h"
#include "raw_corr_test_support.h"

namespace {

class Dpc : public RawCorrTest {};

// Field of each of DPC's 18 interpolated parameters, in the tuning order.
struct Place {
    u32 addr, shift, width;
};
// Entries 0 and 5 share word 0x83C00EC0, in bits 16 to 24 and 0 to 11. That leaves bits 12 to 15
// and 25 to 31 unowned, which is the mask 0xFE00F000 checked in the per-frame test.
constexpr Place k_dpcInterp[18] = {
    {0x83C00EC0u, 16, 9},  {0x83C00EC4u, 16, 12}, {0x83C00EC4u, 0, 12},  {0x83C00EC8u, 16, 12},
    {0x83C00EC8u, 0, 12},  {0x83C00EC0u, 0, 12},  {0x83C00ECCu, 16, 12}, {0x83C00ECCu, 0, 8},
    {0x83C00ED0u, 16, 12}, {0x83C00ED0u, 0, 12},  {0x83C00EDCu, 16, 12}, {0x83C00EDCu, 0, 12},
    {0x83C00EE8u, 0, 8},   {0x83C00EE8u, 16, 3},  {0x83C00EE0u, 0, 12},  {0x83C00EE0u, 16, 12},
    {0x83C00EE4u, 16, 12}, {0x83C00EE4u, 0, 12},
};

TEST_F(Dpc, PerFrameFieldsFollowTheGainTablesAndOtherBitsKeepTheirValues)
{
    Camera();
    // Each row is a gain followed by three switches. The second and third columns swap between the
    // rows, so bits 0 and 4 of the control word are each seen both set and clear.
    const rcref::Table sw = rcref::Table(3, {{1024, 1, 1, 0}, {8192, 0, 0, 1}});
    const rcref::Table ip = Two_Rows(18, 1024, 8192, 10, 200);
    Fill(m_tune->dpc.dpcGainSwitchTab, sw);
    Fill(m_tune->dpc.dpcGainInterpTab, ip);
    struct Case {
        const char *what;
        u8 tune;
        u32 manual;
        u32 gain;
    } cases[] = {
        {"below the rows", 1, 0, 512}, {"between", 1, 0, 3000}, {"near the upper row", 1, 0, 7900},
        {"above", 1, 0, 20000},        {"untuned", 0, 0, 3000},  {"manual", 1, 1, 3000},
    };
    // Gains 512 and 20000 lie outside the rows at 1024 and 8192 and check the ends of the tables.
    // The last two cases use a gain between the rows but must not apply it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_tune->dpc.dpcTuneEnable = c.tune;
        ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_DPC, c.manual);
        m_ctx->info->triggerGain = c.gain;
        // Every word full of ones: what the block does not own stays set.
        for (u32 k = 0; k < ISP_DPC20_REG_NUM; ++k) R(ISP_DPC20_BASE + 4 * k) = 0xFFFFFFFFu;
        m_ctx->frameNum += 1;
        const s32 ret = ISP_DPC20_Execute(m_ctx);
        // Either disabled tuning or manual mode is enough to stop the parameter update.
        const bool updated = c.tune != 0 && c.manual == 0;
        EXPECT_EQ(ret, updated ? RET_OK : RET_NOTHING_TO_DO);
        const auto batch = Batch();
        // An assertion, because the loops below index the batch by register number. The full block
        // is expected in address order whether or not the parameters were updated.
        ASSERT_EQ(batch.size(), ISP_DPC20_REG_NUM);
        for (u32 k = 0; k < ISP_DPC20_REG_NUM; ++k) EXPECT_EQ(batch[k].first, ISP_DPC20_BASE + 4 * k);
        const u32 ctl = Batch_Word(0x83C00ED8u);
        // The word was preset to ones, so a 0 here shows that Execute writes the bypass bit in the
        // untuned and manual cases as well.
        EXPECT_EQ(F(ctl, 6, 1), 0u);  // the bypass switch is 0
        EXPECT_EQ(F(ctl, 1, 2), 3u);  // dpc_debug and dpc_stat_en untouched
        if (updated) {
            const auto s = rcref::Lookup(sw, c.gain, false);
            const auto p = rcref::Lookup(ip, c.gain, true);
            EXPECT_EQ(F(ctl, 0, 1), s[1] & 1u);
            EXPECT_EQ(F(ctl, 4, 1), s[2] & 1u);
            for (u32 j = 0; j < 18; ++j) {
                SCOPED_TRACE(j);
                // Parameter j is found through its table entry and compared after cutting the
                // reference value to the field's width.
                const Place &pl = k_dpcInterp[j];
                EXPECT_EQ(F(Batch_Word(pl.addr), pl.shift, pl.width), p[j] & ISP_Field_Mask(pl.width));
            }
            // Bits outside the fields keep their values.
            EXPECT_EQ(Batch_Word(0x83C00EC0u) & 0xFE00F000u, 0xFE00F000u);
            // This word holds the defect list's length, which Initial sets, so the per-frame
            // update must leave it alone.
            EXPECT_EQ(Batch_Word(0x83C00ED4u), 0xFFFFFFFFu);
        } else {
            // Without an update the other words go out exactly as preset. The control word is left
            // out because its bypass bit was cleared.
            for (u32 k = 0; k < ISP_DPC20_REG_NUM; ++k)
                if (ISP_DPC20_BASE + 4 * k != 0x83C00ED8u) {
                    EXPECT_EQ(batch[k].second, 0xFFFFFFFFu);
                }
        }
        // Empties the pool so that the next case finds its own words and none from this frame.
        Drop_Batch();
    }
    // The last case ends in manual mode, which has to be switched off again.
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_DPC, 0);
}

TEST_F(Dpc, InitialLoadsTheDefectListOnEveryContext)
{
    Board(nullptr, 2);
    Camera();
    isp_ctx_t *ctx1 = Node(1, {Stream(IMAGE_FORMAT_NV12, 1280, 720, 0x18)}, 2);
    Use_Sets(ctx1);
    // Goes through the contexts that have a node, so the defect list must arrive once for each of
    // them and not just for context 0.
    for (frame_init_data_t *init : m_inits) {
        if (init->pIspNode == nullptr) continue;
        isp_ctx_t *ctx = &Isp_Node_Of(init)->ctx;
        SCOPED_TRACE(ctx->camId);
        EXPECT_EQ(ctx->sramSize[ISP_DPC20_SRAM_AREA][0], ISP_DPC20_TABLE_SIZE);
        // Cleared before Initial so that the search below cannot match the list loaded for the
        // previous context.
        Sim_Isp_Test_Journal_Clear();
        ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(init)));
        // The list arrives as one set-up buffer of 1000 words from the window's start.
        bool found = false;
        for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Find(ctx->camId, CMD_TYPE_INIT, SIM_ISP_ANY, SIM_ISP_ANY)) {
            // The list is recognised by its length and first address. The length is tested first,
            // so entries[0] is not read from an empty record.
            if (r.entries.size() != ISP_DPC20_TABLE_SIZE || r.entries[0].regAddr != ISP_DPC20_TABLE_ADDR) continue;
            found = true;
            for (u32 i = 0; i < ISP_DPC20_TABLE_SIZE; ++i) EXPECT_EQ(r.entries[i].value, g_defPixelTable[i]);
        }
        // Needed because the loop would pass without a check if no record matched.
        EXPECT_TRUE(found);
        // An entry holds one coordinate in the upper half and the other in the lower half. Byte
        // offset 16 is entry 4, the last real defect, and offset 20 is the first empty entry.
        EXPECT_EQ(Sim_Isp_Test_Reg(ISP_DPC20_TABLE_ADDR), (201u << 16) | 700u);
        EXPECT_EQ(Sim_Isp_Test_Reg(ISP_DPC20_TABLE_ADDR + 16), (844u << 16) | 459u);
        EXPECT_EQ(Sim_Isp_Test_Reg(ISP_DPC20_TABLE_ADDR + 20), 0u);
        // The programmed length is the full table size of 1000, not the five defects that are
        // filled in.
        EXPECT_EQ(F(Sim_Isp_Test_Reg(0x83C00ED4u), 0, 28), 1000u);
        EXPECT_EQ(F(Sim_Isp_Test_Reg(0x83C00ED8u), 2, 1), 0u);
    }
    const u32 defects[][2] = {{201, 700}, {620, 1640}, {707, 553}, {710, 1083}, {844, 459}};
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(g_defPixelTable[i], defects[i][0] << 16 | defects[i][1]);
    // An assertion stops at the first wrong entry instead of reporting up to 995 of them.
    for (u32 i = 5; i < ISP_DPC20_TABLE_SIZE; ++i) ASSERT_EQ(g_defPixelTable[i], 0u);
}

TEST_F(Dpc, EventWritesAreLimitedStoredAndWrittenAtOnce)
{
    Camera();
    struct Case {
        u32 id;
        u32 value;
        u32 answer;
        u32 addr, shift, width;
    } cases[] = {
        {0x31204u, 300, 256, 0x83C00EC0u, 16, 9},  // INTPL_ALPHA
        {0x31213u, 9, 7, 0x83C00EE8u, 16, 3},      // MULT_THR_B
        {0x3120Bu, 255, 255, 0x83C00ECCu, 0, 8},   // GE_THR
        {0x31217u, 5000, 4095, 0x83C00EE4u, 0, 12},  // BLC_B
        {0x31202u, 1, 1, 0x83C00ED8u, 1, 1},       // DEBUG
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // A mixed pattern around the field shows whether neighbouring bits survive. For the first
        // row, 256 in bits 16 to 24 turns 0xA5A5A5A5 into 0xA500A5A5.
        R(c.addr) = 0xA5A5A5A5u;
        Sim_Isp_Test_Journal_Clear();
        u32 answer = 0;
        EXPECT_EQ(Send(c.id, META_EVT_DIRT_WRITE, c.value, &answer), 0);
        EXPECT_EQ(answer, c.answer);
        u32 expect = 0xA5A5A5A5u;
        ISP_Field_Set(&expect, c.shift, c.width, c.answer);
        EXPECT_EQ(R(c.addr), expect);
        const auto direct = Direct_Entries();
        // One event must cause exactly one register write, carrying the whole merged word and not
        // just the field.
        ASSERT_EQ(direct.size(), 1u);
        EXPECT_EQ(direct[0].regAddr, c.addr);
        EXPECT_EQ(direct[0].value, expect);
        // The warning is expected only when the value was changed, so the rows with 255 and 1 must
        // log none.
        EXPECT_EQ(Logged("limited to"), c.value != c.answer);
        u32 rd = 0;
        EXPECT_EQ(Send(c.id, META_EVT_DIRT_READ, 0, &rd), 0);
        EXPECT_EQ(rd, c.answer);
        // Without a fresh log, the warning from the first row would still be found in the 255 row,
        // which expects none.
        Log_Test_Reset();
        Log_To_Test_File("isp.log", 0x7777777777777ul);
    }
    // A weight field above its range reads as 256, with the warning.
    ISP_Field_Set(&R(0x83C00EC0u), 16, 9, 400);
    u32 rd = 0;
    EXPECT_EQ(Send(0x31204u, META_EVT_DIRT_READ, 0, &rd), 0);
    // 400 fits the 9-bit field, whose maximum is 511, so the stored bits are intact and it is the
    // read that applies the bound.
    EXPECT_EQ(rd, 256u);
    EXPECT_TRUE(Logged("The para (400) is limited to [0, 256]."));
    // The bypass id goes through the camera's bypass word.
    EXPECT_EQ(Send(0x31201u, META_EVT_DIRT_WRITE, 1), 0);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_DPC), 1u);
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_DPC, 0);
}

class Cac : public RawCorrTest {};

TEST_F(Cac, GridOfOneAxis)
{
    // The count is the size divided by 64, rounded up. For 1000 that is 16 cells covering 1024,
    // and half of the 24 left over is the offset 12; for 1080 it is 17 cells and offset 4. The
    // small sizes 100 and 1 expect offset 0 instead.
    struct Case {
        u32 size, count, offset;
    } cases[] = {{1920, 30, 0}, {1000, 16, 12}, {1080, 17, 4}, {100, 2, 0}, {64, 1, 0}, {0, 0, 0}, {1, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // The count is in the low byte and the offset starts at bit 8, so 1000 gives 0x0C10.
        EXPECT_EQ(ISP_CAC20_Grid(c.size), c.count | c.offset << 8);
    }
}

TEST_F(Cac, InitialLoadsTheTableOnContextZeroOnlyAndExecuteRegrids)
{
    Board(nullptr, 2);
    Camera(1000, 1080);
    // A different value in each entry, so a shifted or shortened load would show: entry 4095 must
    // arrive as 0x1FFF.
    for (u32 i = 0; i < ISP_CAC20_TABLE_SIZE; ++i) m_cal->cac.calCac[i] = 0x1000u + i;
    isp_ctx_t *ctx1 = Node(1, {Stream(IMAGE_FORMAT_NV12, 1280, 720, 0x18)}, 2);
    Use_Sets(ctx1);
    // Set before Initial, because the grid is computed from the displayed size: 1920 gives 30
    // cells and 100 gives 2.
    ctx1->share->displayWidth = 1920;
    ctx1->share->displayHeight = 100;
    for (frame_init_data_t *init : m_inits) {
        if (init->pIspNode == nullptr) continue;
        isp_ctx_t *ctx = &Isp_Node_Of(init)->ctx;
        SCOPED_TRACE(ctx->camId);
        Sim_Isp_Test_Journal_Clear();
        ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(init)));
        // Counts writes to the table's first address, so a second load would be noticed as well as
        // a missing one.
        u32 tables = 0;
        for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Find(ctx->camId, CMD_TYPE_INIT, SIM_ISP_ANY, SIM_ISP_ANY))
            for (const sim_isp_cmd_entry_t &e : r.entries)
                if (e.regAddr == ISP_CAC20_TABLE_ADDR) ++tables;
        EXPECT_EQ(tables, ctx->frameIdx == 0 ? 1u : 0u);
        if (ctx->frameIdx == 0) {
            // Context 0 is read through its own register bank, since the two contexts hold
            // different grids at the same addresses.
            EXPECT_EQ(Sim_Isp_Test_Reg_Bank(ISP_CAC20_TABLE_ADDR + 4 * 4095, 0), 0x1000u + 4095u);
            EXPECT_EQ(F(Sim_Isp_Test_Reg_Bank(ISP_CAC20_BASE, 0), 0, 16), 16u | 12u << 8);
            EXPECT_EQ(F(Sim_Isp_Test_Reg_Bank(ISP_CAC20_BASE + 4, 0), 0, 16), 17u | 4u << 8);
        } else {
            EXPECT_EQ(F(Sim_Isp_Test_Reg(ISP_CAC20_BASE), 0, 16), 30u);
            EXPECT_EQ(F(Sim_Isp_Test_Reg(ISP_CAC20_BASE + 4), 0, 16), 2u);
        }
    }
    // Execute: bypass into both words; the grid again only with a size change.
    m_ctx->share->displayWidth = 100;
    // The width is now 100 but no change is reported, so the grid must stay that of 1000, with
    // just bit 16 added for the bypass.
    m_ctx->share->displaySizeChanged = 0;
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_CAC, 1);
    EXPECT_EQ(ISP_CAC20_Execute(m_ctx), 0);
    EXPECT_EQ(Batch_Word(ISP_CAC20_BASE), 1u << 16 | 16u | 12u << 8);
    EXPECT_EQ(Batch_Word(ISP_CAC20_BASE + 4), 1u << 16 | 17u | 4u << 8);
    Drop_Batch();
    // With the change reported, width 100 gives 2 cells and offset 0, so the first word is exactly
    // 2. The height is still 1080 and its word keeps the same grid.
    m_ctx->share->displaySizeChanged = 1;
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_CAC, 0);
    m_ctx->frameNum += 1;
    EXPECT_EQ(ISP_CAC20_Execute(m_ctx), 0);
    EXPECT_EQ(Batch_Word(ISP_CAC20_BASE), 2u);
    EXPECT_EQ(Batch_Word(ISP_CAC20_BASE + 4), 17u | 4u << 8);
    Drop_Batch();
    // Puts the shared flag back, as a set flag would make later frames compute the grid again.
    m_ctx->share->displaySizeChanged = 0;
}

TEST_F(Cac, OnlyTheBypassIdIsServed)
{
    Camera();
    u32 d = 0;
    // The bits above the switch are dropped: 0x101 is stored, and read back, as 1.
    EXPECT_EQ(Send(0x30601u, META_EVT_DIRT_WRITE, 0x101), 0);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_CAC), 1u);
    EXPECT_EQ(Send(0x30601u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 1u);
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_CAC, 0);
    node_event_t e = Evt(0x30602u, META_EVT_DIRT_WRITE, 5);
    // The handler is called directly to see its own return value. An id it does not serve also has
    // its data overwritten, with 28 one bits and not 32.
    EXPECT_EQ(ISP_CAC20_Handle_Evt(m_ctx, &e), RET_NOTHING_TO_DO);
    EXPECT_EQ(e.data, 0xFFFFFFFu);
    EXPECT_EQ(ISP_CAC20_Handle_Evt(m_ctx, nullptr), RET_BAD_VALUE);
}

}  // namespace
