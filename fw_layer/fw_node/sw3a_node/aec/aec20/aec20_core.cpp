// Auto exposure: the context, the take-over of the tuning block, the lux-indexed tuning rows, the
// sensor limits and the per-frame entry with its input check and output mapping.
#include "aec20_core.h"

#include <cmath>
#include <cstring>

#include "aec20_ctx.h"
#include "iq_utils.h"
#include "os_utils.h"

namespace {

// Stands in when AEC_Init is given a lux index of 0, so 0 means "not supplied" there rather than a
// real start value. The exposure index and HDR ratio defaults below work the same way.
constexpr u32 k_defaultLuxIndex = 200;
constexpr u32 k_defaultExpIndex = 200u << 12;  // 819,200
constexpr u32 k_defaultHdrRatio = 4u * AE_Q12_ONE;
constexpr u32 k_expIndexStep = 4219;  // 4096 x the exposure ratio of consecutive table entries
constexpr u32 k_luxIndexDiv = 175;    // log2(4219 / 4096) in Q12
// Full 10-bit range in Q12. AE_Blc_Gain divides it by the range left above the black level, so a
// black level of 0 gives exactly 4096, a gain of 1.0.
constexpr u32 k_blcScale = 1023u * AE_Q12_ONE;  // 4,190,208
// Q12 limits of the sensitivity ratio, about 0.1x to 9.99x. The lower one also keeps zero away
// from the division in Sensitivity_Index_Offset.
constexpr u32 k_sensitivityMin = 410;
constexpr u32 k_sensitivityMax = 40906;
constexpr u32 k_defaultMinLine = 1;
constexpr u32 k_defaultMaxLine = 1349;

// The conv and face rows of the tuning step's defaults, in table order.
constexpr u32 k_defaultConvRow[13] = {250, 60, 15000, 97000, 15, 25, 40, 32, 40, 32, 40, 32, 10240};
constexpr u32 k_defaultFaceRow[13] = {1, 6, 6, 188, 600, 100, 2, 1, 1, 1, 4, 8, 2};
// AE_Default_Tuning copies the default rows by position and reads as many values as the table has
// parameters, so the length and order here must follow the table's columns.
constexpr u32 k_defaultTargetRow[17] = {188,   30,    100, 800, 900, 15000, 95000, 30, 100,
                                        95,    120,   15000, 98000, 90000, 80, 150, 128};
constexpr u32 k_defaultHdrRatioRow[7] = {0, 4, 16, 4, 16, 4, 16};
constexpr u32 k_defaultKnee[3] = {3000, AE_Q12_ONE, 0};

// The argument is converted to T before it is compared. With Clamp_Value<u8> a wider value would
// lose its upper bits first, so T has to hold the whole range of the source field.
template <typename T>
T Clamp_Value(T v, T lo, T hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// A limited value of the anti-flicker fields and the lux rows is reported; the others silently.
u32 Limit_Report(u32 value, u32 lo, u32 hi)
{
    // Both ends count as valid and pass without a message. The value is unsigned, so with a lower
    // limit of 0 only the upper limit can ever take effect.
    if (value >= lo && value <= hi) return value;
    AE_LOG(LOG_LEVEL_WARN, "The para (%d) is limited to [%d, %d].", static_cast<s32>(value), static_cast<s32>(lo),
           static_cast<s32>(hi));
    return value < lo ? lo : hi;
}

bool Is_Two_Exposure(u32 mode) { return mode == AE_HDR_DOL2 || mode == AE_HDR_STITCH2; }
bool Is_Three_Exposure(u32 mode) { return mode == AE_HDR_DOL3 || mode == AE_HDR_STITCH3; }
bool Is_Stitch(u32 mode) { return mode == AE_HDR_STITCH2 || mode == AE_HDR_STITCH3; }

// Saturates instead of wrapping, so a product of two large gains comes out as the largest value
// and not as a small one.
u32 Sat_U32(u64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v); }

// (n x lineTime + 2048) >> 12 microseconds; 0xFFFFF once the 32-bit product would not round.
u32 Line_To_Us(u32 lines, u32 lineTime)
{
    const u64 p = static_cast<u64>(lines) * lineTime;
    // The bound is 0xFFFFFFFF - 2048, the last product that can take the rounding term within 32
    // bits. That product itself gives 0xFFFFF, so the result never drops at the switch-over.
    // Example: 1000 lines at a line time of 40960 (10.0 in Q12) give 40,960,000, and after the
    // shift 10000 microseconds.
    if (p > 0xFFFFF7FFull) return 0xFFFFF;
    return static_cast<u32>((p + 2048) >> 12);
}

// Writes the same ten values that AE_Default_Tuning puts into aeConvParam. AEC_Set_Parameters runs
// it before it looks at the block, so these fields are defined on the path without a block too; a
// change here belongs in both places.
void Default_Conv_Bytes(ae_context_t *ctx)
{
    ctx->aeConvergeStep = 6;
    ctx->aeMaxConvSpeed = 33;
    ctx->aeStableInRange = 3;
    ctx->aeStableOutRange = 20;
    ctx->aeTriggerEvThr = 30;
    ctx->aeChgFrameCnt = 30;
    ctx->aeStableOutFrameCnt = 5;
    ctx->aeStableOutConvStep = 60;
    ctx->aeTriggerLumaIdx = 0;
    ctx->aeSaturationThr = 1022;
}

// Copies the convergence settings into the context, limiting them silently and leaving the block
// itself as it was. The frame counts are taken unlimited; the speeds and ranges have a lower limit
// of at least 1, so none of them can arrive as 0.
void Take_Conv_Params(ae_context_t *ctx, const tune_ae_params_t *t)
{
    const tune_ae_conv_param_t &c = t->aeConvParam;
    ctx->aeConvergeStep = Clamp_Value<u8>(c.aeConvergeStep, 3, 100);
    ctx->aeMaxConvSpeed = Clamp_Value<u8>(c.aeMaxConvSpeed, 30, 200);
    ctx->aeStableInRange = Clamp_Value<u8>(c.aeStableInRange, 1, 45);
    ctx->aeStableOutRange = Clamp_Value<u8>(c.aeStableOutRange, 2, 188);
    ctx->aeTriggerEvThr = Clamp_Value<u8>(c.aeTriggerEvThr, 2, 188);
    // Besides being a frame count, this value has a side effect in AEC_Process: at exactly 60 the
    // average luma is still computed while the AE is off.
    ctx->aeChgFrameCnt = c.aeChgFrameCnt;
    ctx->aeStableOutFrameCnt = c.aeStableOutFrameCnt;
    ctx->aeStableOutConvStep = Clamp_Value<u8>(c.aeStableOutConvStep, 3, 100);
    ctx->aeTriggerLumaIdx = Clamp_Value<u8>(c.aeTriggerLumaIdx, 0, 3);
    ctx->aeSaturationThr = c.aeSaturationThr > 1023 ? 1023 : c.aeSaturationThr;

    const tune_ae_conv_speed_param_t &s = t->aeConvSpeedParam;
    ctx->stableInRange = Clamp_Value<u8>(s.stableInRange, 1, 47);
    ctx->stableOutRange0 = Clamp_Value<u8>(s.stableOutRange0, 1, 188);
    ctx->stableOutRange1 = Clamp_Value<u8>(s.stableOutRange1, 1, 188);
    ctx->stableOutRange2 = Clamp_Value<u8>(s.stableOutRange2, 1, 188);
    ctx->stableOutDelayFrmNum0 = s.stableOutDelayFrmNum0;
    ctx->stableOutDelayFrmNum1 = s.stableOutDelayFrmNum1;
    ctx->stableOutDelayFrmNum2 = s.stableOutDelayFrmNum2;
    ctx->stableUnderSpeed = Clamp_Value<u8>(s.stableUnderSpeed, 1, 100);
    ctx->stableOverSpeed = Clamp_Value<u8>(s.stableOverSpeed, 1, 100);
    ctx->brightToTargetSpeed = Clamp_Value<u8>(s.brightToTargetSpeed, 1, 100);
    ctx->darkToTargetSpeed = Clamp_Value<u8>(s.darkToTargetSpeed, 1, 100);
    ctx->satToTargetSpeed = Clamp_Value<u8>(s.satToTargetSpeed, 1, 100);
    ctx->extDarkToTargetSpeed = Clamp_Value<u8>(s.extDarkToTargetSpeed, 1, 100);
    ctx->maxSpeed = Clamp_Value<u8>(s.maxSpeed, 1, 100);
}

// A crop end must lie inside the image: below the limit, else the limit - 1 (0 for an empty image).
u16 Crop_Limit(u16 v, u32 limit)
{
    // With a 1920 wide image the left crop has a limit of 960, so 1000 becomes 959, and a right
    // crop of 0xFFFF becomes 1919. The test for 0 keeps an empty image from wrapping to 65535.
    if (v < limit) return v;
    return static_cast<u16>(limit == 0 ? 0 : limit - 1);
}

// The crops are limited against the image size held in the context, so that size must be in place
// before the tuning is taken over; AEC_Init takes it from the input block when there is one. Left
// and top are held to the first half of the image, right and bottom to the whole of it.
void Take_Sync_Params(ae_context_t *ctx, const tune_ae_sync_param_t &s)
{
    const u32 w = ctx->imgWidth;
    const u32 h = ctx->imgHeight;
    ctx->syncEnable = s.enable != 0;
    ctx->isSlaveCam = s.isSlaveCam != 0;
    ctx->masterCamId = s.masterCamId > 15 ? 15 : s.masterCamId;
    ctx->syncMode = s.syncMode > 3 ? 3 : s.syncMode;
    ctx->lumaComp = Clamp_Value<u32>(s.lumaComp, 256, 65536);
    ctx->cropLeft = Crop_Limit(s.cropLeft, w / 2);
    ctx->cropRight = Crop_Limit(s.cropRight, w);
    ctx->cropTop = Crop_Limit(s.cropTop, h / 2);
    ctx->cropBottom = Crop_Limit(s.cropBottom, h);
}

// log2(r / 4096) in Q12 over 175: the lux-index offset of the module's sensitivity.
s32 Sensitivity_Index_Offset(u32 r)
{
    if (r > AE_Q12_ONE) return Log2_Fixed_To_Fixed(r, 12, 12) / static_cast<s32>(k_luxIndexDiv);
    // Below 1.0 the logarithm is taken of the rounded inverse and negated, so its argument stays
    // at 1.0 or above. For 2048 the inverse is 8192. Negating after the division makes both
    // directions truncate alike.
    const u32 inv = r == 0 ? 0 : static_cast<u32>(((1ull << 24) + r / 2) / r);
    return -(Log2_Fixed_To_Fixed(inv, 12, 12) / static_cast<s32>(k_luxIndexDiv));
}

// Limits the fields in the caller's block and not in a copy, so code that reads the tuning in
// place sees the limited values. AEC_Set_Parameters must call it before it takes adbFreqApplied
// from the block.
void Check_Anti_Flicker(tune_ae_params_t *t)
{
    t->antiFlickerEnable = static_cast<u8>(Limit_Report(t->antiFlickerEnable, 0, 1));
    t->autoFlickerDetect = static_cast<u8>(Limit_Report(t->autoFlickerDetect, 0, 1));
    t->antiFlickerFrequency = static_cast<u8>(Limit_Report(t->antiFlickerFrequency, 40, 70));
    t->antiFlickerForceMode = static_cast<u8>(Limit_Report(t->antiFlickerForceMode, 0, 2));
}

// Fetches the rows for the current lux index straight from the tuning block, without limits.
// Limit_Rows has to follow before the values are used, as it does in
// AE_Params_Update_By_Lux_Index.
void Refresh_Rows(ae_context_t *ctx)
{
    const tune_ae_params_t *t = ctx->pTuning;
    const u32 lux = ctx->luxIndex;
    // Highlight suppression takes precedence over the exposure base: when it is on, its own table
    // is used whatever hdrExpBase says. Both fields must therefore be settled before the rows are
    // refreshed.
    const dynamic_table_t<13> *conv = ctx->highlightSupMode == 1 ? &t->aecLuxConvTabHlSup
                                      : ctx->hdrExpBase == 1     ? &t->aecLuxConvTab
                                                                 : &t->aecLuxConvTabHdrShortBase;
    // Writes n consecutive words starting at dst. The callers pass the first member of a row, so
    // each row must stay a gapless run of u32 in the column order of its table; inserting or
    // moving a member shifts the values after it.
    auto pick = [lux](u32 *dst, const void *table, u32 n) {
        Calculate_Dynamic_Parameters_3A(dst, static_cast<const u32 *>(table), n, lux, 1);
    };
    pick(&ctx->luxConvRow.aeTarget, conv, 13);
    pick(&ctx->luxTargetRow.refTarget, &t->aecLuxTargetTab, 17);
    pick(&ctx->luxHdrRatioRow.hdrFixRatioEn, &t->aecLuxHdrRatioTab, 7);
    // An upper bound that came out under its lower bound is raised to it, so the pair cannot
    // cross: low 15000 with high 12000 becomes 15000 and 15000. The limits applied later keep that
    // order, since the upper bound's limits are nowhere below the lower bound's.
    if (ctx->luxConvRow.aeHighLevel < ctx->luxConvRow.aeLowLevel) ctx->luxConvRow.aeHighLevel = ctx->luxConvRow.aeLowLevel;
    if (ctx->luxConvRow.aeHighContrast < ctx->luxConvRow.aeLowContrast)
        ctx->luxConvRow.aeHighContrast = ctx->luxConvRow.aeLowContrast;
    pick(&ctx->faceRow.faceAeStatsSel, &t->faceAecLuxConvTab, 13);
    pick(&ctx->adbAmplifAmplit, &t->aeAdbLuxTab, 1);
}

// Brings the convergence row, the face row and the anti-banding amplitude into range, with a
// warning for each value changed. Ratios, targets and counts get a lower limit of 1, so a zero in
// the tuning cannot reach later steps through them.
void Limit_Rows(ae_context_t *ctx)
{
    auto &c = ctx->luxConvRow;
    auto &f = ctx->faceRow;
    ctx->adbAmplifAmplit = Limit_Report(ctx->adbAmplifAmplit, 1, 127);
    c.aeTarget = Limit_Report(c.aeTarget, 1, 1023);
    c.aeHighContrTarget = Limit_Report(c.aeHighContrTarget, 1, 100);
    c.aeLowLevel = Limit_Report(c.aeLowLevel, 0, 100000);
    c.aeHighLevel = Limit_Report(c.aeHighLevel, 1, 100000);
    c.aeLowContrast = Limit_Report(c.aeLowContrast, 0, 1023);
    c.aeHighContrast = Limit_Report(c.aeHighContrast, 0, 1023);
    c.aeLongTarget = Limit_Report(c.aeLongTarget, 1, 100);
    c.aeLmRatioMax = Limit_Report(c.aeLmRatioMax, 1, 128);
    c.aeMidTarget = Limit_Report(c.aeMidTarget, 1, 100);
    c.aeMsRatioMax = Limit_Report(c.aeMsRatioMax, 1, 64);
    c.aeShortTarget = Limit_Report(c.aeShortTarget, 1, 100);
    c.aeSvsRatioMax = Limit_Report(c.aeSvsRatioMax, 1, 64);
    c.aeSaturationMaxPercent = Limit_Report(c.aeSaturationMaxPercent, 0, 102400);
    f.faceAeStatsSel = Limit_Report(f.faceAeStatsSel, 0, 1);
    f.faceAeConvergeStep = Limit_Report(f.faceAeConvergeStep, 1, 32);
    f.faceAeStableRange = Limit_Report(f.faceAeStableRange, 1, 255);
    f.faceAeRawTarget = Limit_Report(f.faceAeRawTarget, 1, 1023);
    f.faceAeYuvTarget = Limit_Report(f.faceAeYuvTarget, 1, 1023);
    f.faceAeScale = Limit_Report(f.faceAeScale, 10, 1000);
    f.faceAeCropTop = Limit_Report(f.faceAeCropTop, 0, 50);
    f.faceAeCropBot = Limit_Report(f.faceAeCropBot, 0, 50);
    f.faceAeCropLef = Limit_Report(f.faceAeCropLef, 0, 50);
    f.faceAeCropRig = Limit_Report(f.faceAeCropRig, 0, 50);
    f.faceAeInCntThr = Limit_Report(f.faceAeInCntThr, 1, 100);
    f.faceAeOutCntThr = Limit_Report(f.faceAeOutCntThr, 1, 100);
    f.faceAeSmallSizeThr = Limit_Report(f.faceAeSmallSizeThr, 1, 1000);
}

// Output mapping ("AE_Map_Output").
void AE_Map_Output(ae_context_t *ctx, ae_output_t *out)
{
    // Holds the index inside the four exposure slots, so an out-of-range base reads the last slot
    // rather than memory beyond the arrays.
    const u32 b = ctx->expBaseIdx > 3 ? 3 : ctx->expBaseIdx;
    out->luxIndex = static_cast<u16>(ctx->luxIndex);
    out->expIndex = ctx->expIndex;
    out->cwv = ctx->cwv[b];
    out->finalTarget = ctx->finalTarget[b];
    out->exceedToBound = ctx->exceedToBound[b];
    out->highlightSupMode = ctx->highlightSupMode;
    out->aeStable = ctx->aeStable;
    out->totalGain = ctx->expNext[b].gain;
    out->expLine[0] = static_cast<u16>(ctx->expNext[b].lineCount);
    out->ispGainRatioForIr = ctx->ispGainRatioForIr;
    // The face fields are left alone when face AE is off, so the caller then sees whatever its
    // output structure held before. The sync fields below behave the same way.
    if (ctx->faceAeEnable == 1) {
        out->faceStatsSel = static_cast<u8>(ctx->faceStatsSel);
        out->faceTargetActive = static_cast<u8>(ctx->faceTargetActive);
    }
    // Only a master camera in a multi-camera setup publishes sync data; a slave leaves the block
    // untouched.
    if (ctx->multiCamMode != 0 && ctx->isSlaveCam == 0) {
        out->sync.aeStable = ctx->aeStable;
        // Sync mode 2 hands over the weighted luma of the base exposure, the other modes the frame
        // average.
        out->sync.luma = ctx->syncMode == 2 ? ctx->cwv[b] : ctx->aacFrameY;
        out->sync.luxIndex = ctx->luxIndex;
        out->sync.expIndex = ctx->expIndex;
        out->sync.hdrRatio = ctx->hdrRatio[0];
        out->sync.masterCamId = ctx->masterCamId;
    }
    out->hdrSensorGainIndividual = ctx->hdrSensorGainIndividual;
    out->hdrTriggerSensorGainSel = ctx->hdrTriggerSensorGainSel;
    // Outside linear mode the single line count stored above is replaced by one per exposure. Slot
    // 0 then holds exposure 0, even when the base is another one, while totalGain still comes from
    // the base.
    if (ctx->hdrMode != AE_HDR_LINEAR) {
        out->hdrExpBase = static_cast<u8>(ctx->hdrExpBase);
        out->hdrIspGain = ctx->hdrIspGain;
        for (u32 e = 0; e < SW3A_EXP_NUM; e++) {
            out->expLine[e] = static_cast<u16>(ctx->expNext[e].lineCount);
            out->sensorGain[e] = ctx->hdrSensorGain[e];
        }
        // Must follow the loop, because it replaces slots 0 and 3. Slot 0 carries the exposure
        // picked for this frame of the stitched set, and slot 3 carries exposure 0 whatever was
        // picked.
        if (Is_Stitch(ctx->hdrMode)) {
            // Until the cadence has picked an exposure of the stitched set (the first frames after
            // a start), the frame keeps the base exposure: 0 lines would be a black frame.
            const bool picked = ctx->stitchLine != 0;
            out->expLine[0] = picked ? ctx->stitchLine : static_cast<u16>(ctx->expNext[0].lineCount);
            out->expLine[3] = static_cast<u16>(ctx->expNext[0].lineCount);
            out->sensorGain[0] = picked ? ctx->stitchGain : ctx->hdrSensorGain[0];
            out->sensorGain[3] = ctx->hdrSensorGain[0];
        }
    }
    // With the AE off the gain computed for the next frame means nothing, so the total is rebuilt
    // from the gains in effect. Both are Q12: 8192 (2.0x) times 4096 (1.0x), rounded and shifted
    // by 12, gives 8192.
    if (ctx->aeEnable == 0) {
        const bool individual = ctx->hdrSensorGainIndividual == 1 &&
                                (ctx->hdrMode == AE_HDR_DOL3 || ctx->hdrMode == AE_HDR_DOL4);
        // Separate sensor gains per exposure count only in DOL3 and DOL4, where the gain of the
        // metered exposure is used. Elsewhere slot 0 serves for all.
        const u32 k = individual ? (ctx->aeStatsSel > 3 ? 3u : ctx->aeStatsSel) : 0u;
        out->totalGain = Sat_U32((static_cast<u64>(ctx->actualSensorGain[k]) * ctx->actualIspGain + 2048) >> 12);
    }
    // A requested change of the enable state is reported for one frame and then dropped.
    // AEC_Process takes aeEnable from its input on every call, so the caller has to feed the
    // reported value back for the change to last.
    if (ctx->enableChanged != 0) {
        out->aeEnable = ctx->requestedEnable;
        ctx->enableChanged = 0;
    } else {
        out->aeEnable = ctx->aeEnable;
    }
    out->contrast = static_cast<u16>(ctx->contrast >> 12);
    out->satRatio = static_cast<u16>(ctx->satRatio[b]);
    // Both values lose their Q12 fraction before the subtraction, so the difference is in whole
    // luma steps: target 188.0 against 180.9 gives 188 - 180 = 8, not 7.
    const s32 t = static_cast<s32>(ctx->finalTarget[b] >> 12);
    const s32 y = static_cast<s32>(ctx->cwv[b] >> 12);
    out->lumaDiff = static_cast<u32>(t > y ? t - y : y - t);
    out->convDirection = ctx->convDirection;
    out->antiFlickerFixFpsEn = ctx->antiFlickerFixFpsEn;
    out->antiFlickerMaxFps = ctx->antiFlickerMaxFps;
    // This pointer and pAvgY lead into the context and are not copies. The next frame may change
    // what they show, and they become invalid with AEC_Deinit.
    out->pWeightMesh = &ctx->statsCtrl;
    // The count is passed on before it is lowered, so a request for 3 dumps goes out as 3, 2, 1
    // and then 0.
    out->aaoDumpCount = ctx->aaoDumpCount;
    if (ctx->aaoDumpCount != 0) ctx->aaoDumpCount--;
    out->pAvgY = &ctx->lumaSummary;
    out->aeLogEnable = ctx->aeLogEnable;
    AE_LOG(LOG_LEVEL_DBG, "CID:%d, FrameN:%6d,exp(%4d, %4d, %4d, %4d),sensorGain(%5d, %5d, %5d, %5d), totalGain:%6d",
           ctx->camId, ctx->frameNum, out->expLine[0], out->expLine[1], out->expLine[2], out->expLine[3],
           out->sensorGain[0], out->sensorGain[1], out->sensorGain[2], out->sensorGain[3], out->totalGain);
}

}  // namespace

