// Target seam: plain system calls, paths as they stand.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sys_dev.h"

// Wraps the POSIX calls for devices, mappings and directories so that a failure comes back as a
// negative errno code in the return value and callers need not read errno. Results such as a
// descriptor, a byte count or a count of ready descriptors pass through unchanged. A directory is
// walked through a heap-allocated handle: Sys_Dev_Open_Dir creates it, Sys_Dev_Read_Dir steps it
// and Sys_Dev_Close_Dir frees it.
struct sys_dev_dir {
    DIR *dir;
};

s32 Sys_Dev_Open(const char *path, s32 flags)
{
    if (path == nullptr) return -EINVAL;
    // O_CLOEXEC is added whatever the caller passes, so the descriptor does not leak into a
    // program started by exec.
    int fd = open(path, flags | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

s32 Sys_Dev_Close(s32 fd) { return close(fd) < 0 ? -errno : 0; }

s32 Sys_Dev_Ioctl(s32 fd, unsigned long request, uintptr_t arg)
{
    int rc = ioctl(fd, request, arg);
    return rc < 0 ? -errno : rc;
}

s32 Sys_Dev_Poll(struct pollfd *fds, u32 nfds, s32 timeoutMs)
{
    int rc = poll(fds, nfds, timeoutMs);
    return rc < 0 ? -errno : rc;
}

s32 Sys_Dev_Mmap(size_t len, s32 prot, s32 flags, s32 fd, off_t offset, void **addr)
{
    if (addr == nullptr) return -EINVAL;
    void *p = mmap(nullptr, len, prot, flags, fd, offset);
    if (p == MAP_FAILED) return -errno;
    *addr = p;
    return 0;
}

s32 Sys_Dev_Munmap(void *addr, size_t len) { return munmap(addr, len) < 0 ? -errno : 0; }

ssize_t Sys_Dev_Read(s32 fd, void *buf, size_t len)
{
    ssize_t n = read(fd, buf, len);
    return n < 0 ? -errno : n;
}

s32 Sys_Dev_Open_Dir(const char *path, sys_dev_dir_t **dir)
{
    if (path == nullptr || dir == nullptr) return -EINVAL;
    DIR *d = opendir(path);
    if (d == nullptr) return -errno;
    auto *h = static_cast<sys_dev_dir_t *>(calloc(1, sizeof(sys_dev_dir_t)));
    if (h == nullptr) {
        // Without a handle nobody could close this stream later.
        closedir(d);
        return -ENOMEM;
    }
    h->dir = d;
    *dir = h;
    return 0;
}

s32 Sys_Dev_Read_Dir(sys_dev_dir_t *dir, char *name, size_t size)
{
    if (dir == nullptr || name == nullptr || size == 0) return -EINVAL;
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    struct dirent *e = readdir(dir->dir);
    if (e == nullptr) return errno ? -errno : 0;
    size_t n = strlen(e->d_name);
    // n leaves out the terminator: with size 4, "abc" fits and "abcd" is refused. The refused
    // entry is already consumed, so the next call goes on to the following one.
    if (n >= size) return -ENAMETOOLONG;
    memcpy(name, e->d_name, n + 1);
    return 1;
}

s32 Sys_Dev_Close_Dir(sys_dev_dir_t *dir)
{
    if (dir == nullptr) return -EINVAL;
    int rc = closedir(dir->dir);
    // The handle is freed even when closedir fails, so the caller must not use it again.
    free(dir);
    return rc < 0 ? -EIO : 0;
}

s32 Sys_Dev_Map_Ipc_Name(const char *name, char *buf, size_t size) { return Sys_Dev_Map_Path(name, buf, size); }

s32 Sys_Dev_Map_Path(const char *path, char *buf, size_t size)
{
    if (path == nullptr || buf == nullptr) return -EINVAL;
    size_t n = strlen(path);
    if (n >= size) return -ENAMETOOLONG;
    memcpy(buf, path, n + 1);
    return 0;
}
