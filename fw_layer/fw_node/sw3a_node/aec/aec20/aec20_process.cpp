// AE metering (weight mesh, ROI and its registers, luma summary) and the order of the per-frame
// AE steps.
#include <cstring>

#include "aec20_ctx.h"

namespace {

constexpr u32 k_histBins = 1024;
// Keeps the low 24 bits of a 64-bit block word, the part that Centre_Mean averages.
constexpr u64 k_aacSumMask = 0xFFFFFF;

// Table row or column of mesh block k: the table's centre covers the four middle blocks, every
// other cell 2 x 2 blocks.
u32 Mesh_To_Table(u32 k)
{
    // Blocks 0 to 13 pair up into cells 0 to 6. Since blocks 14 to 17 share cell 7, later pairs
    // sit one cell lower than k / 2: k = 18 gives 8 and k = 31 gives 14, the last index of a
    // 15-wide table.
    if (k <= 13) return k / 2;
    if (k <= 17) return 7;
    return k / 2 - 1;
}

// Limits the ROI to the grid (written back).
void Limit_Roi(ae_roi_t *roi)
{
    // An origin at or past the grid edge gives a size of 0 instead of an unsigned wrap. x and y
    // themselves are left as they came; only w and h shrink.
    const u32 wMax = roi->x >= AE_GRID ? 0 : AE_GRID - roi->x;
    const u32 hMax = roi->y >= AE_GRID ? 0 : AE_GRID - roi->y;
    if (roi->w > wMax) roi->w = static_cast<u16>(wMax);
    if (roi->h > hMax) roi->h = static_cast<u16>(hMax);
}

bool Roi_Equal(const ae_roi_t &a, const ae_roi_t &b)
{
    return a.enable == b.enable && a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// Mean bin index over the summed planes, rounded through AE_Round_Div. Bin 0 adds nothing to the
// sum but its pixels still count, so no black level is taken off here, unlike in
// AE_Calc_Pre_Cmb_Stats_Y.
u64 Hist_Mean(const u32 *const *planes, u32 planeNum, u32 bins, u64 *outCount)
{
    u64 sum = 0;
    u64 count = 0;
    for (u32 b = 0; b < bins; b++) {
        u64 c = 0;
        for (u32 p = 0; p < planeNum; p++) c += planes[p][b];
        sum += c * b;
        count += c;
    }
    if (outCount != nullptr) *outCount = count;
    return AE_Round_Div(sum, count);
}

// Q12 luma rounded to 10 bits; 0xFFFFF at or above 0xFFFFF800.
u32 Q12_To_Luma(u32 v) { return v >= 0xFFFFF800u ? 0xFFFFFu : (v + 2048) >> 12; }

// Level 2 selects each frame, level 1 the frames whose number is a multiple of every, which must
// not be 0 then.
bool Log_Frame(const ae_context_t *ctx, u32 every)
{
    return ctx->aeLogEnable == 2 || (ctx->aeLogEnable == 1 && ctx->frameNum % every == 0);
}

// Average of the four blocks in rows and columns 15 and 16. A quarter of the block's pixels is
// taken as the sample count: with blkTotalPixel 400, n is 100 and a sum of 5050 rounds to 51. The
// plane is read as 64-bit words, so stats + offset must be aligned for u64.
u32 Centre_Mean(const u8 *stats, u32 offset, u32 blkTotalPixel)
{
    const u64 *plane = reinterpret_cast<const u64 *>(stats + offset);
    const u32 n = blkTotalPixel / 4;
    u64 total = 0;
    for (u32 r = 15; r <= 16; r++) {
        for (u32 c = 15; c <= 16; c++) {
            const u64 sum = plane[r * AE_GRID + c] & k_aacSumMask;
            // Without a pixel count the raw block sum stands in for the mean, which avoids a
            // division by zero but leaves the result on another scale.
            total += n == 0 ? sum : (sum + n / 2) / n;
        }
    }
    return static_cast<u32>((total + 2) / 4);
}

}  // namespace

// mean and black must share one scale; gain and comp are Q12. With mean 264 and black 64 in Q12
// and a gain of 8192 (2.0), the result is 400 in Q12 for a comp of 4096.
u32 AE_Luma_Apply_Comp_Gain(u32 mean, u32 black, u32 gain, u32 comp)
{
    // Also keeps the unsigned subtraction below from wrapping.
    if (mean <= black) return 0;
    // Wide products: a bright luma times a gain above 1.0 passes 32 bits.
    u64 v = (static_cast<u64>(mean - black) * gain + 2048) >> 12;
    // Clamping before the second product keeps it within 64 bits, as both factors are then at most
    // 32 bits wide.
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    v = (v * comp + 2048) >> 12;
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v);
}

