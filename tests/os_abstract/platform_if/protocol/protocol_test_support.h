#pragma once
// Shared pieces of the protocol tests: the command interface fresh for every test, short paced
// sleeps, frame building by hand (independent of the builder) and stdout capture.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cmd_pkt.h"
#include "isp_dma_hw_intf.h"

// Short sleeps (client polls, pool waits) at 1 ns timer slack; the checksum pacing does not sleep.
inline void Protocol_Test_Fast_Sleeps(void) { prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0); }

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Protocol_Test_Fast_Sleeps();
        ASSERT_EQ(CmdIfInit(), 1);
    }
    void TearDown() override
    {
        for (auto &b : gtCmdPktBuf) CmdFreePktBuf(&b);
        CmdIfClose();
        Isp_Mem_Fd_Test_Reset();
    }
};

inline void Put_Le32(std::vector<u8> &v, size_t at, u32 w)
{
    for (int i = 0; i < 4; i++) v[at + i] = static_cast<u8>(w >> (8 * i));
}
inline u32 Get_Le32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }

// A frame built by hand: header bytes 0-15 as given, parameters, data and a correct checksum
// computed lane by lane here (not by the code under test).
inline std::vector<u8> Hand_Frame(u32 media, u32 pktId, u32 cmdId, const std::vector<u32> &para,
                                  const std::vector<u8> &data, const u8 *dst = nullptr, const u8 *src = nullptr)
{
    u32 L = 16 + 4 * static_cast<u32>(para.size()) + static_cast<u32>(data.size());
    std::vector<u8> f(L + 20, 0);
    if (dst) memcpy(f.data(), dst, 6);
    if (src) memcpy(f.data() + 6, src, 6);
    f[12] = 0x88;
    f[13] = 0x8E;
    Put_Le32(f, 16, L);
    Put_Le32(f, 20, media);
    Put_Le32(f, 24, pktId);
    Put_Le32(f, 28, cmdId);
    for (size_t i = 0; i < para.size(); i++) Put_Le32(f, 32 + 4 * i, para[i]);
    if (!data.empty()) memcpy(f.data() + 32 + 4 * para.size(), data.data(), data.size());
    for (u32 k = 0; k < 4; k++) {
        u32 sum = 0;
        bool any = false;
        for (u32 i = 20 + k; i < L + 16; i += 4) {
            sum += f[i];
            any = true;
        }
        while (sum > 255) sum = (sum >> 8) + (sum & 0xFF);
        f[L + 16 + k] = any ? static_cast<u8>(~sum) : 0;
    }
    return f;
}

inline std::vector<u8> Pattern(size_t n, u8 seed)
{
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<u8>(seed + i * 7 + (i >> 8));
    return v;
}
