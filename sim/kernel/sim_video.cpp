// The simulated ISP driver's video nodes: camera nodes with per-open formats and user-pointer
// queues, the configuration node, private controls and control events.
#include "sim_video.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <thread>

#include "isp/sim_dma.h"
#include "mem/sim_mem.h"
#include "sim_board.h"
#include "sim_core.h"
#include "sim_models.h"
#include "sim_node.h"

namespace {

// Emulates a V4L2 capture driver in memory: each open has its own format, buffer queues and event
// queue, while nodes, call records and daemon subscriptions sit in one shared state. Firmware
// calls enter through Video_Ioctl and queue user buffers. The drawing side takes one with
// Sim_Video_Take_Buffer and returns it through Sim_Video_Finish_Buffer, which puts it on the done
// list that DQBUF empties. Sim_Video_Post_Event copies events to the subscribed opens.
// Sim_Video_Start registers the nodes and may start the daemon thread; Sim_Video_Stop waits for
// that thread before it clears the state.
constexpr u32 k_bufType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
// A call record holds whole V4L2 structures (about 400 bytes): 8192 of them, a few seconds of
// four cameras' queueing.
constexpr size_t k_callMax = 8192;

// One registered device node, shared by its opens. Node_Of_Camera searches by the camera number,
// so each node needs its own: 0 and up for cameras, -1 for the configuration node, -2 for the
// stray node.
struct video_node {
    std::string path;
    s32 camera = 0;  // -1: the configuration node
    bool controlOnly = false;
    std::string card;
    std::string busInfo;
    std::set<u32> eventIds;  // control-event ids an open may subscribe
    bool foreign = false;    // a node of another driver (fault option strayVideoNode)
    bool ctrlStreaming = false;  // control 0xA001 = 1 and no 0xA003 = 1 since
    u32 streamOns = 0;           // times the camera went from not streaming to streaming
    std::deque<sim_video_dq_stamp_t> dqStamps;
};

// A buffer as QBUF described it. Both length and bytesused are kept because a caller may fill only
// one; the usable size is length, or bytesused when length is 0.
struct queued_buf {
    u32 index = 0;
    u64 userptr = 0;
    u32 length = 0;     // bytes the firmware gave for plane 0
    u32 bytesused = 0;
    u32 planes = 1;
};

struct done_buf {
    queued_buf b;
    u32 frame = 0;
    struct timeval ts {};
};

// State of one open file, created in Video_Open and reached through of->priv. The list in
// video_state holds the same pointer, so frames and events can find it. A buffer goes from queued
// to done; between take and finish it is in neither list and travels in the sim_video_take_t.
struct video_open {
    video_node *node = nullptr;
    sim_open_t *of = nullptr;
    bool fmtSet = false;
    v4l2_pix_format_mplane fmt{};
    u32 reqCount = 0;
    std::deque<queued_buf> queued;
    std::deque<done_buf> done;
    // Stays here when a frame is drawn into it, so it can absorb one frame after another until the
    // queue is cleared or a new spare replaces it.
    std::optional<queued_buf> spare;
    bool streaming = false;
    std::set<u32> subs;
    std::deque<v4l2_event> events;
    u32 evSeq = 0;
    u64 overflows = 0;
    // Frames that brought the firmware no buffer, because none was free or because the frame went
    // into the spare.
    u64 drops = 0;
    u64 serial = 0;     // never reused: a buffer taken for drawing finds its open again by it
    u32 streamGen = 0;  // stream-ons and -offs: a stream started again has another queue
};

// One daemon event of the board's list: posted delayMs after the first subscription of its id.
struct daemon_event {
    u32 delayMs = 0;
    u32 id = 0;
    isp_daemon_payload_t payload{};
};

struct daemon_sub {
    s32 camera = 0;
    std::chrono::steady_clock::time_point at;
};

struct video_state {
    std::vector<std::unique_ptr<video_node>> nodes;
    std::vector<video_open *> opens;
    std::deque<sim_video_call_t> calls;
    std::vector<sim_video_ctrl_t> ctrls;
    std::set<u32> refusedCtrls;  // fault option refuseControl
    // The board's daemon events and the detached thread that posts them (a program may end while
    // it still waits; the state is never destroyed).
    std::vector<daemon_event> daemonEvents;
    std::map<u32, daemon_sub> daemonSubs;  // first subscription of each daemon id on a camera node
    // The _any variant is needed because Sim_Mutex is a recursive mutex, which
    // std::condition_variable cannot wait on. It signals three things: a new subscription, a stop
    // request and the end of the thread.
    std::condition_variable_any daemonCv;
    bool daemonRunning = false;
    bool daemonStop = false;
};

video_state &State(void)
{
    static auto *state = new video_state;
    return *state;
}

video_node *Node_Of_Camera(s32 camera)
{
    for (auto &n : State().nodes)
        if (n->camera == camera) return n.get();
    return nullptr;
}

// Appends to the bounded call log. The limit is asked for on each turn, so a limit lowered in
// between trims several entries at once. With a limit of 0 the empty test ends the loop and the
// new call is still stored.
void Record(const sim_video_call_t &call)
{
    auto &calls = State().calls;
    while (!calls.empty() && calls.size() >= Sim_Record_Keep(k_callMax)) {
        calls.pop_front();
        Sim_Record_Dropped("videoCalls");
    }
    calls.push_back(call);
}

// Zeroes the whole field first, so nothing of the caller's old structure remains behind the text.
// In a 16-byte field an 8-character name is followed by 8 zero bytes; a longer text is cut at
// size.
void Copy_Out(char *dst, size_t size, const std::string &src)
{
    memset(dst, 0, size);
    memcpy(dst, src.data(), std::min(size, src.size()));
}

bool Buffer_Type_Ok(u32 type, u32 memory) { return type == k_bufType && memory == V4L2_MEMORY_USERPTR; }

// Forgets the buffers in all three places, the spare included, so the firmware has to queue them
// again. reqCount is left alone: after a stream-off the indexes stay valid without a new REQBUFS.
void Clear_Queue(video_open *vo)
{
    vo->queued.clear();
    vo->done.clear();
    vo->spare.reset();
}

s32 Ioctl_Querycap(video_open *vo, v4l2_capability *cap)
{
    memset(cap, 0, sizeof *cap);
    if (vo->node->foreign) {
        Copy_Out(reinterpret_cast<char *>(cap->driver), sizeof cap->driver, "uvcvideo");
        Copy_Out(reinterpret_cast<char *>(cap->card), sizeof cap->card, vo->node->card);
        Copy_Out(reinterpret_cast<char *>(cap->bus_info), sizeof cap->bus_info, vo->node->busInfo);
        // The foreign node reports single-planar capture and another driver name, so it differs
        // from the camera nodes in both.
        cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    Copy_Out(reinterpret_cast<char *>(cap->driver), sizeof cap->driver, ISP_DRIVER_NAME);
    Copy_Out(reinterpret_cast<char *>(cap->card), sizeof cap->card, vo->node->card);
    Copy_Out(reinterpret_cast<char *>(cap->bus_info), sizeof cap->bus_info, vo->node->busInfo);
    cap->version = 0x00060100;
    cap->device_caps = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
    cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
    return 0;
}

s32 Ioctl_S_Fmt(video_open *vo, v4l2_format *f)
{
    if (f->type != k_bufType) return -EINVAL;
    // The format is frozen while buffers are requested, because QBUF checks their size against it.
    // A REQBUFS with count 0 makes it changeable again.
    if (vo->streaming || vo->reqCount > 0) return -EBUSY;
    const v4l2_pix_format_mplane &p = f->fmt.pix_mp;
    if (p.width == 0 || p.height == 0 || p.num_planes == 0 || p.num_planes > VIDEO_MAX_PLANES) {
        Sim_Print("video: %s S_FMT refused: %ux%u with %u planes", vo->of->path, p.width, p.height, p.num_planes);
        return -EINVAL;
    }
    vo->fmt = p;
    vo->fmtSet = true;
    return 0;
}

s32 Ioctl_G_Fmt(video_open *vo, v4l2_format *f)
{
    if (f->type != k_bufType || !vo->fmtSet) return -EINVAL;
    f->fmt.pix_mp = vo->fmt;
    return 0;
}

s32 Ioctl_Reqbufs(video_open *vo, v4l2_requestbuffers *r)
{
    if (!Buffer_Type_Ok(r->type, r->memory)) return -EINVAL;
    if (vo->streaming) return -EBUSY;
    // Comes before the format check, so a REQBUFS refused for a missing format has emptied the
    // queues too.
    Clear_Queue(vo);
    if (r->count > 0 && !vo->fmtSet) {
        Sim_Print("video: %s REQBUFS before S_FMT", vo->of->path);
        vo->reqCount = 0;
        return -EINVAL;
    }
    // Too large a count is cut, not refused, and the result is written back for the caller. QBUF
    // then accepts indexes 0 to reqCount - 1; with a count of 0 both QBUF and STREAMON are
    // refused.
    vo->reqCount = std::min(r->count, SIM_VIDEO_MAX_BUFFERS);
    r->count = vo->reqCount;
    r->capabilities = V4L2_BUF_CAP_SUPPORTS_USERPTR;
    return 0;
}

// A finished buffer that waits for DQBUF counts as queued too, since the firmware does not have it
// back yet. The spare is not looked at.
bool Is_Queued(const video_open *vo, u32 index)
{
    for (const auto &q : vo->queued)
        if (q.index == index) return true;
    for (const auto &d : vo->done)
        if (d.b.index == index) return true;
    return false;
}

s32 Ioctl_Qbuf(video_open *vo, v4l2_buffer *b)
{
    if (!Buffer_Type_Ok(b->type, b->memory) || vo->reqCount == 0 || b->index >= vo->reqCount) return -EINVAL;
    if (b->m.planes == nullptr) return -EFAULT;
    if (b->length == 0 || b->length > VIDEO_MAX_PLANES) return -EINVAL;
    const v4l2_plane &p0 = b->m.planes[0];
    // The length wins and bytesused stands in for it: length 0 with bytesused 4096 gives 4096.
    // Fill_Take and Ioctl_Dqbuf apply the same rule.
    u32 size = p0.length != 0 ? p0.length : p0.bytesused;
    if (size == 0) {
        Sim_Print("video: %s QBUF %u without length or bytesused", vo->of->path, b->index);
        return -EINVAL;
    }
    // Only plane 0 is checked and remembered; of the other planes just the count is kept.
    if (vo->fmtSet && size < vo->fmt.plane_fmt[0].sizeimage) {
        Sim_Print("video: %s QBUF %u of %u bytes, plane needs %u", vo->of->path, b->index, size,
                  vo->fmt.plane_fmt[0].sizeimage);
        return -EINVAL;
    }
    sim_mem_span_t span;
    // The user pointer is taken as an address in the simulated physical space. Only the result of
    // the lookup matters here; the span is not kept, and Sim_Video_Finish_Buffer meets the address
    // again when it writes.
    if (Sim_Mem_Lookup(SIM_MEM_SPACE_PHYS, p0.m.userptr, size, &span) != 0) {
        Sim_Print("video: %s QBUF %u: user pointer 0x%lx (%u bytes) is not simulated memory", vo->of->path,
                  b->index, p0.m.userptr, size);
        return -EFAULT;
    }
    queued_buf q;
    q.index = b->index;
    q.userptr = p0.m.userptr;
    q.length = p0.length;
    q.bytesused = p0.bytesused;
    q.planes = b->length;
    // Handled before the already-queued test, so queuing a spare again simply replaces the one
    // held. It never enters the queued list, and a stream can therefore have a spare and no
    // ordinary buffer.
    if (b->reserved == 1) {
        // The spare: kept by the driver, filled only when a frame finds no other buffer.
        vo->spare = q;
        return 0;
    }
    if (Is_Queued(vo, b->index)) {
        Sim_Print("video: %s QBUF %u: already queued", vo->of->path, b->index);
        return -EINVAL;
    }
    vo->queued.push_back(q);
    return 0;
}

s32 Ioctl_Dqbuf(video_open *vo, v4l2_buffer *b)
{
    if (!Buffer_Type_Ok(b->type, b->memory)) return -EINVAL;
    // Does not wait for a frame: an empty list is -EAGAIN at once. The checks all come before the
    // pop, so a call refused for its plane array loses no finished buffer.
    if (vo->done.empty()) return -EAGAIN;
    if (b->m.planes == nullptr) return -EFAULT;
    if (b->length == 0 || b->length > VIDEO_MAX_PLANES) return -EINVAL;
    done_buf d = vo->done.front();
    vo->done.pop_front();
    v4l2_plane *planes = b->m.planes;
    u32 nplanes = b->length;
    // Clears the caller's whole array, as only plane 0 is filled in below.
    memset(planes, 0, sizeof(v4l2_plane) * nplanes);
    planes[0].bytesused = d.b.length != 0 ? d.b.length : d.b.bytesused;
    planes[0].length = d.b.length;
    planes[0].m.userptr = d.b.userptr;
    b->index = d.b.index;
    b->flags = V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    // The field value of the format doubles as the output port number: Output_Open compares it
    // with the port of a frame. The stamp recorded below therefore pairs a port with a frame
    // number.
    b->field = vo->fmt.field;
    b->sequence = d.frame;
    b->timestamp = d.ts;
    // The smaller count wins: a buffer queued with 3 planes and dequeued with an array of 2
    // reports 2.
    b->length = d.b.planes < nplanes ? d.b.planes : nplanes;
    auto &stamps = vo->node->dqStamps;
    while (!stamps.empty() && stamps.size() >= Sim_Record_Keep(k_callMax)) {
        stamps.pop_front();
        Sim_Record_Dropped("dqStamps");
    }
    stamps.push_back(sim_video_dq_stamp_t{vo->fmt.field, d.frame});
    return 0;
}

// Whether the node's camera streams (lock held): see Sim_Video_Camera_Streaming.
bool Node_Streaming(const video_node *node)
{
    // The streaming control counts on control-only nodes alone. A node with buffers streams when
    // at least one of its opens has had STREAMON, whatever the control says.
    if (node->controlOnly && node->ctrlStreaming) return true;
    for (const video_open *vo : State().opens)
        if (vo->node == node && vo->streaming) return true;
    return false;
}

// Counts a stream-on of the node's camera when the change made it stream.
void Count_Stream_On(video_node *node, bool before)
{
    // The caller must have read before ahead of its change. When a second open of the camera
    // starts while the first still streams, before is true and the count stays as it is.
    if (!before && Node_Streaming(node)) node->streamOns++;
}

s32 Ioctl_Stream(video_open *vo, const u32 *type, bool on)
{
    if (*type != k_bufType) return -EINVAL;
    if (on) {
        // Buffers must be requested but need not be queued yet; a frame that finds none is counted
        // as a drop.
        if (vo->reqCount == 0) return -EINVAL;
        const bool before = Node_Streaming(vo->node);
        vo->streaming = true;
        vo->streamGen++;
        Count_Stream_On(vo->node, before);
        return 0;
    }
    vo->streaming = false;
    // Marks buffers now being drawn as outdated. One taken in generation 1 meets generation 2
    // after the stop and 3 after a restart, so Sim_Video_Finish_Buffer does not put it into the
    // new queue.
    vo->streamGen++;
    Clear_Queue(vo);
    return 0;
}

bool Is_Daemon_Ctrl(u32 id)
{
    return id == ISP_CID_MULTI_CAMERA || id == ISP_CID_DAEMON_READY || id == ISP_CID_FORMAT_ACCEPTED ||
           id == ISP_CID_DAEMON_STOP;
}

s32 Ioctl_S_Ctrl(video_open *vo, const v4l2_control *c)
{
    // Stream on and off on any node; the daemon's controls on the camera nodes.
    bool known = c->id == ISP_CID_STREAM_ON || c->id == ISP_CID_STREAM_OFF || (Is_Daemon_Ctrl(c->id) && vo->node->camera >= 0);
    if (!known) return -EINVAL;
    // A refused control is left out of the control list and changes no state, though Video_Ioctl
    // still records the call with its -EIO.
    if (State().refusedCtrls.count(c->id)) {
        Sim_Print("video: %s control 0x%x refused (board fault)", vo->of->path, c->id);
        return -EIO;
    }
    auto &ctrls = State().ctrls;
    if (!ctrls.empty() && ctrls.size() >= Sim_Record_Keep(k_callMax)) {
        ctrls.erase(ctrls.begin());
        Sim_Record_Dropped("videoControls");
    }
    ctrls.push_back(sim_video_ctrl_t{vo->node->camera, vo->of->fd, c->id, c->value});
    // Only the value 1 acts. Other values are accepted and recorded without effect, so stream-on
    // with value 0 does not stop anything; stopping has its own control id.
    if (c->id == ISP_CID_STREAM_ON && c->value == 1) {
        const bool before = Node_Streaming(vo->node);
        vo->node->ctrlStreaming = true;
        Count_Stream_On(vo->node, before);
    }
    if (c->id == ISP_CID_STREAM_OFF && c->value == 1) vo->node->ctrlStreaming = false;
    return 0;
}

// Removes the pending events of one id, so none of them is delivered after the unsubscribe.
void Drop_Events(video_open *vo, u32 id)
{
    auto &ev = vo->events;
    ev.erase(std::remove_if(ev.begin(), ev.end(), [id](const v4l2_event &e) { return e.id == id; }), ev.end());
}

s32 Ioctl_Subscribe(video_open *vo, const v4l2_event_subscription *s, bool subscribe)
{
    // Unsubscribing from everything is answered before the type check and discards the pending
    // events as well. Unsubscribing a single id that was never subscribed also succeeds.
    if (!subscribe && s->type == V4L2_EVENT_ALL) {
        vo->subs.clear();
        vo->events.clear();
        return 0;
    }
    if (s->type != ISP_EVENT_TYPE_CTRL) return -EINVAL;
    if (!subscribe) {
        vo->subs.erase(s->id);
        Drop_Events(vo, s->id);
        return 0;
    }
    if (vo->node->eventIds.count(s->id) == 0) return -EINVAL;
    vo->subs.insert(s->id);
    // Only the first subscription of an id fixes the camera and the start of the delay, and it
    // outlasts an unsubscribe or a close. If id 108 is subscribed on camera 2 and later on camera
    // 0, the board's event goes to camera 2.
    if (vo->node->camera >= 0 && State().daemonSubs.count(s->id) == 0) {
        State().daemonSubs[s->id] = daemon_sub{vo->node->camera, std::chrono::steady_clock::now()};
        State().daemonCv.notify_all();
    }
    return 0;
}

s32 Ioctl_Dqevent(video_open *vo, v4l2_event *e)
{
    if (vo->events.empty()) return -ENOENT;
    *e = vo->events.front();
    vo->events.pop_front();
    // Counts what is left after this event: with 3 waiting, the first call reports 2.
    e->pending = static_cast<u32>(vo->events.size());
    return 0;
}

bool Buffer_Request(unsigned long request)
{
    return request == VIDIOC_S_FMT || request == VIDIOC_G_FMT || request == VIDIOC_REQBUFS ||
           request == VIDIOC_QBUF || request == VIDIOC_DQBUF || request == VIDIOC_STREAMON ||
           request == VIDIOC_STREAMOFF;
}

s32 Video_Ioctl(sim_open_t *of, unsigned long request, uintptr_t arg)
{
    auto *vo = static_cast<video_open *>(of->priv);
    void *p = reinterpret_cast<void *>(arg);
    if (p == nullptr) return -EFAULT;
    // Control-only nodes and the configuration node carry no buffers.
    if (Buffer_Request(request) && (vo->node->controlOnly || vo->node->camera < 0)) return -ENOTTY;
    // Another driver's node answers the capability query only.
    if (vo->node->foreign && request != VIDIOC_QUERYCAP) return -ENOTTY;

    // From here on the call is logged. Requests turned away above leave no record, while an
    // unknown request is recorded with -ENOTTY. Input that a handler may overwrite is copied
    // before it runs, results are copied after it.
    sim_video_call_t call{};
    call.fd = of->fd;
    call.camera = vo->node->camera;
    call.request = request;
    s32 rc;
    bool keep = true;
    switch (request) {
    case VIDIOC_QUERYCAP:
        rc = Ioctl_Querycap(vo, static_cast<v4l2_capability *>(p));
        break;
    case VIDIOC_S_FMT:
        call.fmt = *static_cast<v4l2_format *>(p);
        rc = Ioctl_S_Fmt(vo, static_cast<v4l2_format *>(p));
        break;
    case VIDIOC_G_FMT:
        rc = Ioctl_G_Fmt(vo, static_cast<v4l2_format *>(p));
        call.fmt = *static_cast<v4l2_format *>(p);
        break;
    case VIDIOC_REQBUFS:
        call.req = *static_cast<v4l2_requestbuffers *>(p);
        rc = Ioctl_Reqbufs(vo, static_cast<v4l2_requestbuffers *>(p));
        break;
    case VIDIOC_QBUF: {
        auto *b = static_cast<v4l2_buffer *>(p);
        call.buf = *b;
        // The plane array belongs to the caller and may be gone when the record is read, so the
        // pointer is cleared and plane 0 is kept by value.
        call.buf.m.planes = nullptr;
        if (b->m.planes != nullptr && b->length > 0) call.plane0 = b->m.planes[0];
        rc = Ioctl_Qbuf(vo, b);
        break;
    }
    case VIDIOC_DQBUF: {
        auto *b = static_cast<v4l2_buffer *>(p);
        rc = Ioctl_Dqbuf(vo, b);
        // Unsuccessful DQBUF calls are not recorded; a caller that polls an empty queue would
        // otherwise push the useful calls out of the bounded log.
        keep = rc == 0;
        call.buf = *b;
        call.buf.m.planes = nullptr;
        // Reads through b, since the pointer in call.buf has just been cleared. Success means
        // Ioctl_Dqbuf found the array present and at least one plane long.
        if (rc == 0) call.plane0 = b->m.planes[0];
        break;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
        rc = Ioctl_Stream(vo, static_cast<const u32 *>(p), request == VIDIOC_STREAMON);
        break;
    case VIDIOC_S_CTRL:
        call.ctrl = *static_cast<v4l2_control *>(p);
        rc = Ioctl_S_Ctrl(vo, static_cast<v4l2_control *>(p));
        break;
    case VIDIOC_SUBSCRIBE_EVENT:
    case VIDIOC_UNSUBSCRIBE_EVENT:
        call.sub = *static_cast<v4l2_event_subscription *>(p);
        rc = Ioctl_Subscribe(vo, static_cast<v4l2_event_subscription *>(p), request == VIDIOC_SUBSCRIBE_EVENT);
        break;
    case VIDIOC_DQEVENT:
        rc = Ioctl_Dqevent(vo, static_cast<v4l2_event *>(p));
        keep = rc == 0;
        break;
    default:
        rc = -ENOTTY;
        break;
    }
    call.result = rc;
    if (keep) Record(call);
    return rc;
}

s32 Video_Open(sim_open_t *of)
{
    static u64 serials = 0;
    auto *vo = new video_open;
    // The first open gets 1, and the counter is not reset by Sim_Video_Stop, so a take from before
    // a restart matches no later open.
    vo->serial = ++serials;
    vo->node = static_cast<video_node *>(of->nodeCtx);
    vo->of = of;
    of->priv = vo;
    State().opens.push_back(vo);
    return 0;
}

void Video_Close(sim_open_t *of)
{
    auto *vo = static_cast<video_open *>(of->priv);
    if (vo == nullptr) return;
    auto &opens = State().opens;
    // Unlisted before it is freed, because frames and events reach opens through this list.
    opens.erase(std::remove(opens.begin(), opens.end(), vo), opens.end());
    delete vo;
    of->priv = nullptr;
}

// Reports all that is ready, whatever the caller asked for: POLLPRI for events, POLLIN for
// finished buffers. The code that fills either list calls Sim_Open_Notify afterwards.
short Video_Poll(sim_open_t *of, short events)
{
    (void)events;
    auto *vo = static_cast<video_open *>(of->priv);
    short bits = 0;
    if (!vo->events.empty()) bits |= POLLPRI;
    if (!vo->done.empty()) bits |= POLLIN | POLLRDNORM;
    return bits;
}

const sim_node_ops_t k_videoOps = {
    .open = Video_Open,
    .close = Video_Close,
    .ioctl = Video_Ioctl,
    .poll = Video_Poll,
    .mmap = nullptr,
    .munmap = nullptr,
    .read = nullptr,
};

// A control id of the board: a number or a text such as "0xA004".
bool Ctrl_Id_Of(const cJSON *v, u32 *id)
{
    // The range test comes before the casts, as converting a double that does not fit is
    // undefined. The comparison with the truncated value refuses fractions: 108.5 becomes 108 and
    // no longer matches.
    if (cJSON_IsNumber(v) && v->valuedouble >= 0 && v->valuedouble <= 4294967295.0 &&
        v->valuedouble == static_cast<double>(static_cast<u64>(v->valuedouble))) {
        *id = static_cast<u32>(v->valuedouble);
        return true;
    }
    if (!cJSON_IsString(v) || v->valuestring == nullptr || *v->valuestring == '\0') return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 reads decimal and 0x forms, and a leading 0 as octal: "010" is 8. strtoull accepts a
    // minus sign and wraps the value, hence the test for '-' below.
    unsigned long long n = strtoull(v->valuestring, &end, 0);
    if (*end != '\0' || errno != 0 || n > 0xFFFFFFFFull || v->valuestring[0] == '-') return false;
    *id = static_cast<u32>(n);
    return true;
}

// A whole number in [0, max] of a JSON value, given as a number or a text ("0x33424752").
bool Word_Of(const cJSON *v, u32 *out) { return Ctrl_Id_Of(v, out); }

// "faults": "failIoctl": [{"node": "/dev/video1", "request": "VIDIOC_STREAMON", "nth": 1, "errno": 5}]:
// the nth call (from 1, default 1) of that request on that node fails with -errno (default EIO),
// once; the stream-on requests by name (VIDIOC_S_FMT, VIDIOC_REQBUFS, VIDIOC_STREAMON).
bool Read_Failed_Ioctls(const cJSON *faults, std::string *error)
{
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(faults, "failIoctl");
    if (list == nullptr) return true;
    if (!cJSON_IsArray(list)) {
        *error = "faults.failIoctl must be a list";
        return false;
    }
    static constexpr struct {
        const char *name;
        unsigned long request;
    } k_requests[] = {{"VIDIOC_S_FMT", VIDIOC_S_FMT}, {"VIDIOC_REQBUFS", VIDIOC_REQBUFS},
                      {"VIDIOC_STREAMON", VIDIOC_STREAMON}};
    u32 index = 0;
    for (const cJSON *e = list->child; e != nullptr; e = e->next, ++index) {
        const std::string where = "faults.failIoctl[" + std::to_string(index) + "]";
        if (!cJSON_IsObject(e)) {
            *error = where + " must be an object";
            return false;
        }
        // Unknown keys are an error, so a misspelt "nth" is reported instead of silently falling
        // back to 1.
        for (const cJSON *k = e->child; k != nullptr; k = k->next) {
            const std::string key = k->string != nullptr ? k->string : "";
            if (key != "node" && key != "request" && key != "nth" && key != "errno") {
                *error = where + ": unknown key \"" + key + "\"";
                return false;
            }
        }
        const cJSON *node = cJSON_GetObjectItemCaseSensitive(e, "node");
        const cJSON *req = cJSON_GetObjectItemCaseSensitive(e, "request");
        const cJSON *nth = cJSON_GetObjectItemCaseSensitive(e, "nth");
        const cJSON *err = cJSON_GetObjectItemCaseSensitive(e, "errno");
        if (!cJSON_IsString(node) || strncmp(node->valuestring, "/dev/", 5) != 0) {
            *error = where + ".node must be a device path such as \"/dev/video1\"";
            return false;
        }
        // Stays 0 when the name is missing, is not a string or is not in the table, which the next
        // test reports.
        unsigned long request = 0;
        for (const auto &r : k_requests)
            if (cJSON_IsString(req) && strcmp(req->valuestring, r.name) == 0) request = r.request;
        if (request == 0) {
            *error = where + ".request must be VIDIOC_S_FMT, VIDIOC_REQBUFS or VIDIOC_STREAMON";
            return false;
        }
        // A missing key keeps its default. Word_Of stores the number first and the range tests
        // after it look at the stored value, so their order within each condition matters.
        u32 n = 1, code = EIO;
        if ((nth != nullptr && (!Word_Of(nth, &n) || n == 0 || n > 1000000)) ||
            (err != nullptr && (!Word_Of(err, &code) || code == 0 || code > 4095))) {
            *error = where + ": nth must be 1 to 1000000 and errno 1 to 4095";
            return false;
        }
        Sim_Fault_Arm_Ioctl(node->valuestring, request, n, static_cast<s32>(code));
    }
    return true;
}

// "faults": "refuseControl" (a control id or a list of them) and "strayVideoNode" (true: a node of
// another driver is listed before the camera nodes).
bool Read_Faults(const sim_board_t *board, std::set<u32> *refused, bool *stray, std::string *error)
{
    // Both results are reset first, so a board without faults does not inherit those of an earlier
    // start.
    refused->clear();
    *stray = false;
    const cJSON *faults = board->faults.get();
    if (faults == nullptr) return true;
    const cJSON *r = cJSON_GetObjectItemCaseSensitive(faults, "refuseControl");
    if (r != nullptr) {
        bool ok = true;
        if (cJSON_IsArray(r)) {
            // Stops at the first bad entry, which fails the whole option. An empty list is valid
            // and refuses nothing.
            for (const cJSON *it = r->child; it != nullptr && ok; it = it->next) {
                u32 id;
                ok = Ctrl_Id_Of(it, &id);
                if (ok) refused->insert(id);
            }
        } else {
            u32 id;
            ok = Ctrl_Id_Of(r, &id);
            if (ok) refused->insert(id);
        }
        if (!ok) {
            *error = "faults.refuseControl must be a control id (number or text such as \"0xA004\") or a list of them";
            return false;
        }
    }
    if (!Read_Failed_Ioctls(faults, error)) return false;
    const cJSON *st = cJSON_GetObjectItemCaseSensitive(faults, "strayVideoNode");
    if (st != nullptr) {
        if (!cJSON_IsBool(st)) {
            *error = "faults.strayVideoNode must be true or false";
            return false;
        }
        *stray = cJSON_IsTrue(st);
    }
    return true;
}

constexpr u32 k_daemonDelayMaxMs = 3600000;  // an hour

// "isp": "daemonEvents": [{"delayMs": 100, "id": 108, "words": [0, 1280, 720, "0x33424752", 30]}, ...]:
// each posted on the camera node whose open first subscribed its id, delayMs after that
// subscription, in list order; "words" are the payload's 32-bit words from byte 0 (at most 16).
bool Read_Daemon_Events(const sim_board_t *board, std::vector<daemon_event> *out, std::string *error)
{
    out->clear();
    const cJSON *isp = board->isp.get();
    const cJSON *list = isp != nullptr ? cJSON_GetObjectItemCaseSensitive(isp, "daemonEvents") : nullptr;
    if (list == nullptr) return true;
    if (!cJSON_IsArray(list)) {
        *error = "isp.daemonEvents must be a list";
        return false;
    }
    u32 index = 0;
    for (const cJSON *e = list->child; e != nullptr; e = e->next, ++index) {
        std::string where = "isp.daemonEvents[" + std::to_string(index) + "]";
        if (!cJSON_IsObject(e)) {
            *error = where + " must be an object";
            return false;
        }
        daemon_event ev;
        const cJSON *delay = cJSON_GetObjectItemCaseSensitive(e, "delayMs");
        const cJSON *id = cJSON_GetObjectItemCaseSensitive(e, "id");
        const cJSON *words = cJSON_GetObjectItemCaseSensitive(e, "words");
        // Without the key the delay stays 0 and the event is due as soon as its id is subscribed.
        if (delay != nullptr && (!Word_Of(delay, &ev.delayMs) || ev.delayMs > k_daemonDelayMaxMs)) {
            *error = where + ".delayMs must be a whole number of milliseconds up to 3600000";
            return false;
        }
        if (id == nullptr || !Word_Of(id, &ev.id) || ev.id < ISP_DAEMON_EVENT_FIRST || ev.id > ISP_DAEMON_EVENT_LAST) {
            *error = where + ".id must be a daemon event id from 100 to 109";
            return false;
        }
        if (words != nullptr) {
            // Starts as zeros, so words not given are 0: a list of 5 fills bytes 0 to 19 and
            // leaves the rest clear.
            u32 w[ISP_EVENT_PAYLOAD_SIZE / 4] = {};
            u32 n = 0;
            bool ok = cJSON_IsArray(words);
            // The index is tested before Word_Of writes to w[n]. A 17th word arrives with n at 16,
            // which ends the loop with ok false and nothing written past the array.
            for (const cJSON *it = ok ? words->child : nullptr; it != nullptr && ok; it = it->next, ++n)
                ok = n < ISP_EVENT_PAYLOAD_SIZE / 4 && Word_Of(it, &w[n]);
            if (!ok) {
                *error = where + ".words must be a list of at most 16 32-bit words";
                return false;
            }
            memcpy(&ev.payload, w, sizeof ev.payload);
        }
        out->push_back(ev);
    }
    return true;
}

// Posts the board's daemon events, each after its delay from the first subscription of its id.
void Daemon_Event_Thread(void)
{
    pthread_setname_np(pthread_self(), "sim_daemon");
    video_state &s = State();
    std::unique_lock<std::recursive_mutex> lock(Sim_Mutex());
    // Strictly one after another: an event whose id nobody has subscribed holds back all later
    // ones, and one already overdue is posted at once. Two ids subscribed at the same moment with
    // delays of 500 and 100 ms, in that order, both go out at about 500 ms.
    for (size_t i = 0; i < s.daemonEvents.size() && !s.daemonStop; ++i) {
        const daemon_event ev = s.daemonEvents[i];
        s.daemonCv.wait(lock, [&] { return s.daemonStop || s.daemonSubs.count(ev.id) != 0; });
        if (s.daemonStop) break;
        const daemon_sub sub = s.daemonSubs[ev.id];
        auto due = sub.at + std::chrono::milliseconds(ev.delayMs);
        // The predicate looks at the stop flag alone, so the wake-up from another subscription
        // does not cut the delay short. It returns either at the due time or on a stop.
        s.daemonCv.wait_until(lock, due, [&] { return s.daemonStop; });
        if (s.daemonStop) break;
        // A stop may be requested while the lock is free. The loop condition sees it after
        // relocking, and Sim_Video_Stop keeps the state until daemonRunning is false.
        lock.unlock();
        Sim_Video_Post_Event(sub.camera, ev.id, &ev.payload, sizeof ev.payload);
        lock.lock();
    }
    // The thread's last change to the state, made under the lock; Sim_Video_Stop waits for it
    // before it clears the lists.
    s.daemonRunning = false;
    s.daemonCv.notify_all();
}

// Reads the "isp" options of the board; false (message in *error) for a bad value.
bool Read_Options(const sim_board_t *board, u32 *videoNodes, bool *controlOnly, std::string *error)
{
    *videoNodes = SIM_VIDEO_CAMERA_NUM;
    *controlOnly = false;
    const cJSON *isp = board->isp.get();
    if (isp == nullptr) return true;
    const cJSON *n = cJSON_GetObjectItemCaseSensitive(isp, "videoNodes");
    if (n != nullptr) {
        // Range first, then the cast to int, as in Ctrl_Id_Of: 2.5 is refused because it differs
        // from 2. Zero is allowed and gives a board without camera nodes.
        if (!cJSON_IsNumber(n) || n->valuedouble < 0 || n->valuedouble > SIM_VIDEO_CAMERA_NUM ||
            n->valuedouble != static_cast<double>(static_cast<int>(n->valuedouble))) {
            *error = "isp.videoNodes must be a whole number from 0 to 16";
            return false;
        }
        *videoNodes = static_cast<u32>(n->valueint);
    }
    const cJSON *c = cJSON_GetObjectItemCaseSensitive(isp, "controlOnly");
    if (c != nullptr) {
        if (!cJSON_IsBool(c)) {
            *error = "isp.controlOnly must be true or false";
            return false;
        }
        *controlOnly = cJSON_IsTrue(c);
    }
    return true;
}

// Takes ownership of the node. The registry gets the raw pointer as context, which stays valid
// because moving the unique_ptr into the state does not move the object. If registration fails,
// the node is freed on return.
s32 Register_Node(std::unique_ptr<video_node> node)
{
    s32 rc = Sim_Node_Register(node->path.c_str(), &k_videoOps, node.get());
    if (rc < 0) return rc;
    // The configuration and stray nodes have negative numbers and get no camera assigned; the cast
    // would make them huge.
    if (node->camera >= 0) Sim_Node_Set_Camera(node->path.c_str(), static_cast<u32>(node->camera));
    State().nodes.push_back(std::move(node));
    return 0;
}

// Reads the monotonic clock once and fills whichever form is asked for; either pointer may be
// null. Microseconds are cut, not rounded: 1999 ns gives 1. DQBUF flags its timestamps as
// monotonic, so this clock has to match.
void Now(struct timeval *tv, struct timespec *ts)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (ts) *ts = now;
    if (tv) {
        tv->tv_sec = now.tv_sec;
        tv->tv_usec = now.tv_nsec / 1000;
    }
}

}  // namespace

s32 Sim_Video_Start(const sim_board_t *board)
{
    u32 videoNodes;
    bool controlOnly;
    std::string error;
    // The board's options are read before the first registration, so a bad value is refused while
    // no video node exists yet.
    if (!Read_Options(board, &videoNodes, &controlOnly, &error)) {
        Sim_Print("board %s: %s", board->source.c_str(), error.c_str());
        return -EINVAL;
    }
    video_state &s = State();
    bool stray;
    if (!Read_Faults(board, &s.refusedCtrls, &stray, &error) || !Read_Daemon_Events(board, &s.daemonEvents, &error)) {
        Sim_Print("board %s: %s", board->source.c_str(), error.c_str());
        return -EINVAL;
    }
    if (stray) {
        // Sorts before /dev/video0 in the /dev listing.
        auto node = std::make_unique<video_node>();
        node->path = "/dev/video-stray";
        node->camera = -2;
        node->foreign = true;
        node->controlOnly = true;
        node->card = "USB camera";
        node->busInfo = "usb-0000:00:14.0-1";
        s32 rc = Register_Node(std::move(node));
        if (rc < 0) return rc;
    }
    char text[64];
    for (u32 i = 0; i < videoNodes; ++i) {
        auto node = std::make_unique<video_node>();
        node->path = "/dev/video" + std::to_string(i);
        node->camera = static_cast<s32>(i);
        node->controlOnly = controlOnly;
        snprintf(text, sizeof text, controlOnly ? "selvo_v4l2 camera %u" : "selvo isp camera %u", i);
        node->card = text;
        snprintf(text, sizeof text, ISP_BUS_INFO_VIDEO_FMT, static_cast<int>(i));
        node->busInfo = text;
        // Camera nodes accept just the daemon ids and the configuration node just the interrupt
        // ids; Ioctl_Subscribe refuses an id outside the node's set.
        for (u32 id = ISP_DAEMON_EVENT_FIRST; id <= ISP_DAEMON_EVENT_LAST; ++id) node->eventIds.insert(id);
        s32 rc = Register_Node(std::move(node));
        if (rc < 0) return rc;
    }
    auto config = std::make_unique<video_node>();
    // Takes the number after the last camera: /dev/video4 with four cameras, /dev/video0 with
    // none.
    config->path = "/dev/video" + std::to_string(videoNodes);
    config->camera = -1;
    config->controlOnly = true;
    config->card = "selvo_v4l2_config";
    config->busInfo = ISP_BUS_INFO_CONFIG;
    config->eventIds = {ISP_EVENT_ID_IRQ, ISP_EVENT_ID_IRQ_ERROR, ISP_EVENT_ID_IRQ_EXT};
    s32 rc = Register_Node(std::move(config));
    if (rc == 0 && !s.daemonEvents.empty()) {
        // Both flags are set before the thread exists. If the thread set daemonRunning itself, a
        // stop right after the start could find it false and clear the state under a thread about
        // to run.
        s.daemonStop = false;
        s.daemonRunning = true;
        std::thread(Daemon_Event_Thread).detach();
    }
    return rc;
}

void Sim_Video_Stop(void)
{
    std::unique_lock<std::recursive_mutex> lock(Sim_Mutex());
    video_state &s = State();
    s.daemonStop = true;
    s.daemonCv.notify_all();
    // Gives up the lock while waiting, so the thread can take it and finish; with no thread
    // running it returns at once. The caller must not already hold Sim_Mutex: the wait releases a
    // single level of the recursive lock, and the thread would stay blocked.
    s.daemonCv.wait(lock, [&] { return !s.daemonRunning; });
    s.daemonEvents.clear();
    s.daemonSubs.clear();
    s.refusedCtrls.clear();
    for (video_open *vo : s.opens) delete vo;
    s.opens.clear();
    s.nodes.clear();
    s.calls.clear();
    s.ctrls.clear();
}

// ---- Events ----

u32 Sim_Video_Post_Event(s32 camera, u32 id, const void *data, size_t len)
{
    sim_lock_guard_t lock(Sim_Mutex());
    video_node *node = Node_Of_Camera(camera);
    if (node == nullptr) return 0;
    v4l2_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = ISP_EVENT_TYPE_CTRL;
    ev.id = id;
    // Data longer than the event's payload is cut; after shorter data the rest stays zero from the
    // memset.
    if (data != nullptr) memcpy(ev.u.data, data, std::min(len, sizeof ev.u.data));
    Now(nullptr, &ev.timestamp);
    u32 reached = 0;
    for (video_open *vo : State().opens) {
        if (vo->node != node || vo->subs.count(id) == 0) continue;
        // A full queue gives up its oldest event to make room for the new one. The message is
        // printed for the first overflow of an open only, while the counter goes on.
        if (vo->events.size() >= SIM_VIDEO_EVENT_FIFO) {
            vo->events.pop_front();
            if (vo->overflows++ == 0)
                Sim_Print("video: %s (fd %d) event queue full: oldest events dropped", vo->of->path, vo->of->fd);
        }
        // Numbered separately for each open and also for events that are dropped later, so a
        // reader sees the loss as a gap: when event 0 is pushed out unread, the first one
        // delivered has sequence 1.
        ev.sequence = vo->evSeq++;
        vo->events.push_back(ev);
        Sim_Open_Notify(vo->of);
        ++reached;
    }
    return reached;
}

sim_irq_event_t &sim_irq_event_t::Sof(u32 sofId, u32 frame)
{
    // These setters add their bit to the status, so several can be chained into one interrupt.
    // Fields they share hold the last value set: Sol, Rcd, Dgr and Vout all write solId and
    // solFrameCnt.
    data.status |= ISP_IRQ_SOF;
    data.sofId = sofId;
    data.sofFrameCnt = frame;
    return *this;
}

sim_irq_event_t &sim_irq_event_t::Sol(u32 solContext, u32 frame, u32 nxtSolContext, u32 nxtFrame)
{
    data.status |= ISP_IRQ_SOL;
    solId = solContext;
    data.solFrameCnt = frame;
    nxtSolId = nxtSolContext;
    data.nxtSolFrameCnt = nxtFrame;
    return *this;
}

sim_irq_event_t &sim_irq_event_t::Aaa(u32 aaaContext, u32 frame)
{
    data.status |= ISP_IRQ_STATS_DONE;
    aaaId = aaaContext;
    data.aaaFrameCnt = frame;
    return *this;
}

sim_irq_event_t &sim_irq_event_t::Rcd(u32 solContext, u32 frame)
{
    data.status |= ISP_IRQ_RCD;
    solId = solContext;
    data.solFrameCnt = frame;
    return *this;
}

sim_irq_event_t &sim_irq_event_t::Dgr(u32 solContext, u32 frame)
{
    data.status |= ISP_IRQ_DGR;
    solId = solContext;
    data.solFrameCnt = frame;
    return *this;
}

bool sim_irq_event_t::Vout(u32 port, u32 solContext, u32 frame)
{
    // A port without a done bit leaves the event untouched and returns false, which is why this
    // setter returns a bool and cannot be chained.
    u32 bit = Isp_Irq_Vout_Done_Bit(port);
    if (bit == 0) return false;
    data.status |= bit;
    solId = solContext;
    data.solFrameCnt = frame;
    return true;
}

sim_irq_event_t &sim_irq_event_t::Bits(u32 status)
{
    data.status |= status;
    return *this;
}

sim_irq_event_t &sim_irq_event_t::Error(u32 overview, u32 b0, u32 b4, u32 b8, u32 bc, u32 sofId, u32 frame)
{
    id = ISP_EVENT_ID_IRQ_ERROR;
    // Assigned, not added: the overview word replaces status bits set earlier, and the event goes
    // out under the error id.
    data.status = overview;
    data.errDetail[0] = b0;
    data.errDetail[1] = b4;
    data.errDetail[2] = b8;
    data.errDetail[3] = bc;
    data.sofId = sofId;
    data.sofFrameCnt = frame;
    return *this;
}

sim_irq_event_t &sim_irq_event_t::Build()
{
    // The context ids are packed last, since the setters may fill them in any order. An id changed
    // after this needs another Build to reach packedIds.
    data.valid = 1;
    data.packedIds = Isp_Irq_Pack_Ids(solId, nxtSolId, aaaId);
    return *this;
}

u32 Sim_Video_Post_Irq(const sim_irq_event_t &event)
{
    // Works on a copy, so the caller's event stays as it was and can be changed and posted again.
    // The -1 below addresses the configuration node.
    sim_irq_event_t ev = event;
    ev.Build();
    return Sim_Video_Post_Event(-1, ev.id, &ev.data, sizeof ev.data);
}

// ---- Buffers ----

s32 Sim_Video_Complete_Buffer(u32 camera, u32 outPort, u32 frame)
{
    // Held across both steps, which lock the recursive mutex again, so no stream-off can come
    // between take and finish. The result is the buffer index, or a negative errno from either
    // step.
    sim_lock_guard_t lock(Sim_Mutex());
    sim_video_take_t t;
    const s32 rc = Sim_Video_Take_Buffer(camera, outPort, &t);
    return rc != 0 ? rc : Sim_Video_Finish_Buffer(t, frame, true);
}

namespace {

// The open whose buffer the next frame of (camera, port) goes into: a streaming open of the port
// with a queued buffer, else one without (its spare, or nothing).
video_open *Output_Open(u32 camera, u32 outPort)
{
    // The range is tested before the cast: 0xFFFFFFFF would turn into -1 and find the
    // configuration node.
    video_node *node = camera < SIM_VIDEO_CAMERA_NUM ? Node_Of_Camera(static_cast<s32>(camera)) : nullptr;
    if (node == nullptr || node->controlOnly) return nullptr;
    video_open *target = nullptr;
    for (video_open *vo : State().opens) {
        if (vo->node != node || !vo->streaming || !vo->fmtSet || vo->fmt.field != outPort) continue;
        // The first match is kept unless its queue is empty and a later one has a buffer. With
        // opens A (empty), B (2 queued) and C (1 queued), B replaces A and C does not replace B.
        if (target == nullptr || (target->queued.empty() && !vo->queued.empty())) target = vo;
    }
    return target;
}

void Fill_Take(const video_open *target, const queued_buf &q, bool spare, u32 camera, u32 outPort, sim_video_take_t *t)
{
    t->camera = camera;
    t->port = outPort;
    // Serial and generation are stored instead of a pointer, since the open may be closed while
    // the frame is drawn.
    t->open = target->serial;
    t->streamGen = target->streamGen;
    t->spare = spare;
    t->fmt = target->fmt;
    t->index = q.index;
    t->userptr = q.userptr;
    t->length = q.length;
    t->bytesused = q.bytesused;
    t->planes = q.planes;
    t->len = q.length != 0 ? q.length : q.bytesused;
}

}  // namespace

// Makes the same choice as Sim_Video_Take_Buffer but removes nothing and counts no drop. The
// answer holds only while the queues stay unchanged, so a later take may return another buffer.
s32 Sim_Video_Peek_Buffer(u32 camera, u32 outPort, sim_video_take_t *t)
{
    sim_lock_guard_t lock(Sim_Mutex());
    const video_open *target = Output_Open(camera, outPort);
    if (target == nullptr) return -ENOENT;
    const bool spare = target->queued.empty();
    if (spare && !target->spare) return -ENOSPC;
    Fill_Take(target, spare ? *target->spare : target->queued.front(), spare, camera, outPort, t);
    return 0;
}

s32 Sim_Video_Take_Buffer(u32 camera, u32 outPort, sim_video_take_t *t)
{
    sim_lock_guard_t lock(Sim_Mutex());
    video_open *target = Output_Open(camera, outPort);
    if (target == nullptr) return -ENOENT;
    const bool spare = target->queued.empty();
    if (spare && !target->spare) {
        target->drops++;
        return -ENOSPC;
    }
    Fill_Take(target, spare ? *target->spare : target->queued.front(), spare, camera, outPort, t);
    // A queued buffer leaves the list at once, so the next take gets the following one even while
    // this is still being drawn. The spare is left in place.
    if (!spare) target->queued.pop_front();
    return 0;
}

s32 Sim_Video_Finish_Buffer(const sim_video_take_t &t, u32 frame, bool written)
{
    sim_lock_guard_t lock(Sim_Mutex());
    video_open *target = nullptr;
    for (video_open *vo : State().opens)
        if (vo->serial == t.open) target = vo;
    // Stopped (or closed) while the frame was drawn: the stop gave the buffer back already.
    if (target == nullptr || !target->streaming || target->streamGen != t.streamGen) return -ENOENT;
    const queued_buf q{t.index, t.userptr, t.length, t.bytesused, t.planes};
    if (!written) {
        // An unwritten buffer returns to the front, so the next take gets it before those queued
        // later. A spare never left its place.
        if (!t.spare) target->queued.push_front(q);
        return -ENODATA;
    }
    SIM_DMA_WRITES_BEGIN();
    // Stamps the frame number over the first 4 bytes of the buffer, or fewer if it is smaller: a
    // len of 2 writes 2 bytes.
    const s32 wrc = Sim_Mem_Write(SIM_MEM_SPACE_PHYS, q.userptr, &frame, std::min<u64>(t.len, sizeof frame));
    SIM_DMA_WRITES_END();
    if (wrc != 0) {
        Sim_Print("video: %s buffer %u at 0x%lx is no longer simulated memory: dropped", target->of->path, q.index,
                  q.userptr);
        // A spare with a dead address has to be forgotten, or later frames would keep choosing it.
        // A queued buffer is already off its list.
        if (t.spare) target->spare.reset();
        return -EFAULT;
    }
    // A frame in the spare is written but not delivered: it counts as a drop, never reaches the
    // done list, and the spare remains for the next frame.
    if (t.spare) {
        target->drops++;
        return -ENOBUFS;
    }
    done_buf d;
    d.b = q;
    d.frame = frame;
    Now(&d.ts, nullptr);
    target->done.push_back(d);
    Sim_Open_Notify(target->of);
    return static_cast<s32>(q.index);
}

bool Sim_Video_Camera_Streaming(u32 camera)
{
    sim_lock_guard_t lock(Sim_Mutex());
    video_node *node = camera < SIM_VIDEO_CAMERA_NUM ? Node_Of_Camera(static_cast<s32>(camera)) : nullptr;
    return node != nullptr && Node_Streaming(node);
}

u32 Sim_Video_Camera_Stream_Ons(u32 camera)
{
    sim_lock_guard_t lock(Sim_Mutex());
    video_node *node = camera < SIM_VIDEO_CAMERA_NUM ? Node_Of_Camera(static_cast<s32>(camera)) : nullptr;
    return node != nullptr ? node->streamOns : 0u;
}

std::vector<u32> Sim_Video_Streaming_Ports(u32 camera)
{
    sim_lock_guard_t lock(Sim_Mutex());
    // The set merges opens on the same port and sorts the result: ports 3, 1 and 3 come out as 1,
    // 3. It stays empty for a control-only node, even while its camera streams by control.
    std::set<u32> ports;
    video_node *node = camera < SIM_VIDEO_CAMERA_NUM ? Node_Of_Camera(static_cast<s32>(camera)) : nullptr;
    if (node != nullptr && !node->controlOnly) {
        // The field is copied: the format record is packed, and insert would bind a reference to it.
        for (video_open *vo : State().opens)
            if (vo->node == node && vo->streaming && vo->fmtSet) ports.insert(u32{vo->fmt.field});
    }
    return std::vector<u32>(ports.begin(), ports.end());
}

// ---- Inspection ----

std::vector<sim_video_dq_stamp_t> Sim_Test_Video_Dq_Stamps(u32 camera)
{
    sim_lock_guard_t lock(Sim_Mutex());
    video_node *node = camera < SIM_VIDEO_CAMERA_NUM ? Node_Of_Camera(static_cast<s32>(camera)) : nullptr;
    if (node == nullptr) return {};
    return std::vector<sim_video_dq_stamp_t>(node->dqStamps.begin(), node->dqStamps.end());
}

std::vector<sim_video_open_info_t> Sim_Test_Video_Opens(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    std::vector<sim_video_open_info_t> out;
    for (video_open *vo : State().opens) {
        sim_video_open_info_t info{};
        info.fd = vo->of->fd;
        info.camera = vo->node->camera;
        info.path = vo->node->path;
        info.fmtSet = vo->fmtSet;
        info.fmt = vo->fmt;
        info.reqCount = vo->reqCount;
        for (const auto &q : vo->queued) info.queued.push_back(q.index);
        info.done = static_cast<u32>(vo->done.size());
        info.spare = vo->spare.has_value();
        // 0 is also a valid index, so this means something only when info.spare is true.
        info.spareIndex = vo->spare ? vo->spare->index : 0;
        info.streaming = vo->streaming;
        info.subscribed.assign(vo->subs.begin(), vo->subs.end());
        info.eventsPending = static_cast<u32>(vo->events.size());
        info.eventOverflows = vo->overflows;
        info.drops = vo->drops;
        out.push_back(std::move(info));
    }
    // The list is in order of opening, while a closed descriptor number can be reused, so sorting
    // gives callers a predictable order.
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.fd < b.fd; });
    return out;
}

std::vector<sim_video_call_t> Sim_Test_Video_Calls(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    const auto &c = State().calls;
    return std::vector<sim_video_call_t>(c.begin(), c.end());
}

void Sim_Test_Video_Calls_Clear(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    State().calls.clear();
}

std::vector<sim_video_ctrl_t> Sim_Test_Video_Controls(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    return State().ctrls;
}

u32 Sim_Test_Video_Daemon_Event(s32 camera, u32 id, const isp_daemon_payload_t &payload)
{
    // Keeps daemon events off the configuration and stray nodes, whose negative numbers
    // Sim_Video_Post_Event would accept.
    if (camera < 0) return 0;
    return Sim_Video_Post_Event(camera, id, &payload, sizeof payload);
}

std::string Sim_Test_Video_Path(s32 camera)
{
    sim_lock_guard_t lock(Sim_Mutex());
    // Has to precede the lookup, because the nodes exist only after Sim_Video_Start has registered
    // them. An unknown camera gives an empty text; -1 gives the configuration node's path.
    Sim_Ensure_Started();
    video_node *node = Node_Of_Camera(camera);
    return node != nullptr ? node->path : std::string();
}
