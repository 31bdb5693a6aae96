// The AWB calculation cycle: statistics stage (mesh and areas by lux, block statistics), block-weight
// stage (mesh weights, Y limits) and estimation stage (grey world, zones, per-light means,
// preference zones, mixing, colour temperature, history, preference gains).
#include <cstring>

#include "awb20_ctx.h"

namespace {

// Tied to the step of 5 that Table_Event adds to lastLux to force a rescale: if this limit grows
// to 5 or more, that step no longer exceeds it.
constexpr u32 k_luxMeshStep = 4;  // a lux move of at most this keeps the mesh and the areas

// Index of the lux window columns (luxStart, luxEnd, luxBuf) in each table's rows.
template <typename T>
u32 Row_Lux_Weight(const T &table, u32 row, u32 first, u32 lux)
{
    // The three window words must be adjacent, starting at column first. Callers treat the result
    // as a weight out of 256, with 0 for a lux outside the window.
    return AWB_Window_Weight(lux, Awb_Param(table, row, first), Awb_Param(table, row, first + 1),
                             Awb_Param(table, row, first + 2));
}

// True when the lux index lies strictly inside a zone row's outer window.
bool Lux_Open(u32 lux, u32 start, u32 end, u32 buf)
{
    // Stops at 0 when the buffer is wider than the start value; the unsigned subtraction would
    // wrap and close the window.
    const u32 lo = start > buf ? start - buf : 0;
    // Both ends are excluded: start 100, end 200 and buffer 20 open the row for lux 81 to 219.
    return lo < lux && lux < end + buf;
}

// All four edges are included, and top is the larger y. A rectangle with its edges in the wrong
// order contains no point.
bool In_Rect(awb_point_t p, s32 left, s32 right, s32 top, s32 bot)
{
    return left <= p.x && p.x <= right && bot <= p.y && p.y <= top;
}

// Interpolation between two signed 16-bit coordinates: both are lifted into the unsigned range so
// that the comparison keeps their order across zero.
u32 Interpolate_S16(s32 x, s32 x0, s32 x1, u32 y0, u32 y1)
{
    // For instance -5 becomes 32763 and 3 becomes 32771, so the unsigned comparison still sees the
    // first as smaller.
    return Interpolate_3A(static_cast<u32>(x + 0x8000), static_cast<u32>(x0 + 0x8000), static_cast<u32>(x1 + 0x8000),
                          y0, y1);
}

// Chooses the calibration mesh by lux: the low one up to the first threshold, the high one from
// the second, a blend between them. meshState records 0, 2 or 1 for these, so the copying is done
// on a change of state and not on each call.
void Select_Mesh(awb_context_t *ctx, u32 lux)
{
    const cal_wb_params_t *cal = ctx->calibWb;
    const u32 thr0 = cal->calWBLuxThr[0], thr1 = cal->calWBLuxThr[1];
    if (lux <= thr0) {
        if (ctx->meshState != 0) {
            ctx->mesh = cal->awbMeshLow;
            ctx->meshState = 0;
            AWB_Refresh_Mesh_Positions(ctx);
        }
    } else if (lux >= thr1) {
        if (ctx->meshState != 2) {
            ctx->mesh = cal->awbMeshHigh;
            ctx->meshState = 2;
            AWB_Refresh_Mesh_Positions(ctx);
        }
    } else if (ctx->meshState != 1) {
        // Blend position in 1/1024: thresholds 100 and 300 with lux 150 give 50 * 1024 / 200 =
        // 256, a quarter of the way to the high mesh. The divisor cannot be zero here, because lux
        // lies strictly between the thresholds.
        const u32 w = Awb_Div_Round((lux - thr0) * 1024, thr1 - thr0);
        const cal_awb_mesh_t &lo = cal->awbMeshLow, &hi = cal->awbMeshHigh;
        cal_awb_mesh_t &m = ctx->mesh;
        for (u32 i = 0; i < AWB_MESH_N; i++) {
            m.calWbRGPos[i] = Linear_Interp_3A(lo.calWbRGPos[i], hi.calWbRGPos[i], w, 10);
            m.calWbBGPos[i] = Linear_Interp_3A(lo.calWbBGPos[i], hi.calWbBGPos[i], w, 10);
        }
        for (u32 i = 0; i < AWB_MESH_N * AWB_MESH_N; i++) {
            m.calWbRgbGWeightMesh[i] = Linear_Interp_3A(lo.calWbRgbGWeightMesh[i], hi.calWbRgbGWeightMesh[i], w, 10);
            m.calWbColorTempMesh[i] = Linear_Interp_3A(lo.calWbColorTempMesh[i], hi.calWbColorTempMesh[i], w, 10);
        }
        // Blended when both calibrations carry an extra light; with one of them missing there is
        // no second mesh to blend with.
        if (lo.extraLightNum != 0 && hi.extraLightNum != 0)
            for (u32 i = 0; i < AWB_MESH_N * AWB_MESH_N; i++)
                m.calWbExtraLightMesh[i] = Linear_Interp_3A(lo.calWbExtraLightMesh[i], hi.calWbExtraLightMesh[i], w, 10);
        ctx->meshState = 1;
        // The logarithmic positions are derived from the mesh, so each change of the mesh has to
        // be followed by this call.
        AWB_Refresh_Mesh_Positions(ctx);
    }
}

// Moves the edges of the light-source areas by the rows whose lux window is open. Each result is
// computed from baseArea, so repeated calls do not add up; if two rows name the same light, the
// later one decides.
void Scale_Areas(awb_context_t *ctx, u32 lux)
{
    const auto &t = ctx->pTuning->awbLightSourceAreaScale;
    for (u32 r = 0; r < Awb_Rows(t); r++) {
        const u32 w = Row_Lux_Weight(t, r, 2, lux);
        const u32 k = Awb_Param(t, r, 1);
        // Besides disabled and closed rows, a light index past the last area is skipped, which
        // keeps the array accesses below in range.
        if (Awb_Param(t, r, 0) == 0 || w == 0 || k >= AWB_LIGHT_NUM) continue;
        const awb_area_t &b = ctx->baseArea[k];
        awb_area_t &a = ctx->area[k];
        const s32 hx = (b.right - b.left) >> 1, hy = (b.top - b.bot) >> 1;
        const s32 cx = b.left + hx, cy = b.bot + hy;
        // Fades the scale in with the lux weight, 256 meaning unchanged. A scale of 384 at weight
        // 128 gives 256 + 64 = 320, and 128 gives 256 - 64 = 192. The two branches keep the
        // unsigned difference from going below zero.
        auto eff = [w](u32 scale) -> s32 {
            return scale <= 256 ? static_cast<s32>(256 - (((256 - scale) * w) >> 8))
                                : static_cast<s32>(256 + (((scale - 256) * w) >> 8));
        };
        const s32 sl = eff(Awb_Param(t, r, 5)), sr = eff(Awb_Param(t, r, 6));
        const s32 st = eff(Awb_Param(t, r, 7)), sb = eff(Awb_Param(t, r, 8));
        // Not each edge may move for each light: light 2 moves its top alone, light 6 its left,
        // top and bottom. An edge that is not selected keeps its value even if the row holds a
        // scale for it.
        const bool left = k == 5 || k == 6;
        const bool right = k == 0 || k == 1 || k == 3;
        const bool top = k == 0 || k == 2 || k == 4 || k == 6;
        const bool bot = k == 1 || k == 3 || k == 5 || k == 6;
        if (left) a.left = Awb_S16(cx - ((hx * sl) >> 8));
        // Edges move relative to the centre of the base area: a base from -100 to 100 with scale
        // 320 gets its right edge at 100 * 320 / 256 = 125.
        if (right) a.right = Awb_S16(cx + ((hx * sr) >> 8));
        if (top) a.top = Awb_S16(cy + ((hy * st) >> 8));
        if (bot) a.bot = Awb_S16(cy - ((hy * sb) >> 8));
    }
}

// Tolerates a missing input by printing 0 for its values. The CaliIdx item shows meshState: 0 low,
// 1 blended, 2 high.
void Stage_Log(const awb_context_t *ctx, u32 stage)
{
    const awb_input_t *in = ctx->pInput;
    AWB_LOG_FRAME(ctx, LOG_LEVEL_INFO,
                  "CID:%d,FrameN:%6d,Stage[%d],lux:%4d,faceAwb:%d,PrevG(%4d,%4d,%4d),currG(%4d,%4d,%4d),RG_BG:(%4d,%4d),"
                  "W:(%5d),ExCnt:%3d,ltmGain:%6d,CaliIdx:%d,CT:%d",
                  ctx->cid, ctx->frameN, stage, in != nullptr ? in->luxIdx : 0, ctx->faceAwbParam.enable,
                  ctx->prevGain.r, ctx->prevGain.g, ctx->prevGain.b, ctx->calcGain.r, ctx->calcGain.g, ctx->calcGain.b,
                  0, 0, 0, 0, in != nullptr ? in->ltmTotalGain : 0, ctx->meshState, ctx->colorTemp);
}

}  // namespace

