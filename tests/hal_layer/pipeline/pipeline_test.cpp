// The node pipeline with fake nodes on the simulated board: creation and teardown, stream control,
// the start frame, per-frame completion and results, drops and notices, events, flush and dump.
// The test thread plays the request thread (Execute) and the context above (results, notices).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd_pool.h"
#include "cmdr.h"
#include "fake_nodes.h"
#include "frame_ctrl.h"
#include "hw_env.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "log.h"
#include "metadata.h"
#include "pipeline.h"
#include "test_text.h"

namespace {

// Drives a pipeline through its function pointers over fake nodes and simulated buffer managers,
// and checks what reaches the callbacks, the node call trace and the log file. The fixture
// prepares metadata and stream configuration; Create and Running turn them into a pipeline, so
// tags, streams and fake camera values for creation are set first. Request and Hw_Buffer supply
// the two sides of a frame, and repeated Execute calls carry a request until its results arrive
// through g_upper. The fake camera's counters and flags, g_mgrs and g_upper are shared by the
// tests and set up or reset around each one.
constexpr u32 k_cam = 0;

// The context above the pipeline: keeps copies of what arrives.
struct upper_record {
    u32 camId;
    u32 frameNum;
    // Null in the result that carries the buffers: a completed request with outputs arrives as two
    // results, metadata first and buffers second.
    metadata_t *pMetadata;
    // Copied by value because the requests built by the fixture share one metadata object, so the
    // pointer alone could not tell frame 8 from frame 9 later.
    u32 tag1824;  // metadata tag 1824 as it stood when the result arrived
    // Borrowed pointers; the fixture's m_hwBufs owns the hardware buffers and keeps them alive for
    // the whole test.
    std::vector<stream_buf_t *> bufs;
};

// The callbacks fill the two vectors under the lock, since a test may drive the pipeline from more
// than one thread. Tests that run on a single thread read results directly without it.
struct upper_layer {
    layer_cbs_t cbs{};
    std::mutex lock;
    std::vector<upper_record> results;
    std::vector<notify_msg_t> notes;

    // Returns copies in arrival order, so a test can count and index them after the lock is
    // released. A type that never arrived gives an empty vector.
    std::vector<notify_msg_t> Notes(u32 type)
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<notify_msg_t> out;
        for (const notify_msg_t &m : notes)
            if (m.type == type) out.push_back(m);
        return out;
    }
    size_t Result_Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return results.size();
    }
};

// The callbacks ignore their layer_cbs_t argument and find their record here. SetUp sets it before
// a pipeline exists and TearDown clears it after the last one is destroyed, because a callback in
// between dereferences it unchecked.
upper_layer *g_upper = nullptr;

// Turns a result into an upper_record during the call. The tag and buffer pointers are read before
// the lock is taken, so the lock covers just the append.
s32 Upper_Process_Result(layer_cbs_t *, request_t *result)
{
    upper_record r{result->camId, result->frameNum, result->pMetadata, 0, {}};
    // A result without metadata leaves tag1824 at 0. The value has to be read now, because the
    // next request writes its own frame number into the same metadata.
    if (result->pMetadata != nullptr) memcpy(&r.tag1824, Metadata_Get(result->pMetadata, META_TAG_FRAME_NUM), 4);
    for (u32 i = 0; i < result->outputStreamNum; i++)
        r.bufs.push_back(static_cast<stream_buf_t *>(result->ppOutputStreamBuffers[i]));
    std::lock_guard<std::mutex> g(g_upper->lock);
    g_upper->results.push_back(r);
    return RET_OK;
}

// Copies the message by value. Addresses packed inside an error message still point at the frame's
// own record, so a test may follow them just while that frame is current.
s32 Upper_Notify(layer_cbs_t *, notify_msg_t *msg)
{
    std::lock_guard<std::mutex> g(g_upper->lock);
    g_upper->notes.push_back(*msg);
    return RET_OK;
}

// A stream buffer manager as far as the pipeline uses it: the hardware hands out the buffers
// queued in `done`, stamped with the key asked for; a buffer listed in `written` is named for the
// frame the hardware wrote into it, as the stream layer does.
struct stand_in_mgr {
    // Its address is the manager's identity: the pipeline is handed this member, and Stand_In
    // finds the surrounding record by comparing pointers.
    stream_buf_mgr_t mgr{};
    // First in, first out; buffers go back to the pipeline in the order Hw_Buffer queued them.
    std::deque<stream_buf_t *> done;
    // Includes the keys of dequeues that found nothing, as the key is recorded before the queue is
    // checked.
    std::vector<u64> keys;
    // Buffers that take a frame number other than the one asked for; a buffer missing here keeps
    // the frame in the key.
    std::map<stream_buf_t *, u32> written;
};

// The array index is the stream index, which Stand_In_Get_If relies on to pick the interface.
stand_in_mgr g_mgrs[FRAME_STREAM_NUM];
// Distinct made-up addresses that are compared and never dereferenced here. Being different per
// stream, they show whether an interface landed in the right slot.
isp_stream_if_t *const k_streamIf[FRAME_STREAM_NUM] = {
    reinterpret_cast<isp_stream_if_t *>(0x1000), reinterpret_cast<isp_stream_if_t *>(0x1100),
    reinterpret_cast<isp_stream_if_t *>(0x1200), reinterpret_cast<isp_stream_if_t *>(0x1300),
    reinterpret_cast<isp_stream_if_t *>(0x1400), reinterpret_cast<isp_stream_if_t *>(0x1500),
    reinterpret_cast<isp_stream_if_t *>(0x1600)};

// Linear search by address. A manager outside g_mgrs gives null, which the two callers below do
// not check, so they must be reached through a manager of g_mgrs.
stand_in_mgr *Stand_In(stream_buf_mgr_t *m)
{
    for (stand_in_mgr &s : g_mgrs)
        if (&s.mgr == m) return &s;
    return nullptr;
}

// An empty queue returns null, which the pipeline sees as a picture not finished yet; it asks
// again on a later Execute.
stream_buf_t *Stand_In_Dequeue(stream_buf_mgr_t *m, u64 key, u8)
{
    stand_in_mgr *s = Stand_In(m);
    s->keys.push_back(key);
    if (s->done.empty()) return nullptr;
    stream_buf_t *buf = s->done.front();
    s->done.pop_front();
    // Overwrites the first eight bytes of the buffer with the key, so the buffer carries the
    // camera, stream and frame that were asked for.
    memcpy(buf, &key, sizeof key);
    const auto it = s->written.find(buf);
    // Comes after the stamp so that the frame really written wins. If the pipeline asks for frame
    // 13 and gets a buffer listed for frame 14, frameId reads 14, and that difference is how a lag
    // shows.
    if (it != s->written.end()) buf->frameId = it->second;
    return buf;
}

// The pointer difference is the stream index, so the manager of stream 1 yields 0x1100.
s32 Stand_In_Get_If(stream_buf_mgr_t *m, isp_stream_if_t **pp)
{
    *pp = k_streamIf[Stand_In(m) - g_mgrs];
    return RET_OK;
}

// A device buffer record: camera, stream and frame head it.
struct app_buf {
    u16 camId;
    u16 streamId;
    u32 frameId;
};

// Owns whatever the pipeline only borrows: metadata, stream configuration, request buffers and
// hardware buffers. These must outlive the pipelines, which is why TearDown destroys the pipelines
// before anything else.
class Pipeline : public ::testing::Test {
protected:
    // The default set-up is camera 0 with one valid context and one output stream. Tests that need
    // something else overwrite tags or streams before they call Create or Running.
    void SetUp() override
    {
        Log_To_Test_File("pipeline.log", 0x5555565555555ul);  // frame control up to VERB: its dump of held records
        Fake_Nodes_Install();
        g_upper = &m_upper;
        m_upper.cbs.Process_Result = Upper_Process_Result;
        m_upper.cbs.Notify = Upper_Notify;
        for (u32 i = 0; i < FRAME_STREAM_NUM; i++) {
            // A fresh record drops buffers, keys and names queued by the previous test, whose
            // buffers no longer exist.
            g_mgrs[i] = stand_in_mgr{};
            g_mgrs[i].mgr.HW_Dequeue = Stand_In_Dequeue;
            g_mgrs[i].mgr.Get_If = Stand_In_Get_If;
        }
        m_md = Metadata_Create();
        ASSERT_NE(m_md, nullptr);
        Set_Tag<u32>(META_TAG_CAM_ID, k_cam);
        Set_Tag<u8>(META_TAG_VALID_CONTEXT_NUM, 1);
        Output_Streams(1);
    }
    // The order matters: destroying a pipeline calls its nodes and may use the metadata and
    // callbacks, so those go afterwards.
    void TearDown() override
    {
        // Refused creations were stored as null, and a test that destroyed its own pipeline left
        // null behind, so both are skipped and no pipeline is destroyed twice.
        for (pipeline_t *&p : m_pipes)
            if (p != nullptr) Pipeline_Destroy(&p);
        Metadata_Destroy(&m_md);
        Fake_Nodes_Uninstall();
        ISP_Hw_If_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        HW_Env_Test_Reset();
        Log_Test_Reset();
        g_upper = nullptr;
    }

