// AF closed loop end to end: runs lumacam on the default board (imx415 behind a dw9714 VCM) and
// prints, per scene focus position, the frames from the AF stream's stream-on to the search's
// completion (the "[MoveComplete]" line's frame), the lens moves (changes of the lens position at
// the start of frame in the journal, each one dw9714 position write that moved the lens) and the
// final error of the lens against the scene's focus position, in steps.
//   converged AE: a first stream with AF off until the AE has settled, then stop and a stream with
//   AF on (the figures are of that second stream);
//   unconverged AE: one stream with AF on from the sensor's start exposure, the scene 3 EV brighter.
// The dw9714's focus range starts at 300: a scene nearer than that ends there.
// Usage: bench_af_closed_loop [work folder] (default: a fresh folder under /tmp).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lumacam_run.h"

namespace {

namespace fs = std::filesystem;

struct figures {
    int frames = -1;
    int moves = 0;
    int error = 0;
    int lens = -1;
};

figures Run(const fs::path &dir, int focus, bool convergedAe)
{
    const char *af0 = "set:camid=0,fps=30,pWidth=1920,pHeight=1080,afMode=0\nstart\nsleep:time=3\nstop\n";
    const char *af1 = "set:camid=0,fps=30,pWidth=1920,pHeight=1080,afMode=1\nstart\nsleep:time=8\nstop\nexit\n";
    lumacam_run run = {.dir = dir,
                       .commands = std::string("log:levelMask=4333333333333,sw3aMask=4\n") + (convergedAe ? af0 : "") + af1,
                       .boardJson = R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": {"luminance": )" +
                                    std::string(convergedAe ? "2" : "16") + R"(, "focusPosition": )" +
                                    std::to_string(focus) + "}}",
                       .timeout = std::chrono::seconds(120)};
    const run_result r = Run_Lumacam_Process(run);
    figures f;
    if (!r.error.empty() || r.journal == nullptr) {
        fprintf(stderr, "%s: %s\n", dir.c_str(), r.error.empty() ? "no journal" : r.error.c_str());
        return f;
    }
    const size_t at = r.out.find("[MoveComplete]");
    if (at != std::string::npos) {
        const size_t n = r.out.rfind("FrameN:", at);
        if (n != std::string::npos) f.frames = std::atoi(r.out.c_str() + n + 7);
    }
    const u32 stream = convergedAe ? 2 : 1;
    s32 last = -1;
    for (const journal_lens &l : Journal_Lens(r.journal.get())) {
        if (l.camera != 0 || l.stream != stream) continue;
        if (last >= 0 && l.lens != last) f.moves++;
        last = l.lens;
    }
    f.lens = last;
    f.error = last - focus;
    return f;
}

}  // namespace

int main(int argc, char **argv)
{
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("af_closed_loop." + std::to_string(getpid()));
    printf("AF closed loop on the simulated board (run folders under %s)\n", dir.c_str());
    printf("%-14s %6s %18s %8s %10s %6s\n", "AE", "scene", "frames to done", "moves", "final lens", "error");
    for (bool converged : {true, false}) {
        for (int focus : {150, 400, 650, 900}) {
            const figures f = Run(dir / ((converged ? "conv_" : "unconv_") + std::to_string(focus)), focus, converged);
            printf("%-14s %6d %18d %8d %10d %+6d\n", converged ? "converged" : "unconverged", focus, f.frames, f.moves,
                   f.lens, f.error);
        }
    }
    return 0;
}
