// HDR exposure split: from the base exposure the convergence chose and the ratios of this frame,
// the line counts and sensor gains of the other exposures, one ISP gain shared by all, and the
// ratios as the chosen exposures realise them.
// lines x gain x 4096 passes 32 bits at ordinary exposures (1000 lines at 8x is 1.3e11), so those
// products are 64-bit; a quotient that still leaves 32 bits saturates.
#include <algorithm>
#include <initializer_list>

#include "aec20_ctx.h"
#include "iq_utils.h"

namespace {

constexpr u32 k_sat20 = 0xFFFFF;

u64 Rdiv(u64 a, u64 b) { return b == 0 ? a : AE_Round_Div(a, b); }

u32 Q12_Mul_Sat20(u64 a, u64 b)
{
    const u64 v = a * b + 2048;
    return v > 0xFFFFFFFFull ? k_sat20 : static_cast<u32>(v >> 12);
}

// lines(a) x gain(a) x 4096 over lines(b) x gain(b), rounded; the product x 4096 over a zero divisor.
u32 Realised_Ratio(u32 la, u32 ga, u32 lb, u32 gb)
{
    const unsigned __int128 num = static_cast<unsigned __int128>(static_cast<u64>(la) * ga) * AE_Q12_ONE;
    const u64 den = static_cast<u64>(lb) * gb;
    const unsigned __int128 v = den == 0 ? num : (num + den / 2) / den;
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(v);
}

u32 Clamp_Gain(const ae_context_t *ctx, u64 g)
{
    const u32 lo = ctx->sensorLimits.minGain;
    const u32 hi = std::max(ctx->sensorLimits.maxGain, lo);
    return static_cast<u32>(std::clamp<u64>(g, lo, hi));
}

u32 Clamp_Lines(const ae_context_t *ctx, u64 lines, u32 maxLines)
{
    const u32 lo = ctx->sensorLimits.minLineCnt;
    return static_cast<u32>(std::clamp<u64>(lines, lo, std::max(maxLines, lo)));
}

// A derived line count keeps whole flicker periods while anti-flicker is on.
u32 Flicker_Lines(const ae_context_t *ctx, u32 lines, u32 maxLines)
{
    const tune_ae_params_t *t = ctx->pTuning;
    if (t == nullptr || t->antiFlickerEnable == 0) return lines;
    return AE_Flicker_Exposure_Line_Step_Check(lines, maxLines, ctx->flickerStepNs, ctx->lineTimeNs,
                                               t->antiFlickerForceMode);
}

// Sensor/ISP split of a total gain: the sensor takes what it can, the ISP the rest.
u32 Split_Gain(ae_context_t *ctx, u32 g)
{
    const u32 maxG = ctx->sensorLimits.maxGain;
    if (maxG != 0 && g >= maxG) {
        ctx->hdrIspGain = AE_Sat_U32(Rdiv(static_cast<u64>(g) * AE_Q12_ONE, maxG));
        return maxG;
    }
    ctx->hdrIspGain = AE_Q12_ONE;
    return g;
}

// lines x gain x 4096 / (ratio x den), rounded; the "x 1024" form of the individual-gain split.
u64 Scaled_Lines(u32 lines, u32 gain, u32 ratio, u64 den)
{
    const unsigned __int128 num = static_cast<unsigned __int128>(static_cast<u64>(lines) * gain) * AE_Q12_ONE;
    const unsigned __int128 d = static_cast<unsigned __int128>(ratio) * den;
    const unsigned __int128 v = d == 0 ? num : (num + d / 2) / d;
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFull : static_cast<u64>(v);
}

// lines x gain x ratio / (4096 x den), rounded: the upward mirror of Scaled_Lines.
u64 Scaled_Up(u32 lines, u32 gain, u32 ratio, u64 den)
{
    const unsigned __int128 num = static_cast<unsigned __int128>(static_cast<u64>(lines) * gain) * ratio;
    const unsigned __int128 d = static_cast<unsigned __int128>(den) * AE_Q12_ONE;
    const unsigned __int128 v = d == 0 ? num : (num + d / 2) / d;
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFull : static_cast<u64>(v);
}

u64 Lm_Floor(const ae_context_t *ctx) { return static_cast<u64>(ctx->luxHdrRatioRow.lmRatioMin) * AE_Q12_ONE; }

void Bound_Ratio(ae_context_t *ctx, u32 pair, u32 exposure, u32 before)
{
    const u32 now = ctx->hdrRatio[pair];
    if (ctx->exceedToBound[exposure] != 0 && now > before && now - before > 0x800) ctx->boundHdrRatio[pair] = now;
}

u32 Exposure_Count(u32 hdrMode)
{
    switch (hdrMode) {
    case AE_HDR_DOL2:
    case AE_HDR_STITCH2:
        return 2;
    case AE_HDR_DOL3:
    case AE_HDR_STITCH3:
        return 3;
    case AE_HDR_DOL4:
        return 4;
    default:
        return 1;
    }
}

}  // namespace

