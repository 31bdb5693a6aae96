// Member tables of the tuning set and its readers and writers by part.
#include "params_json.h"

// Builds the entry of one member of the record that REC names. REC is looked up where F is used,
// not here, so each table needs its own #define REC in front and #undef behind; with a stale REC
// the entry would be built for the wrong record. __VA_OPT__ drops the comma when nothing but the
// member is given: F(roi) hands over two arguments, F(afWeight, 5) three.
#define F(m, ...) PARAMS_FIELD(REC, m __VA_OPT__(, ) __VA_ARGS__)
// A member with its header comment; a compact table with its header legend.
#define FC(m, text) Params_With_Comment(F(m), text)
// The legend goes in as an array, region text first and then one text per parameter in column
// order. A table of N parameters therefore needs N + 1 texts; aecLuxTargetTab with N = 17 has 18.
#define FT(m, texts) Params_With_Columns(F(m), texts)

// ---------------------------------------------------------------- header legends of the compact tables
// Region column first. The 3A texts carry each column's documented default and range.

static constexpr const char *const s_colAecLuxTargetTab[] = {
    "lux index 0, 50, 100, ...",
    "refTarget               default 188,[1:1023] base brightness target",
    "darkRefLow              default 30, dark reference low level",
    "darkRefHigh             default 100, dark reference high level",
    "brightRefLow            default 800, bright reference low level",
    "brightRefHigh           default 900, bright reference high level",
    "lowLevel                default 15000, dark-area share, 100000 = 100%",
    "highLevel               default 95000, bright-area share, 100000 = 100%",
    "contrastThrL            default 30,[0:1024] contrast threshold low",
    "contrastThrH            default 100,[0:1024] contrast threshold high",
    "minTargetAdjRatio       default 95, mid target >= refTarget * value / 100",
    "maxTargetAdjRatio       default 120, mid target <= refTarget * value / 100",
    "darkRangePrc            default 15000, dark range share, 100000 = 100%",
    "brightUpRangePrc        default 98000, bright range upper share",
    "brightDnRangePrc        default 90000, bright range lower share",
    "highLightSupRatio       default 80, suppression target = final target * value / 100",
    "antiBackLightRatio      default 150, back-light target = final target * value / 100",
    "smoothFactor            default 128,[0:255] larger is smoother",
};
// hdrFixRatioEn is a bit mask: 5 = 101b fixes the long and the short ratio and leaves mid free.
// The other six parameters are minimum and maximum pairs, one for each step between neighbouring
// exposures. The steps multiply: at the default maxima long to short may reach 16 * 16 = 256.
static constexpr const char *const s_colAecLuxHdrRatioTab[] = {
    "lux index 0, 50, 100, ...",
    "hdrFixRatioEn           default 0,[0:7] bit0 long, bit1 mid, bit2 short fix the ratio at its maximum",
    "lmRatioMin              default 4,[1:128] long/mid ratio minimum",
    "lmRatioMax              default 16,[1:128] long/mid ratio maximum",
    "msRatioMin              default 4,[1:128] mid/short ratio minimum",
    "msRatioMax              default 16,[1:128] mid/short ratio maximum",
    "svsRatioMin             default 4,[1:128] short/very-short ratio minimum",
    "svsRatioMax             default 16,[1:128] short/very-short ratio maximum",
};
// Three AE tables share this legend, so an edit shows up in the header of each. The units differ
// within a row: the level shares count 100000 as 100%, while aeSaturationMaxPercent counts 1024 as
// 1%, so its default 10240 means 10% and its limit 102400 means 100%.
static constexpr const char *const s_colAecLuxConvTab[] = {
    "lux index 0, 50, 100, ...",
    "aeTarget                default 250,[0:1023] convergence target",
    "aeHighContrTarget       default 60,[0:100] target in high contrast",
    "aeLowLevel              default 15000, low level share, 100000 = 100%",
    "aeHighLevel             default 95000, high level share, 100000 = 100%",
    "aeLowContrast           default 15,[0:255] low contrast",
    "aeHighContrast          default 25,[0:255] high contrast",
    "aeLongTarget            default 40, HDR long target, DOL2 to DOL4",
    "aeLmRatioMax            default 32,[1:1024] long/mid ratio maximum",
    "aeMidTarget             default 40, HDR mid target, DOL3 and DOL4",
    "aeMsRatioMax            default 32,[1:1024] mid/short ratio maximum",
    "aeShortTarget           default 40, HDR short target, DOL4",
    "aeSvsRatioMax           default 32,[1:128] short/very-short ratio maximum",
    "aeSaturationMaxPercent  default 10240,[0:102400] 1024 = 1%, long-base DOL",
};
// The regions are face lux indices, not the scene lux index of the tables around it. The row holds
// one target for raw and one for YUV statistics, matching the two values of faceAeStatsSel. The
// scales differ: faceAeScale 150 is 1.5x, while faceAeSmallSizeThr 100 is 1% of the image area.
static constexpr const char *const s_colFaceAecLuxConvTab[] = {
    "face lux index",
    "faceAeStatsSel          [0:1] [0]raw, [1]YUV statistics",
    "faceAeConvergeStep      [1:32] face AE convergence step",
    "faceAeStableRange       [1:255] face AE stable range",
    "faceAeRawTarget         10-bit target on raw statistics",
    "faceAeYuvTarget         10-bit target on YUV statistics",
    "faceAeScale             [10:1000] face scale, 100 = 1x",
    "faceAeCropTop           face crop top",
    "faceAeCropBot           face crop bottom",
    "faceAeCropLef           face crop left",
    "faceAeCropRig           face crop right",
    "faceAeInCntThr          [1:100] frames until a face has entered",
    "faceAeOutCntThr         [1:100] frames until the face has gone",
    "faceAeSmallSizeThr      [1:10000] face area / image area, 10000 = 1",
};
// Even a table with a single parameter needs two texts, the region column and the parameter.
static constexpr const char *const s_colAeAdbLuxTab[] = {
    "lux index 0, 50, 100, ...",
    "adbAmplifAmplit         default 1,[1:127] FFT amplification amplitude",
};
// The exposure limit is stored as a frame rate times 100: 1/30 s is 33333333 ns and gives 3000,
// 1/50 s is 20000000 ns and gives 5000, so a larger number means a shorter exposure. The gain
// counts 4096 as 1x, unlike the 1024 of the ISP tables: 8192 is 2x here and would be 8x there.
static constexpr const char *const s_colAecExpKneePoint[] = {
    "index 0 to 10",
    "frameRate               exposure time limit, 10^11 / time in ns (3000 = 1/30 s)",
    "totalGain               total gain at the knee, 4096 = 1x",
    "incrementPriority       [0:1] [0]exposure time first, [1]gain first",
};
// The region column is a plain entry number. The lux condition is held by the row itself in
// luxStart, luxEnd and luxBuf. Scales count 256 as 1x, so 128 halves an area side and 512 doubles
// it.
static constexpr const char *const s_colAwbLightSourceAreaScale[] = {
    "index 0 to 10",
    "enable                  [0:1] area scaling on",
    "refLightIdx             [0:6] light source",
    "luxStart                [0:1000] lux start",
    "luxEnd                  [1:1000] lux end",
    "luxBuf                  [1:256] lux buffer",
    "scaleLeft               [0:512] left area scale, 256 = 1x",
    "scaleRight              [0:512] right area scale, 256 = 1x",
    "scaleTop                [0:512] top area scale, 256 = 1x",
    "scaleBot                [0:512] bottom area scale, 256 = 1x",
};
// Zone borders may be negative, which is one reason why the compact tables hold signed words. The
// sides come as left, right, top, bottom, whereas the face crop columns begin with top and bottom.
static constexpr const char *const s_colAwbDetectZone[] = {
    "index 0 to 10",
    "enable                  [0:1] detection zone on",
    "luxStart                lux start",
    "luxEnd                  lux end",
    "luxBuf                  lux buffer",
    "gLevelLow               default 0, G low",
    "gLevelHigh              default 1023, G high",
    "gLevelRange             default 64,[1:256] G buffer",
    "left                    [-1000:1000] zone left",
    "right                   [-1000:1000] zone right",
    "top                     [-1000:1000] zone top",
    "bot                     [-1000:1000] zone bottom",
};
// Built like a detection zone, but with detectZoneIdx in second place and two point share columns
// before the borders. Each later column is therefore shifted: gLevelLow is the sixth parameter
// here and the fifth in awbDetectZone, so a row cannot be copied from one table to the other.
static constexpr const char *const s_colAwbMisleadColorZone[] = {
    "index 0 to 10",
    "enable                  [0:1] misleading colour zone on",
    "detectZoneIdx           [0:16] detected zone, 0..6 = H, A, TL84, CWF, D65, DF, SHADE",
    "luxStart                lux start",
    "luxEnd                  lux end",
    "luxBuf                  lux buffer",
    "gLevelLow               G low",
    "gLevelHigh              G high",
    "gLevelRange             G buffer",
    "hitPrcThr               [0:1024] point share threshold",
    "hitPrcBuf               [0:512] white-point share buffer",
    "left                    zone left",
    "right                   zone right",
    "top                     zone top",
    "bot                     zone bottom",
};
// Clips and gains both count 256 as the whole: offsetThrX 128 is 50%, shiftGainR 512 is 2x and 128
// is 0.5x.
static constexpr const char *const s_colAwbPrefColorZone[] = {
    "index 0 to 10",
    "enable                  [0:1] preferred colour zone on",
    "refLightIdx             [0:6] reference light source",
    "luxStart                lux low",
    "luxEnd                  lux high",
    "luxBuf                  [0:255] lux interpolation buffer",
    "offsetThrX              width clip, 256 = 100%",
    "offsetThrY              height clip, 256 = 100%",
    "clipRatioX              X offset clip",
    "clipRatioY              Y offset clip",
    "shiftGainR              [128:512] R gain shift, 256 = 1x",
    "shiftGainB              [128:512] B gain shift, 256 = 1x",
};
// The columns follow the light source numbering that the other AWB legends use for their indices,
// 0 = H up to 6 = SHADE. Keep this order, because a column's position is what ties it to its light
// source.
static constexpr const char *const s_colAwbLightsourceProb[] = {
    "lux index",
    "probH                   [0:256] probability of H",
    "probA                   [0:256] probability of A",
    "probTL84                [0:256] probability of TL84",
    "probCWF                 [0:256] probability of CWF",
    "probD65                 [0:256] probability of D65",
    "probDF                  [0:256] probability of DF",
    "probSHADE               [0:256] probability of SHADE",
};
// The light source occurs twice in a row, as the region index and again as refLightIdx.
// weightReduce counts 256 as 100%, so 64 stands for 25%.
static constexpr const char *const s_colAwbStatisticsShift[] = {
    "index, 0 to 6 = H, A, TL84, CWF, D65, DF, SHADE",
    "enable                  [0:1] statistics shift on",
    "refLightIdx             [0:6] light source",
    "luxStart                lux start",
    "luxEnd                  lux end",
    "luxBuf                  lux buffer",
    "prc                     [0:256] limit-Y threshold share",
    "weightReduce            weight reduction, 256 = 100%",
};
// lightIdx has one value more than the light source columns of the other AWB tables: 7 means none.
// With 17 parameters it is as wide as aecLuxTargetTab.
static constexpr const char *const s_colAwbExtraColorZone[] = {
    "index 0 to 10",
    "enable                  [0:1] extra colour zone on",
    "luxStart                lux start",
    "luxEnd                  lux end",
    "luxBuf                  lux buffer",
    "gLevelLow               default 0, G low",
    "gLevelHigh              default 1023, G high",
    "gLevelRange             default 64, G buffer",
    "detectPrcThr            point share threshold",
    "detectPrcBuf            white-point share buffer",
    "left                    zone left",
    "right                   zone right",
    "top                     zone top",
    "bot                     zone bottom",
    "lightIdx                [0:7] H, A, TL84, CWF, D65, DF, SHADE, none",
    "weight                  [0:256] extra colour weight",
    "prefGainR               default 256,[128:512] shift R gain",
    "prefGainB               default 256,[128:512] shift B gain",
};
// Seven light sources with an R and a B gain each make 14 parameters. Counting from zero, light
// source i has its R gain at 2 * i and its B gain at 2 * i + 1: CWF is number 3, so its gains are
// parameters 6 and 7.
static constexpr const char *const s_colAwbSpecialGain[] = {
    "lux index",
    "specialGainRH           default 256,[256:1024] R gain of H",
    "specialGainBH           default 256,[256:1024] B gain of H",
    "specialGainRA           default 256,[256:1024] R gain of A",
    "specialGainBA           default 256,[256:1024] B gain of A",
    "specialGainRTL84        default 256,[256:1024] R gain of TL84",
    "specialGainBTL84        default 256,[256:1024] B gain of TL84",
    "specialGainRCWF         default 256,[256:1024] R gain of CWF",
    "specialGainBCWF         default 256,[256:1024] B gain of CWF",
    "specialGainRD65         default 256,[256:1024] R gain of D65",
    "specialGainBD65         default 256,[256:1024] B gain of D65",
    "specialGainRDF          default 256,[256:1024] R gain of DF",
    "specialGainBDF          default 256,[256:1024] B gain of DF",
    "specialGainRSHADE       default 256,[256:1024] R gain of SHADE",
    "specialGainBSHADE       default 256,[256:1024] B gain of SHADE",
};
// Goes with awbSpecialGain but has one column per light source instead of two: CWF is parameter 3
// here and parameters 6 and 7 there.
static constexpr const char *const s_colAwbSpecialGainWeight[] = {
    "lux index",
    "weightH                 [0:256] special gain weight of H",
    "weightA                 [0:256] special gain weight of A",
    "weightTL84              [0:256] special gain weight of TL84",
    "weightCWF               [0:256] special gain weight of CWF",
    "weightD65               [0:256] special gain weight of D65",
    "weightDF                [0:256] special gain weight of DF",
    "weightSHADE             [0:256] special gain weight of SHADE",
};
// Two weights belong to two different default gains, but the row spells out R, G and B for one of
// them. The last two thresholds split the neutral points, with CWF and DF having a limit of their
// own.
static constexpr const char *const s_colAwbNonNeutralPredict[] = {
    "lux index",
    "prcThrL                 [0:256] neutral point share threshold low",
    "prcThrH                 [0:256] neutral point share threshold high",
    "defaultGainWeight       [0:256] default gain weight",
    "nwgwGainWeight          [0:256] second default gain weight",
    "defaultGainR            [256:2048] default R gain",
    "defaultGainG            [256:2048] default G gain",
    "defaultGainB            [256:2048] default B gain",
    "enqueNeutralThr         [0:256] neutral point enqueue threshold",
    "enqueNeutralCwfThr      [0:256] CWF/DF enqueue threshold",
};
// After enable and lightIdx come four ratios and then four light sources, both in the order left,
// right, top, bottom. The side that a ratio shrinks and the light source it refers to are
// therefore four columns apart: topRatio is the fifth parameter, topLight the ninth.
static constexpr const char *const s_colAwbShrinkParam[] = {
    "index, 0 to 6 = light sources",
    "enable                  [0:1] shrinking on",
    "lightIdx                [0:6] light source",
    "leftRatio               [0:128] left shrink ratio",
    "rightRatio              [0:128] right shrink ratio",
    "topRatio                [0:128] top shrink ratio",
    "botRatio                [0:128] bottom shrink ratio",
    "leftLight               [0:6] left object light source",
    "rightLight              [0:6] right object light source",
    "topLight                [0:6] top object light source",
    "botLight                [0:6] bottom object light source",
};
// The regions are zoom values, so a row is looked up by lens position and not by brightness. In
// both pairs near comes before far.
static constexpr const char *const s_colAfZoomFocusMappingTab[] = {
    "afZoomVal",
    "afNearEndPos            near focus end position",
    "afFarEndPos             far focus end position",
    "afNearMarginPercent     extension below the near position, percent",
    "afFarMarginPercent      extension above the far position, percent",
};
// Three number bases meet in a row. The increase and decrease ratios count 1000 as no change, so
// the default 1060 is a rise of 6% and 980 a drop of 2%; the second pair, 1045 and 985, reacts to
// 4.5% and 1.5%. The peak ratios and roiScale count 100 as the whole.
static constexpr const char *const s_colAfParamByLux[] = {
    "lux index",
    "afLumaChangeThr         default 15, luma change threshold",
    "afLumaChangeCntThr      default 6, luma change count threshold",
    "afLumaStableThr         default 3, luma stable threshold",
    "afLumaStableCntThr      default 6, luma stable count threshold",
    "afExposureChgThr        default 5,[0:100] exposure change threshold",
    "afFvChangeEnable        default 1, focus-value reference on scene change",
    "afFvChangeThr           default 20, focus-value change threshold",
    "afFvChangeCntThr        default 2, focus-value change count",
    "afFvStableThr           default 10, focus-value stable threshold",
    "afFvStableCntThr        default 5, focus-value stable count",
    "afFvCoarseIncRatio      default 1060, focus-value increase ratio, 1000 base",
    "afFvCoarseDecRatio      default 980, focus-value decrease ratio, 1000 base",
    "afFvFineIncRatio        default 1045, second increase ratio, 1000 base",
    "afFvFineDecRatio        default 985, second decrease ratio, 1000 base",
    "afIncDecPeakRatio       default 86, FVIncDecPeakRatio, 100 base",
    "afDecDecPeakRatio       default 86, FVDecDecPeakRatio, 100 base",
    "roiScale                default 100,[10:1000] low-light region scale, 100 base",
};
// The window sides run top, bottom, left, right, as in the face AE table and unlike the AWB zones.
static constexpr const char *const s_colFaceAfRoiParam[] = {
    "lux index",
    "faceRoiScale            face window scale",
    "faceRoiTop              face window top",
    "faceRoiBottom           face window bottom",
    "faceRoiLeft             face window left",
    "faceRoiRight            face window right",
    "faceInFrames            frames until a face has entered",
    "faceOutFrames           frames until the face has gone",
    "faceMinArea             smallest face area",
};
// Four normal levels, four lnc levels and three dol frames of four make 20 parameters. Within a
// group of colours the order is R, Gr, Gb, B. Counting parameters from zero, a dol value is at 8 +
// 4 * frame + colour with L, M, S = 0, 1, 2: dolSBlcGb is 8 + 8 + 2 = 18, and its text has index
// 19 because of the region text.
static constexpr const char *const s_colBlcGainInterpTab[] = {
    "gain, 1024 = 1x",
    "normalBlcR",
    "normalBlcGr",
    "normalBlcGb",
    "normalBlcB",
    "lncBlcL",
    "lncBlcM",
    "lncBlcS",
    "lncBlcVs",
    "dolLBlcR",
    "dolLBlcGr",
    "dolLBlcGb",
    "dolLBlcB",
    "dolMBlcR",
    "dolMBlcGr",
    "dolMBlcGb",
    "dolMBlcB",
    "dolSBlcR",
    "dolSBlcGr",
    "dolSBlcGb",
    "dolSBlcB",
};
// The region key is the lux index here, while the black level table before it goes by gain; values
// for the region column cannot be carried over between the two.
static constexpr const char *const s_colLscGainInterpTab[] = {
    "lux index",
    "lscStrengthHighCT",
    "lscStrengthMidCT",
    "lscStrengthLowCT",
};
// The one legend whose regions are HDR ratios, neither gains nor lux indices.
static constexpr const char *const s_colLtmRatioInterpTab[] = {
    "HDR ratio",
    "ltmFilterTime",
};
static constexpr const char *const s_colLtmGainInterpTab[] = {
    "gain, 1024 = 1x",
    "ltmAmplifyalpha",
};
// Used by both lux tables of the module, the normal one and the one for highlight suppression.
// Limits that belong together do not always stand together: ltmGainMin is the first parameter,
// ltmGainMax the fifteenth. The share scales differ too: ltmDarkPrc runs to 1000, ltmDarkMinPrc
// and ltmDarkMaxPrc to 100.
static constexpr const char *const s_colLtmLuxInterpTab[] = {
    "lux index",
    "ltmGainMin              [1:1024]",
    "ltmAmplifyalpha         [0:4095]",
    "ltmDarkPrc              [0:1000]",
    "ltmBrightPrc            [0:1000]",
    "ltmDarkContrastMin      [0:1023]",
    "ltmDarkContrastMax      [0:1023]",
    "ltmMinLighten           [0:255]",
    "ltmMaxLighten           [0:255]",
    "ltmGdgEnable            [0:1]",
    "ltmTargetLdr            [1:1023]",
    "ltmHiTargetPrc          [0:100]",
    "ltmDarkLevel            [0:1023]",
    "ltmDarkMinPrc           [0:100]",
    "ltmDarkMaxPrc           [0:100]",
    "ltmGainMax              [1:1024]",
    "ltmAmplifyalphaMax      [0:4095]",
    "ltmContrastLimitThr     [0:65535]",
    "ltmContrastLimitStr     [0:512]",
    "ltmFwdMappingAlphaMin   [0:4095]",
    "ltmFwdMappingAlphaMax   [0:4095]",
    "ltmAmplifyStrMin        [0:255]",
    "ltmAmplifyStrMax        [0:255]",
    "ltmQelLocalContrast     [0:1024]",
};
// The same parameter is tuned twice, by gain here and by lux index in the next legend, so the
// texts differ in the region column alone.
static constexpr const char *const s_colCcmGainInterpTab[] = {
    "gain, 1024 = 1x",
    "ccmSaturation",
};
static constexpr const char *const s_colCcmLuxInterpTab[] = {
    "lux index",
    "ccmSaturation",
};
// Where a module has both kinds of table, on/off flags like this one are in the switch table and
// graded values in the interpolation table. Put a new parameter on the matching side.
static constexpr const char *const s_colDgnGainSwitchTab[] = {
    "gain, 1024 = 1x",
    "blcSthEn",
};
static constexpr const char *const s_colDgnGainInterpTab[] = {
    "gain, 1024 = 1x",
    "blcSthUpRatio",
};
static constexpr const char *const s_colDpcGainSwitchTab[] = {
    "gain, 1024 = 1x",
    "dpcByp",
    "dpcGeEn",
    "dpcQelMultNrEn",
};
// The last four are black levels in the usual order R, Gr, Gb, B.
static constexpr const char *const s_colDpcGainInterpTab[] = {
    "gain, 1024 = 1x",
    "dpcIntplAlpha",
    "dpcDivSlp",
    "dpcDivThr",
    "dpcStdevMaskThr",
    "dpcDpDisThr",
    "dpcCurMedThr",
    "dpcGeStr",
    "dpcGeThr",
    "dpcGeSen",
    "dpcGeSlope",
    "dpcNpGain",
    "dpcNpOffset",
    "dpcQelMultThrA",
    "dpcQelMultThrB",
    "dpcQelBlcR",
    "dpcQelBlcGr",
    "dpcQelBlcGb",
    "dpcQelBlcB",
};
// Three settings are given by Mid and End here; their Offset and the values R1 to R3 are columns
// of rnrGainInterpTab. One setting is thus spread over two tables that have their own region
// columns, and both have to be looked at when it is tuned.
static constexpr const char *const s_colRnrGainSwitchTab[] = {
    "gain, 1024 = 1x",
    "rnrNpOffsetMid",
    "rnrNpOffsetEnd",
    "rnrNlmFreqLayerMid",
    "rnrNlmFreqLayerEnd",
    "rnrMontionMid",
    "rnrMontionEnd",
};
// The other half of the settings begun in the switch table. The motion offset is shared by two
// sets of three, rnrMotNr3dR1 to R3 and rnrMotNr2dR1 to R3. The spelling of rnrMontion is the same
// in both legends; change both or neither.
static constexpr const char *const s_colRnrGainInterpTab[] = {
    "gain, 1024 = 1x",
    "rnrNpGain",
    "rnrNpOffsetOffset",
    "rnrNpOffsetR1",
    "rnrNpOffsetR2",
    "rnrNpOffsetR3",
    "rnrFreNoiseR",
    "rnrNlmFreqLayerOffset",
    "rnrNlmFreqLayerR1",
    "rnrNlmFreqLayerR2",
    "rnrNlmFreqLayerR3",
    "rnrMontionOffset",
    "rnrMotNr3dR1",
    "rnrMotNr3dR2",
    "rnrMotNr3dR3",
    "rnrMotNr2dR1",
    "rnrMotNr2dR2",
    "rnrMotNr2dR3",
    "rnrRegModuMvBlendStr",
    "rnrGlbStr",
    "rnrPryNoiseR0",
    "rnrPryNoiseR1",
    "rnrSqrtRatio",
    "rnrNlmTable",
    "rnrDirPyrR1",
    "rnrDirPyrR2",
    "rnrDirPyrR3",
    "rnrStableMotStage1",
    "rnrStableMotSlope1",
    "rnrStableMotStage2",
    "rnrStableMotSlope2",
    "rnrStableMotR1",
    "rnrStableMotR2",
    "rnrStableMotR3",
};
static constexpr const char *const s_colDmsGainSwitchTab[] = {
    "gain, 1024 = 1x",
    "dmsNpOffAbs",
    "dmsSharpenEn",
    "dmsHfDetailEnhEn",
};
// Thresholds and slopes come in pairs, but not in a fixed order: dmsDxSlp stands before dmsDxThr,
// dmsSatThr before dmsSatSlp. Go by the text of a column and not by the pattern of its neighbours.
static constexpr const char *const s_colDmsGainInterpTab[] = {
    "gain, 1024 = 1x",
    "dmsNpOff",
    "dmsGreySmalliasSlp",
    "dmsGreenUseRbThr",
    "dmsGreenUseRbSlp",
    "dmsDxSlp",
    "dmsDxThr",
    "dmsDpSlp",
    "dmsDpThr",
    "dmsDuSlp",
    "dmsDuThr",
    "dmsDuShSlp",
    "dmsDuShThresh",
    "dmsDpxSlp",
    "dmsDpxThr",
    "dmsFcSlp",
    "dmsAliasThresh",
    "dmsAliasSlope",
    "dmsBldaliasThr",
    "dmsBldaliasSlp",
    "dmsSatThr",
    "dmsSatSlp",
    "dmsSharpenStr",
    "dmsHfDetailEnhStr",
    "dmsFcrateStr",
    "dmsDxDetailThd1",
    "dmsDxDetailThd2",
    "dmsFcFiltSize",
    "dmsQelDitherThrMin",
    "dmsQelDitherThrMax",
    "dmsQelDitherSlope",
};
// Here the threshold comes before its slope throughout, and a strength closes the hue, saturation
// and luma groups. The luma group has four threshold and slope pairs, 11, 12, 21 and 22, before
// its one strength.
static constexpr const char *const s_colDpfGainInterpTab[] = {
    "gain, 1024 = 1x",
    "dpfSadThr",
    "dpfSadSlp",
    "dpfHue1Th",
    "dpfHue1Slope",
    "dpfHue2Th",
    "dpfHue2Slope",
    "dpfHueStr",
    "dpfSat1Th",
    "dpfSat1Slope",
    "dpfSatStr",
    "dpfLuma11Th",
    "dpfLuma11Slope",
    "dpfLuma12Th",
    "dpfLuma12Slope",
    "dpfLuma21Th",
    "dpfLuma21Slope",
    "dpfLuma22Th",
    "dpfLuma22Slope",
    "dpfLumaStr",
    "dpfHslTh",
    "dpfHslSlope",
    "dpfPurpleStr",
    "dpfSaturStr",
};
static constexpr const char *const s_colCspGainSwitchTab[] = {
    "gain, 1024 = 1x",
    "cspChsEn",
};
// Four high gains, four low gains and one maximum are followed by three weights for U and three
// for V: 4 + 4 + 1 + 3 + 3 = 15.
static constexpr const char *const s_colCspGainInterpTab[] = {
    "gain, 1024 = 1x",
    "cspChsHiGain0",
    "cspChsHiGain1",
    "cspChsHiGain2",
    "cspChsHiGain3",
    "cspChsLoGain0",
    "cspChsLoGain1",
    "cspChsLoGain2",
    "cspChsLoGain3",
    "cspChsMaxGain",
    "cspChsWeightU0",
    "cspChsWeightU1",
    "cspChsWeightU2",
    "cspChsWeightV0",
    "cspChsWeightV1",
    "cspChsWeightV2",
};
// mvdNpValueMid and mvdNpValueEnd continue in mvdGainInterpTab, where mvdNpValueOffset is found.
static constexpr const char *const s_colMvdGainSwitchTab[] = {
    "gain, 1024 = 1x",
    "mvdPipeBErode1",
    "mvdPipeBDilate",
    "mvdPipeBErode2",
    "mvdPipeBMapRefineThr",
    "mvdNpValueMid",
    "mvdNpValueEnd",
};
static constexpr const char *const s_colMvdGainInterpTab[] = {
    "gain, 1024 = 1x",
    "mvdNpOffset",
    "mvdPipeaThr",
    "mvdPipeABTriDirStr",
    "mvdNpValueOffset",
    "mvdNpGainR1",
    "mvdNpGainR2",
    "mvdNpGainR3",
    "mvdRatioSadl",
    "mvdRatioSads",
    "mvdSqrtRatio",
};
// The region text leaves the key open, because dynamicType of the same record decides between gain
// and lux index. The same holds for the ynr, lsh, cnr and pce legends below.
static constexpr const char *const s_colTnrSwitchTab[] = {
    "gain or lux",
    "tnrGlbNoiseLumMid",
    "tnrGlbNoiseLumEnd",
    "tnrGlbNoiseFreqMid",
    "tnrGlbNoiseFreqEnd",
    "tnrMotionMid",
    "tnrMotionEnd",
    "tnr3drefEn",
};
// After the motion offset come four sets of three, in the order YNR2D, CNR2D, YNR3D, CNR3D.
// Counting parameters from zero, they start at 12, so tnrMotionCNR3DR2 is 12 + 3 * 3 + 1 = 22. The
// two global noise groups take Mid and End from tnrSwitchTab.
static constexpr const char *const s_colTnrInterpTab[] = {
    "gain or lux",
    "tnrGlbNoiseLumOffset",
    "tnrGlbNoiseLumR1",
    "tnrGlbNoiseLumR2",
    "tnrGlbNoiseLumR3",
    "tnrGlbNoiseFreqOffset",
    "tnrGlbNoiseFreqR1",
    "tnrGlbNoiseFreqR2",
    "tnrGlbNoiseFreqR3",
    "tnrNr2dThrY",
    "tnrNr2dThrC",
    "tnrNr2dGradSlope",
    "tnrMotionOffset",
    "tnrMotionYNR2DR1",
    "tnrMotionYNR2DR2",
    "tnrMotionYNR2DR3",
    "tnrMotionCNR2DR1",
    "tnrMotionCNR2DR2",
    "tnrMotionCNR2DR3",
    "tnrMotionYNR3DR1",
    "tnrMotionYNR3DR2",
    "tnrMotionYNR3DR3",
    "tnrMotionCNR3DR1",
    "tnrMotionCNR3DR2",
    "tnrMotionCNR3DR3",
    "tnrMotrefRegmvStr",
    "tnrRegModuSumThr",
    "tnrRegModuMotThr",
    "tnrGlbStr",
};
static constexpr const char *const s_colYnrSwitchTab[] = {
    "gain or lux",
    "ynrNpMid",
    "ynrNpEnd",
    "ynrSadGainFreqMid",
    "ynrSadGainFreqEnd",
};
// ynrNp and ynrSadGainFreq give an Offset and R1 to R3 here and their Mid and End in ynrSwitchTab.
static constexpr const char *const s_colYnrInterpTab[] = {
    "gain or lux",
    "ynrNlmSadGain",
    "ynrNlmMotionR",
    "ynrNpOffset",
    "ynrNpR1",
    "ynrNpR2",
    "ynrNpR3",
    "ynrSadGainFreqOffset",
    "ynrSadGainFreqR1",
    "ynrSadGainFreqR2",
    "ynrSadGainFreqR3",
    "ynrGlbStr",
    "ynrNlmTable",
};
// lshDltiEn keeps its place although it is marked as not used: without it the six parameters
// behind it would move up one column, and the table in the header would have to shrink from 18 to
// 17, which changes the size of the whole set.
static constexpr const char *const s_colLshSwitchTab[] = {
    "gain or lux",
    "lshLumMid",
    "lshLumEnd",
    "lshEdgeThinMid",
    "lshEdgeThinEnd",
    "lshNrFreqMid",
    "lshNrFreqEnd",
    "lshDetailType",
    "lshDetailFreqMid",
    "lshDetailFreqEnd",
    "lshDetailLumMid",
    "lshDetailLumEnd",
    "lshDltiEn               not used",
    "lshDltiPosMid",
    "lshDltiPosEnd",
    "lshDltiNegMid",
    "lshDltiNegEnd",
    "lshTextureEnhMid",
    "lshTextureEnhEnd",
};
// The widest table of the set: 43 parameters, 64 + 60 * 43 = 2644 bytes. The order of the signs is
// not uniform: lshNegStr1 comes before lshPosStr1, but the Dlti group gives Pos before Neg.
static constexpr const char *const s_colLshInterpTab[] = {
    "gain or lux",
    "lshMotionR",
    "lshLumOffset",
    "lshLumY1",
    "lshLumY2",
    "lshLumY3",
    "lshEdgeNlmSlp",
    "lshEdgeN2wNormR",
    "lshEdgeThinOffset",
    "lshEdgeThinY1",
    "lshEdgeThinY2",
    "lshEdgeThinY3",
    "lshNrFreqOffset",
    "lshNrFreqY1",
    "lshNrFreqY2",
    "lshNrFreqY3",
    "lshNegStr1",
    "lshPosStr1",
    "lshDetailNwAlpha",
    "lshDetailNrR",
    "lshDetailFreqOffset",
    "lshDetailFreqY1",
    "lshDetailFreqY2",
    "lshDetailFreqY3",
    "lshDetailLumOffset",
    "lshDetailLumY1",
    "lshDetailLumY2",
    "lshDetailLumY3",
    "lshNegStr2",
    "lshPosStr2",
    "lshDltiPosOffset",
    "lshDltiFinalPosY1",
    "lshDltiFinalPosY2",
    "lshDltiFinalPosY3",
    "lshDltiNegOffset",
    "lshDltiFinalNegY1",
    "lshDltiFinalNegY2",
    "lshDltiFinalNegY3",
    "lshTextureEnhOffset",
    "lshTextureEnhY1",
    "lshTextureEnhY2",
    "lshTextureEnhY3",
    "lshEdgeThickness",
    "lshNlmTable",
};
// Five pairs of Mid and End. Each has its Offset and Y1 to Y3 in cnrInterpTab under the same stem.
static constexpr const char *const s_colCnrSwitchTab[] = {
    "gain or lux",
    "cnrLumaNoiseMid",
    "cnrLumaNoiseEnd",
    "cnrRfiltSatMid",
    "cnrRfiltSatEnd",
    "cnrRfiltDiffMid",
    "cnrRfiltDiffEnd",
    "cnrUvBlendMid",
    "cnrUvBlendEnd",
    "cnrFcSupMid",
    "cnrFcSupEnd",
};
// Five groups of Offset and Y1 to Y3 match the pairs of the switch table and make 20 of the 24
// parameters. cnrGaussNoiseOffset looks like the start of such a group but is followed by a gain
// and has no Mid or End.
static constexpr const char *const s_colCnrInterpTab[] = {
    "gain or lux",
    "cnrMotionNoiseGain",
    "cnrLumaNoiseOffset",
    "cnrLumaNoiseY1",
    "cnrLumaNoiseY2",
    "cnrLumaNoiseY3",
    "cnrRfiltSatOffset",
    "cnrRfiltSatY1",
    "cnrRfiltSatY2",
    "cnrRfiltSatY3",
    "cnrRfiltDiffOffset",
    "cnrRfiltDiffY1",
    "cnrRfiltDiffY2",
    "cnrRfiltDiffY3",
    "cnrGaussNoiseOffset",
    "cnrGaussNoiseGain",
    "cnrUvdiffSft",
    "cnrUvBlendOffset",
    "cnrUvBlendY1",
    "cnrUvBlendY2",
    "cnrUvBlendY3",
    "cnrFcSupOffset",
    "cnrFcSupY1",
    "cnrFcSupY2",
    "cnrFcSupY3",
};
// The order of the exposure steps changes within the row: the Np factors run Lm, Ms, Svs, the Mov
// factors Svs, Lm, Ms. cmbMovLmMult and cmbMovMsMult also exist as scalars of the record,
// cmbMovSvsMult does not.
static constexpr const char *const s_colCmbGainInterpTab[] = {
    "gain, 1024 = 1x",
    "cmbNpMultLm",
    "cmbNpMultMs",
    "cmbNpMultSvs",
    "cmbMovSvsMult",
    "cmbMovLmMult",
    "cmbMovMsMult",
    "cmbMAlphaThr",
    "cmbSAlphaThr",
};
// One pair of thresholds per exposure step. The Lm and Ms pairs are scalars of the record as well;
// the Svs pair is found in this table alone.
static constexpr const char *const s_colCmbLuxInterpTab[] = {
    "lux index",
    "cmbThresh1Lm",
    "cmbThresh2Lm",
    "cmbThresh1Ms",
    "cmbThresh2Ms",
    "cmbThresh1Svs",
    "cmbThresh2Svs",
};
static constexpr const char *const s_colSdeLuxInterpTab[] = {
    "lux index",
    "sdeContrastY",
};
static constexpr const char *const s_colRirGainSwitchTab[] = {
    "gain, 1024 = 1x",
    "rirDirMeanEn",
    "rirGradFilterEn",
    "rirOverExpEn",
};
// Each low threshold stands directly before its high one, and the defaults keep that order: 50 and
// 250, 50 and 225, 3500 and 3800. The desaturation limit 384 is one and a half times the default
// 256.
static constexpr const char *const s_colRirGainInterpTab[] = {
    "gain, 1024 = 1x",
    "rirGradMeanThd1         default 50,[0:4096] gradient mean threshold low",
    "rirGradMeanThd2         default 250,[0:4096] gradient mean threshold high",
    "rirGradVarThd1          default 50, gradient variance threshold low",
    "rirGradVarThd2          default 225, gradient variance threshold high",
    "rirGradSimVar           default 100, simulated variance",
    "rirOverExpThd1          default 3500, over-exposure threshold low",
    "rirOverExpThd2          default 3800, over-exposure threshold high",
    "rirOverExpRGain         default 256, prior R gain of over-exposure processing",
    "rirOverExpBGain         default 256, prior B gain of over-exposure processing",
    "rirOverExpDesatStr      default 256,[0:384] desaturation strength",
    "rirOverExpDifHueMin     default 100,[60:180] valid hue change",
};
// The documented ranges already keep the pairs in order: pceUvThr1 ends at 127 and pceUvThr2
// starts at 2048, pceZoneMin ends at 1023 and pceZoneMax starts at 1024. If a range is widened,
// thr1 <= thr2 has to be looked after separately.
static constexpr const char *const s_colPceInterpTab[] = {
    "gain or lux",
    "pceLocalWtMin           default 8,[0:16] locality minimum",
    "pceLocalWtMax           default 8,[0:16] locality maximum",
    "pceManualAlphaMin       default 16,[0:32] blend of current and new minimum",
    "pceManualAlphaMax       default 16,[0:32] blend maximum",
    "pceHistAlpha            default 16,[0:16] strength, 16 strongest",
    "pceSaturation           default 0,[0:15] saturation enhancement",
    "pceUvThr1               default 16,[0:127] UV gain threshold 1",
    "pceUvThr2               default 4095,[2048:4095] UV gain threshold 2, thr1 <= thr2",
    "pceUvGainParam1         default 0,[0:31] UV gain value 1",
    "pceUvGainParam2         default 0,[0:31] UV gain value 2",
    "pceHorSkip              default 1,[0:31] histogram column skip, the first column never skipped",
    "pceVerSkip              default 1,[0:31] histogram row skip",
    "pceZoneMax              default 2048,[1024:8191] zone-maximum weakening",
    "pceZoneMin              default 512,[128:1023] zone-minimum weakening",
    "pceSmoothTimes          default 1,[1:7] artefact removal, larger removes artefacts and locality",
};

