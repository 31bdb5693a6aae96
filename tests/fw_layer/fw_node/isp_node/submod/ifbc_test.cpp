// IFBC: the internal buffers and channel sizes, the statistics slot of every camera, the DAW
// rules, slicing and header growth, a refused allocation, stream-off, the shared buffers kept
// until the last ISP user, dumps and the direct channel routines.
#include <cerrno>
#include <chrono>
#include <optional>

#include "front_end_test_support.h"
#include "ifbc/ifbc20/isp_ifbc20_api.h"
#include "sim_test.h"
#include "mem/sim_mem.h"

namespace {

u32 &Ch(u32 ch, u32 w, u32 image = 0) { return Img(Ifbc_Reg(ch, w), image); }
u32 Fmt(u32 ch) { return Ch(ch, IFBC_W_CTRL) & 0x1Fu; }
u32 Wrap(u32 ch) { return (Ch(ch, IFBC_W_CTRL) >> 8) & 0xFFu; }
u32 Enabled(u32 ch) { return (Ch(ch, IFBC_W_CTRL) >> 16) & 1u; }

// Live internal buffers of the block (by the names of the internal buffer manager).
size_t Internal_Buffers()
{
    static const char *const k_names[] = {"AE0_STATS", "MV_INFO",  "SAD_INFO", "RTNR",     "YTNR_Y ",
                                          "YTNR_C ",   "YTNR_MV",  "LTM_HIST", "PCE_HIST", "FBC_H_R",
                                          "FBC_YR_C",  "FBC_YR_Y", "VIN_LONG", "VIN_MID",  "VIN_S",
                                          "VIN_VS",    "FBC_H_V0", "FBC_H_V2", "FBC_H_V3", "FBC_H_V4"};
    size_t n = 0;
    for (const sim_mem_alloc_info_t &a : Sim_Test_Mem_Allocations())
        for (const char *name : k_names) n += a.kind == SIM_MEM_KIND_CMA && a.name == name ? 1 : 0;
    return n;
}

class Ifbc : public FrontEnd {
protected:
    // A camera with the mode fields of a case; VIN leaves DOL_ALL_OFFLINE alone.
    isp_node_t *Up_Mode(frame_init_data_t *init, const std::function<void(isp_info_t *)> &mode)
    {
        return Up(init, [&](isp_node_t *n) {
            n->info.vinOfflineMode = 0;
            if (mode) mode(&n->info);
        });
    }
};

TEST_F(Ifbc, BuffersAndChannelsAt1080pWithoutCompression)
{
    Board();
    EXPECT_EQ(Internal_Buffers(), 0u);
    isp_node_t *node = Up_Mode(Cam(0), {});
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Internal_Buffers(), 20u);
    const auto all = Sim_Test_Mem_Allocations();
    const struct {
        const char *name;
        u32 size;
    } sizes[] = {{"AE0_STATS", 887296}, {"MV_INFO", 17280},    {"SAD_INFO", 198720}, {"RTNR", 3110400},
                 {"YTNR_Y ", 5184000},  {"YTNR_C ", 5184000}, {"YTNR_MV", 2592000}, {"LTM_HIST", 16384},
                 {"PCE_HIST", 4096},    {"FBC_H_R", 2080},    {"FBC_YR_C", 2080},   {"FBC_YR_Y", 2080},
                 {"VIN_LONG", 3110400}, {"VIN_VS", 3110400},  {"FBC_H_V0", 2080},   {"FBC_H_V4", 2080}};
    for (const auto &s : sizes) {
        const sim_mem_alloc_info_t *a = Allocation_Named(all, s.name);
        ASSERT_NE(a, nullptr) << s.name;
        EXPECT_EQ(a->size, s.size) << s.name;
    }
    const struct {
        u32 ch, stride, offset, fmt;
    } chans[] = {{4, 64, 17280, 10}, {5, 736, 198720, 2}, {7, 2880, 3110400, 2}, {8, 2400, 5184000, 1},
                 {9, 2400, 5184000, 1}, {10, 2400, 2592000, 1}, {23, 256, 4096, 2}, {22, 3840, 3840 * 1080, 4}};
    for (const auto &c : chans) {
        SCOPED_TRACE(c.ch);
        EXPECT_EQ(Ch(c.ch, IFBC_W_STRIDE), c.stride);
        EXPECT_EQ(Ch(c.ch, IFBC_W_OFFSET), c.offset);
        EXPECT_EQ(Fmt(c.ch), c.fmt);
        EXPECT_EQ(Enabled(c.ch), c.ch == 22 ? 0u : 1u);
        EXPECT_EQ((Ch(c.ch, IFBC_W_CTRL) >> 7) & 1u, c.fmt == 1 ? 1u : 0u);
    }
    EXPECT_EQ(Ch(11, IFBC_W_OFFSET), 16384u);
    EXPECT_EQ(Fmt(11), 4u);
    EXPECT_EQ(Ch(7, IFBC_W_HEADER_SIZE), 2080u);
    EXPECT_EQ(Ch(7, IFBC_W_HEADER), Allocation_Named(all, "FBC_H_R")->phys);
    EXPECT_EQ(Ch(8, IFBC_W_HEADER), Allocation_Named(all, "FBC_YR_Y")->phys);
    for (u32 k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Enabled(k), 0u);
        EXPECT_EQ(Fmt(k), 2u);
        EXPECT_EQ(Ch(k, IFBC_W_STRIDE), 2880u);
        EXPECT_EQ(Ch(k, IFBC_W_OFFSET), 3110400u);
        EXPECT_EQ(Ch(k, IFBC_W_HEADER_SIZE), 2080u);
        EXPECT_EQ(Ch(k, IFBC_W_SLICE), 1080u << 1);
    }
    EXPECT_EQ(Ch(0, IFBC_W_START), Allocation_Named(all, "VIN_LONG")->phys);
    EXPECT_EQ(Ch(3, IFBC_W_HEADER), Allocation_Named(all, "FBC_H_V4")->phys);
    for (u32 ch : ifbcmods) EXPECT_EQ(Wrap(ch), 0u) << ch;

    // The statistics channel and the camera's PL record name the same slot; the hardware has it.
    const sim_mem_alloc_info_t *stats = Allocation_Named(all, "AE0_STATS");
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(Ch(12, IFBC_W_START), stats->phys);
    EXPECT_EQ(Ch(12, IFBC_W_OFFSET), 55456u);
    EXPECT_EQ(Fmt(12), 15u);
    EXPECT_EQ(Enabled(12), 1u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(12, IFBC_W_START)), stats->phys);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(12, IFBC_W_CTRL)) & 0x1001Fu, 0x1000Fu);
    const pl_buffer_t *pl = Isp_Get_Buffer_Address(0);
    EXPECT_EQ(pl->ae0StatsAddress, stats->phys);
    EXPECT_EQ(pl->ae0StatsSize, 887296u);
    EXPECT_EQ(pl->ae0StatsUserAddr, reinterpret_cast<u64>(stats->cpu));
    EXPECT_TRUE(Logged("allocate success!"));
    EXPECT_TRUE(Logged("3AStats:       0x"));
    EXPECT_TRUE(Logged("max imgSize(1920 x 1080),WDMA DDR Memory allocated:"));
}

