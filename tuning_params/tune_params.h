/*
 * Lays out one tuning set as nested plain structs whose byte offsets are fixed. The root record
 * holds a version, the 3A record and the ISP record; these hold one record per algorithm or
 * module, and those hold scalars, regions and tables of fixed capacity. Nothing here reads or
 * writes data: the member tables in the .cpp describe these same structs member by member, so a
 * change here needs the matching change there in the same step. The asserts at the end pin sizes
 * and offsets, so a member that shifts the layout stops the build.
 */
#pragma once
// The tuning parameter set of one sensor mode: version, the software 3A block, the ISP block and ten
// reserved words. Member order is layout order, JSON order and header order; a JSON key equals the
// member name. Array and look-up words are u32, compact table parameters s32 (see params_common.h).
#include <cstddef>

#include "params_common.h"

// ---------------------------------------------------------------- 3A block: auto exposure

typedef struct {
    u8 aeManualRoiEnable;
    // Three padding bytes follow the switch, because the region needs four-byte alignment: 4 + 16
    // = 20 bytes, the size asserted below.
    roi_t roi;
} tune_ae_roi_t;

typedef struct {
    u8 aeWeightTabSel;
    // Each mesh is flattened to 225 words. The six meshes take 6 * 225 * 4 = 5400 bytes, and the
    // selector padded to four bytes makes 5404. The first index is the mesh that aeWeightTabSel
    // names, 0 to 5.
    u32 tab[6][225];  // six 15 x 15 weight meshes
} tune_ae_weight_tab_t;

typedef struct {
    u8 aeConvergeStep;
    u8 aeMaxConvSpeed;
    u8 aeStableInRange;
    u8 aeStableOutRange;
    u8 aeTriggerEvThr;
    u8 aeChgFrameCnt;
    u8 aeStableOutFrameCnt;
    u8 aeStableOutConvStep;
    u8 aeTriggerLumaIdx;
    // Nine bytes come before this u16, so one padding byte puts it at offset 10 and the record
    // ends at 12. A tenth u8 in front of it would fill that padding without moving anything, but
    // would still need its own member table entry.
    u16 aeSaturationThr;
} tune_ae_conv_param_t;

typedef struct {
    u8 stableInRange;
    u8 stableOutRange0;
    u8 stableOutRange1;
    u8 stableOutRange2;
    u8 stableOutDelayFrmNum0;
    u8 stableOutDelayFrmNum1;
    u8 stableOutDelayFrmNum2;
    u8 stableUnderSpeed;
    u8 stableOverSpeed;
    u8 brightToTargetSpeed;
    u8 darkToTargetSpeed;
    u8 satToTargetSpeed;
    u8 extDarkToTargetSpeed;
    u8 maxSpeed;
    // The two reserved bytes are ordinary members with their own table entries, so they go through
    // the same description as the rest and bring the record to 16 bytes without padding.
    u8 ConvRsv1;
    u8 ConvRsv2;
} tune_ae_conv_speed_param_t;

typedef struct {
    u8 enable;
    u8 isSlaveCam;
    u8 masterCamId;
    u8 syncMode;
    // Needs 32 bits: the documented range ends at 65536, one more than a u16 can hold.
    u32 lumaComp;
    u16 cropLeft;
    u16 cropRight;
    u16 cropTop;
    u16 cropBottom;
} tune_ae_sync_param_t;

