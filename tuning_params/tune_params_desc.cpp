// Member tables of the tuning set and its readers and writers by part.
#include "params_json.h"

#define F(m, ...) PARAMS_FIELD(REC, m __VA_OPT__(, ) __VA_ARGS__)

// ---------------------------------------------------------------- 3A block: auto exposure

#define REC tune_ae_roi_t
static constexpr params_field_t s_aeRoiFields[] = {F(aeManualRoiEnable), F(roi)};
PARAMS_RECORD_DESC(s_aeRoiDesc, tune_ae_roi_t, s_aeRoiFields);
#undef REC

#define REC tune_ae_weight_tab_t
static constexpr params_field_t s_aeWeightTabFields[] = {F(aeWeightTabSel), F(tab, 15, PARAMS_FLAG_NO_COMMENT)};
PARAMS_RECORD_DESC(s_aeWeightTabDesc, tune_ae_weight_tab_t, s_aeWeightTabFields);
#undef REC

#define REC tune_ae_conv_param_t
static constexpr params_field_t s_aeConvParamFields[] = {
    F(aeConvergeStep),  F(aeMaxConvSpeed),      F(aeStableInRange),     F(aeStableOutRange),
    F(aeTriggerEvThr),  F(aeChgFrameCnt),       F(aeStableOutFrameCnt), F(aeStableOutConvStep),
    F(aeTriggerLumaIdx), F(aeSaturationThr),
};
PARAMS_RECORD_DESC(s_aeConvParamDesc, tune_ae_conv_param_t, s_aeConvParamFields);
#undef REC

#define REC tune_ae_conv_speed_param_t
static constexpr params_field_t s_aeConvSpeedParamFields[] = {
    F(stableInRange),         F(stableOutRange0),       F(stableOutRange1),       F(stableOutRange2),
    F(stableOutDelayFrmNum0), F(stableOutDelayFrmNum1), F(stableOutDelayFrmNum2), F(stableUnderSpeed),
    F(stableOverSpeed),       F(brightToTargetSpeed),   F(darkToTargetSpeed),     F(satToTargetSpeed),
    F(extDarkToTargetSpeed),  F(maxSpeed),              F(ConvRsv1),              F(ConvRsv2),
};
PARAMS_RECORD_DESC(s_aeConvSpeedParamDesc, tune_ae_conv_speed_param_t, s_aeConvSpeedParamFields);
#undef REC

#define REC tune_ae_sync_param_t
static constexpr params_field_t s_aeSyncParamFields[] = {
    F(enable),   F(isSlaveCam), F(masterCamId), F(syncMode),   F(lumaComp),
    F(cropLeft), F(cropRight),  F(cropTop),     F(cropBottom),
};
PARAMS_RECORD_DESC(s_aeSyncParamDesc, tune_ae_sync_param_t, s_aeSyncParamFields);
#undef REC

#define REC tune_ae_params_t
static constexpr params_field_t s_aeFields[] = {
    F(aeEnable),
    F(aeStatsSel),
    F(aeHighlightSup),
    F(antiFlickerEnable),
    F(autoFlickerDetect),
    F(antiFlickerFrequency),
    F(antiFlickerForceMode),
    F(sensitivityRatio),
    F(hdrExpBaseSel),
    F(hdrSensorGainIndividual),
    F(hdrTriggerSensorGainSel),
    F(aeRoi, 0, 0, &s_aeRoiDesc),
    F(aeWeightTab, 0, 0, &s_aeWeightTabDesc),
    F(aeConvParam, 0, 0, &s_aeConvParamDesc),
    F(aeConvSpeedParam, 0, 0, &s_aeConvSpeedParamDesc),
    F(aeSyncParam, 0, 0, &s_aeSyncParamDesc),
    F(aecLuxTargetTab),
    F(aecLuxHdrRatioTab),
    F(aecLuxConvTab),
    F(aecLuxConvTabHdrShortBase),
    F(aecLuxConvTabHlSup),
    F(faceAecLuxConvTab),
    F(aeAdbLuxTab),
    F(aecExpKneePoint),
};
PARAMS_RECORD_DESC(s_aeDesc, tune_ae_params_t, s_aeFields);
#undef REC

// ---------------------------------------------------------------- 3A block: auto white balance

#define REC tune_awb_roi_t
static constexpr params_field_t s_awbRoiFields[] = {F(awbManualRoiEnable), F(roi)};
PARAMS_RECORD_DESC(s_awbRoiDesc, tune_awb_roi_t, s_awbRoiFields);
#undef REC

