// VIN's raw dump set-up and events on the board without streaming: strides by mode, every
// refusal leaving nothing programmed, pending or allocated, the wrap limit, a failed allocation
// undone, the parameter file's layout, the refused and unknown ids and the ROI events; the saves'
// restores as a frame starting between any two writes would find them, the PL row's raw dump
// windows given back, and one camera's set-up at a time.
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "front_end_test_support.h"
#include "ifbd/ifbd20/isp_ifbd20.h"
#include "mem/sim_mem.h"
#include "sim_test.h"
#include "test_text.h"
#include "vin/vin20/isp_vin20_dump.h"

namespace {

class VinDump : public VinEvents {
public:
    using FrontEnd::Log_Text;

    void TearDown() override
    {
        g_ispGlobalSharedInfo.vinRawPending = 0;
        g_ispGlobalSharedInfo.specialRawPending = 0;
        VinEvents::TearDown();
    }
    static std::vector<u32> Words_Now() { return Words(); }
};

TEST_F(VinDump, StrideAndFrameSizeByMode)
{
    struct row {
        u32 mode, width, height, stride, size;
    } rows[] = {
        {8, 1920, 1080, 3840, 4147200}, {2, 1920, 1080, 2880, 3110400}, {2, 1000, 10, 1504, 15040},
        {3, 1000, 10, 1504, 15040},     {9, 1920, 2, 5760, 11520},      {15, 1000, 1, 3008, 3008},
        {5, 1920, 1080, 0, 0},          {0, 1920, 1080, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.mode);
        u32 size = 1, stride = 1;
        Calculate_Raw_Stride_Length(r.width, r.height, r.mode, &size, &stride);
        EXPECT_EQ(stride, r.stride);
        EXPECT_EQ(size, r.size);
    }
}

// Each refusal comes before anything is programmed: no flag, no buffer, no register changed;
// afterwards a 5-frame dump sets up as usual.
TEST_F(VinDump, RefusalsLeaveNothingBehindAndTheNextDumpRuns)
{
    isp_ctx_t *ctx = Camera();
    ASSERT_NE(ctx, nullptr);
    struct refusal {
        const char *what;
        u32 mode, n;
        u8 workMode;
        s32 result;
        const char *log;
    } rows[] = {
        {"too many", 8, 400, 0, RET_NOTHING_TO_DO,
         "RAW Dump 400 frame is larger than max 323(511) frame which exceeds the DDR maximum storage space!"},
        {"zero", 8, 0, 0, RET_NOTHING_TO_DO, "!!!! Dump frame number can not be 0."},
        {"offline", 8, 5, 11, RET_NOTHING_TO_DO, "DDR Process mode don't support vin dump(8)!!"},
        {"mode 5", 5, 5, 0, 0, "Not Support dump mode(5)"},
        {"mode 0", 0, 5, 0, 0, "Not Support dump mode(0)"},
        {"special zero", 4, 0, 0, RET_NOTHING_TO_DO, "!!!! Dump frame number can not be 0."},
    };
    for (const refusal &r : rows) {
        SCOPED_TRACE(r.what);
        Log_Set_Path("isp.log", "", 0);
        EXPECT_EQ(Write(ctx, VIN_API_DUMP_RAW_MODE, r.mode), 0);
        g_vinCtl.vinWorkMode = r.workMode;
        const std::vector<u32> before = Words();
        const size_t allocations = Live_Allocations();
        EXPECT_EQ(Write(ctx, VIN_API_DUMP_RAW, r.n), r.result);
        EXPECT_TRUE(Logged(r.log));
        EXPECT_EQ(g_ispGlobalSharedInfo.vinRawPending, 0u);
        EXPECT_EQ(g_ispGlobalSharedInfo.specialRawPending, 0u);
        EXPECT_EQ(g_vinCtl.dumpBusy, 0u);
        EXPECT_EQ(ctx->stopAeReq, 0u);
        EXPECT_EQ(Live_Allocations(), allocations);
        EXPECT_EQ(Words(), before);
        g_vinCtl.vinWorkMode = 0;
    }
    EXPECT_EQ(Write(ctx, VIN_API_DUMP_RAW_MODE, 8), 0);
    EXPECT_EQ(Write(ctx, VIN_API_DUMP_RAW, 5), 0);
    EXPECT_EQ(g_ispGlobalSharedInfo.vinRawPending, 1u);
    EXPECT_EQ(g_vinCtl.dumpBusy, 1u);
    EXPECT_EQ(ctx->stopAeReq, 1u);
    EXPECT_EQ(Read(ctx, VIN_API_DUMP_RAW), 5u);
    const sim_mem_alloc_info_t *buf = nullptr;
    const auto all = Sim_Test_Mem_Allocations();
    buf = Allocation_Named(all, "VIN_DUMP0");
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->size, 5u * 4147200u);
    const u32 ctrl = Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_CTRL));
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_START)), buf->phys);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_STRIDE)), 3840u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_OFFSET)), 4147200u);
    EXPECT_EQ(ctrl & 0x1Fu, 4u);
    EXPECT_EQ((ctrl >> 8) & 0xFFu, 4u);
    EXPECT_NE(ctrl & IFBC_CTRL_DUMP_EN, 0u);
    EXPECT_NE(ctrl & IFBC_CTRL_BIT17, 0u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00064) & 1u, 0u) << "channel 0's write-done interrupt let through";
    // A second request while busy is refused with a line, the running dump left as it is.
    Log_Mark();
    EXPECT_EQ(Write(ctx, VIN_API_DUMP_RAW, 7), RET_BUSY);
    EXPECT_TRUE(Logged("CID:0, raw dump of 7 frames refused: a raw dump is still being saved"));
    EXPECT_EQ(Read(ctx, VIN_API_DUMP_RAW), 5u);
}

