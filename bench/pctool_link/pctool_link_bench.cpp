// The PC tool's exchanges with `lumacam -n` on the default simulated board, from pctool0 of the
// test namespace (tests/netns/run.sh build/bench/pctool_link/bench_pctool_link [lumacam]): the
// round trip of a 964-byte memory read (one request, one answer), the bytes per second of an
// 8-packet burst read (7,680 bytes) and of a 3,000-byte file written and read back through the
// burst buffer. Prints median figures over several runs, each beside what the link's pacing
// alone costs (2 us per checksum byte after a lane's first, on both sides, and 2 us after each
// request the device handles). An optional argument names another lumacam to run.
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "cmd_client.h"
#include "eth_link.h"
#include "lumacam_run.h"
#include "netns_check.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Pacing waits of one frame's checksum (built once, checked once) for data bytes after the header.
u32 Frame_Waits(u32 dataBytes)
{
    const u32 n = 16 + dataBytes - 4;  // bytes 20 .. L+15
    u32 waits = 0;
    for (u32 k = 0; k < 4; k++)
        if (n > k) waits += (n - k + 3) / 4 - 1;
    return 2 * waits;
}

// What the pacing alone costs for request and answer frames of these data sizes, in ms.
double Pacing_Ms(const std::vector<std::pair<u32, u32>> &exchanges)
{
    u32 waits = 0;
    for (const auto &[request, answer] : exchanges) waits += Frame_Waits(request) + Frame_Waits(answer) + 1;
    return waits * 2e-3;
}

std::string Printed(const std::filesystem::path &dir)
{
    std::ifstream in(dir / "stdout.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Send_Line(pcap_t *link, const char *text)
{
    CmdPkt req = {};
    std::vector<u8> data(strlen(text) + 1);
    data[0] = 1;
    memcpy(data.data() + 1, text, strlen(text));
    req.unMedia = CMD_MEDIA_ETH;
    req.nIdMode = 1;
    req.unCmdId = 1002;
    req.pucData = data.data();
    req.unDataLen = static_cast<u32>(data.size());
    req.nCopy = 1;
    req.ptPktBuf = CmdTryGetPktBuf();
    if (req.ptPktBuf == nullptr) return;
    if (CmdGenPkt(&req) == 0) CmdXferPkt(&req, link);
    CmdFreePktBuf(req.ptPktBuf);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string bad = Netns_Check(Netns_Interfaces());
    if (!bad.empty()) {
        fprintf(stderr, "%s: run this program through tests/netns/run.sh\n", bad.c_str());
        return 2;
    }
    char tmpl[] = "/tmp/pctool-link-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 2;
    lumacam_run run;
    run.dir = tmpl;
    run.args = {"-n"};
    if (argc > 1) run.program = argv[1];
    pid_t pid = -1;
    std::string err = Start_Lumacam(run, &pid);
    if (!err.empty()) {
        fprintf(stderr, "lumacam did not start: %s\n", err.c_str());
        return 1;
    }
    auto end = Clock::now() + std::chrono::seconds(30);
    while (Printed(run.dir).find("Please enter cmd:") == std::string::npos && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    CmdIfInit();
    pcap_t *link = nullptr;
    EthHostSetPollMs(1);
    if (EthHostOpen("pctool0", &link) != 1) return 1;
    CmdClientSetLink(link);
    CmdClientSetTimes(1, 20000);
    u8 sync[4] = {1, 2, 3, 4}, echo[4] = {};
    int rc = 0;
    if (CmdSync(sync, echo, 4, CMD_MEDIA_ETH) != 4) {
        fprintf(stderr, "no answer to a sync\n");
        rc = 1;
    }
    std::vector<u8> buf(8 * 960);
    std::vector<double> rt, burst, file;
    for (int i = 0; rc == 0 && i < 15; i++) {
        auto t0 = Clock::now();
        if (CmdRead(buf.data(), 964, 0x3F000000, CMD_MEDIA_ETH, 1) != 964) rc = 1;
        rt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    for (int i = 0; rc == 0 && i < 7; i++) {
        auto t0 = Clock::now();
        if (CmdRead(buf.data(), 8 * 960, 0x3F000000, CMD_MEDIA_ETH, 1) != 8 * 960) rc = 1;
        burst.push_back(8 * 960 / std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::vector<u8> bytes(3000);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<u8>(i * 7);
    for (int i = 0; rc == 0 && i < 5; i++) {
        CmdFileDesc desc{};
        snprintf(desc.pucName, sizeof desc.pucName, "%s", "bench.bin");
        desc.unMedia = CMD_MEDIA_ETH;
        desc.unBufStart = 0x3F000000;
        desc.unBufEnd = 0x3F100000;
        std::vector<u8> back(3000);
        u32 size = 3000, got = 3000;
        auto t0 = Clock::now();
        desc.ucMode = 1;
        bool ok = CmdOpenFile(&desc) == 1 && CmdWriteFile(&desc, bytes.data(), &size) == 1 && CmdCloseFile(&desc) == 1;
        desc.ucMode = 0;
        ok = ok && CmdOpenFile(&desc) == 1 && CmdReadFile(&desc, back.data(), &got) == 1 && CmdCloseFile(&desc) == 1;
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok || back != bytes) rc = 1;
        file.push_back(6000 / s);
    }
    Send_Line(link, "exit");
    run_exit e = Wait_Lumacam(pid, std::chrono::seconds(30), std::chrono::milliseconds(20));
    CmdClientSetLink(nullptr);
    EthPortClose(&link);
    if (rc != 0) {
        fprintf(stderr, "an exchange failed; lumacam printed:\n%s\n", Printed(run.dir).c_str());
        return 1;
    }
    // A 964-byte read: request 3 (8 data bytes), answer 4 (972). A burst of 8: request 19 (16),
    // eight answers 18 (972 each, one request's worth of dispatcher wait), reset 21 (12) and 22 (12).
    const double readPacing = Pacing_Ms({{8, 972}});
    const double burstPacing = Pacing_Ms({{16, 972}, {0, 972}, {0, 972}, {0, 972}, {0, 972}, {0, 972}, {0, 972},
                                          {0, 972}, {12, 12}});
    printf("memory read of 964 bytes, round trip: median %.2f ms (%zu runs); pacing alone %.2f ms\n", Median(rt),
           rt.size(), readPacing);
    printf("burst read of 8 packets (7680 bytes): median %.0f bytes/s (%zu runs); pacing alone %.0f bytes/s\n",
           Median(burst), burst.size(), 7680 / (burstPacing * 1e-3));
    printf("file of 3000 bytes written and read back: median %.0f bytes/s (%zu runs)\n", Median(file), file.size());
    printf("lumacam exit status %d\n", e.status);
    std::filesystem::remove_all(run.dir);
    return e.status == 0 ? 0 : 1;
}
