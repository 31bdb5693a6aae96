#pragma once
// Colour at the picture's edges: the lens's lateral chromatic aberration with CAC taking it back, and
// the false colour a plain interpolation of the Bayer samples leaves while the demosaic block is
// bypassed (docs/simulated-board.md, "Colour fringes").
//
// Both are drawn on the written 8-bit YUV picture's chroma, from its luma: a neutral edge's red and
// blue are its luma sampled where the lens (less CAC's correction) put them, or as the bilinear
// interpolation estimates them, and the difference goes into Cb and Cr. A chart's rows repeat down
// a patch: a chroma row whose neighbourhood of luma rows is alike takes the row above's difference,
// so a chart costs the rows at its patches' horizontal edges. The fringe filter (DPF) takes a share
// of each fringe's chroma away where it lies at a high-contrast edge.
#include <array>
#include <string>
#include <vector>

#include "os_types.h"

struct sim_isp_state;
struct sim_impair_plane_t;

// CAC's two words and its correction table.
constexpr u32 SIM_REG_CAC_BASE = 0x83C00FF0u;  // 0x83C00FF0, 0x83C00FF4
constexpr u32 SIM_CAC_WORDS = 2u;
constexpr u32 SIM_REG_CAC_TABLE = 0x83C04900u;
constexpr u32 SIM_CAC_TABLE_WORDS = 4096u;
constexpr u32 SIM_CAC_BLOCK = 64u;  // pixels a side of one block of the grid
constexpr u32 SIM_CAC_BYPASS = 1u << 16;
// The demosaic block's first word (bypass in bit 5).
constexpr u32 SIM_REG_DMS_CTRL = 0x83C012E0u;
constexpr u32 SIM_DMS_BYPASS = 1u << 5;

// The fringe filter's words 0x83C01520..0x83C01568 (bypass in bit 29 of the first).
constexpr u32 SIM_REG_DPF_BASE = 0x83C01520u;
constexpr u32 SIM_DPF_WORDS = 19u;
constexpr u32 SIM_DPF_BYPASS = 1u << 29;

// A shift of the red and the blue image against the green, sensor pixels.
typedef struct sim_fringe_shift_t {
    double redX = 0, redY = 0, blueX = 0, blueY = 0;
    bool operator==(const sim_fringe_shift_t &o) const = default;
} sim_fringe_shift_t;

// What the frame draws.
typedef struct sim_fringe_t {
    bool on = false;  // anything to draw
    // The lens: red and blue imaged larger (positive) or smaller than green, their shift outwards at
    // the frame's corner in sensor pixels, in proportion to the distance from the centre.
    double red = 0, blue = 0;
    // CAC: on, its grid (blocks across and down, offsets in pixels) and table (across x down words).
    bool cac = false;
    u32 across = 0, down = 0, hOffset = 0, vOffset = 0;
    std::vector<u32> table;
    // The demosaic block bypassed: the Bayer samples interpolated plainly.
    bool plainDemosaic = false;
    // The fringe filter (DPF) at work: the share (x 256) of a fringe's chroma it takes away where
    // the fringe's hue is purple (Cb and Cr both above neutral) and elsewhere, at an edge whose
    // luma step (12-bit) exceeds sadThreshold.
    bool dpf = false;
    u32 dpfPurple = 0, dpfOther = 0, sadThreshold = 0;
    // Why the frame's outputs are refused (CAC's words disagree or were never programmed).
    std::string fault;
} sim_fringe_t;

// The lens's shift of red and blue at sensor pixel (x, y) of a w x h frame.
sim_fringe_shift_t Sim_Fringe_Lens_Shift(double red, double blue, double w, double h, double x, double y);

// A CAC table word: the shift of red and blue its block takes back, signed 8-bit fields in
// sixteenths of a pixel (red x bits 7-0, red y 15-8, blue x 23-16, blue y 31-24), each limited to
// its field. And the shift a word holds.
u32 Sim_Fringe_Cac_Word(const sim_fringe_shift_t &s);
sim_fringe_shift_t Sim_Fringe_Cac_Shift(u32 word);

// The grid's block of a pixel along one axis: blocks of 64 laid from `offset` pixels before the
// image's first, the last one taking what lies beyond.
u32 Sim_Fringe_Cac_Block(double pixel, u32 offset, u32 count);

// The words CAC and the demosaic block latched for a camera's frame (the caller holds the lock):
// the table only while CAC is on, from the camera's bank where it was loaded there, else the first.
void Sim_Fringe_Latch(const sim_isp_state &s, u32 bank, std::array<u32, SIM_CAC_WORDS> *cac, std::vector<u32> *table,
                      u32 *dms);
// The fringe filter's words (only its first while it is bypassed).
void Sim_Fringe_Latch_Dpf(const sim_isp_state &s, u32 bank, std::array<u32, SIM_DPF_WORDS> *dpf);

// From the port's lens and the latched words.
sim_fringe_t Sim_Fringe_Stage(double red, double blue, const std::array<u32, SIM_CAC_WORDS> &cac,
                              const std::vector<u32> &table, u32 dms);
// The fringe filter's part of the frame's fringes, from its latched words.
void Sim_Fringe_Dpf_Stage(const std::array<u32, SIM_DPF_WORDS> &dpf, sim_fringe_t *f);

// Draws the frame's fringes on a written picture's chroma (4:2:0 or 4:2:2 interleaved pairs, Cb
// first unless crFirst) from its luma, ahead of the blur and the noise.
void Sim_Fringe_Apply(const sim_fringe_t &f, const sim_impair_plane_t &p, bool crFirst);
