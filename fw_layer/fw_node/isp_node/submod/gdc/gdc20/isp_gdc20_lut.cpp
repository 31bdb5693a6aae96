// The geometry engine's grid rebuild for a frame size and LUT strength.
#include "isp_gdc20_lut.h"

#include "isp_gdc20.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "isp_hw_if.h"
#include "isp_submod_common.h"
#include "log.h"

// Warps a frame through a 33 x 33 knot grid: one part builds and loads the grid, the other finds
// which input window each 32 x 32 output tile needs. ISP_GDC20_Update_Lut runs them in order,
// GDC20_Rebuild_Grid, GDC20_Compute_Tiles, then GDC20_Write_Tiles. They are linked by two stores:
// the register image img, which carries the layout fields, and g_updated_params, which holds the
// packed knots and their scales. The tile step reads both, so it must follow the rebuild with no
// other rebuild in between. Positions are in pixels times 32768 unless held as doubles.
u32 g_updated_params[GDC20_GS_WORDS];

#define GDC_LOG(level, ...) ISP_SUBMOD_LOG(LOG_ISP_GROUP_GDC, level, __VA_ARGS__)

namespace {

constexpr u32 k_scaleShift = 8u;
constexpr u32 k_scaleMask = 0x1FFFFu;
// One pixel in fixed point with 15 fraction bits. Half of it, 16384, turns a full margin (cw - w)
// straight into the centring offset (cw - w) / 2 without losing an odd pixel.
constexpr s64 k_q15 = 32768;

s64 Clip64(s64 v, s64 lo, s64 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Unlimited lines of a layout: cell j is large in the first and third zones.
void Raw_Lines(u32 nL, u32 nS, u32 logL, u32 logS, s64 lines[GDC20_KNOTS])
{
    // With an odd nL the extra large cell lands in the third zone. For 1920 pixels (nL 28, nS 4,
    // sizes 64 and 32) the zones are 14 large, 4 small and 14 large cells, and the last line is
    // 1920.
    const u32 half = nL / 2u;
    lines[0] = 0;
    for (u32 j = 0; j < GDC20_KNOTS - 1u; ++j) {
        const bool small = j >= half && j < half + nS;
        lines[j + 1] = lines[j] + (s64{1} << (small ? logS : logL));
    }
}

// Calibration value scaled from the native extent to the frame's, rounded.
s64 Scale_To(s64 v, u32 to, u32 from)
{
    // A zero extent means the calibration already has the frame's size, so the value passes
    // through and the division below is never by zero.
    if (from == 0u || to == from) return v;
    const s64 num = v * s64{to};
    const s64 half = s64{from} / 2;
    // Negative values are rounded on their magnitude, so halves go away from zero on both sides: 5
    // scaled from 2 to 1 gives 3, and -5 gives -3.
    return num >= 0 ? (num + half) / s64{from} : -((-num + half) / s64{from});
}

// The cell holding position v among the lines, and the offset in it.
void Find_Cell(const s32 lines[GDC20_KNOTS], s32 v, u32 *pCell, s32 *pOffset)
{
    if (v == lines[0]) {
        *pCell = 0;
        *pOffset = 0;
        return;
    }
    if (v == lines[GDC20_KNOTS - 1u]) {
        *pCell = GDC20_KNOTS - 2u;
        *pOffset = v - lines[GDC20_KNOTS - 2u];
        return;
    }
    u32 k = 1;
    while (k < GDC20_KNOTS - 1u && lines[k] < v) ++k;
    *pCell = k - 1u;
    *pOffset = v - lines[k - 1u];
}

// The calibration's grid in its own frame's pixels (the frame centred on the grid as the engine
// centres it): the source position of any point of that frame.
class cal_view {
public:
    cal_view(const u32 *lut, const u32 *max, const s64 rawX[GDC20_KNOTS], const s64 rawY[GDC20_KNOTS], u32 w, u32 h)
        : m_w(w), m_h(h)
    {
        // A grid larger than the frame overhangs it equally on both sides. A height of 1080 under
        // a grid of 1088 gives offY = 4, so the first line sits at -4 in frame pixels. Positions
        // get the same shift, which keeps lines and positions in one coordinate system.
        const s64 offX = std::max<s64>(rawX[GDC20_KNOTS - 1u] - s64{w}, 0) / 2;
        const s64 offY = std::max<s64>(rawY[GDC20_KNOTS - 1u] - s64{h}, 0) / 2;
        for (u32 j = 0; j < GDC20_KNOTS; ++j) {
            m_lx[j] = static_cast<double>(rawX[j] - offX);
            m_ly[j] = static_cast<double>(rawY[j] - offY);
        }
        for (u32 k = 0; k < GDC20_LUT_SIZE; ++k) {
            // A LUT word holds the horizontal coordinate above bit 11 and the vertical one in the
            // low 11 bits. Each times its scale is a position with 15 fraction bits.
            m_px[k] = static_cast<double>(s64{lut[k] >> 11} * max[0]) / k_q15 - static_cast<double>(offX);
            m_py[k] = static_cast<double>(s64{lut[k] & 0x7FFu} * max[1]) / k_q15 - static_cast<double>(offY);
        }
        m_cx = (static_cast<double>(w) - 1) / 2;
        m_cy = (static_cast<double>(h) - 1) / 2;
        // The shorter distance from the centre to either edge, so the box of half-sizes m_hx and
        // m_hy stays inside the grid on both sides, and every point taken on its border can be
        // interpolated.
        m_hx = std::min(m_cx - m_lx[0], m_lx[GDC20_KNOTS - 1u] - m_cx);
        m_hy = std::min(m_cy - m_ly[0], m_ly[GDC20_KNOTS - 1u] - m_cy);
    }
    u32 Width() const { return m_w; }
    u32 Height() const { return m_h; }

    void Source(double x, double y, double *pSx, double *pSy) const
    {
        if (x >= m_lx[0] && x <= m_lx[GDC20_KNOTS - 1u] && y >= m_ly[0] && y <= m_ly[GDC20_KNOTS - 1u]) {
            Bilinear(x, y, pSx, pSy);
            return;
        }
        // Past the grid's edges (a frame of another shape than the calibration's): the lens is
        // radial, so the point takes the magnification the grid holds at its own radius.
        const double px = x - m_cx, py = y - m_cy, r2 = px * px + py * py;
        const double ax = std::abs(px), ay = std::abs(py);
        double qx = m_hx, qy = m_hy;  // beyond the grid's corner radius: the corner's
        // Looks for the point on the box border with the same radius as (px, py). With m_hy = 300
        // and the point (0, 340), alongY is sqrt(340² - 300²) = 160, so the grid is read at (160,
        // 300), also 340 from the centre. The max with 0 keeps the root real when the radius is
        // shorter than that half-size.
        const double alongY = std::sqrt(std::max(r2 - m_hy * m_hy, 0.0));
        const double alongX = std::sqrt(std::max(r2 - m_hx * m_hx, 0.0));
        const bool onTop = alongY <= m_hx, onSide = alongX <= m_hy;
        // When both edges offer a point at this radius, the edge the point overshoots further
        // wins. If neither does, the radius exceeds the corner's and the corner set above stays.
        if (onTop && (!onSide || ay - m_hy >= ax - m_hx)) {
            qx = alongY;
            qy = m_hy;
        } else if (onSide) {
            qx = m_hx;
            qy = alongX;
        }
        // The border point was found in the positive quadrant; it is mirrored into the quadrant of
        // the original point, so a grid that is not symmetric is read on the proper side.
        qx = px < 0 ? -qx : qx;
        qy = py < 0 ? -qy : qy;
        double sx = 0, sy = 0;
        Bilinear(m_cx + qx, m_cy + qy, &sx, &sy);
        const double q2 = qx * qx + qy * qy;
        // The source displacement projected on the direction of q and divided by its length gives
        // the radial magnification, dropping any sideways part. It is then applied to the original
        // point. A q at the centre has no direction and takes 1.
        const double f = q2 > 0 ? ((sx - m_cx) * qx + (sy - m_cy) * qy) / q2 : 1.0;
        *pSx = m_cx + px * f;
        *pSy = m_cy + py * f;
    }

private:
    // Unlike Find_Cell, a v on an inner line goes to the cell after it with fraction 0. The index
    // stops at the last cell, so reading line c + 1 stays in bounds, and a cell of zero width
    // yields fraction 0 instead of a division by zero.
    static void Cell(const double lines[GDC20_KNOTS], double v, u32 *pCell, double *pFrac)
    {
        u32 c = 0;
        while (c + 2u < GDC20_KNOTS && lines[c + 1u] <= v) ++c;
        const double d = lines[c + 1u] - lines[c];
        *pCell = c;
        *pFrac = d > 0 ? (v - lines[c]) / d : 0.0;
    }
    // Interpolates along x on the knot rows above and below, then between the two along y. Both
    // coordinates share the cell and fractions, so they are looked up once. (x, y) has to be
    // inside the grid, as Source ensures.
    void Bilinear(double x, double y, double *pSx, double *pSy) const
    {
        u32 r = 0, c = 0;
        double fy = 0, fx = 0;
        Cell(m_ly, y, &r, &fy);
        Cell(m_lx, x, &c, &fx);
        auto at = [&](const double *g) {
            const u32 k = GDC20_KNOTS * r + c;
            const double top = g[k] + (g[k + 1u] - g[k]) * fx;
            const double bottom = g[k + GDC20_KNOTS] + (g[k + GDC20_KNOTS + 1u] - g[k + GDC20_KNOTS]) * fx;
            return top + (bottom - top) * fy;
        };
        *pSx = at(m_px);
        *pSy = at(m_py);
    }

    u32 m_w, m_h;
    double m_lx[GDC20_KNOTS], m_ly[GDC20_KNOTS];
    double m_px[GDC20_LUT_SIZE], m_py[GDC20_LUT_SIZE];
    double m_cx, m_cy, m_hx, m_hy;
};

// A new frame's grid position to the calibration's frame and back. The lens draws the same on
// every sensor picture relative to the picture's half-diagonal: the calibration's frame is scaled
// evenly by the ratio of the diagonals, then as the frame scales the picture across and down.
class frame_map {
public:
    frame_map(const cal_view &cv, u32 w, u32 h, u32 cwX, u32 cwY, u32 picW, u32 picH)
    {
        // Grid pixels per calibration pixel are m_kx and m_ky. A 3840 x 2160 picture shown in a
        // 1920 x 1080 frame with a 1920 x 1080 calibration gives s = 2 and m_kx = 2 * 1920 / 3840
        // = 1. The picture sides must not be zero; GDC20_Rebuild_Grid substitutes the frame's size
        // first.
        const double s = std::hypot(double(picW), double(picH)) / std::hypot(double(cv.Width()), double(cv.Height()));
        m_kx = s * w / picW;
        m_ky = s * h / picH;
        // The frame's centre in grid coordinates: the centring margin plus half the span from the
        // first to the last pixel. A height of 1080 in 1088 gives 4 + 539.5 = 543.5. The unsigned
        // subtraction needs cwX >= w, which holds for an extent from GDC20_Axis_Layout.
        m_ox = static_cast<double>((cwX - w) / 2u) + (static_cast<double>(w) - 1) / 2;
        m_oy = static_cast<double>((cwY - h) / 2u) + (static_cast<double>(h) - 1) / 2;
        m_cx = (static_cast<double>(cv.Width()) - 1) / 2;
        m_cy = (static_cast<double>(cv.Height()) - 1) / 2;
    }
    double To_Cal_X(s32 g) const { return (g - m_ox) / m_kx + m_cx; }
    double To_Cal_Y(s32 g) const { return (g - m_oy) / m_ky + m_cy; }
    double From_Cal_X(double v) const { return (v - m_cx) * m_kx + m_ox; }
    double From_Cal_Y(double v) const { return (v - m_cy) * m_ky + m_oy; }

private:
    double m_kx, m_ky, m_ox, m_oy, m_cx, m_cy;
};

// One direction of the pixel-to-cell search of the engine: three zones from the grid fields.
void Axis_Cell(u32 pos, u32 nL, u32 nS, u32 logL, u32 logS, u32 *pCell, u32 *pOffset, u32 *pShift)
{
    // Mirrors Raw_Lines without building the lines, so both must split the zones alike. For nL 28,
    // nS 4 and sizes 64 and 32, position 1000 is 104 past the first zone (896): cell 14 + 3 = 17,
    // offset 8, shift 5, so 8/32 of the way across.
    const u32 half = nL >> 1;
    const u64 largeZone = u64{half} << logL;
    const u64 smallZone = u64{nS} << logS;
    u64 cell = 0;
    u64 offset = 0;
    u32 shift = logL;
    if (pos < largeZone) {
        cell = pos >> logL;
        offset = pos - (cell << logL);
    } else if (pos - largeZone < smallZone) {
        const u64 p = pos - largeZone;
        cell = half + (p >> logS);
        offset = p - ((p >> logS) << logS);
        shift = logS;
    } else {
        const u64 p = pos - largeZone - smallZone;
        cell = half + nS + (p >> logL);
        offset = p - ((p >> logL) << logL);
    }
    // A frame word larger than the layout covers would index past the grid: hold the last cell.
    if (cell > GDC20_KNOTS - 2u) {
        // An offset of one full cell width makes the interpolation land on the last knot.
        cell = GDC20_KNOTS - 2u;
        offset = u64{1} << shift;
    }
    *pCell = static_cast<u32>(cell);
    *pOffset = static_cast<u32>(offset);
    *pShift = shift;
}

u32 Field(u32 word, u32 shift, u32 mask) { return (word >> shift) & mask; }

}  // namespace

s32 GDC20_Axis_Layout(u32 n, gdc20_axis_t *pAxis)
{
    if (pAxis == nullptr || n == 0u) return RET_BAD_VALUE;
    // l becomes the base-2 logarithm, rounded down, of the average cell size. For 1920 the average
    // is 60, so l = 5, small cells are 32 and large ones 64. Then 60 small units over 32 cells
    // leave nL = 28 and nS = 4.
    const u32 cells = (n + 31u) / 32u;
    u32 l = 0;
    while ((2u << l) <= cells) ++l;
    const s32 nL = static_cast<s32>((n + (1u << l) - 1u) >> l) - 32;
    // A negative nL means even 32 small cells would cover more than the extent rounded up to a
    // small cell, so no mix fits.
    if (nL < 0 || nL > 32) return RET_BAD_VALUE;
    pAxis->l = l;
    pAxis->nL = nL;
    pAxis->nS = 32 - nL;
    // Works out as n rounded up to a multiple of 2^l, so it is never below n: 1920 stays 1920 and
    // 1080 becomes 2 * 64 + 30 * 32 = 1088. The centring code relies on this.
    pAxis->cw = static_cast<u32>(nL) * (2u << l) + static_cast<u32>(32 - nL) * (1u << l);
    return RET_OK;
}

void GDC20_Axis_Lines(u32 nL, u32 nS, u32 logL, u32 logS, u32 cw, s32 lines[GDC20_KNOTS])
{
    s64 raw[GDC20_KNOTS];
    // The logarithms are cut to the four bits their register fields hold. The limit to cw - 1 then
    // makes the last line the last covered pixel, such as 1919, so the last cell is one pixel
    // narrower than its nominal size.
    Raw_Lines(nL, nS, logL & 0xFu, logS & 0xFu, raw);
    for (u32 j = 0; j < GDC20_KNOTS; ++j) lines[j] = static_cast<s32>(std::min<s64>(raw[j], s64{cw} - 1));
}

s64 GDC20_Toward(s64 a, s64 b, s64 f, u32 q)
{
    // The shift is applied to a non-negative difference, so the step truncates toward a in both
    // directions. From 10 to 7 by one half gives 10 - (3 >> 1) = 9, where shifting -3 would round
    // down and give 8. f must not be negative.
    if (b > a) return a + (((b - a) * f) >> q);
    return a - (((a - b) * f) >> q);
}

s32 BilinearDivisor(const s32 *grid, const s32 *cx, const s32 *cy, u32 r, s32 fy, u32 c, s32 fx)
{
    // Cells here have arbitrary widths after scaling and limiting, hence real divisions rather
    // than the shifts of GDC20_Toward. A cell with no width has no slope, so it is logged and
    // yields 0. fx and fy are offsets in pixels within cell (r, c), as Find_Cell returns them.
    const s32 dx = cx[c + 1] - cx[c];
    const s32 dy = cy[r + 1] - cy[r];
    if (dx == 0 || dy == 0) {
        GDC_LOG(LOG_LEVEL_ERR, "ERROR!!! Invalid value");
        return 0;
    }
    const s64 g00 = grid[GDC20_KNOTS * r + c];
    const s64 g01 = grid[GDC20_KNOTS * r + c + 1];
    const s64 g10 = grid[GDC20_KNOTS * (r + 1) + c];
    const s64 g11 = grid[GDC20_KNOTS * (r + 1) + c + 1];
    const s64 top = g00 + (s64{static_cast<s32>(g01 - g00)} * fx) / dx;
    const s64 bottom = g10 + (s64{static_cast<s32>(g11 - g10)} * fx) / dx;
    return static_cast<s32>(top + (s64{static_cast<s32>(bottom - top)} * fy) / dy);
}

// Centres the pixel in the grid, finds its cell, interpolates the four knots along x and then y,
// and takes the margin off again. cwX and cwY must be the extents of the layout in img, and the
// knots and scales in g_updated_params must belong to that same layout.
void API_GDC_QEL_Undistort_Position(const u32 *img, u32 x, u32 y, u32 cwX, u32 cwY, s32 *pSrcX, s32 *pSrcY)
{
    const u32 ctrl = img[GDC20_Img_Index(GDC20_REG_CTRL)];
    const u32 sx = img[GDC20_Img_Index(GDC20_REG_SCALE_X)];
    const u32 sy = img[GDC20_Img_Index(GDC20_REG_SCALE_Y)];
    const u32 frame = img[GDC20_Img_Index(GDC20_REG_FRAME)];
    const u32 w = Field(frame, 16, 0x1FFFu);
    const u32 h = Field(frame, 0, 0x1FFFu);
    const u32 px = x + (cwX - w) / 2u;
    const u32 py = y + (cwY - h) / 2u;
    u32 c = 0, fx = 0, qx = 0, r = 0, fy = 0, qy = 0;
    Axis_Cell(px, Field(ctrl, 0, 0x3F), Field(ctrl, 6, 0x3F), Field(sx, 0, 0xF), Field(sx, 4, 0xF), &c, &fx, &qx);
    Axis_Cell(py, Field(ctrl, 12, 0x3F), Field(ctrl, 18, 0x3F), Field(sy, 0, 0xF), Field(sy, 4, 0xF), &r, &fy, &qy);
    const u32 *lut = g_updated_params;
    const s64 scX = g_updated_params[GDC20_GS_SCALE_X];
    const s64 scY = g_updated_params[GDC20_GS_SCALE_Y];
    auto knot = [&](u32 rr, u32 cc) { return lut[GDC20_KNOTS * rr + cc]; };
    auto X = [&](u32 rr, u32 cc) { return s64{knot(rr, cc) >> 11} * scX; };
    auto Y = [&](u32 rr, u32 cc) { return s64{knot(rr, cc) & 0x7FFu} * scY; };
    const s64 topX = GDC20_Toward(X(r, c), X(r, c + 1), fx, qx);
    const s64 botX = GDC20_Toward(X(r + 1, c), X(r + 1, c + 1), fx, qx);
    const s64 topY = GDC20_Toward(Y(r, c), Y(r, c + 1), fx, qx);
    const s64 botY = GDC20_Toward(Y(r + 1, c), Y(r + 1, c + 1), fx, qx);
    // Removes the centring margin in fixed point: 8 spare rows make 8 * 16384 = 131072, which is 4
    // pixels. The result is then held between the first and last pixel of the frame.
    const s64 resX = GDC20_Toward(topX, botX, fy, qy) - (s64{cwX} - s64{w}) * 16384;
    const s64 resY = GDC20_Toward(topY, botY, fy, qy) - (s64{cwY} - s64{h}) * 16384;
    *pSrcX = static_cast<s32>(Clip64(resX, 0, std::max<s64>(s64{w} - 1, 0) * k_q15));
    *pSrcY = static_cast<s32>(Clip64(resY, 0, std::max<s64>(s64{h} - 1, 0) * k_q15));
}

// Each layout change goes into img as well as to the writer, so GDC20_Compute_Tiles can read the
// new layout back from img. With a null writer the image and grid state still end up the same. The
// accepted size is at most 7680 x 4320, the tile limits times 32.
s32 GDC20_Rebuild_Grid(u32 *img, u32 strength, u32 w, u32 h, u32 nativeW, u32 nativeH, const u32 *cal,
                       gdc20_reg_write_fn write, u32 picW, u32 picH)
{
    if (img == nullptr || cal == nullptr) return RET_BAD_VALUE;
    // Refused before anything changes: a side with no layout, or more tiles than the tables hold.
    gdc20_axis_t ax{}, ay{};
    if (GDC20_Axis_Layout(w, &ax) != RET_OK || GDC20_Axis_Layout(h, &ay) != RET_OK ||
        (w + GDC20_TILE - 1u) / GDC20_TILE > GDC20_MAX_TILES_X || (h + GDC20_TILE - 1u) / GDC20_TILE > GDC20_MAX_TILES_Y) {
        GDC_LOG(LOG_LEVEL_ERR, "Error! no grid layout for %u x %u", w, h);
        return RET_BAD_VALUE;
    }
    auto wr = [write](u32 addr, u32 value) {
        if (write != nullptr) write(addr, value);
    };
    // 1. Calibration grid and its positions.
    const u32 *calMax = cal + GDC20_CAL_INIT_MAX;
    const u32 *calLut = cal + GDC20_CAL_LUT;
    g_updated_params[GDC20_GS_SCALE_X] = calMax[0];
    g_updated_params[GDC20_GS_SCALE_Y] = calMax[1];
    std::copy(calLut, calLut + GDC20_LUT_SIZE, g_updated_params);
    // 2-3. New layout and lines; the calibration's own lines, unlimited.
    const u32 *gn = cal + GDC20_CAL_GRID_NUM;
    const u32 *sl = cal + GDC20_CAL_SIZE_LOG2;
    s64 rawCX[GDC20_KNOTS], rawCY[GDC20_KNOTS];
    Raw_Lines(gn[0], gn[1], sl[0] & 0xFu, sl[1] & 0xFu, rawCX);
    Raw_Lines(gn[2], gn[3], sl[2] & 0xFu, sl[3] & 0xFu, rawCY);
    s32 NX[GDC20_KNOTS], NY[GDC20_KNOTS];
    const u32 nLx = static_cast<u32>(ax.nL), nSx = static_cast<u32>(ax.nS);
    const u32 nLy = static_cast<u32>(ay.nL), nSy = static_cast<u32>(ay.nS);
    GDC20_Axis_Lines(nLx, nSx, ax.l + 1u, ax.l, ax.cw, NX);
    GDC20_Axis_Lines(nLy, nSy, ay.l + 1u, ay.l, ay.cw, NY);
    // 4. Resampling at the new knots.
    s32 LX[GDC20_LUT_SIZE], LY[GDC20_LUT_SIZE];
    const u32 nw = nativeW == 0u ? w : nativeW, nh = nativeH == 0u ? h : nativeH;
    const u32 pw = picW == 0u ? w : picW, ph = picH == 0u ? h : picH;
    // Compares aspect ratios by cross multiplication, so there is no rounding: 1920 x 1080 against
    // 3840 x 2160 gives 4147200 on both sides. The picture must match too, since a picture of
    // another shape is stretched by the frame and needs the radial path.
    if (u64{w} * nh == u64{h} * nw && u64{pw} * h == u64{ph} * w) {
        // A frame of the calibration's shape: its grid and positions scaled to the frame, in
        // whole pixels, and resampled where they cover it.
        s32 PX[GDC20_LUT_SIZE], PY[GDC20_LUT_SIZE];
        for (u32 k = 0; k < GDC20_LUT_SIZE; ++k) {
            PX[k] = static_cast<s32>(Scale_To(static_cast<s32>((calLut[k] >> 11) * calMax[0]), w, nativeW));
            PY[k] = static_cast<s32>(Scale_To(static_cast<s32>((calLut[k] & 0x7FFu) * calMax[1]), h, nativeH));
        }
        s32 CX[GDC20_KNOTS], CY[GDC20_KNOTS];
        for (u32 j = 0; j < GDC20_KNOTS; ++j) {
            // Limited to the new extent less one, like the new lines, so both sets of lines end on
            // the same kind of limit.
            CX[j] = static_cast<s32>(std::min<s64>(Scale_To(rawCX[j], w, nativeW), s64{ax.cw} - 1));
            CY[j] = static_cast<s32>(std::min<s64>(Scale_To(rawCY[j], h, nativeH), s64{ay.cw} - 1));
        }
        for (u32 i = 0; i < GDC20_KNOTS; ++i) {
            u32 r = 0;
            s32 fy = 0;
            // New knots outside the calibration's lines are pulled to its nearest edge, which also
            // meets Find_Cell's range requirement.
            Find_Cell(CY, std::clamp(NY[i], CY[0], CY[GDC20_KNOTS - 1u]), &r, &fy);
            for (u32 j = 0; j < GDC20_KNOTS; ++j) {
                u32 c = 0;
                s32 fx = 0;
                Find_Cell(CX, std::clamp(NX[j], CX[0], CX[GDC20_KNOTS - 1u]), &c, &fx);
                LX[GDC20_KNOTS * i + j] = BilinearDivisor(PX, CX, CY, r, fy, c, fx);
                LY[GDC20_KNOTS * i + j] = BilinearDivisor(PY, CX, CY, r, fy, c, fx);
            }
        }
    } else {
        // Another shape: each knot read in the calibration's frame, past its edges radially.
        const cal_view cv(calLut, calMax, rawCX, rawCY, nw, nh);
        const frame_map fm(cv, w, h, ax.cw, ay.cw, pw, ph);
        for (u32 i = 0; i < GDC20_KNOTS; ++i) {
            for (u32 j = 0; j < GDC20_KNOTS; ++j) {
                double sx = 0, sy = 0;
                cv.Source(fm.To_Cal_X(NX[j]), fm.To_Cal_Y(NY[i]), &sx, &sy);
                // From_Cal puts the source back in grid coordinates, margin included. LX and LY
                // thus mean the same on both paths, and the blend below can treat them alike.
                LX[GDC20_KNOTS * i + j] = static_cast<s32>(std::llround(fm.From_Cal_X(sx) * k_q15));
                LY[GDC20_KNOTS * i + j] = static_cast<s32>(std::llround(fm.From_Cal_Y(sy) * k_q15));
            }
        }
    }
    // 5. Layout registers.
    u32 &ctrl = img[GDC20_Img_Index(GDC20_REG_CTRL)];
    u32 &scx = img[GDC20_Img_Index(GDC20_REG_SCALE_X)];
    u32 &scy = img[GDC20_Img_Index(GDC20_REG_SCALE_Y)];
    // Replaces only the four cell counts and keeps the top byte with the control and bank bits.
    // For 1920 x 1080 the counts 28, 4, 2 and 30 pack to 0x78211C.
    ctrl = (ctrl & 0xFF000000u) | nLx | (nSx << 6) | (nLy << 12) | (nSy << 18);
    scx = (scx & ~0xFFu) | (ax.l + 1u) | (ax.l << 4);
    scy = (scy & ~0xFFu) | (ay.l + 1u) | (ay.l << 4);
    wr(GDC20_REG_CTRL, ctrl);
    wr(GDC20_REG_SCALE_X, scx);
    wr(GDC20_REG_SCALE_Y, scy);
    // 6. Neutral grid of the new layout.
    const s64 xp32 = NX[GDC20_KNOTS - 1u], yp32 = NY[GDC20_KNOTS - 1u];
    // The neutral coordinates are 11-bit fractions of the last line, and 32768 / 2048 = 16 turns
    // one step into fixed point. With a last line of 1919 the scale is 30704; knot 960 becomes
    // 1024, and 1024 * 30704 is 959.5 pixels. The last knot would give 2048 and is held at 2047.
    g_updated_params[GDC20_GS_NEUTRAL_SCALE_X] = static_cast<u32>(xp32 * 16);
    g_updated_params[GDC20_GS_NEUTRAL_SCALE_Y] = static_cast<u32>(yp32 * 16);
    s64 IX[GDC20_LUT_SIZE], IY[GDC20_LUT_SIZE];
    for (u32 i = 0; i < GDC20_KNOTS; ++i) {
        for (u32 j = 0; j < GDC20_KNOTS; ++j) {
            const u32 nx = static_cast<u32>(Clip64((s64{NX[j]} * 2048) / xp32, 0, 2047));
            const u32 ny = static_cast<u32>(Clip64((s64{NY[i]} * 2048) / yp32, 0, 2047));
            const u32 k = GDC20_KNOTS * i + j;
            g_updated_params[GDC20_GS_NEUTRAL + k] = (nx << 11) + ny;
            IX[k] = s64{nx} * g_updated_params[GDC20_GS_NEUTRAL_SCALE_X];
            IY[k] = s64{ny} * g_updated_params[GDC20_GS_NEUTRAL_SCALE_Y];
        }
    }
    // 7. Blend by the strength.
    const s64 maxX = s64{ax.cw} * k_q15, maxY = s64{ay.cw} * k_q15;
    s64 BX[GDC20_LUT_SIZE], BY[GDC20_LUT_SIZE];
    s64 largestX = 0, largestY = 0;
    for (u32 i = 0; i < GDC20_KNOTS; ++i) {
        for (u32 j = 0; j < GDC20_KNOTS; ++j) {
            const u32 k = GDC20_KNOTS * i + j;
            // Below 32 the grid goes from neutral to the calibrated positions in steps of 1/32: 0
            // is neutral and 16 is halfway.
            if (strength < 32u) {
                BX[k] = GDC20_Toward(IX[k], LX[k], strength, 5);
                BY[k] = GDC20_Toward(IY[k], LY[k], strength, 5);
            } else {
                // From 32 on, x moves toward the middle column of its row and y toward the middle
                // row of its column, in steps of 1/128. At 32 the step is 0, so both branches meet
                // at the calibrated positions; at 96 it is halfway. Reading LX and LY, not BX and
                // BY, keeps the result independent of the loop order.
                const s64 t = s64{strength} - 32;
                BX[k] = GDC20_Toward(LX[k], LX[GDC20_KNOTS * i + 16u], t, 7);
                BY[k] = GDC20_Toward(LY[k], LY[GDC20_KNOTS * 16u + j], t, 7);
            }
            BX[k] = Clip64(BX[k], 0, maxX);
            BY[k] = Clip64(BY[k], 0, maxY);
            largestX = std::max(largestX, BX[k]);
            largestY = std::max(largestY, BY[k]);
        }
    }
    // 8. Renormalisation: the scales before any tile is mapped.
    const u32 scaleX = static_cast<u32>(largestX >> 11) & k_scaleMask;
    const u32 scaleY = static_cast<u32>(largestY >> 11) & k_scaleMask;
    scx = (scx & ~(k_scaleMask << k_scaleShift)) | (scaleX << k_scaleShift);
    wr(GDC20_REG_SCALE_X, scx);
    g_updated_params[GDC20_GS_SCALE_X] = scaleX;
    scy = (scy & ~(k_scaleMask << k_scaleShift)) | (scaleY << k_scaleShift);
    wr(GDC20_REG_SCALE_Y, scy);
    g_updated_params[GDC20_GS_SCALE_Y] = scaleY;
    // 9. Packing.
    const s64 divX = (scaleX >> 4) & 0x1FFFu, divY = (scaleY >> 4) & 0x1FFFu;
    for (u32 k = 0; k < GDC20_LUT_SIZE; ++k) {
        const u32 x = divX == 0 ? 0u : static_cast<u32>(Clip64((BX[k] >> 4) / divX, 0, 2047));
        const u32 y = divY == 0 ? 0u : static_cast<u32>(Clip64((BY[k] >> 4) / divY, 0, 2047));
        g_updated_params[k] = (x << 11) + y;
    }
    // 10. The LUT window, bank by bank, then the bank bits cleared.
    for (u32 bank = 0; bank < 4u; ++bank) {
        // All four banks load through the same window addresses, so the bank must be selected
        // before its words are written. Bit 0 picks odd columns and bit 1 odd rows: bank 3 starts
        // at knot (1, 1). The banks hold 289, 272, 272 and 256 words, together the 1089 knots.
        ctrl = (ctrl & 0x3FFFFFFFu) | (bank << 30);
        wr(GDC20_REG_CTRL, ctrl);
        const u32 words = (bank & 1u) != 0u ? 16u : 17u;
        const u32 rows = (bank & 2u) != 0u ? 16u : 17u;
        for (u32 br = 0; br < rows; ++br) {
            for (u32 bc = 0; bc < words; ++bc) {
                const u32 r = 2u * br + (bank >> 1), c = 2u * bc + (bank & 1u);
                wr(GDC20_LUT_WINDOW + br * words * 4u + bc * 4u, g_updated_params[GDC20_KNOTS * r + c]);
            }
        }
    }
    ctrl &= 0x3FFFFFFFu;
    wr(GDC20_REG_CTRL, ctrl);
    return RET_OK;
}

s32 GDC20_Compute_Tiles(const u32 *img, u32 w, u32 h, gdc20_tiles_t *pTiles)
{
    const u32 frame = img[GDC20_Img_Index(GDC20_REG_FRAME)];
    const s32 wr = static_cast<s32>(Field(frame, 16, 0x1FFFu));
    const s32 hr = static_cast<s32>(Field(frame, 0, 0x1FFFu));
    const u32 ctrl = img[GDC20_Img_Index(GDC20_REG_CTRL)];
    const u32 sx = img[GDC20_Img_Index(GDC20_REG_SCALE_X)];
    const u32 sy = img[GDC20_Img_Index(GDC20_REG_SCALE_Y)];
    // Rebuilds the covered extents from the layout fields, so they match the grid in force: (28 <<
    // 6) + (4 << 5) = 1920.
    const u32 cwX = (Field(ctrl, 0, 0x3F) << Field(sx, 0, 0xF)) + (Field(ctrl, 6, 0x3F) << Field(sx, 4, 0xF));
    const u32 cwY = (Field(ctrl, 12, 0x3F) << Field(sy, 0, 0xF)) + (Field(ctrl, 18, 0x3F) << Field(sy, 4, 0xF));
    const u32 tx = std::min((w + GDC20_TILE - 1u) / GDC20_TILE, GDC20_MAX_TILES_X);
    const u32 ty = std::min((h + GDC20_TILE - 1u) / GDC20_TILE, GDC20_MAX_TILES_Y);
    // The counts are set before the allocation below, so after a failure they are filled in while
    // the tables are not. GDC20_Write_Tiles must then not be called.
    pTiles->tilesX = tx;
    pTiles->tilesY = ty;
    struct window { s32 xs, ys, h, w; };
    std::unique_ptr<window[]> records(new (std::nothrow) window[tx * ty]);
    if (records == nullptr) {
        GDC_LOG(LOG_LEVEL_ERR, "Error! failed to malloc pInputLoc");
        return RET_NO_MEMORY;
    }
    auto rec = [&](u32 ry, u32 rx) -> window & { return records[ry * tx + rx]; };
    for (u32 ry = 0; ry < ty; ++ry) {
        for (u32 rx = 0; rx < tx; ++rx) {
            const s32 x0 = static_cast<s32>(GDC20_TILE * rx), y0 = static_cast<s32>(GDC20_TILE * ry);
            // The last tile of a row or column takes what is left of the frame: at a height of
            // 1080 the tile starting at 1056 is 24 high.
            const s32 tw = rx + 1u == tx ? wr - x0 : static_cast<s32>(GDC20_TILE);
            const s32 th = ry + 1u == ty ? hr - y0 : static_cast<s32>(GDC20_TILE);
            // A frame word smaller than the stream still maps one pixel.
            const s32 x1 = x0 + std::max(tw, 1) - 1, y1 = y0 + std::max(th, 1) - 1;
            s32 px = 0, py = 0;
            API_GDC_QEL_Undistort_Position(img, x0, y0, cwX, cwY, &px, &py);
            s32 minX = px, minY = py;
            API_GDC_QEL_Undistort_Position(img, x1, y1, cwX, cwY, &px, &py);
            s32 maxX = px, maxY = py;
            // Walks the border only. The top and bottom rows supply the smallest and largest y,
            // the left and right columns the smallest and largest x; the two corners above seed
            // them.
            for (s32 x = x0; x <= x1; ++x) {
                API_GDC_QEL_Undistort_Position(img, x, y0, cwX, cwY, &px, &py);
                minY = std::min(minY, py);
                API_GDC_QEL_Undistort_Position(img, x, y1, cwX, cwY, &px, &py);
                maxY = std::max(maxY, py);
            }
            for (s32 y = y0; y <= y1; ++y) {
                API_GDC_QEL_Undistort_Position(img, x0, y, cwX, cwY, &px, &py);
                minX = std::min(minX, px);
                API_GDC_QEL_Undistort_Position(img, x1, y, cwX, cwY, &px, &py);
                maxX = std::max(maxX, px);
            }
            // The shift drops the fraction, and the margins of 1 before and 3 after leave room for
            // neighbouring pixels. Sources from 100 to 131 give a start of 99, an end of 134 and a
            // size of 35, rounded up to 36 below. Start and size are first limited to the frame.
            const s32 ys = (minY >> 15) - 1, ye = (maxY >> 15) + 3;
            const s32 xs = (minX >> 15) - 1, xe = (maxX >> 15) + 3;
            window &t = rec(ry, rx);
            t.ys = Clip(ys, 0, hr - 1);
            t.xs = Clip(xs, 0, wr - 1);
            t.h = Clip(ye - ys, 0, hr - 1 - t.ys);
            t.w = Clip(xe - xs, 0, wr - 1 - t.xs);
            t.h += t.h & 1;
            t.w += t.w & 1;
        }
    }
    for (u32 ry = 0; ry < ty; ++ry) pTiles->rowX[ry] = static_cast<u32>(rec(ry, 0).xs);
    for (u32 rx = 0; rx < tx; ++rx) pTiles->colY[rx] = static_cast<u32>(rec(0, rx).ys);
    for (u32 ry = 0; ry < ty; ++ry) {
        for (u32 rx = 0; rx < tx; ++rx) {
            // Starts are stored as steps from the left and upper neighbour. The first column has
            // dx 0 and the first row dy 0, as rowX and colY hold those absolute starts. A step of
            // 32 across and 31 down packs to 31 + (32 << 7) = 4127.
            const s32 dx = rx == 0u ? 0 : rec(ry, rx).xs - rec(ry, rx - 1u).xs;
            const s32 dy = ry == 0u ? 0 : rec(ry, rx).ys - rec(ry - 1u, rx).ys;
            pTiles->loc[ry][rx] = static_cast<u32>(dy) + (static_cast<u32>(dx) << 7);
        }
    }
    for (u32 gy = 0; gy < (ty + 1u) / 2u; ++gy) {
        for (u32 gx = 0; gx < (tx + 1u) / 2u; ++gx) {
            s32 mh = 0, mw = 0;
            // Each block of 2 x 2 tiles shares one size, the largest height and width among them.
            // With an odd tile count the last index is capped to the last tile, which is then
            // simply visited twice.
            for (u32 ry : {2u * gy, std::min(2u * gy + 1u, ty - 1u)}) {
                for (u32 rx : {2u * gx, std::min(2u * gx + 1u, tx - 1u)}) {
                    mh = std::max(mh, rec(ry, rx).h);
                    mw = std::max(mw, rec(ry, rx).w);
                }
            }
            pTiles->size[gy][gx] = static_cast<u32>(mh) + (static_cast<u32>(mw) << 7);
        }
    }
    return RET_OK;
}

// Calls write without checking it, so unlike GDC20_Rebuild_Grid it needs a real writer. The tables
// must come from a successful GDC20_Compute_Tiles.
void GDC20_Write_Tiles(const gdc20_tiles_t *pTiles, gdc20_reg_write_fn write)
{
    const u32 tx = pTiles->tilesX, ty = pTiles->tilesY;
    for (u32 ry = 0; ry < ty; ++ry) write(GDC20_TILE_ROW_X + 4u * ry, pTiles->rowX[ry]);
    for (u32 rx = 0; rx < tx; ++rx) write(GDC20_TILE_COL_Y + 4u * rx, pTiles->colY[rx]);
    for (u32 ry = 0; ry < ty; ++ry) {
        for (u32 rx = 0; rx < tx; ++rx) write(GDC20_TILE_LOC + GDC20_TILE_LOC_PITCH * ry + 4u * rx, pTiles->loc[ry][rx]);
    }
    for (u32 gy = 0; gy < (ty + 1u) / 2u; ++gy) {
        for (u32 gx = 0; gx < (tx + 1u) / 2u; ++gx) {
            write(GDC20_TILE_SIZE + GDC20_TILE_SIZE_PITCH * gy + 4u * gx, pTiles->size[gy][gx]);
        }
    }
}

s32 ISP_GDC20_Update_Lut(u32 *img, u32 strength, u32 w, u32 h, u32 nativeW, u32 nativeH, const u32 *cal, u32 picW,
                         u32 picH)
{
    // A refused size returns here before any register is written.
    const s32 ret = GDC20_Rebuild_Grid(img, strength, w, h, nativeW, nativeH, cal, ISP_Write_Register, picW, picH);
    if (ret != RET_OK) return ret;
    // The LUT and layout stay in force when the tiles cannot be computed.
    std::unique_ptr<gdc20_tiles_t> tiles(new (std::nothrow) gdc20_tiles_t);
    // The tables take about 160 KB, so they live on the heap and are freed on every return.
    if (tiles == nullptr) {
        GDC_LOG(LOG_LEVEL_ERR, "Error! failed to malloc pInputLoc");
        return RET_NO_MEMORY;
    }
    if (GDC20_Compute_Tiles(img, w, h, tiles.get()) != RET_OK) return RET_NO_MEMORY;
    GDC20_Write_Tiles(tiles.get(), ISP_Write_Register);
    return RET_OK;
}

// With the scales at zero, GDC20_Rebuild_Grid has to run before positions mean anything again.
void ISP_GDC20_Test_Reset(void)
{
    std::fill(std::begin(g_updated_params), std::end(g_updated_params), 0u);
    std::fill(std::begin(g_gdcRunCounter), std::end(g_gdcRunCounter), 0u);
}
