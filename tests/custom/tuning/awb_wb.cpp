#include "awb_wb.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "scene/sim_scene.h"

// The line runs from the warmest light a camera meets (2300 K, a candle or a dimmed bulb) to open
// shade under a blue sky (12000 K), so that the colour-temperature mesh is read between lights, not
// extrapolated, over that whole range.
const double k_awbWbLightKelvin[7] = {2300, 2856, 4000, 4150, 5003, 6504, 12000};
// D50 (5003 K) lies nearer the TL84 and CWF lights than D65 on the light line, so it falls in
// their band. With no tint in the simulated lights every light lies on one line, so a light can sit
// on the edge two areas share (H and A, TL84 and CWF).
const u32 k_awbWbLightArea[7] = {0, 1, 2, 3, 3, 4, 6};

namespace {

struct json_deleter {
    void operator()(cJSON *p) const { cJSON_Delete(p); }
};
using json_ptr = std::unique_ptr<cJSON, json_deleter>;

constexpr double k_rowGreen = 512.0;          // G of a light-source row
constexpr double k_skinFullScale = 1023.0;    // the largest channel of a skin row
// R/G and B/G span of the meshes: 2000 K to 15000 K (R/G 2.06 to 0.18, B/G 0.15 to 1.64), so
// that the lights of 2300 K and 12000 K lie well inside and keep their full weight.
constexpr double k_rgLow = 0.17, k_rgHigh = 2.40;
constexpr double k_bgLow = 0.12, k_bgHigh = 1.75;
constexpr u32 k_maxChannelGain = 3072;      // 12.0, 256 = 1.0
constexpr double k_bandLog2 = 0.5;            // half-width of the weight band around the light line

double Position(double lo, double hi, u32 i) { return lo * std::pow(hi / lo, i / 14.0); }

// The coordinate of a point along the light line: log2 of (B/G) / (R/G), which grows with the
// temperature.
double Along(double rg, double bg) { return std::log2(bg / rg); }

// Colour temperature at a coordinate along the line: linear in log temperature between the
// calibration lights (the simulated response is a power of the temperature, so this is exact on
// the line), continued beyond the end ones, within 1500..15000 K.
double Kelvin_At(double u)
{
    double us[7], logK[7];
    for (u32 k = 0; k < 7; k++) {
        double rgb[3];
        Sim_Scene_Illuminant(k_awbWbLightKelvin[k], rgb);
        us[k] = Along(rgb[0], rgb[2]);
        logK[k] = std::log(k_awbWbLightKelvin[k]);
    }
    u32 i = 1;
    while (i < 6 && u > us[i]) i++;
    const double t = (u - us[i - 1]) / (us[i] - us[i - 1]);
    const double kelvin = std::exp(logK[i - 1] + t * (logK[i] - logK[i - 1]));
    return std::fmin(15000.0, std::fmax(1500.0, kelvin));
}

void Mesh(cal_awb_mesh_t *m)
{
    memset(m, 0, sizeof(*m));
    double d65[3];
    Sim_Scene_Illuminant(6504, d65);
    // Every simulated light has the same R/G x B/G: the light line.
    const double product = d65[0] * d65[2];
    for (u32 i = 0; i < 15; i++) {
        m->calWbRGPos[i] = static_cast<u32>(std::lround(4096 * Position(k_rgLow, k_rgHigh, i)));
        m->calWbBGPos[i] = static_cast<u32>(std::lround(4096 * Position(k_bgLow, k_bgHigh, i)));
    }
    for (u32 i = 0; i < 15; i++) {
        for (u32 j = 0; j < 15; j++) {
            const double rg = m->calWbRGPos[i] / 4096.0, bg = m->calWbBGPos[j] / 4096.0;
            const double off = std::fabs(std::log2(rg * bg / product));
            m->calWbRgbGWeightMesh[i * 15 + j] = off <= k_bandLog2 ? 256 : 0;
            m->calWbColorTempMesh[i * 15 + j] = static_cast<u32>(std::lround(Kelvin_At(Along(rg, bg))));
        }
    }
}

cJSON *Int_Array(const u32 *v, u32 n)
{
    cJSON *a = cJSON_CreateArray();
    for (u32 i = 0; i < n; i++) cJSON_AddItemToArray(a, cJSON_CreateNumber(v[i]));
    return a;
}

cJSON *Mesh_Json(const cal_awb_mesh_t &m)
{
    cJSON *o = cJSON_CreateObject();
    cJSON_AddItemToObject(o, "calWbRGPos", Int_Array(m.calWbRGPos, 15));
    cJSON_AddItemToObject(o, "calWbBGPos", Int_Array(m.calWbBGPos, 15));
    cJSON_AddItemToObject(o, "calWbRgbGWeightMesh", Int_Array(m.calWbRgbGWeightMesh, 225));
    cJSON_AddItemToObject(o, "calWbColorTempMesh", Int_Array(m.calWbColorTempMesh, 225));
    cJSON_AddNumberToObject(o, "extraLightNum", m.extraLightNum);
    cJSON_AddItemToObject(o, "calWbExtraLight", Int_Array(m.calWbExtraLight, 4));
    cJSON_AddItemToObject(o, "calWbExtraLightMesh", Int_Array(m.calWbExtraLightMesh, 225));
    return o;
}

// A dynamic table: validSize rows of (region, params); rows given as lists of words.
cJSON *Table_Json(const std::vector<std::vector<int>> &rows, bool regionIsIndex)
{
    cJSON *t = cJSON_CreateObject();
    cJSON_AddNumberToObject(t, "validSize", static_cast<double>(rows.size()));
    cJSON *tab = cJSON_CreateArray();
    for (size_t r = 0; r < rows.size(); r++) {
        cJSON *row = cJSON_CreateObject();
        cJSON_AddNumberToObject(row, "region", regionIsIndex ? static_cast<double>(r) : 0);
        cJSON_AddItemToObject(row, "params", cJSON_CreateIntArray(rows[r].data(), static_cast<int>(rows[r].size())));
        cJSON_AddItemToArray(tab, row);
    }
    cJSON_AddItemToObject(t, "tab", tab);
    return t;
}

template <typename T>
std::vector<std::vector<int>> Table_Rows(const T &t)
{
    std::vector<std::vector<int>> rows;
    for (u32 r = 0; r < t.validSize; r++)
        rows.emplace_back(t.rows[r].params, t.rows[r].params + T::paramCount);
    return rows;
}

cJSON *Wb_Json()
{
    cal_wb_params_t wb;
    Awb_Wb_Params(&wb);
    cJSON *o = cJSON_CreateObject();
    cJSON_AddItemToObject(o, "calWbStaticWb", Int_Array(wb.calWbStaticWb, 5));
    cJSON_AddItemToObject(o, "calWBLuxThr", Int_Array(wb.calWBLuxThr, 2));
    cJSON_AddItemToObject(o, "awbMeshLow", Mesh_Json(wb.awbMeshLow));
    cJSON_AddItemToObject(o, "awbMeshHigh", Mesh_Json(wb.awbMeshHigh));
    cJSON_AddItemToObject(o, "awbLightSource", Table_Json(Table_Rows(wb.awbLightSource), true));
    cJSON_AddItemToObject(o, "awbDarkSkin", Table_Json(Table_Rows(wb.awbDarkSkin), true));
    cJSON_AddItemToObject(o, "awbLightSkin", Table_Json(Table_Rows(wb.awbLightSkin), true));
    cJSON_AddItemToObject(o, "awbOtpGain", Table_Json(Table_Rows(wb.awbOtpGain), true));
    return o;
}

cJSON *Item(cJSON *o, const char *key) { return o != nullptr ? cJSON_GetObjectItemCaseSensitive(o, key) : nullptr; }

void Set_Number(cJSON *o, const char *key, double v) { cJSON_ReplaceItemInObjectCaseSensitive(o, key, cJSON_CreateNumber(v)); }

// The AWB block of the tunings: every light enabled and equally likely, the applied gains stepping
// a tenth of the way per frame, 12-bit sample thresholds, and neutral thresholds under which a
// grey chart (about every block in a light area) counts as neutral.
bool Tuning_Awb(cJSON *awb)
{
    const char *keys[] = {"awbConvergeStep", "awbStableRange", "awbPrefGainR", "awbPrefGainB", "awbDarkPixelThr",
                          "awbSatPixelThr", "awbShrinkParam", "awbLightsourceProb", "awbSpecialGainWeight",
                          "awbNonNeutralPredict", "awbDetectZone", "awbMisleadColorZone", "awbExtraColorZone",
                          "awbPrefColorZone", "awbStatisticsShift", "awbLightSourceAreaScale"};
    for (const char *k : keys)
        if (Item(awb, k) == nullptr) return false;
    Set_Number(awb, "awbConvergeStep", 10);
    Set_Number(awb, "awbStableRange", 1);
    Set_Number(awb, "awbPrefGainR", 256);
    Set_Number(awb, "awbPrefGainB", 256);
    Set_Number(awb, "awbDarkPixelThr", 16);
    Set_Number(awb, "awbSatPixelThr", 4095);
    std::vector<std::vector<int>> shrink;
    for (int j = 0; j < 7; j++) shrink.push_back({1, 0, 0, 0, 0, 0, j, j, j, j});
    cJSON_ReplaceItemInObjectCaseSensitive(awb, "awbShrinkParam", Table_Json(shrink, false));
    cJSON_ReplaceItemInObjectCaseSensitive(awb, "awbLightsourceProb",
                                           Table_Json({{256, 256, 256, 256, 256, 256, 256}}, false));
    cJSON_ReplaceItemInObjectCaseSensitive(awb, "awbSpecialGainWeight", Table_Json({{0, 0, 0, 0, 0, 0, 0}}, false));
    // prcThrL 16, prcThrH 32 (64 and 128 blocks), no default or grey-world pull, every estimate
    // with at least 64 neutral blocks enters the history.
    cJSON_ReplaceItemInObjectCaseSensitive(awb, "awbNonNeutralPredict",
                                           Table_Json({{16, 32, 0, 0, 256, 256, 256, 16, 1024}}, false));
    // Zones, shifts and area scales off: empty tables (a row left beyond validSize is refused by the
    // reader, as tunegen's output would lose it).
    for (const char *k : {"awbDetectZone", "awbMisleadColorZone", "awbExtraColorZone", "awbPrefColorZone",
                          "awbStatisticsShift", "awbLightSourceAreaScale"})
        cJSON_ReplaceItemInObjectCaseSensitive(awb, k, Table_Json({}, false));
    // Face AWB, off until switched on, with values that work once it is: a face has its say from
    // 1 % of the frame up (10 / 1024) and its full say from 1/16; its inner 80 % is read (no
    // background at its edges) and its blocks are left out of the light estimate; a face point near
    // a skin target (squared distance 32) takes that target alone; a light whose mean lies within 32
    // of the face's neutral point keeps its probability, one beyond 128 hands all of it (weight 100)
    // to the face gain; no preference tint.
    cJSON *face = Item(awb, "faceAwbParam");
    const struct {
        const char *key;
        int value;
    } faceFields[] = {{"enable", 0},          {"enableNR", 1},          {"weight", 100},   {"refTargetTolerance", 32},
                      {"faceScale", 80},      {"faceSizeRatioLow", 10}, {"faceSizeRatioHi", 64},
                      {"distThrLow", 32},     {"distThrHi", 128},       {"facePrefGainR", 256},
                      {"facePrefGainB", 256}};
    for (const auto &f : faceFields) {
        if (Item(face, f.key) == nullptr) return false;
        Set_Number(face, f.key, f.value);
    }
    return true;
}

}  // namespace

