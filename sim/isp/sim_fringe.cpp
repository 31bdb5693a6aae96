// Colour fringes at the picture's edges: lateral chromatic aberration, CAC, a bypassed demosaic (see
// sim_fringe.h).
#include "isp/sim_fringe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "isp/sim_impair.h"
#include "isp/sim_isp_internal.h"

namespace {

constexpr u32 k_dmsStepMax = 2;  // sensor pixels an output pixel may cover for the false colour to show
constexpr s32 k_marginMax = 32;  // luma rows a fringe may reach

s32 S8(u32 word, u32 lo) { return static_cast<s32>(static_cast<s8>(static_cast<u8>(word >> lo))); }

u32 Field8(double v)
{
    const long q = std::clamp(std::lround(v * 16.0), -128L, 127L);
    return static_cast<u32>(static_cast<u8>(static_cast<s8>(q)));
}

// What a bilinear interpolation of the Bayer samples (R at even columns of even rows, B at odd of
// odd) makes of a neutral picture at (x, y): its R, G and B less the luma there, x 4 (x 2 where the
// estimate is a mean of two).
[[gnu::always_inline]] inline void Plain_Demosaic_Error(const u8 *luma, u32 stride, s32 w, s32 h, s32 x, s32 y, s32 err[3])
{
    auto at = [&](s32 i, s32 j) -> s32 {
        return luma[static_cast<u64>(std::clamp(j, 0, h - 1)) * stride + static_cast<u32>(std::clamp(i, 0, w - 1))];
    };
    const s32 c = at(x, y);
    const s32 cross = at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1);
    const s32 diag = at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1);
    const s32 horiz = 2 * (at(x - 1, y) + at(x + 1, y)), vert = 2 * (at(x, y - 1) + at(x, y + 1));
    const bool oddX = (x & 1) != 0, oddY = (y & 1) != 0;
    if (!oddX && !oddY) {  // red site
        err[0] = 0, err[1] = cross - 4 * c, err[2] = diag - 4 * c;
    } else if (oddX && oddY) {  // blue site
        err[0] = diag - 4 * c, err[1] = cross - 4 * c, err[2] = 0;
    } else if (!oddY) {  // green in a red row
        err[0] = horiz - 4 * c, err[1] = 0, err[2] = vert - 4 * c;
    } else {  // green in a blue row
        err[0] = vert - 4 * c, err[1] = 0, err[2] = horiz - 4 * c;
    }
}

// The luma's largest step (8-bit codes) over the 6 x 4 pixels about a chroma sample's 2 x 2 at
// (x, y): the contrast of the edge it lies on.
[[gnu::always_inline]] inline s32 Edge_Step(const u8 *luma, u32 stride, s32 w, s32 h, s32 x, s32 y)
{
    s32 lo = 255, hi = 0;
    for (s32 j = std::max(0, y - 1); j <= std::min(h - 1, y + 2); ++j) {
        const u8 *row = luma + static_cast<u64>(j) * stride;
        for (s32 i = std::max(0, x - 2); i <= std::min(w - 1, x + 3); ++i) lo = std::min<s32>(lo, row[i]), hi = std::max<s32>(hi, row[i]);
    }
    return hi - lo;
}

constexpr size_t k_span = 8;  // columns a block of the passes below works at once

