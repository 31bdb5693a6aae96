#include "ae_run.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "test_text.h"

std::string Ae_Tuning_Overlay(bool centreWeighted)
{
    json_ptr t(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415_nor.tun").c_str()));
    if (t == nullptr) return "";
    cJSON *ae = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(t.get(), "sw3aParams"), "ae");
    cJSON *knee = cJSON_GetObjectItemCaseSensitive(ae, "aecExpKneePoint");
    if (knee == nullptr) return "";
    // p0 = 10^11 / time in ns, p1 = total gain Q12, p2 = 1: the segment from this knee raises gain.
    const int rows[4][3] = {{10000000, 4096, 0}, {3000, 4096, 1}, {3000, 65536, 1}, {3000, 262144, 0}};
    cJSON_ReplaceItemInObjectCaseSensitive(knee, "validSize", cJSON_CreateNumber(4));
    cJSON *tab = cJSON_CreateArray();
    for (const auto &r : rows) {
        cJSON *row = cJSON_CreateObject();
        cJSON_AddNumberToObject(row, "region", 0);
        cJSON_AddItemToObject(row, "params", cJSON_CreateIntArray(r, 3));
        cJSON_AddItemToArray(tab, row);
    }
    cJSON_ReplaceItemInObjectCaseSensitive(knee, "tab", tab);
    if (centreWeighted) {
        cJSON *weights = cJSON_GetObjectItemCaseSensitive(ae, "aeWeightTab");
        cJSON *sel = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(weights, "tab"),
                                        cJSON_GetObjectItemCaseSensitive(weights, "aeWeightTabSel")->valueint);
        for (int i = 0; i < 225; i++) cJSON_SetNumberValue(cJSON_GetArrayItem(sel, i), i == 7 * 15 + 7 ? 15 : 1);
    }
    char *text = cJSON_Print(t.get());
    std::string s = text;
    cJSON_free(text);
    return s;
}

std::vector<stream_run> Stream_Runs(const cJSON *journal, const std::string &out)
{
    std::vector<stream_run> v;
    for (const journal_exposure &e : Journal_Exposures(journal)) {
        if (e.camera != 0 || e.stream < 1) continue;
        if (v.size() < e.stream) v.resize(e.stream);
        v[e.stream - 1].exposure[e.frame] = e.lines * static_cast<double>(e.gain) / 1024.0;
        v[e.stream - 1].luminance[e.frame] = e.luminance;
    }
    size_t stream = 0;
    u32 last = 0;
    for (size_t at = out.find("FRAME_NUM="); at != std::string::npos; at = out.find("FRAME_NUM=", at + 1)) {
        u32 frame = 0;
        int stable = 0;
        if (sscanf(out.c_str() + at, "FRAME_NUM=%u, AE_STABLE=%d", &frame, &stable) != 2) continue;
        if (frame < last) stream++;
        last = frame;
        if (stream < v.size()) v[stream].stable[frame] = stable;
    }
    return v;
}

settle Settle(const stream_run &s, u32 from, u32 to)
{
    settle out;
    bool left = false;
    for (auto it = s.stable.lower_bound(from); it != s.stable.end() && it->first <= to; ++it) {
        if (it->second == 0) left = true;
        if (left && it->second == 1) {
            out.stableFrame = it->first;
            break;
        }
    }
    const auto first = s.exposure.lower_bound(from), end = s.exposure.upper_bound(to);
    if (first == s.exposure.end() || first->first > to) return out;
    out.startExposure = first->second;
    out.finalExposure = std::prev(end)->second;
    // The side the exposure starts on; each excursion beyond the final value on the other side
    // counts once.
    const double start = std::log2(out.startExposure / out.finalExposure);
    bool beyond = false;
    for (auto it = first; it != end; ++it) {
        const double ev = std::log2(it->second / out.finalExposure);
        const bool over = start < 0 ? ev > 0.1 : ev < -0.1;
        if (over && !beyond) out.overshoots++;
        beyond = over;
    }
    return out;
}
