#pragma once
// Read-only RGB-IR statistics words, the measured-line-length fault and the pre-scaler's geometry
// of the simulated ISP.
//   - 0x83C00C0C..0x83C00C28 answer the RGB-IR statistics the test interface set for the camera
//     whose command buffer reads them (counts R, G, B, IR, then sums R, G, B, IR), 0 otherwise;
//   - board fault "htotalZero" (or Sim_Isp_Test_Htotal_Zero): 0x83C00B40/44 read 0, as if VIN
//     never measured a line.
//   - the pre-scaler: at each start of frame, from the camera's bank (its own bank 1-3 once the
//     firmware wrote one, else bank 0): while TOP 0x83C00000 bit 9 is set and PSC word 0
//     (0x83C00DC0) bits 0-1 hold 3, the image after VIN is the window of VIN's channel window
//     left = 2 x (word 3 bits 13-24), top = word 0 bits 4-15, width/height = input - 2 x left/top,
//     scaled to word 1's size (bits 0-12 width, 16-28 height); otherwise VIN's channel window
//     itself (0x83C00AC8 - 8c lines, + 4 columns, inclusive ends). The pre-scaler only reduces:
//     an output larger than its window, a window outside the input, an output size of 0 or ratio
//     words that disagree with the window and output (word 2 bits 0-14 = window width x 8192 /
//     width, word 47 bits 0-18 = window height x 131072 / height, within 1) are inconsistent
//     programming, and TOP's enable with word 0 never written, or mode 3 with word 1, 2 or 47 never
//     written, programming left out: the frame's statistics and outputs are refused with the reason.
// Everything here is used with Sim_Mutex() held.
#include <string>

#include "os_types.h"

constexpr u32 SIM_ISP_RIR_STATS_FIRST = 0x83C00C0Cu;
constexpr u32 SIM_ISP_RIR_STATS_LAST = 0x83C00C28u;

// Back to none at each board load; reads "faults": {"htotalZero": bool}. False with *error set
// for a value that is not a boolean.
bool Sim_Isp_Rir_Psc_Options(const void *faultsJson, std::string *error);
// The camera whose command buffer is being executed.
void Sim_Isp_Set_Access_Camera(u32 camera);
u32 Sim_Isp_Read_Rir_Stats(u32 addr, u32 stored);
bool Sim_Isp_Htotal_Zero(void);

constexpr u32 SIM_ISP_PSC_BASE = 0x83C00DC0u;
constexpr u32 SIM_ISP_PSC_ENABLE_BIT = 9u;  // of TOP 0x83C00000

// The image statistics and outputs take, as the pre-scaler's registers give it for a frame.
typedef struct sim_psc_geometry_t {
    u32 frame = 0;
    u32 stream = 0;  // the camera's stream-on count
    bool on = false;  // the pre-scaler is in the path
    u32 inWidth = 0, inHeight = 0;  // VIN's channel window (0: not programmed)
    u32 left = 0, top = 0, winWidth = 0, winHeight = 0;  // the pre-scaler's window in it
    u32 width = 0, height = 0;  // the image after VIN (the pre-scaled size, or VIN's window)
    std::string fault;  // inconsistent programming: the frame's statistics and outputs are refused
} sim_psc_geometry_t;

// The geometry in force now for a camera whose input arrives on VIN channel vinChannel.
sim_psc_geometry_t Sim_Isp_Psc_Geometry(u32 camera, u32 vinChannel);
