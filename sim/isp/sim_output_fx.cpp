// The point-wise stages of the output writer (see sim_output_fx.h).
#include "isp/sim_output_fx.h"

#include <algorithm>
#include <cmath>

namespace {

// Decodes a frame's latched words once into settings and flags, then applies each enabled
// adjustment to single pixels in floating point. Sim_Fx_Stages fills the record that the other
// functions take, and each pixel function skips a stage whose flag is off. Sim_Colour_Apply calls
// the HSV, chroma and YUV functions in that order. PCE also depends on the whole picture: it
// starts with an identity curve, so Sim_Fx_Pce_Curve has to run after the decode and before
// Sim_Fx_Yuv for the histogram to count.
constexpr double k_pi = 3.14159265358979323846;

s32 Clip12(double v) { return static_cast<s32>(std::clamp(std::lround(v), 0L, 4095L)); }

// A 65-point 12-bit curve (point k at 64 k, the last at 4095) at level x.
double Curve_At(const std::array<u16, 65> &c, double x)
{
    x = std::clamp(x, 0.0, 4095.0);
    const u32 j = std::min(static_cast<u32>(x / 64.0), 63u);
    // The last segment runs from 4032 to 4095, 63 wide rather than 64, so level 4095 lands exactly
    // on point 64.
    const double x0 = 64.0 * j, x1 = j == 63 ? 4095.0 : 64.0 * (j + 1);
    return c[j] + (c[j + 1] - static_cast<double>(c[j])) * (x - x0) / (x1 - x0);
}

std::array<u16, 65> Identity_Curve(void)
{
    std::array<u16, 65> c{};
    // Point 64 would be 4096, so it is capped to the level Curve_At gives its last point;
    // interpolation then returns its input.
    for (u32 k = 0; k < 65; ++k) c[k] = static_cast<u16>(std::min(64u * k, 4095u));
    return c;
}

// L2Q's law and Q2L's inverse on the 24-bit scale.
double Compand(double v24) { return std::clamp(4095.0 - std::sqrt(std::max(0.0, 16777215.0 - v24)), 0.0, 4095.0); }
// Code 0 expands to 16777215 - 4095^2 = 8190, not 0. Sim_Fx_Q2l uses differences of two
// expansions, where the constant cancels.
double Expand(double q) { return 16777215.0 - (4095.0 - q) * (4095.0 - q); }

sim_fx_sde_t Sde_Of(const u32 *w)
{
    sim_fx_sde_t s;
    s.on = (w[7] >> 10 & 1u) == 0;
    // A bypassed instance keeps the defaults, so its other fields cannot make two records differ.
    if (!s.on) return s;
    s.negative = (w[0] >> 1 & 1u) != 0;
    s.hue = w[0] >> 2 & 0x3Fu;
    s.satU = w[1] & 0xFFFFu;
    s.satV = w[1] >> 16;
    s.brightness = w[2] & 0xFFFFu;
    s.contrastY = w[2] >> 16;
    s.contrastU = w[4] >> 16;
    s.contrastV = w[5] >> 16;
    s.clipLow = w[3] & 0x3FFu;
    s.clipHigh = w[3] >> 16 & 0x3FFu;
    return s;
}

}  // namespace

sim_fx_t Sim_Fx_Stages(const sim_fx_words_t &w)
{
    sim_fx_t f;
    f.q2l = (w.q2l[1] >> 16 & 1u) == 0;
    if (f.q2l) {
        f.q2lLinear = w.q2l[0] & 0xFFFFFu;
        f.q2lCompanded = w.q2l[1] & 0xFFFu;
        // Decoded under q2l because Sim_Fx_Q2l returns before reading it otherwise.
        f.l2q = (w.l2q[1] >> 16 & 1u) == 0;
    }
    f.ltm = (w.ltm[0] & 1u) == 0;
    if (f.ltm) {
        // The curve's words follow the first 8 of the run (0x83C011E0..0x83C011FC).
        for (u32 k = 0; k < 32; ++k) {
            // The fields are 16 bits wide; the cap keeps each point on the 12-bit scale.
            f.ltmCurve[2 * k] = static_cast<u16>(std::min(w.ltm[8 + k] & 0xFFFFu, 4095u));
            f.ltmCurve[2 * k + 1] = static_cast<u16>(std::min(w.ltm[8 + k] >> 16, 4095u));
        }
        f.ltmCurve[64] = static_cast<u16>(std::min(w.ltm[40] & 0xFFFFu, 4095u));
    }
    f.hsv = (w.hsv[0] >> 15 & 1u) == 0;
    if (f.hsv) {
        const u32 h = w.hsv[0] & 0x1FFu;
        // Sign extension of nine bits: 0x1F6 is 502, giving 502 - 512 = -10 degrees.
        f.hsvHue = (h & 0x100u) != 0 ? static_cast<s32>(h) - 512 : static_cast<s32>(h);
        f.hsvSat = w.hsv[1] & 0xFFFu;
        f.hsvVal = w.hsv[2] & 0xFFFu;
    }
    f.chroma = (w.csc0 >> 24 & 1u) != 0;
    if (f.chroma) {
        // The gains sit above the matrix codes in the conversion's first eight words;
        // Sim_Colour_Stages takes bits 0-10 of those registers.
        for (u32 k = 0; k < 8; ++k) f.chromaGain[k] = static_cast<u16>(w.csc[k] >> 12 & 0xFFFu);
        f.chromaMax = w.cscChroma[3] & 0xFFFu;
    }
    f.pceAlpha = w.pce[0] & 0x1Fu;
    // A zero alpha turns the whole stage off, including its chroma saturation.
    f.pce = (w.pce[0] >> 19 & 1u) == 0 && f.pceAlpha != 0;
    if (f.pce) {
        f.pceSat = w.pce[1] >> 6 & 0x1Fu;
        f.pceZmax = w.pce[2] & 0x1FFFu;
        f.pceZmin = w.pce[2] >> 13 & 0x3FFu;
        f.pceCurve = Identity_Curve();
    }
    for (u32 n = 0; n < SIM_FX_SDE_INSTANCES; ++n) f.sde[n] = Sde_Of(w.sde + 8u * n);
    return f;
}

