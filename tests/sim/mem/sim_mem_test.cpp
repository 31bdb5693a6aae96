// The simulated memory at the request level: /dev/ISP-Mem's records, the dma-heaps' dma-bufs,
// placement in the physical address space, resolution of every address kind, the "inside one
// buffer" rule, lifetimes, board fault options, the core's n-th-call faults and reset.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/dma-buf.h>
#include <linux/dma-heap.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "isp_uapi.h"
#include "mem/sim_mem.h"
#include "mem/sim_mem_test.h"
#include "sim_test.h"
#include "sys_dev.h"

namespace {

// The end is exclusive: 0x48000000 - 0x40000000 is 0x08000000, or 128 MiB, and the tests compare
// against it with "less than".
constexpr u32 k_pcWindowFirst = 0x40000000u, k_pcWindowEnd = 0x48000000u;

// Shared helpers for the tests. The fixture owns the memory device descriptor and the heap
// descriptors; dma-buf descriptors, buffers and mappings belong to the test that made them.
class SimMem : public ::testing::Test {
protected:
    // Closes what Open and Heap left open and checks each result. A test that closes fd itself
    // must set it back to -1, or the descriptor is closed a second time here.
    void TearDown() override
    {
        if (fd >= 0) {
            EXPECT_EQ(Sys_Dev_Close(fd), 0);
        }
        for (s32 h : heapFds) EXPECT_EQ(Sys_Dev_Close(h), 0);
    }
    // ASSERT_GE returns from the enclosing function and so needs one that returns void; the
    // descriptor is therefore handed over in fd, not as a result.
    void Open()
    {
        fd = Sys_Dev_Open(ISP_MEM_DEV_PATH, O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
    }
    s32 Ioctl(unsigned long request, void *arg) { return Sys_Dev_Ioctl(fd, request, reinterpret_cast<uintptr_t>(arg)); }
    // Returns the record as the request left it, with the addresses and handle filled in. Without
    // rc, success is expected here; a test that wants a refusal passes rc and checks it itself.
    // snprintf truncates and terminates the name, so a malformed name has to be built by hand.
    cma_memb_t Alloc(const char *name, u32 size, s32 *rc = nullptr)
    {
        cma_memb_t rec = {};
        snprintf(rec.name, sizeof rec.name, "%s", name);
        rec.size = size;
        s32 r = Ioctl(ISP_MEM_IOC_CMA_ALLOC, &rec);
        if (rc) {
            *rc = r;
        } else {
            EXPECT_EQ(r, 0) << name;
        }
        return rec;
    }
    // Takes the record by value, so the request works on a copy and the caller can free the same
    // record again to test a stale handle.
    s32 Free(cma_memb_t rec) { return Ioctl(ISP_MEM_IOC_CMA_FREE, &rec); }
    // The ISP side is 32 bits wide and the buffer side 64, which is why a kernel address can be
    // tried only as buf.
    s32 Copy(u32 isp, u64 buf, u32 size, u32 dirt)
    {
        isp_xdma_req_t req = {size, dirt, isp, 0, buf};
        return Ioctl(ISP_MEM_IOC_XDMA, &req);
    }
    // Only a successful open is recorded for TearDown; a refusal goes back to the caller as a
    // negative result.
    s32 Heap(const char *path = ISP_DMA_HEAP_CMA_PATH)
    {
        s32 h = Sys_Dev_Open(path, O_RDONLY | O_CLOEXEC);
        if (h >= 0) heapFds.push_back(h);
        return h;
    }
    // On success the caller owns *dmaFd and must close it, as heapFds doesn't track it. On refusal
    // *dmaFd becomes -1.
    static s32 Heap_Alloc(s32 heap, u64 len, s32 *dmaFd, u32 fdFlags = O_RDWR | O_CLOEXEC, u64 heapFlags = 0)
    {
        struct dma_heap_allocation_data data = {};
        data.len = len;
        data.fd_flags = fdFlags;
        data.heap_flags = heapFlags;
        s32 rc = Sys_Dev_Ioctl(heap, DMA_HEAP_IOCTL_ALLOC, reinterpret_cast<uintptr_t>(&data));
        *dmaFd = rc == 0 ? static_cast<s32>(data.fd) : -1;
        return rc;
    }
    // Byte i is seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17. As 7 is odd, the values repeat
    // only after 256 bytes, and data that lands at a smaller wrong offset shows up as a mismatch.
    static std::vector<u8> Pattern(size_t n, u8 seed)
    {
        std::vector<u8> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(seed + i * 7);
        return v;
    }
    // A failed read is recorded as a test failure, but the caller still gets a vector of n bytes
    // to compare.
    static std::vector<u8> Read(sim_mem_space_t space, u64 addr, size_t n)
    {
        std::vector<u8> v(n);
        EXPECT_EQ(Sim_Mem_Read(space, addr, v.data(), n), 0);
        return v;
    }
    s32 fd = -1;
    std::vector<s32> heapFds;
};

// ---- Placement and address kinds ----

TEST_F(SimMem, CmaBuffersArePlacedInThePcToolWindowWithAGuardGapAndDistinctKernelAddresses)
{
    Open();
    // 5000 is deliberately no multiple of the page size, so the end of the buffer and the end of
    // its last page can be checked apart.
    cma_memb_t a = Alloc("first", 5000);
    cma_memb_t b = Alloc("second", 100);
    for (const cma_memb_t &r : {a, b}) {
        EXPECT_GE(r.phyAddr, k_pcWindowFirst);
        EXPECT_LT(r.phyAddr, k_pcWindowEnd);
        EXPECT_EQ(r.phyAddr % SIM_MEM_PAGE, 0u);
        // The OR shows that the physical address sits unchanged in the bits of the kernel address.
        EXPECT_EQ(r.kernelAddr, SIM_MEM_KERNEL_BASE | r.phyAddr);
        EXPECT_NE(r.handle, 0u);
        EXPECT_NE(r.virtAddr, 0u);
    }
    EXPECT_NE(a.handle, b.handle);
    // 5000 bytes take two pages; one unmapped page follows.
    EXPECT_GE(b.phyAddr, a.phyAddr + 3 * SIM_MEM_PAGE);
    // This byte still lies in the buffer's second page, yet it must not resolve: the limit is the
    // requested size, not the size rounded up to pages. The next check covers the guard page.
    EXPECT_EQ(Sim_Mem_Resolve(SIM_MEM_SPACE_PHYS, a.phyAddr + 5000, 1), nullptr);
    EXPECT_EQ(Sim_Mem_Resolve(SIM_MEM_SPACE_PHYS, a.phyAddr + 2 * SIM_MEM_PAGE, 1), nullptr);
    EXPECT_EQ(Free(a), 0);
    EXPECT_EQ(Free(b), 0);
}

TEST_F(SimMem, EveryAddressKindResolvesToTheSameMemoryAndNoOther)
{
    Open();
    cma_memb_t a = Alloc("kinds", 4096);
    auto *cpu = reinterpret_cast<u8 *>(a.virtAddr);
    cpu[10] = 0x5A;
    // Each row asks for the same byte, at offset 10, through one address space. The last row sets
    // bit 40 on a valid kernel address, so a lookup that looks only at the low bits would fail
    // here.
    struct Case {
        sim_mem_space_t space;
        u64 addr;
        bool resolves;
    } cases[] = {
        {SIM_MEM_SPACE_PHYS, a.phyAddr + 10, true},
        {SIM_MEM_SPACE_ISP, a.phyAddr + 10, true},
        {SIM_MEM_SPACE_KERNEL, a.kernelAddr + 10, true},
        {SIM_MEM_SPACE_PHYS, a.kernelAddr + 10, false},    // a kernel address where a physical one is due
        {SIM_MEM_SPACE_KERNEL, a.phyAddr + 10, false},     // and the reverse
        {SIM_MEM_SPACE_KERNEL, (a.kernelAddr + 10) | (1ull << 40), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "space " << c.space << " addr 0x" << std::hex << c.addr);
        sim_mem_span_t span{};
        s32 rc = Sim_Mem_Lookup(c.space, c.addr, 1, &span);
        if (c.resolves) {
            ASSERT_EQ(rc, 0);
            // The lookup must yield the very pointer the client uses, not a copy, so that writes
            // from either side are seen by the other.
            EXPECT_EQ(span.host, cpu + 10);
            EXPECT_EQ(span.kind, SIM_MEM_KIND_CMA);
            // The base is the physical address whichever space the lookup came through.
            EXPECT_EQ(span.base, a.phyAddr);
            EXPECT_EQ(span.size, 4096u);
            // What is left from the looked-up byte to the end of the buffer: 4096 - 10 = 4086.
            EXPECT_EQ(span.avail, 4096u - 10);
        } else {
            EXPECT_EQ(rc, -EFAULT);
        }
    }
    u32 phys = 0;
    // The reverse direction, from a CPU pointer inside the buffer back to its physical address,
    // with the offset of 100 kept.
    EXPECT_EQ(Sim_Mem_Phys_Of_Host(cpu + 100, &phys), 0);
    EXPECT_EQ(phys, a.phyAddr + 100);
    EXPECT_EQ(Free(a), 0);
    EXPECT_EQ(Sim_Mem_Resolve(SIM_MEM_SPACE_PHYS, a.phyAddr, 1), nullptr);
}

TEST_F(SimMem, ALargeBufferGoesBelowThePcToolWindowClearOfTheCsiRegistersAndOneThatFitsNowhereIsRefused)
{
    Open();
    // 128 MiB plus its guard page does not fit 0x40000000..0x47FFFFFF; from 0x10000000 it would
    // cross the CSI register windows, so it lands after them.
    cma_memb_t big = Alloc("big", 0x08000000u);
    // The guard page alone makes it miss the window, which is exactly 0x08000000 long. From
    // 0x10000000 it would end at 0x18000000 and cover 0x14280000; from 0x14400000 it ends at
    // 0x1C400000.
    EXPECT_EQ(big.phyAddr, 0x14400000u);
    s32 rc = 0;
    // 3 GiB has no free range. Passing rc keeps Alloc from reporting the expected refusal as a
    // failure.
    Alloc("huge", 0xC0000000u, &rc);
    EXPECT_EQ(rc, -ENOMEM);
    EXPECT_EQ(Sim_Test_Mem_Counts().refused, 1u);
    EXPECT_EQ(Free(big), 0);
}

TEST_F(SimMem, PlWindowsAreBackedOnFirstUseAndRegisterAndToolWindowsAreNot)
{
    auto pattern = Pattern(64, 3);
    // Neither the memory device nor an allocation is needed for PL memory; the write itself brings
    // the backing into being, and the two reads find it through the other address spaces.
    ASSERT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_ISP, 0x6A000000u, pattern.data(), pattern.size()), 0);
    EXPECT_EQ(Read(SIM_MEM_SPACE_PHYS, 0x6A000000u, 64), pattern);
    EXPECT_EQ(Read(SIM_MEM_SPACE_KERNEL, SIM_MEM_KERNEL_BASE | 0x6A000000u, 64), pattern);
    sim_mem_span_t span{};
    ASSERT_EQ(Sim_Mem_Lookup(SIM_MEM_SPACE_ISP, 0x80000000u, 16, &span), 0);
    EXPECT_EQ(span.kind, SIM_MEM_KIND_PL);
    EXPECT_EQ(span.host[0], 0u);  // zeroed
    // One byte backs lengths of up to 32, so this table may hold only writes that are refused
    // before the source is read. The first row starts inside the window and ends at 0x70000010, 16
    // bytes past it.
    u8 byte = 1;
    struct Case {
        u32 addr;
        u64 len;
    } refused[] = {
        {0x6FFFFFF0u, 32},   // runs off the end of the PL window
        {0x83C00000u, 4},    // ISP registers
        {0x14280000u, 4},    // CSI registers
        {0x3F000000u, 4},    // the PC tool's heap window
        {0x40000000u, 1},    // nothing allocated there
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr);
        EXPECT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_ISP, c.addr, &byte, c.len), -EFAULT);
    }
}

