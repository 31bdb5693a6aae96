// The program entry and the main command loop.
#include "app_layer.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app_callback.h"
#include "app_daemon.h"
#include "app_display.h"
#include "hw_env.h"
#include "isp_dma_hw_intf.h"
#include "isp_dma_if.h"
#include "log.h"
#include "scale/sca/sca20/isp_sca20.h"
#include "signal_monitor.h"
#include "sys_dev.h"

namespace {

constexpr char k_ackOk[] = "OK";  // acknowledgement of a PC-tool "log" command, zero included

// The messages of a main-loop pass carry the loop's name, whichever helper of the pass writes them.
#define LOOP_LOG(level, ...) Log_Print(LOG_APP, (level), __FILE__, __LINE__, "App_Layer_Loop", __VA_ARGS__)
#define LOOP_RES_ERR(res) LOOP_LOG(LOG_LEVEL_ERR, "Error! res = %d", static_cast<s32>(res))

// ---------------------------------------------------------------------------------------------
// Options

// A whole decimal number of an option; false (and a message) for anything else.
bool App_Option_Number(char option, const char *text, long *out)
{
    char *end = nullptr;
    errno = 0;
    long v = text != nullptr ? strtol(text, &end, 10) : 0;
    if (text == nullptr || *text == '\0' || end == text || *end != '\0' || errno != 0 || v < INT_MIN ||
        v > INT_MAX) {
        printf("invalid value of -%c: %s\n", option, text != nullptr ? text : "");
        return false;
    }
    *out = v;
    return true;
}

void App_Option_File(app_ctx_t *ctx, const char *name)
{
    // The last -f counts: a refused name leaves no file behind from an earlier -f.
    ctx->cfgFileArg = name != nullptr ? name : "";
    ctx->cfgFileName[0] = '\0';
    // A name that does not fit the field is refused whole: a cut name would open another file.
    if (name == nullptr || *name == '\0' || strlen(name) >= sizeof ctx->cfgFileName) {
        printf("invalid filename %s\n", name != nullptr ? name : "");
        return;
    }
    memcpy(ctx->cfgFileName, name, strlen(name) + 1);
    printf("going to read cfg file from %s\n", ctx->cfgFileName);
}

void App_Option_Multi_Cam(app_ctx_t *ctx, const char *text)
{
    long n;
    if (!App_Option_Number('m', text, &n)) return;
    ctx->daemonMode = 1;
    printf("Set MultiCamIdx %d \n", static_cast<int>(n));
    if (n >= 2 && n <= 4) {
        ctx->multiCam = 1;
        ctx->multiCamNum = static_cast<u32>(n);
    } else if (n == 0 || n == 1) {
        ctx->multiCam = 0;
        ctx->singleCamIdx = 0;
    } else {
        printf("CamIdx %d is not support\n", static_cast<int>(n));
        ctx->daemonMode = 0;
        ctx->multiCam = 0;
    }
}

void App_Option_Single_Cam(app_ctx_t *ctx, const char *text)
{
    long n;
    if (!App_Option_Number('s', text, &n)) return;
    if (n < 0) {
        printf("invalid value of -s: %s\n", text);
        return;
    }
    ctx->daemonMode = 1;
    ctx->multiCam = 0;
    ctx->singleCamIdx = static_cast<u32>(n);
    printf("Set singleCamIdx %d \n", static_cast<int>(n));
}

}  // namespace

bool App_Parse_Options(app_ctx_t *ctx, s32 argc, char **argv)
{
    optind = 0;  // a fresh scan, also when start-up runs more than once in a process
    int opt;
    while ((opt = getopt(argc, argv, APP_OPTION_STRING)) != -1) {
        long n;
        switch (opt) {
        case 'h': puts(g_usage); return false;
        case 'g':
            ctx->sigDebug = 1;
            Trace_OS_Register_Signal();
            break;
        case 't':
            ctx->trace = 1;
            Trace_OS_Register_Signal();
            break;
        case 'f': App_Option_File(ctx, optarg); break;
        case 'm': App_Option_Multi_Cam(ctx, optarg); break;
        case 's': App_Option_Single_Cam(ctx, optarg); break;
        case 'c':
            ctx->daemonMode = 1;
            ctx->multiCam = 0;
            ctx->singleCamIdx = 0;
            break;
        case 'n': ctx->ethernet = 1; break;
        case 'd': ctx->pDevArg = optarg; break;
        case 'p':
            if (App_Option_Number('p', optarg, &n)) ctx->planeNum = static_cast<u32>(n);
            break;
        default: break;  // unknown options are ignored
        }
    }
    return true;
}

namespace {

bool App_Camera_Streaming(const app_ctx_t *ctx, u32 i);

// ---------------------------------------------------------------------------------------------
// Command sources

// Whether commands can come from elsewhere than the command file: the PC tool's transport or the
// driver's daemon events.
bool App_Other_Source(const app_ctx_t *ctx) { return ctx->ethernet != 0 || ctx->daemonMode != 0; }

// Opens the -f file. 0 when it is open or no -f was given; else -errno after "failed to open %s"
// and a line naming the file as this platform resolves it (on the simulated board, /tmp and /mnt
// lie under the simulation root).
s32 App_Open_Cmd_File(app_ctx_t *ctx)
{
    if (ctx->cfgFileArg == nullptr) return RET_OK;
    const char *name = ctx->cfgFileArg;
    s32 err = 0;
    if (ctx->cfgFileName[0] == '\0') {
        err = *name == '\0' ? ENOENT : ENAMETOOLONG;
    } else {
        errno = 0;
        ctx->pCfgFile = FS_OS_Open(ctx->cfgFileName, "rb");
        struct stat st{};
        if (ctx->pCfgFile == nullptr) {
            err = errno != 0 ? errno : ENOENT;
        } else if (fstat(fileno(ctx->pCfgFile), &st) == 0 && S_ISDIR(st.st_mode)) {
            err = EISDIR;  // a folder opens for reading on Linux but yields no line
            FS_OS_Close(ctx->pCfgFile);
            ctx->pCfgFile = nullptr;
        }
    }
    if (err == 0) {
        long size = FS_OS_Size(ctx->pCfgFile);
        printf("Read cfg from %s , size %zu\n", ctx->cfgFileName, size > 0 ? static_cast<size_t>(size) : 0);
        return RET_OK;
    }
    LOG_ERR(LOG_APP, "failed to open %s", name);
    char mapped[PATH_MAX];
    char where[PATH_MAX + 2];
    mapped[0] = '\0';
    where[0] = '\0';
    if (Sys_Dev_Map_Path(name, mapped, sizeof mapped) < 0) snprintf(mapped, sizeof mapped, "%s", name);
    if (mapped[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr) snprintf(where, sizeof where, "%s/", cwd);
    }
    LOG_ERR(LOG_APP, "command file \"%s\" (read as %s%s): %s", name, where, mapped, strerror(err));
    return -err;
}

// Called by the main loop when no record is queued: once the command file has ended and nothing
// else can give a command, a streaming camera goes on (until the process is ended); without one
// the run is over.
// fileEnded was read before the queues were found empty: the command thread queues a file's last
// record a pass before it marks the file ended.
void App_Layer_Check_Sources(app_ctx_t *ctx, bool fileEnded)
{
    if (ctx->noSourceLogged || !fileEnded || App_Other_Source(ctx)) return;
    ctx->noSourceLogged = 1;
    bool streaming = false;
    for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) streaming = streaming || App_Camera_Streaming(ctx, i);
    if (streaming) {
        LOG_WARN(LOG_APP, "the command file %s ended without \"exit\" and no command source is left: "
                          "the cameras keep streaming until the process is ended", ctx->cfgFileName);
        return;
    }
    LOG_ERR(LOG_APP, "the command file %s ended without \"exit\", no command source is left and no camera "
                     "streams: ending", ctx->cfgFileName);
    ctx->loopStatus = RET_FAILED;
}

