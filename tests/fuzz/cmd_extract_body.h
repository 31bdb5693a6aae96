#pragma once
// One run of the frame extractor on arbitrary bytes: shared by the libFuzzer target and the
// seeded random-frame test. Input: byte 0 picks the parameter count (0-8), the copy flag and
// whether the frame gets a correct checksum (most do, so the later steps run); bytes 1-2 the
// copy capacity; the rest is the frame. The frame sits in a heap block of exactly its size so
// an over-read is an address-sanitizer finding; the checks below catch wrong results in any build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cmd_pkt.h"

// Returns 0 when every check held; prints what failed and returns 1 otherwise.
inline int Cmd_Extract_Fuzz_One(const uint8_t *data, size_t size, bool *accepted = nullptr)
{
    if (accepted != nullptr) *accepted = false;
    if (size < 3) return 0;
    const u32 paraNum = data[0] % 9;
    const s32 copy = (data[0] >> 4) & 1;
    const bool fixSum = (data[0] & 0xE0) != 0;  // 7 of 8 inputs
    const u32 capacity = data[1] | ((data[2] & 0x03) << 8);
    const size_t frameLen = size - 3;
    std::vector<u8> frame(data + 3, data + size);
    if (fixSum && frameLen >= 20) {
        u32 L = frame[16] | (frame[17] << 8) | (frame[18] << 16) | (static_cast<u32>(frame[19]) << 24);
        if (L >= 16 && L <= 988 && L + 20 <= frameLen) CmdCalChecksum(frame.data() + 20, static_cast<s32>(L - 4), frame.data() + L + 16);
    }
    u8 *exact = static_cast<u8 *>(malloc(frameLen > 0 ? frameLen : 1));
    if (frameLen > 0) memcpy(exact, frame.data(), frameLen);

    const u32 guard = 8;
    std::vector<u8> dest(capacity + guard, 0xA5);
    u32 para[8 + 1];
    for (u32 &w : para) w = 0x5A5A5A5A;
    CmdPkt pkt = {};
    pkt.punPara = para;
    pkt.nParaNum = static_cast<s32>(paraNum);
    pkt.nCopy = copy;
    pkt.pucData = copy ? dest.data() : nullptr;
    pkt.unDataLen = capacity;
    s32 ret = CmdExtract(exact, static_cast<s32>(frameLen), &pkt);

    int bad = 0;
    auto fail = [&](const char *what) {
        fprintf(stderr, "extract check failed: %s (len %zu, params %u, copy %d, capacity %u)\n", what, frameLen, paraNum,
                copy, capacity);
        bad = 1;
    };
    if (ret != 1 && ret != -1) fail("result neither 1 nor -1");
    if (para[8] != 0x5A5A5A5A) fail("parameter word written past the count");
    for (u32 i = 0; i < guard; i++)
        if (dest[capacity + i] != 0xA5) fail("copy ran past the capacity");
    if (ret == 1) {
        u32 L = exact[16] | (exact[17] << 8) | (exact[18] << 16) | (static_cast<u32>(exact[19]) << 24);
        if (frameLen < 36 || frameLen > 1008 || L < 16 + 4 * paraNum || L + 20 > frameLen) fail("accepted a bad frame");
        u32 dataLen = L - 16 - 4 * paraNum;
        for (u32 i = 0; i < paraNum; i++) {
            u32 w = exact[32 + 4 * i] | (exact[33 + 4 * i] << 8) | (exact[34 + 4 * i] << 16) |
                    (static_cast<u32>(exact[35 + 4 * i]) << 24);
            if (para[i] != w) fail("parameter word differs from the frame");
        }
        if (copy) {
            u32 want = capacity < dataLen ? capacity : dataLen;
            if (pkt.unDataLen != want) fail("copied count");
            else if (want > 0 && memcmp(dest.data(), exact + 32 + 4 * paraNum, want) != 0) fail("copied bytes");
        } else {
            if (pkt.pucData != exact + 32 + 4 * paraNum || pkt.unDataLen != dataLen) fail("data pointer or length");
        }
    } else if (pkt.unCmdId != 0xFFFFFFFFu && frameLen >= 36 && frameLen <= 1008) {
        fail("refused frame left a command id");
    }
    if (accepted != nullptr) *accepted = ret == 1;
    free(exact);
    return bad;
}
