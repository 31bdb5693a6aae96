#include "iq_rows.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "cac/cac20/isp_cac20.h"
#include "camera_module.h"
#include "gdc/gdc20/isp_gdc20_lut.h"
#include "iq_utils.h"
#include "isp/sim_impair.h"
#include "sensor/sim_sensor_module.h"

namespace {

struct json_deleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using json_ptr = std::unique_ptr<cJSON, json_deleter>;

cJSON *Item(cJSON *o, const char *key) { return cJSON_GetObjectItemCaseSensitive(o, key); }

constexpr u32 k_pceSampleLimit = 0x100000u;  // the local contrast's histogram holds fewer samples
constexpr u32 k_pceMaxSkip = 7u;             // 3-bit skip fields

// Where the values come from. No measured tuning exists for these modules, so the rows are the
// starting points of a tuning by rule, on the total gain (1024 = 1x) at 1x, 4x, 16x and 64x:
// - noise levels (the noise-profile, luma-noise and threshold levels of YNR, CNR, RTNR, YTNR) are
//   the sensor's noise in 10-bit codes (12-bit for RTNR's raw domain): shot and read noise grow
//   as the square root of the gain, so each level doubles from one row to the next (4x);
// - strengths start moderate (a global strength of 64..96 of 256, the 8th weight row, half the
//   UV blend) and rise with the gain toward the full strength the noise at 64x calls for, the
//   neighbourhood weight row widening by two rows per step;
// - sharpening's strengths fall with the gain (a quarter of the 1x strength at 64x) while its
//   noise-frequency coring doubles per row, so high gain sharpens edges and not the noise; the 1x
//   strengths, both stages together (1024 = 1.0), are 1.75 where the luma rises above its local
//   mean and 1.25 where it falls below (1024 + 768 and 768 + 512): measured on the simulated
//   board, twice the 0.875 and 0.625 first tried, which narrowed the lens's edge (blur sigma 0.8
//   sensor pixels) by less than an eighth; the DLTI clips at 64 codes keep its overshoot within 16
//   8-bit codes;
// - the local contrast runs at half strength (hist alpha 8 of 16) up to 4x and falls to 4 at 64x,
//   where stretching the shadows would mostly show their noise; its histogram skips are the least
//   that keep every mode's frame below the histogram's sample limit (Iq_Pce_Skips);
// - curve segments (the Mid and End step codes) put the knees at 64 and 128 codes of the 10-bit
//   axis (256 and 512 of RTNR's 12-bit one), where the noise of a dark and a mid grey lies.
// Measured on the simulated board's imx415 with its default lens and sensor (tests/e2e/impairments,
// ShippedIqRowsE2e: the colour checker with PCE bypassed; the noise of its neutral 5 patch in 8-bit
// luma codes and the 10-90 % width of its neutral 6.5 patch's left edge, these rows against every
// noise-reduction and sharpening row at 0):
// - unity gain: noise 1.09 against 2.32; edge 1.97 against 2.38 pixels, overshoot 13 % of the step;
// - 11.3x (the sensor's highest analogue gain): noise 1.31 against 8.77; edge 2.13 against 2.39
//   pixels, overshoot 8 %.
// The first sharpening strengths gave 2.14 and 2.26 pixels (overshoot 7 % and 3 %).
constexpr int k_rows = 4;
constexpr int k_gain[k_rows] = {1024, 4096, 16384, 65536};

struct table_rows_t {
    const char *module, *table;
    std::vector<std::vector<int>> rows;  // one per gain, or one for all
    std::vector<int> gains{};            // the rows' own gains (empty: k_gain)
};

// The defect-pixel correction's rows, from the default board's sensor (its description's noise,
// pedestal and stuck pixels, read from the board's own defaults so the two cannot drift apart): its
// defects are single pixels stuck at full scale or at 0, far off any neighbourhood. The block is
// keyed by the total gain, but it works on the raw image ahead of the ISP's digital gain: up to the
// sensor's highest analogue gain (IQ_TOP_ANALOG_GAIN) the sensor gives the whole gain, beyond it the
// ISP gives the rest d = gain / top, and the signal at the block is d times smaller than the
// picture's. Each row's thresholds follow that signal, at the row's analogue gain a:
// - 5 times the sensor's noise at half scale of the picture (512 / d codes above black at the
//   block), in 12-bit codes 4 sqrt(s c a + (readNoise c a)^2 + adcNoise^2) (c = 1023 / fullWell),
//   for the median and distance thresholds, 3 and 2 times it for the division and the spread mask;
// - but at most half of what a dead pixel departs from the scene's mean grey at the block: the
//   pedestal and the level the AE brings a flat card's mean to (IQ_DPC_SIGNAL), over d. Beyond the
//   top analogue gain that is the lower bound: at the ISP's 4x (0.005 of the default scene's light)
//   a card's mean lies some 16 codes above the pedestal of 50 at the block, and a dead pixel departs
//   4 x 66 from it, where 5 times the noise at half scale would be 411.
// A found defect takes its neighbours' value whole (interpolation alpha 256). The noise profile's
// gain and offset give the detector the noise at the row's analogue gain (1024 = 1.0; the offset the
// read noise). Green equalisation stays off (the board's two greens match). The rows: 1x, 4x, the
// top analogue gain, then the ISP's gain at 1.41, 2, 2.83 and 4 times it (the tuning's largest
// digital gain) and 64x.
// IntplAlpha, DivSlp, DivThr, StdevMaskThr, DpDisThr, CurMedThr, GeStr, GeThr, GeSen, GeSlope, NpGain,
// NpOffset, QelMultThrA, QelMultThrB, QelBlcR, QelBlcGr, QelBlcGb, QelBlcB
std::vector<int> Dpc_Gains()
{
    const int top = IQ_TOP_ANALOG_GAIN;
    return {1024, 4096, top, top * 1448 / 1024, top * 2, top * 2896 / 1024, top * 4, 65536};
}

std::vector<std::vector<int>> Dpc_Rows()
{
    const sim_impair_cfg_t sensor{};  // the default board's sensor
    const double c = 1023.0 / sensor.fullWell;
    const double pedestal = Sim_Sensor_Module("imx415").pedestal;
    std::vector<std::vector<int>> rows;
    for (const int gain : Dpc_Gains()) {
        const double a = std::min(gain, IQ_TOP_ANALOG_GAIN) / 1024.0;
        const double d = gain / (a * 1024.0);
        const double sigma =
            4.0 * std::sqrt(512.0 / d * c * a + std::pow(sensor.readNoise * c * a, 2) + sensor.adcNoise * sensor.adcNoise);
        const double dead = 4.0 * (pedestal + IQ_DPC_SIGNAL / d);
        auto times = [&](double k) { return static_cast<int>(std::min(4095L, std::lround(std::min(k * sigma, dead / 2)))); };
        const int read = static_cast<int>(std::lround(4.0 * std::hypot(sensor.readNoise * c * a, sensor.adcNoise)));
        rows.push_back({256, 1024, times(3), times(2), times(5), times(5), 0, 0, 0, 0,
                        static_cast<int>(std::lround(1024 * std::sqrt(a))), read, 0, 0, 0, 0, 0, 0});
    }
    return rows;
}

// The black level's rows: the sensor's pedestal (10-bit codes, sim_sensor_module.h) on the 20-bit
// scale, the same for R, Gr, Gb and B and at every gain (the pedestal is the read-out's, not the
// signal's); the other sixteen words are unused.
std::vector<std::vector<int>> Blc_Rows(const std::string &model)
{
    const int level = static_cast<int>(Sim_Sensor_Module(model.c_str()).pedestal * 1024u);
    std::vector<int> row(20, 0);
    for (int k = 0; k < 4; ++k) row[k] = level;
    return {row};
}

std::vector<table_rows_t> Tables(std::pair<u32, u32> skips, const std::string &model)
{
    const int h = static_cast<int>(skips.first), v = static_cast<int>(skips.second);
    return {
        {"blc", "blcGainInterpTab", Blc_Rows(model)},
        {"ynr", "ynrSwitchTab", {{7, 8, 7, 8}}},
        // SadGain, MotionR, NpOffset, NpR1-3, SadGainFreqOffset, SadGainFreqR1-3, GlbStr, NlmTable
        {"ynr", "ynrInterpTab",
         {{64, 1024, 0, 8, 12, 16, 0, 128, 96, 64, 32, 6},
          {96, 1024, 0, 16, 24, 32, 0, 160, 128, 96, 32, 8},
          {128, 1024, 0, 32, 48, 64, 0, 192, 160, 128, 40, 10},
          {160, 1024, 0, 64, 96, 128, 0, 224, 192, 160, 80, 12}}},
        {"cnr", "cnrSwitchTab", {{7, 8, 6, 7, 7, 8, 7, 8, 7, 8}}},
        // MotionNoiseGain, LumaNoiseOffset, Y1-3, RfiltSatOffset, Y1-3, RfiltDiffOffset, Y1-3,
        // GaussNoiseOffset, GaussNoiseGain, UvdiffSft, UvBlendOffset, Y1-3, FcSupOffset, Y1-3
        {"cnr", "cnrInterpTab",
         {{1024, 0, 8, 12, 16, 0, 128, 128, 128, 0, 128, 128, 128, 16, 1024, 2, 0, 128, 160, 192, 0, 64, 64, 64},
          {1024, 0, 16, 24, 32, 0, 160, 160, 160, 0, 160, 160, 160, 32, 1024, 2, 0, 160, 192, 224, 0, 96, 96, 96},
          {1024, 0, 32, 48, 64, 0, 192, 192, 192, 0, 192, 192, 192, 64, 1024, 2, 0, 192, 224, 256, 0, 128, 128, 128},
          {1024, 0, 64, 96, 128, 0, 224, 224, 224, 0, 224, 224, 224, 128, 1024, 2, 0, 224, 256, 256, 0, 160, 160, 160}}},
        {"rnr", "rnrGainSwitchTab", {{9, 10, 9, 10, 9, 10}}},
        // NpGain, NpOffsetOffset, R1-3, FreNoiseR, NlmFreqLayerOffset, R1-3, MontionOffset,
        // MotNr3dR1-3, MotNr2dR1-3, RegModuMvBlendStr, GlbStr, PryNoiseR0-1, SqrtRatio, NlmTable,
        // DirPyrR1-3, StableMotStage1, Slope1, Stage2, Slope2, StableMotR1-3
        {"rnr", "rnrGainInterpTab",
         {{1024, 0, 32, 48, 64, 1024, 0, 1024, 1024, 1024, 0, 64, 128, 192, 192, 128, 64, 128, 24, 1024, 1024, 16, 8,
           256, 256, 256, 0, 6, 0, 6, 0, 0, 0},
          {1024, 0, 64, 96, 128, 1024, 0, 1024, 1024, 1024, 0, 64, 128, 192, 192, 128, 64, 128, 24, 1024, 1024, 16, 10,
           256, 256, 256, 0, 6, 0, 6, 0, 0, 0},
          {1024, 0, 128, 192, 256, 1024, 0, 1024, 1024, 1024, 0, 64, 128, 192, 192, 128, 64, 128, 32, 1024, 1024, 16,
           12, 256, 256, 256, 0, 6, 0, 6, 0, 0, 0},
          {1024, 0, 256, 384, 512, 1024, 0, 1024, 1024, 1024, 0, 64, 128, 192, 192, 128, 64, 128, 64, 1024, 1024, 16,
           14, 256, 256, 256, 0, 6, 0, 6, 0, 0, 0}}},
        {"tnr", "tnrSwitchTab", {{7, 8, 7, 8, 6, 7, 1}}},
        // GlbNoiseLumOffset, R1-3, GlbNoiseFreqOffset, R1-3, Nr2dThrY, Nr2dThrC, Nr2dGradSlope,
        // MotionOffset, YNR2DR1-3, CNR2DR1-3, YNR3DR1-3, CNR3DR1-3, MotrefRegmvStr, RegModuSumThr,
        // RegModuMotThr, GlbStr
        {"tnr", "tnrInterpTab",
         {{0, 8, 12, 16, 0, 128, 128, 128, 16, 16, 64, 0, 64, 128, 192, 64, 128, 192, 192, 128, 64, 192, 128, 64, 128,
           64800, 50, 64},
          {0, 16, 24, 32, 0, 128, 128, 128, 32, 32, 64, 0, 64, 128, 192, 64, 128, 192, 192, 128, 64, 192, 128, 64, 128,
           64800, 50, 96},
          {0, 32, 48, 64, 0, 128, 128, 128, 64, 64, 64, 0, 64, 128, 192, 64, 128, 192, 192, 128, 64, 192, 128, 64, 128,
           64800, 50, 128},
          {0, 64, 96, 128, 0, 128, 128, 128, 128, 128, 64, 0, 64, 128, 192, 64, 128, 192, 192, 128, 64, 192, 128, 64,
           128, 64800, 50, 160}}},
        {"lsh", "lshSwitchTab", {{8, 9, 7, 8, 6, 7, 0, 7, 8, 8, 9, 0, 7, 8, 7, 8, 7, 8}}},
        // MotionR, LumOffset, LumY1-3, EdgeNlmSlp, EdgeN2wNormR, EdgeThinOffset, Y1-3, NrFreqOffset,
        // Y1-3, NegStr1, PosStr1, DetailNwAlpha, DetailNrR, DetailFreqOffset, Y1-3, DetailLumOffset,
        // Y1-3, NegStr2, PosStr2, DltiPosOffset, Y1-3, DltiNegOffset, Y1-3, TextureEnhOffset, Y1-3,
        // EdgeThickness, NlmTable
        {"lsh", "lshInterpTab",
         {{256, 0, 256, 512, 384, 1024, 1024, 0, 128, 128, 128, 0, 48, 56, 64, 768, 1024, 128, 1024, 0, 512, 512, 512, 0,
           512, 1024, 768, 512, 768, 0, 64, 64, 64, 0, 64, 64, 64, 0, 64, 96, 128, 128, 12},
          {256, 0, 256, 512, 384, 1024, 1024, 0, 128, 128, 128, 0, 16, 32, 48, 576, 768, 128, 1024, 0, 384, 384, 384, 0,
           512, 1024, 768, 384, 576, 0, 64, 64, 64, 0, 64, 64, 64, 0, 48, 72, 96, 128, 12},
          {256, 0, 256, 512, 384, 1024, 1024, 0, 128, 128, 128, 0, 24, 40, 64, 576, 768, 128, 1024, 0, 256, 256, 256, 0,
           512, 1024, 768, 384, 576, 0, 64, 64, 64, 0, 64, 64, 64, 0, 32, 48, 64, 128, 12},
          {256, 0, 256, 512, 384, 1024, 1024, 0, 128, 128, 128, 0, 32, 48, 80, 384, 512, 128, 1024, 0, 128, 128, 128,
           0, 512, 1024, 768, 256, 384, 0, 64, 64, 64, 0, 64, 64, 64, 0, 16, 24, 32, 128, 12}}},
        // Defect-pixel correction on, green equalisation off: dpcByp, GeEn, QelMultNrEn.
        {"dpc", "dpcGainSwitchTab", {{0, 0, 0}}},
        {"dpc", "dpcGainInterpTab", Dpc_Rows(), Dpc_Gains()},
        // LocalWtMin, Max, ManualAlphaMin, Max, HistAlpha, Saturation, Thr1, Thr2, Res1, Res2, HSkip,
        // VSkip, Zmax, Zmin, SmoothTimes
        {"pce", "pceInterpTab",
         {{6, 10, 16, 16, 8, 0, 16, 4095, 0, 0, h, v, 2048, 512, 2},
          {6, 10, 16, 16, 8, 0, 16, 4095, 0, 0, h, v, 2048, 512, 2},
          {6, 10, 16, 16, 6, 0, 16, 4095, 0, 0, h, v, 2048, 512, 2},
          {6, 10, 16, 16, 4, 0, 16, 4095, 0, 0, h, v, 2048, 512, 3}}},
    };
}

bool Replace_Table(cJSON *isp, const table_rows_t &t, std::string *error)
{
    cJSON *tab = Item(Item(isp, t.module), t.table);
    if (tab == nullptr || Item(tab, "tab") == nullptr) {
        *error = std::string("no ispParams.") + t.module + "." + t.table;
        return false;
    }
    cJSON *rows = cJSON_CreateArray();
    for (size_t r = 0; r < t.rows.size(); ++r) {
        cJSON *row = cJSON_CreateObject();
        cJSON_AddNumberToObject(row, "region", !t.gains.empty() ? t.gains[r] : (t.rows.size() == 1 ? k_gain[0] : k_gain[r]));
        cJSON_AddItemToObject(row, "params", cJSON_CreateIntArray(t.rows[r].data(), static_cast<int>(t.rows[r].size())));
        cJSON_AddItemToArray(rows, row);
    }
    cJSON_ReplaceItemInObjectCaseSensitive(tab, "validSize", cJSON_CreateNumber(static_cast<double>(t.rows.size())));
    cJSON_ReplaceItemInObjectCaseSensitive(tab, "tab", rows);
    return true;
}

void Set_Array(cJSON *o, const char *key, const u32 *v, size_t n)
{
    std::vector<int> ints(v, v + n);
    cJSON_ReplaceItemInObjectCaseSensitive(o, key, cJSON_CreateIntArray(ints.data(), static_cast<int>(ints.size())));
}

// The geometry grid of the native size, loaded the way a rebuild at the native size loads it
// (renormalised, packed), with the tile windows it maps. Where it comes from: the default
// simulated board's lens (docs/simulated-board.md, read from the board's own description so the
// two cannot drift apart) pictures a scene point at radius r from the frame's centre (normalised to
// the half-diagonal) at r (1 + k1 r^2 + k2 r^4), k1 = -0.05 and k2 = 0: a barrel. The engine takes,
// for each output pixel, the source position it names; so the corrected pixel at radius r takes
// the picture at that pictured radius: the knot on layout lines (x, y) names the centre plus its
// offset times 1 + k1 r^2 + k2 r^4. That is the grid at the nominal strength (32, the calibration's
// grid as it stands); the neutral grid the strength blends toward (strength 0) is the identity,
// every knot naming its own place.
bool Gdc_Grid(cJSON *gdc, double k1, double k2, std::string *error)
{
    gdc20_axis_t ax{}, ay{};
    if (GDC20_Axis_Layout(IQ_GDC_NATIVE_W, &ax) != RET_OK || GDC20_Axis_Layout(IQ_GDC_NATIVE_H, &ay) != RET_OK) {
        *error = "no grid layout for the native size";
        return false;
    }
    const u32 nLx = static_cast<u32>(ax.nL), nSx = static_cast<u32>(ax.nS);
    const u32 nLy = static_cast<u32>(ay.nL), nSy = static_cast<u32>(ay.nS);
    s32 NX[GDC20_KNOTS], NY[GDC20_KNOTS];
    GDC20_Axis_Lines(nLx, nSx, ax.l + 1u, ax.l, ax.cw, NX);
    GDC20_Axis_Lines(nLy, nSy, ay.l + 1u, ay.l, ay.cw, NY);
    // The calibration arrays from calGdcGridNum on, in their layout order.
    std::vector<u32> cal(GDC20_CAL_TILE_SIZE + 8160u, 0u);
    const u32 gridNum[4] = {nLx, nSx, nLy, nSy};
    const u32 sizeLog2[4] = {ax.l + 1u, ax.l, ay.l + 1u, ay.l};
    std::copy(gridNum, gridNum + 4, cal.begin() + GDC20_CAL_GRID_NUM);
    std::copy(sizeLog2, sizeLog2 + 4, cal.begin() + GDC20_CAL_SIZE_LOG2);
    const u32 xp = static_cast<u32>(NX[GDC20_KNOTS - 1u]), yp = static_cast<u32>(NY[GDC20_KNOTS - 1u]);
    cal[GDC20_CAL_INIT_MAX] = xp * 16u;
    cal[GDC20_CAL_INIT_MAX + 1u] = yp * 16u;
    for (u32 i = 0; i < GDC20_KNOTS; ++i)
        for (u32 j = 0; j < GDC20_KNOTS; ++j) {
            double sx = 0, sy = 0;
            Iq_Gdc_Source(k1, k2, NX[j] - (ax.cw - IQ_GDC_NATIVE_W) / 2.0, NY[i] - (ay.cw - IQ_GDC_NATIVE_H) / 2.0, &sx, &sy);
            // Back on the covered extent's lines, in the packing's unit (xp / 2048 pixels).
            const double ux = (sx + (ax.cw - IQ_GDC_NATIVE_W) / 2.0) * 2048.0 / xp;
            const double uy = (sy + (ay.cw - IQ_GDC_NATIVE_H) / 2.0) * 2048.0 / yp;
            cal[GDC20_CAL_LUT + GDC20_KNOTS * i + j] = (static_cast<u32>(std::clamp(std::lround(ux), 0L, 2047L)) << 11) +
                                                       static_cast<u32>(std::clamp(std::lround(uy), 0L, 2047L));
        }
    // The neutral grid as a rebuild at strength 0 loads it, then the grid at the nominal strength
    // as a rebuild at the native size loads it.
    u32 img[GDC20_IMG_WORDS] = {};
    img[GDC20_Img_Index(GDC20_REG_FRAME)] = IQ_GDC_NATIVE_H | (IQ_GDC_NATIVE_W << 16);
    if (GDC20_Rebuild_Grid(img, 0u, IQ_GDC_NATIVE_W, IQ_GDC_NATIVE_H, IQ_GDC_NATIVE_W, IQ_GDC_NATIVE_H, cal.data(), nullptr) !=
        RET_OK) {
        *error = "the neutral grid does not rebuild";
        return false;
    }
    const u32 neutralScales[2] = {g_updated_params[GDC20_GS_SCALE_X], g_updated_params[GDC20_GS_SCALE_Y]};
    const std::vector<u32> neutral(g_updated_params, g_updated_params + GDC20_LUT_SIZE);
    if (GDC20_Rebuild_Grid(img, 32u, IQ_GDC_NATIVE_W, IQ_GDC_NATIVE_H, IQ_GDC_NATIVE_W, IQ_GDC_NATIVE_H, cal.data(),
                           nullptr) != RET_OK) {
        *error = "the grid does not rebuild";
        return false;
    }
    auto tiles = std::make_unique<gdc20_tiles_t>();
    if (GDC20_Compute_Tiles(img, IQ_GDC_NATIVE_W, IQ_GDC_NATIVE_H, tiles.get()) != RET_OK) {
        *error = "no tile windows for the grid";
        return false;
    }
    const u32 scales[2] = {g_updated_params[GDC20_GS_SCALE_X], g_updated_params[GDC20_GS_SCALE_Y]};
    std::vector<u32> loc(32400u, 0u), size(8160u, 0u);
    for (u32 ty = 0; ty < GDC20_MAX_TILES_Y; ++ty)
        for (u32 tx = 0; tx < GDC20_MAX_TILES_X; ++tx) loc[ty * GDC20_MAX_TILES_X + tx] = tiles->loc[ty][tx];
    for (u32 ry = 0; ry < (GDC20_MAX_TILES_Y + 1u) / 2u; ++ry)
        for (u32 rx = 0; rx < GDC20_MAX_TILES_X / 2u; ++rx) size[ry * (GDC20_MAX_TILES_X / 2u) + rx] = tiles->size[ry][rx];
    Set_Array(gdc, "calGdcGridNum", gridNum, 4);
    Set_Array(gdc, "calGdcGridSizeLog2", sizeLog2, 4);
    Set_Array(gdc, "calGdclutInitMax", scales, 2);
    Set_Array(gdc, "calGdcLut1089", g_updated_params, GDC20_LUT_SIZE);
    Set_Array(gdc, "calGdcTileLocationInitX", tiles->rowX, GDC20_MAX_TILES_Y);
    Set_Array(gdc, "calGdcTileLocationInitY", tiles->colY, GDC20_MAX_TILES_X);
    Set_Array(gdc, "calGdcTileLocation8160", loc.data(), loc.size());
    Set_Array(gdc, "calGdcTileSize2040", size.data(), size.size());
    Set_Array(gdc, "calGdcLutInitMaxS", neutralScales, 2);
    Set_Array(gdc, "calGdcLut1089S", neutral.data(), GDC20_LUT_SIZE);
    return true;
}

// The chromatic-aberration table. Where it comes from: the default simulated board's lens (its
// description's lateralCaRed and lateralCaBlue, read from the board's own defaults so the two
// cannot drift apart) images red and blue further out than green in proportion to the distance
// from the frame's centre, by those many sensor pixels at a corner; the correction memory holds a
// word per 64-pixel block of the grid the block lays centred over the raw image (ISP_CAC20_Grid),
// row by row, the shift of red and blue it takes back in sixteenths of a pixel (red x bits 7-0,
// red y 15-8, blue x 23-16, blue y 31-24, signed). So each block's word is the lens's shift at the
// block's centre, rounded to a sixteenth; the rest of the memory is 0. The grid's across count
// depends on the raw width, and the table serves one layout: it is laid for the default board's
// stream, IQ_CAC_W x IQ_CAC_H (other sizes read it with another row length; not settled here).
s8 Cac_Field(double shift) { return static_cast<s8>(std::clamp(std::lround(shift * 16.0), -128L, 127L)); }

void Cac_Table(cJSON *cac, double red, double blue)
{
    std::vector<u32> table(ISP_CAC20_TABLE_SIZE, 0u);
    const u32 gx = ISP_CAC20_Grid(IQ_CAC_W), gy = ISP_CAC20_Grid(IQ_CAC_H);
    const u32 across = gx & 0xFFu, down = gy & 0xFFu, ox = gx >> 8 & 0xFFu, oy = gy >> 8 & 0xFFu;
    for (u32 by = 0; by < down; ++by)
        for (u32 bx = 0; bx < across; ++bx) {
            double rx = 0, ry = 0, bx_ = 0, by_ = 0;
            Iq_Cac_Lens_Shift(red, blue, 64.0 * bx - ox + 32.0, 64.0 * by - oy + 32.0, &rx, &ry, &bx_, &by_);
            table[by * across + bx] = static_cast<u8>(Cac_Field(rx)) | static_cast<u32>(static_cast<u8>(Cac_Field(ry))) << 8 |
                                      static_cast<u32>(static_cast<u8>(Cac_Field(bx_))) << 16 |
                                      static_cast<u32>(static_cast<u8>(Cac_Field(by_))) << 24;
        }
    Set_Array(cac, "calCac", table.data(), table.size());
}

// The lens-shading meshes. Where they come from: the default simulated board's lens (its
// description's vignetting, read from the board's own defaults so the two cannot drift apart) lets
// through 1 / (1 + k r^2)^2 of the centre's light at radius r (1 at a corner of the 16:9 frame, k so
// a corner gets the vignetting share), the same in every colour. The meshes hold 32 x 32 nodes
// spread evenly over the image (node i at i / 31 of the width), each the gain that takes the fall-off
// there back, in the calibration's mesh scale (8 - scale fraction bits). The fall-off is grey, so
// the R, G and B meshes are one, and one for every light (High, Mid, Low).
bool Lsc_Meshes(cJSON *lsc, double vignetting, std::string *error)
{
    const cJSON *scaleItem = Item(lsc, "calLscMeshScale");
    if (!cJSON_IsNumber(scaleItem) || scaleItem->valueint < 0 || scaleItem->valueint > 8) {
        *error = "no lsc.calLscMeshScale of 0 to 8";
        return false;
    }
    const double unit = std::ldexp(1.0, 8 - scaleItem->valueint);
    const double k = 1.0 / std::sqrt(vignetting) - 1.0;
    std::vector<u32> mesh(IQ_LSC_MESH_SIDE * IQ_LSC_MESH_SIDE);
    for (u32 j = 0; j < IQ_LSC_MESH_SIDE; ++j)
        for (u32 i = 0; i < IQ_LSC_MESH_SIDE; ++i) {
            const double d = 1.0 + k * Iq_Lsc_Radius2(i / (IQ_LSC_MESH_SIDE - 1.0), j / (IQ_LSC_MESH_SIDE - 1.0));
            mesh[j * IQ_LSC_MESH_SIDE + i] = static_cast<u32>(std::clamp(std::lround(unit * d * d), 0L, 255L));
        }
    for (const char *light : {"High", "Mid", "Low"})
        for (const char *c : {"R", "G", "B"}) {
            const std::string key = std::string("calLscMeshLut") + c + light;
            if (Item(lsc, key.c_str()) == nullptr) {
                *error = "no lsc." + key;
                return false;
            }
            Set_Array(lsc, key.c_str(), mesh.data(), mesh.size());
        }
    return true;
}

// The colour matrix that takes the sensor's crosstalk back (sim_sensor_module.h): its inverse,
// 1024 = 1.0, each row summing to 1024 as the crosstalk's rows sum to 1 (a grey stays grey), in the
// calibration's sign-and-magnitude form. One matrix for every light: the crosstalk is the sensor's.
bool Ccm_Matrix(cJSON *ccm, const std::string &model, std::string *error)
{
    cJSON *tab = Item(ccm, "calColorMatrixTab");
    cJSON *rows = Item(tab, "calColorMatrix");
    if (!cJSON_IsArray(rows) || cJSON_GetArraySize(rows) < 1) {
        *error = "no ccm.calColorMatrixTab.calColorMatrix";
        return false;
    }
    double m[9];
    Sim_Sensor_Crosstalk_Matrix(Sim_Sensor_Module(model.c_str()).crosstalk, m);
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    const double inv[9] = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
                           (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
                           (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                           (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
                           (m[0] * m[4] - m[1] * m[3]) / det};
    int codes[9];
    for (int r = 0; r < 3; ++r) {
        int v[3];
        for (int c = 0; c < 3; ++c) v[c] = static_cast<int>(std::lround(1024.0 * inv[3 * r + c]));
        v[r] = 1024 - (v[0] + v[1] + v[2] - v[r]);  // the diagonal takes the rounding
        for (int c = 0; c < 3; ++c) codes[3 * r + c] = v[c] < 0 ? 8192 - v[c] : v[c];
    }
    cJSON_ReplaceItemInArray(rows, 0, cJSON_CreateIntArray(codes, 9));
    cJSON_ReplaceItemInObjectCaseSensitive(tab, "validRowSize", cJSON_CreateNumber(1));
    return true;
}

// The calibration's black level: the tuning's rows (Blc_Rows) for a tuning that turns its own off.
bool Cal_Blc(cJSON *blc, const std::string &model, std::string *error)
{
    cJSON *tab = Item(blc, "calBlcGainTab");
    if (tab == nullptr || Item(tab, "tab") == nullptr) {
        *error = "no blc.calBlcGainTab";
        return false;
    }
    cJSON *rows = cJSON_CreateArray();
    for (const std::vector<int> &p : Blc_Rows(model)) {
        cJSON *row = cJSON_CreateObject();
        cJSON_AddNumberToObject(row, "region", k_gain[0]);
        cJSON_AddItemToObject(row, "params", cJSON_CreateIntArray(p.data(), static_cast<int>(p.size())));
        cJSON_AddItemToArray(rows, row);
    }
    cJSON_ReplaceItemInObjectCaseSensitive(tab, "validSize", cJSON_CreateNumber(1));
    cJSON_ReplaceItemInObjectCaseSensitive(tab, "tab", rows);
    return true;
}

}  // namespace

double Iq_Lsc_Radius2(double x, double y)
{
    const double ax = (x - 0.5) * 16.0, ay = (y - 0.5) * 9.0;
    return (ax * ax + ay * ay) / (0.25 * (16.0 * 16.0 + 9.0 * 9.0));
}

std::vector<iq_file_t> Iq_Files()
{
    std::vector<iq_file_t> v;
    auto add = [&v](const sensor_driver_t *d, const char *file, bool calibration) {
        if (file == nullptr) return;
        for (const iq_file_t &f : v)
            if (f.model == d->name && f.file == file) return;
        v.push_back({d->name, file, calibration, d});
    };
    for (const u32 offline : {0u, 1u}) {
        const supported_modules_t *m = Get_Supported_Camera_Modules(offline);
        for (u32 r = 0; r < m->count; r++) {
            const camera_module_t &row = m->modules[r];
            const sensor_driver_t *d = row.Load_Sensor_Driver();
            if (d == nullptr || d->auxPort != 0) continue;  // the twins share the base's files
            for (u32 slot = 0; slot < CAMERA_MODULE_TUNING_SLOT_NUM; slot++) add(d, row.tuning[slot].fileName, false);
            add(d, row.calibration.fileName, true);
        }
    }
    return v;
}

void Iq_Gdc_Source(double k1, double k2, double x, double y, double *sx, double *sy, u32 w, u32 h)
{
    const double cx = w / 2.0 - 0.5, cy = h / 2.0 - 0.5, hd = std::hypot(w / 2.0, h / 2.0);
    const double X = (x - cx) / hd, Y = (y - cy) / hd, q = X * X + Y * Y;
    const double f = 1.0 + k1 * q + k2 * q * q;
    *sx = cx + X * f * hd;
    *sy = cy + Y * f * hd;
}

void Iq_Cac_Lens_Shift(double red, double blue, double x, double y, double *rx, double *ry, double *bx, double *by, u32 w,
                       u32 h)
{
    const double corner = std::hypot(w / 2.0, h / 2.0);
    const double ux = (x - w / 2.0) / corner, uy = (y - h / 2.0) / corner;
    *rx = red * ux, *ry = red * uy, *bx = blue * ux, *by = blue * uy;
}

std::vector<std::pair<u32, u32>> Iq_Mode_Sizes(const sensor_driver_t &driver)
{
    std::vector<std::pair<u32, u32>> sizes;
    for (const sensor_mode_t &mode : driver.modes) {
        if (!Sensor_Mode_Is_Present(mode)) continue;
        const std::pair<u32, u32> s{mode.width, mode.height};
        if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
    }
    return sizes;
}

std::pair<u32, u32> Iq_Pce_Skips(const std::vector<std::pair<u32, u32>> &sizes)
{
    // The search only raises the skips, so a pair that fits one size still fits those before it.
    u8 h = 1, v = 1;
    for (const auto &[w, ht] : sizes)
        Find_Minimum_HSkip_VSkip(static_cast<u16>(w), static_cast<u16>(ht), k_pceMaxSkip, k_pceSampleLimit, &h, &v);
    return {h, v};
}

std::string Iq_File_Text(const iq_file_t &f, const std::string &text, std::string *error)
{
    std::string why;
    json_ptr t(cJSON_Parse(text.c_str()));
    bool ok = t != nullptr;
    if (f.calibration) {
        cJSON *gdc = Item(t.get(), "gdc");
        cJSON *cac = Item(t.get(), "cac");
        const sim_impair_cfg_t lens{};  // the default board's lens
        ok = ok && gdc != nullptr && Gdc_Grid(gdc, lens.distortion, lens.distortionK2, &why);
        if (ok && why.empty() && gdc == nullptr) why = "no gdc";
        if (ok && (cac == nullptr || Item(cac, "calCac") == nullptr)) {
            ok = false;
            why = "no cac.calCac";
        }
        if (ok) Cac_Table(cac, lens.lateralCaRed, lens.lateralCaBlue);
        cJSON *lsc = Item(t.get(), "lsc");
        if (ok && lsc == nullptr) {
            ok = false;
            why = "no lsc";
        }
        ok = ok && Lsc_Meshes(lsc, lens.vignetting, &why);
        ok = ok && Cal_Blc(Item(t.get(), "blc"), f.model, &why);
        ok = ok && Ccm_Matrix(Item(t.get(), "ccm"), f.model, &why);
    } else {
        cJSON *isp = Item(t.get(), "ispParams");
        ok = ok && isp != nullptr;
        if (ok)
            for (const table_rows_t &tab : Tables(Iq_Pce_Skips(Iq_Mode_Sizes(*f.driver)), f.model))
                if (!Replace_Table(isp, tab, &why)) {
                    ok = false;
                    break;
                }
    }
    if (!ok) {
        if (error != nullptr) *error = f.model + "/" + f.file + ": " + (why.empty() ? "not a file of its kind" : why);
        return "";
    }
    char *printed = cJSON_Print(t.get());
    std::string out = printed != nullptr ? printed : "";
    cJSON_free(printed);
    return out;
}
