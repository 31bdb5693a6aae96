// The simulated board's address table: placement of CMA buffers and dma-bufs in the 32-bit
// physical space, the fixed PL windows backed on first use, resolution of physical, ISP-side and
// kernel-side addresses to host memory, and the memory model's start, stop and inspection.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "mem/sim_mem_internal.h"
#include "sim_board.h"
#include "sim_core.h"
#include "sim_models.h"

// Owns the table of live buffers and turns simulated addresses into host pointers. An allocator
// asks Sim_Mem_Place for an address, maps its memory and enters the buffer with Sim_Mem_Insert;
// Sim_Mem_Erase undoes both. Resolve, Read and Write go through Sim_Mem_Lookup, which takes the
// lock and lets Lookup_Locked convert the address, try the live buffers and then the PL windows.
// Sim_Mem_Start resets the state and registers the device nodes, and Sim_Mem_Stop releases the
// memory but leaves counts and logs readable.
const sim_mem_window_t g_simMemPlWindows[] = {
    {0x48000000u, 0x6FFFFFFFu, "PL window (PL allocator, base 0x68000000, statistics 0x6A000000)"},
    {0x70000000u, 0x7FFFFFFFu, "PL raw area"},
    {0x80000000u, 0x83BFFFFFu, "PL raw dump 0"},
    {0x98B82000u, 0x9FFFFFFFu, "PL dump area"},
    {0xA0000000u, 0xBFFFFFFFu, "PL raw dump 1"},
    {0xC0000000u, 0xDFFFFFFFu, "PL raw dump 2"},
    {0xE0000000u, 0xFFFFFFFFu, "PL raw dump 3"},
};
const size_t g_simMemPlWindowCount = sizeof g_simMemPlWindows / sizeof g_simMemPlWindows[0];

// Placement avoids these, and Lookup_Locked has no case for them, so an address inside one fails
// with -EFAULT.
const sim_mem_window_t g_simMemReservedWindows[] = {
    {0x14200000u, 0x143FFFFFu, "CSI register windows"},
    {0x3F000000u, 0x3FFFFFFFu, "PC tool heap window"},
    {0x83C00000u, 0x83FFFFFFu, "ISP register window"},
};
const size_t g_simMemReservedWindowCount = sizeof g_simMemReservedWindows / sizeof g_simMemReservedWindows[0];

namespace {

// Where buffers go, in order of preference: [first, end).
struct place_range {
    u64 first;
    u64 end;
};
// The windows cut the second range at 0x14200000 and fill the third except for
// 0x84000000..0x98B81FFF.
constexpr place_range k_placeOrder[] = {
    {0x40000000ull, 0x48000000ull},
    {0x10000000ull, 0x3F000000ull},
    {0x48000000ull, 0x100000000ull},
};

// PL windows take ids 1..N; buffers count on from here.
constexpr u64 k_firstBufId = 0x100;

// Not reset by Sim_Mem_Start, so an id kept from an earlier run does not match a new buffer.
std::atomic<u64> g_nextId{k_firstBufId};

// Address-space footprint of a buffer: its pages and a guard page behind them.
u64 Footprint(u64 size) { return Sim_Mem_Page_Round(size) + SIM_MEM_PAGE; }

bool To_Phys(sim_mem_space_t space, u64 addr, u32 *phys)
{
    switch (space) {
    case SIM_MEM_SPACE_PHYS:
    case SIM_MEM_SPACE_ISP:
        if (addr > 0xFFFFFFFFull) return false;
        break;
    case SIM_MEM_SPACE_KERNEL:
        // The upper half must match in full: 0xFFFF000040000000 becomes 0x40000000, while a plain
        // 0x40000000 fails here.
        if ((addr & 0xFFFFFFFF00000000ull) != SIM_MEM_KERNEL_BASE) return false;
        break;
    default:
        return false;
    }
    *phys = static_cast<u32>(addr & 0xFFFFFFFFull);
    return true;
}

u8 *Pl_Backing(sim_mem_state &s, size_t index)
{
    if (s.plHost.size() != g_simMemPlWindowCount) s.plHost.assign(g_simMemPlWindowCount, nullptr);
    // The mapping is made once and kept until Sim_Mem_Stop; after a failed mmap the entry stays
    // null and the next access tries again.
    if (s.plHost[index] == nullptr) {
        const sim_mem_window_t &w = g_simMemPlWindows[index];
        size_t len = static_cast<size_t>(w.last) - w.first + 1;
        // Reserved, not committed: only the pages used take memory.
        void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            Sim_Print("memory: cannot back %s (%zu bytes): %s", w.what, len, strerror(errno));
            return nullptr;
        }
        s.plHost[index] = static_cast<u8 *>(p);
    }
    return s.plHost[index];
}

