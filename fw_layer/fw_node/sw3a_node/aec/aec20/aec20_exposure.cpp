// The AE exposure table (exposure index -> lines and total gain, 4219/4096 per entry) and the
// exposure-index arithmetic every EV threshold of the AE counts in.
#include <climits>
#include <cstring>

#include "aec20_ctx.h"
#include "iq_utils.h"

namespace {

constexpr u64 k_kneeTimeScale = 100000000000ull;  // 10^11: p0 = 10^11 / time in ns
constexpr u32 k_kneeTimeZero = 0x4876E800u;       // the time p0 = 0 stands for, in ns
constexpr u32 k_flickerBaseNs = 1000000000u;

// The exposure-time limit of a knee row in ns. Computed in 64 bits: a small p0 stands for seconds
// of exposure, which must not wrap into a short one.
u32 Knee_Time_Ns(s32 p0)
{
    if (p0 == 0) return k_kneeTimeZero;
    const u64 t = k_kneeTimeScale / static_cast<u32>(p0);
    return t > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(t);
}

u64 Round_Div(u64 a, u64 b) { return b == 0 ? a : (a + b / 2) / b; }

// Whole flicker periods of t with a 1 % allowance, at most cap. Below one period t stays as it is.
u64 Flicker_Cut(u64 t, u32 period, u64 cap)
{
    if (period == 0) return t;
    const u64 n = (t + period / 100) / period;
    if (n == 0) return t;
    const u64 cut = n * period;
    return cut < cap ? cut : cap;
}

u32 Gain_Step(u32 g, u32 step, u32 minGain)
{
    const u64 v = (static_cast<u64>(step) * g + 2048) >> 12;
    const u32 s = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v);
    return s > minGain ? s : minGain;
}

}  // namespace

u32 AE_Flicker_Exposure_Line_Step_Check(u32 lines, u32 maxLines, u32 flickerStepNs, u32 lineTimeNs, u32 forceMode)
{
    const u32 keep = lines < maxLines ? lines : maxLines;
    if (flickerStepNs == 0) return keep;
    // A zero line time skips the divisions: the time itself is used.
    auto to_lines = [lineTimeNs](u64 ns) -> u64 { return lineTimeNs == 0 ? ns : Round_Div(ns, lineTimeNs); };
    const u64 t = lineTimeNs == 0 ? lines : static_cast<u64>(lines) * lineTimeNs;
    const u64 tol = flickerStepNs / 100;
    if (t + tol >= flickerStepNs) {
        const u64 n = (t + tol) / flickerStepNs;
        const u64 whole = to_lines(n * flickerStepNs);
        if (whole <= maxLines) return static_cast<u32>(whole);
        if (whole - maxLines < 4) return maxLines;
        if (n > 1) {
            const u64 less = to_lines((n - 1) * flickerStepNs);
            return less < maxLines ? static_cast<u32>(less) : maxLines;
        }
        return forceMode == 1 ? maxLines : keep;
    }
    if (forceMode == 1) {
        const u64 one = lineTimeNs == 0 ? flickerStepNs : flickerStepNs / lineTimeNs;
        return one < maxLines ? static_cast<u32>(one) : maxLines;
    }
    return keep;
}

