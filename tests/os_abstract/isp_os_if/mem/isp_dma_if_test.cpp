// Memory dumps end to end: ISP-side memory of the simulated board into files under its /mnt.
#include <linux/dma-heap.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include "isp_dma_if.h"
#include "isp_mem_test_support.h"
#include "os_utils.h"

namespace {

// The log texts expected below spell this address out, along with sums such as 0x50100000 and
// 0x50000180, so moving it means changing those strings as well.
constexpr u32 k_src = 0x50000000u;  // inside the PL window

// The cases share one pattern: Place_Blocks fills simulated ISP memory and returns the same bytes,
// a dump function writes them to a file, and File reads that file back for comparison with what
// Blocks or a loop picked out of the returned bytes.
class IspDump : public IspMemTest {
protected:
    // A file that cannot be opened records a failure and yields an empty vector. A check that a
    // dump is empty therefore also proves that its file exists.
    static std::vector<u8> File(const char *path)
    {
        std::vector<u8> out;
        FILE *f = FS_OS_Open(path, "rb");
        if (f == nullptr) {
            ADD_FAILURE() << "cannot open " << path;
            return out;
        }
        u8 chunk[65536];
        size_t n;
        while ((n = FS_OS_Read(f, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
        FS_OS_Close(f);
        return out;
    }
    // Opening for reading cannot create the file, so the probe does not disturb what it tests. The
    // pointer is only compared with null after the close.
    static bool Exists(const char *path)
    {
        FILE *f = FS_OS_Open(path, "rb");
        if (f) FS_OS_Close(f);
        return f != nullptr;
    }
    // count blocks of blockSize bytes at addr, block b filled from seed b.
    static std::vector<u8> Place_Blocks(u32 addr, u32 blockSize, u32 count)
    {
        std::vector<u8> all;
        for (u32 b = 0; b < count; b++) {
            // The seed wraps at 8 bits: block 29 gives 320, stored as 64. As 11 is odd, no seed
            // repeats within the first 256 blocks.
            auto block = Pattern(blockSize, static_cast<u8>(b * 11 + 1));
            // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
            // that returns void.
            EXPECT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_ISP, addr + b * blockSize, block.data(), blockSize), 0);
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    }
    // Joins the listed blocks in the order given. Indices are not checked: each must lie below
    // all.size() / blockSize.
    static std::vector<u8> Blocks(const std::vector<u8> &all, u32 blockSize, std::initializer_list<u32> which)
    {
        std::vector<u8> out;
        for (u32 b : which) out.insert(out.end(), all.begin() + b * blockSize, all.begin() + (b + 1) * blockSize);
        return out;
    }
    // Looks at the whole simulated board, so it fits only where the case holds no buffer of its
    // own. A case with a live source buffer has to count allocations instead.
    static void Expect_No_Bounce_Left()
    {
        EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
        EXPECT_TRUE(Sim_Test_Mem_Mappings().empty());
    }
};

// The number of blocks written is count / step rounded down. 30 and 3 give ten blocks, 0 to 27; 7
// and 2 give three, so block 6 is left out although it lies inside the count.
TEST_F(IspDump, MultiFileTakesEveryStepthBlock)
{
    constexpr u32 k_block = 512;
    auto all = Place_Blocks(k_src, k_block, 30);
    struct Case {
        u32 count;
        u32 step;
        std::vector<u32> blocks;
    } cases[] = {
        {30, 3, {0, 3, 6, 9, 12, 15, 18, 21, 24, 27}},
        {30, 0, {}},  // every block
        {7, 2, {0, 2, 4}},
        {0, 3, {}},
    };
    // A step of 0 has to give the same file as a step of 1: blocks 0 to 29 in order.
    cases[1].blocks.clear();
    for (u32 b = 0; b < 30; b++) cases[1].blocks.push_back(b);
    const std::string done = "Writting To File /mnt/multi.raw Done!";
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " step " << c.step);
        // The log keeps growing over the cases, so a plain search would find the line of an
        // earlier dump. Counting before and after ties the line to this one.
        size_t donesBefore = Count_Of(Log_Text(), done);
        ASSERT_EQ(Isp_Dma_Copy_To_SD_Multi_File(k_src, k_block, c.count, c.step, "/mnt/multi.raw"), 0);
        std::vector<u8> want;
        for (u32 b : c.blocks) want.insert(want.end(), all.begin() + b * k_block, all.begin() + (b + 1) * k_block);
        // The path is reused, so this also shows that a shorter dump replaces a longer one: 1536
        // bytes in the third case after 15360 in the second.
        EXPECT_EQ(File("/mnt/multi.raw"), want);
        // Every dump ends with its done line, an empty one (count 0) too.
        EXPECT_EQ(Count_Of(Log_Text(), done), donesBefore + 1);
        Expect_No_Bounce_Left();
    }
    // The bounce buffer is a CMA buffer of one block named "hw_dump".
    EXPECT_EQ(Sim_Test_Mem_Counts().cmaAllocs, 4u);
    // The four CMA allocations above are one for each case, the empty dump included, and not one
    // for each block. This dump leaves the dma-heap alone.
    EXPECT_EQ(Sim_Test_Mem_Counts().dmaBufAllocs, 0u);
    EXPECT_TRUE(Logged("Writting To File /mnt/multi.raw.....100%"));
}

// Expects the file to be opened before the bounce buffer is requested, which is why both
// allocation counters must still be zero after all five dumps.
TEST_F(IspDump, APathInAMissingFolderAllocatesNothing)
{
    using dump_fn = s32 (*)(const char *);
    // Lambdas without captures convert to plain function pointers, which gives five different
    // parameter lists one shape. k_src needs no capture because it is at namespace scope.
    dump_fn dumps[] = {
        [](const char *p) { return Isp_Dma_Copy_To_SD(k_src, 64, 2, p); },
        [](const char *p) { return Isp_Dma_Copy_To_SD_Multi_File(k_src, 64, 2, 1, p); },
        [](const char *p) { return Isp_Dma_Copy_2Addr_To_SD(k_src, k_src + 4096, 64, 64, 2, p); },
        [](const char *p) { return Isp_Dma_Copy_2Addr_To_SD_Multi_File(k_src, k_src + 4096, 64, 64, 2, 1, p); },
        [](const char *p) { return Isp_Dma_Copy_3Addr_To_SD(k_src, k_src + 4096, k_src + 8192, 64, 64, 64, 2, p); },
    };
    for (dump_fn dump : dumps) EXPECT_EQ(dump("/mnt/no/such/folder/x.raw"), RET_NOTHING_TO_DO);
    EXPECT_TRUE(Logged("Open file /mnt/no/such/folder/x.raw for write failed on SDCard!"));
    EXPECT_EQ(Sim_Test_Mem_Counts().cmaAllocs, 0u);
    EXPECT_EQ(Sim_Test_Mem_Counts().dmaBufAllocs, 0u);
}

TEST_F(IspDump, DumpToSdBouncesThroughTheFirstAllocatorAndReportsProgressIn64Bits)
{
    // 4 blocks of 16 MiB: the byte count times 100 passes 32 bits after the third block.
    constexpr u32 k_block = 16u << 20;
    // Only the first 4096 bytes of the source are filled, and only those are compared later; for
    // the rest the file size is checked.
    auto first = Pattern(4096, 9);
    ASSERT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_ISP, k_src, first.data(), first.size()), 0);
    ASSERT_EQ(Isp_Dma_Copy_To_SD(k_src, k_block, 4, "/mnt/big.raw"), 0);
    // After three blocks the product is 50331648 * 100 = 5033164800. In 32 bits it would wrap to
    // 738197504, and dividing by the total of 67108864 would report 11% instead of 75%.
    for (const char *pct : {".....25%", ".....50%", ".....75%", ".....100%"})
        EXPECT_TRUE(Logged(std::string("Writting To File /mnt/big.raw") + pct)) << pct;
    EXPECT_TRUE(Logged("Writting 0x50000000 To File(size 67108864) /mnt/big.raw.....Start"));
    auto file = File("/mnt/big.raw");
    ASSERT_EQ(file.size(), 4ul * k_block);
    EXPECT_EQ(std::vector<u8>(file.begin(), file.begin() + 4096), first);
    EXPECT_EQ(Sim_Test_Mem_Counts().dmaBufAllocs, 1u);  // the dma-heap was there
    // One copy for each 16 MiB block, all through the single buffer counted above.
    EXPECT_EQ(Sim_Test_Mem_Counts().copies, 4u);
    Expect_No_Bounce_Left();
}

