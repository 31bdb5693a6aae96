// The geometry block on a bare context: Initial's image words, the stream-on rebuild, the events
// and the refused buffer pairs of the per-buffer run.
#include <cstring>

#include "front_end_test_support.h"
#include "gdc/gdc20/isp_gdc20.h"
#include "gdc_test_support.h"
#include "isp_hw_buf_allocator.h"
#include "raw_front_end_test_support.h"
#include "isp/sim_gdc.h"
#include "scale/isp_scale.h"

namespace {

hw_pipe_entry_t k_gdcRow = {ISP_MOD_GDC, ISP_DOMAIN_YUV, 1, 0, 0, ISP_GDC20_Create};

struct gdc_ctx : raw_ctx {
    explicit gdc_ctx(u32 mode, u16 w, u16 h)
    {
        ISP_GDC20_Test_Reset();
        info.gdcMode = static_cast<u8>(mode);
        info.stats.displayWidth = w;
        info.stats.displayHeight = h;
        const auto cal = Synthetic_Calibration(7, 6);
        memcpy(&calib->gdc, cal.data(), sizeof calib->gdc);
        EXPECT_EQ(ISP_GDC20_Create(&ctx, &k_gdcRow), 0);
        gdc = reinterpret_cast<isp_gdc20_t *>(ctx.modules[ISP_MOD_GDC]);
        gdc->ctrl[0] = 0x00FFFFFFu;  // a read-back grid that Initial replaces
        ISP_GDC20_Initial(&ctx);
    }
    ~gdc_ctx() { ISP_GDC20_Destroy(&ctx); }
    u32 Word(u32 addr) { return *ISP_GDC20_Word(gdc, addr); }
    s32 Event(u32 id, u32 dirt, u32 &data, void *ext = nullptr)
    {
        node_event_t e = Evt(id, dirt, data);
        e.pExtData = ext;
        const s32 rc = ISP_GDC20_Handle_Evt(&ctx, &e);
        data = e.data;
        return rc;
    }
    isp_gdc20_t *gdc = nullptr;
};

TEST(Gdc, InitialLoadsTheCalibrationIntoTheImage)
{
    gdc_ctx c(1, 1920, 1080);
    EXPECT_EQ(c.gdc->lutStrength, 32u);
    EXPECT_EQ(c.Word(GDC20_REG_CTRL), 0xC078211Cu) << "bank 3 kept, control field cleared, calibration grid";
    EXPECT_EQ(c.Word(GDC20_REG_SCALE_X), (3840u * 16u) << 8 | 0x67u);
    EXPECT_EQ(c.Word(GDC20_REG_SCALE_Y), (2176u * 16u) << 8 | 0x67u);
    EXPECT_EQ(c.Word(0x83d001c0u), 0x100000u);
    EXPECT_EQ(c.Word(0x83d001d0u), 0x100000u);
    EXPECT_EQ(c.Word(0x83d001c4u) | c.Word(0x83d001c8u) | c.Word(0x83d001ccu) | c.Word(0x83d001d4u), 0u);
    EXPECT_EQ(c.Word(GDC20_REG_HALF_W), 960u << 16 | 960u);
    EXPECT_EQ(c.Word(GDC20_REG_FRAME), 1920u << 16 | 1080u);
    // The engine's vertical filter: 16 phases of 4 taps, each phase summing to 64.
    const s8 *bank = ISP_Scale_Acquire_Coef4();
    for (u32 k = 0; k < 16; ++k) {
        const u32 w = c.Word(GDC20_REG_COEF + 4 * k);
        s32 sum = 0;
        for (u32 b = 0; b < 4; ++b) {
            EXPECT_EQ(static_cast<s8>(w >> (8 * b)), bank[4 * k + b]) << k;
            sum += static_cast<s8>(w >> (8 * b));
        }
        EXPECT_EQ(sum, 64) << k;
    }
}

// The grid is read against its own native size: the calibration's is 3840x2160, so mode 2
// (7680x4320) rebuilds it for its frame from that size, and a mode with no native size is refused
// (its frames' runs too).
TEST(Gdc, StreamOnRebuildsOnlyForAnotherSize)
{
    struct row { u32 mode; u16 w, h; s32 status; bool rebuilt; };
    const row rows[] = {{1, 3840, 2160, 0, false}, {2, 7680, 4320, 0, true},  {2, 3840, 2160, 0, false},
                        {1, 1920, 1080, 0, true},  {0, 1920, 1080, -22, false}, {3, 1920, 1080, -22, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.w + r.mode);
        gdc_ctx c(r.mode, r.w, r.h);
        const u32 before = c.Word(GDC20_REG_SCALE_X);
        EXPECT_EQ(ISP_GDC_Prepare_Stream_On(&c.ctx), r.status);
        EXPECT_EQ(c.gdc->refused, r.status != 0 ? 1u : 0u);
        EXPECT_EQ(c.Word(GDC20_REG_SCALE_X) != before, r.rebuilt);
        EXPECT_EQ(g_updated_params[GDC20_GS_SCALE_X] != 0u, r.rebuilt);
        // The frame's own layout: 64- and 32-pixel cells at 1920, 256 and 128 at 7680.
        if (r.rebuilt) {
            EXPECT_EQ(c.Word(GDC20_REG_SCALE_X) & 0xFFu, r.w == 1920 ? 0x56u : 0x78u);
        }
    }
}

TEST(Gdc, ControlSettingAndIgnoredEvents)
{
    gdc_ctx c(1, 3840, 2160);
    u32 d = 0x45;
    EXPECT_EQ(c.Event(0x31503, META_EVT_DIRT_WRITE, d), 0);
    EXPECT_EQ(c.Word(GDC20_REG_CTRL), 0xC578211Cu) << "5 in bits 29-24, grid and bank kept";
    d = 0;
    EXPECT_EQ(c.Event(0x31503, META_EVT_DIRT_READ, d), 0);
    EXPECT_EQ(d, 5u);
    d = 0x1A7;
    EXPECT_EQ(c.Event(0x31504, META_EVT_DIRT_WRITE, d), 0);
    d = 0;
    EXPECT_EQ(c.Event(0x31504, META_EVT_DIRT_READ, d), 0);
    EXPECT_EQ(d, 0xA7u);
    isp_gdc20_t before = *c.gdc;
    for (u32 id : {0x31501u, 0x31507u, 0x31500u}) {
        d = 77;
        EXPECT_EQ(c.Event(id, META_EVT_DIRT_WRITE, d), 0) << std::hex << id;
        EXPECT_EQ(memcmp(&before, c.gdc, sizeof before), 0) << std::hex << id;
    }
    node_event_t e = Evt(0x31503, META_EVT_DIRT_WRITE, 1);
    EXPECT_EQ(ISP_GDC20_Handle_Evt(nullptr, &e), -22);
    EXPECT_EQ(ISP_GDC20_Handle_Evt(&c.ctx, nullptr), -22);
}

TEST(Gdc, StrengthEventsRebuildOnChangeWithinTheRange)
{
    gdc_ctx c(1, 1920, 1080);
    ASSERT_EQ(ISP_GDC_Prepare_Stream_On(&c.ctx), 0);
    std::vector<u32> lut(g_updated_params, g_updated_params + 1089);
    u32 d = 32;
    EXPECT_EQ(c.Event(0x31505, META_EVT_DIRT_WRITE, d), 0);
    g_updated_params[0] ^= 1u;  // a rebuild would restore it
    d = 32;
    EXPECT_EQ(c.Event(0x31505, META_EVT_DIRT_WRITE, d), 0);
    EXPECT_NE(g_updated_params[0], lut[0]) << "the current strength rebuilds nothing";
    d = 20;
    EXPECT_EQ(c.Event(0x31505, META_EVT_DIRT_WRITE, d), 0);
    EXPECT_NE(std::vector<u32>(g_updated_params, g_updated_params + 1089), lut);
    d = 200;
    EXPECT_EQ(c.Event(0x31505, META_EVT_DIRT_WRITE, d), 0);
    EXPECT_EQ(d, 160u);
    d = 0;
    EXPECT_EQ(c.Event(0x31505, META_EVT_DIRT_READ, d), 0);
    EXPECT_EQ(d, 160u);
}

// A strength whose rebuild is refused (a YUV height of 490 has no valid cell layout) is not taken:
// the block keeps the strength its grid was built with, answers it in the event and the read, and
// the event reports the refusal; at a size the rebuild takes, the same strength is taken.
TEST(Gdc, AStrengthTheRebuildRefusesIsNotTaken)
{
    gdc_ctx c(1, 1920, 490);
    u32 d = 20;
    EXPECT_EQ(c.Event(0x31505, META_EVT_DIRT_WRITE, d), RET_BAD_VALUE);
    EXPECT_EQ(d, 32u);
    EXPECT_EQ(c.gdc->lutStrength, 32u);
    d = 0;
    EXPECT_EQ(c.Event(0x31505, META_EVT_DIRT_READ, d), 0);
    EXPECT_EQ(d, 32u);
    c.info.stats.displayHeight = 1080;
    d = 20;
    EXPECT_EQ(c.Event(0x31505, META_EVT_DIRT_WRITE, d), 0);
    EXPECT_EQ(d, 20u);
    EXPECT_EQ(c.gdc->lutStrength, 20u);
}

TEST(Gdc, BufferPairsMissingOrTooSmallAreRefused)
{
    gdc_ctx c(1, 1920, 1080);
    const u32 frame = 1920u * 1080u * 3u / 2u;
    hw_buf_t in{}, out{};
    in.size = out.size = frame;
    in.ispAddr = 0x70000000u;
    out.ispAddr = 0x78000000u;
    hw_buf_t *none[2] = {&in, nullptr};
    hw_buf_t *small[2] = {&in, &out};
    u32 d = 0;
    EXPECT_EQ(c.Event(0x31506, META_EVT_DIRT_WRITE, d, nullptr), -22);
    EXPECT_EQ(c.Event(0x31506, META_EVT_DIRT_WRITE, d, none), -22);
    out.size = frame - 1;
    EXPECT_EQ(c.Event(0x31506, META_EVT_DIRT_WRITE, d, small), -22);
    EXPECT_EQ(c.Word(0x83d00274u), 0u) << "no channel programmed";
    EXPECT_EQ(c.Event(0x31506, META_EVT_DIRT_READ, d, nullptr), 0) << "only a write acts";
}

}  // namespace

