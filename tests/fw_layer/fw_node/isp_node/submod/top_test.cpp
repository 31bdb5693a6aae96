// TOP: enables from the capability words, board and mode bits, Bayer order, compression masks,
// the interrupt set-up and stream-off sequence that reach the simulation, per-frame interrupt
// reopening, the bank selection and the parameter events.
#include "front_end_test_support.h"

namespace {

// Exercises TOP at three levels. Bare contexts run Initial or the bank selection and compare the
// register image, which suits tables of modes and capability bits. A full node on the simulated
// board shows the commands themselves, with their order, values and delays, for set-up, per-frame
// work and stream-off. The event tests call the handler directly with a work record and check the
// answer, the image and the board register together. Several functions keep part of the old image,
// so tests preset the words they look at.
constexpr u32 k_en0 = 0x83C00000, k_en1 = 0x83C00004, k_en2 = 0x83C00008;

// The three enable words after one Initial, kept together so that two runs can be compared bit by
// bit.
struct top_words {
    u32 en0, en1, en2;
};

// Runs Initial from cleared enable words. Initial keeps some bits of the old image, so without the
// clearing, the result of one run would leak into the next and spoil the comparison with the base.
top_words Run_Initial(bare_ctx &b)
{
    Img(k_en0) = Img(k_en1) = Img(k_en2) = 0;
    ISP_TOP20_Initial(&b.ctx);
    return {Img(k_en0), Img(k_en1), Img(k_en2)};
}

class Top : public FrontEnd {};

// Sets one capability bit at a time and XORs the result with a run that had none set. A bit that
// lands in the wrong place, or that clears something, then shows up as a difference, and bits
// without a row must change nothing.
TEST_F(Top, EachCapabilityBitLandsInItsTargetsAndNowhereElse)
{
    // target register (0, 1, 2 for 0x83C00000/04/08), target bits, source word (0 A, 1 B), bit.
    struct row {
        u32 reg;
        u32 targets;
        u32 word;
        u32 bit;
    };
    std::vector<row> rows = {
        {0, 1u << 10, 0, 7},  {0, 1u << 12, 0, 11}, {1, 1u << 7, 0, 24},  {1, 3u << 8, 0, 23},
        {1, 1u << 18, 0, 28}, {1, 1u << 3, 0, 20},  {1, 1u << 4, 0, 21},  {1, 1u << 19, 1, 0},
        {1, 1u << 20, 1, 4},  {1, 1u << 21, 1, 8},  {1, 1u << 22, 0, 29}, {1, 1u << 23, 1, 1},
        {1, 1u << 24, 1, 5},  {1, 1u << 25, 1, 9},  {1, 1u << 26, 0, 19}, {2, 1u << 13, 1, 18},
        // HDR mode 5 copies A2; the reference board A22 (A8 goes to 0x83C00008 bit 9, which mode
        // 5 clears).
        {0, 1u << 6, 0, 2},   {1, 1u << 6, 0, 22},
    };
    // Three runs of neighbouring bits: A12-A15 go to 0x83C00000 bits 14-17, A16-A18 to 0x83C00004
    // bits 0-2, and B11-B17 to 0x83C00008 bits 0-6.
    for (u32 i = 0; i < 4; ++i) rows.push_back({0, 1u << (14 + i), 0, 12 + i});
    for (u32 i = 0; i < 3; ++i) rows.push_back({1, 1u << i, 0, 16 + i});
    for (u32 i = 0; i < 7; ++i) rows.push_back({2, 1u << i, 1, 11 + i});

    bare_ctx b;
    // Mode 5 also lets 0x83C00008 bits 1-3 follow their capability bits, which the normal
    // single-camera mode would clear.
    b.info.hdrMode = 5;
    Set_Board_Name("QOR Tarsel board");
    const top_words base = Run_Initial(b);
    // These bits are on without any capability; bit 11 is among them because of the reference
    // board name.
    EXPECT_EQ(base.en0, 1u | (1u << 8) | (1u << 11) | (1u << 13) | (1u << 18));
    EXPECT_EQ(base.en1, 1u << 5);
    EXPECT_EQ(base.en2, 0u);
    for (u32 word = 0; word < 2; ++word) {
        for (u32 bit = 0; bit < 32; ++bit) {
            SCOPED_TRACE(testing::Message() << (word == 0 ? "A" : "B") << bit);
            b.caps.hwCapWord1 = word == 0 ? (1u << bit) : 0u;
            b.caps.hwCapWord2 = word == 1 ? (1u << bit) : 0u;
            u32 want[3] = {0, 0, 0};
            for (const row &r : rows)
                if (r.word == word && r.bit == bit) want[r.reg] |= r.targets;
            const top_words got = Run_Initial(b);
            EXPECT_EQ(got.en0 ^ base.en0, want[0]);
            EXPECT_EQ(got.en1 ^ base.en1, want[1]);
            EXPECT_EQ(got.en2 ^ base.en2, want[2]);
        }
    }
}

TEST_F(Top, KeptBitsSurviveTheRewrite)
{
    bare_ctx b;
    // Starting from all ones tells kept bits from cleared ones, which a start from zero could not
    // do.
    Img(k_en0) = 0xFFFFFFFF;
    Img(k_en1) = 0xFFFFFFFF;
    ISP_TOP20_Initial(&b.ctx);
    // Kept: 0x83C00000 bits 7, 9, 19-31 (11 is the board bit); 0x83C00004 bits 6 (board), 10-17, 27-31.
    EXPECT_EQ(Img(k_en0), 0xFFF80280u | 1u | (1u << 8) | (1u << 13) | (1u << 18));
    EXPECT_EQ(Img(k_en1), 0xF803FC00u | (1u << 5));
}

TEST_F(Top, ReferenceBoardsSetTheirBitsOtherBoardsClearThem)
{
    struct Case {
        const char *name;
        // A reference name may be followed by a space and more text, as in "QOR Vokin rev2", but
        // "QOR Vokin2" is a different name.
        bool reference;
    } cases[] = {{"QOR Tarsel", true}, {"QOR Vokin rev2", true}, {"QOR Vokin2", false}, {"lumacam-evb", false}, {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bare_ctx b;
        // A22 and A8 feed the board bits in 0x83C00004 and 0x83C00008. Bit 11 of 0x83C00000 needs
        // no capability, as the base run above shows.
        b.caps.hwCapWord1 = (1u << 22) | (1u << 8);
        Set_Board_Name(c.name);
        // The three bits start set, so other boards have to clear them actively and not merely
        // leave them alone.
        Img(k_en0) = 1u << 11;
        Img(k_en1) = 1u << 6;
        Img(k_en2) = 1u << 9;
        ISP_TOP20_Initial(&b.ctx);
        EXPECT_EQ((Img(k_en0) >> 11) & 1u, c.reference ? 1u : 0u);
        EXPECT_EQ((Img(k_en1) >> 6) & 1u, c.reference ? 1u : 0u);
        EXPECT_EQ((Img(k_en2) >> 9) & 1u, c.reference ? 1u : 0u);
    }
    // Multi-camera operation clears them on any board.
    bare_ctx m;
    m.caps.hwCapWord1 = 0xFFFFFFFF;
    m.info.multiCamMode = 1;
    Set_Board_Name("QOR Tarsel");
    ISP_TOP20_Initial(&m.ctx);
    EXPECT_EQ(Img(k_en0) & (1u << 11), 0u);
    EXPECT_EQ(Img(k_en2) & (1u << 9), 0u);
    // The output index event further down writes the same places: the index from bit 16, and bit
    // 22 with it.
    EXPECT_EQ(Img(0x83C00038) & ((1u << 16) | (1u << 22)), (1u << 16) | (1u << 22));
}

TEST_F(Top, BayerOrderFromTheSensorOrTheOfflinePattern)
{
    struct Case {
        u32 pattern;
        u8 ddr;
        u32 ddrPattern;
        u32 bayer;  // bits 1..0 of 0x83C0003C
        u32 rgbir;  // bit 8 of 0x83C00008
    } cases[] = {
        {0, 0, 0, 0, 0}, {1, 0, 0, 3, 0}, {2, 0, 0, 2, 0}, {3, 0, 0, 1, 0}, {4, 0, 0, 2, 1},  // left as it was
        {5, 0, 0, 0, 0}, {1, 1, 1, 1, 0}, {3, 1, 6, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << " ddr " << int(c.ddr));
        bare_ctx b;
        b.info.bayerPattern = c.pattern;
        b.info.ddrOfflineMode = c.ddr;
        b.info.ddrOfflineBayerPattern = c.ddrPattern;
        // The low bits start at 2, the value pattern 4 has to leave in place; the 0xF0 above them
        // must survive in each case.
        Img(0x83C0003C) = 0xF2;
        ISP_TOP20_Initial(&b.ctx);
        EXPECT_EQ(Img(0x83C0003C), 0xF0u | c.bayer);
        EXPECT_EQ((Img(k_en2) >> 8) & 1u, c.rgbir);
    }
}

TEST_F(Top, CompressionMasksByHdrAndMultiCameraMode)
{
    // The mask has one bit per compressed input from bit 0 and the same again from bit 20. Mode 2
    // gives two bits, or three with dolAll. Multi-camera modes decide by themselves, whatever the
    // HDR mode: 1 gives two bits, 2 and 5 three, 3 and 7 four. The nr flag repeats the bits from
    // bits 4 and 24.
    struct Case {
        u32 multi, hdr, dolAll;
        u8 nr;
        u32 comp;
        const char *error;
    } cases[] = {
        {0, 0, 0, 0, 0x00100001, nullptr},
        {0, 1, 0, 0, 0x00100001, nullptr},
        {0, 1, 1, 0, 0x00300003, nullptr},
        {0, 2, 0, 0, 0x00300003, nullptr},
        {0, 2, 1, 1, 0x07700077, nullptr},
        {0, 3, 0, 0, 0x00A0000A, "not supported mode yet, mode = 3"},
        {1, 0, 0, 0, 0x00300003, nullptr},
        {2, 1, 0, 0, 0x00700007, nullptr},
        {5, 0, 0, 0, 0x00700007, nullptr},
        {3, 0, 0, 0, 0x00F0000F, nullptr},
        {7, 2, 0, 0, 0x00F0000F, nullptr},
        {8, 0, 0, 0, 0x00A0000A, "not supported multi-cam mode yet, mode = 8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "multi " << c.multi << " hdr " << c.hdr << " dolAll " << c.dolAll);
        Log_Set_Path("isp.log", "", 0);
        bare_ctx b;
        b.info.multiCamMode = c.multi;
        b.info.hdrMode = c.hdr;
        b.info.vinIfbcLosslessEnable = 1;
        b.info.nrIfbcLossyEnable = c.nr;
        // The setting is passed without a context, so it is not tied to b and has to be made anew
        // for each case.
        ISP_IFBC20_Set_Dol_All_Offline(c.dolAll);
        // Unsupported modes must log their error and leave this preset as it is, which is why it
        // reappears as their expected value.
        Img(0x83C0000C) = 0x00A0000A;
        ISP_TOP20_Initial(&b.ctx);
        EXPECT_EQ(Img(0x83C0000C), c.comp);
        if (c.error != nullptr) {
            EXPECT_TRUE(Logged(c.error));
        }
    }
}

TEST_F(Top, TestPatternExposureMaskAndStatsLineOffOtherwise)
{
    bare_ctx b;
    b.info.tpgTestMode = 1;
    b.info.hdrMode = 2;
    // A5 has no row in the capability table above because it changes none of the three enable
    // words; 0x83C00EF0 is checked for it instead.
    b.caps.hwCapWord1 = 1u << 5;
    ISP_TOP20_Initial(&b.ctx);
    // Mode 2 has three exposures, hence the mask 7 in bits 1-4.
    EXPECT_EQ((Img(k_en0) >> 1) & 0xFu, 7u);
    EXPECT_EQ((Img(k_en0) >> 7) & 1u, 1u);
    EXPECT_EQ(Img(k_en0) & 1u, 1u);
    EXPECT_EQ(Img(0x83C00EF0) & 8u, 8u);  // RTNR bit 3
}

TEST_F(Top, QueryCountsGrowWithTheContexts)
{
    bare_ctx b;
    b.info.validContextNum = 2;
    EXPECT_EQ(ISP_TOP20_Query(&b.ctx), 0);
    EXPECT_EQ(b.ctx.riNowCmdNum, 130u);
    EXPECT_EQ(b.ctx.execCmdNum, 109u);
}

TEST_F(Top, InterruptSetUpAndEnablesReachTheBoardInOrder)
{
    Board();
    // RIR's Initial writes TOP's 0x83C00008 and 0x83C00044 before TOP's own: out of this order.
    Test_Blocks_In_Master({ISP_MOD_RIR});
    isp_node_t *node = Up(Cam(0));
    ASSERT_NE(node, nullptr);
    // The first batch found holds the writes of Preinitial, the second those of Initial, so both
    // phases can be checked separately.
    const auto init = Sim_Isp_Test_Find(0, CMD_TYPE_INIT, SIM_ISP_ANY, SIM_ISP_ANY);
    ASSERT_GE(init.size(), 2u);
    // Preinitial's writes, in order, in the first buffer.
    std::vector<sim_isp_cmd_entry_t> pre;
    // The address limit keeps TOP's own registers and drops those of other blocks that share the
    // buffer.
    for (const sim_isp_cmd_entry_t &e : init[0].entries)
        if (e.access == CMD_ACCESS_WRITE && e.regAddr < 0x83C001B4) pre.push_back(e);
    const std::vector<std::pair<u32, u32>> want = {{0x83C00050, 1u << 2}, {0x83C00060, 0xFFFFFFFF}, {0x83C00064, 0x6EEA8FFF},
                                                   {0x83C00068, 0xFFFFFFFF}, {0x83C00030, 864},     {0x83C00070, 0},
                                                   {0x83C00074, 0xFFFFFFFF}, {0x83C00078, 0xFFFFFFFF}};
    ASSERT_EQ(pre.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pre[i].regAddr, want[i].first);
        // For 0x83C00050 just bit 2 is compared; the other words must match completely.
        EXPECT_EQ(pre[i].value & (pre[i].regAddr == 0x83C00050 ? 4u : 0xFFFFFFFFu), want[i].second);
        EXPECT_EQ(pre[i].delay, pre[i].regAddr == 0x83C00064 ? 100u : 0u);
    }
    // Initial: the counter reset, then the enables in their order, then VIN's hold released.
    std::vector<u32> order;
    bool inTop = false;
    for (const sim_isp_cmd_entry_t &e : init[1].entries) {
        // Once the counter reset at 0x83C00044 has been seen, collecting stays on. 0x83C00EF0 and
        // 0x83C00B78 lie outside TOP's range but belong to its sequence, so they are let in by
        // address.
        inTop = inTop || e.regAddr == 0x83C00044;
        if (inTop && (e.regAddr < 0x83C001B4 || e.regAddr == 0x83C00EF0 || e.regAddr == 0x83C00B78))
            order.push_back(e.regAddr);
    }
    // The compression mask at 0x83C0000C has to come before the three enable words.
    const std::vector<u32> wantOrder = {0x83C00044, 0x83C000A8, 0x83C000AC, 0x83C00B78, 0x83C00B78, 0x83C00B78,
                                        0x83C00B78, 0x83C0000C, 0x83C00000, 0x83C00004, 0x83C00008, 0x83C00010,
                                        0x83C00014, 0x83C00038, 0x83C0003C, 0x83C000A8, 0x83C000AC, 0x83C00EF0};
    EXPECT_EQ(order, wantOrder);
    EXPECT_EQ(init[1].entries.back().regAddr, 0x83C00AA0u);  // VIN hold off last
    EXPECT_EQ(init[1].entries.back().value & ((1u << 20) | (1u << 22)), 0u);
    // The board's all-ones capability words: 0x83C00008 bits 6..0 and 13 from B, bits 3..1
    // cleared again in single-camera normal mode.
    EXPECT_EQ(Sim_Isp_Test_Reg(k_en2) & 0x207Fu, 0x2071u);
}

TEST_F(Top, ExecuteReopensAClosedSecondInterruptGroup)
{
    Board();
    isp_node_t *node = Up(Cam(0));
    ASSERT_NE(node, nullptr);
    isp_ctx_t *ctx = &node->ctx;
    ASSERT_EQ(Sim_Isp_Test_Reg(0x83C00070), 0u);  // Preinitial closed it
    // Execute looks at the group's enable word on the board. Reading 0 means closed, so it queues
    // an all-ones enable and the mask 0x20.
    EXPECT_EQ(ISP_TOP20_Execute(ctx), 0);
    auto p = Pending(ctx->execPool);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].addr, 0x83C00070u);
    EXPECT_EQ(p[0].value, 0xFFFFFFFFu);
    EXPECT_EQ(p[1].addr, 0x83C00074u);
    EXPECT_EQ(p[1].value, 0x20u);
    // Open: the value read is kept and nothing is queued.
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C00070, 0x5), 0);
    EXPECT_EQ(ISP_TOP20_Execute(ctx), 0);
    // The pool is not submitted in this test, so the count is cumulative: still two means that
    // this call added nothing.
    EXPECT_EQ(Pending(ctx->execPool).size(), 2u);
    EXPECT_EQ(Img(0x83C00070), 5u);
    // With compression the mask opens everything; VIN work mode 1 clears the enables per frame.
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C00070, 0), 0);
    node->info.nrIfbcLosslessEnable = 1;
    Img(0x83C00AA0) = (Img(0x83C00AA0) & ~0xFu) | 1u;
    EXPECT_EQ(ISP_TOP20_Execute(ctx), 0);
    p = Pending(ctx->execPool);
    // Two commands from the first call, then three enable words and the two interrupt words make
    // seven.
    ASSERT_EQ(p.size(), 7u);
    EXPECT_EQ(p[2].addr, 0x83C00000u);
    EXPECT_EQ(p[4].addr, 0x83C00008u);
    EXPECT_EQ(p[4].value & (0x1Fu | (1u << 9) | (1u << 13)), 0u);
    // The mask is 0 here where it was 0x20 without compression.
    EXPECT_EQ(p[6].value, 0u);
}

