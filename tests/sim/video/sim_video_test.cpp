// The simulated video nodes: discovery by bus information, per-open formats and user-pointer
// queues, the driver's spare buffer, controls, control events with their bounded FIFO, and the
// test interface that posts interrupts and completes buffers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "isp_uapi.h"
#include "mem/sim_mem.h"
#include "sim_test.h"
#include "sim_video.h"
#include "sys_dev.h"

namespace {

// Drives the simulated video nodes through the same Sys_Dev calls a client would make, then
// compares the return codes with the state reported by the Sim_Test and Sim_Video functions. Small
// helpers each fill one V4L2 structure and issue one ioctl, so a test reads as a sequence of
// calls. Frames follow a fixed path: set a format, request buffers, queue memory, stream on,
// complete a buffer from the simulation side, dequeue it. Events take a shorter one: subscribe,
// post, dequeue. Format, queue, subscriptions and pending events belong to an open descriptor,
// while the stream-on count belongs to the camera.
constexpr u32 k_type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;

// A descriptor closed at the end of the scope.
struct fd_guard {
    // May hold a negative error code from a failed open; the destructor closes only descriptors of
    // zero or more.
    s32 fd;
    explicit fd_guard(s32 f) : fd(f) {}
    ~fd_guard()
    {
        if (fd >= 0) Sys_Dev_Close(fd);
    }
    // A copy would close the same descriptor a second time, so ownership stays with one guard.
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;
};

// Camera -1 selects the configuration node. A camera without a node has an empty path and gives
// -ENOENT without an open being tried. The non-blocking flag matters to the tests that expect
// -EAGAIN from an empty queue instead of a wait.
s32 Open_Camera(s32 camera)
{
    std::string path = Sim_Test_Video_Path(camera);
    if (path.empty()) return -ENOENT;
    return Sys_Dev_Open(path.c_str(), O_RDWR | O_NONBLOCK);
}

// A CMA buffer of the simulated ISP memory device, freed at the end of the scope.
struct cma_buf {
    s32 memFd = -1;
    // A physical address of zero means that nothing is allocated; the destructor relies on this.
    cma_memb_t rec{};
    explicit cma_buf(u32 size, const char *name = "vtest")
    {
        memFd = Sys_Dev_Open(ISP_MEM_DEV_PATH, O_RDWR | O_NONBLOCK);
        snprintf(rec.name, sizeof rec.name, "%s", name);
        rec.size = size;
        if (memFd >= 0 && Sys_Dev_Ioctl(memFd, ISP_MEM_IOC_CMA_ALLOC, reinterpret_cast<uintptr_t>(&rec)) != 0)
            rec.phyAddr = 0;
    }
    ~cma_buf()
    {
        // The free goes through memFd, so it has to come before the close.
        if (rec.phyAddr != 0) Sys_Dev_Ioctl(memFd, ISP_MEM_IOC_CMA_FREE, reinterpret_cast<uintptr_t>(&rec));
        if (memFd >= 0) Sys_Dev_Close(memFd);
    }
    // Reads through the CPU mapping, whereas queueing uses the physical address of the same
    // memory. Completing a buffer writes the frame number here, so this tells which frame landed
    // in which buffer.
    u32 First_Word() const
    {
        u32 v;
        memcpy(&v, reinterpret_cast<const void *>(rec.virtAddr), sizeof v);
        return v;
    }
};

// The port travels in the field member, which here does not carry an interlacing mode. The default
// 64 by 32 NV12 picture needs 64 * 32 * 3 / 2 = 3072 bytes, so the 4096 used by most callers
// leaves room.
s32 Set_Fmt(s32 fd, u32 port, u32 sizeimage, u32 width = 64, u32 height = 32)
{
    v4l2_format f{};
    f.type = k_type;
    f.fmt.pix_mp.width = width;
    f.fmt.pix_mp.height = height;
    f.fmt.pix_mp.pixelformat = v4l2_fourcc('N', 'V', '1', '2');
    f.fmt.pix_mp.field = port;
    f.fmt.pix_mp.num_planes = 1;
    f.fmt.pix_mp.plane_fmt[0].sizeimage = sizeimage;
    return Sys_Dev_Ioctl(fd, VIDIOC_S_FMT, reinterpret_cast<uintptr_t>(&f));
}

// A count of zero releases the buffers, which also makes the format changeable again.
s32 Reqbufs(s32 fd, u32 count)
{
    v4l2_requestbuffers r{};
    r.count = count;
    r.type = k_type;
    r.memory = V4L2_MEMORY_USERPTR;
    return Sys_Dev_Ioctl(fd, VIDIOC_REQBUFS, reinterpret_cast<uintptr_t>(&r));
}

// The user pointer is the physical address of a CMA buffer, not an address in this process. A
// nonzero reserved value hands the memory over as the driver's spare buffer, and the index then
// does not occupy a normal slot.
s32 Qbuf(s32 fd, u32 index, u64 userptr, u32 length, u32 bytesused, u32 reserved = 0)
{
    v4l2_plane plane{};
    plane.length = length;
    plane.bytesused = bytesused;
    plane.m.userptr = userptr;
    v4l2_buffer b{};
    b.index = index;
    b.type = k_type;
    b.memory = V4L2_MEMORY_USERPTR;
    b.m.planes = &plane;
    // For multi-planar buffers this is the number of entries in the planes array, not a size in
    // bytes; the byte length sits in the plane.
    b.length = 1;
    b.reserved = reserved;
    return Sys_Dev_Ioctl(fd, VIDIOC_QBUF, reinterpret_cast<uintptr_t>(&b));
}

// The fields after rc mean something only when rc is 0.
struct dq_result {
    s32 rc;
    u32 index;
    u32 sequence;
    u64 userptr;
};

dq_result Dqbuf(s32 fd)
{
    v4l2_plane plane{};
    v4l2_buffer b{};
    b.type = k_type;
    b.memory = V4L2_MEMORY_USERPTR;
    b.m.planes = &plane;
    b.length = 1;
    s32 rc = Sys_Dev_Ioctl(fd, VIDIOC_DQBUF, reinterpret_cast<uintptr_t>(&b));
    return dq_result{rc, b.index, b.sequence, plane.m.userptr};
}

s32 Stream(s32 fd, bool on)
{
    u32 type = k_type;
    return Sys_Dev_Ioctl(fd, on ? VIDIOC_STREAMON : VIDIOC_STREAMOFF, reinterpret_cast<uintptr_t>(&type));
}

// With on false the same structure removes the subscription.
s32 Subscribe(s32 fd, u32 id, bool on = true, u32 type = ISP_EVENT_TYPE_CTRL)
{
    v4l2_event_subscription s{};
    s.type = type;
    s.id = id;
    return Sys_Dev_Ioctl(fd, on ? VIDIOC_SUBSCRIBE_EVENT : VIDIOC_UNSUBSCRIBE_EVENT, reinterpret_cast<uintptr_t>(&s));
}

s32 Dqevent(s32 fd, v4l2_event *e)
{
    // Clears what an earlier event left, so a failed dequeue cannot pass for a new event with old
    // contents.
    memset(e, 0, sizeof *e);
    return Sys_Dev_Ioctl(fd, VIDIOC_DQEVENT, reinterpret_cast<uintptr_t>(e));
}

s32 Set_Ctrl(s32 fd, u32 id, s32 value)
{
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return Sys_Dev_Ioctl(fd, VIDIOC_S_CTRL, reinterpret_cast<uintptr_t>(&c));
}

v4l2_capability Querycap(s32 fd)
{
    v4l2_capability cap{};
    EXPECT_EQ(Sys_Dev_Ioctl(fd, VIDIOC_QUERYCAP, reinterpret_cast<uintptr_t>(&cap)), 0);
    return cap;
}

std::string Field(const __u8 *field, size_t size)
{
    // The length is bounded by the field size, because a fixed-size capability field may be filled
    // without a terminating zero.
    return std::string(reinterpret_cast<const char *>(field), strnlen(reinterpret_cast<const char *>(field), size));
}

// Keeps the order in which the directory delivers its entries; a test compares that order. A
// directory that cannot be opened yields an empty list.
std::vector<std::string> Dev_Video_Names(void)
{
    std::vector<std::string> out;
    sys_dev_dir_t *dir;
    if (Sys_Dev_Open_Dir("/dev/", &dir) != 0) return out;
    char name[256];
    while (Sys_Dev_Read_Dir(dir, name, sizeof name) == 1)
        if (strncmp(name, "video", 5) == 0) out.push_back(name);
    Sys_Dev_Close_Dir(dir);
    return out;
}

// Returns a copy taken at the time of the call, so it must be fetched again after each step whose
// effect is to be checked. An unknown descriptor records a failure and returns an empty record,
// since a fatal assertion cannot be used in a function that returns a value.
sim_video_open_info_t Open_Info(s32 fd)
{
    for (const auto &o : Sim_Test_Video_Opens())
        if (o.fd == fd) return o;
    ADD_FAILURE() << "no open " << fd;
    return sim_video_open_info_t{};
}

// A camera node streaming port `port` with `count` buffers requested, and CMA memory for them.
struct streaming_open {
    // Declared before mem and therefore destroyed after it: the buffers are freed first, then the
    // node is closed.
    fd_guard fd;
    std::vector<std::unique_ptr<cma_buf>> mem;
    // Leaves the open with its buffers requested but not yet streaming; the tests queue memory and
    // call Stream themselves. Fatal assertions are not possible in a constructor, hence the EXPECT
    // forms.
    streaming_open(s32 camera, u32 port, u32 count, u32 size) : fd(Open_Camera(camera))
    {
        EXPECT_GE(fd.fd, 0);
        EXPECT_EQ(Set_Fmt(fd.fd, port, size), 0);
        EXPECT_EQ(Reqbufs(fd.fd, count), 0);
        // Allocates one buffer more than was requested: a count of 2 gives mem[0] to mem[2], while
        // only indices 0 and 1 can be queued.
        for (u32 i = 0; i < count + 1; i++) mem.push_back(std::make_unique<cma_buf>(size));
    }
};

}  // namespace

