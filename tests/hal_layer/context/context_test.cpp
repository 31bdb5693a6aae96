// The camera context on the simulated board, driven from the device side through the HAL wrapper
// with fake nodes below the pipeline: the first request and the pipeline it builds, stream-on,
// frames with their buffers, the request limit, re-sent frames, buffers the driver refuses, the
// DDR offline fallback, flush, close, failed starts and leaks over many cycles.
#include <cstdlib>

#include "hal_chain_harness.h"

using namespace chain;

namespace {

// Lets the fake nodes finish every frame at once with the first output written.
void Finish_Frames(u32 cam) { Fake_Nodes_Finish_At_Once(cam, ISP_FRAME_DONE_VOUT0); }

class ContextChain : public Chain_Test {
protected:
    // Camera 0 configured with its video stream corrected: the first request (*first) has made the
    // context take up correction mode, and is to be sent again; its frames are ready from frame 8.
    void Take_Up_Corrected(request_t **first)
    {
        Open(0);
        Fill_Config(&cfg[0], 0);
        ASSERT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
        Make_Apps(0);
        Fake_Cam(0)->sofCount.store(7);
        Fake_Cam(0)->lastStatsFrame.store(7);
        *first = Request(0, 0, true);
        const u8 gdcMode = 1;
        ASSERT_EQ(Metadata_Set((*first)->pMetadata, META_TAG_GDC_MODE, &gdcMode, 1), 0);
        ASSERT_EQ(Hal_Wrapper_Process_Request(0, *first), RET_NOTHING_TO_DO);
        ASSERT_EQ(Context_Get_Instance(0)->pprocMode, 1u);
    }
    // The same, with the first request taken and the fake nodes finishing every frame.
    void Start_Corrected()
    {
        request_t *first = nullptr;
        ASSERT_NO_FATAL_FAILURE(Take_Up_Corrected(&first));
        ASSERT_EQ(Hal_Wrapper_Process_Request(0, first), 0);
        Finish_Frames(0);
    }
};

std::vector<sim_video_call_t> Video_Calls(s32 camera, unsigned long request)
{
    std::vector<sim_video_call_t> out;
    for (const sim_video_call_t &c : Sim_Test_Video_Calls())
        if (c.camera == camera && c.request == request) out.push_back(c);
    return out;
}

// The ISP node answers the geometry run of each post-processed frame with `ret` (handled).
void Gdc_Runs_Answer(s32 ret)
{
    fake_evt_rule_t rule{};
    rule.evtMin = EVT_ID_GDC_PPROC;
    rule.evtMax = EVT_ID_GDC_PPROC;
    rule.ret = ret;
    Fake_Nodes_Add_Evt_Rule(FAKE_NODE_ISP, &rule);
}

// Under the manager's lock: the result thread gives slots back while a case waits for them.
u32 Free_Import_Slots(const stream_buf_mgr_t *mgr)
{
    u32 n = 0;
    Spinlock_OS_Lock(mgr->pLock);
    for (u32 i = 0; i < STREAM_BUF_IMPORT_NUM; i++) n += mgr->pImportSlots[i].isFree;
    Spinlock_OS_Unlock(mgr->pLock);
    return n;
}

// Holds a polling worker between two passes: a job, which runs under the worker's loop lock,
// waits on another thread until Release (or the end of the scope).
class Worker_Hold {
public:
    explicit Worker_Hold(thread_os_t *worker)
    {
        holder = std::thread([this, worker] { Thread_OS_Trigger_Loop(worker, Job, this); });
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [this] { return held; });
    }
    ~Worker_Hold() { Release(); }
    void Release()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            released = true;
        }
        cv.notify_all();
        if (holder.joinable()) holder.join();
    }

private:
    static s32 Job(void *, void *data)
    {
        auto *self = static_cast<Worker_Hold *>(data);
        std::unique_lock<std::mutex> guard(self->lock);
        self->held = true;
        self->cv.notify_all();
        self->cv.wait(guard, [self] { return self->released; });
        return 0;
    }
    std::mutex lock;
    std::condition_variable cv;
    bool held = false;
    bool released = false;
    std::thread holder;
};

}  // namespace

TEST_F(ContextChain, FirstRequestBuildsThePipelineAndIsAnsweredNothingToDo)
{
    Open(0);
    Fill_Config(&cfg[0], 0);
    ASSERT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
    Make_Apps(0);
    request_t *first = Request(0, 0, true);
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, first), RET_NOTHING_TO_DO);

    context_t *ctx = Context_Get_Instance(0);
    pipeline_t *pipeline = ctx->pPipeline.load();
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(pipeline->state.load(), static_cast<u32>(PIPELINE_STATE_CREATED));
    // A manager for the video stream only: the preview has no buffers.
    EXPECT_EQ(ctx->pBufMgr[0], nullptr);
    ASSERT_NE(ctx->pBufMgr[1], nullptr);
    EXPECT_EQ(pipeline->pStreamBufMgr[1], ctx->pBufMgr[1]);

    EXPECT_NE(Read_File(Sim_Path("/tmp/vi_pipeline.txt"))
                  .find("sensorId = 0, dphyIndex = 0, mipiCsiIndex = 0, csidmaIndex = 0"),
              std::string::npos);
    std::string log = Log_Text();
    EXPECT_NE(log.find("cam 0: multiCamMode 0, hdrMode 0, ddrOfflineMode 0/0/0, "), std::string::npos);
    EXPECT_NE(log.find("preview[1920*1080]"), std::string::npos);
    EXPECT_NE(log.find("Cmdr_Execute_0 started"), std::string::npos);
    ASSERT_NE(pipeline->pCmdr, nullptr);

    const u32 createOps = (1u << NODE_OP_ACQUIRE) | (1u << NODE_OP_QUERY) | (1u << NODE_OP_INITIAL);
    EXPECT_EQ(Fake_Nodes_Trace(0, createOps),
              (std::vector<std::string>{"sensor.Acquire", "sensor.Query", "isp.Acquire", "isp.Query", "sw3a.Acquire",
                                        "sensor.Initial", "isp.Initial", "sw3a.Initial"}));
    // Nothing was queued for the hardware yet: the device sends the same request again.
    EXPECT_EQ(Thread_OS_Msg_Length(ctx->pReqThread, CONTEXT_REQ_QUEUE), 0u);
    EXPECT_EQ(ctx->nextReqFrame, 0u);
}

