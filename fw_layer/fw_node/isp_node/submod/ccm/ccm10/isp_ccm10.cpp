// The colour correction block.
#include "ccm/ccm10/isp_ccm10.h"

#include "iq_utils.h"
#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "log.h"
#include "os_utils.h"

namespace {

// Runs the colour correction block: it prepares the matrix state from the calibration and
// refreshes the matrix through the common per-frame routine. Initial must come first, since it
// fills the sorted white-point positions, the matrix count and a neutral saturation in the block's
// object. Execute then hands Ccm_Update to the common routine as its store step, while events in
// the block's own range go to the separate event handler. ISP_CCM10_Get_Codes reads the
// coefficients back from the register image.
const isp_submod_desc_t k_desc = {
    ISP_MOD_CCM,  LOG_ISP_GROUP_CCM, LOG_ISP_GROUP_CCM, sizeof(isp_ccm_obj_t), ISP_CCM_BASE, ISP_CCM_REG_NUM,
    ISP_CCM_REG_NUM, ISP_CCM_REG_NUM, ISP_CCM_BASE,   ISP_CCM_BYPASS_SHIFT,
};

// The unnamed parameters are unused: the three steps receive the context alone, so anything one
// passes to the next has to go through it. Keep their order, with the final matrix update last.
void Ccm_Update(isp_ctx_t *ctx, isp_submod_t *, const u32 (*)[ISP_SUBMOD_PARAM_MAX], const u32 (*)[ISP_SUBMOD_PARAM_MAX])
{
    Saturation_Color_Matrix_Update(ctx);
    Color_Temperature_Color_Matrix_Update_By_WBGain(ctx);
    Color_Matrix_Update(ctx);
}

}  // namespace

s32 ISP_CCM10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    if (ret != RET_OK) return ret;
    mod->Query = ISP_CCM10_Query;
    mod->Preinitial = ISP_CCM10_Preinitial;
    mod->Initial = ISP_CCM10_Initial;
    mod->Execute = ISP_CCM10_Execute;
    mod->Handle_Evt = ISP_CCM10_Handle_Evt;
    mod->Destroy = ISP_CCM10_Destroy;
    mod->Dumping = ISP_CCM10_Dumping;
    return RET_OK;
}

s32 ISP_CCM10_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_CCM10_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_CCM10_Initial(isp_ctx_t *pCtx)
{
    isp_ccm_obj_t *obj = ISP_CCM_Object(pCtx);
    if (obj == nullptr) return RET_BAD_VALUE;
    ccm_state_t &st = obj->state;
    obj->apiShowMode = 0;
    st.manualIndexEnable = 0;
    st.ccmIndex = 0;
    st.interParam = 0;
    const cal_color_matrix_tab_t *cal =
        pCtx->info != nullptr && pCtx->info->pCalib != nullptr ? &pCtx->info->pCalib->ccm.calColorMatrixTab : nullptr;
    const u32 rows = cal != nullptr ? (cal->validRowSize & 0xFFu) : 0u;
    // Only the low byte of the row count is used, and the result is at least 1: 0x100 counts as 0
    // and becomes 1. Without calibration this leaves one matrix at position 0.
    st.calMatrixNum = static_cast<u8>(Clip(static_cast<s32>(rows), 1, static_cast<s32>(ISP_CCM_CAL_MAX)));
    for (u32 k = 0; k < ISP_CCM_CAL_MAX; ++k) {
        st.sortedRGPos[k] = cal != nullptr && k < st.calMatrixNum ? cal->calColorMatrixRGPos[k] : 0u;
        st.sortedBGPos[k] = cal != nullptr && k < st.calMatrixNum ? cal->calColorMatrixBGPos[k] : 0u;
    }
    // Only the valid entries are sorted; over the full array the zero padding would move to the
    // front. The two arrays are sorted separately, so the same index in both need not mean the
    // same calibration matrix.
    ASC_Sort(st.sortedRGPos, st.calMatrixNum);
    ASC_Sort(st.sortedBGPos, st.calMatrixNum);
    // An unchanged saturation, so an index or blend event before the first dynamic update (or
    // without one: tuning off, manual mode) gives the calibration blend, not an all-blue matrix.
    st.saturation = 256;
    // Gets nothing but the context, so the saturation has to be stored in the state before this
    // call.
    Saturation_Color_Matrix_Calculate(pCtx);
    return RET_OK;
}

s32 ISP_CCM10_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    isp_submod_exec_t ex = {};
    // A missing tuning set counts as tuning switched off.
    ex.tuneSwitch = pCtx->info->pTuneIsp != nullptr ? pCtx->info->pTuneIsp->ccm.ccmTuneEnable : 0u;
    ex.key = pCtx->info->triggerGain;
    ex.Store = Ccm_Update;
    return ISP_Submod_Execute(pCtx, &k_desc, &ex);
}

s32 ISP_CCM10_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        ISP_SUBMOD_LOG(LOG_ISP_GROUP_CCM, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // The block's own range: the node's table reaches one id further.
    if (pEvt->evtId < ISP_CCM_EVT_FIRST || pEvt->evtId > ISP_CCM_EVT_LAST) return RET_OK;
    return ISP_CCM10_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_CCM10_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_CCM); }
s32 ISP_CCM10_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }

s32 ISP_CCM10_Get_Codes(isp_ctx_t *pCtx, u32 codes[9])
{
    isp_ccm_obj_t *obj = ISP_CCM_Object(pCtx);
    if (obj == nullptr || codes == nullptr) return RET_BAD_VALUE;
    // Each matrix row takes two words: two codes in the first, at bits 0 and 16, and the third
    // alone in the next. Code 4 is thus bits 16-29 of word 2, at ISP_CCM_BASE + 8.
    static constexpr u32 k_word[9] = {0, 0, 1, 2, 2, 3, 4, 4, 5};
    static constexpr u32 k_shift[9] = {0, 16, 0, 0, 16, 0, 0, 16, 0};
    for (u32 k = 0; k < 9; ++k) {
        const u32 *w = ISP_Submod_Word(pCtx, &obj->common, ISP_CCM_BASE + 4u * k_word[k]);
        // The raw 14-bit field, with no sign extension. A word missing from the image reads as 0
        // and the call still returns RET_OK.
        codes[k] = w != nullptr ? ISP_Field_Get(*w, k_shift[k], 14) : 0u;
    }
    return RET_OK;
}
