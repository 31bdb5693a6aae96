#pragma once
// Face runs of lumacam: the "evt" lines that describe a face to camera 0 and the face AWB scene: a
// card of one colour under 6504 K with three grey patches and a light-skin face. The committed
// calibration's skin references are the simulated sensor's view of the simulation's skin.
#include <cjson/cJSON.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "os_types.h"

// The face patch of the face scenes in fractions of the frame, and the same rectangle in 1920 x
// 1080 detection coordinates (x, y, w, h).
constexpr double k_facePatch[4] = {0.35, 0.3, 0.65, 0.7};
constexpr u32 k_faceDetectRect[4] = {672, 324, 576, 432};

// The backlit face scene (a "scene" object): a flat card at 0.6 with the light-skin face patch at
// a quarter of the card's light.
constexpr char k_backlitFaceScene[] =
    R"({"chart": "flat", "reflectance": 0.6, "patches": [{"rect": [0.35, 0.3, 0.65, 0.7], "skin": "light", "luminance": 0.25}]})";

// The face events of one face (index 0, confidence 100) in `width` x `height` detection
// coordinates, the face count last so that the face counts only once it is whole.
std::string Face_Event_Lines(u32 width, u32 height, u32 x, u32 y, u32 w, u32 h);
// Those of the face patch.
std::string Face_Patch_Events();

// The face AWB scene's light.
constexpr double k_faceAwbKelvin = 6504;
// The face AWB scene (a "scene" object): a flat card of the colour a grey shows under a light of
// `cardKelvin` (the sensor's response ratio of the two lights per channel, green reflectance 0.2)
// seen under k_faceAwbKelvin, grey patches (0.2) in three corners and the light-skin face patch.
// At a `cardKelvin` of k_faceAwbKelvin the card is grey.
std::string Face_Awb_Scene(double cardKelvin);
// The working folder's files of a face AWB run on the imx415: with face AWB on, its normal tuning
// with faceAwbParam.enable 1 (the rest of the committed faceAwbParam as it is; the text empty when
// the committed file cannot be read); off, none (the built-in set, face AWB off).
std::vector<std::pair<std::string, std::string>> Face_Awb_Files(bool on);

// A scene patch's mean luma by frame of the first stream-on (the record's "patchLuma", camera 0;
// patch 0 is the first of the scene's patches).
std::map<u32, double> Patch_Luma(const cJSON *journal, int patch = 0);