TEST_F(ContextChain, AFailedPipelineCreationLeavesNoManagerAndIsRetried)
{
    Open(0);
    Fill_Config(&cfg[0], 0);
    ASSERT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
    const size_t fdsBefore = Sim_Test_Open_Descriptors().size();
    // The pipeline takes its camera from tag 0 of the request: 16 makes its creation fail.
    request_t *first = Request(0, 0, false);
    const u32 badCam = 16;
    ASSERT_EQ(Metadata_Set(first->pMetadata, META_TAG_CAM_ID, &badCam, 4), 0);
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, first), RET_NOTHING_TO_DO);
    context_t *ctx = Context_Get_Instance(0);
    EXPECT_EQ(ctx->pPipeline.load(), nullptr);
    EXPECT_TRUE(Logged("Error! res = -38"));
    // What the attempt made is gone again, the video node with it.
    for (stream_buf_mgr_t *mgr : ctx->pBufMgr) EXPECT_EQ(mgr, nullptr);
    EXPECT_EQ(Sim_Test_Open_Descriptors().size(), fdsBefore);

    const u32 goodCam = 0;
    ASSERT_EQ(Metadata_Set(first->pMetadata, META_TAG_CAM_ID, &goodCam, 4), 0);
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, first), RET_NOTHING_TO_DO);
    EXPECT_NE(ctx->pPipeline.load(), nullptr);
    EXPECT_NE(ctx->pBufMgr[1], nullptr);
    EXPECT_EQ(Logged_Count("Stream_Buf_Mgr_Create camid 0  streamid 1  outport 24  res 0"), 2u);
}

TEST_F(ContextChain, SecondSendStreamsOnAndTakesTheRequest)
{
    Open(0);
    Fill_Config(&cfg[0], 0);
    ASSERT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
    Make_Apps(0);
    Fake_Cam(0)->sofCount.store(7);
    Fake_Cam(0)->lastStatsFrame.store(7);
    request_t *first = Request(0, 0, true);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, first), RET_NOTHING_TO_DO);
    Fake_Nodes_Clear_Calls();
    Sim_Test_Video_Calls_Clear();
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, first), 0);

    const u32 streamOps = (1u << NODE_OP_PREPARE_STREAM_OFF) | (1u << NODE_OP_PREPARE_STREAM_ON);
    EXPECT_EQ(Fake_Nodes_Trace(0, streamOps),
              (std::vector<std::string>{"sensor.Prepare_Stream_Off", "isp.Prepare_Stream_Off",
                                        "sensor.Prepare_Stream_On", "isp.Prepare_Stream_On"}));
    auto fmts = Video_Calls(0, VIDIOC_S_FMT);
    ASSERT_FALSE(fmts.empty());
    EXPECT_EQ(fmts[0].fmt.fmt.pix_mp.pixelformat, static_cast<u32>(V4L2_PIX_FMT_NV12));
    EXPECT_EQ(fmts[0].fmt.fmt.pix_mp.field, k_videoPort);
    EXPECT_EQ(fmts[0].fmt.fmt.pix_mp.width, k_width);
    auto reqbufs = Video_Calls(0, VIDIOC_REQBUFS);
    ASSERT_FALSE(reqbufs.empty());
    EXPECT_EQ(reqbufs[0].req.count, k_videoBufNum);
    EXPECT_EQ(reqbufs[0].req.memory, static_cast<u32>(V4L2_MEMORY_USERPTR));
    auto qbufs = Video_Calls(0, VIDIOC_QBUF);
    ASSERT_GE(qbufs.size(), 2u);
    EXPECT_EQ(qbufs[0].buf.reserved, 1u);  // the reserved buffer first, marked for the driver
    EXPECT_EQ(qbufs[1].buf.reserved, 0u);  // then the request's own buffer
    EXPECT_EQ(Video_Calls(0, VIDIOC_STREAMON).size(), 1u);
    EXPECT_TRUE(Logged("cam 0: init frameN: (Sof)7 (stats)7 (pipe)8"));

    context_t *ctx = Context_Get_Instance(0);
    EXPECT_EQ(ctx->pPipeline.load()->state.load(), static_cast<u32>(PIPELINE_STATE_RUNNING));
    EXPECT_EQ(ctx->nextReqFrame, 1u);
    // One import in flight.
    EXPECT_EQ(Free_Import_Slots(ctx->pBufMgr[1]), STREAM_BUF_IMPORT_NUM - 1);
}

TEST_F(ContextChain, WithoutStatisticsTheStartFrameFollowsTheCameraAfterTwoSeconds)
{
    Open(0);
    Fill_Config(&cfg[0], 0);
    ASSERT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
    request_t *first = Request(0, 0, false);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, first), RET_NOTHING_TO_DO);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, first), 0);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_TRUE(Logged("cam 0: wait init stats timeout, lastStatsFrmCnt 0"));
    EXPECT_EQ(Context_Get_Instance(0)->pPipeline.load()->pipeFrameNum.load(), 3u);
}

TEST_F(ContextChain, AFrameComesBackInTheApplicationsBufferAndItsSlotIsFreed)
{
    Start(0);
    Finish_Frames(0);
    ASSERT_TRUE(Complete_Buffer(0, 8));
    ASSERT_TRUE(Wait_Until([&] { return devices[0].Result_Count() >= 2; }));
    auto results = devices[0].Results();
    ASSERT_EQ(results.size(), 2u);
    // The metadata result first, stamped with the pipe frame, then the buffer result.
    EXPECT_EQ(results[0].frameNum, 0u);
    EXPECT_NE(results[0].pMetadata, nullptr);
    EXPECT_EQ(results[0].tagFrame, 8u);
    EXPECT_EQ(results[0].outNum, 0u);
    EXPECT_EQ(results[1].pMetadata, nullptr);
    ASSERT_EQ(results[1].outNum, 1u);
    EXPECT_EQ(results[1].bufs[0], &apps[0][0].rec);
    // The buffer carries the frame the hardware wrote into it: the pipe frame.
    EXPECT_EQ(results[1].bufFrame[0], 8u);
    auto shutter = devices[0].Notes(NOTIFY_MSG_SHUTTER);
    ASSERT_EQ(shutter.size(), 1u);
    EXPECT_EQ(shutter[0].msg.shutter.timestamp, Fake_Frame_Timestamp(8));

    context_t *ctx = Context_Get_Instance(0);
    EXPECT_TRUE(Wait_Until([&] { return Free_Import_Slots(ctx->pBufMgr[1]) == STREAM_BUF_IMPORT_NUM; }));
    // The request left the request thread.
    EXPECT_TRUE(Wait_Until([&] { return Thread_OS_Msg_Length(ctx->pReqThread, CONTEXT_REQ_QUEUE) == 0; }));

    // The next frames go the same way.
    for (u32 f = 1; f < 4; f++) {
        ASSERT_EQ(Hal_Wrapper_Process_Request(0, Request(0, f, true)), 0);
        ASSERT_TRUE(Complete_Buffer(0, 8 + f));
        ASSERT_TRUE(Wait_Until([&] { return devices[0].Result_Count() >= 2 * (f + 1); }));
        auto rs = devices[0].Results();
        EXPECT_EQ(rs[2 * f].tagFrame, 8 + f);
        EXPECT_EQ(rs[2 * f + 1].bufs[0], &apps[0][f].rec);
        EXPECT_EQ(rs[2 * f + 1].bufFrame[0], 8 + f);
    }
}

