#pragma once
// The output-frame writer as the ISP's output registers program it. The sensor's and lens's
// impairments (noise, vignetting, defect pixels) and the stages that correct them (the noise
// reductions, lens shading, DPC) act on the written picture of a scene (sim_impair.h); chromatic
// aberration and HDR motion detection are not drawn. For a streaming video open
// whose port mask (the S_FMT field member) selects output k (0x1C or 0x18: 0, 0x60: 1, 0x180: 2,
// 0x600: 3) it derives from the registers:
//   - enable: 0x83C00038 bits 20/21 (outputs 0/1), 0x83C0003C bits 20/21 (outputs 2/3);
//   - format: write-channel control code (7 RGB, bit 6 RGB32; 14 P010; 1 YUV), the CSC2 output
//     register 0x83C02170 + 4k (sampling field 1 4:2:0, 2 4:2:2, 0 not programmed; bit 1 NV21);
//   - size: scaler k's 0x83C02028 + 0x20k + 0x14 while TOP 0x83C00004 bit 10 + k is set (its size
//     and steps, + 0x14 and + 0x04, never written refuse the output); else the size the write
//     channel is programmed for (stride / bytes per pixel by plane size / stride), which must be the
//     whole image after VIN: an output of another size with its scaler off was never scaled to it
//     (refused);
//   - picture: the image after VIN (sim_isp_rir_psc.h): the pre-scaled image while the pre-scaler
//     is on (its window of VIN's, scaled to its output size), else VIN's window of the camera's
//     channel (0x83C00AC8 - 8c lines and + 4 columns, inclusive ends). Scaling on: output column i
//     takes image column leftCrop + (i + 0.5) x hStep / 8192, row j image row
//     (vStart + (j + 0.5) x vStep) / 8192; the window must lie inside the image. Scaling off: VIN's
//     window as it stands, or, pre-scaled, the pre-scaled image, written into the channel's layout
//     (a size that differs from it is a disagreement). A pre-scaler programmed inconsistently, or
//     left unprogrammed, refuses every output of the frame;
//   - stride and plane sizes from the channels; the chroma plane at (chroma start - luma start)
//     from the buffer's start.
// It compares them with the open's format and the queued buffer's length. Any disagreement, or
// an output left unprogrammed, refuses the buffer: nothing is written into it, it is not returned
// and its VOUT-done bit is not posted (the ISP was never told to write it). Otherwise it renders
// the scene (or the DDR offline image) into the layout, never past the buffer. The first 16
// bytes of plane 0 carry frame number, width, height and fourcc (u32, little-endian).
#include <linux/videodev2.h>

#include <array>
#include <string>
#include <vector>

#include "isp/sim_ddr.h"
#include "isp/sim_isp_rir_psc.h"
#include "os_types.h"
#include "isp/sim_output_stages.h"
#include "scene/sim_scene.h"

// Fourccs of the output formats.
constexpr u32 SIM_FOURCC_NV12 = v4l2_fourcc('N', 'V', '1', '2');
constexpr u32 SIM_FOURCC_NV21 = v4l2_fourcc('N', 'V', '2', '1');
constexpr u32 SIM_FOURCC_P010 = v4l2_fourcc('X', '0', '1', '6');  // 10 bits in the upper bits of 16
constexpr u32 SIM_FOURCC_NV16 = v4l2_fourcc('N', 'V', '1', '6');
constexpr u32 SIM_FOURCC_RGB24 = v4l2_fourcc('R', 'G', 'B', '3');  // R, G, B
constexpr u32 SIM_FOURCC_RGB32 = v4l2_fourcc('R', 'G', 'B', '4');  // R, G, B, 0xFF

// What the registers program for one output.
typedef struct sim_output_cfg_t {
    bool programmed = false;  // output enabled and its luma channel has a stride and size
    u32 output = 4;           // 0-3; 4: the mask selects none
    u32 fourcc = 0;
    u32 width = 0, height = 0;
    bool scaled = false;
    u32 leftCrop = 0, topCrop = 0, bottomCrop = 0;  // scaler window (pixels)
    u32 hStep = 8192, vStep = 8192, vStart = 0;     // 1/8192 pixel
    u32 planes = 0;
    u32 stride = 0;
    u32 lumaSize = 0;
    u32 chromaOffset = 0;  // from the buffer's start
    u32 chromaSize = 0;
    u32 inWidth = 0, inHeight = 0;  // the image after VIN (0: VIN's window not programmed)
    // VIN's window's width over its height in sensor pixels: the picture the lens draws on, which
    // a pre-scaler may stretch to another shape (0: not known, the image after VIN's is taken).
    double vinAspect = 0;
    // Pre-scaled: the part of VIN's window the image shows (fractions of it), and a pre-scaler
    // programmed inconsistently (the reason; the output is refused).
    bool prescaled = false;
    double srcX0 = 0, srcW = 1, srcY0 = 0, srcH = 1;
    std::string prescaleFault;
    // The output's scaler left unprogrammed (the reason; the output is refused): on with its size
    // or steps never written. wholeInput: unscaled, the output must be the whole image after VIN
    // (an output stream; a dump channel takes the top-left part its size holds).
    std::string scalerFault;
    bool wholeInput = false;
    bool operator==(const sim_output_cfg_t &o) const = default;
} sim_output_cfg_t;

