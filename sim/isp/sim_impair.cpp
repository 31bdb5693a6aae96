// The sensor's and the lens's impairments and the stages that correct them (see sim_impair.h).
#include "isp/sim_impair.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "isp/sim_isp_internal.h"
#include "isp/sim_lens.h"
#include "isp/sim_lsc_mesh.h"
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
    for (u32 v = 0; v < 256; ++v) {
        imp->lshClipPos[v] = static_cast<u8>(std::min(255L, std::lround(Curve_At(tp, yp, 4.0 * v) / 4.0)));
        imp->lshClipNeg[v] = static_cast<u8>(std::min(255L, std::lround(Curve_At(tn, yn, 4.0 * v) / 4.0)));
    }
}

// One axis of the blur and the sharpening: the blur's taps g (-2..2) and the sharpening's low pass
// l = g * [1 2 1] / 4 (-3..3), both x 4096.
struct axis_kernel {
    bool on = false;
    bool lsh = false;
    s32 g[7] = {}, l[7] = {};
};

// blur: the Gaussian's sigma, sensor pixels; lsh: the frame's sharpening with it.
axis_kernel Axis_Kernel(double blur, bool lsh, double sensorPerPixel)
{
    axis_kernel k;
    k.lsh = lsh;
    // Finer than two output pixels' worth of sensor, both the blur and the sharpening vanish in the scaling.
    if (sensorPerPixel > 2.0 || (blur <= 0 && !lsh)) return k;
    const double sigma = blur / std::max(sensorPerPixel, 1e-6);
    double g[5] = {0, 0, 1, 0, 0};
    if (sigma > 0 && sigma <= 0.8) {
        // Three taps of the Gaussian's variance.
        g[1] = g[3] = sigma * sigma / 2.0;
        g[2] = 1.0 - 2.0 * g[1];
    } else if (sigma > 0.8) {
        double sum = 0;
        for (int i = 0; i < 5; ++i) sum += g[i] = std::exp(-(i - 2) * (i - 2) / (2.0 * sigma * sigma));
        for (double &x : g) x /= sum;
    }
    double l[7] = {};
    for (int i = 0; i < 5; ++i) {
        l[i] += g[i] / 4.0;
        l[i + 1] += g[i] / 2.0;
        l[i + 2] += g[i] / 4.0;
    }
    k.g[0] = k.g[6] = 0;
    for (int i = 0; i < 5; ++i) k.g[i + 1] = static_cast<s32>(std::lround(4096.0 * g[i]));
    for (int i = 0; i < 7; ++i) k.l[i] = static_cast<s32>(std::lround(4096.0 * l[i]));
    k.on = true;
    return k;
}

// One output pixel of an axis from its seven neighbours along it (v[0..6], the pixel at v[3]).
inline u8 Axis_Pixel(const sim_impair_t &imp, const axis_kernel &k, const s32 v[7])
{
    // Inside a flat run nothing moves (most of a chart's row).
    if (v[0] == v[3] && v[1] == v[3] && v[2] == v[3] && v[4] == v[3] && v[5] == v[3] && v[6] == v[3])
        return static_cast<u8>(v[3]);
    s32 b = 0, lo = 0;
    for (int i = 0; i < 7; ++i) {
        b += k.g[i] * v[i];
        lo += k.l[i] * v[i];
    }
    s32 out = std::clamp((b + 2048) >> 12, 0, 255);
    if (k.lsh) {
        // The difference in 1/128 codes, so that times a strength (< 2^15) it stays within 32 bits.
        const s32 d = (b - lo) >> 5;
        s32 det = (d * static_cast<s32>(d > 0 ? imp.lshPos : imp.lshNeg) + (1 << 16)) >> 17;
        det = std::clamp<s32>(det, -static_cast<s32>(imp.lshClipNeg[out]), imp.lshClipPos[out]);
        out += det;
    }
    return static_cast<u8>(std::clamp(out, 0, 255));
}

}  // namespace