void Sim_Fx_Q2l(const sim_fx_t &f, double rgb[3])
{
    if (!f.q2l) return;
    const double anchor = Expand(f.q2lCompanded);
    for (u32 c = 0; c < 3; ++c) {
        const double v24 = rgb[c] * 16384.0;
        const double q = f.l2q ? std::round(Compand(v24)) : std::floor(v24 / 4096.0);
        // Dividing by 16 brings the 24-bit difference to the 20-bit scale. When q equals the
        // companded level the difference is 0 and the linear level comes out exactly: 65536 gives
        // 64.0 after the division by 1024.
        const double out20 = std::max(0.0, f.q2lLinear + (Expand(q) - anchor) / 16.0);
        rgb[c] = std::min(out20, 1048575.0) / 1024.0;
    }
}

void Sim_Fx_Ltm(const sim_fx_t &f, double rgb[3])
{
    if (!f.ltm) return;
    const double m = std::max({rgb[0], rgb[1], rgb[2]}) * 4.0;  // 12-bit level
    // Without a positive channel the gain is 0, which avoids dividing by zero. Above 4095 both
    // curve and divisor stay at the top level, so the gain holds there. If the curve gives 2048 at
    // 1024, the pixel (256, 128, 64) doubles to (512, 256, 128).
    const double gain = m > 0 ? Curve_At(f.ltmCurve, m) / std::min(m, 4095.0) : 0.0;
    for (u32 c = 0; c < 3; ++c) rgb[c] *= gain;
}

void Sim_Fx_Hsv(const sim_fx_t &f, s32 rgb[3])
{
    if (!f.hsv) return;
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    double h = 0;
    if (d > 0) {
        // Adding 6 keeps the hue positive when blue exceeds green: red equal to blue with no green
        // gives -1 + 6 = 5, or 300 degrees.
        if (mx == r) h = 60.0 * std::fmod((g - b) / d + 6.0, 6.0);
        else if (mx == g) h = 60.0 * ((b - r) / d + 2.0);
        else h = 60.0 * ((r - g) / d + 4.0);
    }
    const double s = mx > 0 ? std::min(1.0, d / mx * f.hsvSat / 1024.0) : 0.0;
    const double v = std::min(4095.0, mx * f.hsvVal / 1024.0);
    // The offset is at least -256, so adding 720 keeps fmod's argument positive and h within 0 to
    // 360.
    h = std::fmod(h + f.hsvHue + 720.0, 360.0);
    // Back: the chroma spread over the hue's sector.
    const double c = v * s, x = c * (1.0 - std::fabs(std::fmod(h / 60.0, 2.0) - 1.0)), m = v - c;
    double o[3];
    // Full red turned by 120 degrees lands in sector 2 with x = 0, so the chroma goes to green
    // alone.
    switch (static_cast<int>(h / 60.0) % 6) {
    case 0: o[0] = c, o[1] = x, o[2] = 0; break;
    case 1: o[0] = x, o[1] = c, o[2] = 0; break;
    case 2: o[0] = 0, o[1] = c, o[2] = x; break;
    case 3: o[0] = 0, o[1] = x, o[2] = c; break;
    case 4: o[0] = x, o[1] = 0, o[2] = c; break;
    default: o[0] = c, o[1] = 0, o[2] = x; break;
    }
    for (u32 k = 0; k < 3; ++k) rgb[k] = Clip12(o[k] + m);
}

