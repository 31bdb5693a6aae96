#pragma once
// The stream interface: what a stream buffer manager uses to get its buffers to and from the ISP.
// Seven operations: allocate the stream's buffers by allocation type, import a caller's buffer,
// free, set the reserved buffer, enqueue, dequeue and query the queue. The statistics stream
// (stream 5) never reaches the driver: its buffers circle in the interface's statistics queue and
// are filled at dequeue with the camera's statistics block.
#include "isp_core_v4l.h"
#include "isp_mem_m4.h"
#include "obj_list.h"
#include "os_types.h"
#include "stream_types.h"

#define ISP_STREAM_STATS_ID 5          // the statistics stream
#define ISP_STREAM_STATS_SIZE 55456u   // bytes of one statistics block
#define ISP_STREAM_BUF_MAX V4L_CORE_BUF_NUM  // buffers Alloc makes at most (ids 0 to 7)

typedef struct isp_stream_if isp_stream_if_t;
struct isp_stream_if {
    u32 camId;
    u32 streamId;
    u32 outPort;
    pl_buffer_t *pPlBuffer;        // the camera's PL row; none above camera 3
    obj_queue_t *pStatsQueue;      // statistics buffers (thread-safe)
    obj_queue_t *pSecondQueue;     // kept empty
    obj_queue_t *pThirdQueue;      // kept empty
    // Creates info->maxBufNum buffers into ppBuffers[0 .. maxBufNum - 1].
    s32 (*Alloc)(isp_stream_if_t *thiz, stream_info_t *pStreamInfo, stream_buf_t **ppBuffers);
    s32 (*Import)(isp_stream_if_t *thiz, stream_buf_t *pStreamBuf);
    // Releases what Alloc made; ppBuffers is indexed by buffer id, entry 0 present, null entries
    // skipped, at most the first buffer's maxBufNum (and 8) entries read. Entries are cleared.
    s32 (*Free)(isp_stream_if_t *thiz, stream_buf_t **ppBuffers);
    s32 (*Set_Reserved_Buf)(isp_stream_if_t *thiz, stream_buf_t *pStreamBuf);
    s32 (*Enqueue)(isp_stream_if_t *thiz, stream_buf_t *pStreamBuf);
    // key: camera bits 0-15, stream bits 16-31, frame bits 32-63; the returned buffer gets its
    // camera and stream, and the frame the hardware wrote into it (see lastWrittenFrame).
    stream_buf_t *(*Dequeue)(isp_stream_if_t *thiz, u64 key, u8 flag);
    u32 (*Query_Queue)(isp_stream_if_t *thiz);
    v4l_core_t *pNode;  // the stream's video node; none for streams without an output port
    // The hardware's frame of the last video buffer dequeued (0: none since the stream-on), and
    // what turns the hardware's frame numbers into the pipeline's, taken at the stream-on's first
    // dequeue. Read and written by the dequeue only.
    u32 lastWrittenFrame;
    u32 writtenToPipeFrame;
};

// What a stream buffer manager hands to ISP_Stream_IF_Acquire.
typedef struct isp_stream_if_req {
    u32 camId;
    u32 streamId;
    u32 outPort;
    u8 noNode;        // 1: the stream has no output port (stream and port are then 0)
    u8 sensorAbsent;
} isp_stream_if_req_t;

s32 ISP_Stream_IF_Acquire(isp_stream_if_t **ppSif, const isp_stream_if_req_t *pReq);
s32 ISP_Stream_IF_Release(isp_stream_if_t **ppSif);

// The record with its operations (and the video node unless noNode); stored in *ppSif.
s32 ISP_Stream_V4l_Acquire(isp_stream_if_t **ppSif, const isp_stream_if_req_t *pReq);

// Allocation back ends of Alloc and Free.
s32 ISP_Stream_Malloc(isp_stream_if_t *thiz, stream_info_t *pStreamInfo, stream_buf_t **ppBuffers);
s32 ISP_Stream_Malloc_Free(stream_buf_t **ppBuffers, u32 count);
s32 ISP_Core_V4l_Buf_Alloc(isp_stream_if_t *thiz, stream_info_t *pStreamInfo, stream_buf_t **ppBuffers);
s32 ISP_Core_V4l_Buf_Free(stream_buf_t **ppBuffers, u32 count);

// Packs a dequeue key.
constexpr u64 Isp_Stream_Key(u32 camId, u32 streamId, u32 frameId)
{
    return (static_cast<u64>(frameId) << 32) | ((static_cast<u64>(streamId) & 0xFFFFu) << 16) | (camId & 0xFFFFu);
}
