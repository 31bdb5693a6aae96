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
// A first start without a backed-up exposure: the sensor streams on its own start exposure
// (lines, total gain 4096 = 1.0), so the start index and every exposure history are seeded from
// the table entry nearest to it, as the limits' seed does from the start index. Call after
// AEC_Set_Sensor_Parameters. -22 without a handle or with an empty exposure.
s32 AEC_Seed_Start_Exposure(void *pHandle, u32 lineCount, u32 gain);
// One frame. -22 without a handle; -38 without an input, output or statistics.
s32 AEC_Process(void *pHandle, ae_input_t *pInput, ae_output_t *pOutput);
// Runtime parameter ids served so far.
#define AE_API_LOG_ENABLE 0x40102u  // the AE's own log lines: 0 off, 1 every tenth frame, 2 every frame

// Runtime parameters 0x40101..0x40199: direction 0 writes *pValue (limited, and the value taken is
// written back), any other reads it into *pValue. 0; -22 without a handle or value, or for an id
// not served ("Not Support").
s32 AE_Special_API_Handle(void *pHandle, u32 evtId, u32 dirt, u32 *pValue);
// Frees the context; -22 without one. The caller keeps its handle field.
s32 AEC_Deinit(void *pHandle);
