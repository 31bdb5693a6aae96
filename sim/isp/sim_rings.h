#pragma once
// The simulated ISP's raw write rings: IFBC write channels 0 to 3 (VIN's input of a camera) and 22
// (the pipe at the tap of 0x83C00040 bits 18-20, after the pre-scaler, which the model does not
// scale).
//   - A channel writes while its control word (0x83C0039C + 48 c) has dump enable (bit 16) and its
//     start (word 4) is not 0. Frame j since the channel's restart goes to slot j mod (wrap + 1)
//     (wrap: control bits 8-15) at start + slot x frame offset (word 8), lines at the stride (word
//     6). Control bits 24-31 read the slot last written; a write with bit 23 restarts at slot 0 (the
//     bit clears itself); bit 23 without bit 16 stops the channel.
//   - Bit 17 set (a dump): one pass. After its last slot the channel raises its write-done status
//     bit c (22: 0x400000) once and writes nothing more until restarted; it raises no per-frame done
//     bit for a raw port it serves. Bit 17 clear (the zero-shutter-lag ring): it wraps for ever and
//     raises nothing.
//   - Channel c (0 to 3) takes the frames of camera c while that camera runs, else camera 0's (a
//     single camera's further exposures: channels 1 and 2 hold its middle and short exposure in a
//     line-interleaved HDR mode, each from its own lines and gain; beyond the mode's exposures the
//     long one); channel 22 camera 0's. The size is VIN's window of the writer's channel.
//   - Channel 22's tap: 0 VIN's input as channels 0 to 3 hold it; 1 the HDR combiner's output
//     (per site the longest exposure below its clip, else the next shorter one times the exposure
//     ratio, the pedestal kept, on the 24-bit scale with as many bits of headroom as the largest
//     ratio needs: a single exposure is its code << 14); 2 L2Q's companded 12 bits of that,
//     4095 - sqrt(0xFFFFFF - v) (bypassed, 0x83C00DB4 bit 16: its top 12 bits); 3 the local tone
//     mapping's output, which the board does not model, so L2Q's; 4 demosaiced R, G, B after the
//     raw stages the frame latched (pedestal, BLC, DGN; format 9 only); 6 the infrared plane of an
//     RGB-IR sensor, which the scene has none of: the black pedestal. Codes 5 and 7 select nothing,
//     a Bayer format at the demosaic tap or format 9 at another is a disagreement.
//   - Content: the camera's input (scene as its sensor exposes it, a DDR offline image or the test
//     pattern) in 8 x 8 pixel blocks (one sample a block, prerendered rows, no noise, no stamp), in
//     the Bayer order of 0x83C0003C bits 1-0, the scene with the board's black pedestal. Packing by
//     the control word's format (bits 0-4), of a sample on the 24-bit scale (a 10-bit code << 14):
//     4 = 16-bit little-endian holding its top "ddrSampleBits" bits (as the DDR reader reads them);
//     2 = its top 12 bits packed, two pixels in three bytes (p0 bits 0-7; p0 bits 8-11 | p1 bits
//     0-3 << 4; p1 bits 4-11); 6 = 24-bit little-endian; 9 = three bytes a pixel, R, G, B at 8
//     bits. Any other format is recorded, not written.
//   - A line longer than the stride, a frame larger than the frame offset or a ring outside one live
//     allocation is recorded as a disagreement, and nothing is written.
//   - IDMA status (VIN's DMA: write channels 0 to 3 and IFBD read channels 0 to 3). Bit 0 of
//     0x83C002FC reads 1 while none of write channels 0 to 3 transfers, bit 0 of 0x83C0037C while
//     none of read channels 0 to 3 does; the other bits read as written (a write of bit 0, the
//     idle request of the bus-channel handshake, changes nothing). A write channel transfers while
//     it would take the next frame: dump enable, a start, a one-pass dump not finished, and its
//     camera (as above) running with data into VIN (sim_engine.h). A read channel (control word
//     0x83C0081C + 48 c) transfers while it has read enable (bit 16) and a start and camera c (or
//     camera 0 when c does not run) runs with data into VIN. Stopping VIN, holding its input or
//     switching the channel off makes it idle at once; the frame engine ends a frame in one step,
//     so nothing is left in flight. The board fault "cbcNeverIdle" keeps both bits 0.
//   - VIN's shadow hold (0x83C00AE0 bit 7) stops VIN's DMA: while it is set write channels 0 to 3
//     take no frames (their slot counts stand still) and both IDMA words read idle. Bit 8 alone
//     holds nothing. (The DDR offline reader, paced by sim_ddr.h, is not VIN's DMA.)
// Output dump rings (channels 13 to 21): an output's luma channel (13 for 0x1C, 14 for 0x18, 16
// for 0x60, 18 for 0x180, 20 for 0x600; its chroma partner the next one) writes while its control
// word has dump enable, bit 17 and a start, for the camera selected for the output (0x83C00038 bits
// 8-11 with enable bit 20 for output 0, bits 12-15 with bit 21 for output 1; 0x83C0003C likewise
// for outputs 2 and 3). One pass as above: after the last slot the luma channel raises its bit c
// (13: 0x2000, 16: 0x10000) once; while it runs the streaming port it shares raises no per-frame
// done bit, its V4L2 buffers still complete. The picture is the output's as sim_output.h renders
// it, through the stages the frame latched, as its stream has them (a replayed zero-shutter-lag
// frame as well; stamped: frame, width, height, fourcc in the first 16 bytes), unscaled, at the channel's
// size: width = the stride's pixels, height = frame offset / stride, each at most the image after
// VIN: the pre-scaled size while the pre-scaler is on (the whole window it takes, scaled, as the
// outputs show it; a pre-scaler programmed inconsistently is recorded, not written), else VIN's
// window. By
// format code: 7 RGB24 (bit 6: RGB32); 8 RGB10, a u32 a pixel, R | G << 10 | B << 20 (8-bit codes
// shifted up by 2); 1 8-bit YUV, luma on the channel, chroma on its partner at the partner's
// stride and frame offset, 4:2:0 or 4:2:2 and NV21 by the output's conversion word (0x83C02170 +
// 4 x output: bits 6-7 for output 0, else bits 4-5; bit 1 NV21), bit 7 10-bit samples four in five
// bytes (the low 8 bits of each, then their top two bits in the fifth byte, first lowest); 14
// P010. A code or sampling not programmed, a line past the stride, a frame past the frame offset
// or a ring outside one live allocation is recorded, not written.
// Noise-reduction rings (channels 4, 5, 7 to 10): while enabled with a start and their done bit c
// unmasked in 0x83C00064, every frame of a camera fills the next slot (of the frame offset's
// size) with a pattern: u32 word i of the slot written at frame n of channel c is
// (n x 0x01000193) ^ (c << 28) ^ i; a ring's last slot raises bit c.
#include <string>
#include <vector>

