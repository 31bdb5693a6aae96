// Shared front-end state under teardown with two cameras: the Destroy of one leaves the TOP bank
// mutex (the other camera keeps selecting its bank from two threads), IFBC's buffers and VIN's
// state; the last Destroy frees all of it. VIN's mode-switch hook waiting for a start of line.
#include <atomic>
#include <thread>

#include "front_end_test_support.h"
#include "isp_isr.h"

namespace {

class FrontEndTeardown : public FrontEnd {};

TEST_F(FrontEndTeardown, DestroyOfOneCameraLeavesTheSharedStateToTheOther)
{
    Board(nullptr, 2);
    const size_t before = Live_Allocations();
    frame_init_data_t *cam0 = Cam(0, 2, 2);
    frame_init_data_t *cam1 = Cam(1, 2, 2);
    ASSERT_NE(Up(cam0), nullptr);
    isp_node_t *n1 = Up(cam1);
    ASSERT_NE(n1, nullptr);
    isp_ctx_t *ctx1 = &n1->ctx;

    // Two threads of camera 1 (per-frame passes and events) select its bank meanwhile.
    std::atomic<bool> stop{false};
    std::atomic<u32> rounds{0};
    auto selector = [&] {
        while (!stop.load()) {
            ISP_Top_Multicam_Select_Regcfg(ctx1, 0, nullptr);
            ISP_Top_Multicam_Select_Regcfg(ctx1, 1, nullptr);
            rounds.fetch_add(1);
        }
    };
    std::thread a(selector);
    std::thread b(selector);
    auto wait_rounds = [&](u32 n) {
        const u32 target = rounds.load() + n;
        while (rounds.load() < target) std::this_thread::yield();
    };
    wait_rounds(20);
    EXPECT_EQ(ISP_Destroy(cam0), 0);
    EXPECT_NE(g_topCtrl.pMutex, nullptr);
    wait_rounds(200);
    stop.store(true);
    a.join();
    b.join();

    EXPECT_EQ(g_ifbcCtl.initDone, 1);
    EXPECT_TRUE(Has_Allocation("AE0_STATS"));
    EXPECT_EQ(g_vinCtl.vinInitFlag, 1);
    EXPECT_EQ(g_vinCtl.multiCamMode, 2u);
    EXPECT_EQ(Img(0x83C00048) & 3u, 2u);  // every bracket closed

    EXPECT_EQ(ISP_Destroy(cam1), 0);
    EXPECT_EQ(g_topCtrl.pMutex, nullptr);
    EXPECT_EQ(g_ifbcCtl.initDone, 0);
    EXPECT_EQ(g_vinCtl.vinInitFlag, 0);
    EXPECT_EQ(Live_Allocations(), before);
}

TEST_F(FrontEndTeardown, VinModeSwitchHooksHoldAndReleaseTheInput)
{
    Board();
    isp_node_t *node = Up(Cam(0));
    ASSERT_NE(node, nullptr);
    isp_ctx_t *ctx = &node->ctx;
    // Starts of line keep arriving, one a millisecond, while the hook waits for the shadow update
    // (one that came before its wait began is not the one it waits for).
    std::atomic<bool> done{false};
    std::thread sol([&done] {
        std::atomic_ref<u32> count(g_isr.solFrame[0]);
        while (!done.load()) {
            Time_OS_Msleep(1);
            count.fetch_add(1);
        }
    });
    EXPECT_EQ(ISP_VIN_Config_Before_Mode_Switch(ctx), 0);
    done.store(true);
    sol.join();
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00AE0) & (1u << 7), 1u << 7);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00B68) & 1u, 0u);
    EXPECT_TRUE(Logged("ISR_Wait_Register_Shadow done"));
    EXPECT_FALSE(Logged("Wait SOL timeout"));
    EXPECT_TRUE(Logged("VIN stream off and host cfg done = 0"));
    EXPECT_EQ(ISP_VIN_Config_After_Mode_Switch(ctx), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00AE0) & (1u << 7), 0u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00B68) & 1u, 1u);
    EXPECT_TRUE(Logged("VIN stream on and host cfg done = 1"));
}

}  // namespace
