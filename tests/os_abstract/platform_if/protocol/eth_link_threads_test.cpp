// Sends (notify threads) and receives (dispatcher, drain thread) on one handle never overlap inside
// libpcap, a close while they run leaves no call on the closed handle, and the drain thread moves
// frames out of the capture while nobody receives.
#include <atomic>
#include <chrono>
#include <thread>

#include "link_test_support.h"
#include "test_text.h"

namespace {

class EthLink_Threads : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        Open_Device();
        Fake_Pcap_Set_Call_Us(30);  // each call stays inside long enough for an overlap to show
    }
};

TEST_F(EthLink_Threads, SendAndReceiveNeverOverlap)
{
    pcap_t *link = m_link;
    std::thread sender([link] {
        u8 frame[64] = {};
        for (int i = 0; i < 300; i++) ASSERT_EQ(EthPacketXfer(frame, 64, link), 0);
    });
    std::thread receiver([link] {
        const u8 *got = nullptr;
        for (int i = 0; i < 100; i++) EXPECT_EQ(EthCapture(1, 0, &got, link), -1);
    });
    sender.join();
    receiver.join();
    EXPECT_EQ(Fake_Pcap_Sent().size(), 300u);
    EXPECT_EQ(Fake_Pcap_Polls(), 400u);
    EXPECT_EQ(Fake_Pcap_Overlaps(), 0u);
}

TEST_F(EthLink_Threads, CloseWhileSendingAndReceivingLeavesNoCallOnTheClosedHandle)
{
    pcap_t *link = m_link;
    std::atomic<bool> sendEnded{false}, recvEnded{false}, stop{false};
    std::atomic<int> sends{0};
    std::thread sender([&] {
        u8 frame[64] = {};
        while (!stop && EthPacketXfer(frame, 64, link) == 0) sends++;
        sendEnded = true;
    });
    std::thread receiver([&] {
        const u8 *got = nullptr;
        while (!stop) {
            Fake_Pcap_Queue_Result(-1);  // each receive returns after one poll
            if (EthCapture(0, 0, &got, link) == -1 && Fake_Pcap_Opens().at(0).closed) break;
        }
        recvEnded = true;
    });
    ASSERT_TRUE(Wait_Until([&] { return sends.load() > 20 && Fake_Pcap_Polls() > 20; }));
    EXPECT_EQ(EthPortClose(&m_link), 1);
    EXPECT_TRUE(Wait_Until([&] { return sendEnded.load() && recvEnded.load(); }, std::chrono::milliseconds(3000)));
    stop = true;
    sender.join();
    receiver.join();
    EXPECT_TRUE(Fake_Pcap_Opens().at(0).closed);
    EXPECT_EQ(Fake_Pcap_Closed_Calls(), 0u);
    EXPECT_EQ(Fake_Pcap_Overlaps(), 0u);
}

// The device link's drain thread: with a capture that offers a descriptor, frames leave the
// capture while nobody receives, and come out of the link in order.
class EthLink_Drain : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        Fake_Pcap_Set_Selectable(true);
        Open_Device();
    }
    static std::vector<u8> Numbered(u32 n)
    {
        std::vector<u8> f = Frame_To(gpucSlaveMac, gpucHostMac, 60);
        Put_Le32(f, 24, n);
        return f;
    }
    // Receives until count frames came (5 s at most); their numbers.
    std::vector<u32> Receive(size_t count)
    {
        std::vector<u32> got;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            const u8 *f = nullptr;
            if (EthCapture(1, 0, &f, m_link) == 1) got.push_back(Get_Le32(f + 24));
        }
        return got;
    }
};

TEST_F(EthLink_Drain, FramesLeaveTheCaptureWhileNobodyReceivesAndComeOutInOrder)
{
    // More than the link's queue holds: the rest waits in the capture until there is room.
    const u32 total = ETH_RX_QUEUE_FRAMES + 40;
    for (u32 i = 0; i < total; i++) Fake_Pcap_Queue_Frame(Numbered(i));
    ASSERT_TRUE(Wait_Until([] { return Fake_Pcap_Queued() == 40; }));
    std::vector<u32> want(total);
    for (u32 i = 0; i < total; i++) want[i] = i;
    EXPECT_EQ(Receive(total), want);
    EXPECT_EQ(Fake_Pcap_Queued(), 0u);
    EXPECT_EQ(Fake_Pcap_Overlaps(), 0u);

    // Frames that come while the receiver is away are taken at once too.
    for (u32 i = 0; i < 5; i++) Fake_Pcap_Queue_Frame(Numbered(1000 + i));
    ASSERT_TRUE(Wait_Until([] { return Fake_Pcap_Queued() == 0; }));
    EXPECT_EQ(Receive(5), (std::vector<u32>{1000, 1001, 1002, 1003, 1004}));
}

TEST_F(EthLink_Drain, TheThreadReportsDropsAndACloseEndsItWithAFullQueue)
{
    testing::internal::CaptureStdout();
    Fake_Pcap_Set_Drops(4);
    for (u32 i = 0; i < ETH_RX_QUEUE_FRAMES + 10; i++) Fake_Pcap_Queue_Frame(Numbered(i));
    ASSERT_TRUE(Wait_Until([] { return Fake_Pcap_Queued() == 10; }));
    // The thread waits for room; a close stops it and frees the handle.
    EXPECT_EQ(EthPortClose(&m_link), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count_Of(out, "EthCapture(): 4 frames dropped by the capture (4 in all)!\r\n"), 1u) << out;
    EXPECT_TRUE(Fake_Pcap_Opens().at(0).closed);
    EXPECT_EQ(Fake_Pcap_Closed_Calls(), 0u);
    EXPECT_EQ(Fake_Pcap_Overlaps(), 0u);
}

}  // namespace