// One sensor gain for both exposures.
void AE_DOL2_Exposure_Update(ae_context_t *ctx)
{
    const sensor_exp_params_t &lim = ctx->sensorLimits;
    const u32 b = std::min<u32>(ctx->expBaseIdx, 3);
    const u32 g = ctx->expNext[b].gain;
    const u32 before = ctx->hdrRatio[0];
    const u8 flag = ctx->hdrRatioFlag[0];
    const bool longBase = ctx->hdrExpBase == 1;
    ae_exp_t &L = ctx->expNext[0];
    ae_exp_t &M = ctx->expNext[1];
    const u32 derived = longBase ? 1 : 0;
    const bool moving = (ctx->hdrRatioChangedBits & 1) == 0;
    if (longBase) {
        u32 m = AE_Sat_U32(Rdiv(static_cast<u64>(L.lineCount) * AE_Q12_ONE, ctx->hdrRatio[0]));
        const u32 mh = ctx->expHistory[1][3].lineCount;
        const bool against = (m < mh && flag == 2) || (m != mh && m >= mh && flag == 1);
        const u64 capRatio = static_cast<u64>(ctx->lmRatioMaxApplied) * AE_Q12_ONE;
        // The held count must not take the ratio below the lux row's lower limit either: the long
        // exposure keeps converging while the middle one is held.
        const u64 held = mh == 0 ? 0 : Rdiv(static_cast<u64>(L.lineCount) * AE_Q12_ONE, mh);
        if (against && moving && mh != 0 && held <= capRatio && held >= Lm_Floor(ctx)) m = mh;
        m = Clamp_Lines(ctx, std::min(m, L.lineCount), lim.maxLineCnt[1]);
        m = Flicker_Lines(ctx, m, lim.maxLineCnt[1]);
        // The ratio the two counts make stays within the lux row's limit: a ratio carried from
        // earlier frames, or a count rounded down, would otherwise realise more than the tuning allows.
        const u32 maxRatio = ctx->luxHdrRatioRow.lmRatioMax;
        if (maxRatio != 0 && static_cast<u64>(m) * maxRatio < L.lineCount)
            m = std::min(L.lineCount, static_cast<u32>((static_cast<u64>(L.lineCount) + maxRatio - 1) / maxRatio));
        M.lineCount = m;
    } else {
        u32 l = Q12_Mul_Sat20(ctx->hdrRatio[0], M.lineCount);
        const u32 lh = ctx->expHistory[0][3].lineCount;
        if (moving && ((l < lh && flag == 1) || (l > lh && flag == 2)) && M.lineCount != 0) {
            // The held count stays only while the ratio it makes lies inside the lux row's range.
            const u64 held = Rdiv(static_cast<u64>(lh) * AE_Q12_ONE, M.lineCount);
            if (held >= Lm_Floor(ctx) && held <= static_cast<u64>(ctx->luxHdrRatioRow.lmRatioMax) * AE_Q12_ONE) l = lh;
        }
        l = std::max(l, M.lineCount);
        l = std::min(l, AE_Hdr_Long_Line_Limit(ctx, g));
        if (lim.maxLineCnt[0] != 0) l = std::min(l, lim.maxLineCnt[0]);
        L.lineCount = Flicker_Lines(ctx, l, lim.maxLineCnt[0] != 0 ? lim.maxLineCnt[0] : l);
    }
    const u32 sg = Split_Gain(ctx, g);
    ctx->hdrSensorGain[0] = sg;
    ctx->hdrSensorGain[1] = sg;
    ctx->hdrRatio[0] = AE_Sat_U32(Rdiv(static_cast<u64>(L.lineCount) * AE_Q12_ONE, M.lineCount));
    ctx->hdrRatioChangedBits &= static_cast<u8>(~1u);
    const u32 d = ctx->hdrRatio[0] > before ? ctx->hdrRatio[0] - before : before - ctx->hdrRatio[0];
    if (!longBase && d > 0x800) ctx->trigArmed[0] = ctx->aeStable;
    Bound_Ratio(ctx, 0, derived, before);
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO, "CID:%d, FrameN:%6d, expL_M(%d, %d), sensorGainL_M(%d, %d) lmRatio:%6.2f",
               ctx->camId, ctx->frameNum, L.lineCount, M.lineCount, sg, sg, ctx->hdrRatio[0] / 4096.0);
    }
}

