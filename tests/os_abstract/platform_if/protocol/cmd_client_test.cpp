// The host-side client against a scripted device on the scripted libpcap: the script sees each
// request the client sends and queues the device's answers.
#include <chrono>
#include <map>

#include "cmd_client.h"
#include "link_test_support.h"
#include "test_text.h"

namespace {

using Bytes = std::vector<u8>;

// A request as the device reads it: extracted with no parameters, data words w0, w1, ...
struct Req {
    u32 media, id, cmd;
    Bytes data;
    // A missing word reads as 0xDEADBEEF, so a request that is too short fails the comparison
    // instead of reading past its end. W(2), for example, needs at least 12 data bytes.
    u32 W(size_t i) const { return data.size() >= 4 * i + 4 ? Get_Le32(data.data() + 4 * i) : 0xDEADBEEF; }
};

// Reads the little-endian fields at bytes 16 to 31. The length at byte 16 counts from its own
// position, so it covers 16 bytes of fields plus the data: with 4 data bytes it is 20, and the
// data runs from byte 32 to 36. The checksum after that is left out. The frame must be complete,
// as no bounds are checked here.
Req Parse(const Bytes &f)
{
    Req r{};
    u32 L = Get_Le32(f.data() + 16);
    r.media = Get_Le32(f.data() + 20);
    r.id = Get_Le32(f.data() + 24);
    r.cmd = Get_Le32(f.data() + 28);
    r.data.assign(f.begin() + 32, f.begin() + 16 + L);
    return r;
}

// An answer from the device to the host.
void Answer(u32 id, u32 cmd, const std::vector<u32> &para, const Bytes &data = {}, u32 media = CMD_MEDIA_ETH)
{
    // The two addresses are in the opposite order to a request's, since this frame travels from
    // the device to the host.
    Fake_Pcap_Queue_Frame(Hand_Frame(media, id, cmd, para, data, gpucHostMac, gpucSlaveMac));
}

// Connects the client to a scripted device. Each frame the client sends is parsed, stored in
// m_reqs and passed to m_device, which queues its answers during the send itself, before the
// client starts to wait. A test sets m_device to play the device and reads m_reqs to see what was
// asked.
class CmdClient : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        Fake_Pcap_Set_Devices({"eth0", "pctool0"});
        ASSERT_EQ(EthHostOpen("pctool0", &m_link), 1);
        // The client keeps the link outside the fixture, so TearDown has to clear it again.
        CmdClientSetLink(m_link);
        Fake_Pcap_Set_Responder([this](const Bytes &sent) {
            Req r = Parse(sent);
            // Stored before the script runs, so a request is on record even when the script leaves
            // it unanswered.
            m_reqs.push_back(r);
            if (m_device) m_device(r);
        });
    }
    void TearDown() override
    {
        // The responder captures this, so it must be gone before the fixture is destroyed.
        Fake_Pcap_Set_Responder(nullptr);
        CmdClientSetLink(nullptr);
        // Some tests shorten these times. They belong to the client, not to the fixture, so they
        // are put back for the next test.
        CmdClientSetTimes(100, 10000);
        LinkTest::TearDown();
    }
    // Counts the pool entries whose busy flag is 0. Tests compare the count with CMD_PKT_BUF_NUM
    // after an exchange to see that no buffer was kept.
    static u32 Free_Buffers()
    {
        u32 n = 0;
        for (auto &b : gtCmdPktBuf) n += b.ucBusy.load() == 0 ? 1 : 0;
        return n;
    }
    // Left empty it plays a dead device: requests are recorded and nothing is answered.
    std::function<void(const Req &)> m_device;
    std::vector<Req> m_reqs;
};

