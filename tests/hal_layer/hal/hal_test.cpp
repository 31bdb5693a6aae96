// The HAL and its wrapper on the simulated board, played from the device side with fake nodes
// below the pipeline: the board identity, configuration checks, request summaries, the runtime
// events with their acknowledgements on "Hal_api_Thread", the life of that thread, the wrapper's
// refusals and the buffer-manager operations.
#include "board_name.h"
#include "hal_chain_harness.h"

using namespace chain;

namespace {

// Adds nothing to the harness fixture; it only gives these cases a suite name of their own.
class HalChain : public Chain_Test {};

// Builds a pending event as a device would attach it to a request. The record is
// value-initialised, so the fields not set here, such as the apply frame, are zero.
node_event_t Event(u32 cam, u32 id, u32 dirt, u32 value = 0)
{
    node_event_t e{};
    e.status = META_EVT_STATUS_PENDING;
    e.camId = cam;
    e.evtId = id;
    e.dirt = dirt;
    e.data = value;
    return e;
}

// Rules: the sensor owns 0x2xxxx, the ISP 0x3xxxx, the SW3A 0x4xxxx (read value 150).
void Add_Owner_Rules()
{
    // The values fill the rule in field order: id range, read value, returned status, recovery
    // flag, recovery kind and parameters. The zero flag means that none of these three rules asks
    // for a recovery.
    fake_evt_rule_t sensor{0x20000, 0x2FFFF, 0, RET_OK, 0, 0, {}};
    fake_evt_rule_t isp{0x30000, 0x3FFFF, 0, RET_OK, 0, 0, {}};
    fake_evt_rule_t sw3a{0x40000, 0x4FFFF, 150, RET_OK, 0, 0, {}};
    Fake_Nodes_Add_Evt_Rule(FAKE_NODE_SENSOR, &sensor);
    Fake_Nodes_Add_Evt_Rule(FAKE_NODE_ISP, &isp);
    Fake_Nodes_Add_Evt_Rule(FAKE_NODE_SW3A, &sw3a);
}

// Counts how often the event was offered to a node of this camera. The node is not part of the
// test, so the sum runs over all three: an event that the sensor passes on and the ISP takes
// counts 2.
u32 Handle_Calls(u32 cam, u32 evtId)
{
    u32 n = 0;
    for (const fake_node_call_t &c : Fake_Nodes_Calls(cam))
        n += c.op == NODE_OP_HANDLE_EVENTS && c.evtId == evtId ? 1 : 0;
    return n;
}

// The null test has to come first, because the last close clears the thread pointer.
bool Evt_Thread_Runs() { return Hal_Get_Instance()->pEvtThread != nullptr && Hal_Get_Instance()->pEvtThread->isRunning.load() != 0; }

}  // namespace

// ---- Open, configuration ----

