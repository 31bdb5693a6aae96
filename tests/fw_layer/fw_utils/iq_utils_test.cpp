// IQ routines: dynamic-table rows, interpolation twins, curves, log2, convergence, white-balance
// weights and statistics skips.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "iq_utils.h"
#include "log.h"

namespace {

struct DynRow {
    u32 region;
    std::vector<u32> params;
};

// A dynamic table in its word layout: valid-row count, then 15 rows of region + n parameters.
// `extraRows` adds rows beyond the table's 15 (a neighbouring record in memory).
std::vector<u32> Make_Table(u32 validSize, const std::vector<DynRow> &rows, u32 n, u32 extraRows = 0)
{
    std::vector<u32> t(1 + (IQ_DYN_TABLE_ROWS + extraRows) * (n + 1), 0);
    t[0] = validSize;
    for (size_t i = 0; i < rows.size(); i++) {
        t[1 + i * (n + 1)] = rows[i].region;
        for (u32 j = 0; j < n; j++) t[2 + i * (n + 1) + j] = rows[i].params[j];
    }
    return t;
}

std::vector<u32> Dyn(const std::vector<u32> &table, u32 n, u32 key, u8 interpolate, bool threeA)
{
    std::vector<u32> out(n, 0xDEADBEEF);
    s32 ret = threeA ? Calculate_Dynamic_Parameters_3A(out.data(), table.data(), n, key, interpolate)
                     : Calculate_Dynamic_Parameters(out.data(), table.data(), n, key, interpolate);
    EXPECT_EQ(ret, RET_OK);
    return out;
}

constexpr u32 U(s32 v) { return static_cast<u32>(v); }

}  // namespace

// ---- Linear interpolation and its twins ----

TEST(LinearInterp, SignedAndUnsignedTwinsOnRisingFallingAndSignCrossingPairs)
{
    struct Case {
        s32 a, b, w;
        s32 expSigned;
        u32 exp3A;
    };
    const Case cases[] = {
        {0, 1024, 512, 512, 512},
        {0, 1, 512, 1, 1},                         // rounds half up
        {10, 20, 0, 10, 10},                       // w = 0 gives a
        {10, 20, 1024, 20, 20},                    // w = 2^s gives b
        {100, 50, 512, 75, 75},                    // small falling pair: both agree
        {0, -10, 512, -5, 4194299u},               // falling through zero: arithmetic vs logical shift
        {5, -7, 1024, -7, 4194297u},               // the signed twin lands exactly on a negative b
        {3000000, 2000000, 512, -1694304, 2500000u},  // large falling pair: the 32-bit signed sum turns negative
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " -> " << c.b << " w " << c.w);
        EXPECT_EQ(Linear_Interp(c.a, c.b, c.w, 10), c.expSigned);
        EXPECT_EQ(Linear_Interp_3A(U(c.a), U(c.b), U(c.w), 10), c.exp3A);
    }
}

TEST(LinearInterp, ShiftOfZeroHasNoRoundingTermAndAnOversizedShiftKeepsA)
{
    EXPECT_EQ(Linear_Interp(10, 20, 1, 0), 20);
    EXPECT_EQ(Linear_Interp_3A(10, 20, 1, 0), 20u);
    EXPECT_EQ(Linear_Interp(7, 20, 1, 32), 7);
    EXPECT_EQ(Linear_Interp_3A(7, 20, 1, 40), 7u);
}

TEST(Interpolate, ClampsAndInterpolatesWithATruncatedWeight)
{
    struct Case {
        u32 x, x0, x1;
        s32 y0, y1;
        s32 exp;
    };
    const Case cases[] = {
        {50, 10, 10, 3, 9, 3},         // x0 = x1: y0
        {50, 0, 100, 7, 7, 7},         // y0 = y1: y0
        {0, 10, 100, 0, 1000, 0},      // rising x: below x0
        {10, 10, 100, 0, 1000, 0},
        {100, 10, 100, 0, 1000, 1000}, // at x1
        {500, 10, 100, 0, 1000, 1000},
        {50, 0, 100, 0, 1000, 500},
        {2, 0, 3, 0, 3000, 1998},      // weight 682 truncated (683 would give 2001)
        {25, 100, 0, 0, 1000, 750},    // falling x: mirrored ends
        {100, 100, 0, 0, 1000, 0},
        {0, 100, 0, 0, 1000, 1000},
        {50, 0, 100, 0, -1000, -500},
        {1u << 27, 0, 1u << 28, 0, 1000, 500},  // a span beyond 2^22 keeps its weight
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " (" << c.x0 << ", " << c.x1 << ")");
        EXPECT_EQ(Interpolate(c.x, c.x0, c.x1, c.y0, c.y1), c.exp);
        if (c.y0 >= 0 && c.y1 >= 0) {
            EXPECT_EQ(Interpolate_3A(c.x, c.x0, c.x1, U(c.y0), U(c.y1)), U(c.exp));
        }
    }
    // Unsigned values: the 3A twin treats 0 .. 0xFFFFFC18 as a rising pair.
    EXPECT_EQ(Interpolate_3A(50, 0, 100, 0, U(-1000)), 4193804u);
}

