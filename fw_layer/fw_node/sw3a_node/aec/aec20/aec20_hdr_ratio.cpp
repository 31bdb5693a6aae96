// HDR exposure ratios: once per frame in an HDR mode, before the split, the L/M, M/S and S/VS
// ratios move from the ratios in effect (hdrRatioStart) toward targets taken from the pre-combine
// histograms. Products that outgrow 32 bits at ordinary exposures are formed in 64 bits; the
// saturations the rules name (0xFFFFF) stay.
#include <algorithm>

#include "aec20_ctx.h"
#include "iq_utils.h"

namespace {

// A log line under the name of the step that writes it.
#define AE_LOG_AS(name, level, ...)                                                       \
    do {                                                                                  \
        if (Log_Check_Subgroup_Level(LOG_3A, LOG_3A_GROUP_AEC, (level)))                  \
            Log_Print(LOG_3A, (level), __FILE__, __LINE__, (name), __VA_ARGS__);          \
    } while (0)

constexpr u32 k_satBin = 1022;
constexpr u32 k_targetFloor = 20480;  // 5.0 in Q12 of a 10-bit luma
constexpr u32 k_sat20 = 0xFFFFF;

// round(a / b); a itself when b is 0.
u64 Rdiv(u64 a, u64 b) { return b == 0 ? a : AE_Round_Div(a, b); }

// Q12 product, or 0xFFFFF when it leaves 32 bits.
u32 Q12_Mul_Sat20(u64 a, u64 b)
{
    // Adding 2048 rounds to nearest before the shift. The overflow test is on the unshifted
    // product, so the largest result is 0xFFFFF either way, just under 256.0 in Q12: 4096 x 6144
    // gives 6144, while 0x100000 x 4096 saturates.
    const u64 v = a * b + 2048;
    return v > 0xFFFFFFFFull ? k_sat20 : static_cast<u32>(v >> 12);
}

u32 I(u32 x, u32 x0, u32 x1, u32 y0, u32 y1) { return Interpolate_3A(x, x0, x1, y0, y1); }

// Callers form the difference in signed 64 bits so that a setting past its range ends at 0 instead
// of wrapping to a huge unsigned value. An aeLongTarget of 101 gives 102350 - 103323 = -973, hence
// 0.
u32 Sub_Floor(s64 v) { return v < 0 ? 0u : AE_Sat_U32(static_cast<u64>(v)); }

const u32 *Pre_Cmb_Hist(const ae_context_t *ctx, u32 e)
{
    return AE_Hist_At(ctx->pStats, AE_STATS_PRE_CMB_HIST + e * AE_STATS_HIST_BYTES);
}

// Scales cwv[e] in place, so it must run once per measurement; a second call would apply the gain
// twice. With a gain of 6144 (1.5), a cwv of 409600 (100.0) becomes 614400 (150.0). A zero gain
// leaves the measurement as it is.
void Compensate_Cwv(ae_context_t *ctx, u32 e)
{
    if (ctx->lumaCompGain[e] != 0)
        ctx->cwv[e] = AE_Sat_U32((static_cast<u64>(ctx->lumaCompGain[e]) * ctx->cwv[e] + 2048) >> 12);
}

// The bright-end measures of one exposure: what the long-base L/M step and the DOL3 M/S step share.
struct bright_end_t {
    u32 sat;  // Q12 fraction above bin 1022
    u32 m0;
    u32 h0;
    // Target for the high cut on the 10-bit scale, derived from aeLongTarget.
    u32 ht;
    u32 mt;
    // Q12 gain applied to both m0 and h0 to give m1 and hc.
    u32 k;
    u32 m1;
    u32 hc;
    // Luma target that would bring the mid cut m1 to mt; B is the same for the high cut hc and ht.
    u32 L;
    u32 B;
};

// Measures exposure e and derives two candidate luma targets from its mid and high cuts. It also
// writes cwv, histSum, midCut and lastCwv in the context. The statistics call comes first because
// the histogram means need histSum, and cwv must be compensated before L and B are scaled from it.
bright_end_t Bright_End(ae_context_t *ctx, u32 e)
{
    bright_end_t b{};
    AE_Calc_Pre_Cmb_Stats_Y(ctx, e, &ctx->cwv[e], nullptr, &b.sat, &ctx->histSum[e], nullptr, k_satBin, 1);
    AE_Hist_LMH_Mean(Pre_Cmb_Hist(ctx, e), ctx->histSum[e], ctx->luxConvRow.aeLowLevel, ctx->midLevel,
                     ctx->luxConvRow.aeHighLevel, nullptr, &b.m0, &b.h0);
    Compensate_Cwv(ctx, e);
    // Saturation boost: highlights clipped beyond the high level raise the high cut.
    const u32 pe = Sub_Floor(10050000ll - 100ll * ctx->luxConvRow.aeHighLevel) / 100000;
    const u64 spSum = 100ull * b.sat + 2048;
    const u32 sp = spSum > 0xFFFFFFFFull ? k_sat20 : static_cast<u32>(spSum >> 12);
    // Both sp and pe are whole percentages. With aeHighLevel 99000, pe is 1; a sat of 205 makes sp
    // 5. The excess of 4 points adds 3% each, so an h0 of 1023 becomes 1023 + 122 = 1145. The
    // boosted cut can therefore lie above the 10-bit range.
    if (b.h0 > 1022 && sp > pe) b.h0 = AE_Sat_U32(b.h0 + static_cast<u64>(sp - pe) * b.h0 * 3 / 100);
    // The mirror of the long target from the top of the scale, with 50 added for rounding:
    // aeLongTarget 40 gives (102350 - 40920) / 100 = 614.
    b.ht = Sub_Floor(102350ll - 1023ll * ctx->luxConvRow.aeLongTarget) / 100;
    b.mt = static_cast<u32>(Rdiv(static_cast<u64>(b.ht) * ctx->midLevel, ctx->luxConvRow.aeHighLevel));
    // A context that has seen no exposure change yet has no compensation: 1.0 rather than 0.
    const u32 comp = ctx->lumaCompGain[e] != 0 ? ctx->lumaCompGain[e] : AE_Q12_ONE;
    // The compensation fades from comp at the target to 1.0 at 1200. The upper end lies beyond
    // 1023 because the saturation boost can lift h0 past it.
    b.k = I(b.h0, b.ht, 1200, comp, AE_Q12_ONE);
    // Kept at unity compensation, unlike m1 below, which takes the gain k.
    ctx->midCut = AE_Luma_Apply_Comp_Gain(b.m0, ctx->blc, ctx->blcGain, AE_Q12_ONE);
    b.m1 = AE_Luma_Apply_Comp_Gain(b.m0, ctx->blc, ctx->blcGain, b.k);
    b.hc = AE_Luma_Apply_Comp_Gain(b.h0, ctx->blc, ctx->blcGain, b.k);
    // Treats the cut as proportional to luma: with cwv 491520 (120.0), ht 614 and hc 800, the
    // target is 377242, about 92.1. A zero cut makes Rdiv return the bare product, which then
    // loses to a smaller candidate in the callers' minimum.
    b.B = AE_Sat_U32(Rdiv(static_cast<u64>(b.ht) * ctx->cwv[e], b.hc));
    b.L = AE_Sat_U32(Rdiv(static_cast<u64>(b.mt) * ctx->cwv[e], b.m1));
    ctx->lastCwv[e] = ctx->cwv[e];
    return b;
}

// The contrast-mode L/M step driven by the long exposure's dark end (short or middle base).
void Short_Base_LM_Step(ae_context_t *ctx, u32 minimum, const char *name)
{
    const auto &row = ctx->luxConvRow;
    AE_Calc_Pre_Cmb_Stats_Y(ctx, 0, &ctx->cwv[0], nullptr, nullptr, &ctx->histSum[0], nullptr, k_satBin, 1);
    u32 low = 0, mid = 512;
    AE_Hist_LMH_Mean(Pre_Cmb_Hist(ctx, 0), ctx->histSum[0], row.aeLowLevel, ctx->midLevel, row.aeHighLevel, &low,
                     &mid, nullptr);
    low = AE_Luma_Apply_Comp_Gain(low, ctx->blc, ctx->blcGain, AE_Q12_ONE);
    mid = AE_Luma_Apply_Comp_Gain(mid, ctx->blc, ctx->blcGain, AE_Q12_ONE);
    Compensate_Cwv(ctx, 0);
    const u32 cwv = ctx->cwv[0];
    // Percent of 1023, rounded: aeLongTarget 40 gives 409. The mid target below scales it by
    // midLevel over aeLowLevel, so levels of 50000 and 25000 give 818.
    const u32 lt = (1023 * row.aeLongTarget + 50) / 100;
    const u32 ro = AE_Sat_U32(Rdiv(static_cast<u64>(ctx->midLevel) * AE_Q12_ONE, row.aeLowLevel));
    const u32 mt = Q12_Mul_Sat20(lt, ro);
    // The two candidate targets are confined to a quarter and three times aeTarget, in Q12. An
    // aeTarget of 60 allows 15.0 to 180.0, which stops an extreme cut from asking for an extreme
    // luma.
    const u64 qLow = static_cast<u64>(row.aeTarget) * 1024;
    const u64 qHigh = static_cast<u64>(row.aeTarget) * 12288;
    // The floor of 10 here, and of 20 for the mid cut below, prevents a zero divisor and limits
    // how far a nearly black cut can inflate the target.
    const u64 u = Rdiv(static_cast<u64>(cwv) * lt, std::max<u32>(ctx->lowCut, 10));
    const u32 w = AE_Sat_U32(std::clamp(u, qLow, qHigh));
    const u64 c = Rdiv(static_cast<u64>(cwv) * mt, std::max<u32>(ctx->midCut, 20));
    const u32 v = AE_Sat_U32(c < qLow ? qLow : std::min(c, qHigh));
    ctx->lastCwv[0] = cwv;
    // The larger candidate wins, so the cut needing more light decides. The judge reads
    // finalTarget[0] and cwv[0], so both must be set before it is called.
    ctx->finalTarget[0] = std::max({v, w, k_targetFloor});
    // Dividing a Q12 target by whole luma leaves a Q12 ratio; cwv >> 13 is half the divisor, for
    // rounding. A target of 409600 over a cwv of 204800 gives (409600 + 25) / 50 = 8192, or 2.0.
    // Below 1.0 the divisor would be 0, so it is taken as 1.
    const u32 adj = cwv < AE_Q12_ONE ? ctx->finalTarget[0]
                                     : (ctx->finalTarget[0] + (cwv >> 13)) / (cwv >> 12);
    const u32 maxRatio = AE_Sat_U32(static_cast<u64>(std::max(row.aeLmRatioMax, ctx->lmRatioMaxApplied)) * AE_Q12_ONE);
    HDR_Ratio_Calc_And_Stable_Judge(ctx, 0, 0, adj, minimum, maxRatio);
    if (AE_Log_Frame(ctx)) {
        AE_LOG_AS(name, LOG_LEVEL_INFO,
               "CID:%d, frameN:%6d, cwv:%4d, finalTarget:%3d level_L_M:(%5d,%5d), cut_L_M:(%4d,%4d)/(%4d,%4d), "
               "target_L_M:(%3d, %3d), lumaAveComp:%5.2f",
               ctx->camId, ctx->frameNum, cwv >> 12, ctx->finalTarget[0] >> 12, row.aeLowLevel / 1000,
               ctx->midLevel / 1000, low, mid, lt, mt, w >> 12, v >> 12, ctx->lumaCompGain[0] / 4096.0);
    }
}

// Drives ratio 1 from the bright end of exposure 2. Unlike the long-base L/M step, the target is
// not capped by aeTarget.
void DOL3_Mid_Base_Calc_MS_Ratio(ae_context_t *ctx)
{
    const bright_end_t b = Bright_End(ctx, 2);
    ctx->finalTarget[2] = std::max(std::min(b.L, b.B), k_targetFloor) & 0xFFFFFFu;
    // The correction is cut over target, so highlights that are too bright raise the ratio: hc 800
    // over ht 614 gives 5337, about 1.30.
    const u32 adj = AE_Sat_U32(Rdiv(static_cast<u64>(b.hc) * AE_Q12_ONE, b.ht));
    HDR_Ratio_Calc_And_Stable_Judge(ctx, 2, 1, adj, ctx->boundHdrRatio[1],
                                    AE_Sat_U32(static_cast<u64>(ctx->luxConvRow.aeLmRatioMax) * AE_Q12_ONE));
    if (AE_Log_Frame(ctx)) {
        AE_LOG_AS("AE_DOL3_Mid_Base_Calc_MS_Ratio", LOG_LEVEL_INFO,
               "CID:%d, frameN:%6d, cwv:%4d, finalTarget:%3d level_M_H:(%5d,%5d), "
               "M_H_cut:(%4d,%4d)/(%4d,%4d), target:%3d,%3d, satPcent:%4.2f, lumaAveComp:%4.2f, highCutComp:%4.2f",
               ctx->camId, ctx->frameNum, ctx->cwv[2] >> 12, ctx->finalTarget[2] >> 12, ctx->midLevel / 1000,
               ctx->luxConvRow.aeHighLevel / 1000, b.m1, b.hc, b.mt, b.ht, b.L >> 12, b.B >> 12, 100.0 * b.sat / 4096.0,
               ctx->lumaCompGain[2] / 4096.0, b.k / 4096.0);
    }
}

// The DOL4 percentile steps: one cut of one histogram per ratio, no judge.
struct dol4_step_t {
    u32 r;
    u32 hist;
    bool darkEnd;
    u32 targetPercent;
    // Already in Q12, whereas maxApplied is a whole ratio that the step multiplies by 4096.
    u32 lower;
    u32 maxApplied;
};

// Finds the histogram bin at a percentile, turns it into a luma cut with black level and ISP gain
// applied, and moves ratio st.r part of the way toward what the cut asks for. It starts from
// hdrRatioStart, so the result does not depend on the previous hdrRatio.
void DOL4_Percentile_Step(ae_context_t *ctx, const dol4_step_t &st)
{
    const auto &row = ctx->luxConvRow;
    const u32 *hist = Pre_Cmb_Hist(ctx, st.hist);
    u64 n = 0;
    for (u32 b = 0; b < 1024; b++) n += hist[b];
    u32 k = 1;
    u32 T;
    if (st.darkEnd) {
        // Levels are in thousandths of a percent: with a million counts, an aeLowLevel of 5000
        // gives a threshold of 50000. An empty histogram gives a threshold of 0, so the scan stops
        // at bin 0.
        const u64 thr = (n * row.aeLowLevel + 50000) / 100000;
        u64 run = 0;
        for (u32 b = 0; b < 1024; b++) {
            run += hist[b];
            if (run >= thr) {
                k = b;
                break;
            }
        }
        T = (1023 * st.targetPercent + 50) / 100;
    } else {
        // The same count taken from the top: aeHighLevel 99000 leaves 1% of the counts. Capping
        // the level at 100000 keeps the unsigned subtraction from wrapping. An empty histogram
        // stops at bin 1023.
        const u64 thr = (n * (100000 - std::min<u32>(row.aeHighLevel, 100000)) + 50000) / 100000;
        u64 run = 0;
        for (u32 b = 1023; b >= 1; b--) {
            run += hist[b];
            if (run >= thr) {
                k = b;
                break;
            }
        }
        T = Sub_Floor(102350ll - 1023ll * st.targetPercent) / 100;
    }
    // The cap keeps the span below at 1 or more, so the division is defined.
    const u32 blc = std::min<u32>(ctx->blc, 1023);
    u64 cq = 0;
    if (k > blc) {
        const u64 span = 1024 - blc;
        // Stretches the range above black to 1024 before the Q12 gain. With blc 64 and k 304, 240
        // x 1024 / 960 is 256, and a gain of 8192 makes G 512. A cut at or below black stays 0.
        cq = ((static_cast<u64>(k - blc) * 1024 + span / 2) / span) * ctx->actualIspGain;
    }
    u32 G = static_cast<u32>(std::min<u64>(cq >> 12, 0xFFFFFFFFull));
    u64 adj;
    if (st.darkEnd) {
        // At the dark end the correction is target over cut, so a cut that is too dark raises the
        // ratio: T 409 and G 100 give 16753, about 4.09. A zero cut counts as 1, and one above
        // 1024 as 1023.
        if (G > 1024) {
            adj = (static_cast<u64>(T) * 4096 + 511) / 1023;
            G = 1023;
        } else if (G >= 1) {
            adj = (static_cast<u64>(T) * 4096 + (cq >> 13)) / G;
        } else {
            adj = static_cast<u64>(T) * 4096;
        }
    } else {
        // At the bright end the quotient is inverted, cut over target. G 600 against T 400 gives
        // 6144, or 1.5. Here cq is rebuilt from the whole-number G, so fractions of the cut do not
        // enter the ratio.
        if (G > 1024) {
            G = 1023;
            cq = 0x3FF000;
        } else {
            cq = static_cast<u64>(G) * 4096;
        }
        adj = Rdiv(cq, T);
    }
    // The third argument is a tenth of the target with a minimum of 10 or 48. The switch points,
    // 100 and 480, are where a tenth equals that minimum, so it does not jump.
    const bool converged = st.darkEnd ? AE_Converged_Check(T, G, T >= 100 ? T / 10 : 10, 410)
                                      : AE_Converged_Check(T, G, T >= 480 ? T / 10 : 48, 820);
    const u8 step = std::min(ctx->aeConvergeStep, ctx->ratioConvStep[st.darkEnd ? 0 : 1]);
    // Percentage of the gap to close per frame, rounded: a step of 8 gives 104 / 8 = 13. Step 0
    // means the whole gap at once.
    const u32 sp = step == 0 ? 100 : (100 + step / 2) / step;
    const u32 dist = T > G ? T - G : G - T;
    const u32 bit = 1u << st.r;
    const u32 start = ctx->hdrRatioStart[st.r];
    u32 r;
    u32 p = 0;
    // Holding needs both a converged cut and no pending change bit for this ratio. Otherwise the
    // ratio is recomputed even when the cut is on target.
    if (converged && (ctx->hdrRatioChangedBits & bit) == 0) {
        ctx->hdrRatioFlag[st.r] = 0;
        r = start;
    } else {
        // The percentage grows with the distance from the target: at the dark end from sp to twice
        // sp, at the bright end from sp to aeMaxConvSpeed.
        p = st.darkEnd ? I(dist, T / 2, T, sp, 2 * sp) : I(dist, 96, 288, sp, ctx->aeMaxConvSpeed);
        // Moves p percent of the way from start to start x adj. From 65536 (16.0) with adj 6144
        // (1.5) the goal is 98304; at p 25 the result is 73728, or 18.0.
        r = I(p, 0, 100, start, AE_Sat_U32((adj * start) >> 12));
        ctx->hdrRatioFlag[st.r] = adj <= AE_Q12_ONE ? 2 : 1;
    }
    const u32 upper = AE_Sat_U32(static_cast<u64>(st.maxApplied) * AE_Q12_ONE);
    const u32 prev = ctx->hdrRatio[st.r];
    // The lower limit is tested first, so it wins if the upper limit lies below it.
    ctx->hdrRatio[st.r] = r < st.lower ? st.lower : std::min(r, upper);
    if (AE_Log_Frame(ctx)) {
        const u32 trig = converged ? 0 : 1;
        const u32 now = ctx->hdrRatio[st.r];
        const u32 a = AE_Sat_U32(adj);
        const u8 dir = ctx->hdrRatioFlag[st.r];
        if (st.r == 0)
            AE_LOG_AS("AE_Calc_LM_Ratio_DOL4_V2", LOG_LEVEL_INFO,
                      "CID:%d,lowCut/lowCutThd:%4d/%4d,trigger:%d,lmRatio:%5d->%5d,adjRatio:%5d, convSpeed:%d, dir:%d",
                      ctx->camId, G, T, trig, prev, now, a, p, dir);
        else if (st.r == 1)
            AE_LOG_AS("AE_Calc_MS_Ratio_DOL4_V2", LOG_LEVEL_INFO,
                      "CID:%d,highCut/highCutThd:%4d/%4d,trigger:%d, msRatio:%5d->%5d, adjRatio:%5d,convSpeed:%d, "
                      "dir:%d",
                      ctx->camId, G, T, trig, prev, now, a, p, dir);
        else
            AE_LOG_AS("AE_Calc_SVS_Ratio_DOL4_V2", LOG_LEVEL_INFO,
                      "CID:%d,highCut/highCutThd:%4d/%4d,trigger:%d, svsRatio:%5d->%5d, adjRatio:%5d,convSpeed:%d, "
                      "dir:%d",
                      ctx->camId, G, T, trig, prev, now, a, p, dir);
    }
}

}  // namespace