void Awb_Skin_Row(double kelvin, bool light, s32 rgb[3])
{
    double illum[3], skin[3];
    Sim_Scene_Illuminant(kelvin, illum);
    Sim_Scene_Skin(light, skin);
    // 10-bit values, the largest channel at full scale: the AWB scales anything above 1024 down,
    // which would round the small blue of a warm light's skin twice.
    double v[3];
    for (u32 c = 0; c < 3; c++) v[c] = illum[c] * skin[c];
    const double scale = k_skinFullScale / std::fmax(v[0], std::fmax(v[1], v[2]));
    for (u32 c = 0; c < 3; c++) rgb[c] = static_cast<s32>(std::lround(scale * v[c]));
}

void Awb_Wb_Params(cal_wb_params_t *out)
{
    memset(out, 0, sizeof(*out));
    double d65[3];
    Sim_Scene_Illuminant(6504, d65);
    // D65's neutralising gains, G at 1.0.
    out->calWbStaticWb[0] = static_cast<u32>(std::lround(256 / d65[0]));
    out->calWbStaticWb[1] = 256;
    out->calWbStaticWb[2] = 256;
    out->calWbStaticWb[3] = static_cast<u32>(std::lround(256 / d65[2]));
    out->calWBLuxThr[0] = 100;
    out->calWBLuxThr[1] = 400;
    Mesh(&out->awbMeshLow);
    out->awbMeshHigh = out->awbMeshLow;
    out->awbLightSource.validSize = 7;
    for (u32 k = 0; k < 7; k++) {
        double rgb[3];
        Sim_Scene_Illuminant(k_awbWbLightKelvin[k], rgb);
        out->awbLightSource.rows[k].region = k;
        for (u32 c = 0; c < 3; c++)
            out->awbLightSource.rows[k].params[c] = static_cast<s32>(std::lround(k_rowGreen * rgb[c]));
    }
    // The skin references: the simulation's two skins under the same seven lights, so that face AWB
    // reads a face's light off the sensor's own view of skin.
    out->awbDarkSkin.validSize = 7;
    out->awbLightSkin.validSize = 7;
    for (u32 k = 0; k < 7; k++) {
        out->awbDarkSkin.rows[k].region = k;
        out->awbLightSkin.rows[k].region = k;
        Awb_Skin_Row(k_awbWbLightKelvin[k], false, out->awbDarkSkin.rows[k].params);
        Awb_Skin_Row(k_awbWbLightKelvin[k], true, out->awbLightSkin.rows[k].params);
    }
}

