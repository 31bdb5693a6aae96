// Memory dumps to files: plain writes of process memory, and DMA dumps of ISP-side memory through
// a "hw_dump" bounce buffer, one block (or one pass of several ranges) at a time.
#include "isp_dma_if.h"

#include <atomic>
#include <cinttypes>
#include <cstdint>

#include "isp_dma_hw_intf.h"
#include "isp_hw_buf_allocator.h"
#include "isp_mem_m4.h"
#include "log.h"
#include "os_utils.h"

namespace {

constexpr const char k_bounceName[] = "hw_dump";

std::atomic<u32> g_dumpFailures{0};

// ---- Plain writes ----

FILE *Open_Image_File(const char *path)
{
    if (Log_Check_Subgroup_Level(LOG_ISP, LOG_ISP_GROUP_VIN, LOG_LEVEL_INFO)) LOG_INFO(LOG_ISP, "open dumped image file");
    FILE *file = FS_OS_Open(path, "wb");
    if (file == nullptr) {
        LOG_ERR(LOG_APP, "Open file %s failed", path);
        if (Log_Check_Subgroup_Level(LOG_ISP, LOG_ISP_GROUP_IFBD, LOG_LEVEL_ERR)) LOG_ERR(LOG_ISP, "load image failed!");
    }
    return file;
}

// ---- DMA dumps ----

struct dump_range {
    u32 addr;
    u32 size;
};

enum dump_kind_t {
    DUMP_ONE = 0,    // Isp_Dma_Copy_To_SD: bounce through the wrapper, result of its release
    DUMP_ONE_MULTI,  // one range, every step-th block
    DUMP_TWO,        // two ranges, start line before every pass
    DUMP_THREE,      // three ranges
};

// The bounce buffer: a wrapper buffer (first allocator present) or a CMA buffer of request 1.
struct dump_bounce {
    bool viaWrapper = false;
    hw_buf_allocator_t *wrapper = nullptr;
    hw_buf_t hw = {};
    cma_memb_t cma = {};
    u64 phys = 0;
    u8 *cpu = nullptr;
};

s32 Bounce_Alloc(dump_bounce *b, u32 size)
{
    if (b->viaWrapper) {
        b->wrapper = Get_Hw_Buf_Ops_Wapper();
        if (b->wrapper == nullptr) {
            LOG_ERR(LOG_OSIF, "error! res = %d", RET_BAD_VALUE);
            return RET_NO_MEMORY;
        }
        hw_buf_alloc_req_t req = {};
        req.size = size;
        req.contiguous = 1;
        req.pName = k_bounceName;
        req.allocType = HW_ALLOC_TYPE_ANY;
        req.pHwBuf = &b->hw;
        s32 rc = b->wrapper->Alloc(b->wrapper, &req);
        if (rc != RET_OK) {
            LOG_ERR(LOG_OSIF, "memory alloc failed ! ret = %d", rc);
            return RET_NO_MEMORY;
        }
        b->phys = b->hw.phyAddr;
        b->cpu = reinterpret_cast<u8 *>(b->hw.virtAddr);
    } else {
        snprintf(b->cma.name, sizeof b->cma.name, "%s", k_bounceName);
        b->cma.size = size;
        s32 rc = Isp_Cma_Alloc(&b->cma);
        if (rc != RET_OK) {
            // Nothing could be copied: report it rather than an empty dump that looks fine.
            LOG_ERR(LOG_OSIF, "memory alloc failed ! ret = %d", rc);
            return RET_NO_MEMORY;
        }
        b->phys = b->cma.phyAddr;
        b->cpu = reinterpret_cast<u8 *>(b->cma.virtAddr);
    }
    return RET_OK;
}

s32 Bounce_Release(dump_bounce *b)
{
    if (b->viaWrapper) {
        hw_buf_release_req_t req = {&b->hw, 0};
        return b->wrapper->Release(b->wrapper, &req);
    }
    return Isp_Cma_Free(&b->cma);
}

void Log_Start(dump_kind_t kind, const dump_range *r, u32 passBytes, u64 totalBytes, const char *path)
{
    switch (kind) {
    case DUMP_ONE:
    case DUMP_ONE_MULTI:
        LOG_CFG(LOG_OSIF, "Writting 0x%x To File(size %u) %s.....Start", r[0].addr, static_cast<u32>(totalBytes), path);
        break;
    case DUMP_TWO:
        LOG_CFG(LOG_OSIF, "Writting 0x%x 0x%x (%d + %d)To File(totol size %u) %s.....Start", r[0].addr, r[1].addr,
                static_cast<s32>(r[0].size), static_cast<s32>(r[1].size), passBytes, path);
        break;
    case DUMP_THREE:
        LOG_CFG(LOG_OSIF, "Writting 0x%x 0x%x 0x%x (%d + %d + %d)To File(totol size %u) %s.....Start", r[0].addr,
                r[1].addr, r[2].addr, static_cast<s32>(r[0].size), static_cast<s32>(r[1].size),
                static_cast<s32>(r[2].size), passBytes, path);
        break;
    }
}

// passes passes of the ranges (each range one after the other in the bounce buffer and the
// file); the sources advance by their size times step (step 0 counts as 1).
s32 Dma_Dump(dump_kind_t kind, dump_range *ranges, u32 rangeNum, u32 passes, u32 step, const char *path)
{
    u64 passSize = 0;
    for (u32 i = 0; i < rangeNum; i++) passSize += ranges[i].size;
    // An empty pass would divide the progress by zero; a pass beyond 32 bits cannot be bounced.
    if (path == nullptr || passSize == 0 || passSize > UINT32_MAX) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    FILE *file = FS_OS_Open(path, "wb");
    if (file == nullptr) {
        LOG_ERR(LOG_OSIF, "Open file %s for write failed on SDCard!", path);
        Isp_Dump_Failed(path, 0, passSize * passes);
        return RET_NOTHING_TO_DO;
    }
    dump_bounce bounce;
    bounce.viaWrapper = kind == DUMP_ONE;
    s32 rc = Bounce_Alloc(&bounce, static_cast<u32>(passSize));
    if (rc == RET_OK && bounce.phys == 0) {
        Bounce_Release(&bounce);
        rc = RET_NO_MEMORY;
    }
    if (rc != RET_OK) {
        LOG_ERR(LOG_OSIF, "error! res = %d", RET_NO_MEMORY);
        FS_OS_Close(file);
        Isp_Dump_Failed(path, 0, passSize * passes);
        return RET_NO_MEMORY;
    }
    LOG_CFG(LOG_OSIF, "localBuf is %x , usrBufAddris %x", static_cast<u32>(bounce.phys),
            static_cast<u32>(reinterpret_cast<uintptr_t>(bounce.cpu)));
    u64 totalBytes = passSize * passes;
    if (kind != DUMP_TWO) Log_Start(kind, ranges, static_cast<u32>(passSize), totalBytes, path);
    u64 advance = step == 0 ? 1 : step;
    u64 written = 0;
    s32 copyRc = RET_OK;
    bool writeFailed = false;
    for (u32 p = 0; p < passes; p++) {
        if (kind == DUMP_TWO) Log_Start(kind, ranges, static_cast<u32>(passSize), totalBytes, path);
        u64 offset = 0;
        for (u32 i = 0; i < rangeNum && copyRc == RET_OK; i++) {
            if (ranges[i].size > 0)
                copyRc = Isp_Xdma(ranges[i].addr, bounce.phys + offset, ranges[i].size, ISP_MEM_XDMA_ISP_TO_BUF);
            offset += ranges[i].size;
        }
        // A failed copy would write stale bounce data: the dump ends with what it has.
        if (copyRc != RET_OK) break;
        size_t n = FS_OS_Write(file, bounce.cpu, passSize);
        written += n;
        if (n != passSize) {
            writeFailed = true;
            break;
        }
        LOG_CFG(LOG_OSIF, "Writting To File %s.....%llu%%", path,
                static_cast<unsigned long long>(written * 100 / totalBytes));
        for (u32 i = 0; i < rangeNum; i++) ranges[i].addr += static_cast<u32>(ranges[i].size * advance);
    }
    if (FS_OS_Close(file) != 0) writeFailed = true;
    // Done only when the file holds the whole dump; else the failure line names what it holds.
    if (writeFailed || copyRc != RET_OK)
        Isp_Dump_Failed(path, written, totalBytes);
    else
        LOG_CFG(LOG_OSIF, "Writting To File %s Done!", path);
    s32 releaseRc = Bounce_Release(&bounce);
    if (copyRc != RET_OK) return copyRc;
    // A short write ends the dump with what it wrote, and is no success whatever the release says.
    if (writeFailed) return RET_NOTHING_TO_DO;
    if (kind == DUMP_ONE) return releaseRc;
    return RET_OK;
}

}  // namespace

