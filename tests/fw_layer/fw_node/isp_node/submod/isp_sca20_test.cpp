// The output-scaler block: which scalers Initial and the first stream-on program, the ROI
// presets, the crop window, the dewarp level, the TOP refresh before every event, the dump; and
// two cameras programming scalers at once.
#include <pthread.h>

#include <atomic>
#include <thread>

#include "isp_submod_test_support.h"
#include "os_utils.h"

namespace {

// Drives the output-scaler block on a simulated board and checks what it leaves in the context's
// register image, the simulated registers, the log and the journal of bus accesses. A test builds
// a node, often changes streamCfg or the block's state by hand, clears the journal, then calls
// Initial, stream-on or an event and counts the writes that follow. The clear has to come right
// before the counted step, because the journal keeps growing across calls. The last test programs
// two cameras from two threads and looks for mixed runs in the shared journal.
class IspSca : public IspBlockTest {
protected:
    // Builds camera 0 and fixes the inputs of the line length. The low half of the VIN word, 2560,
    // is the length later expectations rest on, as in 2560 x 1064 / 720 = 3783, made even to 3782.
    // ISP_TOP_CTRL0 is cleared because its bit 9 would switch the source to the pre-scaler's
    // register.
    isp_ctx_t *Cam0(std::initializer_list<frame_stream_desc_t> streams)
    {
        isp_ctx_t *ctx = Node(0, streams);
        ImgRef(ctx, ISP_VIN_HTOTAL) = (7840u << 16) | 2560u;
        ISP_Write_Register(ISP_TOP_CTRL0, 0);
        return ctx;
    }
    static isp_sca20_t *State(isp_ctx_t *ctx) { return reinterpret_cast<isp_sca20_t *>(ctx->modules[ISP_MOD_SCA]); }
    // Counts writes to the scaler words alone. One programming makes 48 writes, but only the six
    // at offsets 0x00 to 0x14 fall in this window, so 6 means one scaler programmed once and 0
    // means none.
    static u32 Scaler_Writes()
    {
        u32 n = 0;
        for (const sim_isp_cmd_entry_t &e : Direct_Entries())
            if (e.access == CMD_ACCESS_WRITE && e.regAddr >= ISP_SCA_BASE && e.regAddr < ISP_SCA_BASE + 0x80u) n++;
        return n;
    }
    // Requires success and the handled status, so tests that expect another return code call the
    // handler themselves. The handler gets only &w.evt, yet callers also read rcvyKind, so the
    // event must sit inside a whole node_event_work_t.
    node_event_work_t Event(isp_ctx_t *ctx, u32 id, u32 dirt, u32 data)
    {
        node_event_work_t w = {};
        w.evt = {META_EVT_STATUS_PENDING, ctx->camId, id, dirt, data, 0, nullptr, 0, 0};
        EXPECT_TRUE(Ret_Is_Ok(ISP_API_Handle_Evt(ctx->pNode, &w.evt)));
        EXPECT_EQ(w.evt.status, (u32)META_EVT_STATUS_HANDLED);
        return w;
    }
    u32 Sca(isp_ctx_t *ctx, u32 index, u32 off) { return Img(ctx, Isp_Sca_Base(index) + off); }
};

TEST_F(IspSca, InitialProgramsOnlyTheScaledStreams)
{
    isp_ctx_t *ctx = Cam0({Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
    // Acquire filled the stream configuration: the streams, the pre-scaler's output and the
    // scaler sizes from it.
    EXPECT_EQ(ctx->streamCfg->outputStreamNum, 1u);
    EXPECT_EQ(ctx->streamCfg->stream[0].outPort, 0x18u);
    EXPECT_EQ(ctx->streamCfg->pscWidth, 1920u);
    EXPECT_EQ(ctx->streamCfg->pscHeight, 1080u);
    EXPECT_EQ(ctx->streamCfg->opPreWidth, 1920u);
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(ctx->streamCfg->scaHeight[k], 1080u);
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(ISP_SCA20_Initial(ctx), 0);
    EXPECT_EQ(Scaler_Writes(), 0u);
    EXPECT_EQ(State(ctx)->roiPreset, 0u);

    // The second stream is added by hand, with no new acquire, so Initial must pick it up from
    // streamCfg. Its port 0x60 leads to scaler 1, and the preset goes from 0 to 1 with it.
    ctx->streamCfg->outputStreamNum = 2;
    ctx->streamCfg->stream[1] = Stream(IMAGE_FORMAT_NV12, 1280, 720, 0x60);
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(ISP_SCA20_Initial(ctx), 0);
    EXPECT_EQ(Scaler_Writes(), 6u);
    EXPECT_EQ(State(ctx)->roiPreset, 1u);
    // Crop 16 left and right, 8 top and bottom; levels 10/9.
    EXPECT_EQ(Sca(ctx, 1, 0x00) >> 16, 8u);
    EXPECT_EQ((Sca(ctx, 1, 0x08) >> 13) & 0xFFFu, 16u);
    // 1920 less 16 and 16 leaves 1888 columns, and 1888 x 8192 / 1280 = 12083. 1080 less 8 and 8
    // leaves 1064 lines, and 1064 x 8192 / 720 = 12105. Both steps are cut, not rounded.
    EXPECT_EQ(Sca(ctx, 1, 0x04), 12083u | (12105u << 16));
    EXPECT_EQ(Sca(ctx, 1, 0x0C), 71079u);
    EXPECT_EQ(Sca(ctx, 1, 0x10), 3782u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Isp_Sca_Base(1) + 0x14), (720u << 16) | 1280u);
    EXPECT_EQ(Sim_Isp_Test_Reg(ISP_TOP_CTRL1) & (0xFu << 10), 1u << 11);
    EXPECT_TRUE(Logged("Current Level Select Result:[10, 9] "));
    EXPECT_TRUE(Logged("scaIndex:1 uiImgInWid:1920, uiImgInHig:1080, scale to Width:1280, Height:720"));
    EXPECT_TRUE(Logged("__ISP_SCA20_Config"));
    EXPECT_EQ(ctx->streamCfg->scaWidth[1], 1280u);
    EXPECT_EQ(ctx->streamCfg->scaHeight[1], 720u);
    EXPECT_EQ(ctx->streamCfg->scaWidth[0], 1920u);
}

TEST_F(IspSca, FirstStreamOnOnlyUnlessThePreScalerSizeChanged)
{
    isp_ctx_t *ctx = Cam0({Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18), Stream(IMAGE_FORMAT_NV12, 1280, 720, 0x60)});
    State(ctx)->roiPreset = 1;
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(ISP_SCA20_Stream_On(ctx), 0);
    EXPECT_EQ(Scaler_Writes(), 6u);
    EXPECT_EQ(onlyFirst_0, 0u);
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(ISP_SCA20_Stream_On(ctx), 0);
    EXPECT_EQ(Scaler_Writes(), 0u);
    ctx->streamCfg->pscSizeChanged = 1;
    EXPECT_EQ(ISP_SCA20_Stream_On(ctx), 0);
    EXPECT_EQ(Scaler_Writes(), 6u);
    EXPECT_TRUE(Logged("CID:0, FrameN:"));
    // The change was taken: the stream-on after it reprograms nothing.
    EXPECT_EQ(ctx->streamCfg->pscSizeChanged, 0u);
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(ISP_SCA20_Stream_On(ctx), 0);
    EXPECT_EQ(Scaler_Writes(), 0u);
}

TEST_F(IspSca, FixedSizePresetsDoNotMultiplyTheStreamOnCrop)
{
    isp_ctx_t *ctx = Cam0({Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18), Stream(IMAGE_FORMAT_NV12, 1280, 720, 0x60)});
    // Presets 1, 2 and 4 multiply the left crop of 16 to 16, 32 and 64. Presets 7 and 15 keep the
    // plain 16; multiplied, they would give 112 and 240.
    struct Case {
        u8 preset;
        u32 crop;
    } cases[] = {{1, 16}, {2, 32}, {4, 64}, {7, 16}, {15, 16}};
    for (const Case &c : cases) {
        // Without the reset only the first case would program the scaler, and the later ones would
        // read back its crop.
        ISP_SCA20_Test_Reset();
        State(ctx)->roiPreset = c.preset;
        ISP_SCA20_Stream_On(ctx);
        EXPECT_EQ((Sca(ctx, 1, 0x08) >> 13) & 0xFFFu, c.crop) << "preset " << (u32)c.preset;
    }
}