// ---- On the simulated board ----

#include "isp_submod_test_support.h"

namespace {

using GdcBoard = IspBlockTest;

// Initial's immediate writes all reach the board: tile tables, the LUT through four banks, the
// starts and the filter words; the control, scale, transform and frame words wait in the pool.
TEST_F(GdcBoard, InitialWritesEveryTableWordOnce)
{
    isp_ctx_t *ctx = Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
    ASSERT_NE(ctx, nullptr);
    auto cal = std::make_unique<calibration_params_t>();
    const auto words = Synthetic_Calibration(7, 6);
    memcpy(&cal->gdc, words.data(), sizeof cal->gdc);
    ctx->info->pCalib = cal.get();
    ASSERT_EQ(ctx->modules[ISP_MOD_GDC], nullptr) << "no geometry mode: the node made no block";
    ASSERT_EQ(ISP_GDC20_Create(ctx, &k_gdcRow), 0);
    const u64 before = Sim_Isp_Test_Apply_Count();
    EXPECT_EQ(ISP_GDC20_Initial(ctx), 0);
    EXPECT_EQ(Sim_Isp_Test_Apply_Count() - before, 42044u);
    EXPECT_TRUE(Logged("tile location 32400, tile size 8160, lut 1089, init x 135, init y 240, coef 64, start event 0x31502"));
    auto *gdc = reinterpret_cast<isp_gdc20_t *>(ctx->modules[ISP_MOD_GDC]);
    EXPECT_EQ(gdc->ctrl[0] >> 30, 3u) << "the queued control word carries bank 3";
    EXPECT_EQ(gdc->ctrl[0] & 0xFFFFFFu, 0x78211Cu);
    // Each bank holds the calibration's knots of its row and column parity, in row-major order.
    for (u32 bank = 0; bank < 4; ++bank) {
        const std::vector<u32> b = Sim_Gdc_Test_Lut_Bank(bank);
        const u32 cols = bank & 1u ? 16u : 17u, rows = bank & 2u ? 16u : 17u;
        ASSERT_EQ(b.size(), cols * rows) << bank;
        u32 diff = 0;
        for (u32 i = 0; i < b.size(); ++i) {
            const u32 r = 2u * (i / cols) + (bank >> 1), c = 2u * (i % cols) + (bank & 1u);
            diff += b[i] != words[GDC20_CAL_LUT + 33u * r + c];
        }
        EXPECT_EQ(diff, 0u) << "bank " << bank;
    }
    // The tile tables and starts are the calibration's, word for word (patterned: a shifted or
    // short run shows).
    struct table { u32 addr, cal, words; };
    for (const table &t : {table{GDC20_TILE_LOC, GDC20_CAL_TILE_LOC, 32400u}, table{GDC20_TILE_SIZE, GDC20_CAL_TILE_SIZE, 8160u},
                           table{GDC20_TILE_ROW_X, GDC20_CAL_INIT_X, 135u}, table{GDC20_TILE_COL_Y, GDC20_CAL_INIT_Y, 240u}}) {
        u32 diff = 0;
        for (u32 i = 0; i < t.words; ++i) {
            u32 v = 0;
            ASSERT_EQ(Sim_Isp_Reg_Read(t.addr + 4u * i, &v), 0);
            diff += v != words[t.cal + i];
        }
        EXPECT_EQ(diff, 0u) << std::hex << t.addr;
    }
    ISP_GDC20_Destroy(ctx);
    ctx->info->pCalib = nullptr;
}

// Preinitial reads the three groups of the engine's window back into the block's copy.
TEST_F(GdcBoard, PreinitialReadsTheThreeGroupsBack)
{
    isp_ctx_t *ctx = Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ISP_GDC20_Create(ctx, &k_gdcRow), 0);
    auto *gdc = reinterpret_cast<isp_gdc20_t *>(ctx->modules[ISP_MOD_GDC]);
    struct word { u32 addr, value; };
    // The first and last word of each group: 12 from 0x83d00000, 28 from 0x83d00170, 19 from 0x83d00270.
    const word words[] = {{0x83d00000u, 0x11u}, {0x83d00024u, 0x22u}, {0x83d00170u, 0x0078211Cu},
                          {0x83d001dcu, (1920u << 16) | 1080u}, {0x83d00270u, 0x80000000u}, {0x83d002b8u, 0x33u}};
    for (const word &w : words) ASSERT_EQ(Sim_Isp_Reg_Write(w.addr, w.value), 0);
    EXPECT_EQ(ISP_GDC20_Preinitial(ctx), 0);
    ASSERT_TRUE(Ret_Is_Ok(ISP_Submit_Batch_Cmd(ctx->riNowPool, CMD_TYPE_INIT, 0)));
    for (const word &w : words) EXPECT_EQ(*ISP_GDC20_Word(gdc, w.addr), w.value) << std::hex << w.addr;
    EXPECT_EQ(ISP_GDC20_Word(gdc, 0x83d0002cu + 0x4u), nullptr) << "past the first group";
    EXPECT_EQ(ISP_GDC20_Word(gdc, 0x83d002bcu), nullptr) << "past the third group";
    ISP_GDC20_Destroy(ctx);
}

}  // namespace

