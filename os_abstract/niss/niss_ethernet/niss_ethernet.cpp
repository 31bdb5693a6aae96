// The Ethernet transports. The receiver publishes a text with release stores after filling it;
// Read and Write test with acquire loads. Write takes the pending answer with an atomic exchange
// under the transport's lock, so two acknowledging threads never share one text's answer.
#include "niss_ethernet.h"

#include <cerrno>
#include <cstring>

#include "eth_link.h"
#include "log.h"

// Both records share one set of functions. They differ in their type, from which Initialize picks
// the interface, and in their own lock, buffers and handle. The Configure slot is empty, so a
// caller must test it before calling.
niss_ethernet_t g_nissEthernet{niss_t{NISS_TYPE_ETHERNET, Niss_Ethernet_Initialize, Niss_Ethernet_Deinitialize, nullptr,
                                Niss_Ethernet_Read, Niss_Ethernet_Write, Niss_Ethernet_Execute}};
niss_ethernet_t g_nissEthUsb{niss_t{NISS_TYPE_ETH_USB, Niss_Ethernet_Initialize, Niss_Ethernet_Deinitialize, nullptr,
                              Niss_Ethernet_Read, Niss_Ethernet_Write, Niss_Ethernet_Execute}};

namespace {

// Valid only for the niss_t inside a niss_ethernet_t; the cast relies on base standing at offset
// 0, which the header asserts.
niss_ethernet_t *Eth_Of(niss_t *transport) { return reinterpret_cast<niss_ethernet_t *>(transport); }

// Takes the lock only to copy the pointer. Execute must not hold it while dispatching, because the
// private handlers lock the same non-recursive mutex.
pcap_t *Handle_Of(niss_ethernet_t *eth)
{
    std::lock_guard<std::mutex> guard(eth->lock);
    return eth->pHandle;
}

// The PC tool re-sends a text it got no answer to (up to eleven times): running it again would
// start a camera twelve times. The answer already sent goes out again; one still pending goes
// out when the application acknowledges.
s32 Private_Repeat(niss_ethernet_t *eth, pcap_t *ptLink, const CmdPkt *ptReq)
{
    // The caller holds the lock. A length of 0 means nothing has been answered since Initialize; a
    // different id means this text's own answer has not gone out. Neither counts as an error.
    if (eth->lastAckLen <= 0 || eth->lastAckId != ptReq->unPktId) {
        LOG_VERB(LOG_APP, "pNissEthernet %p , repeated text of packet %u not run again", static_cast<void *>(eth),
                 ptReq->unPktId);
        return 0;
    }
    CmdPktBuf *buf = CmdTryGetPktBuf();
    s32 res = -1;
    if (buf != nullptr) {
        // lastAck is a finished packet, so it is copied into the buffer and sent without
        // CmdGenPkt; only the medium comes from the repeated request.
        memcpy(buf->pucPkt, eth->lastAck, static_cast<size_t>(eth->lastAckLen));
        buf->nLen = eth->lastAckLen;
        CmdPkt ack = {};
        ack.unMedia = ptReq->unMedia;
        ack.ptPktBuf = buf;
        res = CmdXferPkt(&ack, ptLink);
        CmdFreePktBuf(buf);
    }
    if (res != 0) {
        LOG_ERR(LOG_APP, "pNissEthernet %p , Send ack failed !", static_cast<void *>(eth));
        return -ENOSYS;
    }
    LOG_VERB(LOG_APP, "pNissEthernet %p , repeated text of packet %u answered again", static_cast<void *>(eth),
             ptReq->unPktId);
    return 0;
}

s32 Private_Process(niss_ethernet_t *eth, pcap_t *ptLink, CmdPkt *ptReq, s32 nNew)
{
    if (ptReq == nullptr || ptReq->pucData == nullptr) return -EINVAL;
    std::lock_guard<std::mutex> guard(eth->lock);
    // A packet counts only on the link this transport holds; after Deinitialize the handle is null
    // and every packet is refused here.
    if (ptLink == nullptr || ptLink != eth->pHandle) return -EINVAL;
    if (nNew < 0) return Private_Repeat(eth, ptLink, ptReq);
    // The clamp keeps the copy within privData and cannot turn a long text into an accepted one:
    // 2000 bytes become 992, still 991 characters and refused below. A length of 256, type byte
    // included, is the longest taken.
    u32 len = ptReq->unDataLen < NISS_ETH_PRIV_SIZE ? ptReq->unDataLen : NISS_ETH_PRIV_SIZE;
    if (len == 0 || ptReq->pucData[0] != NISS_ETH_TEXT_TYPE) {
        LOG_ERR(LOG_APP, "pNissEthernet %p , Unknow data type %d ", static_cast<void *>(eth),
                len == 0 ? -1 : ptReq->pucData[0]);
        return -ENOSYS;
    }
    // The application's line holds 255 characters: a longer text is refused whole, and nothing
    // is marked, so no later acknowledgement answers it.
    if (len - 1 >= NISS_READ_BUF_SIZE) {
        LOG_ERR(LOG_APP, "pNissEthernet %p , text of %u characters refused (at most %d)", static_cast<void *>(eth),
                len - 1, NISS_READ_BUF_SIZE - 1);
        return -EINVAL;
    }
    memset(eth->privData, 0, sizeof eth->privData);
    memcpy(eth->privData, ptReq->pucData, len);
    eth->privLen = len;
    // The answer's header is prepared now, while the request is at hand: its medium and packet id
    // let Write address an answer to this text later, from another thread.
    eth->ackPkt = CmdPkt{};
    eth->ackPkt.unMedia = ptReq->unMedia;
    eth->ackPkt.unCmdId = NISS_ETH_ACK_ID;
    eth->ackPkt.nParaNum = 0;
    eth->ackPkt.nCopy = 1;
    eth->ackPkt.nIdMode = 0;
    eth->ackPkt.unPktId = ptReq->unPktId;
    char text[NISS_READ_BUF_SIZE];
    memcpy(text, eth->privData + 1, len - 1);
    text[len - 1] = '\0';
    LOG_VERB(LOG_APP, "pNissEthernet %p , receive a string %s ", static_cast<void *>(eth), text);
    // Two flags, because reading and answering are separate steps: Read clears the first and Write
    // the second. Both are set last, so whoever sees one set also sees the filled text and header.
    eth->readReady.store(1, std::memory_order_release);
    eth->ackPending.store(1, std::memory_order_release);
    return 0;
}

}  // namespace