    template <typename T>
    void Set_Tag(u32 tag, T value)
    {
        ASSERT_EQ(Metadata_Set(m_md, tag, &value, sizeof value), 0);
    }
    // Output streams 0..count-1 of 1920 x 1080 NV12, stream index = output index.
    void Output_Streams(u32 count)
    {
        // Starts from an empty configuration, so changes such as input streams must be made after
        // this call or they are lost.
        m_cfg = stream_config_t{};
        m_cfg.fps = 30.0f;
        m_cfg.outputStreamNum = count;
        for (u32 i = 0; i < count; i++) {
            stream_info_t &s = m_cfg.outputStreams[i];
            s.camId = k_cam;
            s.streamId = static_cast<u16>(i);
            s.width = 1920;
            s.height = 1080;
            // Format and port grow with the index so that streams can be told apart: stream 1 gets
            // format 8 and port 0x19.
            s.format = 7 + i;
            s.outPort = 0x18u + i;
        }
    }
    // Builds a pipeline for the camera from the current tags and streams, and passes managers for
    // the configured output streams only. The slots beyond them stay null.
    pipeline_t *Create(u32 camId = k_cam)
    {
        Set_Tag<u32>(META_TAG_CAM_ID, camId);
        stream_buf_mgr_t *mgrs[FRAME_STREAM_NUM] = {};
        for (u32 i = 0; i < m_cfg.outputStreamNum; i++) mgrs[i] = &g_mgrs[i].mgr;
        pipeline_create_params_t params = {camId, m_md, &m_upper.cbs, &m_cfg, mgrs};
        pipeline_t *p = Pipeline_Create(&params);
        // Stored even when creation failed. Tests that destroy the newest pipeline pass
        // m_pipes.back(), so that the cleared pointer is the one TearDown looks at.
        m_pipes.push_back(p);
        return p;
    }
    // Created and streaming, the statistics in at frame `stats`.
    pipeline_t *Running(u32 stats = 7, u32 camId = k_cam)
    {
        // Stored before the start so that Post_Stream_On finds its statistics at once instead of
        // waiting for them.
        Fake_Cam(camId)->sofCount.store(stats);
        Fake_Cam(camId)->lastStatsFrame.store(stats);
        pipeline_t *p = Create(camId);
        if (p == nullptr) return nullptr;
        EXPECT_TRUE(Ret_Is_Ok(p->Stream_On(p)));
        EXPECT_EQ(p->Post_Stream_On(p), 0);
        stream_buf_mgr_t *mgrs[FRAME_STREAM_NUM] = {};
        for (u32 i = 0; i < FRAME_STREAM_NUM; i++) mgrs[i] = &g_mgrs[i].mgr;
        // This request is never executed. Its buffers tell the output set-up which streams are in
        // use, and the managers of those streams are the ones kept.
        request_t setup = Request(0);
        p->Output_Buffer_Setup(p, &setup, mgrs);
        return p;
    }
    // A request of the frame with one device buffer per output stream.
    request_t Request(u32 frameNum)
    {
        request_t r = {};
        r.camId = k_cam;
        r.frameNum = frameNum;
        r.pMetadata = m_md;
        r.outputStreamNum = m_cfg.outputStreamNum;
        for (u32 i = 0; i < m_cfg.outputStreamNum; i++) {
            m_appBufs.push_back(std::make_unique<app_buf>(app_buf{static_cast<u16>(k_cam), static_cast<u16>(i), frameNum}));
            r.ppOutputStreamBuffers[i] = m_appBufs.back().get();
        }
        return r;
    }
    // A buffer the hardware will hand out for the stream; named for `written` when not 0.
    stream_buf_t *Hw_Buffer(u32 stream, u32 written = 0)
    {
        m_hwBufs.push_back(std::make_unique<stream_buf_t>());
        g_mgrs[stream].done.push_back(m_hwBufs.back().get());
        if (written != 0) g_mgrs[stream].written[m_hwBufs.back().get()] = written;
        return m_hwBufs.back().get();
    }
    // Executes the request until it completes (0) or `passes` passes ran; the last status.
    s32 Execute_Until_Done(pipeline_t *p, request_t *r, u32 passes = 20)
    {
        s32 ret = RET_NOTHING_TO_DO;
        for (u32 i = 0; i < passes && ret == RET_NOTHING_TO_DO; i++) ret = p->Execute(p, r);
        return ret;
    }
    // Runs requests first..first+count-1 with nodes that finish at once; each must complete.
    void Run_Frames(pipeline_t *p, u32 first, u32 count)
    {
        Fake_Nodes_Finish_At_Once(k_cam, ISP_FRAME_DONE_VOUT0);
        for (u32 f = first; f < first + count; f++) {
            for (u32 i = 0; i < m_cfg.outputStreamNum; i++) Hw_Buffer(i);
            request_t r = Request(f);
            ASSERT_EQ(Execute_Until_Done(p, &r), 0) << "request " << f;
        }
    }
    static std::string Log_Text() { return Log_File_Text("pipeline.log"); }
    static bool Logged(const std::string &what) { return Log_Text().find(what) != std::string::npos; }
    // The frames whose ring records are held, as the ring's own dump lists them (one camera).
    static std::set<u32> Held_Frames()
    {
        // Remembering the old length limits the parse to the dump just written; an earlier dump
        // would list records returned since.
        const size_t before = Log_Text().size();
        Get_Frame_Ctrl_Ops()->Dumping_Frame_Ctrl();
        const std::string text = Log_Text().substr(before);
        std::set<u32> held;
        const std::string key = "framenum ";
        // Continues behind each match, and stoul stops at the first character that is not a digit,
        // so the text after the number does not matter.
        for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + key.size()))
            held.insert(static_cast<u32>(std::stoul(text.substr(pos + key.size()))));
        return held;
    }
    static bool Held(u32 f) { return Held_Frames().count(f) != 0; }

    // Its cbs member is what the pipeline receives, so it has to stay in place as long as a
    // pipeline may call it.
    upper_layer m_upper;
    metadata_t *m_md = nullptr;
    stream_config_t m_cfg{};
    std::vector<pipeline_t *> m_pipes;
    // Held through unique_ptr so that growing the vector moves the owners and not the buffers, and
    // addresses already placed in requests stay valid.
    std::vector<std::unique_ptr<app_buf>> m_appBufs;
    // Same ownership as above; raw addresses of these buffers sit in the manager queues and in
    // recorded results.
    std::vector<std::unique_ptr<stream_buf_t>> m_hwBufs;
};

// ---- Creation and teardown ----

TEST_F(Pipeline, CreateAcquiresAndQueriesEachNodeInTurnThenInitialisesAll)
{
    pipeline_t *p = Create();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->state.load(), PIPELINE_STATE_CREATED);
    // Acquire and Query alternate per node, and no Initial runs until the last node is acquired.
    // The sw3a node has no Query entry in the trace.
    const std::vector<std::string> expected = {"sensor.Acquire", "sensor.Query", "isp.Acquire",   "isp.Query",
                                               "sw3a.Acquire",   "sensor.Initial", "isp.Initial", "sw3a.Initial"};
    EXPECT_EQ(Fake_Nodes_Trace(k_cam), expected);
    ASSERT_NE(p->pCmdr, nullptr);
    EXPECT_NE(p->pCmdr->pThread, nullptr);
    EXPECT_TRUE(Logged("Cmdr_Execute_0 started"));
    EXPECT_TRUE(Logged("cam 0: multiCamMode 0, hdrMode 0, ddrOfflineMode 0/0/0, tpg 0, senTestMode 0, validContextNum 1, "
                       "outputStreamNum 1 maxSenGain 0, preview[1920*1080]"));
}

// Gives the tags mostly distinct values and follows them into the init data the nodes read, so two
// swapped fields would be noticed.
TEST_F(Pipeline, CreateFillsTheNodeContext)
{
    Output_Streams(2);
    m_cfg.inputStreamNum = 1;
    m_cfg.inputStreams[0].width = 3264;
    m_cfg.inputStreams[0].height = 2160;
    Fake_Cam(k_cam)->frameStep.store(2);
    Set_Tag<u16>(META_TAG_PSC_WIDTH, 1600);
    Set_Tag<u16>(META_TAG_PSC_HEIGHT, 900);
    // The digit in the tag name selects the array slot: this one must land in vinHtotal[2] while
    // the other three stay 0, as the log check at the end shows.
    Set_Tag<u16>(META_TAG_VIN_HTOTAL2, 4400);
    Set_Tag<u32>(META_TAG_HDR, 1);
    Set_Tag<u32>(META_TAG_TPG_TEST_MODE, 3);
    Set_Tag<u8>(META_TAG_NR_IFBC_LOSSY_EN, 1);
    Set_Tag<u16>(META_TAG_VIN_IFBC1_SLICE_SIZE, 64);
    Set_Tag<u16>(META_TAG_NR_IFBC_SLICE_SIZE, 32);
    Set_Tag<u8>(META_TAG_VIN_OFFLINE_MODE, 1);
    Set_Tag<u32>(META_TAG_AWB_MODE, 2);
    Set_Tag<u32>(META_TAG_SEN_TEST_MODE, 5);
    Set_Tag<u32>(META_TAG_MULTI_CAM_MODE, 4);
    Set_Tag<u8>(META_TAG_VALID_CONTEXT_NUM, 2);
    Set_Tag<u32>(META_TAG_MAX_SEN_GAIN, 64000);
    Set_Tag<u8>(META_TAG_DUMP_ISP_INIT_REG, 1);
    Set_Tag<u8>(META_TAG_DDR_OFFLINE, 1);
    Set_Tag<u32>(META_TAG_DDR_OFFLINE_PROC_NUM, 2);
    Set_Tag<u32>(META_TAG_DDR_OFFLINE_IMG_TYPE, 7);
    Set_Tag<u32>(META_TAG_DDR_OFFLINE_BAYER, 3);
    Set_Tag<u32>(META_TAG_DDR_OFFLINE_WIDTH, 1920);
    Set_Tag<u32>(META_TAG_DDR_OFFLINE_HEIGHT, 1080);
    Set_Tag<u8>(META_TAG_GDC_MODE, 1);
    pipeline_t *p = Create();
    ASSERT_NE(p, nullptr);
    const frame_init_data_t *init = p->pInitData;
    // The same object, not an equal copy: the pipeline and the ring share one init record, and
    // later tests change settings through it.
    ASSERT_EQ(init, Get_Frame_Ctrl_Ops()->Get_Frame_Init_Data(k_cam));
    EXPECT_EQ(init->camId, k_cam);
    EXPECT_EQ(init->streamNum, 2u);
    EXPECT_EQ(init->fps, 30.0f);
    EXPECT_EQ(init->inputWidth, 3264u);
    EXPECT_EQ(init->inputHeight, 2160u);
    EXPECT_EQ(init->streams[1].format, 8u);
    EXPECT_EQ(init->streams[1].width, 1920u);
    EXPECT_EQ(init->streams[1].outPort, 0x19u);
    EXPECT_EQ(init->pStreamIf[0], k_streamIf[0]);
    EXPECT_EQ(init->pStreamIf[1], k_streamIf[1]);
    EXPECT_EQ(init->pStreamIf[2], nullptr);
    EXPECT_EQ(init->pscWidth, 1600);
    EXPECT_EQ(init->pscHeight, 900);
    EXPECT_EQ(init->vinHtotal[2], 4400);
    EXPECT_EQ(init->hdrMode, 1u);
    EXPECT_EQ(init->tpgTestMode, 3u);
    EXPECT_EQ(init->nrIfbcLossyEn, 1);
    EXPECT_EQ(init->vinIfbcSliceSize[1], 64);
    EXPECT_EQ(init->nrIfbcSliceSize, 32);
    EXPECT_EQ(init->vinOfflineMode, 1);
    EXPECT_EQ(init->awbMode, 2u);
    EXPECT_EQ(init->senTestMode, 5u);
    EXPECT_EQ(init->multiCamMode, 4u);
    EXPECT_EQ(init->validContextNum, 2);
    EXPECT_EQ(init->maxSenGain, 64000u);
    EXPECT_EQ(init->dumpIspInitReg, 1);
    EXPECT_EQ(init->ddrOffline, 1);
    EXPECT_EQ(init->ddrOfflineProcNum, 2u);
    EXPECT_EQ(init->ddrOfflineImgType, 7u);
    EXPECT_EQ(init->ddrOfflineBayerPattern, 3u);
    EXPECT_EQ(init->ddrOfflineWidth, 1920u);
    EXPECT_EQ(init->ddrOfflineHeight, 1080u);
    EXPECT_EQ(init->gdcMode, 1);
    EXPECT_EQ(init->pCmdr, p->pCmdr);
    EXPECT_EQ(init->pPipeline, p);
    EXPECT_EQ(init->frameStep, 2u);
    EXPECT_EQ(p->frameStep, 2u);
    EXPECT_TRUE(Logged("ddrOfflineMode 1/2/3"));
    EXPECT_TRUE(Logged("vinHtotal[0,0,4400,0]"));
}