// Queues a well-formed answer with the wrong packet id ahead of the right one. A client that
// matched on the command alone would return the nines; one that took the stray for a failure would
// send a second request.
TEST_F(CmdClient, AnAnswerToAnotherPacketIsSkippedWithoutAResend)
{
    m_device = [](const Req &r) {
        if (r.cmd != 5) return;
        Answer(r.id + 1, 6, {}, {9, 9, 9, 9});
        Answer(r.id, 6, {}, Bytes(r.data.begin(), r.data.begin() + 4));
    };
    Bytes sync = {1, 2, 3, 4}, back(4, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CmdSync(sync.data(), back.data(), 4, CMD_MEDIA_ETH), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(back, sync);
    EXPECT_EQ(m_reqs.size(), 1u);
    EXPECT_EQ(Free_Buffers(), CMD_PKT_BUF_NUM);
}

// m_device is not set, so the request goes unanswered: one first send and eleven resends make 12
// requests, all with one packet id, so that a device can recognise the repeats.
TEST_F(CmdClient, NoAnswerMeansElevenResendsThenTheFailure)
{
    u32 para[1] = {7};
    CmdPkt req = {};
    req.unMedia = CMD_MEDIA_ETH;
    req.nIdMode = 1;
    req.unCmdId = 27;
    req.punPara = para;
    req.nParaNum = 1;
    u32 ans[2];
    CmdPkt ack = {};
    ack.unMedia = CMD_MEDIA_ETH;
    ack.unCmdId = 28;
    ack.punPara = ans;
    ack.nParaNum = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CmdSend1Pkt(&req, &ack), -1);
    std::string out = testing::internal::GetCapturedStdout();
    char line[64];
    snprintf(line, sizeof(line), "CmdSend1Pkt(): Re-send1, packet id %d...\r\n", static_cast<s32>(req.unPktId));
    EXPECT_EQ(Count_Of(out, line), 11u) << out;
    // The output is exactly as long as eleven of these lines, so nothing else was printed.
    EXPECT_EQ(out.size(), 11 * strlen(line));
    EXPECT_EQ(m_reqs.size(), 12u);
    for (const Req &r : m_reqs) EXPECT_EQ(r.id, req.unPktId);
    EXPECT_EQ(Free_Buffers(), CMD_PKT_BUF_NUM);
    // After the failure the buffer has gone back to the pool and the request no longer points to
    // it.
    EXPECT_EQ(req.ptPktBuf, nullptr);
}

// The answers carry the right packet id but differ in command, media or parameter count. Such an
// answer ends the exchange at once with its own message, unlike one with a foreign id, which is
// skipped.
TEST_F(CmdClient, ACommandOrMediaMismatchFailsTheExchange)
{
    struct Case {
        const char *what;
        u32 cmd, media;
        std::vector<u32> para;
        s32 result;
        std::string out;
    } cases[] = {
        {"matching", 26, CMD_MEDIA_ETH, {1, 2, 3}, 1, ""},
        {"other command", 28, CMD_MEDIA_ETH, {1, 2, 3}, -1, "CmdSend1Pkt(): Command ID or Media type not match!\r"},
        {"other media", 26, CMD_MEDIA_UART, {1, 2, 3}, -1, "CmdSend1Pkt(): Command ID or Media type not match!\r"},
        {"too short for its parameters", 26, CMD_MEDIA_ETH, {1, 2}, -1,
         "CmdSend1Pkt(): Answer too short for 3 parameters!\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_device = [&c](const Req &r) { Answer(r.id, c.cmd, c.para, {}, c.media); };
        testing::internal::CaptureStdout();
        s32 r = CmdFPGACfg(1, 5, 6, CMD_MEDIA_ETH);
        std::string out = testing::internal::GetCapturedStdout();
        if (c.result == 1) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(out, c.out);
        } else {
            EXPECT_EQ(r, -1);
            // Two messages are expected in this order: the reason from the exchange, then the line
            // of the calling function.
            EXPECT_EQ(out, c.out + "CmdFPGAConfigure(): Single packet tx failed!\r");
        }
        EXPECT_EQ(Free_Buffers(), CMD_PKT_BUF_NUM);
    }
}

