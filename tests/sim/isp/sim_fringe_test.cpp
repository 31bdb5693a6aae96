// Colour fringes at edges: the lens's lateral chromatic aberration, CAC taking it back from its
// table on its grid, and a bypassed demosaic's false colour, on small NV12 pictures of edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "isp/sim_fringe.h"
#include "isp/sim_impair.h"

namespace {

constexpr u32 k_w = 640, k_h = 360;
constexpr double k_red = 1.5, k_blue = -1.0;  // the board's default lens

// A grey picture with neutral chroma: dark (50) left of each column in `edges` toggling to bright
// (200), rows alike; `hEdge` (when not 0): rows from it down are dark again.
struct picture {
    std::vector<u8> buf = std::vector<u8>(k_w * k_h * 3 / 2, 128);
    picture(std::vector<u32> edges, u32 hEdge = 0)
    {
        for (u32 y = 0; y < k_h; ++y)
            for (u32 x = 0; x < k_w; ++x) {
                bool bright = false;
                for (u32 e : edges) bright = x >= e ? !bright : bright;
                buf[y * k_w + x] = static_cast<u8>(bright && (hEdge == 0 || y < hEdge) ? 200 : 50);
            }
    }
    sim_impair_plane_t plane(void)
    {
        return Sim_Impair_Frame_Plane(buf.data(), k_w, k_h);
    }
    // Cb and Cr of chroma sample i of chroma row j less neutral.
    int cb(u32 i, u32 j) const { return buf[k_w * k_h + j * k_w + 2 * i] - 128; }
    int cr(u32 i, u32 j) const { return buf[k_w * k_h + j * k_w + 2 * i + 1] - 128; }
    // The colour off neutral of row j's chroma samples within 8 of luma column x, summed: a
    // fringe's width times its strength.
    int area(u32 x, u32 j) const
    {
        int n = 0;
        for (u32 i = x / 2 - 8; i <= x / 2 + 8; ++i) n += std::max(std::abs(cb(i, j)), std::abs(cr(i, j)));
        return n;
    }
    int worst(u32 x, u32 j) const
    {
        int m = 0;
        for (u32 i = x / 2 - 8; i <= x / 2 + 8; ++i) m = std::max({m, std::abs(cb(i, j)), std::abs(cr(i, j))});
        return m;
    }
};

// The grid CAC's block holds for a k_w x k_h image, and a table of the lens's shift at each block's
// centre times `sign` (1: the lens's own correction).
std::array<u32, SIM_CAC_WORDS> Grid(void)
{
    const u32 across = (k_w + 63) / 64, down = (k_h + 63) / 64;
    const u32 hOff = ((across * 64 - k_w) / 2) % across, vOff = ((down * 64 - k_h) / 2) % down;
    return {across | hOff << 8, down | vOff << 8};
}

std::vector<u32> Table(double sign)
{
    const std::array<u32, SIM_CAC_WORDS> g = Grid();
    std::vector<u32> t;
    for (u32 by = 0; by < (g[1] & 0xFFu); ++by)
        for (u32 bx = 0; bx < (g[0] & 0xFFu); ++bx)
            t.push_back(Sim_Fringe_Cac_Word(Sim_Fringe_Lens_Shift(sign * k_red, sign * k_blue, k_w, k_h,
                                                                  64.0 * bx - (g[0] >> 8) + 32, 64.0 * by - (g[1] >> 8) + 32)));
    return t;
}

constexpr std::array<u32, SIM_CAC_WORDS> k_cacBypassed = {SIM_CAC_BYPASS, SIM_CAC_BYPASS};

picture Drawn(const sim_fringe_t &f, std::vector<u32> edges, u32 hEdge = 0, bool crFirst = false)
{
    picture p(std::move(edges), hEdge);
    Sim_Fringe_Apply(f, p.plane(), crFirst);
    return p;
}

TEST(SimFringe, LensShiftGrowsOutwardsWithTheRadiusAndTheTableWordHoldsItInSixteenths)
{
    const sim_fringe_shift_t centre = Sim_Fringe_Lens_Shift(k_red, k_blue, 1920, 1080, 960, 540);
    EXPECT_EQ(centre, sim_fringe_shift_t{});
    const sim_fringe_shift_t corner = Sim_Fringe_Lens_Shift(k_red, k_blue, 1920, 1080, 0, 0);
    EXPECT_NEAR(std::hypot(corner.redX, corner.redY), k_red, 1e-9);
    EXPECT_LT(corner.redX, 0);   // red outwards: towards the top-left corner
    EXPECT_GT(corner.blueX, 0);  // blue inwards
    const sim_fringe_shift_t half = Sim_Fringe_Lens_Shift(k_red, k_blue, 1920, 1080, 1440, 810);
    EXPECT_NEAR(half.redX, -corner.redX / 2, 1e-9);

    struct row {
        sim_fringe_shift_t in, out;
    } rows[] = {
        {{0.5, -0.25, 1.0625, -2.0}, {0.5, -0.25, 1.0625, -2.0}},
        {{0.04, -0.04, 0.02, 0}, {0.0625, -0.0625, 0, 0}},  // to the nearest sixteenth
        {{9, -9, 7.9375, -8}, {7.9375, -8, 7.9375, -8}},         // limited to the fields
    };
    for (const row &r : rows) EXPECT_EQ(Sim_Fringe_Cac_Shift(Sim_Fringe_Cac_Word(r.in)), r.out);
    EXPECT_EQ(Sim_Fringe_Cac_Word({1, 0, 0, -1}), 16u | 0xF0u << 24);
}

TEST(SimFringe, CacBlocksLieFromTheGridOffsetAndTheLastTakesWhatLiesBeyond)
{
    struct row {
        double pixel;
        u32 offset, count, block;
    } rows[] = {
        {0, 4, 17, 0},   {59.9, 4, 17, 0}, {60, 4, 17, 1},    {1079, 4, 17, 16},
        {5000, 4, 17, 16}, {-3, 0, 30, 0}, {1919, 0, 30, 29}, {100, 0, 0, 0},
    };
    for (const row &r : rows) EXPECT_EQ(Sim_Fringe_Cac_Block(r.pixel, r.offset, r.count), r.block) << r.pixel;
}

// The words: CAC's bypass bits must agree, its grid must be programmed, fit the table and its
// offsets lie within a block; the demosaic's bypass is bit 5.
TEST(SimFringe, StageFollowsTheLatchedWordsAndRefusesDisagreeingOnes)
{
    struct row {
        const char *what;
        std::array<u32, SIM_CAC_WORDS> cac;
        u32 dms;
        const char *fault;  // nullptr: none
        bool cacOn, plain;
    } rows[] = {
        {"bypassed", k_cacBypassed, 0, nullptr, false, false},
        {"on", Grid(), 0, nullptr, true, false},
        {"demosaic bypassed", k_cacBypassed, SIM_DMS_BYPASS, nullptr, false, true},
        {"bypass bits disagree", {SIM_CAC_BYPASS | 10u, 6u}, 0, "bypass bits disagree", false, false},
        {"grid never programmed", {0, 0}, 0, "never programmed", false, false},
        {"grid beyond the table", {100u, 50u}, 0, "beyond its 4096-word table", false, false},
        {"offset beyond a block", {10u | 64u << 8, 6u}, 0, "offsets 64, 0", false, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const sim_fringe_t f = Sim_Fringe_Stage(k_red, k_blue, r.cac, Table(1), r.dms);
        if (r.fault == nullptr) {
            EXPECT_EQ(f.fault, "");
            EXPECT_EQ(f.cac, r.cacOn);
            EXPECT_EQ(f.plainDemosaic, r.plain);
            EXPECT_TRUE(f.on);
            if (r.cacOn) {
                EXPECT_EQ(f.table.size(), static_cast<size_t>((r.cac[0] & 0xFFu) * (r.cac[1] & 0xFFu)));
            }
        } else {
            EXPECT_NE(f.fault.find(r.fault), std::string::npos) << f.fault;
        }
    }
    // Nothing to draw: no aberration, CAC bypassed or taking back nothing, the demosaic at work.
    EXPECT_FALSE(Sim_Fringe_Stage(0, 0, k_cacBypassed, {}, 0).on);
    EXPECT_FALSE(Sim_Fringe_Stage(0, 0, Grid(), std::vector<u32>(Table(1).size(), 0u), 0).on);
    // A table that corrects an aberration the lens does not have makes fringes of its own.
    EXPECT_TRUE(Sim_Fringe_Stage(0, 0, Grid(), Table(1), 0).on);
}

// Uncorrected, an edge gets colour that widens towards the frame's edge, red outwards and blue
// inwards; CAC with the lens's own table takes it back, with the table's signs turned it doubles.
TEST(SimFringe, TheLensFringesWidenOutwardsAndCacTakesThemBackByItsTable)
{
    const u32 left = 24, centre = 322, row = k_h / 8;  // edges: dark to bright at 24, bright to dark at 322; a quarter down
    const picture none = Drawn(Sim_Fringe_Stage(k_red, k_blue, k_cacBypassed, {}, 0), {left, centre});
    EXPECT_GT(none.worst(left, row), 20);
    EXPECT_LT(none.area(centre, row), none.area(left, row) / 4);
    // Left of the frame red is imaged further left: its bright side reaches into the dark (Cr up
    // left of the edge); blue falls short of it (Cb down right of it).
    int crLeft = 0, cbRight = 0;
    for (u32 i = left / 2 - 3; i < left / 2; ++i) crLeft = std::max(crLeft, none.cr(i, row));
    for (u32 i = left / 2; i < left / 2 + 3; ++i) cbRight = std::min(cbRight, none.cb(i, row));
    EXPECT_GT(crLeft, 10);
    EXPECT_LT(cbRight, -5);

    const picture corrected = Drawn(Sim_Fringe_Stage(k_red, k_blue, Grid(), Table(1), 0), {left, centre});
    EXPECT_LE(corrected.worst(left, row), 6);
    EXPECT_LT(corrected.area(left, row), none.area(left, row) / 4);
    const picture wrong = Drawn(Sim_Fringe_Stage(k_red, k_blue, Grid(), Table(-1), 0), {left, centre});
    EXPECT_GT(wrong.area(left, row), none.area(left, row) * 3 / 2);

    // A flat picture gets nothing, whatever is on.
    const sim_fringe_t all = Sim_Fringe_Stage(k_red, k_blue, Grid(), Table(-1), SIM_DMS_BYPASS);
    EXPECT_EQ(Drawn(all, {}).buf, picture({}).buf);
    // NV21 holds Cr first.
    const picture swapped = Drawn(Sim_Fringe_Stage(k_red, k_blue, k_cacBypassed, {}, 0), {left, centre}, 0, true);
    for (u32 i = 0; i < k_w / 2; ++i) {
        ASSERT_EQ(swapped.cb(i, row), none.cr(i, row)) << i;
        ASSERT_EQ(swapped.cr(i, row), none.cb(i, row)) << i;
    }
}

// Each block row takes its own correction (a row like the one above does not keep a stale one), and
// a horizontal edge is corrected along the vertical.
TEST(SimFringe, EachBlockTakesItsOwnCorrection)
{
    const u32 left = 24;
    std::vector<u32> table = Table(1);
    const u32 across = Grid()[0] & 0xFFu;
    // Only block row 2 corrected.
    for (u32 i = 0; i < table.size(); ++i)
        if (i / across != 2) table[i] = 0;
    const picture p = Drawn(Sim_Fringe_Stage(k_red, k_blue, Grid(), table, 0), {left});
    const u32 vOff = Grid()[1] >> 8;
    const u32 inBlock1 = (64 + 32 - vOff) / 2, inBlock2 = (128 + 32 - vOff) / 2, inBlock3 = (192 + 32 - vOff) / 2;
    EXPECT_GT(p.worst(left, inBlock1), 10);
    EXPECT_LE(p.worst(left, inBlock2), 6);
    EXPECT_GT(p.worst(left, inBlock3), 10);

    // A horizontal edge near the bottom: uncorrected it carries colour, corrected hardly any.
    const u32 bottom = k_h - 30, x = k_w / 2 + 100;
    const picture flatUncorrected = Drawn(Sim_Fringe_Stage(k_red, k_blue, k_cacBypassed, {}, 0), {1}, bottom);
    const picture flatCorrected = Drawn(Sim_Fringe_Stage(k_red, k_blue, Grid(), Table(1), 0), {1}, bottom);
    auto column = [&](const picture &pic) {
        int m = 0;
        for (u32 j = bottom / 2 - 4; j < bottom / 2 + 4; ++j) m = std::max({m, std::abs(pic.cb(x / 2, j)), std::abs(pic.cr(x / 2, j))});
        return m;
    };
    EXPECT_GT(column(flatUncorrected), 5);
    EXPECT_LE(column(flatCorrected), 2);
}

// A bypassed demosaic leaves false colour along edges (a plain interpolation of the Bayer samples);
// at work, none. A straight edge on an even column and on an odd one both show it.
TEST(SimFringe, ABypassedDemosaicShowsFalseColourAtEdges)
{
    for (u32 edge : {100u, 101u}) {
        SCOPED_TRACE(edge);
        const picture atWork = Drawn(Sim_Fringe_Stage(0, 0, k_cacBypassed, {}, 0), {edge}, 200);
        EXPECT_EQ(atWork.buf, picture({edge}, 200).buf);
        const picture plain = Drawn(Sim_Fringe_Stage(0, 0, k_cacBypassed, {}, SIM_DMS_BYPASS), {edge}, 200);
        EXPECT_GT(plain.worst(edge, 50), 10) << "vertical edge";
        EXPECT_GT(plain.worst(edge + 40, 100), 10) << "horizontal edge";
        EXPECT_EQ(plain.worst(edge + 40, 50), 0) << "flat";
    }
    // An output that covers more than two sensor pixels a pixel averages it away.
    picture scaled({100}, 200);
    sim_impair_plane_t p = scaled.plane();
    p.sensorW = 3 * k_w;
    p.sensorH = 3 * k_h;
    Sim_Fringe_Apply(Sim_Fringe_Stage(0, 0, k_cacBypassed, {}, SIM_DMS_BYPASS), p, false);
    EXPECT_EQ(scaled.buf, picture({100}, 200).buf);
}


// The fringe filter's words: bypass and saturation strength in the first, SAD threshold in the
// third (bits 27-16), hue strength 0x83C01564 bits 11-0, purple strength 0x83C01568 bits 27-16.
std::array<u32, SIM_DPF_WORDS> Dpf(bool bypass, u32 satur, u32 hue, u32 purple, u32 sad = 0)
{
    std::array<u32, SIM_DPF_WORDS> w{};
    w[0] = (bypass ? SIM_DPF_BYPASS : 0u) | satur << 16 | 0xB0C4u;
    w[2] = sad << 16;
    w[17] = hue | 4095u << 16;  // the saturation window's strength beside it is not the fringe's
    w[18] = purple << 16 | 4095u;
    return w;
}

// DPF takes its strengths' share of the lens's red and blue fringes at a high-contrast edge (the
// default lens's fringes are red and blue, not purple: the hue strength decides); bypassed, with
// saturation strength or the fringe's own window strength 0, or with the edge's step below the
// SAD threshold it leaves them.
TEST(SimFringe, DpfLowersTheFringesChromaByItsStrengthsAtHighContrastEdges)
{
    const u32 left = 24, row = k_h / 8;
    const picture none = Drawn(Sim_Fringe_Stage(k_red, k_blue, k_cacBypassed, {}, 0), {left});
    ASSERT_GT(none.area(left, row), 40);
    struct dpf_case {
        const char *name;
        std::array<u32, SIM_DPF_WORDS> words;
        double lo, hi;  // the fringe's area left, as a share of the unfiltered one's
    } cases[] = {
        {"bypassed", Dpf(true, 255, 1024, 1024), 1.0, 1.0},
        {"whole", Dpf(false, 255, 1024, 1024), 0.0, 0.0},
        {"half the saturation strength", Dpf(false, 128, 1024, 0), 0.4, 0.6},
        {"a quarter of the hue strength", Dpf(false, 255, 256, 0), 0.65, 0.85},
        {"hue strength capped at whole", Dpf(false, 255, 4095, 0), 0.0, 0.0},
        {"saturation strength 0", Dpf(false, 0, 1024, 1024), 1.0, 1.0},
        {"purple strength alone", Dpf(false, 255, 0, 1024), 1.0, 1.0},
        {"the edge's step (150 codes) below the SAD threshold", Dpf(false, 255, 1024, 1024, 160 * 16), 1.0, 1.0},
        {"the edge's step above the SAD threshold", Dpf(false, 255, 1024, 1024, 140 * 16), 0.0, 0.0},
    };
    for (const dpf_case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_fringe_t f = Sim_Fringe_Stage(k_red, k_blue, k_cacBypassed, {}, 0);
        Sim_Fringe_Dpf_Stage(c.words, &f);
        const double share = static_cast<double>(Drawn(f, {left}).area(left, row)) / none.area(left, row);
        EXPECT_GE(share, c.lo);
        EXPECT_LE(share, c.hi);
    }
    // A purple fringe (red and blue both imaged outwards: Cb and Cr above neutral on the edge's
    // dark side) takes the purple strength, not the hue one.
    sim_fringe_t purple = Sim_Fringe_Stage(1.5, 1.5, k_cacBypassed, {}, 0);
    const picture purpleNone = Drawn(purple, {left});
    Sim_Fringe_Dpf_Stage(Dpf(false, 255, 0, 1024), &purple);
    const picture purpleFiltered = Drawn(purple, {left});
    int before = 0, after = 0;
    for (u32 i = left / 2 - 3; i < left / 2; ++i) {
        if (purpleNone.cb(i, row) > 0 && purpleNone.cr(i, row) > 0) before += purpleNone.cb(i, row) + purpleNone.cr(i, row);
        after += std::abs(purpleFiltered.cb(i, row)) + std::abs(purpleFiltered.cr(i, row));
    }
    EXPECT_GT(before, 10);
    EXPECT_EQ(after, 0);
}

}  // namespace

// On a picture whose every row and column differs, the fringes are each chroma sample's own bilinear
// lookups of the luma at the red and blue points (the shortcuts over runs of rows and columns change
// no code): the lens alone, CAC taking it back, a table whose shifts reach past the picture's
// edges and differ block by block, and the lens with the fringe filter at work.
TEST(SimFringe, TexturedPictureGetsEachSamplesOwnLookup)
{
    std::vector<u32> wild = Table(1);
    for (u32 i = 0; i < wild.size(); ++i) wild[i] = (i * 2654435761u) ^ 0x5A3C9617u;
    const struct {
        const char *name;
        std::array<u32, SIM_CAC_WORDS> cac;
        std::vector<u32> table;
        u32 purple = 0, other = 0, threshold = 0;  // the fringe filter's strengths (0: off) and SAD threshold
    } cases[] = {{"lens", k_cacBypassed, {}},
                 {"corrected", Grid(), Table(1)},
                 {"wild table", Grid(), wild},
                 {"filtered", k_cacBypassed, {}, 1024, 512, 3900}};
    // Widths whose chroma rows are and are not whole blocks of the passes' lanes, in Cb, Cr order and
    // in NV21's Cr, Cb.
    const struct {
        u32 width;
        bool crFirst;
    } layouts[] = {{k_w, false}, {k_w + 6, false}, {k_w + 6, true}};
    for (const auto &layout : layouts)
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(layout.width) + (layout.crFirst ? " Cr first" : ""));
        const u32 W = layout.width;
        std::vector<u8> buf(W * k_h * 3 / 2, 128);
        u32 seed = 12345;
        for (u32 k = 0; k < W * k_h; ++k) seed = seed * 1103515245u + 12345u, buf[k] = static_cast<u8>(seed >> 16);
        const std::vector<u8> before = buf;
        sim_fringe_t f = Sim_Fringe_Stage(k_red, k_blue, c.cac, c.table, 0);
        std::array<u32, SIM_DPF_WORDS> dpf = {};
        dpf[0] = c.purple == 0 ? SIM_DPF_BYPASS : 255u << 16;
        dpf[2] = c.threshold << 16, dpf[17] = c.other, dpf[18] = c.purple << 16;
        Sim_Fringe_Dpf_Stage(dpf, &f);
        ASSERT_EQ(f.dpf, c.purple != 0);
        Sim_Fringe_Apply(f, Sim_Impair_Frame_Plane(buf.data(), W, k_h), layout.crFirst);