// N - 1 must fit the channels' 8-bit wrap number: 300 frames of 320 x 240 become 256.
TEST_F(VinDump, FrameCountsAboveTheWrapAreLimited)
{
    isp_ctx_t *ctx = Camera(320, 240);
    ASSERT_NE(ctx, nullptr);
    u32 n = 300;
    EXPECT_EQ(Send(ctx, VIN_API_DUMP_RAW, META_EVT_DIRT_WRITE, &n), 0);
    EXPECT_EQ(n, 256u);
    EXPECT_TRUE(Logged("The para (300) is limited to [1, 256]."));
    EXPECT_EQ((Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_CTRL)) >> 8) & 0xFFu, 255u);
    EXPECT_EQ((Sim_Isp_Test_Reg(Ifbd_Reg(0, IFBD_W_CTRL)) >> 8) & 0xFFu, 255u);
    const auto all = Sim_Test_Mem_Allocations();
    const sim_mem_alloc_info_t *buf = Allocation_Named(all, "VIN_DUMP0");
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->size, 256u * 640u * 240u);
    EXPECT_EQ(g_vinCtl.vinDumpFrameCnt, 256u);
}

// A buffer that cannot be allocated: the result is the allocation's, nothing is pending or left
// allocated, and VIN and the channels are as they were (an HDR camera's own channels run again).
void Failed_Allocation(VinDump *t, isp_ctx_t *ctx, u32 failingAlloc)
{
    (void)t;
    ASSERT_NE(ctx, nullptr);
    const std::vector<u32> before = VinDump::Words_Now();
    const size_t allocations = Live_Allocations();
    const pl_buffer_t row = *Isp_Get_Buffer_Address(ctx->camId);
    ASSERT_EQ(Sim_Test_Fail_Ioctl(ISP_MEM_IOC_CMA_ALLOC, failingAlloc, ENOMEM), 0);
    node_event_t e{META_EVT_STATUS_PENDING, 0, VIN_API_DUMP_RAW, META_EVT_DIRT_WRITE, 5, 0, nullptr, 0, 0};
    EXPECT_NE(ISP_VIN_Handle_Evt(ctx, &e), 0);
    EXPECT_EQ(g_ispGlobalSharedInfo.vinRawPending, 0u);
    EXPECT_EQ(g_vinCtl.dumpBusy, 0u);
    EXPECT_EQ(ctx->stopAeReq, 0u);
    EXPECT_EQ(Live_Allocations(), allocations);
    EXPECT_EQ(memcmp(Isp_Get_Buffer_Address(ctx->camId), &row, sizeof row), 0) << "the PL row names a freed buffer";
    const std::vector<u32> after = VinDump::Words_Now();
    for (size_t i = 0; i < after.size() && i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << "word " << i;
    if (::testing::Test::HasFailure()) printf("%s\n", t->Log_Text().c_str());
}

TEST_F(VinDump, AFailedAllocationIsUndoneSingleExposure) { Failed_Allocation(this, Camera(1920, 1080, 0), 1); }
TEST_F(VinDump, AFailedAllocationIsUndoneDol3) { Failed_Allocation(this, Camera(1920, 1080, 2), 3); }

// 32 bytes a line whatever a value's length; the length by HDR mode; the last slot of a long value
// is cut at the file's end.
TEST_F(VinDump, ParameterFileLayoutByHdrMode)
{
    bare_ctx b;
    b.info.luxIndex = 4294967295u;
    b.info.expLine[0] = 1100;
    b.info.lineTime = 4096u * 30u;
    b.info.wbGain[0] = 300;
    b.info.sensorGain[0] = 2048;
    b.info.expRatio[2] = 4294967295u;
    b.info.stats.ispGain = 8192;
    struct row {
        u32 hdr;
        size_t length;
    } rows[] = {{0, 1600}, {1, 1664}, {3, 1664}, {2, 1728}, {4, 1728}, {5, 1792}, {7, 1536}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.hdr);
        b.info.hdrMode = r.hdr;
        const std::string t = ISP_VIN20_Simple_Parameter_Text(&b.ctx);
        ASSERT_EQ(t.size(), r.length);
        // Every line ends its 32 bytes with CR LF but the two whose value overruns it.
        const size_t ratio = r.length - 32u * 26u;  // the short-to-very-short ratio's line
        for (size_t at = 0; at < t.size(); at += 32)
            if (at != 64 && at != ratio) {
                EXPECT_EQ(t.substr(at + 30, 2), "\r\n") << at;
            }
        EXPECT_EQ(t.substr(ratio, 32), "4294967295 //aeDolsvsRatio    \r\n");
        EXPECT_EQ(t.substr(0, 32), "0        //camId              \r\n");
        // Ten digits overrun the field: the next line still starts 32 bytes on.
        EXPECT_EQ(t.substr(64, 32), "4294967295 //Lux_index          ");
        EXPECT_EQ(t.substr(96, 32), "2048     //SENSOR_GAIN_L      \r\n");
        EXPECT_EQ(t.substr(256, 32), "4096     //Total_GAIN       \r\n\r\n");
        EXPECT_EQ(t.substr(288, 32), "300      //AWB_GAIN_R         \r\n");
        if (r.hdr == 0) {
            EXPECT_EQ(t.substr(640, 32), "33000    //INTEGRATION_L_US   \r\n");
            EXPECT_EQ(t.substr(672, 32), "1100     //INTEGRATION_L    \r\n\r\n");
        }
    }
    // The written file is exactly that text.
    b.info.hdrMode = 0;
    EXPECT_EQ(ISP_VIN20_Save_Sensor_ISP_Simple_Parameter(&b.ctx, "Param00.RAW"), 1600u);
    EXPECT_EQ(Read_File("Param00.TXT"), ISP_VIN20_Simple_Parameter_Text(&b.ctx));
}

