// Member tables of the calibration set.
#include "params_json.h"

// REC is looked up where F is used, not here, so each table below defines REC as its record first
// and undefines it afterwards. A stale REC would take offsets from the wrong type. The arguments
// after the member are positional: values per line, flags, nested member table, check.
#define F(m, ...) PARAMS_FIELD(REC, m __VA_OPT__(, ) __VA_ARGS__)
// Takes no flags or line width. Params_With_Columns stops the build unless there is one text per
// parameter plus one for the region, so a table of 20 parameters needs 21 texts.
#define FT(m, texts) Params_With_Columns(F(m), texts)

// Header legends of the compact tables, region column first.
static constexpr const char *const s_colCalBlcGainTab[] = {
    "gain, 1024 = 1x",
    "calNormalBlcR",
    "calNormalBlcGr",
    "calNormalBlcGb",
    "calNormalBlcB",
    "calLncBlcL",
    "calLncBlcM",
    "calLncBlcS",
    "calLncBlcVs",
    "calDolLBlcR",
    "calDolLBlcGr",
    "calDolLBlcGb",
    "calDolLBlcB",
    "calDolMBlcR",
    "calDolMBlcGr",
    "calDolMBlcGb",
    "calDolMBlcB",
    "calDolSBlcR",
    "calDolSBlcGr",
    "calDolSBlcGb",
    "calDolSBlcB",
};
// Only the number of texts is checked at compile time, not their order. Swapping two of them still
// builds and mislabels the columns in the printed header.
static constexpr const char *const s_colCalNpShiftLinear[] = {
    "gain, 1024 = 1x",
    "np shift",
};
static constexpr const char *const s_colCalNpShiftDOL[] = {
    "gain, 1024 = 1x",
    "np shift",
};
static constexpr const char *const s_colAwbLightSource[] = {
    "index 0 to 10",
    "R",
    "G",
    "B",
};
static constexpr const char *const s_colAwbDarkSkin[] = {
    "index 0 to 10",
    "R",
    "G",
    "B",
};
static constexpr const char *const s_colAwbLightSkin[] = {
    "index 0 to 10",
    "R",
    "G",
    "B",
};
static constexpr const char *const s_colAwbOtpGain[] = {
    "index 0 to 2",
    "r gain, 256 = 1x",
    "g gain, 256 = 1x",
    "b gain, 256 = 1x",
};
// The RGB-IR block has its own calBlcGainTab with 4 parameters instead of 20, hence a separate
// legend of 5 texts for the same key.
static constexpr const char *const s_colRgbirCalBlcGainTab[] = {
    "gain, 1024 = 1x",
    "calNormalBlcR",
    "calNormalBlcG",
    "calNormalBlcB",
    "calNormalBlcIR",
};

#define REC cal_blc_params_t
static constexpr params_field_t s_blcFields[] = {FT(calBlcGainTab, s_colCalBlcGainTab)};
// Asserts the member count, then defines the member table's descriptor. It has to stand before the
// parent table that points to it, because Params_Field reads its type tag and size during
// compilation.
PARAMS_RECORD_DESC(s_blcDesc, cal_blc_params_t, s_blcFields);
#undef REC

#define REC cal_noise_params_t
// The look-up tables use plain F because their u32 parameters mark them as expanded, and
// Params_With_Columns rejects expanded tables. The shift tables are compact and must have a
// legend.
static constexpr params_field_t s_noiseFields[] = {
    F(calNoiseProfileLinearTab, 16),
    FT(calNpShiftLinear, s_colCalNpShiftLinear),
    F(calNoiseProfileDOLTab, 16),
    FT(calNpShiftDOL, s_colCalNpShiftDOL),
};
PARAMS_RECORD_DESC(s_noiseDesc, cal_noise_params_t, s_noiseFields);
#undef REC

#define REC cal_lsc_params_t
// The number is only the line width of the printed header, not a dimension. A mesh of 1024 words
// at 32 per line gives 32 lines; a gain array of 33 words at 16 per line gives lines of 16, 16 and
// 1.
static constexpr params_field_t s_lscFields[] = {
    F(calLscMeshScale),        F(calLscMeshFrac),         F(calLscRadialFrac),       F(calLscCenRow),
    F(calLscCenCol),           F(calLscMeshLutRHigh, 32), F(calLscMeshLutGHigh, 32), F(calLscMeshLutBHigh, 32),
    F(calLscMeshLutRMid, 32),  F(calLscMeshLutGMid, 32),  F(calLscMeshLutBMid, 32),  F(calLscMeshLutRLow, 32),
    F(calLscMeshLutGLow, 32),  F(calLscMeshLutBLow, 32),  F(calLscGainLutR, 16),     F(calLscGainLutGr, 16),
    F(calLscGainLutGb, 16),    F(calLscGainLutB, 16),     F(calLscLocLut, 16),       F(calLscLog2Lut, 16),
    F(calLscMeshRGPos, 3),     F(calLscMeshBGPos, 3),
};
PARAMS_RECORD_DESC(s_lscDesc, cal_lsc_params_t, s_lscFields);
#undef REC

