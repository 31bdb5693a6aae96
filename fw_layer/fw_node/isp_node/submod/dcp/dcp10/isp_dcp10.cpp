// DCP block: the bypass bit every frame.
#include "dcp/dcp10/isp_dcp10.h"

#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"

namespace {

// Sends the DCP block's bypass bit for every frame and nothing else. Create installs the handlers,
// most of which pass this descriptor or the module id to the common submodule code; Execute holds
// the block's own logic, turning the bypass mode into one register write for a coming frame.
const isp_submod_desc_t k_desc = {
    ISP_MOD_DCP, LOG_ISP_GROUP_DCP, LOG_ISP_GROUP_DCP, sizeof(isp_submod_t), DCP_REG_BASE, DCP_REG_NUM, DCP_REG_NUM, 1,
    DCP_REG_BYPASS, DCP_BYPASS_SHIFT,
};

}  // namespace

s32 ISP_DCP10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *m = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &m);
    if (ret != RET_OK) return ret;
    m->Query = ISP_DCP10_Query;
    m->Preinitial = ISP_DCP10_Preinitial;
    m->Initial = ISP_DCP10_Initial;
    m->Execute = ISP_DCP10_Execute;
    m->Handle_Evt = ISP_DCP10_Handle_Evt;
    m->Destroy = ISP_DCP10_Destroy;
    m->Dumping = ISP_DCP10_Dumping;
    return RET_OK;
}

s32 ISP_DCP10_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_DCP10_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }
// Queues nothing, so the first DCP write comes from Execute.
s32 ISP_DCP10_Initial(isp_ctx_t *pCtx)
{
    (void)pCtx;
    return RET_OK;
}

s32 ISP_DCP10_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    u32 *w = ISP_Submod_Word(pCtx, pCtx->modules[ISP_MOD_DCP], DCP_REG_BYPASS);
    if (w == nullptr) return RET_BAD_VALUE;
    // Mode 1 alone sets the bit; any other mode clears it. The rest of the word goes out as held.
    ISP_Field_Set(w, DCP_BYPASS_SHIFT, 1, ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_DCP) == 1 ? 1u : 0u);
    // The write is tagged for frameNum + frameDelay, so it belongs to a later frame whenever the
    // delay is non-zero.
    return ISP_Append_Cmd(pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE,
                          DCP_REG_BYPASS, w, 0);
}

s32 ISP_DCP10_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    // No DCP parameter events exist.
    return ISP_FE_Evt_Check(pCtx, pEvt);
}

s32 ISP_DCP10_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_DCP); }
s32 ISP_DCP10_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
