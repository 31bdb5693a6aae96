#pragma once
// The statistics registers as the firmware's statistics block programs them for a 1920 x 1080
// input (AAC window 1920 x 1024, shift 8, the AWB's dark and saturated thresholds): what the
// in-process statistics-truth tests hand the simulated writer.
#include "isp/sim_stats.h"

namespace stats_test {

constexpr u32 k_width = 1920, k_height = 1080;

inline sim_stats_regs_t Programmed_Regs(u32 blc)
{
    auto pos = [](u32 x, u32 y) { return x | (y << 16); };
    sim_stats_regs_t r{};
    r.aep1 = 0x01 | (4095u << 8);
    r.aepPos = pos(((k_width >> 2) & 15) * 2, ((k_height >> 2) & 15) * 2);
    r.aepSize = pos(k_width & 0x1FC0, k_height & 0x1FC0);
    r.aacPos = r.aepPos;
    r.aacSize = r.aepSize;
    // The AWB's thresholds at shift 8: dark 16, saturated 4095 - 4 x (blc + 4).
    r.aacThr = (4095u - 4 * (blc + 4)) | (8u << 20);
    r.aacCtrl = 16u << 8;
    return r;
}

}  // namespace stats_test
