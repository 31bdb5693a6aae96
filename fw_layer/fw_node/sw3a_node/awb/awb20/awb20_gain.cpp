// AWB gains: conversions between points and gains, extra colour zones, light-source and
// multi-domain mixing, and the per-frame step of the applied gains toward the estimate.
#include <cstring>

#include "awb20_ctx.h"

namespace {

constexpr u32 k_gainFieldMax = 0xFFFFFFu;
constexpr u32 k_maxDefaultRB = 1792u;
constexpr u32 k_maxDefaultG = 1024u;
// The stable flag comes on within a third of its threshold and goes off beyond the whole (below).
constexpr u32 k_enterDen = 3;
// A target beyond the threshold but within twice it turns the flag off only when it holds for more
// than two estimation cycles (six frames): one cycle's outlier (a few blocks of another light that
// reach the probability floor) moves the picture by a fraction of a percent, and the gains it drew
// lie beyond the threshold of the next estimate for a cycle more.
constexpr u32 k_exitFrames = 6;

// (a x b + 128) >> 8, limited to 24 bits.
u32 Mul_Gain(u32 a, u32 b)
{
    const u64 v = (static_cast<u64>(a) * b + 128) >> 8;
    return v > k_gainFieldMax ? k_gainFieldMax : static_cast<u32>(v);
}

u32 Div_Round64(u64 num, u64 den)
{
    if (den == 0) return 0;
    const u64 v = (num + den / 2) / den;
    return v > UINT32_MAX ? UINT32_MAX : static_cast<u32>(v);
}

// m x 1000 / rotNorm rounded half away from zero.
s32 Milli_Log(s32 v, s32 rotNorm)
{
    if (rotNorm == 0) return static_cast<s32>(std::clamp<s64>(static_cast<s64>(v) * 1000, INT32_MIN, INT32_MAX));
    const s64 n = static_cast<s64>(v) * 1000;
    const s64 h = rotNorm / 2;
    const s64 r = n >= 0 ? (n + h) / rotNorm : (n - h) / rotNorm;
    return static_cast<s32>(std::clamp<s64>(r, INT32_MIN, INT32_MAX));
}

bool Face_Enabled(const awb_context_t *ctx) { return ctx->faceAwbParam.enable != 0; }

// The stable flag's threshold for a channel: the base value at a gain of 1.0, in proportion above
// it, so a warm light's large blue gain (estimates a fraction of a percent apart) does not toggle
// the flag on a steady picture.
u32 Stable_Thr(const awb_context_t *ctx, u32 gain)
{
    const u32 base = std::max<u32>(ctx->awbConvergeStep, 5);
    return (base * std::max<u32>(gain, AWB_GAIN_ONE) + AWB_GAIN_ONE / 2) / AWB_GAIN_ONE;
}

// Whether every channel of a lies within the stable threshold of b, scaled by num / den.
bool Gains_Near(const awb_context_t *ctx, const awb_gain_t &a, const awb_gain_t &b, u32 num, u32 den)
{
    auto near = [&](u32 x, u32 y) {
        return static_cast<u64>(x > y ? x - y : y - x) * den < static_cast<u64>(Stable_Thr(ctx, y)) * num;
    };
    return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b);
}

}  // namespace

void Gain_Normalize(awb_gain_t *gain)
{
    const u32 m = std::min(gain->r, std::min(gain->g, gain->b));
    if (m == 0 || m == AWB_GAIN_ONE) return;
    auto norm = [m](u32 v) {
        const u64 s = static_cast<u64>(v) * 256;
        return s + m / 2 > UINT32_MAX ? static_cast<u32>(s / m) : static_cast<u32>((s + m / 2) / m);
    };
    gain->r = norm(gain->r);
    gain->g = norm(gain->g);
    gain->b = norm(gain->b);
}