// ---------------------------------------------------------------- 3A block: auto exposure

#define REC tune_ae_roi_t
// The entries follow the struct member by member. The region is given by its name alone, without a
// nested description or a text.
static constexpr params_field_t s_aeRoiFields[] = {
    FC(aeManualRoiEnable, "aeManualRoiEnable, default 0, [0]auto, [1]manual AE region"),
    F(roi),
};
// Descriptions are built from the inside out: this one must exist before s_aeFields can take its
// address, so the tables of nested records stand above the table of their parent.
PARAMS_RECORD_DESC(s_aeRoiDesc, tune_ae_roi_t, s_aeRoiFields);
#undef REC

#define REC tune_ae_weight_tab_t
// The 15 is the width of a weight mesh: the 6 * 225 = 1350 words divide into 90 groups of 15,
// fifteen per mesh.
static constexpr params_field_t s_aeWeightTabFields[] = {
    FC(aeWeightTabSel, "aeWeightTabSel, default 0, [0:5] selected weight mesh"),
    F(tab, 15, PARAMS_FLAG_NO_COMMENT),
};
PARAMS_RECORD_DESC(s_aeWeightTabDesc, tune_ae_weight_tab_t, s_aeWeightTabFields);
#undef REC

#define REC tune_ae_conv_param_t
// Defaults and ranges exist in the texts alone; the entries carry no limits, so a range changed
// here changes the documentation and not what is accepted. The stable range is a hysteresis: AE
// settles within 3 and starts again beyond 20, and if leaving were not wider than entering, it
// could flip between the two states.
static constexpr params_field_t s_aeConvParamFields[] = {
    FC(aeConvergeStep, "aeConvergeStep, default 6, [3:100] convergence speed"),
    FC(aeMaxConvSpeed, "aeMaxConvSpeed, default 60, [30:200] maximum speed in percent"),
    FC(aeStableInRange, "aeStableInRange, default 3, [1:45] stable range entering, at most 1 EV"),
    FC(aeStableOutRange, "aeStableOutRange, default 20, [2:188] stable range leaving, at most 4 EV"),
    FC(aeTriggerEvThr, "aeTriggerEvThr, default 30, [2:188] EV change that triggers AE"),
    FC(aeChgFrameCnt, "aeChgFrameCnt, default 30, [0:255] maximum frame count of a change"),
    FC(aeStableOutFrameCnt, "aeStableOutFrameCnt, default 5, [0:255] frames out of range before AE restarts"),
    FC(aeStableOutConvStep, "aeStableOutConvStep, default 60, [3:100] convergence step after leaving the stable range"),
    FC(aeTriggerLumaIdx, "aeTriggerLumaIdx, default 3, [0:3] luma that judges the trigger"),
    FC(aeSaturationThr, "aeSaturationThr, default 1022, [512:1023] saturation threshold of the linear Y"),
};
PARAMS_RECORD_DESC(s_aeConvParamDesc, tune_ae_conv_param_t, s_aeConvParamFields);
#undef REC

