#pragma once
// The AWB context: one record per camera that every AWB step works on, and the AWB's internal steps.
// Units: gains 256 = 1.0 (R, G, B); chromaticity points (Xr, Yr) in 1/256 log2 units in the plane
// rotated so that Xr runs along the calibration light line; log ratios Q12; lux windows and weights
// 0..256. Light indices 0..6: H, A, TL84, CWF, D65, DF, SHADE.
#include <algorithm>
#include <array>
#include <cmath>

#include "awb20_core.h"
#include "iq_utils.h"
#include "calibration_params.h"
#include "log.h"
#include "tune_params.h"

#define AWB_GRID 32u
#define AWB_BLOCKS 1024u
#define AWB_LIGHT_NUM 7u
#define AWB_ZONE_HIT_NUM 17u      // 0..6 the light areas, 7..16 the detect zones
#define AWB_ZONE_ROWS_MAX 10u     // detect, mislead and extra colour rows processed
#define AWB_VALID_INFO_NUM 8u
#define AWB_CLASS_NONE 15u
#define AWB_MESH_N 15u
#define AWB_GAIN_ONE 256u
// The largest channel gain a manual write takes: the automatic gains' limit, the channel-gain
// range of every built-in tuning (12.0), so a manual balance reaches every light the AWB reaches.
#define AWB_MANUAL_GAIN_MAX 3072u
// The AWB mode word: 1 estimates every frame; 0 (off) and 2 (manual white balance) hold the gains.
#define AWB_MODE_AUTO 1u
#define AWB_LOG2_LUT_SIZE 1025u
#define AWB_POW2_LUT_SIZE 1000u

// Log lines of the AWB: group 3A, module bit AWB.
#define AWB_LOG(level, ...)                                                               \
    do {                                                                                  \
        if (Log_Check_Subgroup_Level(LOG_3A, LOG_3A_GROUP_AWB, (level)))                  \
            Log_Print(LOG_3A, (level), __FILE__, __LINE__, __func__, __VA_ARGS__);        \
    } while (0)
// The same for the lines printed per log mode (every fifth frame in mode 1, every frame in mode 2).
#define AWB_LOG_FRAME(ctx, level, ...)                                                    \
    do {                                                                                  \
        if (Awb_Log_Due(ctx)) AWB_LOG(level, __VA_ARGS__);                                \
    } while (0)

typedef struct awb_gain {
    u32 r;
    u32 g;
    u32 b;
} awb_gain_t;

typedef struct awb_point {
    s16 x;
    s16 y;
} awb_point_t;

typedef struct awb_area {
    s16 left;
    s16 right;
    s16 top;
    s16 bot;
} awb_area_t;

typedef struct awb_valid_info {
    u32 lux;
    u32 whitePointPrc;
    awb_gain_t gain;
} awb_valid_info_t;

typedef struct awb_block_share {
    u8 shared;
    u8 sharedLight;
    u32 weight;
} awb_block_share_t;

typedef struct awb_roi {
    u32 x;
    u32 y;
    u32 w;
    u32 h;
} awb_roi_t;