// Recomputes the logarithmic axis positions from ctx->mesh. Select_Mesh calls it after each mesh
// change; without it the block weighting would work with the axes of the former mesh.
void AWB_Refresh_Mesh_Positions(awb_context_t *ctx)
{
    const cal_awb_mesh_t &m = ctx->mesh;
    for (u32 i = 0; i < AWB_MESH_N; i++) {
        ctx->log2RGPos[i] = static_cast<u32>(Log2_Fixed_To_Fixed(m.calWbRGPos[i], 0, 12));
        ctx->log2BGPos[i] = static_cast<u32>(Log2_Fixed_To_Fixed(m.calWbBGPos[i], 0, 12));
    }
    if (m.extraLightNum != 0) {
        for (u32 i = 0; i < AWB_MESH_N; i++) {
            // The grid around the extra light has a spacing of 30 and its node 7 on the light
            // itself, as -210 + 30 * 7 is 0.
            ctx->extraGrid[0][i] = static_cast<u32>(Log2_Fixed_To_Fixed(m.calWbExtraLight[0] - 210 + 30 * i, 0, 12));
            ctx->extraGrid[1][i] = static_cast<u32>(Log2_Fixed_To_Fixed(m.calWbExtraLight[1] - 210 + 30 * i, 0, 12));
        }
    }
}

