// AE target calculation: the frame luma of the controlled exposure, the lux index from the AAC
// blocks, and the target (histogram-reference or contrast mode).
#include <algorithm>

#include "aec20_ctx.h"
#include "iq_utils.h"

namespace {

constexpr u32 k_histBins = 1024;
// A block word packs two values: the low 24 bits hold the channel sum, and the top 16 bits, read
// by a shift of 48 in AE_Calc_Lux_Index_By_AAC, hold the count field.
constexpr u64 k_aacSumMask = 0xFFFFFF;
constexpr u32 k_levelFull = 100000;  // 100 % in 1/1000 %
// 0xFFFFFFFF / 100 rounded down, which is also the largest result the regular path of Percent_Of
// can give, so the overflow value continues that range without a jump.
constexpr u32 k_pOverflow = 42949672u;
constexpr u32 k_defaultTarget = 0xBC000;  // 188.0

// Clamps the exposure index to 0..3, the range of the per-exposure arrays (cwv, finalTarget,
// histSum and so on). This is expBaseIdx, not hdrExpBase, which the target steps read and rewrite
// separately.
u32 Exp_Base(const ae_context_t *ctx) { return ctx->expBaseIdx > 3 ? 3 : ctx->expBaseIdx; }

bool Is_Hdr(u32 mode) { return mode != AE_HDR_LINEAR; }

// round(n x level / 100000): a pixel count threshold.
u64 Count_At(u32 n, u32 level) { return AE_Round_Div(static_cast<u64>(n) * level, k_levelFull); }

// Mean bin of the first k pixels met walking the histogram from the dark end (or the bright end):
// the bin where k is reached contributes only the pixels still needed. 0 pixels asked: the plain
// sum (0).
u32 Partial_Mean(const u32 *hist, u64 k, bool fromBright)
{
    u64 count = 0;
    u64 sum = 0;
    for (u32 j = 0; j < k_histBins && count < k; j++) {
        const u32 b = fromBright ? k_histBins - 1 - j : j;
        // The last bin is cut to the pixels still needed, so count cannot pass k. Example from the
        // dark end with k = 6, 4 pixels in bin 10 and 10 in bin 11: 4 x 10 + 2 x 11 = 62, and 62 /
        // 6 gives 10.
        const u64 take = std::min<u64>(hist[b], k - count);
        count += take;
        sum += take * b;
    }
    if (k == 0) return static_cast<u32>(sum);
    // A histogram with fewer than k pixels gives the mean of what it holds. An empty one gives 0,
    // because the divisor is replaced by 1.
    return static_cast<u32>(AE_Round_Div(sum, count == 0 ? 1 : count));
}

// (x x r + 50) / 100, 42949672 when x x r + 50 passes 32 bits.
u32 Percent_Of(u32 x, u32 r, bool *overflow)
{
    // The 50 rounds to the nearest unit. Example: x = 770048 (188.0 in Q12) and r = 120 give
    // 92405810, then 924058.
    const u64 v = static_cast<u64>(x) * r + 50;
    if (v > 0xFFFFFFFFull) {
        if (overflow != nullptr) *overflow = true;
        return k_pOverflow;
    }
    return static_cast<u32>(v / 100);
}

// round(a x b / c) for Q12 lumas and 10-bit levels, 64-bit, saturated; c 0 gives a x b.
u32 Scale(u32 a, u32 b, u32 c)
{
    const u64 p = static_cast<u64>(a) * b;
    return AE_Sat_U32(c == 0 ? p : AE_Round_Div(p, c));
}

// Each halving takes 1 off the log, so the shift is added back as shift x 4096. Example: 2^40 is
// halved 9 times to 2^31, and 31 + 9 = 40 gives 163840. The bits shifted out are lost, which
// matters little for a value that still fills 32 bits.
s64 Log2_Q12(u64 v)
{
    // Log2 of a value that may pass 32 bits: of its upper part plus the shift.
    u32 shift = 0;
    while (v > 0xFFFFFFFFull) {
        v >>= 1;
        shift++;
    }
    return static_cast<s64>(Log2_Fixed_To_Fixed(static_cast<u32>(v), 0, 12)) + (static_cast<s64>(shift) << 12);
}

// One class of AAC blocks: weighted channel sums, their weight, and (near-saturated) the weighted
// count fields.
struct Aac_Class {
    // In R, G, B order. The block loop fills these with raw weighted sums; step 5 of
    // AE_Calc_Lux_Index_By_AAC then overwrites them with white-balanced per-pixel values that
    // still carry the weight.
    u64 c[3];
    // Sum of the mesh weights of the blocks in this class. It is not normalised until the frame
    // luma is formed, so the three classes can simply be added.
    u64 weight;
    u64 count[3];
};

// Measures exposure i from the statistics that aeStatsSel picks: selections above 3 use the raw R,
// G and B histograms together, the others a pre-combine histogram. It fills cwv, linearY,
// satRatio, histSum and unsatCount, which the lux index, the luma compensation and the target
// steps read later in the same frame. With colour filter type 4 it also fills lumaAveAfterClipIr
// for Rgb_Ir_Ratio.
void Frame_Luma(ae_context_t *ctx, u32 i)
{
    const ae_input_t *in = ctx->pInput;
    const bool rgbIr = in != nullptr && in->colorFilterType == 4;
    // Preset so that histSum is non-zero even when the luma helper returns without writing its
    // outputs.
    ctx->histSum[i] = 1;
    u32 total = 0;
    if (ctx->aeStatsSel > 3) {
        // The saturation bin moves down with the black level: blc 64 gives bin 955. The test keeps
        // the unsigned subtraction from wrapping when blc is above 1019.
        const u32 satBin = ctx->blc > 1019 ? 0 : 1019 - ctx->blc;
        AE_Calc_Raw_Stats_Luma(ctx, &ctx->cwv[i], &ctx->linearY, &ctx->satRatio[i], &ctx->histSum[i],
                               &ctx->unsatCount, satBin);
        total = ctx->histSum[i];
        if (rgbIr) ctx->lumaAveAfterClipIr = ctx->cwv[i];
    } else {
        AE_Calc_Pre_Cmb_Stats_Y(ctx, ctx->aeStatsSel, &ctx->cwv[i], &ctx->linearY, &ctx->satRatio[i], &ctx->histSum[i],
                                &ctx->unsatCount, 1022, 1);
        total = ctx->histSum[i];
        // The pre-combine luma does not supply the IR reference, so it is taken from the raw
        // histograms. The saturation bin has no effect here: it influences outputs that are passed
        // as null, while the mean itself covers the full range.
        if (rgbIr) AE_Calc_Raw_Stats_Luma(ctx, &ctx->lumaAveAfterClipIr, nullptr, nullptr, nullptr, nullptr, 1023);
    }
    // A luma of 0 counts as missing statistics when fewer than 10 pixels were collected, and the
    // previous luma is used instead. A truly black frame has many pixels in bin 0 and keeps its 0.
    if (ctx->cwv[i] == 0 && total < 10) {
        AE_LOG(LOG_LEVEL_ERR, "CID:%d, Luma %u Bin0 %u HistSum: %u", ctx->camId, ctx->cwv[i],
               ctx->selHist != nullptr ? ctx->selHist[0] : 0u, total);
        ctx->cwv[i] = ctx->prevCwv[i];
    }
}

// Computes the mean bin of the 256-bin histogram, once over all bins and once over those up to the
// saturation threshold. A bin is worth 4 levels of the 10-bit scale, so shifting by 14 (x 4, then
// Q12) gives a 10-bit luma: mean bin 47 becomes 770048, which is 188.0. Both results have a floor
// of 2048, or 0.5.
void Hist256_Means(ae_context_t *ctx)
{
    // The threshold is a 10-bit level; dropping two bits turns it into a bin of this histogram.
    // The bin it falls in still counts as low.
    const u32 s = ctx->aeSaturationThr >> 2;
    u64 lowSum = 0, lowCnt = 0, sum = 0, cnt = 0;
    for (u32 b = 0; b < 256; b++) {
        const u64 c = ctx->hist256[b];
        sum += c * b;
        cnt += c;
        if (b <= s) {
            lowSum += c * b;
            lowCnt += c;
        }
    }
    ctx->hist256LowMean = std::max<u32>(static_cast<u32>(AE_Round_Div(lowSum, lowCnt)) << 14, 2048);
    ctx->hist256Mean = std::max<u32>(static_cast<u32>(AE_Round_Div(sum, cnt)) << 14, 2048);
}

// Scales the measured lumas by the Q12 gain lumaCompGain[i]. It has to run after the lux index,
// which needs the uncompensated aacFrameY, and before the target step, which reads cwv and
// cwvHist.
void Luma_Compensation(ae_context_t *ctx, u32 i)
{
    const ae_input_t *in = ctx->pInput;
    const bool rgbIr = in != nullptr && in->colorFilterType == 4;
    // A gain of 0 switches compensation off: cwv and linearY keep their values, and aacFrameY is
    // not multiplied by the ISP gain either.
    if (ctx->lumaCompGain[i] == 0) {
        ctx->aacFrameY = std::max<u32>(ctx->aacFrameY, 2048);
    } else {
        const u32 c = std::max<u32>(ctx->lumaCompGain[i], 2048);
        // 0x3FF000 is 1023.0. A luma already at full scale is left as it is, and linearY and the
        // IR luma follow the same decision although they are not tested themselves.
        if (ctx->cwv[i] < 0x3FF000) {
            ctx->cwv[i] = AE_Sat_U32((static_cast<u64>(ctx->cwv[i]) * c) >> 12);
            ctx->linearY = AE_Sat_U32((static_cast<u64>(ctx->linearY) * c) >> 12);
            if (rgbIr) ctx->lumaAveAfterClipIr = AE_Sat_U32((static_cast<u64>(ctx->lumaAveAfterClipIr) * c) >> 12);
        }
        // The AAC blocks are taken before the ISP gain.
        const unsigned __int128 p = static_cast<unsigned __int128>(ctx->aacFrameY) * ctx->actualIspGain * c;
        const unsigned __int128 r = (p + (1u << 23)) >> 24;
        ctx->aacFrameY = r > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::max<u32>(static_cast<u32>(r), 2048);
    }
    ctx->cwv[i] = std::max<u32>(ctx->cwv[i], 2048);
    ctx->linearY = std::max<u32>(ctx->linearY, 2048);
    if (ctx->faceAeEnable != 0) {
        const u32 y = ctx->cwv[i] >> 12;
        // The Q12 gain that would lift the luma to 960, at least 1.0: a luma of 120 gives 8.0. y
        // is the whole part, so it is 0 for lumas below 1.0, and the division has to be skipped
        // then.
        ctx->faceMinAdj = y == 0 ? 0x3C0000u : std::max<u32>(0x3C0000u / y, AE_Q12_ONE);
    }
    // Hist_Reference_Target scales this luma into its candidates: the HDR modes use the histogram
    // luma, linear mode the one from the AAC blocks.
    ctx->cwvHist = Is_Hdr(ctx->hdrMode) ? ctx->cwv[i] : ctx->aacFrameY;
}

// Step 6a: the histogram-reference target.
void Hist_Reference_Target(ae_context_t *ctx, u32 i)
{
    const auto &row = ctx->luxTargetRow;
    // For the raw histograms no black level is subtracted from the means; for the pre-combine ones
    // blc is taken off.
    const u32 b = ctx->aeStatsSel > 3 ? 0 : ctx->blc;
    const u32 comp = AE_Sat_U32((static_cast<u64>(ctx->blcGain) * ctx->actualIspGain) >> 12);
    const u32 n = ctx->histSum[i];
    const u32 *h = ctx->selHist;
    // 1. Means from both ends.
    ctx->brightUpMean = Partial_Mean(h, Count_At(n, k_levelFull - std::min(row.brightUpRangePrc, k_levelFull)), true);
    // Bright-end levels are given as a position counted from the dark end, so the complement is
    // walked from the bright end. Level 90000 (90 %) with 2,000,000 pixels asks for the brightest
    // 200,000. The min keeps a level above 100 % from wrapping; it then asks for 0 pixels.
    ctx->brightDnMean = Partial_Mean(h, Count_At(n, k_levelFull - std::min(row.brightDnRangePrc, k_levelFull)), true);
    ctx->highLevelMean = Partial_Mean(h, Count_At(n, k_levelFull - std::min(row.contrastHighLevel, k_levelFull)), true);
    ctx->darkMean = Partial_Mean(h, Count_At(n, row.darkRangePrc), false);
    ctx->lowLevelMean = Partial_Mean(h, Count_At(n, row.contrastLowLevel), false);
    // 2.
    ctx->lowLevelMean = ctx->lowLevelMean > b ? ctx->lowLevelMean - b : 0;
    ctx->highLevelMean = ctx->highLevelMean > b ? ctx->highLevelMean - b : 0;
    const u32 lc = ctx->lumaCompGain[i];
    // The black level and the gains bring these means to the scale of the compensated luma. The
    // low and high level means skip the gains, since a common factor would cancel in their ratio.
    ctx->darkMean = std::max<u32>(AE_Luma_Apply_Comp_Gain(ctx->darkMean, b, comp, lc), 1);
    ctx->brightUpMean = std::max<u32>(AE_Luma_Apply_Comp_Gain(ctx->brightUpMean, b, comp, lc), 1);
    ctx->brightDnMean = std::max<u32>(AE_Luma_Apply_Comp_Gain(ctx->brightDnMean, b, comp, lc), 1);
    // High over low level, rounded to a whole number, with the low level held at 3 or more so that
    // near-black frames do not blow up the ratio. Example: 600 over 20 gives 30, and 600 over 0
    // gives 200. The whole number drives the interpolation below; ctx->contrast holds it in Q12.
    const u32 contrastInt =
        static_cast<u32>(AE_Round_Div(ctx->highLevelMean, std::max<u32>(ctx->lowLevelMean, 3)));
    ctx->contrast = AE_Sat_U32(static_cast<u64>(contrastInt) << 12);
    // 3. Candidates.
    const u32 y = ctx->cwvHist;
    // Each candidate is the luma the frame would have if the measured mean were moved onto its
    // reference. Example: luma 100.0, darkMean 20 and darkRefLow 30 give 150.0. Both dark
    // candidates share darkMean, while the bright ones use the means of two different ranges.
    u32 cand[4] = {Scale(y, row.darkRefLow, ctx->darkMean), Scale(y, row.darkRefHigh, ctx->darkMean),
                   Scale(y, row.brightRefLow, ctx->brightUpMean), Scale(y, row.brightRefHigh, ctx->brightDnMean)};
    // 4. Smoothing with the last frame's candidates.
    const bool havePrev = ctx->prevCandidates[0] != 0 && ctx->prevCandidates[1] != 0 && ctx->prevCandidates[2] != 0 &&
                          ctx->prevCandidates[3] != 0;
    // A zero in the stored candidates counts as no history, and the new values are then used
    // unsmoothed.
    if (havePrev) {
        // Weight of the last frame out of 256; the cap keeps 256 - f from wrapping. Example: f =
        // 64, new 200 and previous 160 give (192 x 200 + 64 x 160) / 256 = 190.
        const u64 f = std::min<u32>(row.smoothFactor, 256);
        for (u32 k = 0; k < 4; k++)
            cand[k] = AE_Sat_U32(((256 - f) * cand[k] + f * ctx->prevCandidates[k]) >> 8);
    }
    // The smoothed values are stored, not the raw ones, so the influence of older frames fades out
    // gradually instead of ending after one frame.
    for (u32 k = 0; k < 4; k++) ctx->prevCandidates[k] = cand[k];
    ctx->darkLowTarget = cand[0];
    ctx->darkHighTarget = cand[1];
    ctx->brightLowTarget = cand[2];
    ctx->brightHighTarget = cand[3];
    // 5.
    AE_Order_Targets(ctx, cand);
    // 6.
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d, FrameN:%6d, cwv:%4d, blc:%3d, brightUpMean:%4d, brightDnMean:%4d, darkMean:%4d, "
               "brightLowTarget:%4d, brightHighTarget:%4d,darkLowTarget:%4d, darkHighTarget:%4d, refTarget:%4d, "
               "longTarget:%4d, midTarget:%4d, shortTarget:%4d, lowLevelMean:%4d, highLevelMean:%4d, contrast:%4d",
               ctx->camId, ctx->frameNum, y >> 12, ctx->blc, ctx->brightUpMean, ctx->brightDnMean, ctx->darkMean,
               ctx->brightLowTarget >> 12, ctx->brightHighTarget >> 12, ctx->darkLowTarget >> 12,
               ctx->darkHighTarget >> 12, row.refTarget, ctx->longTarget >> 12, ctx->midTarget >> 12,
               ctx->shortTarget >> 12, ctx->lowLevelMean, ctx->highLevelMean, contrastInt);
    }
    // 7. The target by HDR mode.
    auto interp = [&](u32 a, u32 bb) { return Interpolate_3A(contrastInt, row.contrastThrL, row.contrastThrH, a, bb); };
    // AE_Order_Targets has just set these, with short <= mid <= long.
    const u32 lo = ctx->longTarget, mid = ctx->midTarget, sh = ctx->shortTarget;
    bool ovf = false;
    u32 &t = ctx->finalTarget[i];
    switch (ctx->hdrMode) {
    case AE_HDR_LINEAR:
        // Highlight suppression is tested before black light enhancement and wins when both are
        // on. The first works between the middle and short targets, the second on the long one,
        // and the plain case goes from long towards middle as the contrast rises.
        if (ctx->highlightSupMode != 0)
            t = Percent_Of(interp(mid, sh), row.hlpRatio, nullptr);
        else if (ctx->blackLightEnhance != 0)
            t = Percent_Of(lo, row.ablRatio, nullptr);
        else
            t = interp(lo, mid);
        break;
    case AE_HDR_DOL2:
    case AE_HDR_STITCH2:
        // Both special modes put the base back to exposure 0. Otherwise hdrExpBase, as it stands
        // on entry, chooses: 1 takes the long target, 0 blends middle and short, and another value
        // gets the fixed 188.0.
        if (ctx->highlightSupMode != 0) {
            t = Percent_Of(interp(mid, sh), row.hlpRatio, &ovf);
            ctx->hdrExpBase = 0;
        } else if (ctx->blackLightEnhance != 0) {
            t = Percent_Of(interp(mid, sh), row.ablRatio, &ovf);
            ctx->hdrExpBase = 0;
        } else if (ctx->hdrExpBase == 1) {
            t = lo;
        } else if (ctx->hdrExpBase == 0) {
            t = interp(mid, sh);
        } else {
            t = k_defaultTarget;
        }
        break;
    case AE_HDR_DOL3:
    case AE_HDR_STITCH3:
    case AE_HDR_DOL4:
        if (ctx->highlightSupMode != 0)
            t = Percent_Of(interp(mid, sh), row.hlpRatio, &ovf);
        else if (ctx->blackLightEnhance != 0)
            t = Percent_Of(interp(mid, sh), row.ablRatio, &ovf);
        else
            t = interp(mid, sh);
        // With three or more exposures the base is 0 whichever branch was taken. Contrast_Target
        // sets it to 1 for the same modes, so the value depends on the algorithm in use.
        ctx->hdrExpBase = 0;
        break;
    default:
        t = k_defaultTarget;
        break;
    }
    if (ovf) ctx->hdrExpBase = 0;
}