typedef struct {
    u8 aeEnable;
    u8 aeStatsSel;
    u8 aeHighlightSup;
    u8 antiFlickerEnable;
    u8 autoFlickerDetect;
    u8 antiFlickerFrequency;
    u8 antiFlickerForceMode;
    // Seven bytes come before it, so it sits at offset 8 after one padding byte. The three
    // switches behind it end at 13, and aeRoi starts at 16.
    u16 sensitivityRatio;
    u8 hdrExpBaseSel;
    u8 hdrSensorGainIndividual;
    u8 hdrTriggerSensorGainSel;
    tune_ae_roi_t aeRoi;
    tune_ae_weight_tab_t aeWeightTab;
    tune_ae_conv_param_t aeConvParam;
    tune_ae_conv_speed_param_t aeConvSpeedParam;
    tune_ae_sync_param_t aeSyncParam;
    // The template argument counts the parameters of a row without the region column. The asserted
    // offsets fit 64 + 60 * N bytes per table: this one takes 64 + 60 * 17 = 1084 bytes, and the
    // seven tables before aecExpKneePoint take 7 * 64 + 77 * 60 = 5068, which is 10552 - 5484. One
    // more column therefore costs 60 bytes and moves everything behind it.
    dynamic_table_t<17> aecLuxTargetTab;
    dynamic_table_t<7> aecLuxHdrRatioTab;
    dynamic_table_t<13> aecLuxConvTab;
    dynamic_table_t<13> aecLuxConvTabHdrShortBase;
    dynamic_table_t<13> aecLuxConvTabHlSup;
    dynamic_table_t<13> faceAecLuxConvTab;
    dynamic_table_t<1> aeAdbLuxTab;
    dynamic_table_t<3> aecExpKneePoint;
} tune_ae_params_t;

// ---------------------------------------------------------------- 3A block: auto white balance

typedef struct {
    u8 awbManualRoiEnable;
    roi_t roi;
} tune_awb_roi_t;

// Unlike the other 3A records this one keeps even its switches in 32-bit words, so it is 11 * 4 =
// 44 bytes with no padding.
typedef struct {
    u32 enable;
    u32 enableNR;
    u32 weight;
    u32 refTargetTolerance;
    u32 faceScale;
    u32 faceSizeRatioLow;
    u32 faceSizeRatioHi;
    u32 distThrLow;
    u32 distThrHi;
    u32 facePrefGainR;
    u32 facePrefGainB;
} tune_face_awb_param_t;

typedef struct {
    u8 awbEnable;
    u8 awbConvergeStep;
    u8 awbStableRange;
    u8 awbLumaWeightEnable;
    u16 awbPrefGainR;
    u16 awbPrefGainB;
    u16 awbLowlightLuxThr;
    u16 awbLowctRgPosThr;
    u16 awbDarkPixelThr;
    u16 awbSatPixelThr;
    // These two bytes sit at offsets 16 and 17; two padding bytes follow, so awbRoi starts at 20.
    u8 awbDarkPrcThr;
    u8 awbSatPrcThr;
    tune_awb_roi_t awbRoi;
    dynamic_table_t<9> awbLightSourceAreaScale;
    dynamic_table_t<11> awbDetectZone;
    dynamic_table_t<14> awbMisleadColorZone;
    dynamic_table_t<11> awbPrefColorZone;
    dynamic_table_t<7> awbLightsourceProb;
    dynamic_table_t<7> awbStatisticsShift;
    dynamic_table_t<17> awbExtraColorZone;
    dynamic_table_t<14> awbSpecialGain;
    dynamic_table_t<7> awbSpecialGainWeight;
    // Takes the same 64 + 60 * 16 = 1024 bytes as a compact table of 16 parameters. It differs in
    // its unsigned words and in having no column legend in the member table.
    dynamic_lut_t<16> awbLumaWeightLut;
    dynamic_table_t<9> awbNonNeutralPredict;
    dynamic_table_t<10> awbShrinkParam;
    tune_face_awb_param_t faceAwbParam;
} tune_awb_params_t;

// ---------------------------------------------------------------- 3A block: auto focus

typedef struct {
    u8 afManualRoiEnable;
    roi_t roi;
} tune_af_roi_t;

typedef struct {
    u8 afEnable;
    u8 afSourceSelYuv;
    u8 afFocusCoarseStep;
    u8 afFocusFineStep;
    u8 afBackjumpCompStep;
    u8 afMoveSkipFrame;
    u8 afSceneChangeHold;
    tune_af_roi_t afRoi;
    u8 afRoiBlockNumX;
    u8 afRoiBlockNumY;
    u8 afNearRange;
    u8 afFarRange;
    u16 afBloomingThr;
    u32 afBloomingCntThr;
    u32 afBloomingGainThr;
    u32 afLowlightGainThr;
    // A single byte between 32-bit words: it lies at offset 48, and three padding bytes bring
    // afWeight to 52.
    u8 afMacroSearchEndThr;
    u32 afWeight[25];
    u32 afGammaLut[33];
    u32 afMotorZoomInit;
    u32 afMotorFocusInit;
    dynamic_table_t<4> afZoomFocusMappingTab;
    dynamic_table_t<17> afParamByLux;
    dynamic_table_t<8> faceAfRoiParam;
} tune_af_params_t;

