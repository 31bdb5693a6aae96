// The output-frame writer driven by the output registers (see sim_output.h).
#include "isp/sim_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <array>
#include <map>
#include <optional>
#include <unordered_map>

#include "isp/sim_impair_wide.h"
#include "isp/sim_isp.h"
#include "isp/sim_isp_internal.h"
#include "isp/sim_lens.h"
#include "isp/sim_stats.h"

namespace {

constexpr u32 k_topSel0 = 0x83C00038u;
constexpr u32 k_topSel1 = 0x83C0003Cu;
constexpr u32 k_topCtrl1 = 0x83C00004u;
constexpr u32 k_csc2Fmt0 = 0x83C02170u;
constexpr u32 k_scaBase = 0x83C02028u;
constexpr u32 k_probeColumns = 256;
constexpr u32 k_maxSide = 8191;      // 13-bit size fields
constexpr u32 k_maxStride = 65536;

u32 Output_Of(u32 mask)
{
    if (mask & 0x1Cu) return 0;
    if (mask & 0x60u) return 1;
    if (mask & 0x180u) return 2;
    if (mask & 0x600u) return 3;
    return 4;
}

// Write channels of whole groups of the mask.
u32 Channels(u32 mask, u32 *ch0, u32 *ch1)
{
    struct grp {
        u32 bits, c0, c1, n;
    };
    static constexpr grp k_groups[] = {{0x1Cu, 0x83C005F0u, 0, 1},          {0x18u, 0x83C00620u, 0x83C00650u, 2},
                                       {0x60u, 0x83C00680u, 0x83C006B0u, 2}, {0x180u, 0x83C006E0u, 0x83C00710u, 2},
                                       {0x600u, 0x83C00740u, 0x83C00770u, 2}};
    for (const grp &g : k_groups) {
        if ((mask & g.bits) != g.bits) continue;
        *ch0 = g.c0;
        *ch1 = g.c1;
        return g.n;
    }
    return 0;
}

u32 Bytes_Per_Pixel(u32 fourcc)
{
    switch (fourcc) {
    case SIM_FOURCC_P010: return 2;
    case SIM_FOURCC_RGB24: return 3;
    case SIM_FOURCC_RGB32: return 4;
    default: return 1;
    }
}

bool Two_Plane(u32 fourcc) { return fourcc == SIM_FOURCC_NV12 || fourcc == SIM_FOURCC_NV21 || fourcc == SIM_FOURCC_P010 || fourcc == SIM_FOURCC_NV16; }

std::string Fourcc_Text(u32 f)
{
    char s[5] = {static_cast<char>(f & 0xFF), static_cast<char>((f >> 8) & 0xFF), static_cast<char>((f >> 16) & 0xFF),
                 static_cast<char>(f >> 24), 0};
    return s;
}

// The picture an output samples: the scene at a brightness, or a DDR offline image as it is.
struct source {
    const sim_scene_t &scene;
    double scale;
    const sim_ddr_frame_t *image;
};

// The source's sample at (x, y) on the 10-bit scale, before the raw stages.
void Sample(const source &src, double x, double y, float *out)
{
    double rgb[3];
    x = std::clamp(x, 0.0, 1.0);
    y = std::clamp(y, 0.0, 1.0);
    if (src.image != nullptr) Sim_Ddr_Sample(*src.image, x, y, rgb);
    else Sim_Stats_Sample(src.scene, x, y, src.scale, 1.0, rgb);
    for (u32 k = 0; k < 3; ++k) out[k] = static_cast<float>(rgb[k]);
}

// A sample through the raw stages, then the colour stages (12-bit R, G, B; Y, Cb, Cr; and CSC2's
// R, G, B for RGB outputs), with output's special effects.
sim_colour_px_t Pixel(const float *sample, const sim_output_stages_t &st, u32 output)
{
    double rgb[3] = {sample[0], sample[1], sample[2]};
    Sim_Output_Stages_Apply(st, rgb);
    const s32 in[3] = {Sim_Colour_In(rgb[0]), Sim_Colour_In(rgb[1]), Sim_Colour_In(rgb[2])};
    return Sim_Colour_Apply(st.colour, in, &st.tone, &st.fx, output);
}

bool Same_Sample(const float *a, const float *b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Output column i and row j in input-window coordinates [0, 1] (the input window is the whole
// picture the ISP takes in): x0 + (i + 0.5) dx, y0 + (j + 0.5) dy.
struct window {
    double x0, dx, y0, dy;
};

window Window_Of(const sim_output_cfg_t &c)
{
    const double inW = c.inWidth, inH = c.inHeight;
    // Unscaled: input pixels one to one from the top-left corner.
    window w = !c.scaled ? window{0.0, 1.0 / inW, 0.0, 1.0 / inH}
                         : window{c.leftCrop / inW, c.hStep / 8192.0 / inW, (c.vStart / 8192.0) / inH,
                                  c.vStep / 8192.0 / inH};
    // Pre-scaled, the image is the pre-scaler's window of VIN's.
    return {c.srcX0 + w.x0 * c.srcW, w.dx * c.srcW, c.srcY0 + w.y0 * c.srcH, w.dy * c.srcH};
}

double Row_Y(const window &w, double j) { return w.y0 + (j + 0.5) * w.dy; }

void Map(const sim_scene_t &scene, const window &w, u32 width, u32 n, u32 rowStep, std::vector<u32> *rowOf,
         std::vector<u32> *rep)
{
    rowOf->assign(n, 0);
    rep->clear();
    std::vector<double> prev, cur(3 * k_probeColumns);
    for (u32 j = 0; j < n; ++j) {
        const double y = std::clamp(Row_Y(w, static_cast<double>(j) * rowStep), 0.0, 1.0);
        for (u32 i = 0; i < k_probeColumns; ++i) {
            const double x = w.x0 + (i + 0.5) / k_probeColumns * width * w.dx;
            Sim_Scene_Reflectance(scene, std::clamp(x, 0.0, 1.0), y, &cur[3 * i]);
        }
        if (rep->empty() || cur != prev) {
            rep->push_back(j);
            prev = cur;
        }
        (*rowOf)[j] = static_cast<u32>(rep->size() - 1);
    }
}

void Put16(u8 *at, s32 v12)
{
    const u16 v = static_cast<u16>(Sim_Colour_10bit(v12) << 6);  // 10 bits in the upper bits
    at[0] = static_cast<u8>(v & 0xFF);
    at[1] = static_cast<u8>(v >> 8);
}

// The source's samples of output row j (3 per pixel), before the raw stages.
std::vector<float> Luma_Samples(const source &src, const sim_output_cfg_t &c, const window &w, u32 j)
{
    const u32 bpp = Bytes_Per_Pixel(c.fourcc);
    std::vector<float> out;
    const double y = Row_Y(w, j);
    for (u32 i = 0; i < c.width && (i + 1) * bpp <= c.stride; ++i) {
        out.resize(out.size() + 3);
        Sample(src, w.x0 + (i + 0.5) * w.dx, y, &out[out.size() - 3]);
    }
    return out;
}

// A pixel's bytes in the luma plane (the only plane of an RGB output).
void Put_Luma(u8 *at, const sim_colour_px_t &p, u32 fourcc)
{
    switch (fourcc) {
    case SIM_FOURCC_RGB32: at[3] = 0xFF; [[fallthrough]];
    case SIM_FOURCC_RGB24:
        for (u32 k = 0; k < 3; ++k) at[k] = Sim_Colour_8bit(p.csc2[k]);
        break;
    case SIM_FOURCC_P010: Put16(at, p.yuv[0]); break;
    default: at[0] = Sim_Colour_8bit(p.yuv[0]); break;
    }
}

// A pair's bytes in the chroma plane: U, V (V, U for NV21), each of bpp bytes.
void Put_Chroma(u8 *at, const sim_colour_px_t &p, u32 fourcc, u32 bpp)
{
    const s32 first = fourcc == SIM_FOURCC_NV21 ? p.yuv[2] : p.yuv[1];
    const s32 second = fourcc == SIM_FOURCC_NV21 ? p.yuv[1] : p.yuv[2];
    if (bpp == 2) {
        Put16(at, first);
        Put16(at + 2, second);
    } else {
        at[0] = Sim_Colour_8bit(first);
        at[1] = Sim_Colour_8bit(second);
    }
}

std::vector<u8> Luma_Row(const std::vector<float> &samples, const sim_output_stages_t &st, const sim_output_cfg_t &c)
{
    std::vector<u8> row(c.stride, 0);
    const u32 bpp = Bytes_Per_Pixel(c.fourcc);
    sim_colour_px_t p{};
    for (u32 i = 0; 3 * i + 2 < samples.size(); ++i) {
        // Neighbours on a flat patch sample alike: their conversion is the same.
        if (i == 0 || !Same_Sample(&samples[3 * i], &samples[3 * i - 3])) p = Pixel(&samples[3 * i], st, c.output);
        Put_Luma(&row[i * bpp], p, c.fourcc);
    }
    return row;
}

// The source's samples of image row j for the chroma of each two pixels (3 per pair).
std::vector<float> Chroma_Samples(const source &src, const sim_output_cfg_t &c, const window &w, u32 j)
{
    const u32 bpp = Bytes_Per_Pixel(c.fourcc);
    std::vector<float> out;
    const double y = Row_Y(w, j);
    for (u32 i = 0; i + 1 < c.width + 1 && (i + 2) * bpp <= c.stride; i += 2) {
        out.resize(out.size() + 3);
        Sample(src, w.x0 + (i + 0.5) * w.dx, y, &out[out.size() - 3]);
    }
    return out;
}

// Chroma row: interleaved U, V (V, U for NV21) per two pixels.
std::vector<u8> Chroma_Row(const std::vector<float> &samples, const sim_output_stages_t &st, const sim_output_cfg_t &c)
{
    std::vector<u8> row(c.stride, 0);
    const u32 bpp = Bytes_Per_Pixel(c.fourcc);
    sim_colour_px_t p{};
    for (u32 k = 0; 3 * k + 2 < samples.size(); ++k) {
        if (k == 0 || !Same_Sample(&samples[3 * k], &samples[3 * k - 3])) p = Pixel(&samples[3 * k], st, c.output);
        Put_Chroma(&row[2 * k * bpp], p, c.fourcc, bpp);
    }
    return row;
}

// The layout's distinct radiances, each kept once, and the index of each pixel's.
struct radiance_hash {
    size_t operator()(const std::array<double, 3> &r) const
    {
        u64 h = 0xCBF29CE484222325ull;
        for (double v : r) {
            u64 bits;
            memcpy(&bits, &v, sizeof bits);
            h = (h ^ bits) * 0x100000001B3ull;
        }
        return static_cast<size_t>(h ^ (h >> 31));
    }
};

// The scene's radiance at each pixel (colStep 1) or each pair (2) of the distinct rows rep, as an
// index into the kept radiances; the points are those the samples of Luma_Samples and Chroma_Samples take.
// False when the radiances outnumber what an index holds.
bool Index_Rows(const sim_scene_t &scene, const sim_output_cfg_t &c, const window &w, const std::vector<u32> &rep,
                u32 rowStep, u32 colStep, std::unordered_map<std::array<double, 3>, u32, radiance_hash> *seen,
                std::vector<std::array<double, 3>> *radiance, std::vector<std::vector<u16>> *out)
{
    const u32 bpp = Bytes_Per_Pixel(c.fourcc);
    double light[3];
    Sim_Scene_Light(scene, light);
    out->resize(rep.size());
    for (size_t r = 0; r < rep.size(); ++r) {
        const double y = std::clamp(Row_Y(w, static_cast<double>(rep[r] * rowStep)), 0.0, 1.0);
        std::vector<u16> &idx = (*out)[r];
        idx.clear();
        std::array<double, 3> rad{}, prev{};
        u16 prevIdx = 0;
        for (u32 i = 0; i < c.width && (i + colStep) * bpp <= c.stride; i += colStep) {
            Sim_Stats_Radiance(scene, light, std::clamp(w.x0 + (i + 0.5) * w.dx, 0.0, 1.0), y, rad.data());
            // Neighbours on one surface have one radiance: the map is asked only at a change.
            if (idx.empty() || rad != prev) {
                const auto [it, added] = seen->try_emplace(rad, static_cast<u32>(radiance->size()));
                if (added) radiance->push_back(rad);
                if (it->second > 0xFFFFu) return false;
                prev = rad;
                prevIdx = static_cast<u16>(it->second);
            }
            idx.push_back(prevIdx);
        }
    }
    return true;
}

// Each kept radiance at the scale through the stages: its luma bytes (bpp) and chroma pair's (2 bpp).
void Convert_Radiances(sim_output_cache_t *cache, double scale, const sim_output_stages_t &st, const sim_output_cfg_t &c)
{
    const u32 bpp = Bytes_Per_Pixel(c.fourcc);
    const size_t n = cache->radiance.size();
    cache->lumaBytes.assign(n * bpp, 0);
    cache->chromaBytes.assign(c.planes == 2 ? n * 2 * bpp : 0, 0);
    for (size_t k = 0; k < n; ++k) {
        double e[3];
        Sim_Stats_Expose(cache->radiance[k].data(), scale, 1.0, e);
        const float smp[3] = {static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2])};
        const sim_colour_px_t p = Pixel(smp, st, c.output);
        Put_Luma(&cache->lumaBytes[k * bpp], p, c.fourcc);
        if (c.planes == 2) Put_Chroma(&cache->chromaBytes[k * 2 * bpp], p, c.fourcc, bpp);
    }
}

// A row from its indices and the converted table (each entry size bytes), its padding zeroed.
void Row_From_Index(const std::vector<u16> &idx, const std::vector<u8> &table, u32 size, u32 stride, u8 *to)
{
    const u16 *from = idx.data();
    const u8 *t = table.data();
    const size_t n = idx.size();
    if (size == 1) {
        for (size_t i = 0; i < n; ++i) to[i] = t[from[i]];
    } else if (size == 2) {
        for (size_t i = 0; i < n; ++i) memcpy(to + 2 * i, t + 2 * static_cast<size_t>(from[i]), 2);
    } else {
        for (size_t i = 0; i < n; ++i) memcpy(to + i * size, t + static_cast<size_t>(from[i]) * size, size);
    }
    // The row's padding past its pixels.
    memset(to + n * size, 0, stride - std::min<size_t>(stride, n * size));
}

// The distinct rows from their indices and the converted table (each entry size bytes).
void Rows_From_Index(const std::vector<std::vector<u16>> &index, const std::vector<u8> &table, u32 size, u32 stride,
                     std::vector<std::vector<u8>> *rows)
{
    rows->resize(index.size());
    for (size_t r = 0; r < index.size(); ++r) {
        (*rows)[r].resize(stride);
        Row_From_Index(index[r], table, size, stride, (*rows)[r].data());
    }
}

// A plane's rows written straight from their indices: a row the same as the one above is copied.
void Plane_From_Index(const std::vector<std::vector<u16>> &index, const std::vector<u32> &of, const std::vector<u8> &table,
                      u32 size, u32 stride, u8 *plane)
{
    for (size_t j = 0; j < of.size(); ++j) {
        u8 *to = plane + static_cast<u64>(j) * stride;
        if (j > 0 && of[j] == of[j - 1]) memcpy(to, to - stride, stride);
        else Row_From_Index(index[of[j]], table, size, stride, to);
    }
}

bool Same_Layout(const sim_output_cfg_t &a, const sim_output_cfg_t &b)
{
    return a.fourcc == b.fourcc && a.width == b.width && a.height == b.height && a.stride == b.stride &&
           a.scaled == b.scaled && a.leftCrop == b.leftCrop && a.topCrop == b.topCrop && a.bottomCrop == b.bottomCrop &&
           a.hStep == b.hStep && a.vStep == b.vStep && a.vStart == b.vStart && a.inWidth == b.inWidth &&
           a.inHeight == b.inHeight && a.srcX0 == b.srcX0 && a.srcW == b.srcW && a.srcY0 == b.srcY0 &&
           a.srcH == b.srcH;
}

// The brightness scale on steps of 2 %: kept samples are reused while it stays on one step.
s32 Level(double scale) { return static_cast<s32>(std::lround(std::log(std::max(scale, 1e-6)) / std::log(1.02))); }

// A flickering scene: each row at the brightness of its own read-out, on steps of 0.5 % (a band of a
// few per cent must not vanish into one step), rows of one layout and step rendered once per frame.
// An HDR frame's exposures each take the light of their own window: the row is drawn at the shortest
// exposure's light and each longer one's share of it follows its own window's.
void Write_Lit(u8 *host, const sim_output_cfg_t &c, const window &w, const sim_output_stages_t &st,
               const sim_scene_t &scene, double scale, const sim_output_light_t &light, u32 chromaRows, u32 step)
{
    const u32 n = light.exposures >= 2 && light.exposures == st.hdr.exposures ? light.exposures : 0;
    std::optional<sim_output_stages_t> own;
    if (n != 0) own.emplace(st);
    const auto Step_Of = [](double v) { return static_cast<s32>(std::lround(std::log(std::max(v, 1e-6)) / std::log(1.005))); };
    auto lit = [&](u32 rows, u32 rowStep, bool chroma) {
        std::vector<u32> rowOf, rep;
        Map(scene, w, c.width, rows, rowStep, &rowOf, &rep);
        std::map<std::array<s32, 4>, std::vector<u8>> made;
        for (u32 j = 0; j < rows; ++j) {
            const double y = std::clamp(Row_Y(w, static_cast<double>(j) * rowStep), 0.0, 1.0);
            std::array<s32, 4> key{static_cast<s32>(rowOf[j]), 0, 0, 0};
            double f[3] = {1, 1, 1};
            if (n == 0) {
                key[1] = Step_Of(scale * Sim_Scene_Flicker(scene, light.sofTime + y * light.readTime, light.expSec));
            } else {
                for (u32 e = 0; e < n; ++e)
                    f[e] = Sim_Scene_Flicker(scene, light.hdrSofTime[e] + y * light.readTime, light.hdrExpSec[e]);
                key[1] = Step_Of(scale * f[n - 1]);
                for (u32 e = 0; e + 1 < n; ++e) key[2 + e] = Step_Of(f[e] / f[n - 1]);
            }
            auto [it, added] = made.try_emplace(key);
            if (added) {
                const sim_output_stages_t *use = &st;
                if (n != 0) {
                    for (u32 e = 0; e + 1 < n; ++e) own->hdr.light[e] = st.hdr.light[e] * std::pow(1.005, key[2 + e]);
                    use = &*own;
                }
                const source q{scene, std::pow(1.005, key[1]), nullptr};
                const u32 r = rep[rowOf[j]];
                it->second = chroma ? Chroma_Row(Chroma_Samples(q, c, w, r * rowStep), *use, c)
                                    : Luma_Row(Luma_Samples(q, c, w, r), *use, c);
            }
            memcpy(host + (chroma ? c.chromaOffset : 0u) + static_cast<u64>(j) * c.stride, it->second.data(), c.stride);
        }
    };
    lit(c.height, 1, false);
    if (c.planes == 2) lit(chromaRows, step, true);
}

// The stages with PCE's curve for the frame: the luma histogram of a 64 x 36 grid of the output's
// picture, through the stages before PCE (the curve depends on the picture, not on a pixel alone).
// From the scene, the grid's radiances are kept with the layout (pce) and each distinct one goes
// through the stages once.
sim_output_stages_t With_Pce_Curve(const source &src, const window &w, const sim_output_cfg_t &c, const sim_output_stages_t &st,
                                   sim_output_pce_grid_t *pce)
{
    if (!st.fx.pce) return st;
    sim_output_stages_t out = st;
    u32 hist[64] = {};
    constexpr u32 k_cols = 64, k_rows = 36;
    auto at = [&](u32 i, u32 j, double *x, double *y) {
        *x = std::clamp(w.x0 + (i + 0.5) / k_cols * c.width * w.dx, 0.0, 1.0);
        *y = std::clamp(w.y0 + (j + 0.5) / k_rows * c.height * w.dy, 0.0, 1.0);
    };
    if (src.image != nullptr) {
        for (u32 j = 0; j < k_rows; ++j) {
            for (u32 i = 0; i < k_cols; ++i) {
                float smp[3];
                double x, y;
                at(i, j, &x, &y);
                Sample(src, x, y, smp);
                const sim_colour_px_t px = Pixel(smp, st, SIM_FX_SDE_INSTANCES);
                hist[static_cast<u32>(std::clamp(px.csc[0], 0, 4095)) >> 6]++;
            }
        }
        Sim_Fx_Pce_Curve(&out.fx, hist);
        return out;
    }
    if (!pce->valid) {
        double light[3];
        Sim_Scene_Light(src.scene, light);
        std::unordered_map<std::array<double, 3>, u32, radiance_hash> seen;
        pce->radiance.clear();
        pce->index.clear();
        for (u32 j = 0; j < k_rows; ++j) {
            for (u32 i = 0; i < k_cols; ++i) {
                double x, y;
                at(i, j, &x, &y);
                std::array<double, 3> rad;
                Sim_Stats_Radiance(src.scene, light, x, y, rad.data());
                const auto [it, added] = seen.try_emplace(rad, static_cast<u32>(pce->radiance.size()));
                if (added) pce->radiance.push_back(rad);
                pce->index.push_back(it->second);
            }
        }
        pce->valid = true;
    }
    std::vector<s32> bin(pce->radiance.size(), -1);
    for (const u32 k : pce->index) {
        if (bin[k] < 0) {
            double e[3];
            Sim_Stats_Expose(pce->radiance[k].data(), src.scale, 1.0, e);
            const float smp[3] = {static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2])};
            bin[k] = std::clamp(Pixel(smp, st, SIM_FX_SDE_INSTANCES).csc[0], 0, 4095) >> 6;
        }
        hist[bin[k]]++;
    }
    Sim_Fx_Pce_Curve(&out.fx, hist);
    return out;
}

