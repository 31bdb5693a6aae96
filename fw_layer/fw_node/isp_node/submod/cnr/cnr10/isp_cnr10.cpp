// The chroma noise-reduction block.
#include "isp_cnr10.h"

#include "iq_utils.h"
#include "isp_common.h"
#include "isp_raw_corr.h"
#include "isp_submod_create.h"
#include "log.h"
#include "tune_params.h"

// Sets up and tunes the chroma noise-reduction block by editing words that W finds for a register
// address, and leaves the common steps to the ISP_Submod helpers, which receive this descriptor.
// Create must succeed first, since it installs the handlers in the module; Initial then sets the
// base bit and the image centre. On every Execute the tuning tables and the Store callback are
// packed into one request, and Store turns the resulting rows into register fields. Parameter
// events are filtered by id here and served by ISP_CNR10_API_Handle_Evt.
const isp_submod_desc_t g_cnr10Desc = {
    ISP_MOD_CNR, LOG_ISP_GROUP_CNR, LOG_ISP_GROUP_CNR, sizeof(isp_submod_t), ISP_CNR10_BASE, ISP_CNR10_REG_NUM,
    ISP_CNR10_REG_NUM, ISP_CNR10_REG_NUM, ISP_CNR10_BASE, 0,
};

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_CNR;
#define CNR_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

// Reads ctx->modules without a test, so callers check ctx first. The result can be null, which
// Centre and Initial test for.
u32 *W(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_CNR], addr); }

// A tuned curve: T2 = T3, knots clipped to max in fields of width bits.
void Curve(isp_ctx_t *ctx, u32 addr, u32 width, u32 max, u32 offset, u32 k1, u32 k2)
{
    // The offset is the curve's start, and k1 and k2 are the step codes of its rising and falling
    // segments. The first word takes T1 low and T2 from bit 16, the second T3 and T4 likewise.
    u32 t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    Four_To_Five_Curve(offset, k1, k2, &t1, &t2, &t3, &t4);
    // The limit is tighter than the field: 11 bits could hold 1500, but with max 1024 that knot is
    // stored as 1024.
    auto clip = [max](u32 t) { return t > max ? max : t; };
    u32 *lo = W(ctx, addr), *hi = W(ctx, addr + 4u);
    ISP_Field_Set(lo, 0, width, clip(t1));
    ISP_Field_Set(lo, 16, width, clip(t2));
    ISP_Field_Set(hi, 0, width, clip(t3));
    ISP_Field_Set(hi, 16, width, clip(t4));
}

// The indices follow the order in which Execute registers the tables: sw[0] is the switch row of
// 10 values, ip[0] the row of 24 and ip[1] the 33 radial entries. Each curve takes its start from
// ip[0] and a pair of step codes from sw[0], for example p[5] with s[2] and s[3]. Reordering a
// tuning table means changing these indices too.
void Store(isp_ctx_t *ctx, isp_submod_t *, const u32 (*sw)[ISP_SUBMOD_PARAM_MAX], const u32 (*ip)[ISP_SUBMOD_PARAM_MAX])
{
    const u32 *s = sw[0];
    const u32 *p = ip[0];
    ISP_Field_Set(W(ctx, 0x83C01A3Cu), 16, 14, p[0]);
    Curve(ctx, 0x83C01A40u, 11, 1024, p[1], s[0], s[1]);
    ISP_Field_Set(W(ctx, 0x83C01A48u), 0, 10, p[2]);
    ISP_Field_Set(W(ctx, 0x83C01A48u), 16, 10, p[3]);
    ISP_Field_Set(W(ctx, 0x83C01A4Cu), 0, 10, p[4]);
    Curve(ctx, 0x83C01A54u, 10, 512, p[5], s[2], s[3]);
    ISP_Field_Set(W(ctx, 0x83C01A4Cu), 16, 9, p[6]);
    ISP_Field_Set(W(ctx, 0x83C01A50u), 0, 9, p[7]);
    ISP_Field_Set(W(ctx, 0x83C01A50u), 16, 9, p[8]);
    Curve(ctx, 0x83C01A5Cu, 11, 1024, p[9], s[4], s[5]);
    ISP_Field_Set(W(ctx, 0x83C01A64u), 0, 9, p[10]);
    ISP_Field_Set(W(ctx, 0x83C01A64u), 16, 9, p[11]);
    ISP_Field_Set(W(ctx, 0x83C01A68u), 0, 9, p[12]);
    ISP_Field_Set(W(ctx, 0x83C019F4u), 16, 10, p[13]);
    ISP_Field_Set(W(ctx, 0x83C019F4u), 0, 16, p[14]);
    ISP_Field_Set(W(ctx, 0x83C019F0u), 4, 4, p[15]);
    Curve(ctx, 0x83C01A70u, 11, 1024, p[16], s[6], s[7]);
    ISP_Field_Set(W(ctx, 0x83C01A68u), 16, 9, p[17]);
    ISP_Field_Set(W(ctx, 0x83C01A6Cu), 0, 9, p[18]);
    ISP_Field_Set(W(ctx, 0x83C01A6Cu), 16, 9, p[19]);
    Curve(ctx, 0x83C01A78u, 11, 1024, p[20], s[8], s[9]);
    ISP_Field_Set(W(ctx, 0x83C01A80u), 0, 9, p[21]);
    ISP_Field_Set(W(ctx, 0x83C01A80u), 16, 9, p[22]);
    ISP_Field_Set(W(ctx, 0x83C01A84u), 0, 9, p[23]);
    // The last radial word is 0x83C019FC + 4 * 16 = 0x83C01A3C, which already holds p[0] from bit
    // 16 up. The packing touches only bits 0-11 of that word, so p[0] survives.
    ISP_CNR10_Pack_Radial(W(ctx, ISP_CNR10_RADIAL), ip[1]);
}

}  // namespace

