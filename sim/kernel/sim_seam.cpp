// The seam calls against the simulated platform: /dev and /sys go to the registered nodes,
// everything else to the host after /mnt and /tmp are mapped under the root folder.
#include "sim_seam.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

#include "sim_core.h"

namespace {

// A poller that lost a wake-up to another thread polling the same descriptor re-asks at least
// this often.
constexpr s32 k_pollSliceMs = 50;

// Returns a pointer borrowed from the table, or null for an unknown descriptor. It holds good only
// while the entry stays in the table, so callers hold the seam lock and drop the pointer once they
// release it.
sim_desc_rec *Find_Desc(s32 fd)
{
    auto &descs = Sim_State().descs;
    auto it = descs.find(fd);
    return it == descs.end() ? nullptr : it->second.get();
}

std::string Desc_Path(s32 fd)
{
    sim_desc_rec *rec = Find_Desc(fd);
    return rec ? rec->path : std::string();
}

// Empties a wake-up counter. The loop ends only when read stops returning bytes, so the descriptor
// has to be non-blocking: otherwise the read of a zero counter would hang, and the poll loop calls
// this with the seam lock held.
void Drain(int efd)
{
    uint64_t count;
    while (read(efd, &count, sizeof count) > 0) {
    }
}

// Atomic because ioctl_cost updates them after the seam lock is released. Relaxed order is enough,
// since no other data is published through them.
std::atomic<u64> g_ioctlCpuNs{0};
std::atomic<u64> g_ioctls{0};
std::atomic<bool> g_timeIoctls{false};

u64 Thread_Cpu_Ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

// Counts an ioctl and, when asked, adds the calling thread's CPU time from construction to
// destruction to the ioctl cost.
struct ioctl_cost {
    // Latched once, so switching the timing on in the middle of a call cannot charge it from a
    // start of zero. It must stay declared before start, whose initialiser reads it.
    const bool timed = g_timeIoctls.load(std::memory_order_relaxed);
    const u64 start = timed ? Thread_Cpu_Ns() : 0;
    ~ioctl_cost()
    {
        if (timed) g_ioctlCpuNs.fetch_add(Thread_Cpu_Ns() - start, std::memory_order_relaxed);
        g_ioctls.fetch_add(1, std::memory_order_relaxed);
    }
};

// Monotonic, so setting the wall clock cannot stretch or cut a poll deadline. Fractions are
// dropped: 2 s and 1999999 ns give 2001.
s64 Now_Ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<s64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Opens a registered node and returns its descriptor or a negative errno. The caller holds the
// seam lock.
s32 Open_Node(const sim_path_view &view, s32 flags, const std::string &norm)
{
    sim_state &s = Sim_State();
    if (!s.devicesOk) return -ENODEV;
    auto it = s.nodes.find(norm);
    if (it == s.nodes.end()) {
        bool folder = view.depth == 1;
        // A path is also a folder when some node lies below it. The first key not less than
        // "/dev/a/" is "/dev/a/b" if that exists, while "/dev/ab" fails the prefix comparison
        // because the slash is part of it.
        auto below = s.nodes.lower_bound(norm + "/");
        folder = folder || (below != s.nodes.end() && below->first.compare(0, norm.size() + 1, norm + "/") == 0);
        return folder ? -EISDIR : -ENOENT;
    }
    if (flags & O_DIRECTORY) return -ENOTDIR;
    sim_node_rec *node = it->second.get();
    // The wake descriptor doubles as the number handed to the caller. Being a real host
    // descriptor, it cannot collide with an open host file in the same table.
    int efd = Sim_Wake_Fd_Take();
    if (efd < 0) return efd;
    auto rec = std::make_unique<sim_desc_rec>();
    rec->path = norm;
    rec->node = node;
    rec->ops = node->ops;
    rec->wakeFd = efd;
    rec->of.fd = efd;
    rec->of.flags = flags;
    // Points into the record's own string. The record lives on the heap, so the pointer survives
    // moving the unique_ptr into the table.
    rec->of.path = rec->path.c_str();
    rec->of.nodeCtx = node->ctx;
    // The handler runs before the record enters either list, so a refusal only has to close the
    // wake descriptor; the record frees itself.
    if (node->ops->open) {
        s32 rc = node->ops->open(&rec->of);
        if (rc < 0) {
            close(efd);
            return rc;
        }
    }
    // The node keeps a bare pointer while the table owns the record. This has to precede the move
    // below, after which rec is null.
    node->opens.push_back(rec.get());
    s.descs.emplace(efd, std::move(rec));
    return efd;
}

}  // namespace

