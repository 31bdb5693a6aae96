#pragma once
// The HDR combiner (CMB, 0x83C00CA0) as the output writer draws it, from the words a frame latched
// and the exposures the sensor delivered for it (docs/simulated-board.md, "HDR"):
//   - On while word 0 bit 0 is clear and the frame carries more than one exposure (a line-interleaved
//     mode). Bypassed, the picture is the long exposure alone.
//   - Each exposure is the scene at its own lines and gain, as 10-bit codes with the pedestal,
//     clipped at 1023. The merge works from the shortest exposure up: the short one as it is, then
//     the medium one (DOL3) and then the long one, each taken where the longer exposure's level
//     (12-bit, the pedestal off) lies at or below threshold 1 of its stage, the shorter result where
//     it lies at or above threshold 2, linearly between (word 19 LM, word 20 MS; bits 12-0 and
//     28-16, signed 13-bit; a threshold 2 not above threshold 1 is a step at threshold 1).
//   - A longer exposure is taken times its blend weight (word 3: long bits 12-0, medium bits 28-16,
//     Q12): the weights bring it to the shortest exposure's units, so the merged picture lies on the
//     shortest exposure's scale. In DOL2 the medium exposure is the shortest (weight 1).
//   - A stitched mode's frames carry one exposure each; the combiner takes the last two or three
//     frames' exposures together, longest light first (two while its MS stage is off).
#include <array>

#include "os_types.h"

constexpr u32 SIM_REG_CMB_BASE = 0x83C00CA0u;
constexpr u32 SIM_CMB_WORDS = 22;  // words 0..21: bypass, ratio terms, blend, black levels, thresholds

typedef struct sim_hdr_combine_t {
    u32 exposures = 1;             // 1: the long exposure alone (linear, or the combiner bypassed)
    double light[3] = {1, 1, 1};   // each exposure's light over the shortest one's
    double weight[3] = {1, 1, 1};  // the blend weight each exposure is taken with
    double thr1[2] = {}, thr2[2] = {};  // stages LM (0) and MS (1), on the longer exposure's 12-bit level
    bool operator==(const sim_hdr_combine_t &o) const = default;
} sim_hdr_combine_t;

// The combiner of a frame: its latched words and the light of each exposure the sensor delivered
// (lines x line time x gain; 0 past the frame's exposures).
sim_hdr_combine_t Sim_Hdr_Combine(const std::array<u32, SIM_CMB_WORDS> &cmb, const double light[3]);
// A stitched mode's set, frames the sensor delivers one exposure each: 1 while the combiner is
// bypassed; 2 while its MS stage is off (word 20's thresholds both 4095: the medium exposure taken
// everywhere, no short one); else 3.
u32 Sim_Hdr_Stitched_Set(const std::array<u32, SIM_CMB_WORDS> &cmb);
// rgb: the scene's sample at the shortest exposure's light (10-bit scale, no pedestal, not clipped),
// in; the merged signal on that scale (no pedestal), out.
void Sim_Hdr_Combine_Apply(const sim_hdr_combine_t &h, u32 pedestal, double rgb[3]);
// The light of the exposure the merge takes at a sample v (the shortest exposure's scale, no
// pedestal) over the shortest one's: the noise of the merged sample is that exposure's, brought to
// the shortest one's scale. 1 without a merge.
double Sim_Hdr_Taken_Light(const sim_hdr_combine_t &h, double v);
