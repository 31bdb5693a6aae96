// The HDR motion-detection block.
#include "isp_mvd20.h"

#include "calibration_params.h"
#include "iq_utils.h"
#include "isp_common.h"
#include "isp_hw_if.h"
#include "isp_raw_corr.h"
#include "isp_submod_create.h"
#include "log.h"
#include "top/top20/isp_top20.h"
#include "tune_params.h"
#include "vin/vin20/isp_vin.h"

// Turns gain-dependent tuning values into MVD register fields and then balances two delays.
// Execute describes the tables to the shared submodule code and hands it Store, which fills the
// image words and ends by calling MVD20_Delay_Line_Pixel_Calculation. That function sums the delay
// of the image path's stages from the current TOP words, compares it with the motion path's own
// delay, and either programs the difference or switches the motion path off. TOP's image is
// therefore shared state here, and pMvdModDelay is a global that each calculation selects anew.
const isp_submod_desc_t g_mvd20Desc = {
    ISP_MOD_MVD, LOG_ISP_GROUP_MVD, LOG_ISP_GROUP_MVD, sizeof(isp_mvd20_t), ISP_MVD20_BASE, ISP_MVD20_REG_NUM,
    ISP_MVD20_REG_NUM, ISP_MVD20_REG_NUM, ISP_MVD20_BASE, 0,
};

// Index i above 0 gives the odd size 2i + 1, up to 15, the largest value of the 4-bit register
// fields; index 0 gives 0. The event code inverts this formula when it reads a kernel back, so the
// two must change together.
const u32 g_mvdKernel[MVD_KERNEL_NUM] = {0, 3, 5, 7, 9, 11, 13, 15};

// The three tables differ just in the lines of stage 7 and in the lines and pixels of stage 16.
// Row 17 is the motion path's own delay, 21 lines and 98 pixels, and is not a stage of the image
// path.
#define MVD_ROWS(l7, l16, p16)                                                                                      \
    {{0, 2, 16}, {1, 9, 49}, {2, 2, 17},  {3, 0, 4},  {4, 0, 2},   {5, 0, 19},  {6, 0, 7},   {7, l7, 33},   \
     {8, 4, 40}, {9, 0, 3},  {10, 0, 21}, {11, 0, 3}, {12, 0, 13}, {13, 0, 8}, {14, 0, 14}, {15, 0, 56}, \
     {16, l16, p16}, {17, 21, 98}}
const mvd_delay_row_t mvdModDelay1P[MVD_DELAY_ROWS] = MVD_ROWS(1, 4, 13);
const mvd_delay_row_t mvdModDelay2P[MVD_DELAY_ROWS] = MVD_ROWS(1, 4, 11);
const mvd_delay_row_t mvdModDelayLtdm[MVD_DELAY_ROWS] = MVD_ROWS(2, 8, 13);
#undef MVD_ROWS
const mvd_delay_desc_t mvdModDelayFor1P = {MVD_DELAY_ROWS, mvdModDelay1P};
const mvd_delay_desc_t mvdModDelayFor2P = {MVD_DELAY_ROWS, mvdModDelay2P};
const mvd_delay_desc_t mvdModDelayForLtdm = {MVD_DELAY_ROWS, mvdModDelayLtdm};
// Starting value; the delay calculation replaces it according to TOP's mode field before using it.
const mvd_delay_desc_t *pMvdModDelay = &mvdModDelayFor1P;

constexpr u32 k_top00 = 0x83C00000u, k_top04 = 0x83C00004u, k_top08 = 0x83C00008u, k_topD8 = 0x83C000D8u,
              k_topE8 = 0x83C000E8u;
