// Shared main of every test executable. Each test process gets a fresh temporary working
// directory, so parallel tests never write into the source tree or a shared path.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "test_env.h"

static std::string g_testDir;

const char *Test_Env_Dir(void) { return g_testDir.c_str(); }

namespace {

// The time limit of one case (LUMACAM_CASE_TIMEOUT seconds, which the build's test registration
// sets). Most executables run all their cases in one process, so the run's own limit cannot say
// which case hung: a case still running at its limit ends the process here, with its name.
class Case_Watchdog : public ::testing::EmptyTestEventListener {
public:
    explicit Case_Watchdog(unsigned seconds) : m_limit(seconds)
    {
        m_thread = std::thread([this] { Watch(); });
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_cv.notify_one();
        m_thread.join();
    }
    void OnTestStart(const ::testing::TestInfo &info) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_case = std::string(info.test_suite_name()) + "." + info.name();
            m_deadline = std::chrono::steady_clock::now() + m_limit;
            m_armed = true;
        }
        m_cv.notify_one();
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            if (!m_armed) {
                m_cv.wait(lock);
                continue;
            }
            const auto deadline = m_deadline;
            if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout && m_armed && m_deadline == deadline) {
                fprintf(stderr, "test case %s still running after its limit of %lld s: the run is ended\n",
                        m_case.c_str(), static_cast<long long>(m_limit.count()));
                fprintf(stderr, "test files kept in %s\n", g_testDir.c_str());
                fflush(nullptr);
                _exit(124);
            }
        }
    }

    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_case;
    std::chrono::steady_clock::time_point m_deadline{};
    bool m_armed = false;
    bool m_stopping = false;
    std::thread m_thread;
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
    if (*end != '\0' || v == 0 || v > 86400 || text[0] == '-' || text[0] == '+') {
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

    // The application blocks SIGALRM on its main thread; the software timers rely on it. Blocked
    // before the watchdog starts, so its thread never takes the signal either.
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
