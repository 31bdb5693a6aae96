// The geometry block on a bare context: Initial's image words, the stream-on rebuild, the events
// and the refused buffer pairs of the per-buffer run.
#include <cstring>

#include "front_end_test_support.h"
#include "gdc/gdc20/isp_gdc20.h"
#include "gdc_test_support.h"
#include "isp_hw_buf_allocator.h"
#include "raw_front_end_test_support.h"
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

TEST(Gdc, StreamOnRebuildsOnlyForAnotherSize)
{
    struct row { u32 mode; u16 w, h; bool rebuilt; };
    const row rows[] = {{1, 3840, 2160, false}, {2, 7680, 4320, false}, {1, 1920, 1080, true}, {0, 1920, 1080, true}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.w + r.mode);
        gdc_ctx c(r.mode, r.w, r.h);
        const u32 before = c.Word(GDC20_REG_SCALE_X);
        EXPECT_EQ(ISP_GDC_Prepare_Stream_On(&c.ctx), 0);
        EXPECT_EQ(c.Word(GDC20_REG_SCALE_X) != before, r.rebuilt);
        EXPECT_EQ(g_updated_params[GDC20_GS_SCALE_X] != 0u, r.rebuilt);
        if (r.rebuilt) {
            EXPECT_EQ(c.Word(GDC20_REG_SCALE_X) & 0xFFu, 0x56u);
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
    auto *gdc = reinterpret_cast<isp_gdc20_t *>(ctx->modules[ISP_MOD_GDC]);
    EXPECT_EQ(gdc->ctrl[0] >> 30, 3u) << "the queued control word carries bank 3";
    EXPECT_EQ(gdc->ctrl[0] & 0xFFFFFFu, 0x78211Cu);
    ISP_GDC20_Destroy(ctx);
    ctx->info->pCalib = nullptr;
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
#include "sim_test.h"
#include "test_text.h"

namespace {

constexpr u32 k_w = 1920, k_h = 1080, k_sy = k_w * k_h, k_sc = k_sy / 2;

// A camera whose output 1 carries a 1920 x 1080 NV12 stream, its geometry block initialised and
// Initial's queued words on the board. Output 1's planes in the raw area hold a pattern that
// differs frame by frame; the board's engine resamples them into the dump areas.
class GdcOffline : public IspBlockTest {
protected:
    void Start(bool outputOne = true)
    {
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
        if (!outputOne || inY == 0u || inC == 0u) return;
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
// reports done ends after its 1001 waits with the status cleared.
TEST_F(GdcOffline, EngineErrorAndNeverDoneEndTheRun)
{
    Start();
    hw_buf_t *pair[2] = {Frame_Buffer(), Frame_Buffer()};
    Sim_Gdc_Test_Error_Next(0x10);
    ASSERT_EQ(Event(0x31506, 0, META_EVT_DIRT_WRITE, pair), 0);
    EXPECT_EQ(Sim_Gdc_Test_Runs().back().errStatus, 0x10u);
    EXPECT_EQ(Reg(0x83d0002cu), 0u) << "written back to the error clear";
    Sim_Gdc_Test_Never_Done(true);
    ASSERT_EQ(Event(0x31506, 0, META_EVT_DIRT_WRITE, pair), 0);
    EXPECT_EQ(Sim_Gdc_Test_Runs().back().polls, 1002u) << "the first read and one after each of 1001 waits";
    EXPECT_EQ(Reg(0x83d0001cu), 0u);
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
