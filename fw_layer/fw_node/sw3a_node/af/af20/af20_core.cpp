// Auto focus: the context and entry points, the statistics window, the focus-value statistic, the
// per-frame state step and the output mapping.
#include "af20_core.h"

#include <cstddef>
#include <cstring>

#include "af20_ctx.h"
#include "os_utils.h"

// Runs the auto focus for one camera from a single heap context that is passed round as an opaque
// handle. Creation fills the context with start values, the tuning step copies the tuned ones in
// and programs the statistics window, and then each frame turns the block focus values into one
// weighted number, lets a small state machine monitor or search with it, and hands back the lens
// target. A table-driven parameter interface reads and writes fields of the same context between
// frames. Creation has to come first; a frame that arrives before any tuning installs the built-in
// one.
const char cAFModeString[11][32] = {
    "af_mode_invalid",           "af_mode_set_zero",          "af_mode_coarse_search",
    "af_mode_fine_search",       "af_mode_plaf_search",       "af_mode_fullscan_near2far",
    "af_mode_fullscan_far2near", "af_mode_fullscan_both",     "af_mode_move_focus_to_best",
    "af_mode_reset",             "",
};
// Six characters is exactly the longest name, INVAL, plus its terminator, so a longer name needs a
// wider second dimension.
const char fvStatusStr[4][6] = {"INVAL", "INC", "DEC", "FLAT"};
const char scanResultStr[8][32] = {"SCAN_INVALID",          "SCAN_INCREASE",     "SCAN_DECREASE",
                                   "SCAN_INC_DEC_PEAK",     "SCAN_INC_DEC_DEC_PEAK", "SCAN_DEC_DEC_PEAK",
                                   "SCAN_REV_DEC_PEAK",     "SCAN_FLAT_PEAK"};

namespace {

// The tuned weights form a 5 x 5 grid stored row by row; AF_Fill_Block_Weights stretches that grid
// over finer block layouts.
constexpr u32 k_gridSide = 5;

bool Is_Stepper(u32 type) { return type == AF_MOTOR_STEPPER_FOCUS || type == AF_MOTOR_STEPPER_FOCUS_ZOOM; }
bool Motor_Type_Known(u32 type) { return type >= AF_MOTOR_VCM_FOCUS && type <= AF_MOTOR_STEPPER_FOCUS_ZOOM; }

af_ctx_t *Ctx(void *h) { return static_cast<af_ctx_t *>(h); }

template <typename T>
T Clamp_Max(T v, T hi)
{
    return v > hi ? hi : v;
}

// Expects a context already cleared to zero, because fields whose start value is zero are mostly
// not mentioned here. The motor checks come before the mode is chosen, since afMode depends on
// their result.
void Set_Initial_Values(af_ctx_t *ctx, const af_init_params_t *init)
{
    ctx->lux = af_lux_params_t{15, 6, 3, 6, 60, 1, 20, 2, 10, 5, 4341, 4014, 4259, 4034, 86, 86, 100};
    ctx->face = af_face_params_t{100, 100, 100, 100, 100, 4, 8, 10};
    ctx->statCfg.downsampRatio = 1;
    ctx->output.statCfg = &ctx->statCfg;
    ctx->cid = static_cast<u8>(init->camId);
    ctx->motorType = init->motorType;
    ctx->motorValid = init->motorValid;
    ctx->motorCfgValid = init->motorCfgValid;
    if (!Motor_Type_Known(ctx->motorType)) {
        // A type outside 1..4 has no initialisation phase: its first search would stay in the zero
        // set-up for ever, so the AF starts as for a motor that failed to initialise.
        AF_LOG(LOG_LEVEL_ERR, "CID:%d, motor type %d not supported, AF stays off", ctx->cid,
               static_cast<s32>(ctx->motorType));
        // Must precede the afMode line below, which reads it. The cleared flag also outlives this
        // function: AF_Process and Write_Af_Mode test motorValid again, so a later mode request
        // cannot switch the AF on.
        ctx->motorValid = 0;
    }
    ctx->afMode = ctx->motorValid == 1 ? init->afMode : 0;
    ctx->eAFState = AF_STATE_MONITOR;
    ctx->eAFAlgorithmMode = AF_MODE_INVALID;
    ctx->afBackjumpCompStep = 14;
    // Window units are fifteenths of the image, so 5, 5, 5, 5 is the middle third in both
    // directions. AF_Set_Normal_ROI converts them to pixels.
    ctx->roiX = ctx->roiY = ctx->roiW = ctx->roiH = 5;
    ctx->afRoiBlockNumX = ctx->afRoiBlockNumY = 5;
    ctx->afBloomingThr = 3800;
    ctx->afBloomingCntThr = 80;
    ctx->afBloomingGainThr = 1023;
    ctx->afNearRange = 20;
    ctx->afFarRange = 70;
    ctx->afLowlightGainThr = 65536;
    ctx->afMacroSearchEndThr = 50;
    ctx->faceMoveDistThr = 40;
    ctx->faceCentreThrLo = 15;
    ctx->faceCentreThrHi = 25;
    ctx->faceStableCntThr = 5;
    ctx->focusRangeMin = init->focusRangeMin;
    ctx->focusRangeMax = init->focusRangeMax;
    ctx->imgWidth = init->imgWidth;
    ctx->imgHeight = init->imgHeight;
    ctx->statSkipX = init->statSkipX;
    ctx->statSkipY = init->statSkipY;
    ctx->firstSearch = 1;
    ctx->prevLumaRefresh = 1;
    ctx->baseLumaRefresh = 1;
    ctx->initZoom = static_cast<u16>(init->zoomInit);
    ctx->initFocus = static_cast<u16>(init->focusInit);
    ctx->currentZoom = static_cast<s16>(ctx->initZoom);
    ctx->nextPos = static_cast<s16>(ctx->initFocus);
    ctx->lastMoveDir = -1;
    ctx->faceFrameDiv = 1;
    ctx->backOff = Is_Stepper(ctx->motorType) ? 20 : 80;
}

// Copies the tuned values into the context, so that later writes through the parameter table
// change the context's fields and not the tuning block. The gamma curve and the weights are not
// taken here: AF_Refresh_Stat_Cfg and AF_Fill_Block_Weights read them from the block itself.
void Take_Tuning(af_ctx_t *ctx, tune_af_params_t *t)
{
    ctx->afMoveSkipFrame = t->afMoveSkipFrame;
    ctx->afSceneChangeHold = t->afSceneChangeHold;
    ctx->afSourceSelYuv = t->afSourceSelYuv;
    ctx->afFocusCoarseStep = t->afFocusCoarseStep;
    ctx->afFocusFineStep = t->afFocusFineStep;
    ctx->afBackjumpCompStep = t->afBackjumpCompStep;
    ctx->afNearRange = t->afNearRange;
    ctx->afFarRange = t->afFarRange;
    ctx->afBloomingThr = t->afBloomingThr;
    ctx->afBloomingCntThr = t->afBloomingCntThr;
    ctx->afBloomingGainThr = t->afBloomingGainThr;
    ctx->afLowlightGainThr = t->afLowlightGainThr;
    ctx->afMacroSearchEndThr = t->afMacroSearchEndThr;
    ctx->moveStep = t->afFocusCoarseStep;
    // The origin is held to 0..14 and the size to 1..15 separately, so origin plus size can still
    // pass 15, as with left 10 and width 10. The part beyond the image is dealt with in
    // AF_Set_HW_ROI.
    ctx->roiX = static_cast<u16>(Clamp_Max<u32>(t->afRoi.roi.left, 14));
    ctx->roiY = static_cast<u16>(Clamp_Max<u32>(t->afRoi.roi.top, 14));
    ctx->roiW = static_cast<u16>(t->afRoi.roi.width == 0 ? 1 : Clamp_Max<u32>(t->afRoi.roi.width, 15));
    ctx->roiH = static_cast<u16>(t->afRoi.roi.height == 0 ? 1 : Clamp_Max<u32>(t->afRoi.roi.height, 15));
    // Between 1 and 9 blocks a side gives at most 81 blocks. The lower limit keeps later divisions
    // by the block count valid, and AF_BLOCK_MAX has to cover the upper one because
    // AF_Statistic_Calculation copies that many values to its stack.
    ctx->afRoiBlockNumX = static_cast<u8>(t->afRoiBlockNumX == 0 ? 1 : Clamp_Max<u8>(t->afRoiBlockNumX, 9));
    ctx->afRoiBlockNumY = static_cast<u8>(t->afRoiBlockNumY == 0 ? 1 : Clamp_Max<u8>(t->afRoiBlockNumY, 9));
    AF_LOG(LOG_LEVEL_CFG, "AF_Set_parameter done!");
}

}  // namespace

