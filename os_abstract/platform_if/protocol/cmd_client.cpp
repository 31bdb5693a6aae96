// The host-side client. It runs on one thread of the PC tool's process; its waits end by the
// media's user-abort flag, which the call's deadline sets.
#include "cmd_client.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "eth_link.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds that one outermost client call may take in total, resends and nested calls
// included. It is read when the call starts, so a change reaches the next call and not a running
// one. A long file transfer has to fit into it as a whole.
s32 g_deadlineMs = 10000;
// The outermost client call arms the deadline; calls it makes (a file read fetching its data
// with CmdRead) share it.
thread_local u32 t_callDepth = 0;
// Has meaning only while t_callDepth is above 0; between calls it holds the last call's expired or
// unused time, which is why Client_Aborted tests the depth first.
thread_local Clock::time_point t_deadline;

// Marks the thread as being inside a client call for as long as the object lives. In a file read,
// CmdReadFile is at depth 1, its CmdSend1Pkt at 2 and the CmdGetAck inside that at 3, all under
// the deadline set at depth 1. Without the count each inner call would start the time afresh. The
// destructor lowers the depth on every return path, and copying is barred because each copy would
// lower it once more.
class Client_Call {
public:
    explicit Client_Call(u32 unMedia)
    {
        if (t_callDepth++ == 0) {
            t_deadline = Clock::now() + std::chrono::milliseconds(g_deadlineMs);
            // A flag left set by an earlier call would end this one at its first wait. Nested
            // calls leave it alone, so an abort during an inner call still reaches the outer
            // loops.
            if (unMedia < CMD_MEDIA_NUM) gbUserAbort[unMedia] = 0;
        }
    }
    ~Client_Call() { t_callDepth--; }
    Client_Call(const Client_Call &) = delete;
    Client_Call &operator=(const Client_Call &) = delete;
};

// True once the call's deadline passed (the user-abort flag is then set) or the flag was set.
bool Client_Aborted(u32 unMedia)
{
    // A media outside the array has no flag to read or set, so the deadline alone decides.
    if (unMedia >= CMD_MEDIA_NUM) return t_callDepth > 0 && Clock::now() > t_deadline;
    // The flag is raised instead of just returning true, so that waits which watch the flag, and
    // not this deadline, end as well.
    if (t_callDepth > 0 && Clock::now() > t_deadline) gbUserAbort[unMedia] = 1;
    return gbUserAbort[unMedia] != 0;
}

// Low byte first: 78 56 34 12 gives 0x12345678. The top byte is widened before the shift, because
// a value of 0x80 or more shifted by 24 does not fit a signed int.
u32 Get_U32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }
// Writes the byte order that Get_U32 reads, independent of the host's own order and of the
// alignment of p.
void Put_U32(u8 *p, u32 v)
{
    for (int i = 0; i < 4; i++) p[i] = static_cast<u8>(v >> (8 * i));
}

// A request of fresh id with parameters and copied data.
CmdPkt Request(u32 unMedia, u32 unCmdId, u32 *punPara, s32 nParaNum, const u8 *pucData, u32 unLen)
{
    // Only pointers to the parameters and data are stored here, so the caller's arrays have to
    // stay alive until the packet is built. Id mode 1 draws a new packet id; callers that repeat a
    // request switch to mode 2 and keep the old one.
    CmdPkt tReq = {};
    tReq.unMedia = unMedia;
    tReq.nIdMode = 1;
    tReq.unCmdId = unCmdId;
    tReq.punPara = punPara;
    tReq.nParaNum = nParaNum;
    tReq.pucData = const_cast<u8 *>(pucData);
    tReq.unDataLen = unLen;
    tReq.nCopy = 1;
    return tReq;
}

// An expected answer: parameters, then data copied into pucBuf (capacity unCap) or, without a
// buffer, pointed to.
CmdPkt Expect(u32 unMedia, u32 unCmdId, u32 *punPara, s32 nParaNum, u8 *pucBuf, u32 unCap)
{
    // unDataLen goes in as the capacity and comes back from CmdSend1Pkt as the length received, so
    // a used descriptor has to be filled anew before the next exchange.
    CmdPkt tAck = {};
    tAck.unMedia = unMedia;
    tAck.unCmdId = unCmdId;
    tAck.punPara = punPara;
    tAck.nParaNum = nParaNum;
    tAck.pucData = pucBuf;
    tAck.unDataLen = unCap;
    tAck.nCopy = pucBuf != nullptr ? 1 : 0;
    return tAck;
}

// Rounds up: 2500 bytes in chunks of 1000 make 3, and a length of 0 makes none.
u32 Chunks(u32 unLen, u32 unChunk) { return (unLen + unChunk - 1) / unChunk; }

}  // namespace

void CmdClientSetLink(pcap_t *ptLink) { gptCmdClientLink = ptLink; }

// The deadline is kept at 1 ms or more; zero or a negative value becomes 1, so calls then end
// almost at once instead of waiting without limit.
void CmdClientSetTimes(s32 nPollMs, s32 nDeadlineMs)
{
    EthHostSetPollMs(nPollMs);
    g_deadlineMs = nDeadlineMs > 0 ? nDeadlineMs : 1;
}

// Waits for the next packet that CmdExtract accepts, whoever it is meant for; matching it to a
// request is the caller's work. Returns 1 with a packet, 0 when the wait was ended by the abort
// flag, the deadline or the capture itself, and -1 after repeated capture failures in mode 1.
s32 CmdGetAck(CmdPkt *ptAck, s32 nMode)
{
    if (ptAck == nullptr) {
        printf("CmdGetAck(): Input ptCmdPkt empty!\r");
        return -1;
    }
    Client_Call tCall(ptAck->unMedia);
    s32 nFailed = 0;
    for (;;) {
        if (Client_Aborted(ptAck->unMedia)) return 0;
        const u8 *pucPkt = nullptr;
        s32 nLen = 0;
        s32 nRet = CmdCaptPkt(&pucPkt, &nLen, ptAck->unMedia, nMode);
        if (nRet == 0) return 0;
        if (nRet < 0) {
            // Only mode 1 gives up, on the fourth failure in a row; this is what triggers a resend
            // in CmdSend1Pkt. In other modes the loop goes on until the abort check ends it.
            if (nMode == 1 && ++nFailed >= 4) return -1;
            continue;
        }
        // Failures count only when consecutive, so a capture that works starts the count again.
        nFailed = 0;
        if (nLen == 0 || pucPkt == nullptr) continue;  // the serial stub receives nothing
        // A packet that cannot be extracted is skipped and the wait goes on under the same
        // deadline.
        if (CmdExtract(pucPkt, nLen, ptAck) == 1) return 1;
    }
}