TEST_F(Top, StreamOffDisablesResetsWaitsForIdleThenClosesInterrupts)
{
    Board();
    isp_node_t *node = Up(Cam(0));
    ASSERT_NE(node, nullptr);
    isp_ctx_t *ctx = &node->ctx;
    Img(0x83C002FC) &= ~1u;  // the last answer read busy
    EXPECT_EQ(ISP_TOP20_Prepare_Stream_Off(ctx), 0);
    const auto p = Pending(ctx->riNowPool);
    std::vector<u32> order;
    for (const queued_cmd &c : p) order.push_back(c.addr);
    // The enables go off first, followed by the counter resets and four rounds of 0x83C00B68 and
    // 0x83C00B78. After that come the two idle waits, and the interrupt words are written last,
    // once the waits are behind them.
    const std::vector<u32> want = {0x83C00000, 0x83C00004, 0x83C00008, 0x83C00044, 0x83C000A8, 0x83C000AC,
                                   0x83C00B68, 0x83C00B78, 0x83C00B68, 0x83C00B78, 0x83C00B68, 0x83C00B78,
                                   0x83C00B68, 0x83C00B78, 0x83C002FC, 0x83C0037C, 0x83C00070, 0x83C00074,
                                   0x83C00060, 0x83C00064};
    ASSERT_EQ(order, want);
    EXPECT_EQ(p[0].value & (1u << 11), 0u);
    EXPECT_EQ(p[1].value & (3u << 6), 0u);
    EXPECT_EQ(p[2].value & (0x3Fu | (1u << 9) | (1u << 13)), 0u);
    for (size_t i : {14u, 15u}) {
        // The wait is a write with read-back: bit 0 is sent as a request and the answer is read
        // from the same register.
        EXPECT_EQ(p[i].access, (u32)CMD_ACCESS_WRITE_READ_BACK);
        EXPECT_EQ(p[i].value & 1u, 1u);
        EXPECT_EQ(p[i].delay, 1000000u);
    }
    EXPECT_EQ(Img(0x83C002FC) & 1u, 0u);  // the request is not left in the image
    EXPECT_EQ(p[16].value, 0u);
    EXPECT_EQ(p[17].value, 0xFFFFFFFFu);
    EXPECT_EQ(p[18].value, 0u);
    EXPECT_EQ(p[19].value, 0xFFFFFFFFu);
}

