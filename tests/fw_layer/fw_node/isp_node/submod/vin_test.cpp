// VIN: line and frame length from the process-wide clock, first and later contexts, windows by
// HDR and multi-camera mode, the multi-camera mode table, raw depth, stream on and off once per
// object life with their delays, the crop change of Execute, the counters line, events and the
// state kept across a Destroy.
#include "front_end_test_support.h"

namespace {

// The word holds the frame length in its upper 16 bits and the line length in its lower 16.
constexpr u32 k_total = 0x83C00AEC;

class Vin : public FrontEnd {};

// Window of a channel as written: {start column, start line, end column, end line}.
std::array<u32, 4> Window(u32 channel)
{
    // The channels' windows lie downwards in memory, two words each: channel 0 at 0x83C00AC8,
    // channel 3 at 0x83C00AB0. The lines word comes first, the columns word four bytes on; in
    // both, the start is in bits 0-12 and the end in bits 16-28.
    const u32 lines = Img(0x83C00AC8 - 8 * channel);
    const u32 cols = Img(0x83C00AC8 - 8 * channel + 4);
    return {cols & 0x1FFF, lines & 0x1FFF, (cols >> 16) & 0x1FFF, (lines >> 16) & 0x1FFF};
}

// At 600 MHz and 30 frames a second a line of 2560 clocks leaves 600e6 / (30 x 2560) = 7812 lines,
// rounded up to a multiple of 32: 7840. The second round runs after a Destroy, so the timing must
// be worked out and programmed again, not only at the first start.
TEST_F(Vin, LineAndFrameLengthFromTheProcessClockOnEveryStart)
{
    Board();
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        // Cleared before the set-up, so the write found below belongs to this start and not to the
        // one before.
        Sim_Isp_Test_Journal_Clear();
        frame_init_data_t *init = Cam(0);
        ASSERT_NE(Up(init), nullptr);
        u32 v = 0;
        ASSERT_TRUE(Last_Write(Applied(0, CMD_TYPE_INIT), k_total, &v));
        EXPECT_EQ(v, (7840u << 16) | 2560u);
        EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00B68) & 1u, 1u);  // started at the end of Initial
        EXPECT_TRUE(Logged("hTotal: 2560, vtotal: 7840, validContextNum:1"));
        EXPECT_EQ(ISP_Destroy(init), 0);
    }
}

// Both lengths are rounded up to a multiple of 32, and the frame length is divided by the number
// of contexts: 600e6 / (30 x 1920) / 2 = 5208 gives 5216. A rate of zero or no valid context gives
// a frame length of 0 instead of a division by zero, while the line length is still programmed.
TEST_F(Vin, TimingByModeAndZeroRate)
{
    struct Case {
        // fps100 is the frame rate times 100, so 3000 is 30 frames a second.
        u32 multi, width, fps100;
        u8 contexts;
        u32 hTotal, vtotal;
    } cases[] = {
        {0, 1920, 3000, 1, 2560, 7840},
        {7, 1920, 3000, 1, 2336, 8576},  // align32(2320); align32(600e6 / (30 x 2336)) = align32(8561)
        {2, 1280, 3000, 2, 1920, 5216},  // two contexts: align32(5208)
        {0, 1920, 0, 1, 2560, 0},
        {0, 1920, 3000, 0, 2560, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "multi " << c.multi << " width " << c.width);
        // Each round needs a VIN that counts as not yet set up: the Initial of a later context
        // writes only windows, depth and sizes, and would leave the total word alone.
        ISP_VIN_Test_Reset();
        bare_ctx b;
        b.ctx.sclk = 600;
        b.info.multiCamMode = c.multi;
        b.info.cropWidth = static_cast<u16>(c.width);
        b.info.fps100 = c.fps100;
        b.info.validContextNum = c.contexts;
        ISP_VIN_Initial(&b.ctx);
        EXPECT_EQ(Img(k_total), (c.vtotal << 16) | c.hTotal);
    }
}