// ---- Dynamic tables ----

TEST(DynamicParams, SwitchModeRaisesTheKeyByFivePercent)
{
    auto t = Make_Table(2, {{100, {11}}, {200, {22}}}, 1);
    EXPECT_EQ(Dyn(t, 1, 191, 0, false)[0], 11u);  // 191 + 9 = 200: still row 0
    EXPECT_EQ(Dyn(t, 1, 192, 0, false)[0], 22u);  // 192 + 9 = 201: row 1
    // The 3A twin has no raise: the last row whose region is below the key.
    EXPECT_EQ(Dyn(t, 1, 192, 0, true)[0], 11u);
    EXPECT_EQ(Dyn(t, 1, 200, 0, true)[0], 11u);
    EXPECT_EQ(Dyn(t, 1, 201, 0, true)[0], 22u);
    // Only the low byte of the flag counts: 0x100 passed as the flag is 0.
    EXPECT_EQ(Dyn(t, 1, 192, static_cast<u8>(0x100u), false)[0], 22u);
}

TEST(DynamicParams, RaisedKeyNearTheTopSaturatesInsteadOfWrapping)
{
    auto t = Make_Table(2, {{100, {11}}, {0xF0000000u, {22}}}, 1);
    EXPECT_EQ(Dyn(t, 1, 0xFFFFFFF0u, 0, false)[0], 22u);
}

TEST(DynamicParams, EndsAndEmptyTableGiveTheBoundaryRows)
{
    auto t = Make_Table(3, {{100, {1, 10}}, {200, {2, 20}}, {300, {3, 30}}}, 2);
    for (bool threeA : {false, true}) {
        for (u8 interp : {u8{0}, u8{1}}) {
            SCOPED_TRACE(testing::Message() << "3A " << threeA << " interp " << int(interp));
            EXPECT_EQ(Dyn(t, 2, 0, interp, threeA), (std::vector<u32>{1, 10}));
            EXPECT_EQ(Dyn(t, 2, 100, interp, threeA), (std::vector<u32>{1, 10}));
            EXPECT_EQ(Dyn(t, 2, 5000, interp, threeA), (std::vector<u32>{3, 30}));
        }
    }
    auto empty = Make_Table(0, {{100, {1, 10}}, {200, {2, 20}}}, 2);
    EXPECT_EQ(Dyn(empty, 2, 5000, 1, false), (std::vector<u32>{1, 10}));
    EXPECT_EQ(Dyn(empty, 2, 5000, 1, true), (std::vector<u32>{1, 10}));
}

TEST(DynamicParams, KeyEqualToARegionGivesExactlyThatRowWhenInterpolating)
{
    auto t = Make_Table(3, {{100, {1, U(5)}}, {200, {2, U(-7)}}, {300, {3, U(-100)}}}, 2);
    EXPECT_EQ(Dyn(t, 2, 200, 1, false), (std::vector<u32>{2, U(-7)}));
    EXPECT_EQ(Dyn(t, 2, 300, 1, false), (std::vector<u32>{3, U(-100)}));
    EXPECT_EQ(Dyn(t, 2, 200, 1, true)[0], 2u);
    EXPECT_EQ(Dyn(t, 2, 300, 1, true)[0], 3u);
}

