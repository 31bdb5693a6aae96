#pragma once
// Test interface of the simulated platform: choose the board and the root folder, reset,
// inspect open descriptors and the journal of seam calls, inject call failures.
// For tests only; the firmware never includes it.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "os_types.h"

// Kinds of seam call, for the journal and for fault injection.
typedef enum {
    SIM_CALL_OPEN = 0,
    SIM_CALL_CLOSE,
    SIM_CALL_IOCTL,
    SIM_CALL_POLL,
    SIM_CALL_MMAP,
    SIM_CALL_MUNMAP,
    SIM_CALL_READ,
    SIM_CALL_OPEN_DIR,
} sim_call_kind_t;

// One seam call as the journal records it.
typedef struct sim_call_t {
    sim_call_kind_t kind;
    s32 fd;                 // descriptor (open: the new one; poll: the first; -1 when none)
    std::string path;       // the path opened, or the path behind the descriptor ("" if unknown)
    unsigned long request;  // ioctl: the request code; poll: the descriptor count; mmap/munmap/read: the length
    s64 result;             // what the seam returned
} sim_call_t;

typedef struct sim_open_desc_t {
    s32 fd;
    std::string path;
} sim_open_desc_t;

// The journal keeps the newest entries up to this count.
constexpr size_t SIM_JOURNAL_MAX = 65536;
// Entries each record list let go since the simulation started (by list name; see journal.json
// "record").
std::map<std::string, u64> Sim_Test_Record_Dropped(void);

// Board for the next start: a file or JSON text, parsed at once. A bad board prints one message
// naming the source and the problem and returns its error; the platform then has no devices
// (every /dev and /sys call -ENODEV) until Sim_Test_Reset. Stops a running simulation first.
s32 Sim_Test_Set_Board_File(const char *path);
s32 Sim_Test_Set_Board_Json(const char *text);
// Root folder for the next start (created with mnt/ and tmp/ at start). Kept across resets.
// Stops a running simulation first.
s32 Sim_Test_Set_Root(const char *path);
// Closes every simulated descriptor, forgets mappings, listings, journal, faults and the board
// chosen by Sim_Test_Set_Board_*, stops the device models; the next seam call starts afresh.
// Each leaked descriptor, mapping or listing is printed; returns how many there were.
u32 Sim_Test_Reset(void);
// The descriptors open now, in descriptor order.
std::vector<sim_open_desc_t> Sim_Test_Open_Descriptors(void);
// The seam calls since the start or the last clear, oldest first.
std::vector<sim_call_t> Sim_Test_Journal(void);
void Sim_Test_Journal_Clear(void);
// Makes the n-th (from 1, counted from now) matching call fail with -err; one-shot.
// Open: calls whose path equals path. Ioctl: calls with that request code. Mmap: any mmap.
s32 Sim_Test_Fail_Open(const char *path, u32 n, s32 err);
// An ioctl fault may also fail the `times` - 1 matching calls after the n-th
// (SIM_FAULT_TIMES_FOREVER: every one from the n-th on, until the next reset).
constexpr u32 SIM_FAULT_TIMES_FOREVER = 0xFFFFFFFFu;
s32 Sim_Test_Fail_Ioctl(unsigned long request, u32 n, s32 err, u32 times = 1);
s32 Sim_Test_Fail_Mmap(u32 n, s32 err);