// First stage of the cycle. It brings mesh, areas and interpolated words in line with the lux,
// then hands over to the block statistics. AWB_Calculation has checked pInput and pStats before
// calling.
void AWB_Statistics_Stage(awb_context_t *ctx)
{
    const u32 lux = ctx->pInput->luxIdx;
    const u32 d = lux > ctx->lastLux ? lux - ctx->lastLux : ctx->lastLux - lux;
    // lastLux moves when the step is exceeded and not before, so a slow drift adds up: from 100, a
    // lux of 103 changes nothing and 105 triggers the update.
    if (d > k_luxMeshStep) {
        ctx->lastLux = static_cast<u16>(lux);
        Select_Mesh(ctx, lux);
        Scale_Areas(ctx, lux);
    }
    // With manual parameters the words written by the events must survive, so the tables are left
    // alone. The lookup uses lastLux, the same lux the mesh and the areas were last checked
    // against.
    if (ctx->manualSetParam != 1) {
        const tune_awb_params_t *t = ctx->pTuning;
        Awb_Table_At(ctx->lightSourceProb, t->awbLightsourceProb, ctx->lastLux);
        Awb_Table_At(ctx->specialGain, t->awbSpecialGain, ctx->lastLux);
        Awb_Table_At(ctx->specialGainWeight, t->awbSpecialGainWeight, ctx->lastLux);
        Awb_Table_At(ctx->lumaWeightLut, t->awbLumaWeightLut, ctx->lastLux);
    }
    // Comes last so that it works with the areas and words set above.
    AWB_Statistic_Process(ctx);
}

// Pulls blocks that lie too near the outer Y edge of their light's area back to a limit line and
// lowers their weight. For each light one row applies, the one with the largest lux weight.
void AWB_Limit_Statistics(awb_context_t *ctx)
{
    const auto &t = ctx->pTuning->awbStatisticsShift;
    const u32 lux = ctx->pInput->luxIdx;
    u32 maxW[AWB_LIGHT_NUM] = {}, bestRow[AWB_LIGHT_NUM] = {}, limitY[AWB_LIGHT_NUM] = {};
    for (u32 r = 0; r < Awb_Rows(t); r++) {
        const u32 k = Awb_Param(t, r, 1);
        if (k >= AWB_LIGHT_NUM) continue;
        const u32 w = Row_Lux_Weight(t, r, 2, lux);
        // A tie keeps the earlier row. The enable word is not looked at here but in the block
        // loop, so a disabled row with the largest weight switches the limit off for its light.
        if (w == 0 || w <= maxW[k]) continue;
        maxW[k] = w;
        bestRow[k] = r;
        const s32 height = ctx->area[k].top - ctx->area[k].bot;
        // Depth of the limited band as a share of the area height in 1/256: height 200 and
        // parameter 64 give 50.
        limitY[k] = static_cast<u32>((static_cast<s32>(Awb_Param(t, r, 5)) * height) >> 8);
    }
    AWB_LOG_FRAME(ctx, LOG_LEVEL_INFO, "CID:%d,FrameN:%d,PreviousGain(%d,%d,%d),limitY[0-6]:%d, %d, %d, %d, %d, %d, %d",
                  ctx->cid, ctx->frameN, ctx->prevGain.r, ctx->prevGain.g, ctx->prevGain.b, limitY[0], limitY[1],
                  limitY[2], limitY[3], limitY[4], limitY[5], limitY[6]);
    for (u32 b = 0; b < AWB_BLOCKS; b++) {
        u32 w = ctx->blockWeight[b];
        const u32 k = ctx->blockClass[b];
        if (w == 0 || k >= AWB_LIGHT_NUM || maxW[k] == 0 || Awb_Param(t, bestRow[k], 0) == 0) continue;
        const s32 y = ctx->blockPoint[b].y;
        const s32 L = static_cast<s32>(limitY[k]);
        const u32 reduce = Awb_Param(t, bestRow[k], 6);
        s32 lim;
        u32 t3;
        // For lights 1, 3 and 5 the band lies at the bottom of the area, for the others at the
        // top. Blocks outside the band keep their point and weight.
        if (k == 1 || k == 3 || k == 5) {
            lim = ctx->area[k].bot + L;
            if (y > lim) continue;
            // Rises from 32 on the limit line to 128 at a distance of L, the edge of the area.
            t3 = Interpolate_3A(static_cast<u32>(lim - y), 0, static_cast<u32>(L), 32, 128);
        } else {
            lim = ctx->area[k].top - L;
            if (y < lim) continue;
            t3 = Interpolate_3A(static_cast<u32>(y - lim), 0, static_cast<u32>(L), 32, 128);
        }
        ctx->blockPoint[b].y = Awb_S16(lim);
        // The factors reach 128, 256 and 256, together 2 to the power of 23, so at full scale the
        // cut equals the weight. With weight 100 on the limit line, 32 * 256 * 100 * 256 >> 23
        // takes off 25.
        const u32 cut = (t3 * reduce * w * maxW[k]) >> 23;
        w = cut >= w ? 0 : w - cut;
        ctx->blockWeight[b] = static_cast<u8>(w);
    }
}

