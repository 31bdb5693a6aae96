#pragma once
// The ISP memory device /dev/ISP-Mem: named CMA buffers, DMA copies between ISP-side addresses
// and CMA buffers, dma-buf addresses, cache flushes and the platform clock requests.
// Records and request codes: isp_uapi.h.
#include "isp_uapi.h"
#include "os_types.h"

// One device request as Isp_Hw_Mem_Ioctl takes it.
typedef struct isp_mem_ioctl {
    u64 cmd;     // request code (ISP_MEM_IOC_*, VIDIOC_S_PLATFORM_HW_INIT, ...)
    void *pArg;  // its record
} isp_mem_ioctl_t;

// The device descriptor, opened read-write and non-blocking on first use and kept; -1 when the
// device cannot be opened (the next call tries again).
s32 Get_ISP_Mem_Fd(void);
// Issues a request: 0; -22 without a device (or request); -38 when the device refuses it.
s32 Isp_Hw_Mem_Ioctl(isp_mem_ioctl_t *request);
// Requests 1 and 2 on the caller's record: 0; -22 without a record; -38 when refused.
s32 Isp_Cma_Alloc(cma_memb_t *pCma);
s32 Isp_Cma_Free(cma_memb_t *pCma);
// Request 3: copies size bytes between an ISP-side address and the buffer at a physical address
// (direction 0 ISP to buffer, 1 buffer to ISP). 0 when copied, -1 when the device refused; a
// direction above 1 or a missing device copies nothing and gives 0.
s32 Isp_Xdma_V4l(u32 ispAddress, u64 bufferAddress, u32 size, u32 direction);
s32 Isp_Xdma(u32 ispAddress, u64 bufferAddress, u32 size, u32 direction);

// Request 7: flushes the CPU cache over length bytes of a CMA buffer (ISP-side and CPU address of
// the range). 0; -38 with "Isp_Cma_Flush_buffer failed" when the device refuses it.
s32 ISP_Flush_Cache(u32 tag, u32 ispAddr, void *cpuAddr, u32 length);

// Test only: closes the cached device descriptor so the next use opens the device again.
void Isp_Mem_Fd_Test_Reset(void);
