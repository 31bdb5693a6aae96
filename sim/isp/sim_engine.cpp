// The simulated ISP's frame engine (see sim_engine.h): the per-frame interrupt sequence of each
// streaming camera, the statistics blocks, the output buffers, faults and the record.
#include "isp/sim_engine.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <mutex>
#include <thread>

#include "isp/sim_ddr.h"
#include "isp/sim_dma.h"
#include "isp/sim_isp_internal.h"
#include "isp/sim_isp_rir_psc.h"
#include "isp/sim_output.h"
#include "isp/sim_pattern.h"
#include "isp/sim_pool.h"
#include "isp/sim_rings.h"
#include "isp/sim_stats.h"
#include "mem/sim_mem.h"
#include "scene/sim_scene.h"
#include "sensor/sim_sensor.h"
#include "sensor/sim_sensor_test.h"
#include "sim_board.h"
#include "sim_core.h"
#include "sim_node.h"
#include "sim_video.h"

namespace {

typedef std::chrono::steady_clock clock_t_;
typedef clock_t_::time_point tp_t;

constexpr double k_defaultLineTime = 1.0 / (30.0 * 1125.0);
constexpr u32 k_defaultFrameLength = 1125;
constexpr auto k_idlePoll = std::chrono::milliseconds(5);
// Host stalls: a wake-up later than this is time the simulated hardware did not run. The frames
// after it run up to this share shorter until the time is made up; beyond the cap it is let go.
constexpr auto k_stallTolerance = std::chrono::milliseconds(2);
// 9 %: a one-second rate window stays under 10 % above the sensor's rate while catching up.
constexpr double k_catchUpShare = 0.09;
constexpr auto k_stallCap = std::chrono::seconds(1);
constexpr u32 k_statsPort = 2;  // the statistics stream's output port: no buffers from the engine

enum phase_t { PHASE_SOF, PHASE_SOL, PHASE_END };

struct pending_error {
    u32 overview, b0, b4, b8, bc;
};

struct engine_cam {
    bool running = false;
    u32 frame = 0;
    u32 streams = 0;  // stream-ons since start of the model (the scene timeline counts them)
    u32 videoOns = 0;  // the video's stream-on count this run started at
    u32 sensorFrame = 0;
    phase_t phase = PHASE_SOF;
    tp_t at{};        // when the next phase is due
    tp_t sofAt{};     // SOF of the current frame
    double lineTime = k_defaultLineTime;
    double pace = 1.0;          // this frame's share of its nominal length (below 1 while catching up)
    clock_t_::duration lag{};  // host-stall time still to be made up
    u32 stalls = 0;             // host stalls absorbed
    u32 frameLength = k_defaultFrameLength;
    u32 activeLines = k_defaultFrameLength;
    bool dropped = false;  // the current frame posts nothing
    // The current frame's outputs drawn ahead on the board's workers from its start (Draw_Ahead),
    // and whether that drawing still runs (the frame's end waits for it; so does a new stream).
    std::shared_ptr<struct frame_ahead> ahead;
    bool busy = false;
    std::map<u32, std::vector<u8>> aheadBytes;  // by output port: the bytes drawn ahead into, kept for the next frame
    u32 lastAaa = 0;
    sim_sensor_frame_t sensor{};
    // A stitched HDR mode's set: the exposure (time in microseconds, gain, and the start of the
    // frame that read it out, seconds) of each of the last frames, newest first, and how many of
    // them the stream has had since its start.
    struct stitched_exposure {
        double us = 0, gain = 0, sof = 0;
    };
    std::array<stitched_exposure, 3> stitched{};
    u32 stitchedCount = 0;
    // Faults.
    std::vector<std::pair<u32, u32>> dropSof;
    std::vector<u32> repeatSof;
    u32 statsStop = 0;
    u32 dropExposure = 0;  // frames left whose shortest exposure the sensor drops (a board fault)
    std::deque<pending_error> errors;
    // A scheduled "pause" stops this camera's frames alone; resumeAt epoch: until the stop.
    bool paused = false;
    tp_t pausedAt{};
    tp_t resumeAt{};
    // Record.
    std::deque<sim_engine_event_rec_t> events;
    std::deque<sim_engine_exposure_rec_t> exposures;
    std::deque<sim_engine_stats_rec_t> stats;
    sim_latched_words_t latched;                // the raw stages' words of the current frame
    sim_output_stages_t rawStages;              // a merged frame's stages without the merge (the raw rings')
    std::deque<sim_latched_words_t> latchedRec;
    std::deque<sim_engine_hist_rec_t> hists;          // "recordStats": every block's histogram
    std::deque<sim_latched_words_t> latchedAll;       // "recordStats": every frame's words
    std::deque<sim_engine_grey_rec_t> grey;
    std::map<u32, sim_output_cache_t> output;  // by output port
    std::map<u32, sim_output_rec_t> outputRec;  // the last frame of each port
    u64 outputMismatches = 0;                   // frames refused for a disagreement
    u64 outputsRendered = 0, outputsRefused = 0;  // buffers written, buffers refused
    std::set<std::string> refusalsReported;       // port:reason already on standard error
    bool slotReported = false;
    // DDR offline input: frames paced by VIN's timing, data from IFBD's DAR0 or the scene.
    bool offline = false;
    double period = 0;  // seconds, the period in force for the current frame
    std::deque<sim_engine_ddr_rec_t> ddr;
    // The image after VIN of the current frame (latched at its start of frame) and of each frame.
    sim_psc_geometry_t psc;
    std::deque<sim_psc_geometry_t> pscRec;
    std::set<std::string> pscReported;  // pre-scaler faults already on standard error
    // Statistics sections refused for what their registers hold.
    std::deque<sim_engine_stats_fault_t> statsFaults;
    std::set<std::string> statsReported;  // already on standard error
};

struct engine_state {
    bool running = false;
    bool stop = false;
    bool paused = false;
    tp_t pausedAt{};
    tp_t resumeAt{};  // a scheduled pause ends then (epoch value: paused until resumed)
    tp_t epoch{};
    // The board's scheduled faults; each fires once, at the first start of frame it names.
    struct scheduled {
        sim_board_fault_t f;
        bool fired = false;
        bool resumed = false;  // no-ack: answering again
    };
    std::vector<scheduled> schedule;
    bool scheduleLoaded = false;  // read from the board at the first start of frame (the board is in force then)
    bool threadRunning = false;  // the thread runs only while some camera's video streams
    std::condition_variable_any cv;
    engine_cam cams[CMD_CAMERA_NUM];
};

engine_state &State(void)
{
    static auto *state = new engine_state;
    return *state;
}

// Record lists (list named) keep the board's bound; the statistics blocks their own.
template <typename T>
void Keep(std::deque<T> &d, T &&v, size_t max = SIM_ENGINE_RECORD_MAX, const char *list = nullptr)
{
    d.push_back(std::forward<T>(v));
    if (list != nullptr) max = Sim_Record_Keep(max);
    while (d.size() > max) {
        d.pop_front();
        if (list != nullptr) Sim_Record_Dropped(list);
    }
}

u32 Reg(u32 addr)
{
    u32 v = 0;
    Sim_Isp_Reg_Read(addr, &v);
    return v;
}

u64 Now_Ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

double Seconds(tp_t t) { return std::chrono::duration<double>(t - State().epoch).count(); }
clock_t_::duration Seconds_Of(double seconds)
{
    return std::chrono::duration_cast<clock_t_::duration>(std::chrono::duration<double>(seconds));
}
tp_t After(tp_t t, double seconds)
{
    return t + std::chrono::duration_cast<clock_t_::duration>(std::chrono::duration<double>(seconds));
}

u32 Vin_Channel(u32 camera)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Isp_Vin_Channel(Sim_Isp_State(), camera);
}

// The hardware context whose ids the camera's interrupts carry.
u32 Context_Of(u32 camera)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Isp_Camera_Context(Sim_Isp_State(), camera);
}

bool Camera_Ready(u32 camera)
{
    // An offline input needs no sensor: the camera runs while its video streams.
    if (camera < CMD_CAMERA_NUM && Sim_Ddr_Offline()) return Sim_Video_Camera_Streaming(camera);
    if (camera >= SIM_BOARD_PORT_NUM) return false;  // only sensor ports run frames here
    const s32 cur = Sim_Sensor_Current_Frame(camera);
    if (cur < 0) return false;
    sim_sensor_frame_t fs;
    if (Sim_Sensor_Frame_State(camera, static_cast<u32>(cur) + 1, &fs) != 0 || !fs.streaming) return false;
    return Sim_Video_Camera_Streaming(camera);
}

bool Vin_Running(void)
{
    return (Reg(SIM_REG_VIN_ENABLE) & 1u) != 0 && (Reg(SIM_REG_VIN_HOLD) & ((1u << 20) | (1u << 22))) == 0;
}

// The camera whose start of line comes next after this one (itself when it runs alone).
u32 Next_Sol_Camera(u32 camera)
{
    engine_state &s = State();
    for (u32 i = 1; i <= CMD_CAMERA_NUM; ++i) {
        const u32 c = (camera + i) % CMD_CAMERA_NUM;
        if (s.cams[c].running) return c;
    }
    return camera;
}

