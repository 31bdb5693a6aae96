// The geometry grid rebuild against a reference written separately here: layouts, the rebuilt
// LUT, scales and tile tables word for word, and the properties of the mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "gdc/gdc20/isp_gdc20_lut.h"
#include "gdc_test_support.h"

namespace {

// A grid has 33 knots on each axis, so 32 cells lie between them, and knot (row i, column j) is
// stored at i * N + j.
constexpr int N = 33;
// Source positions are fixed point with 15 fractional bits: Q is one pixel, and a shift right by
// 15 gives the whole pixel.
constexpr int64_t Q = 32768;

// ---- Reference --------------------------------------------------------------------------------
namespace ref {

// Layout of one axis: small cells are 2^l pixels wide and large ones twice that. nL and nS count
// the two kinds and add up to 32, and cw is the extent they cover, which may exceed the frame
// side.
struct Axis {
    int l, nL, nS;
    int64_t cw;
};

// Picks the largest small-cell size for which 32 small cells do not exceed the side rounded up to
// 32-pixel tiles, then turns as many cells large as are needed to reach the end. For 1080: 34
// tiles give l = 5, 34 cells of 32 are needed, so 2 are large and 30 small, covering 1088. Returns
// false when no such split exists.
bool Layout(int64_t n, Axis *a)
{
    if (n <= 0) return false;
    const int64_t cells = (n + 31) / 32;
    int l = 0;
    while ((int64_t{1} << (l + 1)) <= cells) ++l;
    const int64_t per = int64_t{1} << l;
    a->l = l;
    // A negative count means that even 32 small cells overshoot the side: 488 gives l = 4 and
    // needs only 31 cells of 16, so nL is -1. The fields are filled in before the result is known,
    // so a caller must not use them after false.
    a->nL = static_cast<int>((n + per - 1) / per - 32);
    a->nS = 32 - a->nL;
    a->cw = a->nL * 2 * per + a->nS * per;
    return a->nL >= 0;
}

// Cell sizes of the three zones, then the running sum.
std::vector<int64_t> Lines(int nL, int nS, int logL, int logS)
{
    std::vector<int64_t> sizes;
    for (int i = 0; i < nL / 2; ++i) sizes.push_back(int64_t{1} << logL);
    for (int i = 0; i < nS; ++i) sizes.push_back(int64_t{1} << logS);
    // With an odd nL the extra large cell goes to the end: 720 rows have 13 large cells, 6 before
    // the small zone and 7 after it.
    for (int i = 0; i < nL - nL / 2; ++i) sizes.push_back(int64_t{1} << logL);
    std::vector<int64_t> lines{0};
    for (int64_t s : sizes) lines.push_back(lines.back() + s);
    return lines;
}

// Scales v by to / from, rounded to nearest with halves away from zero. A zero native size or
// equal sizes leave v exactly as it is.
int64_t Rescale(int64_t v, int64_t to, int64_t from)
{
    if (from == 0 || to == from) return v;
    return static_cast<int64_t>(std::llround(static_cast<long double>(v) * to / from));
}

// Moves from a toward b by f / 2^q. The shift is applied to a non-negative difference in both
// directions, so truncation leaves the result on a's side: from 10 to 7 by 1/2 gives 9, where
// shifting the negative difference would give 8.
int64_t Toward(int64_t a, int64_t b, int64_t f, int q)
{
    return b > a ? a + (((b - a) * f) >> q) : a - (((a - b) * f) >> q);
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

// What a rebuild must produce: the three register words, the packed knots with their scales, and
// the tile tables in row-major order.
struct Result {
    uint32_t ctrl, scx, scy;
    std::vector<uint32_t> lut;  // 1089
    uint32_t scaleX, scaleY;
    int tilesX, tilesY;
    std::vector<uint32_t> rowX, colY, loc, size;  // loc row-major tilesX wide, size ceil(tx/2) wide
};

// Maps a frame pixel to its source position through a packed grid. It is filled by position, so
// the field order matters, and it keeps only a pointer to the LUT, which must outlive it.
struct Mapper {
    uint32_t gn[4], sl[4];
    int64_t w, h, cwX, cwY;
    const std::vector<uint32_t> *lut;
    int64_t scX, scY;

    // Cell along one axis by walking the 32 cells.
    void Cell(int64_t pos, int nL, int nS, int lL, int lS, int *c, int64_t *f, int *q) const
    {
        int64_t start = 0;
        for (int i = 0; i < 32; ++i) {
            const bool small = i >= nL / 2 && i < nL / 2 + nS;
            const int lg = small ? lS : lL;
            const int64_t size = int64_t{1} << lg;
            // Cell 31 takes whatever is left, so the walk always sets its three outputs.
            if (pos < start + size || i == 31) {
                *c = i;
                *f = pos - start;
                *q = lg;
                return;
            }
            start += size;
        }
    }

    // Finds the cell of the pixel, interpolates x and y on the cell's upper and lower edges, then
    // between the edges. The truncation in Toward makes this order part of the result, so swapping
    // the axes could change low bits.
    void Map(int64_t x, int64_t y, int64_t *sx, int64_t *sy) const
    {
        // The frame sits in the middle of the covered extent. With 1080 rows in 1088, frame row 0
        // is grid row 4.
        const int64_t xp = x + static_cast<int64_t>(static_cast<uint32_t>(cwX - w) / 2u);
        const int64_t yp = y + static_cast<int64_t>(static_cast<uint32_t>(cwY - h) / 2u);
        int c, r, qx, qy;
        int64_t fx, fy;
        Cell(xp, gn[0], gn[1], sl[0], sl[1], &c, &fx, &qx);
        Cell(yp, gn[2], gn[3], sl[2], sl[3], &r, &fy, &qy);
        auto K = [&](int rr, int cc) { return (*lut)[rr * N + cc]; };
        // A knot word holds x above bit 11 and y in the low 11 bits. Multiplying by the axis scale
        // turns each back into a position with 15 fractional bits.
        auto X = [&](int rr, int cc) { return int64_t{K(rr, cc) >> 11} * scX; };
        auto Y = [&](int rr, int cc) { return int64_t{K(rr, cc) & 0x7FF} * scY; };
        const int64_t rx = Toward(Toward(X(r, c), X(r, c + 1), fx, qx), Toward(X(r + 1, c), X(r + 1, c + 1), fx, qx), fy, qy);
        const int64_t ry = Toward(Toward(Y(r, c), Y(r, c + 1), fx, qx), Toward(Y(r + 1, c), Y(r + 1, c + 1), fx, qx), fy, qy);
        *sx = Clamp(rx - (cwX - w) * 16384, 0, (w - 1) * Q);
        *sy = Clamp(ry - (cwY - h) * 16384, 0, (h - 1) * Q);
    }
};

// Computes the whole expected result in order: scale the calibration to the frame, resample it at
// the new knots, blend by strength s, pack, then derive the tiles from the packed grid. The tiles
// must come last because they have to include the packing's rounding. Both sides must have a
// layout, as the results of Layout are not looked at here.
Result Rebuild(const std::vector<uint32_t> &cal, uint32_t ctrl0, uint32_t scx0, uint32_t scy0, int64_t s, int64_t w,
               int64_t h, int64_t nw, int64_t nh, int64_t frameW, int64_t frameH)
{
    Result out{};
    Axis ax{}, ay{};
    Layout(w, &ax);
    Layout(h, &ay);
    // Calibration positions and lines, scaled to the frame, limited to the covered extent.
    std::vector<int64_t> px(N * N), py(N * N);
    for (int k = 0; k < N * N; ++k) {
        // Calibration words 0 to 3 are the large and small cell counts for x and y, 4 to 7 their
        // log sizes, 8 and 9 the position of one packed step per axis, and the knots start at word
        // 10.
        const uint32_t knot = cal[10 + k];
        px[k] = Rescale(int64_t{knot >> 11} * cal[8], w, nw);
        py[k] = Rescale(int64_t{knot & 0x7FF} * cal[9], h, nh);
    }
    auto cx = Lines(cal[0], cal[1], cal[4], cal[5]);
    auto cy = Lines(cal[2], cal[3], cal[6], cal[7]);
    // Lines have to be scaled before they are limited. A 3840-wide calibration on a 1920 frame
    // would otherwise have all its lines past 1919 pulled onto 1919, leaving cells without width.
    for (auto &v : cx) v = std::min(Rescale(v, w, nw), ax.cw - 1);
    for (auto &v : cy) v = std::min(Rescale(v, h, nh), ay.cw - 1);
    auto nx = Lines(ax.nL, ax.nS, ax.l + 1, ax.l);
    auto ny = Lines(ay.nL, ay.nS, ay.l + 1, ay.l);
    for (auto &v : nx) v = std::min(v, ax.cw - 1);
    for (auto &v : ny) v = std::min(v, ay.cw - 1);
    // Resampled calibration at the new knots.
    auto locate = [](const std::vector<int64_t> &lines, int64_t v, int *cell, int64_t *off) {
        v = Clamp(v, lines[0], lines[32]);
        int k = 0;
        if (v == lines[32]) k = 31;
        else
            for (k = 31; k > 0 && lines[k] >= v; --k) {}
        *cell = k;
        *off = v - lines[k];
    };
    // Interpolates along x on both edges and then along y, with integer divisions that truncate
    // toward zero. Expected words depend on that truncation, so rounding here would change them.
    auto bilinear = [&](const std::vector<int64_t> &g, int r, int64_t fy, int c, int64_t fx) -> int64_t {
        const int64_t dx = cx[c + 1] - cx[c], dy = cy[r + 1] - cy[r];
        EXPECT_TRUE(dx != 0 && dy != 0) << "zero-width calibration cell " << r << "," << c;
        // The expectation above only records the failure and goes on, so this return is what
        // prevents a division by zero.
        if (dx == 0 || dy == 0) return 0;
        const int64_t t = g[r * N + c] + (g[r * N + c + 1] - g[r * N + c]) * fx / dx;
        const int64_t b = g[(r + 1) * N + c] + (g[(r + 1) * N + c + 1] - g[(r + 1) * N + c]) * fx / dx;
        return t + (b - t) * fy / dy;
    };
    std::vector<int64_t> lx(N * N), ly(N * N);
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            int r, c;
            int64_t fy, fx;
            locate(cy, ny[i], &r, &fy);
            locate(cx, nx[j], &c, &fx);
            lx[i * N + j] = bilinear(px, r, fy, c, fx);
            ly[i * N + j] = bilinear(py, r, fy, c, fx);
        }
    // Neutral grid and the blend.
    const int64_t nsx = nx[32] * 16, nsy = ny[32] * 16;
    std::vector<int64_t> bx(N * N), by(N * N);
    int64_t bigX = 0, bigY = 0;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            const int k = i * N + j;
            const int64_t ix = Clamp(nx[j] * 2048 / nx[32], 0, 2047) * nsx;
            const int64_t iy = Clamp(ny[i] * 2048 / ny[32], 0, 2047) * nsy;
            // Strength has two ranges. Below 32 the grid goes from neutral to the calibration in
            // 32 steps, so 16 is halfway.
            if (s < 32) {
                bx[k] = Toward(ix, lx[k], s, 5);
                by[k] = Toward(iy, ly[k], s, 5);
            } else {
                // From 32 on, each x moves toward the x of the middle column in its row and each y
                // toward the y of the middle row in its column, in 128 steps. At 48 that is 1/8 of
                // the way, and at 160 the middle values are fully reached.
                bx[k] = Toward(lx[k], lx[i * N + 16], s - 32, 7);
                by[k] = Toward(ly[k], ly[16 * N + j], s - 32, 7);
            }
            bx[k] = Clamp(bx[k], 0, ax.cw * Q);
            by[k] = Clamp(by[k], 0, ay.cw * Q);
            bigX = std::max(bigX, bx[k]);
            bigY = std::max(bigY, by[k]);
        }
    // The largest position sets the scale, so that it lands at the top of the 11-bit range. A
    // maximum of 1920 * Q gives a scale of 30720; 7680 * Q gives 122880, which still fits 17 bits.
    out.scaleX = static_cast<uint32_t>(bigX >> 11) & 0x1FFFF;
    out.scaleY = static_cast<uint32_t>(bigY >> 11) & 0x1FFFF;
    // Divisor and position both lose 4 bits before the division, and that changes the quotient's
    // truncation, so the shifts cannot be cancelled out.
    const int64_t dX = (out.scaleX >> 4) & 0x1FFF, dY = (out.scaleY >> 4) & 0x1FFF;
    out.lut.resize(N * N);
    for (int k = 0; k < N * N; ++k) {
        // A position equal to the maximum can divide to 2048 and is held at 2047. A zero divisor,
        // as when all positions are 0, packs as 0.
        const int64_t x = dX ? Clamp((bx[k] >> 4) / dX, 0, 2047) : 0;
        const int64_t y = dY ? Clamp((by[k] >> 4) / dY, 0, 2047) : 0;
        out.lut[k] = static_cast<uint32_t>((x << 11) + y);
    }
    // Bits 24 to 29 of the old control word are kept, while the bank bits above and the old grid
    // below are replaced. For 1920x1080 the counts 28, 4, 2 and 30 at shifts 0, 6, 12 and 18 give
    // 0x78211C.
    out.ctrl = (ctrl0 & 0x3F000000u) | ax.nL | (ax.nS << 6) | (ay.nL << 12) | (ay.nS << 18);
    // The seven bits above the scale are kept. The low byte holds the large cell's log in its low
    // half and the small one's in the high half, so l = 5 gives 0x56.
    out.scx = (scx0 & 0xFE000000u) | (out.scaleX << 8) | (ax.l + 1) | (ax.l << 4);
    out.scy = (scy0 & 0xFE000000u) | (out.scaleY << 8) | (ay.l + 1) | (ay.l << 4);
    // Tiles through the rebuilt grid.
    Mapper m{{static_cast<uint32_t>(ax.nL), static_cast<uint32_t>(ax.nS), static_cast<uint32_t>(ay.nL), static_cast<uint32_t>(ay.nS)},
             {static_cast<uint32_t>(ax.l + 1), static_cast<uint32_t>(ax.l), static_cast<uint32_t>(ay.l + 1), static_cast<uint32_t>(ay.l)},
             frameW, frameH, ax.cw, ay.cw, &out.lut, out.scaleX, out.scaleY};
    out.tilesX = static_cast<int>((w + 31) / 32);
    out.tilesY = static_cast<int>((h + 31) / 32);
    // Source window of one tile: its start column and row, then its height and width.
    struct Win { int64_t xs, ys, hh, ww; };
    std::vector<Win> win(out.tilesX * out.tilesY);
    for (int ty = 0; ty < out.tilesY; ++ty)
        for (int tx = 0; tx < out.tilesX; ++tx) {
            const int64_t x0 = 32 * tx, y0 = 32 * ty;
            // The last tile of a row or column ends at the frame edge, not after 32 pixels: 1080
            // rows give 34 tile rows, the last with 24 rows.
            const int64_t x1 = (tx == out.tilesX - 1 ? frameW : x0 + 32) - 1;
            const int64_t y1 = (ty == out.tilesY - 1 ? frameH : y0 + 32) - 1;
            int64_t mnX = INT64_MAX, mxX = INT64_MIN, mnY = INT64_MAX, mxY = INT64_MIN, sx, sy;
            // Only the edges are walked: the top edge gives the lowest y, the bottom edge the
            // highest, and the left and right edges do the same for x. Extremes inside the tile or
            // on another edge do not count.
            for (int64_t x = x0; x <= x1; ++x) {
                m.Map(x, y0, &sx, &sy);
                mnY = std::min(mnY, sy);
                m.Map(x, y1, &sx, &sy);
                mxY = std::max(mxY, sy);
            }
            for (int64_t y = y0; y <= y1; ++y) {
                m.Map(x0, y, &sx, &sy);
                mnX = std::min(mnX, sx);
                m.Map(x1, y, &sx, &sy);
                mxX = std::max(mxX, sx);
            }
            // One pixel is added before the first source pixel, and the end lies three past the
            // last one. An unchanged first tile with sources 0 to 31 gives -1 and 34, a width of
            // 35 that becomes 36 when made even.
            const int64_t ys = (mnY >> 15) - 1, ye = (mxY >> 15) + 3, xs = (mnX >> 15) - 1, xe = (mxX >> 15) + 3;
            Win &t = win[ty * out.tilesX + tx];
            t.ys = Clamp(ys, 0, frameH - 1);
            t.xs = Clamp(xs, 0, frameW - 1);
            // The height comes from the start before it was limited, so a start cut at 0 does not
            // shorten the window.
            t.hh = Clamp(ye - ys, 0, frameH - 1 - t.ys);
            t.ww = Clamp(xe - xs, 0, frameW - 1 - t.xs);
            // Rounding up after the limit still ends inside the frame: a start at 1900 of 1920
            // allows at most 19, and the resulting 20 ends exactly at the edge.
            if (t.hh % 2) ++t.hh;
            if (t.ww % 2) ++t.ww;
        }
    auto W_ = [&](int ty, int tx) -> const Win & { return win[ty * out.tilesX + tx]; };
    for (int ty = 0; ty < out.tilesY; ++ty) out.rowX.push_back(static_cast<uint32_t>(W_(ty, 0).xs));
    for (int tx = 0; tx < out.tilesX; ++tx) out.colY.push_back(static_cast<uint32_t>(W_(0, tx).ys));
    for (int ty = 0; ty < out.tilesY; ++ty)
        for (int tx = 0; tx < out.tilesX; ++tx) {
            // The x step is taken from the tile to the left and the y step from the tile above.
            // The first column and first row have no such neighbour and store 0, as their starts
            // are in rowX and colY.
            const int64_t dx = tx ? W_(ty, tx).xs - W_(ty, tx - 1).xs : 0;
            const int64_t dy = ty ? W_(ty, tx).ys - W_(ty - 1, tx).ys : 0;
            // Both steps are signed and simply added, so a negative y step borrows from the x
            // part: x step 32 and y step -1 give 4095, not two separate bit fields.
            out.loc.push_back(static_cast<uint32_t>(dy + dx * 128));
        }
    for (int gy = 0; gy < (out.tilesY + 1) / 2; ++gy)
        for (int gx = 0; gx < (out.tilesX + 1) / 2; ++gx) {
            int64_t hh = 0, ww = 0;
            // Each size word serves a group of 2x2 tiles and takes the largest height and width
            // among them. With an odd count, the last index is repeated instead of running past
            // the end: 135 rows make 68 groups, the last using row 134 twice.
            for (int ty : {2 * gy, std::min(2 * gy + 1, out.tilesY - 1)})
                for (int tx : {2 * gx, std::min(2 * gx + 1, out.tilesX - 1)}) {
                    hh = std::max(hh, W_(ty, tx).hh);
                    ww = std::max(ww, W_(ty, tx).ww);
                }
            out.size.push_back(static_cast<uint32_t>(hh + ww * 128));
        }
    return out;
}

}  // namespace ref

