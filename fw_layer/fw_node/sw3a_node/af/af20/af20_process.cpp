// Auto focus: the lux-indexed tuning, the search (start, motor initialisation, preparation, the
// contrast hill climb, full scans, final move, completion), the block lumas and the scene monitor's
// first-search and zoom steps, and the back-jump step file.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "af20_ctx.h"
#include "iq_utils.h"
#include "os_utils.h"

namespace {

constexpr u32 k_motorNameSize = 16;
constexpr s32 k_jumpMargin = 60;       // the simple two-way scan restarts this far above its first peak
constexpr s32 k_downPassMargin = 30;   // the downward pass ends this far (plus backOff) below it
constexpr u64 k_allOnes = ~0ull;

bool Is_Stepper(u32 type) { return type == AF_MOTOR_STEPPER_FOCUS || type == AF_MOTOR_STEPPER_FOCUS_ZOOM; }
bool Is_Vcm(u32 type) { return type == AF_MOTOR_VCM_FOCUS || type == AF_MOTOR_VCM_FOCUS_ZOOM; }

u16 To_U16(s32 v) { return static_cast<u16>(v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v)); }
s16 To_S16(s32 v) { return static_cast<s16>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

u32 Ratio_Milli(u64 r) { return static_cast<u32>((r * 1000) >> 12); }

// (a x 100 + b / 2) / b, 100 x a when b is 0; wide so that an untouched minimum (all ones) stays
// a large ratio rather than wrapping.
u32 Percent_Of(u64 a, u64 b)
{
    const unsigned __int128 v = b == 0 ? static_cast<unsigned __int128>(a) * 100
                                       : (static_cast<unsigned __int128>(a) * 100 + b / 2) / b;
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(v);
}

void Take_Step(af_ctx_t *ctx, u32 step)
{
    if (step == 0) {
        // A step of 0 would never leave its position: the fine search and the full scans, which
        // have no time-out, would run for ever.
        AF_LOG(LOG_LEVEL_WARN, "CID:%d, FrameN:%6d, move step 0 of mode %s taken as 1", ctx->cid, ctx->frameN,
               cAFModeString[ctx->eAFAlgorithmMode]);
        step = 1;
    }
    ctx->moveStep = static_cast<u16>(step);
}

// ---- motor initialisation (mode 1)

void Set_Zoom_Focus_Init(af_ctx_t *ctx)
{
    ctx->initFrameCnt++;
    switch (ctx->motorInitPhase) {
    case 1:
        if (ctx->zoomRangeCheck == 0) {
            ctx->output.setZeroFlag = 1;
            ctx->output.setZeroReq = 1;
            if (AF_Has_Zoom_Motor(ctx->motorType)) ctx->currentZoom = 0;
            ctx->nextPos = 0;
            ctx->zoomRangeCheck = 1;
            ctx->motorInitPhase = 2;
            AF_LOG(LOG_LEVEL_CFG, "CID:%d, FrameN:%6d, af_state_set_zoom_and_focus_zero", ctx->cid, ctx->frameN);
        } else {
            // The motors were driven to zero once already: waiting here would never end.
            ctx->motorInitPhase = 2;
        }
        break;
    case 2: {
        if (AF_Has_Zoom_Motor(ctx->motorType)) ctx->currentZoom = static_cast<s16>(ctx->initZoom);
        const s32 start = static_cast<s32>(ctx->searchRangeStart) - ctx->backOff;
        ctx->nextPos = To_S16(start > 0 ? start : 0);
        ctx->motorInitPhase = 3;
        AF_LOG(LOG_LEVEL_CFG, "CID:%d, FrameN:%6d, af_state_set_zoom_and_focus_init, zoom:%d, focus:%d", ctx->cid,
               ctx->frameN, ctx->currentZoom, ctx->nextPos);
        break;
    }
    case 3:
        if (ctx->motorCfgValid == 1 || !Is_Stepper(ctx->motorType)) {
            AF_Change_Mode(ctx, AF_MODE_COARSE_SEARCH);
            ctx->firstSearch = 0;
            ctx->nextAfState = AF_STATE_SEARCH_START;
            AF_LOG(LOG_LEVEL_CFG, "CID:%d, FrameN:%6d, af_state_init_finish and start af_mode_coarse_search.", ctx->cid,
                   ctx->frameN);
        } else {
            AF_Change_Mode(ctx, AF_MODE_MOVE_FOCUS_TO_BEST);
            ctx->fullScanActive = 0;
            AF_LOG(LOG_LEVEL_CFG, "CID:%d, FrameN:%6d, af_state_init_finish and start both direction fullscan.",
                   ctx->cid, ctx->frameN);
        }
        break;
    default: break;
    }
}

void Power_On(af_ctx_t *ctx)
{
    // Only a zoom motor is sent to the tuned start zoom; a focus-only lens would otherwise wait for a
    // zoom move of the actuator's whole start position that nothing needs.
    if (AF_Has_Zoom_Motor(ctx->motorType) && ctx->currentZoom != static_cast<s32>(ctx->tuning->afMotorZoomInit)) {
        ctx->currentZoom = static_cast<s16>(ctx->tuning->afMotorZoomInit);
        AF_Init_Tuning_Params(ctx);
    }
    switch (ctx->motorType) {
    case AF_MOTOR_VCM_FOCUS:
        AF_LOG(LOG_LEVEL_CFG, "CID:%d, motor_vcm_focus init", ctx->cid);
        ctx->motorInitPhase = 2;
        break;
    case AF_MOTOR_VCM_FOCUS_ZOOM:
        AF_LOG(LOG_LEVEL_CFG, "CID:%d, motor_vcm_focus_zoom init", ctx->cid);
        ctx->motorInitPhase = 2;
        break;
    case AF_MOTOR_STEPPER_FOCUS:
        AF_LOG(LOG_LEVEL_CFG, "CID:%d, motor_stepper_focus init", ctx->cid);
        ctx->motorInitPhase = 1;
        break;
    case AF_MOTOR_STEPPER_FOCUS_ZOOM:
        AF_LOG(LOG_LEVEL_CFG, "CID:%d, motor_stepper_focus_zoom init", ctx->cid);
        ctx->motorInitPhase = 1;
        break;
    default: break;
    }
    AF_Change_Mode(ctx, AF_MODE_SET_ZERO);
}

// ---- the contrast hill climb

enum climb_next_t { CLIMB_MOVE, CLIMB_FINISH };

// The frames a move inside the range waits before its focus value is read. A lens write reaches
// the statistics a frame after the frame that follows it, so without them each value would belong
// to the position before. Only the coarse search that hands over to a fine search reads on at once:
// the fine window it opens reaches a step behind the peak it saw.
void Settle_After_Move(af_ctx_t *ctx)
{
    if (ctx->fineSearchEnable == 0 || ctx->searchPhase == 2) ctx->skipFrameNum = static_cast<s8>(ctx->afMoveSkipFrame);
}

// A focus value grows with the light the sensor takes in: an exposure step during the climb (the
// face AE brightening a face it searches on, say) is a step in every value after it, which the
// climb would read as a slope or a peak. When the exposure moved by more than 1/k_climbExposureTol
// since the climb's values were taken, the lens holds until the new exposure reaches the
// statistics and the climb starts afresh from there, in its direction. A few restarts a search
// mode at most: an exposure that never settles leaves the climb as it is.
constexpr u64 k_climbExposureTol = 50;  // 2 %
constexpr u8 k_climbRestartMax = 4;
constexpr s8 k_climbExposureSettle = 3;  // frames from an exposure result to the statistics it shows in

bool Climb_Restart_On_Exposure(af_ctx_t *ctx)
{
    const u64 ref = ctx->climbExposure, e = ctx->exposure;
    if ((e > ref ? e - ref : ref - e) * k_climbExposureTol <= ref) return false;
    ctx->climbExposure = e;
    if (ctx->climbRestarts >= k_climbRestartMax) return false;
    ctx->climbRestarts++;
    AF_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d, exposure %llu -> %llu in the search, climb restarts at %d (%d)",
           ctx->cid, ctx->frameN, static_cast<unsigned long long>(ref), static_cast<unsigned long long>(e),
           ctx->curPos, ctx->climbRestarts);
    // The values so far are on the old scale: the climb begins again as a fresh one (the caller's
    // count makes this call step 0), with its look behind and direction changes still to come.
    ctx->searchIdx = 0;
    ctx->prevFv = ctx->maxFv = 0;
    ctx->maxFvPos = To_U16(ctx->curPos);
    ctx->fvMinNear = ctx->fvMinFar = k_allOnes;
    ctx->peakCand = ctx->decCnt = ctx->noiseCnt = ctx->DirectChgCnt = ctx->revSearchDone = ctx->boundaryCnt = 0;
    ctx->nextPos = ctx->curPos;
    ctx->skipFrameNum = k_climbExposureSettle;
    return true;
}

// Step on in the search direction; at a range end reverse. CLIMB_FINISH once the direction has
// changed three times.
climb_next_t Step_On(af_ctx_t *ctx)
{
    const s32 d = ctx->searchDir, step = ctx->moveStep, cur = ctx->curPos;
    const s32 next = cur + d * step;
    ctx->nextPos = To_S16(next);
    if ((d < 0 && next < static_cast<s32>(ctx->searchRangeStart)) ||
        (d > 0 && next > static_cast<s32>(ctx->searchRangeEnd))) {
        ctx->searchDir = static_cast<s8>(-d);
        ctx->skipFrameNum = 1;
        ctx->DirectChgCnt++;
        ctx->nextPos = To_S16(cur - d * step);
        const s32 span = static_cast<s32>(ctx->searchRangeEnd) - static_cast<s32>(ctx->searchRangeStart);
        const s32 absSpan = span < 0 ? -span : span;
        const u32 half = step == 0 ? static_cast<u32>(absSpan) : static_cast<u32>((absSpan + step) / (2 * step));
        if (ctx->searchIdx > half) ctx->boundaryCnt++;
        if (ctx->logLevel >= 1)
            AF_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d, search to boundary (%d)! Direct Need Change!nextPos:%d", ctx->cid,
                   ctx->frameN, ctx->boundaryCnt, ctx->nextPos);
    } else {
        Settle_After_Move(ctx);
    }
    if (ctx->DirectChgCnt > 2) {
        if (ctx->logLevel >= 1)
            AF_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d, DirectChgCnt >=3 move to max FV pos %d", ctx->cid, ctx->frameN,
                   ctx->maxFvPos);
        return CLIMB_FINISH;
    }
    return CLIMB_MOVE;
}

