// The dma-heap allocator: dma-bufs of /dev/dma_heap/linux,cma, mapped into the process and
// registered with the ISP memory device for their physical and kernel-side addresses.
#include <fcntl.h>
#include <linux/dma-heap.h>
#include <sys/mman.h>

#include <mutex>

#include "isp_dma_hw_intf.h"
#include "isp_hw_buf_allocator.h"
#include "log.h"
#include "sys_dev.h"

// Provides dma-bufs that both the process and the ISP can address. Dma_Heap_Allocator_Get opens
// the CMA heap, keeps its descriptor in this table and hands out the function table only if that
// worked, so it has to run before Dma_Buf_Heap_Alloc. Allocation takes a new dma-buf from the
// heap, import starts from the caller's descriptor, and both then map it, register it with the
// memory device and fill the hw_buf_t. Release undoes this from the fields stored there.
dma_heap_info_t dma_heap_info[DMA_HEAP_NUM] = {
    {DMA_HEAP_SYSTEM, ISP_DMA_HEAP_SYSTEM_PATH, -1},
    {DMA_HEAP_SYSTEM_UNCACHED, ISP_DMA_HEAP_SYSTEM_UNCACHED_PATH, -1},
    {DMA_HEAP_CMA, ISP_DMA_HEAP_CMA_PATH, -1},
};

namespace {

constexpr u32 k_heapFdFlags = O_RDWR | O_CLOEXEC;  // 0x80002
static_assert(k_heapFdFlags == 0x80002u);
// Stops the build if the headers give another request number. Its size field, 0x18, is the 24
// bytes of dma_heap_allocation_data: 8 for len, 4 for fd, 4 for fd_flags and 8 for heap_flags.
static_assert(DMA_HEAP_IOCTL_ALLOC == 0xC0184800u);

// Held while the heap is opened or reset, so two first callers cannot both open it.
std::mutex g_heapLock;
// Records that an open was attempted, not that it succeeded.
bool g_heapTried = false;
hw_allocator_t g_dmaHeapAllocator = {Dma_Buf_Heap_Alloc, Dma_Buf_Heap_Import, Dma_Buf_Heap_Release, 1};

// Request 4: the dma-buf's physical address, handle and kernel-side address.
s32 Register_Dma_Buf(s32 fd, hw_buf_t *pHwBuf)
{
    // The request carries a pointer to this record: the descriptor goes in, and the addresses and
    // handle are read back from it.
    isp_dmabuf_phy_t phy = {};
    phy.fd = static_cast<u32>(fd);
    isp_mem_ioctl_t req = {ISP_MEM_IOC_DMABUF_MAP, &phy};
    s32 rc = Isp_Hw_Mem_Ioctl(&req);
    // Leaves pHwBuf untouched on failure.
    if (rc != RET_OK) return rc;
    pHwBuf->phyAddr = phy.phyAddr;
    pHwBuf->bufHandle = phy.handle;
    pHwBuf->kernelAddr = phy.kernelAddr;
    // The ISP uses the physical address as it is, so both fields hold the same value.
    pHwBuf->ispAddr = phy.phyAddr;
    return RET_OK;
}

}  // namespace

hw_allocator_t *Dma_Heap_Allocator_Get(void)
{
    std::lock_guard<std::mutex> guard(g_heapLock);
    dma_heap_info_t &heap = dma_heap_info[DMA_HEAP_CMA];
    if (!g_heapTried) {
        // Set before the open, so a missing heap is tried and logged once; later calls return null
        // until the test reset clears the flag.
        g_heapTried = true;
        s32 fd = Sys_Dev_Open(heap.path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            LOG_WARN(LOG_OSIF, "open file failed ! fd = %d", fd);
        } else {
            heap.fd = fd;
            LOG_CFG(LOG_OSIF, "open %s success", heap.path);
        }
    }
    return heap.fd >= 0 ? &g_dmaHeapAllocator : nullptr;
}

void Dma_Heap_Allocator_Test_Reset(void)
{
    std::lock_guard<std::mutex> guard(g_heapLock);
    for (dma_heap_info_t &heap : dma_heap_info) {
        if (heap.fd >= 0) Sys_Dev_Close(heap.fd);
        heap.fd = -1;
    }
    g_heapTried = false;
}

