// AWB block statistics: block means, their points in the rotated log plane, luma and count weights,
// the light-area class, and the calibration-mesh weight.
#include <cstring>

#include "awb20_ctx.h"
#include "isp_uapi.h"

namespace {

// Qualified sum and count of a block word.
inline void Read_Block(const u8 *stats, u32 offset, u32 block, u32 *sum, u32 *count)
{
    // The statistics arrive as plain bytes, so the 64-bit word is copied out with memcpy, which
    // needs no alignment of the buffer.
    u64 w;
    memcpy(&w, stats + offset + block * sizeof(u64), sizeof(w));
    *sum = Isp_Stats_Aac_Qsum(w);
    *count = Isp_Stats_Aac_Count(w);
}

constexpr u32 k_statsR = offsetof(isp_stats_buf_t, aacR);
constexpr u32 k_statsG = offsetof(isp_stats_buf_t, aacG);
constexpr u32 k_statsB = offsetof(isp_stats_buf_t, aacB);

// The OTP triple of a class: H and A the A group, TL84 and CWF the TL84 group, the rest D65's.
const awb_gain_t &Otp_Of_Class(const awb_context_t *ctx, u32 cls)
{
    // Classes above 3 all fall through to triple 0.
    if (cls <= 1) return ctx->otpGain[2];
    if (cls <= 3) return ctx->otpGain[1];
    return ctx->otpGain[0];
}

// Sets the corrected means of block b, then derives its point and its two log ratios, which the
// mesh weight reads later.
void Block_Point(awb_context_t *ctx, u32 b, const awb_gain_t &t)
{
    // The gain counts 256 as 1.0: a mean of 400 with t.r = 320 gives 500. The product is 64-bit so
    // that it cannot wrap before the shift. G is the reference and stays as it is.
    ctx->otpR[b] = static_cast<u32>((static_cast<u64>(ctx->avgR[b]) * t.r) >> 8);
    ctx->otpG[b] = ctx->avgG[b];
    ctx->otpB[b] = static_cast<u32>((static_cast<u64>(ctx->avgB[b]) * t.b) >> 8);
    Rgb_To_Xryr_and_Ratio(ctx, ctx->otpR[b], ctx->otpG[b], ctx->otpB[b], &ctx->blockPoint[b], &ctx->logRG[b],
                          &ctx->logBG[b]);
}

// Bilinear lookup of a 15 x 15 mesh at (b, c) over ascending positions; 0 outside them.
u32 Mesh_Lookup(const u32 *rgPos, const u32 *bgPos, const u32 *mesh, u32 b, u32 c)
{
    // The upper bound is exclusive. Together with the searches below this gives rgPos[i - 1] <= b
    // < rgPos[i], and the same for c, so neither division meets a zero width.
    if (b < rgPos[0] || b >= rgPos[AWB_MESH_N - 1] || c < bgPos[0] || c >= bgPos[AWB_MESH_N - 1]) return 0;
    u32 i = 1, j = 1;
    while (i < AWB_MESH_N - 1 && !(b < rgPos[i])) i++;
    while (j < AWB_MESH_N - 1 && !(c < bgPos[j])) j++;
    // Fraction of the cell in 1/256 steps: b = 1050 between 1000 and 1200 gives (50 << 8) / 200 =
    // 64, a quarter of the way.
    const s32 wx = static_cast<s32>((static_cast<s32>(b - rgPos[i - 1]) << 8) / static_cast<s32>(rgPos[i] - rgPos[i - 1]));
    const s32 wy = static_cast<s32>((static_cast<s32>(c - bgPos[j - 1]) << 8) / static_cast<s32>(bgPos[j] - bgPos[j - 1]));
    // Rows of the mesh follow the RG position and columns the BG position. lo is taken along RG at
    // the lower BG column, hi at the upper one, and wy then blends the two.
    const u32 lo = Linear_Interp_3A(mesh[(i - 1) * AWB_MESH_N + j - 1], mesh[i * AWB_MESH_N + j - 1],
                                    static_cast<u32>(wx), 8);
    const u32 hi = Linear_Interp_3A(mesh[(i - 1) * AWB_MESH_N + j], mesh[i * AWB_MESH_N + j], static_cast<u32>(wx), 8);
    return Linear_Interp_3A(lo, hi, static_cast<u32>(wy), 8);
}

}  // namespace