// (a): the largest of the last three FVs must be the search's peak.
bool Is_Peak_In_Inc_Dec(af_ctx_t *ctx, u32 h)
{
    const u32 slots[3] = {(h + 4) % AF_HIST_NUM, (h + 5) % AF_HIST_NUM, h};
    u32 best = slots[0];
    for (u32 s : slots)
        if (ctx->fvHist[s] >= ctx->fvHist[best]) best = s;
    const s32 pos = best == h && ctx->curFv == 0 ? 0 : ctx->posHist[best];
    if (pos == static_cast<s32>(ctx->maxFvPos)) {
        ctx->peakCand = 1;
        const u64 limit = ctx->maxFv * ctx->lux.afIncDecPeakRatio / 100;
        return ctx->curFv < limit;
    }
    AF_LOG(LOG_LEVEL_INFO, "CID:%d, It's Fake Pattern", ctx->cid);
    ctx->peakCand = 0;
    return false;
}

// Both sides of the peak fell far enough below it.
bool Decrease_Peak_Detect(af_ctx_t *ctx)
{
    const u64 lo = ctx->fvMinNear < ctx->fvMinFar ? ctx->fvMinNear : ctx->fvMinFar;
    const u64 hi = ctx->fvMinNear < ctx->fvMinFar ? ctx->fvMinFar : ctx->fvMinNear;
    const u32 mainRatio = Percent_Of(lo, ctx->maxFv), subRatio = Percent_Of(hi, ctx->maxFv);
    const bool found = subRatio <= 84 && mainRatio <= 74;
    if (ctx->logLevel >= 1)
        AF_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d, FV:%lld/%lld/%lld, mainRatio:%d, subRatio:%d, findPeak:%d", ctx->cid,
               ctx->frameN, static_cast<long long>(ctx->maxFv), static_cast<long long>(hi), static_cast<long long>(lo),
               mainRatio, subRatio, found ? 1 : 0);
    return found;
}

// The curve has only fallen since the start: look behind it once.
void Search_For_Decrease(af_ctx_t *ctx)
{
    ctx->searchDir = static_cast<s8>(-ctx->searchDir);
    ctx->DirectChgCnt++;
    ctx->searchIdx = 0;
    ctx->prevFv = 0;
    ctx->maxFv = 0;
    ctx->decCnt = 0;
    ctx->revSearchDone = 1;
    ctx->skipFrameNum = 1;
    AF_LOG(LOG_LEVEL_INFO, "CID:%d, Direct Change Cnt:%d", ctx->cid, ctx->DirectChgCnt);
}

// (b): returns the outcome, SCAN_DECREASE to step on, SCAN_INVALID after the look behind.
u32 Is_Peak_In_Decrease(af_ctx_t *ctx)
{
    const s32 ratio = static_cast<s32>(ctx->lux.afDecDecPeakRatio);
    s32 q = ctx->decCnt <= 1 ? ratio : ratio - 2 * (static_cast<s32>(ctx->decCnt) - 1);
    if (q < 0) q = 0;
    const u64 t = ctx->maxFv * static_cast<u64>(q) / 100;
    if (ctx->curFv >= t && ctx->decCnt <= 2) return Decrease_Peak_Detect(ctx) ? SCAN_DEC_DEC_PEAK : SCAN_DECREASE;
    u32 result = SCAN_DECREASE;
    if (ctx->DirectChgCnt != 0 || ctx->boundaryCnt != 0 || ctx->peakCand != 0) {
        ctx->peakCand = 1;
        result = SCAN_INC_DEC_DEC_PEAK;
    } else if (ctx->revSearchDone == 0) {
        result = SCAN_INVALID;
    } else {
        result = SCAN_REV_DEC_PEAK;
    }
    if (ctx->logLevel >= 2)
        AF_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d,peakDown:%d/%d,fvCurr/Thr:%lld/%lld, findPeak:%d", ctx->cid,
               ctx->frameN, ctx->decCnt, q, static_cast<long long>(ctx->curFv), static_cast<long long>(t),
               result != SCAN_INVALID ? 1 : 0);
    if (result == SCAN_INVALID)
        Search_For_Decrease(ctx);
    else if (result == SCAN_REV_DEC_PEAK)
        AF_LOG(LOG_LEVEL_INFO, "CID:%d, Peak Found At Rev Decrease %d", ctx->cid, ctx->maxFvPos);
    return result;
}

// (c): a flat curve after long sweeps ends at its best position.
bool Flat_Curve_Detect(af_ctx_t *ctx)
{
    const u32 w = Percent_Of(ctx->curFv, ctx->maxFv);
    u32 limit = ctx->lux.afExposureChgThr;
    limit = limit < 30 ? 30 : (limit > 80 ? 80 : limit);
    if (w > limit && ctx->boundaryCnt > 1) {
        AF_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d, Flat Curve, move lens to max FV pos:%d", ctx->cid, ctx->frameN,
               ctx->maxFvPos);
        return true;
    }
    AF_LOG(LOG_LEVEL_DBG, "CID:%d,FrameN:%6d, AF_SCAN_FLAT, FV maxPos:%d", ctx->cid, ctx->frameN, ctx->maxFvPos);
    return false;
}

// The coarse search's best sample lies at an end of its range that the actuator could pass: the
// sharpness still rose there, so the scene lies beyond the range and no position in it is sharp.
// The actuator's own ends are not such: at its start the lens rests focused far, and nothing lies
// beyond its maximum.
bool Peak_Out_Of_Reach(const af_ctx_t *ctx, s32 peak)
{
    const s32 step = ctx->reachStep == 0 ? 1 : ctx->reachStep;
    const s32 lo = ctx->reachStart, hi = ctx->reachEnd;
    if (hi - lo < 2 * step) return false;  // too short a range to tell a slope from a peak
    const bool nearEnd = peak + step / 2 >= hi && hi + step <= static_cast<s32>(ctx->focusRangeMax);
    const bool farEnd = peak - step / 2 <= lo && lo >= static_cast<s32>(ctx->focusRangeMin) + step;
    return nearEnd || farEnd;
}

// A peak was found or the search gave up: the fine search around it, or the final move.
void Climb_Finish(af_ctx_t *ctx, u32 result)
{
    const s32 m = ctx->maxFvPos, s = ctx->moveStep, b = ctx->afBackjumpCompStep, d = ctx->searchDir;
    if (ctx->eAFAlgorithmMode == AF_MODE_COARSE_SEARCH) ctx->outOfReach = Peak_Out_Of_Reach(ctx, m) ? 1 : 0;
    if (ctx->fineSearchEnable == 1 && ctx->searchPhase == 1) {
        s32 lo = ctx->searchRangeStart, hi = ctx->searchRangeEnd;
        if (Is_Vcm(ctx->motorType)) {
            lo = d == 1 ? m - s : m - 2 * s;
            hi = d == 1 ? m + 2 * s : m + s;
        } else if (Is_Stepper(ctx->motorType)) {
            lo = d == 1 ? m - b - 2 * s : m - s;
            hi = d == 1 ? m + s : m + 2 * s - d * b;
        }
        // A peak near zero must not wrap the window round to the top of the range.
        ctx->searchRangeStart = To_U16(lo);
        ctx->searchRangeEnd = To_U16(hi);
        ctx->inSearch = 0;
        AF_Change_Mode(ctx, AF_MODE_FINE_SEARCH);
        return;
    }
    if (s > 1) {
        // The vertex of the parabola through the peak and its neighbouring steps.
        const u32 idx = static_cast<u16>(ctx->maxFvIdx);
        const u32 before = (idx + 5) % AF_HIST_NUM, after = (idx + 7) % AF_HIST_NUM;
        s64 y0 = static_cast<s64>(ctx->fvHist[before]);
        s64 y2 = static_cast<s64>(ctx->fvHist[after]);
        // The ring keeps the samples in the order taken: going down, the step before the peak lies
        // above it, and unswapped the vertex would land mirrored on the wrong side of the peak.
        if (ctx->posHist[before] > ctx->posHist[after]) std::swap(y0, y2);
        // The vertex lies s x (y2 - y0) / (2 x (2 ym - y0 - y2)) from the peak (2 ym - y0 - y2 > 0:
        // the curve bends down there). Taken whole and rounded once: focus values of a small window
        // are a few hundred, and a curvature and a slope each cut to whole units first put the
        // vertex steps off the sharpest position.
        const s64 ym = static_cast<s64>(ctx->maxFv), s64s = s;
        s64 num = s64s * (y2 - y0), den = 2 * (2 * ym - y0 - y2);
        if (den > 0 || (den < 0 && ctx->pointLightMode != 0)) {
            if (den < 0) {
                num = -num;
                den = -den;
            }
            const s64 v = static_cast<s64>(m) + (num >= 0 ? num + den / 2 : num - den / 2) / den;
            ctx->maxFvPos = To_U16(static_cast<s32>(v < -1 ? -1 : (v > 0xFFFF ? 0xFFFF : v)));
        }
    }
    AF_Change_Mode(ctx, AF_MODE_RESET);
    ctx->searchPhase = 0;
    ctx->moveToBest = 1;
    if (ctx->logLevel >= 1)
        AF_LOG(LOG_LEVEL_INFO, "CID:%d, FrameN:%6d, findPeak at pattern %s, maxFvPos:%d.", ctx->cid, ctx->frameN,
               scanResultStr[result], ctx->maxFvPos);
    if (ctx->fineSearchPending != 0) {
        ctx->fineSearchEnable = ctx->fineSearchRequest;
        ctx->fineSearchPending = 0;
        AF_LOG(LOG_LEVEL_CFG, "Disable AF Fine Search");
    }
}

enum pattern_class_t { PAT_INC, PAT_INC_DEC, PAT_DEC, PAT_FLAT, PAT_NOISE };

pattern_class_t Pattern_Class(u32 p)
{
    switch (p) {
    case 21: case 23: case 29: case 53: return PAT_INC;
    case 37: case 39: case 41: case 45: case 57: return PAT_INC_DEC;
    case 42: case 43: case 46: case 58: return PAT_DEC;
    case 31: case 47: case 55: case 59: case 61: case 62: case 63: return PAT_FLAT;
    default: return PAT_NOISE;
    }
}

// ---- the two-way scans

