// Scaler programming: the coefficient banks, the level choice, crop, steps and phases of one
// scaler with its exact write and read sequence, the line length, the refusals; and the dewarp
// tables of scaler 0.
#include <cmath>
#include <memory>

#include "isp_submod_test_support.h"

namespace {

// ---- Banks ----

const s8 *Phase6(u32 level, u32 phase) { return ISP_Scale_Acquire_Coef6() + (16u - level) * 96u + phase * 6u; }
// Both helpers point into banks that begin with level 16 and run down to level 0, with 16 phases a
// level. A level takes 16 x 6 = 96 bytes in the 6-tap bank and 16 x 4 = 64 here, so level 8, phase
// 3 starts at 8 x 64 + 12 = 524.
const s8 *Phase4(u32 level, u32 phase) { return ISP_Scale_Acquire_Coef4() + (16u - level) * 64u + phase * 4u; }

// A sum of 64 is a gain of one: without it a flat area would change brightness with the phase. The
// sum would still hold with two taps swapped, so some rows are also compared tap by tap.
TEST(IspScaleBanks, EveryPhaseIsUnityAndTheFixedRowsStand)
{
    for (u32 l = 0; l <= 16; ++l) {
        for (u32 p = 0; p < 16; ++p) {
            s32 s6 = 0, s4 = 0;
            for (u32 t = 0; t < 6; ++t) s6 += Phase6(l, p)[t];
            for (u32 t = 0; t < 4; ++t) s4 += Phase4(l, p)[t];
            EXPECT_EQ(s6, 64) << "6-tap level " << l << " phase " << p;
            EXPECT_EQ(s4, 64) << "4-tap level " << l << " phase " << p;
        }
    }
    // The last tap makes up the sum, which leaves some rows uneven: at level 8 the first five taps
    // give 70, so the last is -6, and at level 0 they give 55, so the last is 9.
    struct Row6 {
        u32 level, phase;
        s8 c[6];
    } rows6[] = {
        {16, 0, {0, 0, 64, 0, 0, 0}},    {16, 1, {1, -3, 63, 4, -1, 0}},     {16, 2, {2, -6, 61, 8, -2, 1}},
        {16, 3, {2, -8, 60, 13, -4, 1}}, {16, 8, {3, -10, 39, 39, -10, 3}}, {8, 0, {-3, 20, 36, 20, -3, -6}},
        {0, 0, {10, 11, 12, 11, 11, 9}},
    };
    for (const Row6 &r : rows6)
        for (u32 t = 0; t < 6; ++t) EXPECT_EQ(Phase6(r.level, r.phase)[t], r.c[t]) << r.level << "/" << r.phase;
    struct Row4 {
        u32 level, phase;
        s8 c[4];
    } rows4[] = {
        {16, 0, {0, 64, 0, 0}}, {16, 1, {-3, 65, 3, -1}}, {16, 2, {-5, 63, 7, -1}},
        {16, 3, {-6, 60, 12, -2}}, {8, 0, {18, 31, 18, -3}}, {0, 0, {16, 17, 16, 15}},
    };
    for (const Row4 &r : rows4)
        for (u32 t = 0; t < 4; ++t) EXPECT_EQ(Phase4(r.level, r.phase)[t], r.c[t]) << r.level << "/" << r.phase;
}

TEST(IspScaleBanks, WriteTable8BitPacksFirstByteLowest)
{
    // The -1 shows that a byte is packed without its sign: it must fill only bits 0 to 7 of the
    // second word with 0xFF, or the zeros and the 0x7F above it would be lost.
    const s8 src[8] = {1, 2, 3, 4, -1, 0, 0, 0x7F};
    u32 words[2] = {};
    isp_reg_write_t list[2];
    u32 n = 0;
    ISP_Scale_Write_Table_8Bit(words, 0x83C01F78u, 8, src, list, &n);
    EXPECT_EQ(words[0], 0x04030201u);
    EXPECT_EQ(words[1], 0x7F0000FFu);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(list[1].addr, 0x83C01F7Cu);
    EXPECT_EQ(list[1].value, 0x7F0000FFu);
}

// ---- One scaler ----

class IspScale : public IspBlockTest {
protected:
    // The base fixture is set up before Node builds on it. Clearing ISP_TOP_CTRL0 makes the VIN
    // word the source of the line length, so the tests get 2560 from its low half.
    void SetUp() override
    {
        IspBlockTest::SetUp();
        m_ctx = Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
        // VIN's line length for this configuration.
        ImgRef(m_ctx, ISP_VIN_HTOTAL) = (7840u << 16) | 2560u;
        ISP_Write_Register(ISP_TOP_CTRL0, 0);
    }
    u32 Sca(u32 index, u32 off) { return Img(m_ctx, Isp_Sca_Base(index) + off); }
    isp_ctx_t *m_ctx = nullptr;
};

// The fields by the programming rules.
struct Want {
    u32 w0, w4, w8, wc, w10, w14;
};
// Works out the six words anew from input, crop and output, so the tests do not compare the scaler
// code with itself. Integer division cuts the fractions, and the crop must leave at least one
// line, since ch is a divisor.
Want Rules(s32 inW, s32 inH, s32 lf, s32 rg, s32 up, s32 dw, s32 outW, s32 outH, u32 htotal)
{
    outW = (outW + 1) & ~1;
    outH = (outH + 1) & ~1;
    const s32 cw = inW - lf - rg, ch = inH - up - dw;
    // A step is input per output in 1/8192, limited to 15 bits: 1920 columns onto 400 would be
    // 39321 and become 32767.
    const s32 hs = std::min(cw * 8192 / outW, 0x7FFF), vs = std::min(ch * 8192 / outH, 0x7FFF);
    Want w;
    w.w0 = 6u | ((static_cast<u32>(dw) & 0xFFFu) << 16);
    w.w4 = static_cast<u32>(hs) | (static_cast<u32>(vs) << 16);
    // Bit 9 marks an output of exactly a quarter of the cropped height, such as 270 from 1080.
    w.w8 = ((outH == ch / 4) ? (1u << 9) : 0u) | ((static_cast<u32>(lf) & 0xFFFu) << 13);
    // The start is the top crop in 1/8192 lines plus a phase. For a top crop of 8 and 1064 lines
    // onto 720 that is 65536 + 5543 = 71079; with equal heights the remainder is 0 and so is the
    // phase.
    w.wc = static_cast<u32>(up * 8192 + (outH % ch) * 8192 / ch);
    // The line length grows with the vertical reduction, then its lowest bit is replaced by that
    // of htotal: 2560 x 1064 / 720 = 3783 becomes 3782.
    w.w10 = ((static_cast<u32>(static_cast<s32>(htotal) * ch / outH)) & ~1u) | (htotal & 1u);
    w.w14 = static_cast<u32>(outW) | (static_cast<u32>(outH) << 16);
    return w;
}

TEST_F(IspScale, LevelsStepsAndFieldsByTheRules)
{
    // hl and vl are the levels the code is expected to pick. The horizontal ones equal the whole
    // part of 16 x output / cropped width, as in 16 x 1280 / 1888 = 10. Below full size the
    // vertical ones are lower for the same ratio, 6 against 8 at one half. The odd width gets the
    // levels of 1280 because it is rounded up first.
    struct Case {
        const char *what;
        u32 index;
        s32 outW, outH, lf, rg, up, dw;
        u32 hl, vl;
    } cases[] = {
        {"pass-through", 0, 1920, 1080, 0, 0, 0, 0, 16, 16},
        {"half", 1, 960, 540, 0, 0, 0, 0, 8, 6},
        {"0.95", 2, 1824, 1026, 0, 0, 0, 0, 15, 13},
        {"odd width", 3, 1279, 720, 16, 16, 8, 8, 10, 9},
        {"quarter height", 0, 1920, 270, 0, 0, 0, 0, 16, 3},
        {"step clip", 1, 400, 1080, 0, 0, 0, 0, 3, 16},
        {"video on 1", 1, 1280, 720, 16, 16, 8, 8, 10, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Scale_Coef_Roi(m_ctx, c.index, 1, 0, 0, c.outW, c.outH, c.lf, c.rg, c.up, c.dw, 1920, 1080), 0);
        const Want w = Rules(1920, 1080, c.lf, c.rg, c.up, c.dw, c.outW, c.outH, 2560);
        EXPECT_EQ(Sca(c.index, 0x00), w.w0);
        EXPECT_EQ(Sca(c.index, 0x04), w.w4);
        EXPECT_EQ(Sca(c.index, 0x08), w.w8);
        EXPECT_EQ(Sca(c.index, 0x0C), w.wc);
        EXPECT_EQ(Sca(c.index, 0x10), w.w10);
        EXPECT_EQ(Sca(c.index, 0x14), w.w14);
        EXPECT_EQ(Sim_Isp_Test_Reg(Isp_Sca_Base(c.index) + 0x04), w.w4);
        EXPECT_TRUE(Logged(std::string("Current Level Select Result:[") + std::to_string(c.hl) + ", " +
                           std::to_string(c.vl) + "] "));
        // The coefficient registers hold phase 0 of the chosen levels.
        u32 first6 = 0, first4 = 0;
        // Builds the first register word by hand, lowest byte first; the cast to u8 keeps a
        // negative tap from spreading over the higher bytes.
        for (u32 b = 0; b < 4; ++b) {
            first6 |= static_cast<u32>(static_cast<u8>(Phase6(c.hl, 0)[b])) << (8 * b);
            first4 |= static_cast<u32>(static_cast<u8>(Phase4(c.vl, 0)[b])) << (8 * b);
        }
        EXPECT_EQ(Sim_Isp_Test_Reg(ISP_SCA_COEF6), first6);
        EXPECT_EQ(Sim_Isp_Test_Reg(ISP_SCA_COEF4), first4);
    }
    // The video case's figures.
    EXPECT_EQ(Sca(1, 0x04), 12083u | (12105u << 16));
    // These figures hold only while the video row is the last one in the table to use scaler 1.
    EXPECT_EQ(Sca(1, 0x0C), 71079u);
    EXPECT_EQ(Sca(1, 0x10), 3782u);
    EXPECT_EQ(Sca(1, 0x14), (720u << 16) | 1280u);
}

TEST_F(IspScale, FortyEightWritesAndThreeReadsInOrder)
{
    isp_sca20_t *sca = reinterpret_cast<isp_sca20_t *>(m_ctx->modules[ISP_MOD_SCA]);
    sca->roiPreset = 1;
    Sim_Isp_Test_Journal_Clear();
    ASSERT_EQ(Scale_Coef_Roi(m_ctx, 1, 1, 0, 0, 1280, 720, 16, 16, 8, 8, 1920, 1080), 0);
    // The 48 writes are 2 control words, 96 coefficient bytes in 24 words, 64 more in 16 words and
    // the scaler's own 6 words. The two reads that settle the line length come first. The list is
    // compared whole, so an added or moved access fails too.
    std::vector<std::pair<u32, u32>> want = {{ISP_TOP_CTRL0, CMD_ACCESS_READ}, {ISP_TOP_FRAME_CNT, CMD_ACCESS_READ},
                                             {ISP_TOP_CTRL1, CMD_ACCESS_WRITE}, {ISP_SCA_CTRL, CMD_ACCESS_WRITE}};
    for (u32 i = 0; i < 24; ++i) want.push_back({ISP_SCA_COEF6 + 4 * i, CMD_ACCESS_WRITE});
    for (u32 i = 0; i < 16; ++i) want.push_back({ISP_SCA_COEF4 + 4 * i, CMD_ACCESS_WRITE});
    for (u32 i = 0; i < 6; ++i) want.push_back({Isp_Sca_Base(1) + 4 * i, CMD_ACCESS_WRITE});
    want.push_back({Isp_Sca_Base(1) + 0x14, CMD_ACCESS_READ});
    std::vector<std::pair<u32, u32>> got;
    for (const sim_isp_cmd_entry_t &e : Direct_Entries()) got.push_back({e.regAddr, e.access});
    EXPECT_EQ(got, want);
    // Scaler 1 enabled by the preset, dewarp bit 14 and the SCA bit 0 cleared.
    EXPECT_EQ(Sim_Isp_Test_Reg(ISP_TOP_CTRL1) & ((1u << 11) | (1u << 14)), 1u << 11);
    EXPECT_EQ(Sim_Isp_Test_Reg(ISP_SCA_CTRL) & 1u, 0u);
}

TEST_F(IspScale, LineLengthFromThePreScalerTheDdrOfflineModeAndNoWait)
{
    // Bit 9: the pre-scaler's register, no frame counter read.
    ISP_Write_Register(ISP_TOP_CTRL0, 1u << 9);
    ISP_Write_Register(ISP_PSC_HTOTAL, 0x09C40000u);
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(Scale_Get_Htotal(m_ctx), 2500u);
    EXPECT_EQ(Direct_Entries().size(), 2u);
    ISP_Write_Register(ISP_PSC_HTOTAL, 0);
    // A register of 0 counts as no length, and 2492 stands in for it.
    EXPECT_EQ(Scale_Get_Htotal(m_ctx), 2492u);
    // DDR offline: 2492 at once, the recorded line length replaced by 0.
    ISP_Write_Register(ISP_TOP_CTRL0, 0);
    m_ctx->info->ddrOfflineMode = 1;
    m_ctx->streamCfg->htotal = 1234;
    EXPECT_EQ(Scale_Get_Htotal(m_ctx), 2492u);
    EXPECT_EQ(m_ctx->streamCfg->htotal, 0u);
    EXPECT_TRUE(Logged("Top_Get_Htotal"));
    EXPECT_TRUE(Logged("Htotal have changed from 1234 to 0"));
    // VIN's word 0: one read, the timeout line and 2492 without waiting.
    m_ctx->info->ddrOfflineMode = 0;
    ImgRef(m_ctx, ISP_VIN_HTOTAL) = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Scale_Get_Htotal(m_ctx), 2492u);
    // The bound fails the test if the code starts to wait for the word, while leaving room for a
    // slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_TRUE(Logged("Get Htotal timeout, 2492"));
    ImgRef(m_ctx, ISP_VIN_HTOTAL) = 2560;
    EXPECT_EQ(Scale_Get_Htotal(m_ctx), 2560u);
    EXPECT_EQ(Img(m_ctx, ISP_VIN_HTOTAL_MEAS), 2560u);
    EXPECT_EQ(m_ctx->streamCfg->htotal, 2560u);
}

