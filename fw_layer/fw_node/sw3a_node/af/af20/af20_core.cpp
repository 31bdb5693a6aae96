// The AF placeholder: follows the actuator until the AF algorithm lands.
#include "af20_core.h"

#include "log.h"
#include "os_utils.h"

namespace {

typedef struct af_ctx {
    af_init_params_t init;
    const tune_af_params_t *pTuning;
    af_stat_cfg_t statCfg;
} af_ctx_t;

}  // namespace

s32 AF_Init(void **ppHandle, const af_init_params_t *pInit)
{
    if (ppHandle == nullptr || pInit == nullptr) return RET_BAD_VALUE;
    auto *ctx = static_cast<af_ctx_t *>(Mem_OS_Malloc(sizeof(af_ctx_t)));
    if (ctx == nullptr) return RET_NO_MEMORY;
    ctx->init = *pInit;
    *ppHandle = ctx;
    return RET_OK;
}

s32 AF_Set_Parameters(void *pHandle, const tune_af_params_t *pTuning)
{
    if (pHandle == nullptr || pTuning == nullptr) return RET_BAD_VALUE;
    static_cast<af_ctx_t *>(pHandle)->pTuning = pTuning;
    return RET_OK;
}

s32 AF_Process(void *pHandle, af_input_t *pInput, af_output_t *pOutput)
{
    if (pHandle == nullptr || pInput == nullptr || pOutput == nullptr || pInput->stats == nullptr)
        return RET_BAD_VALUE;
    auto *ctx = static_cast<af_ctx_t *>(pHandle);
    pOutput->focusTarget = static_cast<u16>(pInput->focusPos);
    pOutput->zoomTarget = static_cast<u16>(pInput->zoomPos);
    pOutput->setZeroFlag = 0;
    pOutput->setZeroReq = 0;
    pOutput->afMode = pInput->afMode;
    pOutput->statCfg = &ctx->statCfg;
    return RET_OK;
}

s32 AF_Special_API_Handle(void *pHandle, u32 evtId, u32, u32 *)
{
    if (pHandle == nullptr) return RET_BAD_VALUE;
    LOG_WARN(LOG_3A, "CID:%d, API:apiIndex %d Not Support",
             static_cast<s32>(static_cast<af_ctx_t *>(pHandle)->init.camId), static_cast<s32>(evtId));
    return RET_BAD_VALUE;
}

s32 AF_Deinit(void *pHandle)
{
    if (pHandle == nullptr) {
        LOG_WARN(LOG_3A, "First init Not need free memory!");
        return RET_BAD_VALUE;
    }
    Mem_OS_Free(&pHandle);
    return RET_OK;
}