TEST_F(VinDump, RefusedUnknownAndSettingEvents)
{
    isp_ctx_t *ctx = Camera();
    ASSERT_NE(ctx, nullptr);
    for (u32 id : {0x33508u, 0x3350Bu, 0x3350Cu, 0x33513u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Read(ctx, id), 0u);
        Log_Set_Path("isp.log", "", 0);
        EXPECT_EQ(Write(ctx, id, 3), 0);
        EXPECT_TRUE(Logged("not supported in M4"));
    }
    for (u32 id : {0x33514u}) {
        u32 v = 3;
        EXPECT_EQ(Send(ctx, id, META_EVT_DIRT_WRITE, &v), RET_NOTHING_TO_DO);
        EXPECT_EQ(v, 0xFFFFFFFu);
    }
    EXPECT_EQ(Read(ctx, VIN_API_DUMP_RAW_MODE), 8u);
    Log_Set_Path("isp.log", "", 0);
    EXPECT_EQ(Write(ctx, VIN_API_DUMP_RAW_MODE, 11), 0);
    EXPECT_TRUE(Logged("Not Support Dump mode!!"));
    EXPECT_EQ(Read(ctx, VIN_API_DUMP_RAW_MODE), 11u);
    EXPECT_EQ(Write(ctx, VIN_API_KEEP_AE, 2), 0);
    EXPECT_EQ(Read(ctx, VIN_API_KEEP_AE), 1u);
    EXPECT_EQ(Write(ctx, VIN_API_KEEP_AE, 0), 0);
    EXPECT_EQ(Read(ctx, VIN_API_KEEP_AE), 0u);
    // The save without a dump does nothing.
    EXPECT_EQ(Write(ctx, VIN_API_SAVE_RAW, 0), 0);
    EXPECT_FALSE(Logged("VIN Dump save raw to SDCard!"));
}

