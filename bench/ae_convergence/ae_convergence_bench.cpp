// AE convergence end to end: runs lumacam on the default board's imx415 with a scene timeline and
// an exposure program overlaid (imx415_nor.tun in the run folder: one line to 1/30 s at unity
// gain, then gain to 16x and 64x), and prints the frames AE takes to reach AE_STABLE=1 and the
// overshoots (the exposure in effect passing its final value by more than 0.1 EV) for:
//   stream 1: the reference scene (luminance 2) from the sensor's start exposure;
//   stream 2: -4 EV, started from the backed-up exposure; +2 EV at its frame 150;
//   stream 3: +3 EV against the end of stream 2 (started from its backed-up exposure).
// Usage: bench_ae_convergence [work folder] (default: a fresh folder under /tmp).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ae_run.h"

namespace {

namespace fs = std::filesystem;

// Frames from `from` to the first AE_STABLE=1 after a 0 (-1: never), and the overshoots up to `to`.
void Report(const char *what, const stream_run &s, unsigned from, unsigned to)
{
    const settle st = Settle(s, from, to);
    const int frames = st.stableFrame != 0 ? static_cast<int>(st.stableFrame - from) : -1;
    const double startExp = st.startExposure, finalExp = st.finalExposure;
    printf("%-34s frames to aeStable: %3d  overshoots: %u  exposure %8.1f -> %8.1f (%+.2f EV)\n", what, frames,
           st.overshoots, startExp, finalExp, startExp > 0 && finalExp > 0 ? std::log2(finalExp / startExp) : 0.0);
}

}  // namespace

int main(int argc, char **argv)
{
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("ae_convergence." + std::to_string(getpid()));
    const std::string tuning = Ae_Tuning_Overlay(false);
    if (tuning.empty()) {
        fprintf(stderr, "cannot build the tuning overlay\n");
        return 1;
    }
    lumacam_run run = {
        .dir = dir,
        .commands = "log:levelMask=4333333333333\n"
                    "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\nsleep:time=4\nstop\n"
                    "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\nsleep:time=9\nstop\n"
                    "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\nsleep:time=5\nstop\nexit\n",
        .files = {{"imx415_nor.tun", tuning}},
        .boardJson =
            R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": {"chart": "flat", "luminance": 2,)"
            R"( "timeline": [{"stream": 2, "frame": 1, "ev": -4}, {"stream": 2, "frame": 150, "ev": -2},)"
            R"( {"stream": 3, "frame": 1, "ev": 1}]}})"};
    const run_result r = Run_Lumacam_Process(run);
    if (!r.error.empty()) {
        fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
    }
    if (r.journal == nullptr) {
        fprintf(stderr, "no journal in %s\n", dir.c_str());
        return 1;
    }
    std::vector<stream_run> streams = Stream_Runs(r.journal.get(), r.out);
    streams.resize(3);
    printf("AE convergence on the simulated board (lumacam exit status %d; run folder %s)\n", r.signalled ? -1 : r.status,
           dir.c_str());
    Report("reference (from 100 lines)", streams[0], 1, streams[0].exposure.empty() ? 0 : streams[0].exposure.rbegin()->first);
    Report("-4 EV after stop/start", streams[1], 1, 149);
    Report("+2 EV step while streaming", streams[1], 150, streams[1].exposure.empty() ? 0 : streams[1].exposure.rbegin()->first);
    Report("+3 EV after stop/start", streams[2], 1, streams[2].exposure.empty() ? 0 : streams[2].exposure.rbegin()->first);
    return 0;
}
