// Burst transfers. Runs on "APP_NISS_Thread" only. Read bursts hold pool buffers until their
// reset: they are served on Ethernet alone (the only media their frames go out on), so at most 8
// of the 20 buffers are ever held and the answers and the notify threads always find one.
#include "cmd_burst.h"

#include <cstdio>
#include <cstring>

#include "cmd_ack.h"

// Every request of a burst meets in its media's record. A new pair of burst id and command
// restarts it through CmdBurstStart, later packets advance or repeat it, and CmdBurstReset ends
// it. Read frames stay in ptPktBuf so that lost ones go out again without a second read of memory.
// There is no lock, so the records depend on being used from one thread.
CmdBurstRec gtBurstCmds[CMD_MEDIA_NUM];

namespace {

constexpr u32 k_burstChunkHdr = 12;  // three parameter words

// Both ids get the idle value 0xFFFFFFFF, so packets of the old burst no longer match. The buffer
// pointers are left alone; Rec_Release has to give them back separately.
void Rec_Clear(CmdBurstRec *ptRec)
{
    ptRec->unBurstId = 0xFFFFFFFFu;
    ptRec->unCmdId = 0xFFFFFFFFu;
    ptRec->unPktNum = 0xFFFFFFFFu;
    ptRec->unCurPkt = 0xFFFFFFFFu;
    ptRec->unPassCnt = 0;
}

// Covers all slots, not just the first unPktNum, because a longer earlier burst may have left
// buffers in the higher ones. Nulling each slot keeps a second release from freeing it twice.
void Rec_Release(CmdBurstRec *ptRec)
{
    for (CmdPktBuf *&ptBuf : ptRec->ptPktBuf) {
        if (ptBuf != nullptr) CmdFreePktBuf(ptBuf);
        ptBuf = nullptr;
    }
}

bool Is_Read(u32 unCmdId) { return unCmdId == CMD_BURST_RD_FPGA || unCmdId == CMD_BURST_RD_MEM; }

}  // namespace

// Drops the pointers without freeing them, so it belongs at start-up: records that hold buffers
// would lose them to the pool.
void CmdBurstRecInit(void)
{
    for (CmdBurstRec &tRec : gtBurstCmds) {
        Rec_Clear(&tRec);
        for (CmdPktBuf *&ptBuf : tRec.ptPktBuf) ptBuf = nullptr;
    }
}

// 1 means the record has to be restarted, -1 that this burst is already running. A bad media also
// gives -1, so the callers here check the media first.
s32 CmdBurstIsNew(u32 unMedia, u32 unBurstId, u32 unCmdId)
{
    if (unMedia >= CMD_MEDIA_NUM) return -1;
    const CmdBurstRec &tRec = gtBurstCmds[unMedia];
    if (tRec.unBurstId != unBurstId) return 1;
    return tRec.unCmdId == unCmdId ? -1 : 1;
}

// Takes over the record whatever burst was in it. Only a read burst gets buffers, since write
// packets are not kept for repeats. Slots still filled by an earlier burst are reused.
s32 CmdBurstStart(CmdBurstRec *ptRec, u32 unBurstId, u32 unCmdId, u32 unCount)
{
    if (ptRec == nullptr) return -1;
    ptRec->unBurstId = unBurstId;
    ptRec->unCmdId = unCmdId;
    ptRec->unPktNum = unCount;
    ptRec->unCurPkt = 0;
    ptRec->unPassCnt = 0;
    if (!Is_Read(unCmdId)) return 1;
    for (u32 i = 0; i < unCount && i < CMD_BURST_BUF_NUM; i++) {
        if (ptRec->ptPktBuf[i] == nullptr) ptRec->ptPktBuf[i] = CmdTryGetPktBuf();
        if (ptRec->ptPktBuf[i] == nullptr) {
            // Never wait for the pool here: the buffers this burst holds go back and the burst is
            // forgotten, so a later request starts it afresh.
            Rec_Release(ptRec);
            Rec_Clear(ptRec);
            printf("CmdBurstStart(): Request packet buffer failed!\r");
            return -1;
        }
        // Length 0 marks a frame not yet built. CmdBurstRdRepeat refuses such a slot, so an
        // earlier burst's frame cannot go out as part of this one.
        ptRec->ptPktBuf[i]->nLen = 0;
    }
    return 1;
}