// A device memory with the read, write and burst commands the client uses.
class CmdClient_Memory : public CmdClient {
protected:
    void SetUp() override
    {
        // The base fixture comes first: it installs the responder that calls m_device.
        CmdClient::SetUp();
        m_mem = Pattern(64 * 1024, 0x31);
        m_device = [this](const Req &r) { Serve(r); };
    }
    // Turns a device address into a pointer into m_mem. There is no range check, so tests must
    // stay within the 64 KiB from k_base, counting the full 960 bytes of a burst's last packet.
    u8 *At(u32 addr) { return m_mem.data() + (addr - k_base); }
    // Plays the device for single transfers, bursts and burst resets. It keeps just enough state
    // to lose chosen packets and to report how far a write burst got.
    void Serve(const Req &r)
    {
        switch (r.cmd) {
        case 3: {
            u32 a = r.W(0), n = r.W(1);
            Answer(r.id, 4, {a, n}, Bytes(At(a), At(a) + n));
            break;
        }
        case 1: {
            u32 a = r.W(0), n = r.W(1);
            // The payload follows the address and length words, hence offset 8; a burst write has
            // a third word, so its payload starts at 12.
            memcpy(At(a), r.data.data() + 8, n);
            Answer(r.id, 2, {a, n});
            break;
        }
        case 19: {
            // The low half is the packet count and the high half the first packet wanted; a retry
            // asks for first up to count - 1.
            u32 count = r.W(2) & 0xFFFF, first = r.W(2) >> 16;
            m_bursts[r.id] = r.W(1);
            for (u32 i = first; i < count; i++) {
                if (m_drop.count(i) && r.W(3) == 0) continue;  // lost on the first pass only
                u32 a = r.W(1) + i * 960;
                // Each packet is a full 960 bytes, the last one too, so cutting the tail to the
                // requested size is left to the client.
                Answer(r.id, 18, {a, 960, count | (i << 16)}, Bytes(At(a), At(a) + 960));
            }
            break;
        }
        case 15: {
            u32 a = r.W(0), n = r.W(1), no = r.W(2) >> 16;
            // Since the counter stands still after a lost packet, the packets behind it are
            // dropped as well until the missing one is sent again.
            if (no != m_writeCurrent) break;  // out of order: dropped
            if (m_dropWrite == static_cast<s32>(no)) {
                // Cleared at once, so that the packet is lost a single time and its resend gets
                // through.
                m_dropWrite = -1;
                break;
            }
            memcpy(At(a), r.data.data() + 12, n);
            m_writeCurrent++;
            break;
        }
        case 21: {
            // For a write burst the middle word is the next packet expected, from which the client
            // resends; for a read burst the client's own count is returned.
            Answer(r.id, 22, {r.W(0), r.W(0) == 15 ? m_writeCurrent : (r.W(1) & 0xFFFF), r.W(2)});
            // Back to 0 only when the burst is complete, because an unfinished burst must go on
            // from where it stopped.
            if (r.W(0) == 15 && m_writeCurrent == (r.W(1) & 0xFFFF)) m_writeCurrent = 0;
            break;
        }
        default:
            break;
        }
    }
    std::vector<u32> Cmds() const
    {
        std::vector<u32> v;
        for (const Req &r : m_reqs) v.push_back(r.cmd);
        return v;
    }
    static constexpr u32 k_base = 0x3F000000;
    Bytes m_mem;
    std::map<u32, u32> m_bursts;
    // Packet numbers to lose on a read burst's first pass. Only the presence of a key counts; the
    // value is not read.
    std::map<u32, bool> m_drop;
    u32 m_writeCurrent = 0;
    // Number of the write burst packet to lose, or -1 for none.
    s32 m_dropWrite = -1;
};

// 2000 bytes need three packets of 960: two full ones make 1920, and 80 bytes come from the third.
// The device sends 960 in that one as well, so the 64 guard bytes behind the target show whether
// the client copied too much.
TEST_F(CmdClient_Memory, A2000ByteReadIsOneBurstOfThreeAndCopiesExactly2000Bytes)
{
    Bytes dest(2000 + 64, 0xEE);
    EXPECT_EQ(CmdRead(dest.data(), 2000, k_base + 100, CMD_MEDIA_ETH, 1), 2000);
    EXPECT_EQ(Cmds(), (std::vector<u32>{19, 21}));
    EXPECT_EQ(m_reqs[0].W(0), 17u);
    EXPECT_EQ(m_reqs[0].W(1), k_base + 100);
    EXPECT_EQ(m_reqs[0].W(2), 3u);
    EXPECT_EQ(m_reqs[0].W(3), 0u);
    EXPECT_EQ(m_reqs[1].W(0), 17u);
    EXPECT_EQ(m_reqs[1].W(1), 3u);
    // The reset names the burst by the packet id of its read request.
    EXPECT_EQ(m_reqs[1].W(2), m_reqs[0].id);
    EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 2000), Bytes(At(k_base + 100), At(k_base + 2100)));
    EXPECT_EQ(Bytes(dest.begin() + 2000, dest.end()), Bytes(64, 0xEE));
    EXPECT_EQ(Free_Buffers(), CMD_PKT_BUF_NUM);
}

