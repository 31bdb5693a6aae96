/*
 * Plays the host's side of the text exchange in memory. Text_Request builds a frame as the host
 * would send it, Execute queues such frames and runs one transport pass, and Read takes the line
 * left by it. After the test's own eth->Write, Sent decodes what went out. The ready and pending
 * flags are process-wide, so TearDown clears them.
 */
#pragma once
// The Ethernet transport initialised on the scripted libpcap (eth0 listed), reset after each case.
#include "device_test_support.h"
#include "niss_ethernet.h"
#include "niss_platform.h"
#include "niss_uart.h"

inline std::vector<u8> Text_Request(u32 id, const std::string &text, u8 type = 1)
{
    // The type byte goes first and no closing zero is added, so "start" makes 6 bytes.
    std::vector<u8> data(text.size() + 1);
    data[0] = type;
    for (size_t i = 0; i < text.size(); i++) data[i + 1] = static_cast<u8>(text[i]);
    return Hand_Frame(CMD_MEDIA_ETH, id, 1002, {}, data, gpucSlaveMac, gpucHostMac);
}

class EthTransport : public HwIfTest {
protected:
    niss_t *eth = nullptr;
    void SetUp() override
    {
        HwIfTest::SetUp();
        Protocol_Test_Fast_Sleeps();
        Fake_Pcap_Reset();
        Fake_Pcap_Set_Devices({"lo", "eth0"});
        eth = Niss_Get_Instance(NISS_TYPE_ETHERNET);
        ASSERT_NE(eth, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(eth->Initialize(eth), 0);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        eth->Deinitialize(eth);
        g_nissEthernet.readReady.store(0);
        g_nissEthernet.ackPending.store(0);
        for (auto &b : gtCmdPktBuf) CmdFreePktBuf(&b);
        CmdIfClose();
        Isp_Mem_Fd_Test_Reset();
        HwIfTest::TearDown();
    }
    void Execute(const std::vector<std::vector<u8>> &frames)
    {
        for (const auto &f : frames) Fake_Pcap_Queue_Frame(f);
        testing::internal::CaptureStdout();
        // Two queued frames still give 1 for the pass; a case that expects 0 calls eth->Execute
        // directly.
        EXPECT_EQ(eth->Execute(eth, 0), 1);
        testing::internal::GetCapturedStdout();
    }
    std::string Read()
    {
        char line[NISS_READ_BUF_SIZE];
        memset(line, 0x5A, sizeof line);
        u32 n = 0;
        EXPECT_EQ(eth->Read(eth, line, &n), 0);
        return std::string(line, n);
    }
    static std::vector<Sent_Frame> Sent()
    {
        std::vector<Sent_Frame> out;
        for (const auto &f : Fake_Pcap_Sent()) out.push_back(Read_Sent(f));
        return out;
    }
};