TEST_F(Top, StreamOffStopsBeforeTheIdleWaitWhenItsWritesFail)
{
    bare_ctx b;  // no pool: every append fails
    // This word is written near the end of the sequence, so finding the marker unchanged shows
    // that the function returned before that step.
    Img(0x83C00060) = 0x1234;
    EXPECT_EQ(ISP_TOP20_Prepare_Stream_Off(&b.ctx), -22);
    EXPECT_EQ(Img(0x83C00060), 0x1234u);
}

TEST_F(Top, BankSelectionWritesOnlyInMultiCameraModeWithoutFullPage)
{
    Board();
    struct Case {
        u32 multi;
        u8 fullPage;
        u32 frameIdx;
        bool writes;
    } cases[] = {{0, 0, 1, false}, {2, 1, 1, false}, {2, 0, 5, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "multi " << c.multi << " fullPage " << int(c.fullPage));
        // Board and image start with different values, so a write to either is noticed, and so is
        // the source of any kept bits.
        ASSERT_EQ(Sim_Isp_Reg_Write(0x83C00048, 0xAB00), 0);
        ASSERT_EQ(Sim_Isp_Reg_Write(0x83C00050, 0xCD00), 0);
        bare_ctx b;
        b.info.multiCamMode = c.multi;
        b.caps.FullPageMode = c.fullPage;
        b.ctx.frameIdx = c.frameIdx;
        Img(0x83C00048) = 0;
        Img(0x83C00050) = 0xF0;
        // The calls come in pairs: argument 0 opens the selection and leaves 1 in 0x83C00048,
        // argument 1 closes it and leaves 2.
        ISP_Top_Multicam_Select_Regcfg(&b.ctx, 0, nullptr);
        if (!c.writes) {
            EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00048), 0xAB00u);
            EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00050), 0xCD00u);
            EXPECT_EQ(Img(0x83C00048), 0u);
            continue;
        }
        // Context 5: bank 1 (bits 1..0 of its index), upper bits kept.
        EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00048), 1u);
        // Bank 5 & 3 = 1 joins the image's 0xF0 to give 0xF1; the board's own 0xCD00 is not read
        // for this.
        EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00050), 0xF1u);
        ISP_Top_Multicam_Select_Regcfg(&b.ctx, 1, nullptr);
        EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00048), 2u);
    }
}

