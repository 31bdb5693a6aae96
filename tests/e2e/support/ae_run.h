#pragma once
// AE runs of lumacam on the imx415: the built-in tuning has a single exposure knee (a one-entry
// table, AE cannot move), so a run places an imx415_nor.tun with a real exposure program in its
// working folder, which the tuning loader overlays. What such a run did, stream-on by stream-on.
#include <map>
#include <string>
#include <vector>

#include "lumacam_run.h"

// The imx415 normal tuning with the exposure program: exposure time from one line to 1/30 s at
// unity gain, then gain to 16x and to 64x (about 400 entries). centreWeighted: its weight table
// 1 everywhere with 15 in the centre element. Empty when the tuning cannot be read.
std::string Ae_Tuning_Overlay(bool centreWeighted);

// One stream-on of camera 0: the exposure in effect per frame (the journal: lines x analog gain, in
// lines at unity gain), the scene luminance per frame, and AE_STABLE per frame (the STTEST line,
// once per frame).
struct stream_run {
    std::map<u32, double> exposure;
    std::map<u32, double> luminance;
    std::map<u32, int> stable;
};

// The stream-ons the journal holds, with the AE_STABLE lines of the output (FRAME_NUM restarts
// with each stream-on) of as many as there are.
std::vector<stream_run> Stream_Runs(const cJSON *journal, const std::string &out);

struct settle {
    u32 stableFrame = 0;  // first frame from `from` on with AE_STABLE 1 after it was 0 (0: never)
    u32 overshoots = 0;   // times the exposure passed its final value by more than 0.1 EV
    double startExposure = 0, finalExposure = 0;  // 0: no exposure from `from` to `to`
};

// How the loop settles from frame `from` (the scene change visible) to frame `to`.
settle Settle(const stream_run &s, u32 from, u32 to);