namespace {

// One pass of a blur of sigma `blur` (sensor pixels), with the frame's sharpening when lsh.
void Sharpen_Pass(const sim_impair_t &imp, double blur, bool lsh, const sim_impair_plane_t &p)
{
    const axis_kernel kx = Axis_Kernel(blur, lsh, p.dx * p.sensorW), ky = Axis_Kernel(blur, lsh, p.dy * p.sensorH);
    if (!kx.on && !ky.on) return;
    const u32 w = p.width, h = p.height;
    // Along each row. A chart's rows repeat down a patch: a row like the one before it takes that
    // one's result. same[j]: row j as it came equals row j - 1.
    std::vector<u8> same(h, 0), prev(w), pad(w + 6);
    for (u32 j = 0; j < h; ++j) {
        u8 *row = p.luma + static_cast<u64>(j) * p.stride;
        same[j] = j > 0 && memcmp(row, prev.data(), w) == 0;
        if (same[j]) {
            memcpy(row, row - p.stride, w);
            continue;
        }
        memcpy(prev.data(), row, w);
        if (!kx.on) continue;
        memcpy(pad.data() + 3, row, w);
        for (u32 i = 0; i < 3; ++i) {
            pad[i] = row[0];
            pad[w + 3 + i] = row[w - 1];
        }
        for (u32 i = 0; i < w; ++i) {
            const u8 *q = pad.data() + i;
            const s32 v[7] = {q[0], q[1], q[2], q[3], q[4], q[5], q[6]};
            row[i] = Axis_Pixel(imp, kx, v);
        }
    }
    if (!ky.on) return;
    // Along each column: only rows within three of a change differ from their neighbours. Those
    // rows and the three either side of them are read as they were before the pass (a copy kept
    // between frames, so that its pages are not faulted in again every frame).
    std::vector<u8> changed(h, 0), needed(h, 0);
    for (u32 j = 0; j < h; ++j) {
        bool flat = true;
        for (s32 k = -2; k <= 3 && flat; ++k) {
            const s32 r = static_cast<s32>(j) + k;
            if (r >= 1 && r < static_cast<s32>(h)) flat = same[r] != 0;
        }
        if (flat) continue;
        changed[j] = 1;
        for (s32 k = -3; k <= 3; ++k) needed[std::clamp<s32>(static_cast<s32>(j) + k, 0, h - 1)] = 1;
    }
    thread_local std::vector<u8> copy;
    copy.resize(static_cast<size_t>(w) * h);
    for (u32 j = 0; j < h; ++j)
        if (needed[j]) memcpy(copy.data() + static_cast<size_t>(j) * w, p.luma + static_cast<u64>(j) * p.stride, w);
    for (u32 j = 0; j < h; ++j) {
        if (!changed[j]) continue;
        const u8 *rows[7];
        for (s32 k = 0; k < 7; ++k)
            rows[k] = copy.data() + static_cast<size_t>(std::clamp<s32>(static_cast<s32>(j) + k - 3, 0, h - 1)) * w;
        u8 *row = p.luma + static_cast<u64>(j) * p.stride;
        for (u32 i = 0; i < w; ++i) {
            const s32 v[7] = {rows[0][i], rows[1][i], rows[2][i], rows[3][i], rows[4][i], rows[5][i], rows[6][i]};
            row[i] = Axis_Pixel(imp, ky, v);
        }
    }
}

// A Gaussian of sigma `sensorSigma` sensor pixels along each axis, its taps out to 2.5 sigma (at
// most 8 each side), x 4096; none where the axis is finer than two output pixels' worth of sensor.
std::vector<s32> Defocus_Taps(double sensorSigma, double sensorPerPixel)
{
    const double sigma = sensorSigma / std::max(sensorPerPixel, 1e-6);
    if (sensorPerPixel > 2.0 || sigma < 0.05) return {};
    const s32 r = std::clamp(static_cast<s32>(std::ceil(2.5 * sigma)), 1, 8);
    std::vector<double> w(2 * r + 1);
    double sum = 0;
    for (s32 i = -r; i <= r; ++i) sum += w[i + r] = std::exp(-i * i / (2.0 * sigma * sigma));
    std::vector<s32> taps(w.size());
    for (size_t i = 0; i < w.size(); ++i) taps[i] = static_cast<s32>(std::lround(4096.0 * w[i] / sum));
    return taps;
}

// The defocus: one separable pass. Along a row only the pixels within the kernel's reach of a
// change of level move, a row like the one before it takes that one's result, and along the
// columns only the rows within reach of a row that differs from its neighbour: a chart costs its
// edges.
void Defocus_Pass(double sensorSigma, const sim_impair_plane_t &p)
{
    const std::vector<s32> tx = Defocus_Taps(sensorSigma, p.dx * p.sensorW), ty = Defocus_Taps(sensorSigma, p.dy * p.sensorH);
    const u32 w = p.width, h = p.height;
    std::vector<u8> same(h, 0), prev(w), out(w), dirty(w);
    const s32 rx = static_cast<s32>(tx.size() / 2);
    for (u32 j = 0; j < h; ++j) {
        u8 *row = p.luma + static_cast<u64>(j) * p.stride;
        same[j] = j > 0 && memcmp(row, prev.data(), w) == 0;
        if (same[j]) {
            memcpy(row, row - p.stride, w);
            continue;
        }
        memcpy(prev.data(), row, w);
        if (tx.empty()) continue;
        std::fill(dirty.begin(), dirty.end(), 0);
        for (u32 i = 1; i < w; ++i)
            if (row[i] != row[i - 1])
                for (s32 k = std::max<s32>(0, static_cast<s32>(i) - rx); k < std::min<s32>(w, static_cast<s32>(i) + rx); ++k) dirty[k] = 1;
        for (u32 i = 0; i < w; ++i) {
            if (!dirty[i]) {
                out[i] = prev[i];
                continue;
            }
            s32 acc = 0;
            for (s32 k = -rx; k <= rx; ++k) acc += tx[k + rx] * prev[std::clamp<s32>(static_cast<s32>(i) + k, 0, w - 1)];
            out[i] = static_cast<u8>(std::clamp((acc + 2048) >> 12, 0, 255));
        }
        memcpy(row, out.data(), w);
    }
    if (ty.empty()) return;
    const s32 ry = static_cast<s32>(ty.size() / 2);
    std::vector<u8> changed(h, 0);
    for (u32 j = 1; j < h; ++j)
        if (!same[j])
            for (s32 k = std::max<s32>(0, static_cast<s32>(j) - ry); k < std::min<s32>(h, static_cast<s32>(j) + ry); ++k) changed[k] = 1;
    thread_local std::vector<u8> copy;
    copy.resize(static_cast<size_t>(w) * h);
    for (u32 j = 0; j < h; ++j) memcpy(copy.data() + static_cast<size_t>(j) * w, p.luma + static_cast<u64>(j) * p.stride, w);
    std::vector<s32> acc(w);
    for (u32 j = 0; j < h; ++j) {
        if (!changed[j]) continue;
        std::fill(acc.begin(), acc.end(), 2048);
        for (s32 k = -ry; k <= ry; ++k) {
            const u8 *src = copy.data() + static_cast<size_t>(std::clamp<s32>(static_cast<s32>(j) + k, 0, h - 1)) * w;
            const s32 t = ty[k + ry];
            for (u32 i = 0; i < w; ++i) acc[i] += t * src[i];
        }
        u8 *row = p.luma + static_cast<u64>(j) * p.stride;
        for (u32 i = 0; i < w; ++i) row[i] = static_cast<u8>(std::clamp(acc[i] >> 12, 0, 255));
    }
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
            q.luma = blurred.data();
            Defocus_Pass(levels[n], q);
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

void Sim_Impair_Sharpen(const sim_impair_t &imp, const sim_impair_plane_t &p)
{
    if (p.luma == nullptr || p.width == 0 || p.height == 0) return;
    // The defocus first (the light is out of focus before the lens's own blur and the
    // sharpening act on it).
    if (!imp.defocusPatches.empty())
        Defocus_Regions(imp, p);
    else if (imp.defocus > 0)
        Defocus_Pass(imp.defocus, p);
    Sharpen_Pass(imp, imp.blur, imp.lsh, p);
}

double Sim_Impair_Defocus(s32 scenePosition, s32 lensPosition)
{
    if (lensPosition < 0 || scenePosition < 0) return 0.0;
    return std::min(SIM_IMPAIR_DEFOCUS_MAX,
                    SIM_IMPAIR_DEFOCUS_PER_WIDTH * std::abs(lensPosition - scenePosition) / SIM_SCENE_FOCUS_WIDTH);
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
    // RTNR in the raw domain: both luma and chroma; its global strength blends its mean in.
    if ((w.rtnr[0] >> 3 & 1u) == 0) {
        const double s = std::min(Field(w.rtnr[26], 0, 9), 256.0) / 256.0;  // 0x83C00F58
        const double r = Sim_Impair_Nlm_Residual(&w.rtnr[32]);                // 0x83C00F70..
        imp.lumaFactor *= 1.0 - s * (1.0 - r);
        imp.chromaFactor *= 1.0 - s * (1.0 - r);
    }
    // YTNR: a recursive temporal mean of a still scene with feedback 3/4 of its global strength
    // keeps sqrt((1 - k) / (1 + k)) of the noise.
    if ((w.ytnr[0] >> 6 & 1u) == 0) {
        const double k = 0.75 * std::min(Field(w.ytnr[24], 16, 9), 256.0) / 256.0;  // 0x83C018D0
        const double r = std::sqrt((1.0 - k) / (1.0 + k));
        imp.lumaFactor *= r;
        imp.chromaFactor *= r;
    }
    // YNR on luma, like RTNR.
    if ((w.ynr[0] & 1u) == 0) {
        const double s = std::min(Field(w.ynr[15], 0, 9), 256.0) / 256.0;  // 0x83C01ACC
        imp.lumaFactor *= 1.0 - s * (1.0 - Sim_Impair_Nlm_Residual(&w.ynr[11]));
    }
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
             imp.lsh || imp.fringe.on;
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

void Sim_Impair_Apply(const sim_impair_t &imp, u32 frame, const std::array<u8, 1024> &luma, const sim_impair_plane_t &p)
{
    if (!imp.on || p.luma == nullptr || p.width == 0 || p.height == 0) return;
    // The lens blurs the light before the pixels take their noise; the sharpening is drawn with it,
    // on the picture's rows and columns as they repeat.
    Sim_Impair_Sharpen(imp, p);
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
    std::vector<std::array<u8, 256>> lut(levels);
    std::vector<s32> chromaScale(levels);  // 1/256
    for (u32 l = 0; l < levels; ++l) {
        const double g = shading ? gmin + gstep * l : 1.0;
        for (u32 y = 0; y < 256; ++y) {
            const double moved = y + curve(g * raw[y]) - curve(raw[y]);
            lut[l][y] = static_cast<u8>(std::clamp(std::lround(moved), 0L, 255L));
        }
        chromaScale[l] = static_cast<s32>(std::lround(256.0 * (1.0 + (lut[l][128] - 128.0) / 128.0)));
    }
    // Noise sigma by output code (x 64): the raw sigma at the code's level through the curve's slope,
    // what the noise reductions leave, averaged over the sensor pixels an output pixel covers.
    std::array<s32, 256> sigY{}, sigC{};
    if (imp.noise) {
        const double cover = std::max(1.0, p.dx * p.sensorW * p.dy * p.sensorH);
        for (u32 y = 0; y < 256; ++y) {
            const double v = raw[y];
            const double e = imp.gain * imp.codePerE;
            const double var = std::max(v, 0.0) * e + std::pow(imp.readNoise * e, 2) + imp.adcNoise * imp.adcNoise;
            const double slope = (curve(v + 8) - curve(v - 8)) / (std::min(v + 8, 1023.0) - std::max(v - 8, 0.0));
            const double s = std::sqrt(var) * slope / std::sqrt(cover);
            sigY[y] = static_cast<s32>(std::lround(64.0 * s * imp.lumaFactor));
            sigC[y] = static_cast<s32>(std::lround(64.0 * s * imp.chromaFactor * k_chromaShare));
        }
    }
    // Each fall-off level's noisy code for every (code, draw): the level's code plus the draw times
    // the sigma of that code, clipped. Kept between frames (a 1080p frame's worth of tables is
    // 256 KiB, which fresh every frame would fault its pages in again).
    thread_local std::vector<u8> noisy;
    if (imp.noise) {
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
    u64 rng = Mix(imp.seed ^ (static_cast<u64>(frame) << 20)) | 1u;
    const s16 *g = gauss.data();
    // The fall-off step of each span of k_span columns, taken again every k_span rows (the gain
    // moves a fraction of a step over that distance).
    const u32 spans = (p.width + k_span - 1) / k_span;
    std::vector<u8> spanLevel(spans, 0);
    // Chroma row c sits beside luma row c x rowsPerChroma: it takes that row's fall-off steps, scaled
    // about neutral as a mid-grey's luma is, and its noise follows the luma code beside it.
    const bool tint = imp.lsc && imp.lscTint && p.chroma != nullptr && p.chromaRows != 0;
    const bool chroma = p.chroma != nullptr && p.chromaRows != 0 && (imp.noise || levels > 1 || tint);
    // The red and blue meshes' tint: each chroma sample moves as a grey of its luma would, its red
    // and blue codes moved along the frame's curve by their gains against green, into Cb and Cr by
    // BT.709's weights. dlog: a code's move per unit of the gain's logarithm (x 16); spanCb, spanCr:
    // each span's Cb and Cr per unit of that move (x 256).
    std::array<s32, 256> dlog{};
    std::vector<s32> spanTint[2];
    if (tint) {
        for (u32 y = 0; y < 256; ++y)
            dlog[y] = static_cast<s32>(std::lround(16.0 * (curve(raw[y] * 1.05) - curve(raw[y] / 1.05)) / (2.0 * std::log(1.05))));
        spanTint[0].assign((p.width + k_span - 1) / k_span, 0);
        spanTint[1].assign((p.width + k_span - 1) / k_span, 0);
    }
    const u32 rowsPerChroma = p.chromaRows != 0 ? std::max(1u, p.height / p.chromaRows) : 2u;
    const u32 width = p.width;
    for (u32 j = 0; j < p.height; ++j) {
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
        // Locals, so the byte stores alias nothing the loops read again; each row's draws are a
        // run of the table from a seeded start.
        const u8 *d = quantiles.data() + Row_Start(&rng);
        for (u32 k = 0, i = 0; k < spans; ++k) {
            const u8 *lt = lut[spanLevel[k]].data();
            const u32 end = std::min(i + k_span, width);
            if (imp.noise) {
                const u8 *t = noisy.data() + static_cast<size_t>(spanLevel[k]) * 256 * k_quantiles;
                for (; i < end; ++i) row[i] = t[(static_cast<u32>(row[i]) << k_quantileBits) | d[i]];
            } else {
                for (; i < end; ++i) row[i] = lt[row[i]];
            }
        }
        if (!chroma || j % rowsPerChroma != 0 || j / rowsPerChroma >= p.chromaRows) continue;
        u8 *crow = p.chroma + static_cast<u64>(j / rowsPerChroma) * p.stride;
        const s16 *dc = g + Row_Start(&rng);
        const u32 pairs = std::min(width + 1, p.stride) & ~1u;
        for (u32 i = 0; i < pairs; i += 2) {
            const s32 k = chromaScale[spanLevel[i / k_span]];
            const s32 sc = sigC[row[i]];
            for (u32 c = 0; c < 2; ++c) {
                s32 v = 128 + (((crow[i + c] - 128) * k) >> 8) + ((dc[i + c] * sc + 32768) >> 16);
                if (tint) v += (dlog[row[i]] * spanTint[(c == 0) == p.crFirst ? 1 : 0][i / k_span] + 2048) >> 12;
                crow[i + c] = static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    // Defects: a stuck pixel of the sensor, diluted over the sensor pixels an output pixel covers,
    // mended by DPC towards its neighbour by the interpolation alpha where its detector finds it
    // (the stuck code's departure from the neighbours' raw level, on the 12-bit scale, above the
    // thresholds) or its table lists it.
    if (imp.hotPixels + imp.deadPixels == 0) return;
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
}
