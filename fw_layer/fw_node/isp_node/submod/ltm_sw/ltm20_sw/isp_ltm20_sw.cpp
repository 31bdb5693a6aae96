// The software local tone-mapping loop.
#include "isp_ltm20_sw.h"

#include <atomic>
#include <cstring>

#include "iq_utils.h"
#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "tune_params.h"

namespace {

// No registers and no batch: the object, its log bit (LTM's) and nothing to count.
const isp_submod_desc_t k_desc = {
    ISP_MOD_LTM_SW, LOG_ISP_GROUP_LTM, LOG_ISP_GROUP_LTM, sizeof(isp_ltm20_sw_t), 0, 0, 0, 0, 0, 0,
};
#define LTM_LOG(level, ...) ISP_SUBMOD_LOG(LOG_ISP_GROUP_LTM, level, __VA_ARGS__)

// The values are positional, so their order must follow the members of ltm_sw_params_t. They stay
// in force while there is no tuning set or manual mode blocks the lux update.
constexpr ltm_sw_params_t k_startParams = {200, 128, 100, 990, 1, 30, 80, 120, 0, 184, 99, 5,
                                           30,  50,  400, 128, 0, 0,  0,  0,   0, 0,   0};
// The last valid bin index, because the dark sum in Read_Histogram includes the level itself.
constexpr u32 k_darkLevelMax = ISP_LTM20_SW_HIST_BINS - 1u;

using curve_tab_t = decltype(tune_isp_ltm_v1_t::ltmCurveInterpTab);

// Points into the current statistics buffer without copying, so Execute fetches it anew each
// frame. A missing context, buffer or address gives null.
const u32 *Histogram(const isp_ctx_t *ctx)
{
    if (ctx->share == nullptr || ctx->share->pCurStatsBuf == nullptr || ctx->share->pCurStatsBuf->addr == 0)
        return nullptr;
    return reinterpret_cast<const u32 *>(ctx->share->pCurStatsBuf->addr + ISP_LTM20_SW_HIST_OFFSET);
}

// Asks for the manual mode of LTM, not of this module, so one switch governs both. The const_cast
// is there because the getter takes a non-const context.
bool Manual(const isp_ctx_t *ctx) { return ISP_Submod_Get_Manual_Mode(const_cast<isp_ctx_t *>(ctx), ISP_MOD_LTM) != 0; }

// Steps 2-3: the 23 parameters by lux index (the highlight table while the AE suppresses
// highlights) and the filter time from the loaded set; frozen in manual mode.
void Params_Update_By_Lux_Index(isp_ltm20_sw_t *ltm, bool manual)
{
    ltm_sw_params_t &p = ltm->params;
    // Manual mode or a missing set leaves both the parameters and the filter time as they are.
    if (!manual && ltm->pTune != nullptr) {
        // LTM's Initial of another camera of the model may raise it in the shared set meanwhile.
        ltm->spatialFilterTime = std::atomic_ref<u8>(ltm->pTune->ltmSpatialFilterTime).load(std::memory_order_relaxed);
        const auto &tab = ltm->highlightSupMode == 1 ? ltm->pTune->ltmHlSupLuxInterpTab : ltm->pTune->ltmLuxInterpTab;
        u32 words[ISP_LTM20_SW_PARAM_NUM] = {};
        Calculate_Dynamic_Parameters(words, reinterpret_cast<const u32 *>(&tab), ISP_LTM20_SW_PARAM_NUM,
                                     ltm->luxIndex, 1);
        // Needs ltm_sw_params_t to consist of 23 words in the order of the table's columns. It
        // overwrites the dark level too, which is why Read_Histogram limits that value again every
        // frame.
        memcpy(&p, words, sizeof p);
        if (ltm->frameNum % 5u == 0)
            LTM_LOG(LOG_LEVEL_DBG,
                    "CID:%d,FrameN:%d,MaxGain:%d,Amplifyalpha_min_max:(%d, %d),Min_Max_Lighten:(%d, %d),TargetLDR:%d",
                    ltm->camId, ltm->frameNum, p.ltmGainMin, p.ltmAmplifyalpha, p.ltmAmplifyalphaMax, p.ltmMinLighten,
                    p.ltmMaxLighten, p.ltmTargetLdr);
    }
    if (ltm->frameNum % 5u == 0)
        LTM_LOG(LOG_LEVEL_INFO,
                "CID:%d,FrameN:%d,luxIdx:%d, ltmLighten(%d,%d), ltmGainMin:%d, ltmDarkPrc:%d, ltmBrightPrc:%d, "
                "ltmContrast(%d,%d), ltmDarkLevel:%d, ltmDarkPrc(%d,%d), ltmGainMax:%d, ltmAmplifyalpha(%d,%d),"
                "contrastLimitThr:%d, contrastLimitStr:%d, fwdMappingAlpha(%d,%d)",
                ltm->camId, ltm->frameNum, ltm->luxIndex, p.ltmMinLighten, p.ltmMaxLighten, p.ltmGainMin, p.ltmDarkPrc,
                p.ltmBrightPrc, p.ltmDarkContrastMin, p.ltmDarkContrastMax, p.ltmDarkLevel, p.ltmDarkMinPrc,
                p.ltmDarkMaxPrc, p.ltmGainMax, p.ltmAmplifyalpha, p.ltmAmplifyalphaMax, p.ltmContrastLimitThr,
                p.ltmContrastLimitStr, p.ltmFwdMappingAlphaMin, p.ltmFwdMappingAlphaMax);
}

// Steps 4-6: sums, dark share, the two percentile bins and the contrast.
void Read_Histogram(isp_ltm20_sw_t *ltm)
{
    const u32 *hist = ltm->pHist;
    ltm_sw_params_t &p = ltm->params;
    u32 sum = 0;
    u64 weighted = 0;
    for (u32 i = 0; i < ISP_LTM20_SW_HIST_BINS; ++i) {
        sum += hist[i];
        // The index is widened before the multiplication, since bin times count can outgrow 32
        // bits.
        weighted += static_cast<u64>(i) * hist[i];
    }
    ltm->histSum = sum;
    const s32 level = static_cast<s32>(p.ltmDarkLevel);
    // The level is judged as signed: 0xFFFFFFFF reads as -1 and becomes 0, while one past the last
    // bin becomes the last bin. The limited value is stored back, so the summing loop below stays
    // inside the histogram.
    p.ltmDarkLevel = level < 0 ? 0u : (level > static_cast<s32>(k_darkLevelMax) ? k_darkLevelMax : p.ltmDarkLevel);
    u32 dark = 0;
    for (u32 i = 0; i <= p.ltmDarkLevel; ++i) dark += hist[i];
    ltm->darkPrc = 0.0f;
    // An empty histogram gives a dark share of 0 and leaves meanBin from the frame before.
    // Otherwise 250 dark samples of 1000 give 25.0 percent.
    if (sum != 0) {
        ltm->meanBin = static_cast<u32>(weighted / sum);
        ltm->darkPrc = static_cast<float>(dark * 100u) / static_cast<float>(sum);
    } else {
        LTM_LOG(LOG_LEVEL_ERR, "histSum %d", sum);
    }
    // The percentiles are in thousandths: for 100000 samples, a dark value of 100 asks for 10000
    // samples and a bright value of 990 for 99000.
    const u64 tl = static_cast<u64>(sum) * p.ltmDarkPrc / 1000u;
    const u64 th = static_cast<u64>(sum) * p.ltmBrightPrc / 1000u;
    // These hold when a threshold is not reached, which takes a percentile above 1000.
    u32 low = 1, high = ISP_LTM20_SW_HIST_BINS - 1u;
    bool lowFound = false, highFound = false;
    u64 count = 0;
    for (u32 i = 0; i < ISP_LTM20_SW_HIST_BINS && !(lowFound && highFound); ++i) {
        count += hist[i];
        // Takes the first bin where the running count reaches the threshold. Counts 5, 20, 75 with
        // thresholds 10 and 99 give low = 1 (count 25) and high = 2 (count 100). In an empty
        // histogram both thresholds are 0, so both cuts land in bin 0 and the contrast becomes 0.
        if (!lowFound && count >= tl) {
            low = i;
            lowFound = true;
        }
        if (!highFound && count >= th) {
            high = i;
            highFound = true;
        }
    }
    ltm->lowCut = low;
    ltm->highCut = high;
    // The ratio carries 8 fraction bits: high 200 and low 40 give 51200 / 40 = 1280, which is 5.0.
    // A low cut of 0 counts as 1 to avoid dividing by zero.
    ltm->contrast = low != 0 ? (high << 8) / low : high << 8;
}

// Step 12's curve. The loaded set is shared by every camera of the sensor model, so the two
// substituted regions go into a per-call copy that only this call reads; the set still receives
// them (other readers of the set see the last camera's), each word stored atomically.
void Curve_By_Dark_Share(isp_ltm20_sw_t *ltm, u32 key)
{
    const ltm_sw_params_t &p = ltm->params;
    if (ltm->pTune == nullptr) return;
    curve_tab_t &shared = ltm->pTune->ltmCurveInterpTab;
    std::atomic_ref<u32>(shared.rows[0].region).store(p.ltmDarkMinPrc, std::memory_order_relaxed);
    std::atomic_ref<u32>(shared.rows[1].region).store(p.ltmDarkMaxPrc, std::memory_order_relaxed);
    curve_tab_t copy;
    copy.validSize = shared.validSize;
    // At least two rows are copied because the first two receive this camera's regions, and no
    // more than the table has: a validSize of 1 copies 2 rows.
    const u32 rows = copy.validSize < DYNAMIC_TABLE_ROWS ? (copy.validSize > 2u ? copy.validSize : 2u)
                                                         : static_cast<u32>(DYNAMIC_TABLE_ROWS);
    for (u32 r = 0; r < rows; ++r) {
        // The first two regions come from the parameters, not from the shared rows just written,
        // because another camera may have stored its own in between.
        copy.rows[r].region = r == 0 ? p.ltmDarkMinPrc : (r == 1 ? p.ltmDarkMaxPrc : shared.rows[r].region);
        memcpy(copy.rows[r].params, shared.rows[r].params, sizeof copy.rows[r].params);
    }
    // Writes straight into the object's curve, which Take_Output copies out for LTM.
    Calculate_Dynamic_Parameters(ltm->curve, reinterpret_cast<const u32 *>(&copy), ISP_LTM20_SW_CURVE_POINTS, key, 1);
}

// Step 13: the histogram temporal alpha falls from the base to 64 as the AE's luma error grows
// from 32 to 64 and comes back to the base from 96 to 512.
u32 Hist_Temporal_Alpha(const isp_ltm20_sw_t *ltm, bool manual, u32 lumaDiff)
{
    const u32 base = ltm->histTemporalAlphaBase;
    // Manual mode ignores the luma error and uses the base alone.
    if (manual) return base;
    const s32 b = static_cast<s32>(base);
    // With the base of 512, a luma error of 48 lies midway in the first range, so linear
    // interpolation gives 288. The base is made signed because the first range runs downwards.
    return static_cast<u32>(lumaDiff <= 95u ? Interpolate(lumaDiff, 32, 64, b, 64) : Interpolate(lumaDiff, 96, 512, 64, b));
}

}  // namespace