// Applies the Q12 correction adj to hdrRatioStart[r], eased over frames, and leaves the result in
// hdrRatio[r] within minRatio and maxRatio, both Q12. Here e selects the measured exposure's state
// and r the ratio; they can differ. The caller must have set cwv[e] and finalTarget[e], which the
// speed control uses.
void HDR_Ratio_Calc_And_Stable_Judge(ae_context_t *ctx, u32 e, u32 r, u32 adj, u32 minRatio, u32 maxRatio)
{
    // 1.
    const u32 a = std::min(adj, maxRatio);
    u32 s = ctx->aeConvergeStep == 0 ? 100 : (100 + ctx->aeConvergeStep / 2) / ctx->aeConvergeStep;
    // 2. Trigger by family.
    bool trig;
    if (ctx->aeNewAlgoEnable != 0) {
        trig = AE_Trigger_And_Converge_Control(ctx, e);
        s = ctx->convSpeed[e];
    } else {
        trig = AE_Trigger_With_EV_Diff(ctx, e);
    }
    // 3.
    ctx->hdrRatioFlag[r] = a <= AE_Q12_ONE ? 2 : 1;
    // 4. A bound flag while the ratio lies well inside its range: recompute after a long stay.
    const s64 now = ctx->hdrRatio[r];
    bool forced = false;
    // The margin of 2048 is 0.5 in Q12: with a maximum of 32.0, a flag of 1 counts while the ratio
    // is below 31.5. The eleventh call in a row forces a recompute. Signed arithmetic keeps a
    // small maximum from wrapping.
    if ((ctx->exceedToBound[e] == 1 && now < static_cast<s64>(maxRatio) - 2048) ||
        (ctx->exceedToBound[e] == 2 && now > static_cast<s64>(minRatio) + 2048)) {
        ctx->boundHoldCnt[e]++;
        if (ctx->boundHoldCnt[e] > 10) {
            ctx->hdrRatioChangedBits = 1;
            forced = true;
        }
    } else {
        ctx->boundHoldCnt[e] = 0;
    }
    const u32 base = ctx->hdrRatioStart[r];
    u32 c = s;
    if (trig || (ctx->hdrRatioChangedBits & 1) != 0 || ctx->aeStable == 0 || forced) {
        // 5. Recompute.
        if (ctx->trigArmed[e] != 0) {
            // Leaving a settled state also drops the high-cut hold that the long-base L/M step
            // keeps for this exposure.
            ctx->highCutStable[e] = 0;
            ctx->highCutStableCnt[e] = 0;
        }
        const u32 B = AE_Sat_U32((static_cast<u64>(base) * a + 2048) >> 12);
        AE_Converge_Speed_Control(ctx, e, &s, 100, AE_Calc_Delta_Exp_Index(ctx, ctx->finalTarget[e], ctx->cwv[e]));
        // At least a third of the gap is closed on a recompute, whatever speed the control
        // function chose.
        s = std::clamp<u32>(s, 33, 100);
        const u32 v = base > B ? base - B : B - base;
        // Small gaps close at once; between 2.0 and 4.0 the percentage falls from 100 to s. From
        // 8.0 with a correction of 1.375 the goal is 11.0, a gap of 3.0; with s 50, c is 75 and
        // the ratio becomes 10.25.
        c = I(v, 8192, 16384, 100, s);
        // For a falling ratio the percentage rises again from c at a correction of 0.5 to 100 near
        // 1.0, so slight reductions finish quickly.
        if (a < AE_Q12_ONE) c = I(a, 2048, 4096, c, 100);
        ctx->trigArmed[e] = v <= 2047 ? ctx->aeStable : 0;
        ctx->hdrRatio[r] = I(c, 0, 100, base, B);
        // exceedToBound still holds the previous call's result here, since it is rewritten further
        // down. After six recomputes free of a bound flag, refUpdated is cleared so that
        // AE_Update_HDR_Ratio may take a new reference frame.
        if (ctx->exceedToBound[e] != 0) {
            ctx->boundClearCnt[e] = 0;
        } else if (++ctx->boundClearCnt[e] > 5) {
            ctx->refUpdated[e] = 0;
        }
        ctx->hdrStableCnt[e] = 0;
    } else {
        // 6. Hold.
        ctx->hdrRatio[r] = base;
        if (++ctx->hdrStableCnt[e] != 0) ctx->trigArmed[e] = 1;
    }
    // 7. Bound flag.
    u32 n = ctx->hdrRatio[r];
    u8 x = 0;
    const u8 flag = ctx->hdrRatioFlag[r];
    const u32 dMax = maxRatio > ctx->hdrRatioMaxPrev[r] ? maxRatio - ctx->hdrRatioMaxPrev[r]
                                                         : ctx->hdrRatioMaxPrev[r] - maxRatio;
    // A ratio counts as bound when it is within 0.5 of a limit and still being pushed toward it,
    // with exposure stable and the maximum nearly unchanged since the last call. It can go no
    // further, so the exposure is armed as settled.
    if (((static_cast<s64>(n) >= static_cast<s64>(maxRatio) - 2048 && flag == 1) ||
         (static_cast<s64>(n) <= static_cast<s64>(minRatio) + 2048 && flag == 2)) &&
        ctx->aeStable != 0 && dMax < 2048) {
        ctx->trigArmed[e] = 1;
        x = flag;
    }
    ctx->exceedToBound[e] = x;
    // 8. Yield to a base exposure that moved the other way.
    u32 t = AE_Sat_U32(base == 0 ? static_cast<u64>(n) * AE_Q12_ONE : Rdiv(static_cast<u64>(n) * AE_Q12_ONE, base));
    const u32 g = ctx->expChangeRatio[std::min<u32>(ctx->expBaseIdx, 3)];
    bool yielded = false;
    // When the base exposure brightens while the ratio falls, the ratio's change is faded out,
    // fully by a base change of 5000 / 4096, about 1.22. With g 4548 and t 3072, t becomes 3584.
    // The branch below mirrors this down to 3200 / 4096, about 0.78.
    if (g > AE_Q12_ONE && t < AE_Q12_ONE) {
        t = I(g, 4096, 5000, t, 4096);
        yielded = true;
    } else if (g < AE_Q12_ONE && t > AE_Q12_ONE) {
        t = I(g, 4096, 3200, t, 4096);
        yielded = true;
    }
    // Rebuilt from base only after yielding, so an unaffected ratio is spared a second rounding
    // and the 0xFFFFF ceiling.
    if (yielded) n = Q12_Mul_Sat20(base, t);
    // 9.
    ctx->hdrRatio[r] = n < minRatio ? minRatio : std::min(n, maxRatio);
    // Stored after the bound test above, which compares this call's maximum with the previous one.
    ctx->hdrRatioMaxPrev[r] = maxRatio;
    // 10.
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d, FrameN:%6d,EXP:%d,trigger:%d,maxRatioChange:%d,"
               "expRatioAdj:%5.2f,expRatio_%d:%5.2f->%5.2f,range:(%5.2f,%5.2f),speed:%d,ratioDir:%d,baseAdj:%5.2f,"
               "hdrAdj:%5.2f,exceedToBound:%d, aeHdrStableCnt:%d/3,hdrStable:%d",
               ctx->camId, ctx->frameNum, e, trig ? 1 : 0, ctx->hdrRatioChangedBits, a / 4096.0, r, base / 4096.0,
               ctx->hdrRatio[r] / 4096.0, minRatio / 4096.0, maxRatio / 4096.0, c, ctx->hdrRatioFlag[r], g / 4096.0,
               t / 4096.0, ctx->exceedToBound[e], ctx->hdrStableCnt[e], ctx->trigArmed[e]);
    }
}

