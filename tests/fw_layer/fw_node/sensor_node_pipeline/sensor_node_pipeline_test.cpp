// The sensor node in camera 0's pipeline on the default board, with the fake ISP node and a fake
// SW3A node that posts an AE result into every record: what reaches the simulated hardware at
// creation, stream-on, per frame, stream-off and destruction, and what the records report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>
#include <fstream>
#include <sstream>
#include <thread>

#include "cmdr_isr_adapter.h"
#include "fake_nodes.h"
#include "hw_env.h"
#include "isp/sim_isp_test.h"
#include "isp_caps.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "log.h"
#include "metadata.h"
#include "pipeline.h"
#include "sensor/sim_sensor.h"
#include "sensor/sim_sensor_test.h"
#include "sensor_node.h"
#include "test_text.h"
#include "tune_loader.h"

namespace {

constexpr u32 k_cam = 0;
constexpr u32 k_imx415 = 0x1A;
constexpr u32 k_firstPipe = 8;  // statistics at 7, frame step 1

// What the records reported as in effect, by frame (the fake SW3A reads it after the sensor).
std::atomic<u32> g_effLines[64];
std::atomic<u32> g_effGain[64];

// The fake SW3A node: posts an AE result of lines 1000 + frame and total gain 2048 once per record,
// and lets the frame complete once the sensor node has finished it.
s32 Sw3a_Execute(frame_data_t *fd)
{
    const u32 f = fd->frameNum.load();
    if (fd->sw3aStage[FRAME_SW3A_AE_STAGE] == 0) {
        g_effLines[f % 64].store(fd->expLine[0]);
        g_effGain[f % 64].store(fd->sensorGain[0]);
        fd->aeResult = frame_ae_result_t{};
        fd->aeResult.totalGain = 2048;
        fd->aeResult.expLine[0] = static_cast<u16>(1000 + f);
        fd->aeResult.ispGain = 4096;
        fd->sw3aStage[FRAME_SW3A_AE_STAGE] = 1;
        fd->aeApplied = 0;
    }
    if (fd->sensorDone != 0) fd->sw3aStage[FRAME_SW3A_DONE_STAGE] = 1;
    return RET_OK;
}

node_ops_t g_sw3a = {nullptr, nullptr, nullptr, nullptr, nullptr, Sw3a_Execute, nullptr, nullptr, nullptr, nullptr, nullptr};

std::mutex g_notesLock;
std::vector<notify_msg_t> g_notes;

s32 Upper_Process_Result(layer_cbs_t *, request_t *) { return RET_OK; }
s32 Upper_Notify(layer_cbs_t *, notify_msg_t *msg)
{
    std::lock_guard<std::mutex> g(g_notesLock);
    g_notes.push_back(*msg);
    return RET_OK;
}

std::vector<notify_msg_t> Notes(u32 type)
{
    std::lock_guard<std::mutex> g(g_notesLock);
    std::vector<notify_msg_t> out;
    for (const notify_msg_t &m : g_notes)
        if (m.type == type) out.push_back(m);
    return out;
}

std::vector<sim_isp_apply_rec_t> Of_Device(u32 dev)
{
    std::vector<sim_isp_apply_rec_t> out;
    for (sim_isp_apply_rec_t &r : Sim_Isp_Test_Journal())
        if (r.device == dev) out.push_back(std::move(r));
    return out;
}

std::vector<sim_isp_apply_rec_t> Of_Type(u32 dev, u32 type)
{
    std::vector<sim_isp_apply_rec_t> out;
    for (sim_isp_apply_rec_t &r : Of_Device(dev))
        if (r.type == type) out.push_back(std::move(r));
    return out;
}

bool Imx415_Answers()
{
    u32 v = 0;
    return Sim_Sensor_I2c_Transfer(0, k_imx415, 2, 1, SIM_I2C_READ, 0x311A, &v) == 0 && v == 0xE0;
}

class SensorNodePipeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_To_Test_File("sensor_pipeline.log", 0x5555555555555ul);
        Fake_Nodes_Install();
        const pipeline_test_nodes_t nodes = {Get_Sensor_Node_Ops(), Fake_Node_Ops(FAKE_NODE_ISP), &g_sw3a,
                                             Fake_Isp_View()};
        Pipeline_Test_Set_Nodes(&nodes);
        for (auto &v : g_effLines) v.store(0);
        for (auto &v : g_effGain) v.store(0);
        {
            std::lock_guard<std::mutex> g(g_notesLock);
            g_notes.clear();
        }
        m_upper.Process_Result = Upper_Process_Result;
        m_upper.Notify = Upper_Notify;
        m_md = Metadata_Create();
        ASSERT_NE(m_md, nullptr);
        Set_Tag<u32>(META_TAG_CAM_ID, k_cam);
        Set_Tag<u8>(META_TAG_VALID_CONTEXT_NUM, 1);
        Set_Tag<u32>(META_TAG_AEC_MODE, 1);
        m_cfg.fps = 30.0f;
        m_cfg.outputStreamNum = 1;  // the preview size the sensor mode is picked for
        m_cfg.outputStreams[0].width = 1920;
        m_cfg.outputStreams[0].height = 1080;
        m_cfg.outputStreams[0].format = 7;
        // The probe's own buffers are not the node's.
        ASSERT_NE(HW_Env_Get_Instance(), nullptr);
        Sim_Isp_Test_Journal_Clear();
    }
    void TearDown() override
    {
        if (m_attached) Cmdr_Isr_Adapter_Detach(k_cam);
        if (m_pipe != nullptr) Pipeline_Destroy(&m_pipe);
        Metadata_Destroy(&m_md);
        Pipeline_Test_Set_Nodes(nullptr);
        Fake_Nodes_Uninstall();
        ISP_Hw_If_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        HW_Env_Test_Reset();
        ISP_Caps_Test_Reset();
        Tune_Loader_Test_Reset();
        Log_Test_Reset();
    }
    template <typename T>
    void Set_Tag(u32 tag, T value)
    {
        ASSERT_EQ(Metadata_Set(m_md, tag, &value, sizeof value), 0);
    }
    pipeline_t *Create()
    {
        stream_buf_mgr_t *mgrs[FRAME_STREAM_NUM] = {};
        pipeline_create_params_t params = {k_cam, m_md, &m_upper, &m_cfg, mgrs};
        m_pipe = Pipeline_Create(&params);
        if (m_pipe != nullptr) {
            EXPECT_EQ(Cmdr_Isr_Adapter_Attach(k_cam, m_pipe->pCmdr), 0);
            m_attached = true;
        }
        return m_pipe;
    }
    // Streams on and starts at the first pipe frame.
    void Start()
    {
        fake_cam_t *fc = Fake_Cam(k_cam);
        fc->sofCount.store(k_firstPipe - 1);
        fc->lastStatsFrame.store(k_firstPipe - 1);
        ASSERT_TRUE(Ret_Is_Ok(m_pipe->Stream_On(m_pipe)));
        ASSERT_EQ(m_pipe->Post_Stream_On(m_pipe), 0);
        fc->done[FAKE_NODE_ISP].store(1);
        fc->statsDone.store(1);
    }
    // Runs request n (pipe frame k_firstPipe + n); true once it completed within `passes` passes.
    bool Run(u32 n, u32 passes = 5)
    {
        Fake_Cam(k_cam)->sofCount.store(k_firstPipe + n);  // no drop
        request_t r = {};
        r.camId = k_cam;
        r.frameNum = n;
        r.pMetadata = m_md;
        s32 ret = RET_NOTHING_TO_DO;
        for (u32 i = 0; i < passes && ret == RET_NOTHING_TO_DO; i++) ret = m_pipe->Execute(m_pipe, &r);
        return ret == RET_OK;
    }
    size_t Sensor_Writes() { return Sim_Sensor_Test_Writes(0, k_imx415).size(); }

    layer_cbs_t m_upper{};
    metadata_t *m_md = nullptr;
    stream_config_t m_cfg{};
    pipeline_t *m_pipe = nullptr;
    bool m_attached = false;
};

