// Runtime parameter events of the AE (0x40101..0x40199): one row per id says which field the event
// reads and writes, how a written value is limited and what the write does besides; the handler
// walks the row, and the few ids with a side effect run their own step after the field is stored.
#include <cstddef>
#include <cstring>

#include "aec20_core.h"
#include "aec20_ctx.h"

namespace {

// Besides choosing the log name, the section steers the handler: sections other than COMMON get
// the notices about tuning that won't take effect or last, a COMMON write may also clear
// highCutStable, and a NORMAL write in an HDR mode clears the armed triggers.
enum ae_api_section_t : u8 {
    AE_API_COMMON,
    AE_API_NORMAL,
    AE_API_FACE,
    AE_API_HIST_TARGET,
    AE_API_HDR_RATIO,
};

// Indexed by ae_api_section_t, so the names must stay in the order of that enum and a new section
// needs a name here.
const char *const k_sectionName[] = {"AE_Special_API_Common", "AE_Special_API_NormalAE_Param_Tuning",
                                     "AE_Special_API_FaceAE_Param_Tuning", "AE_Special_API_Hist_Target_Tuning",
                                     "AE_Special_API_Hdr_Ratio_Tuning"};

// How a written value becomes the stored one.
enum ae_api_kind_t : u8 {
    AE_API_CLAMP,     // limited to [lo, hi] (signed compare with AE_API_SIGNED)
    AE_API_NONZERO,   // 1 for any non-zero value
    AE_API_POSITIVE,  // 1 for a value above 0 as a signed number
    AE_API_LOW_BYTE,  // the low byte as it is
    AE_API_PLAIN,     // the value as it is
    AE_API_NONE,      // nothing stored (read-only, ignored, refused or a step of its own)
};

// Where the field lives.
enum ae_api_loc_t : u8 { AE_API_CTX, AE_API_TUNING, AE_API_NOWHERE };

// The bits can be combined. The handler tests the refusal, ignored-write and stability bits, Limit
// and Field_Get test the sign bit, and Read tests the two bits that shape a returned value.
enum ae_api_flag_t : u16 {
    AE_API_KEEP_STABLE = 1u << 0,  // a write leaves aeStable (anti-banding and speed rows)
    AE_API_SYNC = 1u << 1,         // clears aeStable only in a multi-camera mode
    AE_API_SIGNED = 1u << 2,
    AE_API_READ_ONLY = 1u << 3,    // a write is ignored
    AE_API_REFUSED = 1u << 4,      // -22 both ways
    AE_API_READ_ZERO = 1u << 5,    // a write is ignored and a read returns 0
    AE_API_READ_Q12 = 1u << 6,     // a read is rounded from Q12
};

// The step a write runs after the field is stored; the read of the same ids differs where named.
enum ae_api_effect_t : u8 {
    AE_FX_NONE,
    AE_FX_ENABLE,
    AE_FX_LOG,
    AE_FX_LUX,
    AE_FX_MANUAL,
    AE_FX_LOW_LEVEL,
    AE_FX_HIGH_LEVEL,
    AE_FX_LOW_CONTRAST,
    AE_FX_HIGH_CONTRAST,
    AE_FX_RATIO_CHANGE,
    AE_FX_ROI_ENABLE,
    AE_FX_ROI_FIELD,
    AE_FX_STATS_SEL,
    AE_FX_WEIGHT_TABLE,
    AE_FX_HL_SUP,
    AE_FX_ABL,
    AE_FX_EXP_MODE,
    AE_FX_LUX_METHOD,
    AE_FX_DOL_GAIN,
    AE_FX_TRIGGER_GAIN_SEL,
    AE_FX_FLICKER_REBUILD,
    AE_FX_FLICKER_FREQUENCY,
    AE_FX_FACE_ENABLE,
    AE_FX_FACE_STATS_SEL,
    AE_FX_CROP,
    AE_FX_EXP_INDEX,
    // The AE_FX_READ_ values are handled in Read. Their rows are all read-only, so the handler
    // returns before Write could meet them.
    AE_FX_READ_ADB_FREQ,
    AE_FX_READ_MEANS,
    AE_FX_READ_CONTRAST,
    AE_FX_READ_FINAL_TARGET,
};

// One event as data. Limit applies lo and hi just for AE_API_CLAMP; in an AE_API_NONE row that
// stores through an effect, the bounds that count are those coded in Write, so changing the
// numbers in the row alone has no effect there.
struct ae_api_row_t {
    u32 id;
    ae_api_section_t section;
    ae_api_loc_t loc;
    u32 offset;  // of the field in the context or the tuning block
    u8 size;     // bytes of the field: 1, 2 or 4
    ae_api_kind_t kind;
    s32 lo;  // for the read-only means: which one (0 dark or low, 1 bright-up or mid, 2 bright-down or high)
    s32 hi;
    u16 flags;
    ae_api_effect_t effect;
};

// Expands to three initialisers, loc, offset and size. Taking the size from the member itself
// keeps the row right when the field's type changes, as long as the type stays 1, 2 or 4 bytes
// wide.
#define CTX_F(field) AE_API_CTX, static_cast<u32>(offsetof(ae_context_t, field)), \
                     static_cast<u8>(sizeof(ae_context_t{}.field))
// The same for a member inside a nested struct or an array element, such as convSpeedAdj[0] and
// deltaLow.
#define CTX_A(field, member) AE_API_CTX, static_cast<u32>(offsetof(ae_context_t, field.member)), \
                             static_cast<u8>(sizeof(ae_context_t{}.field.member))
// The same for element i of an array: the offset of the array plus i element sizes.
#define CTX_I(field, i) AE_API_CTX, static_cast<u32>(offsetof(ae_context_t, field) + (i) * sizeof(ae_context_t{}.field[0])), \
                        static_cast<u8>(sizeof(ae_context_t{}.field[0]))
// The offset is relative to the tuning block, which is reached through ctx->pTuning when the event
// is handled.
#define TUN_F(field) AE_API_TUNING, static_cast<u32>(offsetof(tune_ae_params_t, field)), \
                     static_cast<u8>(sizeof(tune_ae_params_t{}.field))
// For rows without a single fixed field: Field_Get returns 0 and Field_Set does nothing, so the
// effect has to do the work.
#define NO_F AE_API_NOWHERE, 0, 0

constexpr u16 k_speed = AE_API_KEEP_STABLE;
constexpr u16 k_sync = AE_API_SYNC;
constexpr u16 k_adb = AE_API_KEEP_STABLE;
// A write is ignored and a read comes back as a rounded whole number, as the target rows are held
// in Q12.
constexpr u16 k_roT = AE_API_READ_ONLY | AE_API_READ_Q12;

// A row such as 0x40105 reads: clamp to 1..45, store in aeStableInRange, no further step. Writing
// 60 stores 45 and hands 45 back to the caller.
constexpr ae_api_row_t k_aeApiRows[] = {
    // the AE as a whole
    {0x40101, AE_API_COMMON, CTX_F(aeEnable), AE_API_NONZERO, 0, 1, 0, AE_FX_ENABLE},
    {0x40102, AE_API_COMMON, CTX_F(aeLogEnable), AE_API_CLAMP, 0, 2, 0, AE_FX_LOG},
    {0x40103, AE_API_COMMON, CTX_F(luxIndex), AE_API_CLAMP, 0, 1000, 0, AE_FX_LUX},
    {0x40104, AE_API_COMMON, NO_F, AE_API_NONE, 0, 0, AE_API_REFUSED, AE_FX_NONE},
    // convergence
    {0x40105, AE_API_NORMAL, CTX_F(aeStableInRange), AE_API_CLAMP, 1, 45, 0, AE_FX_NONE},
    {0x40106, AE_API_NORMAL, CTX_F(aeStableOutRange), AE_API_CLAMP, 2, 188, 0, AE_FX_NONE},
    {0x40107, AE_API_NORMAL, CTX_F(aeTriggerEvThr), AE_API_CLAMP, 2, 188, 0, AE_FX_NONE},
    {0x40108, AE_API_NORMAL, CTX_F(aeChgFrameCnt), AE_API_CLAMP, 0, 255, 0, AE_FX_NONE},
    {0x40109, AE_API_NORMAL, CTX_F(aeStableOutFrameCnt), AE_API_CLAMP, 0, 255, 0, AE_FX_NONE},
    {0x4010a, AE_API_NORMAL, CTX_F(aeStableOutConvStep), AE_API_CLAMP, 3, 100, 0, AE_FX_NONE},
    {0x4010b, AE_API_NORMAL, CTX_F(aeTriggerLumaIdx), AE_API_CLAMP, 0, 3, 0, AE_FX_NONE},
    {0x4010c, AE_API_NORMAL, CTX_F(aeSaturationThr), AE_API_CLAMP, 0, 1023, 0, AE_FX_NONE},
    {0x4010d, AE_API_NORMAL, CTX_F(aeConvergeStep), AE_API_CLAMP, 3, 100, 0, AE_FX_NONE},
    {0x4010e, AE_API_NORMAL, CTX_F(aeMaxConvSpeed), AE_API_CLAMP, 30, 200, 0, AE_FX_NONE},
    {0x4010f, AE_API_NORMAL, CTX_A(convSpeedAdj[0], deltaLow), AE_API_CLAMP, 10, 200, k_speed, AE_FX_NONE},
    {0x40110, AE_API_NORMAL, CTX_A(convSpeedAdj[0], deltaHigh), AE_API_CLAMP, 20, 200, k_speed, AE_FX_NONE},
    {0x40111, AE_API_NORMAL, CTX_A(convSpeedAdj[0], maxPercent), AE_API_CLAMP, 100, 200, k_speed, AE_FX_NONE},
    {0x40112, AE_API_NORMAL, CTX_A(convSpeedAdj[1], deltaLow), AE_API_CLAMP, 10, 200, k_speed, AE_FX_NONE},
    {0x40113, AE_API_NORMAL, CTX_A(convSpeedAdj[1], deltaHigh), AE_API_CLAMP, 20, 200, k_speed, AE_FX_NONE},
    {0x40114, AE_API_NORMAL, CTX_A(convSpeedAdj[1], maxPercent), AE_API_CLAMP, 100, 200, k_speed, AE_FX_NONE},
    {0x40115, AE_API_NORMAL, CTX_F(stableInRange), AE_API_CLAMP, 1, 47, k_speed, AE_FX_NONE},
    {0x40116, AE_API_NORMAL, CTX_F(stableOutRange0), AE_API_CLAMP, 1, 188, k_speed, AE_FX_NONE},
    {0x40117, AE_API_NORMAL, CTX_F(stableOutRange1), AE_API_CLAMP, 1, 188, k_speed, AE_FX_NONE},
    {0x40118, AE_API_NORMAL, CTX_F(stableOutRange2), AE_API_CLAMP, 1, 188, k_speed, AE_FX_NONE},
    {0x40119, AE_API_NORMAL, CTX_F(stableOutDelayFrmNum0), AE_API_CLAMP, 0, 255, k_speed, AE_FX_NONE},
    {0x4011a, AE_API_NORMAL, CTX_F(stableOutDelayFrmNum1), AE_API_CLAMP, 0, 255, k_speed, AE_FX_NONE},
    {0x4011b, AE_API_NORMAL, CTX_F(stableOutDelayFrmNum2), AE_API_CLAMP, 0, 255, k_speed, AE_FX_NONE},
    {0x4011c, AE_API_NORMAL, CTX_F(stableUnderSpeed), AE_API_CLAMP, 1, 100, k_speed, AE_FX_NONE},
    {0x4011d, AE_API_NORMAL, CTX_F(stableOverSpeed), AE_API_CLAMP, 1, 100, k_speed, AE_FX_NONE},
    {0x4011e, AE_API_NORMAL, CTX_F(brightToTargetSpeed), AE_API_CLAMP, 1, 100, k_speed, AE_FX_NONE},
    {0x4011f, AE_API_NORMAL, CTX_F(darkToTargetSpeed), AE_API_CLAMP, 1, 100, k_speed, AE_FX_NONE},
    {0x40120, AE_API_NORMAL, CTX_F(satToTargetSpeed), AE_API_CLAMP, 1, 100, k_speed, AE_FX_NONE},
    {0x40121, AE_API_NORMAL, CTX_F(extDarkToTargetSpeed), AE_API_CLAMP, 1, 100, k_speed, AE_FX_NONE},
    {0x40122, AE_API_NORMAL, CTX_F(maxSpeed), AE_API_CLAMP, 1, 100, k_speed, AE_FX_NONE},
    {0x40123, AE_API_NORMAL, NO_F, AE_API_NONE, 0, 0, k_speed | AE_API_READ_ZERO, AE_FX_NONE},
    {0x40124, AE_API_NORMAL, NO_F, AE_API_NONE, 0, 0, k_speed | AE_API_READ_ZERO, AE_FX_NONE},
    {0x40125, AE_API_COMMON, CTX_F(manualSetParamsEnable), AE_API_POSITIVE, 0, 1, 0, AE_FX_MANUAL},
    // the lux conv row
    {0x40126, AE_API_NORMAL, CTX_A(luxConvRow, aeTarget), AE_API_CLAMP, 1, 1023, 0, AE_FX_NONE},
    {0x40127, AE_API_NORMAL, CTX_A(luxConvRow, aeHighContrTarget), AE_API_CLAMP, 0, 1000, 0, AE_FX_NONE},
    {0x40128, AE_API_NORMAL, CTX_A(luxConvRow, aeLowLevel), AE_API_NONE, 0, 0, 0, AE_FX_LOW_LEVEL},
    {0x40129, AE_API_NORMAL, CTX_A(luxConvRow, aeHighLevel), AE_API_NONE, 0, 0, 0, AE_FX_HIGH_LEVEL},
    {0x4012a, AE_API_NORMAL, CTX_A(luxConvRow, aeLowContrast), AE_API_NONE, 0, 0, 0, AE_FX_LOW_CONTRAST},
    {0x4012b, AE_API_NORMAL, CTX_A(luxConvRow, aeHighContrast), AE_API_NONE, 0, 0, 0, AE_FX_HIGH_CONTRAST},
    {0x4012c, AE_API_HDR_RATIO, CTX_I(ratioConvStep, 0), AE_API_CLAMP, 1, 32, 0, AE_FX_NONE},
    {0x4012d, AE_API_HDR_RATIO, CTX_I(ratioConvStep, 1), AE_API_CLAMP, 1, 32, 0, AE_FX_NONE},
    {0x4012e, AE_API_NORMAL, CTX_A(luxConvRow, aeLongTarget), AE_API_CLAMP, 0, 100, 0, AE_FX_NONE},
    {0x4012f, AE_API_NORMAL, CTX_A(luxConvRow, aeLmRatioMax), AE_API_CLAMP, 1, 1024, 0, AE_FX_RATIO_CHANGE},
    {0x40130, AE_API_NORMAL, CTX_A(luxConvRow, aeMidTarget), AE_API_CLAMP, 0, 100, 0, AE_FX_NONE},
    {0x40131, AE_API_NORMAL, CTX_A(luxConvRow, aeMsRatioMax), AE_API_CLAMP, 1, 256, 0, AE_FX_RATIO_CHANGE},
    {0x40132, AE_API_NORMAL, CTX_A(luxConvRow, aeShortTarget), AE_API_CLAMP, 0, 100, 0, AE_FX_NONE},
    {0x40133, AE_API_NORMAL, CTX_A(luxConvRow, aeSvsRatioMax), AE_API_CLAMP, 1, 256, 0, AE_FX_RATIO_CHANGE},
    {0x40134, AE_API_NORMAL, CTX_A(luxConvRow, aeSaturationMaxPercent), AE_API_CLAMP, 0, 102400, 0, AE_FX_NONE},
    {0x40135, AE_API_COMMON, NO_F, AE_API_NONE, 0, 0, AE_API_REFUSED, AE_FX_NONE},
    // metering
    {0x40136, AE_API_COMMON, CTX_F(yuvRoiSel), AE_API_POSITIVE, 0, 1, 0, AE_FX_NONE},
    {0x40137, AE_API_COMMON, NO_F, AE_API_NONE, 0, 0, 0, AE_FX_ROI_ENABLE},
    {0x40138, AE_API_COMMON, NO_F, AE_API_CLAMP, 0, 31, 0, AE_FX_ROI_FIELD},
    {0x40139, AE_API_COMMON, NO_F, AE_API_CLAMP, 0, 31, 0, AE_FX_ROI_FIELD},
    {0x4013a, AE_API_COMMON, NO_F, AE_API_CLAMP, 1, 32, 0, AE_FX_ROI_FIELD},
    {0x4013b, AE_API_COMMON, NO_F, AE_API_CLAMP, 1, 32, 0, AE_FX_ROI_FIELD},
    {0x4013c, AE_API_COMMON, CTX_F(aeStatsSel), AE_API_NONE, 0, 6, 0, AE_FX_STATS_SEL},
    {0x4013d, AE_API_COMMON, CTX_F(aeWeightTabSel), AE_API_CLAMP, 0, 5, 0, AE_FX_WEIGHT_TABLE},
    {0x4013e, AE_API_COMMON, CTX_F(highlightSupMode), AE_API_NONE, 0, 1, 0, AE_FX_HL_SUP},
    {0x4013f, AE_API_COMMON, CTX_F(blackLightEnhance), AE_API_NONE, 0, 1, 0, AE_FX_ABL},
    {0x40140, AE_API_COMMON, CTX_F(hdrExpBase), AE_API_NONE, 0, 1, 0, AE_FX_EXP_MODE},
    {0x40141, AE_API_COMMON, CTX_F(stitchSkipFrames), AE_API_CLAMP, 0, 10, 0, AE_FX_NONE},
    {0x40142, AE_API_COMMON, CTX_F(aaoDumpCount), AE_API_CLAMP, 0, 65536, 0, AE_FX_NONE},
    {0x40143, AE_API_COMMON, CTX_F(luxIndexMethod), AE_API_POSITIVE, 0, 1, 0, AE_FX_LUX_METHOD},
    {0x40144, AE_API_COMMON, CTX_F(hdrSensorGainIndividual), AE_API_NONE, 0, 1, 0, AE_FX_DOL_GAIN},
    {0x40145, AE_API_COMMON, CTX_F(hdrTriggerSensorGainSel), AE_API_NONE, 0, 3, 0, AE_FX_TRIGGER_GAIN_SEL},
    {0x40146, AE_API_COMMON, CTX_F(evCompensation), AE_API_CLAMP, -40, 40, AE_API_SIGNED, AE_FX_NONE},
    // anti-flicker, in the tuning block
    {0x40147, AE_API_NORMAL, TUN_F(antiFlickerEnable), AE_API_POSITIVE, 0, 1, 0, AE_FX_FLICKER_REBUILD},
    {0x40148, AE_API_NORMAL, TUN_F(autoFlickerDetect), AE_API_POSITIVE, 0, 1, 0, AE_FX_NONE},
    {0x40149, AE_API_NORMAL, TUN_F(antiFlickerFrequency), AE_API_CLAMP, 40, 70, 0, AE_FX_FLICKER_FREQUENCY},
    {0x4014a, AE_API_NORMAL, TUN_F(antiFlickerForceMode), AE_API_CLAMP, 0, 2, 0, AE_FX_FLICKER_REBUILD},
    // face AE
    {0x4014b, AE_API_FACE, CTX_F(faceAeEnable), AE_API_POSITIVE, 0, 1, 0, AE_FX_FACE_ENABLE},
    {0x4014c, AE_API_FACE, CTX_A(faceRow, faceAeStatsSel), AE_API_NONZERO, 0, 1, 0, AE_FX_FACE_STATS_SEL},
    {0x4014d, AE_API_FACE, CTX_A(faceRow, faceAeConvergeStep), AE_API_CLAMP, 1, 32, 0, AE_FX_NONE},
    {0x4014e, AE_API_FACE, CTX_A(faceRow, faceAeStableRange), AE_API_CLAMP, 1, 255, 0, AE_FX_NONE},
    {0x4014f, AE_API_FACE, CTX_A(faceRow, faceAeRawTarget), AE_API_CLAMP, 1, 1023, 0, AE_FX_NONE},
    {0x40150, AE_API_FACE, CTX_A(faceRow, faceAeYuvTarget), AE_API_CLAMP, 1, 1023, 0, AE_FX_NONE},
    {0x40151, AE_API_FACE, CTX_A(faceRow, faceAeScale), AE_API_CLAMP, 10, 1000, 0, AE_FX_NONE},
    {0x40152, AE_API_FACE, CTX_A(faceRow, faceAeCropTop), AE_API_CLAMP, 0, 50, 0, AE_FX_NONE},
    {0x40153, AE_API_FACE, CTX_A(faceRow, faceAeCropBot), AE_API_CLAMP, 0, 50, 0, AE_FX_NONE},
    {0x40154, AE_API_FACE, CTX_A(faceRow, faceAeCropLef), AE_API_CLAMP, 0, 50, 0, AE_FX_NONE},
    {0x40155, AE_API_FACE, CTX_A(faceRow, faceAeCropRig), AE_API_CLAMP, 0, 50, 0, AE_FX_NONE},
    {0x40156, AE_API_FACE, CTX_A(faceRow, faceAeInCntThr), AE_API_CLAMP, 1, 50, 0, AE_FX_NONE},
    {0x40157, AE_API_FACE, CTX_A(faceRow, faceAeOutCntThr), AE_API_CLAMP, 1, 50, 0, AE_FX_NONE},
    {0x40158, AE_API_FACE, CTX_A(faceRow, faceAeSmallSizeThr), AE_API_CLAMP, 0, 10000, 0, AE_FX_NONE},
    // anti-banding
    {0x40159, AE_API_COMMON, CTX_F(adbDetectFreq), AE_API_NONE, 0, 0, k_adb | AE_API_READ_ONLY, AE_FX_READ_ADB_FREQ},
    {0x4015a, AE_API_COMMON, CTX_F(adbDetectMode), AE_API_NONZERO, 0, 1, k_adb, AE_FX_NONE},
    {0x4015b, AE_API_COMMON, CTX_F(statsCtrl.adbHwFrameNum), AE_API_LOW_BYTE, 0, 0, k_adb, AE_FX_NONE},
    {0x4015c, AE_API_COMMON, CTX_F(adbFwFrameNumThr), AE_API_LOW_BYTE, 0, 0, k_adb, AE_FX_NONE},
    {0x4015d, AE_API_COMMON, CTX_F(adbAmplifAmplit), AE_API_PLAIN, 0, 0, k_adb, AE_FX_NONE},
    {0x4015e, AE_API_COMMON, CTX_F(adbFrmPeakCoef), AE_API_PLAIN, 0, 0, k_adb, AE_FX_NONE},
    {0x4015f, AE_API_COMMON, CTX_F(adbFrmPeakValleyGap), AE_API_PLAIN, 0, 0, k_adb, AE_FX_NONE},
    {0x40160, AE_API_COMMON, CTX_F(adbFrmValleyThr), AE_API_PLAIN, 0, 0, k_adb, AE_FX_NONE},
    // multi-camera synchronisation
    {0x40161, AE_API_COMMON, CTX_F(syncEnable), AE_API_NONZERO, 0, 1, k_sync, AE_FX_NONE},
    {0x40162, AE_API_COMMON, CTX_F(isSlaveCam), AE_API_NONZERO, 0, 1, k_sync, AE_FX_NONE},
    {0x40163, AE_API_COMMON, CTX_F(masterCamId), AE_API_CLAMP, 0, 15, k_sync, AE_FX_NONE},
    {0x40164, AE_API_COMMON, CTX_F(syncMode), AE_API_CLAMP, 0, 3, k_sync, AE_FX_NONE},
    {0x40165, AE_API_COMMON, CTX_F(lumaComp), AE_API_CLAMP, 256, 65536, k_sync, AE_FX_NONE},
    {0x40166, AE_API_COMMON, CTX_F(cropLeft), AE_API_NONE, 0, 0, k_sync, AE_FX_CROP},
    {0x40167, AE_API_COMMON, CTX_F(cropRight), AE_API_NONE, 0, 0, k_sync, AE_FX_CROP},
    {0x40168, AE_API_COMMON, CTX_F(cropTop), AE_API_NONE, 0, 0, k_sync, AE_FX_CROP},
    {0x40169, AE_API_COMMON, CTX_F(cropBottom), AE_API_NONE, 0, 0, k_sync, AE_FX_CROP},
    {0x4016a, AE_API_COMMON, CTX_F(manualExpIndexEnable), AE_API_NONZERO, 0, 1, k_sync, AE_FX_NONE},
    {0x4016b, AE_API_COMMON, CTX_F(manualExpIndex), AE_API_NONE, 0, 0, k_sync, AE_FX_EXP_INDEX},
    // the histogram-reference target
    {0x4016c, AE_API_HIST_TARGET, CTX_F(aeNewAlgoEnable), AE_API_NONZERO, 0, 1, 0, AE_FX_NONE},
    {0x4016d, AE_API_HIST_TARGET, CTX_A(luxTargetRow, refTarget), AE_API_CLAMP, 1, 1023, 0, AE_FX_NONE},
    {0x4016e, AE_API_HIST_TARGET, CTX_A(luxTargetRow, darkRefLow), AE_API_CLAMP, 1, 1023, 0, AE_FX_NONE},
    {0x4016f, AE_API_HIST_TARGET, CTX_A(luxTargetRow, darkRefHigh), AE_API_CLAMP, 1, 1023, 0, AE_FX_NONE},
    {0x40170, AE_API_HIST_TARGET, CTX_A(luxTargetRow, brightRefLow), AE_API_CLAMP, 1, 1023, 0, AE_FX_NONE},
    {0x40171, AE_API_HIST_TARGET, CTX_A(luxTargetRow, brightRefHigh), AE_API_CLAMP, 1, 1023, 0, AE_FX_NONE},
    {0x40172, AE_API_HIST_TARGET, CTX_A(luxTargetRow, contrastLowLevel), AE_API_CLAMP, 1, 100000, 0, AE_FX_NONE},
    {0x40173, AE_API_HIST_TARGET, CTX_A(luxTargetRow, contrastHighLevel), AE_API_CLAMP, 1, 100000, 0, AE_FX_NONE},
    {0x40174, AE_API_HIST_TARGET, CTX_A(luxTargetRow, contrastThrL), AE_API_CLAMP, 0, 1024, 0, AE_FX_NONE},
    {0x40175, AE_API_HIST_TARGET, CTX_A(luxTargetRow, contrastThrH), AE_API_CLAMP, 0, 1024, 0, AE_FX_NONE},
    {0x40176, AE_API_HIST_TARGET, CTX_A(luxTargetRow, minTargetAdjRatio), AE_API_CLAMP, 10, 100, 0, AE_FX_NONE},
    {0x40177, AE_API_HIST_TARGET, CTX_A(luxTargetRow, maxTargetAdjRatio), AE_API_CLAMP, 100, 1000, 0, AE_FX_NONE},
    {0x40178, AE_API_HIST_TARGET, CTX_A(luxTargetRow, darkRangePrc), AE_API_CLAMP, 1, 50000, 0, AE_FX_NONE},
    {0x40179, AE_API_HIST_TARGET, CTX_A(luxTargetRow, brightUpRangePrc), AE_API_CLAMP, 50000, 100000, 0, AE_FX_NONE},
    {0x4017a, AE_API_HIST_TARGET, CTX_A(luxTargetRow, brightDnRangePrc), AE_API_CLAMP, 50000, 100000, 0, AE_FX_NONE},
    {0x4017b, AE_API_HIST_TARGET, CTX_A(luxTargetRow, hlpRatio), AE_API_CLAMP, 10, 100, 0, AE_FX_NONE},
    {0x4017c, AE_API_HIST_TARGET, CTX_A(luxTargetRow, ablRatio), AE_API_CLAMP, 100, 1000, 0, AE_FX_NONE},
    {0x4017d, AE_API_HIST_TARGET, CTX_A(luxTargetRow, smoothFactor), AE_API_CLAMP, 0, 255, 0, AE_FX_NONE},
    // HDR ratio rows
    {0x4017e, AE_API_HDR_RATIO, CTX_A(luxHdrRatioRow, hdrFixRatioEn), AE_API_CLAMP, 0, 7, 0, AE_FX_NONE},
    {0x4017f, AE_API_HDR_RATIO, CTX_A(luxHdrRatioRow, lmRatioMin), AE_API_CLAMP, 1, 128, 0, AE_FX_NONE},
    {0x40180, AE_API_HDR_RATIO, CTX_A(luxHdrRatioRow, lmRatioMax), AE_API_CLAMP, 1, 128, 0, AE_FX_NONE},
    {0x40181, AE_API_HDR_RATIO, CTX_A(luxHdrRatioRow, msRatioMin), AE_API_CLAMP, 1, 128, 0, AE_FX_NONE},
    {0x40182, AE_API_HDR_RATIO, CTX_A(luxHdrRatioRow, msRatioMax), AE_API_CLAMP, 1, 128, 0, AE_FX_NONE},
    {0x40183, AE_API_HDR_RATIO, CTX_A(luxHdrRatioRow, svsRatioMin), AE_API_CLAMP, 1, 128, 0, AE_FX_NONE},
    {0x40184, AE_API_HDR_RATIO, CTX_A(luxHdrRatioRow, svsRatioMax), AE_API_CLAMP, 1, 128, 0, AE_FX_NONE},
    // read-only results of the target step
    {0x40185, AE_API_HIST_TARGET, NO_F, AE_API_NONE, 0, 0, AE_API_READ_ONLY, AE_FX_READ_MEANS},
    {0x40186, AE_API_HIST_TARGET, NO_F, AE_API_NONE, 1, 0, AE_API_READ_ONLY, AE_FX_READ_MEANS},
    {0x40187, AE_API_HIST_TARGET, NO_F, AE_API_NONE, 2, 0, AE_API_READ_ONLY, AE_FX_READ_MEANS},
    {0x40188, AE_API_HIST_TARGET, CTX_F(darkLowTarget), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
    {0x40189, AE_API_HIST_TARGET, CTX_F(darkHighTarget), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
    {0x4018a, AE_API_HIST_TARGET, CTX_F(brightLowTarget), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
    {0x4018b, AE_API_HIST_TARGET, CTX_F(brightHighTarget), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
    {0x4018c, AE_API_HIST_TARGET, CTX_F(longTarget), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
    {0x4018d, AE_API_HIST_TARGET, CTX_F(midTarget), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
    {0x4018e, AE_API_HIST_TARGET, CTX_F(shortTarget), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
    {0x4018f, AE_API_HIST_TARGET, CTX_F(contrast), AE_API_NONE, 0, 0, AE_API_READ_ONLY, AE_FX_READ_CONTRAST},
    {0x40190, AE_API_HIST_TARGET, NO_F, AE_API_NONE, 0, 0, AE_API_READ_ONLY, AE_FX_READ_FINAL_TARGET},
    {0x40191, AE_API_HIST_TARGET, CTX_F(cwvHist), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
    {0x40192, AE_API_HIST_TARGET, CTX_I(cwv, 0), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
    {0x40193, AE_API_HIST_TARGET, CTX_I(finalTarget, 0), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
    {0x40194, AE_API_HIST_TARGET, CTX_I(cwv, 1), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
    {0x40195, AE_API_HIST_TARGET, CTX_I(finalTarget, 1), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
    {0x40196, AE_API_HIST_TARGET, CTX_I(cwv, 2), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
    {0x40197, AE_API_HIST_TARGET, CTX_I(finalTarget, 2), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
    {0x40198, AE_API_HIST_TARGET, CTX_I(cwv, 3), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
    {0x40199, AE_API_HIST_TARGET, CTX_I(finalTarget, 3), AE_API_NONE, 0, 0, k_roT, AE_FX_NONE},
};

#undef CTX_F
#undef CTX_A
#undef CTX_I
#undef TUN_F
#undef NO_F

// Every id of the range once, in order: the lookup indexes the table directly.
constexpr u32 k_aeApiFirst = 0x40101;
constexpr u32 k_aeApiCount = sizeof(k_aeApiRows) / sizeof(k_aeApiRows[0]);
// Evaluated at compile time. The handler takes the row by position without comparing its id, so a
// misplaced row would silently read and write another parameter's field.
constexpr bool Rows_In_Order()
{
    for (u32 i = 0; i < k_aeApiCount; i++)
        if (k_aeApiRows[i].id != k_aeApiFirst + i) return false;
    return true;
}
// Both checks are needed: the count alone would accept two swapped rows, and the order alone would
// accept a table that ends early. A new id at the end has to raise this number too.
static_assert(k_aeApiCount == 0x99, "one row per id 0x40101..0x40199");
static_assert(Rows_In_Order(), "rows in id order without gaps");

bool Is_Hdr(const ae_context_t *ctx) { return ctx->hdrMode != AE_HDR_LINEAR; }

// Returns null for rows without a field and for tuning rows while the context has no tuning block.
// Both accessors below accept that null, so callers needn't test for it.
u8 *Field_Address(ae_context_t *ctx, const ae_api_row_t &row)
{
    if (row.loc == AE_API_CTX) return reinterpret_cast<u8 *>(ctx) + row.offset;
    if (row.loc == AE_API_TUNING && ctx->pTuning != nullptr) return reinterpret_cast<u8 *>(ctx->pTuning) + row.offset;
    return nullptr;
}

// Widens the field to 32 bits whatever its size. memcpy is used for the larger sizes because the
// address is built from bytes, and reading through a cast pointer would depend on alignment and
// aliasing.
u32 Field_Get(ae_context_t *ctx, const ae_api_row_t &row)
{
    const u8 *p = Field_Address(ctx, row);
    if (p == nullptr) return 0;
    if (row.size == 1) {
        // Without sign extension a stored -10 (0xF6) would read back as 246; with it the caller
        // gets 0xFFFFFFF6, which is -10 as a signed number. The sign bit is looked at for one-byte
        // fields alone.
        if ((row.flags & AE_API_SIGNED) != 0) return static_cast<u32>(static_cast<s32>(static_cast<s8>(*p)));
        return *p;
    }
    if (row.size == 2) {
        u16 v;
        memcpy(&v, p, 2);
        return v;
    }
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

// Stores the low bytes that fit the field. Write reports the value before this narrowing, so a
// row's upper bound should fit the width of its field.
void Field_Set(ae_context_t *ctx, const ae_api_row_t &row, u32 v)
{
    u8 *p = Field_Address(ctx, row);
    if (p == nullptr) return;
    if (row.size == 1) {
        *p = static_cast<u8>(v);
    } else if (row.size == 2) {
        const u16 h = static_cast<u16>(v);
        memcpy(p, &h, 2);
    } else {
        memcpy(p, &v, 4);
    }
}

// The value a write stores under the row's rule.
u32 Limit(const ae_api_row_t &row, u32 x)
{
    switch (row.kind) {
    case AE_API_CLAMP:
        // The signed compare is what makes negative input work: -50 against -40..40 becomes -40,
        // while as an unsigned number it would be far above 40 and become 40.
        if ((row.flags & AE_API_SIGNED) != 0) {
            const s32 s = static_cast<s32>(x);
            return static_cast<u32>(s < row.lo ? row.lo : (s > row.hi ? row.hi : s));
        }
        // Here a negative number counts as a very large one and ends at the upper bound:
        // 0xFFFFFFFF written to a 1..45 row gives 45.
        return x < static_cast<u32>(row.lo) ? static_cast<u32>(row.lo) : (x > static_cast<u32>(row.hi) ? static_cast<u32>(row.hi) : x);
    case AE_API_NONZERO:
        return x != 0 ? 1u : 0u;
    case AE_API_POSITIVE:
        // Differs from AE_API_NONZERO for negative input: -1 gives 0 here and 1 there.
        return static_cast<s32>(x) > 0 ? 1u : 0u;
    case AE_API_LOW_BYTE:
        return x & 0xFFu;
    case AE_API_PLAIN:
        return x;
    // AE_API_NONE lands here and passes the raw value on. Write doesn't store it, and the effect
    // derives the final value itself.
    default:
        return x;
    }
}

// (value + 2048) >> 12, 0xFFFFF at or above 0xFFFFF800.
u32 Round_Q12(u32 v) { return v >= 0xFFFFF800u ? 0xFFFFFu : (v + 2048) >> 12; }

// The ROI enable and the four ROI position and size ids share one set of events for two regions.
// yuvRoiSel decides at the moment of the call which one is meant, so id 0x40136 has to be written
// before them when the other region is wanted.
ae_roi_t *Selected_Roi(ae_context_t *ctx) { return ctx->yuvRoiSel == 1 ? &ctx->yuvRoi : &ctx->rawRoi; }

// Recalculates the table from the current settings, so the changed field must already be stored.
// Then both running indexes are pulled back if the new table is shorter.
void Rebuild_Exposure_Table(ae_context_t *ctx)
{
    AE_Calc_Exposure_Table(ctx);
    // The index the AE converges from must stay inside the new table.
    const s32 top = static_cast<s32>(ctx->expTableMaxIndex) << 12;
    // Indexes are held in Q12: a highest entry of 300 gives a top of 1228800. expIndex is signed
    // and expIndexNext unsigned, hence the separate casts.
    if (ctx->expIndex > top) ctx->expIndex = top;
    if (ctx->expIndexNext > static_cast<u32>(top)) ctx->expIndexNext = static_cast<u32>(top);
}

// Changes nothing in the context. The effect is looked at before the flags because several rows
// have no field of their own, or need a value that depends on the current mode.
u32 Read(ae_context_t *ctx, const ae_api_row_t &row)
{
    switch (row.effect) {
    case AE_FX_ROI_ENABLE:
        return Selected_Roi(ctx)->enable;
    case AE_FX_ROI_FIELD: {
        const ae_roi_t *r = Selected_Roi(ctx);
        // The ids 0x40138 to 0x4013b follow the order x, y, w, h, so the distance from the first
        // one picks the member.
        const u32 k = row.id - 0x40138;
        return k == 0 ? r->x : (k == 1 ? r->y : (k == 2 ? r->w : r->h));
    }
    case AE_FX_READ_ADB_FREQ:
        return ctx->adbDetectFreq;
    case AE_FX_READ_MEANS: {
        // lo serves as a selector in these three rows. The algorithm in use decides which set of
        // results it picks from, so the same id returns different quantities when aeNewAlgoEnable
        // changes.
        const u32 k = static_cast<u32>(row.lo);
        if (ctx->aeNewAlgoEnable != 0) return k == 0 ? ctx->darkMean : (k == 1 ? ctx->brightUpMean : ctx->brightDnMean);
        return k == 0 ? ctx->lowCut : (k == 1 ? ctx->midCut : ctx->highCut);
    }
    case AE_FX_READ_CONTRAST:
        // The contrast is rounded from Q12 just when the new algorithm is off; otherwise the
        // stored number is returned as it is. That is why these rows can't use the fixed Q12 flag.
        return ctx->aeNewAlgoEnable != 0 ? ctx->contrast : Round_Q12(ctx->contrast);
    case AE_FX_READ_FINAL_TARGET:
        // The index is capped at 3, the last element that has an id in the table, so a larger base
        // index can't read past it.
        return Round_Q12(ctx->finalTarget[ctx->expBaseIdx > 3 ? 3 : ctx->expBaseIdx]);
    default:
        break;
    }
    if ((row.flags & AE_API_READ_ZERO) != 0) return 0;
    const u32 v = Field_Get(ctx, row);
    // Rounds to nearest: 6144, which is 1.5, returns 2, and 6000 returns 1.
    return (row.flags & AE_API_READ_Q12) != 0 ? Round_Q12(v) : v;
}

// The write of one row; *pValue comes back as the value taken.
void Write(ae_context_t *ctx, const ae_api_row_t &row, u32 *pValue)
{
    const u32 x = *pValue;
    // Taken before the store. The ratio and flicker effects compare against it to act on a real
    // change, and afterwards the field would already equal the new value.
    const u32 before = Field_Get(ctx, row);
    u32 v = Limit(row, x);
    // The field is stored ahead of the effect because several effects call functions that get just
    // the context and must find the new value there.
    if (row.kind != AE_API_NONE) Field_Set(ctx, row, v);
    switch (row.effect) {
    // The request is flagged even when the state stays the same. Switching off also drops the
    // stitch progress and returns the luma compensation gains to 1.0, so neither carries over to
    // the next start.
    case AE_FX_ENABLE:
        ctx->requestedEnable = v;
        ctx->enableChanged = 1;
        if (v == 0) {
            ctx->stitchFrameCnt = 0;
            ctx->stitchConverged = 0;
            ctx->stitchChecked = 0;
            for (u32 &g : ctx->lumaCompGain) g = AE_Q12_ONE;
        }
        break;
    case AE_FX_LOG:
        ctx->avgYLogEnable = x != 0 ? 1 : 0;
        break;
    // With the AE running this just stores the index. With it off, the parameters are updated
    // right away; lastLuxIdx is first set 10 above the new index so that the two differ when the
    // update runs.
    case AE_FX_LUX:
        if (ctx->aeEnable == 0) {
            ctx->lastLuxIdx = v + 10;
            AE_Params_Update_By_Lux_Index(ctx);
        }
        break;
    // Sets the same distance of 10 between the last and current lux index, but doesn't run the
    // update here. It applies to switching manual mode on as well as off.
    case AE_FX_MANUAL:
        ctx->lastLuxIdx = ctx->luxIndex + 10;
        break;
    // The bound is the current high level, so the order of two writes matters. To move 100/200 to
    // 300/400, write the high level first: a low level of 300 written first would be cut to 200.
    // Zero becomes 1.
    case AE_FX_LOW_LEVEL: {
        const u32 high = ctx->luxConvRow.aeHighLevel;
        if (x > high) AE_LOG(LOG_LEVEL_WARN, "CID:%d, LOW_LEVEL need less than HIGH_LEVEL!!", ctx->camId);
        v = x == 0 ? 1 : (x > high ? high : x);
        ctx->luxConvRow.aeLowLevel = v;
        break;
    }
    // Mirror of the low level: never stored below the current low level, and at most 100000. To
    // move both down, write the low level first.
    case AE_FX_HIGH_LEVEL: {
        const u32 low = ctx->luxConvRow.aeLowLevel;
        if (x < low) {
            AE_LOG(LOG_LEVEL_WARN, "CID:%d, HIGH_LEVEL need large than LOW_LEVEL!!", ctx->camId);
            v = low;
        } else {
            v = x > 100000 ? 100000 : x;
        }
        ctx->luxConvRow.aeHighLevel = v;
        break;
    }
    // Limited by the current high contrast as the levels are by each other, but zero is accepted
    // here.
    case AE_FX_LOW_CONTRAST: {
        const u32 high = ctx->luxConvRow.aeHighContrast;
        if (x > high) AE_LOG(LOG_LEVEL_WARN, "CID:%d, LOW_CONTRAST need less than HIGH_CONTRAST!!", ctx->camId);
        v = x > high ? high : x;
        ctx->luxConvRow.aeLowContrast = v;
        break;
    }
    // Kept between the current low contrast and 1023, so the pair stays ordered whichever of the
    // two is written.
    case AE_FX_HIGH_CONTRAST: {
        const u32 low = ctx->luxConvRow.aeLowContrast;
        if (x < low) {
            AE_LOG(LOG_LEVEL_WARN, "CID:%d, HIGH_CONTRAST need large than LOW_CONTRAST!!", ctx->camId);
            v = low;
        } else {
            v = x > 1023 ? 1023 : x;
        }
        ctx->luxConvRow.aeHighContrast = v;
        break;
    }
    // Writing the stored ratio again marks nothing. A changed long to mid limit sets 1, the mid to
    // short one 2 and the remaining one 4.
    case AE_FX_RATIO_CHANGE:
        if (v != before) ctx->hdrRatioChangedBits = static_cast<u8>(row.id == 0x4012f ? 1 : (row.id == 0x40131 ? 2 : 4));
        break;
    // The low byte alone is kept, so 256 counts as off. Turning off the YUV region also rebuilds
    // the weight mesh and clears weightRoi. The value returned is the flag as it stands after
    // AE_Set_ROI.
    case AE_FX_ROI_ENABLE: {
        ae_roi_t *r = Selected_Roi(ctx);
        r->enable = static_cast<u8>(x & 0xFF);
        AE_Set_ROI(ctx, r);
        if (ctx->yuvRoiSel == 1 && r->enable == 0) {
            AE_Set_Weight_Mesh(ctx);
            ctx->weightRoi.enable = 0;
        }
        v = r->enable;
        break;
    }
    case AE_FX_ROI_FIELD: {
        // The member of the selected ROI, in id order x, y, w, h.
        ae_roi_t *r = Selected_Roi(ctx);
        const u32 k = row.id - 0x40138;
        u16 *m = k == 0 ? &r->x : (k == 1 ? &r->y : (k == 2 ? &r->w : &r->h));
        *m = static_cast<u16>(v);
        // The row has no field, so the clamped value reaches the region through the pointer above.
        // It is read back after this call, and the caller sees what the region really holds.
        AE_Set_ROI(ctx, r);
        v = *m;
        break;
    }
    // The range limit is applied here as the row stores nothing itself: the switch function gets
    // the new selection, and the caller gets the one in force afterwards.
    case AE_FX_STATS_SEL:
        AE_Stats_Sel_Switch(ctx, static_cast<u8>(x > 6 ? 6 : x));
        v = ctx->aeStatsSel;
        break;
    // The mesh function takes just the context, so it relies on the new table index having been
    // stored above.
    case AE_FX_WEIGHT_TABLE:
        AE_Set_Weight_Mesh(ctx);
        AE_LOG(LOG_LEVEL_INFO, "CID:%d, AE change weight table index to %d.", ctx->camId, static_cast<s32>(v));
        break;
    // Highlight suppression and backlight enhancement exclude each other. While the other one is
    // on, any write here, even 0, is dropped and the current value is returned; the other has to
    // be switched off first.
    case AE_FX_HL_SUP:
        if (ctx->blackLightEnhance != 0) {
            AE_LOG(LOG_LEVEL_INFO, "CID:%d work in blackLightEnhance, can't enabel highlightSupMode!", ctx->camId);
            v = ctx->highlightSupMode;
            break;
        }
        ctx->highlightSupMode = static_cast<s32>(x) > 0 ? 1 : 0;
        v = ctx->highlightSupMode;
        if (Is_Hdr(ctx)) {
            // The old base is saved before the new one replaces it, and AE_Exp_Base_Change runs
            // last so that it finds both. Suppression forces base 0; without it the tuning block
            // decides, and 0 is used if there is none.
            ctx->hdrExpBaseApplied = ctx->hdrExpBase;
            ctx->hdrExpBase = v == 1 ? 0u : (ctx->pTuning != nullptr && ctx->pTuning->hdrExpBaseSel != 0 ? 1u : 0u);
            AE_Exp_Base_Change(ctx);
        }
        break;
    // The opposite half of the exclusion. Unlike highlight suppression it leaves the HDR exposure
    // base alone.
    case AE_FX_ABL:
        if (ctx->highlightSupMode != 0) {
            AE_LOG(LOG_LEVEL_INFO, "CID:%d work in highlightSupMode, can't enabel blackLightEnhance!", ctx->camId);
            v = ctx->blackLightEnhance;
            break;
        }
        ctx->blackLightEnhance = static_cast<s32>(x) > 0 ? 1 : 0;
        v = ctx->blackLightEnhance;
        break;
    // Outside HDR the write has no effect and the current base is returned. In HDR, active
    // highlight suppression holds the base at 0 whatever is asked. The old base is saved first, as
    // for suppression.
    case AE_FX_EXP_MODE:
        if (Is_Hdr(ctx)) {
            ctx->hdrExpBaseApplied = ctx->hdrExpBase;
            ctx->hdrExpBase = ctx->highlightSupMode != 0 ? 0u : (static_cast<s32>(x) > 0 ? 1u : 0u);
            AE_Exp_Base_Change(ctx);
        }
        v = ctx->hdrExpBase;
        break;
    case AE_FX_LUX_METHOD:
        // The division rounds to nearest: a line time of 30 gives 32 / 4 = 8. Method 1 uses the
        // fixed 1024 instead.
        ctx->lux1Exposure = v == 1 ? 1024 : (ctx->lineTime + 2) / 4;
        AE_LOG(LOG_LEVEL_INFO, "CID:%d, lux1Exposure=%d", ctx->camId, static_cast<s32>(ctx->lux1Exposure));
        break;
    // In a linear mode the setting is forced to 0, not left as it was, and the caller gets 0 back
    // with a warning in the log.
    case AE_FX_DOL_GAIN:
        if (Is_Hdr(ctx)) {
            v = static_cast<s32>(x) > 0 ? 1 : 0;
        } else {
            v = 0;
            AE_LOG(LOG_LEVEL_WARN, "CID:%u, current sensor mode(%u) not hdr don't support this mode!!", ctx->camId,
                   ctx->hdrMode);
        }
        ctx->hdrSensorGainIndividual = static_cast<u8>(v);
        break;
    case AE_FX_TRIGGER_GAIN_SEL: {
        // m is the highest exposure index of the mode: 1 with two exposures, 2 with three, 3 with
        // four. Other modes keep 0, so 0 is the one value they take.
        u32 m = 0;
        const char *msg = nullptr;
        switch (ctx->hdrMode) {
        case AE_HDR_DOL2:
        case AE_HDR_STITCH2:
            m = 1;
            msg = "CID:%u, DOL2 or STITCH2 Mode only support max value is:%u";
            break;
        case AE_HDR_DOL3:
        case AE_HDR_STITCH3:
            m = 2;
            msg = "CID:%u, DOL3 or STITCH3 Mode only support max value is:%u";
            break;
        case AE_HDR_DOL4:
            m = 3;
            msg = "CID:%u, DOL4 Mode only support max value is:%u";
            break;
        default:
            break;
        }
        // A value that is too high is cut down with a warning, not rejected: 3 in DOL3 mode stores
        // and returns 2. Without a mode message the general non-HDR text is used.
        if (x > m) {
            if (msg != nullptr)
                AE_LOG(LOG_LEVEL_WARN, msg, ctx->camId, m);
            else
                AE_LOG(LOG_LEVEL_WARN, "CID:%u, current sensor mode(%u) not hdr don't support this mode!!",
                       ctx->camId, ctx->hdrMode);
        }
        v = x > m ? m : x;
        ctx->hdrTriggerSensorGainSel = static_cast<u8>(v);
        break;
    }
    // An unchanged value leaves the table and the running indexes alone. On a change, the rebuild
    // reads the setting already stored in the tuning block.
    case AE_FX_FLICKER_REBUILD:
        if (v != before) Rebuild_Exposure_Table(ctx);
        break;
    case AE_FX_FLICKER_FREQUENCY:
        if (v != before) {
            // The applied frequency is switched before the rebuild, so the new table and this
            // field belong to the same setting.
            ctx->adbFreqApplied = static_cast<u8>(v);
            Rebuild_Exposure_Table(ctx);
        }
        break;
    // Switching on just stores the flag. Switching off undoes what face metering may have left:
    // the weight mesh is rebuilt, the YUV region disabled and both face counters restart from
    // zero.
    case AE_FX_FACE_ENABLE:
        if (v == 0) {
            AE_Set_Weight_Mesh(ctx);
            AE_Disable_YUV_ROI(ctx);
            ctx->faceInCnt = 0;
            ctx->faceOutCnt = 0;
        }
        break;
    // Each choice clears away a different metering setup: 0 disables the YUV region, 1 rebuilds
    // the weight mesh. The raw region is marked as not set in both cases, even when the choice is
    // the same as before.
    case AE_FX_FACE_STATS_SEL:
        if (v == 0)
            AE_Disable_YUV_ROI(ctx);
        else
            AE_Set_Weight_Mesh(ctx);
        ctx->faceRawRoiSet = 0;
        break;
    case AE_FX_CROP: {
        const u32 k = row.id - 0x40166;
        // The ids run left, right, top, bottom, and the limit depends on the image, so it can't
        // stand in the table. For a width of 1920, left stops at 959 and right at 1919. A zero
        // size gives 0, since subtracting 1 would wrap.
        const u32 lim = k == 0 ? ctx->imgWidth / 2u : (k == 1 ? ctx->imgWidth : (k == 2 ? ctx->imgHeight / 2u : ctx->imgHeight));
        const u32 top = lim == 0 ? 0 : lim - 1;
        v = x > top ? top : x;
        Field_Set(ctx, row, v);
        break;
    }
    // Limited by the current exposure table, whose length can change at run time, so the bound
    // isn't a number in the row.
    case AE_FX_EXP_INDEX:
        v = x > ctx->expTableMaxIndex ? ctx->expTableMaxIndex : x;
        ctx->manualExpIndex = static_cast<u16>(v);
        break;
    default:
        break;
    }
    *pValue = v;
}

}  // namespace

// A non-zero dirt reads the parameter into *pValue and zero writes it. After a write *pValue holds
// the value taken, which may differ from the one passed in. Failures return RET_BAD_VALUE and
// leave *pValue untouched.
s32 AE_Special_API_Handle(void *pHandle, u32 evtId, u32 dirt, u32 *pValue)
{
    // Returns without a log line, because the camera id for the message would come from the
    // context.
    if (pHandle == nullptr) return RET_BAD_VALUE;
    auto *ctx = static_cast<ae_context_t *>(pHandle);
    if (pValue == nullptr) {
        AE_LOG(LOG_LEVEL_ERR, "CID:%d, API:apiIndex %d has no value", ctx->camId, static_cast<s32>(evtId));
        return RET_BAD_VALUE;
    }
    // The table position is the distance from the first id: 0x40105 is row 4. Ids outside the
    // range give no row.
    const ae_api_row_t *row =
        evtId >= k_aeApiFirst && evtId - k_aeApiFirst < k_aeApiCount ? &k_aeApiRows[evtId - k_aeApiFirst] : nullptr;
    // Refused ids keep a row so that the positions of the ids after them stay right, but they are
    // answered like unknown ones, for reads as well as writes.
    if (row == nullptr || (row->flags & AE_API_REFUSED) != 0) {
        AE_LOG(LOG_LEVEL_WARN, "CID:%d, API:apiIndex %d Not Support", ctx->camId, static_cast<s32>(evtId));
        return RET_BAD_VALUE;
    }
    if (dirt != 0) {
        *pValue = Read(ctx, *row);
        return RET_OK;
    }
    // Read-only and ignored ids take nothing and leave the AE as it is.
    if ((row->flags & (AE_API_READ_ONLY | AE_API_READ_ZERO)) != 0) return RET_OK;
    // These are notices and the write goes ahead. They tell why a tuning value may seem to do
    // nothing, or may be replaced at a later lux change unless manualSetParamsEnable is set.
    if (row->section != AE_API_COMMON) {
        if (ctx->aeEnable == 0)
            AE_LOG(LOG_LEVEL_CFG, "CID:%d, AE Had disable, ae tuning params Not effective immediately!!", ctx->camId);
        else if (ctx->manualSetParamsEnable == 0)
            AE_LOG(LOG_LEVEL_CFG, "CID:%d, AE manualSetParamsEnable is 0, ae tuning params will update by lux index change!!",
                   ctx->camId);
    }
    // Logged before Write, so the line shows the value asked for, not the limited one.
    AE_LOG(LOG_LEVEL_DBG, "CID:%d, %s: apiIndex 0x%x, value %u", ctx->camId, k_sectionName[row->section], evtId, *pValue);
    Write(ctx, *row, pValue);
    // A changed parameter may move the target or the thresholds: convergence is judged afresh.
    const bool keep = (row->flags & AE_API_KEEP_STABLE) != 0 ||
                      ((row->flags & AE_API_SYNC) != 0 && ctx->multiCamMode == 0);
    // Stability is dropped even if the written value equals the stored one. Synchronisation rows
    // do so just when multiCamMode is non-zero, and the speed and anti-banding rows leave it
    // alone.
    if (!keep) {
        ctx->aeStable = 0;
        // Common settings also clear the high-cut stability of the exposure that currently serves
        // as base, with the index capped at 3 as in Read.
        if (row->section == AE_API_COMMON) ctx->highCutStable[ctx->expBaseIdx > 3 ? 3 : ctx->expBaseIdx] = 0;
    }
    // Stands outside the stability test on purpose of order: the speed rows belong to this section
    // too, so in HDR they disarm the triggers although they keep aeStable.
    if (row->section == AE_API_NORMAL && Is_Hdr(ctx))
        for (u8 &t : ctx->trigArmed) t = 0;
    return RET_OK;
}