// Raises or lowers ratio r so that exposure e reaches the target luma. The target is Q12 like cwv,
// while minRatio and maxRatio are whole numbers converted for the judge.
void AE_Short_Base_Calc_Hdr_Ratio(ae_context_t *ctx, u32 r, u32 e, u32 target, u32 minRatio, u32 maxRatio)
{
    AE_Calc_Pre_Cmb_Stats_Y(ctx, e, &ctx->cwv[e], nullptr, nullptr, &ctx->histSum[e], nullptr, k_satBin, 1);
    Compensate_Cwv(ctx, e);
    ctx->lastCwv[e] = ctx->cwv[e];
    // Caps the target at the luma that the largest ratio would make out of shortTarget.
    ctx->finalTarget[e] = AE_Sat_U32(std::min<u64>(target, static_cast<u64>(maxRatio) * ctx->shortTarget));
    const u64 num = static_cast<u64>(ctx->finalTarget[e]) * AE_Q12_ONE;
    // Target over measurement: 60.0 against 30.0 gives 8192, or 2.0. With a zero cwv, Rdiv returns
    // the numerator itself, and the judge limits it to maxRatio.
    const u32 adj = AE_Sat_U32(Rdiv(num, ctx->cwv[e]));
    HDR_Ratio_Calc_And_Stable_Judge(ctx, e, r, adj, AE_Sat_U32(static_cast<u64>(minRatio) * AE_Q12_ONE),
                                    AE_Sat_U32(static_cast<u64>(maxRatio) * AE_Q12_ONE));
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d, frameN:%6d, expId:%d, cwv:%4d, finalTarget:%3d, "
               "ratioAdj:%5.2f,hdrRatio[%d]:%5.2f, lumaAveComp:%5.2f",
               ctx->camId, ctx->frameNum, e, ctx->cwv[e] >> 12, ctx->finalTarget[e] >> 12, adj / 4096.0, r,
               ctx->hdrRatio[r] / 4096.0, ctx->lumaCompGain[e] / 4096.0);
    }
}

