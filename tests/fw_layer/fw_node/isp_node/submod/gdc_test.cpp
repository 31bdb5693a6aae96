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
