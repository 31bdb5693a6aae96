// libFuzzer target: PC-tool requests into the device's dispatcher (see cmd_ack_body.h) on the
// default simulated board in process: its root in a fresh temporary folder, the hardware interface
// acquired, the command interface initialised and the device link open on the scripted libpcap.
// An input holds up to 16 requests separated by the 4 bytes "NEXT", so a sequence (open, write,
// read, close; burst packets and their reset; a repeated packet id) is one input.
// Every input starts from the same dispatcher: the repeat history, burst records (and the pool
// buffers they hold), the open file and its stored answer, the print ring and the M3 record are
// reset, and the files an input left under mnt/ are removed, so a saved input replays alone. After
// every input no file may lie under the root outside mnt/ (a name that escaped the file service).
// Every 1,000 inputs the board, the interface and the link start afresh, which bounds what the
// simulation and the scripted libpcap record (register words written, frames sent).
#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "cmd_ack.h"
#include "cmd_ack_body.h"
#include "cmd_burst.h"
#include "cmd_file.h"
#include "eth_link.h"
#include "fake_pcap.h"
#include "fuzz_quiet.h"
#include "isp_dma_hw_intf.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "sim_test.h"

namespace fs = std::filesystem;

#ifdef FUZZ_SKIP_PACING
// The link paces every checksum word and every frame with a 2 us wait, which would hold the
// fuzzer to a few hundred inputs a second. The fuzz executable is linked with --wrap for the
// pacing wait: the 2 us waits return at once, longer waits still wait.
extern "C" void __real__Z9CmdPaceUsj(u32 us);
extern "C" void __wrap__Z9CmdPaceUsj(u32 us)
{
    if (us > 2) __real__Z9CmdPaceUsj(us);
}
#endif

namespace {

struct Fuzz_Device {
    fs::path dir;   // the temporary folder; the simulation's root is dir/simroot
    fs::path root;
    isp_hw_if_t *hw = nullptr;
    pcap_t *link = nullptr;
    std::set<std::string> before;  // files under the root outside mnt/ once the device was up
    unsigned long inputs = 0;
    bool up = false;
};

Fuzz_Device g_dev;

void Die(const char *what)
{
    fprintf(stderr, "cmd_ack fuzz: %s\n", what);
    abort();
}

// Files under the root, mnt/ left out.
std::set<std::string> Files_Outside_Mnt(void)
{
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(g_dev.root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path() == g_dev.root / "mnt") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_directory()) out.insert(it->path().string());
    }
    return out;
}

void Device_Up(void)
{
    if (Sim_Test_Set_Root(g_dev.root.c_str()) != 0) Die("the simulation refused its root");
    Fake_Pcap_Reset();
    if (ISP_Hw_If_Acquire(&g_dev.hw, 1, 0) != 0) Die("hardware interface not acquired");
    if (CmdIfInit() != 1 || gtCmdBurstRxBuf == nullptr || cma_memb_xdma.virtAddr == 0)
        Die("command interface without its burst or bounce buffer");
    Fake_Pcap_Set_Devices({"lo", "eth0"});
    EthDevOpen("eth", &g_dev.link);
    if (g_dev.link == nullptr) Die("device link not opened");
    fs::create_directories(g_dev.root / "mnt");
    g_dev.before = Files_Outside_Mnt();
    g_dev.up = true;
}

void Device_Down(void)
{
    if (!g_dev.up) return;
    if (gptCurFile->pHandle != nullptr) sd_closefile(gptCurFile);
    CmdClrFileDescriptor(gptCurFile);
    EthPortClose(&g_dev.link);
    for (auto &b : gtCmdPktBuf) CmdFreePktBuf(&b);
    CmdBurstRecInit();
    CmdIfClose();
    if (g_dev.hw != nullptr) ISP_Hw_If_Release(&g_dev.hw);
    Isp_Mem_Fd_Test_Reset();
    ISP_Hw_If_Test_Reset();
    Isp_Hw_Buf_Test_Reset();
    const u32 leaked = Sim_Test_Reset();
    Fake_Pcap_Reset();
    g_dev.up = false;
    if (leaked != 0) Die("simulated descriptors, mappings or listings left open");
}

// What the dispatcher keeps from one request to the next, back to its state after start-up.
void Dispatcher_Reset(void)
{
    CmdIfClrPktHistory();
    for (auto &b : gtCmdPktBuf) CmdFreePktBuf(&b);  // burst reads hold pool buffers until reset
    CmdBurstRecInit();
    CmdIfFileAckInit();  // closes the open file or directory, forgets the stored answer
    CmdIfPrintBufInit();
    memset(&gtM3CmdAck, 0, sizeof gtM3CmdAck);
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(g_dev.root / "mnt", ec)) fs::remove_all(e.path(), ec);
}

void Device_Start(void)
{
    char tmpl[] = "/tmp/lumacam-fuzz-cmd-ack-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) Die("no temporary folder");
    g_dev.dir = tmpl;
    g_dev.root = g_dev.dir / "simroot";
    // The pacing sleeps that remain (the corpus replay's) cost ~12 us at 1 ns slack, not ~70.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

}  // namespace

extern "C" void Fuzz_Target_Done(void);

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
    Fuzz_Quiet_Stdout();
    atexit(Fuzz_Target_Done);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_dev.dir.empty()) Device_Start();
    if (g_dev.up && g_dev.inputs % 1000 == 0) Device_Down();
    if (!g_dev.up) Device_Up();
    g_dev.inputs++;
    Dispatcher_Reset();
    static const uint8_t k_next[4] = {'N', 'E', 'X', 'T'};
    const uint8_t *at = data, *end = data + size;
    for (int n = 0; n < 16 && at <= end; n++) {
        const uint8_t *sep = std::search(at, end, k_next, k_next + 4);
        Cmd_Ack_Fuzz_One(at, static_cast<size_t>(sep - at), g_dev.link);
        at = sep + (sep == end ? 1 : 4);
    }
    fflush(stdout);
    const std::set<std::string> now = Files_Outside_Mnt();
    for (const std::string &p : now)
        if (g_dev.before.count(p) == 0) {
            fprintf(stderr, "cmd_ack fuzz: %s appeared outside mnt/\n", p.c_str());
            abort();
        }
    return 0;
}

// The board released and the temporary folder removed: at the fuzzer's exit, and by the corpus
// replay before its case ends (the case checks for leaks).
extern "C" void Fuzz_Target_Done(void)
{
    Device_Down();
    std::error_code ec;
    if (!g_dev.dir.empty()) fs::remove_all(g_dev.dir, ec);
    g_dev = Fuzz_Device();
}
