// Stream buffer manager: buffer lists and import slots of one stream over its stream interface.
#include "stream_buf_mgr.h"

#include <cstring>

#include "image_format.h"
#include "log.h"

namespace {

constexpr u32 k_importWaitMs = 3;
// Destroy looks at the free list up to 201 times with a 10 ms sleep after each short count, so its
// last look comes after 200 sleeps, about two seconds after the first.
constexpr u32 k_destroyChecks = 201;
constexpr u32 k_destroyWaitMs = 10;
// Replaces the stream's own allocation type while the reserved buffer is allocated; the stream's
// other buffers keep the type from their description.
constexpr u32 k_reservedAllocType = STREAM_ALLOC_CMA_VIDEO;

// Holds the manager's spin lock for a scope.
class Spin_Guard {
public:
    // The lock is held until the guard leaves its scope, early returns and breaks included.
    // Callers open an inner block where they must sleep, log or call the stream interface without
    // the lock.
    explicit Spin_Guard(spinlock_os_t *lock) : m_lock(lock) { Spinlock_OS_Lock(m_lock); }
    ~Spin_Guard() { Spinlock_OS_Unlock(m_lock); }
    // A copied guard would unlock the same lock a second time, so copying is ruled out.
    Spin_Guard(const Spin_Guard &) = delete;
    Spin_Guard &operator=(const Spin_Guard &) = delete;

private:
    spinlock_os_t *m_lock;
};

// Streams with ids from STREAM_BUF_INTERNAL_ID up get their buffers allocated at creation, and
// Destroy waits for those to come back. Streams with lower ids start with an empty free list that
// Import fills.
bool Is_Internal(const stream_buf_mgr_t *thiz) { return thiz->streamInfo.streamId >= STREAM_BUF_INTERNAL_ID; }

// The import slot that holds the record, or -1 for a buffer the manager allocated.
s32 Import_Slot_Of(const stream_buf_mgr_t *thiz, const stream_buf_t *pStreamBuf)
{
    // The slots are made after the stream's own buffers, so a creation that fails early gets here
    // without them. Every record then counts as allocated by the manager.
    if (thiz->pImportSlots == nullptr) return -1;
    for (u32 i = 0; i < STREAM_BUF_IMPORT_NUM; i++) {
        // The slots' record pointers are set once at creation and stay until teardown, so
        // comparing addresses is enough to tell an imported record from an allocated one.
        if (thiz->pImportSlots[i].pStreamBuf == pStreamBuf) return static_cast<s32>(i);
    }
    return -1;
}

// Imported records are reached by Get_By_ID only and never counted among the free buffers.
void Count_Taken(stream_buf_mgr_t *thiz, const stream_buf_t *pStreamBuf)
{
    // Callers hold the manager's lock, since the count must change together with the free list and
    // the record's state.
    if (Import_Slot_Of(thiz, pStreamBuf) < 0) thiz->streamInfo.freeBufNum--;
}

// Mirror of Count_Taken: both skip imported records, so a Get and Return pair leaves freeBufNum
// where it started for either kind of buffer.
void Count_Returned(stream_buf_mgr_t *thiz, const stream_buf_t *pStreamBuf)
{
    if (Import_Slot_Of(thiz, pStreamBuf) < 0) thiz->streamInfo.freeBufNum++;
}

// First record of the list whose key (its first 64-bit word) matches.
stream_buf_t *Find_By_Key(obj_list_t *list, u64 key)
{
    void *found = nullptr;
    // Find_Item answers 0 when nothing matches. The caller must hold the lock, because the record
    // found stays in the list until the caller removes it.
    if (list->Find_Item(list, &key, OBJ_FIND_WORDPTR, &found) == 0) return nullptr;
    return static_cast<stream_buf_t *>(found);
}

// Releases the mapping an import made. The dma-buf descriptor is the application's and stays open.
void Release_Import_Mapping(stream_buf_t *pStreamBuf)
{
    // A record whose mapped field is not 1 has no mapping to undo here and is skipped without an
    // error.
    if (pStreamBuf->mapped != 1 || pStreamBuf->pHwBuf == nullptr) return;
    hw_buf_allocator_t *wrapper = Get_Hw_Buf_Ops_Wapper();
    // Failures are only logged. The callers go on regardless: Release still frees the slot and
    // Drain_List still moves to the next record.
    if (wrapper == nullptr || wrapper->Release == nullptr) {
        LOG_ERR(LOG_FW, "Error! res = %d", RET_FAILED);
        return;
    }
    hw_buf_release_req_t req = {pStreamBuf->pHwBuf, 1};
    s32 ret = wrapper->Release(wrapper, &req);
    if (!Ret_Is_Ok(ret)) LOG_ERR(LOG_FW, "Error! res = %d", ret);
}

// Claims a free slot, fills its record from the request, lets the stream interface import it and
// only then puts it on the free list. The call blocks while every slot is in use, so it must not
// run on the thread that is expected to release one.
s32 Stream_Buf_Import(stream_buf_mgr_t *thiz, const stream_buf_import_t *pImport)
{
    if (thiz == nullptr || thiz->pFreeBufList == nullptr || thiz->pImportSlots == nullptr || pImport == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    stream_buf_import_slot_t *slot = nullptr;
    bool waited = false;
    for (;;) {
        {
            // The flag is tested and cleared under one hold of the lock, so two importers cannot
            // claim the same slot. The guard ends before the sleep below, or Release could never
            // get the lock to free a slot.
            Spin_Guard guard(thiz->pLock);
            for (u32 i = 0; i < STREAM_BUF_IMPORT_NUM; i++) {
                if (thiz->pImportSlots[i].isFree) {
                    slot = &thiz->pImportSlots[i];
                    slot->isFree = 0;
                    break;
                }
            }
        }
        if (slot != nullptr) break;
        // Nine frames in flight: wait for a Release.
        waited = true;
        Time_OS_Msleep(k_importWaitMs);
    }
    // A caller that had to wait sleeps one more period after getting its slot, so a blocked import
    // is delayed by at least two sleeps of 3 ms.
    if (waited) Time_OS_Msleep(k_importWaitMs);

    stream_buf_t *buf = slot->pStreamBuf;
    {
        Spin_Guard guard(thiz->pLock);
        // The record still holds the values of its last import. Clearing it also wipes its link to
        // the slot's hw_buf_t, which is why pHwBuf is set again at the end of this block.
        memset(buf, 0, sizeof(*buf));
        memset(slot->pHwBuf, 0, sizeof(*slot->pHwBuf));
        buf->camId = pImport->camId;
        buf->streamId = pImport->streamId;
        buf->frameId = pImport->frameId;
        buf->bufId = pImport->bufId;
        buf->state = STREAM_BUF_STATE_FREE;
        // Points at the manager's own copy of the description, not the caller's. Get and Return
        // refuse a record in which this pointer is null.
        buf->pStreamInfo = &thiz->streamInfo;
        buf->addr = pImport->addr;
        buf->priv = pImport->priv;
        buf->mapped = pImport->mapped;
        buf->pAppBuf = pImport->pAppBuf;
        buf->pOwner = thiz;
        buf->pHwBuf = slot->pHwBuf;
    }
    // Starts as a failure, so a stream interface without an Import takes the same path as a
    // refused import and gives its slot back.
    s32 ret = RET_BAD_VALUE;
    if (thiz->pStreamIf != nullptr && thiz->pStreamIf->Import != nullptr) {
        ret = thiz->pStreamIf->Import(thiz->pStreamIf, buf);
    } else {
        LOG_RES_ERR(LOG_FW, ret);
    }
    if (!Ret_Is_Ok(ret)) {
        // A refused import gives its slot back, so refusals cannot use up the slots.
        LOG_ERR(LOG_FW, "Import CamId:%u StreamId:(%d) BufId(%d) FrmId(%d) refused, res = %d", pImport->camId,
                pImport->streamId, pImport->bufId, pImport->frameId, ret);
        Spin_Guard guard(thiz->pLock);
        slot->isFree = 1;
        return ret;
    }
    // The interface marks a buffer with memory as state 1; in the manager it is free.
    {
        // The record becomes visible to Get, Get_By_ID and Release only here, after the interface
        // has accepted it. freeBufNum is left alone, as imports are not counted.
        Spin_Guard guard(thiz->pLock);
        buf->state = STREAM_BUF_STATE_FREE;
        thiz->pFreeBufList->Append(thiz->pFreeBufList, buf);
    }
    LOG_DBG(LOG_FW,
            "Import 0x%x CamId:%u StreamId:(%d)  BufId(%d) FrmId(%d) pStreamBuf %p priv 0x%x, ispAddr(0x%x) "
            "phyAddr(0x%x) pFreeBufList 0x%x",
            static_cast<u32>(buf->addr), buf->camId, buf->streamId, buf->bufId, buf->frameId, static_cast<void *>(buf),
            buf->priv, static_cast<u32>(slot->pHwBuf->ispAddr), static_cast<u32>(slot->pHwBuf->phyAddr),
            static_cast<u32>(reinterpret_cast<uintptr_t>(thiz->pFreeBufList)));
    return RET_OK;
}

// Takes a record off the free list by key and reports the application's details of it by value. A
// buffer that is still taken is not on that list, so it is reported as not found until it has been
// returned.
stream_buf_release_t Stream_Buf_Release(stream_buf_mgr_t *thiz, u64 key, u32 bufId)
{
    stream_buf_release_t result;
    memset(&result, 0, sizeof result);
    // The key fills the first eight bytes of the result, so even a result that says not found
    // tells the caller which buffer was asked for.
    memcpy(&result, &key, sizeof key);
    result.bufId = bufId;
    result.status = STREAM_BUF_RELEASE_NOT_FOUND;
    if (thiz == nullptr || thiz->pFreeBufList == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return result;
    }
    stream_buf_t *buf = nullptr;
    u32 length = 0;
    {
        Spin_Guard guard(thiz->pLock);
        if (thiz->pFreeBufList->Length(thiz->pFreeBufList) != 0) buf = Find_By_Key(thiz->pFreeBufList, key);
        if (buf == nullptr) return result;
        thiz->pFreeBufList->Remove(thiz->pFreeBufList, buf);
        length = thiz->pFreeBufList->Length(thiz->pFreeBufList);
    }
    // Everything the caller needs is copied out before the slot is marked free, because the next
    // import may clear the record as soon as the flag is set.
    result.bufId = buf->bufId;
    result.found = 1;
    result.priv = buf->priv;
    result.addr = buf->addr;
    result.status = STREAM_BUF_RELEASE_FOUND;
    result.pAppBuf = buf->pAppBuf;
    s32 slot = Import_Slot_Of(thiz, buf);
    // The mapping must go while the slot is still claimed: its hw_buf_t belongs to the slot and
    // would be overwritten by a new import.
    if (slot >= 0) Release_Import_Mapping(buf);
    LOG_DBG(LOG_FW, "Release 0x%x CamId:%u StreamId:(%d)  BufId(%d) FrmId(%d) pFreeBufList 0x%x Length(%d)",
            static_cast<u32>(buf->addr), buf->camId, buf->streamId, buf->bufId, buf->frameId,
            static_cast<u32>(reinterpret_cast<uintptr_t>(thiz->pFreeBufList)), length);
    if (slot >= 0) {
        Spin_Guard guard(thiz->pLock);
        thiz->pImportSlots[slot].isFree = 1;
    }
    return result;
}

// With flag 1 and a reserved buffer present, hands out that buffer; otherwise takes the head of
// the free list. An empty reserved list therefore falls back to an ordinary buffer, while an
// unusable reserved buffer gives null and no fallback.
stream_buf_t *Stream_Buf_Get(stream_buf_mgr_t *thiz, u8 flag)
{
    if (thiz == nullptr || thiz->pFreeBufList == nullptr || thiz->pReservedBufList == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return nullptr;
    }
    stream_buf_t *buf = nullptr;
    u32 freeNum = 0, length = 0;
    s32 ret = RET_OK;
    {
        Spin_Guard guard(thiz->pLock);
        if (flag == 1 && thiz->pReservedBufList->Length(thiz->pReservedBufList) != 0) {
            // The reserved buffer stays in its list: every caller gets the same one.
            buf = static_cast<stream_buf_t *>(thiz->pReservedBufList->Head(thiz->pReservedBufList));
            // State and count stay unchanged for the reserved buffer, so it can be handed out
            // again at once and must not be given to Return, which accepts only taken buffers.
            if (buf != nullptr && buf->pStreamInfo != nullptr && buf->state == STREAM_BUF_STATE_FREE) return buf;
            ret = RET_BAD_VALUE;
        } else {
            buf = static_cast<stream_buf_t *>(thiz->pFreeBufList->Head(thiz->pFreeBufList));
            if (buf == nullptr) {
                // Running out of buffers is reported at debug level only, apart from the unusable
                // record below, which is logged as an error and stays at the head of the list.
                ret = RET_NOTHING_TO_DO;
            } else if (buf->pStreamInfo == nullptr || buf->state != STREAM_BUF_STATE_FREE) {
                ret = RET_BAD_VALUE;
            } else {
                buf->state = STREAM_BUF_STATE_TAKEN;
                Count_Taken(thiz, buf);
                thiz->pFreeBufList->Remove(thiz->pFreeBufList, buf);
                // Both numbers are read under the lock, so the log line written after unlocking
                // shows a matching pair.
                freeNum = thiz->streamInfo.freeBufNum;
                length = thiz->pFreeBufList->Length(thiz->pFreeBufList);
            }
        }
    }
    if (ret == RET_NOTHING_TO_DO) {
        LOG_DBG(LOG_FW, "No free buffers for bufMgr %p ! res = %d", static_cast<void *>(thiz), ret);
        return nullptr;
    }
    if (ret != RET_OK) {
        LOG_RES_ERR(LOG_FW, ret);
        return nullptr;
    }
    LOG_DBG(LOG_FW, "Mgr %p, pStreamBuf %p, freeBufNum %d, len %d", static_cast<void *>(thiz), static_cast<void *>(buf),
            freeNum, length);
    return buf;
}

stream_buf_t *Stream_Buf_Get_By_ID(stream_buf_mgr_t *thiz, u64 key, u32 bufId)
{
    (void)bufId;  // imports of one frame are told apart by their order, not their id
    // Unlike Get, this picks by key anywhere in the free list and does not check the record's
    // state. No match gives null without a log line.
    if (thiz == nullptr || thiz->pFreeBufList == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return nullptr;
    }
    Spin_Guard guard(thiz->pLock);
    stream_buf_t *buf = Find_By_Key(thiz->pFreeBufList, key);
    if (buf == nullptr) return nullptr;
    thiz->pFreeBufList->Remove(thiz->pFreeBufList, buf);
    buf->state = STREAM_BUF_STATE_TAKEN;
    Count_Taken(thiz, buf);
    return buf;
}

s32 Stream_Buf_Return(stream_buf_mgr_t *thiz, stream_buf_t *pStreamBuf)
{
    // Only a taken buffer is accepted. A second return of the same buffer finds it free and is
    // refused, which keeps it from being listed twice and counted twice.
    if (thiz == nullptr || thiz->pFreeBufList == nullptr || pStreamBuf == nullptr ||
        pStreamBuf->pStreamInfo == nullptr || pStreamBuf->state != STREAM_BUF_STATE_TAKEN) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    u32 freeNum, length;
    {
        Spin_Guard guard(thiz->pLock);
        pStreamBuf->state = STREAM_BUF_STATE_FREE;
        thiz->pFreeBufList->Append(thiz->pFreeBufList, pStreamBuf);
        Count_Returned(thiz, pStreamBuf);
        freeNum = thiz->streamInfo.freeBufNum;
        length = thiz->pFreeBufList->Length(thiz->pFreeBufList);
    }
    LOG_DBG(LOG_FW, "Mgr %p, pStreamBuf %p, freeBufNum %d, len %d", static_cast<void *>(thiz),
            static_cast<void *>(pStreamBuf), freeNum, length);
    return RET_OK;
}

// The HW calls only check their pointers and forward to the stream interface. They do not touch
// the manager's lists, states or freeBufNum.
stream_buf_t *Stream_Buf_HW_Dequeue(stream_buf_mgr_t *thiz, u64 key, u8 flag)
{
    if (thiz == nullptr || thiz->pStreamIf == nullptr || thiz->pStreamIf->Dequeue == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return nullptr;
    }
    return thiz->pStreamIf->Dequeue(thiz->pStreamIf, key, flag);
}

s32 Stream_Buf_HW_Enqueue(stream_buf_mgr_t *thiz, stream_buf_t *pStreamBuf)
{
    if (thiz == nullptr || thiz->pStreamIf == nullptr || thiz->pStreamIf->Enqueue == nullptr ||
        pStreamBuf == nullptr || pStreamBuf->pStreamInfo == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    return thiz->pStreamIf->Enqueue(thiz->pStreamIf, pStreamBuf);
}

u32 Stream_Buf_HW_Queryqueue(stream_buf_mgr_t *thiz)
{
    // A missing manager or interface also answers 0, without a log line, so the caller cannot tell
    // it from a query that returned 0.
    if (thiz == nullptr || thiz->pStreamIf == nullptr || thiz->pStreamIf->Query_Queue == nullptr) return 0;
    return thiz->pStreamIf->Query_Queue(thiz->pStreamIf);
}

s32 Stream_Buf_Get_If(stream_buf_mgr_t *thiz, isp_stream_if_t **ppStreamIf)
{
    // The interface is lent, not given: the manager keeps ownership and releases it in teardown,
    // so the pointer must not be used after Destroy.
    if (thiz == nullptr || ppStreamIf == nullptr || thiz->pStreamIf == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    *ppStreamIf = thiz->pStreamIf;
    return RET_OK;
}

// Gives buffers the manager allocated back to the stream interface, by buffer id.
void Free_Allocated(stream_buf_mgr_t *thiz, stream_buf_t **ppBuffers)
{
    bool any = false;
    // The array has a place for each possible buffer id and may have gaps. When it is empty the
    // interface is not called, so a stream that allocated nothing needs no Free and logs no error.
    for (u32 i = 0; i < STREAM_BUF_ALLOC_MAX; i++) any = any || ppBuffers[i] != nullptr;
    if (!any) return;
    if (thiz->pStreamIf == nullptr || thiz->pStreamIf->Free == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return;
    }
    s32 ret = thiz->pStreamIf->Free(thiz->pStreamIf, ppBuffers);
    if (!Ret_Is_Ok(ret)) LOG_RES_ERR(LOG_FW, ret);
}

// Takes every record out of a list into an array by buffer id. Imports still listed at the end
// are the application's buffers: their mappings are released and their records stay in the slots.
u32 Drain_List(stream_buf_mgr_t *thiz, obj_list_t *list, stream_buf_t **ppBuffers)
{
    u32 taken = 0;
    for (;;) {
        stream_buf_t *buf;
        {
            // The lock is taken anew for each record, so the logging and the mapping release below
            // run without it. The break leaves the outer loop, and the guard unlocks on the way
            // out.
            Spin_Guard guard(thiz->pLock);
            buf = static_cast<stream_buf_t *>(list->Head(list));
            if (buf == nullptr) break;
            list->Remove(list, buf);
        }
        if (buf->state != STREAM_BUF_STATE_FREE) LOG_RES_ERR(LOG_FW, RET_FAILED);
        if (Import_Slot_Of(thiz, buf) >= 0) {
            LOG_WARN(LOG_FW, "import CamId:%u StreamId:(%d) BufId(%d) FrmId(%d) not released", buf->camId,
                     buf->streamId, buf->bufId, buf->frameId);
            Release_Import_Mapping(buf);
            continue;
        }
        // Keeps the write inside the array and stops a second record with the same id from
        // replacing the first, whose pointer would then be lost.
        if (buf->bufId >= STREAM_BUF_ALLOC_MAX || ppBuffers[buf->bufId] != nullptr) {
            LOG_ERR(LOG_FW, "pStreamBuf %p bufId %u out of place, res = %d", static_cast<void *>(buf), buf->bufId,
                    RET_FAILED);
            continue;
        }
        ppBuffers[buf->bufId] = buf;
        taken++;
    }
    return taken;
}

// Everything Destroy does after the lent buffers are back; also the unwinding of a failed creation.
s32 Stream_Buf_Mgr_Teardown(stream_buf_mgr_t **ppMgr)
{
    // The order matters: buffers go back through the stream interface, so it must outlive both
    // drains, and the import slots must still exist then, since Drain_List uses them to tell
    // imports from allocated buffers.
    stream_buf_mgr_t *thiz = *ppMgr;
    u32 freed = 0;
    if (thiz->pFreeBufList != nullptr) {
        stream_buf_t *buffers[STREAM_BUF_ALLOC_MAX] = {};
        freed += Drain_List(thiz, thiz->pFreeBufList, buffers);
        Free_Allocated(thiz, buffers);
    }
    if (thiz->pReservedBufList != nullptr) {
        // The reserved buffer comes from an allocation of its own, so it gets its own array; an id
        // that also occurs on the free list does not clash.
        stream_buf_t *buffers[STREAM_BUF_ALLOC_MAX] = {};
        freed += Drain_List(thiz, thiz->pReservedBufList, buffers);
        Free_Allocated(thiz, buffers);
    }
    LOG_INFO(LOG_FW, "Free %u(%u) buffers success", freed, thiz->streamInfo.maxBufNum);
    thiz->streamInfo.freeBufNum = 0;
    // This list holds second references to buffers that were already given back through the free
    // list, so its entries are dropped and not freed again.
    if (thiz->pAllocatedBufList != nullptr) thiz->pAllocatedBufList->Clear(thiz->pAllocatedBufList);

    if (thiz->pImportSlots != nullptr) {
        // The records go before the array, which holds the only pointers to them.
        for (u32 i = 0; i < STREAM_BUF_IMPORT_NUM; i++) {
            Mem_OS_Free(&thiz->pImportSlots[i].pStreamBuf);
            Mem_OS_Free(&thiz->pImportSlots[i].pHwBuf);
        }
        Mem_OS_Free(&thiz->pImportSlots);
    }
    if (thiz->pStreamIf != nullptr) {
        s32 ret = ISP_Stream_IF_Release(&thiz->pStreamIf);
        if (ret != RET_OK) {
            LOG_RES_ERR(LOG_FW, ret);
            thiz->pStreamIf = nullptr;
            return ret;
        }
    }
    Obj_List_Destroy(&thiz->pFreeBufList);
    Obj_List_Destroy(&thiz->pAllocatedBufList);
    Obj_List_Destroy(&thiz->pReservedBufList);
    Spinlock_OS_Destroy(&thiz->pLock);
    Mem_OS_Free(ppMgr);
    return RET_OK;
}

// Fills the manager's copy of the description with the image size of its format.
s32 Fill_Image_Size(stream_buf_mgr_t *thiz)
{
    stream_info_t *info = &thiz->streamInfo;
    image_size_info_t size;
    memset(&size, 0, sizeof size);
    // Must succeed before any allocation, because Alloc is given this description and the size
    // stored in it.
    s32 ret = Format_Calculate_Image_Size(info->format, info->width, info->height, &size);
    if (ret != RET_OK) {
        LOG_RES_ERR(LOG_FW, ret);
        return ret;
    }
    info->stride = size.stride;
    info->slice = size.slice;
    // The allocation holds the output DMA's aligned chroma plane; the plane sizes stay the image's.
    info->size = Format_Buffer_Size(info->format, info->width, info->height);
    info->planeNum = size.planeCount;
    // Bounded by the format's plane count and by both fixed limits, so a larger count cannot write
    // past the array. With two planes, entries 0 and 1 are set and the rest keep the values copied
    // from the caller.
    for (u32 i = 0; i < size.planeCount && i < 3 && i < STREAM_PLANE_MAX; i++) info->planeSize[i] = size.planeSize[i];
    LOG_DBG(LOG_FW, "pStreamInfo %p, width %u, height %u, size %u", static_cast<void *>(info), info->width,
            info->height, static_cast<u32>(info->size));
    return RET_OK;
}

s32 Allocate_Stream_Buffers(stream_buf_mgr_t *thiz)
{
    stream_info_t *info = &thiz->streamInfo;
    stream_buf_t *buffers[STREAM_BUF_ALLOC_MAX] = {};
    // Create has already refused an internal stream with more than STREAM_BUF_ALLOC_MAX buffers,
    // so the loops over maxBufNum stay inside this array.
    s32 ret = thiz->pStreamIf->Alloc(thiz->pStreamIf, info, buffers);
    if (ret != RET_OK) {
        LOG_RES_ERR(LOG_FW, ret);
        return ret;
    }
    for (u32 i = 0; i < info->maxBufNum; i++) {
        // Every buffer is checked before any is listed. On failure the whole set is freed straight
        // from the array while the lists are still empty, so teardown does not free it again.
        if (buffers[i] == nullptr || buffers[i]->addr == 0) {
            LOG_ERR(LOG_FW, "buffer %u of %u has no address, res = %d", i, info->maxBufNum, RET_NO_MEMORY);
            Free_Allocated(thiz, buffers);
            return RET_NO_MEMORY;
        }
    }
    Spin_Guard guard(thiz->pLock);
    for (u32 i = 0; i < info->maxBufNum; i++) {
        buffers[i]->reserved = 0;
        buffers[i]->state = STREAM_BUF_STATE_FREE;
        buffers[i]->pOwner = thiz;
        // Each buffer goes on two lists. The free list loses it while it is lent; the allocated
        // list keeps it until teardown, which lets Destroy name the buffers that did not come
        // back.
        thiz->pFreeBufList->Append(thiz->pFreeBufList, buffers[i]);
        thiz->pAllocatedBufList->Append(thiz->pAllocatedBufList, buffers[i]);
        info->freeBufNum++;
    }
    LOG_INFO(LOG_FW, "thiz %p: allocate %u(%u) buffers success", static_cast<void *>(thiz), info->freeBufNum,
             info->maxBufNum);
    return RET_OK;
}

s32 Make_Import_Slots(stream_buf_mgr_t *thiz)
{
    thiz->pImportSlots =
        static_cast<stream_buf_import_slot_t *>(Mem_OS_Malloc(sizeof(stream_buf_import_slot_t) * STREAM_BUF_IMPORT_NUM));
    // Nothing is undone here on failure; Create calls the teardown, which frees the slots.
    if (thiz->pImportSlots == nullptr) return RET_NO_MEMORY;
    for (u32 i = 0; i < STREAM_BUF_IMPORT_NUM; i++) {
        stream_buf_import_slot_t *slot = &thiz->pImportSlots[i];
        slot->pStreamBuf = static_cast<stream_buf_t *>(Mem_OS_Malloc(sizeof(stream_buf_t)));
        slot->pHwBuf = static_cast<hw_buf_t *>(Mem_OS_Malloc(sizeof(hw_buf_t)));
        if (slot->pStreamBuf == nullptr || slot->pHwBuf == nullptr) return RET_NO_MEMORY;
        slot->pStreamBuf->pHwBuf = slot->pHwBuf;
        slot->isFree = 1;
    }
    return RET_OK;
}

// One CMA video buffer kept aside for the video node.
s32 Allocate_Reserved_Buffer(stream_buf_mgr_t *thiz)
{
    stream_info_t *info = &thiz->streamInfo;
    stream_buf_t *buffers[STREAM_BUF_ALLOC_MAX] = {};
    u32 count = info->maxBufNum;
    u32 type = info->allocType;
    // Alloc reads the number and type from the shared description, so both are swapped for this
    // one call and restored before its result is looked at. A stream of 4 buffers shows 1 during
    // the call and 4 again after it; Destroy relies on that 4.
    info->maxBufNum = 1;
    info->allocType = k_reservedAllocType;
    s32 ret = thiz->pStreamIf->Alloc(thiz->pStreamIf, info, buffers);
    info->maxBufNum = count;
    info->allocType = type;
    if (ret != RET_OK || buffers[0] == nullptr) {
        LOG_RES_ERR(LOG_FW, ret != RET_OK ? ret : RET_NO_MEMORY);
        return ret != RET_OK ? ret : RET_NO_MEMORY;
    }
    stream_buf_t *reserved = buffers[0];
    {
        Spin_Guard guard(thiz->pLock);
        reserved->reserved = 1;
        reserved->state = STREAM_BUF_STATE_FREE;
        reserved->pOwner = thiz;
        // Kept on its own list and left out of freeBufNum, so Destroy's wait for the stream's
        // maxBufNum buffers does not depend on it.
        thiz->pReservedBufList->Append(thiz->pReservedBufList, reserved);
    }
    ret = thiz->pStreamIf->Set_Reserved_Buf(thiz->pStreamIf, reserved);
    // Only a warning: creation goes on, and Get with flag 1 still hands the buffer out.
    if (ret != RET_OK) LOG_WARN(LOG_FW, "camId %u streamId %u: reserved buffer not set, res = %d", info->camId,
                                info->streamId, ret);
    return RET_OK;
}

}  // namespace

// Builds the manager in stages: lock and lists, stream interface, image size and internal buffers,
// import slots, reserved buffer. A stage that fails unwinds through the common teardown and the
// caller gets null.
stream_buf_mgr_t *Stream_Buf_Mgr_Create(const stream_info_t *pStreamInfo)
{
    if (pStreamInfo == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return nullptr;
    }
    // Destruction sorts an internal stream's buffers into an array by id.
    if (pStreamInfo->streamId >= STREAM_BUF_INTERNAL_ID && pStreamInfo->maxBufNum > STREAM_BUF_ALLOC_MAX) {
        LOG_ERR(LOG_FW, "camId %u streamId %u: %u buffers, at most %u, res = %d", pStreamInfo->camId,
                pStreamInfo->streamId, pStreamInfo->maxBufNum, STREAM_BUF_ALLOC_MAX, RET_BAD_VALUE);
        return nullptr;
    }
    auto *thiz = static_cast<stream_buf_mgr_t *>(Mem_OS_Malloc(sizeof(stream_buf_mgr_t)));
    if (thiz == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_NO_MEMORY);
        return nullptr;
    }
    // The camera id goes in the low half and the stream id above it: camera 1 with stream 2 gives
    // 0x00020001.
    thiz->camStreamId = static_cast<u32>(pStreamInfo->camId) | (static_cast<u32>(pStreamInfo->streamId) << 16);
    thiz->streamInfo = *pStreamInfo;
    // The copied description may carry a count from the caller; it must start at 0 because
    // Allocate_Stream_Buffers adds one for each buffer it lists.
    thiz->streamInfo.freeBufNum = 0;
    thiz->Import = Stream_Buf_Import;
    thiz->Release = Stream_Buf_Release;
    thiz->Get = Stream_Buf_Get;
    thiz->Get_By_ID = Stream_Buf_Get_By_ID;
    thiz->Return = Stream_Buf_Return;
    thiz->HW_Dequeue = Stream_Buf_HW_Dequeue;
    thiz->HW_Enqueue = Stream_Buf_HW_Enqueue;
    thiz->HW_Queryqueue = Stream_Buf_HW_Queryqueue;
    thiz->Get_If = Stream_Buf_Get_If;
    Spinlock_OS_Init(&thiz->pLock);
    thiz->pFreeBufList = Obj_List_Create(1);
    thiz->pAllocatedBufList = Obj_List_Create(1);
    thiz->pReservedBufList = Obj_List_Create(1);
    if (thiz->pLock == nullptr || thiz->pFreeBufList == nullptr || thiz->pAllocatedBufList == nullptr ||
        thiz->pReservedBufList == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_NO_MEMORY);
        Stream_Buf_Mgr_Teardown(&thiz);
        return nullptr;
    }

    stream_info_t *info = &thiz->streamInfo;
    isp_stream_if_req_t req;
    memset(&req, 0, sizeof req);
    req.camId = info->camId;
    // Without an output port the interface is asked for with stream id 0 and noNode 1, whatever
    // the stream's id. Stream 5 with outPort 0 is requested as stream 0; with a nonzero port it is
    // requested as stream 5.
    req.streamId = info->outPort != 0 ? info->streamId : 0;
    req.outPort = info->outPort;
    req.noNode = info->outPort == 0 ? 1 : 0;
    req.sensorAbsent = info->ispWorkMode;
    s32 ret = ISP_Stream_IF_Acquire(&thiz->pStreamIf, &req);
    if (info->outPort != 0) {
        LOG_INFO(LOG_FW, "Stream_Buf_Mgr_Create camid %d  streamid %d  outport %d  res %d", info->camId, info->streamId,
                 info->outPort, ret);
    } else {
        LOG_INFO(LOG_FW, "Stream_Buf_Mgr_Create camid %d  streamid %d  res %d", info->camId, info->streamId, ret);
    }
    if (ret != RET_OK) {
        // Cleared so that the teardown does not try to release an interface that was not acquired.
        thiz->pStreamIf = nullptr;
        Stream_Buf_Mgr_Teardown(&thiz);
        return nullptr;
    }
    // The image size comes first because the allocation uses it. Buffers are allocated only for
    // internal streams that ask for at least one.
    if (Fill_Image_Size(thiz) != RET_OK ||
        (Is_Internal(thiz) && info->maxBufNum != 0 && Allocate_Stream_Buffers(thiz) != RET_OK)) {
        Stream_Buf_Mgr_Teardown(&thiz);
        return nullptr;
    }
    if (Make_Import_Slots(thiz) != RET_OK) {
        LOG_RES_ERR(LOG_FW, RET_NO_MEMORY);
        Stream_Buf_Mgr_Teardown(&thiz);
        return nullptr;
    }
    if (info->reservedBuf == 1 && Allocate_Reserved_Buffer(thiz) != RET_OK) {
        Stream_Buf_Mgr_Teardown(&thiz);
        return nullptr;
    }
    return thiz;
}

s32 Stream_Buf_Mgr_Destroy(stream_buf_mgr_t **ppMgr)
{
    if (ppMgr == nullptr || *ppMgr == nullptr) {
        LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    stream_buf_mgr_t *thiz = *ppMgr;
    // Other streams skip the wait; imports still on their free list have their mappings released
    // in the teardown.
    if (Is_Internal(thiz)) {
        if (thiz->pFreeBufList == nullptr || thiz->pStreamIf == nullptr || thiz->pStreamIf->Free == nullptr) {
            LOG_RES_ERR(LOG_FW, RET_BAD_VALUE);
            return RET_BAD_VALUE;
        }
        // Lent buffers must come back before their memory goes.
        u32 length = 0;
        for (u32 i = 0; i < k_destroyChecks; i++) {
            length = thiz->pFreeBufList->Length(thiz->pFreeBufList);
            // The reserved buffer is on another list and does not help to reach this number. A
            // stream with maxBufNum 0 passes at the first look.
            if (length >= thiz->streamInfo.maxBufNum) break;
            Time_OS_Msleep(k_destroyWaitMs);
        }
        // On a timeout nothing is torn down, so the holders of lent buffers can still return them
        // and Destroy can be called again.
        if (length < thiz->streamInfo.maxBufNum) {
            LOG_ERR(LOG_FW, "RET_TIMED_OUT! buffers: %u / %u", length, thiz->streamInfo.maxBufNum);
            void *lent[STREAM_BUF_ALLOC_MAX] = {};
            u32 lentNum = 0;
            {
                Spin_Guard guard(thiz->pLock);
                for (obj_list_node_t *n = thiz->pAllocatedBufList->pHead; n != nullptr && lentNum < STREAM_BUF_ALLOC_MAX;
                     n = n->pNext) {
                    // A buffer on the allocated list but not on the free list is still lent: with
                    // 4 allocated and 3 free, one is reported. The pointers are collected under
                    // the lock and logged after it is dropped.
                    if (thiz->pFreeBufList->Find_Item(thiz->pFreeBufList, n->pItem, OBJ_FIND_POINTER, nullptr) == 0) {
                        lent[lentNum++] = n->pItem;
                    }
                }
            }
            for (u32 i = 0; i < lentNum; i++) {
                LOG_ERR(LOG_FW, "pAllocatedStreamBuf thiz:%p, %p Leak !", static_cast<void *>(thiz), lent[i]);
            }
            LOG_RES_ERR(LOG_FW, RET_TIMED_OUT);
            return RET_TIMED_OUT;
        }
    }
    return Stream_Buf_Mgr_Teardown(ppMgr);
}