// Black-corrected means of one pre-combine histogram, in Q12: outCwv over the bins above black,
// outLinearY over those up to and including satBin. Any output pointer may be null. The call also
// changes state, since it can lower ctx->blc and refresh ctx->blcGain, which later calls then
// start from.
void AE_Calc_Pre_Cmb_Stats_Y(ae_context_t *ctx, u32 histIndex, u32 *outCwv, u32 *outLinearY, u32 *outSatRatio,
                             u32 *outHistSum, u32 *outUnsatCount, u32 satBin, u8 applyIspGain)
{
    // The outputs stay untouched on this path, so callers preset them, as AE_AvgY and Stitch_Skip
    // do with 0.
    if (ctx == nullptr || ctx->pStats == nullptr) {
        AE_LOG(LOG_LEVEL_ERR, "Err, Invalid pAECtl params\n");
        return;
    }
    if (histIndex > 3) {
        AE_LOG(LOG_LEVEL_WARN, "index not support, set as default(0)");
        histIndex = 0;
    }
    const u32 *hist = AE_Hist_At(ctx->pStats, AE_STATS_PRE_CMB_HIST + histIndex * AE_STATS_HIST_BYTES);
    // The black level: the first bin up to the level held with more than 100 pixels.
    const u32 blcMax = ctx->blc > 1023 ? 1023 : ctx->blc;
    // The search stops at the level already held, so this loop can lower the black level but not
    // raise it. If no bin passes 100 pixels, level and gain stay as they were.
    for (u32 b = 0; b <= blcMax; b++) {
        if (hist[b] > 100) {
            ctx->blc = b;
            ctx->blcGain = AE_Blc_Gain(b);
            break;
        }
    }
    u64 total = 0;
    // Covers every bin, black ones included, so outHistSum can be larger than the count the means
    // are based on.
    for (u32 b = 0; b < k_histBins; b++) total += hist[b];
    u64 count = 0;
    u64 sum = 0;
    u64 latchCount = 0;
    u64 latchSum = 0;
    // Starts just above black. The running totals are latched at satBin, which gives both the full
    // and the unsaturated mean in one pass.
    for (u32 b = ctx->blc + 1; b < k_histBins; b++) {
        count += hist[b];
        sum += static_cast<u64>(hist[b]) * b;
        if (b == satBin) {
            latchCount = count;
            latchSum = sum;
        }
    }
    // Here the loop never met satBin. At or below black nothing counts as unsaturated; past the
    // last bin everything does.
    if (satBin >= k_histBins || satBin <= ctx->blc) {
        latchCount = satBin <= ctx->blc ? 0 : count;
        latchSum = satBin <= ctx->blc ? 0 : sum;
    }
    const u32 ispGain = applyIspGain != 0 ? ctx->actualIspGain : AE_Q12_ONE;
    const u64 cg = (static_cast<u64>(ctx->blcGain) * ispGain + 2048) >> 12;
    const u32 compGain = cg > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(cg);
    // Black goes to Q12 like the means below, so that both can be subtracted directly: level 64
    // becomes 262144.
    const u32 black = ctx->blc * AE_Q12_ONE;
    const u64 meanQ12 = AE_Round_Div(sum * AE_Q12_ONE, count);
    const u64 linQ12 = AE_Round_Div(latchSum * AE_Q12_ONE, latchCount);
    if (outCwv != nullptr) *outCwv = AE_Luma_Apply_Comp_Gain(static_cast<u32>(meanQ12), black, compGain, AE_Q12_ONE);
    if (outLinearY != nullptr)
        *outLinearY = AE_Luma_Apply_Comp_Gain(static_cast<u32>(linQ12), black, compGain, AE_Q12_ONE);
    // Share of the pixels above black that lie beyond satBin, in Q12: 1000 of 10000 gives about
    // 410. With satBin 1023 the share is 0 and the two means agree.
    if (outSatRatio != nullptr) *outSatRatio = static_cast<u32>(AE_Round_Div((count - latchCount) * AE_Q12_ONE, count));
    if (outHistSum != nullptr) *outHistSum = static_cast<u32>(total);
    if (outUnsatCount != nullptr) *outUnsatCount = static_cast<u32>(latchCount);
}

