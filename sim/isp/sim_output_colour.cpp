// The colour stages of the output writer (see sim_output_colour.h).
#include "isp/sim_output_colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Decodes the latched matrix and lookup words into signed codes and a node cube, then takes one
// 12-bit pixel through them in integer arithmetic. Sim_Colour_Stages handles the matrices and
// leaves the lookup off; a lookup built by Sim_Clut_Cube_From_Banks and Sim_Clut_Stage has to be
// stored in the record's clut separately. Sim_Colour_Apply then runs the stages in order and keeps
// each result, handing the pixel to the tone and fx functions where those are given. Nothing is
// kept between calls.
s32 Signed(u32 v, u32 bits)
{
    const u32 field = v & ((1u << bits) - 1u);
    return (field & (1u << (bits - 1))) != 0 ? static_cast<s32>(field) - static_cast<s32>(1u << bits)
                                               : static_cast<s32>(field);
}

s32 Clip(s64 v) { return static_cast<s32>(std::clamp<s64>(v, 0, SIM_COLOUR_MAX)); }

// Row r of a 3 x 3 matrix times v, rounded at the fraction's half, arithmetic shift (floor).
s64 Row(const s32 *m, u32 r, const s64 v[3], u32 shift)
{
    const s64 sum = static_cast<s64>(m[3 * r]) * v[0] + static_cast<s64>(m[3 * r + 1]) * v[1] +
                    static_cast<s64>(m[3 * r + 2]) * v[2];
    // Adding half a unit before the floor shift rounds to nearest with ties upward: at shift 10,
    // 1536 (1.5) gives 2 and -1536 gives -1. The shift must be at least 1.
    return (sum + (s64{1} << (shift - 1))) >> shift;
}

}  // namespace

bool sim_colour_words_t::operator==(const sim_colour_words_t &o) const
{
    return memcmp(ccm, o.ccm, sizeof ccm) == 0 && memcmp(csc, o.csc, sizeof csc) == 0 &&
           memcmp(csc2, o.csc2, sizeof csc2) == 0;
}

bool sim_colour_stages_t::operator==(const sim_colour_stages_t &o) const
{
    // The lookup compares its cube by pointer, so equal nodes in two separate allocations count as
    // different.
    return ccm == o.ccm && memcmp(ccmCode, o.ccmCode, sizeof ccmCode) == 0 &&
           memcmp(cscCode, o.cscCode, sizeof cscCode) == 0 && memcmp(csc2Code, o.csc2Code, sizeof csc2Code) == 0 &&
           clut == o.clut;
}

sim_colour_stages_t Sim_Colour_Stages(const sim_colour_words_t &w)
{
    // Element k's word and shift: RR, RG | RB | GR, GG | GB | BR, BG | BB.
    static constexpr u32 k_word[9] = {0, 0, 1, 2, 2, 3, 4, 4, 5};
    static constexpr u32 k_shift[9] = {0, 16, 0, 0, 16, 0, 0, 16, 0};
    sim_colour_stages_t s;
    s.ccm = (w.ccm[0] >> 31) == 0;
    for (u32 k = 0; k < 9; ++k) {
        // Signed masks off the neighbour sharing the word, so RR needs no masking of RG above it.
        // In the 11-bit fields, 1930 has bit 10 set and becomes 1930 - 2048 = -118.
        s.ccmCode[k] = Signed(w.ccm[k_word[k]] >> k_shift[k], 14);
        s.cscCode[k] = Signed(w.csc[k], 11);
        s.csc2Code[k] = Signed(w.csc2[k], 11);
    }
    return s;
}

s32 Sim_Colour_In(double v10)
{
    // The 20-bit value (v10 x 1024) without its low 8 bits.
    return Clip(static_cast<s64>(std::floor(std::max(0.0, v10) * 4.0)));
}