#define REC tune_face_awb_param_t
static constexpr params_field_t s_faceAwbParamFields[] = {
    F(enable),          F(enableNR),   F(weight),    F(refTargetTolerance), F(faceScale),     F(faceSizeRatioLow),
    F(faceSizeRatioHi), F(distThrLow), F(distThrHi), F(facePrefGainR),      F(facePrefGainB),
};
PARAMS_RECORD_DESC(s_faceAwbParamDesc, tune_face_awb_param_t, s_faceAwbParamFields);
#undef REC

#define REC tune_awb_params_t
static constexpr params_field_t s_awbFields[] = {
    F(awbEnable),
    F(awbConvergeStep),
    F(awbStableRange),
    F(awbLumaWeightEnable),
    F(awbPrefGainR),
    F(awbPrefGainB),
    F(awbLowlightLuxThr),
    F(awbLowctRgPosThr),
    F(awbDarkPixelThr),
    F(awbSatPixelThr),
    F(awbDarkPrcThr),
    F(awbSatPrcThr),
    F(awbRoi, 0, 0, &s_awbRoiDesc),
    F(awbLightSourceAreaScale),
    F(awbDetectZone),
    F(awbMisleadColorZone),
    F(awbPrefColorZone),
    F(awbLightsourceProb),
    F(awbStatisticsShift),
    F(awbExtraColorZone),
    F(awbSpecialGain),
    F(awbSpecialGainWeight),
    F(awbLumaWeightLut),
    F(awbNonNeutralPredict),
    F(awbShrinkParam),
    F(faceAwbParam, 0, 0, &s_faceAwbParamDesc),
};
PARAMS_RECORD_DESC(s_awbDesc, tune_awb_params_t, s_awbFields);
#undef REC

// ---------------------------------------------------------------- 3A block: auto focus

#define REC tune_af_roi_t
static constexpr params_field_t s_afRoiFields[] = {F(afManualRoiEnable), F(roi)};
PARAMS_RECORD_DESC(s_afRoiDesc, tune_af_roi_t, s_afRoiFields);
#undef REC

#define REC tune_af_params_t
static constexpr params_field_t s_afFields[] = {
    F(afEnable),
    F(afSourceSelYuv),
    F(afFocusCoarseStep),
    F(afFocusFineStep),
    F(afBackjumpCompStep),
    F(afMoveSkipFrame),
    F(afSceneChangeHold),
    F(afRoi, 0, 0, &s_afRoiDesc),
    F(afRoiBlockNumX),
    F(afRoiBlockNumY),
    F(afNearRange),
    F(afFarRange),
    F(afBloomingThr),
    F(afBloomingCntThr),
    F(afBloomingGainThr),
    F(afLowlightGainThr),
    F(afMacroSearchEndThr),
    F(afWeight, 5),
    F(afGammaLut, 10),
    F(afMotorZoomInit),
    F(afMotorFocusInit),
    F(afZoomFocusMappingTab),
    F(afParamByLux),
    F(faceAfRoiParam),
};
PARAMS_RECORD_DESC(s_afDesc, tune_af_params_t, s_afFields);
#undef REC

#define REC tune_sw3a_params_t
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
static constexpr params_field_t s_isp_gain_range_fields[] = {
    F(maxDigitalGain),  F(minDigitalGain),  F(maxRChannelGain), F(minRChannelGain),
    F(maxGChannelGain), F(minGChannelGain), F(maxBChannelGain), F(minBChannelGain),
};
#undef REC

#define REC tune_isp_blc_v0_t
static constexpr params_field_t s_isp_blc_v0_fields[] = {F(blcTuneEnable), F(blcGainInterpTab)};
#undef REC

#define REC tune_isp_lsc_v0_t
static constexpr params_field_t s_isp_lsc_v0_fields[] = {F(lscTuneEnable), F(lscGainInterpTab)};
#undef REC

#define REC tune_isp_ltm_v1_t
static constexpr params_field_t s_isp_ltm_v1_fields[] = {
    F(ltmTuneEnable),   F(ltmSpatialFilterTime), F(ltmQelHistOffset),     F(ltmRatioInterpTab),
    F(ltmGainInterpTab), F(ltmLuxInterpTab),     F(ltmHlSupLuxInterpTab), F(ltmCurveInterpTab),
};
#undef REC