// A copy of the written picture's planes (each followed by SIM_LENS_COPY_PAD zero bytes), for
// the distortion to read from; null planes: none kept.
struct picture_copy {
    const u8 *luma = nullptr, *chroma = nullptr;
};

// The sensor's and lens's impairments on a written 8-bit YUV picture of the scene (sim_impair.h),
// along the frame's own luma curve: a neutral raw sample (white-balanced back to grey) through
// the stages, every eighth code, the rest between. Returns the copy of the result it keeps.
picture_copy Impair(u8 *host, const sim_output_cfg_t &c, const window &w, const sim_output_stages_t &st, u32 frame, u32 chromaRows)
{
    // P010 and RGB outputs are drawn through an 8-bit YUV scratch picture (sim_impair_wide.h).
    const bool wide = Sim_Impair_Wide_Format(c.fourcc);
    if (!st.imp.on || (!wide && c.fourcc != SIM_FOURCC_NV12 && c.fourcc != SIM_FOURCC_NV21 && c.fourcc != SIM_FOURCC_NV16))
        return {};

    const double cr = st.dgn && st.chGain[0] != 0 ? static_cast<double>(st.chGain[1]) / st.chGain[0] : 1.0;
    const double cb = st.dgn && st.chGain[2] != 0 ? static_cast<double>(st.chGain[1]) / st.chGain[2] : 1.0;
    std::array<double, 129> at{};
    for (u32 k = 0; k < at.size(); ++k) {
        const double v = std::min(8.0 * k, 1023.0);
        const float smp[3] = {static_cast<float>(v * cr), static_cast<float>(v), static_cast<float>(v * cb)};
        at[k] = Sim_Colour_8bit(Pixel(smp, st, c.output).yuv[0]);
    }
    std::array<u8, 1024> luma{};
    for (u32 v = 0; v < 1024; ++v) {
        const u32 k = std::min(v / 8u, 127u);
        const double f = (v - 8.0 * k) / (k == 127 ? 7.0 : 8.0);
        luma[v] = static_cast<u8>(std::clamp(std::lround(at[k] + (at[k + 1] - at[k]) * f), 0L, 255L));
    }
    // Outputs of one frame alike (a preview and a video stream of one size) are alike after the
    // impairments too: the second copies the first's bytes instead of drawing them again.
    struct memo_t {
        u64 seed = 0;
        u32 frame = 0, fourcc = 0, width = 0, height = 0, stride = 0, chromaOffset = 0, planes = 0;
        double x0 = 0, dx = 0, y0 = 0, dy = 0;
        u64 before = 0;  // a sample of the picture as the rows made it
        sim_fx_sde_t sde;  // the output's effect (outputs of one size may differ by it)
        std::vector<u8> bytes;
    };
    // Per thread: outputs of one frame are drawn on one thread (or are not alike), and the board's
    // workers draw several cameras' frames at once.
    thread_local memo_t memo;
    const sim_fx_sde_t sde = c.output < SIM_FX_SDE_INSTANCES ? st.fx.sde[c.output] : sim_fx_sde_t{};
    const u64 lumaBytes = static_cast<u64>(c.stride) * c.height;
    const u64 chromaBytes = c.planes == 2 ? static_cast<u64>(c.stride) * chromaRows : 0;
    // The kept bytes: the luma plane, then the chroma plane, each followed by the distortion's pad.
    constexpr u64 pad = SIM_LENS_COPY_PAD;
    const u64 chromaAt = lumaBytes + pad;
    auto copy = [&] { return picture_copy{memo.bytes.data(), chromaBytes != 0 ? memo.bytes.data() + chromaAt : nullptr}; };
    u64 before = 0xCBF29CE484222325ull;
    for (u64 i = 0; i < lumaBytes; i += 4093) before = (before ^ host[i]) * 0x100000001B3ull;
    for (u64 i = 0; i < chromaBytes; i += 4093) before = (before ^ host[c.chromaOffset + i]) * 0x100000001B3ull;
    const bool same = memo.seed == st.imp.seed && memo.frame == frame && memo.fourcc == c.fourcc && memo.width == c.width &&
                      memo.height == c.height && memo.stride == c.stride && memo.chromaOffset == c.chromaOffset &&
                      memo.planes == c.planes && memo.x0 == w.x0 && memo.dx == w.dx && memo.y0 == w.y0 && memo.dy == w.dy &&
                      memo.before == before && memo.bytes.size() == chromaAt + chromaBytes + pad && memo.sde == sde;
    if (same) {
        memcpy(host, memo.bytes.data(), lumaBytes);
        if (chromaBytes != 0) memcpy(host + c.chromaOffset, memo.bytes.data() + chromaAt, chromaBytes);
        return copy();
    }
    // The output's special effect comes after the impairments in the pipe: its curve carries them. A
    // negative one turns the curve down: the picture is drawn on mirrored codes. An effect that takes
    // the saturation away leaves no chroma to perturb.
    const bool effect = c.output < SIM_FX_SDE_INSTANCES && st.fx.sde[c.output].on;
    const bool falling = luma[1023] < luma[0];
    if (falling)
        for (u8 &v : luma) v = static_cast<u8>(255 - v);
    const bool noChroma = effect && (st.fx.sde[c.output].satU == 0 || st.fx.sde[c.output].satV == 0 ||
                                     st.fx.sde[c.output].contrastU == 0 || st.fx.sde[c.output].contrastV == 0);
    sim_impair_plane_t p;
    p.luma = host;
    p.chroma = c.planes == 2 && !noChroma ? host + c.chromaOffset : nullptr;
    p.width = c.width;
    p.height = c.height;
    p.stride = c.stride;
    p.chromaRows = c.planes == 2 ? chromaRows : 0;
    p.crFirst = c.fourcc == SIM_FOURCC_NV21;
    sim_impair_wide_t scratch;
    if (wide) {
        if (!Sim_Impair_Wide_Begin(host, c.fourcc, c.width, c.height, c.stride, c.chromaOffset, chromaRows,
                                   st.colour.csc2Code, &scratch, &p))
            return {};
        if (noChroma) p.chroma = nullptr;
    }
    auto mirror = [&]() {
        for (u32 j = 0; j < p.height; ++j) {
            u8 *row = p.luma + static_cast<u64>(j) * p.stride;
            for (u32 i = 0; i < p.width; ++i) row[i] = static_cast<u8>(255 - row[i]);
        }
    };
    p.x0 = w.x0;
    p.dx = w.dx;
    p.y0 = w.y0;
    p.dy = w.dy;
    p.sensorW = c.inWidth;
    p.sensorH = c.inHeight;
    // The lens's colour fringes and a bypassed demosaic's false colour, from the luma as written (a
    // negative effect's mirrored chroma takes them mirrored with it).
    Sim_Fringe_Apply(st.imp.fringe, p, c.fourcc == SIM_FOURCC_NV21);
    if (falling) mirror();
    Sim_Impair_Apply(st.imp, frame, luma, p, &st.hdr);
    if (falling) mirror();
    // The effect's Y clip comes after every stage before it: what the noise and the sharpening drew
    // past its bounds is clipped as the block clips (floor first, so a floor above the ceiling gives
    // the ceiling), on the output's codes.
    if (effect) {
        const sim_fx_sde_t &e = st.fx.sde[c.output];
        const u8 lo = Sim_Colour_8bit(static_cast<s32>(4 * e.clipLow)), hi = Sim_Colour_8bit(static_cast<s32>(4 * e.clipHigh + 3));
        if (lo > 0 || hi < 255)
            for (u32 j = 0; j < p.height; ++j) {
                u8 *row = p.luma + static_cast<u64>(j) * p.stride;
                for (u32 i = 0; i < p.width; ++i) row[i] = std::min(std::max(row[i], lo), hi);
            }
    }
    if (wide) Sim_Impair_Wide_End(host, scratch);
    // The kept bytes' buffer is reused: a fresh one every frame would fault its pages in again.
    std::vector<u8> bytes = std::move(memo.bytes);
    memo = memo_t{st.imp.seed, frame, c.fourcc, c.width, c.height, c.stride, c.chromaOffset, c.planes,
                  w.x0, w.dx, w.y0, w.dy, before, sde, std::move(bytes)};
    memo.bytes.resize(chromaAt + chromaBytes + pad);
    memcpy(memo.bytes.data(), host, lumaBytes);
    memset(memo.bytes.data() + lumaBytes, 0, pad);
    if (chromaBytes != 0) memcpy(memo.bytes.data() + chromaAt, host + c.chromaOffset, chromaBytes);
    memset(memo.bytes.data() + chromaAt + chromaBytes, 0, pad);
    return copy();
}