TEST_F(Ifbc, DawRulesByModeAndInputCompression)
{
    Board();
    struct Case {
        const char *what;
        u32 hdr, multi, dolAll;
        u8 ddr, contexts, vinComp;
        u32 en[4];
    } cases[] = {
        {"normal", 0, 0, 0, 0, 1, 0, {0, 0, 0, 0}},
        {"DOL2", 1, 0, 0, 0, 1, 0, {1, 0, 0, 0}},
        {"DOL2 all offline", 1, 0, 1, 0, 1, 0, {1, 1, 0, 0}},
        {"DOL3", 2, 0, 0, 0, 1, 0, {1, 1, 1, 0}},
        {"DOL4 all offline", 5, 0, 1, 0, 1, 0, {1, 1, 1, 1}},
        {"DDR offline", 2, 0, 1, 1, 1, 0, {0, 0, 0, 0}},
        {"DDR offline compressed", 0, 0, 0, 1, 1, 1, {1, 0, 0, 0}},
        {"multi 3", 0, 3, 0, 0, 2, 0, {1, 1, 1, 1}},
        {"multi 1", 0, 1, 0, 0, 2, 0, {1, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ISP_IFBC20_Set_Dol_All_Offline(c.dolAll);
        frame_init_data_t *init = Cam(0, c.contexts, c.multi);
        isp_node_t *node = Up_Mode(init, [&](isp_info_t *info) {
            info->hdrMode = c.hdr;
            info->ddrOfflineMode = c.ddr;
            info->vinIfbcLosslessEnable = c.vinComp;
        });
        ASSERT_NE(node, nullptr);
        for (u32 k = 0; k < 4; ++k) EXPECT_EQ(Enabled(k), c.en[k]) << "DAW" << k;
        EXPECT_EQ(Wrap(0), c.vinComp != 0 ? c.contexts : (c.multi != 0 ? 1u : 0u));
        EXPECT_EQ(ISP_Destroy(init), 0);
    }
}

TEST_F(Ifbc, SlicedHdrUsesTheLowByteForCountAndOffsetTheWholeSizeForLines)
{
    Board();
    isp_node_t *node = Up_Mode(Cam(0), [](isp_info_t *info) {
        info->hdrMode = 1;
        info->vinIfbcLosslessEnable = 1;
        info->vinIfbcSliceSize[0] = 300;
    });
    ASSERT_NE(node, nullptr);
    // 300 & 0xFF = 44: ceil(1080 / 44) - 1 = 24 slices of 44 lines.
    EXPECT_EQ(Wrap(0), 24u);
    EXPECT_EQ(Ch(0, IFBC_W_OFFSET), 44u * 2880u);
    EXPECT_EQ(Ch(0, IFBC_W_SLICE), 1u | (300u << 1));
    EXPECT_EQ(Ch(0, IFBC_W_HEADER_SIZE), 128u);  // a32((2080 + 12) / 24 + 32)
    EXPECT_EQ(Fmt(0), 15u);
    EXPECT_EQ(Enabled(0), 1u);
    // DAW1 is not sliced in DOL2: DAW0's starting values.
    EXPECT_EQ(Wrap(1), 1u);
    EXPECT_EQ(Ch(1, IFBC_W_OFFSET), 3110400u);
    EXPECT_EQ(Ch(1, IFBC_W_HEADER_SIZE), 2080u);
    EXPECT_EQ(Ch(1, IFBC_W_SLICE), 1080u << 1);
    EXPECT_EQ((Img(0x83C00AE0) >> 16) & 0x1FFFu, 301u);
}

TEST_F(Ifbc, ManySlicesGrowTheRawHeaders)
{
    Board();
    isp_node_t *node = Up_Mode(Cam(0), [](isp_info_t *info) {
        info->hdrMode = 1;
        info->vinIfbcLosslessEnable = 1;
        info->vinIfbcSliceSize[0] = 4;
    });
    ASSERT_NE(node, nullptr);
    // 269 slices, 255 counted: T = 255 x a32((2080 + 127) / 255 + 32) = 16320 > 2 x 2080.
    EXPECT_EQ(Ch(1, IFBC_W_HEADER_SIZE), 8160u);
    const auto all = Sim_Test_Mem_Allocations();
    const sim_mem_alloc_info_t *h = Allocation_Named(all, "FBC_H_V0");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->size, 2u * 8160u);
    EXPECT_EQ(Wrap(0), 255u);
}

TEST_F(Ifbc, SecondCameraPublishesItsSlotAndAllocatesNothing)
{
    Board(nullptr, 2);
    ASSERT_NE(Up_Mode(Cam(0, 2, 2), {}), nullptr);
    EXPECT_EQ(Internal_Buffers(), 20u);
    const u32 base = Isp_Get_Buffer_Address(0)->ae0StatsAddress;
    ASSERT_NE(base, 0u);
    ASSERT_NE(Up_Mode(Cam(1, 2, 2), {}), nullptr);
    EXPECT_EQ(Internal_Buffers(), 20u);
    EXPECT_EQ(Isp_Get_Buffer_Address(1)->ae0StatsAddress, base + 55456u);
    EXPECT_EQ(Isp_Get_Buffer_Address(1)->ae0StatsUserAddr, Isp_Get_Buffer_Address(0)->ae0StatsUserAddr + 55456u);
    EXPECT_EQ(g_ifbcCtl.statsDdrAddr[15], base + 15u * 55456u);
}

TEST_F(Ifbc, RefusedAllocationFailsInitialAndProgramsAddressZero)
{
    Board();
    frame_init_data_t *init = Cam(0);
    ASSERT_EQ(ISP_Acquire(init), 0);
    isp_node_t *node = Isp_Node_Of(init);
    node->info.fps100 = 3000;
    ASSERT_EQ(ISP_Query(init), 0);
    Isp_Get_Buffer_Address(0)->ae0StatsAddress = 0x1234;
    ASSERT_EQ(Sim_Test_Fail_Ioctl(ISP_MEM_IOC_CMA_ALLOC, 1, ENOMEM), 0);  // the statistics buffer
    EXPECT_FALSE(Ret_Is_Ok(ISP_Initial(init)));
    EXPECT_TRUE(Logged("allocate failed!"));
    EXPECT_TRUE(Logged("Mod 25 init failed !"));
    EXPECT_EQ(Ch(12, IFBC_W_START), 0u);
    EXPECT_EQ(Isp_Get_Buffer_Address(0)->ae0StatsAddress, 0u);  // slot 0 of no buffer
    EXPECT_FALSE(Has_Allocation("AE0_STATS"));
    EXPECT_TRUE(Has_Allocation("MV_INFO"));
    EXPECT_EQ(ISP_Destroy(init), 0);
    EXPECT_FALSE(Has_Allocation("MV_INFO"));
}

TEST_F(Ifbc, StreamOffDisablesThenResetsWithOneFrameOnTheLastDisable)
{
    Board();
    isp_node_t *node = Up_Mode(Cam(0), {});
    ASSERT_NE(node, nullptr);
    for (u32 fps100 : {6000u, 0u}) {
        SCOPED_TRACE(fps100);
        node->info.fps100 = fps100;
        EXPECT_EQ(ISP_IFBC20_Prepare_Stream_Off(&node->ctx), 0);
        const auto p = Pending(node->ctx.riNowPool);
        ASSERT_EQ(p.size(), 28u);
        for (u32 i = 0; i < 14; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(p[i].addr, Ifbc_Reg(ifbcmods[i], IFBC_W_CTRL));
            EXPECT_EQ(p[i].value & IFBC_CTRL_DUMP_EN, 0u);
            EXPECT_EQ(p[i].delay, i == 13 ? (fps100 != 0 ? 16666u : 33333u) : 0u);
            EXPECT_EQ(p[14 + i].addr, Ifbc_Reg(ifbcmods[i], IFBC_W_CTRL));
            EXPECT_EQ(p[14 + i].value & IFBC_CTRL_RESET, IFBC_CTRL_RESET);
            EXPECT_EQ(p[14 + i].delay, 0u);
        }
        ISP_Submit_Batch_Cmd(node->ctx.riNowPool, CMD_TYPE_INIT, 0);
    }
    EXPECT_TRUE(Logged("CID:0, FrameN:     0, IFBC reset cmd prepared done."));
}

TEST_F(Ifbc, BuffersLiveUntilTheLastIspUser)
{
    Board(nullptr, 2);
    const size_t before = Live_Allocations();
    frame_init_data_t *cam0 = Cam(0, 2, 2);
    frame_init_data_t *cam1 = Cam(1, 2, 2);
    ASSERT_NE(Up_Mode(cam0, {}), nullptr);
    ASSERT_NE(Up_Mode(cam1, {}), nullptr);
    const u32 slot1 = Isp_Get_Buffer_Address(1)->ae0StatsAddress;
    EXPECT_EQ(ISP_Destroy(cam0), 0);
    EXPECT_TRUE(Has_Allocation("AE0_STATS"));
    sim_mem_span_t span;
    EXPECT_EQ(Sim_Mem_Lookup(SIM_MEM_SPACE_ISP, slot1, 55456, &span), 0);
    EXPECT_EQ(g_ifbcCtl.initDone, 1);
    EXPECT_EQ(ISP_Destroy(cam1), 0);
    EXPECT_EQ(Live_Allocations(), before);
    EXPECT_EQ(Internal_Buffers(), 0u);
    EXPECT_EQ(g_ifbcCtl.initDone, 0);
    EXPECT_EQ(Sim_Mem_Lookup(SIM_MEM_SPACE_ISP, slot1, 55456, &span) == 0, false);
}

TEST_F(Ifbc, DestroyKeepsDolAllOfflineInSingleCameraMode)
{
    Board();
    ISP_IFBC20_Set_Dol_All_Offline(1);
    frame_init_data_t *init = Cam(0);
    ASSERT_NE(Up_Mode(init, {}), nullptr);
    EXPECT_EQ(ISP_Destroy(init), 0);
    EXPECT_EQ(ISP_IFBC20_Dol_All_Offline(), 1u);
    // A block whose Initial never ran: only its entry goes.
    bare_ctx b;
    ASSERT_EQ(ISP_IFBC20_Create(&b.ctx, &pipelineMaster[4]), 0);
    EXPECT_EQ(ISP_IFBC20_Destroy(&b.ctx), 0);
    EXPECT_EQ(b.ctx.modules[ISP_MOD_IFBC], nullptr);
}

TEST_F(Ifbc, CameraWithoutPlRecordIsRefusedItsSlot)
{
    Board();
    isp_node_t *node = Up_Mode(Cam(0), {});
    ASSERT_NE(node, nullptr);
    const size_t errors = Count_Of(Log_Text(), "Error! res = -22");
    node->ctx.pPlBuf = nullptr;  // as for cameras 4 to 15
    EXPECT_EQ(ISP_IFBC20_Initial(&node->ctx), 0);
    EXPECT_EQ(Count_Of(Log_Text(), "Error! res = -22"), errors + 1);
}

TEST_F(Ifbc, DumpingPrintsTheRangeOnlyForItsBit)
{
    Board();
    isp_node_t *node = Up_Mode(Cam(0), {});
    ASSERT_NE(node, nullptr);
    const size_t lines = Count_Of(Log_Text(), "\r\n");
    EXPECT_EQ(ISP_IFBC20_Dumping(&node->ctx, 1ull << 24), 0);
    EXPECT_EQ(Count_Of(Log_Text(), "\r\n"), lines);
    EXPECT_EQ(ISP_IFBC20_Dumping(&node->ctx, 1ull << 25), 0);
    EXPECT_EQ(Count_Of(Log_Text(), "\r\n"), lines + 288u);
    EXPECT_TRUE(Logged("83c007fc    "));
}

TEST_F(Ifbc, DirectRoutinesWriteAtOnce)
{
    Board();
    isp_node_t *node = Up_Mode(Cam(0), {});
    ASSERT_NE(node, nullptr);
    isp_ctx_t *ctx = &node->ctx;
    const ifbc_ch_cfg_t cfg = {0x40001000, 7680, 0x7E9000, 99, 1, 0x27, 0, 1, 3, 1};
    EXPECT_EQ(ISP_IFBC20_Configure(ctx, 13, &cfg), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(13, IFBC_W_START)), 0x40001000u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(13, IFBC_W_STRIDE)), 7680u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(13, IFBC_W_OFFSET)), 0x7E9000u);
    const u32 ctrl = Sim_Isp_Test_Reg(Ifbc_Reg(13, IFBC_W_CTRL));
    EXPECT_EQ(ctrl & 0x2FFFFu, (1u << 17) | (3u << 8) | 0x07u | (1u << 6) | (1u << 7));
    EXPECT_EQ(ISP_IFBC20_Dump_Enable(ctx, 13, 1), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(13, IFBC_W_CTRL)) & IFBC_CTRL_DUMP_EN, IFBC_CTRL_DUMP_EN);
    EXPECT_EQ(ISP_IFBC20_Reset(ctx, 13), 0);
    // The reset bit reaches the hardware, which clears it itself.
    std::vector<sim_isp_cmd_entry_t> all;
    for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Journal()) all.insert(all.end(), r.entries.begin(), r.entries.end());
    u32 written = 0;
    ASSERT_TRUE(Last_Write(all, Ifbc_Reg(13, IFBC_W_CTRL), &written));
    EXPECT_EQ(written & (IFBC_CTRL_RESET | IFBC_CTRL_DUMP_EN), IFBC_CTRL_RESET | IFBC_CTRL_DUMP_EN);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(13, IFBC_W_CTRL)) & (IFBC_CTRL_RESET | IFBC_CTRL_DUMP_EN), IFBC_CTRL_DUMP_EN);
    EXPECT_EQ(ISP_IFBC20_Configure_Header_Info(ctx, 16, 0x40002000, 512), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(16, IFBC_W_HEADER)), 0x40002000u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(16, IFBC_W_HEADER_SIZE)), 512u);
    EXPECT_EQ(ISP_IFBC20_Reset(ctx, 24), -22);
    bare_ctx b;
    EXPECT_EQ(ISP_IFBC20_Dump_Enable(&b.ctx, 13, 1), -22);
}

