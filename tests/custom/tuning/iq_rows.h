#pragma once
// The image-quality rows of the built-in sets, written from the sensor descriptions and rules:
// the noise reductions', sharpening's, local contrast's and defect correction's tables of every
// tuning file, and the geometry grid of every calibration file (identity at strength 0, undoing the
// default simulated board's lens at the nominal strength 32), its chromatic-aberration table (taking
// back that lens's lateral colour) and its lens-shading meshes (taking back that lens's fall-off).
// gen_iq_rows writes the files; the tests check that the committed files are exactly this output.
#include <string>
#include <utility>
#include <vector>

#include "sensor_driver.h"

struct iq_file_t {
    std::string model;  // folder under custom/tuning
    std::string file;   // tuning or calibration file name in that folder
    bool calibration;
    const sensor_driver_t *driver;
};

// Every tuning and calibration file of the online and offline catalogues, once each.
std::vector<iq_file_t> Iq_Files();

// The frame sizes a sensor's modes give (each once).
std::vector<std::pair<u32, u32>> Iq_Mode_Sizes(const sensor_driver_t &driver);

// The local contrast's histogram skips {h, v} that stay below its sample limit at every size.
std::pair<u32, u32> Iq_Pce_Skips(const std::vector<std::pair<u32, u32>> &sizes);

// The defect correction's rows are written for the default board's sensor: its highest analogue
// gain (the imx415's gain code 240, where its exposure fill stops; 1024 = 1x), beyond which the
// ISP's digital gain gives the rest of the total gain the block is keyed by, and the level the AE
// brings a flat grey card's mean to, 10-bit codes above black at the block while the ISP adds no
// gain (measured on the default board: 40 at 0.02 of its light, with the ISP's 1.55x).
constexpr int IQ_TOP_ANALOG_GAIN = 11584;
constexpr double IQ_DPC_SIGNAL = 64.0;

// The geometry engine's native size (3840 x 2160, the calibration's grid).
constexpr u32 IQ_GDC_NATIVE_W = 3840u;
constexpr u32 IQ_GDC_NATIVE_H = 2160u;

// The source position (pixels, centres at whole numbers) the geometry grid names for output
// pixel (x, y) of a w x h frame to undo a lens that pictures a scene point at radius r (normalised
// to the half-diagonal, from the centre) at r (1 + k1 r^2 + k2 r^4).
void Iq_Gdc_Source(double k1, double k2, double x, double y, double *sx, double *sy, u32 w = IQ_GDC_NATIVE_W,
                   u32 h = IQ_GDC_NATIVE_H);

// The raw image the chromatic-aberration table is laid for: the default board's stream.
constexpr u32 IQ_CAC_W = 1920u;
constexpr u32 IQ_CAC_H = 1080u;

// The default board's lateral chromatic aberration at pixel (x, y) of a w x h image (the red and
// blue images' shift from green, pixels): `red` and `blue` pixels outwards at a corner, in
// proportion to the distance from the centre.
void Iq_Cac_Lens_Shift(double red, double blue, double x, double y, double *rx, double *ry, double *bx, double *by,
                       u32 w = IQ_CAC_W, u32 h = IQ_CAC_H);

// The lens-shading meshes' side (32 x 32 nodes) and the default board's fall-off radius: the
// square of the distance of point (x, y) (0 to 1 across the image) from the centre, 1 at a corner
// of the 16:9 frame.
constexpr u32 IQ_LSC_MESH_SIDE = 32u;
double Iq_Lsc_Radius2(double x, double y);

// The file's text with its image-quality rows replaced; empty with a message in *error when the
// text is not a file of its kind.
std::string Iq_File_Text(const iq_file_t &f, const std::string &text, std::string *error);
