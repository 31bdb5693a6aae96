#pragma once
// The device layer's buffer pools and allocators: one pool of dma-buf image buffers per video
// stream of a camera device, filled at Configure and handed out one buffer per capture request,
// and the allocator family the pools take their memory from (dma-heap, CMA of the ISP memory
// device, plain memory), reached through the device layer's own allocator wrapper.
#include "context.h"
#include "obj_list.h"
#include "os_types.h"
#include "stream_types.h"

#define DEV_BUF_POOL_MAX_BUFS 32        // buffers of one pool at most
#define DEV_BUF_ALIGN 32                // width and height of a pool buffer are rounded up to this
#define DEV_BUF_RELEASE_CHECKS 200      // a release waits this many checks ...
#define DEV_BUF_RELEASE_CHECK_MS 10     // ... this far apart for every buffer to come back
#define DEV_SW_ALLOC_EXTRA 256          // the plain-memory allocator's margin

enum dev_buf_state_t : u32 {
    DEV_BUF_STATE_NEW = 0,
    DEV_BUF_STATE_ALLOCATED = 1,
    DEV_BUF_STATE_FREE = 2,   // in the free queue
    DEV_BUF_STATE_TAKEN = 3,  // in a request
};

// Allocator types (index into the wrapper's table).
enum dev_alloc_type_t : u32 {
    DEV_ALLOC_TYPE_ANY = 0,  // the first available
    DEV_ALLOC_TYPE_DMA_HEAP = 1,
    DEV_ALLOC_TYPE_CMA = 2,
    DEV_ALLOC_TYPE_SW = 3,
    DEV_ALLOC_TYPE_NUM = 6,
};

#define DEV_ALLOC_FLAG_DMA_BUF 0x1u  // the allocation is a dma-buf

// One buffer of a pool. Its layout is the application-buffer record the camera context reads and
// writes back (camera, stream, frame, index, state, the context's 64-bit word, description, CPU
// address, descriptor, allocation kind).
typedef ctx_app_buf_t dev_buf_t;

typedef struct dev_buf_pool dev_buf_pool_t;
struct dev_buf_pool {
    u32 key;                   // the description's first word: camera and stream index
    stream_info_t streamInfo;  // the configuration's description with stride, slice, size and free count
    obj_queue_t *pFreeQueue;   // free buffers (thread-safe)
    dev_buf_t *(*Get)(dev_buf_pool_t *pool);
    s32 (*Return)(dev_buf_pool_t *pool, dev_buf_t *buf);
};

// Allocation request: filled by the caller, completed by the allocator.
typedef struct dev_buf_alloc_req {
    u32 size;
    u32 flags;         // DEV_ALLOC_FLAG_*
    u64 reserved;
    const char *name;
    u32 allocType;     // dev_alloc_type_t
    s32 fd;            // out: the dma-buf descriptor (the CMA handle for CMA buffers)
    u64 cpuAddr;       // out: the CPU address, 0 for dma-heap buffers
    u32 allocKind;     // out: how the buffer was made (its allocator type)
} dev_buf_alloc_req_t;

typedef struct dev_buf_release_req {
    s32 fd;
    u64 cpuAddr;
    u32 allocType;
} dev_buf_release_req_t;

// Import request (not used by the pools): an existing buffer described for the hardware.
typedef struct dev_buf_import_req {
    u32 allocType;
    s32 fd;              // dma-buf descriptor (dma-heap), descriptor (CMA)
    const char *name;    // CMA buffer name
    u32 size;
    u64 cpuAddr;         // plain memory: the address; out: the CPU address
    u64 phyAddr;         // out
    u64 kernelAddr;      // out
    u64 ispAddr;         // out
    u32 allocKind;       // out
} dev_buf_import_req_t;

typedef struct dev_buf_allocator dev_buf_allocator_t;

typedef struct dev_allocator {
    s32 (*Alloc)(dev_buf_allocator_t *wrapper, dev_buf_alloc_req_t *req);
    s32 (*Import)(dev_buf_allocator_t *wrapper, dev_buf_import_req_t *req);
    s32 (*Release)(dev_buf_allocator_t *wrapper, dev_buf_release_req_t *req);
    u8 valid;
} dev_allocator_t;

struct dev_buf_allocator {
    s32 (*Alloc)(dev_buf_allocator_t *wrapper, dev_buf_alloc_req_t *req);
    s32 (*Import)(dev_buf_allocator_t *wrapper, dev_buf_import_req_t *req);
    s32 (*Release)(dev_buf_allocator_t *wrapper, dev_buf_release_req_t *req);
    dev_allocator_t *pAllocators[DEV_ALLOC_TYPE_NUM];  // by allocator type
};

// Creates and fills the pool of one stream: 0, -22 (bad description, more than 32 buffers, a
// format the pool cannot size), -12, or the allocator's failure (nothing is left allocated).
s32 Device_Buf_Mgr_Acquire(const stream_info_t *info, dev_buf_pool_t **pool);
// Waits (200 x 10 ms) for every buffer, frees them and the pool and clears the pointer; -110
// with "RET_TIMED_OUT! buffers: %u / %u" when a buffer stays out (the pool is kept).
s32 Device_Buf_Mgr_Release(dev_buf_pool_t **pool);
dev_buf_t *Device_Buf_Get(dev_buf_pool_t *pool);
s32 Device_Buf_Return(dev_buf_pool_t *pool, dev_buf_t *buf);

dev_buf_allocator_t *Get_Dev_Buf_Ops_Wapper(void);
dev_allocator_t *Dev_Dma_Heap_Allocator_Get(void);
dev_allocator_t *Dev_Cma_Allocator_Get(void);
dev_allocator_t *Dev_SW_Allocator_Get(void);

// Test only: forgets the wrapper and closes the heap node, so the next use builds them again.
void Dev_Buf_Test_Reset(void);
