#pragma once
// Stream buffer manager: the buffers of one (camera, stream) and its stream interface.
//
// Output streams (index 0 to 4) hold no buffers of their own: the context imports each
// application buffer for one frame (Import, then Get_By_ID), queues it (HW_Enqueue) and gives it
// back (Return, then Release). Internal streams (index 5 and above: statistics 5, command pools 32,
// DDR offline input 48, post-processing 64) allocate their buffers at creation and lend them out
// (Get, Return). A buffer record is in state 2 (free, in the free list) or 3 (taken).
//
// Threads: the main thread (Import, Get_By_ID, HW_Enqueue), the request thread (HW_Dequeue) and
// the result thread (Return, Release) meet under the manager's spin lock; the stream interface's
// operations run outside it.
#include "isp_hw_buf_allocator.h"
#include "isp_stream_if.h"
#include "obj_list.h"
#include "os_types.h"
#include "os_utils.h"
#include "stream_types.h"

#define STREAM_BUF_IMPORT_NUM 9     // application buffers in flight per output stream
#define STREAM_BUF_INTERNAL_ID 5    // streams from this index on allocate their own buffers
#define STREAM_BUF_ALLOC_MAX 8      // buffers an internal stream may have (ids 0 to 7)

// The record the context builds for each application buffer it imports.
typedef struct stream_buf_import {
    u16 camId;
    u16 streamId;
    u32 frameId;
    u32 bufId;
    u32 reserved0[2];
    u32 priv;    // the application buffer's dma-buf descriptor
    u32 mapped;  // how the stream interface imports it (1: dma-heap buffer, released on Release)
    u32 reserved1;
    u64 addr;
    u64 reserved2[2];
    void *pAppBuf;  // the application's buffer record
} stream_buf_import_t;

// What Release found.
typedef struct stream_buf_release {
    u16 camId;
    u16 streamId;
    u32 frameId;
    u32 bufId;
    u32 found;   // 1 when a record matched
    u32 priv;
    u64 addr;
    u32 status;  // 0 found, 1 not found
    void *pAppBuf;
} stream_buf_release_t;

enum stream_buf_release_status_t : u32 {
    STREAM_BUF_RELEASE_FOUND = 0,
    STREAM_BUF_RELEASE_NOT_FOUND = 1,
};

// One preallocated import record with its hardware buffer, so a per-frame import allocates nothing.
typedef struct stream_buf_import_slot {
    stream_buf_t *pStreamBuf;
    hw_buf_t *pHwBuf;
    u8 isFree;  // 1 free
} stream_buf_import_slot_t;

typedef struct stream_buf_mgr stream_buf_mgr_t;
struct stream_buf_mgr {
    u32 camStreamId;  // camera (bits 0-15) and stream (bits 16-31): the key's first word
    stream_info_t streamInfo;
    stream_buf_import_slot_t *pImportSlots;  // STREAM_BUF_IMPORT_NUM slots
    obj_list_t *pFreeBufList;
    obj_list_t *pAllocatedBufList;
    obj_list_t *pReservedBufList;
    isp_stream_if_t *pStreamIf;
    // 0, or the stream interface's Import status; -22 for a missing manager, list or record.
    // Waits 3 ms at a time while all import slots are in flight.
    s32 (*Import)(stream_buf_mgr_t *thiz, const stream_buf_import_t *pImport);
    // Takes the first free-list record whose key (camera, stream, frame) matches; the buffer id
    // is reported, not compared.
    stream_buf_release_t (*Release)(stream_buf_mgr_t *thiz, u64 key, u32 bufId);
    // flag 1: the reserved buffer, left in place; otherwise the head of the free list, taken.
    stream_buf_t *(*Get)(stream_buf_mgr_t *thiz, u8 flag);
    // The first free-list record whose key matches, taken; the buffer id is not compared.
    stream_buf_t *(*Get_By_ID)(stream_buf_mgr_t *thiz, u64 key, u32 bufId);
    // Puts a taken buffer back into the free list; -22 unless it is in state 3.
    s32 (*Return)(stream_buf_mgr_t *thiz, stream_buf_t *pStreamBuf);
    stream_buf_t *(*HW_Dequeue)(stream_buf_mgr_t *thiz, u64 key, u8 flag);
    s32 (*HW_Enqueue)(stream_buf_mgr_t *thiz, stream_buf_t *pStreamBuf);
    u32 (*HW_Queryqueue)(stream_buf_mgr_t *thiz);
    s32 (*Get_If)(stream_buf_mgr_t *thiz, isp_stream_if_t **ppStreamIf);
    spinlock_os_t *pLock;  // guards the lists, the states, the free count and the slot flags
};

// A new manager for the stream the description names, or none. Internal streams with more than
// STREAM_BUF_ALLOC_MAX buffers are refused.
stream_buf_mgr_t *Stream_Buf_Mgr_Create(const stream_info_t *pStreamInfo);
// 0 and the handle cleared; -110 (manager kept) when an internal stream's lent buffers do not come
// back within 201 x 10 ms; -22 for a missing handle.
s32 Stream_Buf_Mgr_Destroy(stream_buf_mgr_t **ppMgr);

// The 64-bit lookup key as a buffer record's first word holds it.
constexpr u64 Stream_Buf_Key(u32 camId, u32 streamId, u32 frameId)
{
    return (static_cast<u64>(frameId) << 32) | ((static_cast<u64>(streamId) & 0xFFFFu) << 16) | (camId & 0xFFFFu);
}
