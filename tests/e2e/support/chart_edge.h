#pragma once
// The width of an edge of the colour checker in a picture of the whole chart: the left edge of the
// neutral 6.5 patch (the chart's border to its left), the lens's blur and focus as the picture
// shows them.
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "os_types.h"
#include "scene/sim_scene.h"

// The profile across the left edge of a rectangle (x0, y0, x1, y1 of the frame), 10 pixels each
// side, averaged over the middle half of its rows, of a w x h luma plane (rows of w bytes).
inline std::vector<double> Rect_Edge_Profile(const u8 *luma, u32 w, u32 h, const double r[4])
{
    const s32 x0 = static_cast<s32>(std::lround(r[0] * w));
    const u32 y0 = static_cast<u32>((r[1] + 0.25 * (r[3] - r[1])) * h), y1 = static_cast<u32>((r[1] + 0.75 * (r[3] - r[1])) * h);
    std::vector<double> v;
    for (s32 x = x0 - 10; x <= x0 + 10; ++x) {
        double sum = 0;
        for (u32 y = y0; y < y1; ++y) sum += luma[static_cast<size_t>(y) * w + static_cast<u32>(x)];
        v.push_back(sum / (y1 - y0));
    }
    return v;
}

// The profile across that edge of the chart; empty without the patch.
inline std::vector<double> Chart_Edge_Profile(const u8 *luma, u32 w, u32 h)
{
    double r[4];
    if (!Sim_Scene_Patch_Rect(20, r)) return {};
    return Rect_Edge_Profile(luma, w, h, r);
}

// The profile's levels on either side: the mean of its three outermost samples.
inline std::pair<double, double> Chart_Edge_Levels(const std::vector<double> &v)
{
    return {(v[0] + v[1] + v[2]) / 3.0, (v[v.size() - 1] + v[v.size() - 2] + v[v.size() - 3]) / 3.0};
}

// The 10-90 % width (pixels) of an edge's profile; 0 for none.
inline double Edge_Profile_Width(const std::vector<double> &v)
{
    if (v.empty()) return 0;
    const auto [lo, hi] = Chart_Edge_Levels(v);
    auto crossing = [&](double level) {
        for (size_t i = 1; i < v.size(); ++i)
            if ((v[i] - level) * (hi - lo) >= 0) return (i - 1) + (level - v[i - 1]) / (v[i] - v[i - 1]);
        return static_cast<double>(v.size());
    };
    return std::abs(crossing(lo + 0.9 * (hi - lo)) - crossing(lo + 0.1 * (hi - lo)));
}

// The 10-90 % width (pixels) of that edge of the chart; 0 without the patch.
inline double Chart_Edge_Width(const u8 *luma, u32 w, u32 h) { return Edge_Profile_Width(Chart_Edge_Profile(luma, w, h)); }
