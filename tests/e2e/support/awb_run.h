#pragma once
// AWB runs of lumacam: what the AWB printed per frame and what the simulated ISP latched and made of
// the scene's neutral patches per frame (the journal's "grey" rows).
#include <map>
#include <string>
#include <vector>

#include "lumacam_run.h"

// The simulated sensor's response to a light (G = 1): R = 0.5 (T / 6500)^-1.2, B = 0.6 (T / 6500)^1.2
// (the simulation's Sim_Scene_Illuminant). Its neutralising gains relative to G are the inverses.
double Awb_Neutral_Rg(double kelvin);
double Awb_Neutral_Bg(double kelvin);

struct awb_frame {
    int stable = -1;
    u32 gain[3] = {};  // "AWB Final Gain"
};
// The AWB's automatic frames of the first stream-on: FRAME_NUM / AWB_STABLE and the final gains it
// printed after them (STTEST at info and 3A at debug with the AWB's lines).
std::map<u32, awb_frame> Awb_Frames(const std::string &out);

struct grey_row {
    u32 stream = 0;
    u32 gain[3] = {};  // R, G, B channel gains latched, 256 = 1.0
    double kelvin = 0;
    u32 patches = 0;
    double mean = 0, worst = 0;  // degrees from grey
};
// Camera 0's rows by frame (the first stream-on).
std::map<u32, grey_row> Awb_Grey_Rows(const cJSON *journal);

// The first frame from `from` on that starts a run of ten frames with AWB_STABLE 1 (0: none).
u32 Awb_Stable_From(const std::map<u32, awb_frame> &frames, u32 from);

// ---- A sequence of lights in one run ----

// The scene of a run that shows the default chart under each light in turn, `framesPerLight`
// frames each from frame 1 (the board's timeline changes the light at frames n x framesPerLight).
std::string Awb_Light_Sequence_Scene(const std::vector<double> &kelvins, u32 framesPerLight);

// What a light of the sequence came to, judged on the picture (the journal's grey rows: the neutral
// patches as the frames' latched gains render them) and on the AWB's stable flag.
struct awb_light_result {
    double kelvin = 0;
    u32 from = 0, to = 0;        // the light's frames [from, to)
    u32 stable = 0;              // first frame of its first run of ten stable frames (0: none)
    u32 stableFlags = 0;         // AWB frames printed in [stable, stable + heldFrames)
    u32 unstableFlags = 0;       // of those, frames with AWB_STABLE=0
    // The picture once the AWB has reported stable (the ten frames of its run told): grey rows from
    // `stable` + 10 to `to`, and the degrees over them (each row's mean and worst patch).
    u32 greyFrames = 0;
    double meanError = 0, worstError = 0;
    double errorAtStable = 0;    // the worst patch of the frame at `stable` itself
};
std::vector<awb_light_result> Awb_Light_Results(const std::string &out, const cJSON *journal,
                                                const std::vector<double> &kelvins, u32 framesPerLight,
                                                u32 heldFrames);