// With no more blocks than weights the table is copied index for index, not by position: a 3 x 3
// layout uses the first nine entries. The copy is always AF_WEIGHT_NUM long, so dst must hold that
// many entries or bx * by, whichever is larger. With 9 x 9 blocks, row 4, column 8 maps to cell
// row 4 * 5 / 9 = 2 and column 8 * 5 / 9 = 4, which is weight 14.
void AF_Fill_Block_Weights(u32 *dst, const u32 *afWeight, u32 bx, u32 by)
{
    if (bx * by <= AF_WEIGHT_NUM) {
        memcpy(dst, afWeight, AF_WEIGHT_NUM * sizeof(u32));
        return;
    }
    // More blocks than tuned weights: each block takes the weight of the 5 x 5 cell it lies in, so
    // the whole window counts and not only its first 25 blocks.
    for (u32 r = 0; r < by; r++)
        for (u32 c = 0; c < bx; c++) dst[r * bx + c] = afWeight[(r * k_gridSide / by) * k_gridSide + c * k_gridSide / bx];
}

// Builds a complete block with one row in each lookup table. The focus range arguments become the
// only row of the zoom mapping, so they must already be the lens's real limits.
void AF_Default_Tuning(tune_af_params_t *t, u16 focusRangeMin, u16 focusRangeMax)
{
    memset(t, 0, sizeof(*t));
    t->afEnable = 1;
    t->afFocusCoarseStep = 12;
    t->afFocusFineStep = 4;
    t->afBackjumpCompStep = 14;
    t->afMoveSkipFrame = 1;
    t->afRoi.roi = {5, 5, 5, 5};
    t->afRoiBlockNumX = 5;
    t->afRoiBlockNumY = 5;
    t->afNearRange = 20;
    t->afFarRange = 70;
    t->afBloomingThr = 3800;
    t->afBloomingCntThr = 80;
    t->afBloomingGainThr = 1023;
    t->afLowlightGainThr = 65536;
    t->afMacroSearchEndThr = 50;
    for (u32 &w : t->afWeight) w = 1;
    // A straight line of 128 per step, held at 4095: index 31 gives 3968, and index 32 would give
    // 4096 and is cut.
    for (u32 i = 0; i < AF_GAMMA_POINTS; i++) t->afGammaLut[i] = i * 128 > 4095 ? 4095 : i * 128;
    t->afZoomFocusMappingTab.validSize = 1;
    t->afZoomFocusMappingTab.rows[0] = {0, {focusRangeMin, focusRangeMax, 0, 0}};
    t->afParamByLux.validSize = 1;
    // The four ratios near 1000 are thousandths, whereas the context keeps Q12. 1060 and 980
    // correspond to the 4341 and 4014 that Set_Initial_Values starts with.
    t->afParamByLux.rows[0] = {0, {15, 6, 3, 6, 5, 1, 20, 2, 10, 5, 1060, 980, 1045, 985, 86, 86, 100}};
    t->faceAfRoiParam.validSize = 1;
    t->faceAfRoiParam.rows[0] = {0, {100, 100, 100, 100, 100, 4, 8, 10}};
}

// Needs ctx->tuning to be set, as the gamma curve is copied from there. It leaves the window's
// position and size alone, but the block counts it stores are the divisors AF_Set_HW_ROI uses, so
// after a change of layout this has to run before the window is set.
void AF_Refresh_Stat_Cfg(af_ctx_t *ctx)
{
    af_stat_cfg_t &s = ctx->statCfg;
    s.blockNumX = ctx->afRoiBlockNumX;
    s.blockNumY = ctx->afRoiBlockNumY;
    s.bloomingThr = ctx->afBloomingThr;
    memcpy(s.gammaLut, ctx->tuning->afGammaLut, sizeof(s.gammaLut));
    s.update = 1;
    // AF_Process clears rawSelect at the start of a frame, so it stands only when a refresh
    // follows, as at a search start. The YUV selects are renewed every frame.
    s.rawSelect = ctx->sourceYuv == 0 ? 1 : 0;
    s.yuvSelect = s.yuvSelect2 = ctx->sourceYuv != 0 ? 1 : 0;
}

