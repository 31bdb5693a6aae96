// Integer IQ routines shared by the ISP blocks and the 3A algorithms.
#include "iq_utils.h"

#include <cstdint>
#include <cstring>

#include "log.h"

// Weights and distances are formed in wider types so a large key span or a far white point gives
// the true value instead of a wrapped one; the interpolation itself keeps the 32-bit arithmetic
// the blocks and the 3A are tuned for.
typedef unsigned __int128 u128;

static constexpr u32 s_knotLength[IQ_KNOT_INDEX_MAX + 1] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};

static u32 Knot_Length(u32 index)
{
    if (index > IQ_KNOT_INDEX_MAX) {
        LOG_WARN(LOG_FW, "knot index %u out of range, use %u", index, IQ_KNOT_INDEX_MAX);
        index = IQ_KNOT_INDEX_MAX;
    }
    return s_knotLength[index];
}

s32 Linear_Interp(s32 a, s32 b, s32 w, u32 shift)
{
    if (shift >= 32) {
        LOG_ERR(LOG_FW, "Error! res = %d. shift %u", RET_BAD_VALUE, shift);
        return a;
    }
    // The 32-bit sum wraps as two's complement (as the tables are tuned for), then shifts arithmetically.
    u32 half = shift != 0 ? 1u << (shift - 1) : 0;
    u32 sum = (static_cast<u32>(a) << shift) + (static_cast<u32>(b) - static_cast<u32>(a)) * static_cast<u32>(w) + half;
    return static_cast<s32>(sum) >> shift;
}

u32 Linear_Interp_3A(u32 a, u32 b, u32 w, u32 shift)
{
    if (shift >= 32) {
        LOG_ERR(LOG_FW, "Error! res = %d. shift %u", RET_BAD_VALUE, shift);
        return a;
    }
    u32 half = shift != 0 ? 1u << (shift - 1) : 0;
    u32 sum = a >= b ? (a << shift) - (a - b) * w + half : (a << shift) + (b - a) * w + half;
    return sum >> shift;
}

// Truncated Q10 weight of x inside (xl, xh); 0 < x - xl < xh - xl.
static u32 Interp_Weight(u32 x, u32 xl, u32 xh)
{
    return static_cast<u32>((static_cast<u64>(x - xl) << IQ_INTERP_SHIFT) / (xh - xl));
}

s32 Interpolate(u32 x, u32 x0, u32 x1, s32 y0, s32 y1)
{
    if (x0 == x1 || y0 == y1) return y0;
    if (x0 < x1) {
        if (x <= x0) return y0;
        if (x >= x1) return y1;
        return Linear_Interp(y0, y1, static_cast<s32>(Interp_Weight(x, x0, x1)), IQ_INTERP_SHIFT);
    }
    if (x >= x0) return y0;
    if (x <= x1) return y1;
    return Linear_Interp(y1, y0, static_cast<s32>(Interp_Weight(x, x1, x0)), IQ_INTERP_SHIFT);
}

u32 Interpolate_3A(u32 x, u32 x0, u32 x1, u32 y0, u32 y1)
{
    if (x0 == x1 || y0 == y1) return y0;
    if (x0 < x1) {
        if (x <= x0) return y0;
        if (x >= x1) return y1;
        return Linear_Interp_3A(y0, y1, Interp_Weight(x, x0, x1), IQ_INTERP_SHIFT);
    }
    if (x >= x0) return y0;
    if (x <= x1) return y1;
    return Linear_Interp_3A(y1, y0, Interp_Weight(x, x1, x0), IQ_INTERP_SHIFT);
}

// Where a key falls in a dynamic table: the row to copy, or the row to blend with the next one.
typedef struct {
    u32 row;
    bool blend;  // the key lies above row's region and at or below the next row's
} dyn_pick_t;

static inline u32 Dyn_Region(const u32 *table, u32 n, u32 row) { return table[1 + row * (n + 1)]; }
static inline const u32 *Dyn_Params(const u32 *table, u32 n, u32 row) { return &table[2 + row * (n + 1)]; }