TEST_F(Top, StartOfFrameReadsAndTheTestPatternChecksumLine)
{
    Board();
    isp_node_t *node = Up(Cam(0));
    ASSERT_NE(node, nullptr);
    isp_ctx_t *ctx = &node->ctx;
    ctx->frameNum = 7;
    EXPECT_EQ(ISP_TOP20_Prexecute(ctx), 0);
    const auto p = Pending(ctx->riNowPool);
    ASSERT_EQ(p.size(), 9u);
    // The three enable words, followed by six words from 0x83C00088, which include the pair
    // printed as checksum below.
    const u32 want[9] = {0x83C00000, 0x83C00004, 0x83C00008, 0x83C00088, 0x83C0008C,
                         0x83C00090, 0x83C00094, 0x83C00098, 0x83C0009C};
    for (u32 i = 0; i < 9; ++i) {
        EXPECT_EQ(p[i].access, (u32)CMD_ACCESS_READ);
        EXPECT_EQ(p[i].addr, want[i]);
    }
    EXPECT_EQ(ctx->riNowPool->pCurCmdBuf.load()->applyFrameNum, 7u);
    ISP_Submit_Batch_Cmd(ctx->riNowPool, CMD_TYPE_PER_FRAME, 7);
    node->info.tpgTestMode = 1;
    Img(0x83C00088) = 0x11;
    Img(0x83C0008C) = 0x22;
    // The line appears on multiples of 30, so frames 0, 30 and 60 print it while 29 and 31 do not.
    for (u32 f : {0u, 29u, 30u, 31u, 60u}) {
        ctx->frameNum = f;
        ISP_TOP20_Execute(ctx);
    }
    EXPECT_EQ(Count_Of(Log_Text(), "TPG MD5 Test Result"), 3u);
    // The word at 0x83C0008C is printed before the one at 0x83C00088, each padded to eight places.
    EXPECT_TRUE(Logged("CID:0, frameNum: 30, TPG MD5 Test Result:\n MD5 R:0x      22 - 0x      11"));
}

