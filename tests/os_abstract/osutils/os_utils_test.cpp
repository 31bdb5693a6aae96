// Locks, files, directories, time, arithmetic and the zeroing allocator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "os_utils.h"

namespace {

// Fixture for the tests that touch locks, files and time. The logger is reset and then initialised
// before each of them and reset again afterwards, so log settings do not carry over from one test
// to the next. The OsMath and OsMemory tests are plain TESTs and run without this setup.
class OsUtils : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_Test_Reset();
        Log_Init();
    }
    void TearDown() override { Log_Test_Reset(); }
};

// Reads through plain stdio, so a check on file content does not depend on the FS_OS routines
// under test. A file that cannot be opened gives "", the same as an empty one.
std::string Read_All(const char *path)
{
    std::string out;
    FILE *f = fopen(path, "rb");
    if (f == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// A stream whose writes are recorded one by one and which accepts only `limit` bytes in all.
struct Recording_Stream {
    // The size each call asked for, not what was accepted, so a chunk that is cut short still
    // shows its full length here.
    std::vector<size_t> writes;
    size_t limit = SIZE_MAX;
    // Bytes accepted so far. It never passes limit, which keeps limit - total from wrapping below
    // zero.
    size_t total = 0;
};

// Write callback for fopencookie. The data itself is dropped; only sizes matter. Returning fewer
// bytes than asked is how the stream learns of a short write.
ssize_t Recording_Write(void *cookie, const char *, size_t size)
{
    auto *s = static_cast<Recording_Stream *>(cookie);
    s->writes.push_back(size);
    // With limit 5000 and two chunks of 4096, the first is taken whole and the second gives
    // min(4096, 904) = 904.
    size_t n = std::min(size, s->limit - s->total);
    s->total += n;
    return static_cast<ssize_t>(n);
}

// The stream keeps the pointer s, so the recorder must outlive it. The caller closes the stream.
FILE *Open_Recording(Recording_Stream *s)
{
    // The order is read, write, seek, close. With no close callback, fclose leaves the recorder
    // alone, which matters because it lives on the caller's stack.
    cookie_io_functions_t io = {nullptr, Recording_Write, nullptr, nullptr};
    FILE *f = fopencookie(s, "w", io);
    if (f != nullptr) setvbuf(f, nullptr, _IONBF, 0);  // every fwrite reaches the cookie as issued
    return f;
}

}  // namespace

TEST_F(OsUtils, MutexSerialisesThreadsAndDestroyClearsHandle)
{
    mutex_os_t *mutex = nullptr;
    Mutex_OS_Init(&mutex);
    ASSERT_NE(mutex, nullptr);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                Mutex_OS_Lock(mutex);
                // A plain read and write back: if two threads overlapped here, an increment would
                // be lost and the total would fall short of 4 * 20000 = 80000.
                counter = counter + 1;
                Mutex_OS_Unlock(mutex);
            }
        });
    }
    // Every thread must have ended before the counter is read and the mutex destroyed.
    for (auto &t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    Mutex_OS_Destroy(&mutex);
    EXPECT_EQ(mutex, nullptr);
}

TEST_F(OsUtils, SpinlockSerialisesThreadsAndReturnsPosixResults)
{
    spinlock_os_t *lock = nullptr;
    Spinlock_OS_Init(&lock);
    ASSERT_NE(lock, nullptr);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                EXPECT_EQ(Spinlock_OS_Lock(lock), 0);
                counter = counter + 1;
                EXPECT_EQ(Spinlock_OS_Unlock(lock), 0);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    Spinlock_OS_Destroy(&lock);
    EXPECT_EQ(lock, nullptr);
}

