// The display output over the maker's display library.
#include "app_display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "context.h"
#include "log.h"
#include "os_utils.h"
#include "qor_display.h"

namespace {

// Shows camera results on the planes of one DRM output by handing their dma-bufs to the display
// library. display_init turns the configuration into command-line style arguments, has the library
// parse them and set the mode, and works out the NV12 layout; display_frame then wraps a result's
// buffer in a buffer object, attaches it to a plane and commits. With one plane in use each frame
// is committed on its own, otherwise a commit waits until the expected planes have a buffer.
// Everything is kept in g_disp, so display_init must succeed before frames are accepted, and
// display_deinit puts the state back to its defaults.
struct display_state {
    qor_device *qor_dev = nullptr;
    int qor_fd = -1;
    s32 plane_cnt = -1;  // planes in use (at most 4); negative when unknown
    uint32_t *planes = nullptr;
    // Both NV12 planes lie in one dma-buf, so one descriptor per display plane is enough; offsets
    // tells luma and chroma apart.
    int fd[DISPLAY_PLANE_MAX][1] = {};
    uint32_t pitches[DISPLAY_PLANE_MAX][2] = {};
    uint32_t offsets[DISPLAY_PLANE_MAX][2] = {};
    uint32_t sizes[DISPLAY_PLANE_MAX][2] = {};
    s32 planecnt_img = 0;
    // Bytes of one NV12 frame at the display size. With a pitch equal to the width, 1920x1080
    // gives 2073600 + 1036800 = 3110400.
    s32 total_size = 0;
    // Planes that a joint commit waits for, bit k for plane k: planes 0, 1 and 3 enabled give 1 +
    // 2 + 8 = 11. Stays 0 when planeNum is below 2.
    u32 drm_commit_bitmap = 0;
    u32 commit_ctl = 0;
    u32 width = 0, height = 0;
    // Becomes 1 only at the end of a successful display_init; frames are refused and
    // display_deinit does nothing while it is 0.
    s32 drm_init = 0;
    // Buffer objects with their framebuffers, one per (plane, dma-buf), made once and reused:
    // the pools hand the same few buffers round and round.
    struct bo_entry {
        s32 dmaFd;
        qor_bo *bo;
    };
    // A slot is free while bo is null; dmaFd cannot tell, as 0 is a valid descriptor number.
    bo_entry bos[DISPLAY_PLANE_MAX][DISPLAY_BO_SLOTS] = {};
    // show_fps
    bool fpsStarted = false;
    time_t fpsStart = 0;
    u32 fpsCount = 0;
};

display_state g_disp;
std::mutex lock;  // guards commit_ctl, the plane attachments and the commits

// The match is exact and case-sensitive. No device given, or a name outside the table such as
// "usb0", yields the same controller as "USB1".
const char *Controller_Of(const display_config_t *config)
{
    if (config->deviceGiven != 0) {
        struct {
            const char *device;
            const char *controller;
        } table[] = {
            {"USB0", "14010000.disp-controller"},
            {"USB1", "14080000.disp-controller"},
            {"USB2", "14160000.disp-controller"},
            {"USB3", "141d0000.disp-controller"},
        };
        for (const auto &t : table)
            if (strcmp(config->device, t.device) == 0) return t.controller;
    }
    return "14080000.disp-controller";
}

// Walks all DISPLAY_ARG_NUM entries, also after an allocation failed part-way; display_init zeroes
// the array first, so the entries not reached are null.
void Free_Args(char **args)
{
    for (u32 i = 0; i < DISPLAY_ARG_NUM; i++) Mem_OS_Free(&args[i]);
}

// The buffer object of a dma-buf on a plane: found, or made with its framebuffer; none on failure.
qor_bo *Bo_Of(u32 plane, s32 dmaFd, const char *getFailed, const char *addFailed)
{
    // Both callers hold the lock here, which the slots and g_disp.fd rely on.
    auto &slots = g_disp.bos[plane];
    for (auto &e : slots)
        if (e.bo != nullptr && e.dmaFd == dmaFd) return e.bo;
    g_disp.fd[plane][0] = dmaFd;
    qor_bo *bo = qor_bo_from_dmabuf(g_disp.qor_fd, g_disp.width, g_disp.height, QOR_FOURCC_NV12, 1, g_disp.fd[plane],
                                    g_disp.pitches[plane], g_disp.offsets[plane], g_disp.sizes[plane], 0);
    if (bo == nullptr) {
        LOG_ERR(LOG_APP, "%s", getFailed);
        return nullptr;
    }
    // A slot is filled only after this succeeds, so after a failure the next frame in the same
    // buffer tries again.
    if (qor_bo_add_fb(g_disp.qor_fd, bo, QOR_FB_FLAGS) != 0) {
        LOG_ERR(LOG_APP, "%s", addFailed);
        return nullptr;
    }
    for (auto &e : slots) {
        if (e.bo != nullptr) continue;
        e = {dmaFd, bo};
        return bo;
    }
    // More distinct buffers than slots: the oldest slot takes the new one (the device releases
    // the old object with its descriptor at close).
    slots[0] = {dmaFd, bo};
    return bo;
}

// The first buffer of a result that the display may read, or none (logged).
const ctx_app_buf_t *Display_Buffer(const request_t *result)
{
    // A result without a buffer is passed over silently; only a buffer that does not fit is
    // logged.
    if (result->outputStreamNum == 0 || result->ppOutputStreamBuffers[0] == nullptr) return nullptr;
    const auto *buf = static_cast<const ctx_app_buf_t *>(result->ppOutputStreamBuffers[0]);
    const stream_info_t *info = buf->pStreamInfo;
    // The display reads W x H NV12 from the buffer: a buffer smaller than that would be read past.
    const u64 need = static_cast<u64>(g_disp.total_size);
    // Size alone is not enough: a 1080x1920 buffer has the 3110400 bytes of a 1920x1080 display,
    // but its width is too small.
    if (info == nullptr || info->size < need || info->width < g_disp.width || info->height < g_disp.height) {
        LOG_ERR(LOG_APP, "display %ux%u does not fit the buffer of camera %u (%ux%u), frame %u dropped", g_disp.width,
                g_disp.height, buf->camId, info != nullptr ? info->width : 0, info != nullptr ? info->height : 0,
                buf->frameNum);
        return nullptr;
    }
    return buf;
}

// Uses plane 0 whatever the camera index. A failure returns before the commit and show_fps, so the
// frame is not counted.
void Display_Single_Frame(const request_t *result)
{
    const ctx_app_buf_t *buf = Display_Buffer(result);
    if (buf == nullptr) return;
    std::lock_guard<std::mutex> guard(lock);
    qor_bo *bo = Bo_Of(0, buf->fd, "get bo from dma_buf failed\n", "add bo failed \n");
    if (bo == nullptr) {
        LOG_ERR(LOG_APP, "Single camera display failed\n");
        return;
    }
    if (qor_device_set_plane(g_disp.qor_dev, 0, bo) != 0) {
        LOG_ERR(LOG_APP, "set plane failed\n");
        return;
    }
    qor_device_commit(g_disp.qor_dev, 0);
    show_fps();
}

// With drm_commit_bitmap 3, a frame of camera 0 makes commit_ctl 1 and nothing is committed; a
// frame of camera 1 makes it 3, both planes are committed and it returns to 0. If camera 0
// delivers twice before that, its later buffer is attached over the earlier one, so the slowest
// camera sets the pace.
void Display_Multi_Frame(const request_t *result)
{
    const u32 k = result->camId;
    // Keeps k inside the per-plane arrays, as display_init caps plane_cnt at DISPLAY_PLANE_MAX.
    // The cast needs plane_cnt to be non-negative, which display_dma_buf_commit has checked.
    if (k < static_cast<u32>(g_disp.plane_cnt)) {
        const ctx_app_buf_t *buf = Display_Buffer(result);
        if (buf != nullptr) {
            std::lock_guard<std::mutex> guard(lock);
            qor_bo *bo = Bo_Of(k, buf->fd, "Get bo from dma_buf failed\n", "Add bo failed \n");
            if (bo == nullptr) {
                LOG_ERR(LOG_APP, "Multi camera display failed\n");
            } else {
                // The bit is set whether or not the attachment succeeds, so a refused plane does
                // not hold up the others.
                g_disp.commit_ctl |= 1u << k;
                if (qor_device_set_plane(g_disp.qor_dev, k, bo) != 0) LOG_ERR(LOG_APP, "Set plane failed\n");
            }
        }
    }
    // The guard above ended with its block; std::mutex is not recursive, so widening that scope to
    // here would deadlock.
    std::lock_guard<std::mutex> guard(lock);
    if (g_disp.commit_ctl == g_disp.drm_commit_bitmap) {
        qor_device_commit(g_disp.qor_dev, 0);
        g_disp.commit_ctl = 0;
        show_fps();
    }
}

}  // namespace