void Scan_Step_On(af_ctx_t *ctx, s32 base)
{
    if (ctx->curFv > ctx->maxFv) {
        ctx->maxFv = ctx->curFv;
        ctx->maxFvPos = To_U16(ctx->curPos);
    }
    s32 next = base + ctx->searchDir * static_cast<s32>(ctx->moveStep);
    // The upward pass ends at its range end: a step past it would meet the focus-range hold, which
    // turns the scan round before the pass has recorded its peak.
    if (ctx->searchDir > 0 && next > static_cast<s32>(ctx->searchRangeEnd)) next = ctx->searchRangeEnd;
    ctx->nextPos = To_S16(next);
    ctx->skipFrameNum = static_cast<s8>(ctx->afMoveSkipFrame);
}

void Both_Direction(af_ctx_t *ctx, bool simple)
{
    if (ctx->logLevel >= 1)
        AF_LOG(LOG_LEVEL_INFO, "CID:%d, FrameN:%6d, AF_Pos[%4d]: %10llu, BloomingCnt: %d", ctx->cid, ctx->frameN,
               ctx->curPos, static_cast<unsigned long long>(ctx->curFv), ctx->bloomingCnt);
    if (ctx->searchDir > 0) {
        if (ctx->nextPos >= static_cast<s32>(ctx->searchRangeEnd)) {
            ctx->searchDir = -1;
            ctx->near2FarMaxPos = ctx->maxFvPos;
            ctx->maxFv = 0;
            AF_LOG(LOG_LEVEL_CFG, "CID:%d, AF_Near2Far_MaxPos=%d", ctx->cid, ctx->near2FarMaxPos);
            if (simple) {
                ctx->turnFlag = 1;
                ctx->skipFrameNum = 1;
            } else {
                ctx->skipFrameNum = static_cast<s8>(ctx->afMoveSkipFrame);
            }
            return;
        }
        Scan_Step_On(ctx, ctx->nextPos);
        return;
    }
    if (ctx->searchDir < 0) {
        if (simple && ctx->turnFlag != 0) {
            ctx->turnFlag = 0;
            // Jump above the first peak to take up the play; never above the range end, where the
            // focus-range hold would turn the scan up again and the jump repeat for ever.
            s32 base = static_cast<s32>(ctx->near2FarMaxPos) + k_jumpMargin;
            if (base > static_cast<s32>(ctx->searchRangeEnd)) base = ctx->searchRangeEnd;
            ctx->nextPos = To_S16(base - static_cast<s32>(ctx->moveStep));
            ctx->skipFrameNum = static_cast<s8>(ctx->afMoveSkipFrame);
            return;
        }
        const s32 low = static_cast<s32>(ctx->near2FarMaxPos) - (ctx->backOff + k_downPassMargin);
        // Not below the scan's start, which lies inside the focus range (see the preparation).
        const s32 limit = low > static_cast<s32>(ctx->searchRangeStart) ? low : static_cast<s32>(ctx->searchRangeStart);
        if (ctx->nextPos > limit) {
            Scan_Step_On(ctx, ctx->nextPos);
            return;
        }
        ctx->far2NearMaxPos = ctx->maxFvPos;
        const s32 diff = static_cast<s32>(ctx->near2FarMaxPos) - static_cast<s32>(ctx->far2NearMaxPos);
        ctx->afBackjumpCompStep = static_cast<u8>((diff < 0 ? -diff : diff) & 0xFF);
        ctx->moveToBest = 1;
        ctx->fullScanMode = 0;
        AF_Change_Mode(ctx, AF_MODE_RESET);
        AF_Save_Motor_Config(ctx);
        AF_LOG(LOG_LEVEL_CFG, "CID:%d, AF_Far2Near_MaxPos=%d, BackJumpCompStep=%d", ctx->cid, ctx->far2NearMaxPos,
               ctx->afBackjumpCompStep);
        return;
    }
    Scan_Step_On(ctx, ctx->nextPos);
}

}  // namespace

// ---- lux tuning

void AF_Params_Update_By_Lux_Index(af_ctx_t *ctx)
{
    if (ctx->manualParamEnable == 1 || ctx->tuning == nullptr) return;
    ctx->luxIdx = static_cast<u16>(ctx->input != nullptr ? ctx->input->luxIdx & 0xFFFFu : ctx->luxIdx);
    const tune_af_params_t *t = ctx->tuning;
    Calculate_Dynamic_Parameters_3A(&ctx->lux.afLumaChangeThr, reinterpret_cast<const u32 *>(&t->afParamByLux), 17,
                                    ctx->luxIdx, 1);
    Calculate_Dynamic_Parameters_3A(&ctx->face.faceRoiScale, reinterpret_cast<const u32 *>(&t->faceAfRoiParam), 8,
                                    ctx->luxIdx, 1);
    for (u32 *r : {&ctx->lux.afFvCoarseIncRatio, &ctx->lux.afFvCoarseDecRatio, &ctx->lux.afFvFineIncRatio,
                   &ctx->lux.afFvFineDecRatio})
        *r = static_cast<u32>(static_cast<u64>(*r) * 4096 / 1000);
    if ((ctx->logLevel == 1 && ctx->frameN % 30 == 0) || (ctx->logLevel == 2 && ctx->frameN % 6 == 0)) {
        const af_lux_params_t &l = ctx->lux;
        AF_LOG(LOG_LEVEL_DBG,
               "CID:%d, FrameN:%6d, LuxIdx:%4d, afLumaChangeThr:%d, afLumaChangeCntThr:%d, afLumaStableThr:%d, "
               "afLumaStableCntThr:%d, afExposureChgThr:%d, afFvChangeEnable:%d, afFvChangeThr:%d, "
               "afFvChangeCntThr:%d, afFvStableThr:%d, afFvStableCntThr:%d, afFvCoarseIncRatio:%d, "
               "afFvCoarseDecRatio:%d, afFvFineIncRatio:%d, afFvFineDecRatio:%d, afIncDecPeakRatio:%d, "
               "afDecDecPeakRatio:%d, roiScale:%d",
               ctx->cid, ctx->frameN, ctx->luxIdx, l.afLumaChangeThr, l.afLumaChangeCntThr, l.afLumaStableThr,
               l.afLumaStableCntThr, l.afExposureChgThr, l.afFvChangeEnable, l.afFvChangeThr, l.afFvChangeCntThr,
               l.afFvStableThr, l.afFvStableCntThr, l.afFvCoarseIncRatio, l.afFvCoarseDecRatio, l.afFvFineIncRatio,
               l.afFvFineDecRatio, l.afIncDecPeakRatio, l.afDecDecPeakRatio, l.roiScale);
    }
}

// ---- search control

void AF_Change_Mode(af_ctx_t *ctx, u32 mode)
{
    ctx->prevAlgorithmMode = ctx->eAFAlgorithmMode;
    ctx->eAFAlgorithmMode = mode;
    if (ctx->logLevel >= 1)
        AF_LOG(LOG_LEVEL_INFO, "CID:%d, FrameN:%d, %s -> %s", ctx->cid, ctx->frameN,
               cAFModeString[ctx->prevAlgorithmMode < 10 ? ctx->prevAlgorithmMode : 10],
               cAFModeString[mode < 10 ? mode : 10]);
}

void AF_Init_Tuning_Params(af_ctx_t *ctx)
{
    tune_af_params_t *t = ctx->tuning;
    u32 m[4] = {};
    Calculate_Dynamic_Parameters_3A(m, reinterpret_cast<const u32 *>(&t->afZoomFocusMappingTab), 4,
                                    static_cast<u32>(static_cast<u16>(ctx->currentZoom)), 1);
    const u32 n = m[0], f = m[1];
    ctx->mapNearPos = static_cast<u16>(n);
    const u32 low = ((f - n) * m[2] + 50) / 100 + ctx->afBackjumpCompStep;
    const u32 high = ((f - n) * m[3] + 50) / 100 + ctx->afBackjumpCompStep;
    const u32 top = f + high;
    ctx->focusHigh = static_cast<u16>(top < ctx->focusRangeMax ? top : ctx->focusRangeMax);
    ctx->backOff = Is_Stepper(ctx->motorType) ? 20 : 80;
    u32 span = 0;
    if (n > low) {
        ctx->focusLow = static_cast<u16>(n - low);
        ctx->searchRangeStart = ctx->focusLow < ctx->focusHigh ? ctx->focusLow : ctx->focusHigh;
        span = static_cast<u32>(ctx->focusHigh > ctx->focusLow ? ctx->focusHigh - ctx->focusLow
                                                               : ctx->focusLow - ctx->focusHigh);
    } else {
        ctx->focusLow = 0;
        ctx->searchRangeStart = 0;
        span = ctx->focusHigh;
    }
    ctx->searchSpan = static_cast<u16>(ctx->moveStep == 0 ? 0 : ctx->moveStep * (span / ctx->moveStep));
    ctx->searchRangeEnd = static_cast<u16>(ctx->searchRangeStart + ctx->searchSpan);
    AF_LOG(LOG_LEVEL_CFG, "currentZoom:%d,searchRange(%d,%d),FocusRange(%d,%d)", ctx->currentZoom,
           ctx->searchRangeStart, ctx->searchRangeEnd, ctx->focusRangeMin, ctx->focusRangeMax);
    const auto &tab = t->afZoomFocusMappingTab;
    const u32 rows = tab.validSize == 0 ? 1 : (tab.validSize > DYNAMIC_TABLE_ROWS ? DYNAMIC_TABLE_ROWS : tab.validSize);
    ctx->zoomMin = static_cast<u16>(tab.rows[0].region);
    ctx->zoomMax = static_cast<u16>(tab.rows[rows - 1].region);
    if (t->afMotorZoomInit < ctx->zoomMin) t->afMotorZoomInit = ctx->zoomMin;
    if (t->afMotorZoomInit > ctx->zoomMax) t->afMotorZoomInit = ctx->zoomMax;
}