// Each exposure its own sensor gain.
void AE_DOL2_Exposure_Update_V2(ae_context_t *ctx)
{
    const sensor_exp_params_t &lim = ctx->sensorLimits;
    const u32 b = std::min<u32>(ctx->expBaseIdx, 3);
    const u32 g = ctx->expNext[b].gain;
    const u32 before = ctx->hdrRatio[0];
    const u8 flag = ctx->hdrRatioFlag[0];
    const bool longBase = ctx->hdrExpBase == 1;
    ae_exp_t &L = ctx->expNext[0];
    ae_exp_t &M = ctx->expNext[1];
    const u32 derived = longBase ? 1 : 0;
    const u32 sg = Split_Gain(ctx, g);
    ctx->hdrSensorGain[b] = sg;
    const bool derive = flag != 0 || (ctx->hdrRatioChangedBits & 1) != 0;
    if (longBase) {
        if (derive) {
            const u32 gl = ctx->hdrSensorGain[0];
            u32 m = Clamp_Lines(ctx, Scaled_Lines(L.lineCount, gl, ctx->hdrRatio[0], 1024), lim.maxLineCnt[1]);
            m = Flicker_Lines(ctx, m, lim.maxLineCnt[1]);
            u32 gm = Clamp_Gain(ctx, Scaled_Lines(L.lineCount, gl, ctx->hdrRatio[0], m));
            if (m >= lim.maxLineCnt[1]) gm = std::min(gm, gl);
            M.lineCount = m;
            ctx->hdrSensorGain[1] = gm;
        }
    } else if (derive) {
        const u32 gm = ctx->hdrSensorGain[1];
        const u32 maxL = lim.maxLineCnt[0] != 0 ? lim.maxLineCnt[0] : AE_Hdr_Long_Line_Limit(ctx, g);
        u64 l = std::min<u64>(Scaled_Up(M.lineCount, gm, ctx->hdrRatio[0], 1024), AE_Hdr_Long_Line_Limit(ctx, g));
        l = Clamp_Lines(ctx, std::max<u64>(l, M.lineCount), maxL);
        const u32 lf = Flicker_Lines(ctx, static_cast<u32>(l), maxL);
        const u64 gl = Scaled_Up(M.lineCount, gm, ctx->hdrRatio[0], lf);
        L.lineCount = lf;
        ctx->hdrSensorGain[0] = Clamp_Gain(ctx, gl);
    }
    ctx->hdrRatio[0] = Realised_Ratio(L.lineCount, ctx->hdrSensorGain[0], M.lineCount, ctx->hdrSensorGain[1]);
    ctx->hdrRatioChangedBits &= static_cast<u8>(~1u);
    Bound_Ratio(ctx, 0, derived, before);
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d, FrameN:%6d, expL_M(%4d, %4d),sensorGainL_M(%6d, %6d),dolCalcIspGain:%6d,lmRatio:%6.2f->%6.2f,"
               "maxLineCount:%4d,aeHdrStable:%d",
               ctx->camId, ctx->frameNum, L.lineCount, M.lineCount, ctx->hdrSensorGain[0], ctx->hdrSensorGain[1],
               ctx->hdrIspGain, before / 4096.0, ctx->hdrRatio[0] / 4096.0, lim.maxLineCnt[0], ctx->aeStable);
    }
}