typedef struct {
    version_t sw3aAlgoVersion;  // check word kept as stored
    version_t sw3aTuneVersion;  // check = sizeof(tune_sw3a_params_t)
    tune_ae_params_t ae;
    tune_awb_params_t awb;
    tune_af_params_t af;
} tune_sw3a_params_t;

// ---------------------------------------------------------------- ISP block

typedef struct {
    u32 maxDigitalGain;
    u32 minDigitalGain;
    u32 maxRChannelGain;
    u32 minRChannelGain;
    u32 maxGChannelGain;
    u32 minGChannelGain;
    u32 maxBChannelGain;
    u32 minBChannelGain;
} tune_isp_gain_range_t;

typedef struct {
    u8 blcTuneEnable;
    dynamic_table_t<20> blcGainInterpTab;
} tune_isp_blc_v0_t;

typedef struct {
    u8 lscTuneEnable;
    dynamic_table_t<3> lscGainInterpTab;
} tune_isp_lsc_v0_t;

typedef struct {
    u8 ltmTuneEnable;
    u8 ltmSpatialFilterTime;
    u32 ltmQelHistOffset;
    dynamic_table_t<1> ltmRatioInterpTab;
    dynamic_table_t<1> ltmGainInterpTab;
    dynamic_table_t<23> ltmLuxInterpTab;
    dynamic_table_t<23> ltmHlSupLuxInterpTab;
    dynamic_lut_t<65> ltmCurveInterpTab;
} tune_isp_ltm_v1_t;

typedef struct {
    u8 ccmTuneEnable;
    dynamic_table_t<1> ccmGainInterpTab;
    dynamic_table_t<1> ccmLuxInterpTab;
} tune_isp_ccm_v0_t;

// Just two bytes and no table. The record needs no alignment, so it ends at 8926 within the ISP
// block, and dgn, which does need it, starts at 8928.
typedef struct {
    u8 ggcTuneEnable;
    u8 ggcBasicSelection;
} tune_isp_ggc_v1_t;

typedef struct {
    u8 dgnTuneEnable;
    dynamic_table_t<1> dgnGainSwitchTab;
    dynamic_table_t<1> dgnGainInterpTab;
} tune_isp_dgn_v1_t;

typedef struct {
    u8 dpcTuneEnable;
    dynamic_table_t<3> dpcGainSwitchTab;
    dynamic_table_t<18> dpcGainInterpTab;
} tune_isp_dpc_v1_t;

typedef struct {
    u8 rnrTuneEnable;
    dynamic_table_t<6> rnrGainSwitchTab;
    dynamic_table_t<33> rnrGainInterpTab;
    dynamic_lut_t<33> rnrRadialLutTab;
} tune_isp_rnr_v1_t;

typedef struct {
    u8 npTuneEnable;
    u8 npLutUseTune;
    u32 npLGain;
    u32 npMGain;
    u32 npSGain;
    u32 npTransGainLM;
    u32 npTransGainMS;
    u32 npFitOrderLM;
    u32 npFitOrderMS;
    // A look-up table of 128 words per row takes 64 + 60 * 128 = 7744 bytes. Together with
    // dmsNpLutTab and cmbLutTab that is 23232 of the 60612 bytes of the ISP block.
    dynamic_lut_t<128> npLutTab;
} tune_isp_np_v0_t;

typedef struct {
    u8 dmsTuneEnable;
    u32 dmsSmallaliasDetThresh;
    u8 dmsBdOption;
    u32 dmsDuShOffset;
    dynamic_table_t<3> dmsGainSwitchTab;
    dynamic_table_t<30> dmsGainInterpTab;
    dynamic_lut_t<128> dmsNpLutTab;
} tune_isp_dms_v1_t;

typedef struct {
    u8 dpfTuneEnable;
    u32 dpfOffCenMultS;
    u32 dpfOffCenMult;
    u32 dpfCenX;
    u32 dpfCenY;
    dynamic_table_t<23> dpfGainInterpTab;
    dynamic_lut_t<33> dpfStrLutTab;
} tune_isp_dpf_v0_t;