TEST(DynamicParams, FallingRegionStopsTheWalk)
{
    auto t = Make_Table(4, {{100, {1}}, {200, {2}}, {150, {3}}, {300, {4}}}, 1);
    for (bool threeA : {false, true}) {
        for (u8 interp : {u8{0}, u8{1}}) {
            SCOPED_TRACE(testing::Message() << "3A " << threeA << " interp " << int(interp));
            EXPECT_EQ(Dyn(t, 1, 250, interp, threeA)[0], 2u);
            EXPECT_EQ(Dyn(t, 1, 1000, interp, threeA)[0], 2u);
        }
    }
}

TEST(DynamicParams, InterpolationWeightIsRoundedForBlocksAndTruncatedFor3A)
{
    auto t = Make_Table(2, {{1000, {0}}, {1003, {3000}}}, 1);
    // key 1002: (2 * 1024 + 1) / 3 = 683 against 2048 / 3 = 682.
    EXPECT_EQ(Dyn(t, 1, 1002, 1, false)[0], 2001u);
    EXPECT_EQ(Dyn(t, 1, 1002, 1, true)[0], 1998u);
}

TEST(DynamicParams, SignedAnd3ATwinsDifferOnFallingPairsThatLeaveTheSignRange)
{
    // Columns: a rising pair, a small falling pair, a pair falling through zero, a large falling pair.
    auto t = Make_Table(2, {{1000, {10, 100, 0, 3000000}}, {2000, {20, 50, U(-10), 2000000}}}, 4);
    // key 1500: weight 512 in both twins.
    EXPECT_EQ(Dyn(t, 4, 1500, 1, false), (std::vector<u32>{15, 75, U(-5), U(-1694304)}));
    EXPECT_EQ(Dyn(t, 4, 1500, 1, true), (std::vector<u32>{15, 75, 4194299u, 2500000u}));
}

TEST(DynamicParams, WideRegionSpanKeepsItsWeight)
{
    auto t = Make_Table(2, {{1000, {0}}, {1000 + (1u << 24), {1000}}}, 1);
    EXPECT_EQ(Dyn(t, 1, 1000 + (1u << 23), 1, false)[0], 500u);
    EXPECT_EQ(Dyn(t, 1, 1000 + (1u << 23), 1, true)[0], 500u);
}

TEST(DynamicParams, RowCountAboveTheTableIsClampedToFifteenRows)
{
    // The words after the 15 rows hold a 16th "row" with a higher region: it must never be read.
    std::vector<DynRow> rows;
    for (u32 i = 0; i < IQ_DYN_TABLE_ROWS + 1; i++) rows.push_back({100 * (i + 1), {i}});
    for (u32 count : {16u, 0xFFFFFFFFu}) {
        auto t = Make_Table(count, rows, 1, 1);
        for (bool threeA : {false, true}) {
            for (u8 interp : {u8{0}, u8{1}}) {
                SCOPED_TRACE(testing::Message() << "count " << count << " 3A " << threeA);
                EXPECT_EQ(Dyn(t, 1, 100000, interp, threeA)[0], 14u);
            }
        }
    }
}

TEST(DynamicParams, MissingTableOrDestinationIsRefused)
{
    auto t = Make_Table(1, {{100, {1}}}, 1);
    u32 out = 77;
    EXPECT_EQ(Calculate_Dynamic_Parameters(nullptr, t.data(), 1, 5, 1), RET_BAD_VALUE);
    EXPECT_EQ(Calculate_Dynamic_Parameters(&out, nullptr, 1, 5, 1), RET_BAD_VALUE);
    EXPECT_EQ(Calculate_Dynamic_Parameters_3A(nullptr, t.data(), 1, 5, 1), RET_BAD_VALUE);
    EXPECT_EQ(Calculate_Dynamic_Parameters_3A(&out, nullptr, 1, 5, 1), RET_BAD_VALUE);
    EXPECT_EQ(out, 77u);
}

// ---- Bit lengths and four-knot curves ----

TEST(Curves, BitLengthAndBitDepth)
{
    struct Case {
        u32 v, bits;
        u8 depth;
    };
    const Case cases[] = {{0, 0, 1}, {1, 1, 1}, {2, 2, 2}, {3, 2, 2}, {4, 3, 3}, {7, 3, 3}, {8, 4, 4},
                          {1023, 10, 10}, {1024, 11, 11}, {0x80000000u, 32, 32}, {0xFFFFFFFFu, 32, 32}};
    for (const Case &c : cases) {
        EXPECT_EQ(C4_to_C5_Log2_Int(c.v), c.bits) << c.v;
        EXPECT_EQ(Get_Bit_Depth(c.v), c.depth) << c.v;
    }
}

