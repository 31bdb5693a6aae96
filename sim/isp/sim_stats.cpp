// The statistics writer: the 55,456-byte block of a frame from the scene and the statistics
// registers (see sim_stats.h for what each section holds).
#include "isp/sim_stats.h"

#include "isp/sim_stats_tap.h"
#include "sensor/sim_sensor_module.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr u32 k_aepGrid = 64;     // points per side of the exposure-histogram grid
constexpr u32 k_aacSub = 2;       // points per side of an AAC block
constexpr u32 k_adbPoints = 16;   // points across a row band
constexpr double k_maxCode = 1023.0;

u32 Field13(u32 word, u32 shift) { return (word >> shift) & 0x1FFFu; }

// Deterministic noise per (camera, frame): splitmix64 and a sum of uniforms.
struct noise_gen {
    u64 s;
    explicit noise_gen(u64 seed) : s(seed) {}
    u64 Next()
    {
        u64 z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Uniform() { return (Next() >> 11) * (1.0 / 9007199254740992.0); }
    // Near-Gaussian, unit variance.
    double Gauss()
    {
        double sum = Uniform() + Uniform() + Uniform() + Uniform();
        return (sum - 2.0) * 1.7320508075688772;
    }
};

constexpr double k_max12 = 4095.0;

double Clip(double v) { return v < 0 ? 0 : (v > k_maxCode ? k_maxCode : v); }
u32 Code(double v) { return static_cast<u32>(std::lround(Clip(v))); }

// Count i of n equal shares of total (the shares sum to total exactly).
u64 Share(u64 total, u64 i, u64 n) { return (i + 1) * total / n - i * total / n; }

u32 Rows(const sim_stats_frame_t &f) { return f.outputRows != 0 ? f.outputRows : f.activeLines; }

double Exp_Us(const sim_stats_frame_t &f, u32 e) { return e == 0 ? f.expTimeUs : f.hdrExpUs[e]; }
double Exp_Gain(const sim_stats_frame_t &f, u32 e) { return e == 0 ? f.gain : f.hdrGain[e]; }

// Light factor of the row at y (0..1 of the output rows) for exposure e: its exposure ends when it
// is read out.
double Row_Flicker(const sim_stats_frame_t &f, double y, u32 e = 0)
{
    const double end = f.sofTime + y * Rows(f) * f.lineTime;
    return Sim_Scene_Flicker(f.scene, end, Exp_Us(f, e) * 1e-6);
}

double Scale(const sim_stats_frame_t &f, u32 e = 0)
{
    return f.scene.luminance * Exp_Us(f, e) * Exp_Gain(f, e) / f.scene.k;
}

}  // namespace

sim_stats_window_t Sim_Stats_Window(u32 pos, u32 size, u32 imageW, u32 imageH)
{
    sim_stats_window_t w;
    w.x = Field13(pos, 0);
    w.y = Field13(pos, 16);
    w.w = Field13(size, 0);
    w.h = Field13(size, 16);
    if (w.w == 0 || w.h == 0) {
        // Never programmed: the default window over the whole image, whatever its size.
        return sim_stats_window_t{0, 0, SIM_STATS_DEFAULT_WIDTH, SIM_STATS_DEFAULT_HEIGHT, SIM_STATS_DEFAULT_WIDTH,
                                  SIM_STATS_DEFAULT_HEIGHT};
    }
    w.imageW = imageW != 0 && imageH != 0 ? imageW : w.w + 2 * w.x;
    w.imageH = imageW != 0 && imageH != 0 ? imageH : w.h + 2 * w.y;
    return w;
}

void Sim_Stats_Adb_Rows(u32 adbHeight, u32 imageRows, u32 *first, u32 *count)
{
    const u32 n = (adbHeight >> 16) & 0x1FFFu;
    if (n != 0) {
        *first = (adbHeight & 0x1FFFu) + 1;
        *count = n;
    } else {
        *count = imageRows & 0x1F80u;
        *first = (imageRows - *count) / 2;
    }
}