typedef struct awb_context {
    // Links and identity.
    const cal_wb_params_t *calibWb;
    tune_awb_params_t *pTuning;
    const tune_isp_gain_range_t *pGainRange;
    u8 cid;
    u8 statSkipX;
    u8 statSkipY;
    u8 logMode;
    u8 stable;
    // Frames in a row the stable flag's target has lain beyond its threshold while the flag is on.
    u8 offFrames;
    // Whether the last estimation's calcGain is what the statistics showed: taken from the lights
    // they showed, and not pulled away from those by the history's prediction. Until then the target
    // is not known to make the picture grey, and the gains are not called stable on it. 2: the
    // prediction pulls it from the lights by more than the stable threshold but less than twice it.
    u8 measured;
    // The estimate of the lights the statistics showed in the last estimation (before the history
    // and the grey world are mixed in), and whether they showed any.
    awb_gain_t lightsGain;
    u8 lightsSeen;
    u32 frameN;
    const awb_input_t *pInput;
    const u8 *pStats;
    // OTP correction: the D65, TL84 and A groups.
    awb_gain_t otpGain[3];
    // Mode and cycle.
    u32 awbEnable;
    u32 pendingEnable;
    u8 enablePending;
    u8 shiftBits;
    u8 statShift;
    u8 stageCounter;
    u8 meshState;
    u8 roiChanged;
    u8 lightSourceCount;
    u8 skinRefCount;
    u8 otpValid;
    u8 hdrMode;
    // Colour temperature and lux.
    u16 colorTemp;
    u16 lastLux;
    // Tuning copies.
    u8 awbConvergeStep;
    u8 awbStableRange;
    u8 awbLumaWeightEnable;
    u8 awbManualRoiEnable;
    awb_roi_t tuningRoi;
    u16 awbPrefGainR;
    u16 awbPrefGainB;
    u16 awbLowlightLuxThr;
    u16 awbLowctRgPosThr;
    awb_roi_t roi;
    awb_roi_t reqRoi;
    // Working mesh.
    cal_awb_mesh_t mesh;
    // Gains.
    awb_gain_t defaultGain;
    awb_gain_t prevGain;
    awb_gain_t calcGain;
    awb_gain_t refGain;
    awb_gain_t grayWorldGain;
    awb_gain_t extraColorGain;
    awb_gain_t awbGain;
    awb_gain_t statGain[AWB_LIGHT_NUM];
    awb_gain_t eqvGain[AWB_LIGHT_NUM];
    // Extra colour accumulators.
    u16 extraHitCount;
    u32 totalLightWeight;
    u32 extraZoneCount;
    u32 extraWeightSum;
    // Block maps.
    u8 roiMask[AWB_BLOCKS];
    u8 blockWeight[AWB_BLOCKS];
    u8 blockClass[AWB_BLOCKS];
    // Light statistics.
    u16 normalProb[AWB_LIGHT_NUM];
    u16 zoneHit[AWB_ZONE_HIT_NUM];
    u32 lightWeight[AWB_LIGHT_NUM];
    u32 probHigh;
    u32 probMid;
    u32 probLow;
    u8 otpClass;
    // Per block.
    u32 logRG[AWB_BLOCKS];
    u32 logBG[AWB_BLOCKS];
    u32 extraGrid[4][AWB_MESH_N];  // RG and BG positions of the extra-light grid (room for two)
    u32 log2RGPos[AWB_MESH_N];
    u32 log2BGPos[AWB_MESH_N];
    u32 avgR[AWB_BLOCKS];
    u32 avgG[AWB_BLOCKS];
    u32 avgB[AWB_BLOCKS];
    u32 otpR[AWB_BLOCKS];
    u32 otpG[AWB_BLOCKS];
    u32 otpB[AWB_BLOCKS];
    u16 lumaWeight[AWB_BLOCKS];
    // Chromaticity.
    s16 cosTheta;
    s16 sinTheta;
    s32 rotNorm;
    awb_point_t grayWorldPoint;
    awb_point_t lightSourcePoint[AWB_LIGHT_NUM];
    awb_point_t blockPoint[AWB_BLOCKS];
    awb_point_t lightMean[AWB_LIGHT_NUM];
    awb_area_t baseArea[AWB_LIGHT_NUM];
    awb_area_t area[AWB_LIGHT_NUM];
    // Lux-interpolated tuning rows.
    u32 lightSourceProb[AWB_LIGHT_NUM];
    u32 specialGain[2 * AWB_LIGHT_NUM];
    u32 specialGainWeight[AWB_LIGHT_NUM];
    u32 specialGainWeightEff[AWB_LIGHT_NUM];
    u32 lumaWeightLut[16];
    u32 nonNeutral[9];
    // History, oldest first, and the staging record.
    awb_valid_info_t validInfo[AWB_VALID_INFO_NUM];
    // Records of validInfo taken from estimations since it was seeded (at most AWB_VALID_INFO_NUM):
    // a prediction from a history that still holds a seed is not a measurement.
    u8 validMeasured;
    awb_valid_info_t staging;
    // Event state.
    u8 selDetectZone;
    u8 selPrefZone;
    u8 selMisleadZone;
    u8 selAreaScale;
    u8 selLimitY;
    u8 selExtraColor;
    u8 selShrink;
    u8 manualSetParam;
    u8 sdeWarm;
    u8 sdeCool;
    u8 gainUpdated;
    // Face AWB.
    awb_point_t facePoint;
    awb_point_t darkSkinPoint[AWB_LIGHT_NUM];
    awb_point_t lightSkinPoint[AWB_LIGHT_NUM];
    awb_point_t faceTargetPoint[AWB_LIGHT_NUM];
    awb_point_t faceTargetXY;
    awb_point_t faceNeutralXY;
    awb_point_t faceShiftXY;
    u8 nearestTarget;
    u8 predictLight;
    u8 faceSizeProb;
    u16 faceProb;
    u32 nearestTargetDist;
    u32 maxFaceSize;
    u32 faceInCount;
    u32 faceOutCount;
    u16 targetWeight[AWB_LIGHT_NUM];
    u16 faceLightProb[AWB_LIGHT_NUM];
    awb_gain_t faceGain;
    tune_face_awb_param_t faceAwbParam;
    // Block geometry.
    u32 pixelsPerBlock;
    u8 lumaLutSize;
    u16 lumaLutStep;
    awb_area_t shrunkArea[AWB_LIGHT_NUM];
    awb_block_share_t blockShare[AWB_BLOCKS];
    // The AWB block used when the node has none, so every step has one to read.
    tune_awb_params_t defaultTuning;
} awb_context_t;

