// The driver-event daemon on the simulated ISP driver: finding the node, the controls and
// subscriptions it sends, the lines it makes of the driver's events, and start-up failures that
// leave nothing behind.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app_daemon.h"
#include "app_layer.h"
#include "log.h"
#include "sim_test.h"
#include "sim_video.h"

namespace {

// Runs the daemon's start-up and stop against the simulated driver and compares both sides: the
// ioctls and controls the driver recorded, and the records queued on the daemon thread. A test
// chooses Multi or Single on the fixture's context, calls Init, lets the driver raise events and
// collects the resulting records with Take. Stop has to come before the context is cleared,
// because the context holds the thread and the descriptor. The table tests repeat this whole cycle
// for each case.
struct queued_line {
    u32 kind;
    std::string text;
    bool operator==(const queued_line &o) const { return kind == o.kind && text == o.text; }
};

// GoogleTest prints a mismatch through this operator, so a failure shows kind and text instead of
// raw bytes.
std::ostream &operator<<(std::ostream &os, const queued_line &l) { return os << l.kind << ":" << l.text; }

// Drops the camera from each record; tests that care which node received a control read
// Sim_Test_Video_Controls directly.
std::vector<std::pair<u32, s32>> Controls(void)
{
    std::vector<std::pair<u32, s32>> out;
    for (const auto &c : Sim_Test_Video_Controls()) out.emplace_back(c.id, c.value);
    return out;
}

// Lists only accepted subscriptions, in call order; a refused one has a nonzero result and is left
// out.
std::vector<u32> Subscribed_Ids(void)
{
    std::vector<u32> out;
    for (const auto &c : Sim_Test_Video_Calls())
        if (c.request == VIDIOC_SUBSCRIBE_EVENT && c.result == 0) out.push_back(c.sub.id);
    return out;
}

isp_daemon_payload_t Format(u32 width, u32 height, u32 fourcc, u32 fps)
{
    isp_daemon_payload_t p{};
    p.width = width;
    p.height = height;
    p.pixelFormat = fourcc;
    p.fps = fps;
    return p;
}

class AppDaemon : public ::testing::Test {
protected:
    app_ctx_t ctx{};

    // Also called directly by the table tests, so it must bring a used context back to its
    // starting state, including the closing flag that Stop leaves at 1.
    void SetUp() override
    {
        App_Config_Test_Reset();
        Log_Test_Reset();
        Log_Init();
        memset(&ctx, 0, sizeof ctx);
        // After the memset the descriptor would be 0, which is a valid one, so -1 has to mark "not
        // open".
        ctx.daemonFd = -1;
        ctx.daemonMode = 1;
    }
    void TearDown() override
    {
        // Comes first so that the daemon thread is stopped before the configuration and log state
        // are reset.
        Stop();
        App_Config_Test_Reset();
        Log_Test_Reset();
    }

    void Multi(u32 n)
    {
        ctx.multiCam = 1;
        ctx.multiCamNum = n;
    }
    void Single(u32 cam)
    {
        ctx.multiCam = 0;
        ctx.singleCamIdx = cam;
    }

    // The capture covers only the start-up call. GoogleTest allows one stdout capture at a time,
    // so a test that wants the output of later events begins its own after Init.
    s32 Init(std::string *out = nullptr)
    {
        testing::internal::CaptureStdout();
        s32 res = Daemon_Event_Processor_Init(&ctx);
        std::string text = testing::internal::GetCapturedStdout();
        if (out != nullptr) *out = text;
        return res;
    }

    // As the program's teardown: the thread stops, then the daemon-stop control.
    s32 Stop()
    {
        App_Ctx_Store(ctx.closing, static_cast<u8>(1));
        App_Layer_Stop_Worker(&ctx.pDaemonThread);
        return App_Daemon_Stop(&ctx);
    }

