#include "face_run.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>

#include "ae_run.h"
#include "lumacam_run.h"
#include "scene/sim_scene.h"
#include "test_text.h"

std::string Face_Event_Lines(u32 width, u32 height, u32 x, u32 y, u32 w, u32 h)
{
    const struct {
        u32 id, v;
    } lines[] = {{0x40501, width}, {0x40502, height}, {0x40504, 0}, {0x40505, 100}, {0x40507, x},
                 {0x40508, y},     {0x40509, w},      {0x4050a, h},  {0x40503, 1}};
    std::string s;
    for (const auto &l : lines) {
        char text[64];
        snprintf(text, sizeof text, "evt:camid=0,id=%x,dirt=0,data=%u\n", l.id, l.v);
        s += text;
    }
    return s;
}

std::string Face_Patch_Events()
{
    return Face_Event_Lines(1920, 1080, k_faceDetectRect[0], k_faceDetectRect[1], k_faceDetectRect[2],
                            k_faceDetectRect[3]);
}

void Skin_Row(double kelvin, bool light, s32 rgb[3])
{
    double illum[3], skin[3];
    Sim_Scene_Illuminant(kelvin, illum);
    Sim_Scene_Skin(light, skin);
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<s32>(std::lround(512.0 * illum[c] * skin[c] / (illum[1] * skin[1])));
}

std::string Skin_Calibration_Overlay(const std::string &sensor, const std::string &file, const double kelvins[7])
{
    json_ptr cal(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/" + sensor + "/" + file).c_str()));
    cJSON *wb = cal != nullptr ? cJSON_GetObjectItemCaseSensitive(cal.get(), "wb") : nullptr;
    if (wb == nullptr) return "";
    for (const bool light : {false, true}) {
        cJSON *table = cJSON_CreateObject();
        cJSON_AddNumberToObject(table, "validSize", 7);
        cJSON *tab = cJSON_AddArrayToObject(table, "tab");
        for (int k = 0; k < 7; ++k) {
            s32 rgb[3];
            Skin_Row(kelvins[k], light, rgb);
            cJSON *row = cJSON_CreateObject();
            cJSON_AddNumberToObject(row, "region", k);
            cJSON_AddItemToObject(row, "params", cJSON_CreateIntArray(rgb, 3));
            cJSON_AddItemToArray(tab, row);
        }
        const char *key = light ? "awbLightSkin" : "awbDarkSkin";
        if (!cJSON_ReplaceItemInObjectCaseSensitive(wb, key, table)) {
            cJSON_Delete(table);
            return "";
        }
    }
    char *printed = cJSON_Print(cal.get());
    std::string s = printed != nullptr ? printed : "";
    cJSON_free(printed);
    return s;
}

std::string Face_Awb_Scene(double cardKelvin)
{
    double card[3], light[3];
    Sim_Scene_Illuminant(cardKelvin, card);
    Sim_Scene_Illuminant(k_faceAwbKelvin, light);
    for (int c = 0; c < 3; ++c) card[c] = 0.2 * card[c] / light[c];
    char text[1024];
    snprintf(text, sizeof text,
             R"({"chart": "flat", "colorTemperature": %g, "reflectance": [%.4f, %.4f, %.4f], "patches": [)"
             R"({"rect": [0.05, 0.05, 0.2, 0.25], "reflectance": [0.2, 0.2, 0.2]},)"
             R"({"rect": [0.8, 0.05, 0.95, 0.25], "reflectance": [0.2, 0.2, 0.2]},)"
             R"({"rect": [0.05, 0.75, 0.2, 0.95], "reflectance": [0.2, 0.2, 0.2]},)"
             R"({"rect": [%g, %g, %g, %g], "skin": "light"}]})",
             k_faceAwbKelvin, card[0], card[1], card[2], k_facePatch[0], k_facePatch[1], k_facePatch[2],
             k_facePatch[3]);
    return text;
}

std::vector<std::pair<std::string, std::string>> Face_Awb_Files(bool on, const double kelvins[7])
{
    // On: the face's say from 1 % of the frame up, full from 1/16 (the face's inner 80 % covers
    // 7.7 %), its blocks out of the light estimate (noise reduction), and every light whose mean
    // lies beyond 128 (half a stop) of the face's neutral point handing all its probability to the
    // face gain.
    auto edit = [on](cJSON *root) {
        cJSON *awb = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "sw3aParams"), "awb");
        cJSON *p = cJSON_GetObjectItemCaseSensitive(awb, "faceAwbParam");
        if (p == nullptr) return false;
        const struct {
            const char *key;
            double v;
        } fields[] = {{"enable", on ? 1.0 : 0.0}, {"enableNR", 1},          {"weight", 100},
                      {"refTargetTolerance", 32},  {"faceScale", k_faceAwbScale}, {"faceSizeRatioLow", 10},
                      {"faceSizeRatioHi", 64},    {"distThrLow", 32},       {"distThrHi", 128},
                      {"facePrefGainR", 256},     {"facePrefGainB", 256}};
        for (const auto &f : fields)
            if (!cJSON_ReplaceItemInObjectCaseSensitive(p, f.key, cJSON_CreateNumber(f.v))) return false;
        return true;
    };
    return {{"imx415_nor.tun", Tuning_Overlay("imx415", "imx415_nor.tun", edit)},
            {"imx415.cal", Skin_Calibration_Overlay("imx415", "imx415.cal", kelvins)}};
}