TEST(SimVideo, PresentsACameraNodePerCameraAndTheConfigurationNodeLast)
{
    auto names = Dev_Video_Names();
    // Sixteen camera nodes, 0 to 15, and the configuration node.
    EXPECT_EQ(names.size(), 17u);
    for (s32 cam : {0, 3, 10, 15}) {
        SCOPED_TRACE(cam);
        fd_guard fd(Open_Camera(cam));
        ASSERT_GE(fd.fd, 0);
        v4l2_capability cap = Querycap(fd.fd);
        char want[32];
        snprintf(want, sizeof want, ISP_BUS_INFO_VIDEO_FMT, cam);
        EXPECT_EQ(Field(cap.bus_info, sizeof cap.bus_info), want);
        EXPECT_EQ(Field(cap.driver, sizeof cap.driver), ISP_DRIVER_NAME);
        EXPECT_EQ(Field(cap.card, sizeof cap.card).find(ISP_CARD_CONTROL_ONLY_TAG), std::string::npos);
    }
    EXPECT_EQ(Sim_Test_Video_Path(-1), "/dev/video16");
    fd_guard cfg(Open_Camera(-1));
    v4l2_capability cap = Querycap(cfg.fd);
    EXPECT_EQ(Field(cap.bus_info, sizeof cap.bus_info), ISP_BUS_INFO_CONFIG);
    EXPECT_NE(Field(cap.card, sizeof cap.card).find(ISP_CARD_CONTROL_ONLY_TAG), std::string::npos);
}

