// VIN's zero-shutter-lag events on the board without streaming: the ring the store programs, the
// preview sizes, the snapshot's replay set-up, a second store after it, leaving with everything as
// before and the ring freed, and the refusals in the wrong state.
#include <cerrno>

#include "front_end_test_support.h"
#include "image_format.h"
#include "ifbd/ifbd20/isp_ifbd20.h"
#include "psc/psc10/isp_psc10.h"
#include "sim_test.h"
#include "vin/vin20/isp_vin20_dump.h"
#include "vin/vin20/isp_vin20_zsl.h"

namespace {

class VinZsl : public VinEvents {
public:
    void TearDown() override
    {
        g_ispGlobalSharedInfo.vinRawPending = 0;
        g_ispGlobalSharedInfo.vout0BufPending = 0;
        VinEvents::TearDown();
    }
    static bool Ring_Live()
    {
        const auto all = Sim_Test_Mem_Allocations();
        return Allocation_Named(all, "VIN_DUMP0") != nullptr;
    }
    static u32 Psc_Size() { return g_pscCtl.shadow[1] & 0x1FFF1FFFu; }
};

constexpr u32 Size(u32 w, u32 h) { return w | (h << 16); }

TEST_F(VinZsl, TheSnapshotReplaysTheSlotThreeBeforeTheNewest)
{
    const u32 want[7] = {4, 5, 6, 0, 1, 2, 3};
    for (u32 i = 0; i < 7; ++i) EXPECT_EQ(ISP_VIN20_Zsl_Snap_Slot(i), want[i]) << i;
}

// The store's preview: 1600 x 900 above that size (rounded to 904 lines by the pre-scaler), 800 x
// 600 above that, else unchanged; the display size stays the input's until the pre-scaler's own
// pass; the full size comes back whole.
void Preview_Case(VinZsl *t, u32 w, u32 h, u32 reduced)
{
    isp_ctx_t *ctx = t->Camera(w, h);
    ASSERT_NE(ctx, nullptr);
    ctx->share->imgWidth = static_cast<u16>(w);
    ctx->share->imgHeight = static_cast<u16>(h);
    ASSERT_EQ(ISP_VIN20_Change_Display_Size(ctx, VIN_ZSL_MODE_IDLE), 0);
    const u32 full = VinZsl::Psc_Size();
    EXPECT_EQ(full, Size(w, h));
    EXPECT_EQ(ctx->share->displayWidth, w);
    ctx->share->displayWidth = 7;
    EXPECT_EQ(ISP_VIN20_Change_Display_Size(ctx, VIN_ZSL_MODE_STORE), 0);
    EXPECT_EQ(VinZsl::Psc_Size(), reduced != 0 ? reduced : full);
    EXPECT_EQ(ctx->share->displayWidth, 7u) << "the reduced size is left to the pre-scaler's pass";
    EXPECT_EQ(ISP_VIN20_Change_Display_Size(ctx, VIN_ZSL_MODE_SNAP), 0);
    EXPECT_EQ(VinZsl::Psc_Size(), full);
    EXPECT_EQ(ctx->share->displayWidth, w);
    EXPECT_EQ(ctx->share->displayHeight, h);
}

TEST_F(VinZsl, ThePreviewOfA1080pInputIs1600x900) { Preview_Case(this, 1920, 1080, Size(1600, 904)); }
TEST_F(VinZsl, ThePreviewOfA720pInputIs800x600) { Preview_Case(this, 1280, 720, Size(800, 600)); }
TEST_F(VinZsl, ThePreviewOfAVgaInputIsUnchanged) { Preview_Case(this, 640, 480, 0); }

// A camera delivering a video stream keeps its full input in store mode: the stream's scaler is
// set for it and a reduced image would have every frame of the stream refused.
TEST_F(VinZsl, AStoreBesideAVideoStreamKeepsTheFullInput)
{
    isp_ctx_t *ctx = Camera(1920, 1080);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->streamCfg, nullptr);
    ctx->share->imgWidth = 1920;
    ctx->share->imgHeight = 1080;
    for (const u32 video : {1920u, 1280u}) {
        SCOPED_TRACE(video);
        ctx->streamCfg->outputStreamNum = 2;
        ctx->streamCfg->stream[1] = {0, static_cast<u32>(IMAGE_FORMAT_NV12), video, video * 9 / 16, 0x18u};
        ASSERT_EQ(ISP_VIN20_Change_Display_Size(ctx, VIN_ZSL_MODE_IDLE), 0);
        EXPECT_EQ(ISP_VIN20_Change_Display_Size(ctx, VIN_ZSL_MODE_STORE), 0);
        EXPECT_EQ(Psc_Size(), Size(1920, 1080));
        EXPECT_TRUE(Logged("ZSL store keeps the input 1920x1080 for stream 1"));
        EXPECT_EQ(ISP_VIN20_Change_Display_Size(ctx, VIN_ZSL_MODE_STORE_AGAIN), 0);
        EXPECT_EQ(Psc_Size(), Size(1920, 1080));
        ctx->streamCfg->stream[1].outPort = 0;  // the same set-up without a delivered stream: reduced
        EXPECT_EQ(ISP_VIN20_Change_Display_Size(ctx, VIN_ZSL_MODE_STORE), 0);
        EXPECT_EQ(Psc_Size(), Size(1600, 904));
        ctx->streamCfg->outputStreamNum = 1;
    }
}

