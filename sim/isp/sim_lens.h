#pragma once
// The lens's radial distortion on the sensor's picture (docs/simulated-board.md, "Lens
// distortion"). A scene point at radius r from the optical centre (the centre of VIN's image, r
// normalised to its half-diagonal) lands on the sensor at radius
//     r' = r (1 + k1 r^2 + k2 r^4)
// along the same direction: k1 < 0 is barrel distortion (straight lines bow outward, most near the
// frame's edges), k1 > 0 pincushion. The centre's magnification is 1, so a picture point near a
// corner may show the scene a little past the frame's edge: the board draws it as the frame's
// outermost pixels.
//
// It is drawn as a remap of the written 8-bit YUV planes (after the other impairments, so the
// sharpening pass keeps its row-by-row shortcuts): every output sample takes the picture's
// nearest sample to the scene point it shows, luma and interleaved chroma pairs. Nearest, not
// bilinear: the noise and the single defect pixels drawn before it keep their statistics (a
// bilinear blend would smooth the noise by a varying amount and smear the defects), and the
// samples that share a source row and offset make runs copied whole, about a tenth of a
// bilinear pass's cost. The runs are made once per output geometry (size, window, scale) and
// model, and kept; a model with k1 = k2 = 0 costs nothing.
#include <vector>

#include "os_types.h"

// Each coefficient's range for the board file.
constexpr double SIM_LENS_K_MAX = 0.3;

// The picture radius of a scene point at radius r.
double Sim_Lens_Picture_Radius(double k1, double k2, double r);
// The scene radius a picture point at radius rp shows (the inverse of the above over the part
// where it rises; a valid model only).
double Sim_Lens_Scene_Radius(double k1, double k2, double rp);
// A usable model: the picture's radius rises with the scene's, steeply enough to resolve, out to
// the scene point the frame's corner shows (no fold of the picture onto itself).
bool Sim_Lens_Valid(double k1, double k2);

// Bytes a picture's copy must be readable past each plane (sim_lens_plane_t's lumaCopy, chromaCopy).
constexpr u32 SIM_LENS_COPY_PAD = 16;

// One written picture: luma (or whole RGB pixels) of pixelBytes bytes each, and interleaved CbCr
// pairs of pairBytes bytes (4:2:0 when chromaRows is half the height, 4:2:2 when it is the height;
// none with chroma null). Samples are moved whole, so any format's samples keep their values. Output pixel (i, j) shows the image
// after VIN at x0 + (i + 0.5) dx, y0 + (j + 0.5) dy (0..1 of it); aspect: that image's width over
// its height (in pixels).
typedef struct sim_lens_plane_t {
    u8 *luma = nullptr;
    u8 *chroma = nullptr;
    u32 width = 0, height = 0, stride = 0, chromaRows = 0;
    u32 pixelBytes = 1, pairBytes = 2;
    double x0 = 0, dx = 0, y0 = 0, dy = 0;
    double aspect = 16.0 / 9.0;
    // The picture as it came, where the caller keeps a copy of its planes (rows at the same stride,
    // each plane followed by SIM_LENS_COPY_PAD zero bytes): the remap reads it instead of copying
    // the picture again. Null: the distortion copies the picture itself.
    const u8 *lumaCopy = nullptr, *chromaCopy = nullptr;
} sim_lens_plane_t;

// Distorts the picture in place (nothing for k1 = k2 = 0, a picture smaller than 2 x 2 or an
// invalid model). Outputs of one frame alike take the first's result. Caller holds the lock.
void Sim_Lens_Distort(double k1, double k2, u32 frame, const sim_lens_plane_t &p);

// ---- Test interface ----

// The source of every luma pixel (row by row) as the map made for p holds it: the byte offset in
// the plane of the sample it takes (whole pixels, clamped to the picture).
std::vector<u32> Sim_Lens_Test_Sources(double k1, double k2, const sim_lens_plane_t &p);
