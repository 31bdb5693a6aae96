// The raw-Ethernet link. libpcap handles are not safe for concurrent use: receives (dispatcher and
// the device role's drain thread), sends (dispatcher and the notify threads' answers) and the close
// all go through one mutex, and each checks under it that its handle is still the open one, so a
// close never leaves a send working on a freed handle.
//
// The device role never lets the kernel hold what the dispatcher has not taken yet: the capture
// takes only frames to the device's address with the protocol's EtherType (a kernel filter, so
// broadcast traffic on a LAN does not fill it), delivers each frame at once, and a drain thread
// moves every frame into the link's own queue while the dispatcher works (a burst, a file write).
// Frames are handed out oldest first, from the queue and then from the capture. The capture's drop
// counter is read after every drain and each growth is reported.
#include "eth_link.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

const u8 gpucSlaveMac[ETH_MAC_LEN] = {0x00, 0x0a, 0x35, 0x01, 0x02, 0x03};
const u8 gpucHostMac[ETH_MAC_LEN] = {0x01, 0x1c, 0xf0, 0x0e, 0x47, 0x43};
const u8 *gpucSrcMac = gpucSlaveMac;
const u8 *gpucDestMac = gpucHostMac;
s32 gnCapLen = static_cast<s32>(CMD_PKT_MAX_SIZE);
s32 gnTimeOut = -1;
s32 gnEthPortSts = 0;
s32 gnPortSelect = 0;
s32 gnEthCurId = 0;
pcap_if_t *gtpEthAllDevs = nullptr;
pcap_if_t *gtpEthCurDev = nullptr;
s32 gnEthTotalPorts = 0;
struct pcap_pkthdr *gpPktHeader = nullptr;
CmdSwFifo gtEthRxFifo;
CmdSwFifo gtEthTxFifo;
CmdRxBuf gptEthRxBuf[ETH_FIFO_DEPTH];
void *gptEthTxBuf[ETH_FIFO_DEPTH];

