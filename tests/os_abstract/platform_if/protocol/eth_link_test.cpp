// The raw-Ethernet link on the scripted libpcap: opening, receiving, sending.
#include "link_test_support.h"

namespace {

using Bytes = std::vector<u8>;
// Runs the raw-Ethernet link against a scripted libpcap that records opens and sent frames and
// replays queued frames and poll results. The open tests cover the device role, which looks for an
// interface by kind, and the host role, which takes an exact name and swaps the two addresses. The
// capture and send suites begin with a device link already open in m_link. Capture mode 1 gives up
// after four empty polls in a row, while mode 0 waits until a frame or an error comes. Closing
// clears the handle and the global port status, after which transfers on an old copy are refused.
const u8 k_other[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
const u8 k_broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

class EthLink_Open : public LinkTest {};

TEST_F(EthLink_Open, ChoosesTheFirstInterfaceOfTheKind)
{
    // An interface matches when its name begins with the kind, and list order decides, so usb1 is
    // taken before usb0; the name "et" is too short to match "eth". Result -1 means an unsupported
    // kind, even with wlan0 present, -2 that nothing suitable was found, and -3 that the open
    // itself failed.
    struct Case {
        const char *what;
        std::vector<std::string> devices;
        const char *kind;
        const char *failFind;
        bool failOpen;
        s32 result;
        const char *opened;
        std::string out;
    } cases[] = {
        {"eth", {"lo", "eth0", "eth1"}, "eth", nullptr, false, 1, "eth0", "Set to non-block mode.\r"},
        {"usb", {"eth0", "usb1", "usb0"}, "usb", nullptr, false, 1, "usb1", "Set to non-block mode.\r"},
        {"no eth", {"lo", "wlan0", "et"}, "eth", nullptr, false, -2, nullptr,
         "No matching device found for type eth\r\n"},
        {"empty list", {}, "eth", nullptr, false, -2, nullptr,
         "no interfaces available for captureNo matching device found for type eth\r\n"},
        {"list fails", {"eth0"}, "eth", "no permission", false, -2, nullptr,
         "Error in pcap_findalldevs:no permissionNo matching device found for type eth\r\n"},
        {"wlan", {"lo", "eth0", "wlan0"}, "wlan", nullptr, false, -1, nullptr, "device name wlan is wrong\r\n"},
        {"refused open", {"eth0"}, "eth", nullptr, true, -3, nullptr, "Unable to open the adapter!\r"},
        {"refused filter", {"eth0"}, "eth", nullptr, false, 1, "eth0",
         "EthDevOpen(): Capture filter \"ether dst 00:0a:35:01:02:03 and ether proto 0x888e\" refused: bad "
         "expression\r\nSet to non-block mode.\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Failures armed for one case, and the opens it recorded, must not carry over into the
        // next.
        Fake_Pcap_Reset();
        Fake_Pcap_Set_Devices(c.devices);
        if (c.failFind) Fake_Pcap_Fail_Findalldevs(c.failFind);
        if (c.failOpen) Fake_Pcap_Fail_Open("busy");
        // The filter failure is chosen by the case's label, so both strings have to change
        // together. A refused filter does not stop the opening: the link comes up unfiltered with
        // result 1.
        const bool failFilter = std::string(c.what) == "refused filter";
        if (failFilter) Fake_Pcap_Fail_Filter("bad expression");
        // Starting from 1 shows that a failed open clears the status bit instead of leaving an old
        // one set.
        gnEthPortSts = c.failOpen ? 1 : 0;
        pcap_t *h = nullptr;
        testing::internal::CaptureStdout();
        EXPECT_EQ(EthDevOpen(c.kind, &h), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        // The interface list must be released on each path, whether the open succeeds or fails.
        EXPECT_EQ(Fake_Pcap_Live_Lists(), 0);
        auto opens = Fake_Pcap_Opens();
        if (c.opened) {
            ASSERT_EQ(opens.size(), 1u);
            EXPECT_EQ(opens[0].name, c.opened);
            // The snapshot length equals the largest protocol frame, 1008 bytes.
            EXPECT_EQ(opens[0].snaplen, 1008);
            EXPECT_EQ(opens[0].promisc, 1);
            EXPECT_EQ(opens[0].timeoutMs, -1);
            EXPECT_TRUE(opens[0].nonblock);
            // Each frame delivered at once, from a buffer of the link's size, and only the
            // protocol's frames to the device captured.
            EXPECT_TRUE(opens[0].immediate);
            EXPECT_EQ(opens[0].bufferSize, ETH_CAPTURE_BUFFER_BYTES);
            EXPECT_EQ(opens[0].filter, failFilter ? "" : "ether dst 00:0a:35:01:02:03 and ether proto 0x888e");
            EXPECT_NE(h, nullptr);
            EXPECT_EQ(gnEthPortSts & 1, 1);
        } else {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(gnEthPortSts, 0);
        }
        // The addresses are compared as pointers, and the device role must hold after failed opens
        // too.
        EXPECT_EQ(gpucSrcMac, gpucSlaveMac);
        EXPECT_EQ(gpucDestMac, gpucHostMac);
        // Closing has to accept the null handle that a failed open leaves behind.
        EthPortClose(&h);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(gnEthPortSts, 0);
    }
}

TEST_F(EthLink_Open, HostRoleOpensTheNamedInterfaceWithTheAddressesSwapped)
{
    Fake_Pcap_Set_Devices({"eth0", "pctool0"});
    EthHostSetPollMs(40);
    ASSERT_EQ(EthHostOpen("pctool0", &m_link), 1);
    // The open has already taken over the 40 ms, as the recorded timeout shows, so going back to
    // 100 here does not affect this link.
    EthHostSetPollMs(100);
    auto opens = Fake_Pcap_Opens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, "pctool0");
    EXPECT_TRUE(opens[0].immediate);
    EXPECT_EQ(opens[0].timeoutMs, 40);
    EXPECT_EQ(opens[0].promisc, 1);
    EXPECT_EQ(opens[0].snaplen, 1008);
    // The host link stays blocking with a poll timeout, whereas the device link is non-blocking
    // with a timeout of -1.
    EXPECT_FALSE(opens[0].nonblock);
    EXPECT_EQ(gpucSrcMac, gpucHostMac);
    EXPECT_EQ(gpucDestMac, gpucSlaveMac);
    // Sends go to the device; frames from the device to the host are accepted.
    u8 frame[64] = {};
    ASSERT_EQ(EthPacketXfer(frame, 36, m_link), 0);
    Bytes sent = Fake_Pcap_Sent().at(0);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 6), Bytes(gpucSlaveMac, gpucSlaveMac + 6));
    EXPECT_EQ(Bytes(sent.begin() + 6, sent.begin() + 12), Bytes(gpucHostMac, gpucHostMac + 6));
    Fake_Pcap_Queue_Frame(Frame_To(gpucHostMac, gpucSlaveMac, 40));
    const u8 *got = nullptr;
    EXPECT_EQ(EthCapture(1, 0, &got, m_link), 1);

    // The host's open adds libpcap's reason to the message, which the device's open does not; the
    // result is -3 for both.
    Fake_Pcap_Fail_Open("no such device");
    pcap_t *h = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(EthHostOpen("pctool9", &h), -3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to open the adapter!\rno such device\r\n");
    EXPECT_EQ(h, nullptr);
}

TEST_F(EthLink_Open, PortInitListsTheInterfaces)
{
    std::vector<std::string> many;
    // With 120 interfaces the list goes past the limit of 100, where the count has to stop.
    for (int i = 0; i < 120; i++) many.push_back("eth" + std::to_string(i));
    Fake_Pcap_Set_Devices(many);
    // A leftover selection of 3 shows that initialising goes back to port 0.
    gnPortSelect = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(EthPortInit(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Total 100 Ethernet ports found.\r\n");
    EXPECT_EQ(gnEthTotalPorts, 100);
    EXPECT_EQ(gnPortSelect, 0);
    ASSERT_NE(gtpEthCurDev, nullptr);
    // gtpEthCurDev points to an entry of the kept interface list, so it must not be used once the
    // close below has released that list.
    EXPECT_STREQ(gtpEthCurDev->name, "eth0");
    EXPECT_EQ(gtEthRxFifo.unDepth, 20u);
    EXPECT_EQ(gtEthTxFifo.unHighMark, 19u);
    EthSetPortNo(4);
    EXPECT_EQ(EthGetPortNo(), 4);
    EthPortClose(&m_link);  // releases the kept list

    Fake_Pcap_Fail_Findalldevs("denied");
    testing::internal::CaptureStdout();
    EXPECT_EQ(EthPortInit(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "!Error in pcap_findalldevs: denied\r\n");
}

class EthLink_Capture : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        // Opening makes no poll, so a test can compare the poll counter with absolute numbers.
        Open_Device();
    }
};

TEST_F(EthLink_Capture, ModeOneGivesUpAfterFourEmptyPollsAndForeignFramesRestartTheCount)
{
    const u8 *got = nullptr;
    EXPECT_EQ(EthCapture(1, 0, &got, m_link), -1);
    EXPECT_EQ(Fake_Pcap_Polls(), 4u);

    // Three empty or failed polls, a frame for someone else, then silence: four more polls.
    Fake_Pcap_Queue_Result(0);
    // In mode 1 a failed poll counts like an empty one; mode 0 would return the error.
    Fake_Pcap_Queue_Result(-1);
    Fake_Pcap_Queue_Result(0);
    Fake_Pcap_Queue_Frame(Frame_To(k_other, gpucHostMac, 60));
    // Broadcast is not the device's own address, so this frame is passed over like other foreign
    // ones.
    Fake_Pcap_Queue_Frame(Frame_To(k_broadcast, gpucHostMac, 60));
    Fake_Pcap_Queue_Result(0);
    Fake_Pcap_Queue_Result(0);
    Fake_Pcap_Queue_Result(0);
    u32 before = Fake_Pcap_Polls();
    EXPECT_EQ(EthCapture(1, 0, &got, m_link), -1);
    // Three polls without a frame, two foreign frames, then four more empty polls: the three
    // queued ones and one on the exhausted queue. Without the restart the first empty poll after
    // the frames would end the call after 6.
    EXPECT_EQ(Fake_Pcap_Polls() - before, 3u + 2u + 4u);
}

TEST_F(EthLink_Capture, AcceptsByAddressesAloneAndSkipsRunts)
{
    // A frame needs its 14 header bytes to be considered: 13 are skipped and polling goes on, 14
    // are accepted. A frame for the device from an unknown source is not skipped but ends the call
    // with -3.
    struct Case {
        const char *what;
        std::vector<Bytes> frames;
        s32 result;
        size_t len;
    } cases[] = {
        {"from the host, any type word", {Frame_To(gpucSlaveMac, gpucHostMac, 50, 0x12)}, 1, 50},
        {"from another source", {Frame_To(gpucSlaveMac, k_other, 50)}, -3, 50},
        {"runt, then a frame", {Frame_To(gpucSlaveMac, gpucHostMac, 10), Frame_To(gpucSlaveMac, gpucHostMac, 36)}, 1, 36},
        {"13 bytes, then nothing", {Frame_To(gpucSlaveMac, gpucHostMac, 13)}, -1, 0},
        {"14 bytes", {Frame_To(gpucSlaveMac, gpucHostMac, 14)}, 1, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const Bytes &f : c.frames) Fake_Pcap_Queue_Frame(f);
        const u8 *got = nullptr;
        // The odd start value shows that the length is set to 0 when no frame is accepted.
        s32 len = -5;
        EXPECT_EQ(CmdCaptByEmac(&got, &len, 1, m_link), c.result);
        EXPECT_EQ(static_cast<size_t>(len), c.result > 0 ? c.len : 0u);
        // With -3 the pointer still refers to the rejected frame although the length is 0, so the
        // result must be checked before the pointer is used.
        if (c.result != -1) {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(Bytes(got, got + c.len), c.frames.back());
        }
        EXPECT_EQ(Fake_Pcap_Queued(), 0u);
    }
}

TEST_F(EthLink_Capture, FramesTheCaptureDroppedAreReportedOnceWithTheirCount)
{
    // The script sets a running total, and the link remembers how much of it was reported: going
    // from 3 to 10 prints 7. The cases therefore depend on their order and on sharing one open
    // link.
    struct Case {
        unsigned drops;
        std::string out;
    } cases[] = {
        {0, ""},
        {3, "EthCapture(): 3 frames dropped by the capture (3 in all)!\r\n"},
        {3, ""},
        {10, "EthCapture(): 7 frames dropped by the capture (10 in all)!\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drops);
        Fake_Pcap_Set_Drops(c.drops);
        const u8 *got = nullptr;
        testing::internal::CaptureStdout();
        // The drops are reported even though this call receives no frame.
        EXPECT_EQ(EthCapture(1, 0, &got, m_link), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }
}

TEST_F(EthLink_Capture, ModeZeroWaitsForAFrameButEndsOnAnError)
{
    const u8 *got = nullptr;
    // Fifty empty polls are far more than the four that would end mode 1.
    for (int i = 0; i < 50; i++) Fake_Pcap_Queue_Result(0);
    Fake_Pcap_Queue_Frame(Frame_To(gpucSlaveMac, gpucHostMac, 40));
    EXPECT_EQ(EthCapture(0, 0, &got, m_link), 1);
    // The error code is returned unchanged, and the frame queued behind it stays there for the
    // next call to fetch.
    for (s32 r : {-1, -2}) {
        Fake_Pcap_Queue_Result(0);
        Fake_Pcap_Queue_Result(r);
        Fake_Pcap_Queue_Frame(Frame_To(gpucSlaveMac, gpucHostMac, 40));
        EXPECT_EQ(EthCapture(0, 0, &got, m_link), r);
        EXPECT_EQ(Fake_Pcap_Queued(), 1u);
        EXPECT_EQ(EthCapture(0, 0, &got, m_link), 1);
    }
    // With no link a frame can never arrive, so mode 0 must return instead of waiting.
    EXPECT_EQ(EthCapture(0, 0, &got, nullptr), -1);
}

TEST_F(EthLink_Capture, VerbosePrintsOnlyCapturedBytes)
{
    Bytes runt = Frame_To(gpucSlaveMac, gpucHostMac, 10);
    Bytes frame = Frame_To(gpucSlaveMac, gpucHostMac, 40);
    // Byte 28 holds the command id, which the verbose output prints after the dump.
    Put_Le32(frame, 28, 19);
    Fake_Pcap_Queue_Frame(runt);
    Fake_Pcap_Queue_Frame(frame);
    const u8 *got = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(EthCapture(1, 1, &got, m_link), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // The runt is dumped before it is skipped, and only its 10 captured bytes appear despite the
    // fixed heading. No command line follows, since the runt ends before byte 28.
    std::string runtDump = "First 64 bytes received:\r  0  a 35  1  2  3 11 11 11 11===============================";
    std::string frameDump = "First 64 bytes received:\r";
    for (size_t i = 0; i < frame.size(); i++) {
        char b[8];
        snprintf(b, sizeof(b), " %2x", frame[i]);
        frameDump += b;
        // Each 16th byte ends a line, so the 40-byte frame gets two breaks and the 10-byte runt
        // none.
        if ((i + 1) % 16 == 0) frameDump += "\n";
    }
    frameDump += "===============================\r\nrecv unCmdId = 19, data len=40\n";
    EXPECT_EQ(out, runtDump + frameDump);
}

class EthLink_Send : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        Open_Device();
    }
};

TEST_F(EthLink_Send, ShortFramesGoOutAsSixtyFourZeroPaddedBytes)
{
    CmdPktBuf *b = CmdGetPktBuf();
    // The buffer holds 0xEE from byte 44 on, so padding taken from it instead of zeros would show
    // up on the wire.
    memset(b->pucPkt, 0xEE, sizeof(b->pucPkt));
    Bytes body = Pattern(44, 9);
    memcpy(b->pucPkt, body.data(), body.size());
    ASSERT_EQ(CmdXferByEmac(b->pucPkt, 44, m_link), 0);
    ASSERT_EQ(EthPacketXfer(b->pucPkt, 1008, m_link), 0);
    auto sent = Fake_Pcap_Sent();
    ASSERT_EQ(sent.size(), 2u);
    Bytes want(64, 0);
    memcpy(want.data(), gpucHostMac, 6);
    memcpy(want.data() + 6, gpucSlaveMac, 6);
    want[12] = 0x88;
    want[13] = 0x8E;
    // The link fills bytes 0 to 15 itself with destination, source, type 0x888E and two zero
    // bytes, so only the 28 bytes from 16 on come from the body.
    memcpy(want.data() + 16, body.data() + 16, 28);
    EXPECT_EQ(sent[0], want);
    EXPECT_EQ(sent[1].size(), 1008u);
    EXPECT_EQ(Bytes(sent[1].begin(), sent[1].begin() + 16), Bytes(want.begin(), want.begin() + 16));
}

TEST_F(EthLink_Send, RefusalsAndTheirMessages)
{
    // The link accepts 14 to 1518 bytes, a wider range than the codec's 36 to 1008. The buffer
    // exceeds the largest size tried, so each size is backed by real memory.
    u8 buf[1600] = {};
    struct Case {
        const char *what;
        u8 *buffer;
        s32 size;
        bool link;
        const char *failSend;
        s32 result;
        std::string out;
    } cases[] = {
        {"13 bytes", buf, 13, true, nullptr, -1, "Xfer size too short or too long: 0xd(13)!\r\n"},
        {"1519 bytes", buf, 1519, true, nullptr, -1, "Xfer size too short or too long: 0x5ef(1519)!\r\n"},
        {"no buffer", nullptr, 40, true, nullptr, -2, "Xfer buffer empty.\r"},
        {"no link", buf, 40, false, nullptr, -1, ""},
        {"refused", buf, 40, true, "network is down", -3, "EthPacketXfer(): Error sending packet: network is down\r\n"},
        {"1518 bytes", buf, 1518, true, nullptr, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An armed failure is used up by one send, which is why the next case succeeds without a
        // reset.
        if (c.failSend) Fake_Pcap_Fail_Send(c.failSend);
        size_t before = Fake_Pcap_Sent().size();
        testing::internal::CaptureStdout();
        EXPECT_EQ(EthPacketXfer(c.buffer, c.size, c.link ? m_link : nullptr), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(Fake_Pcap_Sent().size(), before + (c.result == 0 ? 1 : 0));
    }
}

TEST_F(EthLink_Send, AClosedHandleReachesNoLibpcapCall)
{
    // Closing clears only the variable it is given, so this copy keeps the old handle, as a second
    // holder would.
    pcap_t *stale = m_link;
    EXPECT_EQ(EthPortClose(&m_link), 1);
    EXPECT_EQ(m_link, nullptr);
    EXPECT_EQ(gnEthPortSts, 0);
    EXPECT_TRUE(Fake_Pcap_Opens().at(0).closed);
    u8 buf[64] = {};
    const u8 *got = nullptr;
    EXPECT_EQ(EthPacketXfer(buf, 64, stale), -1);
    EXPECT_EQ(EthCapture(1, 0, &got, stale), -1);
    // Mode 0 has no poll limit, so it must notice the closed link before it starts to wait.
    EXPECT_EQ(EthCapture(0, 0, &got, stale), -1);
    // A second close of the same handle still answers 1, and the counters below show that libpcap
    // was not called with it.
    EXPECT_EQ(EthPortClose(&stale), 1);
    EXPECT_EQ(Fake_Pcap_Closed_Calls(), 0u);
    EXPECT_EQ(Fake_Pcap_Polls(), 0u);
}

}  // namespace
