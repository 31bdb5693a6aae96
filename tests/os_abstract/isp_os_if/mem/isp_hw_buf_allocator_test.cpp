// The ISP memory device and the hardware-buffer allocators on the simulated board.
#include <fcntl.h>
#include <linux/dma-heap.h>

#include <cerrno>
#include <cstring>

#include "isp_mem_test_support.h"

namespace {

// The window is half-open: k_pcWindowEnd is the first address outside it, so tests pair EXPECT_GE
// on the first bound with EXPECT_LT on the second. 0x48000000 - 0x40000000 gives 128 MiB.
constexpr u64 k_pcWindowFirst = 0x40000000u, k_pcWindowEnd = 0x48000000u;

// Adds nothing to IspMemTest and only gives these tests a suite of their own. Most of them fill a
// zeroed hw_buf_t, compare it with what the simulated board recorded, release it and then expect
// the board's allocation and mapping lists to be empty.
class IspHwBuf : public IspMemTest {};

// Follows one CMA buffer through its whole life. The requested name has twelve characters and both
// the buffer's record and the board's list hold the first nine, so names that differ only from the
// tenth character on look the same to the device.
TEST_F(IspHwBuf, CmaBufferIsWritableAtItsPhysicalAddressInThePcToolWindowAndKeepsNineCharacters)
{
    hw_buf_t buf = {};
    ASSERT_EQ(Alloc(&buf, 6000, "abcdefghijkl", HW_ALLOC_TYPE_CMA), 0);
    EXPECT_EQ(buf.allocType, HW_ALLOC_TYPE_CMA);
    // A CMA buffer has no dma-buf behind it, and -1 marks that; the heap tests expect a positive
    // descriptor in the same field.
    EXPECT_EQ(buf.fd, -1);
    EXPECT_EQ(buf.size, 6000u);
    EXPECT_EQ(buf.phyAddr, buf.ispAddr);
    EXPECT_GE(buf.phyAddr, k_pcWindowFirst);
    EXPECT_LT(buf.phyAddr, k_pcWindowEnd);
    EXPECT_NE(buf.kernelAddr, buf.phyAddr);
    // The kernel address is the physical one with the base bits set by OR, not by addition.
    EXPECT_EQ(buf.kernelAddr, SIM_MEM_KERNEL_BASE | buf.phyAddr);
    ASSERT_NE(buf.pCma, nullptr);
    EXPECT_STREQ(buf.pCma->name, "abcdefghi");
    auto pattern = Pattern(6000, 5);
    memcpy(reinterpret_cast<void *>(buf.virtAddr), pattern.data(), pattern.size());
    // Bytes written through the CPU mapping must show up at the ISP address and in the kernel
    // space too, which proves that all three addresses reach the same memory.
    EXPECT_EQ(Sim_Read(buf.ispAddr, 6000), pattern);
    EXPECT_EQ(Sim_Read(buf.kernelAddr, 6000, SIM_MEM_SPACE_KERNEL), pattern);
    auto live = Sim_Test_Mem_Allocations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].name, "abcdefghi");

    EXPECT_EQ(Release(&buf), 0);
    EXPECT_EQ(buf.pCma, nullptr);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
    EXPECT_TRUE(Sim_Test_Mem_Mappings().empty());
    // Device descriptors outlive the buffers that used them, so the cache has to be dropped before
    // the check for open descriptors can succeed.
    Isp_Hw_Buf_Test_Reset();  // the cached device descriptors
    EXPECT_TRUE(Sim_Test_Open_Descriptors().empty());
}

// Both boards get the same request and differ only in the heap node. The flag tells the outcomes
// apart: it is set when the heap was used and stays 0 when the request went to CMA because there
// was no node.
TEST_F(IspHwBuf, TypeZeroTakesTheDmaHeapWhenTheHeapNodeExistsElseCma)
{
    struct Case {
        const char *board;
        u32 type;
        u32 flags;
    } cases[] = {
        {R"({"faults":{}})", HW_ALLOC_TYPE_DMA_HEAP, HW_BUF_FLAG_DMA_HEAP_TRIED},
        {R"({"faults":{"noDmaHeap":true}})", HW_ALLOC_TYPE_CMA, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.board);
        Board(c.board);
        hw_buf_t buf = {};
        ASSERT_EQ(Alloc(&buf, 4096, "any", HW_ALLOC_TYPE_ANY), 0);
        EXPECT_EQ(buf.allocType, c.type);
        EXPECT_EQ(buf.flags, c.flags);
        EXPECT_GE(buf.phyAddr, k_pcWindowFirst);
        EXPECT_EQ(Release(&buf), 0);
        EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
        // Closes what was cached for this board, so that the next case starts with no descriptor
        // left from it.
        Isp_Hw_Buf_Test_Reset();
        EXPECT_TRUE(Sim_Test_Open_Descriptors().empty());
    }
}