// The luma between rows at yq (1/256 pixel, clamped to the picture) for columns lo..hi,
// x 256 and unrounded (at most 255 x 256: 16-bit lanes, twice as many as 32-bit ones): the vertical half of a bilinear lookup at a point (1/256 pixel, the centre of pixel k at
// 256 k), so the horizontal half after it gives the lookup's codes exactly while each row pair is weighed once for all the points on it.
[[gnu::always_inline]] inline void Vertical(const u8 *luma, u32 stride, s32 h, s32 yq, s32 lo, s32 hi, u16 *__restrict out)
{
    yq = std::clamp(yq, 0, (h - 1) * 256);
    const s32 y0 = yq >> 8, fy = yq & 255, y1 = std::min(y0 + 1, h - 1);
    const u8 *__restrict r0 = luma + static_cast<u64>(y0) * stride, *__restrict r1 = luma + static_cast<u64>(y1) * stride;
    // Whole blocks of k_span (vector lanes), then the rest.
    size_t x = static_cast<size_t>(lo);
    const size_t end = static_cast<size_t>(hi) + 1;
    const u16 wy0 = static_cast<u16>(256 - fy), wy1 = static_cast<u16>(fy);
    for (; x + 2 * k_span <= end; x += 2 * k_span)
        for (size_t l = 0; l < 2 * k_span; ++l) out[x + l] = static_cast<u16>(r0[x + l] * wy0 + r1[x + l] * wy1);
    for (; x < end; ++x) out[x] = static_cast<u16>(r0[x] * wy0 + r1[x] * wy1);
}

// The horizontal half for chroma columns from..to whose red and blue points lie at 2 i + k and
// 2 i + k + 1 (vRed and vBlue taken at their k, the weights between in fr and fb), less the
// centre's: the same codes as the lookup point by point, the rows read in step. Worked in blocks
// of k_span columns (vector lanes): up to k_span - 1 columns past `to` are written too (the arrays
// padded for them), which the spans after this one write again.
SIM_WIDE_LANES void Horizontal_Span(const u16 *__restrict vCentre, const u16 *__restrict vRed, const u16 *__restrict vBlue,
                                    const s32 *__restrict fr, const s32 *__restrict fb, u32 from, u32 to, s32 *__restrict dRed,
                                    s32 *__restrict dBlue)
{
    const size_t n = static_cast<size_t>(to - from) + 1;
    vCentre += 2 * static_cast<size_t>(from), vRed += 2 * static_cast<size_t>(from), vBlue += 2 * static_cast<size_t>(from);
    fr += from, fb += from, dRed += from, dBlue += from;
    for (size_t b = 0; b < n; b += k_span)
        for (size_t l = 0; l < k_span; ++l) {
            const size_t k = b + l;
            const s32 c = (vCentre[2 * k] * 128 + vCentre[2 * k + 1] * 128 + 128) >> 8;
            dRed[k] = ((vRed[2 * k] * (256 - fr[k]) + vRed[2 * k + 1] * fr[k] + 128) >> 8) - c;
            dBlue[k] = ((vBlue[2 * k] * (256 - fb[k]) + vBlue[2 * k + 1] * fb[k] + 128) >> 8) - c;
        }
}

// A neutral edge's red and blue moves (x 256) into BT.709's chroma of the change (x 4096), rounded
// to whole codes, Cb in place of red and Cr of blue, n samples (the arrays padded to whole blocks).
[[gnu::always_inline]] inline void To_Chroma(s32 *__restrict red, s32 *__restrict blue, u32 n)
{
    for (size_t b = 0; b < n; b += k_span)
        for (size_t l = 0; l < k_span; ++l) {
            const s32 dr = red[b + l], db = blue[b + l];
            red[b + l] = (-469 * dr + 2048 * db + (1 << 19)) >> 20;  // Cb
            blue[b + l] = (2048 * dr - 188 * db + (1 << 19)) >> 20;  // Cr
        }
}

// The moves added to n interleaved chroma pairs (first, second), clipped to codes.
[[gnu::always_inline]] inline void Add_Chroma(u8 *__restrict pairs, const s32 *__restrict first, const s32 *__restrict second, u32 n)
{
    size_t i = 0;
    for (; i + k_span <= n; i += k_span)
        for (size_t l = 0; l < k_span; ++l) {
            const size_t k = i + l;
            pairs[2 * k] = static_cast<u8>(std::clamp(pairs[2 * k] + first[k], 0, 255));
            pairs[2 * k + 1] = static_cast<u8>(std::clamp(pairs[2 * k + 1] + second[k], 0, 255));
        }
    for (; i < n; ++i) {
        pairs[2 * i] = static_cast<u8>(std::clamp(pairs[2 * i] + first[i], 0, 255));
        pairs[2 * i + 1] = static_cast<u8>(std::clamp(pairs[2 * i + 1] + second[i], 0, 255));
    }
}

