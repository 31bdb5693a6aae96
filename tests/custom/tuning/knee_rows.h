#pragma once
// The exposure programs of the built-in tunings, written from the sensor descriptions: which
// committed tuning files they go into and the file text they give. gen_knee_rows writes the files;
// the tests check that the committed files are exactly this output.
#include <string>
#include <vector>

#include "sensor_driver.h"

struct knee_file_t {
    std::string model;  // folder under custom/tuning
    std::string file;   // tuning file name in that folder
    u32 hdrMode;        // sensor_hdr_mode_t whose modes the program spans
    const sensor_driver_t *driver;
};

// Every tuning file of the online and offline catalogues whose sensor has a mode of the file's HDR
// mode, once each.
std::vector<knee_file_t> Knee_Files();

// The knee rows {p0, p1, p2} for a sensor's modes of one HDR mode with the tuning's largest digital
// gain (Q12): one line at the least gain, exposure time up to the frame time of the fastest mode,
// then analog gain to the sensor's maximum, then digital gain to the tuning's maximum.
std::vector<std::vector<int>> Knee_Rows(const sensor_driver_t &driver, u32 hdrMode, u32 maxDigitalGain);

// The tuning file's text with its knee rows (and, for the models that have them, the AE
// convergence fields) replaced; empty with a message in *error when the text is not a tuning file.
std::string Knee_Tuning_Text(const knee_file_t &f, const std::string &text, std::string *error);