// A single camera's dump lends its buffers to the camera's PL row (the save reads them there);
// once the save freed them the row names the fixed raw dump windows again, where a later
// multi-camera dump of the camera writes.
void Save_Gives_The_Windows_Back(isp_ctx_t *ctx)
{
    ASSERT_NE(ctx, nullptr);
    const pl_buffer_t row = *Isp_Get_Buffer_Address(0);
    ASSERT_EQ(VinDump::Write(ctx, VIN_API_DUMP_RAW, 2), 0);
    EXPECT_NE(Isp_Get_Buffer_Address(0)->rawDumpAddr[0], row.rawDumpAddr[0]) << "the dump's own buffer";
    ASSERT_EQ(VinDump::Write(ctx, VIN_API_SAVE_RAW, 0), 0);
    EXPECT_EQ(g_vinCtl.dumpBusy, 0u);
    EXPECT_FALSE(Has_Allocation("VIN_DUMP0"));
    for (u32 c = 0; c < 3; ++c) {
        EXPECT_EQ(Isp_Get_Buffer_Address(0)->rawDumpAddr[c], row.rawDumpAddr[c]) << c;
        EXPECT_EQ(Isp_Get_Buffer_Address(0)->rawUserAddr[c], row.rawUserAddr[c]) << c;
    }
}

TEST_F(VinDump, ASingleCameraSaveGivesThePlRowItsRawDumpWindowsBack) { Save_Gives_The_Windows_Back(Camera()); }
TEST_F(VinDump, ADol3SaveGivesThePlRowItsRawDumpWindowsBack) { Save_Gives_The_Windows_Back(Camera(1920, 1080, 2)); }

// The refusals the board would make of a frame starting between any two of the immediate writes
// since the journal was cleared: a raw write channel (0 to 3) on, VIN's shadow hold off, and its
// ring (start, frame offset x slots) not inside one live buffer or PL window. The registers
// replayed start from their values at the clear.
std::vector<std::string> Rings_A_Frame_Could_Refuse(const std::map<u32, u32> &start)
{
    std::map<u32, u32> reg = start;
    std::vector<std::string> out;
    u32 write = 0;
    for (const sim_isp_apply_rec_t &rec : Sim_Isp_Test_Journal())
        for (const sim_isp_cmd_entry_t &e : rec.entries) {
            if (e.access != CMD_ACCESS_WRITE || reg.count(e.regAddr) == 0) continue;
            reg[e.regAddr] = e.value;
            ++write;
            if ((reg[VIN_REG_MODE] & (1u << 7)) != 0) continue;
            for (u32 c = 0; c < 4; ++c) {
                const u32 ctrl = reg[Ifbc_Reg(c, IFBC_W_CTRL)];
                const u32 at = reg[Ifbc_Reg(c, IFBC_W_START)];
                const u64 bytes = static_cast<u64>(reg[Ifbc_Reg(c, IFBC_W_OFFSET)]) * (((ctrl >> 8) & 0xFFu) + 1u);
                if ((ctrl & IFBC_CTRL_DUMP_EN) == 0 || at == 0 || Sim_Mem_Resolve(SIM_MEM_SPACE_ISP, at, bytes) != nullptr)
                    continue;
                char text[128];
                snprintf(text, sizeof text, "after write %u (0x%x = 0x%x): channel %u, %llu bytes at 0x%x", write,
                         e.regAddr, e.value, c, static_cast<unsigned long long>(bytes), at);
                out.push_back(text);
            }
        }
    return out;
}

