// The one log facility: per (group, level) flags, per-module masks, console / log file / trace file.
#include "log.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "os_utils.h"

static constexpr const char *groupMap[LOG_GROUP_NUM] = {
    "ZUL_APP   ", "ZUL_HAL   ", "ZUL_FW    ", "ZUL_SENSOR", "ZUL_ISP   ", "ZUL_3A    ", "ZUL_UTILS ",
    "ZUL_FCTRL ", "ZUL_PPROC ", "ZUL_OS    ", "STEST     ", "PERFT     ", "STTEST    ",
};

static constexpr const char *levelMap[LOG_LEVEL_NUM] = {
    "NULL  ", "ERROR ", "WARN  ", "CONFIG", "INFO  ", "DEBUG ", "VERB  ", "TRACE ",
};

static constexpr log_info_t Log_Default_Info()
{
    log_info_t info{};
    for (u32 g = 0; g < LOG_GROUP_NUM; g++) {
        for (u32 l = LOG_LEVEL_NULL; l <= LOG_LEVEL_CFG; l++) info.groupLevel[g][l] = 1;
    }
    info.groupLevel[LOG_APP][LOG_LEVEL_INFO] = 1;
    info.groupLevel[LOG_3A][LOG_LEVEL_INFO] = 1;
    // The last two ISP module bits start with no level at all.
    for (u32 m = 0; m < LOG_ISP_MODULE_NUM - 2; m++) {
        for (u32 l = LOG_LEVEL_NULL; l <= LOG_LEVEL_CFG; l++) info.ispModuleLevel[m][l] = 1;
    }
    for (u32 m = 0; m < LOG_3A_MODULE_NUM; m++) {
        for (u32 l = LOG_LEVEL_NULL; l <= LOG_LEVEL_INFO; l++) info.sw3aModuleLevel[m][l] = 1;
    }
    return info;
}

const log_info_t g_defaultLogInfo = Log_Default_Info();
log_info_t g_logInfo;

// Serialises line building, routing, the files and their counts, so every call is one whole line.
static std::mutex g_logLock;
// Kernel thread id of the thread inside g_logLock, 0 when none. A crash inside a log call runs the
// crash monitor's handler on the thread that holds the lock: its own log calls must not wait for
// themselves.
static std::atomic<u32> g_logOwner{0};

static u32 Log_Thread_Id(void)
{
    static thread_local u32 tid = static_cast<u32>(syscall(SYS_gettid));
    return tid;
}

// The process id every line carries, read once: getpid() is a system call on every line otherwise,
// and the lines of a busy stream come by the thousand. A forked child reads its own again.
static std::atomic<u32> g_logPid{0};

static void Log_Forget_Pid(void) { g_logPid.store(0, std::memory_order_relaxed); }