u32 AWB_Pow2_Gain(s32 m)
{
    const s32 e = m / 1000;
    u64 v;
    if (m > 0) {
        const s32 sh = std::min(e + 8, 16);
        v = ((static_cast<u64>(1) << sh) * POW2_LUT[static_cast<u32>(m % 1000)] + 2048) >> 12;
    } else {
        const s32 sh = std::max(e + 7, 0);
        const u32 frac = static_cast<u32>((-static_cast<s64>(m)) % 1000);
        // A whole number of octaves reads 2^(1000/1000) x 4096: one past the table's last entry.
        const u64 p = frac == 0 ? 2u * 4096u : POW2_LUT[1000 - frac];
        v = ((static_cast<u64>(1) << sh) * p + 2048) >> 12;
    }
    return v > UINT32_MAX ? UINT32_MAX : static_cast<u32>(v);
}

void Xryr_To_Gain(s16 cosTheta, s16 sinTheta, s32 rotNorm, s16 x, s16 y, awb_gain_t *gain)
{
    const s32 o = sinTheta * y - cosTheta * x;
    const s32 r = -sinTheta * x - cosTheta * y;
    gain->r = AWB_Pow2_Gain(Milli_Log(o, rotNorm));
    gain->g = AWB_GAIN_ONE;
    gain->b = AWB_Pow2_Gain(Milli_Log(r, rotNorm));
}

void AWB_Extra_Color_Zone(awb_context_t *ctx)
{
    const auto &t = ctx->pTuning->awbExtraColorZone;
    const u32 lux = ctx->pInput->luxIdx;
    const u32 contrast = ctx->pInput->aeContrast;
    u64 sum[3] = {};
    u32 hSum = 0;
    ctx->extraHitCount = 0;
    ctx->extraZoneCount = 0;
    ctx->extraWeightSum = 0;
    const u32 rows = std::min(Awb_Rows(t), AWB_ZONE_ROWS_MAX);
    for (u32 i = 0; i < rows; i++) {
        const u32 w = AWB_Window_Weight(lux, Awb_Param(t, i, 1), Awb_Param(t, i, 2), Awb_Param(t, i, 3));
        if (w == 0 || Awb_Param(t, i, 0) != 1) continue;
        const s32 left = t.rows[i].params[9], right = t.rows[i].params[10];
        const s32 top = t.rows[i].params[11], bot = t.rows[i].params[12];
        u64 l = 0;
        s64 sx = 0, sy = 0;
        for (u32 b = 0; b < AWB_BLOCKS; b++) {
            const awb_point_t p = ctx->blockPoint[b];
            if (ctx->roiMask[b] == 0 || !(left <= p.x && p.x <= right && bot <= p.y && p.y <= top)) continue;
            const u32 g = AWB_Window_Weight(ctx->avgG[b] >> ctx->statShift, Awb_Param(t, i, 4), Awb_Param(t, i, 5),
                                            Awb_Param(t, i, 6));
            l += g;
            sx += static_cast<s64>(g) * p.x;
            sy += static_cast<s64>(g) * p.y;
        }
        if (l <= 1280) continue;
        const s64 ls = static_cast<s64>(l);
        auto mean = [ls](s64 s) -> s16 { return Awb_S16(static_cast<s32>(s >= 0 ? (s + ls / 2) / ls : (s - ls / 2) / ls)); };
        awb_gain_t zg;
        Xryr_To_Gain(ctx->cosTheta, ctx->sinTheta, ctx->rotNorm, mean(sx), mean(sy), &zg);
        zg.r = Mul_Gain(zg.r, Awb_Param(t, i, 15));
        zg.b = Mul_Gain(zg.b, Awb_Param(t, i, 16));
        const u32 thr = Awb_Param(t, i, 7), buf = Awb_Param(t, i, 8);
        const u32 blocks = static_cast<u32>(l >> 8);
        const u32 H = Interpolate_3A(blocks, thr > buf ? thr - buf : 0, thr, 0, 256);
        const u32 weight = Awb_Param(t, i, 14);
        const u32 h = static_cast<u32>((static_cast<u64>(weight) * w * H) >> 16);
        const u32 idx = Awb_Param(t, i, 13);
        if (idx < AWB_LIGHT_NUM) {
            const u32 J = Interpolate_3A(contrast, 15, 45, h, 0);
            ctx->specialGainWeightEff[idx] = std::min(256u, ctx->specialGainWeight[idx] + J);
        } else {
            sum[0] += static_cast<u64>(zg.r) * h;
            sum[1] += static_cast<u64>(zg.g) * h;
            sum[2] += static_cast<u64>(zg.b) * h;
            hSum += h;
            ctx->extraHitCount = static_cast<u16>(ctx->extraHitCount + h * blocks);
            ctx->extraZoneCount++;
            ctx->extraWeightSum += weight;
        }
        if (h != 0)
            AWB_LOG_FRAME(ctx, LOG_LEVEL_INFO,
                          "CID:%d,zone[%d](%4d,%4d,%4d,%4d) hit count:%4d,extraGain(%d,%d,%d),shiftGain(%d,%d),"
                          "finalGain(%d,%d,%d),percent:%d,weight:%d",
                          ctx->cid, i, left, right, top, bot, blocks, zg.r, zg.g, zg.b, Awb_Param(t, i, 15),
                          Awb_Param(t, i, 16), zg.r, zg.g, zg.b, H, weight);
    }
    if (hSum == 0)
        ctx->extraColorGain = {AWB_GAIN_ONE, AWB_GAIN_ONE, AWB_GAIN_ONE};
    else
        ctx->extraColorGain = {Div_Round64(sum[0], hSum), Div_Round64(sum[1], hSum), Div_Round64(sum[2], hSum)};
}