// The lens's radial distortion (sim_lens.h) on a written picture of any format, after the
// impairments: whole pixels (RGB), luma samples and chroma pairs move as they were written; from
// the impairments' copy of the picture where they keep one.
void Distort(u8 *host, const sim_output_cfg_t &c, const window &w, const sim_output_stages_t &st, u32 frame, u32 chromaRows,
             const picture_copy &copy)
{
    if ((st.imp.lensK1 == 0 && st.imp.lensK2 == 0) || c.inWidth == 0 || c.inHeight == 0) return;
    sim_lens_plane_t p;
    p.luma = host;
    p.chroma = c.planes == 2 ? host + c.chromaOffset : nullptr;
    p.pixelBytes = Bytes_Per_Pixel(c.fourcc);
    p.pairBytes = 2 * p.pixelBytes;
    p.width = c.width;
    p.height = c.height;
    p.stride = c.stride;
    p.chromaRows = c.planes == 2 ? chromaRows : 0;
    p.x0 = w.x0;
    p.dx = w.dx;
    p.y0 = w.y0;
    p.dy = w.dy;
    // VIN's image (the pre-scaler's window is a part of it), in the sensor's pixels: a pre-scaler
    // that stretches the picture stretches the lens's drawing with it.
    p.aspect = c.vinAspect > 0 ? c.vinAspect : (c.inWidth / c.srcW) / (c.inHeight / c.srcH);
    p.lumaCopy = copy.luma;
    p.chromaCopy = copy.chroma;
    Sim_Lens_Distort(st.imp.lensK1, st.imp.lensK2, frame, p);
}

}  // namespace