TEST_F(Top, DumpingPrintsItsRangeForBit51)
{
    bare_ctx b;
    hw_pipe_entry_t row = {ISP_MOD_TOP, ISP_DOMAIN_TOP, 1, 0, 0, ISP_TOP20_Create};
    ASSERT_EQ(ISP_TOP20_Create(&b.ctx, &row), 0);
    const size_t lines = Count_Of(Log_Text(), "\r\n");
    EXPECT_EQ(ISP_TOP20_Dumping(&b.ctx, 1ull << 50), 0);
    EXPECT_EQ(Count_Of(Log_Text(), "\r\n"), lines);
    EXPECT_EQ(ISP_TOP20_Dumping(&b.ctx, 1ull << 51), 0);
    // One line per word of TOP's range below 0x83C001B4: 0x1B4 / 4 = 109.
    EXPECT_EQ(Count_Of(Log_Text(), "\r\n"), lines + 109u);
    EXPECT_EQ(ISP_TOP20_Destroy(&b.ctx), 0);
    EXPECT_EQ(b.ctx.modules[ISP_MOD_TOP], nullptr);
    EXPECT_EQ(g_topCtrl.pMutex, nullptr);  // no ISP user left
}

// ---- Events ----

class TopEvents : public FrontEnd {
protected:
    void SetUp() override
    {
        FrontEnd::SetUp();
        Board();
    }
    // Sends one event to the handler and leaves the record in m_work for the checks. The record is
    // cleared first, so answers and recovery requests of an earlier event cannot be mistaken for
    // new ones. The event is passed from inside its work record because the handler also sets
    // rcvyKind there, outside the event itself.
    s32 Send(u32 id, u32 dir, u32 data)
    {
        m_work = {};
        m_work.evt = {META_EVT_STATUS_PENDING, 0, id, dir, data, 0, nullptr, 0, 0};
        return ISP_TOP20_Handle_Evt(&m_b.ctx, &m_work.evt);
    }
    bare_ctx m_b;
    node_event_work_t m_work{};
};

