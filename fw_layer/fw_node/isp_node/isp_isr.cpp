// Interrupt registration of the ISP node's cameras.
#include "isp_isr.h"

#include <atomic>
#include <cstring>

#include "isp_hw_if.h"
#include "log.h"

isp_isr_t g_isr;

namespace {

void Clear_Camera(isp_isr_t *isr, u32 cam)
{
    isr->statsFrame[cam] = 0;
    isr->sofFrame[cam] = 0;
    isr->solFrame[cam] = 0;
    isr->reserved1[cam] = 0;
    isr->outFrame[cam] = 0;
}

// A camera that joins running cameras registers while the interrupt thread decodes their events:
// the words all cameras share are written only when they change (one layout gives every camera
// the same), so the thread's reads never meet a write.
template <typename T>
void Share(T &word, T value)
{
    if (word != value) word = value;
}

}  // namespace

isp_isr_t *ISP_ISR_Register_Interrupt(const isp_isr_reg_t *pReg)
{
    isp_isr_t *isr = &g_isr;
    if (pReg == nullptr || pReg->camId >= ISP_CAM_NUM || pReg->hwIdx >= ISP_CAM_NUM) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_BAD_VALUE);
        return nullptr;
    }
    const u32 cam = pReg->camId;
    if (isr->regNum != 0 && isr->camCb[cam].pCtx != nullptr) {
        LOG_ERR(LOG_ISP, "CID:%u already registered, res = %d", cam, RET_BAD_VALUE);
        return nullptr;
    }
    if (isr->regNum == 0) {
        for (s32 &c : isr->ctxCam) c = -1;
        for (s32 &c : isr->vinChnCam) c = -1;
        for (u32 i = 0; i < ISP_CAM_NUM; ++i) {
            isr->regHwIdx[i] = -1;
            isr->regVinChn[i] = -1;
        }
    }
    Share(isr->reserved0, u8{0});
    Share(isr->frameIntervalReg, pReg->frameInterval);
    Share(isr->frameInterval, pReg->frameInterval);
    Share(isr->sofSel, pReg->sofSel);
    Share(isr->option, pReg->option);
    for (u32 i = 0; i < ISP_PIPE_CHN_NUM; ++i) Share(isr->chnCam[i], static_cast<s32>(pReg->chnCam[i]));
    isr->ctxCam[pReg->hwIdx] = static_cast<s32>(cam);
    isr->regHwIdx[cam] = static_cast<s32>(pReg->hwIdx);
    // Only channels 0 to 3 carry channel-indexed messages; a full-page context beyond them has no
    // entry in the map.
    if (pReg->vinChnIdx < ISP_PIPE_CHN_NUM) {
        isr->vinChnCam[pReg->vinChnIdx] = static_cast<s32>(cam);
        isr->regVinChn[cam] = static_cast<s32>(pReg->vinChnIdx);
    }
    isr->camCb[cam] = {pReg->pCtx, pReg->callback};
    Clear_Camera(isr, cam);
    bool joined = false;
    for (u32 i = 0; i < ISP_CAM_NUM; ++i)
        if (i != cam && isr->camCb[i].pCtx != nullptr && std::atomic_ref<u32>(isr->sofFrame[i]).load() != 0) joined = true;
    std::atomic_ref<u8>(isr->joined[cam]).store(joined ? 1u : 0u);
    isr->aeMissCnt[cam] = 0;
    Share<decltype(isr->head.hwCallback)>(isr->head.hwCallback, ISP_ISR_HW_Callback);
    const s32 rc = ISP_ISR_IF_Register_Interrupt(static_cast<s32>(cam), isr);
    if (rc < 0) {
        LOG_ERR(LOG_ISP, "CID:%u interrupt registration failed, res = %d", cam, rc);
        isr->ctxCam[pReg->hwIdx] = -1;
        if (pReg->vinChnIdx < ISP_PIPE_CHN_NUM) isr->vinChnCam[pReg->vinChnIdx] = -1;
        isr->regHwIdx[cam] = -1;
        isr->regVinChn[cam] = -1;
        isr->camCb[cam] = {};
        if (isr->regNum == 0) isr->head.hwCallback = nullptr;
        return nullptr;
    }
    if (isr->regNum == 0) ISP_ISR_Evt_Worker_Start();
    // The decoding reads the count (camera 0's frame count leads the others').
    std::atomic_ref<u32>(isr->regNum).store(isr->regNum + 1);
    Share(isr->multiCtx, static_cast<u8>(pReg->fullPage != 0 && isr->regNum > 1 ? 1 : 0));
    return isr;
}

s32 ISP_ISR_Unregister_Interrupt(u32 camId)
{
    isp_isr_t *isr = &g_isr;
    if (camId >= ISP_CAM_NUM || isr->regNum == 0 || isr->camCb[camId].pCtx == nullptr) {
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    ISP_ISR_IF_Unregister_Interrupt(static_cast<s32>(camId), isr);
    Clear_Camera(isr, camId);
    isr->camCb[camId] = {};
    std::atomic_ref<u32>(isr->regNum).store(isr->regNum - 1);
    if (isr->regNum == 0) {
        isr->head.hwCallback = nullptr;
        // The event thread no longer calls in once the last camera is unregistered.
        ISP_ISR_Evt_Worker_Stop();
    }
    // Exactly the two map entries this camera's registration entered, if still its own.
    const s32 hw = isr->regHwIdx[camId];
    const s32 vin = isr->regVinChn[camId];
    if (hw >= 0 && isr->ctxCam[hw] == static_cast<s32>(camId)) isr->ctxCam[hw] = -1;
    if (vin >= 0 && isr->vinChnCam[vin] == static_cast<s32>(camId)) isr->vinChnCam[vin] = -1;
    isr->regHwIdx[camId] = -1;
    isr->regVinChn[camId] = -1;
    return RET_OK;
}

void ISP_ISR_Test_Reset(void)
{
    ISP_ISR_Evt_Worker_Stop();
    memset(static_cast<void *>(&g_isr), 0, sizeof g_isr);
}
