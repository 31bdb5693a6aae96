#include "awb_run.h"

#include <cmath>
#include <cstdio>

double Awb_Neutral_Rg(double kelvin) { return 1.0 / (0.5 * std::pow(kelvin / 6500.0, -1.2)); }
double Awb_Neutral_Bg(double kelvin) { return 1.0 / (0.6 * std::pow(kelvin / 6500.0, 1.2)); }

std::map<u32, awb_frame> Awb_Frames(const std::string &out)
{
    std::map<u32, awb_frame> v;
    u32 current = 0;
    bool have = false;
    size_t at = 0;
    while (true) {
        const size_t s = out.find("FRAME_NUM=", at), g = out.find("AWB Final Gain(", at);
        if (s == std::string::npos && g == std::string::npos) break;
        if (s != std::string::npos && (g == std::string::npos || s < g)) {
            u32 frame;
            int stable;
            if (sscanf(out.c_str() + s, "FRAME_NUM=%u, AWB_STABLE=%d", &frame, &stable) == 2) {
                if (have && frame < current) break;  // a later stream-on
                current = frame;
                have = true;
                v[frame].stable = stable;
            }
            at = s + 1;
        } else {
            u32 r, gg, b;
            if (have && sscanf(out.c_str() + g, "AWB Final Gain(%u, %u, %u)", &r, &gg, &b) == 3) {
                awb_frame &f = v[current];
                f.gain[0] = r;
                f.gain[1] = gg;
                f.gain[2] = b;
            }
            at = g + 1;
        }
    }
    return v;
}

std::map<u32, grey_row> Awb_Grey_Rows(const cJSON *journal)
{
    std::map<u32, grey_row> v;
    const cJSON *engine = cJSON_GetObjectItemCaseSensitive(journal, "engine");
    for (const cJSON *cam = engine != nullptr ? engine->child : nullptr; cam != nullptr; cam = cam->next) {
        const cJSON *id = cJSON_GetObjectItemCaseSensitive(cam, "camera");
        if (!cJSON_IsNumber(id) || id->valueint != 0) continue;
        const cJSON *rows = cJSON_GetObjectItemCaseSensitive(cam, "grey");
        for (const cJSON *r = rows != nullptr ? rows->child : nullptr; r != nullptr; r = r->next) {
            if (cJSON_GetArraySize(r) < 9) continue;
            auto at = [r](int i) { return cJSON_GetArrayItem(r, i)->valuedouble; };
            grey_row g;
            g.stream = static_cast<u32>(at(1));
            if (g.stream != 1) continue;
            for (int c = 0; c < 3; c++) g.gain[c] = static_cast<u32>(at(2 + c));
            g.kelvin = at(5);
            g.patches = static_cast<u32>(at(6));
            g.mean = at(7);
            g.worst = at(8);
            v[static_cast<u32>(at(0))] = g;
        }
    }
    return v;
}

u32 Awb_Stable_From(const std::map<u32, awb_frame> &frames, u32 from)
{
    u32 start = 0, run = 0;
    for (auto it = frames.lower_bound(from); it != frames.end(); ++it) {
        if (it->second.stable == 1) {
            if (run++ == 0) start = it->first;
            if (run == 10) return start;
        } else {
            run = 0;
        }
    }
    return 0;
}
