// AWB context and entry points: creation from the calibration, tuning take-over, the per-frame
// flow and its output record.
#include <cmath>
#include <cstring>

#include "awb20_ctx.h"
#include "os_utils.h"

// Builds one zeroed context per camera and leaves the AWB state in it, so the calls share data
// through the handle alone. AWB_Init turns calibration rows into start gains, a rotated log plane,
// light points and the areas around them; the areas need the points, and the points need the
// rotation step's row count. AWB_Process then points the context at the frame's input, runs the
// calculation and the gain step in automatic mode, and copies the held gains out. Calibration,
// tuning and gain range are borrowed pointers, so their owners must keep them alive until
// AWB_Deinit.
static_assert(LOG2_LUT[3] == 6492 && LOG2_LUT[1024] == 40960 && LOG2_LUT[0] == 0);
// Spot checks on tables computed at compile time, so a change to the series code that shifts an
// entry stops the build. Entry 500 is 4096 x 2^0.5 = 5792.6, rounded to 5793.
static_assert(POW2_LUT[0] == 4096 && POW2_LUT[500] == 5793);

namespace {

// Only the first column counts as written: AWB_Default_Tuning overwrites columns 6 to 9 with the
// light's own index.
constexpr u32 k_shrinkRowDefault[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Row k of a calibration table as the dynamic-table walk returns it without interpolation: the last
// row whose region lies below k, row 0 when there is none.
void Calib_Row(const dynamic_table_t<3> &t, u32 k, awb_gain_t *out)
{
    u32 v[3] = {};
    Calculate_Dynamic_Parameters_3A(v, reinterpret_cast<const u32 *>(&t), 3, k, 0);
    *out = {v[0], v[1], v[2]};
}

// Picks each start channel from the init parameters, or from the calibration when that one is 0,
// so a partly filled startGain mixes both sources. The calibration holds four words with two
// greens in the middle, which are averaged.
void Set_Static_Gain(awb_context_t *ctx, const awb_init_params_t *init)
{
    const u32 *s = ctx->calibWb->calWbStaticWb;
    awb_gain_t g = {init->startGain[0] != 0 ? init->startGain[0] : s[0],
                    init->startGain[1] != 0 ? init->startGain[1] : (s[1] + s[2]) >> 1,
                    init->startGain[2] != 0 ? init->startGain[2] : s[3]};
    // A calibration without static gains would start every channel at 0, a black picture that no
    // later step lifts (a zero channel is never normalised): such a channel starts at 1.0.
    for (u32 *c : {&g.r, &g.g, &g.b})
        if (*c == 0) *c = AWB_GAIN_ONE;
    // Every gain set starts equal: refGain feeds the colour temperature computed later in
    // AWB_Init, and awbGain is what AWB_Get_Gain returns before the first frame.
    ctx->defaultGain = g;
    ctx->prevGain = g;
    ctx->calcGain = g;
    ctx->refGain = g;
    ctx->awbGain = g;
    // Until the first cycle's grey world, the grey-world gain stands at the start gains, so a blend
    // toward it cannot pull the gains to the range minimum.
    ctx->grayWorldGain = g;
    for (u32 i = 0; i < AWB_VALID_INFO_NUM - 1; i++) ctx->validInfo[i] = {200, 512, g};
    AWB_LOG(LOG_LEVEL_CFG, "CID:%u, DefaultGain:(%u, %u, %u)", ctx->cid, g.r, g.g, g.b);
}

// x, y of a calibration row in the unrotated log plane (Q12), scaled down as the block points are.
void Row_Log(const cal_wb_params_t *cal, u32 row, double *x, double *y)
{
    u32 v[3] = {static_cast<u32>(cal->awbLightSource.rows[row].params[0]),
                static_cast<u32>(cal->awbLightSource.rows[row].params[1]),
                static_cast<u32>(cal->awbLightSource.rows[row].params[2])};
    AWB_LOG(LOG_LEVEL_DBG, "rgb[%u]:(%u, %u, %u)", row, v[0], v[1], v[2]);
    // LOG2_LUT ends at index 1024, so larger rows are divided by one common divisor, which keeps
    // the channel ratios up to rounding. A maximum of 3000 gives d = 2 + 1 = 3 and becomes 1000;
    // 1025 gives d = 2 and becomes 513.
    const u32 m = std::max(v[0], std::max(v[1], v[2]));
    if (m > 1024) {
        const u32 d = (m >> 10) + 1;
        // The half is left out when adding it would wrap the 32-bit sum.
        for (u32 &c : v) c = c > UINT32_MAX - d / 2 ? c / d : (c + d / 2) / d;
    }
    *x = static_cast<double>(static_cast<s32>(LOG2_LUT[v[0]]) - static_cast<s32>(LOG2_LUT[v[1]]));
    *y = static_cast<double>(static_cast<s32>(LOG2_LUT[v[2]]) - static_cast<s32>(LOG2_LUT[v[1]]));
}

// Rounds half away from zero, since the cast truncates toward zero: -25.6 becomes -26.1 and then
// -26. Zero takes the second branch and still gives 0.
s16 Round_Trig(float v)
{
    return static_cast<s16>(v > 0.000001f ? static_cast<s32>(v + 0.5f) : static_cast<s32>(v - 0.5f));
}

// Averages the slopes of the lines from row 0 to row 5 and from row 5 to row 1, and stores the
// angle as cosine and sine in Q8. A slope of -1 gives cosTheta 181 and sinTheta -181.
void Calc_Rotation_Matrix(awb_context_t *ctx)
{
    const cal_wb_params_t *cal = ctx->calibWb;
    ctx->lightSourceCount = static_cast<u8>(cal->awbLightSource.validSize);
    const u32 pairs[2][2] = {{0, 5}, {5, 1}};
    float sum = 0.0f;
    for (const auto &p : pairs) {
        double x1, y1, x2, y2;
        Row_Log(cal, p[0], &x1, &y1);
        Row_Log(cal, p[1], &x2, &y2);
        // Equal x values divide by zero here, giving an infinity or NaN that the finite check
        // below catches after the averaging.
        sum += static_cast<float>(y2 - y1) / static_cast<float>(x2 - x1);
    }
    float k = sum * 0.5f;
    // Coinciding rows (no calibration) give no slope: the plane stays unrotated.
    if (!std::isfinite(k)) k = 0.0f;
    const float theta = std::atan(k);
    ctx->cosTheta = Round_Trig(256.0f * std::cos(theta));
    ctx->sinTheta = Round_Trig(256.0f * std::sin(theta));
    // The squared length of the rounded pair, not an assumed 65536: 181 and -181 give 65522.
    // Xryr_To_Gain takes it along with the two terms.
    ctx->rotNorm = ctx->cosTheta * ctx->cosTheta + ctx->sinTheta * ctx->sinTheta;
    AWB_LOG(LOG_LEVEL_INFO, "CID:%u,k:%5.4f,theta:%6.4f,cosTheta:%d,sinTheta:%d", ctx->cid, static_cast<double>(k),
            static_cast<double>(theta), ctx->cosTheta, ctx->sinTheta);
}

void Calc_Light_Source_Point(awb_context_t *ctx)
{
    const cal_wb_params_t *cal = ctx->calibWb;
    // Both bounds are needed: lightSourceCount comes straight from the calibration and may exceed
    // the point array. Points past the count stay at the zeros of the context's memset.
    for (u32 i = 0; i < ctx->lightSourceCount && i < AWB_LIGHT_NUM; i++) {
        const auto &row = cal->awbLightSource.rows[i].params;
        Rgb_To_Xryr(ctx, static_cast<u32>(row[0]), static_cast<u32>(row[1]), static_cast<u32>(row[2]),
                    &ctx->lightSourcePoint[i]);
        AWB_LOG(LOG_LEVEL_DBG, "LIGHT_SOURCE[%d]:%d,%d", i, ctx->lightSourcePoint[i].x, ctx->lightSourcePoint[i].y);
    }
}

}  // namespace

// The seven areas around the light points (P5 the reference), with the two fix-ups that close the
// gaps of the TL84 top and the CWF bottom.
void AWB_Calc_Lightsource_Area(awb_context_t *ctx)
{
    const awb_point_t *P = ctx->lightSourcePoint;
    // Borders halfway between neighbouring lights along x. The division truncates toward the first
    // point: x of 101 and 200 give 101 + 49 = 150.
    const s32 m12 = P[2].x + (P[1].x - P[2].x) / 2;
    const s32 m25 = P[5].x + (P[2].x - P[5].x) / 2;
    // Columns are left, right, top, bottom, the order of awb_area_t. Areas 0 and 1, 2 and 3, 4 and
    // 5 are stacked pairs that share a horizontal border, and m12, m25 and P[5].x - 80 join the
    // columns. Awb_In_Area includes its edges, so a point on a shared border lies in both areas.
    const s32 a[AWB_LIGHT_NUM][4] = {
        {m12, P[0].x + 160, P[0].y + 60, P[0].y - (P[0].y - P[1].y) / 2},
        {m12, P[0].x + 106, P[0].y - (P[0].y - P[1].y) / 2, P[0].y - 40},
        {m25, m12, P[2].y + 53, P[2].y - (P[2].y - P[3].y) / 5},
        {m25, m12, P[2].y - (P[2].y - P[3].y) / 5, P[3].y - 26},
        {P[5].x - 80, m25, P[5].y + 48, P[5].y - 32},
        {P[5].x - 80, m25, P[5].y - 32, P[5].y - 92},
        {2 * P[5].x - P[2].x - 100, P[5].x - 80, P[5].y + 28, P[5].y - 12},
    };
    for (u32 k = 0; k < AWB_LIGHT_NUM; k++)
        ctx->baseArea[k] = {Awb_S16(a[k][0]), Awb_S16(a[k][1]), Awb_S16(a[k][2]), Awb_S16(a[k][3])};
    // Compares the top of area 2 with the higher top of its neighbours, areas 4 and 0. With P[5].y
    // = 0, P[0].y = 20 and P[2].y = -10 the tops are 48, 80 and 43; 43 lies below 80, so area 2
    // gets (48 + 80) / 2 = 64.
    const s32 topMax = std::max(P[5].y + 48, P[0].y + 60);
    if (ctx->baseArea[2].top < topMax) ctx->baseArea[2].top = Awb_S16((P[5].y + 48 + P[0].y + 60) / 2);
    // The mirror case for the bottom of area 3 against areas 5 and 1. With P[5].y = 0, P[0].y = 20
    // and P[3].y = 10 the bottoms are -92, -20 and -16; -16 lies above -20, so area 3 gets -56.
    const s32 botMax = std::max(P[5].y - 92, P[0].y - 40);
    if (ctx->baseArea[3].bot > botMax) ctx->baseArea[3].bot = Awb_S16((P[5].y - 92 + P[0].y - 40) / 2);
    for (u32 k = 0; k < AWB_LIGHT_NUM; k++) {
        const awb_area_t &b = ctx->baseArea[k];
        ctx->area[k] = b;
        AWB_LOG(LOG_LEVEL_DBG,
                "light_source[%d]:( %4d, %4d, %4d, %4d), align to D65 light_source[%d]:( %4d, %4d, %4d, %4d)", k,
                b.left, b.right, b.top, b.bot, k, b.left - P[5].x, b.right - P[5].x, b.top - P[5].y,
                b.bot - P[5].y);
    }
}

// Fills the three OTP groups from however many rows the calibration has; Calib_Row is asked with
// row numbers counted from 1. Only two or three rows set otpValid. A single row is copied to all
// groups but leaves the flag 0, and any other count gives unity gains.
void AWB_Get_OTP_Gain(awb_context_t *ctx)
{
    const dynamic_table_t<3> &t = ctx->calibWb->awbOtpGain;
    const u32 n = t.validSize;
    awb_gain_t r1, r2, r3;
    switch (n) {
    case 1:
        Calib_Row(t, 1, &r1);
        ctx->otpGain[0] = ctx->otpGain[1] = ctx->otpGain[2] = r1;
        ctx->otpValid = 0;
        break;
    case 2:
        Calib_Row(t, 1, &r1);
        Calib_Row(t, 2, &r2);
        ctx->otpGain[0] = r1;
        ctx->otpGain[2] = r2;
        // Two rows stand for the outer groups, and the middle one is their mean: red gains of 400
        // and 600 give 500.
        ctx->otpGain[1] = {(r1.r + r2.r) >> 1, (r1.g + r2.g) >> 1, (r1.b + r2.b) >> 1};
        ctx->otpValid = 1;
        break;
    case 3:
        Calib_Row(t, 1, &r1);
        Calib_Row(t, 2, &r2);
        Calib_Row(t, 3, &r3);
        ctx->otpGain[0] = r1;
        ctx->otpGain[1] = r2;
        ctx->otpGain[2] = r3;
        ctx->otpValid = 1;
        break;
    default:
        for (auto &g : ctx->otpGain) g = {AWB_GAIN_ONE, AWB_GAIN_ONE, AWB_GAIN_ONE};
        ctx->otpValid = 0;
        break;
    }
    for (auto &g : ctx->otpGain) Gain_Normalize(&g);
}

namespace {

// The R/G ratio in Q12 of a light row after each channel is divided by its OTP gain. R 512 and G
// 1024 with gains 512 and 256 become 256 and 1024, so the result is 1024, or 0.25. A zero gain or
// a green that falls to 0 returns 0 instead of dividing by it.
u32 Otp_Rg(const cal_wb_params_t *cal, u32 row, const awb_gain_t &t)
{
    const auto &p = cal->awbLightSource.rows[row].params;
    if (t.r == 0 || t.g == 0) return 0;
    const u32 g = (static_cast<u32>(p[1]) * 256) / t.g;
    if (g == 0) return 0;
    return (((static_cast<u32>(p[0]) * 256) / t.r) * 4096) / g;
}

}  // namespace

// A trapezoid: it rises over buf below low, is 256 from low to high and falls over buf above high.
// With low 200, high 400 and buf 100, v = 300 gives 256, v = 450 lies on the falling ramp and v =
// 501 gives 0.
u32 AWB_Window_Weight(u32 v, u32 low, u32 high, u32 buf)
{
    // Held at 0 because low - buf would wrap as unsigned; low 100 with buf 150 starts the ramp at
    // 0.
    const u32 s = low > buf ? low - buf : 0;
    if (s <= v && v <= low) return Interpolate_3A(v, s, low, 0, 256);
    if (high < v && v <= high + buf) return Interpolate_3A(v, high, high + buf, 256, 0);
    if (low <= v && v <= high) return 256;
    return 0;
}

// Keeps the low 16 bits and does not saturate: 40000 becomes -25536.
s16 Awb_S16(s32 v) { return static_cast<s16>(static_cast<u16>(static_cast<u32>(v) & 0xFFFFu)); }

// Rounds to nearest, so 7 / 2 gives 4. A zero denominator gives 0, which lets callers divide by an
// empty sum.
u32 Awb_Div_Round(u32 num, u32 den)
{
    if (den == 0) return 0;
    return num > UINT32_MAX - den / 2 ? num / den : (num + den / 2) / den;
}

// The scalar values repeat what AWB_Init and the null branch of AWB_Set_Parameters write into the
// context copies, so a change here has to be made there too.
void AWB_Default_Tuning(tune_awb_params_t *t)
{
    // Tables not filled below keep validSize 0, for which Awb_Rows reports no rows.
    memset(t, 0, sizeof(*t));
    t->awbEnable = 1;
    t->awbConvergeStep = 10;
    t->awbStableRange = 1;
    t->awbPrefGainR = 256;
    t->awbPrefGainB = 256;
    t->awbLowlightLuxThr = 1024;
    t->awbLowctRgPosThr = 8192;
    t->awbDarkPixelThr = 0;
    t->awbSatPixelThr = 4095;
    t->awbRoi.roi = {0, 0, 15, 15};
    t->awbShrinkParam.validSize = AWB_LIGHT_NUM;
    for (u32 j = 0; j < AWB_LIGHT_NUM; j++) {
        for (u32 c = 0; c < 10; c++) t->awbShrinkParam.rows[j].params[c] = static_cast<s32>(k_shrinkRowDefault[c]);
        // Neighbours name the light itself: with ratios 0 nothing is shared.
        for (u32 c = 6; c < 10; c++) t->awbShrinkParam.rows[j].params[c] = static_cast<s32>(j);
    }
    // One row with equal words, so no light is favoured.
    t->awbLightsourceProb.validSize = 1;
    for (s32 &p : t->awbLightsourceProb.rows[0].params) p = 256;
}

// Checks its input before allocating, and writes *ppHandle only once the context is complete, so a
// failed call leaves the caller's handle as it was.
s32 AWB_Init(void **ppHandle, const awb_init_params_t *pInit)
{
    if (ppHandle == nullptr || pInit == nullptr || pInit->pWbCalib == nullptr) {
        AWB_LOG(LOG_LEVEL_ERR, "invalid input %p", static_cast<void *>(ppHandle));
        return RET_BAD_VALUE;
    }
    auto *ctx = static_cast<awb_context_t *>(Mem_OS_Malloc(sizeof(awb_context_t)));
    if (ctx == nullptr) {
        AWB_LOG(LOG_LEVEL_ERR, "Memory allocation failure.");
        return RET_NO_MEMORY;
    }
    // Later code relies on these zeros, such as a null pGainRange and pStats and no pending mode
    // switch.
    memset(ctx, 0, sizeof(*ctx));
    // 2. Identity and cycle state.
    ctx->awbEnable = pInit->awbMode;
    ctx->cid = static_cast<u8>(pInit->camId);
    ctx->hdrMode = static_cast<u8>(pInit->hdrMode);
    ctx->statSkipX = pInit->statSkipX;
    ctx->statSkipY = pInit->statSkipY;
    ctx->logMode = pInit->logMode;
    ctx->meshState = 10;
    ctx->lastLux = 2000;
    ctx->stageCounter = 0;
    ctx->roi = {0, 0, 1, 1};
    memset(ctx->roiMask, 1, sizeof(ctx->roiMask));
    memset(ctx->blockClass, AWB_CLASS_NONE, sizeof(ctx->blockClass));
    // Borrowed, not copied: the calibration must outlive the context. The mesh below is a copy,
    // which can change without touching the const calibration.
    ctx->calibWb = pInit->pWbCalib;
    ctx->mesh = ctx->calibWb->awbMeshLow;
    // Until a tuning block is given the built-in one stands in, so every step has one to read.
    AWB_Default_Tuning(&ctx->defaultTuning);
    // This points into the context itself, so a bytewise copy of the context would still refer to
    // the first one's block.
    ctx->pTuning = &ctx->defaultTuning;
    ctx->awbConvergeStep = 10;
    ctx->awbStableRange = 1;
    ctx->awbPrefGainR = 256;
    ctx->awbPrefGainB = 256;
    ctx->lumaLutSize = 16;
    ctx->lumaLutStep = 256;
    // 3-8.
    Set_Static_Gain(ctx, pInit);
    // Keep this order: the rotation step also sets lightSourceCount, which bounds the point loop,
    // and the areas are computed from the points.
    Calc_Rotation_Matrix(ctx);
    Calc_Light_Source_Point(ctx);
    AWB_Calc_Lightsource_Area(ctx);
    AWB_Get_OTP_Gain(ctx);
    const cal_wb_params_t *cal = ctx->calibWb;
    // The OTP groups are stored in the reverse order of these rows, so row 1 pairs with group 2
    // and row 5 with group 0. The ratios are used only in the log line.
    const u32 rg1 = Otp_Rg(cal, 1, ctx->otpGain[2]);
    const u32 rg2 = Otp_Rg(cal, 2, ctx->otpGain[1]);
    const u32 rg5 = Otp_Rg(cal, 5, ctx->otpGain[0]);
    AWB_LOG(LOG_LEVEL_DBG, "lowCTRgThres:%u,highCTRgThres:%u", static_cast<u32>(static_cast<u16>((rg1 + rg2) >> 1)),
            static_cast<u32>(static_cast<u16>((rg5 + rg2) >> 1)));
    // 9.
    ctx->colorTemp = AWB_Color_Temperature(ctx, ctx->refGain);
    // Makes the first AWB_Process report the start gains as new even if AWB is not automatic.
    ctx->gainUpdated = 1;
    ctx->shiftBits = pInit->hdrMode == 0 ? AWB_SHIFT_BITS_LINEAR : AWB_SHIFT_BITS_HDR;
    // The two shifts add up to 10: linear mode has 8 and 2, HDR mode 5 and 5.
    ctx->statShift = static_cast<u8>(10 - ctx->shiftBits);
    *ppHandle = ctx;
    AWB_LOG(LOG_LEVEL_CFG, "awb init Done %p, %p", static_cast<void *>(ppHandle), static_cast<void *>(ctx));
    return RET_OK;
}

// Copies the scalars the steps read often and keeps the block itself by pointer. The mode is not
// taken from the tuning here; AWB_Process sets it for each frame from its input or a pending
// event.
s32 AWB_Set_Parameters(void *pHandle, tune_awb_params_t *pTuning, u16 *pDarkPixelThr, u16 *pSatPixelThr,
                       u8 *pShiftBits)
{
    if (pHandle == nullptr) return RET_BAD_VALUE;
    auto *ctx = static_cast<awb_context_t *>(pHandle);
    if (pTuning != nullptr) {
        ctx->awbConvergeStep = pTuning->awbConvergeStep;
        ctx->awbStableRange = pTuning->awbStableRange;
        ctx->awbLumaWeightEnable = pTuning->awbLumaWeightEnable;
        ctx->awbManualRoiEnable = pTuning->awbRoi.awbManualRoiEnable;
        const roi_t &r = pTuning->awbRoi.roi;
        ctx->tuningRoi = {r.left, r.top, r.width, r.height};
        ctx->awbPrefGainR = pTuning->awbPrefGainR;
        ctx->awbPrefGainB = pTuning->awbPrefGainB;
        ctx->awbLowlightLuxThr = pTuning->awbLowlightLuxThr;
        ctx->awbLowctRgPosThr = pTuning->awbLowctRgPosThr;
        ctx->pTuning = pTuning;
        ctx->faceAwbParam = pTuning->faceAwbParam;
        ctx->lumaLutSize = 16;
        ctx->lumaLutStep = 256;
        // Has to follow the copy of faceAwbParam, because the function receives only the context.
        if (ctx->faceAwbParam.enable != 0) AWB_Calc_Face_Reference_Point(ctx);
        // A new tuning drops the estimates gathered under the old one. All eight records get the
        // same seed with gains 1.5, 1.0 and 2.0, and validMeasured returns to 0 because none of
        // them is a measurement any more.
        for (auto &v : ctx->validInfo) v = {200, 512, {384, 256, 512}};
        ctx->validMeasured = 0;
        ctx->reqRoi = ctx->tuningRoi;
    } else {
        // Rebuilt on each such call, since runtime events may have written into the built-in block
        // in place.
        AWB_Default_Tuning(&ctx->defaultTuning);
        ctx->pTuning = &ctx->defaultTuning;
        ctx->awbConvergeStep = 10;
        ctx->awbStableRange = 1;
        ctx->awbLumaWeightEnable = 0;
        ctx->awbManualRoiEnable = 0;
        ctx->tuningRoi = {0, 0, 15, 15};
        ctx->reqRoi = ctx->tuningRoi;
        ctx->awbPrefGainR = 256;
        ctx->awbPrefGainB = 256;
        ctx->awbLowlightLuxThr = 1024;
        ctx->awbLowctRgPosThr = 8192;
        ctx->faceAwbParam.enable = 0;
        AWB_LOG(LOG_LEVEL_DBG, "CID:%d, AWB Tuning input params is NULL, use default!!!", ctx->cid);
    }
    // Read through ctx->pTuning, which both branches have set, so one path serves either block.
    // Each output is optional.
    if (pDarkPixelThr != nullptr) *pDarkPixelThr = ctx->pTuning->awbDarkPixelThr;
    if (pSatPixelThr != nullptr) *pSatPixelThr = ctx->pTuning->awbSatPixelThr;
    if (pShiftBits != nullptr) *pShiftBits = ctx->shiftBits;
    return RET_OK;
}

s32 AWB_Set_Gain_Range(void *pHandle, const tune_isp_gain_range_t *pRange)
{
    if (pHandle == nullptr) {
        AWB_LOG(LOG_LEVEL_ERR, "invalid input %p", pHandle);
        return RET_BAD_VALUE;
    }
    // Stored without a check, so a null range replaces an earlier one.
    static_cast<awb_context_t *>(pHandle)->pGainRange = pRange;
    return RET_OK;
}

s32 AWB_Process(void *pHandle, awb_input_t *pInput, awb_output_t *pOutput)
{
    if (pHandle == nullptr) {
        AWB_LOG(LOG_LEVEL_ERR, "invalid input handle:%p", pHandle);
        return RET_BAD_VALUE;
    }
    if (pInput == nullptr || pOutput == nullptr || pInput->pStats == nullptr) {
        AWB_LOG(LOG_LEVEL_ERR, "invalid input %p", static_cast<void *>(pInput));
        return RET_BAD_VALUE;
    }
    auto *ctx = static_cast<awb_context_t *>(pHandle);
    // The level is tested before the optional inputs are looked at, so the work is done only for a
    // line that will print. A given ltmBlock must hold at least 257 entries; a missing face record
    // prints zeros.
    if (ctx->logMode != 0 && Log_Check_Subgroup_Level(LOG_3A, LOG_3A_GROUP_AWB, LOG_LEVEL_DBG)) {
        const face_info_t *f = pInput->face;
        const u32 valid = pInput->ltmBlock != nullptr ? pInput->ltmBlock[256] : 0;
        AWB_LOG(LOG_LEVEL_DBG,
                "CID:%d,FrameN:%6d,luxIdx:%d,blkTotalPixel:%4d,previousGain:(%d,%d,%d),LtmBlockAvgValid:%d,"
                "ltmTotalGain:%d,face[%d](%d,%d,%d,%d),landMark:%d",
                ctx->cid, pInput->frameN, pInput->luxIdx, pInput->blkTotalPixel, pInput->previousGain[0],
                pInput->previousGain[1], pInput->previousGain[2], valid, pInput->ltmTotalGain,
                f != nullptr ? static_cast<s32>(f->faceNum) : 0, f != nullptr ? f->faces[0].x : 0,
                f != nullptr ? f->faces[0].y : 0, f != nullptr ? f->faces[0].w : 0,
                f != nullptr ? f->faces[0].h : 0, f != nullptr ? f->useLandmarkRoi[0] : 0);
    }
    // 3.
    ctx->statShift = static_cast<u8>(10 - ctx->shiftBits);
    ctx->frameN = pInput->frameN;
    ctx->pInput = pInput;
    ctx->pStats = pInput->pStats;
    // Pixels that really enter a block's sums after skipping: 4096 with a skip of 1 in both
    // directions gives 4096 / (2 x 2) = 1024.
    ctx->pixelsPerBlock = pInput->blkTotalPixel / ((ctx->statSkipX + 1u) * (ctx->statSkipY + 1u));
    // 4.
    if (pInput->previousGain[0] != 0 && pInput->previousGain[1] != 0 && pInput->previousGain[2] != 0)
        ctx->prevGain = {pInput->previousGain[0], pInput->previousGain[1], pInput->previousGain[2]};
    // 5.
    // A switch written by an event since the last frame holds for this frame already: the node's
    // mode word follows it only from this frame's output on.
    ctx->awbEnable = ctx->enablePending != 0 ? ctx->pendingEnable : pInput->awbEnable;
    // In the other modes awbGain is left alone, so the output below repeats the held gains.
    if (ctx->awbEnable == AWB_MODE_AUTO) {
        AWB_Calculation(ctx);
        // Runs every automatic frame, not once per cycle, so the gains keep moving toward the
        // target between estimations.
        AWB_Update_Channel_Gain(ctx);
        // Wraps from 255 to 1, not 0. As 255 divides by three, the remainders go on as 0, 1, 2
        // across the wrap, where a plain overflow to 0 would repeat remainder 0 and upset a
        // three-frame rhythm. Zero thus marks only the time before the first automatic frame.
        ctx->stageCounter = ctx->stageCounter == 255 ? 1 : static_cast<u8>(ctx->stageCounter + 1);
        // The next frame starts from these gains if its input has a zero in previousGain.
        ctx->prevGain = ctx->awbGain;
    }
    // 6. AWB_Map_Output.
    if (ctx->enablePending != 0) {
        // Hands the event's mode to the caller once and clears the request; from the next frame
        // the mode in the input decides again.
        pOutput->awbEnable = ctx->pendingEnable;
        ctx->enablePending = 0;
    } else {
        pOutput->awbEnable = ctx->awbEnable;
    }
    pOutput->awbGain[0] = ctx->awbGain.r;
    pOutput->awbGain[1] = ctx->awbGain.g;
    pOutput->awbGain[2] = ctx->awbGain.b;
    pOutput->colorTemp = ctx->colorTemp;
    pOutput->stable = ctx->stable;
    pOutput->gainUpdated = ctx->gainUpdated;
    // Cleared after being copied, so one change is reported in one output.
    ctx->gainUpdated = 0;
    pOutput->darkPixelThr = ctx->pTuning->awbDarkPixelThr;
    // A black level above the threshold leaves no saturated band: 0, not a 16-bit wrap that would
    // let every saturated pixel qualify.
    const u32 satLower = 4u * (pInput->blc + 4u);
    const u32 sat = ctx->pTuning->awbSatPixelThr;
    // With blc 64 and a threshold of 4095 the lower bound is 4 x 68 = 272 and the output 3823.
    pOutput->satPixelThr = static_cast<u16>(sat > satLower ? sat - satLower : 0);
    pOutput->shiftBits = ctx->shiftBits;
    pOutput->logMode = ctx->logMode;
    // 7.
    AWB_LOG(LOG_LEVEL_DBG, "CID:%d, AWB Final Gain(%4d, %4d, %4d)", ctx->cid, pOutput->awbGain[0], pOutput->awbGain[1],
            pOutput->awbGain[2]);
    // The statistics buffer goes back to the hardware after the frame: an event-time calculation
    // must not read it.
    ctx->pStats = nullptr;
    return RET_OK;
}

s32 AWB_Get_Gain(void *pHandle, u32 pGain[3])
{
    if (pHandle == nullptr || pGain == nullptr) return RET_BAD_VALUE;
    const auto *ctx = static_cast<const awb_context_t *>(pHandle);
    pGain[0] = ctx->awbGain.r;
    pGain[1] = ctx->awbGain.g;
    pGain[2] = ctx->awbGain.b;
    return RET_OK;
}

s32 AWB_Deinit(void *pHandle)
{
    if (pHandle == nullptr) {
        AWB_LOG(LOG_LEVEL_WARN, "First init Not need free memory!");
        return RET_BAD_VALUE;
    }
    // Frees the context alone, not the borrowed blocks. Only the local copy of the handle is
    // passed, so the caller's variable keeps its old value and must not be used again.
    Mem_OS_Free(&pHandle);
    AWB_LOG(LOG_LEVEL_INFO, "Free memory successful!");
    return RET_OK;
}
