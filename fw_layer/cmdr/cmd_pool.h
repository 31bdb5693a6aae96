#pragma once
// Command pools: the command buffers of one (camera, device, bus) user. A pool fills its current
// buffer batch by batch, stamps it with the frame at which it is applied and the frame from which
// it is in force, and hands it to its owner, the camera's command register, which applies it at
// once or at its frame through the hardware interface. When the register reports a buffer applied,
// effective, overdue or flushed, the pool's Callback copies read results to their callers and gives
// the buffer back to the pool's stream buffer manager (stream 32), which owns the memory.
//
// Threads: one user fills a pool (sensor, ISP or request thread); the Callback runs on the
// register's loop thread, or on the submitting thread for apply mode 0. The busy list and the
// manager have their own locks; the pool itself holds none.
#include <atomic>

#include "isp_hw_if.h"
#include "isp_uapi.h"
#include "obj_list.h"
#include "os_types.h"
#include "stream_buf_mgr.h"

#define CMD_POOL_STREAM_ID 32  // the stream index of the pools' buffer managers

// ---- A batch, as the caller describes it ----
// The caller owns the batch and the value words it points to; they must outlive the buffer until
// its completion (read results are copied there).

typedef struct cmd_batch_i2c {  // bus 0
    u32 port;  // the sensor's auxiliary-port byte
    u32 slaveAddr;
    u32 access;  // cmd_access_t
    u32 addrBytes;
    u32 dataBytes;
    u32 regAddr;  // first register; rises by 4 per word
    u32 *pData;   // one word per entry
    u32 delay;    // microseconds after the last entry
} cmd_batch_i2c_t;

typedef struct cmd_batch_i2c_noaddr {  // bus 1
    u32 port;
    u32 access;
    u32 dataBytes;
    u32 addrBytes;
    u32 regAddr;
    u32 reserved;
    u32 *pData;
    u32 delay;
} cmd_batch_i2c_noaddr_t;

typedef struct cmd_batch_ahb {  // bus 4
    u32 access;
    u32 regAddr;
    u32 *pData;
    u32 delay;
} cmd_batch_ahb_t;

typedef struct cmd_batch_power {  // bus 5: exactly one entry
    u32 kind;
    u32 value;
    u8 enable;
    u8 reserved0[3];
    u32 delay;
    u32 reserved1;  // not copied
} cmd_batch_power_t;

typedef struct cmd_batch_dma {  // buses 6 to 9
    u32 addrReg;  // first DMA register: takes the buffer's ISP address
    u32 lenReg;   // second DMA register: takes the length
    u32 length;
    u32 ctrlReg;  // third DMA register: takes the control value
    u32 ctrl;     // 0 for register DMA; (offset << 4) | 8 for SRAM DMA
    u32 regAddr;  // buses 6, 7: first register offset; rises by 4 per word
    u32 *pData;
} cmd_batch_dma_t;

typedef struct cmd_pool_batch {
    u32 applyFrameNum;
    u32 effectFrameNum;
    u32 cmdCnt;  // entries of the batch
    u32 reserved;
    union {
        cmd_batch_i2c_t i2c;
        cmd_batch_i2c_noaddr_t i2cNoAddr;
        cmd_batch_ahb_t ahb;
        cmd_batch_power_t power;
        cmd_batch_dma_t dma;
    };
} cmd_pool_batch_t;

static_assert(offsetof(cmd_pool_batch_t, i2c) == 16);
static_assert(offsetof(cmd_pool_batch_t, i2c.regAddr) == 36 && offsetof(cmd_pool_batch_t, i2c.pData) == 40 &&
              offsetof(cmd_pool_batch_t, i2c.delay) == 48);
static_assert(offsetof(cmd_pool_batch_t, i2cNoAddr.dataBytes) == 24 &&
              offsetof(cmd_pool_batch_t, i2cNoAddr.regAddr) == 32 && offsetof(cmd_pool_batch_t, i2cNoAddr.pData) == 40);
static_assert(offsetof(cmd_pool_batch_t, ahb.pData) == 24 && offsetof(cmd_pool_batch_t, ahb.delay) == 32);
static_assert(offsetof(cmd_pool_batch_t, power.enable) == 24 && offsetof(cmd_pool_batch_t, power.delay) == 28 &&
              offsetof(cmd_pool_batch_t, power.reserved1) == 32);
static_assert(offsetof(cmd_pool_batch_t, dma.length) == 24 && offsetof(cmd_pool_batch_t, dma.ctrl) == 32 &&
              offsetof(cmd_pool_batch_t, dma.regAddr) == 36 && offsetof(cmd_pool_batch_t, dma.pData) == 40);

// ---- The owner ----

struct cmdr;  // the camera's command register

// What a pool needs of its owner. The command register installs its operations once
// (Cmd_Pool_Set_Owner_Ops); every pool then reaches its owner through them.
typedef struct cmd_pool_owner_ops {
    // Files or applies a submitted buffer (status 2); its result is Submit's.
    s32 (*Submit)(struct cmdr *pOwner, cmd_buf_t *pCmdBuf);
    // The owner's SOF, SOL and DGR counters, for the pools' log lines; may be none.
    void (*Get_Counters)(struct cmdr *pOwner, s32 *pSof, s32 *pSol, s32 *pDgr);
} cmd_pool_owner_ops_t;