TEST_F(IspScale, RefusalsTouchNothing)
{
    // The level rows use mode 0, in which the caller's levels count, and 16 is the highest. The
    // crop rows sit on the edge and past it: 1000 + 920 leaves 0 of 1920 columns, and 600 + 600 is
    // more than 1080 lines.
    struct Case {
        const char *what;
        u32 index, opMode, hl, vl;
        s32 outW, outH, lf, rg, up, dw;
    } cases[] = {
        {"level 17", 0, 0, 17, 16, 1280, 720, 0, 0, 0, 0},
        {"vertical level 17", 0, 0, 16, 17, 1280, 720, 0, 0, 0, 0},
        {"index 4", 4, 1, 0, 0, 1280, 720, 0, 0, 0, 0},
        {"crop wider than the image", 0, 1, 0, 0, 1280, 720, 1000, 920, 0, 0},
        {"crop taller than the image", 0, 1, 0, 0, 1280, 720, 0, 0, 600, 600},
        {"negative crop", 0, 1, 0, 0, 1280, 720, -8, 0, 0, 0},
        {"output of 0", 0, 1, 0, 0, 0, 720, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sim_Isp_Test_Journal_Clear();
        const Want before = {Sca(0, 0), Sca(0, 4), Sca(0, 8), Sca(0, 0xC), Sca(0, 0x10), Sca(0, 0x14)};
        EXPECT_EQ(Scale_Coef_Roi(m_ctx, c.index, c.opMode, c.hl, c.vl, c.outW, c.outH, c.lf, c.rg, c.up, c.dw, 1920,
                                 1080),
                  RET_BAD_VALUE);
        EXPECT_TRUE(Direct_Entries().empty());
        EXPECT_EQ(Sca(0, 4), before.w4);
        EXPECT_EQ(Sca(0, 0x14), before.w14);
    }
    EXPECT_TRUE(Logged("nodeHLLvl nodeVLLvl Set is out of range."));
    EXPECT_TRUE(Logged("SCA crop leaves no image"));
}

// ---- Dewarp ----

class IspDewarp : public IspScale {
protected:
    // Scale_Dwp takes the image size from streamCfg and not from its arguments, so the size is
    // stored there before each call.
    s32 Dwp(u32 w, u32 h, u32 level)
    {
        m_ctx->streamCfg->pscWidth = static_cast<u16>(w);
        m_ctx->streamCfg->pscHeight = static_cast<u16>(h);
        return Scale_Dwp(m_ctx, 0, level, 0, 5);
    }
};

TEST_F(IspDewarp, GeometryOfTheSizes)
{
    // Blocks at the edge count in full: 1080 / 32 = 33.75 gives 34 rows and 1440 / 64 = 22.5 gives
    // 23, while 1920 / 32 is 60 columns. The largest product here, 60 x 34 = 2040, stays within
    // the 3072 table entries.
    struct Case {
        u32 w, h, B, Cn, R;
    } cases[] = {{1920, 1080, 32, 60, 34}, {3840, 2160, 64, 60, 34}, {2560, 1440, 64, 40, 23}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        ASSERT_EQ(Dwp(c.w, c.h, 10), 0);
        const u32 g = Img(m_ctx, ISP_SCA_DWP_GEOM);
        EXPECT_EQ(g & 0x7Fu, c.B);
        EXPECT_EQ((g >> 8) & 0x7Fu, c.B);
        EXPECT_EQ((g >> 16) & 0x3Fu, c.R - 1);
        EXPECT_EQ((g >> 24) & 0x3Fu, c.Cn - 1);
        EXPECT_EQ(Sim_Isp_Test_Reg(ISP_SCA_DWP_GEOM), g);
        for (u32 i = c.Cn * c.R; i < 3072; ++i) ASSERT_EQ(g_scl_oct_dewarp_h_tab_3072[i], 0u) << i;
        // Bending steps are below 4096 (one pixel) except where the limit cut them.
        u32 nonZero = 0;
        for (u32 i = 0; i < c.Cn * c.R; ++i) nonZero += g_scl_oct_dewarp_h_tab_3072[i] != 0;
        EXPECT_GT(nonZero, c.Cn * c.R / 2);
        // The SRAM holds the table two entries a word.
        for (u32 k = 0; k < ISP_SCA_DWP_SRAM_WORDS; k += 97) {
            const u32 want = (g_scl_oct_dewarp_h_tab_3072[2 * k] & 0xFFFu) | ((g_scl_oct_dewarp_h_tab_3072[2 * k + 1] & 0xFFFu) << 12);
            ASSERT_EQ(Sim_Isp_Test_Reg(ISP_SCA_DWP_SRAM + 4 * k), want) << k;
        }
        EXPECT_EQ(Sim_Isp_Test_Reg(ISP_TOP_CTRL1) & (1u << 14), 1u << 14);
        EXPECT_EQ(Sim_Isp_Test_Reg(ISP_SCA_CTRL) & 1u, 1u);
    }
}

TEST_F(IspDewarp, LevelTwentyStartsNinetyFivePixelsIn)
{
    ASSERT_EQ(Dwp(1920, 1080, 20), 0);
    // d = 20 x min(240, 19 x 5) / 20 = 95 pixels, in 1/8192.
    EXPECT_NEAR(static_cast<double>(g_scl_oct_hori_dewarp_ini[0]), 95.0 * 8192.0, 1.0);
    EXPECT_EQ(Img(m_ctx, 0x83C01CF0u), g_scl_oct_hori_dewarp_ini[0]);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C01CF0u), g_scl_oct_hori_dewarp_ini[0]);
    EXPECT_TRUE(Logged("CID:0, dewarp config, input size:1920 x 1080"));
}