typedef struct {
    u8 cspTuneEnable;
    dynamic_table_t<1> cspGainSwitchTab;
    dynamic_table_t<15> cspGainInterpTab;
} tune_isp_csp_v0_t;

typedef struct {
    u8 mvdTuneEnable;
    u32 mvdPipeABSadBitdepth;
    u32 mvdLosstCompMode;
    u32 mvdPipeABRGB2YCR;
    u32 mvdPipeABRGB2YCG;
    u32 mvdPipeABRGB2YCB;
    dynamic_table_t<6> mvdGainSwitchTab;
    dynamic_table_t<10> mvdGainInterpTab;
} tune_isp_mvd_v1_t;

typedef struct {
    u8 tnrTuneEnable;
    u32 dynamicType;  // 0: tables keyed by total gain; else by lux index
    dynamic_table_t<7> tnrSwitchTab;
    dynamic_table_t<28> tnrInterpTab;
} tune_isp_tnr_v1_t;

typedef struct {
    u8 ynrTuneEnable;
    // Same choice as in the tnr record, and likewise in lsh, cnr and pce: it decides whether the
    // region columns hold gains or lux indices, so changing it calls for new region values as
    // well.
    u32 dynamicType;
    dynamic_table_t<4> ynrSwitchTab;
    dynamic_table_t<12> ynrInterpTab;
} tune_isp_ynr_v1_t;

typedef struct {
    u8 lshTuneEnable;
    u32 dynamicType;
    dynamic_table_t<18> lshSwitchTab;
    dynamic_table_t<43> lshInterpTab;
} tune_isp_lsh_v1_t;

typedef struct {
    u8 cnrTuneEnable;
    u32 dynamicType;
    dynamic_table_t<10> cnrSwitchTab;
    dynamic_table_t<24> cnrInterpTab;
    dynamic_lut_t<33> cnrRadialLutTab;
} tune_isp_cnr_v1_t;

typedef struct {
    u8 cmbTuneEnable;
    // The names of these scalars come back as columns of cmbLuxInterpTab and cmbGainInterpTab.
    // They are separate values: setting one leaves the other as it was.
    u16 cmbThresh1Lm;
    u16 cmbThresh2Lm;
    u16 cmbThresh1Ms;
    u16 cmbThresh2Ms;
    u16 cmbMovLmMult;
    u16 cmbMovMsMult;
    dynamic_table_t<8> cmbGainInterpTab;
    dynamic_table_t<6> cmbLuxInterpTab;
    dynamic_lut_t<128> cmbLutTab;
} tune_isp_cmb_v1_t;

typedef struct {
    u8 sdeTuneEnable;
    u8 sdeNegEn;
    u16 sdeBrightness;
    u16 sdeSaturation;
    u16 sdeHue;
    u16 sdeClipYLow;
    u16 sdeClipYHigh;
    u16 sdeContrastY;
    u16 sdeContrastU;
    u16 sdeContrastV;
    dynamic_table_t<1> sdeLuxInterpTab;
} tune_isp_sde_v0_t;

typedef struct {
    u8 rirTuneEnable;
    u16 rirInArray;
    u8 rirBlcInEn;   // input signal has the black level removed or not
    u8 rirBlcOutEn;  // output signal gets the black level added or not
    u16 rirDebugMode;
    dynamic_table_t<3> rirGainSwitchTab;
    dynamic_table_t<11> rirGainInterpTab;
} tune_isp_rir_v0_t;

typedef struct {
    u8 pceTuneEnable;
    u32 dynamicType;
    dynamic_table_t<15> pceInterpTab;
} tune_isp_pce_v1_t;