// Sets ratio 0 from the bright end of exposure 1 and returns that exposure's target. The judge
// runs first; the hold may then replace both its ratio and the target.
u32 AE_DOL2_Long_Base_Calc_LM_Ratio(ae_context_t *ctx)
{
    const bright_end_t b = Bright_End(ctx, 1);
    const u32 capT = AE_Sat_U32(static_cast<u64>(ctx->luxConvRow.aeTarget) * AE_Q12_ONE);
    ctx->finalTarget[1] = std::max(std::min({capT, b.L, b.B}), k_targetFloor);
    const u32 adj = AE_Sat_U32(Rdiv(static_cast<u64>(b.hc) * AE_Q12_ONE, b.ht));
    HDR_Ratio_Calc_And_Stable_Judge(ctx, 1, 0, adj, ctx->boundHdrRatio[0],
                                    AE_Sat_U32(static_cast<u64>(ctx->luxConvRow.aeLmRatioMax) * AE_Q12_ONE));
    // The high-cut hold: once the high cut crosses its target, the target and ratio stay put until
    // the scene moves out of the stable range.
    const s32 di = AE_Calc_Delta_Exp_Index(ctx, b.hc, b.ht);
    // Widened before negation, because the most negative s32 has no positive counterpart.
    const u64 d = di < 0 ? static_cast<u64>(-static_cast<s64>(di)) : static_cast<u64>(di);
    const u8 before = ctx->highCutStable[1];
    const u32 prevHc = ctx->prevCompHighCut[1];
    bool hold = false;
    // A crossing means the target lies strictly between the previous and the present high cut, for
    // example 614 between 640 and 600. It must also be within aeStableInRange, so a large jump
    // across the target does not start a hold.
    if (b.ht != 0 && d < static_cast<u64>(ctx->aeStableInRange) * AE_Q12_ONE &&
        ((b.hc > b.ht && b.ht > prevHc) || (b.hc < b.ht && b.ht < prevHc))) {
        ctx->highCutStable[1] = 1;
        ctx->heldTarget[1] = ctx->finalTarget[1];
        ctx->heldHdrRatio[1] = ctx->hdrRatio[0];
        // A cut above 1014 is close to the top of the 10-bit scale and ends the hold regardless of
        // distance. Between the two ranges an existing hold continues, but a new one does not
        // start.
        hold = true;
    } else if (b.hc > 1014 || d > static_cast<u64>(ctx->aeStableOutRange) * AE_Q12_ONE) {
        ctx->highCutStable[1] = 0;
        ctx->highCutStableCnt[1] = 0;
    } else if (ctx->highCutStable[1] != 0) {
        hold = true;
    }
    // Restores the values captured at the crossing over what the judge just wrote. The fourth held
    // call arms the exposure as settled.
    if (hold) {
        ctx->hdrRatio[0] = ctx->heldHdrRatio[1];
        ctx->finalTarget[1] = ctx->heldTarget[1];
        if (++ctx->highCutStableCnt[1] > 3) ctx->trigArmed[1] = 1;
    }
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d, frameN:%6d, cwv:%6.2f, finalTarget:%5.2f->%5.2f "
               "oriHighCut:%4d, refinehighCut:%4d/%4d, satPcent:%4.2f, lumaAveComp:%4.2f, highCutComp:%4.2f,"
               "highCutStable:%d->%d",
               ctx->camId, ctx->frameNum, ctx->cwv[1] / 4096.0, ctx->prevTarget[1] / 4096.0,
               ctx->finalTarget[1] / 4096.0, AE_Luma_Apply_Comp_Gain(b.hc, ctx->blc, ctx->blcGain, AE_Q12_ONE), b.hc,
               b.ht, 100.0 * b.sat / 4096.0, ctx->lumaCompGain[1] / 4096.0, b.k / 4096.0, before,
               ctx->highCutStable[1]);
    }
    ctx->prevTarget[1] = ctx->finalTarget[1];
    // Must follow the crossing test, which needs the previous frame's cut.
    ctx->prevCompHighCut[1] = b.hc;
    return ctx->finalTarget[1];
}

