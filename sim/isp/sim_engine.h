#pragma once
// The simulated ISP's frame engine. One thread runs the frames of every camera that streams:
// its sensor model on the camera's port streams (cameras 0 to 3 = ports 0 to 3) and one of its
// video opens streams (VIDIOC_STREAMON, or 0xA001 = 1 on a control-only node). Frame n (from 1
// at each stream-on, consecutive):
//   - SOF at t: the sensor model is ticked (it latches exposure with its frame delay and reports
//     what is in effect for n); start-of-frame event (with DGR on full-page boards).
//   - SOL at t + L x line time, L = 0x83C00030 (low 16 bits; 4/5 of the active lines when 0).
//   - The image after VIN (the pre-scaler's geometry, sim_isp_rir_psc.h) is latched at SOF (while
//     a bank bracket is open, 0x83C00048 bits 0-1 = 1, the frame keeps the one latched before:
//     the words are still being written): the statistics windows and the outputs lie in it; a pre-scaler programmed inconsistently
//     refuses the frame's statistics and outputs (reported once per reason).
//   - At the end of the last active line (active lines = frame length - frame length / 20):
//     statistics every (1 + s) frames (s = 0x83C02308 bits 1-2), written into the slot of IFBC
//     channel 12 (start 0x83C005D0 + context x frame offset 0x83C005E0, while 0x83C005DC bit 16
//     is set and the start is not 0), and one queued buffer completed for each streaming output
//     port of the camera but the statistics port (2), rendered from the scene with the frame
//     number in its first four bytes; one event carries 0x1000 and the ports' VOUT done bits
//     (0x1C -> 0x2000, 0x18 -> 0x4000, 0x60 -> 0x10000, 0x180 -> 0x40000, 0x600 -> 0x100000,
//     raw port 1 -> the VIN channel's done bit; a port whose channel runs a dump raises none,
//     the write rings raise their own bits once full, see sim_rings.h), and the output dump and
//     noise-reduction rings are written. VIN stopped (0x83C00B68 bit 0 clear) or held
//     (0x83C00AA0 bit 20 or 22) suppresses the data only; SOF and SOL keep running.
//   - Next SOF at t + frame length x line time, as the sensor model has them for n (30 fps when
//     the sensor reports no timing).
// A camera in DDR offline input runs without its sensor, paced and fed as sim_ddr.h says.
// A camera whose VIN takes the test pattern (TOP's exposure mask set, its generator run not
// bypassed) is fed the pattern instead of its sensor or image, as sim_pattern.h says.
// Every event carries the camera's four counters (SOF, SOL, 3A, next SOL); the ids are the
// hardware context (the camera index), SOF's the VIN channel while 0x83C00050 bit 2 is 0. Status
// bits masked in 0x83C00064 are not delivered (error events always are).
#include <string>
#include <vector>

#include "isp/sim_isp_rir_psc.h"
#include "isp/sim_output.h"
#include "isp_uapi.h"
#include "os_types.h"

constexpr u32 SIM_ENGINE_STATS_KEPT = 16;
// Per camera and list: the events of about forty seconds; the lists of one entry a frame
// (exposures, grey, DDR frames) about half a minute at 30 fps. Every list is full, and memory
// flat, within the first minute of a long run.
constexpr size_t SIM_ENGINE_RECORD_MAX = 4096;
constexpr size_t SIM_ENGINE_FRAME_RECORD_MAX = 1024;

// Registers the engine reads.
constexpr u32 SIM_REG_SOL_LINE = 0x83C00030u;
constexpr u32 SIM_REG_BANK_SELECT = 0x83C00050u;  // bit 2: start-of-frame ids are contexts
constexpr u32 SIM_REG_BANK_ACCESS = 0x83C00048u;  // bits 0-1 = 1: a bank bracket is open
constexpr u32 SIM_REG_IRQ_MASK = 0x83C00064u;
constexpr u32 SIM_REG_STATS_SKIP = 0x83C02308u;   // bits 1-2
constexpr u32 SIM_REG_VIN_ENABLE = 0x83C00B68u;   // bit 0
constexpr u32 SIM_REG_VIN_HOLD = 0x83C00AA0u;     // bits 20, 22
constexpr u32 SIM_REG_IFBC_STATS_START = 0x83C005D0u;
constexpr u32 SIM_REG_IFBC_STATS_CTRL = 0x83C005DCu;  // bit 16: enabled
constexpr u32 SIM_REG_IFBC_STATS_OFFSET = 0x83C005E0u;