TEST_F(HalChain, OpenReadsTheBoardAndConfigureChecksTheStreams)
{
    std::string out = Open(0);
    EXPECT_NE(out.find("###Board Vendor: Lumacam\n"), std::string::npos) << out;
    EXPECT_NE(out.find("###Board Name: lumacam-evb\n"), std::string::npos) << out;
    EXPECT_NE(out.find("###Board Serial: LC0001\n"), std::string::npos) << out;
    // The stored name keeps its line end, which is why every comparison with BoardName in these
    // cases carries one.
    EXPECT_STREQ(BoardName, "lumacam-evb\n");
    EXPECT_TRUE(Evt_Thread_Runs());
    EXPECT_EQ(Hal_Get_Instance()->activeCtxNum, 1);

    Fill_Config(&cfg[0], 0);
    // The capture starts after the open and spans just the configuration, so the count below
    // covers the probe lines of that one call.
    testing::internal::CaptureStdout();
    ASSERT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
    std::string probe = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count_Of(probe, "Probe Success, sensorId = 0"), 1u) << probe;
    // The environment is built once: neither the first request nor a second configuration probes.
    Make_Apps(0);
    Open(1);
    testing::internal::CaptureStdout();
    request_t *first = Request(0, 0, true);
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, first), RET_NOTHING_TO_DO);
    // The context keeps the configuration until close: the fixture's record outlives the case.
    Fill_Config(&cfg[1], 1, 1);
    EXPECT_EQ(Hal_Wrapper_Configure_Streams(1, &cfg[1]), 0);
    probe = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count_Of(probe, "Probe "), 0u) << probe;

    std::string log = Log_Text();
    EXPECT_NE(log.find("get suitable stream! outPort=24"), std::string::npos);
    EXPECT_NE(log.find("Success! get sizeHit:2 outportHit:1 outputStreamNum:2 suiltable stream config!"),
              std::string::npos);
    EXPECT_NE(log.find("****************************Configure Info******************************"), std::string::npos);
    // The sizes of the streams come from the format.
    EXPECT_EQ(cfg[0].outputStreams[1].outPort, k_videoPort);
    // One byte of luma per pixel plus half as much chroma: 1920 * 1080 * 3 / 2 = 3110400 bytes,
    // all in a single plane.
    EXPECT_EQ(cfg[0].outputStreams[1].size, 1920u * 1080u * 3u / 2u);
    // The stride equals the width, so the rows carry no padding.
    EXPECT_EQ(cfg[0].outputStreams[1].stride, 1920u);
    EXPECT_EQ(cfg[0].outputStreams[1].planeNum, 1u);
}

TEST_F(HalChain, APreviewOfAnUnknownSizeIsRefused)
{
    Open(0);
    // One stream only, 1000x700. With no second stream in the configuration, the refusal can come
    // only from this size, and the log line below reports no hit for size or port.
    Fill_Config(&cfg[0], 0, 1, 1000, 700);
    EXPECT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), RET_BAD_VALUE);
    EXPECT_TRUE(Logged("ERROR! Invalid configure stream. sizeHit:0 outportHit:0 outputStreamNum:1"));
    // A refused configuration must leave no output port taken, or a later valid one could find it
    // in use.
    EXPECT_EQ(g_isp_out_port.load(), 0u);
}

// A video stream of a size the hardware does not offer beside an offered preview: refused at
// configure with a line naming it and the sizes offered, holding no output port (it would have
// had no video node, and every buffer would have been refused while the start waited).
TEST_F(HalChain, AVideoSizeNotOfferedIsRefusedNamingTheOfferedSizes)
{
    Open(0);
    Fill_Config(&cfg[0], 0);
    // Only the second stream is changed after the fill, so the preview still fits and the refusal
    // rests on the video size alone.
    cfg[0].outputStreams[1].width = 641;
    cfg[0].outputStreams[1].height = 479;
    EXPECT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), RET_BAD_VALUE);
    EXPECT_TRUE(Logged("camera 0 stream 1: 641x479 NV12 is not offered by the hardware (NV12 sizes offered: "));
    EXPECT_TRUE(Logged("1920x1080"));
    // The preview would match by itself, so this makes sure that a partial match is not reported
    // as a success.
    EXPECT_FALSE(Logged("Success! get sizeHit"));
    EXPECT_EQ(g_isp_out_port.load(), 0u);
    // The refused stream must not have been given a port either, neither in the global mask nor in
    // the caller's own record.
    EXPECT_EQ(cfg[0].outputStreams[1].outPort, 0u);
}

// One board description with the text it must print and the name it must leave behind.
struct board_case {
    const char *what;
    const char *json;
    const char *expOut;      // what standard output must hold
    const char *boardName;   // BoardName afterwards
};

// Joins the harness fixture with the table below; each row becomes a test of its own.
class HalBoard : public Chain_Test, public testing::WithParamInterface<board_case> {};

