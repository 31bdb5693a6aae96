#pragma once
// Test interface of the simulated memory (/dev/ISP-Mem and the dma-heaps): what is live, what
// was asked. Reading and writing memory by address goes through sim_mem.h.
// Board fault options of this model (board file "faults" object):
//   "noIspMem": true   the board has no /dev/ISP-Mem
//   "noDmaHeap": true  the board has no /dev/dma_heap/ nodes (linux,cma, system, system-uncached)
// and of its "isp" object:
//   "plPattern": true  the PL raw area reads Sim_Mem_Pl_Pattern where nothing wrote it
// A refused allocation comes from the core's n-th-call faults: Sim_Test_Fail_Ioctl with
// ISP_MEM_IOC_CMA_ALLOC or DMA_HEAP_IOCTL_ALLOC.
// For tests only; the firmware never includes it.
#include <string>
#include <vector>

#include "mem/sim_mem.h"

// One live buffer.
typedef struct sim_mem_alloc_info_t {
    u64 id;
    sim_mem_kind_t kind;
    std::string name;   // CMA: the name the device stored; dma-buf: the heap's node path
    u32 handle;         // CMA: its handle; dma-buf: the request-4 handle (0 when not registered)
    u32 phys;           // physical = ISP-side address
    u64 kernel;         // kernel-side address
    u32 size;           // bytes asked for
    void *cpu;          // CMA: the mapping the device made in the process; dma-buf: null
    s32 fd;             // dma-buf: its descriptor while open, else -1
    u32 mappings;       // dma-buf: live mappings made through the seam
    u32 registrations;  // dma-buf: request-4 registrations not yet released
} sim_mem_alloc_info_t;

// One live mapping of a dma-buf made through the seam.
typedef struct sim_mem_map_info_t {
    void *addr;
    u64 len;
    u64 allocId;
} sim_mem_map_info_t;

// Counts since the model started.
typedef struct sim_mem_counts_t {
    u32 cmaAllocs;     // request 1 that allocated
    u32 cmaFrees;      // request 2 that freed
    u32 cmaLookups;    // request 6 that found a buffer
    u32 dmaBufAllocs;  // DMA_HEAP_IOCTL_ALLOC that allocated
    u32 dmaBufMaps;    // request 4 that registered
    u32 dmaBufUnmaps;  // request 5 that released
    u32 copies;        // request 3 that copied
    u64 copyBytes;
    u32 flushes;       // request 7 accepted
    u32 syncs;         // DMA_BUF_IOCTL_SYNC accepted
    u32 refused;       // requests the model refused (any of the above)
} sim_mem_counts_t;

typedef struct sim_mem_clock_t {
    u32 aclk;
    u32 sclk;
    u64 atNs;  // monotonic time of the request
} sim_mem_clock_t;

typedef struct sim_mem_flush_info_t {
    u32 tag;  // the u32 at byte 12 of the record
    u32 isp;
    u32 len;
} sim_mem_flush_info_t;

typedef struct sim_mem_sync_info_t {
    u64 allocId;
    u64 flags;  // DMA_BUF_SYNC_* as given
} sim_mem_sync_info_t;

// One copy (request 3) the device made.
typedef struct sim_mem_copy_info_t {
    u32 ispAddr;
    u64 bufAddr;
    u32 len;
    u32 dirt;  // ISP_MEM_XDMA_ISP_TO_BUF or ISP_MEM_XDMA_BUF_TO_ISP
} sim_mem_copy_info_t;

// The byte the "isp": {"plPattern": true} option gives the raw area (0x70000000-0x7FFFFFFF) at
// a physical address before anything writes it: byte (addr & 3) of the little-endian word
// (addr & ~3) * 0x9E3779B1.
constexpr u8 Sim_Mem_Pl_Pattern(u32 addr)
{
    return static_cast<u8>(((addr & ~3u) * 0x9E3779B1u) >> (8u * (addr & 3u)));
}

// Live buffers in physical-address order.
std::vector<sim_mem_alloc_info_t> Sim_Test_Mem_Allocations(void);
std::vector<sim_mem_map_info_t> Sim_Test_Mem_Mappings(void);
sim_mem_counts_t Sim_Test_Mem_Counts(void);
// VIDIOC_S_PLATFORM_HW_INIT requests in order, and the count of 0x8001 requests.
std::vector<sim_mem_clock_t> Sim_Test_Mem_Clock_Requests(void);
u32 Sim_Test_Mem_Deinit_Requests(void);
// Monotonic times (ns) of the 0x8001 requests, in order.
std::vector<u64> Sim_Test_Mem_Deinit_Times(void);
std::vector<sim_mem_flush_info_t> Sim_Test_Mem_Flushes(void);
// The copies made, oldest first (the latest 4,096).
std::vector<sim_mem_copy_info_t> Sim_Test_Mem_Copies(void);
std::vector<sim_mem_sync_info_t> Sim_Test_Mem_Syncs(void);
