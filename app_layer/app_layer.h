#pragma once
// The program entry and the main command loop: start-up (banner, options, daemon, logging,
// transports, command file, "APP_NISS_Thread"), one pass of the loop per call (one command
// record, then a request for every streaming camera) and the ordered teardown.
#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "app_config.h"
#include "app_device.h"
#include "hal_types.h"
#include "niss.h"
#include "os_types.h"
#include "thread_os.h"

#define APP_CFG_FILE_NAME_SIZE 128  // the -f name, zero included
#define APP_CMD_LINE_SIZE 256       // a command line: at most 255 characters and the zero
#define APP_OPTION_STRING "hgtf:m:s:dp:nc"
#define APP_PAUSE_US 500u             // pause of a pass
#define APP_START_LIMIT_US 30000000u  // a started camera streams within this time, or its start failed
#define APP_STALL_US 2000000u  // a streaming camera without a frame this long has stalled
// A pass that took this long sent no request meanwhile: the cameras are not blamed for that time.
#define APP_LONG_PASS_US 500000u
#define APP_DAEMON_WAIT_PAUSE_US 200000u  // pause of a pass in daemon mode until the format event
#define APP_FAKE_SLEEP_US_PER_S 1000000ul

// One record per process, owned by App_Layer_Process for its whole run and zeroed at start. The
// callback block comes first: the application's callbacks receive it as their block.
typedef struct app_ctx {
    layer_cbs_t cbs;
    u8 running;  // 1 from start-up until "exit" or a failing pass (read by the command thread)
    u8 sigDebug;
    thread_os_t *pNissThread;    // "APP_NISS_Thread"
    thread_os_t *pDaemonThread;  // "DAEMON_EVENT_THREAD"
    niss_t *pNissUart;
    niss_t *pNissSpareA;
    niss_t *pNissEth;
    niss_t *pNissEthUsb;
    niss_t *pNissSpareB;
    char cfgFileName[APP_CFG_FILE_NAME_SIZE];
    FILE *pCfgFile;  // read by the command thread only, while it runs
    u8 showFps;
    app_config_t *pConfig[APP_CAM_NUM_MAX];
    device_t *pDevice[APP_CAM_NUM_MAX];
    u64 fakeSleepStartUs;
    u64 fakeSleepUs;
    u32 planeNum;
    char *pDevArg;
    s32 npuShmFd;
    sem_t *pNpuSem;
    u8 trace;
    u8 ethernet;
    u8 daemonMode;
    u8 daemonAttached;
    u8 multiCam;
    u8 formatReceived;  // written by the daemon thread, read by the main loop and the command thread
    u32 multiCamNum;
    u32 singleCamIdx;
    s32 daemonFd;  // the ISP video node of the daemon; -1 when none
    // The loop's own state across passes.
    s32 loopStatus;
    u8 closing;  // teardown began: the daemon thread turns no more events into lines
    // What the exit status reports besides the loop's own failure.
    const char *cfgFileArg;  // the -f text as given (also one refused as too long); null without -f
    u8 cfgFileEnded;         // the command thread closed the file at its end (read by the main loop)
    u8 noSourceLogged;       // the "no command source is left" line was printed
    u8 startFailed;          // a camera's start failed
    u8 startedNothing;       // a start found no camera configured after cameras had run
    // A camera whose start failed once its device was configured (its pipeline joined the shared
    // stream-on): it gets no request and is closed with the others, since the hardware stream-off
    // stops every camera's video nodes.
    u8 camFailed[APP_CAM_NUM_MAX];
    u8 silentCamera;         // a camera streamed and delivered no frame
    u8 stalledCamera;        // a streaming camera went APP_STALL_US without a frame
    u8 stopFailed;           // a camera's flush or stop (its stream-off) failed
    u8 cameraStarted;        // a camera was reported started
    s32 interrupt;           // the interrupt (SIGINT, SIGTERM) that ended the loop; 0: none
    u32 delivered[APP_CAM_NUM_MAX];  // results since the camera started (result threads count)
    // Pictures of each buffer position since the camera started: a result can come with one
    // stream's frame dropped, and a stream that never delivers is a failure of its own.
    u32 streamDelivered[APP_CAM_NUM_MAX][APP_DUMP_POS_NUM];
    // The stall watch. The result threads write each camera's newest result (its frame number,
    // then its time); the main loop reads them.
    u32 lastFrameNum[APP_CAM_NUM_MAX];
    u64 lastResultUs[APP_CAM_NUM_MAX];
    u64 watchFromUs[APP_CAM_NUM_MAX];  // no frame is missed before this time (a long pass, frames back)
    u64 stallFromUs[APP_CAM_NUM_MAX];  // the camera's stall was reported: no frame since this time; 0: none
    u64 startLimitUs;  // how long a started camera may take to stream; 0: APP_START_LIMIT_US (tests shorten it)
    u64 stallLimitUs;  // how long a camera may go without a frame; 0: APP_STALL_US (tests shorten it)
} app_ctx_t;

static_assert(offsetof(app_ctx_t, cbs) == 0, "the callback block heads the context");

// Fields shared with the command and daemon threads are plain members accessed atomically.
template <typename T>
inline T App_Ctx_Load(T &field)
{
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <typename T>
inline void App_Ctx_Store(T &field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// The whole run; its result is the process exit status.
s32 App_Layer_Process(s32 argc, char **argv);

// The command-line options into a zeroed context (start-up's first step). False when the program
// is to end now (-h).
bool App_Parse_Options(app_ctx_t *ctx, s32 argc, char **argv);
// Start-up. Leaves ctx->running set when the loop is to run (ctx->loopStatus then holds the first
// pass's status); otherwise the result is the process status at once (-h, daemon start-up failure).
s32 App_Layer_Init(app_ctx_t *ctx, s32 argc, char **argv);
// One pass of the main loop; clears ctx->running when the loop ends.
void App_Layer_Loop(app_ctx_t *ctx);
// Teardown after the loop: cameras, command thread, transports, daemon thread, logging, daemon
// stop. Returns the loop's failure, or the first failure of the teardown, or 0.
s32 App_Layer_Deinit(app_ctx_t *ctx);

// Process exit: the platform de-initialisation request on the ISP memory device.
void App_Layer_Exit(void);

// Loop and interval callbacks of "APP_NISS_Thread".
s32 APP_Layer_Niss_Loop(void *context, void *data);
u32 App_Layer_Get_Sleep_Us(void *context, u32 intervalUs);
// The pause of a pass: 500 us, in daemon mode 200 ms until the format event has come.
u32 App_Layer_Pause_Us(app_ctx_t *ctx);

// Stops a worker whose passes no longer queue records (the caller made sure of that): the
// records still queued are freed under the worker's loop lock, so no pass is half done, then the
// worker is joined and destroyed.
void App_Layer_Stop_Worker(thread_os_t **handle);

// Microseconds of a clock that is never set back: the stall watch's time.
u64 App_Layer_Now_Us(void);

s32 App_Layer_Camera_Flush(device_t *device);
s32 App_Layer_Camera_Stop(device_t *device);

// Reads one command line of at most 255 characters into line (APP_CMD_LINE_SIZE bytes, zeroed
// first); a longer line is skipped whole up to its newline. 1 with *length set for a line, 0 at
// the end of the file (or a read error), -22 for a refused line.
// A lone carriage return ends a line too (the text after it is the next line); a UTF-8 byte-order
// mark at the start of the file is skipped.
s32 App_Layer_Read_Line(FILE *file, char *line, u32 *length);