// ---- Requests ----

TEST_F(SimMem, FreeTakesTheBufferItsHandleNamesNeverAnotherOfTheSameName)
{
    Open();
    cma_memb_t a = Alloc("hw_dump", 4096);
    cma_memb_t b = Alloc("hw_dump", 4096);
    memset(reinterpret_cast<void *>(a.virtAddr), 0xAA, 4096);
    memset(reinterpret_cast<void *>(b.virtAddr), 0xBB, 4096);
    cma_memb_t wrong = b;
    // The sum plus 100 is meant to match neither live handle. Name and physical address are still
    // those of b, so the refusal shows that a nonzero handle is not overridden by them.
    wrong.handle = a.handle + b.handle + 100;
    EXPECT_EQ(Free(wrong), -EINVAL);
    cma_memb_t renamed = b;
    snprintf(renamed.name, sizeof renamed.name, "other");
    // Here the handle is right and only the name differs, which is also refused.
    EXPECT_EQ(Free(renamed), -EINVAL);
    EXPECT_EQ(Free(b), 0);
    auto live = Sim_Test_Mem_Allocations();
    // The buffer left must be the first one with its bytes untouched; a free that went by name
    // could have taken it instead.
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].phys, a.phyAddr);
    EXPECT_EQ(Read(SIM_MEM_SPACE_PHYS, a.phyAddr, 4096), std::vector<u8>(4096, 0xAA));
    EXPECT_EQ(Free(b), -EINVAL);  // already gone
    // Without a handle the physical address identifies it.
    cma_memb_t byPhys = {};
    byPhys.phyAddr = a.phyAddr;
    EXPECT_EQ(Free(byPhys), 0);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
}