TEST_P(HalBoard, TheBoardIdentityIsPrintedAndOpenSucceeds)
{
    const board_case &c = GetParam();
    // A marker the board data never contains. A row that expects "before" thus proves that the
    // name was not written at all, not merely that it came out empty.
    strcpy(BoardName, "before\n");
    // The description must be in place before the open, since that is the call that reads it.
    Board_Json(c.json);
    testing::internal::CaptureStdout();
    s32 ret = Hal_Wrapper_Open(0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ret, 0);
    EXPECT_NE(out.find(c.expOut), std::string::npos) << out;
    EXPECT_STREQ(BoardName, c.boardName);
}

// A missing entry does not fail the open, but it does affect what follows: without a vendor the
// name is not stored even though the description has one, while a missing serial comes too late to
// matter and the name is kept. The function at the end turns the first field into the test's name
// suffix, so that field must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Boards, HalBoard,
    testing::Values(
        board_case{"NoNameNoSerial", R"({"board":{"vendor":"Lumacam"}})", "###Board Vendor: Lumacam\n\n###Board Name is null\n",
                   "before\n"},
        board_case{"NoSerial", R"({"board":{"vendor":"V","name":"QOR Tarsel Board"}})",
                   "###Board Name: QOR Tarsel Board\n\n###Board Serial is null\n", "QOR Tarsel Board\n"},
        board_case{"NoVendor", R"({"board":{"name":"N","serial":"S"}})", "###Board Vendor is null\n", "before\n"},
        board_case{"Complete", R"({"board":{"vendor":"V","name":"QOR Tarsel Board","serial":"7"}})",
                   "###Board Vendor: V\n\n###Board Name: QOR Tarsel Board\n\n###Board Serial: 7\n\n",
                   "QOR Tarsel Board\n"}),
    [](const testing::TestParamInfo<board_case> &info) { return std::string(info.param.what); });

TEST_F(HalChain, TheBoardNameKeepsAtMost255Characters)
{
    // A name of 254 characters keeps its line end; one of 255 fills the buffer without it.
    for (u32 len : {254u, 255u}) {
        SCOPED_TRACE(len);
        std::string name(len, 'x');
        Board_Json((std::string(R"({"board":{"vendor":"V","name":")") + name + R"(","serial":"S"}})").c_str());
        testing::internal::CaptureStdout();
        // The reader is called directly, without opening a camera, and a name too long for the
        // buffer still counts as success.
        EXPECT_EQ(Read_Qor_BaseBoard_Info(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(strlen(BoardName), 255u);
        // The expected text is the name plus a line end, cut at 255. For 254 characters that is
        // exactly 255 and nothing is lost; for 255 it would be 256, so the line end is what falls
        // away.
        EXPECT_EQ(std::string(BoardName), (name + "\n").substr(0, 255));
        // The serial is still read after a name that fills the buffer, so cutting the name does
        // not end the reading.
        EXPECT_NE(out.find("###Board Serial: S\n"), std::string::npos);
        Sim_Test_Reset();
    }
}

// ---- Requests ----

TEST_F(HalChain, ARequestIsSummarisedOnceAndFrameZeroCarriesTheActiveCount)
{
    Open(0);
    // The second camera is opened only to raise the number of active contexts to 2, the value
    // expected in the request's metadata below.
    Open(1);
    Fill_Config(&cfg[0], 0);
    ASSERT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
    request_t *first = Request(0, 0, false);
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, first), RET_NOTHING_TO_DO);
    // The count is written into the request even though the call answered RET_NOTHING_TO_DO, so
    // the tag does not depend on the request being accepted.
    EXPECT_EQ(*static_cast<u8 *>(Metadata_Get(first->pMetadata, META_TAG_VALID_CONTEXT_NUM)), 2);
    // Two open cameras stream on together, and this harness makes no pipeline for camera 1: the
    // requests that go through are camera 0's alone.
    ASSERT_EQ(Hal_Wrapper_Close(1), 0);
    ASSERT_EQ(Hal_Wrapper_Close(0), 0);
    Open(0);
    ASSERT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
    // Earlier requests in this case may have written summaries too, so the checks below count from
    // here and not from zero.
    const size_t before = Logged_Count("****************************Request Info*********************************");
    first = Request(0, 0, false);
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, first), RET_NOTHING_TO_DO);
    EXPECT_EQ(*static_cast<u8 *>(Metadata_Get(first->pMetadata, META_TAG_VALID_CONTEXT_NUM)), 1);
    // Until the ISP view reports statistics, frame 0 is turned away with RET_NOTHING_TO_DO. With a
    // statistics frame set, the same request goes through on the next call.
    Fake_Cam(0)->lastStatsFrame.store(7);
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, first), 0);
    // The request was submitted twice, once turned away and once accepted, yet it adds a single
    // summary.
    EXPECT_EQ(Logged_Count("****************************Request Info*********************************"), before + 1);
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, Request(0, 1, false)), 0);
    EXPECT_EQ(Logged_Count("****************************Request Info*********************************"), before + 2);
    EXPECT_TRUE(Logged("frameNum:        1"));
    // Later frames leave the tag as the device set it.
    request_t *later = Request(0, 2, false);
    EXPECT_EQ(Hal_Wrapper_Process_Request(0, later), 0);
    // One camera is open, so a count written here would read 1; the 0 shows that the tag is left
    // alone after frame 0.
    EXPECT_EQ(*static_cast<u8 *>(Metadata_Get(later->pMetadata, META_TAG_VALID_CONTEXT_NUM)), 0);
}