// Posts one event of the camera with all its counters; status bits masked in 0x83C00064 are
// dropped (an error event is never gated). Records what went out.
void Post(u32 camera, u32 status, u32 frame)
{
    status &= ~Reg(SIM_REG_IRQ_MASK);
    if (status == 0) return;
    sim_isp_state &is = Sim_Isp_State();
    engine_cam &cam = State().cams[camera];
    const u32 next = Next_Sol_Camera(camera);
    sim_irq_event_t ev;
    ev.data.status = status;
    ev.data.sofId = (Reg(SIM_REG_BANK_SELECT) & 4u) != 0 ? Context_Of(camera) : Vin_Channel(camera);
    ev.data.sofFrameCnt = is.lastSof[camera];
    ev.data.solFrameCnt = is.lastSol[camera];
    ev.data.aaaFrameCnt = cam.lastAaa;
    ev.data.nxtSolFrameCnt = is.lastSol[next] + 1;
    ev.solId = Context_Of(camera);
    ev.aaaId = Context_Of(camera);
    ev.nxtSolId = Context_Of(next);
    Sim_Video_Post_Irq(ev);
    Keep(cam.events, sim_engine_event_rec_t{ISP_EVENT_ID_IRQ, status, frame, Now_Ns()}, SIM_ENGINE_RECORD_MAX, "events");
}

void Post_Error(u32 camera, const pending_error &e)
{
    engine_cam &cam = State().cams[camera];
    Sim_Isp_Reg_Write(ISP_IRQ_ERR_OVERVIEW_REG, e.overview);
    const u32 detail[4] = {e.b0, e.b4, e.b8, e.bc};
    for (u32 i = 0; i < 4; ++i) Sim_Isp_Reg_Write(ISP_IRQ_ERR_DETAIL_REG[i], detail[i]);
    sim_irq_event_t ev;
    const u32 context = Context_Of(camera);
    ev.Error(e.overview, e.b0, e.b4, e.b8, e.bc, context, Sim_Isp_State().lastSof[camera]);
    ev.solId = context;
    ev.aaaId = context;
    ev.nxtSolId = context;
    ev.data.solFrameCnt = Sim_Isp_State().lastSol[camera];
    ev.data.aaaFrameCnt = cam.lastAaa;
    Sim_Video_Post_Irq(ev);
    Keep(cam.events, sim_engine_event_rec_t{ISP_EVENT_ID_IRQ_ERROR, e.overview, cam.frame, Now_Ns()},
         SIM_ENGINE_RECORD_MAX, "events");
}

// When line `lines` of the current frame begins, at the frame's pace.
tp_t Line_At(const engine_cam &cam, double lines) { return After(cam.sofAt, lines * cam.lineTime * cam.pace); }

// The engine woke `late` after the camera's next phase was due: the host held the process (a
// virtual machine's stall holds every thread, the firmware's too). Hardware never stalls, so it
// is not made to burst the missed phases into one instant, which no sensor does: its schedule
// moves on by the stall, and the following frames make the time up a little each.
void Absorb_Stall(engine_cam &cam, clock_t_::duration late)
{
    cam.at += late;
    cam.sofAt += late;
    cam.lag = std::min<clock_t_::duration>(cam.lag + late, k_stallCap);
    cam.stalls++;
}

// The pace of a new frame of `period` seconds: shortened by up to k_catchUpShare while a stall
// is being made up, so the average rate stays the sensor's.
void Set_Pace(engine_cam &cam, double period)
{
    cam.pace = 1.0;
    if (cam.lag <= clock_t_::duration::zero() || period <= 0) return;
    const double cut = std::min(std::chrono::duration<double>(cam.lag).count(), period * k_catchUpShare);
    cam.pace = 1.0 - cut / period;
    cam.lag -= std::chrono::duration_cast<clock_t_::duration>(std::chrono::duration<double>(cut));
}

bool Frame_Dropped(const engine_cam &cam, u32 frame)
{
    for (const auto &[first, last] : cam.dropSof)
        if (frame >= first && frame <= last) return true;
    return false;
}

double Exposure_Us(const engine_cam &cam)
{
    return cam.offline ? SIM_DDR_NOMINAL_EXP_US : cam.sensor.lines[0] * cam.lineTime * 1e6;
}
double Gain(const engine_cam &cam) { return cam.offline ? 1.0 : cam.sensor.gains[0] / 1024.0; }

// The exposures the pipe takes together for the current frame, longest light first: a
// line-interleaved frame's own (from the sensor's lines and gains); in a stitched mode (the
// combiner on while the sensor delivers one exposure a frame) the last two or three frames' (the
// set the combiner's words describe, sim_output_hdr.h); else the frame's one exposure.
struct frame_exposures {
    u32 count = 1;
    double us[3] = {};
    double gain[3] = {};
    double sof[3] = {};  // the start of the frame that read each exposure out (seconds)
};

frame_exposures Frame_Exposures(const engine_cam &cam)
{
    frame_exposures x;
    x.us[0] = Exposure_Us(cam);
    x.gain[0] = Gain(cam);
    const double sof = Seconds(cam.sofAt);
    for (double &t : x.sof) t = sof;
    if (cam.offline) return x;
    for (u32 e = 1; e < 3 && cam.sensor.lines[e] != 0; ++e) {
        x.count = e + 1;
        x.us[e] = cam.sensor.lines[e] * cam.lineTime * 1e6;
        x.gain[e] = cam.sensor.gains[e] / 1024.0;
    }
    if (x.count > 1) return x;
    const u32 set = std::min(Sim_Hdr_Stitched_Set(cam.latched.cmb), cam.stitchedCount);
    if (set < 2) return x;
    std::array<engine_cam::stitched_exposure, 3> v = cam.stitched;
    for (u32 i = 1; i < set; ++i)
        for (u32 k = i; k > 0 && v[k].us * v[k].gain > v[k - 1].us * v[k - 1].gain; --k) std::swap(v[k], v[k - 1]);
    x.count = set;
    for (u32 e = 0; e < set; ++e) {
        x.us[e] = v[e].us;
        x.gain[e] = v[e].gain;
        x.sof[e] = v[e].sof;
    }
    return x;
}

// A new frame's exposure joins the stitched set (the oldest leaves it).
void Stitch_Frame(engine_cam &cam)
{
    if (cam.offline || cam.sensor.lines[1] != 0) {
        cam.stitchedCount = 0;
        return;
    }
    for (u32 k = 2; k > 0; --k) cam.stitched[k] = cam.stitched[k - 1];
    cam.stitched[0] = {Exposure_Us(cam), Gain(cam), Seconds(cam.sofAt)};
    cam.stitchedCount = std::min<u32>(cam.stitchedCount + 1, 3);
}

// The light of the frame's rows as they are read out: one window (the frame's exposure) for a
// single exposure; each exposure of an HDR frame its own, a stitched set's exposures each in the
// frame that read it out.
sim_output_light_t Frame_Light(const engine_cam &cam)
{
    sim_output_light_t l{Seconds(cam.sofAt), (cam.offline || cam.sensor.rows == 0 ? cam.activeLines : cam.sensor.rows) * cam.lineTime,
                         Exposure_Us(cam) * 1e-6};
    const frame_exposures fx = Frame_Exposures(cam);
    if (fx.count < 2) return l;
    l.exposures = fx.count;
    for (u32 e = 0; e < fx.count; ++e) {
        l.hdrSofTime[e] = fx.sof[e];
        l.hdrExpSec[e] = fx.us[e] * 1e-6;
    }
    return l;
}

void Start_Camera(u32 camera, tp_t now)
{
    engine_cam &cam = State().cams[camera];
    cam.running = true;
    cam.frame = 0;
    cam.streams++;
    cam.videoOns = Sim_Video_Camera_Stream_Ons(camera);
    cam.lastAaa = 0;
    cam.stitchedCount = 0;
    cam.phase = PHASE_SOF;
    cam.pace = 1.0;
    cam.lag = {};
    Sim_Isp_State().lastSof[camera] = 0;
    Sim_Isp_State().lastSol[camera] = 0;
    // The sensor needs a frame before the first one reaches the ISP.
    sim_sensor_frame_t fs{};
    const s32 cur = Sim_Sensor_Current_Frame(camera);
    double period = k_defaultLineTime * k_defaultFrameLength;
    if (Sim_Ddr_Offline()) {
        period = Sim_Ddr_Period();
    } else if (cur >= 0 && Sim_Sensor_Frame_State(camera, static_cast<u32>(cur) + 1, &fs) == 0 && fs.lineTime > 0 &&
        fs.frameLength > 0)
        period = fs.lineTime * fs.frameLength;
    cam.at = After(now, period);
}

u32 Pedestal(u32 camera);
sim_scene_t Port_Scene(u32 camera, u32 stream, u32 frame);

