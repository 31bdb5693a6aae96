// The AE placeholder: holds the exposure in effect until the AE algorithm lands.
#include "aec20_core.h"

#include "log.h"
#include "os_utils.h"

namespace {

constexpr u32 k_q12One = 4096u;

typedef struct aec_ctx {
    u32 camId;
    u32 hdrMode;
    u8 aeLogEnable;
    u32 luxIndex;
    u32 expIndex;
    const tune_ae_params_t *pTuning;
    sensor_exp_params_t limits;
    ae_stats_ctrl_t statsCtrl;
    ae_luma_summary_t lumaSummary;
    u32 aaoDumpCount;
} aec_ctx_t;

}  // namespace

s32 AEC_Init(void **ppHandle, const ae_init_params_t *pInit)
{
    if (ppHandle == nullptr || pInit == nullptr) return RET_BAD_VALUE;
    auto *ctx = static_cast<aec_ctx_t *>(Mem_OS_Malloc(sizeof(aec_ctx_t)));
    if (ctx == nullptr) return RET_NO_MEMORY;
    ctx->camId = pInit->camId;
    ctx->hdrMode = pInit->hdrMode;
    ctx->aeLogEnable = pInit->aeLogEnable;
    ctx->luxIndex = pInit->luxIndex;
    ctx->expIndex = pInit->expIndex;
    // A flat mesh: every block weighs the same.
    for (u32 &w : ctx->statsCtrl.weightMesh) w = 1;
    for (u8 &f : ctx->statsCtrl.meshUpdate) f = 1;
    ctx->statsCtrl.aepLevel = AE_STATS_LEVEL_INIT;
    ctx->statsCtrl.weightSum = AE_STATS_MESH_NUM;
    *ppHandle = ctx;
    return RET_OK;
}

s32 AEC_Set_Parameters(void *pHandle, const tune_ae_params_t *pTuning)
{
    if (pHandle == nullptr || pTuning == nullptr) return RET_BAD_VALUE;
    static_cast<aec_ctx_t *>(pHandle)->pTuning = pTuning;
    return RET_OK;
}

s32 AEC_Set_Sensor_Parameters(void *pHandle, const sensor_exp_params_t *pLimits)
{
    if (pHandle == nullptr || pLimits == nullptr) return RET_BAD_VALUE;
    static_cast<aec_ctx_t *>(pHandle)->limits = *pLimits;
    return RET_OK;
}

s32 AEC_Process(void *pHandle, ae_input_t *pInput, ae_output_t *pOutput)
{
    if (pHandle == nullptr || pInput == nullptr || pOutput == nullptr || pInput->pStats == nullptr)
        return RET_BAD_VALUE;
    auto *ctx = static_cast<aec_ctx_t *>(pHandle);
    // An ISP gain nobody reported (0) counts as 1.0, so the held exposure is not read as black.
    const u32 ispGain = pInput->actualIspGain != 0 ? pInput->actualIspGain : k_q12One;
    for (u32 i = 0; i < SW3A_EXP_NUM; i++) {
        pOutput->expLine[i] = pInput->actualLineCount[i];
        pOutput->sensorGain[i] = pInput->actualSensorGain[i];
    }
    const u64 total = (static_cast<u64>(pInput->actualSensorGain[0]) * ispGain + k_q12One / 2) >> 12;
    pOutput->totalGain = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(total);
    pOutput->hdrIspGain = ispGain;
    pOutput->ispGainRatioForIr = k_q12One;
    pOutput->aeStable = 1;
    pOutput->luxIndex = static_cast<u16>(ctx->luxIndex);
    pOutput->expIndex = ctx->expIndex;
    pOutput->aeEnable = pInput->aeEnable;
    pOutput->aeLogEnable = ctx->aeLogEnable;
    pOutput->pWeightMesh = &ctx->statsCtrl;
    pOutput->pAvgY = &ctx->lumaSummary;
    pOutput->aaoDumpCount = ctx->aaoDumpCount;
    if (ctx->aaoDumpCount != 0) ctx->aaoDumpCount--;
    return RET_OK;
}

s32 AE_Special_API_Handle(void *pHandle, u32 evtId, u32 dirt, u32 *pValue)
{
    (void)dirt;
    (void)pValue;
    if (pHandle == nullptr) return RET_BAD_VALUE;
    LOG_WARN(LOG_3A, "CID:%d, API:apiIndex %d Not Support", static_cast<s32>(static_cast<aec_ctx_t *>(pHandle)->camId),
             static_cast<s32>(evtId));
    return RET_BAD_VALUE;
}

s32 AEC_Deinit(void *pHandle)
{
    if (pHandle == nullptr) return RET_BAD_VALUE;
    Mem_OS_Free(&pHandle);
    return RET_OK;
}
