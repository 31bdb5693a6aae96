// The simulated display: the maker's display library as the display output uses it. It parses the
// argument vector (mode, planes and their positions), wraps dma-bufs of the simulated heaps as
// buffer objects after checking the layout against the buffer, records commits with the frame
// number found in each buffer, and writes the last committed picture as display/last.png under
// the simulation's root (planes composed at their positions in the mode, NV12 turned into RGB).
// A plane is decoded by the colour encoding and range its properties were set to ("-w
// id:COLOR_ENCODING:n", "-w id:COLOR_RANGE:n", DRM's enum values), as a panel does: it knows only
// what it was told, so a stream the ISP encoded otherwise shows as any other consumer of it would
// see it. A plane never told is BT.601 video range, the panel's default.
#include <png.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/sim_display_test.h"
#include "isp/sim_dma.h"
#include "mem/sim_mem_internal.h"
#include "qor_display.h"
#include "sim_core.h"
#include "sim_models.h"

namespace {

constexpr int k_drmFd = 0x7D00;  // the DRM descriptor handed out (never a seam descriptor)
constexpr u32 k_planeMax = 4;

// A plane's COLOR_ENCODING and COLOR_RANGE properties, as DRM numbers their values.
enum : u32 { k_bt601 = 0, k_bt709 = 1, k_bt2020 = 2 };
enum : u32 { k_limited = 0, k_full = 1 };

struct plane_cfg {
    u32 id = 0, crtc = 0, width = 0, height = 0, x = 0, y = 0;
    std::string format;
    u32 encoding = k_bt601, range = k_limited;
};

struct sim_bo {
    s32 fd = -1;  // the dma-buf
    u64 bufId = 0;
    u32 width = 0, height = 0;
    u32 pitches[2] = {}, offsets[2] = {};
    bool fb = false;
};

struct display_state {
    bool deviceOpen = false;
    std::vector<std::string> argv;
    u32 modeWidth = 0, modeHeight = 0;
    std::vector<plane_cfg> planes;
    std::vector<uint32_t> planeIds;
    bool modeSet = false;
    std::vector<std::unique_ptr<sim_bo>> bos;
    sim_bo *attached[k_planeMax] = {};
    std::vector<u32> pendingPlanes;
    std::vector<sim_display_commit_t> commits;
    // The last committed picture of each plane (NV12 bytes as read at the commit).
    std::vector<u8> shown[k_planeMax];
    u32 shownW[k_planeMax] = {}, shownH[k_planeMax] = {}, shownPitch[k_planeMax] = {}, shownUv[k_planeMax] = {};
    // Each plane's decoding (Decode_Matrix) by its properties at the commit.
    s32 decode[k_planeMax][10] = {};
    std::chrono::steady_clock::time_point lastPng{};
    bool pngDue = false;
};

display_state &State()
{
    static display_state s;
    return s;
}

struct qor_device_impl {
    int unused;
};
qor_device_impl g_device;

bool Parse_Uint(const std::string &text, size_t &pos, u32 *out)
{
    size_t start = pos;
    u64 v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        v = v * 10 + static_cast<u64>(text[pos] - '0');
        if (v > 0xFFFFFFFFu) return false;
        pos++;
    }
    *out = static_cast<u32>(v);
    return pos > start;
}

bool Expect(const std::string &text, size_t &pos, char c)
{
    if (pos >= text.size() || text[pos] != c) return false;
    pos++;
    return true;
}

// "id@crtc:WxH[+x+y]@FORMAT"
bool Parse_Plane(const std::string &text, plane_cfg *p, bool allowPos)
{
    size_t pos = 0;
    if (!Parse_Uint(text, pos, &p->id) || !Expect(text, pos, '@') || !Parse_Uint(text, pos, &p->crtc) ||
        !Expect(text, pos, ':') || !Parse_Uint(text, pos, &p->width) || !Expect(text, pos, 'x') ||
        !Parse_Uint(text, pos, &p->height))
        return false;
    if (allowPos && pos < text.size() && text[pos] == '+') {
        pos++;
        if (!Parse_Uint(text, pos, &p->x) || !Expect(text, pos, '+') || !Parse_Uint(text, pos, &p->y)) return false;
    }
    if (!Expect(text, pos, '@')) return false;
    p->format = text.substr(pos);
    return !p->format.empty() && p->width != 0 && p->height != 0;
}