// How far from grey the frame's neutral patches come out of the gains it latched.
void Keep_Grey(engine_cam &cam, u32 camera, u32 n)
{
    if (cam.offline) return;
    const sim_scene_t scene = Port_Scene(camera, cam.streams, n);
    const sim_output_stages_t st = Sim_Output_Stages(cam.latched, Pedestal(camera));
    const double scale = scene.luminance * Exposure_Us(cam) * Gain(cam) / scene.k;
    const sim_grey_error_t e = Sim_Output_Grey_Error(scene, scale, st);
    sim_engine_grey_rec_t rec{n, cam.streams, {st.chGain[0], st.chGain[1], st.chGain[2]}, scene.colorTemperature,
                              e.patches, e.mean, e.worst, st.dgn ? st.dgain : 4096u, st.blc};
    rec.scenePatches = std::min(scene.patchCount, SIM_SCENE_PATCH_MAX);
    Sim_Output_Patch_Luma(scene, scale, st, rec.patchLuma);
    Keep(cam.grey, std::move(rec), SIM_ENGINE_FRAME_RECORD_MAX, "grey");
}

const char *const k_faultNames[] = {"dropSof",     "repeatSof",  "stopStats", "errorIrq", "sensorNoAck",
                                     "motorNoAck",  "failIoctl",  "failOpen",  "failMmap", "pause",
                                     "dropExposure"};

// Makes the port's sensor or motor stop acknowledging or answer again.
void Set_No_Ack(u32 camera, u32 kind, bool on)
{
    for (const sim_i2c_device_desc_t &d : Sim_Sensor_Test_Devices(camera))
        if (d.kind == kind) Sim_Sensor_Test_Set_Nack(camera, d.addr, on);
}

// The board's faults due at the camera's frame n, before its start of frame goes out. Each is
// announced on standard error so a person reading the run sees where it was injected.
void Fire_Scheduled(u32 camera, u32 n)
{
    engine_state &s = State();
    engine_cam &cam = s.cams[camera];
    if (!s.scheduleLoaded) {
        s.scheduleLoaded = true;
        if (const sim_board_t *b = Sim_Board())
            for (const sim_board_fault_t &f : b->schedule) s.schedule.push_back(engine_state::scheduled{f});
    }
    for (engine_state::scheduled &e : s.schedule) {
        const sim_board_fault_t &f = e.f;
        if (f.camera != camera) continue;
        const bool noAck = f.kind == SIM_FAULT_SENSOR_NO_ACK || f.kind == SIM_FAULT_MOTOR_NO_ACK;
        const u32 devKind = f.kind == SIM_FAULT_SENSOR_NO_ACK ? SIM_I2C_DEVICE_SENSOR : SIM_I2C_DEVICE_MOTOR;
        if (noAck && e.fired && !e.resumed && f.until != 0 && n >= f.until) {
            e.resumed = true;
            Set_No_Ack(camera, devKind, false);
            Sim_Print("fault: camera %u frame %u: %s ends", camera, n, k_faultNames[f.kind]);
        }
        if (e.fired || n < f.frame) continue;
        e.fired = true;
        Sim_Print("fault: camera %u frame %u: %s", camera, n, k_faultNames[f.kind]);
        switch (f.kind) {
        case SIM_FAULT_DROP_SOF: cam.dropSof.emplace_back(n, n + f.count - 1); break;
        case SIM_FAULT_REPEAT_SOF: cam.repeatSof.push_back(n); break;
        case SIM_FAULT_STOP_STATS: cam.statsStop = f.count; break;
        case SIM_FAULT_DROP_EXPOSURE: cam.dropExposure = f.count; break;
        case SIM_FAULT_ERROR_IRQ:
            cam.errors.push_back(pending_error{f.words[0], f.words[1], f.words[2], f.words[3], f.words[4]});
            break;
        case SIM_FAULT_SENSOR_NO_ACK:
        case SIM_FAULT_MOTOR_NO_ACK: Set_No_Ack(camera, devKind, true); break;
        case SIM_FAULT_FAIL_IOCTL: Sim_Fault_Arm_Ioctl(f.path.c_str(), f.request, f.nth, f.err, f.count); break;
        case SIM_FAULT_FAIL_OPEN: Sim_Fault_Arm_Open(f.path.c_str(), f.nth, f.err); break;
        case SIM_FAULT_FAIL_MMAP: Sim_Fault_Arm_Mmap(f.nth, f.err); break;
        case SIM_FAULT_PAUSE:
            // The camera the fault names pauses; the others run on.
            if (!cam.paused) {
                cam.paused = true;
                cam.pausedAt = clock_t_::now();
                // For ever: no resume time, the camera waits for the stop.
                cam.resumeAt = f.ms == SIM_BOARD_FOREVER ? tp_t{} : cam.pausedAt + std::chrono::milliseconds(f.ms);
            }
            break;
        }
    }
}

// The board fault "dropExposure": a line-interleaved frame arrives without its shortest exposure.
void Drop_Exposure(engine_cam &cam)
{
    if (cam.dropExposure == 0 || cam.sensor.lines[1] == 0) return;
    const u32 last = cam.sensor.lines[2] != 0 ? 2 : 1;
    cam.sensor.lines[last] = 0;
    cam.sensor.gains[last] = 0;
    if (cam.dropExposure != SIM_BOARD_FOREVER) cam.dropExposure--;
}

void Draw_Ahead(u32 camera);

void Do_Sof(u32 camera)
{
    engine_cam &cam = State().cams[camera];
    const u32 n = ++cam.frame;
    cam.sofAt = cam.at;
    cam.offline = Sim_Ddr_Offline();
    cam.sensor = sim_sensor_frame_t{};
    if (cam.offline) {
        // VIN makes the timing: its frame length in lines, the period from its totals.
        cam.sensorFrame = 0;
        cam.period = Sim_Ddr_Period();
        const u32 vtotal = Reg(SIM_REG_VIN_DDR_TOTAL) >> 16;
        cam.frameLength = vtotal != 0 ? vtotal : k_defaultFrameLength;
        cam.lineTime = cam.period / cam.frameLength;
    } else {
        const s32 sf = Sim_Sensor_Start_Of_Frame(camera);
        cam.sensorFrame = sf > 0 ? static_cast<u32>(sf) : 0;
        if (sf > 0) Sim_Sensor_Frame_State(camera, cam.sensorFrame, &cam.sensor);
        Drop_Exposure(cam);
        cam.lineTime = cam.sensor.lineTime > 0 ? cam.sensor.lineTime : k_defaultLineTime;
        cam.frameLength = cam.sensor.frameLength > 0 ? cam.sensor.frameLength : k_defaultFrameLength;
        cam.period = cam.lineTime * cam.frameLength;
    }
    cam.activeLines = std::max<u32>(2, cam.frameLength - std::max<u32>(1, cam.frameLength / 20));
    Set_Pace(cam, cam.period);
    sim_engine_exposure_rec_t rec{n, cam.sensorFrame, cam.sensor.lines[0], cam.sensor.gains[0],
                                  cam.frameLength, cam.lineTime, Exposure_Us(cam),
                                  cam.sensor.lensPosition, cam.streams,
                                  Sim_Scene_At(cam.streams, n).luminance};
    rec.linesM = cam.sensor.lines[1];
    rec.gainM = cam.sensor.gains[1];
    rec.linesS = cam.sensor.lines[2];
    rec.gainS = cam.sensor.gains[2];
    Keep(cam.exposures, std::move(rec), SIM_ENGINE_FRAME_RECORD_MAX, "exposures");
    Sim_Isp_State().lastSof[camera] = n;
    cam.latched = Sim_Output_Latch(camera, n);
    Keep(cam.latchedRec, sim_latched_words_t{cam.latched}, SIM_ENGINE_STATS_KEPT);
    if (Sim_Isp_State().recordStats)
        Keep(cam.latchedAll, sim_latched_words_t{cam.latched}, SIM_ENGINE_FRAME_RECORD_MAX, "latched");
    Keep_Grey(cam, camera, n);
    // While a bank bracket is open (0x83C00048 bits 0-1 = 1) the firmware is still writing the
    // words: the frame keeps the geometry latched before, as it keeps a half-written bank out.
    const bool writing = (Sim_Isp_Reg_Stored(SIM_REG_BANK_ACCESS) & 3u) == 1u;
    if (!writing || cam.pscRec.empty() || cam.pscRec.back().stream != cam.streams)
        cam.psc = Sim_Isp_Psc_Geometry(camera, Vin_Channel(camera));
    cam.psc.frame = n;
    cam.psc.stream = cam.streams;
    if (!cam.psc.fault.empty() && cam.pscReported.insert(cam.psc.fault).second)
        Sim_Print("isp: camera %u frame %u refused: %s (no statistics, no outputs)", camera, n, cam.psc.fault.c_str());
    Keep(cam.pscRec, sim_psc_geometry_t{cam.psc}, SIM_ENGINE_FRAME_RECORD_MAX, "prescale");
    Fire_Scheduled(camera, n);
    cam.dropped = Frame_Dropped(cam, n);
    if (!cam.dropped) {
        u32 status = ISP_IRQ_SOF;
        if (Sim_Isp_State().fullPage) status |= ISP_IRQ_DGR;
        Post(camera, status, n);
        if (std::find(cam.repeatSof.begin(), cam.repeatSof.end(), n) != cam.repeatSof.end()) Post(camera, status, n);
        while (!cam.errors.empty()) {
            Post_Error(camera, cam.errors.front());
            cam.errors.pop_front();
        }
    }
    Draw_Ahead(camera);
    u32 line = Reg(SIM_REG_SOL_LINE) & 0xFFFFu;
    if (line == 0) line = cam.activeLines * 4 / 5;
    line = std::min(line, cam.activeLines - 1);
    cam.phase = PHASE_SOL;
    cam.at = Line_At(cam, line);
}

