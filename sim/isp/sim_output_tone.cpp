// The gamma stage of the output writer (see sim_output_tone.h).
#include "isp/sim_output_tone.h"

#include <algorithm>
#include <cmath>

// Holds the gamma curve's three operations: the power-on value of a register word, the unpacking
// of 65 latched words into 129 points, and the interpolation of one code between two neighbouring
// points.
bool Sim_Ggc_Reset_Value(u32 addr, u32 *value)
{
    static constexpr std::array<u32, SIM_GGC_WORDS> k_reset = Sim_Ggc_Reset_Words();
    if (addr < SIM_REG_GGC_BASE || addr >= SIM_REG_GGC_BASE + 4u * SIM_GGC_WORDS || (addr & 3u) != 0) return false;
    *value = k_reset[(addr - SIM_REG_GGC_BASE) / 4u];
    return true;
}

sim_tone_t Sim_Output_Tone(const u32 *words)
{
    sim_tone_t t;
    for (u32 k = 0; k < 64; ++k) {
        t.point[2 * k] = static_cast<u16>(words[k] & 0xFFFu);
        t.point[2 * k + 1] = static_cast<u16>(words[k] >> 16 & 0xFFFu);
    }
    t.point[128] = static_cast<u16>(words[64] & 0xFFFu);
    t.bypass = (words[64] >> 16 & 1u) != 0;
    return t;
}

s32 Sim_Output_Tone_Apply12(const sim_tone_t &t, s32 v12)
{
    if (t.bypass) return v12;
    v12 = std::clamp(v12, 0, 4095);
    // The clamp keeps j at 127 or below, so j + 1 reaches at most point 128, the last one.
    // Bypassed samples return before it, unclamped.
    const s32 j = v12 >> 5, f = v12 & 31;
    const s32 c0 = t.point[static_cast<u32>(j)], c1 = t.point[static_cast<u32>(j) + 1u];
    return std::clamp(c0 + (((c1 - c0) * f) >> 5), 0, 4095);
}
