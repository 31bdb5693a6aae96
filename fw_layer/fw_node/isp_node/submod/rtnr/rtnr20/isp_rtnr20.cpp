// The raw noise-reduction block.
#include "isp_rtnr20.h"

#include <array>
#include <cmath>

#include "iq_utils.h"
#include "isp_common.h"
#include "isp_hw_if.h"
#include "isp_raw_corr.h"
#include "isp_submod_create.h"
#include "isp_const_math.h"
#include "log.h"
#include "tune_params.h"

// Fills a register image for raw noise reduction from tuning tables and the frame size. Initial
// sets bypass and defaults, then Execute runs for each frame: it releases the bypass after the
// first frames, refreshes the geometry on a size change and passes the table descriptions to the
// common ISP_Submod_Execute along with Store, the callback that spreads the tuned values over the
// words. The weight curves are computed at compile time, and one selected row is packed into four
// words. The object remembers that row and the unscaled ratio so that events can work with them
// later.
const isp_submod_desc_t g_rtnr20Desc = {
    ISP_MOD_RTNR, LOG_ISP_GROUP_RTNR, LOG_ISP_GROUP_RTNR, sizeof(isp_rtnr20_t), ISP_RTNR20_BASE, ISP_RTNR20_REG_NUM,
    ISP_RTNR20_REG_NUM, ISP_RTNR20_REG_NUM, 0, 0,
};

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_RTNR;
// First of the four weight words. It must agree with the address Nlm_Evt uses, since both paths
// fill the same words.
constexpr u32 k_weights = 0x83C00F70u;
constexpr u32 k_frameBypassed = 10u;  // frames up to this one run bypassed
#define RTNR_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

// Builds row r as a Gaussian with sigma 0.3 * r, scaled to 64 at k = 0 and rounded to nearest. Row
// 8 has sigma 2.4, so k = 1 gives 64 * exp(-1 / 11.52) = 58.7, stored as 59.
constexpr std::array<std::array<u32, 16>, RNR_NLM_ROWS> Make_Weights()
{
    std::array<std::array<u32, 16>, RNR_NLM_ROWS> t{};
    for (u32 r = 0; r < RNR_NLM_ROWS; ++r)
        for (u32 k = 0; k < 16; ++k) {
            // Sigma would be 0 here and the exponent a division by zero, so the row is set
            // directly: only the centre has weight.
            if (r == 0) {
                t[r][k] = k == 0 ? 64u : 0u;
            } else if (r == RNR_NLM_ROW_MAX) {
                // The last row is flat, the limit of an ever wider curve; the formula would still
                // fall off slightly, as row 99 ends at 56.
                t[r][k] = 64u;
            } else {
                const double s = 0.3 * r;
                const double v = 64.0 * Const_Exp_Neg(-static_cast<double>(k * k) / (2.0 * s * s));
                t[r][k] = static_cast<u32>(v + 0.5);
            }
        }
    return t;
}
constexpr auto k_weightTable = Make_Weights();
// Pins sample entries at compile time, so a change in Const_Exp_Neg or in the rounding breaks the
// build instead of silently altering the filter.
static_assert(k_weightTable[8][1] == 59 && k_weightTable[8][7] == 1 && k_weightTable[8][8] == 0);
static_assert(k_weightTable[16][15] == 0 && k_weightTable[99][15] == 56);

isp_rtnr20_t *Obj(isp_ctx_t *ctx) { return reinterpret_cast<isp_rtnr20_t *>(ctx->modules[ISP_MOD_RTNR]); }
// Gives the image word for a register address; writing through it does not touch the hardware.
u32 *W(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Word(ctx, ctx->modules[ISP_MOD_RTNR], addr); }

// Knots of a curve clipped to max into two words (first knot pair, second knot pair).
void Store_Knots(u32 *lo, u32 *hi, u32 width, u32 max, u32 t1, u32 t2, u32 t3, u32 t4)
{
    // The clip comes before the field write because a knot can exceed what the hardware range
    // allows: 13 bits could hold 8191, but those curves stop at 4096.
    ISP_Field_Set(lo, 0, width, t1 > max ? max : t1);
    ISP_Field_Set(lo, 16, width, t2 > max ? max : t2);
    ISP_Field_Set(hi, 0, width, t3 > max ? max : t3);
    ISP_Field_Set(hi, 16, width, t4 > max ? max : t4);
}

// Turns an offset and two slopes into four knots and stores them in the word at addr and the one
// after it.
void Curve(isp_ctx_t *ctx, u32 addr, u32 offset, u32 k1, u32 k2)
{
    u32 t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    Four_To_Five_Curve(offset, k1, k2, &t1, &t2, &t3, &t4);
    Store_Knots(W(ctx, addr), W(ctx, addr + 4u), 13, 4096, t1, t2, t3, t4);
}