typedef struct {
    version_t ispTuneVersion;  // check = sizeof(tune_isp_params_t)
    tune_isp_gain_range_t gainRange;
    tune_isp_blc_v0_t blc;
    tune_isp_lsc_v0_t lsc;
    tune_isp_ltm_v1_t ltm;
    tune_isp_ccm_v0_t ccm;
    tune_isp_ggc_v1_t ggc;
    tune_isp_dgn_v1_t dgn;
    tune_isp_dpc_v1_t dpc;
    tune_isp_rnr_v1_t rnr;
    tune_isp_np_v0_t np;
    tune_isp_dms_v1_t dms;
    tune_isp_dpf_v0_t dpf;
    tune_isp_csp_v0_t csp;
    tune_isp_mvd_v1_t mvd;
    tune_isp_tnr_v1_t tnr;
    tune_isp_ynr_v1_t ynr;
    tune_isp_lsh_v1_t lsh;
    tune_isp_cnr_v1_t cnr;
    tune_isp_cmb_v1_t cmb;
    tune_isp_sde_v0_t sde;
    tune_isp_rir_v0_t rir;
    tune_isp_pce_v1_t pce;
} tune_isp_params_t;

// ---------------------------------------------------------------- the whole set

#define TUNE_PARAMS_RESERVED_WORDS 10

typedef struct {
    version_t tuneVersion;  // check = sizeof(tune_params_t)
    tune_sw3a_params_t sw3aParams;
    tune_isp_params_t ispParams;
    // Ten words at offset 82452. If a nested block grows, they move, and sizeof(tune_params_t)
    // changes, and with it the check word of tuneVersion.
    u32 reserved[TUNE_PARAMS_RESERVED_WORDS];
} tune_params_t;

// The sizes are part of the format: the version check words carry them.
static_assert(sizeof(tune_params_t) == 82492);
static_assert(sizeof(tune_sw3a_params_t) == 21824);
static_assert(sizeof(tune_isp_params_t) == 60612);

// The sums to redo after a layout change: the version takes 16 bytes, 16 + 21824 = 21840, 21840 +
// 60612 = 82452, and 82452 + 40 = 82492 for the whole set.
static_assert(offsetof(tune_params_t, sw3aParams) == 16);
static_assert(offsetof(tune_params_t, ispParams) == 21840);
static_assert(offsetof(tune_params_t, reserved) == 82452);

// Two version records of 16 bytes each come before the AE block.
static_assert(offsetof(tune_sw3a_params_t, ae) == 32);
static_assert(offsetof(tune_sw3a_params_t, awb) == 10828);
static_assert(offsetof(tune_sw3a_params_t, af) == 19600);

static_assert(offsetof(tune_ae_params_t, sensitivityRatio) == 8);
static_assert(offsetof(tune_ae_params_t, aeRoi) == 16 && sizeof(tune_ae_roi_t) == 20);
static_assert(offsetof(tune_ae_params_t, aeWeightTab) == 36 && sizeof(tune_ae_weight_tab_t) == 5404);
static_assert(offsetof(tune_ae_params_t, aeConvParam) == 5440 && sizeof(tune_ae_conv_param_t) == 12);
static_assert(offsetof(tune_ae_params_t, aeConvSpeedParam) == 5452 && sizeof(tune_ae_conv_speed_param_t) == 16);
static_assert(offsetof(tune_ae_params_t, aeSyncParam) == 5468 && sizeof(tune_ae_sync_param_t) == 16);
static_assert(offsetof(tune_ae_params_t, aecLuxTargetTab) == 5484);
static_assert(offsetof(tune_ae_params_t, aecExpKneePoint) == 10552);

// Seven bytes, one of padding, 20 for the region and four more bytes give 32.
static_assert(offsetof(tune_af_params_t, afBloomingThr) == 32);
static_assert(offsetof(tune_af_params_t, afBloomingCntThr) == 36);
static_assert(offsetof(tune_af_params_t, afMacroSearchEndThr) == 48);

// 16 bytes of version and eight gain limits of four bytes.
static_assert(offsetof(tune_isp_params_t, blc) == 48);
static_assert(offsetof(tune_isp_params_t, ggc) == 8924);
static_assert(offsetof(tune_isp_params_t, dgn) == 8928);
static_assert(offsetof(tune_isp_params_t, np) == 15088);
static_assert(offsetof(tune_isp_params_t, cmb) == 49792);
static_assert(offsetof(tune_isp_params_t, sde) == 58520);
static_assert(offsetof(tune_isp_params_t, rir) == 58664);
static_assert(offsetof(tune_isp_params_t, pce) == 59640);