namespace {

// Grows a window below the statistics block's minimum about its centre to that minimum, inside the
// image (the whole image when that is smaller), so the search never runs on a window that measures
// nothing; says so once per refused window.
void Keep_Window_Measurable(af_ctx_t *ctx, u32 &x, u32 &y, u32 &w, u32 &h)
{
    const u32 iw = ctx->imgWidth, ih = ctx->imgHeight;
    u32 minW = 0, minH = 0;
    AF_Stat_Min_Window(ctx, &minW, &minH);
    const bool inside = x < iw && y < ih;
    // Only the part of the window that lies inside the image counts. The inside test also protects
    // the unsigned subtractions, which would wrap for an origin beyond the edge.
    const u32 visW = inside ? (w < iw - x ? w : iw - x) : 0, visH = inside ? (h < ih - y ? h : ih - y) : 0;
    if (visW >= minW && visH >= minH) {
        // Forgetting the last refused window here means that the same bad request, if it returns
        // after a good one, is logged again.
        ctx->refusedRoi = af_rect_t{};
        return;
    }
    // Taken before the growth, because x, y, w and h are references that the steps below
    // overwrite. The request, and not the corrected window, is what the next frame is compared
    // with.
    const af_rect_t asked{0, x, y, w, h};
    // Works on one axis. With an image of 1920, origin 300, size 10 and a need of 40, the centre
    // is 305 and the window becomes 285 to 325. With origin 1900 and size 100 nothing grows, but
    // the origin is pulled back to 1820 so that the window ends at the edge. Origin and size are
    // limited to the image before they are added, so huge requests cannot overflow the centre.
    auto grow = [](u32 &o, u32 &size, u32 need, u32 image) {
        const u32 c = (o < image ? o : image) + (size < image ? size : image) / 2;
        if (size < need) size = need;
        if (size > image) size = image;
        const u32 half = size / 2;
        o = c > half ? c - half : 0;
        // Size has been cut to the image above, so this subtraction cannot go below zero.
        if (o > image - size) o = image - size;
    };
    grow(x, w, minW, iw);
    grow(y, h, minH, ih);
    const af_rect_t &r = ctx->refusedRoi;
    if (r.x != asked.x || r.y != asked.y || r.w != asked.w || r.h != asked.h) {
        AF_LOG(LOG_LEVEL_WARN,
               "CID:%d,FrameN:%6d, AF window (%d,%d,%d,%d) below the statistics minimum %dx%d, measuring (%d,%d,%d,%d)",
               ctx->cid, ctx->frameN, asked.x, asked.y, asked.w, asked.h, minW, minH, x, y, w, h);
        ctx->refusedRoi = asked;
    }
}

}  // namespace

// Gives the smallest window, in pixels, that leaves every block its minimum side. It uses the
// block counts in statCfg, so these must be current; a count of zero is taken as one.
void AF_Stat_Min_Window(const af_ctx_t *ctx, u32 *minW, u32 *minH)
{
    const af_stat_cfg_t &s = ctx->statCfg;
    const u32 a = s.downsampRatio == 3 ? 4 : 2;
    // The sizes after the window's alignment must still hold the minimum.
    auto minimum = [a](u32 blocks, u32 image) {
        u32 m = (blocks != 0 ? blocks : 1) * AF_STAT_MIN_BLOCK_SIDE;
        // Rounds up to the alignment, because AF_Set_HW_ROI rounds sizes down: with a = 4, a
        // minimum of 30 becomes 32 and survives that step, while 30 itself would be cut to 28.
        m = (m + a - 1) / a * a;
        return m < image ? m : image;
    };
    *minW = minimum(s.blockNumX, ctx->imgWidth);
    *minH = minimum(s.blockNumY, ctx->imgHeight);
}

// Takes a window in image pixels and writes the aligned form to the statistics record. Too small a
// window is enlarged first, then the overhang at the right and bottom is cut, and only then are
// the sizes aligned, so that rounding cannot push the window out of the image.
void AF_Set_HW_ROI(af_ctx_t *ctx, u32 x, u32 y, u32 w, u32 h)
{
    af_stat_cfg_t &s = ctx->statCfg;
    Keep_Window_Measurable(ctx, x, y, w, h);
    // Origins are made even by rounding down. That moves the window left or up by one pixel at
    // most, so it still ends inside the image.
    s.roiX = static_cast<u16>(x & ~1u);
    s.roiY = static_cast<u16>(y & ~1u);
    if (x + w > ctx->imgWidth) w = ctx->imgWidth > x ? ctx->imgWidth - x : 0;
    if (y + h > ctx->imgHeight) h = ctx->imgHeight > y ? ctx->imgHeight - y : 0;
    const u32 a = s.downsampRatio == 3 ? 4 : 2;
    s.roiW = static_cast<u16>(a * (w / a));
    s.roiH = static_cast<u16>(a * (h / a));
    s.intlvM = static_cast<u16>(w / (s.blockNumX != 0 ? s.blockNumX : 1));
    s.intlvN = static_cast<u16>(h / (s.blockNumY != 0 ? s.blockNumY : 1));
    s.update = 1;
    // The number of samples behind the statistic, which AF_Statistic_Calculation uses to
    // normalise. For 640 x 360 at downsampRatio 1 the shift is 2 and the result 57,600. It has to
    // change together with the window, or focus values of different windows would no longer
    // compare.
    ctx->roiPixelSum = (static_cast<u32>(s.roiW) * s.roiH) >> (s.downsampRatio + 1);
    if (ctx->logLevel >= 1)
        AF_LOG(LOG_LEVEL_DBG, "CID:%d,FrameN:%6d,roi(%4d,%4d,%4d,%4d),intlvMN(%d,%d),roiPixelSum:%d,downsampRatio:%d",
               ctx->cid, ctx->frameN, s.roiX, s.roiY, s.roiW, s.roiH, s.intlvM, s.intlvN, ctx->roiPixelSum,
               s.downsampRatio);
}

