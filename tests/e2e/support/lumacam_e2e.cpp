/*
 * Puts gtest checks around the plain process runner, so that a failed run or a sanitizer report
 * fails the calling test. Each run gets its own folder under the test's directory, which
 * Newest_Run can find while the run is still going. The other helpers bound a board's record,
 * check that the bounded record is complete, and expect a bad set line to be refused.
 */
#include "lumacam_e2e.h"

#include <gtest/gtest.h>

#include "test_build.h"
#include "test_env.h"
#include "test_text.h"

run_result Run_Lumacam_In_Test(const std::string &name, lumacam_run run)
{
    // One count serves all names, so a repeated name still gets a new folder: a1, b2, a3.
    static int count = 0;
    run.dir = std::filesystem::path(Test_Env_Dir()) / (name + std::to_string(++count));
    run_result r = Run_Lumacam_Process(run);
    // ADD_FAILURE does not return, so the output of a failed run is still checked and handed back.
    if (!r.error.empty()) ADD_FAILURE() << r.error;
    // Without a stderr file of its own, the program's stderr lands in the stdout file.
    const std::string &printed = run.ownStderr ? r.err : r.out;
    EXPECT_EQ(printed.find("Sanitizer"), std::string::npos) << printed.substr(0, 4000);
    EXPECT_EQ(printed.find("runtime error"), std::string::npos) << printed.substr(0, 4000);
    return r;
}

std::filesystem::path Newest_Run(const std::string &name)
{
    std::filesystem::path best;
    std::filesystem::file_time_type t = std::filesystem::file_time_type::min();
    std::error_code ec;
    // The name is matched as a prefix because the count follows it; an unreadable directory gives
    // an empty path.
    for (const auto &e : std::filesystem::directory_iterator(Test_Env_Dir(), ec))
        if (e.path().filename().string().rfind(name, 0) == 0 && e.last_write_time() >= t) {
            best = e.path();
            t = e.last_write_time();
        }
    return best;
}

#if defined(__SANITIZE_THREAD__)
// The test process only starts lumacam and reads what it left: ThreadSanitizer's range checks of
// every memcpy, memset and memcmp here (the record's parse, the output's scans) cost near a tenth
// of an end-to-end case's CPU, and the firmware they would guard runs in lumacam, which keeps them.
extern "C" const char *__tsan_default_options()
{
    return "intercept_intrin=0:intercept_memcmp=0";
}
#endif

std::string Board_Keeping(const std::string &file, unsigned keep)
{
    std::string board = Read_File(Board_File(file));
    // A board that already has a "record" passes unchanged, and its own setting wins over keep.
    EXPECT_TRUE(Board_With_Record_Keep(&board, keep)) << file << " is no JSON object";
    return board;
}

::testing::AssertionResult Record_Kept_Whole(const cJSON *journal, const std::vector<const char *> &lists)
{
    // A journal without "record" or "dropped" counts as whole, since the lookups pass the null on.
    const cJSON *dropped = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(journal, "record"), "dropped");
    for (const char *list : lists)
        if (cJSON_GetObjectItemCaseSensitive(dropped, list) != nullptr)
            return ::testing::AssertionFailure() << "the record let go of " << list;
    return ::testing::AssertionSuccess();
}

void Expect_Set_Line_Refused(const std::string &name, const std::string &setLine, const std::string &line,
                             const std::string &board)
{
    const run_result r = Run_Lumacam_In_Test(name, {.commands = setLine + "\nstart\nsleep:time=1\nstop\nexit\n",
                                                    .boardJson = board,
                                                    .recordKeep = k_recordKeepShort,
                                                    .timeout = std::chrono::seconds(k_realTimeBuild ? 60 : 300)});
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out.substr(0, 3000);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.find("ShowFps"), std::string::npos);
}