TEST_F(SensorNodePipeline, PowersConfiguresStreamsAndStopsTheSensor)
{
    ASSERT_NE(Create(), nullptr);
    // Initial: four power steps, then the mode list; the initial and motor lists are empty.
    std::vector<sim_isp_apply_rec_t> all = Sim_Isp_Test_Journal();
    ASSERT_EQ(all.size(), 5u);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(all[i].device, static_cast<u32>(CMD_DEV_SENSOR));
        EXPECT_EQ(all[i].type, static_cast<u32>(CMD_TYPE_POWER_UP));
    }
    EXPECT_EQ(all[4].type, static_cast<u32>(CMD_TYPE_INIT));
    EXPECT_EQ(all[4].entries.size(), 201u);
    EXPECT_TRUE(Imx415_Answers());

    Sim_Isp_Test_Journal_Clear();
    Start();
    all = Sim_Isp_Test_Journal();
    // CSI power-down (from Prepare_Stream_Off), then the CSI bring-up, then the held sensor lists.
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[0].device, static_cast<u32>(CMD_DEV_CSI));
    ASSERT_EQ(all[0].entries.size(), 3u);
    for (const sim_isp_cmd_entry_t &e : all[0].entries) EXPECT_EQ(e.value, 0u);
    size_t firstSensor = 1;
    while (firstSensor < all.size() && all[firstSensor].device == CMD_DEV_CSI) firstSensor++;
    EXPECT_GT(firstSensor, 1u);  // the bring-up
    ASSERT_EQ(all.size(), firstSensor + 2);
    EXPECT_EQ(all[firstSensor].type, static_cast<u32>(CMD_TYPE_STREAM_ON));
    ASSERT_EQ(all[firstSensor].entries.size(), 2u);
    EXPECT_EQ(all[firstSensor].entries[0].regAddr, 0x3000u);
    EXPECT_EQ(all[firstSensor].entries[0].value, 0u);
    EXPECT_EQ(all[firstSensor].entries[1].regAddr, 0x3002u);
    EXPECT_EQ(all[firstSensor].entries[1].value, 0u);
    EXPECT_EQ(all[firstSensor + 1].type, static_cast<u32>(CMD_TYPE_STREAM_ON));
    EXPECT_EQ(all[firstSensor + 1].entries.size(), 9u);  // the start exposure
    const std::vector<sim_isp_kept_rec_t> kept = Sim_Isp_Test_Kept(k_cam);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].device, static_cast<u32>(CMD_DEV_SENSOR));
    EXPECT_EQ(kept[0].cmdCnt, 2u);
    sim_sensor_frame_t st = {};
    ASSERT_EQ(Sim_Sensor_Frame_State(0, static_cast<u32>(Sim_Sensor_Current_Frame(0)) + 1, &st), 0);
    EXPECT_TRUE(st.powered);
    EXPECT_TRUE(st.streaming);

    ASSERT_TRUE(Run(0));
    Sim_Isp_Test_Journal_Clear();
    m_pipe->Stream_Off(m_pipe);
    all = Sim_Isp_Test_Journal();
    // The driver runs the kept stream-off list when the camera's video nodes stream off, which
    // needs the ISP node's streams; here it stays kept. Then the CSI interrupts are masked and
    // the link powered down.
    EXPECT_EQ(Sim_Isp_Test_Kept(k_cam).size(), 1u);
    ASSERT_EQ(all.size(), 2u);
    ASSERT_EQ(all[0].device, static_cast<u32>(CMD_DEV_CSI));
    ASSERT_EQ(all[0].entries.size(), 2u);
    EXPECT_EQ(all[0].entries[0].regAddr, 0x1428004Cu);
    EXPECT_EQ(all[0].entries[0].value, 0u);
    EXPECT_EQ(all[0].entries[1].regAddr, 0x1428005Cu);
    EXPECT_EQ(all[0].entries[1].value, 0u);
    EXPECT_EQ(all[1].device, static_cast<u32>(CMD_DEV_CSI));
    EXPECT_EQ(all[1].entries.size(), 3u);  // power-down


    if (m_attached) Cmdr_Isr_Adapter_Detach(k_cam);
    m_attached = false;
    Sim_Isp_Test_Journal_Clear();
    Pipeline_Destroy(&m_pipe);
    EXPECT_EQ(Of_Type(CMD_DEV_SENSOR, CMD_TYPE_POWER_DOWN).size(), 3u);
    EXPECT_FALSE(Imx415_Answers());
}