// Dark-tone target of DOL2 and STITCH2 with the long exposure as base.
void Dark_Tone_Target(ae_context_t *ctx, u32 i)
{
    // Relies on lowCut, midCut and midLevel of the current frame, so Contrast_Target has to
    // compute them before it calls this.
    const auto &c = ctx->luxConvRow;
    const u32 raw = ctx->cwv[i];
    // Limits the luma to 1.0..5120.0 and stores it back, so later readers of cwv[i] see the
    // limited value. The test on the next line uses the value from before the clamp.
    ctx->cwv[i] = std::clamp<u32>(raw, AE_Q12_ONE, 0x1400000);
    const u32 comp = ctx->lumaCompGain[i] != 0 && raw < 0x3FF000 ? ctx->lumaCompGain[i] : AE_Q12_ONE;
    const u32 lowMean = AE_Luma_Apply_Comp_Gain(ctx->lowCut, 0, ctx->actualIspGain, comp);
    const u32 midMean = AE_Luma_Apply_Comp_Gain(ctx->midCut, 0, ctx->actualIspGain, comp);
    const u32 t = c.aeTarget * AE_Q12_ONE;
    // The field is read in 1/1000 of full scale here: 200 gives (204600 + 500) / 1000 = 205. The
    // mid-tone and bright-tone targets read the same field in percent.
    const u32 u = (c.aeHighContrTarget * 1023 + 500) / 1000;
    // Ratio of the middle to the low level in Q12; a low level of 0 leaves the middle level
    // undivided.
    const u32 r = c.aeLowLevel == 0 ? ctx->midLevel * AE_Q12_ONE
                                    : static_cast<u32>(AE_Round_Div(static_cast<u64>(ctx->midLevel) * AE_Q12_ONE,
                                                                    c.aeLowLevel));
    // The reference for the middle cut grows with that ratio, as if brightness rose in proportion
    // to the pixel share. Example: levels 10000 and 50000 give r = 5.0, and u = 205 gives v =
    // 1025.
    const u32 v = static_cast<u32>(std::min<u64>((static_cast<u64>(u) * r + 2048) >> 12, 0xFFFFF));
    // The luma that would bring the low mean to u, kept within half and twice the plain target.
    // Example: luma 50, u 205 and mean 41 give 250, which a target of 100 limits to 200. The
    // floors of 10 here and 20 below stop very dark means from producing huge quotients.
    const u32 darkT = std::clamp<u32>(Scale(ctx->cwv[i], u, std::max<u32>(lowMean, 10)), t / 2, 2 * t);
    const u32 midT = std::clamp<u32>(Scale(ctx->cwv[i], v, std::max<u32>(midMean, 20)), t / 2, 3 * t);
    const u32 before = ctx->finalTarget[i];
    ctx->finalTarget[i] = std::max(darkT, midT);
    ctx->prevTarget[i] = ctx->finalTarget[i];
    ctx->hdrExpBase = 1;
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d, FrameN:%6d,cwv:%5d,target:%4d->%4d,lowCut:%4d/%4d,midCut:%4d/%4d,"
               "targetDark/Mid/Ldr:%4d/%4d/%4d,lumaAveComp:%3.2f",
               ctx->camId, ctx->frameNum, ctx->cwv[i] >> 12, before >> 12, ctx->finalTarget[i] >> 12, ctx->lowCut,
               lowMean, ctx->midCut, midMean, darkT >> 12, midT >> 12, t >> 12, comp / 4096.0);
    }
}

