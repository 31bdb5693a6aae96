// Replays a fuzz target's committed corpus (FUZZ_CORPUS_DIR) in every build, so the inputs that
// once found a fault, and the seeds, stay checked where no fuzzer is installed. A failed check in
// the target aborts; the input's name is printed first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "test_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// A target that keeps a device up across inputs releases it here, before the case's leak check.
extern "C" __attribute__((weak)) void Fuzz_Target_Done(void);

namespace {

namespace fs = std::filesystem;

TEST(FuzzCorpus, EveryCommittedInputPassesTheTargetsChecks)
{
    std::vector<fs::path> inputs;
    for (const auto &e : fs::directory_iterator(FUZZ_CORPUS_DIR))
        if (e.is_regular_file()) inputs.push_back(e.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << "no corpus under " << FUZZ_CORPUS_DIR;
    for (const fs::path &p : inputs) {
        std::ifstream in(p, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fprintf(stderr, "replay %s (%zu bytes)\n", p.filename().c_str(), bytes.size());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
    }
    if (Fuzz_Target_Done != nullptr) Fuzz_Target_Done();
}

}  // namespace
