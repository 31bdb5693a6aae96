// MCFB block: the one write batch at initialisation.
#include "mcfb/mcfb20/isp_mcfb20.h"

#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"

namespace {

// Registers a block whose whole configuration happens in ISP_MCFB20_Initial: it edits two words of
// the register image and then issues the batch. Create comes first, since it makes the module
// object and fills in the handlers through which the other steps are reached. This descriptor is
// the shared input of creation, query, pre-initialisation, the batch and dumping, so a change to
// its range affects all of them.
const isp_submod_desc_t k_desc = {
    ISP_MOD_MCFB, LOG_ISP_GROUP_MCFB, LOG_ISP_GROUP_MCFB, sizeof(isp_submod_t), MCFB_REG_BASE, MCFB_REG_NUM,
    MCFB_REG_NUM, 0, 0, 0,
};

}  // namespace

s32 ISP_MCFB20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *m = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &m);
    // On failure no handler is assigned and the status goes back unchanged.
    if (ret != RET_OK) return ret;
    m->Query = ISP_MCFB20_Query;
    m->Preinitial = ISP_MCFB20_Preinitial;
    m->Initial = ISP_MCFB20_Initial;
    m->Execute = ISP_MCFB20_Execute;
    m->Handle_Evt = ISP_MCFB20_Handle_Evt;
    m->Destroy = ISP_MCFB20_Destroy;
    m->Dumping = ISP_MCFB20_Dumping;
    return RET_OK;
}

s32 ISP_MCFB20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_MCFB20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_MCFB20_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    const isp_submod_t *m = pCtx->modules[ISP_MOD_MCFB];
    u32 *enable = ISP_Submod_Word(pCtx, m, MCFB_REG_ENABLE);
    u32 *cfg = ISP_Submod_Word(pCtx, m, MCFB_REG_CFG);
    // Both words must be present before either is edited, so a failure leaves the image untouched.
    if (enable == nullptr || cfg == nullptr) return RET_BAD_VALUE;
    ISP_SUBMOD_LOG(LOG_ISP_GROUP_MCFB, LOG_LEVEL_TRACE, "%s", "Enter");
    *enable |= 1u;
    ISP_Field_Set(cfg, 0, 5, 15);
    *cfg |= 1u << 16;
    // Has to follow the edits above, since Execute writes nothing later that could make up for
    // them.
    const s32 ret = ISP_Submod_Initial_Batch(pCtx, &k_desc);
    ISP_SUBMOD_LOG(LOG_ISP_GROUP_MCFB, LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_MCFB20_Execute(isp_ctx_t *pCtx)
{
    (void)pCtx;
    ISP_SUBMOD_LOG(LOG_ISP_GROUP_MCFB, LOG_LEVEL_TRACE, "%s", "Enter");
    ISP_SUBMOD_LOG(LOG_ISP_GROUP_MCFB, LOG_LEVEL_TRACE, "%s", "Exit");
    return RET_OK;
}

s32 ISP_MCFB20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    // No MCFB parameter events exist.
    return ISP_FE_Evt_Check(pCtx, pEvt);
}

s32 ISP_MCFB20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_MCFB); }
s32 ISP_MCFB20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
