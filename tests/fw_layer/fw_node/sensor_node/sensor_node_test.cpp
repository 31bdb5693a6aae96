// The sensor node on the simulated board, driven through its operations: mode selection, line
// time and frame length, the manual exposure API, the HDR-mode change, event routing, the test
// modes, the per-frame exposure by HDR mode, and a description without a usable mode.
#include <cmath>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "cmdr_isr_adapter.h"
#include "hw_env.h"
#include "isp_caps.h"
#include "params_json.h"
#include "sensor_node.h"
#include "sensor_node_test_support.h"
#include "test_env.h"
#include "test_text.h"
#include "tune_loader.h"

namespace {

// A module list of one row whose sensor is a test copy of the imx415 (so the probe still answers).
sensor_driver_t g_testDrv;
camera_module_t g_testRow;
supported_modules_t g_testList;
sensor_driver_t *Load_Test_Sensor(void) { return &g_testDrv; }
supported_modules_t *Test_Modules(u32)
{
    g_testList = {1, &g_testRow};
    return &g_testList;
}

class SensorNode : public SensorNodeTest {
protected:
    void SetUp() override
    {
        SensorNodeTest::SetUp();
        Sensor_Test_Reset_Counters();
    }
    void TearDown() override
    {
        Destroy_Node();
        if (m_attached) Cmdr_Isr_Adapter_Detach(m_init.camId);
        HW_Env_Test_Reset();
        ISP_Caps_Test_Reset();
        Tune_Loader_Test_Reset();
        SensorNodeTest::TearDown();
    }
    // Uses a copy of the imx415 description, changed by the caller, for camera 0 (all HDR slots
    // take the dummy's normal tuning set).
    static sensor_driver_t &Test_Description()
    {
        g_testDrv = *Load_Imx415_Sensor_Driver();
        g_testRow = camera_module_t{};
        g_testRow.camSlot = 0;
        g_testRow.sensorIndex = 0;
        g_testRow.Load_Sensor_Driver = Load_Test_Sensor;
        g_testRow.Load_Csi_Driver = Load_Dummy_Csi0_Driver;
        for (auto &t : g_testRow.tuning) t = {Load_Dummy_Normal_Tuning, "dummy_nor.tun"};
        g_testRow.calibration = {Load_Dummy_Calibration, "dummy.cal"};
        HW_Env_Test_Set_Module_Source(Test_Modules);
        return g_testDrv;
    }
    // Gives the per-frame buffers back (flush) and destroys the node.
    void Destroy_Node()
    {
        sensor_node_t *n = Node();
        if (n == nullptr) return;
        if (m_cmdr != nullptr && n->pSensorCtrl != nullptr && n->pSensorCtrl->pExecPool != nullptr) {
            cmd_pool_t *pool = n->pSensorCtrl->pExecPool;
            m_cmdr->Flush(m_cmdr);
            for (int i = 0; i < 5000 && pool->pBusyList->Length(pool->pBusyList) != 0; i++) Time_OS_Usleep(1000);
        }
        EXPECT_EQ(Sensor_Destroy(&m_init), 0);
    }
    s32 Acquire(u32 w, u32 h, float fps, u32 hdr = 0, u32 cam = 0)
    {
        m_init = frame_init_data_t{};
        m_init.camId = cam;
        m_init.streams[0].width = w;
        m_init.streams[0].height = h;
        m_init.fps = fps;
        m_init.hdrMode = hdr;
        m_init.validContextNum = 1;
        m_init.pCmdr = Register(true, cam);
        if (!m_attached) {
            EXPECT_EQ(Cmdr_Isr_Adapter_Attach(cam, m_cmdr), 0);
            m_attached = true;
        }
        return Sensor_Acquire(&m_init);
    }
    // Acquired, queried and initialised.
    sensor_node_t *Ready(u32 w, u32 h, float fps, u32 hdr = 0, u32 cam = 0)
    {
        EXPECT_EQ(Acquire(w, h, fps, hdr, cam), 0);
        EXPECT_EQ(Sensor_Query(&m_init), 0);
        EXPECT_EQ(Sensor_Initial(&m_init), 0);
        return Node();
    }
    sensor_node_t *Node() { return static_cast<sensor_node_t *>(m_init.pSensorNode); }
    // One event through Handle_Events; the work record as the node left it.
    node_event_work_t Event(u32 id, u32 data, u32 dirt = META_EVT_DIRT_WRITE, u32 status = META_EVT_STATUS_PENDING)
    {
        node_event_work_t w = {};
        w.evt.status = status;
        w.evt.camId = m_init.camId;
        w.evt.evtId = id;
        w.evt.dirt = dirt;
        w.evt.data = data;
        EXPECT_EQ(Sensor_Handle_Events(&m_init, &w), 0);
        return w;
    }
    // A frame record of this camera with an AE result posted.
    frame_data_t *Record(u32 frame)
    {
        frame_data_t *fd = &m_frames[frame % 8];
        memset(reinterpret_cast<char *>(fd) + offsetof(frame_data_t, sensorDone), 0,
               offsetof(frame_data_t, request) - offsetof(frame_data_t, sensorDone));
        fd->pInitData = &m_init;
        fd->camId = m_init.camId;
        fd->frameNum.store(frame);
        fd->sw3aStage[FRAME_SW3A_AE_STAGE] = 1;
        return fd;
    }

