// Crash-signal monitor: reports written without a shell, one report per signal, the end by
// SIGSEGV. Crashes happen in forked children; their reports land under the simulation root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "signal_monitor.h"
#include "sys_dev.h"
#include "test_text.h"

namespace {

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) lines.push_back(line);
    return lines;
}

bool Is_Module_Line(const std::string &line)
{
    return line.find("/usr") != std::string::npos && line.find("r-xp") != std::string::npos;
}

// Runs fn with stdout and stderr sent to a file; returns what it printed.
template <typename Fn>
std::string Stdout_Of(Fn fn)
{
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int out = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    close(out);
    fn();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return Read_File("console.txt");
}

// The simulated root's /mnt, or "" when this build maps nothing (then crash reports would land
// in the host's /mnt, so the crash tests do not run).
std::string Report_Dir()
{
    char buf[PATH_MAX];
    if (Sys_Dev_Map_Path("/mnt", buf, sizeof buf) != 0 || strcmp(buf, "/mnt") == 0) return "";
    return buf;
}

std::string Report_Path(const std::string &dir, pid_t pid, int signal)
{
    return dir + "/backtrace_" + std::to_string(pid) + "[" + std::to_string(signal) + "].txt";
}

bool Host_Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

struct child_t {
    pid_t pid;   // -1 when the child could not be made or waited for
    int status;  // as waitpid gives it
};

// Runs body in a forked child whose console (stdout and stderr) goes to "child.txt"; the child
// exits with exitCode when body returns.
template <typename Fn>
child_t Run_Child(Fn body, int exitCode)
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open("child.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        body();
        _exit(exitCode);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return {-1, 0};
    return {pid, status};
}

}  // namespace

