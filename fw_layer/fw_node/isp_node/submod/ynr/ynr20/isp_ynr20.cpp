// The luma noise-reduction block.
#include "isp_ynr20.h"

#include "iq_utils.h"
#include "isp_common.h"
#include "isp_hw_if.h"
#include "isp_raw_corr.h"
#include "isp_submod_create.h"
#include "log.h"
#include "tune_params.h"

// The common helpers called below take the block's identity, object size and register range from
// this descriptor. The size is that of isp_ynr20_t, not of the common part, because weightRow and
// rowWarned lie behind it.
const isp_submod_desc_t g_ynr20Desc = {
    ISP_MOD_YNR, LOG_ISP_GROUP_YNR, LOG_ISP_GROUP_YNR, sizeof(isp_ynr20_t), ISP_YNR20_BASE, ISP_YNR20_REG_NUM,
    ISP_YNR20_REG_NUM, ISP_YNR20_REG_NUM, ISP_YNR20_BASE, 0,
};

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_YNR;
#define YNR_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

// The cast holds only while common stays the first member of isp_ynr20_t, since the module table
// points at the common part.
isp_ynr20_t *Obj(isp_ctx_t *ctx) { return reinterpret_cast<isp_ynr20_t *>(ctx->modules[ISP_MOD_YNR]); }
u32 *W(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_YNR], addr); }

// 1023 is the largest value a 10-bit field can hold: a computed knot of 1100 is stored as 1023.
u32 Clip_Knot(u32 t) { return t > 1023u ? 1023u : t; }

// A tuned curve: T2 = T3, each knot clipped to 0..1023, 10-bit fields.
void Curve(isp_ctx_t *ctx, u32 addr, u32 offset, u32 k1, u32 k2)
{
    u32 t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    // The offset comes from the interpolated row, k1 and k2 from the switched row. The four knots
    // go two to a word: t1 and t2 at addr, t3 and t4 four bytes further on.
    Four_To_Five_Curve(offset, k1, k2, &t1, &t2, &t3, &t4);
    u32 *lo = W(ctx, addr), *hi = W(ctx, addr + 4u);
    ISP_Field_Set(lo, 0, 10, Clip_Knot(t1));
    ISP_Field_Set(lo, 16, 10, Clip_Knot(t2));
    ISP_Field_Set(hi, 0, 10, Clip_Knot(t3));
    ISP_Field_Set(hi, 16, 10, Clip_Knot(t4));
}

// Execute passes this to ISP_Submod_Execute as the step that puts the chosen tuning values into
// the register words. It reads sw[0] at 0..3 and ip[0] at 0..11, so the widths 4 and 12 given in
// Execute must grow with any index added here.
void Store(isp_ctx_t *ctx, isp_submod_t *mod, const u32 (*sw)[ISP_SUBMOD_PARAM_MAX],
           const u32 (*ip)[ISP_SUBMOD_PARAM_MAX])
{
    auto *obj = reinterpret_cast<isp_ynr20_t *>(mod);
    const u32 *s = sw[0];
    const u32 *p = ip[0];
    ISP_Field_Set(W(ctx, 0x83C01A94u), 0, 9, p[0]);
    ISP_Field_Set(W(ctx, 0x83C01A98u), 0, 14, p[1]);
    Curve(ctx, 0x83C01A9Cu, p[2], s[0], s[1]);
    ISP_Field_Set(W(ctx, 0x83C01AA4u), 0, 10, p[3]);
    ISP_Field_Set(W(ctx, 0x83C01AA4u), 16, 10, p[4]);
    ISP_Field_Set(W(ctx, 0x83C01AA8u), 0, 10, p[5]);
    Curve(ctx, 0x83C01AACu, p[6], s[2], s[3]);
    ISP_Field_Set(W(ctx, 0x83C01AB4u), 0, 9, p[7]);
    ISP_Field_Set(W(ctx, 0x83C01AB4u), 16, 9, p[8]);
    ISP_Field_Set(W(ctx, 0x83C01AB8u), 0, 9, p[9]);
    ISP_Field_Set(W(ctx, 0x83C01ACCu), 0, 9, p[10]);
    // A tuned row beyond the table would read past it: the last row, reported once.
    u32 row = p[11];
    if (row > YNR_NLM_ROW_MAX) {
        if (obj->rowWarned == 0)
            YNR_LOG(LOG_LEVEL_WARN, "ynrNlmTable %u out of range, use %u", row, YNR_NLM_ROW_MAX);
        obj->rowWarned = 1;
        row = YNR_NLM_ROW_MAX;
    }
    // With immediate at 0 only the state and the four words change; the direct register writes are
    // left to the event path, which passes 1.
    Set_YNR_Weight_Lut(obj, 0, &row, W(ctx, ISP_YNR20_WEIGHTS), 0);
}

}  // namespace