TEST_F(SimMem, LookupByNameNeedsExactlyOneLiveBufferOfThatName)
{
    Open();
    // Fills in only a name and a size. Size 0 accepts a buffer of any length, while a nonzero size
    // must not exceed the buffer's.
    auto lookup = [&](const char *name, u32 size, cma_memb_t *out) {
        cma_memb_t rec = {};
        snprintf(rec.name, sizeof rec.name, "%s", name);
        rec.size = size;
        s32 rc = Ioctl(ISP_MEM_IOC_CMA_IMPORT, &rec);
        if (out) *out = rec;
        return rc;
    };
    EXPECT_EQ(lookup("vid_0_0", 0, nullptr), -ENOENT);
    cma_memb_t a = Alloc("vid_0_0", 8192);
    cma_memb_t found;
    ASSERT_EQ(lookup("vid_0_0", 8192, &found), 0);
    EXPECT_EQ(found.handle, a.handle);
    EXPECT_EQ(found.phyAddr, a.phyAddr);
    EXPECT_EQ(found.virtAddr, a.virtAddr);
    EXPECT_EQ(found.kernelAddr, a.kernelAddr);
    EXPECT_EQ(lookup("vid_0_0", 8193, nullptr), -EINVAL);  // more than the buffer holds
    cma_memb_t b = Alloc("vid_0_0", 8192);
    EXPECT_EQ(lookup("vid_0_0", 0, nullptr), -ENOTUNIQ);
    EXPECT_EQ(Free(a), 0);
    // With the first buffer gone the name is unique again and finds the second.
    ASSERT_EQ(lookup("vid_0_0", 0, &found), 0);
    EXPECT_EQ(found.phyAddr, b.phyAddr);
    // Five lookups were made, but only the two that succeeded count.
    EXPECT_EQ(Sim_Test_Mem_Counts().cmaLookups, 2u);
    EXPECT_EQ(Free(b), 0);
}