void Do_Sol(u32 camera)
{
    engine_cam &cam = State().cams[camera];
    Sim_Isp_State().lastSol[camera] = cam.frame;
    if (!cam.dropped) Post(camera, ISP_IRQ_SOL, cam.frame);
    cam.phase = PHASE_END;
    cam.at = Line_At(cam, cam.activeLines);
}

// Each reason an output is refused goes to standard error once per camera and port, so a person
// running the program sees it; the record keeps every frame's.
void Report_Refusal(engine_cam &cam, u32 camera, const sim_output_rec_t &rec)
{
    for (const std::string &m : rec.mismatches) {
        if (!cam.refusalsReported.insert(std::to_string(rec.port) + ":" + m).second) continue;
        Sim_Print("isp: camera %u output port 0x%x frame %u refused: %s (no frame written, no VOUT done)", camera,
                  rec.port, rec.frame, m.c_str());
    }
}

// Writes frame n's statistics into the camera's slot; false when the channel is off.
// The port's black pedestal (10-bit codes) from the board.
u32 Pedestal(u32 camera)
{
    const sim_board_t *b = Sim_Board();
    return b != nullptr && camera < SIM_BOARD_PORT_NUM ? b->port[camera].blackLevel : 0u;
}

// The scene as the camera's sensor samples it: with its colour crosstalk.
sim_scene_t Port_Scene(u32 camera, u32 stream, u32 frame)
{
    sim_scene_t scene = Sim_Scene_At(stream, frame);
    const sim_board_t *b = Sim_Board();
    if (b != nullptr && camera < SIM_BOARD_PORT_NUM) scene.crosstalk = b->port[camera].crosstalk;
    return scene;
}

// What the statistics of the camera's current frame are drawn from: the frame (the scene as the
// sensor sees it, its exposures, the image after VIN it latched) and the statistics' words as
// they stand now (their own bank).
void Stats_Inputs(u32 camera, const sim_scene_t &scene, const sim_ddr_frame_t *image, const sim_impair_t *imp,
                  sim_stats_frame_t *pf, sim_stats_regs_t *pr)
{
    const auto Reg = [camera](u32 addr) { return Sim_Isp_Camera_Reg(camera, addr); };
    const engine_cam &cam = State().cams[camera];
    sim_stats_frame_t &f = *pf;
    f.scene = scene;
    f.camera = camera;
    f.frame = cam.frame;
    const frame_exposures fx = Frame_Exposures(cam);
    f.expTimeUs = fx.us[0];
    f.gain = fx.gain[0];
    f.lensPosition = cam.sensor.opticalPosition;
    f.sofTime = Seconds(cam.sofAt);
    f.lineTime = cam.lineTime;
    f.activeLines = cam.activeLines;
    f.outputRows = cam.offline ? 0 : cam.sensor.rows;
    // An HDR frame: each exposure from its own lines and gain.
    f.exposureCount = fx.count;
    for (u32 e = 1; e < fx.count; ++e) {
        f.hdrExpUs[e] = fx.us[e];
        f.hdrGain[e] = fx.gain[e];
    }
    f.image = image;
    f.imp = imp;  // the fall-off and the sensor's noise at their tap (sim_stats_tap.h)
    // The windows lie in the image after VIN.
    f.imageW = cam.psc.width;
    f.imageH = cam.psc.height;
    f.inputW = cam.psc.inWidth;
    f.inputH = cam.psc.inHeight;
    if (cam.psc.on) {
        f.srcX0 = static_cast<double>(cam.psc.left) / cam.psc.inWidth;
        f.srcW = static_cast<double>(cam.psc.winWidth) / cam.psc.inWidth;
        f.srcY0 = static_cast<double>(cam.psc.top) / cam.psc.inHeight;
        f.srcH = static_cast<double>(cam.psc.winHeight) / cam.psc.inHeight;
    }
    f.blackLevel = image != nullptr ? 0u : Pedestal(camera);
    // The AAC statistics are taken after BLC (the levels it was programmed with, 20-bit to
    // 12-bit); the AAY histogram after the digital gain latched for the frame.
    const sim_output_stages_t latched = Sim_Output_Stages(cam.latched, 0);
    if (latched.blc)
        for (u32 c = 0; c < 3; ++c) f.blcBlack[c] = latched.blcLevel[c] / 256.0;
    f.ispGain = Sim_Output_Stages_Isp_Gain(latched);
    sim_stats_regs_t &r = *pr;
    r.aep1 = Reg(SIM_STATS_REG_AEP1);
    r.aepPos = Reg(SIM_STATS_REG_AEP_POS);
    r.aepSize = Reg(SIM_STATS_REG_AEP_SIZE);
    r.aacThr = Reg(SIM_STATS_REG_AAC_THR);
    r.aacPos = Reg(SIM_STATS_REG_AAC_POS);
    r.aacSize = Reg(SIM_STATS_REG_AAC_SIZE);
    r.aacCtrl = Reg(SIM_STATS_REG_AAC_CTRL);
    r.afPos = Reg(SIM_STATS_REG_AF_POS);
    r.afSize = Reg(SIM_STATS_REG_AF_SIZE);
    r.afCount = Reg(SIM_STATS_REG_AF_COUNT);
    r.adbHeight = Reg(SIM_STATS_REG_ADB_HEIGHT);
    for (u32 e = 1; e < 3; ++e) r.aepWord1[e - 1] = Reg(SIM_STATS_REG_AEP1 + e * SIM_STATS_REG_AEP_GROUP_STRIDE);
    for (u32 e = 0; e < 3; ++e) {
        if (!Sim_Stats_Aep_Weighted(r, e)) continue;
        for (u32 k = 0; k < SIM_STATS_WEIGHT_WORDS; ++k) r.aepWeights[e][k] = Reg(SIM_STATS_AEP_WEIGHTS[e] + 4 * k);
    }
    r.subCtrl = Reg(SIM_STATS_REG_SUB_CTRL);
    for (u32 n = 0; n < SIM_STATS_SUB_WINDOWS; ++n) {
        if (((r.subCtrl >> (8 + n)) & 1u) == 0) continue;
        r.subWin[n][0] = Reg(SIM_STATS_REG_SUB_WIN + 8 * n);
        r.subWin[n][1] = Reg(SIM_STATS_REG_SUB_WIN + 8 * n + 4);
        r.subCount[n] = Reg(SIM_STATS_REG_SUB_COUNT + 4 * n);
    }
}

// Every input of two frames' statistics but the scene (its version is compared) alike.
bool Same_Stats_Inputs(const sim_stats_frame_t &a, const sim_stats_frame_t &b)
{
    auto same3 = [](const double *x, const double *y) { return x[0] == y[0] && x[1] == y[1] && x[2] == y[2]; };
    return a.camera == b.camera && a.frame == b.frame && a.expTimeUs == b.expTimeUs && a.gain == b.gain &&
           a.blackLevel == b.blackLevel && same3(a.blcBlack, b.blcBlack) && a.ispGain == b.ispGain &&
           a.lensPosition == b.lensPosition && a.sofTime == b.sofTime && a.lineTime == b.lineTime &&
           a.activeLines == b.activeLines && a.outputRows == b.outputRows && a.exposureCount == b.exposureCount &&
           same3(a.hdrExpUs, b.hdrExpUs) && same3(a.hdrGain, b.hdrGain) && a.image == nullptr && b.image == nullptr &&
           a.srcX0 == b.srcX0 && a.srcW == b.srcW && a.srcY0 == b.srcY0 && a.srcH == b.srcH && a.imageW == b.imageW &&
           a.imageH == b.imageH && a.inputW == b.inputW && a.inputH == b.inputH;
}

// A frame's statistics drawn ahead from its start (Draw_Ahead), with the inputs they were drawn from.
struct stats_ahead {
    bool valid = false;
    sim_stats_frame_t f;
    sim_stats_regs_t r;
    u32 sceneVersion = 0;
    std::vector<u8> block;
    std::string fault;
};

