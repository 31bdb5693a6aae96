#pragma once
// Hardware buffers: every buffer the ISP reads or writes is a hw_buf_t made by one of two
// allocators, reached through one wrapper that dispatches by allocator type:
//   1 dma-heap: a dma-buf of /dev/dma_heap/linux,cma, registered with /dev/ISP-Mem (request 4);
//   2 CMA: a named CMA buffer of /dev/ISP-Mem (request 1).
#include "isp_uapi.h"
#include "os_types.h"

enum hw_alloc_type_t : u32 {
    HW_ALLOC_TYPE_ANY = 0,  // Alloc: the first allocator present
    HW_ALLOC_TYPE_DMA_HEAP = 1,
    HW_ALLOC_TYPE_CMA = 2,
};
#define HW_ALLOCATOR_NUM 6
#define HW_BUF_FLAG_DMA_HEAP_TRIED 0x1u  // set by every dma-heap allocation attempt

typedef struct hw_buf {
    u32 allocType;     // hw_alloc_type_t
    s32 fd;            // dma-buf descriptor; -1 for CMA buffers
    u32 size;          // bytes
    u64 virtAddr;      // CPU address: the buffer mapped into the process
    u64 phyAddr;
    u32 flags;         // HW_BUF_FLAG_*
    u32 bufHandle;     // /dev/ISP-Mem's handle of a dma-buf (request 4)
    cma_memb_t *pCma;  // the CMA record of an allocated CMA buffer; none for imports
    u64 kernelAddr;    // kernel-side address: what VIDIOC_APPLY_CMD takes
    u64 ispAddr;       // what the ISP uses; equal to the physical address
} hw_buf_t;

typedef struct hw_buf_alloc_req {
    u32 size;
    u32 contiguous;   // bit 0 must be set for the dma-heap allocator; every caller passes 1
    u64 reserved;     // 0
    const char *pName;  // at most 9 characters are used
    u32 allocType;    // hw_alloc_type_t; 0 = the first allocator present among types 1 to 5
    hw_buf_t *pHwBuf;
} hw_buf_alloc_req_t;

typedef struct hw_buf_import_req {
    s32 fd;
    const char *pName;
    u64 reserved;  // 0
    u32 size;
    u32 count;     // 1
    u32 allocType;
    hw_buf_t *pHwBuf;
} hw_buf_import_req_t;

typedef struct hw_buf_release_req {
    hw_buf_t *pHwBuf;
    u8 keepFd;  // 1: the dma-buf descriptor belongs to the caller and stays open
} hw_buf_release_req_t;

typedef struct hw_buf_allocator hw_buf_allocator_t;

// One allocator. Its operations get the wrapper and the request.
typedef struct hw_allocator {
    s32 (*Alloc)(hw_buf_allocator_t *pWrapper, hw_buf_alloc_req_t *pReq);
    s32 (*Import)(hw_buf_allocator_t *pWrapper, hw_buf_import_req_t *pReq);
    s32 (*Release)(hw_buf_allocator_t *pWrapper, hw_buf_release_req_t *pReq);
    u8 valid;
} hw_allocator_t;

// The wrapper: the operations, then the allocators by type (0 and 3 to 5 empty).
struct hw_buf_allocator {
    s32 (*Alloc)(hw_buf_allocator_t *thiz, hw_buf_alloc_req_t *pReq);
    s32 (*Import)(hw_buf_allocator_t *thiz, hw_buf_import_req_t *pReq);
    s32 (*Release)(hw_buf_allocator_t *thiz, hw_buf_release_req_t *pReq);
    hw_allocator_t *pAllocator[HW_ALLOCATOR_NUM];
};

extern hw_buf_allocator_t g_HwAllocatorWapper;

// The wrapper, built on first use (slot 1 the dma-heap allocator, slot 2 the CMA allocator, each
// only when its device opened).
hw_buf_allocator_t *Get_Hw_Buf_Ops_Wapper(void);
s32 Hw_Buf_Alloc_Wapper(hw_buf_allocator_t *thiz, hw_buf_alloc_req_t *pReq);
s32 Hw_Buf_Import_Wapper(hw_buf_allocator_t *thiz, hw_buf_import_req_t *pReq);
s32 Hw_Buf_Release_Wapper(hw_buf_allocator_t *thiz, hw_buf_release_req_t *pReq);

// The dma-heap allocator, or none when its heap node cannot be opened (it then stays unavailable).
hw_allocator_t *Dma_Heap_Allocator_Get(void);
s32 Dma_Buf_Heap_Alloc(hw_buf_allocator_t *pWrapper, hw_buf_alloc_req_t *pReq);
s32 Dma_Buf_Heap_Import(hw_buf_allocator_t *pWrapper, hw_buf_import_req_t *pReq);
s32 Dma_Buf_Heap_Release(hw_buf_allocator_t *pWrapper, hw_buf_release_req_t *pReq);

// The CMA allocator, or none while /dev/ISP-Mem cannot be opened.
hw_allocator_t *Cma_Allocator_Get(void);
s32 Cma_Buf_Heap_Alloc(hw_buf_allocator_t *pWrapper, hw_buf_alloc_req_t *pReq);
s32 Cma_Buf_Heap_Import(hw_buf_allocator_t *pWrapper, hw_buf_import_req_t *pReq);
s32 Cma_Buf_Heap_Release(hw_buf_allocator_t *pWrapper, hw_buf_release_req_t *pReq);

// The dma-heaps the platform names; only HEAP_CMA is used.
enum dma_heap_type_t : u32 { DMA_HEAP_SYSTEM = 0, DMA_HEAP_SYSTEM_UNCACHED = 1, DMA_HEAP_CMA = 2, DMA_HEAP_NUM = 3 };
typedef struct dma_heap_info {
    u32 type;
    const char *path;
    s32 fd;  // -1 until opened
} dma_heap_info_t;
extern dma_heap_info_t dma_heap_info[DMA_HEAP_NUM];

// Test only: closes the heap node and /dev/ISP-Mem descriptors and forgets the wrapper and the
// allocators, so the next use builds them again from the board in force. Buffers still
// allocated are not released.
void Isp_Hw_Buf_Test_Reset(void);
