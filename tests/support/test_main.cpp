// Shared main of every test executable. Each test process gets a fresh temporary working
// directory, so parallel tests never write into the source tree or a shared path.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_env.h"

static std::string g_testDir;

const char *Test_Env_Dir(void) { return g_testDir.c_str(); }

namespace {

// What the watchdog prints when a case runs past its limit, made before the case starts: a signal
// handler may only write what is ready.
char g_expiredText[1024];
size_t g_expiredLen = 0;

void Case_Expired(int)
{
    (void)!write(STDERR_FILENO, g_expiredText, g_expiredLen);
    _exit(124);
}

// The time limit of one case (LUMACAM_CASE_TIMEOUT seconds, which the build's test registration
// sets). Most executables run all their cases in one process, so the run's own limit cannot say
// which case hung: a case still running at its limit ends the process here, with its name. A
// process timer and a signal, not a thread: a test that forks (the crash reports) must find no
// other thread in its process, and a forked child inherits no timer.
class Case_Watchdog : public ::testing::EmptyTestEventListener {
public:
    explicit Case_Watchdog(unsigned seconds) : m_limit(seconds)
    {
        struct sigaction action = {};
        action.sa_handler = Case_Expired;
        sigemptyset(&action.sa_mask);
        struct sigevent event = {};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = k_signal;
        m_ready = sigaction(k_signal, &action, nullptr) == 0 && timer_create(CLOCK_MONOTONIC, &event, &m_timer) == 0;
        if (!m_ready) perror("test case watchdog");
    }
    bool Ready() const { return m_ready; }
    void Stop()
    {
        if (m_ready) timer_delete(m_timer);
        m_ready = false;
    }
    void OnTestStart(const ::testing::TestInfo &info) override
    {
        if (!m_ready) return;
        const int n = snprintf(g_expiredText, sizeof g_expiredText,
                               "test case %s.%s still running after its limit of %u s: the run is ended\n"
                               "test files kept in %s\n",
                               info.test_suite_name(), info.name(), m_limit, g_testDir.c_str());
        g_expiredLen = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof g_expiredText - 1);
        Arm(m_limit);
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        if (m_ready) Arm(0);
    }

private:
    // A signal of the real-time range that neither the firmware nor the tests use.
    static inline const int k_signal = SIGRTMAX - 2;

    void Arm(unsigned seconds)
    {
        struct itimerspec when = {};
        when.it_value.tv_sec = static_cast<time_t>(seconds);
        timer_settime(m_timer, 0, &when, nullptr);
    }

    const unsigned m_limit;
    timer_t m_timer{};
    bool m_ready = false;
};

// LUMACAM_CASE_TIMEOUT as a whole number of seconds; 0 (no watchdog) when unset. A malformed value
// stops the run: a limit silently dropped would let a hung case hold the run.
bool Case_Limit(unsigned *seconds)
{
    *seconds = 0;
    const char *text = getenv("LUMACAM_CASE_TIMEOUT");
    if (text == nullptr || *text == '\0') return true;
    char *end = nullptr;
    const unsigned long v = strtoul(text, &end, 10);
    // Digits only: strtoul alone would take a sign or leading blanks.
    if (!isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || v == 0 || v > 86400) {
        fprintf(stderr, "LUMACAM_CASE_TIMEOUT must be a whole number of seconds from 1 to 86400, not \"%s\"\n", text);
        return false;
    }
    *seconds = static_cast<unsigned>(v);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";

    unsigned limit = 0;
    if (!Case_Limit(&limit)) return 2;

    // The application blocks SIGALRM on its main thread; the software timers rely on it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    char tmpl[] = "/tmp/lumacam-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) {
        perror("test working directory");
        return 2;
    }
    g_testDir = tmpl;

    Case_Watchdog *watchdog = nullptr;
    if (limit != 0) {
        watchdog = new Case_Watchdog(limit);
        if (!watchdog->Ready()) return 2;
        // The listener list owns it from here on (and outlives main).
        ::testing::UnitTest::GetInstance()->listeners().Append(watchdog);
    }
    Test_Env_Setup();

    int rc = RUN_ALL_TESTS();
    Test_Env_Teardown();
    if (watchdog != nullptr) watchdog->Stop();
    if (chdir("/") == 0 && rc == 0 && getenv("LUMACAM_KEEP_TEST_DIR") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(g_testDir, ec);
    } else if (rc != 0) {
        fprintf(stderr, "test files kept in %s\n", g_testDir.c_str());
    }
    return rc;
}
