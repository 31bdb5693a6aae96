// The command loop with the program's own Ethernet transport on the scripted libpcap (the camera
// devices are stand-ins): the PC tool's private texts reach the command parser on the transport
// loop's next pass, and a "log" line is answered as the transport's acknowledgement 1003. The test
// runs the transport loop's passes itself, so each pass is one step it can check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app_layer.h"
#include "fake_device.h"
#include "niss_ethernet_support.h"

namespace {

const std::vector<u8> k_okAnswer = {0x01, 'O', 'K', 0x00};

class AppLoopEth : public HwIfTest {
protected:
    app_ctx_t ctx{};
    size_t sentBefore = 0;

    void SetUp() override
    {
        HwIfTest::SetUp();
        Protocol_Test_Fast_Sleeps();
        Fake_Pcap_Reset();
        Fake_Pcap_Set_Devices({"lo", "eth0"});
        App_Config_Test_Reset();
        Fake_Device_Reset();
        // The context as start-up with -n leaves it, less the transport's own thread: its passes
        // are the test's. The command queue is a worker without a loop of its own.
        ctx.daemonFd = -1;
        ctx.npuShmFd = -1;
        ctx.running = 1;
        thread_os_params_t p{};
        snprintf(p.name, sizeof p.name, "%s", "test_cmd");
        p.intervalUs = 1000;
        p.msgQueueNum = 1;
        ctx.pNissThread = Thread_OS_Create(&p);
        ASSERT_NE(ctx.pNissThread, nullptr);
        ctx.pNissEth = Niss_Get_Instance(NISS_TYPE_ETHERNET);
        ASSERT_NE(ctx.pNissEth, nullptr);
        testing::internal::CaptureStdout();
        const s32 init = ctx.pNissEth->Initialize(ctx.pNissEth);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(init, 0);
    }
    void TearDown() override
    {
        if (ctx.pNissEth != nullptr) ctx.pNissEth->Deinitialize(ctx.pNissEth);
        Thread_OS_Destroy(&ctx.pNissThread);
        g_nissEthernet.readReady.store(0);
        g_nissEthernet.ackPending.store(0);
        for (auto &b : gtCmdPktBuf) CmdFreePktBuf(&b);
        CmdIfClose();
        Isp_Mem_Fd_Test_Reset();
        App_Config_Test_Reset();
        Fake_Device_Reset();
        HwIfTest::TearDown();
    }

    // One pass of the transport loop (read a text, then receive), with what it printed.
    std::string Transport_Pass()
    {
        testing::internal::CaptureStdout();
        APP_Layer_Niss_Loop(&ctx, nullptr);
        return testing::internal::GetCapturedStdout();
    }
    // One pass of the main loop (takes one record).
    std::string Main_Pass()
    {
        testing::internal::CaptureStdout();
        App_Layer_Loop(&ctx);
        return testing::internal::GetCapturedStdout();
    }
    // The answers sent since the last call.
    std::vector<Sent_Frame> New_Sent()
    {
        const auto sent = Fake_Pcap_Sent();
        std::vector<Sent_Frame> out;
        for (size_t i = sentBefore; i < sent.size(); i++) out.push_back(Read_Sent(sent[i]));
        sentBefore = sent.size();
        return out;
    }
};

TEST_F(AppLoopEth, APrivateTextReachesTheParserOnTheNextPassAndLogIsAnsweredOk)
{
    Fake_Pcap_Queue_Frame(Text_Request(21, "start"));
    // The pass that receives the text has already read: the text is the next pass's line.
    EXPECT_EQ(Transport_Pass().find("Got valid cmdline"), std::string::npos);
    EXPECT_NE(Transport_Pass().find("Got valid cmdline(5): start"), std::string::npos);
    EXPECT_EQ(Transport_Pass().find("Got valid cmdline"), std::string::npos);  // read once
    Main_Pass();  // no camera configured: the start does nothing, and nothing is answered
    EXPECT_TRUE(New_Sent().empty());

    Fake_Pcap_Queue_Frame(Text_Request(22, "log:showFps=1"));
    Transport_Pass();
    EXPECT_NE(Transport_Pass().find("Got valid cmdline(13): log:showFps=1"), std::string::npos);
    Main_Pass();
    EXPECT_EQ(ctx.showFps, 1);
    const auto sent = New_Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmdId, 1003u);
    EXPECT_EQ(sent[0].pktId, 22u);
    EXPECT_EQ(sent[0].body, k_okAnswer);
}

TEST_F(AppLoopEth, OfTwoTextsInOnePassOnlyTheSecondIsReadAndAnswered)
{
    Fake_Pcap_Queue_Frame(Text_Request(30, "set:camid=0,fps=30,pWidth=1920,pHeight=1080"));
    Fake_Pcap_Queue_Frame(Text_Request(31, "log:showFps=1"));
    Transport_Pass();
    const std::string out = Transport_Pass();
    EXPECT_NE(out.find("Got valid cmdline(13): log:showFps=1"), std::string::npos) << out;
    EXPECT_EQ(out.find("set:camid=0"), std::string::npos);
    Main_Pass();
    EXPECT_EQ(g_config[0].state, APP_CONFIG_STATE_NONE);
    const auto sent = New_Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].pktId, 31u);
}

TEST_F(AppLoopEth, RefusedTextsNeverReachTheParserNorGetAnAnswer)
{
    struct {
        const char *what;
        std::vector<u8> frame;
    } cases[] = {
        {"type 2", Text_Request(40, "log:showFps=1", 2)},
        {"300 characters", Text_Request(41, "log:showFps=1," + std::string(286, 'x'))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fake_Pcap_Queue_Frame(c.frame);
        std::string out = Transport_Pass();
        out += Transport_Pass();
        EXPECT_EQ(out.find("Got valid cmdline"), std::string::npos) << out;
        Main_Pass();
        EXPECT_EQ(ctx.showFps, 0);
        EXPECT_TRUE(New_Sent().empty());
    }
    EXPECT_EQ(Niss_Get_Instance(NISS_TYPE_ETH_USB), nullptr);
}

}  // namespace
