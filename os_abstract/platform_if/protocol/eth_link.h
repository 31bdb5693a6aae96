#pragma once
// The raw-Ethernet link over libpcap. The device role opens the first "eth" (or "usb") interface;
// the host role (the PC tool's side, used by the host-side client) opens a named interface with
// the two MAC addresses swapped. One link mutex serialises every libpcap call on the open handle
// (sends from notify threads, receives from the dispatcher and the drain thread, close), and a
// call on a handle that is no longer the open one is refused without reaching libpcap.
// The device role's capture takes only frames to the device MAC with EtherType 0x888E, and a
// drain thread keeps it empty while the dispatcher works: received frames wait in the link's
// queue. Frames the capture had to drop are reported with their count.
#include <pcap/pcap.h>

#include "cmd_fifo.h"
#include "cmd_pkt.h"

constexpr u32 ETH_MAC_LEN = 6;
constexpr s32 ETH_FIFO_DEPTH = 20;
constexpr s32 ETH_MAX_PORTS = 100;
constexpr s32 ETH_XFER_MIN = 14;
constexpr s32 ETH_XFER_MAX = 1518;
constexpr s32 ETH_MIN_FRAME = 64;
constexpr u32 ETH_PROTO_TYPE = 0x888E;  // the EtherType of the type word
// The device role's receive queue: a read burst's 8 frames many times over (frames past it wait
// in the capture's buffer).
constexpr u32 ETH_RX_QUEUE_FRAMES = 128;
constexpr s32 ETH_CAPTURE_BUFFER_BYTES = 2 << 20;
constexpr s32 ETH_DRAIN_POLL_MS = 100;

extern const u8 gpucSlaveMac[ETH_MAC_LEN];
extern const u8 gpucHostMac[ETH_MAC_LEN];
// Frames are received when sent to gpucSrcMac from gpucDestMac, and sent from gpucSrcMac to
// gpucDestMac: device role source = device MAC; host role source = host MAC.
extern const u8 *gpucSrcMac;
extern const u8 *gpucDestMac;
extern s32 gnCapLen;
extern s32 gnTimeOut;
extern s32 gnEthPortSts;
extern s32 gnPortSelect;
extern s32 gnEthCurId;
extern pcap_if_t *gtpEthAllDevs;
extern pcap_if_t *gtpEthCurDev;
extern s32 gnEthTotalPorts;
extern struct pcap_pkthdr *gpPktHeader;
extern CmdSwFifo gtEthRxFifo;
extern CmdSwFifo gtEthTxFifo;
extern CmdRxBuf gptEthRxBuf[ETH_FIFO_DEPTH];
extern void *gptEthTxBuf[ETH_FIFO_DEPTH];

s32 EthDevOpen(const char *pcKind, pcap_t **pptHandle);
s32 EthPortClose(pcap_t **pptHandle);
s32 EthPortInit(void);
s32 EthPacketXfer(u8 *pucBuf, s32 nSize, pcap_t *ptLink);
s32 CmdXferByEmac(u8 *pucBuf, s32 nSize, pcap_t *ptLink);
// Mode 1: -1 after the fourth empty poll in a row. Other modes: wait for a frame; a libpcap error
// (-1) or the end of a savefile (-2) ends the wait with that result.
s32 EthCapture(s32 nMode, s32 nVerbose, const u8 **ppucPkt, pcap_t *ptLink);
s32 CmdCaptByEmac(const u8 **ppucPkt, s32 *pnLen, s32 nMode, pcap_t *ptLink);
void EthCapt2Fifo(void);
s32 EthXferFromFifo(void);
void EthSetPortNo(s32 nPort);
s32 EthGetPortNo(void);

// Host role: opens interface pcName (promiscuous, immediate delivery, each empty poll waiting at
// most the client's poll interval) with source = host MAC and destination = device MAC.
// 1 on success; -2 without a name; -3 when the interface cannot be opened.
s32 EthHostOpen(const char *pcName, pcap_t **pptHandle);
// Poll interval of the host role's later opens, in milliseconds (default 100).
void EthHostSetPollMs(s32 nMs);
s32 EthHostGetPollMs(void);