s32 Sim_Seam_Open(const char *path, s32 flags)
{
    if (path == nullptr) return -EINVAL;
    const sim_path_view view = Sim_Path_View(path);
    const std::string &norm = view.normalised;
    std::string mapped;
    {
        sim_lock_guard_t lock(Sim_Mutex());
        Sim_Ensure_Started();
        s32 err;
        // Asked before the path is sorted into device or host, so an injected error can hit either
        // kind.
        if (Sim_Fault_Hit(SIM_CALL_OPEN, path, norm, 0, &err)) {
            Sim_Journal(SIM_CALL_OPEN, -1, path, 0, -err);
            return -err;
        }
        if (Sim_Path_Is_Device(view)) {
            s32 rc = Open_Node(view, flags, norm);
            Sim_Journal(SIM_CALL_OPEN, rc >= 0 ? rc : -1, path, 0, rc);
            return rc;
        }
        s32 rc = Sim_Map_Path_Locked(path, view, &mapped);
        if (rc != 0) {
            Sim_Journal(SIM_CALL_OPEN, -1, path, 0, rc);
            return rc;
        }
    }
    // A host file: opened outside the lock (a slow file system must not stall the board).
    int fd = open(mapped.c_str(), flags | O_CLOEXEC, 0666);
    // errno is taken at once, before locking or journalling can overwrite it.
    s32 rc = fd < 0 ? -errno : fd;
    sim_lock_guard_t lock(Sim_Mutex());
    if (fd >= 0) {
        auto rec = std::make_unique<sim_desc_rec>();
        // Keeps the path as the caller wrote it, not the mapped one, so later journal entries for
        // this descriptor show the caller's name.
        rec->path = path;
        rec->host = true;
        rec->of.fd = fd;
        rec->of.flags = flags;
        rec->of.path = rec->path.c_str();
        Sim_State().descs.emplace(fd, std::move(rec));
    }
    Sim_Journal(SIM_CALL_OPEN, fd, path, 0, rc);
    return rc;
}

s32 Sim_Seam_Close(s32 fd)
{
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    auto &descs = Sim_State().descs;
    auto it = descs.find(fd);
    if (it == descs.end()) {
        Sim_Journal(SIM_CALL_CLOSE, fd, "", 0, -EBADF);
        return -EBADF;
    }
    // Taken out of the table before closing, so a lookup during the close no longer finds the
    // descriptor, yet the record stays alive until this function returns.
    std::unique_ptr<sim_desc_rec> rec = std::move(it->second);
    descs.erase(it);
    s32 rc = Sim_Close_Desc(rec.get());
    Sim_Journal(SIM_CALL_CLOSE, fd, std::move(rec->path), 0, rc);  // the record goes now
    return rc;
}

// Affects calls that start afterwards. Switching off keeps the time gathered so far, and ioctls
// are counted either way.
void Sim_Seam_Time_Ioctls(bool on)
{
    g_timeIoctls.store(on, std::memory_order_relaxed);
}

// The two totals are loaded separately, so with ioctls in flight they may not belong to the same
// instant.
sim_seam_cost_t Sim_Seam_Cost(void)
{
    return {g_ioctlCpuNs.load(std::memory_order_relaxed), g_ioctls.load(std::memory_order_relaxed)};
}

