// The main command loop driven pass by pass with stand-in devices and transports: which record a
// pass takes, what each kind does to the cameras, requests, refusals, failures and the teardown.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app_layer.h"
#include "frame_types.h"
#include "fake_device.h"
#include "isp_dma_hw_intf.h"
#include "isp_uapi.h"
#include "log.h"
#include "metadata.h"
#include "mem/sim_mem_test.h"
#include "sim_test.h"
#include "sim_video.h"
#include "test_text.h"

namespace {

using clock_type = std::chrono::steady_clock;

const char k_set0[] = "set:camid=0,fps=30,pWidth=1920,pHeight=1080";
const char k_set1[] = "set:camid=1,fps=30,pWidth=1280,pHeight=720";

class AppLoop : public ::testing::Test {
protected:
    app_ctx_t ctx{};
    bool started = false;

    void SetUp() override
    {
        App_Config_Test_Reset();
        Fake_Device_Reset();
        Fake_Eth_Reset();
        Log_Test_Reset();
        Log_Init();
    }
    void TearDown() override
    {
        if (started) App_Layer_Deinit(&ctx);
        App_Config_Test_Reset();
        Fake_Device_Reset();
        Log_Test_Reset();
    }

    static thread_os_t *Worker(const char *name)
    {
        thread_os_params_t p{};
        snprintf(p.name, sizeof p.name, "%s", name);
        p.intervalUs = 1000;  // no loop of its own: the test fills its queue
        p.msgQueueNum = 1;
        return Thread_OS_Create(&p);
    }

    // A context as start-up leaves it, with a command queue (and a daemon queue) the test fills.
    void Start_Bare(bool daemonQueue = false)
    {
        memset(&ctx, 0, sizeof ctx);
        ctx.daemonFd = -1;
        ctx.running = 1;
        ctx.pNissThread = Worker("test_cmd");
        if (daemonQueue) ctx.pDaemonThread = Worker("test_daemon");
        started = true;
    }

    // Start-up with command-line options (argv[0] is added).
    s32 Init(std::vector<std::string> args)
    {
        args.insert(args.begin(), "lumacam");
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        started = true;
        return App_Layer_Init(&ctx, static_cast<s32>(args.size()), argv.data());
    }

    static void Queue(thread_os_t *thread, const std::string &line)
    {
        char buf[APP_CMD_LINE_SIZE] = {};
        ASSERT_LT(line.size(), sizeof buf);
        memcpy(buf, line.data(), line.size());
        app_cmd_t *cmd = App_Config_Parse_Cmdline(buf, static_cast<u32>(line.size()));
        ASSERT_NE(cmd, nullptr) << line;
        Thread_OS_Msg_Enqueue(thread, cmd, 0);
    }
    void Cmd(const std::string &line) { Queue(ctx.pNissThread, line); }

    // Runs passes, capturing what they print.
    std::string Passes(int n)
    {
        testing::internal::CaptureStdout();
        for (int i = 0; i < n; i++) App_Layer_Loop(&ctx);
        return testing::internal::GetCapturedStdout();
    }
    // Runs passes until cond holds (false after the deadline).
    template <typename F>
    bool Pass_Until(F cond, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        auto end = clock_type::now() + limit;
        while (!cond()) {
            if (clock_type::now() > end) return false;
            App_Layer_Loop(&ctx);
        }
        return true;
    }

    // One result of a camera reaches the application, as the device's result thread hands it up.
    void Deliver(u32 cam, u32 frameNum = 0)
    {
        request_t result{};
        result.camId = cam;
        result.frameNum = frameNum;
        ASSERT_NE(ctx.cbs.Process_Result, nullptr);
        EXPECT_EQ(ctx.cbs.Process_Result(&ctx.cbs, &result), RET_OK);
    }

