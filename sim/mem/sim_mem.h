#pragma once
// The simulated board's memory: ONE address table for every buffer the ISP memory device
// (/dev/ISP-Mem, CMA buffers) and the dma-heaps (dma-bufs) hand out, and for the fixed PL
// windows. Device models resolve the addresses the firmware passes them through here:
//   - VIDIOC_APPLY_CMD's argument, a kernel-side address      -> SIM_MEM_SPACE_KERNEL
//   - a QBUF user pointer, a physical address                  -> SIM_MEM_SPACE_PHYS
//   - ISP-side addresses (copy requests, DMA registers)        -> SIM_MEM_SPACE_ISP
// Tests read and write simulated memory through the same functions.
//
// Address spaces
//   Physical and ISP-side addresses are the same 32-bit values. Buffers are placed first in
//   0x40000000..0x47FFFFFF (where the PC tool reaches ISP memory), then in 0x10000000..0x3EFFFFFF,
//   then in the free gaps above 0x48000000; 4 KiB aligned, with an unmapped 4 KiB gap behind each
//   buffer so an overrun resolves to nothing. A buffer that fits nowhere is refused.
//   Kernel-side addresses are SIM_MEM_KERNEL_BASE | physical: a kernel address passed where a
//   physical one is due (or the reverse) fails to resolve.
//   Reserved windows, never handed out: the CSI register windows 0x14200000..0x143FFFFF, the PC
//   tool's heap window 0x3F000000..0x3FFFFFFF, the ISP register window 0x83C00000..0x83FFFFFF and
//   the fixed PL windows (g_simMemPlWindows), which are backed with zeroed memory on first use.
//
// A range resolves only when it lies wholly inside ONE buffer or PL window; the length given is
// checked against the end of that buffer (its requested size, not a rounded one).
//
// Locking: every function takes the simulation's lock itself (Sim_Mutex(), recursive), so model
// operations (which run with it held) and tests call them alike. A host pointer from
// Sim_Mem_Lookup / Sim_Mem_Resolve stays valid while the buffer lives, i.e. at least while the
// caller keeps holding the lock; code that keeps an address beyond that (a queued user pointer)
// resolves it again when it uses it, and may compare the span's id to see it is the same buffer.
#include <cstddef>
#include <cstdint>

#include "os_types.h"

// Which kind of address is being resolved.
enum sim_mem_space_t : u32 {
    SIM_MEM_SPACE_PHYS = 0,    // physical address (QBUF user pointers, the buffer side of copies)
    SIM_MEM_SPACE_ISP = 1,     // ISP-side address: the same values as physical
    SIM_MEM_SPACE_KERNEL = 2,  // kernel-side address (VIDIOC_APPLY_CMD)
};

// What backs a span.
enum sim_mem_kind_t : u32 {
    SIM_MEM_KIND_CMA = 1,     // a CMA buffer of /dev/ISP-Mem (request 1)
    SIM_MEM_KIND_DMABUF = 2,  // a dma-buf of a dma-heap
    SIM_MEM_KIND_PL = 3,      // a fixed PL window
};

constexpr u64 SIM_MEM_KERNEL_BASE = 0xFFFF000000000000ul;
constexpr u32 SIM_MEM_PAGE = 4096u;

constexpr u64 Sim_Mem_Kernel_Of(u32 phys) { return SIM_MEM_KERNEL_BASE | phys; }

// One fixed window of the address map.
typedef struct sim_mem_window_t {
    u32 first;  // first address
    u32 last;   // last address (inclusive)
    const char *what;
} sim_mem_window_t;

// The fixed PL windows (the internal-buffer layer's fixed addresses: the PL allocator's window
// with the statistics slots at 0x6A000000, the raw area 0x70000000 and the raw-dump addresses of
// the PL buffer rows). Backed on first use; each is one span for the "inside one buffer" rule.
extern const sim_mem_window_t g_simMemPlWindows[];
extern const size_t g_simMemPlWindowCount;
// Register windows and the PC tool's heap window: never backed, never handed out.
extern const sim_mem_window_t g_simMemReservedWindows[];
extern const size_t g_simMemReservedWindowCount;

// Where an address landed.
typedef struct sim_mem_span_t {
    u8 *host;             // host memory at the address
    u64 avail;            // bytes from the address to the end of the buffer (>= the length asked)
    u64 id;               // the buffer's id: never reused within a process (PL windows: fixed ids)
    sim_mem_kind_t kind;
    u32 base;             // physical address of the buffer's first byte
    u32 size;             // the buffer's size in bytes
} sim_mem_span_t;

// Resolves [addr, addr + len) of one address space. len 0 checks the single address.
// 0 and *out filled; -EFAULT when the range is not inside one live buffer or PL window (or the
// simulation is not running); -EINVAL for a bad space or a null out.
s32 Sim_Mem_Lookup(sim_mem_space_t space, u64 addr, u64 len, sim_mem_span_t *out);
// The host pointer of the range, or null (as Sim_Mem_Lookup).
void *Sim_Mem_Resolve(sim_mem_space_t space, u64 addr, u64 len);
// Copies between simulated memory and the caller's memory; 0 or -EFAULT (nothing copied).
s32 Sim_Mem_Read(sim_mem_space_t space, u64 addr, void *dst, u64 len);
// The ISP clock pair of the last VIDIOC_S_PLATFORM_HW_INIT (frame pacing reads it); false while
// none was set. Called under the simulation's lock.
bool Sim_Mem_Isp_Clock(u32 *aclk, u32 *sclk);
s32 Sim_Mem_Write(sim_mem_space_t space, u64 addr, const void *src, u64 len);
// The physical address of a byte of simulated memory as the process sees it: a CMA buffer's CPU
// address, or an address inside a firmware mapping of a dma-buf. 0 and *phys set; -EFAULT.
s32 Sim_Mem_Phys_Of_Host(const void *host, u32 *phys);