TEST_F(TopEvents, DebugOutModeIsLimitedAndNamesItsTap)
{
    EXPECT_EQ(Send(TOP_API_DEBUG_OUT_MODE, META_EVT_DIRT_WRITE, 60), 0);
    // The event carries the limited value back to the sender, not the 60 that was asked for.
    EXPECT_EQ(m_work.evt.data, 49u);
    EXPECT_EQ(Img(0x83C00038) & 0x3Fu, 49u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00038) & 0x3Fu, 49u);
    EXPECT_TRUE(Logged("The para (60) is limited to [0, 49]."));
    EXPECT_TRUE(Logged("csc2d out"));
    // The value is compared as signed, so it is limited to 0 and not to 49.
    EXPECT_EQ(Send(TOP_API_DEBUG_OUT_MODE, META_EVT_DIRT_WRITE, 0xFFFFFFFF), 0);  // -1
    EXPECT_EQ(m_work.evt.data, 0u);
    EXPECT_TRUE(Logged("ISP output"));
    // A write event could not store 55, so it is put into the image directly; the read must limit
    // its answer too.
    Img(0x83C00038) = (Img(0x83C00038) & ~0x3Fu) | 55u;
    EXPECT_EQ(Send(TOP_API_DEBUG_OUT_MODE, META_EVT_DIRT_READ, 0), 0);
    EXPECT_EQ(m_work.evt.data, 49u);
    EXPECT_TRUE(Logged("The para (55) is limited to [0, 49]."));
    Img(0x83C00038) = (Img(0x83C00038) & ~0x3Fu) | 13u;
    EXPECT_EQ(Send(TOP_API_DEBUG_OUT_MODE, META_EVT_DIRT_READ, 0), 0);
    EXPECT_EQ(m_work.evt.data, 13u);
    EXPECT_TRUE(Logged("psc out"));
}