TEST(SimVideo, BoardLimitsTheCameraNodesOrMakesThemControlOnly)
{
    ASSERT_EQ(Sim_Test_Set_Board_Json(R"({"isp":{"videoNodes":2,"controlOnly":true}})"), 0);
    EXPECT_EQ(Dev_Video_Names(), (std::vector<std::string>{"video0", "video1", "video2"}));
    // The file /dev/video2 exists, but it is the configuration node, so camera 2 has no path.
    EXPECT_EQ(Sim_Test_Video_Path(2), "");
    EXPECT_EQ(Sim_Test_Video_Path(-1), "/dev/video2");
    fd_guard fd(Open_Camera(1));
    v4l2_capability cap = Querycap(fd.fd);
    EXPECT_NE(Field(cap.card, sizeof cap.card).find(ISP_CARD_CONTROL_ONLY_TAG), std::string::npos);
    // A control-only node carries no buffers.
    EXPECT_EQ(Set_Fmt(fd.fd, 0x18, 4096), -ENOTTY);
    // Controls still work on a node that refuses the buffer ioctls.
    EXPECT_EQ(Set_Ctrl(fd.fd, ISP_CID_STREAM_ON, 1), 0);
}

TEST(SimVideo, BadBoardOptionsLeaveNoDevices)
{
    const char *bad[] = {R"({"isp":{"videoNodes":17}})", R"({"isp":{"videoNodes":-1}})",
                         R"({"isp":{"videoNodes":1.5}})", R"({"isp":{"controlOnly":1}})"};
    for (const char *board : bad) {
        SCOPED_TRACE(board);
        // Setting the board succeeds even with bad options; the error only shows when a device is
        // opened.
        ASSERT_EQ(Sim_Test_Set_Board_Json(board), 0);
        EXPECT_EQ(Sys_Dev_Open("/dev/video0", O_RDWR), -ENODEV);
        // Each board must start from a reset simulation, not from the state of the previous case.
        Sim_Test_Reset();
    }
}