    frame_init_data_t m_init{};
    frame_data_t m_frames[8]{};
    bool m_attached = false;
};

// ---- Mode selection ----

TEST_F(SensorNode, ModeSelectionPicksExactSizeThenNearestThenScore)
{
    // A description of six modes to tell the orders apart.
    static sensor_exp_params_t exp = {1, {1000, 0, 0, 0}, 1, 4096, 1024};
    sensor_driver_t drv = {};
    auto mode = [](float lo, float hi, u32 hdr, u32 w, u32 h) {
        sensor_mode_t m = {};
        m.minFps = lo;
        m.maxFps = hi;
        m.hdrMode = hdr;
        m.width = w;
        m.height = h;
        m.expParams = &exp;
        return m;
    };
    drv.modes[0] = mode(15, 30, 1, 1920, 1080);   // DOL2
    drv.modes[1] = mode(15, 30, 0, 1920, 1080);
    drv.modes[2] = mode(15, 60, 0, 1280, 720);
    drv.modes[3] = mode(15, 60, 0, 1280, 720);    // same as 2: the lower slot wins
    drv.modes[4] = mode(30, 60, 0, 640, 480);
    drv.modes[5] = mode(5, 10, 0, 3840, 2160);
    drv.modes[6] = mode(15, 30, 0, 4000, 3000);
    drv.modes[6].expParams = nullptr;  // not a valid slot
    struct select_case {
        const char *what;
        const sensor_driver_t *drv;
        u32 w, h;
        float fps;
        u32 hdr;
        u32 slot;
        u32 newW, newH;
    } cases[] = {
        {"imx415 exact", Load_Imx415_Sensor_Driver(), 1920, 1080, 30, 0, 0, 1920, 1080},
        {"imx415 nearest", Load_Imx415_Sensor_Driver(), 1280, 720, 30, 0, 0, 1920, 1080},
        {"ov5647 nearest is its 720p mode", Load_Ov5647_Sensor_Driver(), 1920, 1080, 30, 0, 1, 1280, 720},
        {"exact size, HDR match wins", &drv, 1920, 1080, 30, 1, 0, 1920, 1080},
        {"exact size, score wins", &drv, 1920, 1080, 30, 0, 1, 1920, 1080},
        {"no preview: higher max fps, then lower slot", &drv, 0, 0, 30, 0, 2, 0, 0},
        {"no preview: rate bound +1 (9 < 10.5)", &drv, 0, 1080, 9, 0, 5, 0, 1080},
        {"no preview: 30.4 on 15-30 still scores", &drv, 0, 0, 30.4f, 1, 0, 0, 0},
        {"nearest by L1", &drv, 700, 500, 30, 0, 4, 640, 480},
        {"invalid slot is never taken", &drv, 4000, 3000, 30, 0, 5, 3840, 2160},
    };
    for (const select_case &c : cases) {
        SCOPED_TRACE(c.what);
        frame_init_data_t init = {};
        init.streams[0].width = c.w;
        init.streams[0].height = c.h;
        init.fps = c.fps;
        init.hdrMode = c.hdr;
        EXPECT_EQ(Sensor_Select_Mode(c.drv, &init), c.slot);
        EXPECT_EQ(init.streams[0].width, c.newW);
        EXPECT_EQ(init.streams[0].height, c.newH);
    }
}

TEST_F(SensorNode, AcquireLogsTheModeChoiceAndScores)
{
    ASSERT_EQ(Acquire(1920, 1080, 30), 0);
    std::string log = Log_Text();
    EXPECT_NE(log.find("Sensor selected mode [0] exact dim match 1920x1080 hdrMode = 0, fps = 30.00"), std::string::npos);
    EXPECT_EQ(Count_Of(log, "sensor setting index = "), 16u);
    EXPECT_NE(log.find("sensor setting index = 0, score = 101"), std::string::npos);
    EXPECT_NE(log.find("sensor setting index = 1, score = 101"), std::string::npos);  // 30 < 30.5 earns the +1
    for (u32 i = 2; i < 16; i++)
        EXPECT_NE(log.find("sensor setting index = " + std::to_string(i) + ", score = 0"), std::string::npos) << i;
    Destroy_Node();

    ASSERT_EQ(Acquire(1280, 720, 30), 0);
    EXPECT_TRUE(Logged("No exact dim for preview 1280x720; pick mode [0] dim 1920x1080 (L1=1000); overwrite PREVIEW to "
                       "sensor dim"));
    EXPECT_EQ(m_init.streams[0].width, 1920u);
    EXPECT_EQ(m_init.streams[0].height, 1080u);
    EXPECT_TRUE(Logged("Sensor acquire Done "));
    EXPECT_EQ(Node()->hasActuator, 1);  // the default board's module has a dw9714
    EXPECT_NE(Node()->pActuatorCtrl, nullptr);
}

// An actuator description of type 0 or above 4 means no actuator: the node acquires, queries and
// initialises without one.
TEST_F(SensorNode, AnActuatorOfNoKnownTypeIsNoActuator)
{
    for (u32 type : {0u, 5u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        static actuator_driver_t act;
        act = *Load_DW9714_Actuator_Driver();
        act.actuatorType = type;
        Test_Description();
        g_testRow.Load_Actuator_Driver = [] { return &act; };
        HW_Env_Test_Reset();
        HW_Env_Test_Set_Module_Source(Test_Modules);
        ASSERT_NE(Ready(1920, 1080, 30), nullptr);
        EXPECT_EQ(Node()->hasActuator, 0);
        EXPECT_EQ(Node()->pActuatorCtrl, nullptr);
        EXPECT_TRUE(Logged("of type " + std::to_string(type) + ": no actuator"));
        Destroy_Node();
        m_init = frame_init_data_t{};
    }
}

// ---- Line time and frame length ----

TEST_F(SensorNode, LineTimeAndFrameLengthFollowModeAndRate)
{
    Ready(1920, 1080, 30);
    EXPECT_TRUE(Logged("sensorMode[0]:minGain:1024,maxGain:33532,lineTime:60681,"));
    EXPECT_TRUE(Logged("CID:0, defaultFrameLength:2250, maxLineCntLong:2230, "));
    EXPECT_EQ(Node()->expState.defaultFrameLength, 2250u);
    EXPECT_EQ(Node()->maxFps100, 3000u);
    EXPECT_EQ(Node()->frameDelay, 2u);
    Destroy_Node();

    Ready(1920, 1080, 15);
    EXPECT_TRUE(Logged("CID:0, defaultFrameLength:4500, maxLineCntLong:4480, "));
    EXPECT_EQ(Node()->expState.maxFps, 15.0f);
    EXPECT_EQ(Node()->expState.minFps, 15.0f);
}

TEST_F(SensorNode, DolModesShareTheLinesOfAFrame)
{
    // Same frame length and rate in every mode; only the HDR mode differs.
    sensor_driver_t &drv = Test_Description();
    static sensor_exp_params_t exp = {1, {2000, 500, 100, 10}, 1, 33532, 1024};
    for (u32 i = 0; i < 6; i++) {
        drv.modes[i] = drv.modes[0];
        drv.modes[i].hdrMode = i;
        drv.modes[i].expParams = &exp;
    }
    struct lt_case {
        u32 hdr;
        u32 lineTime;
    } cases[] = {
        {0, 60681}, {1, 30340}, {2, 15170}, {3, 60681}, {4, 60681}, {5, 7585},  // DOL4: 8 x
    };
    for (const lt_case &c : cases) {
        SCOPED_TRACE(c.hdr);
        ASSERT_EQ(Acquire(1920, 1080, 30, c.hdr), 0);
        EXPECT_EQ(Node()->lineTime, c.lineTime);
        Destroy_Node();
    }
}

TEST_F(SensorNode, FrameDelayStaysWithinTheRecordHistory)
{
    sensor_driver_t &drv = Test_Description();
    drv.expDelay = 5;
    sensor_node_t *n = Ready(1920, 1080, 30);
    EXPECT_EQ(n->frameDelay, 3u);
    EXPECT_EQ(n->pSensorCtrl->frameDelay, 3u);
    EXPECT_TRUE(Logged("CID:0, frame delay 5 above 3, capped"));

    // Early records after stream-on: a submission for frame f is in effect from f + 1 x 4 on; the
    // lookup four frames back never wraps, and until then a record reports the stream-on exposure.
    ASSERT_EQ(Sensor_Prepare_Stream_On(&m_init), 0);
    m_init.pipeFrame = 0;
    m_init.aeMode = 1;
    u32 submitted = 0;
    for (u32 f : {0u, 1u, 3u, 4u}) {
        frame_data_t *fd = Record(f);
        fd->aeResult.totalGain = 4096;
        fd->aeResult.expLine[0] = 500;
        Sensor_Execute(fd);
        if (f == 0) submitted = fd->sensorExp.sensorGain[0];
        EXPECT_EQ(fd->expLine[0], f < 4 ? 100u : 500u) << f;
        EXPECT_EQ(fd->sensorGain[0], f < 4 ? 1024u : submitted) << f;
    }
}

// ---- A description without a usable mode ----

TEST_F(SensorNode, WithoutAUsableModeEveryOperationSkipsTheControllers)
{
    sensor_driver_t &drv = Test_Description();
    for (sensor_mode_t &m : drv.modes) m.expParams = nullptr;
    EXPECT_EQ(Acquire(1920, 1080, 30), RET_BAD_VALUE);
    EXPECT_TRUE(Logged("No valid sensor mode (expParams) for L1 pick; mode 0 used"));
    ASSERT_NE(Node(), nullptr);
    EXPECT_EQ(Node()->pSensorCtrl, nullptr);
    EXPECT_EQ(Node()->pCsiCtrl, nullptr);
    EXPECT_EQ(Node()->pActuatorCtrl, nullptr);
    Sim_Isp_Test_Journal_Clear();
    Sensor_Query(&m_init);
    Sensor_Initial(&m_init);
    Sensor_Prepare_Stream_Off(&m_init);
    Sensor_Prepare_Stream_On(&m_init);
    frame_data_t *fd = Record(10);
    Sensor_Execute(fd);
    EXPECT_EQ(fd->sensorNodeDone, 1);  // nothing to wait for
    node_event_work_t w = Event(SENSOR_GAIN_L, 2048);
    EXPECT_EQ(w.evt.status, static_cast<u32>(META_EVT_STATUS_PENDING));
    m_init.dumpFlag = 0x4400000000000000ull;
    EXPECT_EQ(Sensor_Dumping(&m_init), 0);
    Sensor_Pre_Stream_Off(&m_init);
    EXPECT_EQ(Sensor_Destroy(&m_init), 0);
    EXPECT_TRUE(Logged("Free memory successful!"));
    EXPECT_TRUE(Applied(CMD_DEV_SENSOR).empty());
    EXPECT_TRUE(Applied(CMD_DEV_CSI).empty());
    EXPECT_EQ(Sensor_Destroy(&m_init), RET_BAD_VALUE);
    EXPECT_TRUE(Logged("First init Not need free memory!"));

    // No preview size: the score pick's fallback.
    frame_init_data_t init = {};
    EXPECT_EQ(Sensor_Select_Mode(&drv, &init), 0u);
    EXPECT_TRUE(Logged("No valid sensor mode (expParams); mode 0 used"));
}

// ---- Manual exposure API ----

TEST_F(SensorNode, ManualApiWritesAndParks)
{
    sensor_node_t *n = Ready(1920, 1080, 30);
    n->lineTime = 40960;  // 10 us
    struct api_case {
        const char *what;
        u32 aeOn;
        u32 id;
        u32 data;
        u32 eventAfter;
        const char *logged;
        u32 *field;
        u32 value;
    } cases[] = {
        // 150 -> 1536, which the imx415 quantises to 1504 (48 per step).
        {"x100 gain", 0, SENSOR_GAIN_L_X, 150, 150, "CID:0, gainIndividualEn:1, gain_L/M/S/VS(1504,", nullptr, 0},
        {"x100 gain above the limit", 0, SENSOR_GAIN_L_X, 12800, 12800,
         "analog gain out of range [1024 , 33532], analogGain = 131072 applyAnalogGain= 33532", nullptr, 0},
        {"exposure time", 0, SENSOR_EXPO_TIME_L_US, 10000, 10000, "CID:0, ExpLongNew:1000,", &n->expState.lineCnt[0],
         1000},
        {"lines L with AE on park", 1, SENSOR_EXPO_TIME_L_LINE, 777, 777, nullptr, &n->pendingLineCnt[0], 777},
        {"exposure time with AE on does nothing", 1, SENSOR_EXPO_TIME_L_US, 20000, 20000, nullptr,
         &n->expState.lineCnt[0], 1000},
        {"x100 gain with AE on does nothing", 1, SENSOR_GAIN_L_X, 400, 400, nullptr, &n->expTimeUs[0], 10000},
        {"raw gain with AE on parks all four", 1, SENSOR_GAIN_L, 3000, 3000, nullptr, &n->pendingGain[3], 3000},
        {"test step 0", 1, SENSOR_TEST_EXP_STEP, 0, 1, "The para (0) is limited to [1, 100].", &n->testExpStep, 1},
        {"test step 2000", 1, SENSOR_TEST_EXP_STEP, 2000, 100, "The para (2000) is limited to [1, 100].",
         &n->testExpStep, 100},
        {"test mode 9", 1, SENSOR_TEST_MODE, 9, 7, "The para (9) is limited to [0, 7].", &n->senTestMode, 7},
        {"test mode with AE off does nothing", 0, SENSOR_TEST_MODE, 3, 3, nullptr, &n->senTestMode, 7},
        {"gain step", 1, SENSOR_TEST_GAIN_STEP, 2, 4, "The para (2) is limited to [4, 1024].", &n->testGainStep, 4},
    };
    for (const api_case &c : cases) {
        SCOPED_TRACE(c.what);
        n->aeEnable = c.aeOn;
        const size_t before = Log_Text().size();
        node_event_work_t w = Event(c.id, c.data);
        EXPECT_EQ(w.evt.status, static_cast<u32>(META_EVT_STATUS_HANDLED));
        EXPECT_EQ(w.evt.data, c.eventAfter);
        if (c.logged != nullptr) { EXPECT_NE(Log_Text().find(c.logged, before), std::string::npos) << c.logged; }
        if (c.field != nullptr) { EXPECT_EQ(*c.field, c.value); }
    }
    // The x100 write above stored 131072, then the clamp.
    EXPECT_EQ(n->expState.sensorGain[0] <= 33532u, true);

    // Reads.
    n->aeEnable = 0;
    EXPECT_EQ(Event(SENSOR_MAX_FPS, 0, META_EVT_DIRT_READ).evt.data, 30u);
    EXPECT_EQ(Event(SENSOR_EXPO_TIME_L_LINE, 0, META_EVT_DIRT_READ).evt.data, 1000u);
    Event(SENSOR_GAIN_L, 2032);  // a gain step of the imx415
    EXPECT_EQ(Event(SENSOR_GAIN_L, 0, META_EVT_DIRT_READ).evt.data, 2032u);
    EXPECT_EQ(Event(SENSOR_GAIN_L_X, 0, META_EVT_DIRT_READ).evt.data, (2032u * 100 + 512) >> 10);

    // The rate changes: in DOL2 the maximum is refused; in normal mode below the minimum it is raised.
    n->hdrMode = SENSOR_HDR_MODE_DOL2;
    Event(SENSOR_MAX_FPS, 20);
    EXPECT_TRUE(Logged("Hdr mode = 1,  not support framerate yet"));
    n->hdrMode = SENSOR_HDR_MODE_NORMAL;
    n->lineTime = 60681;
    n->expState.minFps = 15.0f;
    node_event_work_t w = Event(SENSOR_MAX_FPS, 10);
    EXPECT_EQ(w.evt.data, 15u);
    EXPECT_TRUE(Logged("Set max fps (10) < min fps(15), Clip to min fps!!"));
    EXPECT_TRUE(Logged("Update defaultFrameLength = 4500 , max fps = 15.00"));
    EXPECT_EQ(Event(SENSOR_MAX_FPS, 0, META_EVT_DIRT_READ).evt.data, 15u);  // truncated max fps
}

TEST_F(SensorNode, HdrChangeAsksForARestartOrKeepsTheRunningMode)
{
    sensor_node_t *n = Ready(1920, 1080, 30);
    n->multiCamMode = 1;
    node_event_work_t w = Event(SENSOR_HDR_MODE, 2);
    EXPECT_TRUE(Logged("CID:0, multiCamMode:1, hdr:2, requireFps:7"));
    EXPECT_EQ(w.evt.status, static_cast<u32>(META_EVT_STATUS_HANDLED));
    EXPECT_EQ(w.evt.rcvyReq & 0xFFu, 1u);
    EXPECT_EQ(w.rcvyKind, 0u);
    EXPECT_EQ(w.rcvyParam[0], 2u);
    EXPECT_EQ(w.rcvyParam[1], 7u);
    EXPECT_EQ(n->hdrMode, 2u);

    w = Event(SENSOR_HDR_MODE, 0);
    EXPECT_TRUE(Logged("CID:0, multiCamMode:1, hdr:0, requireFps:-1"));
    EXPECT_TRUE(Logged("Not Support This mode!!"));
    EXPECT_EQ(w.evt.rcvyReq, 0u);
    EXPECT_EQ(n->hdrMode, 2u);  // the running mode stays
    w = Event(SENSOR_HDR_MODE, 6);
    EXPECT_EQ(w.evt.rcvyReq, 0u);
    EXPECT_EQ(n->hdrMode, 2u);
    EXPECT_TRUE(Logged("CID:0, hdr mode 6 out of range [0, 5], refused"));
    EXPECT_EQ(Event(SENSOR_HDR_MODE, 0, META_EVT_DIRT_READ).evt.data, 2u);

    // The multi-camera table.
    struct mc_case {
        u32 mcm, cam, n, h;
        s32 fps;
    } cases[] = {{0, 0, 1, 1, 30}, {1, 0, 1, 1, 10}, {2, 1, 1, 1, 7}, {2, 0, 1, 0, 15}, {3, 0, 1, 1, 10},
                 {4, 1, 1, 0, 10}, {4, 0, 1, 0, -1}, {5, 0, 1, 1, 7}, {6, 0, 3, 0, 10}, {6, 0, 0, 0, 0},
                 {7, 2, 3, 0, 10}, {7, 2, 2, 0, -1}};
    for (const mc_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mcm) + "/" + std::to_string(c.cam) + "/" + std::to_string(c.h));
        n->hdrMode = c.h == 3 ? 4 : 3;  // never equal to the request
        n->multiCamMode = c.mcm;
        n->camId = c.cam;
        n->validContextNum = static_cast<u8>(c.n);
        w = Event(SENSOR_HDR_MODE, c.h);
        EXPECT_EQ(w.evt.rcvyReq, c.fps >= 0 ? 1u : 0u);
        if (c.fps >= 0) { EXPECT_EQ(w.rcvyParam[1], static_cast<u32>(c.fps)); }
    }
    n->camId = 0;
}

