// Face AE: whether a face is present and established, the face weight mesh (RAW) or the face
// statistics windows (YUV), the smoothed face luma and the face target.
#include <algorithm>
#include <cstring>

#include "aec20_ctx.h"

namespace {

// Compared with the confidence of the first face only: 51 passes, 50 makes the whole record
// unusable.
constexpr u32 k_minConfidence = 51;
constexpr u32 k_yuvHistOffset = AE_STATS_HIST_256;  // the luma area: one 256-bin or k 64-bin histograms
// The in and out counters stop at this value instead of growing until they wrap to zero, which
// would make a long-present face look like a new one.
constexpr u32 k_counterMax = 0xFFFFu;

// Level 2 logs on each frame; level 1 thins the output to frame numbers divisible by 5.
bool Face_Log(const ae_context_t *ctx)
{
    return ctx->aeLogEnable == 2 || (ctx->aeLogEnable == 1 && ctx->frameNum % 5 == 0);
}

bool Yuv_Mode(const ae_context_t *ctx) { return ctx->faceRow.faceAeStatsSel != 0; }

// Returns null when the frame has no input, so callers must check the result or pass it through
// Face_Count, which counts a null record as 0 faces.
const face_info_t *Current_Record(const ae_context_t *ctx)
{
    return ctx->pInput != nullptr ? ctx->pInput->pFace : nullptr;
}

// The clamp bounds the loops that index the per-face arrays, whatever number the record reports.
u32 Face_Count(const face_info_t *info) { return info == nullptr ? 0 : std::min<u32>(info->faceNum, FACE_MAX_NUM); }

// Image pixels per record unit, Q12; the plain image size for a record without a size.
u32 Scale_Q12(u32 img, u32 coord) { return coord == 0 ? img << 12 : (img << 12) / coord; }

// The product is formed in 64 bits and the result is cut to 16. A 1920 wide image with a 640 wide
// detector gives s = 12288 (3.0 in Q12), so a coordinate of 100 becomes 300.
u16 Scaled(u32 s, u32 v) { return static_cast<u16>((static_cast<u64>(s) * v) >> 12); }

// Judges the whole record by its first face: that face needs enough confidence and enough area. A
// null or empty record is unusable.
bool Usable(const ae_context_t *ctx, const face_info_t *info)
{
    if (info == nullptr || info->faceNum == 0 || info->confidence[0] < k_minConfidence) return false;
    // 64-bit: a 3840 x 2160 record with a threshold of 10000 overflows 32 bits.
    const u64 area = static_cast<u64>(info->faces[0].w) * info->faces[0].h;
    // The threshold counts in ten-thousandths of the detector image. At 640 x 480 a threshold of
    // 100 asks for 3072 units of area, which a 64 x 48 face just meets.
    const u64 least = static_cast<u64>(info->detectImgWidth) * info->detectImgHeight * ctx->faceRow.faceAeSmallSizeThr / 10000;
    return area >= least;
}

// Acts only while the face flag is set, so calling it on each frame without a face does not write
// the ordinary mesh again.
void Restore_Mesh(ae_context_t *ctx)
{
    if (ctx->faceRawRoiSet != 1) return;
    AE_Set_Weight_Mesh(ctx);
    ctx->faceRawRoiSet = 0;
}

void Face_Windows(ae_context_t *ctx, const face_info_t *info)
{
    ctx->faceRawRoiSet = 1;
    AE_Disable_YUV_ROI(ctx);
    for (u32 f = 0; f < Face_Count(info); f++) {
        const ae_stats_roi_t w = AE_Face_Window(ctx, info, f);
        // Clears bit 0, so window origins and sizes are even: 101 becomes 100.
        const u16 even = static_cast<u16>(~1u);
        ctx->statsCtrl.yuvWindow[f] = {1, static_cast<u16>(w.x & even), static_cast<u16>(w.y & even),
                                       static_cast<u16>(w.w & even), static_cast<u16>(w.h & even)};
    }
}

// Subtracts the smaller from the larger, because an unsigned difference below zero would wrap to a
// huge distance.
u32 Abs_Diff(u32 a, u32 b) { return a > b ? a - b : b - a; }

// Mesh step of an established, usable face (RAW).
void Face_Mesh_Step(ae_context_t *ctx, const face_info_t *rec)
{
    if (ctx->faceRawRoiSet == 0) {
        // Kept as the reference that later frames are compared with to decide whether the face has
        // moved.
        ctx->faceInfo = *rec;
        AE_Set_Face_RAW_ROI(ctx);
    } else {
        // The movement threshold is 1/64 of the image size, 30 for a width of 1920. Smaller
        // changes leave the mesh alone, so detector jitter does not rewrite it.
        const u32 mx = ctx->imgWidth >> 6;
        const u32 my = ctx->imgHeight >> 6;
        for (u32 f = 0; f < Face_Count(&ctx->faceInfo); f++) {
            const face_rect_t &a = rec->faces[f];
            const face_rect_t &b = ctx->faceInfo.faces[f];
            if (Abs_Diff(a.x, b.x) >= mx || Abs_Diff(a.w, b.w) >= mx || Abs_Diff(a.y, b.y) >= my ||
                Abs_Diff(a.h, b.h) >= my) {
                // One moved face is enough: the call rebuilds the mesh from all faces of the
                // current record, so the remaining ones need no check.
                AE_Set_Face_RAW_ROI(ctx);
                break;
            }
        }
    }
    ctx->faceRawRoiSet = 1;
}

// Forgets an established face. The zero smoothFdY makes AE_Hist_Calc_Face_Target leave the target
// alone, and the zeroed history makes AE_Calc_Face_Y start from the next face's luma instead of
// blending in the old one. The zero faceInCnt means a new face must be counted in from the start.
void Drop(ae_context_t *ctx)
{
    ctx->smoothFdY = 0;
    ctx->faceInCnt = 0;
    ctx->faceActive = 0;
    ctx->faceTrigger = 1;
    ctx->faceAdj = AE_Q12_ONE;
    memset(ctx->fdYHistory, 0, sizeof(ctx->fdYHistory));
    memset(&ctx->faceInfo, 0, sizeof(ctx->faceInfo));
}

}  // namespace