// 1900 bytes fit in two packets, and the client reads them with single requests rather than a
// burst. A single carries up to 964 bytes, four more than a burst packet, which leaves 936 for the
// second.
TEST_F(CmdClient_Memory, A1900ByteReadUsesSinglesOf964And936)
{
    Bytes dest(1900, 0);
    EXPECT_EQ(CmdRead(dest.data(), 1900, k_base + 8, CMD_MEDIA_ETH, 1), 1900);
    ASSERT_EQ(Cmds(), (std::vector<u32>{3, 3}));
    EXPECT_EQ(m_reqs[0].W(1), 964u);
    EXPECT_EQ(m_reqs[1].W(0), k_base + 8 + 964);
    EXPECT_EQ(m_reqs[1].W(1), 936u);
    EXPECT_EQ(dest, Bytes(At(k_base + 8), At(k_base + 1908)));
}

// Packet 1 of 3 is lost while 0 and 2 arrive. The retry keeps the packet id, asks from packet 1 on
// and raises the pass word to 1, so packet 2 comes a second time and must do no harm to the data.
TEST_F(CmdClient_Memory, AMissingBurstPacketIsRequestedAgainFromItsNumber)
{
    m_drop[1] = true;
    Bytes dest(2500, 0);
    EXPECT_EQ(CmdRead(dest.data(), 2500, k_base, CMD_MEDIA_ETH, 1), 2500);
    ASSERT_EQ(Cmds(), (std::vector<u32>{19, 19, 21}));
    EXPECT_EQ(m_reqs[1].id, m_reqs[0].id);
    EXPECT_EQ(m_reqs[1].W(2), 3u | (1u << 16));
    EXPECT_EQ(m_reqs[1].W(3), 1u);
    EXPECT_EQ(dest, Bytes(At(k_base), At(k_base + 2500)));
}

TEST_F(CmdClient_Memory, LongTransfersSplitIntoBurstsOfEightAndSingles)
{
    Bytes src = Pattern(8000, 0x90);
    EXPECT_EQ(CmdWrite(src.data(), 8000, k_base + 4, CMD_MEDIA_ETH, 1), 8000);
    // 9 chunks: a burst of 8 (7680 bytes), then one single of 320.
    std::vector<u32> want(8, 15);
    want.push_back(21);
    want.push_back(1);
    EXPECT_EQ(Cmds(), want);
    EXPECT_EQ(Bytes(At(k_base + 4), At(k_base + 8004)), src);
    // Cleared so that Cmds() shows the read alone.
    m_reqs.clear();
    Bytes back(8000, 0);
    EXPECT_EQ(CmdRead(back.data(), 8000, k_base + 4, CMD_MEDIA_ETH, 1), 8000);
    // The read splits like the write: one burst request for 8 packets, its reset, and a single for
    // the last 320 bytes.
    EXPECT_EQ(Cmds(), (std::vector<u32>{19, 21, 3}));
    EXPECT_EQ(back, src);
    EXPECT_EQ(Free_Buffers(), CMD_PKT_BUF_NUM);
}

// Packet 2 of 3 is lost. The first reset reports 2, so the client sends just that packet again and
// resets once more to confirm the burst.
TEST_F(CmdClient_Memory, ABurstWriteIsResentFromThePacketTheResetReports)
{
    m_dropWrite = 2;
    Bytes src = Pattern(2000, 0x44);
    EXPECT_EQ(CmdWrite(src.data(), 2000, k_base + 16, CMD_MEDIA_ETH, 1), 2000);
    ASSERT_EQ(Cmds(), (std::vector<u32>{15, 15, 15, 21, 15, 21}));
    u32 burstId = m_reqs[0].id;
    // The resent packet must keep the burst's id while each reset has a different one, so the two
    // sides of the comparison agree for each request.
    for (const Req &r : m_reqs) EXPECT_EQ(r.id == burstId, r.cmd == 15);
    EXPECT_EQ(m_reqs[4].W(2), 3u | (2u << 16));
    // The last packet holds only the rest, 2000 - 1920 = 80 bytes.
    EXPECT_EQ(m_reqs[4].W(1), 2000u - 2 * 960);
    EXPECT_EQ(m_reqs[3].W(2), burstId);
    EXPECT_EQ(Bytes(At(k_base + 16), At(k_base + 2016)), src);
    EXPECT_EQ(Free_Buffers(), CMD_PKT_BUF_NUM);
}