// Each row gives the stage id, the counting bit (-1 when the stage is counted unconditionally),
// and the word and bit of its enable. The ids must have rows in the delay tables, as the caller
// ignores a failed lookup.
const mvd_stage_row_t g_mvdStages[MVD_STAGE_ROWS] = {
    {0, 7, k_top00, 10},   {1, 9, k_top00, 11},   {2, 11, k_top00, 12},  {3, -1, k_top00, 13}, {4, 12, k_top00, 14},
    {5, 13, k_top00, 15},  {6, 14, k_top00, 16},  {7, 15, k_top00, 17},  {8, -1, k_top00, 18}, {9, 16, k_top04, 0},
    {10, 17, k_top04, 1},  {11, 18, k_top04, 2},  {12, 20, k_top04, 3},  {13, 19, k_top04, 26}, {14, -1, k_top04, 5},
    {15, 21, k_top04, 4},  {16, 22, k_top04, 6},
};

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_MVD;
#define MVD_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

u32 *W(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_MVD], addr); }
// Looks in TOP's register image, whereas W looks in MVD's own.
u32 *Top(isp_ctx_t *ctx, u32 addr) { return Isp_Reg_Word(ISP_TOP20_Image(ctx), addr); }

void Store(isp_ctx_t *ctx, isp_submod_t *mod, const u32 (*sw)[ISP_SUBMOD_PARAM_MAX],
           const u32 (*ip)[ISP_SUBMOD_PARAM_MAX])
{
    auto *obj = reinterpret_cast<isp_mvd20_t *>(mod);
    const u32 *S = sw[0], *I = ip[0], *B = ip[1];
    MVD_LOG(LOG_LEVEL_DBG, "MVD IQ module mvdTuneEnable %d", ctx->info->pTuneIsp->mvd.mvdTuneEnable);
    u32 *w40 = W(ctx, 0x83C01840u), *w48 = W(ctx, 0x83C01848u), *w4c = W(ctx, 0x83C0184Cu);
    u32 *w50 = W(ctx, 0x83C01850u), *w54 = W(ctx, 0x83C01854u), *w58 = W(ctx, 0x83C01858u);
    u32 *w5c = W(ctx, 0x83C0185Cu), *w60 = W(ctx, 0x83C01860u);
    ISP_Field_Set(w40, 1, 3, S[0]);
    // S[1] and S[2] are kernel indexes, not sizes, so they pass through the kernel table first:
    // index 2 is stored as 5.
    ISP_Field_Set(w40, 12, 4, ISP_MVD20_Kernel(S[1]));
    ISP_Field_Set(w40, 4, 4, ISP_MVD20_Kernel(S[2]));
    ISP_Field_Set(w40, 16, 4, S[3]);
    // In HDR mode all four channels get the same level, cut to 12 bits. Otherwise each channel has
    // its own black level with 8 low bits dropped, so 16384 becomes 64, and the ratio field keeps
    // its earlier content.
    if (ctx->info->hdrMode != 0) {
        const u32 l = ISP_Raw_L2q_Level(ctx) & 0xFFFu;
        ISP_Field_Set(w48, 0, 12, l);
        ISP_Field_Set(w48, 16, 12, l);
        ISP_Field_Set(w4c, 0, 12, l);
        ISP_Field_Set(w4c, 16, 12, l);
        const double k = ISP_Raw_Sqrt_Ratio_Factor(ISP_Raw_Cmb_Ratio(ctx));
        ISP_Field_Set(w60, 16, 6, ISP_Raw_Sqrt_Ratio_Field(I[9], k));
        // Keeps the parameter before scaling by k, because the ratio event works from this value
        // as well as from the register field.
        obj->sqrtRatio = I[9];
    } else {
        ISP_Field_Set(w48, 0, 12, B[0] >> 8);
        ISP_Field_Set(w48, 16, 12, B[1] >> 8);
        ISP_Field_Set(w4c, 0, 12, B[2] >> 8);
        ISP_Field_Set(w4c, 16, 12, B[3] >> 8);
    }
    ISP_Field_Set(w50, 0, 5, I[1]);
    ISP_Field_Set(w50, 7, 9, I[2]);
    ISP_Field_Set(w50, 16, 12, I[0]);
    ISP_Field_Set(w5c, 0, 8, I[4]);
    ISP_Field_Set(w5c, 8, 8, I[5]);
    ISP_Field_Set(w5c, 16, 8, I[6]);
    u32 t[4] = {};
    Four_To_Five_Curve(I[3], S[4], S[5], &t[0], &t[1], &t[2], &t[3]);
    // The four curve values go into 12-bit fields, so anything above 4095 is held there instead of
    // losing its upper bits.
    for (u32 &v : t) v = v > 4095u ? 4095u : v;
    ISP_Field_Set(w54, 0, 12, t[0]);
    ISP_Field_Set(w54, 16, 12, t[1]);
    ISP_Field_Set(w58, 0, 12, t[2]);
    ISP_Field_Set(w58, 16, 12, t[3]);
    ISP_Field_Set(w60, 0, 8, I[8]);
    ISP_Field_Set(w60, 8, 8, I[7]);
    // The delays' outcome does not change the status.
    MVD20_Delay_Line_Pixel_Calculation(ctx);
}

}  // namespace