// One request, one answer. Returns 1 with the answer in ptAck, 0 when the wait ended by deadline
// or abort, and a negative value on failure. The packet is built once and resent from the same
// buffer, so every resend carries the same id and a late answer to an earlier send still matches.
s32 CmdSend1Pkt(CmdPkt *ptReq, CmdPkt *ptAck)
{
    if (ptReq == nullptr || ptAck == nullptr) {
        printf("CmdSend1Pkt(): Input buffer empty!\r");
        return -1;
    }
    Client_Call tCall(ptReq->unMedia);
    CmdPktBuf *ptBuf = CmdGetPktBuf();
    if (ptBuf == nullptr) {
        printf("CmdSend1Pkt(): Request packet buffer failed!\r");
        return -1;
    }
    ptReq->ptPktBuf = ptBuf;
    s32 nResult = -1;
    if (CmdGenPkt(ptReq) != 0) {
        printf("CmdSend1Pkt(): Generate packet failed!\r");
    } else if (CmdXferPkt(ptReq, nullptr) != 0) {
        printf("CmdSend1Pkt(): Issue packet failed1!\r");
    } else {
        u32 unResend = 0;
        for (;;) {
            // Received without parameter or data buffers, so the parameter words are still at the
            // front of tGot's data. ptAck is filled only after the id, command and length have
            // been checked.
            CmdPkt tGot = {};
            tGot.unMedia = ptReq->unMedia;
            s32 nWait = CmdGetAck(&tGot, 1);
            if (nWait == 0) {
                nResult = 0;
                break;
            }
            if (nWait < 0) {
                // Each silent wait costs one resend. Once CMD_RESEND_MAX resends have gone
                // unanswered, the failure of the wait becomes the result.
                if (unResend >= CMD_RESEND_MAX) {
                    nResult = nWait;
                    break;
                }
                unResend++;
                printf("CmdSend1Pkt(): Re-send1, packet id %d...\r\n", static_cast<s32>(ptReq->unPktId));
                s32 nSent = CmdXferPkt(ptReq, nullptr);
                if (nSent != 0) {
                    printf("CmdSend1Pkt(): Issue packet failed2!\r");
                    nResult = nSent;
                    break;
                }
                continue;
            }
            if (tGot.unPktId != ptReq->unPktId) {
                unResend = 0;  // an answer to something else: keep waiting for ours
                continue;
            }
            // The id is ours but the kind of answer is not. Waiting longer would not bring a
            // better one, so the exchange fails at once.
            if (tGot.unCmdId != ptAck->unCmdId || tGot.unMedia != ptAck->unMedia) {
                printf("CmdSend1Pkt(): Command ID or Media type not match!\r");
                nResult = -1;
                break;
            }
            // The answer's parameter words lead its data; a faulty or hostile peer may send fewer.
            u32 unParaNum = ptAck->nParaNum > 0 ? static_cast<u32>(ptAck->nParaNum) : 0;
            // This check also keeps the subtraction for unRest from wrapping. With 3 parameters an
            // answer needs at least 12 bytes; one of 20 leaves 8 bytes of data.
            if (tGot.unDataLen < 4 * unParaNum) {
                printf("CmdSend1Pkt(): Answer too short for %u parameters!\r\n", unParaNum);
                nResult = -1;
                break;
            }
            if (ptAck->punPara != nullptr)
                for (u32 i = 0; i < unParaNum; i++) ptAck->punPara[i] = Get_U32(tGot.pucData + 4 * i);
            u8 *pucRest = tGot.pucData + 4 * unParaNum;
            u32 unRest = tGot.unDataLen - 4 * unParaNum;
            // With a buffer, at most the caller's capacity is copied and the excess is dropped
            // without an error; unDataLen tells how much arrived. Without one, pucData points into
            // the received packet, which the caller does not own.
            if (ptAck->nCopy != 0 && ptAck->pucData != nullptr) {
                u32 unCopy = ptAck->unDataLen < unRest ? ptAck->unDataLen : unRest;
                if (unCopy > 0) memcpy(ptAck->pucData, pucRest, unCopy);
                ptAck->unDataLen = unCopy;
            } else {
                ptAck->pucData = pucRest;
                ptAck->unDataLen = unRest;
            }
            ptAck->unPktId = tGot.unPktId;
            ptAck->unChkSum = tGot.unChkSum;
            nResult = 1;
            break;
        }
    }
    // Every outcome after the buffer was taken leaves the loop by break and passes here, so the
    // buffer is returned exactly once. A direct return above would leak it.
    CmdFreePktBuf(ptBuf);
    ptReq->ptPktBuf = nullptr;
    return nResult;
}