// The count is 5 in the zero-size calls, so the size alone is the reason for the refusal. A null
// path gets the same code.
TEST_F(IspDump, BlockSizeZeroIsRefusedBeforeTheFileIsMade)
{
    EXPECT_EQ(Isp_Dma_Copy_To_SD(k_src, 0, 5, "/mnt/zero.raw"), RET_BAD_VALUE);
    EXPECT_EQ(Isp_Dma_Copy_To_SD_Multi_File(k_src, 0, 5, 1, "/mnt/zero.raw"), RET_BAD_VALUE);
    // Both sizes are 0 here. A single range of 0 bytes beside a non-empty one is accepted, as the
    // interleaving case shows.
    EXPECT_EQ(Isp_Dma_Copy_2Addr_To_SD(k_src, k_src, 0, 0, 5, "/mnt/zero.raw"), RET_BAD_VALUE);
    EXPECT_EQ(Isp_Dma_Copy_To_SD(k_src, 64, 1, nullptr), RET_BAD_VALUE);
    EXPECT_FALSE(Exists("/mnt/zero.raw"));
    EXPECT_EQ(Sim_Test_Mem_Counts().cmaAllocs + Sim_Test_Mem_Counts().dmaBufAllocs, 0u);
}

TEST_F(IspDump, AFailedCopyEndsTheDumpKeepingTheBlocksBeforeIt)
{
    // The source is a two-page CMA buffer: the third block lies beyond it.
    cma_memb_t src = {};
    snprintf(src.name, sizeof src.name, "source");
    src.size = 8192;
    ASSERT_EQ(Isp_Cma_Alloc(&src), 0);
    auto data = Pattern(8192, 21);
    // Filled through the CPU address, while the dumps read the same buffer through its physical
    // address.
    memcpy(reinterpret_cast<void *>(src.virtAddr), data.data(), data.size());
    struct Case {
        const char *what;
        s32 (*dump)(u32 addr, const char *path);
        s32 rc;
    } cases[] = {
        {"to SD", [](u32 a, const char *p) { return Isp_Dma_Copy_To_SD(a, 4096, 3, p); }, -1},
        {"multi file", [](u32 a, const char *p) { return Isp_Dma_Copy_To_SD_Multi_File(a, 4096, 3, 1, p); }, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The dump functions take 32-bit addresses, so the cast keeps the address only while the
        // buffer lies below 4 GiB. Blocks 0 and 1 cover the 8192 bytes; block 2 starts right at
        // the end, and its failure must not cost the two already written.
        EXPECT_EQ(c.dump(static_cast<u32>(src.phyAddr), "/mnt/cut.raw"), c.rc);
        EXPECT_EQ(File("/mnt/cut.raw"), data);
        EXPECT_EQ(Sim_Test_Mem_Allocations().size(), 1u);  // the source only: the bounce is released
    }
    EXPECT_EQ(Isp_Cma_Free(&src), 0);
}

TEST_F(IspDump, RangesOfTwoAndThreeAddressesInterleavePerPass)
{
    // The ranges start 1 MiB apart and the largest holds 8 * 128 = 1024 bytes, so they cannot
    // overlap.
    constexpr u32 a = k_src, b = k_src + 0x100000, c = k_src + 0x200000;
    auto aAll = Place_Blocks(a, 128, 8);
    auto bAll = Place_Blocks(b, 64, 8);
    auto cAll = Place_Blocks(c, 32, 8);
    ASSERT_EQ(Isp_Dma_Copy_2Addr_To_SD_Multi_File(a, b, 128, 64, 8, 3, "/mnt/two.raw"), 0);
    std::vector<u8> want;
    // 8 blocks with a step of 3 make 8 / 3 = 2 passes, at blocks 0 and 3. Each pass writes its
    // block of the first range, then that of the second.
    for (u32 pass : {0u, 3u}) {
        auto x = Blocks(aAll, 128, {pass});
        auto y = Blocks(bAll, 64, {pass});
        want.insert(want.end(), x.begin(), x.end());
        want.insert(want.end(), y.begin(), y.end());
    }
    EXPECT_EQ(File("/mnt/two.raw"), want);
    EXPECT_TRUE(Logged("Writting 0x50000000 0x50100000 (128 + 64)To File(totol size 192) /mnt/two.raw.....Start"));
    // Second pass: 3 * 128 = 0x180 and 3 * 64 = 0xc0 beyond the two starts. The logged total of
    // 192 is the size of one pass, not of the 384-byte file.
    EXPECT_TRUE(Logged("Writting 0x50000180 0x501000c0 (128 + 64)To File(totol size 192) /mnt/two.raw.....Start"));

    ASSERT_EQ(Isp_Dma_Copy_2Addr_To_SD(a, b, 128, 64, 2, "/mnt/two.raw"), 0);
    // Without a step the passes follow each other directly, so the order is a0, b0, a1, b1.
    want = Blocks(aAll, 128, {0});
    for (auto part : {Blocks(bAll, 64, {0}), Blocks(aAll, 128, {1}), Blocks(bAll, 64, {1})})
        want.insert(want.end(), part.begin(), part.end());
    EXPECT_EQ(File("/mnt/two.raw"), want);

    ASSERT_EQ(Isp_Dma_Copy_3Addr_To_SD(a, b, c, 128, 64, 32, 2, "/mnt/three.raw"), 0);
    want.clear();
    for (u32 pass : {0u, 1u})
        for (auto part : {Blocks(aAll, 128, {pass}), Blocks(bAll, 64, {pass}), Blocks(cAll, 32, {pass})})
            want.insert(want.end(), part.begin(), part.end());
    EXPECT_EQ(File("/mnt/three.raw"), want);
    EXPECT_TRUE(Logged("(128 + 64 + 32)To File(totol size 224) /mnt/three.raw.....Start"));
    // A range of 0 bytes is left out of the pass.
    ASSERT_EQ(Isp_Dma_Copy_2Addr_To_SD(a, b, 128, 0, 1, "/mnt/two.raw"), 0);
    EXPECT_EQ(File("/mnt/two.raw"), Blocks(aAll, 128, {0}));
    Expect_No_Bounce_Left();
}

// The two dumps draw on different allocators, so each needs its own injected fault: the CMA
// request for the multi-file dump, the dma-heap request for the plain one. The file is already
// open by then and stays behind empty.
TEST_F(IspDump, ARefusedBounceBufferIsAFailureWithAnEmptyFile)
{
    ASSERT_EQ(Sim_Test_Fail_Ioctl(ISP_MEM_IOC_CMA_ALLOC, 1, ENOMEM), 0);
    EXPECT_EQ(Isp_Dma_Copy_To_SD_Multi_File(k_src, 64, 4, 1, "/mnt/none.raw"), RET_NO_MEMORY);
    EXPECT_TRUE(Logged("memory alloc failed ! ret = -38"));
    EXPECT_TRUE(File("/mnt/none.raw").empty());
    ASSERT_EQ(Sim_Test_Fail_Ioctl(DMA_HEAP_IOCTL_ALLOC, 1, ENOMEM), 0);
    EXPECT_EQ(Isp_Dma_Copy_To_SD(k_src, 64, 4, "/mnt/none.raw"), RET_NO_MEMORY);
    EXPECT_TRUE(Logged("error! res = -12"));
    EXPECT_TRUE(File("/mnt/none.raw").empty());
    Expect_No_Bounce_Left();
}

// The source address is taken from record[1]; record[0] stays 0 and the first argument may be
// null. A null record is refused with RET_BAD_VALUE, whereas an address that cannot be copied from
// gives the copy's own -1.
TEST_F(IspDump, StatisticsCopyTakesOneBlockFromTheRecordsSecondWord)
{
    auto stats = Pattern(ISP_PL_STATS_BLOCK_SIZE, 4);
    ASSERT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_ISP, 0x6A00D8A0u, stats.data(), stats.size()), 0);
    cma_memb_t dst = {};
    snprintf(dst.name, sizeof dst.name, "stats");
    dst.size = ISP_PL_STATS_BLOCK_SIZE;
    ASSERT_EQ(Isp_Cma_Alloc(&dst), 0);
    u32 record[2] = {0, 0x6A00D8A0u};
    EXPECT_EQ(Isp_Dma_Copy_Stats(nullptr, record, dst.phyAddr), 0);
    EXPECT_EQ(Cpu_Bytes(dst.virtAddr, ISP_PL_STATS_BLOCK_SIZE), stats);
    EXPECT_EQ(Isp_Dma_Copy_Stats(nullptr, nullptr, dst.phyAddr), RET_BAD_VALUE);
    record[1] = 0x83C00000u;
    EXPECT_EQ(Isp_Dma_Copy_Stats(nullptr, record, dst.phyAddr), -1);
    EXPECT_EQ(Isp_Cma_Free(&dst), 0);
}

