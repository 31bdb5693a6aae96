// IFBD read DMA: channel programming at Initial, DDR offline geometry, stream-off, the direct
// channel routines and the offline image loader, on the simulated board.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "ddr_image.h"
#include "ifbc/ifbc20/isp_ifbc20.h"
#include "ifbd/ifbd20/isp_ifbd20.h"
#include "isp/sim_isp_test.h"
#include "isp_isr.h"
#include "isp_node_test_support.h"
#include "isp_submod_create.h"
#include "mem/sim_mem.h"
#include "mem/sim_mem_test.h"

namespace {

struct pending_cmd {
    u32 addr, value, delay;
};

// Lists the register writes waiting in the pool's current buffer without applying them. A missing
// pool or buffer gives an empty list, so tests check the size before they index into it.
std::vector<pending_cmd> Pending(cmd_pool_t *pool)
{
    std::vector<pending_cmd> out;
    cmd_buf_t *cur = pool != nullptr ? pool->pCurCmdBuf.load() : nullptr;
    if (cur == nullptr) return out;
    const cmd_ahb_setting_t *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(cur);
    for (u32 i = 0; i < cur->cmdCnt; ++i) out.push_back({e[i].regAddr, e[i].value, e[i].delay});
    return out;
}

// Returns a reference into the register image in memory, not the hardware, so tests use it both to
// preset words before a call and to read the result.
u32 &Img(u32 addr) { return *Isp_Reg_Word(&g_ispGlobalSharedInfo.regImage[0], addr); }
u32 Ctrl(u32 ch) { return Img(Ifbd_Reg(ch, IFBD_W_CTRL)); }
// The field is eight bits wide, so a wrap of -1 reads back as 255.
u32 Wrap(u32 ch) { return (Ctrl(ch) >> IFBD_CTRL_WRAP_SHIFT) & 0xFFu; }
u32 Fmt(u32 ch) { return Ctrl(ch) & IFBD_CTRL_FMT_MASK; }
bool Enabled(u32 ch) { return (Ctrl(ch) & IFBD_CTRL_READ_EN) != 0; }
u32 Word(u32 ch, u32 w) { return Img(Ifbd_Reg(ch, w)); }

// The crop word of a window [first, last].
u32 Crop(u32 first, u32 size) { return first | ((first + size - 1u) << 16); }

// Counts the CMA allocations that exist right now. Tests compare counts from before and after a
// call, so memory taken by other code doesn't matter.
size_t Live_Cma()
{
    size_t n = 0;
    for (const sim_mem_alloc_info_t &a : Sim_Test_Mem_Allocations()) n += a.kind == SIM_MEM_KIND_CMA ? 1 : 0;
    return n;
}

class Ifbd : public IspNodeTest {
protected:
    void SetUp() override
    {
        IspNodeTest::SetUp();
        // mkdtemp writes the final name into its argument, which is why this is an array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/ifbd_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        ASSERT_NE(getcwd(m_cwd, sizeof m_cwd), nullptr);
        // The image files are named without a path, so each test gets an empty directory of its
        // own and finds only the images it wrote. The old directory is kept for TearDown.
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
        Board();
        // The register image is global and would otherwise carry words over from the test before.
        memset(g_ispGlobalSharedInfo.regImage, 0, sizeof g_ispGlobalSharedInfo.regImage);
        m_ctx.camId = 0;
        m_ctx.info = &m_info;
        m_ctx.caps = &m_caps;
        m_ctx.share = m_ctx.statsState = &m_info.stats;
        // The context works on the same image that Img reads, so what Initial programs is directly
        // visible to the checks.
        m_ctx.regImages = g_ispGlobalSharedInfo.regImage;
        m_caps.hwDelay = 1;
        m_info.validContextNum = 1;
        m_info.fps100 = 3000;
        m_info.maxImgWidth = 1920;
        m_info.maxImgHeight = 1080;
        m_info.ddrOfflineProcNum = 1;
        m_info.ddrOfflineImgType = 7;
        m_ctx.pInterBufMgr = Isp_Inter_Buf_Mgr_Create();
        hw_pipe_entry_t row = {ISP_MOD_IFBD, ISP_DOMAIN_RAW, 1, 0, 0, ISP_IFBD20_Create};
        ASSERT_EQ(ISP_IFBD20_Create(&m_ctx, &row), 0);
        // The all-offline switch is set without a context and so outlives a test, which is why it
        // is reset here and again in TearDown.
        ISP_IFBC20_Test_Reset();
    }
    void TearDown() override
    {
        // A test may have destroyed the module itself, and destroying it leaves this entry null.
        if (m_ctx.modules[ISP_MOD_IFBD] != nullptr) ISP_IFBD20_Destroy(&m_ctx);
        Cmd_Pool_Destroy(&m_ctx.riNowPool);
        ISP_IFBC20_Test_Reset();
        // The process has to leave the directory before removing it. If it can't go back, the
        // directory stays.
        if (chdir(m_cwd) == 0) {
            const std::string cmd = "rm -rf " + m_dir;
            (void)system(cmd.c_str());
        }
        IspNodeTest::TearDown();
    }
    // Needed where a test reads queued commands or wants Initial to return 0. Without a pool
    // Initial still fills the register image but returns RET_BAD_VALUE, so several tests ignore
    // its result.
    void Pool(u32 capacity = 256)
    {
        cmd_pool_config_t cfg;
        memset(&cfg, 0, sizeof cfg);
        cfg.camId = 0;
        cfg.dev = CMD_DEV_ISP;
        cfg.bus = CMD_BUS_AHB;
        cfg.applyMode = CMD_APPLY_NOW;
        cfg.maxCmdCnt = capacity;
        cfg.bufNum = 1;
        snprintf(cfg.name, sizeof cfg.name, "%s", "ISPRiNowCmd");
        m_ctx.riNowPool = Cmd_Pool_Create(Cmdr(0), &cfg);
        ASSERT_NE(m_ctx.riNowPool, nullptr);
    }
    // Call it before Initial, which works out the DAR geometry from these VIN crop words and not
    // from maxImgWidth and maxImgHeight.
    void Offline(u32 type, u32 width, u32 height)
    {
        m_info.ddrOfflineMode = 1;
        m_info.ddrOfflineImgType = type;
        Img(IFBD_VIN_CROP_X) = Crop(0, width);
        Img(IFBD_VIN_CROP_Y) = Crop(0, height);
    }
    s32 Load(u32 *record, u32 height, u32 stride, u32 count)
    {
        return ISP_IFBD20_Ddr_Offline_Load_Image(&m_ctx, record, height, stride, count);
    }
    // Turns a physical address from a record or a start register into memory that the test can
    // read. The length has to cover every byte the caller will look at.
    const u8 *Cpu(u32 phys, u64 len) { return static_cast<const u8 *>(Sim_Mem_Resolve(SIM_MEM_SPACE_PHYS, phys, len)); }