niss_t *Niss_Ethernet_Get_Instance(void) { return &g_nissEthernet.base; }
niss_t *Niss_Ethernet_Usb_Get_Instance(void) { return &g_nissEthUsb.base; }

s32 CmdPrivatePktInit(niss_eth_payload_t *ptPayload, const void *pText, u32 unLen)
{
    // Success is 1 here, not 0. A null text is accepted only with length 0. A two-character text
    // gives a length word of 3, and the limit of 971 gives 972.
    if (ptPayload == nullptr || (pText == nullptr && unLen > 0) || unLen > NISS_ETH_ACK_TEXT_MAX) return -1;
    ptPayload->unLen = unLen + 1;
    ptPayload->pucData[0] = NISS_ETH_TEXT_TYPE;
    if (unLen > 0) memcpy(ptPayload->pucData + 1, pText, unLen);
    return 1;
}

s32 Niss_Ethernet_Initialize(niss_t *transport)
{
    LOG_TRACE(LOG_APP, "%s", "Enter");
    if (transport == nullptr) return -EINVAL;
    niss_ethernet_t *eth = Eth_Of(transport);
    CmdIfInit();
    const bool usb = transport->type == NISS_TYPE_ETH_USB;
    pcap_t *handle = nullptr;
    if (EthDevOpen(usb ? "usb" : "eth", &handle) != 1) {
        LOG_WARN(LOG_APP, usb ? "UsbEthDevOpen failed.\n" : "EthDevOpen failed.\n");
        // Read, Write and Execute take a null handle to mean that there is no link, so a failed
        // open must leave exactly that.
        handle = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(eth->lock);
        eth->pHandle = handle;
        // Forgets the earlier answer, so a packet id that comes round again after a new start is
        // not answered with it.
        eth->lastAckLen = 0;
    }
    eth->readReady.store(0, std::memory_order_release);
    // Either transport's Initialize installs both handlers, even when its own interface did not
    // open; the handle check in Private_Process then turns packets away.
    g_cmd_private_eth_process[0] = Niss_Private_Cmd_Eth_Process;
    g_cmd_private_eth_process[1] = Niss_Private_Cmd_Eth_Usb_Process;
    LOG_TRACE(LOG_APP, "%s", "Exit");
    // Without its interface the transport would never carry a command: the caller is told.
    return handle != nullptr ? 0 : -ENODEV;
}