// ---- Plain writes ----

TEST_F(IspDump, PlainWritesSaveProcessMemory)
{
    auto data = Pattern(64, 2);
    ASSERT_EQ(Isp_Copy_Mem_To_File(data.data(), 16, 4, "/mnt/plain.raw"), 0);
    EXPECT_EQ(File("/mnt/plain.raw"), data);
    EXPECT_TRUE(Logged("save file /mnt/plain.raw size: 64 from:0x"));
    // A size of 0 is a success that still opens the file, so the 64 bytes saved just before are
    // gone.
    ASSERT_EQ(Isp_Copy_Mem_To_File(data.data(), 0, 4, "/mnt/plain.raw"), 0);
    EXPECT_TRUE(File("/mnt/plain.raw").empty());
    EXPECT_TRUE(Logged("save file /mnt/plain.raw size: 0 from:0x"));
    EXPECT_EQ(Isp_Copy_Mem_To_File(data.data(), 16, 4, "/mnt/missing/plain.raw"), RET_NOTHING_TO_DO);
    EXPECT_TRUE(Logged("Open file /mnt/missing/plain.raw failed"));
    EXPECT_EQ(Isp_Copy_Mem_To_File(nullptr, 16, 4, "/mnt/plain.raw"), RET_BAD_VALUE);
}