// ---------------------------------------------------------------------------------------------
// Workers

s32 App_Drain_Job(void *context, void *data)
{
    (void)context;
    auto *thread = static_cast<thread_os_t *>(data);
    while (void *item = Thread_OS_Msg_Dequeue(thread, 0)) Mem_OS_Free(&item);
    return RET_OK;
}

// ---------------------------------------------------------------------------------------------
// Cameras

// A camera whose device is configured (it may have failed at stream-on since).
bool App_Camera_Open(const app_ctx_t *ctx, u32 i)
{
    return ctx->pConfig[i] != nullptr && ctx->pDevice[i] != nullptr &&
           ctx->pDevice[i]->state == DEVICE_STATE_CONFIGURED;
}

bool App_Camera_Streaming(const app_ctx_t *ctx, u32 i) { return App_Camera_Open(ctx, i) && ctx->camFailed[i] == 0; }

// Before a streaming camera is closed: one that never delivered a frame is reported, and the
// exit status says so.
void App_Camera_Check_Delivered(app_ctx_t *ctx, u32 i)
{
    // In daemon mode the driver's consumer takes the buffers: no result need reach this program.
    if (ctx->daemonMode || !App_Camera_Streaming(ctx, i)) return;
    if (std::atomic_ref<u32>(ctx->delivered[i]).load(std::memory_order_relaxed) == 0) {
        LOG_ERR(LOG_APP, "camera %u streamed and delivered no frame", i);
        ctx->silentCamera = 1;
        return;
    }
    // Results came, but each buffered stream must have brought a picture too: a stream whose
    // every frame was dropped on the way (a failed post-processing run) delivered nothing.
    const app_config_t *config = ctx->pConfig[i];
    const u32 streams = config != nullptr ? config->streamCfg.outputStreamNum : 0u;
    for (u32 pos = 0; pos + 1u < streams && pos < APP_DUMP_POS_NUM; pos++) {
        if (std::atomic_ref<u32>(ctx->streamDelivered[i][pos]).load(std::memory_order_relaxed) != 0) continue;
        const stream_info_t &s = config->streamCfg.outputStreams[pos + 1u];
        LOG_ERR(LOG_APP, "camera %u stream %u (%ux%u) streamed and delivered no frame", i, pos + 1u, s.width, s.height);
        ctx->silentCamera = 1;
    }
}

u64 App_Stall_Limit_Us(const app_ctx_t *ctx) { return ctx->stallLimitUs != 0 ? ctx->stallLimitUs : APP_STALL_US; }

// The stall watch, once a pass: a streaming camera that has delivered no frame for the limit is
// reported once, naming the last frame it delivered, and again once frames come back; the exit
// status counts the stall. The watch starts at a camera's first frame: the first one may take
// longer on a loaded host (the pipeline fills, the 3A starts), and a camera that never delivers is
// told at its stop. A pass that took long sent no request meanwhile, so the cameras are judged
// from its end on.
void App_Layer_Watch_Stalls(app_ctx_t *ctx, u64 passStartUs)
{
    // In daemon mode the driver's consumer takes the buffers: no result need reach this program.
    if (ctx->daemonMode) return;
    const u64 now = App_Layer_Now_Us();
    const bool longPass = now - passStartUs >= APP_LONG_PASS_US;
    const u64 limit = App_Stall_Limit_Us(ctx);
    for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) {
        if (!App_Camera_Streaming(ctx, i)) continue;
        const u64 last = std::atomic_ref<u64>(ctx->lastResultUs[i]).load(std::memory_order_acquire);
        const u32 frame = std::atomic_ref<u32>(ctx->lastFrameNum[i]).load(std::memory_order_relaxed);
        if (ctx->stallFromUs[i] != 0) {
            if (last <= ctx->stallFromUs[i]) continue;
            LOG_WARN(LOG_APP, "camera %u delivers frames again: frame %u after %" PRIu64 " ms without a frame", i, frame,
                     (last - ctx->stallFromUs[i]) / 1000u);
            ctx->stallFromUs[i] = 0;
            ctx->watchFromUs[i] = last;
            continue;
        }
        if (longPass) ctx->watchFromUs[i] = std::max(ctx->watchFromUs[i], now);
        if (last == 0) continue;
        const u64 from = std::max(last, ctx->watchFromUs[i]);
        if (now < from || now - from < limit) continue;
        ctx->stallFromUs[i] = from;
        ctx->stalledCamera = 1;
        LOG_WARN(LOG_APP, "camera %u delivered no frame for %g s after frame %u", i, static_cast<double>(limit) / 1e6,
                 frame);
    }
}

// The status of a run that ended as asked: not every camera did its work, or (with the command
// file as the only source) none was started at all.
s32 App_Layer_Exit_Status(const app_ctx_t *ctx)
{
    const char *reasons[7];
    u32 n = 0;
    if (ctx->startedNothing) reasons[n++] = "a start found no camera configured";
    if (ctx->startFailed) {
        reasons[n++] = "a camera failed to start";
    } else if (!ctx->cameraStarted && !App_Other_Source(ctx)) {
        reasons[n++] = "no camera was started";
    }
    if (ctx->silentCamera) reasons[n++] = "a camera streamed and delivered no frame";
    char stalled[64];
    if (ctx->stalledCamera) {
        snprintf(stalled, sizeof stalled, "a camera delivered no frame for %g s while streaming",
                 static_cast<double>(App_Stall_Limit_Us(ctx)) / 1e6);
        reasons[n++] = stalled;
    }
    if (ctx->stopFailed) reasons[n++] = "a camera failed to stop";
    char unsaved[64];
    if (const u32 failures = Isp_Dump_Failures(); failures != 0) {
        snprintf(unsaved, sizeof unsaved, "%u file%s could not be written whole", failures, failures == 1 ? "" : "s");
        reasons[n++] = unsaved;
    }
    if (n == 0) return RET_OK;
    char text[256];
    size_t len = 0;
    text[0] = '\0';
    for (u32 k = 0; k < n; k++) {
        int w = snprintf(text + len, sizeof text - len, "%s%s", k == 0 ? "" : "; ", reasons[k]);
        if (w < 0) break;
        len = std::min(len + static_cast<size_t>(w), sizeof text - 1);
    }
    LOG_ERR(LOG_APP, "exit status %d: %s", RET_FAILED, text);
    return RET_FAILED;
}