// Writes frame n's statistics into the camera's slot, of scene (sceneVersion its version); false
// when the channel is off. Drawn ahead (ahead: the block drawn from the frame's start, or null)
// where its inputs are these.
bool Write_Stats(u32 camera, const sim_scene_t &scene, u32 sceneVersion, const sim_ddr_frame_t *image,
                 const sim_impair_t *imp, const stats_ahead *ahead)
{
    // The statistics blocks are banked: the camera's own bank, whichever the processor selected.
    const auto Reg = [camera](u32 addr) { return Sim_Isp_Camera_Reg(camera, addr); };
    engine_cam &cam = State().cams[camera];
    const u32 start = Reg(SIM_REG_IFBC_STATS_START);
    if ((Reg(SIM_REG_IFBC_STATS_CTRL) & (1u << 16)) == 0 || start == 0) return false;
    // One slot per hardware context, in context order.
    const u64 addr = static_cast<u64>(start) + static_cast<u64>(Context_Of(camera)) * Reg(SIM_REG_IFBC_STATS_OFFSET);
    void *host = addr <= 0xFFFFFFFFull ? Sim_Mem_Resolve(SIM_MEM_SPACE_ISP, addr, ISP_STATS_BUF_SIZE) : nullptr;
    if (host == nullptr) {
        if (!cam.slotReported)
            Sim_Print("isp: camera %u statistics slot 0x%llx is not simulated memory: no statistics", camera,
                      static_cast<unsigned long long>(addr));
        cam.slotReported = true;
        return false;
    }
    // A pre-scaler programmed inconsistently gives no statistics.
    if (!cam.psc.fault.empty()) return false;
    sim_stats_frame_t f;
    sim_stats_regs_t r;
    Stats_Inputs(camera, scene, image, imp, &f, &r);
    sim_engine_stats_rec_t rec;
    rec.frame = cam.frame;
    rec.addr = static_cast<u32>(addr);
    rec.data.resize(ISP_STATS_BUF_SIZE);
    std::string fault;
    if (ahead != nullptr && ahead->valid && ahead->r == r && Same_Stats_Inputs(ahead->f, f) &&
        ahead->sceneVersion == sceneVersion) {
        memcpy(rec.data.data(), ahead->block.data(), ISP_STATS_BUF_SIZE);
        fault = ahead->fault;
    } else {
        Sim_Stats_Compute(f, r, reinterpret_cast<isp_stats_buf_t *>(rec.data.data()), &fault);
    }
    if (!fault.empty()) {
        if (cam.statsReported.insert(fault).second)
            Sim_Print("isp: camera %u frame %u statistics: %s", camera, cam.frame, fault.c_str());
        Keep(cam.statsFaults, sim_engine_stats_fault_t{cam.frame, cam.streams, fault}, SIM_ENGINE_FRAME_RECORD_MAX,
             "statsFaults");
    }
    const double amplitude = Sim_Stats_Adb_Amplitude(*reinterpret_cast<const isp_stats_buf_t *>(rec.data.data()));
    for (auto it = cam.exposures.rbegin(); it != cam.exposures.rend(); ++it) {
        if (it->frame == cam.frame && it->stream == cam.streams) {
            it->flickerAmplitude = amplitude;
            break;
        }
    }
    SIM_DMA_WRITES_BEGIN();
    memcpy(host, rec.data.data(), ISP_STATS_BUF_SIZE);
    SIM_DMA_WRITES_END();
    if (Sim_Isp_State().recordStats) {
        const auto *blk = reinterpret_cast<const isp_stats_buf_t *>(rec.data.data());
        Keep(cam.hists, sim_engine_hist_rec_t{cam.frame, std::vector<u32>(blk->aacHist[1], blk->aacHist[1] + ISP_STATS_HIST_BINS)},
             SIM_ENGINE_FRAME_RECORD_MAX, "histograms");
    }
    Keep(cam.stats, std::move(rec), SIM_ENGINE_STATS_KEPT);
    return true;
}

// An HDR frame through the combiner (sim_output_hdr.h), its exposures Frame_Exposures': the writer samples the
// scene at the shortest exposure's light and merges the exposures as the latched words say. The
// scale the writer samples at; *ringStages: the stages without the merge (the raw rings' demosaic
// tap samples the long exposure), kept in the engine's state while the merge is on.
double Hdr_Picture(engine_cam &cam, const sim_scene_t &scene, sim_output_stages_t *stages,
                   const sim_output_stages_t **ringStages)
{
    const double ownScale = scene.luminance * Exposure_Us(cam) * Gain(cam) / scene.k;
    const frame_exposures fx = Frame_Exposures(cam);
    const double longScale = scene.luminance * fx.us[0] * fx.gain[0] / scene.k;
    double light[3] = {};
    for (u32 e = 0; e < fx.count; ++e) light[e] = fx.us[e] * fx.gain[e];
    stages->hdr = Sim_Hdr_Combine(cam.latched.cmb, light);
    if (stages->hdr.exposures < 2) return ownScale;
    cam.rawStages = *stages;
    cam.rawStages.hdr = sim_hdr_combine_t{};
    *ringStages = &cam.rawStages;
    return longScale / stages->hdr.light[0];
}

// The frame's picture as the pipe takes it (Stitch_Frame has run for the frame): the scene as the
// camera's sensor samples it, the stages the frame latched with the sensor's and lens's
// impairments and the stages that correct them, the scale the writer samples at (an HDR frame's
// merge), and the read-out's light. Everything in it is known from the frame's start.
struct frame_picture {
    sim_scene_t scene;
    sim_output_stages_t stages;
    const sim_output_stages_t *ringStages = nullptr;  // the raw rings' demosaic tap: stages, or the engine's
    double scale = 1.0;
    sim_output_light_t light;
    frame_picture() = default;
    frame_picture(const frame_picture &) = delete;  // ringStages may point into it
};

void Frame_Picture(engine_cam &cam, u32 camera, u32 n, bool image, frame_picture *f)
{
    f->scene = Port_Scene(camera, cam.streams, n);
    sim_impair_t imp;
    if (const sim_board_t *b = Sim_Board(); b != nullptr && !cam.offline && camera < SIM_BOARD_PORT_NUM)
        imp = Sim_Impair_Stages(b->port[camera].impair, cam.latched.imp, Gain(cam), camera);
    // The lens where it is as the frame starts, against the scene's focus.
    if (!cam.offline) Sim_Impair_Set_Defocus(&imp, f->scene, cam.sensor.opticalPosition);
    // The rendered frames take the stages of the words the frame latched (the AWB moves the
    // gains a little every frame: the kept samples are converted again, a pixel per run of
    // equal samples). The pedestal is the sensor's read-out: a pattern or an image from memory
    // has none of it.
    f->stages = Sim_Output_Stages(cam.latched, image ? 0u : Pedestal(camera));
    f->stages.imp = std::move(imp);
    // The raw rings' demosaic tap takes the long exposure's light through the raw stages.
    f->ringStages = &f->stages;
    f->scale = Hdr_Picture(cam, f->scene, &f->stages, &f->ringStages);
    // Rows read out as the statistics' rows are (each exposure of an HDR frame in its own window).
    f->light = Frame_Light(cam);
}

// One output of a frame drawn ahead: into bytes, as the buffer at the front of its queue was laid
// out when the frame started.
struct ahead_port {
    u32 port = 0;
    sim_video_take_t buf;
    sim_output_cfg_t cfg;
    sim_output_cache_t *cache = nullptr;
    sim_output_rec_t rec;
    bool written = false;
    std::vector<u8> bytes;
};

// A frame's outputs drawn ahead, from its start, on the board's workers, as the hardware's pipe
// writes its outputs while the lines come in: the frame's end then only delivers them. It takes
// them only where nothing they were drawn from has changed by then (the output's words and
// buffer, the picture); else it draws the output itself, as it would have anyway.
struct frame_ahead {
    u32 camera = 0;
    u32 n = 0;
    u32 stream = 0;
    frame_picture pic;
    // What the writer draws from: the scene (the frame's, or a replayed slot's: sceneFrame the
    // frame whose scene it is), its version and the scale, and the read-out's light (none for a
    // slot replayed from memory, which keeps none of its own).
    sim_scene_t scene;
    u32 sceneFrame = 0;
    u32 version = 0;
    double scale = 1.0;
    bool lit = true;
    std::vector<ahead_port> ports;
    stats_ahead stats;
};