// Output dumps and the parameter events on the board without streaming: what each request programs,
// the busy rule by group, the saves by group, and the refusals that leave nothing behind.
class IfbcDump : public Ifbc {
protected:
    void TearDown() override
    {
        isp_shared_info_t &g = g_ispGlobalSharedInfo;
        g.vout0BufPending = g.vout3BufPending = g.ifbcBufPending = 0;
        g.simultaneousDumpEn = 0;
        Ifbc::TearDown();
    }
    // A camera whose outputs take a display of w x h.
    isp_ctx_t *Camera(u32 w, u32 h, u8 contexts = 1)
    {
        Board();
        isp_node_t *node = Up_Mode(Cam(0, contexts), {});
        if (node == nullptr) return nullptr;
        node->ctx.share->displayWidth = static_cast<u16>(w);
        node->ctx.share->displayHeight = static_cast<u16>(h);
        return &node->ctx;
    }
    static s32 Evt(isp_ctx_t *ctx, u32 id, u32 data, u32 dirt = META_EVT_DIRT_WRITE, u32 *pOut = nullptr)
    {
        node_event_t e{META_EVT_STATUS_PENDING, 0, id, dirt, data, 0, nullptr, 0, 0};
        std::optional<sol_ticks> frames;
        if (id == 0x30001) frames.emplace(ctx->camId);  // a save waits for a start of frame
        const s32 r = ISP_IFBC20_Handle_Evt(ctx, &e);
        if (pOut != nullptr) *pOut = e.data;
        return r;
    }
    static u32 Hw(u32 addr) { return Sim_Isp_Test_Reg(addr); }
    static u32 Hw_Ch(u32 ch, u32 w) { return Hw(Ifbc_Reg(ch, w)); }
    static const sim_mem_alloc_info_t *Buffer(const char *name)
    {
        static std::vector<sim_mem_alloc_info_t> all;
        all = Sim_Test_Mem_Allocations();
        return Allocation_Named(all, name);
    }
    static std::string Name(const char *fmt, u32 count)
    {
        char b[32];
        snprintf(b, sizeof b, fmt, count);
        return b;
    }
};