void AF_Search_Start(af_ctx_t *ctx)
{
    // Refusals before the search are not the search's (a motor set-up search starts here too).
    ctx->refusalsAtStart = ctx->input->focusRefusals;
    if (ctx->eAFAlgorithmMode == AF_MODE_SET_ZERO || ctx->afMode == 0) return;
    const af_input_t *in = ctx->input;
    ctx->curFv = ctx->prevFv = ctx->maxFv = 0;
    ctx->maxFvPos = 0;
    ctx->searchIdx = 0;
    ctx->peakCand = ctx->decCnt = ctx->noiseCnt = ctx->DirectChgCnt = ctx->revSearchDone = ctx->inSearch = 0;
    ctx->searchPhase = 0;
    ctx->afTrig = ctx->afInSearch = ctx->faceAf = 0;
    ctx->scHold = 0;
    ctx->output.searchTag = 0;
    ctx->focusDone = 0;
    ctx->output.focusDone = 0;
    memset(ctx->fvHist, 0, sizeof(ctx->fvHist));
    memset(ctx->statusHist, 0, sizeof(ctx->statusHist));
    memset(ctx->posHist, 0, sizeof(ctx->posHist));
    ctx->output.searchEvent = 1;
    ctx->skipFrameNum = static_cast<s8>(ctx->afMoveSkipFrame);
    ctx->searchTag = in->searchTag;
    ctx->currentZoom = in->zoomPos;
    ctx->curPos = in->focusPos;
    if (ctx->zoomRangeCheck != 0 && AF_Has_Zoom_Motor(ctx->motorType) &&
        (ctx->currentZoom < static_cast<s32>(ctx->zoomMin) || ctx->currentZoom > static_cast<s32>(ctx->zoomMax))) {
        ctx->outOfRangeZoom = ctx->currentZoom;
        ctx->currentZoom = static_cast<s16>(ctx->currentZoom < static_cast<s32>(ctx->zoomMin) ? ctx->zoomMin : ctx->zoomMax);
        AF_LOG(LOG_LEVEL_WARN,
               "CID:%d,FrameN:%6d, Zoom position %d out of Zoom Range(%d, %d),Reset Zoom position to %d", ctx->cid,
               ctx->frameN, ctx->outOfRangeZoom, ctx->zoomMin, ctx->zoomMax, ctx->currentZoom);
    }
    AF_Init_Tuning_Params(ctx);
    AF_Change_Mode(ctx, ctx->pointLightMode != 0 ? AF_MODE_PLAF_SEARCH : AF_MODE_COARSE_SEARCH);
    if (ctx->firstSearch == 1) Power_On(ctx);
    const s32 start = ctx->searchRangeStart, span = static_cast<s32>(ctx->searchRangeEnd) - start;
    ctx->nearLimit = To_U16(start + (span * ctx->afNearRange + 50) / 100);
    ctx->farLimit = To_U16(start + (span * ctx->afFarRange + 50) / 100);
    ctx->afBloomingCntThr = static_cast<u32>(static_cast<u64>(ctx->afBloomingCntThr) * ctx->roiPixelSum / 256);
    if (ctx->totalGain >= ctx->afLowlightGainThr) {
        const u32 cut = (static_cast<u32>(ctx->searchSpan) * ctx->afMacroSearchEndThr + 50) / 100;
        ctx->searchRangeEnd = To_U16(static_cast<s32>(ctx->searchRangeEnd) - static_cast<s32>(cut));
    }
    ctx->reachStart = ctx->searchRangeStart;
    ctx->reachEnd = ctx->searchRangeEnd;
    ctx->reachStep = ctx->moveStep;
    ctx->outOfReach = 0;
    if (ctx->fullScanMode == 0 && ctx->logLevel >= 1)
        AF_LOG(LOG_LEVEL_INFO,
               "CID:%d, FrameN:%6d, AF_Search_Start:zoomPos:%d, initPos = %d,focus_search_Range=(%d, %d),moveStep=%d",
               ctx->cid, ctx->frameN, ctx->currentZoom, ctx->curPos, ctx->searchRangeStart, ctx->searchRangeEnd,
               ctx->moveStep);
}

void AF_Search_Prepare(af_ctx_t *ctx)
{
    ctx->searchFrameN = 0;
    ctx->peakCand = 0;
    ctx->searchDir = static_cast<s8>(-ctx->lastMoveDir);
    ctx->noiseCnt = ctx->DirectChgCnt = 0;
    ctx->inSearch = 1;
    ctx->searchIdx = 0;
    ctx->boundaryCnt = 0;
    ctx->afInSearch = 1;
    ctx->chgInSearch = 0;
    ctx->prevFv = ctx->maxFv = 0;
    ctx->fvMinNear = ctx->fvMinFar = k_allOnes;
    ctx->climbExposure = ctx->exposure;
    ctx->climbRestarts = 0;
    const s32 cur = ctx->curPos, start = ctx->searchRangeStart, end = ctx->searchRangeEnd;
    switch (ctx->eAFAlgorithmMode) {
    case AF_MODE_COARSE_SEARCH:
        Take_Step(ctx, ctx->afFocusCoarseStep);
        ctx->searchPhase = 1;
        AF_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d, previousPosition:%d, Focus Search Range for Coarse Search [%4d,%4d]",
               ctx->cid, ctx->frameN, ctx->curPos, ctx->searchRangeStart, ctx->searchRangeEnd);
        if (Is_Stepper(ctx->motorType)) {
            if (cur < start) {
                ctx->nextPos = To_S16(start);
                ctx->searchDir = 1;
            } else if (cur > end) {
                ctx->nextPos = To_S16(end);
                ctx->searchDir = -1;
            }
        } else if (cur < static_cast<s32>(ctx->nearLimit)) {
            ctx->nextPos = To_S16(start);
            ctx->searchDir = 1;
        } else if (cur >= static_cast<s32>(ctx->farLimit)) {
            ctx->nextPos = To_S16(end);
            ctx->searchDir = -1;
        }
        if (ctx->nextPos != cur) Settle_After_Move(ctx);
        break;
    case AF_MODE_FINE_SEARCH:
        Take_Step(ctx, ctx->afFocusFineStep);
        ctx->searchPhase = 2;
        AF_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d,Focus Search Range for Fine Search [%4d,%4d]", ctx->cid,
               ctx->frameN, ctx->searchRangeStart, ctx->searchRangeEnd);
        if (Is_Stepper(ctx->motorType)) {
            if (cur <= start) {
                ctx->nextPos = To_S16(start);
                ctx->searchDir = 1;
            } else if (cur >= end) {
                ctx->nextPos = To_S16(end);
                ctx->searchDir = -1;
            }
        } else if (ctx->motorType <= AF_MOTOR_VCM_FOCUS_ZOOM) {
            ctx->nextPos = To_S16(ctx->searchDir < 0 ? end : start);
        }
        if (ctx->nextPos != cur) Settle_After_Move(ctx);
        break;
    case AF_MODE_PLAF_SEARCH:
        ctx->nextPos = To_S16(start);
        ctx->searchRangeEnd = To_U16(end - static_cast<s32>((static_cast<u32>(ctx->searchSpan) *
                                                                  ctx->afMacroSearchEndThr + 50) / 100));
        break;
    case AF_MODE_FULLSCAN_NEAR2FAR:
    case AF_MODE_FULLSCAN_FAR2NEAR:
        ctx->fullScanActive = 1;
        Take_Step(ctx, ctx->afFocusFineStep);
        ctx->nextPos = To_S16(ctx->eAFAlgorithmMode == AF_MODE_FULLSCAN_NEAR2FAR ? ctx->focusRangeMin
                                                                                : ctx->focusRangeMax);
        break;
    case AF_MODE_FULLSCAN_BOTH:
    case AF_MODE_MOVE_FOCUS_TO_BEST: {
        ctx->fullScanActive = 1;
        Take_Step(ctx, ctx->afFocusFineStep);
        ctx->searchDir = 1;
        const u32 hi = static_cast<u32>(ctx->focusHigh) + ctx->backOff;
        const u32 e = hi < ctx->focusRangeMax ? hi : ctx->focusRangeMax;
        u32 s = ctx->focusLow < ctx->backOff ? 0u : static_cast<u32>(ctx->focusLow - ctx->backOff);
        // Held inside the focus range: a start below it would meet the range hold, which turns the
        // upward pass round at once, and the scan would shuttle at the range start for ever.
        if (s < ctx->focusRangeMin) s = ctx->focusRangeMin;
        ctx->searchRangeStart = static_cast<u16>(s);
        ctx->searchRangeEnd = static_cast<u16>(e);
        ctx->searchSpan = static_cast<u16>(e > s ? e - s : 0);
        if (ctx->totalGain >= ctx->afLowlightGainThr)
            ctx->searchRangeEnd = To_U16(static_cast<s32>(e) - static_cast<s32>((static_cast<u32>(ctx->searchSpan) *
                                                                                   ctx->afMacroSearchEndThr + 50) / 100));
        ctx->nextPos = To_S16(static_cast<s32>(s));
        break;
    }
    default: break;
    }
    ctx->searchStartPos = ctx->nextPos;
}

void AF_Point_Light_Init(af_ctx_t *ctx)
{
    for (u32 &w : ctx->blockWeight) w = 1;
}

void AF_Contrast_Search_PLAF(af_ctx_t *ctx)
{
    if (ctx->logLevel >= 1)
        AF_LOG(LOG_LEVEL_INFO, "CID:%d, FrameN:%d, AF_Pos[%4u]: %llu, BloomingCnt: %d", ctx->cid, ctx->frameN,
               static_cast<u32>(static_cast<u16>(ctx->curPos)), static_cast<unsigned long long>(ctx->curFv),
               ctx->bloomingCnt);
    if (ctx->searchIdx >= 2 && ctx->bloomingCnt > ctx->maxFv) {
        ctx->maxFv = ctx->bloomingCnt;
        ctx->maxFvPos = To_U16(ctx->curPos);
        ctx->maxFvIdx = static_cast<s16>(ctx->searchIdx);
    }
    const s32 step = ctx->moveStep;
    const s32 next = ctx->curPos + ctx->searchDir * step;
    if ((ctx->searchDir < 0 && next < static_cast<s32>(ctx->searchRangeStart)) ||
        (ctx->searchDir > 0 && next > static_cast<s32>(ctx->searchRangeEnd))) {
        ctx->searchDir = static_cast<s8>(-ctx->searchDir);
        ctx->DirectChgCnt++;
        ctx->skipFrameNum = 1;
        ctx->nextPos = To_S16(ctx->curPos + ctx->searchDir * step);
        AF_LOG(LOG_LEVEL_INFO, "CID:%d, search to boundary", ctx->cid);
    } else {
        ctx->nextPos = To_S16(next);
        ctx->skipFrameNum = static_cast<s8>(ctx->afMoveSkipFrame);
    }
    if (ctx->DirectChgCnt >= 2) {
        AF_Change_Mode(ctx, AF_MODE_RESET);
        ctx->moveToBest = 1;
        AF_LOG(LOG_LEVEL_INFO, "CID:%d, DirectChgCnt >=2 move to max FV pos %d", ctx->cid, ctx->maxFvPos);
    }
    ctx->searchIdx++;
}

