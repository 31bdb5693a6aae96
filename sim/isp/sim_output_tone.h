#pragma once
// The gamma stage of the output writer: GGC's 129-point curve on the 12-bit scale, two points per
// word from 0x83C015B0 (point 2k in bits 11-0, 2k + 1 in bits 27-16), point 128 in bits 11-0 and
// the bypass in bit 16 of 0x83C016B0. Per channel, with v = 32 j + f on the 12-bit scale:
// out = c[j] + (((c[j + 1] - c[j]) x f) >> 5); the bypass passes the sample through. At power-on
// the words hold the straight curve min(32 j, 4095), so frames before the firmware's first batch
// look as they would without the stage.
#include <array>

#include "os_types.h"

constexpr u32 SIM_REG_GGC_BASE = 0x83C015B0u;
constexpr u32 SIM_GGC_WORDS = 65u;
constexpr u32 SIM_GGC_POINTS = 129u;

constexpr u32 Sim_Ggc_Reset_Point(u32 j) { return 32u * j < 4095u ? 32u * j : 4095u; }
constexpr std::array<u32, SIM_GGC_WORDS> Sim_Ggc_Reset_Words()
{
    std::array<u32, SIM_GGC_WORDS> w{};
    for (u32 k = 0; k < 64; ++k) w[k] = Sim_Ggc_Reset_Point(2 * k) | Sim_Ggc_Reset_Point(2 * k + 1) << 16;
    w[64] = Sim_Ggc_Reset_Point(128);
    return w;
}
// The power-on value of a word of GGC's run into *value; false for any other address.
bool Sim_Ggc_Reset_Value(u32 addr, u32 *value);

constexpr std::array<u16, SIM_GGC_POINTS> Sim_Ggc_Reset_Points()
{
    std::array<u16, SIM_GGC_POINTS> p{};
    for (u32 j = 0; j < SIM_GGC_POINTS; ++j) p[j] = static_cast<u16>(Sim_Ggc_Reset_Point(j));
    return p;
}

typedef struct sim_tone_t {
    bool bypass = false;
    std::array<u16, SIM_GGC_POINTS> point = Sim_Ggc_Reset_Points();
    bool operator==(const sim_tone_t &o) const = default;
} sim_tone_t;

// The stage the 65 latched words program.
sim_tone_t Sim_Output_Tone(const u32 *words);
// One 12-bit code through the curve.
s32 Sim_Output_Tone_Apply12(const sim_tone_t &t, s32 v12);