// Lock held, at the frame's start. Outputs alike in size are drawn one after another (they share
// YTNR's reference, and the second copies the first), other outputs side by side.
void Draw_Ahead(u32 camera)
{
    engine_cam &cam = State().cams[camera];
    cam.ahead.reset();
    if (Sim_Pool_Workers() <= 1 || cam.offline || cam.dropped || cam.busy) return;
    auto a = std::make_shared<frame_ahead>();
    a->camera = camera;
    a->n = cam.frame;
    a->stream = cam.streams;
    for (u32 port : Sim_Video_Streaming_Ports(camera)) {
        if (port == k_statsPort) continue;
        ahead_port p;
        p.port = port;
        if (Sim_Video_Peek_Buffer(camera, port, &p.buf) != 0) continue;
        p.cfg = Sim_Output_Derive(port, Vin_Channel(camera), &cam.psc, camera);
        p.cache = &cam.output[port];
        // A fresh buffer each frame would fault its pages in again.
        p.bytes = std::move(cam.aheadBytes[port]);
        p.rec.camera = camera;
        p.rec.port = port;
        a->ports.push_back(std::move(p));
    }
    // The statistics, where the channel is on (their slot's memory is the frame end's concern).
    const bool stats = (Reg(SIM_REG_IFBC_STATS_CTRL) & (1u << 16)) != 0 && Reg(SIM_REG_IFBC_STATS_START) != 0 &&
                       cam.psc.fault.empty() && cam.statsStop == 0;
    if (a->ports.empty() && !stats) return;
    // The stitched set as the frame's end will take it, left as it is until then.
    const auto stitched = cam.stitched;
    const u32 stitchedCount = cam.stitchedCount;
    const sim_output_stages_t rawStages = cam.rawStages;
    Stitch_Frame(cam);
    Frame_Picture(cam, camera, a->n, false, &a->pic);
    cam.stitched = stitched;
    cam.stitchedCount = stitchedCount;
    cam.rawStages = rawStages;
    a->scene = a->pic.scene;
    a->sceneFrame = a->n;
    a->version = Sim_Scene_Version_At(cam.streams, a->n);
    a->scale = a->pic.scale;
    // A camera whose input goes through memory takes the slot its read channel replays, at its
    // own moment (as the frame's end will, unless the firmware moves the channel meanwhile).
    if (sim_ring_slot_rec_t replay; Sim_Rings_Replay(camera, Vin_Channel(camera), a->n, &replay, false)) {
        if (replay.source != SIM_RING_SCENE) return;
        a->scene = Port_Scene(camera, cam.streams, replay.frame);
        a->sceneFrame = replay.frame;
        a->version = replay.sceneVersion;
        a->scale = replay.scale;
        a->lit = false;
    }
    if (stats) {
        Stats_Inputs(camera, a->scene, nullptr, &a->pic.stages.imp, &a->stats.f, &a->stats.r);
        a->stats.f.imp = &a->pic.stages.imp;
        a->stats.sceneVersion = Sim_Scene_Version_At(cam.streams, a->sceneFrame);
        a->stats.valid = true;
    }
    cam.ahead = a;
    cam.busy = true;
    Sim_Pool_Submit(camera, [a] {
        if (a->stats.valid) {
            a->stats.block.assign(ISP_STATS_BUF_SIZE, 0);
            Sim_Stats_Compute(a->stats.f, a->stats.r, reinterpret_cast<isp_stats_buf_t *>(a->stats.block.data()), &a->stats.fault);
        }
        std::vector<u64> sizes;
        for (const ahead_port &p : a->ports) {
            const u64 size = static_cast<u64>(p.cfg.width) << 32 | p.cfg.height;
            if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
        }
        Sim_Pool_For(static_cast<u32>(sizes.size()), [&](u32 k) {
            for (ahead_port &p : a->ports) {
                if ((static_cast<u64>(p.cfg.width) << 32 | p.cfg.height) != sizes[k]) continue;
                p.bytes.resize(p.buf.len);
                p.written = Sim_Output_Write(p.bytes.data(), p.buf.len, p.buf.fmt, p.cfg, a->n, a->scene, a->version,
                                             a->scale, p.cache, &p.rec, nullptr, &a->pic.stages, a->lit ? &a->pic.light : nullptr);
            }
        });
        sim_lock_guard_t lock(Sim_Mutex());
        State().cams[a->camera].busy = false;
        State().cv.notify_all();
    });
}

// The output drawn ahead for port, where the frame's end would draw the same: the same picture
// (ahead: the frame's drawn ahead, or null), words, buffer layout and length.
const ahead_port *Ahead_For(const frame_ahead *ahead, u32 port, const sim_output_cfg_t &cfg, const sim_video_take_t &buf)
{
    if (ahead == nullptr) return nullptr;
    for (const ahead_port &p : ahead->ports)
        if (p.port == port && p.cfg == cfg && p.buf.len == buf.len && memcmp(&p.buf.fmt, &buf.fmt, sizeof buf.fmt) == 0)
            return &p;
    return nullptr;
}

// Copies what the writer wrote of an output drawn ahead into the buffer: its planes, as it laid
// them (the bytes between and after them are the buffer's own, as a write in place leaves them).
void Copy_Planes(u8 *host, const ahead_port &p)
{
    if (!p.written) return;
    const sim_output_cfg_t &c = p.rec.cfg;
    const u64 luma = std::min<u64>(static_cast<u64>(c.stride) * c.height, p.bytes.size());
    memcpy(host, p.bytes.data(), luma);
    if (c.planes != 2) return;
    const u32 rows = c.fourcc == SIM_FOURCC_NV16 ? c.height : (c.height + 1) / 2;
    const u64 at = std::min<u64>(c.chromaOffset, p.bytes.size());
    const u64 chroma = std::min<u64>(static_cast<u64>(c.stride) * rows, p.bytes.size() - at);
    memcpy(host + at, p.bytes.data() + at, chroma);
}

