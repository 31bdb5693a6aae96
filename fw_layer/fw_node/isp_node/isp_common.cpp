// Block common routines: appends by bus, submit and dump of a pool, manual-mode and bypass bits,
// sign extension, and the REG and AAO snapshot files.
#include "isp_common.h"

#include <cstring>
#include <mutex>
#include <string>

#include "isp_hw_if.h"
#include "log.h"

namespace {

// Bit of each module type in the manual-mode word (-1: none).
constexpr s8 Manual_Bit(u32 type)
{
    // The manual word and the bypass word number their bits independently, so a bit from one
    // switch means nothing in the other: RIR is bit 17 here and bit 2 in Bypass_Bit. Bits 0 to 21
    // are each given to one type, which keeps a write for one module from changing another's.
    switch (type) {
    case ISP_MOD_CMB: return 0;
    case ISP_MOD_DPC: return 1;
    case ISP_MOD_RTNR_ALIAS: return 2;
    case ISP_MOD_RTNR: return 3;
    case ISP_MOD_BLC: return 4;
    case ISP_MOD_LSC: return 5;
    case ISP_MOD_LTM: return 6;
    case ISP_MOD_DMS: return 7;
    case ISP_MOD_DPF: return 8;
    case ISP_MOD_CCM: return 9;
    case ISP_MOD_GGC: return 10;
    case ISP_MOD_CSC: return 11;
    case ISP_MOD_MVD: return 12;
    case ISP_MOD_YTNR: return 13;
    case ISP_MOD_CNR: return 14;
    case ISP_MOD_LSH: return 15;
    case ISP_MOD_SDE: return 16;
    case ISP_MOD_RIR: return 17;
    case ISP_MOD_DGN: return 18;
    case ISP_MOD_YNR: return 19;
    case ISP_MOD_PCE: return 20;
    case ISP_MOD_TOP: return 21;
    default: return -1;
    }
}

// Bit of each module type in the bypass word (-1: none; bit 7 is not used).
constexpr s8 Bypass_Bit(u32 type)
{
    // This map reaches bit 31, so the masks built from it have to shift an unsigned 1.
    switch (type) {
    case ISP_MOD_TPG: return 0;
    case ISP_MOD_DCP: return 1;
    case ISP_MOD_RIR: return 2;
    case ISP_MOD_CMB: return 3;
    case ISP_MOD_LNC: return 4;
    case ISP_MOD_L2Q: return 5;
    case ISP_MOD_DPC: return 6;
    case ISP_MOD_MVD: return 8;
    case ISP_MOD_RTNR_ALIAS: return 9;
    case ISP_MOD_RTNR: return 10;
    case ISP_MOD_CAC: return 11;
    case ISP_MOD_Q2L: return 12;
    case ISP_MOD_BLC: return 13;
    case ISP_MOD_LSC: return 14;
    case ISP_MOD_DGN: return 15;
    case ISP_MOD_NO_BLOCK_57: return 16;
    case ISP_MOD_LTM: return 17;
    case ISP_MOD_DMS: return 18;
    case ISP_MOD_DPF: return 19;
    case ISP_MOD_CCM: return 20;
    case ISP_MOD_GGC: return 21;
    case ISP_MOD_HSV: return 22;
    case ISP_MOD_CLUT: return 23;
    case ISP_MOD_PCE: return 24;
    case ISP_MOD_YTNR: return 25;
    case ISP_MOD_YNR: return 26;
    case ISP_MOD_CNR: return 27;
    case ISP_MOD_LSH: return 28;
    case ISP_MOD_NO_BLOCK_22: return 29;
    case ISP_MOD_GDC: return 30;
    case ISP_MOD_SDE: return 31;
    default: return -1;
    }
}

// Both maps are constexpr so that their highest bits and some types without a bit are pinned at
// compile time.
static_assert(Manual_Bit(ISP_MOD_TOP) == 21 && Manual_Bit(ISP_MOD_NP) == -1 && Manual_Bit(ISP_MOD_PCE) == 20);
static_assert(Bypass_Bit(ISP_MOD_CBC) == -1 && Bypass_Bit(ISP_MOD_SDE) == 31 && Bypass_Bit(ISP_MOD_ADB) == -1);

// The word of the context's camera, when the module has a block in the context and a bit.
u32 *Mode_Word(const isp_ctx_t *pCtx, u32 modType, bool manual, u32 *pBit)
{
    // camId and modType are tested before they index anything. The null result is what lets
    // Get_Mode read 0 and Set_Mode leave the words alone.
    if (pCtx == nullptr || pCtx->camId >= ISP_CAM_NUM || modType >= ISP_MOD_TABLE_SIZE ||
        pCtx->modules[modType] == nullptr)
        return nullptr;
    // The s8 widens with its sign, so "no bit" is still -1 in the test below.
    const s32 bit = manual ? Manual_Bit(modType) : Bypass_Bit(modType);
    if (bit < 0) return nullptr;
    *pBit = static_cast<u32>(bit);
    return manual ? &g_ispGlobalSharedInfo.manualMode[pCtx->camId] : &g_ispGlobalSharedInfo.bypassMode[pCtx->camId];
}

// With a bypass word of 0x8, CMB (bit 3) reads 1 and DCP (bit 1) reads 0. The 0 for an absent
// block looks the same as a cleared bit.
u32 Get_Mode(const isp_ctx_t *pCtx, u32 modType, bool manual)
{
    u32 bit = 0;
    const u32 *w = Mode_Word(pCtx, modType, manual, &bit);
    return w != nullptr ? (*w >> bit) & 1u : 0u;
}

s32 Set_Mode(isp_ctx_t *pCtx, u32 modType, u32 value, bool manual)
{
    u32 bit = 0;
    u32 *w = Mode_Word(pCtx, modType, manual, &bit);
    // A module the context lacks is no error, so a caller can set modes for a whole list of types
    // without first asking which exist.
    if (w == nullptr) return RET_OK;
    *w = (*w & ~(1u << bit)) | ((value & 1u) << bit);
    return RET_OK;
}

// The path with its last three characters replaced; empty when the path is shorter.
std::string Swap_Extension(const char *path, const char *ext)
{
    // Three characters are counted from the end and no dot is looked for: "a/b.raw" with "REG"
    // gives "a/b.REG". The empty result is the failure sign both file writers test.
    if (path == nullptr) return {};
    std::string name(path);
    if (name.size() < 3) return {};
    name.replace(name.size() - 3, 3, ext);
    return name;
}

// Fills the batch by the pool's bus; -22 when the bus cannot carry it.
s32 Fill_Batch(const cmd_pool_t *pPool, cmd_pool_batch_t *b, u32 count, u32 access, u32 regAddr, u32 *pData,
               u32 lastDelay, const char *dmaReadText, const char *sramReadText, bool otherBusOk)
{
    // The bus decides which part of the batch is filled; the other keeps the zeros Append put
    // there.
    const u32 bus = pPool->config.bus;
    if (bus == CMD_BUS_AHB) {
        b->ahb.access = access;
        b->ahb.regAddr = regAddr;
        b->ahb.pData = pData;
        // The delay travels with this bus only. The DMA branch below does not pass lastDelay on,
        // so a caller that needs the wait needs a pool on this bus.
        b->ahb.delay = lastDelay;
        return RET_OK;
    }
    if (Cmd_Bus_Is_Dma(bus)) {
        // Reads are refused before any DMA field is written. The two texts let the caller word the
        // message differently for register and SRAM DMA.
        if (access == ISP_CMD_READ) {
            LOG_ERR(LOG_ISP, "%s", Cmd_Bus_Is_Reg_Dma(bus) ? dmaReadText : sramReadText);
            return RET_BAD_VALUE;
        }
        // DMA batches carry the target as an offset from ISP_REG_BASE, while the AHB branch keeps
        // the full address.
        const u32 offset = regAddr - ISP_REG_BASE;
        b->dma.addrReg = ISP_DMA_ADDR_REG;
        b->dma.lenReg = ISP_DMA_LEN_REG;
        b->dma.length = count;
        b->dma.ctrlReg = ISP_DMA_CTRL_REG;
        // An SRAM transfer derives its control word from the target offset; a register transfer
        // starts at 0. The last-DMA bit is not known yet at this point and is added by
        // ISP_Submit_Batch_Cmd.
        b->dma.ctrl = Cmd_Bus_Is_Sram_Dma(bus) ? Cmd_Sram_Ctrl(offset) : 0u;
        b->dma.regAddr = offset;
        b->dma.pData = pData;
        return RET_OK;
    }
    // On a bus that is neither AHB nor DMA, a single command still goes to the pool with just its
    // frames and count set, while a batch gets -22.
    if (otherBusOk) return RET_OK;
    LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
    return RET_BAD_VALUE;
}

s32 Append(cmd_pool_t *pPool, u32 frame, u32 effectDelay, u32 count, u32 access, u32 regAddr, u32 *pData,
           u32 lastDelay, bool single)
{
    if (pPool == nullptr || pData == nullptr || pPool->Append_Batch_Cmd == nullptr) {
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    cmd_pool_batch_t batch;
    // Fill_Batch writes only the fields of one bus, or none, so everything else has to start at
    // zero.
    memset(&batch, 0, sizeof batch);
    batch.applyFrameNum = frame;
    // Reads and waiting writes take effect in the frame that applies them. For the others the
    // delay is added: frame 10 with a delay of 2 gives effect frame 12.
    batch.effectFrameNum = (access == ISP_CMD_READ || access == ISP_CMD_WRITE_WAIT) ? frame : frame + effectDelay;
    batch.cmdCnt = count;
    // Single and batch appends differ here in just two things: the refusal texts and whether an
    // unlisted bus is accepted.
    s32 rc = single ? Fill_Batch(pPool, &batch, count, access, regAddr, pData, lastDelay,
                                 "Error! Unsupport read cmd for DMA REG", "Error! Unsupport read cmd for XDMA SRAM", true)
                    : Fill_Batch(pPool, &batch, count, access, regAddr, pData, lastDelay,
                                 "Error! Unsupport read cmd for DMA", "Error! Unsupport read cmd for DMA", false);
    // A refused batch never reaches the pool.
    if (rc != RET_OK) return rc;
    return pPool->Append_Batch_Cmd(pPool, &batch);
}

}  // namespace

s32 ISP_Append_Cmd(cmd_pool_t *pPool, u32 frame, u32 effectDelay, u32 access, u32 regAddr, u32 *pData, u32 lastDelay)
{
    return Append(pPool, frame, effectDelay, 1, access, regAddr, pData, lastDelay, true);
}

s32 ISP_Append_Batch_Cmd(cmd_pool_t *pPool, u32 frame, u32 effectDelay, u32 count, u32 access, u32 regAddr,
                         u32 *pData, u32 lastDelay)
{
    return Append(pPool, frame, effectDelay, count, access, regAddr, pData, lastDelay, false);
}

s32 ISP_Submit_Batch_Cmd(cmd_pool_t *pPool, u32 cmdType, u32 frame)
{
    if (pPool == nullptr || pPool->Submit == nullptr) return RET_NOTHING_TO_DO;
    // A pool without a getter still has its current buffer read, through the atomic pointer.
    cmd_buf_t *cur = pPool->Get_Cur_Cmdbuf != nullptr ? pPool->Get_Cur_Cmdbuf(pPool) : pPool->pCurCmdBuf.load();
    // With no current buffer, or one for another frame, the mark and the state test are both
    // skipped and the pool's own Submit decides what to do.
    if (cur != nullptr && cur->applyFrameNum == frame) {
        const u32 bus = pPool->config.bus;
        // Only these two buses carry the last-DMA mark. It is ORed in, so the other bits of the
        // control value stay.
        if (bus == CMD_BUS_REG_DMA_LAST || bus == CMD_BUS_SRAM_DMA_LAST)
            Cmd_Buf_Dma_Setting(cur)->setting[CMD_DMA_SET_CTRL].value |= ISP_DMA_CTRL_LAST;
        // A buffer of this frame that has left the filling state is not handed to Submit again.
        if (cur->status != CMD_BUF_FILLING) return RET_NOTHING_TO_DO;
    }
    const s32 rc = pPool->Submit(pPool, cmdType, frame);
    if (!Ret_Is_Ok(rc)) LOG_ERR(LOG_ISP, "Submit failed !");
    return rc;
}

s32 ISP_Dump_Cmd(cmd_pool_t *pPool, u32 frame, u8 toFile)
{
    if (pPool == nullptr) {
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // A pool without a dump operation counts as done, unlike a missing pool, which is -22.
    if (pPool->Dump == nullptr) return RET_OK;
    const s32 rc = pPool->Dump(pPool, frame, toFile);
    if (!Ret_Is_Ok(rc)) LOG_ERR(LOG_ISP, "Dump failed !");
    return rc;
}

s32 ISP_Manual_Mode_Bit(u32 modType) { return Manual_Bit(modType); }
s32 ISP_Bypass_Mode_Bit(u32 modType) { return Bypass_Bit(modType); }

u32 ISP_Submod_Get_Manual_Mode(const isp_ctx_t *pCtx, u32 modType) { return Get_Mode(pCtx, modType, true); }
s32 ISP_Submod_Set_Manual_Mode(isp_ctx_t *pCtx, u32 modType, u32 value) { return Set_Mode(pCtx, modType, value, true); }
u32 ISP_Submod_Get_Bypass_Mode(const isp_ctx_t *pCtx, u32 modType) { return Get_Mode(pCtx, modType, false); }
s32 ISP_Submod_Set_Bypass_Mode(isp_ctx_t *pCtx, u32 modType, u32 value) { return Set_Mode(pCtx, modType, value, false); }

// max is the largest positive value of the field and has to be all ones from bit 0 up. For an
// 8-bit field max is 0x7F: 0xF0 becomes 0xFFFFFFF0, which is -16 as s32, and 0x05 stays as it is.
u32 ISP_HW_Signed_Value_Adjust_To_32Bits(u32 value, u32 max) { return value > max ? (value | ~max) : value; }

s32 ISP_Dump_All_Reg(isp_ctx_t *pCtx, const char *path)
{
    // A null path comes back as an empty name, so the one test below covers both a null and a
    // short path.
    const std::string name = Swap_Extension(path, "REG");
    if (pCtx == nullptr || name.empty()) {
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (Log_Check_Subgroup_Level(LOG_ISP, LOG_ISP_GROUP_VIN, LOG_LEVEL_CFG))
        LOG_CFG(LOG_ISP, "ISP dump all register to %s", name.c_str());
    FILE *f = FS_OS_Open(name.c_str(), "wb");
    if (f == nullptr) {
        LOG_ERR(LOG_ISP, "Open file %s for write failed on SDCard!", name.c_str());
        return RET_NOTHING_TO_DO;
    }
    LOG_CFG(LOG_ISP, "register base 0x%x size 0x%x", ISP_DUMP_REG_BASE, ISP_DUMP_REG_SIZE);
    std::string text = "Address             Data\n";
    char line[64];
    // One line per 32-bit register: 8488 / 4 = 2122 lines, the last for 0x83C02124.
    for (u32 addr = ISP_DUMP_REG_BASE; addr < ISP_DUMP_REG_BASE + ISP_DUMP_REG_SIZE; addr += 4) {
        // The values come from the hardware at this moment, not from the register image. A line
        // takes 29 characters plus the terminator, well inside the 64.
        snprintf(line, sizeof line, "0x%08x        0x%08x\n", addr, ISP_Read_Register(addr));
        text += line;
    }
    // The text is complete before the file is written, so no file access falls between two
    // register reads.
    FS_OS_Write(f, text.data(), text.size());
    FS_OS_Close(f);
    return RET_OK;
}

s32 ISP_Dump_Buffer_Alloc(isp_ctx_t *pCtx, u32 frameCount, u32 frameSize, u32 bufId, u64 *pPhyAddr, void **ppVirtAddr)
{
    // The product is taken in 64 bits because 4 frames of 0x40000000 bytes would wrap to 0 in 32.
    // Past this test the 32-bit product in req is exact.
    if (pCtx == nullptr || pCtx->pInterBufMgr == nullptr || pPhyAddr == nullptr || ppVirtAddr == nullptr ||
        static_cast<u64>(frameCount) * frameSize > 0xFFFFFFFFull) {
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    inter_buf_mgr_t *mgr = pCtx->pInterBufMgr;
    inter_buf_req_t req = {bufId, frameCount * frameSize};
    // A buffer still held keeps its size (the manager hands it out again): one smaller than this
    // dump would take the channel's frames past its end.
    if (bufId < ISP_INTER_BUF_NUM && mgr->entry[bufId].active != 0 && mgr->entry[bufId].size < req.size) {
        // Both outputs are cleared on this path, so the caller is not left with addresses from an
        // earlier dump.
        LOG_ERR(LOG_ISP, "dump buffer %u is held with %u bytes, %u frames of %u bytes do not fit: res = %d", bufId,
                mgr->entry[bufId].size, frameCount, frameSize, RET_NO_MEMORY);
        *pPhyAddr = 0;
        *ppVirtAddr = nullptr;
        return RET_NO_MEMORY;
    }
    // Alloc has to come first, since both address lookups go by the same bufId. All three run even
    // when an earlier one fails.
    s32 r1 = mgr->Alloc(mgr, &req);
    s32 r2 = mgr->Get_Ddr_Addr(mgr, bufId, pPhyAddr);
    s32 r3 = mgr->Get_Virt_Addr(mgr, bufId, ppVirtAddr);
    // The OR is only good for a zero test: two failures mix their bits, as -12 | -22 gives -2.
    const s32 rc = Ret_Normalise(r1) | Ret_Normalise(r2) | Ret_Normalise(r3);
    if (Log_Check_Subgroup_Level(LOG_ISP, LOG_ISP_GROUP_VIN, LOG_LEVEL_INFO))
        LOG_INFO(LOG_ISP, "get buffer and addr result: %d, imagePhyAddr: 0x%x, imageVirtalAddr: 0x%x", rc,
                 static_cast<u32>(*pPhyAddr), static_cast<u32>(reinterpret_cast<uintptr_t>(*ppVirtAddr)));
    return rc;
}

s32 ISP_Save_AAO(isp_ctx_t *pCtx, const char *path)
{
    const std::string name = Swap_Extension(path, "AAO");
    if (pCtx == nullptr || pCtx->info == nullptr || name.empty()) {
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const isp_info_t *info = pCtx->info;
    const isp_share_t *st = &info->stats;
    // Pixels per statistics block; a grid of 0 gives 0.
    const u64 cells = static_cast<u64>(st->gridCols) * st->gridRows;
    // Each dimension is first cut down to whole units of 64: 1920 x 1080 gives 30 * 16 * 4 = 1920,
    // and a 32 x 30 grid then gives 1920 / 960 = 2.
    const u32 perBlock =
        cells != 0 ? static_cast<u32>((static_cast<u64>(st->imgWidth >> 6) * (st->imgHeight >> 6) * 4u) / cells) : 0u;
    // The order of the words is the layout of the file. The header length stands in both the first
    // and the last word.
    const u32 header[ISP_AAO_HEADER_WORDS] = {
        ISP_AAO_HEADER_WORDS, pCtx->camId,   info->luxIndex,  st->statsExp[0], st->statsExp[1],
        info->wbGain[0],      info->wbGain[1], info->wbGain[2], info->expLine[0], info->expLine[1],
        info->expLine[2],     info->expLine[3], perBlock,       st->statsWin[0], st->statsWin[1],
        st->frameGain[0],     st->frameGain[1], st->frameGain[2], st->aaaFlag,    ISP_AAO_HEADER_WORDS,
    };
    // The values are picked by position, so a change in the header's order has to be followed
    // here. The number printed as the version is word 0.
    LOG_CFG(LOG_ISP, "CID:%d,lux:%d,AGain:%d,DGain:%d,AWBGain(%d,%d,%d),expL/M/S/VS(%4d,%4d,%4d,%4d)Version:%d",
            header[1], header[2], header[3], header[4], header[5], header[6], header[7], header[8], header[9],
            header[10], header[11], header[0]);
    FILE *f = FS_OS_Open(name.c_str(), "wb");
    if (f == nullptr) {
        LOG_ERR(LOG_ISP, "Open file %s for write failed on SDCard!", name.c_str());
        return RET_NOTHING_TO_DO;
    }
    size_t written = FS_OS_Write(f, header, sizeof header);
    // The statistics of the current buffer; zeros while none is held.
    const stream_buf_t *sb = st->pCurStatsBuf;
    // A buffer smaller than the block to be written counts as none, since the write below takes
    // ISP_STATS_BUF_SIZE bytes whatever the buffer's size.
    const void *stats = sb != nullptr && sb->pHwBuf != nullptr && sb->pHwBuf->size >= ISP_STATS_BUF_SIZE
                            ? reinterpret_cast<const void *>(sb->pHwBuf->virtAddr)
                            : nullptr;
    if (stats != nullptr) {
        written += FS_OS_Write(f, stats, ISP_STATS_BUF_SIZE);
    } else {
        // Zeros of the full size keep the data that follows at the same place in the file.
        static const u8 k_zeros[ISP_STATS_BUF_SIZE] = {};
        written += FS_OS_Write(f, k_zeros, sizeof k_zeros);
    }
    written += FS_OS_Write(f, st->aaoData, sizeof st->aaoData);
    FS_OS_Close(f);
    LOG_CFG(LOG_ISP, "Save AAO data (%d) Bytes To File %s Done,:%d!", static_cast<s32>(written), name.c_str(),
            pCtx->camId);
    return RET_OK;
}

namespace {
// std::mutex must not be locked twice by one thread; the per-thread depth beside it is what makes
// the guard re-entrant.
std::mutex g_vinImageMutex;
thread_local u32 t_vinImageDepth = 0;
}  // namespace

isp_vin_image_lock::isp_vin_image_lock()
{
    // Only a thread's outermost guard locks. Two nested guards take the depth 0, 1, 2, 1, 0, with
    // the lock at the first step and the unlock at the last.
    if (t_vinImageDepth++ == 0) g_vinImageMutex.lock();
}

isp_vin_image_lock::~isp_vin_image_lock()
{
    if (--t_vinImageDepth == 0) g_vinImageMutex.unlock();
}

u32 ISP_Vin_Image_Unlock_For_Wait(void)
{
    // Drops every level at once, however deeply the guards are nested. The guards still exist, so
    // ISP_Vin_Image_Relock has to run with this depth before any of them is destroyed, or their
    // count would go below 0.
    const u32 depth = t_vinImageDepth;
    if (depth != 0) {
        t_vinImageDepth = 0;
        g_vinImageMutex.unlock();
    }
    return depth;
}

void ISP_Vin_Image_Relock(u32 depth)
{
    // Depth 0 means the thread did not hold the lock before the wait, so it must not hold it
    // afterwards either.
    if (depth == 0) return;
    // The thread must not hold the lock here. Restoring the depth lets the guards that were open
    // before the wait unwind as usual.
    g_vinImageMutex.lock();
    t_vinImageDepth = depth;
}