// Computes 1023 / (1023 - blc) in Q12, rounded to nearest: the gain that stretches the range above
// the black level back to full scale. Example: 64 leaves 959, and 4,190,687 / 959 gives 4369,
// about 1.07x.
u32 AE_Blc_Gain(u32 blc)
{
    // Avoids the division by zero at 1023 and the wrap of the subtraction beyond it. The result
    // equals the one for 1022, where the divisor is 1, so the curve has no jump at the end.
    if (blc >= 1023) return k_blcScale;
    const u32 d = 1023 - blc;
    return (k_blcScale + d / 2) / d;
}

// Builds a complete block from nothing. The memory is cleared first, so only settings that differ
// from zero appear below; a new field that must not be 0 needs a line of its own.
void AE_Default_Tuning(tune_ae_params_t *t)
{
    memset(t, 0, sizeof(*t));
    t->aeEnable = 1;
    t->aeStatsSel = 5;
    t->antiFlickerFrequency = 50;
    t->sensitivityRatio = AE_Q12_ONE;
    t->hdrExpBaseSel = 1;
    t->aeRoi.roi = {1, 1, 31, 31};
    // Equal weights in every table, so the choice of table makes no difference with the defaults.
    for (auto &tab : t->aeWeightTab.tab)
        for (u32 &w : tab) w = 1;
    t->aeConvParam = {6, 33, 3, 20, 30, 30, 5, 60, 0, 1022};
    t->aeConvSpeedParam = {3, 6, 47, 94, 10, 5, 0, 5, 5, 10, 10, 33, 33, 50, 0, 0};
    // The crop ends beyond any image: the take-over limits them to the image.
    t->aeSyncParam = {0, 0, 0, 1, AE_Q12_ONE, 0, 0xFFFF, 0, 0xFFFF};
    // Fills a table with one valid row at region 0, so there is no second row for the lux index to
    // move towards. The loop runs over the table's own parameter count and does not know the
    // length of the array it reads from.
    auto one_row = [](auto &table, const u32 *params) {
        table.validSize = 1;
        table.rows[0].region = 0;
        for (u32 j = 0; j < table.paramCount; j++) table.rows[0].params[j] = static_cast<s32>(params[j]);
    };
    one_row(t->aecLuxTargetTab, k_defaultTargetRow);
    one_row(t->aecLuxHdrRatioTab, k_defaultHdrRatioRow);
    one_row(t->aecLuxConvTab, k_defaultConvRow);
    one_row(t->aecLuxConvTabHdrShortBase, k_defaultConvRow);
    // All three convergence tables get the same row, so switching the exposure base or the
    // highlight suppression leaves the convergence values unchanged with the defaults.
    one_row(t->aecLuxConvTabHlSup, k_defaultConvRow);
    one_row(t->faceAecLuxConvTab, k_defaultFaceRow);
    const u32 adb = 1;
    one_row(t->aeAdbLuxTab, &adb);
    one_row(t->aecExpKneePoint, k_defaultKnee);
}

