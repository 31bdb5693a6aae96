// The packet layer. Everything but the pool runs on the protocol's own thread; the pool is also
// used by the threads that send private-command answers, so taking a buffer is one atomic step.
#include "cmd_pkt.h"

#include <cstdio>
#include <cstring>

#include "cmd_ack.h"
#include "cmd_burst.h"
#include "cmd_file.h"
#include "eth_link.h"
#include "isp_dma_hw_intf.h"

// Builds, checks and routes the frames of the command protocol. CmdIfInit comes first, since it
// frees the pool buffers for use, allocates the burst and CMA buffers and resets ids and history.
// Going out, CmdGenPkt fills a pool buffer from a CmdPkt with length, id and checksum, and
// CmdXferPkt picks the transport by media. Coming in, CmdExtract checks a captured frame before it
// fills a CmdPkt, and CmdPktIsNew sorts out repeats by packet id.
CmdPktBuf gtCmdPktBuf[CMD_PKT_BUF_NUM];
u32 gunPktId = 0;
u32 gpunPktIdRec[CMD_PKT_ID_REC_NUM];
std::atomic<u32> gbUserAbort[CMD_MEDIA_NUM];
u8 *gtCmdBurstRxBuf = nullptr;
cma_memb_t cma_memb_xdma;
mutex_os_t *cma_mutex = nullptr;
CmdRxBuf gtRxBuf[CMD_RX_BUF_NUM];
pcap_t *gptCmdClientLink = nullptr;

namespace {

// Both Ethernet transports initialise the interface; only the first call may allocate.
std::atomic<bool> g_cmdIfInited{false};
u32 g_rxBufIndex = 0;
constexpr u32 k_poolWaitUs = 500000;
constexpr u32 k_poolWaitReport = 2000001;

// Reads byte by byte, so neither alignment nor host byte order matters. The top byte is cast first
// because 0x80 or more shifted by 24 would overflow a signed int.
u32 Get_U32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }
void Put_U32(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

}  // namespace

s32 CmdIfInit(void)
{
    bool expected = false;
    if (!g_cmdIfInited.compare_exchange_strong(expected, true)) return 1;
    CmdPktBufInit();
    for (auto &flag : gbUserAbort) flag.store(0);
    gunPktId = 0;
    g_rxBufIndex = 0;
    CmdIfClrPktHistory();
    CmdBurstRecInit();
    CmdIfFileAckInit();
    CmdIfPrintBufInit();
    return 1;
}

// A failed allocation is printed but still returns 1: the burst pointer then stays null and the
// CMA addresses 0, so users must test them.
s32 CmdPktBufInit(void)
{
    for (auto &buf : gtCmdPktBuf) {
        memset(buf.pucPkt, 0, sizeof(buf.pucPkt));
        buf.nLen = 0;
        buf.ucBusy.store(0, std::memory_order_release);
    }
    gtCmdBurstRxBuf = static_cast<u8 *>(Mem_OS_Malloc(CMD_BURST_RX_BUF_SIZE));
    if (gtCmdBurstRxBuf == nullptr) printf("fail to malloc memory for burst rx buffer.");
    memset(&cma_memb_xdma, 0, sizeof(cma_memb_xdma));
    snprintf(cma_memb_xdma.name, sizeof(cma_memb_xdma.name), "%s", "cma_xdma");
    cma_memb_xdma.size = CMD_XDMA_BUF_SIZE;
    if (Isp_Cma_Alloc(&cma_memb_xdma) != 0) {
        printf("fail to alloc cma buffer for xdma.");
        cma_memb_xdma.virtAddr = 0;
        cma_memb_xdma.phyAddr = 0;
    }
    Mutex_OS_Init(&cma_mutex);
    return 1;
}

s32 CmdIfClose(void)
{
    Mem_OS_Free(&gtCmdBurstRxBuf);
    if (cma_memb_xdma.virtAddr != 0) {
        if (Isp_Cma_Free(&cma_memb_xdma) != 0) printf("fail to alloc cma buffer for xdma.");
    }
    // The zeroed address makes a second close skip the CMA free.
    memset(&cma_memb_xdma, 0, sizeof(cma_memb_xdma));
    Mutex_OS_Destroy(&cma_mutex);
    // Cleared last, so a new CmdIfInit starts allocating only after the old buffers are released.
    g_cmdIfInited.store(false);
    return 1;
}

