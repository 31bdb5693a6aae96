/*
 * Ring buffers over arrays supplied by the caller, in two flavours: received-frame entries held by
 * value and bare packet pointers. Each push writes the slot at the write index and then lets
 * Fifo_Pushed move the index, count and flags; each pop reads the slot before Fifo_Popped does the
 * same for the read side. CmdSwFifoInit must run first, since the other calls take the flags and
 * indices as they find them. The bookkeeping is plain fields without a lock, so pushes and pops on
 * one FIFO must not overlap.
 */
#include "cmd_fifo.h"

#include <cstdio>

namespace {

// Advances the write side after an entry was stored at the write index.
void Fifo_Pushed(CmdSwFifo *ptFifo)
{
    // The count stops at the depth, so further pushes into a full FIFO cannot raise it beyond the
    // number of slots.
    ptFifo->unValidCnt = ptFifo->unValidCnt + 1 < ptFifo->unDepth ? ptFifo->unValidCnt + 1 : ptFifo->unDepth;
    ptFifo->unWrIdx = ptFifo->unWrIdx + 1 >= ptFifo->unDepth ? 0 : ptFifo->unWrIdx + 1;
    // With depth 4 the high mark is 3, so the third push sets the flag while one slot is still
    // unused.
    if (ptFifo->unValidCnt >= ptFifo->unHighMark) ptFifo->ucFull = 1;
    if (ptFifo->unValidCnt > ptFifo->unLowMark) ptFifo->ucEmpty = 0;
}

// Advances the read side after the entry at the read index was taken.
void Fifo_Popped(CmdSwFifo *ptFifo)
{
    // The count is unsigned; without this guard a pop at zero would wrap it to a huge value.
    if (ptFifo->unValidCnt > 0) ptFifo->unValidCnt--;
    ptFifo->unRdIdx = ptFifo->unRdIdx + 1 >= ptFifo->unDepth ? 0 : ptFifo->unRdIdx + 1;
    if (ptFifo->unValidCnt < ptFifo->unHighMark) ptFifo->ucFull = 0;
    if (ptFifo->unValidCnt <= ptFifo->unLowMark) ptFifo->ucEmpty = 1;
}

}  // namespace

s32 CmdSwFifoInit(CmdSwFifo *ptFifo, void *pEntries, u32 unDepth)
{
    if (ptFifo == nullptr || pEntries == nullptr) {
        printf("CmdSwFifoInit(): Input buffer empty!\r");
        return -1;
    }
    if (unDepth == 0) {
        printf("CmdSwFifoInit(): Fifo depth error!\r");
        return -2;
    }
    ptFifo->pEntries = pEntries;
    // These pointers are the receive-frame functions for every FIFO, so one that holds packet
    // references has to be used through CmdPktBufPush and CmdPktBufPop directly.
    ptFifo->Push = CmdRxBufPush;
    ptFifo->Pop = CmdRxBufPop;
    ptFifo->unDepth = unDepth;
    ptFifo->unValidCnt = 0;
    ptFifo->unWrIdx = 0;
    ptFifo->unRdIdx = 0;
    ptFifo->unLowMark = 0;
    ptFifo->unHighMark = unDepth - 1;
    ptFifo->ucFull = 0;
    ptFifo->ucEmpty = 1;
    return 1;
}

s32 CmdRxBufPushOrig(CmdRxBuf *ptRxBuf, CmdSwFifo *ptRxFifo, s32 nIntFlag)
{
    (void)nIntFlag;  // the interrupt variant differs in nothing here
    if (ptRxBuf == nullptr) {
        printf("CmdRxBufPush(): Input ptRxBuf empty!\r");
        return -1;
    }
    if (ptRxFifo == nullptr || ptRxFifo->pEntries == nullptr || ptRxFifo->unDepth == 0) {
        printf("CmdRxBufPush(): Input ptRxFifo empty!\r");
        return -2;
    }
    if (ptRxFifo->ucFull != 0) {
        printf("CmdRxBufPush(): Rx fifo overflow!\r");
        printf("                Valid count=%d.\r\n", static_cast<s32>(ptRxFifo->unValidCnt));
    }
    static_cast<CmdRxBuf *>(ptRxFifo->pEntries)[ptRxFifo->unWrIdx] = *ptRxBuf;
    Fifo_Pushed(ptRxFifo);
    return 1;
}

s32 CmdRxBufPush(CmdRxBuf *ptRxBuf, CmdSwFifo *ptRxFifo) { return CmdRxBufPushOrig(ptRxBuf, ptRxFifo, 1); }
s32 CmdRxBufPushNoInt(CmdRxBuf *ptRxBuf, CmdSwFifo *ptRxFifo) { return CmdRxBufPushOrig(ptRxBuf, ptRxFifo, 0); }

CmdRxBuf *CmdRxBufPop(CmdSwFifo *ptRxFifo)
{
    if (ptRxFifo == nullptr || ptRxFifo->pEntries == nullptr || ptRxFifo->unDepth == 0) {
        printf("CmdRxBufPop(): Input ptRxFifo empty!\r");
        return nullptr;
    }
    if (ptRxFifo->ucEmpty != 0) return nullptr;
    // The address is taken before the read index moves on; the caller gets a pointer into the
    // entry array, not a copy.
    CmdRxBuf *ptEntry = &static_cast<CmdRxBuf *>(ptRxFifo->pEntries)[ptRxFifo->unRdIdx];
    Fifo_Popped(ptRxFifo);
    return ptEntry;
}

s32 CmdPktBufPush(void *pPkt, CmdSwFifo *ptTxFifo)
{
    if (pPkt == nullptr) {
        printf("CmdPktBufPush(): Input packet buffer empty!\r");
        return -1;
    }
    if (ptTxFifo == nullptr || ptTxFifo->pEntries == nullptr || ptTxFifo->unDepth == 0) {
        printf("CmdPktBufPush(): Input tx fifo empty!\r");
        return -2;
    }
    if (ptTxFifo->ucFull != 0) {
        printf("CmdPktBufPush(): Tx fifo overflow!\r");
        printf("                 Valid count=%d.\r\n", static_cast<s32>(ptTxFifo->unValidCnt));
    }
    static_cast<void **>(ptTxFifo->pEntries)[ptTxFifo->unWrIdx] = pPkt;
    Fifo_Pushed(ptTxFifo);
    return 1;
}

void *CmdPktBufPop(CmdSwFifo *ptTxFifo)
{
    if (ptTxFifo == nullptr || ptTxFifo->pEntries == nullptr || ptTxFifo->unDepth == 0) {
        printf("CmdPktBufPop(): Input tx fifo empty!\r");
        return nullptr;
    }
    if (ptTxFifo->ucEmpty != 0) return nullptr;
    void *pPkt = static_cast<void **>(ptTxFifo->pEntries)[ptTxFifo->unRdIdx];
    Fifo_Popped(ptTxFifo);
    return pPkt;
}
