#pragma once
// The simulated ISP's DDR offline reader. A camera whose VIN is in DDR offline input
// (0x83C00AA0 bit 7) runs frames while one of its video nodes streams, whatever its sensor does.
//   - Pacing: period = hTotal (bits 0-15) x vtotal (bits 16-31) of 0x83C00AEC / clock, the clock
//     being the board's "isp" option "vinLineClock" (Hz) or else the sclk of the last 0x8000
//     request; with either field 0 (or no clock) 30 fps; never faster than the board's "maxFps"
//     (default 120).
//   - Data while VIN is enabled (0x83C00B68 bit 0), the DDR run bit (0x83C00B68 bit 1) is set and
//     the input not held; otherwise timing only.
//   - Source: IFBD DAR0 (0x83C00800..) when read-enabled (control bit 16) with a start that is
//     not 0. Slot = DAR0's own count of frames read modulo (wrap + 1) (reset by a write of control
//     bit 23; shown in control bits 24-31); address = start + slot x frame offset (word 8); stride
//     word 6; format word 7 bits 0-4; width and height from VIN's channel-0 crop (0x83C00ACC,
//     0x83C00AC8, inclusive ends). Format 4 is 16-bit little-endian containers holding samples of
//     the board's "ddrSampleBits" (default 10), format 0 8-bit samples; any other format, or an
//     address that is not simulated memory, marks the frame unsupported and the scene is used.
//     Bayer order from 0x83C0003C bits 1-0 (0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR).
//   - No image (start 0 or DAR0 off): the scene at nominal exposure, noise as the scene gives it;
//     an image adds no noise.
#include "os_types.h"

constexpr u32 SIM_REG_VIN_WORK = 0x83C00AA0u;      // bit 7: DDR offline input
constexpr u32 SIM_REG_VIN_DDR_TOTAL = 0x83C00AECu;
constexpr u32 SIM_REG_VIN_CROP_X = 0x83C00ACCu;
constexpr u32 SIM_REG_VIN_CROP_Y = 0x83C00AC8u;
constexpr u32 SIM_REG_TOP_BAYER = 0x83C0003Cu;
constexpr u32 SIM_REG_DAR0 = 0x83C00800u;
constexpr u32 SIM_REG_DAR0_CTRL = SIM_REG_DAR0 + 0x1Cu;
constexpr u32 SIM_DDR_READ_CHANNELS = 4u;
constexpr double SIM_DDR_NOMINAL_EXP_US = 10000.0;  // the scene's exposure without an image

enum sim_ddr_source_t : u32 {
    SIM_DDR_SCENE = 0,
    SIM_DDR_IMAGE = 1,
    SIM_DDR_UNSUPPORTED = 2,  // DAR0 pointed at something the reader cannot decode: the scene
};

// One offline frame as the reader resolved it.
typedef struct sim_ddr_frame_t {
    u32 source = SIM_DDR_SCENE;
    u32 slot = 0;
    u32 addr = 0;
    u32 stride = 0;
    u32 format = 0;
    u32 width = 0;
    u32 height = 0;
    u32 bayer = 0;
    u32 depth = 10;
    const u8 *data = nullptr;  // valid under the simulation's lock
} sim_ddr_frame_t;

// Lock held for all of these.
bool Sim_Ddr_Offline(void);
bool Sim_Ddr_Data_Running(void);
// Seconds per frame.
double Sim_Ddr_Period(void);
// The next frame of DAR0 (advances its count when it reads an image).
sim_ddr_frame_t Sim_Ddr_Next_Frame(void);
// R, G, B codes (0..1023) of the 2 x 2 cell at (x, y) in 0..1 of an image frame.
void Sim_Ddr_Sample(const sim_ddr_frame_t &f, double x, double y, double rgb[3]);
// The row of cells a y (0..1) samples: points of one cell row sample alike.
u32 Sim_Ddr_Cell_Row(const sim_ddr_frame_t &f, double y);
// Lock held. Online replay: a read channel (0 to 3) with read enable and a start takes its next
// frame; its slot (its own count of frames read modulo wrap + 1, reset by control bit 23, shown
// in control bits 24-31) and the address it reads. False when the channel does not read. take
// false: the slot it would take now, taking nothing.
bool Sim_Ddr_Read_Slot(u32 channel, u32 *pSlot, u32 *pAddr, bool take = true);
// Register hooks of the read channels' control words (DAR0 and channels 1 to 3).
u32 Sim_Ddr_Ctrl_Read(u32 addr, u32 stored);
bool Sim_Ddr_Ctrl_Write(u32 addr, u32 value);
// Forgets the read channels' counts and freezes (model start and stop).
void Sim_Ddr_Reset(void);
