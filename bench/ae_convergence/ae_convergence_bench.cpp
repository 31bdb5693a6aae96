// AE convergence end to end: runs lumacam on the default board's imx415 with a scene timeline and
// prints, per scene step, the frames AE takes to report AE_STABLE=1, the frames until the exposure
// in effect stays within 0.1 EV of its final value, and the largest excursion of the exposure
// (lines x gain) beyond its final value, in EV. Steps (EV of the scene against the reference):
//   stream 1: the reference scene (luminance 2) from the sensor's start exposure;
//   stream 2: -4 after stop/start; then while streaming +2 (frame 150), +3 (300), -4 (450), -2 (600);
//   streams 3 to 5: +2, +3 and -2 after stop/start, each from the exposure backed up at the stop.
// Usage: bench_ae_convergence [work folder [tuning file]] (default: a fresh folder under /tmp; a
// tuning file is copied into the folder as imx415_nor.tun, replacing the built-in set, to compare
// tunings).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ae_run.h"
#include "test_text.h"

namespace {

namespace fs = std::filesystem;

void Report(const char *what, const stream_run &s, unsigned from, unsigned to)
{
    const settle st = Settle(s, from, to);
    const int stable = st.stableFrame != 0 ? static_cast<int>(st.stableFrame - from) : -1;
    const int within = st.withinFrame != 0 ? static_cast<int>(st.withinFrame - from) : -1;
    const double startExp = st.startExposure, finalExp = st.finalExposure;
    printf("%-28s to aeStable: %3d  to 0.1 EV: %3d  excursion: %.2f EV  exposure %8.1f -> %8.1f (%+.2f EV)\n", what,
           stable, within, st.excursion, startExp, finalExp,
           startExp > 0 && finalExp > 0 ? std::log2(finalExp / startExp) : 0.0);
}

unsigned Last(const stream_run &s) { return s.exposure.empty() ? 0 : s.exposure.rbegin()->first; }

}  // namespace

int main(int argc, char **argv)
{
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("ae_convergence." + std::to_string(getpid()));
    const char *stream = "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n";
    lumacam_run run = {
        .dir = dir,
        .commands = std::string("log:levelMask=4333333333333\n") + stream + "sleep:time=5\nstop\n" + stream +
                    "sleep:time=26\nstop\n" + stream + "sleep:time=5\nstop\n" + stream + "sleep:time=5\nstop\n" +
                    stream + "sleep:time=5\nstop\nexit\n",
        .boardJson =
            R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": {"chart": "flat", "luminance": 2,)"
            R"( "timeline": [{"stream": 2, "frame": 1, "ev": -4}, {"stream": 2, "frame": 150, "ev": -2},)"
            R"( {"stream": 2, "frame": 300, "ev": 1}, {"stream": 2, "frame": 450, "ev": -3},)"
            R"( {"stream": 2, "frame": 600, "ev": -5}, {"stream": 3, "frame": 1, "ev": -3},)"
            R"( {"stream": 4, "frame": 1, "ev": 0}, {"stream": 5, "frame": 1, "ev": -2}]}})",
        .timeout = std::chrono::seconds(300)};
    if (argc > 2) {
        const std::string tuning = Read_File(argv[2]);
        if (tuning.empty()) {
            fprintf(stderr, "cannot read %s\n", argv[2]);
            return 1;
        }
        run.files = {{"imx415_nor.tun", tuning}};
    }
    const run_result r = Run_Lumacam_Process(run);
    if (!r.error.empty()) {
        fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
    }
    if (r.journal == nullptr) {
        fprintf(stderr, "no journal in %s\n", dir.c_str());
        return 1;
    }
    std::vector<stream_run> s = Stream_Runs(r.journal.get(), r.out);
    s.resize(5);
    printf("AE convergence on the simulated board (lumacam exit status %d; run folder %s)\n", r.signalled ? -1 : r.status,
           dir.c_str());
    Report("reference (sensor start)", s[0], 1, Last(s[0]));
    Report("-4 EV after stop/start", s[1], 1, 149);
    Report("+2 EV after stop/start", s[2], 1, Last(s[2]));
    Report("+3 EV after stop/start", s[3], 1, Last(s[3]));
    Report("-2 EV after stop/start", s[4], 1, Last(s[4]));
    Report("+2 EV while streaming", s[1], 150, 299);
    Report("+3 EV while streaming", s[1], 300, 449);
    Report("-4 EV while streaming", s[1], 450, 599);
    Report("-2 EV while streaming", s[1], 600, Last(s[1]));
    return 0;
}
