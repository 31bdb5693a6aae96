#pragma once
// State shared by the simulated ISP driver's units (register file, interpreter, interrupts).
// Everything here is used with Sim_Mutex() held.
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "isp/sim_isp.h"
#include "isp/sim_output_colour.h"
#include "isp/sim_isp_test.h"
#include "isp_uapi.h"

// A stream-off buffer kept until its camera streams off.
struct sim_isp_kept {
    u32 kind = 0;  // sim_isp_subdev_kind_t of the node it arrived on
    u32 port = 0;
    std::string node;
    std::vector<u8> bytes;     // header and entries as they arrived
    std::vector<u8> dmaWords;  // buses 6 to 9: the words setting 0 named, as they were then
    u64 kernelAddr = 0;        // the caller's buffer, which gets the results if it still lives
    u64 bufId = 0;             // that buffer's id when it arrived
};

// A register word's power-on value (words not listed reset to 0).
struct sim_isp_reset_value_t {
    u32 addr;
    u32 value;
};
extern const sim_isp_reset_value_t k_simIspResetValues[];
extern const size_t k_simIspResetValueCount;

// The ranges that serve every context by default: TOP, bus channels, IFBC, IFBD, VIN, ADB, MCFB,
// the geometry engine's window.
extern const std::pair<u32, u32> k_simIspSharedRanges[8];

struct sim_isp_state {
    bool running = false;
    bool fullPage = false;
    bool gdcCopy = false;        // the geometry engine copies its input ("isp": "gdcCopy")
    bool recordEntries = false;  // the journal keeps every buffer's entries ("isp": "recordEntries")
    bool recordStats = false;    // the journal keeps every statistics block's histogram and tone words ("recordStats")
    double delayScale = 0.0;
    // DDR offline input options: VIN line clock (Hz, 0: the ISP clock), the fastest frame rate,
    // the sample depth inside 16-bit containers.
    double vinLineClock = 0.0;
    double maxFps = 120.0;
    u32 ddrSampleBits = 10;
    std::unordered_map<u32, u32> regs;  // the register file: address -> value last written
    std::map<u32, std::vector<u32>> sram;  // SRAM tables by offset
    std::vector<sim_isp_kept> kept[CMD_CAMERA_NUM];
    bool streamedOn[CMD_CAMERA_NUM] = {};
    u32 lastSof[CMD_CAMERA_NUM] = {};
    u32 lastSol[CMD_CAMERA_NUM] = {};
    std::deque<sim_isp_apply_rec_t> journal;
    size_t journalBytes = 0;
    u64 applyCount = 0;
    bool holdRcd = false;
    u32 rcdHeld = 0;
    // Register banks 1 to 3 of the multi-camera contexts (bank 0 is regs), and the ranges that
    // serve every context (never banked).
    std::unordered_map<u32, u32> bankRegs[SIM_ISP_BANK_NUM];
    std::vector<std::pair<u32, u32>> sharedRanges{std::begin(k_simIspSharedRanges), std::end(k_simIspSharedRanges)};
    // Hardware words the board may set ("isp": "capWordA", "capWordB").
    u32 capWordA = 0xFFFFFFFFu;
    u32 capWordB = 0xFFFFFFFFu;
    // The IDMA idle bits never read idle ("faults": "cbcNeverIdle").
    bool cbcNeverIdle = false;
    // Frames counted per VIN channel and per hardware context (0x83C00B84, 0x83C000A8/AC).
    u32 chnFrameCnt[SIM_ISP_VIN_CHN_NUM] = {};
    u32 ctxFrameCnt[CMD_CAMERA_NUM] = {};
    // Power-on values the board file replaces ("isp": "resetValues"), by address.
    std::unordered_map<u32, u32> resetOverrides;
    // Words that hold a value whatever is written ("faults": "pinRegs"): a block whose
    // programming never lands, so tests can show the board refuses what follows.
    std::unordered_map<u32, u32> pinned;
    std::unordered_map<u32, u32> pinMasks;  // the bits each pin holds
    // The 3D colour lookup's SRAM: words written through its window, by component and bank.
    std::vector<u32> clut[SIM_ISP_CLUT_COMPONENTS][SIM_ISP_CLUT_BANKS];
    bool clutAbsentReported = false;
    // Words written through the window, and the cube the frames latch, made again after a write.
    u64 clutWrites = 0;
    u64 clutCubeAt = ~u64{0};
    std::shared_ptr<const sim_clut_cube_t> clutCube;  // null: a bank short of its nodes
    std::string clutWhy;
};

// What a word never written reads: the board's override, else the power-on table, else 0.
u32 Sim_Isp_Reset_Value(const sim_isp_state &s, u32 addr);
// The word at addr in bank (0: the live registers), its reset value where never written.
u32 Sim_Isp_Bank_Word(const sim_isp_state &s, u32 bank, u32 addr);

// The bank a register access reaches now: 0, or the selected bank while 0x83C00048 holds 1 and
// the address lies in a banked range.
u32 Sim_Isp_Bank_Of(const sim_isp_state &s, u32 addr);
// The bank that holds a camera's context (Sim_Isp_Camera_Context), written or not: bank 0 while
// the VIN serves one context, else the context's own (a bank never written reads reset values).
u32 Sim_Isp_Camera_Bank(const sim_isp_state &s, u32 camera);
// Whether the VIN serves a single context (0x83C00AE4 bit 10 clear).
bool Sim_Isp_Single_Context(const sim_isp_state &s);
// The VIN channel a sensor port feeds, as the input matrix (0x83C00AAC bits 26-30) routes it.
u32 Sim_Isp_Vin_Channel(const sim_isp_state &s, u32 camera);
// The hardware context whose ids a camera's interrupts carry: 0 while the VIN serves one
// context (the port routed to channel 0), else the camera's own.
u32 Sim_Isp_Camera_Context(const sim_isp_state &s, u32 camera);
// A register as the hardware reads it for a camera's frame: a shared range (TOP, channels, VIN...)
// as it stands, a banked one from the camera's bank, whatever bank the processor selected last.
u32 Sim_Isp_Camera_Reg(u32 camera, u32 addr);
// Whether the word the hardware reads for a camera's frame (as Sim_Isp_Camera_Reg finds it) was ever
// written, or holds only its power-on value.
bool Sim_Isp_Camera_Reg_Written(u32 camera, u32 addr);
// The same for a word of a bank (0: the live registers).
bool Sim_Isp_Bank_Written(const sim_isp_state &s, u32 bank, u32 addr);

sim_isp_state &Sim_Isp_State(void);

// Reads the board's "isp" options of this model into the state; false with *error for a bad one.
bool Sim_Isp_Read_Options(const sim_board_t *board, sim_isp_state *s, std::string *error);
// Executes the kept stream-off buffers of a camera (arrival order) and forgets them.
void Sim_Isp_Run_Kept(u32 camera);
// Bytes a journal record holds.
size_t Sim_Isp_Rec_Bytes(const sim_isp_apply_rec_t &rec);
// Posts the register-done event of a DMA buffer, or counts it as held back.
void Sim_Isp_Dma_Done(u32 camera);

// Media devices and sub-device nodes (sim/kernel/sim_media.cpp).
s32 Sim_Media_Start(const sim_board_t *board);
void Sim_Media_Stop(void);
// The watch on the video nodes that reports stream on and off (sim/kernel/sim_video_watch.cpp).
s32 Sim_Video_Watch_Start(void);
void Sim_Video_Watch_Stop(void);