// Covers null parameters, missing metadata and camera number 16. The interface count of 0, the
// empty call list and the absent thread message show that a refusal leaves no claim, no touched
// node and no running command thread.
TEST_F(Pipeline, RefusedCreationLeavesNothingBehind)
{
    EXPECT_EQ(Pipeline_Create(nullptr), nullptr);
    pipeline_create_params_t noMeta = {k_cam, nullptr, &m_upper.cbs, &m_cfg, nullptr};
    EXPECT_EQ(Pipeline_Create(&noMeta), nullptr);
    EXPECT_EQ(Create(16), nullptr);
    EXPECT_TRUE(Fake_Nodes_Calls(16).empty());
    EXPECT_EQ(g_ispHwIfV4l.refCount, 0u);
    EXPECT_FALSE(Logged("Cmdr_Execute_"));
}

TEST_F(Pipeline, SecondPipelineOfACameraIsRefusedAndTheFirstKeepsItsRing)
{
    pipeline_t *first = Running();
    ASSERT_NE(first, nullptr);
    // Taken after the first pipeline runs, so the check below shows that the refused creation
    // neither adds a claim nor gives up one that belongs to the first pipeline.
    const u32 claims = g_ispHwIfV4l.refCount;
    Fake_Nodes_Clear_Calls();
    EXPECT_EQ(Create(), nullptr);
    EXPECT_TRUE(Fake_Nodes_Calls(k_cam).empty());
    EXPECT_EQ(g_ispHwIfV4l.refCount, claims);
    EXPECT_EQ(Get_Frame_Ctrl_Ops()->Get_Frame_Init_Data(k_cam), first->pInitData);
    // The first pipeline still runs frames over its ring.
    Run_Frames(first, 0, 2);
    // Two requests with one output stream each give a metadata result and a buffer result, so 2 x
    // 2 = 4.
    EXPECT_EQ(m_upper.Result_Count(), 4u);
}

// The second round repeats creation, start and frames on the same camera, which works only if the
// first Destroy gave back the ring, the interface claim and the command thread.
TEST_F(Pipeline, DestroyTearsDownAndCreateRunsAgain)
{
    for (int round = 0; round < 2; round++) {
        pipeline_t *p = Running();
        ASSERT_NE(p, nullptr) << "round " << round;
        Run_Frames(p, 0, 3);
        Fake_Nodes_Clear_Calls();
        Pipeline_Destroy(&m_pipes.back());
        EXPECT_EQ(m_pipes.back(), nullptr);
        EXPECT_EQ(Fake_Nodes_Trace(k_cam), (std::vector<std::string>{"sensor.Destroy", "isp.Destroy", "sw3a.Destroy"}));
        EXPECT_EQ(Get_Frame_Ctrl_Ops()->Get_Frame_Init_Data(k_cam), nullptr) << "ring left behind";
        EXPECT_EQ(g_ispHwIfV4l.refCount, 0u);
        // The log keeps growing over both rounds, so the expected count is 1 after the first and 2
        // after the second.
        EXPECT_EQ(Count_Of(Log_Text(), "Cmdr_Execute_0 exited"), static_cast<size_t>(round + 1));
    }
}

// A node's Destroy destroys its command pool: the buffers the register still held must be back.
struct pool_probe {
    cmd_pool_t *pool = nullptr;
    // Starts at 1 so that a hook that never ran cannot pass for a successful destroy, which is 0.
    s32 destroyResult = 1;
    // Set when the camera's command register is still listed while the node is being destroyed.
    bool destroyedBeforeRegister = false;
};

// Called for the fake nodes' operations; it acts on the isp node's Destroy alone. Destroying the
// pool there reproduces what a node with its own pool does, at the moment when buffers still lent
// out would make it fail.
void Destroy_Pool_In_Isp_Destroy(u32 node, u32 op, u32, void *arg)
{
    auto *probe = static_cast<pool_probe *>(arg);
    if (node != FAKE_NODE_ISP || op != NODE_OP_DESTROY) return;
    probe->destroyedBeforeRegister = g_cmdrSharedInfo.pCmdr[k_cam].load() != nullptr;
    probe->destroyResult = Cmd_Pool_Destroy(&probe->pool);
}

TEST_F(Pipeline, DestroyGivesFiledCommandBuffersBackBeforeTheNodesGo)
{
    pipeline_t *p = Create();
    ASSERT_NE(p, nullptr);
    const cmd_pool_config_t cfg =
        Cmd_Pool_Config(k_cam, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 1, 2, "ISPExecCmd");
    pool_probe probe;
    probe.pool = Cmd_Pool_Create(p->pCmdr, &cfg);
    ASSERT_NE(probe.pool, nullptr);
    u32 value = 0x12345678;
    // Files one batch each for frames 100 and 101 while the pipeline is not streaming, so neither
    // is applied and both buffers are still on the busy list when Destroy begins.
    for (u32 frame : {100u, 101u}) {
        cmd_pool_batch_t b = {};
        b.applyFrameNum = frame;
        b.effectFrameNum = frame + 1;
        b.cmdCnt = 1;
        b.ahb = {CMD_ACCESS_WRITE, 0x83c00100u, &value, 0};
        ASSERT_EQ(probe.pool->Append_Batch_Cmd(probe.pool, &b), 0);
        ASSERT_EQ(probe.pool->Submit(probe.pool, CMD_TYPE_PER_FRAME, frame), 0);
    }
    ASSERT_EQ(probe.pool->pBusyList->Length(probe.pool->pBusyList), 2u);
    Fake_Nodes_Set_Hook(Destroy_Pool_In_Isp_Destroy, &probe);
    Pipeline_Destroy(&m_pipes.back());
    // The hook holds the address of a local variable, so it is removed before the test returns and
    // TearDown runs.
    Fake_Nodes_Set_Hook(nullptr, nullptr);
    EXPECT_TRUE(probe.destroyedBeforeRegister);
    EXPECT_EQ(probe.destroyResult, 0) << "buffers still lent to the register when the node destroyed its pool";
    EXPECT_EQ(probe.pool, nullptr);
    if (probe.pool != nullptr) Cmd_Pool_Destroy(&probe.pool);
}

// ---- Stream control ----

TEST_F(Pipeline, StreamOnPreparesStreamOffThenStreamOnOfEachNode)
{
    pipeline_t *p = Create();
    ASSERT_NE(p, nullptr);
    Fake_Nodes_Clear_Calls();
    EXPECT_EQ(p->Stream_On(p), 0);
    EXPECT_EQ(p->state.load(), PIPELINE_STATE_STREAM_ON);
    // Both nodes are prepared for stream-off before the first one is prepared for stream-on, so no
    // node starts while another is still in its old state. The sw3a node takes no part.
    const std::vector<std::string> expected = {"sensor.Prepare_Stream_Off", "isp.Prepare_Stream_Off",
                                               "sensor.Prepare_Stream_On", "isp.Prepare_Stream_On"};
    EXPECT_EQ(Fake_Nodes_Trace(k_cam), expected);
}

// Stream_On without an interface must fail before it touches nodes or state. Stream_Off also
// reports the failure and keeps the state, but its three node calls still run.
TEST_F(Pipeline, StreamControlWithoutAnInterfaceIsRefused)
{
    pipeline_t *p = Create();
    ASSERT_NE(p, nullptr);
    isp_hw_if_t *hw = p->pHwIf;
    p->pHwIf = nullptr;
    Fake_Nodes_Clear_Calls();
    EXPECT_EQ(p->Stream_On(p), RET_BAD_VALUE);
    EXPECT_EQ(p->state.load(), PIPELINE_STATE_CREATED);
    EXPECT_TRUE(Fake_Nodes_Calls(k_cam).empty());
    // Stream-off still stops the nodes.
    EXPECT_EQ(p->Stream_Off(p), RET_BAD_VALUE);
    EXPECT_EQ(p->state.load(), PIPELINE_STATE_CREATED);
    EXPECT_EQ(Fake_Nodes_Trace(k_cam).size(), 3u);
    // Put back so that TearDown destroys the pipeline in the form in which it was created.
    p->pHwIf = hw;
}

TEST_F(Pipeline, StreamOffStopsTheNodesAfterTheHardware)
{
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    Fake_Nodes_Clear_Calls();
    EXPECT_EQ(p->Stream_Off(p), 0);
    EXPECT_EQ(p->state.load(), PIPELINE_STATE_STREAM_OFF);
    // The sensor is called first with its own Pre_Stream_Off, then sensor and isp share
    // Prepare_Stream_Off. The sw3a node is not called.
    const std::vector<std::string> expected = {"sensor.Pre_Stream_Off", "sensor.Prepare_Stream_Off",
                                               "isp.Prepare_Stream_Off"};
    EXPECT_EQ(Fake_Nodes_Trace(k_cam), expected);
}

// One way to choose the first pipe frame. The field n serves as both context count and frame step,
// preset is the fake's statsDelay, stats is stored as both SOF count and last statistics frame,
// and pipe is the expected start.
struct start_case {
    const char *name;
    u32 camId;
    u32 n;
    u32 preset;
    u32 stats;
    u8 singleInterval;
    u32 pipe;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const start_case &c, std::ostream *os) { *os << c.name; }

class PipelineStart : public Pipeline, public ::testing::WithParamInterface<start_case> {};