// The cast needs the common record at the start of the object; Initial's partial clear relies on
// the same layout.
isp_ltm20_sw_t *ISP_LTM20_SW_Object(const isp_ctx_t *pCtx)
{
    if (pCtx == nullptr) return nullptr;
    isp_submod_t *mod = pCtx->modules[ISP_MOD_LTM_SW];
    // Only this Create fills this Destroy slot, so the slot tells the object from a placeholder.
    return mod != nullptr && mod->Destroy == ISP_LTM20_SW_Destroy ? reinterpret_cast<isp_ltm20_sw_t *>(mod) : nullptr;
}

// Mixes two kinds of values: the out members are the snapshot from the end of Execute, while the
// amplify strength, forward alpha, contrast limits and curve are read from the working state.
// After a frame without statistics it hands out the same results again.
s32 ISP_LTM20_SW_Take_Output(isp_ctx_t *pCtx, ltm_sw_output_t *pOut)
{
    isp_ltm20_sw_t *ltm = ISP_LTM20_SW_Object(pCtx);
    if (ltm == nullptr || pOut == nullptr) return RET_NOTHING_TO_DO;
    // The hardware's filter needs at least 5.
    if (ltm->outSpatialFilterTime <= 4) ltm->outSpatialFilterTime = 5;
    pOut->spatialFilterTime = ltm->outSpatialFilterTime;
    pOut->histTemporalAlpha = ltm->outHistTemporalAlpha;
    pOut->maxGain = ltm->outMaxGain;
    pOut->maxLighten = ltm->outMaxLighten;
    pOut->amplifyAlpha = ltm->outAmplifyAlpha;
    pOut->localContrast = ltm->outLocalContrast;
    pOut->amplifyStr = ltm->amplifyStr;
    pOut->fwdMappingAlpha = ltm->fwdMappingAlpha;
    pOut->contrastLimitThr = ltm->params.ltmContrastLimitThr;
    pOut->contrastLimitStr = ltm->params.ltmContrastLimitStr;
    memcpy(pOut->curve, ltm->curve, sizeof pOut->curve);
    return RET_OK;
}