namespace {

// Single requests of at most unMax bytes: read 3/7 expecting 4/8, write 1/9 expecting 2/10.
s32 Single_Read(u8 *pucBuf, u32 unLen, u32 unAddr, u32 unMedia, u32 unKind)
{
    // Eight bytes go to the two parameter words, address and length, that precede the data in the
    // packet.
    u32 unMax = GetMaxDatSize(unMedia) - 8;
    u32 unDone = 0;
    while (unDone < unLen) {
        u32 unSize = unLen - unDone < unMax ? unLen - unDone : unMax;
        u32 punReq[2] = {unAddr + unDone, unSize};
        u32 punAck[2] = {};
        CmdPkt tReq = Request(unMedia, unKind == 4 ? 7 : 3, punReq, 2, nullptr, 0);
        CmdPkt tAck = Expect(unMedia, unKind == 4 ? 8 : 4, punAck, 2, pucBuf + unDone, unSize);
        s32 nRet = CmdSend1Pkt(&tReq, &tAck);
        // The answer has to bring exactly the bytes asked for; a shorter one fails the whole call.
        // Earlier pieces are then in the buffer, but the return value does not report them.
        if (nRet != 1 || tAck.unDataLen != unSize) {
            printf("CmdRead(): Single packet tx failed!\r");
            return nRet == 0 ? 0 : -1;
        }
        unDone += unSize;
    }
    return static_cast<s32>(unDone);
}

// Sends the pieces one at a time and waits for each answer, so they are written in address order.
// Returns the full length, 0 when a wait ended, or -1; after either of the last two, earlier
// pieces may already be written.
s32 Single_Write(const u8 *pucBuf, u32 unLen, u32 unAddr, u32 unMedia, u32 unKind)
{
    u32 unMax = GetMaxDatSize(unMedia) - 8;
    u32 unDone = 0;
    while (unDone < unLen) {
        u32 unSize = unLen - unDone < unMax ? unLen - unDone : unMax;
        u32 punReq[2] = {unAddr + unDone, unSize};
        u32 punAck[2] = {};
        CmdPkt tReq = Request(unMedia, unKind == 4 ? 9 : 1, punReq, 2, pucBuf + unDone, unSize);
        CmdPkt tAck = Expect(unMedia, unKind == 4 ? 10 : 2, punAck, 2, nullptr, 0);
        s32 nRet = CmdSend1Pkt(&tReq, &tAck);
        // The answer names the address and length written; a refused write names neither.
        if (nRet != 1 || punAck[0] != punReq[0] || punAck[1] != unSize) {
            printf("CmdWrite(): Single packet tx failed!\r");
            return nRet == 0 ? 0 : -1;
        }
        unDone += unSize;
    }
    return static_cast<s32>(unDone);
}

// The burst reset exchange: 21 with (command, count, burst id), answer 22 (command, current
// packet, burst id). 1 with the answer's words, else the exchange's result.
s32 Burst_Reset(u32 unMedia, u32 unCmd, u32 unCount, u32 unBurstId, u32 punAns[3])
{
    // The device keeps a burst's record until this exchange, so each burst that completes has to
    // end with it. For a write it also serves as the question which packet is still missing.
    u32 punReq[3] = {unCmd, unCount, unBurstId};
    CmdPkt tReq = Request(unMedia, 21, punReq, 3, nullptr, 0);
    CmdPkt tAck = Expect(unMedia, 22, punAns, 3, nullptr, 0);
    return CmdSend1Pkt(&tReq, &tAck);
}

// One read burst of unCount (<= 8) packets of unChunk bytes from unAddr into pucBuf (unLen bytes,
// the last packet's tail beyond it is not copied).
s32 Burst_Read(u8 *pucBuf, u32 unLen, u32 unAddr, u32 unMedia, u32 unKind, u32 unCount, u32 unChunk)
{
    // The answers carry the sub-command plus one, 13 to 14 and 17 to 18, while the request itself
    // goes out as 19.
    const u32 unSubId = unKind == 4 ? 13 : 17;
    const u32 unAnsId = unKind == 4 ? 14 : 18;
    // Which packets have been copied. It lives across the tries, so a retry only has to fill the
    // gaps.
    bool pbGot[CMD_BURST_PKT_MAX] = {};
    u32 unFirst = 0, unPass = 0;
    u32 unBurstId = 0;
    for (u32 unTry = 0;; unTry++) {
        u32 punReq[4] = {unSubId, unAddr, unCount | (unFirst << 16), unPass};
        CmdPkt tReq = Request(unMedia, 19, punReq, 4, nullptr, 0);
        if (unTry > 0) {
            // The first try has no id yet: CmdGenPkt draws it and it is saved below. With a fresh
            // id on a retry the device would start a new burst instead of repeating its kept
            // frames.
            tReq.nIdMode = 2;  // a repeat names the same burst
            tReq.unPktId = unBurstId;
        }
        CmdPktBuf *ptBuf = CmdGetPktBuf();
        tReq.ptPktBuf = ptBuf;
        s32 nSent = CmdGenPkt(&tReq) == 0 ? CmdXferPkt(&tReq, nullptr) : -1;
        CmdFreePktBuf(ptBuf);
        if (nSent != 0) {
            printf("CmdRead(): Burst start command failed!\r");
            return -1;
        }
        unBurstId = tReq.unPktId;
        u32 unHave = 0;
        for (u32 i = 0; i < unCount; i++) unHave += pbGot[i] ? 1 : 0;
        while (unHave < unCount) {
            u32 punPara[3] = {};
            CmdPkt tAns = Expect(unMedia, unAnsId, punPara, 3, nullptr, 0);
            s32 nWait = CmdGetAck(&tAns, 1);
            if (nWait == 0) {
                printf("CmdRead(): Burst start command failed!\r");
                return 0;
            }
            if (nWait < 0) break;  // the rest did not come: ask again for what is missing
            // Frames of an earlier burst or late answers to other requests may still arrive; they
            // are passed over without counting as a failure.
            if (tAns.unPktId != unBurstId || tAns.unCmdId != unAnsId) continue;
            u32 unNo = punPara[2] >> 16;
            // The packet number comes from the network and indexes pbGot and the buffer, so it is
            // bounded first. A packet already copied is dropped, or unHave would count it twice.
            if (unNo >= unCount || pbGot[unNo]) continue;
            u32 unOff = unNo * unChunk;
            // With 2500 bytes in chunks of 1000, packet 2 starts at 2000 and only 500 bytes of it
            // are wanted. unOff stays below unLen because unCount is unLen divided by unChunk,
            // rounded up.
            u32 unWant = unLen - unOff < unChunk ? unLen - unOff : unChunk;
            if (tAns.unDataLen < unWant) continue;  // a short packet counts as missing
            memcpy(pucBuf + unOff, tAns.pucData, unWant);
            pbGot[unNo] = true;
            unHave++;
        }
        if (unHave == unCount) break;
        // Counts requests, not repeats, so at most CMD_BURST_RETRY_MAX requests go out for one
        // burst.
        if (unTry + 1 >= CMD_BURST_RETRY_MAX || Client_Aborted(unMedia)) {
            printf("CmdRead(): Burst start command failed!\r");
            return -1;
        }
        // The device repeats everything from the first gap on. If 2 and 4 of 5 are missing,
        // unFirst becomes 2, frames 2, 3 and 4 come again and 3 is dropped as known. The search
        // ends inside the array because unHave is below unCount here.
        unFirst = 0;
        while (pbGot[unFirst]) unFirst++;
        // The device drops a repeat whose pass number is below its count of passes sent, so this
        // number has to grow with each retry.
        unPass++;
    }
    // Tells the device that the kept frames are no longer needed. The data is complete by now, yet
    // a failure here still fails the read.
    u32 punAns[3] = {};
    s32 nRet = Burst_Reset(unMedia, unSubId, unCount, unBurstId, punAns);
    if (nRet != 1) {
        printf("CmdRead(): Burst end command failed!\r");
        return nRet == 0 ? 0 : -1;
    }
    return static_cast<s32>(unLen);
}

// Sends all packets of one burst without waiting for answers, then lets the reset exchange show
// how far the device got. ptPkts comes from CmdWrite with one buffer for each packet, so every
// frame stays built and can be resent as it is.
s32 Burst_Write(CmdPkt *ptPkts, const u8 *pucBuf, u32 unLen, u32 unAddr, u32 unMedia, u32 unKind, u32 unCount,
                u32 unChunk)
{
    const u32 unCmd = unKind == 4 ? 11 : 15;
    const u32 unBurstId = CmdGenPktId();
    // The packet descriptors belong to the caller and still point at these words after the return,
    // so a plain local array would leave them dangling. It is per thread so that two writers do
    // not share it.
    static thread_local u32 punPara[CMD_BURST_PKT_MAX][3];
    for (u32 i = 0; i < unCount; i++) {
        u32 unOff = i * unChunk;
        u32 unSize = unLen - unOff < unChunk ? unLen - unOff : unChunk;
        punPara[i][0] = unAddr + unOff;
        punPara[i][1] = unSize;
        punPara[i][2] = unCount | (i << 16);
        CmdPkt &tPkt = ptPkts[i];
        tPkt.unMedia = unMedia;
        tPkt.nIdMode = 2;
        tPkt.unPktId = unBurstId;
        tPkt.unCmdId = unCmd;
        tPkt.punPara = punPara[i];
        tPkt.nParaNum = 3;
        tPkt.pucData = const_cast<u8 *>(pucBuf + unOff);
        tPkt.unDataLen = unSize;
        tPkt.nCopy = 1;
        if (CmdGenPkt(&tPkt) != 0) {
            printf("CmdWrite(): Packet generation failed!\r");
            return -1;
        }
        if (CmdXferPkt(&tPkt, nullptr) != 0) {
            printf("CmdWrite(): Packet tx failed!\r");
            return -1;
        }
    }
    // Repeats until the device reports all packets. If it answers 3 for a burst of 8, packets 3 to
    // 7 go out again and the reset is asked anew. The call's deadline ends the loop, because the
    // wait inside Burst_Reset then returns 0.
    for (;;) {
        u32 punAns[3] = {};
        s32 nRet = Burst_Reset(unMedia, unCmd, unCount, unBurstId, punAns);
        if (nRet != 1) {
            printf("CmdWrite(): Burst end command failed!\r");
            return nRet == 0 ? 0 : -1;
        }
        if (punAns[0] == unCmd && punAns[1] == unCount && punAns[2] == unBurstId) break;
        // A position outside the burst cannot be resumed from, so everything is sent again from
        // packet 0.
        u32 unFrom = punAns[1] < unCount ? punAns[1] : 0;
        for (u32 i = unFrom; i < unCount; i++) {
            if (CmdXferPkt(&ptPkts[i], nullptr) != 0) {
                printf("CmdWrite(): Re-burst tx failed!\r");
                return -1;
            }
        }
    }
    return static_cast<s32>(unLen);
}

}  // namespace

