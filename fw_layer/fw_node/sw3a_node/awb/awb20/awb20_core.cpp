// The AWB placeholder: keeps the start gains until the AWB algorithm lands.
#include "awb20_core.h"

#include "log.h"
#include "os_utils.h"

namespace {

constexpr u32 k_wbGainOne = 256u;

typedef struct awb_ctx {
    u32 camId;
    u32 hdrMode;
    u8 logMode;
    u32 gain[3];
    u16 darkPixelThr;
    u16 satPixelThr;
    u8 shiftBits;
    const tune_awb_params_t *pTuning;
    tune_isp_gain_range_t range;
} awb_ctx_t;

s32 Not_Supported(void *pHandle, u32 evtId)
{
    if (pHandle == nullptr) return RET_BAD_VALUE;
    LOG_WARN(LOG_3A, "CID:%d, API:apiIndex %d Not Support", static_cast<s32>(static_cast<awb_ctx_t *>(pHandle)->camId),
             static_cast<s32>(evtId));
    return RET_BAD_VALUE;
}

}  // namespace

s32 AWB_Init(void **ppHandle, const awb_init_params_t *pInit)
{
    if (ppHandle == nullptr || pInit == nullptr) return RET_BAD_VALUE;
    auto *ctx = static_cast<awb_ctx_t *>(Mem_OS_Malloc(sizeof(awb_ctx_t)));
    if (ctx == nullptr) return RET_NO_MEMORY;
    ctx->camId = pInit->camId;
    ctx->hdrMode = pInit->hdrMode;
    ctx->logMode = pInit->logMode;
    for (u32 i = 0; i < 3; i++) ctx->gain[i] = pInit->startGain[i] != 0 ? pInit->startGain[i] : k_wbGainOne;
    *ppHandle = ctx;
    return RET_OK;
}

s32 AWB_Set_Parameters(void *pHandle, const tune_awb_params_t *pTuning, u16 *pDarkPixelThr, u16 *pSatPixelThr,
                       u8 *pShiftBits)
{
    if (pHandle == nullptr || pTuning == nullptr || pDarkPixelThr == nullptr || pSatPixelThr == nullptr ||
        pShiftBits == nullptr)
        return RET_BAD_VALUE;
    auto *ctx = static_cast<awb_ctx_t *>(pHandle);
    ctx->pTuning = pTuning;
    ctx->darkPixelThr = pTuning->awbDarkPixelThr;
    ctx->satPixelThr = pTuning->awbSatPixelThr;
    ctx->shiftBits = ctx->hdrMode == SENSOR_HDR_MODE_NORMAL ? AWB_SHIFT_BITS_LINEAR : AWB_SHIFT_BITS_HDR;
    *pDarkPixelThr = ctx->darkPixelThr;
    *pSatPixelThr = ctx->satPixelThr;
    *pShiftBits = ctx->shiftBits;
    return RET_OK;
}

s32 AWB_Set_Gain_Range(void *pHandle, const tune_isp_gain_range_t *pRange)
{
    if (pHandle == nullptr || pRange == nullptr) return RET_BAD_VALUE;
    static_cast<awb_ctx_t *>(pHandle)->range = *pRange;
    return RET_OK;
}

s32 AWB_Process(void *pHandle, awb_input_t *pInput, awb_output_t *pOutput)
{
    if (pHandle == nullptr || pInput == nullptr || pOutput == nullptr || pInput->pStats == nullptr)
        return RET_BAD_VALUE;
    const auto *ctx = static_cast<awb_ctx_t *>(pHandle);
    for (u32 i = 0; i < 3; i++) pOutput->awbGain[i] = ctx->gain[i];
    pOutput->darkPixelThr = ctx->darkPixelThr;
    pOutput->satPixelThr = ctx->satPixelThr;
    pOutput->shiftBits = ctx->shiftBits;
    pOutput->gainUpdated = 0;
    pOutput->stable = 1;
    pOutput->logMode = ctx->logMode;
    pOutput->awbEnable = pInput->awbEnable;
    return RET_OK;
}

s32 AWB_Special_API_Handle(void *pHandle, u32 evtId, u32, u32 *) { return Not_Supported(pHandle, evtId); }

s32 Channnel_Gain_Special_API_Handle(void *pHandle, u32 evtId, u32, u32 *) { return Not_Supported(pHandle, evtId); }

s32 AWB_Deinit(void *pHandle)
{
    if (pHandle == nullptr) return RET_BAD_VALUE;
    Mem_OS_Free(&pHandle);
    return RET_OK;
}
