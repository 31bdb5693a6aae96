// Multi-camera register banks on a two-sensor board: camera 1's register passes, the Initial pass
// among them, open its bank before and close it after, so its banked writes land in bank 1 and
// camera 0's bank 0 keeps its own; VIN's windows serve every bank.
#include "front_end_test_support.h"

namespace {

constexpr char k_twoSensors[] = R"({"ports":[{"port":0,"sensor":"imx415"},{"port":1,"sensor":"imx415"}]})";
constexpr u32 k_banked = 0x83C00C40;  // first register of a per-context block

// A test block for camera 1's DCP row: Preinitial writes 0xB1, Initial 0xA0 into k_banked.
u32 g_bankWord;
s32 Bank_Preinitial(isp_ctx_t *ctx)
{
    g_bankWord = 0xB1;
    return ISP_Append_Cmd(ctx->riNowPool, 0, 1, ISP_CMD_WRITE, k_banked, &g_bankWord, 0);
}
s32 Bank_Initial(isp_ctx_t *ctx)
{
    g_bankWord = 0xA0;
    return ISP_Append_Cmd(ctx->riNowPool, 0, 1, ISP_CMD_WRITE, k_banked, &g_bankWord, 0);
}
s32 Bank_Destroy(isp_ctx_t *ctx)
{
    Mem_OS_Free(&ctx->modules[ISP_MOD_DCP]);
    return 0;
}

class Banks : public FrontEnd {};

TEST_F(Banks, CameraOnePassesWriteItsBankInitialToo)
{
    Board(k_twoSensors, 2);
    isp_node_t *n0 = Up(Cam(0, 2, 2));
    ASSERT_NE(n0, nullptr);
    Sim_Isp_Test_Journal_Clear();
    isp_node_t *n1 = Up(Cam(1, 2, 2), [](isp_node_t *n) {
        isp_ctx_t *ctx = &n->ctx;
        ctx->modules[ISP_MOD_DCP]->Destroy(ctx);
        auto *m = static_cast<isp_submod_t *>(Mem_OS_Malloc(sizeof(isp_submod_t)));
        m->modType = ISP_MOD_DCP;
        m->instance = 1;
        m->Preinitial = Bank_Preinitial;
        m->Initial = Bank_Initial;
        m->Destroy = Bank_Destroy;
        ctx->modules[ISP_MOD_DCP] = m;
    });
    ASSERT_NE(n1, nullptr);
    ASSERT_EQ(n1->ctx.frameIdx, 1u);
    const auto init = Sim_Isp_Test_Find(1, CMD_TYPE_INIT, SIM_ISP_ANY, SIM_ISP_ANY);
    // The pass buffers come first; the blocks' SRAM set-up buffers follow them.
    ASSERT_GE(init.size(), 2u);
    // Preinitial pass: opened with the bank, then access 1; closed with access 2.
    const auto &pre = init[0].entries;
    ASSERT_GE(pre.size(), 3u);
    EXPECT_EQ(pre[0].regAddr, 0x83C00050u);
    EXPECT_EQ(pre[0].value & 3u, 1u);
    EXPECT_EQ(pre[1].regAddr, 0x83C00048u);
    EXPECT_EQ(pre[1].value & 3u, 1u);
    EXPECT_EQ(pre.back().regAddr, 0x83C00048u);
    EXPECT_EQ(pre.back().value & 3u, 2u);
    // Initial pass: bracketed the same way (outside the bracket its words reached bank 0, where
    // camera 0's frames read them, and camera 1's bank kept the Preinitial value).
    const auto &ini = init[1].entries;
    ASSERT_GE(ini.size(), 3u);
    EXPECT_EQ(ini[0].regAddr, 0x83C00050u);
    EXPECT_EQ(ini[0].value & 3u, 1u);
    EXPECT_EQ(ini[1].regAddr, 0x83C00048u);
    EXPECT_EQ(ini[1].value & 3u, 1u);
    EXPECT_EQ(ini.back().regAddr, 0x83C00048u);
    EXPECT_EQ(ini.back().value & 3u, 2u);
    EXPECT_EQ(Sim_Isp_Test_Reg_Bank(k_banked, 1), 0xA0u);
    EXPECT_EQ(Sim_Isp_Test_Reg_Bank(k_banked, 0), 0u);
    // The slave pipe has no colour lookup: its bank holds the lookup bypassed (the enable in TOP
    // serves every context), camera 0's keeps what its own block wrote.
    EXPECT_EQ(Sim_Isp_Test_Reg_Bank(0x83C01500u, 1) >> 19 & 1u, 1u);

    // The dump pass is bracketed as well.
    Sim_Isp_Test_Journal_Clear();
    m_inits[1]->dumpFlag = (5ull << 60) | (1ull << ISP_MOD_IFBC);
    EXPECT_EQ(ISP_Dumping(m_inits[1]), 0);
    const auto dump = Sim_Isp_Test_Find(1, CMD_TYPE_INIT, SIM_ISP_ANY, SIM_ISP_ANY);
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(dump[0].entries.front().regAddr, 0x83C00050u);
    EXPECT_EQ(dump[0].entries.back().regAddr, 0x83C00048u);
    EXPECT_EQ(dump[0].entries.back().value & 3u, 2u);

    // VIN's windows (camera 0 in channels 0 and 1, camera 1 in channel 2) from every bank.
    const u32 ch0 = Sim_Isp_Test_Reg(0x83C00AC8);
    const u32 ch2 = Sim_Isp_Test_Reg(0x83C00AB8);
    EXPECT_EQ(ch2 & 0x1FFF1FFFu, 1079u << 16);
    for (u32 bank = 0; bank < 4; ++bank) {
        SCOPED_TRACE(bank);
        ASSERT_EQ(Sim_Isp_Reg_Write(0x83C00050, bank), 0);
        ASSERT_EQ(Sim_Isp_Reg_Write(0x83C00048, 1), 0);
        EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00AC8), ch0);
        EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00AB8), ch2);
    }
    ASSERT_EQ(Sim_Isp_Reg_Write(0x83C00048, 2), 0);
}

TEST_F(Banks, SingleCameraPassesSelectNothing)
{
    Board();
    isp_node_t *n = Up(Cam(0));
    ASSERT_NE(n, nullptr);
    for (const sim_isp_cmd_entry_t &e : Applied(0, CMD_TYPE_INIT))
        EXPECT_TRUE(e.access == CMD_ACCESS_READ || e.regAddr != 0x83C00048u);
}

}  // namespace
