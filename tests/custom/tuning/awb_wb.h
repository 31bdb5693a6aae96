#pragma once
// The white-balance data of the built-in sets, written from the simulated sensor's response to its
// illuminants: the calibration "wb" object (seven light sources, the static gains, the weight and
// colour-temperature meshes, the skin references) and the AWB block of the tunings. gen_awb_wb writes the committed
// files; the tests check that they are exactly this output.
#include <string>
#include <vector>

#include "calibration_params.h"

// The seven calibration light sources in row order (H, A, TL84, CWF, D65 slot, D65, SHADE): their
// colour temperatures, the reference row 5 at 6504 K.
extern const double k_awbWbLightKelvin[7];
// The light area each source is meant to fall in (0 H .. 6 SHADE).
extern const u32 k_awbWbLightArea[7];

// The simulated sensor's response (largest channel 1023) to the simulation's skin (`light`: the light skin, else
// the dark one) under a light of a colour temperature: the light's response times the skin's
// reflectance per channel. Row k of the calibration's skin tables is the skin under light k.
void Awb_Skin_Row(double kelvin, bool light, s32 rgb[3]);

// The "wb" record the generator describes.
void Awb_Wb_Params(cal_wb_params_t *out);

struct awb_wb_file_t {
    std::string model;  // folder under custom/tuning
    std::string file;
    bool calibration;   // a .cal file (else a .tun)
};
std::vector<awb_wb_file_t> Awb_Wb_Files();

// The file's text with the generated parts replaced; empty with a message in *error when the text
// is not such a file.
std::string Awb_Wb_File_Text(const awb_wb_file_t &f, const std::string &text, std::string *error);