#define REC tune_ae_conv_speed_param_t
// The three leaving thresholds belong to the three frame counts of the same number, and the
// defaults run in opposite directions: 6, 47, 94 against 10, 5, 0 frames. The further luma is from
// its target, the shorter the wait; a deviation of 50 lies beyond threshold 1 but not 2, so count
// 1 with 5 frames fits it.
static constexpr params_field_t s_aeConvSpeedParamFields[] = {
    FC(stableInRange, "stableInRange, default 3, [1:47] stable range entering"),
    FC(stableOutRange0, "stableOutRange0, default 6, [1:188] leaving threshold 0"),
    FC(stableOutRange1, "stableOutRange1, default 47, [1:188] leaving threshold 1"),
    FC(stableOutRange2, "stableOutRange2, default 94, [1:188] leaving threshold 2"),
    FC(stableOutDelayFrmNum0, "stableOutDelayFrmNum0, default 10, [0:255] frame count threshold 0"),
    FC(stableOutDelayFrmNum1, "stableOutDelayFrmNum1, default 5, [0:255] frame count threshold 1"),
    FC(stableOutDelayFrmNum2, "stableOutDelayFrmNum2, default 0, [0:255] frame count threshold 2"),
    FC(stableUnderSpeed, "stableUnderSpeed, default 5, [1:100] speed while luma is under target"),
    FC(stableOverSpeed, "stableOverSpeed, default 5, [1:100] speed while luma is over target"),
    FC(brightToTargetSpeed, "brightToTargetSpeed, default 10, speed from bright beyond stableOutRange1"),
    FC(darkToTargetSpeed, "darkToTargetSpeed, default 10, speed from dark beyond stableOutRange1"),
    FC(satToTargetSpeed, "satToTargetSpeed, default 33, speed from over-exposure beyond stableOutRange2"),
    FC(extDarkToTargetSpeed, "extDarkToTargetSpeed, default 33, speed from extreme dark beyond stableOutRange2"),
    FC(maxSpeed, "maxSpeed, default 50, [1:100] speed cap when more than 90% is over-exposed"),
    FC(ConvRsv1, "ConvRsv1, reserved"),
    FC(ConvRsv2, "ConvRsv2, reserved"),
};
PARAMS_RECORD_DESC(s_aeConvSpeedParamDesc, tune_ae_conv_speed_param_t, s_aeConvSpeedParamFields);
#undef REC