    std::string m_dir;
    char m_cwd[512] = {};
    isp_ctx_t m_ctx{};
    isp_info_t m_info{};
    isp_caps_t m_caps{};
};

// ---- Initial ----

TEST_F(Ifbd, SingleCameraNormalEnablesEveryLoopChannelAndNoDar)
{
    inter_buf_req_t mv = {9, 8192};
    inter_buf_req_t ytnrY = {12, 8192};
    // Both buffers must exist before Initial, as their addresses are expected in the start words
    // of channels 4 and 8.
    ASSERT_EQ(m_ctx.pInterBufMgr->Alloc(m_ctx.pInterBufMgr, &mv), 0);
    ASSERT_EQ(m_ctx.pInterBufMgr->Alloc(m_ctx.pInterBufMgr, &ytnrY), 0);
    Pool();
    EXPECT_EQ(ISP_IFBD20_Initial(&m_ctx), 0);
    for (u32 ch = 0; ch < 4; ++ch) EXPECT_FALSE(Enabled(ch)) << ch;
    for (u32 ch : {4u, 5u, 6u, 7u, 8u, 9u, 11u, 12u}) {
        EXPECT_TRUE(Enabled(ch)) << ch;
        EXPECT_EQ(Wrap(ch), 0u) << ch;
    }
    // Untouched channels.
    EXPECT_EQ(Ctrl(10), 0u);
    EXPECT_EQ(Ctrl(13), 0u);
    // Loop channel geometry of 1920 x 1080, addresses by buffer id ("YTNR_Y " carries a blank).
    u64 a = 0;
    m_ctx.pInterBufMgr->Get_Ddr_Addr(m_ctx.pInterBufMgr, 9, &a);
    EXPECT_EQ(Word(4, IFBD_W_START), static_cast<u32>(a));
    m_ctx.pInterBufMgr->Get_Ddr_Addr(m_ctx.pInterBufMgr, 12, &a);
    EXPECT_EQ(Word(8, IFBD_W_START), static_cast<u32>(a));
    EXPECT_EQ(Word(4, IFBD_W_STRIDE), 64u);
    EXPECT_EQ(Word(4, IFBD_W_OFFSET), 17280u);
    EXPECT_EQ(Fmt(4), 10u);
    EXPECT_EQ(Word(5, IFBD_W_STRIDE), 736u);
    // 1920 pixels of 12 bits make 1920 * 12 / 8 = 2880 bytes a line, and the offset is 1080 such
    // lines.
    EXPECT_EQ(Word(6, IFBD_W_STRIDE), 2880u);
    EXPECT_EQ(Word(6, IFBD_W_OFFSET), 2880u * 1080u);
    EXPECT_EQ(Fmt(6), 2u);
    // At 10 bits a pixel the line is 1920 * 10 / 8 = 2400 bytes.
    EXPECT_EQ(Word(8, IFBD_W_STRIDE), 2400u);
    EXPECT_EQ(Word(8, IFBD_W_OFFSET), 2u * 1080u * 2400u);
    // 1920 * 1080 / 1024 is 2025; with 32 added it is 2057, which rounds up to 2080, the next
    // multiple of 32.
    EXPECT_EQ(Word(8, IFBD_W_HEADER_OFFSET), (1920u * 1080u / 1024u + 32u + 31u) & ~31u);
    EXPECT_EQ(Word(11, IFBD_W_OFFSET), 16384u);
    EXPECT_EQ(Fmt(11), 4u);
    EXPECT_EQ(Word(12, IFBD_W_STRIDE), 256u);
    EXPECT_EQ(Word(12, IFBD_W_OFFSET), 4096u);
    // Words 0, 1, 4, 6, 7, 8, 5, 9 of each channel in order.
    const auto cmds = Pending(m_ctx.riNowPool);
    ASSERT_EQ(cmds.size(), IFBD_MODS_NUM * 8u);
    // Words 5 and 9 come last for each channel. The queue is grouped by channel, so command i * 8
    // + w is the w-th word of the i-th entry in ifbdmods.
    const u32 words[8] = {0, 1, 4, 6, 7, 8, 5, 9};
    for (u32 i = 0; i < IFBD_MODS_NUM; ++i)
        for (u32 w = 0; w < 8; ++w) {
            EXPECT_EQ(cmds[i * 8 + w].addr, Ifbd_Reg(ifbdmods[i], words[w]));
            // The queued value must equal the image word, or the hardware and the image would
            // drift apart.
            EXPECT_EQ(cmds[i * 8 + w].value, Word(ifbdmods[i], words[w]));
        }
}

struct dar_case {
    // Becomes part of the test's name, where gtest accepts letters, digits and underscores but no
    // blanks.
    const char *what;
    u32 hdrMode, multiCamMode, contexts;
    u8 offline;
    u8 vinLossless;
    u32 dolAll;
    // The read enables expected on DAR0 to DAR3. This and loopWrap are the outcome; the fields
    // above are settings.
    bool dar[4];
    u32 loopWrap;
};

class IfbdDar : public Ifbd, public testing::WithParamInterface<dar_case> {};

TEST_P(IfbdDar, ReadEnablesAndLoopWraps)
{
    const dar_case &c = GetParam();
    m_info.hdrMode = c.hdrMode;
    m_info.multiCamMode = c.multiCamMode;
    m_info.validContextNum = static_cast<u8>(c.contexts);
    m_info.vinIfbcLosslessEnable = c.vinLossless;
    ISP_IFBC20_Set_Dol_All_Offline(c.dolAll);
    if (c.offline != 0) Offline(7, 1920, 1080);
    // The result is not checked, since these cases run without a command pool.
    ISP_IFBD20_Initial(&m_ctx);
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(Enabled(k), c.dar[k]) << "DAR" << k;
    // The loop channels wrap at the context count minus one: two contexts give 1, four give 3, and
    // none gives -1, which the field shows as 255. Channels 4 and 12 stand for the first and last
    // of them.
    EXPECT_EQ(Wrap(4), c.loopWrap);
    EXPECT_EQ(Wrap(12), c.loopWrap);
}

// In the HDR rows, DOL2 reads through one DAR, DOL3 through two and mode 5 through three, and
// taking all exposures offline adds one more. In the multi-camera rows there is one DAR per
// camera, and offline mode adds none.
INSTANTIATE_TEST_SUITE_P(
    Table, IfbdDar,
    testing::Values(dar_case{"NoContextsWrapAt255", 0, 0, 0, 0, 0, 0, {false, false, false, false}, 255},
                    dar_case{"Dol2", 1, 0, 1, 0, 0, 0, {true, false, false, false}, 0},
                    dar_case{"Dol2AllOffline", 1, 0, 1, 0, 0, 1, {true, true, false, false}, 0},
                    dar_case{"Dol3", 2, 0, 1, 0, 0, 0, {true, true, false, false}, 0},
                    dar_case{"Dol3AllOffline", 2, 0, 1, 0, 0, 1, {true, true, true, false}, 0},
                    dar_case{"Dol3Offline", 2, 0, 1, 1, 0, 0, {true, true, true, false}, 0},
                    dar_case{"Hdr5", 5, 0, 1, 0, 0, 0, {true, true, true, false}, 0},
                    dar_case{"Hdr5AllOffline", 5, 0, 1, 0, 0, 1, {true, true, true, true}, 0},
                    dar_case{"SingleAllOffline", 0, 0, 1, 0, 0, 1, {true, false, false, false}, 0},
                    dar_case{"CompressedInput", 0, 0, 1, 0, 1, 0, {true, false, false, false}, 0},
                    dar_case{"TwoCameras", 0, 1, 2, 0, 0, 0, {true, true, false, false}, 1},
                    dar_case{"FourCameras", 0, 3, 4, 0, 0, 0, {true, true, true, true}, 3},
                    dar_case{"TwoCamerasOffline", 0, 1, 2, 1, 0, 0, {true, true, false, false}, 1}),
    [](const testing::TestParamInfo<dar_case> &info) { return std::string(info.param.what); });

// Compressed input copies the write DMA's slicing for the channels it slices, unless every
// exposure goes offline.
TEST_F(Ifbd, CompressedInputCopiesTheWriteDmasSlicing)
{
    m_info.vinIfbcLossyEnable = 1;
    m_info.hdrMode = 2;
    m_info.validContextNum = 2;
    // Each write channel gets marks of its own, so a copy from the wrong channel would show. The
    // third is marked too, to prove that DAR2 does not copy.
    for (u32 k = 0; k < 3; ++k) {
        Img(IFBD_DAW_REG_BASE + 48u * k + 4u) = 0x100u + k;
        // The bits from 8 up come back as the wrap: 7 for DAR0 and 8 for DAR1.
        Img(IFBD_DAW_REG_BASE + 48u * k + 28u) = (7u + k) << 8;
        Img(IFBD_DAW_REG_BASE + 48u * k + 32u) = 0x5000u + k;
        Img(IFBD_DAW_REG_BASE + 48u * k + 36u) = 0x600u + k;
    }
    ISP_IFBD20_Initial(&m_ctx);
    // DAR0 and DAR1 (DOL3) copy; DAR2 keeps its own.
    for (u32 k = 0; k < 2; ++k) {
        EXPECT_EQ(Word(k, IFBD_W_SLICE), 0x100u + k);
        EXPECT_EQ(Wrap(k), 7u + k);
        EXPECT_EQ(Word(k, IFBD_W_OFFSET), 0x5000u + k);
        EXPECT_EQ(Word(k, IFBD_W_HEADER_OFFSET), 0x600u + k);
        // Lossy compression shows up in two places, format 0 in the control word and bit 0 of the
        // lossy word.
        EXPECT_EQ(Fmt(k), 0u);
        EXPECT_EQ(Word(k, IFBD_W_LOSSY) & 1u, 1u);
    }
    // A copy would have given 0x102 here; the value kept is built from the image height, 1080 << 1
    // = 2160.
    EXPECT_EQ(Word(2, IFBD_W_SLICE), 1080u << 1);
    EXPECT_EQ(Wrap(2), 2u);
    EXPECT_EQ(Word(2, IFBD_W_OFFSET), 2880u * 1080u);
    // Everything offline: nothing copied.
    ISP_IFBC20_Set_Dol_All_Offline(1);
    ISP_IFBD20_Initial(&m_ctx);
    // The write channel's marks are still in the image, so only the switch can explain why DAR0
    // goes from 0x100 back to its own slicing.
    EXPECT_EQ(Word(0, IFBD_W_SLICE), 1080u << 1);
    EXPECT_EQ(Wrap(0), 2u);
}

TEST_F(Ifbd, NoiseReductionCompressionFormatsAndWraps)
{
    m_info.validContextNum = 2;
    m_info.nrIfbcLosslessEnable = 1;
    ISP_IFBD20_Initial(&m_ctx);
    for (u32 ch : {6u, 8u, 9u}) {
        EXPECT_EQ(Fmt(ch), 15u) << ch;
        // With two contexts these three channels wrap at 2, while channel 7 wraps at 1 and keeps
        // format 1 although compression is on.
        EXPECT_EQ(Wrap(ch), 2u) << ch;
        EXPECT_EQ(Word(ch, IFBD_W_LOSSY) & 1u, 0u);
    }
    EXPECT_EQ(Wrap(7), 1u);
    EXPECT_EQ(Fmt(7), 1u);
    m_info.nrIfbcLossyEnable = 1;
    // The lossless flag is still set for this second run, so it also shows that lossy wins when
    // both are on: the format goes from 15 to 0.
    ISP_IFBD20_Initial(&m_ctx);
    for (u32 ch : {6u, 8u, 9u}) {
        EXPECT_EQ(Fmt(ch), 0u) << ch;
        EXPECT_EQ(Word(ch, IFBD_W_LOSSY) & 1u, 1u);
    }
}

struct offline_case {
    const char *what;
    u32 type, width, height, procNum, contexts, multiCamMode;
    // The outcome expected from the row above. DAR1 has its own offset because the YUV type gives
    // it a smaller one than DAR0.
    u32 stride, offset, fmt, wrap, dar1Offset;
};

class IfbdOffline : public Ifbd, public testing::WithParamInterface<offline_case> {};

TEST_P(IfbdOffline, GeometryFromVinsCrop)
{
    const offline_case &c = GetParam();
    Offline(c.type, c.width, c.height);
    // Replaces the window that Offline set with one starting at 16. For a width of 640 the end is
    // 655, so taking the end alone for the width would give a wrong stride.
    Img(IFBD_VIN_CROP_X) = Crop(16, c.width);  // inclusive ends: width = x1 - x0 + 1
    m_info.ddrOfflineProcNum = c.procNum;
    m_info.validContextNum = static_cast<u8>(c.contexts);
    m_info.multiCamMode = c.multiCamMode;
    // No image in the working directory: the load fails, DAR0 reads from address 0.
    EXPECT_EQ(ISP_IFBD20_Initial(&m_ctx), RET_BAD_VALUE);  // no pool for the appends
    EXPECT_EQ(Word(0, IFBD_W_STRIDE), c.stride);
    EXPECT_EQ(Word(0, IFBD_W_OFFSET), c.offset);
    EXPECT_EQ(Fmt(0), c.fmt);
    EXPECT_EQ(Wrap(0), c.wrap);
    EXPECT_EQ(Word(0, IFBD_W_START), 0u);
    EXPECT_TRUE(Enabled(0));
    // DAR1 joins for the types the offline addresses are programmed for.
    EXPECT_EQ(Enabled(1), c.type <= 19);
    EXPECT_EQ(Word(1, IFBD_W_OFFSET), c.dar1Offset);
    // Images are loaded for the raw types only.
    EXPECT_EQ(Logged("load image failed!"), c.type <= 10);
}

// Raw12 at 640 x 480 has a stride of 640 * 12 / 8 = 960 and an offset of 960 * 480 = 460800. The
// wrap is processing count times contexts, minus one: 3 * 1 - 1 = 2, and 4 * 2 - 1 = 7. The YUV
// row halves DAR1's offset from 307200 to 153600.
INSTANTIATE_TEST_SUITE_P(
    Table, IfbdOffline,
    testing::Values(offline_case{"Raw10In16Bits", 7, 3264, 2160, 1, 1, 0, 6528, 14100480, 4, 0, 14100480},
                    offline_case{"Type8FullHd", 8, 1920, 1080, 1, 1, 0, 3840, 4147200, 4, 0, 4147200},
                    offline_case{"Raw8StrideRoundedUp", 0, 1000, 8, 1, 1, 0, 1024, 8192, 0, 0, 8192},
                    offline_case{"Raw12", 2, 640, 480, 3, 1, 0, 960, 460800, 2, 2, 460800},
                    offline_case{"MultiCameraWrap", 7, 640, 480, 4, 2, 1, 1280, 614400, 4, 7, 614400},
                    offline_case{"YuvHalvesDar1", 16, 640, 480, 1, 1, 0, 640, 307200, 0, 0, 153600},
                    offline_case{"LargerTypeIs16Bits", 30, 640, 480, 1, 1, 0, 1280, 614400, 4, 0, 614400}),
    [](const testing::TestParamInfo<offline_case> &info) { return std::string(info.param.what); });

TEST_F(Ifbd, UnsupportedImageTypeLeavesTheDarsOff)
{
    // Offline mode by itself does not turn a DAR on; an image type that can't be read leaves all
    // four off and is reported in the log.
    Offline(19, 1920, 1080);
    ISP_IFBD20_Initial(&m_ctx);
    for (u32 k = 0; k < 4; ++k) EXPECT_FALSE(Enabled(k)) << k;
    EXPECT_TRUE(Logged("unsupported ddrOfflineImgType(19), DAR0-3 left off"));
}

TEST_F(Ifbd, OfflineImageAddressGoesIntoDar0)
{
    Offline(7, 64, 4);
    // Type 7 takes two bytes a pixel, so 64 pixels are 128 bytes and the file holds exactly one
    // image of four lines.
    ASSERT_TRUE(Ddr_Write_Bytes("DDR0.IMG", 128 * 4, 0x5A));
    Pool();
    EXPECT_EQ(ISP_IFBD20_Initial(&m_ctx), 0);
    const u32 start = Word(0, IFBD_W_START);
    ASSERT_NE(start, 0u);
    const u8 *cpu = Cpu(start, 512);
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu[0], 0x5A);
    EXPECT_EQ(cpu[511], 0x5A);
    EXPECT_TRUE(Logged("r_start_addr0: 0x"));
    EXPECT_TRUE(Logged("RDMA DDR Memory allocated:"));
}

