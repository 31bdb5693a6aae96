// The sensor's and the lens's impairments and the stages that correct them (see sim_impair.h).
#include "isp/sim_impair.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "isp/sim_isp_internal.h"
#include "isp/sim_lens.h"
#include "isp/sim_lsc_mesh.h"
#include "isp/sim_pool.h"
#include "scene/sim_scene.h"

namespace {

constexpr u32 k_levels = 64;          // steps of the fall-off gain over a frame's range
constexpr u32 k_gaussRuns = 8192;     // starts of a row's run of Gaussian draws
constexpr u32 k_rowMax = 8192;        // widest output row (13-bit size fields)
constexpr u32 k_span = 16;            // output columns between two exact fall-off gains
constexpr double k_chromaShare = 0.5;  // chroma noise against luma noise of one level

const cJSON *Member(const cJSON *obj, const char *key)
{
    for (const cJSON *it = obj->child; it != nullptr; it = it->next)
        if (it->string != nullptr && strcmp(it->string, key) == 0) return it;
    return nullptr;
}

bool Number_In(const cJSON *obj, const char *key, double lo, double hi, bool integer, double *out, const std::string &where,
               std::string *error)
{
    const cJSON *v = Member(obj, key);
    if (v == nullptr) return true;
    if (!cJSON_IsNumber(v) || v->valuedouble < lo || v->valuedouble > hi ||
        (integer && std::floor(v->valuedouble) != v->valuedouble)) {
        char range[96];
        snprintf(range, sizeof range, "%s %g..%g", integer ? "an integer" : "a number", lo, hi);
        *error = where + ".impairments: \"" + key + "\" must be " + range;
        return false;
    }
    *out = v->valuedouble;
    return true;
}

u64 Mix(u64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// N(0, 1) x 1024, the same table in every run.
const std::vector<s16> &Gauss_Table(void)
{
    static const std::vector<s16> t = [] {
        std::vector<s16> v(k_gaussRuns + k_rowMax + 2);
        std::mt19937 gen(0x5EEDu);
        std::normal_distribution<double> n(0.0, 1.0);
        for (s16 &x : v) x = static_cast<s16>(std::lround(std::clamp(n(gen), -6.0, 6.0) * 1024.0));
        return v;
    }();
    return t;
}

// Luma noise is drawn from k_quantiles equally likely values of N(0, 1): each the mean of its slice
// of the distribution, scaled so that together they keep a variance of 1. A pixel's noisy code is
// then one load from a table of (code, draw), computed once a frame.
constexpr u32 k_quantileBits = 4;
constexpr u32 k_quantiles = 1u << k_quantileBits;

const std::array<double, k_quantiles> &Gauss_Quantiles(void)
{
    static const std::array<double, k_quantiles> q = [] {
        // The mean of N(0, 1) between two cut points a < b is (phi(a) - phi(b)) / (Phi(b) - Phi(a)).
        auto phi = [](double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); };
        auto cut = [](double p) {  // Phi^-1 by bisection: only sixteen slices, once
            double lo = -10, hi = 10;
            for (int i = 0; i < 100; ++i) {
                const double mid = (lo + hi) / 2;
                (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
            }
            return (lo + hi) / 2;
        };
        std::array<double, k_quantiles> m{};
        double var = 0;
        for (u32 i = 0; i < k_quantiles; ++i) {
            const double a = i == 0 ? -1e9 : cut(static_cast<double>(i) / k_quantiles);
            const double b = i + 1 == k_quantiles ? 1e9 : cut(static_cast<double>(i + 1) / k_quantiles);
            m[i] = (phi(a) - phi(b)) * k_quantiles;
            var += m[i] * m[i] / k_quantiles;
        }
        for (double &x : m) x /= std::sqrt(var);
        return m;
    }();
    return q;
}

// Uniform draws of a quantile, the same table in every run.
const std::vector<u8> &Quantile_Table(void)
{
    static const std::vector<u8> t = [] {
        std::vector<u8> v(k_gaussRuns + k_rowMax + 2);
        std::mt19937 gen(0x5EEDu + 1u);
        for (u8 &x : v) x = static_cast<u8>(gen() >> (32 - k_quantileBits));
        return v;
    }();
    return t;
}

// A seeded start in the Gaussian table for a row's run of draws (at most k_rowMax + 2).
u32 Row_Start(u64 *rng)
{
    u64 r = *rng;
    r ^= r << 13;
    r ^= r >> 7;
    r ^= r << 17;
    *rng = r;
    return static_cast<u32>(r >> 40) % k_gaussRuns;
}

double Field(u32 word, u32 lo, u32 bits) { return static_cast<double>((word >> lo) & ((1u << bits) - 1u)); }

// A five-point curve over the 10-bit luma: Y1 up to T1, to Y2 at T2, Y2 to T3, to Y3 at T4, Y3 on.
double Curve_At(const double t[4], const double y[3], double x)
{
    if (x <= t[0]) return y[0];
    if (x < t[1]) return y[0] + (y[1] - y[0]) * (x - t[0]) / (t[1] - t[0]);
    if (x <= t[2]) return y[1];
    if (x < t[3]) return y[1] + (y[2] - y[1]) * (x - t[2]) / (t[3] - t[2]);
    return y[2];
}

// LSH (on while 0x83C018F0 bit 25 is clear): an unsharp mask whose strengths are the two stages'
// together (pos_str1 + pos_str2, neg_str1 + neg_str2; 1024 = 1.0) and whose over- and undershoot
// are limited by the DLTI final clip curves over the luma (10-bit levels).
void Lsh_Stage(const std::array<u32, SIM_LSH_WORDS> &w, sim_impair_t *imp)
{
    auto word = [&](u32 addr) { return w[(addr - SIM_REG_LSH_BASE) / 4u]; };
    imp->lsh = (word(0x83C018F0u) >> 25 & 1u) == 0;
    if (!imp->lsh) return;
    imp->lshPos = (word(0x83C01924u) & 0x3FFFu) + (word(0x83C0194Cu) & 0x3FFFu);
    imp->lshNeg = (word(0x83C01924u) >> 16 & 0x3FFFu) + (word(0x83C0194Cu) >> 16 & 0x3FFFu);
    // At strength 0 the mask adds nothing: nothing to draw.
    imp->lsh = imp->lshPos + imp->lshNeg > 0;
    if (!imp->lsh) return;
    auto knots = [&](u32 a, double t[4]) {
        t[0] = Field(word(a), 0, 11), t[1] = Field(word(a), 16, 11);
        t[2] = Field(word(a + 4), 0, 11), t[3] = Field(word(a + 4), 16, 11);
        for (u32 k = 1; k < 4; ++k) t[k] = std::max(t[k], t[k - 1]);
    };
    double tp[4], tn[4];
    knots(0x83C0198Cu, tp);
    knots(0x83C01978u, tn);
    const double yp[3] = {Field(word(0x83C01988u), 0, 9), Field(word(0x83C01988u), 16, 9), Field(word(0x83C01984u), 16, 9)};
    const double yn[3] = {Field(word(0x83C01980u), 0, 9), Field(word(0x83C01980u), 16, 9), Field(word(0x83C01984u), 0, 9)};
    // The noise-frequency curve over the luma (knots 0x83C01914/18, levels 0x83C0191C bits 8-0 and
    // 20-12, 0x83C01920 bits 8-0): the mask's detail up to that level (12-bit codes) is taken as
    // noise and not sharpened.
    double tf[4];
    tf[0] = Field(word(0x83C01914u), 0, 11), tf[1] = Field(word(0x83C01914u), 12, 11);
    tf[2] = Field(word(0x83C01918u), 0, 11), tf[3] = Field(word(0x83C01918u), 12, 11);
    for (u32 k = 1; k < 4; ++k) tf[k] = std::max(tf[k], tf[k - 1]);
    const double yf[3] = {Field(word(0x83C0191Cu), 0, 9), Field(word(0x83C0191Cu), 12, 9), Field(word(0x83C01920u), 0, 9)};
    for (u32 v = 0; v < 256; ++v) {
        imp->lshCore[v] = static_cast<u16>(std::lround(Curve_At(tf, yf, 4.0 * v) / 4.0));
        imp->lshClipPos[v] = static_cast<u8>(std::min(255L, std::lround(Curve_At(tp, yp, 4.0 * v) / 4.0)));
        imp->lshClipNeg[v] = static_cast<u8>(std::min(255L, std::lround(Curve_At(tn, yn, 4.0 * v) / 4.0)));
    }
}

}  // namespace

namespace {

// The passes below work a row in blocks of k_lane pixels (buffers padded to a whole block), so
// that each block's loop has a fixed count the compiler turns into vector code.
constexpr u32 k_lane = 32;
constexpr s32 k_tapMax = 8;  // a Gaussian's taps each side, at most
u32 Lanes(u32 n) { return (n + k_lane - 1) / k_lane * k_lane; }

// A Gaussian's taps (x 4096, symmetric, an odd count) split for 16-bit lanes: t = 16 hi + lo.
// Each sum then fits 16 bits: the taps, rounded each within half a unit, sum to at most 4096 + 8,
// so sum hi x p is at most 256 x 255 and (sum t x p + 2048) / 16 = sum hi x p + sum lo x p / 16 +
// 128 at most 65,535, while sum lo x p is at most 15 x 255 x 17; (sum t x p + 2048) >> 12 comes out
// exact from the two, and is a code (at most 255) without a clip.
constexpr s32 k_tapsMax = 2 * k_tapMax + 1;
constexpr s64 k_tapsSumMax = 4096 + k_tapsMax / 2;
static_assert((k_tapsSumMax * 255 + 2048) / 16 < 65536 && 15 * 255 * k_tapsMax < 65536 && (k_tapsSumMax * 255 + 2048) >> 12 == 255);
typedef struct taps16_t {
    u32 count = 0;
    u16 hi[k_tapsMax] = {}, lo[k_tapsMax] = {};
} taps16_t;

taps16_t Taps16(const std::vector<s32> &t)
{
    taps16_t out;
    out.count = static_cast<u32>(t.size());
    for (size_t k = 0; k < t.size(); ++k) {
        out.hi[k] = static_cast<u16>(t[k] >> 4);
        out.lo[k] = static_cast<u16>(t[k] & 15);
    }
    return out;
}

// A block of k_lane pixels in 16-bit lanes, as GCC's vector types (a wide clone's registers, pairs
// of the plain build's): widened by interleaving with zeros, pixels 0-7 and 16-23 in `lo`, 8-15 and
// 24-31 in `hi`, the order the vector units interleave in and pack back from (a widening in pixel
// order costs a shuffle across the register's halves).
typedef u8 v32u8_t __attribute__((vector_size(32)));
typedef u16 v16u16_t __attribute__((vector_size(32)));
static_assert(k_lane == 32);
[[gnu::always_inline]] inline void Widen(const u8 *from, v16u16_t *lo, v16u16_t *hi)
{
    v32u8_t x;
    const v32u8_t z = {};
    memcpy(&x, from, sizeof x);
    *lo = reinterpret_cast<v16u16_t>(__builtin_shufflevector(x, z, 0, 32, 1, 33, 2, 34, 3, 35, 4, 36, 5, 37, 6, 38, 7, 39, 16, 48,
                                                             17, 49, 18, 50, 19, 51, 20, 52, 21, 53, 22, 54, 23, 55));
    *hi = reinterpret_cast<v16u16_t>(__builtin_shufflevector(x, z, 8, 40, 9, 41, 10, 42, 11, 43, 12, 44, 13, 45, 14, 46, 15, 47, 24,
                                                             56, 25, 57, 26, 58, 27, 59, 28, 60, 29, 61, 30, 62, 31, 63));
}
// Codes (at most 255) back to bytes, in the pixels' order.
[[gnu::always_inline]] inline void Narrow(const v16u16_t &lo, const v16u16_t &hi, u8 *to)
{
    const v32u8_t l = reinterpret_cast<v32u8_t>(lo), h = reinterpret_cast<v32u8_t>(hi);
    const v32u8_t x = __builtin_shufflevector(l, h, 0, 2, 4, 6, 8, 10, 12, 14, 32, 34, 36, 38, 40, 42, 44, 46, 16, 18, 20, 22, 24, 26,
                                              28, 30, 48, 50, 52, 54, 56, 58, 60, 62);
    memcpy(to, &x, sizeof x);
}

// out[i] = (sum of t[k] x src[k][i] + 2048) / 4096, clipped to a code, over n pixels (whole
// blocks); each pair of taps alike either side of the centre takes one product. A block's sums
// stay in registers over the taps. Always inlined: a call left out of line runs the plain
// target's code, not the wide clone's it was called from.
[[gnu::always_inline]] inline void Taps_Sum(const u8 *const *src, const taps16_t &t, u8 *__restrict out, u32 n)
{
    const u32 r = t.count / 2;
    for (u32 c = 0; c < n; c += k_lane) {
        v16u16_t sl, sh, bl, bh;
        Widen(src[r] + c, &sl, &sh);
        v16u16_t hiL = sl * t.hi[r], hiH = sh * t.hi[r], loL = sl * t.lo[r], loH = sh * t.lo[r];
        for (u32 k = 0; k < r; ++k) {
            Widen(src[k] + c, &sl, &sh);
            Widen(src[t.count - 1 - k] + c, &bl, &bh);
            sl += bl;
            sh += bh;
            hiL += sl * t.hi[k];
            hiH += sh * t.hi[k];
            loL += sl * t.lo[k];
            loH += sh * t.lo[k];
        }
        Narrow((hiL + (loL >> 4) + 128) >> 8, (hiH + (loH >> 4) + 128) >> 8, out + c);
    }
}

// The taps (x 4096, 2 r + 1 of them) of a Gaussian of sigma `sensorSigma` sensor pixels along an
// axis whose output pixel covers `sensorPerPixel` of them: three taps of its variance up to sigma
// 0.8 output pixels, sampled out to 2.5 sigma (at most k_tapMax each side) beyond. None where the
// axis is finer than two output pixels' worth of sensor (the scaling averages it away).
std::vector<s32> Gauss_Taps(double sensorSigma, double sensorPerPixel)
{
    const double sigma = sensorSigma / std::max(sensorPerPixel, 1e-6);
    if (sensorPerPixel > 2.0 || sigma < 0.05) return {};
    std::vector<double> w;
    if (sigma <= 0.8) {
        w = {sigma * sigma / 2.0, 1.0 - sigma * sigma, sigma * sigma / 2.0};
    } else {
        const s32 r = std::clamp(static_cast<s32>(std::ceil(2.5 * sigma)), 1, k_tapMax);
        for (s32 i = -r; i <= r; ++i) w.push_back(std::exp(-i * i / (2.0 * sigma * sigma)));
    }
    double sum = 0;
    for (double x : w) sum += x;
    std::vector<s32> taps(w.size());
    for (size_t i = 0; i < w.size(); ++i) taps[i] = static_cast<s32>(std::lround(4096.0 * w[i] / sum));
    return taps;
}

// A row like the source row above it takes that row's result (a chart repeats its rows); any
// other is kept in prev, the source of the next row's comparison.
bool Repeats_Row_Above(u8 *row, u32 j, u32 stride, u32 w, std::vector<u8> *prev)
{
    if (j > 0 && memcmp(row, prev->data(), w) == 0) {
        memcpy(row, row - stride, w);
        return true;
    }
    memcpy(prev->data(), row, w);
    return false;
}

// The light's blur on the clean picture: one separable Gaussian pass. A row like the one before it
// takes that one's result, and along the columns only the rows within reach of a row that differs
// from its neighbour move: a chart costs its distinct rows and its edges. The column pass follows
// the row pass ry rows behind, on a ring of the last 2 ry + 1 rows' results, so the rows it reads
// are still in cache and the picture is not copied whole.
SIM_WIDE_LANES void Blur_Pass(double sensorSigma, const sim_impair_plane_t &p)
{
    const std::vector<s32> tx = Gauss_Taps(sensorSigma, p.dx * p.sensorW), ty = Gauss_Taps(sensorSigma, p.dy * p.sensorH);
    if (tx.empty() && ty.empty()) return;
    const u32 w = p.width, h = p.height, n = Lanes(w);
    const s32 rx = static_cast<s32>(tx.size() / 2), ry = static_cast<s32>(ty.size() / 2);
    const u32 ringRows = static_cast<u32>(2 * ry + 1);
    const taps16_t t16x = Taps16(tx), t16y = Taps16(ty);
    std::vector<u8> same(h, 0), prev(w), pad(n + 2 * k_tapMax + 1), out(n);
    // The rows' results along them (padded to whole blocks), the newest 2 ry + 1; the rows of the
    // picture keep them too until the column pass writes its own.
    thread_local std::vector<u8> ring;
    ring.assign(static_cast<size_t>(n) * ringRows, 0);
    auto slot = [&](s32 j) { return ring.data() + static_cast<size_t>(j % static_cast<s32>(ringRows)) * n; };
    std::array<const u8 *, 2 * k_tapMax + 1> src{};
    // Row k's column result (it reads rows k - ry to k + ry, their row results): moved only when a
    // row that differs from the one above lies in (k - ry, k + ry].
    auto column = [&](s32 k) __attribute__((always_inline)) {
        bool moved = false;
        for (s32 i = std::max<s32>(1, k - ry + 1); i <= std::min<s32>(static_cast<s32>(h) - 1, k + ry) && !moved; ++i) moved = !same[i];
        if (!moved) return;
        for (s32 t = -ry; t <= ry; ++t) src[t + ry] = slot(std::clamp<s32>(k + t, 0, static_cast<s32>(h) - 1));
        Taps_Sum(src.data(), t16y, out.data(), n);
        memcpy(p.luma + static_cast<u64>(k) * p.stride, out.data(), w);
    };
    for (u32 j = 0; j < h; ++j) {
        u8 *row = p.luma + static_cast<u64>(j) * p.stride;
        same[j] = Repeats_Row_Above(row, j, p.stride, w, &prev);
        if (!same[j] && !tx.empty()) {
            // The row with its end pixels repeated beyond it.
            memcpy(pad.data() + rx, row, w);
            std::fill(pad.begin(), pad.begin() + rx, row[0]);
            std::fill(pad.begin() + rx + w, pad.end(), row[w - 1]);
            for (size_t k = 0; k < tx.size(); ++k) src[k] = pad.data() + k;
            Taps_Sum(src.data(), t16x, out.data(), n);
            memcpy(row, out.data(), w);
        }
        if (ty.empty()) continue;
        memcpy(slot(static_cast<s32>(j)), row, w);
        if (static_cast<s32>(j) >= ry) column(static_cast<s32>(j) - ry);
    }
    if (ty.empty()) return;
    for (s32 k = std::max<s32>(0, static_cast<s32>(h) - ry); k < static_cast<s32>(h); ++k) column(k);
}

// One row of LSH's unsharp mask along an axis: each pixel y with its neighbours a and b along it
// (a, y, b each n pixels) has the detail d = y - (a + 2 y + b) / 4 (x 4: 10-bit codes); what of it
// lies beyond the noise-frequency level at its luma is sharpened, clip(k d), k the positive or the
// negative strength by its sign, clipped by the luma's clip curves. Curves flat over the luma (the
// usual tuning) keep one core and clip for the row; otherwise each block looks them up by luma
// first. Every value fits 16 bits but the product d k (up to 510 x 32766): it is taken as the
// high and low halves of (16 d) k, so (d k + 2048) >> 12 comes out exact in 16-bit lanes, eight or
// more a vector where 32-bit ones would take four.
template <bool k_flat>
[[gnu::always_inline]] inline void Lsh_Row(const sim_impair_t &imp, const u8 *__restrict a, const u8 *__restrict y, const u8 *__restrict b,
             u8 *__restrict out, u32 n)
{
    const s16 kp = static_cast<s16>(imp.lshPos), kn = static_cast<s16>(imp.lshNeg);
    s16 core[k_lane], lo[k_lane], hi[k_lane];
    if (k_flat) {
        std::fill_n(core, k_lane, static_cast<s16>(imp.lshCore[0]));
        std::fill_n(lo, k_lane, static_cast<s16>(-imp.lshClipNeg[0]));
        std::fill_n(hi, k_lane, static_cast<s16>(imp.lshClipPos[0]));
    }
    for (u32 c = 0; c < n; c += k_lane) {
        if (!k_flat)
            for (u32 i = 0; i < k_lane; ++i) {
                const u8 v = y[c + i];
                core[i] = static_cast<s16>(imp.lshCore[v]);
                lo[i] = static_cast<s16>(-imp.lshClipNeg[v]);
                hi[i] = static_cast<s16>(imp.lshClipPos[v]);
            }
        for (u32 i = 0; i < k_lane; ++i) {
            const s16 v = y[c + i];
            const s16 d0 = static_cast<s16>(2 * v - a[c + i] - b[c + i]);
            const s16 d = static_cast<s16>(d0 - std::clamp<s16>(d0, static_cast<s16>(-core[i]), core[i]));
            const s16 d16 = static_cast<s16>(d * 16), k = d > 0 ? kp : kn;
            const s16 high = static_cast<s16>((static_cast<s32>(d16) * k) >> 16);
            const u16 low = static_cast<u16>(static_cast<s32>(d16) * k);
            const s16 det = std::clamp<s16>(static_cast<s16>(high + (low >> 15)), lo[i], hi[i]);
            out[c + i] = static_cast<u8>(std::clamp<s16>(static_cast<s16>(v + det), 0, 255));
        }
    }
}

[[gnu::always_inline]] inline void Lsh_Row(const sim_impair_t &imp, bool flat, const u8 *a, const u8 *y, const u8 *b, u8 *out, u32 n)
{
    if (flat)
        Lsh_Row<true>(imp, a, y, b, out, n);
    else
        Lsh_Row<false>(imp, a, y, b, out, n);
}

// A row of w pixels sharpened from its neighbours a and b along the axis: written straight into
// the picture's row, its whole blocks; the rest through a block's buffer (out, a block's bytes).
[[gnu::always_inline]] inline void Lsh_Sharpen(const sim_impair_t &imp, bool flat, const u8 *a, const u8 *y, const u8 *b,
                                               u8 *row, u32 w, u8 *out)
{
    const u32 whole = w / k_lane * k_lane;
    Lsh_Row(imp, flat, a, y, b, row, whole);
    if (whole == w) return;
    Lsh_Row(imp, flat, a + whole, y + whole, b + whole, out, k_lane);
    memcpy(row + whole, out, w - whole);
}

// LSH along each row, then each column, on the picture as the sensor's noise left it: the mask
// lifts the noise it finds as it lifts an edge. Rows alike (a noiseless chart's patch) take the
// row above's result; along the columns only the rows within one of a change move. Drawn in
// bands of rows on the board's workers: every row of the row pass first (a band's first row is
// drawn, not taken from the band above, and the column pass works it: the same bytes), then the
// column pass, each band with its neighbours' rows as the row pass left them.
SIM_WIDE_LANES void Lsh_Band_Rows(const sim_impair_t &imp, const sim_impair_plane_t &p, bool flatClips, bool ax, u32 j0, u32 j1,
                                  u8 *same)
{
    const u32 w = p.width, n = Lanes(w);
    std::vector<u8> out(n);
    auto sharpen = [&](const u8 *a, const u8 *y, const u8 *b, u8 *row) __attribute__((always_inline)) {
        Lsh_Sharpen(imp, flatClips, a, y, b, row, w, out.data());
    };
    // pad: the last row that differed from the one above it, as it came, with its end pixels
    // repeated either side: shifted one left, as it is and one right at pad, pad + 1 and pad + 2.
    std::vector<u8> pad(n + 2);
    for (u32 j = j0; j < j1; ++j) {
        u8 *row = p.luma + static_cast<u64>(j) * p.stride;
        if (j > j0 && memcmp(row, pad.data() + 1, w) == 0) {
            memcpy(row, row - p.stride, w);  // alike: the row above's result
            same[j] = 1;
            continue;
        }
        pad[0] = row[0];
        memcpy(pad.data() + 1, row, w);
        pad[w + 1] = row[w - 1];
        if (ax) sharpen(pad.data(), pad.data() + 1, pad.data() + 2, row);
    }
}

// The column pass over rows j0 to j1: above0 the row before j0 and belowLast the row at j1 as the
// row pass left them (the neighbouring bands move them meanwhile).
SIM_WIDE_LANES void Lsh_Band_Columns(const sim_impair_t &imp, const sim_impair_plane_t &p, bool flatClips, u32 j0, u32 j1,
                                     const u8 *same, const u8 *above0, const u8 *belowLast)
{
    const u32 w = p.width, h = p.height, n = Lanes(w);
    std::vector<u8> out(n);
    auto sharpen = [&](const u8 *a, const u8 *y, const u8 *b, u8 *row) __attribute__((always_inline)) {
        Lsh_Sharpen(imp, flatClips, a, y, b, row, w, out.data());
    };
    // Rows before the column pass: the one above (as it was), this one, and the one below.
    std::vector<u8> above(n), cur(n), below(n);
    memcpy(cur.data(), p.luma + static_cast<u64>(j0) * p.stride, w);
    memcpy(above.data(), above0, w);
    for (u32 j = j0; j < j1; ++j) {
        u8 *row = p.luma + static_cast<u64>(j) * p.stride;
        memcpy(below.data(), j + 1 == j1 ? belowLast : row + p.stride, w);
        const bool flat = (j == 0 || same[j] != 0) && (j + 1 >= h || same[j + 1] != 0);
        if (!flat) sharpen(above.data(), cur.data(), below.data(), row);
        std::swap(above, cur);
        std::swap(cur, below);
    }
}

void Lsh_Pass(const sim_impair_t &imp, const sim_impair_plane_t &p)
{
    if (!imp.lsh) return;
    const bool ax = p.dx * p.sensorW <= 2.0, ay = p.dy * p.sensorH <= 2.0;
    if (!ax && !ay) return;
    bool flatClips = true;
    for (u32 v = 1; v < 256; ++v)
        flatClips = flatClips && imp.lshClipPos[v] == imp.lshClipPos[0] && imp.lshClipNeg[v] == imp.lshClipNeg[0] &&
                    imp.lshCore[v] == imp.lshCore[0];
    const u32 w = p.width, h = p.height;
    const u32 bands = Sim_Pool_Bands(h, 64);
    auto first = [&](u32 b) { return static_cast<u32>(static_cast<u64>(h) * b / bands); };
    std::vector<u8> same(h, 0);
    Sim_Pool_For(bands, [&](u32 b) { Lsh_Band_Rows(imp, p, flatClips, ax, first(b), first(b + 1), same.data()); });
    if (!ay) return;
    // Each band's neighbouring rows, as the row pass left them.
    std::vector<u8> edges(static_cast<size_t>(2) * bands * w);
    for (u32 b = 0; b < bands; ++b) {
        const u32 j0 = first(b), j1 = first(b + 1);
        memcpy(edges.data() + 2 * b * w, p.luma + static_cast<u64>(j0 > 0 ? j0 - 1 : 0) * p.stride, w);
        memcpy(edges.data() + (2 * b + 1) * w, p.luma + static_cast<u64>(j1 < h ? j1 : h - 1) * p.stride, w);
    }
    Sim_Pool_For(bands, [&](u32 b) {
        Lsh_Band_Columns(imp, p, flatClips, first(b), first(b + 1), same.data(), edges.data() + 2 * b * w,
                         edges.data() + (2 * b + 1) * w);
    });
}

// The defocus of a scene whose patches lie at other distances: the picture blurred by each
// distinct defocus once, each pixel taken from the one of the surface it shows (the patch on top
// at its scene point, else the scene's).
void Defocus_Regions(const sim_impair_t &imp, const sim_impair_plane_t &p)
{
    const u32 w = p.width, h = p.height;
    std::vector<double> levels{imp.defocus};
    std::vector<u8> patchLevel;
    for (const sim_impair_focus_patch_t &f : imp.defocusPatches) {
        const auto at = std::find(levels.begin(), levels.end(), f.defocus);
        patchLevel.push_back(static_cast<u8>(at - levels.begin()));
        if (at == levels.end()) levels.push_back(f.defocus);
    }
    thread_local std::vector<u8> level, orig, blurred;
    level.assign(static_cast<size_t>(w) * h, 0);
    // A patch blurred more than the scene behind it spreads its blur over the scene about it (its
    // light reaches past its edge); one blurred less is cut sharp by its own edge.
    std::vector<std::array<double, 4>> rects;
    for (const sim_impair_focus_patch_t &f : imp.defocusPatches) {
        const double rx = f.defocus > imp.defocus ? 2.5 * f.defocus / p.sensorW : 0.0;
        const double ry = f.defocus > imp.defocus ? 2.5 * f.defocus / p.sensorH : 0.0;
        rects.push_back({f.rect[0] - rx, f.rect[1] - ry, f.rect[2] + rx, f.rect[3] + ry});
    }
    for (u32 j = 0; j < h; ++j) {
        const double y = p.y0 + (j + 0.5) * p.dy;
        u8 *row = level.data() + static_cast<size_t>(j) * w;
        for (size_t k = 0; k < imp.defocusPatches.size(); ++k) {
            const double *r = rects[k].data();
            if (y < r[1] || y >= r[3]) continue;
            auto column = [&](double x) {
                return static_cast<u32>(std::clamp(std::ceil((x - p.x0) / p.dx - 0.5), 0.0, static_cast<double>(w)));
            };
            const u32 i0 = column(r[0]), i1 = column(r[2]);
            if (i1 > i0) memset(row + i0, patchLevel[k], i1 - i0);
        }
    }
    orig.resize(static_cast<size_t>(w) * h);
    for (u32 j = 0; j < h; ++j) memcpy(orig.data() + static_cast<size_t>(j) * w, p.luma + static_cast<u64>(j) * p.stride, w);
    sim_impair_plane_t q = p;
    q.chroma = nullptr;
    q.stride = w;
    for (size_t n = 0; n < levels.size(); ++n) {
        const u8 *from = orig.data();
        if (levels[n] > 0) {
            blurred = orig;
            // What lies at a sharper distance stands in front and hides this one: its light is not
            // this surface's to spread. Each such run of a row takes this surface's light either
            // side of it (its left half the pixel before it, its right half the one after).
            for (u32 j = 0; j < h; ++j) {
                const size_t o = static_cast<size_t>(j) * w;
                u8 *row = blurred.data() + o;
                for (u32 i = 0; i < w;) {
                    if (levels[level[o + i]] >= levels[n]) {
                        ++i;
                        continue;
                    }
                    u32 e = i;
                    while (e < w && levels[level[o + e]] < levels[n]) ++e;
                    if (i > 0 || e < w) {
                        const u8 left = i > 0 ? row[i - 1] : row[e], right = e < w ? row[e] : row[i - 1];
                        const u32 mid = i + (e - i) / 2;
                        std::fill(row + i, row + mid, left);
                        std::fill(row + mid, row + e, right);
                    }
                    i = e;
                }
            }
            q.luma = blurred.data();
            Blur_Pass(levels[n], q);
            from = blurred.data();
        }
        for (u32 j = 0; j < h; ++j) {
            const size_t o = static_cast<size_t>(j) * w;
            u8 *row = p.luma + static_cast<u64>(j) * p.stride;
            for (u32 i = 0; i < w; ++i)
                if (level[o + i] == n) row[i] = from[o + i];
        }
    }
}

}  // namespace

void Sim_Impair_Memo_Run(sim_impair_memo_t *memo, const std::string &key, std::initializer_list<sim_impair_rows_t> planes,
                         const std::function<void()> &draw)
{
    // A chart's picture repeats its rows: the passes' own shortcuts cost less than keeping it. Kept
    // only where most rows of the first plane differ from the one above.
    const sim_impair_rows_t &first = *planes.begin();
    u32 distinct = 0;
    for (u32 j = 1; j < first.rows; ++j)
        distinct += memcmp(first.at + static_cast<u64>(j) * first.stride, first.at + static_cast<u64>(j - 1) * first.stride,
                           first.rowBytes) != 0;
    if (distinct < first.rows / 2) {
        draw();
        return;
    }
    size_t bytes = 0, written = 0;
    for (const sim_impair_rows_t &r : planes) {
        bytes += static_cast<size_t>(r.rowBytes) * r.rows;
        written += r.written ? static_cast<size_t>(r.rowBytes) * r.rows : 0;
    }
    auto gather = [&](std::vector<u8> *to, bool all) {
        to->resize(all ? bytes : written);
        u8 *at = to->data();
        for (const sim_impair_rows_t &r : planes)
            for (u32 j = 0; (all || r.written) && j < r.rows; ++j, at += r.rowBytes)
                memcpy(at, r.at + static_cast<u64>(j) * r.stride, r.rowBytes);
    };
    // The picture against the kept one where it lies (a still scene's frames all match: no copy).
    bool same = memo->key == key && memo->in.size() == bytes && memo->out.size() == written;
    {
        const u8 *at = memo->in.data();
        for (auto r = planes.begin(); same && r != planes.end(); ++r)
            for (u32 j = 0; same && j < r->rows; ++j, at += r->rowBytes)
                same = memcmp(r->at + static_cast<u64>(j) * r->stride, at, r->rowBytes) == 0;
    }
    if (same) {
        const u8 *at = memo->out.data();
        for (const sim_impair_rows_t &r : planes)
            for (u32 j = 0; r.written && j < r.rows; ++j, at += r.rowBytes)
                memcpy(r.at + static_cast<u64>(j) * r.stride, at, r.rowBytes);
        return;
    }
    // A picture that changes every frame (an exposure on the move) is not kept: keeping costs a
    // copy in and out, and the next frame differs again. It is kept again once a frame's sample
    // matches the last one's, and what is kept is always a picture and its own result.
    u64 print = 0xCBF29CE484222325ull;
    for (const sim_impair_rows_t &r : planes)
        for (u32 j = 0; j < r.rows; j += 7)
            for (u32 i = j % 61; i < r.rowBytes; i += 61) print = (print ^ r.at[static_cast<u64>(j) * r.stride + i]) * 0x100000001B3ull;
    const bool settling = print == memo->lastPrint;
    memo->lastPrint = print;
    if (!settling) {
        draw();
        return;
    }
    gather(&memo->in, true);
    draw();
    memo->key = key;
    gather(&memo->out, false);
}

namespace {

// The defocus on the chroma: it blurs the light of every colour. The lens's own blur (a pixel or
// so, under a chroma sample's width) and the noise reductions' smear are left to the luma: they
// would cost a whole-frame pass for a change the chroma's subsampling hides. Cb and Cr are drawn
// as planes of their own, one sample per chroma pair, the pair's place and step on the frame.
void Chroma_Blur(const sim_impair_t &imp, const sim_impair_plane_t &p, bool regions)
{
    if (p.chroma == nullptr || p.chromaRows == 0 || p.width < 2) return;
    const double sigma = regions ? 0.0 : imp.defocus;
    if (sigma <= 0 && !regions) return;
    const u32 cw = p.width / 2, ch = p.chromaRows;
    auto draw = [&] {
        thread_local std::vector<u8> planes;
        planes.resize(static_cast<size_t>(2) * cw * ch);
        u8 *cb = planes.data(), *cr = planes.data() + static_cast<size_t>(cw) * ch;
        for (u32 j = 0; j < ch; ++j) {
            const u8 *row = p.chroma + static_cast<u64>(j) * p.stride;
            for (u32 i = 0; i < cw; ++i) {
                cb[static_cast<size_t>(j) * cw + i] = row[2 * i];
                cr[static_cast<size_t>(j) * cw + i] = row[2 * i + 1];
            }
        }
        sim_impair_plane_t q = p;
        q.chroma = nullptr;
        q.width = q.stride = cw;
        q.height = ch;
        q.chromaRows = 0;
        q.dx = p.dx * 2;
        q.dy = p.dy * p.height / ch;
        for (u8 *plane : {cb, cr}) {
            q.luma = plane;
            if (regions) Defocus_Regions(imp, q);
            if (sigma > 0) Blur_Pass(sigma, q);
        }
        for (u32 j = 0; j < ch; ++j) {
            u8 *row = p.chroma + static_cast<u64>(j) * p.stride;
            for (u32 i = 0; i < cw; ++i) {
                row[2 * i] = cb[static_cast<size_t>(j) * cw + i];
                row[2 * i + 1] = cr[static_cast<size_t>(j) * cw + i];
            }
        }
    };
    if (regions) {
        draw();
        return;
    }
    std::string key;
    for (const double v : {sigma, p.dx * p.sensorW, p.dy * p.sensorH}) Sim_Impair_Key(&key, v);
    for (const u32 v : {p.width, p.height, ch}) Sim_Impair_Key(&key, v);
    thread_local sim_impair_memo_t memo;
    Sim_Impair_Memo_Run(&memo, key, {{p.chroma, p.width, ch, p.stride}}, draw);
}

}  // namespace

void Sim_Impair_Blur(const sim_impair_t &imp, const sim_impair_plane_t &p)
{
    if (p.luma == nullptr || p.width == 0 || p.height == 0) return;
    Chroma_Blur(imp, p, !imp.defocusPatches.empty());
    // The defocus, the lens's own blur and the spatial noise reductions' smear are Gaussians one
    // after the other: one of their summed variances.
    // Patches at their own distances: each region's defocus first, then the rest.
    const bool regions = !imp.defocusPatches.empty();
    if (regions) Defocus_Regions(imp, p);
    const double defocus = regions ? 0.0 : imp.defocus;
    const double sigma = std::sqrt(defocus * defocus + imp.blur * imp.blur + imp.nrSmear * imp.nrSmear);
    if (sigma <= 0) return;
    std::string key;
    for (const double v : {sigma, p.dx * p.sensorW, p.dy * p.sensorH}) Sim_Impair_Key(&key, v);
    for (const u32 v : {p.width, p.height}) Sim_Impair_Key(&key, v);
    thread_local sim_impair_memo_t memo;
    Sim_Impair_Memo_Run(&memo, key, {{p.luma, p.width, p.height, p.stride}}, [&] { Blur_Pass(sigma, p); });
}

void Sim_Impair_Sharpen(const sim_impair_t &imp, const sim_impair_plane_t &p)
{
    if (p.luma == nullptr || p.width == 0 || p.height == 0) return;
    Lsh_Pass(imp, p);
}

double Sim_Impair_Defocus(s32 scenePosition, s32 lensPosition)
{
    if (lensPosition < 0 || scenePosition < 0) return 0.0;
    return std::min(SIM_IMPAIR_DEFOCUS_MAX,
                    SIM_IMPAIR_DEFOCUS_PER_WIDTH * Sim_Scene_Focus_Steps(scenePosition, lensPosition) / SIM_SCENE_FOCUS_WIDTH);
}

void Sim_Impair_Set_Defocus(sim_impair_t *imp, s32 scenePosition, s32 lensPosition)
{
    imp->defocus = Sim_Impair_Defocus(scenePosition, lensPosition);
    imp->on = imp->on || imp->defocus > 0;
}

void Sim_Impair_Set_Defocus(sim_impair_t *imp, const sim_scene_t &scene, s32 lensPosition)
{
    Sim_Impair_Set_Defocus(imp, scene.focusPosition, lensPosition);
    imp->defocusPatches.clear();
    bool apart = false;
    for (u32 k = 0; k < std::min(scene.patchCount, SIM_SCENE_PATCH_MAX); ++k) {
        const sim_scene_patch_t &patch = scene.patches[k];
        sim_impair_focus_patch_t f;
        std::copy(patch.rect, patch.rect + 4, f.rect);
        f.defocus = Sim_Impair_Defocus(patch.focusPosition >= 0 ? patch.focusPosition : scene.focusPosition, lensPosition);
        apart = apart || f.defocus != imp->defocus;
        imp->defocusPatches.push_back(f);
    }
    if (!apart) imp->defocusPatches.clear();
    imp->on = imp->on || !imp->defocusPatches.empty();
}

bool Sim_Impair_Parse(const cJSON *obj, const std::string &where, sim_impair_cfg_t *out, std::string *error)
{
    *out = sim_impair_cfg_t{};
    if (obj == nullptr) return true;
    if (!cJSON_IsObject(obj)) {
        *error = where + ": \"impairments\" must be an object";
        return false;
    }
    static const char *const k_keys[] = {"noise",      "fullWell",  "readNoise",  "adcNoise",
                                         "vignetting", "hotPixels", "deadPixels", "seed", "blur",
                                         "distortion", "distortionK2", "lateralCaRed", "lateralCaBlue"};
    for (const cJSON *it = obj->child; it != nullptr; it = it->next) {
        bool known = false;
        for (const char *k : k_keys) known = known || (it->string != nullptr && strcmp(it->string, k) == 0);
        if (!known) {
            *error = where + ".impairments: unknown key \"" + (it->string != nullptr ? it->string : "") + "\"";
            return false;
        }
    }
    const cJSON *noise = Member(obj, "noise");
    if (noise != nullptr) {
        if (!cJSON_IsBool(noise)) {
            *error = where + ".impairments: \"noise\" must be true or false";
            return false;
        }
        out->noise = cJSON_IsTrue(noise);
    }
    double hot = out->hotPixels, dead = out->deadPixels, seed = out->seed;
    if (!Number_In(obj, "fullWell", 100, 1e6, false, &out->fullWell, where, error) ||
        !Number_In(obj, "readNoise", 0, 1000, false, &out->readNoise, where, error) ||
        !Number_In(obj, "adcNoise", 0, 100, false, &out->adcNoise, where, error) ||
        !Number_In(obj, "vignetting", 0.05, 1, false, &out->vignetting, where, error) ||
        !Number_In(obj, "hotPixels", 0, SIM_IMPAIR_DEFECTS_MAX, true, &hot, where, error) ||
        !Number_In(obj, "deadPixels", 0, SIM_IMPAIR_DEFECTS_MAX, true, &dead, where, error) ||
        !Number_In(obj, "seed", 0, 4294967295.0, true, &seed, where, error) ||
        !Number_In(obj, "blur", 0, 3, false, &out->blur, where, error) ||
        !Number_In(obj, "distortion", -SIM_LENS_K_MAX, SIM_LENS_K_MAX, false, &out->distortion, where, error) ||
        !Number_In(obj, "distortionK2", -SIM_LENS_K_MAX, SIM_LENS_K_MAX, false, &out->distortionK2, where, error) ||
        !Number_In(obj, "lateralCaRed", -8, 8, false, &out->lateralCaRed, where, error) ||
        !Number_In(obj, "lateralCaBlue", -8, 8, false, &out->lateralCaBlue, where, error))
        return false;
    if (!Sim_Lens_Valid(out->distortion, out->distortionK2)) {
        *error = where + ".impairments: \"distortion\" and \"distortionK2\" fold the picture onto itself (its radius must "
                         "rise with the scene's out to the frame's corners)";
        return false;
    }
    out->hotPixels = static_cast<u32>(hot);
    out->deadPixels = static_cast<u32>(dead);
    out->seed = static_cast<u32>(seed);
    return true;
}

void Sim_Impair_Latch(const sim_isp_state &s, u32 bank, u32 top, sim_impair_words_t *w)
{
    auto words = [&](u32 base, auto &arr) {
        for (u32 i = 0; i < arr.size(); ++i) arr[i] = Sim_Isp_Bank_Word(s, bank, base + 4u * i);
    };
    words(SIM_REG_RTNR_BASE, w->rtnr);
    words(SIM_REG_YNR_BASE, w->ynr);
    words(SIM_REG_CNR_BASE, w->cnr);
    words(SIM_REG_YTNR_BASE, w->ytnr);
    words(SIM_REG_DPC_BASE, w->dpc);
    w->dpcTable.clear();
    if ((w->dpc[6] >> 6 & 1u) == 0) {
        // Loaded into every context's bank: the camera's own.
        w->dpcTable.resize(std::min<u32>(w->dpc[5] & 0xFFFFFFFu, SIM_DPC_TABLE_WORDS));
        for (u32 i = 0; i < w->dpcTable.size(); ++i) w->dpcTable[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_DPC_TABLE + 4u * i);
    }
    words(SIM_REG_LSC_BASE, w->lsc);
    words(SIM_REG_LSH_BASE, w->lsh);
    Sim_Fringe_Latch(s, bank, &w->cac, &w->cacTable, &w->dms);
    Sim_Fringe_Latch_Dpf(s, bank, &w->dpf);
    const bool lscOn = (top >> 15 & 1u) != 0 && (w->lsc[0] >> 31) == 0 && (w->lsc[0] >> 28 & 1u) == 0;
    if (!lscOn) return;
    const u32 index = std::min<u32>(w->lsc[2] >> 5 & 3u, 2u);
    for (u32 b = 0; b < 2; ++b) {
        // Words 0..255 of a bank hold the R mesh, 256..511 the B, 512..767 the G, four entries a
        // word, the first in bits 7-0.
        std::vector<u8> *meshes[3] = {&w->lscMeshR[b], &w->lscMeshB[b], &w->lscMesh[b]};
        for (u32 m = 0; m < 3; ++m) {
            meshes[m]->resize(SIM_LSC_MESH_ENTRIES);
            for (u32 i = 0; i < SIM_LSC_MESH_ENTRIES / 4u; ++i) {
                const u32 word = Sim_Lsc_Mesh_Word(s, bank, std::min(index + b, 3u), 256u * m + i);
                for (u32 k = 0; k < 4; ++k) (*meshes[m])[4 * i + k] = static_cast<u8>(word >> (8 * k));
            }
        }
    }
}

double Sim_Impair_Nlm_Residual(const u32 weightWords[4])
{
    double wt[16];
    for (u32 k = 0; k < 16; ++k) wt[k] = static_cast<double>((weightWords[k / 4] >> (8 * (k % 4))) & 0xFFu);
    double sum = 0, sq = 0;
    for (int dy = -15; dy <= 15; ++dy) {
        for (int dx = -15; dx <= 15; ++dx) {
            const long d = std::lround(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
            if (d > 15) continue;
            sum += wt[d];
            sq += wt[d] * wt[d];
        }
    }
    // A mean over N_eff = (sum w)^2 / sum w^2 independent samples leaves 1 / sqrt(N_eff) of the noise.
    return sq > 0 ? std::sqrt(sq) / sum : 1.0;
}

sim_impair_t Sim_Impair_Stages(const sim_impair_cfg_t &cfg, const sim_impair_words_t &w, double gain,
                               u32 camera)
{
    sim_impair_t imp;
    imp.seed = Mix((static_cast<u64>(cfg.seed) << 8) ^ camera);
    imp.noise = cfg.noise && (cfg.readNoise > 0 || cfg.adcNoise > 0 || cfg.fullWell < 1e6);
    imp.gain = std::max(gain, 1e-3);
    imp.codePerE = 1023.0 / cfg.fullWell;
    imp.readNoise = cfg.readNoise;
    imp.adcNoise = cfg.adcNoise;
    // A spatial noise reduction's mean takes the detail with the noise: the share of the noise it
    // takes away, times SIM_IMPAIR_NR_SMEAR, is the sigma of a blur of the luma (sensor pixels).
    double smear2 = 0;
    // RTNR in the raw domain: both luma and chroma; its global strength blends its mean in.
    if ((w.rtnr[0] >> 3 & 1u) == 0) {
        const double s = std::min(Field(w.rtnr[26], 0, 9), 256.0) / 256.0;  // 0x83C00F58
        const double r = Sim_Impair_Nlm_Residual(&w.rtnr[32]);                // 0x83C00F70..
        imp.lumaFactor *= 1.0 - s * (1.0 - r);
        imp.chromaFactor *= 1.0 - s * (1.0 - r);
        smear2 += std::pow(SIM_IMPAIR_NR_SMEAR * s * (1.0 - r), 2);
    }
    // YTNR: a recursive temporal mean of a still scene with feedback 3/4 of its global strength
    // keeps sqrt((1 - k) / (1 + k)) of the noise.
    if ((w.ytnr[0] >> 6 & 1u) == 0) {
        const double k = 0.75 * std::min(Field(w.ytnr[24], 16, 9), 256.0) / 256.0;  // 0x83C018D0
        const double r = std::sqrt((1.0 - k) / (1.0 + k));
        imp.lumaFactor *= r;
        imp.chromaFactor *= r;
        // With its reference on (bit 5), the previous frame's share in a pixel: the feedback times
        // the 3D luma motion weight (R1 0x83C018B0 bits 8-0, R2 bits 24-16, R3 0x83C018B4 bits 8-0;
        // 256 whole) at the pixel's step from the previous frame, on the motion curve's knots
        // (0x83C0189C, 0x83C018A0; 8-bit luma codes).
        imp.tnr = (w.ytnr[0] >> 5 & 1u) != 0 && k > 0;
        if (imp.tnr) {
            double t[4] = {Field(w.ytnr[11], 0, 9), Field(w.ytnr[11], 16, 9), Field(w.ytnr[12], 0, 9), Field(w.ytnr[12], 16, 9)};
            for (u32 i = 1; i < 4; ++i) t[i] = std::max(t[i], t[i - 1]);
            const double y[3] = {std::min(Field(w.ytnr[16], 0, 9), 256.0), std::min(Field(w.ytnr[16], 16, 9), 256.0),
                                 std::min(Field(w.ytnr[17], 0, 9), 256.0)};
            for (u32 m = 0; m < 256; ++m) imp.tnrShare[m] = static_cast<u16>(std::lround(k * Curve_At(t, y, m)));
        }
    }
    // YNR on luma, like RTNR.
    if ((w.ynr[0] & 1u) == 0) {
        const double s = std::min(Field(w.ynr[15], 0, 9), 256.0) / 256.0;  // 0x83C01ACC
        const double r = Sim_Impair_Nlm_Residual(&w.ynr[11]);
        imp.lumaFactor *= 1.0 - s * (1.0 - r);
        smear2 += std::pow(SIM_IMPAIR_NR_SMEAR * s * (1.0 - r), 2);
    }
    imp.nrSmear = std::sqrt(smear2);
    // CNR: its UV blend levels (0..256) are the share of a 4 x 4 chroma mean (a quarter of the noise).
    if ((w.cnr[0] & 1u) == 0) {
        const double b = (std::min(Field(w.cnr[30], 16, 9), 256.0) + std::min(Field(w.cnr[31], 0, 9), 256.0) +
                          std::min(Field(w.cnr[31], 16, 9), 256.0)) /
                         (3.0 * 256.0);  // 0x83C01A68, 0x83C01A6C
        imp.chromaFactor *= 1.0 - b * 0.75;
    }
    if (cfg.vignetting < 1.0) imp.vignetteK = 1.0 / std::sqrt(cfg.vignetting) - 1.0;
    imp.lsc = !w.lscMesh[0].empty() && !w.lscMesh[1].empty();
    if (imp.lsc) {
        const double strength = Field(w.lsc[0], 0, 11) / 1024.0;
        const u32 scale = w.lsc[0] >> 24 & 0xFu;
        const double unit = std::ldexp(1.0, static_cast<int>(8u - std::min(scale, 8u)));
        const double alpha = Field(w.lsc[2], 7, 8) / 255.0;
        imp.lscStrength = strength;
        auto gain = [&](const std::vector<u8> *mesh, u32 i) {
            const double m = alpha * mesh[0][i] + (1.0 - alpha) * mesh[1][i];
            return std::max(0.0, 1.0 + (m / unit - 1.0) * strength);
        };
        imp.lscGain.resize(SIM_LSC_MESH_ENTRIES);
        for (u32 i = 0; i < SIM_LSC_MESH_ENTRIES; ++i) imp.lscGain[i] = static_cast<float>(gain(w.lscMesh, i));
        // Red and blue against green: a tint where they differ (a gain of 0 is taken as 1/64).
        const bool rb = w.lscMeshR[0].size() == SIM_LSC_MESH_ENTRIES && w.lscMeshR[1].size() == SIM_LSC_MESH_ENTRIES &&
                        w.lscMeshB[0].size() == SIM_LSC_MESH_ENTRIES && w.lscMeshB[1].size() == SIM_LSC_MESH_ENTRIES;
        if (rb) {
            imp.lscLnR.resize(SIM_LSC_MESH_ENTRIES);
            imp.lscLnB.resize(SIM_LSC_MESH_ENTRIES);
            for (u32 i = 0; i < SIM_LSC_MESH_ENTRIES; ++i) {
                const double g = std::max(imp.lscGain[i], 1.0f / 64.0f);
                imp.lscLnR[i] = static_cast<float>(std::log(std::max(gain(w.lscMeshR, i), 1.0 / 64.0) / g));
                imp.lscLnB[i] = static_cast<float>(std::log(std::max(gain(w.lscMeshB, i), 1.0 / 64.0) / g));
                imp.lscTint = imp.lscTint || std::abs(imp.lscLnR[i]) > 1e-3f || std::abs(imp.lscLnB[i]) > 1e-3f;
            }
        }
    }
    imp.hotPixels = cfg.hotPixels;
    imp.deadPixels = cfg.deadPixels;
    imp.defectSeed = cfg.seed;
    imp.dpc = (w.dpc[6] >> 6 & 1u) == 0;  // 0x83C00ED8 bit 6
    imp.dpcAlpha = std::min<u32>(w.dpc[0] >> 16 & 0x1FFu, 256u);
    imp.dpcThreshold = std::max({w.dpc[0] & 0xFFFu, w.dpc[1] & 0xFFFu, w.dpc[2] & 0xFFFu});
    imp.dpcTable = w.dpcTable;
    std::sort(imp.dpcTable.begin(), imp.dpcTable.end());
    imp.blur = cfg.blur;
    Lsh_Stage(w.lsh, &imp);
    imp.lensK1 = cfg.distortion;
    imp.lensK2 = cfg.distortionK2;
    imp.fringe = Sim_Fringe_Stage(cfg.lateralCaRed, cfg.lateralCaBlue, w.cac, w.cacTable, w.dms);
    Sim_Fringe_Dpf_Stage(w.dpf, &imp.fringe);
    imp.on = imp.noise || imp.vignetteK > 0 || imp.lsc || imp.hotPixels > 0 || imp.deadPixels > 0 || imp.blur > 0 ||
             imp.nrSmear > 0 || imp.tnr || imp.lsh || imp.fringe.on;
    return imp;
}

namespace {

// Bilinear between the 32 x 32 nodes spread evenly over the image.
double Mesh_At(const std::vector<float> &mesh, double x, double y)
{
    const double gx = std::clamp(x, 0.0, 1.0) * (SIM_LSC_MESH_SIDE - 1), gy = std::clamp(y, 0.0, 1.0) * (SIM_LSC_MESH_SIDE - 1);
    const u32 ix = std::min<u32>(static_cast<u32>(gx), SIM_LSC_MESH_SIDE - 2);
    const u32 iy = std::min<u32>(static_cast<u32>(gy), SIM_LSC_MESH_SIDE - 2);
    const double fx = gx - ix, fy = gy - iy;
    const float *g = mesh.data();
    const u32 n = SIM_LSC_MESH_SIDE;
    const double top = g[iy * n + ix] * (1 - fx) + g[iy * n + ix + 1] * fx;
    const double bottom = g[(iy + 1) * n + ix] * (1 - fx) + g[(iy + 1) * n + ix + 1] * fx;
    return top * (1 - fy) + bottom * fy;
}

}  // namespace

double Sim_Impair_Lsc_At(const sim_impair_t &imp, double x, double y)
{
    if (!imp.lsc) return 1.0;
    return Mesh_At(imp.lscGain, x, y);
}

double Sim_Impair_Vignette_At(const sim_impair_t &imp, double x, double y)
{
    if (imp.vignetteK <= 0) return 1.0;
    // r = 1 at a corner of the 16:9 frame.
    const double ax = (x - 0.5) * 16.0, ay = (y - 0.5) * 9.0;
    const double r2 = (ax * ax + ay * ay) / (0.25 * (16.0 * 16.0 + 9.0 * 9.0));
    const double d = 1.0 + imp.vignetteK * r2;
    return 1.0 / (d * d);
}

std::vector<sim_impair_defect_t> Sim_Impair_Defects(const sim_impair_t &imp)
{
    std::vector<sim_impair_defect_t> out;
    u64 s = Mix(0xDEFEC7ull ^ imp.defectSeed);
    for (u32 i = 0; i < imp.hotPixels + imp.deadPixels; ++i) {
        s = Mix(s);
        sim_impair_defect_t d;
        // Clear of the frame's outermost rows and columns, so each has neighbours on both sides.
        d.x = 0.01 + 0.98 * static_cast<double>(s & 0xFFFFFFFFull) / 4294967296.0;
        d.y = 0.01 + 0.98 * static_cast<double>(s >> 32) / 4294967296.0;
        d.hot = i < imp.hotPixels;
        out.push_back(d);
    }
    return out;
}

namespace {

// The previous frame's clean picture of an output (after the blurs and YTNR, before the noise),
// for YTNR's blend. Kept per camera and output geometry (the seed is the camera's); outputs alike
// in size are drawn one after another, and each camera's frames in order, so an entry is used by
// one drawing at a time.
struct tnr_reference {
    u64 seed = 0;
    u32 width = 0, height = 0;
    double x0 = 0, dx = 0, y0 = 0, dy = 0;
    u32 frame = 0;             // the frame `last` is of
    std::vector<u8> last, ref;  // that frame's picture; the one before it (its reference)
    bool hasRef = false;
};

// YTNR: each pixel moves toward the previous frame's by the share its step from it allows. A
// still picture stays as it is; moving content leaves a trail unless the motion weights hold the
// reference back where the step is large. A frame after a gap (a new stream) has no reference.
// The blend is drawn row by row with the noise (Temporal_Row), so a changing picture is read and
// written once: e is null without YTNR, blend null without a reference.
struct temporal_rows {
    std::shared_ptr<tnr_reference> e;
    const u8 *blend = nullptr;  // each (reference, pixel) pair's blend, reference << 8 | pixel
};

// Shared by the board's workers (their cameras' entries); one that is dropped while a frame still
// draws with it lives until that frame ends. Room for sixteen cameras' two outputs. Made before
// any thread starts (this file is not seen by the thread sanitizer, which would miss a first
// use's guard), never destroyed.
std::mutex *const g_tnrMutex = new std::mutex;
std::vector<std::shared_ptr<tnr_reference>> *const g_tnrKept = new std::vector<std::shared_ptr<tnr_reference>>;

temporal_rows Temporal_Begin(const sim_impair_t &imp, u32 frame, const sim_impair_plane_t &p)
{
    std::mutex *const m = g_tnrMutex;
    std::vector<std::shared_ptr<tnr_reference>> *const kept = g_tnrKept;
    if (!imp.tnr) return {};
    const u32 w = p.width, h = p.height;
    std::shared_ptr<tnr_reference> e;
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(*m);
        for (const auto &r : *kept)
            if (r->seed == imp.seed && r->width == w && r->height == h && r->x0 == p.x0 && r->dx == p.dx && r->y0 == p.y0 &&
                r->dy == p.dy)
                e = r;
        if (e == nullptr) {
            if (kept->size() >= 32) kept->erase(kept->begin());
            kept->push_back(std::make_shared<tnr_reference>(tnr_reference{imp.seed, w, h, p.x0, p.dx, p.y0, p.dy, 0, {}, {}, false}));
            e = kept->back();
            created = true;
        }
    }
    if (created) {
        // No reference yet.
    } else if (e->frame + 1 == frame) {
        std::swap(e->ref, e->last);
        e->hasRef = true;
    } else if (e->frame != frame) {
        e->hasRef = false;  // the same frame again keeps its reference
    }
    const size_t n = static_cast<size_t>(w) * h;
    temporal_rows t{e, nullptr};
    if (e->hasRef && e->ref.size() == n) {
        // Every (reference, pixel) pair's blend, made once for the motion weights: a changing
        // picture (an exposure on the move) blends each pixel with one load.
        thread_local std::array<u16, 256> madeFor{};
        thread_local std::vector<u8> blend;
        if (blend.empty() || madeFor != imp.tnrShare) {
            blend.resize(256 * 256);
            for (s32 r = 0; r < 256; ++r)
                for (s32 v = 0; v < 256; ++v) {
                    const s32 d = r - v;
                    blend[static_cast<size_t>(r) << 8 | static_cast<size_t>(v)] =
                        static_cast<u8>(v + ((d * imp.tnrShare[d < 0 ? -d : d] + (d < 0 ? 127 : 128)) >> 8));
                }
            madeFor = imp.tnrShare;
        }
        t.blend = blend.data();
    }
    e->last.resize(n);
    e->frame = frame;
    return t;
}

// Row j's reference where it must be blended (null: no reference, or the row is still), and where
// the row as blended is kept for the next frame (null without YTNR).
void Temporal_Row(const temporal_rows &t, const u8 *row, u32 width, u32 j, const u8 **ref, u8 **last)
{
    *ref = nullptr;
    *last = nullptr;
    if (t.e == nullptr) return;
    *last = t.e->last.data() + static_cast<size_t>(j) * width;
    if (t.blend == nullptr) return;
    const u8 *r = t.e->ref.data() + static_cast<size_t>(j) * width;
    if (memcmp(row, r, width) != 0) *ref = r;  // still: nothing to blend
}

}  // namespace

namespace {

// Chroma samples about neutral taken by their fall-off gain (x 256) plus the noise draw d (x 1024)
// times its sigma (x 64) and the tint's move, over n samples (whole blocks), clipped to codes, in
// 16-bit lanes: the products are taken by halves, as the sharpening takes its own, so each comes
// out as the 32-bit sum would.
SIM_WIDE_LANES void Chroma_Noise(u8 *__restrict io, const s16 *__restrict d, const s16 *__restrict sigma, const s16 *__restrict scale,
                                 const s16 *__restrict tint, size_t n)
{
    for (size_t b = 0; b < n; b += k_lane)
        for (size_t c = 0; c < k_lane; ++c) {
            const s16 x = static_cast<s16>((io[b + c] - 128) * 256), sc = sigma[b + c];
            const s16 scaled = static_cast<s16>((static_cast<s32>(x) * scale[b + c]) >> 16);
            const s16 high = static_cast<s16>((static_cast<s32>(d[b + c]) * sc) >> 16);
            const u16 low = static_cast<u16>(static_cast<s32>(d[b + c]) * sc);
            const s16 v = static_cast<s16>(128 + scaled + high + (low >> 15) + tint[b + c]);
            io[b + c] = static_cast<u8>(std::clamp<s16>(v, 0, 255));
        }
}

}  // namespace

void Sim_Impair_Apply(const sim_impair_t &imp, u32 frame, const std::array<u8, 1024> &luma, const sim_impair_plane_t &p,
                      const sim_hdr_combine_t *hdr)
{
    if (!imp.on || p.luma == nullptr || p.width == 0 || p.height == 0) return;
    // The lens blurs the light before the pixels take their noise (the noise reductions' smear is
    // drawn with it, on the picture's rows and columns as they repeat); the temporal noise
    // reduction blends in the previous frame; LSH sharpens last, noise, defects and all.
    Sim_Impair_Blur(imp, p);
    const temporal_rows temporal = Temporal_Begin(imp, frame, p);
    // The raw level under each output code (first raw code that reaches it), so a gain on the light
    // moves a code along the frame's own curve.
    std::array<double, 256> raw{};
    for (u32 y = 0, v = 0; y < 256; ++y) {
        while (v < 1023 && luma[v] < y) ++v;
        raw[y] = v;
    }
    auto curve = [&](double v) {
        v = std::clamp(v, 0.0, 1023.0);
        const u32 i = std::min<u32>(static_cast<u32>(v), 1022u);
        return luma[i] + (luma[i + 1] - luma[i]) * (v - i);
    };
    // Fall-off x correction: its range over the output's window, in k_levels steps.
    const bool shading = imp.vignetteK > 0 || imp.lsc;
    auto gainAt = [&](double x, double y) { return Sim_Impair_Vignette_At(imp, x, y) * Sim_Impair_Lsc_At(imp, x, y); };
    double gmin = 1.0, gmax = 1.0;
    if (shading) {
        gmin = 1e9;
        gmax = 0;
        for (u32 j = 0; j <= 32; ++j)
            for (u32 i = 0; i <= 32; ++i) {
                const double g = gainAt(p.x0 + p.dx * p.width * i / 32.0, p.y0 + p.dy * p.height * j / 32.0);
                gmin = std::min(gmin, g);
                gmax = std::max(gmax, g);
            }
    }
    const u32 levels = shading && gmax - gmin > 1e-4 ? k_levels : 1u;
    const double gstep = levels > 1 ? (gmax - gmin) / (levels - 1) : 0.0;
    // The tables hang on the frame's curve and the gains' range alone, which a steady frame
    // repeats: made again only when those change.
    thread_local struct {
        std::array<u8, 1024> luma{};
        double gmin = 0, gstep = 0;
        u32 levels = 0;
        std::vector<std::array<u8, 256>> lut;
        std::vector<s32> chromaScale;  // 1/256
    } levelTables;
    if (levelTables.levels != levels || levelTables.gmin != gmin || levelTables.gstep != gstep || levelTables.luma != luma) {
        levelTables.levels = levels;
        levelTables.gmin = gmin;
        levelTables.gstep = gstep;
        levelTables.luma = luma;
        levelTables.lut.resize(levels);
        levelTables.chromaScale.resize(levels);
        std::array<double, 256> at{};
        for (u32 y = 0; y < 256; ++y) at[y] = curve(raw[y]);
        for (u32 l = 0; l < levels; ++l) {
            const double g = shading ? gmin + gstep * l : 1.0;
            for (u32 y = 0; y < 256; ++y) {
                const double moved = y + curve(g * raw[y]) - at[y];
                levelTables.lut[l][y] = static_cast<u8>(std::clamp(std::lround(moved), 0L, 255L));
            }
            levelTables.chromaScale[l] = static_cast<s32>(std::lround(256.0 * (1.0 + (levelTables.lut[l][128] - 128.0) / 128.0)));
        }
    }
    const std::vector<std::array<u8, 256>> &lut = levelTables.lut;
    const std::vector<s32> &chromaScale = levelTables.chromaScale;
    // Noise sigma by output code (x 64): the raw sigma at the code's level through the curve's slope,
    // what the noise reductions leave, averaged over the sensor pixels an output pixel covers.
    std::array<s32, 256> sigY{}, sigC{};
    if (imp.noise) {
        const double cover = std::max(1.0, p.dx * p.sensorW * p.dy * p.sensorH);
        for (u32 y = 0; y < 256; ++y) {
            const double v = raw[y];
            const double e = imp.gain * imp.codePerE;
            // A merged sample carries the noise of the exposure the merge took, at that exposure's
            // level, scaled down with it to the picture's.
            const double k = hdr != nullptr ? Sim_Hdr_Taken_Light(*hdr, v) : 1.0;
            const double var = std::max(v * k, 0.0) * e + std::pow(imp.readNoise * e, 2) + imp.adcNoise * imp.adcNoise;
            const double slope = (curve(v + 8) - curve(v - 8)) / (std::min(v + 8, 1023.0) - std::max(v - 8, 0.0));
            const double s = std::sqrt(var) / k * slope / std::sqrt(cover);
            sigY[y] = static_cast<s32>(std::lround(64.0 * s * imp.lumaFactor));
            sigC[y] = static_cast<s32>(std::lround(64.0 * s * imp.chromaFactor * k_chromaShare));
        }
    }
    // The chroma sigmas for 16-bit lanes (a sigma of 512 codes or more saturates any sample anyway).
    // A pair's two samples take one sigma: both halves at once.
    std::array<u32, 256> sigPair{};
    for (u32 y = 0; y < 256; ++y) {
        const u16 c = static_cast<u16>(std::min(sigC[y], 32767));
        sigPair[y] = static_cast<u32>(c) | static_cast<u32>(c) << 16;
    }
    // Each fall-off level's noisy code for every (code, draw): the level's code plus the draw times
    // the sigma of that code, clipped. Kept between frames (a 1080p frame's worth of tables is
    // 256 KiB, which fresh every frame would fault its pages in again).
    thread_local std::vector<u8> noisy;
    // They hang on the fall-off tables and the sigmas alone, which a steady frame repeats: built
    // again only when those change.
    thread_local std::vector<u8> noisyFrom;
    std::vector<u8> from(sizeof sigY + levels * sizeof lut[0]);
    memcpy(from.data(), sigY.data(), sizeof sigY);
    for (u32 l = 0; l < levels; ++l) memcpy(from.data() + sizeof sigY + l * sizeof lut[0], lut[l].data(), sizeof lut[0]);
    if (imp.noise && from != noisyFrom) {
        noisyFrom = from;
        std::array<std::array<s16, k_quantiles>, 256> step{};
        const std::array<double, k_quantiles> &gq = Gauss_Quantiles();
        for (u32 v = 0; v < 256; ++v)
            for (u32 q = 0; q < k_quantiles; ++q)
                step[v][q] = static_cast<s16>(std::clamp(std::lround(gq[q] * sigY[v] / 64.0), -255L, 255L));
        noisy.resize(static_cast<size_t>(levels) * 256 * k_quantiles);
        for (u32 l = 0; l < levels; ++l)
            for (u32 y = 0; y < 256; ++y) {
                const u8 v = lut[l][y];
                u8 *t = noisy.data() + (static_cast<size_t>(l) * 256 + y) * k_quantiles;
                for (u32 q = 0; q < k_quantiles; ++q) t[q] = static_cast<u8>(std::clamp(v + step[v][q], 0, 255));
            }
    }
    const std::vector<u8> &quantiles = Quantile_Table();
    const std::vector<s16> &gauss = Gauss_Table();
    const s16 *g = gauss.data();
    // The fall-off step of each span of k_span columns, taken again every k_span rows (the gain
    // moves a fraction of a step over that distance).
    const u32 spans = (p.width + k_span - 1) / k_span;
    // Chroma row c sits beside luma row c x rowsPerChroma: it takes that row's fall-off steps, scaled
    // about neutral as a mid-grey's luma is, and its noise follows the luma code beside it.
    const bool tint = imp.lsc && imp.lscTint && p.chroma != nullptr && p.chromaRows != 0;
    const bool chroma = p.chroma != nullptr && p.chromaRows != 0 && (imp.noise || levels > 1 || tint);
    // The red and blue meshes' tint: each chroma sample moves as a grey of its luma would, its red
    // and blue codes moved along the frame's curve by their gains against green, into Cb and Cr by
    // BT.709's weights. dlog: a code's move per unit of the gain's logarithm (x 16); spanCb, spanCr:
    // each span's Cb and Cr per unit of that move (x 256).
    std::array<s32, 256> dlog{};
    if (tint)
        for (u32 y = 0; y < 256; ++y)
            dlog[y] = static_cast<s32>(std::lround(16.0 * (curve(raw[y] * 1.05) - curve(raw[y] / 1.05)) / (2.0 * std::log(1.05))));
    const u32 rowsPerChroma = p.chromaRows != 0 ? std::max(1u, p.height / p.chromaRows) : 2u;
    const u32 width = p.width;
    // Each row's draws are a run of the table from a seeded start, its chroma row's after it:
    // taken in row order here, so that the rows can be drawn in any order.
    auto chromaRow = [&](u32 j) { return chroma && j % rowsPerChroma == 0 && j / rowsPerChroma < p.chromaRows; };
    std::vector<u32> lumaStart(p.height), chromaStart(p.height);
    {
        u64 rng = Mix(imp.seed ^ (static_cast<u64>(frame) << 20)) | 1u;
        for (u32 j = 0; j < p.height; ++j) {
            lumaStart[j] = Row_Start(&rng);
            if (chromaRow(j)) chromaStart[j] = Row_Start(&rng);
        }
    }
    // The caller's tables (each thread keeps its own).
    const std::vector<u8> &noisyTable = noisy;
    // Bands of whole fall-off spans of rows, on the board's workers.
    const u32 spanRows = (p.height + k_span - 1) / k_span;
    const u32 bands = Sim_Pool_Bands(spanRows, std::max(1u, 64u / k_span));
    Sim_Pool_For(bands, [&](u32 band) {
    const u32 j0 = std::min(p.height, static_cast<u32>(static_cast<u64>(spanRows) * band / bands) * k_span);
    const u32 j1 = std::min(p.height, static_cast<u32>(static_cast<u64>(spanRows) * (band + 1) / bands) * k_span);
    std::vector<s16> cScale(p.width + k_lane), cSigma(p.width + k_lane), cTint(p.width + k_lane, 0);
    std::vector<u8> spanLevel(spans, 0);
    std::vector<s32> spanTint[2];
    if (tint) {
        spanTint[0].assign(spans, 0);
        spanTint[1].assign(spans, 0);
    }
    u32 scaleRow = ~0u;  // the rows whose fall-off steps cScale holds
    for (u32 j = j0; j < j1; ++j) {
        u8 *row = p.luma + static_cast<u64>(j) * p.stride;
        if ((levels > 1 || tint) && j % k_span == 0) {
            const double y = p.y0 + (std::min(j + k_span / 2, p.height - 1) + 0.5) * p.dy;
            for (u32 k = 0; k < spans; ++k) {
                const double x = p.x0 + (std::min(k * k_span + k_span / 2, width - 1) + 0.5) * p.dx;
                if (levels > 1)
                    spanLevel[k] = static_cast<u8>(std::lround(std::clamp((gainAt(x, y) - gmin) / gstep, 0.0, levels - 1.0)));
                if (!tint) continue;
                const double lr = Mesh_At(imp.lscLnR, x, y), lb = Mesh_At(imp.lscLnB, x, y);
                const double ly = 0.2126 * lr + 0.0722 * lb;
                spanTint[0][k] = static_cast<s32>(std::lround(256.0 * (lb - ly) / 1.8556));
                spanTint[1][k] = static_cast<s32>(std::lround(256.0 * (lr - ly) / 1.5748));
            }
        }
        // Locals, so the byte stores alias nothing the loops read again.
        const u8 *d = quantiles.data() + lumaStart[j];
        const u8 *ref = nullptr;
        u8 *last = nullptr;
        Temporal_Row(temporal, row, width, j, &ref, &last);
        if (ref != nullptr && imp.noise) {
            // YTNR's blend, kept as the next frame's reference, then the noise: one sweep.
            const u8 *blend = temporal.blend;
            for (u32 k = 0, i = 0; k < spans; ++k) {
                const u8 *t = noisyTable.data() + static_cast<size_t>(spanLevel[k]) * 256 * k_quantiles;
                for (const u32 end = std::min(i + k_span, width); i < end; ++i) {
                    const u8 v = blend[static_cast<u32>(ref[i]) << 8 | row[i]];
                    last[i] = v;
                    row[i] = t[(static_cast<u32>(v) << k_quantileBits) | d[i]];
                }
            }
        } else {
            if (ref != nullptr)
                for (u32 i = 0; i < width; ++i) row[i] = temporal.blend[static_cast<u32>(ref[i]) << 8 | row[i]];
            if (last != nullptr) memcpy(last, row, width);
            for (u32 k = 0, i = 0; k < spans; ++k) {
                const u8 *lt = lut[spanLevel[k]].data();
                const u32 end = std::min(i + k_span, width);
                if (imp.noise) {
                    const u8 *t = noisyTable.data() + static_cast<size_t>(spanLevel[k]) * 256 * k_quantiles;
                    for (; i < end; ++i) row[i] = t[(static_cast<u32>(row[i]) << k_quantileBits) | d[i]];
                } else {
                    for (; i < end; ++i) row[i] = lt[row[i]];
                }
            }
        }
        if (!chromaRow(j)) continue;
        u8 *crow = p.chroma + static_cast<u64>(j / rowsPerChroma) * p.stride;
        const s16 *dc = g + chromaStart[j];
        const u32 pairs = std::min(width + 1, p.stride) & ~1u;
        auto sample = [&](u32 i, u32 c) {
            s32 v = 128 + (((crow[i + c] - 128) * chromaScale[spanLevel[i / k_span]]) >> 8) + ((dc[i + c] * sigC[row[i]] + 32768) >> 16);
            if (tint) v += (dlog[row[i]] * spanTint[(c == 0) == p.crFirst ? 1 : 0][i / k_span] + 2048) >> 12;
            crow[i + c] = static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v);
        };
        // Whole blocks in 16-bit lanes: the products are taken by halves, as the sharpening takes
        // its own, so each comes out as the 32-bit sum would. Each sample's gain and sigma first.
        const u32 blocks = pairs / k_lane * k_lane;
        // The gains change with the fall-off steps alone (every k_span rows).
        if (scaleRow != j / k_span) {
            scaleRow = j / k_span;
            for (u32 i = 0; i < blocks; ++i) cScale[i] = static_cast<s16>(chromaScale[spanLevel[i / k_span]]);
        }
        for (u32 i = 0; i < blocks; i += 2) memcpy(&cSigma[i], &sigPair[row[i]], sizeof sigPair[0]);
        if (tint)
            for (u32 i = 0; i < blocks; ++i)
                cTint[i] = static_cast<s16>(
                    (dlog[row[i & ~1u]] * spanTint[(i % 2 == 0) == p.crFirst ? 1 : 0][i / k_span] + 2048) >> 12);
        Chroma_Noise(crow, dc, cSigma.data(), cScale.data(), cTint.data(), blocks);
        const u32 i0 = blocks;
        for (u32 i = i0; i < pairs; i += 2)
            for (u32 c = 0; c < 2; ++c) sample(i, c);
    }
    });
    // Defects: a stuck pixel of the sensor, diluted over the sensor pixels an output pixel covers,
    // mended by DPC towards its neighbour by the interpolation alpha where its detector finds it
    // (the stuck code's departure from the neighbours' raw level, on the 12-bit scale, above the
    // thresholds) or its table lists it.
    const double cover = std::max(1.0, p.dx * p.sensorW * p.dy * p.sensorH);
    for (const sim_impair_defect_t &d : Sim_Impair_Defects(imp)) {
        const double fi = (d.x - p.x0) / p.dx, fj = (d.y - p.y0) / p.dy;
        if (fi < 1 || fj < 0 || fi >= p.width - 1 || fj >= p.height) continue;
        u8 *at = p.luma + static_cast<u64>(fj) * p.stride + static_cast<u64>(fi);
        const double nb = (at[-1] + at[1]) / 2.0;
        double v = nb + ((d.hot ? luma[1023] : luma[0]) - nb) / cover;
        if (imp.dpc) {
            const double stuck = d.hot ? 1023.0 : 0.0, level = raw[static_cast<u32>(std::lround(nb))];
            const u32 place = static_cast<u32>(d.y * p.sensorH) << 16 | static_cast<u32>(d.x * p.sensorW);
            const bool found = 4.0 * std::abs(stuck - level) > imp.dpcThreshold;
            if (found || std::binary_search(imp.dpcTable.begin(), imp.dpcTable.end(), place))
                v += (nb - v) * imp.dpcAlpha / 256.0;
        }
        *at = static_cast<u8>(std::clamp(std::lround(v), 0L, 255L));
    }
    Sim_Impair_Sharpen(imp, p);
}