// The third word holds the packet count in its low half and the packet number in its high half:
// 0x00020005 is packet 2 of 5. Returns 1 when taken, 0 when out of order, -1 when refused. A
// refused packet does not advance unCurPkt, so the reset reports it as the first one missing.
s32 CmdBurstWriteAck(CmdPkt *ptReq)
{
    if (ptReq == nullptr) return -1;
    u32 unCmd = ptReq->unCmdId;
    if (unCmd != CMD_BURST_WR_FPGA && unCmd != CMD_BURST_WR_MEM) {
        printf("CmdBurstWriteAck(): Unsupported burst write id: 0x%x!\r\n", unCmd);
        return -1;
    }
    if (ptReq->unDataLen < 12) {
        CmdAckRefuse(unCmd, CmdReqWord(ptReq, 0), ptReq->unDataLen, "request too short");
        return -1;
    }
    if (ptReq->unMedia >= CMD_MEDIA_NUM) {
        printf("CmdBurstWriteAck(): Media type %u unknown!\r\n", ptReq->unMedia);
        return -1;
    }
    u32 unAddr = CmdReqWord(ptReq, 0);
    u32 unLen = CmdReqWord(ptReq, 1);
    u32 unW2 = CmdReqWord(ptReq, 2);
    CmdBurstRec *ptRec = &gtBurstCmds[ptReq->unMedia];
    if (CmdBurstIsNew(ptReq->unMedia, ptReq->unPktId, unCmd) > 0)
        CmdBurstStart(ptRec, ptReq->unPktId, unCmd, unW2 & 0xFFFF);
    u32 unPkt = unW2 >> 16;
    // Packets are taken strictly in sequence, so a duplicate is not written twice. If packet 3 of
    // 8 is lost, 4 to 7 are dropped here, unCurPkt stays 3, and the reset tells the host to resend
    // from 3.
    if (unPkt != ptRec->unCurPkt) {
        ptRec->unPassCnt++;
        printf("CmdBurstWriteAck(): Out of order burst write received, %d <> %d!\r\n", static_cast<s32>(unPkt),
               static_cast<s32>(ptRec->unCurPkt));
        return 0;
    }
    if (unLen > GetMaxDatSize(ptReq->unMedia) - k_burstChunkHdr) {
        printf("CmdBurstWriteAck(): Input write size error!\r");
        return -1;
    }
    if (unCmd == CMD_BURST_WR_MEM) {
        if (12ull + unLen > ptReq->unDataLen) {
            CmdAckRefuse(unCmd, unAddr, unLen, "payload missing");
            return -1;
        }
        if (CmdMemWrite(unAddr, unLen, ptReq->pucData + 12) != 1) {
            CmdAckRefuse(unCmd, unAddr, unLen, "outside device memory");
            return -1;
        }
    } else if (unAddr > 0x3FFFFFFFu) {
        printf("CmdBurstWriteAck(): Write address(0x%x) set in FPGA is illegal in WORLD write mode.\r\n", unAddr);
    }
    ptRec->unCurPkt++;
    return 1;
}