TEST_F(HalChain, ResultsClimbThroughTheHalWithTheirSummary)
{
    Start(0);
    // From here on each fake node marks the frames it sees as done, and the ISP node also reports
    // its first video output, so frames can finish without further help from the test.
    Fake_Nodes_Finish_At_Once(0, ISP_FRAME_DONE_VOUT0);
    ASSERT_TRUE(Complete_Buffer(0, 8));
    // Results arrive from other threads, so the case waits for them before it counts the
    // summaries.
    ASSERT_TRUE(Wait_Until([&] { return devices[0].Result_Count() >= 2; }));
    EXPECT_EQ(Logged_Count("****************************Result Info*********************************"), 2u);
    EXPECT_TRUE(Logged("ppOutputStreamBuffers[0]:"));
}

// ---- Events ----

TEST_F(HalChain, WritesAreAcknowledgedBeforeAndReadsAfterTheirHandling)
{
    Add_Owner_Rules();
    Start(0, false);
    // Write, write, read in one request.
    request_t *req = Request(0, 1, false);
    // The ids choose the owners: 0x20201 falls into the sensor's range, 0x30101 into the ISP's and
    // 0x40105 into the SW3A's. The read starts with data 0, so a 150 in its acknowledgement can
    // only come from the node.
    node_event_t writeA = Event(0, 0x20201, META_EVT_DIRT_WRITE, 5);
    node_event_t writeB = Event(0, 0x30101, META_EVT_DIRT_WRITE, 1);
    node_event_t readC = Event(0, 0x40105, META_EVT_DIRT_READ);
    ASSERT_EQ(Metadata_Push_Event(req->pMetadata, &writeA), 0);
    ASSERT_EQ(Metadata_Push_Event(req->pMetadata, &writeB), 0);
    ASSERT_EQ(Metadata_Push_Event(req->pMetadata, &readC), 0);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, req), 0);
    // The events left the request's metadata with it.
    node_event_t left;
    // The events must be moved out and not copied; otherwise a request submitted again would
    // deliver them a second time.
    EXPECT_EQ(Metadata_Pop_Event(req->pMetadata, &left), RET_NOTHING_TO_DO);

    // Waiting for the acknowledgements alone is enough. The last event is a read, which is
    // acknowledged after its handling, so the third acknowledgement means that all six steps below
    // have taken place.
    ASSERT_TRUE(Wait_Until([&] { return devices[0].Notes(NOTIFY_MSG_EVENT_ACK).size() >= 3; }));
    // Each step pairs a flag with an event id: true is the acknowledgement, false the handling.
    // The two writes show true first, the read shows false first.
    EXPECT_EQ(devices[0].Evt_Order(),
              (std::vector<Evt_Step>{{true, 0x20201}, {false, 0x20201}, {true, 0x30101}, {false, 0x30101},
                                     {false, 0x40105}, {true, 0x40105}}));
    auto acks = devices[0].Notes(NOTIFY_MSG_EVENT_ACK);
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(acks[0].camId, 0u);
    // The events travelled with frame 1, but the acknowledgement does not carry that number in its
    // frame field; it stays 0.
    EXPECT_EQ(acks[0].frameNum, 0u);
    // A write is acknowledged with the value it was sent with, since no node has seen it yet at
    // that point.
    EXPECT_EQ(acks[0].msg.evtAck.data, 5u);
    EXPECT_EQ(acks[2].msg.evtAck.status, static_cast<u32>(META_EVT_STATUS_HANDLED));
    EXPECT_EQ(acks[2].msg.evtAck.data, 150u);  // the value the node read
    EXPECT_EQ(devices[0].threadsAtAck, 3u);    // all sent from "Hal_api_Thread"
    // The queue is worked off.
    EXPECT_TRUE(Wait_Until([&] { return Hal_Get_Instance()->pEvtQueue->Length(Hal_Get_Instance()->pEvtQueue) == 0; }));
}