TEST_F(IfbcDump, ParameterEventTable)
{
    isp_ctx_t *ctx = Camera(1920, 1080, 2);
    ASSERT_NE(ctx, nullptr);
    struct row {
        u32 id, dirt, in;
        s32 ret;
        u32 out;
    } rows[] = {
        {0x31A02, META_EVT_DIRT_WRITE, 5, RET_NOTHING_TO_DO, 0xFFFFFFF},
        {0x31A1B, META_EVT_DIRT_READ, 5, RET_NOTHING_TO_DO, 0xFFFFFFF},
        {0x31A1D, META_EVT_DIRT_WRITE, 5, 0, 5},  // outside the block's range: untouched
        {0x30001, META_EVT_DIRT_READ, 5, 0, 5},
        {0x30003, META_EVT_DIRT_READ, 0x10000, 0, 0x10000},
        {0x30001, META_EVT_DIRT_WRITE, 9, 0, 9},  // nothing pending: nothing saved
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.id));
        u32 out = 0;
        EXPECT_EQ(Evt(ctx, r.id, r.in, r.dirt, &out), r.ret);
        EXPECT_EQ(out, r.out);
    }
    EXPECT_EQ(Evt(ctx, 0x31A01, 2), 0);
    EXPECT_EQ(ISP_IFBC20_Dol_All_Offline(), 0u);
    EXPECT_TRUE(Logged("Next time switch to DOL will enter all online+offline mode!!"));
    EXPECT_EQ(Evt(ctx, 0x31A01, 1), 0);
    u32 out = 0;
    EXPECT_EQ(Evt(ctx, 0x31A01, 0, META_EVT_DIRT_READ, &out), 0);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(Evt(ctx, 0x31A1C, 0x101), 0);
    EXPECT_EQ(g_ispGlobalSharedInfo.simultaneousDumpEn, 1u);
    // RGB24's read answers from the hardware word and keeps it in the image.
    ISP_Write_Register(Ifbc_Reg(13, IFBC_W_CTRL), (7u << 8) | 7u);
    EXPECT_EQ(Evt(ctx, 0x31A08, 0, META_EVT_DIRT_READ, &out), 0);
    EXPECT_EQ(out, 7u);
    EXPECT_EQ(Wrap(13), 7u);
    // The NR read gives the chosen channel's ring less one (two contexts: 1).
    EXPECT_EQ(Evt(ctx, 0x31A0B, 7), 0);
    EXPECT_TRUE(Logged("RTNR IIR Info Dump Mode!"));
    EXPECT_EQ(Evt(ctx, 0x31A0C, 0, META_EVT_DIRT_READ, &out), 0);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(ISP_IFBC20_Handle_Evt(nullptr, nullptr), -22);
}

