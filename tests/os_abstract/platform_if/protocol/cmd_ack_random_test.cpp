// The dispatcher's fuzz body on seeded random requests, in every build: no crash, no pool buffer
// lost, and no file anywhere under the simulation root but in its mnt/.
#include <filesystem>
#include <random>
#include <set>

#include "cmd_ack_body.h"
#include "device_test_support.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

class DispatcherRandom : public DeviceTest {};

// Regular files under root that lie outside root/mnt and were not there before.
std::vector<std::string> Strays(const fs::path &root, const std::set<std::string> &before)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string p = it->path().string();
        if (p.rfind((root / "mnt").string(), 0) == 0) continue;
        if (it->is_regular_file() && before.count(p) == 0) out.push_back(p);
    }
    return out;
}

TEST_F(DispatcherRandom, SeededRequestsStayInsideTheirWindows)
{
    const fs::path root = fs::path(Test_Env_Dir()) / "simroot";
    fs::create_directories(root / "mnt");
    std::set<std::string> before;
    for (auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) before.insert(e.path().string());
    std::mt19937 rng(20261213u);
    auto R = [&rng](u32 m) { return static_cast<u32>(rng() % m); };
    // Names that try to leave mnt/ come up often.
    const std::vector<std::string> names = {"../esc", "a/b", "..", ".", "ok.bin", "x\n", "/etc"};
    for (int i = 0; i < 3000; i++) {
        size_t n = 6 + rng() % 120;
        std::vector<u8> in(n);
        for (u8 &b : in) b = static_cast<u8>(rng());
        if (rng() % 3 == 0 && n >= 30) {
            // A file request: sub-command, mode, window near the burst buffer, a name.
            in[0] = 11;  // index of command 23
            in[1] &= 0x0F;
            const u32 sub = 1 + 2 * R(6);
            const u32 w[6] = {sub, 0, R(8), R(200), 0x3F000000u - 64 + R(128), 0x3F000000u + R(4096)};
            // Opens carry their name from data byte 16 on; reads and writes their window words.
            const int words = (sub == 1 || sub == 5) ? 4 : 6;
            in.resize(6 + 4 * words);
            for (int k = 0; k < words; k++)
                for (int b = 0; b < 4; b++) in[6 + 4 * k + b] = static_cast<u8>(w[k] >> (8 * b));
            const std::string &name = names[rng() % names.size()];
            in.insert(in.end(), name.begin(), name.end());
        }
        testing::internal::CaptureStdout();
        Cmd_Ack_Fuzz_One(in.data(), in.size(), link);
        testing::internal::GetCapturedStdout();
        if (i % 1000 == 999) {
            ASSERT_EQ(Strays(root, before), std::vector<std::string>{}) << "after input " << i;
        }
    }
    EXPECT_GE(Pool_Free(), CMD_PKT_BUF_NUM - 8);
    EXPECT_FALSE(Fake_Pcap_Sent().empty());
    // The file requests reached the opens that create files.
    EXPECT_TRUE(fs::exists(root / "mnt" / "ok.bin"));
}

}  // namespace