#define REC cal_awb_mesh_t
static constexpr params_field_t s_awbMeshFields[] = {
    F(calWbRGPos, 15),         F(calWbBGPos, 15),      F(calWbRgbGWeightMesh, 15),  F(calWbColorTempMesh, 15),
    F(extraLightNum),          F(calWbExtraLight, 2),  F(calWbExtraLightMesh, 15),
};
PARAMS_RECORD_DESC(s_awbMeshDesc, cal_awb_mesh_t, s_awbMeshFields);
#undef REC

#define REC cal_wb_params_t
// Both meshes point to the same nested table. Its offsets count from the start of the mesh record,
// so the parent's offsets, 28 and 2868, are what tell the two apart.
static constexpr params_field_t s_wbFields[] = {
    F(calWbStaticWb, 5),
    F(calWBLuxThr, 2),
    F(awbMeshLow, 0, 0, &s_awbMeshDesc),
    F(awbMeshHigh, 0, 0, &s_awbMeshDesc),
    FT(awbLightSource, s_colAwbLightSource),
    FT(awbDarkSkin, s_colAwbDarkSkin),
    FT(awbLightSkin, s_colAwbLightSkin),
    FT(awbOtpGain, s_colAwbOtpGain),
};
PARAMS_RECORD_DESC(s_wbDesc, cal_wb_params_t, s_wbFields);
#undef REC

// The colour-matrix record writes all of its position values; the RGB-IR one only validRowSize.
#define REC cal_color_matrix_tab_t
// The row count takes its capacity, 10, from calColorMatrix itself. The two position arrays follow
// validRowSize as a minimum in the header: with validRowSize 3 and a non-zero value at index 6, 7
// positions are printed.
static constexpr params_field_t s_colorMatrixTabFields[] = {
    PARAMS_ROW_COUNT(REC, validRowSize, calColorMatrix),
    F(calColorMatrix, 0, PARAMS_FLAG_VALID_ROWS),
    F(calColorMatrixRGPos, 0, PARAMS_FLAG_COMPANION),
    F(calColorMatrixBGPos, 0, PARAMS_FLAG_COMPANION),
};
PARAMS_RECORD_DESC(s_colorMatrixTabDesc, cal_color_matrix_tab_t, s_colorMatrixTabFields);
#undef REC

#define REC cal_ccm_params_t
static constexpr params_field_t s_ccmFields[] = {F(calColorMatrixTab, 0, 0, &s_colorMatrixTabDesc)};
PARAMS_RECORD_DESC(s_ccmDesc, cal_ccm_params_t, s_ccmFields);
#undef REC

#define REC cal_tone_curve_tab_t
// A curve of 129 values at 16 per line prints as eight full lines and one line with the last
// value.
static constexpr params_field_t s_toneCurveTabFields[] = {
    PARAMS_ROW_COUNT(REC, validRowSize, calToneCurve),
    F(calToneCurve, 16, PARAMS_FLAG_VALID_ROWS),
};
PARAMS_RECORD_DESC(s_toneCurveTabDesc, cal_tone_curve_tab_t, s_toneCurveTabFields);
#undef REC

#define REC cal_ggc_params_t
static constexpr params_field_t s_ggcFields[] = {F(calToneCurveTab, 0, 0, &s_toneCurveTabDesc)};
PARAMS_RECORD_DESC(s_ggcDesc, cal_ggc_params_t, s_ggcFields);
#undef REC

#define REC cal_lnc_params_t
static constexpr params_field_t s_lncFields[] = {F(calLncCh1, 16), F(calLncCh2, 16), F(calLncCh3, 16)};
PARAMS_RECORD_DESC(s_lncDesc, cal_lnc_params_t, s_lncFields);
#undef REC

#define REC cal_dewarp_params_t
static constexpr params_field_t s_dewarpFields[] = {
    F(calDewarpTab3072, 64), F(calDewarpTabUP, 8),  F(calDewarpTabDW, 8),  F(calDewarpTabLF, 8),
    F(calDewarpTabRG, 8),    F(calDewarpTabCOR, 0), F(calDewarpTabIni, 8), F(calDewarpTabIniPad2, 0),
};
PARAMS_RECORD_DESC(s_dewarpDesc, cal_dewarp_params_t, s_dewarpFields);
#undef REC

#define REC cal_cac_params_t
static constexpr params_field_t s_cacFields[] = {F(calCac, 64)};
PARAMS_RECORD_DESC(s_cacDesc, cal_cac_params_t, s_cacFields);
#undef REC