// Uses bursts while three or more chunks remain and single requests for the rest. Returns the
// length read, 0 when a wait ended, or -1; a length of 0 also returns 0. One deadline covers all
// bursts and single requests of the call.
s32 CmdRead(u8 *pucBuf, u32 unLen, u32 unAddr, u32 unMedia, u32 unKind)
{
    if (pucBuf == nullptr) {
        printf("CmdRead(): Input pucBuf empty!\r");
        return -1;
    }
    Client_Call tCall(unMedia);
    u32 unChunk = GetMaxDatSize(unMedia) - 12;
    if (unChunk == 0) {
        printf("Error: Max packet data size for media type %d is zero!\r\n", static_cast<s32>(unMedia));
        return -1;
    }
    u32 unDone = 0;
    // 3500 bytes in chunks of 1000 make 4 chunks and go as one burst; 2000 bytes make 2 and go as
    // single requests.
    while (Chunks(unLen - unDone, unChunk) >= 3) {
        u32 unCount = Chunks(unLen - unDone, unChunk);
        if (unCount > CMD_BURST_PKT_MAX) unCount = CMD_BURST_PKT_MAX;
        // The last chunk may be partial, so the span is capped by what is left: 4 chunks of 1000
        // for 3500 bytes span 3500, not 4000.
        u32 unSpan = unCount * unChunk < unLen - unDone ? unCount * unChunk : unLen - unDone;
        s32 nRet = Burst_Read(pucBuf + unDone, unSpan, unAddr + unDone, unMedia, unKind, unCount, unChunk);
        if (nRet <= 0) return nRet;
        unDone += unSpan;
    }
    if (unDone < unLen) {
        s32 nRet = Single_Read(pucBuf + unDone, unLen - unDone, unAddr + unDone, unMedia, unKind);
        if (nRet <= 0) return nRet;
        unDone += static_cast<u32>(nRet);
    }
    return static_cast<s32>(unDone);
}

// Splits the data as CmdRead does. After a failure the device may hold part of the data, since
// finished bursts are not undone and the return value does not tell how many there were.
s32 CmdWrite(const u8 *pucBuf, u32 unLen, u32 unAddr, u32 unMedia, u32 unKind)
{
    if (pucBuf == nullptr) {
        printf("CmdWrite(): Input pucBuf empty!\r");
        return -1;
    }
    Client_Call tCall(unMedia);
    u32 unChunk = GetMaxDatSize(unMedia) - 12;
    if (unChunk == 0) {
        printf("Error: Max packet data size for media type %d is zero!\r\n", static_cast<s32>(unMedia));
        return -1;
    }
    u32 unDone = 0;
    if (Chunks(unLen, unChunk) >= 3) {
        CmdPkt ptPkts[CMD_BURST_PKT_MAX] = {};
        for (u32 i = 0; i < CMD_BURST_PKT_MAX; i++) {
            // All buffers are taken before the first packet goes out, without waiting, since a
            // wait while holding some of them could block others that need the pool. If one is
            // missing, those already taken go back. They serve every burst of this call.
            ptPkts[i].ptPktBuf = CmdTryGetPktBuf();
            if (ptPkts[i].ptPktBuf == nullptr) {
                printf("%s(): Request packet buffer failed!\r\n", "CmdWrite");
                for (u32 k = 0; k < i; k++) CmdFreePktBuf(ptPkts[k].ptPktBuf);
                return -1;
            }
        }
        s32 nRet = 1;
        while (Chunks(unLen - unDone, unChunk) >= 3) {
            u32 unCount = Chunks(unLen - unDone, unChunk);
            if (unCount > CMD_BURST_PKT_MAX) unCount = CMD_BURST_PKT_MAX;
            u32 unSpan = unCount * unChunk < unLen - unDone ? unCount * unChunk : unLen - unDone;
            nRet = Burst_Write(ptPkts, pucBuf + unDone, unSpan, unAddr + unDone, unMedia, unKind, unCount, unChunk);
            if (nRet <= 0) break;
            unDone += unSpan;
        }
        // Comes before the result is tested, so a failed burst returns its buffers too.
        for (auto &tPkt : ptPkts) CmdFreePktBuf(tPkt.ptPktBuf);
        if (nRet <= 0) return nRet;
    }
    if (unDone < unLen) {
        s32 nRet = Single_Write(pucBuf + unDone, unLen - unDone, unAddr + unDone, unMedia, unKind);
        if (nRet <= 0) return nRet;
        unDone += static_cast<u32>(nRet);
    }
    return static_cast<s32>(unDone);
}

