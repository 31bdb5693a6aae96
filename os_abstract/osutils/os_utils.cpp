// Locks, files, directories, time, arithmetic and the zeroing allocator.
#include "os_utils.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "log.h"
#include "sys_dev.h"

// ---------------------------------------------------------------------------------------------
// Mutexes and spin locks: failures are logged and otherwise ignored, absent handles do nothing.

void Mutex_OS_Init(mutex_os_t **handle)
{
    // *handle is written only after pthread_mutex_init succeeds. On failure it keeps its old
    // value, so callers should start from null, which the other mutex functions accept.
    if (handle == nullptr) return;
    auto *mutex = static_cast<mutex_os_t *>(Mem_OS_Malloc(sizeof(mutex_os_t)));
    if (mutex == nullptr) {
        LOG_ERR(LOG_OSIF, "No memory");
        return;
    }
    int rc = pthread_mutex_init(&mutex->mutex, nullptr);
    if (rc != 0) {
        LOG_ERR(LOG_OSIF, "init %p failed %d", static_cast<void *>(mutex), rc);
        Mem_OS_Free(&mutex);
        return;
    }
    *handle = mutex;
}

void Mutex_OS_Lock(mutex_os_t *mutex)
{
    // With a null handle the caller carries on without any exclusion.
    if (mutex == nullptr) return;
    int rc = pthread_mutex_lock(&mutex->mutex);
    if (rc != 0) LOG_ERR(LOG_OSIF, "lock %p failed %d", static_cast<void *>(mutex), rc);
}

void Mutex_OS_Unlock(mutex_os_t *mutex)
{
    if (mutex == nullptr) return;
    int rc = pthread_mutex_unlock(&mutex->mutex);
    if (rc != 0) LOG_ERR(LOG_OSIF, "unlock %p failed %d", static_cast<void *>(mutex), rc);
}

void Mutex_OS_Destroy(mutex_os_t **handle)
{
    if (handle == nullptr || *handle == nullptr) return;
    // No thread may hold or wait for the mutex here, because the block is freed even if destroy
    // reports an error. Clearing the handle makes a second call harmless.
    int rc = pthread_mutex_destroy(&(*handle)->mutex);
    if (rc != 0) LOG_ERR(LOG_OSIF, "destroy %p failed %d", static_cast<void *>(handle), rc);
    Mem_OS_Free(handle);
}

void Spinlock_OS_Init(spinlock_os_t **handle)
{
    if (handle == nullptr) return;
    auto *lock = static_cast<spinlock_os_t *>(Mem_OS_Malloc(sizeof(spinlock_os_t)));
    if (lock == nullptr) {
        LOG_ERR(LOG_OSIF, "No memory");
        return;
    }
    // Process-private: only threads of this process may share the lock, so it must not be placed
    // in shared memory for another one.
    int rc = pthread_spin_init(&lock->lock, PTHREAD_PROCESS_PRIVATE);
    if (rc != 0) {
        LOG_ERR(LOG_OSIF, "init %p failed %d", static_cast<void *>(lock), rc);
        Mem_OS_Free(&lock);
        return;
    }
    *handle = lock;
}

// Failures come back as the positive pthread error number, unlike the negative errno values of the
// file functions. A null lock counts as success.
s32 Spinlock_OS_Lock(spinlock_os_t *lock)
{
    if (lock == nullptr) return 0;
    int rc = pthread_spin_lock(&lock->lock);
    if (rc != 0) LOG_ERR(LOG_OSIF, "lock %p failed %d", static_cast<void *>(lock), rc);
    return rc;
}

s32 Spinlock_OS_Unlock(spinlock_os_t *lock)
{
    if (lock == nullptr) return 0;
    int rc = pthread_spin_unlock(&lock->lock);
    if (rc != 0) LOG_ERR(LOG_OSIF, "unlock %p failed %d", static_cast<void *>(lock), rc);
    return rc;
}

void Spinlock_OS_Destroy(spinlock_os_t **handle)
{
    if (handle == nullptr || *handle == nullptr) return;
    int rc = pthread_spin_destroy(&(*handle)->lock);
    if (rc != 0) LOG_ERR(LOG_OSIF, "destroy %p failed %d", static_cast<void *>(handle), rc);
    Mem_OS_Free(handle);
}

// ---------------------------------------------------------------------------------------------
// Files and directories. Paths are resolved by the kernel seam first, so a host build keeps
// /mnt and /tmp under its own root; a path the seam refuses opens nothing (errno says why).

#define FS_OS_CHUNK_SIZE 4096

static bool FS_OS_Map_Path(const char *path, char *buf, size_t size)
{
    // The seam's negative errno becomes errno plus false, so a refused path looks to callers like
    // a failed fopen or opendir, and FS_OS_Stat can return -errno for both cases.
    s32 rc = Sys_Dev_Map_Path(path, buf, size);
    if (rc < 0) {
        errno = -rc;
        return false;
    }
    return true;
}

