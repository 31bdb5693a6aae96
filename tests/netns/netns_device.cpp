// The device role for the namespace tests: opens the first "eth" interface of the link and
// answers sync requests as the dispatcher does (answer 6 with the request's first 4 data bytes),
// reporting every receive on standard output:
//   "open <result>"
//   "frame <result> <captured length> <extract result> <hash of bytes 16..> <padding all zero>"
// It runs until it is killed.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cmd_pkt.h"
#include "eth_link.h"
#include "netns_check.h"

static u32 Hash(const u8 *p, s32 n)
{
    u32 h = 2166136261u;
    for (s32 i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

int main(void)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string bad = Netns_Check(Netns_Interfaces());
    if (!bad.empty()) {
        fprintf(stderr, "netns_device: %s\n", bad.c_str());
        return 3;
    }
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    CmdIfInit();
    pcap_t *link = nullptr;
    s32 opened = EthDevOpen("eth", &link);
    printf("\nopen %d\n", opened);
    if (opened != 1) return 4;
    for (;;) {
        const u8 *frame = nullptr;
        s32 len = 0;
        s32 r = CmdCaptByEmac(&frame, &len, 1, link);
        if (r == -1) {
            usleep(500);  // an empty pass: the application's loop pacing
            continue;
        }
        if (r != 1) {
            printf("\nframe %d 0 0 0 0\n", r);
            continue;
        }
        CmdPkt req = {};
        s32 ok = CmdExtract(frame, len, &req);
        u32 L = len >= 20 ? (frame[16] | (frame[17] << 8) | (frame[18] << 16) | (static_cast<u32>(frame[19]) << 24)) : 0;
        int padZero = 1;
        for (s32 i = static_cast<s32>(L + 20); ok == 1 && i < len; i++) padZero &= frame[i] == 0;
        printf("\nframe %d %d %d %u %d\n", r, len, ok, Hash(frame + 16, len - 16), padZero);
        if (ok != 1) continue;
        CmdPktIsNew(req.unPktId);
        if (req.unCmdId != 5) continue;
        CmdIfClrPktHistory();
        CmdPktBuf *buf = CmdGetPktBuf();
        CmdPkt ack = {};
        ack.unMedia = req.unMedia;
        ack.nIdMode = 2;
        ack.unPktId = req.unPktId;
        ack.unCmdId = 6;
        ack.pucData = req.pucData;
        ack.unDataLen = req.unDataLen < 4 ? req.unDataLen : 4;
        ack.nCopy = 1;
        ack.ptPktBuf = buf;
        if (CmdGenPkt(&ack) == 0) CmdXferPkt(&ack, link);
        CmdFreePktBuf(buf);
    }
}
