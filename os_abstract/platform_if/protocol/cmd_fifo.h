#pragma once
// Software FIFOs of received frames (entries of a frame pointer and a length) and of packet
// references. Depth d: full after d - 1 entries (the high mark); a push into a full FIFO reports
// the overflow and still stores, overwriting the oldest slot.
#include "cmd_pkt.h"

typedef struct CmdSwFifo CmdSwFifo;
struct CmdSwFifo {
    void *pEntries;  // CmdRxBuf[depth] for receive FIFOs, void *[depth] for packet FIFOs
    s32 (*Push)(CmdRxBuf *ptRxBuf, CmdSwFifo *ptFifo);
    CmdRxBuf *(*Pop)(CmdSwFifo *ptFifo);
    u32 unDepth;
    u32 unValidCnt;
    u32 unWrIdx;
    u32 unRdIdx;
    u32 unLowMark;
    u32 unHighMark;
    u8 ucFull;
    u8 ucEmpty;
};

s32 CmdSwFifoInit(CmdSwFifo *ptFifo, void *pEntries, u32 unDepth);
s32 CmdRxBufPushOrig(CmdRxBuf *ptRxBuf, CmdSwFifo *ptRxFifo, s32 nIntFlag);
s32 CmdRxBufPush(CmdRxBuf *ptRxBuf, CmdSwFifo *ptRxFifo);
s32 CmdRxBufPushNoInt(CmdRxBuf *ptRxBuf, CmdSwFifo *ptRxFifo);
// The entry at the read index (valid until it is pushed over), or none when the FIFO is empty.
CmdRxBuf *CmdRxBufPop(CmdSwFifo *ptRxFifo);
s32 CmdPktBufPush(void *pPkt, CmdSwFifo *ptTxFifo);
void *CmdPktBufPop(CmdSwFifo *ptTxFifo);
