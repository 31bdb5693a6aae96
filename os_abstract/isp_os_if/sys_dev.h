#pragma once
// The kernel seam: every call that reaches a device node or a platform file (/dev, /sys) goes
// through here. The target build forwards to plain system calls; a host build forwards to the
// simulated board. Results are syscall-shaped: >= 0 on success, -errno on failure (errno untouched).
#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "os_types.h"

s32 Sys_Dev_Open(const char *path, s32 flags);
s32 Sys_Dev_Close(s32 fd);
// The argument travels by value: VIDIOC_APPLY_CMD passes a kernel address, not a user pointer.
s32 Sys_Dev_Ioctl(s32 fd, unsigned long request, uintptr_t arg);
s32 Sys_Dev_Poll(struct pollfd *fds, u32 nfds, s32 timeoutMs);
// Maps a device descriptor; the mapping is returned through *addr.
s32 Sys_Dev_Mmap(size_t len, s32 prot, s32 flags, s32 fd, off_t offset, void **addr);
s32 Sys_Dev_Munmap(void *addr, size_t len);
ssize_t Sys_Dev_Read(s32 fd, void *buf, size_t len);

// Directory listing of /dev (and /sys folders).
typedef struct sys_dev_dir sys_dev_dir_t;
s32 Sys_Dev_Open_Dir(const char *path, sys_dev_dir_t **dir);
// Copies the next entry name into name: 1 for an entry, 0 at the end, -errno on failure.
s32 Sys_Dev_Read_Dir(sys_dev_dir_t *dir, char *name, size_t size);
s32 Sys_Dev_Close_Dir(sys_dev_dir_t *dir);

// Resolves an absolute path the system uses (/mnt/..., /tmp/...) to the path to open.
// 0 on success; -ENAMETOOLONG when buf is too small (never a cut path); -EACCES when refused.
s32 Sys_Dev_Map_Path(const char *path, char *buf, size_t size);
// Resolves the name of a host-wide POSIX semaphore or shared-memory object ("sem_npu",
// "/my_shared_memory") to the name to use: the same on the board; on the simulated board a name
// of the simulation root's own namespace, so parallel runs never share one. 0 or -errno as above.
s32 Sys_Dev_Map_Ipc_Name(const char *name, char *buf, size_t size);