// The walk both twins share: move up while the next row exists, lies below the key and does not
// fall below the current row; a falling region ends the walk.
static dyn_pick_t Dyn_Walk(const u32 *table, u32 n, u32 key)
{
    // The count comes from a parameter file; a table never holds more rows than this.
    u32 rows = table[0] < IQ_DYN_TABLE_ROWS ? table[0] : IQ_DYN_TABLE_ROWS;
    if (rows == 0 || key <= Dyn_Region(table, n, 0)) return {0, false};
    u32 i = 0;
    while (i + 1 < rows && Dyn_Region(table, n, i + 1) < key &&
           Dyn_Region(table, n, i + 1) >= Dyn_Region(table, n, i)) {
        i++;
    }
    bool blend = i + 1 < rows && Dyn_Region(table, n, i + 1) >= Dyn_Region(table, n, i);
    return {i, blend};
}

s32 Calculate_Dynamic_Parameters(u32 *dst, const u32 *table, u32 n, u32 key, u8 interpolate)
{
    if (dst == nullptr || table == nullptr) {
        LOG_ERR(LOG_FW, "Error! res = %d. dst %p, table %p", RET_BAD_VALUE, static_cast<void *>(dst),
                static_cast<const void *>(table));
        return RET_BAD_VALUE;
    }
    if (interpolate == 0) {
        // Switch rows slightly early; a key near the top of the range stays at the top.
        u32 raise = key / 20;
        key = key > UINT32_MAX - raise ? UINT32_MAX : key + raise;
    }
    dyn_pick_t pick = Dyn_Walk(table, n, key);
    const u32 *lo = Dyn_Params(table, n, pick.row);
    if (!pick.blend || interpolate == 0) {
        if (n != 0) memcpy(dst, lo, n * sizeof(u32));
        return RET_OK;
    }
    u32 r0 = Dyn_Region(table, n, pick.row);
    u32 span = Dyn_Region(table, n, pick.row + 1) - r0;
    const u32 *hi = Dyn_Params(table, n, pick.row + 1);
    s32 w = static_cast<s32>(((static_cast<u64>(key - r0) << IQ_INTERP_SHIFT) + span / 2) / span);
    for (u32 j = 0; j < n; j++) {
        dst[j] = static_cast<u32>(Linear_Interp(static_cast<s32>(lo[j]), static_cast<s32>(hi[j]), w, IQ_INTERP_SHIFT));
    }
    return RET_OK;
}

s32 Calculate_Dynamic_Parameters_3A(u32 *dst, const u32 *table, u32 n, u32 key, u8 interpolate)
{
    if (dst == nullptr || table == nullptr) {
        LOG_ERR(LOG_FW, "Error! res = %d. dst %p, table %p", RET_BAD_VALUE, static_cast<void *>(dst),
                static_cast<const void *>(table));
        return RET_BAD_VALUE;
    }
    dyn_pick_t pick = Dyn_Walk(table, n, key);
    const u32 *lo = Dyn_Params(table, n, pick.row);
    if (!pick.blend || interpolate == 0) {
        if (n != 0) memcpy(dst, lo, n * sizeof(u32));
        return RET_OK;
    }
    u32 r0 = Dyn_Region(table, n, pick.row);
    u32 w = Interp_Weight(key, r0, Dyn_Region(table, n, pick.row + 1));
    const u32 *hi = Dyn_Params(table, n, pick.row + 1);
    for (u32 j = 0; j < n; j++) dst[j] = Linear_Interp_3A(lo[j], hi[j], w, IQ_INTERP_SHIFT);
    return RET_OK;
}

u32 C4_to_C5_Log2_Int(u32 v)
{
    u32 bits = 0;
    while (v != 0) {
        bits++;
        v >>= 1;
    }
    return bits;
}

u8 Get_Bit_Depth(u32 v)
{
    u32 bits = C4_to_C5_Log2_Int(v);
    return static_cast<u8>(bits != 0 ? bits : 1);
}

static bool Knots_Given(const u32 *T1, const u32 *T2, const u32 *T3, const u32 *T4)
{
    if (T1 != nullptr && T2 != nullptr && T3 != nullptr && T4 != nullptr) return true;
    LOG_ERR(LOG_FW, "Error! res = %d. knots %p %p %p %p", RET_BAD_VALUE, static_cast<const void *>(T1),
            static_cast<const void *>(T2), static_cast<const void *>(T3), static_cast<const void *>(T4));
    return false;
}

