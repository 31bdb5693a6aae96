// The raw front-end blocks with events arriving on one thread through the node's event entry while
// another runs CMB's, NP's and RIR's per-frame Execute under the node's lock, as the frame pass
// does (the sanitizer builds watch the accesses): every event served, and what the events stored
// read back once the frames stop. And the pre-scaler's update from a caller whose bank bracket is
// open: the caller's later direct writes still land in its own bank.
#include <atomic>
#include <thread>

#include "cmb/cmb20/isp_cmb20.h"
#include "isp_hw_if.h"
#include "isp/sim_isp_test.h"
#include "np/np20/isp_np20.h"
#include "psc/psc10/isp_psc10.h"
#include "raw_corr_test_support.h"
#include "rir/rir10/isp_rir10.h"
#include "top/top20/isp_top20.h"

namespace {

class RawFrontEndThreads : public RawCorrTest {
protected:
    // One frame's Execute of the three blocks, under the node's lock as the frame pass holds it.
    void Frame(u32 n)
    {
        isp_node_t *node = Isp_Node_Of(m_init);
        Mutex_OS_Lock(node->pNodeLock);
        m_ctx->info->triggerGain = 1024 + (n * 977u) % 8192u;
        m_ctx->info->expRatio[0] = 4096u * (1u + n % 8u);
        ISP_CMB20_Execute(m_ctx);
        ISP_NP20_Execute(m_ctx);
        ISP_RIR10_Execute(m_ctx);
        Drop_Batch();
        Mutex_OS_Unlock(node->pNodeLock);
    }
    s32 Event(u32 id, u32 dirt, u32 data, u32 *pAnswer = nullptr) { return Node_Event(id, dirt, data, pAnswer); }
};

struct evt_case {
    u32 id, dirt, data;
};
// Writes and reads of each block's kinds of state: limited and sign-extended fields, the debug out
// mode, fit orders and transition gains, weights, matrix coefficients and the slope thresholds.
constexpr evt_case k_events[] = {
    {0x30A1A, 0, 5000}, {0x30A14, 0, static_cast<u32>(-100)}, {0x30A14, 1, 0}, {0x30A02, 0, 3}, {0x30A02, 1, 0},
    {0x30A0B, 0, 1234}, {0x32408, 0, 10},  {0x32406, 0, 2000}, {0x32407, 0, 300}, {0x32405, 0, 9999},
    {0x32408, 1, 0},    {0x32B06, 0, 4097}, {0x32B06, 1, 0},   {0x32B12, 0, 5000}, {0x32B18, 0, 100},
    {0x32B19, 0, 50},   {0x32B1A, 0, 0},
};

TEST_F(RawFrontEndThreads, EventsAgainstExecuteAreServedWhole)
{
    Camera();
    m_ctx->info->hdrMode = 1;  // CMB and NP on their two-exposure paths
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    std::atomic<bool> stop{false};
    std::atomic<u32> frames{0};
    std::thread pass([&] {
        for (u32 n = 0; !stop.load(); ++n) {
            Frame(n);
            frames.store(n + 1);
        }
    });
    while (frames.load() == 0) std::this_thread::yield();
    for (u32 round = 0; round < 20; ++round)
        for (const evt_case &e : k_events) {
            SCOPED_TRACE(std::to_string(round) + ": " + std::to_string(e.id));
            const s32 ret = Event(e.id, e.dirt, e.data);
            EXPECT_TRUE(ret == 0 || ret == RET_NOTHING_TO_DO) << ret;
        }
    stop.store(true);
    pass.join();

    // What the events stored, as limited, reads back (CMB's thresholds are Execute's again).
    struct back {
        u32 id, value;
    };
    constexpr back stored[] = {{0x30A02, 3}, {0x32408, 5}, {0x32406, 1024}, {0x32407, 300}, {0x32B06, 4097}};
    for (const back &b : stored) {
        u32 v = 0;
        EXPECT_EQ(Event(b.id, META_EVT_DIRT_READ, 0, &v), 0) << std::hex << b.id;
        EXPECT_EQ(v, b.value) << std::hex << b.id;
    }
}

// A caller inside its bank bracket (bank 1 selected and open) updates the pre-scaler of a
// two-context camera: every bank gets the shadow, and the caller's next direct write lands in
// bank 1, not bank 0.
TEST_F(RawFrontEndThreads, AWriteAfterThePreScalerUpdateLandsInTheCallersBank)
{
    ISP_PSC_Test_Reset();
    isp_ctx_t *ctx = Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)}, 2);
    ASSERT_NE(ctx, nullptr);
    ctx->info->validContextNum = 2;
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    constexpr u32 k_banked = 0x83C01000u;  // a banked word outside the pre-scaler
    Sim_Isp_Reg_Write(k_banked, 0);
    u32 &sel = *Isp_Reg_Word(ISP_TOP20_Image(ctx), TOP_REG_BANK_SEL);
    u32 &acc = *Isp_Reg_Word(ISP_TOP20_Image(ctx), TOP_REG_BANK_ACCESS);
    sel = (sel & ~3u) | 1u;
    acc = (acc & ~3u) | 1u;
    ISP_Write_Register(TOP_REG_BANK_SEL, sel);
    ISP_Write_Register(TOP_REG_BANK_ACCESS, acc);
    ctx->frameNum = 0;  // the configured line length: no wait
    ASSERT_EQ(Psc_Coef_Roi(ctx, 0, 16, 16, 1280, 720, 0, 0, 1920, 1080), 0);
    ISP_Write_Register(k_banked, 0x5A5A);
    ISP_Write_Register(TOP_REG_BANK_ACCESS, (acc & ~3u) | 2u);
    for (u32 bank = 0; bank < 2; ++bank)
        for (u32 k = 0; k < PSC_REG_NUM; ++k)
            EXPECT_EQ(Sim_Isp_Test_Reg_Bank(PSC_REG_BASE + 4u * k, bank), g_pscCtl.shadow[k]) << bank << " " << k;
    EXPECT_EQ(Sim_Isp_Test_Reg_Bank(k_banked, 1), 0x5A5Au);
    EXPECT_EQ(Sim_Isp_Test_Reg_Bank(k_banked, 0), 0u);
    ISP_PSC_Test_Reset();
}

}  // namespace