// Three lines of 4 and 2 bytes make the 18 bytes in the log: four from y, two from uv, then the
// next line. Each plane advances by its own step.
TEST_F(IspDump, TwoPlaneWritesInterleaveLineByLine)
{
    auto y = Pattern(12, 1);
    auto uv = Pattern(6, 100);
    ASSERT_EQ(Isp_Copy_2Phy_Mem_To_SD(y.data(), uv.data(), 4, 2, 3, "/mnt/nv.raw"), 0);
    std::vector<u8> want;
    for (int line = 0; line < 3; line++) {
        want.insert(want.end(), y.begin() + line * 4, y.begin() + line * 4 + 4);
        want.insert(want.end(), uv.begin() + line * 2, uv.begin() + line * 2 + 2);
    }
    EXPECT_EQ(File("/mnt/nv.raw"), want);
    EXPECT_TRUE(Logged("save file /mnt/nv.raw size: 18 from:0x"));
    // One plane only: a step of 0 writes nothing for the other and is not a failure.
    ASSERT_EQ(Isp_Copy_2Phy_Mem_To_SD(y.data(), nullptr, 4, 0, 3, "/mnt/nv.raw"), 0);
    EXPECT_EQ(File("/mnt/nv.raw"), y);
    ASSERT_EQ(Isp_Copy_2Phy_Mem_To_SD(y.data(), uv.data(), 4, 2, 0, "/mnt/nv.raw"), 0);
    EXPECT_TRUE(File("/mnt/nv.raw").empty());
    EXPECT_EQ(Isp_Copy_2Phy_Mem_To_SD(y.data(), uv.data(), 4, 2, 3, "/mnt/missing/nv.raw"), RET_NOTHING_TO_DO);
}

