// AE trigger, convergence speed and the smooth convergence of the exposure index: when to move,
// how far per frame, the table lookup, multi-camera synchronisation, bounds, EV compensation and
// the anti-flicker frame-rate cap.
#include <algorithm>
#include <cmath>

#include "aec20_ctx.h"
#include "iq_utils.h"

namespace {

constexpr s32 k_deltaMin = -0x5A000;  // -90 index steps
constexpr s32 k_deltaMax = 0x96000;   // 150 index steps
constexpr s64 k_stepMin = 0x555;      // 1/3 index step
constexpr s64 k_stepMax = 0x64000;    // 100 index steps
constexpr u32 k_satWeightTrigger = 0xF33;  // 95 %

u32 Exp_Base(const ae_context_t *ctx) { return ctx->expBaseIdx > 3 ? 3 : ctx->expBaseIdx; }

u32 Rise(u32 now, u32 ref) { return now > ref ? now - ref : 0; }

// lineCount x gain x 4096 of a over that of b, rounded; a's product x 4096 when b's is 0.
u32 Change_Ratio(const ae_exp_t &a, const ae_exp_t &b)
{
    const u64 num = static_cast<u64>(a.lineCount) * a.gain;  // < 2^48
    const u64 den = static_cast<u64>(b.lineCount) * b.gain;
    if (den == 0) return AE_Sat_U32(num * AE_Q12_ONE);
    const unsigned __int128 n = static_cast<unsigned __int128>(num) * AE_Q12_ONE;
    const unsigned __int128 v = (n + den / 2) / den;
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(v);
}

u32 Max_Lines_Of_Base(const ae_context_t *ctx)
{
    const u32 *m = ctx->sensorLimits.maxLineCnt;
    switch (ctx->hdrMode) {
    case AE_HDR_DOL2:
    case AE_HDR_STITCH2:
        return ctx->hdrExpBase != 1 ? m[1] : m[0];
    case AE_HDR_DOL4:
        return m[1];
    case AE_HDR_DOL3:
    case AE_HDR_STITCH3:
        return ctx->aeNewAlgoEnable != 0 ? m[2] : m[1];
    default:
        return m[0];
    }
}

void Take_Reference_Once(ae_context_t *ctx, u32 i)
{
    if (ctx->refUpdated[i] != 0) return;
    AE_Update_Reference_Frame(ctx, i);
    ctx->refUpdated[i] = 1;
}

// Step 2 of the slave of a synchronised pair, modes 0 and 1: the index follows the master's.
void AE_Multi_Cam_Sync_Mode01(ae_context_t *ctx, u32 i)
{
    const ae_sync_t &m = ctx->pInput->sync;
    const u32 maxQ12 = static_cast<u32>(ctx->expTableMaxIndex) << 12;
    ctx->trigArmed[0] = 1;
    const s32 before = ctx->expIndexComp;
    s32 offset;
    s32 d = 0;
    s32 delta = 0;
    if (ctx->syncMode == 1) {
        const u32 masterY = AE_Sat_U32((static_cast<u64>(m.luma) * ctx->lumaComp + 2048) >> 12);
        d = AE_Calc_Delta_Exp_Index(ctx, masterY, ctx->aacFrameY);
        delta = d - ctx->expIndexComp;
        const s32 s = std::max<s32>(ctx->aeConvergeStep, 3);
        const s32 c = ((s >> 1) + 100) / s;
        const s64 ad = delta < 0 ? -static_cast<s64>(delta) : delta;
        const s32 moved = static_cast<s32>(ctx->expIndexComp + static_cast<s64>(c) * delta / 100);
        if (ctx->aeStable == 0) {
            if (ad < static_cast<s64>(ctx->aeStableInRange) * 2048 && m.aeStable != 0) {
                ctx->aeStable = 1;
                offset = d;
            } else {
                offset = moved;
            }
        } else if (ctx->aeStable == 1) {
            offset = m.aeStable != 0 && ad <= static_cast<s64>(ctx->aeStableInRange) * 4096 ? ctx->expIndexComp : moved;
        } else {
            offset = d;
        }
    } else {
        offset = AE_Calc_Delta_Exp_Index(ctx, ctx->lumaComp, AE_Q12_ONE);
    }
    const s64 x = std::clamp<s64>(static_cast<s64>(offset) + m.expIndex, 0, maxQ12);
    const ae_exp_t prev = ctx->expHistory[i][3];
    ctx->expNext[i] = AE_Exp_Table_Lookup(ctx, static_cast<u32>(x), ctx->sensorLimits.maxLineCnt[0]);
    if (ctx->expNext[i].index >= ctx->expTableMaxIndex) ctx->aeStable = 1;
    ctx->luxIndex = m.luxIndex;
    ctx->expApplied[i] = ctx->expNext[i];
    ctx->expChangeRatio[i] = Change_Ratio(ctx->expNext[i], prev);
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d, FrameN:%6d,syncMode:%d,masterY:%6.2f,statY:%6.2f,masterExpIdx:%6.2f, "
               "expIndexComp:%6.2f->%6.2f, deltaEv:%6.2f(%5.2f,%5.2f) lumaComp:%6.2f, "
               "expIndex[%6.2f->%6.2f]:(%4d, %6d), aeStable:%d,%d",
               ctx->camId, ctx->frameNum, ctx->syncMode, m.luma / 4096.0, ctx->aacFrameY / 4096.0,
               m.expIndex / 4096.0, before / 4096.0, offset / 4096.0, delta / 4096.0, d / 4096.0,
               ctx->aeStableInRange / 2.0, ctx->lumaComp / 4096.0, ctx->expIndex / 4096.0, x / 4096.0,
               ctx->expNext[i].lineCount, ctx->expNext[i].gain, ctx->aeStable, m.aeStable);
    }
    ctx->expIndex = static_cast<s32>(x);
    ctx->expIndexComp = offset;
}

