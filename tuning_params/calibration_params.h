/*
 * Lays out one module's whole calibration set as nested plain records held by value, so a set is a
 * single block of 271036 bytes with no pointers in it, and a member is reached by offset alone.
 * Tables whose length varies keep a fixed capacity and carry a count of the rows in use, so the
 * layout does not depend on the data. The member tables in calibration_params_desc.cpp repeat
 * these members in the same order, and the assertions at the end pin the byte offsets; a changed
 * member has to be carried into both.
 */
#pragma once
// The calibration parameter set of one sensor module: measured black levels, noise profiles,
// lens-shading and white-balance meshes, colour matrices, tone curves, linearity curves, dewarp,
// chromatic-aberration and lens-distortion tables. Member order is layout, JSON and header order.
#include <cstddef>

#include "params_common.h"

typedef struct {
    // A row is one region word and 20 signed values, so the table takes 4 + 15 * 4 * 21 = 1264
    // bytes, which puts noise at 16 + 1264 = 1280.
    dynamic_table_t<20> calBlcGainTab;
} cal_blc_params_t;

typedef struct {
    dynamic_lut_t<128> calNoiseProfileLinearTab;
    dynamic_table_t<1> calNpShiftLinear;
    dynamic_lut_t<128> calNoiseProfileDOLTab;
    dynamic_table_t<1> calNpShiftDOL;
} cal_noise_params_t;

typedef struct {
    u32 calLscMeshScale;
    // The two single bytes end at offset 6 and the next word starts at 8. The compile-time
    // coverage check accepts this gap because it rounds up in the same way.
    u8 calLscMeshFrac;
    u8 calLscRadialFrac;
    u32 calLscCenRow;
    u32 calLscCenCol;
    // 32 x 32 meshes of R, G, B for high, mid and low colour temperature
    u32 calLscMeshLutRHigh[1024];
    u32 calLscMeshLutGHigh[1024];
    u32 calLscMeshLutBHigh[1024];
    u32 calLscMeshLutRMid[1024];
    u32 calLscMeshLutGMid[1024];
    u32 calLscMeshLutBMid[1024];
    u32 calLscMeshLutRLow[1024];
    u32 calLscMeshLutGLow[1024];
    u32 calLscMeshLutBLow[1024];
    u32 calLscGainLutR[33];
    u32 calLscGainLutGr[33];
    u32 calLscGainLutGb[33];
    u32 calLscGainLutB[33];
    u32 calLscLocLut[32];
    u32 calLscLog2Lut[32];
    u32 calLscMeshRGPos[3];
    u32 calLscMeshBGPos[3];
} cal_lsc_params_t;

// awbMeshLow and awbMeshHigh share this record and its member keys.
typedef struct {
    u32 calWbRGPos[15];
    u32 calWbBGPos[15];
    u32 calWbRgbGWeightMesh[225];
    u32 calWbColorTempMesh[225];
    u32 extraLightNum;
    u32 calWbExtraLight[4];
    u32 calWbExtraLightMesh[225];
} cal_awb_mesh_t;

typedef struct {
    u32 calWbStaticWb[5];
    u32 calWBLuxThr[2];
    cal_awb_mesh_t awbMeshLow;
    cal_awb_mesh_t awbMeshHigh;
    dynamic_table_t<3> awbLightSource;
    dynamic_table_t<3> awbDarkSkin;
    dynamic_table_t<3> awbLightSkin;
    dynamic_table_t<3> awbOtpGain;
} cal_wb_params_t;

// Row capacities, not rows in use. Raising one resizes the arrays built on it and moves the blocks
// behind them, so the asserted offsets below must move too.
#define CAL_COLOR_MATRIX_ROWS 10
#define CAL_TONE_CURVE_ROWS 20

// Row-counted matrix: the first validRowSize rows are in use.
typedef struct {
    u32 validRowSize;
    u32 calColorMatrix[CAL_COLOR_MATRIX_ROWS][9];
    u32 calColorMatrixRGPos[CAL_COLOR_MATRIX_ROWS];
    u32 calColorMatrixBGPos[CAL_COLOR_MATRIX_ROWS];
} cal_color_matrix_tab_t;

typedef struct {
    cal_color_matrix_tab_t calColorMatrixTab;
} cal_ccm_params_t;

typedef struct {
    u32 validRowSize;
    u32 calToneCurve[CAL_TONE_CURVE_ROWS][129];
} cal_tone_curve_tab_t;

typedef struct {
    cal_tone_curve_tab_t calToneCurveTab;
} cal_ggc_params_t;

typedef struct {
    u32 calLncCh1[177];
    u32 calLncCh2[177];
    u32 calLncCh3[177];
} cal_lnc_params_t;