// Maps face f to image pixels. A landmark rectangle is only scaled to the image; a detected one is
// also resized about its centre and then cropped. For a mapped x of 100 and width of 200, a scale
// of 150 gives x 50 and width 300, and 10 % crops left and right leave x 80 and width 240. The
// record must not be null and f must be a valid face index.
ae_stats_roi_t AE_Face_Window(const ae_context_t *ctx, const face_info_t *info, u32 f)
{
    const u32 iw = ctx->imgWidth;
    const u32 ih = ctx->imgHeight;
    const u32 sx = Scale_Q12(iw, info->detectImgWidth);
    const u32 sy = Scale_Q12(ih, info->detectImgHeight);
    const bool landmark = info->useLandmarkRoi[f] == 1;
    const face_rect_t &r = landmark ? info->landmarkRoi[f] : info->faces[f];
    const u32 xt = Scaled(sx, r.x), yt = Scaled(sy, r.y), wt = Scaled(sx, r.w), ht = Scaled(sy, r.h);
    u32 xs = xt, ys = yt, W = wt, H = ht;
    u32 x = xt, y = yt, w = wt, h = ht;
    if (!landmark) {
        const u64 scale = ctx->faceRow.faceAeScale;
        W = static_cast<u32>(wt * scale / 100);
        H = static_cast<u32>(ht * scale / 100);
        const u32 halfW = static_cast<u32>(wt * scale / 200);
        const u32 halfH = static_cast<u32>(ht * scale / 200);
        const u32 cx = xt + wt / 2;
        const u32 cy = yt + ht / 2;
        // A window reaching past the left edge starts at 0 instead of wrapping. Its width is kept,
        // so it shifts right rather than shrinking.
        xs = cx > halfW ? cx - halfW : 0;
        ys = cy > halfH ? cy - halfH : 0;
        // The crop percentages apply to the resized window, not to the detected rectangle.
        const u32 l = static_cast<u32>(static_cast<u64>(W) * ctx->faceRow.faceAeCropLef / 100);
        const u32 rr = static_cast<u32>(static_cast<u64>(W) * ctx->faceRow.faceAeCropRig / 100);
        const u32 t = static_cast<u32>(static_cast<u64>(H) * ctx->faceRow.faceAeCropTop / 100);
        const u32 b = static_cast<u32>(static_cast<u64>(H) * ctx->faceRow.faceAeCropBot / 100);
        x = xs + l;
        y = ys + t;
        // Crops that together take the whole width leave 0 instead of an unsigned wrap.
        w = W > l + rr ? W - l - rr : 0;
        h = H > t + b ? H - t - b : 0;
    }
    // Inside the image, landmark rectangles too.
    x = std::min(x, iw);
    y = std::min(y, ih);
    // Relies on x already being limited to iw; otherwise iw - x could wrap and the width would not
    // be limited.
    w = std::min(w, iw - x);
    h = std::min(h, ih - y);
    AE_LOG(LOG_LEVEL_INFO, "CID:%d,FaceROI%ld:input(%d,%d,%d,%d),Trans(%d,%d,%d,%d),Scale(%d,%d,%d,%d),Crop(%d,%d,%d,%d)",
           ctx->camId, static_cast<long>(f), r.x, r.y, r.w, r.h, xt, yt, wt, ht, xs, ys, W, H, x, y, w, h);
    return ae_stats_roi_t{1, static_cast<u16>(x), static_cast<u16>(y), static_cast<u16>(w), static_cast<u16>(h)};
}

