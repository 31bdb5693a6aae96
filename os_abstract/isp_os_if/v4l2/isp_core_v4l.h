#pragma once
// V4L2 video nodes: one object per (camera, stream) that opens the camera's video device, sets the
// multi-planar capture format with the ISP output port, queues user-pointer buffers, streams on
// and off and runs "v4l_buf_Thread_%u" to dequeue finished buffers. The configuration node
// (camera -1) carries the interrupt events.
#include <linux/videodev2.h>

#include <atomic>

#include "obj_list.h"
#include "os_types.h"
#include "os_utils.h"
#include "stream_types.h"
#include "thread_os.h"

#define V4L_CORE_CAMERA_NUM 16
#define V4L_CORE_STREAM_NUM 7
#define V4L_CORE_TBL_ROWS (V4L_CORE_CAMERA_NUM + 1)  // row 0: the configuration node
#define V4L_CORE_BUF_NUM 8                           // buffer ids 0 to 7
#define V4L_CORE_CONFIG_CAMERA (-1)
#define V4L_CORE_POLL_US 500  // pause of the buffer and event threads after each pass

struct isr_v4l;

// A run of failed dequeues (any failure but "nothing ready yet"). The polling threads meet the
// same failure every 500 us, so a run is reported at its first failure and once more when it ends
// (the request works again, or the stream stops) with how often it failed.
typedef struct v4l_fail_run {
    u32 count;
    s32 firstErr;  // the first failure's result (-errno)
    s32 lastErr;
} v4l_fail_run_t;

typedef struct v4l_core {
    s32 camId;   // -1 for the configuration node
    u32 streamId;
    u32 refCount;
    s32 fd;      // -1 when closed
    thread_os_t *pEvtThread;  // "v4l_evt_Thread_%u" while subscribed
    thread_os_t *pBufThread;  // "v4l_buf_Thread_%u" while a camera node streams
    obj_queue_t *pPendingQueue;  // buffers enqueued before stream-on (thread-safe)
    struct isr_v4l *pIsrReg;     // the registration whose callback gets the events
    struct v4l2_event event;     // the event of the current pass
    std::atomic<u8> isSubscribed;
    std::atomic<u8> isStreaming;
    u8 isVideoNode;  // a camera node
    // Indexed by buffer id: the record queued last with the id (the driver hands back ids, and one
    // id is queued with different records over time). Set with the queueing and read with the
    // dequeue, both under pLock.
    std::atomic<stream_buf_t *> pBufTbl[V4L_CORE_BUF_NUM];
    stream_buf_t *pReservedBuffer;
    u8 isCtrlOnly;    // card name contains "v4l2": streamed by controls only
    u8 sensorAbsent;  // given at acquisition (the configuration node's stream-on value)
    mutex_os_t *pLock;  // guards the buffer thread's start and end against dequeues, and the buffer table
    std::atomic<u32> evtPassNum;  // passes of the event thread so far (tests count them)
    char devPath[64];             // the opened device ("/dev/video0"), for messages
    v4l_fail_run_t dqbufFail;     // the buffer thread's own, read at stream-off after it ended
    v4l_fail_run_t dqeventFail;   // the event thread's own, read at unsubscribe after it ended
} v4l_core_t;

// Entry of (camera, stream) at index (camera + 1) * 7 + stream.
extern v4l_core_t *g_pV4lCoreTbl[V4L_CORE_TBL_ROWS * V4L_CORE_STREAM_NUM];

// Answers whether the camera's sensor failed its probe (the hardware environment installs it);
// without one every sensor counts as probed.
typedef bool (*v4l_probe_failed_hook_t)(u32 camId);
void ISP_Core_V4l_Set_Probe_Hook(v4l_probe_failed_hook_t hook);

// The node of (camera, stream) with one more reference, opening it on first use; none for a
// camera outside -1..15, a stream outside 0..6 or when no device matches.
v4l_core_t *ISP_Core_V4L_Acquire(s32 camId, u32 streamId, u8 sensorAbsent);
// One reference less; the last closes the node (streaming stopped first) and clears *ppNode.
s32 ISP_Core_V4L_Release(v4l_core_t **ppNode);
// Opens the node's device by bus information; the result of the last capability query.
s32 ISP_Core_V4l_Initial(v4l_core_t *node);

s32 ISP_Core_V4l_Stream_On(s32 camId, u32 streamId);
// 0 for an absent or stopped node; the node stops whatever the driver answers, and a refused
// VIDIOC_STREAMOFF is returned.
s32 ISP_Core_V4l_Stream_Off(s32 camId, u32 streamId);
// Whether (camera, stream) has a node: Stream_On's -22 for an absent node is no failure.
bool ISP_Core_V4l_Has_Node(s32 camId, u32 streamId);
s32 ISP_Core_V4l_QBuf(v4l_core_t *node, stream_buf_t *buffer);
stream_buf_t *ISP_Core_V4l_DQbuf(v4l_core_t *node);
u32 ISP_Core_V4L_Query_Queue(v4l_core_t *node);
// One pass of the buffer thread.
s32 ISP_Core_V4l_Buf_Process(void *pContext, void *pData);

// Interrupt events of the configuration node. Subevent: 0; the failure of the id-3 subscription;
// -38 when the event thread cannot start (the subscription is then taken back).
s32 ISP_Core_V4l_Subevent(v4l_core_t *node, struct isr_v4l *reg);
s32 ISP_Core_V4l_Unsubevent(v4l_core_t *node);
// One pass of the event thread.
s32 ISP_Core_V4l_Subevent_Process(void *pContext, void *pData);
// Runs fn(arg) while no event pass is running (so the node's registration can change hands).
void ISP_Core_V4l_Evt_Exclusive(v4l_core_t *node, void (*fn)(void *arg), void *arg);

// Pixel format of an image format (NV12 after a warning for formats without one).
u32 ISP_Core_V4l_Fourcc(u32 format);