#define REC tune_ae_sync_param_t
// lumaComp takes 4096 as equal brightness: with a master luma of 120 and a slave luma of 100 it is
// 4096 * 120 / 100 = 4915. The default crop ends 1919 and 1079 are the last pixel of a 1920 x 1080
// image, so the ends are inclusive coordinates and not widths.
static constexpr params_field_t s_aeSyncParamFields[] = {
    FC(enable, "multi-camera AE sync, default 0, [0]disable, [1]enable"),
    FC(isSlaveCam, "camera follows a master, default 0, [0:1]"),
    FC(masterCamId, "camera index of the master, default 0, [0:15]"),
    FC(syncMode, "sync mode, default 1, [0]master index + lumaComp, [1]plus luma difference, [2]master Y * lumaComp as target, [3]free AE"),
    FC(lumaComp, "slave luma compensation, default 4096, [256:65536] 4096 * masterY / slaveY"),
    FC(cropLeft, "compared area start x, default 0, [0:7680]"),
    FC(cropRight, "compared area end x, default 1919, [0:7680]"),
    FC(cropTop, "compared area start y, default 0, [0:7680]"),
    FC(cropBottom, "compared area end y, default 1079, [0:7680]"),
};
PARAMS_RECORD_DESC(s_aeSyncParamDesc, tune_ae_sync_param_t, s_aeSyncParamFields);
#undef REC