// ---- Stream-off ----

TEST_F(Ifbd, StreamOffDisablesThenResetsWithOneFramePeriod)
{
    // The delay is one frame in microseconds, 100000000 / fps100: 3000 gives 33333 and 2500 gives
    // 40000. A rate of 0 can't be divided by and falls back to 33333.
    struct rate_case {
        u32 fps100, delay;
    } rates[] = {{3000, 33333}, {2500, 40000}, {0, 33333}};
    for (const rate_case &r : rates) {
        SCOPED_TRACE(r.fps100);
        // A new pool for each rate, so that the 24 commands counted below come from this round
        // alone.
        Cmd_Pool_Destroy(&m_ctx.riNowPool);
        Pool();
        m_info.fps100 = r.fps100;
        // The bits in 0x304 stand for settings that must survive; the commands may change just the
        // read enable and the reset bit.
        for (u32 ch : ifbdmods) Img(Ifbd_Reg(ch, IFBD_W_CTRL)) = IFBD_CTRL_READ_EN | 0x304u;
        EXPECT_EQ(ISP_IFBD20_Prepare_Stream_Off(&m_ctx), 0);
        const auto cmds = Pending(m_ctx.riNowPool);
        ASSERT_EQ(cmds.size(), 24u);
        for (u32 i = 0; i < 12; ++i) {
            EXPECT_EQ(cmds[i].addr, Ifbd_Reg(ifbdmods[i], IFBD_W_CTRL));
            EXPECT_EQ(cmds[i].value, 0x304u);
            // Only the last of the twelve disables carries the delay. All channels are thus
            // switched off together, and one wait of a frame comes before the first reset.
            EXPECT_EQ(cmds[i].delay, i == 11 ? r.delay : 0u);
            EXPECT_EQ(cmds[12 + i].addr, Ifbd_Reg(ifbdmods[i], IFBD_W_CTRL));
            // The reset is written without the read enable, so no channel starts reading again.
            EXPECT_EQ(cmds[12 + i].value, 0x304u | IFBD_CTRL_RESET);
        }
    }
}

