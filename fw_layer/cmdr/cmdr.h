#pragma once
// The command register: one per camera, the scheduler of the camera's command buffers. Pools hand
// it submitted buffers; apply-mode-0 buffers are applied at once on the submitting thread, the
// others are filed by apply frame and applied by the real-time loop "Cmdr_Execute_%u" when the
// start-of-frame (SOF) or start-of-line (SOL) counter reaches their frame. Late frames are set
// aside as overdue, the last frame's settings are applied again when the hardware has moved past
// them (DGR), and buffers go back to their pools once their effect frame has passed.
//
// Threads and locks:
// - The interrupt event thread feeds the four counters (Update_Isr) and wakes the loop (Trigger);
//   it takes no lock of this unit. The counters and the RCD word are atomics.
// - Filing runs on the submitting thread under the loop's lock; the loop pass holds that lock for
//   the whole pass.
// - One mutex shared by all registers serialises every ISP-device buffer apply of all cameras
//   (and the ISP node's event handling, through Lock), so that one camera's register DMA never
//   interleaves with another's. Lock order: loop lock, then shared mutex. It is not recursive:
//   code that holds it must not apply an ISP-device buffer. Apply holds it across the bounded
//   register-done wait (at most 8 x 500 us); nothing on the event thread needs it.
#include <atomic>
#include <cstddef>

#include "cmd_pool.h"
#include "isp_hw_if.h"
#include "isp_uapi.h"
#include "obj_list.h"
#include "os_types.h"
#include "os_utils.h"
#include "thread_os.h"

#define CMDR_CAMERA_NUM 16
#define CMDR_RCD_OWNER_NONE 0xFFFFFFFFu  // no DMA buffer in flight: a register-done report goes nowhere
#define CMDR_RCD_WAIT_CHECKS 8           // checks of the register-done word per DMA buffer
#define CMDR_RCD_WAIT_US 500             // sleep after each unsuccessful check
#define CMDR_THREAD_NAME_FMT "Cmdr_Execute_%u"

// The one comparison of a frame number (u32, as buffers carry it) with a counter or frame word
// (i32, starting at -1): as signed values, so that -1 lies below frame 0. <0, 0 or >0.
constexpr s32 Cmdr_Frame_Cmp(u32 frame, s32 counter)
{
    const s32 f = static_cast<s32>(frame);
    return f < counter ? -1 : (f > counter ? 1 : 0);
}

// Status of a pending entry.
enum pending_cmd_status_t : u32 {
    PENDING_CMD_FREED = 0,
    PENDING_CMD_NEW = 1,
    PENDING_CMD_PENDING = 2,
    PENDING_CMD_APPLIED = 4,
    PENDING_CMD_OVERDUE = 6,
    PENDING_CMD_FLUSHED = 7,
};

// One per (register, apply frame): the buffers to apply at that frame.
typedef struct pending_cmd {
    u32 applyFrameNum;  // the search key: first member
    s32 effectFrameNum;  // the largest effect frame of its buffers
    u32 status;          // pending_cmd_status_t
    u8 isSofSubmitted;
    u8 isSolSubmitted;
    u8 isSofApplied;
    u8 isSolApplied;
    u8 isAllApplied;
    obj_list_t *pCmdList;  // its command buffers (no mutex: used under the loop's lock)
} pending_cmd_t;
static_assert(offsetof(pending_cmd_t, applyFrameNum) == 0, "entries are found by their first word");

// One interrupt's counters for Update_Isr: one pair filled, the others 0.
typedef struct cmdr_isr_cnt {
    s32 sofCnt;
    u64 sofTs;
    s32 solCnt;
    u64 solTs;
    s32 rcdCnt;
    u64 rcdTs;
    s32 dgrCnt;
    u64 dgrTs;
} cmdr_isr_cnt_t;

typedef struct cmdr_create_params {
    u32 camId;
    isp_hw_if_t *pHwIf;  // the applier
    u8 createThread;     // 0: a register for apply-mode-0 buffers only (the camera probe)
    u32 delayUs;         // pause after a trigger before the loop's pass
} cmdr_create_params_t;