TEST_F(TopEvents, SkipFrameResetToZeroWritesAndAsksForRecovery)
{
    // The field sits in bits 1-2. It starts at 1 because writing the value already there is
    // refused.
    Img(0x83C02308) = 1u << 1;
    EXPECT_EQ(Send(TOP_API_SKIP_FRAME, META_EVT_DIRT_READ, 0), 0);
    EXPECT_EQ(m_work.evt.data, 1u);
    EXPECT_EQ(Send(TOP_API_SKIP_FRAME, META_EVT_DIRT_WRITE, 0), 0);
    EXPECT_EQ((Img(0x83C02308) >> 1) & 3u, 0u);
    EXPECT_TRUE(Sim_Isp_Test_Reg_Written(0x83C02308));
    EXPECT_EQ(m_b.info.stats.hw3aFrameSkip, 0);
    // Recovery is requested for the change to 0; the accepted non-zero values in the next test
    // leave the request at 0.
    EXPECT_EQ(m_work.evt.rcvyReq & 0xFFu, 1u);
    EXPECT_EQ(m_work.rcvyKind, TOP_RCVY_KIND_3A_SKIP);
    EXPECT_TRUE(Logged("3A HW Frame skip is 0."));
}

TEST_F(TopEvents, SkipFrameAcceptedInDol3RefusedInStitchMultiCameraOrUnchanged)
{
    struct Case {
        u32 hdr, multi, cur, value;
        bool accepted;
    } cases[] = {{2, 0, 0, 2, true}, {3, 0, 0, 2, false}, {0, 1, 0, 2, false}, {0, 0, 2, 2, false}, {0, 0, 0, 7, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "hdr " << c.hdr << " multi " << c.multi << " value " << c.value);
        // The log starts afresh for each case; otherwise the last, accepted case would still find
        // the message of the refusals before it.
        Log_Set_Path("isp.log", "", 0);
        m_b.info.hdrMode = c.hdr;
        m_b.info.multiCamMode = c.multi;
        // 9 lies outside the valid range, so it can be left over only if the handler did not store
        // a value.
        m_b.info.stats.hw3aFrameSkip = 9;
        Img(0x83C02308) = c.cur << 1;
        // A refusal also returns 0, so it shows only in the log and in the unchanged state.
        EXPECT_EQ(Send(TOP_API_SKIP_FRAME, META_EVT_DIRT_WRITE, c.value), 0);
        const u32 stored = c.value > 2 ? 2u : c.value;  // limited to 0..2
        EXPECT_EQ((Img(0x83C02308) >> 1) & 3u, c.accepted ? stored : c.cur);
        EXPECT_EQ(m_b.info.stats.hw3aFrameSkip, c.accepted ? stored : 9u);
        EXPECT_EQ(Logged("The API is not support in multi cam mode or frame stitch"), !c.accepted);
        EXPECT_EQ(m_work.evt.rcvyReq, 0u);
    }
}