TEST_F(ContextChain, TheSeventhWaitingRequestIsRefusedUntilOneCompletes)
{
    Start(0, false);
    context_t *ctx = Context_Get_Instance(0);
    for (u32 f = 1; f < CONTEXT_REQ_QUEUE_MAX; f++) ASSERT_EQ(Hal_Wrapper_Process_Request(0, Request(0, f, false)), 0);
    EXPECT_EQ(Thread_OS_Msg_Length(ctx->pReqThread, CONTEXT_REQ_QUEUE), CONTEXT_REQ_QUEUE_MAX);
    request_t *seventh = Request(0, CONTEXT_REQ_QUEUE_MAX, false);
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, seventh), RET_BUSY);
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, seventh), RET_BUSY);
    EXPECT_EQ(ctx->nextReqFrame, CONTEXT_REQ_QUEUE_MAX);

    // A request without output streams completes with its metadata result alone.
    Finish_Frames(0);
    ASSERT_TRUE(Wait_Until([&] { return devices[0].Result_Count() >= 1; }));
    EXPECT_EQ(devices[0].Results()[0].frameNum, 0u);
    ASSERT_TRUE(Wait_Until([&] { return Hal_Wrapper_Process_Request(0, seventh) == 0; }));
    ASSERT_TRUE(Wait_Until([&] { return devices[0].Result_Count() >= CONTEXT_REQ_QUEUE_MAX + 1; }));
    auto results = devices[0].Results();
    ASSERT_EQ(results.size(), CONTEXT_REQ_QUEUE_MAX + 1);
    for (u32 f = 0; f <= CONTEXT_REQ_QUEUE_MAX; f++) {
        EXPECT_EQ(results[f].frameNum, f);
        EXPECT_NE(results[f].pMetadata, nullptr);
        EXPECT_EQ(results[f].outNum, 0u);
    }
}

TEST_F(ContextChain, ARequestSentAgainAfterItWasTakenIsNotQueuedTwice)
{
    Start(0, false);
    context_t *ctx = Context_Get_Instance(0);
    request_t *second = Request(0, 1, false);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, second), 0);
    EXPECT_EQ(Thread_OS_Msg_Length(ctx->pReqThread, CONTEXT_REQ_QUEUE), 2u);
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, second), 0);
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, Request(0, 0, false)), 0);
    EXPECT_EQ(Thread_OS_Msg_Length(ctx->pReqThread, CONTEXT_REQ_QUEUE), 2u);
    EXPECT_EQ(ctx->nextReqFrame, 2u);

    Finish_Frames(0);
    ASSERT_TRUE(Wait_Until([&] { return devices[0].Result_Count() >= 2; }));
    // Give a wrongly queued copy time to show up: the pipeline advances about once a millisecond.
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, Request(0, 2, false)), 0);
    ASSERT_TRUE(Wait_Until([&] { return devices[0].Result_Count() >= 3; }));
    auto results = devices[0].Results();
    ASSERT_EQ(results.size(), 3u);
    for (u32 f = 0; f < 3; f++) EXPECT_EQ(results[f].frameNum, f);
}

// ---- Buffers the driver refuses ----

// The seam's VIDIOC_QBUF calls on camera 0's node since the last journal clear, failed ones too.
std::vector<sim_call_t> Qbuf_Calls()
{
    std::vector<sim_call_t> out;
    for (const sim_call_t &c : Sim_Test_Journal())
        if (c.kind == SIM_CALL_IOCTL && c.request == VIDIOC_QBUF && c.path == "/dev/video0") out.push_back(c);
    return out;
}

// One refusal, by the driver (whatever the errno) or of the buffer's import: the buffer goes back
// to its pool, the device's next offer of the same request (after the retry time) queues it, and
// the frame comes back in it.
TEST_F(ContextChain, ARefusedBufferGoesBackToItsPoolAndTheSameRequestIsQueuedAgain)
{
    struct refusal_case {
        bool mmap;  // the import's mapping fails, else VIDIOC_QBUF
        s32 err;
        const char *line;
    } cases[] = {
        {false, EAGAIN,
         "cam 0: VIDIOC_QBUF refused stream 1 buffer 1 of frame 1, res = -11: the buffer goes back to its pool and "
         "the request is queued again"},
        {false, EIO, "cam 0: VIDIOC_QBUF refused stream 1 buffer 1 of frame 1, res = -5: the buffer goes back"},
        {true, ENOMEM, "cam 0: stream 1 buffer 1 of frame 1 could not be imported, res = -38: the request is queued again"},
    };
    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        SetUp();
        Start(0);
        context_t *ctx = Context_Get_Instance(0);
        Finish_Frames(0);
        ASSERT_TRUE(Complete_Buffer(0, 8));
        ASSERT_TRUE(Wait_Until([&] { return devices[0].Result_Count() >= 2; }));
        ASSERT_TRUE(Wait_Until([&] { return Free_Import_Slots(ctx->pBufMgr[1]) == STREAM_BUF_IMPORT_NUM; }));
        const size_t mappings = Sim_Test_Mem_Mappings().size();

        Sim_Test_Journal_Clear();
        ASSERT_EQ(c.mmap ? Sim_Test_Fail_Mmap(1, c.err) : Sim_Test_Fail_Ioctl(VIDIOC_QBUF, 1, c.err), 0);
        request_t *refused = Request(0, 1, true);
        EXPECT_EQ(Hal_Wrapper_Process_Request(0, refused), RET_NOTHING_TO_DO);
        // Nothing stays imported or mapped and nothing was queued; the frame is still expected.
        EXPECT_EQ(Free_Import_Slots(ctx->pBufMgr[1]), STREAM_BUF_IMPORT_NUM);
        EXPECT_EQ(ctx->pBufMgr[1]->pFreeBufList->Length(ctx->pBufMgr[1]->pFreeBufList), 0u);
        EXPECT_EQ(Sim_Test_Mem_Mappings().size(), mappings);
        EXPECT_EQ(Thread_OS_Msg_Length(ctx->pReqThread, CONTEXT_REQ_QUEUE), 0u);
        EXPECT_EQ(ctx->nextReqFrame, 1u);
        EXPECT_TRUE(Logged(c.line));

        // The device holds the request and offers it again: taken once the retry time has passed.
        ASSERT_TRUE(Wait_Until([&] { return Hal_Wrapper_Process_Request(0, refused) == 0; }));
        EXPECT_EQ(ctx->nextReqFrame, 2u);
        const std::vector<sim_call_t> calls = Qbuf_Calls();
        ASSERT_EQ(calls.size(), c.mmap ? 1u : 2u);
        if (!c.mmap) {
            EXPECT_EQ(calls[0].result, -c.err);
        }
        EXPECT_EQ(calls.back().result, 0);
        ASSERT_TRUE(Complete_Buffer(0, 9));
        ASSERT_TRUE(Wait_Until([&] { return devices[0].Result_Count() >= 4; }));
        auto results = devices[0].Results();
        EXPECT_EQ(results[3].frameNum, 1u);
        EXPECT_EQ(results[3].bufs[0], &apps[0][1].rec);
        EXPECT_EQ(results[3].bufFrame[0], 9u);
        EXPECT_EQ(Logged_Count("cam 0: buffers reach the hardware again after 1 refusals in "), 1u);
    }
}