TEST_F(HalChain, AReadNoNodeHandlesIsNotAcknowledged)
{
    Add_Owner_Rules();
    Start(0, false);
    request_t *req = Request(0, 1, false);
    // 0x50001 lies outside all three ranges, so no node claims it.
    node_event_t unknown = Event(0, 0x50001, META_EVT_DIRT_READ);
    // The known event goes in second on purpose. Events are worked off in order, so once this one
    // has been handled, the unknown one is finished too and its missing acknowledgement can be
    // checked without a timed wait.
    node_event_t known = Event(0, 0x20202, META_EVT_DIRT_WRITE);
    ASSERT_EQ(Metadata_Push_Event(req->pMetadata, &unknown), 0);
    ASSERT_EQ(Metadata_Push_Event(req->pMetadata, &known), 0);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, req), 0);
    // The sensor is asked first and owns this id, so the offer ends there and the count is 1.
    ASSERT_TRUE(Wait_Until([&] { return Handle_Calls(0, 0x20202) == 1; }));
    EXPECT_EQ(Handle_Calls(0, 0x50001), 3u);  // offered to all three nodes, once
    auto acks = devices[0].Notes(NOTIFY_MSG_EVENT_ACK);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].msg.evtAck.evtId, 0x20202u);
}

TEST_F(HalChain, ANodesRecoveryRequestReachesTheDevice)
{
    // Covers 0x30200 to 0x302FF, returns RET_OK and has the recovery flag set, with kind 2. The
    // four parameters differ so that a swapped or repeated one would show.
    fake_evt_rule_t rcvy{0x30200, 0x302FF, 0, RET_OK, 1, 2, {11, 22, 33, 44}};
    Fake_Nodes_Add_Evt_Rule(FAKE_NODE_ISP, &rcvy);
    Start(0, false);
    request_t *req = Request(0, 1, false);
    node_event_t e = Event(0, 0x30201, META_EVT_DIRT_WRITE, 1);
    ASSERT_EQ(Metadata_Push_Event(req->pMetadata, &e), 0);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, req), 0);
    // The notice is sent while the event is being handled, after the request call may already have
    // returned, so it has to be waited for.
    ASSERT_TRUE(Wait_Until([&] { return !devices[0].Notes(NOTIFY_MSG_RECOVERY).empty(); }));
    notify_msg_t msg = devices[0].Notes(NOTIFY_MSG_RECOVERY)[0];
    EXPECT_EQ(msg.camId, 0u);
    EXPECT_EQ(msg.msg.rcvy.kind, 2u);
    EXPECT_EQ(msg.msg.rcvy.param[0], 11u);
    EXPECT_EQ(msg.msg.rcvy.param[1], 22u);
    EXPECT_EQ(msg.msg.rcvy.param[2], 33u);
    EXPECT_EQ(msg.msg.rcvy.param[3], 44u);
}