// ---- Slots ----

TEST_F(Ifbd, QueryPreinitialEventsAndDump)
{
    EXPECT_EQ(ISP_IFBD20_Query(&m_ctx), 0);
    EXPECT_EQ(m_ctx.riNowCmdNum, 168u);
    EXPECT_EQ(m_ctx.execCmdNum, 0u);
    node_event_t evt{};
    EXPECT_EQ(ISP_IFBD20_Handle_Evt(&m_ctx, &evt), 0);
    // An event structure left at zero is accepted, but a null pointer is an error.
    EXPECT_EQ(ISP_IFBD20_Handle_Evt(&m_ctx, nullptr), -22);
    EXPECT_EQ(ISP_IFBD20_Execute(&m_ctx), 0);
    Img(Ifbd_Reg(13, 11)) = 0xABCD;
    EXPECT_EQ(ISP_IFBD20_Dumping(&m_ctx, Isp_Mod_Bit(ISP_MOD_IFBD)), 0);
    const std::string log = Log_Text();
    for (u32 i = 0; i < IFBD_REG_NUM; ++i) {
        char line[32];
        // Every register address, in hex and padded to ten columns, must turn up exactly once, so
        // a register that is skipped or printed twice fails the test.
        snprintf(line, sizeof line, "%-10lx  ", static_cast<unsigned long>(IFBD_REG_BASE + 4u * i));
        EXPECT_EQ(Count_Of(log, line), 1u) << line;
    }
}