namespace {

// One exposure derived from the base: its lines are the base's times num / den.
struct line_fit {
    u32 exposure;
    u64 num, den;
    u32 maxLines = 0;  // a tighter limit than the mode's (the long exposure's knee), 0: none
};

// With one sensor gain for all exposures the ratios are carried by the line counts alone: a base
// exposure so long that a derived one passes its line limit would have that one clamped there and
// the ratio realised below what the ratio step asked for (the tuning's minimum included). The base
// then gives up lines for gain, keeping its light, so that every derived exposure fits.
void Fit_Base_To_Line_Limits(ae_context_t *ctx, u32 base, std::initializer_list<line_fit> derived)
{
    const sensor_exp_params_t &lim = ctx->sensorLimits;
    ae_exp_t &B = ctx->expNext[base];
    if (ctx->hdrSensorGainIndividual != 0 || B.lineCount == 0) return;
    u64 cap = B.lineCount;
    for (const line_fit &f : derived) {
        if (f.num == 0 || f.den == 0) return;
        u32 maxLines = lim.maxLineCnt[f.exposure];
        if (f.maxLines != 0) maxLines = maxLines != 0 ? std::min(maxLines, f.maxLines) : f.maxLines;
        if (maxLines != 0) cap = std::min<u64>(cap, static_cast<u64>(maxLines) * f.den / f.num);
    }
    cap = std::max<u64>(cap, std::max<u32>(lim.minLineCnt, 1));
    if (cap >= B.lineCount) return;
    B.gain = AE_Sat_U32(Rdiv(static_cast<u64>(B.gain) * B.lineCount, cap));
    B.lineCount = static_cast<u32>(cap);
    ctx->expApplied[base] = B;
}

}  // namespace

void AE_DOL3_Exposure_Update(ae_context_t *ctx)
{
    const sensor_exp_params_t &lim = ctx->sensorLimits;
    ae_exp_t &L = ctx->expNext[0];
    ae_exp_t &M = ctx->expNext[1];
    ae_exp_t &S = ctx->expNext[2];
    Fit_Base_To_Line_Limits(ctx, 1, {{0, ctx->hdrRatio[0], AE_Q12_ONE}, {2, AE_Q12_ONE, ctx->hdrRatio[1]}});
    const u32 gm = Split_Gain(ctx, M.gain);
    ctx->hdrSensorGain[1] = gm;
    const u32 lm = ctx->hdrRatio[0];
    const u32 ms = ctx->hdrRatio[1];
    const u32 before[2] = {lm, ms};
    const bool individual = ctx->hdrSensorGainIndividual != 0;
    if (ctx->hdrRatioFlag[0] != 0 || (ctx->hdrRatioChangedBits & 1) != 0) {
        u32 l = std::max(Q12_Mul_Sat20(lm, M.lineCount), M.lineCount);
        l = std::min(l, lim.maxLineCnt[0]);
        L.lineCount = Flicker_Lines(ctx, l, lim.maxLineCnt[0]);
        const u64 want = (static_cast<u64>(lm) * M.lineCount * gm) >> 12;
        ctx->hdrSensorGain[0] = individual ? Clamp_Gain(ctx, Rdiv(want, L.lineCount)) : gm;
    }
    if (ctx->hdrRatioFlag[1] != 0 || (ctx->hdrRatioChangedBits & 2) != 0) {
        // The short lines carry the M/S ratio at the gain the short exposure gets: the middle one's
        // when the gain is shared, unity when individual (its own gain below makes up the rest).
        // Gains are Q12 here; taking the middle one's gain into the lines (and dividing by a
        // quarter of the ratio) realised ms / (4 x gain) with a shared gain, below the row's minimum.
        const u64 num = static_cast<u64>(individual ? gm : AE_Q12_ONE) * M.lineCount;
        const u64 s = ms == 0 ? num : (num + ms / 2) / ms;
        u32 sl = Clamp_Lines(ctx, s, std::min(lim.maxLineCnt[2], M.lineCount));
        sl = Flicker_Lines(ctx, sl, std::min(lim.maxLineCnt[2], M.lineCount));
        S.lineCount = sl;
        ctx->hdrSensorGain[2] = individual ? Clamp_Gain(ctx, Scaled_Lines(M.lineCount, gm, ms, sl)) : gm;
    }
    ctx->hdrRatio[0] = Realised_Ratio(L.lineCount, ctx->hdrSensorGain[0], M.lineCount, gm);
    ctx->hdrRatio[1] = Realised_Ratio(M.lineCount, gm, S.lineCount, ctx->hdrSensorGain[2]);
    ctx->hdrRatioChangedBits &= static_cast<u8>(~3u);
    Bound_Ratio(ctx, 0, 0, before[0]);
    Bound_Ratio(ctx, 1, 2, before[1]);
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d, FrameN:%6d, expL_M_S(%d, %d, %d), sensorGainL_M_S(%d, %d, %d), ispGain:%d, "
               "lmRatio:%6.2f(%6.2f), msRatio:%6.2f(%6.2f)",
               ctx->camId, ctx->frameNum, L.lineCount, M.lineCount, S.lineCount, ctx->hdrSensorGain[0], gm,
               ctx->hdrSensorGain[2], ctx->hdrIspGain, ctx->hdrRatio[0] / 4096.0, lm / 4096.0,
               ctx->hdrRatio[1] / 4096.0, ms / 4096.0);
    }
}