// Creates the context and its start state. The expected order is AEC_Init, AEC_Set_Parameters,
// AEC_Set_Sensor_Parameters, then AEC_Process per frame and AEC_Deinit at the end; the sensor step
// seeds from the base exposure that the tuning step selects. The handle is written only on
// success, so after an error the caller's variable still has its old value.
s32 AEC_Init(void **ppHandle, const ae_init_params_t *pInit)
{
    if (ppHandle == nullptr || pInit == nullptr) {
        LOG_ERR(LOG_3A, "invalid input %p", static_cast<void *>(ppHandle));
        return RET_BAD_VALUE;
    }
    auto *ctx = static_cast<ae_context_t *>(Mem_OS_Malloc(sizeof(ae_context_t)));
    if (ctx == nullptr) {
        LOG_ERR(LOG_3A, "Memory allocation failure.");
        return RET_NO_MEMORY;
    }
    ctx->camId = static_cast<u8>(pInit->camId);
    ctx->hdrMode = pInit->hdrMode;
    ctx->multiCamMode = pInit->multiCamMode;
    ctx->lineTime = pInit->lineTime;
    ctx->sensorFps = static_cast<u16>(pInit->fps100);
    ctx->aeLogEnable = pInit->aeLogEnable;
    ctx->luxIndex = pInit->luxIndex != 0 ? pInit->luxIndex : k_defaultLuxIndex;
    ctx->pInput = pInit->pAeInput;
    // The input block is optional here. When present, its image size is what the crop and ROI
    // steps of AEC_Set_Parameters work with.
    if (ctx->pInput != nullptr) {
        ctx->imgWidth = ctx->pInput->imgWidth;
        ctx->imgHeight = ctx->pInput->imgHeight;
        ctx->sensorWidth = ctx->pInput->sensorWidth;
        ctx->sensorHeight = ctx->pInput->sensorHeight;
    }
    ctx->warmUpCnt = 0;
    ctx->stitchConverged = 0;
    ctx->stitchChecked = 0;
    ctx->luxIndexMethod = 1;
    // AE_Params_Update_By_Lux_Index refreshes the rows once the lux index is 3 or more away from
    // this value. Starting at 0 against the default index of 200 makes the first call refresh
    // them.
    ctx->lastLuxIdx = 0;
    ctx->lux1Exposure = 1024;
    ctx->aeWeightTabSel = 0;
    ctx->highlightSupMode = 0;
    ctx->prevHighlightSupMode = 0;
    ctx->hdrExpBaseApplied = 1;
    ctx->hdrExpBase = 1;
    // A ratio of 0 means "not supplied" and becomes 4.0 in Q12. The bound ratios start at 4.0
    // regardless of what the caller gives.
    for (u32 i = 0; i < SW3A_HDR_RATIO_NUM; i++) {
        ctx->hdrRatio[i] = pInit->hdrRatio[i] != 0 ? pInit->hdrRatio[i] : k_defaultHdrRatio;
        ctx->hdrRatioStart[i] = ctx->hdrRatio[i];
        ctx->boundHdrRatio[i] = k_defaultHdrRatio;
    }
    ctx->weightRoi = {0, 0, 0, 1, 1};
    ctx->faceFrameDiv = 1;
    ctx->faceAdj = AE_Q12_ONE;
    ctx->targetCalcFrames = 1;
    ctx->compColumn = 4;
    ctx->hdrHistIndexMax = 3;
    ctx->lmRatioMaxApplied = 4;
    ctx->msRatioMaxApplied = 4;
    ctx->svsRatioMaxApplied = 4;
    ctx->stitchSkipFrames = ctx->hdrMode == AE_HDR_STITCH2 ? 1 : (ctx->hdrMode == AE_HDR_STITCH3 ? 2 : 0);
    ctx->aeStatsSel = 0;
    // The upper bits select the table entry and the lower 12 are a fraction, so the default
    // 819,200 is entry 200. The table does not exist yet; AEC_Set_Sensor_Parameters checks the
    // index against its end.
    ctx->expIndex = pInit->expIndex != 0 ? pInit->expIndex : k_defaultExpIndex;
    ctx->expIndexNext = ctx->expIndex;
    ctx->expIndexStep = k_expIndexStep;
    ctx->luxIndexDiv = k_luxIndexDiv;
    ctx->ratioConvStep[0] = 6;
    ctx->ratioConvStep[1] = 6;
    ctx->aeNewAlgoEnable = 1;
    ctx->sensitivityIndexOffset = 0;
    ctx->statsCtrl.aepLevel = AE_STATS_LEVEL_INIT;
    ctx->blcGain = AE_Blc_Gain(0);
    ctx->ispGainRatioForIr = AE_Q12_ONE;
    ctx->lumaAveAfterClipIr = AE_Q12_ONE;
    for (u32 &r : ctx->irRatioHistory) r = AE_Q12_ONE;
    for (u32 &s : ctx->smoothRatio) s = AE_Q12_ONE;
    for (u32 &r : ctx->evCompLumaRatio) r = AE_Q12_ONE;
    *ppHandle = ctx;
    AE_LOG(LOG_LEVEL_CFG, "CID:%d, aec init Done %p, %p. expIndexNext:%d", ctx->camId, static_cast<void *>(ctx),
           static_cast<void *>(ppHandle), static_cast<s32>(ctx->expIndexNext));
    return RET_OK;
}

