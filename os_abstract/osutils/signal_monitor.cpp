// Crash-signal monitor. The handler writes its report with open/write only: symbol texts of a
// crashed program must never reach a shell.
#include "signal_monitor.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <limits.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "log.h"
#include "sys_dev.h"

trace_os_t g_trace;

namespace {

constexpr const char k_reportPath[] = "/mnt/backtrace_";  // + "%d[%d].txt" (process id, signal)
constexpr int k_monitored[] = {SIGINT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGPIPE, SIGTERM};

// An interrupt (SIGINT, SIGTERM) asks the program to stop its cameras and end: no crash report.
// The first one's number, 0 while none came.
std::atomic<int> g_interrupt{0};

bool Is_Interrupt(int signal) { return signal == SIGINT || signal == SIGTERM; }

// The report file's mapped path up to the process id, resolved at registration (the handler
// must not ask the seam); empty when /mnt cannot be resolved.
char g_reportPrefix[PATH_MAX];

// One report at a time: the buffers below are shared by every thread that gets a signal.
std::atomic<bool> g_reportBusy{false};

char g_symbolText[64 * 1024];
char *g_symbols[TRACE_OS_FRAME_MAX];
char g_mapsChunk[4096];
char g_mapsLine[PATH_MAX + 256];
char g_consoleLine[sizeof g_symbolText + 64];

void Write_All(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void Write_Str(int fd, const char *text) { Write_All(fd, text, strlen(text)); }

// Decimal of a non-negative int, async-signal-safe.
char *Append_Int(char *out, const char *end, long value)
{
    char digits[24];
    int n = 0;
    if (value < 0) value = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0 && out < end) *out++ = digits[--n];
    return out;
}

char *Append_Str(char *out, const char *end, const char *text)
{
    while (*text && out < end) *out++ = *text++;
    return out;
}

// "<prefix><pid>[<signal>].txt"; false when it does not fit.
bool Report_Name(char *out, size_t size, int signal)
{
    if (g_reportPrefix[0] == '\0') return false;
    char *end = out + size - 1;
    char *p = Append_Str(out, end, g_reportPrefix);
    p = Append_Int(p, end, static_cast<long>(getpid()));
    p = Append_Str(p, end, "[");
    p = Append_Int(p, end, signal);
    p = Append_Str(p, end, "].txt");
    if (p >= end) return false;
    *p = '\0';
    return true;
}

void Module_Line(const char *line, size_t len, int reportFd)
{
    if (strstr(line, "/usr") == nullptr || strstr(line, "r-xp") == nullptr) return;
    Write_All(STDOUT_FILENO, line, len);
    Write_All(STDOUT_FILENO, "\n", 1);
    if (reportFd >= 0) {
        Write_All(reportFd, line, len);
        Write_All(reportFd, "\n", 1);
    }
}

// The executable mappings of system libraries and programs, to the console and the report.
void Module_List(int reportFd)
{
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    size_t len = 0;
    for (;;) {
        ssize_t n = read(maps, g_mapsChunk, sizeof g_mapsChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            char c = g_mapsChunk[i];
            if (c == '\n') {
                g_mapsLine[len] = '\0';
                Module_Line(g_mapsLine, len, reportFd);
                len = 0;
            } else if (len < sizeof g_mapsLine - 1) {
                g_mapsLine[len++] = c;
            }
        }
    }
    if (len > 0) {
        g_mapsLine[len] = '\0';
        Module_Line(g_mapsLine, len, reportFd);
    }
    close(maps);
}

// Symbol texts of the frames into g_symbols through a memory file (backtrace_symbols would
// allocate); the count, or -1 when they cannot be had.
int Symbolise(void *const *frames, int count)
{
    int fd = memfd_create("lumacam-backtrace", MFD_CLOEXEC);
    if (fd < 0) return -1;
    backtrace_symbols_fd(frames, count, fd);
    size_t len = 0;
    if (lseek(fd, 0, SEEK_SET) == 0) {
        for (;;) {
            ssize_t n = read(fd, g_symbolText + len, sizeof g_symbolText - 1 - len);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            len += static_cast<size_t>(n);
        }
    }
    close(fd);
    g_symbolText[len] = '\0';
    int lines = 0;
    char *p = g_symbolText;
    while (lines < count && *p) {
        g_symbols[lines++] = p;
        char *nl = strchr(p, '\n');
        if (nl == nullptr) break;
        *nl = '\0';
        p = nl + 1;
    }
    return lines > 0 ? lines : -1;
}

void Restore_And_End(int signal)
{
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    raise(SIGSEGV);
}

}  // namespace

void Trace_OS_Report_Frames(s32 reportFd, char *const *symbols, s32 count)
{
    if (symbols == nullptr) return;
    for (s32 i = 0; i < count; ++i) {
        const char *text = symbols[i] ? symbols[i] : "";
        snprintf(g_consoleLine, sizeof g_consoleLine, "[%02d] %s\n", i, text);
        Write_Str(STDOUT_FILENO, g_consoleLine);
        if (reportFd >= 0) {
            Write_Str(reportFd, text);
            Write_All(reportFd, "\n", 1);
        }
    }
    for (s32 i = 0; i < count; ++i) {
        const char *text = symbols[i] ? symbols[i] : "";
        const char *open = strchr(text, '(');
        const char *plus = open ? strchr(open, '+') : nullptr;
        const char *close = plus ? strchr(plus, ')') : nullptr;
        if (close == nullptr) {
            snprintf(g_consoleLine, sizeof g_consoleLine, "[FAIL]  %s\n", text);
        } else {
            snprintf(g_consoleLine, sizeof g_consoleLine, "[YES]  %.*s : %.*s() + %.*s\n", static_cast<int>(open - text),
                     text, static_cast<int>(plus - open - 1), open + 1, static_cast<int>(close - plus - 1), plus + 1);
        }
        Write_Str(STDOUT_FILENO, g_consoleLine);
    }
}