typedef struct cmdr cmdr_t;
typedef struct cmdr_shared_info cmdr_shared_info_t;

struct cmdr {
    u32 camId;
    cmdr_shared_info_t *pSharedInfo;
    std::atomic<u8> isFlush;  // set by Flush, never cleared
    // Written by the interrupt event thread, read by the loop and the submitters.
    std::atomic<s32> sofCnt;
    std::atomic<u64> sofTs;
    std::atomic<s32> solCnt;
    std::atomic<u64> solTs;
    std::atomic<s32> rcdCnt;
    std::atomic<u64> rcdTs;  // the register-done word: cleared before a DMA apply, set by the report
    std::atomic<s32> dgrCnt;  // the last frame whose settings the hardware has taken
    std::atomic<u64> dgrTs;
    thread_os_t *pThread;  // none for a thread-less register
    isp_hw_if_t *pHwIf;
    // Frame words of the loop (used under the loop's lock).
    s32 lastAppliedFrmNum;
    s32 lastSofAppliedFrmNum;
    s32 lastSolAppliedFrmNum;
    s32 lastOverdueFrmNum;
    obj_list_t *pPendingList;
    obj_list_t *pOverdueList;
    obj_list_t *pAppliedList;
    obj_list_t *pFlushList;
    obj_list_t *pSramLoopList;  // command buffers (apply mode 3, buses 8 and 9), not entries
    s32 (*Submit)(cmdr_t *thiz, cmd_buf_t *pCmdBuf);
    s32 (*Flush)(cmdr_t *thiz);
    s32 (*Update_Isr)(cmdr_t *thiz, const cmdr_isr_cnt_t *pCnt);
    s32 (*Trigger)(cmdr_t *thiz);
    s32 (*Lock)(cmdr_t *thiz, u8 lock);
};

// What all registers share (one record for the process).
struct cmdr_shared_info {
    // Each Create enters itself; its Destroy clears its slot, so a later report finds no register.
    std::atomic<cmdr_t *> pCmdr[CMDR_CAMERA_NUM];
    std::atomic<u32> rcdOwner;  // camera whose DMA buffer is being applied
    u32 refCount;               // living registers (changed under the registers' creation lock)
    std::atomic<mutex_os_t *> pLock;  // created by the first Create, destroyed with the last register
};

extern cmdr_shared_info_t g_cmdrSharedInfo;

// A new register, or none (-22 for a camera of 16 or more). Without the thread flag it has no
// lists and no thread. Installs the registers as the command pools' owners.
cmdr_t *Cmdr_Create(const cmdr_create_params_t *pParams);
// Stops and joins the loop thread first (it may be inside Apply), then leaves the shared table
// (and the RCD ownership), drops the shared count (the last register destroys the shared mutex),
// frees the lists and the register and clears the handle. Buffers still filed are not returned.
void Cmdr_Destroy(cmdr_t **ppCmdr);

// Apply mode 0: applied here, its result is the pool callback's. Otherwise filed under the loop's
// lock and the loop is woken: 0, or the filing's failure (-22 without a loop, -12).
s32 Cmdr_Submit(cmdr_t *thiz, cmd_buf_t *pCmdBuf);
s32 Cmdr_Flush(cmdr_t *thiz);
// One counter update per call: SOF, else SOL, else RCD (credited to the RCD owner's register),
// else DGR. Called on the interrupt event thread; takes no lock.
s32 Cmdr_Update_Isr(cmdr_t *thiz, const cmdr_isr_cnt_t *pCnt);
s32 Cmdr_Trigger(cmdr_t *thiz);
s32 Cmdr_Lock(cmdr_t *thiz, u8 lock);

// The filing job (runs under the loop's lock) and one pass of the loop (run by the loop thread).
s32 Cmdr_Submit_Pending_Cmd(cmdr_t *thiz, cmd_buf_t *pCmdBuf);
s32 Cmdr_Execute_Loop(void *pContext, void *pData);
// Applies one buffer through the applier; the buffer ends at status 4 and its pool callback's
// result is returned (-22 without applier or pool).
s32 Cmdr_Apply(cmdr_t *thiz, cmd_buf_t *pCmdBuf);