#define REC tune_ae_params_t
// Scalars, nested records and tables stand in layout order, which the coverage assert near the end
// of the tables relies on. sensitivityRatio grows as the tested module gets darker: with refY 100
// and testY 50 it is 4096 * 100 / 50 = 8192. The two clip times of antiFlickerForceMode are half a
// mains period, 10 ms at 50 Hz and 8.33 ms at 60 Hz.
static constexpr params_field_t s_aeFields[] = {
    FC(aeEnable, "aeEnable, default 1, [0]disable, [1]enable"),
    FC(aeStatsSel, "aeStatsSel, default 5, [0:6] AE statistics position, 2 for M3 (AE0-AE3), 5 for M4 (AEP0-AEP4, RGB histograms)"),
    FC(aeHighlightSup, "aeHighlightSup, default 0, [0]disable, [1]enable highlight suppression"),
    FC(antiFlickerEnable, "antiFlickerEnable, default 0, [0]disable, [1]enable"),
    FC(autoFlickerDetect, "autoFlickerDetect, default 0, [0]disable, [1]enable automatic flicker detection, not on M3"),
    FC(antiFlickerFrequency, "antiFlickerFrequency, default 50, [40:70] mains frequency in Hz"),
    FC(antiFlickerForceMode, "antiFlickerForceMode, default 0, [0]off, [1]clip exposure time to 10 ms or 8.33 ms, [2]force by frame rate"),
    FC(sensitivityRatio, "sensitivityRatio, default 4096, [410:40960] lux index compensation to the reference module, 4096 * refY / testY"),
    FC(hdrExpBaseSel, "hdrExpBaseSel, default 1, [0]short, [1]long exposure as HDR base"),
    FC(hdrSensorGainIndividual, "hdrSensorGainIndividual, default 0, [0:1] HDR frames converge with individual sensor gains"),
    FC(hdrTriggerSensorGainSel, "hdrTriggerSensorGainSel, default 0, sensor gain that triggers the ISP parameter selection"),
    F(aeRoi, 0, 0, &s_aeRoiDesc),
    F(aeWeightTab, 0, 0, &s_aeWeightTabDesc),
    F(aeConvParam, 0, 0, &s_aeConvParamDesc),
    F(aeConvSpeedParam, 0, 0, &s_aeConvSpeedParamDesc),
    F(aeSyncParam, 0, 0, &s_aeSyncParamDesc),
    FT(aecLuxTargetTab, s_colAecLuxTargetTab),
    FT(aecLuxHdrRatioTab, s_colAecLuxHdrRatioTab),
    FT(aecLuxConvTab, s_colAecLuxConvTab),
    FT(aecLuxConvTabHdrShortBase, s_colAecLuxConvTab),
    FT(aecLuxConvTabHlSup, s_colAecLuxConvTab),
    FT(faceAecLuxConvTab, s_colFaceAecLuxConvTab),
    FT(aeAdbLuxTab, s_colAeAdbLuxTab),
    FT(aecExpKneePoint, s_colAecExpKneePoint),
};
// Gathers the nested AE descriptions above into one, which s_sw3aFields then refers to.
PARAMS_RECORD_DESC(s_aeDesc, tune_ae_params_t, s_aeFields);
#undef REC