// A YUV and an RGB dump run together, each in its own buffer; each save writes its own kind's
// files and clears its own flag; a third request is then accepted.
TEST_F(IfbcDump, RgbAndYuvDumpsRunTogetherAndSaveByGroup)
{
    isp_ctx_t *ctx = Camera(1920, 1080);
    ASSERT_NE(ctx, nullptr);
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    const u32 yuvCnt = ISP_IFBC20_Dump_Count(4), rgbCnt = ISP_IFBC20_Dump_Count(0);
    ASSERT_EQ(Evt(ctx, 0x31A03, 2), 0);
    const sim_mem_alloc_info_t *yuv = Buffer("VOUT3");
    ASSERT_NE(yuv, nullptr);
    const u32 yuvPhys = yuv->phys;
    EXPECT_EQ(yuv->size, 6220800u);
    EXPECT_EQ(Hw_Ch(16, IFBC_W_START), yuvPhys);
    EXPECT_EQ(Hw_Ch(16, IFBC_W_STRIDE), 1920u);
    EXPECT_EQ(Hw_Ch(16, IFBC_W_OFFSET), 2073600u);
    EXPECT_EQ(Hw_Ch(17, IFBC_W_START), yuvPhys + 4147200u);
    EXPECT_EQ(Hw_Ch(17, IFBC_W_OFFSET), 1036800u);
    for (u32 ch : {16u, 17u}) {
        SCOPED_TRACE(ch);
        const u32 c = Hw_Ch(ch, IFBC_W_CTRL);
        EXPECT_EQ(c & 0x1Fu, 1u);
        EXPECT_EQ((c >> 8) & 0xFFu, 1u);
        EXPECT_EQ(c & (IFBC_CTRL_DUMP_EN | IFBC_CTRL_BIT17), IFBC_CTRL_DUMP_EN | IFBC_CTRL_BIT17);
    }
    EXPECT_EQ(Hw(0x83C00064) & (1u << 16), 0u);
    EXPECT_EQ((Hw(0x83C00040) >> 6) & 0xFu, 9u);
    EXPECT_EQ((Hw(0x83C02174) >> 4) & 3u, 1u);
    EXPECT_EQ(Hw(0x83C00038) & ((0xFu << 12) | (1u << 21)), 1u << 21);
    EXPECT_EQ(g.vout3BufPending, 1u);
    // A second YUV request, and a YUV read, while it runs: busy, nothing changed.
    const size_t busy = Count_Of(Log_Text(), "Waring! dump function is busy.");
    EXPECT_EQ(Evt(ctx, 0x31A05, 4), 0);
    u32 out = 0;
    EXPECT_EQ(Evt(ctx, 0x31A03, 77, META_EVT_DIRT_READ, &out), 0);
    EXPECT_EQ(out, 77u);
    EXPECT_EQ(Count_Of(Log_Text(), "Waring! dump function is busy."), busy + 2);
    EXPECT_EQ(g_ifbcCtl.voutDumpType[0], 4u);
    // RGB888 with 0 dumps one frame of 4 bytes a pixel in its own buffer.
    ASSERT_EQ(Evt(ctx, 0x31A09, 0), 0);
    EXPECT_TRUE(Logged("Warning ! dump number is zero."));
    const sim_mem_alloc_info_t *rgb = Buffer("VOUT0");
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->size, 8294400u);
    EXPECT_EQ(Hw_Ch(13, IFBC_W_START), rgb->phys);
    EXPECT_EQ(Hw_Ch(13, IFBC_W_STRIDE), 7680u);
    EXPECT_EQ(Hw_Ch(13, IFBC_W_CTRL) & 0x3FF5Fu, IFBC_CTRL_BIT17 | IFBC_CTRL_DUMP_EN | (1u << 6) | 7u);
    EXPECT_EQ(Hw(0x83C00064) & (1u << 13), 0u);
    EXPECT_EQ(g.vout0BufPending, 1u);
    // The stop replaces the luma and chroma control words by a reset alone; the image keeps them.
    EXPECT_EQ(Evt(ctx, 0x30003, 0x10000), 0);
    EXPECT_EQ(Hw_Ch(16, IFBC_W_CTRL) & 0x3FFFFu, 0u);
    EXPECT_EQ(Hw_Ch(17, IFBC_W_CTRL) & 0x3FFFFu, 0u);
    EXPECT_EQ(Enabled(16), 1u);
    // The YUV save: its file, its flag, its buffer; the RGB dump untouched.
    EXPECT_EQ(Evt(ctx, 0x30001, 3), 0);
    const std::string yuvName = Name("Y4200A%02u.yuv", yuvCnt);
    EXPECT_EQ(Read_File(yuvName).size(), 6220800u);
    EXPECT_FALSE(Read_File(yuvName.substr(0, yuvName.size() - 3) + "AAO").empty());
    EXPECT_FALSE(Read_File(yuvName.substr(0, yuvName.size() - 3) + "REG").empty());
    EXPECT_EQ(g.vout3BufPending, 0u);
    EXPECT_EQ(g.vout0BufPending, 1u);
    EXPECT_EQ(Buffer("VOUT3"), nullptr);
    EXPECT_NE(Buffer("VOUT0"), nullptr);
    EXPECT_EQ(Hw(0x83C00064) & ((1u << 16) | (1u << 13)), 1u << 16);
    EXPECT_EQ((Hw(0x83C00040) >> 6) & 0xFu, 0u);
    EXPECT_EQ((Hw(0x83C02174) >> 4) & 3u, 0u);
    // The RGB save.
    EXPECT_EQ(Evt(ctx, 0x30001, 0), 0);
    EXPECT_EQ(Read_File(Name("R8880A%02u.rgb", rgbCnt)).size(), 8294400u);
    EXPECT_EQ(g.vout0BufPending, 0u);
    EXPECT_EQ(Buffer("VOUT0"), nullptr);
    EXPECT_NE(Hw(0x83C00064) & (1u << 13), 0u);
    EXPECT_EQ(ISP_IFBC20_Dump_Count(4), yuvCnt + 1);
    EXPECT_EQ(ISP_IFBC20_Dump_Count(0), rgbCnt + 1);
    // Nothing pending: a further save does nothing; a third request is taken.
    EXPECT_EQ(Evt(ctx, 0x30001, 3), 0);
    EXPECT_EQ(ISP_IFBC20_Dump_Count(4), yuvCnt + 1);
    EXPECT_EQ(Evt(ctx, 0x31A04, 1), 0);
    EXPECT_EQ(g.vout3BufPending, 1u);
    EXPECT_EQ((Hw(0x83C02174) >> 4) & 3u, 2u);
    EXPECT_EQ(Hw_Ch(17, IFBC_W_OFFSET), 2073600u);
}

