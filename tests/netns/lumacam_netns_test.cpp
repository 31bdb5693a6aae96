// The PC tool's side against `lumacam -n` on the default simulated board: this process holds
// pctool0 of the namespace's veth pair, lumacam takes eth0.
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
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

class LumacamPcTool : public ProtocolTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Netns_Check(Netns_Interfaces()), "") << "run this program through tests/netns/run.sh";
        ProtocolTest::SetUp();
        static int runs = 0;
        m_run.dir = fs::path(Test_Env_Dir()) / ("pctool" + std::to_string(++runs));
        m_run.args = {"-n"};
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
}

TEST_F(LumacamPcTool, AHostilePeerLeavesTheDeviceAnswering)
{
    // Frames as they stand through a raw socket on pctool0 (any source, no padding).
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
    u32 id = 5000;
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
    // The device paces its frames (each checksum byte waits): the twenty bursts of 8 frames it
    // sends take some seconds before the sync's turn comes.
    CmdClientSetTimes(50, 90000);
    u8 sync[4] = {9, 8, 7, 6}, echo[4] = {};
    ASSERT_EQ(CmdSync(sync, echo, 4, CMD_MEDIA_ETH), 4) << Printed();
    EXPECT_EQ(memcmp(sync, echo, 4), 0);
    Send_Line("exit");
    run_exit e = Wait_Lumacam(m_pid, std::chrono::seconds(30), std::chrono::milliseconds(20));
    m_pid = -1;
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(Printed().find("Sanitizer"), std::string::npos);
    EXPECT_EQ(Printed().find("runtime error"), std::string::npos);
}

}  // namespace