#define REC tune_isp_ccm_v0_t
static constexpr params_field_t s_isp_ccm_v0_fields[] = {F(ccmTuneEnable), F(ccmGainInterpTab), F(ccmLuxInterpTab)};
#undef REC

#define REC tune_isp_ggc_v1_t
static constexpr params_field_t s_isp_ggc_v1_fields[] = {F(ggcTuneEnable), F(ggcBasicSelection)};
#undef REC

#define REC tune_isp_dgn_v1_t
static constexpr params_field_t s_isp_dgn_v1_fields[] = {F(dgnTuneEnable), F(dgnGainSwitchTab), F(dgnGainInterpTab)};
#undef REC

#define REC tune_isp_dpc_v1_t
static constexpr params_field_t s_isp_dpc_v1_fields[] = {F(dpcTuneEnable), F(dpcGainSwitchTab), F(dpcGainInterpTab)};
#undef REC

#define REC tune_isp_rnr_v1_t
static constexpr params_field_t s_isp_rnr_v1_fields[] = {
    F(rnrTuneEnable), F(rnrGainSwitchTab), F(rnrGainInterpTab), F(rnrRadialLutTab)};
#undef REC

#define REC tune_isp_np_v0_t
static constexpr params_field_t s_isp_np_v0_fields[] = {
    F(npTuneEnable),  F(npLutUseTune),  F(npLGain),      F(npMGain),      F(npSGain),
    F(npTransGainLM), F(npTransGainMS), F(npFitOrderLM), F(npFitOrderMS), F(npLutTab),
};
#undef REC

#define REC tune_isp_dms_v1_t
static constexpr params_field_t s_isp_dms_v1_fields[] = {
    F(dmsTuneEnable),    F(dmsSmallaliasDetThresh), F(dmsBdOption), F(dmsDuShOffset),
    F(dmsGainSwitchTab), F(dmsGainInterpTab),       F(dmsNpLutTab),
};
#undef REC

#define REC tune_isp_dpf_v0_t
static constexpr params_field_t s_isp_dpf_v0_fields[] = {
    F(dpfTuneEnable), F(dpfOffCenMultS),   F(dpfOffCenMult), F(dpfCenX),
    F(dpfCenY),       F(dpfGainInterpTab), F(dpfStrLutTab),
};
#undef REC

#define REC tune_isp_csp_v0_t
static constexpr params_field_t s_isp_csp_v0_fields[] = {F(cspTuneEnable), F(cspGainSwitchTab), F(cspGainInterpTab)};
#undef REC

#define REC tune_isp_mvd_v1_t
static constexpr params_field_t s_isp_mvd_v1_fields[] = {
    F(mvdTuneEnable),    F(mvdPipeABSadBitdepth), F(mvdLosstCompMode), F(mvdPipeABRGB2YCR),
    F(mvdPipeABRGB2YCG), F(mvdPipeABRGB2YCB),     F(mvdGainSwitchTab), F(mvdGainInterpTab),
};
#undef REC

#define REC tune_isp_tnr_v1_t
static constexpr params_field_t s_isp_tnr_v1_fields[] = {
    F(tnrTuneEnable), F(dynamicType), F(tnrSwitchTab), F(tnrInterpTab)};
#undef REC

#define REC tune_isp_ynr_v1_t
static constexpr params_field_t s_isp_ynr_v1_fields[] = {
    F(ynrTuneEnable), F(dynamicType), F(ynrSwitchTab), F(ynrInterpTab)};
#undef REC

#define REC tune_isp_lsh_v1_t
static constexpr params_field_t s_isp_lsh_v1_fields[] = {
    F(lshTuneEnable), F(dynamicType), F(lshSwitchTab), F(lshInterpTab)};
#undef REC

#define REC tune_isp_cnr_v1_t
static constexpr params_field_t s_isp_cnr_v1_fields[] = {
    F(cnrTuneEnable), F(dynamicType), F(cnrSwitchTab), F(cnrInterpTab), F(cnrRadialLutTab)};
#undef REC

#define REC tune_isp_cmb_v1_t
static constexpr params_field_t s_isp_cmb_v1_fields[] = {
    F(cmbTuneEnable), F(cmbThresh1Lm),     F(cmbThresh2Lm),    F(cmbThresh1Ms), F(cmbThresh2Ms),
    F(cmbMovLmMult),  F(cmbMovMsMult),     F(cmbGainInterpTab), F(cmbLuxInterpTab), F(cmbLutTab),
};
#undef REC

