// The output writer's colour stages (CCM, CSC, CSC2, the colour lookup) against a reference worked
// out here in floating point, the words' decoding, the power-on words of the register file, the
// colour lookup window's banks and the flags of colour blocks on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "clut_reference.h"
#include "isp/sim_isp.h"
#include "isp/sim_isp_test.h"
#include "isp/sim_output.h"
#include "isp/sim_output_colour.h"
#include "isp/sim_output_stages.h"
#include "sim_core.h"
#include "sim_node.h"
#include "sim_test.h"

namespace {

// A field of `bits` holding v in two's complement.
u32 Field(s32 v, u32 bits) { return static_cast<u32>(v) & ((1u << bits) - 1u); }

s32 Clip(double v) { return static_cast<s32>(std::fmin(4095.0, std::fmax(0.0, v))); }

// Reference: rows of m (one = 1.0) times v, rounded half up, then the offsets, clipped.
void Reference(const s32 *m, double one, const double v[3], const double offset[3], s32 out[3])
{
    for (u32 r = 0; r < 3; ++r)
        out[r] = Clip(std::floor((m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2]) / one + 0.5) + offset[r]);
}

// A started simulation on the board.
void Start(const char *board)
{
    ASSERT_EQ(Sim_Test_Set_Board_Json(board), 0);
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
}

// Words of a CCM given as nine signed codes (RR, RG, RB, GR, ...).
void Ccm_Words(const s32 c[9], bool bypass, u32 w[SIM_CCM_WORDS])
{
    w[0] = Field(c[0], 14) | Field(c[1], 14) << 16 | (bypass ? 1u << 31 : 0u);
    w[1] = Field(c[2], 14);
    w[2] = Field(c[3], 14) | Field(c[4], 14) << 16;
    w[3] = Field(c[5], 14);
    w[4] = Field(c[6], 14) | Field(c[7], 14) << 16;
    w[5] = Field(c[8], 14);
}

TEST(SimOutputColour, WordsDecodeToSignedCodesAndTheDefaultsAreTheUnitMatrixAndBt709)
{
    const sim_colour_stages_t d = Sim_Colour_Stages(sim_colour_words_t{});
    EXPECT_TRUE(d.ccm);
    const s32 unit[9] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
    const s32 csc[9] = {218, 732, 74, -118, -394, 512, 512, -465, -47};
    const s32 csc2[9] = {256, 0, 403, 256, -48, -120, 256, 475, 0};
    for (u32 k = 0; k < 9; ++k) {
        EXPECT_EQ(d.ccmCode[k], unit[k]) << k;
        EXPECT_EQ(d.cscCode[k], csc[k]) << k;
        EXPECT_EQ(d.csc2Code[k], csc2[k]) << k;
    }
    // A default record and the decoded default agree (the writer's default without latched words).
    EXPECT_TRUE(d == sim_colour_stages_t{});
    // Each element in its own field, the sign bits and the bits beside the fields.
    sim_colour_words_t w;
    const s32 codes[9] = {-1, -8192, 8191, 1, 2, 3, -100, 4, 5};
    Ccm_Words(codes, true, w.ccm);
    w.ccm[1] |= 0xC000u;  // bits outside RB's field
    w.csc[0] = 0x400u | 0xFF000000u;  // -1024 with the chroma fields above
    w.csc2[4] = 2000u;
    const sim_colour_stages_t s = Sim_Colour_Stages(w);
    EXPECT_FALSE(s.ccm);
    for (u32 k = 0; k < 9; ++k) EXPECT_EQ(s.ccmCode[k], codes[k]) << k;
    EXPECT_EQ(s.cscCode[0], -1024);
    EXPECT_EQ(s.csc2Code[4], -48);
    // The firmware's four fixed CSC coefficients are BT.709's.
    w.csc[3] = 1930u, w.csc[4] = 1654u, w.csc[7] = 1583u, w.csc[8] = 2001u;
    const sim_colour_stages_t f = Sim_Colour_Stages(w);
    EXPECT_EQ(f.cscCode[3], -118);
    EXPECT_EQ(f.cscCode[4], -394);
    EXPECT_EQ(f.cscCode[7], -465);
    EXPECT_EQ(f.cscCode[8], -47);
}

