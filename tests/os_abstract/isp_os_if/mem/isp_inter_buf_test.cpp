// Internal buffers, the PL buffer rows and the PL address-range allocator.
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "isp_mem_test_support.h"

namespace {

// Adds nothing to IspMemTest. The tests work on shared objects, namely the buffer manager, the
// M4_PL_Buffer table and the PL range allocator, so a test that changes one of them may have to
// reset it.
class IspInterBuf : public IspMemTest {};

// An active entry keeps its buffer until it is freed. A second request returns 0 as well, so a
// caller that needs more room cannot rely on the result and must free the entry first.
TEST_F(IspInterBuf, ASecondAllocationOfAnActiveEntryWarnsAndKeepsTheFirstBuffer)
{
    inter_buf_mgr_t *mgr = Isp_Inter_Buf_Mgr_Create();
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(Isp_Inter_Buf_Mgr_Create(), mgr);
    inter_buf_req_t req = {5, 4096};
    ASSERT_EQ(mgr->Alloc(mgr, &req), 0);
    u64 isp = 0;
    void *cpu = nullptr;
    ASSERT_EQ(mgr->Get_Ddr_Addr(mgr, 5, &isp), 0);
    ASSERT_EQ(mgr->Get_Virt_Addr(mgr, 5, &cpu), 0);
    EXPECT_EQ(isp, mgr->entry[5].pHwBuf->ispAddr);
    EXPECT_EQ(cpu, reinterpret_cast<void *>(mgr->entry[5].pHwBuf->virtAddr));
    EXPECT_EQ(mgr->entry[5].pHwBuf->allocType, HW_ALLOC_TYPE_CMA);
    // Marks the memory, so the read near the end can show that the second request neither replaced
    // nor cleared it.
    memset(cpu, 0x5C, 4096);

    req.size = 8192;
    // Asks for 8192 bytes and gets success, but the entry still holds 4096.
    EXPECT_EQ(mgr->Alloc(mgr, &req), 0);
    EXPECT_TRUE(Logged("buffer is active, allocate failed "));
    EXPECT_EQ(mgr->entry[5].size, 4096u);
    u64 again = 0;
    ASSERT_EQ(mgr->Get_Ddr_Addr(mgr, 5, &again), 0);
    EXPECT_EQ(again, isp);
    auto live = Sim_Test_Mem_Allocations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].name, "VIN_LONG");
    EXPECT_EQ(live[0].size, 4096u);
    EXPECT_EQ(Sim_Read(isp, 4096), std::vector<u8>(4096, 0x5C));

    // Free clears the active mark, the size and the buffer pointer together; afterwards both
    // getters fail instead of returning old addresses.
    ASSERT_EQ(mgr->Free(mgr, 5), 0);
    EXPECT_EQ(mgr->Get_Virt_Addr(mgr, 5, &cpu), RET_FAILED);
    EXPECT_TRUE(Logged("buffer is not active"));
    EXPECT_EQ(mgr->Get_Ddr_Addr(mgr, 5, &isp), RET_FAILED);
    EXPECT_EQ(mgr->entry[5].active, 0u);
    EXPECT_EQ(mgr->entry[5].size, 0u);
    EXPECT_EQ(mgr->entry[5].pHwBuf, nullptr);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
    EXPECT_EQ(mgr->Free(mgr, 5), 0);  // nothing to free
}