TEST(SimVideo, EveryOpenKeepsItsOwnFormatAndQueue)
{
    fd_guard a(Open_Camera(3)), b(Open_Camera(3));
    ASSERT_EQ(Set_Fmt(a.fd, 0x18, 4096, 64, 32), 0);
    ASSERT_EQ(Set_Fmt(b.fd, 0x1, 8192, 128, 32), 0);
    ASSERT_EQ(Reqbufs(a.fd, 3), 0);
    EXPECT_EQ(Open_Info(a.fd).fmt.field, 0x18u);
    EXPECT_EQ(Open_Info(a.fd).reqCount, 3u);
    EXPECT_EQ(Open_Info(b.fd).fmt.width, 128u);
    // The request on the first open has not touched the second, although both are the same camera.
    EXPECT_EQ(Open_Info(b.fd).reqCount, 0u);
    // The format is fixed while buffers are requested.
    EXPECT_EQ(Set_Fmt(a.fd, 0x1, 4096), -EBUSY);
    EXPECT_EQ(Reqbufs(a.fd, 0), 0);
    EXPECT_EQ(Set_Fmt(a.fd, 0x1, 4096), 0);
}

TEST(SimVideo, QbufChecksIndexLengthAndMemory)
{
    fd_guard fd(Open_Camera(0));
    ASSERT_EQ(Set_Fmt(fd.fd, 0x18, 4096), 0);
    ASSERT_EQ(Reqbufs(fd.fd, 2), 0);
    cma_buf big(4096), small(1024);
    ASSERT_NE(big.rec.phyAddr, 0u);
    // The rows run in order against one queue and depend on each other: "again" fails only because
    // "length only" has just queued index 0. With two buffers requested the valid indices are 0
    // and 1, so 2 is refused. Starting 16 bytes into a 4096-byte buffer makes the range end 16
    // bytes past it. Either length or bytesused may be zero, but not both.
    struct {
        const char *what;
        u32 index;
        u64 userptr;
        u32 length, bytesused;
        s32 rc;
    } cases[] = {
        {"index at the count", 2, big.rec.phyAddr, 4096, 4096, -EINVAL},
        {"length and bytesused 0", 0, big.rec.phyAddr, 0, 0, -EINVAL},
        {"smaller than the plane", 0, small.rec.phyAddr, 1024, 1024, -EINVAL},
        {"user pointer not memory", 0, 0x20000000, 4096, 4096, -EFAULT},
        {"kernel address as user pointer", 0, big.rec.kernelAddr, 4096, 4096, -EFAULT},
        {"range past the buffer", 0, big.rec.phyAddr + 16, 4096, 4096, -EFAULT},
        {"length only", 0, big.rec.phyAddr, 4096, 0, 0},
        {"again", 0, big.rec.phyAddr, 4096, 0, -EINVAL},
        {"bytesused only", 1, big.rec.phyAddr, 0, 4096, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Qbuf(fd.fd, c.index, c.userptr, c.length, c.bytesused), c.rc);
    }
    // Refused calls leave no entry behind; only the two accepted rows are queued.
    EXPECT_EQ(Open_Info(fd.fd).queued, (std::vector<u32>{0, 1}));
    EXPECT_EQ(Dqbuf(fd.fd).rc, -EAGAIN);
}