// Drops a camera's configuration (which also resets the shared configuration) and its device.
void App_Camera_Unconfigure(app_ctx_t *ctx, u32 i)
{
    s32 res = App_Config_Destroy(&ctx->pConfig[i]);
    if (res != RET_OK) {
        LOOP_RES_ERR(res);
        ctx->loopStatus = res;
    }
    ctx->pDevice[i] = nullptr;
    ctx->camFailed[i] = 0;
    // The cameras left carry the camera count and multi-camera mode in their metadata: without
    // this, a survivor would keep running in the mode that counted the dropped camera.
    for (u32 k = 0; k < APP_CAM_NUM_MAX; k++) {
        if (ctx->pConfig[k] == nullptr || ctx->pConfig[k]->state == APP_CONFIG_STATE_NONE) continue;
        res = App_Config_Update_Metadata(ctx->pConfig[k]);
        if (res != RET_OK) LOOP_RES_ERR(res);
        break;  // one update writes every configured camera's metadata
    }
}

// Opens, queries, initialises and configures one camera. A device that was opened is closed
// again when a later step fails, so its HAL threads stop and the next "start" finds it free.
s32 App_Layer_Camera_Start(app_ctx_t *ctx, app_config_t *config, device_t *device)
{
    // The result threads of cameras that stream read the block: a camera joining them leaves the
    // block as it is when it holds these already.
    const layer_cbs_t cbs = {App_Layer_Data_Callback, App_Layer_Notify, nullptr};
    if (ctx->cbs.Process_Result != cbs.Process_Result || ctx->cbs.Notify != cbs.Notify || ctx->cbs.pUpper != nullptr)
        ctx->cbs = cbs;
    if (ctx->daemonMode) config->daemonStart = 1;
    LOG_INFO(LOG_APP, "camera %u starting ", config->camId);

    bool opened = false;
    s32 res = device->ops.Open != nullptr ? device->ops.Open(device) : RET_BAD_VALUE;
    if (res == RET_OK) {
        opened = true;
        res = device->ops.Query != nullptr ? device->ops.Query(device) : RET_BAD_VALUE;
    }
    if (res == RET_OK) res = App_Config_Update_Capability_Metadata(config, device->pCapMetadata);
    if (res == RET_OK) res = device->ops.Initialize != nullptr ? device->ops.Initialize(device, &ctx->cbs) : RET_BAD_VALUE;
    if (res == RET_OK && device->ops.Configure != nullptr) {
        if (ctx->daemonMode) config->streamCfg.daemonEn = 1;
        config->streamCfg.ispWorkMode = g_sharedConfig.ddrOffline;
        res = device->ops.Configure(device, &config->streamCfg);
    }
    if (res != RET_OK) LOG_RES_ERR(LOG_APP, res);

    // A camera whose start failed anywhere below the device is never reported as started; one
    // that configured is reported once it streams (App_Layer_Camera_Bring_Up).
    if (res != RET_OK) {
        LOG_ERR(LOG_APP, "start failed for camera %u! res = %d", config->camId, res);
        ctx->startFailed = 1;
    }
    config->restart = 0;
    if (res != RET_OK && opened && device->ops.Close != nullptr) {
        s32 closeRes = device->ops.Close(device);
        if (closeRes != RET_OK) LOG_RES_ERR(LOG_APP, closeRes);
    }
    return res;
}

// Sends requests to the cameras just configured until each streams (a request is accepted) or
// fails: the first request makes the camera's pipeline, the next streams it on, and the video
// nodes of all cameras stream on with the last camera's request. So "started" is said only of a
// camera that streams, and a failure at stream-on (a missing video node, a refused format, buffer
// request or stream-on) is a failed start, told with its cause above it.
void App_Layer_Camera_Bring_Up(app_ctx_t *ctx, const bool (&fresh)[APP_CAM_NUM_MAX])
{
    bool pending[APP_CAM_NUM_MAX];
    s32 verdict[APP_CAM_NUM_MAX];
    for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) {
        pending[i] = fresh[i] && App_Camera_Streaming(ctx, i);
        verdict[i] = RET_OK;
    }
    // The limit is on the wait for streaming, not on the set-up the requests themselves do: the
    // first pass's requests build every camera's pipeline (each block's initialisation and the
    // tables it loads), which under a sanitizer on a loaded host took longer than the limit on its
    // own, so the clock starts once that pass is over. And a camera is refused only after a
    // request offered past the limit: its stream-on may have come with a later camera's request
    // in the pass before, as the first camera's does; refused then, it never streamed while the
    // last camera did.
    const u64 limit = ctx->startLimitUs != 0 ? ctx->startLimitUs : APP_START_LIMIT_US;
    u64 began = 0;
    bool expired = false;
    for (bool waiting = true; waiting;) {
        const bool lastOffer = expired;
        waiting = false;
        for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) {
            if (!pending[i]) continue;
            device_t *device = ctx->pDevice[i];
            s32 res = device->ops.Process_Request != nullptr
                          ? device->ops.Process_Request(device, ctx->pConfig[i]->pMetadata)
                          : RET_BAD_VALUE;
            if (res == RET_OK && device->frameNum == 0) {
                waiting = true;  // not streaming yet (or nothing could be sent this pass)
                continue;
            }
            pending[i] = false;
            verdict[i] = res;
        }
        const u64 now = Time_OS_Get_Cur_Timestamp();
        if (began == 0) began = now != 0 ? now : 1u;
        if (waiting && lastOffer) break;
        expired = waiting && now > began && now - began >= limit;
        if (waiting) Thread_OS_Usleep(APP_PAUSE_US);
    }
    // Told in camera order once every camera is decided.
    for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) {
        if (!fresh[i]) continue;
        if (pending[i]) {
            LOG_ERR(LOG_APP, "camera %u did not stream within %u s", i, static_cast<u32>(limit / 1000000u));
            verdict[i] = RET_TIMED_OUT;
        }
        if (verdict[i] == RET_OK) {
            std::atomic_ref<u32>(ctx->delivered[i]).store(0, std::memory_order_relaxed);
            for (u32 &n : ctx->streamDelivered[i]) std::atomic_ref<u32>(n).store(0, std::memory_order_relaxed);
            std::atomic_ref<u64>(ctx->lastResultUs[i]).store(0, std::memory_order_relaxed);
            ctx->watchFromUs[i] = App_Layer_Now_Us();
            ctx->stallFromUs[i] = 0;
            ctx->cameraStarted = 1;
            LOG_INFO(LOG_APP, "camera %u started", i);
        } else {
            LOG_ERR(LOG_APP, "start failed for camera %u! res = %d", i, verdict[i]);
            ctx->startFailed = 1;
            ctx->camFailed[i] = 1;
        }
    }
}