// Expands the selected 15 x 15 weight table onto the mesh, row by row. Selectors above 5 use table
// 5.
void AE_Set_Weight_Mesh(ae_context_t *ctx)
{
    if (ctx == nullptr || ctx->pTuning == nullptr) return;
    const u32 *tab = ctx->pTuning->aeWeightTab.tab[ctx->aeWeightTabSel > 5 ? 5 : ctx->aeWeightTabSel];
    u32 sum = 0;
    for (u32 r = 0; r < AE_GRID; r++) {
        for (u32 c = 0; c < AE_GRID; c++) {
            const u32 w = tab[Mesh_To_Table(r) * 15 + Mesh_To_Table(c)];
            Ae_Stats_Set_Mesh_Word(ctx->statsCtrl, r * AE_GRID + c, w);
            // Summed per block, not per table cell: the centre cell counts 16 times, a cell
            // sharing only its row or column 8 times, the others 4 times.
            sum += w;
        }
    }
    ctx->statsCtrl.weightSum = sum;
    Ae_Stats_Raise_Flags(ctx->statsCtrl);
}

// Meters through a mesh of ones inside the ROI and zeros outside. The ROI is limited in place and
// the limited form is remembered, so passing the same object again unchanged takes the early
// return and does not rewrite the mesh.
void AE_Set_ROI_By_Weight(ae_context_t *ctx, ae_roi_t *roi)
{
    if (ctx == nullptr || roi == nullptr) return;
    if (Roi_Equal(*roi, ctx->weightRoi)) {
        AeStat_Flag(ctx->statsCtrl, AE_STATS_AEP_WEIGHT_MISMATCH).store(0, std::memory_order_relaxed);
        AeStat_Flag(ctx->statsCtrl, AE_STATS_AAC_WEIGHT_MISMATCH).store(0, std::memory_order_relaxed);
        return;
    }
    Limit_Roi(roi);
    ctx->weightRoi = *roi;
    // A ROI that is not enabled is only remembered; the mesh keeps its present weights.
    if (roi->enable != 1) return;
    for (u32 r = 0; r < AE_GRID; r++) {
        // Half-open range: y = 10 and h = 4 select rows 10 to 13, and a height of 0 selects none.
        const bool inRows = r >= roi->y && r < static_cast<u32>(roi->y) + roi->h;
        for (u32 c = 0; c < AE_GRID; c++) {
            const bool in = inRows && c >= roi->x && c < static_cast<u32>(roi->x) + roi->w;
            Ae_Stats_Set_Mesh_Word(ctx->statsCtrl, r * AE_GRID + c, in ? 1u : 0u);
        }
    }
    Ae_Stats_Raise_Flags(ctx->statsCtrl, AE_STATS_AEP_WEIGHT_MISMATCH);
    AE_LOG(LOG_LEVEL_CFG, "CID:%d, AE ROI update as(%d, %d, %d, %d)", ctx->camId, roi->x, roi->y, roi->w, roi->h);
}

