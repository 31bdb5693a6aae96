#pragma once
// The application's callbacks: the top of the result and notification chain, and the NPU
// hand-off that the "xpu" and "exit" commands create and release.
#include "hal_types.h"
#include "os_types.h"

struct app_ctx;

// Process-result slot of the application's callback block (the block heads the application context).
s32 App_Layer_Data_Callback(layer_cbs_t *cbs, request_t *result);
// Notify slot of the application's callback block.
s32 App_Layer_Notify(layer_cbs_t *cbs, notify_msg_t *msg);
// The NPU hand-off of camera 0's configuration: created by "xpu", released by "exit".
s32 App_Layer_Create_NPU(struct app_ctx *ctx);
s32 App_Layer_Release_NPU(struct app_ctx *ctx);
