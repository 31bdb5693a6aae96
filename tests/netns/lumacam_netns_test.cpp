// The PC tool's side against `lumacam -n` on the default simulated board: this process holds
// pctool0 of the namespace's veth pair, lumacam takes eth0.
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "cmd_client.h"
#include "eth_link.h"
#include "lumacam_e2e.h"
#include "netns_check.h"
#include "protocol_test_support.h"
#include "test_env.h"
#include "test_text.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A frame the device sent to the host, read by hand.
struct Peer_Frame {
    u32 cmd = 0, id = 0;
    std::vector<u8> body;  // bytes 32 .. L+15: parameters and data
    u32 Word(size_t i) const { return 4 * i + 4 <= body.size() ? Get_Le32(body.data() + 4 * i) : 0xDEADDEADu; }
};

std::vector<u8> Words(const std::vector<u32> &w)
{
    std::vector<u8> v(4 * w.size());
    for (size_t i = 0; i < w.size(); i++) Put_Le32(v, 4 * i, w[i]);
    return v;
}

// A peer written from the frame layout alone on pctool0: frames go out through a raw socket as
// they stand, once each (no retry), and a thread keeps every frame the device sends to the host.
class Raw_Peer {
public:
    Raw_Peer()
    {
        m_tx = socket(AF_PACKET, SOCK_RAW, 0);
        m_rx = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
        const int bytes = 8 << 20;
        setsockopt(m_rx, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
        struct sockaddr_ll at = {};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ALL);
        at.sll_ifindex = static_cast<int>(if_nametoindex("pctool0"));
        m_ok = m_tx >= 0 && m_rx >= 0 && bind(m_rx, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
        m_to.sll_family = AF_PACKET;
        m_to.sll_ifindex = at.sll_ifindex;
        m_to.sll_halen = 6;
        memcpy(m_to.sll_addr, gpucSlaveMac, 6);
        if (m_ok) m_reader = std::thread([this] { Read_Loop(); });
    }
    ~Raw_Peer()
    {
        m_stop = true;
        if (m_reader.joinable()) m_reader.join();
        if (m_tx >= 0) close(m_tx);
        if (m_rx >= 0) close(m_rx);
    }
    bool Ok() const { return m_ok; }
    bool Send(const std::vector<u8> &f)
    {
        return sendto(m_tx, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&m_to), sizeof m_to) ==
               static_cast<ssize_t>(f.size());
    }
    // A request to the device from the host's address.
    bool Request(u32 id, u32 cmd, const std::vector<u8> &data)
    {
        return Send(Hand_Frame(CMD_MEDIA_ETH, id, cmd, {}, data, gpucSlaveMac, gpucHostMac));
    }
    // The device's frames of that command and packet id received so far.
    std::vector<Peer_Frame> Answers(u32 cmd, u32 id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Peer_Frame> out;
        for (const Peer_Frame &f : m_got)
            if (f.cmd == cmd && f.id == id) out.push_back(f);
        return out;
    }
    // Waits (at most limit) until every id of the list has at least one answer of the command.
    bool Wait_Answers(u32 cmd, const std::vector<u32> &ids, std::chrono::seconds limit)
    {
        auto end = Clock::now() + limit;
        for (;;) {
            bool all = true;
            for (u32 id : ids) all = all && !Answers(cmd, id).empty();
            if (all) return true;
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    void Read_Loop()
    {
        std::vector<u8> buf(2048);
        while (!m_stop) {
            struct pollfd p = {m_rx, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t n = recv(m_rx, buf.data(), buf.size(), 0);
            if (n < 36 || memcmp(buf.data(), gpucHostMac, 6) != 0 || memcmp(buf.data() + 6, gpucSlaveMac, 6) != 0)
                continue;
            u32 L = Get_Le32(buf.data() + 16);
            if (L < 16 || L + 20 > static_cast<u32>(n)) continue;
            Peer_Frame f;
            f.id = Get_Le32(buf.data() + 24);
            f.cmd = Get_Le32(buf.data() + 28);
            f.body.assign(buf.begin() + 32, buf.begin() + 16 + L);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_got.push_back(std::move(f));
        }
    }

    int m_tx = -1, m_rx = -1;
    bool m_ok = false;
    struct sockaddr_ll m_to = {};
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
    std::mutex m_mutex;
    std::vector<Peer_Frame> m_got;
};

class LumacamPcTool : public ProtocolTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Netns_Check(Netns_Interfaces()), "") << "run this program through tests/netns/run.sh";
        ProtocolTest::SetUp();
        static int runs = 0;
        m_run.dir = fs::path(Test_Env_Dir()) / ("pctool" + std::to_string(++runs));
        m_run.args = {"-n", "-t"};  // -t: a frame-rate line every second
        m_run.commands = "";
        ASSERT_EQ(Start_Lumacam(m_run, &m_pid), "");
        ASSERT_TRUE(Wait_Printed("Please enter cmd:", std::chrono::seconds(30))) << Printed();
        ASSERT_EQ(EthHostOpen("pctool0", &m_link), 1);
        CmdClientSetLink(m_link);
        CmdClientSetTimes(50, 10000);
    }
    void TearDown() override
    {
        CmdClientSetLink(nullptr);
        EthPortClose(&m_link);
        if (m_pid > 0) {
            run_exit e;
            if (!Lumacam_Ended(m_pid, &e)) kill(m_pid, SIGKILL);
            Wait_Lumacam(m_pid, std::chrono::seconds(10), std::chrono::milliseconds(20));
        }
        ProtocolTest::TearDown();
    }
    std::string Printed() const { return Read_File((m_run.dir / "stdout.txt").string()); }
    bool Wait_Printed(const std::string &what, std::chrono::seconds limit, size_t count = 1) const
    {
        auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (Count_Of(Printed(), what) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // A private text sent once, as a line the application runs (it acknowledges nothing itself).
    void Send_Line(const std::string &text)
    {
        std::vector<u8> data(text.size() + 1);
        data[0] = 1;
        memcpy(data.data() + 1, text.data(), text.size());
        std::vector<u8> frame = Hand_Frame(CMD_MEDIA_ETH, CmdGenPktId(), 1002, {}, data);
        ASSERT_EQ(EthPacketXfer(frame.data(), static_cast<s32>(frame.size()), m_link), 0);
        const std::string echo = "Got valid cmdline(" + std::to_string(text.size()) + "): " + text;
        EXPECT_TRUE(Wait_Printed(echo, std::chrono::seconds(20))) << echo << "\n" << Printed();
    }
    // The answer text of a private text.
    std::vector<u8> Private(const std::string &text)
    {
        CmdPrivText req{};
        req.pucText[0] = 1;
        memcpy(req.pucText + 1, text.data(), text.size());
        req.unLen = static_cast<u32>(text.size() + 1);
        CmdPrivText ack{};
        ack.unLen = CMD_PRIV_TEXT_MAX;
        if (CmdPrivateData(&req, &ack, CMD_MEDIA_ETH) != 1) return {};
        return std::vector<u8>(ack.pucText, ack.pucText + ack.unLen);
    }

    lumacam_run m_run;
    pid_t m_pid = -1;
    pcap_t *m_link = nullptr;
};

TEST_F(LumacamPcTool, ThePcToolDrivesTheCameraRegistersAndFiles)
{
    u8 sync[4] = {1, 2, 3, 4}, echo[4] = {};
    ASSERT_EQ(CmdSync(sync, echo, 4, CMD_MEDIA_ETH), 4) << Printed();
    EXPECT_EQ(memcmp(sync, echo, 4), 0);

    // The echo of a line reaches the output file with the INFO line that follows it: the group
    // of that line (12) to INFO, every other group at CONFIG as by default.
    EXPECT_EQ(Private("log:levelMask=0x4333333333333"), (std::vector<u8>{1, 'O', 'K', 0}));
    Send_Line("set:camid=0,fps=30,pWidth=1920,pHeight=1080");
    Send_Line("start");

    EXPECT_EQ(Private("log:showFps=1"), (std::vector<u8>{1, 'O', 'K', 0}));
    // A read event is answered once the camera runs: polled every 2 s.
    const std::string want = "camId = 0, id = 0x105, dirt = 1, data = 0";
    std::vector<u8> evt;
    CmdClientSetTimes(50, 2000);
    auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
        evt = Private("evt:camid=0,id=105,dirt=1,data=0");
        if (evt.size() > 1 && std::string(reinterpret_cast<const char *>(evt.data() + 1)) == want) break;
    }
    CmdClientSetTimes(50, 10000);
    ASSERT_EQ(evt.size(), want.size() + 2) << Printed();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(evt.data() + 1)), want);
    EXPECT_EQ(evt.back(), 0);
    EXPECT_TRUE(fs::exists(m_run.dir / "api_rout.cfg"));

    // Registers.
    u8 word[4] = {};
    ASSERT_EQ(CmdRead(word, 4, 0x83C000DC, CMD_MEDIA_ETH, 4), 4);
    EXPECT_EQ(Get_Le32(word), 2u);
    const u8 value[4] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_EQ(CmdWrite(value, 4, 0x30000000, CMD_MEDIA_ETH, 4), 4);
    ASSERT_EQ(CmdRead(word, 4, 0x30000000, CMD_MEDIA_ETH, 4), 4);
    EXPECT_EQ(Get_Le32(word), 0x12345678u);
    // A write the driver refuses (unaligned) is answered as refused, not as done.
    {
        u32 req[3] = {0x30000003, 4, 0x0BADF00D}, ack[2] = {};
        CmdPkt tReq = {};
        tReq.unMedia = CMD_MEDIA_ETH;
        tReq.nIdMode = 1;
        tReq.unCmdId = 9;
        tReq.punPara = req;
        tReq.nParaNum = 3;
        CmdPkt tAck = {};
        tAck.unMedia = CMD_MEDIA_ETH;
        tAck.unCmdId = 10;
        tAck.punPara = ack;
        tAck.nParaNum = 2;
        ASSERT_EQ(CmdSend1Pkt(&tReq, &tAck), 1);
        EXPECT_EQ(ack[0], 0xFFFFFFFFu);
        EXPECT_EQ(ack[1], 0u);
        EXPECT_EQ(CmdWrite(value, 4, 0x30000003, CMD_MEDIA_ETH, 4), -1);
    }

    // A file through the burst buffer.
    const std::vector<u8> bytes = Pattern(3000, 21);
    CmdFileDesc desc{};
    snprintf(desc.pucName, sizeof desc.pucName, "%s", "pct.bin");
    desc.unMedia = CMD_MEDIA_ETH;
    desc.ucMode = 1;
    desc.unBufStart = 0x3F000000;
    desc.unBufEnd = 0x3F100000;
    ASSERT_EQ(CmdOpenFile(&desc), 1) << Printed();
    u32 size = 3000;
    ASSERT_EQ(CmdWriteFile(&desc, bytes.data(), &size), 1) << Printed();
    EXPECT_EQ(size, 3000u);
    ASSERT_EQ(CmdCloseFile(&desc), 1);
    const fs::path onDisk = m_run.dir / "simroot" / "mnt" / "pct.bin";
    EXPECT_EQ(Read_File(onDisk.string()), std::string(bytes.begin(), bytes.end()));
    desc.ucMode = 0;
    ASSERT_EQ(CmdOpenFile(&desc), 1);
    std::vector<u8> back(3000);
    size = 3000;
    ASSERT_EQ(CmdReadFile(&desc, back.data(), &size), 1) << Printed();
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(back, bytes);
    ASSERT_EQ(CmdCloseFile(&desc), 1);
    CmdDirItem *list = nullptr;
    const char *msg = nullptr;
    ASSERT_EQ(CmdGetDirItems(CMD_MEDIA_ETH, "x", &list, &msg), 1) << (msg ? msg : "");
    bool listed = false;
    for (CmdDirItem *i = list; i != nullptr; i = i->ptNext)
        if (std::string(i->pcName) == "pct.bin" && i->unFileSize == 3000) listed = true;
    CmdFreeDirItems(&list);
    EXPECT_TRUE(listed);
    snprintf(desc.pucName, sizeof desc.pucName, "%s", "../pct.bin");
    EXPECT_EQ(CmdOpenFile(&desc), -1);
    EXPECT_FALSE(fs::exists(m_run.dir / "simroot" / "pct.bin"));

    // The exchanges above take a fraction of a second: the camera is stopped once it delivered
    // frames (a run whose camera delivered none ends non-zero).
    EXPECT_TRUE(Wait_Printed("ShowFps: Camera[0]", std::chrono::seconds(30))) << Printed();
    Send_Line("stop");
    Send_Line("exit");
    run_exit e = Wait_Lumacam(m_pid, std::chrono::seconds(30), std::chrono::milliseconds(20));
    m_pid = -1;
    EXPECT_EQ(e.status, 0) << Printed();
    EXPECT_EQ(Printed().find("Sanitizer"), std::string::npos);
    json_ptr journal = Read_Journal(m_run.dir);
    ASSERT_TRUE(journal);
    char *text = cJSON_PrintUnformatted(journal.get());
    std::string all = text != nullptr ? text : "";
    cJSON_free(text);
    EXPECT_NE(all.find("805306368"), std::string::npos);  // the register write at 0x30000000
    EXPECT_NE(Printed().find("register 0x30000001 refused by the driver"), std::string::npos);  // bit 1 cleared
}