sim_colour_px_t Sim_Colour_Apply(const sim_colour_stages_t &s, const s32 rgb[3], const sim_tone_t *tone, const sim_fx_t *fx,
                                 u32 output)
{
    sim_colour_px_t p;
    s64 v[3];
    for (u32 c = 0; c < 3; ++c) {
        p.in[c] = Clip(rgb[c]);
        v[c] = p.in[c];
    }
    // The rows read v, not p.ccm, so each one sees the unmodified input.
    for (u32 r = 0; r < 3; ++r) p.ccm[r] = s.ccm ? Clip(Row(s.ccmCode, r, v, 10)) : p.in[r];
    for (u32 c = 0; c < 3; ++c) p.ggc[c] = tone != nullptr ? Sim_Output_Tone_Apply12(*tone, p.ccm[c]) : p.ccm[c];
    // HSV works in place; the copy keeps p.ggc as the gamma curve's own output.
    s32 hsv[3] = {p.ggc[0], p.ggc[1], p.ggc[2]};
    if (fx != nullptr) Sim_Fx_Hsv(*fx, hsv);
    Sim_Clut_Apply(s.clut, hsv, p.clut);
    for (u32 c = 0; c < 3; ++c) v[c] = p.clut[c];
    // The offset goes in before the clip, or negative chroma would be lost. With the default codes
    // full blue gives Cb 2048 + 2048 = 4096, which the clip brings to 4095.
    for (u32 r = 0; r < 3; ++r) p.csc[r] = Clip(Row(s.cscCode, r, v, 10) + (r == 0 ? 0 : 2048));
    for (u32 c = 0; c < 3; ++c) p.yuv[c] = p.csc[c];
    if (fx != nullptr) {
        // The chroma gain changes p.csc itself, so yuv is copied from it again before PCE and SDE
        // alter yuv alone.
        Sim_Fx_Csc_Chroma(*fx, p.csc);
        for (u32 c = 0; c < 3; ++c) p.yuv[c] = p.csc[c];
        Sim_Fx_Yuv(*fx, output, p.yuv);
    }
    const s64 yuv[3] = {p.yuv[0], p.yuv[1] - 2048, p.yuv[2] - 2048};
    for (u32 r = 0; r < 3; ++r) p.csc2[r] = Clip(Row(s.csc2Code, r, yuv, 8));
    return p;
}

// Rounding can carry past eight bits: (4095 + 8) >> 4 is 256, which would wrap to 0 in a u8
// without the cap.
u8 Sim_Colour_8bit(s32 v) { return static_cast<u8>(std::min((Clip(v) + 8) >> 4, 255)); }

u16 Sim_Colour_10bit(s32 v) { return static_cast<u16>(Clip(v) >> 2); }

u32 Sim_Colour_Unmodelled(u32 topCtrl1, u32 clutCtrl, u32 hsvCtrl, u32 csc0)
{
    u32 f = 0;
    if ((topCtrl1 >> 26 & 1u) != 0 && (clutCtrl >> 19 & 1u) == 0) f |= SIM_UNMODELLED_CLUT;
    if ((hsvCtrl >> 15 & 1u) == 0) f |= SIM_UNMODELLED_HSV;
    if ((csc0 >> 24 & 1u) != 0) f |= SIM_UNMODELLED_CSC_CHROMA;
    return f;
}

u32 Sim_Clut_Bank_Nodes(u32 bank)
{
    // Nine even and eight odd indices per axis.
    const u32 i = (bank & 4u) != 0 ? 8u : 9u, j = (bank & 2u) != 0 ? 8u : 9u, k = (bank & 1u) != 0 ? 8u : 9u;
    return i * j * k;
}