// ---- Tables (awb20_core.cpp) ----

namespace awb_detail {
// Natural logarithm and exponential good to double precision, for the tables built at compile time.
constexpr double Ln(double x)
{
    // x = m * 2^k with m in [1, 2); ln(m) = 2 atanh((m - 1) / (m + 1)).
    int k = 0;
    while (x >= 2.0) {
        x /= 2.0;
        k++;
    }
    const double z = (x - 1.0) / (x + 1.0);
    const double z2 = z * z;
    double term = z, sum = 0.0;
    for (int n = 1; n < 80; n += 2) {
        sum += term / n;
        term *= z2;
    }
    constexpr double ln2 = 0.69314718055994530942;
    return 2.0 * sum + k * ln2;
}
constexpr double Exp(double x)
{
    double term = 1.0, sum = 1.0;
    for (int n = 1; n < 60; n++) {
        term *= x / n;
        sum += term;
    }
    return sum;
}
constexpr u32 Round_Nearest(double v) { return static_cast<u32>(v + 0.5); }
constexpr std::array<u32, AWB_LOG2_LUT_SIZE> Make_Log2_Lut()
{
    std::array<u32, AWB_LOG2_LUT_SIZE> t{};
    constexpr double ln2 = 0.69314718055994530942;
    for (u32 i = 1; i < AWB_LOG2_LUT_SIZE; i++) t[i] = Round_Nearest(4096.0 * Ln(static_cast<double>(i)) / ln2);
    return t;
}
constexpr std::array<u32, AWB_POW2_LUT_SIZE> Make_Pow2_Lut()
{
    std::array<u32, AWB_POW2_LUT_SIZE> t{};
    constexpr double ln2 = 0.69314718055994530942;
    for (u32 i = 0; i < AWB_POW2_LUT_SIZE; i++) t[i] = Round_Nearest(4096.0 * Exp(ln2 * i / 1000.0));
    return t;
}
}  // namespace awb_detail

// 4096 x log2(i) for i = 1..1024 (entry 0 is 0) and 4096 x 2^(i / 1000), rounded to nearest.
inline constexpr std::array<u32, AWB_LOG2_LUT_SIZE> LOG2_LUT = awb_detail::Make_Log2_Lut();
inline constexpr std::array<u32, AWB_POW2_LUT_SIZE> POW2_LUT = awb_detail::Make_Pow2_Lut();

// ---- Helpers shared by the units ----

