#pragma once
// The device side of the PC-tool protocol: the dispatcher that drains the link each pass, the
// memory, register, sync, print, key, reset, FPGA and M3 handlers, the device memory windows and
// the print ring. Every address, length and count comes from an unauthenticated peer: each
// handler checks them against the windows and the frame before touching memory, and a refused
// request gets one printed line and no answer.
#include "cmd_pkt.h"

constexpr u32 CMD_MEM_BURST_BASE = 0x3F000000u;  // the burst buffer's window
constexpr u64 CMD_MEM_ISP_BASE = 0x40000000u;    // ISP-side memory from here, through the bounce buffer
constexpr u32 CMD_PRINT_RING_SIZE = 4096;
constexpr u32 CMD_M3_WORDS = 5;
constexpr u32 CMD_PRIVATE_RX_NUM = 2;
// First answer word of a register read or write that the driver refused (the second holds the
// bytes done before the refusal).
constexpr u32 CMD_ACK_FAILED = 0xFFFFFFFFu;

// Where a device address range lies.
enum CmdMemWin : s32 {
    CMD_MEM_REFUSED = -1,
    CMD_MEM_BURST = 1,  // the burst buffer, at offset address - 0x3F000000
    CMD_MEM_ISP = 2,    // ISP-side memory
};

typedef struct CmdPrintBuf {
    char pcBuf[2 * CMD_PRINT_RING_SIZE];  // used as a ring of 4096 characters
    u32 unCount;
    u32 unRdIdx;
    u32 unWrIdx;
} CmdPrintBuf;

typedef struct CmdM3AckRec {
    u32 punWord[CMD_M3_WORDS];
} CmdM3AckRec;

// A receiver of private text packets (1002): link handle, request, the dispatcher's answer record
// and whether the packet id is new (1) or a repeat (-1) by the repeat history: a repeated text is
// the PC tool's re-send of one it has no answer to, never a command to run again.
typedef s32 (*CmdPrivateRx)(pcap_t *ptLink, CmdPkt *ptReq, CmdPkt *ptAck, s32 nNew);

extern u8 gucScratchBuf[CMD_PKT_MAX_SIZE];
extern CmdM3AckRec gtM3CmdAck;
extern CmdM3AckRec *gptM3CmdAck;
extern CmdPrintBuf gtPrintBuf;
// Ethernet first, Ethernet over USB second; registered by the transports' Initialize.
extern CmdPrivateRx g_cmd_private_eth_process[CMD_PRIVATE_RX_NUM];

// Drains the link: every waiting frame is checked, recorded and answered. 1 when nothing waits.
s32 CmdAckRun(pcap_t *ptLink);
// One received frame (len bytes as captured): the whole handling of CmdAckRun for it. 1 handled
// (answered or not by its command's rules), -1 dropped or refused.
s32 CmdAckFrame(const u8 *pucFrame, s32 nLen, pcap_t *ptLink);

// Which window [addr, addr + len) lies in, in 64 bits: the burst buffer while it exists, or
// ISP-side memory while the bounce buffer exists; nothing below 0x3F000000, nothing that runs
// past its window.
s32 CmdMemRange(u32 unAddr, u64 ulLen);
// Copies len bytes between device memory and a buffer; ISP-side copies are one bounce-buffer load
// each (at most 1518 bytes) under cma_mutex. 1, or -1 when refused or the copy failed (the
// destination then holds nothing stale: an ISP read clears the bounce area first).
s32 CmdMemRead(u32 unAddr, u32 unLen, u8 *pucDst);
s32 CmdMemWrite(u32 unAddr, u32 unLen, const u8 *pucSrc);

// The refusal line of a request: command, address and length, and why.
void CmdAckRefuse(u32 unCmdId, u32 unAddr, u64 ulLen, const char *pcWhy);

s32 CmdPrintAck(s32 nNew, CmdPkt *ptReq, CmdPkt *ptAck, s32 nVerbose, pcap_t *ptLink);
s32 CmdM3Ack(s32 nNew, CmdPkt *ptReq, CmdPkt *ptAck, s32 nVerbose, pcap_t *ptLink);
s32 CmdFPGACfgAck(s32 nNew, CmdPkt *ptReq, CmdPkt *ptAck, s32 nVerbose, pcap_t *ptLink);
s32 CmdResetAck(s32 nNew, CmdPkt *ptReq, CmdPkt *ptAck, s32 nVerbose, pcap_t *ptLink);
s32 M3CmdRun(const u32 *punIn, u32 *punOut);

void CmdIfPrintBufInit(void);
void PrintBufPush(char cChar);
s32 PrintBufPop(char *pcChar);

// Sends an answer from the record in a pool buffer of its own (never waiting for one). The send
// result (0 sent), or -1.
s32 CmdAckXfer(CmdPkt *ptAck, pcap_t *ptLink);
// Data word i of a request (little-endian), 0 past its data.
u32 CmdReqWord(const CmdPkt *ptReq, u32 unIndex);
