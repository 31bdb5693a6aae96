#pragma once
// Auto exposure: the entry points the SW3A node calls, in this order: AEC_Init,
// AEC_Set_Parameters, AEC_Set_Sensor_Parameters, then AEC_Process once per frame, AEC_Deinit at
// the end. Runtime parameter events may come between frames.
#include "sw3a_types.h"
#include "sensor_driver.h"
#include "tune_params.h"

// Creates the camera's AE context into *ppHandle. 0; -22 without a handle address or record;
// -12 when the context cannot be allocated.
s32 AEC_Init(void **ppHandle, const ae_init_params_t *pInit);
// Takes the tuning block over (kept and read in place every frame; the limited anti-flicker
// fields and sensitivity ratio are written back into it). Without a block the built-in defaults
// apply. -22 without a handle.
s32 AEC_Set_Parameters(void *pHandle, tune_ae_params_t *pTuning);
// Sensor exposure limits of the mode, gains 4096 = 1.0 (extWord is the line-count margin): builds
// the exposure table and seeds the exposures. -22 without a handle, or without limits (after the
// defaults 1 and 1349 lines are taken and the rest has run).
s32 AEC_Set_Sensor_Parameters(void *pHandle, const sensor_exp_params_t *pLimits);
// One frame. -22 without a handle; -38 without an input, output or statistics.
s32 AEC_Process(void *pHandle, ae_input_t *pInput, ae_output_t *pOutput);
// Runtime parameters 0x40101..0x40199: none is served yet (-22).
s32 AE_Special_API_Handle(void *pHandle, u32 evtId, u32 dirt, u32 *pValue);
// Frees the context; -22 without one. The caller keeps its handle field.
s32 AEC_Deinit(void *pHandle);
