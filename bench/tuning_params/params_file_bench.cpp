// Reading and writing whole parameter files. The loaders read up to 20 of them while cameras are
// probed, so a full set (every table at 15 rows, every matrix at capacity) is measured.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "os_utils.h"
#include "params_json.h"

namespace {

// Every word in use: tables full, matrices at capacity, varied values of both signs.
void Fill_Full(void *record, const params_record_desc_t *desc, u32 &n)
{
    for (u32 i = 0; i < desc->fieldCount; i++) {
        const params_field_t &f = desc->fields[i];
        auto *p = static_cast<u8 *>(Params_Field_Ptr(record, &f));
        auto next = [&n] { return (n++ * 2654435761u) >> 3; };
        switch (f.kind) {
        case PARAMS_FIELD_U8:
            *p = static_cast<u8>(next());
            break;
        case PARAMS_FIELD_U16:
            *reinterpret_cast<u16 *>(p) = static_cast<u16>(next());
            break;
        case PARAMS_FIELD_U32:
            *reinterpret_cast<u32 *>(p) = next() & 0x7FFFFFFFu;
            break;
        case PARAMS_FIELD_ROW_COUNT:
            *reinterpret_cast<u32 *>(p) = f.count;
            break;
        case PARAMS_FIELD_TABLE:
            *reinterpret_cast<u32 *>(p) = DYNAMIC_TABLE_ROWS;
            for (u32 k = 1; k < f.size / 4; k++) reinterpret_cast<u32 *>(p)[k] = next();
            break;
        case PARAMS_FIELD_RECORD:
            Fill_Full(p, f.record, n);
            break;
        default:
            for (u32 k = 0; k < f.size / 4; k++) reinterpret_cast<u32 *>(p)[k] = next();
            break;
        }
    }
}

struct bench_set_t {
    explicit bench_set_t(u32 kind) : kind(kind), desc(Params_Get_Desc(kind)), bytes(new u8[desc->size]())
    {
        u32 n = 1;
        Fill_Full(bytes.get(), desc, n);
    }
    u32 kind;
    const params_record_desc_t *desc;
    std::unique_ptr<u8[]> bytes;
};

// Runs in its own temporary folder (relative paths are used as they stand in every build).
struct bench_dir_t {
    bench_dir_t()
    {
        char tmpl[] = "/tmp/lumacam-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) abort();
        path = tmpl;
    }
    ~bench_dir_t()
    {
        std::error_code ec;
        if (chdir("/") == 0) std::filesystem::remove_all(path, ec);
    }
    std::string path;
};
bench_dir_t &Bench_Dir()
{
    static bench_dir_t dir;
    return dir;
}

// The reader and writer print a line per call; keep it off the benchmark's report.
struct quiet_stdout_t {
    quiet_stdout_t()
    {
        std::cout.flush();
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~quiet_stdout_t()
    {
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    int saved;
};

const char *File_Of(u32 kind) { return kind == PARAMS_KIND_TUNING ? "full.tun" : "full.cal"; }

void BM_Params_Read_File(benchmark::State &state)
{
    Bench_Dir();
    const u32 kind = static_cast<u32>(state.range(0));
    bench_set_t set(kind);
    bench_set_t back(kind);
    s32 ret;
    {
        quiet_stdout_t quiet;
        ret = Params_To_Json_File(File_Of(kind), kind, set.bytes.get());
    }
    if (ret != RET_OK) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const auto fileSize = std::filesystem::file_size(File_Of(kind));
    {
        quiet_stdout_t quiet;
        for (auto _ : state) {
            ret = Json_To_Params_From_File(File_Of(kind), kind, back.bytes.get());
            benchmark::DoNotOptimize(ret);
        }
    }
    if (ret != RET_OK || memcmp(set.bytes.get(), back.bytes.get(), set.desc->size) != 0)
        state.SkipWithError("read back differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize));
    state.counters["file_bytes"] = static_cast<double>(fileSize);
}
BENCHMARK(BM_Params_Read_File)->Arg(PARAMS_KIND_TUNING)->Arg(PARAMS_KIND_CALIBRATION)->Unit(benchmark::kMillisecond);

void BM_Params_Write_File(benchmark::State &state)
{
    Bench_Dir();
    const u32 kind = static_cast<u32>(state.range(0));
    bench_set_t set(kind);
    s32 ret = RET_OK;
    {
        quiet_stdout_t quiet;
        for (auto _ : state) {
            ret = Params_To_Json_File(File_Of(kind), kind, set.bytes.get());
            benchmark::DoNotOptimize(ret);
        }
    }
    if (ret != RET_OK) state.SkipWithError("write failed");
    const auto fileSize = std::filesystem::file_size(File_Of(kind));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize));
    state.counters["file_bytes"] = static_cast<double>(fileSize);
}
BENCHMARK(BM_Params_Write_File)->Arg(PARAMS_KIND_TUNING)->Arg(PARAMS_KIND_CALIBRATION)->Unit(benchmark::kMillisecond);

}  // namespace