// ---- Direct routines ----

TEST_F(Ifbd, DirectRoutinesWriteTheHardware)
{
    // The format 0x24 is wider than its field, so only the 4 gets through; with wrap 3 above it
    // the control word becomes 0x304.
    const ifbd_ch_cfg_t cfg = {0x81000000u, 3840, 4147200, 0, 0x24, 3};
    EXPECT_EQ(ISP_IFBD20_Configure(&m_ctx, 1, &cfg), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(1, IFBD_W_START)), 0x81000000u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(1, IFBD_W_STRIDE)), 3840u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(1, IFBD_W_OFFSET)), 4147200u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(1, IFBD_W_CTRL)), 0x304u);
    EXPECT_EQ(ISP_IFBD20_Enable(&m_ctx, 1, 3), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(1, IFBD_W_CTRL)), 0x304u | IFBD_CTRL_READ_EN);
    EXPECT_EQ(ISP_IFBD20_Reset(&m_ctx, 1), 0);
    // Enable and Reset each add their bit to the control word and leave the format, the wrap and
    // each other's bit alone.
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(1, IFBD_W_CTRL)), 0x304u | IFBD_CTRL_READ_EN | IFBD_CTRL_RESET);
    EXPECT_EQ(ISP_IFBD20_Enable(&m_ctx, 14, 1), RET_BAD_VALUE);
    EXPECT_EQ(ISP_IFBD20_Configure(&m_ctx, 0, nullptr), RET_BAD_VALUE);

    // Slot 2 of the ring, then back.
    EXPECT_EQ(ISP_IFBD20_Set_Frame_Index(&m_ctx, 1, 2, 0), 0);
    // The start moves by the index times the channel's offset: 2 * 4147200 = 8294400, which gives
    // 0x817E9000.
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(1, IFBD_W_START)), 0x81000000u + 2u * 4147200u);
    EXPECT_EQ(Wrap(1), 0u);
    EXPECT_EQ(ISP_IFBD20_Set_Frame_Index(&m_ctx, 1, 0, 1), 0);
    // Index 0 leads back to the configured start, so the index is counted from the saved address
    // and not from the one last written.
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(1, IFBD_W_START)), 0x81000000u);
    // The last argument decides about the wrap: 0 cleared it above, and 1 brings back the
    // configured 3.
    EXPECT_EQ(Wrap(1), 3u);
    EXPECT_EQ(uStartAddr0Old[1], 0x81000000u);
}

