// Sends (notify threads) and receives (dispatcher) on one handle never overlap inside libpcap, and
// a close while both run leaves no call on the closed handle.
#include <atomic>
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

}  // namespace
