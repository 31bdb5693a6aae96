// The packet-buffer pool across threads, and the command interface's start and close against the
// simulated ISP memory device.
#include <array>
#include <atomic>
#include <thread>

#include "mem/sim_mem_test.h"
#include "protocol_test_support.h"
#include "sim_test.h"
#include "test_text.h"

namespace {

// The first two tests end with every buffer taken, so they count on the base fixture to give the
// next test a free pool.
class CmdPkt_Pool : public ProtocolTest {};

TEST_F(CmdPkt_Pool, TakesTheLowestFreeBufferAndTryGivesNoneWhenFull)
{
    // The plain get waits when the pool is full, so once this loop has taken every buffer only the
    // try variant can be called without blocking.
    for (u32 i = 0; i < CMD_PKT_BUF_NUM; i++) EXPECT_EQ(CmdGetPktBuf(), &gtCmdPktBuf[i]);
    EXPECT_EQ(CmdTryGetPktBuf(), nullptr);
    gtCmdPktBuf[5].nLen = 40;
    EXPECT_EQ(CmdFreePktBuf(&gtCmdPktBuf[5]), 1);
    EXPECT_EQ(gtCmdPktBuf[5].nLen, 0);
    EXPECT_EQ(CmdTryGetPktBuf(), &gtCmdPktBuf[5]);
}

TEST_F(CmdPkt_Pool, TheTwentyFirstTakeWaitsUntilAnotherThreadFrees)
{
    for (u32 i = 0; i < CMD_PKT_BUF_NUM; i++) ASSERT_NE(CmdGetPktBuf(), nullptr);
    std::atomic<CmdPktBuf *> got{nullptr};
    std::thread waiter([&] { got = CmdGetPktBuf(); });
    // Still empty after 300 ms shows the waiter is blocked; only the free below may let it go on.
    EXPECT_FALSE(Wait_Until([&] { return got.load() != nullptr; }, std::chrono::milliseconds(300)));
    CmdFreePktBuf(&gtCmdPktBuf[7]);
    EXPECT_TRUE(Wait_Until([&] { return got.load() != nullptr; }, std::chrono::milliseconds(5000)));
    waiter.join();
    EXPECT_EQ(got.load(), &gtCmdPktBuf[7]);
}

TEST_F(CmdPkt_Pool, EightThreadsNeverHoldOneBufferTwice)
{
    std::array<std::atomic<int>, CMD_PKT_BUF_NUM> holders{};
    std::atomic<int> doubles{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10000; i++) {
                CmdPktBuf *b = CmdGetPktBuf();
                size_t idx = static_cast<size_t>(b - gtCmdPktBuf);
                if (holders[idx].fetch_add(1) != 0) doubles++;
                // Each thread writes its own values and reads them back, which can catch another
                // holder writing in between, beyond what the counter sees.
                b->pucPkt[0] = static_cast<u8>(t);
                b->nLen = t + 1;
                if (b->pucPkt[0] != t || b->nLen != t + 1) doubles++;
                // The count must drop before the buffer is freed. The other way round, the next
                // thread could take the buffer while the count is still 1 and report a double that
                // never happened.
                holders[idx].fetch_sub(1);
                CmdFreePktBuf(b);
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(doubles.load(), 0);
    for (auto &b : gtCmdPktBuf) EXPECT_EQ(b.ucBusy.load(), 0);
}

class CmdPkt_Init : public ::testing::Test {
protected:
    void SetUp() override { Protocol_Test_Fast_Sleeps(); }
    // Runs even when an ASSERT ends a test early, so an interface left open doesn't carry its
    // buffers into the next test.
    void TearDown() override
    {
        CmdIfClose();
        Isp_Mem_Fd_Test_Reset();
    }
    static size_t Cma_Buffers()
    {
        size_t n = 0;
        for (const auto &a : Sim_Test_Mem_Allocations())
            if (a.kind == SIM_MEM_KIND_CMA) n++;
        return n;
    }
};

TEST_F(CmdPkt_Init, AllocatesOnceAndCloseLeavesNothingLive)
{
    ASSERT_EQ(CmdIfInit(), 1);
    ASSERT_NE(gtCmdBurstRxBuf, nullptr);
    ASSERT_NE(cma_memb_xdma.virtAddr, 0u);
    EXPECT_STREQ(cma_memb_xdma.name, "cma_xdma");
    EXPECT_EQ(cma_memb_xdma.size, 1518u);
    EXPECT_EQ(Cma_Buffers(), 1u);
    u8 *burst = gtCmdBurstRxBuf;
    u64 phys = cma_memb_xdma.phyAddr;
    // A marker value: an init on an open interface must leave the counter at 9, while the first
    // init after a close sets it back to 0.
    gunPktId = 9;
    EXPECT_EQ(CmdIfInit(), 1);  // the second transport's call
    EXPECT_EQ(Cma_Buffers(), 1u);
    EXPECT_EQ(gtCmdBurstRxBuf, burst);
    EXPECT_EQ(cma_memb_xdma.phyAddr, phys);
    EXPECT_EQ(gunPktId, 9u);
    // The bounce buffer is usable memory.
    memset(reinterpret_cast<void *>(cma_memb_xdma.virtAddr), 0x77, 1518);
    // Touches the last byte, so the buffer has to be there in its full size.
    burst[CMD_BURST_RX_BUF_SIZE - 1] = 1;

    EXPECT_EQ(CmdIfClose(), 1);
    EXPECT_EQ(gtCmdBurstRxBuf, nullptr);
    EXPECT_EQ(Cma_Buffers(), 0u);
    EXPECT_TRUE(Sim_Test_Mem_Mappings().empty());
    // Closed, it starts afresh.
    EXPECT_EQ(CmdIfInit(), 1);
    EXPECT_EQ(gunPktId, 0u);
    EXPECT_EQ(Cma_Buffers(), 1u);
}

TEST_F(CmdPkt_Init, ARefusedBounceBufferIsReportedAndTolerated)
{
    // Makes one CMA allocation fail with ENOMEM. Init still returns 1 and sets up the rest, so its
    // result doesn't tell whether the bounce buffer exists; a zero virtAddr does.
    ASSERT_EQ(Sim_Test_Fail_Ioctl(ISP_MEM_IOC_CMA_ALLOC, 1, ENOMEM), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CmdIfInit(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fail to alloc cma buffer for xdma."), std::string::npos) << out;
    EXPECT_EQ(cma_memb_xdma.virtAddr, 0u);
    EXPECT_NE(gtCmdBurstRxBuf, nullptr);
    EXPECT_NE(cma_mutex, nullptr);
    EXPECT_EQ(Cma_Buffers(), 0u);
    EXPECT_EQ(CmdGenPktId(), 0u);
    EXPECT_EQ(CmdPktIsNew(0xFFFFFFFFu), -1);  // history cleared all the same
}

TEST_F(CmdPkt_Init, InitClearsThePoolAndTheUserAbortFlags)
{
    // Dirties the state while the interface is closed, because it is the opening init that resets
    // things; the repeated call in the first test keeps the packet id.
    gtCmdPktBuf[3].ucBusy = 1;
    gtCmdPktBuf[3].nLen = 100;
    gtCmdPktBuf[3].pucPkt[10] = 5;
    for (auto &f : gbUserAbort) f = 1;
    ASSERT_EQ(CmdIfInit(), 1);
    EXPECT_EQ(gtCmdPktBuf[3].ucBusy.load(), 0);
    EXPECT_EQ(gtCmdPktBuf[3].nLen, 0);
    EXPECT_EQ(gtCmdPktBuf[3].pucPkt[10], 0);
    for (auto &f : gbUserAbort) EXPECT_EQ(f.load(), 0u);
}

}  // namespace