// Turns the window from fifteenths of the image into pixels and scales it about its centre by
// lux.roiScale percent. For 1920 x 1080 and 5, 5, 5, 5 a cell is 128 x 72 and the centre 960, 540:
// scale 100 gives 640 x 360 at 640, 360, and scale 50 gives 320 x 180 at 800, 450.
void AF_Set_Normal_ROI(af_ctx_t *ctx)
{
    const u32 cellW = ctx->imgWidth / 15u, cellH = ctx->imgHeight / 15u;
    const u32 w = ctx->roiW * cellW, h = ctx->roiH * cellH;
    const u32 cx = ctx->roiX * cellW + w / 2, cy = ctx->roiY * cellH + h / 2;
    const u32 scale = ctx->lux.roiScale;
    const u32 sw = w * scale / 100, halfW = w * scale / 200;
    const u32 sh = h * scale / 100, halfH = sh / 2;
    // A scale above 100 can reach past the left or top edge; the origin then stops at 0 instead of
    // wrapping.
    const u32 x = halfW < cx ? cx - halfW : 0;
    const u32 y = halfH < cy ? cy - halfH : 0;
    AF_Set_HW_ROI(ctx, x, y, sw, sh);
}

// Forms the weighted mean of the focus value per sample, so the result does not grow with the
// window or with the sum of the weights. With 57,600 samples in 25 blocks p is 2304, and a block
// total of 230,400,000 counts as 100,000. Reads ctx->input, which AF_Process must have stored
// before.
void AF_Statistic_Calculation(af_ctx_t *ctx)
{
    const u32 n = static_cast<u32>(ctx->afRoiBlockNumX) * ctx->afRoiBlockNumY;
    u64 sum = 0, weights = 0;
    // Requiring at least one sample per block keeps p from being zero. When the test fails, both
    // sums stay zero and curFv becomes 0.
    if (n != 0 && ctx->roiPixelSum >= n && ctx->stats != nullptr) {
        const u32 p = ctx->roiPixelSum / n;
        u64 fv[AF_BLOCK_MAX];
        memcpy(fv, ctx->stats + AF_STATS_FV_OFF, n * sizeof(u64));
        for (u32 i = 0; i < n; i++) {
            if (ctx->blockWeight[i] == 0) continue;
            sum += (fv[i] / p) * ctx->blockWeight[i];
            weights += ctx->blockWeight[i];
        }
    }
    ctx->curFv = weights != 0 ? sum / weights : 0;
    ctx->bloomingCnt = ctx->input->bloomCount;
    if (ctx->logLevel >= 2 && ctx->fullScanMode != 0)
        AF_LOG(LOG_LEVEL_INFO, "CID:%d,FrameN:%6d, Pos_FV[%4d]:%10lld, moveFinish:%d", ctx->cid, ctx->frameN,
               ctx->input->focusPos, static_cast<long long>(ctx->curFv), ctx->input->focusMoveFinish);
    else if (ctx->logLevel >= 3)
        AF_LOG(LOG_LEVEL_DBG, "CID:%d,FrameN:%6d, Pos_FV[%4d]:%10lld, moveFinish:%d", ctx->cid, ctx->frameN,
               ctx->input->focusPos, static_cast<long long>(ctx->curFv), ctx->input->focusMoveFinish);
}

// Makes nextPos the current position after holding it to the focus range. A target beyond a limit
// stops there, turns the search round and restarts the frame skip: in a range of 100 to 900, a
// target of 912 becomes 900 and a searchDir of 1 becomes -1. A target exactly on a limit is
// accepted without a turn.
void AF_Set_Focus_Position(af_ctx_t *ctx)
{
    // The limits are cast to signed, so a negative target counts as below the range.
    if (ctx->nextPos < static_cast<s32>(ctx->focusRangeMin) || ctx->nextPos > static_cast<s32>(ctx->focusRangeMax)) {
        const bool low = ctx->nextPos < static_cast<s32>(ctx->focusRangeMin);
        ctx->searchDir = static_cast<s8>(-ctx->searchDir);
        ctx->DirectChgCnt++;
        ctx->skipFrameNum = static_cast<s8>(ctx->afMoveSkipFrame);
        ctx->boundaryHit = 1;
        ctx->nextPos = static_cast<s16>(low ? ctx->focusRangeMin : ctx->focusRangeMax);
        if (ctx->logLevel >= 2) {
            if (low)
                AF_LOG(LOG_LEVEL_INFO, "CID:%d, search to left boundary!", ctx->cid);
            else
                AF_LOG(LOG_LEVEL_INFO, "CID:%d, search to right boundary!", ctx->cid);
        }
    } else {
        ctx->boundaryHit = 0;
    }
    ctx->curPos = ctx->nextPos;
}

