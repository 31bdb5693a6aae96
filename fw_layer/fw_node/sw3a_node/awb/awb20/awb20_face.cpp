// Face AWB: the skin reference points of the calibration, the face colour from the blocks of the
// faces, and the neutral point, gain and probabilities the faces predict.
#include <algorithm>
#include <cstring>

#include "awb20_ctx.h"

namespace {

// Gains are held to 24 bits, so the product of two limited gains takes at most 48 bits and
// Mul_Gain cannot overflow its u64.
constexpr u32 k_gainMax = 0xFFFFFF;
// The frame counters stop here instead of wrapping: a faceOutCount back at 0 would read as a face
// seen just now.
constexpr u32 k_countMax = 0xFFFFFFu;

// Mean rounded half away from zero.
s32 Round_Mean(s64 sum, s64 n)
{
    if (n == 0) return 0;
    // The negative sum is negated before the division, because C++ truncates toward zero and
    // adding n / 2 would round it the wrong way: 7 over 2 gives 4, and -7 over 2 gives -(8 / 2) =
    // -4.
    return sum >= 0 ? static_cast<s32>((sum + n / 2) / n) : -static_cast<s32>((-sum + n / 2) / n);
}

// Both factors have 8 fraction bits (256 is 1.0), and the added 128 rounds: 512 x 384 gives 768,
// that is 2.0 x 1.5 = 3.0.
u32 Mul_Gain(u32 a, u32 b) { return static_cast<u32>(std::min<u64>((static_cast<u64>(a) * b + 128) >> 8, k_gainMax)); }

u32 Sat_U32(u64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v); }

u32 Block_Index(u32 v, u32 size)
{
    // Pixel positions map to the 32 block columns (rows); never past the grid.
    const u32 b = size / 32;
    // Half a block is added, so a position goes to the nearest block edge: with size 1920 a block
    // is 60 wide, 89 gives 1 and 90 gives 2. Below 32 pixels the block size is 0, and the position
    // itself is the index.
    const u32 k = b == 0 ? v : (v + size / 64) / b;
    // AWB_GRID itself is a possible result: as an end it is exclusive, and as a start it leaves
    // the block loop empty.
    return std::min(k, AWB_GRID);
}

// The distance stays squared, so whatever it is compared with must be on the squared scale too.
// Two 16-bit differences can sum to more than 32 bits, hence the saturation.
u32 Dist2(awb_point_t a, awb_point_t b)
{
    const s64 dx = static_cast<s64>(a.x) - b.x;
    const s64 dy = static_cast<s64>(a.y) - b.y;
    return Sat_U32(static_cast<u64>(dx * dx + dy * dy));
}

