#pragma once
// The simulated ISP driver's core: the register file, the command-buffer interpreter behind
// VIDIOC_APPLY_CMD, the stream-off buffers it keeps, and the interrupt events it posts.
//
// Register file
//   One sparse map over the ISP register window (0x83C00000..0x83FFFFFF), the CSI windows
//   (0x14200000..0x143FFFFF) and the CSI power and clock words (0x17000000..0x170FFFFF): a read
//   gives the last value written (0 after reset), except where a row of the hook table
//   (g_simIspRegHooks, sim_isp_reg_hooks.cpp) answers: the hardware-state registers the firmware
//   reads (version 0x83C000DC bits 0-7 = 2, full-page mode 0x83C000D8 bit 8 from the board's
//   "isp": {"fullPage": true}, the hardware words 0x83C000E8/EC all ones). Later models add rows
//   there for their dynamic registers and per-bank copies. Addresses outside those windows or
//   not 4-byte aligned (outside the power and clock words) are refused.
//
// Interpreter (Sim_Isp_Apply_Cmd, from the sub-device nodes)
//   The header must name camera 0 to 15, a device matching the node (sensor node 0, motor node 1,
//   ISP node 2 and 3) and a buffer that holds cmdCnt entries of its bus, else -EINVAL; an address
//   that resolves to no buffer is -EFAULT.
//   - Bus 0: each item goes to the device at its slave address on the node's port (the item's port
//     word is the sensor's auxiliary-port byte and is only recorded); bus 1: to the node's own
//     device. Access 0 and 3 write, 1 reads, 2 writes and reads back; read values go into the
//     item's value field. The first item not acknowledged stops the buffer: -EIO (earlier items
//     stay applied).
//   - Bus 4 (ISP node): the register file, read values written back for access 1 and 2.
//   - Bus 5 (sensor or motor node): power entries set the port's power lines.
//   - Buses 6/7 (ISP node): the three settings are register writes; then `length` (setting 1)
//     {value, offset} pairs are read from the memory setting 0's ISP address names, 176 bytes in,
//     and each value is written to 0x83C00000 + offset.
//   - Buses 8/9 (ISP node): the settings as above; `length` words from the same place are kept as
//     the SRAM table named by setting 2's control value ((offset << 4) | 8).
//   - After any buffer on buses 6 to 9 the register-done event (RCD) is posted for the buffer's
//     camera (start-of-line id = the camera, count = its last SOL), unless a test holds it back.
//   - Buses 2, 3 and others carry no entries.
//   Item delays are honoured, scaled by the board's timing.delayScale (0: none).
//   Command type 6 (stream-off) is not applied: its bytes (and DMA words) are copied at once and
//   kept per camera in arrival order, then executed by the same interpreter when the camera
//   streams off: the first VIDIOC_STREAMOFF, or control 0xA003 = 1, on any of its video
//   descriptors after it streamed on (VIDIOC_STREAMON or control 0xA001). When the caller's
//   buffer is still the one it sent, its entries get the results and its status 4 (applied).
//
// Interrupts
//   Sim_Isp_Post_* post one interrupt event on the configuration node in the interrupt layout,
//   with the camera as hardware context, and keep each camera's last SOF and SOL.
//
// Every function takes the simulation's lock itself (it may be held already).
#include <cstdint>

#include "os_types.h"

struct sim_board_t;

// ---- Register file ----

// The windows the register file covers.
constexpr u32 SIM_ISP_CSI_FIRST = 0x14200000u;
constexpr u32 SIM_ISP_CSI_LAST = 0x143FFFFFu;
constexpr u32 SIM_ISP_CSI_POWER_FIRST = 0x17000000u;
constexpr u32 SIM_ISP_CSI_POWER_LAST = 0x170FFFFFu;

// One row of the hook table: registers first..last whose reads (and optionally writes) the row
// answers. read gets the address and the value last written (0 when none); write, when present,
// gets every write and returns true when it stored the value itself (so the map keeps nothing).
// Hooks run with the simulation's lock held and must not call the seam.
typedef struct sim_isp_reg_hook_t {
    u32 first;
    u32 last;
    u32 (*read)(u32 addr, u32 stored);
    bool (*write)(u32 addr, u32 value);
} sim_isp_reg_hook_t;

