#pragma once
// Output-scaler programming: the two polyphase coefficient banks, the filter level by scaling
// ratio, crop, steps, phases, output line length and size of one scaler, written at once with
// ISP_Write_Register under the process-wide scaleMutex; and the dewarp tables of scaler 0.
#include <mutex>

#include "isp_node_types.h"

// Scaler registers: six per scaler from B = 0x83C02028 + 0x20 x index.
constexpr u32 ISP_SCA_BASE = 0x83C02028u;
constexpr u32 ISP_SCA_STRIDE = 0x20u;
constexpr u32 ISP_SCA_REG_NUM = 6u;
constexpr u32 Isp_Sca_Base(u32 index) { return ISP_SCA_BASE + ISP_SCA_STRIDE * index; }
// Shared scaler registers.
constexpr u32 ISP_SCA_CTRL = 0x83C01CE0u;       // bit 0: dewarp on
constexpr u32 ISP_SCA_DWP_GEOM = 0x83C01CE4u;
constexpr u32 ISP_SCA_COEF6 = 0x83C01F78u;      // 24 words
constexpr u32 ISP_SCA_COEF4 = 0x83C01FD8u;      // 16 words
constexpr u32 ISP_SCA_DWP_SRAM = 0x83C0A600u;   // 1536 words
constexpr u32 ISP_SCA_DWP_SRAM_WORDS = 1536u;
constexpr u32 ISP_TOP_CTRL0 = 0x83C00000u;      // bit 9: the pre-scaler's line length
constexpr u32 ISP_TOP_CTRL1 = 0x83C00004u;      // bits 10-13 scaler enables, bit 14 dewarp
constexpr u32 ISP_TOP_FRAME_CNT = 0x83C000A8u;
constexpr u32 ISP_PSC_HTOTAL = 0x83C00DC0u;     // bits 16-31
constexpr u32 ISP_VIN_HTOTAL = 0x83C00AECu;     // bits 0-15
constexpr u32 ISP_VIN_HTOTAL_MEAS = 0x83C00B40u;
constexpr u32 ISP_SCA_HTOTAL_DEFAULT = 2492u;

#define ISP_COEF_LEVEL_NUM 17
#define ISP_COEF6_LEVEL_BYTES 96
#define ISP_COEF4_LEVEL_BYTES 64

// Level L at (16 - L) x 96 and (16 - L) x 64; level 16 first.
extern const s8 cCoef6TapBank[ISP_COEF_LEVEL_NUM * ISP_COEF6_LEVEL_BYTES];
extern const s8 cCoef4TapBank[ISP_COEF_LEVEL_NUM * ISP_COEF4_LEVEL_BYTES];
const s8 *ISP_Scale_Acquire_Coef6(void);
const s8 *ISP_Scale_Acquire_Coef4(void);

// Every programming of an output scaler (and of the dewarp tables) runs under it.
extern std::mutex scaleMutex;

typedef struct isp_reg_write {
    u32 addr;
    u32 value;
} isp_reg_write_t;

// Packs every four source bytes (first byte lowest) into word i of pWords; with a list also
// appends (first address + 4i, word) and raises the count. At least one word.
void ISP_Scale_Write_Table_8Bit(u32 *pWords, u32 firstAddr, u32 lenBytes, const s8 *pSrc, isp_reg_write_t *pList,
                                u32 *pCount);

// The filter levels of a ratio (horizontal 0-16; vertical never 14 or 15).
u32 ISP_Scale_H_Level(float ratio);
u32 ISP_Scale_V_Level(float ratio);

// The line length the scalers run at (never 0). Reads it once: no wait.
u32 Scale_Get_Htotal(isp_ctx_t *pCtx);

// Programs scaler index (0-3): 0, or -22 for a level above 16, an index above 3, a crop that
// leaves no image or an output of 0 (nothing written or read then).
// Whether the scaler reaches an output of outWidth x outHeight from a window of inWidth x inHeight
// (it reduces a little less than 4 times at most), and the least output size of a window side.
bool Scale_Reaches(s32 inWidth, s32 inHeight, s32 outWidth, s32 outHeight);
s32 Scale_Least(s32 in);
s32 Scale_Coef_Roi(isp_ctx_t *pCtx, u32 index, u32 opMode, u32 hLevel, u32 vLevel, s32 outWidth, s32 outHeight,
                   s32 cropLeft, s32 cropRight, s32 cropUp, s32 cropDown, s32 inWidth, s32 inHeight);

// ---- Dewarp of scaler 0 ----

// Computes and writes the dewarp tables of a level (0 switches dewarp off): 0, -22 (a not 0, or
// a size whose blocks do not fit the tables), RET_NOTHING_TO_DO below 1920 x 1080.
s32 Scale_Dwp(isp_ctx_t *pCtx, u32 a, u32 level, u32 offset, u32 strength);
// Fills the SCA image from the calibration's dewarp block; writes nothing.
s32 ISP_Scale_Set_Scl_Dewarp(isp_ctx_t *pCtx, u32 a);

// The process-wide dewarp tables (the last computation).
extern u32 g_scl_oct_dewarp_h_tab_3072[3072];
extern u32 g_scl_oct_dewarp_h_tab_up_64[64];
extern u32 g_scl_oct_dewarp_h_tab_dw_64[64];
extern u32 g_scl_oct_dewarp_h_tab_lf_48[48];
extern u32 g_scl_oct_dewarp_h_tab_rg_48[48];
extern u32 g_scl_oct_dewarp_h_tab_cor_4[4];
extern u32 g_scl_oct_hori_dewarp_ini[48];
extern u32 g_scl_oct_hori_dewarp_ini_pad_2[2];

// Test only: the dewarp tables back to zero.
void Scale_Dwp_Test_Reset(void);