std::vector<sim_output_patch_t> Sim_Output_Patches(const sim_scene_t &scene, double scale, const sim_output_stages_t &st,
                                                   bool rgb, u32 output)
{
    std::vector<sim_output_patch_t> out;
    if (scene.chart != SIM_CHART_COLORCHECKER) return out;
    constexpr int n = 4;  // points per side of the inner half
    const source src{scene, scale, nullptr};
    for (u32 p = 0; p < 24u; ++p) {  // 6 x 4 patches
        double r[4];
        if (!Sim_Scene_Patch_Rect(p, r)) continue;
        sim_output_patch_t m;
        m.patch = p;
        m.rgb = rgb;
        const double w = r[2] - r[0], h = r[3] - r[1];
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                float smp[3];
                Sample(src, r[0] + w / 4 + w / 2 * (i + 0.5) / n, r[1] + h / 4 + h / 2 * (j + 0.5) / n, smp);
                const sim_colour_px_t px = Pixel(smp, st, output);
                for (u32 c = 0; c < 3; ++c) {
                    m.dgn[c] += px.in[c] / double(n * n);
                    m.ccm[c] += px.ccm[c] / double(n * n);
                    m.ggc[c] += px.ggc[c] / double(n * n);
                    m.clut[c] += px.clut[c] / double(n * n);
                    m.csc[c] += px.csc[c] / double(n * n);
                    if (rgb) m.csc2[c] += px.csc2[c] / double(n * n);
                }
            }
        }
        out.push_back(m);
    }
    return out;
}

