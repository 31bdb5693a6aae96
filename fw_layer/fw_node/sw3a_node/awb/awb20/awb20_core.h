#pragma once
// Auto white balance: entry points the SW3A node calls. Once per frame the AWB runs one stage of its
// three-frame cycle (statistics, block weights, estimation) on the AAC block statistics and steps
// the applied R, G, B gains (256 = 1.0) toward the estimate.
#include "sw3a_types.h"

#define AWB_SHIFT_BITS_LINEAR 8u
#define AWB_SHIFT_BITS_HDR 5u

s32 AWB_Init(void **ppHandle, const awb_init_params_t *pInit);
// Takes over the tuning block (kept by pointer: runtime events write into it in place; none: the
// context's built-in block) and returns the statistics words: the dark- and saturated-pixel
// thresholds and the statistics shift of the HDR mode.
s32 AWB_Set_Parameters(void *pHandle, tune_awb_params_t *pTuning, u16 *pDarkPixelThr, u16 *pSatPixelThr,
                       u8 *pShiftBits);
// Channel gains are 256 = 1.0 in this block; kept by pointer for the final clamp.
s32 AWB_Set_Gain_Range(void *pHandle, const tune_isp_gain_range_t *pRange);
s32 AWB_Process(void *pHandle, awb_input_t *pInput, awb_output_t *pOutput);
// The R, G, B gains the AWB holds (256 = 1.0): its start gains until its first frame. -22 without a
// handle or an output.
s32 AWB_Get_Gain(void *pHandle, u32 pGain[3]);
// Runtime parameters 0x40201..0x4029D and the channel gains 0x40401..0x40403: direction 0 writes
// *pValue (limited; the value taken is written back), any other reads it. 0; -22 without a handle
// or value, or for an id outside the range. Channel gains are written only while AWB is not automatic (mode 0
// off or 2 manual).
s32 AWB_Special_API_Handle(void *pHandle, u32 evtId, u32 dirt, u32 *pValue);
s32 Channnel_Gain_Special_API_Handle(void *pHandle, u32 evtId, u32 dirt, u32 *pValue);
s32 AWB_Deinit(void *pHandle);