// Picks the L/M method by algorithm family and base exposure. A fixed ratio takes lmRatioMax
// directly and skips measurement, so cwv, finalTarget and the direction flag keep their earlier
// values.
void AE_DOL2_HDR_Ratio_Calculation(ae_context_t *ctx)
{
    const auto &hr = ctx->luxHdrRatioRow;
    if (ctx->aeNewAlgoEnable != 0) {
        if ((hr.hdrFixRatioEn & 1) != 0)
            ctx->hdrRatio[0] = AE_Sat_U32(static_cast<u64>(hr.lmRatioMax) * AE_Q12_ONE);
        else if (ctx->hdrExpBase == 1)
            AE_DOL2_Long_Base_Calc_LM_Ratio(ctx);
        else
            AE_Short_Base_Calc_Hdr_Ratio(ctx, 0, 0, ctx->longTarget, hr.lmRatioMin, hr.lmRatioMax);
    } else if (ctx->hdrExpBase == 1) {
        AE_DOL2_Long_Base_Calc_LM_Ratio(ctx);
    } else {
        // The minimum 0x8000 is 8.0 in Q12.
        Short_Base_LM_Step(ctx, 0x8000, "AE_DOL2_Short_Base_Calc_LM_Ratio");
    }
}

namespace {

// Handles ratios 0 and 1 independently: bit 0 of hdrFixRatioEn fixes L/M and bit 1 fixes M/S, each
// at its row maximum. Otherwise the ratio is driven by the longer exposure of its pair.
void Hist_Ref_LM_MS(ae_context_t *ctx, u32 msTarget)
{
    const auto &hr = ctx->luxHdrRatioRow;
    if ((hr.hdrFixRatioEn & 1) != 0)
        ctx->hdrRatio[0] = AE_Sat_U32(static_cast<u64>(hr.lmRatioMax) * AE_Q12_ONE);
    else
        AE_Short_Base_Calc_Hdr_Ratio(ctx, 0, 0, ctx->longTarget, hr.lmRatioMin, hr.lmRatioMax);
    if ((hr.hdrFixRatioEn & 2) != 0)
        ctx->hdrRatio[1] = AE_Sat_U32(static_cast<u64>(hr.msRatioMax) * AE_Q12_ONE);
    else
        AE_Short_Base_Calc_Hdr_Ratio(ctx, 1, 1, msTarget, hr.msRatioMin, hr.msRatioMax);
}

}  // namespace