// ---- The offline run on the simulated board ----

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "csc2/csc2_10/isp_csc2_10.h"
#include "isp/sim_gdc.h"
#include "isp_uapi.h"
#include "mem/sim_mem.h"
#include "mem/sim_mem_test.h"
#include "sim_board.h"
#include "sim_test.h"
#include "test_text.h"

namespace {

constexpr u32 k_w = 1920, k_h = 1080, k_sy = k_w * k_h, k_sc = k_sy / 2;

// A camera whose output 1 carries a 1920 x 1080 NV12 stream, its geometry block initialised and
// Initial's queued words on the board. Output 1's planes in the raw area hold a pattern that
// differs frame by frame; the board's engine resamples them into the dump areas.
class GdcOffline : public IspBlockTest {
protected:
    // isp: the board's "isp" object (the default board's otherwise); with one, output 1's planes
    // keep what the board gives them.
    void Start(bool outputOne = true, const char *isp = nullptr)
    {
        if (isp != nullptr) {
            std::string json = Sim_Board_Default_Text();
            const size_t at = json.find("\"isp\": {}");
            ASSERT_NE(at, std::string::npos);
            json.replace(at, 9, std::string("\"isp\": ") + isp);
            Board(json.c_str());
        }
        m_ctx = Node(0, {Stream(IMAGE_FORMAT_NV12, k_w, k_h, outputOne ? 0x60u : 0x18u)});
        ASSERT_NE(m_ctx, nullptr);
        ISP_GDC20_Test_Reset();
        m_cal = std::make_unique<calibration_params_t>();
        const auto words = Synthetic_Calibration(7, 6);
        memcpy(&m_cal->gdc, words.data(), sizeof m_cal->gdc);
        m_ctx->info->pCalib = m_cal.get();
        m_ctx->info->gdcMode = 1;
        m_ctx->share->displayWidth = k_w;
        m_ctx->share->displayHeight = k_h;
        ASSERT_EQ(ISP_GDC20_Create(m_ctx, &k_gdcRow), 0);
        ASSERT_EQ(ISP_GDC20_Initial(m_ctx), 0);
        ASSERT_EQ(ISP_CSC2_10_Stream_On(m_ctx), 0);
        ASSERT_TRUE(Ret_Is_Ok(ISP_Submit_Batch_Cmd(m_ctx->riNowPool, CMD_TYPE_INIT, 0)));
        const u32 inY = Img(m_ctx, 0x83c00690u), inC = Img(m_ctx, 0x83c006c0u);
        if (!outputOne || inY == 0u || inC == 0u || isp != nullptr) return;
        std::vector<u8> plane(k_sy);
        for (u32 f = 0; f < 3; ++f) {
            for (u32 i = 0; i < k_sy; ++i) plane[i] = static_cast<u8>(i * 7u + (i >> 11) + 40u * f);
            ASSERT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_ISP, inY + f * k_sy, plane.data(), k_sy), 0);
        }
        for (u32 f = 0; f < 3; ++f) {
            for (u32 i = 0; i < k_sc; ++i) plane[i] = static_cast<u8>(i * 13u + 5u + 40u * f);
            ASSERT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_ISP, inC + f * k_sc, plane.data(), k_sc), 0);
        }
    }
    void TearDown() override
    {
        Release_Buffers();
        Sim_Gdc_Test_Never_Done(false);
        Sim_Gdc_Test_Done_After(0);
        if (m_ctx != nullptr && m_ctx->modules[ISP_MOD_GDC] != nullptr) ISP_GDC20_Destroy(m_ctx);
        if (m_ctx != nullptr) m_ctx->info->pCalib = nullptr;
        ISP_GDC20_Test_Reset();
        for (const char *f : {"G32_00.YUV", "G32_01.YUV", "G20_00.YUV", "G160_00.YUV"}) {
            std::error_code ec;
            std::filesystem::remove_all(f, ec);
        }
        IspBlockTest::TearDown();
    }
    s32 Event(u32 id, u32 data, u32 dirt = META_EVT_DIRT_WRITE, void *ext = nullptr)
    {
        node_event_t e = Evt(id, dirt, data);
        e.pExtData = ext;
        return ISP_GDC20_Handle_Evt(m_ctx, &e);
    }
    // A CMA buffer of one frame, released at the end of the case.
    hw_buf_t *Frame_Buffer()
    {
        hw_buf_allocator_t *ops = Get_Hw_Buf_Ops_Wapper();
        m_bufs.push_back(std::make_unique<hw_buf_t>());
        hw_buf_alloc_req_t req{};
        req.size = k_sy + k_sc;
        req.contiguous = 1;
        req.pName = "gdc_test";
        req.allocType = HW_ALLOC_TYPE_CMA;
        req.pHwBuf = m_bufs.back().get();
        EXPECT_EQ(ops->Alloc(ops, &req), 0);
        return m_bufs.back().get();
    }
    void Release_Buffers()
    {
        hw_buf_allocator_t *ops = Get_Hw_Buf_Ops_Wapper();
        for (auto &b : m_bufs) {
            hw_buf_release_req_t rel{b.get(), 0};
            ops->Release(ops, &rel);
        }
        m_bufs.clear();
    }
    std::vector<std::unique_ptr<hw_buf_t>> m_bufs;
    static u32 Reg(u32 addr)
    {
        u32 v = 0;
        EXPECT_EQ(Sim_Isp_Reg_Read(addr, &v), 0);
        return v;
    }
    static size_t Live_Dumps()
    {
        size_t n = 0;
        for (const auto &a : Sim_Test_Mem_Allocations()) n += a.name.rfind("hw_dump", 0) == 0 ? 1u : 0u;
        return n;
    }
    static size_t Open_Fds() { return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {})); }
    isp_ctx_t *m_ctx = nullptr;
    std::unique_ptr<calibration_params_t> m_cal;
};