constexpr u32 k_plRawArea = 0x70000000u;
constexpr u32 k_patternChunk = 1u << 20;

// The raw area's chunks of [phys, phys + len) not yet used get the address pattern.
void Pattern_Raw_Area(sim_mem_state &s, u8 *base, u32 phys, u64 len)
{
    if (s.plPatterned.empty()) s.plPatterned.assign((0x7FFFFFFFu - k_plRawArea + 1u) / k_patternChunk, false);
    const u64 last = std::min<u64>(u64{phys} + len - 1u, 0x7FFFFFFFu);
    // For example, 8 bytes at 0x700FFFFC end at 0x70100003 and so cover chunks 0 and 1.
    for (u64 c = (phys - k_plRawArea) / k_patternChunk; c <= (last - k_plRawArea) / k_patternChunk; ++c) {
        if (s.plPatterned[c]) continue;
        // Marked so that a later lookup does not overwrite what has been stored in the chunk
        // since.
        s.plPatterned[c] = true;
        const u32 first = k_plRawArea + static_cast<u32>(c) * k_patternChunk;
        u8 *p = base + (first - k_plRawArea);
        for (u32 a = 0; a < k_patternChunk; a += 4u) {
            // The product wraps at 32 bits, and since the multiplier is odd, two addresses of the
            // area never give the same word; a read from the wrong place shows up as a wrong
            // value.
            const u32 word = (first + a) * 0x9E3779B1u;
            memcpy(p + a, &word, 4);
        }
    }
}

s32 Lookup_Locked(sim_mem_space_t space, u64 addr, u64 len, sim_mem_span_t *out)
{
    sim_mem_state &s = Sim_Mem_State();
    u32 phys;
    if (!s.running || !To_Phys(space, addr, &phys)) return -EFAULT;
    // A length of 0 is checked as one byte, so the address itself must still be inside.
    u64 want = len == 0 ? 1 : len;
    // Buffers do not overlap, so the last one starting at or below phys is the only candidate.
    auto it = s.bufs.upper_bound(phys);
    if (it != s.bufs.begin()) {
        sim_mem_buf *b = std::prev(it)->second.get();
        u64 end = static_cast<u64>(b->phys) + b->size;
        if (phys < end) {
            // A range that starts inside but runs over the end is refused, not shortened. A
            // 5000-byte buffer at 0x40000000 ends at 0x40001388, so 4 bytes at 0x40001384 pass and
            // 8 do not.
            if (phys + want > end) return -EFAULT;
            *out = sim_mem_span_t{b->host + (phys - b->phys), end - phys, b->id, b->kind, b->phys, b->size};
            return 0;
        }
    }
    for (size_t i = 0; i < g_simMemPlWindowCount; ++i) {
        const sim_mem_window_t &w = g_simMemPlWindows[i];
        if (phys < w.first || phys > w.last) continue;
        u64 end = static_cast<u64>(w.last) + 1;
        if (phys + want > end) return -EFAULT;
        u8 *base = Pl_Backing(s, i);
        if (base == nullptr) return -EFAULT;
        if (s.plPattern && w.first == k_plRawArea) Pattern_Raw_Area(s, base, phys, want);
        *out = sim_mem_span_t{base + (phys - w.first), end - phys, i + 1, SIM_MEM_KIND_PL, w.first,
                              static_cast<u32>(end - w.first)};
        return 0;
    }
    return -EFAULT;
}

}  // namespace

sim_mem_state &Sim_Mem_State(void)
{
    // Never deleted, so it stays usable while static objects are destroyed at process exit.
    static auto *state = new sim_mem_state;
    return *state;
}

u64 Sim_Mem_Next_Id(void) { return g_nextId++; }