TEST_F(IspInterBuf, IndicesBeyondTheTableAreRefusedWithoutTouchingIt)
{
    inter_buf_mgr_t *mgr = Isp_Inter_Buf_Mgr_Create();
    ASSERT_NE(mgr, nullptr);
    // A copy of the whole manager, compared byte by byte at the end, catches a write to any entry
    // and not just to the one asked for.
    inter_buf_mgr_t before = *mgr;
    u64 isp = 0;
    void *cpu = nullptr;
    inter_buf_req_t req = {36, 4096};
    EXPECT_EQ(mgr->Get_Ddr_Addr(mgr, 36, &isp), RET_BAD_VALUE);
    EXPECT_TRUE(Logged("Invalid input parameters"));
    EXPECT_EQ(mgr->Get_Virt_Addr(mgr, 36, &cpu), RET_BAD_VALUE);
    EXPECT_EQ(mgr->Alloc(mgr, &req), RET_BAD_VALUE);
    EXPECT_EQ(mgr->Free(mgr, 36), RET_BAD_VALUE);
    EXPECT_TRUE(Logged("Error. Invalid input."));
    EXPECT_EQ(ISP_Inter_Get_Ddr_Addr(nullptr, 0, &isp), RET_BAD_VALUE);
    EXPECT_EQ(Isp_Inter_Buf_Alloc(mgr, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(memcmp(&before, mgr, sizeof before), 0);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
}

// CMA imports look buffers up by name and fail when two live buffers share it, so each entry needs
// its own. The length limit matters for the same reason: names cut short by the device could
// become equal.
TEST_F(IspInterBuf, EveryEntryHasADistinctCmaNameTheDeviceKeeps)
{
    std::set<std::string> names;
    for (u32 i = 0; i < ISP_INTER_BUF_NUM; i++) {
        size_t len = strlen(Type2String[i]);
        EXPECT_GT(len, 0u) << i;
        EXPECT_LE(len, ISP_MEM_CMA_NAME_MAX) << i;
        // The set drops duplicates, so its size equals the number of entries only if no name
        // repeats.
        names.insert(Type2String[i]);
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(ISP_INTER_BUF_NUM));
    // The trailing space belongs to the name, and the board lists the buffer with it.
    EXPECT_STREQ(Type2String[12], "YTNR_Y ");
    EXPECT_STREQ(Type2String[13], "YTNR_C ");
    inter_buf_mgr_t *mgr = Isp_Inter_Buf_Mgr_Create();
    inter_buf_req_t req = {12, 64};
    ASSERT_EQ(mgr->Alloc(mgr, &req), 0);
    ASSERT_EQ(Sim_Test_Mem_Allocations().size(), 1u);
    EXPECT_EQ(Sim_Test_Mem_Allocations()[0].name, "YTNR_Y ");
}

// The manager reports RET_NO_MEMORY here, although the buffer layer returns RET_FAILED for the
// same refused ioctl. Because the entry stays inactive, the same request can simply be repeated.
TEST_F(IspInterBuf, AFailedAllocationLeavesTheEntryInactive)
{
    inter_buf_mgr_t *mgr = Isp_Inter_Buf_Mgr_Create();
    ASSERT_EQ(Sim_Test_Fail_Ioctl(ISP_MEM_IOC_CMA_ALLOC, 1, ENOMEM), 0);
    inter_buf_req_t req = {0, 0xD8A00};
    EXPECT_EQ(mgr->Alloc(mgr, &req), RET_NO_MEMORY);
    EXPECT_TRUE(Logged(" Isp internal buffer allocate failed "));
    EXPECT_EQ(mgr->entry[0].active, 0u);
    EXPECT_EQ(mgr->entry[0].pHwBuf, nullptr);
    ASSERT_EQ(mgr->Alloc(mgr, &req), 0);  // the next one succeeds
    EXPECT_EQ(mgr->entry[0].size, 0xD8A00u);
}

// ---- PL rows ----

TEST_F(IspInterBuf, PlRowsCarryTheirPresetAddresses)
{
    for (u32 i = 0; i < ISP_PL_BUFFER_NUM; i++) {
        SCOPED_TRACE(i);
        const pl_buffer_t *row = Isp_Get_Buffer_Address(i);
        ASSERT_EQ(row, &M4_PL_Buffer[i]);
        // Reading at fixed byte offsets checks the layout of the row along with its values: a
        // field that is added, removed or resized shifts the later ones and fails the test.
        const u8 *bytes = reinterpret_cast<const u8 *>(row);
        auto u32_at = [&](size_t off) { u32 v; memcpy(&v, bytes + off, 4); return v; };
        auto u64_at = [&](size_t off) { u64 v; memcpy(&v, bytes + off, 8); return v; };
        EXPECT_EQ(u32_at(0), 0x68000000u);
        // Rows lie 0xD8A0 bytes apart, so row 2 gets 0x6A000000 + 0x1B140 = 0x6A01B140.
        EXPECT_EQ(u32_at(8), 0x6A000000u + i * 0xD8A0u);
        EXPECT_EQ(u32_at(12), 0u);
        EXPECT_EQ(u64_at(16), 0u);
        EXPECT_EQ(u64_at(64), 0x80000000ul);
        EXPECT_EQ(u64_at(72), 0xA0000000ul);
        EXPECT_EQ(u64_at(80), 0xC0000000ul);
        // Row 0 alone has this address; the other rows hold zero.
        EXPECT_EQ(u64_at(88), i == 0 ? 0xE0000000ul : 0ul);
        EXPECT_EQ(u64_at(136), 0x98B82000ul);
        EXPECT_EQ(u64_at(144), 0x70000000ul);
    }
    EXPECT_EQ(Isp_Get_Buffer_Address(16), nullptr);
}

TEST_F(IspInterBuf, AcquiringAPlRowLogsItsStatisticsSlotAndIndexSixteenGetsNone)
{
    // These writes go to the global table, which is why the test resets it before it ends.
    M4_PL_Buffer[2].ae0StatsAddress = 0x40001000u;
    M4_PL_Buffer[2].ae0StatsSize = 0xD8A00u;
    M4_PL_Buffer[2].ae0StatsUserAddr = 0x7f0000001000ul;
    EXPECT_EQ(Isp_Acquire_PL_Buffer(2), &M4_PL_Buffer[2]);
    // Addresses are logged in hex but the size in decimal: 0xD8A00 is 887296.
    EXPECT_TRUE(Logged("ae0StatsAddress=0x40001000, ae0StatsUserAddr=0x7f0000001000, ae0StatsSize=887296"));
    EXPECT_EQ(Isp_Acquire_PL_Buffer(15), &M4_PL_Buffer[15]);
    // Covers the first index past the table and the largest u32, which is also what -1 becomes
    // when converted.
    for (u32 index : {16u, 0xFFFFFFFFu}) EXPECT_EQ(Isp_Acquire_PL_Buffer(index), nullptr);
    EXPECT_TRUE(Logged("no PL buffer for ISP index 16"));
    Isp_PL_Buffer_Test_Reset();
    EXPECT_EQ(M4_PL_Buffer[2].ae0StatsAddress, 0x6A01B140u);
}

// ---- PL ranges ----

TEST_F(IspInterBuf, PlRangesAreHandedOutIn256ByteUnitsFromTheWindowStart)
{
    pl_mem_t *mem = Isp_PL_Mem_Get_Instance();
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(Isp_PL_Mem_Get_Instance(), mem);
    u32 free0 = mem->freeLen;
    // This is 640 MiB, the whole window before anything has been taken.
    EXPECT_EQ(free0, 0x28000000u);
    pl_mem_block_t *a = nullptr, *b = nullptr, *again = nullptr;
    // Lengths are rounded up to whole units: 100 becomes 256 and 300 becomes 512, which together
    // take 768 from the free length. The end address is inclusive, hence 0x480000FF for the first
    // block.
    ASSERT_EQ(Isp_PL_Mem_Alloc_Buffer("first", 100, 0, &a), 0);
    ASSERT_EQ(Isp_PL_Mem_Alloc_Buffer("second", 300, 0, &b), 0);
    EXPECT_EQ(a->start, 0x48000000u);
    EXPECT_EQ(a->length, 256u);
    EXPECT_EQ(a->end, 0x480000FFu);
    EXPECT_EQ(b->start, 0x48000100u);
    EXPECT_EQ(b->length, 512u);
    EXPECT_EQ(mem->freeLen, free0 - 768);
    // A listed name gets its block back without taking space.
    ASSERT_EQ(Isp_PL_Mem_Alloc_Buffer("first", 5000, 0, &again), 0);
    // The 5000 bytes asked for are ignored; the caller gets the existing 256-byte block.
    EXPECT_EQ(again, a);
    EXPECT_EQ(mem->freeLen, free0 - 768);
    EXPECT_TRUE(Logged("found allocated buffer [first] in memory list."));
    // A freed range is never handed out again.
    u32 freedStart = a->start;
    ASSERT_EQ(Isp_PL_Mem_Free_Buffer(&a), 0);
    EXPECT_EQ(a, nullptr);
    pl_mem_block_t *c = nullptr;
    // Freeing took the name off the list, so this is a new block. It starts at the cursor,
    // 0x48000000 + 0x300, because the cursor does not move back.
    ASSERT_EQ(Isp_PL_Mem_Alloc_Buffer("first", 100, 0, &c), 0);
    EXPECT_NE(c->start, freedStart);
    EXPECT_EQ(c->start, 0x48000300u);
    Isp_PL_Mem_Show();
    EXPECT_TRUE(Logged("thiz->start = 0x48000000"));
    EXPECT_TRUE(Logged("name: second"));
}

// Alignment sets the rounding unit for the length: it is itself rounded up to a multiple of 256,
// with 256 as the least. For 100 bytes aligned to 257 the unit is 512 and so is the block; 0x301
// bytes with unit 0x300 need two units, 0x600.
TEST_F(IspInterBuf, PlAlignmentAndTheStrictFit)
{
    struct Case {
        u32 length;
        u32 alignment;
        u32 taken;
    } cases[] = {
        {100, 0, 256}, {100, 255, 256}, {100, 256, 256}, {100, 257, 512}, {700, 0x300, 0x300}, {0x301, 0x300, 0x600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " align " << c.alignment);
        pl_mem_t mem = {};
        ASSERT_EQ(Isp_PL_Mem_Init(&mem, 0x100000, 0x1FFFFF), 0);
        pl_mem_block_t *block = nullptr;
        ASSERT_EQ(mem.Alloc(&mem, nullptr, c.length, c.alignment, &block), 0);
        EXPECT_EQ(block->length, c.taken);
        EXPECT_EQ(mem.cursor, 0x100000u + c.taken);
        Isp_PL_Mem_Deinit(&mem);
        EXPECT_EQ(mem.pBlockList, nullptr);
        EXPECT_EQ(mem.Alloc, nullptr);
    }
    // A fit must be strictly below the free length; sizes near 4 GiB must not wrap to a fit.
    pl_mem_t mem = {};
    // The end is inclusive, so 0x3FF gives 0x400 bytes. A request for exactly that much is
    // refused, and later so is one for the last 0x100.
    ASSERT_EQ(Isp_PL_Mem_Init(&mem, 0, 0x3FF), 0);
    pl_mem_block_t *block = nullptr;
    EXPECT_EQ(mem.Alloc(&mem, "big", 0x400, 0, &block), RET_NO_MEMORY);
    EXPECT_TRUE(Logged("Error! there is no free memory, res = -12"));
    ASSERT_EQ(mem.Alloc(&mem, "a", 0x300, 0, &block), 0);
    EXPECT_EQ(mem.freeLen, 0x100u);
    EXPECT_EQ(mem.Alloc(&mem, "b", 0x100, 0, &block), RET_NO_MEMORY);
    // Rounded up to 256 in 32 bits, this length would wrap to 0 and seem to fit; in the next
    // request the alignment would wrap the same way.
    EXPECT_EQ(mem.Alloc(&mem, "c", 0xFFFFFFF0u, 0, &block), RET_NO_MEMORY);
    EXPECT_EQ(mem.Alloc(&mem, "d", 16, 0xFFFFFF01u, &block), RET_NO_MEMORY);
    EXPECT_EQ(mem.Alloc(&mem, "e", 0, 0, &block), RET_BAD_VALUE);
    EXPECT_EQ(mem.freeLen, 0x100u);
    Isp_PL_Mem_Deinit(&mem);
}

// Free takes the address of the caller's pointer. A null block and one that is not on the list
// fail with different codes, and the foreign pointer is left as it was.
TEST_F(IspInterBuf, PlFreeRefusesWhatItDidNotHandOut)
{
    pl_mem_t *mem = Isp_PL_Mem_Get_Instance();
    pl_mem_block_t *none = nullptr;
    EXPECT_EQ(mem->Free(mem, &none), RET_FAILED);
    EXPECT_TRUE(Logged("Error! NULL pointer, res = -38"));
    EXPECT_EQ(mem->Free(nullptr, &none), RET_FAILED);
    pl_mem_block_t foreign = {};
    pl_mem_block_t *pForeign = &foreign;
    EXPECT_EQ(mem->Free(mem, &pForeign), RET_BAD_VALUE);
    EXPECT_EQ(pForeign, &foreign);
    EXPECT_EQ(Isp_PL_Mem_Alloc(nullptr, "x", 16, 0, &none), RET_NO_MEMORY);
    // A long name is not copied, but the block is still handed out.
    std::string longName(40, 'n');
    pl_mem_block_t *block = nullptr;
    ASSERT_EQ(mem->Alloc(mem, longName.c_str(), 16, 0, &block), 0);
    EXPECT_STREQ(block->name, "");
    // Destroying drops the shared instance, and the next request for it builds a new one whose
    // cursor is back at the window start.
    Isp_PL_Mem_Destroy();
    pl_mem_t *fresh = Isp_PL_Mem_Get_Instance();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->cursor, ISP_PL_MEM_START);
}

}  // namespace