// Packs three 9-bit values at bits 0, 9 and 18, a layout shared by all the three-value words of
// this block.
void Three(u32 *w, u32 a, u32 b, u32 c)
{
    ISP_Field_Set(w, 0, 9, a);
    ISP_Field_Set(w, 9, 9, b);
    ISP_Field_Set(w, 18, 9, c);
}

// Callback given to ISP_Submod_Execute. The indices follow the tables set up in Execute: sw[0]
// holds 6 switched values, ip[0] 33 interpolated parameters and ip[1] 33 radial points. A change
// to a table's column order or count must be made in both places.
void Store(isp_ctx_t *ctx, isp_submod_t *mod, const u32 (*sw)[ISP_SUBMOD_PARAM_MAX],
           const u32 (*ip)[ISP_SUBMOD_PARAM_MAX])
{
    auto *obj = reinterpret_cast<isp_rtnr20_t *>(mod);
    const u32 *s = sw[0];
    const u32 *p = ip[0];
    const u32 *radial = ip[1];
    ISP_Field_Set(W(ctx, 0x83C00EF8u), 16, 14, p[0]);
    ISP_Field_Set(W(ctx, 0x83C00F0Cu), 0, 14, p[5]);
    ISP_Field_Set(W(ctx, 0x83C00F34u), 0, 9, p[17]);
    ISP_Field_Set(W(ctx, 0x83C00F58u), 0, 9, p[18]);
    ISP_Field_Set(W(ctx, 0x83C00F5Cu), 0, 14, p[19]);
    ISP_Field_Set(W(ctx, 0x83C00F5Cu), 16, 14, p[20]);
    // Valid as it stands outside HDR; the HDR branch below overwrites the same bits with the
    // scaled ratio.
    ISP_Field_Set(W(ctx, 0x83C00F80u), 0, 6, p[21]);
    const bool hdr = ctx->info->hdrMode != 0;
    if (hdr) {
        ISP_Field_Set(W(ctx, 0x83C00EF8u), 0, 12, ISP_Raw_L2q_Level(ctx));
        // Keeps the ratio before scaling, since the register then holds only the scaled result and
        // Ratio_Evt needs the original.
        obj->ratioParam = p[21];
        const double f = ISP_Raw_Sqrt_Ratio_Factor(ISP_Raw_Cmb_Ratio(ctx));
        ISP_Field_Set(W(ctx, 0x83C00F80u), 0, 6, ISP_Raw_Sqrt_Ratio_Field(p[21], f));
    } else {
        u32 blc[4];
        ISP_Raw_Blc_Levels(ctx, blc);
        // Averages the four levels and drops 8 bits in a single shift: four levels of 65536 sum to
        // 262144, and >> 10 gives 256.
        ISP_Field_Set(W(ctx, 0x83C00EF8u), 0, 12, (blc[0] + blc[1] + blc[2] + blc[3]) >> 10);
    }
    u32 *rad = W(ctx, 0x83C00F88u);
    // Packs 33 points of 10 bits, two per word, into 16 words; the odd last point gets word 17,
    // which is also the last word of the block's 55.
    for (u32 k = 0; k < 16; ++k) rad[k] = (radial[2 * k] & 0x3FFu) | (radial[2 * k + 1] & 0x3FFu) << 16;
    rad[16] = radial[32] & 0x3FFu;
    Curve(ctx, 0x83C00EFCu, p[1], s[0], s[1]);
    ISP_Field_Set(W(ctx, 0x83C00F04u), 0, 12, p[2]);
    ISP_Field_Set(W(ctx, 0x83C00F04u), 16, 12, p[3]);
    ISP_Field_Set(W(ctx, 0x83C00F08u), 0, 12, p[4]);
    Curve(ctx, 0x83C00F10u, p[6], s[2], s[3]);
    ISP_Field_Set(W(ctx, 0x83C00F18u), 0, 14, p[7]);
    ISP_Field_Set(W(ctx, 0x83C00F18u), 16, 14, p[8]);
    ISP_Field_Set(W(ctx, 0x83C00F1Cu), 0, 14, p[9]);
    Curve(ctx, 0x83C00F24u, p[10], s[4], s[5]);
    Three(W(ctx, 0x83C00F2Cu), p[11], p[12], p[13]);
    Three(W(ctx, 0x83C00F30u), p[14], p[15], p[16]);
    // A tuned row beyond the table would read past it: the last row, reported once.
    u32 row = p[22];
    if (row > RNR_NLM_ROW_MAX) {
        if (obj->rowWarned == 0)
            RTNR_LOG(LOG_LEVEL_WARN, "rnrNlmTable %u out of range, use %u", row, RNR_NLM_ROW_MAX);
        obj->rowWarned = 1;
        row = RNR_NLM_ROW_MAX;
    }
    // Fills only the image words (immediate is 0), unlike the event path, which also writes the
    // registers at once.
    Set_RNR_Weight_Lut(obj, 0, &row, W(ctx, k_weights), 0);
    Three(W(ctx, 0x83C00F48u), p[23], p[24], p[25]);
    Three(W(ctx, 0x83C00F54u), p[30], p[31], p[32]);
    u32 t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    // This curve takes four tuned parameters instead of an offset and two slopes, and its knots
    // are 12 bits wide, hence the clip at 4095.
    Four_To_Five_Curve_Ver2(p[26], p[27], p[28], p[29], &t1, &t2, &t3, &t4);
    Store_Knots(W(ctx, 0x83C00F4Cu), W(ctx, 0x83C00F50u), 12, 4095, t1, t2, t3, t4);
}

}  // namespace