namespace {

std::mutex g_linkMutex;
pcap_t *g_openLink = nullptr;  // the handle the link serves; guarded by g_linkMutex
s32 g_hostPollMs = 100;
constexpr s32 k_emptyPollLimit = 4;
constexpr u32 k_verboseBytes = 64;

// One received frame as the capture gave it (at most the largest Ethernet frame is kept).
struct Rx_Frame {
    struct pcap_pkthdr tHdr;
    u8 pucData[ETH_XFER_MAX];
};

// The device role's receive queue, guarded by g_linkMutex: frames the drain thread took from the
// capture and the dispatcher has not yet taken.
struct Rx_Queue {
    Rx_Frame ptFrames[ETH_RX_QUEUE_FRAMES];
    u32 unHead;   // oldest frame
    u32 unCount;
    u32 unDrops;  // the capture's drop counter as last reported
};
Rx_Queue g_rxQueue;
Rx_Frame g_rxCurrent;  // the frame last handed out: valid until the next receive
std::condition_variable g_rxRoom;  // the queue has room again, or the drain is to stop

std::thread g_drainThread;  // started and joined by the opening and closing thread only
bool g_drainActive = false;  // a drain thread serves g_openLink; guarded by g_linkMutex
std::atomic<bool> g_drainStop{false};
int g_drainWakeFd = -1;  // wakes the drain thread at close

// Copies the capture's frame into a record of the link.
void Rx_Copy(Rx_Frame *ptTo, const struct pcap_pkthdr *ptHdr, const u_char *pucData)
{
    ptTo->tHdr = *ptHdr;
    if (ptTo->tHdr.caplen > ETH_XFER_MAX) ptTo->tHdr.caplen = ETH_XFER_MAX;
    memcpy(ptTo->pucData, pucData, ptTo->tHdr.caplen);
}

// Under g_linkMutex: reports frames the capture dropped since the last report.
void Rx_Check_Drops(pcap_t *ptLink)
{
    struct pcap_stat tStat = {};
    if (pcap_stats(ptLink, &tStat) != 0 || tStat.ps_drop <= g_rxQueue.unDrops) return;
    printf("EthCapture(): %u frames dropped by the capture (%u in all)!\r\n", tStat.ps_drop - g_rxQueue.unDrops,
           tStat.ps_drop);
    g_rxQueue.unDrops = tStat.ps_drop;
}

// Under g_linkMutex: the oldest frame waiting, from the queue or else from the capture, copied into
// g_rxCurrent (a pointer into libpcap's buffer would not outlive the drain thread's next call).
// The libpcap result: 1 with a frame, 0 nothing waiting, negative an error.
s32 Rx_Next(pcap_t *ptLink, struct pcap_pkthdr **pptHdr, const u_char **ppucData)
{
    if (g_rxQueue.unCount > 0) {
        g_rxCurrent = g_rxQueue.ptFrames[g_rxQueue.unHead];
        g_rxQueue.unHead = (g_rxQueue.unHead + 1) % ETH_RX_QUEUE_FRAMES;
        g_rxQueue.unCount--;
        g_rxRoom.notify_all();
    } else {
        struct pcap_pkthdr *ptHdr = nullptr;
        const u_char *pucData = nullptr;
        s32 nRet = pcap_next_ex(ptLink, &ptHdr, &pucData);
        if (nRet <= 0) {
            // Without a drain thread the drop counter is read here, when the capture is empty.
            if (nRet == 0 && !g_drainActive) Rx_Check_Drops(ptLink);
            return nRet;
        }
        Rx_Copy(&g_rxCurrent, ptHdr, pucData);
    }
    gpPktHeader = &g_rxCurrent.tHdr;
    *pptHdr = &g_rxCurrent.tHdr;
    *ppucData = g_rxCurrent.pucData;
    return 1;
}

// The drain thread: waits on the capture's descriptor and moves every frame into the queue. A
// full queue waits for the dispatcher (the capture's own buffer then holds the rest).
void Drain_Run(pcap_t *ptLink, int nCapFd)
{
    bool bFailed = false;
    while (!g_drainStop.load()) {
        struct pollfd ptFds[2] = {{g_drainWakeFd, POLLIN, 0}, {nCapFd, POLLIN, 0}};
        // After a capture error the descriptor stays ready: wait out the interval before the next try.
        poll(ptFds, bFailed ? 1 : 2, ETH_DRAIN_POLL_MS);
        if (g_drainStop.load()) return;
        std::unique_lock<std::mutex> lock(g_linkMutex);
        if (ptLink != g_openLink) return;
        bFailed = false;
        for (;;) {
            if (g_rxQueue.unCount == ETH_RX_QUEUE_FRAMES) {
                Rx_Check_Drops(ptLink);
                g_rxRoom.wait(lock, [] { return g_drainStop.load() || g_rxQueue.unCount < ETH_RX_QUEUE_FRAMES; });
                if (g_drainStop.load() || ptLink != g_openLink) return;
            }
            struct pcap_pkthdr *ptHdr = nullptr;
            const u_char *pucData = nullptr;
            s32 nRet = pcap_next_ex(ptLink, &ptHdr, &pucData);
            if (nRet != 1) {
                bFailed = nRet < 0;
                break;
            }
            u32 unTail = (g_rxQueue.unHead + g_rxQueue.unCount) % ETH_RX_QUEUE_FRAMES;
            Rx_Copy(&g_rxQueue.ptFrames[unTail], ptHdr, pucData);
            g_rxQueue.unCount++;
        }
        Rx_Check_Drops(ptLink);
    }
}

// Stops and joins the drain thread, if one runs (never under g_linkMutex).
void Drain_Stop(void)
{
    if (!g_drainThread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(g_linkMutex);
        g_drainActive = false;
        g_drainStop.store(true);
        g_rxRoom.notify_all();
    }
    if (g_drainWakeFd >= 0) eventfd_write(g_drainWakeFd, 1);
    g_drainThread.join();
    if (g_drainWakeFd >= 0) close(g_drainWakeFd);
    g_drainWakeFd = -1;
    g_drainStop.store(false);
}

// Starts the drain thread for an open device link whose capture offers a descriptor to wait on;
// without one (or without a thread) the dispatcher's own receives drain the capture.
void Drain_Start(pcap_t *ptLink)
{
    int nCapFd = pcap_get_selectable_fd(ptLink);
    if (nCapFd < 0) return;
    g_drainWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g_drainWakeFd < 0) return;
    try {
        std::lock_guard<std::mutex> lock(g_linkMutex);
        g_drainThread = std::thread(Drain_Run, ptLink, nCapFd);
        pthread_setname_np(g_drainThread.native_handle(), "APP_NISS_Rx");
        g_drainActive = true;
    } catch (const std::system_error &) {
        printf("EthDevOpen(): No receive thread; frames wait in the capture.\r\n");
        close(g_drainWakeFd);
        g_drainWakeFd = -1;
    }
}

