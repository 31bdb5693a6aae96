#pragma once
// Burst transfers on the device: a write burst is a run of unanswered packets into device memory,
// a read burst one request answered by up to 8 frames kept for repeats. One record per media.
#include "cmd_pkt.h"

constexpr u32 CMD_BURST_BUF_NUM = 8;
constexpr u32 CMD_BURST_WR_FPGA = 11;
constexpr u32 CMD_BURST_RD_FPGA = 13;
constexpr u32 CMD_BURST_WR_MEM = 15;
constexpr u32 CMD_BURST_RD_MEM = 17;
constexpr u32 CMD_BURST_RD_REQ = 19;
constexpr u32 CMD_BURST_RESET = 21;

typedef struct CmdBurstRec {
    u32 unBurstId;
    u32 unCmdId;
    u32 unPktNum;
    u32 unCurPkt;   // write: next packet expected; read: packets sent
    u32 unPassCnt;  // read: passes sent; write: packets out of order
    CmdPktBuf *ptPktBuf[CMD_BURST_BUF_NUM];
} CmdBurstRec;

extern CmdBurstRec gtBurstCmds[CMD_MEDIA_NUM];

void CmdBurstRecInit(void);
s32 CmdBurstIsNew(u32 unMedia, u32 unBurstId, u32 unCmdId);
s32 CmdBurstStart(CmdBurstRec *ptRec, u32 unBurstId, u32 unCmdId, u32 unCount);
s32 CmdBurstWriteAck(CmdPkt *ptReq);
s32 CmdBurstReadAck(u32 unSubId, CmdPkt *ptReq, CmdPkt *ptAck, s32 nVerbose, pcap_t *ptLink);
s32 CmdBurstRdRepeat(u32 unMedia, u32 unFirst, CmdBurstRec *ptRec, CmdPkt *ptAck, pcap_t *ptLink);
s32 CmdBurstReset(u32 unMedia, u32 unBurstId, u32 unCmdId);