// Sets all defaults first and then lets the block override them, so both paths end with the same
// fields filled. The block is kept by pointer and partly limited in place: it must be writable and
// must outlive its use by the context. The context never takes ownership of it here.
s32 AEC_Set_Parameters(void *pHandle, tune_ae_params_t *pTuning)
{
    if (pHandle == nullptr) return RET_BAD_VALUE;
    auto *ctx = static_cast<ae_context_t *>(pHandle);

    // 1. Defaults, always.
    Default_Conv_Bytes(ctx);
    // Copies by the size of the destination, so the default row must have at least as many words
    // as the row structure.
    memcpy(&ctx->luxConvRow, k_defaultConvRow, sizeof(ctx->luxConvRow));
    memcpy(&ctx->faceRow, k_defaultFaceRow, sizeof(ctx->faceRow));
    ctx->faceAeEnable = 1;
    ctx->syncEnable = 0;
    ctx->masterCamId = 0;
    ctx->syncMode = 1;
    ctx->lumaComp = AE_Q12_ONE;
    ctx->cropLeft = 0;
    ctx->cropRight = static_cast<u16>(ctx->imgWidth == 0 ? 0 : ctx->imgWidth - 1);
    ctx->cropTop = 0;
    ctx->cropBottom = static_cast<u16>(ctx->imgHeight == 0 ? 0 : ctx->imgHeight - 1);
    // Default role only: a camera other than 0 in DOL2 mode counts as a slave. A tuning block
    // replaces this with its own isSlaveCam setting.
    ctx->isSlaveCam = ctx->camId != 0 && ctx->hdrMode == AE_HDR_DOL2 ? 1 : 0;
    const u32 weights[5] = {2, 5, 7, 5, 2};
    memcpy(ctx->smoothWeights, weights, sizeof(weights));
    // The sum of the five weights above, 2 + 5 + 7 + 5 + 2. It is kept by hand and must change
    // with them.
    ctx->smoothWeightSum = 21;
    ctx->faceTargetLow = 80;
    ctx->faceTargetHigh = 120;

    if (pTuning == nullptr) {
        // 2. No block: the built-in defaults stand in for it, so every later step that reads the
        // tuning in place has one to read.
        AE_Default_Tuning(&ctx->defaultTuning);
        // Points into the context itself, so this block lives exactly as long as the handle. The
        // lux update is not run on this path; the convergence and face rows copied above already
        // hold the same values as the default tables.
        ctx->pTuning = &ctx->defaultTuning;
        ctx->aeRoi = {0, 1, 1, 31, 31};
        AE_LOG(LOG_LEVEL_WARN, "CID:%d, AEC Tuning input params is NULL, use default!!!", ctx->camId);
        ctx->adbFreqApplied = ctx->pTuning->antiFlickerFrequency;
        ctx->adbHoldCnt = 0;
        ctx->aeConvMode = 1;
    } else {
        // 3. Take-over.
        tune_ae_params_t *t = pTuning;
        ctx->pTuning = t;
        ctx->aeEnable = t->aeEnable != 0;
        const roi_t &r = t->aeRoi.roi;
        ctx->aeRoi.enable = t->aeRoi.aeManualRoiEnable != 0;
        ctx->aeRoi.x = static_cast<u16>(r.left > 31 ? 31 : r.left);
        ctx->aeRoi.y = static_cast<u16>(r.top > 31 ? 31 : r.top);
        ctx->aeRoi.w = static_cast<u16>(Clamp_Value<u32>(r.width, 1, AE_GRID));
        ctx->aeRoi.h = static_cast<u16>(Clamp_Value<u32>(r.height, 1, AE_GRID));
        // Written back to the block because later readers use the tuning in place. The limit must
        // come before the offset is computed from it on the next line.
        t->sensitivityRatio = static_cast<u16>(Clamp_Value<u32>(t->sensitivityRatio, k_sensitivityMin, k_sensitivityMax));
        ctx->sensitivityIndexOffset = Sensitivity_Index_Offset(t->sensitivityRatio);
        ctx->aeWeightTabSel = t->aeWeightTab.aeWeightTabSel > 5 ? 5 : t->aeWeightTab.aeWeightTabSel;
        ctx->highlightSupMode = t->aeHighlightSup != 0;
        // Making both equal means the update at the end of this branch is decided by the lux
        // distance and not by a supposed change of mode.
        ctx->prevHighlightSupMode = ctx->highlightSupMode;
        if (ctx->hdrMode != AE_HDR_LINEAR) {
            ctx->hdrExpBase = t->hdrExpBaseSel != 0;
            ctx->hdrExpBaseApplied = ctx->hdrExpBase;
            ctx->hdrSensorGainIndividual = t->hdrSensorGainIndividual != 0;
            ctx->hdrTriggerSensorGainSel = t->hdrTriggerSensorGainSel > 3 ? 3 : t->hdrTriggerSensorGainSel;
        } else {
            ctx->hdrSensorGainIndividual = 0;
            ctx->hdrTriggerSensorGainSel = 0;
        }
        Take_Conv_Params(ctx, t);
        Take_Sync_Params(ctx, t->aeSyncParam);

        // 4. Anti-flicker fields, limited in the block itself.
        Check_Anti_Flicker(t);
        ctx->adbFreqApplied = t->antiFlickerFrequency;
        ctx->adbHoldCnt = 0;
        ctx->aeConvMode = 1;

        // 5. Convergence speed-up and the statistics source by HDR mode.
        ctx->convSpeedAdj[0] = {30, 60, 150};
        ctx->convSpeedAdj[1] = {40, 90, 150};
        switch (ctx->hdrMode) {
        case AE_HDR_LINEAR:
            // Goes through the switch function and not a plain assignment, so a tuning value of 1,
            // 2 or 3, which linear mode does not support, ends up as 5.
            AE_Stats_Sel_Switch(ctx, t->aeStatsSel);
            break;
        case AE_HDR_DOL2:
        case AE_HDR_STITCH2: {
            ctx->convSpeedAdj[0] = {10, 20, 200};
            ctx->convSpeedAdj[1] = {20, 30, 200};
            u32 base;
            if (ctx->highlightSupMode == 1) {
                // The short base is the one in force: recorded as applied, so a later change back
                // to the long base rebuilds the table.
                ctx->hdrExpBase = 0;
                ctx->hdrExpBaseApplied = 0;
                base = 1;
            } else {
                // Base setting 1 is the long exposure in slot 0, and 0 is the short one in slot 1.
                // The metering source follows the same slot, so statistics and base exposure
                // belong together.
                base = ctx->hdrExpBase == 1 ? 0 : 1;
            }
            ctx->expBaseIdx = base;
            ctx->aeStatsSel = static_cast<u8>(base);
            ctx->aeConvMode = 2;
            break;
        }
        case AE_HDR_DOL3:
        case AE_HDR_STITCH3:
            ctx->expBaseIdx = ctx->aeNewAlgoEnable != 0 ? 2 : 1;
            ctx->aeStatsSel = static_cast<u8>(ctx->expBaseIdx);
            ctx->aeConvMode = 3;
            break;
        case AE_HDR_DOL4:
            ctx->expBaseIdx = 2;
            ctx->aeStatsSel = 2;
            ctx->aeConvMode = 4;
            break;
        default:
            break;
        }

        // 6. The lux rows.
        AE_Params_Update_By_Lux_Index(ctx);
    }

    // 7. The table mesh.
    AE_Set_Weight_Mesh(ctx);
    // 8. The ROIs and their registers.
    ctx->yuvRoi = ctx->aeRoi;
    ctx->rawRoi = ctx->aeRoi;
    // Set again here because the HDR cases write aeStatsSel directly and bypass
    // AE_Stats_Sel_Switch, which otherwise keeps this flag in step.
    ctx->yuvRoiSel = ctx->aeStatsSel > 3;
    AE_Set_ROI(ctx, &ctx->aeRoi);
    return RET_OK;
}