// Both flags are needed: the first ties the array to validRowSize, the second limits its JSON to
// that many values. The header printer tests only the first.
#define COMPANION_VALID (PARAMS_FLAG_COMPANION | PARAMS_FLAG_WRITE_VALID)
#define REC cal_rgbir_color_matrix_tab_t
static constexpr params_field_t s_rgbirColorMatrixTabFields[] = {
    PARAMS_ROW_COUNT(REC, validRowSize, calColorMatrix),
    F(calColorMatrix, 0, PARAMS_FLAG_VALID_ROWS),
    F(calColorMatrixRGPos, 0, COMPANION_VALID),
    F(calColorMatrixBGPos, 0, COMPANION_VALID),
    F(calColorMatrixIrGPos, 0, COMPANION_VALID),
    F(calColorMatrixRGTol, 0, COMPANION_VALID),
    F(calColorMatrixBGTol, 0, COMPANION_VALID),
    F(calColorMatrixIrGTol, 0, COMPANION_VALID),
};
PARAMS_RECORD_DESC(s_rgbirColorMatrixTabDesc, cal_rgbir_color_matrix_tab_t, s_rgbirColorMatrixTabFields);
#undef REC
#undef COMPANION_VALID

#define REC cal_rgbir_params_t
// With the no-comment flag the nested record's braces follow isValid directly, without a name
// block between them.
static constexpr params_field_t s_rgbirFields[] = {
    F(isValid),
    F(calColorMatrixTab, 0, PARAMS_FLAG_NO_COMMENT, &s_rgbirColorMatrixTabDesc),
    FT(calBlcGainTab, s_colRgbirCalBlcGainTab),
};
PARAMS_RECORD_DESC(s_rgbirDesc, cal_rgbir_params_t, s_rgbirFields);
#undef REC

#define REC cal_gdc_params_t
static constexpr params_field_t s_gdcFields[] = {
    F(calGdcGridNum, 64),          F(calGdcGridSizeLog2, 64),      F(calGdclutInitMax, 64),
    F(calGdcLut1089, 64),          F(calGdcTileLocationInitX, 64), F(calGdcTileLocationInitY, 64),
    F(calGdcTileLocation8160, 64), F(calGdcTileSize2040, 64),      F(calGdcLutInitMaxS, 64),
    F(calGdcLut1089S, 64),
};
PARAMS_RECORD_DESC(s_gdcDesc, cal_gdc_params_t, s_gdcFields);
#undef REC

// The JSON writer leaves calVersion's check word as stored; the header prints the size.
#define REC calibration_params_t
// The fifth argument is the check value. Being non-zero, 271036 is printed in place of the stored
// word, so the header carries the size of the record as built, whatever the loaded set holds.
static constexpr params_field_t s_calibrationFields[] = {
    F(calVersion, 0, PARAMS_FLAG_WRAPPED, nullptr, sizeof(calibration_params_t)),
    F(blc, 0, 0, &s_blcDesc),
    F(noise, 0, 0, &s_noiseDesc),
    F(lsc, 0, 0, &s_lscDesc),
    F(wb, 0, 0, &s_wbDesc),
    F(ccm, 0, 0, &s_ccmDesc),
    F(ggc, 0, 0, &s_ggcDesc),
    F(lnc, 0, 0, &s_lncDesc),
    F(dewarp, 0, 0, &s_dewarpDesc),
    F(cac, 0, 0, &s_cacDesc),
    F(rgbir, 0, 0, &s_rgbirDesc),
    F(gdc, 0, 0, &s_gdcDesc),
    F(reserved, 0, PARAMS_FLAG_WRAPPED),
};
#undef REC
// Both sides are 13: the version, eleven blocks and the reserved words. A member added to the
// record but not to the table stops the build here.
static_assert(Params_Member_Count<calibration_params_t>() == std::size(s_calibrationFields));
// The extern declaration in params_desc.h gives this constexpr object external linkage. Without it
// the name would be local to this file and Params_Get_Desc could not link to it.
constexpr params_record_desc_t g_calibrationParamsDesc = {"calibration_params_t", Params_Type_Tag<calibration_params_t>(), sizeof(calibration_params_t),
                                                          s_calibrationFields,
                                                          static_cast<u32>(std::size(s_calibrationFields))};

#undef FT
#undef F

// Catches what the member count cannot, such as two entries in the wrong order. With calWBLuxThr
// listed before calWbStaticWb, the first offset would be 20 where 0 is expected, and the build
// fails. Nested tables are checked in the same pass.
static_assert(Params_Desc_Covers_Record(g_calibrationParamsDesc));
static_assert(Params_Desc_Has_Column_Texts(g_calibrationParamsDesc));
