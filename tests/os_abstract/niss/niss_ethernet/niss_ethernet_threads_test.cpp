// The Ethernet transport's Write on several threads at once: one answer per text, and no libpcap
// call on a handle after the close.
#include <atomic>
#include <thread>

#include "niss_ethernet_support.h"

namespace {

TEST_F(EthTransport, ConcurrentAcknowledgementsSendOneAnswerPerText)
{
    Fake_Pcap_Set_Call_Us(50);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; t++) {
        writers.emplace_back([&] {
            while (!stop.load()) eth->Write(eth, "OK", 3);
        });
    }
    constexpr u32 k_texts = 40;
    for (u32 i = 0; i < k_texts; i++) {
        Execute({Text_Request(100 + i, "log")});
        Read();
        // Wait until this text's answer went out, so the next text starts on its own.
        for (int spin = 0; spin < 20000; spin++) {
            if (g_nissEthernet.ackPending.load() == 0) break;
            std::this_thread::yield();
        }
    }
    stop.store(true);
    for (auto &w : writers) w.join();
    std::map<u32, int> perId;
    for (const auto &s : Sent()) {
        EXPECT_EQ(s.cmdId, 1003u);
        perId[s.pktId]++;
    }
    for (const auto &[id, n] : perId) EXPECT_EQ(n, 1) << "text " << id;
    EXPECT_EQ(perId.size(), k_texts);
    EXPECT_EQ(Fake_Pcap_Overlaps(), 0u);
}

TEST_F(EthTransport, DeinitializeWhileWritesRunLeavesTheClosedHandleAlone)
{
    Fake_Pcap_Set_Call_Us(200);
    std::atomic<bool> stop{false};
    std::atomic<u32> texts{0};
    std::thread writer([&] {
        while (!stop.load()) eth->Write(eth, "OK", 3);
    });
    for (u32 i = 0; i < 5; i++) {
        Execute({Text_Request(200 + i, "log")});
        texts++;
    }
    eth->Deinitialize(eth);
    stop.store(true);
    writer.join();
    EXPECT_EQ(Fake_Pcap_Closed_Calls(), 0u);
    EXPECT_EQ(eth->Execute(eth, 0), 0);
}

}  // namespace
