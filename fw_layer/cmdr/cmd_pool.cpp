// Command pools: buffers from a stream-32 manager, filled batch by batch in the bus's entry layout,
// stamped and handed to the owning register, completed through the Callback.
#include "cmd_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "image_format.h"
#include "log.h"
#include "os_utils.h"

namespace {

std::atomic<const cmd_pool_owner_ops_t *> g_ownerOps{nullptr};

constexpr char k_dumpFileFmt[] = "f%d.txt";
constexpr char k_dumpLineFmt[] = "addr: %-10x      val: %-10x \n";
constexpr size_t k_dumpLineMax = 40;  // 39 characters and the terminating zero

struct counters {
    s32 sof = -1, sol = -1, dgr = -1;
};

counters Owner_Counters(const cmd_pool_t *pool)
{
    counters c;
    const cmd_pool_owner_ops_t *ops = g_ownerOps.load();
    if (pool->pOwner != nullptr && ops != nullptr && ops->Get_Counters != nullptr)
        ops->Get_Counters(pool->pOwner, &c.sof, &c.sol, &c.dgr);
    return c;
}

u32 Busy_Num(const cmd_pool_t *pool) { return pool->pBusyList ? pool->pBusyList->Length(pool->pBusyList) : 0; }

bool Has_Words(u32 bus)
{
    return bus == CMD_BUS_I2C || bus == CMD_BUS_I2C_NO_ADDR || bus == CMD_BUS_AHB || Cmd_Bus_Is_Dma(bus);
}

// The value an I2C item or register entry carries for the caller's word.
// The source word is read only for a write: a read's destination may be a word another camera's
// read-back fills at the same time.
u32 Entry_Value(u32 access, const u32 *word, u32 current)
{
    switch (access) {
    case CMD_ACCESS_WRITE:
    case CMD_ACCESS_WRITE_READ_BACK:
    case CMD_ACCESS_WRITE_ALT: return *word;
    case CMD_ACCESS_READ: return 0;
    default: return current;
    }
}

u32 Isp_Addr_Of(const cmd_buf_t *buf)
{
    const stream_buf_t *sb = buf->pStreamBuf;
    return sb != nullptr && sb->pHwBuf != nullptr ? static_cast<u32>(sb->pHwBuf->ispAddr) : 0u;
}

// Takes a buffer from the manager and makes it the pool's (status 1, no entries).
cmd_buf_t *Get_Free_Cmdbuf(cmd_pool_t *pool)
{
    stream_buf_mgr_t *mgr = pool->pBufMgr;
    stream_buf_t *sb = mgr != nullptr && mgr->Get != nullptr ? mgr->Get(mgr, 0) : nullptr;
    if (sb == nullptr || sb->addr == 0 || pool->pBusyList == nullptr) {
        if (sb != nullptr) mgr->Return(mgr, sb);
        LOG_ERR(LOG_FW, "RET_NO_MEMORY,  %s, busyCmdNum %u", pool->config.name, Busy_Num(pool));
        return nullptr;
    }
    auto *buf = reinterpret_cast<cmd_buf_t *>(sb->addr);
    memcpy(&buf->config, &pool->config, sizeof buf->config);
    buf->status = CMD_BUF_FILLING;
    buf->pPool = pool;
    buf->pStreamBuf = sb;
    buf->cmdCnt = 0;
    pool->pBusyList->Append(pool->pBusyList, buf);
    counters c = Owner_Counters(pool);
    LOG_DBG(LOG_FW,
            "Name: %s, Current sof[%u], sol[%u]. dgr[%u]\npCmdBuf=%p cam %u, dev %u, bus %u, cmdtype %u, apply %u, "
            "effective %u, busyCmdNum %u",
            pool->config.name, c.sof, c.sol, c.dgr, static_cast<void *>(buf), buf->config.camId, buf->config.dev,
            buf->config.bus, buf->cmdType, buf->applyFrameNum, buf->effectFrameNum, Busy_Num(pool));
    return buf;
}

// Gives a buffer back to the manager: status 0, no entries, DMA settings cleared.
s32 Return_Cmdbuf(cmd_pool_t *pool, cmd_buf_t *buf)
{
    stream_buf_t *sb = buf->pStreamBuf;
    stream_buf_mgr_t *mgr = pool->pBufMgr;
    if (sb == nullptr || mgr == nullptr || mgr->Return == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // A returned buffer is nobody's current buffer any more (a flush returns a mode-3 pool's).
    cmd_buf_t *expected = buf;
    pool->pCurCmdBuf.compare_exchange_strong(expected, nullptr);

    counters c = Owner_Counters(pool);
    LOG_DBG(LOG_FW,
            "Pool %p, Name: %s, pCmdBuf: %p Current sof[%u], sol[%u]. dgr[%u]\npCmdBuf=%p cam %u, dev %u, bus %u, "
            "cmdtype %u, apply %u, effective %u, busyCmdNum %u",
            static_cast<void *>(pool), pool->config.name, static_cast<void *>(buf), c.sof, c.sol, c.dgr,
            static_cast<void *>(buf), buf->config.camId, buf->config.dev, buf->config.bus, buf->cmdType,
            buf->applyFrameNum, buf->effectFrameNum, Busy_Num(pool));
    buf->status = CMD_BUF_FREE;
    buf->cmdCnt = 0;
    if (Cmd_Bus_Is_Dma(buf->config.bus)) memset(Cmd_Buf_Dma_Setting(buf), 0, sizeof(cmd_setting_t));
    // Off the busy list first: once the manager has it, another thread may take it again.
    if (pool->pBusyList != nullptr) pool->pBusyList->Remove(pool->pBusyList, buf);
    s32 rc = mgr->Return(mgr, sb);
    if (!Ret_Is_Ok(rc)) {
        LOG_RES_ERR(LOG_FW, rc);
        if (pool->pBusyList != nullptr) pool->pBusyList->Append(pool->pBusyList, buf);
        return rc;
    }
    return RET_OK;
}

void Fill_I2c(cmd_buf_t *buf, const cmd_pool_batch_t *b)
{
    const bool withAddr = buf->config.bus == CMD_BUS_I2C;
    for (u32 j = 0; j < b->cmdCnt; ++j) {
        const u32 idx = buf->cmdCnt + j;
        const u32 delay = j + 1 == b->cmdCnt ? (withAddr ? b->i2c.delay : b->i2cNoAddr.delay) : 0;
        if (withAddr) {
            cmd_i2c_setting_t *e = Cmd_Buf_Entries<cmd_i2c_setting_t>(buf) + idx;
            e->port = b->i2c.port;
            e->slaveAddr = b->i2c.slaveAddr;
            e->access = b->i2c.access;
            e->addrBytes = b->i2c.addrBytes;
            e->dataBytes = b->i2c.dataBytes;
            e->regAddr = b->i2c.regAddr + 4 * j;
            e->pData = b->i2c.pData + j;
            e->value = Entry_Value(e->access, &b->i2c.pData[j], e->value);
            e->delay = delay;
            LOG_DBG(LOG_FW, "HW_BUS_I2C: pCmdBuf %p, regAddr 0x%x, val 0x%x", static_cast<void *>(buf), e->regAddr,
                    e->value);
        } else {
            cmd_i2c_noaddr_setting_t *e = Cmd_Buf_Entries<cmd_i2c_noaddr_setting_t>(buf) + idx;
            e->port = b->i2cNoAddr.port;
            e->access = b->i2cNoAddr.access;
            e->addrBytes = b->i2cNoAddr.addrBytes;
            e->dataBytes = b->i2cNoAddr.dataBytes;
            e->regAddr = b->i2cNoAddr.regAddr + 4 * j;
            e->pData = b->i2cNoAddr.pData + j;
            e->value = Entry_Value(e->access, &b->i2cNoAddr.pData[j], e->value);
            e->delay = delay;
        }
    }
}

void Fill_Ahb(cmd_buf_t *buf, const cmd_pool_batch_t *b)
{
    LOG_DBG(LOG_FW, "pCmdBuf %p, last delay %u, cmdCnt (%u:%u)", static_cast<void *>(buf), b->ahb.delay, buf->cmdCnt,
            b->cmdCnt);
    for (u32 j = 0; j < b->cmdCnt; ++j) {
        cmd_ahb_setting_t *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(buf) + buf->cmdCnt + j;
        e->access = b->ahb.access;
        e->regAddr = b->ahb.regAddr + 4 * j;
        e->pData = b->ahb.pData + j;
        e->value = Entry_Value(e->access, &b->ahb.pData[j], e->value);
        e->delay = j + 1 == b->cmdCnt ? b->ahb.delay : 0;
    }
}

void Fill_Dma(cmd_buf_t *buf, const cmd_pool_batch_t *b)
{
    cmd_setting_t *set = Cmd_Buf_Dma_Setting(buf);
    u32 length;
    if (Cmd_Bus_Is_Reg_Dma(buf->config.bus)) {
        auto *w = Cmd_Buf_Dma_Words<cmd_dma_reg_word_t>(buf);
        for (u32 j = 0; j < b->cmdCnt; ++j) w[buf->cmdCnt + j] = {b->dma.pData[j], b->dma.regAddr + 4 * j};
        // The length grows over the batches of one buffer.
        const u32 previous = buf->cmdCnt != 0 ? set->setting[CMD_DMA_SET_LEN].value : 0;
        length = previous + b->dma.length;
    } else {
        // Each SRAM batch replaces the table.
        u32 *w = Cmd_Buf_Dma_Words<u32>(buf);
        if (b->cmdCnt != 0) memcpy(w, b->dma.pData, sizeof(u32) * b->cmdCnt);
        length = b->dma.length;
    }
    set->setting[CMD_DMA_SET_ADDR] = {CMD_ACCESS_WRITE, b->dma.addrReg, nullptr, Isp_Addr_Of(buf), 0};
    set->setting[CMD_DMA_SET_LEN] = {CMD_ACCESS_WRITE, b->dma.lenReg, nullptr, length, 0};
    set->setting[CMD_DMA_SET_CTRL] = {CMD_ACCESS_WRITE, b->dma.ctrlReg, nullptr, b->dma.ctrl, 0};
}

// Copies the read results of an applied buffer into the callers' words. A buffer the hardware
// interface only held has not been executed: its entries still carry what was written, so its
// reads are delivered by the interface once the driver has run the held copy.
void Copy_Read_Results(cmd_buf_t *buf)
{
    if (ISP_Hw_Is_Held_Type(buf->cmdType)) return;
    ISP_Hw_Copy_Read_Results(buf);
}

// The last-applied frame moves forward (signed: it starts at -1) to the buffer's apply frame.
bool Advance_Last_Applied(cmd_pool_t *pool, const cmd_buf_t *buf)
{
    if (pool->lastAppliedFrmNum >= static_cast<s32>(buf->applyFrameNum)) return false;
    // Other threads read it (a pool user asking which frame was applied last).
    std::atomic_ref<s32>(pool->lastAppliedFrmNum)
        .store(static_cast<s32>(buf->applyFrameNum), std::memory_order_relaxed);
    return true;
}

// A frame's outcome word: the frame and whether its buffer was applied or set aside; 0 is empty.
constexpr u64 k_outcomeApplied = 1;
constexpr u64 k_outcomeSetAside = 2;
constexpr u64 Outcome(u32 frame, u64 kind) { return (static_cast<u64>(frame) << 2) | kind; }

std::atomic_ref<u64> Outcome_Slot(const cmd_pool_t *pool, u32 frame)
{
    return std::atomic_ref<u64>(const_cast<cmd_pool_t *>(pool)->frameOutcome[frame % CMD_POOL_OUTCOME_NUM]);
}

// A framed buffer's frame is recorded applied, or set aside unless it was applied before: a
// buffer applied at its start of frame whose entry then went overdue (its start-of-line part
// missed) did reach the hardware.
void Record_Outcome(cmd_pool_t *pool, const cmd_buf_t *buf, u64 kind)
{
    if (buf->config.applyMode == CMD_APPLY_NOW) return;
    std::atomic_ref<u64> slot = Outcome_Slot(pool, buf->applyFrameNum);
    if (kind == k_outcomeSetAside && slot.load() == Outcome(buf->applyFrameNum, k_outcomeApplied)) return;
    slot.store(Outcome(buf->applyFrameNum, kind));
}

}  // namespace

bool Cmd_Pool_Is_Frame_Set_Aside(const cmd_pool_t *thiz, u32 frmId)
{
    if (thiz == nullptr) return false;
    return Outcome_Slot(thiz, frmId).load() == Outcome(frmId, k_outcomeSetAside);
}

s32 Cmd_Pool_Last_Settled_Frame(const cmd_pool_t *thiz)
{
    if (thiz == nullptr) return -1;
    auto *pool = const_cast<cmd_pool_t *>(thiz);
    // A framed buffer comes back refused only with its entry set aside: nothing applies that frame
    // again, so it is settled as an overdue one is. Left out, a user waiting for its frame to
    // settle (the ISP node before it closes the frame) waited for good.
    return std::max({std::atomic_ref<s32>(pool->lastAppliedFrmNum).load(),
                     std::atomic_ref<s32>(pool->lastOverdueFrmNum).load(),
                     std::atomic_ref<s32>(pool->lastRefusedFrmNum).load()});
}

void Cmd_Pool_Set_Owner_Ops(const cmd_pool_owner_ops_t *pOps) { g_ownerOps.store(pOps); }

const cmd_pool_owner_ops_t *Cmd_Pool_Get_Owner_Ops(void) { return g_ownerOps.load(); }

cmd_pool_config_t Cmd_Pool_Config(u32 camId, u32 dev, u32 bus, u32 applyMode, u32 maxCmdCnt, u32 bufNum,
                                  const char *name)
{
    cmd_pool_config_t cfg = {};
    cfg.camId = camId;
    cfg.dev = dev;
    cfg.bus = bus;
    cfg.applyMode = applyMode;
    cfg.maxCmdCnt = maxCmdCnt;
    cfg.bufNum = bufNum;
    snprintf(cfg.name, sizeof cfg.name, "%s", name != nullptr ? name : "");
    return cfg;
}

cmd_pool_t *Cmd_Pool_Create(struct cmdr *pOwner, const cmd_pool_config_t *pConfig)
{
    if (pConfig == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return nullptr;
    }
    void *mem = Mem_OS_Malloc(sizeof(cmd_pool_t));
    if (mem == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_NO_MEMORY);
        return nullptr;
    }
    auto *pool = new (mem) cmd_pool_t{};
    pool->Callback = Cmd_Pool_Callback;
    pool->lastAppliedFrmNum = -1;
    pool->lastRefusedFrmNum = -1;
    pool->lastOverdueFrmNum = -1;
    pool->config = *pConfig;
    pool->config.name[CMD_POOL_NAME_SIZE - 1] = '\0';
    pool->config.bufSize = ISP_HW_Calculate_Cmdbuf_Size(pool->config.bus, pool->config.maxCmdCnt);
    pool->pOwner = pOwner;
    pool->Append_Batch_Cmd = Cmd_Pool_Append_Batch_Cmd;
    pool->Submit = Cmd_Pool_Submit;
    pool->Clear = Cmd_Pool_Clear;
    pool->Dump = Cmd_Pool_Dump;
    pool->Get_Cur_Cmdbuf = Cmd_Pool_Get_Cur_Cmdbuf;
    const cmd_pool_config_t &cfg = pool->config;
    LOG_INFO(LOG_FW, "Cmd_Pool_Create [%s %p maxCmdCnt:%d] [%d %d %d %d]", cfg.name, static_cast<void *>(pool),
             static_cast<s32>(cfg.maxCmdCnt), static_cast<s32>(cfg.camId), static_cast<s32>(cfg.dev),
             static_cast<s32>(cfg.bus), static_cast<s32>(cfg.applyMode));

