// NP block: parameters at Initial; the profile, the shift and their writes every frame.
#include "np/np20/isp_np20.h"

#include "iq_utils.h"
#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "np/isp_np_common.h"
#include "np/np20/isp_np20_api.h"

namespace {

// Connects the NP block to the submodule callbacks and runs it each frame. Initial copies the
// weights, transition gains and fit orders from the tuning set into the block object, where
// parameter events can change them later. Execute has Noise_Profile_Update refill the register
// image from those fields, sets the shift in TOP's word, and queues both writes for the coming
// frame.
constexpr u32 k_logBit = LOG_ISP_GROUP_NP;
const isp_submod_desc_t k_desc = {
    ISP_MOD_NP, k_logBit, k_logBit, sizeof(isp_np20_t), NP_REG_BASE, NP_REG_NUM, NP_REG_NUM, NP_REG_NUM + 1, 0, 0,
};

isp_np20_t *Obj(isp_ctx_t *ctx) { return ctx != nullptr ? reinterpret_cast<isp_np20_t *>(ctx->modules[ISP_MOD_NP]) : nullptr; }

}  // namespace

s32 ISP_NP20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *m = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &m);
    if (ret != RET_OK) return ret;
    // The callbacks go in after the shared creation has succeeded, since m has no object before
    // that.
    m->Query = ISP_NP20_Query;
    m->Preinitial = ISP_NP20_Preinitial;
    m->Initial = ISP_NP20_Initial;
    m->Execute = ISP_NP20_Execute;
    m->Handle_Evt = ISP_NP20_Handle_Evt;
    m->Destroy = ISP_NP20_Destroy;
    m->Dumping = ISP_NP20_Dumping;
    return RET_OK;
}

s32 ISP_NP20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_NP20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_NP20_Initial(isp_ctx_t *pCtx)
{
    isp_np20_t *o = Obj(pCtx);
    if (o == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const tune_isp_params_t *t = pCtx->info->pTuneIsp;
    // Having no tuning set is not an error: the object keeps the parameters it has.
    if (t == nullptr) return RET_OK;
    o->npLGain = t->np.npLGain;
    o->npMGain = t->np.npMGain;
    o->npSGain = t->np.npSGain;
    // The tuning set gets the events' limits too: its values reach the same powers.
    o->npTransGainLM = ISP_NP20_Limit_Param(0x32406, t->np.npTransGainLM);
    o->npTransGainMS = ISP_NP20_Limit_Param(0x32407, t->np.npTransGainMS);
    o->npFitOrderLM = ISP_NP20_Limit_Param(0x32408, t->np.npFitOrderLM);
    o->npFitOrderMS = ISP_NP20_Limit_Param(0x32409, t->np.npFitOrderMS);
    return RET_OK;
}

s32 ISP_NP20_Execute(isp_ctx_t *pCtx)
{
    isp_np20_t *o = Obj(pCtx);
    if (o == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const isp_info_t *info = pCtx->info;
    u32 *top = ISP_Submod_Other_Word(pCtx, ISP_MOD_TOP, NP_TOP_SHIFT_REG);
    u32 *np = ISP_Submod_Word(pCtx, &o->common, NP_REG_BASE);
    if (top == nullptr || np == nullptr) return RET_BAD_VALUE;
    // Without a tuning set nothing is recomputed. With one, npTuneEnable = 0 stops the update only
    // when npLutUseTune is 1; a calibration-based profile still follows the gain.
    const bool skip = info->pTuneIsp == nullptr ||
                      (info->pTuneIsp->np.npTuneEnable == 0 && info->pTuneIsp->np.npLutUseTune == 1);
    if (!skip) {
        Noise_Profile_Update(pCtx);
        if (info->pCalib != nullptr) {
            const auto *tab = info->hdrMode == 0 ? &info->pCalib->noise.calNpShiftLinear : &info->pCalib->noise.calNpShiftDOL;
            u32 shift = 0;
            // The shift is looked up by the trigger gain, whereas the profile uses the sensor
            // gains.
            Calculate_Dynamic_Parameters(&shift, reinterpret_cast<const u32 *>(tab), 1, info->triggerGain, 1);
            // Replaces bits 2-4 of a word that belongs to TOP, leaving its other bits as they are.
            ISP_Field_Set(top, 2, 3, shift & 7u);
        }
    }
    // Both writes are queued even when the update was skipped, so the registers then receive the
    // images as they stand.
    const u32 frame = pCtx->frameNum + pCtx->frameDelay;
    s32 ret = Ret_Normalise(ISP_Append_Cmd(pCtx->execPool, frame, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE, NP_TOP_SHIFT_REG, top, 0));
    // The table is queued even if the TOP write failed, and the OR keeps a failure of either one.
    ret |= Ret_Normalise(ISP_Append_Batch_Cmd(pCtx->execPool, frame, ISP_Hw_Delay(pCtx), NP_REG_NUM, ISP_CMD_WRITE,
                                              NP_REG_BASE, np, 0));
    // A skipped update is reported only when both writes were queued, so it cannot hide an error.
    if (skip && ret == RET_OK) return RET_NOTHING_TO_DO;
    return ret;
}

s32 ISP_NP20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        ISP_SUBMOD_LOG(k_logBit, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // Ids outside NP's range are accepted without action.
    if (pEvt->evtId < NP_EVT_FIRST || pEvt->evtId > NP_EVT_LAST) return RET_OK;
    return ISP_NP20_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_NP20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_NP); }
s32 ISP_NP20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