double Sim_Stats_Adb_Amplitude(const isp_stats_buf_t &stats)
{
    double lo = stats.adb[0].re, hi = lo, sum = 0;
    for (u32 k = 0; k < ISP_STATS_ADB_ROWS; ++k) {
        lo = std::min<double>(lo, stats.adb[k].re);
        hi = std::max<double>(hi, stats.adb[k].re);
        sum += stats.adb[k].re;
    }
    const double mean = sum / ISP_STATS_ADB_ROWS;
    return mean > 0 ? (hi - lo) / mean : 0.0;
}

void Sim_Stats_Radiance(const sim_scene_t &scene, const double light[3], double x, double y, double rgb[3])
{
    Sim_Scene_Reflectance(scene, x, y, rgb);
    // The sensor's crosstalk mixes the surface's colours, not the light's: a grey stays grey under
    // every light, so the white balance does not see it.
    Sim_Sensor_Crosstalk(scene.crosstalk, rgb);
    for (int c = 0; c < 3; ++c) rgb[c] *= light[c];
}

void Sim_Stats_Expose(const double radiance[3], double scale, double flicker, double rgb[3])
{
    for (int c = 0; c < 3; ++c) rgb[c] = Clip(radiance[c] * scale * flicker);
}

void Sim_Stats_Sample(const sim_scene_t &scene, double x, double y, double scale, double flicker, double rgb[3])
{
    double radiance[3], light[3];
    Sim_Scene_Light(scene, light);
    Sim_Stats_Radiance(scene, light, x, y, radiance);
    Sim_Stats_Expose(radiance, scale, flicker, rgb);
}

u32 Sim_Stats_Weight(const u32 words[SIM_STATS_WEIGHT_WORDS], u32 row, u32 col)
{
    const u32 b = row * ISP_STATS_AAC_GRID + col;
    return (words[b / 8] >> (4 * (b % 8))) & 0xFu;
}

namespace {

// Why a window cannot be measured in its image ("" when it can).
std::string Window_Fault(const char *name, const sim_stats_window_t &w)
{
    if (w.x + w.w <= w.imageW && w.y + w.h <= w.imageH) return std::string();
    char text[160];
    snprintf(text, sizeof text, "%s window (%u,%u %ux%u) passes the %ux%u image: its part past the edge sees nothing",
             name, w.x, w.y, w.w, w.h, w.imageW, w.imageH);
    return text;
}

// Sub-window n's rectangle in the image the AAC window lies in, and the skips (each + 1).
struct sub_window {
    u32 x, y, w, h, hs, vs;
};
sub_window Sub_Window(const sim_stats_regs_t &regs, u32 n)
{
    return {Field13(regs.subWin[n][0], 0), Field13(regs.subWin[n][1], 0), Field13(regs.subWin[n][0], 16),
            Field13(regs.subWin[n][1], 16), (regs.subCtrl & 0xF) + 1, ((regs.subCtrl >> 4) & 0xF) + 1};
}

// Why the enabled sub-windows cannot be measured ("" when they can), in an image of imageW x imageH.
std::string Sub_Windows_Fault(const sim_stats_regs_t &regs, u32 imageW, u32 imageH)
{
    char text[160];
    for (u32 n = 0; n < SIM_STATS_SUB_WINDOWS; ++n) {
        if (((regs.subCtrl >> (8 + n)) & 1u) == 0) continue;
        const auto [x, y, w, h, hs, vs] = Sub_Window(regs, n);
        const u32 count = static_cast<u32>((static_cast<u64>(w) * h / (hs * vs)) >> 4) & 0xFFFFFu;
        if (w == 0 || h == 0)
            snprintf(text, sizeof text, "sub-window %u enabled with no size (%ux%u)", n, w, h);
        else if (x + w > imageW || y + h > imageH)
            snprintf(text, sizeof text, "sub-window %u (%u,%u %ux%u) passes the %ux%u image", n, x, y, w, h, imageW,
                     imageH);
        else if ((regs.subCount[n] & 0xFFFFFu) != count)
            snprintf(text, sizeof text, "sub-window %u pixel count %u disagrees with its %ux%u window (%u)", n,
                     regs.subCount[n] & 0xFFFFFu, w, h, count);
        else
            continue;
        return std::string(text) + ": no luma histogram";
    }
    return std::string();
}

}  // namespace