TEST_F(HalChain, ARefusedRequestStillHandsItsEventsOverOnce)
{
    Add_Owner_Rules();
    Start(0, false);
    // Fills the context's request queue. The loop must stop one short of CONTEXT_REQ_QUEUE_MAX,
    // because the request after it is the one that has to find the queue full.
    for (u32 f = 1; f < CONTEXT_REQ_QUEUE_MAX; f++) ASSERT_EQ(Hal_Wrapper_Process_Request(0, Request(0, f, false)), 0);
    request_t *busy = Request(0, CONTEXT_REQ_QUEUE_MAX, false);
    node_event_t a = Event(0, 0x20203, META_EVT_DIRT_WRITE);
    node_event_t b = Event(0, 0x30102, META_EVT_DIRT_WRITE);
    ASSERT_EQ(Metadata_Push_Event(busy->pMetadata, &a), 0);
    ASSERT_EQ(Metadata_Push_Event(busy->pMetadata, &b), 0);
    // The refusal comes after the events have been taken out of the metadata. The caller is
    // expected to submit the same record again, and that second call finds no events left to hand
    // over.
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, busy), RET_BUSY);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, busy), RET_BUSY);
    ASSERT_TRUE(Wait_Until([&] { return devices[0].Notes(NOTIFY_MSG_EVENT_ACK).size() >= 2; }));
    ASSERT_TRUE(Wait_Until([&] { return Handle_Calls(0, 0x30102) == 2; }));  // sensor, then the ISP owns it
    // This id belongs to the sensor, which is asked first, so a single delivery gives one call; a
    // second delivery would raise the count.
    EXPECT_EQ(Handle_Calls(0, 0x20203), 1u);
    EXPECT_EQ(devices[0].Notes(NOTIFY_MSG_EVENT_ACK).size(), 2u);
}

TEST_F(HalChain, EventsBeforeThePipelineAreAcknowledgedAndDropped)
{
    Open(0);
    Fill_Config(&cfg[0], 0);
    ASSERT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
    // Camera 5 has no context: its event is dropped without an acknowledgement.
    request_t *req = Request(0, 0, false);
    node_event_t mine = Event(0, 0x20201, META_EVT_DIRT_WRITE);
    // Camera 5 is a valid number but was never opened. Its event is pushed first, so the case also
    // shows that dropping it does not stop the event behind it.
    node_event_t other = Event(5, 0x20201, META_EVT_DIRT_WRITE);
    ASSERT_EQ(Metadata_Push_Event(req->pMetadata, &other), 0);
    ASSERT_EQ(Metadata_Push_Event(req->pMetadata, &mine), 0);
    // The request itself is turned away because there are no statistics yet, but its events are
    // handed over all the same.
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, req), RET_NOTHING_TO_DO);
    ASSERT_TRUE(Wait_Until([&] { return Hal_Get_Instance()->pEvtQueue->Length(Hal_Get_Instance()->pEvtQueue) == 0; }));
    auto acks = devices[0].Notes(NOTIFY_MSG_EVENT_ACK);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].msg.evtAck.camId, 0u);
}

// ---- Life of "Hal_api_Thread" ----

