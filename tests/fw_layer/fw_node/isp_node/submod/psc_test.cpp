// The pre-scaler on a bare context: the need-scale decision, the set-up's registers, leverage
// counts, refused sizes and levels, the ROI event table, the publication of a new size and the
// line-length wait.
#include <thread>

#include "psc/psc10/isp_psc10.h"
#include "raw_front_end_test_support.h"
#include "scale/isp_scale.h"

namespace {

hw_pipe_entry_t k_pscRow = {ISP_MOD_PSC, ISP_DOMAIN_RAW, 1, 0, 0, ISP_PSC10_Create};

class Psc : public FrontEnd {
protected:
    void SetUp() override
    {
        FrontEnd::SetUp();
        ISP_PSC_Test_Reset();
    }
    void TearDown() override
    {
        ISP_PSC_Test_Reset();
        FrontEnd::TearDown();
    }
};

// A camera of the given input size asking for opW x opH, Initial run.
struct psc_ctx : raw_ctx {
    isp_stream_cfg_t cfg{};
    psc_ctx(u16 inW, u16 inH, u16 opW, u16 opH, u32 cam = 0, u8 contexts = 1)
    {
        ctx.camId = cam;
        ctx.streamCfg = &cfg;
        info.validContextNum = contexts;
        info.stats.imgWidth = inW;
        info.stats.imgHeight = inH;
        info.cropWidth = inW;
        info.cropHeight = inH;
        cfg.opPreWidth = opW;
        cfg.opPreHeight = opH;
        EXPECT_EQ(ISP_PSC10_Create(&ctx, &k_pscRow), 0);
        ISP_PSC_Initial(&ctx);
    }
    s32 Roi(u32 value)
    {
        node_event_t e = Evt(PSC_EVT_ROI, META_EVT_DIRT_WRITE, value);
        return ISP_PSC_Handle_Evt(&ctx, &e);
    }
};

u32 W(u32 k) { return g_pscCtl.shadow[k]; }

TEST_F(Psc, LeverageCountByOutputShare)
{
    struct row {
        u32 outW, outH, htotal, lev;
    };
    const row rows[] = {{1280, 720, 2492, 2490}, {640, 480, 2492, 2242}, {480, 270, 2492, 0}, {480, 270, 2493, 3}};
    for (const row &r : rows) EXPECT_EQ(Psc_Leverage_Cnt_Cal(r.outW, r.outH, 0, 0, 1920, 1080, r.htotal), r.lev) << r.outW;
}

TEST_F(Psc, NeedScaleAndStreamOnSetUpOfTheRequestedSize)
{
    psc_ctx c(1920, 1080, 1280, 720);
    EXPECT_EQ(g_pscCtl.needScale, 1u);
    EXPECT_EQ(g_ispGlobalSharedInfo.pscNeedScale, 1u);
    EXPECT_TRUE(Logged("CID:0, pscNeedScale:1"));
    ASSERT_EQ(ISP_PSC_Stream_On(&c.ctx), 0);
    EXPECT_TRUE(Logged("CID:0, reconfigure W*H(1920,1080) --> W*H(1280,720)"));
    EXPECT_EQ(g_pscCtl.needScale, 0u);
    EXPECT_EQ(W(0), (3738u << 16) | 3u);
    EXPECT_EQ(W(1), (720u << 16) | 1280u);
    EXPECT_EQ(W(2), (2490u << 16) | 0x3000u);
    EXPECT_EQ(W(47) & 0x7FFFFu, 0x30000u);
    EXPECT_EQ(W(48), 0x00030001u);
    u32 coef6[24], coef4[16];
    memcpy(coef6, ISP_Scale_Acquire_Coef6(), sizeof coef6);  // level 16 first
    memcpy(coef4, ISP_Scale_Acquire_Coef4(), sizeof coef4);
    for (u32 k = 0; k < 24; ++k) EXPECT_EQ(W(7 + k), coef6[k]) << k;
    for (u32 k = 0; k < 16; ++k) EXPECT_EQ(W(31 + k), coef4[k]) << k;
    EXPECT_EQ((Img(0x83C00000u) >> 9) & 1u, 1u);
    EXPECT_EQ(Img(0x83C00AE8u) & 0x3Fu, 3u);
    // Equal sizes need no scaling.
    psc_ctx same(1920, 1080, 1920, 1080);
    EXPECT_EQ(g_pscCtl.needScale, 0u);
}

// A new pipeline needing no scaling finds the pre-scaler as the last one left it: on (an event's
// size) it is put back to the input size at stream-on; off, nothing is written.
TEST_F(Psc, StreamOnWithoutScalingTurnsALeftOverPreScalerOff)
{
    {
        psc_ctx c(1920, 1080, 1920, 1080);
        ASSERT_EQ(g_pscCtl.needScale, 0u);
        Log_Mark();
        ASSERT_EQ(ISP_PSC_Stream_On(&c.ctx), 0);
        EXPECT_FALSE(Logged("reconfigure"));
        EXPECT_EQ(W(0) & 3u, 0u);
    }
    ISP_PSC_Test_Reset();
    psc_ctx c(1920, 1080, 1920, 1080);
    Img(0x83C00000u) |= 1u << 9;  // as a smaller size set by an event left it
    ASSERT_EQ(ISP_PSC_Stream_On(&c.ctx), 0);
    EXPECT_TRUE(Logged("CID:0, reconfigure W*H(1920,1080) --> W*H(1920,1080)"));
    EXPECT_EQ(W(1), (1080u << 16) | 1920u);
    EXPECT_EQ(W(0) & 3u, 3u);
    EXPECT_EQ((Img(0x83C00000u) >> 9) & 1u, 0u);
    // Not the last camera of two: the last one's stream-on does it.
    ISP_PSC_Test_Reset();
    psc_ctx c0(1920, 1080, 1920, 1080, 0, 2);
    Img(0x83C00000u) |= 1u << 9;
    Log_Mark();
    ASSERT_EQ(ISP_PSC_Stream_On(&c0.ctx), 0);
    EXPECT_FALSE(Logged("reconfigure"));
}

TEST_F(Psc, SizesRoundUpAndEmptyOrBadRequestsChangeNothing)
{
    psc_ctx c(1920, 1080, 1920, 1080);
    ASSERT_EQ(Psc_Coef_Roi(&c.ctx, 0, 16, 16, 1281, 721, 0, 0, 1920, 1080), 0);
    EXPECT_EQ(W(1), (728u << 16) | 1288u);
    u32 before[PSC_REG_NUM];
    memcpy(before, g_pscCtl.shadow, sizeof before);
    struct row {
        u32 h, v, w, ht;
        const char *msg;
    };
    const row rows[] = {{17, 16, 1280, 720, "nodeHLLvl nodeVLLvl Set is out of range."},
                        {16, 16, 0, 720, "is empty, not applied"},
                        {16, 16, 1280, 0, "is empty, not applied"}};
    for (const row &r : rows) {
        EXPECT_EQ(Psc_Coef_Roi(&c.ctx, 0, r.h, r.v, r.w, r.ht, 0, 0, 1920, 1080), RET_BAD_VALUE) << r.w;
        EXPECT_TRUE(Logged(r.msg)) << r.msg;
        EXPECT_EQ(memcmp(before, g_pscCtl.shadow, sizeof before), 0) << r.w;
    }
}

TEST_F(Psc, RoiEventTable)
{
    struct row {
        u16 sensorW, sensorH;
        u32 value;
        s32 rc;
        u32 outW, outH, cropX, cropY;
    };
    const row rows[] = {
        {1920, 1080, 7, 0, 1280, 720, 0, 0},    {1920, 1080, 3, 0, 1600, 904, 192, 96},
        {1920, 1080, 8, 0, 1280, 720, 100, 100}, {1920, 1080, 0, 0, 1920, 1080, 0, 0},
        {1920, 1080, 11, 0, 1920, 1080, 0, 0},  {1920, 1080, 10, 0, 640, 480, 0, 0},
        {1920, 1080, 9, 0, 960, 544, 0, 0},     {1280, 720, 3, RET_NOTHING_TO_DO, 1600, 904, 192, 96},
    };
    for (const row &r : rows) {
        ISP_PSC_Test_Reset();
        psc_ctx c(r.sensorW, r.sensorH, r.sensorW, r.sensorH);
        EXPECT_EQ(c.Roi(r.value), r.rc) << r.value;
        EXPECT_EQ(W(1), (r.outH << 16) | r.outW) << r.value;
        EXPECT_EQ((W(3) >> 13) & 0xFFFu, r.cropX / 4) << r.value;
        EXPECT_EQ((W(0) >> 4) & 0xFFFu, r.cropY / 2) << r.value;
        EXPECT_EQ((W(5) >> 17) & 0xFFFu, r.cropY / 2) << r.value;
        node_event_t rd = Evt(PSC_EVT_ROI, META_EVT_DIRT_READ, 0);
        ISP_PSC_Handle_Evt(&c.ctx, &rd);
        EXPECT_EQ(rd.data, r.value) << r.value;
    }
    EXPECT_TRUE(Logged("Sensor size (1280, 720) do not supprot output (1600, 900)"));
}

TEST_F(Psc, UnequalMultiCameraInputsRefuseThePreScaler)
{
    psc_ctx c0(1920, 1080, 1280, 720, 0, 2);
    psc_ctx c1(1280, 720, 1280, 720, 1, 2);
    EXPECT_TRUE(Logged("CID:1, Multi-cam input size is not same, can't open PSC!!"));
    EXPECT_EQ(g_pscCtl.pscAllowed, 0u);
    EXPECT_EQ(g_ispGlobalSharedInfo.pscNeedScale, 0u);
    const u32 w1 = W(1);
    EXPECT_EQ(c1.Roi(7), 0);
    EXPECT_TRUE(Logged("CID:1, Multi-cam input size is not same, can open PSC!!"));
    EXPECT_EQ(W(1), w1);
}

TEST_F(Psc, PrexecutePublishesTheNewSizeIntoBothRecords)
{
    psc_ctx c(1920, 1080, 1280, 720);
    Img(0x83C000E8u) = 1u << 6;
    ISP_PSC_Stream_On(&c.ctx);
    ASSERT_EQ(ISP_PSC_Prexecute(&c.ctx), 0);
    EXPECT_EQ(c.info.stats.displayWidth, 1280u);
    EXPECT_EQ(c.info.stats.displayHeight, 720u);
    EXPECT_EQ(c.info.stats.displaySizeChanged, 1u);
    EXPECT_EQ(c.cfg.pscWidth, 1280u);
    EXPECT_EQ(c.cfg.pscHeight, 720u);
    EXPECT_EQ(c.cfg.pscSizeChanged, 1u);
    // The blocks' flag is for that frame only; the scalers' mark waits for their next stream-on.
    ISP_PSC_Prexecute(&c.ctx);
    EXPECT_EQ(c.info.stats.displaySizeChanged, 0u);
    EXPECT_EQ(c.cfg.pscSizeChanged, 1u);
    // A window reset copies the input size, and is left for the output scalers of the frame.
    c.info.stats.winChanged = 1;
    ISP_PSC_Prexecute(&c.ctx);
    EXPECT_EQ(c.info.stats.displayWidth, 1920u);
    EXPECT_EQ(c.cfg.pscHeight, 1080u);
    EXPECT_EQ(c.info.stats.winChanged, ISP_WIN_CHANGED_FOR_SCALERS);
    EXPECT_EQ(c.info.stats.displaySizeChanged, 1u);
}

// Set-ups from several threads (stream-on, events) never interleave inside the shadow: after two
// run at once it is one of the two complete set-ups.
TEST_F(Psc, ParallelSetUpsLeaveOneCompleteShadow)
{
    psc_ctx a(1920, 1080, 1920, 1080);
    psc_ctx b(1920, 1080, 1920, 1080);
    b.ctx.camId = 1;
    u32 want720[PSC_REG_NUM], want480[PSC_REG_NUM];
    ASSERT_EQ(Psc_Coef_Roi(&a.ctx, 0, 16, 16, 1280, 720, 0, 0, 1920, 1080), 0);
    memcpy(want720, g_pscCtl.shadow, sizeof want720);
    ASSERT_EQ(Psc_Coef_Roi(&a.ctx, 0, 16, 16, 640, 480, 64, 32, 1920, 1080), 0);
    memcpy(want480, g_pscCtl.shadow, sizeof want480);
    for (u32 round = 0; round < 20; ++round) {
        std::thread t1([&] { Psc_Coef_Roi(&a.ctx, 0, 16, 16, 1280, 720, 0, 0, 1920, 1080); });
        std::thread t2([&] { Psc_Coef_Roi(&b.ctx, 0, 16, 16, 640, 480, 64, 32, 1920, 1080); });
        t1.join();
        t2.join();
        const bool one = memcmp(g_pscCtl.shadow, want720, sizeof want720) == 0 ||
                         memcmp(g_pscCtl.shadow, want480, sizeof want480) == 0;
        EXPECT_TRUE(one) << round;
    }
}

TEST_F(Psc, LineLengthWaitTimesOutOrEndsAtTheStop)
{
    psc_ctx c(1920, 1080, 1920, 1080);
    c.ctx.frameNum = 5;  // streaming: measured, and the bare board reads 0
    c.info.pscLineFlag = 1;
    const u32 w1 = W(1);
    EXPECT_EQ(Get_Top_Htotal(&c.ctx), 0u);
    EXPECT_EQ(Psc_Coef_Roi(&c.ctx, 0, 16, 16, 1280, 720, 0, 0, 1920, 1080), 0);
    EXPECT_TRUE(Logged("Stop PSC Enable !!"));
    EXPECT_EQ(W(1), (720u << 16) | 1280u);  // the shadow keeps the new size
    EXPECT_EQ(W(0) & 3u, 0u);               // but is not marked configured
    (void)w1;
    c.info.pscLineFlag = 0;
    EXPECT_EQ(Get_Top_Htotal(&c.ctx), PSC_DEFAULT_HTOTAL);
    EXPECT_TRUE(Logged("Get Htotal timeout, 2492"));
    // A stop set while waiting ends the wait.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::atomic_ref<u8>(c.info.pscLineFlag).store(1);
    });
    EXPECT_EQ(Get_Top_Htotal(&c.ctx), 0u);
    stopper.join();
}

}  // namespace

