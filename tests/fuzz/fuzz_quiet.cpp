// The start-up of the targets whose readers print what they refuse: standard output is quieted
// (fuzz_quiet.h).
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
    Fuzz_Quiet_Stdout();
    return 0;
}