    // Waits until the daemon thread has queued n records, then takes them all.
    std::vector<queued_line> Take(u32 n)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The time limit turns a missing record into a short result that the caller's comparison
        // reports, instead of a hang.
        while (Thread_OS_Msg_Length(ctx.pDaemonThread, 0) < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<queued_line> out;
        // Drains the queue instead of stopping at n, so surplus records already queued show up as
        // a mismatch. Each record belongs to the taker, which frees it once its text is copied.
        while (auto *cmd = static_cast<app_cmd_t *>(Thread_OS_Msg_Dequeue(ctx.pDaemonThread, 0))) {
            out.push_back(queued_line{cmd->kind, cmd->len != 0 ? cmd->text : ""});
            Mem_OS_Free(&cmd);
        }
        return out;
    }
};

TEST_F(AppDaemon, MultiCameraStartUpFindsNodeZeroSetsTheFlagSubscribesAndSignalsReady)
{
    Multi(2);
    std::string out;
    ASSERT_EQ(Init(&out), RET_OK);
    EXPECT_NE(out.find("is ispDev: ispDevName:/dev/video0, capabiliy.bus_info:platform:selvo_isp_v4l2-00 \n"),
              std::string::npos)
        << out;
    // The order is part of the check: the multi-camera flag goes first, and ready is signalled
    // last.
    EXPECT_EQ(Controls(), (std::vector<std::pair<u32, s32>>{{ISP_CID_MULTI_CAMERA, 1}, {ISP_CID_DAEMON_READY, 1}}));
    EXPECT_EQ(Subscribed_Ids(), (std::vector<u32>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109}));
    EXPECT_EQ(ctx.daemonAttached, 1);
    EXPECT_NE(ctx.pDaemonThread, nullptr);
    ASSERT_GE(ctx.daemonFd, 0);
    EXPECT_EQ(Sim_Test_Video_Controls()[0].camera, 0);

    EXPECT_EQ(Stop(), RET_OK);
    EXPECT_EQ(Controls().back(), (std::pair<u32, s32>{ISP_CID_DAEMON_STOP, 1}));
    EXPECT_EQ(ctx.daemonAttached, 0);
    EXPECT_TRUE(Sim_Test_Open_Descriptors().empty());
    // Without the daemon attached nothing more is sent.
    EXPECT_EQ(App_Daemon_Stop(&ctx), RET_OK);
    // Two controls from start-up and one from Stop; the repeated stop adds none.
    EXPECT_EQ(Controls().size(), 3u);
}

TEST_F(AppDaemon, SingleCameraLooksForItsOwnNodeAndSkipsTheOthers)
{
    Single(3);
    std::string out;
    ASSERT_EQ(Init(&out), RET_OK);
    EXPECT_NE(out.find("capabiliy.bus_info:platform:selvo_isp_v4l2-03 "), std::string::npos) << out;
    auto ctrls = Sim_Test_Video_Controls();
    ASSERT_FALSE(ctrls.empty());
    EXPECT_EQ(ctrls[0].camera, 3);
    EXPECT_EQ(ctrls[0].id, ISP_CID_MULTI_CAMERA);
    // The flag is sent for a single camera too, with value 0.
    EXPECT_EQ(ctrls[0].value, 0);
    // Only the node in use stays open.
    auto open = Sim_Test_Open_Descriptors();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].path, Sim_Test_Video_Path(3));
}

TEST_F(AppDaemon, AFormatEventAcceptsTheFormatAndQueuesASetLinePerCamera)
{
    Multi(2);
    ASSERT_EQ(Init(), RET_OK);
    // Until a format has arrived the pause is the waiting one; the same call after the event gives
    // APP_PAUSE_US.
    EXPECT_EQ(App_Layer_Pause_Us(&ctx), APP_DAEMON_WAIT_PAUSE_US);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Sim_Test_Video_Daemon_Event(0, ISP_DAEMON_EVENT_SET_FMT, Format(1280, 720, ISP_DAEMON_FOURCC_RGB3, 30)), 1u);
    auto lines = Take(2);
    std::string out = testing::internal::GetCapturedStdout();
    // Only vWidth, vHeight, vFmt and fps follow the event. The pWidth and pHeight values are not
    // in its payload and are the same for both cameras.
    EXPECT_EQ(lines, (std::vector<queued_line>{
                         {APP_CMD_SET, "camid=0,pWidth=4224,pHeight=3136,vWidth=1280,vHeight=720,vFmt=RGB24,fps=30"},
                         {APP_CMD_SET, "camid=1,pWidth=4224,pHeight=3136,vWidth=1280,vHeight=720,vFmt=RGB24,fps=30"},
                     }));
    EXPECT_NE(out.find("Daemon_Event_Process enter --->, event_id:108\n"), std::string::npos) << out;
    EXPECT_EQ(Controls().back(), (std::pair<u32, s32>{ISP_CID_FORMAT_ACCEPTED, 1}));
    EXPECT_EQ(App_Ctx_Load(ctx.formatReceived), 1);
    EXPECT_EQ(App_Layer_Pause_Us(&ctx), APP_PAUSE_US);
}