FILE *FS_OS_Open(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    char mapped[PATH_MAX];
    if (!FS_OS_Map_Path(path, mapped, sizeof mapped)) return nullptr;
    return fopen(mapped, mode);
}

s32 FS_OS_Close(FILE *file)
{
    if (file == nullptr) return RET_BAD_VALUE;
    // A failed flush means buffered data was lost (a full disk): report it, the stream still closes.
    s32 flushRc = fflush(file) == 0 ? 0 : -errno;
    // Must run before fclose, while the descriptor still exists. Its result is not returned; fsync
    // also fails on streams that cannot be synced, such as pipes.
    FS_OS_Sync(file);
    s32 closeRc = fclose(file) == 0 ? 0 : -errno;
    // The flush error wins over the close error, as it came first.
    return flushRc != 0 ? flushRc : closeRc;
}

size_t FS_OS_Write(FILE *file, const void *data, size_t len)
{
    if (file == nullptr || data == nullptr) return 0;
    const auto *bytes = static_cast<const u8 *>(data);
    size_t done = 0;
    while (done < len) {
        // For len 10000 the chunks are 4096, 4096 and 1808 bytes. A short fwrite ends the loop,
        // and the return value is then below len.
        size_t chunk = len - done < FS_OS_CHUNK_SIZE ? len - done : FS_OS_CHUNK_SIZE;
        size_t n = fwrite(bytes + done, 1, chunk, file);
        done += n;
        if (n != chunk) break;
    }
    return done;
}

size_t FS_OS_Read(FILE *file, void *buf, size_t len)
{
    if (file == nullptr || buf == nullptr) return 0;
    // A count below len means end of file or an error; only feof or ferror tells which.
    return fread(buf, 1, len, file);
}

size_t FS_OS_ReadLine(FILE *file, char *buf, size_t size)
{
    if (file == nullptr || buf == nullptr || size == 0) return 0;
    // fgets takes an int, so larger sizes are capped instead of turning negative.
    int n = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (fgets(buf, n, file) == nullptr) {
        buf[0] = '\0';
        return 0;
    }
    // The newline is kept, so an empty line gives 1 and, with a size of at least 2, 0 means end or
    // error. A line longer than size - 1 arrives in pieces over several calls.
    return strlen(buf);
}

long FS_OS_Size(FILE *file)
{
    if (file == nullptr) return RET_BAD_VALUE;
    // Only a regular file has a size: seeking to the end of a directory opened by mistake reports
    // LONG_MAX on some file systems, and a caller would try to allocate that much.
    struct stat st {};
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return RET_FAILED;
    if (fseek(file, 0, SEEK_END) != 0) return RET_FAILED;
    long size = ftell(file);
    // The stream is left at its start, whatever its position was before, so a caller can read the
    // whole file next.
    if (fseek(file, 0, SEEK_SET) != 0) return RET_FAILED;
    return size < 0 ? static_cast<long>(RET_FAILED) : size;
}

s32 FS_OS_Seek(FILE *file, u32 offset)
{
    if (file == nullptr) return RET_BAD_VALUE;
    return fseek(file, static_cast<long>(offset), SEEK_SET) == 0 ? RET_OK : RET_FAILED;
}

s32 FS_OS_Sync(FILE *file)
{
    if (file == nullptr) return RET_BAD_VALUE;
    // fflush first moves stdio's buffer to the kernel, then fsync pushes it to storage. In the
    // other order the buffered bytes would be missed.
    if (fflush(file) != 0) return -errno;
    return fsync(fileno(file)) == 0 ? 0 : -errno;
}

s32 FS_OS_Stat(const char *path, struct stat *st)
{
    if (path == nullptr || st == nullptr) return -EINVAL;
    char mapped[PATH_MAX];
    if (!FS_OS_Map_Path(path, mapped, sizeof mapped)) return -errno;
    return stat(mapped, st) == 0 ? 0 : -errno;
}

DIR *DIR_OS_Open(const char *path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    char mapped[PATH_MAX];
    if (!FS_OS_Map_Path(path, mapped, sizeof mapped)) return nullptr;
    return opendir(mapped);
}

struct dirent *DIR_OS_Read(DIR *dir)
{
    if (dir == nullptr) return nullptr;
    // Null means end of directory or an error. The entry belongs to the stream and may be
    // overwritten by the next read, so copy what must last.
    return readdir(dir);
}

s32 DIR_OS_Close(DIR *dir)
{
    if (dir == nullptr) return RET_BAD_VALUE;
    return closedir(dir) == 0 ? RET_OK : RET_FAILED;
}

// ---------------------------------------------------------------------------------------------
// Time.

