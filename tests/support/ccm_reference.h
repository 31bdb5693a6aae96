#pragma once
// An integer reference of the colour-matrix rules (signed divisions truncate toward zero), written
// from their description for the CCM block's tests and the colour run end to end: saturation
// matrix, white-balance ratios, the two-source weight, the blend of two calibration matrices, the
// product and the six register words.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace ccm_ref {


struct Mat {
    int32_t m[9];
};

inline int32_t Cal(uint32_t s) { return s <= 8191u ? static_cast<int32_t>(s) : 8192 - static_cast<int32_t>(s); }

inline Mat Ref_Sat(int32_t s)
{
    Mat r{};
    const int32_t rest = 256 - s;
    r.m[0] = (256 * s + 76 * rest) / 256;
    r.m[1] = 150 * rest / 256;
    r.m[2] = 256 - r.m[0] - r.m[1];
    r.m[3] = 76 * rest / 256;
    r.m[4] = (256 * s + 150 * rest) / 256;
    r.m[5] = 256 - r.m[3] - r.m[4];
    r.m[6] = r.m[3];
    r.m[7] = r.m[1];
    r.m[8] = 256 - r.m[6] - r.m[7];
    return r;
}

inline uint32_t Ref_Ratio(uint32_t g, uint32_t c)
{
    const uint64_t num = static_cast<uint64_t>(g) * 4096u;
    if (c == 0) return static_cast<uint32_t>(num);
    const uint64_t withHalf = num + c / 2u;
    return static_cast<uint32_t>((withHalf > 0xFFFFFFFFull ? num : withHalf) / c);
}

// The white-point weight of the upper source, as the lookup's description gives it.
inline uint32_t Ref_Dist(uint32_t rg, int32_t bg, uint32_t *lo, uint32_t *hi, const uint32_t *rgList, const uint32_t *bgList,
                  uint32_t n)
{
    std::vector<uint32_t> sr(rgList, rgList + n), sb(bgList, bgList + n);
    std::sort(sr.begin(), sr.end());
    std::sort(sb.begin(), sb.end());
    *lo = *hi = n - 1;
    uint32_t k = 0;
    while (k < n && sr[k] < rg) ++k;
    if (k == 0 || k == n) {
        // Outside the R/G range: the end source alone, at its stored index.
        const uint32_t end = sr[k == 0 ? 0 : n - 1];
        for (uint32_t j = 0; j < n; ++j)
            if (rgList[j] == end) *hi = j;
        *lo = *hi;
        return 0;
    }
    for (uint32_t j = 0; j < n; ++j) {
        if (rgList[j] == sr[k])
            *hi = j;
        else if (rgList[j] == sr[k - 1])
            *lo = j;
    }
    if (*lo == *hi) return 0;
    const int32_t SR = static_cast<int32_t>(sr[n - 1] - sr[0]), SB = static_cast<int32_t>(sb[n - 1] - sb[0]);
    auto d = [&](uint32_t i) {
        int32_t a = 256 * std::abs(static_cast<int32_t>(rg) - static_cast<int32_t>(rgList[i]));
        int32_t b = 256 * std::abs(bg - static_cast<int32_t>(bgList[i]));
        if (SR != 0) a /= SR;
        if (SB != 0) b /= SB;
        return a + b;
    };
    const int32_t dl = d(*lo), dh = d(*hi);
    if (dl + dh == 0) return 0;
    return static_cast<uint32_t>(256 * dl / (dl + dh));
}

struct CalSet {
    const char *what;
    uint32_t n;
    uint32_t rg[10], bg[10];
    uint32_t mat[10][9];
};

inline Mat Ref_Blend(const CalSet &c, uint32_t lo, uint32_t hi, uint32_t w);

inline Mat Ref_Ct(const CalSet &c, const uint32_t gains[3], bool manual, uint32_t idx, uint32_t ip, uint32_t *outLo,
           uint32_t *outW)
{
    uint32_t lo = 0, hi = 0, w = 0;
    if (manual) {
        lo = idx;
        hi = std::min(idx + 1, c.n - 1);
        w = ip;
    } else {
        w = Ref_Dist(Ref_Ratio(gains[1], gains[0]), static_cast<int32_t>(Ref_Ratio(gains[1], gains[2])), &lo, &hi, c.rg,
                     c.bg, c.n);
    }
    *outLo = lo;
    *outW = w;
    return Ref_Blend(c, lo, hi, w);
}

// The colour-temperature matrix of the two calibration matrices at weight w of the upper.
inline Mat Ref_Blend(const CalSet &c, uint32_t lo, uint32_t hi, uint32_t w)
{
    Mat r{};
    if (lo == hi) {
        for (int k = 0; k < 9; ++k) r.m[k] = Cal(c.mat[lo][k]);
        return r;
    }
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 2; ++col)
            r.m[3 * row + col] = (static_cast<int32_t>(w) * Cal(c.mat[hi][3 * row + col]) +
                                  (256 - static_cast<int32_t>(w)) * Cal(c.mat[lo][3 * row + col])) /
                                 256;
        r.m[3 * row + 2] = 1024 - r.m[3 * row] - r.m[3 * row + 1];
    }
    return r;
}

inline Mat Ref_Final(const Mat &s, const Mat &ct)
{
    Mat f{};
    for (int x = 0; x < 3; ++x) {
        for (int y = 0; y < 2; ++y) {
            int32_t sum = 0;
            for (int k = 0; k < 3; ++k) sum += s.m[3 * x + k] * ct.m[3 * k + y];
            f.m[3 * x + y] = sum / 256;
        }
        f.m[3 * x + 2] = 1024 - f.m[3 * x] - f.m[3 * x + 1];
    }
    return f;
}

inline uint32_t Code(int32_t v) { return static_cast<uint32_t>(v) & 0x3FFFu; }

// The six words with the codes of f over the given previous words.
inline std::array<uint32_t, 6> Ref_Words(const Mat &f, const std::array<uint32_t, 6> &prev)
{
    std::array<uint32_t, 6> w = prev;
    auto put = [&](int word, int shift, int32_t v) {
        w[word] = (w[word] & ~(0x3FFFu << shift)) | (Code(v) << shift);
    };
    put(0, 0, f.m[0]);
    put(0, 16, f.m[1]);
    put(1, 0, f.m[2]);
    put(2, 0, f.m[3]);
    put(2, 16, f.m[4]);
    put(3, 0, f.m[5]);
    put(4, 0, f.m[6]);
    put(4, 16, f.m[7]);
    put(5, 0, f.m[8]);
    return w;
}

}  // namespace ccm_ref