TEST_F(SensorNodePipeline, EachRecordSubmitsOnceForItsOwnFrame)
{
    ASSERT_NE(Create(), nullptr);
    Start();
    Sim_Isp_Test_Journal_Clear();
    const size_t writesBefore = Sensor_Writes();
    // Nothing applied yet: every record finishes as soon as it has submitted.
    for (u32 n = 0; n < 5; n++) ASSERT_TRUE(Run(n)) << n;
    EXPECT_TRUE(Of_Type(CMD_DEV_SENSOR, CMD_TYPE_PER_FRAME).empty());
    EXPECT_EQ(Sensor_Writes(), writesBefore);  // nothing reached the sensor before its frame

    // The simulation's start of frame 8 applies frame 8's buffer, and only that one.
    Sim_Isp_Post_Sof(k_cam, k_firstPipe);
    ASSERT_TRUE(Wait_Until([] { return !Of_Type(CMD_DEV_SENSOR, CMD_TYPE_PER_FRAME).empty(); }));
    std::vector<sim_isp_apply_rec_t> bufs = Of_Type(CMD_DEV_SENSOR, CMD_TYPE_PER_FRAME);
    ASSERT_EQ(bufs.size(), 1u);
    EXPECT_EQ(bufs[0].applyFrameNum, k_firstPipe);
    EXPECT_EQ(bufs[0].effectFrameNum, k_firstPipe + 2);
    EXPECT_EQ(bufs[0].sof, k_firstPipe);
    EXPECT_EQ(bufs[0].entries.size(), 9u);
    EXPECT_GT(Sensor_Writes(), writesBefore);
    // One start of frame at a time: a loop woken only after several would rightly set the
    // earlier buffers aside as overdue.
    for (u32 f = k_firstPipe + 1; f < k_firstPipe + 5; f++) {
        Sim_Isp_Post_Sof(k_cam, f);
        const size_t want = f - k_firstPipe + 1;
        ASSERT_TRUE(Wait_Until([want] { return Of_Type(CMD_DEV_SENSOR, CMD_TYPE_PER_FRAME).size() == want; })) << f;
    }
    bufs = Of_Type(CMD_DEV_SENSOR, CMD_TYPE_PER_FRAME);
    for (u32 i = 0; i < 5; i++) {
        EXPECT_EQ(bufs[i].applyFrameNum, k_firstPipe + i);
        EXPECT_EQ(bufs[i].effectFrameNum, k_firstPipe + i + 2);
        EXPECT_GE(bufs[i].sof, k_firstPipe + i);
    }

    // Once buffers apply, a record finishes when the register has applied up to its frame.
    ASSERT_FALSE(Run(5, 3));
    Sim_Isp_Post_Sof(k_cam, k_firstPipe + 5);
    Sim_Isp_Post_Sol(k_cam, k_firstPipe + 5);
    EXPECT_TRUE(Wait_Until([this] { return Run(5, 1); }));
    ASSERT_TRUE(Wait_Until([] { return Of_Type(CMD_DEV_SENSOR, CMD_TYPE_PER_FRAME).size() == 6; }));
    EXPECT_EQ(Of_Type(CMD_DEV_SENSOR, CMD_TYPE_PER_FRAME).size(), 6u);  // one per record

    // Records below T = 8 + 1 x (2 + 1) report the start exposure, later ones what was submitted
    // three records back (lines 1000 + frame, gain 2048 as the imx415 quantises it).
    for (u32 f = k_firstPipe; f < k_firstPipe + 3; f++) {
        EXPECT_EQ(g_effLines[f].load(), 100u) << f;
        EXPECT_EQ(g_effGain[f].load(), 1024u) << f;
    }
    for (u32 f = k_firstPipe + 3; f < k_firstPipe + 6; f++) {
        EXPECT_EQ(g_effLines[f].load(), 1000u + f - 3) << f;
        EXPECT_EQ(g_effGain[f].load(), 2032u) << f;
    }
}