// Step 2, modes 2 and 3: the slave's target follows the master's luma or is scaled.
void AE_Multi_Cam_Sync_Mode23(ae_context_t *ctx, u32 i)
{
    const ae_sync_t &m = ctx->pInput->sync;
    const u32 base = ctx->syncMode == 2 ? m.luma : ctx->finalTarget[i];
    ctx->finalTarget[i] = AE_Sat_U32((static_cast<u64>(base) * ctx->lumaComp + 2048) >> 12);
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d,FrameN:%6d,syncMode:%d,masterY:%6.2f,lumaComp:%5.2f, targetFinal:%6.2f,CWV:%6.2f, "
               "masterStable:%d",
               ctx->camId, ctx->frameNum, ctx->syncMode, m.luma / 4096.0, ctx->lumaComp / 4096.0,
               ctx->finalTarget[i] / 4096.0, ctx->cwvHist / 4096.0, m.aeStable);
    }
}

// Step 6: the index moves by a speed-scaled share of the error, at least 1/3 step (fast: 1/2 up,
// 1 down) and at most 100 steps.
void AE_Update_Exposure_Index(ae_context_t *ctx, u32 i, u32 speed)
{
    if (ctx->aeStable != 0)
        for (u8 &h : ctx->highCutStable) h = 0;
    // Q12 x Q12: the product passes 31 bits from 0x96000 x 4096 on.
    const s64 v = static_cast<s64>(ctx->deltaIndex) * speed;
    const bool fast = ctx->fastConverge != 0;
    s64 s;
    if (v >= 0) {
        s = (v + 2048) >> 12;
        if (s == 0) {
            s = fast ? 0 : -k_stepMin;
            ctx->convDirection = 2;
        } else {
            ctx->convDirection = 1;
            if (!fast && s <= 0x554) s = k_stepMin;
            if (fast && s < 0x800) s = 0x800;
            s = std::min(s, k_stepMax);
        }
    } else {
        s = v / 4096;
        ctx->convDirection = 2;
        if (!fast && s >= -0x554) s = -k_stepMin;
        if (fast && s >= -0xFFF && s <= -1) s = -0x1000;
        s = std::max(s, -k_stepMax);
    }
    // Bounded here as well as at Step 9, so the sum can never leave 32 bits.
    const s64 top = static_cast<s64>(ctx->expTableMaxIndex) << 12;
    ctx->expIndex = static_cast<s32>(std::clamp<s64>(static_cast<s64>(ctx->expIndex) + s, 0, top));
    ctx->refUpdated[i] = 0;
    for (u32 &r : ctx->boundHdrRatio) r = 0x4000;
    ctx->aeStable = 0;
    ctx->stableFrameCnt = 0;
}

// Step 10: the output exposure moves by the EV compensation; the luma is later divided by the
// ratio in force when the frame measured was exposed.
void AE_Set_EV_Compensate(ae_context_t *ctx, u32 i)
{
    const s32 e = ctx->evCompensation;
    if (e == 0) {
        for (u32 &r : ctx->evCompLumaRatio) r = AE_Q12_ONE;
        return;
    }
    const s64 num = static_cast<s64>(e) * 4096;
    const s64 den = 10ll * ctx->luxIndexDiv;
    s64 c;
    if (den == 0)
        c = num;
    else
        c = num >= 0 ? (num + den / 2) / den : (num - den / 2) / den;
    const s64 x = static_cast<s64>(ctx->expIndex) + c * 4096;
    const u32 m = ctx->expTableMaxIndex;
    const u32 n = x < -4095 ? 0u : static_cast<u32>(std::min<s64>(x / 4096, m));
    const u32 before = ctx->expNext[i].index;
    ctx->expNext[i] = ctx->expTable[n];
    ctx->expNext[i].index = n;
    const u32 r = static_cast<u32>(std::exp2(e / 10.0) * 4096.0);
    for (u32 k = 0; k < 3; k++) ctx->evCompLumaRatio[k] = ctx->evCompLumaRatio[k + 1];
    ctx->evCompLumaRatio[3] = r;
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d,FrameN:%6d, expIdxComp:%5.2f, evCompensate:%5.2f, evCompLumaRatio:%5.2f, "
               "Exp[%5.2f->%5.2f]:(%4d, %6d)",
               ctx->camId, ctx->frameNum, static_cast<double>(c), e / 10.0, r / 4096.0, static_cast<double>(before),
               static_cast<double>(n), ctx->expNext[i].lineCount, ctx->expNext[i].gain);
    }
}

