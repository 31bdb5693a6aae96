#pragma once
// Test interface of the simulated ISP driver: the journal of applied command buffers, the
// register file, the SRAM tables, the kept stream-off buffers, the media entities, and faults.
// For tests only; the firmware never includes it.
// A VIDIOC_APPLY_CMD that fails on the n-th call comes from the core's faults
// (Sim_Test_Fail_Ioctl(VIDIOC_APPLY_CMD, n, err)); a sensor that stops acknowledging from
// Sim_Sensor_Test_Set_Nack.
#include <functional>
#include <string>
#include <vector>

#include "isp/sim_isp.h"

// One entry of an applied buffer, decoded by its bus (fields a bus lacks are 0).
typedef struct sim_isp_cmd_entry_t {
    u32 port;       // buses 0, 1: the item's port word
    u32 slaveAddr;  // bus 0: the item's address; bus 1: the node's device address
    u32 access;
    u32 addrBytes;
    u32 dataBytes;
    u32 regAddr;    // buses 0, 1, 4; buses 6, 7: 0x83C00000 + offset; buses 8, 9: 0
    u32 value;      // as written, or the read result
    u32 delay;      // microseconds
    u32 kind;       // bus 5: power kind
    u8 enable;      // bus 5
} sim_isp_cmd_entry_t;

// One buffer the interpreter executed (in the order executed).
typedef struct sim_isp_apply_rec_t {
    std::string node;  // the sub-device node it arrived on
    u32 camera;
    u32 device;
    u32 bus;
    u32 type;
    u32 order;
    u32 applyFrameNum;
    u32 effectFrameNum;
    u32 applyMode;  // the pool's apply mode (0 at once, 1 at SOF, 2 at SOL, ...)
    u32 cmdCnt;
    u32 sof;        // the camera's last SOF and SOL when it was executed
    u32 sol;
    bool deferred;  // a stream-off buffer executed at the camera's stream-off
    u64 timeNs;     // CLOCK_MONOTONIC when it was executed
    s32 result;     // 0 or -errno
    u64 thread;     // the thread that applied it (immediate register writes carry no camera)
    std::vector<u8> raw;  // the bytes of the buffer (header and entries) after execution
    // Executed entries (up to a failing one); SRAM tables are not decoded here (Sim_Isp_Test_Sram).
    std::vector<sim_isp_cmd_entry_t> entries;
    u32 dmaLength;  // buses 6 to 9: setting 1
    u32 dmaCtrl;    // buses 6 to 9: setting 2
} sim_isp_apply_rec_t;

// A stream-off buffer kept for a camera.
typedef struct sim_isp_kept_rec_t {
    std::string node;
    u32 device;
    u32 bus;
    u32 order;
    u32 cmdCnt;
} sim_isp_kept_rec_t;

// The journal keeps the newest records up to this count and this many bytes of records; the
// totals count them all.
constexpr size_t SIM_ISP_JOURNAL_MAX = 16384;  // twenty seconds of four cameras
constexpr size_t SIM_ISP_JOURNAL_BYTES_MAX = 16u << 20;

std::vector<sim_isp_apply_rec_t> Sim_Isp_Test_Journal(void);
// Each record of the journal in order, under the simulation's lock and without a copy (the run
// record at exit walks thousands).
void Sim_Isp_For_Each_Apply(const std::function<void(const sim_isp_apply_rec_t &)> &visit);
void Sim_Isp_Test_Journal_Clear(void);
// The journal's ISP-device buffers (device 2) of a camera, command type, apply order and apply
// frame, oldest first; SIM_ISP_ANY matches every value of that field.
constexpr u32 SIM_ISP_ANY = 0xFFFFFFFFu;
std::vector<sim_isp_apply_rec_t> Sim_Isp_Test_Find(u32 camera, u32 type, u32 order, u32 applyFrame);
// VIDIOC_APPLY_CMD requests the sub-devices received (also those refused or kept), since start.
u64 Sim_Isp_Test_Apply_Count(void);