// The contrast is scaled by 256 but the two limits are plain numbers, so a caller has to shift the
// limits left by 8 before comparing, as Execute does. A null pointer skips that value.
s32 ISP_LTM20_SW_Get_Contrast(const isp_ctx_t *pCtx, u32 *pContrast, u32 *pDarkContrastMin, u32 *pDarkContrastMax)
{
    const isp_ltm20_sw_t *ltm = ISP_LTM20_SW_Object(pCtx);
    if (ltm == nullptr) return RET_NOTHING_TO_DO;
    if (pContrast != nullptr) *pContrast = ltm->contrast;
    if (pDarkContrastMin != nullptr) *pDarkContrastMin = ltm->params.ltmDarkContrastMin;
    if (pDarkContrastMax != nullptr) *pDarkContrastMax = ltm->params.ltmDarkContrastMax;
    return RET_OK;
}

s32 ISP_LTM20_SW_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    // Query and Preinitial are not assigned below; those slots stay as the shared routine leaves
    // them.
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    if (ret != RET_OK) return ret;
    mod->Initial = ISP_LTM20_SW_Initial;
    mod->Execute = ISP_LTM20_SW_Execute;
    mod->Handle_Evt = ISP_LTM20_SW_Handle_Evt;
    mod->Destroy = ISP_LTM20_SW_Destroy;
    mod->Dumping = ISP_LTM20_SW_Dumping;
    return RET_OK;
}

