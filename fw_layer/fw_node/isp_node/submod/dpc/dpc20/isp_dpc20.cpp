// The defect-pixel correction block.
#include "isp_dpc20.h"

#include "isp_common.h"
#include "isp_raw_corr.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "log.h"
#include "tune_params.h"

// Runs the defect-pixel correction block. The query reserves memory for the defect list,
// initialisation queues that list together with its count and control words, and each execution
// has the common code look up the tuning by total gain and pass the results to Store. Store merges
// them into the register words in memory. Events in the block's range go to its separate event
// handler, which uses this same descriptor, so its base address and word count serve both.
const isp_submod_desc_t g_dpc20Desc = {
    ISP_MOD_DPC, LOG_ISP_GROUP_DPC, LOG_ISP_GROUP_DPC, sizeof(isp_submod_t), ISP_DPC20_BASE, ISP_DPC20_REG_NUM,
    ISP_DPC20_REG_NUM, ISP_DPC20_REG_NUM, 0x83C00ED8u, 6,
};

namespace {

// Where each of the 18 interpolated parameters goes, in the tuning order.
struct dpc_place {
    u32 addr, shift, width;
};
constexpr dpc_place k_interp[18] = {
    {0x83C00EC0u, 16, 9},  {0x83C00EC4u, 16, 12}, {0x83C00EC4u, 0, 12},  {0x83C00EC8u, 16, 12},
    {0x83C00EC8u, 0, 12},  {0x83C00EC0u, 0, 12},  {0x83C00ECCu, 16, 12}, {0x83C00ECCu, 0, 8},
    {0x83C00ED0u, 16, 12}, {0x83C00ED0u, 0, 12},  {0x83C00EDCu, 16, 12}, {0x83C00EDCu, 0, 12},
    {0x83C00EE8u, 0, 8},   {0x83C00EE8u, 16, 3},  {0x83C00EE0u, 0, 12},  {0x83C00EE0u, 16, 12},
    {0x83C00EE4u, 16, 12}, {0x83C00EE4u, 0, 12},
};

// Merges single fields, because the control word also carries bits that are set elsewhere:
// initialisation clears bit 2, and events can set bits 1 and 2. Rewriting the word whole would
// lose them.
void Store(isp_ctx_t *ctx, isp_submod_t *mod, const u32 (*sw)[ISP_SUBMOD_PARAM_MAX],
           const u32 (*ip)[ISP_SUBMOD_PARAM_MAX])
{
    // sw[0][0] (dpcByp) is not this block's switch: the bypass word is.
    u32 *ctl = ISP_Submod_Word(ctx, mod, 0x83C00ED8u);
    if (ctl != nullptr) {
        ISP_Field_Set(ctl, 0, 1, sw[0][1]);
        ISP_Field_Set(ctl, 4, 1, sw[0][2]);
    }
    for (u32 i = 0; i < 18; ++i) {
        u32 *w = ISP_Submod_Word(ctx, mod, k_interp[i].addr);
        // The entry number in k_interp is also the position in the tuning table, so the two orders
        // must change together.
        if (w != nullptr) ISP_Field_Set(w, k_interp[i].shift, k_interp[i].width, ip[0][i]);
    }
}

}  // namespace

// The first entry is row 201, column 700, stored as 0x00C902BC. Entries not listed are zero by
// aggregate initialisation.
const u32 g_defPixelTable[ISP_DPC20_TABLE_SIZE] = {
    201u << 16 | 700u, 620u << 16 | 1640u, 707u << 16 | 553u, 710u << 16 | 1083u, 844u << 16 | 459u,
};

s32 ISP_DPC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &g_dpc20Desc, &mod);
    if (ret != RET_OK) return ret;
    mod->Query = ISP_DPC20_Query;
    mod->Preinitial = ISP_DPC20_Preinitial;
    mod->Initial = ISP_DPC20_Initial;
    mod->Execute = ISP_DPC20_Execute;
    mod->Handle_Evt = ISP_DPC20_Handle_Evt;
    mod->Destroy = ISP_DPC20_Destroy;
    mod->Dumping = ISP_DPC20_Dumping;
    return RET_OK;
}