// Captures only frames to the source address with the protocol's EtherType. A capture that
// refuses the filter still works: frames are checked one by one as they are taken.
void Set_Capture_Filter(pcap_t *ptLink)
{
    char pcExpr[96];
    snprintf(pcExpr, sizeof(pcExpr), "ether dst %02x:%02x:%02x:%02x:%02x:%02x and ether proto 0x%04x", gpucSrcMac[0],
             gpucSrcMac[1], gpucSrcMac[2], gpucSrcMac[3], gpucSrcMac[4], gpucSrcMac[5], ETH_PROTO_TYPE);
    struct bpf_program tProg = {};
    if (pcap_compile(ptLink, &tProg, pcExpr, 1, PCAP_NETMASK_UNKNOWN) != 0) {
        printf("EthDevOpen(): Capture filter \"%s\" refused: %s\r\n", pcExpr, pcap_geterr(ptLink));
        return;
    }
    if (pcap_setfilter(ptLink, &tProg) != 0)
        printf("EthDevOpen(): Capture filter \"%s\" refused: %s\r\n", pcExpr, pcap_geterr(ptLink));
    pcap_freecode(&tProg);
}

void Eth_Set_Role(const u8 *pucSrc, const u8 *pucDest)
{
    gpucSrcMac = pucSrc;
    gpucDestMac = pucDest;
}

u32 Get_U32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }

}  // namespace

s32 EthDevOpen(const char *pcKind, pcap_t **pptHandle)
{
    char pcErr[PCAP_ERRBUF_SIZE] = {};
    Eth_Set_Role(gpucSlaveMac, gpucHostMac);
    s32 nCapLen = gnCapLen;
    s32 nTimeOut = gnTimeOut;

    pcap_if_t *ptDevs = nullptr;
    if (pcap_findalldevs(&ptDevs, pcErr) != 0) {
        printf("Error in pcap_findalldevs:%s", pcErr);
        ptDevs = nullptr;
    } else if (ptDevs == nullptr) {
        printf("no interfaces available for capture");
    }
    const char *pcName = pcKind != nullptr ? pcKind : "";
    if (strcmp(pcName, "eth") != 0 && strcmp(pcName, "usb") != 0) {
        printf("device name %s is wrong\r\n", pcName);
        if (ptDevs != nullptr) pcap_freealldevs(ptDevs);
        return -1;
    }
    char pcDev[256] = {};
    for (pcap_if_t *d = ptDevs; d != nullptr; d = d->next) {
        if (d->name != nullptr && strncmp(d->name, pcName, 3) == 0) {
            snprintf(pcDev, sizeof(pcDev), "%s", d->name);
            break;
        }
    }
    if (ptDevs != nullptr) pcap_freealldevs(ptDevs);
    if (pcDev[0] == '\0') {
        printf("No matching device found for type %s\r\n", pcName);
        return -2;
    }
    // As pcap_open_live(name, 1008, promiscuous, -1) opens it, and further: each frame delivered at
    // once (a capture that gathers frames into blocks holds a handful of blocks, each given up
    // whole when it times out, so spaced frames filled it), and a buffer of its own size.
    Drain_Stop();
    pcap_t *ptHandle = pcap_create(pcDev, pcErr);
    if (ptHandle != nullptr) {
        pcap_set_snaplen(ptHandle, nCapLen);
        pcap_set_promisc(ptHandle, 1);
        pcap_set_timeout(ptHandle, nTimeOut);
        pcap_set_immediate_mode(ptHandle, 1);
        pcap_set_buffer_size(ptHandle, ETH_CAPTURE_BUFFER_BYTES);
        if (pcap_activate(ptHandle) < 0) {
            pcap_close(ptHandle);
            ptHandle = nullptr;
        }
    }
    if (ptHandle == nullptr) {
        printf("Unable to open the adapter!\r");
        gnEthPortSts = 0;
        return -3;
    }
    Set_Capture_Filter(ptHandle);
    {
        std::lock_guard<std::mutex> lock(g_linkMutex);
        g_openLink = ptHandle;
        g_rxQueue.unHead = 0;
        g_rxQueue.unCount = 0;
        g_rxQueue.unDrops = 0;
    }
    gnEthPortSts |= 1;
    if (pptHandle != nullptr) *pptHandle = ptHandle;
    if (nTimeOut < 0) {
        pcap_setnonblock(ptHandle, 1, pcErr);
        printf("Set to non-block mode.\r");
    }
    Drain_Start(ptHandle);
    return 1;
}