// Routes the ROI by statistics source: a selector above 3 meters through the weight mesh with the
// YUV ROI register off, otherwise the grid ROI is turned into pixels for the raw or YUV register.
void AE_Set_ROI(ae_context_t *ctx, ae_roi_t *roi)
{
    if (ctx == nullptr || roi == nullptr) return;
    if (ctx->aeStatsSel > 3) {
        AE_Set_ROI_By_Weight(ctx, roi);
        ctx->statsCtrl.yuvRoiReg.enable = 0;
        return;
    }
    Limit_Roi(roi);
    u32 w;
    u32 h;
    if (ctx->yuvRoiSel == 1) {
        w = ctx->imgWidth;
        h = ctx->imgHeight;
        ctx->weightRoi = *roi;
    } else {
        w = ctx->sensorWidth;
        h = ctx->sensorHeight;
    }
    // One grid cell is 2 * bw pixels wide. A width of 1920 gives bw = 30, so x = 4 lands on pixel
    // 240; the factor 2 keeps positions and sizes even.
    const u32 bw = w / 64;
    const u32 bh = h / 64;
    ae_stats_roi_t reg;
    if (roi->enable != 0) {
        reg = {static_cast<u8>(roi->enable == 1), static_cast<u16>(roi->x * 2 * bw), static_cast<u16>(roi->y * 2 * bh),
               static_cast<u16>(roi->w * 2 * bw), static_cast<u16>(roi->h * 2 * bh)};
    } else {
        // With the ROI off the register still describes the largest centred area divisible by 64.
        // A width of 1936 gives 1920 pixels at offset 8; dividing by 4 and then doubling keeps the
        // offset even.
        reg = {0, static_cast<u16>((w - 64 * bw) / 4 * 2), static_cast<u16>((h - 64 * bh) / 4 * 2),
               static_cast<u16>(64 * bw), static_cast<u16>(64 * bh)};
    }
    if (ctx->yuvRoiSel == 0)
        ctx->statsCtrl.rawRoiReg = reg;
    else
        ctx->statsCtrl.yuvRoiReg = reg;
    AE_LOG(LOG_LEVEL_CFG, "CID:%d, AE ROI[%d] update as, enable:%d, (%d, %d, %d, %d), ROI_Reg(%d, %d, %d, %d)",
           ctx->camId, ctx->yuvRoiSel, roi->enable, roi->x, roi->y, roi->w, roi->h, reg.x, reg.y, reg.w, reg.h);
}

void AE_Disable_YUV_ROI(ae_context_t *ctx)
{
    if (ctx == nullptr) return;
    // Each window is switched off yet spans the whole image.
    for (ae_stats_roi_t &w : ctx->statsCtrl.yuvWindow) w = {0, 0, 0, ctx->imgWidth, ctx->imgHeight};
}

