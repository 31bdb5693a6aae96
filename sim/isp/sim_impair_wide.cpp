// The impairments on P010 and RGB outputs (see sim_impair_wide.h).
#include "isp/sim_impair_wide.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "isp/sim_output.h"

namespace {

// The last case covers P010, whose luma samples are 16-bit words, but also any other fourcc, so a
// caller must have passed Sim_Impair_Wide_Format first, as Sim_Impair_Wide_Begin does.
u32 Bytes_Per_Pixel(u32 fourcc) { return fourcc == SIM_FOURCC_RGB32 ? 4u : fourcc == SIM_FOURCC_RGB24 ? 3u : 2u; }

inline u8 Clip8(s32 v) { return static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The inverse of CSC2's matrix (1/256) in 1/4096; false when it has none worth the name.
bool Invert(const s32 m[9], s32 out[9])
{
    double a[9];
    for (u32 k = 0; k < 9; ++k) a[k] = m[k] / 256.0;
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    // The identity (256 on the diagonal) has determinant 1 and passes; two proportional rows give
    // 0, and dividing by that below would be meaningless.
    if (std::fabs(det) < 1e-3) return false;
    // Cofactors over the determinant, already transposed, in row order: Y, Cb, Cr rows with R, G,
    // B columns.
    const double inv[9] = {(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det,
                           (a[1] * a[5] - a[2] * a[4]) / det, (a[5] * a[6] - a[3] * a[8]) / det,
                           (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
                           (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det,
                           (a[0] * a[4] - a[1] * a[3]) / det};
    for (u32 k = 0; k < 9; ++k) {
        // The bound keeps the sums of Sim_Impair_Wide_Begin within s32: 64 * 4096 * 510 * 3 is
        // about 401 million, where 510 is the largest sum of two 8-bit samples.
        if (std::fabs(inv[k]) > 64.0) return false;
        out[k] = static_cast<s32>(std::lround(inv[k] * 4096.0));
    }
    return true;
}

}  // namespace

bool Sim_Impair_Wide_Format(u32 fourcc)
{
    return fourcc == SIM_FOURCC_P010 || fourcc == SIM_FOURCC_RGB24 || fourcc == SIM_FOURCC_RGB32;
}

bool Sim_Impair_Wide_Begin(const u8 *host, u32 fourcc, u32 width, u32 height, u32 stride, u32 chromaOffset,
                           u32 chromaRows, const s32 csc2[9], sim_impair_wide_t *w, sim_impair_plane_t *p)
{
    if (!Sim_Impair_Wide_Format(fourcc) || width == 0 || height == 0) return false;
    const bool rgb = fourcc != SIM_FOURCC_P010;
    if (rgb && !Invert(csc2, w->toYuv)) return false;
    const u32 bpp = Bytes_Per_Pixel(fourcc);
    // The writer never writes a pixel past its row: nor is one read here.
    width = std::min(width, stride / bpp);
    w->fourcc = fourcc;
    w->width = width;
    w->height = height;
    w->stride = stride;
    w->chromaOffset = chromaOffset;
    w->chromaRows = rgb ? height : chromaRows;
    // A width of 5 gives rows of 6, so writing c[i + 1] for the last, unpaired pixel stays inside
    // its row.
    w->rowBytes = width + (width & 1u);  // room for the last pair's two chroma samples
    if (rgb) memcpy(w->toRgb, csc2, sizeof w->toRgb);
    w->luma.assign(static_cast<size_t>(w->rowBytes) * height, 0);
    // 128 is neutral chroma; P010 samples that the output's stride has no room for keep it.
    w->chroma.assign(static_cast<size_t>(w->rowBytes) * w->chromaRows, 128);
    for (u32 j = 0; j < height; ++j) {
        const u8 *src = host + static_cast<u64>(j) * stride;
        u8 *y = w->luma.data() + static_cast<size_t>(j) * w->rowBytes;
        if (!rgb) {
            for (u32 i = 0; i < width; ++i) y[i] = src[2 * i + 1];  // the top 8 of the 10 bits
            continue;
        }
        u8 *c = w->chroma.data() + static_cast<size_t>(j) * w->rowBytes;
        const s32 *m = w->toYuv;
        for (u32 i = 0; i < width; i += 2) {
            const u8 *a = src + static_cast<u64>(i) * bpp;
            // The last pixel of an odd row is paired with itself, so its chroma is simply its own.
            const u8 *b = i + 1 < width ? a + bpp : a;
            y[i] = Clip8((m[0] * a[0] + m[1] * a[1] + m[2] * a[2] + 2048) >> 12);
            if (i + 1 < width) y[i + 1] = Clip8((m[0] * b[0] + m[1] * b[1] + m[2] * b[2] + 2048) >> 12);
            // The pair's chroma from its mean colour.
            const s32 r = a[0] + b[0], g = a[1] + b[1], bl = a[2] + b[2];
            // The sums hold two pixels, so the shift is 13 instead of 12: it takes the mean and
            // the 1/4096 scale off together, and 4096 is the half that rounds.
            c[i] = Clip8(128 + ((m[3] * r + m[4] * g + m[5] * bl + 4096) >> 13));
            c[i + 1] = Clip8(128 + ((m[6] * r + m[7] * g + m[8] * bl + 4096) >> 13));
        }
    }
    if (!rgb) {
        const u32 values = std::min(w->rowBytes, stride / 2u);
        for (u32 j = 0; j < w->chromaRows; ++j) {
            const u8 *src = host + chromaOffset + static_cast<u64>(j) * stride;
            u8 *c = w->chroma.data() + static_cast<size_t>(j) * w->rowBytes;
            for (u32 i = 0; i < values; ++i) c[i] = src[2 * i + 1];
        }
    }
    // Taken before anything is drawn: Sim_Impair_Wide_End finds the changes by comparing with
    // these copies.
    w->lumaBefore = w->luma;
    w->chromaBefore = w->chroma;
    // These pointers lead into w's vectors, so w must outlive p's use and its planes must not be
    // resized before Sim_Impair_Wide_End.
    p->luma = w->luma.data();
    p->chroma = w->chroma.data();
    p->width = width;
    p->height = height;
    p->stride = w->rowBytes;
    p->chromaRows = w->chromaRows;
    return true;
}

// Works on differences, not on the scratch values themselves: an untouched sample is not
// rewritten, so it keeps the precision that the 8-bit planes dropped. It needs the same host
// layout that Sim_Impair_Wide_Begin read.
void Sim_Impair_Wide_End(u8 *host, const sim_impair_wide_t &w)
{
    const bool rgb = w.fourcc != SIM_FOURCC_P010;
    // The 10-bit code sits in the top of a little-endian word. Bytes 0x40, 0x80 hold code 513; a
    // move of +3 makes it 525, stored as 0x40, 0x83.
    auto put10 = [](u8 *at, s32 delta8) {
        const s32 v = std::clamp(((at[0] | at[1] << 8) >> 6) + 4 * delta8, 0, 1023);
        at[0] = static_cast<u8>((v << 6) & 0xFF);
        at[1] = static_cast<u8>(v >> 2);
    };
    for (u32 j = 0; j < w.height; ++j) {
        const size_t at = static_cast<size_t>(j) * w.rowBytes;
        const u8 *y1 = w.luma.data() + at, *y0 = w.lumaBefore.data() + at;
        u8 *dst = host + static_cast<u64>(j) * w.stride;
        if (!rgb) {
            for (u32 i = 0; i < w.width; ++i)
                if (y1[i] != y0[i]) put10(dst + 2 * i, y1[i] - y0[i]);
            continue;
        }
        const u8 *c1 = w.chroma.data() + at, *c0 = w.chromaBefore.data() + at;
        const u32 bpp = Bytes_Per_Pixel(w.fourcc);
        const s32 *m = w.toRgb;
        for (u32 i = 0; i < w.width; ++i) {
            // Pixels 4 and 5 both take their chroma moves from samples 4 (Cb) and 5 (Cr).
            const u32 pair = i & ~1u;
            const s32 dy = y1[i] - y0[i], du = c1[pair] - c0[pair], dv = c1[pair + 1] - c0[pair + 1];
            if ((dy | du | dv) == 0) continue;
            u8 *px = dst + static_cast<u64>(i) * bpp;
            for (u32 k = 0; k < 3; ++k)
                px[k] = Clip8(px[k] + ((m[3 * k] * dy + m[3 * k + 1] * du + m[3 * k + 2] * dv + 128) >> 8));
        }
    }
    // The chroma moves of RGB were already added with the luma above; what follows is P010's
    // separate plane.
    if (rgb) return;
    const u32 values = std::min(w.rowBytes, w.stride / 2u);
    for (u32 j = 0; j < w.chromaRows; ++j) {
        const size_t at = static_cast<size_t>(j) * w.rowBytes;
        u8 *dst = host + w.chromaOffset + static_cast<u64>(j) * w.stride;
        for (u32 i = 0; i < values; ++i)
            if (w.chroma[at + i] != w.chromaBefore[at + i]) put10(dst + 2 * i, w.chroma[at + i] - w.chromaBefore[at + i]);
    }
}
