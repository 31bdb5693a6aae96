// Stand-in for the maker's display library in a target build made without it: every display
// device fails to open with a message saying why, so a "display" command is refused at run time
// and the cameras stream without a display. The plane helpers keep their format meaning, so a
// caller that sizes planes before opening a device gets sound numbers.
#include <cerrno>
#include <cstdio>

#include "qor_display.h"

extern "C" {

struct qor_device *qor_device_create(void *)
{
    fprintf(stderr, "lumacam: this build has no display library (libdrm_qor): the display is not available\n");
    return nullptr;
}
int qor_device_parse(struct qor_device *, int, char **) { return -ENODEV; }
int qor_device_get_drm_fd(struct qor_device *, int *fd)
{
    if (fd != nullptr) *fd = -1;
    return -ENODEV;
}
int qor_device_get_planes_usage(struct qor_device *, uint32_t **planes)
{
    if (planes != nullptr) *planes = nullptr;
    return -ENODEV;
}
int qor_device_set_mode(struct qor_device *) { return -ENODEV; }
struct qor_bo *qor_bo_from_dmabuf(int, uint32_t, uint32_t, uint32_t, uint32_t, const int *, const uint32_t *,
                                  const uint32_t *, const uint32_t *, uint64_t)
{
    return nullptr;
}
int qor_bo_add_fb(int, struct qor_bo *, uint32_t) { return -ENODEV; }
int qor_device_set_plane(struct qor_device *, uint32_t, struct qor_bo *) { return -ENODEV; }
int qor_device_commit(struct qor_device *, uint32_t) { return -ENODEV; }
void qor_device_clear_planes(struct qor_device *) {}
void qor_device_clear_mode(struct qor_device *) {}
void qor_device_close(struct qor_device *) {}
void *qor_bo_map(struct qor_bo *) { return nullptr; }
void qor_bo_unmap(struct qor_bo *) {}

// NV12 only, as the display output uses: a full-size luma plane and a half-height chroma plane of
// the same pitch; other formats have no planes here.
uint32_t util_format_nplanes(uint32_t fourcc) { return fourcc == QOR_FOURCC_NV12 ? 2u : 0u; }
uint32_t util_pixel_format_plane_pitch(uint32_t width, uint32_t fourcc, uint32_t plane)
{
    return fourcc == QOR_FOURCC_NV12 && plane < 2 ? width : 0u;
}
uint32_t util_pixel_format_plane_height(uint32_t height, uint32_t fourcc, uint32_t plane)
{
    if (fourcc != QOR_FOURCC_NV12 || plane >= 2) return 0u;
    return plane == 0 ? height : (height + 1) / 2;
}
}