#define REC tune_isp_sde_v0_t
static constexpr params_field_t s_isp_sde_v0_fields[] = {
    F(sdeTuneEnable), F(sdeNegEn),     F(sdeBrightness), F(sdeSaturation), F(sdeHue),          F(sdeClipYLow),
    F(sdeClipYHigh),  F(sdeContrastY), F(sdeContrastU),  F(sdeContrastV),  F(sdeLuxInterpTab),
};
#undef REC

#define REC tune_isp_rir_v0_t
static constexpr params_field_t s_isp_rir_v0_fields[] = {
    F(rirTuneEnable),
    F(rirInArray),
    Params_With_Comment(F(rirBlcInEn), "rirBlcInEn, input signal has the black level removed or not"),
    Params_With_Comment(F(rirBlcOutEn), "rirBlcOutEn, output signal gets the black level added or not"),
    F(rirDebugMode),
    F(rirGainSwitchTab),
    F(rirGainInterpTab),
};
#undef REC

#define REC tune_isp_pce_v1_t
static constexpr params_field_t s_isp_pce_v1_fields[] = {F(pceTuneEnable), F(dynamicType), F(pceInterpTab)};
#undef REC

#define TUNE_ISP_MODULE_DESC(Name, member, type) \
    PARAMS_RECORD_DESC(s_isp_##type##_desc, tune_isp_##type##_t, s_isp_##type##_fields);
TUNE_ISP_MODULES(TUNE_ISP_MODULE_DESC)
#undef TUNE_ISP_MODULE_DESC

#define REC tune_isp_params_t
#define TUNE_ISP_MODULE_FIELD(Name, member, type) F(member, 0, 0, &s_isp_##type##_desc),
static constexpr params_field_t s_ispFields[] = {
    F(ispTuneVersion, 0, PARAMS_FLAG_SET_CHECK, nullptr, sizeof(tune_isp_params_t)),
    TUNE_ISP_MODULES(TUNE_ISP_MODULE_FIELD)};
#undef TUNE_ISP_MODULE_FIELD
PARAMS_RECORD_DESC(s_ispDesc, tune_isp_params_t, s_ispFields);
#undef REC

// ---------------------------------------------------------------- the whole set

#define REC tune_params_t
static constexpr params_field_t s_tuneFields[] = {
    F(tuneVersion, 0, PARAMS_FLAG_WRAPPED | PARAMS_FLAG_SET_CHECK, nullptr, sizeof(tune_params_t)),
    F(sw3aParams, 0, 0, &s_sw3aDesc),
    F(ispParams, 0, 0, &s_ispDesc),
    F(reserved, 0, PARAMS_FLAG_WRAPPED),
};
#undef REC
static_assert(Params_Member_Count<tune_params_t>() == std::size(s_tuneFields));
constexpr params_record_desc_t g_tuneParamsDesc = {"tune_params_t", Params_Type_Tag<tune_params_t>(), sizeof(tune_params_t), s_tuneFields,
                                                   static_cast<u32>(std::size(s_tuneFields))};

#undef F

// Every member table covers its record byte for byte (padding aside), in layout order.
static_assert(Params_Desc_Covers_Record(g_tuneParamsDesc));

// ---------------------------------------------------------------- readers and writers by part

void Parse_Sw3a_Params(const cJSON *root, tune_sw3a_params_t *sw3a)
{
    if (sw3a == nullptr) return;
    Params_Read_Record(root, "sw3aParams", sw3a, &s_sw3aDesc);
}

s32 Tune_Sw3A_Params_To_Json(tune_sw3a_params_t *sw3a, cJSON *root)
{
    if (sw3a == nullptr || root == nullptr) return RET_BAD_VALUE;
    return Params_Write_Record(root, "sw3aParams", sw3a, &s_sw3aDesc);
}

void Parse_Isp_Params_M4(const cJSON *root, tune_isp_params_t *isp)
{
    if (isp == nullptr) return;
    Params_Read_Record(root, "ispParams", isp, &s_ispDesc);
}

s32 Tune_Isp_M4_Params_To_Json(tune_isp_params_t *isp, cJSON *root)
{
    if (isp == nullptr || root == nullptr) return RET_BAD_VALUE;
    return Params_Write_Record(root, "ispParams", isp, &s_ispDesc);
}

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
TUNE_ISP_MODULES(TUNE_ISP_MODULE_DEFINE)
#undef TUNE_ISP_MODULE_DEFINE
