#pragma once
// State shared by the simulated memory's units (address table, /dev/ISP-Mem, dma-heaps).
// Everything here is used with Sim_Mutex() held.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mem/sim_mem.h"
#include "mem/sim_mem_test.h"
#include "sim_node.h"

// One buffer of the address table.
struct sim_mem_buf {
    u64 id = 0;
    sim_mem_kind_t kind = SIM_MEM_KIND_CMA;
    std::string name;  // CMA name, or the heap's node path
    u32 handle = 0;    // CMA handle; dma-buf: request-4 handle while registered, else 0
    u32 phys = 0;
    u32 size = 0;      // bytes asked for
    u8 *host = nullptr;  // the simulation's mapping (a CMA buffer's CPU address too)
    size_t hostLen = 0;  // page-rounded length of that mapping
    // dma-buf only
    s32 fd = -1;         // its descriptor while open
    u32 registrations = 0;
    std::map<void *, u64> maps;  // firmware mappings made through the seam
};

struct sim_mem_state {
    bool running = false;
    std::map<u32, std::unique_ptr<sim_mem_buf>> bufs;  // by physical address
    u32 nextHandle = 1;
    std::vector<u8 *> plHost;  // per PL window: its backing once used
    sim_mem_counts_t counts{};
    std::vector<sim_mem_clock_t> clocks;
    u32 deinits = 0;
    std::vector<u64> deinitTimes;  // monotonic ns of each 0x8001
    std::vector<sim_mem_flush_info_t> flushes;
    std::vector<sim_mem_sync_info_t> syncs;
    std::deque<sim_mem_copy_info_t> copyLog;  // request 3 that copied, the latest kept
    // "isp": {"plPattern": true}: the raw area's 1 MiB chunks get the address pattern when first used.
    bool plPattern = false;
    std::vector<bool> plPatterned;
};

sim_mem_state &Sim_Mem_State(void);

// Places a buffer of size bytes: its physical address, or -ENOMEM (message printed) when it fits
// nowhere. what names the buffer in the message.
s32 Sim_Mem_Place(u64 size, const char *what, u32 *phys);
// A new buffer id (never reused).
u64 Sim_Mem_Next_Id(void);
// Enters a buffer into the table.
sim_mem_buf *Sim_Mem_Insert(std::unique_ptr<sim_mem_buf> buf);
// Drops a buffer: unmaps the simulation's mapping and forgets it.
void Sim_Mem_Erase(sim_mem_buf *buf);
constexpr u64 Sim_Mem_Page_Round(u64 n) { return (n + SIM_MEM_PAGE - 1) / SIM_MEM_PAGE * SIM_MEM_PAGE; }

// Device nodes, registered by the model's start.
s32 Sim_Isp_Mem_Register(void);
s32 Sim_Dma_Heap_Register(void);

// dma-bufs: descriptors the heaps hand out carry this context (their priv is the sim_mem_buf).
const void *Sim_Dma_Buf_Tag(void);
// Drops a dma-buf once no descriptor, mapping or registration keeps it.
void Sim_Dma_Buf_Drop_If_Unused(sim_mem_buf *buf);