TEST(SimOutputColour, EachStageMatchesTheReferenceWithItsRoundingAndClips)
{
    struct Case {
        const char *what;
        s32 ccm[9];
        bool bypass;
        s32 in[3];
    } cases[] = {
        {"unit, grey", {1024, 0, 0, 0, 1024, 0, 0, 0, 1024}, false, {1000, 1000, 1000}},
        {"unit, colour", {1024, 0, 0, 0, 1024, 0, 0, 0, 1024}, false, {3000, 1200, 400}},
        {"programmed row sums 1024", {1487, -387, -76, -300, 1500, -176, 50, -600, 1574}, false, {1000, 2000, 3000}},
        {"red and blue swapped", {0, 0, 1024, 0, 1024, 0, 1024, 0, 0}, false, {3000, 1200, 400}},
        {"clipped low", {-8192, 0, 0, 0, 1024, 0, 0, 0, 1024}, false, {4000, 10, 10}},
        {"clipped high", {8191, 0, 0, 0, 8191, 0, 0, 0, 8191}, false, {4000, 2000, 600}},
        {"bypassed", {0, 0, 1024, 0, 0, 0, 1024, 0, 0}, true, {3000, 1200, 400}},
        {"full-scale red", {1024, 0, 0, 0, 1024, 0, 0, 0, 1024}, false, {4095, 0, 0}},
        {"full-scale blue", {1024, 0, 0, 0, 1024, 0, 0, 0, 1024}, false, {0, 0, 4095}},
        {"black", {1024, 0, 0, 0, 1024, 0, 0, 0, 1024}, false, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim_colour_words_t w;
        Ccm_Words(c.ccm, c.bypass, w.ccm);
        const sim_colour_stages_t s = Sim_Colour_Stages(w);
        const sim_colour_px_t p = Sim_Colour_Apply(s, c.in);
        const double zero[3] = {0, 0, 0}, chroma[3] = {0, 2048, 2048};
        const double in[3] = {double(c.in[0]), double(c.in[1]), double(c.in[2])};
        s32 ccm[3], csc[3], csc2[3];
        if (c.bypass) {
            for (u32 k = 0; k < 3; ++k) ccm[k] = c.in[k];
        } else {
            Reference(c.ccm, 1024.0, in, zero, ccm);
        }
        const s32 bt709[9] = {218, 732, 74, -118, -394, 512, 512, -465, -47};
        const double afterCcm[3] = {double(ccm[0]), double(ccm[1]), double(ccm[2])};
        Reference(bt709, 1024.0, afterCcm, chroma, csc);
        const s32 back[9] = {256, 0, 403, 256, -48, -120, 256, 475, 0};
        const double yuv[3] = {double(csc[0]), csc[1] - 2048.0, csc[2] - 2048.0};
        Reference(back, 256.0, yuv, zero, csc2);
        for (u32 k = 0; k < 3; ++k) {
            EXPECT_EQ(p.in[k], c.in[k]) << k;
            EXPECT_EQ(p.ccm[k], ccm[k]) << k;
            EXPECT_EQ(p.csc[k], csc[k]) << k;
            EXPECT_EQ(p.csc2[k], csc2[k]) << k;
        }
    }
    // Greys stay grey through the whole chain: no tint, and CSC2 returns the value it was given.
    for (s32 v : {0, 1, 1000, 2048, 4095}) {
        const s32 in[3] = {v, v, v};
        const sim_colour_px_t p = Sim_Colour_Apply(sim_colour_stages_t{}, in);
        EXPECT_EQ(p.csc[0], v);
        EXPECT_EQ(p.csc[1], 2048);
        EXPECT_EQ(p.csc[2], 2048);
        for (u32 k = 0; k < 3; ++k) EXPECT_EQ(p.csc2[k], v) << v;
    }
    // Hand-worked full-scale red: Y (218 x 4095 + 512) >> 10 = 872; Cb floor(-482698 / 1024) =
    // -472 + 2048; Cr 2048 + 2048 clipped.
    const s32 red[3] = {4095, 0, 0};
    const sim_colour_px_t p = Sim_Colour_Apply(sim_colour_stages_t{}, red);
    EXPECT_EQ(p.csc[0], 872);
    EXPECT_EQ(p.csc[1], 1576);
    EXPECT_EQ(p.csc[2], 4095);
}

TEST(SimOutputColour, OutputCodesRoundTo8BitsAndTruncateTo10)
{
    const struct {
        s32 v;
        u8 b8;
        u16 b10;
    } cases[] = {{0, 0, 0}, {7, 0, 1}, {8, 1, 2}, {2047, 128, 511}, {4087, 255, 1021}, {4095, 255, 1023},
                 {-5, 0, 0},  {5000, 255, 1023}};
    for (const auto &c : cases) {
        EXPECT_EQ(Sim_Colour_8bit(c.v), c.b8) << c.v;
        EXPECT_EQ(Sim_Colour_10bit(c.v), c.b10) << c.v;
    }
    // DGN's 10-bit scale to 12 bits: the 20-bit value without its low 8 bits.
    EXPECT_EQ(Sim_Colour_In(0.0), 0);
    EXPECT_EQ(Sim_Colour_In(100.24), 400);
    EXPECT_EQ(Sim_Colour_In(100.25), 401);
    EXPECT_EQ(Sim_Colour_In(1023.999), 4095);
    EXPECT_EQ(Sim_Colour_In(-3.0), 0);
}

TEST(SimOutputColour, UnmodelledBlocksAreFlagged)
{
    const struct {
        u32 top, clut, hsv, csc0, want;
    } cases[] = {
        {0, 0, 1u << 15, 0, 0},
        {1u << 26, 0, 1u << 15, 0, SIM_UNMODELLED_CLUT},
        {1u << 26, 1u << 19, 1u << 15, 0, 0},  // CLUT enabled but bypassed
        {0, 0, 0, 0, SIM_UNMODELLED_HSV},
        {0, 0, 1u << 15, 1u << 24, SIM_UNMODELLED_CSC_CHROMA},
        {1u << 26, 0, 0, (1u << 24) | 218u, SIM_UNMODELLED_CLUT | SIM_UNMODELLED_HSV | SIM_UNMODELLED_CSC_CHROMA},
    };
    for (const auto &c : cases) EXPECT_EQ(Sim_Colour_Unmodelled(c.top, c.clut, c.hsv, c.csc0), c.want);
}

TEST(SimOutputColour, AFreshRegisterFileHoldsThePowerOnColourWords)
{
    Start(R"({"ports":[]})");
    const sim_colour_words_t d;
    for (u32 i = 0; i < SIM_CCM_WORDS; ++i) EXPECT_EQ(Sim_Isp_Test_Reg(SIM_REG_CCM_BASE + 4u * i), d.ccm[i]) << i;
    for (u32 i = 0; i < SIM_CSC_WORDS; ++i) EXPECT_EQ(Sim_Isp_Test_Reg(SIM_REG_CSC_BASE + 4u * i), d.csc[i]) << i;
    for (u32 i = 0; i < SIM_CSC2_WORDS; ++i) EXPECT_EQ(Sim_Isp_Test_Reg(SIM_REG_CSC2_BASE + 4u * i), d.csc2[i]) << i;
    // Every bank alike.
    for (u32 bank = 1; bank < SIM_ISP_BANK_NUM; ++bank) {
        EXPECT_EQ(Sim_Isp_Test_Reg_Bank(0x83C013E8u, bank), 1024u << 16);
        EXPECT_EQ(Sim_Isp_Test_Reg_Bank(0x83C0215Cu, bank), 1928u);
    }
    // The listed values, as numbers.
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C013E0u), 1024u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C013F4u), 1024u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C0180Cu), Field(-118, 11));
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C01820u), Field(-47, 11));
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C02158u), Field(-48, 11));
}