u32 Four_To_Five_Curve(u32 t1, u32 k1, u32 k2, u32 *T1, u32 *T2, u32 *T3, u32 *T4)
{
    if (!Knots_Given(T1, T2, T3, T4)) return 0;
    *T1 = t1;
    *T2 = t1 + Knot_Length(k1);
    *T3 = *T2;
    *T4 = *T2 + Knot_Length(k2);
    return *T4;
}

u32 Four_To_Five_Curve_Ver2(u32 t1, u32 k1, u32 mid, u32 k2, u32 *T1, u32 *T2, u32 *T3, u32 *T4)
{
    if (!Knots_Given(T1, T2, T3, T4)) return 0;
    *T1 = t1;
    *T2 = t1 + Knot_Length(k1);
    *T3 = *T2 + mid;
    *T4 = *T3 + Knot_Length(k2);
    return *T4;
}

u32 Get_Stage_1_To_Cal_Curve(u32 t1, u32 *T1, u32 *T2, u32 *T3, u32 *T4)
{
    if (!Knots_Given(T1, T2, T3, T4)) return 0;
    return Four_To_Five_Curve_Ver2(t1, C4_to_C5_Log2_Int(*T2 - *T1), *T3 - *T2, C4_to_C5_Log2_Int(*T4 - *T3), T1,
                                   T2, T3, T4);
}

u32 Get_Slope_1_To_Cal_Curve(u32 k1, u32 *T1, u32 *T2, u32 *T3, u32 *T4)
{
    if (!Knots_Given(T1, T2, T3, T4)) return 0;
    return Four_To_Five_Curve_Ver2(*T1, k1, *T3 - *T2, C4_to_C5_Log2_Int(*T4 - *T3), T1, T2, T3, T4);
}

u32 Get_Stage_2_To_Cal_Curve(u32 mid, u32 *T1, u32 *T2, u32 *T3, u32 *T4)
{
    if (!Knots_Given(T1, T2, T3, T4)) return 0;
    return Four_To_Five_Curve_Ver2(*T1, C4_to_C5_Log2_Int(*T2 - *T1), mid, C4_to_C5_Log2_Int(*T4 - *T3), T1, T2,
                                   T3, T4);
}

u32 Get_Slope_2_To_Cal_Curve(u32 k2, u32 *T1, u32 *T2, u32 *T3, u32 *T4)
{
    if (!Knots_Given(T1, T2, T3, T4)) return 0;
    return Four_To_Five_Curve_Ver2(*T1, C4_to_C5_Log2_Int(*T2 - *T1), *T3 - *T2, k2, T1, T2, T3, T4);
}

s32 Log2_Fixed_To_Fixed(u32 x, s32 offset, u32 f)
{
    if (f > 31) {
        LOG_ERR(LOG_FW, "Error! res = %d. fraction bits %u", RET_BAD_VALUE, f);
        return 0;
    }
    s64 result = -(static_cast<s64>(offset) * (s64{1} << f));
    if (x != 0) {
        u32 e = C4_to_C5_Log2_Int(x) - 1;
        u32 m = e > 15 ? x >> (e - 15) : x << (15 - e);  // mantissa with its top bit at bit 15
        s64 fraction = 0;
        for (u32 i = 0; i < f; i++) {
            u32 square = m * m;  // m < 2^16, so the square fits
            u32 bit = square >= 0x80000000u ? 1 : 0;
            fraction = (fraction << 1) | bit;
            m = bit != 0 ? square >> 16 : square >> 15;
        }
        result += (static_cast<s64>(e) << f) + fraction;
    }
    if (result > INT32_MAX) return INT32_MAX;
    if (result < INT32_MIN) return INT32_MIN;
    return static_cast<s32>(result);
}

static inline u32 Step_Toward(u32 current, u32 target, u32 step)
{
    return target > current ? current + step : current - step;
}

u32 Step_Converge(u32 divisor, u32 minStep, u32 current, u32 target)
{
    if (current == target) return target;
    u32 d = target > current ? target - current : current - target;
    if (d < minStep) return Step_Toward(current, target, 1);
    if (divisor == 0) return target;
    if (d < divisor) return Step_Toward(current, target, 1);
    return Step_Toward(current, target, d / divisor);
}