// Second stage. The limit step lowers weights already held in blockWeight, so the mesh weighting
// has to come first.
void AWB_Block_Weight_Stage(awb_context_t *ctx)
{
    AWB_Statistic_Calc_Mesh_Weight(ctx);
    AWB_Limit_Statistics(ctx);
}

// Averages the points of the blocks into grayWorldPoint and converts that point to a gain. If
// either coordinate sum is zero the point keeps its former value.
void AWB_Gray_World(awb_context_t *ctx)
{
    s64 sx = 0, sy = 0, sw = 0, swx = 0, swy = 0;
    for (u32 b = 0; b < AWB_BLOCKS; b++) {
        const awb_point_t p = ctx->blockPoint[b];
        const s64 w = ctx->blockWeight[b];
        sx += p.x;
        sy += p.y;
        sw += w;
        swx += w * p.x;
        swy += w * p.y;
    }
    // The divisor is fixed at 1024. Positive sums are rounded and negative ones cut towards zero:
    // 1536 gives 2, -1536 gives -1.
    auto mean = [](s64 s) -> s16 { return Awb_S16(static_cast<s32>(s >= 0 ? (s + 512) >> 10 : s / 1024)); };
    if (sx != 0 && sy != 0) {
        ctx->grayWorldPoint = {mean(sx), mean(sy)};
        Xryr_To_Gain(ctx->cosTheta, ctx->sinTheta, ctx->rotNorm, ctx->grayWorldPoint.x, ctx->grayWorldPoint.y,
                     &ctx->grayWorldGain);
    }
    if (sw != 0 && swx != 0 && swy != 0)
        Xryr_To_Gain(ctx->cosTheta, ctx->sinTheta, ctx->rotNorm, ctx->grayWorldPoint.x, ctx->grayWorldPoint.y,
                     &ctx->grayWorldGain);
}

// Adds up the hits of the light sources. The result is a number of blocks, not a percentage, and
// leaves out the detect zones stored after the lights.
u32 AWB_White_Point_Prc(const awb_context_t *ctx)
{
    u32 s = 0;
    for (u32 k = 0; k < AWB_LIGHT_NUM; k++) s += ctx->zoneHit[k];
    return s;
}

void AWB_Detect_Color_Zone(awb_context_t *ctx)
{
    // Staged for later steps of the same cycle; AWB_Enqueue_Valid_Info compares it with its
    // threshold.
    ctx->staging.whitePointPrc = AWB_White_Point_Prc(ctx);
    for (u32 k = 0; k < AWB_LIGHT_NUM; k++) {
        if (ctx->zoneHit[k] > 11) {
            const awb_area_t &a = ctx->area[k];
            AWB_LOG_FRAME(ctx, LOG_LEVEL_INFO, "CID:%d,zone[%d](%4d,%4d,%4d,%4d) hitPcent:%3d%%, hitCount:%4d", ctx->cid,
                          k, a.left, a.right, a.top, a.bot, (ctx->zoneHit[k] * 100) >> 10, ctx->zoneHit[k]);
        }
    }
    const auto &t = ctx->pTuning->awbDetectZone;
    const u32 lux = ctx->pInput->luxIdx;
    // The hit counts hold ten detect zones: rows beyond them are not read.
    const u32 rows = std::min(Awb_Rows(t), AWB_ZONE_ROWS_MAX);
    for (u32 j = 0; j < rows; j++) {
        if (Awb_Param(t, j, 0) == 0 || !Lux_Open(lux, Awb_Param(t, j, 1), Awb_Param(t, j, 2), Awb_Param(t, j, 3)))
            continue;
        // The edges may be negative, so they are taken from the row as signed numbers; the level
        // and lux words go through Awb_Param.
        const s32 left = static_cast<s32>(t.rows[j].params[7]), right = static_cast<s32>(t.rows[j].params[8]);
        const s32 top = static_cast<s32>(t.rows[j].params[9]), bot = static_cast<s32>(t.rows[j].params[10]);
        u32 sum = 0, count = 0;
        for (u32 b = 0; b < AWB_BLOCKS; b++) {
            if (!In_Rect(ctx->blockPoint[b], left, right, top, bot)) continue;
            // statShift brings the green average to the scale of the row's level limits before the
            // comparison.
            const u32 g = AWB_Window_Weight(ctx->avgG[b] >> ctx->statShift, Awb_Param(t, j, 4), Awb_Param(t, j, 5),
                                            Awb_Param(t, j, 6));
            sum += g;
            if (g != 0) count++;
        }
        // Green and lux weight each reach 256, so the shift by 16 turns the sum back into blocks:
        // 100 fully weighted blocks at full lux weight give 100.
        const u32 hit = (sum * Row_Lux_Weight(t, j, 1, lux)) >> 16;
        // The detect zones follow the seven light sources in zoneHit, so row 0 is entry 7.
        // AWB_Mislead_Color_Zone reads these entries and has to run afterwards.
        ctx->zoneHit[7 + j] = static_cast<u16>(hit);
        if (ctx->zoneHit[7 + j] > 11)
            AWB_LOG_FRAME(ctx, LOG_LEVEL_INFO,
                          "CID:%d,zone[%d](%4d,%4d,%4d,%4d) hitPcent:%3d%%, hitCount:%4d,gLevelWeightSum:%6d", ctx->cid,
                          7 + j, left, right, top, bot, (ctx->zoneHit[7 + j] * 100) >> 10, ctx->zoneHit[7 + j], sum);
        (void)count;
    }
}

