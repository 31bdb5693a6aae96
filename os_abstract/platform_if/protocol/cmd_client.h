#pragma once
// The PC tool's side of the packet protocol: request/answer exchanges, memory and register
// transfers (single packets or bursts), print, key input, sync, FPGA configuration, reset,
// private data and a file client with a directory listing.
//
// Binding: CmdClientSetLink gives the client a host-role link (EthHostOpen); unbound, Ethernet
// sends fail and the serial media moves nothing. Each client call arms a wall-clock deadline
// (default 10 s) that sets the media's user-abort flag, which ends every wait of the call.
// A peer starts with CmdSync: packet ids restart at 0 in every process and would meet the
// device's repeat history. Device and host role share the process-wide packet globals: never
// both in one process.
#include "cmd_fifo.h"
#include "cmd_file.h"
#include "cmd_pkt.h"

constexpr u32 CMD_DIR_ITEM_NAME_MAX = 19;
constexpr u32 CMD_PRIV_TEXT_MAX = 1024;
constexpr u32 CMD_RESEND_MAX = 11;
constexpr u32 CMD_BURST_PKT_MAX = 8;
constexpr u32 CMD_BURST_RETRY_MAX = 100;

// One entry of a directory listing.
typedef struct CmdDirItem CmdDirItem;
struct CmdDirItem {
    u32 unFileSize;
    u16 usTime;  // seconds / 2 in bits 0-4, minutes 5-10, hours 11-15
    u16 usDate;  // day 0-4, month 5-8, years since 1900 (low 7 bits) 9-15
    char pcName[CMD_DIR_ITEM_NAME_MAX + 1];
    u32 unNameLen;
    CmdDirItem *ptNext;
    CmdDirItem *ptPrev;
};

// A private text or its answer: the length word, then the text.
typedef struct CmdPrivText {
    u32 unLen;
    u8 pucText[CMD_PRIV_TEXT_MAX];
} CmdPrivText;

// Binds the client to a link (none: unbind).
void CmdClientSetLink(pcap_t *ptLink);
// Poll interval of later host-role opens and the deadline of each client call, in ms.
void CmdClientSetTimes(s32 nPollMs, s32 nDeadlineMs);

s32 CmdSend1Pkt(CmdPkt *ptReq, CmdPkt *ptAck);
s32 CmdGetAck(CmdPkt *ptAck, s32 nMode);
s32 CmdRead(u8 *pucBuf, u32 unLen, u32 unAddr, u32 unMedia, u32 unKind);
s32 CmdWrite(const u8 *pucBuf, u32 unLen, u32 unAddr, u32 unMedia, u32 unKind);
s32 CmdPrint(u8 *pucBuf, u32 unLen, u32 unMedia);
s32 CmdKeyin(const u8 *pucText, u32 unLen, u32 unMedia);
s32 CmdSync(const u8 *pucData, u8 *pucBuf, u32 unLen, u32 unMedia);
s32 CmdFPGACfg(u32 unA, u32 unB, u32 unC, u32 unMedia);
s32 CmdReset(u32 unWord, u32 unMedia);
s32 CmdPrivateData(const CmdPrivText *ptText, CmdPrivText *ptAck, u32 unMedia);
s32 CmdGenAckNotReadyPkt(u32 unMedia, CmdPktBuf *ptPktBuf);

s32 CmdOpenDir(CmdFileDesc *ptDesc);
s32 CmdReadDir(CmdFileDesc *ptDesc, CmdDirItem *ptItem);
s32 CmdOpenFile(CmdFileDesc *ptDesc);
s32 CmdReadFile(CmdFileDesc *ptDesc, u8 *pucBuf, u32 *punSize);
s32 CmdWriteFile(CmdFileDesc *ptDesc, const u8 *pucBuf, u32 *punSize);
s32 CmdCloseFile(CmdFileDesc *ptDesc);
// Lists a directory of the device into *pptList (the caller frees it with CmdFreeDirItems);
// *ppcMsg receives the failure message, if any.
s32 CmdGetDirItems(u32 unMedia, const char *pcDir, CmdDirItem **pptList, const char **ppcMsg);
void CmdFreeDirItems(CmdDirItem **pptList);