void AF_Contrast_Search(af_ctx_t *ctx)
{
    if (Climb_Restart_On_Exposure(ctx)) return;
    const u32 k = ctx->searchIdx;
    const s32 step = ctx->moveStep, d = ctx->searchDir;
    // 1. Peak and side minima.
    if (ctx->curFv >= ctx->maxFv) {
        ctx->maxFv = ctx->curFv;
        ctx->maxFvPos = To_U16(ctx->curPos);
        ctx->maxFvIdx = static_cast<s16>(k);
    }
    if (ctx->curPos > static_cast<s32>(ctx->maxFvPos)) {
        if (ctx->curFv < ctx->fvMinFar) ctx->fvMinFar = ctx->curFv;
    } else if (ctx->curFv < ctx->fvMinNear) {
        ctx->fvMinNear = ctx->curFv;
    } else if (ctx->curPos == static_cast<s32>(ctx->maxFvPos) && ctx->curFv < ctx->fvMinFar) {
        ctx->fvMinFar = ctx->curFv;
    }
    // 2.
    const u32 h = (k + AF_HIST_NUM) % AF_HIST_NUM;
    ctx->fvHist[h] = ctx->curFv;
    ctx->posHist[h] = ctx->curPos;
    // 3. The first steps only move.
    if (k <= 2) {
        ctx->prevFv = ctx->curFv;
        ctx->nextPos = To_S16(ctx->curPos + d * step);
        Settle_After_Move(ctx);
        if (ctx->logLevel >= 1)
            AF_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d,AF_Pos[%4d]:%6llu,BloomingCnt: %6d, searchIdx(%d) <= %d, return",
                   ctx->cid, ctx->frameN, ctx->curPos, static_cast<unsigned long long>(ctx->curFv), ctx->bloomingCnt,
                   k, 2);
        return;
    }
    // 4. Ratio to the previous step.
    u64 r = 0;
    if (ctx->prevFv != 0) {
        r = ctx->curFv * 4096 / ctx->prevFv;
    } else {
        AF_LOG(LOG_LEVEL_ERR, "Contrast pre %d cur %d", static_cast<s32>(ctx->prevFv), static_cast<s32>(ctx->curFv));
    }
    ctx->fvRatioHist[h] = static_cast<u16>(r);
    // 5. Status.
    u8 status = AF_FV_FLAT;
    if (ctx->searchPhase == 1 || ctx->searchPhase == 2) {
        const u32 inc = ctx->searchPhase == 1 ? ctx->lux.afFvCoarseIncRatio : ctx->lux.afFvFineIncRatio;
        const u32 dec = ctx->searchPhase == 1 ? ctx->lux.afFvCoarseDecRatio : ctx->lux.afFvFineDecRatio;
        if (ctx->curFv < ctx->prevFv) {
            if (r < dec) {
                status = AF_FV_DEC;
                ctx->decCnt++;
            }
        } else if (r > inc) {
            status = AF_FV_INC;
            ctx->decCnt = 0;
        }
    }
    ctx->statusHist[h] = status;
    ctx->prevFv = ctx->curFv;
    // 6. Two steps of statuses before any decision; the monitor's baseline follows the search.
    if (k <= 4) {
        const s32 next = ctx->curPos + d * step;
        ctx->nextPos = To_S16(next);
        Settle_After_Move(ctx);
        if (ctx->logLevel >= 1)
            AF_LOG(LOG_LEVEL_INFO,
                   "CID:%d,FrameN:%6d,AF_Pos[%4d]:%6llu,BloomingCnt:%6d,fvRatio:%4d,searchIdx(%d) <= %d,pos:%d->%d, "
                   "dir:%d, moveStep:%d",
                   ctx->cid, ctx->frameN, ctx->curPos, static_cast<unsigned long long>(ctx->curFv), ctx->bloomingCnt,
                   Ratio_Milli(r), k, 4, ctx->curPos, ctx->nextPos, d, step);
        AF_Refill_Base_Luma(ctx);
        return;
    }
    // 7. Pattern.
    const u8 s1 = ctx->statusHist[(k + 5) % AF_HIST_NUM], s2 = ctx->statusHist[(k + 4) % AF_HIST_NUM];
    const u32 p = 16u * status + 4u * s1 + s2;
    if (ctx->logLevel >= 1 && (ctx->searchPhase == 1 || ctx->searchPhase == 2))
        AF_LOG(LOG_LEVEL_INFO,
               "CID:%d,FrameN:%6d,AF_Pos[%4d]:%6lld,AF_Step:%4d,BloomingCnt:%6d,fvRatio:%4d[%4d, %4d],fvStatus:%s,"
               "prescanResult:%d",
               ctx->cid, ctx->frameN, ctx->curPos, static_cast<long long>(ctx->curFv), step, ctx->bloomingCnt,
               Ratio_Milli(r), Ratio_Milli(ctx->fvRatioHist[(k + 5) % AF_HIST_NUM]),
               Ratio_Milli(ctx->fvRatioHist[(k + 4) % AF_HIST_NUM]), fvStatusStr[status], p);
    // 8.
    if (s1 == AF_FV_INVAL || s2 == AF_FV_INVAL) {
        ctx->nextPos = To_S16(ctx->curPos + d * step);
        Settle_After_Move(ctx);
        if (ctx->logLevel >= 1) AF_LOG(LOG_LEVEL_INFO, "Status is FOCAL_INVALID, return");
        return;
    }
    // 9. Decide.
    u32 result = SCAN_INVALID;
    switch (Pattern_Class(p)) {
    case PAT_INC: result = SCAN_INCREASE; break;
    case PAT_INC_DEC:
        if (Is_Peak_In_Inc_Dec(ctx, h)) result = SCAN_INC_DEC_PEAK;
        break;
    case PAT_DEC: result = Is_Peak_In_Decrease(ctx); break;
    case PAT_FLAT:
        if (Flat_Curve_Detect(ctx)) result = SCAN_FLAT_PEAK;
        break;
    case PAT_NOISE:
        ctx->noiseCnt++;
        AF_LOG(LOG_LEVEL_DBG, "CID:%d,FrameN:%6d, AF_SCAN_NOISE, noiseCnt:%d, FV maxPos:%d", ctx->cid, ctx->frameN,
               ctx->noiseCnt, ctx->maxFvPos);
        break;
    }
    if (result >= SCAN_INC_DEC_PEAK) {
        Climb_Finish(ctx, result);
        return;
    }
    // 10. Step on (after a look behind, in the new direction).
    if (Step_On(ctx) == CLIMB_FINISH) Climb_Finish(ctx, result);
}

void AF_Full_Scan(af_ctx_t *ctx, s32 dir)
{
    if (ctx->logLevel >= 1)
        AF_LOG(LOG_LEVEL_INFO, "CID:%d, FrameN:%6d, AF_Pos[%4d]: %10llu, BloomingCnt: %d", ctx->cid, ctx->frameN,
               ctx->curPos, static_cast<unsigned long long>(ctx->curFv), ctx->bloomingCnt);
    if ((dir > 0 && ctx->nextPos >= static_cast<s32>(ctx->focusRangeMax)) ||
        (dir < 0 && ctx->nextPos <= static_cast<s32>(ctx->focusRangeMin))) {
        if (dir > 0)
            ctx->near2FarMaxPos = ctx->maxFvPos;
        else
            ctx->far2NearMaxPos = ctx->maxFvPos;
        ctx->moveToBest = 1;
        ctx->fullScanMode = 0;
        AF_Change_Mode(ctx, AF_MODE_RESET);
        if (ctx->logLevel >= 1) AF_LOG(LOG_LEVEL_INFO, "CID:%d, AF_FullScan_maxPos=%d", ctx->cid, ctx->maxFvPos);
        return;
    }
    if (ctx->curFv > ctx->maxFv) {
        ctx->maxFv = ctx->curFv;
        ctx->maxFvPos = To_U16(ctx->curPos);
    }
    ctx->skipFrameNum = static_cast<s8>(ctx->afMoveSkipFrame);
    ctx->nextPos = To_S16(ctx->nextPos + dir * static_cast<s32>(ctx->moveStep));
}

void AF_Full_Scan_Both_Direction(af_ctx_t *ctx) { Both_Direction(ctx, false); }
void AF_Full_Scan_Both_Direction_Simple(af_ctx_t *ctx) { Both_Direction(ctx, true); }

void AF_Move_To_Best_Pos(af_ctx_t *ctx)
{
    const s32 best = ctx->maxFvPos, bj = ctx->afBackjumpCompStep;
    const s32 prev = ctx->curPos;
    if (ctx->curPos > best) {
        ctx->nextPos = To_S16(best - bj);
        ctx->lastMoveDir = -1;
    } else {
        ctx->nextPos = To_S16(best + bj);
        ctx->lastMoveDir = 1;
    }
    // The completion reads the focus value of the final position: like every other move it waits
    // the settle frames, or it would store the value of the position before.
    ctx->skipFrameNum = static_cast<s8>(ctx->afMoveSkipFrame);
    ctx->maxFvPos = To_U16(ctx->nextPos);
    ctx->moveToBest = 0;
    if (ctx->logLevel >= 1)
        AF_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d, PreviousPos:%3d, NextPosition:%3d, maxFVPos:%3d", ctx->cid,
               ctx->frameN, prev, ctx->nextPos, ctx->maxFvPos);
}

namespace {

// A search ends (done: it found the scene's focus): the search state cleared, the sharpness,
// luma and exposure it ends at taken as the reference.
void End_Search(af_ctx_t *ctx, bool done)
{
    AF_Change_Mode(ctx, AF_MODE_INVALID);
    ctx->focusDone = done ? 1 : 0;
    ctx->afInSearch = 0;
    ctx->fullScanActive = 0;
    ctx->inSearch = 0;
    ctx->refFv = ctx->curFv;
    if (ctx->firstSearch != 0 || ctx->refPending != 0) {
        ctx->firstSearch = 0;
        ctx->refPending = 0;
        ctx->refLuma = ctx->input->avgY;
        ctx->refExposure = ctx->exposure;
    }
}

// The search ends without a result: the lens stays at the range end it reached, which is as near
// the scene as the search may take it, and the search is not reported complete.
void AF_Search_Out_Of_Reach(af_ctx_t *ctx)
{
    AF_LOG(LOG_LEVEL_WARN,
           "CID:%d,FrameN:%6d, the scene lies out of the focus search's reach (%d..%d): search stopped, lens at %d",
           ctx->cid, ctx->frameN, ctx->reachStart, ctx->reachEnd, ctx->curPos);
    ctx->outOfReach = 0;
    ctx->moveToBest = 0;
    End_Search(ctx, false);
    ctx->searchFrameN = 0;
    ctx->nextAfState = AF_STATE_SEARCH_COMPLETE;
}

}  // namespace