extern const sim_isp_reg_hook_t g_simIspRegHooks[];
extern const size_t g_simIspRegHookCount;
// The row answering addr (the first in the table that covers it), or null: from an index built
// once; the scan of every row gives the same answer and stays for building and checking it.
const sim_isp_reg_hook_t *Sim_Isp_Reg_Hook_Of(u32 addr);
const sim_isp_reg_hook_t *Sim_Isp_Reg_Hook_Scan(u32 addr);

// True for an address the register file holds.
bool Sim_Isp_Reg_Valid(u32 addr);
// Read and write as the hardware sees them (through the hooks). 0 / -EINVAL for a bad address.
s32 Sim_Isp_Reg_Read(u32 addr, u32 *value);
s32 Sim_Isp_Reg_Write(u32 addr, u32 value);
// Register-bus (bus 4) accesses: besides the windows, any 4-aligned address is a word of the
// same sparse map (memory-mapped words outside the ISP; unwritten reads 0). -EINVAL when unaligned.
bool Sim_Isp_Bus_Addr_Valid(u32 addr);
s32 Sim_Isp_Bus_Read(u32 addr, u32 *value);
s32 Sim_Isp_Bus_Write(u32 addr, u32 value);
// The value last written, without hooks (0 when never written or a bad address).
u32 Sim_Isp_Reg_Stored(u32 addr);
// The board's full-page mode option ("isp": {"fullPage": true}).
bool Sim_Isp_Full_Page(void);
// Whether the record keeps the entries of every buffer (board "isp": {"recordEntries": true}), not
// only of set-up and stream-off buffers.
bool Sim_Isp_Record_Entries(void);

// Register banks of the multi-camera contexts: while 0x83C00048 bits 0-1 hold 1, accesses of a
// banked range go to the bank in 0x83C00050 bits 0-1. Banked are all ranges but those that serve
// every context (TOP, CBC, IFBC, IFBD, VIN, ADB, MCFB and the geometry engine by default; the board's
// "isp": {"sharedRanges": [[first, last], ...]} replaces that list). A camera's frames read the
// bank of the hardware context they run in (bank 0 while the VIN serves one context), whether or
// not anything was written there: a word written outside the camera's bracket is not its own.
constexpr u32 SIM_ISP_BANK_NUM = 4u;
constexpr u32 SIM_ISP_VIN_CHN_NUM = 4u;

// A frame of hardware context hwCtx arrived on VIN channel vinChn: the frame counters read back
// at 0x83C000A8/AC (context selected in 0x83C00044 bits 24-27) and 0x83C00B84 (channel selected
// in 0x83C00B68 bits 4-5) count it. For the frame engine.
void Sim_Isp_Count_Frame(u32 hwCtx, u32 vinChn);

// ---- Interpreter ----

// The sub-device a buffer arrived on.
enum sim_isp_subdev_kind_t : u32 {
    SIM_SUBDEV_SENSOR = 0,
    SIM_SUBDEV_MOTOR = 1,
    SIM_SUBDEV_ISP = 2,
};

// VIDIOC_APPLY_CMD on a sub-device of kind (port: the board port of a sensor or motor node).
// node names it in the journal. 0 or -errno as above.
s32 Sim_Isp_Apply_Cmd(u32 kind, u32 port, const char *node, u64 kernelAddr);

// A camera's video descriptors streamed on or off (from the video nodes).
void Sim_Isp_Camera_Stream(u32 camera, bool on);

// ---- Interrupts ----

// Start of frame n / start of line n / DGR n of the camera, and register done (count = the
// camera's last SOL). The start of frame also starts the frames of the sensor on the camera's
// port (cameras 0 to 3) up to n, so the sensor's frame count follows the posted one.
// The number of configuration-node opens reached (0 for a camera above 15).
u32 Sim_Isp_Post_Sof(u32 camera, u32 frame);
u32 Sim_Isp_Post_Sol(u32 camera, u32 frame);
u32 Sim_Isp_Post_Dgr(u32 camera, u32 frame);
u32 Sim_Isp_Post_Rcd(u32 camera);
// The camera's last posted SOF / SOL (0 before the first).
u32 Sim_Isp_Last_Sof(u32 camera);
u32 Sim_Isp_Last_Sol(u32 camera);

// ---- Model ----

// Starts the register file, the media devices and sub-devices (sim/kernel/sim_media.cpp) and the
// watch on the video nodes. Runs after the video and sensor models.
s32 Sim_Isp_Start(const sim_board_t *board);
void Sim_Isp_Stop(void);
