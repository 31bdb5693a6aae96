// The gamma block with its software defog.
#include "isp_ggc20.h"

#include <cstring>

#include "calibration_params.h"
#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "os_utils.h"
#include "tune_params.h"

namespace {

// Programs the gamma curve registers each frame. Execute picks a calibration curve and, with defog
// on and a histogram at hand, runs three steps in order: the histogram is rebinned through that
// curve, a dark and a bright cut level are found and smoothed into nine points, and the curve is
// remapped through those points. The steps pass their results on in the GGC object, so the
// smoothed points and the last defog curve carry over between frames. Initial must set the points
// and allocate the curve before defog can run.
const isp_submod_desc_t k_desc = {
    ISP_MOD_GGC,        LOG_ISP_GROUP_GGC, LOG_ISP_GROUP_GGC, sizeof(isp_ggc20_t), ISP_GGC20_BASE, ISP_GGC20_REG_NUM,
    ISP_GGC20_REG_NUM, ISP_GGC20_REG_NUM, ISP_GGC20_LAST,    ISP_GGC20_BYPASS_SHIFT,
};
#define GGC_LOG(level, ...) ISP_SUBMOD_LOG(LOG_ISP_GROUP_GGC, level, __VA_ARGS__)

// Initial loads these levels into both cutX and cutY, so the remap starts as the identity.
// Afterwards only cutX follows the histogram, while cutY keeps these values as the output levels.
constexpr u32 k_levels[ISP_GGC20_CUTS] = {0, 512, 1024, 1536, 2048, 2560, 3072, 3584, 4095};

s32 Clip_S(s64 v, s64 lo, s64 hi) { return static_cast<s32>(v < lo ? lo : (v > hi ? hi : v)); }

// The 1024 luma counts lie at a fixed offset inside the current statistics buffer. Null means
// there is no buffer for this frame, which Execute takes as a reason to keep the last defog curve.
const u32 *Histogram(const isp_ctx_t *ctx)
{
    if (ctx->share == nullptr || ctx->share->pCurStatsBuf == nullptr || ctx->share->pCurStatsBuf->addr == 0)
        return nullptr;
    return reinterpret_cast<const u32 *>(ctx->share->pCurStatsBuf->addr + ISP_GGC20_HIST_OFFSET);
}

// The selection within the curves the calibration holds (at least one, at most the table's 20):
// tuning and calibration files are outside input.
u32 Limit_Selection(u32 sel, u32 validRows)
{
    u32 rows = validRows < ISP_GGC20_CURVE_ROWS ? validRows : ISP_GGC20_CURVE_ROWS;
    if (rows == 0) rows = 1;
    // With 5 valid rows a selection of 9 becomes 4; a row count of 0 still yields row 0.
    return sel < rows ? sel : rows - 1u;
}

// Two 12-bit points share a word, the even one in the low half: points 0x100 and 0x123 give
// 0x01230100. Point 128 has no partner, and writing word 64 whole clears the bypass bit stored
// there.
void Pack(u32 *words, const u32 *curve)
{
    for (u32 k = 0; k < 64; ++k) words[k] = (curve[2 * k] & 0xFFFu) | (curve[2 * k + 1] & 0xFFFu) << 16;
    words[64] = curve[128] & 0xFFFu;
}

}  // namespace