void AE_Calc_Exposure_Table(ae_context_t *ctx)
{
    if (ctx == nullptr || ctx->pTuning == nullptr) return;
    const tune_ae_params_t *t = ctx->pTuning;
    const sensor_exp_params_t &lim = ctx->sensorLimits;
    const u32 margin = lim.extWord;
    const u32 minGain = lim.minGain;
    const u32 step = ctx->expIndexStep;

    // A new table: the exposure being settled on may not be one of its entries (an anti-flicker
    // switch moves every time to whole periods), so settling counts again from the first frame
    // that takes the new table's exposure. Left counting, a frame or two of quiet before the
    // switch declared the AE stable on the switch's own frame, and the old exposure was held for
    // good: the bands stayed.
    ctx->stableFrameCnt = 0;
    // 1. Zero the table; line time and flicker period.
    memset(ctx->expTable, 0, sizeof(ctx->expTable));
    ctx->lineTimeNs = static_cast<u32>((static_cast<u64>(ctx->lineTime) * 1000u) >> 12);
    const u32 freq = t->antiFlickerFrequency;
    ctx->flickerStepNs = freq == 0 ? k_flickerBaseNs : (freq + k_flickerBaseNs) / (2 * freq);
    const u32 period = ctx->flickerStepNs;
    if (ctx->lineTimeNs == 0) {
        ctx->flickerLineStep = static_cast<u16>(period);
    } else {
        const s64 l = static_cast<s64>(Round_Div(period, ctx->lineTimeNs)) - margin - 1;
        ctx->flickerLineStep = static_cast<u16>(l);
    }
    // Divisions by the line time: a line time below 1 ns counts as 1 ns.
    const u64 lt = ctx->lineTimeNs == 0 ? 1 : ctx->lineTimeNs;
    const bool af = t->antiFlickerEnable != 0;
    const u32 force = t->antiFlickerForceMode;

    // 2. Line limits by mode.
    u32 lmax = lim.maxLineCnt[0];
    switch (ctx->hdrMode) {
    case AE_HDR_DOL2:
    case AE_HDR_STITCH2:
        if (ctx->hdrExpBase != 1) lmax = lim.maxLineCnt[1];
        break;
    case AE_HDR_DOL3:
    case AE_HDR_STITCH3:
    case AE_HDR_DOL4:
        lmax = ctx->aeNewAlgoEnable != 0 ? lim.maxLineCnt[2] : lim.maxLineCnt[1];
        break;
    default:
        break;
    }
    u32 lmin = lim.minLineCnt;
    if (af) {
        lmax = AE_Flicker_Exposure_Line_Step_Check(lmax, lmax, period, ctx->lineTimeNs, force);
        lmin = AE_Flicker_Exposure_Line_Step_Check(lmin, lmax, period, ctx->lineTimeNs, force);
    }
    u32 otherLines = 0;  // lines of the other exposures inside the frame
    if (ctx->hdrMode == AE_HDR_DOL2 || ctx->hdrMode == AE_HDR_STITCH2) otherLines = lim.maxLineCnt[1];
    if (ctx->hdrMode == AE_HDR_DOL3 || ctx->hdrMode == AE_HDR_STITCH3 || ctx->hdrMode == AE_HDR_DOL4)
        otherLines = lim.maxLineCnt[1] + lim.maxLineCnt[2];

    // 3. Entry 0. Times are kept in ns (in lineCount) until step 8. The first entry never asks
    // for more lines than the sensor has.
    const auto &knee = t->aecExpKneePoint;
    const u32 rows = knee.validSize > DYNAMIC_TABLE_ROWS ? DYNAMIC_TABLE_ROWS : knee.validSize;
    u32 g = static_cast<u32>(knee.rows[0].params[1]);
    if (g < minGain) g = minGain;
    u64 p = Knee_Time_Ns(knee.rows[0].params[0]);
    if (p < ctx->lineTimeNs) p = ctx->lineTimeNs;
    if (p < lt * lmin) p = lt * lmin;
    if (lmax != 0 && p > lt * lmax) p = lt * lmax;
    if (p > 0xFFFFFFFFull) p = 0xFFFFFFFFull;
    ctx->expTable[0] = {0, static_cast<u32>(p), g};
    ctx->longMaxLineKneeCnt = 0;
    u32 n = 0;
    bool full = false;

    // 4.-7. One segment per pair of knee rows.
    for (u32 i = 0; rows >= 2 && i + 1 < rows && !full; i++) {
        const u32 J = Knee_Time_Ns(knee.rows[i + 1].params[0]);
        const u32 Z = static_cast<u32>(knee.rows[i + 1].params[1]);
        const u32 G = static_cast<u32>(knee.rows[i].params[1]);
        const u32 K = static_cast<u32>(knee.rows[i].params[2]);
        const s64 ls = static_cast<s64>(J / lt) - margin - otherLines;
        const u64 lsLines = ls > 0 ? static_cast<u64>(ls) : 0;
        u64 cap = lsLines * lt;
        if (K == 1) {
            if (ctx->longMaxLineKneeCnt < AE_KNEE_MAX) {
                ctx->longMaxLineKnee[ctx->longMaxLineKneeCnt++] = {static_cast<u32>(lsLines), G};
                AE_LOG(LOG_LEVEL_INFO, "CID:%d, Long Frame Max Line Count[%d]:%d, totalGain:%6d", ctx->camId,
                       ctx->longMaxLineKneeCnt - 1, static_cast<u32>(lsLines), G);
            }
        }
        if (af) cap = Flicker_Cut(cap, period, J);
        u64 o = cap / lt;
        if (o > lmax) o = lmax;
        if (o == 0) o = 1;
        u64 endT = J;
        if (af && J >= period) endT = static_cast<u64>(J / period) * period;

        if (K == 1) {
            // Gain ramp: the time stays, the gain grows one step per entry up to Z.
            while (g < Z) {
                if (n == AE_EXP_TABLE_MAX_INDEX) {
                    full = true;
                    break;
                }
                g = Gain_Step(g, step, minGain);
                n++;
                ctx->expTable[n] = {n, static_cast<u32>(p), g};
            }
        } else {
            // Time ramp: the wished time grows one step per entry up to the segment's end time; a
            // time the line ceiling or the flicker cut holds back is made up by gain.
            u64 u = p;
            while (u < endT) {
                if (n == AE_EXP_TABLE_MAX_INDEX) {
                    full = true;
                    break;
                }
                u = (u * step + 2048) >> 12;
                u64 uc = af ? Flicker_Cut(u, period, J) : u;
                u64 lines = uc / lt;
                if (lines > o) lines = o;
                if (lines == 0) lines = 1;
                const u64 e = lines * lt;
                if (e <= p + 5) {
                    g = Gain_Step(g, step, minGain);
                } else {
                    const u64 ratio = Round_Div(p * AE_Q12_ONE, e);
                    const u64 v = (static_cast<u64>(step) * g * ratio + 0x800000) >> 24;
                    g = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v);
                    if (g < minGain) g = minGain;
                }
                p = e > 0xFFFFFFFFull ? 0xFFFFFFFFull : e;
                n++;
                ctx->expTable[n] = {n, static_cast<u32>(p), g};
            }
        }
    }
    if (full) {
        AE_LOG(LOG_LEVEL_WARN, "Exposure table index:%d large than max index:%d!!", AE_EXP_TABLE_SIZE,
               AE_EXP_TABLE_MAX_INDEX);
    }
    ctx->expTableMaxIndex = static_cast<u16>(n);

    // 8. Times into lines.
    for (u32 k = 0; k <= n; k++) ctx->expTable[k].lineCount = static_cast<u32>(ctx->expTable[k].lineCount / lt);
    AE_LOG(LOG_LEVEL_CFG, "CID:%d, FrameN:%6d, Exposure table max index:%u,[0](%u,%u)-->[%u](%u,%u).", ctx->camId,
           ctx->frameNum, n, ctx->expTable[0].lineCount, ctx->expTable[0].gain, n, ctx->expTable[n].lineCount,
           ctx->expTable[n].gain);
}

s32 AE_Calc_Delta_Exp_Index(const ae_context_t *ctx, u32 a, u32 b)
{
    const s32 d = Log2_Fixed_To_Fixed(a, 0, 12) - Log2_Fixed_To_Fixed(b, 0, 12);
    const s32 num = d * 4096;  // |d| < 2^18, so this stays in range
    const u32 div = ctx == nullptr ? 0 : ctx->luxIndexDiv;
    if (div == 0) return num;
    const s32 half = static_cast<s32>(div / 2);
    s32 sum;
    if (num >= 0) {
        if (__builtin_add_overflow(num, half, &sum)) sum = num;
    } else {
        if (__builtin_sub_overflow(num, half, &sum)) sum = num;
    }
    return sum / static_cast<s32>(div);
}

u32 AE_EV_Diff_Calc(const ae_context_t *ctx, u32 a, u32 b)
{
    const s32 d = AE_Calc_Delta_Exp_Index(ctx, a, b);
    return d < 0 ? static_cast<u32>(-static_cast<s64>(d)) : static_cast<u32>(d);
}