TEST_F(OsUtils, AbsentLockHandlesAreIgnored)
{
    // Absence comes in two forms, a null address of the handle and a handle that is itself null.
    // Both must pass without a word on stdout, and the spinlock calls still report 0.
    testing::internal::CaptureStdout();
    Mutex_OS_Init(nullptr);
    Mutex_OS_Lock(nullptr);
    Mutex_OS_Unlock(nullptr);
    Mutex_OS_Destroy(nullptr);
    mutex_os_t *noMutex = nullptr;
    Mutex_OS_Destroy(&noMutex);
    Spinlock_OS_Init(nullptr);
    EXPECT_EQ(Spinlock_OS_Lock(nullptr), 0);
    EXPECT_EQ(Spinlock_OS_Unlock(nullptr), 0);
    Spinlock_OS_Destroy(nullptr);
    spinlock_os_t *noLock = nullptr;
    Spinlock_OS_Destroy(&noLock);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(OsUtils, MutexDestroyFailureIsLoggedAndStillFrees)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer reports destroying a held mutex itself";
#endif
    mutex_os_t *mutex = nullptr;
    Mutex_OS_Init(&mutex);
    ASSERT_NE(mutex, nullptr);
    Mutex_OS_Lock(mutex);  // a held mutex refuses destruction (EBUSY)
    // The log line names the address of the caller's handle variable, not of the mutex, so it
    // stays valid to compare after the handle is cleared.
    void *handleAddress = &mutex;
    testing::internal::CaptureStdout();
    Mutex_OS_Destroy(&mutex);
    // Capture ends before the first expectation, so that a failure message from the test itself is
    // not swallowed.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(mutex, nullptr);
    char expected[64];
    snprintf(expected, sizeof expected, "destroy %p failed %d\n", handleAddress, EBUSY);
    EXPECT_NE(out.find("<ZUL_OS    > [ERROR ]"), std::string::npos) << out;
    EXPECT_NE(out.find(expected), std::string::npos) << out;
}

// FS_OS_Write returns the bytes the stream took. For 10000 bytes that is 4096 + 4096 + 1808; with
// a limit of 5000 it is 4096 + 904, and the 1808 is not tried.
TEST_F(OsUtils, WriteGoesOutInChunksOf4096AndStopsAtAShortOne)
{
    struct Case {
        size_t len;
        size_t limit;
        std::vector<size_t> writes;
        size_t result;
    } cases[] = {
        {10000, SIZE_MAX, {4096, 4096, 1808}, 10000},
        {4096, SIZE_MAX, {4096}, 4096},
        {0, SIZE_MAX, {}, 0},
        // The second chunk is cut short: nothing after it is attempted.
        {10000, 5000, {4096, 4096}, 5000},
    };
    std::vector<char> data(10000, 'x');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        Recording_Stream s;
        s.limit = c.limit;
        FILE *f = Open_Recording(&s);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(FS_OS_Write(f, data.data(), c.len), c.result);
        EXPECT_EQ(s.writes, c.writes);
        fclose(f);
    }
}

TEST_F(OsUtils, FileRoundTripSizeSeekAndLines)
{
    FILE *f = FS_OS_Open("data.txt", "wb+");
    ASSERT_NE(f, nullptr);
    // Lines of 11, 7 and 20 characters, 38 bytes in all; the terminator is left out of the write.
    const char text[] = "first line\nsecond\nlast without newline";
    ASSERT_EQ(FS_OS_Write(f, text, sizeof text - 1), sizeof text - 1);

    // Moves off the start first, so that the position check after FS_OS_Size proves the rewind.
    ASSERT_EQ(FS_OS_Seek(f, 11), 0);
    EXPECT_EQ(FS_OS_Size(f), static_cast<long>(sizeof text - 1));
    EXPECT_EQ(ftell(f), 0) << "size leaves the position at the start";

    char line[64];
    EXPECT_EQ(FS_OS_ReadLine(f, line, sizeof line), 11u);
    EXPECT_STREQ(line, "first line\n");
    // A buffer of 4 holds "sec" and the terminator. The rest of the line is not skipped: the next
    // call returns "ond\n", 4 characters.
    EXPECT_EQ(FS_OS_ReadLine(f, line, 4), 3u) << "at most size - 1 characters";
    EXPECT_STREQ(line, "sec");
    EXPECT_EQ(FS_OS_ReadLine(f, line, sizeof line), 4u);
    EXPECT_EQ(FS_OS_ReadLine(f, line, sizeof line), 20u);
    EXPECT_STREQ(line, "last without newline");
    EXPECT_EQ(FS_OS_ReadLine(f, line, sizeof line), 0u) << "end of file";

    ASSERT_EQ(FS_OS_Seek(f, 6), 0);
    // Zeroed with one byte to spare, so the 4 raw bytes read from offset 6 end as a string.
    char word[5] = {};
    EXPECT_EQ(FS_OS_Read(f, word, 4), 4u);
    EXPECT_STREQ(word, "line");
    EXPECT_EQ(FS_OS_Sync(f), 0);
    EXPECT_EQ(FS_OS_Close(f), 0);
    EXPECT_EQ(Read_All("data.txt"), text);
}