TEST_F(HalChain, TheLastCloseEndsTheEventThreadAndTheNextOpenStartsANewOne)
{
    Open(0);
    Open(1);
    // Kept to show that closing one of two cameras leaves the same thread running, not a
    // replacement.
    thread_os_t *first = Hal_Get_Instance()->pEvtThread;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Hal_Wrapper_Close(0), 0);
    EXPECT_EQ(Hal_Get_Instance()->pEvtThread, first);
    EXPECT_EQ(Hal_Get_Instance()->activeCtxNum, 1);
    EXPECT_EQ(Hal_Wrapper_Close(1), 0);
    EXPECT_EQ(Hal_Get_Instance()->pEvtThread, nullptr);
    // The queue goes together with the thread that reads it; the next open has to make both again.
    EXPECT_EQ(Hal_Get_Instance()->pEvtQueue, nullptr);
    EXPECT_EQ(Hal_Get_Instance()->activeCtxNum, 0);
    // Closing again finds no context.
    EXPECT_EQ(Hal_Wrapper_Close(1), RET_BAD_VALUE);

    Open(0);
    // Checks that a thread runs, not that its address differs from the first one, because a new
    // object may well land at the freed address.
    EXPECT_TRUE(Evt_Thread_Runs());
    // Events flow on the new thread.
    Add_Owner_Rules();
    Fill_Config(&cfg[0], 0);
    ASSERT_EQ(Hal_Wrapper_Configure_Streams(0, &cfg[0]), 0);
    request_t *req = Request(0, 0, false);
    node_event_t e = Event(0, 0x20201, META_EVT_DIRT_WRITE);
    ASSERT_EQ(Metadata_Push_Event(req->pMetadata, &e), 0);
    ASSERT_EQ(Hal_Wrapper_Process_Request(0, req), RET_NOTHING_TO_DO);
    EXPECT_TRUE(Wait_Until([&] { return devices[0].Notes(NOTIFY_MSG_EVENT_ACK).size() == 1; }));
}

// ---- The wrapper's refusals ----

TEST_F(HalChain, TheWrapperRefusesABadCameraOrAMissingArgument)
{
    // Camera 0 is open so that, in the cases naming it, the bad argument is the only thing left to
    // refuse.
    Open(0);
    stream_config_t config{};
    request_t request{};
    metadata_t *md = New_Metadata();
    // Has metadata, unlike the record above, so that the unopened camera 3 is what gets refused
    // and not the missing metadata.
    request_t withMeta{};
    withMeta.pMetadata = md;
    stream_info_t info{};
    stream_buf_t buf{};
    // The calls differ in their arguments and some use the locals above, so each is wrapped in a
    // function that takes none. Camera 16 is the first number past the valid 0 to 15; camera 3 is
    // valid but has no context.
    struct Case {
        const char *what;
        std::function<s32()> call;
    } cases[] = {
        {"Open 16", [] { return Hal_Wrapper_Open(16); }},
        {"Probe 16", [] { return Hal_Wrapper_Probe(16); }},
        {"Get_Capability 16", [&] { return Hal_Wrapper_Get_Capability(16, md); }},
        {"Get_Capability none", [] { return Hal_Wrapper_Get_Capability(0, nullptr); }},
        {"Initialize none", [] { return Hal_Wrapper_Initialize(0, nullptr); }},
        {"Initialize 16", [&] { return Hal_Wrapper_Initialize(16, &devices[0].block.cbs); }},
        {"Configure none", [] { return Hal_Wrapper_Configure_Streams(0, nullptr); }},
        {"Configure 16", [&] { return Hal_Wrapper_Configure_Streams(16, &config); }},
        {"Process none", [] { return Hal_Wrapper_Process_Request(0, nullptr); }},
        {"Process without metadata", [&] { return Hal_Wrapper_Process_Request(0, &request); }},
        {"Process unopened camera", [&] { return Hal_Wrapper_Process_Request(3, &withMeta); }},
        {"Flush 16", [] { return Hal_Wrapper_Flush(16); }},
        {"Flush unopened camera", [] { return Hal_Wrapper_Flush(3); }},
        {"Dump 16", [] { return Hal_Wrapper_Dump(16, 0); }},
        {"Close 16", [] { return Hal_Wrapper_Close(16); }},
        {"Close unopened camera", [] { return Hal_Wrapper_Close(3); }},
        {"Buf_Mgr_Acquire none", [] { return Hal_Wrapper_Buf_Mgr_Acquire(0, nullptr); }},
        {"Buf_Mgr_Release 16", [&] { return Hal_Wrapper_Buf_Mgr_Release(16, &info); }},
        {"Buf_Return none", [] { return Hal_Wrapper_Buf_Return(0, nullptr); }},
        {"Buf_Return without manager", [&] { return Hal_Wrapper_Buf_Return(0, &buf); }},
        {"Result without metadata or buffers", [&] { return Hal_Wrapper_Process_Result(&g_wrapperCbs[0], &request); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), RET_BAD_VALUE);
    }
    // This call returns a buffer and not a status, so its refusal is a null pointer and it cannot
    // join the table.
    EXPECT_EQ(Hal_Wrapper_Buf_Get(16, &info, 0), nullptr);
    EXPECT_TRUE(Logged("Error! res = -22"));
    // Comes from the return without a manager: the zeroed buffer names camera 0 and stream 0, for
    // which none was acquired.
    EXPECT_TRUE(Logged("Error! camId = 0, streamId = 0, bufMgr = (nil)"));
    // The probe itself does nothing.
    EXPECT_EQ(Hal_Wrapper_Probe(0), 0);
    // A result with metadata reaches the device.
    request.pMetadata = md;
    // The same record was refused in the table; the metadata pointer is all that has changed.
    EXPECT_EQ(Hal_Wrapper_Process_Result(&g_wrapperCbs[0], &request), 0);
    EXPECT_EQ(devices[0].Result_Count(), 1u);
}