u32 AE_Face_Centre_Weight(const ae_context_t *ctx, const face_info_t *info, u32 f)
{
    const s64 iw = ctx->imgWidth;
    const s64 ih = ctx->imgHeight;
    // Besides avoiding the division by zero below, a weight of 0 keeps the face out of the mean in
    // AE_Calc_Face_Y.
    if (iw == 0 || ih == 0) return 0;
    // The face centre in image pixels: a detector of another size than the AE image would
    // otherwise put a centred face far off the centre.
    const face_rect_t &r = info->faces[f];
    const s64 cx = (static_cast<s64>(Scale_Q12(ctx->imgWidth, info->detectImgWidth)) * (r.x + (r.w >> 1))) >> 12;
    const s64 cy = (static_cast<s64>(Scale_Q12(ctx->imgHeight, info->detectImgHeight)) * (r.y + (r.h >> 1))) >> 12;
    const s64 ax = cx > (iw >> 1) ? cx - (iw >> 1) : (iw >> 1) - cx;
    const s64 ay = cy > (ih >> 1) ? cy - (ih >> 1) : (ih >> 1) - cy;
    const s64 dx = ax * 4096 / iw;
    const s64 dy = ay * 4096 / ih;
    // The weight falls with the squared distance from the centre, with half the image size as 1.0.
    // In a 1920 wide image a vertically centred face at x 1440 has dx = 1024, so d = 25 and the
    // weight is 75. At the middle of an edge d is 100 and the weight 0; corners exceed 100 and are
    // held at 0.
    const s64 d = ((((2 * dy) * (2 * dy)) >> 12) + (((2 * dx) * (2 * dx)) >> 12)) * 100 >> 12;
    return d > 100 ? 0 : static_cast<u32>(100 - d);
}