void Trace_OS_Signal_Handler(int signal)
{
    if (Is_Interrupt(signal)) {
        int none = 0;
        if (g_interrupt.compare_exchange_strong(none, signal)) {
            // Only write(2) here: the interrupted thread may hold the log's lock.
            char line[96];
            char *end = line + sizeof line - 1;
            char *p = Append_Str(line, end, "Catch Signal ");
            p = Append_Int(p, end, signal);
            p = Append_Str(p, end, ": stopping every camera\n");
            Write_All(STDOUT_FILENO, line, static_cast<size_t>(p - line));
            return;
        }
        // A second interrupt while the cameras stop ends the process at once, by that signal.
        struct sigaction dfl;
        memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(signal, &dfl, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        raise(signal);
        return;
    }
    u32 slot = TRACE_OS_SIGNAL_MAX;
    for (u32 i = 0; i < g_trace.sigCount && i < TRACE_OS_SIGNAL_MAX; ++i) {
        if (g_trace.sigList[i] == static_cast<u32>(signal)) {
            slot = i;
            break;
        }
    }
    if (std::atomic_ref<u8>(g_trace.caught[slot]).exchange(1) != 0) return;

    // Another thread's report holds the buffers: wait for it (the process ends after it anyway).
    while (g_reportBusy.exchange(true)) {
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }

    LOG_ERR(LOG_UTILS, "Catch Signal %d from tid:%u ...", signal, static_cast<u32>(gettid()));
    Log_Sync_Cache();

    char report[PATH_MAX];
    int reportFd = -1;
    if (Report_Name(report, sizeof report, signal))
        reportFd = open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Module_List(reportFd);

    void *frames[TRACE_OS_FRAME_MAX];
    int count = backtrace(frames, TRACE_OS_FRAME_MAX);
    if (count <= 0) {
        LOG_ERR(LOG_UTILS, "<empty, possibly corrupt>");
    } else {
        int lines = Symbolise(frames, count);
        if (lines < 0)
            LOG_ERR(LOG_UTILS, "Get symbol failed !");
        else
            Trace_OS_Report_Frames(reportFd, g_symbols, lines);
    }
    if (reportFd >= 0) {
        fsync(reportFd);
        close(reportFd);
    }
    g_reportBusy.store(false);
    Restore_And_End(signal);
}

int Trace_OS_Interrupted(void) { return g_interrupt.load(); }

void Trace_OS_Register_Signal(void)
{
    // Where the reports go: resolved now, the handler cannot ask for it.
    if (Sys_Dev_Map_Path(k_reportPath, g_reportPrefix, sizeof g_reportPrefix) != 0) {
        g_reportPrefix[0] = '\0';
        LOG_WARN(LOG_UTILS, "Crash reports cannot be saved under %s", "/mnt");
    }
    // The first backtrace loads the unwinder, which allocates: do it here, not in the handler.
    void *warm[2];
    backtrace(warm, 2);

    g_trace.sigCount = sizeof k_monitored / sizeof k_monitored[0];
    memset(g_trace.sigList, 0, sizeof g_trace.sigList);
    for (u32 i = 0; i < g_trace.sigCount; ++i) g_trace.sigList[i] = static_cast<u32>(k_monitored[i]);
    memset(&g_trace.action, 0, sizeof g_trace.action);
    g_trace.action.sa_handler = Trace_OS_Signal_Handler;
    sigemptyset(&g_trace.action.sa_mask);
    for (u32 i = 0; i < g_trace.sigCount; ++i) sigaddset(&g_trace.action.sa_mask, static_cast<int>(g_trace.sigList[i]));
    for (u32 i = 0; i < g_trace.sigCount; ++i) {
        if (sigaction(static_cast<int>(g_trace.sigList[i]), &g_trace.action, nullptr) != 0)
            LOG_ERR(LOG_UTILS, "Sigaction Signal %d failed", static_cast<int>(g_trace.sigList[i]));
    }
    LOG_CFG(LOG_UTILS, "Start Signal Monitoring...");
}

void Trace_OS_BackTrace_Dump(void)
{
    void *frames[TRACE_OS_FRAME_MAX];
    int count = backtrace(frames, TRACE_OS_FRAME_MAX);
    if (count <= 0) return;
    char **symbols = backtrace_symbols(frames, count);
    if (symbols == nullptr) return;
    for (int i = 0; i < count; ++i) LOG_WARN(LOG_UTILS, "[%02d] %s", i, symbols[i]);
    free(symbols);
}

void Trace_OS_Test_Reset(void)
{
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s : k_monitored) sigaction(s, &dfl, nullptr);
    memset(&g_trace, 0, sizeof g_trace);
    g_reportPrefix[0] = '\0';
    g_reportBusy.store(false);
    g_interrupt.store(0);
}
