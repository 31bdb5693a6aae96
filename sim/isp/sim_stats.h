#pragma once
// The simulated ISP's statistics writer: one 55,456-byte statistics block (isp_stats_buf_t) per
// frame, computed from the scene as the sensor exposed it, at the windows, skips and thresholds
// the statistics registers of the camera's bank select. The AAC, AF and sub-windows lie in the
// image after VIN (the pre-scaled image while the pre-scaler is on, sim_isp_rir_psc.h); the AEP
// window in VIN's window, ahead of the pre-scaler.
//
// Cost: the scene is evaluated on a coarse grid (64 x 64 points per exposure histogram, 2 x 2
// points per AAC block, 16 points per anti-banding band); each point stands for its share of the
// samples, so the histograms still sum to the sample counts the windows and skips give.
//
// Samples are 2 x 2 Bayer cells (one R, two G, one B); the G of a cell is the mean of its two G
// sites. The sensor's codes are 10-bit and carry its black level; the ISP takes them to 12 bits
// (x 4, clipped at 4095) and subtracts the black level BLC was programmed with (blcBlack, 0 while
// BLC is off) before the AAC statistics, so an AAC sample is 0 .. 4092 - blcBlack. Definitions the firmware relies on:
// - AEP0: 1024-bin histogram of the cell luma (R + 2G + B) / 4 of the sensor's codes, black
//   level included, over the AEP window (0x83C021E0/E4) with its skips (0x83C021DC bits 0-3,
//   4-7); cells = (w/2 / (hs+1)) x (h/2 / (vs+1)). In an HDR frame (line-interleaved, or a stitched
//   mode's set of frames, sim_output_hdr.h) AEP0..AEP2 are
//   the long, middle and short exposures, each from its own lines and gain; AEP3 is always zero
//   (no model has a fourth exposure), and so are the histograms of exposures the mode lacks.
//   Weights: while bit 20 of word 1 of AEP group e (0x83C021DC + 16e) is set, each cell of AEP e
//   counts as many times as the 4-bit weight of its block in that exposure's weight memory
//   (0x83C0BE00, 0x83C0C000, 0x83C0C200; 128 words, eight weights to a word from the low nibble,
//   32 x 32 blocks row by row over the AEP window, a cell's block the one its centre lies in);
//   weight 0 leaves the block out.
// - AAC planes: 32 x 32 blocks over the AAC window (0x83C0223C/40, sizes rounded down to a
//   multiple of 32) with its skips (0x83C02244 bits 0-3, 4-7). Precision: shift = 0x83C02238
//   bits 20-23 (at most 8); a sample enters the sums as its 12-bit value << (8 - shift), so at
//   shift 8 a block sum / cells is the block's 12-bit mean. Per block the sum of its cells'
//   samples (bits 0-23), and of the cells whose R, G and B all lie within [min, max] (12-bit)
//   the sum (bits 24-47) and count (bits 48-63; G counts both G sites); each sum saturates at
//   its field. min = 0x83C02244 bits 8-27, max = 0x83C02238 bits 0-19, each shifted back by
//   8 - shift. A word never written holds its power-on value (shift 8, max 0xFFFFF); a word of 0
//   is shift 0 with max 0, so no cell qualifies.
// - AAC histograms R, G, B: 1024 bins of the black-subtracted sample >> 2 (10-bit, before the
//   ISP gain); AAY: 256 bins of the BT.601 luma of those 10-bit values times the ISP gain, >> 2.
//   While 0x83C02248 bits 8-11 enable sub-windows, the AAY area holds instead, for one enabled
//   window, the 256-bin histogram of that 8-bit luma inside it, and for k windows k 64-bin
//   histograms (the luma >> 2) one after the other, in window order. A window is x, w from
//   0x83C0224C + 8n (bits 0-12, 16-28) and y, h from 0x83C02250 + 8n, in the image the AAC window
//   lies in, with the skips of 0x83C02248 bits 0-3 and 4-7 (cells (w/2/(hs+1)) x (h/2/(vs+1)));
//   its pixel count (0x83C02270 + 4n bits 0-19) must be (w x h / ((hs+1)(vs+1))) >> 4. A window
//   of no size, one beyond the image or one whose count disagrees is refused: the area is left
//   zero and the reason given (Sim_Stats_Compute's fault).
// - AF: one value per sub-block of the AF window (0x83C02298/9C; counts 0x83C022A8 bits 0-3 and
//   4-7, each 1 to 9): the scene's detail in the sub-block, each point's weighted by the
//   sharpness of the surface there (peaking where the lens position meets that surface's focus
//   position: a scene patch's own, else the scene's), x brightness.
// Every window (AEP, AAC, AF, the sub-windows) lies at its programmed offset from the image's
// top-left corner. Cells of an AEP, AAC or AF window past the image's edge see nothing (its part
// inside is measured) and the frame's fault says so; a sub-window past it is refused.
// - ADB: 64 entries, entry k's real part the mean cell luma of row band k of the ADB window,
//   imaginary part 0. The window is the rows of 0x83C02228 (bits 16-28 the row count, bits 0-12
//   the first row less one); unprogrammed, the centred (H AND 0x1F80) rows of the H output rows.
//   So flicker shows as a line at f x (window rows x line time) in a 64-point FFT.
// Row timing: row r of the H output rows is read out at the start of frame + r x line time, and
// its exposure window ends there; every section applies that row's flicker factor.
// The port's sensor and lens, when the frame carries them (sim_stats_tap.h): the raw sections (AEP,
// AAC, ADB, AF) tap the pipe ahead of LSC and see the lens's fall-off uncorrected; AAY and the
// sub-windows are YUV statistics after the conversion and see LSC's gain from the loaded mesh;
// every sample carries the sensor's noise at the frame's gain averaged over its pixels, on top of
// the scene's own "noise".
#include <string>