u32 Gain_Step_Converge(u32 divisor, u32 minStep, u32 current, u32 target)
{
    if (current == target) return target;
    u32 d = target > current ? target - current : current - target;
    if (d < minStep) return Step_Toward(current, target, 1);
    if (divisor == 0) return target;
    u32 half = divisor / 2;
    // A rounding sum that would pass 32 bits falls back to the truncated step.
    u32 step = d > UINT32_MAX - half ? d / divisor : (d + half) / divisor;
    if (step == 0) step = 1;
    return Step_Toward(current, target, step);
}

void ASC_Sort(u32 *values, u32 n)
{
    if (n < 2) return;
    if (values == nullptr) {
        LOG_ERR(LOG_FW, "Error! res = %d. values %p, n %u", RET_BAD_VALUE, static_cast<void *>(values), n);
        return;
    }
    for (u32 pass = 0; pass + 1 < n; pass++) {
        for (u32 j = 0; j + 1 < n - pass; j++) {
            if (values[j] > values[j + 1]) {
                u32 t = values[j];
                values[j] = values[j + 1];
                values[j + 1] = t;
            }
        }
    }
}

static inline s64 Abs_S64(s64 v) { return v < 0 ? -v : v; }

u32 Get_WBGain_Dist_Interp(u32 rg, s32 bg, u32 *lo, u32 *hi, const u32 *sortedRg, const u32 *sortedBg,
                           const u32 *rgList, const u32 *bgList, u32 count)
{
    if (lo == nullptr || hi == nullptr) {
        LOG_ERR(LOG_FW, "Error! res = %d. lo %p, hi %p", RET_BAD_VALUE, static_cast<void *>(lo),
                static_cast<void *>(hi));
        return 0;
    }
    // Callers index their lists with both results: with no source they stay on entry 0.
    *lo = 0;
    *hi = 0;
    if (count == 0) return 0;
    if (sortedRg == nullptr || sortedBg == nullptr || rgList == nullptr || bgList == nullptr) {
        LOG_ERR(LOG_FW, "Error! res = %d. lists %p %p %p %p", RET_BAD_VALUE, static_cast<const void *>(sortedRg),
                static_cast<const void *>(sortedBg), static_cast<const void *>(rgList),
                static_cast<const void *>(bgList));
        return 0;
    }

    u32 last = count - 1;
    u32 low = last;
    u32 high = last;
    u32 k = 0;
    while (k < count && sortedRg[k] < rg) k++;
    if (k == 0 || k == count) {
        // Outside the sources' R/G range: the end source alone, wherever the lists store it.
        u32 end = sortedRg[k == 0 ? 0 : last];
        for (u32 j = 0; j < count; j++) {
            if (rgList[j] == end) high = j;
        }
        low = high;
    } else {
        u32 upper = sortedRg[k];
        u32 lower = sortedRg[k - 1];
        for (u32 j = 0; j < count; j++) {
            if (rgList[j] == upper) {
                high = j;
            } else if (rgList[j] == lower) {
                low = j;
            }
        }
    }
    *lo = low;
    *hi = high;
    if (low == high) return 0;

    s64 spanRg = static_cast<s64>(sortedRg[last]) - static_cast<s64>(sortedRg[0]);
    s64 spanBg = static_cast<s64>(sortedBg[last]) - static_cast<s64>(sortedBg[0]);
    auto dist = [&](u32 i) {
        s64 dr = 256 * Abs_S64(static_cast<s64>(rg) - static_cast<s64>(rgList[i]));
        s64 db = 256 * Abs_S64(static_cast<s64>(bg) - static_cast<s64>(bgList[i]));
        if (spanRg != 0) dr /= spanRg;
        if (spanBg != 0) db /= spanBg;
        return dr + db;
    };
    s64 dLo = dist(low);
    s64 dHi = dist(high);
    s64 sum = dLo + dHi;
    if (sum <= 0) return 0;
    s64 w = 256 * dLo / sum;
    // Only unsorted "sorted" lists can leave the Q8 range.
    if (w < 0) return 0;
    if (w > IQ_WB_WEIGHT_ONE) return IQ_WB_WEIGHT_ONE;
    return static_cast<u32>(w);
}