bool Sim_Clut_Cube_From_Banks(const std::vector<u32> (&banks)[3][8], sim_clut_cube_t *cube, std::string *why)
{
    for (u32 c = 0; c < 3; ++c) {
        for (u32 b = 0; b < 8; ++b) {
            // Every bank is checked before a node is written, so a failure leaves the cube
            // untouched. Surplus words are accepted and ignored.
            if (banks[c][b].size() >= Sim_Clut_Bank_Nodes(b)) continue;
            *why = "colour lookup on (0x83c00004 bit 26 set, 0x83c01500 bit 19 clear) with SRAM bank " +
                   std::to_string(b) + " component " + std::to_string(c) + " holding " +
                   std::to_string(banks[c][b].size()) + " of its " + std::to_string(Sim_Clut_Bank_Nodes(b)) + " nodes";
            return false;
        }
    }
    u32 at[8] = {};
    for (u32 i = 0; i < SIM_CLUT_SIDE; ++i) {
        for (u32 j = 0; j < SIM_CLUT_SIDE; ++j) {
            for (u32 k = 0; k < SIM_CLUT_SIDE; ++k) {
                // The loops run in the banks' own order, so a counter per bank finds the word:
                // node (1, 0, 2) is bank 4's second, m = 1. The counters stay below the sizes
                // checked above.
                const u32 b = 4u * (i & 1u) + 2u * (j & 1u) + (k & 1u), m = at[b]++;
                // The SRAM keeps a node's ten bits.
                for (u32 c = 0; c < 3; ++c)
                    cube->node[(i * SIM_CLUT_SIDE + j) * SIM_CLUT_SIDE + k][c] = static_cast<u16>(banks[c][b][m] & 0x3FFu);
            }
        }
    }
    return true;
}

sim_clut_t Sim_Clut_Stage(bool present, u32 topCtrl1, const u32 *words, std::shared_ptr<const sim_clut_cube_t> cube,
                          const std::string &why)
{
    sim_clut_t c;
    // The words are read only after the first two tests pass, and must then number 65.
    c.on = present && (topCtrl1 >> 26 & 1u) != 0 && (words[64] >> 19 & 1u) == 0;
    if (!c.on) return c;
    for (u32 n = 0; n < 64; ++n) {
        c.point[2 * n] = static_cast<u16>(words[n] & 0xFFFu);
        c.point[2 * n + 1] = static_cast<u16>(words[n] >> 16 & 0xFFFu);
    }
    c.point[128] = static_cast<u16>(words[64] & 0xFFFu);
    c.cube = std::move(cube);
    // The lookup stays on here, yet Sim_Clut_Apply passes pixels through unchanged without a cube,
    // so the fault is what tells the two cases apart.
    if (c.cube == nullptr) c.fault = why;
    return c;
}

void Sim_Clut_Apply(const sim_clut_t &c, const s32 in[3], s32 out[3])
{
    if (!c.on || c.cube == nullptr) {
        for (u32 k = 0; k < 3; ++k) out[k] = in[k];
        return;
    }
    s32 v[3];
    for (u32 k = 0; k < 3; ++k) {
        // At 4095, j is 127 and f is 31, so j + 1 reaches at most point 128, the last.
        const s32 x = std::clamp(in[k], 0, SIM_COLOUR_MAX), j = x >> 5, f = x & 31;
        const s32 c0 = c.point[static_cast<u32>(j)], c1 = c.point[static_cast<u32>(j) + 1u];
        v[k] = std::clamp(c0 + (((c1 - c0) * f) >> 5), 0, SIM_COLOUR_MAX);
    }
    // Cell and fraction per axis: k from R, j from G, i from B.
    const u32 k0 = static_cast<u32>(v[0]) >> 8, j0 = static_cast<u32>(v[1]) >> 8, i0 = static_cast<u32>(v[2]) >> 8;
    // At 4095 the cell is 15 and the fraction 255, so the upper corner is at most node 16, the
    // cube's edge.
    const s64 fk = v[0] & 255, fj = v[1] & 255, fi = v[2] & 255;
    s64 sum[3] = {};
    for (u32 corner = 0; corner < 8; ++corner) {
        const u32 di = corner >> 2 & 1u, dj = corner >> 1 & 1u, dk = corner & 1u;
        const s64 w = (di != 0 ? fi : 256 - fi) * (dj != 0 ? fj : 256 - fj) * (dk != 0 ? fk : 256 - fk);
        if (w == 0) continue;
        const auto &node = c.cube->node[((i0 + di) * SIM_CLUT_SIDE + j0 + dj) * SIM_CLUT_SIDE + k0 + dk];
        for (u32 k = 0; k < 3; ++k) sum[k] += w * node[k];
    }
    // The eight weights sum to 256^3 = 2^24, which the shift removes; the factor 4 lifts 10-bit
    // nodes to 12 bits. A cube of 1023s therefore gives 4092.
    for (u32 k = 0; k < 3; ++k) out[k] = Clip((4 * sum[k] + (s64{1} << 23)) >> 24);
}
