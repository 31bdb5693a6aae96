// lumacam -n in a namespace holding lo alone: no "eth" interface, so the Ethernet transport stays
// inert and the command file runs to its end.
#include <gtest/gtest.h>

#include "lumacam_e2e.h"
#include "netns_check.h"
#include "test_text.h"
#include "test_paths.h"

TEST(LumacamNoEthernet, OptionNRunsTheCommandFileWithAnInertTransport)
{
    ASSERT_EQ(Netns_Check(Netns_Interfaces(), {"lo"}), "") << "run this program through tests/netns/run.sh --no-veth";
    lumacam_run run;
    run.args = {"-n", "-f", "cmds.txt"};
    run.commands = Read_File(std::string(LUMACAM_SOURCE_DIR) + "/examples/cmds/minimal.txt");
    run.timeout = std::chrono::seconds(60);
    run_result r = Run_Lumacam_In_Test("nolink", run);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("EthDevOpen failed."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Got valid cmdline(5): exit"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-n: no Ethernet interface"), std::string::npos) << r.out;
    EXPECT_EQ(Count_Of(r.out, "run without the Ethernet link"), 1u) << r.out;
}

// -n alone has no command source without its interface: a line says so and the run ends non-zero
// at once (it used to wait for ever).
TEST(LumacamNoEthernet, OptionNAloneEndsNonZeroNamingTheMissingInterface)
{
    ASSERT_EQ(Netns_Check(Netns_Interfaces(), {"lo"}), "") << "run this program through tests/netns/run.sh --no-veth";
    lumacam_run run;
    run.args = {"-n"};
    run.timeout = std::chrono::seconds(30);
    run_result r = Run_Lumacam_In_Test("nolink_alone", run);
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("-n: no Ethernet interface (a name starting with \"eth\") could be opened"), std::string::npos)
        << r.out;
}
