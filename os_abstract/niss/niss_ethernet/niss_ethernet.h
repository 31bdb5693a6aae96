#pragma once
// The Ethernet transports: the PC-tool protocol over the raw-Ethernet link. A private text (1002)
// becomes the application's next command line; the application's next acknowledgement becomes its
// answer 1003. Read and Execute run on "APP_NISS_Thread", Write on any acknowledging thread.
#include <atomic>
#include <cstddef>
#include <mutex>

#include "cmd_ack.h"
#include "cmd_pkt.h"
#include "niss.h"

constexpr u32 NISS_ETH_PRIV_SIZE = 992;
constexpr u32 NISS_ETH_ACK_TEXT_MAX = 971;  // a frame's 972 data bytes less the type byte
constexpr u32 NISS_ETH_ACK_ID = 1003;
constexpr u8 NISS_ETH_TEXT_TYPE = 1;

// The answer payload: its length word, then the type byte and the text.
typedef struct {
    u32 unLen;
    u8 pucData[1000 - sizeof(u32)];
} niss_eth_payload_t;

struct niss_ethernet_t {
    explicit niss_ethernet_t(const niss_t &ops) : base(ops) {}
    niss_t base;
    u32 privLen = 0;                         // bytes of the received private data
    u8 privData[NISS_ETH_PRIV_SIZE] = {};    // type byte, then the text
    niss_eth_payload_t ackPayload = {};
    CmdPkt ackPkt = {};
    std::atomic<u8> readReady{0};
    std::atomic<u8> ackPending{0};
    pcap_t *pHandle = nullptr;  // the link's capture handle; none until opened and after Deinitialize
    // The last answer sent, as it went out: a re-sent text (its packet id a repeat) is answered
    // with it again instead of being run again.
    u8 lastAck[CMD_PKT_MAX_SIZE] = {};
    s32 lastAckLen = 0;
    u32 lastAckId = 0;
    // The receiver and Write take it: a text and its answer record change together, and at most
    // one answer goes out per text.
    std::mutex lock;
};
static_assert(offsetof(niss_ethernet_t, base) == 0, "a transport record begins with its niss_t");

extern niss_ethernet_t g_nissEthernet;
extern niss_ethernet_t g_nissEthUsb;

niss_t *Niss_Ethernet_Get_Instance(void);
niss_t *Niss_Ethernet_Usb_Get_Instance(void);
s32 Niss_Ethernet_Initialize(niss_t *transport);
s32 Niss_Ethernet_Deinitialize(niss_t *transport);
s32 Niss_Ethernet_Read(niss_t *transport, char *buffer, u32 *length);
s32 Niss_Ethernet_Write(niss_t *transport, const void *data, u32 length);
s32 Niss_Ethernet_Execute(niss_t *transport, u32 arg);
// nNew -1 (a repeated packet id): the text is not run again; when its answer has gone out, the
// answer is sent again.
s32 Niss_Private_Cmd_Eth_Process(pcap_t *ptLink, CmdPkt *ptReq, CmdPkt *ptAck, s32 nNew);
s32 Niss_Private_Cmd_Eth_Usb_Process(pcap_t *ptLink, CmdPkt *ptReq, CmdPkt *ptAck, s32 nNew);
// The answer payload of a text: length word = length + 1, type byte 1, the text. 1, or -1 for a
// text that does not fit one frame (over 971 characters).
s32 CmdPrivatePktInit(niss_eth_payload_t *ptPayload, const void *pText, u32 unLen);
