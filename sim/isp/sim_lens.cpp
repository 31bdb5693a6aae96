// The lens's radial distortion on the sensor's picture (see sim_lens.h).
#include "isp/sim_lens.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr u32 k_tableSize = 1024;  // scene-to-picture radius ratio by the picture's r^2
constexpr u32 k_mapsKept = 8;      // output geometries whose maps are kept
constexpr double k_slopeMin = 0.1; // the least rise of the picture's radius a usable model keeps
constexpr double k_step = 1e-3;

// The ratio scene radius / picture radius at picture r^2 = q, from 0 to qMax in the table's steps.
std::vector<double> Ratio_Table(double k1, double k2, double qMax)
{
    std::vector<double> t(k_tableSize + 1);
    for (u32 n = 0; n <= k_tableSize; ++n) {
        const double rp = std::sqrt(qMax * n / k_tableSize);
        t[n] = rp < 1e-9 ? 1.0 : Sim_Lens_Scene_Radius(k1, k2, rp) / rp;
    }
    return t;
}

double Ratio_At(const std::vector<double> &t, double q, double qMax)
{
    const double at = std::clamp(q / qMax, 0.0, 1.0) * k_tableSize;
    const u32 n = std::min(static_cast<u32>(at), k_tableSize - 1);
    return t[n] + (t[n + 1] - t[n]) * (at - n);
}

// A run of output samples that take the picture from one source row at one offset: bytes
// [dst, dst + len) of the plane from [src, src + len) of its copy.
struct lens_run {
    u32 dst, src, len;
};

struct lens_map {
    u64 id = 0;  // which build (a kept slot is rebuilt for another geometry)
    double k1 = 0, k2 = 0;
    sim_lens_plane_t geo;  // pointers unused
    std::vector<lens_run> luma, chroma;
};

bool Same_Geometry(const lens_map &m, double k1, double k2, const sim_lens_plane_t &p)
{
    const sim_lens_plane_t &g = m.geo;
    return m.k1 == k1 && m.k2 == k2 && g.width == p.width && g.height == p.height && g.stride == p.stride &&
           g.chromaRows == p.chromaRows && g.x0 == p.x0 && g.dx == p.dx && g.y0 == p.y0 && g.dy == p.dy &&
           g.aspect == p.aspect && (g.chroma != nullptr) == (p.chroma != nullptr) && g.pixelBytes == p.pixelBytes &&
           g.pairBytes == p.pairBytes;
}

// The source (output pixel coordinates) of a point at output coordinates (u, v) (pixel centres at
// whole numbers), through the model.
struct mapper {
    const sim_lens_plane_t &p;
    double ax, ay, qMax;
    std::vector<double> table;

    mapper(double k1, double k2, const sim_lens_plane_t &pl) : p(pl)
    {
        // Normalised to the half-diagonal of VIN's image: (x - 0.5) x ax, (y - 0.5) x ay.
        const double d = std::hypot(p.aspect, 1.0);
        ax = 2.0 * p.aspect / d;
        ay = 2.0 / d;
        qMax = 0;
        for (const double x : {p.x0, p.x0 + p.width * p.dx})
            for (const double y : {p.y0, p.y0 + p.height * p.dy})
                qMax = std::max(qMax, std::pow((x - 0.5) * ax, 2) + std::pow((y - 0.5) * ay, 2));
        qMax = std::max(qMax, 1e-6) * 1.0001;
        table = Ratio_Table(k1, k2, qMax);
    }
    void Source(double u, double v, double *su, double *sv) const
    {
        const double x = p.x0 + (u + 0.5) * p.dx, y = p.y0 + (v + 0.5) * p.dy;
        const double X = (x - 0.5) * ax, Y = (y - 0.5) * ay;
        const double f = Ratio_At(table, X * X + Y * Y, qMax);
        *su = (0.5 + (x - 0.5) * f - p.x0) / p.dx - 0.5;
        *sv = (0.5 + (y - 0.5) * f - p.y0) / p.dy - 0.5;
    }
};

// The nearest sample of a source position, held inside the plane.
u32 Nearest(double s, u32 n) { return static_cast<u32>(std::clamp(std::lround(s), 0L, static_cast<long>(n) - 1)); }

