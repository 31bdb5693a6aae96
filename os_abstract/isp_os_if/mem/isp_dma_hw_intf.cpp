// The ISP memory device /dev/ISP-Mem: its descriptor, its requests, CMA buffers and DMA copies.
#include "isp_dma_hw_intf.h"

#include <fcntl.h>

#include <atomic>
#include <mutex>

#include "log.h"
#include "sys_dev.h"

namespace {

// Opens the ISP memory device on first use and sends it requests for CMA buffers, cache flushes
// and DMA copies. They share this one descriptor, which is -1 until an open succeeds, so no
// separate setup call is needed. A request is a command plus a pointer to its record, and
// Isp_Hw_Mem_Ioctl is the common way to send it; ISP_Flush_Cache issues the ioctl itself.
std::atomic<s32> g_ispMemFd{-1};
std::mutex g_ispMemOpenLock;  // one opener at a time; readers use the atomic

}  // namespace

s32 Get_ISP_Mem_Fd(void)
{
    s32 fd = g_ispMemFd.load();
    if (fd >= 0) return fd;
    std::lock_guard<std::mutex> guard(g_ispMemOpenLock);
    // Another thread may have opened the device while this one waited for the lock. Without the
    // second look both would open it and one descriptor would be lost.
    fd = g_ispMemFd.load();
    if (fd >= 0) return fd;
    fd = Sys_Dev_Open(ISP_MEM_DEV_PATH, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        LOG_ERR(LOG_OSIF, "open file  %s failed ! \r\n", ISP_MEM_DEV_PATH);
        // Nothing is stored on failure, so the next call tries the open again.
        return -1;
    }
    LOG_CFG(LOG_OSIF, "open %s success", ISP_MEM_DEV_PATH);
    // Published only after a successful open, so a reader without the lock sees either -1 or an
    // open descriptor.
    g_ispMemFd.store(fd);
    return fd;
}

void Isp_Mem_Fd_Test_Reset(void)
{
    std::lock_guard<std::mutex> guard(g_ispMemOpenLock);
    // Swaps in -1 before closing, so the next Get_ISP_Mem_Fd opens the device afresh.
    s32 fd = g_ispMemFd.exchange(-1);
    if (fd >= 0) Sys_Dev_Close(fd);
}

s32 Isp_Hw_Mem_Ioctl(isp_mem_ioctl_t *request)
{
    s32 fd = Get_ISP_Mem_Fd();
    if (fd < 0 || request == nullptr) return RET_BAD_VALUE;
    // The driver gets the command and the record pointer as separate ioctl arguments, not the
    // isp_mem_ioctl_t itself.
    s32 rc = Sys_Dev_Ioctl(fd, static_cast<unsigned long>(request->cmd), reinterpret_cast<uintptr_t>(request->pArg));
    if (rc < 0) {
        LOG_ERR(LOG_OSIF, "Isp memory ioctl failed !");
        return RET_FAILED;
    }
    return RET_OK;
}

s32 ISP_Flush_Cache(u32 tag, u32 ispAddr, void *cpuAddr, u32 length)
{
    isp_mem_flush_t rec = {};
    rec.tag = tag;
    rec.length = length;
    rec.ispAddr = ispAddr;
    rec.cpuAddr = reinterpret_cast<uintptr_t>(cpuAddr);
    isp_mem_ioctl_t req = {ISP_MEM_IOC_CACHE_FLUSH, &rec};
    const s32 fd = Get_ISP_Mem_Fd();
    if (fd < 0 || Sys_Dev_Ioctl(fd, static_cast<unsigned long>(req.cmd), reinterpret_cast<uintptr_t>(req.pArg)) < 0) {
        LOG_ERR(LOG_OSIF, "Isp_Cma_Flush_buffer failed");
        return RET_FAILED;
    }
    return RET_OK;
}

s32 Isp_Cma_Alloc(cma_memb_t *pCma)
{
    if (pCma == nullptr) {
        LOG_ERR(LOG_OSIF, "RET_BAD_VALUE");
        return RET_BAD_VALUE;
    }
    // The caller's record serves as input and output: name and size go in, and Cma_Buf_Heap_Alloc
    // reads the addresses from it afterwards.
    isp_mem_ioctl_t req = {ISP_MEM_IOC_CMA_ALLOC, pCma};
    s32 rc = Isp_Hw_Mem_Ioctl(&req);
    if (rc != RET_OK) {
        LOG_ERR(LOG_OSIF, "Isp_Cma_Alloc failed");
        return RET_FAILED;
    }
    return RET_OK;
}

s32 Isp_Cma_Free(cma_memb_t *pCma)
{
    if (pCma == nullptr) {
        LOG_ERR(LOG_OSIF, "RET_BAD_VALUE");
        return RET_BAD_VALUE;
    }
    // Expects the same record that Isp_Cma_Alloc filled; freeing the record's own memory is left
    // to the caller.
    isp_mem_ioctl_t req = {ISP_MEM_IOC_CMA_FREE, pCma};
    s32 rc = Isp_Hw_Mem_Ioctl(&req);
    if (rc != RET_OK) {
        LOG_ERR(LOG_OSIF, "CMEM_FREE failed");
        return RET_FAILED;
    }
    return RET_OK;
}

s32 Isp_Xdma_V4l(u32 ispAddress, u64 bufferAddress, u32 size, u32 direction)
{
    if (direction > ISP_MEM_XDMA_BUF_TO_ISP) {
        LOG_ERR(LOG_OSIF, "DMA copy type not supported yet !! dirt = %d", static_cast<s32>(direction));
        return RET_OK;
    }
    if (Get_ISP_Mem_Fd() < 0) {
        LOG_ERR(LOG_OSIF, "Open stats fd failed");
        return RET_OK;
    }
    isp_xdma_req_t copy = {};
    copy.size = size;
    copy.dirt = direction;
    copy.ispAddr = ispAddress;
    copy.zero = 0;
    copy.bufAddr = bufferAddress;
    isp_mem_ioctl_t req = {ISP_MEM_IOC_XDMA, &copy};
    // Folds the different error codes of Isp_Hw_Mem_Ioctl into -1.
    return Isp_Hw_Mem_Ioctl(&req) == RET_OK ? RET_OK : -1;
}

s32 Isp_Xdma(u32 ispAddress, u64 bufferAddress, u32 size, u32 direction)
{
    return Isp_Xdma_V4l(ispAddress, bufferAddress, size, direction);
}