void Do_End(u32 camera)
{
    engine_cam &cam = State().cams[camera];
    const u32 n = cam.frame;
    const bool data = Vin_Running() && (!cam.offline || Sim_Ddr_Data_Running());
    sim_ddr_frame_t ddr;
    if (cam.offline) {
        if (data) ddr = Sim_Ddr_Next_Frame();
        Keep(cam.ddr, sim_engine_ddr_rec_t{n, cam.period * 1e6, data, ddr.source, ddr.slot, ddr.addr, ddr.stride,
                                           ddr.format, Sim_Isp_Reg_Stored(SIM_REG_DAR0_CTRL),
                                           Reg(SIM_REG_DAR0 + 0x10u), Reg(SIM_REG_DAR0 + 0x20u),
                                           Reg(SIM_REG_VIN_DDR_TOTAL)},
             SIM_ENGINE_FRAME_RECORD_MAX, "ddr");
    }
    const sim_ddr_frame_t *image = ddr.source == SIM_DDR_IMAGE ? &ddr : nullptr;
    // The pattern generator, when TOP routes it in, stands in for the sensor (sim_pattern.h).
    sim_pattern_frame_t pattern;
    if (data && Sim_Pattern_Frame(camera, n, &pattern)) image = &pattern.image;
    // VIN's input goes to the raw write rings; the pipe (statistics, outputs) takes a ring slot
    // instead while the camera's read channel replays one (sim_rings.h).
    sim_ring_slot_rec_t replay;
    sim_pattern_frame_t replayPattern;
    const bool replayed = !cam.offline && data && !cam.dropped && Sim_Rings_Replay(camera, Vin_Channel(camera), n, &replay);
    const sim_ddr_frame_t *pipeImage = image;
    if (replayed) {
        pipeImage = nullptr;
        if (replay.source == SIM_RING_PATTERN) {
            replayPattern.frame = replay.frame;
            replayPattern.method = replay.patMethod;
            replayPattern.variant = replay.patVariant;
            replayPattern.levels = replay.patLevels;
            replayPattern.width = replay.patWidth;
            replayPattern.height = replay.patHeight;
            replayPattern.offset = replay.barOffset;
            Sim_Pattern_Build(&replayPattern);
            pipeImage = &replayPattern.image;
        }
    }
    // What was drawn ahead is this frame's (the frame's own number and stream) or nothing.
    std::shared_ptr<frame_ahead> ahead = std::move(cam.ahead);
    if (ahead != nullptr && (ahead->n != n || ahead->stream != cam.streams)) ahead = nullptr;
    if (!cam.dropped && data) {
        u32 status = 0;
        Stitch_Frame(cam);
        frame_picture pic;
        Frame_Picture(cam, camera, n, image != nullptr, &pic);
        // A replayed slot shows its own moment: the scene as it stood at the slot's frame.
        const bool sceneReplay = replayed && replay.source == SIM_RING_SCENE;
        sim_scene_t slotScene;
        if (sceneReplay) slotScene = Port_Scene(camera, cam.streams, replay.frame);
        const sim_scene_t &scene = sceneReplay ? slotScene : pic.scene;
        const u32 sceneFrame = sceneReplay ? replay.frame : n;
        const u32 skip = (Reg(SIM_REG_STATS_SKIP) >> 1) & 3u;
        if ((n - 1) % (1 + skip) == 0) {
            if (cam.statsStop > 0) {
                if (cam.statsStop != 0xFFFFFFFFu) cam.statsStop--;
            } else if (Write_Stats(camera, scene, Sim_Scene_Version_At(cam.streams, sceneFrame), pipeImage, &pic.stages.imp,
                                   ahead != nullptr && pipeImage == nullptr ? &ahead->stats : nullptr)) {
                cam.lastAaa = n;
                status |= ISP_IRQ_STATS_DONE;
            }
        }
        // The raw write rings the camera feeds (sim_rings.h): the sensor's live frame.
        const sim_scene_t &live = pic.scene;
        sim_ring_input_t ring{&live, live.luminance * Exposure_Us(cam) * Gain(cam) / live.k, image,
                              image == &pattern.image ? &pattern : nullptr, Pedestal(camera), cam.sensor.lines[0],
                              Sim_Scene_Version_At(cam.streams, n)};
        // A line-interleaved HDR mode's further exposures, each from its own lines and gain.
        for (u32 e = 1; e < 3 && !cam.offline && cam.sensor.lines[e] != 0; ++e) {
            ring.exposures = e + 1;
            ring.hdrLines[e] = cam.sensor.lines[e];
            ring.hdrScale[e] = live.luminance * cam.sensor.lines[e] * cam.lineTime * 1e6 * (cam.sensor.gains[e] / 1024.0) / live.k;
        }
        ring.stages = pic.ringStages;
        u32 running = 0;
        for (u32 c = 0; c < 4; ++c) running |= State().cams[c].running ? 1u << c : 0u;
        status |= Sim_Rings_Frame(camera, n, running | (1u << (camera & 3u)), ring);
        const u32 version = sceneReplay ? replay.sceneVersion : Sim_Scene_Version_At(cam.streams, n);
        const double scale = sceneReplay ? replay.scale : pic.scale;
        // A replayed slot keeps no light of its own.
        const sim_output_light_t *light = sceneReplay ? nullptr : &pic.light;
        // The picture drawn ahead is this one: the same scene, light and stages.
        if (ahead != nullptr && (pipeImage != nullptr || (light != nullptr) != ahead->lit || version != ahead->version ||
                                 sceneFrame != ahead->sceneFrame ||
                                 scale != ahead->scale || (light != nullptr && !(*light == ahead->pic.light)) ||
                                 pic.stages != ahead->pic.stages))
            ahead = nullptr;
        for (u32 port : Sim_Video_Streaming_Ports(camera)) {
            if (port == k_statsPort) continue;
            sim_output_rec_t rec;
            rec.camera = camera;
            rec.port = port;
            sim_video_take_t buf;
            s32 r = Sim_Video_Take_Buffer(camera, port, &buf);
            if (r == 0) {
                // The ISP writes the frame while the firmware does not touch the buffer.
                const sim_output_cfg_t cfg = Sim_Output_Derive(port, Vin_Channel(camera), &cam.psc, camera);
                bool written = true;
                u8 *host = static_cast<u8 *>(Sim_Mem_Resolve(SIM_MEM_SPACE_PHYS, buf.userptr, buf.len));
                if (host != nullptr) {
                    SIM_DMA_WRITES_BEGIN();
                    if (const ahead_port *p = Ahead_For(ahead.get(), port, cfg, buf); p != nullptr) {
                        Copy_Planes(host, *p);
                        written = p->written;
                        rec = p->rec;
                    } else {
                        written = Sim_Output_Write(host, buf.len, buf.fmt, cfg, n, scene, version, scale, &cam.output[port], &rec,
                                                   pipeImage, &pic.stages, light);
                    }
                    SIM_DMA_WRITES_END();
                }
                r = Sim_Video_Finish_Buffer(buf, n, written);
            }
            if (r == -ENODATA) {
                cam.outputMismatches++;
                cam.outputsRefused++;
                Report_Refusal(cam, camera, rec);
                cam.outputRec[port] = std::move(rec);
            } else if (r >= 0 || r == -ENOBUFS) {
                cam.outputsRendered++;
                cam.outputRec[port] = std::move(rec);
            }
            // A port whose luma channel runs a dump ring: the ring raises the bit once, when full.
            const u32 bit = Sim_Engine_Vout_Bit(port);
            if ((r >= 0 || r == -ENOBUFS) && bit != 0 && !Sim_Rings_Dumping(static_cast<u32>(__builtin_ctz(bit))))
                status |= bit;
            if (port == 1 && (r >= 0 || r == -ENOBUFS) && !Sim_Rings_Dumping(Vin_Channel(camera)))
                status |= 1u << Vin_Channel(camera);
        }
        // The output dump and noise-reduction rings (sim_rings.h): a dump is the output of the same
        // frame, through the same stages.
        const sim_ring_output_input_t outRing{&scene, version, scale, pipeImage,
                                              pipeImage == &pattern.image || pipeImage == &replayPattern.image, &pic.stages,
                                              Vin_Channel(camera), light, &cam.psc};
        status |= Sim_Rings_Output_Frame(camera, n, outRing);
        Post(camera, status, n);
    }
    if (ahead != nullptr)
        for (ahead_port &p : ahead->ports) cam.aheadBytes[p.port] = std::move(p.bytes);
    cam.phase = PHASE_SOF;
    cam.at = Line_At(cam, cam.frameLength);
}

void Step(u32 camera)
{
    engine_cam &cam = State().cams[camera];
    // A stream stopped and started again since the last step ends this run too: the next one
    // counts as a new stream-on, its frames from 1.
    if (!Camera_Ready(camera) || Sim_Video_Camera_Stream_Ons(camera) != cam.videoOns) {
        cam.running = false;
        return;
    }
    switch (cam.phase) {
    case PHASE_SOF: Do_Sof(camera); break;
    case PHASE_SOL: Do_Sol(camera); break;
    case PHASE_END: Do_End(camera); break;
    }
}

bool Any_Video_Streaming(void)
{
    for (u32 c = 0; c < CMD_CAMERA_NUM; ++c)
        if (State().cams[c].running || Sim_Video_Camera_Streaming(c)) return true;
    return false;
}

void Engine_Thread(void)
{
    // Named, so per-thread CPU tells the simulation's share from the firmware's.
    pthread_setname_np(pthread_self(), "sim_engine");
    engine_state &s = State();
    std::unique_lock<std::recursive_mutex> lock(Sim_Mutex());
    // When the engine's last pass ended: a phase that came due while the engine itself worked on
    // another camera's frame is late by that work, not by a host stall, and keeps its schedule.
    tp_t passEnd{};
    while (!s.stop && Any_Video_Streaming()) {
        if (s.paused && s.resumeAt != tp_t{} && clock_t_::now() >= s.resumeAt) {
            lock.unlock();
            Sim_Engine_Test_Pause(false);
            lock.lock();
            Sim_Print("fault: the frame engine resumes");
            continue;
        }
        if (s.paused) {
            if (s.resumeAt != tp_t{})
                s.cv.wait_until(lock, s.resumeAt);
            else
                s.cv.wait(lock);
            continue;
        }
        tp_t now = clock_t_::now();
        tp_t wake = now + k_idlePoll;
        for (u32 c = 0; c < CMD_CAMERA_NUM; ++c) {
            engine_cam &cam = s.cams[c];
            // The frame's outputs drawn ahead are not done yet: its end (or a new stream) waits for
            // them, woken when they are.
            if (cam.busy && (!cam.running || (cam.phase == PHASE_END && cam.at <= now))) continue;
            if (!cam.running) {
                if (Camera_Ready(c)) Start_Camera(c, now);
                if (!cam.running) continue;
            }
            if (cam.paused) {
                if (cam.resumeAt == tp_t{} || now < cam.resumeAt) {
                    if (cam.resumeAt != tp_t{}) wake = std::min(wake, cam.resumeAt);
                    continue;
                }
                // Its schedule moves on by the pause, as a resumed engine's does.
                const auto gap = now - cam.pausedAt;
                cam.at += gap;
                cam.sofAt += gap;
                cam.paused = false;
                Sim_Print("fault: camera %u resumes", c);
            }
            // Late by more than half a frame, the engine's own work cannot keep up either (a test
            // pattern takes longer to draw than a frame lasts): the schedule moves on as for a stall.
            const auto late = now - cam.at;
            if (late > k_stallTolerance &&
                (now - std::max(cam.at, passEnd) > k_stallTolerance || late > Seconds_Of(cam.period * 0.5)))
                Absorb_Stall(cam, late);
            u32 guard = 0;
            auto waiting = [&cam] { return cam.busy && cam.phase == PHASE_END; };
            while (cam.running && !cam.paused && cam.at <= now && !waiting() && guard++ < 8) Step(c);
            if (cam.running && !cam.paused && !(waiting() && cam.at <= now)) wake = std::min(wake, cam.at);
        }
        passEnd = clock_t_::now();
        s.cv.wait_until(lock, wake);
    }
    // Outputs still being drawn ahead end before the engine does (they use its cameras' caches).
    s.cv.wait(lock, [&] { return std::none_of(std::begin(s.cams), std::end(s.cams), [](const engine_cam &c) { return c.busy; }); });
    s.threadRunning = false;
    s.cv.notify_all();
}

// Starts the thread when it is not running (lock held).
void Ensure_Thread(void)
{
    engine_state &s = State();
    if (!s.running || s.stop || s.threadRunning) return;
    s.threadRunning = true;
    std::thread(Engine_Thread).detach();
}

}  // namespace

u32 Sim_Engine_Vout_Bit(u32 portMask)
{
    switch (portMask) {
    case 0x1C: return ISP_IRQ_VOUT0_DONE;
    case 0x18: return ISP_IRQ_VOUT1_DONE;
    case 0x60: return ISP_IRQ_VOUT3_DONE;
    case 0x180: return ISP_IRQ_VOUT5_DONE;
    case 0x600: return ISP_IRQ_VOUT7_DONE;
    default: return 0;
    }
}

