#pragma once
// Maths the blocks' compile-time tables are built with (the weight curves of the noise and
// sharpening blocks), so each table is generated from its formula, not typed in.
#include "os_types.h"

// exp(x) for x <= 0 at compile time: halve until small, a Taylor series, square back.
constexpr double Const_Exp_Neg(double x)
{
    u32 halvings = 0;
    while (x < -1.0 / 64.0) {
        x /= 2.0;
        ++halvings;
    }
    double sum = 1.0, term = 1.0;
    for (u32 n = 1; n < 20; ++n) {
        term *= x / n;
        sum += term;
    }
    for (u32 i = 0; i < halvings; ++i) sum *= sum;
    return sum;
}