// Once vinInitFlag is set, Initial must not program the shared words again, because the first
// camera already uses them. The test compares the exact list of addresses in order, so an extra,
// missing or moved write fails it.
TEST_F(Vin, LaterContextsAppendOnlyTheirWindowsDepthAndSizes)
{
    Board(nullptr, 2);
    frame_init_data_t *cam0 = Cam(0, 2, 2);
    ASSERT_NE(Up(cam0), nullptr);
    EXPECT_EQ(g_vinCtl.vinInitFlag, 1);
    frame_init_data_t *cam1 = Cam(1, 2, 2);
    // Clearing between the two set-ups keeps camera 0's full programming out of the list.
    Sim_Isp_Test_Journal_Clear();
    ASSERT_NE(Up(cam1), nullptr);
    // Writes of cam 1's Initial pass into the VIN range.
    const auto init = Sim_Isp_Test_Find(1, CMD_TYPE_INIT, SIM_ISP_ANY, SIM_ISP_ANY);
    // The pass buffers come first; the blocks' SRAM set-up buffers follow them.
    ASSERT_GE(init.size(), 2u);
    // The buffer also carries writes outside VIN, so only write entries within VIN's address range
    // are collected.
    std::vector<u32> vin;
    for (const sim_isp_cmd_entry_t &e : init[1].entries)
        if (e.access == CMD_ACCESS_WRITE && e.regAddr >= VIN_REG_BASE && e.regAddr <= 0x83C00B90) vin.push_back(e.regAddr);
    // Three runs are expected: eight words from 0x83C00AA0, eight window words from 0x83C00AB0 and
    // twelve size words from 0x83C00B0C. The first two overlap, so 0x83C00AB0 to 0x83C00ABC, the
    // windows of channels 3 and 2, appear twice.
    std::vector<u32> want;
    for (u32 i = 0; i < 8; ++i) want.push_back(0x83C00AA0 + 4 * i);
    for (u32 i = 0; i < 8; ++i) want.push_back(0x83C00AB0 + 4 * i);
    for (u32 i = 0; i < 12; ++i) want.push_back(0x83C00B0C + 4 * i);
    EXPECT_EQ(vin, want);
    // Multi-camera mode 2: camera 1's window in channel 2.
    EXPECT_EQ(Window(2), (std::array<u32, 4>{0, 0, 1919, 1079}));
}

TEST_F(Vin, DolModesShiftTheWindowColumnsByFour)
{
    for (u32 hdr : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(hdr);
        ISP_VIN_Test_Reset();
        bare_ctx b;
        b.info.hdrMode = hdr;
        b.info.cropInfo = {0, 8, 1920, 1080};
        ISP_VIN_Initial(&b.ctx);
        const u32 off = (hdr == 1 || hdr == 2) ? 4u : 0u;
        for (u32 ch = 0; ch < 4; ++ch) EXPECT_EQ(Window(ch), (std::array<u32, 4>{off, 8, 1919 + off, 1087})) << ch;
        EXPECT_EQ(g_vinCtl.crop[0].startX, off);
        EXPECT_EQ(g_vinCtl.crop[0].endX, 1919 + off);
    }
}

// A context that owns channels writes its window to those alone. Contexts 5 and 15 own none here
// and write a size register instead, at 0x83C00B0C + 4 x (camera - 4): camera 5 gives 0x83C00B10,
// camera 15 gives 0x83C00B38.
TEST_F(Vin, ContextsByModeUseTheirChannelsOrSizeRegisters)
{
    struct Case {
        u32 multi, cam;
        std::vector<u32> channels;
        u32 sizeReg;  // 0 none
    } cases[] = {
        {2, 0, {0, 1}, 0}, {2, 1, {2}, 0},    {3, 0, {0, 1, 2}, 0}, {3, 1, {3}, 0},     {4, 1, {2, 3}, 0},
        {6, 2, {3}, 0},    {1, 1, {1}, 0},    {1, 5, {}, 0x83C00B10}, {5, 15, {}, 0x83C00B38}, {2, 3, {3}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "multi " << c.multi << " cam " << c.cam);
        // A cleared image makes an untouched channel read as an all-zero window, which the check
        // for unused channels relies on.
        memset(static_cast<void *>(&g_ispGlobalSharedInfo.regImage[0]), 0, sizeof(isp_reg_image_t));
        // These are the bits outside the two 13-bit size fields; they must survive the write.
        for (u32 i = 0; i < 12; ++i) Img(0x83C00B0C + 4 * i) = 0xE000E000;
        bare_ctx b;
        b.ctx.camId = c.cam;
        b.info.multiCamMode = c.multi;
        b.info.cropWidth = 3264;
        b.info.cropHeight = 2160;
        // The window is 1280 x 720, unlike the 3264 x 2160 crop size, so a size register filled
        // from the window would be noticed.
        const u32 start[2] = {16, 8};
        const u32 end[2] = {1295, 727};
        ISP_VIN_Configure_Input_Size(&b.ctx, start, end);
        for (u32 ch = 0; ch < 4; ++ch) {
            const bool used = std::find(c.channels.begin(), c.channels.end(), ch) != c.channels.end();
            EXPECT_EQ(Window(ch), used ? (std::array<u32, 4>{16, 8, 1295, 727}) : (std::array<u32, 4>{0, 0, 0, 0})) << ch;
        }
        for (u32 i = 0; i < 12; ++i) {
            const u32 addr = 0x83C00B0C + 4 * i;
            // The full raw image, other bits kept.
            EXPECT_EQ(Img(addr), addr == c.sizeReg ? 0xE000E000u | (2160u << 16) | 3264u : 0xE000E000u) << i;
        }
    }
}