TEST_F(Ifbd, ConfigOfflineWaitsForOneShadowUpdateBetweenDisableAndReset)
{
    const u32 ctrlReg = Ifbd_Reg(0, IFBD_W_CTRL);
    Img(ctrlReg) = IFBD_CTRL_READ_EN | 0x1u;
    // The hardware needs the enabled state as well as the image, because the thread below watches
    // the hardware register for the moment the channel goes off.
    ISP_Write_Register(ctrlReg, IFBD_CTRL_READ_EN | 0x1u);
    std::atomic<bool> done{false};
    std::atomic<bool> updated{false};
    // Stands in for the start-of-line interrupt, which keeps coming: an update every millisecond
    // while the channel is off and not yet reset (read through the simulation only). One that came
    // between the disable and the start of the wait is not the one the wait is for.
    std::thread sol([&] {
        while (!done.load()) {
            const u32 hw = Sim_Isp_Test_Reg(ctrlReg);
            if ((hw & IFBD_CTRL_READ_EN) == 0 && (hw & IFBD_CTRL_RESET) == 0) {
                // The counter is a plain field that the waiting code watches from another thread,
                // so it is raised through an atomic reference.
                std::atomic_ref<u32>(g_isr.solFrame[0]).fetch_add(1);
                updated = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::this_thread::yield();
        }
    });
    const ifbd_ch_cfg_t cfg = {0x82000000u, 640, 307200, 0, 4, 0};
    EXPECT_EQ(ISP_IFBD20_Config_Offline(&m_ctx, 0, &cfg, 7), 0);
    done = true;
    // The thread uses local variables of this test by reference and must have ended before they go
    // out of scope.
    sol.join();
    // The thread sets this only when it sees the hardware disabled and not yet reset, so it proves
    // that the disable arrived first.
    EXPECT_TRUE(updated.load());
    // The channel ends up reading again with the new format 4; the old format 1 is gone.
    EXPECT_EQ(Ctrl(0), IFBD_CTRL_READ_EN | IFBD_CTRL_RESET | 4u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(0, IFBD_W_START)), 0x82000000u);
    EXPECT_TRUE(Logged("ISR_Wait_Register_Shadow done"));
    EXPECT_FALSE(Logged("Wait SOL timeout"));
}