void AWB_Mix_Light_Source_Gain(awb_context_t *ctx)
{
    // 1. Probabilities; the products are taken in 64 bits, where a full frame of one light's blocks
    // would pass 32.
    u32 total = 0;
    for (u32 w : ctx->lightWeight) total += w;
    const u32 floor = static_cast<u32>((static_cast<u64>(total) * 3) / 100);
    u32 p[AWB_LIGHT_NUM] = {};
    u32 P = 0;
    for (u32 k = 0; k < AWB_LIGHT_NUM; k++) {
        if (ctx->lightWeight[k] > floor) {
            ctx->lightWeight[k] -= floor;
            const u64 v = ctx->totalLightWeight == 0
                              ? 0
                              : (static_cast<u64>(ctx->lightWeight[k]) * ctx->lightSourceProb[k] * 100) /
                                    ctx->totalLightWeight;
            p[k] = v + 128 > 0xFFFFFFFFull ? 0xFFFFu : static_cast<u32>((v + 128) >> 8);
        } else {
            ctx->lightWeight[k] = 0;
            p[k] = 0;
        }
        P += p[k];
    }
    for (u32 k = 0; k < AWB_LIGHT_NUM; k++) ctx->normalProb[k] = P != 0 ? static_cast<u16>((P / 2 + p[k] * 100) / P) : 0;
    // 2. Face split.
    if (Face_Enabled(ctx)) {
        for (u32 k = 0; k < AWB_LIGHT_NUM; k++) {
            const u32 f = std::min<u32>(ctx->faceLightProb[k], 100);
            const u16 n = static_cast<u16>((ctx->normalProb[k] * (100 - f) + 50) / 100);
            ctx->faceLightProb[k] = static_cast<u16>(ctx->normalProb[k] - n);
            ctx->normalProb[k] = n;
        }
    } else {
        memset(ctx->faceLightProb, 0, sizeof(ctx->faceLightProb));
    }
    // 3. Group sums select the OTP triple of the next statistics stage.
    const u16 *np = ctx->normalProb;
    ctx->probHigh = np[4] + np[5] + np[6];
    ctx->probMid = np[2] + np[3];
    ctx->probLow = np[0] + np[1];
    u32 best = ctx->probHigh;
    ctx->otpClass = 0;
    if (ctx->probMid > best) {
        ctx->otpClass = 1;
        best = ctx->probMid;
    }
    if (ctx->probLow > best) ctx->otpClass = 2;
    // 4. Per-light gains.
    u64 sum[3] = {};
    u64 wsum = 0;
    for (u32 i = 0; i < AWB_LIGHT_NUM; i++) {
        const u32 share = static_cast<u32>(ctx->normalProb[i]) + ctx->faceLightProb[i];
        if (share <= 2) continue;
        Xryr_To_Gain(ctx->cosTheta, ctx->sinTheta, ctx->rotNorm, ctx->lightMean[i].x, ctx->lightMean[i].y,
                     &ctx->statGain[i]);
        const u32 s = ctx->specialGainWeightEff[i];
        const awb_gain_t &st = ctx->statGain[i];
        awb_gain_t eq = {Interpolate_3A(s, 0, 256, st.r, ctx->specialGain[2 * i]), AWB_GAIN_ONE,
                         Interpolate_3A(s, 0, 256, st.b, ctx->specialGain[2 * i + 1])};
        const awb_gain_t special = {ctx->specialGain[2 * i], AWB_GAIN_ONE, ctx->specialGain[2 * i + 1]};
        const awb_gain_t &otp = i <= 1 ? ctx->otpGain[2] : (i <= 3 ? ctx->otpGain[1] : ctx->otpGain[0]);
        eq = {Mul_Gain(eq.r, otp.r), Mul_Gain(eq.g, otp.g), Mul_Gain(eq.b, otp.b)};
        ctx->eqvGain[i] = eq;
        const u32 n = ctx->normalProb[i], f = ctx->faceLightProb[i];
        sum[0] += static_cast<u64>(eq.r) * n + static_cast<u64>(ctx->faceGain.r) * f;
        sum[1] += static_cast<u64>(eq.g) * n + static_cast<u64>(ctx->faceGain.g) * f;
        sum[2] += static_cast<u64>(eq.b) * n + static_cast<u64>(ctx->faceGain.b) * f;
        wsum += share;
        AWB_LOG_FRAME(ctx, LOG_LEVEL_INFO,
                      "CID:%d,LightSource[%d]:normalProb:%3d,faceProb:%3d,specW:%3d,Gain:Stat(%4d,%4d,%4d),"
                      "Spec(%4d,%4d,%4d),Eqv(%4d,%4d,%4d)",
                      ctx->cid, i, n, f, s, st.r, st.g, st.b, special.r, special.g, special.b, eq.r, eq.g, eq.b);
    }
    // 5.
    ctx->lightsSeen = sum[0] != 0 && sum[1] != 0 && sum[2] != 0 ? 1 : 0;
    if (ctx->lightsSeen != 0)
        ctx->calcGain = {Div_Round64(sum[0], wsum), Div_Round64(sum[1], wsum), Div_Round64(sum[2], wsum)};
    // 6. Extra-colour blend.
    if (ctx->extraHitCount != 0 && ctx->extraZoneCount != 0) {
        const u32 t = (2 * ctx->extraWeightSum + ctx->extraZoneCount) / (2 * ctx->extraZoneCount);
        const awb_gain_t &e = ctx->extraColorGain;
        awb_gain_t &c = ctx->calcGain;
        c = {Interpolate_3A(t, 0, 256, c.r, e.r), Interpolate_3A(t, 0, 256, c.g, e.g), Interpolate_3A(t, 0, 256, c.b, e.b)};
        AWB_LOG_FRAME(ctx, LOG_LEVEL_INFO, "CID:%d,currentAwbGain:(%d,%d,%d),extraColorGain gain:(%d,%d,%d),percent:%d",
                      ctx->cid, c.r, c.g, c.b, e.r, e.g, e.b, t);
    }
    ctx->lightsGain = ctx->calcGain;
    // Until the multi-domain step says otherwise, the estimate is the lights' own.
    ctx->measured = ctx->lightsSeen;
}