namespace {

// Runs one state per frame. Where nextAfState is set before a call, it is a default that the
// called step can replace; the last line then makes it the state of the next frame.
void State_Step(af_ctx_t *ctx)
{
    switch (ctx->eAFState) {
    case AF_STATE_MONITOR:
        // Of the modes that are on, only mode 1 watches the scene from here; in mode 2 this state
        // makes no call.
        if (ctx->afMode == 1) {
            ctx->nextAfState = AF_STATE_MONITOR;
            AF_Process_Monitor(ctx);
        }
        break;
    case AF_STATE_SEARCH_START:
        // The refresh follows the search start in the same frame, so the statistics record is
        // already marked for update when processing begins.
        AF_Search_Start(ctx);
        AF_Refresh_Stat_Cfg(ctx);
        ctx->nextAfState = AF_STATE_SEARCH_PROCESSING;
        if (ctx->logLevel >= 1)
            AF_LOG(LOG_LEVEL_INFO,
                   "CID:%d, FrameN:%6d, af_state_search_start -> af_state_search_processing, next searchMode:%d", ctx->cid,
                   ctx->frameN, ctx->eAFAlgorithmMode);
        break;
    case AF_STATE_SEARCH_PROCESSING:
        ctx->nextAfState = AF_STATE_SEARCH_PROCESSING;
        AF_Algo_Process(ctx);
        // The zero set-up is left out, so its position is neither held to the focus range nor able
        // to reverse the search direction.
        if (ctx->eAFAlgorithmMode != AF_MODE_SET_ZERO && ctx->afMode != 0) AF_Set_Focus_Position(ctx);
        AF_Process_Monitor(ctx);
        break;
    case AF_STATE_SEARCH_COMPLETE:
        // The event lasts for one output, since AF_Process clears searchEvent at the start of the
        // next frame.
        ctx->output.searchTag = ctx->searchTag;
        ctx->output.searchEvent = 1;
        ctx->nextAfState = AF_STATE_MONITOR;
        AF_Process_Monitor(ctx);
        AF_Monitor_Rebase(ctx);
        if (ctx->logLevel >= 1)
            AF_LOG(LOG_LEVEL_INFO, "CID:%d, FrameN:%6d, af_state_search_complete -> af_state_monitor", ctx->cid,
                   ctx->frameN);
        break;
    default: return;
    }
    ctx->eAFState = ctx->nextAfState;
}

void Map_Output(af_ctx_t *ctx, af_output_t *out)
{
    af_output_t &o = ctx->output;
    // A mode written through the parameter interface would be lost, because AF_Process reloads
    // afMode from the input before this point. The saved copy is therefore reported once, and
    // later frames report the mode in effect.
    if (ctx->afModeReport != 0) {
        o.afMode = ctx->savedAfMode;
        ctx->afModeReport = 0;
    } else {
        o.afMode = ctx->afMode;
    }
    o.focusTarget = ctx->nextPos;
    o.zoomTarget = ctx->currentZoom;
    o.focusDone = ctx->focusDone;
    // The caller gets a pointer into the context, not a copy: the record changes with later frames
    // and is gone after AF_Deinit.
    o.statCfg = &ctx->statCfg;
    if (ctx->logLevel >= 2)
        AF_LOG(LOG_LEVEL_VERB, "FrameNum[%d], AF Mapout next Focus:%4d", ctx->frameN, ctx->nextPos);
    *out = o;
}

}  // namespace

// On success the caller owns the handle and gives it back through AF_Deinit. On failure *ppHandle
// is not written, so its old value says nothing about the result.
s32 AF_Init(void **ppHandle, const af_init_params_t *pInit)
{
    if (ppHandle == nullptr || pInit == nullptr) {
        AF_LOG(LOG_LEVEL_ERR, "invalid input %p", static_cast<void *>(ppHandle));
        return RET_BAD_VALUE;
    }
    auto *ctx = static_cast<af_ctx_t *>(Mem_OS_Malloc(sizeof(af_ctx_t)));
    if (ctx == nullptr) {
        AF_LOG(LOG_LEVEL_ERR, "Memory allocation failure.");
        return RET_NO_MEMORY;
    }
    // Set_Initial_Values relies on this clearing, and the null tuning pointer it leaves is what
    // makes AF_Process install the default block.
    memset(ctx, 0, sizeof(*ctx));
    Set_Initial_Values(ctx, pInit);
    *ppHandle = ctx;
    AF_LOG(LOG_LEVEL_CFG, "af version(20240719v1) init Done %p", static_cast<void *>(ctx));
    return RET_OK;
}

// Can be called again to change the tuning. Values set earlier through the parameter table are
// overwritten wherever the tuning carries the same field.
s32 AF_Set_Parameters(void *pHandle, tune_af_params_t *pTuning)
{
    if (pHandle == nullptr) return RET_BAD_VALUE;
    af_ctx_t *ctx = Ctx(pHandle);
    if (pTuning == nullptr) {
        // Without a block the built-in one stands in: the search range and the weights need a
        // mapping row and non-zero weights.
        AF_LOG(LOG_LEVEL_WARN, "CID:%d,AF Tuning Params is NULL, use default!!!", ctx->cid);
        AF_Default_Tuning(&ctx->defaultTuning, ctx->focusRangeMin, ctx->focusRangeMax);
        pTuning = &ctx->defaultTuning;
    }
    // Only the pointer is kept, and the gamma curve is read through it again at each search start,
    // so the caller's block has to stay valid while the handle is in use.
    ctx->tuning = pTuning;
    Take_Tuning(ctx, pTuning);
    ctx->sourceYuv = pTuning->afSourceSelYuv;
    // The order matters: the refresh takes the block counts from Take_Tuning and the source from
    // the line above, and AF_Set_Normal_ROI at the end divides the window by those counts.
    AF_Refresh_Stat_Cfg(ctx);
    AF_Fill_Block_Weights(ctx->blockWeight, pTuning->afWeight, ctx->afRoiBlockNumX, ctx->afRoiBlockNumY);
    AF_Set_Normal_ROI(ctx);
    return RET_OK;
}