s32 ISP_LTM20_SW_Initial(isp_ctx_t *pCtx)
{
    isp_ltm20_sw_t *ltm = ISP_LTM20_SW_Object(pCtx);
    if (ltm == nullptr) {
        LTM_LOG(LOG_LEVEL_ERR, "%s: invalid input %p", "LTM20_SW_Init", static_cast<void *>(ltm));
        return RET_BAD_VALUE;
    }
    LTM_LOG(LOG_LEVEL_TRACE, "%s: %s", "LTM20_SW_Init", "Enter");
    // Everything behind the common record starts again from zero, then the start values.
    memset(reinterpret_cast<u8 *>(ltm) + sizeof(isp_submod_t), 0, sizeof(isp_ltm20_sw_t) - sizeof(isp_submod_t));
    // Points into the loaded set and copies nothing, so later changes to the set are seen. With
    // null, the lux, curve and exposure-ratio updates do nothing.
    ltm->pTune = pCtx->info != nullptr && pCtx->info->pTuneIsp != nullptr ? &pCtx->info->pTuneIsp->ltm : nullptr;
    ltm->camId = static_cast<u8>(pCtx->camId);
    ltm->params = k_startParams;
    // Current and previous values start equal, so a first frame that converges or holds has a
    // defined point to start from.
    ltm->amplifyStr = ltm->prevAmplifyStr = 128;
    ltm->amplifyAlpha = ltm->prevAmplifyAlpha = 2048;
    ltm->prevMaxGain = 200;
    ltm->prevFwdMappingAlpha = pCtx->info != nullptr && pCtx->info->hdrMode != 0 ? 4095u : 0u;
    ltm->lightenDivisor = 10;
    ltm->alphaDivisor = 30;
    ltm->maxLightenCap = 255;
    ltm->histTemporalAlphaBase = 512;
    LTM_LOG(LOG_LEVEL_INFO, "ltm sw init Done %p", static_cast<void *>(ltm));
    LTM_LOG(LOG_LEVEL_TRACE, "%s: %s", "LTM20_SW_Init", "Exit");
    return RET_OK;
}

