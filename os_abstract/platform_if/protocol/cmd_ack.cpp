// The dispatcher and its own handlers. Runs on "APP_NISS_Thread" only; the bounce buffer is
// shared with the burst reads under cma_mutex.
#include "cmd_ack.h"

#include <cstdio>
#include <cstring>

#include "cmd_burst.h"
#include "cmd_file.h"
#include "eth_link.h"
#include "isp_dma_hw_intf.h"
#include "isp_hw_if.h"

// Answers command frames taken from a pcap link. CmdAckRun drains the link and hands each frame to
// CmdAckFrame, which parses it, asks whether its packet id is new and switches on the command id.
// The handlers that answer here check the request's length, do the work, fill the shared g_ackPkt
// and g_ackPara, and send through a pool packet buffer. Since that record and the scratch buffer
// are reused, an answer must be sent before the next frame is handled. Repeats of state-changing
// commands such as memory and register writes are answered without running the work again.
u8 gucScratchBuf[CMD_PKT_MAX_SIZE];
CmdM3AckRec gtM3CmdAck;
CmdM3AckRec *gptM3CmdAck = &gtM3CmdAck;
CmdPrintBuf gtPrintBuf;
CmdPrivateRx g_cmd_private_eth_process[CMD_PRIVATE_RX_NUM];