// Sends the kept frames from unFirst to the last as they were built. unFirst equal to unPktNum
// passes the check, sends nothing and still counts as a pass.
s32 CmdBurstRdRepeat(u32 unMedia, u32 unFirst, CmdBurstRec *ptRec, CmdPkt *ptAck, pcap_t *ptLink)
{
    if (ptRec == nullptr || ptAck == nullptr) return -1;
    if (unFirst > ptRec->unPktNum) {
        printf("CmdBurstRdRepeat(): Start packet %d is greater than max packet %d!\r\n", static_cast<s32>(unFirst),
               static_cast<s32>(ptRec->unPktNum));
        return -1;
    }
    ptAck->unMedia = unMedia;
    ptRec->unCurPkt = unFirst;
    for (u32 i = unFirst; i < ptRec->unPktNum && i < CMD_BURST_BUF_NUM; i++) {
        CmdPktBuf *ptBuf = ptRec->ptPktBuf[i];
        if (ptBuf == nullptr || ptBuf->nLen <= 0) {
            printf("CmdBurstRdRepeat(): Packet %d empty!\r\n", static_cast<s32>(i));
            return -1;
        }
        ptAck->ptPktBuf = ptBuf;
        s32 nRet = CmdXferPkt(ptAck, ptLink);
        ptAck->ptPktBuf = nullptr;
        if (nRet != 0) {
            printf("CmdBurstRdRepeat(): Packet %d xfer error!\r\n", static_cast<s32>(i));
            return -1;
        }
        ptRec->unCurPkt++;
    }
    ptRec->unPassCnt++;
    return 1;
}