// One colour-chart patch's mean after each modelled stage (12-bit codes), over the inner half of
// its rectangle (Sim_Scene_Patch_Rect): "dgn" R, G, B; "ccm" R, G, B; "ggc" R, G, B (the gamma
// curve's output); "clut" R, G, B (the colour lookup's output, the gamma curve's while it is off);
// "csc" Y, Cb, Cr (with the 2048 offsets); "csc2" R, G, B for RGB outputs only.
typedef struct sim_output_patch_t {
    u32 patch = 0;
    double dgn[3] = {}, ccm[3] = {}, ggc[3] = {}, clut[3] = {}, csc[3] = {}, csc2[3] = {};
    bool rgb = false;  // csc2 holds the output's stage
} sim_output_patch_t;

// One frame written to one output.
typedef struct sim_output_rec_t {
    u32 camera = 0;
    u32 port = 0;
    u32 frame = 0;
    sim_output_cfg_t cfg;
    u64 bufferLen = 0;
    bool nodeFormat = false;  // never set now: an output nothing programmed is refused
    std::vector<std::string> mismatches;  // any one refuses the buffer
    std::vector<sim_output_patch_t> patches;  // a colour-chart scene's patches (none for others)
} sim_output_rec_t;

// The patch means of a colour-chart scene at brightness scale through the stages (empty for another
// chart); the points sampled are those the writer renders at that scale.
std::vector<sim_output_patch_t> Sim_Output_Patches(const sim_scene_t &scene, double scale, const sim_output_stages_t &st,
                                                   bool rgb, u32 output = 0);

// PCE's grid of a layout: the scene's distinct radiances at its points and each point's.
typedef struct sim_output_pce_grid_t {
    bool valid = false;
    sim_output_cfg_t cfg;
    u32 sceneVersion = 0;
    std::vector<std::array<double, 3>> radiance;
    std::vector<u32> index;
} sim_output_pce_grid_t;

typedef struct sim_output_cache_t {
    bool valid = false;
    sim_output_cfg_t cfg;
    u32 sceneVersion = 0;
    s32 level = 0;
    sim_output_stages_t stages;  // the latched words the rows were made with
    // The scene's distinct radiances in the layout (before the exposure) and, for each pixel of the
    // distinct rows (each pair of the chroma rows), the index of its radiance (a scene's surfaces
    // are a palette: a few hundred at most); each radiance's bytes at the level and stages kept.
    // indexed false: the layout has more radiances than an index holds, its rows are rendered.
    std::vector<std::array<double, 3>> radiance;
    std::vector<std::vector<u16>> rowIndex, chromaIndex;
    bool indexed = false;
    std::vector<u8> lumaBytes, chromaBytes;
    std::vector<std::vector<u8>> rows, chroma;  // distinct rows
    bool rowsKept = false;  // rows and chroma hold the level's rows (else the frame is written from the indices)
    std::vector<u32> rowOf, chromaOf, rowRep, chromaRep;
    sim_output_pce_grid_t pce;
} sim_output_cache_t;

// The light of a flickering scene as the rolling shutter saw it: row y (0..1 of the picture) was read
// out at sofTime + y x readTime (seconds on the simulation's clock) after an exposure of expSec.
typedef struct sim_output_light_t {
    double sofTime = 0;
    double readTime = 0;
    double expSec = 0;
    // An HDR frame's exposures (the combiner's order, longest light first), each with its own
    // window: the start of the frame that read it out and its length; 0: the one window above.
    u32 exposures = 0;
    double hdrSofTime[3] = {};
    double hdrExpSec[3] = {};
    bool operator==(const sim_output_light_t &o) const = default;
} sim_output_light_t;

// The configuration of the output that port mask selects, from the registers camera's frame sees
// (its own bank of the banked blocks); the image after VIN is the geometry latched for the frame
// (none: camera 0's on VIN channel vinChannel now).
sim_output_cfg_t Sim_Output_Derive(u32 portMask, u32 vinChannel = 0, const sim_psc_geometry_t *psc = nullptr,
                                   u32 camera = 0);
// Renders frame into host (len bytes) as cfg lays it out, from the scene or, when image is not
// null, from the DDR offline image, through the raw stages of the frame's latched words (none:
// pedestal 0, BLC and DGN off, the colour words' power-on values) and the colour stages; fills rec (configuration, mismatches against the open's format
// fmt and the buffer). Returns false when it refuses the buffer (nothing written). With light, a
// flickering scene lights each row by its own read-out, as the statistics see it.
bool Sim_Output_Write(u8 *host, u64 len, const v4l2_pix_format_mplane &fmt, const sim_output_cfg_t &cfg, u32 frame,
                      const sim_scene_t &scene, u32 sceneVersion, double scale, sim_output_cache_t *cache,
                      sim_output_rec_t *rec, const sim_ddr_frame_t *image = nullptr,
                      const sim_output_stages_t *stages = nullptr, const sim_output_light_t *light = nullptr);
