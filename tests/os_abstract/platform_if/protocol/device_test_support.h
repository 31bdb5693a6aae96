#pragma once
// The device side of the protocol on the scripted libpcap and the default simulated board: the
// hardware interface acquired, the command interface fresh, the device link open on eth0. A test
// queues requests as the PC tool would send them and reads back what the device put on the wire.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cmd_ack.h"
#include "cmd_burst.h"
#include "cmd_file.h"
#include "hw_if_test_support.h"
#include "isp/sim_isp_test.h"
#include "link_test_support.h"

// One frame the device sent, read by hand.
struct Sent_Frame {
    u32 media = 0, pktId = 0, cmdId = 0;
    std::vector<u8> body;  // bytes 32 .. L+15: parameters and data
    u32 Word(size_t i) const { return 4 * i + 4 <= body.size() ? Get_Le32(body.data() + 4 * i) : 0xDEADDEADu; }
    std::vector<u8> Bytes(size_t from) const
    {
        return from <= body.size() ? std::vector<u8>(body.begin() + from, body.end()) : std::vector<u8>{};
    }
};

inline Sent_Frame Read_Sent(const std::vector<u8> &f)
{
    Sent_Frame s;
    u32 L = Get_Le32(f.data() + 16);
    s.media = Get_Le32(f.data() + 20);
    s.pktId = Get_Le32(f.data() + 24);
    s.cmdId = Get_Le32(f.data() + 28);
    s.body.assign(f.begin() + 32, f.begin() + 16 + L);
    return s;
}

inline std::vector<u8> Le_Words(const std::vector<u32> &words)
{
    std::vector<u8> v(4 * words.size());
    for (size_t i = 0; i < words.size(); i++) Put_Le32(v, 4 * i, words[i]);
    return v;
}

// A request from the PC tool: data words, then further bytes.
inline std::vector<u8> Request(u32 cmd, u32 id, const std::vector<u32> &words, const std::vector<u8> &more = {},
                               u32 media = CMD_MEDIA_ETH)
{
    std::vector<u8> data = Le_Words(words);
    data.insert(data.end(), more.begin(), more.end());
    return Hand_Frame(media, id, cmd, {}, data, gpucSlaveMac, gpucHostMac);
}

class DeviceTest : public HwIfTest {
protected:
    isp_hw_if_t *hw = nullptr;
    pcap_t *link = nullptr;

    void SetUp() override
    {
        HwIfTest::SetUp();
        Protocol_Test_Fast_Sleeps();
        Fake_Pcap_Reset();
        ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 1, 0), 0);
        testing::internal::CaptureStdout();
        CmdIfInit();
        Fake_Pcap_Set_Devices({"lo", "eth0"});
        EthDevOpen("eth", &link);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(link, nullptr);
        ASSERT_NE(gtCmdBurstRxBuf, nullptr);
        ASSERT_NE(cma_memb_xdma.virtAddr, 0u);
        Sim_Isp_Test_Journal_Clear();
    }
    void TearDown() override
    {
        if (gptCurFile->pHandle != nullptr) sd_closefile(gptCurFile);
        CmdClrFileDescriptor(gptCurFile);
        EthPortClose(&link);
        for (auto &b : gtCmdPktBuf) CmdFreePktBuf(&b);
        CmdBurstRecInit();
        CmdIfClose();
        if (hw != nullptr) ISP_Hw_If_Release(&hw);
        Isp_Mem_Fd_Test_Reset();
        HwIfTest::TearDown();
        EXPECT_EQ(Fake_Pcap_Live_Lists(), 0);
    }

    // Sends the frames, runs one pass of the dispatcher; what it printed, and the frames it sent
    // (since the last call).
    std::string Pass(const std::vector<std::vector<u8>> &frames)
    {
        size_t before = Fake_Pcap_Sent().size();
        for (const auto &f : frames) Fake_Pcap_Queue_Frame(f);
        testing::internal::CaptureStdout();
        EXPECT_EQ(CmdAckRun(link), 1);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        auto sent = Fake_Pcap_Sent();
        m_sent.clear();
        for (size_t i = before; i < sent.size(); i++) m_sent.push_back(Read_Sent(sent[i]));
        return out;
    }
    std::vector<Sent_Frame> m_sent;

    static u32 Pool_Free()
    {
        u32 n = 0;
        for (auto &b : gtCmdPktBuf) n += b.ucBusy.load() == 0 ? 1 : 0;
        return n;
    }
    static u8 *Burst(u32 addr) { return gtCmdBurstRxBuf + (addr - CMD_MEM_BURST_BASE); }
};