u32 ISP_MVD20_Kernel(u32 index) { return g_mvdKernel[index < MVD_KERNEL_NUM ? index : MVD_KERNEL_NUM - 1u]; }

// Adds to the caller's sums, so these must start at zero. The first matching row ends the search,
// and a failure leaves both sums as they were.
s32 MVD20_Delay_Line_Pixel_Accumulation(const mvd_delay_desc_t *pDesc, u32 id, u32 *lines, u32 *pixels)
{
    if (pDesc == nullptr || pDesc->table == nullptr || pDesc->rowNum == 0) return RET_BAD_VALUE;
    for (u32 i = 0; i < pDesc->rowNum; ++i) {
        if (pDesc->table[i].id != id) continue;
        *lines += pDesc->table[i].lines;
        *pixels += pDesc->table[i].pixels;
        return RET_OK;
    }
    MVD_LOG(LOG_LEVEL_WARN, "MVD20_Delay module not support ID %d %d", id, pDesc->rowNum - 1u);
    return RET_BAD_VALUE;
}

s32 MVD20_Delay_Line_Pixel_Calculation(isp_ctx_t *pCtx)
{
    // Nothing is changed until the context and all six register words are known to exist.
    if (pCtx == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    u32 *t00 = Top(pCtx, k_top00), *t04 = Top(pCtx, k_top04), *t08 = Top(pCtx, k_top08);
    const u32 *tD8 = Top(pCtx, k_topD8), *tE8 = Top(pCtx, k_topE8);
    u32 *w64 = W(pCtx, 0x83C01864u);
    if (t00 == nullptr || t04 == nullptr || t08 == nullptr || tD8 == nullptr || tE8 == nullptr || w64 == nullptr)
        return RET_BAD_VALUE;
    const u32 mode = *tD8 & 0x1Fu;
    // Has to come before any summing, since both the path and the motion delay are read through
    // this pointer. Modes other than 1 and 2 use the 1P table.
    pMvdModDelay = mode == 1 ? &mvdModDelayFor2P : mode == 2 ? &mvdModDelayForLtdm : &mvdModDelayFor1P;
    u32 pathL = 0, pathP = 0;
    for (const mvd_stage_row_t &s : g_mvdStages) {
        // An uncounted stage adds nothing, not even the single pixel of a counted but disabled
        // one.
        if (s.countedBit >= 0 && ((*tE8 >> s.countedBit) & 1u) == 0) continue;
        // Any address other than k_top00 is read from the k_top04 word, so a stage enabled from a
        // third register would need another case here.
        const u32 en = s.enableAddr == k_top00 ? *t00 : *t04;
        if (((en >> s.enableBit) & 1u) != 0)
            MVD20_Delay_Line_Pixel_Accumulation(pMvdModDelay, s.id, &pathL, &pathP);
        else
            pathP += 1;
    }
    u32 mvL = 0, mvP = 0;
    MVD20_Delay_Line_Pixel_Accumulation(pMvdModDelay, MVD_MOTION_STAGE, &mvL, &mvP);
    // The motion path can be delayed but not advanced, so it runs only when the image path is at
    // least as long, lines first and pixels on a tie. With all stages counted and enabled in the
    // 1P table the path is 22 lines and 318 pixels against 21 and 98, giving a delay of 1 line and
    // 220 pixels.
    if (pathL > mvL || (pathL == mvL && pathP >= mvP)) {
        u32 lineDelay = (pathL - mvL) & 0xFFu;
        u32 pixDelay = (pathP - mvP) & 0xFFFFu;
        // Borrows one line when the pixel part would be negative: 22 lines and 50 pixels against
        // 21 and 98 at a width of 1920 gives 0 lines and 1872 pixels. The outer condition
        // guarantees that pathL exceeds mvL here, so the subtraction of 1 can't wrap.
        if (pathP < mvP) {
            lineDelay = (pathL - mvL - 1u) & 0xFFu;
            pixDelay = (pathP - mvP + pCtx->info->inWidth) & 0xFFFFu;
        }
        ISP_Field_Set(w64, 16, 8, lineDelay);
        ISP_Field_Set(w64, 0, 16, pixDelay);
        // The delays above are refreshed on each call, while TOP is touched just when the motion
        // path changes from off to on.
        if ((*t08 & (1u << 9)) != 0) return RET_OK;
        *t08 |= 1u << 9;
        ISP_Write_Register(k_top08, *t08);
        if ((*t04 & (1u << 6)) != 0) {
            *t04 &= ~(1u << 6);
            ISP_Write_Register(k_top04, *t04);
        }
        MVD_LOG(LOG_LEVEL_CFG, "enable mvd, path/mv Ln %d/%d, Pix %d/%d, top00/04/08/e8 %x/%x/%x /%x", pathL, mvL, pathP,
                mvP, *t00, *t04, *t08, *tE8);
        return RET_OK;
    }
    // Already off: neither TOP nor the delay fields change, and the fields keep their last values.
    if ((*t08 & (1u << 9)) == 0) return RET_OK;
    *t08 &= ~(1u << 9);
    ISP_Write_Register(k_top08, *t08);
    if ((*t04 & (1u << 6)) != 0) {
        *t04 &= ~(1u << 6);
        ISP_Write_Register(k_top04, *t04);
    }
    // The exclamation mark in the message shows which comparison failed, the lines here or the
    // pixels on equal lines below.
    if (pathL < mvL)
        MVD_LOG(LOG_LEVEL_CFG, "disable mvd, path/mv Ln! %d/%d, Pix %d/%d, top00/04/08/e8 %x/%x/%x /%x", pathL, mvL,
                pathP, mvP, *t00, *t04, *t08, *tE8);
    else
        MVD_LOG(LOG_LEVEL_CFG, "disable mvd, path/mv Ln %d/%d, Pix! %d/%d, top00/04/08/e8 %x/%x/%x /%x", pathL, mvL,
                pathP, mvP, *t00, *t04, *t08, *tE8);
    return RET_OK;
}

s32 ISP_MVD20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &g_mvd20Desc, &mod);
    // Without an object there is nothing to attach the handlers to.
    if (ret != RET_OK) return ret;
    mod->Query = ISP_MVD20_Query;
    mod->Preinitial = ISP_MVD20_Preinitial;
    mod->Initial = ISP_MVD20_Initial;
    mod->Stream_On = ISP_MVD20_Stream_On;
    mod->Execute = ISP_MVD20_Execute;
    mod->Handle_Evt = ISP_MVD20_Handle_Evt;
    mod->Destroy = ISP_MVD20_Destroy;
    mod->Dumping = ISP_MVD20_Dumping;
    return RET_OK;
}