// Handles one frame in a fixed order: input, lux-dependent parameters, statistic, state step,
// output. The output is written whether the AF is on or off.
s32 AF_Process(void *pHandle, af_input_t *pInput, af_output_t *pOutput)
{
    if (pHandle == nullptr || pInput == nullptr || pOutput == nullptr) return RET_BAD_VALUE;
    af_ctx_t *ctx = Ctx(pHandle);
    if (ctx->tuning == nullptr) AF_Set_Parameters(pHandle, nullptr);
    // 1. This frame's input.
    ctx->input = pInput;
    // The input pointer remains in the context after the call, and Write_Af_Mode reads ddrOffline
    // through it, so the record must outlive the frame.
    ctx->stats = pInput->stats;
    // Flags that describe a single frame are cleared first, so that what the steps below raise is
    // reported once.
    ctx->output.searchEvent = 0;
    ctx->output.setZeroFlag = 0;
    ctx->output.setZeroReq = 0;
    ctx->statCfg.update = 0;
    ctx->statCfg.rawSelect = 0;
    // The source an event chose reaches the window record here, on the frame's own thread: the
    // ISP node reads that record while it programs AFSTAT, and events come on another thread.
    ctx->statCfg.yuvSelect = ctx->statCfg.yuvSelect2 = ctx->sourceYuv != 0 ? 1 : 0;
    // A motor that did not initialise keeps the AF off whatever mode word the node hands in.
    ctx->afMode = ctx->motorValid == 1 ? pInput->afMode : 0;
    ctx->frameN = pInput->frameN;
    // A focus-only lens: the zoom position stays the actuator's own.
    if (!AF_Has_Zoom_Motor(ctx->motorType)) ctx->currentZoom = pInput->zoomPos;
    // 2.
    if (ctx->logLevel >= 1) {
        const face_info_t *f = pInput->face;
        const face_rect_t r = f != nullptr ? f->faces[0] : face_rect_t{};
        AF_LOG(LOG_LEVEL_DBG,
               "CID:%d,FrameN:%6d,afMode:%d,luxIdx:%d,aeStable:%d,imgSize(%d,%d),bloomCount:%d,ispG:%d,zoom:%d,"
               "focus:%d,face[%d](%d,%d,%d,%d),landMark:%d",
               ctx->cid, ctx->frameN, ctx->afMode, pInput->luxIdx, pInput->aeStable, pInput->imgWidth,
               pInput->imgHeight, pInput->bloomCount, pInput->ispGain, pInput->zoomPos, pInput->focusPos,
               f != nullptr ? f->faceNum : 0, r.x, r.y, r.w, r.h, f != nullptr ? f->useLandmarkRoi[0] : 0);
        if (ctx->logLevel >= 2)
            AF_LOG(LOG_LEVEL_DBG, "currentZoom:%d,searchRange(%d,%d),FocusRange(%d,%d)", ctx->currentZoom,
                   ctx->searchRangeStart, ctx->searchRangeEnd, ctx->focusRangeMin, ctx->focusRangeMax);
    }
    // 3.
    AF_Params_Update_By_Lux_Index(ctx);
    if (ctx->afMode == 0 || pInput->ddrOffline == 1) {
        // 4. Off: the target follows the actuator.
        ctx->nextPos = pInput->focusPos;
        // Request 4 asks for the focus value at the present position, which can be answered
        // without moving the lens. The scans 1 to 3 need a running search and are turned down with
        // a warning.
        if (ctx->fullScanMode == 4) {
            AF_Statistic_Calculation(ctx);
            AF_LOG(LOG_LEVEL_CFG, "CID:%d, AF_Pos[%d]: %lld", ctx->cid, pInput->focusPos,
                   static_cast<long long>(ctx->curFv));
        } else if (ctx->fullScanMode != 0) {
            AF_LOG(LOG_LEVEL_WARN, "CID:%d, AF is disable, not support fullscan", ctx->cid);
        }
        // Drops the request in either case, so a refused scan does not start by itself when the AF
        // is switched on later.
        ctx->fullScanMode = 0;
    } else {
        // 5. On.
        AF_Statistic_Calculation(ctx);
        // Comes after the statistic, because setting a window changes roiPixelSum, the divisor for
        // the values already measured.
        AF_Set_Face_ROI(ctx);
        // A skip of n means one sample in n + 1, so skips of 1 and 1 divide the block's pixel
        // count by 4: 1024 pixels leave 256 samples.
        const u32 div = (ctx->statSkipX + 1u) * (ctx->statSkipY + 1u);
        ctx->blockSampleCnt = static_cast<u16>(pInput->blkTotalPixel / div);
        ctx->totalGain = pInput->totalGain;
        ctx->exposure = pInput->exposure;
        if (ctx->fullScanMode >= 1 && ctx->fullScanMode <= 3) {
            // Requests 1, 2 and 3 map to near-to-far, far-to-near and both, which needs these
            // three modes to stay consecutive and in that order.
            ctx->eAFAlgorithmMode = AF_MODE_FULLSCAN_NEAR2FAR + ctx->fullScanMode - 1;
        } else if (ctx->fullScanMode == 4) {
            ctx->fullScanMode = 0;
            AF_LOG(LOG_LEVEL_CFG, "CID:%d, AF_Pos[%d]: %lld", ctx->cid, pInput->focusPos,
                   static_cast<long long>(ctx->curFv));
        }
        if (ctx->logLevel >= 2)
            AF_LOG(LOG_LEVEL_DBG, "eAFState:%d, eAFAlgorithmMode:%d", ctx->eAFState, ctx->eAFAlgorithmMode);
        State_Step(ctx);
    }
    // 6.
    Map_Output(ctx, pOutput);
    return RET_OK;
}