// From frame 60 the sensor stops acknowledging: the register reports each refused apply, the
// per-frame pool's last-applied frame stays at 59, every record still finishes, and from frame
// 63 on (whose source frame 60 was refused) the records report the last exposure the sensor
// took, that of frame 59, instead of what was only submitted.
TEST_F(SensorNodePipeline, ASensorThatStopsAcknowledgingKeepsItsLastAcceptedExposure)
{
    constexpr u32 k_nack = 60;
    constexpr u32 k_last = 68;
    ASSERT_NE(Create(), nullptr);
    Start();
    auto *node = static_cast<sensor_node_t *>(m_pipe->pInitData->pSensorNode);
    ASSERT_NE(node, nullptr);
    cmd_pool_t *exec = node->pSensorCtrl->pExecPool;
    ASSERT_NE(exec, nullptr);
    auto applied = [exec] { return std::atomic_ref<s32>(exec->lastAppliedFrmNum).load(); };
    auto refused = [exec] { return std::atomic_ref<s32>(exec->lastRefusedFrmNum).load(); };
    // The journal's per-frame sensor buffer of frame f (refused ones are journalled with their error).
    auto sent = [](u32 f) {
        for (const sim_isp_apply_rec_t &r : Of_Type(CMD_DEV_SENSOR, CMD_TYPE_PER_FRAME))
            if (r.applyFrameNum == f) return true;
        return false;
    };
    std::vector<u32> reported(k_last + 1, 0);
    std::vector<bool> done(k_last + 1, false);
    for (u32 f = k_firstPipe; f <= k_last; f++) {
        const u32 n = f - k_firstPipe;
        if (f > k_nack) {
            // Requests complete in order: frame f - 1 is set aside at this start of frame,
            // refused, and its record is then over.
            Sim_Isp_Post_Sof(k_cam, f);
            ASSERT_TRUE(Wait_Until([&] { return refused() == static_cast<s32>(f - 1); })) << f;
            if (!done[f - 1]) {
                ASSERT_TRUE(Wait_Until([&] { return Run(n - 1, 1); })) << f;
            }
        }
        if (f == k_nack) {
            ASSERT_EQ(Sim_Sensor_Test_Set_Nack(0, k_imx415, true), 0);
        }
        // Files frame f's exposure; the record finishes once its outcome is known (at once
        // before anything was applied).
        done[f] = Run(n, 3);
        reported[f] = g_effLines[f % 64].load();
        EXPECT_EQ(g_effGain[f % 64].load(), f < k_firstPipe + 3 ? 1024u : 2032u) << f;
        if (f <= k_nack) Sim_Isp_Post_Sof(k_cam, f);
        Sim_Isp_Post_Sol(k_cam, f);
        ASSERT_TRUE(Wait_Until([&] { return sent(f); })) << f;
        if (f < k_nack) {
            if (!done[f]) {
                ASSERT_TRUE(Wait_Until([&] { return Run(n, 1); })) << f;
            }
            // The journal has the write before the pool counts it applied.
            EXPECT_TRUE(Wait_Until([&] { return applied() == static_cast<s32>(f); })) << "applied " << applied() << " at " << f;
        }
    }
    ASSERT_EQ(Sim_Sensor_Test_Set_Nack(0, k_imx415, false), 0);
    EXPECT_EQ(applied(), static_cast<s32>(k_nack - 1)) << "a refused frame counted as applied";
    for (u32 f = k_firstPipe + 3; f <= k_last; f++) {
        const u32 source = std::min(f - 3, k_nack - 1);
        EXPECT_EQ(reported[f], 1000u + source) << "frame " << f;
    }
    for (u32 f = k_nack; f < k_last; f++) {
        bool failed = false;
        for (const sim_isp_apply_rec_t &r : Of_Type(CMD_DEV_SENSOR, CMD_TYPE_PER_FRAME))
            if (r.applyFrameNum == f) failed = r.result < 0;
        EXPECT_TRUE(failed) << "frame " << f << " reached a sensor that does not acknowledge";
    }
    // The command thread reports a refused apply once the driver has answered it, which the
    // journal above already holds: the last report may still be on its way.
    const size_t reports = k_last + 1 - k_nack;
    Wait_Until([&] { return Count_Of(Log_File_Text("sensor_pipeline.log"), "Cmdr_Apply failed") >= reports; });
    EXPECT_EQ(Count_Of(Log_File_Text("sensor_pipeline.log"), "Cmdr_Apply failed"), reports)
        << "one report per refused buffer";
}