// Register file: the value a read gives now (through the hooks), and whether it was written.
u32 Sim_Isp_Test_Reg(u32 addr);
bool Sim_Isp_Test_Reg_Written(u32 addr);
// The value last written into a bank (0 to 3) of a register, without hooks.
u32 Sim_Isp_Test_Reg_Bank(u32 addr, u32 bank);
// The IDMA idle bits (0x83C002FC/0x83C0037C bit 0, also the bus-channel idle handshake) read busy
// whatever the DMA does (on), or as it is (off).
void Sim_Isp_Test_Cbc_Never_Idle(bool on);
// Read channel 0 to 3 of IFBD takes no further slot while on: it reads the slot it last read (the
// one its control word shows) again every frame, a reset does not move it, until off.
void Sim_Isp_Test_Freeze_Read_Slot(u32 channel, bool on);
// The measured line length 0x83C00B40/44 reads 0 (board fault "htotalZero").
void Sim_Isp_Test_Htotal_Zero(bool on);
// The read-only RGB-IR statistics words 0x83C00C0C..0x83C00C28 of a camera (counts R, G, B, IR,
// then sums); none: 0 again.
void Sim_Isp_Test_Set_Rir_Stats(u32 camera, const u32 words[8]);
// The SRAM table named by the offset (control value >> 4); empty when none was loaded.
std::vector<u32> Sim_Isp_Test_Sram(u32 offset);
// The 3D colour lookup's SRAM bank (0-7) of a component (0-2) as written through its window
// 0x83C09600 + 4m while the control word 0x83C01500 selected them (bits 12-13 component, bits
// 16-18 bank); words never written read 0. Empty for bad indices or nothing written.
constexpr u32 SIM_ISP_CLUT_COMPONENTS = 3u, SIM_ISP_CLUT_BANKS = 8u, SIM_ISP_CLUT_BANK_WORDS = 729u;
std::vector<u32> Sim_Isp_Test_Clut_Bank(u32 component, u32 bank);
// Stream-off buffers kept for the camera, in arrival order.
std::vector<sim_isp_kept_rec_t> Sim_Isp_Test_Kept(u32 camera);

// Holds back the register-done event after DMA buffers (on), or delivers them again (off).
void Sim_Isp_Test_Hold_Rcd(bool on);
// Register-done events held back since start.
u32 Sim_Isp_Test_Rcd_Held(void);

// ---- Media devices ----

// One entity of a media device as MEDIA_IOC_ENUM_ENTITIES gives it.
typedef struct sim_media_entity_t {
    u32 id;
    std::string name;
    u32 type;
} sim_media_entity_t;

// The entities of /dev/mediaN (N 0 to 3), in id order.
std::vector<sim_media_entity_t> Sim_Media_Test_Entities(u32 media);
// Adds an entity of any type and name (up to 31 characters) to /dev/mediaN, without a node.
// Its id. -EINVAL for a bad media index or name.
s32 Sim_Media_Test_Add_Entity(u32 media, const char *name, u32 type);
// Removes the sensor or motor (SIM_SUBDEV_SENSOR / SIM_SUBDEV_MOTOR) of a port: its entity
// leaves the media device and its sub-device node goes away. 0; -ENODEV when there is none.
s32 Sim_Media_Test_Remove_Device(u32 port, u32 kind);
// The sub-device node of the ISP (port ignored), or of a port's sensor or motor; "" when none.
std::string Sim_Media_Test_Subdev_Path(u32 kind, u32 port);

// The scalers' shared coefficient words as a pass-through level (every phase the centre tap 64,
// unity gain): what a test that switches a scaler on by its registers writes for its filter.
inline void Sim_Isp_Test_Write_Unity_Scaler_Levels(void)
{
    for (u32 i = 0; i < 24; ++i) {
        u32 w = 0;
        for (u32 b = 0; b < 4; ++b) w |= ((4 * i + b) % 6 == 2 ? 64u : 0u) << (8 * b);
        Sim_Isp_Reg_Write(0x83C01F78u + 4 * i, w);
    }
    for (u32 i = 0; i < 16; ++i) Sim_Isp_Reg_Write(0x83C01FD8u + 4 * i, 64u << 8);
}
