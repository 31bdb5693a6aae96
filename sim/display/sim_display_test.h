#pragma once
// Test interface of the simulated display (the stand-in for the maker's display library).
#include <string>
#include <vector>

#include "os_types.h"

typedef struct sim_display_commit {
    u32 plane;      // index into the planes in use
    s32 dmaBufFd;   // the dma-buf the plane shows
    u32 frameNum;   // the u32 in the buffer's first bytes
} sim_display_commit_t;

// The argument vector of the last parse.
std::vector<std::string> Sim_Display_Argv(void);
// Every commit in order: one entry per plane attached since the previous commit.
std::vector<sim_display_commit_t> Sim_Display_Commits(void);
// Buffer objects and framebuffers alive now.
u32 Sim_Display_Live_Bos(void);
u32 Sim_Display_Live_Fbs(void);
// Writes display/last.png now (the simulation writes it at most once a second and at close).
// 0, or -errno.
s32 Sim_Display_Write_Png(void);