namespace {

// Request ids. The handlers answer with the request id plus one, so a memory write (1) is answered
// as 2 and a print request (10001) as 10002. The burst and file ids used in CmdAckFrame are not
// defined here.
enum : u32 {
    CMD_MEM_WR = 1,
    CMD_MEM_RD = 3,
    CMD_SYNC = 5,
    CMD_REG_RD = 7,
    CMD_REG_WR = 9,
    CMD_FPGA_CFG = 25,
    CMD_RESET = 27,
    CMD_M3 = 1000,
    CMD_PRIVATE = 1002,
    CMD_PRINT = 10001,
    CMD_KEY = 10003,
};

// The reused answer record: words an answer does not set keep what an earlier one left.
u32 g_ackPara[4];
// Outlives the handler that fills it, so pointers to a handler's locals or to a freed packet
// buffer must be cleared before returning.
CmdPkt g_ackPkt;

// The last register write the driver refused, kept until the next new one so that its repeat
// gets the same answer.
struct Reg_Refusal {
    bool bValid;
    // Packet id of the refused write; a repeat is recognised by this id alone.
    u32 unPktId;
    // Bytes written before the refusal, a multiple of 4, sent back as the second answer word.
    u32 unDone;
};
Reg_Refusal g_regWrRefusal = {false, 0, 0};

// Stores byte by byte, low byte first, so the result depends on neither host byte order nor the
// alignment of p: 0x11223344 becomes 44 33 22 11.
void Put_U32(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

// Sets up an answer without data that echoes the request's medium and packet id. It touches
// neither punPara, which CmdAckFrame sets, nor ptPktBuf. Handlers with data must set pucData and
// unDataLen after this call, because it clears both.
void Ack_Prepare(CmdPkt *ptAck, const CmdPkt *ptReq, u32 unCmdId, s32 nParaNum)
{
    ptAck->unMedia = ptReq->unMedia;
    ptAck->nIdMode = 2;
    ptAck->unPktId = ptReq->unPktId;
    ptAck->unCmdId = unCmdId;
    ptAck->nParaNum = nParaNum;
    ptAck->pucData = nullptr;
    ptAck->unDataLen = 0;
    ptAck->nCopy = 1;
}

// The request carries at least words 32-bit data words; otherwise its refusal line.
bool Has_Words(const CmdPkt *ptReq, u32 unWords)
{
    // CmdReqWord returns 0 past the data, which looks the same as a real zero, so handlers check
    // here first. Two words need at least 8 data bytes.
    if (ptReq->unDataLen >= 4 * unWords) return true;
    CmdAckRefuse(ptReq->unCmdId, CmdReqWord(ptReq, 0), ptReq->unDataLen, "request too short");
    return false;
}

// Data layout: address, length, then the bytes to store from offset 8. The checks run for repeats
// too, but only a new packet is copied; a repeat just gets the address and length back.
s32 Mem_Write_Ack(s32 nNew, CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink)
{
    if (!Has_Words(ptReq, 2)) return -1;
    u32 unAddr = CmdReqWord(ptReq, 0);
    u32 unLen = CmdReqWord(ptReq, 1);
    // The sum is 64-bit because unLen comes from the peer: with 0xFFFFFFFC a 32-bit sum would wrap
    // to 4 and pass the check.
    if (8ull + unLen > ptReq->unDataLen) {
        CmdAckRefuse(ptReq->unCmdId, unAddr, unLen, "payload missing");
        return -1;
    }
    // An ISP-side write must fit one bounce buffer load, so its length is limited here as well; a
    // burst window write is limited only by its window and the payload.
    if (CmdMemRange(unAddr, unLen) == CMD_MEM_REFUSED ||
        (CmdMemRange(unAddr, unLen) == CMD_MEM_ISP && unLen > CMD_XDMA_BUF_SIZE)) {
        CmdAckRefuse(ptReq->unCmdId, unAddr, unLen, "outside device memory");
        return -1;
    }
    if (nNew > 0 && CmdMemWrite(unAddr, unLen, ptReq->pucData + 8) != 1) {
        CmdAckRefuse(ptReq->unCmdId, unAddr, unLen, "copy failed");
        return -1;
    }
    Ack_Prepare(ptAck, ptReq, CMD_MEM_WR + 1, 2);
    g_ackPara[0] = unAddr;
    g_ackPara[1] = unLen;
    return CmdAckXfer(ptAck, ptLink);
}

s32 Mem_Read_Ack(CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink)
{
    if (!Has_Words(ptReq, 2)) return -1;
    u32 unAddr = CmdReqWord(ptReq, 0);
    u32 unLen = CmdReqWord(ptReq, 1);
    // The 8 bytes are the address and length words that precede the data in the answer.
    // Subtracting them from the maximum, rather than adding them to unLen, keeps a huge length
    // from wrapping.
    if (unLen > GetMaxDatSize(ptReq->unMedia) - 8) {
        CmdAckRefuse(ptReq->unCmdId, unAddr, unLen, "answer too long");
        return -1;
    }
    if (CmdMemRange(unAddr, unLen) == CMD_MEM_REFUSED) {
        CmdAckRefuse(ptReq->unCmdId, unAddr, unLen, "outside device memory");
        return -1;
    }
    // Lengths that pass the range check but exceed CMD_XDMA_BUF_SIZE on the ISP side are turned
    // down inside CmdMemRead, and so end up as "copy failed".
    if (CmdMemRead(unAddr, unLen, gucScratchBuf) != 1) {
        CmdAckRefuse(ptReq->unCmdId, unAddr, unLen, "copy failed");
        return -1;
    }
    Ack_Prepare(ptAck, ptReq, CMD_MEM_RD + 1, 2);
    g_ackPara[0] = unAddr;
    g_ackPara[1] = unLen;
    ptAck->pucData = gucScratchBuf;
    ptAck->unDataLen = unLen;
    return CmdAckXfer(ptAck, ptLink);
}

// The echo is the request's first 4 data bytes; a sync without data (a 36-byte frame) is echoed
// with none rather than with the checksum that follows its header.
s32 Sync_Ack(CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink)
{
    // CmdAckFrame has already put this frame's id through CmdPktIsNew, so the clear comes after
    // that check, not before it.
    CmdIfClrPktHistory();
    Ack_Prepare(ptAck, ptReq, CMD_SYNC + 1, 0);
    ptAck->pucData = ptReq->pucData;
    ptAck->unDataLen = ptReq->unDataLen < 4 ? ptReq->unDataLen : 4;
    return CmdAckXfer(ptAck, ptLink);
}

// A register the driver refused ends the request: the answer then carries CMD_ACK_FAILED in place
// of the address and the bytes done before the refusal (a read: their words), never "done".
void Reg_Refused(u32 unCmdId, u32 unAddr, s32 nStatus)
{
    printf("CmdAckRun(): Command %u: register 0x%x refused by the driver (%d)!\r\n", unCmdId, unAddr, nStatus);
}

// Reads whole 32-bit registers from the word-aligned address: address 0x1007 with length 5 reads
// 0x1004 and 0x1008 and answers with length 8. There is no repeat check, so a repeated request
// reads the registers again.
s32 Reg_Read_Ack(CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink)
{
    if (!Has_Words(ptReq, 2)) return -1;
    u32 unAligned = CmdReqWord(ptReq, 0) & 0xFFFFFFFCu;
    u32 unLen = CmdReqWord(ptReq, 1);
    // Rounds up to whole words in 64 bits; in 32 bits a length of 0xFFFFFFFE would wrap to 0 and
    // slip past the size check below. That check also bounds the writes into gucScratchBuf.
    u64 ulBytes = (static_cast<u64>(unLen) + 3) & ~3ull;
    if (ulBytes > GetMaxDatSize(ptReq->unMedia) - 8) {
        CmdAckRefuse(ptReq->unCmdId, unAligned, unLen, "answer too long");
        return -1;
    }
    u32 unDone = 0;
    bool bFailed = false;
    for (; unDone < unLen; unDone += 4) {
        u32 unValue = 0;
        s32 nStatus = ISP_Read_Register_Status(unAligned + unDone, &unValue);
        if (!Ret_Is_Ok(nStatus)) {
            Reg_Refused(ptReq->unCmdId, unAligned + unDone, nStatus);
            bFailed = true;
            break;
        }
        Put_U32(gucScratchBuf + unDone, unValue);
    }
    Ack_Prepare(ptAck, ptReq, CMD_REG_RD + 1, 2);
    g_ackPara[0] = bFailed ? CMD_ACK_FAILED : unAligned;
    // After a refusal only the words already read are sent: if the third register fails, unDone is
    // 8 and the answer carries 8 data bytes.
    g_ackPara[1] = bFailed ? unDone : static_cast<u32>(ulBytes);
    ptAck->pucData = gucScratchBuf;
    ptAck->unDataLen = g_ackPara[1];
    return CmdAckXfer(ptAck, ptLink);
}

// Writes registers in address order and stops at the first one refused; the earlier ones stay
// written. Repeats skip the writes and take their answer from g_regWrRefusal.
s32 Reg_Write_Ack(s32 nNew, CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink)
{
    if (!Has_Words(ptReq, 2)) return -1;
    u32 unAddr = CmdReqWord(ptReq, 0);
    u32 unLen = CmdReqWord(ptReq, 1);
    // The payload must hold whole words: a length of 5 needs 8 bytes after the two leading words,
    // 16 in all. This also guarantees that the loop's CmdReqWord calls stay within the data.
    u64 ulBytes = (static_cast<u64>(unLen) + 3) & ~3ull;
    if (8 + ulBytes > ptReq->unDataLen) {
        CmdAckRefuse(ptReq->unCmdId, unAddr, unLen, "payload missing");
        return -1;
    }
    bool bFailed = false;
    u32 unDone = 0;
    if (nNew > 0) {
        // Cleared before the loop, so a write that succeeds leaves no earlier refusal behind.
        g_regWrRefusal.bValid = false;
        u32 unBase = unAddr & 0xFFFFFFFDu;
        for (; unDone < unLen; unDone += 4) {
            u32 unValue = CmdReqWord(ptReq, 2 + unDone / 4);
            printf("addr=0x%x, value=0x%x\n", unBase + unDone, unValue);
            s32 nStatus = ISP_Write_Register_Status(unBase + unDone, unValue);
            if (!Ret_Is_Ok(nStatus)) {
                Reg_Refused(ptReq->unCmdId, unBase + unDone, nStatus);
                bFailed = true;
                g_regWrRefusal = {true, ptReq->unPktId, unDone};
                break;
            }
        }
    } else if (g_regWrRefusal.bValid && g_regWrRefusal.unPktId == ptReq->unPktId) {
        // A repeat is not written again and is answered as the first was.
        bFailed = true;
        // Without a matching refusal, bFailed stays false and the repeat is answered with the
        // address and full length, as a completed write is.
        unDone = g_regWrRefusal.unDone;
    }
    Ack_Prepare(ptAck, ptReq, CMD_REG_WR + 1, 2);
    g_ackPara[0] = bFailed ? CMD_ACK_FAILED : unAddr;
    g_ackPara[1] = bFailed ? unDone : unLen;
    return CmdAckXfer(ptAck, ptLink);
}

s32 Key_Ack(CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink)
{
    if (!Has_Words(ptReq, 1)) return -1;
    Ack_Prepare(ptAck, ptReq, CMD_KEY + 1, 1);
    g_ackPara[0] = CmdReqWord(ptReq, 0);
    return CmdAckXfer(ptAck, ptLink);
}

// Takes the command from word 0 and the burst id from word 2; word 1 is required but not used. A
// negative result from CmdBurstReset is answered as 0xFFFFFFFF, 0, 0xFFFFFFFF, otherwise the
// middle word carries the result.
s32 Burst_Reset_Ack(CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink)
{
    if (!Has_Words(ptReq, 3)) return -1;
    u32 unCmd = CmdReqWord(ptReq, 0);
    u32 unBurstId = CmdReqWord(ptReq, 2);
    s32 nDone = CmdBurstReset(ptReq->unMedia, unBurstId, unCmd);
    Ack_Prepare(ptAck, ptReq, CMD_BURST_RESET + 1, 3);
    g_ackPara[0] = nDone < 0 ? 0xFFFFFFFFu : unCmd;
    g_ackPara[1] = nDone < 0 ? 0 : static_cast<u32>(nDone);
    g_ackPara[2] = nDone < 0 ? 0xFFFFFFFFu : unBurstId;
    return CmdAckXfer(ptAck, ptLink);
}

}  // namespace

void CmdAckRefuse(u32 unCmdId, u32 unAddr, u64 ulLen, const char *pcWhy)
{
    printf("CmdAckRun(): Command %u refused (%s): address 0x%x, length %llu!\r\n", unCmdId, pcWhy, unAddr,
           static_cast<unsigned long long>(ulLen));
}

u32 CmdReqWord(const CmdPkt *ptReq, u32 unIndex)
{
    // The bound is computed in 64 bits: for index 0x3FFFFFFF a 32-bit 4 * index + 4 would wrap to
    // 0 and pass.
    if (ptReq == nullptr || ptReq->pucData == nullptr || 4ull * unIndex + 4 > ptReq->unDataLen) return 0;
    const u8 *p = ptReq->pucData + 4 * unIndex;
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more shifted
    // by 24 would reach the sign bit of an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24);
}

// The start address picks the window and the end must not pass it. From 0x3FFFFFF0 a length of
// 0x10 ends exactly at 0x40000000 and is accepted, while 0x11 is refused rather than split across
// both windows.
s32 CmdMemRange(u32 unAddr, u64 ulLen)
{
    u64 ulEnd = static_cast<u64>(unAddr) + ulLen;
    if (unAddr < CMD_MEM_BURST_BASE) return CMD_MEM_REFUSED;
    if (unAddr < CMD_MEM_ISP_BASE) {
        if (gtCmdBurstRxBuf == nullptr || ulEnd > CMD_MEM_ISP_BASE) return CMD_MEM_REFUSED;
        return CMD_MEM_BURST;
    }
    if (cma_memb_xdma.virtAddr == 0 || ulEnd > 0x100000000ull) return CMD_MEM_REFUSED;
    return CMD_MEM_ISP;
}

// Burst window reads are a plain copy without the mutex. ISP-side reads go through the bounce
// buffer, which the CPU reaches by virtAddr and the transfer by phyAddr.
s32 CmdMemRead(u32 unAddr, u32 unLen, u8 *pucDst)
{
    s32 nWin = CmdMemRange(unAddr, unLen);
    if (nWin == CMD_MEM_BURST) {
        if (unLen > 0) memcpy(pucDst, gtCmdBurstRxBuf + (unAddr - CMD_MEM_BURST_BASE), unLen);
        return 1;
    }
    if (nWin != CMD_MEM_ISP || unLen > CMD_XDMA_BUF_SIZE || pucDst == nullptr) return -1;
    if (unLen == 0) return 1;
    s32 nRet = 1;
    // Held from the clear until the bytes are copied out; otherwise a burst read sharing the
    // buffer could overwrite them in between.
    Mutex_OS_Lock(cma_mutex);
    u8 *pucBounce = reinterpret_cast<u8 *>(static_cast<uintptr_t>(cma_memb_xdma.virtAddr));
    memset(pucBounce, 0, unLen);
    if (Isp_Xdma(unAddr, cma_memb_xdma.phyAddr, unLen, 0) != 0)
        nRet = -1;
    else
        memcpy(pucDst, pucBounce, unLen);
    Mutex_OS_Unlock(cma_mutex);
    return nRet;
}

s32 CmdMemWrite(u32 unAddr, u32 unLen, const u8 *pucSrc)
{
    s32 nWin = CmdMemRange(unAddr, unLen);
    if (nWin == CMD_MEM_BURST) {
        if (unLen > 0) memcpy(gtCmdBurstRxBuf + (unAddr - CMD_MEM_BURST_BASE), pucSrc, unLen);
        return 1;
    }
    if (nWin != CMD_MEM_ISP || unLen > CMD_XDMA_BUF_SIZE || pucSrc == nullptr) return -1;
    if (unLen == 0) return 1;
    Mutex_OS_Lock(cma_mutex);
    // The buffer must be filled before the transfer starts, under the same lock, because Isp_Xdma
    // takes its data from there. Its last argument is 1 for this direction and 0 for a read.
    memcpy(reinterpret_cast<u8 *>(static_cast<uintptr_t>(cma_memb_xdma.virtAddr)), pucSrc, unLen);
    s32 nRet = Isp_Xdma(unAddr, cma_memb_xdma.phyAddr, unLen, 1) == 0 ? 1 : -1;
    Mutex_OS_Unlock(cma_mutex);
    return nRet;
}

// Expects a record filled by Ack_Prepare with its answer words set. The pool buffer is freed
// whether or not building and sending succeeded, and the pointer is cleared because the record is
// reused.
s32 CmdAckXfer(CmdPkt *ptAck, pcap_t *ptLink)
{
    CmdPktBuf *ptBuf = CmdTryGetPktBuf();
    if (ptBuf == nullptr) {
        printf("CmdAckRun(): Request packet buffer failed!\r");
        return -1;
    }
    ptAck->ptPktBuf = ptBuf;
    s32 nRet = CmdGenPkt(ptAck) == 0 ? CmdXferPkt(ptAck, ptLink) : -1;
    CmdFreePktBuf(ptBuf);
    ptAck->ptPktBuf = nullptr;
    return nRet;
}

void CmdIfPrintBufInit(void) { memset(&gtPrintBuf, 0, sizeof(gtPrintBuf)); }

// With a full ring both indexes name the oldest character. If both are 10, the new character
// replaces slot 10 and both move to 11, so the count stays at 4096.
void PrintBufPush(char cChar)
{
    gtPrintBuf.pcBuf[gtPrintBuf.unWrIdx] = cChar;
    // A full ring drops its oldest character rather than counting past its size.
    if (gtPrintBuf.unCount < CMD_PRINT_RING_SIZE)
        gtPrintBuf.unCount++;
    else
        gtPrintBuf.unRdIdx = (gtPrintBuf.unRdIdx + 1) % CMD_PRINT_RING_SIZE;
    gtPrintBuf.unWrIdx = (gtPrintBuf.unWrIdx + 1) % CMD_PRINT_RING_SIZE;
}

// Removes the oldest character; returns -1 and changes nothing when the ring is empty or pcChar is
// null.
s32 PrintBufPop(char *pcChar)
{
    if (gtPrintBuf.unCount == 0 || pcChar == nullptr) return -1;
    *pcChar = gtPrintBuf.pcBuf[gtPrintBuf.unRdIdx];
    gtPrintBuf.unRdIdx = (gtPrintBuf.unRdIdx + 1) % CMD_PRINT_RING_SIZE;
    gtPrintBuf.unCount--;
    return 1;
}

s32 M3CmdRun(const u32 *punIn, u32 *punOut)
{
    if (punIn == nullptr || punOut == nullptr) return -1;
    const u32 punRes[CMD_M3_WORDS] = {punIn[4], punIn[3], punIn[2], punIn[1], punIn[4]};
    memcpy(punOut, punRes, sizeof(punRes));
    return 1;
}

// Sends waiting print characters, with their number as the single answer word. A repeat takes
// nothing from the ring and is answered with a count of 0.
s32 CmdPrintAck(s32 nNew, CmdPkt *ptReq, CmdPkt *ptAck, s32 nVerbose, pcap_t *ptLink)
{
    (void)nVerbose;
    if (ptReq == nullptr || ptAck == nullptr) return -1;
    if (!Has_Words(ptReq, 1)) return -1;
    // Taken before popping, because popped characters are gone: without a buffer the request fails
    // and the ring keeps its text.
    CmdPktBuf *ptBuf = CmdTryGetPktBuf();
    if (ptBuf == nullptr) {
        printf("CmdAckRun(): Request packet buffer failed!\r");
        return -1;
    }
    u32 unMax = CmdReqWord(ptReq, 0);
    u32 unN = 0;
    if (nNew > 0 && gtPrintBuf.unCount > 0) {
        unN = gtPrintBuf.unCount;
        // The smallest of three limits wins: characters waiting, characters asked for, and room
        // left after the 4-byte count. With 100 waiting and 30 asked for, 30 are sent and 70 stay.
        if (unMax < unN) unN = unMax;
        if (GetMaxDatSize(ptReq->unMedia) - 4 < unN) unN = GetMaxDatSize(ptReq->unMedia) - 4;
        u8 *pucData = ptBuf->pucPkt + CMD_PKT_HDR_SIZE + 4;
        for (u32 i = 0; i < unN; i++) PrintBufPop(reinterpret_cast<char *>(pucData + i));
    }
    Ack_Prepare(ptAck, ptReq, CMD_PRINT + 1, 1);
    g_ackPara[0] = unN;
    ptAck->unDataLen = unN;
    // The characters were popped straight into the packet behind the header and the count word, so
    // there is no separate source to copy and pucData stays null.
    ptAck->nCopy = 0;
    ptAck->ptPktBuf = ptBuf;
    s32 nRet = CmdGenPkt(ptAck) == 0 ? CmdXferPkt(ptAck, ptLink) : -1;
    CmdFreePktBuf(ptBuf);
    ptAck->ptPktBuf = nullptr;
    return nRet;
}

s32 CmdM3Ack(s32 nNew, CmdPkt *ptReq, CmdPkt *ptAck, s32 nVerbose, pcap_t *ptLink)
{
    (void)nVerbose;
    if (ptReq == nullptr || ptAck == nullptr) return -1;
    if (!Has_Words(ptReq, CMD_M3_WORDS)) return -1;
    if (nNew > 0) {
        u32 punIn[CMD_M3_WORDS];
        for (u32 i = 0; i < CMD_M3_WORDS; i++) punIn[i] = CmdReqWord(ptReq, i);
        // The result is kept in the global record, so a repeat is answered from there without
        // another run.
        M3CmdRun(punIn, gptM3CmdAck->punWord);
    }
    u8 pucLast[4];
    Put_U32(pucLast, gptM3CmdAck->punWord[4]);
    Ack_Prepare(ptAck, ptReq, CMD_M3 + 1, 4);
    // Four result words travel as answer words and the fifth as 4 data bytes, since g_ackPara has
    // room for four.
    for (u32 i = 0; i < 4; i++) g_ackPara[i] = gptM3CmdAck->punWord[i];
    ptAck->pucData = pucLast;
    ptAck->unDataLen = 4;
    s32 nRet = CmdAckXfer(ptAck, ptLink);
    // pucLast is on this function's stack while the record lives on, so the pointer must not
    // remain.
    ptAck->pucData = nullptr;
    if (nRet != 0) printf("CmdM3Ack(): Tx ack for packet %d failed!\r\n", static_cast<s32>(ptReq->unPktId));
    return nRet;
}

// Only echoes the request; nothing is configured here. The first word is reduced to 1 or 0, so 1
// stays 1 and 7 becomes 0.
s32 CmdFPGACfgAck(s32 nNew, CmdPkt *ptReq, CmdPkt *ptAck, s32 nVerbose, pcap_t *ptLink)
{
    (void)nNew;
    (void)nVerbose;
    if (ptReq == nullptr || ptAck == nullptr) return -1;
    if (!Has_Words(ptReq, 3)) return -1;
    Ack_Prepare(ptAck, ptReq, CMD_FPGA_CFG + 1, 3);
    g_ackPara[0] = CmdReqWord(ptReq, 0) == 1 ? 1 : 0;
    g_ackPara[1] = CmdReqWord(ptReq, 1);
    g_ackPara[2] = CmdReqWord(ptReq, 2);
    return CmdAckXfer(ptAck, ptLink);
}

s32 CmdResetAck(s32 nNew, CmdPkt *ptReq, CmdPkt *ptAck, s32 nVerbose, pcap_t *ptLink)
{
    (void)nNew;
    (void)nVerbose;
    if (ptReq == nullptr || ptAck == nullptr) return -1;
    if (!Has_Words(ptReq, 1)) return -1;
    u32 unWord = CmdReqWord(ptReq, 0);
    // A zero word gets no answer, yet CmdAckFrame still reports the frame as handled because 0 is
    // not negative.
    if (unWord == 0) return 0;
    Ack_Prepare(ptAck, ptReq, CMD_RESET + 1, 2);
    g_ackPara[0] = unWord;
    g_ackPara[1] = 1;
    return CmdAckXfer(ptAck, ptLink);
}

s32 CmdAckFrame(const u8 *pucFrame, s32 nLen, pcap_t *ptLink)
{
    CmdPkt tReq = {};
    if (CmdExtract(pucFrame, nLen, &tReq) != 1) return -1;
    // Evaluated once per parsed frame, before the switch, so requests later refused have been
    // through the check too.
    s32 nNew = CmdPktIsNew(tReq.unPktId);
    CmdPkt *ptAck = &g_ackPkt;
    ptAck->punPara = g_ackPara;
    s32 nRet = 0;
    switch (tReq.unCmdId) {
    case CMD_MEM_WR:
        nRet = Mem_Write_Ack(nNew, &tReq, ptAck, ptLink);
        break;
    case CMD_MEM_RD:
        nRet = Mem_Read_Ack(&tReq, ptAck, ptLink);
        break;
    case CMD_SYNC:
        nRet = Sync_Ack(&tReq, ptAck, ptLink);
        break;
    case CMD_REG_RD:
        nRet = Reg_Read_Ack(&tReq, ptAck, ptLink);
        break;
    case CMD_REG_WR:
        nRet = Reg_Write_Ack(nNew, &tReq, ptAck, ptLink);
        break;
    case CMD_BURST_WR_FPGA:
    case CMD_BURST_WR_MEM:
        // The burst write handler gets neither the link nor the answer record, unlike the other
        // handlers.
        nRet = CmdBurstWriteAck(&tReq);
        break;
    case CMD_BURST_RD_REQ: {
        if (!Has_Words(&tReq, 4)) return -1;
        u32 unSub = CmdReqWord(&tReq, 0);
        if (unSub != CMD_BURST_RD_FPGA && unSub != CMD_BURST_RD_MEM) {
            printf("Unsupported cmd id %d with burst id %d!\r\n", static_cast<s32>(unSub), static_cast<s32>(tReq.unPktId));
            printf("Unknow command: 0x%x(%d)!\r\n", tReq.unCmdId, static_cast<s32>(tReq.unCmdId));
            return -1;
        }
        nRet = CmdBurstReadAck(unSub, &tReq, ptAck, 0, ptLink);
        break;
    }
    case CMD_BURST_RESET:
        nRet = Burst_Reset_Ack(&tReq, ptAck, ptLink);
        break;
    case CMD_FILE_CMD_ID:
        if (!Has_Words(&tReq, 1)) return -1;
        nRet = CmdIfFileAck(nNew, &tReq, ptAck, 0, ptLink);
        break;
    case CMD_FPGA_CFG:
        nRet = CmdFPGACfgAck(nNew, &tReq, ptAck, 0, ptLink);
        break;
    case CMD_RESET:
        nRet = CmdResetAck(nNew, &tReq, ptAck, 0, ptLink);
        break;
    case CMD_M3:
        nRet = CmdM3Ack(nNew, &tReq, ptAck, 0, ptLink);
        break;
    case CMD_PRIVATE:
        if (tReq.unDataLen == 0) {
            CmdAckRefuse(tReq.unCmdId, 0, 0, "no text");
            return -1;
        }
        // Both registered receivers see the same request; their results are ignored, so the frame
        // counts as handled even if neither is registered.
        for (CmdPrivateRx rx : g_cmd_private_eth_process)
            if (rx != nullptr) rx(ptLink, &tReq, ptAck, nNew);
        break;
    case CMD_PRINT:
        nRet = CmdPrintAck(nNew, &tReq, ptAck, 0, ptLink);
        break;
    case CMD_KEY:
        nRet = Key_Ack(&tReq, ptAck, ptLink);
        break;
    default:
        printf("Unknow command: 0x%x(%d)!\r\n", tReq.unCmdId, static_cast<s32>(tReq.unCmdId));
        return -1;
    }
    // Folds the handlers' differing success values, such as 0 for sent, into 1.
    return nRet < 0 ? -1 : 1;
}

s32 CmdAckRun(pcap_t *ptLink)
{
    for (;;) {
        const u8 *pucFrame = nullptr;
        s32 nLen = 0;
        CmdCaptByEmac(&pucFrame, &nLen, 1, ptLink);
        if (nLen <= 0 || pucFrame == nullptr) return 1;
        // The result is ignored on purpose of draining: a dropped or refused frame must not keep
        // those behind it waiting.
        CmdAckFrame(pucFrame, nLen, ptLink);
        CmdPaceUs(2);
    }
}