#include "isp/sim_ddr.h"
#include "isp/sim_output.h"
#include "isp/sim_output_stages.h"
#include "isp/sim_pattern.h"
#include "os_types.h"
#include "scene/sim_scene.h"

constexpr u32 SIM_REG_IFBC_BASE = 0x83C00380u;
constexpr u32 SIM_RING_SPECIAL = 22u;
constexpr u32 SIM_RING_BLOCK = 8u;

enum sim_ring_source_t : u32 {
    SIM_RING_SCENE = 0,
    SIM_RING_IMAGE = 1,
    SIM_RING_PATTERN = 2,
};

// One slot written.
typedef struct sim_ring_slot_rec_t {
    u32 channel = 0;
    u32 slot = 0;
    u32 camera = 0;
    u32 frame = 0;
    u32 source = SIM_RING_SCENE;
    u32 lines = 0;      // exposure lines in effect (the scene): of the exposure the slot holds
    u32 tap = 0;        // channel 22: the tap it took
    u32 barOffset = 0;  // the pattern's offset
    u32 addr = 0;
    u32 bytes = 0;  // stride x height
    u32 width = 0, height = 0, stride = 0, format = 0;
    u64 digest = 0;  // Sim_Rings_Digest of the slot's bytes as written
    // What a replay renders the slot from: the scene's brightness scale and version, or the
    // pattern's words (method, variant, levels) and size with barOffset.
    double scale = 0;
    u32 sceneVersion = 0;
    u32 patMethod = 0, patVariant = 0, patLevels = 0, patWidth = 0, patHeight = 0;
} sim_ring_slot_rec_t;

// A frame of a camera's pipe replayed from a ring slot.
typedef struct sim_ring_replay_rec_t {
    u32 camera = 0;
    u32 frame = 0;       // the camera's frame that showed it
    u32 channel = 0;     // the read channel (its VIN channel)
    u32 readSlot = 0;    // the read channel's slot
    u32 addr = 0;        // the address it read
    sim_ring_slot_rec_t source;  // the slot written there
} sim_ring_replay_rec_t;