// ---------------------------------------------------------------- 3A block: auto white balance

#define REC tune_awb_roi_t
static constexpr params_field_t s_awbRoiFields[] = {
    FC(awbManualRoiEnable, "awbManualRoiEnable, [0]auto, [1]manual AWB region"),
    F(roi),
};
PARAMS_RECORD_DESC(s_awbRoiDesc, tune_awb_roi_t, s_awbRoiFields);
#undef REC

#define REC tune_face_awb_param_t
// Two scales side by side: faceScale counts 100 as 1x, the size ratios count 1024 as 1x, so one
// quarter is 25 in the first and 256 in the others.
static constexpr params_field_t s_faceAwbParamFields[] = {
    FC(enable, "face awb enable"),
    FC(enableNR, "exclude the face region's white points"),
    FC(weight, "maximum face weight"),
    FC(refTargetTolerance, "tolerance around the face reference target"),
    FC(faceScale, "face scale, 100 = 1x, [10:1000]"),
    FC(faceSizeRatioLow, "face size ratio low threshold, 1024 = 1x"),
    FC(faceSizeRatioHi, "face size ratio high threshold, 1024 = 1x"),
    FC(distThrLow, "distance threshold low between the face point and the face target"),
    FC(distThrHi, "distance threshold high between the face point and the face target"),
    FC(facePrefGainR, "preferred face R gain"),
    FC(facePrefGainB, "preferred face B gain"),
};
PARAMS_RECORD_DESC(s_faceAwbParamDesc, tune_face_awb_param_t, s_faceAwbParamFields);
#undef REC

#define REC tune_awb_params_t
// The gains count 256 as 1x, so 384 is 1.5x. awbLumaWeightLut is entered with F and not FT,
// because a look-up table has values of one kind and no legend per column.
static constexpr params_field_t s_awbFields[] = {
    FC(awbEnable, "awbEnable, [0]disable, [1]enable"),
    FC(awbConvergeStep, "awbConvergeStep, convergence step"),
    FC(awbStableRange, "awbStableRange, stability range"),
    FC(awbLumaWeightEnable, "awbLumaWeightEnable, [0]disable, [1]enable luma weighting"),
    FC(awbPrefGainR, "awbPrefGainR, preferred red gain, 256 = 1x"),
    FC(awbPrefGainB, "awbPrefGainB, preferred blue gain, 256 = 1x"),
    FC(awbLowlightLuxThr, "awbLowlightLuxThr, low-light lux threshold"),
    FC(awbLowctRgPosThr, "awbLowctRgPosThr, low colour-temperature R/G position threshold"),
    FC(awbDarkPixelThr, "awbDarkPixelThr, dark pixel threshold"),
    FC(awbSatPixelThr, "awbSatPixelThr, saturated pixel threshold"),
    FC(awbDarkPrcThr, "awbDarkPrcThr, dark percentage threshold"),
    FC(awbSatPrcThr, "awbSatPrcThr, saturated percentage threshold"),
    F(awbRoi, 0, 0, &s_awbRoiDesc),
    FT(awbLightSourceAreaScale, s_colAwbLightSourceAreaScale),
    FT(awbDetectZone, s_colAwbDetectZone),
    FT(awbMisleadColorZone, s_colAwbMisleadColorZone),
    FT(awbPrefColorZone, s_colAwbPrefColorZone),
    FT(awbLightsourceProb, s_colAwbLightsourceProb),
    FT(awbStatisticsShift, s_colAwbStatisticsShift),
    FT(awbExtraColorZone, s_colAwbExtraColorZone),
    FT(awbSpecialGain, s_colAwbSpecialGain),
    FT(awbSpecialGainWeight, s_colAwbSpecialGainWeight),
    F(awbLumaWeightLut),
    FT(awbNonNeutralPredict, s_colAwbNonNeutralPredict),
    FT(awbShrinkParam, s_colAwbShrinkParam),
    F(faceAwbParam, 0, 0, &s_faceAwbParamDesc),
};
PARAMS_RECORD_DESC(s_awbDesc, tune_awb_params_t, s_awbFields);
#undef REC

// ---------------------------------------------------------------- 3A block: auto focus

#define REC tune_af_roi_t
static constexpr params_field_t s_afRoiFields[] = {
    FC(afManualRoiEnable, "afManualRoiEnable, [0]auto, [1]manual AF region"),
    F(roi),
};
PARAMS_RECORD_DESC(s_afRoiDesc, tune_af_roi_t, s_afRoiFields);
#undef REC