// With two video streams, a refusal of the second stream's buffer leaves the first one with the
// driver (it cannot be taken back): the next offer queues the second alone, and each stream's
// buffers stay in frame order.
TEST_F(ContextChain, ARefusalAfterAnotherStreamsBufferQueuesOnlyTheRestAtTheNextOffer)
{
    Open(0);
    Fill_Config(&cfg[0], 0, 3);
    ASSERT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
    Make_Apps(0);
    Make_Second_Apps(0);
    Fake_Cam(0)->sofCount.store(7);
    Fake_Cam(0)->lastStatsFrame.store(7);
    request_t *first = Request(0, 0, true);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, first), RET_NOTHING_TO_DO);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, first), 0);
    context_t *ctx = Context_Get_Instance(0);
    ASSERT_NE(ctx->pBufMgr[2], nullptr);
    const u32 free1 = Free_Import_Slots(ctx->pBufMgr[1]), free2 = Free_Import_Slots(ctx->pBufMgr[2]);

    Sim_Test_Journal_Clear();
    ASSERT_EQ(Sim_Test_Fail_Ioctl(VIDIOC_QBUF, 2, EIO), 0);  // the request's second buffer
    request_t *second = Request(0, 1, true);
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, second), RET_NOTHING_TO_DO);
    EXPECT_TRUE(Logged("cam 0: VIDIOC_QBUF refused stream 2 buffer 1 of frame 1, res = -5"));
    EXPECT_EQ(Free_Import_Slots(ctx->pBufMgr[1]), free1 - 1);  // with the driver
    EXPECT_EQ(Free_Import_Slots(ctx->pBufMgr[2]), free2);      // given back
    EXPECT_EQ(ctx->nextReqFrame, 1u);
    EXPECT_EQ(Thread_OS_Msg_Length(ctx->pReqThread, CONTEXT_REQ_QUEUE), 1u);

    ASSERT_TRUE(Wait_Until([&] { return Hal_Wrapper_Process_Request(0, second) == 0; }));
    EXPECT_EQ(ctx->nextReqFrame, 2u);
    EXPECT_EQ(Thread_OS_Msg_Length(ctx->pReqThread, CONTEXT_REQ_QUEUE), 2u);
    EXPECT_EQ(Free_Import_Slots(ctx->pBufMgr[1]), free1 - 1);
    EXPECT_EQ(Free_Import_Slots(ctx->pBufMgr[2]), free2 - 1);
    // Three calls: the first stream's buffer once, the second's refused and then taken.
    const std::vector<sim_call_t> calls = Qbuf_Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].result, 0);
    EXPECT_EQ(calls[1].result, -EIO);
    EXPECT_EQ(calls[2].result, 0);
    EXPECT_NE(calls[0].fd, calls[1].fd);
    EXPECT_EQ(calls[1].fd, calls[2].fd);

    // Each stream hands out its frames in order, each in the buffer its request brought.
    const u32 port2 = cfg[0].outputStreams[2].outPort;
    Finish_Frames(0);
    for (u32 f = 8; f <= 9; f++) {
        ASSERT_TRUE(Complete_Buffer(0, f));
        ASSERT_TRUE(Wait_Until([&] { return Sim_Video_Complete_Buffer(0, port2, f) >= 0; }));
    }
    ASSERT_TRUE(Wait_Until([&] {
        u32 n = 0;
        for (const auto &r : devices[0].Results()) n += r.outNum;
        return n >= 4;
    }));
    for (const auto &r : devices[0].Results()) {
        for (u32 i = 0; i < r.outNum; i++) {
            SCOPED_TRACE(r.frameNum);
            const bool secondStream = static_cast<const ctx_app_buf_t *>(r.bufs[i])->streamId == 2;
            EXPECT_EQ(r.bufs[i], secondStream ? &apps2[r.frameNum].rec : &apps[0][r.frameNum].rec);
            EXPECT_EQ(r.bufFrame[i], 8 + r.frameNum);
        }
    }
}

// Refusals without a single success for a second end the camera's stream, reported once with
// the time and count; from then on nothing reaches the driver and nothing stays imported.
TEST_F(ContextChain, RefusalsWithoutASuccessForASecondEndTheCamerasStream)
{
    Start(0);
    context_t *ctx = Context_Get_Instance(0);
    Sim_Test_Journal_Clear();
    ASSERT_EQ(Sim_Test_Fail_Ioctl(VIDIOC_QBUF, 1, EIO, SIM_FAULT_TIMES_FOREVER), 0);
    request_t *refused = Request(0, 1, true);
    const auto from = std::chrono::steady_clock::now();
    ASSERT_TRUE(Wait_Until(
        [&] {
            EXPECT_EQ(Hal_Wrapper_Process_Request(0, refused), RET_NOTHING_TO_DO);
            return ctx->qbuf.ended != 0;
        },
        std::chrono::seconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - from, std::chrono::microseconds(CONTEXT_QBUF_GIVE_UP_US));
    const size_t tries = Qbuf_Calls().size();
    // Retried at the retry pace, not at every offer.
    EXPECT_GE(tries, 2u);
    EXPECT_LE(tries, CONTEXT_QBUF_GIVE_UP_US / CONTEXT_QBUF_RETRY_US + 2);
    EXPECT_EQ(Logged_Count("cam 0: VIDIOC_QBUF refused stream 1 buffer 1 of frame 1, res = -5"), 1u);
    EXPECT_EQ(Logged_Count("cam 0: no buffer reached the hardware for "), 1u);
    EXPECT_TRUE(Logged("refusals, last res = -5): the camera's stream ends"));

    // The device holds the request and offers it at every pass.
    for (u32 n = 0; n < 3; n++) {
        EXPECT_EQ(Hal_Wrapper_Process_Request(0, refused), RET_NOTHING_TO_DO);
        std::this_thread::sleep_for(std::chrono::microseconds(CONTEXT_QBUF_RETRY_US));
    }
    EXPECT_EQ(Qbuf_Calls().size(), tries);
    EXPECT_EQ(ctx->nextReqFrame, 1u);
    EXPECT_EQ(Free_Import_Slots(ctx->pBufMgr[1]), STREAM_BUF_IMPORT_NUM - 1);  // frame 0's, with the driver
    EXPECT_EQ(Logged_Count("again after"), 0u);
}

// ---- DDR offline input ----

struct offline_case {
    const char *what;
    const char *width;   // DDR_OFFLINE_IMG_WIDTH, none: unset
    const char *height;  // DDR_OFFLINE_IMG_HEIGHT
    u32 expWidth, expHeight;
    const char *warn;  // a line the refused value logs, none: no such line
};

class ContextOffline : public Chain_Test, public testing::WithParamInterface<offline_case> {};

TEST_P(ContextOffline, ACameraWithoutSensorConfiguresAndStartsFromDdr)
{
    const offline_case &c = GetParam();
    if (c.width != nullptr) setenv("DDR_OFFLINE_IMG_WIDTH", c.width, 1);
    if (c.height != nullptr) setenv("DDR_OFFLINE_IMG_HEIGHT", c.height, 1);
    Board_File("no-sensor.json");
    Open(0);
    Fill_Config(&cfg[0], 0);
    cfg[0].fps = 60.0f;
    cfg[0].inputStreamNum = 1;
    cfg[0].inputStreams[0].width = 640;
    cfg[0].inputStreams[0].height = 480;
    ASSERT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
    unsetenv("DDR_OFFLINE_IMG_WIDTH");
    unsetenv("DDR_OFFLINE_IMG_HEIGHT");
    EXPECT_EQ(cfg[0].ispWorkMode, 1);
    EXPECT_EQ(cfg[0].fps, 30.0f);
    EXPECT_EQ(cfg[0].inputStreams[0].width, c.expWidth);
    EXPECT_EQ(cfg[0].inputStreams[0].height, c.expHeight);
    EXPECT_EQ(cfg[0].outputStreams[1].ispWorkMode, 1);
    if (c.warn != nullptr) {
        EXPECT_TRUE(Logged(c.warn)) << c.warn;
    }

    // The size is read again for the first request.
    if (c.width != nullptr) setenv("DDR_OFFLINE_IMG_WIDTH", c.width, 1);
    if (c.height != nullptr) setenv("DDR_OFFLINE_IMG_HEIGHT", c.height, 1);
    request_t *first = Request(0, 0, false);
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, first), RET_NOTHING_TO_DO);
    unsetenv("DDR_OFFLINE_IMG_WIDTH");
    unsetenv("DDR_OFFLINE_IMG_HEIGHT");
    struct tag_case {
        u32 tag, width, value;
    } tags[] = {
        {META_TAG_HDR, 4, 0},
        {META_TAG_DDR_OFFLINE, 1, 1},
        {META_TAG_DDR_OFFLINE_PROC_NUM, 4, 1},
        {META_TAG_DDR_OFFLINE_IMG_TYPE, 4, 7},
        {META_TAG_DDR_OFFLINE_BAYER, 4, 0},
        {META_TAG_DDR_OFFLINE_WIDTH, 4, c.expWidth},
        {META_TAG_DDR_OFFLINE_HEIGHT, 4, c.expHeight},
    };
    for (const tag_case &t : tags) {
        SCOPED_TRACE(t.tag);
        u32 value = 0;
        memcpy(&value, Metadata_Get(first->pMetadata, t.tag), t.width);
        EXPECT_EQ(value, t.value);
    }
    EXPECT_TRUE(Logged("ddrOfflineMode 1/1/0"));
    // Only the first request is switched over.
    EXPECT_EQ(Context_Get_Instance(0)->ddrOfflineFallback, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ContextOffline,
    testing::Values(offline_case{"Default", nullptr, nullptr, 3264, 2160, nullptr},
                    offline_case{"FromTheEnvironment", "1920", "1080", 1920, 1080, nullptr},
                    offline_case{"ZeroWidthIsTheDefault", "0", nullptr, 3264, 2160, nullptr},
                    offline_case{"NotANumberIsTheDefault", "19x20", "-5", 3264, 2160,
                                 "DDR_OFFLINE_IMG_HEIGHT=-5 is not an image size, using 2160"},
                    offline_case{"OutsideTheInputLimitsIsTheDefault", "100000", "127", 3264, 2160,
                                 "DDR_OFFLINE_IMG_WIDTH=100000 is not an image size, using 3264"},
                    offline_case{"InputLimitsAreTaken", "7680", "4320", 7680, 4320, nullptr},
                    offline_case{"AboveTheHeightLimit", "128", "4321", 128, 2160,
                                 "DDR_OFFLINE_IMG_HEIGHT=4321 is not an image size, using 2160"}),
    [](const testing::TestParamInfo<offline_case> &info) { return std::string(info.param.what); });

