// Building and extracting one PC-tool frame with the checksum's 2 us pacing, in wall time per
// frame: 36 bytes (no data) and 1008 bytes (972 data bytes), at the thread's default timer slack
// (as the device runs) and at 1 ns. The pacing alone asks for 0 and 3.92 ms (980 waits on each
// side); a wait that sleeps would cost the slack each time. Also one pacing wait by itself.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>

#include <vector>

#include "cmd_pkt.h"

namespace {

void Build_And_Extract(benchmark::State &state, unsigned long slackNs)
{
    const unsigned long oldSlack = static_cast<unsigned long>(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
    if (slackNs != 0) prctl(PR_SET_TIMERSLACK, slackNs, 0, 0, 0);
    const u32 frameBytes = static_cast<u32>(state.range(0));
    std::vector<u8> data(frameBytes - 36, 0x5A);
    std::vector<u8> copy(data.size() + 1);
    CmdPktBuf *buf = CmdTryGetPktBuf();
    for (auto _ : state) {
        CmdPkt out = {};
        out.unMedia = CMD_MEDIA_ETH;
        out.nIdMode = 1;
        out.unCmdId = 5;
        out.pucData = data.data();
        out.unDataLen = static_cast<u32>(data.size());
        out.nCopy = 1;
        out.ptPktBuf = buf;
        if (CmdGenPkt(&out) != 0) state.SkipWithError("build failed");
        CmdPkt in = {};
        in.nCopy = 1;
        in.pucData = copy.data();
        in.unDataLen = static_cast<u32>(copy.size());
        if (CmdExtract(buf->pucPkt, buf->nLen, &in) != 1) state.SkipWithError("extract failed");
        benchmark::DoNotOptimize(in.unDataLen);
    }
    CmdFreePktBuf(buf);
    prctl(PR_SET_TIMERSLACK, oldSlack, 0, 0, 0);
}

void BM_PcToolFrame_DefaultSlack(benchmark::State &state) { Build_And_Extract(state, 0); }
void BM_PcToolFrame_Slack1ns(benchmark::State &state) { Build_And_Extract(state, 1); }

void BM_PcToolPaceWait(benchmark::State &state)
{
    const u32 us = static_cast<u32>(state.range(0));
    for (auto _ : state) CmdPaceUs(us);
}

BENCHMARK(BM_PcToolFrame_DefaultSlack)->Arg(36)->Arg(1008)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PcToolFrame_Slack1ns)->Arg(36)->Arg(1008)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PcToolPaceWait)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
