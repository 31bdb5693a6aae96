// The extractor's fuzz body on seeded random frames of at most 256 bytes, in every build.
#include <random>

#include "cmd_extract_body.h"
#include "protocol_test_support.h"

namespace {

TEST(CmdExtract_Random, SeededFramesKeepEveryCheck)
{
    Protocol_Test_Fast_Sleeps();
    std::mt19937 rng(20261213);
    u32 accepted = 0;
    for (int i = 0; i < 3000; i++) {
        size_t n = 3 + rng() % 254;
        std::vector<u8> in(n);
        for (u8 &b : in) b = static_cast<u8>(rng());
        // Most frames get a plausible length word so they pass the size checks.
        if (n >= 23 && (rng() % 4) != 0) {
            u32 L = static_cast<u32>(n - 3 - 20 - rng() % 8);
            if (rng() % 8 == 0) L = rng() % 40;
            for (int k = 0; k < 4; k++) in[3 + 16 + k] = static_cast<u8>(L >> (8 * k));
        }
        testing::internal::CaptureStdout();
        bool ok = false;
        int bad = Cmd_Extract_Fuzz_One(in.data(), in.size(), &ok);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(bad, 0) << "frame " << i;
        accepted += ok ? 1 : 0;
    }
    // The run must reach the accepting paths, not only the refusals.
    EXPECT_GT(accepted, 0u);
}

}  // namespace