// Step 6b: the contrast target.
void Contrast_Target(ae_context_t *ctx, u32 i)
{
    const auto &c = ctx->luxConvRow;
    const u32 b = ctx->aeStatsSel > 3 ? 0 : ctx->blc;
    // Halfway between the two levels: 5000 and 99000 give 52000. If the levels are not in rising
    // order, 50 % is used, which also avoids an unsigned wrap.
    ctx->midLevel = c.aeHighLevel > c.aeLowLevel ? c.aeLowLevel + (c.aeHighLevel - c.aeLowLevel) / 2 : 50000;
    u32 low = 0, mid = 0, high = 0;
    AE_Hist_LMH_Mean(ctx->selHist, ctx->histSum[i], c.aeLowLevel, ctx->midLevel, c.aeHighLevel, &low, &mid, &high);
    // The cuts carry the black level correction and its gain but no ISP gain or luma compensation.
    // Dark_Tone_Target adds both later, so applying them here would count them twice.
    ctx->lowCut = AE_Luma_Apply_Comp_Gain(low, b, ctx->blcGain, AE_Q12_ONE);
    ctx->midCut = AE_Luma_Apply_Comp_Gain(mid, b, ctx->blcGain, AE_Q12_ONE);
    ctx->highCut = AE_Luma_Apply_Comp_Gain(high, b, ctx->blcGain, AE_Q12_ONE);
    const u64 hc = static_cast<u64>(ctx->highCut) * AE_Q12_ONE;
    // High over low cut in Q12: 800 over 40 gives 20.0, stored as 81920. A low cut of 0 uses the
    // high cut as the ratio.
    ctx->contrast = AE_Sat_U32(ctx->lowCut == 0 ? hc : AE_Round_Div(hc, ctx->lowCut));
    // For a high cut under 100 the measured ratio fades towards aeLowContrast as the high cut
    // nears the middle cut. Ratios of such small levels are coarse: 30 over 2 is 15, while 30 over
    // 3 is 10.
    if (ctx->highCut < 100)
        ctx->contrast = Interpolate_3A(ctx->highCut, 100, ctx->midCut, ctx->contrast, c.aeLowContrast * AE_Q12_ONE);
    if (AE_Log_Frame(ctx)) {
        const u64 l = ctx->lowCut == 0 ? 1 : ctx->lowCut;
        const u64 mr = 100ull * ctx->midCut / l;
        const u64 hr = 100ull * ctx->highCut / l;
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d,frameN:%6d,histSum:%6d,levelL/M/H:%5d/%5d/%5d, cutL/M/H:%4d/%4d/%4d, contrast:%d, drMidRatio:%d",
               ctx->camId, ctx->frameNum, ctx->histSum[i], c.aeLowLevel, ctx->midLevel, c.aeHighLevel, ctx->lowCut,
               ctx->midCut, ctx->highCut, ctx->contrast, static_cast<u32>(AE_Round_Div(100 * mr, hr)));
    }
    switch (ctx->hdrMode) {
    case AE_HDR_LINEAR:
        if (ctx->highlightSupMode != 0)
            AE_Bright_Tone_Target(ctx);
        else
            AE_Mid_Tone_Target(ctx);
        break;
    case AE_HDR_DOL2:
    case AE_HDR_STITCH2:
        if (ctx->highlightSupMode != 0) {
            AE_Bright_Tone_Target(ctx);
            ctx->hdrExpBase = 0;
        } else if (ctx->hdrExpBase == 1) {
            // Reached only with hdrExpBase 1. A value other than 0 or 1 matches no branch here and
            // leaves finalTarget[i] as it was.
            Dark_Tone_Target(ctx, i);
        } else if (ctx->hdrExpBase == 0) {
            AE_Mid_Tone_Target(ctx);
        }
        break;
    case AE_HDR_DOL3:
    case AE_HDR_STITCH3:
    case AE_HDR_DOL4:
        AE_Mid_Tone_Target(ctx);
        ctx->hdrExpBase = 1;
        break;
    default:
        break;
    }
}

