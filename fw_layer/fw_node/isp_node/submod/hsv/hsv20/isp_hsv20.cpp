// The HSV stage's bypass control.
#include "hsv/hsv20/isp_hsv20.h"

#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "log.h"

namespace {

// Keeps the HSV stage's bypass bit in step with the bypass mode stored for the module. Initial
// turns bypass on, the bypass event goes through the shared handler, and Execute copies the stored
// mode into the register word and queues that word each frame. Create installs these routines in
// the module's slots.
const isp_submod_desc_t k_desc = {
    ISP_MOD_HSV, LOG_ISP_GROUP_HSV, LOG_ISP_GROUP_HSV, sizeof(isp_submod_t), ISP_HSV_BASE, ISP_HSV_REG_NUM,
    ISP_HSV_REG_NUM, 1, ISP_HSV_BASE, ISP_HSV_BYPASS_SHIFT,
};

}  // namespace

s32 ISP_HSV20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    if (ret != RET_OK) return ret;
    mod->Query = ISP_HSV20_Query;
    mod->Preinitial = ISP_HSV20_Preinitial;
    mod->Initial = ISP_HSV20_Initial;
    mod->Execute = ISP_HSV20_Execute;
    mod->Handle_Evt = ISP_HSV20_Handle_Evt;
    mod->Destroy = ISP_HSV20_Destroy;
    mod->Dumping = ISP_HSV20_Dumping;
    return RET_OK;
}

s32 ISP_HSV20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_HSV20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_HSV20_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->modules[ISP_MOD_HSV] == nullptr) return RET_BAD_VALUE;
    u32 *w = ISP_Submod_Word(pCtx, pCtx->modules[ISP_MOD_HSV], ISP_HSV_BASE);
    if (w != nullptr) ISP_Field_Set(w, ISP_HSV_BYPASS_SHIFT, 1, 1);
    // The stored mode must match the bit set above: Execute rebuilds the bit from the mode, so
    // setting the bit alone would last only until the first frame.
    ISP_Submod_Set_Bypass_Mode(pCtx, ISP_MOD_HSV, 1);
    return ISP_Submod_Initial_Batch(pCtx, &k_desc);
}

s32 ISP_HSV20_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->modules[ISP_MOD_HSV] == nullptr) return RET_BAD_VALUE;
    u32 *w = ISP_Submod_Word(pCtx, pCtx->modules[ISP_MOD_HSV], ISP_HSV_BASE);
    // Unlike Initial, which skips a missing word, Execute fails here because it has nothing to
    // send.
    if (w == nullptr) return RET_BAD_VALUE;
    ISP_Field_Set(w, ISP_HSV_BYPASS_SHIFT, 1, ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_HSV));
    // Queues a single register for the frame numbered frameNum + frameDelay; the stage's other
    // registers are left alone.
    const s32 ret = ISP_Append_Cmd(pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE,
                                   ISP_HSV_BASE, w, 0);
    ISP_SUBMOD_LOG(LOG_ISP_GROUP_HSV, LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_HSV20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        ISP_SUBMOD_LOG(LOG_ISP_GROUP_HSV, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // Other event ids are accepted without effect, so a sender gets RET_OK for them.
    if (pEvt->evtId != ISP_HSV_EVT_BYPASS) return RET_OK;
    return ISP_Submod_Evt_Bypass(pCtx, &k_desc, pEvt);
}

s32 ISP_HSV20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_HSV); }
s32 ISP_HSV20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
