// The HDR combiner of the output writer (see sim_output_hdr.h).
#include "isp/sim_output_hdr.h"

#include <algorithm>
#include <cmath>

namespace {

// A signed 13-bit field.
double Signed13(u32 v)
{
    v &= 0x1FFFu;
    return (v & 0x1000u) != 0 ? static_cast<double>(static_cast<s32>(v) - 0x2000) : static_cast<double>(v);
}

// The share of the longer exposure at its 12-bit level.
double Longer_Share(double level, double t1, double t2)
{
    if (level <= t1) return 1.0;
    if (t2 <= t1 || level >= t2) return 0.0;
    return (t2 - level) / (t2 - t1);
}

}  // namespace

sim_hdr_combine_t Sim_Hdr_Combine(const std::array<u32, SIM_CMB_WORDS> &cmb, const double light[3])
{
    sim_hdr_combine_t h;
    u32 n = 1;
    while (n < 3 && light[n] > 0) n++;
    if ((cmb[0] & 1u) != 0 || n < 2 || light[0] <= 0) return h;
    h.exposures = n;
    for (u32 e = 0; e < n; ++e) h.light[e] = light[e] / light[n - 1];
    h.weight[0] = (cmb[3] & 0x1FFFu) / 4096.0;
    h.weight[1] = n == 3 ? (cmb[3] >> 16 & 0x1FFFu) / 4096.0 : 1.0;
    h.weight[2] = 1.0;
    for (u32 k = 0; k < 2; ++k) {
        h.thr1[k] = Signed13(cmb[19 + k]);
        h.thr2[k] = Signed13(cmb[19 + k] >> 16);
    }
    return h;
}

u32 Sim_Hdr_Stitched_Set(const std::array<u32, SIM_CMB_WORDS> &cmb)
{
    if ((cmb[0] & 1u) != 0) return 1;
    return (cmb[20] & 0x1FFF1FFFu) == (4095u | 4095u << 16) ? 2 : 3;
}

void Sim_Hdr_Combine_Apply(const sim_hdr_combine_t &h, u32 pedestal, double rgb[3])
{
    if (h.exposures < 2) return;
    const double ped = pedestal;
    for (u32 c = 0; c < 3; ++c) {
        // Each exposure's code as the sensor delivers it, the pedestal off.
        double code[3];
        for (u32 e = 0; e < h.exposures; ++e)
            code[e] = std::clamp(std::round(std::max(0.0, rgb[c]) * h.light[e] + ped), 0.0, 1023.0) - ped;
        double out = code[h.exposures - 1] * h.weight[h.exposures - 1];
        // From the shortest up: stage MS (medium over short) in DOL3, then LM.
        for (s32 e = static_cast<s32>(h.exposures) - 2; e >= 0; --e) {
            const u32 stage = static_cast<u32>(e);  // 0: LM, 1: MS
            const double share = Longer_Share(4.0 * code[e], h.thr1[stage], h.thr2[stage]);
            out = share * code[e] * h.weight[e] + (1.0 - share) * out;
        }
        rgb[c] = out;
    }
}

double Sim_Hdr_Taken_Light(const sim_hdr_combine_t &h, double v)
{
    if (h.exposures < 2) return 1.0;
    // From the longest down: the first exposure the merge takes for the most part at its level.
    for (u32 e = 0; e + 1 < h.exposures; ++e) {
        const double code = std::min(std::max(0.0, v) * h.light[e], 1023.0);
        if (Longer_Share(4.0 * code, h.thr1[e], h.thr2[e]) >= 0.5) return h.light[e];
    }
    return h.light[h.exposures - 1];
}
