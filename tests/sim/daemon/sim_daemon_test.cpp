// The simulated driver's side of the daemon: the board's list of daemon events, the controls it
// refuses on request and another driver's node listed before the camera nodes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim_test.h"
#include "sim_video.h"
#include "sys_dev.h"

namespace {

using clock_type = std::chrono::steady_clock;

// O_NONBLOCK makes an event request return at once when nothing is queued, which Next_Event needs
// to keep its limit. A failed open gives a negative errno.
s32 Open(const std::string &path) { return Sys_Dev_Open(path.c_str(), O_RDWR | O_NONBLOCK); }

// Returns 0 or a negative errno, so the tests compare refusals directly with -EINVAL or -ENOTTY.
// The zeroed structure leaves the flags and reserved words clear.
s32 Subscribe(s32 fd, u32 id)
{
    v4l2_event_subscription s{};
    s.type = ISP_EVENT_TYPE_CTRL;
    s.id = id;
    return Sys_Dev_Ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, reinterpret_cast<uintptr_t>(&s));
}

s32 Set_Ctrl(s32 fd, u32 id, s32 value)
{
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return Sys_Dev_Ioctl(fd, VIDIOC_S_CTRL, reinterpret_cast<uintptr_t>(&c));
}

// Waits for the next event of an open (false after the limit).
bool Next_Event(s32 fd, v4l2_event *e, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    auto end = clock_type::now() + limit;
    for (;;) {
        // Cleared before each try, so nothing from an earlier event can pass for a new one when
        // the caller reuses its structure.
        memset(e, 0, sizeof *e);
        if (Sys_Dev_Ioctl(fd, VIDIOC_DQEVENT, reinterpret_cast<uintptr_t>(e)) == 0) return true;
        // The deadline is checked after a try, so even a zero limit takes an event that is already
        // queued.
        if (clock_type::now() > end) return false;
        // V4L2 signals a pending event as POLLPRI. The poll's result is not needed, because the
        // loop asks for an event again either way; its 20 ms slice bounds how far the wait
        // overruns the limit.
        struct pollfd p = {fd, POLLPRI, 0};
        Sys_Dev_Poll(&p, 1, 20);
    }
}

TEST(SimDaemon, TheBoardsEventsReachTheSubscribingCameraNodeInOrderAfterTheirDelays)
{
    // The words fill the payload in order: 7 lands in reserved0, then width, height, pixel format
    // and fps. 0x33424752 read from its low byte spells R, G, B, 3; it is a string because JSON
    // has no hex numbers.
    ASSERT_EQ(Sim_Test_Set_Board_Json(R"({"isp": {"daemonEvents": [
        {"delayMs": 150, "id": 108, "words": [7, 1280, 720, "0x33424752", 30]},
        {"delayMs": 50, "id": 106}]}})"),
              0);
    s32 other = Open(Sim_Test_Video_Path(0));
    s32 fd = Open(Sim_Test_Video_Path(2));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Subscribe(fd, 106), 0);
    // Read before the subscription to 108, so the measured time includes that whole call and a
    // slow host can only lengthen it, which keeps the 150 ms lower bound valid.
    auto subscribed = clock_type::now();
    ASSERT_EQ(Subscribe(fd, 108), 0);
    ASSERT_EQ(Subscribe(other, 106), 0);  // a later subscriber of the same id is not the target

    v4l2_event e;
    ASSERT_TRUE(Next_Event(fd, &e));
    EXPECT_GE(clock_type::now() - subscribed, std::chrono::milliseconds(150));
    EXPECT_EQ(e.type, ISP_EVENT_TYPE_CTRL);
    EXPECT_EQ(e.id, 108u);
    isp_daemon_payload_t p;
    memcpy(&p, e.u.data, sizeof p);
    EXPECT_EQ(p.reserved0, 7u);
    EXPECT_EQ(p.width, 1280u);
    EXPECT_EQ(p.height, 720u);
    EXPECT_EQ(p.pixelFormat, ISP_DAEMON_FOURCC_RGB3);
    EXPECT_EQ(p.fps, 30u);
    // The list keeps its order: 106 comes after 108 although its own delay was shorter.
    ASSERT_TRUE(Next_Event(fd, &e));
    EXPECT_EQ(e.id, 106u);
    // Absence shows only by waiting out the full limit, hence 100 ms instead of the default five
    // seconds.
    EXPECT_FALSE(Next_Event(other, &e, std::chrono::milliseconds(100)));
    Sys_Dev_Close(other);
    Sys_Dev_Close(fd);
}

