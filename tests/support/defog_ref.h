#pragma once
// An independent reference of the gamma block's software defog, for the block's tests and the
// closed loop on the simulated board: each level's bin through the interpolated base curve, the
// two ends of the histogram, nine cut points smoothed over frames, and the piecewise-linear remap.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "os_types.h"

namespace tone_ref {

using curve_t = std::array<u32, 129>;

// The defog as described, written out on its own; X carries over frames.
struct defog_ref {
    std::array<s64, 9> X{0, 512, 1024, 1536, 2048, 2560, 3072, 3584, 4095};
    static constexpr std::array<s64, 9> Y{0, 512, 1024, 1536, 2048, 2560, 3072, 3584, 4095};
    curve_t Frame(const std::vector<u32> &h, const curve_t &c, s64 ratio, s64 dark, s64 bright)
    {
        std::array<u64, 65> bins{};
        u64 total = 0;
        for (u32 i = 0; i < 1024; ++i) {
            const s64 lo = c[i / 8], hi = c[i / 8 + 1];
            const s64 v = lo + static_cast<s64>(std::floor((hi - lo) * static_cast<double>(i % 8) / 8.0));
            bins[std::clamp<s64>(static_cast<s64>(std::floor(v * 65 / 4096.0)), 0, 64)] += h[i];
            total += h[i];
        }
        const u64 tl = total * dark / 256, th = total * bright / 256;
        s64 L = 64, U = 1;
        u64 below = 0;
        for (s64 k = 0; k <= 64; ++k) {
            below += bins[k];
            if (below >= tl) {
                L = k;
                break;
            }
        }
        u64 above = 0;
        for (s64 k = 64; k >= 1; --k) {
            above += bins[k];
            if (above >= th) {
                U = k;
                break;
            }
        }
        if (L >= U) {
            L = (L + U) / 2;
            U = L + 1;
        }
        std::array<s64, 9> P{};
        P[0] = std::clamp<s64>(L, 0, 64) * 64;
        P[8] = std::clamp<s64>(U, 0, 64) * 64;
        P[4] = (P[0] + P[8]) / 2;
        P[2] = (P[0] + P[4]) / 2;
        P[1] = (P[0] + P[2]) / 2;
        P[3] = (P[2] + P[4]) / 2;
        P[6] = (P[4] + P[8]) / 2;
        P[7] = (P[6] + P[8]) / 2;
        P[5] = (P[4] + P[7]) / 2;
        for (u32 i = 0; i < 9; ++i) X[i] = std::clamp<s64>((ratio * X[i] + (256 - ratio) * P[i]) / 256, 0, 4095);
        curve_t out{};
        for (s64 n = 128; n >= 1; --n) {
            const s64 v = c[n];
            s64 o;
            if (v < X[0]) {
                o = Y[0];
            } else if (v > X[8]) {
                o = Y[8];
            } else {
                s64 k = 8;
                while (X[k - 1] > v) --k;  // the highest segment that starts at or below v
                o = X[k - 1] == X[k] ? X[k] : (Y[k] * (v - X[k - 1]) + (X[k] - v) * Y[k - 1]) / (X[k] - X[k - 1]);
            }
            if (n < 128) o = std::min<s64>(o, out[n + 1]);
            out[n] = static_cast<u32>(o);
        }
        return out;
    }
};

inline std::vector<u32> Packed(const curve_t &c, u32 bypass)
{
    std::vector<u32> w(65);
    for (u32 k = 0; k < 64; ++k) w[k] = (c[2 * k] & 0xFFF) | (c[2 * k + 1] & 0xFFF) << 16;
    w[64] = (c[128] & 0xFFF) | bypass << 16;
    return w;
}

}  // namespace tone_ref
