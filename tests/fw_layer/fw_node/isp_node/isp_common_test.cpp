// Block common routines against real command pools and the simulated board: batches in the bus's
// wire layout, the DMA read refusals, submits, the mode bits, sign extension and the snapshot
// files; and the front-end skeleton helper on a register range of the board.
#include <unistd.h>

#include <cstdio>

#include "isp/sim_isp_test.h"
#include "isp_fe_skeleton.h"
#include "isp_node_test_support.h"

namespace {

// Fixture with one hand-built node on camera 0, whose context the tests pass to the common
// routines. Commands go from a pool made by Pool into its current buffer, which a test either
// inspects directly or submits to the simulated board. Reads land in the shared register image
// that Image returns. Pools belong to the fixture through m_pools unless a test hands them on.
class IspCommon : public IspNodeTest {
protected:
    void SetUp() override
    {
        IspNodeTest::SetUp();
        Board();
        m_init = Init(0);
        hw_pipe_t pipe = {};
        ASSERT_EQ(ISP_Get_HW_Pipe(&pipe, 0, 1, 0, 0), 0);
        m_node = Manual_Node(m_init, pipe);
        m_ctx = &m_node->ctx;
    }
    void TearDown() override
    {
        // The pools were created on the command register of m_init, so they are destroyed before
        // the base class takes its environment down.
        for (cmd_pool_t *&p : m_pools) Cmd_Pool_Destroy(&p);
        IspNodeTest::TearDown();
    }
    // Makes a pool of two buffers for camera 0 and records it for TearDown. The check is an EXPECT
    // because a gtest ASSERT cannot be used in a function that returns a value.
    cmd_pool_t *Pool(u32 bus, u32 mode, u32 capacity, const char *name = "TestPool")
    {
        cmd_pool_config_t cfg = {};
        cfg.camId = 0;
        cfg.dev = CMD_DEV_ISP;
        cfg.bus = bus;
        cfg.applyMode = mode;
        cfg.maxCmdCnt = capacity;
        cfg.bufNum = 2;
        snprintf(cfg.name, sizeof cfg.name, "%s", name);
        cmd_pool_t *p = Cmd_Pool_Create(m_init->pCmdr, &cfg);
        EXPECT_NE(p, nullptr);
        m_pools.push_back(p);
        return p;
    }
    isp_reg_image_t *Image() { return &g_ispGlobalSharedInfo.regImage[0]; }

    frame_init_data_t *m_init = nullptr;
    isp_node_t *m_node = nullptr;
    isp_ctx_t *m_ctx = nullptr;
    std::vector<cmd_pool_t *> m_pools;
};

TEST_F(IspCommon, DmaWriteBatchCarriesOffsetCountAndSramControl)
{
    // The three values are placed in the register image, and that same image memory is the source
    // of the batch below.
    u32 *words = Isp_Reg_Word(Image(), 0x83C00FF0u);
    words[0] = 0xA;
    words[1] = 0xB;
    words[2] = 0xC;
    struct Case {
        u32 bus;
        u32 ctrl;
    } cases[] = {{CMD_BUS_REG_DMA_LAST, 0}, {CMD_BUS_REG_DMA, 0}, {CMD_BUS_SRAM_DMA_LAST, 0xFF08}, {CMD_BUS_SRAM_DMA, 0xFF08}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bus);
        cmd_pool_t *pool = Pool(c.bus, CMD_APPLY_AT_SOL, 16);
        // Apply frame 7 with a delay of 1 gives effect frame 8, and the three words count as three
        // commands.
        ASSERT_EQ(ISP_Append_Batch_Cmd(pool, 7, 1, 3, ISP_CMD_WRITE, 0x83C00FF0u, words, 0), 0);
        cmd_buf_t *buf = pool->pCurCmdBuf.load();
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(buf->applyFrameNum, 7u);
        EXPECT_EQ(buf->effectFrameNum, 8u);
        EXPECT_EQ(buf->cmdCnt, 3u);
        const cmd_setting_t *set = Cmd_Buf_Dma_Setting(buf);
        EXPECT_EQ(set->setting[CMD_DMA_SET_ADDR].regAddr, 0x83C02338u);
        EXPECT_EQ(set->setting[CMD_DMA_SET_LEN].regAddr, 0x83C02318u);
        EXPECT_EQ(set->setting[CMD_DMA_SET_LEN].value, 3u);
        EXPECT_EQ(set->setting[CMD_DMA_SET_CTRL].regAddr, 0x83C0231Cu);
        EXPECT_EQ(set->setting[CMD_DMA_SET_CTRL].value, c.ctrl);
        // A register DMA word pairs a value with an offset from 0x83C00000, so the third word goes
        // to 0xFF0 + 2 * 4 = 0xFF8. An SRAM DMA buffer holds the bare values one after another.
        if (Cmd_Bus_Is_Reg_Dma(c.bus)) {
            const cmd_dma_reg_word_t *w = Cmd_Buf_Dma_Words<cmd_dma_reg_word_t>(buf);
            EXPECT_EQ(w[0].regAddr, 0xFF0u);
            EXPECT_EQ(w[0].value, 0xAu);
            EXPECT_EQ(w[2].regAddr, 0xFF8u);
            EXPECT_EQ(w[2].value, 0xCu);
        } else {
            const u32 *w = Cmd_Buf_Dma_Words<u32>(buf);
            EXPECT_EQ(w[0], 0xAu);
            EXPECT_EQ(w[2], 0xCu);
        }
    }
}