// The firmware falls behind: the records of frames 20 to 22 are filed only once the register has
// seen the next frame start, so their exposures are set aside as overdue and never reach the
// sensor. The records whose source frames they are (23 to 25) report the exposure the sensor
// kept, frame 19's, and the pool does not count the overdue frames applied.
TEST_F(SensorNodePipeline, OverdueExposuresAreNotReportedAsInEffect)
{
    constexpr u32 k_late = 20;
    constexpr u32 k_lateNum = 3;
    constexpr u32 k_last = 27;
    ASSERT_NE(Create(), nullptr);
    Start();
    auto *node = static_cast<sensor_node_t *>(m_pipe->pInitData->pSensorNode);
    ASSERT_NE(node, nullptr);
    sensor_ctrl_t *ctrl = node->pSensorCtrl;
    cmd_pool_t *exec = ctrl->pExecPool;
    ASSERT_NE(exec, nullptr);
    cmdr_t *cmdr = m_pipe->pCmdr;
    auto applied = [exec] { return std::atomic_ref<s32>(exec->lastAppliedFrmNum).load(); };
    auto sentTo = [](u32 f) {
        for (const sim_isp_apply_rec_t &r : Of_Type(CMD_DEV_SENSOR, CMD_TYPE_PER_FRAME))
            if (r.applyFrameNum == f) return true;
        return false;
    };
    for (u32 f = k_firstPipe; f <= k_last; f++) {
        const u32 n = f - k_firstPipe;
        const bool late = f >= k_late && f < k_late + k_lateNum;
        if (late) {
            // The next frame has started before this record files its exposure.
            Sim_Isp_Post_Sof(k_cam, f + 1);
            ASSERT_TRUE(Wait_Until([&] { return cmdr->sofCnt.load() == static_cast<s32>(f + 1); })) << f;
        }
        // Files frame f's exposure (at its own start of frame for frame 23, whose start came early).
        bool done = Run(n, 3);
        if (!late && f != k_late + k_lateNum) Sim_Isp_Post_Sof(k_cam, f);
        if (late) {
            ASSERT_TRUE(Wait_Until([&] { return Sensor_Ctrl_Is_Frame_Set_Aside(ctrl, f); })) << f;
            EXPECT_EQ(applied(), static_cast<s32>(k_late - 1)) << "overdue frame " << f << " counted as applied";
        } else {
            ASSERT_TRUE(Wait_Until([&] { return applied() == static_cast<s32>(f); })) << f;
            EXPECT_FALSE(Sensor_Ctrl_Is_Frame_Set_Aside(ctrl, f)) << f;
        }
        // The record finishes once its exposure's outcome is known, set aside or applied.
        if (!done) {
            ASSERT_TRUE(Wait_Until([&] { return Run(n, 1); })) << f;
        }
        Sim_Isp_Post_Sol(k_cam, f);
    }
    for (u32 f = k_late; f < k_late + k_lateNum; f++) EXPECT_FALSE(sentTo(f)) << "overdue frame " << f << " reached the sensor";
    // Records from T = 11 on report what was submitted three records back, except where that
    // was set aside: then the exposure the sensor kept, frame 19's.
    for (u32 f = k_firstPipe + 3; f <= k_last; f++) {
        const u32 source = f - 3;
        const bool overdue = source >= k_late && source < k_late + k_lateNum;
        EXPECT_EQ(g_effLines[f % 64].load(), 1000u + (overdue ? k_late - 1 : source)) << "frame " << f;
        EXPECT_EQ(g_effGain[f % 64].load(), 2032u) << "frame " << f;
    }
}