void Rgb_To_Xryr_and_Ratio(const awb_context_t *ctx, u32 r, u32 g, u32 b, awb_point_t *point, u32 *ratioRG,
                           u32 *ratioBG)
{
    const u32 m = std::max(r, std::max(g, b));
    // Brings the channels to 1024 or less, the range used to index the table. One divisor serves
    // all three, so their ratios survive apart from rounding: a maximum of 3000 gives d = 3 and
    // becomes 1000.
    if (m > 1024) {
        const u32 d = (m >> 10) + 1;
        // Rounds to nearest, but truncates where adding d / 2 would wrap 32 bits.
        auto down = [d](u32 v) { return v > UINT32_MAX - d / 2 ? v / d : (v + d / 2) / d; };
        r = down(r);
        g = down(g);
        b = down(b);
    }
    // A difference of logs is the log of a ratio, so x stands for R/G and y for B/G, and overall
    // brightness cancels out.
    const s32 x = static_cast<s32>(LOG2_LUT[r]) - static_cast<s32>(LOG2_LUT[g]);
    const s32 y = static_cast<s32>(LOG2_LUT[b]) - static_cast<s32>(LOG2_LUT[g]);
    const s32 a = ctx->cosTheta * x + ctx->sinTheta * y;
    const s32 c = ctx->cosTheta * y - ctx->sinTheta * x;
    // Removes the 12 fraction bits of the sine and cosine. Non-negative values round to nearest
    // and negative ones truncate toward zero: 3000 gives 1, -3000 gives 0.
    point->x = Awb_S16(a >= 0 ? (a + 2048) >> 12 : a / 4096);
    point->y = Awb_S16(c >= 0 ? (c + 2048) >> 12 : c / 4096);
    // The ratios are the unrotated differences, offset to be stored unsigned: equal R and G give
    // 0xC000. Both pointers must be set, or neither ratio is written.
    if (ratioRG != nullptr && ratioBG != nullptr) {
        *ratioRG = static_cast<u32>(x + 0xC000);
        *ratioBG = static_cast<u32>(y + 0xC000);
    }
}

void Rgb_To_Xryr(const awb_context_t *ctx, u32 r, u32 g, u32 b, awb_point_t *point)
{
    Rgb_To_Xryr_and_Ratio(ctx, r, g, b, point, nullptr, nullptr);
}

// Must run before the mesh weight, which uses the log ratios and luma weights set here. A rejected
// block keeps its old avgR, avgB, point and ratios, so its zero lumaWeight is what marks them as
// stale.
void AWB_Statistic_Process(awb_context_t *ctx)
{
    const tune_awb_params_t *t = ctx->pTuning;
    // 1. Clear for the new cycle.
    memset(ctx->blockClass, AWB_CLASS_NONE, sizeof(ctx->blockClass));
    memset(ctx->zoneHit, 0, sizeof(ctx->zoneHit));
    memset(ctx->lightMean, 0, sizeof(ctx->lightMean));
    memset(ctx->lightWeight, 0, sizeof(ctx->lightWeight));
    memset(ctx->statGain, 0, sizeof(ctx->statGain));
    memset(ctx->lumaWeight, 0, sizeof(ctx->lumaWeight));
    memset(ctx->blockWeight, 0, sizeof(ctx->blockWeight));
    ctx->extraHitCount = 0;
    ctx->extraZoneCount = 0;
    ctx->extraWeightSum = 0;
    memcpy(ctx->specialGainWeightEff, ctx->specialGainWeight, sizeof(ctx->specialGainWeight));
    // 2. Minimum counts.
    const u32 p = (static_cast<u32>(t->awbDarkPrcThr) + t->awbSatPrcThr) * (ctx->pixelsPerBlock >> 2);
    // The thresholds are parts of 255 of a quarter block: 20 + 20 with 1024 pixels gives 40 * 256
    // / 255 = 40, and cfade 160. The minimum of 1 means an accepted block has counts of at least
    // 2, which keeps the divisors of the means above zero.
    const u32 cmin = p <= 254 ? 1 : p / 255;
    const u32 cfade = p <= 254 ? 4 : 4 * cmin;
    const u8 *stats = ctx->pStats;
    for (u32 b = 0; b < AWB_BLOCKS; b++) {
        u32 sr, cr, sg, cg, sb, cb;
        Read_Block(stats, k_statsR, b, &sr, &cr);
        Read_Block(stats, k_statsG, b, &sg, &cg);
        Read_Block(stats, k_statsB, b, &sb, &cb);
        // 3. Validity.
        if (!(cr > cmin && cg > cmin && cb > cmin) || ctx->roiMask[b] == 0) {
            ctx->avgG[b] = 0;
            ctx->lumaWeight[b] = 0;
            continue;
        }
        // 4. Means; G counts both G sites.
        ctx->avgR[b] = sr / cr;
        ctx->avgG[b] = cg < 2 ? 0 : sg / (cg / 2);
        ctx->avgB[b] = sb / cb;
        // 5. Luma and count weight.
        u32 v = 256;
        if (ctx->awbLumaWeightEnable != 0) {
            // Zero means unset here. The defaults also prevent a division by zero and a wrap of
            // size - 1.
            const u32 step = ctx->lumaLutStep != 0 ? ctx->lumaLutStep : 256;
            const u32 size = ctx->lumaLutSize != 0 ? ctx->lumaLutSize : 16;
            const u32 u = ctx->avgG[b] >> ctx->statShift;
            // With step 256, u = 700 lies between entries 2 and 3, at 512 and 768. Past the end of
            // the table both indices stop at the last entry.
            const u32 c = std::min(u / step, size - 1);
            const u32 d = std::min(c + 1, size - 1);
            v = std::min(256u, Interpolate_3A(u, c * step, d * step, ctx->lumaWeightLut[c], ctx->lumaWeightLut[d]));
        }
        // Fades the luma weight with the pixels counted, from v at a full block to 0 at cfade:
        // with 1024 pixels, cfade 160 and v = 256, a total of 592 gives 128.
        ctx->lumaWeight[b] = static_cast<u16>(Interpolate_3A(cr + cg + cb, ctx->pixelsPerBlock, cfade, v, 0));
        // 6. OTP correction and the point.
        Block_Point(ctx, b, ctx->otpGain[ctx->otpClass < 3 ? ctx->otpClass : 0]);
        // 7. Classification: every containing area counts, the last one wins.
        for (u32 k = 0; k < AWB_LIGHT_NUM; k++) {
            if (Awb_In_Area(ctx->blockPoint[b], ctx->area[k])) {
                ctx->blockClass[b] = static_cast<u8>(k);
                // Areas may overlap, so the hits can add up to more than the number of blocks.
                ctx->zoneHit[k]++;
            }
        }
        // The class comes from the point under the otpClass triple. Step 8 may replace the point
        // and ratios, but class and hits stay as decided here.
        const u32 cls = ctx->blockClass[b];
        // A block keeps all of its weight for its own light until the shrink step refines the
        // share, so lights without a shrink row still collect weight.
        if (cls < AWB_LIGHT_NUM) ctx->blockShare[b] = {0, static_cast<u8>(cls), 256};
        // 8. Re-correction with the triple of the block's own class.
        if (ctx->otpValid != 0 && cls != ctx->otpClass) Block_Point(ctx, b, Otp_Of_Class(ctx, cls));
    }
}

