#pragma once
// The simulated ISP driver's video nodes: /dev/videoN for cameras 0 to 15 and the configuration
// node "platform:selvo_v4l2_config" (the last /dev/videoN), each open with its own state:
//   - VIDIOC_QUERYCAP: driver "selvo_isp_v4l2", bus information as the video-node layer forms it,
//     card name containing "v4l2" only for control-only nodes (and the configuration node);
//   - camera nodes: S_FMT/G_FMT (multi-planar capture, field = ISP output port), REQBUFS (user
//     pointers, count 0 frees), QBUF (user pointer = physical address of simulated memory; the
//     request-descriptor word 1 marks the driver's spare buffer), non-blocking DQBUF (EAGAIN),
//     STREAMON/STREAMOFF (off drops the queue);
//   - VIDIOC_S_CTRL 0xA001 and 0xA003 recorded on every node, and the daemon's controls 0xA002,
//     0xA004, 0xA005, 0xA006 on the camera nodes; other controls EINVAL;
//   - events: SUBSCRIBE/UNSUBSCRIBE of control events (type 3) with the node's ids (the
//     configuration node 1, 2, 3; camera nodes the daemon ids 100 to 109), a bounded FIFO per
//     open whose overflow drops the oldest event and is counted, non-blocking DQEVENT (ENOENT);
//     poll: POLLPRI for events, POLLIN for finished buffers.
// Board options ("isp" object): "videoNodes": 0..16 camera nodes (default 16), "controlOnly":
// true makes every camera node control-only, "daemonEvents": a list of daemon events the driver
// posts, each {"delayMs": d, "id": 100..109, "words": [up to 16 payload words, numbers or texts
// such as "0x33424752"]}: in list order, each d milliseconds after the first subscription of its
// id on a camera node, to that node.
// Fault options ("faults" object): "refuseControl": a control id (number or text such as
// "0xA004") or a list of them, refused with EIO; "strayVideoNode": true lists a node of another
// driver (/dev/video-stray, bus "usb-0000:00:14.0-1", capability query only) before the camera
// nodes.
//
// Model side: other device models (the frame engine) post events and complete buffers through
// the functions below; each takes the simulation's lock itself.
#include <linux/videodev2.h>

#include <string>
#include <vector>

#include "isp_uapi.h"
#include "os_types.h"

constexpr u32 SIM_VIDEO_CAMERA_NUM = 16;
constexpr size_t SIM_VIDEO_EVENT_FIFO = 1024;  // events one open holds before the oldest is dropped
constexpr u32 SIM_VIDEO_MAX_BUFFERS = VIDEO_MAX_FRAME;

// ---- Events ----

// Queues a control event (type 3) with the 64-byte data to every open of the camera's node (-1:
// the configuration node) that subscribed the id. Returns the number of opens it reached.
u32 Sim_Video_Post_Event(s32 camera, u32 id, const void *data, size_t len);

// Builds one interrupt event. The ids and counters go where the interrupt decoding reads them;
// several status bits may share one event. An error event (id 2) carries the error registers.
struct sim_irq_event_t {
    u32 id = ISP_EVENT_ID_IRQ;
    isp_irq_payload_t data{};
    u32 solId = 0, nxtSolId = 0, aaaId = 0;  // packed into data.packedIds by Build

    // Start of frame: sofId is the hardware context (or VIN channel), frame its counter.
    sim_irq_event_t &Sof(u32 sofId, u32 frame);
    // Start of line; nxtSolId/nxtFrame name the next context in multi-context operation.
    sim_irq_event_t &Sol(u32 solContext, u32 frame, u32 nxtSolContext = 0, u32 nxtFrame = 0);
    // 3A statistics done of the context, with the 3A frame counter.
    sim_irq_event_t &Aaa(u32 aaaContext, u32 frame);
    // End of line (register configuration done) and DGR: the start-of-line context and counter.
    sim_irq_event_t &Rcd(u32 solContext, u32 frame);
    sim_irq_event_t &Dgr(u32 solContext, u32 frame);
    // Output port done (VOUT0 to 3, 5, 7); false for a port without a done bit (event unchanged).
    bool Vout(u32 port, u32 solContext, u32 frame);
    // Any other status bits (VIN raw done, IFBC done, special messages).
    sim_irq_event_t &Bits(u32 status);
    // An error event: the overview register and the four detail registers (0x83C000B0..BC).
    sim_irq_event_t &Error(u32 overview, u32 b0, u32 b4, u32 b8, u32 bc, u32 sofId = 0, u32 frame = 0);
    // The finished event: valid word set, ids packed.
    sim_irq_event_t &Build();
};

// Posts an interrupt event on the configuration node (Build() is applied). Returns the number of
// opens it reached.
u32 Sim_Video_Post_Irq(const sim_irq_event_t &event);

// ---- Buffers ----

