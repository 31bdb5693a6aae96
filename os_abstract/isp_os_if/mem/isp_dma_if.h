#pragma once
// File dumps of image and memory data. The Isp_Copy functions write memory the process can read;
// the Isp_Dma_Copy functions copy ISP-side memory block by block through a "hw_dump" bounce
// buffer (ISP memory device copy request) into the file. Files are created with "wb" and synced
// on close; paths go through the OS layer's file routines.
#include <cstdio>

#include "os_types.h"

// A file that could not be written whole (not opened, a short write, a failed close): the
// failure line names it and the bytes written, and the process counts it (its exit status says so).
void Isp_Dump_Failed(const char *path, u64 written, u64 wanted);
// Files that could not be written whole since the process started.
u32 Isp_Dump_Failures(void);

s32 Isp_Copy_Mem_To_File(const void *data, u32 width, u32 height, const char *path);
s32 Isp_Copy_Mem(FILE *file, const void *data, u32 length, u64 *pTotal);
s32 Isp_Copy_2Phy_Mem_To_SD(const void *first, const void *second, u32 firstStep, u32 secondStep, u32 count,
                            const char *path);
s32 Isp_Dma_Copy_To_SD(u32 ispAddress, u32 blockSize, u32 count, const char *path);
s32 Isp_Dma_Copy_To_SD_Multi_File(u32 ispAddress, u32 blockSize, u32 count, u32 step, const char *path);
s32 Isp_Dma_Copy_2Addr_To_SD(u32 firstAddress, u32 secondAddress, u32 firstSize, u32 secondSize, u32 count,
                             const char *path);
s32 Isp_Dma_Copy_2Addr_To_SD_Multi_File(u32 firstAddress, u32 secondAddress, u32 firstSize, u32 secondSize,
                                        u32 count, u32 step, const char *path);
s32 Isp_Dma_Copy_3Addr_To_SD(u32 firstAddress, u32 secondAddress, u32 thirdAddress, u32 firstSize, u32 secondSize,
                             u32 thirdSize, u32 count, const char *path);
// Copies one statistics block (55,456 bytes) from the ISP-side address in the record's second
// word to the buffer at the physical address dest.
s32 Isp_Dma_Copy_Stats(void *unused, const u32 *pRecord, u64 dest);