// The control word's component and bank fields.
u32 Clut_Ctrl(u32 component, u32 bank) { return component << 12 | bank << 16; }

TEST(SimOutputColour, ColourLookupWindowFilesEachWordUnderTheSelectedComponentAndBank)
{
    Start(R"({"ports":[]})");
    EXPECT_TRUE(Sim_Isp_Test_Clut_Bank(0, 0).empty());
    for (u32 c = 0; c < 3; ++c) {
        for (u32 b = 0; b < 8; ++b) {
            ASSERT_EQ(Sim_Isp_Reg_Write(0x83C01500u, Clut_Ctrl(c, b) | (1u << 19)), 0);
            for (u32 m = 0; m < 3; ++m) ASSERT_EQ(Sim_Isp_Reg_Write(0x83C09600u + 4u * m, 1000u * c + 10u * b + m), 0);
        }
    }
    // The last node of the largest bank, then nothing selected.
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C01500u, Clut_Ctrl(2, 0)), 0);
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C09600u + 4u * 728u, 77u), 0);
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C01500u, Clut_Ctrl(3, 7)), 0);
    for (u32 c = 0; c < 3; ++c) {
        for (u32 b = 0; b < 8; ++b) {
            const std::vector<u32> got = Sim_Isp_Test_Clut_Bank(c, b);
            ASSERT_GE(got.size(), 3u) << c << "," << b;
            for (u32 m = 0; m < 3; ++m) EXPECT_EQ(got[m], 1000u * c + 10u * b + m) << c << "," << b << "," << m;
        }
    }
    ASSERT_EQ(Sim_Isp_Test_Clut_Bank(2, 0).size(), 729u);
    EXPECT_EQ(Sim_Isp_Test_Clut_Bank(2, 0)[728], 77u);
    EXPECT_TRUE(Sim_Isp_Test_Clut_Bank(3, 0).empty());
    EXPECT_TRUE(Sim_Isp_Test_Clut_Bank(0, 8).empty());
    // A read through the window gives the selected bank's word.
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C01500u, Clut_Ctrl(1, 5)), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C09604u), 1051u);
}