// Shares the face colour out among the first n skin targets by closeness. The weights total 1024
// or about 100 depending on the branch; Predict_Neutral divides by their sum, so the scale does
// not matter. n must not exceed AWB_LIGHT_NUM, the size of the local arrays.
void Target_Weights(awb_context_t *ctx, u32 n)
{
    const u32 tol = ctx->faceAwbParam.refTargetTolerance;
    u32 d[AWB_LIGHT_NUM] = {};
    u32 dmin = 0xFFFFFFFFu;
    u32 nearest = 0;
    for (u32 k = 0; k < n; k++) {
        const awb_point_t t = ctx->faceTargetPoint[k];
        // A target with a zero coordinate counts as unset. Its maximum distance cannot pass the
        // strict comparison below, so dmin keeps its start value when no target is usable.
        d[k] = t.x == 0 || t.y == 0 ? 0xFFFFFFFFu : Dist2(ctx->facePoint, t);
        if (d[k] < dmin) {
            dmin = d[k];
            nearest = k;
        }
    }
    ctx->nearestTarget = static_cast<u8>(nearest);
    ctx->nearestTargetDist = dmin;
    // Cleared before the early return, so that Predict_Neutral finds a zero sum and keeps its last
    // result rather than using old weights.
    for (u16 &w : ctx->targetWeight) w = 0;
    if (n == 0 || dmin == 0xFFFFFFFFu) return;  // no usable skin point
    if (dmin <= tol) {
        ctx->targetWeight[nearest] = 1024;
    } else {
        u64 s = 0;
        u32 wk[AWB_LIGHT_NUM] = {};
        // Targets fade out between 2 and 2.5 times the smallest squared distance, about 1.41 to
        // 1.58 times the plain distance: dmin 400 gives 800 and 1000.
        const u32 lo = Sat_U32(2ull * dmin);
        const u32 hi = Sat_U32((5ull * dmin + 1) / 2);
        for (u32 k = 0; k < n; k++) {
            // Inverse to the squared distance, with 1024 for the nearest: dmin 400 and d 800 give
            // 512. Here dmin is above tol, so no distance is 0 and that branch merely guards the
            // division.
            const u64 w = d[k] == 0 ? static_cast<u64>(dmin) * 1024 : (static_cast<u64>(dmin) * 1024 + d[k] / 2) / d[k];
            const u64 f = Interpolate_3A(d[k], lo, hi, 1024, 0);
            wk[k] = static_cast<u32>(std::min<u64>((f * w + 512) >> 10, 0xFFFF));
            s += wk[k];
        }
        // Scaled to percent with rounding: weights 1024 and 512 become 67 and 33.
        for (u32 k = 0; k < n; k++)
            ctx->targetWeight[k] = static_cast<u16>(s == 0 ? wk[k] : (s / 2 + static_cast<u64>(wk[k]) * 100) / s);
    }
    if (ctx->logMode == 2 || (ctx->logMode == 1 && ctx->frameN % 10 == 0))
        AWB_LOG(LOG_LEVEL_DBG, "CID:%d,faceDist[0:7]:%d,%d,%d,%d,%d,%d,%d; faceTargetWeight[0-7]:%d,%d,%d,%d,%d,%d,%d",
                ctx->cid, d[0], d[1], d[2], d[3], d[4], d[5], d[6], ctx->targetWeight[0], ctx->targetWeight[1],
                ctx->targetWeight[2], ctx->targetWeight[3], ctx->targetWeight[4], ctx->targetWeight[5],
                ctx->targetWeight[6]);
}

// Signed distance of the face beyond a dead band around the target, measured from the band's edge
// so that the shift starts from 0 without a jump. With target 100 and tol 10, a face at 95 gives
// 0, at 85 gives -5 and at 115 gives 5.
s32 Axis_Shift(s32 face, s32 target, s32 tol)
{
    if (face < target - tol) return face + tol - target;
    if (face > target + tol) return face - tol - target;
    return 0;
}

void Predict_Neutral(awb_context_t *ctx, u32 n)
{
    u64 W = 0;
    for (u32 k = 0; k < n; k++) W += ctx->targetWeight[k];
    // Without a weighted target the last prediction stands.
    if (n == 0 || W == 0) return;
    s64 tx = 0, ty = 0, nx = 0, ny = 0;
    // The same weights average the skin targets and the neutral points of the lights, so index k
    // must mean the same light in both arrays.
    for (u32 k = 0; k < n; k++) {
        const s64 w = ctx->targetWeight[k];
        tx += w * ctx->faceTargetPoint[k].x;
        ty += w * ctx->faceTargetPoint[k].y;
        nx += w * ctx->lightSourcePoint[k].x;
        ny += w * ctx->lightSourcePoint[k].y;
    }
    const s64 w = static_cast<s64>(W);
    ctx->faceTargetXY = {Awb_S16(Round_Mean(tx, w)), Awb_S16(Round_Mean(ty, w))};
    const awb_point_t N = {Awb_S16(Round_Mean(nx, w)), Awb_S16(Round_Mean(ny, w))};
    const s32 tol = static_cast<s32>(ctx->faceAwbParam.refTargetTolerance);
    ctx->faceShiftXY = {Awb_S16(Axis_Shift(ctx->facePoint.x, ctx->faceTargetXY.x, tol)),
                        Awb_S16(Axis_Shift(ctx->facePoint.y, ctx->faceTargetXY.y, tol))};
    // The search does not stop at a hit: where areas overlap the highest index wins, and outside
    // them all predictLight keeps its previous value. The point tested is the one before the face
    // shift.
    for (u32 k = 0; k < AWB_LIGHT_NUM; k++)
        if (Awb_In_Area(N, ctx->area[k])) ctx->predictLight = static_cast<u8>(k);
    // The part of the face's deviation that the tolerance does not absorb is taken as a colour
    // shift of the light and moves the neutral point by the same amount.
    ctx->faceNeutralXY = {Awb_S16(N.x + ctx->faceShiftXY.x), Awb_S16(N.y + ctx->faceShiftXY.y)};
}