s32 Set_YNR_Weight_Lut(isp_ynr20_t *pObj, u32 dirt, u32 *pValue, u32 *pWords, u8 immediate)
{
    if (pObj == nullptr || pValue == nullptr) return RET_BAD_VALUE;
    // A read is answered before pWords is checked, so a reader may pass null for the words.
    if (dirt != 0) {
        *pValue = pObj->weightRow;
        return RET_OK;
    }
    // The check comes before the first store: a refused row leaves weightRow and the words as they
    // were.
    if (*pValue > YNR_NLM_ROW_MAX || pWords == nullptr) return RET_BAD_VALUE;
    pObj->weightRow = *pValue;
    const u32 *row = YNR_QEL_NLM_WT_Table[*pValue];
    for (u32 k = 0; k < 4; ++k) {
        pWords[k] = 0;
        // Sixteen weights are packed four to a word, the lowest index in the lowest byte: weights
        // 1, 2, 3, 4 give 0x04030201.
        for (u32 j = 0; j < 4; ++j) pWords[k] |= (row[4 * k + j] & 0xFFu) << (8 * j);
    }
    if (immediate != 0)
        for (u32 k = 0; k < 4; ++k) ISP_Write_Register(ISP_YNR20_WEIGHTS + 4u * k, pWords[k]);
    return RET_OK;
}

s32 ISP_YNR20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &g_ynr20Desc, &mod);
    // The operations are hooked in only after a successful create, as mod is still null if it
    // failed early.
    if (ret != RET_OK) return ret;
    mod->Query = ISP_YNR20_Query;
    mod->Preinitial = ISP_YNR20_Preinitial;
    mod->Initial = ISP_YNR20_Initial;
    mod->Execute = ISP_YNR20_Execute;
    mod->Handle_Evt = ISP_YNR20_Handle_Evt;
    mod->Destroy = ISP_YNR20_Destroy;
    mod->Dumping = ISP_YNR20_Dumping;
    return RET_OK;
}

s32 ISP_YNR20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &g_ynr20Desc); }
s32 ISP_YNR20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &g_ynr20Desc); }

s32 ISP_YNR20_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || Obj(pCtx) == nullptr) return RET_BAD_VALUE;
    u32 *a90 = W(pCtx, ISP_YNR20_BASE);
    if (a90 == nullptr) return RET_BAD_VALUE;
    YNR_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    ISP_Field_Set(a90, 0, 1, 1);
    // Row 8 is the starting weight curve; it stays in force until Store or a weight event loads
    // another.
    u32 row = 8;
    Set_YNR_Weight_Lut(Obj(pCtx), 0, &row, W(pCtx, ISP_YNR20_WEIGHTS), 0);
    const s32 ret = ISP_Submod_Initial_Batch(pCtx, &g_ynr20Desc);
    YNR_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_YNR20_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr || Obj(pCtx) == nullptr) return RET_BAD_VALUE;
    const tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    // Without tuning data the request stays zeroed: no tables and no Store callback.
    isp_submod_exec_t ex = {};
    ex.skipIsNothingToDo = 0;
    if (tune != nullptr) {
        ex.tuneSwitch = tune->ynr.ynrTuneEnable;
        ex.key = tune->ynr.dynamicType != 0 ? pCtx->info->luxIndex : pCtx->info->triggerGain;
        ex.switchNum = 1;
        ex.switchTab[0] = {ISP_RC_Tab(tune->ynr.ynrSwitchTab), 4};
        ex.interpNum = 1;
        ex.interpTab[0] = {ISP_RC_Tab(tune->ynr.ynrInterpTab), 12};
        ex.Store = Store;
    }
    return ISP_Submod_Execute(pCtx, &g_ynr20Desc, &ex);
}

s32 ISP_YNR20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        YNR_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // Ids outside this block's range are no error: they return RET_OK with the event untouched.
    if (pEvt->evtId < 0x33B01u || pEvt->evtId > 0x33B13u) return RET_OK;
    return ISP_YNR20_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_YNR20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_YNR); }
s32 ISP_YNR20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &g_ynr20Desc, dumpMask); }