// The engine's output hash: FNV-1a over 8-byte little-endian words, the tail by bytes.
u64 Fnv(u64 h, const u8 *p, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        u64 w = 0;
        memcpy(&w, p + i, 8);
        h = (h ^ w) * 0x100000001b3ull;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

TEST_F(GdcOffline, RunWritesEveryFrameFromTheDumpAreasAndReadsConsecutiveInputs)
{
    Start();
    const u32 inY = Img(m_ctx, 0x83c00690u), inC = Img(m_ctx, 0x83c006c0u);
    ASSERT_NE(inY, 0u) << "output 1's luma channel points at the raw area";
    ASSERT_NE(inC, 0u);
    const sim_mem_counts_t before = Sim_Test_Mem_Counts();
    const size_t fds = Open_Fds();
    const size_t runsBefore = Sim_Gdc_Test_Runs().size();
    ASSERT_EQ(Event(0x31502, 3), 0);
    const auto runs = Sim_Gdc_Test_Runs();
    ASSERT_EQ(runs.size() - runsBefore, 3u) << "one engine run a frame";
    const sim_mem_counts_t after = Sim_Test_Mem_Counts();
    EXPECT_EQ(after.copies - before.copies, 6u) << "two copies a frame";
    EXPECT_EQ(after.copyBytes - before.copyBytes, 3ull * (k_sy + k_sc));
    // The last frame's input channels follow the first by two frames' planes.
    EXPECT_EQ(Reg(0x83d00274u), inY + 2 * k_sy);
    EXPECT_EQ(Reg(0x83d00284u), inC + 2 * k_sc);
    EXPECT_EQ(Reg(0x83d00294u), 0xF0000000u);
    EXPECT_EQ(Reg(0x83d002a4u), 0xF5000000u);
    EXPECT_EQ(Reg(0x83d00278u), k_w);
    EXPECT_EQ(Reg(0x83d0027cu + 0x30u), k_sc) << "output chroma size";
    EXPECT_EQ(Reg(0x83d00270u) >> 31, 1u) << "DMA enabled";
    EXPECT_EQ(Live_Dumps(), 0u) << "hw_dump released";
    EXPECT_EQ(Open_Fds(), fds) << "file closed";
    std::ifstream f("G32_00.YUV", std::ios::binary);
    const std::vector<u8> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 9331200u);
    // Each frame of the file is what the engine wrote in its run, from that frame's input planes.
    for (u32 i = 0; i < 3; ++i) {
        const sim_gdc_run_t &run = runs[runsBefore + i];
        SCOPED_TRACE(i);
        EXPECT_EQ(run.refused, "");
        EXPECT_EQ(run.errStatus, 0u);
        EXPECT_EQ(run.start[0], inY + i * k_sy);
        EXPECT_EQ(run.start[1], inC + i * k_sc);
        EXPECT_GE(run.polls, 1u);
        const u8 *frame = file.data() + static_cast<size_t>(i) * (k_sy + k_sc);
        EXPECT_EQ(Fnv(0xcbf29ce484222325ull, frame, k_sy + k_sc), run.outputHash);
        if (i > 0) {
            EXPECT_NE(run.outputHash, runs[runsBefore + i - 1].outputHash);
        }
    }
    EXPECT_EQ(Reg(0x83d0001cu), 0u) << "the last status clear";
}