// Fetches up to unLen bytes into pucBuf with a single exchange and returns how many came, which
// may be fewer; a caller who wants more has to call again.
s32 CmdPrint(u8 *pucBuf, u32 unLen, u32 unMedia)
{
    if (pucBuf == nullptr) {
        printf("CmdPrint(): Input buffer empty!\r");
        return -1;
    }
    Client_Call tCall(unMedia);
    u32 unMax = GetMaxDatSize(unMedia);
    if (unMax <= 4) {
        printf("Error: max packet data size for media type %d is zero!\r\n", static_cast<s32>(unMedia));
        return -1;
    }
    // One parameter word precedes the text in the answer, hence the 4. The same figure is the copy
    // limit, so a longer answer cannot run past pucBuf.
    u32 unWant = unLen < unMax - 4 ? unLen : unMax - 4;
    u32 punReq[1] = {unWant};
    u32 punAck[1] = {};
    CmdPkt tReq = Request(unMedia, 10001, punReq, 1, nullptr, 0);
    CmdPkt tAck = Expect(unMedia, 10002, punAck, 1, pucBuf, unWant);
    s32 nRet = CmdSend1Pkt(&tReq, &tAck);
    if (nRet != 1) {
        printf("CmdPrint(): Single packet tx failed!\r");
        return nRet == 0 ? 0 : -1;
    }
    return static_cast<s32>(tAck.unDataLen);
}

// Sends the text in pieces, each behind a word with its length, and waits for an answer to each
// before the next, which keeps the text in order.
s32 CmdKeyin(const u8 *pucText, u32 unLen, u32 unMedia)
{
    if (pucText == nullptr) {
        printf("CmdKeyin(): Input pucBuf empty!\r");
        return -1;
    }
    Client_Call tCall(unMedia);
    u32 unMax = GetMaxDatSize(unMedia) - 4;
    u32 unDone = 0;
    while (unDone < unLen) {
        u32 unPiece = unLen - unDone < unMax ? unLen - unDone : unMax;
        u32 punReq[1] = {unPiece};
        u32 punAck[1] = {};
        CmdPkt tReq = Request(unMedia, 10003, punReq, 1, pucText + unDone, unPiece);
        CmdPkt tAck = Expect(unMedia, 10004, punAck, 1, nullptr, 0);
        s32 nRet = CmdSend1Pkt(&tReq, &tAck);
        if (nRet != 1) {
            printf("CmdKeyin(): Single packet tx failed!\r");
            // When a wait ends, the bytes already acknowledged are returned, so the caller can go
            // on from there. A failure gives -1 even if some pieces were taken.
            return nRet == 0 ? static_cast<s32>(unDone) : -1;
        }
        unDone += unPiece;
    }
    return static_cast<s32>(unDone);
}

// Sends pucData and stores what comes back in pucBuf. The two are not compared here; that is left
// to the caller.
s32 CmdSync(const u8 *pucData, u8 *pucBuf, u32 unLen, u32 unMedia)
{
    if (pucData == nullptr || pucBuf == nullptr) {
        printf("CmdSync(): Input buffer empty!\r");
        return -1;
    }
    Client_Call tCall(unMedia);
    u32 unMax = GetMaxDatSize(unMedia);
    u32 unDone = 0;
    while (unDone < unLen) {
        u32 unPiece = unLen - unDone < unMax ? unLen - unDone : unMax;
        CmdPkt tReq = Request(unMedia, 5, nullptr, 0, pucData + unDone, unPiece);
        // The capacity is all that remains of pucBuf, and progress follows the echo, not the piece
        // sent. If 100 bytes go out and 60 come back, the next piece starts at 60.
        CmdPkt tAck = Expect(unMedia, 6, nullptr, 0, pucBuf + unDone, unLen - unDone);
        s32 nRet = CmdSend1Pkt(&tReq, &tAck);
        if (nRet != 1) {
            printf("CmdSync(): Single packet tx failed!\r");
            return nRet == 0 ? 0 : -1;
        }
        if (tAck.unDataLen == 0) break;  // an empty echo would repeat for ever
        unDone += tAck.unDataLen;
    }
    return static_cast<s32>(unDone);
}

// Returns the first word of the answer. With unC equal to 0 nothing is sent and 0 is returned. A
// wait that ended is reported as -1 here, unlike in the calls that return 0 for it.
s32 CmdFPGACfg(u32 unA, u32 unB, u32 unC, u32 unMedia)
{
    if (unC == 0) return 0;
    Client_Call tCall(unMedia);
    u32 punReq[3] = {unA, unB, unC};
    u32 punAck[3] = {};
    CmdPkt tReq = Request(unMedia, 25, punReq, 3, nullptr, 0);
    CmdPkt tAck = Expect(unMedia, 26, punAck, 3, nullptr, 0);
    if (CmdSend1Pkt(&tReq, &tAck) != 1) {
        printf("CmdFPGAConfigure(): Single packet tx failed!\r");
        return -1;
    }
    return static_cast<s32>(punAck[0]);
}

// With a word other than 0 the result is that of a normal exchange: 1 answered, 0 wait ended, -1
// failed. With 0 a result of 1 only means that the packet was sent.
s32 CmdReset(u32 unWord, u32 unMedia)
{
    Client_Call tCall(unMedia);
    u32 punReq[1] = {unWord};
    CmdPkt tReq = Request(unMedia, 27, punReq, 1, nullptr, 0);
    if (unWord != 0) {
        u32 punAck[2] = {};
        CmdPkt tAck = Expect(unMedia, 28, punAck, 2, nullptr, 0);
        s32 nRet = CmdSend1Pkt(&tReq, &tAck);
        if (nRet < 0) {
            printf("CmdReset(): Single packet tx failed!\r");
            return -1;
        }
        return nRet;
    }
    // The device does not answer a reset of 0: send it and do not wait.
    tReq.ptPktBuf = CmdGetPktBuf();
    if (tReq.ptPktBuf == nullptr) {
        printf("CmdReset(): Request packet buffer failed!\r");
        return -1;
    }
    s32 nResult = 1;
    if (CmdGenPkt(&tReq) != 0) {
        printf("CmdReset(): Generate packet failed!\r");
        nResult = -1;
    } else if (CmdXferPkt(&tReq, nullptr) != 0) {
        printf("CmdReset(): Issue packet failed!\r");
        nResult = -1;
    }
    CmdFreePktBuf(tReq.ptPktBuf);
    return nResult;
}

