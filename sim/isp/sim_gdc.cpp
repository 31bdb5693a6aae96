// The geometry engine of the simulated ISP: its status words, LUT banks and memory-to-memory run.
// The grid mapping is the engine's own reading of its register formats; it shares nothing with
// the firmware's rebuild.
#include "isp/sim_gdc.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>

#include "isp/sim_dma.h"
#include "isp/sim_isp_internal.h"
#include "mem/sim_mem.h"
#include "sim_node.h"

namespace {

constexpr u32 k_regCtrl = 0x83d00170u;     // grid counts 23-0, bank select 31-30
constexpr u32 k_regScaleX = 0x83d001b4u;   // cell logs 7-0, scale 24-8
constexpr u32 k_regScaleY = 0x83d001b8u;
constexpr u32 k_regXform = 0x83d001c0u;    // six Q20 coefficients, 26-0
constexpr u32 k_regFrame = 0x83d001dcu;    // height 12-0, width 28-16
constexpr u32 k_regDma = 0x83d00270u;      // bit 31: memory-to-memory DMA enable
constexpr u32 k_regChannel = 0x83d00274u;  // + 16 i: start, stride, size
constexpr u32 k_knots = 33u;
constexpr u32 k_q = 15u;
constexpr u32 k_tileLoc = 0x83d002f0u;     // + 960 ty + 4 tx: dy + (dx << 7) from the neighbours
constexpr u32 k_tileSize = 0x83d202f0u;    // + 480 ry + 4 rx: H + (Wd << 7) of a 2 x 2 group
constexpr u32 k_tileRowX = 0x83d28af0u;    // + 4 ty: x start of tile (ty, 0)
constexpr u32 k_tileColY = 0x83d28ef0u;    // + 4 tx: y start of tile (0, tx)
constexpr u32 k_tile = 32u;
constexpr u32 k_unitXform[6] = {0x100000u, 0, 0, 0, 0x100000u, 0};
constexpr size_t k_runsKeep = 1024;

// Words a bank holds: rows of the knot-row parity, columns of the knot-column parity.
constexpr u32 Bank_Cols(u32 bank) { return (bank & 1u) != 0u ? 16u : 17u; }
constexpr u32 Bank_Rows(u32 bank) { return (bank & 2u) != 0u ? 16u : 17u; }
constexpr u32 Bank_Words(u32 bank) { return Bank_Cols(bank) * Bank_Rows(bank); }

// The programming a mapping depends on; a change of any word (or of the LUT) remaps.
struct gdc_layout {
    u32 w = 0, h = 0;
    u32 gn[4] = {};  // large across, small across, large down, small down
    u32 sl[4] = {};  // their log2 sizes
    u32 scale[2] = {};
    u32 cw[2] = {};
    std::array<u32, k_knots * k_knots> lut{};
};

struct gdc_state {
    u32 runStatus = 0;
    u32 errStatus = 0;
    bool neverDone = false;
    u32 doneAfter = 0;   // polls of the run status before a run reads done (0: at once)
    u32 pollsSinceRun = 0;
    bool donePending = false;  // a run's done bits wait for its doneAfter-th poll
    u32 errorNext = 0;
    std::array<std::vector<u32>, 4> bank;
    std::array<std::vector<bool>, 4> written;
    u32 writtenCount[4] = {};
    u64 lutVersion = 1;
    // The cached mapping: source x and y (Q15) of every output pixel.
    u64 mapVersion = 0;
    std::array<u32, 8> mapKey{};
    std::vector<u32> mapX, mapY;
    // Output pixels whose source (with its bilinear neighbours) leaves its tile's programmed input
    // window, for the cached mapping and tile tables.
    u64 tileVersion = 1;
    u64 missesMap = 0, missesTiles = 0;
    u32 misses = 0;
    std::deque<sim_gdc_run_t> runs;
    std::set<std::string> reported;
};

gdc_state &State()
{
    static auto *state = new gdc_state;
    return *state;
}

u32 Reg(u32 addr)
{
    const sim_isp_state &s = Sim_Isp_State();
    auto it = s.regs.find(addr);
    return it == s.regs.end() ? Sim_Isp_Reset_Value(s, addr) : it->second;
}

u32 Field(u32 v, u32 lsb, u32 bits) { return (v >> lsb) & ((1u << bits) - 1u); }

void Ensure_Banks(gdc_state &g)
{
    for (u32 b = 0; b < 4u; ++b)
        if (g.bank[b].empty()) {
            g.bank[b].assign(Bank_Words(b), 0u);
            g.written[b].assign(Bank_Words(b), false);
        }
}

u32 Knot(const gdc_state &g, u32 r, u32 c)
{
    const u32 b = ((r & 1u) << 1) | (c & 1u);
    return g.bank[b][(r >> 1) * Bank_Cols(b) + (c >> 1)];
}

// The layout the registers describe, or the reason it cannot be run.
std::string Read_Layout(gdc_state &g, gdc_layout *l)
{
    const u32 frame = Reg(k_regFrame), ctrl = Reg(k_regCtrl);
    const u32 sc[2] = {Reg(k_regScaleX), Reg(k_regScaleY)};
    l->w = Field(frame, 16, 13);
    l->h = Field(frame, 0, 13);
    char why[160];
    if (l->w == 0u || l->h == 0u || (l->w & 1u) != 0u || (l->h & 1u) != 0u) {
        snprintf(why, sizeof why, "frame size %ux%u at 0x%x is not an even NV12 size", l->w, l->h, k_regFrame);
        return why;
    }
    for (u32 i = 0; i < 4u; ++i) l->gn[i] = Field(ctrl, 6u * i, 6);
    for (u32 a = 0; a < 2u; ++a) {
        l->sl[2u * a] = Field(sc[a], 0, 4);
        l->sl[2u * a + 1u] = Field(sc[a], 4, 4);
        l->scale[a] = Field(sc[a], 8, 17);
        l->cw[a] = (l->gn[2u * a] << l->sl[2u * a]) + (l->gn[2u * a + 1u] << l->sl[2u * a + 1u]);
        const u32 side = a == 0u ? l->w : l->h;
        if (l->gn[2u * a] + l->gn[2u * a + 1u] != 32u) {
            snprintf(why, sizeof why, "grid has %u + %u cells %s, not 32", l->gn[2u * a], l->gn[2u * a + 1u],
                     a == 0u ? "across" : "down");
            return why;
        }
        if (l->cw[a] < side) {
            snprintf(why, sizeof why, "grid covers %u %s, less than the frame's %u", l->cw[a],
                     a == 0u ? "columns" : "rows", side);
            return why;
        }
        if (l->scale[a] == 0u) {
            snprintf(why, sizeof why, "%s LUT scale is 0", a == 0u ? "horizontal" : "vertical");
            return why;
        }
    }
    Ensure_Banks(g);
    for (u32 b = 0; b < 4u; ++b)
        if (g.writtenCount[b] != Bank_Words(b)) {
            snprintf(why, sizeof why, "LUT bank %u has %u of its %u words written", b, g.writtenCount[b], Bank_Words(b));
            return why;
        }
    for (u32 i = 0; i < 6u; ++i)
        if (Field(Reg(k_regXform + 4u * i), 0, 27) != k_unitXform[i]) {
            snprintf(why, sizeof why, "transform word 0x%x is 0x%x, not the unit transform's 0x%x", k_regXform + 4u * i,
                     Field(Reg(k_regXform + 4u * i), 0, 27), k_unitXform[i]);
            return why;
        }
    for (u32 r = 0; r < k_knots; ++r)
        for (u32 c = 0; c < k_knots; ++c) l->lut[k_knots * r + c] = Knot(g, r, c);
    return "";
}

// The engine's own source map, pixel by pixel. Under ThreadSanitizer these loops over its own
// state are not recorded (SIM_PIXEL_LOOP), so they call nothing per pixel: no std::min, no lambda,
// no std::array or std::vector access.

// Cell and offset of a grid coordinate: large cells, small cells, the remaining large cells.
SIM_PIXEL_LOOP void Cell(u32 p, u32 large, u32 small, u32 logL, u32 logS, u32 *cell, u32 *frac, u32 *q)
{
    const u32 half = large >> 1;
    if (p < (half << logL)) {
        *cell = p >> logL;
        *frac = p - (*cell << logL);
        *q = logL;
        return;
    }
    p -= half << logL;
    if (p < (small << logS)) {
        *cell = half + (p >> logS);
        *frac = p - ((p >> logS) << logS);
        *q = logS;
        return;
    }
    p -= small << logS;
    *cell = half + small + (p >> logL);
    *frac = p - ((p >> logL) << logL);
    *q = logL;
}

SIM_PIXEL_LOOP s64 Toward(s64 a, s64 b, u32 f, u32 q) { return b > a ? a + (((b - a) * f) >> q) : a - (((a - b) * f) >> q); }

SIM_PIXEL_LOOP s64 Clamp_S64(s64 v, s64 lo, s64 hi) { return v < lo ? lo : v > hi ? hi : v; }

SIM_PIXEL_LOOP void Map_Pixel(const gdc_layout &l, u32 x, u32 y, u32 *sx, u32 *sy)
{
    const u32 xg = x + (l.cw[0] - l.w) / 2u, yg = y + (l.cw[1] - l.h) / 2u;
    u32 c = 0, fx = 0, qx = 0, r = 0, fy = 0, qy = 0;
    Cell(xg, l.gn[0], l.gn[1], l.sl[0], l.sl[1], &c, &fx, &qx);
    Cell(yg, l.gn[2], l.gn[3], l.sl[2], l.sl[3], &r, &fy, &qy);
    c = c < 31u ? c : 31u;
    r = r < 31u ? r : 31u;
    const u32 *lut = l.lut.data();
    const u32 k00 = lut[k_knots * r + c], k01 = lut[k_knots * r + c + 1u];
    const u32 k10 = lut[k_knots * (r + 1u) + c], k11 = lut[k_knots * (r + 1u) + c + 1u];
    const s64 scaleX = l.scale[0], scaleY = l.scale[1];
    const s64 x00 = static_cast<s64>(k00 >> 11) * scaleX, x01 = static_cast<s64>(k01 >> 11) * scaleX;
    const s64 x10 = static_cast<s64>(k10 >> 11) * scaleX, x11 = static_cast<s64>(k11 >> 11) * scaleX;
    const s64 y00 = static_cast<s64>(k00 & 0x7FFu) * scaleY, y01 = static_cast<s64>(k01 & 0x7FFu) * scaleY;
    const s64 y10 = static_cast<s64>(k10 & 0x7FFu) * scaleY, y11 = static_cast<s64>(k11 & 0x7FFu) * scaleY;
    const s64 px = Toward(Toward(x00, x01, fx, qx), Toward(x10, x11, fx, qx), fy, qy);
    const s64 py = Toward(Toward(y00, y01, fx, qx), Toward(y10, y11, fx, qx), fy, qy);
    // The grid is centred on the frame: its origin lies half the uncovered extent outside it.
    const s64 ox = px - static_cast<s64>(l.cw[0] - l.w) * (s64{1} << (k_q - 1u));
    const s64 oy = py - static_cast<s64>(l.cw[1] - l.h) * (s64{1} << (k_q - 1u));
    *sx = static_cast<u32>(Clamp_S64(ox, 0, static_cast<s64>(l.w - 1u) << k_q));
    *sy = static_cast<u32>(Clamp_S64(oy, 0, static_cast<s64>(l.h - 1u) << k_q));
}

SIM_PIXEL_LOOP void Map_Rows(const gdc_layout &l, u32 *mapX, u32 *mapY)
{
    for (u32 y = 0; y < l.h; ++y)
        for (u32 x = 0; x < l.w; ++x) {
            const size_t i = static_cast<size_t>(y) * l.w + x;
            Map_Pixel(l, x, y, &mapX[i], &mapY[i]);
        }
}

void Ensure_Map(gdc_state &g, const gdc_layout &l)
{
    const std::array<u32, 8> key = {l.w, l.h, Reg(k_regCtrl) & 0xFFFFFFu, Reg(k_regScaleX), Reg(k_regScaleY), 0, 0, 0};
    if (g.mapVersion == g.lutVersion && g.mapKey == key) return;
    g.mapX.resize(static_cast<size_t>(l.w) * l.h);
    g.mapY.resize(g.mapX.size());
    Map_Rows(l, g.mapX.data(), g.mapY.data());
    g.mapKey = key;
    g.mapVersion = g.lutVersion;
}

// The input window of every 32 x 32 output tile as the tables describe it: the x start of the
// row's first tile and the y start of the column's first tile, moved on tile by tile by the
// location words' steps; width and height from the tile's 2 x 2 group.
struct tile_window {
    s64 x, y, w, h;
};

// Output pixels whose source (with its bilinear neighbours) leaves its tile's window; the source
// from the cached map when one is given, else computed.
SIM_PIXEL_LOOP u32 Count_Misses(const gdc_layout &l, const tile_window *win, u32 tilesX, const u32 *mapX,
                                const u32 *mapY)
{
    u32 misses = 0;
    for (u32 y = 0; y < l.h; ++y)
        for (u32 x = 0; x < l.w; ++x) {
            const size_t i = static_cast<size_t>(y) * l.w + x;
            const tile_window &t = win[static_cast<size_t>(y / k_tile) * tilesX + x / k_tile];
            u32 sx = 0, sy = 0;
            if (mapX != nullptr) {
                sx = mapX[i];
                sy = mapY[i];
            } else {
                Map_Pixel(l, x, y, &sx, &sy);
            }
            const s64 x0 = sx >> k_q, y0 = sy >> k_q;
            const s64 x1 = x0 + 1 < static_cast<s64>(l.w) - 1 ? x0 + 1 : static_cast<s64>(l.w) - 1;
            const s64 y1 = y0 + 1 < static_cast<s64>(l.h) - 1 ? y0 + 1 : static_cast<s64>(l.h) - 1;
            if (x0 < t.x || x1 > t.x + t.w || y0 < t.y || y1 > t.y + t.h) ++misses;
        }
    return misses;
}

u32 Tile_Misses(const gdc_layout &l, const gdc_state &g, bool cachedMap)
{
    const u32 tilesX = (l.w + k_tile - 1u) / k_tile, tilesY = (l.h + k_tile - 1u) / k_tile;
    std::vector<tile_window> win(static_cast<size_t>(tilesX) * tilesY);
    for (u32 ty = 0; ty < tilesY; ++ty)
        for (u32 tx = 0; tx < tilesX; ++tx) {
            const u32 loc = Reg(k_tileLoc + 960u * ty + 4u * tx);
            const u32 size = Reg(k_tileSize + 480u * (ty / 2u) + 4u * (tx / 2u));
            tile_window &t = win[static_cast<size_t>(ty) * tilesX + tx];
            t.x = tx == 0u ? Reg(k_tileRowX + 4u * ty) : win[static_cast<size_t>(ty) * tilesX + tx - 1u].x + (loc >> 7);
            t.y = ty == 0u ? Reg(k_tileColY + 4u * tx) : win[static_cast<size_t>(ty - 1u) * tilesX + tx].y + (loc & 0x7Fu);
            t.w = size >> 7;
            t.h = size & 0x7Fu;
        }
    return Count_Misses(l, win.data(), tilesX, cachedMap ? g.mapX.data() : nullptr, cachedMap ? g.mapY.data() : nullptr);
}

// The resampling reads the input planes and writes the output planes as the engine's DMA does:
// like the other writes of the simulated hardware into the firmware's memory (sim_dma.h) they are
// not recorded under ThreadSanitizer, and the loops are SIM_PIXEL_LOOP so nothing is recorded per
// pixel either (recording each access made most of a run's time there).

// Bilinear sample (Q15 position) of one component of a plane of w x h samples, `step` bytes
// apart, rows `stride` bytes apart.
SIM_PIXEL_LOOP u8 Sample(const u8 *p, u32 w, u32 h, u32 stride, u32 step, u32 sx, u32 sy)
{
    const u32 x0 = (sx >> k_q) < w - 1u ? sx >> k_q : w - 1u, y0 = (sy >> k_q) < h - 1u ? sy >> k_q : h - 1u;
    const u32 x1 = x0 + 1u < w - 1u ? x0 + 1u : w - 1u, y1 = y0 + 1u < h - 1u ? y0 + 1u : h - 1u;
    const u64 fx = sx & 0x7FFFu, fy = sy & 0x7FFFu, one = 1u << k_q;
    const u64 top = p[y0 * stride + x0 * step] * (one - fx) + p[y0 * stride + x1 * step] * fx;
    const u64 bottom = p[y1 * stride + x0 * step] * (one - fx) + p[y1 * stride + x1 * step] * fx;
    return static_cast<u8>((top * (one - fy) + bottom * fy + (u64{1} << (2u * k_q - 1u))) >> (2u * k_q));
}

// Sample() for every luma pixel, with the edge handling taken out of the inner arithmetic.
SIM_PIXEL_LOOP void Resample_Luma(const u8 *in, const gdc_layout &l, const u32 *mapX, const u32 *mapY, u8 *out)
{
    constexpr u32 one = 1u << k_q;
    for (u32 y = 0; y < l.h; ++y) {
        const size_t row = static_cast<size_t>(y) * l.w;
        for (u32 x = 0; x < l.w; ++x) {
            const u32 sx = mapX[row + x], sy = mapY[row + x];
            const u32 x0 = sx >> k_q, y0 = sy >> k_q, fx = sx & (one - 1u), fy = sy & (one - 1u);
            const size_t dx = x0 + 1u < l.w ? 1u : 0u, dy = y0 + 1u < l.h ? l.w : 0u;
            const u8 *p = in + static_cast<size_t>(y0) * l.w + x0;
            const u32 top = p[0] * (one - fx) + p[dx] * fx, bottom = p[dy] * (one - fx) + p[dy + dx] * fx;
            out[row + x] = static_cast<u8>(
                (static_cast<u64>(top) * (one - fy) + static_cast<u64>(bottom) * fy + (u64{1} << (2u * k_q - 1u))) >>
                (2u * k_q));
        }
    }
}

// The interleaved chroma plane (l.w / 2 x l.h / 2 pairs), each pair from the luma map at its
// top-left pixel halved.
SIM_PIXEL_LOOP void Resample_Chroma(const u8 *in, const gdc_layout &l, const u32 *mapX, const u32 *mapY, u8 *out)
{
    const u32 cw = l.w / 2u, ch = l.h / 2u;
    for (u32 y = 0; y < ch; ++y)
        for (u32 x = 0; x < cw; ++x) {
            const size_t src = static_cast<size_t>(2u * y) * l.w + 2u * x;
            const u32 px = mapX[src] >> 1, py = mapY[src] >> 1;
            for (u32 k = 0; k < 2u; ++k) out[y * l.w + 2u * x + k] = Sample(in + k, cw, ch, l.w, 2, px, py);
        }
}

// FNV-1a over 8-byte little-endian words, the last bytes one by one.
SIM_PIXEL_LOOP u64 Fnv(u64 h, const u8 *p, size_t n)
{
    size_t i = 0;
    for (; i + 8u <= n; i += 8u) {
        u64 w = 0;
        memcpy(&w, p + i, 8u);
        h = (h ^ w) * 0x100000001b3ull;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

void Refuse(gdc_state &g, sim_gdc_run_t &run, const std::string &why, u32 status)
{
    run.refused = why;
    run.errStatus = status;
    if (g.reported.insert(why).second) Sim_Print("gdc: run refused: %s (nothing written)", why.c_str());
}

void Run(gdc_state &g)
{
    sim_gdc_run_t run{};
    for (u32 i = 0; i < 4u; ++i) {
        run.start[i] = Reg(k_regChannel + 16u * i);
        run.stride[i] = Reg(k_regChannel + 16u * i + 4u);
        run.size[i] = Reg(k_regChannel + 16u * i + 8u);
    }
    gdc_layout l;
    std::string why = (Reg(k_regDma) >> 31) == 0u ? "started with the DMA enable (bit 31 of 0x83d00270) clear"
                                                    : Read_Layout(g, &l);
    run.width = l.w;
    run.height = l.h;
    const u32 sy = l.w * l.h, sc = sy / 2u;
    if (why.empty())
        for (u32 i = 0; i < 4u && why.empty(); ++i) {
            const u32 size = (i & 1u) != 0u ? sc : sy;
            if (run.stride[i] != l.w || run.size[i] != size) {
                char t[160];
                snprintf(t, sizeof t, "channel %u has stride %u and size %u, the %ux%u frame needs %u and %u", i,
                         run.stride[i], run.size[i], l.w, l.h, l.w, size);
                why = t;
            }
        }
    u32 err = 0;
    if (!why.empty()) {
        Refuse(g, run, why, SIM_GDC_ERR_REFUSED);
    } else {
        u8 *plane[4] = {};
        for (u32 i = 0; i < 4u && why.empty(); ++i) {
            plane[i] = static_cast<u8 *>(Sim_Mem_Resolve(SIM_MEM_SPACE_ISP, run.start[i], run.size[i]));
            if (plane[i] == nullptr) {
                char t[120];
                snprintf(t, sizeof t, "channel %u range 0x%x + %u lies in no buffer", i, run.start[i], run.size[i]);
                why = t;
            }
        }
        if (!why.empty()) {
            Refuse(g, run, why, SIM_GDC_ERR_RANGE);
        } else if (Sim_Isp_State().gdcCopy) {
            // Copy mode: the planes as they are, every pixel its own source.
            memcpy(&run.stamp, plane[0], 4u);
            memmove(plane[2], plane[0], sy);
            memmove(plane[3], plane[1], sc);
            run.outputHash = Fnv(Fnv(0xcbf29ce484222325ull, plane[2], sy), plane[3], sc);
            const u32 probe[9][2] = {{0, 0},        {l.w / 2u, 0},        {l.w - 1u, 0},
                                     {0, l.h / 2u}, {l.w / 2u, l.h / 2u}, {l.w - 1u, l.h / 2u},
                                     {0, l.h - 1u}, {l.w / 2u, l.h - 1u}, {l.w - 1u, l.h - 1u}};
            for (u32 p = 0; p < 9u; ++p) {
                run.probeX[p] = probe[p][0] << k_q;
                run.probeY[p] = probe[p][1] << k_q;
            }
            run.errStatus = g.errorNext;
            g.errorNext = 0;
        } else {
            memcpy(&run.stamp, plane[0], 4u);
            Ensure_Map(g, l);
            if (g.missesMap != g.mapVersion || g.missesTiles != g.tileVersion) {
                g.misses = Tile_Misses(l, g, true);
                g.missesMap = g.mapVersion;
                g.missesTiles = g.tileVersion;
            }
            run.tileMisses = g.misses;
            // A run that works in place (or overlaps its input) reads a copy of the input.
            auto overlaps = [&](u32 a, u32 an, u32 b, u32 bn) { return a < b + bn && b < a + an; };
            bool inPlace = false;
            for (u32 i = 0; i < 2u; ++i)
                for (u32 o = 2u; o < 4u; ++o) inPlace = inPlace || overlaps(run.start[i], run.size[i], run.start[o], run.size[o]);
            std::vector<u8> copyY, copyC;
            const u8 *inYp = plane[0], *inCp = plane[1];
            if (inPlace) {
                copyY.assign(plane[0], plane[0] + sy);
                copyC.assign(plane[1], plane[1] + sc);
                inYp = copyY.data();
                inCp = copyC.data();
            }
            Resample_Luma(inYp, l, g.mapX.data(), g.mapY.data(), plane[2]);
            Resample_Chroma(inCp, l, g.mapX.data(), g.mapY.data(), plane[3]);
            memcpy(plane[2], inYp, std::min<size_t>(16u, sy));
            run.outputHash = Fnv(Fnv(0xcbf29ce484222325ull, plane[2], sy), plane[3], sc);
            const u32 probe[9][2] = {{0, 0},          {l.w / 2u, 0},          {l.w - 1u, 0},
                                     {0, l.h / 2u},   {l.w / 2u, l.h / 2u},   {l.w - 1u, l.h / 2u},
                                     {0, l.h - 1u},   {l.w / 2u, l.h - 1u},   {l.w - 1u, l.h - 1u}};
            for (u32 p = 0; p < 9u; ++p) {
                const size_t i = static_cast<size_t>(probe[p][1]) * l.w + probe[p][0];
                run.probeX[p] = g.mapX[i];
                run.probeY[p] = g.mapY[i];
            }
            err = g.errorNext;
            g.errorNext = 0;
            run.errStatus = err;
        }
    }
    g.errStatus |= run.errStatus;
    g.pollsSinceRun = 0;
    g.donePending = !g.neverDone && g.doneAfter != 0u;
    if (!g.neverDone && g.doneAfter == 0u) g.runStatus |= 3u;
    g.runs.push_back(run);
    const size_t keep = Sim_Record_Keep(k_runsKeep);
    while (g.runs.size() > keep) {
        g.runs.pop_front();
        Sim_Record_Dropped("gdcRuns");
    }
}

bool In_Lut(u32 addr) { return addr >= SIM_GDC_LUT_FIRST && addr <= SIM_GDC_LUT_LAST; }
bool In_Tiles(u32 addr)
{
    return (addr >= SIM_GDC_TILES_FIRST && addr <= SIM_GDC_TILES_LAST) ||
           (addr >= SIM_GDC_STARTS_FIRST && addr <= SIM_GDC_STARTS_LAST);
}

// The bank and index a LUT window word reaches, or false past the selected bank's words.
bool Lut_Slot(u32 addr, u32 *bank, u32 *index)
{
    *bank = Reg(k_regCtrl) >> 30;
    const u32 pitch = 4u * Bank_Cols(*bank), off = addr - SIM_GDC_LUT_FIRST;
    const u32 row = off / pitch, col = (off % pitch) / 4u;
    *index = row * Bank_Cols(*bank) + col;
    return row < Bank_Rows(*bank);
}

}  // namespace

u32 Sim_Gdc_Read(u32 addr, u32 stored)
{
    gdc_state &g = State();
    if (addr == SIM_GDC_REG_RUN_STATUS) {
        if (!g.runs.empty()) ++g.runs.back().polls;
        // Done after k polls: the k-th read of the status after the start is the first to see it.
        if (g.donePending && ++g.pollsSinceRun >= g.doneAfter) {
            g.runStatus |= 3u;
            g.donePending = false;
        }
        return g.runStatus;
    }
    if (addr == SIM_GDC_REG_ERR_STATUS) return g.errStatus;
    if (In_Lut(addr)) {
        Ensure_Banks(g);
        u32 bank = 0, index = 0;
        return Lut_Slot(addr, &bank, &index) ? g.bank[bank][index] : 0u;
    }
    return stored;
}

bool Sim_Gdc_Write(u32 addr, u32 value)
{
    gdc_state &g = State();
    switch (addr) {
    case SIM_GDC_REG_RUN_STATUS:
    case SIM_GDC_REG_ERR_STATUS:
        return true;  // read only
    case SIM_GDC_REG_STATUS_CLEAR:
        g.runStatus &= ~value;
        return false;
    case SIM_GDC_REG_ERR_CLEAR:
        g.errStatus &= ~value;
        return false;
    case SIM_GDC_REG_START:
        Sim_Isp_State().regs[addr] = value;
        if (value == 1u) Run(g);
        return true;
    default:
        break;
    }
    if (In_Tiles(addr)) {
        ++g.tileVersion;
        return false;
    }
    if (In_Lut(addr)) {
        Ensure_Banks(g);
        u32 bank = 0, index = 0;
        if (!Lut_Slot(addr, &bank, &index)) {
            Sim_Print("gdc: LUT window word 0x%x lies past bank %u's %u rows (ignored)", addr, bank, Bank_Rows(bank));
            return true;
        }
        g.bank[bank][index] = value;
        if (!g.written[bank][index]) {
            g.written[bank][index] = true;
            ++g.writtenCount[bank];
        }
        ++g.lutVersion;
        return true;
    }
    return false;
}

void Sim_Gdc_Reset(void) { State() = gdc_state{}; }

std::vector<sim_gdc_run_t> Sim_Gdc_Test_Runs(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &runs = State().runs;
    return {runs.begin(), runs.end()};
}

std::vector<u32> Sim_Gdc_Test_Lut_Bank(u32 bank)
{
    if (bank > 3u) return {};
    sim_lock_guard_t lock(Sim_Mutex());
    Ensure_Banks(State());
    return State().bank[bank];
}

bool Sim_Gdc_Test_Source(u32 x, u32 y, u32 *srcX, u32 *srcY)
{
    sim_lock_guard_t lock(Sim_Mutex());
    gdc_layout l;
    if (!Read_Layout(State(), &l).empty() || x >= l.w || y >= l.h) return false;
    Map_Pixel(l, x, y, srcX, srcY);
    return true;
}

void Sim_Gdc_Test_Never_Done(bool on)
{
    sim_lock_guard_t lock(Sim_Mutex());
    State().neverDone = on;
}

void Sim_Gdc_Test_Done_After(u32 polls)
{
    sim_lock_guard_t lock(Sim_Mutex());
    State().doneAfter = polls;
}

bool Sim_Gdc_Test_Tile_Misses(u32 *misses)
{
    sim_lock_guard_t lock(Sim_Mutex());
    gdc_layout l;
    if (!Read_Layout(State(), &l).empty()) return false;
    *misses = Tile_Misses(l, State(), false);
    return true;
}

void Sim_Gdc_Test_Error_Next(u32 status)
{
    sim_lock_guard_t lock(Sim_Mutex());
    State().errorNext = status;
}