namespace {

// Yields the offset and size of a context field for a table row. The offset is stored in 16 bits,
// so a field listed this way must lie within the first 64 KiB of the context.
#define AF_FIELD(f) static_cast<u16>(offsetof(af_ctx_t, f)), static_cast<u8>(sizeof(af_ctx_t::f))
// The size is fixed at 4, so a lux parameter listed with this macro has to be a 32-bit field.
#define AF_LUX_FIELD(f) static_cast<u16>(offsetof(af_ctx_t, lux) + offsetof(af_lux_params_t, f)), 4

// Each row ties an id to a field, a kind of access and two limits whose meaning depends on the
// kind. For AF_API_CLAMP they are a range, for AF_API_LOW the second is a bit mask: writing 300
// stores 255 in a clamp row of 0 to 255, but 44 under the mask 0xFF. AF_API_CONST has no field and
// returns its first limit.
constexpr const af_api_entry_t k_afApiTable[] = {
    {0x40301, AF_FIELD(afMode), AF_API_MODE, 0, 2},
    {0x40302, AF_FIELD(logLevel), AF_API_CLAMP, 0, 3},
    {0x40303, AF_FIELD(sourceYuv), AF_API_SOURCE, 0, 0xFF},
    {0x40304, AF_FIELD(fullScanMode), AF_API_FULLSCAN, 0, 0xFF},
    {0x40305, AF_FIELD(afBackjumpCompStep), AF_API_LOW, 0, 0xFF},
    {0x40306, AF_FIELD(afSceneChangeHold), AF_API_CLAMP, 0, 255},
    {0x40307, AF_LUX_FIELD(afLumaChangeThr), AF_API_LUX, 0, 0},
    {0x40308, AF_LUX_FIELD(afLumaChangeCntThr), AF_API_LUX, 0, 0},
    {0x40309, AF_LUX_FIELD(afLumaStableThr), AF_API_LUX, 0, 0},
    {0x4030a, AF_LUX_FIELD(afLumaStableCntThr), AF_API_LUX, 0, 0},
    {0x4030b, AF_LUX_FIELD(afExposureChgThr), AF_API_LUX, 0, 0},
    {0x4030c, AF_LUX_FIELD(afFvChangeEnable), AF_API_LUX, 0, 0},
    {0x4030d, AF_LUX_FIELD(afFvChangeThr), AF_API_LUX, 0, 0},
    {0x4030e, AF_LUX_FIELD(afFvChangeCntThr), AF_API_LUX, 0, 0},
    {0x4030f, AF_LUX_FIELD(afFvStableThr), AF_API_LUX, 0, 0},
    {0x40310, AF_LUX_FIELD(afFvStableCntThr), AF_API_LUX, 0, 0},
    {0x40311, AF_FIELD(roiX), AF_API_CLAMP, 0, 14},
    {0x40312, AF_FIELD(roiY), AF_API_CLAMP, 0, 14},
    {0x40313, AF_FIELD(roiW), AF_API_CLAMP, 1, 15},
    {0x40314, AF_FIELD(roiH), AF_API_CLAMP, 1, 15},
    {0x40315, AF_FIELD(fineSearchRequest), AF_API_FINE, 0, 1},
    {0x40316, AF_FIELD(afFocusCoarseStep), AF_API_LOW, 0, 0xFF},
    {0x40317, AF_FIELD(afFocusFineStep), AF_API_LOW, 0, 0xFF},
    {0x40318, AF_FIELD(afNearRange), AF_API_LOW, 0, 0xFF},
    {0x40319, AF_FIELD(afFarRange), AF_API_LOW, 0, 0xFF},
    {0x4031a, AF_LUX_FIELD(afFvCoarseIncRatio), AF_API_RATIO, 0, 0},
    {0x4031b, AF_LUX_FIELD(afFvCoarseDecRatio), AF_API_RATIO, 0, 0},
    {0x4031c, AF_LUX_FIELD(afFvFineIncRatio), AF_API_RATIO, 0, 0},
    {0x4031d, AF_LUX_FIELD(afFvFineDecRatio), AF_API_RATIO, 0, 0},
    {0x4031e, AF_LUX_FIELD(afIncDecPeakRatio), AF_API_LUX, 0, 0},
    {0x4031f, AF_LUX_FIELD(afDecDecPeakRatio), AF_API_LUX, 0, 0},
    {0x40320, AF_FIELD(afMoveSkipFrame), AF_API_CLAMP, 0, 10},
    {0x40321, 0, 0, AF_API_CONST, 80, 80},
    {0x40322, AF_FIELD(afBloomingThr), AF_API_LOW, 0, 0xFFFF},
    {0x40323, AF_FIELD(afBloomingCntThr), AF_API_LOW, 0, 0xFFFFFFFFu},
    {0x40324, AF_FIELD(afBloomingGainThr), AF_API_LOW, 0, 0xFFFFFFFFu},
    {0x40325, AF_FIELD(afLowlightGainThr), AF_API_LOW, 0, 0xFFFFFFFFu},
    {0x40326, AF_FIELD(afMacroSearchEndThr), AF_API_LOW, 0, 0xFF},
    {0x40327, AF_FIELD(manualParamEnable), AF_API_MANUAL, 0, 1},
};
// The handlers index the table with evtId minus AF_API_ID_MIN and check only the id range. This
// assertion and the order check below make that sufficient: a missing, extra or misplaced row
// stops the build.
static_assert(sizeof(k_afApiTable) / sizeof(k_afApiTable[0]) == AF_API_ID_MAX - AF_API_ID_MIN + 1);

constexpr bool Table_In_Id_Order()
{
    for (u32 i = 0; i < sizeof(k_afApiTable) / sizeof(k_afApiTable[0]); i++)
        if (k_afApiTable[i].id != AF_API_ID_MIN + i) return false;
    return true;
}
static_assert(Table_In_Id_Order());

#undef AF_FIELD
#undef AF_LUX_FIELD

// Returns the field's bytes zero-extended to 32 bits; a size other than 1, 2 or 4 reads as 0.
// Copying with memcpy avoids reading the field through a pointer of the wrong type.
u32 Field_Read(const af_ctx_t *ctx, const af_api_entry_t &e)
{
    const u8 *p = reinterpret_cast<const u8 *>(ctx) + e.offset;
    switch (e.size) {
    case 1: return *p;
    case 2: {
        u16 v = 0;
        memcpy(&v, p, 2);
        return v;
    }
    case 4: {
        u32 v = 0;
        memcpy(&v, p, 4);
        return v;
    }
    default: return 0;
    }
}

// Keeps only as many low bits as the field has, so any range check must be done by the caller.
void Field_Write(af_ctx_t *ctx, const af_api_entry_t &e, u32 v)
{
    u8 *p = reinterpret_cast<u8 *>(ctx) + e.offset;
    switch (e.size) {
    case 1: *p = static_cast<u8>(v); break;
    case 2: {
        const u16 w = static_cast<u16>(v);
        memcpy(p, &w, 2);
        break;
    }
    case 4: memcpy(p, &v, 4); break;
    default: break;
    }
}

// Switching off is accepted in any condition; switching on is refused when the motor is not valid
// or the last frame was offline. A refusal stores mode 0 but still leaves the report flag set, so
// the next output tells the node that the AF stayed off.
void Write_Af_Mode(af_ctx_t *ctx, u32 v)
{
    ctx->afMode = ctx->savedAfMode = v;
    ctx->afModeReport = 1;
    if (v == 0) {
        ctx->eAFState = AF_STATE_SEARCH_COMPLETE;
        AF_LOG(LOG_LEVEL_CFG, "Disable AF");
    } else if (ctx->motorValid != 1) {
        ctx->afMode = ctx->savedAfMode = 0;
        // The input pointer is still null when a mode is written before the first frame, hence the
        // test.
        AF_LOG(LOG_LEVEL_CFG, "Motor Init fail, Can't open AF");
    } else if (ctx->input != nullptr && ctx->input->ddrOffline == 1) {
        ctx->afMode = ctx->savedAfMode = 0;
        AF_LOG(LOG_LEVEL_CFG, "DDR Process, Cann't open AF");
    } else {
        ctx->eAFState = AF_STATE_SEARCH_START;
        AF_LOG(LOG_LEVEL_CFG, "Enable AF");
    }
}

void Write_Fine_Search(af_ctx_t *ctx, u32 v)
{
    ctx->fineSearchRequest = v != 0 ? 1 : 0;
    if (ctx->fineSearchEnable == 1 && ctx->fineSearchRequest == 0) {
        const u32 m = ctx->eAFAlgorithmMode;
        // Switching off in the middle of a coarse or fine search only marks the wish as pending
        // and leaves fineSearchEnable at 1, so the running search keeps its setting.
        if (m == AF_MODE_COARSE_SEARCH || m == AF_MODE_FINE_SEARCH) {
            ctx->fineSearchPending = 1;
        } else {
            ctx->fineSearchEnable = 0;
            ctx->fineSearchPending = 0;
            AF_LOG(LOG_LEVEL_CFG, "Disable AF Fine Search");
        }
    } else if (ctx->fineSearchEnable == 0 && ctx->fineSearchRequest == 1) {
        ctx->fineSearchEnable = 1;
        ctx->fineSearchPending = 0;
        AF_LOG(LOG_LEVEL_CFG, "Enable AF Fine Search");
    }
}

}  // namespace