// Copies the constexpr std::array into the plain array that the header declares. Ten groups of ten
// rows plus row 100 make the 101; changing RNR_NLM_ROWS means changing this list too.
const u32 RNR_QEL_NLM_WT_Table[RNR_NLM_ROWS][16] = {
#define RNR_ROW(r)                                                                                                  \
    {k_weightTable[r][0],  k_weightTable[r][1],  k_weightTable[r][2],  k_weightTable[r][3],  k_weightTable[r][4],  \
     k_weightTable[r][5],  k_weightTable[r][6],  k_weightTable[r][7],  k_weightTable[r][8],  k_weightTable[r][9],  \
     k_weightTable[r][10], k_weightTable[r][11], k_weightTable[r][12], k_weightTable[r][13], k_weightTable[r][14], \
     k_weightTable[r][15]}
#define RNR_ROWS10(b) \
    RNR_ROW(b), RNR_ROW(b + 1), RNR_ROW(b + 2), RNR_ROW(b + 3), RNR_ROW(b + 4), RNR_ROW(b + 5), RNR_ROW(b + 6), \
        RNR_ROW(b + 7), RNR_ROW(b + 8), RNR_ROW(b + 9)
    RNR_ROWS10(0), RNR_ROWS10(10), RNR_ROWS10(20), RNR_ROWS10(30), RNR_ROWS10(40), RNR_ROWS10(50), RNR_ROWS10(60),
    RNR_ROWS10(70), RNR_ROWS10(80), RNR_ROWS10(90), RNR_ROW(100),
#undef RNR_ROWS10
#undef RNR_ROW
};

s32 Set_RNR_Weight_Lut(isp_rtnr20_t *pObj, u32 dirt, u32 *pValue, u32 *pWords, u8 immediate)
{
    if (pObj == nullptr || pValue == nullptr) return RET_BAD_VALUE;
    // Comes before the check of pWords, so a reader may pass null for the words.
    if (dirt != 0) {
        *pValue = pObj->weightRow;
        return RET_OK;
    }
    // Rejects a bad row before anything is stored, so on failure the remembered row and the image
    // stay in step.
    if (*pValue > RNR_NLM_ROW_MAX || pWords == nullptr) return RET_BAD_VALUE;
    pObj->weightRow = *pValue;
    const u32 *row = RNR_QEL_NLM_WT_Table[*pValue];
    for (u32 k = 0; k < 4; ++k) {
        pWords[k] = 0;
        // Lowest entry in the lowest byte: row 8 starts 64, 59, 45, 29, which gives 0x1D2D3B40 as
        // the first word.
        for (u32 j = 0; j < 4; ++j) pWords[k] |= (row[4 * k + j] & 0xFFu) << (8 * j);
    }
    if (immediate != 0)
        for (u32 k = 0; k < 4; ++k) ISP_Write_Register(k_weights + 4u * k, pWords[k]);
    return RET_OK;
}

void ISP_RTNR20_Geometry(isp_ctx_t *pCtx)
{
    u32 *f80 = W(pCtx, 0x83C00F80u), *f84 = W(pCtx, 0x83C00F84u);
    if (f80 == nullptr || f84 == nullptr) return;
    // Clipping to 14 bits matches the field and also bounds the sum of squares at 536805378, which
    // fits a u32. The lower limit of 1 keeps an unset size from giving zero.
    const u32 hw = static_cast<u32>(Clip(static_cast<s32>(ISP_Raw_Width(pCtx) >> 1), 1, 16383));
    const u32 hh = static_cast<u32>(Clip(static_cast<s32>(ISP_Raw_Height(pCtx) >> 1), 1, 16383));
    // Half diagonal, truncated: 3840 x 2160 gives 1920 and 1080, so 2202.
    const u32 d = static_cast<u32>(std::sqrt(static_cast<double>(hw * hw + hh * hh)));
    ISP_Field_Set(f84, 16, 14, hw);
    ISP_Field_Set(f84, 0, 14, hh);
    ISP_Field_Set(f80, 8, 4, static_cast<u32>(Clip(Get_Bit_Depth(d), 1, 15)));
}

