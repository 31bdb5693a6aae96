#pragma once
// Routines every ISP block uses: register commands from its image words into the context's pools,
// submits and dumps of those pools, the per-camera manual-mode and bypass bits, sign extension,
// and the register and statistics snapshot files.
#include "isp_node_types.h"

// Access types of the append routines.
enum isp_cmd_access_t : u32 {
    ISP_CMD_WRITE = 0,
    ISP_CMD_READ = 1,        // bus 4 only: the value lands in the image word on completion
    ISP_CMD_WRITE_WAIT = 2,  // write, read back, effect frame = apply frame
    ISP_CMD_WRITE_ALT = 3,
};

// The DMA registers of buses 6 to 9.
constexpr u32 ISP_DMA_ADDR_REG = 0x83C02338u;
constexpr u32 ISP_DMA_LEN_REG = 0x83C02318u;
constexpr u32 ISP_DMA_CTRL_REG = 0x83C0231Cu;
// Bit 0 of a DMA buffer's control word: the last DMA of the frame (buses 7 and 9).
constexpr u32 ISP_DMA_CTRL_LAST = 1u;

// One command (a batch of one). -22 without pool, data or append operation, or for a read on a
// DMA bus; otherwise the pool's append status.
s32 ISP_Append_Cmd(cmd_pool_t *pPool, u32 frame, u32 effectDelay, u32 access, u32 regAddr, u32 *pData, u32 lastDelay);
// count commands on consecutive registers from regAddr, data words from pData. -22 as above and
// for a pool bus without register commands.
s32 ISP_Append_Batch_Cmd(cmd_pool_t *pPool, u32 frame, u32 effectDelay, u32 count, u32 access, u32 regAddr,
                         u32 *pData, u32 lastDelay);
// Submits the pool's current buffer: RET_NOTHING_TO_DO without a pool or submit operation, or
// when the current buffer for the frame is not being filled.
s32 ISP_Submit_Batch_Cmd(cmd_pool_t *pPool, u32 cmdType, u32 frame);
s32 ISP_Dump_Cmd(cmd_pool_t *pPool, u32 frame, u8 toFile);

// Manual-mode and bypass bits of the context's camera. A module type without a block in the
// context, or without a bit, reads 0 and is not written; a write takes bit 0 of the value.
u32 ISP_Submod_Get_Manual_Mode(const isp_ctx_t *pCtx, u32 modType);
s32 ISP_Submod_Set_Manual_Mode(isp_ctx_t *pCtx, u32 modType, u32 value);
u32 ISP_Submod_Get_Bypass_Mode(const isp_ctx_t *pCtx, u32 modType);
s32 ISP_Submod_Set_Bypass_Mode(isp_ctx_t *pCtx, u32 modType, u32 value);
// Bit of a module type in the manual or bypass word, -1 when it has none.
s32 ISP_Manual_Mode_Bit(u32 modType);
s32 ISP_Bypass_Mode_Bit(u32 modType);

// value with every bit above max set when value > max.
u32 ISP_HW_Signed_Value_Adjust_To_32Bits(u32 value, u32 max);

// The register dump file: path with its last three characters replaced by "REG". -22 for a path
// shorter than three characters; RET_NOTHING_TO_DO when the file cannot be opened.
s32 ISP_Dump_All_Reg(isp_ctx_t *pCtx, const char *path);
// Internal buffer bufId of frameCount x frameSize bytes and its two addresses.
s32 ISP_Dump_Buffer_Alloc(isp_ctx_t *pCtx, u32 frameCount, u32 frameSize, u32 bufId, u64 *pPhyAddr, void **ppVirtAddr);
// The statistics file: path with its last three characters replaced by "AAO".
s32 ISP_Save_AAO(isp_ctx_t *pCtx, const char *path);

// Register window of the REG file.
constexpr u32 ISP_DUMP_REG_BASE = 0x83C00000u;
constexpr u32 ISP_DUMP_REG_SIZE = 8488u;  // bytes: 0x83C00000 to 0x83C02124
constexpr u32 ISP_AAO_HEADER_WORDS = 20u;
constexpr u32 ISP_AAO_FILE_SIZE = ISP_AAO_HEADER_WORDS * 4u + ISP_STATS_BUF_SIZE + ISP_AAO_DATA_SIZE;
static_assert(ISP_AAO_FILE_SIZE == 56564u);

// VIN's register image is one for every camera: each camera's VIN passes and events edit it while
// TOP, IFBC, IFBD, PSC and MVD read it on their own camera's threads. Those sections hold this
// process-wide lock, re-entrant on one thread and always taken last (after the node's mutex and
// the Lock); an event's waits let it go with the other two (ISP_Evt_Wait_Unlocked/_Released).
class isp_vin_image_lock {
public:
    isp_vin_image_lock();
    ~isp_vin_image_lock();
    isp_vin_image_lock(const isp_vin_image_lock &) = delete;
    isp_vin_image_lock &operator=(const isp_vin_image_lock &) = delete;
};
// Lets go of the lock entirely for a wait; gives the depth to hand back to ISP_Vin_Image_Relock.
u32 ISP_Vin_Image_Unlock_For_Wait(void);
void ISP_Vin_Image_Relock(u32 depth);