// The luma compensation of a linear frame from its record: the statistics were taken with the
// exposure in effect the frame record gives (lines x sensor gain x ISP gain), and the luma is
// judged at the exposure handed out last (what the sensor runs on once it has taken it). Two
// changes not yet visible, as the change history counts them, hold only while the firmware keeps
// up with the sensor: one that runs frames behind sees older exposures than that, one that skips
// frames newer ones, and a compensation counted in changes then drives the loop past its target.
// The EV compensation's luma ratio goes with the output handed out; the share the convergence
// step divides by (the oldest ratio, Step 3) is put back. 0 when the record or the output is empty.
// The output's gain as it reaches the picture. The sensor node keeps the ISP's share of a table
// entry's gain within the tuning's digital-gain range, and the ISP takes a share only of what the
// sensor cannot: while the frame measured had the ISP's gain at the top of that range, its sensor
// gain was the sensor's top, and their product is all a larger entry gets. Crediting what the
// entry asks would call a picture stable that is short of its target by the difference, where the
// AE should go on to its table's end and report the bound.
u32 Reaching_Gain(const ae_context_t *ctx, u32 gain)
{
    const ae_input_t *in = ctx->pInput;
    if (in == nullptr || in->maxDigitalGain == 0 || ctx->actualIspGain < in->maxDigitalGain) return gain;
    const u64 top = (static_cast<u64>(ctx->actualSensorGain[0]) * in->maxDigitalGain + 2048) >> 12;
    return static_cast<u32>(std::min<u64>(gain, top));
}

u32 Record_Comp_Gain(const ae_context_t *ctx)
{
    const u64 inEffect = static_cast<u64>(ctx->actualLineCount[0]) * ctx->actualSensorGain[0];  // < 2^48
    const u64 out = static_cast<u64>(ctx->expNext[0].lineCount) * Reaching_Gain(ctx, ctx->expNext[0].gain);
    if (inEffect == 0 || out == 0 || ctx->actualIspGain == 0) return 0;
    const u32 r3 = ctx->evCompLumaRatio[3] != 0 ? ctx->evCompLumaRatio[3] : AE_Q12_ONE;
    const u32 r0 = ctx->evCompensation != 0 && ctx->evCompLumaRatio[0] != 0 ? ctx->evCompLumaRatio[0] : AE_Q12_ONE;
    using u128 = unsigned __int128;
    const u128 num = static_cast<u128>(out) * AE_Q12_ONE * AE_Q12_ONE * r0;
    const u128 den = static_cast<u128>(inEffect) * ctx->actualIspGain * r3;
    const u128 v = (num + den / 2) / den;
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::max<u32>(static_cast<u32>(v), 1);
}

}  // namespace

void AE_Update_Compensate_Parameter(ae_context_t *ctx)
{
    if (ctx == nullptr) return;
    for (u32 e = 0; e < SW3A_EXP_NUM; e++) {
        // Two large steps (near 20x each) pass 32 bits: a wide product, saturated.
        ctx->lumaCompGain[e] =
            AE_Sat_U32((static_cast<u64>(ctx->expRatioHistory[e][2]) * ctx->expRatioHistory[e][3]) >> 12);
    }
    if (ctx->hdrMode == AE_HDR_LINEAR) {
        const u32 c = Record_Comp_Gain(ctx);
        if (c != 0) ctx->lumaCompGain[0] = c;
    }
    if (ctx->aeLogEnable == 2) {
        AE_LOG(LOG_LEVEL_INFO, "CID:%d, FrameN:%6d, lumaAveCompensatePara[0-3] = (%4d, %4d, %4d, %4d)", ctx->camId,
               ctx->frameNum, ctx->lumaCompGain[0], ctx->lumaCompGain[1], ctx->lumaCompGain[2], ctx->lumaCompGain[3]);
    }
}

void AE_Update_Smooth_Target(ae_context_t *ctx)
{
    if (ctx == nullptr) return;
    const u32 i = Exp_Base(ctx);
    ctx->cwv[i] = std::max<u32>(AE_Sat_U32((static_cast<u64>(ctx->cwv[i]) * ctx->expChangeRatio[i]) >> 12), 2048);
}

