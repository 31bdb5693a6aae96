#pragma once
// The application's callbacks: the top of the result and notification chain (frame-rate prints,
// image dumps, the display hand-off, the NPU copy; shutter, error, event acknowledgement and
// recovery notifications), and the NPU hand-off that the "xpu" and "exit" commands create and
// release.
#include "hal_types.h"
#include "os_types.h"

struct app_ctx;

#define APP_FPS_WINDOW_US 10000000ull       // frame-rate window ...
#define APP_FPS_WINDOW_TRACE_US 1000000ull  // ... with option -t
#define APP_ACK_TEXT_SIZE 128               // an event acknowledgement text
#define APP_ERR_TEXT_MAX 125                // characters of one error text line
#define APP_NPU_WAIT_MS 10                  // the NPU consumer's semaphore is awaited this long
#define APP_NPU_SEM_NAME "sem_npu"
#define APP_NPU_SHM_NAME "/my_shared_memory"

// Process-result slot of the application's callback block (the block heads the application context).
s32 App_Layer_Data_Callback(layer_cbs_t *cbs, request_t *result);
// Notify slot of the application's callback block.
s32 App_Layer_Notify(layer_cbs_t *cbs, notify_msg_t *msg);
// The NPU hand-off of camera 0's configuration: created by "xpu", released by "exit".
s32 App_Layer_Create_NPU(struct app_ctx *ctx);
s32 App_Layer_Release_NPU(struct app_ctx *ctx);

// The dump file name of a buffer: "/mnt/%s_%u_%u_id_%u_%u_%u.%s". The word and extension by format.
void App_Layer_Dump_Name(char *name, u32 size, u32 format, u32 width, u32 height, u32 camId, u32 streamIdx,
                         u32 frameNum);
// Bytes a dump of the buffer writes: height x bits per pixel x (width rounded up to 32) / 8 for
// the image formats, the stream's byte size otherwise.
u64 App_Layer_Dump_Size(u32 format, u32 width, u32 height, u64 streamSize);

// Test only: the frame-rate windows start again.
void App_Callback_Test_Reset(void);