// Gathers the frame's lumas into ctx->lumaSummary and, on logged frames, prints them. It is more
// than a report: the pre-combine calls can lower the black level, and with AE off it also runs the
// target step.
void AE_AvgY(ae_context_t *ctx)
{
    if (ctx == nullptr || ctx->pStats == nullptr) {
        AE_LOG(LOG_LEVEL_ERR, "Err, Invalid pAECtl params\n");
        return;
    }
    const u8 *stats = ctx->pStats;
    // 1. The four pre-combine lumas, without ISP gain, saturation bin 1023.
    u32 aepY[4];
    u32 aepSum[4];
    for (u32 i = 0; i < 4; i++) {
        u32 y = 0;
        aepSum[i] = 0;
        AE_Calc_Pre_Cmb_Stats_Y(ctx, i, &y, nullptr, nullptr, &aepSum[i], nullptr, 1023, 0);
        aepY[i] = Q12_To_Luma(y);
    }
    // 2. Histogram means.
    const u32 *r = AE_Hist_At(stats, AE_STATS_HIST_R);
    const u32 *g = AE_Hist_At(stats, AE_STATS_HIST_G);
    const u32 *b = AE_Hist_At(stats, AE_STATS_HIST_B);
    const u32 *h256 = AE_Hist_At(stats, AE_STATS_HIST_256);
    u64 cntR, cntG, cntB, cntAll, cnt256;
    const u32 meanR = static_cast<u32>(Hist_Mean(&r, 1, k_histBins, &cntR));
    const u32 meanG = static_cast<u32>(Hist_Mean(&g, 1, k_histBins, &cntG));
    const u32 meanB = static_cast<u32>(Hist_Mean(&b, 1, k_histBins, &cntB));
    const u32 *rgb[3] = {r, g, b};
    const u32 meanAll = static_cast<u32>(Hist_Mean(rgb, 3, k_histBins, &cntAll));
    const u32 mean256 = static_cast<u32>(Hist_Mean(&h256, 1, 256, &cnt256));
    // 3. While AE is off the target step keeps the lux index and targets current.
    if (ctx->aeEnable == 0) AE_Target_Calculation(ctx);
    // 4. The summary line.
    const bool logFrame = Log_Frame(ctx, 10);
    const u32 base = ctx->expBaseIdx > 3 ? 3 : ctx->expBaseIdx;
    if (logFrame) {
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d,FrameN:%6d(%6d),Exp:%4d,sensorGain:%6d,ispGain:%6d,Target:%4d,AEP0_3:(%4d,%4d,%4d,%4d),"
               "AAC_Hist(%4d,%4d,%4d),histRGBAll:%4d,YUV_AE:%4d, histSum(%7d,(%7d,%7d,%7d),%7d)",
               ctx->camId, ctx->frameNum, ctx->sofCount, ctx->actualLineCount[0], ctx->actualSensorGain[0],
               ctx->actualIspGain, ctx->finalTarget[base] >> 12, aepY[0], aepY[1], aepY[2], aepY[3], meanR, meanG,
               meanB, meanAll, mean256 * 4, aepSum[0], static_cast<u32>(cntR), static_cast<u32>(cntG),
               static_cast<u32>(cntB), static_cast<u32>(cnt256));
    }
    // 5. The summary record.
    ae_luma_summary_t &s = ctx->lumaSummary;
    // Times 4 takes 10-bit lumas to a 12-bit scale (1023 becomes 4092); the 256-bin mean needs
    // times 16 to match (255 becomes 4080).
    for (u32 i = 0; i < 4; i++) s.aepY[i] = aepY[i] * 4;
    s.centre.channel[0] = meanR * 4;
    s.centre.channel[1] = meanG * 4;
    s.centre.channel[2] = meanB * 4;
    s.histRgbAllY = meanAll * 4;
    s.yuvY = mean256 * 16;
    // 6. The centre blocks replace the histogram means.
    const u32 blk = ctx->pInput != nullptr ? ctx->pInput->blkTotalPixel : 0;
    s.centre.channel[0] = Centre_Mean(stats, AE_STATS_AAC_R, blk);
    s.centre.channel[1] = Centre_Mean(stats, AE_STATS_AAC_G, blk);
    s.centre.channel[2] = Centre_Mean(stats, AE_STATS_AAC_B, blk);
    // 7.
    if (logFrame) {
        AE_LOG(LOG_LEVEL_DBG, "Center of Picture Exposure Status: withoutIspGain_AAC_HistR/G/B(%4d,%4d,%4d)",
               s.centre.channel[0], s.centre.channel[1], s.centre.channel[2]);
    }
}