// Model side (sim_isp.cpp): start with the ISP model, stop before it; wake after a change that
// may start or stop a camera (stream on/off, a command buffer applied).
s32 Sim_Engine_Start(void);
void Sim_Engine_Stop(void);
void Sim_Engine_Wake(void);
// The VOUT done bit of an output port mask (0 when it has none).
u32 Sim_Engine_Vout_Bit(u32 portMask);
// Lock held. The cameras that run frames now (bit c for camera c) and, of those, the ones whose
// frames carry data into VIN (enabled and not held; a DDR offline camera also needs its run bit),
// as the next end of frame will find them. The IDMA idle words answer from these (sim_rings.h).
void Sim_Engine_Cameras(u32 *pRunning, u32 *pData);

// ---- Test interface ----

// One event the engine posted (after gating).
typedef struct sim_engine_event_rec_t {
    u32 id;      // 1, or 2 for an error event
    u32 status;  // status bits (error: the overview register)
    u32 frame;   // the camera's frame the event belongs to
    u64 timeNs;  // CLOCK_MONOTONIC
} sim_engine_event_rec_t;

// Exposure in effect for a frame.
typedef struct sim_engine_exposure_rec_t {
    u32 frame;
    u32 sensorFrame;  // the sensor model's frame count
    u32 lines;        // long exposure lines
    u32 gain;         // analog gain, Q10
    u32 frameLength;
    double lineTime;  // seconds
    double expTimeUs;
    s32 lensPosition;
    u32 stream;        // the camera's stream-on count (the frame count restarts at each)
    double luminance;  // the scene's luminance for the frame (after the board's timeline)
    u32 linesM = 0;    // middle and short exposure lines and analog gains (Q10); 0 without them
    u32 gainM = 0;
    u32 linesS = 0;
    u32 gainS = 0;
    double flickerAmplitude = 0;  // (max - min) / mean of the ADB entries written for the frame
} sim_engine_exposure_rec_t;

// The channel gains and digital gain a frame latched, whether its BLC stage was on, and how far from grey its neutral patches came out of them
// (Sim_Output_Grey_Error; no patches for a chart without neutral ones).
typedef struct sim_engine_grey_rec_t {
    u32 frame;
    u32 stream;
    u32 chGain[3];  // R, G (mean), B, 256 = 1.0; 256 each while DGN is bypassed
    double colorTemperature;
    u32 patches;
    double mean, worst;  // degrees
    u32 dgain = 4096;    // the digital gain the DGN stage applied (4096 = 1.0; 4096 while bypassed)
    bool blc = false;    // the BLC stage subtracted the levels
    // The scene's patches: their mean 10-bit luma after DGN (Sim_Output_Patch_Luma).
    u32 scenePatches = 0;
    double patchLuma[SIM_SCENE_PATCH_MAX] = {};
} sim_engine_grey_rec_t;

// A statistics block written.
typedef struct sim_engine_stats_rec_t {
    u32 frame;
    u32 addr;  // ISP-side address of the slot
    std::vector<u8> data;  // ISP_STATS_BUF_SIZE bytes
} sim_engine_stats_rec_t;

// A frame whose statistics the writer refused or measured in part (sim_stats.h), and why.
typedef struct sim_engine_stats_fault_t {
    u32 frame;
    u32 stream;
    std::string text;
} sim_engine_stats_fault_t;

// One frame of a camera in DDR offline input (see sim_ddr.h).
typedef struct sim_engine_ddr_rec_t {
    u32 frame;
    double periodUs;  // the period in force
    bool data;        // VIN let data through (enabled, running, not held)
    u32 source;       // sim_ddr_source_t
    u32 slot;         // DAR0 slot read
    u32 addr;         // address read
    u32 stride;
    u32 format;
    // The words in force at the frame, whether or not data came: DAR0's control word (read enable
    // bit 16, wrap bits 8-15, format bits 0-4), start and frame offset, and VIN's 0x83C00AEC.
    u32 ctrl;
    u32 start;
    u32 frameOffset;
    u32 vinTotal;
} sim_engine_ddr_rec_t;