// ---- Fixtures ---------------------------------------------------------------------------------

std::vector<std::pair<uint32_t, uint32_t>> g_writes;
// Stands in for the register writer and keeps the writes in call order. It is passed as a plain
// function, so the list has to be global.
void Record(uint32_t addr, uint32_t value) { g_writes.emplace_back(addr, value); }

// A register image that starts as zeros and is accessed by register address rather than by index.
struct Image {
    uint32_t w[GDC20_IMG_WORDS] = {};
    uint32_t &at(uint32_t addr) { return w[GDC20_Img_Index(addr)]; }
    uint32_t at(uint32_t addr) const { return w[GDC20_Img_Index(addr)]; }
};

// Fills the registers with old values that a rebuild must replace, next to bits it must keep. The
// top seven bits are set in the x scale word and clear in the y one, so both setting and clearing
// them by mistake would show.
Image Image_For(uint32_t width, uint32_t height)
{
    Image img;
    img.at(GDC20_REG_CTRL) = 0xC5000000u | 0x123456u;  // bank 3, a control value, stale grid
    img.at(GDC20_REG_SCALE_X) = 0xFE000000u | 0x12345u << 8 | 0x67u;
    img.at(GDC20_REG_SCALE_Y) = 0x12345u << 8 | 0x67u;
    img.at(GDC20_REG_FRAME) = (width << 16) | height;
    return img;
}

