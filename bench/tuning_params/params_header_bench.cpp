// The header generator on a full calibration set (every table at 15 rows, every matrix at capacity),
// and tunegen end to end on the imx415 pair, the biggest step of generating the built-in tables.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "params_bench_support.h"
#include "params_header.h"
#include "test_paths.h"

extern char **environ;

namespace {

void BM_Print_Struct_Full_Calibration(benchmark::State &state)
{
    bench_folder_t folder;
    bench_set_t cal(PARAMS_KIND_CALIBRATION);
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
// Closing the header syncs it to the disk (the OS layer's close), so wall time is reported.
BENCHMARK(BM_Print_Struct_Full_Calibration)->Unit(benchmark::kMillisecond)->UseRealTime();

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