// Plain writes take effect after the delay, 10 + 2 = 12, while reads and waiting writes count for
// the apply frame 10 itself.
TEST_F(IspCommon, EffectFrameByAccessType)
{
    u32 word = 5;
    cmd_pool_t *pool = Pool(CMD_BUS_AHB, CMD_APPLY_AT_SOL, 8);
    struct Case {
        u32 access, effect;
    } cases[] = {{ISP_CMD_WRITE, 12}, {ISP_CMD_READ, 10}, {ISP_CMD_WRITE_WAIT, 10}, {ISP_CMD_WRITE_ALT, 12}};
    // All four commands join the same buffer, and its effect frame follows the latest append
    // instead of keeping the highest: 12, 10, 10, 12.
    for (const Case &c : cases) {
        ASSERT_EQ(ISP_Append_Cmd(pool, 10, 2, c.access, 0x83C00010u, &word, 1000000), 0);
        EXPECT_EQ(pool->pCurCmdBuf.load()->effectFrameNum, c.effect) << c.access;
    }
    // AHB entries keep the full register address, unlike the offsets in register DMA words, and
    // carry the delay unchanged.
    const cmd_ahb_setting_t *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(pool->pCurCmdBuf.load());
    EXPECT_EQ(e[0].regAddr, 0x83C00010u);
    EXPECT_EQ(e[0].value, 5u);
    EXPECT_EQ(e[0].delay, 1000000u);
    EXPECT_EQ(e[1].access, (u32)ISP_CMD_READ);
}

TEST_F(IspCommon, ReadsOnDmaPoolsAreRefusedWithTheirTexts)
{
    u32 word = 0;
    cmd_pool_t *reg = Pool(CMD_BUS_REG_DMA_LAST, CMD_APPLY_AT_SOL, 8);
    cmd_pool_t *sram = Pool(CMD_BUS_SRAM_DMA_LAST, CMD_APPLY_AT_SOL, 8);
    cmd_pool_t *ahb = Pool(CMD_BUS_AHB, CMD_APPLY_NOW, 8);
    EXPECT_EQ(ISP_Append_Cmd(reg, 0, 1, ISP_CMD_READ, 0x83C00000u, &word, 0), -22);
    EXPECT_TRUE(Logged("Error! Unsupport read cmd for DMA REG"));
    EXPECT_EQ(ISP_Append_Cmd(sram, 0, 1, ISP_CMD_READ, 0x83C00000u, &word, 0), -22);
    EXPECT_TRUE(Logged("Error! Unsupport read cmd for XDMA SRAM"));
    EXPECT_EQ(ISP_Append_Batch_Cmd(sram, 0, 1, 1, ISP_CMD_READ, 0x83C00000u, &word, 0), -22);
    // The newline in the pattern tells the batch text apart from the single-command text, which
    // goes on with "REG" after "DMA".
    EXPECT_EQ(Count_Of(Log_Text(), "Error! Unsupport read cmd for DMA\n"), 1u);
    // The refusal comes before a buffer is taken, so neither pool has a current one.
    EXPECT_EQ(reg->pCurCmdBuf.load(), nullptr);
    EXPECT_EQ(sram->pCurCmdBuf.load(), nullptr);
    EXPECT_EQ(ISP_Append_Cmd(ahb, 0, 1, ISP_CMD_READ, 0x83C00000u, &word, 0), 0);
    // Missing pool or data.
    EXPECT_EQ(ISP_Append_Cmd(nullptr, 0, 1, ISP_CMD_WRITE, 0x83C00000u, &word, 0), -22);
    EXPECT_EQ(ISP_Append_Batch_Cmd(ahb, 0, 1, 1, ISP_CMD_WRITE, 0x83C00000u, nullptr, 0), -22);
    // A bus without register commands.
    cmd_pool_t *i2c = Pool(CMD_BUS_I2C, CMD_APPLY_NOW, 8);
    EXPECT_EQ(ISP_Append_Batch_Cmd(i2c, 0, 1, 1, ISP_CMD_WRITE, 0x83C00000u, &word, 0), -22);
}