struct delta_t {
    u32 sample;
    s16 cb, cr;
};

}  // namespace

sim_fringe_shift_t Sim_Fringe_Lens_Shift(double red, double blue, double w, double h, double x, double y)
{
    const double corner = std::hypot(w / 2.0, h / 2.0);
    if (corner <= 0) return {};
    const double ux = (x - w / 2.0) / corner, uy = (y - h / 2.0) / corner;
    return {red * ux, red * uy, blue * ux, blue * uy};
}

u32 Sim_Fringe_Cac_Word(const sim_fringe_shift_t &s)
{
    return Field8(s.redX) | Field8(s.redY) << 8 | Field8(s.blueX) << 16 | Field8(s.blueY) << 24;
}

sim_fringe_shift_t Sim_Fringe_Cac_Shift(u32 word)
{
    return {S8(word, 0) / 16.0, S8(word, 8) / 16.0, S8(word, 16) / 16.0, S8(word, 24) / 16.0};
}

u32 Sim_Fringe_Cac_Block(double pixel, u32 offset, u32 count)
{
    if (count == 0) return 0;
    const double b = std::floor((pixel + offset) / SIM_CAC_BLOCK);
    return b <= 0 ? 0u : std::min(static_cast<u32>(b), count - 1u);
}

void Sim_Fringe_Latch(const sim_isp_state &s, u32 bank, std::array<u32, SIM_CAC_WORDS> *cac, std::vector<u32> *table,
                      u32 *dms)
{
    for (u32 i = 0; i < SIM_CAC_WORDS; ++i) (*cac)[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_CAC_BASE + 4u * i);
    *dms = Sim_Isp_Bank_Word(s, bank, SIM_REG_DMS_CTRL);
    table->clear();
    if (((*cac)[0] & SIM_CAC_BYPASS) != 0 || ((*cac)[1] & SIM_CAC_BYPASS) != 0) return;
    const u32 n = ((*cac)[0] & 0xFFu) * ((*cac)[1] & 0xFFu);
    if (n == 0 || n > SIM_CAC_TABLE_WORDS) return;
    // The correction memory is loaded by one context for all (unless each loads its own).
    const u32 from = bank != 0 && Sim_Isp_Bank_Written(s, bank, SIM_REG_CAC_TABLE) ? bank : 0u;
    table->resize(n);
    for (u32 i = 0; i < n; ++i) (*table)[i] = Sim_Isp_Bank_Word(s, from, SIM_REG_CAC_TABLE + 4u * i);
}

void Sim_Fringe_Latch_Dpf(const sim_isp_state &s, u32 bank, std::array<u32, SIM_DPF_WORDS> *dpf)
{
    dpf->fill(0);
    (*dpf)[0] = Sim_Isp_Bank_Word(s, bank, SIM_REG_DPF_BASE);
    if (((*dpf)[0] & SIM_DPF_BYPASS) != 0) return;
    for (u32 i = 1; i < SIM_DPF_WORDS; ++i) (*dpf)[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_DPF_BASE + 4u * i);
}