// ptAck->unLen is the caller's capacity on entry and the received length after a result of 1; on
// failure it keeps its old value. Other results of the exchange are passed on, so 0 means that the
// wait ended.
s32 CmdPrivateData(const CmdPrivText *ptText, CmdPrivText *ptAck, u32 unMedia)
{
    if (ptText == nullptr || ptAck == nullptr || ptText->unLen == 0) {
        printf("CmdStringTest(): Input buffer empty!\r");
        return -1;
    }
    if (ptText->unLen > GetMaxDatSize(unMedia)) {
        printf("Error: max packet data size for media type %d \r\n", static_cast<s32>(unMedia));
        return -1;
    }
    Client_Call tCall(unMedia);
    // The capacity is a claim by the caller, so it is also capped by CMD_PRIV_TEXT_MAX.
    u32 unCap = ptAck->unLen < CMD_PRIV_TEXT_MAX ? ptAck->unLen : CMD_PRIV_TEXT_MAX;
    CmdPkt tReq = Request(unMedia, 1002, nullptr, 0, ptText->pucText, ptText->unLen);
    CmdPkt tAck = Expect(unMedia, 1003, nullptr, 0, ptAck->pucText, unCap);
    s32 nRet = CmdSend1Pkt(&tReq, &tAck);
    if (nRet != 1) {
        printf("CmdPrivateData failed ! ret = %d ", nRet);
        return nRet;
    }
    ptAck->unLen = tAck.unDataLen;
    return 1;
}

// Only builds the packet in the caller's buffer. Sending it and giving the buffer back stay with
// the caller, and the id is fixed at 0 instead of being drawn.
s32 CmdGenAckNotReadyPkt(u32 unMedia, CmdPktBuf *ptPktBuf)
{
    if (ptPktBuf == nullptr) {
        printf("CmdGenGiveMeAckPkt(): Input ptCmdPktBuf empty!\r");
        return -1;
    }
    CmdPkt tPkt = {};
    tPkt.unMedia = unMedia;
    tPkt.nIdMode = 2;
    tPkt.unPktId = 0;
    tPkt.unCmdId = 0xFFFFFFFDu;
    tPkt.ptPktBuf = ptPktBuf;
    if (CmdGenPkt(&tPkt) != 0) {
        printf("CmdGenGiveMeAckPkt(): Generate packet failed!\r");
        return -1;
    }
    return 1;
}

namespace {

// Status words of a file answer. 0 is not among them because File_Exchange asks again on it and
// does not hand it to its callers.
constexpr u32 k_fileStatusOk = 1;
constexpr u32 k_fileStatusEnd = 2;
constexpr u32 k_fileStatusFail = 0xFFFFFFFFu;

// One file-service exchange (request 23 with four words, answer 24 with four): re-requested with
// the same packet id while the answer's status is 0 or its first word not the expected one,
// until the call's deadline. 1 with the answer in punAns (data copied into pucAns, its length in
// *punAnsLen), or -1 with the call's message.
s32 File_Exchange(const char *pcCall, CmdFileDesc *ptDesc, u32 punReq[4], const u8 *pucData, u32 unLen,
                  u32 punAns[4], u8 *pucAns, u32 unAnsCap, u32 *punAnsLen)
{
    CmdPkt tReq = Request(ptDesc->unMedia, CMD_FILE_CMD_ID, punReq, 4, pucData, unLen);
    for (;;) {
        if (Client_Aborted(ptDesc->unMedia)) {
            printf("%s(): Cmd packet tx failed!\r\n", pcCall);
            return -1;
        }
        // Cleared for every round, so that words of the previous answer cannot be taken for the
        // new one.
        memset(punAns, 0, 4 * sizeof(u32));
        CmdPkt tAck = Expect(ptDesc->unMedia, CMD_FILE_ACK_ID, punAns, 4, pucAns, unAnsCap);
        if (pucAns == nullptr) tAck.nCopy = 0;
        if (CmdSend1Pkt(&tReq, &tAck) != 1) {
            printf("%s(): Cmd packet tx failed!\r\n", pcCall);
            return -1;
        }
        // Set after the first exchange, when tReq holds the id that was drawn for it. From here on
        // each round rebuilds the packet under that id.
        tReq.nIdMode = 2;
        // An answer's first word is the request's plus one: open directory 1 gives 2, read file 7
        // gives 8.
        if (punAns[0] != punReq[0] + 1) {
            printf("%s(): Unexpected ack, id %d!\r\n", pcCall, static_cast<s32>(punAns[0]));
            continue;
        }
        // Any other status ends the exchange with 1, failure codes included, so each caller has to
        // judge punAns[1] itself.
        if (punAns[1] == 0) continue;
        if (punAnsLen != nullptr) *punAnsLen = pucAns != nullptr ? tAck.unDataLen : 0;
        return 1;
    }
}

// Bounded, so a name field without a terminator is not read past its end. The terminator is not
// counted and so not sent.
u32 Name_Len(const char *pcName) { return static_cast<u32>(strnlen(pcName, CMD_FILE_NAME_MAX)); }

// The window in device memory through which file data passes: CmdReadFile fetches from its start
// and CmdWriteFile fills it before asking for the write.
void Put_Window(u8 pucWin[8], const CmdFileDesc *ptDesc)
{
    Put_U32(pucWin, ptDesc->unBufStart);
    Put_U32(pucWin + 4, ptDesc->unBufEnd);
}

}  // namespace

// Sends the name and, on status 1, prepares the descriptor for CmdReadDir, which then walks the
// entries from index 0. The name must not be empty.
s32 CmdOpenDir(CmdFileDesc *ptDesc)
{
    if (ptDesc == nullptr || ptDesc->pucName[0] == '\0') {
        printf("CmdOpenDir(): Input buffer or directory empty!\r");
        return -1;
    }
    Client_Call tCall(ptDesc->unMedia);
    u32 punReq[4] = {1, ptDesc->unFileId, 0, 0};
    u32 punAns[4];
    if (File_Exchange("CmdOpenDir", ptDesc, punReq, reinterpret_cast<const u8 *>(ptDesc->pucName),
                      Name_Len(ptDesc->pucName), punAns, nullptr, 0, nullptr) != 1)
        return -1;
    if (punAns[1] == k_fileStatusOk) {
        ptDesc->pHandle = ptDesc;  // the client's open marker
        ptDesc->unDirFlag = 1;
        ptDesc->unIndxRd = 0;
        ptDesc->unEof = 0;
        return 1;
    }
    // The device reports a failed open with -1: not an open directory.
    if (punAns[1] == k_fileStatusFail) return -1;
    return 1;
}