namespace {

// The board's answers the pre-scaler and RGB-IR blocks read: the line-length fault and the
// read-only statistics words of a camera.
TEST_F(Psc, BoardAnswersLineLengthFaultAndRgbirStatistics)
{
    Board();
    EXPECT_NE(ISP_Read_Register(0x83C00B40u) & 0xFFFFu, 0u);
    Sim_Isp_Test_Htotal_Zero(true);
    EXPECT_EQ(ISP_Read_Register(0x83C00B40u), 0u);
    EXPECT_EQ(ISP_Read_Register(0x83C00B44u), 0u);
    Sim_Isp_Test_Htotal_Zero(false);
    EXPECT_EQ(ISP_Read_Register(0x83C00C0Cu), 0u);
    const u32 words[8] = {1, 2, 3, 4, 0x50000000u, 6, 7, 8};
    Sim_Isp_Test_Set_Rir_Stats(0, words);
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(ISP_Read_Register(0x83C00C0Cu + 4 * i), words[i]) << i;
    Sim_Isp_Test_Set_Rir_Stats(1, words);
    Sim_Isp_Test_Set_Rir_Stats(0, nullptr);
    EXPECT_EQ(ISP_Read_Register(0x83C00C1Cu), 0u);  // camera 0's words only
}

}  // namespace