// ---- Event routing ----

TEST_F(SensorNode, EventsAreRoutedByIdRange)
{
    Board(R"({"ports": [{"port": 0, "sensor": "imx415"}, {"port": 1, "sensor": "imx415"}]})");
    Ready(1920, 1080, 30, 0, 1);  // camera 1 has no actuator
    node_event_work_t w = Event(FOCUS_POSITION, 500);
    EXPECT_EQ(w.evt.status, static_cast<u32>(META_EVT_STATUS_HANDLED));
    EXPECT_TRUE(Logged("CID:1, There is no valid motor, all motor APIs can't read and write!!"));
    w = Event(0x20105, 1);
    EXPECT_EQ(w.evt.status, static_cast<u32>(META_EVT_STATUS_PENDING));
    EXPECT_TRUE(Logged("empty function !"));
    w = Event(0x30101, 1);  // not the sensor's
    EXPECT_EQ(w.evt.status, static_cast<u32>(META_EVT_STATUS_PENDING));
    w = Event(SENSOR_GAIN_L, 2048, META_EVT_DIRT_WRITE, META_EVT_STATUS_HANDLED);  // handled already: left alone
    EXPECT_NE(Node()->expState.sensorGain[0], 2048u);
    node_event_work_t none = {};
    EXPECT_EQ(Sensor_Handle_Events(nullptr, &none), RET_BAD_VALUE);
    EXPECT_EQ(Sensor_Handle_Events(&m_init, nullptr), RET_BAD_VALUE);
}

