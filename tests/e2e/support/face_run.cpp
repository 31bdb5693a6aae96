#include "face_run.h"

#include <cjson/cJSON.h>

#include <cmath>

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
