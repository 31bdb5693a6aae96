#pragma once
// The ISP hardware interface: the one process-wide object through which command buffers reach the
// kernel driver. It finds the sub-device nodes of the ISP, the sensors and the motors through the
// media devices, applies buffers with VIDIOC_APPLY_CMD (opening the node for each buffer), holds
// the stream-on, post-stream-on and stream-off buffers back until every camera of the run asked
// for stream-on, streams the video nodes of all cameras on and off, and offers single-register
// access through a shared one-entry buffer.
#include <atomic>
#include <mutex>

#include "isp_hw_buf_allocator.h"
#include "isp_uapi.h"
#include "obj_list.h"
#include "os_types.h"
#include "os_utils.h"
#include "stream_types.h"

#define ISP_HW_NODE_NAME_SIZE 20   // "/dev/" and the entity name, with the terminating zero
// Cameras 0 to 15 may have sensor and motor nodes: a full-page ISP takes a sensor per context.
#define ISP_HW_SENSOR_NODE_NUM 16
#define ISP_HW_CAMERA_NUM 16
#define ISP_HW_STREAM_NUM 7
#define ISP_HW_REG_BUF_SIZE 184u   // the register-access buffer "cmd_rinow"
#define ISP_HW_REG_DMA_LEN_MAX 4095u   // words of one register-DMA buffer (buses 6, 7)
#define ISP_HW_SRAM_DMA_LEN_MAX 8190u  // words of one SRAM-DMA buffer (buses 8, 9)
#define ISP_HW_ORDER_OTHER 15u
#define ISP_HW_TPG_REG_NUM 10

// A hardware buffer with the stream-buffer record that names it as a command buffer's backing
// record (the register-access buffer and every held-back copy).
typedef struct isp_hw_alloc {
    stream_buf_t streamBuf;  // streamBuf.pHwBuf = &hwBuf
    hw_buf_t hwBuf;
} isp_hw_alloc_t;

typedef struct isp_hw_if isp_hw_if_t;
struct isp_hw_if {
    u32 camNum;              // cameras of this run: stream-on waits for as many requests (0 counts as 1)
    cmd_buf_t *pRegCmdBuf;   // the register-access buffer; none when its allocation failed
    s32 (*Stream_On)(isp_hw_if_t *thiz);
    s32 (*Stream_Off)(isp_hw_if_t *thiz);
    s32 (*Apply)(isp_hw_if_t *thiz, cmd_buf_t *pCmdBuf);
    void *pReserved;
    s32 (*tpg_ctrl)(isp_hw_if_t *thiz);
    u32 refCount;                 // acquisitions not yet released
    std::atomic<u32> curCamId;    // camera of the last acquisition; selects the sensor of I2C access
    u32 streamOnCnt;              // Stream_On calls since set-up
    u32 streamOffCnt;             // Stream_Off calls since set-up
    obj_list_t *pStreamOnList;    // held copies of types 3 and 4
    obj_list_t *pStreamOffList;   // held copies of type 6
    obj_list_t *pCopyList;        // isp_hw_alloc_t of every held copy, for their release
    isp_hw_alloc_t regAlloc;      // the allocation behind the register-access buffer
};

extern isp_hw_if_t g_ispHwIfV4l;
// The current interface of the register-access functions; none while nobody holds one.
extern std::atomic<isp_hw_if_t *> g_pHwIf;

// Node names, kept for the life of the process (a later set-up keeps the names recorded).
extern char subdev_isp[ISP_HW_NODE_NAME_SIZE];
extern char subdev_sensor[ISP_HW_SENSOR_NODE_NUM][ISP_HW_NODE_NAME_SIZE];
extern char subdev_motor[ISP_HW_SENSOR_NODE_NUM][ISP_HW_NODE_NAME_SIZE];

// Register pairs the test pattern writes, in order.
typedef struct isp_hw_reg_pair {
    u32 addr;
    u32 value;
} isp_hw_reg_pair_t;
extern const isp_hw_reg_pair_t IspHW_TPGTable[ISP_HW_TPG_REG_NUM];