TEST_F(SimMem, BadRecordsAreRefused)
{
    Open();
    cma_memb_t unterminated = {};
    // Every byte of the name is set, so no terminator is left. The record is built by hand because
    // Alloc would add one.
    memset(unterminated.name, 'x', sizeof unterminated.name);
    unterminated.size = 64;
    EXPECT_EQ(Ioctl(ISP_MEM_IOC_CMA_ALLOC, &unterminated), -EINVAL);
    cma_memb_t empty = {};
    // The size is valid, so the empty name is the only ground for refusal.
    empty.size = 64;
    EXPECT_EQ(Ioctl(ISP_MEM_IOC_CMA_ALLOC, &empty), -EINVAL);
    s32 rc = 0;
    Alloc("zero", 0, &rc);
    EXPECT_EQ(rc, -EINVAL);
    EXPECT_EQ(Sys_Dev_Ioctl(fd, ISP_MEM_IOC_CMA_ALLOC, 0), -EFAULT);
    // The argument is no usable pointer, yet the result is -ENOTTY and not -EFAULT: the request
    // number is judged before the argument is touched.
    EXPECT_EQ(Sys_Dev_Ioctl(fd, 0x40306D09ul, 0x1000), -ENOTTY);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
}

TEST_F(SimMem, CopiesMustLieInsideOneBufferElseNothingIsCopied)
{
    Open();
    cma_memb_t src = Alloc("src", 4096);
    cma_memb_t dst = Alloc("dst", 4096);
    auto pattern = Pattern(4096, 9);
    memcpy(reinterpret_cast<void *>(src.virtAddr), pattern.data(), 4096);
    memset(reinterpret_cast<void *>(dst.virtAddr), 0, 4096);
    // Source offset 100 and destination offset 0 differ, so a copy that ignored the offset would
    // deliver 9 as its first byte instead of 197, which is (9 + 100 * 7) modulo 256.
    ASSERT_EQ(Copy(static_cast<u32>(src.phyAddr) + 100, dst.phyAddr, 200, ISP_MEM_XDMA_ISP_TO_BUF), 0);
    EXPECT_EQ(memcmp(reinterpret_cast<u8 *>(dst.virtAddr), pattern.data() + 100, 200), 0);
    // The first two rows run from offset 4000 to 4200, 104 bytes past the end of a 4096-byte
    // buffer. The last two have valid addresses and fail on the direction value and on the zero
    // size.
    struct Case {
        u32 isp;
        u64 buf;
        u32 size;
        u32 dirt;
        s32 rc;
    } cases[] = {
        {static_cast<u32>(src.phyAddr) + 4000, dst.phyAddr, 200, 0, -EFAULT},  // ISP side leaves its buffer
        {static_cast<u32>(src.phyAddr), dst.phyAddr + 4000, 200, 1, -EFAULT},  // buffer side leaves its buffer
        {static_cast<u32>(src.phyAddr), dst.kernelAddr, 16, 0, -EFAULT},       // buffer by kernel address
        {0x83C00000u, dst.phyAddr, 16, 0, -EFAULT},                            // a register window
        {static_cast<u32>(src.phyAddr), dst.phyAddr, 16, 2, -EINVAL},
        {static_cast<u32>(src.phyAddr), dst.phyAddr, 0, 0, -EINVAL},
    };
    // Taken after the good copy, so both whole buffers can be compared after each refusal and even
    // a partly done copy is caught.
    std::vector<u8> before(reinterpret_cast<u8 *>(dst.virtAddr), reinterpret_cast<u8 *>(dst.virtAddr) + 4096);
    std::vector<u8> srcBefore = pattern;
    for (const Case &c : cases) {
        EXPECT_EQ(Copy(c.isp, c.buf, c.size, c.dirt), c.rc);
        EXPECT_EQ(memcmp(reinterpret_cast<u8 *>(dst.virtAddr), before.data(), 4096), 0);
        EXPECT_EQ(memcmp(reinterpret_cast<u8 *>(src.virtAddr), srcBefore.data(), 4096), 0);
    }
    // Buffer to ISP, into the PL window.
    ASSERT_EQ(Copy(0x48001000u, src.phyAddr, 4096, ISP_MEM_XDMA_BUF_TO_ISP), 0);
    EXPECT_EQ(Read(SIM_MEM_SPACE_ISP, 0x48001000u, 4096), pattern);
    sim_mem_counts_t counts = Sim_Test_Mem_Counts();
    EXPECT_EQ(counts.copies, 2u);
    // 200 + 4096 bytes; the six refused copies add nothing to either counter.
    EXPECT_EQ(counts.copyBytes, 4296u);
    EXPECT_EQ(Free(src), 0);
    EXPECT_EQ(Free(dst), 0);
}