// ---- Loader ----

TEST_F(Ifbd, OneImageTwoContextsIsCopiedBehindItself)
{
    m_info.validContextNum = 2;
    const u64 len = 3840ull * 1080ull;
    ASSERT_TRUE(Ddr_Write_Bytes("DDR0.IMG", len, 0x3C));
    u32 record[4] = {};
    EXPECT_EQ(Load(record, 1080, 3840, 1), 0);
    ASSERT_NE(record[0], 0u);
    // The buffer has room for one image per context. The second starts len bytes after the first,
    // so the bytes at len and 2 * len - 1 are the edges of the copy.
    const u8 *cpu = Cpu(record[0], 2 * len);
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu[len - 1], 0x3C);
    EXPECT_EQ(cpu[len], 0x3C);
    EXPECT_EQ(cpu[2 * len - 1], 0x3C);
    EXPECT_TRUE(Logged("loading image from DDR0.IMG"));
    // The file has only 4147200 bytes, so the logged 8294400 counts the copy as well.
    EXPECT_TRUE(Logged("read_size=8294400, imgsize=4147200, ddrOfflineProcNum=1, validContextNum=2, ddrOfflineImgType=7"));
}

TEST_F(Ifbd, AMissingFileReadsNothing)
{
    m_info.ddrOfflineProcNum = 1;
    ASSERT_TRUE(Ddr_Write_Bytes("DDR0.IMG", 64 * 2, 1));
    ASSERT_TRUE(Ddr_Write_Bytes("DDR2.IMG", 64 * 2, 2));
    u32 record[4] = {};
    // One gap among the three names is enough to stop the whole load: DDR1.IMG is absent, and no
    // record is set although its neighbours exist.
    EXPECT_EQ(Load(record, 2, 64, 3), RET_NOTHING_TO_DO);
    EXPECT_EQ(record[0], 0u);
    EXPECT_EQ(record[1], 0u);
    EXPECT_EQ(record[2], 0u);
    EXPECT_TRUE(Logged("load image failed!"));
    EXPECT_FALSE(Logged("loading image from"));
    // A directory is no image either.
    ASSERT_EQ(mkdir("DDR1.IMG", 0755), 0);
    EXPECT_EQ(Load(record, 2, 64, 3), RET_NOTHING_TO_DO);
    EXPECT_EQ(record[2], 0u);
}

TEST_F(Ifbd, ThreeImagesEachInTheirOwnMemory)
{
    // Each file has its own fill byte, so a record that points at the wrong image is noticed.
    for (u32 i = 0; i < 3; ++i) ASSERT_TRUE(Ddr_Write_Bytes("DDR" + std::to_string(i) + ".IMG", 64 * 2, static_cast<u8>(0x10 + i)));
    u32 record[4] = {};
    EXPECT_EQ(Load(record, 2, 64, 3), 0);
    for (u32 i = 0; i < 3; ++i) {
        ASSERT_NE(record[i], 0u) << i;
        const u8 *cpu = Cpu(record[i], 128);
        ASSERT_NE(cpu, nullptr);
        EXPECT_EQ(cpu[0], 0x10 + i);
        EXPECT_EQ(cpu[127], 0x10 + i);
    }
    // Entries beyond the image count stay as they were.
    EXPECT_EQ(record[3], 0u);
    EXPECT_NE(record[0], record[1]);
    EXPECT_NE(record[1], record[2]);
    const std::string log = Log_Text();
    // The images are loaded from the highest number down.
    EXPECT_LT(log.find("loading image from DDR2.IMG"), log.find("loading image from DDR1.IMG"));
    EXPECT_LT(log.find("loading image from DDR1.IMG"), log.find("loading image from DDR0.IMG"));
}