TEST_F(IspCommon, SubmitMarksTheLastDmaAndSkipsBuffersNotFilling)
{
    u32 words[2] = {1, 2};
    cmd_pool_t *reg = Pool(CMD_BUS_REG_DMA_LAST, CMD_APPLY_AT_SOL, 8);
    ASSERT_EQ(ISP_Append_Batch_Cmd(reg, 3, 1, 2, ISP_CMD_WRITE, 0x83C00100u, words, 0), 0);
    cmd_buf_t *buf = reg->pCurCmdBuf.load();
    buf->status = CMD_BUF_SUBMITTED;  // as a buffer already handed on
    EXPECT_EQ(ISP_Submit_Batch_Cmd(reg, CMD_TYPE_PER_FRAME, 3), RET_NOTHING_TO_DO);
    // The submit returned nothing to do, yet the last-DMA bit is set: the marking comes before the
    // status check.
    EXPECT_EQ(Cmd_Buf_Dma_Setting(buf)->setting[CMD_DMA_SET_CTRL].value & ISP_DMA_CTRL_LAST, ISP_DMA_CTRL_LAST);
    // Puts back the state the append left, before TearDown destroys the pool.
    buf->status = CMD_BUF_FILLING;
    EXPECT_EQ(ISP_Submit_Batch_Cmd(nullptr, CMD_TYPE_INIT, 0), RET_NOTHING_TO_DO);
    // On the immediate pool the buffer is applied at once and its reads come back into the image.
    cmd_pool_t *now = Pool(CMD_BUS_AHB, CMD_APPLY_NOW, 8);
    ISP_Write_Register(0x83C00204u, 0x5A5Au);
    u32 *w = Isp_Reg_Word(Image(), 0x83C00204u);
    // The append only queues the read with w as its destination; the board's value arrives there
    // with the submit, so the image word must stay in place until then.
    ASSERT_EQ(ISP_Append_Cmd(now, 0, 1, ISP_CMD_READ, 0x83C00204u, w, 0), 0);
    EXPECT_TRUE(Ret_Is_Ok(ISP_Submit_Batch_Cmd(now, CMD_TYPE_INIT, 0)));
    EXPECT_EQ(*w, 0x5A5Au);
    EXPECT_EQ(ISP_Dump_Cmd(nullptr, 0, 0), -22);
}