void ISP_Defog_Pre_Hist_Proc(isp_ggc20_t *pGgc, const u32 *pHist, const u32 *pBaseGammaTbl)
{
    if (pGgc == nullptr || pHist == nullptr || pBaseGammaTbl == nullptr) {
        GGC_LOG(LOG_LEVEL_ERR, "%s", "Err! pHist/pBaseGammaTbl Invalid Input ");
        return;
    }
    // Bin of every histogram level through the curve, first (the map is local, no allocation).
    u8 map[ISP_GGC20_HIST_BINS];
    // Each curve segment spans 8 histogram levels, so level 20 lies 4/8 of the way from point 2 to
    // point 3. Level 1023 reads point 128, so the table must hold all 129 points.
    for (u32 i = 0; i < ISP_GGC20_HIST_BINS; ++i) {
        const u32 j = i >> 3;
        const s32 f = static_cast<s32>(i & 7u);
        const s32 c0 = static_cast<s32>(pBaseGammaTbl[j]);
        const s32 c1 = static_cast<s32>(pBaseGammaTbl[j + 1]);
        const s64 v = c0 + (((static_cast<s64>(c1) - c0) * f) >> 3);
        // Scales 0..4095 to bins 0..64: 63 stays in bin 0, 64 goes to bin 1 and 4095 ends in bin
        // 64. The clip keeps the index inside defogHist for curve values out of range.
        map[i] = static_cast<u8>(Clip_S((v * 65) >> 12, 0, 64));
    }
    memset(pGgc->defogHist, 0, sizeof pGgc->defogHist);
    u64 total = 0;
    for (u32 i = 0; i < ISP_GGC20_HIST_BINS; ++i) {
        pGgc->defogHist[map[i]] += pHist[i];
        total += pHist[i];
    }
    pGgc->defogHistTotal = total;
}

void ISP_Defog_Hist_Cut_Calc(isp_ggc20_t *pGgc)
{
    if (pGgc == nullptr) return;
    const u64 total = pGgc->defogHistTotal;
    // Pixel counts to cut off at each end. A strength of 60 is 60/256, about 23 percent of the
    // pixels.
    const u64 tl = (total * pGgc->darkStrength) >> 8;
    const u64 th = (total * pGgc->brightStrength) >> 8;
    u64 S[ISP_GGC20_DEFOG_BINS];
    u64 acc = 0;
    for (u32 k = 0; k < ISP_GGC20_DEFOG_BINS; ++k) S[k] = (acc += pGgc->defogHist[k]);
    // L is the first bin at which the running sum reaches the dark share. 64 remains only if none
    // does, as with a strength above 256. An empty histogram has a share of 0 and stops at bin 0.
    s32 L = 64;
    for (u32 k = 0; k < ISP_GGC20_DEFOG_BINS; ++k)
        if (S[k] >= tl) {
            L = static_cast<s32>(k);
            break;
        }
    s32 U = 1;
    // Searches from the top for the highest bin whose tail, itself included, holds the bright
    // share. It ends at bin 1 because the tail sum reads S[k - 1].
    for (u32 k = 64; k >= 1; --k)
        if (S[64] - S[k - 1] >= th) {
            U = static_cast<s32>(k);
            break;
        }
    // Crossed or equal cuts are replaced by neighbours around their middle: L 40 and U 30 become
    // 35 and 36. With both at 64, U becomes 65 and the clip below brings it back to 64.
    if (L >= U) {
        L = (L + U) >> 1;
        U = L + 1;
    }
    u32 P[ISP_GGC20_CUTS];
    P[0] = static_cast<u32>(Clip_S(L, 0, 64)) * 64u;
    P[8] = static_cast<u32>(Clip_S(U, 0, 64)) * 64u;
    P[4] = (P[0] + P[8]) >> 1;
    P[2] = (P[0] + P[4]) >> 1;
    P[1] = (P[0] + P[2]) >> 1;
    P[3] = (P[2] + P[4]) >> 1;
    P[6] = (P[4] + P[8]) >> 1;
    P[7] = (P[6] + P[8]) >> 1;
    P[5] = (P[4] + P[7]) >> 1;
    const u32 ratio = pGgc->smoothRatio;
    for (u32 i = 0; i < ISP_GGC20_CUTS; ++i) {
        // Blends the previous points with the new ones to damp jumps between frames. With ratio
        // 100, an old 512 and a new 1024 give (100 * 512 + 156 * 1024) / 256 = 824. A ratio of 256
        // freezes the points.
        const u32 x = (ratio * pGgc->cutX[i] + (256u - ratio) * P[i]) >> 8;
        pGgc->cutX[i] = static_cast<u32>(Clip_S(static_cast<s32>(x), 0, 4095));
    }
}

