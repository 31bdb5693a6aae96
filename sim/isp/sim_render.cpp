// The output-frame writer (see sim_render.h).
#include "isp/sim_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "isp/sim_stats.h"
#include "sim_node.h"

namespace {

constexpr u32 k_probeColumns = 256;  // columns compared to find repeated rows

// Counts the first plane only: the chroma rows of NV12 and NV21 are added by Sim_Render_Size. 0
// marks a format that is not rendered, and the drawing functions test for it before they touch the
// buffer.
u32 Bytes_Per_Pixel(u32 fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV21:
    case V4L2_PIX_FMT_GREY: return 1;
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY: return 2;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: return 3;
    default: return 0;
    }
}

// The format's bytesperline can widen a row but not shorten it: RGB24 at 1920 pixels needs 5760
// bytes, so 0 gives 5760 and 6144 gives 6144.
u32 Stride_Of(const v4l2_pix_format_mplane &fmt)
{
    const u32 natural = fmt.width * Bytes_Per_Pixel(fmt.pixelformat);
    return std::max(natural, fmt.plane_fmt[0].bytesperline);
}

struct yuv {
    u8 y, u, v;
};

// The scene's samples at a brightness.
struct scene_sampler {
    const sim_scene_t &scene;
    double scale;
    void operator()(double x, double y, double rgb[3]) const { Sim_Stats_Sample(scene, x, y, scale, 1.0, rgb); }
};

// A DDR offline image's samples.
struct image_sampler {
    const sim_ddr_frame_t &image;
    void operator()(double x, double y, double rgb[3]) const { Sim_Ddr_Sample(image, x, y, rgb); }
};

// 8-bit RGB and YUV of a sample (codes 0..1023) at a point through the output writer's stages:
// the colour-space conversion the output registers program (BT.709 full range at power-on), RGB
// through the second conversion back.
template <typename S>
void Pixel(const S &sample, const sim_output_stages_t &st, double x, double y, u8 rgb8[3], yuv *out)
{
    double rgb[3];
    sample(x, y, rgb);
    Sim_Output_Stages_Apply(st, rgb);
    const s32 in[3] = {Sim_Colour_In(rgb[0]), Sim_Colour_In(rgb[1]), Sim_Colour_In(rgb[2])};
    const sim_colour_px_t p = Sim_Colour_Apply(st.colour, in, &st.tone, &st.fx);
    for (int c = 0; c < 3; ++c) rgb8[c] = Sim_Colour_8bit(p.csc2[c]);
    out->y = Sim_Colour_8bit(p.yuv[0]);
    out->u = Sim_Colour_8bit(p.yuv[1]);
    out->v = Sim_Colour_8bit(p.yuv[2]);
}

// Packed row (or luma row) of image row j.
template <typename S>
std::vector<u8> Render_Row(const S &sample, const sim_output_stages_t &st, const v4l2_pix_format_mplane &fmt, u32 stride,
                           u32 j)
{
    // A full stride long and zeroed, so the padding after the last pixel reaches the buffer as
    // zeros.
    std::vector<u8> row(stride, 0);
    const double y = (j + 0.5) / fmt.height;
    for (u32 i = 0; i < fmt.width; ++i) {
        u8 rgb[3];
        yuv p;
        Pixel(sample, st, (i + 0.5) / fmt.width, y, rgb, &p);
        switch (fmt.pixelformat) {
        case V4L2_PIX_FMT_RGB24: memcpy(&row[3 * i], rgb, 3); break;
        case V4L2_PIX_FMT_BGR24:
            row[3 * i] = rgb[2];
            row[3 * i + 1] = rgb[1];
            row[3 * i + 2] = rgb[0];
            break;
        case V4L2_PIX_FMT_YUYV:
            row[2 * i] = p.y;
            // Chroma is not averaged: the even pixel gives U and the odd one V, each from its own
            // sample, so two pixels store Y0 U0 Y1 V1.
            row[2 * i + 1] = (i & 1) ? p.v : p.u;
            break;
        case V4L2_PIX_FMT_UYVY:
            row[2 * i] = (i & 1) ? p.v : p.u;
            row[2 * i + 1] = p.y;
            break;
        default: row[i] = p.y; break;  // NV12, NV21, GREY: luma
        }
    }
    return row;
}