// A dump on an output that also streams: the stop leaves the stream's own word, the save gives
// the channels, the done bit's mask and the output's format fields back as the stream had them.
TEST_F(IfbcDump, ADumpOnAStreamingOutputGivesTheStreamBack)
{
    isp_ctx_t *ctx = Camera(1920, 1080);
    ASSERT_NE(ctx, nullptr);
    struct stream_case {
        const char *what;
        u32 id, save, stop;
        std::vector<u32> channels;
        u32 stride, offset, code;
    } cases[] = {{"RGB24 on 0x1C", 0x31A08, 0, 0x2000, {13}, 5760, 6220800, 7},
                 {"NV12 on 0x60", 0x31A03, 3, 0x10000, {16, 17}, 1920, 2073600, 1}};
    for (const stream_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The stream's words as the output path programs them.
        for (u32 ch : c.channels) {
            const u32 words[][2] = {{IFBC_W_START, 0x4A000000u + ch * 0x10000u},
                                    {IFBC_W_STRIDE, c.stride},
                                    {IFBC_W_OFFSET, ch == 17 ? c.offset / 2 : c.offset},
                                    {IFBC_W_CTRL, IFBC_CTRL_DUMP_EN | c.code}};
            for (const auto &w : words) {
                Ch(ch, w[0]) = w[1];
                ISP_Write_Register(Ifbc_Reg(ch, w[0]), w[1]);
            }
        }
        const u32 bit = c.stop == 0x2000 ? 1u << 13 : 1u << 16;
        ISP_Write_Register(0x83C00064, Hw(0x83C00064) & ~bit);
        // The output's format fields as the output path set them (image and hardware).
        auto set = [](u32 addr, u32 clear, u32 value) {
            Img(addr) = (Img(addr) & ~clear) | value;
            ISP_Write_Register(addr, Img(addr));
        };
        if (c.save == 3) {
            set(0x83C00040, 0xFu << 6, 9u << 6);
            set(0x83C02174, 0x32u, 1u << 4);
        } else {
            set(0x83C00040, 3u, 3u);
        }
        const u32 path = Hw(0x83C00040), conv = Hw(0x83C02174);
        ASSERT_EQ(Evt(ctx, c.id, 2), 0);
        EXPECT_EQ(Hw_Ch(c.channels[0], IFBC_W_CTRL) & IFBC_CTRL_BIT17, IFBC_CTRL_BIT17) << "the dump runs";
        EXPECT_EQ(Evt(ctx, 0x30003, c.stop), 0);
        for (u32 ch : c.channels) EXPECT_EQ(Hw_Ch(ch, IFBC_W_CTRL) & 0xFFFFFFu, IFBC_CTRL_DUMP_EN | c.code) << ch;
        EXPECT_EQ(Evt(ctx, 0x30001, c.save), 0);
        for (u32 ch : c.channels) {
            SCOPED_TRACE(ch);
            EXPECT_EQ(Hw_Ch(ch, IFBC_W_START), 0x4A000000u + ch * 0x10000u);
            EXPECT_EQ(Ch(ch, IFBC_W_START), 0x4A000000u + ch * 0x10000u);
            EXPECT_EQ(Hw_Ch(ch, IFBC_W_STRIDE), c.stride);
            EXPECT_EQ(Hw_Ch(ch, IFBC_W_CTRL) & 0xFFFFFFu, IFBC_CTRL_DUMP_EN | c.code);
            EXPECT_EQ(Ch(ch, IFBC_W_CTRL), IFBC_CTRL_DUMP_EN | c.code);
        }
        EXPECT_EQ(Hw(0x83C00064) & bit, 0u) << "the stream's done bit stays unmasked";
        EXPECT_EQ(Hw(0x83C00040), path);
        EXPECT_EQ(Hw(0x83C02174), conv);
        EXPECT_EQ(g_ispGlobalSharedInfo.vout0BufPending + g_ispGlobalSharedInfo.vout3BufPending, 0);
    }
}