TEST_F(AppDaemon, AnyOtherPixelFormatAsksForNv12)
{
    Single(5);
    ASSERT_EQ(Init(), RET_OK);
    testing::internal::CaptureStdout();
    Sim_Test_Video_Daemon_Event(5, ISP_DAEMON_EVENT_SET_FMT, Format(640, 480, 0x3231564Eu /* NV12 */, 25));
    auto lines = Take(1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(lines, (std::vector<queued_line>{
                         {APP_CMD_SET, "camid=5,pWidth=4224,pHeight=3136,vWidth=640,vHeight=480,vFmt=NV12,fps=25"}}));
}

TEST_F(AppDaemon, StartAndStopEventsQueueTheirLinesInOrderAndOtherIdsNothing)
{
    Multi(2);
    ASSERT_EQ(Init(), RET_OK);
    testing::internal::CaptureStdout();
    isp_daemon_payload_t none{};
    // Five events give four records: 106 makes start and sleep, 107 makes stop and exit. The ids
    // expected to make nothing come first, so a stray record would sit ahead of the start record.
    for (u32 id : {100u, 105u, 109u, 106u, 107u}) Sim_Test_Video_Daemon_Event(0, id, none);
    auto lines = Take(4);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lines, (std::vector<queued_line>{{APP_CMD_START, ""},
                                               {APP_CMD_SLEEP, "time=5"},
                                               {APP_CMD_STOP, ""},
                                               {APP_CMD_EXIT, ""}}));
    // 105 is handed over but makes no line; 100 and 109 are not handed over at all.
    EXPECT_NE(out.find("event_id:105"), std::string::npos) << out;
    EXPECT_EQ(out.find("event_id:100"), std::string::npos);
    EXPECT_EQ(out.find("event_id:109"), std::string::npos);
}

TEST_F(AppDaemon, TheBoardsEventListDrivesTheDaemonAfterItSubscribed)
{
    ASSERT_EQ(Sim_Test_Set_Board_Json(R"({"isp": {"daemonEvents": [
        {"delayMs": 20, "id": 108, "words": [0, 1920, 1080, "0x33424752", 60]},
        {"delayMs": 40, "id": 106}]}})"),
              0);
    Multi(3);
    ASSERT_EQ(Init(), RET_OK);
    testing::internal::CaptureStdout();
    // Three cameras give three set records from event 108, and event 106 adds start and sleep,
    // which makes five.
    auto lines = Take(5);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(lines.size(), 5u);
    for (u32 i = 0; i < 3; i++)
        EXPECT_EQ(lines[i].text, "camid=" + std::to_string(i) +
                                     ",pWidth=4224,pHeight=3136,vWidth=1920,vHeight=1080,vFmt=RGB24,fps=60");
    EXPECT_EQ(lines[3].kind, APP_CMD_START);
    EXPECT_EQ(lines[4].kind, APP_CMD_SLEEP);
}