TEST(SignalMonitor, ReportWriterKeepsSymbolTextVerbatimWithoutAShell)
{
    std::vector<std::string> texts = {
        "\"; touch pwned; echo \"",
        "/usr/lib/libc.so.6(abort+0x10) [0x7f0000001000]",
        "./lumacam(+0x1234) [0x5500]",
        "$(touch pwned2) `touch pwned3`",
        "mod(fn) [0x1]",
    };
    std::vector<char *> symbols;
    for (auto &t : texts) symbols.push_back(t.data());
    int fd = open("report.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string console = Stdout_Of([&] { Trace_OS_Report_Frames(fd, symbols.data(), static_cast<s32>(symbols.size())); });
    close(fd);

    std::string expectFile;
    for (auto &t : texts) expectFile += t + "\n";
    EXPECT_EQ(Read_File("report.txt"), expectFile);
    EXPECT_EQ(console,
              "[00] \"; touch pwned; echo \"\n"
              "[01] /usr/lib/libc.so.6(abort+0x10) [0x7f0000001000]\n"
              "[02] ./lumacam(+0x1234) [0x5500]\n"
              "[03] $(touch pwned2) `touch pwned3`\n"
              "[04] mod(fn) [0x1]\n"
              "[FAIL]  \"; touch pwned; echo \"\n"
              "[YES]  /usr/lib/libc.so.6 : abort() + 0x10\n"
              "[YES]  ./lumacam : () + 0x1234\n"
              "[FAIL]  $(touch pwned2) `touch pwned3`\n"
              "[FAIL]  mod(fn) [0x1]\n");
    for (const char *f : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(Host_Exists(f)) << f;

    // Without a report file the console still gets everything.
    console = Stdout_Of([&] { Trace_OS_Report_Frames(-1, symbols.data(), 1); });
    EXPECT_EQ(console, "[00] \"; touch pwned; echo \"\n[FAIL]  \"; touch pwned; echo \"\n");
}

// One crash per case, in a forked child: which reports appear, and the end by SIGSEGV.
TEST(SignalMonitor, EachSignalIsReportedOnceThenTheProcessEndsBySegv)
{
    const std::string dir = Report_Dir();
    if (dir.empty()) GTEST_SKIP() << "this build maps /mnt to the host's /mnt";

    struct Case {
        const char *name;
        int signal;
        bool inWorker;
        std::vector<int> reports;  // report files, in order
        std::vector<int> absent;
    } cases[] = {
        {"SIGPIPE", SIGPIPE, false, {SIGPIPE, SIGSEGV}, {}},
        {"SIGSEGV in a worker", SIGSEGV, true, {SIGSEGV}, {}},
        {"SIGABRT", SIGABRT, false, {SIGABRT, SIGSEGV}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [pid, status] = Run_Child(
            [&] {
                Log_Init();
                Trace_OS_Register_Signal();
                if (c.inWorker) {
                    std::thread worker([&] { raise(c.signal); });
                    worker.join();
                } else {
                    raise(c.signal);
                }
            },
            3);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);

        // The console: per report, the module lines (none for SIGINT), then "[NN] text" per frame
        // and the split of each text.
        std::vector<std::string> console = Lines(Read_File("child.txt"));
        EXPECT_NE(Read_File("child.txt").find("Start Signal Monitoring..."), std::string::npos);
        size_t at = 0;
        std::vector<int> order = c.reports;
        if (!c.absent.empty()) order.insert(order.begin(), c.absent.front());
        for (int sig : order) {
            SCOPED_TRACE(sig);
            std::string caught = "Catch Signal " + std::to_string(sig) + " from tid:";
            while (at < console.size() && console[at].find(caught) == std::string::npos) ++at;
            ASSERT_LT(at, console.size()) << "no \"" << caught << "\"";
            ++at;
            std::vector<std::string> modules, frames;
            while (at < console.size() && Is_Module_Line(console[at])) modules.push_back(console[at++]);
            while (at < console.size() && console[at].rfind("[", 0) == 0 && console[at].size() > 5 &&
                   console[at][3] == ']') {
                char num[8];
                snprintf(num, sizeof num, "[%02zu] ", frames.size());
                ASSERT_EQ(console[at].rfind(num, 0), 0u) << console[at];
                frames.push_back(console[at++].substr(5));
            }
            ASSERT_FALSE(frames.empty());
            for (size_t i = 0; i < frames.size(); ++i, ++at) {
                ASSERT_LT(at, console.size());
                bool yes = console[at].rfind("[YES]  ", 0) == 0;
                bool fail = console[at] == "[FAIL]  " + frames[i];
                EXPECT_TRUE(yes || fail) << console[at];
            }

            std::string path = Report_Path(dir, pid, sig);
            if (sig == SIGINT) {
                EXPECT_TRUE(modules.empty());
                EXPECT_FALSE(Host_Exists(path)) << path;
                continue;
            }
            // The report holds exactly what the console showed: module lines, then one per frame.
            EXPECT_FALSE(modules.empty());
            std::vector<std::string> expect = modules;
            expect.insert(expect.end(), frames.begin(), frames.end());
            EXPECT_EQ(Lines(Read_File(path)), expect) << path;
        }
        for (int sig : c.absent) EXPECT_FALSE(Host_Exists(Report_Path(dir, pid, sig)));
        // Nothing reached the host's /mnt.
        for (int sig : {SIGINT, SIGPIPE, SIGSEGV, SIGABRT}) EXPECT_FALSE(Host_Exists(Report_Path("/mnt", pid, sig)));
    }
}

// A crash inside a log call (a bad "%s" argument) happens with the logger's lock held by the
// crashing thread: the report must still be written and the process must still end by SIGSEGV.
TEST(SignalMonitor, CrashInsideALogCallIsStillReported)
{
    const std::string dir = Report_Dir();
    if (dir.empty()) GTEST_SKIP() << "this build maps /mnt to the host's /mnt";
    const auto [pid, status] = Run_Child(
        [] {
            // A hung handler ends the child by SIGALRM instead of hanging the test.
            sigset_t alrm;
            sigemptyset(&alrm);
            sigaddset(&alrm, SIGALRM);
            pthread_sigmask(SIG_UNBLOCK, &alrm, nullptr);
            alarm(20);
            Log_Init();
            Trace_OS_Register_Signal();
            const char *bad = reinterpret_cast<const char *>(static_cast<uintptr_t>(8));
            LOG_ERR(LOG_APP, "%s", bad);
        },
        3);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV) << Read_File("child.txt");
    std::vector<std::string> report = Lines(Read_File(Report_Path(dir, pid, SIGSEGV)));
    ASSERT_FALSE(report.empty());
    EXPECT_TRUE(Is_Module_Line(report.front())) << report.front();
    EXPECT_NE(Read_File("child.txt").find("[00] "), std::string::npos);
}

TEST(SignalMonitor, SecondArrivalOfASignalReturnsAtOnce)
{
    const std::string dir = Report_Dir();
    if (dir.empty()) GTEST_SKIP() << "this build maps /mnt to the host's /mnt";
    const auto [pid, status] = Run_Child(
        [] {
            Trace_OS_Register_Signal();
            // SIGPIPE is already being reported (its flag is set): this arrival does nothing.
            for (u32 i = 0; i < g_trace.sigCount; ++i)
                if (g_trace.sigList[i] == SIGPIPE) g_trace.caught[i] = 1;
            raise(SIGPIPE);
        },
        7);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_FALSE(Host_Exists(Report_Path(dir, pid, SIGPIPE)));
    EXPECT_EQ(Read_File("child.txt").find("Catch Signal"), std::string::npos);
}

// An interrupt is no crash: the first one is noted for the program (which stops its cameras and
// ends), with a line and no report; a second one ends the process at once by that signal.
TEST(SignalMonitor, AnInterruptIsNotedForTheProgramAndASecondOneEndsIt)
{
    const std::string dir = Report_Dir();
    if (dir.empty()) GTEST_SKIP() << "this build maps /mnt to the host's /mnt";
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        // Once: the process goes on and ends as it chooses, the interrupt noted.
        child_t once = Run_Child(
            [sig] {
                Log_Init();
                Trace_OS_Register_Signal();
                raise(sig);
                _exit(Trace_OS_Interrupted() == sig ? 5 : 6);
            },
            3);
        ASSERT_GT(once.pid, 0);
        ASSERT_TRUE(WIFEXITED(once.status)) << "ended by signal " << (WIFSIGNALED(once.status) ? WTERMSIG(once.status) : 0);
        EXPECT_EQ(WEXITSTATUS(once.status), 5);
        EXPECT_NE(Read_File("child.txt").find("Catch Signal " + std::to_string(sig) + ": stopping every camera"),
                  std::string::npos)
            << Read_File("child.txt");
        for (int s : {sig, SIGSEGV}) EXPECT_FALSE(Host_Exists(Report_Path(dir, once.pid, s)));
        // Twice: the second ends the process by the signal itself, still without a report.
        child_t twice = Run_Child(
            [sig] {
                Trace_OS_Register_Signal();
                raise(sig);
                raise(sig);
            },
            3);
        ASSERT_GT(twice.pid, 0);
        ASSERT_TRUE(WIFSIGNALED(twice.status)) << "exit status " << twice.status;
        EXPECT_EQ(WTERMSIG(twice.status), sig);
        for (int s : {sig, SIGSEGV}) EXPECT_FALSE(Host_Exists(Report_Path(dir, twice.pid, s)));
    }
}

TEST(SignalMonitor, RegistrationInstallsTheHandlerForTheEightSignals)
{
    Trace_OS_Register_Signal();
    EXPECT_EQ(g_trace.sigCount, 8u);
    const u32 expect[] = {2, 4, 6, 7, 8, 11, 13, 15};
    for (u32 i = 0; i < 8; ++i) {
        SCOPED_TRACE(expect[i]);
        EXPECT_EQ(g_trace.sigList[i], expect[i]);
        struct sigaction now;
        ASSERT_EQ(sigaction(static_cast<int>(expect[i]), nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, Trace_OS_Signal_Handler);
        for (u32 s : expect) EXPECT_TRUE(sigismember(&now.sa_mask, static_cast<int>(s))) << s;
    }
    Trace_OS_Test_Reset();
    struct sigaction now;
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    EXPECT_EQ(g_trace.sigCount, 0u);
}