        const s32 w = W, h = k_h;
        auto at = [&](s32 xq, s32 yq) {
            xq = std::clamp(xq, 0, (w - 1) * 256), yq = std::clamp(yq, 0, (h - 1) * 256);
            const s32 x0 = xq >> 8, y0 = yq >> 8, fx = xq & 255, fy = yq & 255;
            const s32 x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
            auto l = [&](s32 x, s32 y) { return static_cast<s32>(before[static_cast<size_t>(y * w + x)]); };
            const s32 top = l(x0, y0) * (256 - fx) + l(x1, y0) * fx, bottom = l(x0, y1) * (256 - fx) + l(x1, y1) * fx;
            return (top * (256 - fy) + bottom * fy + 128) >> 8;
        };
        auto q = [](double v) { return static_cast<s32>(std::lround(v * 256.0)); };
        u32 wrong = 0;
        for (u32 j = 0; j < k_h / 2; ++j)
            for (u32 i = 0; i < W / 2; ++i) {
                const double x = 2.0 * i + 1, y = 2.0 * j + 1;
                const sim_fringe_shift_t col = Sim_Fringe_Lens_Shift(k_red, k_blue, W, k_h, x, k_h / 2.0);
                const sim_fringe_shift_t row = Sim_Fringe_Lens_Shift(k_red, k_blue, W, k_h, W / 2.0, y);
                s32 rx = q(col.redX), ry = q(row.redY), bx = q(col.blueX), by = q(row.blueY);
                if (f.cac) {
                    const u32 b = Sim_Fringe_Cac_Block(y, f.vOffset, f.down) * f.across + Sim_Fringe_Cac_Block(x, f.hOffset, f.across);
                    const sim_fringe_shift_t s = Sim_Fringe_Cac_Shift(c.table[b]);
                    rx -= q(s.redX), ry -= q(s.redY), bx -= q(s.blueX), by -= q(s.blueY);
                }
                const s32 cx = 512 * static_cast<s32>(i) + 128, cy = 512 * static_cast<s32>(j) + 128;
                s32 dr = 0, db = 0;
                if (rx != 0 || ry != 0 || bx != 0 || by != 0) dr = at(cx - rx, cy - ry) - at(cx, cy), db = at(cx - bx, cy - by) - at(cx, cy);
                s32 cb = (-469 * dr + 2048 * db + (1 << 19)) >> 20, cr = (2048 * dr - 188 * db + (1 << 19)) >> 20;
                s32 lo = 255, hi = 0;  // the luma's step over the 6 x 4 pixels about the sample
                for (s32 yy = std::max(0, 2 * static_cast<s32>(j) - 1); yy <= std::min(h - 1, 2 * static_cast<s32>(j) + 2); ++yy)
                    for (s32 xx = std::max(0, 2 * static_cast<s32>(i) - 2); xx <= std::min(w - 1, 2 * static_cast<s32>(i) + 3); ++xx)
                        lo = std::min<s32>(lo, before[static_cast<size_t>(yy * w + xx)]), hi = std::max<s32>(hi, before[static_cast<size_t>(yy * w + xx)]);
                if (f.dpf && (cb != 0 || cr != 0) && (hi - lo) * 16 > static_cast<s32>(c.threshold)) {
                    const s32 keep = 256 - static_cast<s32>(cb > 0 && cr > 0 ? f.dpfPurple : f.dpfOther);
                    cb = (cb * keep + (cb >= 0 ? 128 : -128)) / 256, cr = (cr * keep + (cr >= 0 ? 128 : -128)) / 256;
                }
                const size_t o = W * k_h + j * W + 2 * i + (layout.crFirst ? 1 : 0), other = layout.crFirst ? o - 1 : o + 1;
                wrong += buf[o] != std::clamp(128 + cb, 0, 255) || buf[other] != std::clamp(128 + cr, 0, 255);
            }
        EXPECT_EQ(wrong, 0u);
        EXPECT_NE(buf, before);
    }
}
