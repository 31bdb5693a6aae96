#pragma once
// One request from arbitrary bytes into the device's dispatcher: shared by the seeded random-frame
// test (and a fuzz target of the same body). Input: byte 0 picks the command id from the device's
// table (or takes bytes 1-4 as the id), byte 1 the media (mostly Ethernet) and whether the
// checksum is fixed up (most are, so the handlers run); bytes 2-5 the packet id; the rest is the
// request's data. The frame sits in a heap block of exactly its size, so a read past it is an
// address-sanitizer finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cmd_ack.h"

inline void Cmd_Ack_Fuzz_One(const uint8_t *data, size_t size, pcap_t *link)
{
    static const u32 k_ids[] = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 1000, 1002, 10001, 10003};
    if (size < 6) return;
    u32 cmd = k_ids[data[0] % (sizeof k_ids / sizeof k_ids[0])];
    if (data[0] >= 0xF0) cmd = data[1] | (data[2] << 8) | (data[3] << 16) | (static_cast<u32>(data[4]) << 24);
    const u32 media = (data[1] & 0x0F) < 12 ? CMD_MEDIA_ETH : (data[1] & 0x0F) - 11;
    const bool fixSum = (data[1] & 0xF0) != 0xF0;
    const u32 id = data[2] | (data[3] << 8) | (data[4] << 16) | (static_cast<u32>(data[5]) << 24);
    size_t dataLen = size - 6;
    if (dataLen > 972) dataLen = 972;
    const u32 L = static_cast<u32>(16 + dataLen);
    const size_t frameLen = L + 20;
    u8 *frame = static_cast<u8 *>(malloc(frameLen));
    memset(frame, 0, 16);
    for (int k = 0; k < 4; k++) {
        frame[16 + k] = static_cast<u8>(L >> (8 * k));
        frame[20 + k] = static_cast<u8>(media >> (8 * k));
        frame[24 + k] = static_cast<u8>(id >> (8 * k));
        frame[28 + k] = static_cast<u8>(cmd >> (8 * k));
    }
    if (dataLen > 0) memcpy(frame + 32, data + 6, dataLen);
    if (fixSum)
        CmdCalChecksum(frame + 20, static_cast<s32>(L - 4), frame + L + 16);
    else
        memset(frame + L + 16, 0xA5, 4);
    CmdAckFrame(frame, static_cast<s32>(frameLen), link);
    free(frame);
}
