// The chromatic-aberration correction block.
#include "isp_cac20.h"

#include "calibration_params.h"
#include "isp_common.h"
#include "isp_raw_corr.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "log.h"

namespace {

// Loads the chromatic-aberration table into the block's memory and keeps a 64-pixel block grid
// centred on the raw image. Query states the memory size, Initial queues the table and the first
// grid, and Execute sends the two grid words again each frame with the current bypass. Both words
// live in the register image between calls, so the grid is worked out again only when the raw size
// has changed.
const isp_submod_desc_t k_desc = {
    ISP_MOD_CAC, LOG_ISP_GROUP_CAC, LOG_ISP_GROUP_CAC, sizeof(isp_submod_t), ISP_CAC20_BASE, ISP_CAC20_REG_NUM,
    ISP_CAC20_REG_NUM, ISP_CAC20_REG_NUM, 0, 0,
};
constexpr u32 k_block = 64u;

// Word 0 takes the width and word 1 the height. Only bits 0-15 are written, so the bypass in bit
// 16 survives a new grid.
void Set_Grid(isp_ctx_t *ctx, u32 *w0, u32 *w1)
{
    ISP_Field_Set(w0, 0, 16, ISP_CAC20_Grid(ISP_Raw_Width(ctx)));
    ISP_Field_Set(w1, 0, 16, ISP_CAC20_Grid(ISP_Raw_Height(ctx)));
}

}  // namespace

u32 ISP_CAC20_Grid(u32 size)
{
    // Rounds up to whole blocks, then splits the overhang evenly. 1080 gives 17 blocks covering
    // 1088, a margin of 4 and the result 0x411. The margin is at most 31, so the modulo matters
    // only below 32 blocks: 65 gives 2 blocks, margin 31 and offset 1. The 8-bit count holds sizes
    // up to 16320.
    const u32 count = (size + k_block - 1u) / k_block;
    const u32 half = (count * k_block - size) / 2u;
    // An empty axis has no blocks to take the margin modulo.
    const u32 offset = count != 0 ? half % count : half;
    return (count & 0xFFu) | (offset & 0xFFu) << 8;
}

s32 ISP_CAC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    if (ret != RET_OK) return ret;
    mod->Query = ISP_CAC20_Query;
    mod->Preinitial = ISP_CAC20_Preinitial;
    mod->Initial = ISP_CAC20_Initial;
    mod->Execute = ISP_CAC20_Execute;
    mod->Handle_Evt = ISP_CAC20_Handle_Evt;
    mod->Destroy = ISP_CAC20_Destroy;
    mod->Dumping = ISP_CAC20_Dumping;
    return RET_OK;
}

s32 ISP_CAC20_Query(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return RET_BAD_VALUE;
    for (u32 s = 0; s < ISP_SRAM_SLOT_NUM; ++s) {
        pCtx->sramSize[ISP_CAC20_SRAM_AREA][s] = 0;
        pCtx->sramApplyMode[ISP_CAC20_SRAM_AREA][s] = pCtx->multiCtx != 0 ? 3u : 0u;
    }
    // Must follow the loop, which clears the size of every slot. Slot 0 is the one whose pool
    // Initial loads the table through, with this same count.
    pCtx->sramSize[ISP_CAC20_SRAM_AREA][0] = ISP_CAC20_TABLE_SIZE;
    return ISP_Submod_Query(pCtx, &k_desc);
}

s32 ISP_CAC20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_CAC20_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr || pCtx->modules[ISP_MOD_CAC] == nullptr) return RET_BAD_VALUE;
    isp_submod_t *mod = pCtx->modules[ISP_MOD_CAC];
    ISP_SUBMOD_LOG(k_desc.logBit, LOG_LEVEL_TRACE, "%s", "Enter");
    const u32 delay = ISP_Hw_Delay(pCtx);
    s32 ret = RET_OK;
    // Contexts other than 0 share context 0's correction memory unless each page has its own.
    if ((pCtx->multiCtx != 0 || pCtx->frameIdx == 0) && pCtx->info->pCalib != nullptr)
        ret |= ISP_Append_Batch_Cmd(pCtx->sramPool[ISP_CAC20_SRAM_AREA][0], 0, delay, ISP_CAC20_TABLE_SIZE,
                                    ISP_CMD_WRITE, ISP_CAC20_TABLE_ADDR, pCtx->info->pCalib->cac.calCac, 0);
    u32 *w0 = ISP_Submod_Word(pCtx, mod, ISP_CAC20_BASE);
    u32 *w1 = ISP_Submod_Word(pCtx, mod, ISP_CAC20_BASE + 4u);
    if (w0 == nullptr || w1 == nullptr) return RET_BAD_VALUE;
    Set_Grid(pCtx, w0, w1);
    ret |= ISP_Append_Batch_Cmd(pCtx->riNowPool, pCtx->frameNum + pCtx->frameDelay, delay, ISP_CAC20_REG_NUM,
                                ISP_CMD_WRITE, ISP_CAC20_BASE, w0, 0);
    ISP_SUBMOD_LOG(k_desc.logBit, LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_CAC20_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->modules[ISP_MOD_CAC] == nullptr) return RET_BAD_VALUE;
    isp_submod_t *mod = pCtx->modules[ISP_MOD_CAC];
    u32 *w0 = ISP_Submod_Word(pCtx, mod, ISP_CAC20_BASE);
    u32 *w1 = ISP_Submod_Word(pCtx, mod, ISP_CAC20_BASE + 4u);
    if (w0 == nullptr || w1 == nullptr) return RET_BAD_VALUE;
    // Mode 1 alone counts as bypass here; another nonzero mode clears the bit in both words.
    const u32 bypass = ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_CAC) == 1 ? 1u : 0u;
    ISP_Field_Set(w0, 16, 1, bypass);
    ISP_Field_Set(w1, 16, 1, bypass);
    if (ISP_Raw_Size_Changed(pCtx) != 0) Set_Grid(pCtx, w0, w1);
    // The batch starts at w0 and covers two registers, so the changes to w1 go out with it.
    return ISP_Append_Batch_Cmd(pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, ISP_Hw_Delay(pCtx),
                                ISP_CAC20_REG_NUM, ISP_CMD_WRITE, ISP_CAC20_BASE, w0, 0);
}

s32 ISP_CAC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        ISP_SUBMOD_LOG(k_desc.logBit, LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // The only event served. It goes to the common bypass routine, and the register bits follow
    // when Execute reads the mode.
    if (pEvt->evtId == 0x30601u) return ISP_Submod_Evt_Bypass(pCtx, &k_desc, pEvt);
    return ISP_Submod_Evt_Unserved(pEvt);
}

s32 ISP_CAC20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_CAC); }
s32 ISP_CAC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