CmdPktBuf *CmdTryGetPktBuf(void)
{
    for (auto &buf : gtCmdPktBuf) {
        // Must be reset for each buffer: a failed exchange stores the value it found here, and a
        // leftover 1 would then match the next busy buffer and take it twice.
        u8 expected = 0;
        if (buf.ucBusy.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return &buf;
    }
    return nullptr;
}

// Blocks for as long as the pool is full, rescanning every half second. A thread that must not
// stall uses CmdTryGetPktBuf.
CmdPktBuf *CmdGetPktBuf(void)
{
    u32 unScans = 0;
    for (;;) {
        CmdPktBuf *ptBuf = CmdTryGetPktBuf();
        if (ptBuf != nullptr) return ptBuf;
        Time_OS_Usleep(k_poolWaitUs);
        if (++unScans >= k_poolWaitReport) {
            printf("CmdGetPktBuf(): Packet buffer all busy!\r");
            unScans = 0;
        }
    }
}

s32 CmdFreePktBuf(CmdPktBuf *ptPktBuf)
{
    if (ptPktBuf == nullptr) return -1;
    // Cleared while the buffer is still owned; after the release store another thread may already
    // be filling it. A length of 0 also makes CmdXferPkt refuse a buffer that was never built.
    ptPktBuf->nLen = 0;
    ptPktBuf->ucBusy.store(0, std::memory_order_release);
    return 1;
}

s32 CmdPutNBytes(u8 *pucDst, u32 unIndex, u32 unCount, const u8 *pucSrc)
{
    if (pucDst == nullptr) {
        printf("CmdPutNBytes(): Input buffer empty!\r");
        return -1;
    }
    for (u32 i = 0; i < unCount; i++) pucDst[unIndex + i] = pucSrc[i];
    return 1;
}

s32 CmdGetNBytes(const u8 *pucSrc, u32 unIndex, u32 unCount, u8 *pucDst)
{
    if (pucDst == nullptr) {
        printf("CmdGetNBytes(): Input buffer empty!\r");
        return -1;
    }
    for (u32 i = 0; i < unCount; i++) pucDst[i] = pucSrc[unIndex + i];
    return 1;
}

// The pacing wait belongs to the link's design: the peer expects a paced stream.
u8 ChkSum(const u8 *pucBuf, s32 nLen)
{
    // One lane: adds every fourth byte, folds the carries back into 8 bits and inverts. Bytes 0xFF
    // and 0x02 give 0x101, folded to 0x02, result 0xFD. An empty lane gives 0, not inverted.
    if (pucBuf == nullptr || nLen <= 0) return 0;
    u32 unSum = pucBuf[0];
    for (s32 i = 4; i < nLen; i += 4) {
        // The largest frame sums 984 bytes in four lanes of 246, so it spends 980 waits, about 2
        // ms, here.
        CmdPaceUs(2);
        unSum += pucBuf[i];
    }
    while (unSum > 255) unSum = (unSum >> 8) + (unSum & 0xFF);
    return static_cast<u8>(~unSum);
}

s32 CmdCalChecksum(const u8 *pucBuf, s32 nLen, u8 *pucOut)
{
    if (pucOut == nullptr) {
        printf("CmdCalChecksum(): Input buffer empty!\r");
        return -1;
    }
    for (s32 k = 0; k < 4; k++) pucOut[k] = pucBuf == nullptr ? 0 : ChkSum(pucBuf + k, nLen - k);
    return 1;
}

u32 CmdGenPktId(void)
{
    u32 unId = gunPktId;
    gunPktId = unId >= CMD_PKT_ID_MAX ? 0 : unId + 1;
    return unId;
}

s32 CmdSetPktId(u8 *pucPkt, s32 nIdMode, CmdPkt *ptCmdPkt)
{
    if (ptCmdPkt == nullptr) {
        printf("CmdSetPktId(): Input ptCmdPkt empty!\r");
        return -1;
    }
    if (nIdMode == 1) ptCmdPkt->unPktId = CmdGenPktId();
    if (pucPkt != nullptr) Put_U32(pucPkt + 24, ptCmdPkt->unPktId);
    return 1;
}

s32 CmdGenPkt(CmdPkt *ptCmdPkt)
{
    if (ptCmdPkt == nullptr || ptCmdPkt->ptPktBuf == nullptr) {
        printf("CmdGenPkt(): Input buffer empty!\r");
        return -1;
    }
    if (ptCmdPkt->punPara == nullptr && ptCmdPkt->nParaNum != 0) {
        printf("CmdGenPkt(): Cmd parameter empty!\r");
        return -1;
    }
    // Answers are built from sizes the peer gives: a frame past 1008 bytes would run into the
    // buffer's busy flag and length word, so it is refused before anything is written.
    u64 ulBody = 4ull * static_cast<u64>(static_cast<u32>(ptCmdPkt->nParaNum)) + ptCmdPkt->unDataLen;
    // The sum is 64-bit, so a huge data length cannot wrap past the limit of 972 body bytes.
    if (ptCmdPkt->nParaNum < 0 || ulBody > CMD_PKT_LEN_MAX - CMD_PKT_LEN_MIN) {
        printf("CmdGenPkt(): Packet too long: %d parameters and %u data bytes (L at most %u)!\r\n",
               ptCmdPkt->nParaNum, ptCmdPkt->unDataLen, CMD_PKT_LEN_MAX);
        return -1;
    }
    if (ptCmdPkt->nCopy != 0 && ptCmdPkt->unDataLen > 0 && ptCmdPkt->pucData == nullptr) {
        printf("CmdGenPkt(): Input buffer empty!\r");
        return -1;
    }
    u8 *pucPkt = ptCmdPkt->ptPktBuf->pucPkt;
    u32 unBody = static_cast<u32>(ulBody);
    // With 3 parameters and 100 data bytes the body is 112, L is 128, the frame is 148 bytes and
    // the checksum stands at 144 to 147.
    u32 unL = unBody + CMD_PKT_LEN_MIN;
    ptCmdPkt->ptPktBuf->nLen = static_cast<s32>(unBody + CMD_PKT_MIN_SIZE);
    Put_U32(pucPkt + 16, unL);
    Put_U32(pucPkt + 20, ptCmdPkt->unMedia);
    CmdSetPktId(pucPkt, ptCmdPkt->nIdMode, ptCmdPkt);
    Put_U32(pucPkt + 28, ptCmdPkt->unCmdId);
    u32 unPos = CMD_PKT_HDR_SIZE;
    for (s32 i = 0; i < ptCmdPkt->nParaNum; i++, unPos += 4) Put_U32(pucPkt + unPos, ptCmdPkt->punPara[i]);
    // memmove, because the source may already lie inside this same frame.
    if (ptCmdPkt->nCopy != 0 && ptCmdPkt->unDataLen > 0) memmove(pucPkt + unPos, ptCmdPkt->pucData, ptCmdPkt->unDataLen);
    // Runs last, as it covers media, id, command, parameters and data. The MAC addresses, type and
    // length word lie outside it, so the link can still write its header afterwards.
    CmdCalChecksum(pucPkt + 20, static_cast<s32>(unL - 4), pucPkt + unL + 16);
    ptCmdPkt->unChkSum = Get_U32(pucPkt + unL + 16);
    return 0;
}

s32 CmdExtract(const u8 *pucPkt, s32 nLen, CmdPkt *ptCmdPkt)
{
    if (pucPkt == nullptr || ptCmdPkt == nullptr) {
        printf("CmdExtract(): Input pointer empty!\r");
        return -1;
    }
    if (nLen < static_cast<s32>(CMD_PKT_MIN_SIZE) || nLen > static_cast<s32>(CMD_PKT_MAX_SIZE)) {
        printf("CmdExtract(): Input packet length(0x%x) invalid!\r\n", static_cast<u32>(nLen));
        return -1;
    }
    // From here on a refused frame leaves this value rather than the command of an earlier packet.
    ptCmdPkt->unCmdId = 0xFFFFFFFFu;
    u32 unL = Get_U32(pucPkt + 16);
    // nLen is at least 36 here, so the subtraction cannot wrap. L may be smaller than the received
    // length, because Ethernet pads short frames.
    if (unL < CMD_PKT_LEN_MIN || unL > CMD_PKT_LEN_MAX || unL > static_cast<u32>(nLen) - 20) return -1;
    u8 pucSum[4];
    CmdCalChecksum(pucPkt + 20, static_cast<s32>(unL - 4), pucSum);
    if (memcmp(pucSum, pucPkt + unL + 16, 4) != 0) return -1;
    // The parameter count is agreed per command, not carried: a frame too short for it would
    // make the data length wrap and the copy read past the frame.
    u32 unParaNum = ptCmdPkt->nParaNum > 0 ? static_cast<u32>(ptCmdPkt->nParaNum) : 0;
    // For example, L = 20 with 2 agreed parameters needs 24 and is refused; 20 - 16 - 8 would
    // wrap.
    if (static_cast<u64>(unL) < CMD_PKT_LEN_MIN + 4ull * unParaNum) return -1;

    ptCmdPkt->unChkSum = Get_U32(pucSum);
    ptCmdPkt->unMedia = Get_U32(pucPkt + 20);
    ptCmdPkt->unPktId = Get_U32(pucPkt + 24);
    ptCmdPkt->unCmdId = Get_U32(pucPkt + 28);
    if (ptCmdPkt->punPara != nullptr)
        for (u32 i = 0; i < unParaNum; i++) ptCmdPkt->punPara[i] = Get_U32(pucPkt + CMD_PKT_HDR_SIZE + 4 * i);
    u32 unDataPos = CMD_PKT_HDR_SIZE + 4 * unParaNum;
    u32 unDataLen = unL - CMD_PKT_LEN_MIN - 4 * unParaNum;
    u8 *pucFrameData = const_cast<u8 *>(pucPkt) + unDataPos;
    if (ptCmdPkt->nCopy == 0) {
        ptCmdPkt->pucData = pucFrameData;
        ptCmdPkt->unDataLen = unDataLen;
    } else if (ptCmdPkt->pucData == nullptr) {
        printf("CmdExtract(): Buffer for data copy empty!\r");
        ptCmdPkt->pucData = pucFrameData;
        ptCmdPkt->unDataLen = unDataLen;
    } else {
        // Data beyond the caller's capacity is dropped without an error; unDataLen then holds the
        // bytes actually copied.
        u32 unCopy = ptCmdPkt->unDataLen < unDataLen ? ptCmdPkt->unDataLen : unDataLen;
        if (unCopy > 0) memcpy(ptCmdPkt->pucData, pucFrameData, unCopy);
        ptCmdPkt->unDataLen = unCopy;
    }
    return 1;
}

// Also records a new id, pushing out the oldest, so call it once per frame: a second call with the
// same id returns -1.
s32 CmdPktIsNew(u32 unPktId)
{
    for (u32 unRec : gpunPktIdRec)
        if (unRec == unPktId) return -1;
    for (u32 i = 0; i + 1 < CMD_PKT_ID_REC_NUM; i++) gpunPktIdRec[i] = gpunPktIdRec[i + 1];
    gpunPktIdRec[CMD_PKT_ID_REC_NUM - 1] = unPktId;
    return 1;
}

void CmdIfClrPktHistory(void)
{
    // Not 0, which is the first id generated and would look like a repeat. This value lies above
    // CMD_PKT_ID_MAX, so the generator never yields it.
    for (u32 &unRec : gpunPktIdRec) unRec = 0xFFFFFFFFu;
}

// 972 is the largest L less its fixed 16 bytes; each parameter sent along takes 4 bytes of it.
u32 GetMaxDatSize(u32 unMedia) { return unMedia == CMD_MEDIA_ETH ? 972 : 492; }

s32 CmdXferByUart(const u8 *pucBuf, s32 nLen)
{
    (void)pucBuf;
    (void)nLen;
    return 1;
}

s32 CmdCaptByUart(const u8 **ppucPkt, s32 *pnLen, s32 nMode)
{
    (void)ppucPkt;
    (void)nMode;
    if (pnLen != nullptr) *pnLen = 0;
    return 1;
}

s32 CmdXferPkt(CmdPkt *ptCmdPkt, pcap_t *ptLink)
{
    if (ptCmdPkt == nullptr || ptCmdPkt->ptPktBuf == nullptr || ptCmdPkt->ptPktBuf->nLen <= 0) return -1;
    switch (ptCmdPkt->unMedia) {
    case CMD_MEDIA_UART:
        return CmdXferByUart(ptCmdPkt->ptPktBuf->pucPkt, ptCmdPkt->ptPktBuf->nLen);
    case CMD_MEDIA_ETH:
        // Ethernet returns 0 on success where UART returns 1, so callers should test for a
        // negative result.
        return CmdXferByEmac(ptCmdPkt->ptPktBuf->pucPkt, ptCmdPkt->ptPktBuf->nLen,
                             ptLink != nullptr ? ptLink : gptCmdClientLink);
    default:
        printf("CmdXferPkt(): Media type unknown!\r");
        return -1;
    }
}

s32 CmdCaptPkt(const u8 **ppucPkt, s32 *pnLen, u32 unMedia, s32 nMode)
{
    switch (unMedia) {
    case CMD_MEDIA_UART:
        return CmdCaptByUart(ppucPkt, pnLen, nMode);
    case CMD_MEDIA_ETH:
        // The frame stays in the link's own record and is overwritten by the next receive.
        return CmdCaptByEmac(ppucPkt, pnLen, nMode, gptCmdClientLink);
    default:
        printf("CmdCaptPkt(): Media type unknown!\r");
        return -1;
    }
}

// Hands out the records in a ring with no busy check, so a record is reused after CMD_RX_BUF_NUM
// calls.
CmdRxBuf *CmdGetRxBuf(void)
{
    CmdRxBuf *ptRx = &gtRxBuf[g_rxBufIndex];
    g_rxBufIndex = (g_rxBufIndex + 1) % CMD_RX_BUF_NUM;
    ptRx->pucBuf = nullptr;
    ptRx->nLen = 0;
    return ptRx;
}

// A null pointer reads as 0, which the caller cannot tell from a stored zero.
u32 CmdReadIntFromBuf(const void *pWord)
{
    if (pWord == nullptr) return 0;
    return Get_U32(static_cast<const u8 *>(pWord));
}