// One shorter exposure from a longer one by the "x 1024" form: lines, then the gain that realises the ratio.
namespace {

void Derive_Shorter(ae_context_t *ctx, u32 from, u32 to, u32 ratio, u32 maxLines)
{
    const u32 lf = ctx->expNext[from].lineCount;
    const u32 gf = ctx->hdrSensorGain[from];
    u32 l = Clamp_Lines(ctx, Scaled_Lines(lf, gf, ratio, 1024), maxLines);
    l = Flicker_Lines(ctx, l, maxLines);
    ctx->expNext[to].lineCount = l;
    ctx->hdrSensorGain[to] = Clamp_Gain(ctx, Scaled_Lines(lf, gf, ratio, l));
}

}  // namespace

void AE_DOL4_Exposure_Update(ae_context_t *ctx)
{
    const sensor_exp_params_t &lim = ctx->sensorLimits;
    ae_exp_t &L = ctx->expNext[0];
    ae_exp_t &M = ctx->expNext[1];
    const u32 gm = Split_Gain(ctx, M.gain);
    ctx->hdrSensorGain[1] = gm;
    if (ctx->hdrRatioFlag[0] != 0 || (ctx->hdrRatioChangedBits & 7) != 0) {
        const u32 lm = ctx->hdrRatio[0];
        const u64 l = std::min<u64>(std::max<u64>((static_cast<u64>(M.lineCount) * lm) >> 12, M.lineCount),
                                    lim.maxLineCnt[0]);
        L.lineCount = Flicker_Lines(ctx, static_cast<u32>(l), lim.maxLineCnt[0]);
        ctx->hdrSensorGain[0] = Clamp_Gain(ctx, Rdiv((static_cast<u64>(lm) * M.lineCount * gm) >> 12, L.lineCount));
        Derive_Shorter(ctx, 1, 2, ctx->hdrRatio[1], lim.maxLineCnt[2]);
        Derive_Shorter(ctx, 2, 3, ctx->hdrRatio[2], lim.maxLineCnt[3]);
    }
    for (u32 r = 0; r < 3; r++)
        ctx->hdrRatio[r] = Realised_Ratio(ctx->expNext[r].lineCount, ctx->hdrSensorGain[r],
                                          ctx->expNext[r + 1].lineCount, ctx->hdrSensorGain[r + 1]);
    ctx->hdrRatioChangedBits &= static_cast<u8>(~7u);
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d, FrameN:%6d, expL_M_S(%d, %d, %d), sensorGainL_M_S(%d, %d, %d, %d),lmRatio:%6.2f, "
               "msRatio:%6.2f, svsRatio:%6.2f",
               ctx->camId, ctx->frameNum, L.lineCount, M.lineCount, ctx->expNext[2].lineCount, ctx->hdrSensorGain[0],
               gm, ctx->hdrSensorGain[2], ctx->hdrSensorGain[3], ctx->hdrRatio[0] / 4096.0,
               ctx->hdrRatio[1] / 4096.0, ctx->hdrRatio[2] / 4096.0);
    }
}