s32 ISP_RTNR20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &g_rtnr20Desc, &mod);
    if (ret != RET_OK) return ret;
    // Hooks are set only after a successful create, because mod stays null otherwise.
    mod->Query = ISP_RTNR20_Query;
    mod->Preinitial = ISP_RTNR20_Preinitial;
    mod->Initial = ISP_RTNR20_Initial;
    mod->Execute = ISP_RTNR20_Execute;
    mod->Handle_Evt = ISP_RTNR20_Handle_Evt;
    mod->Destroy = ISP_RTNR20_Destroy;
    mod->Dumping = ISP_RTNR20_Dumping;
    return RET_OK;
}

s32 ISP_RTNR20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &g_rtnr20Desc); }
s32 ISP_RTNR20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &g_rtnr20Desc); }

s32 ISP_RTNR20_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr || Obj(pCtx) == nullptr) return RET_BAD_VALUE;
    u32 *ef0 = W(pCtx, 0x83C00EF0u);
    if (ef0 == nullptr) return RET_BAD_VALUE;
    RTNR_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    // The hardware starts bypassed whatever the switch says.
    ISP_Field_Set(ef0, 3, 1, 1);
    // Defaults go into the image before ISP_Submod_Initial_Batch is called at the end; a field set
    // after that call would miss it.
    ISP_Field_Set(W(pCtx, 0x83C00F68u), 0, 14, 19);
    Three(W(pCtx, 0x83C00F48u), 256, 256, 256);
    u32 *f4c = W(pCtx, 0x83C00F4Cu), *f50 = W(pCtx, 0x83C00F50u);
    Store_Knots(f4c, f50, 12, 4095, 0, 32, 32, 64);
    Three(W(pCtx, 0x83C00F54u), 0, 0, 0);
    u32 row = 8;
    Set_RNR_Weight_Lut(Obj(pCtx), 0, &row, W(pCtx, k_weights), 0);
    ISP_Field_Set(ef0, 2, 1, pCtx->info->hdrMode != 0 ? 1u : 0u);
    ISP_RTNR20_Geometry(pCtx);
    const s32 ret = ISP_Submod_Initial_Batch(pCtx, &g_rtnr20Desc);
    RTNR_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return ret;
}

s32 ISP_RTNR20_Execute(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr || Obj(pCtx) == nullptr) return RET_BAD_VALUE;
    // Frames up to 10 keep the bypass bit set by Initial; from frame 11 on it follows the
    // requested mode, so a later mode change is picked up at the next frame.
    if (pCtx->frameNum > k_frameBypassed)
        ISP_Field_Set(W(pCtx, 0x83C00EF0u), 3, 1, ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_RTNR));
    if (ISP_Raw_Size_Changed(pCtx) != 0) ISP_RTNR20_Geometry(pCtx);
    const tune_isp_params_t *tune = pCtx->info->pTuneIsp;
    // Zeroed so that without tuning data the switch stays 0 and Store stays null; the common
    // execute still runs.
    isp_submod_exec_t ex = {};
    ex.skipIsNothingToDo = 1;
    if (tune != nullptr) {
        // The total gain is the key for both kinds of table: the switch table gives the curve
        // slopes, the other two the interpolated values.
        ex.tuneSwitch = tune->rnr.rnrTuneEnable;
        ex.key = pCtx->info->triggerGain;
        ex.switchNum = 1;
        ex.switchTab[0] = {ISP_RC_Tab(tune->rnr.rnrGainSwitchTab), 6};
        ex.interpNum = 2;
        ex.interpTab[0] = {ISP_RC_Tab(tune->rnr.rnrGainInterpTab), 33};
        ex.interpTab[1] = {ISP_RC_Tab(tune->rnr.rnrRadialLutTab), 33};
        ex.Store = Store;
    }
    return ISP_Submod_Execute(pCtx, &g_rtnr20Desc, &ex);
}

s32 ISP_RTNR20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        RTNR_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // Other ids (among them module type 43's) are marked handled without effect.
    if (pEvt->evtId < 0x32D01u || pEvt->evtId > 0x32D2Eu) return RET_OK;
    return ISP_RTNR20_API_Handle_Evt(pCtx, pEvt);
}

s32 ISP_RTNR20_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_RTNR); }
s32 ISP_RTNR20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &g_rtnr20Desc, dumpMask); }
