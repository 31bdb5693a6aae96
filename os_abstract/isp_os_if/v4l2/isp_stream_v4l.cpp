// The stream interface's operations on V4L2 video nodes, and the buffer allocation back ends.
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "isp_hw_buf_allocator.h"
#include "isp_stream_if.h"
#include "log.h"

namespace {

// A buffer Alloc makes: the stream-buffer record with its hardware buffer in one block (the record
// first, so the record's address is the block's).
struct stream_v4l_buf {
    // The free functions pass this record's address to Mem_OS_Free, which gives back hw along with
    // it. It has to stay the first member for that to work.
    stream_buf_t buf;
    hw_buf_t hw;
};

// The longest name made here is "c_" with three numbers of up to ten digits: 2 + 10 + 1 + 10 + 1 +
// 10 characters and the terminator make 35 bytes, so it fits.
constexpr size_t k_nameSize = 40;  // the device keeps the first 9 characters

// Makes the record only; the caller adds the memory behind it. The stream info is kept by pointer
// and read again when the buffers are freed, so it must outlive them.
stream_v4l_buf *New_Buffer(const stream_info_t *info, u32 index)
{
    auto *rec = static_cast<stream_v4l_buf *>(Mem_OS_Malloc(sizeof(stream_v4l_buf)));
    if (rec == nullptr) return nullptr;
    rec->buf.camId = info->camId;
    rec->buf.streamId = info->streamId;
    rec->buf.frameId = 0;
    rec->buf.bufId = index;
    rec->buf.pStreamInfo = const_cast<stream_info_t *>(info);
    rec->buf.pHwBuf = &rec->hw;
    // Marks the buffer as having no descriptor yet, since 0 would be a valid one.
    rec->hw.fd = -1;
    return rec;
}

// Checks what every allocation back end needs; the stream's size as the allocators take it.
s32 Check_Alloc(const isp_stream_if_t *thiz, const stream_info_t *info, stream_buf_t **ppBuffers, u32 *size)
{
    if (thiz == nullptr || info == nullptr || ppBuffers == nullptr) {
        LOG_ERR(LOG_OSIF, "invalide parameter.");
        return RET_BAD_VALUE;
    }
    // Buffer ids run from 0 to maxBufNum - 1 and must stay within the ids 0 to 7.
    if (info->maxBufNum > ISP_STREAM_BUF_MAX) {
        LOG_ERR(LOG_OSIF, "camId:%u streamId:%u maxBufNum %u above %d buffers", info->camId, info->streamId,
                info->maxBufNum, ISP_STREAM_BUF_MAX);
        return RET_BAD_VALUE;
    }
    // The allocators take a 32-bit size. Without the upper limit, 0x100000000 bytes would be cut
    // to 0 by the cast below.
    if (info->size == 0 || info->size > 0xFFFFFFFFul) {
        LOG_ERR(LOG_OSIF, "camId:%u streamId:%u buffer size %lu is not allocatable", info->camId, info->streamId,
                info->size);
        return RET_BAD_VALUE;
    }
    *size = static_cast<u32>(info->size);
    return 0;
}

// Entries to walk in a Free: the first buffer's count, at most the table size.
s32 Free_Count(stream_buf_t **ppBuffers, u32 *count)
{
    if (ppBuffers == nullptr || ppBuffers[0] == nullptr || ppBuffers[0]->pStreamInfo == nullptr) {
        LOG_ERR(LOG_OSIF, "invalide parameter.");
        return RET_BAD_VALUE;
    }
    // A count of 4 gives 4, while 0 or 12 gives 8: an unusable count falls back to the whole
    // table, where null entries are skipped.
    u32 n = ppBuffers[0]->pStreamInfo->maxBufNum;
    *count = n == 0 || n > ISP_STREAM_BUF_MAX ? ISP_STREAM_BUF_MAX : n;
    return 0;
}

// Wall-clock time in microseconds, so 2 s and 500 us give 2000500. It serves only the duration in
// a debug message, which a clock change can distort.
s64 Now_Us(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<s64>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

s32 Stream_Alloc(isp_stream_if_t *thiz, stream_info_t *info, stream_buf_t **ppBuffers)
{
    if (thiz == nullptr || info == nullptr || ppBuffers == nullptr) {
        LOG_ERR(LOG_OSIF, "invalide parameter.");
        return RET_BAD_VALUE;
    }
    // Plain memory has its own back end. The three CMA types share one, which sees from allocType
    // whether the buffers are for video.
    switch (info->allocType) {
    case STREAM_ALLOC_MEM:
        return ISP_Stream_Malloc(thiz, info, ppBuffers);
    case STREAM_ALLOC_CMA_VIDEO:
    case STREAM_ALLOC_CMA:
    case STREAM_ALLOC_CMA_EXT:
        return ISP_Core_V4l_Buf_Alloc(thiz, info, ppBuffers);
    case 5:
        LOG_ERR(LOG_OSIF, "Not supported for ION buffer");
        return RET_BAD_VALUE;
    default:
        LOG_WARN(LOG_OSIF, "Invalid alloc type:%d", info->allocType);
        return RET_BAD_VALUE;
    }
}

s32 Stream_Free(isp_stream_if_t *thiz, stream_buf_t **ppBuffers)
{
    (void)thiz;
    u32 count;
    // The count is taken before the loop, because entry 0, which leads to the stream info, is the
    // first one freed.
    s32 ret = Free_Count(ppBuffers, &count);
    if (ret != 0) return ret;
    // This only rejects types that cannot be freed, before any buffer is touched. It does not
    // choose the back end; the loop does that for each buffer.
    switch (ppBuffers[0]->pStreamInfo->allocType) {
    case STREAM_ALLOC_MEM:
    case STREAM_ALLOC_CMA_VIDEO:
    case STREAM_ALLOC_CMA:
    case STREAM_ALLOC_CMA_EXT:
        break;
    case 5:
        LOG_ERR(LOG_OSIF, "Not supported for ION buffer");
        return RET_BAD_VALUE;
    default:
        LOG_WARN(LOG_OSIF, "Invalid alloc type:%d", ppBuffers[0]->pStreamInfo->allocType);
        return RET_BAD_VALUE;
    }
    // Each buffer by how it was made: a reserved buffer is a CMA video buffer whatever the
    // stream's own type.
    s32 result = 0;
    for (u32 i = 0; i < count; i++) {
        stream_buf_t *buffer = ppBuffers[i];
        if (buffer == nullptr) continue;
        bool fromAllocator = buffer->pHwBuf != nullptr && buffer->pHwBuf->allocType != 0;
        ret = fromAllocator ? ISP_Core_V4l_Buf_Free(&ppBuffers[i], 1) : ISP_Stream_Malloc_Free(&ppBuffers[i], 1);
        // The walk goes on after a failure so that the remaining buffers are still freed. With
        // several failures the last one is returned.
        if (ret != 0) result = ret;
    }
    return result;
}

s32 Stream_Import(isp_stream_if_t *thiz, stream_buf_t *buffer)
{
    if (thiz == nullptr || buffer == nullptr || buffer->pHwBuf == nullptr) {
        LOG_ERR(LOG_OSIF, "invalide parameter.");
        return RET_BAD_VALUE;
    }
    hw_buf_allocator_t *wrapper = Get_Hw_Buf_Ops_Wapper();
    if (wrapper == nullptr || wrapper->Import == nullptr) {
        LOG_ERR(LOG_OSIF, "error! ret = %d", RET_FAILED);
        return RET_FAILED;
    }
    char name[k_nameSize];
    snprintf(name, sizeof name, "e_%u_%u", thiz->camId, buffer->frameId);
    u64 size = buffer->pStreamInfo != nullptr ? buffer->pStreamInfo->size : 0;
    hw_buf_import_req_t req;
    memset(&req, 0, sizeof req);
    // priv carries the caller's descriptor in. After a successful import it is replaced by the
    // descriptor stored in the hardware buffer.
    req.fd = static_cast<s32>(buffer->priv);
    req.pName = name;
    // A size that does not fit 32 bits is passed as 0, the same as when the buffer has no stream
    // info.
    req.size = size > 0xFFFFFFFFul ? 0 : static_cast<u32>(size);
    req.count = 1;
    req.allocType = buffer->mapped;
    req.pHwBuf = buffer->pHwBuf;
    s32 ret = wrapper->Import(wrapper, &req);
    if (!Ret_Is_Ok(ret)) {
        // The hardware buffer may still hold an earlier import's addresses: nothing of it is taken.
        LOG_ERR(LOG_OSIF, "buffer import failed ! ret = %d", ret);
        return ret;
    }
    if (buffer->pHwBuf->virtAddr == 0) {
        LOG_ERR(LOG_OSIF, "stream buffer allocate failed !");
        return RET_BAD_VALUE;
    }
    // Reached only when the import succeeded and left an address, so a failed import keeps the
    // stream buffer's own addr, priv and state unchanged.
    buffer->addr = buffer->pHwBuf->virtAddr;
    buffer->priv = static_cast<u32>(buffer->pHwBuf->fd);
    buffer->state = 1;
    return ret;
}

s32 Stream_Set_Reserved_Buf(isp_stream_if_t *thiz, stream_buf_t *buffer)
{
    if (thiz == nullptr || thiz->pNode == nullptr || buffer == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // The node keeps a bare pointer and takes no ownership, so the buffer must stay alive while it
    // is set here. It is stored first, so the node already knows its reserved buffer when it is
    // queued.
    thiz->pNode->pReservedBuffer = buffer;
    LOG_WARN(LOG_OSIF, "set camId:%u streamId %d reserved buf %p", thiz->camId, thiz->streamId,
             static_cast<void *>(buffer));
    return ISP_Core_V4l_QBuf(thiz->pNode, buffer);
}

s32 Stream_Enqueue(isp_stream_if_t *thiz, stream_buf_t *buffer)
{
    if (thiz == nullptr || thiz->pStatsQueue == nullptr || thiz->pThirdQueue == nullptr || buffer == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // The path follows the buffer's stream id, not the interface's, while the dequeue follows the
    // id in the key. Both must name stream 5 for a statistics buffer to circle.
    if (buffer->streamId == ISP_STREAM_STATS_ID) {
        thiz->pStatsQueue->Push(thiz->pStatsQueue, buffer);
        return 0;
    }
    return ISP_Core_V4l_QBuf(thiz->pNode, buffer);
}

// Fills the oldest statistics buffer with the camera's statistics block.
stream_buf_t *Stats_Dequeue(isp_stream_if_t *thiz, u64 key)
{
    auto *buffer = static_cast<stream_buf_t *>(thiz->pStatsQueue->Pop(thiz->pStatsQueue));
    if (buffer == nullptr) return nullptr;
    const pl_buffer_t *pl = thiz->pPlBuffer;
    // The hardware buffer's size takes precedence over the stream's nominal size. With neither
    // present the size is 0, and the check below refuses the buffer.
    u64 destSize = buffer->pHwBuf != nullptr ? buffer->pHwBuf->size
                                             : (buffer->pStreamInfo != nullptr ? buffer->pStreamInfo->size : 0);
    const char *problem = nullptr;
    if (pl == nullptr)
        problem = "no PL buffer row";
    else if (pl->ae0StatsUserAddr == 0)
        problem = "no statistics address yet";
    else if (buffer->addr == 0 || destSize < ISP_STREAM_STATS_SIZE)
        problem = "buffer too small";
    if (problem != nullptr) {
        // Nothing copied: the buffer goes back for a later frame.
        LOG_ERR(LOG_ISP, "camId:%u stats dequeue: %s (buffer %p size %lu)", thiz->camId, problem,
                reinterpret_cast<void *>(buffer->addr), destSize);
        // Without this push the popped buffer would be lost to the queue, and after a few failures
        // no statistics buffer would be left.
        thiz->pStatsQueue->Push(thiz->pStatsQueue, buffer);
        return nullptr;
    }
    // Only written once the checks have passed, so a buffer that goes back to the queue keeps its
    // old ids.
    memcpy(buffer, &key, sizeof key);
    void *dst = reinterpret_cast<void *>(buffer->addr);
    const void *src = reinterpret_cast<const void *>(pl->ae0StatsUserAddr);
    s64 start = Now_Us();
    // Copies a fixed block of 55456 bytes whatever the buffer's size, which is why a smaller
    // destination is refused above.
    memcpy(dst, src, ISP_STREAM_STATS_SIZE);
    LOG(LOG_ISP, LOG_LEVEL_DBG, "stats memcpy %p %p size %d taketime:%ld", dst, src, ISP_STREAM_STATS_SIZE,
        Now_Us() - start);
    return buffer;
}

stream_buf_t *Stream_Dequeue(isp_stream_if_t *thiz, u64 key, u8 flag)
{
    (void)flag;
    if (thiz == nullptr || thiz->pStatsQueue == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return nullptr;
    }
    // Unpacks bits 16-31: key 0x0000000700050001 names camera 1, stream 5 and frame 7, and so goes
    // to the statistics queue.
    u32 streamId = static_cast<u32>((key >> 16) & 0xFFFFu);
    if (streamId == ISP_STREAM_STATS_ID) return Stats_Dequeue(thiz, key);
    stream_buf_t *buffer = ISP_Core_V4l_DQbuf(thiz->pNode);
    if (buffer == nullptr) return nullptr;
    // The buffer is named for the frame the hardware wrote into it (the driver's sequence), in
    // the pipeline's numbering: the first buffer after a stream-on fixes how far the two counts
    // stand apart. So a frame the hardware wrote into the reserved buffer (none was queued), which
    // never comes back, stays a gap in the names where the frames are counted, and every later
    // picture keeps its own frame's name; before, each buffer took the number of the frame that
    // dequeued it. A sequence at or below the last one is a new stream-on. A driver that counts
    // no frames (sequence 0) leaves the key's frame.
    const u32 written = buffer->frameId;
    // The copy overwrites frameId along with the camera and stream, so the hardware's number has
    // to be saved before it.
    memcpy(buffer, &key, sizeof key);
    if (written == 0) return buffer;
    // Relaxed order is enough for each single word, but the steps below are not one atomic
    // operation. They count on one dequeue at a time per stream.
    std::atomic_ref<u32> last(thiz->lastWrittenFrame), offset(thiz->writtenToPipeFrame);
    if (written <= last.load(std::memory_order_relaxed)) last.store(0, std::memory_order_relaxed);
    // If sequence 1 arrives with key frame 4, the offset is 3; should sequence 2 go to the
    // reserved buffer, sequence 3 is then named frame 6. The subtraction may wrap: key frame 1
    // with sequence 5 gives 0xFFFFFFFC, and adding 5 wraps back to 1.
    if (last.load(std::memory_order_relaxed) == 0) offset.store(buffer->frameId - written, std::memory_order_relaxed);
    last.store(written, std::memory_order_relaxed);
    buffer->frameId = written + offset.load(std::memory_order_relaxed);
    return buffer;
}

u32 Stream_Query_Queue(isp_stream_if_t *thiz)
{
    if (thiz == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return 0;
    }
    // The statistics stream (and any stream without a video node) circles in the statistics queue.
    if (thiz->streamId == ISP_STREAM_STATS_ID || thiz->pNode == nullptr)
        return thiz->pStatsQueue != nullptr ? thiz->pStatsQueue->Length(thiz->pStatsQueue) : 0;
    return ISP_Core_V4L_Query_Queue(thiz->pNode);
}

}  // namespace

// Both dequeue paths copy the 64-bit key over the start of the record. On a little-endian machine
// its upper half lands in frameId at offset 4 and the ids in the four bytes before it, so moving
// these fields breaks the naming of buffers.
static_assert(offsetof(stream_buf_t, frameId) == 4 && sizeof(u64) == 8, "the key is the record's first word");

// Stores the record in *ppSif only when everything has succeeded; on failure the caller's pointer
// is not touched. The ids and queues are added by ISP_Stream_IF_Acquire, and until then Enqueue
// and Dequeue refuse to work because the queues are missing.
s32 ISP_Stream_V4l_Acquire(isp_stream_if_t **ppSif, const isp_stream_if_req_t *pReq)
{
    if (ppSif == nullptr || pReq == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // The stream id matters only for finding a node, so it is not checked when noNode is set. The
    // camera id is checked in both cases.
    if (pReq->camId >= V4L_CORE_CAMERA_NUM || (pReq->noNode == 0 && pReq->streamId >= V4L_CORE_STREAM_NUM)) {
        LOG_ERR(LOG_OSIF, "invalid stream camId:%u streamId:%u (cameras 0-%d, streams 0-%d)", pReq->camId,
                pReq->streamId, V4L_CORE_CAMERA_NUM - 1, V4L_CORE_STREAM_NUM - 1);
        return RET_BAD_VALUE;
    }
    auto *sif = static_cast<isp_stream_if_t *>(Mem_OS_Malloc(sizeof(isp_stream_if_t)));
    if (sif == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    sif->Alloc = Stream_Alloc;
    sif->Import = Stream_Import;
    sif->Free = Stream_Free;
    sif->Set_Reserved_Buf = Stream_Set_Reserved_Buf;
    sif->Enqueue = Stream_Enqueue;
    sif->Dequeue = Stream_Dequeue;
    sif->Query_Queue = Stream_Query_Queue;
    if (pReq->noNode == 0) {
        sif->pNode = ISP_Core_V4L_Acquire(static_cast<s32>(pReq->camId), pReq->streamId, pReq->sensorAbsent);
        if (sif->pNode == nullptr) {
            LOG_ERR(LOG_OSIF, "camId:%u streamId:%u has no video node, res = %d", pReq->camId, pReq->streamId,
                    RET_NO_DEVICE);
            // The record is not yet in *ppSif, so the caller could not free it.
            Mem_OS_Free(&sif);
            return RET_NO_DEVICE;
        }
    }
    *ppSif = sif;
    return 0;
}

s32 ISP_Stream_Malloc(isp_stream_if_t *thiz, stream_info_t *info, stream_buf_t **ppBuffers)
{
    u32 size;
    s32 ret = Check_Alloc(thiz, info, ppBuffers, &size);
    if (ret != 0) return ret;
    for (u32 i = 0; i < info->maxBufNum; i++) {
        stream_v4l_buf *rec = New_Buffer(info, i);
        // The 256 extra bytes leave room to move the ISP's start address up to a 256-byte boundary
        // and still have size bytes behind it.
        void *mem = rec != nullptr ? Mem_OS_Malloc(static_cast<size_t>(size) + 256) : nullptr;
        if (mem == nullptr) {
            LOG_ERR(LOG_OSIF, "ISP_RET_NOMEM");
            Mem_OS_Free(&rec);
            // Frees entries 0 to i - 1, the buffers this call had finished. The current one is not
            // in the table yet.
            ISP_Stream_Malloc_Free(ppBuffers, i);
            return RET_NO_MEMORY;
        }
        u64 addr = reinterpret_cast<u64>(mem);
        rec->hw.size = size;
        rec->hw.virtAddr = addr;
        rec->hw.phyAddr = addr;
        // Rounds up to a multiple of 256: 0x1010 becomes 0x1100, while 0x1100 stays as it is.
        rec->hw.ispAddr = static_cast<u32>((addr + 255u) & ~static_cast<u64>(255u));
        // Keeps the address as allocated, not the aligned one, because ISP_Stream_Malloc_Free
        // hands it back to the allocator.
        rec->buf.addr = addr;
        // Plain memory has no descriptor to share, and -1 says so.
        rec->buf.priv = static_cast<u32>(-1);
        rec->buf.state = 1;
        ppBuffers[i] = &rec->buf;
        LOG_DBG(LOG_OSIF, "Allocate success for pStreamBuf %p, bufAddr %p, ispDdrMapAddr:0x%x size %zu",
                static_cast<void *>(&rec->buf), mem, static_cast<u32>(rec->hw.ispAddr), static_cast<size_t>(size));
    }
    return 0;
}

s32 ISP_Stream_Malloc_Free(stream_buf_t **ppBuffers, u32 count)
{
    if (ppBuffers == nullptr) return RET_BAD_VALUE;
    for (u32 i = 0; i < count; i++) {
        stream_buf_t *buffer = ppBuffers[i];
        if (buffer == nullptr) continue;
        void *mem = reinterpret_cast<void *>(buffer->addr);
        LOG_INFO(LOG_OSIF, "Free ppStreamBuffer %p, bufAddr %p", static_cast<void *>(buffer), mem);
        // The memory goes before the record, since the record holds its address.
        Mem_OS_Free(&mem);
        buffer->addr = 0;
        buffer->state = 0;
        Mem_OS_Free(&ppBuffers[i]);
    }
    return 0;
}

s32 ISP_Core_V4l_Buf_Alloc(isp_stream_if_t *thiz, stream_info_t *info, stream_buf_t **ppBuffers)
{
    u32 size;
    s32 ret = Check_Alloc(thiz, info, ppBuffers, &size);
    if (ret != 0) return ret;
    // The type changes only the buffer names, the log texts and some error codes; the allocation
    // request is otherwise the same.
    const bool video = info->allocType == STREAM_ALLOC_CMA_VIDEO;
    if (video) LOG_DBG(LOG_OSIF, "VIDIOC_REQBUFS maxBufNum: %d", info->maxBufNum);
    hw_buf_allocator_t *wrapper = Get_Hw_Buf_Ops_Wapper();
    for (u32 i = 0; i < info->maxBufNum; i++) {
        stream_v4l_buf *rec = New_Buffer(info, i);
        if (rec == nullptr) {
            LOG_ERR(LOG_OSIF, "%s", video ? "ISP_RET_NOMEM" : "RET_NO_MEMORY");
            ret = RET_NO_MEMORY;
        } else if (wrapper == nullptr || wrapper->Alloc == nullptr) {
            ret = video ? RET_FAILED : RET_BAD_VALUE;
            LOG_ERR(LOG_OSIF, "error! ret = %d", ret);
        } else {
            char name[k_nameSize];
            if (video)
                snprintf(name, sizeof name, "vid_%u_%u", thiz->camId, i);
            else
                snprintf(name, sizeof name, "c_%u_%u_%u", info->allocType, thiz->camId, i);
            hw_buf_alloc_req_t req;
            memset(&req, 0, sizeof req);
            req.size = size;
            req.contiguous = 1;
            req.pName = name;
            req.allocType = HW_ALLOC_TYPE_CMA;
            req.pHwBuf = &rec->hw;
            // Brought to the common form first, so that the single test for non-zero below covers
            // this step as well as the others.
            ret = Ret_Normalise(wrapper->Alloc(wrapper, &req));
            if (ret != 0) {
                LOG_ERR(LOG_OSIF, "memory alloc failed ! ret = %d", ret);
            } else if (rec->hw.virtAddr == 0) {
                LOG_ERR(LOG_OSIF, "stream buffer allocate failed !");
                // The allocator reported success, so its buffer has to be released here. The
                // record describing it is freed just below, and after that nothing could find it.
                hw_buf_release_req_t rel = {&rec->hw, 0};
                wrapper->Release(wrapper, &rel);
                ret = video ? RET_BAD_VALUE : RET_NO_MEMORY;
            }
        }
        if (ret != 0) {
            // What this call made so far goes back: the caller keeps nothing half made.
            Mem_OS_Free(&rec);
            // Only the i finished entries are passed, because the failed record never reached the
            // table.
            ISP_Core_V4l_Buf_Free(ppBuffers, i);
            return ret;
        }
        rec->buf.addr = rec->hw.virtAddr;
        rec->buf.priv = static_cast<u32>(rec->hw.fd);
        rec->buf.state = 1;
        // Entered last, so the table holds only complete buffers and the clean-up of a later
        // failure can free each of them.
        ppBuffers[i] = &rec->buf;
        if (video)
            LOG_DBG(LOG_OSIF, "v4l stream buffer allocate success, pStreamBuf:%p", static_cast<void *>(&rec->buf));
        else
            LOG_DBG(LOG_OSIF, "stream buffer allocate success, pStreamBuf:%p", static_cast<void *>(&rec->buf));
    }
    return 0;
}

s32 ISP_Core_V4l_Buf_Free(stream_buf_t **ppBuffers, u32 count)
{
    if (ppBuffers == nullptr) return RET_BAD_VALUE;
    hw_buf_allocator_t *wrapper = Get_Hw_Buf_Ops_Wapper();
    s32 result = 0;
    for (u32 i = 0; i < count; i++) {
        stream_buf_t *buffer = ppBuffers[i];
        if (buffer == nullptr) continue;
        s32 ret = RET_BAD_VALUE;
        if (wrapper != nullptr && wrapper->Release != nullptr && buffer->pHwBuf != nullptr) {
            hw_buf_release_req_t req = {buffer->pHwBuf, 0};
            // Must come before the record is freed, because for buffers made here the hardware
            // buffer lies inside that block.
            ret = wrapper->Release(wrapper, &req);
        }
        if (ret != 0) {
            LOG_WARN(LOG_OSIF, "Error, buf free failed ! res = %d", ret);
            // A failed release is remembered, but the record is still freed and the walk goes on.
            // The caller gets the last failure and must not use the entries again.
            result = ret;
        }
        buffer->addr = 0;
        buffer->state = 0;
        Mem_OS_Free(&ppBuffers[i]);
    }
    return result;
}
