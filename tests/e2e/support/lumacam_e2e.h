#pragma once
// lumacam run as a separate process from a test.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lumacam_run.h"

// Runs lumacam as `run` says, in a fresh folder of this test process named `name` and a count. A
// run that does not start or has to be killed fails the test, as does a sanitizer's report in what
// it printed.
run_result Run_Lumacam_In_Test(const std::string &name, lumacam_run run);
// A `set` line lumacam must refuse: the run of that line (then start, a second's sleep, stop and
// exit) prints `line`, ends non-zero and streams nothing. `board` empty: the default board.
void Expect_Set_Line_Refused(const std::string &name, const std::string &setLine, const std::string &line,
                             const std::string &board = {});
// The run folder Run_Lumacam_In_Test made last for a name (a stage's gate looks into a run that
// is still going).
std::filesystem::path Newest_Run(const std::string &name);

// The text of an examples/boards file with the record bounded to the newest `keep` entries of each
// list: a whole record (tens of thousands of seam calls and applies) takes a sanitizer build
// seconds to write at the exit and to read back. A file that is no JSON object fails the test.
std::string Board_Keeping(const std::string &file, unsigned keep);
// The bounded record let go of none of the entries of these lists.
::testing::AssertionResult Record_Kept_Whole(const cJSON *journal, const std::vector<const char *> &lists);