void Sim_Fringe_Dpf_Stage(const std::array<u32, SIM_DPF_WORDS> &dpf, sim_fringe_t *f)
{
    f->dpf = false;
    if ((dpf[0] & SIM_DPF_BYPASS) != 0) return;
    // Saturation strength (bits 23-16, 255 = whole) scales the window strengths (1024 = whole,
    // 12-bit fields capped there): purple strength (0x83C01568 bits 27-16) for a purple fringe, the
    // hue strength (0x83C01564 bits 11-0) for any other.
    const u32 satur = dpf[0] >> 16 & 0xFFu;
    auto share = [satur](u32 strength) { return (std::min(strength, 1024u) * satur * 256u + 1024u * 127u) / (1024u * 255u); };
    f->dpfPurple = share(dpf[18] >> 16 & 0xFFFu);
    f->dpfOther = share(dpf[17] & 0xFFFu);
    f->sadThreshold = dpf[2] >> 16 & 0xFFFu;  // 0x83C01528 bits 27-16
    f->dpf = f->dpfPurple != 0 || f->dpfOther != 0;
}

sim_fringe_t Sim_Fringe_Stage(double red, double blue, const std::array<u32, SIM_CAC_WORDS> &cac,
                              const std::vector<u32> &table, u32 dms)
{
    sim_fringe_t f;
    f.red = red;
    f.blue = blue;
    const bool b0 = (cac[0] & SIM_CAC_BYPASS) != 0, b1 = (cac[1] & SIM_CAC_BYPASS) != 0;
    if (b0 != b1) {
        f.fault = std::string("CAC's bypass bits disagree (0x83c00ff0 bit 16 ") + (b0 ? "set" : "clear") +
                  ", 0x83c00ff4 bit 16 " + (b1 ? "set" : "clear") + ")";
        return f;
    }
    f.cac = !b0;
    if (f.cac) {
        f.across = cac[0] & 0xFFu, f.hOffset = cac[0] >> 8 & 0xFFu;
        f.down = cac[1] & 0xFFu, f.vOffset = cac[1] >> 8 & 0xFFu;
        const std::string grid = std::to_string(f.across) + "x" + std::to_string(f.down);
        if (f.across == 0 || f.down == 0) {
            f.fault = "CAC on (0x83c00ff0 bit 16 clear) with its grid never programmed (" + grid + " blocks)";
        } else if (f.across * f.down > SIM_CAC_TABLE_WORDS) {
            f.fault = "CAC grid of " + grid + " blocks beyond its " + std::to_string(SIM_CAC_TABLE_WORDS) + "-word table";
        } else if (f.hOffset >= SIM_CAC_BLOCK || f.vOffset >= SIM_CAC_BLOCK) {
            f.fault = "CAC grid offsets " + std::to_string(f.hOffset) + ", " + std::to_string(f.vOffset) + " beyond a block of " +
                      std::to_string(SIM_CAC_BLOCK);
        }
        if (!f.fault.empty()) return f;
        f.table = table;
        f.table.resize(static_cast<size_t>(f.across) * f.down, 0u);
    }
    f.plainDemosaic = (dms & SIM_DMS_BYPASS) != 0;
    const bool corrects = f.cac && std::any_of(f.table.begin(), f.table.end(), [](u32 v) { return v != 0; });
    f.on = red != 0 || blue != 0 || corrects || f.plainDemosaic;
    return f;
}

namespace {

SIM_WIDE_LANES void Fringe_Draw(const sim_fringe_t &f, const sim_impair_plane_t &p, bool crFirst);

}  // namespace