TEST(SimDaemon, EventsWaitForASubscriptionAndReachOnlySubscribedOpens)
{
    s32 a = Open(Sim_Test_Video_Path(1));
    s32 b = Open(Sim_Test_Video_Path(1));
    ASSERT_EQ(Subscribe(a, 107), 0);
    EXPECT_EQ(Subscribe(a, 99), -EINVAL);
    // The result is the number of opens the event reached: 1 here, as only a subscribed to 107,
    // and 0 below for 106, which neither open asked for.
    EXPECT_EQ(Sim_Test_Video_Daemon_Event(1, 107, isp_daemon_payload_t{}), 1u);
    v4l2_event e;
    EXPECT_TRUE(Next_Event(a, &e));
    EXPECT_EQ(e.id, 107u);
    EXPECT_FALSE(Next_Event(b, &e, std::chrono::milliseconds(50)));
    EXPECT_EQ(Sim_Test_Video_Daemon_Event(1, 106, isp_daemon_payload_t{}), 0u);
    Sys_Dev_Close(a);
    Sys_Dev_Close(b);
}

TEST(SimDaemon, DaemonControlsAreRecordedWithTheirValuesAndARefusedOneFails)
{
    // Ids may be hex text or plain numbers: 40966 is 0xA006. The two ids refused here are those of
    // the format and stop controls set below.
    ASSERT_EQ(Sim_Test_Set_Board_Json(R"({"faults": {"refuseControl": ["0xA005", 40966]}})"), 0);
    s32 fd = Open(Sim_Test_Video_Path(0));
    EXPECT_EQ(Set_Ctrl(fd, ISP_CID_MULTI_CAMERA, 0), 0);
    EXPECT_EQ(Set_Ctrl(fd, ISP_CID_DAEMON_READY, 1), 0);
    EXPECT_EQ(Set_Ctrl(fd, ISP_CID_FORMAT_ACCEPTED, 1), -EIO);
    EXPECT_EQ(Set_Ctrl(fd, ISP_CID_DAEMON_STOP, 1), -EIO);
    auto ctrls = Sim_Test_Video_Controls();
    // Four controls were set but only the two accepted ones are recorded, in call order.
    ASSERT_EQ(ctrls.size(), 2u);
    EXPECT_EQ(ctrls[0].id, ISP_CID_MULTI_CAMERA);
    EXPECT_EQ(ctrls[0].value, 0);
    EXPECT_EQ(ctrls[1].id, ISP_CID_DAEMON_READY);
    Sys_Dev_Close(fd);
}

TEST(SimDaemon, AStrayNodeIsListedFirstAndAnswersOnlyTheCapabilityQuery)
{
    ASSERT_EQ(Sim_Test_Set_Board_Json(R"({"faults": {"strayVideoNode": true}})"), 0);
    sys_dev_dir_t *dir;
    ASSERT_EQ(Sys_Dev_Open_Dir("/dev/", &dir), 0);
    char name[256];
    std::string first;
    // The listing is read to its end, but first is filled only while empty, so it keeps the
    // earliest name that starts with "video".
    while (Sys_Dev_Read_Dir(dir, name, sizeof name) == 1)
        if (first.empty() && strncmp(name, "video", 5) == 0) first = name;
    Sys_Dev_Close_Dir(dir);
    EXPECT_EQ(first, "video-stray");
    EXPECT_EQ(Sim_Test_Video_Path(0), "/dev/video0");

    s32 fd = Open("/dev/" + first);
    v4l2_capability cap{};
    ASSERT_EQ(Sys_Dev_Ioctl(fd, VIDIOC_QUERYCAP, reinterpret_cast<uintptr_t>(&cap)), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(cap.bus_info), "usb-0000:00:14.0-1");
    EXPECT_EQ(Set_Ctrl(fd, ISP_CID_MULTI_CAMERA, 1), -ENOTTY);
    EXPECT_EQ(Subscribe(fd, 100), -ENOTTY);
    Sys_Dev_Close(fd);
}