// For each listed multi-camera mode Initial sets the work mode, channel matrix, sync mask and time
// slots. The slot word takes two bits a slot, lowest first: 4 reads as 0, 1; 36 as 0, 1, 2; and
// 228 as 0, 1, 2, 3.
TEST_F(Vin, MultiCameraModeTable)
{
    struct Case {
        u32 multi;
        u32 work6;   // bits 0-5 of 0x83C00AA0
        u32 matrix;  // 0x83C00AAC bits 26-30
        u32 sync;    // 0x83C00AE4 bits 4-7
        u32 slot;    // 0x83C00B04
    } cases[] = {{1, 4, 0, 3, 4}, {2, 0x17, 1, 7, 4}, {3, 0x17, 12, 15, 4}, {4, 0x1D, 1, 15, 4},
                 {5, 8, 0, 7, 36}, {6, 12, 0, 15, 36}, {7, 10, 0, 15, 228}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.multi);
        ISP_VIN_Test_Reset();
        // The two seeds differ in every byte that matters: mode 4 copies the low 24 bits of
        // 0x83C00AF4 into 0x83C00AFC and keeps its top byte, giving 0xBB123456; the other modes
        // leave 0x83C00AFC as it was.
        Img(0x83C00AF4) = 0xAA123456;
        Img(0x83C00AFC) = 0xBB000000;
        bare_ctx b;
        b.info.multiCamMode = c.multi;
        b.info.cropInfo = {0, 0, 1280, 720};
        ISP_VIN_Initial(&b.ctx);
        EXPECT_EQ(Img(0x83C00AA0) & 0x3Fu, c.work6);
        EXPECT_EQ((Img(0x83C00AAC) >> 26) & 0x1Fu, c.matrix);
        EXPECT_EQ((Img(0x83C00AE4) >> 4) & 0xFu, c.sync);
        EXPECT_EQ(Img(0x83C00AE4) & 0xFu, 1u);
        EXPECT_EQ(Img(0x83C00AE4) & (1u << 10), 1u << 10);
        EXPECT_EQ(Img(0x83C00AE0) & (1u << 9), 1u << 9);
        EXPECT_EQ(Img(0x83C00B04), c.slot);
        EXPECT_EQ(Img(0x83C00AFC), c.multi == 4 ? 0xBB123456u : 0xBB000000u);
    }
}