// Step 8: the ISP gain ratio of an RGB-IR sensor.
void Rgb_Ir_Ratio(ae_context_t *ctx, u32 i)
{
    // The ratio is formed for statistics selection 0 alone; for the others it is fixed at 1.0 and
    // the history is left unchanged.
    if (ctx->aeStatsSel != 0) {
        ctx->ispGainRatioForIr = AE_Q12_ONE;
        return;
    }
    // Target and IR luma are both Q12, so one more factor of 4096 keeps the quotient in Q12: 188.0
    // over 94.0 gives 8192, or 2.0.
    const u64 num = static_cast<u64>(ctx->finalTarget[i]) * AE_Q12_ONE;
    const u32 r = AE_Sat_U32(ctx->lumaAveAfterClipIr == 0 ? num : AE_Round_Div(num, ctx->lumaAveAfterClipIr));
    // The history is a window of five with the oldest entry first. Shifting down frees index 4 for
    // the new ratio, so smoothWeights[4] applies to the current frame.
    for (u32 k = 0; k < 4; k++) ctx->irRatioHistory[k] = ctx->irRatioHistory[k + 1];
    ctx->irRatioHistory[4] = r;
    u64 sum = 0;
    for (u32 k = 0; k < 5; k++) sum += static_cast<u64>(ctx->irRatioHistory[k]) * ctx->smoothWeights[k];
    const u32 s = AE_Sat_U32(ctx->smoothWeightSum == 0 ? sum : AE_Round_Div(sum, ctx->smoothWeightSum));
    // Above 1.0 the ratio moves from its previous value towards the smoothed one; at or below 1.0
    // it goes straight to 1.0.
    ctx->ispGainRatioForIr = s > AE_Q12_ONE ? Gain_Step_Converge(10, 10, ctx->ispGainRatioForIr, s) : AE_Q12_ONE;
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d,FrameN:%6d,cwv:%3d,target:%3d,lumaAveAfterClipIr:%3d,ispGainRatioForIr:%4d,aeCalcStatsIndex:%d",
               ctx->camId, ctx->frameNum, ctx->cwv[i] >> 12, ctx->finalTarget[i] >> 12,
               ctx->lumaAveAfterClipIr >> 12, ctx->ispGainRatioForIr, ctx->aeStatsSel);
    }
}

}  // namespace