TEST_P(PipelineStart, ChoosesTheStartFrame)
{
    const start_case &c = GetParam();
    Set_Tag<u8>(META_TAG_VALID_CONTEXT_NUM, static_cast<u8>(c.n));
    fake_cam_t *fc = Fake_Cam(c.camId);
    fc->frameStep.store(c.n);
    fc->statsDelay.store(c.preset);
    fc->lastStatsFrame.store(c.stats);
    fc->sofCount.store(c.stats);
    fc->singleInterval.store(c.singleInterval);
    pipeline_t *p = Create(c.camId);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(Ret_Is_Ok(p->Stream_On(p)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p->Post_Stream_On(p), 0);
    // Measures Post_Stream_On alone, which is where the wait for statistics happens.
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(p->state.load(), PIPELINE_STATE_RUNNING);
    EXPECT_EQ(p->pipeFrameNum.load(), c.pipe);
    EXPECT_EQ(p->pInitData->pipeFrame, c.pipe);
    // With neither a preset nor a statistics frame there is nothing to start from, so the wait has
    // to run out and a fixed start frame is used.
    const bool timeout = c.preset == 0 && c.stats == 0;
    const std::string warn = "cam " + std::to_string(c.camId) + ": wait init stats timeout, lastStatsFrmCnt 0";
    EXPECT_EQ(Logged(warn), timeout);
    if (timeout) {
        // The lower bound proves that the wait really took place; the wide upper bound tolerates a
        // busy machine but still catches a wait that does not end in time.
        EXPECT_GE(waited, std::chrono::milliseconds(1900));
        EXPECT_LT(waited, std::chrono::seconds(10));
    }
}

// With statistics at 7 the start is 7 + n, so 8 or 9. A preset of 5 wins over them and gives 5 + 1
// = 6. After a timeout camera 0 starts at 3, and camera 1 at 4, or at 3 when singleInterval is
// set.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineStart,
    ::testing::Values(start_case{"Stats7", 0, 1, 0, 7, 0, 8}, start_case{"PresetWins", 0, 1, 5, 7, 0, 6},
                      start_case{"TwoCameras", 0, 2, 0, 7, 0, 9}, start_case{"TimeoutCam0", 0, 1, 0, 0, 0, 3},
                      start_case{"TimeoutCam1", 1, 1, 0, 0, 0, 4}, start_case{"TimeoutCam1Single", 1, 1, 0, 0, 1, 3}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Pipeline, PostStreamOnLogsTheStartAndWaitsForLateStatistics)
{
    Fake_Cam(k_cam)->sofCount.store(7);
    pipeline_t *p = Create();
    ASSERT_NE(p, nullptr);
    // A notice before streaming holds a record that the start gives back.
    ASSERT_EQ(Fake_Isp_Send_Frame_Error(k_cam, 3), 0);
    ASSERT_TRUE(Held(3));
    // Statistics arrive 50 ms after the thread starts, so Post_Stream_On must keep looking at the
    // counter. It then starts at 7 + 1 = 8 without the timeout warning.
    std::thread late([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Fake_Cam(k_cam)->lastStatsFrame.store(7);
    });
    EXPECT_EQ(p->Post_Stream_On(p), 0);
    late.join();
    EXPECT_EQ(p->pipeFrameNum.load(), 8u);
    EXPECT_TRUE(Logged("cam 0: init frameN: (Sof)7 (stats)7 (pipe)8"));
    EXPECT_FALSE(Logged("wait init stats timeout"));
    EXPECT_FALSE(Held(3));
}

// ---- Frames and results ----

TEST_F(Pipeline, ResultsWaitForEveryNodeAndTheOutput)
{
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    stream_buf_t *hw = Hw_Buffer(0);
    request_t r = Request(0);
    fake_cam_t *fc = Fake_Cam(k_cam);
    // One more flag per step; only the last step lets the results out.
    const std::vector<std::function<void()>> steps = {
        [&] { fc->statsDone.store(1); },
        [&] { fc->done[FAKE_NODE_SENSOR].store(1); },
        [&] { fc->done[FAKE_NODE_ISP].store(1); },
        [&] { fc->done[FAKE_NODE_SW3A].store(1); },
        [&] { Fake_Isp_Frame_Status(k_cam, 8)->doneBits.fetch_or(ISP_FRAME_DONE_VOUT0); },
    };
    // Executes before setting each flag, so pass i shows that the results stay back while flag i
    // and the later ones are missing. Neither a result nor a shutter notice may get out early.
    for (size_t i = 0; i < steps.size(); i++) {
        EXPECT_EQ(p->Execute(p, &r), RET_NOTHING_TO_DO) << "step " << i;
        EXPECT_EQ(m_upper.Result_Count(), 0u) << "step " << i;
        EXPECT_TRUE(m_upper.Notes(NOTIFY_MSG_SHUTTER).empty());
        steps[i]();
    }
    EXPECT_EQ(p->Execute(p, &r), 0);
    auto shutters = m_upper.Notes(NOTIFY_MSG_SHUTTER);
    ASSERT_EQ(shutters.size(), 1u);
    // The shutter notice carries the request's number 0, while its timestamp belongs to pipe frame
    // 8, the frame the request ran in.
    EXPECT_EQ(shutters[0].frameNum, 0u);
    EXPECT_EQ(shutters[0].msg.shutter.timestamp, Fake_Frame_Timestamp(8));
    // The metadata result comes first and has no buffers; the buffer result follows and has no
    // metadata.
    ASSERT_EQ(m_upper.results.size(), 2u);
    EXPECT_EQ(m_upper.results[0].frameNum, 0u);
    EXPECT_EQ(m_upper.results[0].pMetadata, m_md);
    EXPECT_EQ(m_upper.results[0].tag1824, 8u);
    EXPECT_TRUE(m_upper.results[0].bufs.empty());
    EXPECT_EQ(m_upper.results[1].pMetadata, nullptr);
    EXPECT_EQ(m_upper.results[1].bufs, std::vector<stream_buf_t *>{hw});
    // The dequeue key is built from the pipe frame 8 and not from the request number 0.
    EXPECT_EQ(g_mgrs[0].keys.back(), Stream_Buf_Key(k_cam, 0, 8));
    EXPECT_EQ(p->pipeFrameNum.load(), 9u);
    // The next request goes into the next pipe frame.
    Run_Frames(p, 1, 1);
    EXPECT_EQ(m_upper.results.back().bufs.size(), 1u);
    // Index 2 is the metadata result of the second request, as the first request filled 0 and 1.
    EXPECT_EQ(m_upper.results[2].tag1824, 9u);
}

TEST_F(Pipeline, ResultsCarryEveryStreamInStreamOrder)
{
    Output_Streams(3);
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    stream_buf_t *b0 = Hw_Buffer(0);
    stream_buf_t *b1 = Hw_Buffer(1);
    stream_buf_t *b2 = Hw_Buffer(2);
    // The one VOUT0 flag is enough to let the buffers of all three streams go out.
    Fake_Nodes_Finish_At_Once(k_cam, ISP_FRAME_DONE_VOUT0);
    request_t r = Request(0);
    EXPECT_EQ(Execute_Until_Done(p, &r), 0);
    ASSERT_EQ(m_upper.results.size(), 2u);
    EXPECT_EQ(m_upper.results[1].bufs, (std::vector<stream_buf_t *>{b0, b1, b2}));
}

TEST_F(Pipeline, RequestWithoutOutputsCompletesWithTheMetadataResultAlone)
{
    Output_Streams(0);
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    // No output flag is raised, and the request still completes in a single Execute because there
    // is no stream to wait for. It yields one result instead of two.
    Fake_Nodes_Finish_At_Once(k_cam, 0);
    request_t r = Request(0);
    EXPECT_EQ(p->Execute(p, &r), 0);
    ASSERT_EQ(m_upper.results.size(), 1u);
    EXPECT_EQ(m_upper.results[0].pMetadata, m_md);
    EXPECT_EQ(m_upper.Notes(NOTIFY_MSG_SHUTTER).size(), 1u);
}

// Eight requests run, but the progress messages stop after request 4. That request ran in pipe
// frame 8 + 4 = 12, so the message for pipe 12 is present and the one for pipe 13 is not.
TEST_F(Pipeline, FirstFrameMessagesAppearOncePerRequestFrameZeroToFour)
{
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    Run_Frames(p, 0, 8);
    const std::string text = Log_Text();
    for (const char *msg : {"ISP stats Done!", "SW3A Node Done!", "Sensor Node Done!", "ISP Node Done!",
                            "All request Done!", "ISP buf Done!", "pipeline returns FrmData("})
        EXPECT_EQ(Count_Of(text, msg), 5u) << msg;
    EXPECT_TRUE(Logged("cam 0: FrameN: SOF(7) Pipe(12), All request Done!"));
    EXPECT_FALSE(Logged("Pipe(13), All request Done!"));
}

// Runs the same check for a step of 1 and of 2. With a step of 1, pipe frames 8 to 15 go out, 8 to
// 10 are returned and 11 to 15 stay held; with a step of 2, frames 9 to 23 go out and 15 to 23
// stay held.
TEST_F(Pipeline, RecordsAreReturnedFiveStepsBehind)
{
    for (u32 n : {1u, 2u}) {
        SCOPED_TRACE(n);
        Set_Tag<u8>(META_TAG_VALID_CONTEXT_NUM, static_cast<u8>(n));
        Fake_Cam(k_cam)->frameStep.store(n);
        pipeline_t *p = Running(7);
        ASSERT_NE(p, nullptr);
        const u32 first = 7 + n;
        Run_Frames(p, 0, 8);
        // Pipe frames first .. first + 7n went out; the last five stay held.
        std::vector<u32> pipes;
        for (const upper_record &r : m_upper.results)
            if (r.pMetadata != nullptr) pipes.push_back(r.tag1824);
        std::vector<u32> expected;
        for (u32 i = 0; i < 8; i++) expected.push_back(first + i * n);
        EXPECT_EQ(pipes, expected);
        // Eight frames less the five kept leaves three returned, so held records begin at index 3.
        for (u32 i = 0; i < 8; i++) EXPECT_EQ(Held(first + i * n), i >= 3) << "frame " << first + i * n;
        Pipeline_Destroy(&m_pipes.back());
        // The next round counts its own frames from the start, so the results of this one must go.
        m_upper.results.clear();
    }
}

// ---- The error report, the watchdog and the reset request ----

struct err_case {
    const char *name;
    bool regBit19;
    u32 multiCamMode;
    u64 word0, word4, word6;
    u64 expect0, expect4, expect6;
};

// The shift needs a 64-bit one, as the bits used here go up to 54.
constexpr u64 B(u32 bit) { return 1ull << bit; }

void PrintTo(const err_case &c, std::ostream *os) { *os << c.name; }

class PipelineErrors : public Pipeline, public ::testing::WithParamInterface<err_case> {};

TEST_P(PipelineErrors, FilterTheReportBeforeSendingIt)
{
    const err_case &c = GetParam();
    Set_Tag<u32>(META_TAG_MULTI_CAM_MODE, c.multiCamMode);
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    // Written after the start and before the first Execute, then read back to be sure the
    // simulated board holds the value the filter will look at.
    ISP_Write_Register(PIPELINE_ERR_FILTER_REG, c.regBit19 ? PIPELINE_ERR_FILTER_REG_BIT : 0);
    ASSERT_EQ(ISP_Read_Register(PIPELINE_ERR_FILTER_REG), c.regBit19 ? PIPELINE_ERR_FILTER_REG_BIT : 0);
    request_t r = Request(3);
    // The first pass takes a record for the frame and makes it current; the nodes are not
    // finished, so it stays current while the error fields are filled in.
    ASSERT_EQ(p->Execute(p, &r), RET_NOTHING_TO_DO);
    frame_data_t *cur = p->pCurFrame;
    ASSERT_NE(cur, nullptr);
    cur->errPending = 1;
    cur->errWord[0] = c.word0;
    cur->errWord[4] = c.word4;
    cur->errWord[6] = c.word6;
    // Seven words, so that the report reaches as far as word 6.
    cur->errWordNum = 7;
    cur->errTextNum = 2;
    cur->hwCamId = 1;
    cur->hwFrameCnt = 77;
    EXPECT_EQ(p->Execute(p, &r), RET_NOTHING_TO_DO);
    // The second pass with the same frame must not send the report again.
    EXPECT_EQ(p->Execute(p, &r), RET_NOTHING_TO_DO);
    auto errs = m_upper.Notes(NOTIFY_MSG_ERROR);
    ASSERT_EQ(errs.size(), 1u) << "sent once";
    const notify_msg_t &m = errs[0];
    EXPECT_EQ(m.camId, k_cam);
    EXPECT_EQ(m.frameNum, 3u);
    EXPECT_EQ(m.msg.error.errNum, 7u);
    EXPECT_EQ(m.msg.error.textNum, 2u);
    EXPECT_EQ(m.msg.error.hwCamId, 1u);
    EXPECT_EQ(m.msg.error.hwFrameCnt, 77u);
    const auto *words =
        static_cast<const u64 *>(Notify_Msg_Unpack_Addr(m.msg.error.errAddrHi, m.msg.error.errAddrLo));
    // The message points into the frame's record and carries no copy, so the filtered words are
    // read in place. The address travels as two halves and has to be put together first.
    ASSERT_EQ(words, cur->errWord);
    EXPECT_EQ(Notify_Msg_Unpack_Addr(m.msg.error.textAddrHi, m.msg.error.textAddrLo), cur->errText);
    EXPECT_EQ(words[0], c.expect0);
    EXPECT_EQ(words[4], c.expect4);
    EXPECT_EQ(words[6], c.expect6);
}

// A word is cleared only when it holds nothing but the listed bits: bits 2 and 5 in word 4 both
// stay. Clearing a word also removes its bit in word 0, bit 52 for word 4 and bit 54 for word 6.
// Bit 48 goes once nothing else is left: 48, 52 and 40 become 48 and 40, while 48 and 52 become 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineErrors,
    ::testing::Values(
        // (a) the register bit lets word 4's bits 2, 3 and 52 go
        err_case{"A_Cleared", true, 0, B(48) | B(52), B(2) | B(3), 0, 0, 0, 0},
        err_case{"A_RegisterBitClear", false, 0, B(48) | B(52), B(2) | B(3), 0, B(48) | B(52), B(2) | B(3), 0},
        err_case{"A_OtherBit", true, 0, B(48) | B(52), B(2) | B(5), 0, B(48) | B(52), B(2) | B(5), 0},
        err_case{"A_SummaryKeepsOtherBits", true, 0, B(48) | B(52) | B(40), B(3), 0, B(48) | B(40), 0, 0},
        // (b) multi-camera mode 4 lets word 6's bits 32, 34 and 54 go
        err_case{"B_Cleared", false, 4, B(48) | B(54), 0, B(32) | B(34), 0, 0, 0},
        err_case{"B_OtherMode", false, 2, B(48) | B(54), 0, B(32), B(48) | B(54), 0, B(32)},
        err_case{"B_OtherBit", false, 4, B(48) | B(54), 0, B(33), B(48) | B(54), 0, B(33)},
        // (c) word 6 with bit 54 alone goes in every mode
        err_case{"C_Cleared", false, 0, B(48) | B(54) | B(52), B(7), B(54), B(48) | B(52), B(7), 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The suppress flag wins over a pending error. The first Execute is needed to have a current frame
// whose flags can be set.
TEST_F(Pipeline, SuppressedErrorsAreNotReported)
{
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    request_t r = Request(0);
    p->Execute(p, &r);
    p->pCurFrame->errPending = 1;
    p->pCurFrame->errSuppress = 1;
    p->Execute(p, &r);
    EXPECT_TRUE(m_upper.Notes(NOTIFY_MSG_ERROR).empty());
}

// The watchdog runs for the lossless tags; resets is the exact number of recovery notices
// expected, 1 or 0.
struct watchdog_case {
    const char *name;
    u32 losslessTag;  // 0: none
    bool active;      // output keeps arriving
    size_t resets;
};

void PrintTo(const watchdog_case &c, std::ostream *os) { *os << c.name; }

class PipelineWatchdog : public Pipeline, public ::testing::WithParamInterface<watchdog_case> {};

TEST_P(PipelineWatchdog, ResetsOnceWhenOutputStops)
{
    const watchdog_case &c = GetParam();
    if (c.losslessTag != 0) Set_Tag<u8>(c.losslessTag, 1);
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    // The limit is in microseconds: 100 / 30 s = 3,333,333 us.
    EXPECT_EQ(p->pInitData->watchdogTimeout, 3333333u) << "100 frame periods at 30 fps";
    // Shortened after creation, which derives the limit from the frame rate, so the test can let
    // it expire quickly.
    p->pInitData->watchdogTimeout = 20000;  // 20 ms
    request_t r = Request(0);
    // At 150 ms the loop covers several 20 ms limits, enough for a second reset to show if the
    // notice were sent more than once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < end) {
        // Set before each pass, this reports output as still arriving, so the limit never counts
        // as reached.
        if (c.active) p->pInitData->watchdogActive = 1;
        p->Execute(p, &r);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto rcvy = m_upper.Notes(NOTIFY_MSG_RECOVERY);
    ASSERT_EQ(rcvy.size(), c.resets);
    EXPECT_EQ(Count_Of(Log_Text(), "ISP watch dog reset"), c.resets);
    if (c.resets != 0) {
        EXPECT_EQ(rcvy[0].msg.rcvy.kind, NOTIFY_RCVY_ISP_RESET);
        // This notice carries pipe frame 8, whereas an error report carries the number of the
        // request.
        EXPECT_EQ(rcvy[0].frameNum, 8u);
        EXPECT_EQ(p->pInitData->watchdogRstSent, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelineWatchdog,
                         ::testing::Values(watchdog_case{"VinLossless", META_TAG_VIN_IFBC_LOSSLESS_EN, false, 1},
                                           watchdog_case{"NrLossless", META_TAG_NR_IFBC_LOSSLESS_EN, false, 1},
                                           watchdog_case{"OutputArriving", META_TAG_VIN_IFBC_LOSSLESS_EN, true, 0},
                                           watchdog_case{"LossyOnly", META_TAG_VIN_IFBC_LOSSY_EN, false, 0},
                                           watchdog_case{"NoIfbc", 0, false, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Execute clears the frame's request flag once it has acted on it. Raising the flag again on the
// same stream brings no second notice, so the context above is asked for one reset.
TEST_F(Pipeline, ErrorInterruptResetIsRequestedOnce)
{
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    request_t r = Request(0);
    p->Execute(p, &r);
    p->pCurFrame->ispErrRstReq = 1;
    p->Execute(p, &r);
    EXPECT_EQ(p->pCurFrame->ispErrRstReq, 0);
    p->pCurFrame->ispErrRstReq = 1;
    p->Execute(p, &r);
    auto rcvy = m_upper.Notes(NOTIFY_MSG_RECOVERY);
    ASSERT_EQ(rcvy.size(), 1u);
    EXPECT_EQ(rcvy[0].msg.rcvy.kind, NOTIFY_RCVY_ISP_RESET);
    EXPECT_EQ(Count_Of(Log_Text(), "ISP error interrupt reset"), 1u);
}

// ---- Drops and notices ----

struct drop_case {
    const char *name;
    u32 n;
    u32 applyDelay;  // the window is this, at least n and at most 4n
    u32 ahead;       // SOF - pipe frame
    bool drop;
};

void PrintTo(const drop_case &c, std::ostream *os) { *os << c.name; }

class PipelineDrop : public Pipeline, public ::testing::WithParamInterface<drop_case> {};

// A pipe frame is given up when the SOF count is more than the window ahead of it. For one camera
// with pipe frame 8 and a window of 4, SOF 12 keeps the frame; SOF 13 drops 8 to 13 and goes on at
// 13 + 1 = 14.
TEST_P(PipelineDrop, SofFarAheadDropsThePipeFrames)
{
    const drop_case &c = GetParam();
    Set_Tag<u8>(META_TAG_VALID_CONTEXT_NUM, static_cast<u8>(c.n));
    Fake_Cam(k_cam)->frameStep.store(c.n);
    Fake_Cam(k_cam)->applyDelay.store(c.applyDelay);
    pipeline_t *p = Running(7);
    ASSERT_NE(p, nullptr);
    const u32 pipe = 7 + c.n;
    request_t r = Request(0);
    // Nothing is finished yet, so this pass only takes the record that the drop must later return.
    ASSERT_EQ(p->Execute(p, &r), RET_NOTHING_TO_DO);  // the pipe frame's record is current
    // Records of the frames before the pipe frame that are still held go back with the drop.
    Fake_Nodes_Clear_Calls();
    const u32 sof = pipe + c.ahead;
    Fake_Cam(k_cam)->sofCount.store(sof);
    ASSERT_EQ(p->Execute(p, &r), RET_NOTHING_TO_DO);
    const std::string line = "cam 0: Drop (" + std::to_string(pipe) + " ~ " + std::to_string(sof) +
                             ") !  Now frameN (HW)" + std::to_string(sof) + " pipe(" + std::to_string(pipe) +
                             " --> " + std::to_string(sof + c.n) + ")";
    EXPECT_EQ(Logged(line), c.drop) << line;
    const u32 expectPipe = c.drop ? sof + c.n : pipe;
    EXPECT_EQ(p->pipeFrameNum.load(), expectPipe);
    // The remaining checks describe a drop; for the cases inside the window the unchanged pipe
    // frame is the whole result.
    if (!c.drop) return;
    EXPECT_EQ(p->pInitData->pipeFrame, expectPipe);
    auto calls = Fake_Nodes_Calls(k_cam);
    ASSERT_FALSE(calls.empty());
    // The nodes hear of the drop first, with the old pipe frame number and the drop flag, before
    // they see the new frame.
    EXPECT_EQ(calls[0].op, static_cast<u32>(NODE_OP_FLUSH));
    EXPECT_EQ(calls[0].frameNum, pipe);
    EXPECT_EQ(calls[0].flag, NODE_FLUSH_AT_DROP);
    // The ISP node no longer waits for the dropped frame's statistics.
    EXPECT_EQ(Fake_Isp_Frame_Status(k_cam, pipe)->status.load() & ISP_FRAME_STATUS_DROP_BITS, ISP_FRAME_STATUS_DROP_BITS);
    EXPECT_FALSE(Held(pipe));
    // The request completes in the frame after the drop.
    Fake_Nodes_Finish_At_Once(k_cam, ISP_FRAME_DONE_VOUT0);
    Hw_Buffer(0);
    // The request outlives its dropped frame: the same request 0 completes, now carrying the
    // number of the new pipe frame.
    EXPECT_EQ(Execute_Until_Done(p, &r), 0);
    EXPECT_EQ(m_upper.results[0].tag1824, sof + c.n);
    EXPECT_EQ(m_upper.results[0].frameNum, 0u);
}

// The delay is limited to the range n to 4n: 6 becomes 4 for one camera, 12 becomes 8 for two, 2
// stays 2 and 0 becomes 1. Each pair tests the last value that is kept and the first that is
// dropped.
INSTANTIATE_TEST_SUITE_P(Cases, PipelineDrop,
                         ::testing::Values(drop_case{"OneCameraFourAhead", 1, 6, 4, false},
                                           drop_case{"OneCameraFiveAhead", 1, 6, 5, true},
                                           drop_case{"TwoCamerasEightAhead", 2, 12, 8, false},
                                           drop_case{"TwoCamerasNineAhead", 2, 12, 9, true},
                                           drop_case{"ApplyDelayTwoTwoAhead", 1, 2, 2, false},
                                           drop_case{"ApplyDelayTwoThreeAhead", 1, 2, 3, true},
                                           drop_case{"NoApplyDelayOneAhead", 1, 0, 1, false},
                                           drop_case{"NoApplyDelayTwoAhead", 1, 0, 2, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A hiccup left the pipe frame some frames behind the hardware, and from then on one request
// completes per hardware frame, so the lag stays unless the pipeline ends it. Each frame's settings
// go to the hardware for its frame + d: a frame taken up after the hardware started the frame after
// that has its settings set aside as overdue, every frame, for good.
struct lag_case {
    const char *name;
    u32 n;
    u32 applyDelay;
    // Counted in frame numbers, so with two cameras a lag of one camera frame is 2.
    u32 lag;  // SOF - pipe frame after the hiccup
    bool drop;
};

void PrintTo(const lag_case &c, std::ostream *os) { *os << c.name; }

class PipelineLag : public Pipeline, public ::testing::WithParamInterface<lag_case> {};

TEST_P(PipelineLag, AFrameWhoseSettingsCanNoLongerReachTheHardwareIsGivenUp)
{
    const lag_case &c = GetParam();
    Set_Tag<u8>(META_TAG_VALID_CONTEXT_NUM, static_cast<u8>(c.n));
    fake_cam_t *fc = Fake_Cam(k_cam);
    fc->frameStep.store(c.n);
    fc->applyDelay.store(c.applyDelay);
    pipeline_t *p = Running(7);
    ASSERT_NE(p, nullptr);
    // With one camera, pipe frame 8 and a lag of 2, this gives 9; the first period adds 1 and the
    // hardware stands at 10, two ahead.
    u32 sof = p->pipeFrameNum.load() + c.lag - c.n;  // the first period's start brings it to the lag
    struct done_frame {
        u32 frame, sof;
    };
    std::vector<done_frame> done;
    u32 req = 0;
    request_t r = Request(req);
    for (u32 period = 0; period < 40; period++) {
        // The hardware starts its next frame; the frame in hand completes once its statistics are
        // in (the hardware is at it), one request a frame.
        sof += c.n;
        fc->sofCount.store(sof);
        Fake_Nodes_Finish_At_Once(k_cam, 0);
        // Clears the node flags again after the finish-at-once call, so the first Execute of a
        // period can take a drop but cannot complete the request.
        for (u32 node = 0; node < FAKE_NODE_NUM; node++) fc->done[node].store(0);
        ASSERT_EQ(p->Execute(p, &r), RET_NOTHING_TO_DO);
        // After a drop the pipe frame lies ahead of the hardware, so there is nothing to complete
        // until the SOF count reaches it.
        if (p->pipeFrameNum.load() > sof) continue;
        Fake_Nodes_Finish_At_Once(k_cam, ISP_FRAME_DONE_VOUT0);
        Hw_Buffer(0);
        ASSERT_EQ(Execute_Until_Done(p, &r), 0) << "period " << period;
        const upper_record &meta = m_upper.results[m_upper.results.size() - 2];  // then the buffers' result
        ASSERT_EQ(meta.pMetadata, m_md);
        done.push_back({meta.tag1824, sof});
        r = Request(++req);
    }
    EXPECT_EQ(Logged("cam 0: Drop ("), c.drop);
    // Out of 40 periods only a few may pass without a completed request, so ending the lag must
    // not cost frame after frame.
    ASSERT_GE(done.size(), 30u);
    // After the first frames every frame's settings still find the hardware before it passed
    // their frame: the lag ended.
    for (size_t i = 2; i < done.size(); i++)
        EXPECT_GE(done[i].frame + c.applyDelay, done[i].sof)
            << "frame " << done[i].frame << " completed at SOF " << done[i].sof << ": its settings for frame "
            << done[i].frame + c.applyDelay << " come after the hardware started the frame after it";
}

// In these cases the window equals the apply delay, so a lag equal to it is kept without a drop
// and a larger one must be ended.
INSTANTIATE_TEST_SUITE_P(Cases, PipelineLag,
                         ::testing::Values(lag_case{"OneCameraOneBehind", 1, 1, 1, false},
                                           lag_case{"OneCameraTwoBehind", 1, 1, 2, true},
                                           lag_case{"OneCameraFourBehind", 1, 1, 4, true},
                                           lag_case{"TwoCamerasOneFrameBehind", 2, 2, 2, false},
                                           lag_case{"TwoCamerasTwoFramesBehind", 2, 2, 4, true},
                                           lag_case{"TwoCamerasFourFramesBehind", 2, 2, 8, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The hardware wrote a frame into the reserved buffer (the stream had none queued): that picture
// never comes back, and the waiting frame dequeues the next frame's buffer, a frame later. From then
// on every frame completed a frame after its own with the picture of the frame after it, and the
// next frame was taken only once the hardware had started it, so its settings came too late, for
// good: the lag stayed within the drop window. The name of the buffer says how far behind it is.
struct reserved_case {
    const char *name;
    u32 n;
    u32 applyDelay;
    u32 streams;
    u32 lostStream;  // the stream whose frame went into the reserved buffer
};

void PrintTo(const reserved_case &c, std::ostream *os) { *os << c.name; }

class PipelineReserved : public Pipeline, public ::testing::WithParamInterface<reserved_case> {};

TEST_P(PipelineReserved, AFrameLostIntoTheReservedBufferLeavesNoLagBehind)
{
    const reserved_case &c = GetParam();
    Output_Streams(c.streams);
    Set_Tag<u8>(META_TAG_VALID_CONTEXT_NUM, static_cast<u8>(c.n));
    fake_cam_t *fc = Fake_Cam(k_cam);
    fc->frameStep.store(c.n);
    fc->applyDelay.store(c.applyDelay);
    pipeline_t *p = Running(7);
    ASSERT_NE(p, nullptr);
    Fake_Nodes_Finish_At_Once(k_cam, ISP_FRAME_DONE_VOUT0);
    const u32 first = p->pipeFrameNum.load();
    // The sixth frame of the run, so the pipeline is in a steady state before and has many frames
    // left to recover: with one camera it is 8 + 5 = 13.
    const u32 lost = first + 5 * c.n;
    struct done_frame {
        u32 frame, name, sof, next;
    };
    std::vector<done_frame> done;
    u32 req = 0;
    request_t r = Request(req);
    for (u32 sof = first; sof < first + 30 * c.n; sof += c.n) {
        fc->sofCount.store(sof);
        // No picture is queued for the frame in hand at this point, so a completion here would
        // mean the pipeline used a buffer of an earlier frame.
        ASSERT_EQ(p->Execute(p, &r), RET_NOTHING_TO_DO);  // the frame in hand waits for its pictures
        // The frame ends: its pictures come back, but for the one written into the reserved buffer.
        for (u32 i = 0; i < c.streams; i++)
            if (sof != lost || i != c.lostStream) Hw_Buffer(i, sof);
        // Goes on after a completed request, because the next one has to be started within the
        // same period. It stops at the first pass that finds nothing to do.
        for (u32 pass = 0; pass < 4; pass++) {
            const s32 ret = p->Execute(p, &r);
            if (ret == RET_NOTHING_TO_DO) break;
            ASSERT_EQ(ret, 0) << "SOF " << sof;
            const upper_record &bufs = m_upper.results.back();
            const upper_record &meta = m_upper.results[m_upper.results.size() - 2];
            ASSERT_EQ(bufs.bufs.size(), c.streams);
            // Keeps the frame the metadata names, the frame its picture was written for, the
            // hardware's frame and the pipe frame taken next. The picture is taken from the stream
            // that lost one, where a mismatch would show.
            done.push_back({meta.tag1824, bufs.bufs[c.lostStream]->frameId, sof, p->pipeFrameNum.load()});
            r = Request(++req);
        }
    }
    EXPECT_TRUE(Logged("cam 0: Drop ("));
    ASSERT_GE(done.size(), 20u);
    for (const done_frame &d : done) {
        // Skips completions at the lost frame's SOF and the one after it, 13 and 14 with one
        // camera, where the recovery itself takes place.
        if (d.sof >= lost && d.sof <= lost + c.n) continue;  // the frame that gave up its picture
        EXPECT_EQ(d.name, d.frame) << "frame " << d.frame << " completed at SOF " << d.sof << " with the picture of frame "
                                   << d.name;
        // The next frame must be taken before the hardware starts it; otherwise its settings would
        // be late even if the pictures matched.
        EXPECT_GT(d.next, d.sof) << "after frame " << d.frame << " the next frame " << d.next
                                 << " is taken only once the hardware started frame " << d.sof;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelineReserved,
                         ::testing::Values(reserved_case{"OneCamera", 1, 1, 1, 0},
                                           reserved_case{"TwoCameras", 2, 2, 1, 0},
                                           reserved_case{"VideoBesidePreview", 1, 1, 2, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Pipeline, DropWithTwoCamerasReturnsEverySecondSlot)
{
    Set_Tag<u8>(META_TAG_VALID_CONTEXT_NUM, 2);
    Fake_Cam(k_cam)->frameStep.store(2);
    pipeline_t *p = Running(7);  // pipe 9
    ASSERT_NE(p, nullptr);
    Run_Frames(p, 0, 3);  // pipe frames 9, 11, 13 held; pipe 15
    // Notices for frames 15 and 19 hold their records.
    ASSERT_EQ(Fake_Isp_Send_Frame_Error(k_cam, 15), 0);
    ASSERT_EQ(Fake_Isp_Send_Frame_Error(k_cam, 19), 0);
    ASSERT_TRUE(Held(15));
    ASSERT_TRUE(Held(19));
    // Run_Frames left the nodes finished; without this the request could complete instead of
    // waiting at the drop.
    Fake_Cam(k_cam)->done[FAKE_NODE_ISP].store(0);
    request_t r = Request(3);
    EXPECT_EQ(p->Execute(p, &r), RET_NOTHING_TO_DO);
    // The SOF count still reads 7, so the drop comes from the notices alone. It covers pipe frame
    // 15 to the latest notice, 19, and goes on one step of 2 later, at 21.
    EXPECT_TRUE(Logged("cam 0: Drop (15 ~ 19) !  Now frameN (HW)7 pipe(15 --> 21)"));
    // Returned from 15 - 10 = 5 in steps of 2 up to 19.
    for (u32 f : {9u, 11u, 13u, 15u, 19u}) EXPECT_FALSE(Held(f)) << f;
    EXPECT_EQ(p->pipeFrameNum.load(), 21u);
}

TEST_F(Pipeline, NoticesBelowThePipeFrameAreIgnoredAndEachRecordQueuedOnce)
{
    pipeline_t *p = Running();  // pipe 8
    ASSERT_NE(p, nullptr);
    // Pipe frame 8 is current, so a notice for frame 7 concerns the past: it succeeds but takes no
    // record and queues nothing.
    EXPECT_EQ(Fake_Isp_Send_Frame_Error(k_cam, 7), 0);
    EXPECT_FALSE(Held(7));
    EXPECT_EQ(p->pNoticeQueue->Length(p->pNoticeQueue), 0u);
    EXPECT_EQ(Fake_Isp_Send_Frame_Error(k_cam, 10), 0);
    // The second notice for the same frame finds its record already queued, so the queue length
    // stays 1.
    EXPECT_EQ(Fake_Isp_Send_Frame_Error(k_cam, 10), 0);
    EXPECT_EQ(p->pNoticeQueue->Length(p->pNoticeQueue), 1u);
    // A notice ahead of the pipe frame is consumed without a drop.
    request_t r = Request(0);
    EXPECT_EQ(p->Execute(p, &r), RET_NOTHING_TO_DO);
    EXPECT_EQ(p->pNoticeQueue->Length(p->pNoticeQueue), 0u);
    EXPECT_EQ(p->pipeFrameNum.load(), 8u);
    EXPECT_FALSE(Logged("Drop ("));
    // A notice for the pipe frame itself drops it.
    EXPECT_EQ(Fake_Isp_Send_Frame_Error(k_cam, 8), 0);
    EXPECT_EQ(p->Execute(p, &r), RET_NOTHING_TO_DO);
    EXPECT_TRUE(Logged("cam 0: Drop (8 ~ 8) !  Now frameN (HW)7 pipe(8 --> 9)"));
    EXPECT_EQ(p->pipeFrameNum.load(), 9u);
}

// A drop range of 10,001 frames must cost no more than a look at the ring's records, and it must
// still return the ones held below the range.
TEST_F(Pipeline, NoticeFarAheadReturnsTheHeldRecordsWithoutWalkingEveryFrame)
{
    pipeline_t *p = Running();  // pipe 8
    ASSERT_NE(p, nullptr);
    Run_Frames(p, 0, 3);  // pipe frames 8, 9, 10 held; pipe 11
    const u32 far = 11 + 10000;
    ASSERT_EQ(Fake_Isp_Send_Frame_Error(k_cam, 11), 0);
    ASSERT_EQ(Fake_Isp_Send_Frame_Error(k_cam, far), 0);
    ASSERT_TRUE(Held(far));
    // Limits the count of return messages to those written by the drop itself.
    const size_t before = Log_Text().size();
    request_t r = Request(3);
    EXPECT_EQ(p->Execute(p, &r), RET_NOTHING_TO_DO);
    EXPECT_TRUE(Logged("cam 0: Drop (11 ~ " + std::to_string(far) + ") !"));
    for (u32 f : {8u, 9u, 10u, 11u, far}) EXPECT_FALSE(Held(f)) << f;
    EXPECT_EQ(p->pipeFrameNum.load(), far + 1);
    // Each of the 128 records is looked at once, not each of the 10,000 frame numbers.
    EXPECT_LT(Count_Of(Log_Text().substr(before), "return frame"), 128u);
    // The request completes in the frame after the drop.
    Fake_Nodes_Finish_At_Once(k_cam, ISP_FRAME_DONE_VOUT0);
    Hw_Buffer(0);
    EXPECT_EQ(Execute_Until_Done(p, &r), 0);
}

TEST_F(Pipeline, NoticeFromTheInterruptThreadMeetsTheRequestThread)
{
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    std::atomic<bool> stop{false};
    std::thread isr([&] {
        u32 f = 8;
        while (!stop.load()) {
            Fake_Isp_Send_Frame_Error(k_cam, f);
            // After the first round the notices name the frame after the pipe frame. As the other
            // thread moves on meanwhile, such a notice may be ahead, current or already past when
            // it is read.
            f = p->pipeFrameNum.load() + 1;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    Fake_Nodes_Finish_At_Once(k_cam, ISP_FRAME_DONE_VOUT0);
    // More buffers than the five requests need, so a frame dropped on the way does not leave a
    // request without a picture.
    for (u32 i = 0; i < 20; i++) Hw_Buffer(0);
    for (u32 f = 0; f < 5; f++) {
        request_t r = Request(f);
        // A non-fatal check, so the loop always reaches the stop and the join; leaving with the
        // thread still running would end the process.
        EXPECT_EQ(Execute_Until_Done(p, &r, 1000), 0) << f;
    }
    stop.store(true);
    isr.join();
}

// Stream 0's buffer is taken in frame 8, which is dropped before stream 1 delivers. No second
// buffer is queued for stream 0, so the request can complete in frame 21 only if the pipeline kept
// the first one.
TEST_F(Pipeline, BuffersOfADroppedFrameStayWithTheRequest)
{
    Output_Streams(2);
    pipeline_t *p = Running();  // pipe 8
    ASSERT_NE(p, nullptr);
    stream_buf_t *b0 = Hw_Buffer(0);
    Fake_Nodes_Finish_At_Once(k_cam, ISP_FRAME_DONE_VOUT0);
    request_t r = Request(0);
    EXPECT_EQ(p->Execute(p, &r), RET_NOTHING_TO_DO);  // stream 1's buffer is not out
    EXPECT_EQ(m_upper.Result_Count(), 0u);
    Fake_Cam(k_cam)->sofCount.store(20);
    stream_buf_t *b1 = Hw_Buffer(1);
    EXPECT_EQ(Execute_Until_Done(p, &r), 0);
    EXPECT_TRUE(Logged("Drop (8 ~ 20)"));
    ASSERT_EQ(m_upper.results.size(), 2u);
    EXPECT_EQ(m_upper.results[0].tag1824, 21u);
    EXPECT_EQ(m_upper.results[1].bufs, (std::vector<stream_buf_t *>{b0, b1}));
}

// ---- Events ----

constexpr u32 k_ispEvt = 0x30201;
constexpr u32 k_aeEvt = 0x40105;

// Zeroed before filling, so applyFrame and rcvyReq start at 0 and a test can tell that the
// pipeline set or cleared them.
node_event_t Event(u32 id, u32 dirt = META_EVT_DIRT_WRITE, u32 data = 0)
{
    node_event_t e = {};
    e.status = META_EVT_STATUS_PENDING;
    e.camId = k_cam;
    e.evtId = id;
    e.dirt = dirt;
    e.data = data;
    return e;
}

TEST_F(Pipeline, EventsAreOfferedInNodeOrderUntilOneHandlesThem)
{
    // The rule covers a whole range of event numbers, k_ispEvt among them, and makes the isp node
    // answer with 0x55 as data.
    fake_evt_rule_t isp = {0x30000, 0x3FFFF, 0x55, RET_OK, 0, 0, {}};
    Fake_Nodes_Add_Evt_Rule(FAKE_NODE_ISP, &isp);
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    const u32 mask = 1u << NODE_OP_HANDLE_EVENTS;
    Fake_Nodes_Clear_Calls();
    node_event_t e = Event(k_ispEvt, META_EVT_DIRT_READ);
    EXPECT_EQ(p->Handle_Event(p, &e), 0) << "the sensor's RET_NOTHING_TO_DO is no failure";
    EXPECT_EQ(e.status, static_cast<u32>(META_EVT_STATUS_HANDLED));
    EXPECT_EQ(e.data, 0x55u);
    // The sw3a node is missing because the offer ends with the node that handles the event.
    EXPECT_EQ(Fake_Nodes_Trace(k_cam, mask), (std::vector<std::string>{"sensor.Handle_Events", "isp.Handle_Events"}));

    Fake_Nodes_Clear_Calls();
    // No node owns this number, so all three are asked. The call still succeeds, and status and
    // data come back unchanged.
    node_event_t unowned = Event(0x50001, META_EVT_DIRT_READ, 9);
    EXPECT_EQ(p->Handle_Event(p, &unowned), 0);
    EXPECT_EQ(unowned.status, static_cast<u32>(META_EVT_STATUS_PENDING));
    EXPECT_EQ(unowned.data, 9u);
    EXPECT_EQ(Fake_Nodes_Trace(k_cam, mask).size(), 3u);

    Fake_Nodes_Clear_Calls();
    node_event_t done = Event(k_ispEvt);
    // An event that is already handled is accepted without asking any node.
    done.status = META_EVT_STATUS_HANDLED;
    EXPECT_EQ(p->Handle_Event(p, &done), 0);
    EXPECT_TRUE(Fake_Nodes_Calls(k_cam).empty());

    EXPECT_EQ(p->Handle_Event(p, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(Pipeline_Handle_Event(nullptr, &e), RET_BAD_VALUE);
}

TEST_F(Pipeline, EventFailuresAreReported)
{
    fake_evt_rule_t sw3a = {k_aeEvt, k_aeEvt, 0, RET_FAILED, 0, 0, {}};
    Fake_Nodes_Add_Evt_Rule(FAKE_NODE_SW3A, &sw3a);
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    node_event_t e = Event(k_aeEvt);
    EXPECT_EQ(p->Handle_Event(p, &e), RET_FAILED);
    // A node that fails on an event still counts as having handled it; the failure reaches the
    // caller through the return value.
    EXPECT_EQ(e.status, static_cast<u32>(META_EVT_STATUS_HANDLED));
}

TEST_F(Pipeline, RecoveryRequestOfANodeReachesTheContext)
{
    fake_evt_rule_t sw3a = {k_aeEvt, k_aeEvt, 0, RET_OK, 1, 2, {1, 3, 7, 9}};
    Fake_Nodes_Add_Evt_Rule(FAKE_NODE_SW3A, &sw3a);
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    Run_Frames(p, 0, 2);  // request frame 1 is the last one executed
    node_event_t e = Event(k_aeEvt);
    EXPECT_EQ(p->Handle_Event(p, &e), 0);
    auto rcvy = m_upper.Notes(NOTIFY_MSG_RECOVERY);
    ASSERT_EQ(rcvy.size(), 1u);
    EXPECT_EQ(rcvy[0].camId, k_cam);
    // The notice names the last executed request, 1, and not its pipe frame 9.
    EXPECT_EQ(rcvy[0].frameNum, 1u);
    EXPECT_EQ(rcvy[0].msg.rcvy.kind, 2u);
    EXPECT_EQ(rcvy[0].msg.rcvy.param[0], 1u);
    EXPECT_EQ(rcvy[0].msg.rcvy.param[1], 3u);
    EXPECT_EQ(rcvy[0].msg.rcvy.param[2], 7u);
    EXPECT_EQ(rcvy[0].msg.rcvy.param[3], 9u);
    // The pipeline takes the request out of the event after turning it into a notice, so the
    // caller does not see it.
    EXPECT_EQ(e.rcvyReq, 0u) << "the recovery request stays inside the pipeline";
}

TEST_F(Pipeline, MultiContextEventsApplyAfterTheLastEndOfLine)
{
    fake_evt_rule_t isp = {k_ispEvt, k_ispEvt, 0, RET_OK, 0, 0, {}};
    Fake_Nodes_Add_Evt_Rule(FAKE_NODE_ISP, &isp);
    Set_Tag<u8>(META_TAG_VALID_CONTEXT_NUM, 2);
    fake_cam_t *fc = Fake_Cam(k_cam);
    fc->frameStep.store(2);
    fc->multiContext.store(1);
    fc->lastEolFrame.store(12);
    pipeline_t *p = Running(11);  // pipe 13
    ASSERT_NE(p, nullptr);
    // Not handled: the apply frame stays for the next event.
    node_event_t unowned = Event(0x50001);
    EXPECT_EQ(p->Handle_Event(p, &unowned), 0);
    EXPECT_EQ(unowned.applyFrame, 14u);
    fc->lastEolFrame.store(20);
    node_event_t e = Event(k_ispEvt);
    EXPECT_EQ(p->Handle_Event(p, &e), 0);
    // The last end of line has moved to 20, yet this event still gets 14, because the unhandled
    // one before it left its apply frame in place. Handling this one clears it, so the next event
    // gets 20 + 2 = 22.
    EXPECT_EQ(e.applyFrame, 14u);
    EXPECT_EQ(e.status, static_cast<u32>(META_EVT_STATUS_HANDLED));
    // Handled: the next event takes a fresh apply frame.
    node_event_t next = Event(k_ispEvt);
    EXPECT_EQ(p->Handle_Event(p, &next), 0);
    EXPECT_EQ(next.applyFrame, 22u);
}

// The event's apply frame is 1 + 2 = 3, and ten steps of 2 on top allow it until frame 23. Pipe
// frame 31 is past that, so the event is marked handled although no node owns it.
TEST_F(Pipeline, LateMultiContextEventsAreGivenUp)
{
    Set_Tag<u8>(META_TAG_VALID_CONTEXT_NUM, 2);
    fake_cam_t *fc = Fake_Cam(k_cam);
    fc->frameStep.store(2);
    fc->multiContext.store(1);
    fc->lastEolFrame.store(1);
    pipeline_t *p = Running(29);  // pipe 31 > (1 + 2) + 10 x 2
    ASSERT_NE(p, nullptr);
    Fake_Nodes_Clear_Calls();
    node_event_t e = Event(0x50001);
    EXPECT_EQ(p->Handle_Event(p, &e), 0);
    EXPECT_EQ(e.status, static_cast<u32>(META_EVT_STATUS_HANDLED));
    // The sensor gave up on it; the ISP node still received it, the SW3A node did not.
    EXPECT_EQ(Fake_Nodes_Trace(k_cam, 1u << NODE_OP_HANDLE_EVENTS),
              (std::vector<std::string>{"sensor.Handle_Events", "isp.Handle_Events"}));
    // Without multi-context operation nothing is late.
    fc->multiContext.store(0);
    node_event_t single = Event(0x50001);
    EXPECT_EQ(p->Handle_Event(p, &single), 0);
    EXPECT_EQ(single.status, static_cast<u32>(META_EVT_STATUS_PENDING));
}

// The API thread's pending event and a result thread's events handled at once: the pending event
// keeps an apply frame while the other thread's handled events set and clear the pipeline's, so it
// is never taken for late (apply frame 0 + 10n is below the pipe frame).
TEST_F(Pipeline, MultiContextEventsFromTwoThreadsKeepTheirApplyFrames)
{
    fake_evt_rule_t isp = {k_ispEvt, k_ispEvt, 0, RET_OK, 0, 0, {}};
    Fake_Nodes_Add_Evt_Rule(FAKE_NODE_ISP, &isp);
    Set_Tag<u8>(META_TAG_VALID_CONTEXT_NUM, 2);
    fake_cam_t *fc = Fake_Cam(k_cam);
    fc->frameStep.store(2);
    fc->multiContext.store(1);
    fc->lastEolFrame.store(29);
    pipeline_t *p = Running(29);  // pipe 31: any apply frame from 31 on is in time, 0 is late
    ASSERT_NE(p, nullptr);
    constexpr u32 k_rounds = 2000;
    // Atomic because both threads count into them; late also takes in a failed call or a wrong
    // status on the result thread.
    std::atomic<u32> late{0}, unset{0};
    std::thread result([&] {
        for (u32 i = 0; i < k_rounds; ++i) {
            node_event_t e = Event(k_ispEvt);
            if (p->Handle_Event(p, &e) != 0 || e.status != static_cast<u32>(META_EVT_STATUS_HANDLED)) late++;
            if (e.applyFrame == 0) unset++;
        }
    });
    for (u32 i = 0; i < k_rounds; ++i) {
        node_event_t pending = Event(0x50001);
        EXPECT_EQ(p->Handle_Event(p, &pending), 0);
        // This event belongs to no node, so any status but pending means it was taken for late.
        if (pending.status != static_cast<u32>(META_EVT_STATUS_PENDING)) late++;
        if (pending.applyFrame == 0) unset++;
    }
    result.join();
    EXPECT_EQ(late.load(), 0u) << "an event in time was given up";
    EXPECT_EQ(unset.load(), 0u);
}

// ---- Callbacks, output set-up, flush, dump ----

TEST_F(Pipeline, NotificationsOtherThanNoticesGoUp)
{
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    notify_msg_t msg = {};
    msg.type = NOTIFY_MSG_EVENT_ACK;
    msg.frameNum = 4;
    EXPECT_EQ(Pipeline_Notify(p, &msg), 0);
    ASSERT_EQ(m_upper.Notes(NOTIFY_MSG_EVENT_ACK).size(), 1u);
    EXPECT_EQ(m_upper.Notes(NOTIFY_MSG_EVENT_ACK)[0].frameNum, 4u);
    request_t res = {};
    res.frameNum = 6;
    EXPECT_EQ(Pipeline_Process_Result(p, &res), 0);
    ASSERT_EQ(m_upper.results.size(), 1u);
    EXPECT_EQ(m_upper.results[0].frameNum, 6u);
    EXPECT_EQ(Pipeline_Notify(p, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(Pipeline_Process_Result(nullptr, &res), RET_BAD_VALUE);
}

// A manager is kept only when it is supplied and the request holds a buffer of its stream. Stream
// 1 meets both conditions, stream 0 has neither, and stream 3 has a manager but no buffer.
TEST_F(Pipeline, OutputSetUpKeepsTheManagersOfTheRequestStreams)
{
    Output_Streams(2);
    pipeline_t *p = Create();
    ASSERT_NE(p, nullptr);
    stream_buf_mgr_t *mgrs[FRAME_STREAM_NUM] = {};
    mgrs[1] = &g_mgrs[1].mgr;
    mgrs[3] = &g_mgrs[3].mgr;
    request_t r = Request(0);
    app_buf odd = {k_cam, 9, 0};  // no such stream: ignored
    r.ppOutputStreamBuffers[0] = &odd;
    EXPECT_EQ(p->Output_Buffer_Setup(p, &r, mgrs), 0);
    EXPECT_EQ(p->pStreamBufMgr[1], &g_mgrs[1].mgr);
    EXPECT_EQ(p->pStreamBufMgr[0], nullptr);
    EXPECT_EQ(p->pStreamBufMgr[3], nullptr) << "no buffer of stream 3 in the request";
    // Without a request there is nothing to set up, and that counts as success.
    EXPECT_EQ(p->Output_Buffer_Setup(p, nullptr, mgrs), 0);
}

TEST_F(Pipeline, FlushFlushesTheNodesTheRegisterAndTheRing)
{
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    Run_Frames(p, 0, 2);  // pipe frames 8, 9 held, pipe 10
    ASSERT_TRUE(Held(9));
    Fake_Nodes_Clear_Calls();
    EXPECT_EQ(p->Flush(p), 0);
    auto calls = Fake_Nodes_Calls(k_cam);
    // Only the isp node is flushed, with the current pipe frame 10 and a flag that tells this
    // flush from the one made at a drop.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].node, static_cast<u32>(FAKE_NODE_ISP));
    EXPECT_EQ(calls[0].op, static_cast<u32>(NODE_OP_FLUSH));
    EXPECT_EQ(calls[0].frameNum, 10u);
    EXPECT_EQ(calls[0].flag, NODE_FLUSH_AT_FLUSH);
    EXPECT_EQ(p->pCmdr->isFlush.load(), 1);
    EXPECT_FALSE(Held(9));
    // The ring's records went back with the flush, so the pipeline must not keep a pointer to one;
    // the next Execute takes a new record.
    EXPECT_EQ(p->pCurFrame, nullptr);
    // Frames go on after a flush.
    Run_Frames(p, 2, 1);
    cmdr_t *cmdr = p->pCmdr;
    p->pCmdr = nullptr;
    EXPECT_EQ(p->Flush(p), RET_BAD_VALUE);
    // Restored so that the teardown can still find and destroy the command register.
    p->pCmdr = cmdr;
}

struct dump_probe {
    u64 seen = 0;
};

// Reads the dump word from inside the sensor's Dumping call, the one moment it can be seen: the
// pipeline clears the field again before Dump returns.
void See_Dump_Word(u32 node, u32 op, u32 camId, void *arg)
{
    if (node == FAKE_NODE_SENSOR && op == NODE_OP_DUMPING)
        static_cast<dump_probe *>(arg)->seen = Get_Frame_Ctrl_Ops()->Get_Frame_Init_Data(camId)->dumpFlag;
}

TEST_F(Pipeline, DumpHandsTheDumpWordToTheNodes)
{
    pipeline_t *p = Create();
    ASSERT_NE(p, nullptr);
    dump_probe probe;
    Fake_Nodes_Set_Hook(See_Dump_Word, &probe);
    Fake_Nodes_Clear_Calls();
    const u64 word = 0x3000000000000005ull;
    EXPECT_EQ(p->Dump(p, word), 0);
    Fake_Nodes_Set_Hook(nullptr, nullptr);
    EXPECT_EQ(probe.seen, word);
    EXPECT_EQ(p->pInitData->dumpFlag, 0u);
    EXPECT_EQ(Fake_Nodes_Trace(k_cam), (std::vector<std::string>{"sensor.Dumping", "isp.Dumping"}));
    EXPECT_TRUE(Logged("trigger pipeline dump, dumpFlag 0x3000000000000005"));
}

TEST_F(Pipeline, ExecuteChecksItsArguments)
{
    pipeline_t *p = Running();
    ASSERT_NE(p, nullptr);
    // A null request means no work and succeeds, whereas a null pipeline is an error.
    EXPECT_EQ(p->Execute(p, nullptr), 0);
    request_t r = Request(0);
    EXPECT_EQ(Pipeline_Execute(nullptr, &r), RET_BAD_VALUE);
    // A request without metadata cannot be copied into the frame.
    request_t bare = Request(0);
    bare.pMetadata = nullptr;
    // The failed request does not use up the pipe frame: the next valid request still runs in
    // frame 8.
    EXPECT_EQ(p->Execute(p, &bare), RET_FAILED);
    EXPECT_TRUE(Logged("Error! Invalid pointer Occur!"));
    // The next request takes the record.
    Run_Frames(p, 0, 1);
    EXPECT_EQ(m_upper.results[0].tag1824, 8u);
}

}  // namespace