// Runs of one plane: `cols` samples of `bytes` bytes a row; (u, v) of sample (i, j) among the luma
// pixels, and back from the source's luma position to the plane's sample.
template <typename At, typename Back>
void Plane_Runs(const mapper &mp, u32 cols, u32 rows, u32 bytes, u32 stride, At at, Back back, std::vector<lens_run> *runs)
{
    runs->clear();
    for (u32 j = 0; j < rows; ++j) {
        lens_run cur{0, 0, 0};
        for (u32 i = 0; i < cols; ++i) {
            double u = 0, v = 0, su = 0, sv = 0;
            at(i, j, &u, &v);
            mp.Source(u, v, &su, &sv);
            back(&su, &sv);
            const u32 dst = j * stride + i * bytes;
            const u32 src = Nearest(sv, rows) * stride + Nearest(su, cols) * bytes;
            if (cur.len != 0 && src == cur.src + cur.len) {
                cur.len += bytes;
                continue;
            }
            if (cur.len != 0) runs->push_back(cur);
            cur = {dst, src, bytes};
        }
        if (cur.len != 0) runs->push_back(cur);
    }
}

void Build(lens_map *m, double k1, double k2, const sim_lens_plane_t &p)
{
    static std::atomic<u64> builds{0};
    m->id = ++builds;
    m->k1 = k1;
    m->k2 = k2;
    m->geo = p;
    const mapper mp(k1, k2, p);
    Plane_Runs(
        mp, p.width, p.height, p.pixelBytes, p.stride, [](u32 i, u32 j, double *u, double *v) { *u = i, *v = j; },
        [](double *, double *) {}, &m->luma);
    m->chroma.clear();
    if (p.chroma == nullptr || p.chromaRows < 2) return;
    // A chroma pair's centre among the luma pixels it covers, and back.
    const double vs = p.chromaRows * 2 <= p.height ? 2.0 : 1.0;
    Plane_Runs(
        mp, p.width / 2, p.chromaRows, p.pairBytes, p.stride,
        [vs](u32 i, u32 j, double *u, double *v) { *u = 2.0 * i + 0.5, *v = vs * j + (vs - 1) / 2.0; },
        [vs](double *su, double *sv) { *su = (*su - 0.5) / 2.0, *sv = (*sv - (vs - 1) / 2.0) / vs; }, &m->chroma);
}

// Shared by the board's workers; a map being used stays alive while another replaces it. Made
// before any thread starts (not at a first use: this file is not seen by the thread sanitizer,
// which would miss the first use's guard), never destroyed.
std::mutex *const g_mapsMutex = new std::mutex;
std::vector<std::shared_ptr<const lens_map>> *const g_maps = new std::vector<std::shared_ptr<const lens_map>>;
u32 g_nextMap = 0;

std::shared_ptr<const lens_map> Map_For(double k1, double k2, const sim_lens_plane_t &p)
{
    std::mutex *const m = g_mapsMutex;
    std::vector<std::shared_ptr<const lens_map>> *const maps = g_maps;
    u32 &next = g_nextMap;
    {
        std::lock_guard<std::mutex> lock(*m);
        for (const auto &map : *maps)
            if (Same_Geometry(*map, k1, k2, p)) return map;
    }
    auto built = std::make_shared<lens_map>();
    Build(built.get(), k1, k2, p);
    std::lock_guard<std::mutex> lock(*m);
    for (const auto &map : *maps)
        if (Same_Geometry(*map, k1, k2, p)) return map;  // another worker built it meanwhile
    if (maps->size() < k_mapsKept) {
        maps->push_back(built);
    } else {
        (*maps)[next] = built;
        next = (next + 1) % k_mapsKept;
    }
    return built;
}

constexpr u32 k_chunk = SIM_LENS_COPY_PAD;  // bytes a copy step moves (one vector register)

// The plane from its copy (padded by a chunk), run by run. Runs are short (a few to a few dozen
// bytes), so each is moved in whole chunks rather than by a call: a run's last chunk may spill
// into the bytes after it, which a later run of the row (or the next row's) writes again; only
// the runs near the plane's end, whose spill nothing would mend, are moved exactly.
void Remap_Plane(u8 *plane, size_t bytes, const u8 *src, const std::vector<lens_run> &runs)
{
    for (const lens_run &r : runs) {
        u8 *d = plane + r.dst;
        const u8 *s = src + r.src;
        if (r.dst + r.len + k_chunk > bytes) {
            memcpy(d, s, r.len);
            continue;
        }
        for (u32 o = 0; o < r.len; o += k_chunk) memcpy(d + o, s + o, k_chunk);
    }
}

}  // namespace

