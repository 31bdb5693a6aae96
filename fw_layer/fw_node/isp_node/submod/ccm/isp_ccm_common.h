#pragma once
// The colour matrix of the CCM block, made every frame: a saturation matrix from the tuning's
// saturation by total gain or lux index, a colour-temperature matrix blended from the calibration
// matrices by the white-balance gains, their product, and its 14-bit two's-complement register codes.
//
// No lock of its own: the event path and Execute are ordered by the node's mutex and the command
// register's Lock.
#include "isp_node_types.h"

constexpr u32 ISP_CCM_BASE = 0x83C013E0u;
constexpr u32 ISP_CCM_REG_NUM = 6u;
constexpr u32 ISP_CCM_BYPASS_SHIFT = 31u;
constexpr u32 ISP_CCM_CAL_MAX = 10u;  // calibration matrices at most

typedef struct ccm_state {
    s32 satMatrix[9];    // 256 = 1.0, rows sum to 256
    s32 ctMatrix[9];     // 1024 = 1.0
    s32 finalMatrix[9];  // satMatrix x ctMatrix, 1024 = 1.0, rows sum to 1024
    u32 regMatrix[9];    // register codes of finalMatrix
    u16 saturation;      // 256 = unchanged
    u8 calMatrixNum;     // 1 to 10
    u32 sortedRGPos[ISP_CCM_CAL_MAX];
    u32 sortedBGPos[ISP_CCM_CAL_MAX];
    u8 manualIndexEnable;
    u8 ccmIndex;      // lower calibration index of the blend
    u16 interParam;   // weight of the upper matrix, 256 = all upper
} ccm_state_t;

// The CCM block's object: the common record, the matrix state and the event value mode.
typedef struct isp_ccm_obj {
    isp_submod_t common;
    ccm_state_t state;
    u8 apiShowMode;  // 0: element events carry register codes, 1: signed values
} isp_ccm_obj_t;

// The CCM object of the camera, or none.
isp_ccm_obj_t *ISP_CCM_Object(isp_ctx_t *pCtx);

// Code with bit 13 set -> its negative value (0x3FFF -> -1, 0x2000 -> -8192); others unchanged.
s32 Color_Matrix_Reg_2_Actual(u16 code);
// Negative value -> value & 0x3FFF; others unchanged (the caller cuts them to 14 bits).
u32 Color_Matrix_Actual_2_Reg(s32 value);
// A calibration element in sign-and-magnitude form (above 8191: 8192 - s) as a signed value.
s32 Color_Matrix_Cal_2_Actual(u32 stored);

// Saturation from the tuning tables (the lux table at a total gain of 1400 or less), then the
// saturation matrix.
void Saturation_Color_Matrix_Update(isp_ctx_t *pCtx);
// The saturation matrix from `saturation`.
void Saturation_Color_Matrix_Calculate(isp_ctx_t *pCtx);
// The colour-temperature matrix from the white-balance gains (or the manual index and weight).
void Color_Temperature_Color_Matrix_Update_By_WBGain(isp_ctx_t *pCtx);
// The final matrix and its codes, stored into the six image words (other bits kept).
void Color_Matrix_Update(isp_ctx_t *pCtx);