sim_output_cfg_t Sim_Output_Derive(u32 portMask, u32 vinChannel, const sim_psc_geometry_t *psc, u32 camera)
{
    const auto Reg = [camera](u32 addr) { return Sim_Isp_Camera_Reg(camera, addr); };
    sim_output_cfg_t c;
    c.output = Output_Of(portMask);
    if (c.output > 3) return c;
    {
        const sim_psc_geometry_t now = psc == nullptr ? Sim_Isp_Psc_Geometry(0, vinChannel) : sim_psc_geometry_t{};
        const sim_psc_geometry_t &g = psc == nullptr ? now : *psc;
        c.inWidth = g.width;
        c.inHeight = g.height;
        if (g.inWidth != 0 && g.inHeight != 0) c.vinAspect = static_cast<double>(g.inWidth) / g.inHeight;
        c.prescaled = g.on;
        c.prescaleFault = g.fault;
        if (g.on && g.fault.empty()) {
            c.srcX0 = static_cast<double>(g.left) / g.inWidth;
            c.srcW = static_cast<double>(g.winWidth) / g.inWidth;
            c.srcY0 = static_cast<double>(g.top) / g.inHeight;
            c.srcH = static_cast<double>(g.winHeight) / g.inHeight;
        }
    }
    const u32 k = c.output;
    const u32 sel = Reg(k < 2 ? k_topSel0 : k_topSel1);
    const bool enabled = (sel >> (k % 2 == 0 ? 20 : 21) & 1u) != 0;
    u32 ch0 = 0, ch1 = 0;
    const u32 channels = Channels(portMask, &ch0, &ch1);
    if (!enabled || channels == 0) return c;
    const u32 ctrl = Reg(ch0 + 0x1Cu);
    const u32 code = ctrl & 0x1Fu;
    const u32 fmt = Reg(k_csc2Fmt0 + 4u * k);
    const u32 sub = k == 0 ? (fmt >> 6) & 3u : (fmt >> 4) & 3u;
    if (code == 7) c.fourcc = (ctrl & (1u << 6)) != 0 ? SIM_FOURCC_RGB32 : SIM_FOURCC_RGB24;
    // A YUV output needs its conversion's sampling field (1: 4:2:0, 2: 4:2:2); 0 was never programmed.
    else if (code == 14 && sub != 0) c.fourcc = SIM_FOURCC_P010;
    else if (code == 1 && sub != 0) c.fourcc = sub == 2 ? SIM_FOURCC_NV16 : ((fmt & 2u) != 0 ? SIM_FOURCC_NV21 : SIM_FOURCC_NV12);
    c.stride = Reg(ch0 + 0x18u);
    c.lumaSize = Reg(ch0 + 0x20u);
    if (c.fourcc == 0 || c.stride == 0 || c.lumaSize == 0) return c;
    c.planes = Two_Plane(c.fourcc) && channels == 2 ? 2u : 1u;
    if (c.planes == 2) {
        c.chromaOffset = Reg(ch1 + 0x10u) - Reg(ch0 + 0x10u);
        c.chromaSize = Reg(ch1 + 0x20u);
    }
    const u32 base = k_scaBase + 0x20u * k;
    c.scaled = (Reg(k_topCtrl1) >> (10 + k) & 1u) != 0;
    c.wholeInput = true;
    if (c.scaled && (!Sim_Isp_Camera_Reg_Written(camera, base + 0x14u) || !Sim_Isp_Camera_Reg_Written(camera, base + 0x04u)))
        c.scalerFault = "scaler " + std::to_string(k) + " on (0x83c00004 bit " + std::to_string(10 + k) +
                        ") with its size or steps never written";
    // The scalers' shared polyphase levels: 24 words of the 6-tap level (0x83c01f78), 16 of the
    // 4-tap one (0x83c01fd8), signed bytes four a word, the first lowest. Every phase of a filter
    // adds up to 64 (unity gain): one that does not (words never written read 0) would darken or
    // blacken the picture, so the output is refused, naming the phase.
    for (u32 bank = 0; c.scaled && c.scalerFault.empty() && bank < 2; ++bank) {
        const u32 taps = bank == 0 ? 6u : 4u, first = bank == 0 ? 0x83C01F78u : 0x83C01FD8u;
        s8 bytes[96];
        for (u32 i = 0; i < 16u * taps / 4u; ++i) {
            const u32 w = Reg(first + 4u * i);
            for (u32 b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<s8>(w >> (8 * b) & 0xFFu);
        }
        for (u32 phase = 0; phase < 16 && c.scalerFault.empty(); ++phase) {
            s32 sum = 0;
            for (u32 t = 0; t < taps; ++t) sum += bytes[phase * taps + t];
            if (sum != 64)
                c.scalerFault = "scaler " + std::to_string(k) + " on with its " + (bank == 0 ? "6-tap" : "4-tap") +
                                " coefficients' phase " + std::to_string(phase) + " adding up to " + std::to_string(sum) +
                                " (64 is unity)";
        }
    }
    if (c.scaled) {
        const u32 size = Reg(base + 0x14u);
        c.width = size & 0x1FFFu;
        c.height = (size >> 16) & 0x1FFFu;
        const u32 steps = Reg(base + 0x04u);
        c.hStep = steps & 0x7FFFu;
        c.vStep = (steps >> 16) & 0x7FFFu;
        c.leftCrop = (Reg(base + 0x08u) >> 13) & 0xFFFu;
        c.bottomCrop = (Reg(base) >> 16) & 0xFFFu;
        c.vStart = Reg(base + 0x0Cu) & 0x1FFFFFFu;
        c.topCrop = c.vStart / 8192u;
    } else {
        c.width = c.stride / Bytes_Per_Pixel(c.fourcc);
        c.height = c.lumaSize / c.stride;
    }
    // Register values beyond any image the hardware writes are not taken as a layout.
    c.programmed = c.width != 0 && c.height != 0 && c.width <= k_maxSide && c.height <= k_maxSide &&
                   c.stride <= k_maxStride;
    return c;
}

bool Sim_Output_Write(u8 *host, u64 len, const v4l2_pix_format_mplane &fmt, const sim_output_cfg_t &cfgIn, u32 frame,
                      const sim_scene_t &scene, u32 sceneVersion, double scale, sim_output_cache_t *cache,
                      sim_output_rec_t *rec, const sim_ddr_frame_t *image, const sim_output_stages_t *stages,
                      const sim_output_light_t *light)
{
    const sim_output_stages_t st0 = stages != nullptr ? *stages : sim_output_stages_t{};
    rec->bufferLen = len;
    rec->frame = frame;
    rec->cfg = cfgIn;
    if (!cfgIn.scalerFault.empty()) {
        rec->mismatches.push_back(cfgIn.scalerFault);
        return false;
    }
    if (!cfgIn.programmed) {
        rec->mismatches.push_back(cfgIn.output > 3 ? "port selects no output" : "output not programmed");
        return false;
    }
    sim_output_cfg_t c = cfgIn;
    const u32 bpp = Bytes_Per_Pixel(c.fourcc);
    // An unscaled output takes the open's width when the channel's stride is that width's.
    if (!c.scaled && fmt.width != 0 && (fmt.width * bpp + 31u) / 32u * 32u == c.stride) c.width = fmt.width;
    rec->cfg = c;
    auto bad = [&](const std::string &s) { rec->mismatches.push_back(s); };
    if (c.fourcc != fmt.pixelformat) bad("format " + Fourcc_Text(c.fourcc) + " against the node's " + Fourcc_Text(fmt.pixelformat));
    if (c.width != fmt.width) bad("width " + std::to_string(c.width) + " against " + std::to_string(fmt.width));
    if (c.height != fmt.height) bad("height " + std::to_string(c.height) + " against " + std::to_string(fmt.height));
    if (c.width * bpp > c.stride) bad("stride " + std::to_string(c.stride) + " below the width");
    const u64 lumaNeed = static_cast<u64>(c.stride) * c.height;
    if (c.lumaSize < lumaNeed) bad("luma plane " + std::to_string(c.lumaSize) + " below stride x height");
    const u32 chromaRows = c.fourcc == SIM_FOURCC_NV16 ? c.height : (c.height + 1) / 2;
    if (c.planes == 2 && c.chromaSize < static_cast<u64>(c.stride) * chromaRows)
        bad("chroma plane " + std::to_string(c.chromaSize) + " below its rows");
    if (c.planes == 2 && c.chromaOffset < c.lumaSize) bad("chroma plane overlaps the luma plane");
    if (c.lumaSize > len) bad("luma plane outside the buffer");
    if (c.planes == 2 && static_cast<u64>(c.chromaOffset) + c.chromaSize > len) bad("chroma plane outside the buffer");
    if (!c.prescaleFault.empty()) {
        bad(c.prescaleFault);
    } else if (c.inWidth == 0 || c.inHeight == 0) {
        bad("input window not programmed");
    } else if (!c.scaled && c.prescaled) {
        // Unscaled, the channel takes the pre-scaled image whole: its layout must be that size.
        if (c.width != c.inWidth || c.height != c.inHeight)
            bad("pre-scaled image " + std::to_string(c.inWidth) + "x" + std::to_string(c.inHeight) + " against the channel's " +
                std::to_string(c.width) + "x" + std::to_string(c.height));
    } else if (!c.scaled && c.wholeInput && (c.width != c.inWidth || c.height != c.inHeight)) {
        // Unscaled, the output is the input as it stands: another size was never scaled to.
        bad("scaler " + std::to_string(c.output) + " off: " + std::to_string(c.width) + "x" + std::to_string(c.height) +
            " output of the " + std::to_string(c.inWidth) + "x" + std::to_string(c.inHeight) + " input window");
    } else if (!c.scaled) {
        // A dump channel takes the input as it stands: it cannot be larger.
        if (c.width > c.inWidth || c.height > c.inHeight)
            bad("unscaled " + std::to_string(c.width) + "x" + std::to_string(c.height) + " beyond the input window " +
                std::to_string(c.inWidth) + "x" + std::to_string(c.inHeight));
    } else {
        if (c.hStep == 0 || c.vStep == 0) bad("scaler steps not programmed");
        const u64 right = static_cast<u64>(c.leftCrop) * 8192u + static_cast<u64>(c.width) * c.hStep;
        const u64 bottom = static_cast<u64>(c.vStart) + static_cast<u64>(c.height) * c.vStep;
        if (right > static_cast<u64>(c.inWidth) * 8192u || bottom > static_cast<u64>(c.inHeight) * 8192u)
            bad(std::string(c.prescaled ? "scaler window beyond the pre-scaled image " : "scaler window beyond the input window ") +
                std::to_string(c.inWidth) + "x" + std::to_string(c.inHeight));
    }
    if (!st0.colour.clut.fault.empty()) bad(st0.colour.clut.fault);
    if (!st0.imp.fringe.fault.empty()) bad(st0.imp.fringe.fault);
    if (!rec->mismatches.empty()) return false;

    const source src{scene, scale, image};
    const window w = Window_Of(c);
    const u32 step = c.fourcc == SIM_FOURCC_NV16 ? 1u : 2u;
    // PCE's curve from the picture as this frame's brightness step shows it.
    // The grid's radiances follow the layout, as the rows' do.
    if (!cache->pce.valid || !Same_Layout(cache->pce.cfg, c) || cache->pce.sceneVersion != sceneVersion) {
        cache->pce = sim_output_pce_grid_t{};
        cache->pce.cfg = c;
        cache->pce.sceneVersion = sceneVersion;
    }
    const sim_output_stages_t st =
        With_Pce_Curve(image != nullptr ? src : source{scene, std::pow(1.02, Level(scale)), nullptr}, w, c, st0, &cache->pce);
    if (image != nullptr) {
        // The image changes from frame to frame: its rows are rendered, and the scene's rows are
        // laid out again next time. Output rows that sample one row of the image's cells are
        // alike: each such row is rendered once and copied (a pattern's bars are one cell row).
        cache->valid = false;
        auto rows = [&](u32 n, u32 rowStep, u64 planeAt, bool chroma) {
            std::map<u32, u32> done;  // cell row -> the output row that has it
            for (u32 j = 0; j < n; ++j) {
                const u32 cell = Sim_Ddr_Cell_Row(*image, std::clamp(Row_Y(w, static_cast<double>(j) * rowStep), 0.0, 1.0));
                u8 *to = host + planeAt + static_cast<u64>(j) * c.stride;
                const auto [it, added] = done.try_emplace(cell, j);
                if (!added) {
                    memcpy(to, host + planeAt + static_cast<u64>(it->second) * c.stride, c.stride);
                    continue;
                }
                const std::vector<u8> row = chroma ? Chroma_Row(Chroma_Samples(src, c, w, j * rowStep), st, c)
                                                   : Luma_Row(Luma_Samples(src, c, w, j), st, c);
                memcpy(to, row.data(), c.stride);
            }
        };
        rows(c.height, 1, 0, false);
        if (c.planes == 2) rows(chromaRows, step, c.chromaOffset, true);
    } else if (light != nullptr && scene.flickerHz != 0 && scene.flickerDepth > 0) {
        rec->patches = Sim_Output_Patches(scene, std::pow(1.02, Level(scale)), st,
                                          c.fourcc == SIM_FOURCC_RGB24 || c.fourcc == SIM_FOURCC_RGB32, c.output);
        Write_Lit(host, c, w, st, scene, scale, *light, chromaRows, step);
        // The kept rows are a steady light's: laid out again once the light is steady.
        cache->valid = false;
    } else {
        const s32 level = Level(scale);
        const bool layout = !cache->valid || !Same_Layout(cache->cfg, c) || cache->sceneVersion != sceneVersion;
        rec->patches = Sim_Output_Patches(scene, std::pow(1.02, level), st,
                                          c.fourcc == SIM_FOURCC_RGB24 || c.fourcc == SIM_FOURCC_RGB32, c.output);
        // The scene's radiances follow the layout only; an exposure, a gain or the latched words
        // convert each distinct radiance again, never each pixel.
        if (layout) {
            Map(scene, w, c.width, c.height, 1, &cache->rowOf, &cache->rowRep);
            cache->chromaOf.clear();
            cache->chromaRep.clear();
            if (c.planes == 2) Map(scene, w, c.width, chromaRows, step, &cache->chromaOf, &cache->chromaRep);
            std::unordered_map<std::array<double, 3>, u32, radiance_hash> seen;
            cache->radiance.clear();
            cache->indexed = Index_Rows(scene, c, w, cache->rowRep, 1, 1, &seen, &cache->radiance, &cache->rowIndex) &&
                             Index_Rows(scene, c, w, cache->chromaRep, step, 2, &seen, &cache->radiance, &cache->chromaIndex);
            cache->valid = true;
            cache->cfg = c;
            cache->sceneVersion = sceneVersion;
        }
        const bool changed = layout || cache->level != level || cache->stages != st;
        const u32 bpp = Bytes_Per_Pixel(c.fourcc);
        if (changed && !cache->indexed) {
            // Each distinct row through the stages pixel by pixel.
            const source q{scene, std::pow(1.02, level), nullptr};
            cache->rows.resize(cache->rowRep.size());
            cache->chroma.resize(cache->chromaRep.size());
            for (size_t r = 0; r < cache->rowRep.size(); ++r) cache->rows[r] = Luma_Row(Luma_Samples(q, c, w, cache->rowRep[r]), st, c);
            for (size_t r = 0; r < cache->chromaRep.size(); ++r)
                cache->chroma[r] = Chroma_Row(Chroma_Samples(q, c, w, cache->chromaRep[r] * step), st, c);
            cache->rowsKept = true;
            cache->level = level;
            cache->stages = st;
        } else if (changed) {
            Convert_Radiances(cache, std::pow(1.02, level), st, c);
            // A changing exposure writes the rows straight into the frame; they are kept once a
            // frame repeats the level (a settled exposure copies them).
            cache->rowsKept = false;
            cache->level = level;
            cache->stages = st;
        } else if (!cache->rowsKept) {
            Rows_From_Index(cache->rowIndex, cache->lumaBytes, bpp, c.stride, &cache->rows);
            Rows_From_Index(cache->chromaIndex, cache->chromaBytes, 2 * bpp, c.stride, &cache->chroma);
            cache->rowsKept = true;
        }
        // The checks above keep every plane inside the buffer.
        if (!cache->rowsKept) {
            Plane_From_Index(cache->rowIndex, cache->rowOf, cache->lumaBytes, bpp, c.stride, host);
            if (c.planes == 2)
                Plane_From_Index(cache->chromaIndex, cache->chromaOf, cache->chromaBytes, 2 * bpp, c.stride, host + c.chromaOffset);
        } else {
            for (u32 j = 0; j < c.height; ++j)
                memcpy(host + static_cast<u64>(j) * c.stride, cache->rows[cache->rowOf[j]].data(), c.stride);
            for (u32 j = 0; c.planes == 2 && j < cache->chromaOf.size(); ++j)
                memcpy(host + c.chromaOffset + static_cast<u64>(j) * c.stride, cache->chroma[cache->chromaOf[j]].data(),
                       c.stride);
        }
    }
    if (image == nullptr) {
        const picture_copy copy = Impair(host, c, w, st, frame, chromaRows);
        Distort(host, c, w, st, frame, chromaRows, copy);
    }
    const u32 stamp[4] = {frame, c.width, c.height, c.fourcc};
    if (len >= sizeof stamp && c.lumaSize >= sizeof stamp) memcpy(host, stamp, sizeof stamp);
    return true;
}