s32 EthHostOpen(const char *pcName, pcap_t **pptHandle)
{
    if (pcName == nullptr || pcName[0] == '\0') {
        printf("EthHostOpen(): Interface name empty!\r\n");
        return -2;
    }
    char pcErr[PCAP_ERRBUF_SIZE] = {};
    Drain_Stop();
    Eth_Set_Role(gpucHostMac, gpucSlaveMac);
    pcap_t *ptHandle = pcap_create(pcName, pcErr);
    if (ptHandle == nullptr) {
        printf("Unable to open the adapter!\r");
        printf("%s\r\n", pcErr);
        gnEthPortSts = 0;
        return -3;
    }
    pcap_set_snaplen(ptHandle, gnCapLen);
    pcap_set_promisc(ptHandle, 1);
    pcap_set_immediate_mode(ptHandle, 1);
    pcap_set_timeout(ptHandle, g_hostPollMs);
    if (pcap_activate(ptHandle) < 0) {
        printf("Unable to open the adapter!\r");
        printf("%s\r\n", pcap_geterr(ptHandle));
        pcap_close(ptHandle);
        gnEthPortSts = 0;
        return -3;
    }
    {
        std::lock_guard<std::mutex> lock(g_linkMutex);
        g_openLink = ptHandle;
        g_rxQueue.unHead = 0;
        g_rxQueue.unCount = 0;
        g_rxQueue.unDrops = 0;
    }
    gnEthPortSts |= 1;
    if (pptHandle != nullptr) *pptHandle = ptHandle;
    return 1;
}

void EthHostSetPollMs(s32 nMs) { g_hostPollMs = nMs > 0 ? nMs : 1; }
s32 EthHostGetPollMs(void) { return g_hostPollMs; }

s32 EthPortClose(pcap_t **pptHandle)
{
    bool bOpen;
    {
        std::lock_guard<std::mutex> lock(g_linkMutex);
        bOpen = pptHandle != nullptr && *pptHandle != nullptr && *pptHandle == g_openLink;
    }
    if (bOpen) Drain_Stop();
    {
        std::lock_guard<std::mutex> lock(g_linkMutex);
        if (pptHandle != nullptr && *pptHandle != nullptr && *pptHandle == g_openLink) {
            pcap_close(*pptHandle);
            g_openLink = nullptr;
            g_rxQueue.unCount = 0;
        }
        if (pptHandle != nullptr) *pptHandle = nullptr;
    }
    if (gtpEthAllDevs != nullptr) {
        pcap_freealldevs(gtpEthAllDevs);
        gtpEthAllDevs = nullptr;
        gtpEthCurDev = nullptr;
    }
    gnEthPortSts = 0;
    gnPortSelect = 0;
    gnEthCurId = 0;
    return 1;
}

s32 EthPortInit(void)
{
    gnEthPortSts = 0;
    gnPortSelect = 0;
    gnEthCurId = 0;
    Eth_Set_Role(gpucSlaveMac, gpucHostMac);
    CmdSwFifoInit(&gtEthRxFifo, gptEthRxBuf, ETH_FIFO_DEPTH);
    CmdSwFifoInit(&gtEthTxFifo, gptEthTxBuf, ETH_FIFO_DEPTH);
    if (gtpEthAllDevs != nullptr) {
        pcap_freealldevs(gtpEthAllDevs);
        gtpEthAllDevs = nullptr;
    }
    char pcErr[PCAP_ERRBUF_SIZE] = {};
    if (pcap_findalldevs(&gtpEthAllDevs, pcErr) != 0) {
        printf("!Error in pcap_findalldevs: %s\r\n", pcErr);
        gtpEthAllDevs = nullptr;
        gtpEthCurDev = nullptr;
        return -1;
    }
    gtpEthCurDev = gtpEthAllDevs;
    gnEthTotalPorts = 0;
    for (pcap_if_t *d = gtpEthAllDevs; d != nullptr && gnEthTotalPorts < ETH_MAX_PORTS; d = d->next) gnEthTotalPorts++;
    printf("Total %d Ethernet ports found.\r\n", gnEthTotalPorts);
    return 1;
}

