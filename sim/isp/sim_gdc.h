#pragma once
// The geometry engine of the simulated ISP (window 0x83d00000): a memory-to-memory resampler of
// NV12 frames through a 33 x 33 grid of source positions.
//
// Registers it answers:
//   0x83d0001c  run status (read only): bits 1-0 both set once a run finished
//   0x83d00018  status clear: the ones written clear those run-status bits
//   0x83d0002c  error status (read only): non-zero after a refused run
//   0x83d00028  error clear: the ones written clear those error bits
//   0x83d001bc  start: a write of 1 runs the engine at once
//   0x83d282f0..0x83d28aec  LUT window: each word goes to the LUT bank that bits 31-30 of
//               0x83d00170 select when it arrives (banks by knot-row and knot-column parity)
// Everything else of the window (grid, scales, frame size, transform, channels, tile tables) is
// plain register words, read when a run starts.
//
// A run takes its frame size from 0x83d001dc, the grid layout from 0x83d00170 / 0x83d001b4 /
// 0x83d001b8 and the knots from the four LUT banks, maps every output pixel to its source
// position (the grid centred on the frame, bilinear between the four knots of its cell), and
// samples luma and interleaved chroma bilinearly. The 16-byte stamp at the start of the input
// luma plane is carried to the output. A run the firmware left unprogrammed or inconsistent
// (DMA not enabled, no frame size, a grid that is not 32 cells a side or covers less than the
// frame, a scale of 0, a LUT bank never written, a transform other than the unit one, channel
// strides or sizes other than the frame's) is refused: "lumacam-sim:" on standard error, error
// status 1, nothing written. Each run counts its "tile misses": output pixels whose source (with
// its bilinear neighbours) leaves the input window the tile tables give their 32 x 32 tile. A channel range that maps to no buffer: error status 2, nothing
// written. Either way the run status reads done. With the board option "isp": {"gdcCopy": true}
// a run that would be accepted copies its input planes unchanged instead (no tile misses counted,
// every probe its own source).
#include <string>
#include <vector>

#include "os_types.h"

constexpr u32 SIM_GDC_BASE = 0x83d00000u;
constexpr u32 SIM_GDC_LAST = 0x83d2ffffu;
constexpr u32 SIM_GDC_REG_STATUS_CLEAR = 0x83d00018u;
constexpr u32 SIM_GDC_REG_RUN_STATUS = 0x83d0001cu;
constexpr u32 SIM_GDC_REG_ERR_CLEAR = 0x83d00028u;
constexpr u32 SIM_GDC_REG_ERR_STATUS = 0x83d0002cu;
constexpr u32 SIM_GDC_REG_START = 0x83d001bcu;
constexpr u32 SIM_GDC_LUT_FIRST = 0x83d282f0u;
constexpr u32 SIM_GDC_LUT_LAST = 0x83d28aecu;
// The tile tables (location and size words) and the tile starts: plain words, their writes noted.
constexpr u32 SIM_GDC_TILES_FIRST = 0x83d002f0u;
constexpr u32 SIM_GDC_TILES_LAST = 0x83d282ecu;
constexpr u32 SIM_GDC_STARTS_FIRST = 0x83d28af0u;
constexpr u32 SIM_GDC_STARTS_LAST = 0x83d292acu;
constexpr u32 SIM_GDC_ERR_REFUSED = 1u;   // unprogrammed or inconsistent programming
constexpr u32 SIM_GDC_ERR_RANGE = 2u;     // a channel range maps to no buffer

// The register hooks of the window.
u32 Sim_Gdc_Read(u32 addr, u32 stored);
bool Sim_Gdc_Write(u32 addr, u32 value);
// Forgets every run, bank and fault (ISP start and stop). Lock held.
void Sim_Gdc_Reset(void);

// ---- Test and record interface ----

// One run as the engine saw it.
typedef struct sim_gdc_run_t {
    u32 start[4], stride[4], size[4];  // channels: luma in, chroma in, luma out, chroma out
    u32 width, height;
    u32 polls;        // reads of the run status between the previous start and this one
    u32 errStatus;    // 0: the frame was written
    std::string refused;  // why the run was refused ("" when it ran)
    u32 tileMisses;   // output pixels whose source leaves their tile's programmed window
    u32 stamp;        // the first four bytes of the input luma plane (the driver's sequence number)
    u64 outputHash;   // FNV-1a over 8-byte words (the tail by bytes) of the output luma then
                      // chroma (0 when nothing was written)
    u32 probeX[9], probeY[9];  // source positions (Q15) of the corners, edge centres and centre
} sim_gdc_run_t;

std::vector<sim_gdc_run_t> Sim_Gdc_Test_Runs(void);
// The words of LUT bank 0..3 as written (17 x 17, 16 x 17, 17 x 16, 16 x 16 row-major).
std::vector<u32> Sim_Gdc_Test_Lut_Bank(u32 bank);
// The source position (Q15) the engine maps output pixel (x, y) to with the current
// programming; false when the programming would be refused.
bool Sim_Gdc_Test_Source(u32 x, u32 y, u32 *srcX, u32 *srcY);
// Faults: the runs never read done; the next run ends with this error status (its frame written).
void Sim_Gdc_Test_Never_Done(bool on);
void Sim_Gdc_Test_Error_Next(u32 status);
// Fault: a run reads done only from the polls-th read of the run status after its start (0: at once).
void Sim_Gdc_Test_Done_After(u32 polls);
// The tile misses of the current programming, as a run would count them; false when a run would be
// refused. Maps pixel by pixel without the run's cache (an 8K frame's map needs no memory).
bool Sim_Gdc_Test_Tile_Misses(u32 *misses);
