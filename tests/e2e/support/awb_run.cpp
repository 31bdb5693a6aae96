/*
 * Turns the printed AWB lines and the journal's grey rows into maps keyed by frame number, then
 * judges each light of a sequence from both. Awb_Light_Results finds the stable frame in the
 * printed flags and takes the colour errors from the grey rows at and after it. It must get the
 * same kelvins and framesPerLight as Awb_Light_Sequence_Scene, since both place light k at frame k
 * * framesPerLight.
 */
#include "awb_run.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <string>

// At 6500 K the power is 1, so the gains are 1 / 0.5 = 2.0 for red and 1 / 0.6 = 1.67 for blue. A
// warmer light lowers the red gain and raises the blue one.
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
        // Takes whichever tag comes first in the text, so that a gain line lands on the frame
        // announced last before it. Gains printed before any frame are dropped, and a frame's
        // later gains replace its earlier ones.
        if (s != std::string::npos && (g == std::string::npos || s < g)) {
            u32 frame;
            int stable;
            // Other lines with a FRAME_NUM, such as the AE's, convert only one value here and are
            // passed over.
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
            // A row holds frame, stream, three gains, kelvin, patches, mean and worst, in that
            // order; shorter rows are skipped before at() reads them.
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
        // The run counts map entries, not frame numbers, so a frame that was not printed does not
        // break it. Any flag other than 1 does.
        if (it->second.stable == 1) {
            if (run++ == 0) start = it->first;
            if (run == 10) return start;
        } else {
            run = 0;
        }
    }
    return 0;
}

std::string Awb_Light_Sequence_Scene(const std::vector<double> &kelvins, u32 framesPerLight)
{
    std::string scene = "{";
    if (!kelvins.empty()) scene += "\"colorTemperature\": " + std::to_string(kelvins[0]);
    if (kelvins.size() > 1) {
        scene += ", \"timeline\": [";
        for (size_t k = 1; k < kelvins.size(); k++) {
            if (k > 1) scene += ", ";
            // Lights of 6500 and 3000 K at 60 frames each give one timeline entry, at frame 60;
            // the first light is the scene's own temperature.
            scene += "{\"frame\": " + std::to_string(k * framesPerLight) + ", \"colorTemperature\": " +
                     std::to_string(kelvins[k]) + "}";
        }
        scene += "]";
    }
    return scene + "}";
}

std::vector<awb_light_result> Awb_Light_Results(const std::string &out, const cJSON *journal,
                                                const std::vector<double> &kelvins, u32 framesPerLight,
                                                u32 heldFrames)
{
    const auto frames = Awb_Frames(out);
    const auto grey = Awb_Grey_Rows(journal);
    std::vector<awb_light_result> v;
    for (size_t k = 0; k < kelvins.size(); k++) {
        awb_light_result r;
        r.kelvin = kelvins[k];
        // With 60 frames per light, the first covers frames 1 to 59 and the second 60 to 119.
        r.from = k == 0 ? 1 : static_cast<u32>(k * framesPerLight);
        r.to = static_cast<u32>((k + 1) * framesPerLight);
        const u32 stable = Awb_Stable_From(frames, r.from);
        // The search runs on into later lights, so a run that starts at r.to or after belongs to
        // another light and counts as none.
        r.stable = stable < r.to ? stable : 0;
        if (r.stable != 0) {
            // This window is not cut off at r.to: a large heldFrames also counts flags from the
            // next light.
            for (auto it = frames.lower_bound(r.stable); it != frames.end() && it->first < r.stable + heldFrames; ++it) {
                r.stableFlags++;
                if (it->second.stable != 1) r.unstableFlags++;
            }
            const auto at = grey.find(r.stable);
            r.errorAtStable = at != grey.end() ? at->second.worst : 0;
            double sum = 0;
            for (auto it = grey.lower_bound(r.stable + 10); it != grey.end() && it->first < r.to; ++it) {
                // Leaves out rows rendered under another light. The comparison is exact, so the
                // journal has to hold the very value asked for.
                if (it->second.kelvin != r.kelvin) continue;
                r.greyFrames++;
                sum += it->second.mean;
                r.worstError = std::max(r.worstError, it->second.worst);
            }
            r.meanError = r.greyFrames != 0 ? sum / r.greyFrames : 0;
        }
        v.push_back(r);
    }
    return v;
}

