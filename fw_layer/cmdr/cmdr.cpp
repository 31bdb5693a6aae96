// The command register: filing by apply frame, the loop pass that applies, sets aside, re-applies
// and returns the filed buffers, the counter updates from the interrupt thread, and the apply with
// its register-done wait under the registers' shared mutex.
#include "cmdr.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "log.h"

cmdr_shared_info_t g_cmdrSharedInfo;

namespace {

// Creation and destruction of registers (the shared count, the shared mutex, the table slots).
std::mutex g_cmdrLifeLock;

// Update_Isr calls in progress. Destroy clears its table slot and waits until none is running, so
// an event thread that read the slot before it was cleared is done with the register before the
// register is freed. The event thread itself never waits on anything here.
std::atomic<u32> g_isrUsers{0};

struct isr_use {
    isr_use() { g_isrUsers.fetch_add(1); }
    ~isr_use() { g_isrUsers.fetch_sub(1); }
    isr_use(const isr_use &) = delete;
    isr_use &operator=(const isr_use &) = delete;
};

// The result of the filing job, handed back to Submit on the same thread.
thread_local s32 t_fileResult = RET_OK;

// The counters as one pass sees them.
struct counters {
    s32 sof, sol, dgr;
};

counters Counters_Of(const cmdr_t *r) { return counters{r->sofCnt.load(), r->solCnt.load(), r->dgrCnt.load()}; }

// A counter pair of an interrupt record is filled when its count or timestamp is non-zero; the
// pairs an interrupt does not fill are 0 and must not count as frame 0 of that kind.
bool Pair_Filled(s32 count, u64 ts) { return count != 0 || ts != 0; }

bool Is_Isp_Apply(const cmd_buf_t *buf)
{
    return buf->config.dev == CMD_DEV_ISP || Cmd_Bus_Is_Dma(buf->config.bus);
}

s32 Pool_Callback(cmd_buf_t *buf)
{
    cmd_pool_t *pool = buf->pPool;
    if (pool == nullptr || pool->Callback == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    return pool->Callback(pool, buf);
}

// Gives every buffer of an entry back to its pool with the status it carries, then frees the entry.
void Complete_Entry(pending_cmd_t *pend)
{
    if (pend->pCmdList != nullptr) {
        obj_list_node_t *next = nullptr;
        for (obj_list_node_t *n = pend->pCmdList->pHead; n != nullptr; n = next) {
            next = n->pNext;
            Pool_Callback(static_cast<cmd_buf_t *>(n->pItem));
        }
        Obj_List_Destroy(&pend->pCmdList);
    }
    pend->status = PENDING_CMD_FREED;
    Mem_OS_Free(&pend);
}

// The same with every buffer set to one status; a buffer the driver refused stays refused.
void Return_Entry(pending_cmd_t *pend, u32 status)
{
    if (pend->pCmdList != nullptr)
        for (obj_list_node_t *n = pend->pCmdList->pHead; n != nullptr; n = n->pNext) {
            auto *buf = static_cast<cmd_buf_t *>(n->pItem);
            if (buf->status != CMD_BUF_REFUSED) buf->status = status;
        }
    Complete_Entry(pend);
}

// Frees the entries a list still holds, not their buffers (their pools report them).
void Drop_Entries(obj_list_t **ppList)
{
    obj_list_t *list = *ppList;
    if (list == nullptr) return;
    for (obj_list_node_t *n = list->pHead; n != nullptr; n = n->pNext) {
        auto *pend = static_cast<pending_cmd_t *>(n->pItem);
        Obj_List_Destroy(&pend->pCmdList);
        Mem_OS_Free(&pend);
    }
    Obj_List_Destroy(ppList);
}

void Move(obj_list_t *from, obj_list_t *to, pending_cmd_t *pend)
{
    from->Remove(from, pend);
    to->Append(to, pend);
}

// Waits for the register-done word: up to 8 checks with 500 us of sleep after each failed one.
void Wait_Rcd(cmdr_t *r, const cmd_buf_t *buf)
{
    for (u32 i = 0; i < CMDR_RCD_WAIT_CHECKS; ++i) {
        if (r->rcdTs.load() != 0) return;
        Time_OS_Usleep(CMDR_RCD_WAIT_US);
    }
    LOG_WARN(LOG_FW,
             "Timeout: cam %u, sof %u, sol %u, rcd %u(%lu), dev %u, bus %u, cmdType %u, frmId %u, pCurCmdBuf %p (%s), ",
             r->camId, static_cast<u32>(r->sofCnt.load()), static_cast<u32>(r->solCnt.load()),
             static_cast<u32>(r->rcdCnt.load()), r->rcdTs.load(), buf->config.dev, buf->config.bus, buf->cmdType,
             buf->applyFrameNum, static_cast<const void *>(buf), buf->config.name);
}

// Applies the SRAM tables of the loop list after a per-frame register DMA of the ISP.
void Apply_Sram_Loop(cmdr_t *r, const cmd_buf_t *buf)
{
    obj_list_t *sram = r->pSramLoopList;
    const u32 cnt = sram != nullptr ? sram->count : 0;
    LOG_DBG(LOG_FW, "cam %u, sof %d, sol %d, apply frameNum %u, sram cnt %u,", r->camId, r->sofCnt.load(),
            r->solCnt.load(), buf->applyFrameNum, cnt);
    if (cnt == 0) return;
    for (obj_list_node_t *n = sram->pHead; n != nullptr; n = n->pNext) {
        auto *table = static_cast<cmd_buf_t *>(n->pItem);
        table->status = CMD_BUF_APPLYING;
        table->applyFrameNum = buf->applyFrameNum;
        r->pSharedInfo->rcdOwner.store(r->camId);
        r->rcdTs.store(0);
        s32 rc = r->pHwIf->Apply(r->pHwIf, table);
        if (rc < 0) {
            LOG_RES_ERR(LOG_FW, rc);
        } else {
            Wait_Rcd(r, table);
        }
        table->status = CMD_BUF_APPLIED;
        r->rcdTs.store(0);
    }
}

// Records a successful apply of an entry's buffer by its apply mode.
void Mark_Applied(cmdr_t *r, pending_cmd_t *pend, const cmd_buf_t *buf)
{
    if (buf->config.applyMode == CMD_APPLY_AT_SOF) {
        pend->isSofApplied = 1;
        r->lastSofAppliedFrmNum = static_cast<s32>(buf->applyFrameNum);
    } else if (buf->config.applyMode == CMD_APPLY_AT_SOL) {
        pend->isSolApplied = 1;
        r->lastSolAppliedFrmNum = static_cast<s32>(buf->applyFrameNum);
    }
}

bool All_Buffers_Applied(const pending_cmd_t *pend)
{
    for (obj_list_node_t *n = pend->pCmdList->pHead; n != nullptr; n = n->pNext)
        if (static_cast<const cmd_buf_t *>(n->pItem)->status != CMD_BUF_APPLIED) return false;
    return true;
}

// An applied entry whose effect frame both SOF and SOL have reached goes back to its pools as
// effective. Buffers that never got applied (a failed re-apply) come back overdue rather than
// staying lent for ever.
bool Return_If_Effective(cmdr_t *r, pending_cmd_t *pend, const counters &c)
{
    if (c.sof < pend->effectFrameNum || c.sol < pend->effectFrameNum) return false;
    LOG_DBG(LOG_FW, "return %u %u", pend->applyFrameNum, static_cast<u32>(pend->effectFrameNum));
    r->pAppliedList->Remove(r->pAppliedList, pend);
    for (obj_list_node_t *n = pend->pCmdList->pHead; n != nullptr; n = n->pNext) {
        auto *buf = static_cast<cmd_buf_t *>(n->pItem);
        if (buf->status != CMD_BUF_REFUSED)
            buf->status = buf->status == CMD_BUF_APPLIED ? CMD_BUF_EFFECTIVE : CMD_BUF_OVERDUE;
    }
    Complete_Entry(pend);
    return true;
}

// Whether a buffer of the entry not applied is past the start of frame or line it waited for. Judged
// buffer by buffer, not by the entry's applied-part flags: a buffer filed late for a frame already
// applied brings the entry back here with those flags set, and when it has missed its start the
// entry would otherwise wait for a frame that never comes again, its buffers lent for ever (with
// no DGR to pass it, as before the first frame is done).
bool Missed_Its_Frame(const pending_cmd_t *pend, const counters &c)
{
    for (obj_list_node_t *n = pend->pCmdList->pHead; n != nullptr; n = n->pNext) {
        const auto *buf = static_cast<const cmd_buf_t *>(n->pItem);
        if (buf->status == CMD_BUF_APPLIED) continue;
        const u32 mode = buf->config.applyMode;
        if ((mode == CMD_APPLY_AT_SOF && Cmdr_Frame_Cmp(buf->applyFrameNum, c.sof) < 0) ||
            (mode == CMD_APPLY_AT_SOL && Cmdr_Frame_Cmp(buf->applyFrameNum, c.sol) < 0))
            return true;
    }
    return false;
}

// Step 1: the pending list.
void Pass_Pending(cmdr_t *r, const counters &c, bool flush)
{
    obj_list_node_t *next = nullptr;
    for (obj_list_node_t *n = r->pPendingList->pHead; n != nullptr; n = next) {
        next = n->pNext;
        auto *pend = static_cast<pending_cmd_t *>(n->pItem);
        if (flush) {
            if (pend->status != PENDING_CMD_FLUSHED) {
                pend->status = PENDING_CMD_FLUSHED;
                Move(r->pPendingList, r->pFlushList, pend);
                continue;
            }
        }
        const u32 frame = pend->applyFrameNum;
        if (pend->status != PENDING_CMD_OVERDUE) {
            const bool overdue = Cmdr_Frame_Cmp(frame, c.dgr) <= 0 || Missed_Its_Frame(pend, c);
            if (overdue) {
                pend->status = PENDING_CMD_OVERDUE;
                LOG_DBG(LOG_FW, "applyFrameNum %d, dgr %d, sof %d", static_cast<s32>(frame), c.dgr, c.sof);
                Move(r->pPendingList, r->pOverdueList, pend);
                continue;
            }
        }
        if (Cmdr_Frame_Cmp(frame, c.sof) != 0 && Cmdr_Frame_Cmp(frame, c.sol) != 0) continue;

        pend->isAllApplied = 1;
        bool failed = false;
        for (obj_list_node_t *b = pend->pCmdList->pHead; b != nullptr; b = b->pNext) {
            auto *buf = static_cast<cmd_buf_t *>(b->pItem);
            if (buf->status != CMD_BUF_SUBMITTED) continue;
            const u32 mode = buf->config.applyMode;
            const bool due = (mode == CMD_APPLY_AT_SOF && Cmdr_Frame_Cmp(buf->applyFrameNum, c.sof) == 0) ||
                             (mode == CMD_APPLY_AT_SOL && Cmdr_Frame_Cmp(buf->applyFrameNum, c.sol) == 0);
            if (!due) continue;
            s32 rc = Cmdr_Apply(r, buf);
            if (rc != RET_OK) {
                LOG_ERR(LOG_FW, "cam %u, sol %u, status %u Cmdr_Apply failed %u!", r->camId, static_cast<u32>(c.sol),
                        buf->status, static_cast<u32>(rc));
                failed = true;
                break;
            }
            Mark_Applied(r, pend, buf);
        }
        if (!All_Buffers_Applied(pend)) pend->isAllApplied = 0;
        if (failed || !pend->isAllApplied) continue;

        pend->status = PENDING_CMD_APPLIED;
        Move(r->pPendingList, r->pAppliedList, pend);
        if (pend->isSofApplied && pend->isSolApplied) r->lastAppliedFrmNum = static_cast<s32>(frame);
        LOG_DBG(LOG_FW,
                "pPend %p, cam %u, frame %u, isSofApplied %u, isSolApplied %u, effetFrameNum %u, lastAppliedFrmNum %u",
                static_cast<void *>(pend), r->camId, frame, pend->isSofApplied, pend->isSolApplied,
                static_cast<u32>(pend->effectFrameNum), static_cast<u32>(r->lastAppliedFrmNum));
    }
}

// The hardware took frame DGR past the last applied settings: those settings go again, as DGR's.
void Reapply_At_Dgr(cmdr_t *r, pending_cmd_t *pend, const counters &c)
{
    LOG_WARN(LOG_FW, "Danger: cam %u, dgr %u, apply frame %u, lastAppliedFrmNum %u", r->camId,
             static_cast<u32>(c.dgr), pend->applyFrameNum, static_cast<u32>(r->lastAppliedFrmNum));
    const s32 shift = c.dgr - static_cast<s32>(pend->applyFrameNum);
    pend->applyFrameNum = static_cast<u32>(c.dgr);
    pend->effectFrameNum += shift;
    pend->status = PENDING_CMD_PENDING;
    pend->isSofApplied = 0;
    pend->isSolApplied = 0;
    pend->isAllApplied = 1;
    for (obj_list_node_t *b = pend->pCmdList->pHead; b != nullptr; b = b->pNext) {
        auto *buf = static_cast<cmd_buf_t *>(b->pItem);
        buf->applyFrameNum = static_cast<u32>(c.dgr);
        buf->effectFrameNum = static_cast<u32>(static_cast<s32>(buf->effectFrameNum) + shift);
        buf->status = CMD_BUF_SUBMITTED;
        if (Cmdr_Apply(r, buf) != RET_OK) {
            LOG_ERR(LOG_FW, "cam %u, dgr %u re-apply failed !", r->camId, static_cast<u32>(c.dgr));
            pend->isAllApplied = 0;
            break;
        }
        Mark_Applied(r, pend, buf);
    }
    if (pend->isAllApplied) {
        pend->status = PENDING_CMD_APPLIED;
        if (pend->isSofApplied && pend->isSolApplied) r->lastAppliedFrmNum = c.dgr;
    }
    LOG_DBG(LOG_FW,
            "pPend %p, cam %u, frame %d, isSofApplied %u, isSolApplied %u, effetFrameNum %d, lastAppliedFrmNum %d",
            static_cast<void *>(pend), r->camId, static_cast<s32>(pend->applyFrameNum), pend->isSofApplied,
            pend->isSolApplied, pend->effectFrameNum, r->lastAppliedFrmNum);
}

// Step 2: the applied list.
void Pass_Applied(cmdr_t *r, const counters &c, bool flush)
{
    obj_list_node_t *next = nullptr;
    for (obj_list_node_t *n = r->pAppliedList->pHead; n != nullptr; n = next) {
        next = n->pNext;
        auto *pend = static_cast<pending_cmd_t *>(n->pItem);
        if (flush) {
            pend->status = PENDING_CMD_FLUSHED;
            Move(r->pAppliedList, r->pFlushList, pend);
            continue;
        }
        if (c.dgr > r->lastAppliedFrmNum && Cmdr_Frame_Cmp(pend->applyFrameNum, r->lastAppliedFrmNum) == 0)
            Reapply_At_Dgr(r, pend, c);
        // Only the last applied frame's entry is ever applied again at DGR. Any other entry goes
        // back once effective, whatever DGR says: held until DGR fell back behind the last applied
        // frame, entries that applied only at SOF or only at SOL (which never move that frame)
        // kept their buffers lent for ever under load, until both pools ran dry and no frame
        // could be filed again.
        Return_If_Effective(r, pend, c);
    }
}

// Step 3: the overdue list.
void Pass_Overdue(cmdr_t *r, bool flush, const counters &c)
{
    obj_list_node_t *next = nullptr;
    for (obj_list_node_t *n = r->pOverdueList->pHead; n != nullptr; n = next) {
        next = n->pNext;
        auto *pend = static_cast<pending_cmd_t *>(n->pItem);
        if (flush) {
            pend->status = PENDING_CMD_FLUSHED;
            Move(r->pOverdueList, r->pFlushList, pend);
            continue;
        }
        if (Cmdr_Frame_Cmp(pend->applyFrameNum, r->lastOverdueFrmNum) > 0)
            LOG_WARN(LOG_FW,
                     "cam %u, sof %u, sol %u, applyFrameNum %u HW setting overdue! Sof submit %u Applied %u, SOL "
                     "submit %u Applied %u",
                     r->camId, static_cast<u32>(c.sof), static_cast<u32>(c.sol), pend->applyFrameNum,
                     pend->isSofSubmitted, pend->isSofApplied, pend->isSolSubmitted, pend->isSolApplied);
        r->pOverdueList->Remove(r->pOverdueList, pend);
        r->lastOverdueFrmNum = static_cast<s32>(pend->applyFrameNum);
        Return_Entry(pend, CMD_BUF_OVERDUE);
    }
}

// Step 4: after a flush everything filed and every SRAM table goes back as flushed.
void Pass_Flush(cmdr_t *r)
{
    obj_list_t *flushList = r->pFlushList;
    if (flushList->count != 0) {
        LOG_CFG(LOG_FW, "cam %u, Flush cmd len %u", r->camId, flushList->count);
        obj_list_node_t *next = nullptr;
        for (obj_list_node_t *n = flushList->pHead; n != nullptr; n = next) {
            next = n->pNext;
            auto *pend = static_cast<pending_cmd_t *>(n->pItem);
            flushList->Remove(flushList, pend);
            Return_Entry(pend, CMD_BUF_FLUSHED);
        }
    }
    obj_list_t *sram = r->pSramLoopList;
    if (sram->count != 0) {
        LOG_CFG(LOG_FW, "cam %u, pSramLoopList cmd len %u", r->camId, sram->count);
        while (sram->count != 0) {
            auto *buf = static_cast<cmd_buf_t *>(sram->pHead->pItem);
            sram->Remove(sram, buf);
            buf->status = CMD_BUF_FLUSHED;
            Pool_Callback(buf);
        }
    }
}

s32 File_Job(void *pContext, void *pData)
{
    t_fileResult = Cmdr_Submit_Pending_Cmd(static_cast<cmdr_t *>(pContext), static_cast<cmd_buf_t *>(pData));
    return t_fileResult;
}

// Runs the job (if any) under the loop's lock and wakes the loop. Should the worker have no
// running thread, the pass runs here under the same lock instead.
void Kick(cmdr_t *r, thread_os_job_func_t job, cmd_buf_t *buf)
{
    thread_os_t *t = r->pThread;
    if (t->isRunning.load() != 0) {
        Thread_OS_Trigger_Loop(t, job, buf);
        return;
    }
    Mutex_OS_Lock(t->pLoopLock);
    if (job != nullptr) job(r, buf);
    Cmdr_Execute_Loop(r, nullptr);
    Mutex_OS_Unlock(t->pLoopLock);
}

s32 Owner_Submit(struct cmdr *pOwner, cmd_buf_t *pCmdBuf)
{
    return pOwner->Submit != nullptr ? pOwner->Submit(pOwner, pCmdBuf) : RET_BAD_VALUE;
}

void Owner_Counters(struct cmdr *pOwner, s32 *pSof, s32 *pSol, s32 *pDgr)
{
    *pSof = pOwner->sofCnt.load();
    *pSol = pOwner->solCnt.load();
    *pDgr = pOwner->dgrCnt.load();
}

const cmd_pool_owner_ops_t k_cmdrOwnerOps = {Owner_Submit, Owner_Counters};

}  // namespace

cmdr_t *Cmdr_Create(const cmdr_create_params_t *pParams)
{
    if (pParams == nullptr || pParams->camId >= CMDR_CAMERA_NUM) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return nullptr;
    }
    void *mem = Mem_OS_Malloc(sizeof(cmdr_t));
    if (mem == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_NO_MEMORY);
        return nullptr;
    }
    auto *r = new (mem) cmdr_t{};
    r->camId = pParams->camId;
    r->pSharedInfo = &g_cmdrSharedInfo;
    r->pHwIf = pParams->pHwIf;
    r->isFlush.store(0);
    r->sofCnt.store(-1);
    r->solCnt.store(-1);
    r->rcdCnt.store(-1);
    r->dgrCnt.store(-1);
    r->lastAppliedFrmNum = -1;
    r->lastSofAppliedFrmNum = -1;
    r->lastSolAppliedFrmNum = -1;
    r->lastOverdueFrmNum = -1;
    r->Submit = Cmdr_Submit;
    r->Flush = Cmdr_Flush;
    r->Update_Isr = Cmdr_Update_Isr;
    r->Trigger = Cmdr_Trigger;
    r->Lock = Cmdr_Lock;
    Cmd_Pool_Set_Owner_Ops(&k_cmdrOwnerOps);
    {
        std::lock_guard<std::mutex> life(g_cmdrLifeLock);
        g_cmdrSharedInfo.pCmdr[r->camId].store(r);
        if (g_cmdrSharedInfo.refCount == 0 && g_cmdrSharedInfo.pLock.load() == nullptr) {
            mutex_os_t *lock = nullptr;
            Mutex_OS_Init(&lock);
            if (lock == nullptr) LOG_RES_ERR(LOG_FW, RET_NO_MEMORY);
            g_cmdrSharedInfo.pLock.store(lock);
            // The held stream-on and stream-off buffers the interface applies at stream-on
            // take it too.
            Isp_Hw_Set_Apply_Lock(lock);
        }
        g_cmdrSharedInfo.refCount++;
    }
    if (pParams->createThread == 0) return r;

    obj_list_t **lists[] = {&r->pPendingList, &r->pOverdueList, &r->pAppliedList, &r->pFlushList, &r->pSramLoopList};
    for (obj_list_t **list : lists) {
        *list = Obj_List_Create(1);
        if (*list == nullptr) {
            LOG_RES_ERR(LOG_FW, RET_NO_MEMORY);
            return r;
        }
    }
    thread_os_params_t tp = {};
    snprintf(tp.name, sizeof tp.name, CMDR_THREAD_NAME_FMT, r->camId);
    tp.loopFunc = Cmdr_Execute_Loop;
    tp.isTrigger = 1;
    tp.delayUs = pParams->delayUs;
    tp.msgQueueNum = 1;
    tp.maskAlrm = 1;
    tp.isRealtime = 1;
    tp.pContext = r;
    r->pThread = Thread_OS_Create(&tp);
    if (r->pThread == nullptr || r->pThread->pLoopLock == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_NO_MEMORY);
        Thread_OS_Destroy(&r->pThread);
    }
    return r;
}