#include "isp_uapi.h"
#include "os_types.h"
#include "isp/sim_ddr.h"
#include "isp/sim_impair.h"
#include "scene/sim_scene.h"

constexpr u32 SIM_STATS_WEIGHT_WORDS = 128;
constexpr u32 SIM_STATS_SUB_WINDOWS = 4;

// The statistics registers of a camera's bank, as the writer reads them.
typedef struct sim_stats_regs_t {
    u32 aep1;     // 0x83C021DC: skips
    u32 aepPos;   // 0x83C021E0: x, y
    u32 aepSize;  // 0x83C021E4: w, h
    u32 aacThr;   // 0x83C02238: max threshold, shift
    u32 aacPos;   // 0x83C0223C
    u32 aacSize;  // 0x83C02240
    u32 aacCtrl;  // 0x83C02244: skips, min threshold
    u32 afPos;    // 0x83C02298
    u32 afSize;   // 0x83C0229C
    u32 afCount;  // 0x83C022A8
    u32 adbHeight = 0;  // 0x83C02228: rows counted, first row - 1
    // Word 1 of the AEP1 and AEP2 groups (0x83C021EC, 0x83C021FC): bit 20 their weight enable (AEP0's is aep1).
    u32 aepWord1[2] = {};
    // The AEP weight memories of the three exposures (0x83C0BE00, 0x83C0C000, 0x83C0C200).
    u32 aepWeights[3][SIM_STATS_WEIGHT_WORDS] = {};
    u32 subCtrl = 0;                              // 0x83C02248: skips, enables (bits 8-11)
    u32 subWin[SIM_STATS_SUB_WINDOWS][2] = {};    // 0x83C0224C + 8n (x, w), 0x83C02250 + 8n (y, h)
    u32 subCount[SIM_STATS_SUB_WINDOWS] = {};     // 0x83C02270 + 4n: pixel count
    bool operator==(const sim_stats_regs_t &o) const = default;
} sim_stats_regs_t;

constexpr u32 SIM_STATS_REG_AEP1 = 0x83C021DCu;
constexpr u32 SIM_STATS_REG_AEP_POS = 0x83C021E0u;
constexpr u32 SIM_STATS_REG_AEP_SIZE = 0x83C021E4u;
constexpr u32 SIM_STATS_REG_AAC_THR = 0x83C02238u;
constexpr u32 SIM_STATS_REG_AAC_POS = 0x83C0223Cu;
constexpr u32 SIM_STATS_REG_AAC_SIZE = 0x83C02240u;
constexpr u32 SIM_STATS_REG_AAC_CTRL = 0x83C02244u;
constexpr u32 SIM_STATS_REG_AF_POS = 0x83C02298u;
constexpr u32 SIM_STATS_REG_AF_SIZE = 0x83C0229Cu;
constexpr u32 SIM_STATS_REG_AF_COUNT = 0x83C022A8u;
constexpr u32 SIM_STATS_REG_ADB_HEIGHT = 0x83C02228u;
constexpr u32 SIM_STATS_REG_AEP_GROUP_STRIDE = 0x10u;
constexpr u32 SIM_STATS_REG_SUB_CTRL = 0x83C02248u;
constexpr u32 SIM_STATS_REG_SUB_WIN = 0x83C0224Cu;    // + 8n: x, w; + 8n + 4: y, h
constexpr u32 SIM_STATS_REG_SUB_COUNT = 0x83C02270u;  // + 4n
constexpr u32 SIM_STATS_AEP_WEIGHTS[3] = {0x83C0BE00u, 0x83C0C000u, 0x83C0C200u};

// Window used when its registers hold no size (nothing programmed yet): its samples over the whole image.
constexpr u32 SIM_STATS_DEFAULT_WIDTH = 1920;
constexpr u32 SIM_STATS_DEFAULT_HEIGHT = 1080;

