// The header generator on a full calibration set (every table at 15 rows, every matrix at capacity),
// and tunegen end to end on the imx415 pair, the biggest step of generating the built-in tables.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "params_header.h"

extern char **environ;

namespace {

void Fill_Full_Record(void *record, const params_record_desc_t *desc, u32 &n)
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
        case PARAMS_FIELD_ROW_COUNT:
            *reinterpret_cast<u32 *>(p) = f.count;
            break;
        case PARAMS_FIELD_TABLE:
            *reinterpret_cast<u32 *>(p) = DYNAMIC_TABLE_ROWS;
            for (u32 k = 1; k < f.size / 4; k++) reinterpret_cast<u32 *>(p)[k] = next();
            break;
        case PARAMS_FIELD_RECORD:
            Fill_Full_Record(p, f.record, n);
            break;
        default:
            for (u32 k = 0; k < f.size / 4; k++) reinterpret_cast<u32 *>(p)[k] = next();
            break;
        }
    }
}

// A temporary working folder of the benchmark's own (relative paths stand as they are in every build;
// an absolute /tmp path would be mapped into the simulated board's root). The previous working
// folder is restored afterwards.
struct bench_folder_t {
    bench_folder_t()
    {
        char tmpl[] = "/tmp/lumacam-header-bench-XXXXXX";
        saved = open(".", O_RDONLY | O_DIRECTORY);
        if (saved < 0 || mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) abort();
        path = tmpl;
    }
    ~bench_folder_t()
    {
        std::error_code ec;
        if (fchdir(saved) == 0) std::filesystem::remove_all(path, ec);
        close(saved);
    }
    int saved = -1;
    std::string path;
};

struct quiet_stdout_t {
    quiet_stdout_t()
    {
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

void BM_Print_Struct_Full_Calibration(benchmark::State &state)
{
    bench_folder_t folder;
    auto cal = std::make_unique<calibration_params_t>();
    u32 n = 1;
    Fill_Full_Record(cal.get(), &g_calibrationParamsDesc, n);
    const std::string path = "calibration_header.h";
    s32 ret = RET_OK;
    {
        quiet_stdout_t quiet;
        for (auto _ : state) {
            ret = Print_Struct(cal.get(), PARAMS_KIND_CALIBRATION, path.c_str());
            benchmark::DoNotOptimize(ret);
        }
    }
    if (ret != RET_OK) state.SkipWithError("Print_Struct failed");
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["header_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Print_Struct_Full_Calibration)->Unit(benchmark::kMillisecond);

// One tunegen run as the build makes it: both files of the pair read, two headers and two JSON
// files written.
void BM_Tunegen_Imx415_Pair(benchmark::State &state)
{
    bench_folder_t folder;
    const std::string tuning = std::string(LUMACAM_TUNING_DIR) + "/imx415/imx415_nor.tun";
    const std::string calibration = std::string(LUMACAM_TUNING_DIR) + "/imx415/imx415.cal";
    char *argv[] = {const_cast<char *>(TUNEGEN_PATH), const_cast<char *>(tuning.c_str()),
                    const_cast<char *>(calibration.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.path.c_str());
    for (auto _ : state) {
        pid_t pid = -1;
        int status = 0;
        if (posix_spawn(&pid, TUNEGEN_PATH, &actions, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("tunegen did not run");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    if (!std::filesystem::exists(folder.path + "/calibration_header.h")) state.SkipWithError("no header written");
}
BENCHMARK(BM_Tunegen_Imx415_Pair)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