void Face_Gain(awb_context_t *ctx)
{
    awb_gain_t g{};
    Xryr_To_Gain(ctx->cosTheta, ctx->sinTheta, ctx->rotNorm, ctx->faceNeutralXY.x, ctx->faceNeutralXY.y, &g);
    const u32 pr = ctx->faceAwbParam.facePrefGainR;
    const u32 pb = ctx->faceAwbParam.facePrefGainB;
    g.r = Mul_Gain(pr, g.r);
    g.b = Mul_Gain(pb, g.b);
    const u32 k = ctx->predictLight;
    // The grouping of lights to OTP triples must match AWB_Mix_Light_Source_Gain, which blends
    // this gain with light gains that already carry their OTP factor.
    const awb_gain_t &otp = k <= 1 ? ctx->otpGain[2] : (k <= 3 ? ctx->otpGain[1] : ctx->otpGain[0]);
    g.r = Mul_Gain(g.r, otp.r);
    g.g = Mul_Gain(g.g, otp.g);
    g.b = Mul_Gain(g.b, otp.b);
    g.r = Mul_Gain(pr, g.r);
    g.b = Mul_Gain(pb, g.b);
    ctx->faceGain = g;
}

}  // namespace

// Fills the targets and the row count that AWB_Face_Predict works from, so it has to run before it
// and again when the calibration changes.
void AWB_Calc_Face_Reference_Point(awb_context_t *ctx)
{
    if (ctx == nullptr || ctx->calibWb == nullptr) return;
    const cal_wb_params_t *cal = ctx->calibWb;
    // A row needs both its dark and its light skin entry, so the shorter table sets the count. The
    // stored count is not limited to AWB_LIGHT_NUM; readers must limit it themselves.
    ctx->skinRefCount = static_cast<u8>(std::min<u32>(cal->awbDarkSkin.validSize, cal->awbLightSkin.validSize));
    const u32 n = std::min<u32>(ctx->skinRefCount, AWB_LIGHT_NUM);
    for (u32 i = 0; i < n; i++) {
        const auto &d = cal->awbDarkSkin.rows[i].params;
        const auto &l = cal->awbLightSkin.rows[i].params;
        Rgb_To_Xryr(ctx, static_cast<u32>(d[0]), static_cast<u32>(d[1]), static_cast<u32>(d[2]), &ctx->darkSkinPoint[i]);
        Rgb_To_Xryr(ctx, static_cast<u32>(l[0]), static_cast<u32>(l[1]), static_cast<u32>(l[2]), &ctx->lightSkinPoint[i]);
        ctx->faceTargetPoint[i] = ctx->lightSkinPoint[i];
        AWB_LOG(LOG_LEVEL_DBG, "face reference point[%d]:darkSkin(%4d,%4d), lightSkin(%4d,%4d)", i,
                ctx->darkSkinPoint[i].x, ctx->darkSkinPoint[i].y, ctx->lightSkinPoint[i].x, ctx->lightSkinPoint[i].y);
    }
}

