// The kernel seam of a host build against the simulated platform: board identity, the /dev
// listing, descriptors, injected faults and the mapping of /mnt and /tmp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "os_utils.h"
#include "sim_node.h"
#include "sim_test.h"
#include "sys_dev.h"
#include "test_env.h"

namespace {

std::string Read_All(const char *path, s32 *rc)
{
    std::string text;
    s32 fd = Sys_Dev_Open(path, O_RDONLY);
    *rc = fd < 0 ? fd : 0;
    // rc reports the result of the open alone; after a failed one the text is empty and there is
    // nothing to close.
    if (fd < 0) return text;
    char buf[256];
    ssize_t n;
    while ((n = Sys_Dev_Read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(Sys_Dev_Close(fd), 0);
    return text;
}

std::vector<std::string> List(const char *path)
{
    std::vector<std::string> names;
    sys_dev_dir_t *dir = nullptr;
    EXPECT_EQ(Sys_Dev_Open_Dir(path, &dir), 0) << path;
    // EXPECT_EQ does not leave the helper, so a failed open has to end here before dir is used.
    if (dir == nullptr) return names;
    char name[256];
    while (Sys_Dev_Read_Dir(dir, name, sizeof name) == 1) names.push_back(name);
    EXPECT_EQ(Sys_Dev_Close_Dir(dir), 0);
    return names;
}

std::string Sim_Root_Path(void) { return std::string(Test_Env_Dir()) + "/simroot"; }

// No callback is set: the tests only list, open and close this node.
const sim_node_ops_t k_standInOps = {};

}  // namespace

TEST(SysDevSim, BoardIdentityComesFromTheBoardFile)
{
    FILE *f = fopen("board.json", "w");
    ASSERT_NE(f, nullptr);
    fputs(R"({"board":{"vendor":"Acme","name":"evb-42"},"ports":[{"port":0,"sensor":"ov5647"}]})", f);
    fclose(f);
    ASSERT_EQ(Sim_Test_Set_Board_File("board.json"), 0);
    s32 rc;
    EXPECT_EQ(Read_All("/sys/class/dmi/id/board_name", &rc), "evb-42\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Read_All("/sys/class/dmi/id/board_vendor", &rc), "Acme\n");
    // The board file gives no serial, and the test expects the open to fail rather than to yield
    // an empty text.
    Read_All("/sys/class/dmi/id/board_serial", &rc);
    EXPECT_EQ(rc, -ENOENT);
}

TEST(SysDevSim, DevListsExactlyTheRegisteredNodes)
{
    std::vector<std::string> before = List("/dev/");
    ASSERT_EQ(Sim_Node_Register("/dev/stand-in7", &k_standInOps, nullptr), 0);
    std::vector<std::string> after = List("/dev/");
    // The listing may grow by this one name only. It is sorted in again because the directory is
    // expected to list its names in order.
    before.push_back("stand-in7");
    std::sort(before.begin(), before.end());
    EXPECT_EQ(after, before);
}

TEST(SysDevSim, EachOpenIsItsOwnDescriptorAndClosesOnce)
{
    ASSERT_EQ(Sim_Node_Register("/dev/stand-in7", &k_standInOps, nullptr), 0);
    s32 a = Sys_Dev_Open("/dev/stand-in7", O_RDWR | O_NONBLOCK);
    s32 b = Sys_Dev_Open("/dev/stand-in7", O_RDWR | O_NONBLOCK);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(Sim_Test_Open_Descriptors().size(), 2u);
    EXPECT_EQ(Sys_Dev_Close(a), 0);
    EXPECT_EQ(Sys_Dev_Close(a), -EBADF);
    EXPECT_EQ(Sys_Dev_Close(b), 0);
    EXPECT_TRUE(Sim_Test_Open_Descriptors().empty());
}

TEST(SysDevSim, InjectedFaultFailsExactlyThatCall)
{
    // The 2 picks the second open of this path; the reads before and after it must succeed, so the
    // fault is spent after one call.
    ASSERT_EQ(Sim_Test_Fail_Open("/sys/class/dmi/id/board_name", 2, EIO), 0);
    s32 rc;
    Read_All("/sys/class/dmi/id/board_name", &rc);
    EXPECT_EQ(rc, 0);
    Read_All("/sys/class/dmi/id/board_name", &rc);
    EXPECT_EQ(rc, -EIO);
    Read_All("/sys/class/dmi/id/board_name", &rc);
    EXPECT_EQ(rc, 0);
}

TEST(SysDevSim, FilesUnderMntLandInTheSimulationRoot)
{
    FILE *f = FS_OS_Open("/mnt/x.txt", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FS_OS_Write(f, "abc", 3), 3u);
    FS_OS_Close(f);
    struct stat st;
    ASSERT_EQ(stat((Sim_Root_Path() + "/mnt/x.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);

    char buf[PATH_MAX];
    // /mntx merely begins with the same letters as /mnt. The prefix counts only as a whole path
    // component, so this path stays unmapped.
    EXPECT_EQ(Sys_Dev_Map_Path("/mntx", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/mntx");
    EXPECT_EQ(Sys_Dev_Map_Path("/mnt/../../etc/x", buf, sizeof buf), -EACCES);
    EXPECT_EQ(FS_OS_Open("/mnt/../../etc/x", "wb"), nullptr);
    ASSERT_EQ(Sys_Dev_Map_Path("/tmp/y", buf, sizeof buf), 0);
    char root[PATH_MAX];
    // The mapped path is expected below the resolved root, so the root goes through realpath
    // before the two are compared.
    ASSERT_NE(realpath(Sim_Root_Path().c_str(), root), nullptr);
    EXPECT_EQ(std::string(buf), std::string(root) + "/tmp/y");
}