// An application that asks for the DDR offline input itself (a "set" line, or the restart of a
// frame-count event) keeps its image type and frame count; a count of 0 takes 1.
TEST_F(ContextChain, TheFallbackKeepsTheOfflineChoiceOfTheApplication)
{
    struct choice_case {
        u32 procNum, imgType, expProcNum;
    } cases[] = {{4, 8, 4}, {0, 0, 1}, {1, 11, 1}};
    for (const choice_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.procNum) + "/" + std::to_string(c.imgType));
        TearDown();
        SetUp();
        Board_File("no-sensor.json");
        Open(0);
        Fill_Config(&cfg[0], 0);
        cfg[0].inputStreamNum = 1;
        ASSERT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
        ASSERT_EQ(Context_Get_Instance(0)->ddrOfflineFallback, 1);
        request_t *first = Request(0, 0, false);
        const u8 asked = 1;
        ASSERT_EQ(Metadata_Set(first->pMetadata, META_TAG_DDR_OFFLINE, &asked, 1), 0);
        ASSERT_EQ(Metadata_Set(first->pMetadata, META_TAG_DDR_OFFLINE_PROC_NUM, &c.procNum, 4), 0);
        ASSERT_EQ(Metadata_Set(first->pMetadata, META_TAG_DDR_OFFLINE_IMG_TYPE, &c.imgType, 4), 0);
        EXPECT_EQ(Hal_Wrapper_Process_Request(0, first), RET_NOTHING_TO_DO);
        u32 procNum = 0, imgType = 0;
        memcpy(&procNum, Metadata_Get(first->pMetadata, META_TAG_DDR_OFFLINE_PROC_NUM), 4);
        memcpy(&imgType, Metadata_Get(first->pMetadata, META_TAG_DDR_OFFLINE_IMG_TYPE), 4);
        EXPECT_EQ(procNum, c.expProcNum);
        EXPECT_EQ(imgType, c.imgType);
    }
}

TEST_F(ContextChain, AnOfflineConfigurationProbesTheOfflineList)
{
    Open(0);
    Fill_Config(&cfg[0], 0);
    cfg[0].ispWorkMode = 1;
    testing::internal::CaptureStdout();
    s32 ret = Hal_Wrapper_Configure_Streams(0, &cfg[0]);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(Count_Of(out, "Probe failure, sensorId = 0, chipId = 0x0, expected sensor Id :0xe"), 4u);
    EXPECT_EQ(Count_Of(out, "Probe Success"), 0u);
    EXPECT_TRUE(Logged("No real sensor probed, use dummy for all slots"));
    EXPECT_EQ(Context_Get_Instance(0)->ddrOfflineFallback, 1);
}

// ---- Flush and close ----

