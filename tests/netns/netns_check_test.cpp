// The namespace programs' interface check, outside any namespace: the host's own list is refused.
#include <gtest/gtest.h>

#include "netns_check.h"

namespace {

TEST(NetnsCheck, RefusesEveryListButTheNamespaces)
{
    std::vector<std::string> host = Netns_Interfaces();
    ASSERT_FALSE(host.empty());  // lo at least
    std::string msg = Netns_Check(host);
    EXPECT_NE(msg, "") << "this process runs in a namespace of lo, eth0 and pctool0 alone";
    EXPECT_NE(msg.find(host.front()), std::string::npos) << msg;
    EXPECT_EQ(Netns_Check({"pctool0", "lo", "eth0"}), "");
    EXPECT_NE(Netns_Check({"lo", "eth0"}), "");
    EXPECT_NE(Netns_Check({"lo", "eth0", "pctool0", "wlan0"}), "");
}

}  // namespace