// 300 frames at 320 x 240: the wrap number holds 256 and the save writes 256 frames.
TEST_F(IfbcDump, FrameCountIsLimitedToTheWrapNumber)
{
    isp_ctx_t *ctx = Camera(320, 240);
    ASSERT_NE(ctx, nullptr);
    const u32 cnt = ISP_IFBC20_Dump_Count(3);
    u32 out = 0;
    EXPECT_EQ(Evt(ctx, 0x31A08, 300, META_EVT_DIRT_WRITE, &out), 0);
    EXPECT_EQ(out, 256u);
    EXPECT_TRUE(Logged("The para (300) is limited to [1, 256]."));
    EXPECT_EQ((Hw_Ch(13, IFBC_W_CTRL) >> 8) & 0xFFu, 255u);
    const u32 frame = 320u * 3u * 240u;
    ASSERT_NE(Buffer("VOUT0"), nullptr);
    EXPECT_EQ(Buffer("VOUT0")->size, 256u * frame);
    EXPECT_EQ(Evt(ctx, 0x30001, 0), 0);
    EXPECT_EQ(Read_File(Name("R240A%02u.rgb", cnt)).size(), 256u * frame);
}

// Requests that dump nothing leave nothing programmed, pending or allocated.
TEST_F(IfbcDump, RefusedRequestsLeaveNothingBehind)
{
    isp_ctx_t *ctx = Camera(1920, 1080);
    ASSERT_NE(ctx, nullptr);
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    const size_t live = Live_Allocations();
    const u32 mask = Hw(0x83C00064);
    // RGB24 with 0: the warning only.
    EXPECT_EQ(Evt(ctx, 0x31A08, 0), 0);
    EXPECT_TRUE(Logged("Warning ! dump number is zero."));
    // A dump buffer that cannot be allocated: the channel stays off, no flag.
    ASSERT_EQ(Sim_Test_Fail_Ioctl(ISP_MEM_IOC_CMA_ALLOC, 1, ENOMEM), 0);
    EXPECT_NE(Evt(ctx, 0x31A08, 2), 0);
    ASSERT_EQ(Sim_Test_Fail_Ioctl(ISP_MEM_IOC_CMA_ALLOC, 1, ENOMEM), 0);
    EXPECT_NE(Evt(ctx, 0x31A03, 2), 0);
    EXPECT_EQ(Hw_Ch(13, IFBC_W_CTRL) & IFBC_CTRL_DUMP_EN, 0u);
    EXPECT_EQ(Hw_Ch(16, IFBC_W_CTRL) & IFBC_CTRL_DUMP_EN, 0u);
    // An NR type without a buffer is stored, but its dump unmasks nothing and leaves nothing pending.
    EXPECT_EQ(Evt(ctx, 0x31A0B, 6), 0);
    EXPECT_TRUE(Logged("Not Support Dump mode!!"));
    u32 out = 0;
    EXPECT_EQ(Evt(ctx, 0x31A0B, 0, META_EVT_DIRT_READ, &out), 0);
    EXPECT_EQ(out, 6u);
    EXPECT_EQ(Evt(ctx, 0x31A0C, 1), 0);
    EXPECT_TRUE(Logged("The NR info type is not supported"));
    EXPECT_EQ(g.vout0BufPending + g.vout3BufPending + g.ifbcBufPending, 0);
    EXPECT_EQ(Live_Allocations(), live);
    EXPECT_EQ(Hw(0x83C00064), mask);
}

// The YUV chroma ring starts at the next 128 bytes after the luma ring: the buffer holds it.
TEST_F(IfbcDump, ChromaRingFitsItsBuffer)
{
    isp_ctx_t *ctx = Camera(1300, 722);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(Evt(ctx, 0x31A03, 1), 0);
    const sim_mem_alloc_info_t *b = Buffer("VOUT3");
    ASSERT_NE(b, nullptr);
    const u32 Y = 1312u * 722u;  // 947,264: not a multiple of 128
    EXPECT_EQ(Hw_Ch(17, IFBC_W_START), b->phys + 947328u);
    EXPECT_GE(static_cast<u64>(b->phys) + b->size, static_cast<u64>(Hw_Ch(17, IFBC_W_START)) + Y / 2);
}

// An NR dump: the channel's done bit unmasked until the save, which finds VIN's DMA held idle and
// writes the channel's ring.
TEST_F(IfbcDump, NrDumpSavesTheChannelsRing)
{
    isp_ctx_t *ctx = Camera(1920, 1080);
    ASSERT_NE(ctx, nullptr);
    isp_shared_info_t &g = g_ispGlobalSharedInfo;
    const u32 cnt = ISP_IFBC20_Nr_Dump_Count(4);
    EXPECT_EQ(Evt(ctx, 0x31A0B, 4), 0);
    EXPECT_EQ(Evt(ctx, 0x31A0C, 0), 0);
    EXPECT_EQ(g.ifbcBufPending, 1u);
    EXPECT_EQ(Hw(0x83C00064) & (1u << 4), 0u);
    EXPECT_EQ(Evt(ctx, 0x31A0C, 1), 0);
    EXPECT_TRUE(Logged("Waring! dump function is busy."));
    EXPECT_EQ(Evt(ctx, 0x30001, 9), 0);
    EXPECT_EQ(g.ifbcBufPending, 0u);
    EXPECT_NE(Hw(0x83C00064) & (1u << 4), 0u);
    EXPECT_TRUE(Logged("idma dump status idle delay_ms = 0 "));
    EXPECT_EQ(Read_File(Name("MVDMV%02u.raw", cnt)).size(), 17280u);
    EXPECT_EQ(Hw(0x83C00AE0) & (1u << 7), 0u);
}

}  // namespace