// Feeds the client frames that are there to be read but not valid, so a wait that ends only when
// nothing arrives would go on for ever. The deadline has to count invalid frames as time spent.
TEST_F(CmdClient, AnEndlessStreamOfInvalidFramesEndsAtTheDeadline)
{
    CmdClientSetTimes(100, 200);
    Bytes bad = Hand_Frame(CMD_MEDIA_ETH, 0, 6, {}, {}, gpucHostMac, gpucSlaveMac);
    // The frame has no data, so its checksum occupies bytes 32 to 35; one flipped bit makes it
    // invalid.
    bad[33] ^= 1;  // a checksum byte
    Fake_Pcap_Set_Idle_Frame(bad);
    CmdPkt ack = {};
    ack.unMedia = CMD_MEDIA_ETH;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CmdGetAck(&ack, 1), 0);
    // The bound is far above the configured times: it is there to catch a hang, not to measure the
    // deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(gbUserAbort[CMD_MEDIA_ETH].load(), 1u);
    // More than four polls show that the client went on reading after the first bad frame.
    EXPECT_GT(Fake_Pcap_Polls(), 4u);
}

// The second word of a file answer is its status, and 0 makes the client ask again. Each single
// exchange succeeds here, so the resend limit does not end the loop; the overall deadline must.
TEST_F(CmdClient, AFileCallAnsweredWithStatusZeroForEverEndsAtTheDeadline)
{
    CmdClientSetTimes(100, 300);
    m_device = [](const Req &r) { Answer(r.id, 24, {6, 0, 0, 0}); };
    CmdFileDesc d = {};
    d.unMedia = CMD_MEDIA_ETH;
    snprintf(d.pucName, sizeof(d.pucName), "a.bin");
    testing::internal::CaptureStdout();
    EXPECT_EQ(CmdOpenFile(&d), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CmdOpenFile(): Cmd packet tx failed!\r\n");
    EXPECT_GT(m_reqs.size(), 1u);
    for (const Req &r : m_reqs) EXPECT_EQ(r.id, m_reqs[0].id);  // re-requests keep the packet id
    EXPECT_EQ(d.pHandle, nullptr);
}

// The script plays a directory through sub-commands 1 (open), 3 (next item) and 11 (close), each
// answered with its number plus one. Status 1 stands for success and status 2 for the end of the
// list.
TEST_F(CmdClient, ListsADirectoryAndCutsLongNames)
{
    std::vector<std::string> names = {".", "a.txt", "abcdefghijklmnopqrstuvwxyz"};
    size_t next = 0;
    m_device = [&](const Req &r) {
        u32 sub = r.W(0);
        if (sub == 1) Answer(r.id, 24, {2, 1, 0, 0}, Bytes(r.data.begin() + 16, r.data.end()));
        if (sub == 3) {
            if (next == names.size()) {
                Answer(r.id, 24, {4, 2, 0, r.W(2)});
                return;
            }
            // An item is 4 bytes of size, 2 of time, 2 of date and then the zero-terminated name
            // from byte 8. The size is 100 times the index, so the second item is expected to have
            // 100.
            Bytes item(8, 0);
            Put_Le32(item, 0, static_cast<u32>(100 * next));
            item[4] = 0x21;
            item[6] = 0x42;
            for (char ch : names[next]) item.push_back(static_cast<u8>(ch));
            item.push_back(0);
            item.push_back(0);
            next++;
            Answer(r.id, 24, {4, 1, 0, r.W(2)}, item);
        }
        if (sub == 11) Answer(r.id, 24, {12, 1, 0, 0});
    };
    CmdDirItem *list = nullptr;
    const char *msg = "unset";
    EXPECT_EQ(CmdGetDirItems(CMD_MEDIA_ETH, " \tlogs\r\n", &list, &msg), 1);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(m_reqs.front().W(0), 1u);
    // The blanks and line ends around the name are removed before it is sent; it follows four
    // parameter words, hence byte 16.
    EXPECT_EQ(std::string(m_reqs.front().data.begin() + 16, m_reqs.front().data.end()), "logs");
    // The directory is closed after its last item has been read.
    EXPECT_EQ(m_reqs.back().W(0), 11u);
    std::vector<std::string> got;
    for (CmdDirItem *it = list; it != nullptr; it = it->ptNext) {
        got.push_back(it->pcName);
        EXPECT_EQ(it->usTime, 0x21);
        EXPECT_EQ(it->usDate, 0x42);
    }
    // The 26-letter name is cut to its first 19 characters.
    EXPECT_EQ(got, (std::vector<std::string>{".", "a.txt", "abcdefghijklmnopqrs"}));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ptNext->unFileSize, 100u);
    EXPECT_EQ(list->ptNext->ptPrev, list);
    // The list belongs to the caller, who must release it with this call; it also sets the pointer
    // to null.
    CmdFreeDirItems(&list);
    EXPECT_EQ(list, nullptr);

    testing::internal::CaptureStdout();
    // Only blanks remain, which counts as no name. The message is printed with a line end and
    // returned through msg without one.
    EXPECT_EQ(CmdGetDirItems(CMD_MEDIA_ETH, " \r\n", &list, &msg), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CmdGetDirItems(): Input directory empty!\r\n");
    EXPECT_STREQ(msg, "CmdGetDirItems(): Input directory empty!");
}

// Each read yields one more valid item, so there is neither an error nor an end to stop at. When
// the deadline strikes, the call fails as a whole and leaves the list null instead of returning a
// partial one.
TEST_F(CmdClient, ADirectoryThatNeverEndsIsCutAtTheDeadline)
{
    CmdClientSetTimes(100, 300);
    m_device = [](const Req &r) {
        u32 sub = r.W(0);
        if (sub == 1) Answer(r.id, 24, {2, 1, 0, 0});
        if (sub == 3) Answer(r.id, 24, {4, 1, 0, r.W(2)}, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 'x', 0, 0});
        if (sub == 11) Answer(r.id, 24, {12, 1, 0, 0});
    };
    CmdDirItem *list = nullptr;
    const char *msg = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CmdGetDirItems(CMD_MEDIA_ETH, "d", &list, &msg), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(msg, "CmdGetDirItems(): Read directory item failed!");
    EXPECT_EQ(list, nullptr);
}

