/*
 * Prepares edited tuning JSON for a run and reads the exposure's behaviour back out of its journal
 * and printed text. The tuning functions parse a committed file, change the tree in place and
 * print it whole again. Stream_Runs joins journal and output into one record per stream-on, and
 * Settle measures one such record over a frame range. Ae_Frame and Ae_Holds need only the text
 * printed so far.
 */
#include "ae_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "test_text.h"
#include "test_paths.h"

std::string Ae_Centre_Weighted_Tuning()
{
    json_ptr t(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415_nor.tun").c_str()));
    cJSON *ae = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(t.get(), "sw3aParams"), "ae");
    cJSON *weights = cJSON_GetObjectItemCaseSensitive(ae, "aeWeightTab");
    const cJSON *selected = cJSON_GetObjectItemCaseSensitive(weights, "aeWeightTabSel");
    cJSON *sel = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(weights, "tab"), cJSON_IsNumber(selected) ? selected->valueint : -1);
    // A missing selection became index -1 above, for which cJSON returns null, so it ends here
    // too. The table must be 15 x 15, whose centre is element 7 * 15 + 7 = 112.
    if (sel == nullptr || cJSON_GetArraySize(sel) != 225) return "";
    for (int i = 0; i < 225; i++) cJSON_SetNumberValue(cJSON_GetArrayItem(sel, i), i == 7 * 15 + 7 ? 15 : 1);
    char *text = cJSON_Print(t.get());
    std::string s = text;
    cJSON_free(text);
    return s;
}

std::string Tuning_Overlay(const std::string &sensor, const std::string &file, const std::function<bool(cJSON *)> &edit)
{
    json_ptr t(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/" + sensor + "/" + file).c_str()));
    if (t == nullptr || !edit(t.get())) return "";
    char *text = cJSON_Print(t.get());
    std::string s = text;
    cJSON_free(text);
    return s;
}

bool Tuning_Select_Gamma(cJSON *root, u32 sel)
{
    cJSON *ggc = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "ispParams"), "ggc");
    // The replace fails when the block has no "ggcBasicSelection" yet; it does not add the key.
    return ggc != nullptr && cJSON_ReplaceItemInObjectCaseSensitive(ggc, "ggcBasicSelection", cJSON_CreateNumber(sel));
}

std::string Ae_Tuning_Overlay(const std::string &sensor, const std::string &file, void (*edit)(cJSON *ae))
{
    return Tuning_Overlay(sensor, file, [edit](cJSON *root) {
        cJSON *ae = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "sw3aParams"), "ae");
        if (ae == nullptr) return false;
        edit(ae);
        return true;
    });
}

std::vector<stream_run> Stream_Runs(const cJSON *journal, const std::string &out)
{
    std::vector<stream_run> v;
    for (const journal_exposure &e : Journal_Exposures(journal)) {
        if (e.camera != 0 || e.stream < 1) continue;
        if (v.size() < e.stream) v.resize(e.stream);
        // A gain of 1024 is unity: 1000 lines at gain 2048 are stored as 2000.
        v[e.stream - 1].exposure[e.frame] = e.lines * static_cast<double>(e.gain) / 1024.0;
        v[e.stream - 1].luminance[e.frame] = e.luminance;
    }
    size_t stream = 0;
    u32 last = 0;
    for (size_t at = out.find("FRAME_NUM="); at != std::string::npos; at = out.find("FRAME_NUM=", at + 1)) {
        u32 frame = 0;
        int stable = 0;
        if (sscanf(out.c_str() + at, "FRAME_NUM=%u, AE_STABLE=%d", &frame, &stable) != 2) continue;
        // Only a falling frame number starts the next stream: 118, 119, 1 moves on at the 1, while
        // a repeated number overwrites its entry.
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
        // A 1 counts only after a 0, so a stable flag left over from before the change is not
        // taken for settling.
        if (left && it->second == 1) {
            out.stableFrame = it->first;
            break;
        }
    }
    const auto first = s.exposure.lower_bound(from), end = s.exposure.upper_bound(to);
    if (first == s.exposure.end() || first->first > to) return out;
    out.startExposure = first->second;
    out.finalExposure = std::prev(end)->second;
    // The side the exposure starts on; the excursion is how far it went past the final value on
    // the other side.
    const double start = std::log2(out.startExposure / out.finalExposure);
    for (auto it = first; it != end; ++it) {
        const double ev = std::log2(it->second / out.finalExposure);
        // Positive means past the final value. From 1000 to a final 4000, start is -2 and an
        // exposure of 5000 gives 0.32 EV; a start above the final value flips the sign.
        const double beyond = start < 0 ? ev : -ev;
        out.excursion = std::max(out.excursion, beyond);
        // Leaving the band clears the frame, so the last entry wins: deviations 0.05, 0.3, 0.08, 0
        // at frames 10 to 13 give 12.
        if (std::fabs(ev) > 0.1)
            out.withinFrame = 0;
        else if (out.withinFrame == 0)
            out.withinFrame = it->first;
    }
    return out;
}

u32 Ae_Frame(const std::string &out)
{
    u32 frame = 0;
    const size_t at = out.rfind("FRAME_NUM=");
    if (at != std::string::npos && sscanf(out.c_str() + at, "FRAME_NUM=%u, AE_STABLE=", &frame) != 1) frame = 0;
    return frame;
}

bool Ae_Holds(const std::string &out)
{
    const std::string tag = ", AE_STABLE=";
    u32 lines = 0;
    // Walks back from the newest line. At position 0 the search must end, because at - 1 would
    // wrap round and start again from the end.
    for (size_t at = out.rfind(tag); at != std::string::npos && lines < 10; at = at == 0 ? std::string::npos : out.rfind(tag, at - 1)) {
        if (at + tag.size() >= out.size()) continue;  // a line still being written
        if (out[at + tag.size()] != '1') return false;
        ++lines;
    }
    return lines == 10;
}