TEST(SimVideo, CompletedBuffersComeBackOldestFirstWithTheFrameNumber)
{
    streaming_open s(2, 0x18, 3, 4096);
    for (u32 i = 0; i < 3; i++) ASSERT_EQ(Qbuf(s.fd.fd, i, s.mem[i]->rec.phyAddr, 4096, 4096), 0);
    ASSERT_EQ(Stream(s.fd.fd, true), 0);
    EXPECT_EQ(Sim_Video_Complete_Buffer(2, 0x1, 7), -ENOENT);  // no open streams that port
    // The return value is the index of the buffer that took the frame, so 0 here and 1 on the next
    // call.
    EXPECT_EQ(Sim_Video_Complete_Buffer(2, 0x18, 7), 0);
    EXPECT_EQ(Sim_Video_Complete_Buffer(2, 0x18, 8), 1);
    pollfd p{s.fd.fd, POLLIN, 0};
    EXPECT_EQ(Sys_Dev_Poll(&p, 1, 0), 1);
    // Declarators are evaluated from left to right, so first really is the earlier dequeue.
    dq_result first = Dqbuf(s.fd.fd), second = Dqbuf(s.fd.fd);
    EXPECT_EQ(first.rc, 0);
    EXPECT_EQ(first.index, 0u);
    EXPECT_EQ(first.sequence, 7u);
    EXPECT_EQ(first.userptr, s.mem[0]->rec.phyAddr);
    EXPECT_EQ(second.index, 1u);
    EXPECT_EQ(s.mem[0]->First_Word(), 7u);
    EXPECT_EQ(s.mem[1]->First_Word(), 8u);
    // The third buffer received no frame and still holds zero.
    EXPECT_EQ(s.mem[2]->First_Word(), 0u);
    EXPECT_EQ(Dqbuf(s.fd.fd).rc, -EAGAIN);
    // A dequeued index may be queued again.
    EXPECT_EQ(Qbuf(s.fd.fd, 0, s.mem[0]->rec.phyAddr, 4096, 4096), 0);
    // A requeued index joins at the tail, behind index 2, which has been waiting all along.
    EXPECT_EQ(Open_Info(s.fd.fd).queued, (std::vector<u32>{2, 0}));
}

TEST(SimVideo, TheSpareBufferTakesFramesThatFindNoOtherAndIsNeverDequeued)
{
    streaming_open s(1, 0x1, 2, 4096);
    cma_buf spare(4096);
    ASSERT_EQ(Qbuf(s.fd.fd, 0, spare.rec.phyAddr, 4096, 4096, 1), 0);
    ASSERT_EQ(Qbuf(s.fd.fd, 0, s.mem[0]->rec.phyAddr, 4096, 4096), 0);  // same index: not the spare
    ASSERT_EQ(Stream(s.fd.fd, true), 0);
    EXPECT_TRUE(Open_Info(s.fd.fd).spare);
    // The ordinary buffer is taken first although the spare was queued before it.
    EXPECT_EQ(Sim_Video_Complete_Buffer(1, 0x1, 1), 0);
    // The frame is written to the spare, yet it counts as a drop, because no client will ever
    // receive it.
    EXPECT_EQ(Sim_Video_Complete_Buffer(1, 0x1, 2), -ENOBUFS);
    EXPECT_EQ(spare.First_Word(), 2u);
    EXPECT_EQ(Open_Info(s.fd.fd).drops, 1u);
    EXPECT_EQ(Dqbuf(s.fd.fd).index, 0u);
    EXPECT_EQ(Dqbuf(s.fd.fd).rc, -EAGAIN);
    // Stream off drops the queue, the spare with it: a frame then finds nothing.
    ASSERT_EQ(Stream(s.fd.fd, false), 0);
    ASSERT_EQ(Stream(s.fd.fd, true), 0);
    // A different code from the spare case: here there was no memory at all to write to. It counts
    // as a drop too.
    EXPECT_EQ(Sim_Video_Complete_Buffer(1, 0x1, 3), -ENOSPC);
    EXPECT_EQ(Open_Info(s.fd.fd).drops, 2u);
}

TEST(SimVideo, StreamOffDropsQueuedAndFinishedBuffersAndReqbufsZeroFreesThem)
{
    streaming_open s(0, 0x18, 2, 4096);
    ASSERT_EQ(Qbuf(s.fd.fd, 0, s.mem[0]->rec.phyAddr, 4096, 4096), 0);
    ASSERT_EQ(Qbuf(s.fd.fd, 1, s.mem[1]->rec.phyAddr, 4096, 4096), 0);
    EXPECT_EQ(Sim_Video_Complete_Buffer(0, 0x18, 1), -ENOENT);  // not streaming yet
    ASSERT_EQ(Stream(s.fd.fd, true), 0);
    // Leaves one finished and one queued buffer, so that stream off has both kinds to discard.
    ASSERT_EQ(Sim_Video_Complete_Buffer(0, 0x18, 1), 0);
    // Buffers cannot be released while the open is streaming.
    EXPECT_EQ(Reqbufs(s.fd.fd, 0), -EBUSY);
    ASSERT_EQ(Stream(s.fd.fd, false), 0);
    sim_video_open_info_t info = Open_Info(s.fd.fd);
    EXPECT_TRUE(info.queued.empty());
    EXPECT_EQ(info.done, 0u);
    EXPECT_EQ(Dqbuf(s.fd.fd).rc, -EAGAIN);
    ASSERT_EQ(Reqbufs(s.fd.fd, 0), 0);
    // With a count of zero no index is valid, and stream on is refused for want of requested
    // buffers.
    EXPECT_EQ(Qbuf(s.fd.fd, 0, s.mem[0]->rec.phyAddr, 4096, 4096), -EINVAL);
    EXPECT_EQ(Stream(s.fd.fd, true), -EINVAL);
}