// Copy mode on a board whose raw area holds the address pattern: each frame of the file is output
// 1's planes of that frame as the board holds them, read through one engine run and two copies
// out of the dump areas.
TEST_F(GdcOffline, CopyModeFileHoldsConsecutiveRawAreaFrames)
{
    Start(true, R"({"gdcCopy": true, "plPattern": true})");
    const u32 inY = Img(m_ctx, 0x83c00690u), inC = Img(m_ctx, 0x83c006c0u);
    ASSERT_GE(inY, 0x70000000u) << "output 1's planes lie in the raw area";
    ASSERT_GE(inC, 0x70000000u);
    const size_t runsBefore = Sim_Gdc_Test_Runs().size(), copiesBefore = Sim_Test_Mem_Copies().size();
    ASSERT_EQ(Event(0x31502, 3), 0);
    std::ifstream f("G32_00.YUV", std::ios::binary);
    const std::vector<u8> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 9331200u);
    for (u32 k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const u8 *frame = file.data() + static_cast<size_t>(k) * (k_sy + k_sc);
        u32 bad = 0;
        for (u32 i = 0; i < k_sy; ++i) bad += frame[i] != Sim_Mem_Pl_Pattern(inY + k * k_sy + i);
        for (u32 i = 0; i < k_sc; ++i) bad += frame[k_sy + i] != Sim_Mem_Pl_Pattern(inC + k * k_sc + i);
        EXPECT_EQ(bad, 0u);
    }
    const auto runs = Sim_Gdc_Test_Runs();
    ASSERT_EQ(runs.size() - runsBefore, 3u) << "one start a frame";
    const auto copies = Sim_Test_Mem_Copies();
    ASSERT_EQ(copies.size() - copiesBefore, 6u);
    for (u32 k = 0; k < 3; ++k) {
        const sim_gdc_run_t &r = runs[runsBefore + k];
        EXPECT_EQ(r.refused, "");
        const u32 want[4][3] = {{inY + k * k_sy, k_w, k_sy}, {inC + k * k_sc, k_w, k_sc}, {0xF0000000u, k_w, k_sy}, {0xF5000000u, k_w, k_sc}};
        for (u32 c = 0; c < 4; ++c) {
            EXPECT_EQ(r.start[c], want[c][0]) << k << "/" << c;
            EXPECT_EQ(r.stride[c], want[c][1]) << k << "/" << c;
            EXPECT_EQ(r.size[c], want[c][2]) << k << "/" << c;
        }
        const sim_mem_copy_info_t &y = copies[copiesBefore + 2 * k], &c = copies[copiesBefore + 2 * k + 1];
        EXPECT_EQ(y.ispAddr, 0xF0000000u);
        EXPECT_EQ(y.len, k_sy);
        EXPECT_EQ(y.dirt, static_cast<u32>(ISP_MEM_XDMA_ISP_TO_BUF));
        EXPECT_EQ(c.ispAddr, 0xF5000000u);
        EXPECT_EQ(c.len, k_sc);
        EXPECT_EQ(c.bufAddr, y.bufAddr + k_sy) << "chroma after luma in \"hw_dump\"";
    }
    EXPECT_EQ(Live_Dumps(), 0u) << "hw_dump released";
    // The next run numbers on; another strength starts its own count; no frames, no file.
    ASSERT_EQ(Event(0x31502, 1), 0);
    EXPECT_TRUE(std::filesystem::exists("G32_01.YUV"));
    ASSERT_EQ(Event(0x31505, 20), 0);
    ASSERT_EQ(Event(0x31502, 1), 0);
    EXPECT_TRUE(std::filesystem::exists("G20_00.YUV"));
    const size_t runsNow = Sim_Gdc_Test_Runs().size();
    EXPECT_EQ(Event(0x31502, 0), 0);
    EXPECT_EQ(Sim_Gdc_Test_Runs().size(), runsNow);
    EXPECT_FALSE(std::filesystem::exists("G20_01.YUV"));
    EXPECT_TRUE(Logged("Invald input parameter 0")) << "the refusal names the count";
}

// On the board: 0x31503 reaches the engine as one immediate write of the control word; a strength
// event at the current strength writes nothing and still logs.
TEST_F(GdcOffline, ControlEventWritesOnceAndTheSameStrengthNothing)
{
    Start();
    ASSERT_EQ(Reg(GDC20_REG_CTRL) & 0xFFFFFFu, 0x78211Cu);
    u64 before = Sim_Isp_Test_Apply_Count();
    ASSERT_EQ(Event(0x31503, 0x45), 0);
    EXPECT_EQ(Sim_Isp_Test_Apply_Count() - before, 1u);
    EXPECT_EQ(Reg(GDC20_REG_CTRL), 0xC578211Cu) << "5 in bits 29-24, grid and bank 3 kept";
    Log_Mark();
    before = Sim_Isp_Test_Apply_Count();
    ASSERT_EQ(Event(0x31505, 32), 0);
    EXPECT_EQ(Sim_Isp_Test_Apply_Count(), before);
    EXPECT_TRUE(Logged("update lut table 32 "));
}

TEST_F(GdcOffline, FilesAreNumberedPerStrengthWithinTheRange)
{
    Start();
    struct step { u32 strength; const char *file; };
    // 200 is answered as 160: the counter of an accepted strength numbers its file.
    const step steps[] = {{32, "G32_00.YUV"}, {32, "G32_01.YUV"}, {20, "G20_00.YUV"}, {200, "G160_00.YUV"}};
    for (const step &s : steps) {
        SCOPED_TRACE(s.file);
        ASSERT_EQ(Event(0x31505, s.strength), 0);
        EXPECT_FALSE(std::filesystem::exists(s.file));
        ASSERT_EQ(Event(0x31502, 1), 0);
        std::error_code ec;
        EXPECT_EQ(std::filesystem::file_size(s.file, ec), static_cast<uintmax_t>(k_sy + k_sc));
    }
}