TEST_F(ContextChain, EachFlushWaitsForTheWorkersToDrain)
{
    Start(0, false);
    context_t *ctx = Context_Get_Instance(0);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, Request(0, 1, false)), 0);
    EXPECT_EQ(Hal_Wrapper_Flush(0), 0);
    // The flag stays up until close: the workers go on idling (4, then 5 after each result pass).
    EXPECT_GE(ctx->state.load(), static_cast<u32>(CONTEXT_STATE_IDLE));
    EXPECT_EQ(Thread_OS_Msg_Length(ctx->pReqThread, CONTEXT_REQ_QUEUE), 0u);
    EXPECT_EQ(Fake_Nodes_Trace(0, 1u << NODE_OP_FLUSH), (std::vector<std::string>{"isp.Flush"}));

    // The request thread is held between two passes (a job holds its loop lock), so a request
    // sent now stays queued and the state left at "drained" by the first flush would let a
    // second flush return at once if it did not start a fresh handshake.
    Worker_Hold hold(ctx->pReqThread);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, Request(0, 2, false)), 0);
    EXPECT_EQ(Thread_OS_Msg_Length(ctx->pReqThread, CONTEXT_REQ_QUEUE), 1u);
    std::atomic<bool> flushed{false};
    s32 flushRet = -1;
    std::thread flusher([&] {
        flushRet = Hal_Wrapper_Flush(0);
        flushed = true;
    });
    ASSERT_TRUE(Wait_Until([&] { return ctx->state.load() < CONTEXT_STATE_IDLE; }));
    // Only the held request thread can bring the state back to idle: the flush cannot be done.
    EXPECT_FALSE(flushed.load());
    EXPECT_EQ(Thread_OS_Msg_Length(ctx->pReqThread, CONTEXT_REQ_QUEUE), 1u);
    hold.Release();
    flusher.join();
    EXPECT_EQ(flushRet, 0);
    EXPECT_EQ(Thread_OS_Msg_Length(ctx->pReqThread, CONTEXT_REQ_QUEUE), 0u);
    EXPECT_GE(ctx->state.load(), static_cast<u32>(CONTEXT_STATE_IDLE));
    EXPECT_EQ(Fake_Nodes_Trace(0, 1u << NODE_OP_FLUSH), (std::vector<std::string>{"isp.Flush", "isp.Flush"}));
    // Nothing was delivered after the flag went up.
    EXPECT_EQ(devices[0].Result_Count(), 0u);
}

TEST_F(ContextChain, AResultDroppedWhileFlushingStillGivesItsBufferBack)
{
    Start(0);
    context_t *ctx = Context_Get_Instance(0);
    // The result thread is held in the device's callback with the metadata result while the
    // buffer result waits behind it; the flush raises its flag meanwhile.
    std::atomic<bool> held{false}, release{false};
    devices[0].onResult = [&](const request_t *) {
        if (held.exchange(true)) return;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    Finish_Frames(0);
    ASSERT_TRUE(Complete_Buffer(0, 8));
    ASSERT_TRUE(Wait_Until([&] { return held.load(); }));
    ASSERT_TRUE(Wait_Until([&] { return Thread_OS_Msg_Length(ctx->pResultThread, CONTEXT_RESULT_QUEUE) == 1; }));
    s32 flushRet = -1;
    std::thread flusher([&] { flushRet = Hal_Wrapper_Flush(0); });
    ASSERT_TRUE(Wait_Until([&] { return ctx->flushing.load() != 0; }));
    release = true;
    flusher.join();
    EXPECT_EQ(flushRet, 0);
    // Only the metadata result went up; the buffer came back to its manager all the same.
    EXPECT_EQ(devices[0].Result_Count(), 1u);
    EXPECT_EQ(Free_Import_Slots(ctx->pBufMgr[1]), STREAM_BUF_IMPORT_NUM);
    EXPECT_EQ(ctx->pBufMgr[1]->pFreeBufList->Length(ctx->pBufMgr[1]->pFreeBufList), 0u);
}

TEST_F(ContextChain, CloseStreamsOffJoinsTheWorkersAndGivesEverythingBack)
{
    const u32 threadsBefore = Firmware_Threads();
    Start(0);
    context_t *ctx = Context_Get_Instance(0);
    Finish_Frames(0);
    ASSERT_TRUE(Complete_Buffer(0, 8));
    ASSERT_TRUE(Wait_Until([&] { return devices[0].Result_Count() >= 2; }));
    // Two more frames in flight that the hardware never finishes.
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, Request(0, 1, true)), 0);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, Request(0, 2, true)), 0);
    EXPECT_NE(g_isp_out_port.load() & k_videoPort, 0u);
    ASSERT_EQ(Hal_Wrapper_Flush(0), 0);
    Sim_Test_Video_Calls_Clear();
    Fake_Nodes_Clear_Calls();

    ASSERT_EQ(Hal_Wrapper_Close(0), 0);
    EXPECT_EQ(Video_Calls(0, VIDIOC_STREAMOFF).size(), 1u);
    EXPECT_EQ(Fake_Nodes_Trace(0, (1u << NODE_OP_PRE_STREAM_OFF) | (1u << NODE_OP_PREPARE_STREAM_OFF) |
                                      (1u << NODE_OP_DESTROY)),
              (std::vector<std::string>{"sensor.Pre_Stream_Off", "sensor.Prepare_Stream_Off", "isp.Prepare_Stream_Off",
                                        "sensor.Destroy", "isp.Destroy", "sw3a.Destroy"}));
    EXPECT_EQ(ctx->pReqThread, nullptr);
    EXPECT_EQ(ctx->pResultThread, nullptr);
    EXPECT_EQ(ctx->pPipeline.load(), nullptr);
    for (stream_buf_mgr_t *mgr : ctx->pBufMgr) EXPECT_EQ(mgr, nullptr);
    EXPECT_EQ(cfg[0].outputStreams[1].outPort, 0u);
    EXPECT_EQ(g_isp_out_port.load() & k_videoPort, 0u);
    EXPECT_EQ(ctx->flushing.load(), 0);
    // The last camera took "Hal_api_Thread" with it.
    EXPECT_EQ(Hal_Get_Instance()->pEvtThread, nullptr);
    EXPECT_TRUE(Wait_Until([&] { return Firmware_Threads() <= threadsBefore; }))
        << Firmware_Threads() << " vs " << threadsBefore;
    // No import mapping stays behind: once the application's own buffers go, nothing is mapped.
    Release_Apps();
    EXPECT_TRUE(Sim_Test_Mem_Mappings().empty());
}

// A stream-off the driver refuses fails the close, which tears everything down all the same:
// the HAL forgets the camera, the last close ends "Hal_api_Thread", and the camera opens and
// streams again.
TEST_F(ContextChain, ARefusedStreamOffFailsTheCloseWhichStillTearsEverythingDown)
{
    Start(0);
    context_t *ctx = Context_Get_Instance(0);
    ASSERT_EQ(Hal_Wrapper_Flush(0), 0);
    ASSERT_EQ(Sim_Test_Fail_Ioctl(VIDIOC_STREAMOFF, 1, EIO), 0);
    EXPECT_EQ(Hal_Wrapper_Close(0), -EIO);
    EXPECT_TRUE(Logged("cam 0: its video nodes did not stream off, res = -5"));
    EXPECT_EQ(Hal_Get_Instance()->pContext[0].load(), nullptr);
    EXPECT_EQ(Hal_Get_Instance()->pEvtThread, nullptr);
    EXPECT_EQ(ctx->pReqThread, nullptr);
    EXPECT_EQ(ctx->pPipeline.load(), nullptr);
    for (stream_buf_mgr_t *mgr : ctx->pBufMgr) EXPECT_EQ(mgr, nullptr);
    EXPECT_EQ(cfg[0].outputStreams[1].outPort, 0u);

    Release_Apps();
    Start(0);
    EXPECT_EQ(Context_Get_Instance(0)->nextReqFrame, 1u);
}

