#pragma once
// Judging a stream's frame rate from the program's one-second frame-rate windows.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

// Whether the windows from `from` on keep `rate`: their mean within 10 % and each window within
// 20 %. A host that stops the program's threads for 100 ms or more pulls one window down and the
// catch-up after it pushes the next one up; a wrong rate moves the mean.
inline ::testing::AssertionResult Rate_Kept(const std::vector<double> &fps, size_t from, double rate)
{
    if (from >= fps.size()) return ::testing::AssertionFailure() << "no frame-rate window from " << from;
    double sum = 0;
    for (size_t i = from; i < fps.size(); ++i) {
        if (fps[i] < rate * 0.8 || fps[i] > rate * 1.2)
            return ::testing::AssertionFailure() << "window " << i << " at " << fps[i] << " fps";
        sum += fps[i];
    }
    const double mean = sum / static_cast<double>(fps.size() - from);
    if (mean < rate * 0.9 || mean > rate * 1.1) return ::testing::AssertionFailure() << "mean " << mean << " fps";
    return ::testing::AssertionSuccess();
}