void AF_Search_Completed(af_ctx_t *ctx)
{
    if (ctx->outOfReach != 0) {
        AF_Search_Out_Of_Reach(ctx);
        return;
    }
    End_Search(ctx, true);
    AF_LOG(LOG_LEVEL_CFG,
           "CID:%d,FrameN:%6d, [MoveComplete]finalZoom:%d, finalPos:%d,aeStable:%d,Ref(luma, Exp, FV)=(%d, %llu, "
           "%llu), SearchFrameN:%d",
           ctx->cid, ctx->frameN, ctx->currentZoom, ctx->curPos, ctx->input->aeStable, ctx->refLuma,
           static_cast<unsigned long long>(ctx->refExposure), static_cast<unsigned long long>(ctx->refFv),
           ctx->searchFrameN);
    if (ctx->lux.afFvChangeEnable != 0) {
        s64 t = static_cast<s64>(ctx->lux.afFvChangeThr) - 4;
        if (ctx->totalGain >= ctx->afLowlightGainThr) t *= 2;
        if (ctx->sourceYuv != 0) t = t * 3 / 2;
        const u64 diff = ctx->curFv > ctx->maxFv ? ctx->curFv - ctx->maxFv : ctx->maxFv - ctx->curFv;
        const s64 thr = t < 0 ? 0 : static_cast<s64>(ctx->curFv * static_cast<u64>(t) / 100);
        if (static_cast<s64>(diff) >= thr)
            AF_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d,sceneChangeInSearch:%d,FV_Curr/Max:%llu/%llu,FV_Diff/Thr:%llu/%llu",
                   ctx->cid, ctx->frameN, 1, static_cast<unsigned long long>(ctx->curFv),
                   static_cast<unsigned long long>(ctx->maxFv), static_cast<unsigned long long>(diff),
                   static_cast<unsigned long long>(thr));
    }
    ctx->searchFrameN = 0;
    ctx->nextAfState = AF_STATE_SEARCH_COMPLETE;
}

// The focus motor refused a move of this search: the lens is not where the search put it, so none
// of its focus values belongs to the position it stands for. The search ends without a result,
// the lens where it stayed, and is not reported complete.
void AF_Search_Motor_Refused(af_ctx_t *ctx)
{
    const af_input_t *in = ctx->input;
    AF_LOG(LOG_LEVEL_WARN, "CID:%d,FrameN:%6d, the focus motor refused a move: search stopped, lens at %d", ctx->cid,
           ctx->frameN, in->focusPos);
    AF_Change_Mode(ctx, AF_MODE_INVALID);
    ctx->focusDone = 0;
    ctx->afInSearch = 0;
    ctx->fullScanActive = 0;
    ctx->inSearch = 0;
    ctx->moveToBest = 0;
    ctx->skipFrameNum = 0;
    ctx->curPos = ctx->nextPos = in->focusPos;
    ctx->refFv = ctx->curFv;
    ctx->searchFrameN = 0;
    ctx->nextAfState = AF_STATE_SEARCH_COMPLETE;
}

void AF_Algo_Process(af_ctx_t *ctx)
{
    const af_input_t *in = ctx->input;
    if (in->focusRefusals != ctx->refusalsAtStart) {
        AF_Search_Motor_Refused(ctx);
        return;
    }
    const bool zoomBusy = in->zoomMoveFinish == 0 && AF_Has_Zoom_Motor(ctx->motorType);
    if (zoomBusy || in->focusMoveFinish == 0 || ctx->afMode == 0) {
        if (ctx->logLevel >= 2)
            AF_LOG(LOG_LEVEL_DBG, "CID:%d,FrameN:%6d, zoomMoveFinish:%d, focusMoveFinish:%d", ctx->cid, ctx->frameN,
                   in->zoomMoveFinish, in->focusMoveFinish);
        return;
    }
    if (ctx->skipFrameNum > 0) {
        if (ctx->logLevel >= 2)
            AF_LOG(LOG_LEVEL_DBG, "CID:%d,FrameN:%6d, pAFCtl->skipFrameNum %d", ctx->cid, ctx->frameN,
                   ctx->skipFrameNum);
        ctx->skipFrameNum--;
        return;
    }
    if (ctx->inSearch != 0) {
        ctx->searchFrameN++;
        if (ctx->searchFrameN >= AF_COARSE_TIMEOUT && ctx->eAFAlgorithmMode == AF_MODE_COARSE_SEARCH) {
            AF_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d, search frame num (%d) large than 100, search timeout!",
                   ctx->cid, ctx->frameN, ctx->searchFrameN);
            AF_Change_Mode(ctx, AF_MODE_RESET);
            ctx->searchFrameN = 0;
            return;
        }
    }
    switch (ctx->eAFAlgorithmMode) {
    case AF_MODE_SET_ZERO: Set_Zoom_Focus_Init(ctx); break;
    case AF_MODE_COARSE_SEARCH:
    case AF_MODE_FINE_SEARCH:
        if (ctx->inSearch == 0)
            AF_Search_Prepare(ctx);
        else
            AF_Contrast_Search(ctx);
        ctx->searchIdx++;
        break;
    case AF_MODE_PLAF_SEARCH:
        if (ctx->inSearch == 0) {
            AF_Search_Prepare(ctx);
            AF_Point_Light_Init(ctx);
        }
        AF_Contrast_Search_PLAF(ctx);
        break;
    case AF_MODE_FULLSCAN_NEAR2FAR:
    case AF_MODE_FULLSCAN_FAR2NEAR:
        if (ctx->fullScanActive != 0)
            AF_Full_Scan(ctx, ctx->eAFAlgorithmMode == AF_MODE_FULLSCAN_NEAR2FAR ? 1 : -1);
        else
            AF_Search_Prepare(ctx);
        break;
    case AF_MODE_FULLSCAN_BOTH:
    case AF_MODE_MOVE_FOCUS_TO_BEST:
        if (ctx->fullScanActive == 0)
            AF_Search_Prepare(ctx);
        else if (ctx->eAFAlgorithmMode == AF_MODE_FULLSCAN_BOTH)
            AF_Full_Scan_Both_Direction(ctx);
        else
            AF_Full_Scan_Both_Direction_Simple(ctx);
        break;
    case AF_MODE_RESET:
        if (ctx->moveToBest != 0)
            AF_Move_To_Best_Pos(ctx);
        else
            AF_Search_Completed(ctx);
        break;
    default: break;
    }
}

// ---- block lumas and the scene monitor

u32 AF_Block_Luma(const af_ctx_t *ctx, u32 block, bool wide)
{
    u32 word = 0;
    memcpy(&word, ctx->stats + AF_STATS_LUMA_OFF + block * 8u, sizeof(word));
    const u64 s = word & 0xFFFFFFu;
    const u32 n = ctx->blockSampleCnt;
    const u64 gain = ctx->input != nullptr ? ctx->input->ispGain : 0;
    u64 l = 0;
    if (n / 2 == 0) {
        l = s * gain;
    } else {
        u64 q = (s + n / 4) / (n / 2);
        if (!wide) q &= 0xFFFFu;
        l = q * gain;
    }
    l = (l + 2048) >> 12;
    const u64 cap = wide ? 0xFFFFFu : 0xFFFFu;
    return static_cast<u32>(l > cap ? cap : l);
}

void AF_Refill_Base_Luma(af_ctx_t *ctx)
{
    if (ctx->stats == nullptr) return;
    for (u32 i = 0; i < AF_LUMA_GRID; i++) ctx->blockLumaBase[i] = AF_Block_Luma(ctx, i, false);
}

void AF_Monitor_Rebase(af_ctx_t *ctx)
{
    ctx->afInSearch = 0;
    for (af_monitor_trigger_t *t :
         {&ctx->lumaChgDet, &ctx->sadInSearchDet, &ctx->sadStableDet, &ctx->fvChgDet, &ctx->fvStableDet}) {
        t->rebasing = 1;
        t->delayCounter = 0;
        t->frameCnt = 0;
        t->residual = 0;
    }
}

namespace {

constexpr u32 k_lumaGridSide = 32;
constexpr u32 k_u32Max = 0xFFFFFFFFu;

u32 Sat_U32(u64 v) { return v > k_u32Max ? k_u32Max : static_cast<u32>(v); }
u32 Abs_Diff(u32 a, u32 b) { return a > b ? a - b : b - a; }

// The rounded mean in Q12, (sum x 4096 + K / 2) / K; the bare sum for an empty window. Wide, so a
// large sum does not fall back to the unrounded division.
u32 Q12_Mean(u64 sum, u32 k)
{
    if (k == 0) return Sat_U32(sum);
    return Sat_U32((sum * 4096u + k / 2) / k);
}

// The AF statistics window in 32 x 32 luma blocks, held inside the grid.
struct luma_window_t {
    u32 col0, cols, row0, rows;
    bool Has(u32 b) const
    {
        const u32 r = b / k_lumaGridSide, c = b % k_lumaGridSide;
        return r >= row0 && r < row0 + rows && c >= col0 && c < col0 + cols;
    }
};

luma_window_t Luma_Window(const af_ctx_t *ctx)
{
    const u32 bw = ctx->imgWidth / k_lumaGridSide, bh = ctx->imgHeight / k_lumaGridSide;
    luma_window_t w{};
    if (bw == 0 || bh == 0) return w;  // an image narrower than the grid has no whole blocks
    w.col0 = ctx->statCfg.roiX / bw;
    w.row0 = ctx->statCfg.roiY / bh;
    w.cols = ctx->statCfg.roiW / bw;
    w.rows = ctx->statCfg.roiH / bh;
    if (w.col0 > k_lumaGridSide) w.col0 = k_lumaGridSide;
    if (w.row0 > k_lumaGridSide) w.row0 = k_lumaGridSide;
    if (w.col0 + w.cols > k_lumaGridSide) w.cols = k_lumaGridSide - w.col0;
    if (w.row0 + w.rows > k_lumaGridSide) w.rows = k_lumaGridSide - w.row0;
    return w;
}

// Threshold of a detector, formed wide and held to 32 bits: a bright scene's FV times a percentage
// does not fit 32 bits.
u32 Pct_Thr(u64 base, u64 pct) { return Sat_U32(base * pct / 100); }

}  // namespace

