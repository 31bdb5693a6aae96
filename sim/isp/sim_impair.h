#pragma once
// The sensor's and the lens's impairments, and the stages that correct them, on the picture the
// output writer makes (docs/simulated-board.md, "Impairments and the stages that correct them").
//
// The writer renders each distinct row of a chart once through the clean chain; the impairments
// (noise, vignetting, defect pixels) vary from pixel to pixel, so they are applied afterwards, in
// the output's own codes, as perturbations whose size comes from the raw-domain model carried
// through the frame's transfer curve (its latched gains, colour stages and gamma):
//   - noise: shot noise of the signal's electrons, read noise of the sensor (both rising with the
//     analog gain) and the converter's own, seeded by port, camera and frame, scaled down by the
//     noise reductions the frame latched (RTNR, YNR, CNR, YTNR); the spatial ones (RTNR, YNR) cost
//     detail as a blur of the luma in proportion to their strength, and YTNR blends each pixel with
//     the previous frame's as far as its motion weights let it (moving content trails);
//   - vignetting: the light falls off towards the corners as 1 / (1 + k r^2)^2, times the lens
//     shading correction's gain from the mesh the firmware loaded;
//   - hot and dead pixels at fixed places of the sensor, mended by DPC by its interpolation alpha;
//   - the lens's Gaussian blur, and LSH's unsharp mask (strengths, clip curves) sharpening it back,
//     along each row and each column of the luma, after the noise (so it lifts the noise too).
// A stage in bypass costs nothing; a board whose impairments are all off gets its picture unchanged.
#include <array>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "isp/sim_fringe.h"
#include "isp/sim_output_hdr.h"
#include "os_types.h"

// The whole-frame integer passes are compiled twice on x86-64, for AVX2 where the host has it
// (picked when the program loads) and for the baseline: the same integer arithmetic in wider
// lanes, so the same codes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define SIM_WIDE_LANES __attribute__((target_clones("avx2", "default")))
#else
#define SIM_WIDE_LANES
#endif

struct sim_scene_t;

struct cJSON;

// The board port's "impairments" object (every key optional; the defaults are a plain camera's):
//   "noise": true, "fullWell": 4000 (electrons at code 1023, gain 1), "readNoise": 2.5
//   (electrons), "adcNoise": 0.5 (10-bit codes), "vignetting": 0.6 (the corner's share of the
//   centre's light; 1: none), "hotPixels": 16, "deadPixels": 8, "seed": 1, "blur": 0.8 (sigma of
//   the lens's Gaussian blur, sensor pixels, 0 to 3; 0: none), "distortion": -0.05 and
//   "distortionK2": 0 (the lens's radial distortion k1 and k2, sim_lens.h; negative: barrel),
//   "lateralCaRed": 1.5, "lateralCaBlue": -1 (the red and the blue image's shift outwards from green
//   at the frame's corner, sensor pixels, -8 to 8; 0: none).
typedef struct sim_impair_cfg_t {
    bool noise = true;
    double fullWell = 4000.0;
    double readNoise = 2.5;
    double adcNoise = 0.5;
    double vignetting = 0.6;
    u32 hotPixels = 16;
    u32 deadPixels = 8;
    u32 seed = 1;
    double blur = 0.8;  // the lens's blur: a Gaussian's sigma in sensor pixels (0: none)
    double distortion = -0.05;  // k1 of the lens's radial distortion (sim_lens.h)
    double distortionK2 = 0.0;
    double lateralCaRed = 1.5, lateralCaBlue = -1.0;  // lateral chromatic aberration (sim_fringe.h)
    bool operator==(const sim_impair_cfg_t &o) const = default;
} sim_impair_cfg_t;

constexpr u32 SIM_IMPAIR_DEFECTS_MAX = 4096;

// Reads a port's "impairments" object; false with the problem in *error (naming the key) for an
// unknown key or a value out of range. where: the port's place in the file, for the message.
bool Sim_Impair_Parse(const cJSON *obj, const std::string &where, sim_impair_cfg_t *out, std::string *error);

