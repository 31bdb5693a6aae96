#pragma once
// The simulated platform's side of the kernel seam; sys_dev_sim.cpp forwards Sys_Dev_* here.
// Same contracts as sys_dev.h.
#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "os_types.h"

typedef struct sim_dir sim_dir_t;

s32 Sim_Seam_Open(const char *path, s32 flags);
s32 Sim_Seam_Close(s32 fd);
s32 Sim_Seam_Ioctl(s32 fd, unsigned long request, uintptr_t arg);
s32 Sim_Seam_Poll(struct pollfd *fds, u32 nfds, s32 timeoutMs);
s32 Sim_Seam_Mmap(size_t len, s32 prot, s32 flags, s32 fd, off_t offset, void **addr);
s32 Sim_Seam_Munmap(void *addr, size_t len);
ssize_t Sim_Seam_Read(s32 fd, void *buf, size_t len);
s32 Sim_Seam_Open_Dir(const char *path, sim_dir_t **dir);
s32 Sim_Seam_Read_Dir(sim_dir_t *dir, char *name, size_t size);
s32 Sim_Seam_Close_Dir(sim_dir_t *dir);
s32 Sim_Seam_Map_Path(const char *path, char *buf, size_t size);

// CPU time the simulated ioctls cost the threads that called them (the firmware's), and how many
// there were: the simulation's work that runs inside firmware threads, for the benchmarks. The
// time is measured only after Sim_Seam_Time_Ioctls(true) (the board's "record": {"cost": true}).
struct sim_seam_cost_t {
    u64 ioctlCpuNs;
    u64 ioctls;
};
sim_seam_cost_t Sim_Seam_Cost(void);
void Sim_Seam_Time_Ioctls(bool on);

// At the exit of a program run on the simulated board (not a test: tests use the test interface),
// writes what reached the simulated hardware and what was left open as journal.json under the
// root folder. Runs once; nothing when the simulation never started.
void Sim_Seam_Exit(void);
