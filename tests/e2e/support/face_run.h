#pragma once
// Face runs of lumacam: the "evt" lines that describe a face to camera 0, and a calibration whose
// skin references are what the simulated sensor sees of the simulation's skin patches.
#include <string>

#include "os_types.h"

// The face events of one face (index 0, confidence 100) in `width` x `height` detection
// coordinates, the face count last so that the face counts only once it is whole.
std::string Face_Event_Lines(u32 width, u32 height, u32 x, u32 y, u32 w, u32 h);

// The simulated sensor's response (G = 512) to skin (`light`: the light skin, else the dark one) under
// a light of a colour temperature: the light's response times the skin's reflectance per channel.
void Skin_Row(double kelvin, bool light, s32 rgb[3]);

// The committed calibration custom/tuning/<sensor>/<file> with its "awbDarkSkin" and "awbLightSkin"
// tables holding one row per calibration light source, row k the skin under the temperature
// kelvins[k], as text for the working folder (which replaces the built-in set). Empty when the file
// or its "wb" object cannot be read.
std::string Skin_Calibration_Overlay(const std::string &sensor, const std::string &file, const double kelvins[7]);