#define REC tune_af_params_t
// The near and far limits are percentages of the search range: with a range of 500, afNearRange 20
// counts positions below 100 as near, and afFarRange 80 counts those above 400 as far. The
// grouping numbers follow the arrays: 25 weights are five groups of five, 33 gamma words are three
// groups of ten and a rest of three.
static constexpr params_field_t s_afFields[] = {
    FC(afEnable, "afEnable, [0]disable, [1]enable"),
    FC(afSourceSelYuv, "afSourceSelYuv, statistics source, [0]raw, [1]YUV"),
    FC(afFocusCoarseStep, "afFocusCoarseStep, [4:20] coarse search step"),
    FC(afFocusFineStep, "afFocusFineStep, [4:20] fine search step"),
    FC(afBackjumpCompStep, "afBackjumpCompStep, [0:28] back-jump compensation when the direction changes"),
    FC(afMoveSkipFrame, "afMoveSkipFrame, frames skipped after the motor has moved"),
    FC(afSceneChangeHold, "afSceneChangeHold, hold count after an unstable scene change, one less per frame"),
    F(afRoi, 0, 0, &s_afRoiDesc),
    FC(afRoiBlockNumX, "afRoiBlockNumX, [1:9] sub-blocks of the region across"),
    FC(afRoiBlockNumY, "afRoiBlockNumY, [1:9] sub-blocks of the region down"),
    FC(afNearRange, "afNearRange, [0:100] positions below search range * value / 100 count as near"),
    FC(afFarRange, "afFarRange, [0:100] positions above search range * value / 100 count as far"),
    FC(afBloomingThr, "afBloomingThr, [0:4095] pixel value above which a pixel is blooming"),
    FC(afBloomingCntThr, "afBloomingCntThr, [0:100] blooming pixel percentage of a point-light scene"),
    FC(afBloomingGainThr, "afBloomingGainThr, total gain above which point-light judgement is on"),
    FC(afLowlightGainThr, "afLowlightGainThr, total gain above which the scene is low light"),
    FC(afMacroSearchEndThr, "afMacroSearchEndThr, [0:100] macro search end position"),
    F(afWeight, 5),
    F(afGammaLut, 10),
    FC(afMotorZoomInit, "afMotorZoomInit, initial zoom motor position"),
    FC(afMotorFocusInit, "afMotorFocusInit, initial focus motor position"),
    FT(afZoomFocusMappingTab, s_colAfZoomFocusMappingTab),
    FT(afParamByLux, s_colAfParamByLux),
    FT(faceAfRoiParam, s_colFaceAfRoiParam),
};
PARAMS_RECORD_DESC(s_afDesc, tune_af_params_t, s_afFields);
#undef REC

#define REC tune_sw3a_params_t
// The two versions are treated differently. The algorithm version has no flag, so its check word
// stays as stored; the tuning version carries PARAMS_FLAG_SET_CHECK with the record size, at
// present 21824. Setting the flag on the first one as well would lose the stored word.
static constexpr params_field_t s_sw3aFields[] = {
    F(sw3aAlgoVersion),
    F(sw3aTuneVersion, 0, PARAMS_FLAG_SET_CHECK, nullptr, sizeof(tune_sw3a_params_t)),
    F(ae, 0, 0, &s_aeDesc),
    F(awb, 0, 0, &s_awbDesc),
    F(af, 0, 0, &s_afDesc),
};
PARAMS_RECORD_DESC(s_sw3aDesc, tune_sw3a_params_t, s_sw3aFields);
#undef REC

// ---------------------------------------------------------------- ISP block

#define REC tune_isp_gain_range_t
// The ISP tables are named s_isp_<type>_fields, where <type> is the middle part of the struct name
// tune_isp_<type>_t. The macros further down join these names, so a table with another name would
// not be found. This is also why no PARAMS_RECORD_DESC follows each table here.
static constexpr params_field_t s_isp_gain_range_fields[] = {
    F(maxDigitalGain),  F(minDigitalGain),  F(maxRChannelGain), F(minRChannelGain),
    F(maxGChannelGain), F(minGChannelGain), F(maxBChannelGain), F(minBChannelGain),
};
#undef REC

#define REC tune_isp_blc_v0_t
static constexpr params_field_t s_isp_blc_v0_fields[] = {
    F(blcTuneEnable),
    FT(blcGainInterpTab, s_colBlcGainInterpTab),
};
#undef REC

#define REC tune_isp_lsc_v0_t
static constexpr params_field_t s_isp_lsc_v0_fields[] = {
    F(lscTuneEnable),
    FT(lscGainInterpTab, s_colLscGainInterpTab),
};
#undef REC

#define REC tune_isp_ltm_v1_t
// Both lux tables point to s_colLtmLuxInterpTab. Should their parameters ever differ, one of them
// needs its own legend.
static constexpr params_field_t s_isp_ltm_v1_fields[] = {
    F(ltmTuneEnable),
    F(ltmSpatialFilterTime),
    F(ltmQelHistOffset),
    FT(ltmRatioInterpTab, s_colLtmRatioInterpTab),
    FT(ltmGainInterpTab, s_colLtmGainInterpTab),
    FT(ltmLuxInterpTab, s_colLtmLuxInterpTab),
    FT(ltmHlSupLuxInterpTab, s_colLtmLuxInterpTab),
    F(ltmCurveInterpTab),
};
#undef REC

#define REC tune_isp_ccm_v0_t
static constexpr params_field_t s_isp_ccm_v0_fields[] = {
    F(ccmTuneEnable),
    FT(ccmGainInterpTab, s_colCcmGainInterpTab),
    FT(ccmLuxInterpTab, s_colCcmLuxInterpTab),
};
#undef REC

#define REC tune_isp_ggc_v1_t
static constexpr params_field_t s_isp_ggc_v1_fields[] = {F(ggcTuneEnable), F(ggcBasicSelection)};
#undef REC

#define REC tune_isp_dgn_v1_t
static constexpr params_field_t s_isp_dgn_v1_fields[] = {
    F(dgnTuneEnable),
    FT(dgnGainSwitchTab, s_colDgnGainSwitchTab),
    FT(dgnGainInterpTab, s_colDgnGainInterpTab),
};
#undef REC

#define REC tune_isp_dpc_v1_t
static constexpr params_field_t s_isp_dpc_v1_fields[] = {
    F(dpcTuneEnable),
    FT(dpcGainSwitchTab, s_colDpcGainSwitchTab),
    FT(dpcGainInterpTab, s_colDpcGainInterpTab),
};
#undef REC

#define REC tune_isp_rnr_v1_t
// The radial look-up table goes in without a legend, like the other dynamic_lut_t members.
static constexpr params_field_t s_isp_rnr_v1_fields[] = {
    F(rnrTuneEnable),
    FT(rnrGainSwitchTab, s_colRnrGainSwitchTab),
    FT(rnrGainInterpTab, s_colRnrGainInterpTab),
    F(rnrRadialLutTab),
};
#undef REC

#define REC tune_isp_np_v0_t
// The entries are set several to a line, but their order still is the order of the struct; read
// them from left to right.
static constexpr params_field_t s_isp_np_v0_fields[] = {
    F(npTuneEnable),  F(npLutUseTune),  F(npLGain),      F(npMGain),      F(npSGain),
    F(npTransGainLM), F(npTransGainMS), F(npFitOrderLM), F(npFitOrderMS), F(npLutTab),
};
#undef REC

#define REC tune_isp_dms_v1_t
// Mixes 8-bit and 32-bit members, so the record has gaps: dmsTuneEnable and dmsBdOption are each
// followed by three padding bytes. The entries name members alone and the gaps need no entry.
static constexpr params_field_t s_isp_dms_v1_fields[] = {
    F(dmsTuneEnable),    F(dmsSmallaliasDetThresh), F(dmsBdOption), F(dmsDuShOffset),
    FT(dmsGainSwitchTab, s_colDmsGainSwitchTab), FT(dmsGainInterpTab, s_colDmsGainInterpTab),       F(dmsNpLutTab),
};
#undef REC

#define REC tune_isp_dpf_v0_t
static constexpr params_field_t s_isp_dpf_v0_fields[] = {
    F(dpfTuneEnable), F(dpfOffCenMultS),   F(dpfOffCenMult), F(dpfCenX),
    F(dpfCenY),       FT(dpfGainInterpTab, s_colDpfGainInterpTab), F(dpfStrLutTab),
};
#undef REC

#define REC tune_isp_csp_v0_t
static constexpr params_field_t s_isp_csp_v0_fields[] = {
    F(cspTuneEnable),
    FT(cspGainSwitchTab, s_colCspGainSwitchTab),
    FT(cspGainInterpTab, s_colCspGainInterpTab),
};
#undef REC

#define REC tune_isp_mvd_v1_t
static constexpr params_field_t s_isp_mvd_v1_fields[] = {
    F(mvdTuneEnable),
    F(mvdPipeABSadBitdepth),
    F(mvdLosstCompMode),
    F(mvdPipeABRGB2YCR),
    F(mvdPipeABRGB2YCG),
    F(mvdPipeABRGB2YCB),
    FT(mvdGainSwitchTab, s_colMvdGainSwitchTab),
    FT(mvdGainInterpTab, s_colMvdGainInterpTab),
};
#undef REC

#define REC tune_isp_tnr_v1_t
// dynamicType stands before the two tables it applies to, both here and in the struct. The ynr,
// lsh and cnr tables below are built the same way.
static constexpr params_field_t s_isp_tnr_v1_fields[] = {
    F(tnrTuneEnable), F(dynamicType), FT(tnrSwitchTab, s_colTnrSwitchTab), FT(tnrInterpTab, s_colTnrInterpTab)};
#undef REC

#define REC tune_isp_ynr_v1_t
static constexpr params_field_t s_isp_ynr_v1_fields[] = {
    F(ynrTuneEnable), F(dynamicType), FT(ynrSwitchTab, s_colYnrSwitchTab), FT(ynrInterpTab, s_colYnrInterpTab)};
#undef REC

#define REC tune_isp_lsh_v1_t
static constexpr params_field_t s_isp_lsh_v1_fields[] = {
    F(lshTuneEnable), F(dynamicType), FT(lshSwitchTab, s_colLshSwitchTab), FT(lshInterpTab, s_colLshInterpTab)};