TEST(Curves, KnotsFromSegmentIndices)
{
    u32 T1 = 0, T2 = 0, T3 = 0, T4 = 0;
    EXPECT_EQ(Four_To_Five_Curve(100, 3, 5, &T1, &T2, &T3, &T4), 120u);
    EXPECT_EQ((std::vector<u32>{T1, T2, T3, T4}), (std::vector<u32>{100, 104, 104, 120}));
    EXPECT_EQ(Four_To_Five_Curve(100, 0, 11, &T1, &T2, &T3, &T4), 1124u);
    EXPECT_EQ((std::vector<u32>{T1, T2, T3, T4}), (std::vector<u32>{100, 100, 100, 1124}));
    EXPECT_EQ(Four_To_Five_Curve_Ver2(100, 3, 20, 5, &T1, &T2, &T3, &T4), 140u);
    EXPECT_EQ((std::vector<u32>{T1, T2, T3, T4}), (std::vector<u32>{100, 104, 124, 140}));
}

TEST(Curves, EditorsChangeOneQuantityAndKeepTheOthers)
{
    using Editor = u32 (*)(u32, u32 *, u32 *, u32 *, u32 *);
    struct Case {
        const char *name;
        Editor edit;
        u32 value;
        std::vector<u32> start, exp;
    };
    const std::vector<u32> base = {100, 104, 124, 140};  // indices 3 and 5, middle 20
    const Case cases[] = {
        {"stage 1", Get_Stage_1_To_Cal_Curve, 200, base, {200, 204, 224, 240}},
        {"slope 1", Get_Slope_1_To_Cal_Curve, 6, base, {100, 132, 152, 168}},
        {"stage 2", Get_Stage_2_To_Cal_Curve, 50, base, {100, 104, 154, 170}},
        {"slope 2", Get_Slope_2_To_Cal_Curve, 1, base, {100, 104, 124, 125}},
        // Segments that are not powers of two are rebuilt from their bit lengths (10 -> index 4 -> 8).
        {"stage 1 snaps", Get_Stage_1_To_Cal_Curve, 0, {100, 110, 110, 120}, {0, 8, 8, 16}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u32> k = c.start;
        EXPECT_EQ(c.edit(c.value, &k[0], &k[1], &k[2], &k[3]), c.exp[3]);
        EXPECT_EQ(k, c.exp);
    }
}

TEST(Curves, IndexBeyondTheTableReadsAsTheLargest)
{
    u32 T1 = 0, T2 = 0, T3 = 0, T4 = 0;
    EXPECT_EQ(Four_To_Five_Curve(0, 12, 40, &T1, &T2, &T3, &T4), 2048u);
    EXPECT_EQ(T2, 1024u);
    // Knots out of order give a 32-bit first segment: it reads as index 11, not past the table.
    std::vector<u32> k = {100, 90, 90, 100};
    EXPECT_EQ(Get_Stage_1_To_Cal_Curve(50, &k[0], &k[1], &k[2], &k[3]), 1082u);
    EXPECT_EQ(k, (std::vector<u32>{50, 1074, 1074, 1082}));
}

TEST(Curves, MissingKnotPointerWritesNothing)
{
    u32 T1 = 1, T2 = 2, T3 = 3;
    EXPECT_EQ(Four_To_Five_Curve(100, 3, 5, &T1, &T2, &T3, nullptr), 0u);
    EXPECT_EQ(Four_To_Five_Curve_Ver2(100, 3, 4, 5, nullptr, &T2, &T3, &T1), 0u);
    EXPECT_EQ(Get_Slope_2_To_Cal_Curve(4, &T1, nullptr, &T3, &T2), 0u);
    EXPECT_EQ((std::vector<u32>{T1, T2, T3}), (std::vector<u32>{1, 2, 3}));
}

// ---- Fixed-point log2 ----

TEST(Log2Fixed, ListedValuesAndOffset)
{
    EXPECT_EQ(Log2_Fixed_To_Fixed(8, 0, 4), 48);
    for (u32 f = 0; f <= 16; f++) EXPECT_EQ(Log2_Fixed_To_Fixed(1, 0, f), 0) << f;
    EXPECT_EQ(Log2_Fixed_To_Fixed(0, 3, 4), -48);
    EXPECT_EQ(Log2_Fixed_To_Fixed(0, 0, 8), 0);
    EXPECT_EQ(Log2_Fixed_To_Fixed(1024, 10, 4), 0);
    EXPECT_EQ(Log2_Fixed_To_Fixed(1u << 20, 0, 4), 320);  // mantissa shifted right
    EXPECT_EQ(Log2_Fixed_To_Fixed(3, 0, 8), 405);         // 1.58496 x 256 = 405.75, bits truncate
    EXPECT_EQ(Log2_Fixed_To_Fixed(2, 1, 31), 0);
    EXPECT_EQ(Log2_Fixed_To_Fixed(8, 0, 32), 0);          // refused
}

TEST(Log2Fixed, FractionBitsFollowTheTrueLogarithm)
{
    const u32 xs[] = {2, 3, 5, 7, 10, 100, 1000, 4095, 65535, 65536, 100000, 1234567, 0x7FFFFFFFu, 0xFFFFFFFFu};
    for (u32 f : {4u, 8u, 12u}) {
        for (u32 x : xs) {
            double exact = std::log2(static_cast<double>(x)) * std::ldexp(1.0, static_cast<int>(f));
            s32 got = Log2_Fixed_To_Fixed(x, 0, f);
            // The squaring keeps 16 bits of mantissa, so the fraction may trail by one unit.
            EXPECT_LE(got, exact + 1e-9) << x << " f " << f;
            EXPECT_GE(got, exact - 1.5) << x << " f " << f;
        }
    }
}

// ---- Convergence steps ----

TEST(StepConverge, StepsTowardTheTarget)
{
    struct Case {
        u32 divisor, minStep, current, target, exp;
    };
    const Case cases[] = {
        {4, 2, 100, 101, 101},  // distance below the minimum step: one step
        {4, 2, 100, 200, 125},  // 100 / 4
        {0, 2, 100, 200, 200},  // divisor 0: the target
        {4, 2, 7, 7, 7},
        {4, 2, 200, 100, 175},
        {50, 2, 100, 110, 101},  // distance below the divisor: one step
        {4, 5, 100, 97, 99},
        {3, 1, 0, 10, 3},        // truncated
        {2, 0, 0, 0xFFFFFFFFu, 0x7FFFFFFFu},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Step_Converge(c.divisor, c.minStep, c.current, c.target), c.exp)
            << c.divisor << " " << c.minStep << " " << c.current << " -> " << c.target;
    }
}