TEST_F(TopEvents, OutIndexOnlyInMultiCameraMode)
{
    Img(0x83C00038) = 0;
    EXPECT_EQ(Send(TOP_API_OUT_INDEX, META_EVT_DIRT_WRITE, 5), 0);
    EXPECT_EQ(Img(0x83C00038), 0u);
    EXPECT_TRUE(Logged("The API is not support in single cam mode"));
    m_b.info.multiCamMode = 2;
    // The low bits belong to the debug output mode and have to survive the index write.
    Img(0x83C00038) = 0x3;
    EXPECT_EQ(Send(TOP_API_OUT_INDEX, META_EVT_DIRT_WRITE, 5), 0);
    EXPECT_EQ(Img(0x83C00038), 0x3u | (5u << 16) | (1u << 22));
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00038), Img(0x83C00038));
    EXPECT_EQ(Send(TOP_API_OUT_INDEX, META_EVT_DIRT_READ, 0), 0);
    EXPECT_EQ(m_work.evt.data, 5u);
}

TEST_F(TopEvents, UnhandledIdsAndMissingArguments)
{
    for (u32 id : {0x33401u, 0x33405u}) {
        // Ids the block does not serve give this return value and have their data replaced by
        // 0xFFFFFFF, while 0x33406 below is accepted with its data untouched.
        EXPECT_EQ(Send(id, META_EVT_DIRT_WRITE, 3), RET_NOTHING_TO_DO);
        EXPECT_EQ(m_work.evt.data, 0xFFFFFFFu);
    }
    EXPECT_EQ(Send(0x33406, META_EVT_DIRT_WRITE, 3), 0);
    EXPECT_EQ(m_work.evt.data, 3u);
    node_event_t evt = {};
    EXPECT_EQ(ISP_TOP20_Handle_Evt(nullptr, &evt), -22);
    EXPECT_EQ(ISP_TOP20_Handle_Evt(&m_b.ctx, nullptr), -22);
    EXPECT_TRUE(Logged("Err! ret = -22"));
}

TEST_F(TopEvents, TheNodeRoutesTopEventsToTheBlock)
{
    isp_node_t *node = Up(Cam(0));
    ASSERT_NE(node, nullptr);
    node_event_work_t work = {};
    work.evt = {META_EVT_STATUS_PENDING, 0, TOP_API_DEBUG_OUT_MODE, META_EVT_DIRT_WRITE, 39, 0, nullptr, 0, 0};
    // This enters through the node's event function instead of the block's handler, so it covers
    // the routing and the final status as well.
    EXPECT_EQ(ISP_Handle_Events(m_inits[0], &work), 0);
    EXPECT_EQ(work.evt.status, (u32)META_EVT_STATUS_HANDLED);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00038) & 0x3Fu, 39u);
    EXPECT_TRUE(Logged("sca out"));
}

}  // namespace