// Two cameras (multi-camera mode 1), each dumping in turn on its own channel while the input
// runs on: no frame could start on a channel whose words the save's restore has half written
// (the backup's ring start with the dump's frame offset is past the ring's buffer).
TEST_F(VinDump, AMultiCameraSaveNeverLeavesAChannelOnAHalfRestoredRing)
{
    Board(nullptr, 2);
    isp_node_t *nodes[2] = {Up(Cam(0, 2, 1)), Up(Cam(1, 2, 1))};
    ASSERT_NE(nodes[0], nullptr);
    ASSERT_NE(nodes[1], nullptr);
    for (u32 cam : {1u, 0u}) {
        SCOPED_TRACE(cam);
        isp_ctx_t *ctx = &nodes[cam]->ctx;
        ASSERT_EQ(Write(ctx, VIN_API_DUMP_RAW, 2), 0);
        ASSERT_EQ(g_vinCtl.dumpBusy, 1u);
        std::map<u32, u32> regs;
        regs[VIN_REG_MODE] = Sim_Isp_Test_Reg(VIN_REG_MODE);
        for (u32 c = 0; c < 4; ++c)
            for (u32 w = 0; w < 12; ++w) regs[Ifbc_Reg(c, w)] = Sim_Isp_Test_Reg(Ifbc_Reg(c, w));
        Sim_Isp_Test_Journal_Clear();
        ASSERT_EQ(Write(ctx, VIN_API_SAVE_RAW, 0), 0);
        EXPECT_EQ(g_vinCtl.dumpBusy, 0u);
        EXPECT_EQ(Rings_A_Frame_Could_Refuse(regs), std::vector<std::string>{});
        const std::string stem = "ViL" + std::to_string(cam) + "00.";
        EXPECT_EQ(std::filesystem::file_size(stem + "RAW"), 2u * 4147200u);
        for (const char *ext : {"RAW", "TXT", "AAO"}) std::filesystem::remove(stem + ext);
    }
}

// Two cameras (multi-camera mode 1) asking for a dump through their event handlers, as their
// event threads do: the second comes while the first one's set-up waits for the DMA with the
// locks let go. It is refused with a line, so the first camera's dump stands alone: its channel, its dump
// index, and the other camera's channel left writing its own ring.
TEST_F(VinDump, ASecondCamerasRequestDuringAnotherCamerasSetUpIsRefusedWithALine)
{
    Board(nullptr, 2);
    frame_init_data_t *inits[2] = {Cam(0, 2, 1), Cam(1, 2, 1)};
    ASSERT_NE(Up(inits[0]), nullptr);
    ASSERT_NE(Up(inits[1]), nullptr);
    const u32 ringZero = Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_START));
    auto request = [&](u32 cam) {
        node_event_work_t work = {};
        work.evt = {META_EVT_STATUS_PENDING, 0, VIN_API_DUMP_RAW, META_EVT_DIRT_WRITE, 2, 0, nullptr, 0, 0};
        return ISP_Handle_Events(inits[cam], &work);
    };
    // The set-up's idle poll runs its whole second: the other request is sure to come in it.
    Sim_Isp_Test_Cbc_Never_Idle(true);
    Log_Mark();
    s32 first = -1;
    std::thread one([&] { first = request(1); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Logged("VIN backup") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const s32 second = request(0);
    one.join();
    Sim_Isp_Test_Cbc_Never_Idle(false);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, RET_BUSY);
    EXPECT_EQ(Count_Of(Log_Text(), "VIN backup"), 1u) << "the second request set up a dump too";
    EXPECT_TRUE(Logged("CID:0, raw dump of 2 frames refused: another dump or store is being set up"));
    EXPECT_EQ(g_vinCtl.vinDumpIdx, 1u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_START)), ringZero);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(1, IFBC_W_START)), 0x80000000u);
    EXPECT_EQ(g_vinCtl.dumpBusy, 1u);
}