namespace {

// A stitched frame set is used only while the long exposure is the brighter: the skip count runs
// down first; a later exposure (histogram idx) brighter than the long one by over 4 starts a new
// skip. True when the frame is skipped. The line carries AE_State_Process, where the check runs.
bool Stitch_Skip(ae_context_t *ctx, u32 idx, const char *fmt, bool keepGain)
{
    // Stays off until a full round has set stitchChecked, so the first rounds are never skipped.
    if (ctx->stitchChecked == 0) return false;
    if (ctx->stitchSkipCnt != 0) {
        ctx->stitchSkipCnt--;
        // The caller has already counted this frame; zeroing makes the first frame after the skip
        // number 1 of a new round.
        ctx->stitchFrameCnt = 0;
        return true;
    }
    u32 yl = 0;
    u32 yx = 0;
    AE_Calc_Pre_Cmb_Stats_Y(ctx, 0, &yl, nullptr, nullptr, nullptr, nullptr, 1023, 0);
    AE_Calc_Pre_Cmb_Stats_Y(ctx, idx, &yx, nullptr, nullptr, nullptr, nullptr, 1023, 0);
    // The first test guards the unsigned difference. The margin is strict: against a long luma of
    // 100, a later one of exactly 104 passes and 104.5 starts a skip.
    if (yx > yl && yx - yl > 4 * AE_Q12_ONE) {
        if (Log_Check_Subgroup_Level(LOG_3A, LOG_3A_GROUP_AEC, LOG_LEVEL_INFO))
            Log_Print(LOG_3A, LOG_LEVEL_INFO, __FILE__, __LINE__, "AE_State_Process", fmt, ctx->camId, ctx->frameNum,
                      yl >> 12, yx >> 12, ctx->stitchSkipFrames);
        // The present frame is skipped as well, so a setting of 3 drops four frames in total.
        // Meanwhile stitchLine holds the long exposure's lines.
        ctx->stitchSkipCnt = ctx->stitchSkipFrames;
        ctx->stitchLine = static_cast<u16>(ctx->expNext[0].lineCount);
        if (keepGain) ctx->stitchGain = ctx->hdrSensorGain[0];
        return true;
    }
    ctx->stitchSkipCnt = 0;
    return false;
}

}  // namespace