TEST_F(IspHwBuf, DmaHeapBufferIsMappedRegisteredAndGoneAfterRelease)
{
    hw_buf_t buf = {};
    ASSERT_EQ(Alloc(&buf, 10000, "heap", HW_ALLOC_TYPE_DMA_HEAP), 0);
    EXPECT_EQ(buf.allocType, HW_ALLOC_TYPE_DMA_HEAP);
    // Zero does not count as a valid descriptor here: an import of descriptor 0 is refused in a
    // later test.
    EXPECT_GT(buf.fd, 0);
    EXPECT_NE(buf.bufHandle, 0u);
    EXPECT_EQ(buf.ispAddr, buf.phyAddr);
    EXPECT_EQ(buf.kernelAddr, SIM_MEM_KERNEL_BASE | buf.phyAddr);
    EXPECT_EQ(buf.pCma, nullptr);
    auto pattern = Pattern(10000, 1);
    memcpy(reinterpret_cast<void *>(buf.virtAddr), pattern.data(), pattern.size());
    EXPECT_EQ(Sim_Read(buf.phyAddr, 10000), pattern);
    auto live = Sim_Test_Mem_Allocations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].fd, buf.fd);
    // One mapping serves the CPU, and one registration with the memory device supplies the
    // physical address. Release has to undo both.
    EXPECT_EQ(live[0].mappings, 1u);
    EXPECT_EQ(live[0].registrations, 1u);
    // The heap node was opened read-only; the dma-buf asked for read-write, close-on-exec.
    bool sawAlloc = false;
    // The flag takes the result of the last matching ioctl, so a failed heap request after a good
    // one would turn it false again.
    for (const auto &call : Sim_Test_Journal())
        if (call.kind == SIM_CALL_IOCTL && call.request == DMA_HEAP_IOCTL_ALLOC) sawAlloc = call.result == 0;
    EXPECT_TRUE(sawAlloc);

    // Release overwrites buf.fd with -1, so the number is saved first; without it nothing could
    // show that the descriptor itself was closed.
    s32 fd = buf.fd;
    EXPECT_EQ(Release(&buf), 0);
    EXPECT_EQ(buf.fd, -1);
    EXPECT_FALSE(Descriptor_Open(fd));
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
    EXPECT_TRUE(Sim_Test_Mem_Mappings().empty());
}

