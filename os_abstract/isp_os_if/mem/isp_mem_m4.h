#pragma once
// The PL buffer table: one fixed address record per ISP index 0 to 15 (a full-page ISP runs a
// camera on each). The output write-DMA block records the camera's statistics slot in its row;
// the statistics stream copies from it.
#include <cstddef>

#include "os_types.h"

#define ISP_PL_BUFFER_NUM 16
#define ISP_PL_STATS_BLOCK_SIZE 0xD8A0u  // one statistics block: 55,456 bytes

typedef struct pl_buffer {
    u32 baseAddress;        // 0x68000000
    u32 reserved0;
    u32 ae0StatsAddress;    // ISP-side address of the statistics slot
    u32 ae0StatsSize;
    u64 ae0StatsUserAddr;   // CPU address of the statistics slot
    u64 rawUserAddr[4];     // CPU addresses of the raw dump buffers (long, middle, short, spare)
    u64 rawSpecUserAddr;    // CPU address of the special raw dump buffer
    u64 rawDumpAddr[4];     // ISP-side addresses of the raw dump buffers
    u64 reserved1[3];
    u64 rawSpecAddr;        // ISP-side address of the special raw dump buffer
    u64 reserved2;
    u64 dumpAreaAddr;       // 0x98B82000
    u64 rawAreaAddr;        // 0x70000000
    u64 voutPhyAddr;        // ISP-side address of the current output dump buffer
    u64 voutVirAddr;        // its CPU address
    u64 reserved3[3];
} pl_buffer_t;

static_assert(offsetof(pl_buffer_t, ae0StatsAddress) == 8);
static_assert(offsetof(pl_buffer_t, ae0StatsSize) == 12);
static_assert(offsetof(pl_buffer_t, ae0StatsUserAddr) == 16);
static_assert(offsetof(pl_buffer_t, rawDumpAddr) == 64);
static_assert(offsetof(pl_buffer_t, dumpAreaAddr) == 136);
static_assert(offsetof(pl_buffer_t, rawAreaAddr) == 144);
static_assert(sizeof(pl_buffer_t) == 192, "PL buffer row layout");

extern pl_buffer_t M4_PL_Buffer[ISP_PL_BUFFER_NUM];

// The row of an ISP index below 4, else none.
pl_buffer_t *Isp_Get_Buffer_Address(u32 index);
// The same with the statistics fields logged; index 4 and above: none, logged.
pl_buffer_t *Isp_Acquire_PL_Buffer(u32 index);

// Test only: every row back to its preset words.
void Isp_PL_Buffer_Test_Reset(void);