bool AE_Trigger_With_EV_Diff(ae_context_t *ctx, u32 i)
{
    const u32 dPre = AE_EV_Diff_Calc(ctx, ctx->prevCwv[i], ctx->cwv[i]);
    const u32 dRef = AE_EV_Diff_Calc(ctx, ctx->refCwv[i], ctx->cwv[i]);
    const u32 dTgt = AE_EV_Diff_Calc(ctx, ctx->finalTarget[i], ctx->cwv[i]);
    const u32 in = ctx->aeStableInRange * 2048u;
    const u32 out = ctx->aeStableOutRange * 2048u;
    const u32 lo = ctx->aeTriggerEvThr * 2048u;
    const u32 hi = 5 * lo;
    const bool logFrame = AE_Log_Frame(ctx);
    // 1. Converging: the target decides.
    if (ctx->aeStable == 0 || ctx->trigArmed[i] == 0) {
        if (logFrame) {
            AE_LOG(LOG_LEVEL_DBG,
                   "CID:%d,FrameN:%6d,EXP:%d,cwv:%5.2f, target:%5.2f, evDiffWithTarget:%4.2f/%4.2f, stable:%d.",
                   ctx->camId, ctx->frameNum, i, ctx->cwv[i] / 4096.0, ctx->finalTarget[i] / 4096.0, dTgt / 4096.0,
                   in / 4096.0, ctx->aeStable);
        }
        return dTgt > in;
    }
    // 2. Frames the scene must hold still before a change counts: fewer the larger the change.
    u32 need = Interpolate_3A(dRef, lo, hi, ctx->aeChgFrameCnt, 0);
    if (i != ctx->expBaseIdx && need == 0) need = 1;
    // 3.
    const bool steady = dPre <= 2048;
    ctx->steadyFrameCnt[i] = steady ? static_cast<u16>(std::min<u32>(ctx->steadyFrameCnt[i] + 1u, 0xFFFF)) : 0;
    if (logFrame) {
        AE_LOG(LOG_LEVEL_DBG,
               "CID:%d,FrameN:%6d,EXP:%d,curr/pre/ref:%5.2f, %5.2f, %5.2f, evDiffChg:%4.2f/(%4.2f,%4.2f),"
               "evDiffWithPre:%4.2f,evDiffWithTarget:%4.2f/%4.2f,stbleIn/Out:%4.2f,%4.2f, stbCnt:%d/%d.",
               ctx->camId, ctx->frameNum, i, ctx->cwv[i] / 4096.0, ctx->prevCwv[i] / 4096.0, ctx->refCwv[i] / 4096.0,
               dRef / 4096.0, lo / 4096.0, hi / 4096.0, dPre / 4096.0, dTgt / 4096.0, out / 4096.0, in / 4096.0,
               out / 4096.0, ctx->steadyFrameCnt[i], need);
    }
    // 4. Scene change.
    const u32 satChg = Rise(ctx->satRatio[i], ctx->refSatRatio[i]);
    const bool sceneChange = (dRef > lo && ctx->steadyFrameCnt[i] >= need) ||
                             ctx->satWeightRatio >= k_satWeightTrigger || satChg > 2048;
    if (!sceneChange) {
        // 5. Stable-out: the target drifted away while the scene held still.
        if (ctx->exceedToBound[i] != 0) return false;
        if (!steady || dTgt <= out) {
            ctx->stableOutCnt[i] = 0;
            return false;
        }
        ctx->stableOutCnt[i]++;
        if (ctx->stableOutCnt[i] <= ctx->aeStableOutFrameCnt) return false;
        ctx->convStep = static_cast<u8>(Interpolate_3A(dTgt, lo, hi, ctx->aeStableOutConvStep, ctx->aeConvergeStep));
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d,FrameN:%6d,EXP:%d, Trigger by stableOut. curr/ref:%5.2f, %5.2f, target:%5.2f,evDiff:%4.2f/%4.2f,"
               "evChgThr:(%4.2f, %4.2f) conv_step:%d.",
               ctx->camId, ctx->frameNum, i, ctx->cwv[i] / 4096.0, ctx->refCwv[i] / 4096.0,
               ctx->finalTarget[i] / 4096.0, dTgt / 4096.0, out / 4096.0, lo / 4096.0, hi / 4096.0, ctx->convStep);
        ctx->stableOutCnt[i] = 0;
        ctx->steadyFrameCnt[i] = 0;
        return true;
    }
    // 6.
    ctx->convStep = static_cast<u8>(Interpolate_3A(dRef, lo, hi, ctx->aeStableOutConvStep, ctx->aeConvergeStep));
    if (ctx->exceedToBound[i] == 0) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d,FrameN:%6d,EXP:%d,Trigger by evChg[%d].curr/pre/ref:%5.2f, %5.2f, %5.2f, "
               "evDiffChg:%4.2f/(%4.2f,%4.2f), satChg:%4.2f%%, conv_step:%d.",
               ctx->camId, ctx->frameNum, i, ctx->steadyFrameCnt[i], ctx->cwv[i] / 4096.0, ctx->prevCwv[i] / 4096.0,
               ctx->refCwv[i] / 4096.0, dRef / 4096.0, lo / 4096.0, hi / 4096.0, satChg * 100.0 / 4096.0,
               ctx->convStep);
    }
    ctx->stableOutCnt[i] = 0;
    ctx->steadyFrameCnt[i] = 0;
    return true;
}