// Walks the three raw histograms once, keeping running totals and a snapshot of them at satBin.
// The full totals give outCwv, the snapshot gives the mean without saturated pixels, and the
// difference gives the saturated share. All optional outputs may be null; outCwv is required. The
// count outputs cover G pixels only, while the means and the ratio use all three colours.
void AE_Calc_Raw_Stats_Luma(ae_context_t *ctx, u32 *outCwv, u32 *outLinearY, u32 *outSatRatio, u32 *outHistSum,
                            u32 *outUnsatCount, u32 satBin)
{
    if (ctx == nullptr || ctx->pStats == nullptr || outCwv == nullptr) {
        AE_LOG(LOG_LEVEL_ERR, "Err, Invalid pAECtl params\n");
        return;
    }
    const u32 *r = AE_Hist_At(ctx->pStats, AE_STATS_HIST_R);
    const u32 *g = AE_Hist_At(ctx->pStats, AE_STATS_HIST_G);
    const u32 *b = AE_Hist_At(ctx->pStats, AE_STATS_HIST_B);
    u64 count = 0, sum = 0, latchCount = 0, latchSum = 0, gCount = 0, gLatch = 0;
    bool latched = false;
    for (u32 k = 0; k < k_histBins; k++) {
        const u64 c = static_cast<u64>(r[k]) + g[k] + b[k];
        count += c;
        sum += c * k;
        gCount += g[k];
        // The snapshot is taken after the bin has been added, so satBin itself still counts as
        // unsaturated and saturation starts one bin higher.
        if (!latched && k >= satBin) {
            latched = true;
            latchCount = count;
            latchSum = sum;
            gLatch = gCount;
        }
    }
    // Reached when satBin lies beyond the last bin: everything is then unsaturated and the
    // saturated share is 0.
    if (!latched) {
        latchCount = count;
        latchSum = sum;
        gLatch = gCount;
    }
    const u64 compGain = (static_cast<u64>(ctx->actualIspGain) * ctx->blcGain + 2048) >> 12;
    // compGain x sum may pass 64 bits (a 4x ISP gain on a full 4K frame): 128-bit products.
    auto mean = [compGain](u64 s, u64 c) -> u32 {
        if (c == 0) return 0;
        const unsigned __int128 p = static_cast<unsigned __int128>(compGain) * s;
        // s sums plain bin numbers and compGain is Q12, so the mean comes out in Q12: mean bin 100
        // with gain 2.0 gives 819200, or 200.0.
        const unsigned __int128 v = (p + c / 2) / c;
        return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(v);
    };
    *outCwv = mean(sum, count);
    if (outLinearY != nullptr) *outLinearY = mean(latchSum, latchCount);
    // Q12 share: 50,000 saturated pixels out of 2,000,000 give 102, about 2.5 %.
    if (outSatRatio != nullptr) *outSatRatio = static_cast<u32>(AE_Round_Div((count - latchCount) * AE_Q12_ONE, count));
    if (outHistSum != nullptr) *outHistSum = AE_Sat_U32(gCount);
    if (outUnsatCount != nullptr) *outUnsatCount = AE_Sat_U32(gLatch);
}