// Averages the block points under each face, then averages the faces weighted by size. It needs
// this frame's blockPoint and blockWeight, and may lower blockWeight in place, so a second run on
// the same weights would lower them again.
void AWB_Face_Statistics(awb_context_t *ctx)
{
    const face_info_t *rec = ctx->pInput != nullptr ? ctx->pInput->face : nullptr;
    const tune_face_awb_param_t &p = ctx->faceAwbParam;
    s64 sx = 0, sy = 0;
    u64 wsum = 0;
    u32 maxArea = 0;
    u32 lo = 0, hi = 0;
    if (rec != nullptr) {
        const u32 Wd = rec->detectImgWidth;
        const u32 Hd = rec->detectImgHeight;
        // 64 bits: 3840 x 2160 x 1024 passes 32.
        const u64 img = static_cast<u64>(Wd) * Hd;
        // The size ratios are in 1/1024 of the detection image: 1920 x 1080 with a ratio of 10
        // gives an area of 20250.
        lo = Sat_U32((img * p.faceSizeRatioLow) >> 10);
        hi = Sat_U32((img * p.faceSizeRatioHi) >> 10);
        if (lo > hi) hi = lo + 100;
        const u32 faces = std::min<u32>(rec->faceNum, FACE_MAX_NUM);
        for (u32 i = 0; i < faces; i++) {
            // A local copy: the record is the events' and the landmark correction's, and AE and
            // AF read it too; scaling it in place would grow the face every cycle.
            const face_rect_t r = rec->useLandmarkRoi[i] == 1 ? rec->landmarkRoi[i] : rec->faces[i];
            const u64 s = p.faceScale;
            const u32 w = Sat_U32(s * r.w / 100);
            const u32 h = Sat_U32(s * r.h / 100);
            // The scale is a percentage applied about the face's centre: x 100, w 200 and scale 50
            // give a width of 100 starting at 150. Signed, because an enlarged face can start left
            // of or above the image.
            const s64 x0 = static_cast<s64>(r.x) + r.w / 2 - static_cast<s64>(s * r.w / 200);
            const s64 y0 = static_cast<s64>(r.y) + r.h / 2 - static_cast<s64>(s * r.h / 200);
            const u32 x = x0 > 0 ? Sat_U32(static_cast<u64>(x0)) : 0;
            const u32 y = y0 > 0 ? Sat_U32(static_cast<u64>(y0)) : 0;
            const u32 area = Sat_U32(static_cast<u64>(w) * h);
            const u32 fw = Interpolate_3A(area, lo, hi, 0, 256);
            // A face too small to weigh is skipped whole: it gives no colour, leaves the block
            // weights alone and does not count as a face seen.
            if (fw == 0) continue;
            const u32 c0 = Block_Index(x, Wd), c1 = Block_Index(Sat_U32(static_cast<u64>(x) + w), Wd);
            const u32 r0 = Block_Index(y, Hd), r1 = Block_Index(Sat_U32(static_cast<u64>(y) + h), Hd);
            s64 bx = 0, by = 0, count = 0;
            for (u32 row = r0; row < r1; row++) {
                for (u32 col = c0; col < c1; col++) {
                    const u32 b = row * AWB_GRID + col;
                    bx += ctx->blockPoint[b].x;
                    by += ctx->blockPoint[b].y;
                    count++;
                    if (p.enableNR != 0) {
                        const u32 bw = ctx->blockWeight[b];
                        // The larger the face, the more weight its blocks lose: fw 256 takes a
                        // block to 0, and fw 128 takes 101 to 50. Blocks under two faces are
                        // reduced twice.
                        const u32 cut = (fw * bw + 128) >> 8;
                        ctx->blockWeight[b] = static_cast<u8>(bw > cut ? bw - cut : 0);
                    }
                }
            }
            if (count == 0) continue;  // no block under the face: no colour to read
            sx += static_cast<s64>(fw) * Round_Mean(bx, count);
            sy += static_cast<s64>(fw) * Round_Mean(by, count);
            wsum += fw;
            maxArea = std::max(maxArea, area);
        }
    }
    if (wsum != 0) {
        ctx->facePoint = {Awb_S16(Round_Mean(sx, static_cast<s64>(wsum))), Awb_S16(Round_Mean(sy, static_cast<s64>(wsum)))};
        ctx->faceSizeProb = static_cast<u8>(Interpolate_3A(maxArea, lo, hi, 0, 100));
        ctx->maxFaceSize = maxArea;
        ctx->faceOutCount = 0;
        ctx->faceInCount = std::min(ctx->faceInCount + 1, k_countMax);
    } else {
        // The face point, size and size probability stay as last measured, so that
        // AWB_Face_Predict can fade the face out over several frames instead of dropping it at one
        // missed detection.
        ctx->faceOutCount = std::min(ctx->faceOutCount + 1, k_countMax);
    }
}