// Changes the metering source in linear mode only; in HDR modes the source is tied to the base
// exposure, so a request is just reported. Asking for the source already in use returns at once,
// without a message.
void AE_Stats_Sel_Switch(ae_context_t *ctx, u8 sel)
{
    if (ctx == nullptr || sel == ctx->aeStatsSel) return;
    if (ctx->hdrMode == AE_HDR_LINEAR) {
        if (sel >= 1 && sel <= 3) {
            AE_LOG(LOG_LEVEL_CFG, "CID:%d, Linear Mode not support AEP 1/2/3!", ctx->camId);
            ctx->aeStatsSel = 5;
        } else {
            ctx->aeStatsSel = sel;
            AE_LOG(LOG_LEVEL_CFG, "CID:%d, Linear Change Stats index as %d!", ctx->camId, sel);
        }
    } else {
        AE_LOG(LOG_LEVEL_WARN, "CID:%d,HDR Mode Not Support change stats index!", ctx->camId);
    }
    ctx->yuvRoiSel = ctx->aeStatsSel > 3;
}

// Carries out a change of the HDR base exposure. Callers set hdrExpBase, and the difference from
// hdrExpBaseApplied is what triggers the work, so calling it without a pending change costs
// nothing.
void AE_Exp_Base_Change(ae_context_t *ctx)
{
    if (ctx == nullptr || ctx->hdrExpBase == ctx->hdrExpBaseApplied) return;
    const bool two = Is_Two_Exposure(ctx->hdrMode);
    const bool three = Is_Three_Exposure(ctx->hdrMode);
    if (ctx->hdrExpBase == 1) {
        if (two) ctx->expBaseIdx = 0;
        if (three) ctx->expBaseIdx = 1;
        if (two || three) ctx->aeStatsSel = static_cast<u8>(ctx->expBaseIdx);
        // Highlight suppression works from the short base, so it is switched off before the long
        // base is used. Returning here leaves hdrExpBaseApplied unchanged: the difference
        // persists, and the next call passes this test and completes the change with the resets
        // and the new table.
        if (ctx->highlightSupMode == 1) {
            ctx->highlightSupMode = 0;
            AE_LOG(LOG_LEVEL_WARN, "CID:%d, DOL2 Long base not support highlightSupMode", ctx->camId);
            return;
        }
    } else if (ctx->hdrExpBase == 0) {
        // Three exposures have no short-base variant. The request is taken back by restoring base
        // 1, so with base 1 already applied the next call finds nothing to do.
        if (three) {
            ctx->highlightSupMode = 0;
            ctx->hdrExpBase = 1;
            AE_LOG(LOG_LEVEL_WARN, "CID:%d, DOL3 not support highlightSupMode", ctx->camId);
            return;
        }
        if (two) {
            ctx->expBaseIdx = 1;
            ctx->aeStatsSel = 1;
        }
    }
    ctx->hdrExpBaseApplied = ctx->hdrExpBase;
    for (u32 e = 0; e < SW3A_EXP_NUM; e++) {
        ctx->trigArmed[e] = 0;
        ctx->refUpdated[e] = 0;
    }
    const u32 b = ctx->expBaseIdx > 3 ? 3 : ctx->expBaseIdx;
    ctx->expNext[0].gain = ctx->expNext[b].gain;
    for (u32 e = 0; e < SW3A_EXP_NUM; e++) {
        ctx->actualLineCount[e] = static_cast<u16>(ctx->expNext[e].lineCount);
        ctx->actualSensorGain[e] = ctx->expNext[e].gain;
        // The whole history is overwritten with the next exposure, and the ratios below return to
        // 1.0, so that entries from the old base are not compared with those of the new one.
        for (ae_exp_t &h : ctx->expHistory[e]) h = ctx->expNext[e];
        ctx->lumaCompGain[e] = AE_Q12_ONE;
        ctx->expChangeRatio[e] = AE_Q12_ONE;
        ctx->expRatioHistory[e][2] = AE_Q12_ONE;
        ctx->expRatioHistory[e][3] = AE_Q12_ONE;
    }
    AE_Calc_Exposure_Table(ctx);
    AE_LOG(LOG_LEVEL_INFO, "CID:%d, HDR exposure base change to %d done.", ctx->camId,
           static_cast<s32>(ctx->hdrExpBase));
}