// "id:property:value" of a "-w": zpos (taken, not modelled: the planes do not overlap), or a
// plane's COLOR_ENCODING (0 BT.601, 1 BT.709, 2 BT.2020) or COLOR_RANGE (0 video, 1 full).
// Anything else refuses the arguments.
bool Set_Property(const std::string &text, std::vector<plane_cfg> *planes)
{
    const size_t a = text.find(':'), b = a == std::string::npos ? a : text.find(':', a + 1);
    size_t pos = 0, vpos = b == std::string::npos ? b : b + 1;
    u32 id = 0, value = 0;
    if (b == std::string::npos || !Parse_Uint(text, pos, &id) || pos != a || !Parse_Uint(text, vpos, &value) ||
        vpos != text.size()) {
        Sim_Print("display: bad property argument %s", text.c_str());
        return false;
    }
    plane_cfg *p = nullptr;
    for (plane_cfg &q : *planes)
        if (q.id == id) p = &q;
    const std::string name = text.substr(a + 1, b - a - 1);
    const u32 limit = name == "COLOR_ENCODING" ? k_bt2020 : name == "COLOR_RANGE" ? k_full : 0u;
    if (name == "zpos") return true;
    if (p == nullptr || limit == 0u || value > limit) {
        Sim_Print("display: property %s names no plane, no property of a plane or no value of it", text.c_str());
        return false;
    }
    if (name == "COLOR_ENCODING") p->encoding = value;
    if (name == "COLOR_RANGE") p->range = value;
    return true;
}

// The simulated dma-buf behind a descriptor, or null (lock held).
sim_mem_buf *Dma_Buf_Of(s32 fd)
{
    sim_open_t *of = Sim_Open_Find(fd);
    if (of == nullptr || of->nodeCtx != Sim_Dma_Buf_Tag()) return nullptr;
    return static_cast<sim_mem_buf *>(of->priv);
}

sim_mem_buf *Dma_Buf_By_Id(u64 id)
{
    for (auto &entry : Sim_Mem_State().bufs)
        if (entry.second->id == id) return entry.second.get();
    return nullptr;
}

