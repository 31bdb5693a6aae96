// The AE and AF statistics blocks: query sizes, skips and windows, thresholds, weight SRAMs with
// their read-back, the OSD modes, sub-windows; the AF window copy, its six writes and the gamma.
#include <atomic>
#include <thread>

#include "aestat/aestat20/isp_aestat20.h"
#include "afstat/afstat20/isp_afstat20.h"
#include "front_end_test_support.h"
#include "isp_isr.h"

namespace {

// Runs the AE and AF statistics blocks on two kinds of context. The bare tests give Create the
// table row below and work on a context without command pools, so results show up in the register
// image and in the info fields. The node tests bring up a whole camera, whose pools keep queued
// commands until they are submitted; Pending shows what waits there, and Sim_Isp_Test_Reg what
// reached the board. The weight check needs a fixed order: Prexecute queues a read, a submit runs
// it, and the next Prexecute compares the result with the requested weights.
hw_pipe_entry_t k_aeRow = {ISP_MOD_AESTAT, ISP_DOMAIN_RAW, 1, 0, 0, ISP_AESTAT20_Create};

using StatsBlocks = FrontEnd;

TEST_F(StatsBlocks, AestatQueryTotalsFollowTheHdrMode)
{
    // Each total is 164 plus 128 for each AEP table in use: mode 0 has one (292), modes 1 and 3
    // have two (420), modes 2 and 4 have three (548), and modes 5 and 9 have none (164).
    const std::pair<u32, u32> rows[] = {{0, 292}, {1, 420}, {3, 420}, {2, 548}, {4, 548}, {5, 164}, {9, 164}};
    for (const auto &[mode, total] : rows) {
        bare_ctx b;
        b.info.hdrMode = mode;
        ASSERT_EQ(ISP_AESTAT20_Query(&b.ctx), 0);
        EXPECT_EQ(b.ctx.riNowCmdNum, total) << mode;
        EXPECT_EQ(b.ctx.execCmdNum, 36u);
        EXPECT_EQ(b.ctx.sramSize[7][0], 128u);
        const u32 aep = mode == 0 ? 1 : (mode == 1 || mode == 3) ? 2 : (mode == 2 || mode == 4) ? 3 : 0;
        // Tables beyond the mode's count must have size 0, so mode 1 gives 128, 128, 0.
        for (u32 lut = 0; lut < 3; ++lut) EXPECT_EQ(b.ctx.sramSize[6][lut], lut < aep ? 128u : 0u) << mode;
        EXPECT_EQ(b.ctx.sramApplyMode[6][9], 2u);
    }
    bare_ctx b;
    EXPECT_EQ(ISP_AESTATS_Query(&b.ctx), 0);
    EXPECT_EQ(b.ctx.riNowCmdNum, 32u);
    EXPECT_EQ(b.ctx.execCmdNum, 15u);
}

TEST_F(StatsBlocks, AestatInitialSkipsStartFromTheInputSize)
{
    struct row {
        u16 w, h;
        u32 skipH, skipV;
    };
    // The threshold is hit exactly: with the height unchanged, one column less than 7680 drops the
    // skips from (3, 1) to (1, 0).
    const row rows[] = {{7680, 4320, 3, 1}, {7679, 4320, 1, 0}, {1920, 1080, 1, 0}};
    for (const row &r : rows) {
        bare_ctx b;
        b.info.stats.imgWidth = b.info.stats.displayWidth = r.w;
        b.info.stats.imgHeight = b.info.stats.displayHeight = r.h;
        ASSERT_EQ(ISP_AESTAT20_Create(&b.ctx, &k_aeRow), 0);
        ISP_AESTAT20_Initial(&b.ctx);  // no pools: the image only
        for (u32 g = 0; g < 4; ++g) {
            // The groups are 16 bytes apart. Their second word holds the horizontal skip in bits
            // 0-3, the vertical skip in bits 4-7 and a 12-bit field, expected full, from bit 8.
            const u32 w1 = Img(AESTAT_REG_AEP0 + 16 * g + 4);
            EXPECT_EQ(w1 & 15u, r.skipH) << r.w;
            EXPECT_EQ((w1 >> 4) & 15u, r.skipV) << r.w;
            EXPECT_EQ((w1 >> 8) & 0xFFFu, 4095u);
            // The width is rounded down to a multiple of 64: 7680 and 1920 stay as they are, 7679
            // becomes 7616.
            EXPECT_EQ(Img(AESTAT_REG_AEP0 + 16 * g + 12) & 0x1FFFu, r.w & 0x1FC0u);
        }
        ISP_AESTAT20_Destroy(&b.ctx);
    }
}

TEST_F(StatsBlocks, AestatThresholdShiftAboveEightIsUsedAndStoredAsEight)
{
    bare_ctx b;
    b.info.stats.imgWidth = b.info.stats.displayWidth = 1920;
    b.info.stats.imgHeight = b.info.stats.displayHeight = 1080;
    ASSERT_EQ(ISP_AESTAT20_Create(&b.ctx, &k_aeRow), 0);
    // One word carries two thresholds: the low half, 0x10, comes out in AAC_CFG from bit 8, the
    // high half, 0x3FF, in AAC_THR from bit 0.
    b.info.awbPixelThr = 0x10u | (0x3FFu << 16);
    b.info.aacShift = 9;
    ISP_AESTAT20_Execute(&b.ctx);
    // Execute writes the limited shift back into the caller's info, so the record agrees with the
    // register field at bit 20.
    EXPECT_EQ(b.info.aacShift, 8u);
    EXPECT_EQ(Img(AESTAT_REG_AAC_THR) & 0xFFFFFu, 0x3FFu);  // unshifted at 8
    EXPECT_EQ((Img(AESTAT_REG_AAC_THR) >> 20) & 15u, 8u);
    EXPECT_EQ((Img(AESTAT_REG_AAC_CFG) >> 8) & 0xFFFFFu, 0x10u);
    // 0xFFFF with shift 0 is limited to 20 bits.
    b.info.awbPixelThr = 0xFFFFu | (0xFFFFu << 16);
    b.info.aacShift = 0;
    ISP_AESTAT20_Execute(&b.ctx);
    EXPECT_EQ(Img(AESTAT_REG_AAC_THR) & 0xFFFFFu, 0xFFFFFu);
    EXPECT_EQ((Img(AESTAT_REG_AAC_CFG) >> 8) & 0xFFFFFu, 0xFFFFFu);
    ISP_AESTAT20_Destroy(&b.ctx);
}

TEST_F(StatsBlocks, AestatSubWindowTwoAloneChangesOnlyItsWords)
{
    bare_ctx b;
    ASSERT_EQ(ISP_AESTAT20_Create(&b.ctx, &k_aeRow), 0);
    ae_stats_ctrl_t rec{};
    b.info.pAeWeightMesh = &rec;
    Img(AESTAT_REG_SUBWIN) = 0x11u;  // skips (1, 1)
    // Each word gets its own marker, so a write to a word of another window shows up, and so does
    // a word copied from a neighbour.
    for (u32 i = 1; i < 14; ++i) Img(AESTAT_REG_SUBWIN + 4 * i) = 0xA5A50000u + i;
    rec.yuvWindow[2] = {1, 100, 200, 640, 480};
    ISP_AESTAT20_Execute(&b.ctx);
    EXPECT_EQ((Img(AESTAT_REG_SUBWIN) >> 8) & 15u, 0x4u);
    for (u32 i = 1; i < 14; ++i) {
        const u32 addr = AESTAT_REG_SUBWIN + 4 * i;
        // These three words belong to window 2: x with width, y with height, and the pixel count.
        // They are checked after the loop.
        if (addr == 0x83C0225Cu || addr == 0x83C02260u || addr == 0x83C02278u) continue;
        EXPECT_EQ(Img(addr), 0xA5A50000u + i) << std::hex << addr;
    }
    EXPECT_EQ(Img(0x83C0225Cu) & 0x1FFF1FFFu, 100u | (640u << 16));
    EXPECT_EQ(Img(0x83C02260u) & 0x1FFF1FFFu, 200u | (480u << 16));
    // With a skip of 1 in both directions a quarter of the pixels counts: 640 * 480 / 4 = 76800,
    // and 76800 >> 4 = 4800 is stored.
    EXPECT_EQ(Img(0x83C02278u) & 0xFFFFFu, (640u * 480u / 4u) >> 4);
    ISP_AESTAT20_Destroy(&b.ctx);
}

// Fixture with a full camera node, whose pools let the tests see queued traffic. The info holds a
// pointer to m_rec, not a copy, so flags changed by a test reach the block at its next call, and
// flags set by the block can be read back from m_rec. The AEP weight update is requested here, the
// AAC one is not.
class StatsNode : public StatsBlocks {
protected:
    void SetUp() override
    {
        StatsBlocks::SetUp();
        Board();
        m_node = Up(Cam(0));
        ASSERT_NE(m_node, nullptr);
        m_ctx = &m_node->ctx;
        // The pattern runs 0, 7, 14, 5, 12 and so on within 4 bits, so neighbouring weights differ
        // and a shifted or swapped one changes the packed words.
        for (u32 i = 0; i < AE_STATS_MESH_NUM; ++i) m_rec.weightMesh[i] = (i * 7u) & 15u;
        AeStat_Flag(m_rec, AE_STATS_AEP_WEIGHT_UPDATE) = 1;
        m_node->info.pAeWeightMesh = &m_rec;
    }
    // Row 6 holds the pools of the AEP tables, row 7 that of the AAC table.
    cmd_pool_t *Sram(u32 row, u32 lut) { return m_ctx->sramPool[row][lut]; }
    isp_aestat20_t *Obj() { return reinterpret_cast<isp_aestat20_t *>(m_ctx->modules[ISP_MOD_AESTAT]); }
    isp_node_t *m_node = nullptr;
    isp_ctx_t *m_ctx = nullptr;
    ae_stats_ctrl_t m_rec{};
};

TEST_F(StatsNode, AestatWeightsAreWrittenWhileTheReadBackDiffersAndStopOnceVerified)
{
    u32 packed[AESTAT_SRAM_WORDS];
    // The expected words come from the block's own packer, so this test covers their transport and
    // comparison, not the packing.
    ISP_AESTAT20_Pack_Weights(m_rec.weightMesh, packed);
    // First frame: nothing read back yet, so a mismatch; the writes are appended.
    ASSERT_EQ(ISP_AESTAT20_Prexecute(m_ctx), 0);
    EXPECT_EQ(AeStat_Flag(m_rec, AE_STATS_AEP_WEIGHT_MISMATCH), 1);
    EXPECT_EQ(Pending(m_ctx->riNowPool).size(), 128u);  // the queued read
    ASSERT_EQ(ISP_AESTAT20_Execute(m_ctx), 0);
    const auto writes = Pending(Sram(6, 0));
    ASSERT_EQ(writes.size(), 128u);
    // Word 64 lies at byte offset 64 * 4 = 256.
    EXPECT_EQ(writes[64].addr, AESTAT_SRAM_AEP0 + 256u);
    EXPECT_EQ(writes[64].value, packed[64]);
    EXPECT_TRUE(Pending(Sram(7, 0)).empty());  // AAC not asked for
    // The hardware takes the weights, then the queued read brings them back.
    for (u32 k = 0; k < AESTAT_SRAM_WORDS; ++k) ISP_Write_Register(AESTAT_SRAM_AEP0 + 4 * k, packed[k]);
    // The submit carries out the queued read and fills readBack. Without it the next Prexecute
    // would still compare against the old contents and report a mismatch.
    ASSERT_TRUE(Ret_Is_Ok(ISP_Submit_Batch_Cmd(m_ctx->riNowPool, CMD_TYPE_PER_FRAME, 0)));
    EXPECT_EQ(Obj()->readBack[0][64], packed[64]);
    ASSERT_EQ(ISP_AESTAT20_Prexecute(m_ctx), 0);
    EXPECT_EQ(AeStat_Flag(m_rec, AE_STATS_AEP_WEIGHT_MISMATCH), 0);
    EXPECT_EQ(Obj()->aepVerified, 1);
    EXPECT_TRUE(Logged("aepWeightUpdate:0, sram[64]:"));
    // Empties the pool, so that the check below sees just what the third Prexecute adds.
    ASSERT_TRUE(Ret_Is_Ok(ISP_Submit_Batch_Cmd(m_ctx->riNowPool, CMD_TYPE_PER_FRAME, 0)));
    // Verified: no more reads, and Execute sends no SRAM words.
    ASSERT_EQ(ISP_AESTAT20_Prexecute(m_ctx), 0);
    EXPECT_TRUE(Pending(m_ctx->riNowPool).empty());
    // The 128 writes of the first Execute were not submitted and still wait in this pool, so the
    // test compares counts instead of expecting it empty.
    const size_t before = Pending(Sram(6, 0)).size();
    ASSERT_EQ(ISP_AESTAT20_Execute(m_ctx), 0);
    EXPECT_EQ(Pending(Sram(6, 0)).size(), before);
}

TEST_F(StatsNode, AestatOnContextOneWithoutMultiContextSendsNoSramTraffic)
{
    m_ctx->frameIdx = 1;
    m_ctx->multiCtx = 0;
    // Set by hand to give Execute a reason to write; the context index without multi-context is
    // then what holds the writes back.
    AeStat_Flag(m_rec, AE_STATS_AEP_WEIGHT_MISMATCH) = 1;
    ASSERT_EQ(ISP_AESTAT20_Prexecute(m_ctx), 0);
    EXPECT_TRUE(Pending(m_ctx->riNowPool).empty());
    ASSERT_EQ(ISP_AESTAT20_Execute(m_ctx), 0);
    EXPECT_TRUE(Pending(Sram(6, 0)).empty());
    EXPECT_TRUE(Pending(Sram(7, 0)).empty());
    m_ctx->frameIdx = 0;
}

TEST_F(StatsNode, AestatOsdModes)
{
    const std::pair<u32, u32> rows[] = {{1, 1u}, {2, 5u}, {0, 4u}};  // value, bits 12-14 after
    for (const auto &[value, bits] : rows) {
        node_event_t evt{META_EVT_STATUS_PENDING, 0, 0x30202, META_EVT_DIRT_WRITE, value, 0, nullptr, 0, 0};
        EXPECT_EQ(ISP_AESTAT20_Handle_Evt(m_ctx, &evt), 0);
        EXPECT_EQ((Sim_Isp_Test_Reg(AESTAT_REG_SUBWIN) >> 12) & 7u, bits) << value;
    }
    EXPECT_TRUE(Logged("OSD AE Hist mode"));
    EXPECT_TRUE(Logged("OSD Mesh mode"));
    // 3: a write, a start of line, then the second write.
    std::atomic<bool> stop{false};
    // Mode 3 waits for a start of line, which no interrupt delivers here, so this thread advances
    // the counter. The counter is a plain u32 shared between threads, hence the atomic_ref.
    std::thread sol([&] {
        while (!stop.load()) {
            std::atomic_ref<u32>(g_isr.solFrame[0]).fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    node_event_t evt{META_EVT_STATUS_PENDING, 0, 0x30202, META_EVT_DIRT_WRITE, 3, 0, nullptr, 0, 0};
    EXPECT_EQ(ISP_AESTAT20_Handle_Evt(m_ctx, &evt), 0);
    stop.store(true);
    sol.join();
    EXPECT_EQ((Sim_Isp_Test_Reg(AESTAT_REG_SUBWIN) >> 12) & 7u, 3u);
    const std::string log = Log_Text();
    // Searching for the mode message from the position of the wait message proves their order, not
    // just that both were logged.
    const size_t wait = log.find("ISR_Wait_Register_Shadow done");
    ASSERT_NE(wait, std::string::npos);
    EXPECT_NE(log.find("OSD PSNR mode", wait), std::string::npos);
    // 4: nothing written.
    evt.data = 4;
    EXPECT_EQ(ISP_AESTAT20_Handle_Evt(m_ctx, &evt), 0);
    EXPECT_EQ((Sim_Isp_Test_Reg(AESTAT_REG_SUBWIN) >> 12) & 7u, 3u);
    EXPECT_TRUE(Logged("Incorrect OSD mode"));
    // Other ids of the range are not this block's.
    evt.evtId = 0x30201;
    EXPECT_EQ(ISP_AESTAT20_Handle_Evt(m_ctx, &evt), static_cast<s32>(RET_NOTHING_TO_DO));
    EXPECT_EQ(evt.data, 0xFFFFFFFu);
}

TEST_F(StatsNode, AfstatWritesItsSixWordsWhateverTheRecordAndMasksTheFields)
{
    // No record: the six words with their image values.
    m_node->info.pAfHwRoi = nullptr;
    // The pool already holds commands from bringing up the node, so the six new ones are counted
    // and indexed from here.
    const size_t before = Pending(m_ctx->execPool).size();
    ASSERT_EQ(ISP_AFSTAT_Execute(m_ctx), 0);
    auto cmds = Pending(m_ctx->execPool);
    ASSERT_EQ(cmds.size(), before + 6);
    const u32 order[] = {AFSTAT_REG_CTRL0, AFSTAT_REG_BLOOM, AFSTAT_REG_WIN_XY,
                         AFSTAT_REG_WIN_WH, AFSTAT_REG_BLOCK, AFSTAT_REG_BLOCK_NUM};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(cmds[before + i].addr, order[i]);
    // A record with update 0 changes nothing either.
    af_stat_cfg_t roi{};
    // The values overflow their fields on purpose: 8192 in 13 bits leaves 0 and 8193 leaves 1, 17
    // blocks in 4 bits leave 1, ratio 5 in 2 bits leaves 1, and yuvSelect 3 leaves a single set
    // bit.
    roi.roiX = 8192;
    roi.roiY = 8193;
    roi.blockNumX = 17;
    roi.blockNumY = 3;
    roi.downsampRatio = 5;
    roi.yuvSelect = 3;
    roi.bloomingThr = 0xABCD1234u;  // the low 16 bits reach the register
    m_node->info.pAfHwRoi = &roi;
    const u32 xyBefore = Img(AFSTAT_REG_WIN_XY);
    const u32 bloomHigh = Img(AFSTAT_REG_BLOOM) >> 16;
    ASSERT_EQ(ISP_AFSTAT_Execute(m_ctx), 0);
    EXPECT_EQ(Img(AFSTAT_REG_WIN_XY), xyBefore);
    // The six words were queued again although the record asked for no update, which makes twelve
    // since the first count.
    EXPECT_EQ(Pending(m_ctx->execPool).size(), before + 12);
    roi.update = 1;
    ASSERT_EQ(ISP_AFSTAT_Execute(m_ctx), 0);
    EXPECT_EQ(Img(AFSTAT_REG_WIN_XY) & 0x1FFF1FFFu, 0u | (1u << 16));
    EXPECT_EQ(Img(AFSTAT_REG_BLOCK_NUM) & 0x3FFu, 1u | (3u << 4) | (1u << 8));
    EXPECT_EQ((Img(AFSTAT_REG_CTRL0) >> 29) & 1u, 1u);
    EXPECT_EQ(Img(AFSTAT_REG_BLOOM) & 0xFFFFu, 0x1234u);
    EXPECT_EQ(Img(AFSTAT_REG_BLOOM) >> 16, bloomHigh);
    EXPECT_EQ(m_ctx->statsState->afCfgWord, Img(AFSTAT_REG_CFG));
    cmds = Pending(m_ctx->execPool);
    EXPECT_EQ(cmds.back().value, Img(AFSTAT_REG_BLOCK_NUM));
}

TEST_F(StatsBlocks, AfstatGammaPointsAreTwelveBitsAndPointThirtyTwoFillsTheLastWord)
{
    u32 lut[AFSTAT_GAMMA_POINTS] = {};
    // 4097 is one above the 12-bit range plus one and wraps to 1; 4095 is the largest value that
    // fits. The two share the first word, at bits 0 and 16.
    lut[0] = 4097;
    lut[1] = 4095;
    lut[32] = 0x123;
    isp_reg_image_t *img = &g_ispGlobalSharedInfo.regImage[0];
    Img(AFSTAT_REG_GAMMA) = 0xF000F000u;  // bits outside the points stay
    ISP_AFSTAT_Pack_Gamma(lut, img);
    EXPECT_EQ(Img(AFSTAT_REG_GAMMA), 0xF000F000u | 1u | (4095u << 16));
    EXPECT_EQ(Img(AFSTAT_REG_GAMMA_LAST) & 0xFFFu, 0x123u);
    for (u32 a = AFSTAT_REG_GAMMA + 4; a < AFSTAT_REG_GAMMA_LAST; a += 4) EXPECT_EQ(Img(a) & 0x0FFF0FFFu, 0u);
}

}  // namespace