// Marks the mesh cells covered by any face window with 1 and the rest with 0, then passes the mesh
// to the statistics control only if it changed.
void AE_Set_Face_RAW_ROI(ae_context_t *ctx)
{
    const face_info_t *rec = Current_Record(ctx);
    const u32 bw = ctx->imgWidth >> 5;
    const u32 bh = ctx->imgHeight >> 5;
    u32 mesh[AE_GRID * AE_GRID] = {};
    bool any = false;
    for (u32 f = 0; f < Face_Count(rec); f++) {
        const ae_stats_roi_t w = AE_Face_Window(ctx, rec, f);
        // Start and length are divided separately, both rounding down. With 60 pixel cells, x 130
        // and width 200 give columns 2 to 4. A window narrower than one cell marks nothing.
        const u32 c0 = bw != 0 ? w.x / bw : w.x;
        const u32 cn = bw != 0 ? w.w / bw : w.w;
        const u32 r0 = bh != 0 ? w.y / bh : w.y;
        const u32 rn = bh != 0 ? w.h / bh : w.h;
        // Clipped to the mesh: an image size that is not a multiple of 32 lets the range pass
        // the last column or row.
        const u32 c1 = std::min(c0 + cn, AE_GRID);
        const u32 r1 = std::min(r0 + rn, AE_GRID);
        for (u32 r = r0; r < r1; r++)
            for (u32 c = c0; c < c1; c++) {
                mesh[r * AE_GRID + c] = 1;
                any = true;
            }
        // A window at the far image edge can start past the mesh; limiting the start keeps the
        // stored region inside it, with size 0.
        const u32 cs = std::min(c0, AE_GRID), rs = std::min(r0, AE_GRID);
        // Each face overwrites this region, so after the loop it describes the last face, while
        // the mesh covers them all.
        ctx->aeRoi.x = static_cast<u16>(cs);
        ctx->aeRoi.y = static_cast<u16>(rs);
        ctx->aeRoi.w = static_cast<u16>(c1 > cs ? c1 - cs : 0);
        ctx->aeRoi.h = static_cast<u16>(r1 > rs ? r1 - rs : 0);
    }
    // With no cell marked the previous mesh stays in place, since an all-zero one would give no
    // cell any weight. An unchanged mesh is not sent again.
    if (!any || memcmp(mesh, ctx->faceWeightMesh, sizeof(mesh)) == 0) return;
    memcpy(ctx->faceWeightMesh, mesh, sizeof(mesh));
    for (u32 k = 0; k < AE_STATS_MESH_NUM; ++k) Ae_Stats_Set_Mesh_Word(ctx->statsCtrl, k, mesh[k]);
    Ae_Stats_Raise_Flags(ctx->statsCtrl);
}

// Debounces face presence. Usable frames raise faceInCnt and clear faceOutCnt; unusable ones raise
// faceOutCnt but leave faceInCnt alone until Drop clears it, so a short gap does not restart the
// count.
void AE_Set_Face_ROI(ae_context_t *ctx)
{
    if (ctx == nullptr) return;
    const face_info_t *rec = Current_Record(ctx);
    face_info_t none{};
    // An empty record stands in for a missing one, so the copies and the log below can read
    // through rec.
    if (rec == nullptr) rec = &none;
    const bool yuv = Yuv_Mode(ctx);
    ctx->faceStatsSel = yuv ? 1 : 0;
    const u32 div = ctx->faceFrameDiv;
    // The tuned counts are divided by faceFrameDiv but never fall below 2, so a single frame
    // neither establishes nor drops a face. A threshold of 10 with a divider of 2 gives 5; 3 with
    // 2 gives 1, raised to 2. A zero divider also gives 2.
    const u32 in = std::max<u32>(2, div == 0 ? 0 : ctx->faceRow.faceAeInCntThr / div);
    const u32 out = std::max<u32>(2, div == 0 ? 0 : ctx->faceRow.faceAeOutCntThr / div);
    // The face trigger forces a convergence step whatever the error (at least a third of an index
    // step), so it is raised only where the face's error changes by the face itself: when the face
    // is established (its target and luma take over) and when it is dropped. While the face stays,
    // the ordinary trigger rules act on its luma against its target; raised on every frame, the
    // step at zero error kept the exposure toggling about the target and the AE never stable.
    if (Usable(ctx, rec)) {
        ctx->faceInCnt = std::min(ctx->faceInCnt + 1, k_counterMax);
        ctx->faceOutCnt = 0;
        if (ctx->faceInCnt >= in) {
            if (ctx->faceActive == 0) ctx->faceTrigger = 1;
            ctx->faceActive = 1;
            if (yuv)
                Face_Windows(ctx, rec);
            else
                Face_Mesh_Step(ctx, rec);
        } else {
            // Still counting in. YUV windows already follow the face, while RAW keeps the ordinary
            // mesh until the face is established.
            ctx->faceActive = 0;
            ctx->faceTrigger = 0;
            ctx->faceInfo = *rec;
            if (yuv)
                Face_Windows(ctx, rec);
            else
                Restore_Mesh(ctx);
        }
    } else {
        ctx->faceOutCnt = std::min(ctx->faceOutCnt + 1, k_counterMax);
        if (ctx->faceActive != 0 && ctx->faceOutCnt >= out) {
            Drop(ctx);
            if (!yuv) Restore_Mesh(ctx);
        } else if (ctx->faceInCnt >= in && ctx->faceOutCnt < out) {
            // An established face is held through a short gap: with out = 4, three unusable frames
            // keep it active and the fourth drops it.
            if (ctx->faceActive == 0) ctx->faceTrigger = 1;
            ctx->faceActive = 1;
            if (!yuv && ctx->faceRawRoiSet == 0) {
                ctx->faceInfo = *rec;
                AE_Set_Face_RAW_ROI(ctx);
                ctx->faceRawRoiSet = 1;
            }
        } else if (ctx->faceInCnt > 0 && ctx->faceInCnt < in) {
            // Seen before but not yet established. The count so far is kept, so the next usable
            // frame continues it.
            ctx->faceActive = 0;
            ctx->faceTrigger = 0;
            ctx->faceInfo = *rec;
            if (!yuv) Restore_Mesh(ctx);
        } else if (!yuv) {
            Restore_Mesh(ctx);
        }
    }
    if (Face_Log(ctx))
        AE_LOG(LOG_LEVEL_DBG, "CID:%d,face(%d,%d,%d,%d),face In_Out:(%d,%d),TrigFaceAE:%d,StatsSel:%s", ctx->camId,
               rec->faces[0].x, rec->faces[0].y, rec->faces[0].w, rec->faces[0].h, ctx->faceInCnt, ctx->faceOutCnt,
               ctx->faceActive, yuv ? "YUV" : "RAW");
}