std::vector<sim_engine_event_rec_t> Sim_Engine_Test_Events(u32 camera);
std::vector<sim_engine_ddr_rec_t> Sim_Engine_Test_Ddr(u32 camera);
// The frames of the posted events with any of the status bits, in order.
std::vector<u32> Sim_Engine_Test_Event_Frames(u32 camera, u32 statusBits);
std::vector<sim_engine_exposure_rec_t> Sim_Engine_Test_Exposures(u32 camera);
// The neutral patches' angular error of each recent frame of the camera, oldest first.
std::vector<sim_engine_grey_rec_t> Sim_Engine_Test_Grey(u32 camera);
// The BLC and DGN words each recent frame of the camera latched at its start of frame.
std::vector<sim_latched_words_t> Sim_Engine_Test_Latched(u32 camera);
// The image after VIN each recent frame of the camera took (its pre-scaler geometry, latched at
// its start of frame), oldest first.
std::vector<sim_psc_geometry_t> Sim_Engine_Test_Prescale(u32 camera);
// The newest SIM_ENGINE_STATS_KEPT blocks, oldest first.
std::vector<sim_engine_stats_rec_t> Sim_Engine_Test_Stats(u32 camera);
// The frames whose statistics were refused or measured in part, oldest first.
std::vector<sim_engine_stats_fault_t> Sim_Engine_Test_Stats_Faults(u32 camera);
// With the board's "isp": {"recordStats": true}, of every frame in the record's bound: the block's
// "AAC histogram 1" (the 1024 bins at byte 0xB000) and the words the frame latched, oldest first.
typedef struct sim_engine_hist_rec_t {
    u32 frame;
    std::vector<u32> bins;  // ISP_STATS_HIST_BINS
} sim_engine_hist_rec_t;
std::vector<sim_engine_hist_rec_t> Sim_Engine_Test_Histograms(u32 camera);
std::vector<sim_latched_words_t> Sim_Engine_Test_Latched_All(u32 camera);
// Stamps of the buffers dequeued from the camera's node, DQBUF order (from the video model).
std::vector<u32> Sim_Engine_Test_Dq_Stamps(u32 camera, u32 port);
// Events dropped because a subscriber's queue was full, over all opens of the configuration node.
u64 Sim_Engine_Test_Queue_Overflows(void);
// The camera's current frame (0 before its first).
u32 Sim_Engine_Test_Frame(u32 camera);
// The last frame written to each output port of the camera, with the configuration the output
// registers programmed and every disagreement with the open's format and buffer.
std::vector<sim_output_rec_t> Sim_Engine_Test_Outputs(u32 camera);
// Frames of the camera written with a disagreement, since the last clear.
u64 Sim_Engine_Test_Output_Mismatches(u32 camera);
// Buffers of the camera written and refused since the last clear.
void Sim_Engine_Test_Output_Counts(u32 camera, u64 *rendered, u64 *refused);
// Clears the camera records (events, exposures, statistics, outputs).
void Sim_Engine_Test_Clear(void);

// Faults. Frames first..last of the camera post no events at all (their numbers are lost);
// a repeated SOF number is posted twice; statistics stop for `frames` statistics frames
// (0 resumes, 0xFFFFFFFF until resumed); an error event with the overview and detail registers
// (also left in 0x83C0007C and 0x83C000B0..BC) goes out after the camera's next SOF (at once when
// it is not streaming); a paused engine posts nothing until resumed (frames then go on from now).
s32 Sim_Engine_Test_Drop_Sof(u32 camera, u32 first, u32 last);
s32 Sim_Engine_Test_Repeat_Sof(u32 camera, u32 frame);
s32 Sim_Engine_Test_Stop_Stats(u32 camera, u32 frames);
s32 Sim_Engine_Test_Post_Error(u32 camera, u32 overview, u32 b0, u32 b4, u32 b8, u32 bc);
void Sim_Engine_Test_Pause(bool paused);
