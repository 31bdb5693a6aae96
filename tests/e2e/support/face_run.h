#pragma once
// Face runs of lumacam: the "evt" lines that describe a face to camera 0, a calibration whose skin
// references are what the simulated sensor sees of the simulation's skin patches, and the face AWB
// scene: a card of one colour under 6504 K with three grey patches and a light-skin face.
#include <string>
#include <utility>
#include <vector>

#include "os_types.h"

// The face patch of the face scenes in fractions of the frame, and the same rectangle in 1920 x
// 1080 detection coordinates (x, y, w, h).
constexpr double k_facePatch[4] = {0.35, 0.3, 0.65, 0.7};
constexpr u32 k_faceDetectRect[4] = {672, 324, 576, 432};

// The face events of one face (index 0, confidence 100) in `width` x `height` detection
// coordinates, the face count last so that the face counts only once it is whole.
std::string Face_Event_Lines(u32 width, u32 height, u32 x, u32 y, u32 w, u32 h);
// Those of the face patch.
std::string Face_Patch_Events();

// The simulated sensor's response (G = 512) to skin (`light`: the light skin, else the dark one) under
// a light of a colour temperature: the light's response times the skin's reflectance per channel.
void Skin_Row(double kelvin, bool light, s32 rgb[3]);

// The committed calibration custom/tuning/<sensor>/<file> with its "awbDarkSkin" and "awbLightSkin"
// tables holding one row per calibration light source, row k the skin under the temperature
// kelvins[k], as text for the working folder (which replaces the built-in set). Empty when the file
// or its "wb" object cannot be read.
std::string Skin_Calibration_Overlay(const std::string &sensor, const std::string &file, const double kelvins[7]);

// The face AWB scene's light, and the face AWB's scale of the face: its inner part, no card at the edges.
constexpr double k_faceAwbKelvin = 6504;
constexpr u32 k_faceAwbScale = 80;
// The face AWB scene (a "scene" object): a flat card of the colour a grey shows under a light of
// `cardKelvin` (the sensor's response ratio of the two lights per channel, green reflectance 0.2)
// seen under k_faceAwbKelvin, grey patches (0.2) in three corners and the light-skin face patch.
// At a `cardKelvin` of k_faceAwbKelvin the card is grey.
std::string Face_Awb_Scene(double cardKelvin);
// The working folder's files of a face AWB run on the imx415: its normal tuning with face AWB on or
// off (faceAwbParam otherwise the same) and its calibration with the skin rows of
// Skin_Calibration_Overlay. Either text empty when the committed file cannot be read.
std::vector<std::pair<std::string, std::string>> Face_Awb_Files(bool on, const double kelvins[7]);
