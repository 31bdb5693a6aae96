#pragma once
// Auto focus: entry points the SW3A node calls, for cameras with a focus motor.
#include "sw3a_types.h"

// Allocates and initialises the context; -22 with "invalid input %p" without a handle address,
// -12 without memory.
s32 AF_Init(void **ppHandle, const af_init_params_t *pInit);
// Takes over the tuning block (null: a built-in block with a WARN). The search range clamps
// `afMotorZoomInit` in the block itself, so the block is not const.
s32 AF_Set_Parameters(void *pHandle, tune_af_params_t *pTuning);
s32 AF_Process(void *pHandle, af_input_t *pInput, af_output_t *pOutput);
// Runtime parameters 0x40301..0x40327: direction 0 writes, any other reads. 0; -22 without a handle
// or for an id outside the range.
s32 AF_Special_API_Handle(void *pHandle, u32 evtId, u32 dirt, u32 *pValue);
// -22 with "First init Not need free memory!" without a context.
s32 AF_Deinit(void *pHandle);
