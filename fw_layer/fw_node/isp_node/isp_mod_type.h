#pragma once
// Module types of the ISP blocks: the index of a context's block table, of the API parameter
// counts and of the dump-mask bits. Not the log-mask numbering (log_isp_module_t): the two stay
// separate enumerations.
#include "os_types.h"

enum isp_mod_type_t : u32 {
    ISP_MOD_ADB = 0,
    ISP_MOD_AESTAT = 1,
    ISP_MOD_AFSTAT = 3,
    ISP_MOD_BLC = 4,
    ISP_MOD_CAC = 5,
    ISP_MOD_CBC = 6,
    ISP_MOD_CCM = 7,
    ISP_MOD_CLUT = 8,
    ISP_MOD_CMB = 9,
    ISP_MOD_CNR = 10,
    ISP_MOD_CSC = 11,
    ISP_MOD_CSC2 = 12,
    ISP_MOD_DCP = 13,
    ISP_MOD_DGN = 15,
    ISP_MOD_DMS = 16,
    ISP_MOD_DPC = 17,
    ISP_MOD_DPF = 18,
    ISP_MOD_GDC = 20,
    ISP_MOD_GGC = 21,
    ISP_MOD_HSV = 23,
    ISP_MOD_IFBC = 25,
    ISP_MOD_IFBD = 26,
    ISP_MOD_L2Q = 27,
    ISP_MOD_LNC = 28,
    ISP_MOD_LSC = 29,
    ISP_MOD_LSH = 30,
    ISP_MOD_LTM = 31,
    ISP_MOD_LTM_SW = 32,
    ISP_MOD_MCFB = 33,
    ISP_MOD_MVD = 34,
    ISP_MOD_NP = 35,
    ISP_MOD_PCE = 37,
    ISP_MOD_PSC = 38,
    ISP_MOD_Q2L = 40,
    ISP_MOD_RIR = 42,
    ISP_MOD_RTNR = 44,
    ISP_MOD_SCA = 45,
    ISP_MOD_SDE = 49,
    ISP_MOD_TPG = 50,
    ISP_MOD_TOP = 51,
    ISP_MOD_VIN = 52,
    ISP_MOD_YNR = 58,
    ISP_MOD_YTNR = 59,
    ISP_MOD_NUM = 60,
};

// Values without a block that still carry bits: 43 (manual and bypass bits, events routed to
// RTNR), 22 and 57 (bypass bits).
constexpr u32 ISP_MOD_RTNR_ALIAS = 43u;
constexpr u32 ISP_MOD_NO_BLOCK_22 = 22u;
constexpr u32 ISP_MOD_NO_BLOCK_57 = 57u;

// The block table has one more entry than there are module types; its last entry is never filled.
constexpr u32 ISP_MOD_TABLE_SIZE = 61u;

// Bit of a module type in a dump word (bits 0 to 51 select blocks).
constexpr u64 Isp_Mod_Bit(u32 modType) { return modType < 64u ? (1ull << modType) : 0ull; }