TEST_F(IspDewarp, LevelZeroWritesFlatTablesAndSwitchesOff)
{
    // Level 12 first fills the tables and switches the dewarp on, so the zeros below prove a
    // change.
    ASSERT_EQ(Dwp(1920, 1080, 12), 0);
    Sim_Isp_Test_Journal_Clear();
    ASSERT_EQ(Dwp(1920, 1080, 0), 0);
    for (u32 v : g_scl_oct_dewarp_h_tab_3072) ASSERT_EQ(v, 0u);
    EXPECT_EQ(Sim_Isp_Test_Reg(ISP_TOP_CTRL1) & (1u << 14), 0u);
    EXPECT_EQ(Sim_Isp_Test_Reg(ISP_SCA_CTRL) & 1u, 0u);
    // 3 switch-off writes, 1536 SRAM words, 202 list writes, 8 final writes.
    const auto e = Direct_Entries();
    // 1749 accesses in all. The switch-off leads, so the tables are not replaced while the dewarp
    // still runs on them.
    ASSERT_EQ(e.size(), 3u + 1536u + 202u + 8u);
    const u32 tail[] = {ISP_TOP_CTRL1, 0x83C02028u, 0x83C02038u, 0x83C0203Cu, ISP_SCA_CTRL, ISP_SCA_DWP_GEOM,
                        0x83C01CE8u, 0x83C01CECu};
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(e[e.size() - 8 + i].regAddr, tail[i]);
    EXPECT_EQ(e[3 + 1536].regAddr, ISP_SCA_COEF6);
    EXPECT_EQ(e[3 + 1536].value, 0x00400000u);  // level 16 phase 0: 0, 0, 64, 0
}