TEST_F(AppDaemon, StartUpFailuresReturnMinus38AndLeaveNothingOpenOrRunning)
{
    struct {
        const char *what;
        const char *board;  // null: the default board
        bool multi;
        u32 cam;
        unsigned long failRequest;  // fail the n-th such ioctl (0: none)
        // Counts calls of that one request: for VIDIOC_S_CTRL 1 is the multi-camera flag and 2 is
        // daemon-ready, while subscription 4 is id 103.
        u32 failNth;
        // Shows how far start-up got. A refused control is not listed, so a refused daemon-ready
        // leaves just the multi-camera flag.
        std::vector<u32> controls;  // the controls that reached the driver
    } cases[] = {
        {"cameras 10 to 15 have no daemon node", nullptr, false, 12, 0, 0, {}},
        {"no camera nodes", R"({"isp": {"videoNodes": 0}})", true, 0, 0, 0, {}},
        {"multi-camera flag refused", nullptr, true, 0, VIDIOC_S_CTRL, 1, {}},
        {"a subscription refused", nullptr, true, 0, VIDIOC_SUBSCRIBE_EVENT, 4, {ISP_CID_MULTI_CAMERA}},
        {"daemon-ready refused", nullptr, true, 0, VIDIOC_S_CTRL, 2, {ISP_CID_MULTI_CAMERA}},
        {"daemon-ready refused by the board", R"({"faults": {"refuseControl": "0xA004"}})", false, 2, 0, 0,
         {ISP_CID_MULTI_CAMERA}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sim_Test_Reset();
        if (c.board != nullptr) { ASSERT_EQ(Sim_Test_Set_Board_Json(c.board), 0); }
        // Clears the context for this case. No Stop is needed before it, because each start-up
        // here is expected to fail and leave no thread or descriptor.
        SetUp();
        if (c.multi)
            Multi(2);
        else
            Single(c.cam);
        if (c.failRequest != 0) { ASSERT_EQ(Sim_Test_Fail_Ioctl(c.failRequest, c.failNth, EIO), 0); }
        EXPECT_EQ(Init(), RET_FAILED);
        EXPECT_EQ(ctx.pDaemonThread, nullptr);
        EXPECT_EQ(ctx.daemonAttached, 0);
        EXPECT_EQ(ctx.daemonFd, -1);
        EXPECT_TRUE(Sim_Test_Open_Descriptors().empty());
        std::vector<u32> ids;
        for (const auto &ctrl : Sim_Test_Video_Controls()) ids.push_back(ctrl.id);
        EXPECT_EQ(ids, c.controls);
        EXPECT_EQ(App_Daemon_Stop(&ctx), RET_OK);  // not attached: nothing to stop
    }
}

TEST_F(AppDaemon, NodesThatDoNotMatchOrCannotBeOpenedOrQueriedAreSkipped)
{
    struct {
        const char *what;
        const char *board;
        u32 cam;
        const char *failOpen;
        bool failQuery;
        const char *printed;
    } cases[] = {
        {"another driver's node listed first", R"({"faults": {"strayVideoNode": true}})", 0, nullptr, false, ""},
        {"a node that cannot be opened", nullptr, 1, "/dev/video0", false, "Video open failed! \n"},
        {"a node that cannot be queried", nullptr, 1, nullptr, true, "ioctl VIDIOC_QUERYCAP failed ! res = -5 \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Start-up succeeds in these cases, so the last case's daemon must be stopped before SetUp
        // wipes the context; otherwise its thread pointer and descriptor would be lost.
        Stop();
        Sim_Test_Reset();
        if (c.board != nullptr) { ASSERT_EQ(Sim_Test_Set_Board_Json(c.board), 0); }
        SetUp();
        Single(c.cam);
        if (c.failOpen != nullptr) { ASSERT_EQ(Sim_Test_Fail_Open(c.failOpen, 1, EIO), 0); }
        // Only the first query fails, so the search goes on to camera 1's node. EIO is 5 on Linux,
        // hence the "res = -5" in the expected output.
        if (c.failQuery) { ASSERT_EQ(Sim_Test_Fail_Ioctl(VIDIOC_QUERYCAP, 1, EIO), 0); }
        std::string out;
        EXPECT_EQ(Init(&out), RET_OK);
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        // A skipped node must be closed again, which leaves just the descriptor in use.
        EXPECT_EQ(Sim_Test_Open_Descriptors().size(), 1u);
    }
}

}  // namespace
