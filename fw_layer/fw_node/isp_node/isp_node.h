#pragma once
// The ISP node: the second node of every camera's pipeline. It picks the camera's hardware pipe
// and context, creates one block per pipe row, owns the register command pools, sets the ISP
// clocks once per process and drives the blocks through ordered passes.
#include <mutex>
#include "isp_node_types.h"
#include "isp_node_view.h"
#include "node_ops.h"

// The ISP node's operation table, `ISPNodeOps`.
node_ops_t *Get_ISP_Node_Ops(void);

s32 ISP_Acquire(frame_init_data_t *pInitData);
s32 ISP_Query(frame_init_data_t *pInitData);
s32 ISP_Initial(frame_init_data_t *pInitData);
s32 ISP_Prepare_Stream_On(frame_init_data_t *pInitData);
s32 ISP_Handle_Events(frame_init_data_t *pInitData, node_event_work_t *pEvtWork);
s32 ISP_Prepare_Stream_Off(frame_init_data_t *pInitData);
s32 ISP_Destroy(frame_init_data_t *pInitData);
s32 ISP_Dumping(frame_init_data_t *pInitData);
// The per-frame work: a resumable pass over the frame's stages (never blocks), and the return of
// statistics buffers when the camera is flushed (flag: also drain the hardware queue).
s32 ISP_Execute(frame_data_t *pFrameData);
s32 ISP_Flush(frame_data_t *pFrameData, u32 flag);
// The statistics buffer of the frame from the hardware queue, or none.
stream_buf_t *ISP_Get_HW3a_Stats_Buffers(frame_data_t *pFrameData);
// The save logic run at the start of every Execute pass.
void ISP_Handle_Internal_Buffer_Pending(frame_data_t *pFrameData);

// Clocks of the one-time set-up (MHz).
constexpr u32 ISP_ACLK = 1200u;
constexpr u32 ISP_SCLK_SINGLE = 600u;
constexpr u32 ISP_SCLK_MULTI = 1200u;

// Dump word: group in bits 60-63, register file bit 59, Execute's bits 56, 58. Blocks are
// selected by their module-type bit over the whole word (YNR and YTNR dump with bits 58 and 59).
constexpr u32 ISP_DUMP_GROUP = 5u;
constexpr u32 ISP_DUMP_GROUP_SHIFT = 60u;
constexpr u64 ISP_DUMP_MOD_MASK = ~0ull;
constexpr u64 ISP_DUMP_REG_UPDATE_BIT = 1ull << 56;
constexpr u64 ISP_DUMP_STATS_BIT = 1ull << 58;
constexpr u64 ISP_DUMP_REG_FILE_BIT = 1ull << 59;
constexpr u32 ISP_REG_DUMP_LAST = 0x83C11000u;  // last register of "reg_%d.txt"

// Apply delay: with m the minimum delay, (d - m) x interval and effective delay d when the HDR
// mode is not 3 and d >= m; otherwise 0 and m.
u32 ISP_Apply_Delay(u32 sensorDelay, u32 minDelay, u32 hdrMode, u32 frameInterval, u32 *pEffDelay);

// For a block's event handler that must sleep or wait for an interrupt while Handle_Events holds
// the command register's Lock: closes the bank bracket, unlocks, waits, locks and reopens the
// bracket, so the wait holds no lock and the handler's later direct writes still land in its
// bank. Outside Handle_Events the wait runs as it is. Returns the wait's result.
s32 ISP_Evt_Wait_Unlocked(isp_ctx_t *pCtx, s32 (*pfnWait)(void *pArg), void *pArg);
// The lock of the register images every camera edits (the passes' and the events'): taken after
// the node's mutex and before the command registers' Lock.
void ISP_Shared_Image_Lock(void);
void ISP_Shared_Image_Unlock(void);
// True on the thread of a save that a frame's pending check called: it holds the images (only).
bool ISP_Save_Holds_Images(void);

// As ISP_Evt_Wait_Unlocked, and the node's mutex is let go too: for a handler whose waits add
// up to far more than a frame (the geometry engine's offline run), so the camera's Execute and
// its result thread's events go on meanwhile. The mutex is retaken before the Lock. A handler
// that uses it must expect the node's per-frame state to have moved on across the wait.
s32 ISP_Evt_Wait_Released(isp_ctx_t *pCtx, s32 (*pfnWait)(void *pArg), void *pArg);

// A free statistics buffer taken from the camera's manager and recorded as lent, or none.
stream_buf_t *ISP_Stats_Take(isp_ctx_t *pCtx);
// Gives a lent statistics buffer back to the manager: 0, or -22 for a buffer not lent.
s32 ISP_Stats_Give_Back(isp_ctx_t *pCtx, stream_buf_t *pBuf);

// The process-wide sclk of the clock set-up (0 until it succeeded).
u32 ISP_Node_Get_Sclk(void);

// Test only: the clock set-up flag and sclk, g_ispGlobalSharedInfo, g_isr and the slave pipes back
// to their start.
void ISP_Node_Test_Reset(void);

// The lock of the register images the blocks on shared pipe rows edit (and immediate submits read
// back into): one camera's bracketed pass and its submit at a time.
std::mutex &ISP_Node_Shared_Image_Lock();