TEST_F(IspDewarp, LevelAboveTwentyResendsTheOldTablesAndSwitchesOn)
{
    ASSERT_EQ(Dwp(1920, 1080, 15), 0);
    std::vector<u32> before(g_scl_oct_dewarp_h_tab_3072, g_scl_oct_dewarp_h_tab_3072 + 3072);
    // Spoils the first SRAM word so that the resend shows: the old table value must be back there
    // after level 21, which returns 0 and skips only the calculation.
    ISP_Write_Register(ISP_SCA_DWP_SRAM, 0xDEADu);
    ASSERT_EQ(Dwp(1920, 1080, 21), 0);
    EXPECT_TRUE(Logged("Err: Wrong node setting!, max is 20"));
    EXPECT_TRUE(Logged("Dwp_Param_Calc"));
    EXPECT_EQ(std::vector<u32>(g_scl_oct_dewarp_h_tab_3072, g_scl_oct_dewarp_h_tab_3072 + 3072), before);
    EXPECT_EQ(Sim_Isp_Test_Reg(ISP_SCA_DWP_SRAM), (before[0] & 0xFFFu) | ((before[1] & 0xFFFu) << 12));
    EXPECT_EQ(Sim_Isp_Test_Reg(ISP_TOP_CTRL1) & (1u << 14), 1u << 14);
}