bool AE_Trigger_And_Converge_Control(ae_context_t *ctx, u32 i)
{
    const u32 dPre = AE_EV_Diff_Calc(ctx, ctx->prevCwv[i], ctx->cwv[i]);
    const u32 dTgt = AE_EV_Diff_Calc(ctx, ctx->finalTarget[i], ctx->cwv[i]);
    const u32 r0 = ctx->stableOutRange0 * 2048u;
    const u32 r1 = ctx->stableOutRange1 * 2048u;
    const u32 r2 = ctx->stableOutRange2 * 2048u;
    const bool tooBright = ctx->finalTarget[i] < ctx->cwv[i];
    // 1. Frames to wait and the speed, by the distance to the target.
    u32 need;
    u32 speed;
    if (dTgt > r1) {
        need = Interpolate_3A(dTgt, r1, r2, ctx->stableOutDelayFrmNum1, ctx->stableOutDelayFrmNum2);
        speed = tooBright ? Interpolate_3A(dTgt, r1, r2, ctx->brightToTargetSpeed, ctx->satToTargetSpeed)
                          : Interpolate_3A(dTgt, r1, r2, ctx->darkToTargetSpeed, ctx->extDarkToTargetSpeed);
    } else {
        need = Interpolate_3A(dTgt, r0, r1, ctx->stableOutDelayFrmNum0, ctx->stableOutDelayFrmNum1);
        speed = tooBright ? Interpolate_3A(dTgt, r0, r1, ctx->stableOverSpeed, ctx->brightToTargetSpeed)
                          : Interpolate_3A(dTgt, r0, r1, ctx->stableUnderSpeed, ctx->darkToTargetSpeed);
    }
    const bool logFrame = AE_Log_Frame(ctx);
    // 2. Converging: the target decides.
    if (ctx->aeStable == 0 || ctx->trigArmed[i] == 0) {
        ctx->convSpeed[i] = static_cast<u8>(std::min<u32>(speed, 0xFF));
        if (logFrame) {
            AE_LOG(LOG_LEVEL_DBG,
                   "CID:%d,FrameN:%6d,EXP:%d,cwv:%5.2f, target:%5.2f, evDiffWithTarget:%4.2f/%4.2f, stable:%d.",
                   ctx->camId, ctx->frameNum, i, ctx->cwv[i] / 4096.0, ctx->finalTarget[i] / 4096.0, dTgt / 4096.0,
                   ctx->stableInRange / 2.0, ctx->aeStable);
        }
        return dTgt > ctx->stableInRange * 2048u;
    }
    // 3.
    ctx->steadyFrameCnt[i] =
        dPre <= 2048 ? static_cast<u16>(std::min<u32>(ctx->steadyFrameCnt[i] + 1u, 0xFFFF)) : static_cast<u16>(0);
    if (logFrame) {
        AE_LOG(LOG_LEVEL_DBG, "CID:%d,FrameN:%6d,EXP:%d,evDiffWithPre:%4.2f,evDiffWithTarget:%4.2f, stbCnt:%d/%d.",
               ctx->camId, ctx->frameNum, i, dPre / 4096.0, dTgt / 4096.0, ctx->steadyFrameCnt[i], need);
    }
    // 4.
    const u32 satChg = Rise(ctx->satRatio[i], ctx->refSatRatio[i]);
    const bool satTrigger = ctx->satWeightRatio >= k_satWeightTrigger;
    if (!((dTgt > r0 && ctx->steadyFrameCnt[i] >= need) || satTrigger || satChg > 2048)) return false;
    ctx->convSpeed[i] = static_cast<u8>(std::min<u32>(speed, 0xFF));
    if (!(dTgt < r2 && !satTrigger && satChg <= 2048)) ctx->fastConverge = 1;
    // 5.
    if (ctx->exceedToBound[i] == 0) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d,FrameN:%6d,EXP:%d, cwv:%5.2f, target:%5.2f,evDiff:%4.2f/(%4.2f,%4.2f,%4.2f),satChg:%4.2f%%,"
               "stbCnt:%d/%d.AE_Start_Converge: Conv_Speed = %d%%!",
               ctx->camId, ctx->frameNum, i, ctx->cwv[i] / 4096.0, ctx->finalTarget[i] / 4096.0, dTgt / 4096.0,
               r0 / 4096.0, r1 / 4096.0, r2 / 4096.0, satChg * 100.0 / 4096.0, ctx->steadyFrameCnt[i], need,
               ctx->convSpeed[i]);
    }
    ctx->steadyFrameCnt[i] = 0;
    return true;
}

void AE_Converge_Speed_Control(ae_context_t *ctx, u32 i, u32 *speed, u32 maxSpeed, s32 deltaIndex)
{
    if (ctx == nullptr || speed == nullptr) return;
    const u32 m = static_cast<u32>((deltaIndex < 0 ? -static_cast<s64>(deltaIndex) : deltaIndex) >> 12);
    // 1. Faster the further off: [0] too bright, [1] too dark.
    const ae_conv_speed_adj_t &a = ctx->convSpeedAdj[deltaIndex <= 0 ? 0 : 1];
    const u32 s = *speed;
    const u32 boosted = AE_Sat_U32(static_cast<u64>(s) * a.maxPercent / 100);
    u32 v = Interpolate_3A(m, a.deltaLow, a.deltaHigh, s, std::max(s, boosted));
    // 2.
    if (v == 0) v = 1;
    v = std::min(v, maxSpeed);
    // 3. Highlights appearing since the reference frame: once per convergence, a higher speed.
    if (ctx->speedUpDone == 0) {
        const u32 riseW = AE_Sat_U32(100ull * Rise(ctx->satWeightRatio, ctx->refSatWeightRatio));
        u32 u;
        if (ctx->hdrMode == AE_HDR_LINEAR || ctx->hdrMode == AE_HDR_DOL3) {
            u = Interpolate_3A(riseW, 30 * AE_Q12_ONE, 80 * AE_Q12_ONE, v, AE_Q12_ONE);
        } else if (ctx->hdrMode == AE_HDR_DOL2) {
            const u32 riseS = AE_Sat_U32(100ull * Rise(ctx->satRatio[i], ctx->refSatRatio[i]));
            const u32 t = Interpolate_3A(riseS, 50 * AE_Q12_ONE, 100 * AE_Q12_ONE, v, AE_Q12_ONE);
            u = Interpolate_3A(riseW, 80 * AE_Q12_ONE, 100 * AE_Q12_ONE, t, 2 * t);
        } else {
            *speed = v;
            return;
        }
        if (v < u / 2) {
            v = u;
            ctx->speedUpDone = 1;
            AE_LOG(LOG_LEVEL_INFO,
                   "CID:%d, FrameN:%6d, histSatPcent:%4.2f, aacSatPcent:%4.2f,AE Converge speed up to %d.",
                   ctx->camId, ctx->frameNum, ctx->satRatio[i] * 100.0 / 4096.0, ctx->satWeightRatio * 100.0 / 4096.0,
                   static_cast<u32>((static_cast<u64>(u) * 100) >> 12));
        }
    }
    *speed = v;
}