void Cmdr_Destroy(cmdr_t **ppCmdr)
{
    if (ppCmdr == nullptr || *ppCmdr == nullptr) return;
    cmdr_t *r = *ppCmdr;
    // The loop may be inside Apply, holding the shared mutex: it ends first.
    Thread_OS_Destroy(&r->pThread);
    {
        std::lock_guard<std::mutex> life(g_cmdrLifeLock);
        cmdr_t *self = r;
        if (g_cmdrSharedInfo.pCmdr[r->camId].compare_exchange_strong(self, nullptr)) {
            u32 owner = r->camId;
            g_cmdrSharedInfo.rcdOwner.compare_exchange_strong(owner, CMDR_RCD_OWNER_NONE);
        }
        // An event thread that found this register before its slot was cleared finishes first.
        while (g_isrUsers.load() != 0) Time_OS_Usleep(10);
        if (g_cmdrSharedInfo.refCount > 0) g_cmdrSharedInfo.refCount--;
        if (g_cmdrSharedInfo.refCount == 0) {
            mutex_os_t *lock = g_cmdrSharedInfo.pLock.exchange(nullptr);
            Isp_Hw_Set_Apply_Lock(nullptr);
            Mutex_OS_Destroy(&lock);
        }
    }
    Drop_Entries(&r->pPendingList);
    Drop_Entries(&r->pAppliedList);
    Drop_Entries(&r->pOverdueList);
    Drop_Entries(&r->pFlushList);
    Obj_List_Destroy(&r->pSramLoopList);
    r->~cmdr_t();
    Mem_OS_Free(ppCmdr);
}