// The module's g_updated_params and the list of writes are global, so each test starts from a
// reset to stay independent of the order of the tests.
class GdcLut : public ::testing::Test {
protected:
    void SetUp() override
    {
        ISP_GDC20_Test_Reset();
        g_writes.clear();
    }
};

// ---- Layout -----------------------------------------------------------------------------------

TEST_F(GdcLut, AxisLayouts)
{
    struct Case { uint32_t n; s32 ret; u32 l; s32 nL; u32 cw; };
    // 497 and 481 both have l = 4 but fall on different sides: 497 needs exactly 32 cells of 16,
    // while 481 needs 31 and is refused. 4096 is a fit without large cells.
    const Case cases[] = {
        {1920, 0, 5, 28, 1920}, {1080, 0, 5, 2, 1088}, {3840, 0, 6, 28, 3840}, {2160, 0, 6, 2, 2176},
        {4320, 0, 7, 2, 4352},  {7680, 0, 7, 28, 7680}, {4096, 0, 7, 0, 4096},  {32, 0, 0, 0, 32},
        {488, -22, 0, 0, 0},    {481, -22, 0, 0, 0},   {0, -22, 0, 0, 0},       {497, 0, 4, 0, 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        gdc20_axis_t a{};
        ASSERT_EQ(GDC20_Axis_Layout(c.n, &a), c.ret);
        if (c.ret != 0) continue;
        EXPECT_EQ(a.l, c.l);
        EXPECT_EQ(a.nL, c.nL);
        EXPECT_EQ(a.nS, 32 - c.nL);
        EXPECT_EQ(a.cw, c.cw);
        EXPECT_GE(a.cw, c.n);
    }
}

TEST_F(GdcLut, LinesOfTheThreeZones)
{
    s32 lines[N];
    GDC20_Axis_Lines(28, 4, 6, 5, 1920, lines);
    // The 14 large cells end at 896, the 4 small ones at 1024, and 14 more large ones at 1920. The
    // last line is limited to the extent minus one, hence 1919.
    const s32 want1920[] = {0, 64, 896, 928, 960, 992, 1024, 1088, 1856, 1919};
    const int at1920[] = {0, 1, 14, 15, 16, 17, 18, 19, 31, 32};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(lines[at1920[i]], want1920[i]) << at1920[i];
    GDC20_Axis_Lines(2, 30, 6, 5, 1088, lines);
    EXPECT_EQ(lines[1], 64);
    EXPECT_EQ(lines[2], 96);
    EXPECT_EQ(lines[3], 128);
    EXPECT_EQ(lines[31], 1024);
    EXPECT_EQ(lines[32], 1087);
}

TEST_F(GdcLut, LayoutRegistersByFrameSize)
{
    const auto cal = Synthetic_Calibration(7, 6);
    struct Case { uint32_t w, h; uint32_t grid; uint32_t logsX, logsY; uint32_t tilesX, tilesY; };
    const Case cases[] = {
        {1920, 1080, 0x78211C, 0x56, 0x56, 60, 34},
        {3840, 2160, 0x78211C, 0x67, 0x67, 120, 68},
        {7680, 4320, 0x78211C, 0x78, 0x78, 240, 135},
        {4096, 2160, 0x782800, 0x78, 0x67, 128, 68},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        Image img = Image_For(c.w, c.h);
        // Without a writer the results can still be read from the image and from g_updated_params.
        ASSERT_EQ(GDC20_Rebuild_Grid(img.w, 32, c.w, c.h, 3840, 2160, cal.data(), nullptr), 0);
        EXPECT_EQ(img.at(GDC20_REG_CTRL) & 0xFFFFFFu, c.grid);
        EXPECT_EQ(img.at(GDC20_REG_CTRL) >> 24, 0x05u) << "control kept, bank bits cleared";
        EXPECT_EQ(img.at(GDC20_REG_SCALE_X) & 0xFFu, c.logsX);
        EXPECT_EQ(img.at(GDC20_REG_SCALE_Y) & 0xFFu, c.logsY);
        EXPECT_EQ(img.at(GDC20_REG_SCALE_X) >> 25, 0x7Fu) << "bits above the scale kept";
        EXPECT_EQ(img.at(GDC20_REG_SCALE_X) >> 8 & 0x1FFFFu, g_updated_params[GDC20_GS_SCALE_X]);
        EXPECT_EQ(img.at(GDC20_REG_SCALE_Y) >> 8 & 0x1FFFFu, g_updated_params[GDC20_GS_SCALE_Y]);
        auto tiles = std::make_unique<gdc20_tiles_t>();
        ASSERT_EQ(GDC20_Compute_Tiles(img.w, c.w, c.h, tiles.get()), 0);
        EXPECT_EQ(tiles->tilesX, c.tilesX);
        EXPECT_EQ(tiles->tilesY, c.tilesY);
    }
}

TEST_F(GdcLut, SidesWithoutLayoutAreRefusedUnchanged)
{
    const auto cal = Synthetic_Calibration(7, 6);
    Image img = Image_For(1920, 1080);
    // A successful rebuild comes first, so that the image and the parameters hold real results
    // that a refused call could damage.
    ASSERT_EQ(GDC20_Rebuild_Grid(img.w, 32, 1920, 1080, 3840, 2160, cal.data(), Record), 0);
    const Image before = img;
    std::vector<uint32_t> state(g_updated_params, g_updated_params + GDC20_GS_WORDS);
    // The first four sizes have a side without a layout; 245 rows need only 31 cells of 8. The
    // last two do have layouts, but would take 241 tile columns or 136 tile rows, one more than
    // 7680x4320 needs.
    const uint32_t sizes[][2] = {{488, 1080}, {1920, 245}, {0, 1080}, {1920, 0}, {7712, 4320}, {7680, 4352}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(s[0] * 10000 + s[1]);
        g_writes.clear();
        EXPECT_EQ(GDC20_Rebuild_Grid(img.w, 32, s[0], s[1], 3840, 2160, cal.data(), Record), -22);
        EXPECT_TRUE(g_writes.empty());
        EXPECT_TRUE(std::equal(img.w, img.w + GDC20_IMG_WORDS, before.w));
        EXPECT_TRUE(std::equal(state.begin(), state.end(), g_updated_params));
    }
}

// ---- Golden rebuilds against the reference ----------------------------------------------------

struct Golden { uint32_t w, h, nw, nh, logL, logS, strength; };

// Runs one case through rebuild, tiles and tile writes, and compares each stage with the
// reference. The tiles are computed from the image and the parameters the rebuild has just left,
// so the calls must stay in this order.
void Check_Against_Reference(const Golden &g)
{
    const auto cal = Synthetic_Calibration(g.logL, g.logS);
    Image img = Image_For(g.w, g.h);
    // The rebuild changes the image in place, and the reference needs the register words from
    // before it for the bits that are kept.
    const Image start = img;
    g_writes.clear();
    ASSERT_EQ(GDC20_Rebuild_Grid(img.w, g.strength, g.w, g.h, g.nw, g.nh, cal.data(), Record), 0);
    auto tiles = std::make_unique<gdc20_tiles_t>();
    ASSERT_EQ(GDC20_Compute_Tiles(img.w, g.w, g.h, tiles.get()), 0);
    const ref::Result want = ref::Rebuild(cal, start.w[0], start.at(GDC20_REG_SCALE_X), start.at(GDC20_REG_SCALE_Y),
                                          g.strength, g.w, g.h, g.nw, g.nh, g.w, g.h);
    EXPECT_EQ(img.at(GDC20_REG_CTRL), want.ctrl);
    EXPECT_EQ(img.at(GDC20_REG_SCALE_X), want.scx);
    EXPECT_EQ(img.at(GDC20_REG_SCALE_Y), want.scy);
    EXPECT_EQ(g_updated_params[GDC20_GS_SCALE_X], want.scaleX);
    EXPECT_EQ(g_updated_params[GDC20_GS_SCALE_Y], want.scaleY);
    int lutDiff = 0;
    for (int k = 0; k < N * N; ++k) lutDiff += g_updated_params[k] != want.lut[k];
    EXPECT_EQ(lutDiff, 0) << "LUT words differ";
    // The LUT window: four banks by parity, each after its bank select, then the bank bits cleared.
    std::vector<uint32_t> banked(N * N, 0xFFFFFFFFu);
    // An impossible bank, so that a LUT write ahead of the first bank select fails the check
    // below.
    uint32_t bank = 99;
    for (const auto &[addr, value] : g_writes) {
        if (addr == GDC20_REG_CTRL) bank = value >> 30;
        if (addr < GDC20_LUT_WINDOW || addr >= GDC20_TILE_ROW_X) continue;
        ASSERT_LT(bank, 4u);
        // Bit 0 of the bank is the column's parity and bit 1 the row's. Even columns have 17 knots
        // in a row (68 bytes), odd ones 16 (64 bytes). In bank 3, offset 68 is row 1, word 1 of
        // the bank, which is knot (3, 3).
        const uint32_t pitch = bank & 1u ? 64u : 68u, off = addr - GDC20_LUT_WINDOW;
        const uint32_t r = 2 * (off / pitch) + (bank >> 1), c = 2 * (off % pitch / 4) + (bank & 1u);
        ASSERT_LT(r, 33u);
        ASSERT_LT(c, 33u);
        banked[r * N + c] = value;
    }
    EXPECT_EQ(banked, want.lut);
    ASSERT_FALSE(g_writes.empty());
    EXPECT_EQ(g_writes.back(), std::make_pair(GDC20_REG_CTRL, want.ctrl));
    // The 4 stands for the bank selects, the 1089 for the knots and the final 1 for the control
    // write that clears the bank bits.
    EXPECT_EQ(g_writes.size(), 3u + 2u + 4u + 1089u + 1u);
    // Tile tables.
    ASSERT_EQ(tiles->tilesX, static_cast<uint32_t>(want.tilesX));
    ASSERT_EQ(tiles->tilesY, static_cast<uint32_t>(want.tilesY));
    EXPECT_TRUE(std::equal(want.rowX.begin(), want.rowX.end(), tiles->rowX));
    EXPECT_TRUE(std::equal(want.colY.begin(), want.colY.end(), tiles->colY));
    int locDiff = 0, sizeDiff = 0;
    for (int ty = 0; ty < want.tilesY; ++ty)
        for (int tx = 0; tx < want.tilesX; ++tx) locDiff += tiles->loc[ty][tx] != want.loc[ty * want.tilesX + tx];
    const int gx = (want.tilesX + 1) / 2;
    for (int ry = 0; ry < (want.tilesY + 1) / 2; ++ry)
        for (int rx = 0; rx < gx; ++rx) sizeDiff += tiles->size[ry][rx] != want.size[ry * gx + rx];
    EXPECT_EQ(locDiff, 0);
    EXPECT_EQ(sizeDiff, 0);
    // Written in their order from their addresses.
    g_writes.clear();
    GDC20_Write_Tiles(tiles.get(), Record);
    // The tables are written as row starts, column starts, locations and group sizes. For
    // 1920x1080 that is 34 + 60 + 2040 + 510 writes.
    const size_t groups = static_cast<size_t>(gx) * ((want.tilesY + 1) / 2);
    ASSERT_EQ(g_writes.size(), want.rowX.size() + want.colY.size() + want.loc.size() + groups);
    EXPECT_EQ(g_writes[0], std::make_pair(GDC20_TILE_ROW_X, want.rowX[0]));
    EXPECT_EQ(g_writes[want.tilesY], std::make_pair(GDC20_TILE_COL_Y, want.colY[0]));
    const size_t lastLoc = want.rowX.size() + want.colY.size() + want.loc.size() - 1;
    // Rows of the location table are 960 bytes apart, room for 240 tiles, whatever the frame's own
    // tile count is. The size table has half that pitch, as its words cover two tiles each way.
    EXPECT_EQ(g_writes[lastLoc].first, GDC20_TILE_LOC + 960u * (want.tilesY - 1) + 4u * (want.tilesX - 1));
    EXPECT_EQ(g_writes.back(), std::make_pair(GDC20_TILE_SIZE + 480u * ((want.tilesY + 1) / 2 - 1) + 4u * (gx - 1),
                                              want.size.back()));
}

TEST_F(GdcLut, RebuildsMatchTheReference)
{
    // The strengths cover both ends, the middle of the first range, the switch at 32 and a step
    // into the second range. 1280x720 adds an odd number of large rows.
    const Golden cases[] = {
        {1920, 1080, 3840, 2160, 7, 6, 0},  {1920, 1080, 3840, 2160, 7, 6, 16}, {1920, 1080, 3840, 2160, 7, 6, 32},
        {1920, 1080, 3840, 2160, 7, 6, 48}, {1920, 1080, 3840, 2160, 7, 6, 160}, {3840, 2160, 3840, 2160, 7, 6, 20},
        {1280, 720, 3840, 2160, 7, 6, 32},  {7680, 4320, 7680, 4320, 8, 7, 32}, {7680, 4320, 7680, 4320, 8, 7, 160},
    };
    for (const Golden &g : cases) {
        SCOPED_TRACE(testing::Message() << g.w << "x" << g.h << " s" << g.strength);
        ISP_GDC20_Test_Reset();
        Check_Against_Reference(g);
    }
}

// The golden rebuilds of tests/data/gdc (from the Python reference): the rebuild's image words,
// LUT and tile tables equal them word for word, and so does this file's own reference.
TEST_F(GdcLut, RebuildsMatchTheGoldenData)
{
    const uint32_t cases[][3] = {{1920, 1080, 0},  {1920, 1080, 16}, {1920, 1080, 32}, {1920, 1080, 48},
                                 {1920, 1080, 160}, {3840, 2160, 20}, {7680, 4320, 32}, {7680, 4320, 160}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << "x" << c[1] << " s" << c[2]);
        gdc_golden_t g;
        ASSERT_TRUE(Gdc_Golden(c[0], c[1], c[2], &g));
        ASSERT_EQ(g.w, c[0]);
        ASSERT_EQ(g.strength, c[2]);
        const auto cal = Synthetic_Calibration(g.nativeW == 7680 ? 8 : 7, 0);
        ISP_GDC20_Test_Reset();
        Image img = Image_For(g.w, g.h);
        const Image start = img;
        ASSERT_EQ(GDC20_Rebuild_Grid(img.w, g.strength, g.w, g.h, g.nativeW, g.nativeH, cal.data(), nullptr), 0);
        EXPECT_EQ(img.at(GDC20_REG_CTRL) & 0xFFFFFFu, g.grid);
        EXPECT_EQ(img.at(GDC20_REG_SCALE_X) & 0x1FFFFFFu, g.scaleX);
        EXPECT_EQ(img.at(GDC20_REG_SCALE_Y) & 0x1FFFFFFu, g.scaleY);
        EXPECT_TRUE(std::equal(g.lut.begin(), g.lut.end(), g_updated_params)) << "LUT words";
        auto tiles = std::make_unique<gdc20_tiles_t>();
        ASSERT_EQ(GDC20_Compute_Tiles(img.w, g.w, g.h, tiles.get()), 0);
        ASSERT_EQ(tiles->tilesX, g.tilesX);
        ASSERT_EQ(tiles->tilesY, g.tilesY);
        EXPECT_TRUE(std::equal(g.rowX.begin(), g.rowX.end(), tiles->rowX));
        EXPECT_TRUE(std::equal(g.colY.begin(), g.colY.end(), tiles->colY));
        int locDiff = 0, sizeDiff = 0;
        for (uint32_t ty = 0; ty < g.tilesY; ++ty)
            for (uint32_t tx = 0; tx < g.tilesX; ++tx) locDiff += tiles->loc[ty][tx] != g.loc[ty * g.tilesX + tx];
        const uint32_t gx = (g.tilesX + 1) / 2;
        for (uint32_t ry = 0; ry < (g.tilesY + 1) / 2; ++ry)
            for (uint32_t rx = 0; rx < gx; ++rx) sizeDiff += tiles->size[ry][rx] != g.size[ry * gx + rx];
        EXPECT_EQ(locDiff, 0);
        EXPECT_EQ(sizeDiff, 0);
        const ref::Result want = ref::Rebuild(cal, start.w[0], start.at(GDC20_REG_SCALE_X), start.at(GDC20_REG_SCALE_Y),
                                              g.strength, g.w, g.h, g.nativeW, g.nativeH, g.w, g.h);
        // Comparing the reference with the stored data as well catches a mistake that the module
        // and the reference might share.
        EXPECT_EQ(want.lut, g.lut) << "the two references agree";
        EXPECT_EQ(want.loc, g.loc);
        EXPECT_EQ(want.size, g.size);
    }
}