void Sim_Fringe_Apply(const sim_fringe_t &f, const sim_impair_plane_t &p, bool crFirst)
{
    if (!f.on || !f.fault.empty() || p.luma == nullptr || p.chroma == nullptr || p.width < 2 || p.height < 2 ||
        p.chromaRows == 0)
        return;
    // The fringes hang on the picture as the rows made it and on the lens and blocks alone: a still
    // scene's frames take the last result back.
    std::string key;
    for (const double v : {f.red, f.blue, p.x0, p.dx, p.y0, p.dy, p.sensorW, p.sensorH}) Sim_Impair_Key(&key, v);
    for (const u32 v : {u32{f.cac}, f.across, f.down, f.hOffset, f.vOffset, u32{f.plainDemosaic}, u32{f.dpf}, f.dpfPurple,
                        f.dpfOther, f.sadThreshold, u32{crFirst}, p.width, p.height, p.chromaRows})
        Sim_Impair_Key(&key, v);
    key.append(reinterpret_cast<const char *>(f.table.data()), f.table.size() * sizeof(u32));
    thread_local sim_impair_memo_t memo;
    const u32 chromaBytes = std::min(p.stride, (p.width + 1) & ~1u);
    // The fringes move the chroma alone: the luma is only read.
    Sim_Impair_Memo_Run(&memo, key, {{p.luma, p.width, p.height, p.stride, false}, {p.chroma, chromaBytes, p.chromaRows, p.stride}},
                        [&] { Fringe_Draw(f, p, crFirst); });
}