void Sim_Engine_Cameras(u32 *pRunning, u32 *pData)
{
    u32 running = 0, data = 0;
    engine_state &s = State();
    for (u32 c = 0; c < CMD_CAMERA_NUM; ++c) {
        const engine_cam &cam = s.cams[c];
        // A camera whose stream has ended runs no further frame, though the engine notices it
        // only at its next step.
        if (!s.running || !cam.running || !Camera_Ready(c)) continue;
        running |= 1u << c;
        if (Vin_Running() && (!cam.offline || Sim_Ddr_Data_Running())) data |= 1u << c;
    }
    if (pRunning != nullptr) *pRunning = running;
    if (pData != nullptr) *pData = data;
}

s32 Sim_Engine_Start(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    engine_state &s = State();
    if (s.running) return 0;
    for (engine_cam &c : s.cams) c = engine_cam{};
    Sim_Ddr_Reset();
    Sim_Pattern_Reset();
    Sim_Rings_Reset();
    s.stop = false;
    s.paused = false;
    s.resumeAt = tp_t{};
    s.schedule.clear();
    s.scheduleLoaded = false;
    s.epoch = clock_t_::now();
    s.running = true;
    return 0;
}

void Sim_Engine_Stop(void)
{
    std::unique_lock<std::recursive_mutex> lock(Sim_Mutex());
    engine_state &s = State();
    if (!s.running) return;
    s.stop = true;
    s.cv.notify_all();
    s.cv.wait(lock, [&] { return !s.threadRunning; });
    s.running = false;
    for (engine_cam &c : s.cams) c = engine_cam{};
}

void Sim_Engine_Wake(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    Ensure_Thread();
    State().cv.notify_all();
}

// ---- Test interface ----

namespace {

bool Camera_Ok(u32 camera) { return camera < CMD_CAMERA_NUM; }

}  // namespace

std::vector<sim_engine_event_rec_t> Sim_Engine_Test_Events(u32 camera)
{
    if (!Camera_Ok(camera)) return {};
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &e = State().cams[camera].events;
    return std::vector<sim_engine_event_rec_t>(e.begin(), e.end());
}

std::vector<u32> Sim_Engine_Test_Event_Frames(u32 camera, u32 statusBits)
{
    std::vector<u32> out;
    for (const sim_engine_event_rec_t &e : Sim_Engine_Test_Events(camera))
        if (e.id == ISP_EVENT_ID_IRQ && (e.status & statusBits) != 0) out.push_back(e.frame);
    return out;
}

std::vector<sim_latched_words_t> Sim_Engine_Test_Latched(u32 camera)
{
    sim_lock_guard_t lock(Sim_Mutex());
    if (camera >= CMD_CAMERA_NUM) return {};
    const auto &l = State().cams[camera].latchedRec;
    return std::vector<sim_latched_words_t>(l.begin(), l.end());
}

std::vector<sim_engine_grey_rec_t> Sim_Engine_Test_Grey(u32 camera)
{
    if (!Camera_Ok(camera)) return {};
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &g = State().cams[camera].grey;
    return std::vector<sim_engine_grey_rec_t>(g.begin(), g.end());
}

std::vector<sim_engine_exposure_rec_t> Sim_Engine_Test_Exposures(u32 camera)
{
    if (!Camera_Ok(camera)) return {};
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &e = State().cams[camera].exposures;
    return std::vector<sim_engine_exposure_rec_t>(e.begin(), e.end());
}

std::vector<sim_psc_geometry_t> Sim_Engine_Test_Prescale(u32 camera)
{
    if (!Camera_Ok(camera)) return {};
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &g = State().cams[camera].pscRec;
    return std::vector<sim_psc_geometry_t>(g.begin(), g.end());
}

std::vector<sim_engine_stats_fault_t> Sim_Engine_Test_Stats_Faults(u32 camera)
{
    if (!Camera_Ok(camera)) return {};
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &e = State().cams[camera].statsFaults;
    return std::vector<sim_engine_stats_fault_t>(e.begin(), e.end());
}

std::vector<sim_engine_stats_rec_t> Sim_Engine_Test_Stats(u32 camera)
{
    if (!Camera_Ok(camera)) return {};
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &e = State().cams[camera].stats;
    return std::vector<sim_engine_stats_rec_t>(e.begin(), e.end());
}

std::vector<sim_engine_hist_rec_t> Sim_Engine_Test_Histograms(u32 camera)
{
    if (!Camera_Ok(camera)) return {};
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &e = State().cams[camera].hists;
    return std::vector<sim_engine_hist_rec_t>(e.begin(), e.end());
}

std::vector<sim_latched_words_t> Sim_Engine_Test_Latched_All(u32 camera)
{
    if (!Camera_Ok(camera)) return {};
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &e = State().cams[camera].latchedAll;
    return std::vector<sim_latched_words_t>(e.begin(), e.end());
}

std::vector<sim_engine_ddr_rec_t> Sim_Engine_Test_Ddr(u32 camera)
{
    if (!Camera_Ok(camera)) return {};
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &e = State().cams[camera].ddr;
    return std::vector<sim_engine_ddr_rec_t>(e.begin(), e.end());
}

std::vector<u32> Sim_Engine_Test_Dq_Stamps(u32 camera, u32 port)
{
    std::vector<u32> out;
    for (const sim_video_dq_stamp_t &d : Sim_Test_Video_Dq_Stamps(camera))
        if (d.port == port) out.push_back(d.stamp);
    return out;
}

u64 Sim_Engine_Test_Queue_Overflows(void)
{
    u64 n = 0;
    for (const sim_video_open_info_t &o : Sim_Test_Video_Opens())
        if (o.camera == -1) n += o.eventOverflows;
    return n;
}

u32 Sim_Engine_Test_Frame(u32 camera)
{
    if (!Camera_Ok(camera)) return 0;
    sim_lock_guard_t lock(Sim_Mutex());
    return State().cams[camera].frame;
}

std::vector<sim_output_rec_t> Sim_Engine_Test_Outputs(u32 camera)
{
    sim_lock_guard_t lock(Sim_Mutex());
    std::vector<sim_output_rec_t> out;
    if (!Camera_Ok(camera)) return out;
    for (const auto &kv : State().cams[camera].outputRec) out.push_back(kv.second);
    return out;
}

u64 Sim_Engine_Test_Output_Mismatches(u32 camera)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return Camera_Ok(camera) ? State().cams[camera].outputMismatches : 0u;
}

void Sim_Engine_Test_Output_Counts(u32 camera, u64 *rendered, u64 *refused)
{
    sim_lock_guard_t lock(Sim_Mutex());
    *rendered = Camera_Ok(camera) ? State().cams[camera].outputsRendered : 0u;
    *refused = Camera_Ok(camera) ? State().cams[camera].outputsRefused : 0u;
}

void Sim_Engine_Test_Clear(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    for (engine_cam &c : State().cams) {
        c.events.clear();
        c.exposures.clear();
        c.stats.clear();
        c.hists.clear();
        c.latchedAll.clear();
        c.outputRec.clear();
        c.outputMismatches = 0;
        c.outputsRendered = c.outputsRefused = 0;
        c.refusalsReported.clear();
        c.ddr.clear();
        c.pscRec.clear();
        c.pscReported.clear();
        c.statsFaults.clear();
        c.statsReported.clear();
    }
}

s32 Sim_Engine_Test_Drop_Sof(u32 camera, u32 first, u32 last)
{
    if (!Camera_Ok(camera) || first == 0 || last < first) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    State().cams[camera].dropSof.emplace_back(first, last);
    return 0;
}

s32 Sim_Engine_Test_Repeat_Sof(u32 camera, u32 frame)
{
    if (!Camera_Ok(camera) || frame == 0) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    State().cams[camera].repeatSof.push_back(frame);
    return 0;
}

s32 Sim_Engine_Test_Stop_Stats(u32 camera, u32 frames)
{
    if (!Camera_Ok(camera)) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    State().cams[camera].statsStop = frames;
    return 0;
}

s32 Sim_Engine_Test_Post_Error(u32 camera, u32 overview, u32 b0, u32 b4, u32 b8, u32 bc)
{
    if (!Camera_Ok(camera)) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    engine_cam &cam = State().cams[camera];
    const pending_error e{overview, b0, b4, b8, bc};
    if (cam.running && !State().paused) {
        cam.errors.push_back(e);
    } else {
        Post_Error(camera, e);
    }
    return 0;
}

void Sim_Engine_Test_Pause(bool paused)
{
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    engine_state &s = State();
    if (paused == s.paused) return;
    const tp_t now = clock_t_::now();
    if (paused) {
        s.pausedAt = now;
    } else {
        s.resumeAt = tp_t{};
        const auto gap = now - s.pausedAt;
        for (engine_cam &c : s.cams) {
            c.at += gap;
            c.sofAt += gap;
        }
    }
    s.paused = paused;
    s.cv.notify_all();
}
