// Host seam: every call goes to the simulated platform.
#include <cerrno>
#include <climits>
#include <cstdio>

#include "sim_seam.h"
#include "sys_dev.h"

s32 Sys_Dev_Open(const char *path, s32 flags) { return Sim_Seam_Open(path, flags); }
s32 Sys_Dev_Close(s32 fd) { return Sim_Seam_Close(fd); }
s32 Sys_Dev_Ioctl(s32 fd, unsigned long request, uintptr_t arg) { return Sim_Seam_Ioctl(fd, request, arg); }
s32 Sys_Dev_Poll(struct pollfd *fds, u32 nfds, s32 timeoutMs) { return Sim_Seam_Poll(fds, nfds, timeoutMs); }

s32 Sys_Dev_Mmap(size_t len, s32 prot, s32 flags, s32 fd, off_t offset, void **addr)
{
    return Sim_Seam_Mmap(len, prot, flags, fd, offset, addr);
}

s32 Sys_Dev_Munmap(void *addr, size_t len) { return Sim_Seam_Munmap(addr, len); }
ssize_t Sys_Dev_Read(s32 fd, void *buf, size_t len) { return Sim_Seam_Read(fd, buf, len); }

// The listing handle is the simulation's own record; the seam type only names it.
s32 Sys_Dev_Open_Dir(const char *path, sys_dev_dir_t **dir)
{
    if (dir == nullptr) return Sim_Seam_Open_Dir(path, nullptr);
    sim_dir_t *d = nullptr;
    s32 rc = Sim_Seam_Open_Dir(path, &d);
    if (rc == 0) *dir = reinterpret_cast<sys_dev_dir_t *>(d);
    return rc;
}

s32 Sys_Dev_Read_Dir(sys_dev_dir_t *dir, char *name, size_t size)
{
    return Sim_Seam_Read_Dir(reinterpret_cast<sim_dir_t *>(dir), name, size);
}

s32 Sys_Dev_Close_Dir(sys_dev_dir_t *dir) { return Sim_Seam_Close_Dir(reinterpret_cast<sim_dir_t *>(dir)); }

s32 Sys_Dev_Map_Path(const char *path, char *buf, size_t size) { return Sim_Seam_Map_Path(path, buf, size); }

// A prefix named after the simulation root (its /tmp as mapped): "/lcsim_<hash>_" and the name
// without its leading slash.
s32 Sys_Dev_Map_Ipc_Name(const char *name, char *buf, size_t size)
{
    if (name == nullptr || buf == nullptr) return -EINVAL;
    char root[PATH_MAX];
    s32 rc = Sim_Seam_Map_Path("/tmp", root, sizeof root);
    if (rc != 0) return rc;
    u64 hash = 1469598103934665603ull;  // FNV-1a
    for (const char *p = root; *p != '\0'; p++) hash = (hash ^ static_cast<u8>(*p)) * 1099511628211ull;
    const char *bare = name[0] == '/' ? name + 1 : name;
    int n = snprintf(buf, size, "/lcsim_%016llx_%s", static_cast<unsigned long long>(hash), bare);
    if (n < 0 || static_cast<size_t>(n) >= size) return -ENAMETOOLONG;
    return 0;
}

// After every other destructor of the program (the firmware's own exit requests included), so the
// record holds all of the run.
__attribute__((destructor(101))) static void Sys_Dev_Sim_At_Exit(void) { Sim_Seam_Exit(); }
