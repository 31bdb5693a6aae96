#pragma once
// Every program that opens a link in the test namespace first checks that the interfaces it can
// see are exactly the namespace's (lo, eth0, pctool0): on a host, eth0 is a real interface that
// would be taken in promiscuous mode and sent 0x888E frames.
#include <net/if.h>

#include <algorithm>
#include <string>
#include <vector>

inline std::vector<std::string> Netns_Interfaces(void)
{
    std::vector<std::string> names;
    struct if_nameindex *list = if_nameindex();
    if (list == nullptr) return names;
    for (struct if_nameindex *i = list; i->if_index != 0 && i->if_name != nullptr; i++) names.push_back(i->if_name);
    if_freenameindex(list);
    std::sort(names.begin(), names.end());
    return names;
}

// Empty when have is exactly the namespace's set; else a message naming what was found.
inline std::string Netns_Check(std::vector<std::string> have,
                               std::vector<std::string> want = {"eth0", "lo", "pctool0"})
{
    std::sort(have.begin(), have.end());
    std::sort(want.begin(), want.end());
    if (have == want) return "";
    std::string msg = "not the test namespace: interfaces";
    for (const std::string &n : have) msg += " " + n;
    return msg + " (expected lo, eth0, pctool0); no link opened";
}