TEST_F(LumacamPcTool, AHostilePeerLeavesTheDeviceAnswering)
{
    // From the peer below, frames are sent once each through a raw socket: an answer that does
    // not come is a lost request, never made up by a retry.
    Raw_Peer peer;
    ASSERT_TRUE(peer.Ok());
    const std::vector<u8> syncData = {9, 8, 7, 6};
    ASSERT_TRUE(peer.Request(9000, 5, syncData));
    ASSERT_TRUE(peer.Wait_Answers(6, {9000}, std::chrono::seconds(10))) << Printed();

    // Memory writes spaced 2, 5 and 20 ms apart, and at random spacings of 0 to 20 ms, while
    // read bursts run (a new one before every tenth write): each is answered once.
    struct Row {
        const char *what;
        u32 writes;
        int minMs, maxMs;
    } rows[] = {
        {"2 ms apart", 20, 2, 2}, {"5 ms apart", 20, 5, 5}, {"20 ms apart", 20, 20, 20}, {"0-20 ms apart", 100, 0, 20},
    };
    std::mt19937 rng(67);
    u32 id = 10000;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::uniform_int_distribution<int> spacing(r.minMs, r.maxMs);
        std::vector<u32> ids;
        std::vector<u8> want(16 * r.writes);
        for (u32 i = 0; i < r.writes; i++) {
            if (i % 10 == 0) {
                ASSERT_TRUE(peer.Request(id++, 19, Words({17, 0x3F100000, 8, 0})));
            }
            std::vector<u8> data = Words({0x3F000000 + 16 * i, 16});
            std::vector<u8> payload = Pattern(16, static_cast<u8>(id));
            memcpy(want.data() + 16 * i, payload.data(), 16);
            data.insert(data.end(), payload.begin(), payload.end());
            ids.push_back(id);
            ASSERT_TRUE(peer.Request(id++, 1, data));
            std::this_thread::sleep_for(std::chrono::milliseconds(spacing(rng)));
        }
        EXPECT_TRUE(peer.Wait_Answers(2, ids, std::chrono::seconds(20))) << Printed();
        for (u32 i = 0; i < r.writes; i++) {
            auto answers = peer.Answers(2, ids[i]);
            ASSERT_EQ(answers.size(), 1u) << "write " << i;
            EXPECT_EQ(answers[0].body, Words({0x3F000000 + 16 * i, 16}));
        }
        std::vector<u8> back(want.size());
        ASSERT_EQ(CmdRead(back.data(), static_cast<u32>(back.size()), 0x3F000000, CMD_MEDIA_ETH, 1),
                  static_cast<s32>(back.size()));
        EXPECT_EQ(back, want);
    }

    // The flood: frames as they stand through a raw socket on pctool0 (any source, no padding).
    int sock = socket(AF_PACKET, SOCK_RAW, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_ll to = {};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex("pctool0"));
    to.sll_halen = 6;
    memcpy(to.sll_addr, gpucSlaveMac, 6);
    auto send = [&](const std::vector<u8> &f) {
        return sendto(sock, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    };
    const u8 other[6] = {0x02, 0, 0, 0, 0, 0x09};
    for (int round = 0; round < 20; round++) {
        std::vector<u8> words(16);
        Put_Le32(words, 0, 17);
        Put_Le32(words, 4, 0x3F000000);
        Put_Le32(words, 8, 8);
        Put_Le32(words, 12, 0);
        EXPECT_GT(send(Hand_Frame(CMD_MEDIA_ETH, id++, 19, {}, words, gpucSlaveMac, other)), 0);
        std::vector<u8> runt(14, 0);
        memcpy(runt.data(), gpucSlaveMac, 6);
        memcpy(runt.data() + 6, gpucHostMac, 6);
        EXPECT_GT(send(runt), 0);
        std::vector<u8> bad = Hand_Frame(CMD_MEDIA_ETH, id++, 3, {}, words, gpucSlaveMac, gpucHostMac);
        bad[40] ^= 1;
        EXPECT_GT(send(bad), 0);
        // Read bursts never reset, each a new burst id, on every media value.
        for (u32 media = 0; media < 6; media++)
            EXPECT_GT(send(Hand_Frame(media, id++, 19, {}, words, gpucSlaveMac, gpucHostMac)), 0);
    }
    close(sock);
    // The flood is worked off (twenty bursts of 8 paced frames) and the syncs after it answered,
    // also one without data (a 36-byte frame): answer 6 with no data.
    ASSERT_TRUE(peer.Request(id, 5, syncData));
    ASSERT_TRUE(peer.Request(id + 1, 5, {}));
    ASSERT_TRUE(peer.Wait_Answers(6, {id, id + 1}, std::chrono::seconds(20))) << Printed();
    EXPECT_EQ(peer.Answers(6, id).at(0).body, syncData);
    EXPECT_EQ(peer.Answers(6, id + 1).at(0).body, std::vector<u8>{});
    id += 2;

    // A file write whose index runs past the file limit (one 16-byte request for a 4 GiB file)
    // is refused with status -1 and grows nothing.
    CmdFileDesc desc{};
    snprintf(desc.pucName, sizeof desc.pucName, "%s", "lim.bin");
    desc.unMedia = CMD_MEDIA_ETH;
    desc.ucMode = 1;
    ASSERT_EQ(CmdOpenFile(&desc), 1) << Printed();
    ASSERT_TRUE(peer.Request(id, 23, Words({9, 0, 0xFFFFFFF0u, 16, 0x3F000000, 0x3F000010})));
    ASSERT_TRUE(peer.Wait_Answers(24, {id}, std::chrono::seconds(10))) << Printed();
    Peer_Frame fileAck = peer.Answers(24, id++).at(0);
    EXPECT_EQ(fileAck.Word(0), 10u);
    EXPECT_EQ(fileAck.Word(1), 0xFFFFFFFFu);
    EXPECT_EQ(fileAck.Word(4), 0u);  // bytes written
    ASSERT_EQ(CmdCloseFile(&desc), 1);
    EXPECT_EQ(fs::file_size(m_run.dir / "simroot" / "mnt" / "lim.bin"), 0u);

    // No camera runs, so no register reaches hardware: a register write is answered as refused.
    ASSERT_TRUE(peer.Request(id, 9, Words({0x30000000, 4, 0x12345678})));
    ASSERT_TRUE(peer.Wait_Answers(10, {id}, std::chrono::seconds(10))) << Printed();
    EXPECT_EQ(peer.Answers(10, id++).at(0).body, Words({0xFFFFFFFFu, 0}));

    // A private text re-sent with its packet id (the PC tool's retry) runs once and each re-send
    // gets the same answer.
    const std::string text = "log:showFps=1";
    std::vector<u8> textData(1, 1);
    textData.insert(textData.end(), text.begin(), text.end());
    const u32 textId = id++;
    ASSERT_TRUE(peer.Request(textId, 1002, textData));
    ASSERT_TRUE(peer.Wait_Answers(1003, {textId}, std::chrono::seconds(10))) << Printed();
    ASSERT_TRUE(peer.Request(textId, 1002, textData));
    ASSERT_TRUE(peer.Request(textId, 1002, textData));
    const u32 syncId = id++;
    ASSERT_TRUE(peer.Request(syncId, 5, syncData));  // comes after the re-sends: they were handled
    ASSERT_TRUE(peer.Wait_Answers(6, {syncId}, std::chrono::seconds(10))) << Printed();
    auto textAnswers = peer.Answers(1003, textId);
    ASSERT_EQ(textAnswers.size(), 3u);
    for (const Peer_Frame &a : textAnswers) EXPECT_EQ(a.body, (std::vector<u8>{1, 'O', 'K', 0}));
    EXPECT_EQ(Count_Of(Printed(), "Got valid cmdline(13): " + text), 1u) << Printed();

    Send_Line("exit");
    run_exit e = Wait_Lumacam(m_pid, std::chrono::seconds(30), std::chrono::milliseconds(20));
    m_pid = -1;
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(Printed().find("Sanitizer"), std::string::npos);
    EXPECT_EQ(Printed().find("runtime error"), std::string::npos);
    EXPECT_EQ(Printed().find("dropped by the capture"), std::string::npos);
}

}  // namespace