TEST(GainStepConverge, RoundsTheStepAndFallsBackToTruncationOnOverflow)
{
    struct Case {
        u32 divisor, minStep, current, target, exp;
    };
    const Case cases[] = {
        {4, 2, 100, 110, 103},  // (10 + 2) / 4 = 3, where Step_Converge takes 2
        {4, 2, 110, 100, 107},
        {4, 2, 100, 101, 101},
        {0, 2, 100, 200, 200},
        {10, 0, 100, 103, 101},  // a rounded step of 0 becomes 1
        {9, 9, 5, 5, 5},
        // d + divisor / 2 passes 32 bits: d / divisor (0x3FFFFFF), not the rounded 0x4000000.
        {64, 0, 0, 0xFFFFFFF0u, 0x3FFFFFFu},
        {64, 0, 0xFFFFFFF0u, 0, 0xFBFFFFF1u},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Gain_Step_Converge(c.divisor, c.minStep, c.current, c.target), c.exp)
            << c.divisor << " " << c.minStep << " " << c.current << " -> " << c.target;
    }
    EXPECT_EQ(Step_Converge(4, 2, 100, 110), 102u);
}

// ---- Sorting ----

TEST(AscSort, SortsUnsignedAscendingAndLeavesShortArraysAlone)
{
    std::vector<u32> v = {5, 3, 9, 1, 3, 0x80000000u, 0};
    ASC_Sort(v.data(), static_cast<u32>(v.size()));
    EXPECT_EQ(v, (std::vector<u32>{0, 1, 3, 3, 5, 9, 0x80000000u}));
    std::vector<u32> one = {7, 1};
    ASC_Sort(one.data(), 1);
    EXPECT_EQ(one, (std::vector<u32>{7, 1}));
    ASC_Sort(one.data(), 0);
    ASC_Sort(nullptr, 0);
    ASC_Sort(nullptr, 5);  // refused, no crash
    EXPECT_EQ(one, (std::vector<u32>{7, 1}));
}

