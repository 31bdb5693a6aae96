// The application's callbacks. Frame-rate prints, image dumps, the display hand-off, event
// acknowledgements, recovery lines and the NPU hand-off belong to the camera-device layer, which
// is not part of this build yet: with no device nothing ever calls up here, and "xpu" has nothing
// to hand frames to.
#include "app_callback.h"

#include "log.h"

s32 App_Layer_Data_Callback(layer_cbs_t *cbs, request_t *result)
{
    if (cbs == nullptr || result == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    return RET_OK;
}

s32 App_Layer_Notify(layer_cbs_t *cbs, notify_msg_t *msg)
{
    if (cbs == nullptr || msg == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    return RET_OK;
}

s32 App_Layer_Create_NPU(struct app_ctx *ctx)
{
    if (ctx == nullptr) return RET_BAD_VALUE;
    LOG_WARN(LOG_APP, "no NPU hand-off in this build");
    return RET_FAILED;
}

s32 App_Layer_Release_NPU(struct app_ctx *ctx)
{
    if (ctx == nullptr) return RET_BAD_VALUE;
    return RET_OK;
}
