// The allocator wrapper: dispatches Alloc, Import and Release to the allocator of a type.
#include "isp_hw_buf_allocator.h"

#include <mutex>

#include "isp_dma_hw_intf.h"
#include "log.h"

// Gives the process one allocator wrapper and routes each buffer request to the allocator that
// serves its type. The first Get_Hw_Buf_Ops_Wapper call fills the operations and the allocator
// table under a lock, and later calls return the same object. Alloc and Import pick the table slot
// from the request, while Release picks it from the buffer itself. The lock covers building and
// resetting only, so requests run through the wrapper without it.
hw_buf_allocator_t g_HwAllocatorWapper;

namespace {

std::mutex g_wrapperLock;
bool g_wrapperBuilt = false;

// The allocator of a type, when present.
hw_allocator_t *Allocator_Of(hw_buf_allocator_t *thiz, u32 type)
{
    // The type comes straight from a request or a buffer and indexes a table of 6, so 6 and above
    // must stop here.
    if (type >= HW_ALLOCATOR_NUM) return nullptr;
    hw_allocator_t *a = thiz->pAllocator[type];
    return a != nullptr && a->valid ? a : nullptr;
}

}  // namespace

// Defined with the dma-heap allocator: closes the heap node and forgets it was tried.
void Dma_Heap_Allocator_Test_Reset(void);

hw_buf_allocator_t *Get_Hw_Buf_Ops_Wapper(void)
{
    std::lock_guard<std::mutex> guard(g_wrapperLock);
    if (!g_wrapperBuilt) {
        g_HwAllocatorWapper = hw_buf_allocator_t{};
        g_HwAllocatorWapper.Alloc = Hw_Buf_Alloc_Wapper;
        g_HwAllocatorWapper.Import = Hw_Buf_Import_Wapper;
        g_HwAllocatorWapper.Release = Hw_Buf_Release_Wapper;
        // A getter that finds no device leaves its slot null. The wrapper still counts as built,
        // so that slot stays empty until Isp_Hw_Buf_Test_Reset.
        g_HwAllocatorWapper.pAllocator[HW_ALLOC_TYPE_DMA_HEAP] = Dma_Heap_Allocator_Get();
        g_HwAllocatorWapper.pAllocator[HW_ALLOC_TYPE_CMA] = Cma_Allocator_Get();
        g_wrapperBuilt = true;
    }
    return &g_HwAllocatorWapper;
}

s32 Hw_Buf_Alloc_Wapper(hw_buf_allocator_t *thiz, hw_buf_alloc_req_t *pReq)
{
    if (thiz == nullptr || pReq == nullptr) {
        LOG_ERR(LOG_OSIF, "Invalid input parameters !");
        return RET_BAD_VALUE;
    }
    hw_allocator_t *allocator = nullptr;
    if (pReq->allocType != HW_ALLOC_TYPE_ANY) {
        allocator = Allocator_Of(thiz, pReq->allocType);
        if (allocator == nullptr || allocator->Alloc == nullptr) {
            LOG_ERR(LOG_OSIF, "Error!  Allocator not exist %p %p %p", static_cast<void *>(thiz),
                    static_cast<void *>(pReq), static_cast<void *>(allocator));
            return RET_BAD_VALUE;
        }
    } else {
        // Starts at 1 because 0 means any type. With slot 1 null and slot 2 valid, t=1 finds
        // nothing, t=2 takes the CMA allocator and the loop ends. If the chosen allocator then
        // fails, no other one is tried.
        for (u32 t = 1; t < HW_ALLOCATOR_NUM && allocator == nullptr; t++) allocator = Allocator_Of(thiz, t);
        if (allocator == nullptr || allocator->Alloc == nullptr) {
            // Nothing was allocated: say so instead of reporting success.
            LOG_ERR(LOG_OSIF, "Error! No allocator avalibale");
            return RET_NO_DEVICE;
        }
    }
    return allocator->Alloc(thiz, pReq);
}

s32 Hw_Buf_Import_Wapper(hw_buf_allocator_t *thiz, hw_buf_import_req_t *pReq)
{
    if (thiz == nullptr || pReq == nullptr) {
        LOG_ERR(LOG_OSIF, "Invalid input parameters !");
        return RET_BAD_VALUE;
    }
    // Type 0 is not resolved for imports: the caller names the allocator of its descriptor.
    hw_allocator_t *allocator = pReq->allocType == HW_ALLOC_TYPE_ANY ? nullptr : Allocator_Of(thiz, pReq->allocType);
    if (allocator == nullptr) {
        LOG_ERR(LOG_OSIF, "Error. Allocator not exist %p %p %p", static_cast<void *>(thiz), static_cast<void *>(pReq),
                static_cast<void *>(allocator));
        return RET_BAD_VALUE;
    }
    // An allocator without an Import operation counts as success, and pHwBuf is left untouched.
    if (allocator->Import == nullptr) return RET_OK;
    return allocator->Import(thiz, pReq);
}

s32 Hw_Buf_Release_Wapper(hw_buf_allocator_t *thiz, hw_buf_release_req_t *pReq)
{
    hw_allocator_t *allocator = nullptr;
    // A zeroed hw_buf_t has type 0, whose slot is empty, so releasing a buffer that was never
    // allocated gives RET_BAD_VALUE.
    if (thiz != nullptr && pReq != nullptr && pReq->pHwBuf != nullptr)
        allocator = Allocator_Of(thiz, pReq->pHwBuf->allocType);
    if (allocator == nullptr || allocator->Release == nullptr) {
        LOG_ERR(LOG_OSIF, "Invalid input parameters !");
        return RET_BAD_VALUE;
    }
    return allocator->Release(thiz, pReq);
}

void Isp_Hw_Buf_Test_Reset(void)
{
    // Held to the end, so no other thread can rebuild the wrapper before both descriptors are
    // reset.
    std::lock_guard<std::mutex> guard(g_wrapperLock);
    g_HwAllocatorWapper = hw_buf_allocator_t{};
    g_wrapperBuilt = false;
    Dma_Heap_Allocator_Test_Reset();
    Isp_Mem_Fd_Test_Reset();
}