// ---- Properties of the mapping ----------------------------------------------------------------

TEST_F(GdcLut, TowardIsExactAndWide)
{
    EXPECT_EQ(GDC20_Toward(1000 * Q, 1010 * Q, 16, 5), 1005 * Q);
    EXPECT_EQ(GDC20_Toward(1010 * Q, 1000 * Q, 16, 5), 1005 * Q);
    // 8K positions times the largest step would overflow 32-bit products.
    EXPECT_EQ(GDC20_Toward(0, 7680 * Q, 128, 7), 7680 * Q);
    EXPECT_EQ(GDC20_Toward(7679 * Q, 0, 128, 7), 0);
}

TEST_F(GdcLut, StrengthZeroMapsEveryKnotOntoItself)
{
    const auto cal = Synthetic_Calibration(7, 6);
    const uint32_t sizes[][2] = {{1920, 1080}, {3840, 2160}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(s[0]);
        Image img = Image_For(s[0], s[1]);
        ASSERT_EQ(GDC20_Rebuild_Grid(img.w, 0, s[0], s[1], 3840, 2160, cal.data(), nullptr), 0);
        ref::Axis ax{}, ay{};
        ref::Layout(s[0], &ax);
        ref::Layout(s[1], &ay);
        const auto nx = ref::Lines(ax.nL, ax.nS, ax.l + 1, ax.l), ny = ref::Lines(ay.nL, ay.nS, ay.l + 1, ay.l);
        const int64_t offX = (ax.cw - s[0]) / 2, offY = (ay.cw - s[1]) / 2;
        int64_t worstX = 0, worstY = 0;
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) {
                const int64_t x = std::clamp<int64_t>(std::min(nx[j], ax.cw - 1) - offX, 0, s[0] - 1);
                const int64_t y = std::clamp<int64_t>(std::min(ny[i], ay.cw - 1) - offY, 0, s[1] - 1);
                s32 sx = 0, sy = 0;
                API_GDC_QEL_Undistort_Position(img.w, static_cast<u32>(x), static_cast<u32>(y), ax.cw, ay.cw, &sx, &sy);
                worstX = std::max<int64_t>(worstX, std::llabs(sx - x * Q));
                worstY = std::max<int64_t>(worstY, std::llabs(sy - y * Q));
            }
        // Two truncations of 11-bit knots (neutral grid, packing), and the last knot's line sits on
        // the covered extent's last pixel while the engine's last cell ends one past it.
        EXPECT_LE(worstX, Q + 2 * int64_t{g_updated_params[GDC20_GS_SCALE_X]});
        EXPECT_LE(worstY, Q + 2 * int64_t{g_updated_params[GDC20_GS_SCALE_Y]});
        EXPECT_GT(worstX, 0) << "positions come through the packed grid";
    }
}