u8 AF_Monitor_Get_Trigger(af_ctx_t *ctx, af_monitor_trigger_t *det, const af_trigger_cfg_t *cfg, u32 value)
{
    const bool change = cfg->type == AF_TRIGGER_CHANGE;
    if (det->rebasing != 0) {
        det->delayCounter++;
        det->decision = change ? 0 : 1;
        det->rebasing = 0;
        det->delayCounter = 0;
        det->frameCnt = 0;
        det->baseline = value;
    } else {
        det->residual = Abs_Diff(det->baseline, value);
        if (change) {
            // A threshold of 0 (a percentage of a black baseline) would count an unchanged value as
            // a change on every frame, and a dark scene would trigger search after search.
            const u32 thr = cfg->threshold != 0 ? cfg->threshold : 1;
            det->frameCnt = det->residual >= thr ? static_cast<u8>(det->frameCnt + 1) : 0;
            det->decision = det->frameCnt >= cfg->countThreshold ? 1 : 0;
        } else {
            det->frameCnt = det->residual <= cfg->threshold ? static_cast<u8>(det->frameCnt + 1) : 0;
            det->baseline = value;
            det->decision = det->frameCnt < cfg->countThreshold ? 1 : 0;
        }
    }
    if (ctx->logLevel >= 3)
        AF_LOG(LOG_LEVEL_INFO,
               "CID:%d,frameN:%6d,type:%s,rebasing:%d,baseline:%d,delayCounter:%d/2,residual:%d/%d, frameCnt:%d/%d,"
               "decision:%d",
               ctx->cid, ctx->frameN, change ? "change" : "stable", det->rebasing, det->baseline, det->delayCounter,
               det->residual, cfg->threshold, det->frameCnt, cfg->countThreshold, det->decision);
    return det->decision;
}

void AF_Process_Monitor(af_ctx_t *ctx)
{
    const u32 mode = ctx->eAFAlgorithmMode;
    const bool fullScan = mode >= AF_MODE_FULLSCAN_NEAR2FAR && mode <= AF_MODE_MOVE_FOCUS_TO_BEST;
    // 1. The first search, the motor initialisation and full scans.
    if (fullScan || mode == AF_MODE_SET_ZERO || ctx->firstSearch == 1) {
        if (ctx->eAFState <= AF_STATE_MONITOR) ctx->nextAfState = AF_STATE_SEARCH_START;
        ctx->refPending = 1;
        ctx->chgInSearch = 0;
        return;
    }
    // 2. A zoom change starts a new search.
    if (ctx->input->zoomPos != ctx->currentZoom) {
        if (ctx->logLevel >= 1)
            AF_LOG(LOG_LEVEL_INFO, "CID:%d, zoom change(%d -> %d), start new af search", ctx->cid, ctx->currentZoom,
                   ctx->input->zoomPos);
        ctx->currentZoom = ctx->input->zoomPos;
        ctx->nextAfState = AF_STATE_SEARCH_START;
    }
    if (ctx->stats == nullptr) return;
    const luma_window_t win = Luma_Window(ctx);
    const u32 k = win.cols * win.rows;
    // 3. First pass, against the baseline of the last search start.
    if (ctx->baseLumaRefresh != 0) {
        AF_Refill_Base_Luma(ctx);
        ctx->baseLumaRefresh = 0;
    }
    u64 sum = 0, diff = 0;
    for (u32 r = win.row0; r < win.row0 + win.rows; r++)
        for (u32 c = win.col0; c < win.col0 + win.cols; c++) {
            const u32 b = r * k_lumaGridSide + c;
            const u32 l = AF_Block_Luma(ctx, b, false);
            sum += l;
            diff += Abs_Diff(l, ctx->blockLumaBase[b]);
        }
    ctx->lumaMean = Q12_Mean(sum, k);
    const u32 sadToBase = Q12_Mean(diff, k);
    ctx->baseRefreshCnt++;
    // 4. Second pass, frame to frame.
    if (ctx->prevLumaRefresh != 0) {
        for (u32 b = 0; b < AF_LUMA_GRID; b++) ctx->blockLumaPrev[b] = AF_Block_Luma(ctx, b, true);
        ctx->prevLumaRefresh = 0;
    }
    u64 sum2 = 0, diff2 = 0;
    for (u32 b = 0; b < AF_LUMA_GRID; b++) {
        const u32 l = AF_Block_Luma(ctx, b, true);
        if (win.Has(b)) {
            sum2 += l;
            diff2 += Abs_Diff(l, ctx->blockLumaPrev[b]);
        }
        ctx->blockLumaPrev[b] = l;
    }
    ctx->roiLumaMean2 = Q12_Mean(sum2, k);
    const u32 sadFrame = Q12_Mean(diff2, k);
    ctx->monitorFrameCnt++;
    const af_lux_params_t &lx = ctx->lux;
    const u32 fv = static_cast<u32>(ctx->curFv);
    u8 lumaChg = 0, sadMoving = 0, fvChg = 0, fvMoving = 0;
    af_trigger_cfg_t lumaCfg{}, fvCfg{};
    // 5. Inside a search only a scene change is watched for.
    if (ctx->afInSearch != 0) {
        const af_trigger_cfg_t cfg{AF_TRIGGER_CHANGE, Sat_U32(static_cast<u64>(lx.afExposureChgThr) * 8192u),
                                   mode == AF_MODE_RESET ? 1u : 3u};
        ctx->sadInSearchDet.baseline = 0;
        ctx->chgInSearch = AF_Monitor_Get_Trigger(ctx, &ctx->sadInSearchDet, &cfg, sadToBase);
    } else if (ctx->eAFState == AF_STATE_MONITOR) {
        // 6. Between searches.
        lumaCfg = {AF_TRIGGER_CHANGE, Pct_Thr(ctx->lumaChgDet.baseline, lx.afLumaChangeThr), lx.afLumaChangeCntThr};
        lumaChg = AF_Monitor_Get_Trigger(ctx, &ctx->lumaChgDet, &lumaCfg, ctx->lumaMean);
        const af_trigger_cfg_t sadCfg{AF_TRIGGER_STABLE, Sat_U32(static_cast<u64>(lx.afLumaStableThr) * 4096u),
                                      lx.afLumaStableCntThr};
        sadMoving = AF_Monitor_Get_Trigger(ctx, &ctx->sadStableDet, &sadCfg, sadFrame);
        if (lx.afFvChangeEnable != 0) {
            const u32 base = ctx->fvChgDet.baseline;
            fvCfg = {AF_TRIGGER_CHANGE, Pct_Thr(base > fv ? base : fv, lx.afFvChangeThr), lx.afFvChangeCntThr};
            fvChg = AF_Monitor_Get_Trigger(ctx, &ctx->fvChgDet, &fvCfg, fv);
            const af_trigger_cfg_t stbCfg{AF_TRIGGER_STABLE, Pct_Thr(fv, lx.afFvStableThr), lx.afFvStableCntThr};
            fvMoving = AF_Monitor_Get_Trigger(ctx, &ctx->fvStableDet, &stbCfg, fv);
        }
        // 7. A change triggers once the scene holds still; scHold keeps a change that settles
        // after its detector has dropped.
        const bool chg = lumaChg != 0 || fvChg != 0, moving = sadMoving != 0 || fvMoving != 0;
        if ((lumaChg != 0 && sadMoving != 0) || (fvChg != 0 && fvMoving != 0)) ctx->scHold = ctx->afSceneChangeHold;
        if (ctx->scHold > 0) {
            if (!moving)
                ctx->afTrig = 1;
            else
                ctx->scHold--;
        } else if ((chg || ctx->chgInSearch != 0) && !moving) {
            ctx->afTrig = 1;
        }
    }
    // 8.
    if (ctx->logLevel >= 2)
        AF_LOG(LOG_LEVEL_INFO,
               "CID:%d,FrameN:%d,afInSearch:%d,aeStable:%d,currAvgY:%d,Pos_FV[%4d]:%10lld,scHold:%d,ChgInSearch:%d,"
               "sadr:%d/%d,lumaMean:%d/%d,sadVal:%d,fv_chg:%lld/%d,sad:[chg:%d,stb:%d],fv:[chg:%d,stb:%d]",
               ctx->cid, ctx->frameN, ctx->afInSearch, ctx->input->aeStable, ctx->input->avgY, ctx->curPos,
               static_cast<long long>(ctx->curFv), ctx->scHold, ctx->chgInSearch, ctx->lumaChgDet.residual,
               lumaCfg.threshold, ctx->lumaMean, ctx->lumaChgDet.baseline, sadFrame,
               static_cast<long long>(ctx->fvChgDet.residual), fvCfg.threshold, lumaChg, sadMoving, fvChg, fvMoving);
    // 9. The trigger.
    if (ctx->afInSearch == 0 && ctx->eAFState == AF_STATE_MONITOR && (ctx->afTrig != 0 || ctx->faceAf != 0)) {
        ctx->nextAfState = AF_STATE_SEARCH_START;
        AF_Refill_Base_Luma(ctx);
        ctx->afInSearch = 1;
        AF_LOG(LOG_LEVEL_INFO,
               "CID:%d,FrameN:%d,AFTrig:%d,FaceAF:%d,ChgInSearch:%d,isSadChange:%d, isSadPanning:%d, isFvChange:%d, "
               "isFvPanning:%d",
               ctx->cid, ctx->frameN, ctx->afTrig, ctx->faceAf, ctx->chgInSearch, lumaChg, sadMoving, fvChg, fvMoving);
        ctx->chgInSearch = 0;
    }
}

