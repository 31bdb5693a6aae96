// libFuzzer target: the frame extractor on arbitrary bytes (see cmd_extract_body.h).
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>

#include "cmd_extract_body.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
    // Each checksum byte sleeps 2 us: at 1 ns slack that costs ~12 us instead of ~70.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    // The extractor reports bad lengths on stdout; libFuzzer reports on stderr.
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (Cmd_Extract_Fuzz_One(data, size) != 0) abort();
    return 0;
}