// Why the cameras configured but not streaming cannot join those that stream (an empty text when
// they can). The ISP's contexts and its input's layout (online for one camera, through memory for
// several) are set by the first cameras to start: cameras without HDR or DDR offline input on a
// board with several sensors are laid out for as many contexts as it has sensors, and a camera
// joins them while the contexts last; any other layout takes no camera while it streams.
void App_Layer_Join_Refusal(const app_ctx_t *ctx, char *why, size_t size)
{
    const u32 contexts = HW_Env_Get_Shared_Contexts();
    if (contexts < 2) {
        snprintf(why, size, "the board has one sensor, whose camera takes the ISP's input alone");
        return;
    }
    if (g_sharedConfig.ddrOffline != 0) {
        snprintf(why, size, "the DDR offline input takes the ISP's input alone");
        return;
    }
    u32 open = 0;
    for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) {
        const app_config_t *config = ctx->pConfig[i];
        if (config == nullptr || (App_Camera_Open(ctx, i) && !App_Camera_Streaming(ctx, i))) continue;
        open++;
        if (config->hdr != 0) {
            snprintf(why, size, "camera %u asks for HDR mode %u, which takes the ISP's input alone", i, config->hdr);
            return;
        }
        if (i >= contexts || open > contexts) {
            snprintf(why, size, "the ISP is laid out for cameras 0 to %u of the board's sensors", contexts - 1);
            return;
        }
    }
}

// Why a camera's streams cannot be started as asked (an empty text when they can): a stream the
// output scaler cannot reduce to from the picture before it (the preview's size, or the pre-scaler's
// where that is set and not larger) would be cut to the scaler's largest step, its frames showing
// only the picture's top-left part. Judged where the preview is a size the sensor reads out (the
// picture the scaler works from); a preview larger than every mode of the sensor is another matter.
void App_Layer_Scaler_Refusal(const app_config_t *config, char *why, size_t size)
{
    const stream_config_t &cfg = config->streamCfg;
    u32 fromW = cfg.outputStreams[0].width, fromH = cfg.outputStreams[0].height;
    // The environment the set line's check built (none: no sensor's modes to judge by).
    const cam_slot_t *slot = HW_Env_Get_Sensor_Module_Data(HW_Env_Peek_Instance(), config->camId);
    bool readOut = false;
    for (u32 m = 0; slot != nullptr && m < slot->sensorStreamCfgNum && m < HW_ENV_SENSOR_STREAM_CFG_NUM; m++)
        readOut = readOut || (fromW <= slot->sensorStreamCfgs[m].width && fromH <= slot->sensorStreamCfgs[m].height);
    if (!readOut) return;
    const shared_config_t &shared = g_sharedConfig;
    if (shared.pscWidth != 0 && shared.pscHeight != 0 && shared.pscWidth <= fromW && shared.pscHeight <= fromH) {
        fromW = shared.pscWidth;
        fromH = shared.pscHeight;
    }
    for (u32 s = 1; s < cfg.outputStreamNum && s < STREAM_NUM_MAX; s++) {
        const stream_info_t &info = cfg.outputStreams[s];
        if (info.maxBufNum == 0 || info.width == 0 || info.height == 0 || (info.width == fromW && info.height == fromH))
            continue;
        u32 leastW = 0, leastH = 0;
        if (ISP_SCA20_Reaches(fromW, fromH, info.width, info.height, &leastW, &leastH)) continue;
        snprintf(why, size,
                 "stream %u: %ux%u is beyond the output scaler's reach from the %ux%u picture before it (it reduces a "
                 "little under 4 times: %ux%u at least; a pre-scaler size, pscWidth and pscHeight, brings it within "
                 "reach)",
                 s, info.width, info.height, fromW, fromH, leastW, leastH);
        return;
    }
}

void App_Layer_Camera_Start_All(app_ctx_t *ctx)
{
    // "stop" drops every camera's configuration: a "start" after it without a new "set" line would
    // start nothing, silently.
    bool configured = false;
    for (const app_config_t *config : ctx->pConfig) configured = configured || config != nullptr;
    if (!configured) {
        LOG_ERR(LOG_APP, "start: no camera is configured (a stop drops every camera's set line: send set again), "
                         "res = %d", RET_NO_DEVICE);
        if (ctx->cameraStarted) ctx->startedNothing = 1;
        return;
    }
    // A restart-flagged streaming camera restarts every streaming camera.
    bool restart = false;
    for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) {
        if (App_Camera_Streaming(ctx, i) && ctx->pConfig[i]->restart != 0) restart = true;
    }
    if (restart) {
        for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) {
            if (!App_Camera_Streaming(ctx, i)) continue;  // a failed camera has nothing to flush
            s32 res = App_Layer_Camera_Flush(ctx->pDevice[i]);
            if (res != RET_OK) {
                LOOP_LOG(LOG_LEVEL_ERR, "flush failed for camera %u! res = %d", i, res);
                ctx->stopFailed = 1;
            }
            ctx->loopStatus = res;
        }
        for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) {
            if (!App_Camera_Open(ctx, i)) continue;
            s32 res = App_Layer_Camera_Stop(ctx->pDevice[i]);
            if (res != RET_OK) {
                LOOP_LOG(LOG_LEVEL_ERR, "stop failed for camera %u! res = %d", i, res);
                ctx->stopFailed = 1;
            }
            ctx->loopStatus = res;
            ctx->camFailed[i] = 0;
        }
    }

    bool fresh[APP_CAM_NUM_MAX] = {};
    s32 streaming = -1;
    for (u32 i = 0; i < APP_CAM_NUM_MAX && streaming < 0; i++)
        if (App_Camera_Streaming(ctx, i)) streaming = static_cast<s32>(i);
    char why[160] = "";
    if (streaming >= 0) App_Layer_Join_Refusal(ctx, why, sizeof why);

    for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) {
        app_config_t *config = ctx->pConfig[i];
        if (config == nullptr) continue;
        device_t *device = ctx->pDevice[i];
        if (device == nullptr || device->state == DEVICE_STATE_FREE) {
            device = Device_Get_Instance(i);
            ctx->pDevice[i] = device;
            if (device == nullptr) {
                LOOP_RES_ERR(RET_BAD_VALUE);
                ctx->startFailed = 1;
                App_Camera_Unconfigure(ctx, i);
                continue;
            }
        }
        if (!Ret_Is_Ok(ctx->loopStatus)) {
            App_Camera_Unconfigure(ctx, i);
            continue;
        }
        if (device->state != DEVICE_STATE_INSTANCE) continue;  // already started
        if (streaming >= 0 && why[0] != '\0') {
            LOG_ERR(LOG_APP, "camera %u cannot join: camera %d streams, and %s (stop, then start them all), res = %d",
                    i, streaming, why, RET_BUSY);
            ctx->startFailed = 1;
            App_Camera_Unconfigure(ctx, i);
            continue;
        }
        char scaler[256] = "";
        App_Layer_Scaler_Refusal(config, scaler, sizeof scaler);
        if (scaler[0] != '\0') {
            LOG_ERR(LOG_APP, "camera %u cannot start: %s, res = %d", i, scaler, RET_BAD_VALUE);
            ctx->startFailed = 1;
            App_Camera_Unconfigure(ctx, i);
            continue;
        }
        if (App_Layer_Camera_Start(ctx, config, device) != RET_OK) {
            App_Camera_Unconfigure(ctx, i);
        } else {
            fresh[i] = true;
        }
    }
    App_Layer_Camera_Bring_Up(ctx, fresh);
}