TEST_F(IspDewarp, SizesRefused)
{
    // A short image is passed over with RET_NOTHING_TO_DO, while a layout that cannot fit is an
    // error: 3600 steps exceed the 3072 entries, and a block size of 128 exceeds the 127 that its
    // 7-bit field can hold.
    struct Case {
        u32 w, h;
        s32 ret;
    } cases[] = {
        {1920, 1072, RET_NOTHING_TO_DO}, {1280, 720, RET_NOTHING_TO_DO},
        {1920, 1920, RET_BAD_VALUE},  // 60 x 60 blocks: 3600 steps, 60 rows
        {4224, 3136, RET_BAD_VALUE},  // block size 128
        {7680, 4320, RET_BAD_VALUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        Sim_Isp_Test_Journal_Clear();
        EXPECT_EQ(Dwp(c.w, c.h, 10), c.ret);
        EXPECT_TRUE(Direct_Entries().empty());
    }
    EXPECT_TRUE(Logged("DEWARP not support input size less than 1080p"));
    EXPECT_EQ(Scale_Dwp(m_ctx, 1, 10, 0, 5), RET_BAD_VALUE);
}

TEST_F(IspDewarp, CalibrationDewarpFillsTheImageOnly)
{
    auto cal = std::make_unique<calibration_params_t>();
    cal->dewarp.calDewarpTabIniPad2[0] = 11;
    cal->dewarp.calDewarpTabIniPad2[1] = 12;
    // The 48 start values fill 0x83C01CF0 to 0x83C01DAC, one a word, so the last one, 100 + 47 =
    // 147, checks the far end of the run.
    for (u32 i = 0; i < 48; ++i) cal->dewarp.calDewarpTabIni[i] = 100 + i;
    cal->dewarp.calDewarpTabCOR[0] = 0x123;
    cal->dewarp.calDewarpTabCOR[1] = 0x456;
    for (u32 i = 0; i < 4; ++i) cal->dewarp.calDewarpTabUP[i] = 0x10 + i;
    m_ctx->info->pCalib = cal.get();
    m_ctx->info->cropWidth = 1920;
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(ISP_Scale_Set_Scl_Dewarp(m_ctx, 0), 0);
    // Only the line-length reads reach the hardware; nothing is written.
    for (const sim_isp_cmd_entry_t &e : Direct_Entries()) EXPECT_EQ(e.access, (u32)CMD_ACCESS_READ);
    EXPECT_EQ(Img(m_ctx, 0x83C01CE8u), 11u);
    EXPECT_EQ(Img(m_ctx, 0x83C01CECu), 12u);
    EXPECT_EQ(Img(m_ctx, 0x83C01CF0u + 4 * 47), 147u);
    EXPECT_EQ(Img(m_ctx, 0x83C01DB0u), 0x123u | (0x456u << 16));
    EXPECT_EQ(Img(m_ctx, 0x83C01DB8u), 0x10u | (0x11u << 16));
    EXPECT_EQ(Img(m_ctx, 0x83C01DBCu), 0x12u | (0x13u << 16));
    EXPECT_EQ(Img(m_ctx, ISP_SCA_CTRL) & 1u, 1u);
    // A normal programming sets bits 1 and 2 of this word; here they have to be clear.
    EXPECT_EQ(Img(m_ctx, Isp_Sca_Base(0)) & 6u, 0u);
    EXPECT_EQ(Img(m_ctx, Isp_Sca_Base(0) + 0x10) & 0xFFFFu, 2560u);  // opPre = PSC width
    EXPECT_EQ(Img(m_ctx, ISP_SCA_COEF6), 0x00400000u);
    // Below 1080 wide: refused; a not 0: -22.
    m_ctx->info->cropWidth = 1000;
    EXPECT_EQ(ISP_Scale_Set_Scl_Dewarp(m_ctx, 0), RET_NOTHING_TO_DO);
    EXPECT_TRUE(Logged("Dewarp return at NOT-1080P "));
    m_ctx->info->cropWidth = 1920;
    EXPECT_EQ(ISP_Scale_Set_Scl_Dewarp(m_ctx, 1), RET_BAD_VALUE);
    // cal is freed when the test body ends, before the fixture is torn down, so the context must
    // not keep pointing to it.
    m_ctx->info->pCalib = nullptr;
}

}  // namespace
