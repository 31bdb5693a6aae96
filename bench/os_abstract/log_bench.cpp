// Cost of a log call: a disabled (group, level) and an enabled line written to a log file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "log.h"

static void BM_LogPrint_DisabledLevel(benchmark::State &state)
{
    Log_Test_Reset();
    Log_Init();  // defaults stop at CFG: DEBUG of the HAL group is off
    u32 i = 0;
    for (auto _ : state) {
        LOG_DBG(LOG_HAL, "frame %u exposure %u gain %u", i, i * 3, i * 7);
        i++;
    }
    Log_Test_Reset();
}
BENCHMARK(BM_LogPrint_DisabledLevel);

// One full line (prefix and message) into a buffered log file; synced every `syncInterval` lines.
static void BM_LogPrint_LineToFile(benchmark::State &state)
{
    char dir[] = "/tmp/lumacam-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    // A relative path: the kernel seam maps only the system's absolute folders.
    std::string home = std::filesystem::current_path().string();
    if (chdir(dir) != 0) {
        state.SkipWithError("cannot enter the temporary directory");
        return;
    }
    Log_Test_Reset();
    Log_Init();
    Log_Set_Path("bench.log", nullptr, static_cast<u32>(state.range(0)));
    u32 i = 0;
    for (auto _ : state) {
        LOG_CFG(LOG_HAL, "frame %u exposure %u gain %u", i, i * 3, i * 7);
        i++;
    }
    state.SetItemsProcessed(state.iterations());
    Log_Test_Reset();
    std::error_code ec;
    std::filesystem::current_path(home, ec);
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_LogPrint_LineToFile)->Arg(0)->Arg(1000)->ArgName("syncInterval")->UseRealTime();