// Clears the size of every slot of this memory area, then claims slot 0 for the list. The claim
// must follow the loop, which would otherwise wipe it; initialisation later queues the list
// through the same slot's pool.
s32 ISP_DPC20_Query(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    for (u32 s = 0; s < ISP_SRAM_SLOT_NUM; ++s) {
        pCtx->sramSize[ISP_DPC20_SRAM_AREA][s] = 0;
        pCtx->sramApplyMode[ISP_DPC20_SRAM_AREA][s] = pCtx->multiCtx != 0 ? 3u : 0u;
    }
    pCtx->sramSize[ISP_DPC20_SRAM_AREA][0] = ISP_DPC20_TABLE_SIZE;
    return ISP_Submod_Query(pCtx, &g_dpc20Desc);
}

s32 ISP_DPC20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &g_dpc20Desc); }

s32 ISP_DPC20_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->modules[ISP_MOD_DPC] == nullptr) return RET_BAD_VALUE;
    isp_submod_t *mod = pCtx->modules[ISP_MOD_DPC];
    ISP_SUBMOD_LOG(g_dpc20Desc.logBit, LOG_LEVEL_TRACE, "%s", "Enter");
    const u32 delay = ISP_Hw_Delay(pCtx);
    // The list is loaded on every context: each context has its own defect memory.
    s32 ret = ISP_Append_Batch_Cmd(pCtx->sramPool[ISP_DPC20_SRAM_AREA][0], 0, delay, ISP_DPC20_TABLE_SIZE,
                                   ISP_CMD_WRITE, ISP_DPC20_TABLE_ADDR, const_cast<u32 *>(g_defPixelTable), 0);
    u32 *cnt = ISP_Submod_Word(pCtx, mod, 0x83C00ED4u);
    u32 *ctl = ISP_Submod_Word(pCtx, mod, 0x83C00ED8u);
    if (cnt == nullptr || ctl == nullptr) return RET_BAD_VALUE;
    // The count is the full table size of 1000, zero entries included, not the number of listed
    // pixels.
    ISP_Field_Set(cnt, 0, 28, ISP_DPC20_TABLE_SIZE);
    ISP_Field_Set(ctl, 2, 1, 0);
    // Two words are sent starting at cnt, so 0x83C00ED8 goes out with 0x83C00ED4. This needs ctl
    // to follow cnt directly in memory, and both fields to be set beforehand. The results are
    // ORed: a nonzero value tells that a step failed, but may be no single error code.
    ret |= ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, delay, 2, ISP_CMD_WRITE, 0x83C00ED4u, cnt, 0);
    ISP_SUBMOD_LOG(g_dpc20Desc.logBit, LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_DPC20_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    isp_submod_exec_t ex = {};
    ex.skipIsNothingToDo = 1;
    // Without tuning, the request keeps its zeros: tuning switch off, no tables and no Store
    // callback.
    if (tune != nullptr) {
        ex.tuneSwitch = tune->dpc.dpcTuneEnable;
        ex.key = pCtx->info->triggerGain;
        ex.switchNum = 1;
        ex.switchTab[0] = {ISP_RC_Tab(tune->dpc.dpcGainSwitchTab), 3};
        ex.interpNum = 1;
        ex.interpTab[0] = {ISP_RC_Tab(tune->dpc.dpcGainInterpTab), 18};
        ex.Store = Store;
    }
    return ISP_Submod_Execute(pCtx, &g_dpc20Desc, &ex);
}

s32 ISP_DPC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        ISP_SUBMOD_LOG(g_dpc20Desc.logBit, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // Ids outside the block's range belong to others and are passed over with RET_OK.
    if (pEvt->evtId < 0x31201u || pEvt->evtId > 0x31217u) return RET_OK;
    return ISP_DPC20_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_DPC20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_DPC); }
s32 ISP_DPC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &g_dpc20Desc, dumpMask); }
