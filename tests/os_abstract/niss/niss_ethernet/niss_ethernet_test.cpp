// The Ethernet transport: private texts become the application's lines, its next acknowledgement
// the answer 1003.
#include "niss_ethernet_support.h"

namespace {

const std::vector<u8> k_okAnswer = {0x01, 'O', 'K', 0x00};

TEST_F(EthTransport, ATextIsReadOnceAndAnsweredByTheNextAcknowledgement)
{
    Execute({Text_Request(21, "start")});
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Read(), "start");
    EXPECT_EQ(Read(), "");
    EXPECT_EQ(eth->Write(eth, "OK", 3), 0);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmdId, 1003u);
    EXPECT_EQ(sent[0].pktId, 21u);
    EXPECT_EQ(sent[0].body, k_okAnswer);
    // No second answer for the same text.
    EXPECT_EQ(eth->Write(eth, "OK", 3), 0);
    EXPECT_EQ(Sent().size(), 1u);

    // Two texts in one pass: the second is read and answered.
    Execute({Text_Request(22, "set:camid=0"), Text_Request(23, "stop")});
    EXPECT_EQ(Read(), "stop");
    EXPECT_EQ(eth->Write(eth, "OK", 3), 0);
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].pktId, 23u);
}

// The PC tool re-sends a text (same packet id) when its answer is late or lost: the text runs once.
TEST_F(EthTransport, ARepeatedTextRunsOnceAndItsAnswerIsSentAgain)
{
    // Answered, then re-sent: the same answer frame goes out again, nothing is read.
    Execute({Text_Request(50, "start")});
    EXPECT_EQ(Read(), "start");
    EXPECT_EQ(eth->Write(eth, "OK", 3), 0);
    Execute({Text_Request(50, "start"), Text_Request(50, "start")});
    EXPECT_EQ(Read(), "");
    auto raw = Fake_Pcap_Sent();
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[1], raw[0]);
    EXPECT_EQ(raw[2], raw[0]);
    EXPECT_EQ(Read_Sent(raw[0]).pktId, 50u);
    EXPECT_EQ(eth->Write(eth, "OK", 3), 0);  // nothing pending: nothing more sent
    EXPECT_EQ(Fake_Pcap_Sent().size(), 3u);

    // Re-sent before the application acknowledged: not read again, and one answer when it does.
    Execute({Text_Request(51, "stop")});
    Execute({Text_Request(51, "stop")});
    EXPECT_EQ(Read(), "stop");
    Execute({Text_Request(51, "stop")});
    EXPECT_EQ(Read(), "");
    EXPECT_EQ(Fake_Pcap_Sent().size(), 3u);
    EXPECT_EQ(eth->Write(eth, "OK", 3), 0);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].pktId, 51u);
    EXPECT_EQ(sent[3].body, k_okAnswer);

    // An earlier text's id is not answered with the last text's answer, nor run.
    Execute({Text_Request(50, "start")});
    EXPECT_EQ(Read(), "");
    EXPECT_EQ(Fake_Pcap_Sent().size(), 4u);

    // After a sync (a new session of the PC tool) the same id is a new text.
    Execute({Hand_Frame(CMD_MEDIA_ETH, 52, 5, {}, {1, 2, 3, 4}, gpucSlaveMac, gpucHostMac),
             Text_Request(51, "exit")});
    EXPECT_EQ(Read(), "exit");
}

TEST_F(EthTransport, RefusedTextsAreNeitherReadNorAnswered)
{
    struct Case {
        const char *what;
        std::vector<u8> frame;
    } cases[] = {
        {"type 2", Text_Request(30, "start", 2)},
        {"300 characters", Text_Request(31, std::string(300, 'a'))},
        {"256 characters", Text_Request(32, std::string(256, 'a'))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Execute({c.frame});
        EXPECT_EQ(Read(), "");
        EXPECT_EQ(eth->Write(eth, "OK", 3), 0);
        EXPECT_TRUE(Sent().empty());
    }
    EXPECT_TRUE(Logged("Unknow data type 2"));
    // 255 characters is the longest line.
    Execute({Text_Request(33, std::string(255, 'b'))});
    EXPECT_EQ(Read(), std::string(255, 'b'));
}

TEST_F(EthTransport, AnAnswerTooLongForAFrameFails)
{
    Execute({Text_Request(40, "log:showFps=1")});
    std::string longText(972, 'x');
    EXPECT_EQ(eth->Write(eth, longText.data(), 972), -38);
    EXPECT_TRUE(Logged("Send ack failed !"));
    EXPECT_TRUE(Sent().empty());
    Execute({Text_Request(41, "log:showFps=1")});
    EXPECT_EQ(eth->Write(eth, longText.data(), 971), 0);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].body.size(), 972u);
}

TEST_F(EthTransport, TheTableAndMissingArguments)
{
    EXPECT_EQ(Niss_Get_Instance(5), nullptr);
    EXPECT_EQ(Niss_Get_Instance(3), nullptr);
    EXPECT_EQ(Niss_Get_Instance(NISS_TYPE_PLATFORM), Niss_Platform_Get_Instance());
    EXPECT_EQ(Niss_Get_Instance(NISS_TYPE_UART), Niss_Uart_Get_Instance());
    EXPECT_EQ(Niss_Ethernet_Usb_Get_Instance()->type, NISS_TYPE_ETH_USB);
    u32 n = 0;
    char buf[4];
    EXPECT_EQ(eth->Read(nullptr, buf, &n), -22);
    EXPECT_EQ(eth->Read(eth, nullptr, &n), -22);
    EXPECT_EQ(eth->Write(eth, nullptr, 3), -22);
    EXPECT_EQ(eth->Write(eth, "OK", 0), -22);
    EXPECT_EQ(eth->Execute(nullptr, 0), -22);
    EXPECT_EQ(Niss_Platform_Initialize(nullptr), 0);
}

// Without its interface the transport tells its caller (which reports it) and stays inert.
TEST_F(EthTransport, WithoutAnInterfaceTheTransportSaysSoAndIsInert)
{
    eth->Deinitialize(eth);
    CmdIfClose();
    Fake_Pcap_Reset();
    Fake_Pcap_Set_Devices({"lo", "wlan0"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(eth->Initialize(eth), -ENODEV);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Logged("EthDevOpen failed."));
    EXPECT_EQ(eth->Execute(eth, 0), 0);
    EXPECT_EQ(Read(), "");
    EXPECT_EQ(eth->Write(eth, "OK", 3), 0);
    EXPECT_EQ(Fake_Pcap_Polls(), 0u);
}

}  // namespace
