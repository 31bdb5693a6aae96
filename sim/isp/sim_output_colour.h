#pragma once
// The colour stages of the output writer, after DGN, on 12-bit values (0..4095), from the words
// latched at each start of frame:
//   1. CCM, while bit 31 of 0x83C013E0 is clear: out = (sum of code x in + 512) >> 10, clipped to
//      0..4095. Codes are 14-bit two's complement fields, 1024 = 1.0, row by row
//      RR (0x83C013E0 bits 0-13), RG (bits 16-29) | RB (0x83C013E4) | GR, GG (0x83C013E8) |
//      GB (0x83C013EC) | BR, BG (0x83C013F0) | BB (0x83C013F4).
//   2. CSC, RGB -> YCbCr: word 0x83C01800 + 4 (3r + c), rows Y, Cb, Cr, columns R, G, B, bits
//      0-10 11-bit two's complement, 1024 = 1.0; (sum + 512) >> 10, Cb and Cr + 2048, clipped.
//      YUV outputs take it: 8-bit = (v + 8) >> 4, P010 = v >> 2.
//   3. The 3D colour lookup (CLUT), after the gamma curve, while the ISP has one (capability word
//      0x83C000E8 bit 19), TOP 0x83C00004 bit 26 is set and 0x83C01500 bit 19 is clear: first the
//      1D curve per channel, 129 12-bit points, two per word from 0x83C01400 (point 2n bits 0-15,
//      2n + 1 bits 16-31; point 128 bits 0-11 of 0x83C01500), with v = 32 j + f:
//      c[j] + (((c[j + 1] - c[j]) x f) >> 5); then the 17 x 17 x 17 cube of 10-bit nodes the SRAM
//      window 0x83C09600 filled (bank b = 4 (i odd) + 2 (j odd) + (k odd), nodes in ascending
//      (i, j, k) order, one word per node and component): k follows R, j G, i B, node n at the
//      12-bit value 256 n; trilinear between the eight nodes around (R, G, B) with weights in
//      1/256 steps, out = (4 x sum of weight x node + 2^23) >> 24 (12-bit), clipped. A lookup on
//      with a bank short of its nodes (never loaded) refuses the output's buffer.
//   4. CSC2, RGB outputs only, YCbCr -> RGB: word 0x83C02148 + 4 (3r + c), rows R, G, B, columns
//      Y, Cb, Cr, bits 0-10 11-bit two's complement, 256 = 1.0; (code Y + code (Cb - 2048) +
//      code (Cr - 2048) + 128) >> 8, clipped; 8-bit = (v + 8) >> 4.
// HSV, between the gamma curve and the lookup, and CSC's chroma fields after the conversion are
// the point-wise stages of sim_output_fx.h. Not modelled: DMS, DPF.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "isp/sim_output_fx.h"
#include "isp/sim_output_tone.h"
#include "os_types.h"

constexpr u32 SIM_REG_CCM_BASE = 0x83C013E0u;
constexpr u32 SIM_REG_CSC_BASE = 0x83C01800u;
constexpr u32 SIM_REG_CSC2_BASE = 0x83C02148u;
constexpr u32 SIM_CCM_WORDS = 6u;
constexpr u32 SIM_CSC_WORDS = 9u;
constexpr u32 SIM_CSC2_WORDS = 9u;
constexpr s32 SIM_COLOUR_MAX = 4095;

// Colour blocks on, flagged in the frame's latched words (all three rendered): CLUT (TOP
// 0x83C00004 bit 26 set and 0x83C01500 bit 19 clear), HSV (0x83C016C0 bit 15 clear), CSC's chroma
// fields (0x83C01800 bit 24, cspChsEn).
constexpr u32 SIM_UNMODELLED_CLUT = 1u << 0;
constexpr u32 SIM_UNMODELLED_HSV = 1u << 1;
constexpr u32 SIM_UNMODELLED_CSC_CHROMA = 1u << 2;
constexpr u32 SIM_REG_TOP_CTRL1 = 0x83C00004u;
constexpr u32 SIM_REG_CLUT_CTRL = 0x83C01500u;
constexpr u32 SIM_REG_HSV_CTRL = 0x83C016C0u;
u32 Sim_Colour_Unmodelled(u32 topCtrl1, u32 clutCtrl, u32 hsvCtrl, u32 csc0);

// The colour lookup's words: the 1D curve's 64 words from 0x83C01400 and the control word.
constexpr u32 SIM_REG_CLUT_LUT = 0x83C01400u;
constexpr u32 SIM_CLUT_WORDS = 65u;
constexpr u32 SIM_CLUT_SIDE = 17u;
constexpr u32 SIM_CLUT_NODES = SIM_CLUT_SIDE * SIM_CLUT_SIDE * SIM_CLUT_SIDE;
constexpr u32 SIM_CLUT_PRESENT = 1u << 19;  // in the capability word 0x83C000E8