// Lowers the weight of blocks inside a row's rectangle once a reference zone has enough hits. The
// cut grows with the hits, the lux window and the block's green level.
void AWB_Mislead_Color_Zone(awb_context_t *ctx)
{
    const auto &t = ctx->pTuning->awbMisleadColorZone;
    const u32 lux = ctx->pInput->luxIdx;
    const u32 rows = std::min(Awb_Rows(t), AWB_ZONE_ROWS_MAX);
    for (u32 j = 0; j < rows; j++) {
        const u32 start = Awb_Param(t, j, 2), end = Awb_Param(t, j, 3), buf = Awb_Param(t, j, 4);
        if (Awb_Param(t, j, 0) == 0 || !Lux_Open(lux, start, end, buf)) continue;
        const u32 lo = start > buf ? start - buf : 0;
        // References 0 to 6 are light sources and 7 to 10 the first four detect zones; larger
        // values are taken as 10.
        const u32 h = ctx->zoneHit[std::min(Awb_Param(t, j, 1), 10u)];
        const u32 thr = Awb_Param(t, j, 8), thrBuf = Awb_Param(t, j, 9);
        // Start of the hit ramp. It is held at 0 when the buffer exceeds the threshold, to avoid
        // an unsigned wrap.
        const u32 hitLo = thr > thrBuf ? thr - thrBuf : 0;
        if (h <= hitLo) continue;
        u32 luxW;
        if (lux <= start)
            luxW = Interpolate_3A(lux, lo, start, 0, 256);
        else if (lux <= end)
            luxW = 256;
        else
            luxW = Interpolate_3A(lux, end, end + buf, 256, 0);
        const u32 hitW = Interpolate_3A(h, hitLo, thr, 0, 256);
        // Two weights of 256 give 1024 here. Together with a green weight of 256 this makes the 2
        // to the power of 18 removed in the block loop, so full strength cuts the whole weight.
        const u32 s = (hitW * luxW) >> 6;
        const s32 left = t.rows[j].params[10], right = t.rows[j].params[11];
        const s32 top = t.rows[j].params[12], bot = t.rows[j].params[13];
        u32 hits = 0, gSum = 0;
        for (u32 b = 0; b < AWB_BLOCKS; b++) {
            const u32 w = ctx->blockWeight[b];
            if (w == 0 || !In_Rect(ctx->blockPoint[b], left, right, top, bot)) continue;
            const u32 g = AWB_Window_Weight(ctx->avgG[b] >> ctx->statShift, Awb_Param(t, j, 5), Awb_Param(t, j, 6),
                                            Awb_Param(t, j, 7));
            if (g == 0) continue;
            // Weight 80 with s 512 and g 256 loses half of itself, 40. Rows act one after another
            // on the reduced weight, and a block that has reached 0 is skipped by later rows.
            const u32 cut = static_cast<u32>((static_cast<u64>(w) * s * g) >> 18);
            ctx->blockWeight[b] = static_cast<u8>(cut >= w ? 0 : w - cut);
            hits++;
            gSum += g;
        }
        if (hits != 0)
            AWB_LOG_FRAME(ctx, LOG_LEVEL_INFO, "CID:%d,zone[%d](%4d,%4d,%4d,%4d) hit count:%4d, gLevelWeightSum:%d",
                          ctx->cid, j, left, right, top, bot, hits, gSum);
    }
}