// Measures the face luma and smooths it over five values. From the second unusable frame in a row
// it returns at once, holding the last smoothed luma while AE_Set_Face_ROI decides whether to drop
// the face.
void AE_Calc_Face_Y(ae_context_t *ctx)
{
    if (ctx == nullptr || ctx->faceOutCnt > 1) return;
    const u32 i = std::min<u32>(ctx->expBaseIdx, 3);
    if (!Yuv_Mode(ctx)) {
        // AE_Hist_Calc_Face_Target overwrites this same entry with the smoothed luma, so it must
        // hold a fresh measurement here; otherwise the filter would be fed its own output.
        ctx->fdY = ctx->cwv[i];
        AE_Params_Update_By_Lux_Index(ctx);
    } else {
        ctx->fdY = 0;
        ctx->faceHistPtr = ctx->pStats != nullptr ? AE_Hist_At(ctx->pStats, k_yuvHistOffset) : nullptr;
        const u32 k = Face_Count(&ctx->faceInfo);
        if (k > 0 && ctx->faceHistPtr != nullptr) {
            const u32 bins = k == 1 ? 256 : 64;
            // The shifts bring both histogram sizes to one Q12 luma scale: bin 128 of 256 and bin
            // 32 of 64 both give 512.0.
            const u32 shift = k == 1 ? 14 : 16;
            // Confidence x luma x centre weight reaches 2^37: 64 bits.
            u64 num = 0;
            u64 den = 0;
            for (u32 f = 0; f < k; f++) {
                const u32 *h = ctx->faceHistPtr + f * bins;
                u64 sum = 0;
                u64 count = 0;
                for (u32 b = 0; b < bins; b++) {
                    sum += static_cast<u64>(b) * h[b];
                    count += h[b];
                }
                // The added 1 avoids a division by zero for an empty histogram, at the price of a
                // very slightly low mean.
                const u64 yf = (sum << shift) / (count + 1);
                const u64 cf = AE_Face_Centre_Weight(ctx, &ctx->faceInfo, f);
                const u64 sf = ctx->faceInfo.confidence[f];
                num += sf * yf * cf;
                den += sf * cf;
            }
            // If no face has any weight, fdY stays 0 and the smoothing below is skipped.
            if (den != 0) ctx->fdY = AE_Sat_U32(num / den);
        }
    }
    // Zero means no measurement: the history and smoothFdY then keep their values.
    if (ctx->fdY != 0) {
        // Only nonzero values enter the history, so a zero first entry marks it as empty. Filling
        // it with the first luma avoids a slow climb from zero.
        if (ctx->fdYHistory[0] == 0)
            for (u32 &v : ctx->fdYHistory) v = ctx->fdY;
        // Drops the oldest value and frees slot 4 for the newest, so smoothWeights runs from
        // oldest to newest. The ranges overlap, hence memmove.
        memmove(ctx->fdYHistory, ctx->fdYHistory + 1, 4 * sizeof(u32));
        ctx->fdYHistory[4] = ctx->fdY;
        u64 s = 0;
        for (u32 j = 0; j < 5; j++) s += static_cast<u64>(ctx->fdYHistory[j]) * ctx->smoothWeights[j];
        ctx->smoothFdY = ctx->smoothWeightSum == 0 ? 0 : AE_Sat_U32(s / ctx->smoothWeightSum);
    }
    if (Face_Log(ctx))
        AE_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d,fdY:%.2f,smooth_fdY:%.2f", ctx->camId, ctx->frameNum,
               ctx->fdY / 4096.0, ctx->smoothFdY / 4096.0);
    const face_info_t *rec = Current_Record(ctx);
    // Replaced only after the luma is computed, so the YUV branch above takes its face count,
    // confidences and positions from the record stored earlier.
    if (rec != nullptr)
        ctx->faceInfo = *rec;
    else
        memset(&ctx->faceInfo, 0, sizeof(ctx->faceInfo));
}