void AE_DOL3_HDR_Ratio_Calculation(ae_context_t *ctx)
{
    if (ctx->aeNewAlgoEnable != 0) {
        Hist_Ref_LM_MS(ctx, ctx->midTarget);
    } else {
        Short_Base_LM_Step(ctx, ctx->boundHdrRatio[0], "AE_DOL3_Mid_Base_Calc_LM_Ratio");
        DOL3_Mid_Base_Calc_MS_Ratio(ctx);
    }
}

void AE_DOL4_HDR_Ratio_Calculation(ae_context_t *ctx)
{
    const auto &hr = ctx->luxHdrRatioRow;
    if (ctx->aeNewAlgoEnable != 0) {
        // The M/S goal is the mean of the long and middle targets; widening first keeps the sum
        // from wrapping.
        Hist_Ref_LM_MS(ctx, static_cast<u32>((static_cast<u64>(ctx->longTarget) + ctx->midTarget) / 2));
        if ((hr.hdrFixRatioEn & 4) != 0)
            ctx->hdrRatio[2] = AE_Sat_U32(static_cast<u64>(hr.svsRatioMax) * AE_Q12_ONE);
        else
            AE_Short_Base_Calc_Hdr_Ratio(ctx, 2, 2, ctx->midTarget, hr.svsRatioMin, hr.svsRatioMax);
        return;
    }
    const auto &row = ctx->luxConvRow;
    // L/M reads the dark end of histogram 0; the other two read the bright ends of histograms 2
    // and 3. The Q12 minimums are 2.0, 2.0 and 1.0.
    const dol4_step_t steps[3] = {
        {0, 0, true, row.aeLongTarget, 8192, ctx->lmRatioMaxApplied},
        {1, 2, false, row.aeMidTarget, 8192, ctx->msRatioMaxApplied},
        {2, 3, false, row.aeShortTarget, 4096, ctx->svsRatioMaxApplied},
    };
    for (const dol4_step_t &st : steps) DOL4_Percentile_Step(ctx, st);
}