typedef struct {
    u32 calDewarpTab3072[1536];
    u32 calDewarpTabUP[32];
    u32 calDewarpTabDW[32];
    u32 calDewarpTabLF[24];
    u32 calDewarpTabRG[24];
    u32 calDewarpTabCOR[2];
    u32 calDewarpTabIni[48];
    u32 calDewarpTabIniPad2[2];
} cal_dewarp_params_t;

typedef struct {
    u32 calCac[4096];
} cal_cac_params_t;

typedef struct {
    u32 validRowSize;
    // Rows are 12 words wide here against 9 in cal_color_matrix_tab_t, so the two records cannot
    // stand in for each other although they share key names.
    u32 calColorMatrix[CAL_COLOR_MATRIX_ROWS][12];
    u32 calColorMatrixRGPos[CAL_COLOR_MATRIX_ROWS];
    u32 calColorMatrixBGPos[CAL_COLOR_MATRIX_ROWS];
    u32 calColorMatrixIrGPos[CAL_COLOR_MATRIX_ROWS];
    u32 calColorMatrixRGTol[CAL_COLOR_MATRIX_ROWS];
    u32 calColorMatrixBGTol[CAL_COLOR_MATRIX_ROWS];
    u32 calColorMatrixIrGTol[CAL_COLOR_MATRIX_ROWS];
} cal_rgbir_color_matrix_tab_t;

typedef struct {
    // Three padding bytes follow this flag because the matrix record is word-aligned: 4 + 724 +
    // 304 = 1032 bytes for the block.
    u8 isValid;
    cal_rgbir_color_matrix_tab_t calColorMatrixTab;
    dynamic_table_t<4> calBlcGainTab;
} cal_rgbir_params_t;

// The geometry block is handed the address of calGdcGridNum and finds the others at fixed distances.
typedef struct {
    u32 calGdcGridNum[4];
    u32 calGdcGridSizeLog2[4];
    u32 calGdclutInitMax[2];
    // Starts 4 + 4 + 2 = 10 words after calGdcGridNum. Resizing or reordering a member of this
    // record changes such distances for the arrays behind it.
    u32 calGdcLut1089[1089];
    u32 calGdcTileLocationInitX[135];
    u32 calGdcTileLocationInitY[240];
    u32 calGdcTileLocation8160[32400];
    u32 calGdcTileSize2040[8160];
    u32 calGdcLutInitMaxS[2];
    u32 calGdcLut1089S[1089];
} cal_gdc_params_t;

#define CAL_PARAMS_RESERVED_WORDS 10

typedef struct {
    version_t calVersion;  // check word kept as stored by the JSON writer
    cal_blc_params_t blc;
    cal_noise_params_t noise;
    cal_lsc_params_t lsc;
    cal_wb_params_t wb;
    cal_ccm_params_t ccm;
    cal_ggc_params_t ggc;
    cal_lnc_params_t lnc;
    cal_dewarp_params_t dewarp;
    cal_cac_params_t cac;
    cal_rgbir_params_t rgbir;
    cal_gdc_params_t gdc;
    u32 reserved[CAL_PARAMS_RESERVED_WORDS];
} calibration_params_t;

// The last offset plus the reserved words: 270996 + 10 * 4 = 271036. The header printer writes
// this same size as the version's check value.
static_assert(sizeof(calibration_params_t) == 271036);
static_assert(offsetof(calibration_params_t, blc) == 16);
static_assert(offsetof(calibration_params_t, noise) == 1280);
static_assert(offsetof(calibration_params_t, lsc) == 17016);
static_assert(offsetof(calibration_params_t, wb) == 54704);
static_assert(offsetof(calibration_params_t, ccm) == 61388);
static_assert(offsetof(calibration_params_t, ggc) == 61832);
static_assert(offsetof(calibration_params_t, lnc) == 72156);
static_assert(offsetof(calibration_params_t, dewarp) == 74280);
static_assert(offsetof(calibration_params_t, cac) == 81080);
static_assert(offsetof(calibration_params_t, rgbir) == 97464);
static_assert(offsetof(calibration_params_t, gdc) == 98496);
static_assert(offsetof(calibration_params_t, reserved) == 270996);
static_assert(sizeof(cal_awb_mesh_t) == 2840);
// The 5 + 2 words in front put the first mesh at byte 28, and the second follows one mesh record
// later: 28 + 2840 = 2868.
static_assert(offsetof(cal_wb_params_t, awbMeshLow) == 28 && offsetof(cal_wb_params_t, awbMeshHigh) == 2868);
static_assert(sizeof(cal_rgbir_params_t) == 1032);
static_assert(sizeof(cal_gdc_params_t) == 172500);