// Installs the owners' operations (none: every Submit fails with -22).
void Cmd_Pool_Set_Owner_Ops(const cmd_pool_owner_ops_t *pOps);
const cmd_pool_owner_ops_t *Cmd_Pool_Get_Owner_Ops(void);

// ---- The pool ----

// Frames whose outcome a pool remembers: far more than a user looks back (its frame delay).
#define CMD_POOL_OUTCOME_NUM 64u

typedef struct cmd_pool cmd_pool_t;
struct cmd_pool {
    // First member: a buffer's header reaches its pool's callback through its pool pointer.
    s32 (*Callback)(cmd_pool_t *thiz, cmd_buf_t *pCmdBuf);
    // -1 until the first applied buffer; written by the Callback only, read by other threads
    // through std::atomic_ref.
    s32 lastAppliedFrmNum;
    // The latest frame whose buffer the driver refused (-1: none); the Callback writes it like
    // the last-applied frame, so a pool user can tell a refused frame from one not yet applied.
    s32 lastRefusedFrmNum;
    // The latest frame whose buffer came back overdue (-1: none). An overdue buffer's settings
    // were set aside, not applied: it does not move the last-applied frame, only this one.
    s32 lastOverdueFrmNum;
    // What became of each recent framed buffer, by apply frame modulo the ring's size: applied,
    // or set aside (overdue or refused) without having been applied. Written by the Callback,
    // read by other threads through std::atomic_ref (Cmd_Pool_Is_Frame_Set_Aside).
    u64 frameOutcome[CMD_POOL_OUTCOME_NUM];
    cmd_pool_config_t config;
    struct cmdr *pOwner;
    stream_buf_mgr_t *pBufMgr;
    // The buffer being filled, or none. Atomic: a flush returns a mode-3 pool's buffer from the
    // register's thread.
    std::atomic<cmd_buf_t *> pCurCmdBuf;
    obj_list_t *pBusyList;  // buffers taken from the manager and not yet returned (own mutex)
    s32 (*Append_Batch_Cmd)(cmd_pool_t *thiz, const cmd_pool_batch_t *pBatch);
    s32 (*Submit)(cmd_pool_t *thiz, u32 cmdType, u32 frmId);
    s32 (*Clear)(cmd_pool_t *thiz, u32 frmId);
    s32 (*Dump)(cmd_pool_t *thiz, u32 frmId, u8 toFile);
    cmd_buf_t *(*Get_Cur_Cmdbuf)(cmd_pool_t *thiz);
};

// A new pool with all its buffers, or none. The buffer size follows the bus rule
// (ISP_HW_Calculate_Cmdbuf_Size). A pool whose busy list or manager could not be made is still
// returned; it yields no buffers.
cmd_pool_t *Cmd_Pool_Create(struct cmdr *pOwner, const cmd_pool_config_t *pConfig);
// A pool's configuration from its parts; the buffer size is left to the bus rule at creation and
// a name longer than its field is cut.
cmd_pool_config_t Cmd_Pool_Config(u32 camId, u32 dev, u32 bus, u32 applyMode, u32 maxCmdCnt, u32 bufNum,
                                  const char *name);
// Gives the unsubmitted current buffer back, warns about buffers still lent, destroys the manager,
// the list and the pool and clears the handle. -110 (pool kept, handle kept) when the manager
// cannot be destroyed because buffers are still lent to the register. An empty handle: 0.
s32 Cmd_Pool_Destroy(cmd_pool_t **ppPool);

s32 Cmd_Pool_Append_Batch_Cmd(cmd_pool_t *thiz, const cmd_pool_batch_t *pBatch);
s32 Cmd_Pool_Submit(cmd_pool_t *thiz, u32 cmdType, u32 frmId);
s32 Cmd_Pool_Clear(cmd_pool_t *thiz, u32 frmId);
s32 Cmd_Pool_Dump(cmd_pool_t *thiz, u32 frmId, u8 toFile);
cmd_buf_t *Cmd_Pool_Get_Cur_Cmdbuf(cmd_pool_t *thiz);
// Completion, called by the register after it set the buffer's status to 4, 5, 6 or 7.
s32 Cmd_Pool_Callback(cmd_pool_t *thiz, cmd_buf_t *pCmdBuf);
// Whether the framed buffer of the frame was set aside (overdue or refused) without having been
// applied: its settings never reached the hardware. False while its outcome is unknown.
bool Cmd_Pool_Is_Frame_Set_Aside(const cmd_pool_t *thiz, u32 frmId);
// The latest frame whose buffer's outcome is known (applied, overdue or refused), -1 before any:
// the frames up to it need nothing more from the register.
s32 Cmd_Pool_Last_Settled_Frame(const cmd_pool_t *thiz);