TEST_F(IspDump, CopyMemCountsWhatItWrote)
{
    FILE *f = FS_OS_Open("/mnt/part.raw", "wb");
    ASSERT_NE(f, nullptr);
    // Starts at 5 to show that the function adds to the total and does not set it: 5 + 10 = 15.
    // The failed write that follows must leave 15.
    u64 total = 5;
    auto data = Pattern(10, 0);
    EXPECT_EQ(Isp_Copy_Mem(f, data.data(), 10, &total), 0);
    EXPECT_EQ(total, 15u);
    EXPECT_EQ(Isp_Copy_Mem(f, nullptr, 10, &total), RET_NOTHING_TO_DO);
    EXPECT_TRUE(Logged("Write data to file failed!"));
    EXPECT_EQ(total, 15u);
    FS_OS_Close(f);
}

// ---- Short writes ----

// While it lives, files of this process cannot grow past `bytes` (a full card): a write past it
// writes what fits and fails. The signal a write past the limit raises is ignored meanwhile.
class File_Size_Limit {
public:
    // The signal is ignored before the limit takes effect, since its default action would end the
    // process. Only the soft limit is lowered; with the hard limit untouched, the destructor may
    // raise it again without privileges.
    explicit File_Size_Limit(rlim_t bytes)
    {
        m_sig = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit l = m_old;
        l.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &l) == 0;
    }
    // Undoes the constructor in reverse, so the signal stays ignored until the old limit is back.
    ~File_Size_Limit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_sig);
    }
    // A constructor cannot return an error, so callers must check this before they rely on the
    // limit.
    bool Set() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_sig)(int) = nullptr;
    bool m_set = false;
};