s32 Dma_Buf_Heap_Alloc(hw_buf_allocator_t *pWrapper, hw_buf_alloc_req_t *pReq)
{
    if (pWrapper == nullptr || pReq == nullptr || pReq->pHwBuf == nullptr) {
        LOG_ERR(LOG_OSIF, "Error. Allocator is NULL");
        return RET_BAD_VALUE;
    }
    hw_buf_t *buf = pReq->pHwBuf;
    // Marks the caller's buffer before the checks below, so the flag stays even when the
    // allocation fails.
    buf->flags |= HW_BUF_FLAG_DMA_HEAP_TRIED;
    // Only bit 0 counts: 1 and 3 pass, 0 and 2 are refused.
    if ((pReq->contiguous & 1u) == 0) {
        LOG_ERR(LOG_OSIF, "Error. not support dma allocation type !!!");
        return RET_FAILED;
    }
    s32 heapFd = dma_heap_info[DMA_HEAP_CMA].fd;
    if (heapFd < 0) {
        LOG_ERR(LOG_OSIF, "Error. open file failed !, not support type %d", DMA_HEAP_CMA);
        return RET_BAD_VALUE;
    }
    struct dma_heap_allocation_data data = {};
    data.len = pReq->size;
    data.fd_flags = k_heapFdFlags;
    data.heap_flags = 0;
    if (Sys_Dev_Ioctl(heapFd, DMA_HEAP_IOCTL_ALLOC, reinterpret_cast<uintptr_t>(&data)) < 0) {
        LOG_ERR(LOG_OSIF, "Error. ioctl DMA_HEAP_IOCTL_ALLOC failed !");
        return RET_NO_MEMORY;
    }
    // The new descriptor belongs to this function until it is stored in the buffer, so each
    // failure from here on has to close it.
    s32 fd = static_cast<s32>(data.fd);
    void *addr = nullptr;
    if (Sys_Dev_Mmap(pReq->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0, &addr) < 0) {
        LOG_ERR(LOG_OSIF, "Error. Mmap failed");
        Sys_Dev_Close(fd);  // the new dma-buf is nobody's: do not leak it
        return RET_FAILED;
    }
    // Works on a copy, so a failed registration leaves the caller's buffer as it was, apart from
    // the flag set above.
    hw_buf_t filled = *buf;
    if (Register_Dma_Buf(fd, &filled) != RET_OK) {
        LOG_ERR(LOG_OSIF, "Error. Map dma physical address errir.");
        Sys_Dev_Munmap(addr, pReq->size);
        Sys_Dev_Close(fd);
        return RET_FAILED;
    }
    filled.allocType = HW_ALLOC_TYPE_DMA_HEAP;
    filled.fd = fd;
    filled.size = pReq->size;
    filled.virtAddr = reinterpret_cast<uintptr_t>(addr);
    // There is no CMA record behind this buffer, and Cma_Buf_Heap_Release refuses a buffer whose
    // pCma is null.
    filled.pCma = nullptr;
    *buf = filled;
    LOG_DBG(LOG_OSIF, "Alloc phyAddr 0x%x virtualAddr 0x%x", static_cast<u32>(buf->phyAddr),
            static_cast<u32>(buf->virtAddr));
    return RET_OK;
}

s32 Dma_Buf_Heap_Import(hw_buf_allocator_t *pWrapper, hw_buf_import_req_t *pReq)
{
    // Descriptor 0 is refused as well as negative ones, matching the check in
    // Dma_Buf_Heap_Release.
    if (pWrapper == nullptr || pReq == nullptr || pReq->pHwBuf == nullptr || pReq->fd <= 0) {
        LOG_ERR(LOG_OSIF, "Invalid input parameters !");
        return RET_BAD_VALUE;
    }
    void *addr = nullptr;
    if (Sys_Dev_Mmap(pReq->size, PROT_READ | PROT_WRITE, MAP_SHARED, pReq->fd, 0, &addr) < 0) {
        LOG_ERR(LOG_OSIF, "mmap failed  fd = %d", pReq->fd);
        return RET_FAILED;
    }
    hw_buf_t filled = *pReq->pHwBuf;
    if (Register_Dma_Buf(pReq->fd, &filled) != RET_OK) {
        LOG_ERR(LOG_OSIF, "Get dma physical address failed. ");
        // Only the mapping is undone; the descriptor came from the caller and stays open on
        // failure.
        Sys_Dev_Munmap(addr, pReq->size);
        return RET_FAILED;
    }
    filled.allocType = HW_ALLOC_TYPE_DMA_HEAP;
    // The descriptor is stored, not duplicated, so a later release closes the caller's own one
    // unless keepFd is set.
    filled.fd = pReq->fd;
    filled.size = pReq->size;
    filled.virtAddr = reinterpret_cast<uintptr_t>(addr);
    filled.pCma = nullptr;
    *pReq->pHwBuf = filled;
    LOG_DBG(LOG_OSIF, "import fd = %d, address 0x%x size %d", pReq->fd, static_cast<u32>(filled.virtAddr),
            static_cast<s32>(pReq->size));
    return RET_OK;
}

s32 Dma_Buf_Heap_Release(hw_buf_allocator_t *pWrapper, hw_buf_release_req_t *pReq)
{
    if (pWrapper == nullptr || pReq == nullptr || pReq->pHwBuf == nullptr || pReq->pHwBuf->fd <= 0) {
        LOG_ERR(LOG_OSIF, "Invalid input parameters !");
        return RET_BAD_VALUE;
    }
    hw_buf_t *buf = pReq->pHwBuf;
    LOG_DBG(LOG_OSIF, "Release fd = %d, Addr = 0x%x, size %d", buf->fd, static_cast<u32>(buf->virtAddr),
            static_cast<s32>(buf->size));
    // Needs the address and size exactly as stored when the buffer was mapped, so neither field
    // may be changed in between.
    if (Sys_Dev_Munmap(reinterpret_cast<void *>(buf->virtAddr), buf->size) < 0) {
        LOG_ERR(LOG_OSIF, "munmap failed ");
        return RET_FAILED;
    }
    isp_dmabuf_handle_t handle = {};
    // This is the handle that Register_Dma_Buf got back from the memory device.
    handle.handle = buf->bufHandle;
    isp_mem_ioctl_t req = {ISP_MEM_IOC_DMABUF_UNMAP, &handle};
    if (Isp_Hw_Mem_Ioctl(&req) != RET_OK) {
        LOG_ERR(LOG_OSIF, "Get dma physical address failed. ");
        return RET_FAILED;
    }
    // With keepFd set, the mapping and registration are gone but the descriptor stays open for its
    // other user.
    if (!pReq->keepFd) {
        if (Sys_Dev_Close(buf->fd) < 0) {
            LOG_ERR(LOG_OSIF, "close fd failed, fd = %d", buf->fd);
            return RET_FAILED;
        }
        // A second release of this buffer now fails the fd check at the top instead of closing a
        // number that may have been reused.
        buf->fd = -1;
    }
    return RET_OK;
}
