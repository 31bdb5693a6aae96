// The device layer's buffer pools and its own allocator family (separate from the ISP memory
// layer's, with the same device requests).
#include "app_dev_buf.h"

#include <fcntl.h>
#include <linux/dma-heap.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>

#include "image_format.h"
#include "isp_dma_hw_intf.h"
#include "log.h"
#include "sys_dev.h"

namespace {

// Keeps fixed sets of image buffers in pools and gets their memory through a table of exchangeable
// allocators. Acquiring a pool works out the size of one buffer, allocates the whole set and fills
// a free queue; buffers then move between that queue and their users until the release, which
// waits for all of them to come back before it frees anything. The wrapper selects the dma-heap,
// the CMA device or plain memory by type and is built once, on first use, from the allocators
// available at that moment. Its table and the heap descriptor are shared by the whole process, and
// one lock covers their set-up.
constexpr const char *k_heapPath = "/dev/dma_heap/linux,cma";
constexpr u32 k_heapFdFlags = O_RDWR | O_CLOEXEC;
// On this platform O_RDWR is 0x2 and O_CLOEXEC 0x80000, together 0x80002; the kernel applies these
// flags to the descriptor of each new buffer.
static_assert(k_heapFdFlags == 0x80002u);
static_assert(DMA_HEAP_IOCTL_ALLOC == 0xC0184800u);
static_assert(sizeof(dev_buf_t) == 48, "the device buffer is the context's application-buffer record");

std::mutex g_allocLock;  // builds the wrapper and opens the heap node once
// Set by the first attempt, even a failed one, so a missing heap is not opened and logged again
// for each request.
bool g_heapTried = false;
s32 g_heapFd = -1;
bool g_wrapperBuilt = false;

s32 Dma_Buf_Heap_Alloc(dev_buf_allocator_t *wrapper, dev_buf_alloc_req_t *req);
s32 Dma_Buf_Heap_Import(dev_buf_allocator_t *wrapper, dev_buf_import_req_t *req);
s32 Dma_Buf_Heap_Release(dev_buf_allocator_t *wrapper, dev_buf_release_req_t *req);
s32 Dev_Cma_Alloc(dev_buf_allocator_t *wrapper, dev_buf_alloc_req_t *req);
s32 Dev_Cma_Import(dev_buf_allocator_t *wrapper, dev_buf_import_req_t *req);
s32 Dev_Cma_Free(dev_buf_allocator_t *wrapper, dev_buf_release_req_t *req);
s32 Dev_SW_Alloc(dev_buf_allocator_t *wrapper, dev_buf_alloc_req_t *req);
s32 Dev_SW_Import(dev_buf_allocator_t *wrapper, dev_buf_import_req_t *req);
s32 Dev_SW_Release(dev_buf_allocator_t *wrapper, dev_buf_release_req_t *req);

dev_allocator_t g_dmaHeapAllocator = {Dma_Buf_Heap_Alloc, Dma_Buf_Heap_Import, Dma_Buf_Heap_Release, 1};
dev_allocator_t g_cmaAllocator = {Dev_Cma_Alloc, Dev_Cma_Import, Dev_Cma_Free, 1};
dev_allocator_t g_swAllocator = {Dev_SW_Alloc, Dev_SW_Import, Dev_SW_Release, 1};

s32 Dev_Buf_Alloc_Wapper(dev_buf_allocator_t *wrapper, dev_buf_alloc_req_t *req);
s32 Dev_Buf_Import_Wapper(dev_buf_allocator_t *wrapper, dev_buf_import_req_t *req);
s32 Dev_Buf_Release_Wapper(dev_buf_allocator_t *wrapper, dev_buf_release_req_t *req);

}  // namespace

// The device layer's wrapper: file-local (its own namespace, internal linkage), so it never meets
// the ISP memory layer's object of the same name.
namespace dev_buf {
namespace {
// The allocator slots start out null and are filled by Get_Dev_Buf_Ops_Wapper; callers should get
// the object from there and not use it directly.
dev_buf_allocator_t g_HwAllocatorWapper = {Dev_Buf_Alloc_Wapper, Dev_Buf_Import_Wapper, Dev_Buf_Release_Wapper, {}};
}  // namespace
}  // namespace dev_buf