// Runs after AWB_Face_Statistics and before AWB_Mix_Light_Source_Gain, which takes faceGain and
// splits each light's probability by faceLightProb. The light weights and means must be ready by
// then.
void AWB_Face_Predict(awb_context_t *ctx)
{
    const tune_face_awb_param_t &p = ctx->faceAwbParam;
    if (ctx->faceSizeProb != 0) {
        const u32 n = std::min<u32>({ctx->calibWb->awbLightSkin.validSize, AWB_LIGHT_NUM, ctx->skinRefCount});
        Target_Weights(ctx, n);
        Predict_Neutral(ctx, n);
        Face_Gain(ctx);
    }
    const u32 in = Interpolate_3A(ctx->faceInCount, 5, 10, 0, 100);
    const u32 out = Interpolate_3A(ctx->faceOutCount, 2, 6, 100, 0);
    u32 prob = 0;
    if (out == 0) {
        // Once the face has been gone long enough, clearing this stops the prediction above until
        // a face is measured again.
        ctx->faceSizeProb = 0;
    } else {
        const u64 prod = static_cast<u64>(ctx->faceSizeProb) * in * out * 100;
        // The product of three percentages and 100 is brought back to percent: 80, 60 and 50 give
        // 24. The limit is the largest product whose rounding still fits 32 bits; three values of
        // 100 give just 100.
        prob = prod > 0xFFF85EDFull ? 4294 : static_cast<u32>((prod + 500000) / 1000000);
    }
    ctx->faceProb = static_cast<u16>(Interpolate_3A(prob, 0, 100, 0, p.weight));
    // Squared to match Dist2: a threshold of 20 becomes 400.
    const u32 lo2 = Sat_U32(static_cast<u64>(p.distThrLow) * p.distThrLow);
    const u32 hi2 = Sat_U32(static_cast<u64>(p.distThrHi) * p.distThrHi);
    for (u32 k = 0; k < AWB_LIGHT_NUM; k++) {
        // The face's share grows with the distance between the light's measured mean and the
        // predicted neutral, so a light that agrees with the face keeps its own gain. A light
        // without weight gets no share.
        if (ctx->faceProb != 0 && ctx->lightWeight[k] != 0)
            ctx->faceLightProb[k] =
                static_cast<u16>(Interpolate_3A(Dist2(ctx->lightMean[k], ctx->faceNeutralXY), lo2, hi2, 0, ctx->faceProb));
        else
            ctx->faceLightProb[k] = 0;
    }
    AWB_LOG_FRAME(ctx, LOG_LEVEL_INFO,
                  "CID:%d,FrameN:%6d,faceProb:%3d,predictLihgt:%d,faceAwbGain(%4d,%4d,%4d), maxFaceSize:%d, "
                  "faceIn/Out:(%6d,%6d),faceTargetXY(%4d,%4d),faceNeutralXY(%4d,%4d),faceShiftXY(%4d,%4d)",
                  ctx->cid, ctx->frameN, ctx->faceProb, ctx->predictLight, ctx->faceGain.r, ctx->faceGain.g,
                  ctx->faceGain.b, ctx->maxFaceSize, ctx->faceInCount, ctx->faceOutCount, ctx->faceTargetXY.x,
                  ctx->faceTargetXY.y, ctx->faceNeutralXY.x, ctx->faceNeutralXY.y, ctx->faceShiftXY.x,
                  ctx->faceShiftXY.y);
}