// Keeps the tuning rows in step with the lux index. It refreshes them when the highlight
// suppression mode changes or the index has moved far enough, and each refresh is followed by the
// limits.
void AE_Params_Update_By_Lux_Index(ae_context_t *ctx)
{
    if (ctx == nullptr || ctx->pTuning == nullptr) return;
    bool refresh = true;
    if (ctx->highlightSupMode == ctx->prevHighlightSupMode) {
        // The distance is measured from the index of the last refresh, not of the last frame, so a
        // slow drift adds up. After a refresh at 200, indices 201 and 202 keep the rows and 203
        // renews them. Subtracting the smaller from the larger keeps the unsigned result from
        // wrapping.
        const u32 d = ctx->luxIndex > ctx->lastLuxIdx ? ctx->luxIndex - ctx->lastLuxIdx : ctx->lastLuxIdx - ctx->luxIndex;
        // Manually set parameters stop refreshes caused by lux, so they are not overwritten. A
        // change of the highlight suppression mode still refreshes, because it takes the other
        // branch.
        if (d < 3 || ctx->manualSetParamsEnable == 1)
            refresh = false;
        else
            ctx->lastLuxIdx = ctx->luxIndex;
    } else {
        ctx->prevHighlightSupMode = ctx->highlightSupMode;
        ctx->lastLuxIdx = ctx->luxIndex;
    }
    if (refresh) {
        Refresh_Rows(ctx);
        Limit_Rows(ctx);
    }
    // The ratio limits in force move only while the exposure is still converging. A row refreshed
    // in the stable state waits here, and since this runs without a refresh too, it takes effect
    // on the first call after stability is lost.
    if (ctx->aeStable == 0) {
        ctx->lmRatioMaxApplied = ctx->luxConvRow.aeLmRatioMax;
        ctx->msRatioMaxApplied = ctx->luxConvRow.aeMsRatioMax;
    }
    if (ctx->aeLogEnable == 2 && (ctx->frameNum % 6 == 0 || ctx->aeEnable == 0)) {
        const auto &c = ctx->luxConvRow;
        AE_LOG(LOG_LEVEL_INFO,
               "CID:%d,FrameN:%6d,LuxIdx:%4d,aeTarget:%d, aeHighContrTarget:%d, aeLowLevel:%d, aeHighLevel:%d, "
               "aeLowContrast:%d, aeHighContrast:%d, aeLongTarget:%d, aeLmRatioMax:%d, aeMidTarget:%d, "
               "aeMsRatioMax:%d, aeShortTarget:%d, aeSvsRatioMax:%d, aeSaturationMaxPercent:%d",
               ctx->camId, ctx->frameNum, ctx->luxIndex, c.aeTarget, c.aeHighContrTarget, c.aeLowLevel, c.aeHighLevel,
               c.aeLowContrast, c.aeHighContrast, c.aeLongTarget, c.aeLmRatioMax, c.aeMidTarget, c.aeMsRatioMax,
               c.aeShortTarget, c.aeSvsRatioMax, c.aeSaturationMaxPercent);
    }
}