void ISP_Defog_Update_Defog_Curve(isp_ggc20_t *pGgc, const u32 *pBaseGammaTbl)
{
    if (pGgc == nullptr || pGgc->defogCurve == nullptr || pBaseGammaTbl == nullptr) {
        GGC_LOG(LOG_LEVEL_ERR, "%s", "Err! GGC Invalid Input ");
        return;
    }
    u32 X[ISP_GGC20_CUTS], Y[ISP_GGC20_CUTS];
    for (u32 i = 0; i < ISP_GGC20_CUTS; ++i) {
        X[i] = pGgc->cutX[i] > 4095u ? 4095u : pGgc->cutX[i];
        Y[i] = pGgc->cutY[i] > 4095u ? 4095u : pGgc->cutY[i];
    }
    u32 *curve = pGgc->defogCurve;
    u32 k = 8;
    // Runs from the top down because each entry is limited by the one above it, and k then mostly
    // moves in one direction. Entry 0 is not written and keeps the zero from Initial.
    for (u32 n = ISP_GGC20_POINTS - 1; n >= 1; --n) {
        const u32 v = pBaseGammaTbl[n];
        u32 out;
        if (v < X[0]) {
            out = Y[0];
        } else if (v > X[8]) {
            out = Y[8];
        } else {
            while (k > 1 && v < X[k - 1]) --k;
            // A curve that rises again as n falls (not monotone) walks back up.
            while (k < 8 && v > X[k]) ++k;
            // Cut points can coincide when both cuts fall in the last bin; this branch avoids a
            // division by zero. Otherwise the value is interpolated: X 1000..1400, Y 1024..1536
            // and v 1100 give 1152.
            if (X[k - 1] == X[k])
                out = X[k];
            else
                out = (Y[k] * (v - X[k - 1]) + (X[k] - v) * Y[k - 1]) / (X[k] - X[k - 1]);
        }
        // Keeps the result from falling as n rises, even where the base curve is not monotone.
        if (n < ISP_GGC20_POINTS - 1 && out > curve[n + 1]) out = curve[n + 1];
        curve[n] = out;
    }
}

isp_ggc20_t *ISP_GGC20_Object(const isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return nullptr;
    isp_submod_t *mod = pCtx->modules[ISP_MOD_GGC];
    // Only GGC's own Create fills this Destroy slot, so the slot tells its object from a placeholder.
    return mod != nullptr && mod->Destroy == ISP_GGC20_Destroy ? reinterpret_cast<isp_ggc20_t *>(mod) : nullptr;
}

s32 ISP_GGC20_Get_Defog(const isp_ctx_t *pCtx, u8 *pEnable, u32 *pLocalStrength)
{
    const isp_ggc20_t *ggc = ISP_GGC20_Object(pCtx);
    if (pEnable != nullptr) *pEnable = ggc != nullptr ? ggc->defogEnable : 0u;
    if (pLocalStrength != nullptr) *pLocalStrength = ggc != nullptr ? ggc->localStrength : 0u;
    return ggc != nullptr ? RET_OK : RET_NOTHING_TO_DO;
}

s32 ISP_GGC20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    if (ret != RET_OK) return ret;
    mod->Query = ISP_GGC20_Query;
    mod->Preinitial = ISP_GGC20_Preinitial;
    mod->Initial = ISP_GGC20_Initial;
    mod->Execute = ISP_GGC20_Execute;
    mod->Handle_Evt = ISP_GGC20_Handle_Evt;
    // ISP_GGC20_Object recognises the block by this slot. Until it is set, Initial and Execute
    // return RET_BAD_VALUE.
    mod->Destroy = ISP_GGC20_Destroy;
    mod->Dumping = ISP_GGC20_Dumping;
    return RET_OK;
}

