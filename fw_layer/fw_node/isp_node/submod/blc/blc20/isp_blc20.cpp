// The black-level correction block.
#include "isp_blc20.h"

#include <cstring>

#include "iq_utils.h"
#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "q2l/q2l20/isp_q2l20.h"
#include "tune_params.h"
#include "calibration_params.h"

namespace {

const isp_submod_desc_t k_desc = {
    ISP_MOD_BLC,     LOG_ISP_GROUP_BLC, LOG_ISP_GROUP_BLC, sizeof(isp_blc20_t), ISP_BLC20_BASE, ISP_BLC20_REG_NUM,
    ISP_BLC20_REG_NUM, ISP_BLC20_REG_NUM, ISP_BLC20_BASE,  31,
};
#define BLC_LOG(level, ...) ISP_SUBMOD_LOG(LOG_ISP_GROUP_BLC, level, __VA_ARGS__)

constexpr u32 k_levelMask = 0x1FFFFu;  // 17-bit register fields

// 1024 x full scale / (full scale - level), unsigned; 0 when nothing is left above the level.
u32 Gain_Of(u32 level)
{
    const u32 div = ISP_BLC20_LEVEL_MAX - level;
    return div != 0 ? 0x3FFFFC00u / div : 0u;
}

void Set_Levels(isp_ctx_t *ctx, isp_blc20_t *blc, const u32 level[4])
{
    for (u32 i = 0; i < 4; ++i) {
        blc->level[i] = level[i];
        u32 *w = ISP_Submod_Word(ctx, &blc->common, ISP_BLC20_BASE + 4u * i);
        if (w != nullptr) ISP_Field_Set(w, 0, 17, level[i]);
    }
}

void Publish(isp_ctx_t *ctx, isp_blc20_t *blc, u32 blackLevel)
{
    blc->blackLevel = blackLevel;
    if (ctx->share != nullptr) ctx->share->blackLevel = blackLevel;
}

// The selected table into the object's working copy, each level clipped to the 20-bit scale
// (a level beyond it would push the published black level out of its 10-bit scale). The loaded
// set itself stays as loaded.
const u32 *Working_Table(isp_blc20_t *blc, const dynamic_table_t<ISP_BLC20_TAB_PARAMS> &src, u32 which)
{
    static_assert(sizeof(blc->work) == Dynamic_Table_Size(ISP_BLC20_TAB_PARAMS));
    memcpy(&blc->work, &src, sizeof blc->work);
    if (blc->work.validSize > DYNAMIC_TABLE_ROWS) blc->work.validSize = DYNAMIC_TABLE_ROWS;
    bool clipped = false;
    for (u32 r = 0; r < blc->work.validSize; ++r) {
        for (u32 c = 0; c < 4; ++c) {
            s32 &v = blc->work.rows[r].params[c];
            if (static_cast<u32>(v) > ISP_BLC20_LEVEL_MAX) {
                v = static_cast<s32>(ISP_BLC20_LEVEL_MAX);
                clipped = true;
            }
        }
    }
    if (clipped && blc->clipWarned[which] == 0) {
        blc->clipWarned[which] = 1;
        BLC_LOG(LOG_LEVEL_WARN, "%s black levels above 0x%x taken as 0x%x", which == 0 ? "blcGainInterpTab" : "calBlcGainTab",
                ISP_BLC20_LEVEL_MAX, ISP_BLC20_LEVEL_MAX);
    }
    return reinterpret_cast<const u32 *>(&blc->work);
}

void Hdr_Update(isp_ctx_t *ctx, isp_blc20_t *blc)
{
    u32 L = 0;
    // Without Q2L's object the level is 0: no subtraction rather than a read past a placeholder.
    ISP_Q2L20_Get_Level(ctx, &L);
    L &= ISP_BLC20_LEVEL_MAX;
    const u32 levels[4] = {L, L, L, L};
    Set_Levels(ctx, blc, levels);
    const u32 g = Gain_Of(L);
    for (u32 &x : blc->gain) x = g;
    Publish(ctx, blc, L >> 10);
    BLC_LOG(LOG_LEVEL_DBG, "CID:%d,OB:(%d,%d,%d,%d),CompensateParaR/G/B(%d,%d,%d)", ctx->camId, L >> 10, L >> 10, L >> 10,
            L >> 10, blc->gain[0], blc->gain[1], blc->gain[2]);
}

void Table_Update(isp_ctx_t *ctx, isp_blc20_t *blc)
{
    const isp_info_t *info = ctx->info;
    const bool tune = info->pTuneIsp != nullptr && (info->pTuneIsp->blc.blcTuneEnable & 0xFFu) != 0;
    const u32 *tab = nullptr;
    if (tune)
        tab = Working_Table(blc, info->pTuneIsp->blc.blcGainInterpTab, 0);
    else if (info->pCalib != nullptr)
        tab = Working_Table(blc, info->pCalib->blc.calBlcGainTab, 1);
    if (tab == nullptr) return;
    u32 out[ISP_BLC20_TAB_PARAMS] = {};
    Calculate_Dynamic_Parameters(out, tab, ISP_BLC20_TAB_PARAMS, info->triggerGain, 1);
    Set_Levels(ctx, blc, out);
    const u32 R = out[0], Gr = out[1], Gb = out[2], B = out[3];
    Publish(ctx, blc, (R + Gr + Gb + B) >> 12);
    blc->gain[0] = Gain_Of(R);
    blc->gain[1] = Gain_Of((Gr + Gb) >> 1);
    blc->gain[2] = Gain_Of(B);
    BLC_LOG(LOG_LEVEL_DBG, "CID:%d, Gain:%d, BL:(%d,%d,%d,%d), Blc gain R/G/B(%d,%d,%d)", ctx->camId, info->triggerGain,
            blc->level[0] >> 10, blc->level[1] >> 10, blc->level[2] >> 10, blc->level[3] >> 10, blc->gain[0],
            blc->gain[1], blc->gain[2]);
}

}  // namespace