// First fit over the ranges of k_placeOrder: walks the sorted taken regions and returns the lowest
// gap that holds the buffer and its guard page. The address is not reserved; the caller must
// insert the buffer before the next placement, under the same hold of the lock.
s32 Sim_Mem_Place(u64 size, const char *what, u32 *phys)
{
    sim_mem_state &s = Sim_Mem_State();
    // Everything a buffer may not overlap, sorted: windows and the live buffers' footprints.
    std::vector<place_range> taken;
    for (size_t i = 0; i < g_simMemReservedWindowCount; ++i)
        taken.push_back({g_simMemReservedWindows[i].first, g_simMemReservedWindows[i].last + 1ull});
    // Widened to 64 bits, because the last window ends at 0xFFFFFFFF and its end would otherwise
    // wrap to 0.
    for (size_t i = 0; i < g_simMemPlWindowCount; ++i)
        taken.push_back({g_simMemPlWindows[i].first, g_simMemPlWindows[i].last + 1ull});
    for (auto &[addr, buf] : s.bufs) taken.push_back({addr, addr + Footprint(buf->size)});
    std::sort(taken.begin(), taken.end(), [](const place_range &a, const place_range &b) { return a.first < b.first; });
    // 5000 bytes need 8192 for the pages plus 4096 for the guard, so with an empty table the first
    // such buffer gets 0x40000000 and the next 0x40003000.
    u64 need = Footprint(size);
    for (const place_range &r : k_placeOrder) {
        u64 pos = r.first;
        for (const place_range &t : taken) {
            if (t.end <= pos) continue;
            if (t.first >= r.end) break;
            if (t.first >= pos && t.first - pos >= need) break;
            // The gap before t is too small, or pos lies within t, so go on behind it. Every bound
            // is page-aligned, and pos stays so too.
            pos = std::max(pos, t.end);
        }
        // pos may have moved beyond the range; testing that first keeps the unsigned subtraction
        // from wrapping.
        if (pos < r.end && r.end - pos >= need) {
            *phys = static_cast<u32>(pos);
            return 0;
        }
    }
    Sim_Print("memory: no room for %s of %llu bytes in the physical address space", what,
              static_cast<unsigned long long>(size));
    return -ENOMEM;
}

sim_mem_buf *Sim_Mem_Insert(std::unique_ptr<sim_mem_buf> buf)
{
    sim_mem_buf *raw = buf.get();
    Sim_Mem_State().bufs[raw->phys] = std::move(buf);
    return raw;
}

void Sim_Mem_Erase(sim_mem_buf *buf)
{
    if (buf->host) munmap(buf->host, buf->hostLen);
    // This destroys the buffer, so it comes after the unmap, which needs its fields, and buf must
    // not be used afterwards.
    Sim_Mem_State().bufs.erase(buf->phys);
}

// ---- Lookup API ----

s32 Sim_Mem_Lookup(sim_mem_space_t space, u64 addr, u64 len, sim_mem_span_t *out)
{
    if (out == nullptr || space > SIM_MEM_SPACE_KERNEL) return -EINVAL;
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    return Lookup_Locked(space, addr, len, out);
}

void *Sim_Mem_Resolve(sim_mem_space_t space, u64 addr, u64 len)
{
    sim_mem_span_t span;
    return Sim_Mem_Lookup(space, addr, len, &span) == 0 ? span.host : nullptr;
}

s32 Sim_Mem_Read(sim_mem_space_t space, u64 addr, void *dst, u64 len)
{
    if (dst == nullptr && len > 0) return -EFAULT;
    // Held over the lookup and the copy, so the buffer cannot be erased in between; Sim_Mem_Lookup
    // takes the recursive lock again.
    sim_lock_guard_t lock(Sim_Mutex());
    sim_mem_span_t span;
    s32 rc = Sim_Mem_Lookup(space, addr, len, &span);
    if (rc == 0 && len > 0) memcpy(dst, span.host, len);
    return rc;
}

s32 Sim_Mem_Write(sim_mem_space_t space, u64 addr, const void *src, u64 len)
{
    if (src == nullptr && len > 0) return -EFAULT;
    sim_lock_guard_t lock(Sim_Mutex());
    sim_mem_span_t span;
    s32 rc = Sim_Mem_Lookup(space, addr, len, &span);
    if (rc == 0 && len > 0) memcpy(span.host, src, len);
    return rc;
}

s32 Sim_Mem_Phys_Of_Host(const void *host, u32 *phys)
{
    if (host == nullptr || phys == nullptr) return -EFAULT;
    sim_lock_guard_t lock(Sim_Mutex());
    const u8 *p = static_cast<const u8 *>(host);
    for (auto &[addr, buf] : Sim_Mem_State().bufs) {
        // Compared with the requested size, so the padding up to the page end belongs to no
        // address.
        if (buf->host && p >= buf->host && p < buf->host + buf->size) {
            *phys = addr + static_cast<u32>(p - buf->host);
            return 0;
        }
        for (auto &[mapAddr, mapLen] : buf->maps) {
            const u8 *m = static_cast<const u8 *>(mapAddr);
            if (p >= m && p < m + std::min<u64>(mapLen, buf->size)) {
                *phys = addr + static_cast<u32>(p - m);
                return 0;
            }
        }
    }
    return -EFAULT;
}

// ---- Model start and stop ----

