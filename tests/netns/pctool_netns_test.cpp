// Real libpcap between two processes on the veth pair of the test namespace (tests/netns/run.sh):
// the device role (pctool_netns_device) on eth0, this process in the host role on pctool0.
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "cmd_client.h"
#include "eth_link.h"
#include "netns_check.h"
#include "protocol_test_support.h"
#include "test_paths.h"

namespace {

using Bytes = std::vector<u8>;

// One receive as the device reported it.
struct Report {
    // A report that never came keeps these zeros. Result 0 is neither the 1 nor the -3 the tests
    // expect, so it can't pass for a real one.
    s32 result = 0, len = 0, extract = 0;
    u32 hash = 0;
    int padZero = 0;
};

// FNV-1a, 32 bits. It must stay the same as Hash in netns_device.cpp, since the full-frame and
// unpadded-frame tests compare the two results.
u32 Hash(const u8 *p, size_t n)
{
    u32 h = 2166136261u;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

// Each test gets a freshly forked device process. Its standard output arrives through a pipe, so
// what it received is checked from its printed reports.
class PcToolNetns : public ProtocolTest {
protected:
    void SetUp() override
    {
        // Nothing is opened outside the namespace the wrapper made.
        std::string bad = Netns_Check(Netns_Interfaces());
        // A failed ASSERT here skips the test body but TearDown still runs, so the members must
        // hold values it can recognise as never opened.
        ASSERT_EQ(bad, "") << "run this program through tests/netns/run.sh";
        ProtocolTest::SetUp();
        const char *device = PCTOOL_NETNS_DEVICE;  // resolved before the fork: the child only execs
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execl(device, device, static_cast<char *>(nullptr));
            // _exit skips the exit handlers and stdio buffers copied from the parent by fork.
            _exit(127);
        }
        // While the parent held a write end, read would never see end of file, and a dead device
        // would cost Next_Line its whole wait.
        close(fds[1]);
        m_out = fds[0];
        // The device prints this once its link is open, so nothing is sent before it can capture.
        ASSERT_TRUE(Next_Line("open ", &m_line)) << m_text;
        ASSERT_EQ(m_line, "open 1");
        ASSERT_EQ(EthHostOpen("pctool0", &m_link), 1);
        CmdClientSetLink(m_link);
    }
    void TearDown() override
    {
        CmdClientSetLink(nullptr);
        EthPortClose(&m_link);
        // The test matters: with m_pid still -1, kill would signal every process this one may
        // signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
        ProtocolTest::TearDown();
    }
    // The next line of the device's report that starts with prefix (10 s at most).
    bool Next_Line(const std::string &prefix, std::string *line)
    {
        // One deadline covers the whole call, so a stream of lines that don't match can't extend
        // it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            size_t nl;
            // Lines already buffered are used before polling. Those without the prefix are dropped
            // for good, such as the empty line that the device's leading newline makes; lines
            // after the match wait for the next call.
            while ((nl = m_pending.find('\n')) != std::string::npos) {
                std::string l = m_pending.substr(0, nl);
                m_pending.erase(0, nl + 1);
                if (!l.empty() && l.back() == '\r') l.pop_back();
                if (l.rfind(prefix, 0) == 0) {
                    *line = l;
                    return true;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            struct pollfd p = {m_out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[512];
            ssize_t n = read(m_out, buf, sizeof(buf));
            // 0 means the device has closed its output, usually by exiting.
            if (n <= 0) return false;
            m_pending.append(buf, static_cast<size_t>(n));
            m_text.append(buf, static_cast<size_t>(n));
        }
    }
    // The device's next report of a frame of this captured length (or of result -3 when len is 0).
    Report Next_Frame(s32 len)
    {
        std::string line;
        while (Next_Line("frame ", &line)) {
            std::istringstream in(line.substr(6));
            Report r;
            in >> r.result >> r.len >> r.extract >> r.hash >> r.padZero;
            // The device prints length 0 for each failed receive, so asking for 0 finds the next
            // failure whatever its code; the caller checks the code.
            if (r.len == len) return r;
        }
        ADD_FAILURE() << "no report of a frame of " << len << " bytes; device said:\n" << m_text;
        return Report{};
    }
    // A frame sent on pctool0 as it stands, through a raw socket (no padding, any source).
    static void Raw_Send(const Bytes &frame)
    {
        // Protocol 0 makes a socket that only sends.
        int s = socket(AF_PACKET, SOCK_RAW, 0);
        ASSERT_GE(s, 0);
        struct sockaddr_ll to = {};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = static_cast<int>(if_nametoindex("pctool0"));
        to.sll_halen = 6;
        memcpy(to.sll_addr, frame.data(), 6);
        ASSERT_NE(to.sll_ifindex, 0);
        EXPECT_EQ(sendto(s, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
                  static_cast<ssize_t>(frame.size()));
        close(s);
    }

    pid_t m_pid = -1;
    int m_out = -1;
    // m_pending holds text not yet split into lines; m_text keeps everything read, for failure
    // messages.
    std::string m_pending, m_text, m_line;
    pcap_t *m_link = nullptr;
};

TEST_F(PcToolNetns, SyncComesBackAndShortFramesCrossZeroPadded)
{
    Bytes sync = {0xA1, 0xB2, 0xC3, 0xD4}, back(4, 0);
    EXPECT_EQ(CmdSync(sync.data(), back.data(), 4, CMD_MEDIA_ETH), 4);
    EXPECT_EQ(back, sync);
    Report r = Next_Frame(64);  // a 40-byte request goes out as 64 bytes
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.extract, 1);
    EXPECT_EQ(r.padZero, 1);
}

TEST_F(PcToolNetns, AFullFrameCrossesIntact)
{
    CmdPktBuf *b = CmdGetPktBuf();
    Bytes data = Pattern(972, 0x17);
    CmdPkt p = {};
    p.unMedia = CMD_MEDIA_ETH;
    p.nIdMode = 1;
    p.unCmdId = 5;
    p.pucData = data.data();
    p.unDataLen = 972;
    p.nCopy = 1;
    p.ptPktBuf = b;
    ASSERT_EQ(CmdGenPkt(&p), 0);
    // 972 data bytes plus 36 of framing.
    ASSERT_EQ(b->nLen, 1008);
    ASSERT_EQ(CmdXferPkt(&p, nullptr), 0);
    Report r = Next_Frame(1008);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.extract, 1);
    // The device hashes from byte 16 too, so both sides cover the same 992 bytes.
    EXPECT_EQ(r.hash, Hash(b->pucPkt + 16, 1008 - 16));
    // And its answer comes back to the host.
    u8 echo[4] = {};
    CmdPkt ack = {};
    ack.unMedia = CMD_MEDIA_ETH;
    // The device answers only command 5, with the first 4 data bytes.
    ASSERT_EQ(CmdGetAck(&ack, 1), 1);
    EXPECT_EQ(ack.unCmdId, 6u);
    EXPECT_EQ(ack.unPktId, p.unPktId);
    ASSERT_EQ(ack.unDataLen, 4u);
    memcpy(echo, ack.pucData, 4);
    EXPECT_EQ(Bytes(echo, echo + 4), Bytes(data.begin(), data.begin() + 4));
    CmdFreePktBuf(b);
}

TEST_F(PcToolNetns, AnUnpaddedFrameIsAcceptedAndAForeignSourceIsRefused)
{
    // Command 3 gets a report but no answer.
    Bytes runtless = Hand_Frame(CMD_MEDIA_ETH, 3, 7777, {}, {}, gpucSlaveMac, gpucHostMac);
    ASSERT_EQ(runtless.size(), 36u);
    Raw_Send(runtless);
    Report r = Next_Frame(36);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.extract, 1);
    EXPECT_EQ(r.hash, Hash(runtless.data() + 16, 20));

    const u8 other[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
    Raw_Send(Hand_Frame(CMD_MEDIA_ETH, 4, 7777, {}, Pattern(30, 1), gpucSlaveMac, other));
    EXPECT_EQ(Next_Frame(0).result, -3);
}

}  // namespace