// Runs the AE steps for one frame. Apart from the test-pattern exit, a frame goes through
// compensation, anti-banding and face metering before either the warm-up takeover or the exposure
// step of its HDR mode.
void AE_State_Process(ae_context_t *ctx)
{
    if (ctx == nullptr) return;
    // A sensor test pattern: only the luma summary, every frame.
    if (ctx->pInput != nullptr && ctx->pInput->senTestMode != 0) {
        AE_AvgY(ctx);
        return;
    }
    const tune_ae_params_t *t = ctx->pTuning;
    // 1. Luma compensation.
    AE_Update_Compensate_Parameter(ctx);
    // 2. Anti-banding.
    if (t != nullptr && t->autoFlickerDetect != 0) {
        // Detection pauses while the hold count runs down, one per frame; the frequency check
        // below still runs.
        if (ctx->adbHoldCnt == 0)
            AE_Adb_Frm_Proc(ctx);
        else
            ctx->adbHoldCnt--;
        // Remembering the applied frequency limits the table rebuild to actual changes. Clearing
        // aeStable marks AE as unsettled after the rebuild.
        if (t->antiFlickerFrequency != ctx->adbFreqApplied) {
            AE_Calc_Exposure_Table(ctx);
            ctx->adbFreqApplied = t->antiFlickerFrequency;
            ctx->aeStable = 0;
        }
    }
    // 3. Face metering.
    if (ctx->faceAeEnable == 1) {
        ctx->faceAeState = 1;
        AE_Set_Face_ROI(ctx);
        AE_Calc_Face_Y(ctx);
    }
    // 4. Warm-up: the first AE frame after creation only takes over the exposure in effect.
    if (ctx->warmUpCnt < 2) ctx->warmUpCnt++;
    if (ctx->warmUpCnt < 2) {
        ctx->hdrIspGain = ctx->actualIspGain;
        // The total gain goes with the lines, so the output reports the exposure in effect as a
        // whole rather than the lines in effect with the seeded gain.
        for (u32 e = 0; e < SW3A_EXP_NUM; e++) {
            ctx->expNext[e].lineCount = ctx->actualLineCount[e];
            ctx->hdrSensorGain[e] = ctx->actualSensorGain[e];
            // Sensor and ISP gain multiply in Q12: 8192 (2.0) times 6144 (1.5) gives 12288 (3.0).
            const u64 total = (static_cast<u64>(ctx->actualSensorGain[e]) * ctx->actualIspGain + 2048) >> 12;
            ctx->expNext[e].gain = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(total);
        }
    } else {
        // 5. Cadence by HDR mode.
        ctx->stitchFrameCnt++;
        bool skip = false;
        // A round of three frames: the first two hand out lines and gain of exposures 0 and 1, the
        // third computes new exposures and hands out exposure 2. Until the first computation has
        // set stitchConverged, frames 1 and 2 leave stitchLine and stitchGain alone.
        if (ctx->hdrMode == AE_HDR_STITCH3) {
            skip = Stitch_Skip(ctx, 2, "CID:%d,FrameN:%6d,avgY_L_S:(%4d, %4d),not L>M>S need skip %d frame,", false);
            if (!skip) {
                if (ctx->stitchFrameCnt == 1) {
                    if (ctx->stitchConverged == 1) {
                        ctx->stitchLine = static_cast<u16>(ctx->expNext[0].lineCount);
                        ctx->stitchGain = ctx->hdrSensorGain[0];
                    }
                } else if (ctx->stitchFrameCnt == 2) {
                    if (ctx->stitchConverged == 1) {
                        ctx->stitchLine = static_cast<u16>(ctx->expNext[1].lineCount);
                        ctx->stitchGain = ctx->hdrSensorGain[1];
                    }
                } else if (ctx->stitchFrameCnt >= 3) {
                    ctx->stitchFrameCnt = 0;
                    ctx->stitchConverged = 1;
                    AE_Target_Calculation(ctx);
                    AE_Smooth_Converge(ctx);
                    ctx->stitchChecked = 1;
                    // Read after the target and converge steps, so it takes what they leave in
                    // expNext[2].
                    ctx->stitchLine = static_cast<u16>(ctx->expNext[2].lineCount);
                    ctx->stitchGain = ctx->hdrSensorGain[2];
                }
            }
        } else if (ctx->hdrMode == AE_HDR_STITCH2) {
            // A round of two frames: the second computes and hands out exposure 0, the first of
            // the next round hands out exposure 1. stitchChecked is set only there, so the
            // brightness check starts one frame after that.
            skip = Stitch_Skip(ctx, 1, "CID:%d,FrameN:%6d,avgY_L_M:(%4d,%4d),L < M need skip %d frame", true);
            if (!skip) {
                if (ctx->stitchFrameCnt <= 1) {
                    if (ctx->stitchFrameCnt == 1 && ctx->stitchConverged == 1) {
                        ctx->stitchLine = static_cast<u16>(ctx->expNext[1].lineCount);
                        ctx->stitchGain = ctx->hdrSensorGain[1];
                        ctx->stitchConverged = 0;
                        ctx->stitchChecked = 1;
                    }
                } else {
                    ctx->stitchFrameCnt = 0;
                    ctx->stitchConverged = 1;
                    AE_Target_Calculation(ctx);
                    AE_Smooth_Converge(ctx);
                    ctx->stitchLine = static_cast<u16>(ctx->expNext[0].lineCount);
                    ctx->stitchGain = ctx->hdrSensorGain[0];
                }
            }
        } else if (ctx->hdrMode == AE_HDR_LINEAR || ctx->hdrMode == AE_HDR_DOL2 || ctx->hdrMode == AE_HDR_DOL3 ||
                   ctx->hdrMode == AE_HDR_DOL4) {
            // With targetCalcFrames = 4, counts 1 to 3 only update the smooth target and count 4
            // recalculates and restarts; 0 or 1 recalculates on each frame. Convergence runs
            // either way.
            if (ctx->stitchFrameCnt < ctx->targetCalcFrames) {
                AE_Update_Smooth_Target(ctx);
            } else {
                AE_Target_Calculation(ctx);
                ctx->stitchFrameCnt = 0;
            }
            AE_Smooth_Converge(ctx);
        }
    }
    // 6. Luma summary.
    if (Log_Frame(ctx, 5)) AE_AvgY(ctx);
}
