#pragma once
// Crash-signal monitor: on the first arrival of each fatal signal, flushes the log files, lists
// the executable mappings of system libraries, prints the crashed thread's backtrace on the
// console, saves both into "/mnt/backtrace_<pid>[<signal>].txt" and ends the process with SIGSEGV.
// An interrupt (SIGINT, SIGTERM) is no crash: it is noted for the program, which stops its cameras
// and ends (Trace_OS_Interrupted); a second interrupt ends the process at once by that signal.
#include <signal.h>

#include "os_types.h"

#define TRACE_OS_SIGNAL_MAX 10   // capacity of the monitored list
#define TRACE_OS_FRAME_MAX 64    // backtrace depth

typedef struct {
    u32 sigCount;                       // monitored signals in use (8)
    u32 sigList[TRACE_OS_SIGNAL_MAX];   // 2, 4, 6, 7, 8, 11, 13, 15
    u8 caught[TRACE_OS_SIGNAL_MAX + 1]; // one per listed signal, then the one every other signal shares
    struct sigaction action;            // handler and blocked set, used for every monitored signal
} trace_os_t;

extern trace_os_t g_trace;

void Trace_OS_Register_Signal(void);
void Trace_OS_Signal_Handler(int signal);
// The number of the first interrupt that came (SIGINT or SIGTERM), or 0.
int Trace_OS_Interrupted(void);
// Logs the current thread's backtrace at WARN (not used by the application).
void Trace_OS_BackTrace_Dump(void);

// The handler's frame report: "[%02d] %s" console lines, each symbol text appended verbatim as
// one line to the report (when reportFd >= 0), then the "[YES]"/"[FAIL]" split of each text.
// Writes with write(2) only: no shell, no stdio.
void Trace_OS_Report_Frames(s32 reportFd, char *const *symbols, s32 count);

// Test only: puts back the default action of the monitored signals and clears g_trace.
void Trace_OS_Test_Reset(void);
