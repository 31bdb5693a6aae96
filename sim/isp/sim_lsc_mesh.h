#pragma once
// The lens-shading mesh memory: the window 0x83C08900 (768 words) leads into four mesh banks;
// each word goes to the bank that bits 16-15 of 0x83C01028 (in the register bank in use) select
// when it arrives, and reads answer from the selected bank.
#include <vector>

#include "isp/sim_isp.h"

constexpr u32 SIM_LSC_MESH_FIRST = 0x83C08900u;
constexpr u32 SIM_LSC_MESH_WORDS = 768u;
constexpr u32 SIM_LSC_MESH_LAST = SIM_LSC_MESH_FIRST + 4u * (SIM_LSC_MESH_WORDS - 1u);

// The register hooks of the window.
u32 Sim_Lsc_Mesh_Read(u32 addr, u32 stored);
bool Sim_Lsc_Mesh_Write(u32 addr, u32 value);

// Word index (0..767) of one mesh bank (0-3) in one register bank, as the output writer latches it
// (the caller holds the lock).
struct sim_isp_state;
u32 Sim_Lsc_Mesh_Word(const sim_isp_state &s, u32 regBank, u32 meshBank, u32 index);

// Test only: the 768 words of one mesh bank (0-3) in one register bank (0-3).
std::vector<u32> Sim_Isp_Test_Lsc_Mesh(u32 regBank, u32 meshBank);