TEST_F(IspSca, RoiPresets)
{
    isp_ctx_t *ctx = Cam0({Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
    // Where programmed is false, the four output and crop figures are not compared. Preset 3 on
    // 3840 x 2160 crops 96 left and 48 at the bottom, 32 and 16 a step, twice what a 1920 x 1080
    // image gets. Values above 15 or below 0 end as preset 0 at full size.
    struct Case {
        const char *what;
        u16 pscW, pscH, vinW, vinH;
        s32 value;
        bool programmed;
        u8 stored;
        u32 outW, outH, lf, dw;
    } cases[] = {
        {"zoom 3 at 2160p", 3840, 2160, 3840, 2160, 3, true, 3, 3840, 2160, 96, 48},
        {"preset 8 on a 1000 x 720 input", 1920, 1080, 1000, 720, 8, true, 8, 1280, 720, 50, 50},
        {"preset 5 above the input", 1920, 1080, 1000, 720, 5, false, 0, 0, 0, 0, 0},
        {"preset 15", 1920, 1080, 1920, 1080, 15, true, 15, 960, 540, 960, 0},
        {"above 15", 1920, 1080, 1920, 1080, 20, true, 0, 1920, 1080, 0, 0},
        {"negative", 1920, 1080, 1920, 1080, -3, true, 0, 1920, 1080, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ctx->streamCfg->pscWidth = c.pscW;
        ctx->streamCfg->pscHeight = c.pscH;
        ctx->info->cropWidth = c.vinW;
        ctx->info->cropHeight = c.vinH;
        State(ctx)->roiPreset = 0;
        Sim_Isp_Test_Journal_Clear();
        node_event_work_t w = Event(ctx, ISP_SCA_EVT_ROI, META_EVT_DIRT_WRITE, static_cast<u32>(c.value));
        EXPECT_EQ(w.evt.rcvyReq & 0xFFu, 1u);
        EXPECT_EQ(w.rcvyKind, ISP_SCA_RCVY_KIND);
        EXPECT_EQ(State(ctx)->roiPreset, c.stored);
        EXPECT_EQ(Scaler_Writes(), c.programmed ? 6u : 0u);
        if (!c.programmed) continue;
        EXPECT_EQ(Sca(ctx, 0, 0x14), c.outW | (c.outH << 16));
        EXPECT_EQ((Sca(ctx, 0, 0x08) >> 13) & 0xFFFu, c.lf);
        EXPECT_EQ(Sca(ctx, 0, 0x00) >> 16, c.dw);
    }
    EXPECT_TRUE(Logged("The para (-3) is limited to [0, 11]."));
    EXPECT_TRUE(Logged("SCA cannot support the case [wid:1920,Hig:1080]"));
    node_event_work_t rd = Event(ctx, ISP_SCA_EVT_ROI, META_EVT_DIRT_READ, 0);
    EXPECT_EQ(rd.evt.data, 0u);
}

TEST_F(IspSca, CropWindowStartPoints)
{
    isp_ctx_t *ctx = Cam0({Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
    ctx->streamCfg->pscWidth = 3840;
    ctx->streamCfg->pscHeight = 2160;
    // Crop off: a write reads the start.
    State(ctx)->startX = 400;
    node_event_work_t off = Event(ctx, ISP_SCA_EVT_START_X, META_EVT_DIRT_WRITE, 100);
    // The event counts in units of two pixels: a stored start of 400 reads as 200, and a written
    // 100 is stored as 200.
    EXPECT_EQ(off.evt.data, 200u);
    EXPECT_EQ(State(ctx)->startX, 400u);
    Event(ctx, ISP_SCA_EVT_CROP_EN, META_EVT_DIRT_WRITE, 1);
    Sim_Isp_Test_Journal_Clear();
    Event(ctx, ISP_SCA_EVT_START_X, META_EVT_DIRT_WRITE, 100);
    EXPECT_EQ(State(ctx)->startX, 200u);
    // Left 200 leaves 3840 - 200 - 1920 = 1720 on the right, and up 0 leaves 2160 - 1080 = 1080
    // below.
    EXPECT_TRUE(Logged("SCA API START_X: Lf[200] Rg[1720] Up[0] Dw[1080]"));
    EXPECT_EQ(Sca(ctx, 0, 0x14), 1920u | (1080u << 16));
    EXPECT_EQ(Sca(ctx, 0, 0x04), 8192u | (8192u << 16));
    // Beyond the image: refused, nothing programmed.
    Sim_Isp_Test_Journal_Clear();
    Event(ctx, ISP_SCA_EVT_START_X, META_EVT_DIRT_WRITE, 1000);
    EXPECT_TRUE(Logged("SCA ROI_Start_X cannot be set over 1920"));
    EXPECT_EQ(Scaler_Writes(), 0u);
    // A pre-scaler image lower than 1080 lines refuses a start x too (the window's bottom crop
    // would be negative).
    ctx->streamCfg->pscHeight = 720;
    Sim_Isp_Test_Journal_Clear();
    Event(ctx, ISP_SCA_EVT_START_X, META_EVT_DIRT_WRITE, 10);
    EXPECT_EQ(Scaler_Writes(), 0u);
    EXPECT_EQ(State(ctx)->startX, 200u);
    node_event_work_t ry = Event(ctx, ISP_SCA_EVT_START_Y, META_EVT_DIRT_WRITE, 10);
    EXPECT_TRUE(Logged("SCA ROI_Start_Y cannot be set over -360"));
    (void)ry;
    // Crop off again: scaler 0 back to the input size, preset and start cleared.
    Event(ctx, ISP_SCA_EVT_CROP_EN, META_EVT_DIRT_WRITE, 0);
    EXPECT_EQ(State(ctx)->startX, 0u);
}

TEST_F(IspSca, EveryEventRefreshesTopFirstAndUnservedIdsAnswer)
{
    isp_ctx_t *ctx = Cam0({Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
    ISP_Write_Register(ISP_TOP_CTRL1, 0x5A5A0000u);
    Sim_Isp_Test_Journal_Clear();
    Event(ctx, ISP_SCA_EVT_CROP_EN, META_EVT_DIRT_READ, 0);
    const auto e = Direct_Entries();
    // The refresh is 109 reads in address order, 0x83C00000 to 0x83C001B0. It matters because a
    // programming writes ISP_TOP_CTRL1 without reading it first, so the bits it does not own come
    // from the image.
    ASSERT_EQ(e.size(), 109u);
    for (u32 i = 0; i < 109; ++i) {
        EXPECT_EQ(e[i].regAddr, 0x83C00000u + 4u * i);
        EXPECT_EQ(e[i].access, (u32)CMD_ACCESS_READ);
    }
    EXPECT_EQ(Img(ctx, ISP_TOP_CTRL1), 0x5A5A0000u);
    // These ids belong to the block but have no service, so they get a fixed answer value and
    // RET_NOTHING_TO_DO. The block handler is called directly because Event insists on success.
    for (u32 id : {0x32E01u, 0x32E07u}) {
        node_event_work_t w = {};
        w.evt = {META_EVT_STATUS_PENDING, 0, id, META_EVT_DIRT_READ, 0, 0, nullptr, 0, 0};
        EXPECT_EQ(ISP_SCA20_Handle_Evt(ctx, &w.evt), RET_NOTHING_TO_DO);
        EXPECT_EQ(w.evt.data, 0xFFFFFFFu);
    }
    node_event_work_t other = {};
    // 0x2D is another module: the block returns 0, leaves the data at 5 and skips even the TOP
    // refresh, so the id is checked before any access.
    other.evt = {META_EVT_STATUS_PENDING, 0, 0x32D01u, META_EVT_DIRT_READ, 5, 0, nullptr, 0, 0};
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(ISP_SCA20_Handle_Evt(ctx, &other.evt), 0);
    EXPECT_EQ(other.evt.data, 5u);
    EXPECT_TRUE(Direct_Entries().empty());
    EXPECT_EQ(ISP_SCA20_Handle_Evt(ctx, nullptr), RET_BAD_VALUE);
}

TEST_F(IspSca, DewarpLevelEvents)
{
    isp_ctx_t *ctx = Cam0({Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
    Event(ctx, ISP_SCA_EVT_DEWARP, META_EVT_DIRT_WRITE, 12);
    EXPECT_EQ(Event(ctx, ISP_SCA_EVT_DEWARP, META_EVT_DIRT_READ, 0).evt.data, 12u);
    ctx->streamCfg->pscHeight = 1072;
    node_event_work_t w = {};
    w.evt = {META_EVT_STATUS_PENDING, 0, ISP_SCA_EVT_DEWARP, META_EVT_DIRT_WRITE, 12, 0, nullptr, 0, 0};
    // 1072 lines are fewer than the 1080 the dewarp needs. The return code tells of the refusal,
    // but the event is still marked handled and the stored level falls from 12 to 0.
    EXPECT_EQ(ISP_API_Handle_Evt(ctx->pNode, &w.evt), RET_NOTHING_TO_DO);
    EXPECT_EQ(w.evt.status, (u32)META_EVT_STATUS_HANDLED);
    EXPECT_EQ(Event(ctx, ISP_SCA_EVT_DEWARP, META_EVT_DIRT_READ, 0).evt.data, 0u);
    // A refused size: -22, level 0.
    ctx->streamCfg->pscWidth = 1920;
    ctx->streamCfg->pscHeight = 1920;
    w.evt.status = META_EVT_STATUS_PENDING;
    ISP_API_Handle_Evt(ctx->pNode, &w.evt);
    EXPECT_EQ(State(ctx)->dewarpLevel, 0u);
}

TEST_F(IspSca, DumpPrintsScalerZeroAndTheCommonWords)
{
    isp_ctx_t *ctx = Cam0({Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
    ISP_SCA20_Dumping(ctx, ~Isp_Mod_Bit(ISP_MOD_SCA));
    EXPECT_EQ(Count_Of(Log_Text(), "\r\n"), 0u);
    ISP_SCA20_Dumping(ctx, Isp_Mod_Bit(ISP_MOD_SCA));
    const std::string text = Log_Text();
    // One line a word: the six words of scaler 0 and 106 common ones, 112 in all.
    EXPECT_EQ(Count_Of(text, "\r\n"), 6u + 106u);
    EXPECT_NE(text.find("83c02028  "), std::string::npos);
    EXPECT_NE(text.find("83c01f78  "), std::string::npos);
    EXPECT_NE(text.find("83c02014  "), std::string::npos);
    EXPECT_EQ(text.find("83c02048  "), std::string::npos);
}

TEST_F(IspSca, CheckOutputSize)
{
    Board();
    EXPECT_EQ(ISP_SCA20_Check_Output_Size(1280, 720, 1280, 720), 1u);
    EXPECT_EQ(ISP_SCA20_Check_Output_Size(1281, 720, 1280, 720), 0u);
    EXPECT_EQ(ISP_SCA20_Check_Output_Size(1280, 721, 1280, 720), 0u);
}

// Two cameras: camera 1's scaler events on an event thread while camera 0 programs its
// scalers; each programming is one unbroken run in the simulation's record.
TEST_F(IspSca, TwoCamerasProgramScalersOneAtATime)
{
    Board(nullptr, 2);
    isp_ctx_t *c0 = Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18), Stream(IMAGE_FORMAT_NV12, 1280, 720, 0x60)}, 2);
    frame_init_data_t *init1 = nullptr;
    isp_ctx_t *c1 = Node(1, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)}, 2);
    // Taken after camera 1's node is built, so that the event thread works on camera 1 and not on
    // camera 0.
    init1 = m_init;
    ImgRef(c0, ISP_VIN_HTOTAL) = 2560;
    ImgRef(c1, ISP_VIN_HTOTAL) = 2560;
    // With bit 9 clear each programming reads the frame counter right after ISP_TOP_CTRL0, the
    // pair by which the scan below finds its start.
    ISP_Write_Register(ISP_TOP_CTRL0, 0);
    Sim_Isp_Test_Journal_Clear();
    std::atomic<bool> done{false};
    std::thread events([&] {
        pthread_setname_np(pthread_self(), "Hal_api_Thread");
        for (u32 level : {8u}) {
            node_event_work_t w = {};
            w.evt = {META_EVT_STATUS_PENDING, 1, ISP_SCA_EVT_DEWARP, META_EVT_DIRT_WRITE, level, 0, nullptr, 0, 0};
            ISP_Handle_Events(init1, &w);
        }
        node_event_work_t w = {};
        w.evt = {META_EVT_STATUS_PENDING, 1, ISP_SCA_EVT_ROI, META_EVT_DIRT_WRITE, 2, 0, nullptr, 0, 0};
        ISP_Handle_Events(init1, &w);
        done = true;
    });
    // The worst case in records is 1749 for the dewarp, 31 x 51 = 1581 for the programmings and 2
    // x 109 = 218 for the refreshes before the two events, 3548 in all.
    u32 rounds = 0;
    // The journal keeps 4096 records: one dewarp (1749) and at most 30 programmings fit.
    while (rounds < 30 && (!done.load() || rounds < 2)) {
        // Camera 0's stream-on after a pre-scaler size change reprograms its video scaler.
        c0->streamCfg->pscSizeChanged = 1;
        ISP_SCA20_Stream_On(c0);
        rounds++;
    }
    events.join();
    (void)c1;
    // Each programming starts with its own first access and runs unbroken on its thread.
    const auto journal = Sim_Isp_Test_Journal();
    std::vector<sim_isp_apply_rec_t> direct;
    for (const sim_isp_apply_rec_t &r : journal)
        if (r.bus == CMD_BUS_AHB && r.entries.size() == 1) direct.push_back(r);
    u32 roi = 0, dwp = 0;
    for (size_t i = 0; i < direct.size(); ++i) {
        const sim_isp_cmd_entry_t &e = direct[i].entries[0];
        size_t len = 0;
        // Scale_Coef_Roi: two reads, 48 writes, one read; Scale_Dwp: 1749 writes.
        if (e.regAddr == ISP_TOP_CTRL0 && e.access == CMD_ACCESS_READ && i + 1 < direct.size() &&
            direct[i + 1].entries[0].regAddr == ISP_TOP_FRAME_CNT) {
            // Asking for the frame counter as the next access keeps another read of ISP_TOP_CTRL0
            // from passing for the start of a programming.
            len = 51;
            roi++;
        } else if (e.regAddr == ISP_TOP_CTRL0 && e.access == CMD_ACCESS_WRITE) {
            len = 3 + 1536 + 202 + 8;
            dwp++;
        }
        if (len == 0) continue;
        ASSERT_LE(i + len, direct.size());
        for (size_t k = i; k < i + len; ++k) ASSERT_EQ(direct[k].thread, direct[i].thread) << "broken at " << k;
        // Jumps to the last record of the run, since the loop adds one more: a programming at 0
        // moves i to 50, and the scan goes on at 51.
        i += len - 1;
    }
    EXPECT_EQ(roi, rounds + 1u);
    EXPECT_EQ(dwp, 1u);
}

}  // namespace