// The cube as the SRAM holds it: node (i, j, k) at (i x 17 + j) x 17 + k, components 0-2.
typedef struct sim_clut_cube_t {
    std::array<std::array<u16, 3>, SIM_CLUT_NODES> node{};
} sim_clut_cube_t;

// The nodes of bank b in its order; the cube from the banks' words (false with the first bank
// and component short of its nodes).
u32 Sim_Clut_Bank_Nodes(u32 bank);
bool Sim_Clut_Cube_From_Banks(const std::vector<u32> (&banks)[3][8], sim_clut_cube_t *cube, std::string *why);

// The lookup a frame takes: on, its curve and cube (shared between the frames that latched the
// same SRAM contents), or the reason it cannot run.
typedef struct sim_clut_t {
    bool on = false;
    std::array<u16, 129> point{};
    std::shared_ptr<const sim_clut_cube_t> cube;
    std::string fault;  // not empty: the lookup is on without a cube to look up
    bool operator==(const sim_clut_t &o) const
    {
        return on == o.on && point == o.point && cube == o.cube && fault == o.fault;
    }
} sim_clut_t;

// The lookup the latched words program; cube is the SRAM's contents at the latch (null when a
// bank is short), why the reason.
sim_clut_t Sim_Clut_Stage(bool present, u32 topCtrl1, const u32 *words, std::shared_ptr<const sim_clut_cube_t> cube,
                          const std::string &why);
// One 12-bit R, G, B through the lookup (unchanged while it is off).
void Sim_Clut_Apply(const sim_clut_t &c, const s32 in[3], s32 out[3]);

// The colour words of one frame; a default record holds the power-on values.
typedef struct sim_colour_words_t {
    u32 ccm[SIM_CCM_WORDS] = {1024u, 0u, 1024u << 16, 0u, 0u, 1024u};
    // BT.709 full range: Y 218, 732, 74; Cb -118, -394, 512; Cr 512, -465, -47.
    u32 csc[SIM_CSC_WORDS] = {218u, 732u, 74u, 1930u, 1654u, 512u, 512u, 1583u, 2001u};
    // R = Y + 1.574 Cr; G = Y - 0.1875 Cb - 0.469 Cr; B = Y + 1.855 Cb.
    u32 csc2[SIM_CSC2_WORDS] = {256u, 0u, 403u, 256u, 2000u, 1928u, 256u, 475u, 0u};
    bool operator==(const sim_colour_words_t &o) const;
} sim_colour_words_t;

// The matrices the words program.
typedef struct sim_colour_stages_t {
    bool ccm = true;
    s32 ccmCode[9] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
    s32 cscCode[9] = {218, 732, 74, -118, -394, 512, 512, -465, -47};
    s32 csc2Code[9] = {256, 0, 403, 256, -48, -120, 256, 475, 0};
    sim_clut_t clut;  // off by default
    bool operator==(const sim_colour_stages_t &o) const;
} sim_colour_stages_t;

// One value through the stages: each stage's output (csc as Y, Cb, Cr with the 2048 offsets).
typedef struct sim_colour_px_t {
    s32 in[3];
    s32 ccm[3];
    s32 ggc[3];   // the gamma curve's output
    s32 clut[3];  // the colour lookup's output (the gamma curve's while it is off), CSC's input
    s32 csc[3];
    s32 csc2[3];
    s32 yuv[3];  // the output's Y, Cb, Cr: CSC's after PCE and the output's SDE (CSC2's input)
} sim_colour_px_t;

sim_colour_stages_t Sim_Colour_Stages(const sim_colour_words_t &w);
// The 12-bit value of a sample on the 10-bit scale out of DGN (its 20-bit value >> 8).
s32 Sim_Colour_In(double v10);
// rgb: 12-bit R, G, B out of DGN; CSC2 is worked out too (only RGB outputs take it). The gamma
// curve, unless null, goes after the colour matrix, then the colour lookup, then the colour-space
// conversion. The point-wise stages, unless null, go in their places (HSV after the gamma curve, the
// conversion's chroma fields, PCE and output's SDE after the conversion; sim_output_fx.h).
sim_colour_px_t Sim_Colour_Apply(const sim_colour_stages_t &s, const s32 rgb[3], const sim_tone_t *tone = nullptr,
                                 const sim_fx_t *fx = nullptr, u32 output = 0);
// The output codes of a stage's 12-bit value.
u8 Sim_Colour_8bit(s32 v);
u16 Sim_Colour_10bit(s32 v);
