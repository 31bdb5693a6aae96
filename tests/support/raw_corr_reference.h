#pragma once
// Test-side references of the IQ routines the raw-correction tests check the blocks against,
// written from the routines' rules (not from the firmware): the dynamic-table lookup, the clamped
// interpolation, the white-point distance weight and the curve knots.
#include <cstdlib>
#include <vector>

#include "os_types.h"

namespace rcref {

// A table as the parameter sets hold it: row count, then 15 rows of (region, n parameters).
struct Table {
    u32 n;
    std::vector<u32> words;
    Table(u32 params, std::initializer_list<std::vector<u32>> rows) : n(params), words(1 + 15 * (params + 1), 0)
    {
        words[0] = static_cast<u32>(rows.size());
        u32 r = 0;
        for (const std::vector<u32> &row : rows) {
            for (u32 i = 0; i < row.size(); ++i) words[1 + r * (n + 1) + i] = row[i];
            ++r;
        }
    }
    u32 Region(u32 r) const { return words[1 + r * (n + 1)]; }
    u32 Param(u32 r, u32 j) const { return words[1 + r * (n + 1) + 1 + j]; }
};

inline s32 Linear(s32 a, s32 b, s32 w) { return (a * 1024 + (b - a) * w + 512) >> 10; }

// The parameters that key selects.
inline std::vector<u32> Lookup(const Table &t, u32 key, bool interpolate)
{
    std::vector<u32> out(t.n);
    const u32 rows = t.words[0] > 15 ? 15 : t.words[0];
    if (!interpolate) key += key / 20;
    if (rows == 0 || key <= t.Region(0)) {
        for (u32 j = 0; j < t.n; ++j) out[j] = t.Param(0, j);
        return out;
    }
    u32 i = 0;
    while (i + 1 < rows && t.Region(i + 1) < key && t.Region(i + 1) >= t.Region(i)) ++i;
    if (i + 1 >= rows || t.Region(i + 1) < t.Region(i) || !interpolate) {
        for (u32 j = 0; j < t.n; ++j) out[j] = t.Param(i, j);
        return out;
    }
    const u32 span = t.Region(i + 1) - t.Region(i);
    const s32 w = static_cast<s32>(((key - t.Region(i)) * 1024u + span / 2u) / span);
    for (u32 j = 0; j < t.n; ++j)
        out[j] = static_cast<u32>(Linear(static_cast<s32>(t.Param(i, j)), static_cast<s32>(t.Param(i + 1, j)), w));
    return out;
}

inline s32 Interpolate(u32 x, u32 x0, u32 x1, s32 y0, s32 y1)
{
    if (x0 == x1 || y0 == y1) return y0;
    if (x0 < x1) {
        if (x <= x0) return y0;
        if (x >= x1) return y1;
        return Linear(y0, y1, static_cast<s32>(((x - x0) * 1024u) / (x1 - x0)));
    }
    if (x >= x0) return y0;
    if (x <= x1) return y1;
    return Linear(y1, y0, static_cast<s32>(((x - x1) * 1024u) / (x0 - x1)));
}

// Weight (Q8) of hi against lo for (rg, bg). Outside the sources' R/G range this system's routine
// names the end source itself (by value, wherever the lists store it) with weight 0, where the
// written rule keeps index count - 1 of the stored order: an unsorted calibration would blend
// toward a source that is not the end one.
inline u32 Wb_Dist(u32 rg, s32 bg, u32 *lo, u32 *hi, const u32 *sortedRg, const u32 *sortedBg, const u32 *rgList,
                   const u32 *bgList, u32 count)
{
    *lo = *hi = count - 1;
    u32 k = 0;
    while (k < count && sortedRg[k] < rg) ++k;
    if (k == 0 || k == count) {
        const u32 end = sortedRg[k == 0 ? 0 : count - 1];
        for (u32 j = 0; j < count; ++j)
            if (rgList[j] == end) *hi = j;
        *lo = *hi;
        return 0;
    }
    for (u32 j = 0; j < count; ++j) {
        if (rgList[j] == sortedRg[k])
            *hi = j;
        else if (rgList[j] == sortedRg[k - 1])
            *lo = j;
    }
    const s32 sr = static_cast<s32>(sortedRg[count - 1] - sortedRg[0]);
    const s32 sb = static_cast<s32>(sortedBg[count - 1] - sortedBg[0]);
    auto dist = [&](u32 i) {
        const s32 a = 256 * std::abs(static_cast<s32>(rg) - static_cast<s32>(rgList[i]));
        const s32 b = 256 * std::abs(bg - static_cast<s32>(bgList[i]));
        return (sr != 0 ? a / sr : a) + (sb != 0 ? b / sb : b);
    };
    if (*lo == *hi) return 0;
    const s32 dl = dist(*lo), dh = dist(*hi);
    if (dl + dh == 0) return 0;
    return static_cast<u32>(256 * dl / (dl + dh));
}

inline u32 Step(u32 code) { return code == 0 ? 0u : 1u << ((code > 11 ? 11 : code) - 1); }

}  // namespace rcref

namespace rcref {

// Motion detection's delays: one row (lines, pixels) of a stage by pixel mode (0: one pixel, 1:
// two, 2: LTDM), written from the delay tables; stage 17 is the motion path itself.
struct Mvd_Row {
    u32 l, p;
};
inline Mvd_Row Mvd_Delay_Row(u32 mode, u32 id)
{
    static const Mvd_Row base[18] = {{2, 16}, {9, 49}, {2, 17}, {0, 4},  {0, 2},  {0, 19}, {0, 7},  {1, 33}, {4, 40},
                                     {0, 3},  {0, 21}, {0, 3},  {0, 13}, {0, 8},  {0, 14}, {0, 56}, {4, 13}, {21, 98}};
    Mvd_Row r = base[id];
    if (mode == 2 && id == 7) r.l = 2;
    if (mode == 2 && id == 16) r.l = 8;
    if (mode == 1 && id == 16) r.p = 11;
    return r;
}

// The image path's delay over the 17 stages for TOP's enable words 0x83C00000 and 0x83C00004 and
// the counted stages of 0x83C000E8: an enabled stage adds its row, a disabled one a pixel.
inline Mvd_Row Mvd_Path(u32 mode, u32 t00, u32 t04, u32 tE8)
{
    static const s32 counted[17] = {7, 9, 11, -1, 12, 13, 14, 15, -1, 16, 17, 18, 20, 19, -1, 21, 22};
    static const u32 enWord[17] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4};
    static const u32 enBit[17] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 1, 2, 3, 26, 5, 4, 6};
    Mvd_Row sum{0, 0};
    for (u32 s = 0; s < 17; ++s) {
        if (counted[s] >= 0 && ((tE8 >> counted[s]) & 1u) == 0) continue;
        const u32 w = enWord[s] == 0 ? t00 : t04;
        if ((w >> enBit[s]) & 1u) {
            sum.l += Mvd_Delay_Row(mode, s).l;
            sum.p += Mvd_Delay_Row(mode, s).p;
        } else {
            sum.p += 1;
        }
    }
    return sum;
}

// Whether the motion path can be delayed to the image path (path at least as long).
inline bool Mvd_On(const Mvd_Row &path, const Mvd_Row &mv) { return path.l > mv.l || (path.l == mv.l && path.p >= mv.p); }

}  // namespace rcref