TEST_F(VinDump, RegionOfInterestPresetsAndLimits)
{
    isp_ctx_t *ctx = Camera();
    ASSERT_NE(ctx, nullptr);
    ctx->info->cropInfo.width = 1920;
    ctx->info->cropInfo.height = 1080;
    const vin_crop_win_t &c = g_vinCtl.crop[0];
    g_vinCtl.cropPending[0] = 0;
    EXPECT_EQ(Write(ctx, VIN_API_ROI, 1), 0);
    EXPECT_EQ(Read(ctx, VIN_API_ROI), 1u);
    EXPECT_EQ(g_vinCtl.cropPending[0], 1u);
    EXPECT_EQ(c.startX, 0u);
    EXPECT_EQ(c.endX, 1279u);
    EXPECT_EQ(c.endY, 719u);
    // The next Execute programs it: 1280 x 720 at the input.
    EXPECT_EQ(ISP_VIN_Execute(ctx), 0);
    EXPECT_EQ(g_vinCtl.cropPending[0], 0u);
    EXPECT_EQ(ctx->share->imgWidth, 1280u);
    EXPECT_EQ(ctx->share->imgHeight, 720u);
    EXPECT_EQ(Write(ctx, VIN_API_ROI, 7), 0);
    EXPECT_EQ(Read(ctx, VIN_API_ROI), 2u);
    EXPECT_EQ(c.endX, 639u);
    EXPECT_EQ(Write(ctx, VIN_API_ROI, 0), 0);
    EXPECT_EQ(c.endX, 1919u);
    EXPECT_EQ(c.endY, 1079u);
    // The fields, limited one by one.
    struct row {
        u32 id, value, stored;
    } rows[] = {{VIN_API_ROI_START_X, 5000, 1600}, {VIN_API_ROI_START_Y, 5000, 840},
                {VIN_API_ROI_END_X, 10, 320},     {VIN_API_ROI_END_Y, 100, 320}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.id);
        g_vinCtl.cropPending[0] = 0;
        EXPECT_EQ(Write(ctx, r.id, r.value), 0);
        EXPECT_EQ(Read(ctx, r.id), r.stored);
        EXPECT_EQ(g_vinCtl.cropPending[0], 1u);
        // The same value as the one stored changes nothing; the request again differs.
        g_vinCtl.cropPending[0] = 0;
        EXPECT_EQ(Write(ctx, r.id, r.stored), 0);
        EXPECT_EQ(g_vinCtl.cropPending[0], 0u);
        EXPECT_EQ(Write(ctx, r.id, r.value), 0);
        EXPECT_EQ(g_vinCtl.cropPending[0], 1u);
    }
    // An inverted window (start x 1600, end x 320) is not programmed and stays pending.
    const u16 w = ctx->share->imgWidth;
    EXPECT_EQ(ISP_VIN_Execute(ctx), 0);
    EXPECT_EQ(g_vinCtl.cropPending[0], 1u);
    EXPECT_EQ(ctx->share->imgWidth, w);
    // A window narrower than 320 x 240: the start limits are 0, not a wrapped number.
    ctx->info->cropInfo.width = 200;
    ctx->info->cropInfo.height = 100;
    EXPECT_EQ(Write(ctx, VIN_API_ROI_START_X, 50), 0);
    EXPECT_EQ(Read(ctx, VIN_API_ROI_START_X), 0u);
    EXPECT_EQ(Write(ctx, VIN_API_ROI_START_Y, 50), 0);
    EXPECT_EQ(Read(ctx, VIN_API_ROI_START_Y), 0u);
}

}  // namespace
