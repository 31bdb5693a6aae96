// Reading and writing whole parameter files. The loaders read up to 20 of them while cameras are
// probed, so a full set (every table at 15 rows, every matrix at capacity) is measured.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>

#include "params_bench_support.h"
#include "params_json.h"

namespace {

const char *File_Of(u32 kind) { return kind == PARAMS_KIND_TUNING ? "full.tun" : "full.cal"; }

void BM_Params_Read_File(benchmark::State &state)
{
    bench_folder_t folder;
    const u32 kind = static_cast<u32>(state.range(0));
    bench_set_t set(kind), back(kind);
    s32 ret;
    {
        quiet_stdout_t quiet;
        ret = Params_To_Json_File(File_Of(kind), kind, set.get());
    }
    if (ret != RET_OK) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const auto fileSize = std::filesystem::file_size(File_Of(kind));
    {
        quiet_stdout_t quiet;
        for (auto _ : state) {
            ret = Json_To_Params_From_File(File_Of(kind), kind, back.get());
            benchmark::DoNotOptimize(ret);
        }
    }
    if (ret != RET_OK || memcmp(set.get(), back.get(), set.desc->size) != 0) state.SkipWithError("read back differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize));
    state.counters["file_bytes"] = static_cast<double>(fileSize);
}
BENCHMARK(BM_Params_Read_File)
    ->Arg(PARAMS_KIND_TUNING)
    ->Arg(PARAMS_KIND_CALIBRATION)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The writer closes through the OS layer, which syncs the file to the disk: part of every write.
void BM_Params_Write_File(benchmark::State &state)
{
    bench_folder_t folder;
    const u32 kind = static_cast<u32>(state.range(0));
    bench_set_t set(kind);
    s32 ret = RET_OK;
    {
        quiet_stdout_t quiet;
        for (auto _ : state) {
            ret = Params_To_Json_File(File_Of(kind), kind, set.get());
            benchmark::DoNotOptimize(ret);
        }
    }
    if (ret != RET_OK) {
        state.SkipWithError("write failed");
        return;
    }
    const auto fileSize = std::filesystem::file_size(File_Of(kind));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize));
    state.counters["file_bytes"] = static_cast<double>(fileSize);
}
BENCHMARK(BM_Params_Write_File)
    ->Arg(PARAMS_KIND_TUNING)
    ->Arg(PARAMS_KIND_CALIBRATION)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
