#pragma once
// Read-only RGB-IR statistics words and the measured-line-length fault of the simulated ISP.
//   - 0x83C00C0C..0x83C00C28 answer the RGB-IR statistics the test interface set for the camera
//     whose command buffer reads them (counts R, G, B, IR, then sums R, G, B, IR), 0 otherwise;
//   - board fault "htotalZero" (or Sim_Isp_Test_Htotal_Zero): 0x83C00B40/44 read 0, as if VIN
//     never measured a line.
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