    // Cameras configured and started: each streams (device state 2).
    void Stream(std::initializer_list<const char *> sets)
    {
        for (const char *line : sets) {
            Fake_Cam(static_cast<u32>(line[strlen("set:camid=")] - '0')).present = true;
            Cmd(line);
        }
        Cmd("start");
        Passes(static_cast<int>(sets.size()) + 1);
        for (const char *line : sets) {
            u32 cam = static_cast<u32>(line[strlen("set:camid=")] - '0');
            ASSERT_EQ(Fake_Device(cam).state, DEVICE_STATE_CONFIGURED) << cam;
        }
        Fake_Device_Log_Clear();
    }
};

TEST_F(AppLoop, TakesOneRecordPerPassTheCommandQueueFirst)
{
    Start_Bare(true);
    Queue(ctx.pDaemonThread, k_set1);  // the daemon's line came first
    Cmd(k_set0);
    Passes(1);
    EXPECT_EQ(ctx.pConfig[0], &g_config[0]);
    EXPECT_EQ(ctx.pConfig[1], nullptr);
    EXPECT_EQ(g_config[1].state, APP_CONFIG_STATE_NONE);
    Passes(1);
    EXPECT_EQ(ctx.pConfig[1], &g_config[1]);
    EXPECT_EQ(ctx.loopStatus, RET_OK);
    EXPECT_EQ(ctx.running, 1);
}

TEST_F(AppLoop, StartWithoutConfiguredCamerasDoesNothing)
{
    Start_Bare();
    Fake_Cam(0).present = true;
    Cmd("start");
    Passes(1);
    EXPECT_TRUE(Fake_Device_Log().empty());
    EXPECT_EQ(ctx.loopStatus, RET_OK);
    EXPECT_EQ(ctx.running, 1);
}

TEST_F(AppLoop, StartOpensQueriesInitialisesAndConfiguresThenRequestsEveryPass)
{
    Start_Bare();
    Fake_Cam(0).present = true;
    Cmd(k_set0);
    Cmd("start");
    std::string out = Passes(2);
    EXPECT_EQ(Fake_Device_Log(), (std::vector<std::string>{"open 0", "query 0", "init 0", "configure 0"}));
    EXPECT_NE(out.find("camera 0 starting "), std::string::npos) << out;
    EXPECT_NE(out.find("camera 0 started"), std::string::npos);
    EXPECT_EQ(Fake_Device(0).state, DEVICE_STATE_CONFIGURED);
    // The application's callback block went down with Initialize.
    EXPECT_EQ(Fake_Device(0).cbs.pUpper, &ctx.cbs);
    EXPECT_NE(ctx.cbs.Process_Result, nullptr);
    // The start sends requests until the camera streams (the first is accepted here), and the
    // pass one more.
    EXPECT_EQ(Fake_Cam(0).calls[FAKE_REQUEST], 2u);
    Passes(3);
    EXPECT_EQ(Fake_Cam(0).calls[FAKE_REQUEST], 5u);
}

TEST_F(AppLoop, ACameraWithoutDeviceIsUnconfiguredAndTheOthersGoOn)
{
    Start_Bare();
    Fake_Cam(1).present = true;  // camera 0 gets no device
    Cmd(k_set0);
    Cmd(k_set1);
    Cmd("start");
    std::string out = Passes(3);
    EXPECT_NE(out.find("Error! res = -22"), std::string::npos) << out;
    EXPECT_EQ(g_config[0].state, APP_CONFIG_STATE_NONE);
    EXPECT_EQ(ctx.pConfig[0], nullptr);
    EXPECT_EQ(ctx.pDevice[0], nullptr);
    EXPECT_EQ(Fake_Device(1).state, DEVICE_STATE_CONFIGURED);
    EXPECT_EQ(ctx.running, 1);
}

TEST_F(AppLoop, SleepHoldsTheNextRecordWhileStreamingCamerasKeepTheirRequests)
{
    Start_Bare();
    Stream({k_set0});
    Fake_Cam(1).present = true;
    Cmd(k_set1);
    Cmd("sleep:time=2");
    Cmd("start");
    // Timed from before the passes that take the sleep: a host that stops this process after the
    // sleep began and before a later reading would cut the time seen short.
    auto begin = clock_type::now();
    std::string out = Passes(2);
    EXPECT_NE(out.find("FAKE SLEEP: startTimeUs = "), std::string::npos) << out;
    EXPECT_NE(out.find("sleepTimeUs = 2000000"), std::string::npos) << out;
    u32 requestsBefore = Fake_Cam(0).calls[FAKE_REQUEST];
    testing::internal::CaptureStdout();
    // The start after the sleep is taken: camera 1 asks to join camera 0, which streams, and is
    // refused at once (its configuration dropped, its device never opened).
    bool taken = Pass_Until([] { return g_config[1].state == APP_CONFIG_STATE_NONE; });
    out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(taken);
    EXPECT_EQ(Fake_Cam(1).calls[FAKE_OPEN], 0u);
    EXPECT_NE(out.find("camera 1 cannot join: camera 0 streams"), std::string::npos) << out;
    auto waited = clock_type::now() - begin;
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(8));
    EXPECT_NE(out.find("wait up!!!"), std::string::npos);
    EXPECT_GT(Fake_Cam(0).calls[FAKE_REQUEST] - requestsBefore, 100u);
}

// A "log" line sets the masks it gives; the ones it leaves out keep what is in force, so a line
// that only narrows the ISP modules leaves every group's errors on.
TEST_F(AppLoop, ALogLineKeepsTheMasksItDoesNotGive)
{
    Start_Bare();
    Cmd("log:levelMask=4333333333333");
    Passes(1);
    u64 level = 0, isp = 0;
    u32 sw3a = 0;
    Log_Get_Level(&level, &isp, &sw3a);
    EXPECT_EQ(level, 0x4333333333333ull);
    const u64 ispBefore = isp;
    const u32 sw3aBefore = sw3a;
    Cmd("log:ispMask=ff");
    Passes(1);
    Log_Get_Level(&level, &isp, &sw3a);
    EXPECT_EQ(level, 0x4333333333333ull) << "the level mask the line did not give";
    EXPECT_EQ(isp, 0xffull);
    EXPECT_EQ(sw3a, sw3aBefore);
    Cmd("log:sw3aMask=1");
    Passes(1);
    Log_Get_Level(&level, &isp, &sw3a);
    EXPECT_EQ(isp, 0xffull);
    EXPECT_EQ(sw3a, 1u);
    EXPECT_NE(ispBefore, 0xffull);
    testing::internal::CaptureStdout();
    LOG_ERR(LOG_APP, "an error still shows");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("an error still shows"), std::string::npos);
}

// -n with the Ethernet interface missing: alone, a line names what is missing and the run ends
// non-zero at its first pass; with -f, the line, then once that the file's commands run without
// the link, and they do.
TEST_F(AppLoop, WithoutItsInterfaceTheEthernetLinkIsReportedAndTheFileRunsWithoutIt)
{
    {
        std::ofstream f("cmds.txt");
        f << "exit";
    }
    Fake_Eth_Set(true, -19);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Init({"-n", "-f", "cmds.txt"}), RET_OK);
    bool ended = Pass_Until([this] { return ctx.running == 0; });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << out;
    EXPECT_NE(out.find("-n: no Ethernet interface"), std::string::npos) << out;
    EXPECT_EQ(Count_Of(out, "run without the Ethernet link"), 1u) << out;
    EXPECT_NE(out.find("Got valid cmdline(4): exit"), std::string::npos) << out;
    EXPECT_EQ(ctx.pNissEth, nullptr);
    EXPECT_EQ(Fake_Eth_State().deinits, 1u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(App_Layer_Deinit(&ctx), RET_FAILED);  // the file started no camera
    testing::internal::GetCapturedStdout();
    started = false;

    Fake_Eth_Reset();
    Fake_Eth_Set(true, -19);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Init({"-n"}), RET_OK);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("-n: no Ethernet interface"), std::string::npos) << out;
    Passes(1);
    EXPECT_EQ(ctx.running, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(App_Layer_Deinit(&ctx), -19);
    testing::internal::GetCapturedStdout();
    started = false;
}