TEST_F(ContextChain, AFailedThreadStartFailsOpenAndLeavesNoWorker)
{
    static std::atomic<u32> calls{0};
    static std::atomic<u32> failAt{0};
    auto create = [](const thread_os_params_t *params) -> thread_os_t * {
        if (++calls == failAt.load()) return nullptr;
        return Thread_OS_Create(params);
    };
    const u32 threadsBefore = Firmware_Threads();
    for (u32 n : {1u, 2u}) {
        SCOPED_TRACE(n);
        calls = 0;
        failAt = n;
        Context_Test_Set_Thread_Create(create);
        EXPECT_EQ(Hal_Wrapper_Open(0), RET_FAILED);
        context_t *ctx = Context_Get_Instance(0);
        EXPECT_EQ(ctx->pReqThread, nullptr);
        EXPECT_EQ(ctx->pResultThread, nullptr);
        EXPECT_EQ(Hal_Get_Instance()->pContext[0].load(), nullptr);
        EXPECT_EQ(Firmware_Threads(), threadsBefore);
    }
    // A start that works afterwards.
    Context_Test_Set_Thread_Create(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Hal_Wrapper_Open(0), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(Context_Get_Instance(0)->pReqThread, nullptr);
}

TEST_F(ContextChain, StreamCountsBeyondTheSevenSlotsAreRefused)
{
    Open(0);
    struct Case {
        u32 inNum, outNum;
    } cases[] = {{0, 8}, {9, 2}, {0xFFFFFFFFu, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.inNum << "/" << c.outNum);
        Fill_Config(&cfg[0], 0);
        cfg[0].inputStreamNum = c.inNum;
        cfg[0].outputStreamNum = c.outNum;
        EXPECT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), RET_BAD_VALUE);
        EXPECT_EQ(g_isp_out_port.load(), 0u);
    }
    Fill_Config(&cfg[0], 0);
    EXPECT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
    EXPECT_EQ(g_isp_out_port.load(), k_videoPort);
}

// The thread counts of the cases above are taken right after a close joined the workers: a
// joined thread must not be counted, however soon after the join one looks.
TEST(ChainHarness, AJoinedThreadIsNoLongerCounted)
{
    std::thread([] {}).join();  // a sanitizer's helper thread starts with the first one
    const u32 before = Firmware_Threads();
    for (u32 i = 0; i < 2000; i++) {
        std::thread worker([] {});
        worker.join();
        const u32 now = Firmware_Threads();
        ASSERT_EQ(now, before) << "after join " << i;
    }
}

TEST_F(ContextChain, TenCyclesLeaveNothingBehind)
{
    struct counts {
        size_t fds, cma, dmaMaps, threads;
    };
    auto Snapshot = [] {
        size_t cma = 0;
        for (const auto &a : Sim_Test_Mem_Allocations()) cma += a.kind == SIM_MEM_KIND_CMA ? 1 : 0;
        return counts{Sim_Test_Open_Descriptors().size(), cma, Sim_Test_Mem_Mappings().size(), Firmware_Threads()};
    };
    // The threads before the camera first opens: every cycle ends with them again. The other
    // counts are taken after the first cycle, which makes what lives for the process.
    const size_t threadsBefore = Firmware_Threads();
    counts base{};
    for (u32 cycle = 0; cycle < 10; cycle++) {
        SCOPED_TRACE(cycle);
        Start(0);
        Finish_Frames(0);
        ASSERT_TRUE(Complete_Buffer(0, 8));
        ASSERT_EQ(Hal_Wrapper_Process_Request(0, Request(0, 1, true)), 0);
        ASSERT_TRUE(Complete_Buffer(0, 9));
        ASSERT_TRUE(Wait_Until([&] { return devices[0].Result_Count() >= 4; }));
        // One more in flight when the camera stops.
        ASSERT_EQ(Hal_Wrapper_Process_Request(0, Request(0, 2, true)), 0);
        ASSERT_EQ(Hal_Wrapper_Flush(0), 0);
        ASSERT_EQ(Hal_Wrapper_Close(0), 0);
        Release_Apps();
        {
            std::lock_guard<std::mutex> guard(devices[0].lock);
            devices[0].results.clear();
        }
        Fake_Nodes_Install();
        ASSERT_TRUE(Wait_Until([&] { return Snapshot().threads <= threadsBefore; }));
        counts now = Snapshot();
        EXPECT_EQ(now.threads, threadsBefore);
        if (cycle == 0) {
            base = now;
            continue;
        }
        EXPECT_EQ(now.fds, base.fds);
        EXPECT_EQ(now.cma, base.cma);
        EXPECT_EQ(now.dmaMaps, base.dmaMaps);
    }
    EXPECT_EQ(base.dmaMaps, 0u);
}

// ---- Geometry post-processing ----

// With a geometry mode the internal buffers (output stream 1's size) stand in for output stream
// 1's buffers only: a second video stream's buffer is queued as it is and no application buffer
// of it waits for a post-processed frame.
TEST_F(ContextChain, PostProcessingSwapsOnlyOutputStreamOnesBuffers)
{
    Gdc_Runs_Answer(RET_OK);
    Open(0);
    Fill_Config(&cfg[0], 0, 3);
    stream_info_t &second = cfg[0].outputStreams[2];
    second.width = 640;
    second.height = 480;
    second.format = 1;  // NV21
    ASSERT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
    Make_Apps(0);
    std::vector<App_Buf> others(2);
    stream_info_t otherInfo = second;
    hw_buf_allocator_t *wrapper = Get_Hw_Buf_Ops_Wapper();
    for (u32 i = 0; i < others.size(); i++) {
        hw_buf_alloc_req_t req = {640 * 480 * 3 / 2, 1, 0, "vid2", HW_ALLOC_TYPE_DMA_HEAP, &others[i].hw};
        ASSERT_EQ(wrapper->Alloc(wrapper, &req), 0);
        others[i].rec.camId = 0;
        others[i].rec.streamId = 2;
        others[i].rec.bufId = i;
        others[i].rec.state = 3;
        others[i].rec.pStreamInfo = &otherInfo;
        others[i].rec.fd = others[i].hw.fd;
        others[i].rec.allocKind = 1;
    }
    Fake_Cam(0)->sofCount.store(7);
    Fake_Cam(0)->lastStatsFrame.store(7);
    request_t *first = Request(0, 0, true);
    const u8 gdcMode = 1;
    ASSERT_EQ(Metadata_Set(first->pMetadata, META_TAG_GDC_MODE, &gdcMode, 1), 0);
    first->outputStreamNum = 2;
    first->ppOutputStreamBuffers[1] = &others[0].rec;
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, first), RET_NOTHING_TO_DO);
    context_t *ctx = Context_Get_Instance(0);
    ASSERT_EQ(ctx->pprocMode, 1u);
    ASSERT_NE(ctx->pBufMgr[2], nullptr);
    const u32 freeInternal = ctx->pPprocFreeQ->Length(ctx->pPprocFreeQ);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, first), 0);
    EXPECT_EQ(ctx->pPprocFreeQ->Length(ctx->pPprocFreeQ), freeInternal - 1) << "one internal buffer taken";
    EXPECT_EQ(ctx->pPprocPendingQ->Length(ctx->pPprocPendingQ), 1u) << "stream 1's buffer waits, stream 2's not";
    auto *waiting = static_cast<stream_buf_t *>(ctx->pPprocPendingQ->Pop(ctx->pPprocPendingQ));
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->streamId, 1u);
    ctx->pPprocPendingQ->Push(ctx->pPprocPendingQ, waiting);
    EXPECT_EQ(Hal_Wrapper_Close(0), 0);
    // The internal buffer still queued at the close is released with the others.
    for (const auto &a : Sim_Test_Mem_Allocations()) EXPECT_NE(a.name.rfind("vid_", 0), 0u) << a.name << " still allocated";
    for (App_Buf &a : others) {
        hw_buf_release_req_t rel = {&a.hw, 0};
        EXPECT_EQ(wrapper->Release(wrapper, &rel), 0);
    }
}