// Sorts the AAC blocks into normal, saturated and near-saturated, corrects each class, and merges
// them into aacFrameY and satWeightRatio. The index then rises with the exposure and gain spent
// and falls with the luma reached, so darker scenes get a higher one. The result is averaged with
// lastLuxIdx, halving a jump: 121 after 100 returns 110. Without statistics the current index is
// returned. satRatio must be filled beforehand by Frame_Luma.
u32 AE_Calc_Lux_Index_By_AAC(ae_context_t *ctx, u32 e)
{
    if (ctx == nullptr || ctx->pStats == nullptr) return ctx == nullptr ? 0 : ctx->luxIndex;
    if (e > 3) e = 3;
    const ae_input_t *in = ctx->pInput;
    const u32 blc = ctx->blc > 1023 ? 1023 : ctx->blc;
    // 1. Saturation percentage.
    u32 satPcent;
    // HDR modes without highlight suppression count saturated G pixels directly; otherwise the Q12
    // share for exposure e is converted, where 1024 means 25 %.
    if (Is_Hdr(ctx->hdrMode) && ctx->highlightSupMode == 0) {
        const u32 *g = AE_Hist_At(ctx->pStats, AE_STATS_HIST_G);
        const u32 from = blc > 1019 ? 0 : 1019 - blc;
        u64 all = 0, above = 0;
        for (u32 k = 0; k < k_histBins; k++) {
            all += g[k];
            if (k > from) above += g[k];
        }
        satPcent = static_cast<u32>(AE_Round_Div(100 * above, all));
    } else {
        satPcent = static_cast<u32>(AE_Round_Div(100ull * ctx->satRatio[e], AE_Q12_ONE));
    }
    // Weight for saturated blocks, going from 1 to 3 as the saturated percentage goes from 4 to 9.
    const u32 satPcentRatio = Interpolate_3A(satPcent + 1, 5, 10, 1, 3);
    // 2. Saturation levels.
    const u32 blkPixels = in != nullptr ? in->blkTotalPixel : 0;
    // Block sums carry 8 - aacShift extra low bits. The thresholds below are shifted up by the
    // same amount to match, and step 5 shifts the sums back down.
    const u32 prec = in != nullptr ? std::min<u32>(in->aacShift, 8) : 8;
    const u32 sh = 8 - prec;
    // White level on a 12-bit scale after black level removal; blc is 10-bit, hence the factor 4.
    // Example: blc 64 gives 3823.
    const u32 satLevel = 4079 > 4 * blc ? 4079 - 4 * blc : 0;
    // The sum that a quarter of the block's pixels, one colour's share, would reach at the white
    // level. With 4096 pixels and level 3823 that is 1024 x 3823 = 3914752, and nearAv is 80 % of
    // it, 3131801.
    const u64 av = (static_cast<u64>(blkPixels >> 2) * satLevel) << sh;
    const u64 nearAv = av * 8 / 10;
    // 3. The block window.
    u32 c0 = 0, c1 = AE_GRID, r0 = 0, r1 = AE_GRID;
    // The window starts as the full grid and shrinks to the crop only when syncEnable is set.
    if (ctx->syncEnable != 0) {
        const u32 bw = ctx->imgWidth >> 5;
        const u32 bh = ctx->imgHeight >> 5;
        // Rounds a pixel position to the nearest block edge and keeps it inside the grid. Example:
        // with 60-pixel blocks, position 100 gives (100 + 30) / 60 = 2.
        auto blk = [](u32 px, u32 size) { return std::min<u32>((px + size / 2) / size, AE_GRID); };
        // Blocks under 32 pixels wide leave the full column range in place, which also rules out a
        // division by 0. Rows are decided separately.
        if (bw >= 32) {
            c0 = blk(ctx->cropLeft, bw);
            c1 = blk(ctx->cropRight, bw);
        }
        if (bh >= 32) {
            r0 = blk(ctx->cropTop, bh);
            r1 = blk(ctx->cropBottom, bh);
        }
    }
    // 4. The three classes.
    const u64 *plane[3] = {reinterpret_cast<const u64 *>(ctx->pStats + AE_STATS_AAC_R),
                           reinterpret_cast<const u64 *>(ctx->pStats + AE_STATS_AAC_G),
                           reinterpret_cast<const u64 *>(ctx->pStats + AE_STATS_AAC_B)};
    Aac_Class normal = {}, sat = {}, nearSat = {};
    for (u32 r = r0; r < r1; r++) {
        for (u32 c = c0; c < c1; c++) {
            const u32 k = r * AE_GRID + c;
            const u64 w = ctx->statsCtrl.weightMesh[k] & 0xFF;
            u64 v[3];
            u64 cnt[3];
            for (u32 ch = 0; ch < 3; ch++) {
                v[ch] = plane[ch][k] & k_aacSumMask;
                cnt[ch] = plane[ch][k] >> 48;
            }
            Aac_Class *cls = &normal;
            // Saturated needs both R and B above the limit and is tested first; G above 80 % then
            // makes the block near-saturated. The comparisons use unweighted sums, so the mesh
            // weight does not affect the class.
            if (v[0] > av && v[2] > av)
                cls = &sat;
            else if (v[1] > nearAv)
                cls = &nearSat;
            for (u32 ch = 0; ch < 3; ch++) cls->c[ch] += w * v[ch];
            cls->weight += w;
            if (cls == &nearSat) {
                nearSat.count[0] += w * cnt[0];
                // G has two pixels for each R or B pixel, so its count is halved to compare with
                // pix4 like the others.
                nearSat.count[1] += w * (cnt[1] / 2);
                nearSat.count[2] += w * cnt[2];
            }
        }
    }
    // 5. Per-pixel means, white-balanced.
    const u32 pix4 = blkPixels / 4;
    // Q8 gains, 256 being 1.0, used when there is no input structure.
    u32 wb[3] = {256, 256, 256};
    if (in != nullptr)
        for (u32 ch = 0; ch < 3; ch++) wb[ch] = in->wbGain[ch];
    const u64 wbMax = std::max({wb[0], wb[1], wb[2]});
    for (Aac_Class *cls : {&normal, &sat, &nearSat}) {
        for (u32 ch = 0; ch < 3; ch++) {
            u64 x = cls->c[ch] >> sh;
            if (pix4 != 0) x /= pix4;
            // Clipped channels have lost their colour balance, so saturated blocks take the
            // largest white-balance gain for all three channels and are weighted up by
            // satPcentRatio. The other classes use each channel's own gain.
            x = cls == &sat ? (x * satPcentRatio * wbMax) >> 8 : (x * wb[ch]) >> 8;
            cls->c[ch] = x;
        }
    }
    // 6. Near-saturated blocks: the clipped part estimated from the count fields.
    if (nearSat.weight != 0) {
        const s64 d = static_cast<s64>(pix4) * static_cast<s64>(nearSat.weight);
        for (u32 ch = 0; ch < 3; ch++) {
            const s64 c = static_cast<s64>(nearSat.c[ch]);
            // The weighted pixel number of the class minus its weighted count field; the larger
            // this gap, the more is added to the channel.
            const s64 gap = d - static_cast<s64>(nearSat.count[ch]);
            const s64 div = static_cast<s64>(satLevel) * static_cast<s64>(nearSat.weight);
            // Adds c x gap / (satLevel x weight), dividing in two steps. Example: c = 6000, gap =
            // 200, satLevel = 4000 and weight = 2 add 150. A satLevel of 0 takes the other branch,
            // and a negative result becomes 0.
            s64 v = div != 0 ? c + c * gap / static_cast<s64>(satLevel == 0 ? 1 : satLevel) /
                                       static_cast<s64>(nearSat.weight)
                             : c * (gap + 1);
            nearSat.c[ch] = v < 0 ? 0 : static_cast<u64>(v);
        }
    }
    // 7. The frame luma and the saturated weight.
    const u64 sumY = normal.c[0] + normal.c[1] + normal.c[2] + sat.c[0] + sat.c[1] + sat.c[2] + nearSat.c[0] +
                     nearSat.c[2] + std::max({nearSat.c[0], nearSat.c[1], nearSat.c[2]});
    // In the near-saturated class the largest channel stands in for G in the sum above, so a
    // clipped G cannot fall below R or B.
    const u64 wAll = normal.weight + sat.weight + nearSat.weight;
    const unsigned __int128 gy = static_cast<unsigned __int128>(ctx->blcGain) * sumY;
    unsigned __int128 y;
    if (wAll == 0) {
        // With no weight the class sums are 0 as well, so the frame luma becomes 0.
        y = gy >> 2;
    } else {
        const unsigned __int128 d = static_cast<unsigned __int128>(3) * wAll;
        // Divides by three channels per unit of weight; the shift by 2 goes from the 12-bit to the
        // 10-bit scale, and blcGain supplies the Q12 factor. Example: all channels at 800 with
        // gain 1.0 give 200.0.
        y = ((gy + d / 2) / d) >> 2;
    }
    ctx->aacFrameY = y > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(y);
    ctx->satWeightRatio = wAll == 0 ? 0 : static_cast<u32>(AE_Round_Div(sat.weight * AE_Q12_ONE, wAll));
    // 8. The index: the luma below the reference 188 and the exposure that it took, in index steps.
    const u32 yInt = ctx->aacFrameY >> 12;
    const u64 exposure = ctx->luxIndexMethod == 1 ? ctx->actualLineCount[e] : ctx->actualExpTime[e];
    const u64 g = ctx->actualSensorGain[e];
    // Positive when the luma is under 188. luxIndexDiv is the size of one index step in Q12 stops:
    // luma 47 is 2 stops below, and with a divisor of 1024 (a quarter stop) that adds 8 steps.
    const s64 lumaTerm = (static_cast<s64>(Log2_Fixed_To_Fixed(188, 0, 12)) - Log2_Fixed_To_Fixed(yInt, 0, 12)) *
                         4096 / static_cast<s64>(ctx->luxIndexDiv == 0 ? 1 : ctx->luxIndexDiv);
    // log2(g x exposure / lux1Exposure) as a difference of logs: below lux1Exposure it is negative
    // rather than truncated to log2(0).
    const s64 expLog = Log2_Q12(g * exposure) - Log2_Q12(ctx->lux1Exposure);
    const s64 expTerm = expLog * 4096 / static_cast<s64>(ctx->luxIndexDiv == 0 ? 1 : ctx->luxIndexDiv);
    const s64 l = lumaTerm + static_cast<s64>(ctx->sensitivityIndexOffset) * 4096 + expTerm;
    // The smallest index is 1, which also catches negative sums; fractions are dropped and the top
    // is limited to AE_LUX_INDEX_MAX.
    const u32 lux = l < 4096 ? 1u : static_cast<u32>(std::min<s64>(l >> 12, AE_LUX_INDEX_MAX));
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_DBG, "CID:%d,luxIdx:%d,cwv:%d,lineCount:%d,gain:%d", ctx->camId, lux, yInt,
               static_cast<u32>(exposure), static_cast<u32>(g));
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d,FrameN:%6d,satPcent:%2d%%, satPcentRatio:%5d, aacFrameY:%7.2f, weightSum:%d luxIdx:%4d, "
               "exp(%d(%d us), %d)",
               ctx->camId, ctx->frameNum, satPcent, satPcentRatio, ctx->aacFrameY / 4096.0, static_cast<u32>(wAll),
               lux, ctx->actualLineCount[e], ctx->actualExpTime[e], ctx->actualSensorGain[e]);
    }
    // 9.
    return (lux + ctx->lastLuxIdx) >> 1;
}