TEST_F(SimMem, FlushesAreRecordedOnlyInsideOneBufferWithItsCpuAddress)
{
    Open();
    cma_memb_t a = Alloc("VIN_DUMP0", 8192);
    auto flush = [&](u32 length, u64 isp, u64 cpu) {
        isp_mem_flush_t rec = {};
        rec.tag = 32;
        rec.length = length;
        rec.ispAddr = isp;
        rec.cpuAddr = cpu;
        return Ioctl(ISP_MEM_IOC_CACHE_FLUSH, &rec);
    };
    // Both addresses are 4096 into the buffer, and the 4096 bytes end exactly at its end. The next
    // call doubles the length and runs 4096 bytes past it.
    EXPECT_EQ(flush(4096, a.phyAddr + 4096, a.virtAddr + 4096), 0);
    EXPECT_EQ(flush(8192, a.phyAddr + 4096, a.virtAddr + 4096), -EFAULT);
    EXPECT_EQ(flush(16, a.phyAddr, a.virtAddr + 64), -EFAULT);  // CPU address of another byte
    EXPECT_EQ(flush(0, a.phyAddr, a.virtAddr), -EINVAL);
    auto flushes = Sim_Test_Mem_Flushes();
    // Of the four flushes only the first was accepted, so only that one may be in the record.
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(flushes[0].tag, 32u);
    EXPECT_EQ(flushes[0].isp, a.phyAddr + 4096);
    EXPECT_EQ(flushes[0].len, 4096u);
    EXPECT_EQ(Free(a), 0);
}

TEST_F(SimMem, PlatformClockRequestsAreRecorded)
{
    Open();
    isp_platform_clk_t clk = {1200, 600};
    EXPECT_EQ(Ioctl(VIDIOC_S_PLATFORM_HW_INIT, &clk), 0);
    // Only one of the two clocks changes, and the request must still be recorded as a second entry
    // rather than merged into the first.
    clk.sclk = 1200;
    EXPECT_EQ(Ioctl(VIDIOC_S_PLATFORM_HW_INIT, &clk), 0);
    u32 zero = 0;
    EXPECT_EQ(Ioctl(VIDIOC_S_PLATFORM_HW_DEINIT, &zero), 0);
    auto clocks = Sim_Test_Mem_Clock_Requests();
    ASSERT_EQ(clocks.size(), 2u);
    EXPECT_EQ(clocks[0].aclk, 1200u);
    EXPECT_EQ(clocks[0].sclk, 600u);
    EXPECT_EQ(clocks[1].sclk, 1200u);
    EXPECT_EQ(Sim_Test_Mem_Deinit_Requests(), 1u);
}

// ---- dma-heaps ----