TEST(SimOutputColour, AnIspWithoutTheColourLookupKeepsNothingFromItsWindow)
{
    Start(R"({"ports":[], "isp":{"capWordA":"0xFFF7FFFF"}})");
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C01500u, Clut_Ctrl(0, 0)), 0);
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C09600u, 5u), 0);
    EXPECT_TRUE(Sim_Isp_Test_Clut_Bank(0, 0).empty());
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C09600u), 0u);
}

}  // namespace

namespace {

// A cube whose every node and component differ in a way no axis swap or off-by-one keeps.
u32 Test_Node(u32 i, u32 j, u32 k, u32 c) { return (i * 61u + j * 17u + k * 5u + c * 331u + i * j * k) * 7u % 1024u; }

// Loads the test cube as the firmware does: per component, per bank, the bank's nodes in
// ascending (i, j, k) order from the window's start; bank = parity of i, j, k.
void Load_Cube(u32 lastComponent = 2)
{
    for (u32 c = 0; c <= lastComponent; ++c) {
        for (u32 b = 0; b < 8; ++b) {
            ASSERT_EQ(Sim_Isp_Reg_Write(0x83C01500u, Clut_Ctrl(c, b)), 0);
            u32 m = 0;
            for (u32 i = 0; i < 17; ++i) {
                for (u32 j = 0; j < 17; ++j) {
                    for (u32 k = 0; k < 17; ++k) {
                        if ((i & 1u) != (b >> 2 & 1u) || (j & 1u) != (b >> 1 & 1u) || (k & 1u) != (b & 1u)) continue;
                        ASSERT_EQ(Sim_Isp_Reg_Write(0x83C09600u + 4u * m++, Test_Node(i, j, k, c)), 0);
                    }
                }
            }
        }
    }
}

// A 1D curve that is not the straight one: 3.5 x j up to the top, then flat.
u32 Test_Point(u32 j) { return std::min(4095u, j * 112u / 4u + (j % 3u)); }

void Program_Lookup(bool on)
{
    for (u32 n = 0; n < 64; ++n) ASSERT_EQ(Sim_Isp_Reg_Write(0x83C01400u + 4u * n, Test_Point(2 * n) | Test_Point(2 * n + 1) << 16), 0);
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C01500u, Test_Point(128) | 3u << 12 | 7u << 16 | (on ? 0u : 1u << 19)), 0);
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C00004u, 1u << 26), 0);
}

void Lookup_Reference(const s32 in[3], s32 out[3]) { Clut_Reference(Test_Point, Test_Node, in, out); }

sim_output_stages_t Latched_Stages(void) { return Sim_Output_Stages(Sim_Output_Latch(0, 1), 0); }

TEST(SimOutputColour, ColourLookupTakesTheLoadedCurveAndCubeTrilinearly)
{
    Start(R"({"ports":[]})");
    Load_Cube();
    Program_Lookup(true);
    const sim_output_stages_t st = Latched_Stages();
    ASSERT_TRUE(st.colour.clut.on);
    ASSERT_TRUE(st.colour.clut.fault.empty()) << st.colour.clut.fault;
    // Corners, node points, points inside cells, R, G and B apart, and the clip above 4095.
    const s32 inputs[][3] = {{0, 0, 0},       {4095, 4095, 4095}, {256, 0, 0},     {0, 256, 0},     {0, 0, 256},
                             {1000, 2000, 3000}, {3000, 2000, 1000}, {129, 4000, 77}, {2047, 2048, 2049}, {5000, 1, 4094}};
    for (const auto &in : inputs) {
        s32 want[3];
        Lookup_Reference(in, want);
        const sim_colour_px_t p = Sim_Colour_Apply(st.colour, in);
        for (u32 c = 0; c < 3; ++c)
            EXPECT_EQ(p.clut[c], want[c]) << in[0] << "," << in[1] << "," << in[2] << " component " << c;
        // The conversion takes the lookup's output.
        const sim_colour_px_t q = Sim_Colour_Apply(sim_colour_stages_t{}, p.clut);
        for (u32 c = 0; c < 3; ++c) EXPECT_EQ(p.csc[c], q.csc[c]);
    }
    // A node rewritten through the window reaches the next latched frame.
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C01500u, Clut_Ctrl(1, 0)), 0);
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C09600u, 1000u), 0);
    const s32 black[3] = {0, 0, 0};
    EXPECT_EQ(Sim_Colour_Apply(Latched_Stages().colour, black).clut[1], 4000);
    EXPECT_EQ(Sim_Colour_Apply(st.colour, black).clut[1], static_cast<s32>(4 * Test_Node(0, 0, 0, 1)));
}

