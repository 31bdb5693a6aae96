#pragma once
// An independent reference of the software local tone-mapping loop's targets, for the block's
// tests and the closed loop on the simulated board: the dark share and the two percentile bins of
// a luma histogram, the contrast, the targets the loop converges to and the curve it interpolates
// by the dark share, written from the loop's description (not from the firmware's routines).
#include <algorithm>
#include <array>
#include <vector>

#include "iq_table_ref.h"
#include "os_types.h"

namespace tone_ref {

// The 23 loop parameters in the tuning tables' column order.
enum : u32 {
    P_GAIN_MIN = 0, P_AMP_ALPHA, P_DARK_PRC, P_BRIGHT_PRC, P_DC_MIN, P_DC_MAX, P_MIN_LIGHTEN, P_MAX_LIGHTEN, P_GDG,
    P_TARGET_LDR, P_HI_TARGET, P_DARK_LEVEL, P_DARK_MIN_PRC, P_DARK_MAX_PRC, P_GAIN_MAX, P_AMP_ALPHA_MAX, P_CL_THR,
    P_CL_STR, P_FWD_MIN, P_FWD_MAX, P_STR_MIN, P_STR_MAX, P_LOCAL_CONTRAST, LTM_PARAM_COUNT,
};

// Clamped interpolation through (x0, y0) and (x1, y1), unsigned x, truncated Q10 weight.
inline s32 Ref_Interp(u32 x, u32 x0, u32 x1, s32 y0, s32 y1)
{
    if (x0 == x1 || y0 == y1) return y0;
    if (x0 < x1) {
        if (x <= x0) return y0;
        if (x >= x1) return y1;
        return iq_ref::Linear(y0, y1, static_cast<s32>((x - x0) * 1024u / (x1 - x0)), 10);
    }
    if (x >= x0) return y0;
    if (x <= x1) return y1;
    return iq_ref::Linear(y1, y0, static_cast<s32>((x - x1) * 1024u / (x0 - x1)), 10);
}

// One convergence step with a minimum step of 1: a `divisor`-th of the gap, at least 1.
inline u32 Ref_Step(u32 divisor, u32 cur, u32 target)
{
    if (cur == target) return target;
    const u32 d = target > cur ? target - cur : cur - target;
    const u32 s = d < divisor ? 1u : (divisor == 0 ? d : d / divisor);
    return target > cur ? cur + s : cur - s;
}

// The first bin whose running count reaches the threshold, or `none`.
inline u32 Ref_Percentile(const std::vector<u32> &h, u64 threshold, u32 none)
{
    u64 count = 0;
    for (u32 i = 0; i < h.size(); ++i) {
        count += h[i];
        if (count >= threshold) return i;
    }
    return none;
}

// The histogram temporal alpha for the AE's luma error: the base up to 32, down to 64 at 64, 64
// up to 96, back to the base at 512.
inline u32 Ref_Temporal_Alpha(u32 base, u32 lumaDiff)
{
    return static_cast<u32>(lumaDiff < 96 ? Ref_Interp(lumaDiff, 32, 64, static_cast<s32>(base), 64)
                                          : Ref_Interp(lumaDiff, 96, 512, 64, static_cast<s32>(base)));
}

// What one frame's histogram makes of the loop's parameters.
struct ltm_targets {
    u32 low = 0, high = 0, contrast = 0;  // percentile bins; contrast in Q8
    float dark = 0.0f;                    // per cent of the pixels in bins 0 to the dark level
    u32 D = 0;                            // the dark share rounded: the key of the darkness targets and the curve
    u32 lighten = 0, strength = 0;        // by contrast
    u32 alpha = 0, gain = 0, fwd = 0;     // by darkness
    std::array<u32, 65> curve{};
};

// `p`: the 23 parameters; `curveTab`: the curve table's words (iq_table_ref.h layout, 65
// parameters a row), whose first two regions the loop replaces with the dark share's bounds.
inline ltm_targets Ltm_Targets(const std::vector<u32> &h, std::vector<u32> p, std::vector<u32> curveTab, u32 lightenCap = 255)
{
    ltm_targets t;
    u32 sum = 0;
    for (u32 v : h) sum += v;
    p[P_DARK_LEVEL] = static_cast<u32>(std::clamp<s32>(static_cast<s32>(p[P_DARK_LEVEL]), 0, 1023));
    u32 darkCount = 0;
    for (u32 i = 0; i <= p[P_DARK_LEVEL] && i < h.size(); ++i) darkCount += h[i];
    // The count times 100 in 32 bits, then a float division, as the loop keeps it.
    t.dark = sum != 0 ? static_cast<float>(darkCount * 100u) / static_cast<float>(sum) : 0.0f;
    t.low = Ref_Percentile(h, static_cast<u64>(sum) * p[P_DARK_PRC] / 1000u, 1);
    t.high = Ref_Percentile(h, static_cast<u64>(sum) * p[P_BRIGHT_PRC] / 1000u, 1023);
    t.contrast = t.low == 0 ? t.high * 256u : t.high * 256u / t.low;
    const u32 c0 = p[P_DC_MIN] * 256u, c1 = p[P_DC_MAX] * 256u;
    t.lighten = static_cast<u32>(std::min<s64>(
        lightenCap, Ref_Interp(t.contrast, c0, c1, static_cast<s32>(p[P_MIN_LIGHTEN]), static_cast<s32>(p[P_MAX_LIGHTEN]))));
    t.strength = static_cast<u32>(Ref_Interp(t.contrast, c0, c1, static_cast<s32>(p[P_STR_MIN]), static_cast<s32>(p[P_STR_MAX])));
    t.D = static_cast<u32>(t.dark + 0.5f);
    const u32 d0 = p[P_DARK_MIN_PRC], d1 = p[P_DARK_MAX_PRC];
    t.alpha = static_cast<u32>(Ref_Interp(t.D, d0, d1, static_cast<s32>(p[P_AMP_ALPHA]), static_cast<s32>(p[P_AMP_ALPHA_MAX])));
    t.gain = static_cast<u32>(Ref_Interp(t.D, d0, d1, static_cast<s32>(p[P_GAIN_MIN]), static_cast<s32>(p[P_GAIN_MAX])));
    t.fwd = static_cast<u32>(Ref_Interp(t.D, d0, d1, static_cast<s32>(p[P_FWD_MIN]), static_cast<s32>(p[P_FWD_MAX])));
    curveTab[1] = d0;
    curveTab[1 + 66] = d1;
    const std::vector<u32> v = iq_ref::Lookup(curveTab.data(), 65, t.D, true);
    std::copy(v.begin(), v.end(), t.curve.begin());
    return t;
}

}  // namespace tone_ref