TEST_F(SimMem, HeapAllocationFollowsTheKernelsChecks)
{
    s32 heap = Heap();
    ASSERT_GE(heap, 0);
    // Each row spoils one field of an otherwise valid request: zero length, a descriptor flag
    // beyond access mode and close-on-exec, a heap flag, and a length of 4 GiB. Only a negative
    // result is required, not a particular error.
    struct Case {
        u64 len;
        u32 fdFlags;
        u64 heapFlags;
    } refused[] = {
        {0, O_RDWR | O_CLOEXEC, 0},
        {4096, O_RDWR | O_NONBLOCK, 0},
        {4096, O_RDWR, 1},
        {0x100000000ull, O_RDWR, 0},
    };
    for (const Case &c : refused) {
        s32 dmaFd;
        EXPECT_LT(Heap_Alloc(heap, c.len, &dmaFd, c.fdFlags, c.heapFlags), 0);
    }
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
    for (const char *path : {ISP_DMA_HEAP_SYSTEM_PATH, ISP_DMA_HEAP_SYSTEM_UNCACHED_PATH}) {
        s32 other = Heap(path);
        ASSERT_GE(other, 0) << path;
        s32 dmaFd;
        // A length that is no multiple of the page size is accepted.
        ASSERT_EQ(Heap_Alloc(other, 100, &dmaFd), 0);
        EXPECT_EQ(Sys_Dev_Close(dmaFd), 0);
    }
}

TEST_F(SimMem, ADmaBufIsRealMemoryUntilItsDescriptorMappingsAndRegistrationsAreGone)
{
    Open();
    s32 heap = Heap();
    s32 dmaFd;
    ASSERT_EQ(Heap_Alloc(heap, 10000, &dmaFd), 0);
    void *map = nullptr;
    // A dma-buf must be mapped shared. The next call is shared but one byte longer than the three
    // pages that 10000 bytes take up.
    EXPECT_EQ(Sys_Dev_Mmap(10000, PROT_READ | PROT_WRITE, MAP_PRIVATE, dmaFd, 0, &map), -EINVAL);
    EXPECT_EQ(Sys_Dev_Mmap(3 * SIM_MEM_PAGE + 1, PROT_READ | PROT_WRITE, MAP_SHARED, dmaFd, 0, &map), -EINVAL);
    ASSERT_EQ(Sys_Dev_Mmap(10000, PROT_READ | PROT_WRITE, MAP_SHARED, dmaFd, 0, &map), 0);
    isp_dmabuf_phy_t phy = {};
    phy.fd = static_cast<u32>(dmaFd);
    ASSERT_EQ(Ioctl(ISP_MEM_IOC_DMABUF_MAP, &phy), 0);
    EXPECT_GE(phy.phyAddr, k_pcWindowFirst);
    EXPECT_EQ(phy.kernelAddr, SIM_MEM_KERNEL_BASE | phy.phyAddr);
    EXPECT_NE(phy.handle, 0u);
    // Writes through the firmware's mapping are what the ISP side sees, and the reverse.
    auto pattern = Pattern(10000, 1);
    memcpy(map, pattern.data(), pattern.size());
    EXPECT_EQ(Read(SIM_MEM_SPACE_KERNEL, phy.kernelAddr, 10000), pattern);
    u8 mark = 0xEE;
    // Offset 9999 is the last byte of the buffer, so the shared view is checked up to its end.
    ASSERT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_PHYS, phy.phyAddr + 9999, &mark, 1), 0);
    EXPECT_EQ(static_cast<u8 *>(map)[9999], 0xEE);
    u32 phys = 0;
    EXPECT_EQ(Sim_Mem_Phys_Of_Host(static_cast<u8 *>(map) + 5, &phys), 0);
    EXPECT_EQ(phys, phy.phyAddr + 5);
    // A second registration shares the handle; each is released once.
    isp_dmabuf_phy_t again = phy;
    ASSERT_EQ(Ioctl(ISP_MEM_IOC_DMABUF_MAP, &again), 0);
    EXPECT_EQ(again.handle, phy.handle);
    struct dma_buf_sync sync = {DMA_BUF_SYNC_START | DMA_BUF_SYNC_RW};
    EXPECT_EQ(Sys_Dev_Ioctl(dmaFd, DMA_BUF_IOCTL_SYNC, reinterpret_cast<uintptr_t>(&sync)), 0);
    sync.flags = DMA_BUF_SYNC_END;  // neither read nor write
    EXPECT_EQ(Sys_Dev_Ioctl(dmaFd, DMA_BUF_IOCTL_SYNC, reinterpret_cast<uintptr_t>(&sync)), -EINVAL);
    // The refused sync leaves no record.
    ASSERT_EQ(Sim_Test_Mem_Syncs().size(), 1u);
    EXPECT_EQ(Sim_Test_Mem_Syncs()[0].flags, static_cast<u64>(DMA_BUF_SYNC_START | DMA_BUF_SYNC_RW));

    // Takes a new snapshot at each call, so the checks below follow the state as the holds are
    // dropped one by one.
    auto live = [] { return Sim_Test_Mem_Allocations(); };
    ASSERT_EQ(live().size(), 1u);
    EXPECT_EQ(live()[0].kind, SIM_MEM_KIND_DMABUF);
    EXPECT_EQ(live()[0].name, ISP_DMA_HEAP_CMA_PATH);
    EXPECT_EQ(live()[0].fd, dmaFd);
    EXPECT_EQ(live()[0].mappings, 1u);
    // The buffer now has four holds: its descriptor, one mapping and two registrations. They are
    // released in that order, and it must stay listed until the last one goes.
    EXPECT_EQ(live()[0].registrations, 2u);
    EXPECT_EQ(Sys_Dev_Close(dmaFd), 0);
    ASSERT_EQ(live().size(), 1u);  // mapped and registered still
    EXPECT_EQ(live()[0].fd, -1);
    EXPECT_EQ(Sys_Dev_Munmap(map, 10000), 0);
    EXPECT_TRUE(Sim_Test_Mem_Mappings().empty());
    isp_dmabuf_handle_t handle = {phy.handle, 0};
    EXPECT_EQ(Ioctl(ISP_MEM_IOC_DMABUF_UNMAP, &handle), 0);
    ASSERT_EQ(live().size(), 1u);
    // The second release drops the last hold and the buffer goes with it; the handle then names
    // nothing, so a third release is refused.
    EXPECT_EQ(Ioctl(ISP_MEM_IOC_DMABUF_UNMAP, &handle), 0);
    EXPECT_TRUE(live().empty());
    EXPECT_EQ(Ioctl(ISP_MEM_IOC_DMABUF_UNMAP, &handle), -EINVAL);
    EXPECT_EQ(Sim_Mem_Resolve(SIM_MEM_SPACE_PHYS, phy.phyAddr, 1), nullptr);
}

