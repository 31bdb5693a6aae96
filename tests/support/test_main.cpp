// Shared main of every test executable. Each ctest case is its own process and gets a fresh
// temporary working directory, so parallel cases never write into the source tree or a shared path.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_env.h"

static std::string g_testDir;

const char *Test_Env_Dir(void) { return g_testDir.c_str(); }

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";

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
    Test_Env_Setup();

    int rc = RUN_ALL_TESTS();
    Test_Env_Teardown();
    if (chdir("/") == 0 && rc == 0 && getenv("LUMACAM_KEEP_TEST_DIR") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(g_testDir, ec);
    } else if (rc != 0) {
        fprintf(stderr, "test files kept in %s\n", g_testDir.c_str());
    }
    return rc;
}