s32 Sim_Seam_Ioctl(s32 fd, unsigned long request, uintptr_t arg)
{
    // Declared before the lock so that it is destroyed after it: the measured time covers the
    // journal entry and the unlock too.
    const ioctl_cost cost;
    std::unique_lock<std::recursive_mutex> lock(Sim_Mutex());
    Sim_Ensure_Started();
    sim_desc_rec *rec = Find_Desc(fd);
    // The record's own path, not a copy per call; a host ioctl runs without the lock (the
    // descriptor may be closed meanwhile) and journals a copy taken before.
    std::string hostPath;  // empty for an unknown descriptor
    const std::string *path = rec ? &rec->path : &hostPath;
    s32 rc, err;
    if (rec == nullptr) {
        rc = -EBADF;
    } else if (Sim_Fault_Hit(SIM_CALL_IOCTL, *path, *path, request, &err)) {
        rc = -err;
    } else if (rec->host) {
        // From the unlock on, rec may be freed by a close in another thread, so only the copy is
        // used afterwards.
        hostPath = rec->path;
        path = &hostPath;
        lock.unlock();
        rc = ioctl(fd, request, arg);
        rc = rc < 0 ? -errno : rc;
        lock.lock();
    } else if (rec->stale) {
        rc = -ENODEV;
    } else if (rec->ops->ioctl) {
        // Runs with the seam lock held. The mutex is recursive, so a handler may call back into
        // the seam from the same thread.
        rc = rec->ops->ioctl(&rec->of, request, arg);
    } else {
        rc = -ENOTTY;
    }
    Sim_Journal(SIM_CALL_IOCTL, fd, *path, request, rc);
    return rc;
}

// Each round asks the device handlers and the host for readiness, then sleeps on the wake
// descriptors and host files until something stirs, and asks again. Returns the number of ready
// entries, 0 on timeout or a negative errno.
s32 Sim_Seam_Poll(struct pollfd *fds, u32 nfds, s32 timeoutMs)
{
    if (fds == nullptr && nfds > 0) return -EFAULT;
    s64 deadline = timeoutMs < 0 ? -1 : Now_Ms() + timeoutMs;
    // Both arrays run parallel to fds: host is for the instant check, wait for the sleep. Slots
    // left at -1 are ignored by poll, which keeps the indexes aligned.
    std::vector<struct pollfd> host(nfds), wait(nfds);
    for (;;) {
        s32 ready = 0;
        bool anyHost = false;
        {
            sim_lock_guard_t lock(Sim_Mutex());
            Sim_Ensure_Started();
            for (u32 i = 0; i < nfds; ++i) {
                fds[i].revents = 0;
                host[i] = {-1, 0, 0};
                wait[i] = {-1, 0, 0};
                if (fds[i].fd < 0) continue;
                sim_desc_rec *rec = Find_Desc(fds[i].fd);
                if (rec == nullptr) {
                    fds[i].revents = POLLNVAL;
                } else if (rec->host) {
                    host[i] = {fds[i].fd, fds[i].events, 0};
                    wait[i] = host[i];
                    anyHost = true;
                } else if (rec->stale) {
                    fds[i].revents = POLLERR | POLLHUP;
                } else {
                    // Drain before asking, so a notify after the answer still wakes the wait.
                    Drain(rec->wakeFd);
                    short bits = rec->ops->poll ? rec->ops->poll(&rec->of, fds[i].events)
                                                : static_cast<short>(POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM);
                    // Error bits pass even when not requested, as with the real poll. With events
                    // POLLIN, an answer of POLLIN | POLLOUT | POLLERR becomes POLLIN | POLLERR.
                    fds[i].revents = static_cast<short>(bits & (fds[i].events | POLLERR | POLLHUP | POLLNVAL));
                    wait[i] = {rec->wakeFd, POLLIN, 0};
                }
            }
        }
        if (anyHost && poll(host.data(), nfds, 0) > 0) {
            for (u32 i = 0; i < nfds; ++i)
                if (host[i].fd >= 0) fds[i].revents = host[i].revents;
        }
        for (u32 i = 0; i < nfds; ++i) ready += fds[i].revents != 0;
        // Without a deadline this is always a full slice, so only readiness or an error ends the
        // loop. With a timeout of 0 it is not positive, so the call returns after one check.
        s64 left = deadline < 0 ? k_pollSliceMs : deadline - Now_Ms();
        if (ready > 0 || left <= 0) {
            sim_lock_guard_t lock(Sim_Mutex());
            Sim_Journal(SIM_CALL_POLL, nfds ? fds[0].fd : -1, nfds ? Desc_Path(fds[0].fd) : "", nfds, ready);
            return ready;
        }
        // A timeout of 120 ms sleeps in slices of about 50, 50 and 20. A positive result is not
        // used directly, since the next round asks the handlers for the actual bits.
        int rc = poll(wait.data(), nfds, static_cast<int>(std::min<s64>(left, k_pollSliceMs)));
        // An interrupted sleep simply starts another round against the same deadline.
        if (rc < 0 && errno != EINTR) {
            s32 err = -errno;
            sim_lock_guard_t lock(Sim_Mutex());
            Sim_Journal(SIM_CALL_POLL, nfds ? fds[0].fd : -1, nfds ? Desc_Path(fds[0].fd) : "", nfds, err);
            return err;
        }
    }
}