// Takes a reference; the first sets the interface up (media discovery, register-access buffer,
// lists). cameraCount 0 keeps the stored camera count. -22 without a handle address.
s32 ISP_Hw_If_Acquire(isp_hw_if_t **ppHwIf, u32 cameraCount, u32 cameraId);
// Drops a reference and clears the handle; the last one tears the buffers and lists down.
s32 ISP_Hw_If_Release(isp_hw_if_t **ppHwIf);
// Whether the media device of the sensor port listed a sensor sub-device (after an Acquire of it).
bool ISP_Hw_If_Has_Sensor_Node(u32 port);
s32 ISP_Hw_If_V4l_Acquire(isp_hw_if_t **ppHwIf, u32 cameraId);
s32 ISP_Hw_If_V4l_Release(isp_hw_if_t **ppHwIf);

s32 Isp_Hw_Apply(isp_hw_if_t *thiz, cmd_buf_t *pCmdBuf);
s32 Isp_Hw_Stream_On(isp_hw_if_t *thiz);
s32 Isp_Hw_Stream_Off(isp_hw_if_t *thiz);
// A camera's part of the shared stream-on: RET_NOTHING_TO_DO until the last camera of the run has
// asked for it (its video nodes are not streaming yet), then the first failure of the camera's
// video nodes, or 0. 0 without an interface.
s32 ISP_Hw_Camera_Stream_On_Result(const isp_hw_if_t *thiz, u32 camId);
// A camera's part of the shared stream-off (the first stream-off stops every camera's video
// nodes): the first refusal among the camera's nodes, or 0 (also before any stream-off).
s32 ISP_Hw_Camera_Stream_Off_Result(const isp_hw_if_t *thiz, u32 camId);
s32 Isp_Hw_tpg_ctrl(isp_hw_if_t *thiz);

// Single-register access through the current interface; nothing happens without one.
void ISP_Write_Register(u32 addr, u32 value);
u32 ISP_Read_Register(u32 addr);  // 0 without an interface
s32 I2C_Write_Register(u32 channel, u32 slave, u32 addrBytes, u32 dataBytes, u32 reg, u32 value);
u32 I2C_Read_Register(u32 channel, u32 slave, u32 addrBytes, u32 dataBytes, u32 reg);
// The same accesses with the driver's answer, for callers that report it (the PC tool's register
// requests, the debug shell): Apply's status, or RET_BAD_VALUE without an interface; a read's value
// is stored only when the access succeeded.
s32 ISP_Write_Register_Status(u32 addr, u32 value);
s32 ISP_Read_Register_Status(u32 addr, u32 *value);
s32 I2C_Read_Register_Status(u32 channel, u32 slave, u32 addrBytes, u32 dataBytes, u32 reg, u32 *value);

// Apply order of a held-back buffer: CSI, then sensor and motor, then ISP at stream-on; sensor and
// motor, CSI, ISP after it; ISP, sensor and motor, CSI at stream-off; 15 otherwise.
u32 ISP_Hw_Get_Order(u32 cmdType, u32 dev);
// Types 3, 4 and 6: Apply only holds them back (as copies) for the next stream-on; their reads
// have not happened when Apply returns.
bool ISP_Hw_Is_Held_Type(u32 cmdType);
// Copies the values of a buffer's read entries (access 1 and 2 on buses 0, 1 and 4) into the
// callers' words the entries point to.
void ISP_Hw_Copy_Read_Results(cmd_buf_t *pCmdBuf);
// Bytes of a command buffer of the bus for a capacity of maxCmdCnt entries (at least one);
// 0 when the size does not fit 32 bits.
u32 ISP_HW_Calculate_Cmdbuf_Size(u32 bus, u32 maxCmdCnt);
// -1 for an index above 4, else 0: the interface keeps no descriptor open.
s32 Isp_Hw_Get_Fd(u32 index);

struct isp_isr;
s32 ISP_ISR_IF_Register_Interrupt(s32 camId, struct isp_isr *pIsr);
s32 ISP_ISR_IF_Unregister_Interrupt(s32 camId, struct isp_isr *pIsr);

// The command registers' shared mutex (none: no register lives). Held stream-on and stream-off
// buffers of the ISP reach the driver at stream-on under it, as every other ISP apply does, so
// their register DMA never interleaves with another camera's. The command register lends it
// here: this layer cannot reach the register itself.
void Isp_Hw_Set_Apply_Lock(mutex_os_t *pLock);

// The lock that makes each single-register fill-and-apply exclusive (the last release waits on it
// before freeing the shared buffer).
std::mutex &Isp_Hw_Reg_Access_Lock(void);

// Test only: releases whatever the interface still holds and forgets the node names and counts,
// so the next acquisition sets up afresh.
void ISP_Hw_If_Test_Reset(void);