// ---- White-balance distance weights ----

namespace {

struct WbSources {
    std::vector<u32> rg, bg, sortedRg, sortedBg;
    WbSources(std::vector<u32> r, std::vector<u32> b) : rg(r), bg(b), sortedRg(r), sortedBg(b)
    {
        ASC_Sort(sortedRg.data(), static_cast<u32>(sortedRg.size()));
        ASC_Sort(sortedBg.data(), static_cast<u32>(sortedBg.size()));
    }
    u32 Interp(u32 wrg, s32 wbg, u32 *lo, u32 *hi) const
    {
        return Get_WBGain_Dist_Interp(wrg, wbg, lo, hi, sortedRg.data(), sortedBg.data(), rg.data(), bg.data(),
                                      static_cast<u32>(rg.size()));
    }
};

}  // namespace


// The white point between the two calibrated light sources that bracket its R/G: hi is the
// source of the smallest R/G at or above it, lo the one of the next smaller R/G (equal R/G
// values: the last one stored), each as an index of the lists as stored; the weight of hi is
// 256 Dlo / (Dlo + Dhi), D = 256 |dR/G| / R/G span + 256 |dB/G| / B/G span, each term truncated.
// Outside the R/G range both indices name the end source there. Worked by hand, with the
// calibrations stored rising, falling and in no order. The literal steps ("lo = hi = n - 1"
// when no source is at or above it; "hi = 0 makes lo 0") agree with this on calibrations stored
// rising; on the others they name the far end source or drop the pair, as the notes say.
TEST(WbDistInterp, BracketsTheWhitePointAndWeighsTheHighSource)
{
    struct Case {
        const char *name;
        std::vector<u32> rg, bg;
        u32 wrg;
        s32 wbg;
        u32 lo, hi, weight;
    };
    // Spans 2000 and 2000: a 500 step is 64 on either axis.
    const std::vector<u32> ascRg = {1000, 2000, 3000}, ascBg = {3000, 2000, 1000};
    const std::vector<u32> descRg = {3000, 2000, 1000}, descBg = {1000, 2000, 3000};
    const std::vector<u32> mixRg = {2000, 3000, 1000}, mixBg = {2000, 1000, 3000};
    const Case cases[] = {
        // Dlo = 64 + 64, Dhi = 64 + 64.
        {"rising, halfway", ascRg, ascBg, 1500, 2500, 0, 1, 128},
        // Dlo = 32 + 32, Dhi = 96 + 96.
        {"rising, a quarter", ascRg, ascBg, 1250, 2750, 0, 1, 64},
        {"rising, on the high source", ascRg, ascBg, 2000, 2000, 0, 1, 256},
        {"rising, upper pair", ascRg, ascBg, 2500, 1500, 1, 2, 128},
        {"rising, below every source", ascRg, ascBg, 500, 3500, 0, 0, 0},
        {"rising, above every source", ascRg, ascBg, 3500, 500, 2, 2, 0},
        // 3000 is stored first: the literal "hi = 0 makes lo 0" would drop the pair (weight 0,
        // all of the 3000 source) for a point halfway to the 2000 source.
        {"falling, upper pair", descRg, descBg, 2500, 1500, 1, 0, 128},
        {"falling, lower pair", descRg, descBg, 1500, 2500, 2, 1, 128},
        {"falling, below every source", descRg, descBg, 500, 3500, 2, 2, 0},
        // The end source above is the 3000 one, stored first; the literal "n - 1" is the 1000 one.
        {"falling, above every source", descRg, descBg, 3500, 500, 0, 0, 0},
        // The 2000 source is stored first: the literal rule drops the pair here too.
        {"no order, lower pair", mixRg, mixBg, 1500, 2500, 2, 0, 128},
        {"no order, upper pair", mixRg, mixBg, 2500, 1500, 0, 1, 128},
        // Dlo = 128 + 128, Dhi = 0: all of the source the point sits on.
        {"no order, on the middle source", mixRg, mixBg, 2000, 2000, 2, 0, 256},
        {"no order, below every source", mixRg, mixBg, 500, 3500, 2, 2, 0},
        {"no order, on the lowest source", mixRg, mixBg, 1000, 3000, 2, 2, 0},
        {"no order, above every source", mixRg, mixBg, 3500, 500, 1, 1, 0},
        // Equal R/G values: the last stored match of each bracket wins. Spans 1000 and 1100.
        {"duplicates", {1000, 2000, 1000, 2000}, {1000, 2000, 1100, 2100}, 1500, 1500, 2, 3, 115},
        // Two sources of R/G 1000 stored before the 2000 one (spans 1000, 1000): below them both
        // indices name the last of them; the literal rule would keep lo at n - 1 and weigh the
        // 2000 source by 204.
        {"duplicates, below every source", {1000, 1000, 2000}, {1200, 1000, 2000}, 500, 1100, 1, 1, 0},
        // Dlo = 128 + 128 (source 1), Dhi = 128 + 128 (source 2).
        {"duplicates, bracketed", {1000, 1000, 2000}, {1200, 1000, 2000}, 1500, 1500, 1, 2, 128},
        // A B/G span of 0 leaves that term undivided: (64 + 256) against (192 + 256).
        {"zero span", {1000, 2000}, {1500, 1500}, 1250, 1501, 0, 1, 106},
        {"single source", {1000}, {1000}, 5000, 9, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const WbSources s(c.rg, c.bg);
        u32 lo = 99, hi = 99;
        EXPECT_EQ(s.Interp(c.wrg, c.wbg, &lo, &hi), c.weight);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
    }
}

TEST(WbDistInterp, NoSourceGivesIndexZeroAndWeightZero)
{
    const u32 list[1] = {1000};
    u32 lo = 99, hi = 99;
    EXPECT_EQ(Get_WBGain_Dist_Interp(1500, 1500, &lo, &hi, list, list, list, list, 0), 0u);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);
    lo = hi = 99;
    EXPECT_EQ(Get_WBGain_Dist_Interp(1500, 1500, &lo, &hi, nullptr, list, list, list, 1), 0u);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);
    EXPECT_EQ(Get_WBGain_Dist_Interp(1500, 1500, nullptr, &hi, list, list, list, list, 1), 0u);
}