// The engine tells a new stream from one that went on: each start of the camera streaming counts,
// however quickly it follows a stop; a second open joining a streaming camera does not.
TEST(SimVideo, EachStartOfTheCameraStreamingCountsOnce)
{
    // Taken as a baseline, so the checks count only the starts made in this test.
    const u32 before = Sim_Video_Camera_Stream_Ons(0);
    streaming_open a(0, 0x18, 2, 4096), b(0, 0x60, 2, 4096);
    ASSERT_EQ(Stream(a.fd.fd, true), 0);
    EXPECT_EQ(Sim_Video_Camera_Stream_Ons(0), before + 1);
    ASSERT_EQ(Stream(b.fd.fd, true), 0);
    // This open is already streaming, so a repeated stream on is accepted but is not a start.
    ASSERT_EQ(Stream(a.fd.fd, true), 0);
    EXPECT_EQ(Sim_Video_Camera_Stream_Ons(0), before + 1);
    // The camera keeps streaming through the second open; it stops only when that one is turned
    // off as well.
    ASSERT_EQ(Stream(a.fd.fd, false), 0);
    ASSERT_EQ(Stream(b.fd.fd, false), 0);
    EXPECT_FALSE(Sim_Video_Camera_Streaming(0));
    ASSERT_EQ(Stream(b.fd.fd, true), 0);
    EXPECT_EQ(Sim_Video_Camera_Stream_Ons(0), before + 2);
    EXPECT_EQ(Sim_Video_Camera_Stream_Ons(1), 0u);
    ASSERT_EQ(Stream(b.fd.fd, false), 0);
}

TEST(SimVideo, ControlsStreamOnAndOffAreRecordedOthersRefused)
{
    fd_guard cam(Open_Camera(4)), cfg(Open_Camera(-1));
    EXPECT_EQ(Set_Ctrl(cam.fd, ISP_CID_STREAM_ON, 1), 0);
    EXPECT_EQ(Set_Ctrl(cfg.fd, ISP_CID_STREAM_OFF, 1), 0);
    EXPECT_EQ(Set_Ctrl(cam.fd, 0x980900u, 1), -EINVAL);
    for (u32 id : {ISP_CID_MULTI_CAMERA, ISP_CID_DAEMON_READY})  // the daemon's, camera nodes only
        EXPECT_EQ(Set_Ctrl(cfg.fd, id, 1), -EINVAL) << std::hex << id;
    // Five controls were sent and two accepted; refused ones are not recorded.
    auto ctrls = Sim_Test_Video_Controls();
    ASSERT_EQ(ctrls.size(), 2u);
    EXPECT_EQ(ctrls[0].camera, 4);
    EXPECT_EQ(ctrls[0].id, ISP_CID_STREAM_ON);
    EXPECT_EQ(ctrls[0].value, 1);
    EXPECT_EQ(ctrls[1].camera, -1);
    EXPECT_EQ(ctrls[1].fd, cfg.fd);
    EXPECT_EQ(ctrls[1].id, ISP_CID_STREAM_OFF);
}

TEST(SimVideo, SubscriptionsTakeTheNodesControlEventIdsOnly)
{
    fd_guard cfg(Open_Camera(-1)), cam(Open_Camera(0));
    struct {
        s32 fd;
        u32 type, id;
        s32 rc;
    } cases[] = {
        {cfg.fd, ISP_EVENT_TYPE_CTRL, 1, 0},  {cfg.fd, ISP_EVENT_TYPE_CTRL, 2, 0},
        {cfg.fd, ISP_EVENT_TYPE_CTRL, 3, 0},  {cfg.fd, ISP_EVENT_TYPE_CTRL, 3, 0},
        {cfg.fd, ISP_EVENT_TYPE_CTRL, 4, -EINVAL}, {cfg.fd, V4L2_EVENT_VSYNC, 1, -EINVAL},
        {cam.fd, ISP_EVENT_TYPE_CTRL, 1, -EINVAL},
    };
    for (const auto &c : cases) EXPECT_EQ(Subscribe(c.fd, c.id, true, c.type), c.rc) << c.id;
    // Id 3 was subscribed twice with success but appears once.
    EXPECT_EQ(Open_Info(cfg.fd).subscribed, (std::vector<u32>{1, 2, 3}));
    // The n-th subscription can be made to fail.
    ASSERT_EQ(Sim_Test_Fail_Ioctl(VIDIOC_SUBSCRIBE_EVENT, 2, EIO), 0);
    fd_guard other(Open_Camera(-1));
    EXPECT_EQ(Subscribe(other.fd, 1), 0);
    EXPECT_EQ(Subscribe(other.fd, 2), -EIO);
    EXPECT_EQ(Subscribe(other.fd, 2), 0);
}