double Sim_Lens_Picture_Radius(double k1, double k2, double r)
{
    const double q = r * r;
    return r * (1.0 + k1 * q + k2 * q * q);
}

double Sim_Lens_Scene_Radius(double k1, double k2, double rp)
{
    if (rp <= 0) return 0;
    // Bisection over the rising part (the model is valid): at most 3 x the picture's radius.
    double lo = 0, hi = std::max(3.0, 3.0 * rp);
    for (int it = 0; it < 60; ++it) {
        const double mid = 0.5 * (lo + hi);
        (Sim_Lens_Picture_Radius(k1, k2, mid) < rp ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

bool Sim_Lens_Valid(double k1, double k2)
{
    if (!std::isfinite(k1) || !std::isfinite(k2)) return false;
    // Rising out to the scene point the corner (picture radius 1, a little more for a window
    // past it) shows.
    for (double r = 0; r <= 3.0; r += k_step) {
        const double q = r * r;
        if (1.0 + 3.0 * k1 * q + 5.0 * k2 * q * q < k_slopeMin) return false;
        if (Sim_Lens_Picture_Radius(k1, k2, r) >= 1.05) return true;
    }
    return false;
}

void Sim_Lens_Distort(double k1, double k2, u32 frame, const sim_lens_plane_t &p)
{
    if ((k1 == 0 && k2 == 0) || p.luma == nullptr || p.width < 4 || p.height < 4 || p.dx <= 0 || p.dy <= 0 ||
        !Sim_Lens_Valid(k1, k2))
        return;
    const std::shared_ptr<const lens_map> map = Map_For(k1, k2, p);
    const lens_map &m = *map;
    const size_t lumaBytes = static_cast<size_t>(p.stride) * p.height;
    const size_t chromaBytes = m.chroma.empty() ? 0 : static_cast<size_t>(p.stride) * p.chromaRows;
    // The caller's copy of the picture as it came, when it keeps one.
    if (p.lumaCopy != nullptr && (chromaBytes == 0 || p.chromaCopy != nullptr)) {
        Remap_Plane(p.luma, lumaBytes, p.lumaCopy, m.luma);
        if (chromaBytes != 0) Remap_Plane(p.chroma, chromaBytes, p.chromaCopy, m.chroma);
        return;
    }
    // The picture as it came (the remap reads it while writing the plane). Outputs of one frame
    // alike (a preview and a video stream of one size) come alike: the second remaps the copy the
    // first kept instead of copying again.
    struct kept_t {
        u32 frame = 0;
        u64 map = 0;
        u64 before = 0;
        std::vector<u8> luma, chroma;
    };
    thread_local kept_t k;
    u64 before = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < lumaBytes; i += 4093) before = (before ^ p.luma[i]) * 0x100000001B3ull;
    for (size_t i = 0; i < chromaBytes; i += 4093) before = (before ^ p.chroma[i]) * 0x100000001B3ull;
    if (k.map != m.id || k.frame != frame || k.before != before || k.luma.size() != lumaBytes + k_chunk ||
        k.chroma.size() != chromaBytes + k_chunk) {
        k.luma.resize(lumaBytes + k_chunk);
        memcpy(k.luma.data(), p.luma, lumaBytes);
        k.chroma.resize(chromaBytes + k_chunk);
        if (chromaBytes != 0) memcpy(k.chroma.data(), p.chroma, chromaBytes);
        k.frame = frame;
        k.map = m.id;
        k.before = before;
    }
    Remap_Plane(p.luma, lumaBytes, k.luma.data(), m.luma);
    if (chromaBytes != 0) Remap_Plane(p.chroma, chromaBytes, k.chroma.data(), m.chroma);
}

std::vector<u32> Sim_Lens_Test_Sources(double k1, double k2, const sim_lens_plane_t &p)
{
    lens_map m;
    sim_lens_plane_t q = p;
    q.chroma = nullptr;
    Build(&m, k1, k2, q);
    std::vector<u32> out(static_cast<size_t>(p.width) * p.height, 0);
    for (const lens_run &r : m.luma)
        for (u32 o = 0; o < r.len; ++o) {
            const u32 dst = r.dst + o;
            if ((dst % p.stride) % p.pixelBytes == 0)
                out[static_cast<size_t>(dst / p.stride) * p.width + (dst % p.stride) / p.pixelBytes] = r.src + o;
        }
    return out;
}
