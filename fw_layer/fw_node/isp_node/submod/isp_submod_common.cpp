// Common behaviour of the processing blocks.
#include "isp_submod_common.h"

#include <cstring>

#include "iq_utils.h"
#include "isp_api.h"
#include "isp_common.h"
#include "log.h"

namespace {

// The front-end descriptor of a block's single run, so Preinitial, Dumping and the field events
// go through the front end's routines.
isp_fe_desc_t Fe_Desc(const isp_submod_desc_t *d)
{
    // Value-initialised so that the descriptor fields not set below start at zero.
    isp_fe_desc_t fe = {};
    fe.modType = d->modType;
    fe.logBit = d->logBit;
    fe.initCnt = d->initCnt;
    fe.execCnt = d->execCnt;
    fe.runNum = 1;
    // The whole register run becomes the only entry, and runNum of 1 must match it.
    fe.runs[0] = {d->baseAddr, d->regCount};
    return fe;
}

isp_submod_t *Object(isp_ctx_t *ctx, u32 modType)
{
    // The bound check comes before the table read. A null result also covers an empty slot, so
    // callers that need the object test for it.
    return ctx != nullptr && modType < ISP_MOD_TABLE_SIZE ? ctx->modules[modType] : nullptr;
}

}  // namespace

s32 ISP_Submod_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry, const isp_submod_desc_t *pDesc, isp_submod_t **ppMod)
{
    // objSize must cover at least the common record, because the allocation is used as an
    // isp_submod_t right away and blocks with state of their own cast it to a larger type.
    if (pCtx == nullptr || pEntry == nullptr || pDesc == nullptr || pDesc->modType >= ISP_MOD_TABLE_SIZE ||
        pDesc->objSize < sizeof(isp_submod_t)) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    auto *mod = static_cast<isp_submod_t *>(Mem_OS_Malloc(pDesc->objSize));
    if (mod == nullptr) {
        ISP_SUBMOD_LOG(pDesc->allocLogBit, LOG_LEVEL_ERR, "Err! ret = %d", RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    // The type and instance kept in the object come from the pipe row, while the table slot below
    // comes from the descriptor. Lookups go by the descriptor's type, register access by the row's
    // instance.
    mod->modType = pEntry->modType;
    mod->instance = pEntry->instance;
    pCtx->modules[pDesc->modType] = mod;
    if (ppMod != nullptr) *ppMod = mod;
    return RET_OK;
}

s32 ISP_Submod_Destroy(isp_ctx_t *pCtx, u32 modType)
{
    if (pCtx == nullptr || modType >= ISP_MOD_TABLE_SIZE) return RET_BAD_VALUE;
    Mem_OS_Free(&pCtx->modules[modType]);
    return RET_OK;
}

u32 *ISP_Submod_Word(isp_ctx_t *pCtx, const isp_submod_t *pMod, u32 addr)
{
    return Isp_Reg_Word(ISP_FE_Image(pCtx, pMod), addr);
}

u32 *ISP_Submod_Other_Word(isp_ctx_t *pCtx, u32 modType, u32 addr)
{
    if (pCtx == nullptr || pCtx->regImages == nullptr) return nullptr;
    const isp_submod_t *other = Object(pCtx, modType);
    // Without an object there is no instance to ask, so the camera's own context index selects the
    // image. Either value indexes regImages, hence the common range check after it.
    const u32 instance = other != nullptr ? other->instance : pCtx->frameIdx;
    if (instance >= ISP_CAM_NUM) return nullptr;
    return Isp_Reg_Word(&pCtx->regImages[instance], addr);
}

s32 ISP_Submod_Query(isp_ctx_t *pCtx, const isp_submod_desc_t *pDesc)
{
    if (pCtx == nullptr || pDesc == nullptr) return RET_BAD_VALUE;
    // The counts are added, not assigned, so the context collects the sum over its blocks. L2Q for
    // example adds 2 and 2, LNC adds 2 and 1. A second Query on the same context would count a
    // block twice.
    pCtx->riNowCmdNum += pDesc->initCnt;
    pCtx->execCmdNum += pDesc->execCnt;
    return RET_OK;
}

s32 ISP_Submod_Preinitial(isp_ctx_t *pCtx, const isp_submod_desc_t *pDesc)
{
    if (pCtx == nullptr || pDesc == nullptr) return RET_BAD_VALUE;
    const isp_fe_desc_t fe = Fe_Desc(pDesc);
    return ISP_FE_Preinitial(pCtx, Object(pCtx, pDesc->modType), &fe);
}

s32 ISP_Submod_Initial_Batch(isp_ctx_t *pCtx, const isp_submod_desc_t *pDesc)
{
    if (pCtx == nullptr || pDesc == nullptr) return RET_BAD_VALUE;
    u32 *words = ISP_Submod_Word(pCtx, Object(pCtx, pDesc->modType), pDesc->baseAddr);
    const u32 delay = ISP_Hw_Delay(pCtx);
    // The frame number is 0 because this batch belongs to initialisation, and its length is
    // regCount, the full run, where Execute uses execCnt.
    return ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, delay, pDesc->regCount, ISP_CMD_WRITE, pDesc->baseAddr, words, 0);
}

s32 ISP_Submod_Execute(isp_ctx_t *pCtx, const isp_submod_desc_t *pDesc, const isp_submod_exec_t *pExec)
{
    if (pCtx == nullptr || pDesc == nullptr) return RET_BAD_VALUE;
    isp_submod_t *mod = Object(pCtx, pDesc->modType);
    if (mod == nullptr) return RET_BAD_VALUE;
    ISP_SUBMOD_LOG(pDesc->logBit, LOG_LEVEL_TRACE, "%s", "Enter");
    // The bypass field follows the camera's bypass bit every frame.
    if (pDesc->bypassAddr != 0) {
        u32 *w = ISP_Submod_Word(pCtx, mod, pDesc->bypassAddr);
        // Set in the image before the batch is queued, so this frame's write already carries it. A
        // bypassAddr of 0 leaves the job to the block itself.
        if (w != nullptr) ISP_Field_Set(w, pDesc->bypassShift, 1, ISP_Submod_Get_Bypass_Mode(pCtx, pDesc->modType));
    }
    // Stays true when there is no exec record, the tuning switch is 0 or the block is in manual
    // mode. In these cases the image keeps its field values and is still sent.
    bool skipped = true;
    if (pExec != nullptr && pExec->tuneSwitch != 0 && ISP_Submod_Get_Manual_Mode(pCtx, pDesc->modType) != 1) {
        skipped = false;
        // Row i of each array holds the results of table i. Both arrays live on the stack: 4 x 128
        // words are 2048 bytes each, 4 KB together, so raising either limit raises the stack use
        // of every block's Execute.
        u32 sw[ISP_SUBMOD_TAB_MAX][ISP_SUBMOD_PARAM_MAX];
        u32 ip[ISP_SUBMOD_TAB_MAX][ISP_SUBMOD_PARAM_MAX];
        // Cleared first because a table that is absent or too wide is passed over below, and Store
        // then finds zeros in its row.
        memset(sw, 0, sizeof sw);
        memset(ip, 0, sizeof ip);
        // The loop stops at the array size even if switchNum is larger. A skipped table still uses
        // up its index, so the later rows keep their places.
        for (u32 i = 0; i < pExec->switchNum && i < ISP_SUBMOD_TAB_MAX; ++i) {
            const isp_submod_tab_t &t = pExec->switchTab[i];
            // A row has room for 128 results; a larger paramNum would write into the next table's
            // row.
            if (t.table != nullptr && t.paramNum <= ISP_SUBMOD_PARAM_MAX)
                Calculate_Dynamic_Parameters(sw[i], t.table, t.paramNum, pExec->key, 0);
        }
        // Same walk as above, but the last argument is 1 to interpolate, where the switch tables
        // pass 0.
        for (u32 i = 0; i < pExec->interpNum && i < ISP_SUBMOD_TAB_MAX; ++i) {
            const isp_submod_tab_t &t = pExec->interpTab[i];
            if (t.table != nullptr && t.paramNum <= ISP_SUBMOD_PARAM_MAX)
                Calculate_Dynamic_Parameters(ip[i], t.table, t.paramNum, pExec->key, 1);
        }
        // Store puts the results into the block's fields, so it has to run before the batch below
        // for them to go out with this frame.
        if (pExec->Store != nullptr) pExec->Store(pCtx, mod, sw, ip);
    }
    // The whole run goes out every frame, so event writes are sent again.
    const u32 delay = ISP_Hw_Delay(pCtx);
    // The batch is tagged with the frame it applies to: frameNum 10 with a frameDelay of 2 gives
    // 12. Its length is execCnt from baseAddr on, so a count below regCount leaves the end of the
    // run unsent.
    const s32 ret = ISP_Append_Batch_Cmd(pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, delay, pDesc->execCnt,
                                         ISP_CMD_WRITE, pDesc->baseAddr, ISP_Submod_Word(pCtx, mod, pDesc->baseAddr), 0);
    ISP_SUBMOD_LOG(pDesc->logBit, LOG_LEVEL_TRACE, "%s", "Exit");
    // RET_NOTHING_TO_DO goes only onto a success: OR-ed into an errno it would change it.
    if (ret == RET_OK && skipped && pExec != nullptr && pExec->skipIsNothingToDo != 0) return RET_NOTHING_TO_DO;
    return ret;
}

s32 ISP_Submod_Dumping(isp_ctx_t *pCtx, const isp_submod_desc_t *pDesc, u64 dumpMask)
{
    if (pCtx == nullptr || pDesc == nullptr) return RET_BAD_VALUE;
    const isp_fe_desc_t fe = Fe_Desc(pDesc);
    return ISP_FE_Dumping(pCtx, Object(pCtx, pDesc->modType), &fe, dumpMask);
}

s32 ISP_Submod_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt, const isp_submod_desc_t *pDesc,
                          s32 (*pfnApi)(isp_ctx_t *pCtx, node_event_t *pEvt))
{
    if (pCtx == nullptr || pEvt == nullptr || pDesc == nullptr) {
        // The block's own log bit is usable only when the descriptor is there; otherwise the
        // general ISP log takes the line.
        if (pDesc != nullptr)
            ISP_SUBMOD_LOG(pDesc->logBit, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        else
            LOG_ERR(LOG_ISP, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // Each module type owns a page of 256 ids that starts at number 1. Type 0 begins at
    // EVT_ID_ISP_MIN + 0x101, type 2 at EVT_ID_ISP_MIN + 0x301.
    const u32 first = ((pDesc->modType + 1u) << 8) + EVT_ID_ISP_MIN + 1u;
    // With a size of 5 the last id is first + 4. With a size of 0 it falls below first, so every
    // id counts as out of range.
    const u32 last = first + ISP_API_Mods_Size(pDesc->modType) - 1u;
    if (pEvt->evtId < first || pEvt->evtId > last || pfnApi == nullptr) return RET_OK;
    return pfnApi(pCtx, pEvt);
}

s32 ISP_Submod_Evt_Bypass(isp_ctx_t *pCtx, const isp_submod_desc_t *pDesc, node_event_t *pEvt)
{
    if (ISP_FE_Evt_Check(pCtx, pEvt) != RET_OK || pDesc == nullptr) return RET_BAD_VALUE;
    // Any direction other than read is taken as a write. The write changes only the mode bit and
    // queues nothing; the register field follows when the block's Execute next copies the bit.
    if (pEvt->dirt == META_EVT_DIRT_READ)
        pEvt->data = ISP_Submod_Get_Bypass_Mode(pCtx, pDesc->modType);
    else
        ISP_Submod_Set_Bypass_Mode(pCtx, pDesc->modType, pEvt->data & 0xFFu);
    return RET_OK;
}

s32 ISP_Submod_Evt_Field(isp_ctx_t *pCtx, const isp_submod_desc_t *pDesc, const isp_fe_field_t *pField,
                         node_event_t *pEvt)
{
    if (pDesc == nullptr) return RET_BAD_VALUE;
    const isp_fe_desc_t fe = Fe_Desc(pDesc);
    return ISP_FE_Evt_Field_Unmasked(pCtx, Object(pCtx, pDesc->modType), &fe, pField, pEvt);
}

s32 ISP_Submod_Evt_Unserved(node_event_t *pEvt)
{
    if (pEvt == nullptr) return RET_BAD_VALUE;
    return ISP_FE_Evt_Unknown(pEvt);
}