SIM_PIXEL_LOOP u8 Clamp(int v) { return static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The decoding of an encoding and range, 65536 = 1.0: R, G, B codes from Y - offset, Cb - 128 and
// Cr - 128 (8-bit codes); the luma offset in out[9] (16 in video range).
void Decode_Matrix(u32 encoding, u32 range, s32 out[10])
{
    static constexpr double k_weights[3][2] = {{0.299, 0.114}, {0.2126, 0.0722}, {0.2627, 0.0593}};  // Kr, Kb
    const double kr = k_weights[encoding][0], kb = k_weights[encoding][1], kg = 1.0 - kr - kb;
    const bool full = range == k_full;
    const double ys = full ? 1.0 : 255.0 / 219.0, cs = full ? 1.0 : 255.0 / 224.0;
    const double m[9] = {ys, 0.0, 2.0 * (1.0 - kr) * cs,
                         ys, -2.0 * (1.0 - kb) * kb / kg * cs, -2.0 * (1.0 - kr) * kr / kg * cs,
                         ys, 2.0 * (1.0 - kb) * cs, 0.0};
    for (u32 k = 0; k < 9; ++k) out[k] = static_cast<s32>(std::lround(m[k] * 65536.0));
    out[9] = full ? 0 : 16;
}

// The planes as the panel shows them, in RGB: the model's own copies, read under its lock.
SIM_PIXEL_LOOP void Compose_Rgb_Locked(const display_state &s, u32 W, u32 H, u8 *rgb)
{
    for (u32 k = 0; k < k_planeMax && k < s.planes.size(); k++) {
        if (s.shown[k].empty()) continue;
        const plane_cfg &p = s.planes[k];
        const u8 *nv12 = s.shown[k].data();
        const u32 pitch = s.shownPitch[k];
        const u32 w = std::min(p.width, s.shownW[k]), h = std::min(p.height, s.shownH[k]);
        const s32 *m = s.decode[k];
        for (u32 y = 0; y < h && p.y + y < H; y++) {
            for (u32 x = 0; x < w && p.x + x < W; x++) {
                const s64 Y = nv12[static_cast<size_t>(y) * pitch + x] - m[9];
                const u8 *uv = nv12 + s.shownUv[k] + static_cast<size_t>(y / 2) * pitch + (x & ~1u);
                const s64 U = uv[0] - 128, V = uv[1] - 128;
                u8 *out = &rgb[(static_cast<size_t>(p.y + y) * W + p.x + x) * 3];
                for (u32 c = 0; c < 3; ++c)
                    out[c] = Clamp(static_cast<int>((m[3 * c] * Y + m[3 * c + 1] * U + m[3 * c + 2] * V + 32768) >> 16));
            }
        }
    }
}

// The snapshot's picture, composed from what the planes show (lock held).
struct png_picture {
    u64 seq = 0;  // composed in this order
    std::string dir;
    u32 width = 0, height = 0;
    std::vector<u8> rgb;
};

s32 Compose_Locked(png_picture *p)
{
    display_state &s = State();
    const char *root = Sim_Root();
    if (root == nullptr || s.modeWidth == 0 || s.modeHeight == 0) return -ENOENT;
    static u64 composed = 0;
    p->seq = ++composed;
    p->dir = std::string(root) + "/display";
    p->width = s.modeWidth;
    p->height = s.modeHeight;
    p->rgb.assign(static_cast<size_t>(p->width) * p->height * 3, 0);
    Compose_Rgb_Locked(s, p->width, p->height, p->rgb.data());
    s.lastPng = std::chrono::steady_clock::now();
    s.pngDue = false;
    return 0;
}

// Encodes the picture as display/last.png: written beside it and renamed over it, so a reader
// never finds it half written. Needs no lock of the simulation's (the encoding takes a tenth of a
// second a 1080p picture, which the frames must not wait for).
s32 Encode_Png(const png_picture &p)
{
    static auto *files = new std::mutex;  // one writer of the file at a time
    static u64 written = 0;                // the newest picture written: an older one is not
    std::lock_guard<std::mutex> lock(*files);
    if (p.seq < written) return 0;
    written = p.seq;
    mkdir(p.dir.c_str(), 0755);
    const std::string path = p.dir + "/last.png", part = p.dir + "/.last.png.part";
    FILE *f = fopen(part.c_str(), "wb");
    if (f == nullptr) return -errno;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        remove(part.c_str());
        return -EIO;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, p.width, p.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (u32 y = 0; y < p.height; y++) png_write_row(png, &p.rgb[static_cast<size_t>(y) * p.width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (fclose(f) != 0 || rename(part.c_str(), path.c_str()) != 0) {
        const s32 rc = -errno;
        remove(part.c_str());
        return rc;
    }
    return 0;
}

s32 Write_Png_Locked()
{
    png_picture p;
    const s32 rc = Compose_Locked(&p);
    return rc != 0 ? rc : Encode_Png(p);
}

// While frames are committed, the snapshot follows them at most once a second, written by its
// own thread outside the simulation's lock (lock held to start it).
std::condition_variable_any &Png_Cv(void)
{
    static auto *cv = new std::condition_variable_any;
    return *cv;
}

void Png_Thread(void)
{
    pthread_setname_np(pthread_self(), "sim_display");
    std::unique_lock<std::recursive_mutex> lock(Sim_Mutex());
    for (;;) {
        display_state &s = State();
        if (!s.pngDue) {
            Png_Cv().wait(lock);
            continue;
        }
        const auto due = s.lastPng + std::chrono::seconds(1);
        if (std::chrono::steady_clock::now() < due) {
            Png_Cv().wait_until(lock, due);
            continue;
        }
        png_picture p;
        if (Compose_Locked(&p) != 0) {
            s.pngDue = false;
            continue;
        }
        lock.unlock();
        Encode_Png(p);
        lock.lock();
    }
}

void Png_Due_Locked(void)
{
    static bool started = false;
    if (!started) {
        started = true;
        std::thread(Png_Thread).detach();
    }
    Png_Cv().notify_all();
}

void Forget_Objects_Locked()
{
    display_state &s = State();
    s.bos.clear();
    for (auto &a : s.attached) a = nullptr;
    s.pendingPlanes.clear();
}

}  // namespace

// The model: nothing to register; a reset forgets the display.
s32 Sim_Display_Start(const sim_board_t *)
{
    return 0;
}

void Sim_Display_Stop(void)
{
    sim_lock_guard_t guard(Sim_Mutex());
    State() = display_state{};
}

std::vector<std::string> Sim_Display_Argv(void)
{
    sim_lock_guard_t guard(Sim_Mutex());
    return State().argv;
}

std::vector<sim_display_commit_t> Sim_Display_Commits(void)
{
    sim_lock_guard_t guard(Sim_Mutex());
    return State().commits;
}

u32 Sim_Display_Live_Bos(void)
{
    sim_lock_guard_t guard(Sim_Mutex());
    return static_cast<u32>(State().bos.size());
}

u32 Sim_Display_Live_Fbs(void)
{
    sim_lock_guard_t guard(Sim_Mutex());
    u32 n = 0;
    for (auto &bo : State().bos) n += bo->fb ? 1 : 0;
    return n;
}

s32 Sim_Display_Write_Png(void)
{
    sim_lock_guard_t guard(Sim_Mutex());
    return Write_Png_Locked();
}

extern "C" {

struct qor_device *qor_device_create(void *params)
{
    if (params == nullptr) return nullptr;
    sim_lock_guard_t guard(Sim_Mutex());
    display_state &s = State();
    if (s.deviceOpen) {
        Sim_Print("display: a second device while one is open");
        return nullptr;
    }
    s.deviceOpen = true;
    s.argv.clear();
    s.planes.clear();
    s.planeIds.clear();
    s.modeSet = false;
    s.modeWidth = s.modeHeight = 0;
    Forget_Objects_Locked();
    return reinterpret_cast<qor_device *>(&g_device);
}

int qor_device_parse(struct qor_device *dev, int argc, char **argv)
{
    if (dev == nullptr || argc < 1 || argv == nullptr) return -EINVAL;
    sim_lock_guard_t guard(Sim_Mutex());
    display_state &s = State();
    std::vector<std::string> args;
    for (int i = 0; i < argc; i++) {
        if (argv[i] == nullptr) return -EINVAL;
        args.emplace_back(argv[i]);
    }
    s.argv = args;
    std::vector<plane_cfg> planes;
    std::vector<std::string> props;  // "-w" values, set once every plane is known
    plane_cfg mode;
    bool haveMode = false;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &opt = args[i];
        const bool hasValue = i + 1 < args.size();
        if (opt == "-M" || opt == "-D" || opt == "-b") {
            if (!hasValue) return -EINVAL;
            i++;
        } else if (opt == "-s") {
            if (!hasValue || !Parse_Plane(args[++i], &mode, false) || mode.format != "XR24") {
                Sim_Print("display: bad mode argument");
                return -EINVAL;
            }
            haveMode = true;
        } else if (opt == "-P") {
            plane_cfg p;
            if (!hasValue || !Parse_Plane(args[++i], &p, true)) {
                Sim_Print("display: bad plane argument");
                return -EINVAL;
            }
            planes.push_back(p);
        } else if (opt == "-w") {
            if (!hasValue) return -EINVAL;
            props.push_back(args[++i]);
        } else {
            Sim_Print("display: unknown option %s", opt.c_str());
            return -EINVAL;
        }
    }
    if (!haveMode || planes.empty() || planes.size() > k_planeMax) return -EINVAL;
    for (const std::string &w : props)
        if (!Set_Property(w, &planes)) return -EINVAL;
    for (const plane_cfg &p : planes) {
        if (p.crtc != mode.crtc || p.x + p.width > mode.width || p.y + p.height > mode.height) {
            Sim_Print("display: plane %u outside the mode", p.id);
            return -EINVAL;
        }
    }
    s.modeWidth = mode.width;
    s.modeHeight = mode.height;
    s.planes = planes;
    s.planeIds.clear();
    for (const plane_cfg &p : planes) s.planeIds.push_back(p.id);
    return 0;
}

int qor_device_get_drm_fd(struct qor_device *dev, int *fd)
{
    if (dev == nullptr || fd == nullptr) return -EINVAL;
    *fd = k_drmFd;
    return 0;
}

int qor_device_get_planes_usage(struct qor_device *dev, uint32_t **planes)
{
    if (dev == nullptr || planes == nullptr) return -EINVAL;
    sim_lock_guard_t guard(Sim_Mutex());
    display_state &s = State();
    *planes = s.planeIds.empty() ? nullptr : s.planeIds.data();
    return static_cast<int>(s.planeIds.size());
}

int qor_device_set_mode(struct qor_device *dev)
{
    if (dev == nullptr) return -EINVAL;
    sim_lock_guard_t guard(Sim_Mutex());
    display_state &s = State();
    if (s.planes.empty()) return -EINVAL;
    s.modeSet = true;
    return 0;
}

struct qor_bo *qor_bo_from_dmabuf(int drmFd, uint32_t width, uint32_t height, uint32_t fourcc, uint32_t bufNum,
                                  const int *fds, const uint32_t *pitches, const uint32_t *offsets,
                                  const uint32_t *sizes, uint64_t modifier)
{
    if (drmFd != k_drmFd || fds == nullptr || pitches == nullptr || offsets == nullptr || sizes == nullptr ||
        modifier != 0 || width == 0 || height == 0)
        return nullptr;
    if (fourcc != QOR_FOURCC_NV12 || bufNum != 1) {
        Sim_Print("display: only one NV12 dma-buf per object");
        return nullptr;
    }
    sim_lock_guard_t guard(Sim_Mutex());
    sim_mem_buf *buf = Dma_Buf_Of(fds[0]);
    if (buf == nullptr) {
        Sim_Print("display: descriptor %d is not a dma-buf", fds[0]);
        return nullptr;
    }
    // Each format plane must lie inside the buffer: pitch x plane height from its offset.
    const u64 planeHeights[2] = {height, (static_cast<u64>(height) + 1) / 2};
    for (u32 p = 0; p < 2; p++) {
        const u64 end = static_cast<u64>(offsets[p]) + static_cast<u64>(pitches[p]) * planeHeights[p];
        if (pitches[p] < width || end > buf->size || sizes[p] > buf->size) {
            Sim_Print("display: plane %u of %ux%u does not fit the dma-buf of %u bytes", p, width, height, buf->size);
            return nullptr;
        }
    }
    auto bo = std::make_unique<sim_bo>();
    bo->fd = fds[0];
    bo->bufId = buf->id;
    bo->width = width;
    bo->height = height;
    for (u32 p = 0; p < 2; p++) {
        bo->pitches[p] = pitches[p];
        bo->offsets[p] = offsets[p];
    }
    qor_bo *handle = reinterpret_cast<qor_bo *>(bo.get());
    State().bos.push_back(std::move(bo));
    return handle;
}

int qor_bo_add_fb(int drmFd, struct qor_bo *bo, uint32_t flags)
{
    (void)flags;
    if (drmFd != k_drmFd || bo == nullptr) return -EINVAL;
    sim_lock_guard_t guard(Sim_Mutex());
    for (auto &b : State().bos) {
        if (reinterpret_cast<qor_bo *>(b.get()) != bo) continue;
        b->fb = true;
        return 0;
    }
    return -ENOENT;
}

int qor_device_set_plane(struct qor_device *dev, uint32_t plane, struct qor_bo *bo)
{
    if (dev == nullptr || bo == nullptr) return -EINVAL;
    sim_lock_guard_t guard(Sim_Mutex());
    display_state &s = State();
    if (!s.modeSet || plane >= s.planes.size()) return -EINVAL;
    sim_bo *found = nullptr;
    for (auto &b : s.bos)
        if (reinterpret_cast<qor_bo *>(b.get()) == bo) found = b.get();
    if (found == nullptr || !found->fb) return -ENOENT;
    s.attached[plane] = found;
    if (std::find(s.pendingPlanes.begin(), s.pendingPlanes.end(), plane) == s.pendingPlanes.end())
        s.pendingPlanes.push_back(plane);
    return 0;
}

int qor_device_commit(struct qor_device *dev, uint32_t flags)
{
    (void)flags;
    if (dev == nullptr) return -EINVAL;
    sim_lock_guard_t guard(Sim_Mutex());
    display_state &s = State();
    for (u32 plane : s.pendingPlanes) {
        sim_bo *bo = s.attached[plane];
        if (bo == nullptr) continue;
        sim_display_commit_t c{plane, bo->fd, 0};
        sim_mem_buf *buf = Dma_Buf_By_Id(bo->bufId);
        if (buf != nullptr && buf->host != nullptr) {
            memcpy(&c.frameNum, buf->host, sizeof c.frameNum);
            // What the plane shows from now on. The panel reads the buffer by DMA, which the
            // simulation's thread does not record (isp/sim_dma.h).
            const size_t bytes = std::min<size_t>(buf->size, static_cast<size_t>(bo->offsets[1]) +
                                                                 static_cast<size_t>(bo->pitches[1]) * ((bo->height + 1) / 2));
            SIM_DMA_WRITES_BEGIN();
            s.shown[plane].assign(buf->host, buf->host + bytes);
            SIM_DMA_WRITES_END();
            s.shownW[plane] = bo->width;
            s.shownH[plane] = bo->height;
            s.shownPitch[plane] = bo->pitches[0];
            s.shownUv[plane] = bo->offsets[1];
            Decode_Matrix(s.planes[plane].encoding, s.planes[plane].range, s.decode[plane]);
            s.pngDue = true;
        }
        s.commits.push_back(c);
    }
    s.pendingPlanes.clear();
    if (s.pngDue) Png_Due_Locked();
    return 0;
}

void qor_device_clear_planes(struct qor_device *dev)
{
    if (dev == nullptr) return;
    sim_lock_guard_t guard(Sim_Mutex());
    display_state &s = State();
    for (auto &a : s.attached) a = nullptr;
    s.pendingPlanes.clear();
}

void qor_device_clear_mode(struct qor_device *dev)
{
    if (dev == nullptr) return;
    sim_lock_guard_t guard(Sim_Mutex());
    State().modeSet = false;
}

void qor_device_close(struct qor_device *dev)
{
    if (dev == nullptr) return;
    sim_lock_guard_t guard(Sim_Mutex());
    display_state &s = State();
    if (s.pngDue) Write_Png_Locked();
    // The DRM descriptor goes: its buffer objects and framebuffers with it.
    Forget_Objects_Locked();
    s.deviceOpen = false;
}

void *qor_bo_map(struct qor_bo *bo)
{
    if (bo == nullptr) return nullptr;
    sim_lock_guard_t guard(Sim_Mutex());
    auto *b = reinterpret_cast<sim_bo *>(bo);
    sim_mem_buf *buf = Dma_Buf_By_Id(b->bufId);
    return buf != nullptr ? buf->host : nullptr;
}

void qor_bo_unmap(struct qor_bo *bo) { (void)bo; }

uint32_t util_format_nplanes(uint32_t fourcc) { return fourcc == QOR_FOURCC_NV12 ? 2u : 1u; }

uint32_t util_pixel_format_plane_pitch(uint32_t width, uint32_t fourcc, uint32_t plane)
{
    (void)plane;
    return fourcc == QOR_FOURCC_NV12 ? width : width * 4;
}

uint32_t util_pixel_format_plane_height(uint32_t height, uint32_t fourcc, uint32_t plane)
{
    if (fourcc == QOR_FOURCC_NV12 && plane == 1) return (height + 1) / 2;
    return height;
}
}
