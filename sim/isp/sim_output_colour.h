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
//   3. CSC2, RGB outputs only, YCbCr -> RGB: word 0x83C02148 + 4 (3r + c), rows R, G, B, columns
//      Y, Cb, Cr, bits 0-10 11-bit two's complement, 256 = 1.0; (code Y + code (Cb - 2048) +
//      code (Cr - 2048) + 128) >> 8, clipped; 8-bit = (v + 8) >> 4.
// Not modelled: DMS, DPF, CLUT, HSV, CSC's chroma fields (the frame record flags frames that
// have any of them on).
#include "isp/sim_output_tone.h"
#include "os_types.h"

constexpr u32 SIM_REG_CCM_BASE = 0x83C013E0u;
constexpr u32 SIM_REG_CSC_BASE = 0x83C01800u;
constexpr u32 SIM_REG_CSC2_BASE = 0x83C02148u;
constexpr u32 SIM_CCM_WORDS = 6u;
constexpr u32 SIM_CSC_WORDS = 9u;
constexpr u32 SIM_CSC2_WORDS = 9u;
constexpr s32 SIM_COLOUR_MAX = 4095;

// Colour blocks on that the writer does not model, flagged in the frame's record: CLUT (TOP
// 0x83C00004 bit 26 set and 0x83C01500 bit 19 clear), HSV (0x83C016C0 bit 15 clear), CSC's
// chroma fields (0x83C01800 bit 24, cspChsEn).
constexpr u32 SIM_UNMODELLED_CLUT = 1u << 0;
constexpr u32 SIM_UNMODELLED_HSV = 1u << 1;
constexpr u32 SIM_UNMODELLED_CSC_CHROMA = 1u << 2;
constexpr u32 SIM_REG_TOP_CTRL1 = 0x83C00004u;
constexpr u32 SIM_REG_CLUT_CTRL = 0x83C01500u;
constexpr u32 SIM_REG_HSV_CTRL = 0x83C016C0u;
u32 Sim_Colour_Unmodelled(u32 topCtrl1, u32 clutCtrl, u32 hsvCtrl, u32 csc0);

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
    bool operator==(const sim_colour_stages_t &o) const;
} sim_colour_stages_t;

// One value through the stages: each stage's output (csc as Y, Cb, Cr with the 2048 offsets).
typedef struct sim_colour_px_t {
    s32 in[3];
    s32 ccm[3];
    s32 ggc[3];  // the gamma curve's output, CSC's input
    s32 csc[3];
    s32 csc2[3];
} sim_colour_px_t;

sim_colour_stages_t Sim_Colour_Stages(const sim_colour_words_t &w);
// The 12-bit value of a sample on the 10-bit scale out of DGN (its 20-bit value >> 8).
s32 Sim_Colour_In(double v10);
// rgb: 12-bit R, G, B out of DGN; CSC2 is worked out too (only RGB outputs take it). The gamma
// curve, unless null, goes between the colour matrix and the colour-space conversion.
sim_colour_px_t Sim_Colour_Apply(const sim_colour_stages_t &s, const s32 rgb[3], const sim_tone_t *tone = nullptr);
// The output codes of a stage's 12-bit value.
u8 Sim_Colour_8bit(s32 v);
u16 Sim_Colour_10bit(s32 v);
