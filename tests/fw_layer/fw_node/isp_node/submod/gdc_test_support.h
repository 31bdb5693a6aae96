#pragma once
// A synthetic geometry calibration for the grid and block tests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Lines of a layout in three zones (half the large cells, the small ones, the rest).
inline std::vector<int64_t> Gdc_Test_Lines(int nL, int nS, int logL, int logS)
{
    std::vector<int64_t> lines{0};
    for (int i = 0; i < 32; ++i) {
        const bool small = i >= nL / 2 && i < nL / 2 + nS;
        lines.push_back(lines.back() + (int64_t{1} << (small ? logS : logL)));
    }
    return lines;
}

// A calibration of the native size: layout 28, 4, 2, 30 with the given logs, knots from a radial
// model that moves the corners outward by about 40 px, patterned tile tables.
inline std::vector<uint32_t> Synthetic_Calibration(uint32_t logL, uint32_t logS)
{
    std::vector<uint32_t> cal(172500 / 4, 0);
    const uint32_t head[8] = {28, 4, 2, 30, logL, logS, logL, logS};
    std::copy(head, head + 8, cal.begin());
    const auto cx = Gdc_Test_Lines(28, 4, logL, logS), cy = Gdc_Test_Lines(2, 30, logL, logS);
    const double cwX = static_cast<double>(cx[32]), cwY = static_cast<double>(cy[32]);
    cal[8] = static_cast<uint32_t>(cx[32] * 16);
    cal[9] = static_cast<uint32_t>(cy[32] * 16);
    const double hx = cwX / 2, hy = cwY / 2, corner = std::hypot(hx, hy), k = 40.0 / corner;
    for (int i = 0; i < 33; ++i)
        for (int j = 0; j < 33; ++j) {
            const double dx = static_cast<double>(cx[j]) - hx, dy = static_cast<double>(cy[i]) - hy;
            const double f = 1.0 + k * std::hypot(dx, dy) / corner;
            const double sx = std::clamp(hx + dx * f, 0.0, cwX - 1), sy = std::clamp(hy + dy * f, 0.0, cwY - 1);
            const uint32_t kx = std::min<uint32_t>(static_cast<uint32_t>(sx * 32768.0 / cal[8]), 2047);
            const uint32_t ky = std::min<uint32_t>(static_cast<uint32_t>(sy * 32768.0 / cal[9]), 2047);
            cal[10 + i * 33 + j] = (kx << 11) + ky;
        }
    for (size_t w = 1099; w < 42034; ++w) cal[w] = static_cast<uint32_t>(w * 2654435761u) & 0xFFFF;
    return cal;
}

