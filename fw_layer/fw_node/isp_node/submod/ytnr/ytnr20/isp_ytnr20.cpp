// The temporal noise-reduction block.
#include "isp_ytnr20.h"

#include "iq_utils.h"
#include "isp_common.h"
#include "isp_raw_corr.h"
#include "isp_submod_create.h"
#include "log.h"
#include "tune_params.h"

// The object is the plain common part: unlike the luma block, this one keeps no state of its own
// between frames.
const isp_submod_desc_t g_ytnr20Desc = {
    ISP_MOD_YTNR, LOG_ISP_GROUP_YTNR, LOG_ISP_GROUP_YTNR, sizeof(isp_submod_t), ISP_YTNR20_BASE, ISP_YTNR20_REG_NUM,
    ISP_YTNR20_REG_NUM, ISP_YTNR20_REG_NUM, ISP_YTNR20_BASE, 6,
};

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_YTNR;
#define YTNR_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

u32 *W(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_YTNR], addr); }
void Set(isp_ctx_t *ctx, u32 addr, u32 shift, u32 width, u32 value) { ISP_Field_Set(W(ctx, addr), shift, width, value); }

// Initial calls this once, and Execute calls it again when the raw size has changed, because the
// normaliser depends on nothing but the frame size.
void Norm(isp_ctx_t *ctx)
{
    u32 *w = W(ctx, ISP_YTNR20_NORM);
    if (w != nullptr) ISP_Field_Set(w, 0, 31, ISP_YTNR20_Area_Norm(ISP_Raw_Width(ctx), ISP_Raw_Height(ctx)));
}

// A tuned curve: T2 = T3, knots clipped to 0..max, in fields of the given width at bits 0 and 16.
void Curve(isp_ctx_t *ctx, u32 addr, u32 width, u32 max, u32 offset, u32 k1, u32 k2)
{
    u32 t[4] = {};
    Four_To_Five_Curve(offset, k1, k2, &t[0], &t[1], &t[2], &t[3]);
    // The clip comes before the writes because max can be lower than the field allows: the motion
    // curve stops at 256 in a 9-bit field that could hold 511.
    for (u32 &k : t) k = k > max ? max : k;
    Set(ctx, addr, 0, width, t[0]);
    Set(ctx, addr, 16, width, t[1]);
    Set(ctx, addr + 4u, 0, width, t[2]);
    Set(ctx, addr + 4u, 16, width, t[3]);
}

// The switched row supplies three pairs for the curves, s[0] to s[5], and the single bit s[6]; the
// interpolated row supplies p[0] to p[27]. These indexes must agree with the widths 7 and 28 given
// in Execute.
void Store(isp_ctx_t *ctx, isp_submod_t *, const u32 (*sw)[ISP_SUBMOD_PARAM_MAX],
           const u32 (*ip)[ISP_SUBMOD_PARAM_MAX])
{
    const u32 *s = sw[0];
    const u32 *p = ip[0];
    Set(ctx, 0x83C01870u, 5, 1, s[6]);
    Curve(ctx, 0x83C01874u, 10, 1023, p[0], s[0], s[1]);
    Set(ctx, 0x83C0187Cu, 0, 10, p[1]);
    Set(ctx, 0x83C0187Cu, 16, 10, p[2]);
    Set(ctx, 0x83C01880u, 0, 10, p[3]);
    Curve(ctx, 0x83C01884u, 10, 1023, p[4], s[2], s[3]);
    Set(ctx, 0x83C0188Cu, 0, 9, p[5]);
    Set(ctx, 0x83C0188Cu, 16, 9, p[6]);
    Set(ctx, 0x83C01890u, 0, 9, p[7]);
    Set(ctx, 0x83C01898u, 0, 10, p[8]);
    Set(ctx, 0x83C01898u, 16, 10, p[9]);
    // The index order is that of the tuning row, not of the registers: p[10] goes to a lower
    // address than p[8] and p[9].
    Set(ctx, 0x83C01894u, 0, 8, p[10]);
    Curve(ctx, 0x83C0189Cu, 9, 256, p[11], s[4], s[5]);
    Set(ctx, 0x83C018A4u, 0, 9, p[12]);
    Set(ctx, 0x83C018A4u, 16, 9, p[13]);
    Set(ctx, 0x83C018A8u, 0, 9, p[14]);
    Set(ctx, 0x83C018ACu, 0, 9, p[15]);
    Set(ctx, 0x83C018ACu, 16, 9, p[16]);
    // The third luma and third chroma motion weights share a word, so p[17] lands in the upper
    // half of the word that took p[14]. p[20] and p[23] pair up in the same way.
    Set(ctx, 0x83C018A8u, 16, 9, p[17]);
    Set(ctx, 0x83C018B0u, 0, 9, p[18]);
    Set(ctx, 0x83C018B0u, 16, 9, p[19]);
    Set(ctx, 0x83C018B4u, 0, 9, p[20]);
    Set(ctx, 0x83C018B8u, 0, 9, p[21]);
    Set(ctx, 0x83C018B8u, 16, 9, p[22]);
    Set(ctx, 0x83C018B4u, 16, 9, p[23]);
    Set(ctx, 0x83C018D8u, 0, 9, p[24]);
    Set(ctx, 0x83C018D4u, 0, 17, p[25]);
    Set(ctx, 0x83C018D8u, 16, 7, p[26]);
    Set(ctx, 0x83C018D0u, 16, 9, p[27]);
}

}  // namespace