TEST_F(GdcLut, SourcesBeyondTheFrameAreLimited)
{
    Image img = Image_For(1920, 1080);
    img.at(GDC20_REG_CTRL) = 0x78211C;
    img.at(GDC20_REG_SCALE_X) = 0x56;
    img.at(GDC20_REG_SCALE_Y) = 0x56;
    // No rebuild runs here. The grid layout is set in the image, while the scales and knots are
    // set in g_updated_params, where the mapping reads them. The largest knot with this scale lies
    // near pixel 8188, far past both sides.
    g_updated_params[GDC20_GS_SCALE_X] = 0x1FFFF;
    g_updated_params[GDC20_GS_SCALE_Y] = 0x1FFFF;
    for (u32 k = 0; k < 1089; ++k) g_updated_params[k] = (2047u << 11) + 2047u;
    s32 sx = 0, sy = 0;
    API_GDC_QEL_Undistort_Position(img.w, 5, 7, 1920, 1088, &sx, &sy);
    EXPECT_EQ(sx, 1919 * Q);
    EXPECT_EQ(sy, 1079 * Q);
    for (u32 k = 0; k < 1089; ++k) g_updated_params[k] = 0;
    API_GDC_QEL_Undistort_Position(img.w, 1919, 1079, 1920, 1088, &sx, &sy);
    EXPECT_EQ(sx, 0);
    EXPECT_EQ(sy, 0) << "the 4-row shift of the covered extent stays at the top edge";
}

