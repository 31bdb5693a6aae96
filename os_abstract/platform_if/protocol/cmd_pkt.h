#pragma once
// The PC-tool packet layer: frame layout, the paced four-lane checksum, packet ids and the repeat
// history, the packet-buffer pool, the burst buffer and the CMA bounce buffer.
//
// Frame (little-endian, L = the length word):
//   0-5 destination MAC, 6-11 source MAC, 12-15 type word 0x00008E88 (written by the link),
//   16-19 L = 16 + 4 x parameters + data bytes, 20-23 media, 24-27 packet id, 28-31 command id,
//   32.. parameters, then data up to byte L+15, then 4 checksum bytes at L+16 (lane k at L+16+k).
// Functions return 1 for success and small negative numbers for failures (CmdGenPkt 0 on success).
#include <pcap/pcap.h>

#include <atomic>
#include <cstddef>

#include "isp_uapi.h"
#include "os_types.h"
#include "os_utils.h"

constexpr u32 CMD_PKT_MAX_SIZE = 1008;       // largest frame
constexpr u32 CMD_PKT_MIN_SIZE = 36;         // header, L word, media, id, command id, checksum
constexpr u32 CMD_PKT_HDR_SIZE = 32;         // bytes before the first parameter word
constexpr u32 CMD_PKT_LEN_MIN = 16;          // smallest L
constexpr u32 CMD_PKT_LEN_MAX = 988;         // largest L
constexpr u32 CMD_PKT_BUF_NUM = 20;          // pool size
constexpr u32 CMD_PKT_ID_REC_NUM = 8;        // repeat history depth
constexpr u32 CMD_PKT_ID_MAX = 0xFFFFFFEEu;  // largest generated packet id
constexpr u32 CMD_MEDIA_NUM = 5;             // media values 0..4
constexpr u32 CMD_MEDIA_UART = 0;
constexpr u32 CMD_MEDIA_ETH = 2;
constexpr u32 CMD_BURST_RX_BUF_SIZE = 0x1000000;  // 16 MiB, device addresses 0x3F000000..0x3FFFFFFF
constexpr u32 CMD_XDMA_BUF_SIZE = 1518;
constexpr u32 CMD_RX_BUF_NUM = 20;
constexpr u32 CMD_ETH_TYPE_WORD = 0x00008E88u;

// One pool buffer: the frame, then its busy flag (0 free, 1 taken) and the byte count to send.
typedef struct CmdPktBuf {
    u8 pucPkt[CMD_PKT_MAX_SIZE];
    std::atomic<u8> ucBusy;
    s32 nLen;
    u8 ucSpare[4];
} CmdPktBuf;

static_assert(offsetof(CmdPktBuf, ucBusy) == CMD_PKT_MAX_SIZE, "busy flag right after the frame");

// A request or answer being built or read. nCopy when building: 1 copy pucData into the frame,
// 0 the data already stands in the frame. When extracting: 1 copy into pucData (capacity in
// unDataLen on entry), 0 point pucData into the frame.
typedef struct CmdPkt {
    u32 unMedia;
    s32 nIdMode;  // 1: take a fresh id from the generator when building; else use unPktId
    u32 unCmdId;
    u32 *punPara;
    s32 nParaNum;
    u8 *pucData;
    u32 unDataLen;
    s32 nCopy;
    CmdPktBuf *ptPktBuf;
    u32 unPktId;
    u32 unChkSum;  // the four checksum bytes as one little-endian word
} CmdPkt;

// A received frame and its length (receive records and receive FIFO entries).
typedef struct CmdRxBuf {
    u8 *pucBuf;
    s32 nLen;
} CmdRxBuf;

extern CmdPktBuf gtCmdPktBuf[CMD_PKT_BUF_NUM];
extern u32 gunPktId;
extern u32 gpunPktIdRec[CMD_PKT_ID_REC_NUM];
extern std::atomic<u32> gbUserAbort[CMD_MEDIA_NUM];
extern u8 *gtCmdBurstRxBuf;
extern cma_memb_t cma_memb_xdma;
extern mutex_os_t *cma_mutex;
extern CmdRxBuf gtRxBuf[CMD_RX_BUF_NUM];

s32 CmdIfInit(void);
s32 CmdPktBufInit(void);
s32 CmdIfClose(void);

CmdPktBuf *CmdGetPktBuf(void);
// No wait: the lowest free buffer, or none when every buffer is busy.
CmdPktBuf *CmdTryGetPktBuf(void);
s32 CmdFreePktBuf(CmdPktBuf *ptPktBuf);

s32 CmdPutNBytes(u8 *pucDst, u32 unIndex, u32 unCount, const u8 *pucSrc);
s32 CmdGetNBytes(const u8 *pucSrc, u32 unIndex, u32 unCount, u8 *pucDst);

// The link's pacing wait of unUs microseconds: short waits hold the thread on the monotonic clock
// (a sleep that short would cost the timer slack), longer ones sleep.
void CmdPaceUs(u32 unUs);
u8 ChkSum(const u8 *pucBuf, s32 nLen);
s32 CmdCalChecksum(const u8 *pucBuf, s32 nLen, u8 *pucOut);

u32 CmdGenPktId(void);
s32 CmdSetPktId(u8 *pucPkt, s32 nIdMode, CmdPkt *ptCmdPkt);
s32 CmdGenPkt(CmdPkt *ptCmdPkt);
s32 CmdExtract(const u8 *pucPkt, s32 nLen, CmdPkt *ptCmdPkt);

s32 CmdPktIsNew(u32 unPktId);
void CmdIfClrPktHistory(void);
u32 GetMaxDatSize(u32 unMedia);

// Sends the descriptor's pool buffer. With no link the client's bound link is used (if any).
s32 CmdXferPkt(CmdPkt *ptCmdPkt, pcap_t *ptLink);
// Receives one frame; on Ethernet through the client's bound link (none: the link refuses).
s32 CmdCaptPkt(const u8 **ppucPkt, s32 *pnLen, u32 unMedia, s32 nMode);
s32 CmdXferByUart(const u8 *pucBuf, s32 nLen);
s32 CmdCaptByUart(const u8 **ppucPkt, s32 *pnLen, s32 nMode);

CmdRxBuf *CmdGetRxBuf(void);
u32 CmdReadIntFromBuf(const void *pWord);

// The host role's link, set by CmdClientSetLink (the host-side client); none on the device.
extern pcap_t *gptCmdClientLink;