u32 ISP_YTNR20_Area_Norm(u32 width, u32 height)
{
    // For 1920 x 1080 this is 120 * 67 = 8040 blocks of 16 x 16, the partial last row being
    // dropped, and the result is floor(2147483648 / 8040) = 267099. The product is taken in 64
    // bits so that large sides cannot overflow it.
    const u64 areas = static_cast<u64>(width >> 4) * (height >> 4);
    // The zero test keeps a side below 16 from causing a division by zero.
    return areas == 0 ? 0u : static_cast<u32>((1ull << 31) / areas);
}

s32 ISP_YTNR20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &g_ytnr20Desc, &mod);
    // On failure the status is passed on before mod is touched.
    if (ret != RET_OK) return ret;
    mod->Query = ISP_YTNR20_Query;
    mod->Preinitial = ISP_YTNR20_Preinitial;
    mod->Initial = ISP_YTNR20_Initial;
    mod->Execute = ISP_YTNR20_Execute;
    mod->Handle_Evt = ISP_YTNR20_Handle_Evt;
    mod->Destroy = ISP_YTNR20_Destroy;
    mod->Dumping = ISP_YTNR20_Dumping;
    return RET_OK;
}

s32 ISP_YTNR20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &g_ytnr20Desc); }
s32 ISP_YTNR20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &g_ytnr20Desc); }

s32 ISP_YTNR20_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->modules[ISP_MOD_YTNR] == nullptr) return RET_BAD_VALUE;
    YTNR_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    Set(pCtx, 0x83C01870u, 6, 1, 1);
    // These are the low nine bits; the global strength sits in the same word from bit 16 and is
    // left to Store and its event.
    Set(pCtx, 0x83C018D0u, 0, 9, 0);
    // The normaliser has to be set here, since Execute recomputes it only after a size change.
    Norm(pCtx);
    const s32 ret = ISP_Submod_Initial_Batch(pCtx, &g_ytnr20Desc);
    YTNR_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_YTNR20_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr || pCtx->modules[ISP_MOD_YTNR] == nullptr) return RET_BAD_VALUE;
    // This comes ahead of the tuning checks, so a new frame size is followed even when tuning is
    // off or has no data.
    if (ISP_Raw_Size_Changed(pCtx) != 0) Norm(pCtx);
    const tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    isp_submod_exec_t ex = {};
    ex.skipIsNothingToDo = 1;
    if (tune != nullptr) {
        // Any non-zero switch makes the result 0; only 1 applies the tables.
        ex.tuneSwitch = tune->tnr.tnrTuneEnable;
        // With a switch of 2, say, tuneSwitch is passed on but the table counts stay 0 and Store
        // stays null.
        if (tune->tnr.tnrTuneEnable == 1) {
            ex.key = tune->tnr.dynamicType != 0 ? pCtx->info->luxIndex : pCtx->info->triggerGain;
            ex.switchNum = 1;
            ex.switchTab[0] = {ISP_RC_Tab(tune->tnr.tnrSwitchTab), 7};
            ex.interpNum = 1;
            ex.interpTab[0] = {ISP_RC_Tab(tune->tnr.tnrInterpTab), 28};
            ex.Store = Store;
        }
    }
    return ISP_Submod_Execute(pCtx, &g_ytnr20Desc, &ex);
}

s32 ISP_YTNR20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        YTNR_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (pEvt->evtId < 0x33C01u || pEvt->evtId > 0x33C46u) return RET_OK;
    return ISP_YTNR20_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_YTNR20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_YTNR); }
s32 ISP_YTNR20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &g_ytnr20Desc, dumpMask); }