u32 AE_Hdr_Long_Line_Limit(const ae_context_t *ctx, u32 g)
{
    const u32 n = std::min<u32>(ctx->longMaxLineKneeCnt, AE_KNEE_MAX);
    // Without knee points the table's last entry: the table may be shorter than 1024 entries.
    if (n == 0) return ctx->expTable[std::min<u32>(ctx->expTableMaxIndex, AE_EXP_TABLE_MAX_INDEX)].lineCount;
    const ae_knee_t *k = ctx->longMaxLineKnee;
    if (g <= k[0].totalGain) return k[0].lineCount;
    if (g >= k[n - 1].totalGain) return k[n - 1].lineCount;
    for (u32 j = 1; j < n; j++)
        if (g < k[j].totalGain) return Interpolate_3A(g, k[j - 1].totalGain, k[j].totalGain, k[j - 1].lineCount, k[j].lineCount);
    return k[n - 1].lineCount;
}

u32 AE_Hdr_Short_Base_Exposure_Update(ae_context_t *ctx, u32 s, u32 l, u32 ratio, u32 maxLinesL)
{
    // 1. The shorter exposure's gain split.
    const u32 gs = Split_Gain(ctx, ctx->expNext[s].gain);
    ctx->hdrSensorGain[s] = gs;
    const u32 ls = ctx->expNext[s].lineCount;
    // 2. Lines of the longer exposure.
    u32 ll = std::max(Q12_Mul_Sat20(ratio, ls), ls);
    ll = std::min(ll, maxLinesL);
    ll = Flicker_Lines(ctx, ll, maxLinesL);
    // 3. Its sensor gain.
    u32 gl = gs;
    if (ctx->hdrSensorGainIndividual != 0)
        gl = Clamp_Gain(ctx, Rdiv((static_cast<u64>(ls) * gs * ratio) >> 12, ll));
    // 4.
    ctx->expNext[l].lineCount = ll;
    ctx->hdrSensorGain[l] = gl;
    ctx->expNext[l].gain = static_cast<u32>(std::min<u64>((static_cast<u64>(gl) * ctx->hdrIspGain + 2048) >> 12, k_sat20));
    const u32 out = Realised_Ratio(ll, gl, ls, gs);
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d, FrameN:%6d, exp_gain[%d,%d](%d, %d; %d, %d), ispGain:%d, hdrRatio:%6.2f->%6.2f", ctx->camId,
               ctx->frameNum, s, l, ls, gs, ll, gl, ctx->hdrIspGain, ratio / 4096.0, out / 4096.0);
    }
    return out;
}

void AE_Update_HDR_Ratio(ae_context_t *ctx)
{
    const u32 b = std::min<u32>(ctx->expBaseIdx, 3);
    const u32 n = Exposure_Count(ctx->hdrMode);
    for (u32 e = 0; e < n; e++) {
        if (e == b) continue;
        ae_exp_t &x = ctx->expNext[e];
        x.gain = AE_Sat_U32((static_cast<u64>(ctx->hdrIspGain) * ctx->hdrSensorGain[e] + 2048) >> 12);
        ctx->expApplied[e] = x;
        const ae_exp_t &h = ctx->expHistory[e][3];
        ctx->expChangeRatio[e] = Realised_Ratio(x.lineCount, x.gain, h.lineCount, h.gain);
        if (ctx->trigArmed[e] == 1 && ctx->refUpdated[e] == 0) {
            AE_Update_Reference_Frame(ctx, e);
            ctx->refUpdated[e] = 1;
        }
    }
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d, FrameN:%6d,Exp_DOL_L/M/S/VS(%4d, %4d, %3d, %3d) SensorGain_L/M/S/VS(%6d, %6d, %6d, %6d),"
               "gainIndividual:%d,dolCalcIspGain:%6d,HDRRatio_LM_MS(%6.2f,%6.2f),expoActualAdjPara(%5.2f, %5.2f, "
               "%5.2f),Pre:%6d,%4d",
               ctx->camId, ctx->frameNum, ctx->expNext[0].lineCount, ctx->expNext[1].lineCount,
               ctx->expNext[2].lineCount, ctx->expNext[3].lineCount, ctx->hdrSensorGain[0], ctx->hdrSensorGain[1],
               ctx->hdrSensorGain[2], ctx->hdrSensorGain[3], ctx->hdrSensorGainIndividual, ctx->hdrIspGain,
               ctx->hdrRatio[0] / 4096.0, ctx->hdrRatio[1] / 4096.0, ctx->expChangeRatio[0] / 4096.0,
               ctx->expChangeRatio[1] / 4096.0, ctx->expChangeRatio[2] / 4096.0, ctx->expHistory[b][3].lineCount,
               ctx->expHistory[b][3].gain);
    }
}