std::vector<awb_wb_file_t> Awb_Wb_Files()
{
    // Every catalogue module: the simulated sensors share one response to the lights.
    return {{"imx415", "imx415.cal", true},       {"dummy", "dummy.cal", true},
            {"ov5647", "ov5647.cal", true},       {"ov08d10", "ov08d10.cal", true},
            {"ov13850", "ov13850.cal", true},     {"ov13855", "ov13855.cal", true},
            {"ov13858", "ov13858.cal", true},     {"imx415", "imx415_nor.tun", false},
            {"imx415", "imx415_dol2.tun", false}, {"imx415", "imx415_dol3.tun", false},
            {"dummy", "dummy_nor.tun", false},    {"dummy", "dummy_dol2.tun", false},
            {"dummy", "dummy_dol3.tun", false},   {"ov5647", "ov5647_nor.tun", false},
            {"ov08d10", "ov08d10_nor.tun", false}, {"ov08d10", "ov08d10_dol2.tun", false},
            {"ov08d10", "ov08d10_dol3.tun", false}, {"ov13850", "ov13850_nor.tun", false},
            {"ov13855", "ov13855_nor.tun", false}, {"ov13858", "ov13858_nor.tun", false}};
}

std::string Awb_Wb_File_Text(const awb_wb_file_t &f, const std::string &text, std::string *error)
{
    json_ptr t(cJSON_Parse(text.c_str()));
    auto fail = [&](const std::string &what) {
        if (error != nullptr) *error = f.model + "/" + f.file + ": " + what;
        return std::string();
    };
    if (t == nullptr) return fail("not JSON");
    if (f.calibration) {
        if (Item(t.get(), "wb") == nullptr) return fail("no \"wb\" object");
        cJSON_ReplaceItemInObjectCaseSensitive(t.get(), "wb", Wb_Json());
    } else {
        cJSON *awb = Item(Item(t.get(), "sw3aParams"), "awb");
        cJSON *range = Item(Item(t.get(), "ispParams"), "gainRange");
        if (awb == nullptr || !Tuning_Awb(awb)) return fail("no complete sw3aParams.awb");
        if (Item(range, "maxRChannelGain") == nullptr || Item(range, "maxBChannelGain") == nullptr)
            return fail("no ispParams.gainRange channel maxima");
        // The warmest light's white (2300 K: R 1.74, B 0.173 of G) needs about (256, 445, 2580) once
        // the smallest gain is 1.0, and 12000 K's about (1335, 320, 256): 12.0 reaches 2150 K and
        // 19000 K, and with the black level's compensation on top (about 1.07) stays within the
        // ISP's 12-bit channel gains.
        Set_Number(range, "maxRChannelGain", k_maxChannelGain);
        Set_Number(range, "maxBChannelGain", k_maxChannelGain);
    }
    char *printed = cJSON_Print(t.get());
    std::string out = printed != nullptr ? printed : "";
    cJSON_free(printed);
    return out;
}