TEST(SimVideo, EventsReachSubscribedOpensInOrderAndDequeueWithoutWaiting)
{
    fd_guard a(Open_Camera(-1)), b(Open_Camera(-1));
    ASSERT_EQ(Subscribe(a.fd, 1), 0);
    ASSERT_EQ(Subscribe(a.fd, 2), 0);
    ASSERT_EQ(Subscribe(b.fd, 2), 0);
    v4l2_event e;
    EXPECT_EQ(Dqevent(a.fd, &e), -ENOENT);

    sim_irq_event_t sof;
    sof.Sof(1, 10);
    sim_irq_event_t err;
    err.Error(0x20, 0, 0, 0x80000000u, 0);
    // The result is the number of opens reached: one for id 1, which only the first open
    // subscribed, and two for id 2.
    EXPECT_EQ(Sim_Video_Post_Irq(sof), 1u);
    EXPECT_EQ(Sim_Video_Post_Irq(err), 2u);
    EXPECT_EQ(Sim_Video_Post_Event(-1, 3, nullptr, 0), 0u);  // nobody subscribed id 3

    pollfd p{a.fd, POLLPRI, 0};
    EXPECT_EQ(Sys_Dev_Poll(&p, 1, 0), 1);
    EXPECT_TRUE(p.revents & POLLPRI);
    ASSERT_EQ(Dqevent(a.fd, &e), 0);
    EXPECT_EQ(e.type, ISP_EVENT_TYPE_CTRL);
    EXPECT_EQ(e.id, 1u);
    // Counts the events still waiting after this one.
    EXPECT_EQ(e.pending, 1u);
    EXPECT_EQ(e.sequence, 0u);
    isp_irq_payload_t d;
    memcpy(&d, e.u.data, sizeof d);
    EXPECT_EQ(d.valid, 1u);
    EXPECT_EQ(d.status, ISP_IRQ_SOF);
    EXPECT_EQ(d.sofId, 1u);
    EXPECT_EQ(d.sofFrameCnt, 10u);
    timespec first = e.timestamp;
    ASSERT_EQ(Dqevent(a.fd, &e), 0);
    EXPECT_EQ(e.id, 2u);
    EXPECT_EQ(e.sequence, 1u);
    EXPECT_EQ(e.pending, 0u);
    EXPECT_GE(e.timestamp.tv_sec * 1000000000L + e.timestamp.tv_nsec, first.tv_sec * 1000000000L + first.tv_nsec);
    memcpy(&d, e.u.data, sizeof d);
    EXPECT_EQ(d.status, 0x20u);
    // The fourth argument of Error arrives as the third detail word.
    EXPECT_EQ(d.errDetail[2], 0x80000000u);
    EXPECT_EQ(Dqevent(a.fd, &e), -ENOENT);
    ASSERT_EQ(Dqevent(b.fd, &e), 0);
    EXPECT_EQ(e.id, 2u);
    // Sequence numbers run per open: this was the second event posted, but the first for this
    // descriptor.
    EXPECT_EQ(e.sequence, 0u);
}

TEST(SimVideo, AFullEventQueueDropsTheOldestAndCountsIt)
{
    fd_guard fd(Open_Camera(-1));
    ASSERT_EQ(Subscribe(fd.fd, 1), 0);
    constexpr u32 extra = 5;
    // Posts five events more than the queue holds, numbering the frames from 0. Frames 0 to 4 are
    // pushed out, so the first one dequeued is frame 5.
    for (u32 i = 0; i < SIM_VIDEO_EVENT_FIFO + extra; i++) {
        sim_irq_event_t ev;
        ev.Sof(0, i);
        Sim_Video_Post_Irq(ev);
    }
    sim_video_open_info_t info = Open_Info(fd.fd);
    EXPECT_EQ(info.eventsPending, SIM_VIDEO_EVENT_FIFO);
    EXPECT_EQ(info.eventOverflows, extra);
    v4l2_event e;
    ASSERT_EQ(Dqevent(fd.fd, &e), 0);
    isp_irq_payload_t d;
    memcpy(&d, e.u.data, sizeof d);
    EXPECT_EQ(d.sofFrameCnt, extra);
    // Dropped events use up sequence numbers too, so a reader can see the gap.
    EXPECT_EQ(e.sequence, extra);
}

