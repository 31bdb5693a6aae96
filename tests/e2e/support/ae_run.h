#pragma once
// AE runs of lumacam on the imx415 with its built-in tuning: what such a run did, stream-on by
// stream-on.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lumacam_run.h"

// The committed imx415 normal tuning with its selected weight table 1 everywhere and 15 in the
// centre element: a file for the working folder, which replaces the built-in set. Empty when the
// tuning cannot be read.
std::string Ae_Centre_Weighted_Tuning();

// A committed tuning file (custom/tuning/<sensor>/<file>) edited whole by `edit`, as text for the
// working folder (which replaces the built-in set, every block the file holds kept). Empty when
// the file cannot be read or `edit` refuses it.
std::string Tuning_Overlay(const std::string &sensor, const std::string &file, const std::function<bool(cJSON *)> &edit);

// Selects calibration gamma curve `sel` in a tuning file's "ggc" block (imx415.cal: 0 the BT.709
// display curve, 1 the straight one); false without the block.
bool Tuning_Select_Gamma(cJSON *root, u32 sel);

// A committed tuning file (custom/tuning/<sensor>/<file>) with its "ae" block edited by `edit`,
// as text for the working folder. Empty when the file or its block cannot be read.
std::string Ae_Tuning_Overlay(const std::string &sensor, const std::string &file, void (*edit)(cJSON *ae));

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
    u32 withinFrame = 0;  // first frame from which the exposure stays within 0.1 EV of its final value
    double excursion = 0;  // largest excursion beyond the final value, away from the start, in EV
    double startExposure = 0, finalExposure = 0;  // 0: no exposure from `from` to `to`
};

// How the loop settles from frame `from` (the scene change visible) to frame `to`.
settle Settle(const stream_run &s, u32 from, u32 to);

// What the AE's per-frame line (at STTEST's information level) printed so far: the newest frame
// number (0: none yet), and whether it called each of its last ten frames stable (the exposure
// holds from there on). A line still being written is left out.
u32 Ae_Frame(const std::string &out);
bool Ae_Holds(const std::string &out);