s32 Sim_Mem_Start(const sim_board_t *board)
{
    sim_mem_state &s = Sim_Mem_State();
    s.nextHandle = 1;
    s.counts = sim_mem_counts_t{};
    s.clocks.clear();
    s.deinits = 0;
    s.deinitTimes.clear();
    s.flushes.clear();
    s.syncs.clear();
    s.copyLog.clear();
    s.plPattern = false;
    // Windows backed again after a stop are zeroed; without this, chunks marked earlier would not
    // get their pattern again.
    s.plPatterned.clear();
    const cJSON *pattern = board->isp != nullptr ? cJSON_GetObjectItemCaseSensitive(board->isp.get(), "plPattern") : nullptr;
    if (pattern != nullptr) {
        if (!cJSON_IsBool(pattern)) {
            Sim_Print("board %s: isp.plPattern must be true or false", board->source.c_str());
            return -EINVAL;
        }
        s.plPattern = cJSON_IsTrue(pattern);
    }
    s.running = true;
    // A board may leave out either device; the PL windows resolve all the same.
    if (!board->noIspMem) {
        s32 rc = Sim_Isp_Mem_Register();
        if (rc < 0) return rc;
    }
    if (!board->noDmaHeap) {
        s32 rc = Sim_Dma_Heap_Register();
        if (rc < 0) return rc;
    }
    return 0;
}

void Sim_Mem_Stop(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    sim_mem_state &s = Sim_Mem_State();
    for (auto &[addr, buf] : s.bufs) {
        if (buf->kind == SIM_MEM_KIND_CMA)
            Sim_Print("memory: CMA buffer \"%s\" (0x%08x, %u bytes) still allocated at reset", buf->name.c_str(), addr,
                      buf->size);
        // Clearing the table frees only the structs, so each mapping is undone first.
        if (buf->host) munmap(buf->host, buf->hostLen);
    }
    s.bufs.clear();
    for (size_t i = 0; i < s.plHost.size(); ++i) {
        if (s.plHost[i] == nullptr) continue;
        munmap(s.plHost[i], static_cast<size_t>(g_simMemPlWindows[i].last) - g_simMemPlWindows[i].first + 1);
        // A null entry makes Pl_Backing map fresh zeroed memory after the next start.
        s.plHost[i] = nullptr;
    }
    s.running = false;
}

// ---- Inspection ----

std::vector<sim_mem_alloc_info_t> Sim_Test_Mem_Allocations(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    std::vector<sim_mem_alloc_info_t> out;
    for (auto &[addr, b] : Sim_Mem_State().bufs) {
        u32 maps = static_cast<u32>(b->maps.size());
        // The host address is given for CMA buffers alone; a dma-buf's mappings come from
        // Sim_Test_Mem_Mappings.
        out.push_back(sim_mem_alloc_info_t{b->id, b->kind, b->name, b->handle, addr, Sim_Mem_Kernel_Of(addr), b->size,
                                           b->kind == SIM_MEM_KIND_CMA ? b->host : nullptr, b->fd, maps,
                                           b->registrations});
    }
    return out;
}

std::vector<sim_mem_map_info_t> Sim_Test_Mem_Mappings(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    std::vector<sim_mem_map_info_t> out;
    for (auto &[addr, b] : Sim_Mem_State().bufs)
        for (auto &[mapAddr, len] : b->maps) out.push_back(sim_mem_map_info_t{mapAddr, len, b->id});
    return out;
}

sim_mem_counts_t Sim_Test_Mem_Counts(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Mem_State().counts;
}

std::vector<sim_mem_clock_t> Sim_Test_Mem_Clock_Requests(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Mem_State().clocks;
}

u32 Sim_Test_Mem_Deinit_Requests(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Mem_State().deinits;
}

std::vector<u64> Sim_Test_Mem_Deinit_Times(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Mem_State().deinitTimes;
}

bool Sim_Mem_Isp_Clock(u32 *aclk, u32 *sclk)
{
    // Takes no lock itself. The latest request wins, either pointer may be null, and nothing is
    // written when none was made.
    const std::vector<sim_mem_clock_t> &c = Sim_Mem_State().clocks;
    if (c.empty()) return false;
    if (aclk != nullptr) *aclk = c.back().aclk;
    if (sclk != nullptr) *sclk = c.back().sclk;
    return true;
}

std::vector<sim_mem_copy_info_t> Sim_Test_Mem_Copies(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &log = Sim_Mem_State().copyLog;
    // Oldest first, at most the 4096 entries that Copy keeps.
    return {log.begin(), log.end()};
}

std::vector<sim_mem_flush_info_t> Sim_Test_Mem_Flushes(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return Sim_Mem_State().flushes;
}

std::vector<sim_mem_sync_info_t> Sim_Test_Mem_Syncs(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    // In order of arrival since the last Sim_Mem_Start; unlike the copy log, this one is not
    // trimmed.
    return Sim_Mem_State().syncs;
}