// File data does not travel inside the file requests. It passes through a window in device memory,
// which the client reads or fills with memory commands, while command 23 only names the window
// address and the length.
TEST_F(CmdClient_Memory, ReadsAndWritesAFileThroughTheBufferWindow)
{
    Bytes file = Pattern(40, 0x70);
    u32 pos = 0;
    Bytes written;
    // The memory script is kept by copy, since m_device is replaced in the next statement and the
    // new script passes all but command 23 on to it.
    auto files = m_device;
    m_device = [&, files](const Req &r) {
        if (r.cmd != 23) return files(r);
        switch (r.W(0)) {
        case 5:
            Answer(r.id, 24, {6, 1, 0, 40});
            break;
        case 7: {  // read: copy into the window, answer the count
            // The inner min keeps the subtraction from wrapping when the offset is beyond the
            // 40-byte file. Asking for 100 bytes at offset 0 gives 40.
            u32 n = std::min<u32>(r.W(3), 40 - std::min<u32>(r.W(2), 40));
            memcpy(At(r.W(4)), file.data() + r.W(2), n);
            pos = r.W(2) + n;
            Bytes cnt(4);
            Put_Le32(cnt, 0, n);
            // Fewer bytes than requested are reported with status 2, from which the client sets
            // unEof.
            Answer(r.id, 24, {8, n < r.W(3) ? 2u : 1u, 0, pos}, cnt);
            break;
        }
        case 9: {
            u32 n = r.W(3);
            // Takes the bytes from the window when the file request arrives, so old memory
            // contents would show up in written if the client sent the request before the data.
            written.insert(written.end(), At(r.W(4)), At(r.W(4)) + n);
            Bytes cnt(4);
            Put_Le32(cnt, 0, n);
            Answer(r.id, 24, {10, 1, 0, r.W(2) + n}, cnt);
            break;
        }
        default:
            break;
        }
    };
    CmdFileDesc d = {};
    d.unMedia = CMD_MEDIA_ETH;
    d.unBufStart = k_base + 0x100;
    d.unBufEnd = k_base + 0x8000;
    d.ucMode = 0;
    snprintf(d.pucName, sizeof(d.pucName), "f.bin");
    ASSERT_EQ(CmdOpenFile(&d), 1);
    EXPECT_EQ(d.unFileSize, 40u);
    Bytes got(100, 0xEE);
    // size goes in as the room available and comes back as the bytes read. The 60 bytes after the
    // file's end must stay untouched.
    u32 size = 100;
    EXPECT_EQ(CmdReadFile(&d, got.data(), &size), 1);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(d.unIndxRd, 40u);
    EXPECT_EQ(d.unEof, 1u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 40), file);
    EXPECT_EQ(Bytes(got.begin() + 40, got.end()), Bytes(60, 0xEE));

    // The write: the bytes reach the window first, then the file request names them.
    Bytes src = Pattern(3000, 5);
    size = 3000;
    EXPECT_EQ(CmdWriteFile(&d, src.data(), &size), 1);
    EXPECT_EQ(size, 3000u);
    // The write position counts on its own: it starts at 0 even though the read before it moved
    // unIndxRd to 40.
    EXPECT_EQ(d.unIndxWr, 3000u);
    EXPECT_EQ(written, src);
}