TEST_F(AppLoop, StopFlushesStreamingCamerasThenStopsAndUnconfiguresEach)
{
    Start_Bare();
    Stream({k_set0, k_set1});
    Cmd("stop");
    std::string out = Passes(1);
    EXPECT_EQ(Fake_Device_Log(), (std::vector<std::string>{"flush 0", "flush 1", "close 0", "close 1"}));
    size_t at = 0;
    for (const char *line : {"camera 0 flushing", "camera 0 flushed", "camera 1 flushing", "camera 1 flushed",
                             "camera 0 stopping", "camera 0 stopped", "camera 1 stopping", "camera 1 stopped"}) {
        size_t next = out.find(line, at);
        ASSERT_NE(next, std::string::npos) << line << "\n" << out;
        at = next;
    }
    for (u32 cam : {0u, 1u}) {
        EXPECT_EQ(ctx.pConfig[cam], nullptr);
        EXPECT_EQ(ctx.pDevice[cam], nullptr);
        EXPECT_EQ(g_config[cam].state, APP_CONFIG_STATE_NONE);
    }
    u32 requests = Fake_Cam(0).calls[FAKE_REQUEST];
    Passes(2);
    EXPECT_EQ(Fake_Cam(0).calls[FAKE_REQUEST], requests);
    EXPECT_EQ(ctx.running, 1);
}

TEST_F(AppLoop, ARestartFlaggedCameraRestartsEveryStreamingCamera)
{
    Start_Bare();
    Stream({k_set0, k_set1});
    Cmd("set:camid=0,fps=60");  // a changed frame rate asks for a restart
    Passes(1);
    ASSERT_EQ(g_config[0].restart, 1);
    Cmd("start");
    Passes(1);
    EXPECT_EQ(Fake_Device_Log(),
              (std::vector<std::string>{"flush 0", "flush 1", "close 0", "close 1", "open 0", "query 0", "init 0",
                                        "configure 0", "open 1", "query 1", "init 1", "configure 1"}));
    EXPECT_EQ(g_config[0].restart, 0);
    EXPECT_EQ(Fake_Device(0).state, DEVICE_STATE_CONFIGURED);
    EXPECT_EQ(Fake_Device(1).state, DEVICE_STATE_CONFIGURED);

    // The same value again asks for nothing: "start" leaves streaming cameras alone.
    Fake_Device_Log_Clear();
    Cmd("set:camid=0,fps=60");
    Cmd("start");
    Passes(2);
    EXPECT_TRUE(Fake_Device_Log().empty());
}

TEST_F(AppLoop, AFailedConfigureClosesTheOpenedDeviceOnceAndTheNextStartSucceeds)
{
    Start_Bare();
    Fake_Cam(0).present = true;
    Fake_Cam(0).result[FAKE_CONFIGURE] = -5;
    Fake_Cam(0).failTimes[FAKE_CONFIGURE] = 1;
    Cmd(k_set0);
    Cmd("start");
    std::string out = Passes(2);
    EXPECT_EQ(Fake_Device_Log(), (std::vector<std::string>{"open 0", "query 0", "init 0", "configure 0", "close 0"}));
    EXPECT_NE(out.find("start failed for camera 0! res = -5"), std::string::npos) << out;
    EXPECT_EQ(g_config[0].state, APP_CONFIG_STATE_NONE);
    EXPECT_EQ(ctx.pDevice[0], nullptr);
    EXPECT_EQ(Fake_Device(0).state, DEVICE_STATE_FREE);
    EXPECT_EQ(ctx.running, 1);

    Cmd(k_set0);
    Cmd("start");
    Passes(2);
    EXPECT_EQ(Fake_Device(0).state, DEVICE_STATE_CONFIGURED);
    EXPECT_EQ(Fake_Cam(0).calls[FAKE_CLOSE], 1u);
    EXPECT_EQ(Fake_Cam(0).calls[FAKE_OPEN], 2u);
}