void AWB_Statistic_Calc_Mesh_Weight(awb_context_t *ctx)
{
    const cal_awb_mesh_t &m = ctx->mesh;
    for (u32 b = 0; b < AWB_BLOCKS; b++) {
        // Skipped blocks keep the zero blockWeight set by AWB_Statistic_Process.
        if (ctx->lumaWeight[b] == 0) continue;
        u32 f = Mesh_Lookup(ctx->log2RGPos, ctx->log2BGPos, m.calWbRgbGWeightMesh, ctx->logRG[b], ctx->logBG[b]);
        if (m.extraLightNum != 0) {
            const u32 e = Mesh_Lookup(ctx->extraGrid[0], ctx->extraGrid[1], m.calWbExtraLightMesh, ctx->logRG[b],
                                      ctx->logBG[b]);
            // The larger weight wins, so a block outside one mesh can still count through the
            // other.
            f = std::max(f, e);
        }
        const u64 fw = static_cast<u64>(f) * ctx->lumaWeight[b];
        // A luma weight of 256 leaves f unchanged: 200 * 256 >> 8 = 200. Products from 65536 up
        // would not fit the byte and become 255.
        ctx->blockWeight[b] = fw < 65536 ? static_cast<u8>(fw >> 8) : 255;
    }
}

s32 AWB_Set_ROI(awb_context_t *ctx)
{
    if (ctx == nullptr) return RET_BAD_VALUE;
    awb_roi_t &cur = ctx->roi;
    awb_roi_t req = ctx->reqRoi;
    const bool changed = req.x != cur.x || req.y != cur.y || req.w != cur.w || req.h != cur.h;
    if (changed) {
        ctx->roiChanged = 1;
        // Cuts the width at the grid edge: a start at AWB_GRID - 4 with width 10 keeps 4. A start
        // outside the grid is stored uncut, and the loop bounds below then leave the mask empty.
        if (req.x < AWB_GRID && req.x + req.w > AWB_GRID) req.w = AWB_GRID - req.x;
        if (req.y < AWB_GRID && req.y + req.h > AWB_GRID) req.h = AWB_GRID - req.y;
        cur = req;
    }
    // roiChanged is not cleared here, so a region changed while manual ROI was off still reaches
    // the mask once it is on, if the flag is still set.
    if (ctx->awbManualRoiEnable == 1 && (changed || ctx->roiChanged != 0)) {
        memset(ctx->roiMask, 0, sizeof(ctx->roiMask));
        for (u32 r = cur.y; r < cur.y + cur.h && r < AWB_GRID; r++)
            for (u32 c = cur.x; c < cur.x + cur.w && c < AWB_GRID; c++) ctx->roiMask[r * AWB_GRID + c] = 1;
        AWB_LOG(LOG_LEVEL_CFG, "CID:%d, AWB ROI update as(%d, %d, %d, %d)", ctx->cid, cur.x, cur.y, cur.w, cur.h);
    }
    // Runs on each call while AWB is enabled, whether or not the region changed, and after the
    // mask update so that it sees the new region.
    if (ctx->awbEnable != 0) AWB_Calculation(ctx);
    return RET_OK;
}
