// The writer's point-wise stages, each from the words that program it: the special effects, HSV,
// the conversion's chroma fields, the local tone curve, the contrast enhancement's curve and the
// decompanding, on and bypassed, and the power-on words that leave the picture as it was.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "isp/sim_output_stages.h"

namespace {

// The stages of the power-on words with some of them replaced.
struct fx_words {
    sim_latched_words_t w;
    sim_fx_t Fx() const { return Sim_Output_Stages(w, 0).fx; }
};

std::array<s32, 3> Yuv(const sim_fx_t &f, std::array<s32, 3> in, u32 output = 0)
{
    Sim_Fx_Yuv(f, output, in.data());
    return in;
}

TEST(SimOutputFx, PowerOnWordsBypassEveryStage)
{
    const sim_fx_t f = fx_words{}.Fx();
    EXPECT_FALSE(f.q2l || f.ltm || f.hsv || f.chroma || f.pce);
    for (const sim_fx_sde_t &s : f.sde) EXPECT_FALSE(s.on);
    // And they change no pixel.
    double rgb[3] = {100.5, 300.25, 900};
    Sim_Fx_Q2l(f, rgb);
    Sim_Fx_Ltm(f, rgb);
    EXPECT_EQ(rgb[0], 100.5);
    EXPECT_EQ(rgb[1], 300.25);
    s32 c[3] = {100, 2000, 4000};
    Sim_Fx_Hsv(f, c);
    Sim_Fx_Csc_Chroma(f, c);
    Sim_Fx_Yuv(f, 0, c);
    EXPECT_EQ(c[0], 100);
    EXPECT_EQ(c[1], 2000);
    EXPECT_EQ(c[2], 4000);
}

// One instance's eight words: the firmware's neutral values with some fields replaced.
std::array<u32, 8> Sde_Words(u32 w0 = 0, u32 sat = 1024, u32 bright = 1024, u32 cy = 1024, u32 clipLo = 0,
                             u32 clipHi = 1023, u32 cu = 1024, u32 cv = 1024, bool bypass = false)
{
    return {w0, sat | sat << 16, bright | cy << 16, clipLo | clipHi << 16, cu << 16, cv << 16, 0,
            bypass ? 1u << 10 : 0u};
}

TEST(SimOutputFx, EachSpecialEffectChangesThePixelAsItsFieldsSay)
{
    struct row {
        const char *name;
        std::array<u32, 8> words;
        std::array<s32, 3> in, out;
    };
    const row rows[] = {
        {"neutral", Sde_Words(), {1000, 2448, 1748}, {1000, 2448, 1748}},
        {"bypassed with saturation 0", Sde_Words(0, 0, 0, 0, 0, 0, 0, 0, true), {1000, 2448, 1748}, {1000, 2448, 1748}},
        {"mono: saturation 0", Sde_Words(0, 0), {1000, 2448, 1748}, {1000, 2048, 2048}},
        {"raised saturation 1433", Sde_Words(0, 1433), {1000, 2448, 1748}, {1000, 2608, 1628}},
        {"negative", Sde_Words(1u << 1), {1000, 2448, 1748}, {3095, 1648, 2348}},
        {"lighten: brightness 1228", Sde_Words(0, 1024, 1228), {1000, 2448, 1748}, {1199, 2448, 1748}},
        {"Y contrast 2048", Sde_Words(0, 1024, 1024, 2048), {1000, 2448, 1748}, {0, 2448, 1748}},
        {"Y contrast 512", Sde_Words(0, 1024, 1024, 512), {1000, 2448, 1748}, {1524, 2448, 1748}},
        {"hue 15: 90 degrees", Sde_Words(15u << 2), {1000, 2448, 1748}, {1000, 2348, 2448}},
        {"clip low 512", Sde_Words(0, 1024, 1024, 1024, 512), {1000, 2448, 1748}, {2048, 2448, 1748}},
        {"clip high 100", Sde_Words(0, 1024, 1024, 1024, 0, 100), {1000, 2448, 1748}, {403, 2448, 1748}},
        // Clip low above clip high: the floor, then the ceiling, so every pixel takes the ceiling.
        {"clip low 512 above clip high 100, dark", Sde_Words(0, 1024, 1024, 1024, 512, 100), {1000, 2448, 1748}, {403, 2448, 1748}},
        {"clip low 512 above clip high 100, bright", Sde_Words(0, 1024, 1024, 1024, 512, 100), {3000, 2448, 1748}, {403, 2448, 1748}},
        {"U contrast 2048", Sde_Words(0, 1024, 1024, 1024, 0, 1023, 2048), {1000, 2448, 1748}, {1000, 2848, 1748}},
        {"V contrast 0", Sde_Words(0, 1024, 1024, 1024, 0, 1023, 1024, 0), {1000, 2448, 1748}, {1000, 2448, 2048}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        fx_words w;
        for (u32 n = 0; n < 4; ++n)
            for (u32 k = 0; k < 8; ++k) w.w.sde[8 * n + k] = r.words[k];
        EXPECT_EQ(Yuv(w.Fx(), r.in), r.out);
    }
}

TEST(SimOutputFx, EachOutputTakesItsOwnSpecialEffectInstance)
{
    fx_words w;
    const std::array<u32, 8> mono = Sde_Words(0, 0);
    for (u32 k = 0; k < 8; ++k) w.w.sde[8 * 2 + k] = mono[k];
    const sim_fx_t f = w.Fx();
    const std::array<s32, 3> px = {1000, 2448, 1748};
    EXPECT_EQ(Yuv(f, px, 0), px);  // instance 0 still at its power-on words: bypassed
    EXPECT_EQ(Yuv(f, px, 2), (std::array<s32, 3>{1000, 2048, 2048}));
    EXPECT_EQ(Yuv(f, px, 4), px);  // no output: none
}

TEST(SimOutputFx, HsvTurnsHueSaturationAndValue)
{
    struct row {
        const char *name;
        u32 w0, sat, val;
        std::array<s32, 3> in, out;
    };
    const row rows[] = {
        {"bypassed", 1u << 15 | 120u, 0, 0, {3000, 1500, 1000}, {3000, 1500, 1000}},
        {"neutral", 0, 1024, 1024, {3000, 1500, 1000}, {3000, 1500, 1000}},
        {"saturation 0: grey at the value", 0, 0, 1024, {3000, 1500, 1000}, {3000, 3000, 3000}},
        {"saturation 1.5", 0, 1536, 1024, {3000, 1500, 1000}, {3000, 750, 0}},
        {"hue +120", 120, 1024, 1024, {3000, 1500, 1000}, {1000, 3000, 1500}},
        {"hue -120 (9-bit two's complement)", 512 - 120, 1024, 1024, {3000, 1500, 1000}, {1500, 1000, 3000}},
        {"value 0.5", 0, 1024, 512, {3000, 1500, 1000}, {1500, 750, 500}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        fx_words w;
        w.w.hsv = {r.w0, r.sat, r.val};
        std::array<s32, 3> px = r.in;
        Sim_Fx_Hsv(w.Fx(), px.data());
        EXPECT_EQ(px, r.out);
    }
}

TEST(SimOutputFx, ChromaFieldsScaleTheChromaByTheLumasGain)
{
    fx_words w;
    // Low gains 512 (0.5) at the dark knots, high gains 2048 (2.0) at the bright ones.
    for (u32 k = 0; k < 8; ++k) w.w.colour.csc[k] = (w.w.colour.csc[k] & 0x7FFu) | (k < 4 ? 512u : 2048u) << 12;
    w.w.cscChroma[3] = 4095;
    struct row {
        const char *name;
        bool on;
        u32 maxGain;
        std::array<s32, 3> in, out;
    };
    const row rows[] = {
        {"off: bit 24 clear", false, 4095, {0, 2448, 1648}, {0, 2448, 1648}},
        {"dark: 0.5", true, 4095, {0, 2448, 1648}, {0, 2248, 1848}},
        {"bright: 2.0", true, 4095, {4095, 2448, 1648}, {4095, 2848, 1248}},
        {"bright, at most 1.0", true, 1024, {4095, 2448, 1648}, {4095, 2448, 1648}},
        {"between the knots 3 and 4: 1.25", true, 4095, {2047, 2448, 1648}, {2047, 2548, 1548}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        fx_words v = w;
        v.w.colour.csc[0] = (v.w.colour.csc[0] & ~(1u << 24)) | (r.on ? 1u << 24 : 0u);
        v.w.cscChroma[3] = r.maxGain;
        std::array<s32, 3> px = r.in;
        Sim_Fx_Csc_Chroma(v.Fx(), px.data());
        EXPECT_NEAR(px[1], r.out[1], 1);
        EXPECT_NEAR(px[2], r.out[2], 1);
        EXPECT_EQ(px[0], r.in[0]);
    }
}

TEST(SimOutputFx, TheToneCurveLiftsDarkPixelsKeepingTheirHue)
{
    fx_words w;
    w.w.ltm[0] = 0;  // on
    // Twice the level up to the middle, then flat at the top.
    auto point = [](u32 k) { return std::min(128u * k, 4095u); };
    for (u32 k = 0; k < 32; ++k) w.w.ltm[8 + k] = point(2 * k) | point(2 * k + 1) << 16;
    w.w.ltm[40] = point(64);
    const sim_fx_t on = w.Fx();
    double dark[3] = {50, 100, 25};  // 10-bit scale: level 400 of 4095
    Sim_Fx_Ltm(on, dark);
    EXPECT_NEAR(dark[0], 100, 1e-9);
    EXPECT_NEAR(dark[1], 200, 1e-9);
    EXPECT_NEAR(dark[2], 50, 1e-9);
    double bright[3] = {1000, 500, 250};  // at the flat top: the level stays 4095
    Sim_Fx_Ltm(on, bright);
    EXPECT_NEAR(bright[0], 1023.75, 0.01);
    EXPECT_NEAR(bright[1] / bright[0], 0.5, 1e-9);
    w.w.ltm[0] = 1;  // bypassed
    double same[3] = {50, 100, 25};
    Sim_Fx_Ltm(w.Fx(), same);
    EXPECT_EQ(same[1], 100);
}

TEST(SimOutputFx, PceEqualisesWithinItsZoneLimitsByItsAlpha)
{
    fx_words w;
    auto pce = [&](u32 alpha, u32 zmax, u32 zmin) {
        w.w.pce[0] = alpha;
        w.w.pce[2] = zmax | zmin << 13;
        return w.Fx();
    };
    // Half the picture in bin 8 (Y 512..575), half in bin 40 (Y 2560..2623).
    u32 hist[64] = {};
    hist[8] = hist[40] = 1000;
    struct row {
        const char *name;
        u32 alpha, zmax, zmin;
        double slopeIn8;  // the curve's rise across bin 8 over the identity's 64
    };
    const row rows[] = {
        {"alpha 16, no limits", 16, 0, 0, 32.0},
        // Clipped at 2, the excess 2 x 30 spread over 64 bins: 2 + 60 / 64.
        {"alpha 16, slope at most 2", 16, 2048, 0, 2.9375},
        {"alpha 8, slope at most 2", 8, 2048, 0, 1.96875},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        sim_fx_t f = pce(r.alpha, r.zmax, r.zmin);
        ASSERT_TRUE(f.pce);
        Sim_Fx_Pce_Curve(&f, hist);
        const double rise = (f.pceCurve[9] - f.pceCurve[8]) / 64.0;
        EXPECT_NEAR(rise, r.slopeIn8, 0.05);
        EXPECT_EQ(f.pceCurve[64], 4095);
    }
    // The limits bite: the full bins rise less than without them.
    sim_fx_t lim = pce(16, 2048, 512), free = pce(16, 0, 0);
    Sim_Fx_Pce_Curve(&lim, hist);
    Sim_Fx_Pce_Curve(&free, hist);
    EXPECT_LT(lim.pceCurve[9] - lim.pceCurve[8], free.pceCurve[9] - free.pceCurve[8]);
    // Hist alpha 0 or the bypass bit: off.
    EXPECT_FALSE(pce(0, 2048, 512).pce);
    w.w.pce[0] = 16 | 1u << 19;
    EXPECT_FALSE(w.Fx().pce);
    // A dark picture is lifted: its luma moves up the curve.
    u32 dark[64] = {};
    dark[2] = dark[3] = 1000;
    sim_fx_t d = pce(16, 2048, 512);
    Sim_Fx_Pce_Curve(&d, dark);
    EXPECT_GT(Yuv(d, {200, 2048, 2048})[0], 200);
}

TEST(SimOutputFx, DecompandingReturnsTheSampleWhereItsPointIsL2qsAndShiftsItWhereNot)
{
    // The firmware's point: the black level 64 << 14 on the 24-bit scale, its companded level.
    const double black24 = 64.0 * 16384.0;
    const u32 knee = static_cast<u32>(4095.0 - std::sqrt(16777215.0 - black24));
    const u32 expKnee = static_cast<u32>(16777215.0 - (4095.0 - knee) * (4095.0 - knee));
    fx_words w;
    w.w.q2l = {expKnee >> 4, knee};
    w.w.l2q = {static_cast<u32>(black24), knee};
    const sim_fx_t f = w.Fx();
    ASSERT_TRUE(f.q2l && f.l2q);
    for (double v : {64.0, 100.0, 400.0, 1000.0}) {
        double rgb[3] = {v, v, v};
        Sim_Fx_Q2l(f, rgb);
        // One 12-bit step of the square law at v is 2 sqrt(0xFFFFFF - v24) / 16384 codes or less.
        EXPECT_NEAR(rgb[0], v, 2.0 * std::sqrt(16777215.0 - v * 16384.0) / 16384.0 + 0.01) << v;
    }
    // A linear level 1024 codes (20-bit) too high lifts everything by one 10-bit code.
    fx_words off = w;
    off.w.q2l[0] += 1024;
    double rgb[3] = {400, 400, 400}, ref[3] = {400, 400, 400};
    Sim_Fx_Q2l(off.Fx(), rgb);
    Sim_Fx_Q2l(f, ref);
    EXPECT_NEAR(rgb[0] - ref[0], 1.0, 1e-6);
    // L2Q bypassed while Q2L expands: its top 12 bits go through the square law, far from v.
    fx_words bypassed = w;
    bypassed.w.l2q[1] |= 1u << 16;
    double b[3] = {400, 400, 400};
    Sim_Fx_Q2l(bypassed.Fx(), b);
    EXPECT_GT(std::fabs(b[0] - 400), 50);
}

}  // namespace