void Sim_Fx_Csc_Chroma(const sim_fx_t &f, s32 yuv[3])
{
    if (!f.chroma) return;
    const double at = std::clamp(yuv[0], 0, 4095) * 7.0 / 4095.0;
    // Y 4095 gives at = 7; capping j at 6 makes the fraction 1 and selects the last knot without
    // reading past it.
    const u32 j = std::min(static_cast<u32>(at), 6u);
    // A maximum gain of 0 therefore pulls Cb and Cr to neutral, 2048.
    const double g = std::min<double>(f.chromaGain[j] + (f.chromaGain[j + 1] - f.chromaGain[j]) * (at - j), f.chromaMax);
    for (u32 k = 1; k < 3; ++k) yuv[k] = Clip12(2048.0 + (yuv[k] - 2048) * g / 1024.0);
}

void Sim_Fx_Yuv(const sim_fx_t &f, u32 output, s32 yuv[3])
{
    if (f.pce) {
        yuv[0] = Clip12(Curve_At(f.pceCurve, yuv[0]));
        if (f.pceSat != 0)
            for (u32 k = 1; k < 3; ++k) yuv[k] = Clip12(2048.0 + (yuv[k] - 2048) * (1.0 + f.pceSat / 16.0));
    }
    // PCE has already been applied by here, so an output without an active SDE still keeps its
    // result.
    if (output >= SIM_FX_SDE_INSTANCES || !f.sde[output].on) return;
    const sim_fx_sde_t &s = f.sde[output];
    // Contrast pivots on 2048 but brightness scales the whole level: Y 3072 with contrast 2048 and
    // brightness 512 gives (2048 + 2048) / 2 = 2048.
    double y = ((yuv[0] - 2048.0) * s.contrastY / 1024.0 + 2048.0) * s.brightness / 1024.0;
    double u = yuv[1] - 2048.0, v = yuv[2] - 2048.0;
    if (s.hue != 0) {
        // Both lines of the rotation need the old pair, hence the copies. A hue of 15 is 90
        // degrees.
        const double a = 6.0 * s.hue * k_pi / 180.0, cu = u, cv = v;
        u = cu * std::cos(a) - cv * std::sin(a);
        v = cu * std::sin(a) + cv * std::cos(a);
    }
    u = u * s.satU / 1024.0 * s.contrastU / 1024.0;
    v = v * s.satV / 1024.0 * s.contrastV / 1024.0;
    if (s.negative) {
        y = 4095.0 - y;
        u = -u;
        v = -v;
    }
    // The floor, then the ceiling: a clip low above clip high (the fields allow it) gives every
    // pixel the ceiling.
    yuv[0] = std::min(std::max(Clip12(y), static_cast<s32>(4 * s.clipLow)), static_cast<s32>(4 * s.clipHigh + 3));
    yuv[1] = Clip12(2048.0 + u);
    yuv[2] = Clip12(2048.0 + v);
}

void Sim_Fx_Pce_Curve(sim_fx_t *f, const u32 hist[64])
{
    if (!f->pce) return;
    // 64 bins of 32-bit counts can exceed 32 bits in total.
    u64 n = 0;
    for (u32 b = 0; b < 64; ++b) n += hist[b];
    if (n == 0) {
        f->pceCurve = Identity_Curve();
        return;
    }
    // Each bin's slope (1 = the identity's) clipped at the zone maximum, the clipped excess spread
    // over every bin, raised to the zone minimum, then scaled to end at 4095.
    const double lo = f->pceZmin / 1024.0, hi = f->pceZmax != 0 ? f->pceZmax / 1024.0 : 1e9;
    double slope[64], excess = 0, sum = 0;
    for (u32 b = 0; b < 64; ++b) {
        slope[b] = 64.0 * hist[b] / static_cast<double>(n);
        excess += std::max(0.0, slope[b] - hi);
        slope[b] = std::min(slope[b], hi);
    }
    for (u32 b = 0; b < 64; ++b) {
        // The spread comes after the clip, so a bin may end above hi: with all pixels in one bin
        // and hi = 2, the excess 62 adds 0.96875 everywhere and that bin reaches 2.96875. Clipped
        // slopes plus excess come to 64, so sum cannot be zero below.
        slope[b] = std::max(slope[b] + excess / 64.0, lo);
        sum += slope[b];
    }
    double e = 0;
    // Alpha 16 reaches the equalised curve; larger values, up to 31, overshoot it, which is why
    // the points are clamped.
    const double a = f->pceAlpha / 16.0;
    for (u32 k = 0; k <= 64; ++k) {
        const double id = std::min(64.0 * k, 4095.0), eq = std::min(e * 4095.0 / sum, 4095.0);
        f->pceCurve[k] = static_cast<u16>(std::clamp(std::lround(id + (eq - id) * a), 0L, 4095L));
        // Added after use, so point k holds the slopes of the bins below it: point 0 has eq = 0
        // and point 64 has 4095.
        if (k < 64) e += slope[k];
    }
}