// A reset of 0 gets no answer from the device, so waiting for one would only run into the resends.
// Zero polls show that the client returned straight after sending.
TEST_F(CmdClient, ResetOfZeroIsSentWithoutWaitingAndSmallRequestsCarryTheirWords)
{
    EXPECT_EQ(CmdReset(0, CMD_MEDIA_ETH), 1);
    ASSERT_EQ(m_reqs.size(), 1u);
    EXPECT_EQ(m_reqs[0].cmd, 27u);
    EXPECT_EQ(m_reqs[0].W(0), 0u);
    EXPECT_EQ(Fake_Pcap_Polls(), 0u);
    EXPECT_EQ(Free_Buffers(), CMD_PKT_BUF_NUM);

    m_device = [](const Req &r) {
        if (r.cmd == 27) Answer(r.id, 28, {r.W(0), 1});
        if (r.cmd == 10001) Answer(r.id, 10002, {3}, {'a', 'b', 'c'});
        if (r.cmd == 10003) Answer(r.id, 10004, {r.W(0)});
        if (r.cmd == 1002) Answer(r.id, 1003, {}, {'O', 'K'});
    };
    EXPECT_EQ(CmdReset(7, CMD_MEDIA_ETH), 1);
    u8 print[8] = {};
    EXPECT_EQ(CmdPrint(print, 8, CMD_MEDIA_ETH), 3);
    EXPECT_STREQ(reinterpret_cast<char *>(print), "abc");
    // The word sent is the room in the caller's buffer; the returned 3 is the number of bytes that
    // came back.
    EXPECT_EQ(m_reqs.back().W(0), 8u);
    Bytes keys(2000, 'k');
    EXPECT_EQ(CmdKeyin(keys.data(), 2000, CMD_MEDIA_ETH), 2000);
    // 2000 keys go out in pieces of at most 968: two full ones and a last one of 64, whose
    // parameter is its own length.
    EXPECT_EQ(m_reqs.back().W(0), 2000u - 2 * 968);
    CmdPrivText text = {}, ack = {};
    text.unLen = 5;
    memcpy(text.pucText, "hello", 5);
    // On input this is the room for the answer; on return it is the length received.
    ack.unLen = 16;
    EXPECT_EQ(CmdPrivateData(&text, &ack, CMD_MEDIA_ETH), 1);
    EXPECT_EQ(ack.unLen, 2u);
    EXPECT_EQ(ack.pucText[1], 'K');
    EXPECT_EQ(std::string(m_reqs.back().data.begin(), m_reqs.back().data.end()), "hello");

    CmdPktBuf *b = CmdGetPktBuf();
    EXPECT_EQ(CmdGenAckNotReadyPkt(CMD_MEDIA_ETH, b), 1);
    // The not-ready packet has packet id 0 and a command id that no request uses here. At 36 bytes
    // it carries neither parameters nor data.
    EXPECT_EQ(Get_Le32(b->pucPkt + 28), 0xFFFFFFFDu);
    EXPECT_EQ(Get_Le32(b->pucPkt + 24), 0u);
    EXPECT_EQ(b->nLen, 36);
    CmdFreePktBuf(b);
}