// Completes the oldest queued buffer of (camera, output port) on a streaming open: writes frame
// (u32, little-endian) into its first bytes and makes it dequeueable with sequence = frame.
// Returns the buffer index; -ENOBUFS when only the spare buffer was there (it took the frame, a
// drop is counted); -ENOSPC when no buffer at all (a drop is counted); -ENOENT when no open of
// that camera streams that port; -EFAULT when the buffer's memory is gone (the buffer is dropped
// from the queue, with a message).
s32 Sim_Video_Complete_Buffer(u32 camera, u32 outPort, u32 frame);
// The same in two steps: Take picks the buffer (0; or -ENOSPC, -ENOENT as above) and takes it
// off the queue; the caller draws into it (host memory of the buffer's whole length, the open's
// format); Finish completes it as above, or with written false (the ISP wrote nothing into it)
// puts it back at the queue's front as it was (-ENODATA). A stream stopped or closed in between has given
// the buffer back: Finish returns -ENOENT and completes nothing. Peek tells what Take would pick
// now (the format and length to draw a frame ahead for), takes nothing and counts no drop.
typedef struct sim_video_take_t {
    u32 camera = 0, port = 0;
    u64 open = 0;  // the open's serial
    u32 streamGen = 0;
    bool spare = false;
    u32 index = 0;
    u64 userptr = 0;
    u32 length = 0, bytesused = 0, planes = 1;
    u32 len = 0;  // bytes to draw: the buffer's length
    v4l2_pix_format_mplane fmt{};
} sim_video_take_t;
s32 Sim_Video_Take_Buffer(u32 camera, u32 outPort, sim_video_take_t *t);
s32 Sim_Video_Peek_Buffer(u32 camera, u32 outPort, sim_video_take_t *t);
s32 Sim_Video_Finish_Buffer(const sim_video_take_t &t, u32 frame, bool written);

// True while the camera streams: one of its opens streams (VIDIOC_STREAMON), or its node got
// control 0xA001 = 1 with no 0xA003 = 1 since.
bool Sim_Video_Camera_Streaming(u32 camera);
// How many times the camera started streaming (a stop and a new start between two looks at
// Sim_Video_Camera_Streaming show here).
u32 Sim_Video_Camera_Stream_Ons(u32 camera);
// The output ports (format field) of the camera's streaming opens, each once, ascending.
std::vector<u32> Sim_Video_Streaming_Ports(u32 camera);

// ---- Inspection ----

typedef struct sim_video_open_info_t {
    s32 fd;
    s32 camera;  // -1: the configuration node
    std::string path;
    bool fmtSet;
    v4l2_pix_format_mplane fmt;  // as set by S_FMT
    u32 reqCount;                // REQBUFS count (0: no buffers)
    std::vector<u32> queued;     // queued indices, oldest first (the spare not included)
    u32 done;                    // finished buffers waiting for DQBUF
    bool spare;                  // the driver holds a spare buffer
    u32 spareIndex;
    bool streaming;
    std::vector<u32> subscribed;  // control-event ids subscribed
    u32 eventsPending;
    u64 eventOverflows;  // events dropped because the FIFO was full
    u64 drops;           // frames that found no buffer but the spare (or none)
} sim_video_open_info_t;

// One request as the video model saw it (failed DQBUF/DQEVENT polls are not kept). The argument
// record is copied; plane 0 of a buffer is in plane0 (buf.m.planes is cleared).
typedef struct sim_video_call_t {
    s32 fd;
    s32 camera;
    unsigned long request;
    s32 result;
    v4l2_format fmt;            // S_FMT / G_FMT
    v4l2_requestbuffers req;    // REQBUFS
    v4l2_buffer buf;            // QBUF / DQBUF
    v4l2_plane plane0;
    v4l2_control ctrl;          // S_CTRL
    v4l2_event_subscription sub;  // SUBSCRIBE / UNSUBSCRIBE
} sim_video_call_t;

typedef struct sim_video_ctrl_t {
    s32 camera;
    s32 fd;
    u32 id;
    s32 value;
} sim_video_ctrl_t;

std::vector<sim_video_open_info_t> Sim_Test_Video_Opens(void);
std::vector<sim_video_call_t> Sim_Test_Video_Calls(void);
// The stamps (first four bytes as the driver wrote them, = sequence) of the buffers dequeued from
// a camera's node, in DQBUF order, with their output port; the newest 65536 are kept.
typedef struct sim_video_dq_stamp_t {
    u32 port;
    u32 stamp;
} sim_video_dq_stamp_t;
std::vector<sim_video_dq_stamp_t> Sim_Test_Video_Dq_Stamps(u32 camera);
void Sim_Test_Video_Calls_Clear(void);
std::vector<sim_video_ctrl_t> Sim_Test_Video_Controls(void);
// Posts a daemon event (type 3, the id, the 64-byte payload) to the opens of a camera's node
// that subscribed the id. Returns the number of opens it reached.
u32 Sim_Test_Video_Daemon_Event(s32 camera, u32 id, const isp_daemon_payload_t &payload);
// The /dev path of a camera's node (-1: the configuration node); "" when the board has none.
std::string Sim_Test_Video_Path(s32 camera);