TEST_F(Ifbd, ShortAndLongFiles)
{
    m_info.validContextNum = 2;
    // Short: what is there is used, no copies.
    ASSERT_TRUE(Ddr_Write_Bytes("DDR0.IMG", 100, 0x77));
    u32 record[4] = {};
    EXPECT_EQ(Load(record, 2, 64, 1), 0);
    EXPECT_TRUE(Logged("read_size=100, imgsize=128"));
    const u8 *cpu = Cpu(record[0], 256);
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu[99], 0x77);
    // The second context's part starts at byte 128. It does not hold the fill byte, so a short
    // image was not copied there.
    EXPECT_NE(cpu[128], 0x77);
    // Long: only len bytes.
    ASSERT_TRUE(Ddr_Write_Bytes("DDR0.IMG", 1000, 0x66));
    // Back to one context, so that the expected read size is a single image of 2 * 64 = 128 bytes.
    m_info.validContextNum = 1;
    EXPECT_EQ(Load(record, 2, 64, 1), 0);
    EXPECT_TRUE(Logged("read_size=128, imgsize=128"));
}

TEST_F(Ifbd, ImageCountZeroOpensNoFile)
{
    ASSERT_TRUE(Ddr_Write_Bytes("DDR0.IMG", 128, 1));
    u32 record[4] = {7, 7, 7, 7};
    EXPECT_EQ(Load(record, 2, 64, 0), 0);
    // With a count of 0 the records aren't even cleared, so the caller's old values remain.
    for (u32 r : record) EXPECT_EQ(r, 7u);
    EXPECT_FALSE(Logged("loading image from"));
}

// Types whose image format would size the buffer wrongly (10: one line, 4: refused, 12 and up:
// failing) load a full image, in bytes.
TEST_F(Ifbd, EveryImageTypeLoadsTheWholeImage)
{
    for (u32 type : {4u, 10u, 12u, 16u, 22u}) {
        SCOPED_TRACE(type);
        m_info.ddrOfflineImgType = type;
        const u32 stride = 1920, height = 64;
        // The fill byte is the type itself, so data left from the previous type would not pass.
        // The size is 1920 * 64 = 122880 bytes for each type.
        ASSERT_TRUE(Ddr_Write_Bytes("DDR0.IMG", stride * height, static_cast<u8>(type)));
        u32 record[4] = {};
        EXPECT_EQ(Load(record, height, stride, 1), 0);
        const u8 *cpu = Cpu(record[0], stride * height);
        ASSERT_NE(cpu, nullptr);
        // The last byte is the one that a buffer or a read cut short would miss.
        EXPECT_EQ(cpu[stride * height - 1], type);
    }
}

TEST_F(Ifbd, ReloadsAndDestroyKeepNoImageBehind)
{
    for (u32 i = 0; i < 3; ++i) ASSERT_TRUE(Ddr_Write_Bytes("DDR" + std::to_string(i) + ".IMG", 256, 1));
    // Taken after SetUp, so allocations made by the fixture are part of the base count.
    const size_t before = Live_Cma();
    u32 record[4] = {};
    ASSERT_EQ(Load(record, 4, 64, 3), 0);
    const size_t loaded = Live_Cma();
    EXPECT_EQ(loaded, before + 3u);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(Load(record, 4, 64, 3), 0);
        // A reload replaces the images of the load before, so ten rounds leave the count where the
        // first load put it.
        EXPECT_EQ(Live_Cma(), loaded);
    }
    ASSERT_EQ(Load(record, 4, 64, 1), 0);
    // Loading fewer images also frees those no longer wanted, leaving one of the three.
    EXPECT_EQ(Live_Cma(), before + 1u);
    EXPECT_EQ(ISP_IFBD20_Destroy(&m_ctx), 0);
    EXPECT_EQ(m_ctx.modules[ISP_MOD_IFBD], nullptr);
    // Destroy gives back the last image, which has no other owner.
    EXPECT_EQ(Live_Cma(), before);
}

TEST_F(Ifbd, LoaderRefusesSizesThatDoNotFit)
{
    m_info.validContextNum = 16;
    u32 record[4] = {};
    // 65536 * 65536 is 2^32, which is 0 in 32 bits, and sixteen contexts raise it to 2^36. The
    // size must be worked out in a wider type for this to be refused.
    EXPECT_EQ(Load(record, 65536, 65536, 1), RET_BAD_VALUE);
    EXPECT_EQ(record[0], 0u);
    // A context without its info has no context count or image type to go by, so the loader has to
    // turn it down.
    isp_ctx_t none{};
    EXPECT_EQ(ISP_IFBD20_Ddr_Offline_Load_Image(&none, record, 2, 64, 1), RET_BAD_VALUE);
}

}  // namespace