// Store, snapshot, store again, leave: the 7-frame ring without interrupts, the read channel on
// slot d of it with the RGB24 save started, the ring's own start back, then everything as before
// with the ring freed.
TEST_F(VinZsl, StoreSnapshotStoreAgainAndLeave)
{
    isp_ctx_t *ctx = Camera();
    ASSERT_NE(ctx, nullptr);
    ctx->share->imgWidth = 1920;
    ctx->share->imgHeight = 1080;
    const std::vector<u32> before = Words();
    const size_t allocations = Live_Allocations();

    ASSERT_EQ(Write(ctx, VIN_API_ZSL_STORE, 1), 0);
    EXPECT_TRUE(Logged("Enter ZSL Store Mode."));
    EXPECT_EQ(g_vinCtl.zslState, VIN_ZSL_STATE_STORE);
    EXPECT_EQ(g_vinCtl.dumpBusy, 1u);
    EXPECT_EQ(Read(ctx, VIN_API_ZSL_STORE), 1u);
    EXPECT_EQ(Read(ctx, VIN_API_ZSL_LOAD), 0u);
    EXPECT_NE(Sim_Isp_Test_Reg(0x83C00EF0) & 8u, 0u);
    EXPECT_EQ(Psc_Size(), Size(1600, 904));
    const auto all = Sim_Test_Mem_Allocations();
    const sim_mem_alloc_info_t *ring = Allocation_Named(all, "VIN_DUMP0");
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->size, 7u * 4147200u);
    const u32 ctrl = Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_CTRL));
    EXPECT_NE(ctrl & IFBC_CTRL_DUMP_EN, 0u);
    EXPECT_EQ(ctrl & IFBC_CTRL_BIT17, 0u) << "a ring, not a one-pass dump";
    EXPECT_EQ((ctrl >> 8) & 0xFFu, 6u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00064) & 1u, 1u) << "no write-done interrupt";
    EXPECT_EQ(g_ispGlobalSharedInfo.vinRawPending, 0u) << "nothing to save";
    EXPECT_EQ(Sim_Isp_Test_Reg(VIN_REG_MODE) & (1u << 7), 0u) << "the shadow hold released: the ring writes";

    // A second store and a raw dump are refused while the ring runs (the dump with a line).
    const size_t withRing = Live_Allocations();
    EXPECT_EQ(Write(ctx, VIN_API_ZSL_STORE, 1), 0);
    EXPECT_EQ(Write(ctx, VIN_API_DUMP_RAW, 3), RET_BUSY);
    EXPECT_TRUE(Logged("raw dump of 3 frames refused: a raw dump is still being saved"));
    EXPECT_EQ(Live_Allocations(), withRing);
    EXPECT_EQ(g_ispGlobalSharedInfo.vinRawPending, 0u);

    // Nothing streams: both channels are on slot 0, so slot 4 is replayed.
    ASSERT_EQ(Write(ctx, VIN_API_ZSL_LOAD, 1), 0);
    EXPECT_TRUE(Logged("Enter ZSL Load Mode (Snap)."));
    EXPECT_EQ(g_vinCtl.zslState, VIN_ZSL_STATE_LOAD);
    EXPECT_EQ(g_vinCtl.dumpBusy, 0u);
    EXPECT_EQ(Read(ctx, VIN_API_ZSL_LOAD), 1u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00EF0) & 8u, 0u);
    EXPECT_EQ(Psc_Size(), Size(1920, 1080));
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_CTRL)) & IFBC_CTRL_DUMP_EN, 0u);
    const u32 rd = Sim_Isp_Test_Reg(Ifbd_Reg(0, IFBD_W_CTRL));
    EXPECT_NE(rd & IFBD_CTRL_READ_EN, 0u);
    EXPECT_EQ(rd & IFBD_CTRL_WRAP_MASK, 0u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(0, IFBD_W_START)), ring->phys + 4u * 4147200u);
    // Output 0's RGB24 save of one frame is on its way.
    EXPECT_EQ(g_ispGlobalSharedInfo.vout0BufPending, 1u);
    EXPECT_EQ((Sim_Isp_Test_Reg(Ifbc_Reg(13, IFBC_W_CTRL)) >> 8) & 0xFFu, 0u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(13, IFBC_W_OFFSET)), 6220800u);

    // Store again: the ring's start and wrap back on the read channel, the write channel on.
    ASSERT_EQ(Write(ctx, VIN_API_ZSL_LOAD, 1), 0);
    EXPECT_EQ(g_vinCtl.zslState, VIN_ZSL_STATE_STORE);
    EXPECT_EQ(g_vinCtl.dumpBusy, 1u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(0, IFBD_W_START)), ring->phys);
    EXPECT_EQ((Sim_Isp_Test_Reg(Ifbd_Reg(0, IFBD_W_CTRL)) >> 8) & 0xFFu, 6u);
    EXPECT_NE(Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_CTRL)) & IFBC_CTRL_DUMP_EN, 0u);
    EXPECT_NE(Sim_Isp_Test_Reg(0x83C00EF0) & 8u, 0u);
    EXPECT_EQ(Psc_Size(), Size(1600, 904));

    ASSERT_EQ(Write(ctx, VIN_API_ZSL_STORE, 0), 0);
    EXPECT_TRUE(Logged("Enter Normal Mode."));
    EXPECT_EQ(g_vinCtl.zslState, VIN_ZSL_STATE_IDLE);
    EXPECT_EQ(g_vinCtl.dumpBusy, 0u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00EF0) & 8u, 0u);
    EXPECT_EQ(Psc_Size(), Size(1920, 1080));
    EXPECT_FALSE(Ring_Live());
    const std::vector<u32> after = Words();
    ASSERT_EQ(after.size(), before.size());
    // Leaving ends with VIN's shadow bit 8 clear, as a streaming camera has it (the board here
    // never streamed, so Initial's bit was still set).
    std::vector<u32> want = before;
    want[(VIN_REG_MODE - VIN_REG_BASE) / 4] &= ~(1u << 8);
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], want[i]) << "word " << i;
    // The RGB24 save's buffer is the only one left.
    const auto left = Sim_Test_Mem_Allocations();
    EXPECT_NE(Allocation_Named(left, "VOUT0"), nullptr);
    EXPECT_EQ(Live_Allocations(), allocations + 1u);
}