TEST_F(GdcLut, TileWindowsStayInsideTheFrameWithEvenSides)
{
    const auto cal = Synthetic_Calibration(7, 6);
    for (u32 s : {0u, 32u, 160u}) {
        SCOPED_TRACE(s);
        Image img = Image_For(1920, 1080);
        ASSERT_EQ(GDC20_Rebuild_Grid(img.w, s, 1920, 1080, 3840, 2160, cal.data(), nullptr), 0);
        auto t = std::make_unique<gdc20_tiles_t>();
        ASSERT_EQ(GDC20_Compute_Tiles(img.w, 1920, 1080, t.get()), 0);
        // Starts rebuilt from the first column and row and the signed steps of the location words.
        std::vector<int64_t> ys(t->tilesX);
        for (u32 tx = 0; tx < t->tilesX; ++tx) ys[tx] = t->colY[tx];
        for (u32 ty = 0; ty < t->tilesY; ++ty) {
            int64_t xs = t->rowX[ty];
            for (u32 tx = 0; tx < t->tilesX; ++tx) {
                // The word must be read as signed, since a negative x step makes the whole word
                // negative.
                const int64_t word = static_cast<int32_t>(t->loc[ty][tx]);
                // Adding 64 before the shift undoes the borrow for y steps from -64 to 63: 4095 +
                // 64 shifted by 7 is 32, which leaves -1 for y.
                const int64_t dx = (word + 64) >> 7, dy = word - dx * 128;
                // x adds up along a row from its rowX value, while y adds up down each column and
                // so needs one running value per column.
                if (tx > 0) xs += dx;
                if (ty > 0) ys[tx] += dy;
                ASSERT_GE(xs, 0);
                ASSERT_LT(xs, 1920);
                ASSERT_GE(ys[tx], 0);
                ASSERT_LT(ys[tx], 1080);
            }
        }
        for (u32 gy = 0; gy < (t->tilesY + 1) / 2; ++gy)
            for (u32 gx = 0; gx < (t->tilesX + 1) / 2; ++gx) {
                const u32 hh = t->size[gy][gx] & 0x7F, ww = t->size[gy][gx] >> 7;
                EXPECT_EQ(hh % 2, 0u);
                EXPECT_EQ(ww % 2, 0u);
                EXPECT_LE(ww, 1920u);
                EXPECT_LE(hh, 1080u);
            }
    }
}