namespace {

SIM_WIDE_LANES void Fringe_Draw(const sim_fringe_t &f, const sim_impair_plane_t &p, bool crFirst)
{
    if (!f.on || !f.fault.empty() || p.luma == nullptr || p.chroma == nullptr || p.width < 2 || p.height < 2 ||
        p.chromaRows == 0)
        return;
    const s32 w = static_cast<s32>(p.width), h = static_cast<s32>(p.height);
    const u32 cw = p.width / 2, ch = std::min(p.chromaRows, p.height);
    const s32 vsub = ch >= p.height ? 1 : 2;
    const double sensorW = p.sensorW, sensorH = p.sensorH;
    const double sx = std::max(p.dx * sensorW, 1e-9), sy = std::max(p.dy * sensorH, 1e-9);  // sensor pixels a pixel covers
    // A table of zeros takes nothing back (the committed calibrations'): no blocks to look up.
    const bool cac = f.cac && std::any_of(f.table.begin(), f.table.end(), [](u32 v) { return v != 0; });
    const bool ca = f.red != 0 || f.blue != 0 || cac;
    const bool dms = f.plainDemosaic && sx <= k_dmsStepMax && sy <= k_dmsStepMax;
    if (!ca && !dms) return;

    // The geometry of the output: the lens's shift at each chroma column and row (output pixels x
    // 256; the horizontal shift hangs on the column alone, the vertical on the row), CAC's block there
    // and each block's correction.
    std::vector<s32> colR(cw), colB(cw), rowR(ch), rowB(ch);
    std::vector<u32> colBlock(cw, 0), rowBlock(ch, 0);
    s32 reach = 0;
    for (u32 i = 0; i < cw; ++i) {
        const double x = (p.x0 + (2.0 * i + 1.0) * p.dx) * sensorW;
        const sim_fringe_shift_t s = Sim_Fringe_Lens_Shift(f.red, f.blue, sensorW, sensorH, x, sensorH / 2.0);
        colR[i] = static_cast<s32>(std::lround(s.redX / sx * 256.0));
        colB[i] = static_cast<s32>(std::lround(s.blueX / sx * 256.0));
        if (cac) colBlock[i] = Sim_Fringe_Cac_Block(x, f.hOffset, f.across);
        reach = std::max({reach, std::abs(colR[i]), std::abs(colB[i])});
    }
    for (u32 j = 0; j < ch; ++j) {
        const double y = (p.y0 + (static_cast<double>(j) * vsub + vsub / 2.0) * p.dy) * sensorH;
        const sim_fringe_shift_t s = Sim_Fringe_Lens_Shift(f.red, f.blue, sensorW, sensorH, sensorW / 2.0, y);
        rowR[j] = static_cast<s32>(std::lround(s.redY / sy * 256.0));
        rowB[j] = static_cast<s32>(std::lround(s.blueY / sy * 256.0));
        if (cac) rowBlock[j] = Sim_Fringe_Cac_Block(y, f.vOffset, f.down);
        reach = std::max({reach, std::abs(rowR[j]), std::abs(rowB[j])});
    }
    std::vector<std::array<s32, 4>> corr(cac ? f.table.size() : 0);
    for (size_t b = 0; b < corr.size(); ++b) {
        const sim_fringe_shift_t s = Sim_Fringe_Cac_Shift(f.table[b]);
        corr[b] = {static_cast<s32>(std::lround(s.redX / sx * 256.0)), static_cast<s32>(std::lround(s.redY / sy * 256.0)),
                   static_cast<s32>(std::lround(s.blueX / sx * 256.0)), static_cast<s32>(std::lround(s.blueY / sy * 256.0))};
        reach = std::max(reach, std::max({std::abs(corr[b][0]), std::abs(corr[b][1]), std::abs(corr[b][2]), std::abs(corr[b][3])}));
    }
    // Luma rows either side of a chroma row's own that its fringe may sample.
    const s32 margin = std::min(k_marginMax, (2 * reach >> 8) + 2);

    // Runs of equal luma rows: runStart[r] is the first row of the run that holds row r.
    std::vector<s32> runStart(static_cast<size_t>(h));
    for (s32 r = 0; r < h; ++r) {
        const bool same = r > 0 && memcmp(p.luma + static_cast<u64>(r) * p.stride, p.luma + static_cast<u64>(r - 1) * p.stride,
                                          p.width) == 0;
        runStart[static_cast<size_t>(r)] = same ? runStart[static_cast<size_t>(r - 1)] : r;
    }

    std::vector<delta_t> delta;
    std::vector<u8> near(cw);
    // Where each chroma column's red and blue points fall in a row (the luma column left of each, the
    // one right of it and the weight between, x 256) and the CAC block's vertical correction there:
    // they hang on CAC's block row alone. Runs of columns share a vertical shift: the rows between
    // luma rows at the chroma row's centre and at its red and blue points are made for each run
    // once, then each point is a horizontal step on them.
    struct run_t {
        u32 from, to;
        s32 lo, hi, corrRed, corrBlue;
    };
    // Within a run, a span of columns whose red and blue points lie a fixed step from the chroma
    // sample's own columns (2 i + kRed, 2 i + kBlue, neither clamped at the picture's edge): their
    // lookups read the luma rows in step, two columns a point, so the span is worked in vector lanes.
    struct span_t {
        u32 from, to;
        s32 kRed, kBlue;
        bool inStep;
    };
    std::vector<s32> xr0(cw), xr1(cw), fr(cw + k_span), xb0(cw), xb1(cw), fb(cw + k_span), dRed(cw + k_span), dBlue(cw + k_span);
    std::vector<run_t> runs;
    std::vector<std::vector<span_t>> spans;
    // A span's last block reads up to 2 (k_span - 1) luma columns past its points.
    std::vector<u16> vCentre(w + 2 * k_span), vRed(w + 2 * k_span), vBlue(w + 2 * k_span);
    u32 geometryRow = ~0u;
    auto columns = [&](u32 blockRow) {
        runs.clear();
        spans.clear();
        for (u32 i = 0; i < cw; ++i) {
            const s32 cx = static_cast<s32>(i) * 512 + 128;
            s32 rx = colR[i], bx = colB[i], cr = 0, cb = 0;
            if (cac) {
                const std::array<s32, 4> &c = corr[blockRow + colBlock[i]];
                rx -= c[0], bx -= c[2], cr = c[1], cb = c[3];
            }
            const s32 xr = std::clamp(cx - rx, 0, (w - 1) * 256), xb = std::clamp(cx - bx, 0, (w - 1) * 256);
            xr0[i] = xr >> 8, fr[i] = xr & 255, xr1[i] = std::min(xr0[i] + 1, w - 1);
            xb0[i] = xb >> 8, fb[i] = xb & 255, xb1[i] = std::min(xb0[i] + 1, w - 1);
            const s32 lo = std::min(xr0[i], xb0[i]), hi = std::max(xr1[i], xb1[i]);
            if (runs.empty() || runs.back().corrRed != cr || runs.back().corrBlue != cb) {
                runs.push_back({i, i, lo, hi, cr, cb});
            } else {
                run_t &r = runs.back();
                r.to = i, r.lo = std::min(r.lo, lo), r.hi = std::max(r.hi, hi);
            }
            const s32 kRed = xr0[i] - 2 * static_cast<s32>(i), kBlue = xb0[i] - 2 * static_cast<s32>(i);
            const bool inStep = xr1[i] == xr0[i] + 1 && xb1[i] == xb0[i] + 1;
            if (spans.size() < runs.size()) spans.emplace_back();
            std::vector<span_t> &s = spans.back();
            if (!s.empty() && s.back().to + 1 == i && s.back().kRed == kRed && s.back().kBlue == kBlue && s.back().inStep == inStep)
                s.back().to = i;
            else
                s.push_back({i, i, kRed, kBlue, inStep});
        }
    };
    bool prevAlike = false;
    u32 prevBlockRow = ~0u;
    for (u32 j = 0; j < ch; ++j) {
        const s32 ly = static_cast<s32>(j) * vsub;
        const s32 a = std::max(0, ly - margin), b = std::min(h - 1, ly + vsub - 1 + margin);
        // Every luma row the chroma row reaches is alike: the difference is the row above's while
        // CAC's block row stays (the vertical shift meets no change).
        const bool alike = runStart[static_cast<size_t>(b)] <= a;
        if (!(alike && prevAlike && rowBlock[j] == prevBlockRow)) {
            delta.clear();
            if (alike) {
                // Only the columns near the row's changes can differ from their neighbours.
                std::fill(near.begin(), near.end(), 0);
                const u8 *row = p.luma + static_cast<u64>(ly) * p.stride;
                for (s32 x = 1; x < w; ++x) {
                    if (row[x] == row[x - 1]) continue;
                    const s32 lo = std::max(0, (x - margin - 2) / 2), hi = std::min(static_cast<s32>(cw) - 1, (x + margin) / 2);
                    for (s32 i = lo; i <= hi; ++i) near[static_cast<size_t>(i)] = 1;
                }
            } else {
                std::fill(near.begin(), near.end(), 1);
            }
            const u32 blockRow = rowBlock[j] * f.across;
            if (ca) {
                if (blockRow != geometryRow) columns(blockRow), geometryRow = blockRow;
                const s32 cy = ly * 256 + (vsub - 1) * 128;
                Vertical(p.luma, p.stride, h, cy, 0, w - 1, vCentre.data());
                for (size_t r = 0; r < runs.size(); ++r) {
                    Vertical(p.luma, p.stride, h, cy - (rowR[j] - runs[r].corrRed), runs[r].lo, runs[r].hi, vRed.data());
                    Vertical(p.luma, p.stride, h, cy - (rowB[j] - runs[r].corrBlue), runs[r].lo, runs[r].hi, vBlue.data());
                    // A point with no shift looks up the centre itself: no change.
                    for (const span_t &s : spans[r]) {
                        if (s.inStep) {
                            Horizontal_Span(vCentre.data(), vRed.data() + s.kRed, vBlue.data() + s.kBlue, fr.data(), fb.data(),
                                            s.from, s.to, dRed.data(), dBlue.data());
                            continue;
                        }
                        for (u32 i = s.from; i <= s.to; ++i) {
                            const s32 c = (vCentre[2 * i] * 128 + vCentre[2 * i + 1] * 128 + 128) >> 8;
                            dRed[i] = ((vRed[xr0[i]] * (256 - fr[i]) + vRed[xr1[i]] * fr[i] + 128) >> 8) - c;
                            dBlue[i] = ((vBlue[xb0[i]] * (256 - fb[i]) + vBlue[xb1[i]] * fb[i] + 128) >> 8) - c;
                        }
                    }
                }
            }
            if (!alike && !dms) {
                // Every column at work and no row after takes this one's back: the chroma in sweeps
                // over the row, written straight in.
                To_Chroma(dRed.data(), dBlue.data(), cw);
                if (f.dpf)
                    for (u32 i = 0; i < cw; ++i) {
                        s32 &cb = dRed[i], &cr = dBlue[i];
                        if ((cb == 0 && cr == 0) || Edge_Step(p.luma, p.stride, w, h, 2 * static_cast<s32>(i), ly) * 16 <= static_cast<s32>(f.sadThreshold))
                            continue;
                        const s32 keep = 256 - static_cast<s32>(cb > 0 && cr > 0 ? f.dpfPurple : f.dpfOther);
                        cb = (cb * keep + (cb >= 0 ? 128 : -128)) / 256;
                        cr = (cr * keep + (cr >= 0 ? 128 : -128)) / 256;
                    }
                u8 *crow = p.chroma + static_cast<u64>(j) * p.stride;
                if (crFirst)
                    Add_Chroma(crow, dBlue.data(), dRed.data(), cw);
                else
                    Add_Chroma(crow, dRed.data(), dBlue.data(), cw);
                prevAlike = false;
                prevBlockRow = rowBlock[j];
                continue;
            }
            for (u32 i = 0; i < cw; ++i) {
                if (near[i] == 0) continue;
                s32 dr = 0, dg = 0, db = 0;  // x 256
                if (ca) dr = dRed[i], db = dBlue[i];
                if (dms) {
                    s32 sum[3] = {0, 0, 0};
                    for (s32 y = ly; y < ly + vsub; ++y)
                        for (s32 x = 2 * static_cast<s32>(i); x < 2 * static_cast<s32>(i) + 2; ++x) {
                            s32 e[3];
                            Plain_Demosaic_Error(p.luma, p.stride, w, h, x, std::min(y, h - 1), e);
                            for (u32 k = 0; k < 3; ++k) sum[k] += e[k];
                        }
                    // Each error is x 4, summed over 2 x vsub pixels: x 256 of the mean is x 32 / vsub.
                    dr += sum[0] * 32 / vsub, dg += sum[1] * 32 / vsub, db += sum[2] * 32 / vsub;
                }
                // BT.709's chroma of the change (x 4096), rounded to whole codes.
                s32 cb = (-469 * dr - 1579 * dg + 2048 * db + (1 << 19)) >> 20;
                s32 cr = (2048 * dr - 1860 * dg - 188 * db + (1 << 19)) >> 20;
                if (f.dpf && (cb != 0 || cr != 0) && Edge_Step(p.luma, p.stride, w, h, 2 * static_cast<s32>(i), ly) * 16 > static_cast<s32>(f.sadThreshold)) {
                    const s32 keep = 256 - static_cast<s32>(cb > 0 && cr > 0 ? f.dpfPurple : f.dpfOther);
                    cb = (cb * keep + (cb >= 0 ? 128 : -128)) / 256;
                    cr = (cr * keep + (cr >= 0 ? 128 : -128)) / 256;
                }
                if (cb != 0 || cr != 0) delta.push_back({i, static_cast<s16>(cb), static_cast<s16>(cr)});
            }
        }
        prevAlike = alike;
        prevBlockRow = rowBlock[j];
        u8 *crow = p.chroma + static_cast<u64>(j) * p.stride;
        const u32 cbAt = crFirst ? 1u : 0u, crAt = 1u - cbAt;
        for (const delta_t &d : delta) {
            u8 *s = crow + 2u * d.sample;
            s[cbAt] = static_cast<u8>(std::clamp(s[cbAt] + d.cb, 0, 255));
            s[crAt] = static_cast<u8>(std::clamp(s[crAt] + d.cr, 0, 255));
        }
    }
}

}  // namespace