    pool->pBusyList = Obj_List_Create(1);
    if (pool->pBusyList == nullptr) LOG_RES_ERR(LOG_FW, RET_NO_MEMORY);

    stream_info_t info;
    memset(&info, 0, sizeof info);
    info.camId = static_cast<u16>(cfg.camId);
    info.streamId = CMD_POOL_STREAM_ID;
    info.width = cfg.bufSize;
    info.height = 1;
    info.format = IMAGE_FORMAT_BYTE;
    info.maxBufNum = cfg.bufNum;
    info.reservedBuf = 0;
    info.allocType = STREAM_ALLOC_CMA_EXT;
    info.outPort = 0;
    pool->pBufMgr = cfg.bufSize != 0 ? Stream_Buf_Mgr_Create(&info) : nullptr;
    if (pool->pBufMgr == nullptr) LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
    return pool;
}

s32 Cmd_Pool_Destroy(cmd_pool_t **ppPool)
{
    if (ppPool == nullptr || *ppPool == nullptr) return RET_OK;
    cmd_pool_t *pool = *ppPool;
    const cmd_pool_config_t &cfg = pool->config;
    LOG_INFO(LOG_FW, "Cmd_Pool_Destroy[%s %p] [%d %d %d %d]", cfg.name, static_cast<void *>(pool),
             static_cast<s32>(cfg.camId), static_cast<s32>(cfg.dev), static_cast<s32>(cfg.bus),
             static_cast<s32>(cfg.applyMode));
    // A buffer still being filled was never handed out: it goes back now.
    cmd_buf_t *cur = pool->pCurCmdBuf.load();
    if (cur != nullptr && cur->status == CMD_BUF_FILLING) Return_Cmdbuf(pool, cur);
    pool->pCurCmdBuf.store(nullptr);
    if (pool->pBusyList != nullptr) {
        obj_list_node_t *node = nullptr;
        Mutex_OS_Lock(pool->pBusyList->pLock);
        for (node = pool->pBusyList->pHead; node != nullptr; node = node->pNext) {
            const auto *buf = static_cast<const cmd_buf_t *>(node->pItem);
            LOG_WARN(LOG_FW, "unhandle pCmdBuf=%p cam %u, dev %u, bus %u, cmdtype %u, applyFrameNum %u, effective %u",
                     node->pItem, buf->config.camId, buf->config.dev, buf->config.bus, buf->cmdType,
                     buf->applyFrameNum, buf->effectFrameNum);
        }
        Mutex_OS_Unlock(pool->pBusyList->pLock);
    }
    if (pool->pBufMgr != nullptr) {
        s32 rc = Stream_Buf_Mgr_Destroy(&pool->pBufMgr);
        if (rc != RET_OK) {
            // Buffers are still lent out: their headers point here, so the pool must stay.
            LOG_RES_ERR(LOG_FW, rc);
            return rc;
        }
    }
    Obj_List_Destroy(&pool->pBusyList);
    pool->~cmd_pool_t();
    Mem_OS_Free(ppPool);
    return RET_OK;
}

