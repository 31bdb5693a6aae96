// The simulated platform's kernel: descriptor table, node registry, listings, poll wake-ups,
// mappings, path mapping under the root, journal, fault injection and reset.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/media.h>
#include <sys/ioctl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sim_core.h"
#include "sim_node.h"
#include "sim_seam.h"
#include "sim_test.h"
#include "sys_dev.h"
#include "test_env.h"

namespace {

// A stand-in device: counts opens and closes, numbers each open, reports readiness on demand
// and maps a memfd.
struct stand_in {
    // Si_Open raises this before storing it, so it is also the number given to the latest open:
    // the first open gets 1. A refused write-only open leaves it unchanged.
    int opens = 0;
    int closes = 0;
    // Atomic because the poll test sets it from a second thread while the polling thread reads it
    // through Si_Poll.
    std::atomic<bool> ready{false};
    // The fixture creates it in SetUp and closes it in TearDown. Si_Mmap maps it, and the mapping
    // test reads it directly to see what was written through a mapping.
    int memfd = -1;
    // Counted in Si_Munmap, so a test can tell an unmap that reached the node from one the seam
    // refused by itself.
    int unmaps = 0;
};

// The refusal comes before the allocation, so a failed open leaves no priv to free. On success the
// open owns a heap int holding its number, which Si_Close deletes.
s32 Si_Open(sim_open_t *of)
{
    auto *si = static_cast<stand_in *>(of->nodeCtx);
    // The access mode is a value under a mask, not a set of separate bits (O_RDONLY is 0), so it
    // has to be masked before it is compared.
    if ((of->flags & O_ACCMODE) == O_WRONLY) return -EPERM;
    of->priv = new int(++si->opens);
    return 0;
}

// Frees priv as an int, so whoever installs a descriptor with these operations must pass a heap
// int or null. The count shows whether an open was released once, whichever path released it: a
// close, the node's removal or a reset.
void Si_Close(sim_open_t *of)
{
    static_cast<stand_in *>(of->nodeCtx)->closes++;
    delete static_cast<int *>(of->priv);
    of->priv = nullptr;
}

constexpr unsigned long k_reqWhoAmI = 0x1001;
constexpr unsigned long k_reqFill = 0x1002;

// WhoAmI answers through the return value, so a positive result has to pass through the seam
// unchanged. Fill writes one u32 through arg without testing it. The journal test can pass 0 there
// because its armed fault answers before the call gets here.
s32 Si_Ioctl(sim_open_t *of, unsigned long request, uintptr_t arg)
{
    if (request == k_reqWhoAmI) return *static_cast<int *>(of->priv);
    if (request == k_reqFill) {
        *reinterpret_cast<u32 *>(arg) = 0xC0FFEE;
        return 0;
    }
    return -ENOTTY;
}

// Ignores the events asked for and reports POLLPRI whenever the device is ready. Dropping bits the
// caller did not ask for is thus left to the seam, and PollWaitsForTheNodeToNotify checks that it
// does so.
short Si_Poll(sim_open_t *of, short)
{
    return static_cast<stand_in *>(of->nodeCtx)->ready ? static_cast<short>(POLLPRI) : static_cast<short>(0);
}

s32 Si_Mmap(sim_open_t *of, size_t len, s32 prot, s32 flags, off_t offset, void **addr, void **mapPriv)
{
    auto *si = static_cast<stand_in *>(of->nodeCtx);
    void *p = mmap(nullptr, len, prot, flags, si->memfd, offset);
    if (p == MAP_FAILED) return -errno;
    *addr = p;
    *mapPriv = si;
    return 0;
}

s32 Si_Munmap(void *, void *mapPriv, void *addr, size_t len)
{
    static_cast<stand_in *>(mapPriv)->unmaps++;
    return munmap(addr, len) < 0 ? -errno : 0;
}

// Fills whatever length is asked for and has no end of file, so a read's result equals its length:
// the 3-byte read in the journal test returns 3.
ssize_t Si_Read(sim_open_t *, void *buf, size_t len)
{
    memset(buf, 'r', len);
    return static_cast<ssize_t>(len);
}

// Filled by position, so the entries must stay in the order in which sim_node_ops_t declares its
// members.
const sim_node_ops_t k_siOps = {Si_Open, Si_Close, Si_Ioctl, Si_Poll, Si_Mmap, Si_Munmap, Si_Read};
// Every handler is null, which shows what the seam answers by itself: -ENOTTY for an ioctl,
// -ENODEV for a mapping, -EINVAL for a read, and a poll that is ready for both reading and
// writing.
const sim_node_ops_t k_bareOps = {};

constexpr const char k_node[] = "/dev/lumacam-test0";

class SimKernel : public ::testing::Test {
protected:
    void SetUp() override
    {
        Start();
        si.memfd = memfd_create("stand-in", MFD_CLOEXEC);
        ASSERT_GE(si.memfd, 0);
        // Two 4096-byte pages: the mapping test writes at offset 4096, and touching a mapped page
        // that lies wholly past the end of the file would raise SIGBUS.
        ASSERT_EQ(ftruncate(si.memfd, 8192), 0);
        // The node keeps a pointer to si as its context, so the registration must not outlive the
        // fixture. The reset in TearDown ends it.
        ASSERT_EQ(Sim_Node_Register(k_node, &k_siOps, &si), 0);
    }
    // The order matters: a reset closes open descriptors, so the leak check has to look first. The
    // memfd goes last, once the node that maps it has been dropped.
    void TearDown() override
    {
        EXPECT_TRUE(Sim_Test_Open_Descriptors().empty());
        Sim_Test_Reset();
        close(si.memfd);
    }
    static void Start()
    {
        char buf[8];
        Sim_Seam_Map_Path("x", buf, sizeof buf);  // any seam call starts the platform
    }
    // Returns the names in the order the seam gives them. If the folder cannot be opened the
    // result is empty and the reason is in rc, so a caller that must tell an empty folder from a
    // failure has to pass rc.
    static std::vector<std::string> List(const char *path, s32 *rc = nullptr)
    {
        std::vector<std::string> names;
        sim_dir_t *dir = nullptr;
        s32 r = Sim_Seam_Open_Dir(path, &dir);
        if (rc) *rc = r;
        if (r != 0) return names;
        // The loop below stops at any result but 1, so a name too long for this buffer would end
        // the listing early, just as the end of the folder does.
        char name[256];
        while (Sim_Seam_Read_Dir(dir, name, sizeof name) == 1) names.push_back(name);
        EXPECT_EQ(Sim_Seam_Close_Dir(dir), 0);
        return names;
    }
    // The test framework builds a new fixture for each test, so the counts start at 0 every time.
    stand_in si;
};

// Two opens of one node must differ both in number and in priv. The number each one got from
// Si_Open shows which state an ioctl reached, and the closing counts show that each state was
// released once.
TEST_F(SimKernel, EachOpenIsItsOwnHostDescriptorWithItsOwnState)
{
    s32 a = Sim_Seam_Open(k_node, O_RDWR);
    s32 b = Sim_Seam_Open(k_node, O_RDWR | O_NONBLOCK);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    // Real host descriptors: a file opened now cannot get the same number.
    EXPECT_GE(fcntl(a, F_GETFD), 0);
    EXPECT_GE(fcntl(b, F_GETFD), 0);
    EXPECT_EQ(Sim_Seam_Ioctl(a, k_reqWhoAmI, 0), 1);
    EXPECT_EQ(Sim_Seam_Ioctl(b, k_reqWhoAmI, 0), 2);
    u32 word = 0;
    EXPECT_EQ(Sim_Seam_Ioctl(a, k_reqFill, reinterpret_cast<uintptr_t>(&word)), 0);
    EXPECT_EQ(word, 0xC0FFEEu);
    // A request the node does not know runs through to the last return of Si_Ioctl, and its error
    // comes back unchanged.
    EXPECT_EQ(Sim_Seam_Ioctl(a, 0x9999, 0), -ENOTTY);

    auto open = Sim_Test_Open_Descriptors();
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].path, k_node);
    EXPECT_EQ(open[1].path, k_node);

    EXPECT_EQ(Sim_Seam_Close(a), 0);
    // The second close is refused before it reaches the node: the closes count below is 2, one for
    // each open, although three closes were made.
    EXPECT_EQ(Sim_Seam_Close(a), -EBADF);
    EXPECT_EQ(Sim_Seam_Ioctl(a, k_reqWhoAmI, 0), -EBADF);
    EXPECT_EQ(Sim_Seam_Close(b), 0);
    EXPECT_EQ(si.opens, 2);
    EXPECT_EQ(si.closes, 2);
    EXPECT_TRUE(Sim_Test_Open_Descriptors().empty());
}