void AE_Hist_LMH_Mean(const u32 *hist, u32 total, u32 lowLevel, u32 midLevel, u32 highLevel, u32 *outLow,
                      u32 *outMid, u32 *outHigh)
{
    // Results kept when there is no histogram, when a level asks for 0 pixels, or when the walk
    // ends before its count is reached.
    u32 low = 0, mid = 512, high = 1023;
    if (hist != nullptr) {
        const u64 kl = Count_At(total, lowLevel);
        // The middle count is the complement of midLevel and is walked from the dark end here,
        // together with the low one. AE_Hist_LMH_Cut walks the same count from the bright end.
        const u64 km = Count_At(total, k_levelFull - std::min(midLevel, k_levelFull));
        const u64 kh = Count_At(total, k_levelFull - std::min(highLevel, k_levelFull));
        u64 cnt = 0, sum = 0;
        // A count of 0 is marked done at once, which keeps the default and avoids dividing by 0
        // below.
        bool lowDone = kl == 0, midDone = km == 0;
        for (u32 b = 0; b < k_histBins && !(lowDone && midDone); b++) {
            const u64 c = hist[b];
            if (!lowDone && cnt + c >= kl) {
                // Mean of the kl darkest pixels, taking just the missing part of the current bin.
                // Example: kl = 100 with 60 pixels in bin 4 and 80 in bin 9 gives (240 + 40 x 9) /
                // 100 = 6. cnt and sum must therefore be updated after both tests.
                low = static_cast<u32>(AE_Round_Div(sum + (kl - cnt) * b, kl));
                lowDone = true;
            }
            if (!midDone && cnt + c >= km) {
                mid = static_cast<u32>(AE_Round_Div(sum + (km - cnt) * b, km));
                midDone = true;
            }
            cnt += c;
            sum += c * b;
        }
        cnt = 0;
        sum = 0;
        // Bin 0 is not visited. If bins 1 and up hold fewer than kh pixels, high keeps 1023.
        for (u32 b = k_histBins - 1; b >= 1 && kh != 0; b--) {
            const u64 c = hist[b];
            if (cnt + c >= kh) {
                high = static_cast<u32>(AE_Round_Div(sum + (kh - cnt) * b, kh));
                break;
            }
            cnt += c;
            sum += c * b;
        }
    }
    if (outLow != nullptr) *outLow = low;
    if (outMid != nullptr) *outMid = mid;
    if (outHigh != nullptr) *outHigh = high;
}

// Finds the bins where the pixel counts are reached, not means as AE_Hist_LMH_Mean does: low from
// the dark end, middle and high from the bright end. Outputs are left untouched for a null
// histogram or a count that is not reached, so callers should preset them. A count of 0 is met at
// the first bin walked, giving 0 for low and 1023 for the others.
void AE_Hist_LMH_Cut(const u32 *hist, u32 total, u32 lowLevel, u32 midLevel, u32 highLevel, u32 *outLow,
                     u32 *outMid, u32 *outHigh)
{
    if (hist == nullptr) return;
    if (outLow != nullptr) {
        const u64 k = Count_At(total, lowLevel);
        u64 cnt = 0;
        for (u32 b = 0; b < k_histBins; b++) {
            cnt += hist[b];
            if (cnt >= k) {
                *outLow = b;
                break;
            }
        }
    }
    const u64 km = Count_At(total, k_levelFull - std::min(midLevel, k_levelFull));
    const u64 kh = Count_At(total, k_levelFull - std::min(highLevel, k_levelFull));
    // A null output counts as done, so the walk can stop as soon as the wanted ones are found.
    bool midDone = outMid == nullptr, highDone = outHigh == nullptr;
    u64 cnt = 0;
    for (u32 j = 0; j < k_histBins && !(midDone && highDone); j++) {
        const u32 b = k_histBins - 1 - j;
        cnt += hist[b];
        if (!midDone && cnt >= km) {
            *outMid = b;
            midDone = true;
        }
        if (!highDone && cnt >= kh) {
            *outHigh = b;
            highDone = true;
        }
    }
}

// Drops the smallest and largest candidate, then sorts the two left with the reference into short,
// middle and long. Example: candidates 100, 150, 220 and 400, reference 188 and ratios 50 and 150
// give limits 94 and 282, and the targets 150, 188 and 220.
void AE_Order_Targets(ae_context_t *ctx, const u32 candidates[4])
{
    const auto &row = ctx->luxTargetRow;
    u32 c[4] = {candidates[0], candidates[1], candidates[2], candidates[3]};
    std::sort(c, c + 4);
    const u32 ref = AE_Sat_U32(static_cast<u64>(row.refTarget) * AE_Q12_ONE);
    u32 t[3] = {c[1], c[2], ref};
    std::sort(t, t + 3);
    const u32 lo = AE_Sat_U32(static_cast<u64>(ref) * row.minTargetAdjRatio / 100);
    // std::clamp requires lower <= upper, so the upper limit is raised to lo if the ratios are out
    // of order.
    const u32 hi = std::max(lo, AE_Sat_U32(static_cast<u64>(ref) * row.maxTargetAdjRatio / 100));
    ctx->shortTarget = std::clamp(t[0], lo, hi);
    ctx->midTarget = std::clamp(t[1], lo, hi);
    ctx->longTarget = std::clamp(t[2], lo, hi);
}

// Blends between the plain target and a high-contrast target by the measured contrast, so
// ctx->contrast must be current. It writes finalTarget for the index from Exp_Base, the same one
// its caller works with.
void AE_Mid_Tone_Target(ae_context_t *ctx)
{
    const u32 i = Exp_Base(ctx);
    const auto &c = ctx->luxConvRow;
    const u32 t = c.aeTarget * AE_Q12_ONE;
    // The high-contrast target is a percentage of the plain one: target 50 with 400 gives 200.
    const u32 h = static_cast<u32>((static_cast<u64>(t) * c.aeHighContrTarget + 50) / 100);
    const u32 w = Interpolate_3A(ctx->contrast, c.aeLowContrast * AE_Q12_ONE, c.aeHighContrast * AE_Q12_ONE, 0, 256);
    // Two branches because the values are unsigned: the difference is formed in the direction that
    // cannot wrap. Example: t = 50, h = 40 and w = 128 give 45; w = 256 gives h exactly.
    ctx->finalTarget[i] = t > h ? t - static_cast<u32>((static_cast<u64>(t - h) * w) >> 8)
                                : t + static_cast<u32>((static_cast<u64>(h - t) * w) >> 8);
    ctx->contrastWeight = static_cast<u16>(w);
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO, "CID:%d, cwv:%d, ldrTargt:%d, hdrTarget:%d, contrast:%d, finalTarget:%d", ctx->camId,
               ctx->cwv[i] >> 12, t >> 12, h >> 12, ctx->contrast, ctx->finalTarget[i] >> 12);
    }
}