// What a camera's frame gives the rings.
typedef struct sim_ring_input_t {
    const sim_scene_t *scene = nullptr;
    double scale = 1.0;
    const sim_ddr_frame_t *image = nullptr;      // the DDR offline image or the pattern's image
    const sim_pattern_frame_t *pattern = nullptr;
    u32 pedestal = 0;
    u32 lines = 0;
    u32 sceneVersion = 0;  // Sim_Scene_Version_At of the frame: kept samples follow light changes
    // A line-interleaved HDR frame: its exposures, and the middle and short ones' brightness scale
    // and lines ([1], [2]; [0] is scale and lines).
    u32 exposures = 1;
    double hdrScale[3] = {};
    u32 hdrLines[3] = {};
    const sim_output_stages_t *stages = nullptr;  // the raw stages the frame latched (demosaic tap)
} sim_ring_input_t;

// What a camera's frame gives the output rings: what its outputs render.
typedef struct sim_ring_output_input_t {
    const sim_scene_t *scene = nullptr;
    u32 sceneVersion = 0;
    double scale = 1.0;
    const sim_ddr_frame_t *image = nullptr;  // the DDR offline image or the pattern's image
    bool pattern = false;
    const sim_output_stages_t *stages = nullptr;  // the frame's latched stages (null: power-on words)
    u32 vinChannel = 0;
    const sim_output_light_t *light = nullptr;  // a flickering scene's rows
    const sim_psc_geometry_t *psc = nullptr;    // the frame's pre-scaler geometry (null: VIN's window)
} sim_ring_output_input_t;

// Lock held. Writes frame n of the camera into the rings it feeds (running: the cameras that run,
// one bit each); the write-done status bits due.
u32 Sim_Rings_Frame(u32 camera, u32 frame, u32 running, const sim_ring_input_t &in);
// Lock held. Writes frame n of the camera into the output dump rings it feeds and the
// noise-reduction rings; the write-done status bits due.
u32 Sim_Rings_Output_Frame(u32 camera, u32 frame, const sim_ring_output_input_t &in);
// Lock held. Replay (generalising sim_ddr.h to online cameras): while IFBD read channel c, the
// camera's VIN channel, reads (read enable, a start) it takes a slot each frame (sim_ddr.h's count,
// Sim_Isp_Test_Freeze_Read_Slot holds it). While write channel c takes the same frame (a dump or
// the zero-shutter-lag store) the pipe sees the live input it writes. Otherwise the pipe input is
// the frame written at the address read, rendered again from its record (scene at its exposure,
// or the pattern at its bar offset), not decoded: true with the record in *out. An address no
// frame was written to is recorded as a disagreement and the live input used.
// take false: what the replay would take now, taking nothing and recording nothing (the frame
// engine draws a frame's outputs ahead from its start).
bool Sim_Rings_Replay(u32 camera, u32 channel, u32 frame, sim_ring_slot_rec_t *out, bool take = true);
// Whether VIN's shadow hold (0x83C00AE0 bit 7) keeps its DMA from taking frames.
bool Sim_Rings_Vin_Held(void);
// True while the channel runs a dump (enable, bit 17, a start): it raises no per-frame done bit.
bool Sim_Rings_Dumping(u32 channel);
// Lock held. Whether VIN's write (channels 0 to 3) or read DMA is idle, as bit 0 of the IDMA
// status words reads.
bool Sim_Rings_Idma_Write_Idle(void);
bool Sim_Rings_Idma_Read_Idle(void);
// Register hooks of the channels' control words.
u32 Sim_Rings_Ctrl_Read(u32 addr, u32 stored);
bool Sim_Rings_Ctrl_Write(u32 addr, u32 value);
// Forgets the counts and records (model start and stop).
void Sim_Rings_Reset(void);

// ---- Test interface ----

// The newest record of every slot written of a channel, by slot.
std::vector<sim_ring_slot_rec_t> Sim_Rings_Test_Slots(u32 channel);
// Every slot write of a channel, oldest first (bounded).
std::vector<sim_ring_slot_rec_t> Sim_Rings_Test_Writes(u32 channel);
// The camera's replayed frames, oldest first (bounded).
std::vector<sim_ring_replay_rec_t> Sim_Rings_Test_Replays(u32 camera);
// Every disagreement, in order.
std::vector<std::string> Sim_Rings_Test_Disagreements(void);
// FNV-1a 64 over the bytes as little-endian 64-bit words (the tail byte by byte), as the records
// hold it.
u64 Sim_Rings_Digest(const u8 *data, size_t len);