// A bit of -1 means the module has no such mode: setting it is accepted but changes nothing, and
// the getter answers 0.
TEST_F(IspCommon, ManualAndBypassBits)
{
    struct Case {
        u32 type;
        s32 manualBit, bypassBit;
    } cases[] = {
        {ISP_MOD_CBC, -1, -1}, {ISP_MOD_BLC, 4, 13}, {ISP_MOD_TOP, 21, -1}, {ISP_MOD_SDE, 16, 31},
        {ISP_MOD_NP, -1, -1},  {ISP_MOD_TPG, -1, 0}, {ISP_MOD_GDC, -1, 30}, {ISP_MOD_RTNR, 3, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // Both words start at 0 so that the whole bypass word can be compared. For ISP_MOD_BLC,
        // bypass bit 13 must give exactly 1 << 13 = 0x2000.
        g_ispGlobalSharedInfo.manualMode[0] = 0;
        g_ispGlobalSharedInfo.bypassMode[0] = 0;
        EXPECT_EQ(ISP_Manual_Mode_Bit(c.type), c.manualBit);
        EXPECT_EQ(ISP_Bypass_Mode_Bit(c.type), c.bypassBit);
        // Only bit 0 of the value counts, so 3 switches the bypass on.
        EXPECT_EQ(ISP_Submod_Set_Bypass_Mode(m_ctx, c.type, 3), 0);
        EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, c.type), c.bypassBit >= 0 ? 1u : 0u);
        EXPECT_EQ(g_ispGlobalSharedInfo.bypassMode[0], c.bypassBit >= 0 ? 1u << c.bypassBit : 0u);
        ISP_Submod_Set_Manual_Mode(m_ctx, c.type, 1);
        EXPECT_EQ(ISP_Submod_Get_Manual_Mode(m_ctx, c.type), c.manualBit >= 0 ? 1u : 0u);
        ISP_Submod_Set_Bypass_Mode(m_ctx, c.type, 2);  // bit 0 of the value
        EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, c.type), 0u);
    }
    // Module types without a block in the context stay 0: 43 has bits but no block.
    ISP_Submod_Set_Manual_Mode(m_ctx, 43, 1);
    EXPECT_EQ(ISP_Submod_Get_Manual_Mode(m_ctx, 43), 0u);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(nullptr, ISP_MOD_BLC), 0u);
}

// The second argument is the largest positive value of the field. Anything above it is negative
// and gets all higher bits set: 0x800 with 0x7FF becomes 0xFFFFF800, which is -2048, while 0x7FF
// itself stays as it is.
TEST(IspCommonMath, SignedValueAdjust)
{
    struct Case {
        u32 value, max, out;
    } cases[] = {{0x800, 0x7FF, 0xFFFFF800u}, {0x7FF, 0x7FF, 0x7FF}, {0, 0x7F, 0}, {0xFF, 0x7F, 0xFFFFFFFFu}};
    for (const Case &c : cases) EXPECT_EQ(ISP_HW_Signed_Value_Adjust_To_32Bits(c.value, c.max), c.out) << c.value;
}

TEST_F(IspCommon, RegisterAndStatisticsFilesOfARawSave)
{
    ISP_Write_Register(0x83C00004u, 0xCAFEu);
    ISP_Write_Register(0x83C02124u, 0x77u);
    // The name passed is that of the raw image; the extension is replaced, so the dump lands
    // beside it as VinL00.REG.
    EXPECT_EQ(ISP_Dump_All_Reg(m_ctx, "VinL00.RAW"), 0);
    const std::string reg = Read_File("VinL00.REG");
    EXPECT_EQ(reg.rfind("Address             Data\n0x83c00000        0x", 0), 0u);
    // One heading line plus 8488 / 4 = 2122 registers. The last one is at 0x83C00000 + 8484 =
    // 0x83C02124, which is why 0x83c02128 must be absent.
    EXPECT_EQ(Count_Of(reg, "\n"), 1u + 8488u / 4u);
    EXPECT_NE(reg.find("0x83c00004        0x0000cafe\n"), std::string::npos);
    EXPECT_NE(reg.find("0x83c000dc        0x00000002\n"), std::string::npos);
    EXPECT_NE(reg.find("0x83c02124        0x00000077\n"), std::string::npos);
    EXPECT_EQ(reg.find("0x83c02128"), std::string::npos);

    m_node->info.stats.gridCols = 0;  // no grid yet: pixels per block 0
    m_node->info.stats.imgWidth = 1920;
    m_node->info.stats.imgHeight = 1080;
    m_node->info.luxIndex = 321;
    EXPECT_EQ(ISP_Save_AAO(m_ctx, "VinL00.RAW"), 0);
    const std::string aao = Read_File("VinL00.AAO");
    ASSERT_EQ(aao.size(), 56564u);
    u32 header[20];
    memcpy(header, aao.data(), sizeof header);
    // The first and the last header word both hold 20, the number of 32-bit words in the header.
    EXPECT_EQ(header[0], 20u);
    EXPECT_EQ(header[19], 20u);
    EXPECT_EQ(header[1], 0u);
    EXPECT_EQ(header[2], 321u);
    EXPECT_EQ(header[12], 0u);
    m_node->info.stats.gridCols = 16;
    m_node->info.stats.gridRows = 16;
    EXPECT_EQ(ISP_Save_AAO(m_ctx, "VinL01.RAW"), 0);
    memcpy(header, Read_File("VinL01.AAO").data(), sizeof header);
    // With a 16 by 16 grid the integer division gives 1920 / 256 = 7, the fraction dropped; with
    // no columns the field was 0 instead of a division by zero.
    EXPECT_EQ(header[12], (30u * 16u * 4u) / 256u);

    // A path too short to carry an extension writes nothing.
    EXPECT_EQ(ISP_Dump_All_Reg(m_ctx, "ab"), -22);
    EXPECT_EQ(ISP_Save_AAO(m_ctx, "ab"), -22);
    EXPECT_EQ(access("REG", F_OK), -1);
    EXPECT_EQ(access("AAO", F_OK), -1);
    // An unopenable file.
    EXPECT_EQ(ISP_Save_AAO(m_ctx, "no_dir/x.RAW"), RET_NOTHING_TO_DO);
    EXPECT_TRUE(Logged("Open file no_dir/x.AAO for write failed on SDCard!"));
}