void Isp_Dump_Failed(const char *path, u64 written, u64 wanted)
{
    g_dumpFailures.fetch_add(1, std::memory_order_relaxed);
    LOG_ERR(LOG_ISP, "Write data to file %s failed! %" PRIu64 " of %" PRIu64 " bytes written", path != nullptr ? path : "",
            written, wanted);
}

u32 Isp_Dump_Failures(void) { return g_dumpFailures.load(std::memory_order_relaxed); }

s32 Isp_Copy_Mem_To_File(const void *data, u32 width, u32 height, const char *path)
{
    size_t len = static_cast<size_t>(width) * height;
    if (path == nullptr || (data == nullptr && len > 0)) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    FILE *file = Open_Image_File(path);
    if (file == nullptr) {
        Isp_Dump_Failed(path, 0, len);
        return RET_NOTHING_TO_DO;
    }
    size_t written = len > 0 ? FS_OS_Write(file, data, len) : 0;
    // A short write (a full card) keeps what it wrote, and says so: not a saved image.
    const bool closed = FS_OS_Close(file) == 0;
    LOG_CFG(LOG_APP, "save file %s size: %ld from:0x%x", path, static_cast<long>(written),
            static_cast<u32>(reinterpret_cast<uintptr_t>(data)));
    if (written != len || !closed) {
        Isp_Dump_Failed(path, written, len);
        return RET_NOTHING_TO_DO;
    }
    return RET_OK;
}