TEST_F(SimMem, OnlyADmaBufDescriptorRegisters)
{
    Open();
    isp_dmabuf_phy_t phy = {};
    // An open descriptor of the wrong type gives the same -EBADF as a number that was never
    // opened.
    phy.fd = static_cast<u32>(fd);  // the memory device itself
    EXPECT_EQ(Ioctl(ISP_MEM_IOC_DMABUF_MAP, &phy), -EBADF);
    phy.fd = 12345;
    EXPECT_EQ(Ioctl(ISP_MEM_IOC_DMABUF_MAP, &phy), -EBADF);
    isp_dmabuf_handle_t none = {0, 0};
    EXPECT_EQ(Ioctl(ISP_MEM_IOC_DMABUF_UNMAP, &none), -EINVAL);
}

// ---- Faults, board options, reset ----

TEST_F(SimMem, BoardOptionsLeaveOutTheMemoryDeviceOrTheHeaps)
{
    // An option set to false must act like one left out, which the last row checks.
    struct Case {
        const char *faults;
        bool ispMem;
        bool heaps;
    } cases[] = {
        {R"({"faults":{}})", true, true},
        {R"({"faults":{"noIspMem":true}})", false, true},
        {R"({"faults":{"noDmaHeap":true}})", true, false},
        {R"({"faults":{"noIspMem":true,"noDmaHeap":true}})", false, false},
        {R"({"faults":{"noIspMem":false}})", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.faults);
        ASSERT_EQ(Sim_Test_Set_Board_Json(c.faults), 0);
        s32 mem = Sys_Dev_Open(ISP_MEM_DEV_PATH, O_RDWR);
        EXPECT_EQ(mem >= 0, c.ispMem);
        if (mem >= 0) Sys_Dev_Close(mem);
        // One option governs all three heaps together.
        for (const char *path : {ISP_DMA_HEAP_CMA_PATH, ISP_DMA_HEAP_SYSTEM_PATH, ISP_DMA_HEAP_SYSTEM_UNCACHED_PATH}) {
            s32 heap = Sys_Dev_Open(path, O_RDONLY);
            EXPECT_EQ(heap >= 0, c.heaps) << path;
            if (heap >= 0) Sys_Dev_Close(heap);
        }
        // Each row needs a fresh board, and its descriptors are closed before the reset.
        Sim_Test_Reset();
    }
}