// Fetches the entry at unIndxRd and moves the index on by one. The end of the directory also
// returns 1, but with unEof set and ptItem untouched, so callers have to test unEof before they
// use the item.
s32 CmdReadDir(CmdFileDesc *ptDesc, CmdDirItem *ptItem)
{
    if (ptDesc == nullptr || ptItem == nullptr) {
        printf("CmdReadDir(): Input buffer or directory empty!\r");
        return -1;
    }
    Client_Call tCall(ptDesc->unMedia);
    u32 punReq[4] = {3, 0, ptDesc->unIndxRd, 0};
    u32 punAns[4];
    u8 pucItem[64] = {};
    u32 unItemLen = 0;
    if (File_Exchange("CmdReadDir", ptDesc, punReq, nullptr, 0, punAns, pucItem, sizeof(pucItem), &unItemLen) != 1)
        return -1;
    if (punAns[1] == k_fileStatusEnd) {
        ptDesc->unEof = 1;
        return 1;
    }
    if (punAns[1] != k_fileStatusOk) {
        printf("CmdReadDir(): Unknown status: punPara[1]=%d\r\n", static_cast<s32>(punAns[1]));
        return -1;
    }
    // Size, time and date take the first 8 bytes, so an answer of 8 or fewer has no name. An
    // answer of 13 bytes leaves room for a name of 5.
    if (unItemLen <= 8) {
        printf("CmdReadDir(): File name is empty at offset: 0x%x(%d)!\r\n", ptDesc->unIndxRd,
               static_cast<s32>(ptDesc->unIndxRd));
        return -1;
    }
    ptItem->unFileSize = Get_U32(pucItem);
    ptItem->usTime = static_cast<u16>(pucItem[4] | (pucItem[5] << 8));
    ptItem->usDate = static_cast<u16>(pucItem[6] | (pucItem[7] << 8));
    // At most 19 characters, always terminated, whatever the answer holds.
    u32 unName = 0;
    while (unName < CMD_DIR_ITEM_NAME_MAX && 8 + unName < unItemLen && pucItem[8 + unName] != 0) {
        ptItem->pcName[unName] = static_cast<char>(pucItem[8 + unName]);
        unName++;
    }
    ptItem->pcName[unName] = '\0';
    ptItem->unNameLen = unName;
    ptDesc->unIndxRd++;
    return 1;
}

// Resets both file positions to 0, because later reads and writes send their position with each
// request and compare it with the device's. The file size comes from the answer's last word.
s32 CmdOpenFile(CmdFileDesc *ptDesc)
{
    if (ptDesc == nullptr || ptDesc->pucName[0] == '\0') {
        printf("CmdOpenFile(): Input buffer or file empty!\r");
        return -1;
    }
    Client_Call tCall(ptDesc->unMedia);
    u32 punReq[4] = {5, ptDesc->unFileId, ptDesc->ucMode, 0};
    u32 punAns[4];
    if (File_Exchange("CmdOpenFile", ptDesc, punReq, reinterpret_cast<const u8 *>(ptDesc->pucName),
                      Name_Len(ptDesc->pucName), punAns, nullptr, 0, nullptr) != 1)
        return -1;
    if (punAns[1] != k_fileStatusOk) {
        printf("CmdOpenFile(): Unknown status: punPara[1]=%d\r\n", static_cast<s32>(punAns[1]));
        return -1;
    }
    ptDesc->pHandle = ptDesc;
    ptDesc->unDirFlag = 0;
    ptDesc->unFileSize = punAns[3];
    ptDesc->unIndxRd = 0;
    ptDesc->unIndxWr = 0;
    ptDesc->unEof = 0;
    return 1;
}

// Works in pieces of two steps: the device reads from the file into its memory window, then
// CmdRead fetches the bytes from there. *punSize is the wanted length on entry and the finished
// length on return, also after a failure part way. The whole transfer runs under one deadline.
s32 CmdReadFile(CmdFileDesc *ptDesc, u8 *pucBuf, u32 *punSize)
{
    if (ptDesc == nullptr || punSize == nullptr) {
        printf("CmdReadFile(): Input buffer or file empty!\r");
        return -1;
    }
    if (pucBuf == nullptr) {
        printf("CmdReadFile(): Read buffer empty!\r");
        return -1;
    }
    Client_Call tCall(ptDesc->unMedia);
    // A whole multiple of the burst chunk, so full pieces split into full packets. With a chunk of
    // 1000 bytes it is 16,384,000 on media 1 and 8,192,000 on others.
    const u32 unPieceMax = (GetMaxDatSize(ptDesc->unMedia) - 12) * (ptDesc->unMedia == 1 ? 1024 : 512) * 16;
    const u32 unWant = *punSize;
    u32 unDone = 0;
    *punSize = 0;
    while (unDone < unWant) {
        u32 unPiece = unWant - unDone < unPieceMax ? unWant - unDone : unPieceMax;
        u32 punReq[4] = {7, 0, ptDesc->unIndxRd, unPiece};
        u32 punAns[4];
        u8 pucWin[8];
        Put_Window(pucWin, ptDesc);
        u8 pucCount[4] = {};
        u32 unAnsLen = 0;
        if (File_Exchange("CmdReadFile", ptDesc, punReq, pucWin, 8, punAns, pucCount, 4, &unAnsLen) != 1) return -1;
        u32 unGot = Get_U32(pucCount);
        // More than asked would run past the caller's buffer.
        if ((punAns[1] != k_fileStatusOk && punAns[1] != k_fileStatusEnd) || unAnsLen < 4 || unGot > unPiece) {
            printf("CmdReadFile(): Read file failed! %d bytes got.\r\n", static_cast<s32>(unDone));
            return -1;
        }
        // Nothing is fetched for a count of 0, as at the end of the file, where CmdRead would have
        // no work.
        if (unGot > 0 && CmdRead(pucBuf + unDone, unGot, ptDesc->unBufStart, ptDesc->unMedia, 1) != static_cast<s32>(unGot)) {
            printf("CmdReadFile(): Read file failed! %d bytes got.\r\n", static_cast<s32>(unDone));
            return -1;
        }
        ptDesc->unIndxRd += unGot;
        // Both sides have to agree on the position after each piece: from 4096 with 1000 bytes
        // got, the device must report 5096. A mismatch means the data may be from elsewhere in the
        // file, so the piece is not counted.
        if (ptDesc->unIndxRd != punAns[3]) {
            printf("CmdReadFile(): File pointer not matched! 0x%x <> 0x%x\r\n", ptDesc->unIndxRd, punAns[3]);
            return -1;
        }
        unDone += unGot;
        *punSize = unDone;
        // A short piece is the sign for the end of the file. A read that ends exactly there leaves
        // unEof at 0; the next one gets 0 bytes and sets it.
        if (unGot < unPiece) {
            ptDesc->unEof = 1;
            break;
        }
    }
    return 1;
}

