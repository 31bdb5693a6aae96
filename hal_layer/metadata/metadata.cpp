// The per-camera settings record and its event FIFO.
#include "metadata.h"

#include <cstring>

#include "log.h"
#include "os_utils.h"

// Keeps a camera's settings in one flat record where a tag is simply a byte offset, and carries
// events beside them in a queue whose handle lies inside that same byte range. Metadata_Set and
// Metadata_Get therefore refuse tags that touch the handle, and Metadata_Copy steps around it.
// Events travel as heap copies owned by the queue: pushing allocates one, popping or destroying
// the record frees it, and a transfer only changes the owner.
static constexpr u32 kQueueEnd = METADATA_QUEUE_OFFSET + sizeof(obj_queue_t *);

static u8 *Metadata_Bytes(metadata_t *metadata) { return reinterpret_cast<u8 *>(metadata); }

// A value of size bytes at tag stays inside the value bytes and off the queue handle.
static bool Metadata_Range_Is_Valid(u32 tag, u32 size)
{
    if (tag > METADATA_TAG_MAX) return false;
    // The sum is 64-bit so that a huge size cannot wrap: tag 168 with size 4294967295 gives
    // 4294967463, where 32 bits would give 167 and pass.
    u64 end = static_cast<u64>(tag) + size;
    if (end > METADATA_VALUE_SIZE) return false;
    // The end is exclusive, so a value may stop exactly at the handle or start right after it.
    // Size 0 touches no bytes and passes even on the handle.
    return size == 0 || end <= METADATA_QUEUE_OFFSET || tag >= kQueueEnd;
}

metadata_t *Metadata_Create(void)
{
    auto *metadata = static_cast<metadata_t *>(Mem_OS_Malloc(sizeof(metadata_t)));
    if (metadata == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_NO_MEMORY);
        return nullptr;
    }
    metadata->pEvtQueue = Obj_Queue_Create(1);
    if (metadata->pEvtQueue == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_NO_MEMORY);
        Mem_OS_Free(&metadata);
        return nullptr;
    }
    return metadata;
}

void Metadata_Destroy(metadata_t **handle)
{
    if (handle == nullptr || *handle == nullptr) return;
    metadata_t *metadata = *handle;
    if (metadata->pEvtQueue != nullptr) {
        // The queue holds our heap copies: free them with it.
        void *item;
        while ((item = metadata->pEvtQueue->Pop(metadata->pEvtQueue)) != nullptr) Mem_OS_Free(&item);
        Obj_Queue_Destroy(&metadata->pEvtQueue);
    }
    Mem_OS_Free(handle);
}

s32 Metadata_Set(metadata_t *metadata, u32 tag, const void *source, u32 size)
{
    if (metadata == nullptr || source == nullptr || !Metadata_Range_Is_Valid(tag, size)) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    memcpy(Metadata_Bytes(metadata) + tag, source, size);
    return RET_OK;
}

// Returns a pointer into the record, not a copy, so writes through it change the settings. No size
// is given and only the first byte is checked: the caller must stay within the tag's value.
void *Metadata_Get(metadata_t *metadata, u32 tag)
{
    if (metadata == nullptr || tag > METADATA_TAG_MAX || (tag >= METADATA_QUEUE_OFFSET && tag < kQueueEnd)) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return nullptr;
    }
    return Metadata_Bytes(metadata) + tag;
}

void Metadata_Copy(metadata_t *destination, const metadata_t *source)
{
    if (destination == nullptr || source == nullptr || destination == source) return;
    // Copying the two parts around the handle leaves each record its own queue. A whole-record
    // copy would make both records own one queue, and Metadata_Destroy would free it twice.
    memcpy(destination->head, source->head, sizeof destination->head);
    memcpy(destination->tail, source->tail, sizeof destination->tail);
}

s32 Metadata_Push_Event(metadata_t *metadata, const node_event_t *event)
{
    if (metadata == nullptr || event == nullptr || metadata->pEvtQueue == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    auto *copy = static_cast<node_event_t *>(Mem_OS_Malloc(sizeof(node_event_t)));
    if (copy == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    *copy = *event;
    metadata->pEvtQueue->Push(metadata->pEvtQueue, copy);
    return RET_OK;
}

s32 Metadata_Pop_Event(metadata_t *metadata, node_event_t *out)
{
    if (metadata == nullptr || out == nullptr || metadata->pEvtQueue == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    auto *event = static_cast<node_event_t *>(metadata->pEvtQueue->Pop(metadata->pEvtQueue));
    if (event == nullptr) {
        // An empty queue is a normal outcome and is not logged. Only the status is written, so the
        // other fields of out keep their old contents.
        out->status = META_EVT_STATUS_NONE;
        return RET_NOTHING_TO_DO;
    }
    *out = *event;
    Mem_OS_Free(&event);
    return RET_OK;
}

s32 Metadata_Transfer_Event(metadata_t *destination, metadata_t *source)
{
    if (destination == nullptr || source == nullptr || destination->pEvtQueue == nullptr ||
        source->pEvtQueue == nullptr) {
        LOG_RES_ERR(LOG_HAL, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (destination == source) return RET_OK;  // moving a queue onto itself would never end
    // The heap copies move as they are; only the events present now are moved.
    for (u32 n = source->pEvtQueue->Length(source->pEvtQueue); n > 0; n--) {
        void *event = source->pEvtQueue->Pop(source->pEvtQueue);
        if (event == nullptr) break;
        destination->pEvtQueue->Push(destination->pEvtQueue, event);
    }
    return RET_OK;
}