TEST_F(SensorNode, MotorEventsMoveTheLens)
{
    Ready(1920, 1080, 30);
    node_event_work_t w = Event(FOCUS_POSITION, 500);
    EXPECT_EQ(w.evt.status, static_cast<u32>(META_EVT_STATUS_HANDLED));
    EXPECT_EQ(Sim_Sensor_Motor_Position(0), 500);
}

// ---- Test modes ----

TEST_F(SensorNode, TestModesDriveSyntheticExposures)
{
    sensor_node_t *n = Ready(1920, 1080, 30);
    m_init.senTestMode = 1;
    for (u32 &g : n->pendingGain) g = 1024;
    for (u32 i = 1; i <= 10; i++) {
        Sensor_Test(Record(i));
        EXPECT_EQ(n->testGain[0], i == 10 ? 4096u : 1024u) << i;
        EXPECT_EQ(n->expState.sensorGain[0], i == 10 ? 4096u : 1024u) << i;
    }

    m_init.senTestMode = 6;
    n->testGainStep = 64;
    n->expParams.maxGain = 1200;
    for (u32 &g : n->pendingGain) g = 0;
    const u32 want[] = {1024, 1088, 1152, 1024, 1088};  // 1216 is past the limit: back to the minimum
    for (u32 w : want) {
        Sensor_Test(Record(20));
        EXPECT_EQ(n->testGain[0], w);
        EXPECT_EQ(n->pendingGain[2], w);
    }
    EXPECT_EQ(n->senTestMode, 0u);  // the API never set one
}

