#pragma once
// Auto focus: entry points the SW3A node calls. Until the AF algorithm lands this is a placeholder
// whose targets are the positions the actuator reports.
#include "sw3a_types.h"

s32 AF_Init(void **ppHandle, const af_init_params_t *pInit);
s32 AF_Set_Parameters(void *pHandle, const tune_af_params_t *pTuning);
s32 AF_Process(void *pHandle, af_input_t *pInput, af_output_t *pOutput);
// Runtime parameters 0x40301..0x40327: none is served yet.
s32 AF_Special_API_Handle(void *pHandle, u32 evtId, u32 dirt, u32 *pValue);
// -22 with "First init Not need free memory!" without a context.
s32 AF_Deinit(void *pHandle);
