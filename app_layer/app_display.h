#pragma once
// The display output: the "display" command's configuration turned into an argument vector for
// the maker's display library, a DRM mode and planes; each result's first buffer (an NV12 dma-buf)
// is shown on the plane of its camera, several planes committed together.
#include "app_config.h"
#include "hal_types.h"
#include "os_types.h"

#define DISPLAY_ARG_NUM 46        // argument strings (the planes' colour properties too) ...
#define DISPLAY_ARG_SIZE 64       // ... of this many characters
#define DISPLAY_PLANE_MAX 4       // planes the per-plane arrays hold
#define DISPLAY_FPS_PERIOD_S 5    // the display frame rate is printed at most this often
#define DISPLAY_BO_SLOTS 32       // buffer objects kept per plane: a pool holds at most 32 buffers
// What the ISP's colour conversion writes into every NV12 stream (its coefficients, set when the
// ISP starts, are BT.709's at full range): each plane is told so (DRM's COLOR_ENCODING and
// COLOR_RANGE values), for a panel decodes by what it is told (its default is BT.601 video range).
#define DISPLAY_COLOR_ENCODING 1  // BT.709
#define DISPLAY_COLOR_RANGE 1     // full range

// 0 on success; -12 or -38 on failure; 1 when the lock cannot be made.
s32 display_init(display_config_t *config);
// Shows the result's first buffer (camera index = plane index); once per result.
s32 display_frame(request_t *result, display_config_t *config);
s32 display_dma_buf_commit(request_t *result, display_config_t *config);
// Clears the planes and the mode and closes the device when the display was set up.
void display_deinit(void);
// Prints "drm cmd line: " and one "argc %d argv %s " line per entry.
void display_cmd_line(s32 argc, char **argv);
// Prints the display frame rate every 5 s or more.
void show_fps(void);
