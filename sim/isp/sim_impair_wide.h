#pragma once
// The impairments on outputs that are not 8-bit YUV (P010, RGB24, RGB32). The impairments and the
// stages that correct them act in the pipe ahead of the output's conversion (CSC2 for RGB, the
// 10-bit write for P010), so such an output carries them as NV12 does: its picture is read into an
// 8-bit Y plane and a 4:2:x chroma plane, Sim_Impair_Apply draws on that, and what it changed is
// added back: for P010 four 10-bit codes per 8-bit code moved; for RGB the luma and chroma moves
// through CSC2's matrix (the RGB picture is read back to Y, Cb, Cr by that matrix's inverse; the
// chroma of two neighbouring pixels moves together, as a 4:2:2 chroma would). An RGB output whose
// CSC2 matrix cannot be inverted is left as the clean chain made it.
#include <vector>

#include "isp/sim_impair.h"
#include "os_types.h"

typedef struct sim_impair_wide_t {
    u32 fourcc = 0;
    u32 width = 0, height = 0, stride = 0;  // the output's rows
    u32 chromaOffset = 0, chromaRows = 0;    // P010's chroma plane
    u32 rowBytes = 0;                        // the scratch planes' stride
    std::vector<u8> luma, chroma, lumaBefore, chromaBefore;
    s32 toYuv[9] = {};  // RGB -> Y, Cb - 128, Cr - 128, 1/4096 (RGB outputs)
    s32 toRgb[9] = {};  // CSC2: Y, Cb - 128, Cr - 128 -> R, G, B, 1/256
} sim_impair_wide_t;

// Whether an output of this fourcc is drawn through a scratch picture.
bool Sim_Impair_Wide_Format(u32 fourcc);
// Reads the output's picture (host, the layout given; chromaOffset and chromaRows for P010) into
// the scratch planes and points p's planes, stride and rows at them; csc2: the frame's CSC2
// codes (rows R, G, B; columns Y, Cb, Cr; 256 = 1.0). False (nothing to draw) for another
// format, or an RGB output whose matrix has no inverse.
bool Sim_Impair_Wide_Begin(const u8 *host, u32 fourcc, u32 width, u32 height, u32 stride, u32 chromaOffset,
                           u32 chromaRows, const s32 csc2[9], sim_impair_wide_t *w, sim_impair_plane_t *p);
// Adds what the impairments changed on the scratch planes back into the output.
void Sim_Impair_Wide_End(u8 *host, const sim_impair_wide_t &w);