s32 Sim_Seam_Mmap(size_t len, s32 prot, s32 flags, s32 fd, off_t offset, void **addr)
{
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    sim_desc_rec *rec = Find_Desc(fd);
    std::string path = rec ? rec->path : "";
    s32 rc, err;
    void *p = nullptr;
    sim_map_rec map;
    if (addr == nullptr || len == 0) {
        rc = -EINVAL;
    } else if (rec == nullptr) {
        rc = -EBADF;
    } else if (Sim_Fault_Hit(SIM_CALL_MMAP, path, path, 0, &err)) {
        rc = -err;
    } else if (rec->host) {
        p = mmap(nullptr, len, prot, flags, fd, offset);
        rc = p == MAP_FAILED ? -errno : 0;
    } else if (rec->stale) {
        rc = -ENODEV;
    } else if (rec->ops->mmap) {
        rc = rec->ops->mmap(&rec->of, len, prot, flags, offset, &p, &map.mapPriv);
        // Kept with the mapping so that Sim_Seam_Munmap can reach the handler without the
        // descriptor, which may be closed by then.
        map.ops = rec->ops;
        map.nodeCtx = rec->of.nodeCtx;
    } else {
        rc = -ENODEV;
    }
    if (rc == 0) {
        map.len = len;
        map.path = path;
        Sim_State().maps[p] = map;
        *addr = p;
    }
    Sim_Journal(SIM_CALL_MMAP, fd, std::move(path), len, rc);
    return rc;
}

s32 Sim_Seam_Munmap(void *addr, size_t len)
{
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    auto &maps = Sim_State().maps;
    auto it = maps.find(addr);
    s32 rc;
    std::string path;
    // After mapping 8192 bytes, unmapping 4096 of them is refused and the record stays.
    if (it == maps.end() || it->second.len != len) {
        // Only what the seam mapped, whole: anything else is a caller's mistake.
        rc = -EINVAL;
    } else {
        path = it->second.path;
        if (it->second.ops && it->second.ops->munmap)
            rc = it->second.ops->munmap(it->second.nodeCtx, it->second.mapPriv, addr, len);
        else
            rc = munmap(addr, len) < 0 ? -errno : 0;
        // Dropped even if the unmapping failed, so a second attempt gets -EINVAL.
        maps.erase(it);
    }
    Sim_Journal(SIM_CALL_MUNMAP, -1, std::move(path), len, rc);
    return rc;
}

ssize_t Sim_Seam_Read(s32 fd, void *buf, size_t len)
{
    std::unique_lock<std::recursive_mutex> lock(Sim_Mutex());
    Sim_Ensure_Started();
    sim_desc_rec *rec = Find_Desc(fd);
    std::string path = rec ? rec->path : "";
    ssize_t rc;
    if (buf == nullptr && len > 0) {
        rc = -EFAULT;
    } else if (rec == nullptr) {
        rc = -EBADF;
    } else if (rec->host) {
        // A host read may block for long, so it runs unlocked; rec is not touched again after
        // this.
        lock.unlock();
        rc = read(fd, buf, len);
        rc = rc < 0 ? -errno : rc;
        lock.lock();
    } else if (rec->stale) {
        rc = -ENODEV;
    } else if (rec->ops->read) {
        rc = rec->ops->read(&rec->of, buf, len);
    } else {
        rc = -EINVAL;
    }
    Sim_Journal(SIM_CALL_READ, fd, std::move(path), len, rc);
    return rc;
}