namespace {

// Step 3 of the sensor limits: every exposure's next, in-effect and history entries from the table
// entry of the start index.
void Seed_Exposures(ae_context_t *ctx)
{
    const u32 b = ctx->expBaseIdx > 3 ? 3 : ctx->expBaseIdx;
    ctx->expNext[b] = ctx->expTable[ctx->expIndexNext >> 12];
    ctx->actualIspGain = AE_Q12_ONE;
    // Slot 0 must be copied before the fixed line counts are set: with a base of 1, 2 or 3 the
    // lines below replace the line count of the base slot itself.
    ctx->expNext[0].lineCount = ctx->expNext[b].lineCount;
    ctx->expNext[0].gain = ctx->expNext[b].gain;
    ctx->expNext[1].lineCount = 100;
    ctx->expNext[2].lineCount = 50;
    ctx->expNext[3].lineCount = 10;
    ctx->blc = 0;
    // The gain that goes with that black level (1.0): a frame whose input carries no black level
    // must not meter as black.
    ctx->blcGain = AE_Blc_Gain(0);
    for (u32 e = 0; e < SW3A_EXP_NUM; e++) {
        const u32 n = ctx->expNext[e].lineCount;
        const u32 gain = e == 0 ? ctx->expNext[0].gain : ctx->expNext[b].gain;
        ctx->actualLineCount[e] = static_cast<u16>(n);
        ctx->actualExpTime[e] = Line_To_Us(n, ctx->lineTime);
        ctx->actualSensorGain[e] = gain;
        ctx->expNext[e].gain = gain;
        // Has to come after the gain is stored in expNext, because the history takes the whole
        // entry.
        for (ae_exp_t &h : ctx->expHistory[e]) h = ctx->expNext[e];
        ctx->lumaCompGain[e] = AE_Q12_ONE;
        ctx->expChangeRatio[e] = AE_Q12_ONE;
        ctx->expRatioHistory[e][2] = AE_Q12_ONE;
        ctx->expRatioHistory[e][3] = AE_Q12_ONE;
    }
}

}  // namespace

// Takes the sensor limits, rebuilds the exposure table and restarts the exposure from it. It needs
// the base exposure chosen by AEC_Set_Parameters, and since it resets the exposure history, it
// belongs before the first frame or at a change of sensor mode.
s32 AEC_Set_Sensor_Parameters(void *pHandle, const sensor_exp_params_t *pLimits)
{
    if (pHandle == nullptr) return RET_BAD_VALUE;
    auto *ctx = static_cast<ae_context_t *>(pHandle);
    s32 ret = RET_OK;
    // 1. The limits, or the two default words.
    if (pLimits != nullptr) {
        ctx->sensorLimits = *pLimits;
    } else {
        // Only the minimum and the first maximum are filled in. The function goes on with them and
        // finishes the setup, but still returns RET_BAD_VALUE, so an error here does not mean that
        // the context was left unseeded.
        ctx->sensorLimits.minLineCnt = k_defaultMinLine;
        ctx->sensorLimits.maxLineCnt[0] = k_defaultMaxLine;
        AE_LOG(LOG_LEVEL_ERR, "CID:%d, AEC sensor input params is NULL, use default!!!", ctx->camId);
        ret = RET_BAD_VALUE;
    }
    // 2. The exposure table.
    AE_Calc_Exposure_Table(ctx);
    // 3. Seed. A start index from another mode or tuning may lie beyond this table's end: it is
    // held at the last entry so the seed never reads an empty one.
    if ((ctx->expIndexNext >> 12) > ctx->expTableMaxIndex) {
        // Example: start index 819,200 is entry 200; if the table ends at entry 150, the index
        // becomes 150 << 12 = 614,400.
        ctx->expIndexNext = static_cast<u32>(ctx->expTableMaxIndex) << 12;
        ctx->expIndex = ctx->expIndexNext;
    }
    Seed_Exposures(ctx);
    // 4. The lux normalisation in microseconds.
    if (ctx->luxIndexMethod == 0) ctx->lux1Exposure = (ctx->lineTime + 2) / 4;
    // 5. Anti-banding start values.
    ctx->adbDetectFreq = 50;
    ctx->adbDetectMode = 1;
    ctx->adbFrmPeakCoef = 40;
    ctx->adbFrmPeakValleyGap = 2;
    ctx->adbFrmValleyThr = 40;
    ctx->statsCtrl.adbHwFrameNum = 4;
    ctx->adbFwFrameNumThr = 1;
    ctx->adbAmplifAmplit = 1;
    ctx->adbAccumCnt = 0;
    memset(ctx->adbAccum, 0, sizeof(ctx->adbAccum));
    AE_Adb_Set_Window(ctx);
    return ret;
}