// Wrong states: each refusal logs its line and changes nothing.
TEST_F(VinZsl, RefusalsInTheWrongState)
{
    isp_ctx_t *ctx = Camera();
    ASSERT_NE(ctx, nullptr);
    const std::vector<u32> before = Words();
    struct row {
        u32 id, value;
        s32 result;
        const char *log;
    } rows[] = {
        {VIN_API_ZSL_LOAD, 1, 0, "Not in ZSL store Mode \n"},
        {VIN_API_ZSL_STORE, 0, RET_BAD_VALUE, "Calling VIN_ZSL_MODE_IDLE in error mode\n"},
        {VIN_API_ZSL_STORE, 2, 0, "M4 ZSL does not support param 2"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.log);
        EXPECT_EQ(Write(ctx, r.id, r.value), r.result);
        EXPECT_TRUE(Logged(r.log));
        EXPECT_EQ(g_vinCtl.zslState, VIN_ZSL_STATE_IDLE);
        EXPECT_EQ(g_vinCtl.dumpBusy, 0u);
        EXPECT_FALSE(Ring_Live());
    }
    EXPECT_EQ(ISP_VIN_ZSL_Control(ctx, VIN_ZSL_MODE_STORE_AGAIN), RET_BAD_VALUE);
    EXPECT_TRUE(Logged("Not in ZSL load Mode \n"));
    EXPECT_EQ(ISP_VIN_ZSL_Control(ctx, 4), RET_BAD_VALUE);
    EXPECT_EQ(ISP_VIN_ZSL_Control(nullptr, VIN_ZSL_MODE_IDLE), RET_BAD_VALUE);
    // The refused leave still gives the full window back (as the event does before its check).
    std::vector<u32> after = Words();
    EXPECT_EQ(after, before);
    EXPECT_EQ(g_ispGlobalSharedInfo.vout0BufPending, 0u);
}

// A store that cannot allocate its ring: the allocation's status, state, bit and busy unchanged.
TEST_F(VinZsl, AStoreWithoutItsRingChangesNothing)
{
    isp_ctx_t *ctx = Camera();
    ASSERT_NE(ctx, nullptr);
    const u32 ef0 = Sim_Isp_Test_Reg(0x83C00EF0);
    const std::vector<u32> before = Words();
    ASSERT_EQ(Sim_Test_Fail_Ioctl(ISP_MEM_IOC_CMA_ALLOC, 1, ENOMEM), 0);
    EXPECT_NE(Write(ctx, VIN_API_ZSL_STORE, 1), 0);
    EXPECT_EQ(g_vinCtl.zslState, VIN_ZSL_STATE_IDLE);
    EXPECT_EQ(g_vinCtl.dumpBusy, 0u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00EF0), ef0);
    EXPECT_FALSE(Ring_Live());
    EXPECT_EQ(Words(), before);
}

}  // namespace