namespace {

struct TolResult {
    u32 first, second, weight;
    bool operator==(const TolResult &o) const = default;
};

std::ostream &operator<<(std::ostream &os, const TolResult &r)
{
    return os << "{" << r.first << ", " << r.second << ", " << r.weight << "}";
}

TolResult Use_Tol(u32 rg, u32 bg, const std::vector<u32> &rgl, const std::vector<u32> &bgl,
                  const std::vector<u32> &tr, const std::vector<u32> &tb)
{
    TolResult r{77, 77, 0};
    r.weight = Get_WBGain_Dist_Interp_Use_Tol(rg, bg, &r.first, &r.second, rgl.data(), bgl.data(), tr.data(),
                                               tb.data(), static_cast<u32>(rgl.size()));
    return r;
}

}  // namespace

TEST(WbDistInterpUseTol, WeighsTheSecondSourceOutsideTheNearestTolerance)
{
    struct Case {
        const char *name;
        u32 rg, bg;
        std::vector<u32> rgl, bgl, tr, tb;
        TolResult exp;
    };
    const std::vector<u32> R = {1000, 2000, 3000}, B = {3000, 2000, 1000}, T = {10, 10, 10};
    const Case cases[] = {
        // l = 320000 - 200, den = l + 720000 - 200: 78.75 rounds to 79.
        {"between sources 0 and 1", 1400, 2600, R, B, T, T, {0, 1, 79}},
        {"near the middle source", 1900, 2100, R, B, T, T, {1, 0, 3}},
        {"inside the nearest tolerance", 1005, 3005, R, B, T, T, {0, 0, 0}},
        {"past the last source", 3100, 1100, R, B, T, T, {2, 2, 0}},
        {"past the first source", 1100, 3100, R, B, T, T, {0, 0, 0}},
        {"second within its own tolerance", 1400, 2600, R, B, {10, 1000, 10}, T, {0, 1, 256}},
        // A source with a zero coordinate has no distance and is never the second.
        {"unset source skipped", 2000, 2000, {1000, 0, 3000}, {3000, 0, 1000}, T, T, {0, 2, 128}},
        // 256 l + den / 2 passes 32 bits: 256 l / den truncated (9), not rounded (10).
        {"rounding overflow", 10000, 5000, {6000, 30000}, {5000, 5000}, {0, 0}, {0, 0}, {0, 1, 9}},
        // 256 l itself passes 32 bits: still the true 51, not a wrapped quotient.
        {"wide distances", 10000, 5000, {30000, 50000}, {5000, 5000}, {0, 0}, {0, 0}, {0, 1, 51}},
        // A source 65536 away must not look like distance 0.
        {"far source", 70000, 5000, {69000, 70000 + 65536}, {5000, 5000}, {0, 0}, {0, 0}, {0, 1, 0}},
        {"single source", 1400, 2600, {1000}, {3000}, {10}, {10}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Use_Tol(c.rg, c.bg, c.rgl, c.bgl, c.tr, c.tb), c.exp);
    }
}