// Runs one frame: check the input, take it over, run the AE if enabled, and fill the output.
// Missing pointers end the call before anything in the context or the output has changed.
s32 AEC_Process(void *pHandle, ae_input_t *pInput, ae_output_t *pOutput)
{
    if (pHandle == nullptr) {
        LOG_ERR(LOG_3A, "invalid input handle:%p", pHandle);
        return RET_BAD_VALUE;
    }
    auto *ctx = static_cast<ae_context_t *>(pHandle);
    // 1. Input check ("AEC_Input_Check").
    if (pInput == nullptr || pInput->pStats == nullptr || pOutput == nullptr) {
        AE_LOG(LOG_LEVEL_ERR, "Err, Invalid pAECtl params\n");
        return RET_FAILED;
    }
    if (ctx->aeLogEnable != 0) {
        AE_LOG(LOG_LEVEL_DBG,
               "CID:%d,FrameN:%6d,Line:(%d, %d, %d, %d)SensorGain(%d, %d, %d, %d),ispGain:%d,maxLineCnt:(%d,%d,%d,%d),"
               "imgPscSize(%d,%d), blc:%d,face[%d](%d,%d,%d,%d),landMark:%d",
               ctx->camId, pInput->frameNum, pInput->actualLineCount[0], pInput->actualLineCount[1],
               pInput->actualLineCount[2], pInput->actualLineCount[3], pInput->actualSensorGain[0],
               pInput->actualSensorGain[1], pInput->actualSensorGain[2], pInput->actualSensorGain[3],
               pInput->actualIspGain, pInput->maxLineCount[0], pInput->maxLineCount[1], pInput->maxLineCount[2],
               pInput->maxLineCount[3], pInput->imgWidth, pInput->imgHeight, pInput->blc, 0, 0, 0, 0, 0, 0);
    }
    // 2. Take-over: only non-zero values replace what the AE holds.
    ctx->sofCount = pInput->sofCount;
    ctx->frameNum = pInput->frameNum;
    // The context keeps these pointers without copying, so the input and its statistics must stay
    // valid while the frame is processed.
    ctx->pInput = pInput;
    ctx->pStats = pInput->pStats;
    // Unlike the exposure values below, this is taken even when it is 0, because 0 is the valid
    // "off" state.
    ctx->aeEnable = pInput->aeEnable;
    // A black level of 0 counts as "not supplied", so the last level and its gain stay in force.
    // The two are updated together and must always match.
    if (pInput->blc != 0) {
        ctx->blc = pInput->blc > 1023 ? 1023u : pInput->blc;
        ctx->blcGain = AE_Blc_Gain(ctx->blc);
    }
    if (pInput->actualIspGain != 0) ctx->actualIspGain = pInput->actualIspGain;
    for (u32 e = 0; e < SW3A_EXP_NUM; e++) {
        if (pInput->actualLineCount[e] != 0) ctx->actualLineCount[e] = pInput->actualLineCount[e];
        if (pInput->actualSensorGain[e] != 0) ctx->actualSensorGain[e] = pInput->actualSensorGain[e];
        if (pInput->actualExpTime[e] != 0) ctx->actualExpTime[e] = pInput->actualExpTime[e];
    }
    // The ROI has to be set again for a new image size; in a steady stream this is skipped.
    if (pInput->imgWidth != ctx->imgWidth || pInput->imgHeight != ctx->imgHeight) {
        ctx->imgWidth = pInput->imgWidth;
        ctx->imgHeight = pInput->imgHeight;
        AE_Set_ROI(ctx, &ctx->aeRoi);
    }
    // 3. A missing exposure in effect is reported; the values held stay.
    if (pInput->actualIspGain == 0 || pInput->actualLineCount[0] == 0 || pInput->actualSensorGain[0] == 0) {
        AE_LOG(LOG_LEVEL_WARN,
               "CID:%d,FrameN:%6d,p3aStats=%p, actualISPGain:%d,actualLineCount[0]:%d,actualSensorGain[0]:%d.Some "
               "Input is invalid!",
               ctx->camId, ctx->frameNum, static_cast<const void *>(pInput->pStats), pInput->actualIspGain,
               pInput->actualLineCount[0], pInput->actualSensorGain[0]);
    }
    // 4. The frame.
    if (ctx->aeEnable == 0) {
        ctx->stitchFrameCnt = 0;
        ctx->stitchConverged = 0;
        ctx->stitchChecked = 0;
        for (u32 &g : ctx->lumaCompGain) g = AE_Q12_ONE;
        if (ctx->avgYLogEnable != 0 || ctx->aeChgFrameCnt == 60) AE_AvgY(ctx);
    } else if (ctx->aeEnable == 1) {
        AE_State_Process(ctx);
    }
    // 5. The output.
    AE_Map_Output(ctx, pOutput);
    return RET_OK;
}

s32 AEC_Deinit(void *pHandle)
{
    if (pHandle == nullptr) {
        AE_LOG(LOG_LEVEL_WARN, "First init Not need free memory!");
        return RET_BAD_VALUE;
    }
    // Receives the address of the local parameter, so the caller's own copy of the handle does not
    // change and must not be used again. The tuning block passed to AEC_Set_Parameters is not
    // released here.
    Mem_OS_Free(&pHandle);
    AE_LOG(LOG_LEVEL_INFO, "Free memory successful!");
    return RET_OK;
}

// Replaces the start index by the table entry closest to a given line count and gain. The exposure
// table must exist, so it comes after AEC_Set_Sensor_Parameters. It reseeds all exposures, history
// and black level, which makes it a step for before the first frame.
s32 AEC_Seed_Start_Exposure(void *pHandle, u32 lineCount, u32 gain)
{
    if (pHandle == nullptr) return RET_BAD_VALUE;
    auto *ctx = static_cast<ae_context_t *>(pHandle);
    // Computed in floating point because the product of two 32-bit values may not fit in 32 bits.
    // A zero line count or gain has no logarithm and is refused below.
    const double want = static_cast<double>(lineCount) * gain;
    if (want <= 0) return RET_BAD_VALUE;
    // The entry nearest to it in EV.
    u32 best = 0;
    // A negative value marks that no entry has been compared yet, so entry 0 is always accepted as
    // the first candidate.
    double bestDiff = -1;
    for (u32 n = 0; n <= ctx->expTableMaxIndex; n++) {
        const double e = static_cast<double>(ctx->expTable[n].lineCount) * ctx->expTable[n].gain;
        // The distance is in stops, so half and double the wanted exposure are equally far away,
        // both 1.0. On a tie the strict comparison keeps the lower index. Empty entries get a
        // distance so large that any usable entry beats them.
        const double d = e > 0 ? std::fabs(std::log2(e / want)) : 1e9;
        if (bestDiff < 0 || d < bestDiff) {
            best = n;
            bestDiff = d;
        }
    }
    ctx->expIndexNext = best << 12;
    ctx->expIndex = static_cast<s32>(ctx->expIndexNext);
    Seed_Exposures(ctx);
    AE_LOG(LOG_LEVEL_CFG, "CID:%d, start exposure (%u, %u) seeds index %u: (%u, %u)", ctx->camId, lineCount, gain,
           best, ctx->expTable[best].lineCount, ctx->expTable[best].gain);
    return RET_OK;
}