s32 Cmdr_Submit(cmdr_t *thiz, cmd_buf_t *pCmdBuf)
{
    if (thiz == nullptr || pCmdBuf == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    LOG_DBG(LOG_FW, "camid:%d dev:%d pCmdBuf: %p, applyFrameNum: %d bus: %d, cmdCnt: %d",
            static_cast<s32>(thiz->camId), static_cast<s32>(pCmdBuf->config.dev), static_cast<void *>(pCmdBuf),
            static_cast<s32>(pCmdBuf->applyFrameNum), static_cast<s32>(pCmdBuf->config.bus),
            static_cast<s32>(pCmdBuf->cmdCnt));
    if (pCmdBuf->config.applyMode == CMD_APPLY_NOW) return Cmdr_Apply(thiz, pCmdBuf);
    // A register without a loop files nothing: its buffers would never be applied.
    if (thiz->pThread == nullptr) return Cmdr_Submit_Pending_Cmd(thiz, pCmdBuf);
    t_fileResult = RET_OK;
    Kick(thiz, File_Job, pCmdBuf);
    return t_fileResult;
}

s32 Cmdr_Flush(cmdr_t *thiz)
{
    if (thiz == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    thiz->isFlush.store(1);
    if (thiz->pThread != nullptr) Kick(thiz, nullptr, nullptr);
    return RET_OK;
}

s32 Cmdr_Update_Isr(cmdr_t *thiz, const cmdr_isr_cnt_t *pCnt)
{
    if (thiz == nullptr || pCnt == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    isr_use use;
    const cmdr_isr_cnt_t &c = *pCnt;
    if (Pair_Filled(c.sofCnt, c.sofTs) && c.sofCnt > thiz->sofCnt.load()) {
        thiz->sofTs.store(c.sofTs);
        thiz->sofCnt.store(c.sofCnt);
        LOG_DBG(LOG_FW, "cam %u, sof %d(%lu)", thiz->camId, c.sofCnt, c.sofTs);
    } else if (Pair_Filled(c.solCnt, c.solTs) && c.solCnt > thiz->solCnt.load()) {
        thiz->solTs.store(c.solTs);
        thiz->solCnt.store(c.solCnt);
        LOG_DBG(LOG_FW, "cam %u, sol:%d(%lu)", thiz->camId, c.solCnt, c.solTs);
    } else if (c.rcdTs != 0 || (Pair_Filled(c.rcdCnt, c.rcdTs) && c.rcdCnt > thiz->rcdCnt.load())) {
        // The report belongs to the camera whose DMA buffer is in flight.
        const u32 owner = thiz->pSharedInfo->rcdOwner.load();
        cmdr_t *target = owner < CMDR_CAMERA_NUM ? thiz->pSharedInfo->pCmdr[owner].load() : nullptr;
        if (owner != thiz->camId)
            LOG_DBG(LOG_FW, "Ajust RCD camId %d -> %d, rcd %d", static_cast<s32>(thiz->camId), static_cast<s32>(owner),
                    c.rcdCnt);
        if (target == nullptr) {
            LOG_DBG(LOG_FW, "cam %u, rcd %d: no register applies a DMA buffer, dropped", thiz->camId, c.rcdCnt);
            return RET_OK;
        }
        target->rcdCnt.store(c.rcdCnt);
        // The word doubles as the done flag: a report always leaves it non-zero.
        target->rcdTs.store(c.rcdTs != 0 ? c.rcdTs : 1);
        LOG_DBG(LOG_FW, "cam %u,  rcd:%d(%lu)", target->camId, c.rcdCnt, c.rcdTs);
    } else if (Pair_Filled(c.dgrCnt, c.dgrTs) && c.dgrCnt > thiz->dgrCnt.load()) {
        thiz->dgrTs.store(c.dgrTs);
        thiz->dgrCnt.store(c.dgrCnt);
        LOG_DBG(LOG_FW, "cam %u,  dgr:%d(%lu)", thiz->camId, c.dgrCnt, c.dgrTs);
    }
    return RET_OK;
}

s32 Cmdr_Trigger(cmdr_t *thiz)
{
    if (thiz == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    LOG_DBG(LOG_FW, "cam %u, sof %d, sol:%d, rcd:%d, dgr:%d", thiz->camId, thiz->sofCnt.load(), thiz->solCnt.load(),
            thiz->rcdCnt.load(), thiz->dgrCnt.load());
    if (thiz->pThread != nullptr) Kick(thiz, nullptr, nullptr);
    return RET_OK;
}

s32 Cmdr_Lock(cmdr_t *thiz, u8 lock)
{
    (void)thiz;
    mutex_os_t *mutex = g_cmdrSharedInfo.pLock.load();
    if (mutex == nullptr) return RET_OK;
    if (lock != 0) {
        LOG_DBG(LOG_FW, "lock");
        Mutex_OS_Lock(mutex);
    } else {
        LOG_DBG(LOG_FW, "unlock");
        Mutex_OS_Unlock(mutex);
    }
    return RET_OK;
}

s32 Cmdr_Submit_Pending_Cmd(cmdr_t *thiz, cmd_buf_t *pCmdBuf)
{
    if (thiz == nullptr || thiz->pPendingList == nullptr || pCmdBuf == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const u32 frame = pCmdBuf->applyFrameNum;
    if (pCmdBuf->config.applyMode == CMD_APPLY_SRAM_LOOP && Cmd_Bus_Is_Sram_Dma(pCmdBuf->config.bus)) {
        obj_list_t *sram = thiz->pSramLoopList;
        if (sram->Find_Item(sram, pCmdBuf, OBJ_FIND_POINTER, nullptr) == 0) sram->Append(sram, pCmdBuf);
        return RET_OK;
    }

    pending_cmd_t *pend = nullptr;
    thiz->pPendingList->Find_Item(thiz->pPendingList, &frame, OBJ_FIND_WORD32, reinterpret_cast<void **>(&pend));
    if (pend == nullptr && Cmdr_Frame_Cmp(frame, thiz->dgrCnt.load()) > 0) {
        // A late buffer for a frame already applied: the frame goes back to pending.
        obj_list_t *applied = thiz->pAppliedList;
        if (applied->Find_Item(applied, &frame, OBJ_FIND_WORD32, reinterpret_cast<void **>(&pend)) != 0)
            Move(applied, thiz->pPendingList, pend);
    }
    if (pend == nullptr)
        thiz->pOverdueList->Find_Item(thiz->pOverdueList, &frame, OBJ_FIND_WORD32, reinterpret_cast<void **>(&pend));
    bool fresh = false;
    if (pend == nullptr) {
        pend = static_cast<pending_cmd_t *>(Mem_OS_Malloc(sizeof(pending_cmd_t)));
        if (pend != nullptr) {
            pend->pCmdList = Obj_List_Create(0);
            if (pend->pCmdList == nullptr) Mem_OS_Free(&pend);
        }
        if (pend == nullptr) {
            LOG_RES_ERR(LOG_FW, RET_NO_MEMORY);
            return RET_NO_MEMORY;
        }
        pend->applyFrameNum = frame;
        pend->status = PENDING_CMD_NEW;
        LOG_DBG(LOG_FW, "pPendingList applyFrameNum %d", static_cast<s32>(frame));
        thiz->pPendingList->Append(thiz->pPendingList, pend);
        fresh = true;
    }
    const s32 effect = static_cast<s32>(pCmdBuf->effectFrameNum);
    if (fresh || effect > pend->effectFrameNum) pend->effectFrameNum = effect;
    if (pCmdBuf->config.applyMode == CMD_APPLY_AT_SOF) pend->isSofSubmitted = 1;
    if (pCmdBuf->config.applyMode == CMD_APPLY_AT_SOL) pend->isSolSubmitted = 1;
    LOG_DBG(LOG_FW,
            "pPend %p, cam %u, sof %d, sol:%d, Enqueue pCmdBuf %p, bus:%d, applyFrameNum %d, effetFrameNum %d (%d)",
            static_cast<void *>(pend), thiz->camId, thiz->sofCnt.load(), thiz->solCnt.load(),
            static_cast<void *>(pCmdBuf), static_cast<s32>(pCmdBuf->config.bus), static_cast<s32>(frame),
            pend->effectFrameNum, effect);
    pend->status = PENDING_CMD_PENDING;
    pend->pCmdList->Append(pend->pCmdList, pCmdBuf);
    return RET_OK;
}

s32 Cmdr_Execute_Loop(void *pContext, void *pData)
{
    (void)pData;
    auto *r = static_cast<cmdr_t *>(pContext);
    if (r == nullptr || r->pPendingList == nullptr || r->pAppliedList == nullptr || r->pOverdueList == nullptr ||
        r->pFlushList == nullptr || r->pSramLoopList == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // One view of the counters per pass; every update wakes another pass.
    const counters c = Counters_Of(r);
    const bool flush = r->isFlush.load() != 0;
    Pass_Pending(r, c, flush);
    Pass_Applied(r, c, flush);
    Pass_Overdue(r, flush, c);
    if (flush) Pass_Flush(r);
    return RET_OK;
}

s32 Cmdr_Apply(cmdr_t *thiz, cmd_buf_t *pCmdBuf)
{
    isp_hw_if_t *hw = thiz != nullptr ? thiz->pHwIf : nullptr;
    cmd_pool_t *pool = pCmdBuf != nullptr ? pCmdBuf->pPool : nullptr;
    if (hw == nullptr || hw->Apply == nullptr || pool == nullptr) {
        LOG_ERR(LOG_FW, "Error! res = %d, %p %p %p %p", RET_BAD_VALUE, static_cast<void *>(thiz),
                static_cast<void *>(hw), static_cast<void *>(pCmdBuf), static_cast<void *>(pool));
        return RET_BAD_VALUE;
    }
    if (pCmdBuf->status == CMD_BUF_APPLIED) return RET_OK;
    const bool ispApply = Is_Isp_Apply(pCmdBuf);
    const u32 bus = pCmdBuf->config.bus;
    if (ispApply) Cmdr_Lock(thiz, 1);
    LOG_DBG(LOG_FW, "cam %u, sof %d, sol %d, dev %u, bus %u, cmdType %u, frmId %u, pCurCmdBuf %p, ", thiz->camId,
            thiz->sofCnt.load(), thiz->solCnt.load(), pCmdBuf->config.dev, bus, pCmdBuf->cmdType,
            pCmdBuf->applyFrameNum, static_cast<void *>(pCmdBuf));
    if (pCmdBuf->cmdCnt != 0) {
        // A stream-on or stream-off buffer is held by the hardware interface and reaches the
        // driver at stream-on: no register-done comes for it now, so none is awaited.
        const bool held = ISP_Hw_Is_Held_Type(pCmdBuf->cmdType);
        if (Cmd_Bus_Is_Dma(bus) && !held) {
            // The register-done report of this buffer is credited to this camera.
            pCmdBuf->status = CMD_BUF_APPLYING;
            thiz->pSharedInfo->rcdOwner.store(thiz->camId);
            thiz->rcdTs.store(0);
        }
        s32 rc = hw->Apply(hw, pCmdBuf);
        if (rc < 0 && pCmdBuf->cmdType != CMD_TYPE_PROBE_READ) {
            // Refused by the driver: the buffer is not applied and must not count as applied. A
            // buffer applied at once goes back to its pool now; a framed one stays with its
            // entry, which the caller reports and which comes back overdue.
            LOG_RES_ERR(LOG_FW, rc);
            pCmdBuf->status = CMD_BUF_REFUSED;
            if (ispApply) Cmdr_Lock(thiz, 0);
            if (pCmdBuf->config.applyMode == CMD_APPLY_NOW) Pool_Callback(pCmdBuf);
            return rc;
        }
        if (rc < 0) {
            // A probe's chip-id read of an absent sensor: normal, its read words stay 0.
        } else if (pCmdBuf->status == CMD_BUF_APPLYING) {
            Wait_Rcd(thiz, pCmdBuf);
            LOG_DBG(LOG_FW, "cam %u: pCmdBuf %p, Apply FP ISP setting done! ", thiz->camId,
                    static_cast<void *>(pCmdBuf));
            thiz->rcdTs.store(0);
            if (pCmdBuf->config.applyMode == CMD_APPLY_AT_SOL && Cmd_Bus_Is_Reg_Dma(bus)) Apply_Sram_Loop(thiz, pCmdBuf);
        }
    }
    pCmdBuf->status = CMD_BUF_APPLIED;
    if (ispApply) Cmdr_Lock(thiz, 0);
    return Pool_Callback(pCmdBuf);
}
