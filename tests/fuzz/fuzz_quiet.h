#pragma once
// The readers under test print what they refuse on standard output; a fuzzer's run and the corpus
// replay would drown in it. libFuzzer and GoogleTest report on standard error.
#include <cstdio>

inline void Fuzz_Quiet_Stdout(void)
{
    if (freopen("/dev/null", "w", stdout) == nullptr) perror("fuzz: /dev/null");
}