// A board's failed ioctl hits the nth call of its request on its node only, once, with its errno.
TEST(SimDaemon, ABoardFaultFailsTheNthRequestOnItsNodeOnce)
{
    // Errno 71 is EPROTO on Linux.
    ASSERT_EQ(Sim_Test_Set_Board_Json(
                  R"({"faults": {"failIoctl": [{"node": "/dev/video1", "request": "VIDIOC_STREAMON", "nth": 2, "errno": 71}]}})"),
              0);
    s32 v0 = Open("/dev/video0");
    s32 v1 = Open("/dev/video1");
    ASSERT_GE(v0, 0);
    ASSERT_GE(v1, 0);
    u32 type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    const auto stream_on = [&](s32 fd) { return Sys_Dev_Ioctl(fd, VIDIOC_STREAMON, reinterpret_cast<uintptr_t>(&type)); };
    // No format or buffers are set up, so these calls may fail for other reasons; only -EPROTO
    // marks the board's fault. Two calls on video0 come first: a count shared between nodes would
    // already be past 2 when video1 is called.
    EXPECT_NE(stream_on(v0), -EPROTO);
    EXPECT_NE(stream_on(v0), -EPROTO);  // another node's calls do not count
    EXPECT_NE(stream_on(v1), -EPROTO);
    EXPECT_EQ(stream_on(v1), -EPROTO);
    EXPECT_NE(stream_on(v1), -EPROTO);  // once
    Sys_Dev_Close(v0);
    Sys_Dev_Close(v1);
}

TEST(SimDaemon, BadBoardOptionsLeaveNoDevices)
{
    // Each board has one bad value. For example, nth counts from 1, so 0 is refused, and 17 words
    // of 4 bytes make 68, more than the 64 data bytes of a V4L2 event.
    for (const char *board : {
             R"({"faults": {"refuseControl": "A004x"}})",
             R"({"faults": {"refuseControl": [-1]}})",
             R"({"faults": {"strayVideoNode": 1}})",
             R"({"faults": {"failIoctl": {}}})",
             R"({"faults": {"failIoctl": [{"node": "video1", "request": "VIDIOC_STREAMON"}]}})",
             R"({"faults": {"failIoctl": [{"node": "/dev/video1", "request": "VIDIOC_QBUF"}]}})",
             R"({"faults": {"failIoctl": [{"node": "/dev/video1", "request": "VIDIOC_STREAMON", "nth": 0}]}})",
             R"({"faults": {"failIoctl": [{"node": "/dev/video1", "request": "VIDIOC_S_FMT", "errno": -5}]}})",
             R"({"faults": {"failIoctl": [{"node": "/dev/video1", "request": "VIDIOC_S_FMT", "when": 1}]}})",
             R"({"isp": {"daemonEvents": {}}})",
             R"({"isp": {"daemonEvents": [{"id": 110}]}})",
             R"({"isp": {"daemonEvents": [{"id": 108, "delayMs": -5}]}})",
             R"({"isp": {"daemonEvents": [{"id": 108, "words": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]}]}})",
             R"({"isp": {"daemonEvents": [{"id": 108, "words": ["0x1FFFFFFFF"]}]}})",
         }) {
        SCOPED_TRACE(board);
        Sim_Test_Reset();
        // Setting the text succeeds even with bad options; they are refused when the first device
        // is opened.
        ASSERT_EQ(Sim_Test_Set_Board_Json(board), 0);
        // The capture must surround the open, since that is when the message is printed, and must
        // end before the next board starts another one.
        testing::internal::CaptureStderr();
        s32 fd = Open("/dev/video0");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fd, -ENODEV);
        EXPECT_NE(err.find("lumacam-sim: board <text>:"), std::string::npos) << err;
    }
}

}  // namespace