TEST(SimVideo, UnsubscribingDropsThatIdsPendingEvents)
{
    fd_guard fd(Open_Camera(-1));
    ASSERT_EQ(Subscribe(fd.fd, 1), 0);
    ASSERT_EQ(Subscribe(fd.fd, 3), 0);
    Sim_Video_Post_Event(-1, 1, nullptr, 0);
    Sim_Video_Post_Event(-1, 3, nullptr, 0);
    ASSERT_EQ(Subscribe(fd.fd, 1, false), 0);
    v4l2_event e;
    ASSERT_EQ(Dqevent(fd.fd, &e), 0);
    // The event with id 1 was older but went away with its subscription; the one with id 3 is
    // untouched.
    EXPECT_EQ(e.id, 3u);
    EXPECT_EQ(Sim_Video_Post_Event(-1, 1, nullptr, 0), 0u);
    // The all-events type removes whatever subscriptions remain, without naming their ids.
    ASSERT_EQ(Subscribe(fd.fd, 0, false, V4L2_EVENT_ALL), 0);
    EXPECT_TRUE(Open_Info(fd.fd).subscribed.empty());
}

TEST(SimVideo, IrqBuilderPacksIdsWhereTheDecoderReadsThem)
{
    sim_irq_event_t ev;
    ev.Sol(1, 20, 11, 21).Aaa(0, 19).Sof(2, 22);
    EXPECT_TRUE(ev.Vout(0, 1, 20));
    // Output 4 is refused and adds nothing: the status checked below holds only the bit of output
    // 0.
    EXPECT_FALSE(ev.Vout(4, 1, 20));
    ev.Build();
    EXPECT_EQ(ev.id, ISP_EVENT_ID_IRQ);
    EXPECT_EQ(ev.data.valid, 1u);
    // In binary this is 11 10 01 00, so the two-bit fields read 0, 1, 2 and 3 from the bottom.
    // Those are the low two bits of the first arguments of Aaa, Sol and Sof and of Sol's third
    // argument, where 11 & 3 = 3.
    EXPECT_EQ(ev.data.packedIds, 0xE4u);
    EXPECT_EQ(ev.data.status, ISP_IRQ_SOL | ISP_IRQ_STATS_DONE | ISP_IRQ_SOF | ISP_IRQ_VOUT0_DONE);
    EXPECT_EQ(ev.data.solFrameCnt, 20u);
    EXPECT_EQ(ev.data.nxtSolFrameCnt, 21u);
    EXPECT_EQ(ev.data.aaaFrameCnt, 19u);
    EXPECT_EQ(ev.data.sofFrameCnt, 22u);
    sim_irq_event_t rcd;
    rcd.Rcd(15, 5).Dgr(15, 5).Build();
    EXPECT_EQ(rcd.data.packedIds & 0xFu, 0xFu);  // 15 = pair 3 high, pair 3 low
    EXPECT_EQ(rcd.data.status, ISP_IRQ_RCD | ISP_IRQ_DGR);
}

TEST(SimVideo, TheVideoJournalKeepsTheArgumentsButNotIdlePolls)
{
    streaming_open s(5, 0x4, 1, 4096);
    // Length and bytesused differ on purpose of the check below: 2048 can only have come from
    // bytesused.
    ASSERT_EQ(Qbuf(s.fd.fd, 0, s.mem[0]->rec.phyAddr, 4096, 2048, 0), 0);
    // An empty dequeue leaves no journal entry, so the list below ends with the queue call.
    EXPECT_EQ(Dqbuf(s.fd.fd).rc, -EAGAIN);
    auto calls = Sim_Test_Video_Calls();
    std::vector<unsigned long> requests;
    for (const auto &c : calls) requests.push_back(c.request);
    EXPECT_EQ(requests, (std::vector<unsigned long>{VIDIOC_S_FMT, VIDIOC_REQBUFS, VIDIOC_QBUF}));
    EXPECT_EQ(calls[0].fmt.fmt.pix_mp.field, 0x4u);
    EXPECT_EQ(calls[1].req.count, 1u);
    EXPECT_EQ(calls[2].plane0.m.userptr, s.mem[0]->rec.phyAddr);
    EXPECT_EQ(calls[2].plane0.bytesused, 2048u);
    EXPECT_EQ(calls[2].camera, 5);
}
