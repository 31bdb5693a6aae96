#pragma once
// Integer IQ routines shared by the ISP blocks and the 3A algorithms: parameter rows of dynamic
// tables by gain or lux index, clamped linear interpolation, four-knot curves, fixed-point log2,
// convergence steps, white-balance distance weights, sorting and statistics skip factors.
//
// Every routine is pure and runs on the caller's thread. The `_3A` twins are the 3A's: they compute
// unsigned with a logical shift where their twins compute signed with an arithmetic shift, so the
// two give different results once an intermediate value passes 2^31 (for example a falling pair of
// parameters that crosses zero).
#include "os_types.h"

// A dynamic table as these routines read it, in 32-bit words: word 0 is the number of valid rows,
// then IQ_DYN_TABLE_ROWS rows of (n + 1) words each: a region value (gain, exposure or lux key)
// followed by n parameter words. A valid-row count above the table's rows is clamped to them.
constexpr u32 IQ_DYN_TABLE_ROWS = 15;

// Interpolation weights have 10 fractional bits (1024 = the upper end).
constexpr u32 IQ_INTERP_SHIFT = 10;
constexpr u32 IQ_INTERP_ONE = 1u << IQ_INTERP_SHIFT;

// White-balance distance weights have 8 fractional bits (256 = all of the second source).
constexpr u32 IQ_WB_WEIGHT_ONE = 256;

// Segment lengths of the four-knot curves by index: 0, 1, 2, 4, ..., 1024 (index k >= 1 is 2^(k-1)).
// A larger index reads as the largest, with a warning.
constexpr u32 IQ_KNOT_INDEX_MAX = 11;

// (a * 2^shift + (b - a) * w + 2^(shift-1)) >> shift in signed 32-bit arithmetic, arithmetic shift:
// the rounded point between a (w = 0) and b (w = 2^shift).
s32 Linear_Interp(s32 a, s32 b, s32 w, u32 shift);
// The same in unsigned 32-bit arithmetic with a logical shift.
u32 Linear_Interp_3A(u32 a, u32 b, u32 w, u32 shift);

// Clamped interpolation through (x0, y0) and (x1, y1); x compared unsigned, weight truncated (Q10).
s32 Interpolate(u32 x, u32 x0, u32 x1, s32 y0, s32 y1);
u32 Interpolate_3A(u32 x, u32 x0, u32 x1, u32 y0, u32 y1);

// Writes the n parameter words that `key` selects from a dynamic table. Without the interpolate
// flag the key is first raised by key / 20, so a row is taken once the key is within about 5 percent
// below its region; with it, the two bracketing rows are blended with a rounded Q10 weight.
// Returns RET_OK, or RET_BAD_VALUE for a missing table or destination.
s32 Calculate_Dynamic_Parameters(u32 *dst, const u32 *table, u32 n, u32 key, u8 interpolate);
// The 3A's walk: no raise of the key, a truncated weight and unsigned interpolation.
s32 Calculate_Dynamic_Parameters_3A(u32 *dst, const u32 *table, u32 n, u32 key, u8 interpolate);

// Bit length of v (0 for 0, 1 for 1, k + 1 for 2^k .. 2^(k+1) - 1).
u32 C4_to_C5_Log2_Int(u32 v);
// The same but at least 1.
u8 Get_Bit_Depth(u32 v);

// Knots of a curve from a start, a first segment index and a last segment index (T2 = T3).
// Returns T4; the four knot pointers are required (0 and nothing written without them).
u32 Four_To_Five_Curve(u32 t1, u32 k1, u32 k2, u32 *T1, u32 *T2, u32 *T3, u32 *T4);
// Knots with a free middle length between T2 and T3. Returns T4.
u32 Four_To_Five_Curve_Ver2(u32 t1, u32 k1, u32 mid, u32 k2, u32 *T1, u32 *T2, u32 *T3, u32 *T4);

// Knot editors: each recomputes T1..T4 in place from the current knots with one quantity changed
// (start, first segment index, middle length, last segment index) and returns the new T4.
u32 Get_Stage_1_To_Cal_Curve(u32 t1, u32 *T1, u32 *T2, u32 *T3, u32 *T4);
u32 Get_Slope_1_To_Cal_Curve(u32 k1, u32 *T1, u32 *T2, u32 *T3, u32 *T4);
u32 Get_Stage_2_To_Cal_Curve(u32 mid, u32 *T1, u32 *T2, u32 *T3, u32 *T4);
u32 Get_Slope_2_To_Cal_Curve(u32 k2, u32 *T1, u32 *T2, u32 *T3, u32 *T4);

// log2(x) with f fractional bits, minus offset * 2^f (x = 0 gives -(offset * 2^f)). f is at most 31;
// a result beyond the 32-bit range saturates.
s32 Log2_Fixed_To_Fixed(u32 x, s32 offset, u32 f);

// Next value from current toward target: a step of d / divisor (truncated), one step of 1 while the
// distance d is below minStep or below the divisor, the target itself when the divisor is 0.
u32 Step_Converge(u32 divisor, u32 minStep, u32 current, u32 target);
// As Step_Converge with a rounded step (d / divisor when the rounding sum passes 32 bits), at least 1.
u32 Gain_Step_Converge(u32 divisor, u32 minStep, u32 current, u32 target);

// Ascending bubble sort in place (equal values keep their order).
void ASC_Sort(u32 *values, u32 n);

// Weight (Q8, 0..256) of calibration source *hi against *lo for the white point (rg, bg); the lists
// give each source's R/G and B/G in their stored order, the sorted lists the same values ascending.
// Outside the sources' R/G range both indices name the end source and the weight is 0; with no
// source both indices are 0.
u32 Get_WBGain_Dist_Interp(u32 rg, s32 bg, u32 *lo, u32 *hi, const u32 *sortedRg, const u32 *sortedBg,
                           const u32 *rgList, const u32 *bgList, u32 count);
// Weight (Q8) of *second against the nearest source *first, with per-source tolerances. Inside the
// nearest source's tolerance, at the outer ends, or when no source has a distance (a zero coordinate),
// both are the nearest source and the weight is 0.
u32 Get_WBGain_Dist_Interp_Use_Tol(u32 rg, u32 bg, u32 *first, u32 *second, const u32 *rgList,
                                   const u32 *bgList, const u32 *tolRg, const u32 *tolBg, u32 count);

// Raises the statistics skip factors (decimation minus 1) from their given values until
// ceil(width / (hSkip + 1)) * ceil(height / (vSkip + 1)) is below limit: hSkip on two steps of three,
// vSkip on every third, each up to maxSkip; stops with a warning once both are at maxSkip.
// Returns RET_OK, or RET_BAD_VALUE for a missing skip pointer.
s32 Find_Minimum_HSkip_VSkip(u16 width, u16 height, u8 maxSkip, u32 limit, u8 *hSkip, u8 *vSkip);