isp_blc20_t *ISP_BLC20_Object(const isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return nullptr;
    isp_submod_t *mod = pCtx->modules[ISP_MOD_BLC];
    // Only BLC's own Create fills this Destroy slot, so the slot tells its object from a placeholder.
    return mod != nullptr && mod->Destroy == ISP_BLC20_Destroy ? reinterpret_cast<isp_blc20_t *>(mod) : nullptr;
}

s32 ISP_BLC20_Get_Gains(const isp_ctx_t *pCtx, u32 pGain[3])
{
    const isp_blc20_t *blc = ISP_BLC20_Object(pCtx);
    for (u32 i = 0; i < 3; ++i) pGain[i] = blc != nullptr ? blc->gain[i] : ISP_BLC20_GAIN_ONE;
    return blc != nullptr ? RET_OK : RET_NOTHING_TO_DO;
}

s32 ISP_BLC20_Get_Levels(const isp_ctx_t *pCtx, u32 pLevel[4])
{
    const isp_blc20_t *blc = ISP_BLC20_Object(pCtx);
    for (u32 i = 0; i < 4; ++i) pLevel[i] = blc != nullptr ? blc->level[i] : 0u;
    return blc != nullptr ? RET_OK : RET_NOTHING_TO_DO;
}

s32 ISP_BLC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    if (ret != RET_OK) return ret;
    mod->Query = ISP_BLC20_Query;
    mod->Preinitial = ISP_BLC20_Preinitial;
    mod->Initial = ISP_BLC20_Initial;
    mod->Execute = ISP_BLC20_Execute;
    mod->Handle_Evt = ISP_BLC20_Handle_Evt;
    mod->Destroy = ISP_BLC20_Destroy;
    mod->Dumping = ISP_BLC20_Dumping;
    return RET_OK;
}

s32 ISP_BLC20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_BLC20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_BLC20_Initial(isp_ctx_t *pCtx)
{
    isp_blc20_t *blc = ISP_BLC20_Object(pCtx);
    if (blc == nullptr) return RET_BAD_VALUE;
    BLC_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    u32 sum = 0;
    for (u32 i = 0; i < 4; ++i) {
        const u32 *w = ISP_Submod_Word(pCtx, &blc->common, ISP_BLC20_BASE + 4u * i);
        blc->level[i] = w != nullptr ? *w & k_levelMask : 0u;
        sum += blc->level[i];
    }
    Publish(pCtx, blc, sum >> 12);
    // The frames before the first per-frame batch would carry the sensor's pedestal: a block that
    // follows its table takes the table's levels at the start gain now, on the initialisation
    // pool. Its compensation gains stay at unity until the first Execute (DGN's start gains do not
    // carry them).
    s32 ret = RET_OK;
    if (pCtx->info != nullptr && pCtx->info->hdrMode == 0 && ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_BLC) == 0 &&
        ISP_Submod_Get_Manual_Mode(pCtx, ISP_MOD_BLC) != 1) {
        Table_Update(pCtx, blc);
        ret = ISP_Append_Batch_Cmd(pCtx->riNowPool, 0, ISP_Hw_Delay(pCtx), ISP_BLC20_REG_NUM, ISP_CMD_WRITE, ISP_BLC20_BASE,
                                   ISP_Submod_Word(pCtx, &blc->common, ISP_BLC20_BASE), 0);
    }
    for (u32 &g : blc->gain) g = ISP_BLC20_GAIN_ONE;
    BLC_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_BLC20_Execute(isp_ctx_t *pCtx)
{
    isp_blc20_t *blc = ISP_BLC20_Object(pCtx);
    if (blc == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    BLC_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    u32 *w = ISP_Submod_Word(pCtx, &blc->common, ISP_BLC20_BASE);
    const u32 bypass = ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_BLC);
    if (w != nullptr) ISP_Field_Set(w, 31, 1, bypass);
    if (bypass != 0) {
        for (u32 &g : blc->gain) g = ISP_BLC20_GAIN_ONE;
    } else if (ISP_Submod_Get_Manual_Mode(pCtx, ISP_MOD_BLC) == 1) {
        // Levels, gains and fields stay as the events or the last update left them.
    } else if (pCtx->info->hdrMode != 0) {
        Hdr_Update(pCtx, blc);
    } else {
        Table_Update(pCtx, blc);
    }
    // The run goes out every frame, so event writes are sent again; never "nothing to do".
    const s32 ret = ISP_Append_Batch_Cmd(pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, ISP_Hw_Delay(pCtx),
                                         ISP_BLC20_REG_NUM, ISP_CMD_WRITE, ISP_BLC20_BASE, w, 0);
    BLC_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_BLC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    // The node's parameter count reaches one id past the last level: that id is not the block's.
    if (pCtx != nullptr && pEvt != nullptr && pEvt->evtId > ISP_BLC20_EVT_LAST) return RET_OK;
    return ISP_Submod_Handle_Evt(pCtx, pEvt, &k_desc, ISP_BLC20_API_Handle_Evt);
}

s32 ISP_BLC20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_BLC); }
s32 ISP_BLC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