namespace {

// The caller must hold g_allocLock, because the tried flag and the descriptor are changed
// together.
void Open_Heap_Locked()
{
    if (g_heapTried) return;
    g_heapTried = true;
    s32 fd = Sys_Dev_Open(k_heapPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LOG_ERR(LOG_OSIF, "open file failed ! fd = %d", fd);
        return;
    }
    g_heapFd = fd;
    LOG_CFG(LOG_OSIF, "open %s success", k_heapPath);
}

// ---- dma-heap allocator ----

s32 Dma_Buf_Heap_Alloc(dev_buf_allocator_t *wrapper, dev_buf_alloc_req_t *req)
{
    if (wrapper == nullptr || req == nullptr) return RET_BAD_VALUE;
    // Heap memory can only be handed out as a dma-buf descriptor, so a request that doesn't ask
    // for one is refused.
    if ((req->flags & DEV_ALLOC_FLAG_DMA_BUF) == 0) {
        LOG_ERR(LOG_OSIF, "Error. not support dma allocation type !!!");
        return RET_BAD_VALUE;
    }
    if (g_heapFd < 0) {
        LOG_ERR(LOG_OSIF, "Error. open file failed !, not support type %d", DEV_ALLOC_TYPE_CMA);
        return RET_BAD_VALUE;
    }
    // The kernel refuses the request unless the fd field is zero on entry, which the empty
    // initializer ensures.
    struct dma_heap_allocation_data data = {};
    data.len = req->size;
    data.fd_flags = k_heapFdFlags;
    data.heap_flags = 0;
    if (Sys_Dev_Ioctl(g_heapFd, DMA_HEAP_IOCTL_ALLOC, reinterpret_cast<uintptr_t>(&data)) < 0) {
        LOG_ERR(LOG_OSIF, "Error. ioctl DMA_HEAP_IOCTL_ALLOC failed !");
        return RET_NO_MEMORY;
    }
    s32 fd = static_cast<s32>(data.fd);
    // The new buffer must map; the mapping is not kept (readers map it when they need it), so
    // closing the descriptor frees the memory.
    void *addr = nullptr;
    if (Sys_Dev_Mmap(req->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0, &addr) < 0) {
        LOG_ERR(LOG_OSIF, "Error. Mmap failed");
        Sys_Dev_Close(fd);
        return RET_FAILED;
    }
    Sys_Dev_Munmap(addr, req->size);
    req->fd = fd;
    // Zero means that there is no CPU mapping; the positive descriptor alone identifies the
    // buffer, and Device_Buf_Allocate accepts that.
    req->cpuAddr = 0;
    req->allocKind = DEV_ALLOC_TYPE_DMA_HEAP;
    LOG_DBG(LOG_OSIF, "Alloc buffer handle %d", fd);
    return RET_OK;
}

// Makes a descriptor usable by the CPU and the ISP: it maps the memory, then asks the memory
// device for the physical address. The mapping outlives the call, and Dma_Buf_Heap_Release closes
// the descriptor without unmapping it. The request's output fields are written only when both
// steps succeed.
s32 Dma_Buf_Heap_Import(dev_buf_allocator_t *wrapper, dev_buf_import_req_t *req)
{
    // Descriptor 0 counts as none here, in the release and in the pool's check of a new buffer.
    if (wrapper == nullptr || req == nullptr || req->fd <= 0 || req->size == 0) {
        LOG_ERR(LOG_OSIF, "Invalid input parameters !");
        return RET_BAD_VALUE;
    }
    void *addr = nullptr;
    if (Sys_Dev_Mmap(req->size, PROT_READ | PROT_WRITE, MAP_SHARED, req->fd, 0, &addr) < 0) {
        LOG_ERR(LOG_OSIF, "Error. Mmap failed");
        return RET_FAILED;
    }
    isp_dmabuf_phy_t phy = {};
    phy.fd = static_cast<u32>(req->fd);
    isp_mem_ioctl_t ioc = {ISP_MEM_IOC_DMABUF_MAP, &phy};
    if (Isp_Hw_Mem_Ioctl(&ioc) != RET_OK) {
        LOG_ERR(LOG_OSIF, "Error. Map dma physical address errir.");
        // Without a physical address the import fails as a whole, so the mapping made above is
        // taken back.
        Sys_Dev_Munmap(addr, req->size);
        return RET_FAILED;
    }
    req->cpuAddr = reinterpret_cast<uintptr_t>(addr);
    req->phyAddr = phy.phyAddr;
    req->kernelAddr = phy.kernelAddr;
    // The ISP addresses the buffer by its physical address, so both fields get the same value.
    req->ispAddr = phy.phyAddr;
    req->allocKind = DEV_ALLOC_TYPE_DMA_HEAP;
    LOG_DBG(LOG_OSIF, "fd = %d Import phyAddr 0x%x virtualAddr 0x%x  size = %d", req->fd,
            static_cast<u32>(req->phyAddr), static_cast<u32>(req->cpuAddr), static_cast<s32>(req->size));
    return RET_OK;
}

// Closes the descriptor only; the memory goes back to the heap when no other descriptor or mapping
// still refers to it.
s32 Dma_Buf_Heap_Release(dev_buf_allocator_t *wrapper, dev_buf_release_req_t *req)
{
    if (wrapper == nullptr || req == nullptr || req->fd <= 0) {
        LOG_ERR(LOG_OSIF, "Invalid input parameters !");
        return RET_BAD_VALUE;
    }
    if (Sys_Dev_Close(req->fd) < 0) {
        LOG_ERR(LOG_OSIF, "close fd failed, fd = %d", req->fd);
        return RET_FAILED;
    }
    return RET_OK;
}

// ---- CMA allocator of the ISP memory device ----

s32 Dev_Cma_Alloc(dev_buf_allocator_t *wrapper, dev_buf_alloc_req_t *req)
{
    if (wrapper == nullptr || req == nullptr || req->name == nullptr) {
        LOG_ERR(LOG_OSIF, "Error. Invalid input parameters %p %p", static_cast<void *>(wrapper), static_cast<void *>(req));
        return RET_BAD_VALUE;
    }
    cma_memb_t cma = {};
    // A name longer than the field is cut to fit and still ends in a zero.
    snprintf(cma.name, sizeof cma.name, "%s", req->name);
    cma.size = req->size;
    isp_mem_ioctl_t ioc = {ISP_MEM_IOC_CMA_ALLOC, &cma};
    if (Isp_Hw_Mem_Ioctl(&ioc) != RET_OK) {
        LOG_ERR(LOG_OSIF, "Dev_Cma_Alloc failed");
        return RET_FAILED;
    }
    // A CMA buffer is known by its handle, never by its (shortened, shared) name.
    req->fd = static_cast<s32>(cma.handle);
    // Unlike the dma-heap, the CMA device returns a CPU address with the allocation itself.
    req->cpuAddr = cma.virtAddr;
    // The fd field now holds a device handle, not a file descriptor. The recorded kind must
    // therefore travel with the buffer, so that the release reaches Dev_Cma_Free and does not
    // close an unrelated file.
    req->allocKind = DEV_ALLOC_TYPE_CMA;
    LOG_CFG(LOG_OSIF, "CMA %s Alloc bufHandle(%d) virtualAddr 0x%x ", cma.name, static_cast<s32>(cma.handle),
            static_cast<u32>(cma.virtAddr));
    return RET_OK;
}

s32 Dev_Cma_Import(dev_buf_allocator_t *wrapper, dev_buf_import_req_t *req)
{
    if (wrapper == nullptr || req == nullptr || req->name == nullptr) {
        LOG_ERR(LOG_OSIF, "Error. Invalid input parameters %p %p", static_cast<void *>(wrapper), static_cast<void *>(req));
        return RET_BAD_VALUE;
    }
    cma_memb_t cma = {};
    snprintf(cma.name, sizeof cma.name, "%s", req->name);
    // The caller passes the handle of the earlier allocation in the fd field; it is replaced below
    // by the handle the device reports.
    cma.handle = static_cast<u32>(req->fd);
    cma.size = req->size;
    isp_mem_ioctl_t ioc = {ISP_MEM_IOC_CMA_IMPORT, &cma};
    if (Isp_Hw_Mem_Ioctl(&ioc) != RET_OK) {
        LOG_ERR(LOG_OSIF, "Dev_Cma_Import failed");
        return RET_FAILED;
    }
    req->fd = static_cast<s32>(cma.handle);
    req->cpuAddr = cma.virtAddr;
    req->phyAddr = cma.phyAddr;
    req->kernelAddr = cma.kernelAddr;
    req->ispAddr = cma.phyAddr;
    req->allocKind = DEV_ALLOC_TYPE_CMA;
    return RET_OK;
}

// Gives the buffer back by handle and CPU address. The name is not needed, and the handle is not
// range-checked here but left to the device.
s32 Dev_Cma_Free(dev_buf_allocator_t *wrapper, dev_buf_release_req_t *req)
{
    if (wrapper == nullptr || req == nullptr) {
        LOG_ERR(LOG_OSIF, "Invalid input parameters !");
        return RET_BAD_VALUE;
    }
    cma_memb_t cma = {};
    cma.handle = static_cast<u32>(req->fd);
    cma.virtAddr = req->cpuAddr;
    isp_mem_ioctl_t ioc = {ISP_MEM_IOC_CMA_FREE, &cma};
    if (Isp_Hw_Mem_Ioctl(&ioc) != RET_OK) {
        LOG_ERR(LOG_OSIF, "CMEM_FREE failed");
        return RET_FAILED;
    }
    return RET_OK;
}

// ---- plain memory ----

s32 Dev_SW_Alloc(dev_buf_allocator_t *wrapper, dev_buf_alloc_req_t *req)
{
    if (wrapper == nullptr || req == nullptr || req->name == nullptr) {
        LOG_ERR(LOG_OSIF, "Error. Invalid input parameters");
        return RET_BAD_VALUE;
    }
    // The size is widened before the extra bytes are added, so the sum is formed in size_t. The
    // memory starts out zeroed.
    void *mem = calloc(1, static_cast<size_t>(req->size) + DEV_SW_ALLOC_EXTRA);
    if (mem == nullptr) {
        LOG_ERR(LOG_OSIF, "Error! res = %d", RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    // Plain memory has no descriptor; its CPU address alone identifies it.
    req->fd = -1;
    req->cpuAddr = reinterpret_cast<uintptr_t>(mem);
    req->allocKind = req->allocType;
    LOG_DBG(LOG_OSIF, "SW allocate address 0x%x ", static_cast<u32>(req->cpuAddr));
    return RET_OK;
}

s32 Dev_SW_Import(dev_buf_allocator_t *wrapper, dev_buf_import_req_t *req)
{
    if (wrapper == nullptr || req == nullptr) return RET_BAD_VALUE;
    // Nothing is mapped or looked up: the physical field just repeats the CPU address.
    req->phyAddr = req->cpuAddr;
    req->allocKind = DEV_ALLOC_TYPE_SW;
    return RET_OK;
}

s32 Dev_SW_Release(dev_buf_allocator_t *wrapper, dev_buf_release_req_t *req)
{
    if (wrapper == nullptr || req == nullptr) return RET_BAD_VALUE;
    LOG_DBG(LOG_OSIF, "SW release address 0x%x ", static_cast<u32>(req->cpuAddr));
    // Address zero is accepted and still returns RET_OK.
    if (req->cpuAddr != 0) free(reinterpret_cast<void *>(static_cast<uintptr_t>(req->cpuAddr)));
    return RET_OK;
}

// ---- wrapper ----

dev_allocator_t *Allocator_Of(dev_buf_allocator_t *wrapper, u32 type)
{
    // Null stands both for a type beyond the table and for an allocator that was not available
    // when the table was built, so the callers need only one test.
    return type < DEV_ALLOC_TYPE_NUM ? wrapper->pAllocators[type] : nullptr;
}

// Sends a request to the allocator of its type. A named type gets that allocator or an error, with
// no fallback to another one.
s32 Dev_Buf_Alloc_Wapper(dev_buf_allocator_t *wrapper, dev_buf_alloc_req_t *req)
{
    if (wrapper == nullptr || req == nullptr) return RET_BAD_VALUE;
    dev_allocator_t *alloc = nullptr;
    if (req->allocType != DEV_ALLOC_TYPE_ANY) {
        alloc = Allocator_Of(wrapper, req->allocType);
        if (alloc == nullptr || alloc->Alloc == nullptr) {
            LOG_ERR(LOG_OSIF, "Error!  Allocator not exist %p %p %p", static_cast<void *>(wrapper),
                    static_cast<void *>(req), static_cast<void *>(alloc));
            return RET_BAD_VALUE;
        }
    } else {
        // Goes through the types in ascending order and stops at the first allocator with an
        // allocation function. If that one then fails, its error is returned and the later types
        // are not tried.
        for (u32 t = DEV_ALLOC_TYPE_DMA_HEAP; t < DEV_ALLOC_TYPE_NUM && alloc == nullptr; t++)
            if (wrapper->pAllocators[t] != nullptr && wrapper->pAllocators[t]->Alloc != nullptr)
                alloc = wrapper->pAllocators[t];
        if (alloc == nullptr) {
            // Nothing was allocated: a failure, not a success with an empty buffer.
            LOG_ERR(LOG_OSIF, "Error! No allocator avalibale");
            return RET_NO_DEVICE;
        }
    }
    return alloc->Alloc(wrapper, req);
}

s32 Dev_Buf_Import_Wapper(dev_buf_allocator_t *wrapper, dev_buf_import_req_t *req)
{
    if (wrapper == nullptr || req == nullptr) return RET_BAD_VALUE;
    dev_allocator_t *alloc = Allocator_Of(wrapper, req->allocType);
    if (alloc == nullptr) {
        LOG_ERR(LOG_OSIF, "Error. Allocator not exist %p %p %p", static_cast<void *>(wrapper), static_cast<void *>(req),
                static_cast<void *>(alloc));
        return RET_BAD_VALUE;
    }
    if (alloc->Import == nullptr) {
        // An allocator without an import function is not an error: the caller gets
        // RET_NOTHING_TO_DO and the request stays as it was.
        LOG_WARN(LOG_OSIF, "empty import function !");
        return RET_NOTHING_TO_DO;
    }
    return alloc->Import(wrapper, req);
}

s32 Dev_Buf_Release_Wapper(dev_buf_allocator_t *wrapper, dev_buf_release_req_t *req)
{
    if (wrapper == nullptr || req == nullptr) return RET_BAD_VALUE;
    // The type must be the kind recorded at allocation, because the fd field means a file
    // descriptor for one allocator and a device handle for another.
    dev_allocator_t *alloc = Allocator_Of(wrapper, req->allocType);
    if (alloc == nullptr || alloc->Release == nullptr) {
        LOG_ERR(LOG_OSIF, "Invalid input parameters !");
        return RET_BAD_VALUE;
    }
    return alloc->Release(wrapper, req);
}

// ---- pools ----

// The free count is kept by the main thread (Get) and the result threads (Return) at once.
std::atomic_ref<u32> Free_Count(dev_buf_pool_t *pool)
{
    // The count stays a plain field, so the stream information can be copied as a whole; once the
    // pool is shared, its changes must go through this reference.
    return std::atomic_ref<u32>(pool->streamInfo.freeBufNum);
}

// Gives back the memory behind a record but not the record itself, which the caller frees
// afterwards. A failed release is only logged, and the fields are reset in either case so that
// they no longer name the memory.
void Release_Buffer_Memory(dev_buf_t *buf)
{
    dev_buf_allocator_t *wrapper = Get_Dev_Buf_Ops_Wapper();
    dev_buf_release_req_t rel = {buf->fd, buf->bufAddr, buf->allocKind};
    s32 ret = wrapper != nullptr ? wrapper->Release(wrapper, &rel) : RET_BAD_VALUE;
    if (ret != RET_OK) LOG_WARN(LOG_APP, "Error, buf free failed ! res = %d", ret);
    buf->bufAddr = 0;
    buf->fd = -1;
    buf->state = DEV_BUF_STATE_NEW;
}

// Frees a pool that holds no buffer any more (or only free ones, which are freed first).
void Free_Pool(dev_buf_pool_t **pool)
{
    dev_buf_pool_t *p = *pool;
    // The queue is missing when the acquisition failed while creating it; then only the pool
    // record is freed.
    if (p->pFreeQueue != nullptr) {
        for (void *item = p->pFreeQueue->Pop(p->pFreeQueue); item != nullptr; item = p->pFreeQueue->Pop(p->pFreeQueue)) {
            auto *buf = static_cast<dev_buf_t *>(item);
            Release_Buffer_Memory(buf);
            Mem_OS_Free(&buf);
        }
        Obj_Queue_Destroy(&p->pFreeQueue);
    }
    Mem_OS_Free(pool);
}

// Builds the complete set of buffers or none. The buffers are collected in a local table and enter
// the free queue only when all exist, so a failure can undo the work without touching the queue.
s32 Device_Buf_Allocate(dev_buf_pool_t *pool)
{
    // A pool of zero buffers is an error. The upper limit was already checked by
    // Device_Buf_Mgr_Acquire, which keeps the local table below in range.
    if (pool == nullptr || pool->pFreeQueue == nullptr || pool->streamInfo.maxBufNum == 0) return RET_BAD_VALUE;
    stream_info_t *info = &pool->streamInfo;
    const u32 format = info->format;
    image_size_info_t size = {};
    // The pool sizes every buffer from the width and height rounded up to 32.
    const u32 width = Format_Byte_Align(info->width, DEV_BUF_ALIGN);
    // For example, 1920x1080 becomes 1920x1088: the width is already a multiple of 32, and the
    // height goes up to 34 times 32.
    const u32 height = Format_Byte_Align(info->height, DEV_BUF_ALIGN);
    if (format == IMAGE_FORMAT_YUV444 || format > IMAGE_FORMAT_RAW16 ||
        Format_Calculate_Image_Size(format, width, height, &size) != RET_OK) {
        // The Part's status for this case would count as success; the configuration must fail.
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // The results go into the pool's own copy of the stream information, which each buffer points
    // to; the caller's structure is not changed. The image counts as one plane that covers the
    // whole buffer.
    info->stride = width;
    info->slice = height;
    info->size = size.totalSize;
    info->planeNum = 1;
    info->planeSize[0] = size.totalSize;

    dev_buf_t *bufs[DEV_BUF_POOL_MAX_BUFS] = {};
    s32 status = RET_OK;
    u32 made = 0;
    for (u32 i = 0; i < info->maxBufNum; i++) {
        auto *buf = static_cast<dev_buf_t *>(Mem_OS_Malloc(sizeof(dev_buf_t)));
        if (buf == nullptr) {
            LOG_ERR(LOG_APP, "RET_NO_MEMORY");
            status = RET_NO_MEMORY;
            break;
        }
        memset(buf, 0, sizeof *buf);
        // After the memset the descriptor would be 0; -1 marks the record clearly as having none.
        buf->fd = -1;
        dev_buf_allocator_t *wrapper = Get_Dev_Buf_Ops_Wapper();
        if (wrapper == nullptr) {
            LOG_ERR(LOG_APP, "error! res = %d", RET_BAD_VALUE);
            Mem_OS_Free(&buf);
            status = RET_BAD_VALUE;
            break;
        }
        char name[32];  // "vid_15_31" at most (room for any two numbers); the CMA allocator keeps 9 characters
        snprintf(name, sizeof name, "vid_%u_%u", static_cast<u32>(info->camId), i);
        dev_buf_alloc_req_t req = {};
        req.size = size.totalSize;
        req.flags = DEV_ALLOC_FLAG_DMA_BUF;
        req.name = name;
        req.allocType = DEV_ALLOC_TYPE_DMA_HEAP;
        req.fd = -1;
        s32 ret = wrapper->Alloc(wrapper, &req);
        if (ret != RET_OK) {
            LOG_ERR(LOG_APP, "memory alloc failed ! ret = %d", ret);
            // This record is not in the table yet, so the clean-up loop below would miss it; it
            // has to be freed here.
            Mem_OS_Free(&buf);
            status = ret;
            break;
        }
        // The key holds the camera in its low 16 bits and the stream in its high 16 bits:
        // 0x00020001 gives camera 1 and stream 2.
        buf->camId = static_cast<u16>(pool->key & 0xFFFFu);
        buf->streamId = static_cast<u16>(pool->key >> 16);
        buf->frameNum = 0;
        buf->bufId = i;
        buf->fd = req.fd;
        buf->bufAddr = req.cpuAddr;
        buf->allocKind = req.allocKind;
        // This points into the pool, so a buffer must not be used after its pool is freed. Get and
        // Return also take a null pointer here as a sign of a bad record.
        buf->pStreamInfo = info;
        // Guards against an allocator that reports success but delivers neither a descriptor nor
        // an address. A dma-heap buffer passes by its descriptor, although its address is zero.
        if (buf->fd <= 0 && buf->bufAddr == 0) {
            LOG_ERR(LOG_APP, "stream buffer allocate failed !");
            Mem_OS_Free(&buf);
            status = RET_NO_MEMORY;
            break;
        }
        buf->state = DEV_BUF_STATE_ALLOCATED;
        bufs[made++] = buf;
    }
    if (status != RET_OK) {
        // What was made goes back at once: waiting for buffers that never existed helps nobody.
        for (u32 i = 0; i < made; i++) {
            // Memory first, then the record, since the release reads the descriptor, address and
            // kind from it.
            Release_Buffer_Memory(bufs[i]);
            Mem_OS_Free(&bufs[i]);
        }
        return status;
    }
    for (u32 i = 0; i < made; i++) {
        bufs[i]->state = DEV_BUF_STATE_FREE;
        pool->pFreeQueue->Push(pool->pFreeQueue, bufs[i]);
        // A plain increment is enough here, because the pool has not been handed out and no other
        // thread can reach it.
        info->freeBufNum++;
        LOG_DBG(LOG_APP, "i:%d, pStreamBuf:%p, bufAddr:%p handle %d", i, static_cast<void *>(bufs[i]),
                reinterpret_cast<void *>(static_cast<uintptr_t>(bufs[i]->bufAddr)), bufs[i]->fd);
    }
    LOG_INFO(LOG_APP, "allocate %u(%u) buffers success", info->freeBufNum, info->maxBufNum);
    return RET_OK;
}

}  // namespace

// The first call tries to open the heap and later calls reuse the outcome; null means that this
// process has no usable heap.
dev_allocator_t *Dev_Dma_Heap_Allocator_Get(void)
{
    std::lock_guard<std::mutex> guard(g_allocLock);
    Open_Heap_Locked();
    return g_heapFd >= 0 ? &g_dmaHeapAllocator : nullptr;
}

// Available only while the ISP memory device is open, since the CMA requests go through it.
dev_allocator_t *Dev_Cma_Allocator_Get(void)
{
    return Get_ISP_Mem_Fd() > 0 ? &g_cmaAllocator : nullptr;
}

// Needs no device, so it always returns an allocator.
dev_allocator_t *Dev_SW_Allocator_Get(void)
{
    LOG_DBG(LOG_OSIF, "Dev_SW_Allocator_Get %x  0x%x", static_cast<u32>(reinterpret_cast<uintptr_t>(&g_swAllocator)),
            static_cast<u32>(g_swAllocator.valid));
    return &g_swAllocator;
}

// Builds the allocator table on first use and afterwards returns the same object. An allocator
// that is missing while the table is built stays missing, so the ISP memory device should be open
// before the first call if CMA buffers are wanted.
dev_buf_allocator_t *Get_Dev_Buf_Ops_Wapper(void)
{
    {
        std::lock_guard<std::mutex> guard(g_allocLock);
        if (g_wrapperBuilt) return &dev_buf::g_HwAllocatorWapper;
    }
    // The table is collected with the lock released, because Dev_Dma_Heap_Allocator_Get takes the
    // same lock and std::mutex is not recursive; holding it here would deadlock.
    dev_allocator_t *table[DEV_ALLOC_TYPE_NUM] = {};
    table[DEV_ALLOC_TYPE_DMA_HEAP] = Dev_Dma_Heap_Allocator_Get();
    table[DEV_ALLOC_TYPE_CMA] = Dev_Cma_Allocator_Get();
    table[DEV_ALLOC_TYPE_SW] = Dev_SW_Allocator_Get();
    std::lock_guard<std::mutex> guard(g_allocLock);
    // Two threads may both get this far with a table of their own; the second check lets only the
    // first one fill the wrapper.
    if (!g_wrapperBuilt) {
        // Slot 0 is skipped and stays null, so a direct lookup of type 0 finds no allocator.
        for (u32 t = 1; t < DEV_ALLOC_TYPE_NUM; t++) {
            dev_buf::g_HwAllocatorWapper.pAllocators[t] = table[t];
            LOG_DBG(LOG_OSIF, "0x%x type %d", static_cast<u32>(reinterpret_cast<uintptr_t>(table[t])), t);
        }
        g_wrapperBuilt = true;
    }
    return &dev_buf::g_HwAllocatorWapper;
}

// Returns the shared state to that before first use, so the next request opens the heap and builds
// the table again. Buffers already allocated keep their own descriptors.
void Dev_Buf_Test_Reset(void)
{
    std::lock_guard<std::mutex> guard(g_allocLock);
    if (g_heapFd >= 0) Sys_Dev_Close(g_heapFd);
    g_heapFd = -1;
    g_heapTried = false;
    g_wrapperBuilt = false;
    for (dev_allocator_t *&a : dev_buf::g_HwAllocatorWapper.pAllocators) a = nullptr;
}

// Creates a pool with all its buffers ready in the free queue. The caller's pointer is written
// only on success, and on any failure everything made so far is freed again.
s32 Device_Buf_Mgr_Acquire(const stream_info_t *info, dev_buf_pool_t **pool)
{
    // The limit protects the fixed tables, indexed by buffer number, used while allocating and
    // releasing.
    if (info == nullptr || pool == nullptr || info->maxBufNum > DEV_BUF_POOL_MAX_BUFS) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    auto *p = static_cast<dev_buf_pool_t *>(Mem_OS_Malloc(sizeof(dev_buf_pool_t)));
    if (p == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    memset(p, 0, sizeof *p);
    // The key is taken from the first bytes of the stream information, so the camera and stream
    // ids must stay at its start for the later split to work.
    memcpy(&p->key, info, sizeof p->key);
    p->streamInfo = *info;
    // A count in the caller's structure is ignored; the allocation counts up from zero as it fills
    // the queue.
    p->streamInfo.freeBufNum = 0;
    p->Get = Device_Buf_Get;
    p->Return = Device_Buf_Return;
    p->pFreeQueue = Obj_Queue_Create(1);
    if (p->pFreeQueue == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_NO_MEMORY);
        Free_Pool(&p);
        return RET_NO_MEMORY;
    }
    s32 ret = Device_Buf_Allocate(p);
    if (ret != RET_OK) {
        // Nothing of the failed pool is out: free it directly.
        Free_Pool(&p);
        return ret;
    }
    *pool = p;
    return RET_OK;
}

// Takes a free buffer without waiting. An empty queue gives null and only a debug message, so the
// caller must be ready to go without a buffer. The taker has to give it back through
// Device_Buf_Return, or the release of the pool times out.
dev_buf_t *Device_Buf_Get(dev_buf_pool_t *pool)
{
    if (pool == nullptr || pool->pFreeQueue == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return nullptr;
    }
    auto *buf = static_cast<dev_buf_t *>(pool->pFreeQueue->Pop(pool->pFreeQueue));
    if (buf == nullptr) {
        LOG_DBG(LOG_APP, "Error! res = %d", RET_NOTHING_TO_DO);
        return nullptr;
    }
    if (buf->pStreamInfo != nullptr && buf->state == DEV_BUF_STATE_FREE) {
        // Device_Buf_Return accepts only buffers in this state.
        buf->state = DEV_BUF_STATE_TAKEN;
        Free_Count(pool).fetch_sub(1);
    } else {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
    }
    return buf;
}

s32 Device_Buf_Return(dev_buf_pool_t *pool, dev_buf_t *buf)
{
    // The state test also stops a second return of the same buffer, which would otherwise be
    // queued twice and reach two users.
    if (pool == nullptr || pool->pFreeQueue == nullptr || buf == nullptr || buf->pStreamInfo == nullptr ||
        buf->state != DEV_BUF_STATE_TAKEN) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // The state must change before the push: once queued, another thread may take the buffer at
    // once and expects to find it free.
    buf->state = DEV_BUF_STATE_FREE;
    pool->pFreeQueue->Push(pool->pFreeQueue, buf);
    Free_Count(pool).fetch_add(1);
    return RET_OK;
}

s32 Device_Buf_Mgr_Release(dev_buf_pool_t **pool)
{
    if (pool == nullptr || *pool == nullptr || (*pool)->pFreeQueue == nullptr) {
        LOG_RES_ERR(LOG_APP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    dev_buf_pool_t *p = *pool;
    // The configured number is also the real one, because an allocation that falls short never
    // yields a pool.
    const u32 total = p->streamInfo.maxBufNum;
    u32 checks = 0;
    while (p->pFreeQueue->Length(p->pFreeQueue) < total) {
        // With a limit of 3 there would be three pauses and a fourth look at the queue before
        // giving up. On a timeout nothing has been freed and the caller's pointer is unchanged, so
        // the release can be tried again later.
        if (++checks > DEV_BUF_RELEASE_CHECKS) {
            LOG_ERR(LOG_APP, "RET_TIMED_OUT! buffers: %u / %u", p->pFreeQueue->Length(p->pFreeQueue), total);
            return RET_TIMED_OUT;
        }
        Time_OS_Msleep(DEV_BUF_RELEASE_CHECK_MS);
    }
    dev_buf_t *table[DEV_BUF_POOL_MAX_BUFS] = {};
    s32 status = RET_OK;
    for (void *item = p->pFreeQueue->Pop(p->pFreeQueue); item != nullptr; item = p->pFreeQueue->Pop(p->pFreeQueue)) {
        auto *buf = static_cast<dev_buf_t *>(item);
        // A buffer in the wrong state is still freed; the mismatch only shows in the returned
        // status.
        if (buf->state != DEV_BUF_STATE_FREE) status = RET_BAD_VALUE;
        // Sorting by number makes the loop below free the buffers in ascending order. One with a
        // number out of range or already seen has no slot and is freed straight away, so it isn't
        // part of the logged count.
        if (buf->bufId < DEV_BUF_POOL_MAX_BUFS && table[buf->bufId] == nullptr) {
            table[buf->bufId] = buf;
        } else {
            Release_Buffer_Memory(buf);
            Mem_OS_Free(&buf);
        }
    }
    u32 freed = 0;
    // Iterates by reference, so freeing acts on the table entry itself and not on a copy of the
    // pointer.
    for (dev_buf_t *&buf : table) {
        if (buf == nullptr) continue;
        Release_Buffer_Memory(buf);
        Mem_OS_Free(&buf);
        freed++;
    }
    LOG_INFO(LOG_APP, "Free %u(%u) buffers success", freed, total);
    p->streamInfo.freeBufNum = 0;
    // The queue goes first, because the only pointer to it is inside the pool record freed next.
    Obj_Queue_Destroy(&p->pFreeQueue);
    Mem_OS_Free(pool);
    if (status != RET_OK) LOG_RES_ERR(LOG_APP, status);
    return status;
}