void ISP_CNR10_Pack_Radial(u32 *pWords, const u32 *pEntries)
{
    // The caller must supply 17 words and 33 entries; a null on either side leaves everything
    // unchanged.
    if (pWords == nullptr || pEntries == nullptr) return;
    // Whole words are replaced here. An even entry must fit 16 bits, or its upper bits would be
    // ORed into the odd entry beside it.
    for (u32 k = 0; k < 16; ++k) pWords[k] = pEntries[2 * k] | pEntries[2 * k + 1] << 16;
    ISP_Field_Set(&pWords[16], 0, 12, pEntries[32]);
}

void ISP_CNR10_Centre(isp_ctx_t *pCtx)
{
    u32 *w = W(pCtx, ISP_CNR10_CENTRE);
    if (w == nullptr) return;
    // A 3840 x 2160 frame gives 1920 in bits 0-11 and 1080 in bits 16-27. Twelve bits hold a half
    // size up to 4095, so either dimension may reach 8191.
    ISP_Field_Set(w, 0, 12, ISP_Raw_Width(pCtx) >> 1);
    ISP_Field_Set(w, 16, 12, ISP_Raw_Height(pCtx) >> 1);
}

s32 ISP_CNR10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &g_cnr10Desc, &mod);
    // The module pointer is used only after success; on failure it may still be null.
    if (ret != RET_OK) return ret;
    mod->Query = ISP_CNR10_Query;
    mod->Preinitial = ISP_CNR10_Preinitial;
    mod->Initial = ISP_CNR10_Initial;
    mod->Execute = ISP_CNR10_Execute;
    mod->Handle_Evt = ISP_CNR10_Handle_Evt;
    mod->Destroy = ISP_CNR10_Destroy;
    mod->Dumping = ISP_CNR10_Dumping;
    return RET_OK;
}

s32 ISP_CNR10_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &g_cnr10Desc); }
s32 ISP_CNR10_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &g_cnr10Desc); }

s32 ISP_CNR10_Initial(isp_ctx_t *pCtx)
{
    // These tests come before W, which dereferences both the context and its module table.
    if (pCtx == nullptr || pCtx->modules[ISP_MOD_CNR] == nullptr) return RET_BAD_VALUE;
    u32 *w0 = W(pCtx, ISP_CNR10_BASE);
    if (w0 == nullptr) return RET_BAD_VALUE;
    CNR_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    ISP_Field_Set(w0, 0, 1, 1);
    ISP_CNR10_Centre(pCtx);
    const s32 ret = ISP_Submod_Initial_Batch(pCtx, &g_cnr10Desc);
    CNR_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_CNR10_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr || pCtx->modules[ISP_MOD_CNR] == nullptr) return RET_BAD_VALUE;
    // The centre depends on the frame size alone, so it is refreshed even when there is no tuning
    // data.
    if (ISP_Raw_Size_Changed(pCtx) != 0) ISP_CNR10_Centre(pCtx);
    const tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    isp_submod_exec_t ex = {};
    ex.skipIsNothingToDo = 1;
    // Without tuning data the request keeps its zeroed switch, table counts and Store, and is
    // still passed to the common Execute.
    if (tune != nullptr) {
        ex.tuneSwitch = tune->cnr.cnrTuneEnable;
        // A nonzero dynamicType selects the tables by lux index, zero by trigger gain.
        ex.key = tune->cnr.dynamicType != 0 ? pCtx->info->luxIndex : pCtx->info->triggerGain;
        ex.switchNum = 1;
        // The lengths 10, 24 and 33 must cover the highest indices used by Store and the radial
        // packing: s[9], p[23] and pEntries[32].
        ex.switchTab[0] = {ISP_RC_Tab(tune->cnr.cnrSwitchTab), 10};
        ex.interpNum = 2;
        ex.interpTab[0] = {ISP_RC_Tab(tune->cnr.cnrInterpTab), 24};
        ex.interpTab[1] = {ISP_RC_Tab(tune->cnr.cnrRadialLutTab), 33};
        ex.Store = Store;
    }
    return ISP_Submod_Execute(pCtx, &g_cnr10Desc, &ex);
}

s32 ISP_CNR10_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        CNR_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // An id outside this range is not an error: it returns RET_OK with the event untouched.
    if (pEvt->evtId < 0x30B01u || pEvt->evtId > 0x30B26u) return RET_OK;
    return ISP_CNR10_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_CNR10_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_CNR); }
s32 ISP_CNR10_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &g_cnr10Desc, dumpMask); }
