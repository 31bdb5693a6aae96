// Face 3A closed loop end to end: runs lumacam on the default board's imx415 and prints
// - face AE: a bright card with a backlit light-skin face (a quarter of the card's light); once the
//   frame exposure has settled the face arrives as "evt" lines. Printed: the face patch's exposed
//   luma before, the frames from the face's arrival until the patch stays within 10 % of the face
//   target (faceAeRawTarget of the tuning) to the end of the run, and its mean over the last ten
//   frames;
// - face AWB: a card of one colour under 6504 K with three grey patches and a light-skin face, with
//   face AWB off and on (the committed calibration's skin rows and face AWB values). Printed per card: the frames from the face's arrival to the first run of ten
//   AWB_STABLE=1 frames, and the grey patches' mean and worst angular error (degrees) over the last
//   30 frames. The cards: a grey's colour under 2856 K (misleading: the AWB takes the frame for a
//   warm light), under 4000 K and under 6504 K (a grey card: nothing to mislead).
// Usage: bench_face_closed_loop [work folder] (default: a fresh folder under /tmp).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "ae_run.h"
#include "awb_run.h"
#include "face_run.h"
#include "test_text.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

constexpr char k_board[] = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": )";
constexpr u32 k_frames = 150;  // frames streamed after the face's arrival
constexpr u32 k_judged = 30;   // AWB: the last frames judged

// The frame number of the last "FRAME_NUM=" line before the first line holding `tag` (0: none).
u32 Frame_Before(const std::string &out, const std::string &tag)
{
    const size_t at = out.find(tag);
    const size_t f = at != std::string::npos ? out.rfind("FRAME_NUM=", at) : std::string::npos;
    u32 frame = 0;
    if (f == std::string::npos || sscanf(out.c_str() + f, "FRAME_NUM=%u", &frame) != 1) return 0;
    return frame;
}

// faceAeRawTarget of the committed imx415 normal tuning's first face row (0: none).
double Face_Target()
{
    json_ptr t(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415_nor.tun").c_str()));
    const cJSON *ae = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(t.get(), "sw3aParams"), "ae");
    const cJSON *tab = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(ae, "faceAecLuxConvTab"), "tab");
    const cJSON *params = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(tab, 0), "params");
    const cJSON *v = cJSON_GetArrayItem(params, 3);
    return cJSON_IsNumber(v) ? v->valuedouble : 0;
}

void Face_Ae(const fs::path &dir)
{
    const double target = Face_Target();
    lumacam_run run = {.dir = dir, .timeout = std::chrono::seconds(300)};
    run.boardJson = std::string(k_board) + k_backlitFaceScene + "}";
    run.stages = {{"", "log:levelMask=4333333344333\nset:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n"},
                  {"AE_STABLE=1", Face_Patch_Events(), 10},
                  {"AE_STABLE=", "stop\nexit\n", k_frames}};
    const run_result r = Run_Lumacam_Process(run);
    if (r.journal == nullptr) {
        printf("face AE: no journal (%s)\n", r.error.c_str());
        return;
    }
    const u32 arrival = Frame_Before(r.out, "id=40503,dirt=0,data=1");
    const auto luma = Patch_Luma(r.journal.get());
    if (arrival == 0 || luma.empty()) {
        printf("face AE: no face arrival or no patch luma in the record\n");
        return;
    }
    // The first frame from which the patch stays within 10 % of the target to the end.
    u32 settled = 0;
    for (auto it = luma.rbegin(); it != luma.rend() && it->first > arrival; ++it) {
        if (std::fabs(it->second - target) > 0.1 * target) break;
        settled = it->first;
    }
    double last = 0;
    u32 n = 0;
    for (auto it = luma.rbegin(); it != luma.rend() && n < 10; ++it, ++n) last += it->second;
    const auto before = luma.find(arrival);
    printf("face AE (RAW, target %.0f): face luma before %.1f; frames from the face's arrival (frame %u) to within "
           "10 %%: %d; last 10 frames %.1f\n",
           target, before != luma.end() ? before->second : -1.0, arrival,
           settled != 0 ? static_cast<int>(settled - arrival) : -1, n != 0 ? last / n : 0.0);
}

void Face_Awb(const fs::path &dir, const char *what, double cardKelvin, bool on)
{
    lumacam_run run = {.dir = dir, .timeout = std::chrono::seconds(300)};
    run.boardJson = std::string(k_board) + Face_Awb_Scene(cardKelvin) + "}";
    run.files = Face_Awb_Files(on);
    run.stages = {{"", "log:levelMask=4333333544333,sw3aMask=2,ispMask=1\n"
                       "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n"},
                  {", AWB_STABLE=", Face_Patch_Events()},
                  {", AWB_STABLE=", "stop\nexit\n", k_frames}};
    const run_result r = Run_Lumacam_Process(run);
    if (r.journal == nullptr) {
        printf("%-34s no journal (%s)\n", what, r.error.c_str());
        return;
    }
    const u32 arrival = Frame_Before(r.out, "id=40503,dirt=0,data=1");
    const auto frames = Awb_Frames(r.out);
    const auto grey = Awb_Grey_Rows(r.journal.get());
    const u32 stable = Awb_Stable_From(frames, arrival);
    const u32 last = frames.empty() ? 0 : frames.rbegin()->first;
    double mean = 0, worst = 0;
    u32 n = 0;
    for (auto it = grey.lower_bound(last > k_judged ? last - k_judged : 0); it != grey.end() && it->first < last; ++it) {
        mean += it->second.mean;
        worst = std::max(worst, it->second.worst);
        n++;
    }
    printf("%-26s face AWB %-3s  frames to a stable run: %4d   grey error over %2u frames: mean %6.2f deg, worst %6.2f deg\n",
           what, on ? "on" : "off", stable != 0 ? static_cast<int>(stable - arrival) : -1, n, n != 0 ? mean / n : 0.0,
           worst);
}

}  // namespace

int main(int argc, char **argv)
{
    const fs::path dir =
        argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("face_closed_loop." + std::to_string(getpid()));
    Face_Ae(dir / "face_ae");
    const struct {
        const char *name;
        double kelvin;
    } cards[] = {{"card of 2856 K's grey", 2856}, {"card of 4000 K's grey", 4000}, {"grey card", 6504}};
    for (const auto &c : cards)
        for (const bool on : {false, true})
            Face_Awb(dir / ("face_awb_" + std::to_string(static_cast<int>(c.kelvin)) + (on ? "_on" : "_off")), c.name,
                     c.kelvin, on);
    return 0;
}
