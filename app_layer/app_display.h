#pragma once
// The display output: the "display" command's configuration turned into a DRM mode and planes.
#include "app_config.h"
#include "hal_types.h"
#include "os_types.h"

// 0 on success; a negative status when the display cannot be set up.
s32 display_init(display_config_t *config);
// Commits the buffers of one result to the display planes (camera index = plane index).
s32 display_frame(request_t *result, display_config_t *config);
// Clears the planes and the mode when the display was set up.
void display_deinit(void);