u32 Get_WBGain_Dist_Interp_Use_Tol(u32 rg, u32 bg, u32 *first, u32 *second, const u32 *rgList,
                                   const u32 *bgList, const u32 *tolRg, const u32 *tolBg, u32 count)
{
    if (first == nullptr || second == nullptr) {
        LOG_ERR(LOG_FW, "Error! res = %d. first %p, second %p", RET_BAD_VALUE, static_cast<void *>(first),
                static_cast<void *>(second));
        return 0;
    }
    *first = 0;
    *second = 0;
    if (count == 0 || rgList == nullptr || bgList == nullptr || tolRg == nullptr || tolBg == nullptr) {
        LOG_ERR(LOG_FW, "Error! res = %d. count %u, lists %p %p %p %p", RET_BAD_VALUE, count,
                static_cast<const void *>(rgList), static_cast<const void *>(bgList),
                static_cast<const void *>(tolRg), static_cast<const void *>(tolBg));
        return 0;
    }

    // Exact squared distances; a zero coordinate (no white point, or an unset source) has none.
    constexpr u128 NONE = ~u128{0};
    auto square = [](u32 a, u32 b) {
        u128 d = a > b ? a - b : b - a;
        return d * d;
    };
    auto dist = [&](u32 i) {
        if (rg == 0 || bg == 0 || rgList[i] == 0 || bgList[i] == 0) return NONE;
        return square(bg, bgList[i]) + square(rg, rgList[i]);
    };
    auto tol = [&](u32 i) { return u128{tolRg[i]} * tolRg[i] + u128{tolBg[i]} * tolBg[i]; };

    u32 e = 0;
    u128 de = dist(0);
    for (u32 i = 1; i < count; i++) {
        u128 d = dist(i);
        if (d < de) {
            e = i;
            de = d;
        }
    }
    *first = e;
    *second = e;
    // No source has a distance: stay on the nearest (the first) alone.
    if (de == NONE) return 0;

    u32 last = count - 1;
    if ((e == last && rgList[e] - tolRg[e] < rg) || (e == 0 && e != last && bgList[e] - tolBg[e] < bg)) return 0;
    u128 te = tol(e);
    if (de <= te) return 0;

    u32 s = e;
    u128 ds = NONE;
    for (u32 i = 0; i < count; i++) {
        if (i == e) continue;
        u128 d = dist(i);
        if (d != NONE && d < ds) {
            s = i;
            ds = d;
        }
    }
    if (s == e) ds = de;
    *second = s;

    u128 ts = tol(s);
    if (ds <= ts) return IQ_WB_WEIGHT_ONE;
    u128 l = de - te;
    u128 den = l + (ds - ts);
    u128 num = l * IQ_WB_WEIGHT_ONE;
    u128 rounded = num + den / 2;
    // Rounded while the sum fits 32 bits, truncated beyond (l < den keeps both within 0..256).
    return static_cast<u32>(rounded > UINT32_MAX ? num / den : rounded / den);
}

// Samples left after decimating by (hSkip + 1) x (vSkip + 1), rounding each side up.
static u32 Skip_Samples(u16 width, u16 height, u32 hSkip, u32 vSkip)
{
    return ((width + hSkip) / (hSkip + 1)) * ((height + vSkip) / (vSkip + 1));
}

s32 Find_Minimum_HSkip_VSkip(u16 width, u16 height, u8 maxSkip, u32 limit, u8 *hSkip, u8 *vSkip)
{
    if (hSkip == nullptr || vSkip == nullptr) {
        LOG_ERR(LOG_ISP, "Error! res = %d. hSkip %p, vSkip %p", RET_BAD_VALUE, static_cast<void *>(hSkip),
                static_cast<void *>(vSkip));
        return RET_BAD_VALUE;
    }
    u32 h = *hSkip;
    u32 v = *vSkip;
    if (Skip_Samples(width, height, h, v) >= limit) {
        for (u32 step = 1;; step++) {
            if (step % 3 == 0) {
                if (v < maxSkip) v++;
            } else {
                if (h < maxSkip) h++;
            }
            // The range test comes first: at the largest skips the search ends even when they fit.
            if (h >= maxSkip && v >= maxSkip) {
                LOG_WARN(LOG_ISP, "hSkip and vSkip will out of range (%d), hSkip:%d, vSkip:%d", maxSkip,
                         static_cast<s32>(h), static_cast<s32>(v));
                break;
            }
            if (Skip_Samples(width, height, h, v) < limit) break;
        }
    }
    *hSkip = static_cast<u8>(h);
    *vSkip = static_cast<u8>(v);
    return RET_OK;
}