// Assigns the blocks to light sources and lets those near the border of an area share their weight
// with the neighbouring light. Unlike in the other tables, the row number itself is the light
// index, so the order of the rows matters.
void AWB_Shrink_Classify(awb_context_t *ctx)
{
    const auto &t = ctx->pTuning->awbShrinkParam;
    const u32 rows = std::min(Awb_Rows(t), AWB_LIGHT_NUM);
    // Without valid rows the classes and shares from the earlier stages stay in force.
    if (rows == 0) return;
    // Starts from the full areas, so that a light with a disabled row, or with none, has an
    // unshrunk area.
    memcpy(ctx->shrunkArea, ctx->area, sizeof(ctx->area));
    for (u32 j = 0; j < rows; j++) {
        const bool enabled = Awb_Param(t, j, 0) != 0;
        awb_area_t &s = ctx->shrunkArea[j];
        if (enabled) {
            auto shrink = [](s16 &edge, u32 ratio) {
                // Scales the coordinate towards zero, not towards the centre of the area: with
                // ratio 64 an edge at 200 moves to 150 and one at -200 to -150.
                if (ratio != 0) edge = Awb_S16((edge * static_cast<s32>(256 - ratio)) >> 8);
            };
            shrink(s.left, Awb_Param(t, j, 2));
            shrink(s.right, Awb_Param(t, j, 3));
            shrink(s.top, Awb_Param(t, j, 4));
            shrink(s.bot, Awb_Param(t, j, 5));
        }
        const awb_area_t &a = ctx->area[j];
        // Neighbouring lights on the left, right, top and bottom side. A number past the last
        // light means no neighbour, which the two helpers below test before they index the areas.
        const u32 nb[4] = {Awb_Param(t, j, 6), Awb_Param(t, j, 7), Awb_Param(t, j, 8), Awb_Param(t, j, 9)};
        for (u32 b = 0; b < AWB_BLOCKS; b++) {
            const awb_point_t p = ctx->blockPoint[b];
            if (!Awb_In_Area(p, a)) continue;
            // Where areas overlap, the later row takes over class and share, while the hit is
            // counted for both lights.
            ctx->blockClass[b] = static_cast<u8>(j);
            ctx->zoneHit[j]++;
            // Default is the full weight of 256 for the own light, with nothing shared.
            ctx->blockShare[b] = {0, static_cast<u8>(j), 256};
            if (!enabled) continue;
            auto rowsY = [&](u32 n) {
                return n < AWB_LIGHT_NUM && ctx->area[n].bot < p.y && p.y < ctx->area[n].top;
            };
            auto rowsX = [&](u32 n) {
                return n < AWB_LIGHT_NUM && ctx->area[n].left < p.x && p.x < ctx->area[n].right;
            };
            // Between the shrunk and the full edge the own share falls from 256 to 128. With edges
            // at -150 and -200, a block at -175 keeps 192 and passes 64 to the neighbour. The
            // first matching side wins, so a block in a corner shares with one light.
            if (p.x < s.left && rowsY(nb[0]))
                ctx->blockShare[b] = {1, static_cast<u8>(nb[0]), Interpolate_S16(p.x, a.left, s.left, 128, 256)};
            else if (p.x > s.right && rowsY(nb[1]))
                ctx->blockShare[b] = {1, static_cast<u8>(nb[1]), Interpolate_S16(p.x, a.right, s.right, 128, 256)};
            else if (p.y > s.top && rowsX(nb[2]))
                ctx->blockShare[b] = {1, static_cast<u8>(nb[2]), Interpolate_S16(p.y, a.top, s.top, 128, 256)};
            else if (p.y < s.bot && rowsX(nb[3]))
                ctx->blockShare[b] = {1, static_cast<u8>(nb[3]), Interpolate_S16(p.y, a.bot, s.bot, 128, 256)};
        }
    }
}

// Computes the weighted mean point of each light from block weights, classes and shares. The
// coordinate sums start at zero here but lightWeight is added to, so it has to be zero on entry
// for the division to fit.
void AWB_Light_Mean(awb_context_t *ctx)
{
    s64 sx[AWB_LIGHT_NUM] = {}, sy[AWB_LIGHT_NUM] = {};
    for (u32 b = 0; b < AWB_BLOCKS; b++) {
        const u32 w = ctx->blockWeight[b];
        const u32 c = ctx->blockClass[b];
        if (w == 0 || c >= AWB_LIGHT_NUM) continue;
        const awb_block_share_t &s = ctx->blockShare[b];
        const awb_point_t p = ctx->blockPoint[b];
        const u32 a = (s.weight * w) >> 8;
        ctx->lightWeight[c] += a;
        sx[c] += static_cast<s64>(a) * p.x;
        sy[c] += static_cast<s64>(a) * p.y;
        if (s.shared == 1 && s.sharedLight < AWB_LIGHT_NUM) {
            // The remainder goes to the neighbour: weight 100 with share 192 splits into 75 and
            // 25. The minimum keeps the difference from wrapping for a share above 256.
            const u32 o = ((256 - std::min(s.weight, 256u)) * w) >> 8;
            ctx->lightWeight[s.sharedLight] += o;
            sx[s.sharedLight] += static_cast<s64>(o) * p.x;
            sy[s.sharedLight] += static_cast<s64>(o) * p.y;
        }
    }
    ctx->totalLightWeight = 0;
    for (u32 k = 0; k < AWB_LIGHT_NUM; k++) {
        const s64 w = ctx->lightWeight[k];
        // A light without weight keeps its former mean, which also avoids a division by zero.
        // Readers test lightWeight before they use the mean.
        if (w != 0) ctx->lightMean[k] = {Awb_S16(static_cast<s32>(sx[k] / w)), Awb_S16(static_cast<s32>(sy[k] / w))};
        ctx->totalLightWeight += ctx->lightWeight[k];
    }
}