// Plays a caller that owns a dma-buf and lends it to the allocator twice. Mapping and registration
// end with each release, while the keep argument decides whether the descriptor is closed as well.
TEST_F(IspHwBuf, DmaHeapImportReleasedWithKeepLeavesTheCallersDescriptorOpen)
{
    s32 heap = Sys_Dev_Open(ISP_DMA_HEAP_CMA_PATH, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(heap, 0);
    struct dma_heap_allocation_data data = {};
    data.len = 8192;
    data.fd_flags = O_RDWR | O_CLOEXEC;
    ASSERT_EQ(Sys_Dev_Ioctl(heap, DMA_HEAP_IOCTL_ALLOC, reinterpret_cast<uintptr_t>(&data)), 0);
    s32 dmaFd = static_cast<s32>(data.fd);
    // The order matters: the pass with keep set to 1 must leave dmaFd open, because the second
    // pass imports it again. The other way round, the second import would get a closed descriptor.
    for (u8 keep : {1, 0}) {
        SCOPED_TRACE(keep);
        hw_buf_t buf = {};
        ASSERT_EQ(Import(&buf, dmaFd, "e_0_0", 8192, HW_ALLOC_TYPE_DMA_HEAP), 0);
        EXPECT_EQ(buf.allocType, HW_ALLOC_TYPE_DMA_HEAP);
        EXPECT_EQ(buf.fd, dmaFd);
        EXPECT_NE(buf.virtAddr, 0u);
        // A registration left over from the first pass would make this 2 in the second.
        EXPECT_EQ(Sim_Test_Mem_Allocations()[0].registrations, 1u);
        EXPECT_EQ(Release(&buf, keep), 0);
        EXPECT_EQ(Descriptor_Open(dmaFd), keep == 1);
        EXPECT_TRUE(Sim_Test_Mem_Mappings().empty());
    }
    // The dma-buf is gone once its own descriptor is closed, even though the heap node it came
    // from is still open and is closed separately below.
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
    EXPECT_EQ(Sys_Dev_Close(heap), 0);
}

// An imported CMA buffer borrows the owner's addresses but gets no pCma record. Its release is
// therefore refused, and the memory stays until the owner releases it.
TEST_F(IspHwBuf, CmaImportFindsTheBufferByNameAndItsReleaseIsRefused)
{
    hw_buf_t owner = {};
    ASSERT_EQ(Alloc(&owner, 4096, "shared", HW_ALLOC_TYPE_CMA), 0);
    hw_buf_t imported = {};
    // The test never opened descriptor 7. The import merely stores the number and finds the buffer
    // by its name.
    ASSERT_EQ(Import(&imported, 7, "shared", 4096, HW_ALLOC_TYPE_CMA), 0);
    EXPECT_EQ(imported.allocType, HW_ALLOC_TYPE_CMA);
    EXPECT_EQ(imported.fd, 7);
    EXPECT_EQ(imported.phyAddr, owner.phyAddr);
    EXPECT_EQ(imported.virtAddr, owner.virtAddr);
    EXPECT_EQ(imported.kernelAddr, owner.kernelAddr);
    EXPECT_EQ(imported.pCma, nullptr);
    EXPECT_EQ(Release(&imported), RET_BAD_VALUE);
    EXPECT_EQ(Sim_Test_Mem_Allocations().size(), 1u);
    // A name two live buffers share finds neither.
    hw_buf_t twin = {};
    // From here on the name matches two live buffers, so a lookup by name alone can no longer pick
    // one.
    ASSERT_EQ(Alloc(&twin, 4096, "shared", HW_ALLOC_TYPE_CMA), 0);
    EXPECT_EQ(Import(&imported, 7, "shared", 4096, HW_ALLOC_TYPE_CMA), RET_FAILED);
    EXPECT_TRUE(Logged("Dev_Cma_Alloc failed"));
    // Both owners can still be released, because the shared name blocks the import but not the
    // free.
    EXPECT_EQ(Release(&owner), 0);
    EXPECT_EQ(Release(&twin), 0);
    // Imports name their allocator: type 0 is not resolved.
    EXPECT_EQ(Import(&imported, 7, "shared", 4096, HW_ALLOC_TYPE_ANY), RET_BAD_VALUE);
}

// Freeing must single out one buffer by more than its name, otherwise releasing the first could
// take away the second.
TEST_F(IspHwBuf, TwoBuffersOfOneNameAreFreedOneAtATime)
{
    hw_buf_t first = {}, second = {};
    ASSERT_EQ(Alloc(&first, 4096, "hw_dump", HW_ALLOC_TYPE_CMA), 0);
    ASSERT_EQ(Alloc(&second, 4096, "hw_dump", HW_ALLOC_TYPE_CMA), 0);
    // Different fill bytes make a mix-up visible: the survivor must still read 0x22 through its
    // CPU mapping and at its physical address.
    memset(reinterpret_cast<void *>(first.virtAddr), 0x11, 4096);
    memset(reinterpret_cast<void *>(second.virtAddr), 0x22, 4096);
    ASSERT_EQ(Release(&first), 0);
    auto live = Sim_Test_Mem_Allocations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].phys, second.phyAddr);
    EXPECT_EQ(Cpu_Bytes(second.virtAddr, 4096), std::vector<u8>(4096, 0x22));
    EXPECT_EQ(Sim_Read(second.phyAddr, 4096), std::vector<u8>(4096, 0x22));
    ASSERT_EQ(Release(&second), 0);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
}