// The correcting blocks' words one frame latched.
constexpr u32 SIM_REG_RTNR_BASE = 0x83C00EF0u;  // 0x83C00EF0..0x83C00F7C
constexpr u32 SIM_RTNR_WORDS = 36u;
constexpr u32 SIM_REG_YNR_BASE = 0x83C01A90u;
constexpr u32 SIM_YNR_WORDS = 16u;
constexpr u32 SIM_REG_CNR_BASE = 0x83C019F0u;  // 0x83C019F0..0x83C01A84
constexpr u32 SIM_CNR_WORDS = 38u;
constexpr u32 SIM_REG_YTNR_BASE = 0x83C01870u;  // 0x83C01870..0x83C018DC
constexpr u32 SIM_YTNR_WORDS = 28u;
constexpr u32 SIM_REG_DPC_BASE = 0x83C00EC0u;  // 0x83C00EC0..0x83C00EE8
constexpr u32 SIM_DPC_WORDS = 11u;
// The static defect table: entries of row << 16 | column, as many as 0x83C00ED4 bits 27-0 say.
constexpr u32 SIM_REG_DPC_TABLE = 0x83C03960u;
constexpr u32 SIM_DPC_TABLE_WORDS = 1000u;
constexpr u32 SIM_REG_LSC_BASE = 0x83C01020u;  // strength/method/bypass, steps, index/alpha, centre
constexpr u32 SIM_LSC_WORDS = 4u;
constexpr u32 SIM_REG_LSH_BASE = 0x83C018F0u;  // 0x83C018F0..0x83C019A0
constexpr u32 SIM_LSH_WORDS = 45u;
constexpr u32 SIM_LSC_MESH_SIDE = 32u;
constexpr u32 SIM_LSC_MESH_ENTRIES = SIM_LSC_MESH_SIDE * SIM_LSC_MESH_SIDE;

typedef struct sim_impair_words_t {
    std::array<u32, SIM_RTNR_WORDS> rtnr{};
    std::array<u32, SIM_YNR_WORDS> ynr{};
    std::array<u32, SIM_CNR_WORDS> cnr{};
    std::array<u32, SIM_YTNR_WORDS> ytnr{};
    std::array<u32, SIM_DPC_WORDS> dpc{};
    std::vector<u32> dpcTable;  // the static defect table's entries while DPC is on
    std::array<u32, SIM_LSC_WORDS> lsc{};
    // The G meshes of the two banks the colour-temperature index blends (index, index + 1), 8-bit
    // entries; filled only while the stage is on with the mesh method. lscMeshR, lscMeshB: their
    // red and blue meshes, likewise.
    std::vector<u8> lscMesh[2];
    std::vector<u8> lscMeshR[2], lscMeshB[2];
    std::array<u32, SIM_LSH_WORDS> lsh{};
    // CAC's grid words (power-on: bypassed), its table while on, the demosaic block's first word.
    std::array<u32, SIM_CAC_WORDS> cac{SIM_CAC_BYPASS, SIM_CAC_BYPASS};
    std::vector<u32> cacTable;
    u32 dms = 0;
    std::array<u32, SIM_DPF_WORDS> dpf{SIM_DPF_BYPASS};  // the fringe filter's (unlatched: bypassed)
    bool operator==(const sim_impair_words_t &o) const = default;
} sim_impair_words_t;

// A scene patch's rectangle (x0, y0, x1, y1, 0..1 of the image after VIN) and its defocus (sigma,
// sensor pixels).
typedef struct sim_impair_focus_patch_t {
    double rect[4] = {};
    double defocus = 0.0;
} sim_impair_focus_patch_t;