const af_api_entry_t *AF_Api_Table(u32 *count)
{
    if (count != nullptr) *count = sizeof(k_afApiTable) / sizeof(k_afApiTable[0]);
    return k_afApiTable;
}

// Serves only the lux-dependent rows. A non-zero dirt reads into *pValue and zero writes from it.
// Ratios are thousandths outside and Q12 inside.
s32 AF_Tuning_By_Lux_API_Handle(void *pHandle, u32 evtId, u32 dirt, u32 *pValue)
{
    if (pHandle == nullptr || pValue == nullptr || evtId < AF_API_ID_MIN || evtId > AF_API_ID_MAX)
        return RET_BAD_VALUE;
    af_ctx_t *ctx = Ctx(pHandle);
    const af_api_entry_t &e = k_afApiTable[evtId - AF_API_ID_MIN];
    if (e.kind != AF_API_LUX && e.kind != AF_API_RATIO) return RET_BAD_VALUE;
    if (dirt != 0) {
        const u32 v = Field_Read(ctx, e);
        if (e.kind == AF_API_RATIO) {
            // Adds half a unit before the shift, so values survive a round trip: 1060 is stored as
            // 4342 and reads back as 1060. The product needs 64 bits, and a result too large for
            // 32 bits is limited.
            const u64 r = static_cast<u64>(v) * 1000 + 2048;
            *pValue = r > 0xFFFFFFFFu ? 0xFFFFFu : static_cast<u32>(r >> 12);
        } else {
            *pValue = v;
        }
        return RET_OK;
    }
    // Outside manual mode the write is dropped yet RET_OK is returned, so the return value does
    // not tell the caller whether the value was taken.
    if (ctx->manualParamEnable != 1) {
        AF_LOG(LOG_LEVEL_INFO, "AF is not in manual set params mode, can't set this params(%d)", static_cast<s32>(evtId));
        return RET_OK;
    }
    if (e.kind == AF_API_RATIO)
        Field_Write(ctx, e, static_cast<u32>((static_cast<u64>(*pValue) * 4096 + 500) / 1000));
    else
        Field_Write(ctx, e, *pValue);
    return RET_OK;
}

// Entry point for all ids; lux-dependent rows are passed on to the function above. Clamped and
// mode writes also put the value really used back into *pValue, so the caller sees any correction.
s32 AF_Special_API_Handle(void *pHandle, u32 evtId, u32 dirt, u32 *pValue)
{
    if (pHandle == nullptr || pValue == nullptr || evtId < AF_API_ID_MIN || evtId > AF_API_ID_MAX)
        return RET_BAD_VALUE;
    af_ctx_t *ctx = Ctx(pHandle);
    const af_api_entry_t &e = k_afApiTable[evtId - AF_API_ID_MIN];
    if (e.kind == AF_API_LUX || e.kind == AF_API_RATIO) return AF_Tuning_By_Lux_API_Handle(pHandle, evtId, dirt, pValue);
    if (dirt != 0) {
        *pValue = e.kind == AF_API_CONST ? e.lo : Field_Read(ctx, e);
        return RET_OK;
    }
    const bool modeWord = e.kind == AF_API_MODE || e.kind == AF_API_SOURCE || e.kind == AF_API_FULLSCAN;
    // During the zero set-up a write to the mode, source or full scan changes nothing and still
    // returns RET_OK. Reads have been answered above and are not affected.
    if (modeWord && ctx->eAFAlgorithmMode == AF_MODE_SET_ZERO) {
        AF_LOG(LOG_LEVEL_CFG, "af_mode_set_zero");
        return RET_OK;
    }
    u32 v = *pValue;
    switch (e.kind) {
    case AF_API_CLAMP:
        v = v < e.lo ? e.lo : (v > e.hi ? e.hi : v);
        *pValue = v;
        Field_Write(ctx, e, v);
        break;
    case AF_API_LOW: Field_Write(ctx, e, v & e.hi); break;
    case AF_API_MODE:
        v = v > e.hi ? e.hi : v;
        *pValue = v;
        Write_Af_Mode(ctx, v);
        break;
    case AF_API_SOURCE:
        ctx->sourceYuv = static_cast<u8>(v);
        // After the first search a change of source re-measures the back-jump step.
        if (ctx->firstSearch == 0) ctx->fullScanMode = 3;
        break;
    case AF_API_FULLSCAN: ctx->fullScanMode = static_cast<u8>(v); break;
    case AF_API_FINE: Write_Fine_Search(ctx, v); break;
    case AF_API_MANUAL:
        ctx->manualParamEnable = v != 0 ? 1 : 0;
        // Leaving manual mode runs the lux update at once instead of waiting for the next frame.
        if (ctx->manualParamEnable == 0) AF_Params_Update_By_Lux_Index(ctx);
        break;
    default: break;  // AF_API_CONST: nothing to write
    }
    return RET_OK;
}

s32 AF_Deinit(void *pHandle)
{
    if (pHandle == nullptr) {
        AF_LOG(LOG_LEVEL_WARN, "First init Not need free memory!");
        return RET_BAD_VALUE;
    }
    // pHandle is this function's own copy, so the caller's variable still holds the old address
    // and must not be used again. The statCfg pointer handed out with the output ends here too.
    Mem_OS_Free(&pHandle);
    AF_LOG(LOG_LEVEL_INFO, "Free memory successful!");
    return RET_OK;
}