s32 Isp_Copy_Mem(FILE *file, const void *data, u32 length, u64 *pTotal)
{
    size_t n = FS_OS_Write(file, data, length);
    if (pTotal != nullptr) *pTotal += n;
    // Nothing written, or less than asked (a full card): a failed write, what it wrote kept.
    if (n == 0 || n != length) {
        LOG_CFG(LOG_ISP, "Write data to file failed!");
        return RET_NOTHING_TO_DO;
    }
    return RET_OK;
}

s32 Isp_Copy_2Phy_Mem_To_SD(const void *first, const void *second, u32 firstStep, u32 secondStep, u32 count,
                            const char *path)
{
    if (path == nullptr || (first == nullptr && firstStep > 0) || (second == nullptr && secondStep > 0)) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const u64 wanted = (static_cast<u64>(firstStep) + secondStep) * count;
    FILE *file = Open_Image_File(path);
    if (file == nullptr) {
        Isp_Dump_Failed(path, 0, wanted);
        return RET_NOTHING_TO_DO;
    }
    auto *a = static_cast<const u8 *>(first);
    auto *b = static_cast<const u8 *>(second);
    u64 total = 0;
    s32 status = RET_OK;
    for (u32 i = 0; i < count; i++) {
        // A plane of step 0 has nothing to write; that is not a failed write.
        if (firstStep > 0 && (status = Isp_Copy_Mem(file, a, firstStep, &total)) != RET_OK) break;
        a += firstStep;
        if (secondStep > 0 && (status = Isp_Copy_Mem(file, b, secondStep, &total)) != RET_OK) break;
        b += secondStep;
    }
    if (FS_OS_Close(file) != 0 && status == RET_OK) status = RET_NOTHING_TO_DO;
    LOG_CFG(LOG_APP, "save file %s size: %ld from:0x%x", path, static_cast<long>(total),
            static_cast<u32>(reinterpret_cast<uintptr_t>(a)));
    if (status != RET_OK) Isp_Dump_Failed(path, total, wanted);
    return status;
}

s32 Isp_Dma_Copy_To_SD(u32 ispAddress, u32 blockSize, u32 count, const char *path)
{
    dump_range r[1] = {{ispAddress, blockSize}};
    return Dma_Dump(DUMP_ONE, r, 1, count, 1, path);
}

s32 Isp_Dma_Copy_To_SD_Multi_File(u32 ispAddress, u32 blockSize, u32 count, u32 step, const char *path)
{
    dump_range r[1] = {{ispAddress, blockSize}};
    return Dma_Dump(DUMP_ONE_MULTI, r, 1, step == 0 ? count : count / step, step, path);
}

s32 Isp_Dma_Copy_2Addr_To_SD(u32 firstAddress, u32 secondAddress, u32 firstSize, u32 secondSize, u32 count,
                             const char *path)
{
    dump_range r[2] = {{firstAddress, firstSize}, {secondAddress, secondSize}};
    return Dma_Dump(DUMP_TWO, r, 2, count, 1, path);
}

s32 Isp_Dma_Copy_2Addr_To_SD_Multi_File(u32 firstAddress, u32 secondAddress, u32 firstSize, u32 secondSize,
                                        u32 count, u32 step, const char *path)
{
    dump_range r[2] = {{firstAddress, firstSize}, {secondAddress, secondSize}};
    return Dma_Dump(DUMP_TWO, r, 2, step == 0 ? count : count / step, step, path);
}

s32 Isp_Dma_Copy_3Addr_To_SD(u32 firstAddress, u32 secondAddress, u32 thirdAddress, u32 firstSize, u32 secondSize,
                             u32 thirdSize, u32 count, const char *path)
{
    dump_range r[3] = {{firstAddress, firstSize}, {secondAddress, secondSize}, {thirdAddress, thirdSize}};
    return Dma_Dump(DUMP_THREE, r, 3, count, 1, path);
}

s32 Isp_Dma_Copy_Stats(void *unused, const u32 *pRecord, u64 dest)
{
    (void)unused;
    if (pRecord == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    return Isp_Xdma(pRecord[1], dest, ISP_PL_STATS_BLOCK_SIZE, ISP_MEM_XDMA_ISP_TO_BUF);
}
