// The raw-Ethernet link. libpcap handles are not safe for concurrent use: receives (dispatcher),
// sends (dispatcher and the notify threads' answers) and the close all go through one mutex, and
// each checks under it that its handle is still the open one, so a close never leaves a send
// working on a freed handle.
#include "eth_link.h"

#include <cstdio>
#include <cstring>
#include <mutex>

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
    pcap_t *ptHandle = pcap_open_live(pcDev, nCapLen, 1, nTimeOut, pcErr);
    if (ptHandle == nullptr) {
        printf("Unable to open the adapter!\r");
        gnEthPortSts = 0;
        return -3;
    }
    {
        std::lock_guard<std::mutex> lock(g_linkMutex);
        g_openLink = ptHandle;
    }
    gnEthPortSts |= 1;
    if (pptHandle != nullptr) *pptHandle = ptHandle;
    if (nTimeOut < 0) {
        pcap_setnonblock(ptHandle, 1, pcErr);
        printf("Set to non-block mode.\r");
    }
    return 1;
}

s32 EthHostOpen(const char *pcName, pcap_t **pptHandle)
{
    if (pcName == nullptr || pcName[0] == '\0') {
        printf("EthHostOpen(): Interface name empty!\r\n");
        return -2;
    }
    char pcErr[PCAP_ERRBUF_SIZE] = {};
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
    }
    gnEthPortSts |= 1;
    if (pptHandle != nullptr) *pptHandle = ptHandle;
    return 1;
}

void EthHostSetPollMs(s32 nMs) { g_hostPollMs = nMs > 0 ? nMs : 1; }
s32 EthHostGetPollMs(void) { return g_hostPollMs; }

s32 EthPortClose(pcap_t **pptHandle)
{
    {
        std::lock_guard<std::mutex> lock(g_linkMutex);
        if (pptHandle != nullptr && *pptHandle != nullptr && *pptHandle == g_openLink) {
            pcap_close(*pptHandle);
            g_openLink = nullptr;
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
            nRet = pcap_next_ex(ptLink, &ptHdr, &pucData);
            if (nRet > 0) gpPktHeader = ptHdr;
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