// ---- The front-end skeleton on RIR's range ----

const isp_fe_desc_t k_rirDesc = {ISP_MOD_RIR, LOG_ISP_GROUP_RIR, 29, 27, 1, {{0x83C00BC0u, 27}}};
// At namespace scope because the plain functions below receive only the context and must find the
// module and its descriptor themselves.
isp_submod_t g_rirTest;

s32 Rir_Preinitial(isp_ctx_t *ctx) { return ISP_FE_Preinitial(ctx, &g_rirTest, &k_rirDesc); }
s32 Rir_Dumping(isp_ctx_t *ctx, u64 mask) { return ISP_FE_Dumping(ctx, &g_rirTest, &k_rirDesc, mask); }

TEST_F(IspCommon, SkeletonLoadsDumpsAndWritesItsRange)
{
    // Register k holds 0x100 + k, so a value found later shows which register it came from.
    for (u32 k = 0; k < 27; ++k) ISP_Write_Register(0x83C00BC0u + 4 * k, 0x100 + k);
    g_rirTest = isp_submod_t{};
    g_rirTest.modType = ISP_MOD_RIR;
    g_rirTest.Preinitial = Rir_Preinitial;
    g_rirTest.Dumping = Rir_Dumping;
    // The node's own module is freed before the static one takes its slot; that one must be taken
    // out again before teardown.
    Mem_OS_Free(&m_ctx->modules[ISP_MOD_RIR]);
    m_ctx->modules[ISP_MOD_RIR] = &g_rirTest;

    // Queries a copy with zeroed counts, which leaves the node's own counts alone.
    isp_ctx_t ctx = *m_ctx;
    ctx.riNowCmdNum = 0;
    ctx.execCmdNum = 0;
    EXPECT_EQ(ISP_FE_Query(&ctx, &k_rirDesc), 0);
    EXPECT_EQ(ctx.riNowCmdNum, 29u);
    EXPECT_EQ(ctx.execCmdNum, 27u);

    // Preinitial and the node's submit load the hardware's values into the image.
    m_ctx->riNowPool = Pool(CMD_BUS_AHB, CMD_APPLY_NOW, 64, "ISPRiNowCmd");
    // Preinitial only queues the reads; the image is filled by the submit that follows.
    EXPECT_EQ(g_rirTest.Preinitial(m_ctx), 0);
    EXPECT_TRUE(Ret_Is_Ok(ISP_Submit_Batch_Cmd(m_ctx->riNowPool, CMD_TYPE_INIT, 0)));
    // Clearing the whole list is right only because this test has made no other pool.
    m_pools.clear();  // the node's Destroy takes the pool
    EXPECT_EQ(*Isp_Reg_Word(Image(), 0x83C00BC0u), 0x100u);
    // Index (0xC08 - 0xBC0) / 4 = 18 is the last writable register; the eight after it, up to
    // 0x83C00C28, are the read-only ones.
    EXPECT_EQ(*Isp_Reg_Word(Image(), 0x83C00C08u), 0x100u + 18u);
    // The last eight are the board's read-only statistics: none set, 0.
    EXPECT_EQ(*Isp_Reg_Word(Image(), 0x83C00C28u), 0u);
    EXPECT_TRUE(Logged("Enter"));

    // Dumping at VERB with the block's log bit and the module's dump bit only.
    struct Case {
        // The dump prints only when the block's bit is set in the log mask and the module's bit in
        // the dump mask; the second and third case each lack one of them.
        u64 ispMask;
        u64 dumpMask;
        bool printed;
    } cases[] = {
        {~0ull, Isp_Mod_Bit(ISP_MOD_RIR), true},
        {~0ull & ~(1ull << LOG_ISP_GROUP_RIR), Isp_Mod_Bit(ISP_MOD_RIR), false},
        {~0ull, Isp_Mod_Bit(ISP_MOD_DCP), false},
    };
    for (const Case &c : cases) {
        // Each case logs to its own short-lived file, so the line count covers that dump alone: 27
        // lines, one per register.
        Log_Set_Path("dump.log", "", 0);
        Log_Set_Level(0x7777777777777ul, c.ispMask, 7);
        EXPECT_EQ(g_rirTest.Dumping(m_ctx, c.dumpMask), 0);
        // Pushes cached log lines out to the file before it is read.
        Log_Sync_Cache();
        const std::string text = Read_File("dump.log");
        EXPECT_EQ(text.find("83c00bc0    100       \r\n") != std::string::npos, c.printed) << text;
        EXPECT_EQ(Count_Of(text, "\r\n"), c.printed ? 27u : 0u);
        std::remove("dump.log");
    }
    Log_Set_Path("isp.log", "", 0);
    Log_Set_Level(0x7777777777777ul, ~0ul, 7);

    // A register field written at once at the offset its name carries.
    const isp_fe_field_t field = {"rir_rir_reg_1c", 4, 8, 0, 200};
    node_event_t e = {META_EVT_STATUS_PENDING, 0, 0x32B05, META_EVT_DIRT_WRITE, 0x55, 0, nullptr, 0, 0};
    EXPECT_EQ(ISP_FE_Evt_Field(m_ctx, &g_rirTest, &k_rirDesc, &field, &e), 0);
    // Only bits 4 to 11 change: 0x107 loses them and leaves 0x007, and 0x55 << 4 makes it 0x557.
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00BDCu), ((0x100u + 7u) & ~0xFF0u) | (0x55u << 4));
    EXPECT_TRUE(Logged("rir_rir_reg_1c: write :0x83c00bdc 0x"));
    // Out of range: the limit is logged, stored and answered.
    e.data = 300;
    EXPECT_EQ(ISP_FE_Evt_Field(m_ctx, &g_rirTest, &k_rirDesc, &field, &e), 0);
    EXPECT_EQ(e.data, 200u);
    EXPECT_TRUE(Logged("The para (300) is limited to [0, 200]."));
    EXPECT_EQ((Sim_Isp_Test_Reg(0x83C00BDCu) >> 4) & 0xFFu, 200u);
    e.dirt = META_EVT_DIRT_READ;
    // Cleared first, so that the 200 can only come from the register.
    e.data = 0;
    EXPECT_EQ(ISP_FE_Evt_Field(m_ctx, &g_rirTest, &k_rirDesc, &field, &e), 0);
    EXPECT_EQ(e.data, 200u);
    EXPECT_TRUE(Logged("rir_rir_reg_1c: read val: 0x"));
    // Names without an offset of the range.
    const isp_fe_field_t bad[] = {{"rir_nothing", 0, 1, 0, 1}, {"rir_reg_1000", 0, 1, 0, 1}, {"rir_reg_2", 0, 1, 0, 1}};
    for (const isp_fe_field_t &f : bad) EXPECT_EQ(ISP_FE_Evt_Field(m_ctx, &g_rirTest, &k_rirDesc, &f, &e), -22) << f.name;
    // The conventions of an id the block does not own, and of a missing event.
    EXPECT_EQ(ISP_FE_Evt_Unknown(&e), RET_NOTHING_TO_DO);
    EXPECT_EQ(e.data, 0xFFFFFFFu);
    EXPECT_EQ(ISP_FE_Evt_Check(m_ctx, nullptr), -22);
    // Takes the static module out of the context, so that the node's teardown does not treat it as
    // an allocated one.
    m_ctx->modules[ISP_MOD_RIR] = nullptr;
}

}  // namespace