// What the frame's impairments and correcting stages do.
typedef struct sim_impair_t {
    bool on = false;  // anything to apply
    u64 seed = 0;     // port's seed and camera: with the frame number, the noise of one frame
    // Noise: 10-bit raw codes, sigma^2 = v x g x codePerE + (readNoise x g x codePerE)^2 + adc^2.
    bool noise = false;
    double gain = 1.0;      // analog gain in effect
    double codePerE = 0.0;  // 1023 / fullWell
    double readNoise = 0.0, adcNoise = 0.0;
    double lumaFactor = 1.0, chromaFactor = 1.0;  // what the noise reductions leave
    // The spatial noise reductions' loss of detail: a Gaussian's sigma on the luma, sensor pixels.
    double nrSmear = 0.0;
    // YTNR's temporal blend: the previous frame's share (of 256) in a pixel by the pixel's luma step
    // from it (8-bit codes); tnr false: none.
    bool tnr = false;
    std::array<u16, 256> tnrShare{};
    // Fall-off and its correction.
    double vignetteK = 0.0;  // 1 / (1 + k r^2)^2; 0: none
    bool lsc = false;
    double lscStrength = 0.0;  // 1.0 = the mesh's gains as they stand
    std::vector<float> lscGain;  // 32 x 32 gains (1.0 neutral) while lsc
    // The red and blue meshes' gains against the green's (ln of R / G and B / G, 32 x 32) while
    // lscTint: where they differ from the green's the picture takes a tint.
    bool lscTint = false;
    std::vector<float> lscLnR, lscLnB;
    // Defects.
    u32 hotPixels = 0, deadPixels = 0;
    u32 defectSeed = 0;
    bool dpc = false;
    u32 dpcAlpha = 0;  // 0..256: share of the neighbours' value a defect takes
    // A pixel is found where its departure from its neighbours (12-bit codes) exceeds every one of
    // the detector's thresholds (median, division, distance: the largest of them); one the static
    // table lists (row << 16 | column of the image after VIN, sorted) is mended whatever they say.
    u32 dpcThreshold = 0;
    std::vector<u32> dpcTable;
    // Lens blur and its sharpening, along each row and each column of the luma.
    double blur = 0.0;  // sigma, sensor pixels
    double defocus = 0.0;  // the lens's defocus at the frame's start: a further Gaussian's sigma, sensor pixels
    // Scene patches at another distance than the scene's (Sim_Impair_Set_Defocus): each its own
    // defocus over its rectangle, the last listed on top; empty while every patch lies at the scene's.
    std::vector<sim_impair_focus_patch_t> defocusPatches;
    bool lsh = false;
    u32 lshPos = 0, lshNeg = 0;  // unsharp-mask strengths, 1024 = 1.0 (both stages together)
    std::array<u8, 256> lshClipPos{}, lshClipNeg{};  // largest over- and undershoot by luma, 8-bit codes
    std::array<u16, 256> lshCore{};  // detail taken as noise (not sharpened) by luma, 10-bit codes
    // The lens's radial distortion (sim_lens.h), drawn after the rest; not part of `on`.
    double lensK1 = 0.0, lensK2 = 0.0;
    // Colour fringes at edges: the lens's lateral chromatic aberration less CAC's correction, and a
    // bypassed demosaic's false colour (drawn by the writer ahead of Sim_Impair_Apply).
    sim_fringe_t fringe;
} sim_impair_t;

// The correcting blocks' words of camera's frame, its bank (the caller holds the lock).
struct sim_isp_state;
void Sim_Impair_Latch(const sim_isp_state &s, u32 bank, u32 top, sim_impair_words_t *w);

// From the port's impairments, the frame's latched words and the sensor's analog gain.
sim_impair_t Sim_Impair_Stages(const sim_impair_cfg_t &cfg, const sim_impair_words_t &w, double gain,
                               u32 camera);

// The lens out of focus: the blur (sigma, sensor pixels) of a scene focused at scenePosition with the
// lens at lensPosition (where it is as it settles; -1: no motor, fixed focus, sharp). It grows in
// proportion to the distance, SIM_IMPAIR_DEFOCUS_PER_WIDTH per focus width (the steps at which the
// focus statistics' sharpness halves), up to SIM_IMPAIR_DEFOCUS_MAX.
constexpr double SIM_IMPAIR_DEFOCUS_PER_WIDTH = 0.5;
constexpr double SIM_IMPAIR_DEFOCUS_MAX = 3.0;
double Sim_Impair_Defocus(s32 scenePosition, s32 lensPosition);
// Sets the frame's defocus (and marks the impairments on when it blurs).
void Sim_Impair_Set_Defocus(sim_impair_t *imp, s32 scenePosition, s32 lensPosition);
// The same for a scene whose patches may lie at their own distance ("focusPosition" of a patch):
// each patch is blurred by its own distance from the lens, the rest by the scene's.
void Sim_Impair_Set_Defocus(sim_impair_t *imp, const sim_scene_t &scene, s32 lensPosition);

// The residual noise (0..1) of a neighbourhood mean of 16 weights by distance (weights of a
// row 0..64), as the noise reductions' weight rows program it.
double Sim_Impair_Nlm_Residual(const u32 weightWords[4]);

