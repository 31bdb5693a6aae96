/*
 * Builds the text inputs of a face run and reads one of its results back. The event lines carry a
 * face rectangle to camera 0, while the scene and the tuning overlay set up a face AWB run.
 * Patch_Luma comes after the run and works on its parsed journal.
 */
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
    // Lines go out in this order: 0x40503, the count, stays last although its id is lower, so the
    // rectangle is complete before the face counts.
    const struct {
        u32 id, v;
    } lines[] = {{0x40501, width}, {0x40502, height}, {0x40504, 0}, {0x40505, 100}, {0x40507, x},
                 {0x40508, y},     {0x40509, w},      {0x4050a, h},  {0x40503, 1}};
    std::string s;
    for (const auto &l : lines) {
        // The longest line takes 44 characters, with five hex digits of id and ten digits of data.
        char text[64];
        snprintf(text, sizeof text, "evt:camid=0,id=%x,dirt=0,data=%u\n", l.id, l.v);
        s += text;
    }
    return s;
}

std::string Face_Patch_Events()
{
    // The size must be the one k_faceDetectRect is measured in: 0.35 * 1920 = 672 and 0.3 * 1080 =
    // 324.
    return Face_Event_Lines(1920, 1080, k_faceDetectRect[0], k_faceDetectRect[1], k_faceDetectRect[2],
                            k_faceDetectRect[3]);
}

std::string Face_Awb_Scene(double cardKelvin)
{
    double card[3], light[3];
    Sim_Scene_Illuminant(cardKelvin, card);
    Sim_Scene_Illuminant(k_faceAwbKelvin, light);
    // Dividing by the scene's light cancels it channel by channel, so the card looks like a 0.2
    // grey lit at cardKelvin.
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

std::vector<std::pair<std::string, std::string>> Face_Awb_Files(bool on)
{
    if (!on) return {};
    // Lookups pass a null on, so a tree without faceAwbParam gives false; so does one without an
    // enable to replace.
    auto enable = [](cJSON *root) {
        cJSON *awb = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "sw3aParams"), "awb");
        cJSON *p = cJSON_GetObjectItemCaseSensitive(awb, "faceAwbParam");
        return p != nullptr && cJSON_ReplaceItemInObjectCaseSensitive(p, "enable", cJSON_CreateNumber(1));
    };
    return {{"imx415_nor.tun", Tuning_Overlay("imx415", "imx415_nor.tun", enable)}};
}

std::map<u32, double> Patch_Luma(const cJSON *journal, int patch)
{
    std::map<u32, double> v;
    const cJSON *engine = cJSON_GetObjectItemCaseSensitive(journal, "engine");
    for (const cJSON *cam = engine != nullptr ? engine->child : nullptr; cam != nullptr; cam = cam->next) {
        if (cJSON_GetObjectItemCaseSensitive(cam, "camera")->valueint != 0) continue;
        const cJSON *rows = cJSON_GetObjectItemCaseSensitive(cam, "patchLuma");
        // A row holds the frame, the stream-on number, then one luma per patch: patch 2 needs five
        // entries and reads index 4.
        for (const cJSON *r = rows != nullptr ? rows->child : nullptr; r != nullptr; r = r->next)
            if (cJSON_GetArraySize(r) >= 3 + patch && cJSON_GetArrayItem(r, 1)->valueint == 1)
                v[static_cast<u32>(cJSON_GetArrayItem(r, 0)->valueint)] = cJSON_GetArrayItem(r, 2 + patch)->valuedouble;
    }
    return v;
}