#undef REC

#define REC tune_isp_cnr_v1_t
static constexpr params_field_t s_isp_cnr_v1_fields[] = {
    F(cnrTuneEnable),
    F(dynamicType),
    FT(cnrSwitchTab, s_colCnrSwitchTab),
    FT(cnrInterpTab, s_colCnrInterpTab),
    F(cnrRadialLutTab),
};
#undef REC

#define REC tune_isp_cmb_v1_t
// The six scalars share their names with table columns, but their JSON keys do not clash: the
// scalars are keys of the cmb object itself, the columns are legend texts.
static constexpr params_field_t s_isp_cmb_v1_fields[] = {
    F(cmbTuneEnable),
    F(cmbThresh1Lm),
    F(cmbThresh2Lm),
    F(cmbThresh1Ms),
    F(cmbThresh2Ms),
    F(cmbMovLmMult),
    F(cmbMovMsMult),
    FT(cmbGainInterpTab, s_colCmbGainInterpTab),
    FT(cmbLuxInterpTab, s_colCmbLuxInterpTab),
    F(cmbLutTab),
};
#undef REC

#define REC tune_isp_sde_v0_t
// sdeContrastY is both a scalar of this object and the one parameter of sdeLuxInterpTab.
static constexpr params_field_t s_isp_sde_v0_fields[] = {
    F(sdeTuneEnable), F(sdeNegEn),     F(sdeBrightness), F(sdeSaturation), F(sdeHue),          F(sdeClipYLow),
    F(sdeClipYHigh),  F(sdeContrastY), F(sdeContrastU),  F(sdeContrastV),  FT(sdeLuxInterpTab, s_colSdeLuxInterpTab),
};
#undef REC

#define REC tune_isp_rir_v0_t
// The two black level switches are the only ISP scalars with a text, because their names do not
// say which way the signal is changed. The texts are passed through Params_With_Comment directly,
// which is what FC would expand to.
static constexpr params_field_t s_isp_rir_v0_fields[] = {
    F(rirTuneEnable),
    F(rirInArray),
    Params_With_Comment(F(rirBlcInEn), "rirBlcInEn, input signal has the black level removed or not"),
    Params_With_Comment(F(rirBlcOutEn), "rirBlcOutEn, output signal gets the black level added or not"),
    F(rirDebugMode),
    FT(rirGainSwitchTab, s_colRirGainSwitchTab),
    FT(rirGainInterpTab, s_colRirGainInterpTab),
};
#undef REC

#define REC tune_isp_pce_v1_t
static constexpr params_field_t s_isp_pce_v1_fields[] = {
    F(pceTuneEnable),
    F(dynamicType),
    FT(pceInterpTab, s_colPceInterpTab),
};
#undef REC

// Turns one line of the module list into a description. For type blc_v0 it joins s_isp_blc_v0_desc
// from the struct tune_isp_blc_v0_t and the table s_isp_blc_v0_fields. Name and member are not
// used here, but the parameters must be there because the list hands three arguments to each
// macro.
#define TUNE_ISP_MODULE_DESC(Name, member, type) \
    PARAMS_RECORD_DESC(s_isp_##type##_desc, tune_isp_##type##_t, s_isp_##type##_fields);
// The same list yields the descriptions here, the entries of s_ispFields and the functions at the
// end. Its order must therefore be the member order of tune_isp_params_t, and a module listed
// without a matching struct and field table does not compile.
TUNE_ISP_MODULES(TUNE_ISP_MODULE_DESC)
#undef TUNE_ISP_MODULE_DESC

#define REC tune_isp_params_t
#define TUNE_ISP_MODULE_FIELD(Name, member, type) F(member, 0, 0, &s_isp_##type##_desc),
static constexpr params_field_t s_ispFields[] = {
    F(ispTuneVersion, 0, PARAMS_FLAG_SET_CHECK, nullptr, sizeof(tune_isp_params_t)),
    TUNE_ISP_MODULES(TUNE_ISP_MODULE_FIELD)};
#undef TUNE_ISP_MODULE_FIELD
// ispTuneVersion is entered by hand in front of the generated entries, since it is a version and
// not a module. All other members of the ISP record come from the module list.
PARAMS_RECORD_DESC(s_ispDesc, tune_isp_params_t, s_ispFields);
#undef REC

// ---------------------------------------------------------------- the whole set

#define REC tune_params_t
// Root of the description tree: from here the 3A and the ISP descriptions are reached through
// their addresses, and from those the nested records. The check word of tuneVersion is the size of
// the whole set, 82492, not that of the version record.
static constexpr params_field_t s_tuneFields[] = {
    F(tuneVersion, 0, PARAMS_FLAG_WRAPPED | PARAMS_FLAG_SET_CHECK, nullptr, sizeof(tune_params_t)),
    F(sw3aParams, 0, 0, &s_sw3aDesc),
    F(ispParams, 0, 0, &s_ispDesc),
    F(reserved, 0, PARAMS_FLAG_WRAPPED),
};
#undef REC
// Compares the member count of the struct with the entries of the table, so a member added to
// tune_params_t without an entry stops the build.
static_assert(Params_Member_Count<tune_params_t>() == std::size(s_tuneFields));
// Written out by hand where the other records use PARAMS_RECORD_DESC. The entry count comes from
// std::size, so it follows the table when an entry is added.
constexpr params_record_desc_t g_tuneParamsDesc = {"tune_params_t", Params_Type_Tag<tune_params_t>(), sizeof(tune_params_t), s_tuneFields,
                                                   static_cast<u32>(std::size(s_tuneFields))};

#undef FT
#undef FC
#undef F

// Every member table covers its record byte for byte (padding aside), in layout order.
static_assert(Params_Desc_Covers_Record(g_tuneParamsDesc));
// Starts at the root like the coverage assert before it. Compact tables belong in the member
// tables with FT and a full legend, and a change of N in the header has to be matched by a text
// added or removed here.
static_assert(Params_Desc_Has_Column_Texts(g_tuneParamsDesc));

// ---------------------------------------------------------------- readers and writers by part

void Parse_Sw3a_Params(const cJSON *root, tune_sw3a_params_t *sw3a)
{
    // With no target there is nothing to fill, and the caller is not told, since the function
    // returns nothing. root is not tested here and goes on to Params_Read_Record as it is.
    if (sw3a == nullptr) return;
    // root is the object that contains the key, not the 3A object itself. The key must be the same
    // as in the writer below and equal to the member name in tune_params_t, or a written part
    // would not be found again.
    Params_Read_Record(root, "sw3aParams", sw3a, &s_sw3aDesc);
}

// Counterpart of Parse_Sw3a_Params: same key, same description, so the two cannot drift apart in
// their members. Here root is tested as well, because the new part has to be attached to it.
s32 Tune_Sw3A_Params_To_Json(tune_sw3a_params_t *sw3a, cJSON *root)
{
    if (sw3a == nullptr || root == nullptr) return RET_BAD_VALUE;
    // The result of the write is handed on unchanged, so a caller gets RET_BAD_VALUE for a missing
    // argument and otherwise whatever the record writer returned.
    return Params_Write_Record(root, "sw3aParams", sw3a, &s_sw3aDesc);
}

// Reads the whole ISP block at once, ispTuneVersion included. The functions per module at the end
// go through the same module descriptions, but one at a time.
void Parse_Isp_Params_M4(const cJSON *root, tune_isp_params_t *isp)
{
    // A null target is skipped silently, as in the 3A reader.
    if (isp == nullptr) return;
    Params_Read_Record(root, "ispParams", isp, &s_ispDesc);
}

s32 Tune_Isp_M4_Params_To_Json(tune_isp_params_t *isp, cJSON *root)
{
    // Both pointers are tested before anything is written, so a rejected call leaves root as it
    // was.
    if (isp == nullptr || root == nullptr) return RET_BAD_VALUE;
    return Params_Write_Record(root, "ispParams", isp, &s_ispDesc);
}

// Defines a reader and a writer for one module. Both expect the ISP object itself, one level below
// what the functions above take: the module key is looked up in ispObject, whereas
// Parse_Isp_Params_M4 looks up "ispParams" in root. The key is the member name turned into a
// string, so renaming a member also renames its JSON key. The isp pointer is always the whole ISP
// record, of which just the one member is handed on.
#define TUNE_ISP_MODULE_DEFINE(Name, member, type)                                      \
    void Parse_Isp_##Name(const cJSON *ispObject, tune_isp_params_t *isp)              \
    {                                                                                    \
        if (isp == nullptr) return;                                                      \
        Params_Read_Record(ispObject, #member, &isp->member, &s_isp_##type##_desc);      \
    }                                                                                    \
    s32 Tune_Isp_##Name##_To_Json(tune_isp_params_t *isp, cJSON *ispObject)             \
    {                                                                                    \
        if (isp == nullptr || ispObject == nullptr) return RET_BAD_VALUE;                \
        return Params_Write_Record(ispObject, #member, &isp->member, &s_isp_##type##_desc); \
    }
// Gives one pair of functions per entry of the list. ispTuneVersion is not a module and so has no
// pair: code that reads or writes module by module has to deal with the version itself.
TUNE_ISP_MODULES(TUNE_ISP_MODULE_DEFINE)
#undef TUNE_ISP_MODULE_DEFINE