static u32 Log_Process_Id(void)
{
    static const int atFork = pthread_atfork(nullptr, nullptr, Log_Forget_Pid);
    (void)atFork;
    u32 pid = g_logPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = static_cast<u32>(getpid());
        g_logPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// g_logLock with its owner recorded.
class Log_Guard {
public:
    Log_Guard()
    {
        g_logLock.lock();
        g_logOwner.store(Log_Thread_Id(), std::memory_order_relaxed);
    }
    ~Log_Guard()
    {
        g_logOwner.store(0, std::memory_order_relaxed);
        g_logLock.unlock();
    }
    Log_Guard(const Log_Guard &) = delete;
    Log_Guard &operator=(const Log_Guard &) = delete;
};

// True on the thread that holds the lock, i.e. in a signal handler that interrupted a log call.
static bool Log_Reentered(void) { return g_logOwner.load(std::memory_order_relaxed) == Log_Thread_Id(); }

// The flag tables are read by every thread without the lock; byte-wide atomic access keeps the
// "log" command's rebuild of them well-defined while other threads log.
static inline u8 Log_Flag_Get(u8 &flag) { return std::atomic_ref<u8>(flag).load(std::memory_order_relaxed); }
static inline void Log_Flag_Set(u8 &flag, u8 value)
{
    std::atomic_ref<u8>(flag).store(value, std::memory_order_relaxed);
}

static void Log_Free_Paths(void)
{
    Mem_OS_Free(&g_logInfo.logPath);
    Mem_OS_Free(&g_logInfo.tracePath);
}

static char *Log_Copy_Path(const char *path)
{
    size_t len = strlen(path);
    auto *copy = static_cast<char *>(Mem_OS_Malloc(len + 1));
    if (copy != nullptr) memcpy(copy, path, len + 1);
    return copy;
}

void Log_Init(void)
{
    Log_Guard guard;
    Log_Free_Paths();
    memcpy(&g_logInfo, &g_defaultLogInfo, sizeof g_logInfo);
}

void Log_Deinit(void)
{
    Log_Guard guard;
    if (g_logInfo.logFile != nullptr && g_logInfo.logPath != nullptr) FS_OS_Close(g_logInfo.logFile);
    if (g_logInfo.traceFile != nullptr && g_logInfo.tracePath != nullptr) FS_OS_Close(g_logInfo.traceFile);
    Log_Free_Paths();
    memcpy(&g_logInfo, &g_defaultLogInfo, sizeof g_logInfo);
}

void Log_Test_Reset(void)
{
    Log_Guard guard;
    if (g_logInfo.logFile != nullptr) FS_OS_Close(g_logInfo.logFile);
    if (g_logInfo.traceFile != nullptr) FS_OS_Close(g_logInfo.traceFile);
    Log_Free_Paths();
    memset(&g_logInfo, 0, sizeof g_logInfo);
}

void Log_Set_Level(u64 levelMask, u64 ispMask, u32 sw3aMask)
{
    for (u32 g = 0; g < LOG_GROUP_NUM; g++) {
        u32 n = static_cast<u32>((levelMask >> (4 * g)) & 0xF);
        for (u32 l = 0; l < LOG_LEVEL_NUM; l++) Log_Flag_Set(g_logInfo.groupLevel[g][l], l <= n ? 1 : 0);
    }
    // A module outside its mask keeps NULL, ERR and WARN while its group is at WARN or above.
    u32 ispLevel = static_cast<u32>((levelMask >> (4 * LOG_ISP)) & 0xF);
    for (u32 m = 0; m < LOG_ISP_MODULE_NUM; m++) {
        bool follow = (ispMask >> m) & 1;
        for (u32 l = 0; l < LOG_LEVEL_NUM; l++) {
            u8 on = follow ? g_logInfo.groupLevel[LOG_ISP][l] : (l <= LOG_LEVEL_WARN && ispLevel >= LOG_LEVEL_WARN);
            Log_Flag_Set(g_logInfo.ispModuleLevel[m][l], on);
        }
    }
    u32 sw3aLevel = static_cast<u32>((levelMask >> (4 * LOG_3A)) & 0xF);
    for (u32 m = 0; m < LOG_3A_MODULE_NUM; m++) {
        bool follow = (sw3aMask >> m) & 1;
        for (u32 l = 0; l < LOG_LEVEL_NUM; l++) {
            u8 on = follow ? g_logInfo.groupLevel[LOG_3A][l] : (l <= LOG_LEVEL_WARN && sw3aLevel >= LOG_LEVEL_WARN);
            Log_Flag_Set(g_logInfo.sw3aModuleLevel[m][l], on);
        }
    }
}

void Log_Get_Level(u64 *levelMask, u64 *ispMask, u32 *sw3aMask)
{
    // The level of a group is its highest level switched on; a module follows its group when its
    // levels are the group's.
    auto level = [](u8 *flags) {
        u32 n = 0;
        for (u32 l = 0; l < LOG_LEVEL_NUM; l++)
            if (Log_Flag_Get(flags[l]) != 0) n = l;
        return n;
    };
    auto follows = [](u8 *module, u8 *group) {
        for (u32 l = 0; l < LOG_LEVEL_NUM; l++)
            if (Log_Flag_Get(module[l]) != Log_Flag_Get(group[l])) return false;
        return true;
    };
    u64 levels = 0;
    for (u32 g = 0; g < LOG_GROUP_NUM; g++) levels |= static_cast<u64>(level(g_logInfo.groupLevel[g])) << (4 * g);
    u64 isp = 0;
    for (u32 m = 0; m < LOG_ISP_MODULE_NUM; m++)
        if (follows(g_logInfo.ispModuleLevel[m], g_logInfo.groupLevel[LOG_ISP])) isp |= 1ull << m;
    u32 sw3a = 0;
    for (u32 m = 0; m < LOG_3A_MODULE_NUM; m++)
        if (follows(g_logInfo.sw3aModuleLevel[m], g_logInfo.groupLevel[LOG_3A])) sw3a |= 1u << m;
    if (levelMask != nullptr) *levelMask = levels;
    if (ispMask != nullptr) *ispMask = isp;
    if (sw3aMask != nullptr) *sw3aMask = sw3a;
}

void Log_Set_Simple_Mode(u32 flag)
{
    printf(flag ? "Enable simple log mode!\n" : "Disable simple log mode!\n");
    Log_Guard guard;
    g_logInfo.simpleMode = static_cast<u8>(flag);
}

// Forgets one configured file: closes it when it was opened, and drops its path even when no line
// has opened it yet, so an empty path really sends lines back to the console.
static void Log_Clear_File(u8 *on, FILE **file, char **path)
{
    if (*file != nullptr) FS_OS_Close(*file);
    *file = nullptr;
    *on = 0;
    Mem_OS_Free(path);
}

// Takes a copy of the caller's path: callers hand in configuration strings they later reset.
static void Log_Configure_File(const char *newPath, u32 syncInterval, u8 *on, FILE **file, char **path,
                               u32 *count, u32 *interval, bool isTrace)
{
    Log_Clear_File(on, file, path);
    if (newPath == nullptr || newPath[0] == '\0') return;
    *path = Log_Copy_Path(newPath);
    if (*path == nullptr) return;
    *on = 1;
    *count = 0;
    *interval = syncInterval;
    if (isTrace) {
        printf("traces will be saved into %s, syncInterval %u\n", *path, syncInterval);
    } else {
        printf("logs will be saved into %s, syncInterval %u\n", *path, syncInterval);
    }
}

void Log_Set_Path(const char *logPath, const char *tracePath, u32 syncInterval)
{
    Log_Guard guard;
    Log_Configure_File(logPath, syncInterval, &g_logInfo.logFileOn, &g_logInfo.logFile, &g_logInfo.logPath,
                       &g_logInfo.logLineCount, &g_logInfo.logSyncInterval, false);
    Log_Configure_File(tracePath, syncInterval, &g_logInfo.traceFileOn, &g_logInfo.traceFile, &g_logInfo.tracePath,
                       &g_logInfo.traceLineCount, &g_logInfo.traceSyncInterval, true);
}

void Log_Sync_Cache(void)
{
    // The crash monitor calls this from its signal handler, possibly on a thread that crashed while
    // holding the lock (then at once) or while another thread holds it: wait a bounded time, then
    // sync without it (the streams carry their own locks).
    bool locked = false;
    bool reentered = Log_Reentered();
    for (int i = 0; i < 200 && !reentered && !(locked = g_logLock.try_lock()); i++) usleep(1000);
    if (locked) g_logOwner.store(Log_Thread_Id(), std::memory_order_relaxed);
    if (g_logInfo.logFile != nullptr) FS_OS_Sync(g_logInfo.logFile);
    if (g_logInfo.traceFile != nullptr) FS_OS_Sync(g_logInfo.traceFile);
    if (locked) {
        g_logOwner.store(0, std::memory_order_relaxed);
        g_logLock.unlock();
    }
}

u8 Log_Check_Subgroup_Level(u32 group, u32 module, u32 level)
{
    if (level >= LOG_LEVEL_NUM) return 0;
    if (group == LOG_ISP && module < LOG_ISP_MODULE_NUM) return Log_Flag_Get(g_logInfo.ispModuleLevel[module][level]);
    if (group == LOG_3A && module < LOG_3A_MODULE_NUM) return Log_Flag_Get(g_logInfo.sw3aModuleLevel[module][level]);
    return 0;
}

// Builds one line into the shared line buffer; returns its length (at most LOG_LINE_SIZE - 1,
// always ending in a newline).
static size_t Log_Build_Line(u32 group, u32 level, const char *file, s32 line, const char *function,
                             const char *format, va_list args)
{
    char *buf = g_logInfo.lineBuf;
    const size_t room = LOG_LINE_SIZE - 1;  // the newline must fit before the terminating NUL
    int n = 0;
    if (!g_logInfo.simpleMode) {
        date_time_t now = Time_OS_Get_Cur_Datetime();
        snprintf(g_logInfo.timeBuf, sizeof g_logInfo.timeBuf, "%4u_%02u_%02u %02u:%02u:%02u.%06lu", now.year,
                 now.month, now.day, now.hour, now.minute, now.second, now.usec);
        const char *slash = strrchr(file, '/');
        const char *base = slash != nullptr ? slash + 1 : file;
        n = snprintf(buf, room, "%s %5u %5u <%s> [%-5s] %s %s(%d): ", g_logInfo.timeBuf,
                     Log_Process_Id(), Log_Thread_Id(), groupMap[group], levelMap[level], base, function,
                     line);
        if (n < 0) n = 0;
    }
    size_t len = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
    int m = vsnprintf(buf + len, room - len, format, args);
    if (m > 0) len += static_cast<size_t>(m) < room - len ? static_cast<size_t>(m) : room - len - 1;
    buf[len++] = '\n';
    buf[len] = '\0';
    return len;
}

// Writes a line to a configured file, opening it ("wb") on first use; counts written lines and
// syncs every `interval` of them. False when the file cannot be opened: reported once, and the
// caller turns the file off so no line is lost.
static bool Log_Write_File(FILE **file, const char *path, u32 *count, u32 interval, const char *text, size_t len)
{
    if (path == nullptr) return true;
    if (*file == nullptr) {
        errno = 0;
        *file = FS_OS_Open(path, "wb");
        if (*file == nullptr) {
            const int err = errno;
            printf("failed to open %s, strlen %zu\n", path, strlen(path));
            printf("log file %s cannot be written (%s): its lines go to the console\n", path,
                   err != 0 ? strerror(err) : "unknown error");
            fflush(stdout);
            return false;
        }
    }
    if (FS_OS_Write(*file, text, len) == 0) return true;
    (*count)++;
    if (interval != 0 && *count % interval == 0) FS_OS_Sync(*file);
    return true;
}

static void Log_Console(const char *text, size_t len)
{
    fwrite(text, 1, len, stdout);
    fflush(stdout);
}

void Log_Print(u32 group, u32 level, const char *file, s32 line, const char *function, const char *format, ...)
{
    if (group >= LOG_GROUP_NUM || level >= LOG_LEVEL_NUM) return;
    bool enabled = Log_Flag_Get(g_logInfo.groupLevel[group][level]) != 0;
    bool trace = level == LOG_LEVEL_TRACE;
    if (!enabled && !trace) return;
    if (file == nullptr || function == nullptr || format == nullptr) return;
    // The line buffer is in use by the very call this thread was interrupted in: the line is lost.
    if (Log_Reentered()) return;

    Log_Guard guard;
    if (trace && !g_logInfo.traceFileOn && !enabled) return;

    va_list args;
    va_start(args, format);
    size_t len = Log_Build_Line(group, level, file, line, function, format, args);
    va_end(args);

    if (enabled) {
        if (!g_logInfo.logFileOn) {
            Log_Console(g_logInfo.lineBuf, len);
        } else {
            if (group == LOG_APP) Log_Console(g_logInfo.lineBuf, len);
            if (!Log_Write_File(&g_logInfo.logFile, g_logInfo.logPath, &g_logInfo.logLineCount,
                                g_logInfo.logSyncInterval, g_logInfo.lineBuf, len)) {
                g_logInfo.logFileOn = 0;
                if (group != LOG_APP) Log_Console(g_logInfo.lineBuf, len);
            }
        }
    }
    // The trace file takes every TRACE call whatever the flags; the level name is "TRACE " already.
    if (trace && g_logInfo.traceFileOn) {
        if (!Log_Write_File(&g_logInfo.traceFile, g_logInfo.tracePath, &g_logInfo.traceLineCount,
                            g_logInfo.traceSyncInterval, g_logInfo.lineBuf, len)) {
            g_logInfo.traceFileOn = 0;  // reported once; trace calls go by the levels again
        }
    }
}