void AE_Update_Reference_Frame(ae_context_t *ctx, u32 i)
{
    ctx->refCwv[i] = ctx->lastCwv[i];
    ctx->refSatRatio[i] = ctx->satRatio[i];
    ctx->refSatWeightRatio = ctx->satWeightRatio;
    AE_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d,update reference!exp[%d]:refLuma:%5.2f,Target:%5.2f, satP:%4.2f,%4.2f",
           ctx->camId, ctx->frameNum, i, ctx->refCwv[i] / 4096.0, ctx->finalTarget[i] / 4096.0,
           ctx->refSatRatio[i] * 100.0 / 4096.0, ctx->refSatWeightRatio * 100.0 / 4096.0);
}

bool AE_Converged_Check(u32 a, u32 b, u32 c, s32 d)
{
    a = std::max<u32>(a, 1);
    b = std::max<u32>(b, 1);
    const s64 la = Log2_Fixed_To_Fixed(a, 0, 12);
    const s64 diff = la - Log2_Fixed_To_Fixed(b, 0, 12);
    const u64 sum = static_cast<u64>(a) + c;
    const s64 lsum = sum > 0xFFFFFFFFull ? Log2_Fixed_To_Fixed(static_cast<u32>(sum >> 1), 0, 12) + 4096
                                         : Log2_Fixed_To_Fixed(static_cast<u32>(sum), 0, 12);
    s64 lo = la - lsum;
    if (a <= c) {
        if (d >= 4096) lo = std::max<s64>(lo, -static_cast<s64>(d));
        return lo <= diff && diff <= d;
    }
    s64 hi = la - Log2_Fixed_To_Fixed(a - c, 0, 12);
    if (d >= 4096) {
        lo = std::max<s64>(lo, -static_cast<s64>(d));
        hi = std::min<s64>(hi, d);
    }
    return lo <= diff && diff <= hi;
}

ae_exp_t AE_Exp_Table_Lookup(const ae_context_t *ctx, u32 x, u32 lmax)
{
    const u32 m = ctx->expTableMaxIndex;
    const u32 n = x >> 12;
    if (n >= m) {
        ae_exp_t e = ctx->expTable[m];
        e.index = m;
        return e;
    }
    const u64 f = x & 0xFFF;
    const u64 step = ctx->expIndexStep > AE_Q12_ONE ? ctx->expIndexStep - AE_Q12_ONE : 0;
    const ae_exp_t &a = ctx->expTable[n];
    const ae_exp_t &b = ctx->expTable[n + 1];
    ae_exp_t r = {n, a.lineCount, a.gain};
    const bool antiFlicker = ctx->pTuning != nullptr && ctx->pTuning->antiFlickerEnable != 0;
    if (antiFlicker || b.lineCount == a.lineCount) {
        // Lines stay on the entry (flicker-free or a gain ramp): the fraction goes into the gain.
        r.gain = AE_Sat_U32(a.gain + ((static_cast<u64>(a.gain) * f * step) >> 24));
        return r;
    }
    const u64 rr = (f * step + 2048) >> 12;
    const u64 ratio = rr > 0xFFFFF ? 0xFFFFF : rr;
    const u64 lx = a.lineCount + ((static_cast<u64>(a.lineCount) * ratio) >> 12);
    const u64 lines = std::min<u64>(lx, lmax);
    r.lineCount = static_cast<u32>(lines);
    const u64 k = lines == 0 ? 0 : lx * ratio / lines;
    if (a.gain > b.gain)
        r.gain = AE_Sat_U32(a.gain + ((static_cast<u64>(a.gain - b.gain) * k) >> 12));
    else
        r.gain = AE_Sat_U32(a.gain - std::min<u64>(a.gain, (static_cast<u64>(b.gain - a.gain) * k) >> 12));
    return r;
}

void AE_Anti_Flicker_By_Fps(ae_context_t *ctx)
{
    const tune_ae_params_t *t = ctx->pTuning;
    ctx->antiFlickerFixFpsEn = 0;
    if (t == nullptr || t->antiFlickerEnable != 1 || t->antiFlickerForceMode != 2 || ctx->aeConvMode == 0) return;
    const u32 n = std::min<u32>(ctx->aeConvMode, SW3A_EXP_NUM);
    for (u32 e = 0; e < n; e++)
        if (ctx->expNext[e].lineCount < ctx->flickerLineStep) ctx->antiFlickerFixFpsEn = 1;
    if (ctx->antiFlickerFixFpsEn != 0) {
        const u64 f = t->antiFlickerFrequency;
        const u64 r = ctx->sensorFps;
        u64 h, upper, lower;
        if (f == 0) {
            h = 100000;
            upper = 100;
            lower = 50;
        } else {
            h = (f + 100000) / (2 * f);
            upper = AE_Round_Div(10000000, h);
            lower = (h + 10000000) / (2 * h);
        }
        bool found = !(r >= upper || r <= lower);
        for (u64 k = 2; !found && k < 19; k++) {
            upper = AE_Round_Div(10000000, k * h);
            lower = AE_Round_Div(10000000, (k + 1) * h);
            found = lower < r && r < upper;
        }
        if (found) ctx->antiFlickerMaxFps = static_cast<u16>(lower);
    }
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_INFO, "CID:%d, FrameN:%6d, expNum:%d, antiFlickerFixFpsEn:%d, antiFlickerMaxFps:%5.2f",
               ctx->camId, ctx->frameNum, ctx->aeConvMode, ctx->antiFlickerFixFpsEn, ctx->antiFlickerMaxFps / 100.0);
    }
}

