#include "test_env.h"

#include "thread_os.h"

#ifdef LUMACAM_TEST_SIM
#include <gtest/gtest.h>

#include <string>

#include "sim_test.h"

namespace {

// Each test starts on a fresh simulated board whose root lies in this process's temporary
// folder, never in a shared path; a test that leaves simulated descriptors, mappings or listings
// open fails.
class Sim_Leak_Check : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override
    {
        std::string root = std::string(Test_Env_Dir()) + "/simroot";
        Sim_Test_Set_Root(root.c_str());
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        u32 leaked = Sim_Test_Reset();
        if (leaked != 0) ADD_FAILURE() << leaked << " simulated descriptor(s), mapping(s) or listing(s) left open";
    }
};

}  // namespace
#endif

void Test_Env_Setup(void)
{
    // Real-time workers could starve a small CI runner if a test spins: only the tests of
    // real-time creation switch it back on.
    Thread_OS_Test_Set_Rt_Mode(THREAD_OS_RT_OFF);
#ifdef LUMACAM_TEST_SIM
    std::string root = std::string(Test_Env_Dir()) + "/simroot";
    Sim_Test_Set_Root(root.c_str());
    ::testing::UnitTest::GetInstance()->listeners().Append(new Sim_Leak_Check);
#endif
}

void Test_Env_Teardown(void)
{
#ifdef LUMACAM_TEST_SIM
    Sim_Test_Reset();
#endif
}