s32 ISP_MVD20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &g_mvd20Desc); }
s32 ISP_MVD20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &g_mvd20Desc); }

s32 ISP_MVD20_Initial(isp_ctx_t *pCtx)
{
    // Lives until the function returns, so it spans the later read of VIN's image.
    isp_vin_image_lock vinLock;
    if (pCtx == nullptr || pCtx->info == nullptr || pCtx->modules[ISP_MOD_MVD] == nullptr) return RET_BAD_VALUE;
    u32 *w40 = W(pCtx, 0x83C01840u), *w44 = W(pCtx, 0x83C01844u), *w60 = W(pCtx, 0x83C01860u);
    if (w40 == nullptr || w44 == nullptr || w60 == nullptr) return RET_BAD_VALUE;
    MVD_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    // Follows the HDR mode at initialisation; the event 0x3231B can change the same bit
    // afterwards.
    ISP_Field_Set(w60, 22, 1, pCtx->info->hdrMode != 0 ? 1u : 0u);
    ISP_Field_Set(w40, 0, 1, 1);
    const tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    // Without tuning data the three conversion coefficients keep what the image already holds.
    if (tune != nullptr) {
        ISP_Field_Set(w40, 20, 9, tune->mvd.mvdPipeABRGB2YCR);
        ISP_Field_Set(w44, 0, 9, tune->mvd.mvdPipeABRGB2YCG);
        ISP_Field_Set(w44, 16, 9, tune->mvd.mvdPipeABRGB2YCB);
    }
    const u32 *vin = Isp_Reg_Word(ISP_VIN_Image(pCtx), 0x83C00AE8u);
    // Stores the complement of the two low bits of the VIN word, so 01 becomes 10; a missing word
    // gives 0.
    ISP_Field_Set(w40, 30, 2, vin != nullptr ? ~*vin : 0u);
    const s32 ret = ISP_Submod_Initial_Batch(pCtx, &g_mvd20Desc);
    MVD_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_MVD20_Stream_On(isp_ctx_t *pCtx)
{
    (void)pCtx;
    MVD_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    MVD_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return RET_OK;
}

s32 ISP_MVD20_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    const tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    const calibration_params_t *cal = ISP_Raw_Calib(pCtx);
    isp_submod_exec_t ex = {};
    ex.skipIsNothingToDo = 1;
    // Without tuning data the request stays empty: no tables and no Store, hence no delay
    // calculation from this call.
    if (tune != nullptr) {
        ex.tuneSwitch = tune->mvd.mvdTuneEnable;
        ex.key = pCtx->info->triggerGain;
        ex.switchNum = 1;
        ex.switchTab[0] = {ISP_RC_Tab(tune->mvd.mvdGainSwitchTab), 6};
        ex.interpNum = 2;
        ex.interpTab[0] = {ISP_RC_Tab(tune->mvd.mvdGainInterpTab), 10};
        // Black levels come from the BLC tuning when that is enabled and from calibration
        // otherwise. Store uses them outside HDR mode.
        ex.interpTab[1] = {tune->blc.blcTuneEnable != 0 ? ISP_RC_Tab(tune->blc.blcGainInterpTab)
                                                         : ISP_RC_Tab(cal->blc.calBlcGainTab),
                           20};
        ex.Store = Store;
    }
    return ISP_Submod_Execute(pCtx, &g_mvd20Desc, &ex);
}

s32 ISP_MVD20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        MVD_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // Ids outside MVD's range are accepted silently, with the event left untouched.
    if (pEvt->evtId < 0x32301u || pEvt->evtId > 0x3231Cu) return RET_OK;
    return ISP_MVD20_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_MVD20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_MVD); }
s32 ISP_MVD20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &g_mvd20Desc, dumpMask); }
