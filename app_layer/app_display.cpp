// The display output. The maker's display library is not wired into this build yet, so a
// "display" command is refused here and there is nothing to shut down.
#include "app_display.h"

#include "log.h"

s32 display_init(display_config_t *config)
{
    if (config == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    LOG_WARN(LOG_APP, "no display output in this build");
    return RET_FAILED;
}

s32 display_frame(request_t *result, display_config_t *config)
{
    if (result == nullptr || config == nullptr) return RET_BAD_VALUE;
    return RET_FAILED;  // never set up in this build
}

void display_deinit(void) {}