TEST_F(HalChain, TheBufferOperationsManageAnInternalStream)
{
    stream_info_t info{};
    // Camera 2 is never opened here: buffer managers work without a context.
    info.camId = 2;
    info.streamId = 6;
    info.width = 4096;
    info.height = 1;
    info.format = 11;  // plain bytes
    // Two buffers are the whole supply, which is why the third request below gets a null pointer.
    info.maxBufNum = 2;
    info.allocType = STREAM_ALLOC_MEM;
    ASSERT_EQ(Hal_Wrapper_Buf_Mgr_Acquire(2, &info), 0);
    EXPECT_TRUE(Logged("Success to acquire buf mgr: camId 2, streamId 6, bufMgr "));
    // A second manager for the same stream is refused.
    EXPECT_EQ(Hal_Wrapper_Buf_Mgr_Acquire(2, &info), RET_BAD_VALUE);
    stream_buf_t *a = Hal_Wrapper_Buf_Get(2, &info, 0);
    stream_buf_t *b = Hal_Wrapper_Buf_Get(2, &info, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Hal_Wrapper_Buf_Get(2, &info, 0), nullptr);
    EXPECT_EQ(Hal_Wrapper_Buf_Return(2, a), 0);
    EXPECT_EQ(Hal_Wrapper_Buf_Return(2, a), RET_BAD_VALUE);  // already free
    // Both buffers are back before the manager is released.
    EXPECT_EQ(Hal_Wrapper_Buf_Return(2, b), 0);
    EXPECT_EQ(Hal_Wrapper_Buf_Mgr_Release(2, &info), 0);
    // The managers are kept by camera and stream number, and a release must clear the entry so
    // that the stream can be acquired again and a second release is refused.
    EXPECT_EQ(Hal_Get_Instance()->pBufMgr[2][6], nullptr);
    EXPECT_EQ(Hal_Wrapper_Buf_Mgr_Release(2, &info), RET_BAD_VALUE);
}
