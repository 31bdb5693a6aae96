#pragma once
// The simulated ISP's test pattern generator. While TOP's exposure mask (0x83C00000 bits 4-1) is
// not 0 and bit 2 of word 3 of the camera's generator run (0x83C00C60 + 16 x VIN channel, in the
// camera's register bank) is clear, the camera's VIN input is the pattern, not the sensor: the
// statistics, the outputs and the raw write channels all take it. Conventions of this model:
//   - Colours as 10-bit codes: a component is 1023 when on, 0 when off.
//   - Method 1 (word 0 bits 3-0): eight vertical bars of width / 8 pixels, left to right white,
//     yellow, cyan, green, magenta, red, blue, black; the variant flag (word 0 bit 4) reverses
//     the order. The bars move right by word 1 bits 15-8 pixels a frame (wrapping), counted from
//     the first frame the pattern is the input.
//   - Method 2: the same bars horizontal, top to bottom, height / 8 rows each; no movement.
//   - Method 3 and others: a flat field, R and B at word 2 bits 7-0 x 4, G at bits 15-8 x 4.
//   - Width and height are VIN's window of the camera's channel.
// The digests 0x83C00088..0x83C0009C (R, G, B, each low word then high word) are FNV-1a 64 of
// that colour's 16-bit codes along the frame's first row then its first column, for the newest
// pattern frame of any camera; 0 while no camera takes the pattern.
#include <vector>

#include "isp/sim_ddr.h"
#include "os_types.h"

constexpr u32 SIM_REG_TOP_EN0 = 0x83C00000u;
constexpr u32 SIM_REG_TPG_RUN0 = 0x83C00C60u;
constexpr u32 SIM_REG_TPG_MD5_FIRST = 0x83C00088u;
constexpr u32 SIM_REG_TPG_MD5_LAST = 0x83C0009Cu;

// One pattern frame: the words in force, its bar offset, its digests, and the frame as a 10-bit
// RGGB image (16-bit containers) that the output, statistics and raw writers sample.
typedef struct sim_pattern_frame_t {
    u32 frame = 0;
    u32 method = 0;
    u32 variant = 0;
    u32 shift = 0;
    u32 offset = 0;  // pixels the bars have moved
    u32 levels = 0;  // word 2 bits 15-0
    u32 width = 0, height = 0;
    u64 digest[3] = {};
    std::vector<u8> bytes;
    sim_ddr_frame_t image;  // points into bytes
} sim_pattern_frame_t;

// Lock held. True when the camera's input is the pattern now; then *out holds frame n of it (the
// camera's offset advances).
bool Sim_Pattern_Frame(u32 camera, u32 frame, sim_pattern_frame_t *out);
// The image and digests of a frame from its words, size and offset (a replayed frame is built
// again from what its record kept).
void Sim_Pattern_Build(sim_pattern_frame_t *f);
// The 10-bit R, G, B codes of the pattern at pixel (x, y) of a frame.
void Sim_Pattern_Pixel(const sim_pattern_frame_t &f, u32 x, u32 y, u32 rgb[3]);
// Read hook of the digest words.
u32 Sim_Pattern_Digest_Read(u32 addr, u32 stored);
// Forgets the offsets and digests (model start and stop).
void Sim_Pattern_Reset(void);

// ---- Test interface ----

// The pattern frames of a camera (newest last, bounded), without their images.
std::vector<sim_pattern_frame_t> Sim_Pattern_Test_Frames(u32 camera);
