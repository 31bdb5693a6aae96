#pragma once
// The point-wise stages of the output writer, each from the words its frame latched; a stage
// whose bypass is set costs one test of a flag. In the hardware's order:
//   - Q2L (raw, before BLC), on while 0x83C01004 bit 16 is clear: the front end's L2Q compands the
//     sample on the 24-bit scale (sample x 16384) to 12 bits, q = 4095 - sqrt(0xFFFFFF - v) (its
//     top 12 bits while 0x83C00DB4 bit 16 bypasses it); Q2L expands by the inverse law,
//     e(q) = 0xFFFFFF - (4095 - q)^2, anchored at its point: out20 = linear level (0x83C01000 bits
//     19-0) + (e(q) - e(companded level, 0x83C01004 bits 11-0)) / 16, floor 0. With the point L2Q
//     has (the firmware copies it), the round trip returns the sample to its 12-bit step.
//   - LTM (after DGN), on while 0x83C011E0 bit 0 is clear: the 65-point curve (0x83C01200 + 4k,
//     points 2k bits 15-0 and 2k + 1 bits 31-16; point 64 bits 15-0 of 0x83C01280; 12-bit values,
//     point k at the 12-bit level 64 k) maps the pixel's level m = max(R, G, B) on the 12-bit scale
//     to T(m), linear between points; all three channels take the gain T(m) / m, so hue is kept.
//     The neighbourhood controls (filter time, alphas, gain and lighten limits, contrast limit) act
//     on regions, not on a pixel's value: not modelled.
//   - HSV (between the gamma curve and the colour lookup, 12-bit R, G, B), on while 0x83C016C0
//     bit 15 is clear: hue + h degrees (0x83C016C0 bits 8-0, 9-bit two's complement), saturation x
//     s / 1024 (0x83C016C4 bits 11-0, capped at 1), value x v / 1024 (0x83C016C8 bits 11-0,
//     clipped). Power-on: bypassed, h 0, s = v = 1024. The other ten words are not modelled.
//   - CSC's chroma fields (after the conversion), on while 0x83C01800 bit 24 is set: a chroma gain
//     by the conversion's Y, eight knots at Y = 4095 k / 7: LoGain0-3 (bits 23-12 of 0x83C01800,
//     04, 08, 0C) then HiGain0-3 (of 0x83C01810, 14, 18, 1C), linear between knots, 1024 = 1.0,
//     at most MaxGain (0x83C01830 bits 11-0); Cb and Cr - 2048 take it. The U and V weights are
//     not modelled.
//   - PCE (YUV, after the conversion), on while 0x83C01700 bit 19 is clear and hist alpha (bits
//     4-0) is not 0: the frame's luma histogram (64 bins, from a grid of the output's picture)
//     gives an equalising curve whose slope is limited to [zone minimum / 1024, zone maximum /
//     1024] (0x83C01708 bits 22-13, 12-0: clipped at the maximum, the excess spread over every bin,
//     raised to the minimum; a maximum of 0 is no limit); Y moves toward it by hist
//     alpha / 16; the chroma takes 1 + saturation / 16 (0x83C01704 bits 10-6). Local weight,
//     manual alpha, smoothing and the UV thresholds act on zones over time: not modelled.
//   - SDE (YUV, after the output's scaler; instance k serves output k), on while word 7 bit 10 is
//     clear: Y' = ((Y - 2048) x Y contrast / 1024 + 2048) x brightness / 1024; chroma (C - 2048)
//     rotated by 6 x hue degrees, U x saturation low half x U contrast / 1024^2, V x saturation
//     high half x V contrast / 1024^2; the negative image 4095 - Y and -chroma; Y clipped to
//     [4 x clip low, 4 x clip high + 3] (10-bit fields; the 12-bit scale). Power-on: bypassed, all
//     other words 0.
#include <array>
#include <cstddef>

#include "os_types.h"

constexpr u32 SIM_REG_Q2L_BASE = 0x83C01000u;
constexpr u32 SIM_REG_L2Q_BASE = 0x83C00DB0u;
constexpr u32 SIM_REG_HSV_BASE = 0x83C016C0u;
constexpr u32 SIM_HSV_WORDS = 3u;  // the modelled ones of its thirteen
constexpr u32 SIM_REG_CSC_CHROMA_BASE = 0x83C01824u;  // the conversion's words past its matrix
constexpr u32 SIM_CSC_CHROMA_WORDS = 4u;
constexpr u32 SIM_FX_SDE_INSTANCES = 4u;

typedef struct sim_fx_sde_t {
    bool on = false;
    bool negative = false;
    u32 hue = 0;
    u32 satU = 1024, satV = 1024, brightness = 1024, contrastY = 1024, contrastU = 1024, contrastV = 1024;
    u32 clipLow = 0, clipHigh = 1023;
    bool operator==(const sim_fx_sde_t &o) const = default;
} sim_fx_sde_t;

// What the point-wise stages do with one frame's words.
typedef struct sim_fx_t {
    bool q2l = false, l2q = false;
    u32 q2lLinear = 0, q2lCompanded = 0;
    bool ltm = false;
    std::array<u16, 65> ltmCurve{};
    bool hsv = false;
    s32 hsvHue = 0;
    u32 hsvSat = 1024, hsvVal = 1024;
    bool chroma = false;
    std::array<u16, 8> chromaGain{};
    u32 chromaMax = 0;
    bool pce = false;
    u32 pceAlpha = 0, pceSat = 0, pceZmax = 0, pceZmin = 0;
    std::array<u16, 65> pceCurve{};  // the frame's equalising curve (Sim_Fx_Pce_Curve), 12-bit at 64 k
    std::array<sim_fx_sde_t, SIM_FX_SDE_INSTANCES> sde{};
    bool operator==(const sim_fx_t &o) const = default;
} sim_fx_t;

// The words the stages read: Q2L's two, L2Q's two, LTM's 41 (from 0x83C011E0), HSV's three, the
// conversion's first word and its four chroma words, PCE's five, the four SDE instances' eight.
typedef struct sim_fx_words_t {
    const u32 *q2l, *l2q, *ltm, *hsv;
    u32 csc0;
    const u32 *cscChroma, *csc, *pce, *sde;
} sim_fx_words_t;
sim_fx_t Sim_Fx_Stages(const sim_fx_words_t &w);

// The raw-domain stages on a sample on the 10-bit scale: Q2L before BLC, LTM after DGN.
void Sim_Fx_Q2l(const sim_fx_t &f, double rgb[3]);
void Sim_Fx_Ltm(const sim_fx_t &f, double rgb[3]);
// HSV on 12-bit R, G, B (in place).
void Sim_Fx_Hsv(const sim_fx_t &f, s32 rgb[3]);
// The conversion's chroma fields on 12-bit Y, Cb, Cr (offsets 2048), in place.
void Sim_Fx_Csc_Chroma(const sim_fx_t &f, s32 yuv[3]);
// PCE, then the SDE of `output`, on 12-bit Y, Cb, Cr (offsets 2048), in place.
void Sim_Fx_Yuv(const sim_fx_t &f, u32 output, s32 yuv[3]);
// PCE's curve from a luma histogram of 64 bins (12-bit Y / 64): equalising, its slope limited by
// the zone fields, blended by hist alpha; the identity while PCE is off.
void Sim_Fx_Pce_Curve(sim_fx_t *f, const u32 hist[64]);