s32 ISP_GGC20_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_GGC20_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_GGC20_Initial(isp_ctx_t *pCtx)
{
    isp_ggc20_t *ggc = ISP_GGC20_Object(pCtx);
    if (ggc == nullptr) {
        GGC_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    ggc->smoothRatio = 100;
    ggc->darkStrength = 60;
    ggc->brightStrength = 60;
    ggc->localStrength = 50;
    for (u32 i = 0; i < ISP_GGC20_CUTS; ++i) ggc->cutX[i] = ggc->cutY[i] = k_levels[i];
    // A repeated Initial resets the cut points but reuses the curve it already has. If the
    // allocation fails, the settings above are in place and Execute runs without defog.
    if (ggc->defogCurve == nullptr) {
        ggc->defogCurve = static_cast<u32 *>(Mem_OS_Malloc(ISP_GGC20_POINTS * sizeof(u32)));
        if (ggc->defogCurve == nullptr) {
            GGC_LOG(LOG_LEVEL_ERR, "%s", "Err! Defog gamma mem alloc failed");
            return RET_FAILED;
        }
        memset(ggc->defogCurve, 0, ISP_GGC20_POINTS * sizeof(u32));
    }
    return RET_OK;
}

s32 ISP_GGC20_Execute(isp_ctx_t *pCtx)
{
    isp_ggc20_t *ggc = ISP_GGC20_Object(pCtx);
    if (ggc == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    u32 *words = ISP_Submod_Word(pCtx, &ggc->common, ISP_GGC20_BASE);
    if (words == nullptr) return RET_BAD_VALUE;
    const isp_info_t *info = pCtx->info;
    const tune_isp_params_t *tune = info->pTuneIsp;

    // 1: selection.
    if (tune != nullptr && tune->ggc.ggcTuneEnable == 1 && ISP_Submod_Get_Manual_Mode(pCtx, ISP_MOD_GGC) != 1)
        ggc->gammaSel = tune->ggc.ggcBasicSelection;
    const cal_tone_curve_tab_t *tab = info->pCalib != nullptr ? &info->pCalib->ggc.calToneCurveTab : nullptr;
    if (tab != nullptr) {
        // The limited value is stored back, so a later read event starts from the row really in
        // use.
        ggc->gammaSel = Limit_Selection(ggc->gammaSel, tab->validRowSize);
        const u32 *base = tab->calToneCurve[ggc->gammaSel];
        const u32 *packed = base;
        // 2-3: defog (counted as off when its curve could not be allocated).
        if (ggc->defogEnable == 1 && ggc->defogCurve != nullptr) {
            const u32 *hist = Histogram(pCtx);
            if (hist == nullptr) {
                // The last defog curve stays in use; before the first one the base curve.
                GGC_LOG(LOG_LEVEL_ERR, "%s", "Err! GGC Invalid Input ");
            } else {
                ISP_Defog_Pre_Hist_Proc(ggc, hist, base);
                ISP_Defog_Hist_Cut_Calc(ggc);
                ISP_Defog_Update_Defog_Curve(ggc, base);
                ggc->defogValid = 1;
            }
            if (ggc->defogValid != 0) packed = ggc->defogCurve;
        }
        // 4
        Pack(words, packed);
    } else {
        GGC_LOG(LOG_LEVEL_ERR, "%s", "Err! GGC Invalid Input ");
    }
    // Has to follow Pack, which overwrites the whole of word 64. Without calibration the curve
    // words keep their earlier content and are still sent with the current bypass.
    ISP_Field_Set(&words[64], ISP_GGC20_BYPASS_SHIFT, 1, ISP_Submod_Get_Bypass_Mode(pCtx, ISP_MOD_GGC));
    // 5
    return ISP_Append_Batch_Cmd(pCtx->execPool, pCtx->frameNum + pCtx->frameDelay, ISP_Hw_Delay(pCtx),
                                ISP_GGC20_REG_NUM, ISP_CMD_WRITE, ISP_GGC20_BASE, words, 0);
}

s32 ISP_GGC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    return ISP_Submod_Handle_Evt(pCtx, pEvt, &k_desc, ISP_GGC20_API_Handle_Evt);
}

s32 ISP_GGC20_Destroy(isp_ctx_t *pCtx)
{
    isp_ggc20_t *ggc = ISP_GGC20_Object(pCtx);
    // The object holds the pointer to the curve, so the curve is freed before the shared teardown
    // handles the object.
    if (ggc != nullptr) Mem_OS_Free(&ggc->defogCurve);
    return ISP_Submod_Destroy(pCtx, ISP_MOD_GGC);
}

s32 ISP_GGC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