TEST(SimOutputColour, ColourLookupOffPassesTheCurveOutputThrough)
{
    const struct {
        const char *board;
        bool bypass;
        u32 top;
    } cases[] = {
        {R"({"ports":[]})", true, 1u << 26},                              // bypassed
        {R"({"ports":[]})", false, 0},                                    // not enabled in TOP
        {R"({"ports":[], "isp":{"capWordA":"0xFFF7FFFF"}})", false, 1u << 26},  // no lookup in this ISP
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.board + std::string(c.bypass ? " bypassed" : "") + (c.top ? "" : " TOP off"));
        Start(c.board);
        Load_Cube();
        Program_Lookup(!c.bypass);
        ASSERT_EQ(Sim_Isp_Reg_Write(0x83C00004u, c.top), 0);
        const sim_output_stages_t st = Latched_Stages();
        EXPECT_FALSE(st.colour.clut.on);
        const s32 in[3] = {1000, 2000, 3000};
        const sim_colour_px_t p = Sim_Colour_Apply(st.colour, in);
        for (u32 k = 0; k < 3; ++k) EXPECT_EQ(p.clut[k], in[k]);
    }
}

// An NV12 64 x 32 output, unscaled, as the registers would program it.
sim_output_cfg_t Small_Nv12(v4l2_pix_format_mplane *fmt)
{
    sim_output_cfg_t c;
    c.programmed = true;
    c.output = 1;
    c.fourcc = SIM_FOURCC_NV12;
    c.width = 64;
    c.height = 32;
    c.planes = 2;
    c.stride = 64;
    c.lumaSize = 64 * 32;
    c.chromaOffset = 64 * 32;
    c.chromaSize = 64 * 16;
    c.inWidth = 64;
    c.inHeight = 32;
    *fmt = {};
    fmt->pixelformat = SIM_FOURCC_NV12;
    fmt->width = 64;
    fmt->height = 32;
    return c;
}

TEST(SimOutputColour, ColourLookupOnWithABankShortOfItsNodesRefusesTheBuffer)
{
    Start(R"({"ports":[], "scene":{"chart":"colorchecker","noise":0}})");
    v4l2_pix_format_mplane fmt;
    const sim_output_cfg_t cfg = Small_Nv12(&fmt);
    std::vector<u8> buf(64 * 48, 0xA5);
    const sim_scene_t scene = Sim_Scene_Current();
    // Components 0 and 1 loaded, 2 never: the lookup has nothing to give for B's output.
    Load_Cube(1);
    Program_Lookup(true);
    sim_output_stages_t st = Latched_Stages();
    ASSERT_TRUE(st.colour.clut.on);
    sim_output_cache_t cache;
    sim_output_rec_t rec;
    EXPECT_FALSE(Sim_Output_Write(buf.data(), buf.size(), fmt, cfg, 1, scene, 1, 1000, &cache, &rec, nullptr, &st));
    ASSERT_EQ(rec.mismatches.size(), 1u);
    EXPECT_NE(rec.mismatches[0].find("bank 0 component 2 holding 0 of its 729 nodes"), std::string::npos)
        << rec.mismatches[0];
    EXPECT_EQ(buf[100], 0xA5);  // nothing written
    // Loaded whole, the same output is written, and its chart patches went through the lookup.
    Load_Cube();
    st = Latched_Stages();
    sim_output_rec_t ok;
    EXPECT_TRUE(Sim_Output_Write(buf.data(), buf.size(), fmt, cfg, 2, scene, 1, 1000, &cache, &ok, nullptr, &st));
    EXPECT_TRUE(ok.mismatches.empty());
    ASSERT_FALSE(ok.patches.empty());
    for (const sim_output_patch_t &p : ok.patches) {
        // The patch is flat: its mean is one sample's lookup.
        const s32 in[3] = {static_cast<s32>(std::lround(p.ggc[0])), static_cast<s32>(std::lround(p.ggc[1])),
                           static_cast<s32>(std::lround(p.ggc[2]))};
        s32 want[3];
        Lookup_Reference(in, want);
        for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(p.clut[c], want[c], 1.0) << "patch " << p.patch << " component " << c;
    }
}

}  // namespace