namespace {

constexpr u32 k_faceMinScore = 50;     // a face counts only above this score
constexpr u32 k_faceLockedNear = 20;   // centre distance (per 4096 of the image) that is the locked face
constexpr u32 k_faceLargeHyst = 100;   // area hysteresis of the large/small window test
constexpr u16 k_counterMax = 0xFFFF;

u32 Centre(u32 origin, u32 size) { return static_cast<u16>(origin + size / 2); }

u32 Axis_Delta(u32 a, u32 b, u32 imageSize) { return (a > b ? a - b : b - a) * 4096u / imageSize; }

u16 Count_Up(u16 v) { return v < k_counterMax ? static_cast<u16>(v + 1) : v; }

// The face rectangle in image pixels: the detector reports it in its own coordinates (up to 3840
// wide), and motion, lock and window are all in pixels of the image the statistics see.
af_rect_t Face_To_Image(const face_rect_t &f, u32 detW, u32 detH, u32 imgW, u32 imgH)
{
    af_rect_t r{f.id, f.x, f.y, f.w, f.h};
    if (detW != 0) {
        r.x = static_cast<u32>(static_cast<u64>(f.x) * imgW / detW);
        r.w = static_cast<u32>(static_cast<u64>(f.w) * imgW / detW);
    }
    if (detH != 0) {
        r.y = static_cast<u32>(static_cast<u64>(f.y) * imgH / detH);
        r.h = static_cast<u32>(static_cast<u64>(f.h) * imgH / detH);
    }
    return r;
}

// The window inside the image: a face reported at or past the image's edge keeps its size where the
// image allows it, with its origin moved in, rather than handing the statistics a wrapped width.
void Set_Face_Window(af_ctx_t *ctx, u32 x, u32 y, u32 w, u32 h)
{
    const u32 iw = ctx->imgWidth, ih = ctx->imgHeight;
    if (w > iw) w = iw;
    if (h > ih) h = ih;
    if (x > iw - w) x = iw - w;
    if (y > ih - h) y = ih - h;
    AF_Set_HW_ROI(ctx, x, y, w, h);
}

}  // namespace

void AF_Set_Face_ROI(af_ctx_t *ctx)
{
    const af_input_t *in = ctx->input;
    const face_info_t *f = in != nullptr ? in->face : nullptr;
    const u32 imgW = in != nullptr && in->imgWidth != 0 ? in->imgWidth : (ctx->imgWidth != 0 ? ctx->imgWidth : 1);
    const u32 imgH = in != nullptr && in->imgHeight != 0 ? in->imgHeight : (ctx->imgHeight != 0 ? ctx->imgHeight : 1);
    // 1.
    const u32 div = ctx->faceFrameDiv != 0 ? ctx->faceFrameDiv : 1;
    const u32 inFrames = ctx->face.faceInFrames / div > 2 ? ctx->face.faceInFrames / div : 2;
    const u32 outFrames = ctx->face.faceOutFrames / div > 2 ? ctx->face.faceOutFrames / div : 2;
    // 2. Usable face: the area test is in detection units.
    const face_rect_t first = f != nullptr ? f->faces[0] : face_rect_t{};
    const u64 m = f != nullptr ? static_cast<u64>(f->detectImgWidth) * f->detectImgHeight * ctx->face.faceMinArea / 10000
                               : 0;
    const u64 a = static_cast<u64>(first.w) * first.h;
    // A face without area (the node's start-up seed is 93 x 0) is no face, also when the minimum
    // area is tuned to 0: its window would be empty.
    bool usable = f != nullptr && f->faceNum != 0 && f->confidence[0] > k_faceMinScore && a >= m && a != 0;
    // A face smaller than the statistics' smallest window would be measured with what lies around
    // it (a window grown to the minimum focuses on the background): not used, said once.
    if (usable) {
        const face_rect_t &src = f->useLandmarkRoi[0] == 1 ? f->landmarkRoi[0] : first;
        const af_rect_t r = Face_To_Image(src, f->detectImgWidth, f->detectImgHeight, imgW, imgH);
        u32 minW = 0, minH = 0;
        AF_Stat_Min_Window(ctx, &minW, &minH);
        if (r.w < minW || r.h < minH) {
            usable = false;
            if (ctx->smallFaceSaid == 0)
                AF_LOG(LOG_LEVEL_WARN,
                       "CID:%d,FrameN:%6d, face of %ux%u pixels is smaller than the focus statistics' window %ux%u: "
                       "not used for focus",
                       ctx->cid, ctx->frameN, r.w, r.h, minW, minH);
            ctx->smallFaceSaid = 1;
        } else {
            ctx->smallFaceSaid = 0;
        }
    } else if (f == nullptr || f->faceNum == 0) {
        ctx->smallFaceSaid = 0;
    }
    if (!usable) {
        // 3. Missing: held for out - 1 frames once it was present long enough.
        ctx->faceOutCnt = Count_Up(ctx->faceOutCnt);
        if (ctx->faceInCnt < inFrames || ctx->faceOutCnt >= outFrames) {
            ctx->trigFaceAe = 0;
            if (ctx->faceOutCnt >= outFrames) AF_Set_Normal_ROI(ctx);
        } else {
            ctx->trigFaceAe = ctx->faceLocked == 0 ? 1 : 0;
            if (ctx->faceLocked == 0 && ctx->faceStableCnt > ctx->faceStableCntThr &&
                ctx->faceNearCnt > ctx->faceStableCntThr) {
                // The held face is the last usable one: this frame's record has none.
                ctx->lockedFaceRect = ctx->faceRect;
                ctx->trigFaceAe = 0;
                ctx->faceAf = 1;
            }
        }
    } else {
        const face_rect_t &src = f->useLandmarkRoi[0] == 1 ? f->landmarkRoi[0] : first;
        const af_rect_t r = Face_To_Image(src, f->detectImgWidth, f->detectImgHeight, imgW, imgH);
        // 4.1 - 4.3 Motion against the last usable face.
        const u32 dx = Axis_Delta(Centre(r.x, r.w), Centre(ctx->faceRect.x, ctx->faceRect.w), imgW);
        const u32 dy = Axis_Delta(Centre(r.y, r.h), Centre(ctx->faceRect.y, ctx->faceRect.h), imgH);
        const bool steady = dx <= ctx->faceCentreThrHi &&
                            (dy < ctx->faceCentreThrLo || (dy <= ctx->faceCentreThrHi && ctx->faceStableCnt > 4));
        const s64 ox = static_cast<s64>(r.x) - ctx->faceRect.x, oy = static_cast<s64>(r.y) - ctx->faceRect.y;
        const u64 dist = static_cast<u64>(std::sqrt(static_cast<double>(ox * ox + oy * oy))) * 4096u / imgW;
        // 4.4 Both counters are 8 bits and wrap.
        if (steady) ctx->faceStableCnt++;
        if (dist <= ctx->faceMoveDistThr) ctx->faceNearCnt++;
        // 4.5
        bool near = false;
        if (steady && ctx->trigFaceAe == 0) {
            const u32 lx = Axis_Delta(Centre(r.x, r.w), Centre(ctx->lockedFaceRect.x, ctx->lockedFaceRect.w), imgW);
            const u32 ly = Axis_Delta(Centre(r.y, r.h), Centre(ctx->lockedFaceRect.y, ctx->lockedFaceRect.h), imgH);
            near = lx <= k_faceLockedNear && ly <= k_faceLockedNear;
        }
        // 4.6
        ctx->faceOutCnt = 0;
        ctx->faceLocked = near ? 1 : 0;
        ctx->faceInCnt = Count_Up(ctx->faceInCnt);
        ctx->faceRect = r;
        // 4.7
        if (ctx->faceInCnt < inFrames) {
            ctx->trigFaceAe = 0;
        } else {
            ctx->trigFaceAe = near ? 0 : 1;
            if (!near && ctx->faceStableCnt > ctx->faceStableCntThr && ctx->faceNearCnt > ctx->faceStableCntThr) {
                ctx->lockedFaceRect = r;
                ctx->trigFaceAe = 0;
                ctx->faceAf = 1;
            }
        }
        // 4.8 The window: a large face is its own window, a small one is scaled around its centre.
        const bool large = a > 4 * m + (ctx->faceRoiActive == 1 ? k_faceLargeHyst : 0);
        if (large) {
            Set_Face_Window(ctx, r.x, r.y, r.w, r.h);
            ctx->faceRoiActive = 0;
        } else {
            const af_face_params_t &p = ctx->face;
            const u32 q = static_cast<u32>(static_cast<u64>(r.w) * p.faceRoiScale / 200);
            const u32 pp = static_cast<u32>(static_cast<u64>(r.h) * p.faceRoiScale / 200);
            const u32 cxr = r.x + r.w / 2, cyr = r.y + r.h / 2;
            const u32 cx = cxr > q ? cxr : q, cy = cyr > pp ? cyr : pp;
            const u32 left = static_cast<u32>(static_cast<u64>(q) * p.faceRoiLeft / 100);
            const u32 right = static_cast<u32>(static_cast<u64>(q) * p.faceRoiRight / 100);
            const u32 top = static_cast<u32>(static_cast<u64>(pp) * p.faceRoiTop / 100);
            const u32 bottom = static_cast<u32>(static_cast<u64>(pp) * p.faceRoiBottom / 100);
            const u32 x0 = left < cx ? cx - left : 0, y0 = top < cy ? cy - top : 0;
            ctx->faceRoi = af_rect_t{0, x0, y0, cx + right - x0, cy + bottom - y0};
            Set_Face_Window(ctx, ctx->faceRoi.x, ctx->faceRoi.y, ctx->faceRoi.w, ctx->faceRoi.h);
            ctx->faceRoiActive = 1;
        }
    }
    // 5.
    if (ctx->logLevel >= 1)
        AF_LOG(LOG_LEVEL_DBG, "CID:%d,face(%d,%d,%d,%d),face In_Out:(%d,%d),stableCnt(%d,%d)/%d,TrigFaceAE:%d", ctx->cid,
               first.x, first.y, first.w, first.h, ctx->faceInCnt, ctx->faceOutCnt, ctx->faceStableCnt,
               ctx->faceNearCnt, ctx->faceStableCntThr, ctx->trigFaceAe);
}

void AF_Save_Motor_Config(af_ctx_t *ctx)
{
    char name[k_motorNameSize] = {};
    std::snprintf(name, sizeof(name), "motor_%d.bin", static_cast<s32>(ctx->cid));
    FILE *file = FS_OS_Open(name, "wb");
    if (file == nullptr) {
        AF_LOG(LOG_LEVEL_WARN, "Open file %s for write failed on SDCard!", name);
        return;
    }
    const u8 value = ctx->afBackjumpCompStep;
    const size_t written = FS_OS_Write(file, &value, 1);
    // A full or failing card shows at the write or only at the close (buffered data is flushed
    // there): either leaves no step for the next start, which must then measure it again.
    const s32 closed = FS_OS_Close(file);
    if (written != 1 || closed != 0) {
        AF_LOG(LOG_LEVEL_WARN, "Write file %s failed on SDCard, motorCfgValue:%d not kept!", name, value);
        return;
    }
    AF_LOG(LOG_LEVEL_CFG, "Open file %s for write successful, motorCfgValue:%d!", name, value);
}