TEST_F(SensorNodePipeline, HdrChangeAsksTheApplicationForARestart)
{
    Set_Tag<u32>(META_TAG_MULTI_CAM_MODE, 1);
    ASSERT_NE(Create(), nullptr);
    node_event_t e = {};
    e.status = META_EVT_STATUS_PENDING;
    e.camId = k_cam;
    e.evtId = SENSOR_HDR_MODE;
    e.dirt = META_EVT_DIRT_WRITE;
    e.data = SENSOR_HDR_MODE_DOL3;
    m_pipe->Handle_Event(m_pipe, &e);
    EXPECT_EQ(e.status, static_cast<u32>(META_EVT_STATUS_HANDLED));
    std::vector<notify_msg_t> rcvy = Notes(NOTIFY_MSG_RECOVERY);
    ASSERT_EQ(rcvy.size(), 1u);
    EXPECT_EQ(rcvy[0].camId, k_cam);
    EXPECT_EQ(rcvy[0].msg.rcvy.kind, 0u);
    EXPECT_EQ(rcvy[0].msg.rcvy.param[0], 2u);
    EXPECT_EQ(rcvy[0].msg.rcvy.param[1], 7u);

    // Back to normal mode is refused in this layout: no request.
    e.status = META_EVT_STATUS_PENDING;
    e.data = SENSOR_HDR_MODE_NORMAL;
    m_pipe->Handle_Event(m_pipe, &e);
    EXPECT_EQ(e.status, static_cast<u32>(META_EVT_STATUS_HANDLED));
    EXPECT_EQ(Notes(NOTIFY_MSG_RECOVERY).size(), 1u);
    e.status = META_EVT_STATUS_PENDING;
    e.dirt = META_EVT_DIRT_READ;
    m_pipe->Handle_Event(m_pipe, &e);
    EXPECT_EQ(e.data, 2u);
}

}  // namespace
