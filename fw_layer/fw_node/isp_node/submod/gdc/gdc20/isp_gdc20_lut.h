#pragma once
// The geometry engine's grid rebuild: a new cell layout for the frame size, the calibration grid
// resampled at the new knots, blended by the LUT strength with a neutral grid, renormalised,
// packed and loaded, and the per-tile input windows found by mapping every tile's border through
// the new grid. Register writes go through a writer so the computation can be checked alone.
#include "os_types.h"

// The engine's register window (addresses of the GDC window).
constexpr u32 GDC20_REG_CTRL = 0x83d00170u;        // grid fields 23-0, control 29-24, bank 31-30
constexpr u32 GDC20_REG_SCALE_X = 0x83d001b4u;     // SL0 3-0, SL1 7-4, scale 24-8
constexpr u32 GDC20_REG_SCALE_Y = 0x83d001b8u;     // SL2 3-0, SL3 7-4, scale 24-8
constexpr u32 GDC20_REG_FRAME = 0x83d001dcu;       // height 12-0, width 28-16
constexpr u32 GDC20_TILE_LOC = 0x83d002f0u;        // + 960 ty + 4 tx
constexpr u32 GDC20_TILE_SIZE = 0x83d202f0u;       // + 480 ry + 4 rx
constexpr u32 GDC20_LUT_WINDOW = 0x83d282f0u;
constexpr u32 GDC20_TILE_ROW_X = 0x83d28af0u;      // + 4 ty
constexpr u32 GDC20_TILE_COL_Y = 0x83d28ef0u;      // + 4 tx
constexpr u32 GDC20_TILE_LOC_PITCH = 960u;
constexpr u32 GDC20_TILE_SIZE_PITCH = 480u;
// The image words from the control word on (28 words up to the frame-size word).
constexpr u32 GDC20_IMG_WORDS = 28u;
constexpr u32 GDC20_Img_Index(u32 addr) { return (addr - GDC20_REG_CTRL) / 4u; }

constexpr u32 GDC20_KNOTS = 33u;
constexpr u32 GDC20_LUT_SIZE = GDC20_KNOTS * GDC20_KNOTS;
constexpr u32 GDC20_MAX_TILES_X = 240u;
constexpr u32 GDC20_MAX_TILES_Y = 135u;
constexpr u32 GDC20_TILE = 32u;

// Word offsets in the calibration's GDC arrays, counted from calGdcGridNum.
constexpr u32 GDC20_CAL_GRID_NUM = 0u;
constexpr u32 GDC20_CAL_SIZE_LOG2 = 4u;
constexpr u32 GDC20_CAL_INIT_MAX = 8u;
constexpr u32 GDC20_CAL_LUT = 10u;
constexpr u32 GDC20_CAL_INIT_X = 1099u;
constexpr u32 GDC20_CAL_INIT_Y = 1234u;
constexpr u32 GDC20_CAL_TILE_LOC = 1474u;
constexpr u32 GDC20_CAL_TILE_SIZE = 33874u;

// Grid state: current LUT, neutral grid, current scales, neutral scales.
constexpr u32 GDC20_GS_NEUTRAL = 1089u;
constexpr u32 GDC20_GS_SCALE_X = 2178u;
constexpr u32 GDC20_GS_SCALE_Y = 2179u;
constexpr u32 GDC20_GS_NEUTRAL_SCALE_X = 2180u;
constexpr u32 GDC20_GS_NEUTRAL_SCALE_Y = 2181u;
constexpr u32 GDC20_GS_WORDS = 2182u;
extern u32 g_updated_params[GDC20_GS_WORDS];

typedef void (*gdc20_reg_write_fn)(u32 addr, u32 value);

// Cell layout of one direction of extent n: 32 cells, nL of 2^(l+1) and nS of 2^l.
typedef struct {
    u32 l;
    s32 nL;
    s32 nS;
    u32 cw;  // covered extent
} gdc20_axis_t;

// -22 for an extent with no valid layout (0, or a negative large count such as 481 to 496).
s32 GDC20_Axis_Layout(u32 n, gdc20_axis_t *pAxis);
// The 33 knot lines of a layout in three zones (half the large cells, the small ones, the rest of
// the large ones), each limited to cw - 1.
void GDC20_Axis_Lines(u32 nL, u32 nS, u32 logL, u32 logS, u32 cw, s32 lines[GDC20_KNOTS]);
// a moved toward b by f / 2^q (64-bit intermediates: 8K positions times strengths overflow 32 bits).
s64 GDC20_Toward(s64 a, s64 b, s64 f, u32 q);

s32 BilinearDivisor(const s32 *grid, const s32 *cx, const s32 *cy, u32 r, s32 fy, u32 c, s32 fx);
// The source position (Q15) of output pixel (x, y) through the current LUT of the grid state.
void API_GDC_QEL_Undistort_Position(const u32 *img, u32 x, u32 y, u32 cwX, u32 cwY, s32 *pSrcX, s32 *pSrcY);

// The tile tables of one rebuild, in the order they are written.
typedef struct {
    u32 tilesX, tilesY;
    u32 rowX[GDC20_MAX_TILES_Y];                            // input x start of tile (ty, 0)
    u32 colY[GDC20_MAX_TILES_X];                            // input y start of tile (0, tx)
    u32 loc[GDC20_MAX_TILES_Y][GDC20_MAX_TILES_X];          // dy + (dx << 7)
    u32 size[(GDC20_MAX_TILES_Y + 1) / 2][GDC20_MAX_TILES_X / 2];  // H + (Wd << 7)
} gdc20_tiles_t;

// Steps of the rebuild up to the loaded LUT: image words and grid state, register writes through
// write (none with nullptr). nativeW/H: the calibration's frame size (0: the frame's). picW/H: the
// sensor picture the W x H frame shows whole (0: the frame's own size). The lens is the same on
// every picture relative to its half-diagonal, so the calibration is scaled by the ratio of the
// diagonals, evenly, then stretched as the frame stretches the picture; where the frame reaches
// past the calibration's edges its distortion is carried on radially. -22 (nothing changed) for a
// size with no valid layout or more tiles than the tables hold.
s32 GDC20_Rebuild_Grid(u32 *img, u32 strength, u32 w, u32 h, u32 nativeW, u32 nativeH, const u32 *cal,
                       gdc20_reg_write_fn write, u32 picW = 0, u32 picH = 0);
// The tile windows through the current grid and their table words; -12 when the per-tile records
// cannot be allocated.
s32 GDC20_Compute_Tiles(const u32 *img, u32 w, u32 h, gdc20_tiles_t *pTiles);
void GDC20_Write_Tiles(const gdc20_tiles_t *pTiles, gdc20_reg_write_fn write);

// The whole rebuild written at once with ISP_Write_Register: 0, -22 (refused size) or -12.
s32 ISP_GDC20_Update_Lut(u32 *img, u32 strength, u32 w, u32 h, u32 nativeW, u32 nativeH, const u32 *cal, u32 picW = 0,
                         u32 picH = 0);

// Test only: the grid state and the offline run counters back to zeros.
void ISP_GDC20_Test_Reset(void);
