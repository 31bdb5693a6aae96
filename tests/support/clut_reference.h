#pragma once
// Test-side reference of the simulated ISP's colour lookup, worked out in floating point: the 1D
// curve by linear interpolation between its 129 points (floored), then trilinear between the eight
// cube nodes around the value (R along k, G along j, B along i, 256 12-bit codes per cell), times 4
// to the 12-bit scale, rounded half up, clipped to 4095.
#include <algorithm>
#include <cmath>

#include "os_types.h"

// point(j): the curve's point j; node(i, j, k, c): component c of node (i, j, k), 10-bit.
template <typename Point, typename Node>
void Clut_Reference(Point point, Node node, const s32 in[3], s32 out[3])
{
    double v[3];
    for (u32 c = 0; c < 3; ++c) {
        const s32 x = std::clamp(in[c], 0, 4095);
        const double c0 = point(static_cast<u32>(x) / 32u), c1 = point(static_cast<u32>(x) / 32u + 1u);
        v[c] = std::floor(c0 + (c1 - c0) * (x % 32) / 32.0);
    }
    const double k = v[0] / 256.0, j = v[1] / 256.0, i = v[2] / 256.0;
    const u32 k0 = static_cast<u32>(k), j0 = static_cast<u32>(j), i0 = static_cast<u32>(i);
    for (u32 c = 0; c < 3; ++c) {
        double sum = 0;
        for (u32 di = 0; di < 2; ++di)
            for (u32 dj = 0; dj < 2; ++dj)
                for (u32 dk = 0; dk < 2; ++dk) {
                    const double w = (di != 0 ? i - i0 : 1 - (i - i0)) * (dj != 0 ? j - j0 : 1 - (j - j0)) *
                                     (dk != 0 ? k - k0 : 1 - (k - k0));
                    if (w > 0)
                        sum += w * node(std::min(i0 + di, 16u), std::min(j0 + dj, 16u), std::min(k0 + dk, 16u), c);
                }
        out[c] = static_cast<s32>(std::min(4095.0, std::floor(4.0 * sum + 0.5)));
    }
}