// True when a line logged "per log mode" is due this frame.
inline bool Awb_Log_Due(const awb_context_t *ctx)
{
    return (ctx->logMode == 1 && ctx->frameN % 5 == 0) || ctx->logMode == 2;
}
inline bool Awb_In_Area(awb_point_t p, const awb_area_t &a)
{
    return a.left <= p.x && p.x <= a.right && a.bot <= p.y && p.y <= a.top;
}
// The 0..256 window weight of v for a low, high, buffer triple (lux or green level).
u32 AWB_Window_Weight(u32 v, u32 low, u32 high, u32 buf);
// A table's valid rows, limited to its 15.
template <typename T>
u32 Awb_Rows(const T &table)
{
    return table.validSize < DYNAMIC_TABLE_ROWS ? table.validSize : DYNAMIC_TABLE_ROWS;
}
// A parameter word of a row, as the unsigned word the steps compute with.
template <typename T>
u32 Awb_Param(const T &table, u32 row, u32 col)
{
    return static_cast<u32>(table.rows[row].params[col]);
}
// Parameters of a lux-keyed table at `lux`, interpolated between the bracketing rows.
template <typename T>
void Awb_Table_At(u32 *dst, const T &table, u32 lux)
{
    Calculate_Dynamic_Parameters_3A(dst, reinterpret_cast<const u32 *>(&table), T::paramCount, lux, 1);
}
s16 Awb_S16(s32 v);
u32 Awb_Div_Round(u32 num, u32 den);  // (num + den / 2) / den, the half left out on overflow

void AWB_Default_Tuning(tune_awb_params_t *t);
void AWB_Calc_Lightsource_Area(awb_context_t *ctx);
void AWB_Get_OTP_Gain(awb_context_t *ctx);

// ---- Statistics and chromaticity (awb20_stats.cpp) ----
void Rgb_To_Xryr(const awb_context_t *ctx, u32 r, u32 g, u32 b, awb_point_t *point);
void Rgb_To_Xryr_and_Ratio(const awb_context_t *ctx, u32 r, u32 g, u32 b, awb_point_t *point, u32 *ratioRG,
                           u32 *ratioBG);
void AWB_Statistic_Process(awb_context_t *ctx);
void AWB_Statistic_Calc_Mesh_Weight(awb_context_t *ctx);
s32 AWB_Set_ROI(awb_context_t *ctx);

// ---- Calculation cycle (awb20_calc.cpp) ----
void AWB_Calculation(awb_context_t *ctx);
void AWB_Refresh_Mesh_Positions(awb_context_t *ctx);
void AWB_Statistics_Stage(awb_context_t *ctx);
void AWB_Block_Weight_Stage(awb_context_t *ctx);
void AWB_Estimation_Stage(awb_context_t *ctx);
void AWB_Limit_Statistics(awb_context_t *ctx);
void AWB_Gray_World(awb_context_t *ctx);
void AWB_Detect_Color_Zone(awb_context_t *ctx);
void AWB_Mislead_Color_Zone(awb_context_t *ctx);
void AWB_Shrink_Classify(awb_context_t *ctx);
void AWB_Light_Mean(awb_context_t *ctx);
void AWB_Pref_Color_Zone(awb_context_t *ctx);
u16 AWB_Color_Temperature(const awb_context_t *ctx, const awb_gain_t &gain);
void AWB_Enqueue_Valid_Info(awb_context_t *ctx);
void AWB_Apply_Pref_Gain(awb_context_t *ctx);

// ---- Gains (awb20_gain.cpp) ----
void Gain_Normalize(awb_gain_t *gain);
void Xryr_To_Gain(s16 cosTheta, s16 sinTheta, s32 rotNorm, s16 x, s16 y, awb_gain_t *gain);
u32 AWB_Pow2_Gain(s32 m);
void AWB_Extra_Color_Zone(awb_context_t *ctx);
void AWB_Mix_Light_Source_Gain(awb_context_t *ctx);
void AWB_Mix_Multi_Domain_Gain(awb_context_t *ctx);
void AWB_Update_Channel_Gain(awb_context_t *ctx);

// ---- Face AWB (awb20_face.cpp) ----
void AWB_Calc_Face_Reference_Point(awb_context_t *ctx);
void AWB_Face_Statistics(awb_context_t *ctx);
void AWB_Face_Predict(awb_context_t *ctx);