namespace {

u64 Now_Ns(void)
{
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// When the board executed the first and the last write to a channel's words since the journal was
// cleared.
void Channel_Write_Times(std::initializer_list<u32> channels, u64 *pFirst, u64 *pLast)
{
    *pFirst = *pLast = 0;
    for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Journal())
        for (const sim_isp_cmd_entry_t &e : r.entries)
            for (u32 ch : channels)
                if (e.regAddr >= Ifbc_Reg(ch, 0) && e.regAddr < Ifbc_Reg(ch, IFBC_CH_WORDS)) {
                    if (*pFirst == 0) *pFirst = r.timeNs;
                    *pLast = r.timeNs;
                }
}

}  // namespace

// A done of the dump's output counts as the ring's only once the ring is programmed: one queued
// while the start was still writing the channel's words is a done of the stream the output carried
// until then, or the end of a pass the channel wrote before its reset (which the reset then lets
// the ring overwrite); either would stop the ring and save a slot that is not the dump's. The
// interrupt thread may take such an event at any time later: the events are given here with the
// stamps the kernel would have put on them.
TEST_F(IfbcDump, OnlyADoneQueuedAfterTheRingIsProgrammedEndsIt)
{
    isp_ctx_t *ctx = Camera(320, 240);
    ASSERT_NE(ctx, nullptr);
    struct row {
        const char *what;
        u32 id, frames, status, save;
        std::initializer_list<u32> channels;
        bool acceptedLater;  // a done queued after the start returned
    } rows[] = {
        {"RGB24, one frame", 0x31A08u, 1, 0x2000u, 0, {13u}, true},
        {"YUV 4:2:0, one frame", 0x31A03u, 1, 0x10000u, 3, {16u, 17u}, true},
        {"YUV 4:2:2, one frame", 0x31A04u, 1, 0x10000u, 3, {16u, 17u}, true},
        // A longer ring ends at its last slot, which this board (no frames) never writes.
        {"RGB24, three frames", 0x31A08u, 3, 0x2000u, 0, {13u}, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        Sim_Isp_Test_Journal_Clear();
        const u64 before = Now_Ns();
        ASSERT_EQ(Evt(ctx, r.id, r.frames), 0);
        const u64 after = Now_Ns();
        u64 first = 0, last = 0;
        Channel_Write_Times(r.channels, &first, &last);
        ASSERT_GT(first, before);
        ASSERT_GE(last, first);
        // The ring starts at slot 0 with the last of them: the reset (carried by later writes).
        EXPECT_NE(Hw_Ch(*r.channels.begin(), IFBC_W_CTRL) & IFBC_CTRL_DUMP_EN, 0u);
        EXPECT_FALSE(ISP_IFBC20_Vout_Dump_Done(r.status, before + 1)) << "queued as the start began";
        EXPECT_FALSE(ISP_IFBC20_Vout_Dump_Done(r.status, first - 1)) << "queued before the first ring write";
        EXPECT_FALSE(ISP_IFBC20_Vout_Dump_Done(r.status, last - 1)) << "queued before the last ring write";
        EXPECT_EQ(ISP_IFBC20_Vout_Dump_Done(r.status, after + 1), r.acceptedLater);
        EXPECT_EQ(Evt(ctx, 0x30001, r.save), 0);
        EXPECT_FALSE(ISP_IFBC20_Vout_Dump_Done(r.status, Now_Ns())) << "saved: no dump to end";
    }
}

// The stop a ring's done asks for runs later on another thread. Arriving after its dump was saved
// and a new one started, it must not switch the new ring off: that dump would never end (nothing
// times a dump out). A stop due for the running dump still stops it.
TEST_F(IfbcDump, AStopArrivingAfterItsDumpWasSavedLeavesTheNextRingAlone)
{
    isp_ctx_t *ctx = Camera(320, 240);
    ASSERT_NE(ctx, nullptr);
    struct row {
        const char *what;
        u32 id, status, save, channel;
    } rows[] = {{"RGB24", 0x31A08u, 0x2000u, 0, 13u}, {"YUV 4:2:0", 0x31A03u, 0x10000u, 3, 16u}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(Evt(ctx, r.id, 1), 0);
        ASSERT_TRUE(ISP_IFBC20_Vout_Dump_Done(r.status, Now_Ns() + 1));
        ISP_IFBC20_Vout_Stop_Posted(r.status);     // as the interrupt thread sends it
        ASSERT_EQ(Evt(ctx, 0x30001, r.save), 0);  // saved before its stop came
        ASSERT_EQ(Evt(ctx, r.id, 1), 0);
        const u32 running = Hw_Ch(r.channel, IFBC_W_CTRL);
        ASSERT_NE(running & IFBC_CTRL_DUMP_EN, 0u);
        EXPECT_EQ(Evt(ctx, 0x30003, r.status), 0);  // the first dump's stop, late
        EXPECT_EQ(Hw_Ch(r.channel, IFBC_W_CTRL), running) << "the new ring still runs";
        EXPECT_TRUE(Logged("comes after its dump was saved: ignored"));
        // The new dump's own done and stop end it.
        ASSERT_TRUE(ISP_IFBC20_Vout_Dump_Done(r.status, Now_Ns() + 1));
        ISP_IFBC20_Vout_Stop_Posted(r.status);
        EXPECT_EQ(Evt(ctx, 0x30003, r.status), 0);
        EXPECT_EQ(Hw_Ch(r.channel, IFBC_W_CTRL) & IFBC_CTRL_DUMP_EN, 0u);
        EXPECT_EQ(Evt(ctx, 0x30001, r.save), 0);
    }
}
