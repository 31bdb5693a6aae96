// AF refocus end to end: runs lumacam on the default board (imx415 behind a dw9714 VCM, the subject
// sharp at lens position 400) and prints, for three changes of the scene after the first search,
// the frames from the change to the monitor's trigger (the "AFTrig:" line) and to the completion
// of the search it started (the "[MoveComplete]" line), the lens moves from the change on (changes
// of the lens position at the start of frame in the journal) and the final error of the lens
// against the subject's focus position, in steps:
//   focus step: the subject moves from 400 to 700 at frame 240;
//   luma step:  the scene brightens by 2 EV at frame 240 (the monitor's hold 12 frames and its
//               luma change count 3, as the end-to-end test runs it: the AE's convergence is a
//               brightness change the committed hold of 3 frames does not outlast);
//   pan end:    the chart pans by 0.0274 of the frame width a frame over frames 200..259, ending
//               on a brighter, more detailed part of the chart, and stops at frame 260.
// Each run first streams with AF off until the AE has settled, stops, and streams with AF on.
// Usage: bench_af_refocus [work folder] (default: a fresh folder under /tmp).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lumacam_run.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

struct scenario {
    const char *name;
    const char *timeline;
    u32 change;  // the frame of the change (the pan's first still frame)
    int focus;   // where the subject is sharp after it
    bool monitorOverlay;
};

const scenario k_scenarios[] = {
    {"focus step", R"([{"stream": 2, "frame": 240, "focusPosition": 700}])", 240, 700, false},
    {"luma step", R"([{"stream": 2, "frame": 240, "ev": 2}])", 240, 400, true},
    {"pan end", R"([{"stream": 2, "frame": 200, "pan": 0.0274}, {"stream": 2, "frame": 260, "ev": 0}])", 260, 400, false},
};

struct figures {
    long trigger = -1, done = -1;
    int moves = 0, lens = -1, error = 0;
};

// The committed tuning with the monitor's hold 12 and luma change count 3.
std::string Monitor_Overlay()
{
    std::ifstream in(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415_nor.tun");
    std::stringstream ss;
    ss << in.rdbuf();
    json_ptr t(cJSON_Parse(ss.str().c_str()));
    cJSON *af = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(t.get(), "sw3aParams"), "af");
    cJSON *tab = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(af, "afParamByLux"), "tab");
    cJSON *params = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(tab, 0), "params");
    cJSON *hold = cJSON_GetObjectItemCaseSensitive(af, "afSceneChangeHold");
    if (hold == nullptr || cJSON_GetArraySize(params) != 17) return "";
    cJSON_SetNumberValue(hold, 12);
    cJSON_SetNumberValue(cJSON_GetArrayItem(params, 1), 3);
    char *text = cJSON_Print(t.get());
    std::string out = text;
    cJSON_free(text);
    return out;
}

// The FrameN of the first line holding `text` after `from`, -1 without one.
long Frame_Of(const std::string &out, const std::string &text, size_t from, size_t *at)
{
    *at = out.find(text, from);
    if (*at == std::string::npos) return -1;
    const size_t n = out.rfind("FrameN:", *at);
    return n == std::string::npos ? -1 : std::atol(out.c_str() + n + 7);
}

figures Run(const fs::path &dir, const scenario &s)
{
    const std::string set = "set:camid=0,fps=30,pWidth=1920,pHeight=1080,afMode=";
    lumacam_run run = {.dir = dir,
                       .boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": {"luminance": 2.0, "focusPosition": 400, "timeline": )" +
                                    std::string(s.timeline) + "}}",
                       .timeout = std::chrono::seconds(300)};
    run.stages = {{"", "log:levelMask=4333333544333,sw3aMask=5,ispMask=1\n" + set + "0\nstart\n"},
                  {"Start_Frame(", "stop\n" + set + "1\nstart\n", 60},
                  {"[MoveComplete]", ""},
                  {"Start_Frame(", "stop\nexit\n", 360}};
    if (s.monitorOverlay) run.files = {{"imx415_nor.tun", Monitor_Overlay()}};
    const run_result r = Run_Lumacam_Process(run);
    figures f;
    if (!r.error.empty() || r.journal == nullptr) {
        fprintf(stderr, "%s: %s\n", dir.c_str(), r.error.empty() ? "no journal" : r.error.c_str());
        return f;
    }
    // The first search's completion, then the trigger and the completion of the next search.
    size_t at = 0;
    if (Frame_Of(r.out, "[MoveComplete]", 0, &at) >= 0) {
        f.trigger = Frame_Of(r.out, ",AFTrig:", at + 1, &at);
        if (f.trigger >= 0) f.done = Frame_Of(r.out, "[MoveComplete]", at, &at);
    }
    if (f.trigger >= 0) f.trigger -= s.change;
    if (f.done >= 0) f.done -= s.change;
    s32 last = -1;
    for (const journal_lens &l : Journal_Lens(r.journal.get())) {
        if (l.camera != 0 || l.stream != 2) continue;
        if (l.frame >= s.change && last >= 0 && l.lens != last) f.moves++;
        last = l.lens;
    }
    f.lens = last;
    f.error = last - s.focus;
    return f;
}

}  // namespace

int main(int argc, char **argv)
{
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("af_refocus." + std::to_string(getpid()));
    printf("AF refocus on the simulated board (run folders under %s)\n", dir.c_str());
    printf("%-12s %8s %18s %18s %8s %10s %6s\n", "change", "frame", "frames to trigger", "frames to done", "moves",
           "final lens", "error");
    for (const scenario &s : k_scenarios) {
        std::string name = s.name;
        for (char &c : name)
            if (c == ' ') c = '_';
        const figures f = Run(dir / name, s);
        printf("%-12s %8u %18ld %18ld %8d %10d %+6d\n", s.name, s.change, f.trigger, f.done, f.moves, f.lens, f.error);
    }
    return 0;
}