// A dump whose file cannot take all it writes is reported as failed (RET_NOTHING_TO_DO), and the
// file keeps exactly what was written: the first bytes of the dump.
TEST_F(IspDump, AShortWriteIsAFailureAndKeepsWhatWasWritten)
{
    // The limit is one and a half blocks, so the cut falls inside the second block and the write
    // there is partly done, not refused as a whole.
    constexpr u32 k_limit = 96u << 10;
    constexpr u32 k_block = 64u << 10;
    const std::vector<u8> mem = Place_Blocks(k_src, k_block, 4);
    const std::vector<u8> plain = Pattern(4 * k_block, 5);
    struct Case {
        const char *what;
        // std::function instead of a function pointer, because some of these lambdas capture the
        // local vectors.
        std::function<s32(const char *)> dump;
        // Null for the dumps that interleave two sources; for those only the return code, the file
        // size and the released buffers are checked.
        const std::vector<u8> *source;  // what the file's bytes are the start of
    } cases[] = {
        {"plain write", [&](const char *p) { return Isp_Copy_Mem_To_File(plain.data(), k_block, 4, p); }, &plain},
        {"two planes", [&](const char *p) {
             return Isp_Copy_2Phy_Mem_To_SD(plain.data(), plain.data() + 2 * k_block, k_block, k_block, 2, p);
         }, nullptr},
        {"DMA to SD", [&](const char *p) { return Isp_Dma_Copy_To_SD(k_src, k_block, 4, p); }, &mem},
        {"DMA every block", [&](const char *p) { return Isp_Dma_Copy_To_SD_Multi_File(k_src, k_block, 4, 0, p); }, &mem},
        {"DMA two ranges", [&](const char *p) {
             return Isp_Dma_Copy_2Addr_To_SD(k_src, k_src + k_block, k_block, k_block, 2, p);
         }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s32 rc = 0;
        {
            // The limit holds for every file the process writes, so its scope covers the dump
            // alone and ends before the checks.
            File_Size_Limit limit(k_limit);
            ASSERT_TRUE(limit.Set());
            rc = c.dump("/mnt/short.raw");
        }
        EXPECT_EQ(rc, RET_NOTHING_TO_DO);
        const std::vector<u8> file = File("/mnt/short.raw");
        EXPECT_EQ(file.size(), k_limit);
        if (c.source != nullptr) {
            // Reads as many source bytes as the file holds: 98304 at the limit, out of the 262144
            // in each source.
            EXPECT_TRUE(std::equal(file.begin(), file.end(), c.source->begin())) << "the dump's first bytes";
        }
        Expect_No_Bounce_Left();
    }
    // Isp_Copy_Mem alone: fewer bytes than asked is a failed write, counted as written.
    FILE *f = nullptr;
    u64 total = 0;
    s32 rc = 0;
    {
        File_Size_Limit limit(k_limit);
        ASSERT_TRUE(limit.Set());
        f = FS_OS_Open("/mnt/part.raw", "wb");
        ASSERT_NE(f, nullptr);
        rc = Isp_Copy_Mem(f, plain.data(), 2 * k_block, &total);
        // Closed while the limit still holds. Bytes left in the stream's buffer would otherwise be
        // flushed after it is lifted and could take the file past k_limit.
        FS_OS_Close(f);
    }
    EXPECT_EQ(rc, RET_NOTHING_TO_DO);
    EXPECT_TRUE(Logged("Write data to file failed!"));
    // Only an upper bound, since the stream may buffer: the bytes it accepted need not equal the
    // bytes that reached the file.
    EXPECT_LE(total, 2u * k_block);
    EXPECT_EQ(File("/mnt/part.raw").size(), k_limit);
}

}  // namespace