// Below the native size the calibration is scaled to the frame: no zero-width cell, the last
// row and column of knots map near the frame's far corner, not onto (0, 0).
TEST_F(GdcLut, HalfNativeSizeKeepsTheCalibrationShape)
{
    const auto cal = Synthetic_Calibration(7, 6);
    Image img = Image_For(1920, 1080);
    ASSERT_EQ(GDC20_Rebuild_Grid(img.w, 32, 1920, 1080, 3840, 2160, cal.data(), nullptr), 0);
    s32 sx = 0, sy = 0;
    API_GDC_QEL_Undistort_Position(img.w, 1919, 1079, 1920, 1088, &sx, &sy);
    EXPECT_GT(sx, 1900 * Q);
    EXPECT_GT(sy, 1060 * Q);
    API_GDC_QEL_Undistort_Position(img.w, 960, 540, 1920, 1088, &sx, &sy);
    EXPECT_NEAR(sx / double(Q), 960.0, 2.0);
    EXPECT_NEAR(sy / double(Q), 540.0, 2.0);
    // The corner moves outward by about 20 px at half size: a mid-edge pixel's source lies beyond it.
    API_GDC_QEL_Undistort_Position(img.w, 100, 540, 1920, 1088, &sx, &sy);
    EXPECT_LT(sx, 100 * Q);
    // No zero-width cell: the last row and column of knots keep both coordinates.
    for (u32 n = 1; n < 33; ++n) {
        for (u32 k : {32u * 33u + n, n * 33u + 32u}) {
            EXPECT_NE(g_updated_params[k] >> 11, 0u) << k;
            EXPECT_NE(g_updated_params[k] & 0x7FFu, 0u) << k;
        }
    }
}