TEST_F(OsUtils, FileRoutinesRefuseAbsentAndUnopenableArguments)
{
    // Cleared so that the value checked below can only come from this open.
    errno = 0;
    EXPECT_EQ(FS_OS_Open("no-such-dir/file", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(FS_OS_Open(nullptr, "rb"), nullptr);
    EXPECT_EQ(FS_OS_Open("x", nullptr), nullptr);
    // A path the seam cannot hold whole is refused, never cut.
    std::string longPath(PATH_MAX + 16, 'a');
    errno = 0;
    EXPECT_EQ(FS_OS_Open(longPath.c_str(), "wb"), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(DIR_OS_Open(longPath.c_str()), nullptr);

    char buf[8];
    // Routines that return a count answer 0 for a null stream, while those that return a status
    // answer RET_BAD_VALUE.
    EXPECT_EQ(FS_OS_Write(nullptr, buf, 8), 0u);
    EXPECT_EQ(FS_OS_Read(nullptr, buf, 8), 0u);
    EXPECT_EQ(FS_OS_ReadLine(nullptr, buf, 8), 0u);
    EXPECT_EQ(FS_OS_Size(nullptr), RET_BAD_VALUE);
    EXPECT_EQ(FS_OS_Seek(nullptr, 0), RET_BAD_VALUE);
    EXPECT_EQ(FS_OS_Close(nullptr), RET_BAD_VALUE);

    FILE *f = FS_OS_Open("empty.bin", "wb+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FS_OS_ReadLine(f, buf, 0), 0u);
    EXPECT_EQ(FS_OS_Size(f), 0);
    EXPECT_EQ(FS_OS_Close(f), 0);

    // A directory opens for reading but has no size (seeking to its end may report LONG_MAX).
    ASSERT_EQ(mkdir("folder.d", 0755), 0);
    f = FS_OS_Open("folder.d", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FS_OS_Size(f), RET_FAILED);
    EXPECT_EQ(FS_OS_Close(f), 0);
}

TEST_F(OsUtils, CloseReportsDataLostToAFullDevice)
{
    // Buffered bytes that cannot reach the device are lost: closing must say so.
    FILE *f = FS_OS_Open("/dev/full", "wb");
    // On Linux, /dev/full opens normally and fails every write with ENOSPC, so the error appears
    // only when the buffer is flushed, by close or by sync, and comes back as a negative errno.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FS_OS_Write(f, "ab", 2), 2u) << "buffered, not yet written";
    EXPECT_EQ(FS_OS_Close(f), -ENOSPC);

    f = FS_OS_Open("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FS_OS_Write(f, "ab", 2), 2u);
    EXPECT_EQ(FS_OS_Sync(f), -ENOSPC);
    fclose(f);
}

TEST_F(OsUtils, DirectoryListsEntriesAndRefusesAbsentStream)
{
    // mkdir fails if the directory exists, so the test needs a working directory without
    // leftovers.
    ASSERT_EQ(mkdir("listing", 0755), 0);
    for (const char *name : {"listing/a.txt", "listing/b.bin"}) {
        FILE *f = FS_OS_Open(name, "wb");
        ASSERT_NE(f, nullptr);
        FS_OS_Close(f);
    }
    DIR *dir = DIR_OS_Open("listing");
    ASSERT_NE(dir, nullptr);
    // A set, because directory entries come in no promised order.
    std::set<std::string> names;
    while (struct dirent *e = DIR_OS_Read(dir)) names.insert(e->d_name);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.txt", "b.bin"}));
    EXPECT_EQ(DIR_OS_Close(dir), RET_OK);

    EXPECT_EQ(DIR_OS_Open("no-such-dir"), nullptr);
    EXPECT_EQ(DIR_OS_Read(nullptr), nullptr);
    EXPECT_EQ(DIR_OS_Close(nullptr), RET_BAD_VALUE);
}

TEST_F(OsUtils, DatetimeIsLocalWallClockOfTheTimestamp)
{
    u64 before = Time_OS_Get_Cur_Timestamp();
    date_time_t now = Time_OS_Get_Cur_Datetime();
    u64 after = Time_OS_Get_Cur_Timestamp();
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    EXPECT_NEAR(static_cast<double>(after), ts.tv_sec * 1e6 + ts.tv_nsec / 1e3, 1e6);

    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0, while date_time_t holds the full year
    // and months from 1.
    tm.tm_year = static_cast<int>(now.year) - 1900;
    tm.tm_mon = static_cast<int>(now.month) - 1;
    tm.tm_mday = static_cast<int>(now.day);
    tm.tm_hour = static_cast<int>(now.hour);
    tm.tm_min = static_cast<int>(now.minute);
    tm.tm_sec = static_cast<int>(now.second);
    // Lets mktime work out whether daylight saving applies.
    tm.tm_isdst = -1;
    u64 stamp = static_cast<u64>(mktime(&tm)) * 1000000 + now.usec;
    EXPECT_LT(now.usec, 1000000u);
    // Converted back to microseconds, the datetime must fall between the timestamps taken just
    // before and after it.
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST_F(OsUtils, SleepsLastAtLeastTheirTime)
{
    u64 t0 = Time_OS_Get_Cur_Timestamp();
    Time_OS_Msleep(20);
    u64 t1 = Time_OS_Get_Cur_Timestamp();
    Time_OS_Usleep(15000);
    u64 t2 = Time_OS_Get_Cur_Timestamp();
    // Only a lower bound is checked, since the scheduler may wake a thread late. 20 ms is 20000
    // microseconds.
    EXPECT_GE(t1 - t0, 20000u);
    EXPECT_GE(t2 - t1, 15000u);
}

// A zero divisor returns the dividend. Rounding adds half the divisor first: 6 / 4 becomes (6 + 2)
// / 4 = 2, while 5 / 4 becomes 7 / 4 = 1.
TEST(OsMath, IntegerDivisions)
{
    struct Case {
        u32 a, b, trunc, round;
    } cases[] = {
        {7, 2, 3, 4},
        {5, 0, 5, 5},
        {0xFFFFFFFF, 2, 0x7FFFFFFF, 0x7FFFFFFF},  // a + b/2 would wrap: truncated
        {0xFFFFFFFE, 4, 0x3FFFFFFF, 0x3FFFFFFF},
        {6, 4, 1, 2},
        {5, 4, 1, 1},
        {0, 3, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(Math_OS_DIV_Interger(c.a, c.b), c.trunc);
        EXPECT_EQ(Math_OS_DIV_Interger_Round(c.a, c.b), c.round);
    }
}

// A divisor as small as 1e-9 counts as zero and returns the dividend. The rounded form is
// unsigned: negatives and NaN give 0, 1e20 stops at 0xFFFFFFFF, and with a zero divisor 5.7 is
// truncated to 5.
TEST(OsMath, FloatDivisions)
{
    struct Case {
        double a, b, quotient;
        u32 rounded;
    } cases[] = {
        {7.0, 2.0, 3.5, 4},  {6.0, 4.0, 1.5, 2},   {-3.0, 2.0, -1.5, 0}, {5.7, 0.0, 5.7, 5},
        {5.7, 1e-9, 5.7, 5}, {-5.7, 0.0, -5.7, 0}, {8.0, 2.0, 4.0, 4},   {1e20, 1.0, 1e20, 0xFFFFFFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_DOUBLE_EQ(Math_OS_DIV_Float(c.a, c.b), c.quotient);
        EXPECT_EQ(Math_OS_DIV_Float_Round(c.a, c.b), c.rounded);
    }
    EXPECT_EQ(Math_OS_DIV_Float_Round(std::nan(""), 1.0), 0u);
}

TEST(OsMath, ClipRoundPowerAbs)
{
    EXPECT_EQ(Clip(5, 10, 3), 10) << "lo wins when lo > hi";
    EXPECT_EQ(Clip(7, 0, 3), 3);
    EXPECT_EQ(Clip(-4, -2, 3), -2);
    EXPECT_EQ(Clip(2, 0, 3), 2);

    struct {
        float x;
        u32 r;
    } rounds[] = {{2.5f, 3}, {0.49f, 0}, {-1.5f, 0}, {0.0f, 0}, {0.49999997f, 0}, {1e10f, 0xFFFFFFFF}, {7.5f, 8}};
    // Halves go up, so 2.5 gives 3. 0.49999997f must give 0, although adding 0.5f to it in float
    // arithmetic yields exactly 1.
    for (const auto &c : rounds) EXPECT_EQ(Round(c.x), c.r) << c.x;
    EXPECT_EQ(Round(std::nanf("")), 0u);

    EXPECT_EQ(Power(3, 0), 1u);
    EXPECT_EQ(Power(0, 0), 1u);
    EXPECT_EQ(Power(2, 40), 1ul << 40);
    EXPECT_EQ(Power(10, 19), 10000000000000000000ul);
    EXPECT_EQ(Power(2, 64), 0u) << "wraps modulo 2^64";
    // The reference is built by 45 plain multiplications; unsigned overflow wraps modulo 2^64, so
    // both ways must agree on the low 64 bits.
    u64 wrapped = 1;
    for (int i = 0; i < 45; i++) wrapped *= 0xFFFFFFFBu;
    EXPECT_EQ(Power(0xFFFFFFFB, 45), wrapped);

    EXPECT_EQ(Abs(-5), 5);
    EXPECT_EQ(Abs(5), 5);
    // The smallest s32 has no positive counterpart, so it comes back unchanged.
    EXPECT_EQ(Abs(std::numeric_limits<s32>::min()), std::numeric_limits<s32>::min());
}

TEST(OsMemory, MallocZeroesAndFreeClearsTheOwner)
{
    auto *block = static_cast<u8 *>(Mem_OS_Malloc(4096));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < 4096; i++) ASSERT_EQ(block[i], 0) << i;
    // Takes the address of the pointer so that it can null it, which makes the second call below
    // harmless.
    Mem_OS_Free(&block);
    EXPECT_EQ(block, nullptr);
    Mem_OS_Free(&block);  // empty pointer: nothing
    Mem_OS_Free_Ptr(nullptr);
}

TEST(OsMemory, FailedAllocationSaysSoOnStdout)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer allocators abort on impossible sizes instead of failing";
#endif
    testing::internal::CaptureStdout();
    void *p = Mem_OS_Malloc(SIZE_MAX);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p, nullptr);
    // SIZE_MAX in decimal. The comparison is exact, so nothing else may be printed.
    EXPECT_EQ(out, "Error: allocate size 18446744073709551615 failed \n");
}