// Shifts the mean of a light towards a preferred position, blended by the row's lux weight. It
// works on the means left by AWB_Light_Mean; several rows for the same light build on each other.
void AWB_Pref_Color_Zone(awb_context_t *ctx)
{
    const auto &t = ctx->pTuning->awbPrefColorZone;
    const u32 lux = ctx->pInput->luxIdx;
    const awb_point_t p5 = ctx->lightSourcePoint[5];
    for (u32 r = 0; r < Awb_Rows(t); r++) {
        const u32 ref = Awb_Param(t, r, 1);
        const u32 k = std::min(ref, 6u);
        if (Awb_Param(t, r, 0) == 0 || ctx->lightWeight[k] == 0) continue;
        const u32 w = Row_Lux_Weight(t, r, 2, lux);
        if (w == 0) continue;
        const awb_area_t &a = ctx->area[k];
        const s32 X = ctx->lightMean[k].x, Y = ctx->lightMean[k].y;
        const s32 offX = t.rows[r].params[5], offY = t.rows[r].params[6];
        const s32 clipX = t.rows[r].params[7], clipY = t.rows[r].params[8];
        const s32 dx = X - a.left;
        // Distance from the left edge at which the pull begins, in 1/256 of the area width.
        const s32 tx = ((a.right - a.left) * offX) >> 8;
        s32 nx = X, ny = Y;
        // Lights 0 to 3 are pulled to the left when they lie beyond the limit, the others to the
        // right when they fall short of it. With left edge 0, limit 100 and clipX 128, a mean at
        // 150 in the first case moves half the excess, to 125.
        if (ref < 4 && dx > tx)
            nx = X - (((dx - tx) * clipX) >> 8);
        else if (ref >= 4 && dx < tx)
            nx = X + (((tx - dx) * clipX) >> 8);
        // In Y the pull goes towards the height of light source 5, with a separate limit below and
        // above it. Within the limits Y stays as it is.
        if (Y < p5.y) {
            const s32 ty = ((p5.y - a.bot) * offY) >> 8;
            if (p5.y - Y > ty) ny = Y + ((((p5.y - Y) - ty) * clipY) >> 8);
        } else {
            const s32 ty = ((a.top - p5.y) * offY) >> 8;
            if (Y - p5.y > ty) ny = Y - ((((Y - p5.y) - ty) * clipY) >> 8);
        }
        const u32 gR = Awb_Param(t, r, 9), gB = Awb_Param(t, r, 10);
        // A gain of 256 gives 512, equal to the fixed green value, and so a neutral colour. A gain
        // of 0 is treated as 1 to avoid the division by zero.
        const u32 sr = gR == 0 ? 0x20000u : (0x20000u + gR / 2) / gR;
        const u32 sb = gB == 0 ? 0x20000u : (0x20000u + gB / 2) / gB;
        awb_point_t shift;
        Rgb_To_Xryr(ctx, sr, 512, sb, &shift);
        nx += shift.x;
        ny += shift.y;
        auto mix = [w](s32 o, s32 n) -> s16 {
            // Weight 64 moves a coordinate from 100 a quarter of the way to 140, which gives 110.
            const s32 s = static_cast<s32>(256 - w) * o + static_cast<s32>(w) * n;
            return Awb_S16(s >= 0 ? (s + 128) / 256 : s / 256);
        };
        const awb_point_t before = ctx->lightMean[k];
        ctx->lightMean[k] = {mix(X, nx), mix(Y, ny)};
        AWB_LOG_FRAME(ctx, LOG_LEVEL_INFO,
                      "CID:%d,refLight:%d,oriXY(%d,%d),prefXY(%d,%d),newXY(%d,%d),XYDist(%d,%d),luxPcent:%d,"
                      "perfShiftG(%d,%d)",
                      ctx->cid, k, before.x, before.y, nx, ny, ctx->lightMean[k].x, ctx->lightMean[k].y, dx, Y - p5.y, w,
                      gR, gB);
    }
}

// Looks up the colour temperature in the calibration mesh by bilinear interpolation over green/red
// and green/blue. A gain outside the mesh returns 0, so readers have to take 0 as no result.
u16 AWB_Color_Temperature(const awb_context_t *ctx, const awb_gain_t &gain)
{
    auto ratio = [](u32 g, u32 c) -> u32 {
        // A zero channel is divided as if it were 1. The ratios have 12 fraction bits, so 4096
        // stands for equal channels, and are cut to 16 bits.
        if (c == 0) return static_cast<u16>(g * 4096);
        return static_cast<u16>(static_cast<u32>((static_cast<u64>(g) * 4096 + c / 2) / c));
    };
    const u32 rg = ratio(gain.g, gain.r), bg = ratio(gain.g, gain.b);
    const u32 *rp = ctx->mesh.calWbRGPos, *bp = ctx->mesh.calWbBGPos;
    // The upper ends are excluded, so a node above the value exists in both directions for the
    // cell search.
    if (rg < rp[0] || rg >= rp[AWB_MESH_N - 1] || bg < bp[0] || bg >= bp[AWB_MESH_N - 1]) return 0;
    u32 i = 1, j = 1;
    while (i < AWB_MESH_N - 1 && !(rg < rp[i])) i++;
    while (j < AWB_MESH_N - 1 && !(bg < bp[j])) j++;
    // The search leaves the value at or above node i - 1 and strictly below node i, so the divisor
    // is at least 1 and the weight stays below 256.
    const u32 wx = ((rg - rp[i - 1]) * 256) / (rp[i] - rp[i - 1]);
    const u32 wy = ((bg - bp[j - 1]) * 256) / (bp[j] - bp[j - 1]);
    const u32 *M = ctx->mesh.calWbColorTempMesh;
    // Interpolates along green/red on both green/blue nodes of the cell first, then between the
    // two results. The mesh is stored with green/red as the row index.
    const u32 lo = Linear_Interp_3A(M[(i - 1) * AWB_MESH_N + j - 1], M[i * AWB_MESH_N + j - 1], wx, 8);
    const u32 hi = Linear_Interp_3A(M[(i - 1) * AWB_MESH_N + j], M[i * AWB_MESH_N + j], wx, 8);
    return static_cast<u16>(Linear_Interp_3A(lo, hi, wy, 8));
}