TEST_F(SensorNode, ExposureLinearitySweepWritesThreeFilesAndEnds)
{
    sensor_node_t *n = Ready(1920, 1080, 30);
    n->aeEnable = 1;
    Event(SENSOR_TEST_MODE, 7);
    Event(SENSOR_TEST_EXP_STEP, 1);
    n->expParams.maxLineCnt[0] = 12;
    const frame_ae_stats_t stats = {{100, 200, 300}};
    m_init.senTestMode = 0;
    // The node hands its test mode to the node context on the first exposure step.
    frame_data_t *fd = Record(1);
    fd->aeResult.pStats = &stats;
    Sensor_Execute(fd);
    EXPECT_EQ(m_init.senTestMode, 7u);
    u32 lastL = 0;
    bool seenFiles = false;
    for (u32 f = 2; f < 40 && m_init.senTestMode != 0; f++) {
        fd = Record(f);
        fd->aeResult.pStats = &stats;
        ASSERT_EQ(Sensor_Execute(fd), 0);
        // The register gives the buffer back at once, so the pool never runs dry.
        cmd_pool_t *pool = n->pSensorCtrl->pExecPool;
        m_cmdr->Flush(m_cmdr);
        for (int i = 0; i < 5000 && pool->pBusyList->Length(pool->pBusyList) != 0; i++) Time_OS_Usleep(200);
        const u32 l = n->expState.lineCnt[0];
        EXPECT_TRUE(l == lastL + 1 || l == 1) << l;  // one line more per record once past the start
        lastL = l;
        if (l == 2) {
            // The first recorded line creates the files.
            EXPECT_EQ(Read_File("LNCCR.TXT"), "   1  100 \n");
            EXPECT_EQ(Read_File("LNCCB.TXT"), "   1  300 \n");
            seenFiles = true;
        }
    }
    EXPECT_TRUE(seenFiles);
    EXPECT_EQ(lastL, 12u);
    EXPECT_EQ(m_init.senTestMode, 0u);
    EXPECT_TRUE(Logged("Sensor Exposure Time Linear Test Done! Result has been saved to LNCCR.TXT, LNCCG.TXT, LNCCB.TXT."));
    const std::string g = Read_File("LNCCG.TXT");
    EXPECT_EQ(Count_Of(g, "\n"), 10u);  // lines 1 to 10 appended after the first
    EXPECT_EQ(g.substr(g.size() - 11), "  10  200 \n");
}

// ---- Per-frame exposure by HDR mode ----

// The AE's anti-flicker frame-rate request is capped by the rate in force: at fps=15 on the 15-30
// fps 1080p mode no request runs the sensor faster than 15.
class SensorNodeRate : public SensorNode {
protected:
    void Requests(float configured, std::initializer_list<u16> requests)
    {
        sensor_node_t *n = Ready(1920, 1080, configured);
        m_init.aeMode = 1;
        frameLength = n->expState.defaultFrameLength;
        u32 frame = 10;
        for (const u16 r : requests) {
            frame_data_t *fd = Record(frame++);
            fd->aeResult.totalGain = 4096;
            fd->aeResult.expLine[0] = 500;
            fd->aeResult.fpsReq = 1;
            fd->aeResult.fps100 = r;
            Sensor_Execute(fd);
        }
    }
    u32 frameLength = 0;
};