TEST(WbDistInterpUseTol, WhitePointWithAZeroCoordinateStaysOnTheNearestSource)
{
    const std::vector<u32> R = {1000, 2000, 3000}, B = {3000, 2000, 1000}, T = {10, 10, 10};
    EXPECT_EQ(Use_Tol(0, 2000, R, B, T, T), (TolResult{0, 0, 0}));
    EXPECT_EQ(Use_Tol(1500, 0, R, B, T, T), (TolResult{0, 0, 0}));
    EXPECT_EQ(Use_Tol(0, 0, R, B, {0, 0, 0}, {0, 0, 0}), (TolResult{0, 0, 0}));
}

TEST(WbDistInterpUseTol, NoSourcesAreRefusedWithIndexZero)
{
    const u32 list[1] = {1000};
    u32 first = 77, second = 77;
    EXPECT_EQ(Get_WBGain_Dist_Interp_Use_Tol(1000, 1000, &first, &second, list, list, list, list, 0), 0u);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    first = second = 77;
    EXPECT_EQ(Get_WBGain_Dist_Interp_Use_Tol(1000, 1000, &first, &second, list, nullptr, list, list, 1), 0u);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
}

// ---- Statistics skip factors ----

class FindSkips : public testing::Test {
protected:
    void SetUp() override { Log_Init(); }
    void TearDown() override { Log_Test_Reset(); }

    // Runs the search and returns what it logged.
    std::string Run(u16 w, u16 h, u8 maxSkip, u32 limit, u8 *hs, u8 *vs)
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Find_Minimum_HSkip_VSkip(w, h, maxSkip, limit, hs, vs), RET_OK);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(FindSkips, RaisesHorizontalTwiceForEachVerticalStep)
{
    struct Case {
        u16 w, h;
        u8 maxSkip;
        u32 limit;
        u8 h0, v0, hExp, vExp;
    };
    const Case cases[] = {
        {1920, 1080, 15, 65536, 0, 0, 7, 3},
        {3840, 2160, 7, 0x100000, 0, 0, 3, 1},
        {3840, 2160, 15, 1u << 20, 1, 0, 3, 1},  // from the given starting skips
        {1920, 1080, 15, 1u << 24, 1, 0, 1, 0},  // already below the limit: unchanged
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " limit " << c.limit);
        u8 hs = c.h0, vs = c.v0;
        std::string log = Run(c.w, c.h, c.maxSkip, c.limit, &hs, &vs);
        EXPECT_EQ(hs, c.hExp);
        EXPECT_EQ(vs, c.vExp);
        EXPECT_EQ(log.find("out of range"), std::string::npos) << log;
    }
}

TEST_F(FindSkips, RangeTestComesBeforeTheSizeTest)
{
    u8 hs = 0, vs = 0;
    // 256 x 256 = 65536 would be below 65537, but reaching 15 / 15 ends the search first.
    std::string log = Run(4096, 4096, 15, 65537, &hs, &vs);
    EXPECT_EQ(hs, 15);
    EXPECT_EQ(vs, 15);
    EXPECT_NE(log.find("hSkip and vSkip will out of range (15), hSkip:15, vSkip:15"), std::string::npos) << log;
    EXPECT_NE(log.find("WARN"), std::string::npos) << log;
}

TEST_F(FindSkips, MissingSkipIsRefused)
{
    u8 hs = 3;
    EXPECT_EQ(Find_Minimum_HSkip_VSkip(1920, 1080, 15, 100, &hs, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(Find_Minimum_HSkip_VSkip(1920, 1080, 15, 100, nullptr, &hs), RET_BAD_VALUE);
    EXPECT_EQ(hs, 3);
}