// Runs a board that has a heap node but no memory device. CMA drops out completely, while the heap
// allocator still exists but cannot finish a buffer.
TEST_F(IspHwBuf, WithoutTheMemoryDeviceEveryRequestFailsAndTheCmaAllocatorIsAbsent)
{
    Board(R"({"faults":{"noIspMem":true}})");
    EXPECT_EQ(Get_ISP_Mem_Fd(), -1);
    EXPECT_TRUE(Logged("open file  /dev/ISP-Mem failed ! \r\n"));
    cma_memb_t rec = {};
    isp_platform_clk_t clk = {1200, 600};
    isp_mem_ioctl_t requests[] = {
        {ISP_MEM_IOC_CMA_ALLOC, &rec}, {ISP_MEM_IOC_CMA_IMPORT, &rec}, {VIDIOC_S_PLATFORM_HW_INIT, &clk}};
    // Each request fails with the same code whatever its kind, since none of them has a descriptor
    // to go to.
    for (isp_mem_ioctl_t &r : requests) EXPECT_EQ(Isp_Hw_Mem_Ioctl(&r), RET_BAD_VALUE);
    EXPECT_EQ(Cma_Allocator_Get(), nullptr);
    hw_buf_allocator_t *w = Get_Hw_Buf_Ops_Wapper();
    // The empty slot is what turns a CMA request into RET_BAD_VALUE below; the heap slot is filled
    // because it depends on another node.
    EXPECT_EQ(w->pAllocator[HW_ALLOC_TYPE_CMA], nullptr);
    EXPECT_NE(w->pAllocator[HW_ALLOC_TYPE_DMA_HEAP], nullptr);
    hw_buf_t buf = {};
    EXPECT_EQ(Alloc(&buf, 4096, "x", HW_ALLOC_TYPE_CMA), RET_BAD_VALUE);
    EXPECT_TRUE(Logged("Error!  Allocator not exist"));
    // The heap hands out a dma-buf, but nothing gives it an address: nothing may be left behind.
    EXPECT_EQ(Alloc(&buf, 4096, "x", HW_ALLOC_TYPE_ANY), RET_FAILED);
    EXPECT_TRUE(Logged("Error. Map dma physical address errir."));
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
    EXPECT_TRUE(Sim_Test_Mem_Mappings().empty());
    // The copy returns 0 here, so the log line is what tells that the device could not be opened.
    EXPECT_EQ(Isp_Xdma(0x48000000u, 0x40000000u, 16, 0), 0);
    EXPECT_TRUE(Logged("Open stats fd failed"));
}

// A failed open must not be remembered, whereas a good descriptor is. Three calls therefore make
// two opens: one refused, one successful, and the third call answered from the cache.
TEST_F(IspHwBuf, TheMemoryDeviceIsOpenedAgainAfterAFailedOpen)
{
    ASSERT_EQ(Sim_Test_Fail_Open(ISP_MEM_DEV_PATH, 1, ENOENT), 0);
    EXPECT_EQ(Get_ISP_Mem_Fd(), -1);
    s32 fd = Get_ISP_Mem_Fd();
    EXPECT_GE(fd, 0);
    EXPECT_EQ(Get_ISP_Mem_Fd(), fd);
    size_t opens = 0;
    for (const auto &call : Sim_Test_Journal())
        if (call.kind == SIM_CALL_OPEN && call.path == ISP_MEM_DEV_PATH) opens++;
    EXPECT_EQ(opens, 2u);
}

// With no allocator present, the open request and the named ones fail differently:
// HW_ALLOC_TYPE_ANY gives RET_NO_DEVICE, while a named type gives RET_BAD_VALUE, whether it lacks
// its device or, like 9, matches no allocator.
TEST_F(IspHwBuf, NoAllocatorAtAllIsAFailureNotAnEmptySuccess)
{
    Board(R"({"faults":{"noIspMem":true,"noDmaHeap":true}})");
    hw_buf_t buf = {};
    EXPECT_EQ(Alloc(&buf, 4096, "x", HW_ALLOC_TYPE_ANY), RET_NO_DEVICE);
    EXPECT_TRUE(Logged("Error! No allocator avalibale"));
    EXPECT_EQ(Alloc(&buf, 4096, "x", HW_ALLOC_TYPE_DMA_HEAP), RET_BAD_VALUE);
    EXPECT_EQ(Alloc(&buf, 4096, "x", 9), RET_BAD_VALUE);
    // No allocator ever filled this buffer, so its release is refused with a valid wrapper as well
    // as with none.
    hw_buf_release_req_t rel = {&buf, 0};
    EXPECT_EQ(Hw_Buf_Release_Wapper(Get_Hw_Buf_Ops_Wapper(), &rel), RET_BAD_VALUE);
    EXPECT_EQ(Hw_Buf_Release_Wapper(nullptr, &rel), RET_BAD_VALUE);
}