TEST_F(SensorNodeRate, ConfiguredFifteenRefusesFasterRequests)
{
    Requests(15, {2500, 2000, 1600});
    EXPECT_FLOAT_EQ(Node()->expState.maxFps, 15.0f);
    EXPECT_EQ(Node()->expState.defaultFrameLength, frameLength);
}

TEST_F(SensorNode, NormalModeSplitsTheGainBetweenSensorAndIsp)
{
    sensor_node_t *n = Ready(1920, 1080, 30);
    m_init.aeMode = 1;
    n->maxSensorGain = 4096;
    frame_data_t *fd = Record(10);
    fd->aeResult.totalGain = 8192;
    fd->aeResult.expLine[0] = 1500;
    ASSERT_EQ(Sensor_Execute(fd), 0);
    EXPECT_EQ(fd->sensorExp.sensorGain[0], 4096u);
    EXPECT_EQ(fd->sensorExp.expLine[0], 1500u);
    EXPECT_EQ(n->ispGain, 8192u);
    const tune_isp_gain_range_t &range = n->pTuneParams->ispParams.gainRange;
    EXPECT_EQ(fd->sensorExp.ispGain, std::max(std::min(8192u, range.maxDigitalGain), range.minDigitalGain));
    EXPECT_EQ(fd->sensorExp.expTime[0], (1500u * 60681u + 2048u) >> 12);
    EXPECT_EQ(fd->lineTime, 60681u);
    EXPECT_EQ(fd->aeApplied, 1);
    EXPECT_EQ(fd->sensorNodeDone, 1);  // nothing applied yet: finished once submitted
    EXPECT_EQ(n->lastExpFrameN, 10u);

    // Offline with AE mode 1: the minimum gain, the rest to the ISP.
    n->ddrOfflineMode = 1;
    fd = Record(11);
    fd->aeResult.totalGain = 8192;
    fd->aeResult.expLine[0] = 1500;
    Sensor_Execute(fd);
    EXPECT_EQ(n->expState.sensorGain[0], 1024u);
    EXPECT_EQ(n->ispGain, 32768u);
    n->ddrOfflineMode = 0;
    n->pSensorCtrl->offline.store(0);

    // AE off: the manual ISP gain, the state unchanged.
    m_init.aeMode = 0;
    fd = Record(12);
    fd->aeResult.totalGain = 20000;
    fd->aeResult.manualIspGain = 5000;
    Sensor_Execute(fd);
    EXPECT_EQ(fd->sensorExp.ispGain, 5000u);
    EXPECT_EQ(n->expState.sensorGain[0], 1024u);
    // ... and still one buffer per record (the list as the manual API left it, here empty).
    cmd_pool_t *pool = n->pSensorCtrl->pExecPool;
    const u32 busy = pool->pBusyList->Length(pool->pBusyList);
    Sensor_Execute(Record(13));
    EXPECT_EQ(pool->pBusyList->Length(pool->pBusyList), busy + 1);

    // An RGB-IR sensor's ISP gain takes the record's factor after the clamp.
    m_init.aeMode = 1;
    n->bayerPattern = SENSOR_BAYER_RGBIR;
    fd = Record(14);
    fd->aeResult.totalGain = 1024;
    fd->aeResult.expLine[0] = 1000;
    fd->aeResult.rgbirFactor = 6144;  // 1.5
    Sensor_Execute(fd);
    const u32 clamped = std::max(std::min(4096u, range.maxDigitalGain), range.minDigitalGain);
    EXPECT_EQ(fd->sensorExp.ispGain, static_cast<u32>((static_cast<u64>(clamped) * 6144 + 2048) >> 12));
}

// The exposure a record reports in effect is what the sensor latched: the submission of the frame
// frameDelay + 1 frames earlier, or, where that frame was dropped and never submitted, the newest
// submission before it (the sensor keeps running with the last exposure it took); before any
// submission is in effect, the start exposure. The records are linked and given back as the
// pipeline's ring does: after frames 14 to 16 are dropped, the records around them come back
// cleared and the pipe resumes at frame 17.
TEST_F(SensorNode, AfterDroppedFramesARecordReportsTheExposureTheSensorLatched)
{
    sensor_node_t *n = Ready(1920, 1080, 30);
    ASSERT_EQ(n->frameDelay, 2u);  // a submission for frame f is in effect from f + 3 on
    m_init.aeMode = 1;
    // What the stream-on leaves as the start exposure.
    for (u32 i = 0; i < 4; i++) {
        n->startLineCnt[i] = 100;
        n->startGain[i] = 1024;
    }
    const auto lines = [](u32 f) { return 1000u + 10u * f; };  // the AE's lines for frame f
    std::map<u32, u32> submittedGain;
    const auto link = [this](frame_data_t *fd, u32 f) {
        for (u32 k = 0; k < FRAME_NEIGHBOUR_NUM - 1; k++) fd->pNeighbour[k] = &m_frames[(f - k) % 8];
        fd->pNeighbour[FRAME_NEIGHBOUR_NUM - 1] = &m_frames[(f + 1) % 8];
    };
    const auto run = [&](u32 f) {
        frame_data_t *fd = Record(f);
        link(fd, f);
        fd->aeResult.totalGain = 1024 + 64 * f;
        fd->aeResult.expLine[0] = static_cast<u16>(lines(f));
        EXPECT_EQ(Sensor_Execute(fd), 0) << f;
        submittedGain[f] = fd->sensorExp.sensorGain[0];
        return fd;
    };
    struct Row {
        u32 frame;
        u32 from;  // the frame whose submission is in effect (0: the start exposure)
    };
    const Row rows[] = {
        {10, 0}, {11, 0}, {12, 0}, {13, 10},
        // 14, 15 and 16 dropped: the sensor still runs with frame 13's exposure.
        {17, 13}, {18, 13}, {19, 13}, {20, 17},
    };
    m_init.pipeFrame = 10;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.frame);
        if (r.frame == 17) {
            // The pipeline gives the records from five frames before the gap to its end back
            // cleared, and goes on at 17.
            for (u32 f = 9; f <= 16; f++) Record(f)->sw3aStage[FRAME_SW3A_AE_STAGE] = 0;
            m_init.pipeFrame = 17;
        }
        const frame_data_t *fd = run(r.frame);
        const u32 wantLines = r.from == 0 ? 100u : lines(r.from);
        const u32 wantGain = r.from == 0 ? 1024u : submittedGain.at(r.from);
        EXPECT_EQ(fd->expLine[0], wantLines);
        EXPECT_EQ(fd->sensorGain[0], wantGain);
        EXPECT_EQ(fd->expTime[0], (wantLines * n->lineTime + 2048u) >> 12);
    }
}