// Word 1 of the request is the address, word 2 the count and first packet, word 3 the host's pass
// number. Frames are answered under unSubId + 1, so 17 gives 18. Returns 1 when the frames went
// out and 0 for a request already served.
s32 CmdBurstReadAck(u32 unSubId, CmdPkt *ptReq, CmdPkt *ptAck, s32 nVerbose, pcap_t *ptLink)
{
    (void)nVerbose;
    if (ptReq == nullptr || ptAck == nullptr) return -1;
    u32 unMedia = ptReq->unMedia;
    if (unMedia >= CMD_MEDIA_NUM) {
        printf("CmdBurstReadAck(): Media type %u unknown!\r\n", unMedia);
        return -1;
    }
    if (unMedia != CMD_MEDIA_ETH) {
        printf("CmdBurstReadAck(): Read bursts go out on Ethernet only, not on media %u!\r\n", unMedia);
        return -1;
    }
    if (ptReq->unDataLen < 16) {
        CmdAckRefuse(ptReq->unCmdId, CmdReqWord(ptReq, 1), ptReq->unDataLen, "request too short");
        return -1;
    }
    u32 unBurstId = ptReq->unPktId;
    u32 unAnsId = unSubId + 1;
    u32 unAddr = CmdReqWord(ptReq, 1);
    u32 unW2 = CmdReqWord(ptReq, 2);
    u32 unRetry = CmdReqWord(ptReq, 3);
    CmdBurstRec *ptRec = &gtBurstCmds[unMedia];
    u32 unChunk = GetMaxDatSize(unMedia) - k_burstChunkHdr;

    if (CmdBurstIsNew(unMedia, unBurstId, unSubId) < 0) {
        // The first serving leaves unPassCnt at 1. A duplicate of that request still carries pass
        // 0, and 1 > 0 drops it; the host's next try carries pass 1 and gets the repeat.
        if (ptRec->unPassCnt > unRetry) return 0;
        return CmdBurstRdRepeat(unMedia, unW2 >> 16, ptRec, ptAck, ptLink);
    }
    u32 unCount = unW2 & 0xFFFF;
    if (unCount == 0 || unCount > CMD_BURST_BUF_NUM) {
        printf("CmdBurstReadAck(): Packet count %u out of range 1..%u!\r\n", unCount, CMD_BURST_BUF_NUM);
        return -1;
    }
    // The whole span is checked before the record is touched, in 64 bits so that the product
    // cannot wrap.
    if (unSubId == CMD_BURST_RD_MEM && CmdMemRange(unAddr, static_cast<u64>(unCount) * unChunk) == CMD_MEM_REFUSED) {
        CmdAckRefuse(ptReq->unCmdId, unAddr, static_cast<u64>(unCount) * unChunk, "outside device memory");
        return -1;
    }
    if (CmdBurstStart(ptRec, unBurstId, unSubId, unCount) < 0) return -1;

    u32 punPara[3];
    ptAck->unMedia = unMedia;
    ptAck->nIdMode = 2;
    ptAck->unPktId = unBurstId;
    ptAck->unCmdId = unAnsId;
    // CmdGenPkt gets no data pointer: the chunk is put straight into the frame, behind the header
    // and the three words, before the packet is built.
    ptAck->nCopy = 0;
    ptAck->punPara = punPara;
    ptAck->nParaNum = 3;
    ptAck->pucData = nullptr;
    ptAck->unDataLen = unChunk;
    s32 nRet = 1;
    for (u32 i = 0; i < unCount; i++) {
        CmdPktBuf *ptBuf = ptRec->ptPktBuf[i];
        if (ptBuf == nullptr) {
            printf("CmdBurstReadAck(): Packet %d empty!\r\n", static_cast<s32>(i));
            nRet = -1;
            break;
        }
        punPara[0] = unAddr;
        punPara[1] = unChunk;
        punPara[2] = unCount | (i << 16);
        u8 *pucData = ptBuf->pucPkt + CMD_PKT_HDR_SIZE + k_burstChunkHdr;
        if (unSubId == CMD_BURST_RD_MEM) {
            if (CmdMemRead(unAddr, unChunk, pucData) != 1) {
                CmdAckRefuse(ptReq->unCmdId, unAddr, unChunk, "copy failed");
                nRet = -1;
                break;
            }
            unAddr += unChunk;
        } else {
            // Nothing is read from the FPGA here: zeros, never an earlier answer's bytes.
            memset(pucData, 0, unChunk);
            if (unAddr > 0x3FFFFFFFu)
                printf("CmdBurstReadAck(): Read address(0x%x) set in FPGA is illegal in WORLD read mode.\r\n", unAddr);
        }
        ptAck->ptPktBuf = ptBuf;
        if (CmdGenPkt(ptAck) != 0 || CmdXferPkt(ptAck, ptLink) != 0) {
            printf("CmdBurstReadAck(): Packet No.%d xfer error!\r\n", static_cast<s32>(i));
            nRet = -1;
            break;
        }
        ptRec->unCurPkt++;
    }
    // punPara is a local array and the buffers belong to the record, so ptAck must not keep
    // pointers to either after the return.
    ptAck->ptPktBuf = nullptr;
    ptAck->punPara = nullptr;
    ptAck->nParaNum = 0;
    if (nRet < 0) {
        // A burst that could not be sent whole is forgotten: its buffers go back to the pool.
        Rec_Release(ptRec);
        Rec_Clear(ptRec);
        return -1;
    }
    ptRec->unPassCnt++;
    return 1;
}

// Needs both ids to match the record. Returns unCurPkt, which for a finished write equals the
// packet count.
s32 CmdBurstReset(u32 unMedia, u32 unBurstId, u32 unCmdId)
{
    if (unMedia >= CMD_MEDIA_NUM) return -1;
    CmdBurstRec *ptRec = &gtBurstCmds[unMedia];
    if (ptRec->unBurstId != unBurstId || ptRec->unCmdId != unCmdId) return -1;
    s32 nCur = static_cast<s32>(ptRec->unCurPkt);
    // An incomplete write stays open, so the packets resent from nCur still find their record and
    // continue the sequence.
    if (!Is_Read(unCmdId) && ptRec->unCurPkt < ptRec->unPktNum) {
        printf("Write burst %d: Packets from %d may be lost!\r\n", static_cast<s32>(unBurstId), nCur);
        return nCur;
    }
    Rec_Clear(ptRec);
    Rec_Release(ptRec);
    return nCur;
}