s32 Niss_Ethernet_Deinitialize(niss_t *transport)
{
    if (transport == nullptr) return -EINVAL;
    niss_ethernet_t *eth = Eth_Of(transport);
    LOG_VERB(LOG_APP, "pNissEthernet %p ", static_cast<void *>(eth));
    std::lock_guard<std::mutex> guard(eth->lock);
    // Done under the lock, so neither Read, Write nor the receiver is midway through using the
    // record when the handle goes.
    EthPortClose(&eth->pHandle);
    eth->pHandle = nullptr;
    return 0;
}

s32 Niss_Ethernet_Read(niss_t *transport, char *buffer, u32 *length)
{
    if (transport == nullptr || buffer == nullptr || length == nullptr) return -EINVAL;
    niss_ethernet_t *eth = Eth_Of(transport);
    // Lets an idle poll return without the lock. The flag is tested again under it, since the
    // state may change in between.
    if (eth->readReady.load(std::memory_order_acquire) == 0) return 0;
    std::lock_guard<std::mutex> guard(eth->lock);
    if (eth->pHandle == nullptr || eth->readReady.load(std::memory_order_acquire) == 0) return 0;
    // No underflow: readReady is set only after a text of at least its type byte was stored.
    u32 n = eth->privLen - 1;  // the receiver keeps it within the line
    memcpy(buffer, eth->privData + 1, n);
    buffer[n] = '\0';
    *length = n;
    eth->readReady.store(0, std::memory_order_release);
    return 0;
}

s32 Niss_Ethernet_Write(niss_t *transport, const void *data, u32 length)
{
    if (transport == nullptr || data == nullptr || length == 0) return -EINVAL;
    niss_ethernet_t *eth = Eth_Of(transport);
    if (eth->ackPending.load(std::memory_order_acquire) == 0) return 0;
    std::lock_guard<std::mutex> guard(eth->lock);
    if (eth->pHandle == nullptr) return 0;
    // Several threads may pass the first test; the exchange lets just one of them answer, and the
    // others return 0. The flag is spent whatever becomes of the send.
    if (eth->ackPending.exchange(0, std::memory_order_acq_rel) == 0) return 0;
    if (eth->ackPkt.unCmdId != NISS_ETH_ACK_ID) {
        LOG_ERR(LOG_APP, "pNissEthernet %p , Unknow ack cmd id %d ", static_cast<void *>(eth),
                static_cast<s32>(eth->ackPkt.unCmdId));
        return -ENOSYS;
    }
    // Stays -1 when the text is too long or no packet buffer is free, so both end in the error
    // below.
    s32 res = -1;
    CmdPktBuf *buf = nullptr;
    if (CmdPrivatePktInit(&eth->ackPayload, data, length) == 1 && (buf = CmdTryGetPktBuf()) != nullptr) {
        CmdPkt ack = eth->ackPkt;
        ack.pucData = eth->ackPayload.pucData;
        ack.unDataLen = eth->ackPayload.unLen;
        ack.ptPktBuf = buf;
        if (CmdGenPkt(&ack) == 0) res = CmdXferPkt(&ack, eth->pHandle);
        if (res == 0) {
            // Recorded only after a successful transfer, and before the buffer is given back, for
            // Private_Repeat to send again.
            memcpy(eth->lastAck, buf->pucPkt, static_cast<size_t>(buf->nLen));
            eth->lastAckLen = buf->nLen;
            eth->lastAckId = ack.unPktId;
        }
        CmdFreePktBuf(buf);
    }
    if (res != 0) {
        LOG_ERR(LOG_APP, "pNissEthernet %p , Send ack failed !", static_cast<void *>(eth));
        return -ENOSYS;
    }
    return 0;
}

s32 Niss_Ethernet_Execute(niss_t *transport, u32 arg)
{
    (void)arg;
    if (transport == nullptr) return -EINVAL;
    pcap_t *handle = Handle_Of(Eth_Of(transport));
    if (handle == nullptr) return 0;
    return CmdAckRun(handle);
}

// The handler receives no transport, so each link has its own function bound to its record.
s32 Niss_Private_Cmd_Eth_Process(pcap_t *ptLink, CmdPkt *ptReq, CmdPkt *ptAck, s32 nNew)
{
    (void)ptAck;
    return Private_Process(&g_nissEthernet, ptLink, ptReq, nNew);
}

s32 Niss_Private_Cmd_Eth_Usb_Process(pcap_t *ptLink, CmdPkt *ptReq, CmdPkt *ptAck, s32 nNew)
{
    (void)ptAck;
    return Private_Process(&g_nissEthUsb, ptLink, ptReq, nNew);
}