class SensorNodeHdr : public SensorNode {
protected:
    // Camera 0 with the dummy sensor in the HDR mode (its fill quantises the gains).
    sensor_node_t *Hdr(u32 hdr, float fps)
    {
        Board(R"({"ports": []})");
        sensor_node_t *n = Ready(1920, 1080, fps, hdr);
        m_init.aeMode = 1;
        return n;
    }
};

TEST_F(SensorNodeHdr, Dol2IndividualGainsCompensateTheReferenceGain)
{
    sensor_node_t *n = Hdr(SENSOR_HDR_MODE_DOL2, 15);
    ASSERT_EQ(n->pSensorMode->hdrMode, static_cast<u32>(SENSOR_HDR_MODE_DOL2));
    for (u8 longRef : {1, 0}) {
        SCOPED_TRACE(longRef);
        frame_data_t *fd = Record(20 + longRef);
        fd->aeResult.gainIndividualEn = 1;
        fd->aeResult.dol2LongRef = longRef;
        fd->aeResult.sensorGain[0] = 3000;
        fd->aeResult.sensorGain[1] = 5000;
        fd->aeResult.expLine[0] = 800;
        fd->aeResult.expLine[1] = 100;
        fd->aeResult.ispGain = 4096;
        Sensor_Execute(fd);
        const u32 gl = n->expState.sensorGain[0], gm = n->expState.sensorGain[1];
        ASSERT_LE(gl, 3000u);
        ASSERT_LE(gm, 5000u);
        ASSERT_TRUE(gl != 3000 || gm != 5000) << "the fill quantised nothing";
        const u32 g = longRef ? gl : gm, want = longRef ? 3000 : 5000;
        EXPECT_EQ(n->ispGain, static_cast<u32>((static_cast<u64>(want) * 4096 + g / 2) / g));
        EXPECT_EQ(fd->sensorExp.sensorGain[1], gm);  // individual: each its own
        EXPECT_EQ(n->expRatio[0], static_cast<u32>((800ull * gl * 4096 + 100ull * gm / 2) / (100ull * gm)));
    }
    // Without individual gains both exposures share gain L; the ratio is of line counts.
    frame_data_t *fd = Record(30);
    fd->aeResult.totalGain = 3000;
    fd->aeResult.expLine[0] = 800;
    fd->aeResult.expLine[1] = 100;
    Sensor_Execute(fd);
    EXPECT_EQ(n->expState.sensorGain[1], n->expState.sensorGain[0]);
    EXPECT_EQ(n->expRatio[0], 8u * 4096u);
    EXPECT_EQ(n->ispGain, static_cast<u32>((3000ull * 4096 + n->expState.sensorGain[0] / 2) / n->expState.sensorGain[0]));
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(fd->sensorExp.sensorGain[i], n->expState.sensorGain[0]);
}

TEST_F(SensorNodeHdr, Stitch2KeepsThePreviousIspGainForUnequalExposures)
{
    sensor_node_t *n = Hdr(SENSOR_HDR_MODE_STITCH2, 15);
    n->ispGain = 7777;
    frame_data_t *fd = Record(30);
    fd->aeResult.gainIndividualEn = 1;
    fd->aeResult.sensorGain[0] = 2000;
    fd->aeResult.sensorGain[3] = 1500;
    fd->aeResult.expLine[0] = 900;
    fd->aeResult.expLine[1] = 300;  // not L0
    fd->aeResult.expLine[3] = 950;
    fd->aeResult.ispGain = 4096;
    Sensor_Execute(fd);
    EXPECT_EQ(n->ispGain, 7777u);
    // The state describes the stitched set.
    EXPECT_EQ(n->expState.sensorGain[0], 1500u);
    EXPECT_EQ(n->expState.lineCnt[0], 950u);
    EXPECT_EQ(n->expState.lineCnt[1], 300u);
    EXPECT_EQ(n->expState.lineCnt[2], 0u);

    fd = Record(31);
    fd->aeResult.gainIndividualEn = 1;
    fd->aeResult.sensorGain[0] = 2000;
    fd->aeResult.expLine[0] = 900;
    fd->aeResult.expLine[1] = 900;
    fd->aeResult.ispGain = 4096;
    Sensor_Execute(fd);
    EXPECT_NE(n->ispGain, 7777u);
}