void App_Layer_Camera_Stop_All(app_ctx_t *ctx)
{
    bool any = false;
    s32 last = RET_OK;
    for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) {
        if (!App_Camera_Streaming(ctx, i)) continue;  // a failed camera has nothing to flush
        App_Camera_Check_Delivered(ctx, i);
        last = App_Layer_Camera_Flush(ctx->pDevice[i]);
        if (last != RET_OK) {
            LOOP_LOG(LOG_LEVEL_ERR, "flush failed for camera %u! res = %d", i, last);
            ctx->stopFailed = 1;
        }
        any = true;
    }
    for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) {
        app_config_t *config = ctx->pConfig[i];
        if (config == nullptr || ctx->pDevice[i] == nullptr) continue;
        last = App_Layer_Camera_Stop(ctx->pDevice[i]);
        if (last != RET_OK) {
            LOOP_LOG(LOG_LEVEL_ERR, "stop failed for camera %u! res = %d", config->camId, last);
            ctx->stopFailed = 1;
        }
        last = App_Config_Destroy(&ctx->pConfig[i]);
        if (last != RET_OK) LOOP_RES_ERR(last);
        ctx->pDevice[i] = nullptr;
        ctx->camFailed[i] = 0;
        any = true;
    }
    Log_Sync_Cache();
    if (any) ctx->loopStatus = last;
}

void App_Layer_Camera_Repeat_Request(app_ctx_t *ctx)
{
    for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) {
        if (!App_Camera_Streaming(ctx, i)) continue;
        device_t *device = ctx->pDevice[i];
        s32 res;
        if (device->ops.Process_Request == nullptr) {
            res = RET_BAD_VALUE;
            LOG_RES_ERR(LOG_APP, res);
        } else {
            res = device->ops.Process_Request(device, ctx->pConfig[i]->pMetadata);
        }
        if (res != RET_OK) {
            LOG_WARN(LOG_APP, "Handle request[%u] failed, res = %d", 0u, res);
            LOG_WARN(LOG_APP, "Handle request failed for camera %u, res = %d", i, res);
        }
        ctx->loopStatus = res;
    }
}

// ---------------------------------------------------------------------------------------------
// The pass

// False while a "sleep" runs: no command is taken in this pass.
bool App_Layer_Check_Nonblocking_Sleep(app_ctx_t *ctx)
{
    if (ctx->fakeSleepStartUs == 0 || ctx->fakeSleepUs == 0) return true;
    u64 now = Time_OS_Get_Cur_Timestamp();
    // A clock set back counts as no time elapsed, never as a wrapped huge span.
    u64 elapsed = now > ctx->fakeSleepStartUs ? now - ctx->fakeSleepStartUs : 0;
    if (elapsed < ctx->fakeSleepUs) return false;
    ctx->fakeSleepStartUs = 0;
    ctx->fakeSleepUs = 0;
    LOG_INFO(LOG_APP, "wait up!!!");  // the end of a sleep is visible at the default levels
    return true;
}

void App_Layer_Log_Cmd(app_ctx_t *ctx)
{
    const shared_config_t *shared = &g_sharedConfig;
    if (shared->showFpsGiven) ctx->showFps = shared->showFps;
    if (shared->levelMaskGiven || shared->ispMaskGiven || shared->sw3aMaskGiven) {
        // A mask the line does not give keeps the value in force (a zero would hide every line).
        u64 level = 0, isp = 0;
        u32 sw3a = 0;
        Log_Get_Level(&level, &isp, &sw3a);
        Log_Set_Level(shared->levelMaskGiven ? shared->levelMask : level, shared->ispMaskGiven ? shared->ispMask : isp,
                      shared->sw3aMaskGiven ? static_cast<u32>(shared->sw3aMask) : sw3a);
    }
    if (shared->logSimpleGiven) Log_Set_Simple_Mode(shared->logSimple);
    if (shared->logPathGiven || shared->tracePathGiven)
        Log_Set_Path(shared->logPath, shared->tracePath, shared->syncInterval);
    if (shared->baudRateGiven && ctx->pNissUart != nullptr && ctx->pNissUart->Configure != nullptr)
        ctx->pNissUart->Configure(ctx->pNissUart, shared->baudRate);
    for (niss_t *transport : {ctx->pNissEth, ctx->pNissEthUsb}) {
        if (transport != nullptr && transport->Write != nullptr) transport->Write(transport, k_ackOk, sizeof k_ackOk);
    }
}