// A lens drawn the same on every sensor picture relative to its half-diagonal, calibrated on the
// 3840x2160 grid: a frame of another shape (4:3, the 3264x2160 mode, a 4:3 picture stretched to
// 16:9) gets the source positions of that lens on its own picture, including the rows and columns
// past the calibration's edges once scaled, to about the packing's steps.
TEST_F(GdcLut, AFrameOfAnotherShapeFollowsTheLensOnItsPicture)
{
    // The negative factor pulls sources toward the centre, down to 0.95 of the distance at the
    // half-diagonal.
    constexpr double k1 = -0.05;
    auto lens = [](double px, double py, double radius, double *sx, double *sy) {
        const double f = 1.0 + k1 * (px * px + py * py) / (radius * radius);
        *sx = px * f;
        *sy = py * f;
    };
    // The calibration: grid 28 large and 4 small cells of 128 / 64 across, 2 and 30 down; the
    // frame sits 8 rows into the 2176-row grid.
    std::vector<uint32_t> cal(172500 / 4, 0u);
    const uint32_t layout[8] = {28, 4, 2, 30, 7, 6, 7, 6};
    std::copy(layout, layout + 8, cal.begin());
    // Rounded up, so that 2047 steps reach the full extent: 61471 * 2047 is just above 3840 * Q.
    const uint32_t maxX = 3840u * 32768u / 2047u + 1u, maxY = 2176u * 32768u / 2047u + 1u;
    cal[GDC20_CAL_INIT_MAX] = maxX;
    cal[GDC20_CAL_INIT_MAX + 1] = maxY;
    s32 lx[N], ly[N];
    // The extent is given as one more than it is, so the limit to extent minus one leaves the last
    // line at 3840.
    GDC20_Axis_Lines(28, 4, 7, 6, 3841, lx);
    GDC20_Axis_Lines(2, 30, 7, 6, 2177, ly);
    const double rc = std::hypot(3840.0, 2160.0) / 2;
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) {
            double sx = 0, sy = 0;
            // The lens works from the frame's centre, 1919.5 and 1079.5. The 8 rows above the
            // frame are taken off here and added back when packing.
            lens(lx[j] - 1919.5, ly[i] - 8 - 1079.5, rc, &sx, &sy);
            const auto pack = [](double v, uint32_t max) {
                return static_cast<uint32_t>(std::clamp(std::lround(v * Q / max), 0L, 2047L));
            };
            cal[GDC20_CAL_LUT + N * i + j] = (pack(sx + 1919.5, maxX) << 11) + pack(sy + 1079.5 + 8, maxY);
        }
    }
    struct Case { uint32_t w, h, picW, picH; };
    // The last two cases are scaled pictures: 1280x960 keeps the picture's shape, while 1920x1080
    // squeezes it by 1.35 across and 1.8 down.
    const Case cases[] = {{2592, 1944, 2592, 1944}, {3264, 2160, 3264, 2160}, {1280, 960, 2592, 1944},
                          {1920, 1080, 2592, 1944}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " of " << c.picW << "x" << c.picH);
        ISP_GDC20_Test_Reset();
        Image img = Image_For(c.w, c.h);
        ASSERT_EQ(GDC20_Rebuild_Grid(img.w, 32, c.w, c.h, 3840, 2160, cal.data(), nullptr, c.picW, c.picH), 0);
        const uint32_t ctrl = img.at(GDC20_REG_CTRL), sclx = img.at(GDC20_REG_SCALE_X), scly = img.at(GDC20_REG_SCALE_Y);
        // The covered extent is worked out from the registers, as the mapping needs it to centre
        // the frame. A width of 2592 has 9 cells of 128 and 23 of 64, which cover 2624.
        const uint32_t cwX = ((ctrl & 0x3F) << (sclx & 0xF)) + (((ctrl >> 6) & 0x3F) << ((sclx >> 4) & 0xF));
        const uint32_t cwY = (((ctrl >> 12) & 0x3F) << (scly & 0xF)) + (((ctrl >> 18) & 0x3F) << ((scly >> 4) & 0xF));
        // Frame pixels to picture pixels and back: the frame shows the whole picture.
        const double ax = double(c.picW) / c.w, ay = double(c.picH) / c.h, rp = std::hypot(c.picW, c.picH) / 2;
        double worst = 0;
        for (uint32_t y = 0; y < c.h; y += c.h / 16) {
            for (uint32_t x = 0; x < c.w; x += c.w / 16) {
                s32 gotX = 0, gotY = 0;
                API_GDC_QEL_Undistort_Position(img.w, x, y, cwX, cwY, &gotX, &gotY);
                double sx = 0, sy = 0;
                // The pixel is taken to picture units before the lens is applied and back after
                // it, because the radius is only round in the picture when the two axes are scaled
                // differently.
                lens((x - (c.w - 1) / 2.0) * ax, (y - (c.h - 1) / 2.0) * ay, rp, &sx, &sy);
                // The mapping limits its sources to the frame, so the expected position is limited
                // in the same way.
                const double wantX = std::clamp(sx / ax + (c.w - 1) / 2.0, 0.0, c.w - 1.0);
                const double wantY = std::clamp(sy / ay + (c.h - 1) / 2.0, 0.0, c.h - 1.0);
                worst = std::max({worst, std::abs(double(gotX) / Q - wantX), std::abs(double(gotY) / Q - wantY)});
            }
        }
        // The calibration's and the rebuilt grid's 11-bit packing place a knot to about 0.7 px
        // each, and the two bilinear grids bend the cubic a little more near the corners.
        EXPECT_LT(worst, 2.5);
    }
}

}  // namespace