// An unlisted mode with DDR offline gets its slots by count. Slot i holds i mod 4 in one word and
// i / 4 as its group in the other, so slot 5 is entry 1 of group 1.
TEST_F(Vin, DdrOfflineTimeSlotsBeyondTheListedModes)
{
    bare_ctx b;
    b.info.multiCamMode = 9;
    b.info.ddrOfflineMode = 1;
    b.info.validContextNum = 6;
    b.info.cropInfo = {0, 0, 640, 480};
    ISP_VIN_Initial(&b.ctx);
    EXPECT_EQ(g_vinCtl.vinWorkMode, 11);
    EXPECT_EQ(Img(0x83C00AA0) & 0x8Fu, 0x8Bu);           // bit 7 and work mode 11
    EXPECT_EQ((Img(0x83C00AE0) >> 12) & 0xFu, 5u);       // contexts - 1
    EXPECT_EQ(Img(0x83C00B04) & 0xFFFu, 0x0E4u | (0u << 8) | (1u << 10));  // slots 0..5: 0 1 2 3 0 1
    EXPECT_EQ(Img(0x83C00B08) & 0xFFFu, (1u << 8) | (1u << 10));           // group 1 for slots 4, 5
    EXPECT_EQ((Img(0x83C00AE4) >> 4) & 0xFu, 0u);
}

// With one camera the HDR mode selects the work bits and the sync mask, and the all-offline
// setting adds one more bit to that mask: 0 becomes 1, 1 becomes 3, 3 becomes 7.
TEST_F(Vin, SingleCameraHdrTableAndRawDepth)
{
    struct Case {
        u32 hdr, dolAll, cam, rawBit;
        u32 work12;  // bits 0-11 of 0x83C00AA0 (bit 7 excluded)
        u32 sync;
        u32 depthField;  // bits 23-31
    } cases[] = {
        {0, 0, 0, 2, 0x000, 0, 2},       {1, 0, 0, 2, 0x053, 1, 2},       {1, 1, 0, 2, 0x053, 3, 2},
        {2, 0, 0, 1, 0x453, 3, 1},       {2, 1, 0, 1, 0x453, 7, 1},       {3, 0, 0, 2, 0x043, 3, 2},
        {4, 0, 0, 2, 0x143, 7, 2},       {5, 0, 0, 2, 0x853, 7, 2},       {0, 1, 0, 2, 0x000, 1, 2},
        {0, 0, 2, 2, 0x000, 0, 2},  // camera 2: matrix row 4, still channel 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "hdr " << c.hdr << " dolAll " << c.dolAll << " cam " << c.cam);
        ISP_VIN_Test_Reset();
        // This setting is held outside the context, so every row sets it; the last row passes 0
        // and leaves it off.
        ISP_IFBC20_Set_Dol_All_Offline(c.dolAll);
        // The work bits and the whole depth field are compared, so nothing may remain from the
        // round before.
        Img(0x83C00AA0) = 0;
        bare_ctx b;
        b.ctx.camId = c.cam;
        b.info.hdrMode = c.hdr;
        b.info.camRawBit = c.rawBit;
        b.info.cropInfo = {0, 0, 1920, 1080};
        ISP_VIN_Initial(&b.ctx);
        EXPECT_EQ(Img(0x83C00AA0) & 0xF7Fu, c.work12);
        EXPECT_EQ((Img(0x83C00AE4) >> 4) & 0xFu, c.sync);
        // All nine bits are compared, so a depth code placed in another channel's field fails as
        // well.
        EXPECT_EQ(Img(0x83C00AA0) >> 23, c.depthField);
        EXPECT_EQ((Img(0x83C00AAC) >> 26) & 0x1Fu, c.cam == 2 ? 4u : 0u);
        // These are the same two modes whose windows move by four columns.
        if (c.hdr == 1 || c.hdr == 2) {
            EXPECT_EQ(Img(0x83C00AE0) & 0x7Fu, 4u);
        }
    }
    // A channel whose field cannot hold the code: the field is left and the depth is refused.
    ISP_VIN_Test_Reset();
    bare_ctx b;
    b.ctx.camId = 9;
    b.info.camRawBit = 3;
    Img(0x83C00AA0) = 0x1FFu << 23;
    ISP_VIN_Initial_Type(&b.ctx);
    EXPECT_EQ(Img(0x83C00AA0) >> 23, 0x1FFu);
    EXPECT_TRUE(Logged("data bit depth is invalid 3"));
}