// The internal buffers stand in for the application's buffers in turn; with one more of them than
// there are application buffers, two of them last stood in for the same one. Close frees every
// internal buffer all the same: none is filed twice under one buffer id and left allocated.
TEST_F(ContextChain, PostProcessingBuffersThatStoodInForOneApplicationBufferAreAllFreed)
{
    Gdc_Runs_Answer(RET_OK);
    request_t *first = nullptr;
    ASSERT_NO_FATAL_FAILURE(Take_Up_Corrected(&first));
    context_t *ctx = Context_Get_Instance(0);
    const u32 internalNum = ctx->pPprocFreeQ->Length(ctx->pPprocFreeQ);
    ASSERT_EQ(internalNum, k_videoBufNum + 1);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, first), 0);
    Finish_Frames(0);
    // Every internal buffer goes round twice; the last two frames are still queued at the close.
    const u32 frames = 2 * internalNum;
    for (u32 f = 0; f < frames; f++) {
        SCOPED_TRACE(f);
        if (f > 0) {
            ASSERT_EQ(Hal_Wrapper_Process_Request(0, Request(0, f, true)), 0);
        }
        if (f + 2 >= frames) continue;
        ASSERT_TRUE(Complete_Buffer(0, 8 + f));
        ASSERT_TRUE(Wait_Until([&] { return devices[0].Result_Count() >= 2 * (f + 1); }));
        EXPECT_EQ(devices[0].Results().back().bufs[0], &apps[0][f % k_videoBufNum].rec);
    }
    ASSERT_EQ(Hal_Wrapper_Flush(0), 0);
    ASSERT_EQ(Hal_Wrapper_Close(0), 0);
    EXPECT_FALSE(Logged("out of place"));
    for (const auto &a : Sim_Test_Mem_Allocations()) EXPECT_NE(a.name.rfind("vid_", 0), 0u) << a.name << " still allocated";
}

// A corrected picture is named for the frame the hardware wrote into its internal buffer, the
// number its dequeue gave it as it gives the camera's other streams theirs (not the older request
// number of the application's buffer waiting in the queue): frames the hardware wrote into its
// reserved buffer (none queued) never come back and stay a gap in the names, which the frame-rate
// line counts as lost.
TEST_F(ContextChain, ACorrectedPictureIsNamedForTheFrameItWasMadeFrom)
{
    Gdc_Runs_Answer(RET_OK);
    const struct {
        const char *name;
        std::vector<u32> written, named;
    } cases[] = {
        {"nothing lost", {8, 9, 10, 11}, {8, 9, 10, 11}},
        {"two frames written into the reserved buffer", {8, 9, 12, 13}, {8, 9, 12, 13}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start_Corrected());
        std::vector<u32> named;
        for (u32 f = 0; f < c.written.size(); f++) {
            SCOPED_TRACE(f);
            if (f > 0) {
                ASSERT_EQ(Hal_Wrapper_Process_Request(0, Request(0, f, true)), 0);
            }
            ASSERT_TRUE(Complete_Buffer(0, c.written[f]));
            ASSERT_TRUE(Wait_Until([&] { return devices[0].Result_Count() >= 2 * (f + 1); }));
            const Result_Rec got = devices[0].Results().back();
            ASSERT_NE(got.bufs[0], nullptr);
            named.push_back(got.bufFrame[0]);
        }
        EXPECT_EQ(named, c.named);
        ASSERT_EQ(Hal_Wrapper_Flush(0), 0);
        ASSERT_EQ(Hal_Wrapper_Close(0), 0);
        Release_Apps();
        std::lock_guard<std::mutex> guard(devices[0].lock);
        devices[0].results.clear();
    }
}

// A frame whose geometry run fails (or that no node runs) is dropped: its result comes up with
// the stream's slot empty, never the application's buffer that the engine did not write; that
// buffer's import slot comes back, the drops are counted, and a run that works again delivers.
TEST_F(ContextChain, AFailedGeometryRunDropsItsFrameAndGivesTheBufferBack)
{
    Gdc_Runs_Answer(RET_FAILED);
    ASSERT_NO_FATAL_FAILURE(Start_Corrected());
    context_t *ctx = Context_Get_Instance(0);
    const u32 frames = 3;
    for (u32 f = 0; f < frames; f++) {
        SCOPED_TRACE(f);
        if (f > 0) {
            ASSERT_EQ(Hal_Wrapper_Process_Request(0, Request(0, f, true)), 0);
        }
        ASSERT_TRUE(Complete_Buffer(0, 8 + f));
        ASSERT_TRUE(Wait_Until([&] { return devices[0].Result_Count() >= 2 * (f + 1); }));
        const auto results = devices[0].Results();
        EXPECT_EQ(results.back().bufs[0], nullptr) << "no picture handed on";
        EXPECT_EQ(ctx->pprocDropped, f + 1);
        EXPECT_EQ(ctx->pprocFailing, 1u);
    }
    // Every application buffer's import slot is back: none is held for a frame that never comes.
    EXPECT_EQ(Free_Import_Slots(ctx->pBufMgr[1]), STREAM_BUF_IMPORT_NUM);
    ASSERT_EQ(Hal_Wrapper_Flush(0), 0);
    ASSERT_EQ(Hal_Wrapper_Close(0), 0);
    for (const auto &a : Sim_Test_Mem_Allocations()) EXPECT_NE(a.name.rfind("vid_", 0), 0u) << a.name << " still allocated";
}

// Output stream 1 in a format the engine does not resample: no post-processing, said so.
TEST_F(ContextChain, PostProcessingNeedsAnNv12OrNv21StreamOne)
{
    Open(0);
    Fill_Config(&cfg[0], 0);
    cfg[0].outputStreams[1].format = 5;  // RGB24
    ASSERT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
    Fake_Cam(0)->sofCount.store(7);
    Fake_Cam(0)->lastStatsFrame.store(7);
    request_t *first = Request(0, 0, false);
    const u8 gdcMode = 1;
    ASSERT_EQ(Metadata_Set(first->pMetadata, META_TAG_GDC_MODE, &gdcMode, 1), 0);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, first), RET_NOTHING_TO_DO);
    EXPECT_EQ(Context_Get_Instance(0)->pprocMode, 0u);
    EXPECT_EQ(Context_Get_Instance(0)->pPprocBufMgr, nullptr);
    EXPECT_TRUE(Logged("cam 0: stream 1 (format 5) is not NV12 or NV21, no geometry post-processing"));
}