// Breaks one step at a time and expects a full rollback: no address, record, allocation or mapping
// may remain. Every step is failed with ENOMEM, yet only the refused heap ioctl comes back as
// RET_NO_MEMORY; the others return RET_FAILED.
TEST_F(IspHwBuf, RefusedStepsOfAnAllocationLeaveNothingBehind)
{
    struct Case {
        const char *what;
        unsigned long failIoctl;  // 0: fail the mapping instead
        u32 type;
        s32 rc;
        const char *message;
    } cases[] = {
        {"CMA allocation", ISP_MEM_IOC_CMA_ALLOC, HW_ALLOC_TYPE_CMA, RET_FAILED, "Isp_Cma_Alloc failed"},
        {"heap allocation", DMA_HEAP_IOCTL_ALLOC, HW_ALLOC_TYPE_DMA_HEAP, RET_NO_MEMORY,
         "Error. ioctl DMA_HEAP_IOCTL_ALLOC failed !"},
        {"dma-buf mapping", 0, HW_ALLOC_TYPE_DMA_HEAP, RET_FAILED, "Error. Mmap failed"},
        {"dma-buf registration", ISP_MEM_IOC_DMABUF_MAP, HW_ALLOC_TYPE_DMA_HEAP, RET_FAILED,
         "Error. Map dma physical address errir."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The failure is armed for a single call and has to be set before Alloc, which uses it up.
        if (c.failIoctl)
            ASSERT_EQ(Sim_Test_Fail_Ioctl(c.failIoctl, 1, ENOMEM), 0);
        else
            ASSERT_EQ(Sim_Test_Fail_Mmap(1, ENOMEM), 0);
        hw_buf_t buf = {};
        EXPECT_EQ(Alloc(&buf, 4096, "refused", c.type), c.rc);
        EXPECT_TRUE(Logged(c.message));
        EXPECT_EQ(buf.virtAddr, 0u);
        EXPECT_EQ(buf.pCma, nullptr);
        // The tried flag survives the failure, so it records an attempt and not a success. A CMA
        // request never sets it.
        EXPECT_EQ(buf.flags, c.type == HW_ALLOC_TYPE_DMA_HEAP ? HW_BUF_FLAG_DMA_HEAP_TRIED : 0u);
        EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
        EXPECT_TRUE(Sim_Test_Mem_Mappings().empty());
        Isp_Hw_Buf_Test_Reset();
        EXPECT_TRUE(Sim_Test_Open_Descriptors().empty());
    }
}

TEST_F(IspHwBuf, DmaHeapNeedsTheContiguousFlagAndAValidDescriptor)
{
    hw_buf_t buf = {};
    // The last argument is 0, which leaves out the contiguous flag the heap allocator insists on.
    // The attempt is still noted in buf.flags.
    EXPECT_EQ(Alloc(&buf, 4096, "x", HW_ALLOC_TYPE_DMA_HEAP, 0), RET_FAILED);
    EXPECT_TRUE(Logged("Error. not support dma allocation type !!!"));
    EXPECT_EQ(buf.flags, HW_BUF_FLAG_DMA_HEAP_TRIED);
    EXPECT_EQ(Import(&buf, 0, "x", 4096, HW_ALLOC_TYPE_DMA_HEAP), RET_BAD_VALUE);
    // Built by hand to look like a heap buffer without a descriptor; release has to notice the -1
    // instead of trying to close it.
    hw_buf_t none = {};
    none.allocType = HW_ALLOC_TYPE_DMA_HEAP;
    none.fd = -1;
    EXPECT_EQ(Release(&none), RET_BAD_VALUE);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
}

TEST_F(IspHwBuf, IoctlAndCmaRequestsReportRefusals)
{
    EXPECT_EQ(Isp_Hw_Mem_Ioctl(nullptr), RET_BAD_VALUE);
    EXPECT_EQ(Isp_Cma_Alloc(nullptr), RET_BAD_VALUE);
    EXPECT_EQ(Isp_Cma_Free(nullptr), RET_BAD_VALUE);
    EXPECT_TRUE(Logged("RET_BAD_VALUE"));
    cma_memb_t rec = {};
    snprintf(rec.name, sizeof rec.name, "gone");
    // No allocation returned this handle, so the free reaches the device and is refused there.
    // Both the CMA layer and the ioctl layer below it log the failure.
    rec.handle = 999;
    EXPECT_EQ(Isp_Cma_Free(&rec), RET_FAILED);
    EXPECT_TRUE(Logged("CMEM_FREE failed"));
    EXPECT_TRUE(Logged("Isp memory ioctl failed !"));
    isp_platform_clk_t clk = {1200, 600};
    isp_mem_ioctl_t req = {VIDIOC_S_PLATFORM_HW_INIT, &clk};
    EXPECT_EQ(Isp_Hw_Mem_Ioctl(&req), RET_OK);
    ASSERT_EQ(Sim_Test_Mem_Clock_Requests().size(), 1u);
    // The second number of clk arrives at the board as sclk, which shows that the request's
    // payload was passed on and not just its code.
    EXPECT_EQ(Sim_Test_Mem_Clock_Requests()[0].sclk, 600u);
}

// ---- DMA copies ----

TEST_F(IspHwBuf, XdmaCopiesBothWaysBetweenIspMemoryAndACmaBuffer)
{
    constexpr u32 k_isp = 0x48010000u;  // the PL window
    cma_memb_t cma = {};
    snprintf(cma.name, sizeof cma.name, "xdma");
    cma.size = 4096;
    ASSERT_EQ(Isp_Cma_Alloc(&cma), 0);
    // The two directions use different pattern seeds, 3 and 77, so data left over from the first
    // copy cannot pass for the result of the second.
    auto fromIsp = Pattern(4096, 3);
    ASSERT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_ISP, k_isp, fromIsp.data(), fromIsp.size()), 0);
    // The ISP address comes first and the buffer address second in both directions; only the last
    // argument decides which one is the source.
    ASSERT_EQ(Isp_Xdma(k_isp, cma.phyAddr, 4096, ISP_MEM_XDMA_ISP_TO_BUF), 0);
    EXPECT_EQ(Cpu_Bytes(cma.virtAddr, 4096), fromIsp);

    auto toIsp = Pattern(4096, 77);
    memcpy(reinterpret_cast<void *>(cma.virtAddr), toIsp.data(), toIsp.size());
    ASSERT_EQ(Isp_Xdma(k_isp, cma.phyAddr, 4096, ISP_MEM_XDMA_BUF_TO_ISP), 0);
    EXPECT_EQ(Sim_Read(k_isp, 4096), toIsp);

    // Direction 2 copies nothing and is not an error.
    memset(reinterpret_cast<void *>(cma.virtAddr), 0, 4096);
    EXPECT_EQ(Isp_Xdma(k_isp, cma.phyAddr, 4096, 2), 0);
    EXPECT_TRUE(Logged("DMA copy type not supported yet !! dirt = 2"));
    EXPECT_EQ(Cpu_Bytes(cma.virtAddr, 4096), std::vector<u8>(4096, 0));
    EXPECT_EQ(Sim_Read(k_isp, 4096), toIsp);

    // Ranges outside every buffer fail and copy nothing.
    EXPECT_EQ(Isp_Xdma(k_isp, cma.phyAddr + 4000, 200, ISP_MEM_XDMA_ISP_TO_BUF), -1);
    // The range refused just above starts inside the buffer but ends at 4000 + 200 = 4200, 104
    // bytes past its 4096. Here the ISP-side address is the first byte after the buffer.
    EXPECT_EQ(Isp_Xdma(static_cast<u32>(cma.phyAddr) + 4096, cma.phyAddr, 16, ISP_MEM_XDMA_ISP_TO_BUF), -1);
    EXPECT_EQ(Isp_Xdma(0x83C00000u, cma.phyAddr, 16, ISP_MEM_XDMA_ISP_TO_BUF), -1);
    EXPECT_EQ(Cpu_Bytes(cma.virtAddr, 4096), std::vector<u8>(4096, 0));
    // Only the two good copies count; the unknown direction and the three refused ranges add
    // nothing.
    EXPECT_EQ(Sim_Test_Mem_Counts().copies, 2u);
    EXPECT_EQ(Isp_Cma_Free(&cma), 0);
}

}  // namespace