void LTM20_Params_Update_By_Exp_Ratio(isp_ltm20_sw_t *pLtm)
{
    if (pLtm == nullptr || pLtm->pTune == nullptr) return;
    // Starts from the present filter time and goes through a local word, as the table routine
    // fills an array of words, here of length one.
    u32 time = pLtm->spatialFilterTime;
    Calculate_Dynamic_Parameters(&time, reinterpret_cast<const u32 *>(&pLtm->pTune->ltmRatioInterpTab), 1,
                                 pLtm->expRatio, 1);
    pLtm->spatialFilterTime = time;
    if (pLtm->frameNum % 5u == 0)
        LTM_LOG(LOG_LEVEL_INFO, "CID:%d, FrameN:%d, ltmSpatialFilterTime:%3d", pLtm->camId, pLtm->frameNum,
                pLtm->spatialFilterTime);
}

// Each frame goes from lux parameters to histogram figures, then to targets, then to converged
// values, and at the end to the snapshot that LTM reads. The prev members carry the accepted
// values into the next frame. It must run before LTM's Execute, or LTM would program the results
// of the frame before.
s32 ISP_LTM20_SW_Execute(isp_ctx_t *pCtx)
{
    isp_ltm20_sw_t *ltm = ISP_LTM20_SW_Object(pCtx);
    // Logs and still reports success; LTM does its own checks and takes no output when this object
    // is absent.
    if (ltm == nullptr || pCtx->info == nullptr) {
        LTM_LOG(LOG_LEVEL_ERR, "%s", "ltm handle is null!");
        return RET_OK;
    }
    const isp_info_t *info = pCtx->info;
    // 1: inputs.
    ltm->frameNum = pCtx->frameNum;
    ltm->aeMode = info->aeMode;
    ltm->highlightSupMode = info->highlightSupMode;
    ltm->faceStatsSel = info->faceStatsSel;
    ltm->faceTargetActive = info->faceTargetActive;
    ltm->aeDirection = info->convDirection;
    ltm->luxIndex = info->luxIndex;
    ltm->pHist = Histogram(pCtx);
    if (ltm->pHist == nullptr) {
        // A frame without statistics: the previous frame's measurements and results stay.
        LTM_LOG(LOG_LEVEL_ERR, "%s: Err! no statistics buffer, CID:%d, FrameN:%d", "LTM20_Read_Histogram", ltm->camId,
                ltm->frameNum);
        return RET_OK;
    }
    // Read once, so the parameter update, the temporal alpha and the filter time follow the same
    // mode within a frame.
    const bool manual = Manual(pCtx);
    // 2-3
    Params_Update_By_Lux_Index(ltm, manual);
    // 4-6
    Read_Histogram(ltm);
    ltm_sw_params_t &p = ltm->params;
    // 7: targets by contrast.
    const u32 x0 = p.ltmDarkContrastMin << 8;
    const u32 x1 = p.ltmDarkContrastMax << 8;
    const s32 lighten = Interpolate(ltm->contrast, x0, x1, static_cast<s32>(p.ltmMinLighten), static_cast<s32>(p.ltmMaxLighten));
    // Both sides are widened so that a signed result and an unsigned cap compare by value. With
    // the cap of 255, a result of 300 becomes 255.
    const u32 lightenTarget = static_cast<s64>(lighten) < static_cast<s64>(ltm->maxLightenCap) ? static_cast<u32>(lighten)
                                                                                             : ltm->maxLightenCap;
    const u32 strengthTarget = static_cast<u32>(
        Interpolate(ltm->contrast, x0, x1, static_cast<s32>(p.ltmAmplifyStrMin), static_cast<s32>(p.ltmAmplifyStrMax)));
    // 8
    if (ltm->aeMode != 0) {
        ltm->maxLighten = static_cast<u16>(Step_Converge(ltm->lightenDivisor, 1, ltm->prevMaxLighten, lightenTarget));
        ltm->amplifyStr = static_cast<u16>(Step_Converge(ltm->lightenDivisor, 1, ltm->prevAmplifyStr, strengthTarget));
    } else {
        ltm->maxLighten = static_cast<u16>(lightenTarget);
        ltm->amplifyStr = static_cast<u16>(strengthTarget);
    }
    // 9: no darkening against an AE that brightens, nor brightening against one that darkens,
    // while a face target steers the exposure.
    bool hold = false;
    if (ltm->faceStatsSel == 1 && ltm->faceTargetActive == 1) {
        // With direction 1, a fall from 140 to 130 is held. Equal values do not hold in either
        // direction.
        if (ltm->aeDirection == 1 && ltm->maxLighten < ltm->prevMaxLighten) {
            hold = true;
            LTM_LOG(LOG_LEVEL_INFO, "CID:%d,The convergence DarkEnhance of LTM is opposite to AE(Increase)", ltm->camId);
        } else if (ltm->aeDirection == 2 && ltm->maxLighten > ltm->prevMaxLighten) {
            hold = true;
            LTM_LOG(LOG_LEVEL_INFO, "CID:%d,The convergence DarkEnhance of LTM is opposite to AE(Decrease)", ltm->camId);
        }
    }
    // A hold puts back the last accepted values and leaves the prev members alone, so the next
    // frame steps from the same point. The forward alpha and the curve are not touched and also
    // stay as they were.
    if (hold) {
        ltm->maxLighten = ltm->prevMaxLighten;
        ltm->amplifyStr = ltm->prevAmplifyStr;
        ltm->amplifyAlpha = ltm->prevAmplifyAlpha;
        ltm->maxGain = ltm->prevMaxGain;
    } else {
        // 10: targets by dark share.
        ltm->prevMaxLighten = ltm->maxLighten;
        ltm->prevAmplifyStr = ltm->amplifyStr;
        // Rounds to whole percent: 24.6 becomes 25 and 24.4 becomes 24.
        const u32 D = static_cast<u32>(ltm->darkPrc + 0.5f);
        const u32 d0 = p.ltmDarkMinPrc, d1 = p.ltmDarkMaxPrc;
        const u32 alphaTarget = static_cast<u32>(
            Interpolate(D, d0, d1, static_cast<s32>(p.ltmAmplifyalpha), static_cast<s32>(p.ltmAmplifyalphaMax)));
        const u32 gainTarget =
            static_cast<u32>(Interpolate(D, d0, d1, static_cast<s32>(p.ltmGainMin), static_cast<s32>(p.ltmGainMax)));
        const u32 fwdTarget = static_cast<u32>(Interpolate(D, d0, d1, static_cast<s32>(p.ltmFwdMappingAlphaMin),
                                                           static_cast<s32>(p.ltmFwdMappingAlphaMax)));
        // 11
        if (ltm->aeMode != 0) {
            ltm->amplifyAlpha = Step_Converge(ltm->alphaDivisor, 1, ltm->prevAmplifyAlpha, alphaTarget);
            ltm->maxGain = Step_Converge(ltm->alphaDivisor, 1, ltm->prevMaxGain, gainTarget);
            ltm->fwdMappingAlpha = Step_Converge(ltm->alphaDivisor, 1, ltm->prevFwdMappingAlpha, fwdTarget);
        } else {
            ltm->amplifyAlpha = alphaTarget;
            ltm->maxGain = gainTarget;
            ltm->fwdMappingAlpha = fwdTarget;
        }
        // 12
        Curve_By_Dark_Share(ltm, D);
        // Stored after step 11 has read the old values; these are where the next frame's steps
        // begin.
        ltm->prevAmplifyAlpha = ltm->amplifyAlpha;
        ltm->prevMaxGain = ltm->maxGain;
        ltm->prevFwdMappingAlpha = ltm->fwdMappingAlpha;
        // Level 2 and above logs each accepted frame, level 1 those with a number divisible by 5.
        // Initial clears the level to 0, which turns this line off.
        if (ltm->logLevel >= 2 || (ltm->logLevel == 1 && ltm->frameNum % 5u == 0))
            LTM_LOG(LOG_LEVEL_CFG,
                    "CID:%d, FrameN:%d, luxIdx:%d, LowCut:%d, HighCut:%d, Contrast:%.2f, DarkPrc:%.2f, "
                    "MAX_LIGHTEN:%d,AMPLIFYALPHA:%d, MAX_GAIN:%d, fwdMappingAlpha:%d, amplifyStr:%d",
                    ltm->camId, ltm->frameNum, ltm->luxIndex, ltm->lowCut, ltm->highCut,
                    static_cast<double>(ltm->contrast) / 256.0, static_cast<double>(ltm->darkPrc), ltm->maxLighten,
                    ltm->amplifyAlpha, ltm->maxGain, ltm->fwdMappingAlpha, ltm->amplifyStr);
    }
    // 13
    ltm->histTemporalAlpha = Hist_Temporal_Alpha(ltm, manual, info->lumaDiff);
    // 14: DOL2 without highlight suppression takes the filter time by exposure ratio.
    if (info->hdrMode == 1 && ltm->highlightSupMode == 0) {
        ltm->expRatio = info->expRatio[0];
        if (!manual) LTM20_Params_Update_By_Exp_Ratio(ltm);
    }
    // 15
    ltm->outSpatialFilterTime = ltm->spatialFilterTime;
    ltm->outHistTemporalAlpha = ltm->histTemporalAlpha;
    ltm->outMaxGain = ltm->maxGain;
    ltm->outMaxLighten = ltm->maxLighten;
    ltm->outAmplifyAlpha = ltm->amplifyAlpha;
    ltm->outLocalContrast = p.ltmQelLocalContrast;
    return RET_OK;
}

s32 ISP_LTM20_SW_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        LTM_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const u32 id = pEvt->evtId;
    // Accepts the 36 ids from 0x32001 to 0x32024 and the single id 0x32101. Other ids fall through
    // to RET_OK, so success does not mean that the event was handled.
    if ((id >= 0x32001u && id <= 0x32024u) || id == 0x32101u) return ISP_LTM20_SW_API_Handle_Evt(pCtx, pEvt);
    return RET_OK;
}

s32 ISP_LTM20_SW_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_LTM_SW); }

// Ignores the mask, as this module has no registers to dump; the two trace lines just mark the
// call.
s32 ISP_LTM20_SW_Dumping(isp_ctx_t *pCtx, u64 dumpMask)
{
    (void)pCtx;
    (void)dumpMask;
    LTM_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    LTM_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return RET_OK;
}
