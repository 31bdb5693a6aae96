#pragma once
// lumacam run as a separate process from a test.
#include <filesystem>
#include <string>

#include "lumacam_run.h"

// Runs lumacam as `run` says, in a fresh folder of this test process named `name` and a count. A
// run that does not start or has to be killed fails the test, as does a sanitizer's report in what
// it printed.
run_result Run_Lumacam_In_Test(const std::string &name, lumacam_run run);
// The run folder Run_Lumacam_In_Test made last for a name (a stage's gate looks into a run that
// is still going).
std::filesystem::path Newest_Run(const std::string &name);