// Chooses the luma that puts the high cut at a set level, never above the plain target, and holds
// it once the high cut has settled. It needs highCut from Contrast_Target and keeps highCutStable,
// heldTarget and prevCompHighCut per exposure from frame to frame.
void AE_Bright_Tone_Target(ae_context_t *ctx)
{
    const u32 i = Exp_Base(ctx);
    const auto &c = ctx->luxConvRow;
    // 1. The level the high cut should reach.
    const u64 pp = static_cast<u64>(c.aeHighContrTarget) * 1023 + 50;
    const u32 para = pp > 0xFFFFFFFFull ? k_pOverflow : static_cast<u32>(pp / 100);
    // 2.
    const u32 compensatePara = Interpolate_3A(ctx->highCut, para, 1200, ctx->lumaCompGain[i], AE_Q12_ONE);
    const u32 h = AE_Luma_Apply_Comp_Gain(ctx->highCut, 0, AE_Q12_ONE, compensatePara);
    // The lower bound of 1 makes l usable as a divisor.
    const u32 l = std::clamp<u32>(h, 1, 2048);
    // 3.
    const u32 brightTarget = Scale(ctx->cwv[i], para, l);
    const u32 before = ctx->finalTarget[i];
    // The plain target is the ceiling and 0x4000, which is 4.0, the floor.
    ctx->finalTarget[i] = std::max<u32>(std::min<u32>(c.aeTarget * AE_Q12_ONE, brightTarget), 0x4000);
    // 4. Hold the target while the high cut stays near its level.
    const s32 d = AE_Calc_Delta_Exp_Index(ctx, l, para);
    // Widened to 64 bits before negating, as the smallest 32-bit value has no positive
    // counterpart.
    const u64 ad = d < 0 ? static_cast<u64>(-static_cast<s64>(d)) : static_cast<u64>(d);
    const u8 stableBefore = ctx->highCutStable[i];
    // The hold starts when the high cut has just come down through para and is within the inner
    // range; that frame's target is stored. It ends outside the outer range or above 1014, and in
    // between the stored target is reused. With the outer range wider than the inner one, small
    // changes do not toggle the state.
    if (ad < static_cast<u64>(ctx->aeStableInRange) * AE_Q12_ONE && l < para && ctx->prevCompHighCut[i] > para) {
        ctx->highCutStable[i] = 1;
        ctx->heldTarget[i] = ctx->finalTarget[i];
    } else if (h > 1014 || ad > static_cast<u64>(ctx->aeStableOutRange) * AE_Q12_ONE) {
        ctx->highCutStable[i] = 0;
    } else if (ctx->highCutStable[i] == 1) {
        ctx->finalTarget[i] = ctx->heldTarget[i];
    }
    // 5.
    ctx->prevTarget[i] = ctx->finalTarget[i];
    // Written after the hold test, which compares against the value of the previous frame.
    ctx->prevCompHighCut[i] = l;
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d, highCut:%4d->%4d/%4d,deltaEvInd:%5.2f, satPcent:%2d,cwv:%6.2f, brightTarget:%7.2f, "
               "target:%5.2f->%5.2f, compensatePara:%4.2f,highCutStable:%d->%d",
               ctx->camId, ctx->highCut, h, para, d / 4096.0,
               static_cast<u32>(AE_Round_Div(100ull * ctx->satRatio[i], AE_Q12_ONE)), ctx->cwv[i] / 4096.0,
               brightTarget / 4096.0, before / 4096.0, ctx->finalTarget[i] / 4096.0, compensatePara / 4096.0,
               stableBefore, ctx->highCutStable[i]);
    }
}

// Runs the steps in a fixed order, since they pass data through ctx: the histogram choice feeds
// the frame luma, the luma's saturation share feeds the lux index, the index selects the tuning
// rows, and the target step uses those rows with the compensated luma.
void AE_Target_Calculation(ae_context_t *ctx)
{
    if (ctx == nullptr) return;
    // 1. The histogram.
    if (ctx->pStats == nullptr) {
        AE_LOG(LOG_LEVEL_ERR, "Err, Invalid pAECtl params\n");
        AE_Hist_Calc_Face_Target(ctx);
        return;
    }
    switch (ctx->aeStatsSel) {
    case 0:
    case 1:
    case 2:
    case 3:
        // The pre-combine histograms lie one after another, so the selection is used directly as
        // an index.
        ctx->selHist = AE_Hist_At(ctx->pStats, AE_STATS_PRE_CMB_HIST + ctx->aeStatsSel * AE_STATS_HIST_BYTES);
        break;
    case 4:
        ctx->selHist = AE_Hist_At(ctx->pStats, AE_STATS_HIST_R);
        break;
    case 6:
        ctx->selHist = AE_Hist_At(ctx->pStats, AE_STATS_HIST_B);
        break;
    default:
        if (ctx->aeStatsSel != 5)
            AE_LOG(LOG_LEVEL_WARN, "Not Support AE Stats index, Only support 0-6, set as histG default!!");
        ctx->selHist = AE_Hist_At(ctx->pStats, AE_STATS_HIST_G);
        break;
    }
    ctx->hist256 = AE_Hist_At(ctx->pStats, AE_STATS_HIST_256);
    const u32 i = Exp_Base(ctx);
    // 2. The frame luma.
    Frame_Luma(ctx, i);
    // 3.
    Hist256_Means(ctx);
    // 4. The lux index and the rows that follow it.
    u32 e = i;
    // e is the last exposure of the mode (1, 2 or 3), or the base index in linear mode, and
    // applies to the lux index only; the luma and target steps stay with i. An unknown mode skips
    // the update and keeps the previous index.
    bool luxUpdate = true;
    switch (ctx->hdrMode) {
    case AE_HDR_LINEAR:
        break;
    case AE_HDR_DOL2:
    case AE_HDR_STITCH2:
        e = 1;
        break;
    case AE_HDR_DOL3:
    case AE_HDR_STITCH3:
        e = 2;
        break;
    case AE_HDR_DOL4:
        e = 3;
        break;
    default:
        luxUpdate = false;
        break;
    }
    if (luxUpdate) ctx->luxIndex = AE_Calc_Lux_Index_By_AAC(ctx, e);
    AE_Params_Update_By_Lux_Index(ctx);
    // 5. Luma compensation for the exposure changes not yet visible.
    Luma_Compensation(ctx, i);
    // 6. The target.
    if (ctx->aeNewAlgoEnable != 0)
        Hist_Reference_Target(ctx, i);
    else
        Contrast_Target(ctx, i);
    // 7.
    ctx->lastCwv[i] = ctx->cwv[i];
    // 8.
    if (ctx->pInput != nullptr && ctx->pInput->colorFilterType == 4) Rgb_Ir_Ratio(ctx, i);
    // 9.
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d,FrameN:%6d,LuxIdx:%4d,target:%6.2f,frameY/LinearY/aacY:%7.2f/%7.2f/%7.2f,LowCut:%3d,"
               "HighCut:%4d,Contrast:%4d,blc:%3d,ispGain:%6d,LumaComp:%5.2f,satPcent:%5.2f",
               ctx->camId, ctx->frameNum, ctx->luxIndex, ctx->finalTarget[i] / 4096.0, ctx->cwv[i] / 4096.0,
               ctx->linearY / 4096.0, ctx->aacFrameY / 4096.0, ctx->lowCut, ctx->highCut, ctx->contrast >> 12,
               ctx->blc, ctx->actualIspGain, ctx->lumaCompGain[i] / 4096.0, ctx->satRatio[i] * 100.0 / 4096.0);
    }
    AE_Hist_Calc_Face_Target(ctx);
}