// Interleaved chroma row of chroma row j (image row 2j).
template <typename S>
std::vector<u8> Render_Chroma(const S &sample, const sim_output_stages_t &st, const v4l2_pix_format_mplane &fmt,
                              u32 stride, u32 j)
{
    std::vector<u8> row(stride, 0);
    // Taken at the centre of the upper luma row of the pair; at height 5 the third chroma row (j =
    // 2) samples 4.5 / 5, still inside the image.
    const double y = (2 * j + 0.5) / fmt.height;
    // An odd width still gets a pair for its last column: width 5 visits 0, 2 and 4.
    for (u32 i = 0; i + 1 < fmt.width + 1; i += 2) {
        u8 rgb[3];
        yuv p;
        Pixel(sample, st, (i + 0.5) / fmt.width, y, rgb, &p);
        // With an odd stride the last pair may lack room for its second byte: at width and stride
        // 5, i = 4 stops here and byte 4 stays 0.
        if (i + 1 >= stride) break;
        row[i] = fmt.pixelformat == V4L2_PIX_FMT_NV12 ? p.u : p.v;
        row[i + 1] = fmt.pixelformat == V4L2_PIX_FMT_NV12 ? p.v : p.u;
    }
    return row;
}

// The scene's probe of image row y: rows with equal probes render alike.
void Probe(const sim_scene_t &scene, double y, std::vector<double> *out)
{
    out->resize(3 * k_probeColumns);
    for (u32 i = 0; i < k_probeColumns; ++i) Sim_Scene_Reflectance(scene, (i + 0.5) / k_probeColumns, y, &(*out)[3 * i]);
}

// Which image rows look alike (the scene's layout only, whatever the brightness).
void Map_Rows(const sim_scene_t &scene, const v4l2_pix_format_mplane &fmt, bool chroma, std::vector<u32> *rowOf,
              std::vector<u32> *rep)
{
    // Rounded up, so an odd last luma row has chroma too: height 5 gives 3 rows.
    const u32 n = chroma ? (fmt.height + 1) / 2 : fmt.height;
    rowOf->assign(n, 0);
    rep->clear();
    std::vector<double> prev, cur;
    for (u32 j = 0; j < n; ++j) {
        const double y = chroma ? (2 * j + 0.5) / fmt.height : (j + 0.5) / fmt.height;
        Probe(scene, y, &cur);
        // Only the last distinct row is compared, so a look that returns later gets a new entry:
        // rows A A B A give rep {0, 2, 3} and rowOf {0, 0, 1, 2}.
        if (rep->empty() || cur != prev) {
            rep->push_back(j);
            prev.swap(cur);
        }
        (*rowOf)[j] = static_cast<u32>(rep->size() - 1);
    }
}

// Renders one row per entry of rep, in the same order, so the indices Map_Rows stored fit rows
// directly. An empty rep just clears rows.
void Render_Rows(const sim_scene_t &scene, double scale, const sim_output_stages_t &st, const v4l2_pix_format_mplane &fmt,
                 u32 stride, bool chroma, const std::vector<u32> &rep, std::vector<std::vector<u8>> *rows)
{
    rows->clear();
    const scene_sampler sample{scene, scale};
    for (u32 j : rep)
        rows->push_back(chroma ? Render_Chroma(sample, st, fmt, stride, j) : Render_Row(sample, st, fmt, stride, j));
}

}  // namespace

// Widened to 64 bits before multiplying. The chroma rows use the luma stride: NV12 at 1920x1080
// with a stride of 1920 takes 1920 * 1080 + 1920 * 540 = 3110400 bytes.
u64 Sim_Render_Size(const v4l2_pix_format_mplane &fmt)
{
    if (Bytes_Per_Pixel(fmt.pixelformat) == 0) return 0;
    const u64 luma = static_cast<u64>(Stride_Of(fmt)) * fmt.height;
    const bool semiPlanar = fmt.pixelformat == V4L2_PIX_FMT_NV12 || fmt.pixelformat == V4L2_PIX_FMT_NV21;
    return semiPlanar ? luma + static_cast<u64>(Stride_Of(fmt)) * ((fmt.height + 1) / 2) : luma;
}