void Sim_Stats_Compute(const sim_stats_frame_t &f, const sim_stats_regs_t &regs, isp_stats_buf_t *out, std::string *fault)
{
    if (fault != nullptr) fault->clear();
    memset(out, 0, sizeof *out);
    noise_gen noise((static_cast<u64>(f.camera) << 32) ^ f.frame ^ 0x5EED5EEDull);
    const double sigma = f.scene.noise;
    const double scale = Scale(f);
    const double black = std::min<double>(f.blackLevel, k_maxCode);
    // The port's sensor and lens as the statistics see them; the sensor's noise draws come from
    // their own sequence, so the scene's noise stays what it was.
    const sim_stats_tap_t tap = Sim_Stats_Tap(f.image == nullptr ? f.imp : nullptr);
    noise_gen sensorNoise(tap.imp != nullptr ? tap.imp->seed ^ (static_cast<u64>(f.frame) << 24) ^ 0x57A75ull : 0);
    // The scene's light is the same at every point: taken once.
    double sceneLight[3];
    Sim_Scene_Light(f.scene, sceneLight);
    // The sensor's codes of a point of exposure e: signal (after the lens's fall-off), noise and
    // black level, clipped to 10 bits. x and y in the image after VIN, or, for the exposure
    // histograms (input true), in VIN's window. cells: the Bayer cells the point stands for (the
    // sensor's noise is that of their mean: an R or B site each, two G).
    auto sample = [&](double x, double y, double rgb[3], u32 e, bool input, u64 cells) {
        if (!input) {
            x = f.srcX0 + x * f.srcW;
            y = f.srcY0 + y * f.srcH;
        }
        if (f.image != nullptr) {
            Sim_Ddr_Sample(*f.image, x, y, rgb);
            return;
        }
        const double light = Sim_Stats_Tap_Light(tap, x, y);
        double radiance[3];
        Sim_Stats_Radiance(f.scene, sceneLight, x, y, radiance);
        Sim_Stats_Expose(radiance, (e == 0 ? scale : Scale(f, e)) * light, Row_Flicker(f, y, e), rgb);
        for (int c = 0; c < 3; ++c) {
            double v = rgb[c] + sigma * noise.Gauss();
            if (tap.noise && cells != 0)
                v += Sim_Stats_Tap_Sigma(tap, rgb[c], static_cast<double>(cells) * (c == 1 ? 2 : 1)) * sensorNoise.Gauss();
            rgb[c] = Clip(v + black);
        }
    };
    // The ISP's 12-bit value of a code of colour c, less the black level BLC takes off.
    auto sample12 = [&](double code, int c) {
        const double v = std::min(std::round(4.0 * code), k_max12) - f.blcBlack[c];
        return static_cast<u32>(v < 0 ? 0 : v);
    };

    // The post-combine signal at the statistics' precision (12 + up bits) of a point. A linear frame:
    // the 12-bit value in the upper bits. A line-interleaved HDR frame: per channel the long exposure
    // below its clip point, else the next shorter one scaled by the realised exposure ratio, in the
    // long exposure's 12-bit units with up bits of headroom above them.
    auto Combined_Sample = [&](u32 exposures, u32 up, double x, double y, u32 v[3], u64 cells) {
        double rgb[3][3];
        sample(x, y, rgb[0], 0, false, cells);
        if (exposures == 1) {
            for (int c = 0; c < 3; ++c) v[c] = sample12(rgb[0][c], c) << up;
            return;
        }
        for (u32 e = 1; e < exposures; ++e) sample(x, y, rgb[e], e, false, cells);
        const double top = static_cast<double>((4096u << up) - 1u);
        for (int c = 0; c < 3; ++c) {
            u32 e = 0;
            while (e + 1 < exposures && rgb[e][c] >= k_maxCode) e++;
            const double ratio = Exp_Us(f, 0) * Exp_Gain(f, 0) / std::max(Exp_Us(f, e) * Exp_Gain(f, e), 1e-9);
            v[c] = static_cast<u32>(std::min(std::round(sample12(rgb[e][c], c) * ratio), top));
        }
    };

    // AEP0..AEP2: cell luma of each exposure over the AEP window.
    const u32 exposures = f.image != nullptr ? 1 : std::clamp<u32>(f.exposureCount, 1, 3);
    std::string windowFault;  // the first window past its image's edge
    auto note = [&](const std::string &why) {
        if (windowFault.empty()) windowFault = why;
    };
    const sim_stats_window_t aepWin = Sim_Stats_Window(regs.aepPos, regs.aepSize, f.inputW, f.inputH);
    note(Window_Fault("AEP", aepWin));
    for (u32 e = 0; e < exposures; ++e) {
        const sim_stats_window_t &w = aepWin;
        const u32 hs = (regs.aep1 & 0xF) + 1, vs = ((regs.aep1 >> 4) & 0xF) + 1;
        const u64 cells = static_cast<u64>(w.w / 2 / hs) * (w.h / 2 / vs);
        const u32 gx = std::min<u32>(k_aepGrid, std::max<u32>(1, w.w / 2 / hs));
        const u32 gy = std::min<u32>(k_aepGrid, std::max<u32>(1, w.h / 2 / vs));
        const bool weighted = Sim_Stats_Aep_Weighted(regs, e);
        for (u32 j = 0; j < gy; ++j) {
            for (u32 i = 0; i < gx; ++i) {
                const u64 n = Share(cells, static_cast<u64>(j) * gx + i, static_cast<u64>(gx) * gy);
                if (n == 0) continue;
                // The block the point's centre lies in, of the 32 x 32 over the window.
                const u32 weight = weighted ? Sim_Stats_Weight(regs.aepWeights[e], (2 * j + 1) * ISP_STATS_AAC_GRID / (2 * gy),
                                                                (2 * i + 1) * ISP_STATS_AAC_GRID / (2 * gx))
                                            : 1u;
                if (weight == 0) continue;
                const double x = (w.x + (i + 0.5) * w.w / gx) / w.imageW, y = (w.y + (j + 0.5) * w.h / gy) / w.imageH;
                if (x >= 1.0 || y >= 1.0) continue;  // no cells past the image's edge
                double rgb[3];
                sample(x, y, rgb, e, true, n);
                out->aep[e][Code((rgb[0] + 2 * rgb[1] + rgb[2]) / 4)] += static_cast<u32>(n * weight);
            }
        }
    }

    // AAC planes and histograms, AAY.
    const sim_stats_window_t aacWin = Sim_Stats_Window(regs.aacPos, regs.aacSize, f.imageW, f.imageH);
    note(Window_Fault("AAC", aacWin));
    {
        const u32 combined = f.image != nullptr ? 1 : std::clamp<u32>(f.exposureCount, 1, 3);
        const sim_stats_window_t &w = aacWin;
        const u32 hs = (regs.aacCtrl & 0xF) + 1, vs = ((regs.aacCtrl >> 4) & 0xF) + 1;
        // Decoded as it stands: a word never written holds its power-on value (the register file's).
        const u32 thr = regs.aacThr;
        const u32 shift = std::min<u32>((thr >> 20) & 0xF, 8);
        const u32 up = 8 - shift;  // the samples' scale in the sums and thresholds
        const u32 minThr = ((regs.aacCtrl >> 8) & 0xFFFFF) >> up;
        const u32 maxThr = (thr & 0xFFFFF) >> up;
        const u32 bw = (w.w & ~31u) / ISP_STATS_AAC_GRID, bh = (w.h & ~31u) / ISP_STATS_AAC_GRID;
        const u64 cells = static_cast<u64>(bw / 2 / hs) * (bh / 2 / vs);
        constexpr u32 subs = k_aacSub * k_aacSub;
        for (u32 by = 0; by < ISP_STATS_AAC_GRID; ++by) {
            for (u32 bx = 0; bx < ISP_STATS_AAC_GRID; ++bx) {
                u64 sum[3] = {}, qsum[3] = {}, qcount = 0;
                for (u32 s = 0; s < subs; ++s) {
                    const u64 n = Share(cells, s, subs);
                    if (n == 0) continue;
                    const double px = w.x + (bx + (s % k_aacSub + 0.5) / k_aacSub) * bw;
                    const double py = w.y + (by + (s / k_aacSub + 0.5) / k_aacSub) * bh;
                    if (px >= w.imageW || py >= w.imageH) continue;
                    u32 v[3], v12[3];
                    Combined_Sample(combined, up, px / w.imageW, py / w.imageH, v, n);
                    bool qualified = true;
                    for (int c = 0; c < 3; ++c) {
                        v12[c] = v[c] >> up;
                        sum[c] += n * v[c];
                        out->aacHist[c][v12[c] >> 2] += static_cast<u32>(n);
                        qualified = qualified && v12[c] >= minThr && v12[c] <= maxThr;
                    }
                    if (qualified) {
                        for (int c = 0; c < 3; ++c) qsum[c] += n * v[c];
                        qcount += n;
                    }
                    // AAY is a YUV statistic: LSC's gain is in it.
                    const double lsc = Sim_Stats_Tap_Lsc(tap, f.srcX0 + px / w.imageW * f.srcW, f.srcY0 + py / w.imageH * f.srcH);
                    const double luma = (0.299 * v12[0] + 0.587 * v12[1] + 0.114 * v12[2]) / 4.0;
                    out->aay[Code(luma * f.ispGain * lsc) >> 2] += static_cast<u32>(n);
                }
                const u32 k = by * ISP_STATS_AAC_GRID + bx;
                out->aacR[k] = Isp_Stats_Aac_Entry(std::min<u64>(sum[0], ISP_STATS_AAC_SUM_MASK),
                                                   std::min<u64>(qsum[0], ISP_STATS_AAC_QSUM_MASK), qcount);
                out->aacG[k] = Isp_Stats_Aac_Entry(std::min<u64>(sum[1], ISP_STATS_AAC_SUM_MASK),
                                                   std::min<u64>(qsum[1], ISP_STATS_AAC_QSUM_MASK),
                                                   std::min<u64>(2 * qcount, ISP_STATS_AAC_COUNT_MASK));
                out->aacB[k] = Isp_Stats_Aac_Entry(std::min<u64>(sum[2], ISP_STATS_AAC_SUM_MASK),
                                                   std::min<u64>(qsum[2], ISP_STATS_AAC_QSUM_MASK), qcount);
            }
        }
    }

    // AF: sharpness-weighted detail x brightness per sub-block of the AF window.
    const sim_stats_window_t afWin = Sim_Stats_Window(regs.afPos, regs.afSize, f.imageW, f.imageH);
    note(Window_Fault("AF", afWin));
    {
        const sim_stats_window_t &w = afWin;
        const u32 nx = std::clamp<u32>(regs.afCount & 0xF, 1, 9), ny = std::clamp<u32>((regs.afCount >> 4) & 0xF, 1, 9);
        for (u32 j = 0; j < ny; ++j) {
            for (u32 i = 0; i < nx; ++i) {
                // The sub-block as far as it lies in the image; one wholly past its edge sees nothing.
                const double fx0 = (w.x + static_cast<double>(i) * w.w / nx) / w.imageW;
                const double fy0 = (w.y + static_cast<double>(j) * w.h / ny) / w.imageH;
                if (fx0 >= 1.0 || fy0 >= 1.0) continue;
                const double fx1 = std::min(1.0, (w.x + static_cast<double>(i + 1) * w.w / nx) / w.imageW);
                const double fy1 = std::min(1.0, (w.y + static_cast<double>(j + 1) * w.h / ny) / w.imageH);
                const double x0 = f.srcX0 + fx0 * f.srcW, x1 = f.srcX0 + fx1 * f.srcW;
                const double y0 = f.srcY0 + fy0 * f.srcH, y1 = f.srcY0 + fy1 * f.srcH;
                double rgb[3];
                const double light = Sim_Stats_Tap_Light(tap, (x0 + x1) / 2, (y0 + y1) / 2);
                double radiance[3];
                Sim_Stats_Radiance(f.scene, sceneLight, (x0 + x1) / 2, (y0 + y1) / 2, radiance);
                Sim_Stats_Expose(radiance, scale * light, 1.0, rgb);
                const double focus = Sim_Scene_Focus_Measure(f.scene, x0, y0, x1, y1, f.lensPosition);
                const double v = focus * (rgb[1] + 1.0) * 65536.0 * (1.0 + 0.001 * noise.Gauss());
                out->af[j * nx + i] = static_cast<u64>(std::max(0.0, v));
            }
        }
    }

    // ADB: mean cell luma per row band of the ADB window.
    const u32 rows = Rows(f);
    u32 first = 0, count = 0;
    Sim_Stats_Adb_Rows(regs.adbHeight, rows, &first, &count);
    // Each point: its share of a band's row across the image, of the band's rows.
    const u64 adbCells = std::max<u64>(1, static_cast<u64>(std::max<u32>(f.inputW, 2) / 2 / k_adbPoints) *
                                              std::max<u32>(1, count / ISP_STATS_ADB_ROWS / 2));
    for (u32 k = 0; k < ISP_STATS_ADB_ROWS; ++k) {
        const double y = (first + (k + 0.5) * count / ISP_STATS_ADB_ROWS) / std::max<u32>(rows, 1);
        double sum = 0;
        for (u32 i = 0; i < k_adbPoints; ++i) {
            double rgb[3];
            sample((i + 0.5) / k_adbPoints, y, rgb, 0, false, adbCells);
            sum += (rgb[0] + 2 * rgb[1] + rgb[2]) / 4;
        }
        out->adb[k].re = static_cast<s32>(std::lround(sum / k_adbPoints));
        out->adb[k].im = 0;
    }

    // Sub-windows: their luma histograms in place of the frame's (after the other sections, so
    // their noise draws leave those as they were).
    const u32 enables = (regs.subCtrl >> 8) & 0xFu;
    if (fault != nullptr) *fault = windowFault;
    if (enables == 0) return;
    memset(out->aay, 0, sizeof out->aay);
    const sim_stats_window_t &img = aacWin;
    const std::string why = Sub_Windows_Fault(regs, img.imageW, img.imageH);
    if (!why.empty()) {
        if (fault != nullptr) *fault = why;
        return;
    }
    const u32 combined = f.image != nullptr ? 1 : std::clamp<u32>(f.exposureCount, 1, 3);
    const u32 k = static_cast<u32>(__builtin_popcount(enables));
    const u32 bins = k == 1 ? ISP_STATS_AAY_BINS : ISP_STATS_AAY_BINS / 4;
    u32 slot = 0;
    for (u32 n = 0; n < SIM_STATS_SUB_WINDOWS; ++n) {
        if (((enables >> n) & 1u) == 0) continue;
        const auto [x, y, w, h, hs, vs] = Sub_Window(regs, n);
        const u64 cells = static_cast<u64>(w / 2 / hs) * (h / 2 / vs);
        const u32 gx = std::min<u32>(k_aepGrid, std::max<u32>(1, w / 2 / hs));
        const u32 gy = std::min<u32>(k_aepGrid, std::max<u32>(1, h / 2 / vs));
        u32 *hist = out->aay + slot * bins;
        for (u32 j = 0; j < gy; ++j) {
            for (u32 i = 0; i < gx; ++i) {
                const u64 c = Share(cells, static_cast<u64>(j) * gx + i, static_cast<u64>(gx) * gy);
                if (c == 0) continue;
                u32 v[3];
                const double px = (x + (i + 0.5) * w / gx) / img.imageW, py = (y + (j + 0.5) * h / gy) / img.imageH;
                Combined_Sample(combined, 0, px, py, v, c);
                const double lsc = Sim_Stats_Tap_Lsc(tap, f.srcX0 + px * f.srcW, f.srcY0 + py * f.srcH);
                const double luma = (0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]) / 4.0;
                const u32 l8 = Code(luma * f.ispGain * lsc) >> 2;
                hist[bins == ISP_STATS_AAY_BINS ? l8 : l8 >> 2] += static_cast<u32>(c);
            }
        }
        slot++;
    }
}