// The mirror of CmdReadFile, with the same use of *punSize and one deadline for the whole
// transfer. A piece counts only after the device has confirmed its length and the new position.
s32 CmdWriteFile(CmdFileDesc *ptDesc, const u8 *pucBuf, u32 *punSize)
{
    if (ptDesc == nullptr || punSize == nullptr) {
        printf("CmdWriteFile(): Input buffer or file empty!\r");
        return -1;
    }
    if (pucBuf == nullptr) {
        printf("CmdWriteFile(): Read buffer empty!\r");
        return -1;
    }
    Client_Call tCall(ptDesc->unMedia);
    const u32 unPieceMax = (GetMaxDatSize(ptDesc->unMedia) - 12) * (ptDesc->unMedia == 1 ? 1024 : 512) * 16;
    const u32 unWant = *punSize;
    u32 unDone = 0;
    *punSize = 0;
    while (unDone < unWant) {
        u32 unPiece = unWant - unDone < unPieceMax ? unWant - unDone : unPieceMax;
        // The data has to be in the window before request 9 goes out, since that request carries
        // only the window, the position and the length.
        if (CmdWrite(pucBuf + unDone, unPiece, ptDesc->unBufStart, ptDesc->unMedia, 1) != static_cast<s32>(unPiece)) {
            printf("CmdWriteFile(): Write data to buffer failed @0x%x!\r\n", ptDesc->unBufStart);
            return -1;
        }
        u32 punReq[4] = {9, 0, ptDesc->unIndxWr, unPiece};
        u32 punAns[4];
        u8 pucWin[8];
        Put_Window(pucWin, ptDesc);
        u8 pucCount[4] = {};
        u32 unAnsLen = 0;
        if (File_Exchange("CmdWriteFile", ptDesc, punReq, pucWin, 8, punAns, pucCount, 4, &unAnsLen) != 1) return -1;
        if (punAns[1] != k_fileStatusOk || unAnsLen < 4) {
            printf("CmdWriteFile(): Write file failed! %d bytes written.\r\n", static_cast<s32>(unDone));
            return -1;
        }
        u32 unPut = Get_U32(pucCount);
        // A partial write is treated as a failure and not continued; unIndxWr then still holds the
        // position before this piece.
        if (unPut != unPiece) {
            printf("CmdWriteFile(): Write size mismatched! 0x%x <> 0x%x\r\n", unPut, unPiece);
            return -1;
        }
        ptDesc->unIndxWr += unPut;
        if (ptDesc->unIndxWr != punAns[3]) {
            printf("CmdWriteFile(): Write pointer mismatched! 0x%x <> 0x%x\r\n", ptDesc->unIndxWr, punAns[3]);
            return -1;
        }
        unDone += unPut;
        *punSize = unDone;
    }
    return 1;
}

// Serves directories as well as files. Returns 1 only when the device confirms the close with
// status 1.
s32 CmdCloseFile(CmdFileDesc *ptDesc)
{
    if (ptDesc == nullptr) return -1;
    u32 unName = Name_Len(ptDesc->pucName);
    // The four parameter words take 16 bytes of the packet and the name has to fit into the rest.
    u32 unMax = GetMaxDatSize(ptDesc->unMedia) - 16;
    if (unName > unMax) {
        printf("CmdCloseFile(): File name is too long! %d<>%d(Max)\r\n", static_cast<s32>(unName), static_cast<s32>(unMax));
        return -1;
    }
    Client_Call tCall(ptDesc->unMedia);
    u32 punReq[4] = {11, 0, 0, 0};
    u32 punAns[4];
    if (File_Exchange("CmdCloseFile", ptDesc, punReq, reinterpret_cast<const u8 *>(ptDesc->pucName), unName, punAns,
                      nullptr, 0, nullptr) != 1)
        return -1;
    // Once the device has answered, the descriptor counts as closed whatever the status. If the
    // exchange itself failed, the open marker stays.
    ptDesc->pHandle = nullptr;
    if (punAns[1] == k_fileStatusOk) return 1;
    return -1;
}

// Opens the directory, reads it entry by entry into a linked list in the device's order, and
// closes it. On success the caller owns the list and frees it with CmdFreeDirItems; an empty
// directory gives 1 with a null list. On failure the list is null and *ppcMsg, if wanted, tells
// which step failed.
s32 CmdGetDirItems(u32 unMedia, const char *pcDir, CmdDirItem **pptList, const char **ppcMsg)
{
    const char *pcFail = nullptr;
    // The messages are string literals, so the pointer handed out stays valid and must not be
    // freed.
    auto Fail = [&](const char *pcMsg) {
        pcFail = pcMsg;
        printf("%s\r\n", pcMsg);
        if (ppcMsg != nullptr) *ppcMsg = pcMsg;
        return -1;
    };
    if (ppcMsg != nullptr) *ppcMsg = nullptr;
    if (pptList == nullptr) return Fail("CmdGetDirItems(): Input buffer empty!");
    *pptList = nullptr;
    Client_Call tCall(unMedia);
    CmdFileDesc tDesc = {};
    CmdClrFileDescriptor(&tDesc);
    tDesc.unMedia = unMedia;
    const char *pcName = pcDir != nullptr ? pcDir : "";
    while (*pcName == ' ' || *pcName == '\t') pcName++;
    u32 unName = 0;
    // The name ends at a line break or after CMD_DIR_ITEM_NAME_MAX characters; a longer one is
    // cut, not refused.
    while (unName < CMD_DIR_ITEM_NAME_MAX && pcName[unName] != '\0' && pcName[unName] != '\r' && pcName[unName] != '\n') {
        tDesc.pucName[unName] = pcName[unName];
        unName++;
    }
    tDesc.pucName[unName] = '\0';
    if (unName == 0) return Fail("CmdGetDirItems(): Input directory empty!");
    if (CmdOpenDir(&tDesc) != 1) return Fail("CmdGetDirItems(): Open directory failed!");

    CmdDirItem *ptTail = nullptr;
    for (;;) {
        auto *ptNode = static_cast<CmdDirItem *>(Mem_OS_Malloc(sizeof(CmdDirItem)));
        // The order of the tests matters: CmdReadDir is reached only with a node to fill and with
        // time left. Any failure drops the entries collected so far, so callers do not get a
        // partial list.
        if (ptNode == nullptr || Client_Aborted(unMedia) || CmdReadDir(&tDesc, ptNode) != 1) {
            Mem_OS_Free(&ptNode);
            CmdFreeDirItems(pptList);
            CmdCloseFile(&tDesc);
            return Fail("CmdGetDirItems(): Read directory item failed!");
        }
        if (tDesc.unEof != 0) {
            Mem_OS_Free(&ptNode);  // the end of the directory filled no item
            break;
        }
        // New nodes go to the tail; the first one becomes the head that the caller receives.
        ptNode->ptPrev = ptTail;
        if (ptTail != nullptr) ptTail->ptNext = ptNode;
        else *pptList = ptNode;
        ptTail = ptNode;
    }
    CmdCloseFile(&tDesc);
    (void)pcFail;
    return 1;
}

// The next pointer is read before the node is freed, as it lies inside the node. The caller's
// pointer ends up null, so a second call finds an empty list.
void CmdFreeDirItems(CmdDirItem **pptList)
{
    if (pptList == nullptr) return;
    CmdDirItem *ptNode = *pptList;
    while (ptNode != nullptr) {
        CmdDirItem *ptNext = ptNode->ptNext;
        Mem_OS_Free(&ptNode);
        ptNode = ptNext;
    }
    *pptList = nullptr;
}