// Both calls only queue commands in the pool, so the pending count shows whether a call acted. A
// repeated call returns 0 but must queue nothing more.
TEST_F(Vin, StreamOnAndOffActOncePerObjectLife)
{
    Board();
    isp_node_t *node = Up(Cam(0));
    ASSERT_NE(node, nullptr);
    isp_ctx_t *ctx = &node->ctx;
    EXPECT_EQ(ISP_VIN_Prepare_Stream_On(ctx), 0);
    auto p = Pending(ctx->riNowPool);
    ASSERT_EQ(p.size(), 4u);  // stop, 0x83C00AAC, shadow hold off, start
    EXPECT_EQ(p[1].addr, 0x83C00AACu);
    EXPECT_EQ(p[1].value & (1u << 4), 1u << 4);
    EXPECT_EQ(ISP_VIN_Prepare_Stream_On(ctx), 0);
    EXPECT_EQ(Pending(ctx->riNowPool).size(), 4u);
    // Submitting empties the pool, so what is counted next comes from stream-off alone.
    ISP_Submit_Batch_Cmd(ctx->riNowPool, CMD_TYPE_INIT, 0);
    EXPECT_EQ(ISP_VIN_Prepare_Stream_Off(ctx), 0);
    const size_t n = Pending(ctx->riNowPool).size();
    EXPECT_GT(n, 0u);
    EXPECT_EQ(ISP_VIN_Prepare_Stream_Off(ctx), 0);
    EXPECT_EQ(Pending(ctx->riNowPool).size(), n);
}

// The sequence depends on the DDR and multi-camera modes, and the order of writes and the place of
// each wait are both part of the check. DDR mode 2 has no wait at all.
TEST_F(Vin, StreamOffSequencesCarryTwoFramesAndTenMilliseconds)
{
    Board();
    struct Case {
        u8 ddr;
        u32 multi;
        // {register, delay} of every append, in order.
        std::vector<std::pair<u32, u32>> cmds;
    };
    // Two frames of 33 ms and 10 ms more, in microseconds: 76000.
    const u32 d = 33 * 2000 + 10000;
    const u32 ctrl = 0x83C00B68, work = 0x83C00AA0, mode = 0x83C00AE0;
    const Case cases[] = {
        {1, 0, {{work, d}, {ctrl, 0}, {ctrl, 0}, {mode, 0}, {ctrl, 0}}},
        {0, 2, {{ctrl, 0}, {mode, 0}, {mode, 0}, {ctrl, d}, {work, 0}, {ctrl, 0}, {mode, 0}, {ctrl, d}, {ctrl, 0}, {mode, 0}, {ctrl, 0}}},
        {0, 0, {{work, d}, {ctrl, 0}, {mode, 0}, {ctrl, 0}}},
        {2, 0, {{ctrl, 0}, {mode, 0}, {ctrl, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "ddr " << int(c.ddr) << " multi " << c.multi);
        ISP_VIN_Test_Reset();
        isp_node_t *node = Up(Cam(0));
        ASSERT_NE(node, nullptr);
        // The node is brought up in its default mode and the modes are changed afterwards, which
        // shows that stream-off chooses its sequence from VIN's global state, not from the
        // context.
        g_vinCtl.ddrOfflineMode = c.ddr;
        g_vinCtl.multiCamMode = c.multi;
        const u32 saved[3] = {Img(work), Img(mode), Img(ctrl)};
        EXPECT_EQ(ISP_VIN_Prepare_Stream_Off(&node->ctx), 0);
        std::vector<std::pair<u32, u32>> got;
        for (const queued_cmd &q : Pending(node->ctx.riNowPool)) got.emplace_back(q.addr, q.delay);
        EXPECT_EQ(got, c.cmds);
        // The image words are put back for the next stream-on.
        EXPECT_EQ(Img(work), saved[0]);
        EXPECT_EQ(Img(mode), saved[1]);
        EXPECT_EQ(Img(ctrl), saved[2]);
        // Stream-off acts once per object life, so each case needs a node of its own.
        EXPECT_EQ(ISP_Destroy(m_inits.back()), 0);
    }
}

// Execute turns a pending crop into eight window writes in the frame pool, updates the frame's
// statistics and clears the flag, so the next Execute queues nothing.
TEST_F(Vin, PendingCropReachesTheFramePoolWithItsFullSize)
{
    Board();
    isp_node_t *node = Up(Cam(0));
    ASSERT_NE(node, nullptr);
    isp_ctx_t *ctx = &node->ctx;
    // The register holds 0 and the image 0x0A00, so the line length of 2560 reported below can
    // only come from the image.
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C00B40, 0), 0);
    Img(0x83C00B40) = 0x0A000A00;
    ctx->frameNum = 10;
    // Order is start x, start y, end x, end y, with inclusive ends: 1599 - 320 + 1 = 1280 and 899
    // - 180 + 1 = 720.
    g_vinCtl.crop[0] = {320, 180, 1599, 899};
    g_vinCtl.cropPending[0] = 1;
    EXPECT_EQ(ISP_VIN_Execute(ctx), 0);
    EXPECT_EQ(g_vinCtl.cropPending[0], 0);
    EXPECT_EQ(node->info.stats.winChanged, 1);
    EXPECT_EQ(node->info.stats.imgWidth, 1280);
    EXPECT_EQ(node->info.stats.imgHeight, 720);
    EXPECT_EQ(node->info.stats.imgHtotal, 0xA00u);
    EXPECT_TRUE(Logged("imgHtotal 2560"));
    const auto p = Pending(ctx->execPool);
    // Four channels of two words each, from channel 3 at the lowest address up to channel 0, whose
    // lines word is entry 6 and columns word entry 7.
    ASSERT_EQ(p.size(), 8u);
    EXPECT_EQ(p[0].addr, 0x83C00AB0u);
    EXPECT_EQ(p[6].addr, 0x83C00AC8u);
    EXPECT_EQ(p[6].value, (899u << 16) | 180u);
    EXPECT_EQ(p[7].value, (1599u << 16) | 320u);
    // The commands are meant for the frame frameDelay after the current one, not for frame 10
    // itself.
    EXPECT_EQ(ctx->execPool->pCurCmdBuf.load()->applyFrameNum, 10u + ctx->frameDelay);
    // Nothing pending: no commands.
    EXPECT_EQ(ISP_VIN_Execute(ctx), 0);
    EXPECT_EQ(Pending(ctx->execPool).size(), 8u);
}