void display_cmd_line(s32 argc, char **argv)
{
    printf("drm cmd line: \n");
    for (s32 i = 0; i < argc; i++) printf("argc %d argv %s \n", i, argv[i]);
    fflush(stdout);
}

// The first call only starts the clock and is not counted: 151 calls spread over 5 s print 150 / 5
// = 30.00. The frame functions call this with the lock held, so it must not take the lock itself.
void show_fps(void)
{
    const time_t now = time(nullptr);
    if (!g_disp.fpsStarted) {
        g_disp.fpsStarted = true;
        g_disp.fpsStart = now;
        g_disp.fpsCount = 0;
        return;
    }
    g_disp.fpsCount++;
    const double elapsed = difftime(now, g_disp.fpsStart);
    // Checked only when a frame is shown, so after a pause the rate is averaged over the longer
    // span. The bound also keeps the divisor above zero.
    if (elapsed >= DISPLAY_FPS_PERIOD_S) {
        printf("Frame Rate: %.2f FPS\n\n", g_disp.fpsCount / elapsed);
        g_disp.fpsStart = now;
        g_disp.fpsCount = 0;
    }
}

// The device handles stay in local variables until every library call has succeeded; a failure
// closes the device and leaves drm_init at 0.
s32 display_init(display_config_t *config)
{
    if (config == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    LOG_INFO(LOG_APP, "display init enter");
    if (g_disp.drm_init != 0) display_deinit();  // a further "display" command sets it up again
    char *args[DISPLAY_ARG_NUM] = {};
    for (u32 i = 0; i < DISPLAY_ARG_NUM; i++) {
        args[i] = static_cast<char *>(Mem_OS_Malloc(DISPLAY_ARG_SIZE));
        if (args[i] == nullptr) {
            Free_Args(args);
            return RET_NO_MEMORY;
        }
        memset(args[i], 0, DISPLAY_ARG_SIZE);
    }
    const u32 W = config->width, H = config->height;
    const bool multi = config->planeNum >= 2;
    u32 bitmap = 0;
    s32 n = 0;
    // Arguments beyond DISPLAY_ARG_NUM are dropped and longer text is cut to 63 characters. Four
    // planes in the multi layout use 7 + 8 + 8 + 16 + 2 = 41 of the 46 entries; count again when
    // adding options.
    auto add = [&](const char *format, auto... values) {
        if (n < DISPLAY_ARG_NUM) snprintf(args[n++], DISPLAY_ARG_SIZE, format, values...);
    };
    add("%s", "tesseldp");
    add("%s", "-M");
    add("%s", "tesseldp");
    add("%s", "-D");
    add("%s", Controller_Of(config));
    LOG_INFO(LOG_APP, "dargv[4] res = %s", args[4]);
    add("%s", "-s");
    // Several planes form a 2 x 2 grid, so the mode is twice the plane size. For 960x540 planes
    // the mode is 1920x1080, with plane 1 at +960+0, plane 2 at +0+540 and plane 3 at +960+540.
    add("%d@%d:%dx%d@XR24", config->ctrlId, config->crtcId, multi ? 2 * W : W, multi ? 2 * H : H);
    add("%s", "-P");
    if (config->planeEn[0] != 0) {
        if (multi) {
            add("%d@%d:%dx%d+0+0@%s", config->planeId, config->crtcId, W, H, config->format);
        } else {
            add("%d@%d:%dx%d@%s", config->planeId, config->crtcId, W, H, config->format);
        }
    } else {
        n--;  // no plane 0: its "-P" is not given
    }
    if (config->planeEn[1] != 0) {
        add("%s", "-P");
        add("61@%d:%dx%d+%d+0@%s", config->crtcId, W, H, W, config->format);
    }
    if (config->planeEn[2] != 0) {
        add("%s", "-P");
        add("91@%d:%dx%d+0+%d@%s", config->crtcId, W, H, H, config->format);
    }
    if (config->planeEn[3] != 0) {
        add("%s", "-P");
        add("121@%d:%dx%d+%d+%d@%s", config->crtcId, W, H, W, H, config->format);
    }
    if (multi) {
        const char *zpos[DISPLAY_PLANE_MAX] = {"31:zpos:3", "61:zpos:2", "91:zpos:1", "121:zpos:0"};
        for (u32 k = 0; k < DISPLAY_PLANE_MAX; k++) {
            if (config->planeEn[k] == 0) continue;
            add("%s", "-w");
            add("%s", zpos[k]);
            bitmap |= 1u << k;
        }
    }
    // Each plane shows the stream as encoded: its colour encoding and range.
    const u32 planeIds[DISPLAY_PLANE_MAX] = {config->planeId, 61u, 91u, 121u};
    for (u32 k = 0; k < DISPLAY_PLANE_MAX; k++) {
        if (config->planeEn[k] == 0) continue;
        add("%s", "-w");
        add("%u:COLOR_ENCODING:%d", planeIds[k], DISPLAY_COLOR_ENCODING);
        add("%s", "-w");
        add("%u:COLOR_RANGE:%d", planeIds[k], DISPLAY_COLOR_RANGE);
    }
    add("%s", "-b");
    add("%s", "0");
    display_cmd_line(n, args);

    alignas(8) u8 params[QOR_DEVICE_PARAM_SIZE] = {};
    qor_device *dev = qor_device_create(params);
    if (dev == nullptr) {
        Free_Args(args);
        return RET_FAILED;
    }
    int drmFd = -1;
    uint32_t *planes = nullptr;
    s32 ret = RET_OK;
    if (qor_device_parse(dev, n, args) != 0 || qor_device_get_drm_fd(dev, &drmFd) != 0) {
        ret = RET_FAILED;
    } else {
        s32 count = qor_device_get_planes_usage(dev, &planes);
        if (qor_device_set_mode(dev) != 0) {
            ret = RET_FAILED;
        } else if (count <= 0) {
            ret = RET_NO_MEMORY;
        } else {
            // The per-plane arrays hold four planes.
            g_disp.plane_cnt = count > DISPLAY_PLANE_MAX ? DISPLAY_PLANE_MAX : count;
        }
    }
    Free_Args(args);
    if (ret != RET_OK) {
        LOG_RES_ERR(LOG_APP, ret);
        qor_device_close(dev);
        g_disp.plane_cnt = -1;
        return ret;
    }
    g_disp.qor_dev = dev;
    g_disp.qor_fd = drmFd;
    g_disp.planes = planes;
    g_disp.width = W;
    g_disp.height = H;
    g_disp.drm_commit_bitmap = bitmap;
    g_disp.commit_ctl = 0;
    for (s32 k = 0; k < g_disp.plane_cnt; k++) {
        g_disp.planecnt_img = static_cast<s32>(util_format_nplanes(QOR_FOURCC_NV12));
        // Restarted for each display plane, so the total stays that of one frame and is not summed
        // over the planes.
        g_disp.total_size = 0;
        // The second bound is the size of the per-plane arrays' inner dimension.
        for (s32 p = 0; p < g_disp.planecnt_img && p < 2; p++) {
            g_disp.pitches[k][p] = util_pixel_format_plane_pitch(W, QOR_FOURCC_NV12, static_cast<uint32_t>(p));
            g_disp.sizes[k][p] =
                util_pixel_format_plane_height(H, QOR_FOURCC_NV12, static_cast<uint32_t>(p)) * g_disp.pitches[k][p];
            g_disp.total_size += static_cast<s32>(g_disp.sizes[k][p]);
        }
        g_disp.offsets[k][0] = 0;
        // Chroma follows H rows of luma: a pitch of 1920 and a height of 1080 put it at byte
        // 2073600.
        g_disp.offsets[k][1] = g_disp.pitches[k][0] * H;
    }
    g_disp.drm_init = 1;
    return RET_OK;
}

// RET_OK means the display was set up, not that the frame was shown: dropped buffers and failed
// attachments are only logged.
s32 display_dma_buf_commit(request_t *result, display_config_t *config)
{
    if (result == nullptr || config == nullptr) return RET_BAD_VALUE;
    if (g_disp.plane_cnt < 0 || g_disp.drm_init == 0) {
        LOG_ERR(LOG_APP, "Get plane failed, please check config file\n");
        return RET_FAILED;
    }
    if (g_disp.plane_cnt == 1) {
        Display_Single_Frame(result);
    } else {
        Display_Multi_Frame(result);
    }
    return RET_OK;
}

s32 display_frame(request_t *result, display_config_t *config)
{
    return display_dma_buf_commit(result, config);
}

void display_deinit(void)
{
    if (g_disp.drm_init == 0) return;
    std::lock_guard<std::mutex> guard(lock);
    // The cleared planes and mode need the commit that follows, and all three calls need the
    // device still open.
    qor_device_clear_planes(g_disp.qor_dev);
    qor_device_clear_mode(g_disp.qor_dev);
    qor_device_commit(g_disp.qor_dev, 0);
    qor_device_close(g_disp.qor_dev);  // the buffer objects and framebuffers go with the device
    // The mutex lies outside display_state, so this assignment leaves the held lock alone. It also
    // empties the buffer object slots, which must not outlive the closed device.
    g_disp = display_state{};
}
