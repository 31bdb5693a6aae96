// LNC block: the curves at Initial on hardware context 0, the black level per frame.
#include "lnc/lnc20/isp_lnc20.h"

#include "iq_utils.h"
#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"

namespace {

// Programs the linearisation block for single-exposure cameras and holds it in bypass for HDR
// ones. Query reserves the SRAM command space, Initial then queues the three calibrated curves
// into it, and Execute refreshes the bypass bit and the black level every frame. The curves are
// loaded through hardware context 0 only, so the other contexts depend on it having been
// initialised. There is no state beyond the common record; what lasts between frames sits in the
// register image.
constexpr u32 k_logBit = LOG_ISP_GROUP_LNC;
// The run has two registers, but execCnt is 1 because Execute sends only the first, which holds
// both the black level and the bypass bit.
const isp_submod_desc_t k_desc = {
    ISP_MOD_LNC, k_logBit, k_logBit, sizeof(isp_submod_t), LNC_REG_BASE, LNC_REG_NUM, LNC_REG_NUM, 1, 0, 0,
};
constexpr u32 k_bypassBit = 12u;

}  // namespace

s32 ISP_LNC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *m = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &m);
    if (ret != RET_OK) return ret;
    m->Query = ISP_LNC_Query;
    m->Preinitial = ISP_LNC_Preinitial;
    m->Initial = ISP_LNC_Initial;
    m->Execute = ISP_LNC_Execute;
    m->Destroy = ISP_LNC_Destroy;
    m->Dumping = ISP_LNC_Dumping;
    return RET_OK;
}

s32 ISP_LNC_Query(isp_ctx_t *pCtx)
{
    const s32 ret = ISP_Submod_Query(pCtx, &k_desc);
    if (ret != RET_OK) return ret;
    // The curves live in hardware context 0's SRAMs; other contexts use what it loaded.
    if (pCtx->frameIdx == 0) {
        // The whole row is cleared before the three curve slots get their size, so slots without a
        // curve ask for no command space.
        for (u32 s = 0; s < ISP_SRAM_SLOT_NUM; ++s) {
            pCtx->sramSize[LNC_SRAM_ROW][s] = 0;
            pCtx->sramApplyMode[LNC_SRAM_ROW][s] = 0;
        }
        for (u32 lut = 0; lut < 3; ++lut) pCtx->sramSize[LNC_SRAM_ROW][lut] = LNC_CURVE_WORDS;
    }
    return RET_OK;
}

s32 ISP_LNC_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_LNC_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    u32 *w = ISP_Submod_Word(pCtx, pCtx->modules[ISP_MOD_LNC], LNC_REG_BASE);
    if (w == nullptr) return RET_BAD_VALUE;
    s32 ret = RET_OK;
    if (pCtx->info->hdrMode != 0) {
        *w |= 1u << k_bypassBit;
    } else {
        *w &= ~(1u << k_bypassBit);
        calibration_params_t *cal = pCtx->info->pCalib;
        // Without calibration data the bypass bit is still cleared and written; only the curve
        // load is left out.
        if (pCtx->frameIdx == 0 && cal != nullptr) {
            u32 *curves[3] = {cal->lnc.calLncCh1, cal->lnc.calLncCh2, cal->lnc.calLncCh3};
            // Each curve takes 177 words, 708 bytes (0x2C4), and the SRAM addresses lie 0x320
            // apart, so one curve ends before the next begins. Statuses are OR-ed, so a failed
            // append does not keep the remaining ones from being tried.
            for (u32 lut = 0; lut < 3; ++lut)
                ret |= Ret_Normalise(ISP_Append_Batch_Cmd(pCtx->sramPool[LNC_SRAM_ROW][lut], 0, ISP_Hw_Delay(pCtx),
                                                          LNC_CURVE_WORDS, ISP_CMD_WRITE, LNC_SRAM_ADDR[lut],
                                                          curves[lut], 0));
        }
    }
    ret |= Ret_Normalise(ISP_Append_Cmd(pCtx->riNowPool, 0, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE, LNC_REG_BASE, w, 0));
    return ret;
}

s32 ISP_LNC_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    u32 *w = ISP_Submod_Word(pCtx, pCtx->modules[ISP_MOD_LNC], LNC_REG_BASE);
    if (w == nullptr) return RET_BAD_VALUE;
    const isp_info_t *info = pCtx->info;
    // An HDR camera never loads the curves (Initial): the block stays bypassed whatever the
    // switch says, so no pixel goes through empty curves.
    const u32 bypass = info->hdrMode != 0 ? 1u : ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_LNC);
    ISP_Field_Set(w, k_bypassBit, 1, bypass);
    if (info->hdrMode == 0) {
        // The tuning table wins when its enable is exactly 1, otherwise the calibration table
        // serves. With neither, the black level field keeps its last value.
        const u32 *tab = nullptr;
        if (info->pTuneIsp != nullptr && info->pTuneIsp->blc.blcTuneEnable == 1)
            tab = reinterpret_cast<const u32 *>(&info->pTuneIsp->blc.blcGainInterpTab);
        else if (info->pCalib != nullptr)
            tab = reinterpret_cast<const u32 *>(&info->pCalib->blc.calBlcGainTab);
        if (tab != nullptr) {
            // Room for all 20 parameters of a table row, although only entry 4 is used; a smaller
            // array would be overrun by the call below.
            u32 blc[20] = {};
            Calculate_Dynamic_Parameters(blc, tab, 20, info->triggerGain, 1);
            // The field is 12 bits wide and the value is masked, not limited: 4096 would be stored
            // as 0.
            ISP_Field_Set(w, 0, 12, blc[4]);  // lncBlcL
        }
    }
    // Sent every frame, in HDR modes too, where only the bypass bit was refreshed and bits 0-11
    // are left alone.
    return ISP_Append_Cmd(pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE,
                          LNC_REG_BASE, w, 0);
}

s32 ISP_LNC_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_LNC); }
s32 ISP_LNC_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