// Frames 0 and 50 print a line and frame 1 does not.
TEST_F(Vin, CountersLineEveryFiftyFramesOnContextZeroOnly)
{
    Board();
    isp_node_t *node = Up(Cam(0));
    ASSERT_NE(node, nullptr);
    isp_ctx_t *ctx = &node->ctx;
    for (u32 f : {0u, 1u, 50u}) {
        ctx->frameNum = f;
        EXPECT_EQ(ISP_VIN_Prexecute(ctx), 0);
        // The register reads queued by Prexecute reach the image only when the batch is submitted,
        // so a printed line shows values from an earlier round.
        ISP_Submit_Batch_Cmd(ctx->riNowPool, CMD_TYPE_PER_FRAME, f);
    }
    const std::string log = Log_Text();
    EXPECT_EQ(Count_Of(log, "vinFCnt[0/1/2/3]"), 2u);
    // The second line shows what the first round read: the programmed line length.
    EXPECT_NE(log.find("FrameN:    50, vinFCnt[0/1/2/3]:[     0,      0,      0,      0], phaseDiff[      0,       0,       0,       0] htotal[2560,2560,2560,2560]"),
              std::string::npos);
    EXPECT_EQ(Img(0x83C00B40), (2560u << 16) | 2560u);
    // Frame 100 is a multiple of 50, so only the nonzero frameIdx can hold the line back here.
    ctx->frameIdx = 1;
    ctx->frameNum = 100;
    EXPECT_EQ(ISP_VIN_Prexecute(ctx), 0);
    EXPECT_EQ(Count_Of(Log_Text(), "vinFCnt[0/1/2/3]"), 2u);
    ctx->frameIdx = 0;
}