TEST_F(SimMem, BadFaultOptionsRefuseTheBoard)
{
    // Only JSON booleans are accepted: 1 and "yes" refuse the whole board instead of counting as
    // true.
    EXPECT_EQ(Sim_Test_Set_Board_Json(R"({"faults":{"noIspMem":1}})"), -EINVAL);
    EXPECT_EQ(Sim_Test_Set_Board_Json(R"({"faults":{"noDmaHeap":"yes"}})"), -EINVAL);
}

TEST_F(SimMem, TheNthAllocationRequestCanBeRefused)
{
    Open();
    s32 heap = Heap();
    // The error is given as a positive errno and comes back negated from the request. Calls are
    // counted per request number, so the heap's first allocation fails although two CMA
    // allocations came before it.
    ASSERT_EQ(Sim_Test_Fail_Ioctl(ISP_MEM_IOC_CMA_ALLOC, 2, ENOMEM), 0);
    ASSERT_EQ(Sim_Test_Fail_Ioctl(DMA_HEAP_IOCTL_ALLOC, 1, ENOMEM), 0);
    s32 rc = 0;
    cma_memb_t a = Alloc("one", 64, &rc);
    EXPECT_EQ(rc, 0);
    Alloc("two", 64, &rc);
    EXPECT_EQ(rc, -ENOMEM);
    s32 dmaFd;
    EXPECT_EQ(Heap_Alloc(heap, 64, &dmaFd), -ENOMEM);
    // A request refused by an injected fault is not counted as an allocation.
    EXPECT_EQ(Sim_Test_Mem_Counts().cmaAllocs, 1u);
    EXPECT_EQ(Sim_Test_Mem_Counts().dmaBufAllocs, 0u);
    EXPECT_EQ(Sim_Test_Mem_Allocations().size(), 1u);
    EXPECT_EQ(Free(a), 0);
}

TEST_F(SimMem, ResetFreesEveryBufferAndTheNextRunStartsEmpty)
{
    Open();
    // Left unfreed on purpose, so that the reset has a buffer to reclaim.
    cma_memb_t a = Alloc("left", 4096);
    ASSERT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_ISP, 0x48000000u, "x", 1), 0);
    EXPECT_EQ(Sys_Dev_Close(fd), 0);
    // Keeps TearDown from closing the descriptor again.
    fd = -1;
    Sim_Test_Reset();
    EXPECT_EQ(Sim_Mem_Resolve(SIM_MEM_SPACE_PHYS, a.phyAddr, 1), nullptr);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
    EXPECT_EQ(Sim_Test_Mem_Counts().cmaAllocs, 0u);
    // Starts nonzero so that the final check proves the read really stored a zero.
    u8 byte = 0xFF;
    ASSERT_EQ(Sim_Mem_Read(SIM_MEM_SPACE_ISP, 0x48000000u, &byte, 1), 0);
    EXPECT_EQ(byte, 0u);  // PL memory starts zeroed again
}

TEST_F(SimMem, ConcurrentAllocationsNeverShareMemory)
{
    Open();
    constexpr int k_threads = 4, k_rounds = 40;
    std::vector<std::thread> threads;
    // One counter per thread, each written only by its own thread and read after the join, so no
    // lock is needed.
    std::vector<int> bad(k_threads, 0);
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < k_rounds; ++r) {
                cma_memb_t rec = {};
                snprintf(rec.name, sizeof rec.name, "t%d", t);
                rec.size = 4096;
                if (Sys_Dev_Ioctl(fd, ISP_MEM_IOC_CMA_ALLOC, reinterpret_cast<uintptr_t>(&rec)) != 0) {
                    bad[t]++;
                    continue;
                }
                // The value is t * 16 + r % 16, so thread 2 in round 17 writes 33. No two threads
                // share a value; a thread repeats its own after 16 rounds, by when that buffer has
                // been freed.
                std::vector<u8> mine(4096, static_cast<u8>(t * 16 + r % 16));
                memcpy(reinterpret_cast<void *>(rec.virtAddr), mine.data(), 4096);
                // Gives the other threads a chance to run between the write and the read, when an
                // overlapping buffer would be overwritten.
                std::this_thread::yield();
                std::vector<u8> back(4096);
                // Written through the CPU address but read back by physical address, so the check
                // also covers lookups while other threads allocate and free.
                if (Sim_Mem_Read(SIM_MEM_SPACE_PHYS, rec.phyAddr, back.data(), 4096) != 0 || back != mine) bad[t]++;
                if (Sys_Dev_Ioctl(fd, ISP_MEM_IOC_CMA_FREE, reinterpret_cast<uintptr_t>(&rec)) != 0) bad[t]++;
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int t = 0; t < k_threads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
}

}  // namespace
