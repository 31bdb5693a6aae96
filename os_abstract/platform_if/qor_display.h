#pragma once
// The calls of the maker's display library (libdrm_qor) as the display output uses them, written
// from what the display output expects of them. A board build links the maker's library; the
// simulated build links sim/display/.
#include <cstdint>

extern "C" {

struct qor_device;  // a display device: DRM descriptor, mode and planes from an argument vector
struct qor_bo;      // a buffer object (here: wrapping a dma-buf)

#define QOR_DEVICE_PARAM_SIZE 592               // the zeroed parameter block of qor_device_create
#define QOR_FOURCC_NV12 0x3231564Eu             // 'N' 'V' '1' '2'
#define QOR_FB_FLAGS 2u                         // flags of qor_bo_add_fb as the display output passes them

// A device object, or none on failure.
struct qor_device *qor_device_create(void *params);
// 0 when the arguments are accepted.
int qor_device_parse(struct qor_device *dev, int argc, char **argv);
// 0 and the DRM descriptor.
int qor_device_get_drm_fd(struct qor_device *dev, int *fd);
// The number of planes in use (above 0 on success) and their ids.
int qor_device_get_planes_usage(struct qor_device *dev, uint32_t **planes);
// 0 when the mode and planes of the arguments are applied.
int qor_device_set_mode(struct qor_device *dev);
// A buffer object wrapping the dma-buf, or none (e.g. when the layout does not fit the buffer).
struct qor_bo *qor_bo_from_dmabuf(int drmFd, uint32_t width, uint32_t height, uint32_t fourcc, uint32_t bufNum,
                                  const int *fds, const uint32_t *pitches, const uint32_t *offsets,
                                  const uint32_t *sizes, uint64_t modifier);
// 0 when a framebuffer is registered for the object.
int qor_bo_add_fb(int drmFd, struct qor_bo *bo, uint32_t flags);
// 0 when the object is attached to the plane (the index into the planes in use).
int qor_device_set_plane(struct qor_device *dev, uint32_t plane, struct qor_bo *bo);
// Applies the pending plane changes.
int qor_device_commit(struct qor_device *dev, uint32_t flags);
void qor_device_clear_planes(struct qor_device *dev);
void qor_device_clear_mode(struct qor_device *dev);
// Closes the device; its buffer objects and framebuffers go with its DRM descriptor.
void qor_device_close(struct qor_device *dev);
void *qor_bo_map(struct qor_bo *bo);
void qor_bo_unmap(struct qor_bo *bo);

// Format planes of a fourcc (2 for NV12), and the pitch and height of one format plane.
uint32_t util_format_nplanes(uint32_t fourcc);
uint32_t util_pixel_format_plane_pitch(uint32_t width, uint32_t fourcc, uint32_t plane);
uint32_t util_pixel_format_plane_height(uint32_t height, uint32_t fourcc, uint32_t plane);
}