void AWB_Mix_Multi_Domain_Gain(awb_context_t *ctx)
{
    // 1.
    if (ctx->manualSetParam != 1) Awb_Table_At(ctx->nonNeutral, ctx->pTuning->awbNonNeutralPredict, ctx->lastLux);
    const u32 *nn = ctx->nonNeutral;
    // 2.
    const u32 c = ctx->staging.whitePointPrc + static_cast<u8>(ctx->extraHitCount >> 8);
    const u32 thrL = 4 * nn[0], thrH = 4 * nn[1];
    if (c >= thrH || ctx->frameN <= 8) return;
    // 3. Temporal prediction from the history nearest in lux.
    awb_valid_info_t v[AWB_VALID_INFO_NUM];
    memcpy(v, ctx->validInfo, sizeof(v));
    const u32 lux = ctx->pInput->luxIdx;
    auto dist = [lux](const awb_valid_info_t &r) { return r.lux > lux ? r.lux - lux : lux - r.lux; };
    for (u32 p = 0; p < AWB_VALID_INFO_NUM - 1; p++)
        for (u32 q = p + 1; q < AWB_VALID_INFO_NUM; q++)
            if (dist(v[q]) < dist(v[p])) std::swap(v[p], v[q]);
    auto predict = [&v](u32 awb_gain_t::*ch) {
        const u64 s = 8ull * (v[0].gain.*ch) + 4ull * (v[1].gain.*ch) + 2ull * (v[2].gain.*ch) + (v[3].gain.*ch);
        const u64 r = (s + 7) / 15;
        return r > UINT32_MAX ? UINT32_MAX : static_cast<u32>(r);
    };
    const awb_gain_t temporal = {predict(&awb_gain_t::r), predict(&awb_gain_t::g), predict(&awb_gain_t::b)};
    // 4.
    const u32 dw = std::min(nn[2], 256u);
    auto blend = [](u32 a, u32 b, u32 w) {
        return static_cast<u32>(((static_cast<u64>(256 - w) * a) + static_cast<u64>(w) * b) >> 8);
    };
    const awb_gain_t nonNeutral = {blend(temporal.r, nn[4], dw), blend(temporal.g, nn[5], dw),
                                   blend(temporal.b, nn[6], dw)};
    awb_gain_t &g = ctx->calcGain;
    AWB_LOG_FRAME(ctx, LOG_LEVEL_INFO,
                  "CID:%d,currentAwbGain:(%d,%d,%d),temporal predict gain:(%d,%d,%d), nonNeutralDefaultGain:(%d,%d,%d)",
                  ctx->cid, g.r, g.g, g.b, temporal.r, temporal.g, temporal.b, nn[4], nn[5], nn[6]);
    // The statistics' share of the result: calcGain's between the thresholds, the grey world's
    // below them; the rest is the prediction, a measurement only once no seed is left in the
    // history. A result mostly seeded (a light beyond the calibration's, whose few neutral blocks
    // leave the fixed seeds) is no measured grey: the gains are not called stable on it.
    const u32 measuredShare = c >= thrL ? Interpolate_3A(c, thrL, thrH, 0, 256) : std::min(nn[3], 256u);
    const bool seeded = ctx->validMeasured < AWB_VALID_INFO_NUM && measuredShare < 128;
    // 5.
    if (c >= thrL) {
        g = {Interpolate_3A(c, thrL, thrH, nonNeutral.r, g.r), Interpolate_3A(c, thrL, thrH, nonNeutral.g, g.g),
             Interpolate_3A(c, thrL, thrH, nonNeutral.b, g.b)};
        AWB_LOG_FRAME(ctx, LOG_LEVEL_INFO,
                      "CID:%d, NP Thr more than ThrL: currentAwbGain:(%d,%d,%d),nonNeutralGain:(%d,%d,%d)", ctx->cid,
                      g.r, g.g, g.b, nonNeutral.r, nonNeutral.g, nonNeutral.b);
    } else {
        const u32 gw = std::min(nn[3], 256u);
        const awb_gain_t &w = ctx->grayWorldGain;
        g = {blend(nonNeutral.r, w.r, gw), blend(nonNeutral.g, w.g, gw), blend(nonNeutral.b, w.b, gw)};
        AWB_LOG_FRAME(ctx, LOG_LEVEL_INFO,
                      "CID:%d, NP Thr less than ThrL: currentAwbGain:(%d,%d,%d),nonNeutralGain:(%d,%d,%d),"
                      "uwGrayWorldAwbGain(%d,%d,%d)",
                      ctx->cid, g.r, g.g, g.b, nonNeutral.r, nonNeutral.g, nonNeutral.b, w.r, w.g, w.b);
    }
    // The prediction holds the lights of earlier scenes: after a change to a light whose few neutral
    // blocks hardly move the result (one beyond the calibration's), it keeps the old light's gains,
    // steady and wrong. A result the lights of these statistics do not support, within the stable
    // threshold, is no measured grey, however the history came to it. Compared as applied (normalised, the smallest channel 1.0), within the bands of the flag:
    // a third of the threshold for the flag to come on; for it to stay on, the whole, or twice it
    // for a while (2: see AWB_Update_Channel_Gain).
    awb_gain_t result = g, lights = ctx->lightsGain;
    Gain_Normalize(&result);
    Gain_Normalize(&lights);
    if (seeded || ctx->lightsSeen == 0)
        ctx->measured = 0;
    else if (ctx->stable == 0)
        ctx->measured = Gains_Near(ctx, result, lights, 1, k_enterDen) ? 1 : 0;
    else
        ctx->measured = Gains_Near(ctx, result, lights, 1, 1) ? 1 : (Gains_Near(ctx, result, lights, 2, 1) ? 2 : 0);
}