// Even the refused id stops and restarts the input: the control register is written with bit 0
// clear and then set, although the event returns RET_NOTHING_TO_DO and its data is overwritten. A
// null context or event returns -22.
TEST_F(Vin, EventsStopAndRestartTheInput)
{
    Board();
    isp_node_t *node = Up(Cam(0));
    ASSERT_NE(node, nullptr);
    // 0x33514 is refused like an id outside the table.
    node_event_t evt = {META_EVT_STATUS_PENDING, 0, 0x33514, META_EVT_DIRT_WRITE, 5, 0, nullptr, 0, 0};
    // Drops the start written by Initial, which would otherwise stand first in the list of control
    // writes.
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(ISP_VIN_Handle_Evt(&node->ctx, &evt), RET_NOTHING_TO_DO);
    EXPECT_EQ(evt.data, 0xFFFFFFFu);
    EXPECT_TRUE(Logged("VIN event 0x33514, _VIN_START 0x33500"));
    // Direct writes: stop, then start.
    std::vector<u32> ctrl;
    for (const sim_isp_cmd_entry_t &e : Applied(0, SIM_ISP_ANY))
        if (e.regAddr == 0x83C00B68 && e.access == CMD_ACCESS_WRITE) ctrl.push_back(e.value & 1u);
    EXPECT_EQ(ctrl, (std::vector<u32>{0, 1}));
    evt.evtId = 0x33520;
    EXPECT_EQ(ISP_VIN_Handle_Evt(&node->ctx, &evt), 0);
    EXPECT_EQ(ISP_VIN_Handle_Evt(nullptr, &evt), -22);
    EXPECT_EQ(ISP_VIN_Handle_Evt(&node->ctx, nullptr), -22);
}

// The shared state belongs to all open contexts: destroying one of two leaves it alone, and the
// last Destroy clears the set-up flag and the mode. ddrProcNum is the exception and keeps its
// value through both Destroys and the next start.
TEST_F(Vin, StateOutlivesAnEarlierDestroyAndIsProgrammedAgainAfterTheLast)
{
    Board(nullptr, 2);
    frame_init_data_t *cam0 = Cam(0, 2, 2);
    frame_init_data_t *cam1 = Cam(1, 2, 2);
    ASSERT_NE(Up(cam0), nullptr);
    ASSERT_NE(Up(cam1), nullptr);
    // An arbitrary marker value, to be recognised after the restart.
    g_vinCtl.ddrProcNum = 17;
    EXPECT_EQ(ISP_Destroy(cam0), 0);
    EXPECT_EQ(g_vinCtl.vinInitFlag, 1);
    EXPECT_EQ(g_vinCtl.multiCamMode, 2u);
    EXPECT_EQ(ISP_Destroy(cam1), 0);
    EXPECT_EQ(g_vinCtl.vinInitFlag, 0);
    EXPECT_EQ(g_vinCtl.multiCamMode, 0u);
    EXPECT_EQ(g_vinCtl.ddrProcNum, 17u);
    // A single-camera restart programs the whole block again.
    Sim_Isp_Test_Journal_Clear();
    frame_init_data_t *again = Cam(0);
    ASSERT_NE(Up(again), nullptr);
    const auto init = Sim_Isp_Test_Find(0, CMD_TYPE_INIT, SIM_ISP_ANY, SIM_ISP_ANY);
    // The pass buffers come first; the blocks' SRAM set-up buffers follow them.
    ASSERT_GE(init.size(), 2u);
    u32 vinWrites = 0;
    for (const sim_isp_cmd_entry_t &e : init[1].entries)
        vinWrites += e.access == CMD_ACCESS_WRITE && e.regAddr >= VIN_REG_BASE && e.regAddr <= 0x83C00B90;
    // The range from 0x83C00AA0 to 0x83C00B90 holds 0xF0 / 4 + 1 = 61 words; far fewer writes
    // would mean the short path of a later context was taken.
    EXPECT_GE(vinWrites, 61u);
    EXPECT_EQ(g_vinCtl.ddrProcNum, 17u);
}

TEST_F(Vin, DumpingPrintsItsRangeForBit52)
{
    bare_ctx b;
    // The log may already hold lines, so the checks use the difference from this count.
    const size_t lines = Count_Of(Log_Text(), "\r\n");
    EXPECT_EQ(ISP_VIN_Dumping(&b.ctx, 1ull << 51), 0);
    EXPECT_EQ(Count_Of(Log_Text(), "\r\n"), lines);
    EXPECT_EQ(ISP_VIN_Dumping(&b.ctx, 1ull << 52), 0);
    EXPECT_EQ(Count_Of(Log_Text(), "\r\n"), lines + 61u);
}

}  // namespace