s32 EthPacketXfer(u8 *pucBuf, s32 nSize, pcap_t *ptLink)
{
    if (ptLink == nullptr) return -1;
    if (nSize < ETH_XFER_MIN || nSize > ETH_XFER_MAX) {
        printf("Xfer size too short or too long: 0x%x(%d)!\r\n", static_cast<u32>(nSize), nSize);
        return -1;
    }
    if (pucBuf == nullptr) {
        printf("Xfer buffer empty.\r");
        return -2;
    }
    u8 pucHdr[16];
    memcpy(pucHdr, gpucDestMac, ETH_MAC_LEN);
    memcpy(pucHdr + 6, gpucSrcMac, ETH_MAC_LEN);
    pucHdr[12] = static_cast<u8>(CMD_ETH_TYPE_WORD);
    pucHdr[13] = static_cast<u8>(CMD_ETH_TYPE_WORD >> 8);
    pucHdr[14] = 0;
    pucHdr[15] = 0;
    memcpy(pucBuf, pucHdr, nSize < 16 ? static_cast<size_t>(nSize) : 16u);
    // A short frame goes out at the Ethernet minimum from a zeroed copy: never the bytes that
    // happen to follow the caller's buffer.
    u8 pucShort[ETH_MIN_FRAME];
    const u8 *pucOut = pucBuf;
    s32 nOut = nSize;
    if (nSize < ETH_MIN_FRAME) {
        memset(pucShort, 0, sizeof(pucShort));
        memcpy(pucShort, pucBuf, static_cast<size_t>(nSize));
        pucOut = pucShort;
        nOut = ETH_MIN_FRAME;
    }
    std::lock_guard<std::mutex> lock(g_linkMutex);
    if (ptLink != g_openLink) return -1;
    if (pcap_sendpacket(ptLink, pucOut, nOut) != 0) {
        printf("EthPacketXfer(): Error sending packet: %s\r\n", pcap_geterr(ptLink));
        return -3;
    }
    return 0;
}

s32 CmdXferByEmac(u8 *pucBuf, s32 nSize, pcap_t *ptLink) { return EthPacketXfer(pucBuf, nSize, ptLink); }

s32 EthCapture(s32 nMode, s32 nVerbose, const u8 **ppucPkt, pcap_t *ptLink)
{
    if (ptLink == nullptr) return -1;
    s32 nEmpty = 0;
    for (;;) {
        struct pcap_pkthdr *ptHdr = nullptr;
        const u_char *pucData = nullptr;
        s32 nRet;
        {
            std::lock_guard<std::mutex> lock(g_linkMutex);
            if (ptLink != g_openLink) return -1;
            nRet = Rx_Next(ptLink, &ptHdr, &pucData);
        }
        if (nRet <= 0) {
            if (nMode == 1) {
                if (++nEmpty >= k_emptyPollLimit) return -1;
                continue;
            }
            if (nRet == 0) continue;
            return nRet;  // an error or the end of a savefile does not go away by polling
        }
        u32 unCap = ptHdr->caplen;
        if (nVerbose != 0) {
            printf("First 64 bytes received:\r");
            for (u32 i = 0; i < k_verboseBytes && i < unCap; i++) {
                printf(" %2x", pucData[i]);
                if ((i + 1) % 16 == 0) printf("\n");
            }
            printf("===============================");
        }
        // A runt (a virtual link does not pad) has no complete address pair to compare.
        if (unCap < 14 || memcmp(pucData, gpucSrcMac, ETH_MAC_LEN) != 0) {
            nEmpty = 0;
            continue;
        }
        s32 nResult = memcmp(pucData + 6, gpucDestMac, ETH_MAC_LEN) == 0 ? nRet : -3;
        if (nVerbose != 0 && unCap >= CMD_PKT_HDR_SIZE)
            printf("\r\nrecv unCmdId = %d, data len=%d\n", static_cast<s32>(Get_U32(pucData + 28)),
                   static_cast<s32>(ptHdr->len));
        if (ppucPkt != nullptr) *ppucPkt = pucData;
        return nResult;
    }
}

s32 CmdCaptByEmac(const u8 **ppucPkt, s32 *pnLen, s32 nMode, pcap_t *ptLink)
{
    const u8 *pucPkt = nullptr;
    s32 nRet = EthCapture(nMode, 0, &pucPkt, ptLink);
    if (ppucPkt != nullptr) *ppucPkt = pucPkt;
    if (pnLen != nullptr) *pnLen = nRet > 0 && gpPktHeader != nullptr ? static_cast<s32>(gpPktHeader->caplen) : 0;
    return nRet;
}

void EthCapt2Fifo(void)
{
    const u8 *pucPkt = nullptr;
    if (EthCapture(0, 0, &pucPkt, nullptr) > 0) {
        CmdRxBuf tEntry = {const_cast<u8 *>(pucPkt), static_cast<s32>(CMD_PKT_MAX_SIZE)};
        CmdRxBufPush(&tEntry, &gtEthRxFifo);
    }
}

s32 EthXferFromFifo(void)
{
    CmdPktBufPop(&gtEthTxFifo);
    return 0;
}

void EthSetPortNo(s32 nPort) { gnPortSelect = nPort; }
s32 EthGetPortNo(void) { return gnPortSelect; }