// A buffer pair's run on the board after a rebuild at the stream's size: the engine's source
// positions are those of the block's own mapping, and each output pixel holds the input sampled
// there.
TEST_F(GdcOffline, BufferRunResamplesThroughTheRebuiltGrid)
{
    Start();
    ASSERT_EQ(Event(0x31505, 20), 0);
    hw_buf_t *pair[2] = {Frame_Buffer(), Frame_Buffer()};
    std::vector<u8> in(k_sy + k_sc);
    for (u32 y = 0; y < k_h; ++y)
        for (u32 x = 0; x < k_w; ++x) in[y * k_w + x] = static_cast<u8>((x / 8 + y / 5) & 0xFF);
    for (u32 i = 0; i < k_sc; ++i) in[k_sy + i] = static_cast<u8>(128 + (i & 15));
    ASSERT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_ISP, pair[0]->ispAddr, in.data(), in.size()), 0);
    const size_t runsBefore = Sim_Gdc_Test_Runs().size();
    ASSERT_EQ(Event(0x31506, 0, META_EVT_DIRT_WRITE, pair), 0);
    const auto runs = Sim_Gdc_Test_Runs();
    ASSERT_EQ(runs.size(), runsBefore + 1);
    const sim_gdc_run_t &run = runs.back();
    EXPECT_EQ(run.refused, "");
    EXPECT_EQ(run.tileMisses, 0u) << "the rebuilt tile windows hold every source";
    EXPECT_EQ(run.start[0], static_cast<u32>(pair[0]->ispAddr));
    EXPECT_EQ(run.start[1], static_cast<u32>(pair[0]->ispAddr) + k_sy);
    EXPECT_EQ(run.start[2], static_cast<u32>(pair[1]->ispAddr));
    EXPECT_EQ(run.start[3], static_cast<u32>(pair[1]->ispAddr) + k_sy);
    EXPECT_EQ(Reg(0x83d0001cu), 0u) << "status cleared";
    std::vector<u8> out(k_sy);
    ASSERT_EQ(Sim_Mem_Read(SIM_MEM_SPACE_ISP, pair[1]->ispAddr, out.data(), k_sy), 0);
    auto *gdc = reinterpret_cast<isp_gdc20_t *>(m_ctx->modules[ISP_MOD_GDC]);
    u32 far = 0, mismatches = 0, checked = 0;
    for (u32 y = 1; y < k_h; y += 37)
        for (u32 x = 0; x < k_w; x += 41) {
            s32 fx = 0, fy = 0;
            API_GDC_QEL_Undistort_Position(gdc->ctrl, x, y, 1920, 1088, &fx, &fy);
            u32 sx = 0, sy = 0;
            ASSERT_TRUE(Sim_Gdc_Test_Source(x, y, &sx, &sy));
            EXPECT_EQ(sx, static_cast<u32>(fx)) << x << "," << y;
            EXPECT_EQ(sy, static_cast<u32>(fy)) << x << "," << y;
            const double px = fx / 32768.0, py = fy / 32768.0;
            if (std::fabs(px - x) > 2.0 || std::fabs(py - y) > 2.0) ++far;
            const u32 x0 = std::min<u32>(static_cast<u32>(px), k_w - 2), y0 = std::min<u32>(static_cast<u32>(py), k_h - 2);
            const double ax = px - x0, ay = py - y0;
            auto at = [&](u32 xx, u32 yy) { return static_cast<double>(in[yy * k_w + xx]); };
            const double want = (at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) +
                                (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay;
            // The ramp wraps at 256: only cells within one ramp period are compared.
            if (at(x0 + 1, y0 + 1) < at(x0, y0)) continue;
            ++checked;
            if (std::fabs(out[y * k_w + x] - want) > 1.0) ++mismatches;
        }
    EXPECT_GT(far, 10u) << "strength 20 moves the border pixels";
    EXPECT_GT(checked, 1000u);
    EXPECT_EQ(mismatches, 0u);
}

// The engine's error status on a buffer run is reported and written back; a run that never
// reports done ends after its 1001 waits with the status cleared. Either fails the event: the
// output buffer holds no picture.
TEST_F(GdcOffline, EngineErrorAndNeverDoneEndTheRun)
{
    Start();
    hw_buf_t *pair[2] = {Frame_Buffer(), Frame_Buffer()};
    Sim_Gdc_Test_Error_Next(0x10);
    Log_Mark();
    ASSERT_EQ(Event(0x31506, 0, META_EVT_DIRT_WRITE, pair), RET_FAILED);
    EXPECT_EQ(Sim_Gdc_Test_Runs().back().errStatus, 0x10u);
    EXPECT_TRUE(Logged("Error. gdc error status = 0x10"));
    EXPECT_TRUE(Logged("gdc done, Addr:")) << "the handler goes on";
    EXPECT_EQ(Reg(0x83d0002cu), 0u) << "written back to the error clear";
    Sim_Gdc_Test_Never_Done(true);
    ASSERT_EQ(Event(0x31506, 0, META_EVT_DIRT_WRITE, pair), RET_TIMED_OUT);
    EXPECT_TRUE(Logged("Error. gdc run not done after 1001 ms"));
    EXPECT_EQ(Sim_Gdc_Test_Runs().back().polls, 1002u) << "the first read and one after each of 1001 waits";
    EXPECT_EQ(Reg(0x83d0001cu), 0u);
    // Done only at the fifth read: the run polls until then and no further, and its frame is
    // written, its status cleared.
    Sim_Gdc_Test_Never_Done(false);
    Sim_Gdc_Test_Done_After(5);
    Log_Mark();
    ASSERT_EQ(Event(0x31506, 0, META_EVT_DIRT_WRITE, pair), 0);
    const sim_gdc_run_t late = Sim_Gdc_Test_Runs().back();
    EXPECT_EQ(late.polls, 5u);
    EXPECT_EQ(late.errStatus, 0u);
    EXPECT_NE(late.outputHash, 0u);
    EXPECT_EQ(Reg(0x83d0001cu), 0u);
    EXPECT_TRUE(Logged("gdc done, Addr:")) << "the run reported as done";
}