s32 Sim_Seam_Open_Dir(const char *path, sim_dir_t **dir)
{
    if (path == nullptr || dir == nullptr) return -EINVAL;
    sim_path_view view = Sim_Path_View(path);
    std::string norm = view.normalised;
    // Trims a trailing slash, so "/dev/x/" matches the same keys as "/dev/x"; the root itself is
    // kept.
    if (norm.size() > 1 && norm.back() == '/') norm.pop_back();
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    sim_state &s = Sim_State();
    s32 rc = 0;
    auto d = std::make_unique<sim_dir>();
    d->path = path;
    if (Sim_Path_Is_Device(view)) {
        if (!s.devicesOk) {
            rc = -ENODEV;
        } else if (s.nodes.count(norm)) {
            rc = -ENOTDIR;
        } else {
            // The set merges nodes that share a subfolder. Listing "/dev" with "/dev/x/a" and
            // "/dev/x/b" registered cuts both to "x" and returns it once; for "/dev/y" no further
            // slash is found and substr runs to the end of the key.
            std::set<std::string> names;
            std::string prefix = norm + "/";
            for (auto it = s.nodes.lower_bound(prefix); it != s.nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
                 ++it)
                names.insert(it->first.substr(prefix.size(), it->first.find('/', prefix.size()) - prefix.size()));
            // /dev and /sys exist even when nothing is registered under them.
            if (names.empty() && view.depth > 1) rc = -ENOENT;
            d->names.assign(names.begin(), names.end());
        }
    } else {
        std::string mapped;
        rc = Sim_Map_Path_Locked(path, view, &mapped);
        if (rc == 0) {
            d->host = opendir(mapped.c_str());
            if (d->host == nullptr) rc = -errno;
        }
    }
    if (rc == 0) {
        *dir = d.get();
        // On success the caller holds the handle until Sim_Seam_Close_Dir deletes it; the set only
        // tracks it. On failure the unique_ptr frees it and *dir is left untouched.
        s.dirs.insert(d.release());
    }
    Sim_Journal(SIM_CALL_OPEN_DIR, -1, path, 0, rc);
    return rc;
}

// Returns 1 with a name, 0 at the end, or a negative errno. No lock is taken, so one handle must
// not be read from two threads at once.
s32 Sim_Seam_Read_Dir(sim_dir_t *dir, char *name, size_t size)
{
    if (dir == nullptr || name == nullptr || size == 0 || dir->magic != SIM_DIR_MAGIC) return -EINVAL;
    const char *next;
    if (dir->host) {
        // readdir returns null both at the end and on error, and only a cleared errno tells them
        // apart.
        errno = 0;
        struct dirent *e = readdir(dir->host);
        if (e == nullptr) return errno ? -errno : 0;
        next = e->d_name;
    } else {
        if (dir->pos >= dir->names.size()) return 0;
        next = dir->names[dir->pos].c_str();
    }
    size_t n = strlen(next);
    if (n >= size) return -ENAMETOOLONG;
    memcpy(name, next, n + 1);
    // Advanced only after the copy, so a device name that did not fit can be fetched again with a
    // larger buffer. A host entry has already been consumed by readdir.
    if (!dir->host) ++dir->pos;
    return 1;
}

s32 Sim_Seam_Close_Dir(sim_dir_t *dir)
{
    if (dir == nullptr || dir->magic != SIM_DIR_MAGIC) return -EINVAL;
    {
        sim_lock_guard_t lock(Sim_Mutex());
        // Removed from the shared set before the handle is freed, so the set never holds a
        // dangling pointer.
        Sim_State().dirs.erase(dir);
    }
    s32 rc = 0;
    // The handle is freed even when this fails, so the caller must not close it again.
    if (dir->host && closedir(dir->host) != 0) rc = -EIO;
    dir->magic = 0;
    delete dir;
    return rc;
}

s32 Sim_Seam_Map_Path(const char *path, char *buf, size_t size)
{
    if (path == nullptr || buf == nullptr) return -EINVAL;
    sim_path_view view = Sim_Path_View(path);
    std::string out;
    {
        sim_lock_guard_t lock(Sim_Mutex());
        Sim_Ensure_Started();
        s32 rc = Sim_Map_Path_Locked(path, view, &out);
        if (rc != 0) return rc;
    }
    // The terminator needs room too: a mapped path of 10 characters takes a buffer of 11. Nothing
    // is written when it does not fit.
    if (out.size() >= size) return -ENAMETOOLONG;
    memcpy(buf, out.c_str(), out.size() + 1);
    return 0;
}