// What the sensor did in the frame.
typedef struct sim_stats_frame_t {
    sim_scene_t scene;
    u32 camera = 0;
    u32 frame = 0;           // seeds the noise
    double expTimeUs = 0;    // exposure time of the frame, microseconds
    double gain = 1.0;       // total gain, 1.0 = unity
    u32 blackLevel = 0;      // the sensor's black level, 10-bit codes
    // The black level BLC takes off each colour (R, G, B) before the AAC statistics, on the 12-bit
    // scale: what the frame latched in BLC, 0 while BLC is off (a pedestal BLC leaves stays in).
    double blcBlack[3] = {};
    double ispGain = 1.0;    // ISP digital gain (the AAY histogram only)
    s32 lensPosition = -1;   // -1: no motor (always sharp)
    double sofTime = 0;      // seconds on the simulation's clock
    double lineTime = 0;     // seconds per line
    u32 activeLines = 1080;  // lines read out per frame
    u32 outputRows = 0;      // the mode's output rows (0: activeLines); row r is read at sofTime + r x lineTime
    // HDR: the exposures taken together (1 linear; a line-interleaved frame's, or a stitched mode's
    // set, longest light first), each exposure's time and total gain; [0] is expTimeUs and gain.
    u32 exposureCount = 1;
    double hdrExpUs[3] = {};
    double hdrGain[3] = {};
    // A DDR offline image read instead of the scene (its samples as they are, no noise); none:
    // the scene.
    const sim_ddr_frame_t *image = nullptr;
    // The part of the picture the image after VIN shows (the pre-scaler's window of VIN's, as
    // fractions of it): the AAC, AF and sub-windows lie in that image, of imageW x imageH pixels;
    // the AEP window in VIN's window, inputW x inputH, the pre-scaler's input (0: not known).
    double srcX0 = 0, srcW = 1, srcY0 = 0, srcH = 1;
    u32 imageW = 0, imageH = 0;
    u32 inputW = 0, inputH = 0;
    // The port's sensor and lens with the correcting stages the frame latched (null: a clean
    // sensor and lens; a DDR offline image or the test pattern carries none either way).
    const sim_impair_t *imp = nullptr;
} sim_stats_frame_t;

// A window of the registers: x, y, w, h (13-bit fields) from the top-left corner of the image it
// lies in, of imageW x imageH pixels. Only while the image's size is not known (0: VIN's window
// never programmed) is the window taken as centred in an image of w + 2x by h + 2y. A window of no
// size (never programmed) is the default window: SIM_STATS_DEFAULT_WIDTH x _HEIGHT samples over
// the whole image, whatever its size.
typedef struct sim_stats_window_t {
    u32 x, y, w, h;
    u32 imageW, imageH;
} sim_stats_window_t;
sim_stats_window_t Sim_Stats_Window(u32 pos, u32 size, u32 imageW = 0, u32 imageH = 0);

// The sample (R, G, B codes 0..1023, without noise and black level) of the scene at a point (0..1) for a scale
// luminance x exposure time (us) x gain / k; flicker is the light factor of the row. The sensor's
// crosstalk (scene.crosstalk) is in it, on the surface's colours (sim/sensor/sim_sensor_module.h).
void Sim_Stats_Sample(const sim_scene_t &scene, double x, double y, double scale, double flicker, double rgb[3]);
// The two halves of a sample: the scene's light at a point before any exposure (the same at every
// exposure, so a writer may keep it) under the scene's light (Sim_Scene_Light, the same at every
// point), and a light at a scale and flicker, clipped to the codes.
void Sim_Stats_Radiance(const sim_scene_t &scene, const double light[3], double x, double y, double rgb[3]);
void Sim_Stats_Expose(const double radiance[3], double scale, double flicker, double rgb[3]);

// The ADB window rows of an image of H output rows: first row and row count.
void Sim_Stats_Adb_Rows(u32 adbHeight, u32 imageRows, u32 *first, u32 *count);
// Relative amplitude (max - min) / mean of the ADB entries' real parts; 0 for a dark block.
double Sim_Stats_Adb_Amplitude(const isp_stats_buf_t &stats);

// Computes the frame's block. A refused part (the sub-windows) is left zero and *fault (when
// given) says why, as it names a window passing the image's edge; "" when all was measured.
void Sim_Stats_Compute(const sim_stats_frame_t &frame, const sim_stats_regs_t &regs, isp_stats_buf_t *out,
                       std::string *fault = nullptr);
// The 4-bit weight of block (row, col) in a weight memory.
u32 Sim_Stats_Weight(const u32 words[SIM_STATS_WEIGHT_WORDS], u32 row, u32 col);
// Whether AEP group e (0-2) counts its cells by the weight memory (bit 20 of its word 1).
inline bool Sim_Stats_Aep_Weighted(const sim_stats_regs_t &regs, u32 e)
{
    return (((e == 0 ? regs.aep1 : regs.aepWord1[e - 1]) >> 20) & 1u) != 0;
}