// An offline run dispatched by the node lets go of the node's mutex and the Lock while it waits:
// a buffer run of the result thread goes through between two of its frames instead of after the
// last, and no run's programming mixes with another's.
TEST_F(GdcOffline, BufferRunGoesOnDuringAnOfflineRun)
{
    Start();
    hw_buf_t *pair[2] = {Frame_Buffer(), Frame_Buffer()};
    const size_t runsBefore = Sim_Gdc_Test_Runs().size();
    std::atomic<bool> offlineDone{false};
    std::thread api([&] {
        node_event_work_t work{};
        work.evt = Evt(0x31502, META_EVT_DIRT_WRITE, 8);
        EXPECT_EQ(ISP_Handle_Events(m_init, &work), 0);
        offlineDone = true;
    });
    ASSERT_TRUE(Wait_Until([&] { return Sim_Gdc_Test_Runs().size() > runsBefore; })) << "the offline run started";
    node_event_work_t work{};
    work.evt = Evt(0x31506, META_EVT_DIRT_WRITE, 0);
    work.evt.pExtData = pair;
    EXPECT_EQ(ISP_Handle_Events(m_init, &work), 0);
    EXPECT_FALSE(offlineDone.load()) << "the buffer run waited for the whole offline run";
    api.join();
    const auto runs = Sim_Gdc_Test_Runs();
    ASSERT_EQ(runs.size(), runsBefore + 9);
    u32 offline = 0;
    for (size_t i = runsBefore; i < runs.size(); ++i) {
        const sim_gdc_run_t &r = runs[i];
        EXPECT_EQ(r.refused, "");
        if (r.start[2] == 0xF0000000u) {
            EXPECT_EQ(r.start[3], 0xF5000000u);
            EXPECT_EQ(r.start[0], runs[runsBefore].start[0] + offline * k_sy) << "offline frame " << offline;
            ++offline;
        } else {
            EXPECT_EQ(r.start[0], static_cast<u32>(pair[0]->ispAddr));
            EXPECT_EQ(r.start[2], static_cast<u32>(pair[1]->ispAddr));
            EXPECT_EQ(r.start[3], static_cast<u32>(pair[1]->ispAddr) + k_sy);
        }
    }
    EXPECT_EQ(offline, 8u);
}

// A strength rebuild's long run of immediate writes lets the node go: another event of the camera
// (as the camera's Execute would) goes through while the rebuild is still writing, and the
// rebuilt grid is the block's afterwards. At the native size the rebuild writes the most.
TEST_F(GdcOffline, StrengthRebuildLetsTheNodeGoWhileItWrites)
{
    Start();
    m_ctx->share->displayWidth = 3840;
    m_ctx->share->displayHeight = 2160;
    auto *gdc = reinterpret_cast<isp_gdc20_t *>(m_ctx->modules[ISP_MOD_GDC]);
    std::vector<u32> initial(gdc->ctrl, gdc->ctrl + GDC20_REG_CTRL_NUM);
    const u64 before = Sim_Isp_Test_Apply_Count();
    std::atomic<u64> rebuiltAt{0};
    std::thread api([&] {
        node_event_work_t work{};
        work.evt = Evt(0x31505, META_EVT_DIRT_WRITE, 20);
        EXPECT_EQ(ISP_Handle_Events(m_init, &work), 0);
        rebuiltAt = Sim_Isp_Test_Apply_Count();
    });
    ASSERT_TRUE(Wait_Until([&] { return Sim_Isp_Test_Apply_Count() > before; })) << "the rebuild started writing";
    node_event_work_t work{};
    work.evt = Evt(0x31504, META_EVT_DIRT_WRITE, 0x5A);
    EXPECT_EQ(ISP_Handle_Events(m_init, &work), 0);
    const u64 eventAt = Sim_Isp_Test_Apply_Count();
    api.join();
    // Writes counted, not time: a node held through the rebuild lets the event through only after
    // its last write.
    EXPECT_LT(eventAt, rebuiltAt.load()) << "the event waited for the whole rebuild (" << rebuiltAt.load() - before
                                         << " writes)";
    EXPECT_EQ(gdc->setting, 0x5Au);
    EXPECT_EQ(gdc->lutStrength, 20u);
    // The block's words are the rebuild's: the same rebuild on Initial's words gives them.
    ASSERT_NE(memcmp(initial.data(), gdc->ctrl, sizeof gdc->ctrl), 0) << "the rebuild changed no word";
    ASSERT_EQ(ISP_GDC20_Update_Lut(initial.data(), 20, 3840, 2160, 3840, 2160, m_cal->gdc.calGdcGridNum), 0);
    for (u32 i = 0; i < GDC20_REG_CTRL_NUM; ++i) EXPECT_EQ(gdc->ctrl[i], initial[i]) << "word " << i;
}

// The golden rebuilds of tests/data/gdc on the board: the block rebuilds through its own paths
// (stream-on at the frame size, then the strength event), and the engine's banks, layout and
// scale words and the four tile tables equal the golden data word for word; no output pixel's
// source leaves its tile's window.
struct golden_case { u32 mode, w, h, strength; };
class GdcGolden : public GdcOffline, public ::testing::WithParamInterface<golden_case> {};