// A queue of depth 20 reports full at 19 entries, yet one further push is still stored and returns
// 1 with an overflow message. All 20 entries then come out in the order they went in.
TEST(CmdFifo, DepthTwentyIsFullAfterNineteenPushes)
{
    CmdRxBuf entries[20] = {};
    CmdSwFifo fifo = {};
    ASSERT_EQ(CmdSwFifoInit(&fifo, entries, 20), 1);
    u8 frames[21] = {};
    for (int i = 0; i < 19; i++) {
        EXPECT_EQ(fifo.ucFull, 0) << i;
        // A local that ends with each round, so the queue has to copy the entry into its own
        // storage; only the frame pointer inside it is shared.
        CmdRxBuf e = {&frames[i], i};
        EXPECT_EQ(CmdRxBufPush(&e, &fifo), 1);
    }
    EXPECT_EQ(fifo.ucFull, 1);
    EXPECT_EQ(fifo.unValidCnt, 19u);
    CmdRxBuf e = {&frames[19], 19};
    testing::internal::CaptureStdout();
    EXPECT_EQ(CmdRxBufPushNoInt(&e, &fifo), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CmdRxBufPush(): Rx fifo overflow!\r                Valid count=19.\r\n");
    for (int i = 0; i < 20; i++) {
        CmdRxBuf *got = CmdRxBufPop(&fifo);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->nLen, i);
        EXPECT_EQ(got->pucBuf, &frames[i]);
    }
    EXPECT_EQ(CmdRxBufPop(&fifo), nullptr);
    EXPECT_EQ(fifo.ucEmpty, 1);

    // The packet queue works differently: it stores the pointers themselves, so popping returns
    // the very addresses that were pushed.
    void *refs[4] = {};
    CmdSwFifo tx = {};
    ASSERT_EQ(CmdSwFifoInit(&tx, refs, 4), 1);
    int a = 0, b = 0;
    EXPECT_EQ(CmdPktBufPush(&a, &tx), 1);
    EXPECT_EQ(CmdPktBufPush(&b, &tx), 1);
    EXPECT_EQ(CmdPktBufPop(&tx), &a);
    EXPECT_EQ(CmdPktBufPop(&tx), &b);
    EXPECT_EQ(CmdPktBufPop(&tx), nullptr);

    // Wrong arguments give a negative code that tells which one was at fault: -1 for the first, -2
    // for the queue or the depth.
    struct Case {
        std::function<s32()> call;
        s32 result;
        const char *out;
    } cases[] = {
        {[&] { return CmdSwFifoInit(nullptr, entries, 4); }, -1, "CmdSwFifoInit(): Input buffer empty!\r"},
        {[&] { return CmdSwFifoInit(&fifo, entries, 0); }, -2, "CmdSwFifoInit(): Fifo depth error!\r"},
        {[&] { return CmdRxBufPush(nullptr, &fifo); }, -1, "CmdRxBufPush(): Input ptRxBuf empty!\r"},
        {[&] { return CmdRxBufPush(&e, nullptr); }, -2, "CmdRxBufPush(): Input ptRxFifo empty!\r"},
        {[&] { return CmdPktBufPush(nullptr, &tx); }, -1, "CmdPktBufPush(): Input packet buffer empty!\r"},
        {[&] { return CmdPktBufPush(&a, nullptr); }, -2, "CmdPktBufPush(): Input tx fifo empty!\r"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }
}

}  // namespace