void AE_Smooth_Converge(ae_context_t *ctx)
{
    if (ctx == nullptr) return;
    const u32 i = Exp_Base(ctx);
    const ae_input_t *in = ctx->pInput;
    // 1. Sensor limits of this frame.
    if (in != nullptr) {
        sensor_exp_params_t &lim = ctx->sensorLimits;
        bool changed = in->maxAnalogGain != lim.maxGain;
        for (u32 e = 0; e < SW3A_EXP_NUM; e++) changed = changed || in->maxLineCount[e] != lim.maxLineCnt[e];
        if (changed) {
            AE_LOG(LOG_LEVEL_INFO,
                   "CID:%d, FrameN:%6d, maxLineCnt:(%d,%d,%d,%d) -> (%d,%d,%d,%d) maxAnalogGain:%6d->%6d", ctx->camId,
                   ctx->frameNum, lim.maxLineCnt[0], lim.maxLineCnt[1], lim.maxLineCnt[2], lim.maxLineCnt[3],
                   in->maxLineCount[0], in->maxLineCount[1], in->maxLineCount[2], in->maxLineCount[3], lim.maxGain,
                   in->maxAnalogGain);
            for (u32 e = 0; e < SW3A_EXP_NUM; e++) lim.maxLineCnt[e] = in->maxLineCount[e];
            lim.maxGain = in->maxAnalogGain;
            ctx->aeStable = 0;
            AE_Calc_Exposure_Table(ctx);
        }
    }
    const s32 maxQ12 = static_cast<s32>(ctx->expTableMaxIndex) << 12;
    // 2. Multi-camera synchronisation of a slave.
    const bool slave = ctx->syncEnable != 0 && ctx->isSlaveCam != 0 && ctx->hdrMode == AE_HDR_LINEAR &&
                       ctx->multiCamMode != 0 && in != nullptr;
    bool synced = false;
    if (slave && ctx->syncMode >= 2) AE_Multi_Cam_Sync_Mode23(ctx, i);
    if (slave && ctx->syncMode <= 1) {
        AE_Multi_Cam_Sync_Mode01(ctx, i);
        synced = true;
    }
    if (!synced) {
        // 3. The error.
        u32 y = ctx->cwvHist;
        if (ctx->evCompensation != 0 && ctx->evCompLumaRatio[0] != 0)
            y = AE_Sat_U32(AE_Round_Div(static_cast<u64>(y) * AE_Q12_ONE, ctx->evCompLumaRatio[0]));
        ctx->cwv[i] = y;
        ctx->lastCwv[i] = y;
        ctx->deltaIndex = std::clamp(AE_Calc_Delta_Exp_Index(ctx, ctx->finalTarget[i], y), k_deltaMin, k_deltaMax);
        // 4. Trigger and speed.
        bool trig;
        u32 speed;
        ctx->trigArmed[i] = 1;
        if (ctx->aeNewAlgoEnable == 0) {
            ctx->stableInThr = ctx->aeStableInRange * 2048u;
            trig = AE_Trigger_With_EV_Diff(ctx, i);
            speed = ctx->convStep == 0 ? AE_Q12_ONE : (AE_Q12_ONE + ctx->convStep / 2) / ctx->convStep;
            AE_Converge_Speed_Control(ctx, i, &speed, ctx->aeMaxConvSpeed * AE_Q12_ONE / 100, ctx->deltaIndex);
        } else {
            ctx->stableInThr = ctx->stableInRange * 2048u;
            trig = AE_Trigger_And_Converge_Control(ctx, i);
            speed = ctx->convSpeed[i] * AE_Q12_ONE / 100;
            AE_Converge_Speed_Control(ctx, i, &speed, ctx->maxSpeed * AE_Q12_ONE / 100, ctx->deltaIndex);
        }
        if (ctx->faceTrigger != 0) {
            trig = true;
            ctx->faceTrigger = 0;
        }
        // 5. The base exposure's line limit; a slave of an unstable master keeps moving.
        const u32 lmax = Max_Lines_Of_Base(ctx);
        if (slave && ctx->syncMode == 2 && in->sync.aeStable == 0) {
            ctx->aeStable = 0;
            trig = true;
        }
        // 6. Step, or 7. settle.
        u8 direction = 0;
        if (trig) {
            AE_Update_Exposure_Index(ctx, i, speed);
            direction = ctx->convDirection;
        } else {
            ctx->convDirection = 0;
            if (ctx->aeStable == 0 && ++ctx->stableFrameCnt >= 3) {
                ctx->stableFrameCnt = 0;
                ctx->aeStable = 1;
                ctx->fastConverge = 0;
                ctx->lmRatioMaxApplied = ctx->luxConvRow.aeLmRatioMax;
                ctx->msRatioMaxApplied = ctx->luxConvRow.aeMsRatioMax;
                ctx->svsRatioMaxApplied = ctx->luxConvRow.aeSvsRatioMax;
                ctx->speedUpDone = 0;
                Take_Reference_Once(ctx, i);
                AE_LOG(LOG_LEVEL_INFO, "CID:%d, FrameN:%6d, converge done:%d", ctx->camId, ctx->frameNum,
                       ctx->aeStable);
            }
        }
        const u32 before = ctx->expNext[i].index;
        if (ctx->aeStable != 0)
            ctx->expNext[i] = ctx->expHistory[i][3];  // held
        else
            ctx->expNext[i] = AE_Exp_Table_Lookup(ctx, static_cast<u32>(std::clamp(ctx->expIndex, 0, maxQ12)), lmax);
        // 8. Manual index and the table's ends.
        if (ctx->manualExpIndexEnable != 0) {
            const u32 n = std::min<u32>(ctx->manualExpIndex, ctx->expTableMaxIndex);
            ctx->expNext[i] = ctx->expTable[n];
            ctx->expNext[i].index = n;
            for (u32 &r : ctx->hdrRatio) r = 0x4000;
        }
        ctx->convDirection = direction;
        const u32 n = ctx->expNext[i].index;
        u8 bound;
        if (n < ctx->expTableMaxIndex)
            bound = n <= 1 && ctx->deltaIndex < -4096 ? 2 : 0;
        else
            bound = ctx->deltaIndex > 4096 || (n < 2 && ctx->deltaIndex < -4096) ? 1 : 0;
        ctx->exceedToBound[i] = bound;
        if (bound != 0) {
            ctx->aeStable = 1;
            ctx->convDirection = 0;
            Take_Reference_Once(ctx, i);
        }
        // 9. The change against the exposure of the frame measured.
        ctx->expApplied[i] = ctx->expNext[i];
        ctx->expChangeRatio[i] = Change_Ratio(ctx->expNext[i], ctx->expHistory[i][3]);
        if (AE_Log_Frame(ctx)) {
            AE_LOG(LOG_LEVEL_INFO,
                   "CID:%d, FrameN:%6d,TagetFinal:%6.2f,cwv:%7.2f,evCompLumaRatio:%5.2f,deltaIndex:%6.2f,"
                   "stableInRange:%4.2f,expTableNext[%5.2f->%5.2f](%4d,%6d),AdjPara:%5.2f,aacSatPcent:%5.2f,Speed:%2d,"
                   "ExceedToBound:%d,AEStable=%d",
                   ctx->camId, ctx->frameNum, ctx->finalTarget[i] / 4096.0, y / 4096.0,
                   ctx->evCompLumaRatio[0] / 4096.0, ctx->deltaIndex / 4096.0, ctx->stableInThr / 4096.0,
                   static_cast<double>(before), ctx->expIndex / 4096.0, ctx->expNext[i].lineCount,
                   ctx->expNext[i].gain, ctx->lumaCompGain[i] / 4096.0, ctx->satWeightRatio * 100.0 / 4096.0,
                   static_cast<u32>((static_cast<u64>(speed) * 100) >> 12), ctx->exceedToBound[i], ctx->aeStable);
        }
        // The index takes the one handed out: held at a table end rather than running on past it,
        // so the first frame that wants to leave the end does.
        if (ctx->manualExpIndexEnable != 0)
            ctx->expIndex = static_cast<s32>(n << 12);
        else
            ctx->expIndex = std::clamp(ctx->expIndex, 0, maxQ12);
    }
    // 10. EV compensation.
    AE_Set_EV_Compensate(ctx, i);
    // 11. The other HDR exposures.
    if (ctx->hdrMode != AE_HDR_LINEAR) AE_Hdr_Exp_Split(ctx);
    // 12. Histories.
    for (u32 e = 0; e < SW3A_EXP_NUM; e++) {
        for (u32 k = 0; k < 3; k++) {
            ctx->expHistory[e][k] = ctx->expHistory[e][k + 1];
            ctx->expRatioHistory[e][k] = ctx->expRatioHistory[e][k + 1];
        }
        ctx->expHistory[e][3] = ctx->expApplied[e].gain != 0 ? ctx->expApplied[e] : ctx->expNext[e];
        ctx->expRatioHistory[e][3] = ctx->expChangeRatio[e];
    }
    // 13.
    AE_Anti_Flicker_By_Fps(ctx);
    // 14.
    for (u32 e = 0; e < SW3A_EXP_NUM; e++) ctx->prevCwv[e] = ctx->lastCwv[e];
    // The ratios applied become the start of next frame's ratio step.
    for (u32 r = 0; r < SW3A_HDR_RATIO_NUM; r++) ctx->hdrRatioStart[r] = ctx->hdrRatio[r];
    const u32 stable = ctx->aeStable != 0 || ctx->exceedToBound[i] != 0 ? 1 : 0;
    LOG_INFO(LOG_STTEST, "FRAME_NUM=%d, AE_STABLE=%d", ctx->frameNum, stable);
    if (AE_Log_Frame(ctx)) {
        AE_LOG(LOG_LEVEL_DBG, "CID:%d,FrameN:%6d,Luma[%d]:(%3d, %3d, %3d, %3d)", ctx->camId, ctx->frameNum,
               ctx->aeTriggerLumaIdx, ctx->cwv[i] >> 12, ctx->linearY >> 12, ctx->hist256Mean >> 12,
               ctx->hist256LowMean >> 12);
    }
}