// Each refusal has its own error, and none may leave an entry in the descriptor table. The second
// half uses a pipe made directly on the host: its numbers are valid for the kernel but unknown to
// the platform.
TEST_F(SimKernel, OpenFailuresAndForeignDescriptors)
{
    // The node's own refusal closes the descriptor again.
    EXPECT_EQ(Sim_Seam_Open(k_node, O_WRONLY), -EPERM);
    EXPECT_EQ(Sim_Seam_Open("/dev/absent", O_RDWR), -ENOENT);
    EXPECT_EQ(Sim_Seam_Open("/dev", O_RDONLY), -EISDIR);
    EXPECT_EQ(Sim_Seam_Open("/sys/class/dmi", O_RDONLY), -EISDIR);
    EXPECT_EQ(Sim_Seam_Open(k_node, O_RDONLY | O_DIRECTORY), -ENOTDIR);
    EXPECT_EQ(Sim_Seam_Open(nullptr, O_RDONLY), -EINVAL);
    EXPECT_TRUE(Sim_Test_Open_Descriptors().empty());
    // "." and ".." resolve before the registry lookup.
    s32 fd = Sim_Seam_Open("/dev/./x/../lumacam-test0", O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(Sim_Seam_Close(fd), 0);

    // A descriptor the platform did not hand out is refused, and left alone.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_EQ(Sim_Seam_Close(pipeFds[1]), -EBADF);
    EXPECT_EQ(Sim_Seam_Ioctl(pipeFds[0], k_reqWhoAmI, 0), -EBADF);
    char c = 'x';
    EXPECT_EQ(Sim_Seam_Read(pipeFds[0], &c, 1), -EBADF);
    void *p = nullptr;
    EXPECT_EQ(Sim_Seam_Mmap(4096, PROT_READ, MAP_SHARED, pipeFds[0], 0, &p), -EBADF);
    struct pollfd pfd = {pipeFds[0], POLLIN, 0};
    // As with the host's poll, an entry with POLLNVAL counts as one with an event, so the result
    // is 1 and not an error.
    EXPECT_EQ(Sim_Seam_Poll(&pfd, 1, 0), 1);
    EXPECT_EQ(pfd.revents, POLLNVAL);
    // This write succeeds only if the refused close above left the pipe's write end open.
    EXPECT_EQ(write(pipeFds[1], &c, 1), 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// The rows run in order against one registry and build on each other: registering lumacam-dir/a
// makes lumacam-dir a folder, so the next row is refused with -EEXIST, while lumacam-dir/b can
// still join it. Moving a row can change the result it should expect.
TEST_F(SimKernel, RegistryRefusesBadPathsAndConflicts)
{
    struct Case {
        const char *path;
        s32 rc;
    } cases[] = {
        {"/dev/lumacam-test0", -EEXIST},
        {"/dev/lumacam-test0/sub", -ENOTDIR},
        {"/dev/lumacam-dir/a", 0},
        {"/dev/lumacam-dir", -EEXIST},  // a folder already
        {"/dev/lumacam-dir/b", 0},
        {"/dev", -EINVAL},
        {"/dev/", -EINVAL},
        {"/dev/x/", -EINVAL},
        {"/dev//x", -EINVAL},
        {"/dev/./x", -EINVAL},
        {"/dev/../x", -EINVAL},
        {"/mnt/x", -EINVAL},
        {"dev/x", -EINVAL},
        {"/sys/bus/x", 0},
        {nullptr, -EINVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        EXPECT_EQ(Sim_Node_Register(c.path, &k_bareOps, nullptr), c.rc);
    }
    EXPECT_EQ(Sim_Node_Register("/dev/y", nullptr, nullptr), -EINVAL);
    // A folder exists only through the nodes below it and is not a node itself, so it cannot be
    // unregistered by its own path.
    EXPECT_EQ(Sim_Node_Unregister("/dev/lumacam-dir"), -ENOENT);
    EXPECT_EQ(Sim_Node_Unregister("/dev/lumacam-dir/a"), 0);
    EXPECT_EQ(Sim_Node_Unregister("/dev/lumacam-dir/a"), -ENOENT);
}

// The nodes are registered as b, a and sub/c but listed as a, b, sub, so the listing is sorted and
// a deeper node shows up as its folder's name, once.
TEST_F(SimKernel, ListingsShowExactlyTheRegisteredNodes)
{
    // The board has nodes of its own under /dev, so the test compares the listing before and after
    // instead of expecting a fixed one.
    std::vector<std::string> before = List("/dev/");
    ASSERT_EQ(Sim_Node_Register("/dev/lumacam-dir/b", &k_bareOps, nullptr), 0);
    ASSERT_EQ(Sim_Node_Register("/dev/lumacam-dir/a", &k_bareOps, nullptr), 0);
    ASSERT_EQ(Sim_Node_Register("/dev/lumacam-dir/sub/c", &k_bareOps, nullptr), 0);
    EXPECT_EQ(List("/dev/lumacam-dir"), (std::vector<std::string>{"a", "b", "sub"}));
    EXPECT_EQ(List("/dev/lumacam-dir/sub/"), (std::vector<std::string>{"c"}));

    std::vector<std::string> after = List("/dev");
    std::vector<std::string> added;
    for (const auto &n : after)
        if (std::find(before.begin(), before.end(), n) == before.end()) added.push_back(n);
    EXPECT_EQ(added, (std::vector<std::string>{"lumacam-dir"}));
    // The loop above finds new names only. The size also shows that no earlier name went missing:
    // three nodes add a single entry, their common folder.
    EXPECT_EQ(after.size(), before.size() + 1);

    s32 rc;
    List("/dev/lumacam-dir/a", &rc);
    EXPECT_EQ(rc, -ENOTDIR);
    List("/dev/nothing-here", &rc);
    EXPECT_EQ(rc, -ENOENT);

    // A name that does not fit is refused whole, and the entry is not lost.
    sim_dir_t *dir = nullptr;
    ASSERT_EQ(Sim_Seam_Open_Dir("/dev/lumacam-dir/sub", &dir), 0);
    // Room for the terminator alone, while "c" needs two bytes. The refused read must not move the
    // listing on, so the next read still returns "c" and the one after it reports the end.
    char small[1];
    EXPECT_EQ(Sim_Seam_Read_Dir(dir, small, sizeof small), -ENAMETOOLONG);
    char name[8];
    EXPECT_EQ(Sim_Seam_Read_Dir(dir, name, sizeof name), 1);
    EXPECT_STREQ(name, "c");
    EXPECT_EQ(Sim_Seam_Read_Dir(dir, name, sizeof name), 0);
    EXPECT_EQ(Sim_Seam_Close_Dir(dir), 0);
}

// Removing a node takes its state away from descriptors that are still open. They keep their
// numbers and answer -ENODEV until their owner closes them, while a new open no longer finds the
// path.
TEST_F(SimKernel, RemovedNodeLeavesStaleDescriptors)
{
    s32 fd = Sim_Seam_Open(k_node, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Sim_Node_Unregister(k_node), 0);
    EXPECT_EQ(si.closes, 1);  // the open's state is released at once
    EXPECT_EQ(Sim_Seam_Ioctl(fd, k_reqWhoAmI, 0), -ENODEV);
    char c;
    EXPECT_EQ(Sim_Seam_Read(fd, &c, 1), -ENODEV);
    void *p = nullptr;
    EXPECT_EQ(Sim_Seam_Mmap(4096, PROT_READ, MAP_SHARED, fd, 0, &p), -ENODEV);
    struct pollfd pfd = {fd, POLLIN, 0};
    // POLLERR and POLLHUP are reported although only POLLIN was asked for, as the host's poll
    // does. A caller waiting on a removed node therefore gets an answer instead of running into
    // its timeout.
    EXPECT_EQ(Sim_Seam_Poll(&pfd, 1, 1000), 1);
    EXPECT_EQ(pfd.revents, POLLERR | POLLHUP);
    EXPECT_EQ(Sim_Seam_Open(k_node, O_RDWR), -ENOENT);
    EXPECT_EQ(Sim_Seam_Close(fd), 0);
    // The node's close already ran when the node was removed. Closing the stale number must not
    // run it again, as priv would then be freed twice.
    EXPECT_EQ(si.closes, 1);
}

// The poll starts while the device is not ready, and a second thread makes it ready about 20 ms
// later. The wake-up has to come from Sim_Node_Notify, not from the timeout.
TEST_F(SimKernel, PollWaitsForTheNodeToNotify)
{
    s32 fd = Sim_Seam_Open(k_node, O_RDWR);
    ASSERT_GE(fd, 0);
    struct pollfd pfd = {fd, POLLPRI, 0};
    EXPECT_EQ(Sim_Seam_Poll(&pfd, 1, 0), 0);

    std::thread device([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Set before the notification: a poll woken first could ask the node, find nothing ready
        // and go back to waiting.
        si.ready = true;
        Sim_Node_Notify(k_node);
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Sim_Seam_Poll(&pfd, 1, 10000), 1);
    auto waited = std::chrono::steady_clock::now() - t0;
    device.join();
    EXPECT_EQ(pfd.revents, POLLPRI);
    // Half of the 10-second timeout: a poll that missed the notification would come back too late
    // for this bound, while a slow machine still has plenty of room.
    EXPECT_LT(waited, std::chrono::seconds(5));

    // Only the asked-for bits are reported.
    pfd = {fd, POLLIN, 0};
    EXPECT_EQ(Sim_Seam_Poll(&pfd, 1, 0), 0);
    EXPECT_EQ(Sim_Seam_Close(fd), 0);
}

TEST_F(SimKernel, PollTimesOutWhenNothingIsReady)
{
    s32 fd = Sim_Seam_Open(k_node, O_RDWR);
    ASSERT_GE(fd, 0);
    // A negative descriptor is skipped, as the host's poll does: its revents become 0 and it does
    // not count towards the result.
    struct pollfd pfd[2] = {{fd, POLLPRI, 0}, {-1, POLLIN, 0}};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Sim_Seam_Poll(pfd, 2, 120), 0);
    auto waited = std::chrono::steady_clock::now() - t0;
    // 10 ms below the 120 ms asked for, to allow for clock rounding. The upper bound only catches
    // a poll that hangs.
    EXPECT_GE(waited, std::chrono::milliseconds(110));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(pfd[0].revents, 0);
    EXPECT_EQ(pfd[1].revents, 0);
    EXPECT_EQ(Sim_Seam_Close(fd), 0);
}

TEST_F(SimKernel, PollMixesHostFilesAndNodes)
{
    s32 node = Sim_Seam_Open(k_node, O_RDWR);
    s32 file = Sim_Seam_Open("/tmp/poll.txt", O_RDWR | O_CREAT);
    ASSERT_GE(node, 0);
    ASSERT_GE(file, 0);
    struct pollfd pfd[2] = {{node, POLLPRI, 0}, {file, POLLIN, 0}};
    EXPECT_EQ(Sim_Seam_Poll(pfd, 2, 1000), 1);
    EXPECT_EQ(pfd[0].revents, 0);
    EXPECT_EQ(pfd[1].revents, POLLIN);
    EXPECT_EQ(Sim_Seam_Close(file), 0);
    EXPECT_EQ(Sim_Seam_Close(node), 0);
}

// Follows one mapping from the node's handler through the closing of its descriptor to its single
// unmap, then checks what the seam answers for a node without handlers.
TEST_F(SimKernel, MappingsGoThroughTheNodeAndAreUnmappedOnce)
{
    s32 fd = Sim_Seam_Open(k_node, O_RDWR);
    ASSERT_GE(fd, 0);
    void *p = nullptr;
    ASSERT_EQ(Sim_Seam_Mmap(8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0, &p), 0);
    // The mapping outlives the descriptor, as a kernel mapping does.
    EXPECT_EQ(Sim_Seam_Close(fd), 0);
    // Six bytes take in the terminator, so the string comparison below is sound. The mapping is
    // shared, so the write shows up when the memfd is read directly, and offset 4096 proves that
    // the second page is mapped too.
    memcpy(static_cast<char *>(p) + 4096, "frame", 6);
    char back[6];
    ASSERT_EQ(pread(si.memfd, back, 6, 4096), 6);
    EXPECT_STREQ(back, "frame");
    EXPECT_EQ(Sim_Seam_Munmap(p, 4096), -EINVAL);  // not what was mapped
    EXPECT_EQ(Sim_Seam_Munmap(p, 8192), 0);
    // The unmap of 4096 bytes was refused by the seam, since a mapping can only be dropped with
    // the length it was made with. Only the full unmap reached Si_Munmap.
    EXPECT_EQ(si.unmaps, 1);
    EXPECT_EQ(Sim_Seam_Munmap(p, 8192), -EINVAL);
    EXPECT_EQ(si.unmaps, 1);

    ASSERT_EQ(Sim_Node_Register("/dev/lumacam-bare", &k_bareOps, nullptr), 0);
    s32 bare = Sim_Seam_Open("/dev/lumacam-bare", O_RDWR);
    ASSERT_GE(bare, 0);
    EXPECT_EQ(Sim_Seam_Mmap(4096, PROT_READ, MAP_SHARED, bare, 0, &p), -ENODEV);
    // This node has no mapping handler either, yet the answer is -EINVAL and not -ENODEV: the
    // length is checked first.
    EXPECT_EQ(Sim_Seam_Mmap(0, PROT_READ, MAP_SHARED, bare, 0, &p), -EINVAL);
    EXPECT_EQ(Sim_Seam_Ioctl(bare, 1, 0), -ENOTTY);
    char c;
    EXPECT_EQ(Sim_Seam_Read(bare, &c, 1), -EINVAL);
    struct pollfd pfd = {bare, POLLIN | POLLOUT, 0};
    EXPECT_EQ(Sim_Seam_Poll(&pfd, 1, 0), 1);
    EXPECT_EQ(pfd.revents, POLLIN | POLLOUT);
    EXPECT_EQ(Sim_Seam_Close(bare), 0);
}

// Covers descriptors that a model makes itself instead of through a path. After the install the
// platform owns both the memfd and priv, so the test frees neither.
TEST_F(SimKernel, InstalledDescriptorReachesItsModelAndClosesTheHostDescriptor)
{
    int memfd = memfd_create("dmabuf", MFD_CLOEXEC);
    ASSERT_GE(memfd, 0);
    ASSERT_EQ(ftruncate(memfd, 4096), 0);
    int *priv = new int(7);
    ASSERT_EQ(Sim_Desc_Install(memfd, "dmabuf:test", &k_siOps, &si, priv), 0);
    // The refused installs pass null as priv, so there is nothing to free when they fail.
    EXPECT_EQ(Sim_Desc_Install(memfd, "dmabuf:test", &k_siOps, &si, nullptr), -EEXIST);
    EXPECT_EQ(Sim_Desc_Install(-1, "x", &k_siOps, &si, nullptr), -EINVAL);
    {
        // The lookup runs with the platform's mutex held. The inner block releases it before the
        // next seam call.
        sim_lock_guard_t lock(Sim_Mutex());
        ASSERT_NE(Sim_Open_Find(memfd), nullptr);
        EXPECT_EQ(Sim_Open_Find(memfd)->priv, priv);
    }
    // Gives 7, the value placed in priv above, and not an open count: an installed descriptor does
    // not pass through Si_Open.
    EXPECT_EQ(Sim_Seam_Ioctl(memfd, k_reqWhoAmI, 0), 7);
    auto open = Sim_Test_Open_Descriptors();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].path, "dmabuf:test");
    EXPECT_EQ(Sim_Seam_Close(memfd), 0);  // the model's close frees priv
    EXPECT_EQ(si.closes, 1);
    EXPECT_EQ(fcntl(memfd, F_GETFD), -1);
}

// A fault counts matching calls from the moment it is armed and answers in the node's place.
// Requests and paths that do not match must not move the count, so the test mixes some in.
TEST_F(SimKernel, FaultFailsExactlyTheNthMatchingCall)
{
    s32 fd = Sim_Seam_Open(k_node, O_RDWR);
    ASSERT_GE(fd, 0);

    ASSERT_EQ(Sim_Test_Fail_Ioctl(k_reqWhoAmI, 3, EIO), 0);
    std::vector<s32> results;
    for (int i = 0; i < 5; ++i) {
        results.push_back(Sim_Seam_Ioctl(fd, k_reqWhoAmI, 0));
        Sim_Seam_Ioctl(fd, k_reqFill + 100, 0);  // another request does not count
    }
    // The 1s are the open's number from Si_Ioctl. The third matching call fails and the calls
    // after it work again, since a fault strikes once unless told otherwise.
    EXPECT_EQ(results, (std::vector<s32>{1, 1, -EIO, 1, 1}));

    // A run of failures: the nth and the times - 1 after it; for ever: every one from the nth on.
    ASSERT_EQ(Sim_Test_Fail_Ioctl(k_reqWhoAmI, 2, EAGAIN, 3), 0);
    results.clear();
    for (int i = 0; i < 6; ++i) results.push_back(Sim_Seam_Ioctl(fd, k_reqWhoAmI, 0));
    // Armed from the 2nd call for 3 calls, so calls 2, 3 and 4 fail and the 5th reaches the node
    // again.
    EXPECT_EQ(results, (std::vector<s32>{1, -EAGAIN, -EAGAIN, -EAGAIN, 1, 1}));
    ASSERT_EQ(Sim_Test_Fail_Ioctl(k_reqWhoAmI, 1, EIO, SIM_FAULT_TIMES_FOREVER), 0);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(Sim_Seam_Ioctl(fd, k_reqWhoAmI, 0), -EIO) << i;
    EXPECT_EQ(Sim_Test_Fail_Ioctl(k_reqWhoAmI, 1, EIO, 0), -EINVAL);

    ASSERT_EQ(Sim_Test_Fail_Open(k_node, 2, ENXIO), 0);
    s32 first = Sim_Seam_Open(k_node, O_RDWR);
    EXPECT_GE(first, 0);
    EXPECT_EQ(Sim_Seam_Open("/dev/absent", O_RDWR), -ENOENT);  // another path does not count
    EXPECT_EQ(Sim_Seam_Open(k_node, O_RDWR), -ENXIO);
    s32 third = Sim_Seam_Open(k_node, O_RDWR);
    EXPECT_GE(third, 0);
    // Opened three times: fd, first and third. The one that failed with -ENXIO would have made it
    // 4 had it reached Si_Open.
    EXPECT_EQ(si.opens, 3);  // the failed open never reached the node

    ASSERT_EQ(Sim_Test_Fail_Mmap(1, ENOMEM), 0);
    void *p = nullptr;
    EXPECT_EQ(Sim_Seam_Mmap(4096, PROT_READ, MAP_SHARED, fd, 0, &p), -ENOMEM);
    ASSERT_EQ(Sim_Seam_Mmap(4096, PROT_READ, MAP_SHARED, fd, 0, &p), 0);
    EXPECT_EQ(Sim_Seam_Munmap(p, 4096), 0);

    // Calls are counted from 1, so a 0th call is refused. An error of 0 is refused as well, since
    // a failure would then look like success.
    EXPECT_EQ(Sim_Test_Fail_Mmap(0, ENOMEM), -EINVAL);
    EXPECT_EQ(Sim_Test_Fail_Ioctl(1, 1, 0), -EINVAL);
    for (s32 d : {fd, first, third}) EXPECT_EQ(Sim_Seam_Close(d), 0);
}

// Makes five calls, among them one failed by a fault and one on a closed descriptor, and compares
// the journal entry by entry. Then it overfills the journal to see which end is dropped.
TEST_F(SimKernel, JournalRecordsEveryCallWithItsResult)
{
    // Drops the entry that SetUp's path mapping may have left, so that the size below counts this
    // test's calls alone.
    Sim_Test_Journal_Clear();
    s32 fd = Sim_Seam_Open(k_node, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Sim_Test_Fail_Ioctl(k_reqFill, 1, EAGAIN), 0);
    Sim_Seam_Ioctl(fd, k_reqFill, 0);
    char buf[3];
    Sim_Seam_Read(fd, buf, sizeof buf);
    Sim_Seam_Close(fd);
    // Closed twice on purpose: the second close is journaled with an empty path, because the
    // number no longer belongs to an open node.
    Sim_Seam_Close(fd);
    auto j = Sim_Test_Journal();
    ASSERT_EQ(j.size(), 5u);
    struct Expect {
        sim_call_kind_t kind;
        const char *path;
        unsigned long request;
        s64 result;
    } expect[] = {
        {SIM_CALL_OPEN, k_node, 0, fd},
        {SIM_CALL_IOCTL, k_node, k_reqFill, -EAGAIN},
        {SIM_CALL_READ, k_node, 3, 3},
        {SIM_CALL_CLOSE, k_node, 0, 0},
        {SIM_CALL_CLOSE, "", 0, -EBADF},
    };
    // For a read, the request column holds the length asked for, hence 3 next to a result of 3.
    for (size_t i = 0; i < j.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(j[i].kind, expect[i].kind);
        EXPECT_EQ(j[i].fd, fd);
        EXPECT_EQ(j[i].path, expect[i].path);
        EXPECT_EQ(j[i].request, expect[i].request);
        EXPECT_EQ(j[i].result, expect[i].result);
    }

    // Bounded: the newest entries stay.
    fd = Sim_Seam_Open(k_node, O_RDWR);
    // With the open before and the close after, that is two calls more than the journal holds. The
    // open is pushed out, so the oldest entry left is an ioctl and the newest is the close.
    for (size_t i = 0; i < SIM_JOURNAL_MAX; ++i) Sim_Seam_Ioctl(fd, k_reqWhoAmI, 0);
    Sim_Seam_Close(fd);
    j = Sim_Test_Journal();
    ASSERT_EQ(j.size(), SIM_JOURNAL_MAX);
    EXPECT_EQ(j.front().kind, SIM_CALL_IOCTL);
    EXPECT_EQ(j.back().kind, SIM_CALL_CLOSE);
}

// Leaves one of everything behind and lets the reset clean up. The reset returns the number of
// leaks and names each on stderr.
TEST_F(SimKernel, ResetClosesEverythingAndReportsLeaks)
{
    s32 a = Sim_Seam_Open(k_node, O_RDWR);
    s32 b = Sim_Seam_Open(k_node, O_RDWR);
    s32 file = Sim_Seam_Open("/mnt/leak.txt", O_RDWR | O_CREAT);
    void *p = nullptr;
    ASSERT_EQ(Sim_Seam_Mmap(4096, PROT_READ, MAP_SHARED, a, 0, &p), 0);
    sim_dir_t *dir = nullptr;
    ASSERT_EQ(Sim_Seam_Open_Dir("/dev", &dir), 0);
    ASSERT_EQ(Sim_Test_Fail_Ioctl(k_reqWhoAmI, 1, EIO), 0);

    ::testing::internal::CaptureStderr();
    // Five leaks: the descriptors a, b and file, one mapping and one listing. The armed fault does
    // not count as one.
    EXPECT_EQ(Sim_Test_Reset(), 5u);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("lumacam-sim: leaked descriptor " + std::to_string(a) + " (" + k_node + ")"), std::string::npos)
        << err;
    EXPECT_NE(err.find("lumacam-sim: leaked descriptor " + std::to_string(file) + " (/mnt/leak.txt)"), std::string::npos)
        << err;
    EXPECT_NE(err.find("lumacam-sim: leaked mapping"), std::string::npos) << err;
    EXPECT_NE(err.find("lumacam-sim: leaked listing of /dev"), std::string::npos) << err;
    // One close each for a and b. The host file has no node behind it.
    EXPECT_EQ(si.closes, 2);
    for (s32 fd : {a, b, file}) EXPECT_EQ(fcntl(fd, F_GETFD), -1) << fd;
    EXPECT_TRUE(Sim_Test_Open_Descriptors().empty());
    EXPECT_TRUE(Sim_Test_Journal().empty());

    // A late close of a listing is still safe; the leaked mapping is the caller's to drop.
    EXPECT_EQ(Sim_Seam_Close_Dir(dir), 0);
    munmap(p, 4096);

    // The platform starts afresh: the registry holds only what the board gives, faults are gone.
    EXPECT_EQ(Sim_Seam_Open(k_node, O_RDWR), -ENOENT);
    ASSERT_EQ(Sim_Node_Register(k_node, &k_siOps, &si), 0);
    s32 fd = Sim_Seam_Open(k_node, O_RDWR);
    // The count lives in the fixture and outlasts the reset, so this is open number 3. The answer
    // also shows that the fault armed above is gone, or it would be -EIO.
    EXPECT_EQ(Sim_Seam_Ioctl(fd, k_reqWhoAmI, 0), 3);
    EXPECT_EQ(Sim_Seam_Close(fd), 0);
    EXPECT_EQ(Sim_Test_Reset(), 0u);
}

// A path already in normal form takes a shortcut past building its segments: it and every other
// spelling must give the view the full resolution gives.
TEST(SimPathView, NormalAndOtherSpellingsResolveAlike)
{
    struct Case {
        const char *in;
        bool absolute;
        // The number of components left after "." and ".." are resolved; 0 for the root and for a
        // relative path.
        size_t depth;
        // The first component of the resolved path, whereas first is the one that was written:
        // "/etc/../dev/x" has top "dev" and first "etc". A "." is skipped for both.
        const char *top;
        const char *first;
        // Set when ".." is applied at the root, as in "/../mnt/x". "/dev/.." merely gets back to
        // the root and does not set it.
        bool climbed;
        // Tells whether the path as written ends in a slash. "//" counts but "/" alone does not,
        // nor does an ending of "/.".
        bool trailingSlash;
        // Keeps a trailing slash, except that "//" becomes "/".
        const char *normalised;
    } cases[] = {
        // Already normal.
        {"/dev/v4l-subdev3", true, 2, "dev", "dev", false, false, "/dev/v4l-subdev3"},
        {"/sys/class/video4linux/video0/name", true, 5, "sys", "sys", false, false, "/sys/class/video4linux/video0/name"},
        {"/dev", true, 1, "dev", "dev", false, false, "/dev"},
        {"/", true, 0, "", "", false, false, "/"},
        {"/mnt/a.b/..c/...", true, 4, "mnt", "mnt", false, false, "/mnt/a.b/..c/..."},
        {"/etc/hosts", true, 2, "etc", "etc", false, false, "/etc/hosts"},
        // Resolved.
        {"/dev//v4l-subdev3", true, 2, "dev", "dev", false, false, "/dev/v4l-subdev3"},
        {"//dev/v4l-subdev3", true, 2, "dev", "dev", false, false, "/dev/v4l-subdev3"},
        {"/dev/./v4l-subdev3", true, 2, "dev", "dev", false, false, "/dev/v4l-subdev3"},
        {"/dev/a/../v4l-subdev3", true, 2, "dev", "dev", false, false, "/dev/v4l-subdev3"},
        {"/dev/v4l-subdev3/", true, 2, "dev", "dev", false, true, "/dev/v4l-subdev3/"},
        {"/dev/v4l-subdev3/.", true, 2, "dev", "dev", false, false, "/dev/v4l-subdev3"},
        {"/./dev/x", true, 2, "dev", "dev", false, false, "/dev/x"},
        {"/etc/../dev/x", true, 2, "dev", "etc", false, false, "/dev/x"},
        {"/dev/..", true, 0, "", "dev", false, false, "/"},
        {"/../mnt/x", true, 2, "mnt", "..", true, false, "/mnt/x"},
        {"//", true, 0, "", "", false, true, "/"},
        // Relative: no view.
        {"dev/x", false, 0, "", "", false, false, "/"},
        {"./dev/x", false, 0, "", "", false, false, "/"},
        {"", false, 0, "", "", false, false, "/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        const sim_path_view v = Sim_Path_View(c.in);
        EXPECT_EQ(v.absolute, c.absolute);
        EXPECT_EQ(v.depth, c.depth);
        EXPECT_EQ(v.top, c.top);
        EXPECT_EQ(v.first, c.first);
        EXPECT_EQ(v.climbed, c.climbed);
        EXPECT_EQ(v.trailingSlash, c.trailingSlash);
        EXPECT_EQ(v.normalised, c.normalised);
    }
}

// Through the seam: every spelling of a node reaches it, an open fault armed on its normal path
// strikes each spelling, and the journal keeps the path as written; a host file's ioctl journals
// its path too (that ioctl runs without the lock).
TEST_F(SimKernel, EverySpellingOfANodeOpensItAndJournalsThePathAsWritten)
{
    const struct {
        const char *path;
        s32 rc;  // 0: opens
    } cases[] = {
        {k_node, 0},
        {"/dev//lumacam-test0", 0},
        {"/dev/./lumacam-test0", 0},
        {"/dev/x/../lumacam-test0", 0},
        {"/sys/../dev/lumacam-test0", 0},
        {"/dev/lumacam-test0/", -ENOENT},
        {"/dev/", -EISDIR},
        {"/dev/lumacam-test", -ENOENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Sim_Test_Journal_Clear();
        if (c.rc == 0) {
            // Armed on the normal path and only in rows that should open, because an unused fault
            // would stay armed and strike a later row.
            ASSERT_EQ(Sim_Test_Fail_Open(k_node, 1, ENXIO), 0);
            EXPECT_EQ(Sim_Seam_Open(c.path, O_RDWR), -ENXIO);
        }
        const s32 fd = Sim_Seam_Open(c.path, O_RDWR);
        if (c.rc != 0) {
            EXPECT_EQ(fd, c.rc);
            continue;
        }
        ASSERT_GE(fd, 0);
        EXPECT_EQ(Sim_Seam_Ioctl(fd, k_reqFill + 100, 0), -ENOTTY);
        EXPECT_EQ(Sim_Seam_Close(fd), 0);
        const std::vector<sim_call_t> j = Sim_Test_Journal();
        // Four calls: the open failed by the fault, the open that worked, the refused ioctl and
        // the close.
        ASSERT_EQ(j.size(), 4u);
        EXPECT_EQ(j[0].path, c.path);  // the failed open
        EXPECT_EQ(j[1].path, c.path);
        EXPECT_EQ(j[2].path, k_node);  // a descriptor's calls name the node
        EXPECT_EQ(j[3].path, k_node);
    }

    // The double slash makes the written path differ from its normal form, so the comparisons
    // below can tell which of the two was kept.
    const char *host = "/tmp//seam-host-ioctl.txt";
    const s32 fd = Sim_Seam_Open(host, O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0);
    Sim_Test_Journal_Clear();
    // Starts at -1 so that the 0 below must have been written by the ioctl: the file has just been
    // truncated and has nothing left to read.
    int pending = -1;
    EXPECT_EQ(Sim_Seam_Ioctl(fd, FIONREAD, reinterpret_cast<uintptr_t>(&pending)), 0);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(Sim_Seam_Close(fd), 0);
    const std::vector<sim_call_t> j = Sim_Test_Journal();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].kind, SIM_CALL_IOCTL);
    EXPECT_EQ(j[0].path, host);
    // For a host file the close keeps the spelling used at the open, whereas a node's calls carry
    // the node's registered path.
    EXPECT_EQ(j[1].path, host);
}

// Root changes stay in force across resets: put the process's root back afterwards.
class SimPaths : public ::testing::Test {
protected:
    void TearDown() override
    {
        Sim_Test_Reset();
        Sim_Test_Set_Root((std::string(Test_Env_Dir()) + "/simroot").c_str());
    }
};

// Checks which paths are moved under the root and which pass through, then that opens and listings
// follow the same mapping. The mapping works on whole components of the resolved path, so "/mntx"
// stays where it is.
TEST_F(SimPaths, MntAndTmpLandUnderTheRoot)
{
    ASSERT_EQ(Sim_Test_Set_Root("sim-root"), 0);
    char buf[PATH_MAX];
    ASSERT_EQ(Sim_Seam_Map_Path("/mnt", buf, sizeof buf), 0);
    char real[PATH_MAX];
    // The root was given as a relative path, while mapped paths come back absolute, so the
    // expected strings are built from its real path.
    ASSERT_NE(realpath("sim-root", real), nullptr);
    const std::string root = real;
    struct stat st;
    EXPECT_EQ(stat((root + "/mnt").c_str(), &st), 0);
    EXPECT_EQ(stat((root + "/tmp").c_str(), &st), 0);

    // A path is mapped if it starts with mnt or tmp, as written or once resolved: "/etc/../mnt/w"
    // and "/mnt/../etc/x" both land under the root. One that climbs above the root, such as
    // "/mnt/../../etc/x", is refused with -EACCES instead of being cut back to the root.
    struct Case {
        const char *in;
        s32 rc;
        std::string out;
    } cases[] = {
        {"/mnt", 0, root + "/mnt"},
        {"/mnt/x.txt", 0, root + "/mnt/x.txt"},
        {"/tmp", 0, root + "/tmp"},
        {"/tmp/a/b/", 0, root + "/tmp/a/b/"},
        {"//mnt//y", 0, root + "/mnt/y"},
        {"/./tmp/./z", 0, root + "/tmp/z"},
        {"/etc/../mnt/w", 0, root + "/mnt/w"},
        {"/mnt/../etc/x", 0, root + "/etc/x"},  // climbs out of mnt, not out of the root
        {"/mnt/../../etc/x", -EACCES, ""},
        {"/tmp/a/../../../x", -EACCES, ""},
        {"/../mnt/x", -EACCES, ""},
        {"/mntx", 0, "/mntx"},
        {"/tmpfile", 0, "/tmpfile"},
        {"/etc/passwd", 0, "/etc/passwd"},
        {"/dev/video0", 0, "/dev/video0"},
        {"mnt/relative", 0, "mnt/relative"},
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // Overwrites the previous row's result, so a call that reports success without writing
        // cannot pass on old text.
        memset(buf, 'X', sizeof buf);
        EXPECT_EQ(Sim_Seam_Map_Path(c.in, buf, sizeof buf), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(std::string(buf), c.out);
        }
    }

    // Too small: refused whole, never cut. Exactly fitting: fine.
    std::string want = root + "/mnt/x.txt";
    std::vector<char> exact(want.size() + 1);
    EXPECT_EQ(Sim_Seam_Map_Path("/mnt/x.txt", exact.data(), exact.size()), 0);
    EXPECT_EQ(std::string(exact.data()), want);
    // One byte short, as there is no room for the terminator. The comparison below shows that a
    // refused call leaves the buffer untouched.
    std::vector<char> shortBuf(want.size(), 'X');
    EXPECT_EQ(Sim_Seam_Map_Path("/mnt/x.txt", shortBuf.data(), shortBuf.size()), -ENAMETOOLONG);
    EXPECT_EQ(std::string(shortBuf.begin(), shortBuf.end()), std::string(want.size(), 'X'));
    // The text is 5 characters and needs 6 bytes, so paths that pass through unchanged are held to
    // the buffer's size too.
    EXPECT_EQ(Sim_Seam_Map_Path("/mntx", buf, 5), -ENAMETOOLONG);
    EXPECT_EQ(Sim_Seam_Map_Path(nullptr, buf, sizeof buf), -EINVAL);

    // Host files opened through the seam follow the same mapping.
    s32 fd = Sim_Seam_Open("/mnt/created.txt", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Sim_Seam_Close(fd), 0);
    EXPECT_EQ(stat((root + "/mnt/created.txt").c_str(), &st), 0);
    EXPECT_EQ(Sim_Seam_Open("/mnt/../../escape.txt", O_WRONLY | O_CREAT), -EACCES);
    sim_dir_t *dir = nullptr;
    ASSERT_EQ(Sim_Seam_Open_Dir("/mnt", &dir), 0);
    std::vector<std::string> names;
    char name[256];
    while (Sim_Seam_Read_Dir(dir, name, sizeof name) == 1) names.push_back(name);
    EXPECT_EQ(Sim_Seam_Close_Dir(dir), 0);
    EXPECT_NE(std::find(names.begin(), names.end(), "created.txt"), names.end());
    Sim_Test_Reset();
}

// Setting the root succeeds even though it cannot exist, because the folder is created when a
// mapped path first needs it. From then on mapped paths fail, while other host paths and the
// devices go on working.
TEST_F(SimPaths, RootThatCannotBeCreatedRefusesMappedPathsOnly)
{
    // A regular file cannot be a parent folder, so creating "plain-file/root" fails whatever
    // rights the test runs with.
    std::ofstream("plain-file") << "x";
    ASSERT_EQ(Sim_Test_Set_Root("plain-file/root"), 0);
    ::testing::internal::CaptureStderr();
    char buf[PATH_MAX];
    EXPECT_EQ(Sim_Seam_Map_Path("/mnt/x", buf, sizeof buf), -EACCES);
    EXPECT_EQ(Sim_Seam_Map_Path("/tmp", buf, sizeof buf), -EACCES);
    EXPECT_EQ(Sim_Seam_Open("/mnt/x", O_WRONLY | O_CREAT), -EACCES);
    EXPECT_EQ(Sim_Seam_Map_Path("/etc/hosts", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/etc/hosts");
    // The devices do not depend on the root.
    s32 fd = Sim_Seam_Open("/sys/class/dmi/id/board_name", O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(Sim_Seam_Close(fd), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    // Compared whole, so the failure is reported once although three calls were refused.
    EXPECT_EQ(err, "lumacam-sim: cannot create root folder plain-file/root: Not a directory\n");
    Sim_Test_Reset();
    EXPECT_EQ(Sim_Test_Set_Root(""), -EINVAL);
    EXPECT_EQ(Sim_Test_Set_Root(nullptr), -EINVAL);
}

// A board that cannot be parsed leaves no devices at all. Paths that would otherwise open give
// -ENODEV, which tells a bad board from a missing node (-ENOENT), and a reset brings the devices
// back.
TEST(SimBoardState, BadBoardTakesEveryDeviceAwayUntilReset)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Sim_Test_Set_Board_Json(R"({"ports":[{"port":0,"sensor":"imx999"}]})"), -EINVAL);
    char buf[PATH_MAX];
    EXPECT_EQ(Sim_Seam_Open("/sys/class/dmi/id/board_name", O_RDONLY), -ENODEV);
    EXPECT_EQ(Sim_Seam_Open("/dev/video0", O_RDWR), -ENODEV);
    sim_dir_t *dir = nullptr;
    EXPECT_EQ(Sim_Seam_Open_Dir("/dev/", &dir), -ENODEV);
    EXPECT_EQ(Sim_Seam_Open_Dir("/sys/class/dmi/id", &dir), -ENODEV);
    // Path mapping and host files keep working.
    EXPECT_EQ(Sim_Seam_Map_Path("/mnt/x", buf, sizeof buf), 0);
    s32 fd = Sim_Seam_Open("/tmp/still-works", O_WRONLY | O_CREAT);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(Sim_Seam_Close(fd), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "lumacam-sim: board <text>: ports[0]: unknown sensor \"imx999\"\n");

    EXPECT_EQ(Sim_Test_Reset(), 0u);
    fd = Sim_Seam_Open("/sys/class/dmi/id/board_name", O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(Sim_Seam_Close(fd), 0);
    Sim_Test_Reset();
}

// The identity files are made from the board's text: a value that is given becomes one line ending
// in a newline, and one that is not given has no file.
TEST(SimSysfs, BoardIdentityFilesAreReadOnlyLines)
{
    ASSERT_EQ(Sim_Test_Set_Board_Json(R"({"board":{"vendor":"Acme Boards","name":"cam-9"}})"), 0);
    struct Case {
        const char *path;
        const char *text;  // null: absent
    } cases[] = {
        {"/sys/class/dmi/id/board_vendor", "Acme Boards\n"},
        {"/sys/class/dmi/id/board_name", "cam-9\n"},
        {"/sys/class/dmi/id/board_serial", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        s32 fd = Sim_Seam_Open(c.path, O_RDONLY);
        if (c.text == nullptr) {
            EXPECT_EQ(fd, -ENOENT);
            continue;
        }
        ASSERT_GE(fd, 0);
        // Small reads reassemble the line; then end of file.
        std::string got;
        // Shorter than either line, so the descriptor has to keep its position between reads:
        // "cam-9\n" arrives as 4 bytes, then 2, then 0 for the end.
        char chunk[4];
        ssize_t n;
        while ((n = Sim_Seam_Read(fd, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<size_t>(n));
        EXPECT_EQ(n, 0);
        EXPECT_EQ(got, c.text);
        EXPECT_EQ(Sim_Seam_Ioctl(fd, 0x5401, 0), -ENOTTY);
        EXPECT_EQ(Sim_Seam_Close(fd), 0);
        EXPECT_EQ(Sim_Seam_Open(c.path, O_WRONLY), -EACCES);
        EXPECT_EQ(Sim_Seam_Open(c.path, O_RDWR), -EACCES);
    }
    std::vector<std::string> names;
    sim_dir_t *dir = nullptr;
    ASSERT_EQ(Sim_Seam_Open_Dir("/sys/class/dmi/id", &dir), 0);
    char name[64];
    while (Sim_Seam_Read_Dir(dir, name, sizeof name) == 1) names.push_back(name);
    EXPECT_EQ(Sim_Seam_Close_Dir(dir), 0);
    // The listing agrees with the opens above: there is no board_serial.
    EXPECT_EQ(names, (std::vector<std::string>{"board_name", "board_vendor"}));
    Sim_Test_Reset();
}

// The record keeps the newest entries the board allows and counts what it let go; by default a
// short run drops nothing.
TEST(SimRecord, ListsKeepTheNewestEntriesTheBoardAllowsAndCountTheRest)
{
    struct Case {
        const char *board;
        size_t kept;
        bool drops;
    } cases[] = {{R"({"record":{"keep":10}})", 10, true}, {"{}", 41, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.board);
        Sim_Test_Reset();
        ASSERT_EQ(Sim_Test_Set_Board_Json(c.board), 0);
        // Each round journals an open and a close, 40 calls in all. A board keeping 10 must drop
        // at least 30 of them, while the default keeps them all.
        for (int i = 0; i < 20; ++i) {
            const s32 fd = Sys_Dev_Open("/dev/media0", O_RDWR);
            ASSERT_GE(fd, 0);
            Sys_Dev_Close(fd);
        }
        const std::vector<sim_call_t> calls = Sim_Test_Journal();
        const std::map<std::string, u64> dropped = Sim_Test_Record_Dropped();
        if (c.drops) {
            ASSERT_EQ(calls.size(), c.kept);
            EXPECT_EQ(calls.back().kind, SIM_CALL_CLOSE);  // the newest kept
            ASSERT_EQ(dropped.count("calls"), 1u);
            EXPECT_GE(dropped.at("calls"), 30u);
        } else {
            EXPECT_GE(calls.size(), 40u);
            // A list that dropped nothing is missing from the map, not present with a count of 0.
            EXPECT_EQ(dropped.count("calls"), 0u);
        }
    }
    Sim_Test_Reset();
}

// The journal's drops are counted as they happen and read exactly, however often they are read,
// and a new start forgets those not yet read.
TEST(SimRecord, JournalDropsAreCountedExactlyAndForgottenAtStart)
{
    Sim_Test_Reset();
    ASSERT_EQ(Sim_Test_Set_Board_Json(R"({"record":{"keep":10}})"), 0);
    const s32 warm = Sys_Dev_Open("/dev/media0", O_RDWR);  // starts the platform
    ASSERT_GE(warm, 0);
    Sys_Dev_Close(warm);
    Sim_Test_Journal_Clear();
    // Treats a missing entry as 0, so the sums below also work before anything has been dropped.
    const auto Calls_Dropped = [] {
        const std::map<std::string, u64> d = Sim_Test_Record_Dropped();
        return d.count("calls") ? d.at("calls") : u64{0};
    };
    // Taken after the warm-up, whose own calls may already have dropped some, so that only the
    // growth from here on is checked.
    const u64 before = Calls_Dropped();
    for (int round = 1; round <= 2; ++round) {
        for (int i = 0; i < 15; ++i) {
            const s32 fd = Sys_Dev_Open("/dev/media0", O_RDWR);
            ASSERT_GE(fd, 0);
            Sys_Dev_Close(fd);
        }
        // 30 calls a round into an emptied journal of 10.
        EXPECT_EQ(Calls_Dropped(), before + 30u * static_cast<u64>(round) - 10u);
        // The total is checked in each round: the first puts 30 calls into an empty journal of 10
        // and drops 20, the second finds it full and drops all 30, which makes 50, or 30 x 2 - 10.
        // Reading the count after round one must neither clear it nor add to it.
        EXPECT_EQ(Sim_Test_Journal().size(), 10u);
    }
    for (int i = 0; i < 5; ++i) Sys_Dev_Close(Sys_Dev_Open("/dev/media0", O_RDWR));  // dropped, unread
    Sim_Test_Reset();
    ASSERT_EQ(Sim_Test_Set_Board_Json("{}"), 0);
    Sys_Dev_Close(Sys_Dev_Open("/dev/media0", O_RDWR));
    // Ten more calls were dropped just before the reset without being read. They must not show up
    // in the new start's count, which has seen only two calls.
    EXPECT_EQ(Sim_Test_Record_Dropped().count("calls"), 0u);
    Sim_Test_Reset();
}

// The run record writes its long lists as JSON text: plain runs go out as they are, quotes,
// backslashes and control characters escaped, wherever they stand; cJSON reads each back whole.
TEST(SimRecord, TextStringsEscapeExactlyWhatJsonNeeds)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"", R"("")"},
        {"/dev/v4l-subdev3", R"("/dev/v4l-subdev3")"},
        {"\"", R"("\"")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\\/dev\\", R"("\\/dev\\")"},
        {"tab\there\n", R"("tab\u0009here\u000a")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"caf\xc3\xa9 ~", "\"caf\xc3\xa9 ~\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        std::string o = "[";  // appended to what is there
        Sim_Text_Str(o, c.in);
        EXPECT_EQ(o, std::string("[") + c.out);
        o += ']';
        // Reading the text back shows that it is valid JSON and still means the same string, which
        // the byte comparison above cannot show. The caller owns the parsed tree and has to delete
        // it.
        cJSON *back = cJSON_Parse(o.c_str());
        ASSERT_NE(back, nullptr);
        ASSERT_TRUE(cJSON_IsString(cJSON_GetArrayItem(back, 0)));
        EXPECT_STREQ(cJSON_GetArrayItem(back, 0)->valuestring, c.in);
        cJSON_Delete(back);
    }
}

// Two thread-clock reads per ioctl are system calls: only a board that asks for the cost (the
// benchmarks) has its ioctls timed; every board has them counted.
TEST(SimRecord, IoctlsAreTimedOnlyOnABoardThatAsksForTheCost)
{
    const struct {
        const char *board;
        bool timed;
    } cases[] = {{R"({"record":{"cost":true}})", true}, {"{}", false}, {R"({"record":{"cost":false}})", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.board);
        Sim_Test_Reset();
        ASSERT_EQ(Sim_Test_Set_Board_Json(c.board), 0);
        const s32 fd = Sys_Dev_Open("/dev/media0", O_RDWR);
        ASSERT_GE(fd, 0);
        // The counters are running totals, so the test compares two readings. They enclose nothing
        // but the loop, which keeps the open and the close out of the difference.
        const sim_seam_cost_t before = Sim_Seam_Cost();
        for (int i = 0; i < 200; ++i) {
            media_device_info info{};
            ASSERT_EQ(Sys_Dev_Ioctl(fd, MEDIA_IOC_DEVICE_INFO, reinterpret_cast<uintptr_t>(&info)), 0);
        }
        const sim_seam_cost_t after = Sim_Seam_Cost();
        Sys_Dev_Close(fd);
        // Counted on every board. Only the CPU time depends on the cost setting: without it the
        // total must stay exactly the same, not merely small.
        EXPECT_EQ(after.ioctls - before.ioctls, 200u);
        if (c.timed)
            EXPECT_GT(after.ioctlCpuNs, before.ioctlCpuNs);
        else
            EXPECT_EQ(after.ioctlCpuNs, before.ioctlCpuNs);
    }
    Sim_Test_Reset();
}

}  // namespace