void AE_Hdr_Exp_Split(ae_context_t *ctx)
{
    if (ctx == nullptr) return;
    switch (ctx->hdrMode) {
    case AE_HDR_DOL2:
    case AE_HDR_STITCH2: {
        const ae_input_t *in = ctx->pInput;
        const bool slave = ctx->syncEnable != 0 && ctx->isSlaveCam != 0 && ctx->multiCamMode != 0 && in != nullptr &&
                           in->sync.hdrRatio != 0;
        if (slave)
            ctx->hdrRatio[0] = in->sync.hdrRatio;
        else
            AE_DOL2_HDR_Ratio_Calculation(ctx);
        // In short-exposure base the long exposure is derived upward and may pass its line limit
        // (the mode's, or the knee's at the base's gain); the base then gives up lines for gain, as
        // in DOL3. The knee falls as the gain rises, so a second pass takes the knee at the new gain.
        if (ctx->hdrExpBase != 1)
            for (u32 pass = 0; pass < 2; pass++)
                Fit_Base_To_Line_Limits(ctx, 1, {{0, ctx->hdrRatio[0], AE_Q12_ONE,
                                                  AE_Hdr_Long_Line_Limit(ctx, ctx->expNext[1].gain)}});
        if (ctx->hdrSensorGainIndividual == 0)
            AE_DOL2_Exposure_Update(ctx);
        else
            AE_DOL2_Exposure_Update_V2(ctx);
        break;
    }
    case AE_HDR_DOL3:
    case AE_HDR_STITCH3:
        AE_DOL3_HDR_Ratio_Calculation(ctx);
        if (ctx->aeNewAlgoEnable != 0) {
            const u64 ms = ctx->hdrRatio[1];
            Fit_Base_To_Line_Limits(ctx, 2, {{1, ms, AE_Q12_ONE}, {0, ms * ctx->hdrRatio[0], u64{AE_Q12_ONE} * AE_Q12_ONE}});
            ctx->hdrRatio[1] = AE_Hdr_Short_Base_Exposure_Update(ctx, 2, 1, ctx->hdrRatio[1], ctx->sensorLimits.maxLineCnt[1]);
            ctx->hdrRatio[0] = AE_Hdr_Short_Base_Exposure_Update(ctx, 1, 0, ctx->hdrRatio[0], ctx->sensorLimits.maxLineCnt[0]);
            ctx->hdrRatioChangedBits &= static_cast<u8>(~3u);
        } else {
            AE_DOL3_Exposure_Update(ctx);
        }
        break;
    case AE_HDR_DOL4:
        AE_DOL4_HDR_Ratio_Calculation(ctx);
        if (ctx->aeNewAlgoEnable != 0) {
            const u32 *m = ctx->sensorLimits.maxLineCnt;
            ctx->hdrRatio[2] = AE_Hdr_Short_Base_Exposure_Update(ctx, 3, 2, ctx->hdrRatio[2], m[1]);
            ctx->hdrRatio[1] = AE_Hdr_Short_Base_Exposure_Update(ctx, 2, 1, ctx->hdrRatio[1], m[1]);
            ctx->hdrRatio[0] = AE_Hdr_Short_Base_Exposure_Update(ctx, 1, 0, ctx->hdrRatio[0], m[0]);
            ctx->hdrRatioChangedBits &= static_cast<u8>(~7u);
        } else {
            AE_DOL4_Exposure_Update(ctx);
        }
        break;
    default:
        return;
    }
    AE_Update_HDR_Ratio(ctx);
}