// Rebuilds the cached rows only when their key differs, then copies them into host. A change of
// the scene is noticed only through sceneVersion, so the caller must change that number along with
// the scene.
void Sim_Render_Frame(u8 *host, u64 len, const v4l2_pix_format_mplane &fmt, const sim_scene_t &scene,
                      u32 sceneVersion, double scale, sim_render_cache_t *cache, const sim_output_stages_t *stages)
{
    const sim_output_stages_t st = stages != nullptr ? *stages : sim_output_stages_t{};
    const u32 bpp = Bytes_Per_Pixel(fmt.pixelformat);
    if (bpp == 0 || fmt.width == 0 || fmt.height == 0) {
        if (!cache->reported) {
            const u32 f = fmt.pixelformat;
            Sim_Print("render: format %c%c%c%c (%ux%u) is not rendered; only the frame number is written",
                      f & 0xFF, (f >> 8) & 0xFF, (f >> 16) & 0xFF, f >> 24, fmt.width, fmt.height);
            cache->reported = true;
        }
        return;
    }
    const u32 stride = Stride_Of(fmt);
    // Brightness in steps of 2 percent: scale 1.0 is level 0 and 2.0 is level 35. Smaller changes
    // mostly keep the cached rows, and the floor of 1e-6 keeps the logarithm finite for a scale of
    // 0.
    const s32 level = static_cast<s32>(std::lround(std::log(std::max(scale, 1e-6)) / std::log(1.02)));
    const bool layout = !cache->valid || cache->fourcc != fmt.pixelformat || cache->width != fmt.width ||
                        cache->height != fmt.height || cache->stride != stride || cache->sceneVersion != sceneVersion;
    if (layout || cache->level != level || cache->stages != st) {
        // Drawn at the level's own brightness (about 1.9999 for level 35) rather than at scale, so
        // the rows depend on the cached key alone.
        const double q = std::pow(1.02, level);
        const bool semiPlanar = fmt.pixelformat == V4L2_PIX_FMT_NV12 || fmt.pixelformat == V4L2_PIX_FMT_NV21;
        if (layout) {
            Map_Rows(scene, fmt, false, &cache->rowOf, &cache->rowRep);
            // Emptied for formats without a chroma plane as well, so that no rows of an earlier
            // NV12 layout are copied below.
            cache->chromaOf.clear();
            cache->chromaRep.clear();
            if (semiPlanar) Map_Rows(scene, fmt, true, &cache->chromaOf, &cache->chromaRep);
        }
        // A new brightness renders the distinct rows again only.
        Render_Rows(scene, q, st, fmt, stride, false, cache->rowRep, &cache->rows);
        Render_Rows(scene, q, st, fmt, stride, true, cache->chromaRep, &cache->chroma);
        cache->stages = st;
        cache->valid = true;
        cache->fourcc = fmt.pixelformat;
        cache->width = fmt.width;
        cache->height = fmt.height;
        cache->stride = stride;
        cache->sceneVersion = sceneVersion;
        cache->level = level;
    }
    const u64 need = Sim_Render_Size(fmt);
    if (len < need && !cache->reported) {
        Sim_Print("render: buffer of %llu bytes is short of the %llu that %ux%u needs; rows that do not fit are left out",
                  static_cast<unsigned long long>(len), static_cast<unsigned long long>(need), fmt.width, fmt.height);
        cache->reported = true;
    }
    u64 at = 0;
    // Whole rows only. The offset runs on into the chroma loop, which puts chroma right after the
    // luma; if luma is cut short, the same test fails there too, so no chroma lands in a luma
    // row's place.
    for (u32 j = 0; j < fmt.height && at + stride <= len; ++j, at += stride)
        memcpy(host + at, cache->rows[cache->rowOf[j]].data(), stride);
    for (u32 j = 0; j < cache->chromaOf.size() && at + stride <= len; ++j, at += stride)
        memcpy(host + at, cache->chroma[cache->chromaOf[j]].data(), stride);
}

// Renders each row straight into host and keeps none. Unlike Sim_Render_Frame, it returns without
// a message for a format it cannot render or a zero size, and then leaves the cache as it was.
void Sim_Render_Image(u8 *host, u64 len, const v4l2_pix_format_mplane &fmt, const sim_ddr_frame_t &image,
                      sim_render_cache_t *cache, const sim_output_stages_t *stages)
{
    const sim_output_stages_t st = stages != nullptr ? *stages : sim_output_stages_t{};
    const u32 bpp = Bytes_Per_Pixel(fmt.pixelformat);
    if (bpp == 0 || fmt.width == 0 || fmt.height == 0) return;
    const u32 stride = Stride_Of(fmt);
    // The image changes under the cache's feet: render every row, and make the next scene
    // frame lay its rows out again.
    cache->valid = false;
    const image_sampler sample{image};
    u64 at = 0;
    for (u32 j = 0; j < fmt.height && at + stride <= len; ++j, at += stride) {
        const std::vector<u8> row = Render_Row(sample, st, fmt, stride, j);
        memcpy(host + at, row.data(), stride);
    }
    const bool semiPlanar = fmt.pixelformat == V4L2_PIX_FMT_NV12 || fmt.pixelformat == V4L2_PIX_FMT_NV21;
    for (u32 j = 0; semiPlanar && j < (fmt.height + 1) / 2 && at + stride <= len; ++j, at += stride) {
        const std::vector<u8> row = Render_Chroma(sample, st, fmt, stride, j);
        memcpy(host + at, row.data(), stride);
    }
}