// The stitched set's ratios are of light (lines x gain): every exposure of the set carries its
// sensor gain, the frame's shared one without individual gains, else the AE's own per exposure.
// With the shorter exposures left at 1.0 the ratio came out too large by the gain, so the combiner
// weighed the merge down by as much (a picture darker by the analog gain).
TEST_F(SensorNodeHdr, StitchedSetCarriesEachExposuresGain)
{
    struct Case {
        const char *name;
        u32 hdr;
        u8 individual;
        u32 gains[4];  // the AE's G0 (the frame's), G1, G2, G3 (the long)
    };
    const Case cases[] = {
        {"stitch2 shared", SENSOR_HDR_MODE_STITCH2, 0, {4904, 4904, 4904, 4904}},
        {"stitch3 shared", SENSOR_HDR_MODE_STITCH3, 0, {3000, 3000, 3000, 3000}},
        {"stitch2 individual", SENSOR_HDR_MODE_STITCH2, 1, {2000, 2000, 0, 1500}},
        {"stitch3 individual", SENSOR_HDR_MODE_STITCH3, 1, {2500, 2000, 2500, 1500}},
    };
    Board(R"({"ports": []})");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool stitch3 = c.hdr == SENSOR_HDR_MODE_STITCH3;
        sensor_node_t *n = Ready(1920, 1080, stitch3 ? 30 : 15, c.hdr);
        m_init.aeMode = 1;
        frame_data_t *fd = Record(30);
        fd->aeResult.gainIndividualEn = c.individual;
        fd->aeResult.totalGain = c.gains[0];
        for (u32 i = 0; i < 4; i++) fd->aeResult.sensorGain[i] = c.gains[i];
        const u16 lines[4] = {100, 100, 25, 1600};  // this frame takes the medium exposure
        for (u32 i = 0; i < 4; i++) fd->aeResult.expLine[i] = lines[i];
        fd->aeResult.ispGain = 4096;
        Sensor_Execute(fd);
        const sensor_exp_state_t &st = n->expState;
        // What the sensor applied this frame: the dummy's gain step (0.3 dB) at or below the gain.
        u32 applied = 1024;
        for (u32 k = 0; k < 256; k++) {
            const u32 e = static_cast<u32>(std::lround(1024.0 * std::pow(10.0, 0.3 * k / 20.0)));
            if (e <= c.gains[0]) applied = e;
        }
        ASSERT_GT(applied, 1024u);
        const u32 wantL = c.individual ? c.gains[3] : applied;
        const u32 wantM = c.individual ? c.gains[1] : applied;
        EXPECT_EQ(st.sensorGain[0], wantL);
        EXPECT_EQ(st.sensorGain[1], wantM);
        const u64 lightL = 1600ull * wantL, lightM = 100ull * wantM;
        EXPECT_EQ(n->expRatio[0], static_cast<u32>((lightL * 4096 + lightM / 2) / lightM));
        if (stitch3) {
            const u32 wantS = c.individual ? c.gains[2] : applied;
            EXPECT_EQ(st.sensorGain[2], wantS);
            const u64 lightS = 25ull * wantS;
            EXPECT_EQ(n->expRatio[1], static_cast<u32>((lightM * 4096 + lightS / 2) / lightS));
        }
        Destroy_Node();
    }
}

// A stitched mode takes each exposure in a frame of its own at the mode's frame length: the dummy's
// STITCH3 (1125 lines a frame) describes a long limit of 1349, which the AE would ask for and the
// shutter (frame length - lines - 1) would wrap on, a black frame. Its limits are the frame less
// the margin; STITCH2's 2249 already fit its 2250.
TEST_F(SensorNodeHdr, StitchedExposuresFitTheModesFrame)
{
    struct Case {
        u32 hdr;
        float fps;
        u32 frameLength, maxLong, maxMid, maxShort;
    };
    Board(R"({"ports": []})");
    for (const Case &c : {Case{SENSOR_HDR_MODE_STITCH3, 30, 1125, 1124, 800, 200}, Case{SENSOR_HDR_MODE_STITCH2, 15, 2250, 2249, 500, 0}}) {
        SCOPED_TRACE(c.hdr);
        sensor_node_t *n = Ready(1920, 1080, c.fps, c.hdr);
        ASSERT_EQ(n->pSensorMode->hdrMode, c.hdr);
        ASSERT_EQ(n->expState.frameLength, c.frameLength);
        EXPECT_EQ(n->expParams.maxLineCnt[SENSOR_EXP_IDX_LONG], c.maxLong);
        EXPECT_EQ(n->expParams.maxLineCnt[SENSOR_EXP_IDX_MID], c.maxMid);
        EXPECT_EQ(n->expParams.maxLineCnt[SENSOR_EXP_IDX_SHORT], c.maxShort);
        Destroy_Node();
    }
}

TEST_F(SensorNodeHdr, Dol3WithoutIndividualGainsSharesTheLongGain)
{
    sensor_node_t *n = Hdr(SENSOR_HDR_MODE_DOL3, 7.5f);
    frame_data_t *fd = Record(40);
    fd->aeResult.totalGain = 6000;
    fd->aeResult.expLine[0] = 400;
    fd->aeResult.expLine[1] = 100;
    fd->aeResult.expLine[2] = 25;
    Sensor_Execute(fd);
    const u32 g = n->expState.sensorGain[0];
    EXPECT_EQ(n->expState.sensorGain[1], g);
    EXPECT_EQ(n->expState.sensorGain[2], g);
    EXPECT_EQ(n->ispGain, static_cast<u32>((6000ull * 4096 + g / 2) / g));
    EXPECT_EQ(n->expRatio[0], 4u * 4096u);
    EXPECT_EQ(n->expRatio[1], 4u * 4096u);
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(fd->sensorExp.sensorGain[i], g);
}

// ---- Dumps ----

TEST_F(SensorNode, DumpWritesTheSetsInUse)
{
    Ready(1920, 1080, 30);
    m_init.dumpFlag = 0x1400000000000000ull;  // another group
    EXPECT_EQ(Sensor_Dumping(&m_init), RET_NOTHING_TO_DO);
    m_init.dumpFlag = 0x4400000000000000ull;
    EXPECT_EQ(Sensor_Dumping(&m_init), 0);
    EXPECT_TRUE(Logged("dumpFlag 0x4400000000000000, dumpGroup 4"));
    EXPECT_TRUE(Logged("dumpJson 1"));
    for (const char *f : {"/mnt/dump.tun", "/mnt/dump.cal", "/mnt/tuning.h", "/mnt/cal.h"})
        EXPECT_TRUE(std::filesystem::exists(std::string(Test_Env_Dir()) + "/simroot" + f)) << f;
    // The JSON reads back equal to the set in use.
    tune_params_t back = {};
    ASSERT_EQ(Json_To_Params_From_File("/mnt/dump.tun", PARAMS_KIND_TUNING, &back), 0);
    EXPECT_EQ(memcmp(&back, Node()->pTuneParams, sizeof back), 0);
    auto cal = std::make_unique<calibration_params_t>();
    ASSERT_EQ(Json_To_Params_From_File("/mnt/dump.cal", PARAMS_KIND_CALIBRATION, cal.get()), 0);
    EXPECT_EQ(memcmp(cal.get(), Node()->pCalibParams, sizeof *cal), 0);
    // A dump that cannot be written is reported and the others still go out.
    std::filesystem::remove_all(std::string(Test_Env_Dir()) + "/simroot/mnt");
    EXPECT_EQ(Sensor_Dumping(&m_init), 0);
    EXPECT_TRUE(Logged("CID:0, dump /mnt/cal.h failed"));
}

}  // namespace
