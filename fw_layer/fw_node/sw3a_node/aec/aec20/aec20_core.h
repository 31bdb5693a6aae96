#pragma once
// Auto exposure: entry points the SW3A node calls. Until the AE algorithm lands this is a
// placeholder that holds the exposure: it reports the exposure in effect as its decision, is
// always stable, and hands out a flat weight mesh.
#include "sw3a_types.h"

// 0; -22 without a handle address or record; -12 when the context cannot be allocated.
s32 AEC_Init(void **ppHandle, const ae_init_params_t *pInit);
// Keeps the tuning block (read in place). -22 without a handle or block.
s32 AEC_Set_Parameters(void *pHandle, const tune_ae_params_t *pTuning);
// Keeps a copy of the sensor's exposure limits (gains 4096 = 1.0). -22 without a handle or record.
s32 AEC_Set_Sensor_Parameters(void *pHandle, const sensor_exp_params_t *pLimits);
// -22 without a handle, input or output, or when the input has no statistics.
s32 AEC_Process(void *pHandle, ae_input_t *pInput, ae_output_t *pOutput);
// Runtime parameters 0x40101..0x40199: none is served yet (-22).
s32 AE_Special_API_Handle(void *pHandle, u32 evtId, u32 dirt, u32 *pValue);
// Frees the context; -22 without one.
s32 AEC_Deinit(void *pHandle);