TEST_P(GdcGolden, EngineHoldsTheGoldenRebuild)
{
    const golden_case &gc = GetParam();
    gdc_golden_t g;
    ASSERT_TRUE(Gdc_Golden(gc.w, gc.h, gc.strength, &g)) << "tests/data/gdc lacks the case";
    m_ctx = Node(0, {Stream(IMAGE_FORMAT_NV12, k_w, k_h, 0x18u)});
    ASSERT_NE(m_ctx, nullptr);
    ISP_GDC20_Test_Reset();
    m_cal = std::make_unique<calibration_params_t>();
    const auto words = Synthetic_Calibration(gc.mode == 2 ? 8 : 7, 0);
    memcpy(&m_cal->gdc, words.data(), sizeof m_cal->gdc);
    m_ctx->info->pCalib = m_cal.get();
    m_ctx->info->gdcMode = static_cast<u8>(gc.mode);
    m_ctx->share->displayWidth = static_cast<u16>(gc.w);
    m_ctx->share->displayHeight = static_cast<u16>(gc.h);
    ASSERT_EQ(ISP_GDC20_Create(m_ctx, &k_gdcRow), 0);
    ASSERT_EQ(ISP_GDC20_Initial(m_ctx), 0);
    ASSERT_TRUE(Ret_Is_Ok(ISP_Submit_Batch_Cmd(m_ctx->riNowPool, CMD_TYPE_INIT, 0)));
    ASSERT_EQ(ISP_GDC_Prepare_Stream_On(m_ctx), 0);
    auto *gdc = reinterpret_cast<isp_gdc20_t *>(m_ctx->modules[ISP_MOD_GDC]);
    if (gc.strength != GDC20_STRENGTH_DEFAULT) {
        ASSERT_EQ(Event(0x31505, gc.strength), 0);
    } else if (g_updated_params[GDC20_GS_SCALE_X] == 0u) {
        // The native size at the default strength: stream-on keeps the calibration; rebuild it.
        ASSERT_EQ(ISP_GDC20_Update_Lut(gdc->ctrl, gc.strength, gc.w, gc.h, g.nativeW, g.nativeH, words.data()), 0);
    }
    EXPECT_EQ(Reg(GDC20_REG_CTRL) & 0xFFFFFFu, g.grid);
    EXPECT_EQ(Reg(GDC20_REG_CTRL) >> 30, 0u) << "bank bits cleared";
    EXPECT_EQ(Reg(GDC20_REG_SCALE_X) & 0x1FFFFFFu, g.scaleX);
    EXPECT_EQ(Reg(GDC20_REG_SCALE_Y) & 0x1FFFFFFu, g.scaleY);
    for (u32 bank = 0; bank < 4; ++bank) {
        const std::vector<u32> b = Sim_Gdc_Test_Lut_Bank(bank);
        const u32 cols = bank & 1u ? 16u : 17u;
        u32 diff = 0;
        for (u32 i = 0; i < b.size(); ++i) diff += b[i] != g.lut[33u * (2u * (i / cols) + (bank >> 1)) + 2u * (i % cols) + (bank & 1u)];
        EXPECT_EQ(diff, 0u) << "LUT bank " << bank;
    }
    auto diffs = [](u32 addr, u32 pitch, u32 rows, u32 cols, const std::vector<u32> &want) {
        u32 diff = 0;
        for (u32 r = 0; r < rows; ++r)
            for (u32 c = 0; c < cols; ++c) diff += Reg(addr + pitch * r + 4u * c) != want[r * cols + c];
        return diff;
    };
    EXPECT_EQ(diffs(GDC20_TILE_ROW_X, 0, 1, g.tilesY, g.rowX), 0u) << "tile-row x starts";
    EXPECT_EQ(diffs(GDC20_TILE_COL_Y, 0, 1, g.tilesX, g.colY), 0u) << "tile-column y starts";
    EXPECT_EQ(diffs(GDC20_TILE_LOC, 960u, g.tilesY, g.tilesX, g.loc), 0u) << "tile locations";
    EXPECT_EQ(diffs(GDC20_TILE_SIZE, 480u, (g.tilesY + 1) / 2, (g.tilesX + 1) / 2, g.size), 0u) << "tile sizes";
    u32 misses = 1;
    ASSERT_TRUE(Sim_Gdc_Test_Tile_Misses(&misses)) << "the engine would refuse this programming";
    EXPECT_EQ(misses, 0u);
}

const golden_case k_goldenCases[] = {{1, 1920, 1080, 0},  {1, 1920, 1080, 16}, {1, 1920, 1080, 32}, {1, 1920, 1080, 48},
                                     {1, 1920, 1080, 160}, {1, 3840, 2160, 20}, {2, 7680, 4320, 32}, {2, 7680, 4320, 160}};
INSTANTIATE_TEST_SUITE_P(Rebuilds, GdcGolden, ::testing::ValuesIn(k_goldenCases),
                         [](const ::testing::TestParamInfo<golden_case> &i) {
                             return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) + "_s" +
                                    std::to_string(i.param.strength);
                         });

// Faults before the first frame: no engine run, nothing left allocated or open.
struct refused_run {
    const char *name;
    bool outputOne;
    u32 frames;
    void (*arrange)();
    s32 result;     // 1: any failure status
    bool fileMade;  // the (empty) file exists afterwards
};
const refused_run k_refusedRuns[] = {
    {"NoFrames", true, 0, [] {}, 0, false},
    {"NoStreamOnOutputOne", false, 2, [] {}, -22, false},
    {"OutputPathIsADirectory", true, 2, [] { ASSERT_TRUE(std::filesystem::create_directory("G32_00.YUV")); }, -5, true},
    {"DumpAllocationRefused", true, 2, [] { ASSERT_EQ(Sim_Test_Fail_Ioctl(ISP_MEM_IOC_CMA_ALLOC, 1, ENOMEM), 0); }, 1, true},
};

void PrintTo(const refused_run &r, std::ostream *os) { *os << r.name; }

class GdcOfflineRefused : public GdcOffline, public ::testing::WithParamInterface<refused_run> {};

TEST_P(GdcOfflineRefused, LeavesNothingBehind)
{
    const refused_run &r = GetParam();
    Start(r.outputOne);
    r.arrange();
    const sim_mem_counts_t before = Sim_Test_Mem_Counts();
    const size_t fds = Open_Fds();
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83d001bcu, 0), 0);
    const s32 rc = Event(0x31502, r.frames);
    if (r.result == 1)
        EXPECT_LT(rc, 0);
    else
        EXPECT_EQ(rc, r.result);
    EXPECT_EQ(Reg(0x83d001bcu), 0u) << "the engine never started";
    EXPECT_EQ(Sim_Test_Mem_Counts().copies, before.copies);
    EXPECT_EQ(Live_Dumps(), 0u);
    EXPECT_EQ(Open_Fds(), fds);
    EXPECT_EQ(std::filesystem::exists("G32_00.YUV"), r.fileMade);
}

INSTANTIATE_TEST_SUITE_P(Faults, GdcOfflineRefused, ::testing::ValuesIn(k_refusedRuns),
                         [](const ::testing::TestParamInfo<refused_run> &i) { return std::string(i.param.name); });

}  // namespace