s32 Cmd_Pool_Append_Batch_Cmd(cmd_pool_t *thiz, const cmd_pool_batch_t *pBatch)
{
    if (thiz == nullptr || pBatch == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const u32 bus = thiz->config.bus;
    // Entries are read from the caller's words, and read results go back there.
    if (pBatch->cmdCnt != 0 && Has_Words(bus)) {
        const u32 *words = bus == CMD_BUS_I2C ? pBatch->i2c.pData
                           : bus == CMD_BUS_I2C_NO_ADDR ? pBatch->i2cNoAddr.pData
                           : bus == CMD_BUS_AHB ? pBatch->ahb.pData
                                                : pBatch->dma.pData;
        if (words == nullptr) {
            LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
            return RET_BAD_VALUE;
        }
    }
    cmd_buf_t *cur = thiz->pCurCmdBuf.load();
    if (cur != nullptr && cur->applyFrameNum != pBatch->applyFrameNum && thiz->config.applyMode != CMD_APPLY_NOW) {
        LOG_ERR(LOG_FW, "FIXME: mismatch pCurCmdBuf %p applyFrameNum %u:%u", static_cast<void *>(cur),
                cur->applyFrameNum, pBatch->applyFrameNum);
        return RET_FAILED;
    }
    if (cur == nullptr) {
        cur = Get_Free_Cmdbuf(thiz);
        if (cur == nullptr) {
            LOG_ERR(LOG_FW, "RET_NO_MEMORY");
            return RET_NO_MEMORY;
        }
        thiz->pCurCmdBuf.store(cur);
    }
    if (static_cast<u64>(cur->cmdCnt) + pBatch->cmdCnt > thiz->config.maxCmdCnt) {
        LOG_ERR(LOG_FW, "Error! res = %d. pCmdBuf %p, bus %u, cmdCnt (%u + %u > %u)", RET_NO_MEMORY,
                static_cast<void *>(cur), bus, cur->cmdCnt, pBatch->cmdCnt, thiz->config.maxCmdCnt);
        return RET_NO_MEMORY;
    }
    cur->applyFrameNum = pBatch->applyFrameNum;
    cur->effectFrameNum = pBatch->effectFrameNum;
    switch (bus) {
    case CMD_BUS_I2C:
    case CMD_BUS_I2C_NO_ADDR: Fill_I2c(cur, pBatch); break;
    case CMD_BUS_AHB: Fill_Ahb(cur, pBatch); break;
    case CMD_BUS_POWER: {
        if (pBatch->cmdCnt != 1) {
            LOG_ERR(LOG_FW, "RET_BAD_VALUE");
            return RET_BAD_VALUE;
        }
        cmd_power_setting_t *e = Cmd_Buf_Entries<cmd_power_setting_t>(cur) + cur->cmdCnt;
        memset(e, 0, sizeof *e);
        e->kind = pBatch->power.kind;
        e->value = pBatch->power.value;
        e->enable = pBatch->power.enable;
        e->delay = pBatch->power.delay;
        break;
    }
    case CMD_BUS_REG_DMA:
    case CMD_BUS_REG_DMA_LAST:
    case CMD_BUS_SRAM_DMA:
    case CMD_BUS_SRAM_DMA_LAST: Fill_Dma(cur, pBatch); break;
    default: break;
    }
    cur->cmdCnt += pBatch->cmdCnt;
    LOG_DBG(LOG_FW, "thiz %p, pCurCmdBuf %p, cam %u, dev %u, bus %u, applyFrameNum %u(%u)", static_cast<void *>(thiz),
            static_cast<void *>(cur), thiz->config.camId, thiz->config.dev, bus, cur->applyFrameNum,
            pBatch->applyFrameNum);
    return RET_OK;
}

s32 Cmd_Pool_Submit(cmd_pool_t *thiz, u32 cmdType, u32 frmId)
{
    const cmd_pool_owner_ops_t *ops = g_ownerOps.load();
    if (thiz == nullptr || thiz->pOwner == nullptr || ops == nullptr || ops->Submit == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const u32 mode = thiz->config.applyMode;
    const bool framed = mode == CMD_APPLY_AT_SOF || mode == CMD_APPLY_AT_SOL;
    cmd_buf_t *cur = thiz->pCurCmdBuf.load();
    cmd_buf_t *buf;
    if (cur == nullptr) {
        LOG_DBG(LOG_FW, "no update cmd. thiz %p, pCurCmdBuf %p, cam %u, dev %u, bus %u, frmId %u",
                static_cast<void *>(thiz), static_cast<void *>(cur), thiz->config.camId, thiz->config.dev,
                thiz->config.bus, frmId);
        if (!framed || cmdType != CMD_TYPE_PER_FRAME) return RET_NOTHING_TO_DO;
        // An empty per-frame buffer keeps the frame's slot.
        buf = Get_Free_Cmdbuf(thiz);
        if (buf == nullptr) {
            LOG_ERR(LOG_FW, "RET_NO_MEMORY");
            return RET_NO_MEMORY;
        }
        buf->applyFrameNum = frmId;
        buf->effectFrameNum = frmId + 1;
    } else if (mode != CMD_APPLY_NOW && cur->applyFrameNum != frmId) {
        // A copy for the other frame; the current buffer stays current for its own frame.
        buf = Get_Free_Cmdbuf(thiz);
        if (buf == nullptr) {
            LOG_ERR(LOG_FW, "RET_NO_MEMORY");
            return RET_NO_MEMORY;
        }
        cmd_pool_config_t ownConfig = buf->config;
        stream_buf_t *ownStream = buf->pStreamBuf;
        memcpy(buf, cur, thiz->config.bufSize);
        buf->config = ownConfig;
        buf->pPool = thiz;
        buf->pStreamBuf = ownStream;
        buf->applyFrameNum = frmId;
        buf->effectFrameNum = frmId + (cur->effectFrameNum - cur->applyFrameNum);
        // The copy's DMA reads the copy, not the buffer still being filled.
        if (Cmd_Bus_Is_Dma(buf->config.bus)) Cmd_Buf_Dma_Setting(buf)->setting[CMD_DMA_SET_ADDR].value = Isp_Addr_Of(buf);
    } else {
        buf = cur;
    }

    buf->cmdType = cmdType;
    buf->order = ISP_Hw_Get_Order(cmdType, buf->config.dev);
    buf->status = CMD_BUF_SUBMITTED;
    const hw_buf_t *hw = buf->pStreamBuf != nullptr ? buf->pStreamBuf->pHwBuf : nullptr;
    if (hw != nullptr)
        LOG_DBG(LOG_FW,
                "pool:%s thiz %p, pCurCmdBuf %p, ps=0x%x pl=0x%x, pl start=0x%x, cam %u, dev %u, bus %u, frmId %u "
                "cmdCnt %u",
                thiz->config.name, static_cast<void *>(thiz), static_cast<void *>(buf), static_cast<u32>(hw->phyAddr),
                thiz->config.bufSize, static_cast<u32>(hw->ispAddr), buf->config.camId, buf->config.dev,
                buf->config.bus, frmId, buf->cmdCnt);
    // Read before the owner may complete (and return) the buffer.
    const bool wasCurrent = buf == cur;
    s32 rc = ops->Submit(thiz->pOwner, buf);
    if (mode == CMD_APPLY_SRAM_LOOP) {
        // The SRAM table stays in place and is submitted again later.
        thiz->pCurCmdBuf.store(buf);
    } else if (wasCurrent) {
        cmd_buf_t *expected = buf;
        thiz->pCurCmdBuf.compare_exchange_strong(expected, nullptr);
    }
    return rc;
}

s32 Cmd_Pool_Clear(cmd_pool_t *thiz, u32 frmId)
{
    if (thiz == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    cmd_buf_t *cur = thiz->pCurCmdBuf.load();
    if (cur == nullptr) return RET_OK;
    if (cur->applyFrameNum != frmId) {
        LOG_ERR(LOG_FW, "Error! thiz %p applyFrameNum mismatch %u -- %u", static_cast<void *>(thiz),
                cur->applyFrameNum, frmId);
        return RET_BAD_VALUE;
    }
    s32 rc = Return_Cmdbuf(thiz, cur);
    thiz->pCurCmdBuf.store(nullptr);
    return rc;
}

s32 Cmd_Pool_Dump(cmd_pool_t *thiz, u32 frmId, u8 toFile)
{
    cmd_buf_t *cur = thiz != nullptr ? thiz->pCurCmdBuf.load() : nullptr;
    if (cur == nullptr) return RET_NOTHING_TO_DO;
    if (cur->applyFrameNum != frmId) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const u32 n = cur->cmdCnt < thiz->config.maxCmdCnt ? cur->cmdCnt : thiz->config.maxCmdCnt;
    LOG_CFG(LOG_FW, "cmdCnt %u", cur->cmdCnt);
    const size_t size = static_cast<size_t>(n) * (k_dumpLineMax - 1) + 1;
    auto *text = static_cast<char *>(Mem_OS_Malloc(size));
    if (text == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    size_t len = 0;
    for (u32 i = 0; i < n; ++i) {
        u32 addr = 0, val = 0;
        switch (thiz->config.bus) {
        case CMD_BUS_I2C:
            addr = Cmd_Buf_Entries<cmd_i2c_setting_t>(cur)[i].regAddr;
            val = Cmd_Buf_Entries<cmd_i2c_setting_t>(cur)[i].value;
            break;
        case CMD_BUS_I2C_NO_ADDR:
            addr = Cmd_Buf_Entries<cmd_i2c_noaddr_setting_t>(cur)[i].regAddr;
            val = Cmd_Buf_Entries<cmd_i2c_noaddr_setting_t>(cur)[i].value;
            break;
        case CMD_BUS_AHB:
            addr = Cmd_Buf_Entries<cmd_ahb_setting_t>(cur)[i].regAddr;
            val = Cmd_Buf_Entries<cmd_ahb_setting_t>(cur)[i].value;
            break;
        default: break;
        }
        // Each line is at most 39 characters, which the text was sized for.
        int w = snprintf(text + len, size - len, k_dumpLineFmt, addr, val);
        if (w > 0) len += std::min(static_cast<size_t>(w), size - len - 1);
    }
    s32 rc = RET_OK;
    if (toFile != 0) {
        char name[32];
        snprintf(name, sizeof name, k_dumpFileFmt, static_cast<s32>(frmId));
        FILE *f = FS_OS_Open(name, "ab+");
        if (f == nullptr) {
            LOG_ERR(LOG_FW, "open %s failed", name);
            rc = RET_FAILED;
        } else {
            if (FS_OS_Write(f, text, len) != len) rc = RET_FAILED;
            if (FS_OS_Close(f) != RET_OK) rc = RET_FAILED;
            if (rc != RET_OK) LOG_ERR(LOG_FW, "write %s failed", name);
        }
    } else {
        fwrite(text, 1, len, stdout);
        fflush(stdout);
    }
    Mem_OS_Free(&text);
    return rc;
}

cmd_buf_t *Cmd_Pool_Get_Cur_Cmdbuf(cmd_pool_t *thiz) { return thiz != nullptr ? thiz->pCurCmdBuf.load() : nullptr; }

s32 Cmd_Pool_Callback(cmd_pool_t *thiz, cmd_buf_t *pCmdBuf)
{
    if (thiz == nullptr || pCmdBuf == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    cmd_buf_t *b = pCmdBuf;
    const cmd_pool_config_t &c = b->config;
    switch (b->status) {
    case CMD_BUF_APPLIED:
        Copy_Read_Results(b);
        Record_Outcome(thiz, b, k_outcomeApplied);
        if (Advance_Last_Applied(thiz, b))
            LOG_INFO(LOG_FW, "HW setting applied ! cam %u, dev %u, bus %u, applyFrameNum %u", c.camId, c.dev, c.bus,
                     b->applyFrameNum);
        // Framed buffers come back once more, as effective, overdue or flushed.
        if (c.applyMode != CMD_APPLY_NOW) return RET_OK;
        return Return_Cmdbuf(thiz, b);
    case CMD_BUF_EFFECTIVE:
        LOG_INFO(LOG_FW, "HW setting effect ! pCmdBuf=%p cam %u, dev %u, bus %u, cmdtype %u, applyFrameNum %u, effective %u",
                 static_cast<void *>(b), c.camId, c.dev, c.bus, b->cmdType, b->applyFrameNum, b->effectFrameNum);
        return Return_Cmdbuf(thiz, b);
    case CMD_BUF_REFUSED:
        // Never reached the hardware: no read results, and the last-applied frame stays.
        LOG_WARN(LOG_FW, "HW setting refused ! pCmdBuf=%p cam %u, dev %u, bus %u, cmdtype %u, applyFrameNum %u",
                 static_cast<void *>(b), c.camId, c.dev, c.bus, b->cmdType, b->applyFrameNum);
        // The outcome first: a user that sees the refused frame move finds the frame recorded.
        Record_Outcome(thiz, b, k_outcomeSetAside);
        if (c.applyMode != CMD_APPLY_NOW && thiz->lastRefusedFrmNum < static_cast<s32>(b->applyFrameNum))
            std::atomic_ref<s32>(thiz->lastRefusedFrmNum)
                .store(static_cast<s32>(b->applyFrameNum), std::memory_order_relaxed);
        return Return_Cmdbuf(thiz, b);
    case CMD_BUF_OVERDUE:
        // Set aside, never applied: counting it applied would report frames whose settings the
        // hardware never took as in force.
        Record_Outcome(thiz, b, k_outcomeSetAside);
        if (thiz->lastOverdueFrmNum < static_cast<s32>(b->applyFrameNum)) {
            std::atomic_ref<s32>(thiz->lastOverdueFrmNum).store(static_cast<s32>(b->applyFrameNum));
            LOG_INFO(LOG_FW, "cam %u, dev %u, bus %u, applyFrameNum %u", c.camId, c.dev, c.bus, b->applyFrameNum);
        }
        LOG_INFO(LOG_FW, "HW setting overdue ! pCmdBuf=%p cam %u, dev %u, bus %u, cmdtype %u, applyFrameNum %u",
                 static_cast<void *>(b), c.camId, c.dev, c.bus, b->cmdType, b->applyFrameNum);
        return Return_Cmdbuf(thiz, b);
    case CMD_BUF_FLUSHED:
        if (Advance_Last_Applied(thiz, b))
            LOG_INFO(LOG_FW, "cam %u, dev %u, bus %u, applyFrameNum %u", c.camId, c.dev, c.bus, b->applyFrameNum);
        return Return_Cmdbuf(thiz, b);
    default:
        LOG_WARN(LOG_FW, "incorrect status %u, pCmdBuf=%p, cam %u, dev %u, bus %u, cmdtype %u, applyFrameNum %u",
                 b->status, static_cast<void *>(b), c.camId, c.dev, c.bus, b->cmdType, b->applyFrameNum);
        return RET_OK;
    }
}