// Acts on one record whose configuration step yielded config (or none).
void App_Layer_Act(app_ctx_t *ctx, u32 kind, app_config_t *config)
{
    const bool valid = config != nullptr && config->camId < APP_CAM_NUM_MAX;
    // A refused "xpu" line may have set npuEn before its bad key: it must not create the hand-off.
    const bool needsValid = kind == APP_CMD_SET || kind == APP_CMD_DUMP || kind == APP_CMD_SLEEP ||
                            kind == APP_CMD_LOG || kind == APP_CMD_EVT || kind == APP_CMD_DISPLAY ||
                            kind == APP_CMD_XPU;
    if (needsValid && !valid) {
        // The refusal answers this record only; later records are taken as usual.
        LOOP_RES_ERR(RET_NOTHING_TO_DO);
        ctx->loopStatus = RET_NOTHING_TO_DO;
        return;
    }
    const bool statusOk = ctx->loopStatus == RET_OK;
    switch (kind) {
    case APP_CMD_SET:
        if (statusOk) ctx->pConfig[config->camId] = config;
        break;
    case APP_CMD_START: App_Layer_Camera_Start_All(ctx); break;
    case APP_CMD_DUMP:
        if (statusOk && config->dumpAnalysis != 0) {
            device_t *device = ctx->pDevice[config->camId];
            if (device != nullptr && device->ops.Dump != nullptr) device->ops.Dump(device, config->dumpAnalysis);
        }
        break;
    case APP_CMD_SLEEP:
        if (statusOk && (ctx->fakeSleepStartUs == 0 || ctx->fakeSleepUs == 0)) {
            ctx->fakeSleepStartUs = Time_OS_Get_Cur_Timestamp();
            ctx->fakeSleepUs =
                static_cast<u64>(g_sharedConfig.sleepTime) * APP_FAKE_SLEEP_US_PER_S + g_sharedConfig.sleepTimeUs;
            LOOP_LOG(LOG_LEVEL_INFO, "FAKE SLEEP: startTimeUs = %lld, sleepTimeUs = %lld",
                     static_cast<long long>(ctx->fakeSleepStartUs), static_cast<long long>(ctx->fakeSleepUs));
        }
        break;
    case APP_CMD_LOG:
        if (statusOk) App_Layer_Log_Cmd(ctx);
        break;
    case APP_CMD_EVT: break;  // the configuration step queued the event in the camera's metadata
    case APP_CMD_STOP: App_Layer_Camera_Stop_All(ctx); break;
    case APP_CMD_EXIT:
        // A "stop" before "exit" has already cleared npuEn: the hand-off is released whenever it exists.
        if (g_config[0].npuEn || ctx->pNpuSem != nullptr || ctx->npuShmFd > 0) App_Layer_Release_NPU(ctx);
        App_Ctx_Store(ctx->running, static_cast<u8>(0));
        App_Ctx_Store(ctx->formatReceived, static_cast<u8>(0));
        break;
    case APP_CMD_DISPLAY:
        if (statusOk && g_sharedConfig.display.configured) display_init(&g_sharedConfig.display);
        break;
    case APP_CMD_XPU:
        if (g_config[0].npuEn) App_Layer_Create_NPU(ctx);
        break;
    default: break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

u64 App_Layer_Now_Us(void)
{
    const auto t = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::microseconds>(t).count());
}

s32 App_Layer_Camera_Flush(device_t *device)
{
    if (device == nullptr || device->ops.Flush == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    LOG_INFO(LOG_APP, "camera %u flushing", device->camId);
    s32 res = device->ops.Flush(device);
    if (res != RET_OK) LOG_RES_ERR(LOG_APP, res);
    LOG_INFO(LOG_APP, "camera %u flushed", device->camId);
    return res;
}

s32 App_Layer_Camera_Stop(device_t *device)
{
    if (device == nullptr || device->ops.Close == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    LOG_INFO(LOG_APP, "camera %u stopping", device->camId);
    s32 res = device->ops.Close(device);
    if (res != RET_OK) LOG_RES_ERR(LOG_APP, res);
    LOG_INFO(LOG_APP, "camera %u stopped", device->camId);
    return res;
}

void App_Layer_Stop_Worker(thread_os_t **handle)
{
    if (handle == nullptr || *handle == nullptr) return;
    Thread_OS_Trigger_Loop(*handle, App_Drain_Job, *handle);
    Thread_OS_Destroy(handle);
}

u32 App_Layer_Pause_Us(app_ctx_t *ctx)
{
    if (ctx != nullptr && ctx->daemonMode && App_Ctx_Load(ctx->formatReceived) == 0) return APP_DAEMON_WAIT_PAUSE_US;
    return APP_PAUSE_US;
}

u32 App_Layer_Get_Sleep_Us(void *context, u32 intervalUs)
{
    (void)intervalUs;
    return App_Layer_Pause_Us(static_cast<app_ctx_t *>(context));
}

s32 App_Layer_Read_Line(FILE *file, char *line, u32 *length)
{
    if (file == nullptr || line == nullptr || length == nullptr) return RET_BAD_VALUE;
    memset(line, 0, APP_CMD_LINE_SIZE);
    *length = 0;
    if (ftell(file) == 0) {
        // Editors on some hosts start a UTF-8 file with a byte-order mark: it is no part of a line.
        static constexpr unsigned char k_bom[] = {0xEF, 0xBB, 0xBF};
        unsigned char head[sizeof k_bom] = {};
        if (FS_OS_Read(file, head, sizeof head) != sizeof head || memcmp(head, k_bom, sizeof k_bom) != 0)
            rewind(file);
    }
    size_t n = 0;     // bytes of the line read, newline included
    bool tooLong = false;
    bool zeroByte = false;
    for (;;) {
        char c;
        if (FS_OS_Read(file, &c, 1) != 1) {
            if (n == 0) return 0;  // end of the file
            break;
        }
        if (n < APP_CMD_LINE_SIZE - 1) {
            line[n] = c;
        } else {
            tooLong = true;
        }
        n++;
        if (c == '\0') zeroByte = true;
        if (c == '\r') {
            // A carriage return ends the line: with its line feed (CRLF), or alone, when the text
            // after it is the next line.
            int next = fgetc(file);
            if (next == '\n') {
                c = '\n';
                if (n < APP_CMD_LINE_SIZE - 1) line[n] = c;
                n++;
            } else {
                if (next != EOF) ungetc(next, file);
                if (n == APP_CMD_LINE_SIZE) tooLong = false;
                break;
            }
        }
        if (c == '\n') {
            // A line of exactly 255 characters keeps its characters; only its newline did not fit.
            if (n == APP_CMD_LINE_SIZE) tooLong = false;
            break;
        }
    }
    if (tooLong) {
        memset(line, 0, APP_CMD_LINE_SIZE);
        LOG_ERR(LOG_APP, "command line longer than %u characters refused", APP_CMD_LINE_SIZE - 1);
        return RET_BAD_VALUE;
    }
    if (zeroByte) {
        memset(line, 0, APP_CMD_LINE_SIZE);
        LOG_ERR(LOG_APP, "command line holding a zero byte refused");
        return RET_BAD_VALUE;
    }
    *length = static_cast<u32>(n < APP_CMD_LINE_SIZE ? n : APP_CMD_LINE_SIZE - 1);
    return 1;
}

s32 APP_Layer_Niss_Loop(void *context, void *data)
{
    (void)data;
    auto *ctx = static_cast<app_ctx_t *>(context);
    if (ctx == nullptr || App_Ctx_Load(ctx->running) == 0) return RET_OK;
    thread_os_t *self = App_Ctx_Load(ctx->pNissThread);
    if (self == nullptr) return RET_OK;  // start-up has not published the worker yet

    char line[APP_CMD_LINE_SIZE];
    memset(line, 0, sizeof line);
    u32 length = 0;
    bool fromFile = false;
    if (ctx->pCfgFile != nullptr) {
        s32 rc = App_Layer_Read_Line(ctx->pCfgFile, line, &length);
        LOG_DBG(LOG_APP, "readLen %u", length);
        if (rc == 0) {
            FS_OS_Close(ctx->pCfgFile);
            ctx->pCfgFile = nullptr;
            App_Ctx_Store(ctx->cfgFileEnded, static_cast<u8>(1));
        } else {
            fromFile = true;  // a refused line also ends this pass's reading
        }
    }
    if (!fromFile) {
        struct {
            niss_t *transport;
            const char *format;
        } sources[] = {
            {ctx->pNissUart, "Applayer accept NISS uart string(%u): %s"},
            {ctx->pNissEth, "Applayer accept NISS eth string(%u) : %s"},
            {ctx->pNissEthUsb, "Applayer accept NISS usb string(%u) : %s"},
        };
        for (const auto &source : sources) {
            niss_t *t = source.transport;
            if (t == nullptr || t->Read == nullptr) continue;
            u32 n = 0;
            t->Read(t, line, &n);
            if (n == 0) continue;
            if (n >= APP_CMD_LINE_SIZE) {
                // The contract is at most 255 characters: a longer text is refused whole.
                LOG_ERR(LOG_APP, "text of %u characters from a transport refused", n);
                memset(line, 0, sizeof line);
                break;
            }
            line[APP_CMD_LINE_SIZE - 1] = '\0';
            length = n;
            LOG_DBG(LOG_APP, source.format, length, line);
            break;
        }
    }
    if (length > 0) {
        app_cmd_t *cmd = App_Config_Parse_Cmdline(line, length);
        if (cmd != nullptr) {
            printf("Got valid cmdline(%u): %s\n", length, line);
            LOG_INFO(LOG_STTEST, "Got valid cmdline: %s", line);
            Thread_OS_Msg_Enqueue(self, cmd, 0);
        }
    }

    s32 ethRes = RET_FAILED;  // no Ethernet transport: pause
    if (ctx->pNissEth != nullptr && ctx->pNissEth->Execute != nullptr) ethRes = ctx->pNissEth->Execute(ctx->pNissEth, 0);
    for (niss_t *t : {ctx->pNissEthUsb, ctx->pNissUart}) {
        if (t != nullptr && t->Execute != nullptr) t->Execute(t, 0);
    }
    if (ethRes != RET_OK) Thread_OS_Usleep(App_Layer_Pause_Us(ctx));
    return RET_OK;
}

s32 App_Layer_Init(app_ctx_t *ctx, s32 argc, char **argv)
{
    if (ctx == nullptr) return RET_BAD_VALUE;
    memset(ctx, 0, sizeof *ctx);
    ctx->daemonFd = -1;
    ctx->npuShmFd = -1;
    // Logging starts before anything else: start-up failures (a daemon that finds no node) must
    // reach the console, and the defaults must not be copied in again once the daemon thread logs.
    Log_Init();

    puts("\n------------------------------------------------\n\tFirmware Version 2.0");
    printf("\tBuild Time:\t%s--%s\n------------------------------------------------\n\n", __DATE__, __TIME__);

    if (argv == nullptr || !App_Parse_Options(ctx, argc, argv)) return RET_OK;
    if (ctx->cfgFileArg == nullptr && !App_Other_Source(ctx)) {
        // Nothing would ever give this run a command (-f without its file name is no -f).
        puts("no command source: give a command file with -f, or -n, -c, -m or -s");
        puts(g_usage);
        return RET_BAD_VALUE;
    }

    ctx->daemonAttached = 0;
    if (ctx->daemonMode) {
        s32 res = Daemon_Event_Processor_Init(ctx);
        if (res != RET_OK) {
            LOG_ERR(LOG_APP, "Error! daemon init res = %d", res);
            return res;
        }
    }

    App_Ctx_Store(ctx->running, static_cast<u8>(1));
    puts(" --- App start to run ---");
    Thread_OS_Mask_Alrm(1);
    ctx->showFps = 1;

    if (ctx->ethernet) {
        niss_t *eth = Niss_Get_Instance(NISS_TYPE_ETHERNET);
        ctx->pNissEth = eth;
        s32 res = eth == nullptr ? RET_FAILED : (eth->Initialize != nullptr ? eth->Initialize(eth) : RET_OK);
        if (res != RET_OK) {
            LOG_ERR(LOG_APP, "-n: no Ethernet interface (a name starting with \"eth\") could be opened, res = %d", res);
        }
        if (res != RET_OK && ctx->cfgFileArg != nullptr) {
            // The command file still has its commands: they run, without the PC tool's link.
            LOG_WARN(LOG_APP, "the commands of %s run without the Ethernet link", ctx->cfgFileArg);
            if (eth != nullptr && eth->Deinitialize != nullptr) eth->Deinitialize(eth);
            ctx->pNissEth = nullptr;
            ctx->ethernet = 0;
        } else if (res != RET_OK) {
            LOG_RES_ERR(LOG_APP, res);
            puts("Please enter cmd:");
            LOOP_RES_ERR(res);
            ctx->loopStatus = res;
            return RET_OK;
        }
    }

    s32 fileRes = App_Open_Cmd_File(ctx);
    if (fileRes != RET_OK && !App_Other_Source(ctx)) {
        // Nothing would ever give this run a command: end now rather than wait for ever.
        App_Ctx_Store(ctx->running, static_cast<u8>(0));
        return fileRes;
    }

    // The prompt comes before the thread starts, so it always precedes the first command echo.
    puts("Please enter cmd:");
    thread_os_params_t params{};
    snprintf(params.name, sizeof params.name, "%s", "APP_NISS_Thread");
    params.loopFunc = APP_Layer_Niss_Loop;
    params.isTrigger = 0;
    params.intervalUs = APP_DAEMON_WAIT_PAUSE_US;
    params.intervalFunc = App_Layer_Get_Sleep_Us;
    params.msgQueueNum = 1;
    params.maskAlrm = 1;
    params.isRealtime = 0;
    params.pContext = ctx;
    thread_os_t *thread = Thread_OS_Create(&params);
    if (thread == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_NO_MEMORY);
        ctx->loopStatus = RET_NO_MEMORY;
        return RET_OK;
    }
    App_Ctx_Store(ctx->pNissThread, thread);
    return RET_OK;
}

void App_Layer_Loop(app_ctx_t *ctx)
{
    if (ctx == nullptr) return;
    const u64 passStartUs = App_Layer_Now_Us();
    if (const int sig = Trace_OS_Interrupted(); sig != 0) {
        // The teardown stops every camera; the status tells the interrupt.
        LOG_WARN(LOG_APP, "interrupted by signal %d: stopping every camera", sig);
        ctx->interrupt = sig;
        App_Ctx_Store(ctx->running, static_cast<u8>(0));
        return;
    }
    app_config_t *config = nullptr;
    // A refused record answers its own pass only.
    if (ctx->loopStatus == RET_NOTHING_TO_DO) ctx->loopStatus = RET_OK;

    if (App_Layer_Check_Nonblocking_Sleep(ctx)) {
        const bool fileEnded = App_Ctx_Load(ctx->cfgFileEnded) != 0;
        auto *cmd = static_cast<app_cmd_t *>(Thread_OS_Msg_Dequeue(ctx->pNissThread, 0));
        if (cmd == nullptr) cmd = static_cast<app_cmd_t *>(Thread_OS_Msg_Dequeue(ctx->pDaemonThread, 0));
        if (cmd != nullptr) {
            u32 kind = cmd->kind;
            App_Config_Create_By_Cmd(cmd, &config);
            App_Layer_Act(ctx, kind, config);
        } else if (ctx->loopStatus == RET_OK) {
            App_Layer_Check_Sources(ctx, fileEnded);
        }
    }

    if (!Ret_Is_Ok(ctx->loopStatus)) {
        App_Ctx_Store(ctx->running, static_cast<u8>(0));
    } else {
        App_Layer_Camera_Repeat_Request(ctx);
        if (!Ret_Is_Ok(ctx->loopStatus)) App_Ctx_Store(ctx->running, static_cast<u8>(0));
    }
    App_Layer_Watch_Stalls(ctx, passStartUs);

    if (ctx->pNissThread != nullptr) Thread_OS_Trigger_Loop(ctx->pNissThread, nullptr, nullptr);
    if (ctx->daemonMode && ctx->pDaemonThread != nullptr) Thread_OS_Trigger_Loop(ctx->pDaemonThread, nullptr, nullptr);
    Thread_OS_Usleep(App_Layer_Pause_Us(ctx));
}

s32 App_Layer_Deinit(app_ctx_t *ctx)
{
    if (ctx == nullptr) return RET_BAD_VALUE;
    App_Ctx_Store(ctx->running, static_cast<u8>(0));
    // The first failure is the result; the teardown runs whole whatever failed, so no thread,
    // camera or daemon is left behind when the process ends.
    s32 result = Ret_Normalise(ctx->loopStatus);
    if (result != RET_OK) LOG_RES_ERR(LOG_APP, result);

    s32 last = RET_OK;
    for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) {
        if (ctx->pConfig[i] == nullptr || ctx->pDevice[i] == nullptr || ctx->camFailed[i] != 0) continue;
        App_Camera_Check_Delivered(ctx, i);
        last = App_Layer_Camera_Flush(ctx->pDevice[i]);
        if (last != RET_OK) {
            LOG_ERR(LOG_APP, "flush failed for camera %u! res = %d", i, last);
            ctx->stopFailed = 1;
        }
    }
    for (u32 i = 0; i < APP_CAM_NUM_MAX; i++) {
        app_config_t *config = ctx->pConfig[i];
        if (config == nullptr || ctx->pDevice[i] == nullptr) continue;
        last = App_Layer_Camera_Stop(ctx->pDevice[i]);
        if (last != RET_OK) {
            LOG_ERR(LOG_APP, "stop failed for camera %u! res = %d", config->camId, last);
            ctx->stopFailed = 1;
        }
        last = App_Config_Destroy(&ctx->pConfig[i]);
        if (last != RET_OK) LOG_RES_ERR(LOG_APP, last);
        ctx->pDevice[i] = nullptr;
        ctx->camFailed[i] = 0;
    }
    if (last != RET_OK) {
        LOG_RES_ERR(LOG_APP, last);
        if (result == RET_OK) result = last;
    }

    // The command thread goes before its file and its transports: a pass may be using them.
    App_Layer_Stop_Worker(&ctx->pNissThread);
    if (ctx->pCfgFile != nullptr) {
        FS_OS_Close(ctx->pCfgFile);
        ctx->pCfgFile = nullptr;
    }
    for (niss_t **slot : {&ctx->pNissSpareB, &ctx->pNissUart, &ctx->pNissEth, &ctx->pNissEthUsb, &ctx->pNissSpareA}) {
        niss_t *transport = *slot;
        *slot = nullptr;
        if (transport == nullptr || transport->Deinitialize == nullptr) continue;
        s32 res = transport->Deinitialize(transport);
        if (res != RET_OK) {
            LOG_RES_ERR(LOG_APP, res);
            if (result == RET_OK) result = res;
        }
    }
    if (ctx->pNpuSem != nullptr || ctx->npuShmFd > 0) App_Layer_Release_NPU(ctx);  // a run that ended otherwise
    App_Ctx_Store(ctx->closing, static_cast<u8>(1));
    App_Layer_Stop_Worker(&ctx->pDaemonThread);
    display_deinit();
    Log_Deinit();

    s32 res = App_Daemon_Stop(ctx);
    if (res != RET_OK) {
        LOG_RES_ERR(LOG_APP, res);
        if (result == RET_OK) result = res;
    }
    LOG_CFG(LOG_APP, "Daemon is exiting...");
    if (result == RET_OK) result = App_Layer_Exit_Status(ctx);
    if (ctx->interrupt != 0) {
        // As a shell reports a program its interrupt ended: 128 and the signal.
        LOG_WARN(LOG_APP, "every camera stopped after signal %d%s", ctx->interrupt,
                 ctx->stopFailed ? " (a stop failed)" : "");
        result = 128 + ctx->interrupt;
    }
    return result;
}

s32 App_Layer_Process(s32 argc, char **argv)
{
    app_ctx_t ctx;
    s32 res = App_Layer_Init(&ctx, argc, argv);
    if (App_Ctx_Load(ctx.running) == 0) return res;
    while (App_Ctx_Load(ctx.running) != 0) App_Layer_Loop(&ctx);
    return App_Layer_Deinit(&ctx);
}

void App_Layer_Exit(void)
{
    s32 fd = Get_ISP_Mem_Fd();
    if (fd <= 0) {
        LOG_ERR(LOG_APP, "close file /dev/ISP-Mem failed fd(%d)", fd);
    } else {
        u64 arg = 0;
        if (Sys_Dev_Ioctl(fd, VIDIOC_S_PLATFORM_HW_DEINIT, reinterpret_cast<uintptr_t>(&arg)) < 0)
            LOG_ERR(LOG_APP, "VIDIOC_S_PLATFORM_HW_INIT failed");
    }
    LOG_CFG(LOG_APP, "exited");
}