// Appends the current estimate to the history if it looks reliable: enough white points and not
// too many hits of lights 3 and 5. The thresholds are held in steps of 4 blocks, so a value of 25
// in nonNeutral[7] requires 100 white points.
void AWB_Enqueue_Valid_Info(awb_context_t *ctx)
{
    const u32 wpp = ctx->staging.whitePointPrc;
    if (static_cast<u32>(ctx->zoneHit[3]) + ctx->zoneHit[5] > 4 * ctx->nonNeutral[8] || 4 * ctx->nonNeutral[7] > wpp)
        return;
    // Drops the oldest entry at index 0 and frees the last place, where the newest one goes. While
    // the history fills up, the measured entries are therefore the last validMeasured ones.
    memmove(&ctx->validInfo[0], &ctx->validInfo[1], sizeof(awb_valid_info_t) * (AWB_VALID_INFO_NUM - 1));
    ctx->validInfo[AWB_VALID_INFO_NUM - 1] = {ctx->pInput->luxIdx, wpp, ctx->calcGain};
    if (ctx->validMeasured < AWB_VALID_INFO_NUM) ctx->validMeasured++;
    AWB_LOG_FRAME(ctx, LOG_LEVEL_DBG, "CID:%d, lux:%d,whitePointPrc:%d,awbGain(%4d,%4d,%4d)", ctx->cid,
                  ctx->pInput->luxIdx, wpp, ctx->calcGain.r, ctx->calcGain.g, ctx->calcGain.b);
}

// Multiplies red and blue by the preference gains, where 256 means unchanged and 512 doubles the
// channel. Green is not scaled, and the result is normalised again afterwards.
void AWB_Apply_Pref_Gain(awb_context_t *ctx)
{
    ctx->calcGain.r = (static_cast<u32>(ctx->awbPrefGainR) * ctx->calcGain.r) >> 8;
    ctx->calcGain.b = (static_cast<u32>(ctx->awbPrefGainB) * ctx->calcGain.b) >> 8;
    Gain_Normalize(&ctx->calcGain);
}

// Last stage: turns the weighted blocks into calcGain. The order carries data: zone hits steer the
// mislead cut, the cut weights and shares form the light means, and the preference zones move the
// means before they are mixed.
void AWB_Estimation_Stage(awb_context_t *ctx)
{
    const bool face = ctx->faceAwbParam.enable != 0;
    if (face) AWB_Face_Statistics(ctx);
    AWB_Gray_World(ctx);
    AWB_Detect_Color_Zone(ctx);
    AWB_Mislead_Color_Zone(ctx);
    AWB_Shrink_Classify(ctx);
    AWB_Light_Mean(ctx);
    AWB_Pref_Color_Zone(ctx);
    AWB_Extra_Color_Zone(ctx);
    if (face) AWB_Face_Predict(ctx);
    AWB_Mix_Light_Source_Gain(ctx);
    AWB_Mix_Multi_Domain_Gain(ctx);
    // The temperature of the light this cycle saw: the estimate before the preference gains.
    ctx->colorTemp = AWB_Color_Temperature(ctx, ctx->calcGain);
    // Must come before the preference gains, so that the history holds measured estimates without
    // the user's colour shift.
    AWB_Enqueue_Valid_Info(ctx);
    AWB_Apply_Pref_Gain(ctx);
}

// Runs one of the three stages per call, chosen by the remainder of stageCounter. The counter is
// not advanced here, so a repeated call without a change by the caller repeats the same stage.
void AWB_Calculation(awb_context_t *ctx)
{
    // An event can arrive before a frame has supplied an input; the stages read pInput without a
    // test of their own.
    if (ctx->pInput == nullptr) return;
    const u32 stage = ctx->stageCounter % 3;
    // Between frames (an event) there are no statistics: the later stages work on the block data
    // the context holds.
    if (stage == 0 && ctx->pStats == nullptr) return;
    if (stage == 0)
        AWB_Statistics_Stage(ctx);
    else if (stage == 1)
        AWB_Block_Weight_Stage(ctx);
    else
        AWB_Estimation_Stage(ctx);
    Stage_Log(ctx, stage);
}
