// The CMA allocator: named, physically contiguous buffers of the ISP memory device.
#include <cstring>

#include "isp_dma_hw_intf.h"
#include "isp_hw_buf_allocator.h"
#include "log.h"
#include "os_utils.h"

namespace {

// Gets named buffers from the ISP memory device by filling in a cma_memb_t record and reading the
// addresses back from it. For an allocated buffer the record lives on the heap and hangs on pCma,
// because the free request needs it again; release gives back the memory first and then the
// record. An import needs its record only during the call and keeps it on the stack. The function
// table is handed out only if the device can be opened.
hw_allocator_t g_cmaAllocator = {Cma_Buf_Heap_Alloc, Cma_Buf_Heap_Import, Cma_Buf_Heap_Release, 1};

// Copies a name into a record, cut to the device's 9 characters.
void Set_Name(cma_memb_t *rec, const char *name)
{
    // strncpy writes no terminator when the name uses up the whole count, so any bytes behind it
    // must already be zero.
    memset(rec->name, 0, sizeof rec->name);
    strncpy(rec->name, name, ISP_MEM_CMA_NAME_MAX);
}

}  // namespace

hw_allocator_t *Cma_Allocator_Get(void) { return Get_ISP_Mem_Fd() >= 0 ? &g_cmaAllocator : nullptr; }

s32 Cma_Buf_Heap_Alloc(hw_buf_allocator_t *pWrapper, hw_buf_alloc_req_t *pReq)
{
    cma_memb_t *rec = nullptr;
    // rec stays null both for a bad argument and for a failed allocation, so the one check below
    // covers both, and both return RET_BAD_VALUE.
    if (pWrapper != nullptr && pReq != nullptr && pReq->pName != nullptr && pReq->pHwBuf != nullptr)
        rec = static_cast<cma_memb_t *>(Mem_OS_Malloc(sizeof(cma_memb_t)));
    if (rec == nullptr) {
        LOG_ERR(LOG_OSIF, "Error. Invalid input parameters %p %p %p", static_cast<void *>(pWrapper),
                static_cast<void *>(pReq), static_cast<void *>(rec));
        return RET_BAD_VALUE;
    }
    Set_Name(rec, pReq->pName);
    rec->size = pReq->size;
    if (Isp_Cma_Alloc(rec) != RET_OK) {
        // The record has no owner yet, and the caller's buffer has not been written at this point.
        Mem_OS_Free(&rec);
        return RET_FAILED;
    }
    hw_buf_t *buf = pReq->pHwBuf;
    buf->allocType = HW_ALLOC_TYPE_CMA;
    // These buffers have no descriptor of their own; they are released through the record.
    buf->fd = -1;
    buf->size = pReq->size;
    buf->virtAddr = rec->virtAddr;
    buf->phyAddr = rec->phyAddr;
    // Ownership of the record passes to the buffer here, until Cma_Buf_Heap_Release frees it.
    buf->pCma = rec;
    buf->kernelAddr = rec->kernelAddr;
    buf->ispAddr = rec->phyAddr;
    LOG_DBG(LOG_OSIF, "CMA Alloc name %s, phyAddr 0x%x virtualAddr 0x%x kernelAddr 0x%x, ispAddr 0x%x", rec->name,
            static_cast<u32>(buf->phyAddr), static_cast<u32>(buf->virtAddr), static_cast<u32>(buf->kernelAddr),
            static_cast<u32>(buf->ispAddr));
    return RET_OK;
}

s32 Cma_Buf_Heap_Import(hw_buf_allocator_t *pWrapper, hw_buf_import_req_t *pReq)
{
    if (pWrapper == nullptr || pReq == nullptr || pReq->pName == nullptr || pReq->pHwBuf == nullptr) {
        LOG_ERR(LOG_FW, "Error. Invalid input parameters %p %p", static_cast<void *>(pWrapper),
                static_cast<const void *>(pReq ? pReq->pName : nullptr));
        return RET_BAD_VALUE;
    }
    cma_memb_t rec = {};
    Set_Name(&rec, pReq->pName);
    // The caller's fd goes in as the handle. After the request the field is read again for
    // bufHandle, while buf->fd keeps the number passed in.
    rec.handle = static_cast<u32>(pReq->fd);
    rec.size = pReq->size;
    isp_mem_ioctl_t req = {ISP_MEM_IOC_CMA_IMPORT, &rec};
    if (Isp_Hw_Mem_Ioctl(&req) != RET_OK) {
        LOG_ERR(LOG_FW, "Dev_Cma_Alloc failed");
        return RET_FAILED;
    }
    hw_buf_t *buf = pReq->pHwBuf;
    buf->allocType = HW_ALLOC_TYPE_CMA;
    buf->fd = pReq->fd;
    buf->size = pReq->size;
    buf->virtAddr = rec.virtAddr;
    buf->phyAddr = rec.phyAddr;
    buf->bufHandle = rec.handle;
    buf->pCma = nullptr;  // not ours to free: Release refuses it
    buf->kernelAddr = rec.kernelAddr;
    buf->ispAddr = rec.phyAddr;
    LOG_DBG(LOG_FW, "CMA Import name %s, phyAddr 0x%x virtualAddr 0x%x kernelAddr 0x%x bufHandle 0x%x", rec.name,
            static_cast<u32>(buf->phyAddr), static_cast<u32>(buf->virtAddr), static_cast<u32>(buf->kernelAddr),
            rec.handle);
    return RET_OK;
}

s32 Cma_Buf_Heap_Release(hw_buf_allocator_t *pWrapper, hw_buf_release_req_t *pReq)
{
    hw_buf_t *buf = pReq ? pReq->pHwBuf : nullptr;
    if (pWrapper == nullptr || buf == nullptr || buf->pCma == nullptr) {
        LOG_ERR(LOG_OSIF, "Invalid input parameters %p %p %p !", static_cast<void *>(pWrapper),
                static_cast<void *>(pReq), static_cast<void *>(buf));
        return RET_BAD_VALUE;
    }
    // Logged before the free, since the name is read from the record.
    LOG_DBG(LOG_OSIF, "CMA Release name %s, phyAddr 0x%x virtualAddr 0x%x", buf->pCma->name,
            static_cast<u32>(buf->phyAddr), static_cast<u32>(buf->virtAddr));
    s32 rc = Isp_Cma_Free(buf->pCma);
    // The record is freed only once the device has accepted the request. After a failure the
    // buffer still holds it, so the release can be tried again.
    if (rc == RET_OK) Mem_OS_Free(&buf->pCma);
    return rc;
}