void AE_Hist_Calc_Face_Target(ae_context_t *ctx)
{
    if (ctx == nullptr) return;
    AE_LOG(LOG_LEVEL_TRACE, "CID:%d, Enter", ctx->camId);
    // Without an established face and a smoothed luma, the target, convergence step and stable
    // range stay as they were.
    if (ctx->faceAeEnable == 0 || ctx->faceActive == 0 || ctx->smoothFdY == 0) {
        ctx->faceTargetActive = 0;
        return;
    }
    const u32 i = std::min<u32>(ctx->expBaseIdx, 3);
    u64 d = AE_Q12_ONE;
    if (!Yuv_Mode(ctx)) {
        // Target and measured luma are replaced as a pair, so the exposure error is the face's
        // own.
        ctx->finalTarget[i] = ctx->faceRow.faceAeRawTarget * AE_Q12_ONE;
        ctx->cwv[i] = ctx->smoothFdY;
    } else {
        const u64 y = ctx->smoothFdY >> 12;
        const u64 T = static_cast<u64>(ctx->faceRow.faceAeYuvTarget) * AE_Q12_ONE;
        ctx->faceAdj = y == 0 ? 0 : AE_Sat_U32(T / y);
        if (y == 0) {
            d = 0;
        } else if (ctx->faceAdj < AE_Q12_ONE) {
            d = T * ctx->faceTargetHigh / 100 / y;
        } else {
            // A face at or below its target gets faceTargetLow percent of the correction. With
            // target 400, luma 200 and 80 percent, faceAdj is 8192 (2.0) and d is 6553 (about
            // 1.6), so a final target of 200 rises to about 320.
            d = T * ctx->faceTargetLow / 100 / y;
            // Lifts a weak correction to faceMinAdj, but not beyond the full ratio faceAdj, which
            // would overshoot the face target.
            if (d < ctx->faceMinAdj) d = std::min(ctx->faceAdj, ctx->faceMinAdj);
        }
        // The target is reduced to whole units first, so multiplying by the Q12 factor d gives a
        // Q12 result again.
        ctx->finalTarget[i] = AE_Sat_U32((ctx->finalTarget[i] >> 12) * d);
    }
    ctx->aeConvergeStep = static_cast<u8>(ctx->faceRow.faceAeConvergeStep);
    ctx->aeStableInRange = static_cast<u8>(ctx->faceRow.faceAeStableRange);
    ctx->faceTargetActive = 1;
    if (Face_Log(ctx))
        AE_LOG(LOG_LEVEL_INFO, "CID:%d,fdY:%.2f,smooth_fdY:%.2f,adj:%1.2f,Final:%1.2f,TargetFinal:%1.2f", ctx->camId,
               ctx->fdY / 4096.0, ctx->smoothFdY / 4096.0, ctx->faceAdj / 4096.0, static_cast<double>(d) / 4096.0,
               ctx->finalTarget[i] / 4096.0);
}
