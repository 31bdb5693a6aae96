// The target seam: syscall-shaped results and identity path mapping.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sys_dev.h"


// Both tests call the Sys_Dev functions directly on the real file system. The first checks that a
// path reaches the caller's buffer unchanged or is refused when it does not fit; the second checks
// that failures come back in the return value as negative errno codes.
TEST(SysDevLinux, MapsNothingAndRefusesCutPaths)
{
    char buf[32];
    struct Case {
        const char *path;
        size_t size;
        s32 rc;
        const char *out;
    } cases[] = {
        {"/mnt/x.txt", sizeof buf, 0, "/mnt/x.txt"},
        {"/tmp", sizeof buf, 0, "/tmp"},
        {"relative/file", sizeof buf, 0, "relative/file"},
        {"/mnt/a-very-long-path-name-that-does-not-fit", sizeof buf, -ENAMETOOLONG, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Sys_Dev_Map_Path(c.path, buf, c.size), c.rc);
        if (c.out) {
            EXPECT_STREQ(buf, c.out);
        }
    }
}

TEST(SysDevLinux, ResultsAreNegativeErrno)
{
    errno = 0;
    EXPECT_EQ(Sys_Dev_Open("/nonexistent-dir/node", O_RDWR), -ENOENT);
    EXPECT_EQ(Sys_Dev_Close(-1), -EBADF);
    int fd = Sys_Dev_Open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    char c;
    // /dev/null is at its end at once, so this read succeeds with 0 bytes.
    EXPECT_EQ(Sys_Dev_Read(fd, &c, 1), 0);
    EXPECT_EQ(Sys_Dev_Close(fd), 0);
    EXPECT_EQ(Sys_Dev_Close(fd), -EBADF);
}