// The lens-shading gain (1.0 neutral) at a point of the frame (0..1) from 32 x 32 gains.
double Sim_Impair_Lsc_At(const sim_impair_t &imp, double x, double y);
// The vignetting's share of the light at a point (0..1).
double Sim_Impair_Vignette_At(const sim_impair_t &imp, double x, double y);

// A defect of the sensor: its place (0..1) and kind.
typedef struct sim_impair_defect_t {
    double x = 0, y = 0;
    bool hot = true;
} sim_impair_defect_t;
std::vector<sim_impair_defect_t> Sim_Impair_Defects(const sim_impair_t &imp);

// Applies the impairments to a written 8-bit YUV picture (luma plane, and chroma plane of 4:2:0
// or 4:2:2 interleaved samples unless null). luma(v): the output luma code of a neutral raw sample
// v (0..1023) through the frame's stages, 1024 entries. Output pixel (i, j) sees the frame at
// x0 + (i + 0.5) dx, y0 + (j + 0.5) dy; the output's pixels cover dx x dy of the sensor's
// (sensorW, sensorH pixels), which averages the noise.
typedef struct sim_impair_plane_t {
    u8 *luma = nullptr;
    u8 *chroma = nullptr;
    bool crFirst = false;  // the chroma pairs are Cr, Cb (NV21)
    u32 width = 0, height = 0, stride = 0;
    u32 chromaRows = 0;
    double x0 = 0, dx = 0, y0 = 0, dy = 0;
    double sensorW = 1920, sensorH = 1080;
} sim_impair_plane_t;

// A whole unscaled frame of w x h over a packed NV12 buffer (luma, then the chroma pairs; no chroma
// when `chroma` is false), one output pixel per sensor pixel: the plane tests and benchmarks draw on.
inline sim_impair_plane_t Sim_Impair_Frame_Plane(u8 *buf, u32 w, u32 h, bool chroma = true)
{
    sim_impair_plane_t p;
    p.luma = buf;
    p.chroma = chroma ? buf + static_cast<size_t>(w) * h : nullptr;
    p.width = p.stride = w;
    p.height = h;
    p.chromaRows = chroma ? h / 2 : 0;
    p.dx = 1.0 / w;
    p.dy = 1.0 / h;
    p.sensorW = w;
    p.sensorH = h;
    return p;
}
// A drawing pass kept for the picture it last drew on: a still scene at a steady exposure gives an
// output the same clean picture frame after frame, so a pass that depends on that picture and its
// parameters alone (`key`) takes its last result back instead of drawing it again. A picture is
// kept once a frame's sample of it matches the last call's (a changing one is only drawn). planes:
// the rows the pass reads and writes (`written` false: only reads, so only compared, not kept).
typedef struct sim_impair_rows_t {
    u8 *at = nullptr;
    u32 rowBytes = 0, rows = 0, stride = 0;
    bool written = true;
} sim_impair_rows_t;
typedef struct sim_impair_memo_t {
    std::string key;
    std::vector<u8> in, out;
    u64 lastPrint = 0;  // a sample of the picture the last call was given
} sim_impair_memo_t;
void Sim_Impair_Memo_Run(sim_impair_memo_t *memo, const std::string &key, std::initializer_list<sim_impair_rows_t> planes,
                         const std::function<void()> &draw);
// Appends a value's bytes to a memo's key.
template <typename T>
void Sim_Impair_Key(std::string *key, const T &v)
{
    key->append(reinterpret_cast<const char *>(&v), sizeof v);
}

// The blurs of the frame on a luma plane (the defocus, the lens's blur, the spatial noise reductions'
// smear: part of Sim_Impair_Apply, ahead of the fall-off and the noise), and LSH's sharpening along
// each row and each column (part of Sim_Impair_Apply, after the noise and the defects).
void Sim_Impair_Blur(const sim_impair_t &imp, const sim_impair_plane_t &p);
void Sim_Impair_Sharpen(const sim_impair_t &imp, const sim_impair_plane_t &p);
// The spatial noise reductions' smear: sigma (sensor pixels) per unit of the noise a block takes away.
constexpr double SIM_IMPAIR_NR_SMEAR = 1.2;
// hdr: the frame's merge (null or one exposure: none); the noise is then the exposure's it takes.
void Sim_Impair_Apply(const sim_impair_t &imp, u32 frame, const std::array<u8, 1024> &luma, const sim_impair_plane_t &p,
                      const sim_hdr_combine_t *hdr = nullptr);