TEST_F(AppLoop, AStartStepThatFailsStopsTheSequenceAndOnlyAnOpenedDeviceIsClosed)
{
    struct {
        fake_op_t op;
        std::vector<std::string> log;
    } cases[] = {
        {FAKE_OPEN, {"open 0"}},
        {FAKE_QUERY, {"open 0", "query 0", "close 0"}},
        {FAKE_INIT, {"open 0", "query 0", "init 0", "close 0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        Start_Bare();
        Fake_Device_Reset();
        Fake_Cam(0).present = true;
        Fake_Cam(0).result[c.op] = -19;
        Cmd(k_set0);
        Cmd("start");
        Passes(2);
        EXPECT_EQ(Fake_Device_Log(), c.log);
        EXPECT_EQ(g_config[0].state, APP_CONFIG_STATE_NONE);
        EXPECT_EQ(App_Layer_Deinit(&ctx), RET_FAILED);  // the failed start is the run's status
        started = false;
    }
}

TEST_F(AppLoop, ARequestFailureEndsTheLoopAndTheRunStillTearsDown)
{
    Start_Bare();
    Stream({k_set0});
    Fake_Cam(0).result[FAKE_REQUEST] = -5;
    std::string out = Passes(1);
    EXPECT_NE(out.find("Handle request[0] failed, res = -5"), std::string::npos) << out;
    EXPECT_NE(out.find("Handle request failed for camera 0, res = -5"), std::string::npos);
    EXPECT_EQ(ctx.running, 0);
    testing::internal::CaptureStdout();
    s32 res = App_Layer_Deinit(&ctx);
    testing::internal::GetCapturedStdout();
    started = false;
    EXPECT_EQ(res, -5);
    EXPECT_EQ(Fake_Device_Log(), (std::vector<std::string>{"flush 0", "close 0"}));
    EXPECT_EQ(g_config[0].state, APP_CONFIG_STATE_NONE);
    EXPECT_EQ(ctx.pNissThread, nullptr);
}

TEST_F(AppLoop, AFailureInDaemonModeStillStopsTheCamerasTheThreadsAndTheDaemon)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(Init({"-m", "2"}), RET_OK);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(ctx.pDaemonThread, nullptr);
    ASSERT_EQ(ctx.daemonAttached, 1);
    Fake_Cam(0).present = true;
    Cmd(k_set0);
    Cmd("start");
    testing::internal::CaptureStdout();
    // A request failure once the camera streams (one during its start is a failed start).
    const bool streaming = Pass_Until([this] { return Fake_Device(0).state == DEVICE_STATE_CONFIGURED; });
    Fake_Cam(0).result[FAKE_REQUEST] = -5;
    bool ended = streaming && Pass_Until([this] { return ctx.running == 0; });
    s32 res = App_Layer_Deinit(&ctx);
    std::string out = testing::internal::GetCapturedStdout();
    started = false;
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(res, -5) << out;
    EXPECT_EQ(Fake_Device_Log(), (std::vector<std::string>{"open 0", "query 0", "init 0", "configure 0", "flush 0",
                                                           "close 0"}));
    EXPECT_EQ(g_config[0].state, APP_CONFIG_STATE_NONE);
    EXPECT_EQ(ctx.pNissThread, nullptr);
    EXPECT_EQ(ctx.pDaemonThread, nullptr);
    EXPECT_EQ(ctx.daemonAttached, 0);
    auto ctrls = Sim_Test_Video_Controls();
    ASSERT_FALSE(ctrls.empty());
    EXPECT_EQ(ctrls.back().id, ISP_CID_DAEMON_STOP);
    EXPECT_EQ(ctrls.back().value, 1);
    EXPECT_TRUE(Sim_Test_Open_Descriptors().empty());
}

TEST_F(AppLoop, ARequestAnsweredNothingToDoKeepsTheLoopRunning)
{
    Start_Bare();
    Stream({k_set0});
    Fake_Cam(0).result[FAKE_REQUEST] = RET_NOTHING_TO_DO;
    Passes(3);
    EXPECT_EQ(ctx.running, 1);
    Deliver(0);
    Cmd("exit");
    Passes(1);
    EXPECT_EQ(ctx.running, 0);
    EXPECT_EQ(App_Layer_Deinit(&ctx), RET_OK);
    started = false;
}

TEST_F(AppLoop, AfterAFailedStartTheCamerasLeftNoLongerCountTheFailedOneInTheirMetadata)
{
    Start_Bare();
    Fake_Cam(0).present = Fake_Cam(1).present = true;
    Fake_Cam(1).result[FAKE_CONFIGURE] = -5;
    Cmd(k_set0);
    Cmd(k_set1);
    Passes(2);
    auto tag = [](u32 t) { return *static_cast<const u8 *>(Metadata_Get(g_config[0].pMetadata, t)); };
    ASSERT_EQ(tag(META_TAG_VALID_CONTEXT_NUM), 2u);
    ASSERT_EQ(tag(META_TAG_MULTI_CAM_MODE), 1u);  // two normal cameras
    Cmd("start");
    std::string out = Passes(1);
    EXPECT_NE(out.find("start failed for camera 1! res = -5"), std::string::npos) << out;
    EXPECT_EQ(Fake_Device(0).state, DEVICE_STATE_CONFIGURED);
    EXPECT_EQ(tag(META_TAG_VALID_CONTEXT_NUM), 1u);
    EXPECT_EQ(tag(META_TAG_MULTI_CAM_MODE), 0u);
}

// The start limit (shortened here to 200 ms) is on the wait for streaming. The first requests
// build the pipelines and may take longer than the limit; the first camera streams only once the
// last camera's request has streamed every video node on; each camera is asked again after the
// limit before it is refused. A camera that never streams is still refused, and the other starts.
TEST_F(AppLoop, ACameraIsRefusedForNotStreamingOnlyAfterARequestPastTheLimit)
{
    constexpr u32 k_limitUs = 200000;
    struct {
        const char *what;
        std::vector<u32> requestUs0, requestUs1;  // how long each camera's requests take
        u32 hold0, hold1;                          // requests answered before each is accepted
        bool started0, started1;
    } cases[] = {
        // Camera 0's pipeline alone takes longer than the limit; camera 1's stream-on in the
        // second pass streams camera 0 on too, which is accepted at its third request.
        {"slow pipelines", {300000}, {50000, 0}, 2, 1, true, true},
        // The stream-on (camera 1's second request) takes longer than the limit.
        {"slow stream-on", {}, {0, 300000}, 2, 1, true, true},
        {"camera 1 never streams", {}, {}, 1, 1000000, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        App_Config_Test_Reset();
        Fake_Device_Reset();
        Start_Bare();
        ctx.startLimitUs = k_limitUs;
        Fake_Cam(0).present = Fake_Cam(1).present = true;
        Fake_Cam(0).requestUs = c.requestUs0;
        Fake_Cam(1).requestUs = c.requestUs1;
        Fake_Cam(0).holdRequests = c.hold0;
        Fake_Cam(1).holdRequests = c.hold1;
        Cmd(k_set0);
        Cmd(k_set1);
        Cmd("start");
        const std::string out = Passes(3);
        EXPECT_EQ(out.find("camera 0 started") != std::string::npos, c.started0) << out;
        EXPECT_EQ(out.find("camera 1 started") != std::string::npos, c.started1) << out;
        EXPECT_EQ(out.find("start failed for camera 0") == std::string::npos, c.started0) << out;
        EXPECT_EQ(out.find("start failed for camera 1") == std::string::npos, c.started1) << out;
        EXPECT_EQ(ctx.camFailed[1] == 0, c.started1);
        if (!c.started1) {
            EXPECT_NE(out.find("camera 1 did not stream within"), std::string::npos) << out;
        }
        Cmd("exit");
        Passes(1);
        testing::internal::CaptureStdout();
        App_Layer_Deinit(&ctx);
        testing::internal::GetCapturedStdout();
        started = false;
    }
}

TEST_F(AppLoop, TheExitStatusReportsAFailedStartOrACameraThatDeliveredNoFrame)
{
    struct {
        const char *what;
        bool failStart1;  // camera 1's Configure fails
        bool deliver0, deliver1;
        s32 status;
        const char *printed;
        bool failRequest1 = false;  // camera 1's requests are refused
        const char *exitLine = nullptr;  // the reason the exit line gives
        fake_op_t failOp0 = FAKE_OP_NUM;  // an operation of camera 0 that fails at the end
    } cases[] = {
        {"every camera delivered", false, true, true, RET_OK, nullptr},
        {"camera 1 never delivered", false, true, false, RET_FAILED, "camera 1 streamed and delivered no frame", false,
         "exit status -38: a camera streamed and delivered no frame"},
        {"camera 1 failed to start", true, true, false, RET_FAILED, "start failed for camera 1! res = -5", false,
         "exit status -38: a camera failed to start"},
        // Refused at its first requests (its video nodes did not stream on): camera 1 gets no more
        // request, and camera 0 streams on.
        {"camera 1 failed at stream-on", false, true, false, RET_FAILED, "start failed for camera 1! res = -71",
         true},
        // A close that failed (its stream-off did not happen) is not a clean end.
        {"camera 0 failed to stop", false, true, true, RET_FAILED, "stop failed for camera 0! res = -5", false,
         "exit status -38: a camera failed to stop", FAKE_CLOSE},
        {"camera 0 failed to flush", false, true, true, RET_FAILED, "flush failed for camera 0! res = -5", false,
         "exit status -38: a camera failed to stop", FAKE_FLUSH},
        {"a failed start and a failed stop", true, true, false, RET_FAILED, "start failed for camera 1! res = -5",
         false, "exit status -38: a camera failed to start; a camera failed to stop", FAKE_CLOSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        App_Config_Test_Reset();
        Fake_Device_Reset();
        Start_Bare();
        Fake_Cam(0).present = Fake_Cam(1).present = true;
        if (c.failStart1) Fake_Cam(1).result[FAKE_CONFIGURE] = -5;
        if (c.failRequest1) Fake_Cam(1).result[FAKE_REQUEST] = -71;
        Cmd(k_set0);
        Cmd(k_set1);
        Cmd("start");
        std::string out = Passes(3);
        EXPECT_EQ(Fake_Device(0).state, DEVICE_STATE_CONFIGURED);
        EXPECT_EQ(ctx.running, 1);
        // A failed start is never reported as started.
        EXPECT_NE(out.find("camera 0 started"), std::string::npos) << out;
        EXPECT_EQ(out.find("camera 1 started") == std::string::npos, c.failStart1 || c.failRequest1) << out;
        if (c.failRequest1) {
            out += Passes(2);
            EXPECT_EQ(Fake_Cam(1).calls[FAKE_REQUEST], 1u);
            EXPECT_EQ(Fake_Cam(0).calls[FAKE_REQUEST], 4u);
            EXPECT_EQ(ctx.running, 1);
        }
        if (c.deliver0) Deliver(0);
        if (c.deliver1 && !c.failStart1) Deliver(1);
        if (c.failOp0 != FAKE_OP_NUM) Fake_Cam(0).result[c.failOp0] = -5;
        Cmd("exit");
        out += Passes(1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(App_Layer_Deinit(&ctx), c.status);
        out += testing::internal::GetCapturedStdout();
        started = false;
        if (c.printed != nullptr) {
            EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        }
        if (c.exitLine != nullptr) {
            EXPECT_NE(out.find(std::string(c.exitLine) + "\n"), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("exit status -38") != std::string::npos, c.status != RET_OK) << out;
        if (c.failRequest1) {
            // Closed with the others at the end, without a flush: it never streamed.
            EXPECT_EQ(Fake_Cam(1).calls[FAKE_FLUSH], 0u);
            EXPECT_EQ(Fake_Cam(1).calls[FAKE_CLOSE], 1u);
            EXPECT_EQ(out.find("camera 1 streamed and delivered no frame"), std::string::npos) << out;
        }
    }
}

// The stall watch (its limit shortened here to 500 ms): a streaming camera without a frame for the
// limit is reported once with the last frame it delivered, again once frames come back, and the
// exit status counts it. The watch starts at a camera's first frame: one that never delivers is
// told at its stop instead.
TEST_F(AppLoop, AStreamingCameraWithoutFramesIsReportedOnceAndAgainWhenFramesComeBack)
{
    Start_Bare();
    ctx.stallLimitUs = 500000;
    Stream({k_set0, k_set1});
    Deliver(0, 7);
    testing::internal::CaptureStdout();
    const bool warned = Pass_Until([this] { return ctx.stallFromUs[0] != 0; });
    for (int i = 0; i < 50; i++) App_Layer_Loop(&ctx);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(warned) << out;
    EXPECT_EQ(Count_Of(out, "camera 0 delivered no frame for 0.5 s after frame 7\n"), 1u) << out;
    EXPECT_EQ(Count_Of(out, "delivered no frame for"), 1u) << out;  // camera 1 has not delivered yet
    EXPECT_EQ(out.find("delivers frames again"), std::string::npos) << out;

    Deliver(0, 8);
    out = Passes(3);
    EXPECT_EQ(Count_Of(out, "camera 0 delivers frames again: frame 8 after "), 1u) << out;
    EXPECT_EQ(Count_Of(out, "camera 0 "), 1u) << out;
    EXPECT_EQ(ctx.stallFromUs[0], 0u);
    Cmd("exit");
    out = Passes(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(App_Layer_Deinit(&ctx), RET_FAILED);
    out += testing::internal::GetCapturedStdout();
    started = false;
    EXPECT_NE(out.find("camera 1 streamed and delivered no frame"), std::string::npos) << out;
    EXPECT_NE(out.find("exit status -38: a camera streamed and delivered no frame; a camera delivered no frame for "
                       "0.5 s while streaming\n"),
              std::string::npos)
        << out;
}

// A pass that took longer than the limit (a slow request here) sent no request meanwhile: the
// camera is judged from its end, not reported for the time the loop was away.
TEST_F(AppLoop, ThePassesOwnDelayIsNotCountedAsAStall)
{
    Start_Bare();
    ctx.stallLimitUs = APP_LONG_PASS_US;
    Stream({k_set0});
    Deliver(0, 3);
    std::vector<u32> slow(Fake_Cam(0).calls[FAKE_REQUEST] + 1, 0);
    slow.back() = 2 * APP_LONG_PASS_US;
    Fake_Cam(0).requestUs = slow;
    std::string out = Passes(1);
    Deliver(0, 4);
    out += Passes(2);
    EXPECT_EQ(out.find("delivered no frame"), std::string::npos) << out;
    EXPECT_EQ(ctx.stallFromUs[0], 0u);
    Cmd("exit");
    Passes(1);
    EXPECT_EQ(App_Layer_Deinit(&ctx), RET_OK);
    started = false;
}

// With the command file as the only source, a run that started no camera (every "set" refused,
// or none given) is not a success; with another source (the PC tool) it may be.
TEST_F(AppLoop, ARunThatStartedNoCameraEndsNonZeroSayingSo)
{
    struct {
        const char *what;
        std::vector<std::string> lines;
        bool ethernet;
        s32 status;
    } cases[] = {
        {"every set refused", {"set:camid=0,fps=500", "set:camid=1,hdr=9", "start", "stop"}, false, RET_FAILED},
        {"nothing set", {"log:showFps=0"}, false, RET_FAILED},
        {"a camera started and stopped", {k_set0, "start", "stop"}, false, RET_OK},
        {"the PC tool is a source", {"log:showFps=0"}, true, RET_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        App_Config_Test_Reset();
        Fake_Device_Reset();
        Start_Bare();
        ctx.ethernet = c.ethernet ? 1 : 0;
        Fake_Cam(0).present = true;
        for (const std::string &line : c.lines) Cmd(line);
        Cmd("exit");
        testing::internal::CaptureStdout();
        const bool ended = Pass_Until([this] {
            if (ctx.pDevice[0] != nullptr) Deliver(0);
            return ctx.running == 0;
        });
        EXPECT_EQ(App_Layer_Deinit(&ctx), c.status);
        const std::string out = testing::internal::GetCapturedStdout();
        started = false;
        ASSERT_TRUE(ended) << out;
        EXPECT_EQ(out.find("exit status -38: no camera was started\n") != std::string::npos, c.status != RET_OK) << out;
    }
}

TEST_F(AppLoop, ARefusedRecordIsConsumedAndDoesNotHoldBackTheNextOnes)
{
    Start_Bare();
    Cmd("evt:camid=3,id=20212,data=20");  // camera 3 is not configured: refused
    Cmd(k_set0);
    Cmd("exit");
    std::string out = Passes(1);
    EXPECT_NE(out.find("Error! res = -19"), std::string::npos) << out;
    EXPECT_NE(out.find("Error! res = -2147483639"), std::string::npos) << out;
    Passes(1);
    EXPECT_EQ(ctx.pConfig[0], &g_config[0]);
    EXPECT_EQ(g_config[0].state, APP_CONFIG_STATE_CONFIGURED);
    Passes(1);
    EXPECT_EQ(ctx.running, 0);
    EXPECT_EQ(App_Layer_Deinit(&ctx), RET_FAILED);  // no camera was started
    started = false;
}

TEST_F(AppLoop, ARefusedXpuLineIsAnsweredAsRefusedNotActedOn)
{
    Start_Bare();
    Cmd("xpu:npuEn=1,npuHeight=-1");  // npuEn is stored before the bad key fails the line
    std::string out = Passes(1);
    EXPECT_EQ(g_config[0].npuEn, 1u);
    EXPECT_NE(out.find("Error! res = -2147483639"), std::string::npos) << out;
    EXPECT_EQ(ctx.running, 1);
    Cmd("xpu:vpuEn=1");
    out = Passes(1);
    EXPECT_EQ(out.find("Error! res = -2147483639"), std::string::npos) << out;
    EXPECT_EQ(g_config[0].vpuEn, 1u);
}

TEST_F(AppLoop, AStartAfterARefusedRecordStartsTheConfiguredCameras)
{
    Start_Bare();
    Fake_Cam(0).present = true;
    Cmd(k_set0);
    Cmd("dump:camid=5,analysis=1");  // refused
    Cmd("start");
    Passes(3);
    EXPECT_EQ(Fake_Device(0).state, DEVICE_STATE_CONFIGURED);
    EXPECT_EQ(g_config[0].state, APP_CONFIG_STATE_CONFIGURED);
}

TEST_F(AppLoop, DumpHandsTheAnalysisWordToTheCamerasDevice)
{
    Start_Bare();
    Stream({k_set0});
    Cmd("dump:camid=0,analysis=5000000000000001");
    Passes(1);
    EXPECT_EQ(Fake_Device_Log(), (std::vector<std::string>{"dump 0"}));
    EXPECT_EQ(Fake_Cam(0).lastDump, 0x5000000000000001ul);
}

TEST_F(AppLoop, LogAcknowledgesThePcToolWithExactlyOkAndItsZero)
{
    Fake_Eth_Set(true, 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Init({"-n"}), RET_OK);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(ctx.pNissEth, nullptr);
    // Captured before the push: the PC-tool thread prints the line as soon as it reads it.
    testing::internal::CaptureStdout();
    Fake_Eth_Push("log:showFps=0");
    bool acked = Pass_Until([] { return !Fake_Eth_Written().empty(); });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(acked) << out;
    EXPECT_EQ(Fake_Eth_Written(), (std::vector<std::string>{std::string("OK\0", 3)}));
    EXPECT_EQ(ctx.showFps, 0);
    EXPECT_NE(out.find("Got valid cmdline(13): log:showFps=0"), std::string::npos) << out;

    Fake_Eth_Push("exit");
    ASSERT_TRUE(Pass_Until([this] { return ctx.running == 0; }));
    EXPECT_EQ(App_Layer_Deinit(&ctx), RET_OK);
    started = false;
    EXPECT_EQ(Fake_Eth_State().deinits, 1u);
    EXPECT_EQ(ctx.pNissEth, nullptr);
}

TEST_F(AppLoop, ATransportTextLongerThanALineIsRefusedWhole)
{
    Fake_Eth_Set(true, 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Init({"-n"}), RET_OK);
    Fake_Eth_Push("set:camid=0,fps=30," + std::string(280, 'x'));
    Fake_Eth_Push(k_set0);
    bool taken = Pass_Until([] { return g_config[0].state != APP_CONFIG_STATE_NONE; });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(taken);
    EXPECT_NE(out.find("text of 299 characters from a transport refused"), std::string::npos) << out;
    EXPECT_EQ(out.find("Got valid cmdline(299)"), std::string::npos);
    EXPECT_NE(out.find("Got valid cmdline(43)"), std::string::npos);
}

TEST_F(AppLoop, WithoutTheEthernetTransportTheFirstPassEndsTheRun)
{
    struct {
        bool present;
        s32 initResult;
        s32 expected;
    } cases[] = {{false, 0, RET_FAILED}, {true, -5, -5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        Fake_Eth_Reset();
        Fake_Eth_Set(c.present, c.initResult);
        testing::internal::CaptureStdout();
        ASSERT_EQ(Init({"-n"}), RET_OK);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Please enter cmd:"), std::string::npos);
        EXPECT_NE(out.find("App_Layer_Loop"), std::string::npos) << out;
        EXPECT_EQ(ctx.pNissThread, nullptr);
        EXPECT_EQ(ctx.running, 1);
        Passes(1);
        EXPECT_EQ(ctx.running, 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(App_Layer_Deinit(&ctx), c.expected);
        testing::internal::GetCapturedStdout();
        started = false;
    }
}

TEST_F(AppLoop, CommentsAndUnknownKeywordsYieldNoRecordAndTheTransportsArePolledAfterTheFile)
{
    const std::string text = "# a comment\n\nunknown:x=1\nverylongkeyword:x\n   \n";
    {
        std::ofstream f("cmds.txt");
        f << text;
    }
    Fake_Eth_Set(true, 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Init({"-n", "-f", "cmds.txt"}), RET_OK);
    bool polled = Pass_Until([] { return Fake_Eth_Reads() > 0; });
    Fake_Eth_Push("exit");
    bool ended = Pass_Until([this] { return ctx.running == 0; });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(polled && ended) << out;
    EXPECT_NE(out.find("Read cfg from cmds.txt , size " + std::to_string(text.size()) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Got valid cmdline("), out.rfind("Got valid cmdline(4): exit")) << out;
    EXPECT_EQ(App_Layer_Deinit(&ctx), RET_OK);
    started = false;
}

TEST_F(AppLoop, CommandFileLinesAreTakenInOrderAndAnOverlongLineIsNeverSplit)
{
    {
        std::ofstream f("cmds.txt");
        // The over-long line's tail would read as a command if the line were cut at 255.
        f << "set:camid=0,fps=30," << std::string(236, 'x') << "exit\n" << k_set1 << "\r\nexit";
    }
    testing::internal::CaptureStdout();
    ASSERT_EQ(Init({"-f", "cmds.txt"}), RET_OK);
    bool ended = Pass_Until([this] { return ctx.running == 0; });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << out;
    EXPECT_NE(out.find("command line longer than 255 characters refused"), std::string::npos) << out;
    EXPECT_NE(out.find("Got valid cmdline(44): set:camid=1,fps=30,pWidth=1280,pHeight=720\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Got valid cmdline(4): exit"), std::string::npos);
    EXPECT_EQ(g_config[0].state, APP_CONFIG_STATE_NONE);
    EXPECT_EQ(ctx.pConfig[1], &g_config[1]);
    EXPECT_EQ(App_Layer_Deinit(&ctx), RET_FAILED);  // no camera was started
    started = false;
}

TEST_F(AppLoop, OptionsAreReadAndBadValuesRefusedWithAMessage)
{
    const std::string name127(127, 'n'), name128(128, 'n');
    {
        std::ofstream f("exit.txt");
        f << "exit\n";
    }
    // A -f that names nothing readable, with no other command source, ends start-up at once.
    struct {
        std::vector<std::string> args;
        const char *printed;
        bool fileTaken;
        u8 daemonMode;
        s32 res;
    } cases[] = {
        {{"-f", ""}, "invalid filename \n", false, 0, -ENOENT},
        {{"-f", name128}, "invalid filename nnnn", false, 0, -ENAMETOOLONG},
        {{"-f", name127}, "going to read cfg file from nnnn", true, 0, -ENOENT},
        {{"-f", "exit.txt", "-f", ""}, "invalid filename \n", false, 0, -ENOENT},  // the last -f counts
        {{"-f", "", "-f", "exit.txt"}, "Read cfg from exit.txt , size 5", true, 0, RET_OK},
        {{"-m", "5", "-f", "exit.txt"}, "Set MultiCamIdx 5 \nCamIdx 5 is not support\n", true, 0, RET_OK},
        {{"-m", "-1", "-f", "exit.txt"}, "CamIdx -1 is not support\n", true, 0, RET_OK},
        {{"-m", "2x", "-f", "exit.txt"}, "invalid value of -m: 2x\n", true, 0, RET_OK},
        {{"-s", "-3", "-f", "exit.txt"}, "invalid value of -s: -3\n", true, 0, RET_OK},
        {{"-p", "3", "-q", "-d", "-f", "exit.txt"}, " --- App start to run ---", true, 0, RET_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        testing::internal::CaptureStdout();
        s32 res = Init(c.args);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(res, c.res);
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        EXPECT_EQ(ctx.cfgFileName[0] != '\0', c.fileTaken);
        EXPECT_EQ(ctx.daemonMode, c.daemonMode);
        EXPECT_EQ(ctx.running, c.res == RET_OK ? 1 : 0);
        if (c.res != RET_OK) {
            EXPECT_NE(out.find("failed to open "), std::string::npos) << out;
        }
        testing::internal::CaptureStdout();
        App_Layer_Deinit(&ctx);
        testing::internal::GetCapturedStdout();
        started = false;
    }
    testing::internal::CaptureStdout();
    Init({"-p", "3", "-d", "-n"});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx.planeNum, 3u);
    EXPECT_EQ(ctx.pDevArg, nullptr);
    EXPECT_EQ(ctx.ethernet, 1);
}

// Without a command file and without another command source nothing would ever give a command:
// start-up prints the usage and ends at once (a -f without its name is no -f).
TEST_F(AppLoop, WithoutACommandSourceStartUpPrintsTheUsageAndEnds)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-f"}, {"-t", "-p", "2"}, {"-m", "5"}, {"-s", "x"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.empty() ? "no option" : args[0]);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const s32 res = Init(args);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        started = false;
        EXPECT_EQ(res, RET_BAD_VALUE);
        EXPECT_EQ(ctx.running, 0);
        EXPECT_EQ(ctx.pNissThread, nullptr);
        const size_t why = out.find("no command source: give a command file with -f, or -n, -c, -m or -s\n");
        EXPECT_NE(why, std::string::npos) << out;
        const size_t usage = out.find("Usage: lumacam  [options]");
        EXPECT_TRUE(usage != std::string::npos && usage > why) << out;
        EXPECT_NE(out.find("-f [filename]    load commands from file"), std::string::npos) << out;
        EXPECT_EQ(out.find(" --- App start to run ---"), std::string::npos) << out;
        if (args == std::vector<std::string>{"-f"}) {
            EXPECT_NE(err.find("option requires an argument -- 'f'"), std::string::npos) << err;
        }
    }
}

TEST(AppExit, SendsThePlatformDeinitialisationToTheMemoryDeviceThenLogsExited)
{
    Log_Init();
    testing::internal::CaptureStdout();
    App_Layer_Exit();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Sim_Test_Mem_Deinit_Requests(), 1u);
    EXPECT_NE(out.find("exited"), std::string::npos) << out;
    Isp_Mem_Fd_Test_Reset();

    // A board without the memory device: reported, nothing sent, still "exited".
    Sim_Test_Reset();
    ASSERT_EQ(Sim_Test_Set_Board_Json(R"({"faults": {"noIspMem": true}})"), 0);
    testing::internal::CaptureStdout();
    App_Layer_Exit();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Sim_Test_Mem_Deinit_Requests(), 0u);
    EXPECT_TRUE(out.find("close file /dev/ISP-Mem failed fd(-1)") < out.find("exited")) << out;
    Isp_Mem_Fd_Test_Reset();
    Log_Test_Reset();
}

TEST(AppReadLine, TakesLinesOfAtMost255CharactersWholeAndRefusesLongerOnesUpToTheirNewline)
{
    const std::string c255(255, 'c'), c256(256, 'd');
    struct {
        const char *what;
        std::string text;
        std::vector<std::pair<s32, std::string>> reads;  // result and line of each read
    } cases[] = {
        {"lines keep their line ends", "start\r\nexit", {{1, "start\r\n"}, {1, "exit"}, {0, ""}}},
        {"an empty line", "\n\n", {{1, "\n"}, {1, "\n"}, {0, ""}}},
        {"255 characters and a newline", c255 + "\nexit\n", {{1, c255}, {1, "exit\n"}, {0, ""}}},
        {"255 characters at the end", c255, {{1, c255}, {0, ""}}},
        {"256 characters", c256 + "\nexit\n", {{RET_BAD_VALUE, ""}, {1, "exit\n"}, {0, ""}}},
        {"a long last line", c256 + c256, {{RET_BAD_VALUE, ""}, {0, ""}}},
        {"a zero byte", std::string("st\0art\nexit\n", 12), {{RET_BAD_VALUE, ""}, {1, "exit\n"}, {0, ""}}},
        {"an empty file", "", {{0, ""}}},
        {"a lone carriage return ends a line", "# x\rexit\rstop", {{1, "# x\r"}, {1, "exit\r"}, {1, "stop"}, {0, ""}}},
        {"a byte-order mark is skipped", "\xEF\xBB\xBF" "exit\n", {{1, "exit\n"}, {0, ""}}},
        {"only at the start of the file", "\xEF\xBB\xBF\n\xEF\xBB\xBF" "exit\n", {{1, "\n"}, {1, "\xEF\xBB\xBF" "exit\n"}, {0, ""}}},
        {"a short file", "ex", {{1, "ex"}, {0, ""}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream f("line.txt", std::ios::binary);
            f << c.text;
        }
        FILE *file = FS_OS_Open("line.txt", "rb");
        ASSERT_NE(file, nullptr);
        std::vector<std::pair<s32, std::string>> got;
        bool terminated = true;
        testing::internal::CaptureStdout();
        for (size_t i = 0; i < c.reads.size(); i++) {
            char buf[APP_CMD_LINE_SIZE];
            memset(buf, 'z', sizeof buf);
            u32 len = 99;
            s32 rc = App_Layer_Read_Line(file, buf, &len);
            got.emplace_back(rc, std::string(buf, len < sizeof buf ? len : 0));
            terminated = terminated && len < sizeof buf && buf[len] == '\0';
        }
        testing::internal::GetCapturedStdout();
        FS_OS_Close(file);
        EXPECT_EQ(got, c.reads);
        EXPECT_TRUE(terminated);
    }
}

TEST_F(AppLoop, HelpPrintsTheBannerAndUsageAndEndsAtOnce)
{
    testing::internal::CaptureStdout();
    s32 res = Init({"-h", "-f", "never.txt"});
    std::string out = testing::internal::GetCapturedStdout();
    started = false;
    EXPECT_EQ(res, RET_OK);
    EXPECT_EQ(ctx.running, 0);
    EXPECT_EQ(ctx.pNissThread, nullptr);
    EXPECT_EQ(out.rfind("\n------------------------------------------------\n\tFirmware Version 2.0\n"
                        "\tBuild Time:\t",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("Usage: lumacam  [options]"), std::string::npos);
    EXPECT_EQ(out.find("going to read cfg file"), std::string::npos);  // options after -h are not read
}

}  // namespace