void AWB_Update_Channel_Gain(awb_context_t *ctx)
{
    // 1. Special-effect shift of the target; cool wins over warm.
    awb_gain_t target = ctx->calcGain;
    if (ctx->sdeCool != 0) {
        target.r = (target.r * 231) >> 8;
        target.b = (target.b * 281) >> 8;
    } else if (ctx->sdeWarm != 0) {
        target.r = (target.r * 281) >> 8;
        target.b = (target.b * 231) >> 8;
    }
    // 2. One step toward the target. The stable threshold is relative to the gain (Stable_Thr). The
    // flag comes on only within a third of it and goes off only beyond the whole: the frames that
    // first report stable show the picture a frame or two behind the gains, and an estimate that
    // wanders by a little about the threshold would toggle the flag on a steady picture.
    const awb_gain_t &prev = ctx->prevGain;
    if (target.r == prev.r && target.g == prev.g && target.b == prev.b) {
        ctx->awbGain = prev;
        ctx->stable = 1;
    } else {
        const u32 step = ctx->awbConvergeStep, range = ctx->awbStableRange;
        ctx->awbGain = {Gain_Step_Converge(step, range, prev.r, target.r), Gain_Step_Converge(step, range, prev.g, target.g),
                        Gain_Step_Converge(step, range, prev.b, target.b)};
        if (ctx->stable == 0) {
            ctx->stable = Gains_Near(ctx, target, prev, 1, k_enterDen) && ctx->measured == 1 ? 1 : 0;
            ctx->offFrames = 0;
        } else if (Gains_Near(ctx, target, prev, 1, 1) && ctx->measured == 1) {
            ctx->offFrames = 0;
        } else if (!Gains_Near(ctx, target, prev, 2, 1) || ++ctx->offFrames > k_exitFrames) {
            ctx->stable = 0;
            ctx->offFrames = 0;
        }
    }
    // Stable says the picture is grey: not before a target measured from the statistics.
    if (ctx->measured == 0) ctx->stable = 0;
    // 3-4.
    Gain_Normalize(&ctx->awbGain);
    awb_gain_t &g = ctx->awbGain;
    auto clamp = [](u32 v, u32 lo, u32 hi) { return v < lo ? lo : std::min(v, hi); };
    if (const tune_isp_gain_range_t *r = ctx->pGainRange; r != nullptr) {
        g = {clamp(g.r, r->minRChannelGain, r->maxRChannelGain), clamp(g.g, r->minGChannelGain, r->maxGChannelGain),
             clamp(g.b, r->minBChannelGain, r->maxBChannelGain)};
    } else {
        g = {clamp(g.r, AWB_GAIN_ONE, k_maxDefaultRB), clamp(g.g, AWB_GAIN_ONE, k_maxDefaultG),
             clamp(g.b, AWB_GAIN_ONE, k_maxDefaultRB)};
    }
    // 5.
    AWB_LOG_FRAME(ctx, LOG_LEVEL_INFO,
                  "CID:%d,FrameN:%6d,Gain:Pref(%d, %d),Prev(%4d,%4d),Calc(%d, %d),Final(%d, %d, %d),SDE:(%d,%d),Stable:%d",
                  ctx->cid, ctx->frameN, ctx->awbPrefGainR, ctx->awbPrefGainB, prev.r, prev.b, target.r, target.b, g.r,
                  g.g, g.b, ctx->sdeCool, ctx->sdeWarm, ctx->stable);
    LOG_INFO(LOG_STTEST, "FRAME_NUM=%d, AWB_STABLE=%d", ctx->frameN, ctx->stable);
}