// Sleeps the whole time even when a signal interrupts it.
static void Time_OS_Sleep_Us(u64 us)
{
    // nanosleep needs nanoseconds below one second: 1500000 us becomes 1 s and 500000000 ns.
    struct timespec req = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    struct timespec rem = {};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// Widened before multiplying, since from 4294968 ms on the product would wrap in 32 bits.
void Time_OS_Msleep(u32 ms) { Time_OS_Sleep_Us(static_cast<u64>(ms) * 1000); }

void Time_OS_Usleep(u32 us) { Time_OS_Sleep_Us(us); }

date_time_t Time_OS_Get_Cur_Datetime(void)
{
    struct timeval tv = {};
    // One clock reading supplies both the seconds and the microseconds, so they belong to the same
    // instant.
    gettimeofday(&tv, nullptr);
    struct tm tm = {};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    date_time_t now = {};
    // struct tm counts years from 1900 and months from 0.
    now.year = static_cast<u32>(tm.tm_year + 1900);
    now.month = static_cast<u32>(tm.tm_mon + 1);
    now.day = static_cast<u32>(tm.tm_mday);
    now.hour = static_cast<u32>(tm.tm_hour);
    now.minute = static_cast<u32>(tm.tm_min);
    now.second = static_cast<u32>(tm.tm_sec);
    now.usec = static_cast<u64>(tv.tv_usec);
    return now;
}

u64 Time_OS_Get_Cur_Timestamp(void)
{
    struct timeval tv = {};
    gettimeofday(&tv, nullptr);
    // Microseconds since the Unix epoch by the wall clock, so differences jump when the clock is
    // set.
    return static_cast<u64>(tv.tv_sec) * 1000000 + static_cast<u64>(tv.tv_usec);
}

// ---------------------------------------------------------------------------------------------
// Arithmetic.

u32 Math_OS_DIV_Interger(u32 a, u32 b) { return b == 0 ? a : a / b; }

u32 Math_OS_DIV_Interger_Round(u32 a, u32 b)
{
    if (b == 0) return a;
    u32 half = b / 2;
    if (a > UINT32_MAX - half) return a / b;  // a + b/2 would wrap
    // Adding half the divisor rounds to nearest, with halves up: 7 / 2 gives (7 + 1) / 2 = 4.
    return (a + half) / b;
}

static bool Math_OS_Near_Zero(double b) { return b > -1e-8 && b < 1e-8; }

// Double to u32 without the undefined conversion of out-of-range values: negative and NaN give 0.
static u32 Math_OS_To_U32(double v)
{
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<u32>(v);
}

// A divisor within 1e-8 of zero returns the dividend unchanged, as the integer versions do for 0.
double Math_OS_DIV_Float(double a, double b) { return Math_OS_Near_Zero(b) ? a : a / b; }

u32 Math_OS_DIV_Float_Round(double a, double b)
{
    if (Math_OS_Near_Zero(b)) return Math_OS_To_U32(std::trunc(a));
    // Rounds up, not to nearest: 6.3 / 3.0 = 2.1 gives 3. The near-zero branch above truncates
    // instead, so 2.7 gives 2.
    return Math_OS_To_U32(std::ceil(a / b));
}

s32 Clip(s32 v, s32 lo, s32 hi)
{
    // Expects lo <= hi. With crossed bounds the lower test wins: Clip(5, 10, 0) returns 10.
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

u32 Round(float x)
{
    if (!(x > 0)) return 0;
    // The sum is done in double: in float, 0.49999997 + 0.5 would round to 1.0 and give 1 instead
    // of 0.
    return Math_OS_To_U32(std::floor(static_cast<double>(x) + 0.5));
}

u64 Power(u32 base, u32 n)
{
    // Square-and-multiply: the same product modulo 2^64 as n plain multiplications.
    u64 result = 1;
    u64 factor = base;
    while (n != 0) {
        // For 3 to the 5th (binary 101): result becomes 3, factor goes 9, 81, then result is 3 *
        // 81 = 243. With n = 0 the result stays 1, even for base 0.
        if (n & 1) result *= factor;
        factor *= factor;
        n >>= 1;
    }
    return result;
}

// Negating through u32 avoids signed overflow. The smallest s32 has no positive counterpart and
// comes back unchanged, still negative.
s32 Abs(s32 v) { return v < 0 ? static_cast<s32>(0u - static_cast<u32>(v)) : v; }

// ---------------------------------------------------------------------------------------------
// Memory.

void *Mem_OS_Malloc(size_t size)
{
    // calloc zeroes the block, so callers can rely on null pointers and zero counters in a new
    // structure.
    void *p = calloc(1, size);
    if (p == nullptr) {
        printf("Error: allocate size %zu failed \n", size);
        fflush(stdout);
    }
    return p;
}

void Mem_OS_Free_Ptr(void **pointer)
{
    if (pointer == nullptr || *pointer == nullptr) return;
    // Only the owner's pointer passed in is cleared; other copies of the address dangle after
    // this.
    free(*pointer);
    *pointer = nullptr;
}

void Mem_OS_Dump(const void *pointer, size_t size)
{
    (void)pointer;
    (void)size;
}
