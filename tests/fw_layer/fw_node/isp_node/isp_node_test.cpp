// The ISP node's operations on the simulated board: the clock set-up once per process, Query's
// pools, a refused claim that must not disturb the camera that holds the hardware, and what is
// left after Destroy.
#include <algorithm>
#include <set>

#include <pthread.h>

#include "isp/sim_isp_test.h"
#include "isp_fe_skeleton.h"
#include "isp_isr.h"
#include "isp_node_test_support.h"
#include "mem/sim_mem_test.h"
#include "sensor_node.h"

namespace {

// Live CMA buffers and dma-bufs by id.
std::set<u64> Live_Cma()
{
    std::set<u64> out;
    for (const sim_mem_alloc_info_t &a : Sim_Test_Mem_Allocations())
        if (a.kind == SIM_MEM_KIND_CMA || a.kind == SIM_MEM_KIND_DMABUF) out.insert(a.id);
    return out;
}

}  // namespace

class IspNode : public IspNodeTest {
protected:
    // Acquire, Query and Initial of a camera: the first failure, else 0.
    s32 Bring_Up(frame_init_data_t *init)
    {
        const s32 a = Ret_Normalise(ISP_Acquire(init));
        const s32 q = Ret_Normalise(ISP_Query(init));
        const s32 i = Ret_Normalise(ISP_Initial(init));
        return a != 0 ? a : q != 0 ? q : i;
    }
};

namespace {

TEST_F(IspNode, ClocksOnceAfterTheDeinitAndSclkKeptForLaterNodes)
{
    Board();
    Test_Blocks_In_Master({ISP_MOD_VIN, ISP_MOD_TOP});
    frame_init_data_t *first = Init(0);
    ASSERT_EQ(Bring_Up(first), 0);
    const std::vector<sim_mem_clock_t> clocks = Sim_Test_Mem_Clock_Requests();
    const std::vector<u64> deinits = Sim_Test_Mem_Deinit_Times();
    ASSERT_EQ(clocks.size(), 1u);
    ASSERT_EQ(deinits.size(), 1u);
    EXPECT_EQ(clocks[0].aclk, 1200u);
    EXPECT_EQ(clocks[0].sclk, 600u);
    EXPECT_GE(clocks[0].atNs - deinits[0], 100000000ull);
    EXPECT_EQ(Isp_Node_Of(first)->ctx.sclk, 600u);
    EXPECT_TRUE(Logged("Re-config ISP clock to aclk 1200, sclk 600"));
    EXPECT_EQ(g_ispGlobalSharedInfo.userCount, 1u);
    EXPECT_TRUE(Logged("Please achieve this ISP reset function"));
    EXPECT_TRUE(Logged("init successful !"));
    EXPECT_EQ(ISP_Destroy(first), 0);

    // A restart in the same process: no clock request, the same sclk in the new context.
    g_testCalls.clear();
    frame_init_data_t *second = Init(0);
    ASSERT_EQ(Bring_Up(second), 0);
    EXPECT_EQ(Sim_Test_Mem_Clock_Requests().size(), 1u);
    EXPECT_EQ(Sim_Test_Mem_Deinit_Requests(), 1u);
    EXPECT_EQ(Isp_Node_Of(second)->ctx.sclk, 600u);
    EXPECT_EQ(Called_Types(ISP_PASS_PREINITIAL), (std::vector<u32>{ISP_MOD_VIN, ISP_MOD_TOP}));
    EXPECT_EQ(Count_Of(Log_Text(), "Please achieve this ISP reset function"), 2u);  // first user again
}

TEST_F(IspNode, MultiCameraModeAsksForTheFasterSclk)
{
    Board(nullptr, 2);
    frame_init_data_t *init = Init(0, 2, 1);
    ASSERT_EQ(Bring_Up(init), 0);
    const std::vector<sim_mem_clock_t> clocks = Sim_Test_Mem_Clock_Requests();
    ASSERT_EQ(clocks.size(), 1u);
    EXPECT_EQ(clocks[0].aclk, 1200u);
    EXPECT_EQ(clocks[0].sclk, 1200u);
    EXPECT_EQ(Isp_Node_Of(init)->ctx.sclk, 1200u);
}

TEST_F(IspNode, FailedClockRequestEndsInitialAndIsNotRetried)
{
    Board(nullptr, 2);
    Test_Blocks_In_Master({ISP_MOD_VIN});
    ASSERT_EQ(Sim_Test_Fail_Ioctl(VIDIOC_S_PLATFORM_HW_INIT, 1, EIO), 0);
    frame_init_data_t *init = Init(0, 2);
    ASSERT_EQ(ISP_Acquire(init), 0);
    ASSERT_EQ(ISP_Query(init), 0);
    const s32 rc = ISP_Initial(init);
    EXPECT_LT(rc, 0);
    EXPECT_TRUE(Logged("VIDIOC_S_PLATFORM_HW_INIT failed"));
    EXPECT_TRUE(Called_Types(ISP_PASS_PREINITIAL).empty());
    EXPECT_TRUE(Called_Types(ISP_PASS_INITIAL).empty());
    EXPECT_EQ(g_ispGlobalSharedInfo.userCount, 0u);
    EXPECT_TRUE(Sim_Test_Mem_Clock_Requests().empty());

    // The next camera does not set the clocks again.
    frame_init_data_t *other = Init(1, 2);
    ASSERT_EQ(ISP_Acquire(other), 0);
    ASSERT_EQ(ISP_Query(other), 0);
    EXPECT_TRUE(Ret_Is_Ok(ISP_Initial(other)));
    EXPECT_EQ(Sim_Test_Mem_Deinit_Requests(), 1u);
    EXPECT_TRUE(Sim_Test_Mem_Clock_Requests().empty());
}

TEST_F(IspNode, QueryPoolsAreTheSumsAndSramPoolsFollowTheBus)
{
    Board(R"({"isp":{"fullPage":true}})");
    Test_Blocks_In_Master({ISP_MOD_VIN, ISP_MOD_CBC, ISP_MOD_IFBC, ISP_MOD_IFBD, ISP_MOD_TOP, ISP_MOD_AESTAT, ISP_MOD_AFSTAT});
    Test_Blocks_In_Master(k_rawFrontEndTypes);
    Test_Blocks_In_Master({ISP_MOD_DCP});
    Test_Blocks_In_Master(k_rawCorrTypes);
    g_testCfg[ISP_MOD_VIN] = {{}, 65, 61, {{0, 1, 100, CMD_APPLY_SRAM_LOOP}}, false};
    g_testCfg[ISP_MOD_CBC] = {{}, 7, 3, {{3, 0, 50, CMD_APPLY_AT_SOL}}, false};
    g_testCfg[ISP_MOD_TOP] = {{}, 127, 109, {}, false};
    frame_init_data_t *init = Init(0, 2);
    ASSERT_EQ(ISP_Acquire(init), 0);
    ASSERT_EQ(ISP_Query(init), 0);
    isp_ctx_t *ctx = &Isp_Node_Of(init)->ctx;
    ASSERT_NE(ctx->riNowPool, nullptr);
    ASSERT_NE(ctx->execPool, nullptr);
    EXPECT_STREQ(ctx->riNowPool->config.name, "ISPRiNowCmd");
    // The output-port (14), scaler (130), Q2L (2), BLC (4), DGN (9), DMS (51), CCM (6), CLUT (65),
    // DPF (36), CSC (13), HSV (13), YTNR (28), YNR (16), CNR (38), SDE (32), LSH (45), GGC (65), PCE
    // (5), LTM (41) and TPG (16, 17) blocks of the pipe count too.
    EXPECT_EQ(ctx->riNowPool->config.maxCmdCnt, 65u + 7u + 127u + 14u + 130u + 2u + 4u + 9u + 51u + 6u + 65u + 36u + 13u +
                                                    13u + 28u + 16u + 38u + 32u + 45u + 65u + 5u + 41u + 16u);
    EXPECT_EQ(ctx->riNowPool->config.bus, (u32)CMD_BUS_AHB);
    EXPECT_EQ(ctx->riNowPool->config.applyMode, (u32)CMD_APPLY_NOW);
    EXPECT_EQ(ctx->riNowPool->config.bufNum, 1u);
    EXPECT_EQ(ctx->riNowPool->config.dev, (u32)CMD_DEV_ISP);
    EXPECT_STREQ(ctx->execPool->config.name, "ISPExecCmd");
    EXPECT_EQ(ctx->execPool->config.maxCmdCnt, 61u + 3u + 109u + 1u + 2u + 4u + 9u + 51u + 6u + 1u + 36u + 13u + 1u + 28u +
                                                  16u + 38u + 32u + 45u + 65u + 5u + 41u + 17u);
    EXPECT_EQ(ctx->execPool->config.bus, (u32)CMD_BUS_REG_DMA_LAST);  // full page, last-DMA byte set
    EXPECT_EQ(ctx->execPool->config.applyMode, (u32)CMD_APPLY_AT_SOL);
    EXPECT_EQ(ctx->execPool->config.bufNum, 8u);
    cmd_pool_t *s01 = ctx->sramPool[0][1];
    cmd_pool_t *s30 = ctx->sramPool[3][0];
    ASSERT_NE(s01, nullptr);
    ASSERT_NE(s30, nullptr);
    EXPECT_STREQ(s01->config.name, "ISPSramCmd_0_1");
    EXPECT_EQ(s01->config.bus, (u32)CMD_BUS_SRAM_DMA_LAST);
    EXPECT_EQ(s01->config.applyMode, (u32)CMD_APPLY_SRAM_LOOP);
    EXPECT_EQ(s01->config.maxCmdCnt, 100u);
    EXPECT_STREQ(s30->config.name, "ISPSramCmd_3_0");
    EXPECT_EQ(s30->config.bus, (u32)CMD_BUS_AHB);  // row 3 always direct
    EXPECT_EQ(s30->config.applyMode, (u32)CMD_APPLY_AT_SOL);
    u32 pools = 0;
    for (auto &row : ctx->sramPool)
        for (cmd_pool_t *p : row) pools += p != nullptr;
    EXPECT_EQ(pools, 2u);
}

TEST_F(IspNode, PoolThatCannotBeMadeSkipsTheRestOfItsRow)
{
    Board();
    Test_Blocks_In_Master({ISP_MOD_VIN});
    g_testCfg[ISP_MOD_VIN] = {{}, 4, 4, {{0, 0, 10, 2}, {0, 1, 10, 2}, {1, 0, 10, 2}}, false};
    frame_init_data_t *init = Init(0);
    ASSERT_EQ(ISP_Acquire(init), 0);
    // The buffers of the immediate (1) and execute (8) pools come first, then ISPSramCmd_0_0's.
    ASSERT_EQ(Sim_Test_Fail_Ioctl(ISP_MEM_IOC_CMA_ALLOC, 10, ENOMEM), 0);
    EXPECT_EQ(ISP_Query(init), 0);
    isp_ctx_t *ctx = &Isp_Node_Of(init)->ctx;
    EXPECT_NE(ctx->riNowPool, nullptr);
    EXPECT_NE(ctx->execPool, nullptr);
    EXPECT_EQ(ctx->sramPool[0][0], nullptr);
    EXPECT_EQ(ctx->sramPool[0][1], nullptr);  // skipped with its row
    EXPECT_NE(ctx->sramPool[1][0], nullptr);  // the next row is tried
    EXPECT_TRUE(Logged("Create cmd pool failed"));
}

TEST_F(IspNode, QueryFailureOfTheLastBlockMakesNoPools)
{
    Board();
    Test_Blocks_In_Master({ISP_MOD_TOP});
    g_testCfg[ISP_MOD_TOP].result[ISP_PASS_QUERY] = -12;
    frame_init_data_t *init = Init(0);
    ASSERT_EQ(ISP_Acquire(init), 0);
    EXPECT_EQ(ISP_Query(init), -12);
    EXPECT_EQ(Isp_Node_Of(init)->ctx.riNowPool, nullptr);
    EXPECT_EQ(Isp_Node_Of(init)->ctx.execPool, nullptr);
}

TEST_F(IspNode, RefusedClaimLeavesTheHoldingCameraAlone)
{
    Board(nullptr, 2);
    // Blocks that append no stream-off commands: the hardware interface would hold those.
    Test_Blocks_In_Master({ISP_MOD_VIN, ISP_MOD_CBC, ISP_MOD_IFBC, ISP_MOD_IFBD, ISP_MOD_TOP, ISP_MOD_AESTAT, ISP_MOD_AFSTAT});
    Test_Blocks_In_Master(k_rawCorrTypes);
    const std::set<u64> before = Live_Cma();
    frame_init_data_t *cam0 = Init(0);
    ASSERT_EQ(Bring_Up(cam0), 0);
    isp_node_t *node0 = Isp_Node_Of(cam0);
    const std::set<u64> withCam0 = Live_Cma();

    // Camera 3 with one valid context gets the master pipe, whose hardware camera 0 holds.
    frame_init_data_t *cam3 = Init(3);
    EXPECT_EQ(ISP_Acquire(cam3), -38);
    EXPECT_TRUE(Logged("isp hardware was used, No more isp hardware available, 0"));
    // Every later operation returns that status without touching hardware.
    const u64 applies = Sim_Isp_Test_Apply_Count();
    EXPECT_EQ(ISP_Query(cam3), -38);
    EXPECT_EQ(ISP_Initial(cam3), -38);
    EXPECT_EQ(ISP_Prepare_Stream_On(cam3), -38);
    cam3->dumpFlag = 0x5800000000000000ull;
    EXPECT_EQ(ISP_Dumping(cam3), -38);
    EXPECT_EQ(ISP_Prepare_Stream_Off(cam3), -38);
    node_event_work_t work = {};
    work.evt = {META_EVT_STATUS_PENDING, 3, 0x205, META_EVT_DIRT_WRITE, 1, 0, nullptr, 0, 0};
    EXPECT_EQ(ISP_Handle_Events(cam3, &work), -38);
    EXPECT_EQ(Sim_Isp_Test_Apply_Count(), applies);
    EXPECT_EQ(g_isr.camCb[3].pCtx, nullptr);
    EXPECT_EQ(g_isr.regNum, 1u);
    EXPECT_EQ(Isp_Node_Of(cam3)->ctx.riNowPool, nullptr);
    EXPECT_EQ(Isp_Node_Of(cam3)->ctx.pStatsBufMgr, nullptr);
    EXPECT_EQ(Live_Cma(), withCam0);

    ISP_Destroy(cam3);
    EXPECT_EQ(cam3->pIspNode, nullptr);
    EXPECT_EQ(g_ispGlobalSharedInfo.hwClaimed[0], 1);
    EXPECT_EQ(g_ispGlobalSharedInfo.pCtx[0], &node0->ctx);
    EXPECT_EQ(g_ispGlobalSharedInfo.userCount, 1u);
    EXPECT_EQ(g_isr.camCb[0].pCtx, node0);
    EXPECT_EQ(g_isr.ctxCam[0], 0);
    EXPECT_EQ(g_isr.regNum, 1u);
    EXPECT_EQ(Live_Cma(), withCam0);

    // Camera 0 still streams on.
    EXPECT_TRUE(Ret_Is_Ok(ISP_Prepare_Stream_On(cam0)));
    EXPECT_TRUE(Logged("cam 0: ISP prepare stream on done !"));
    EXPECT_TRUE(Ret_Is_Ok(ISP_Prepare_Stream_Off(cam0)));
    EXPECT_EQ(ISP_Destroy(cam0), 0);
    EXPECT_EQ(g_ispGlobalSharedInfo.userCount, 0u);
    EXPECT_EQ(g_ispGlobalSharedInfo.hwClaimed[0], 0);
    EXPECT_EQ(g_isr.regNum, 0u);
    EXPECT_EQ(Live_Cma(), before);
}

TEST_F(IspNode, GdcFollowsEachAcquiresGeometryMode)
{
    Board();
    Test_Blocks_In_Master({ISP_MOD_GDC});
    frame_init_data_t *off = Init(0);
    ASSERT_EQ(ISP_Acquire(off), 0);
    EXPECT_EQ(pipelineMaster[41].enable, 0);
    EXPECT_EQ(Isp_Node_Of(off)->ctx.modules[ISP_MOD_GDC], nullptr);
    const std::string log = Log_Text();
    EXPECT_EQ(log.find("type 20, section"), std::string::npos);
    // The creation lines follow the table without GDC.
    size_t pos = 0;
    for (u32 i = 0; i < ISP_PIPE_MASTER_ROWS; ++i) {
        if (pipelineMaster[i].modType == ISP_MOD_GDC) continue;
        char line[96];
        snprintf(line, sizeof line, "Create pipeine IQ %u, type %u, section %u", i, pipelineMaster[i].modType,
                 pipelineMaster[i].domain);
        const size_t at = log.find(line, pos);
        ASSERT_NE(at, std::string::npos) << line;
        pos = at;
    }
    ISP_Destroy(off);

    frame_init_data_t *on = Init(0);
    on->gdcMode = 1;
    ASSERT_EQ(ISP_Acquire(on), 0);
    EXPECT_EQ(pipelineMaster[41].enable, 1);
    EXPECT_NE(Isp_Node_Of(on)->ctx.modules[ISP_MOD_GDC], nullptr);
}

TEST_F(IspNode, AcquireFillsTheRecordsTheBlocksRead)
{
    Board();
    frame_init_data_t *init = Init(0);
    init->pscWidth = 1280;
    init->pscHeight = 720;
    init->vinIfbcSliceSize[0] = 2;
    init->vinIfbcLosslessEn = 1;
    ASSERT_EQ(ISP_Acquire(init), 0);
    isp_node_t *node = Isp_Node_Of(init);
    const isp_info_t &info = node->info;
    EXPECT_EQ(info.validContextNum, 1);
    EXPECT_EQ(info.frameInterval, 1u);
    EXPECT_EQ(info.vinIfbcSliceSize[0], 4u);
    EXPECT_EQ(info.vinOfflineMode, 2);  // HDR 0 with VIN IFBC
    EXPECT_EQ(info.ifbcWord, 1u);
    EXPECT_EQ(info.outWidthPre, 1280u);
    EXPECT_EQ(info.outHeightPre, 720u);
    EXPECT_EQ(info.const4096, 4096u);
    EXPECT_EQ(info.constFff9ca48, 0xFFF9CA48u);
    EXPECT_EQ(g_ispGlobalSharedInfo.crop[0].width, info.cropInfo.width);
    EXPECT_TRUE(Logged("PSC pre-scale active (down)"));
    EXPECT_EQ(init->hwCtxIdx, 0u);
    EXPECT_EQ(node->ctx.pStreamIf[ISP_STATS_STREAM_ID] != nullptr, true);
    EXPECT_EQ(node->ctx.pStatsBufMgr->streamInfo.width, 55456u);
    EXPECT_EQ(node->ctx.pStatsBufMgr->streamInfo.maxBufNum, 8u);
    EXPECT_EQ(node->ctx.pStatsBufMgr->streamInfo.outPort, 2u);
}

TEST_F(IspNode, InitialResetsTheRecoveryWatchWithIfbc)
{
    Board();
    frame_init_data_t *init = Init(0);
    init->nrIfbcLossyEn = 1;
    init->watchdogActive = 1;
    init->watchdogRstSent = 1;
    ASSERT_EQ(Bring_Up(init), 0);
    EXPECT_EQ(init->watchdogActive, 0);
    EXPECT_EQ(init->watchdogRstSent, 0);
    EXPECT_EQ(Isp_Node_Of(init)->blockWord, 100u);
}

// The output watchdog waits 100 frame periods; the product does not fit 32 bits at low rates.
TEST_F(IspNode, WatchPeriodIsAHundredFramePeriodsInMicroseconds)
{
    struct Case {
        u32 fps100;
        u64 timeoutUs;
    };
    const Case cases[] = {{3000, 3333333u}, {6000, 1666666u}, {2500, 4000000u}, {1, 10000000000ull}};
    Board();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fps100);
        sensor_node_t sn{};
        sn.maxFps100 = c.fps100;
        frame_init_data_t *init = Init(0);
        init->pSensorNode = &sn;
        init->nrIfbcLosslessEn = 1;
        ASSERT_EQ(Bring_Up(init), 0);
        EXPECT_EQ(init->watchdogTimeout, c.timeoutUs);
        init->pSensorNode = nullptr;
        ASSERT_EQ(Ret_Normalise(ISP_Destroy(init)), 0);
    }
}

TEST_F(IspNode, DumpingByGroupAndTheRegisterFile)
{
    Board();
    Test_Blocks_In_Master({ISP_MOD_CBC, ISP_MOD_TOP});
    Test_Blocks_In_Master(k_rawCorrTypes);
    frame_init_data_t *init = Init(0);
    ASSERT_EQ(Bring_Up(init), 0);
    init->dumpFlag = 0x6000000000000000ull;
    EXPECT_EQ(ISP_Dumping(init), RET_NOTHING_TO_DO);
    g_testCalls.clear();
    init->dumpFlag = (5ull << 60) | (1ull << 58) | Isp_Mod_Bit(ISP_MOD_TOP);
    EXPECT_EQ(ISP_Dumping(init), 0);
    EXPECT_EQ(Called_Types(ISP_PASS_PREINITIAL), (std::vector<u32>{ISP_MOD_TOP}));
    EXPECT_EQ(Called_Types(ISP_PASS_DUMPING), (std::vector<u32>{ISP_MOD_TOP}));
    EXPECT_EQ(Isp_Node_Of(init)->ctx.dumpFlags, init->dumpFlag);
    EXPECT_TRUE(Logged("trigger update reg / stats dump"));

    ISP_Write_Register(0x83C00120u, 0x1234u);
    init->dumpFlag = 0x5800000000000000ull;
    EXPECT_EQ(ISP_Dumping(init), 0);
    EXPECT_EQ(init->dumpFlag, 0x5000000000000000ull);
    const std::string text = Read_File("reg_0.txt");
    EXPECT_EQ(Count_Of(text, "\n"), (0x83C11000u - 0x83C00000u) / 4u + 1u);
    EXPECT_EQ(text.rfind("0x83c00000 ", 0), 0u);
    EXPECT_NE(text.find("\n0x83c000dc 0x2\n"), std::string::npos);
    EXPECT_NE(text.find("\n0x83c00120 0x1234\n"), std::string::npos);
    EXPECT_NE(text.find("\n0x83c11000 0x"), std::string::npos);
    EXPECT_TRUE(Logged("ISP registers dump into reg_0.txt, WRITTENBYTES: " + std::to_string(text.size())));
}

}  // namespace

namespace {

// ---- Blocks that program the hardware through the node's pools ----

const isp_fe_desc_t k_dcpDesc = {ISP_MOD_DCP, LOG_ISP_GROUP_DCP, 8, 1, 1, {{0x83C00C40u, 8}}};

s32 Dcp_Query(isp_ctx_t *ctx) { return ISP_FE_Query(ctx, &k_dcpDesc); }
s32 Dcp_Preinitial(isp_ctx_t *ctx) { return ISP_FE_Preinitial(ctx, ctx->modules[ISP_MOD_DCP], &k_dcpDesc); }
// Initial: bit 0 of the first register set, written at frame 0.
s32 Dcp_Initial(isp_ctx_t *ctx)
{
    u32 *w = Isp_Reg_Word(ISP_FE_Image(ctx, ctx->modules[ISP_MOD_DCP]), 0x83C00C40u);
    *w |= 1u;
    return ISP_Append_Cmd(ctx->riNowPool, 0, ctx->caps->hwDelay, ISP_CMD_WRITE, 0x83C00C40u, w, 0);
}
s32 Dcp_Stream_Off(isp_ctx_t *ctx)
{
    u32 *w = Isp_Reg_Word(ISP_FE_Image(ctx, ctx->modules[ISP_MOD_DCP]), 0x83C00C44u);
    *w = 0xDEAD;
    return ISP_Append_Cmd(ctx->riNowPool, 0, ctx->caps->hwDelay, ISP_CMD_WRITE, 0x83C00C44u, w, 0);
}
s32 Dcp_Destroy(isp_ctx_t *ctx)
{
    Mem_OS_Free(&ctx->modules[ISP_MOD_DCP]);
    return 0;
}

// Handle_Evt: the command registers' mutex is held around the dispatch and free during the wait.
struct wait_probe {
    int heldBefore = -1;
    int freeDuring = -1;
    int heldAfter = -1;
};
wait_probe g_probe;

bool Cmdr_Mutex_Free()
{
    mutex_os_t *m = g_cmdrSharedInfo.pLock.load();
    if (m == nullptr || pthread_mutex_trylock(&m->mutex) != 0) return false;
    pthread_mutex_unlock(&m->mutex);
    return true;
}
s32 Probe_Wait(void *arg)
{
    static_cast<wait_probe *>(arg)->freeDuring = Cmdr_Mutex_Free() ? 1 : 0;
    return 7;
}
s32 Dcp_Handle_Evt(isp_ctx_t *ctx, node_event_t *evt)
{
    g_probe.heldBefore = Cmdr_Mutex_Free() ? 0 : 1;
    evt->data = static_cast<u32>(ISP_Evt_Wait_Unlocked(ctx, Probe_Wait, &g_probe));
    g_probe.heldAfter = Cmdr_Mutex_Free() ? 0 : 1;
    return 0;
}

s32 Dcp_Create(isp_ctx_t *ctx, hw_pipe_entry_t *row)
{
    auto *m = static_cast<isp_submod_t *>(Mem_OS_Malloc(sizeof(isp_submod_t)));
    m->modType = row->modType;
    m->instance = row->instance;
    m->Query = Dcp_Query;
    m->Preinitial = Dcp_Preinitial;
    m->Initial = Dcp_Initial;
    m->Prepare_Stream_Off = Dcp_Stream_Off;
    m->Handle_Evt = Dcp_Handle_Evt;
    m->Destroy = Dcp_Destroy;
    ctx->modules[ISP_MOD_DCP] = m;
    return 0;
}

TEST_F(IspNode, PassesReachTheHardwareAsTheirCommandTypes)
{
    Board();
    // The front-end blocks' own traffic stays out of the counts.
    Test_Blocks_In_Master({ISP_MOD_VIN, ISP_MOD_CBC, ISP_MOD_IFBC, ISP_MOD_IFBD, ISP_MOD_TOP, ISP_MOD_AESTAT, ISP_MOD_AFSTAT});
    Test_Blocks_In_Master(k_rawFrontEndTypes);
    Test_Blocks_In_Master(k_rawCorrTypes);
    for (hw_pipe_entry_t &row : pipelineMaster)
        if (row.modType == ISP_MOD_DCP) row.create = Dcp_Create;
    ISP_Write_Register(0x83C00C48u, 0x4321u);
    frame_init_data_t *init = Init(0);
    ASSERT_EQ(Bring_Up(init), 0);
    // Preinitial read the range into the image; Initial wrote its change back.
    const isp_reg_image_t *image = &g_ispGlobalSharedInfo.regImage[0];
    EXPECT_EQ(image->reg[(0x83C00C48u - ISP_REG_IMAGE_BASE) / 4], 0x4321u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00C40u) & 1u, 1u);
    const auto inits = Sim_Isp_Test_Find(0, CMD_TYPE_INIT, SIM_ISP_ANY, 0);
    ASSERT_EQ(inits.size(), 2u);
    // The read batch beside the output-port (14), scaler (90), Q2L (2), BLC (4), DGN (9), DMS (51),
    // CCM (6), CLUT (65), DPF (36), CSC (13), HSV (13), YTNR (28), YNR (16), CNR (38), SDE (4 x 8), LSH
    // (45), GGC (65), PCE (5), LTM (41) and TPG (4 x 4) read-backs; the write beside the output-port
    // block's 14, Q2L's and DGN's one each, BLC's four levels, the whole runs of DMS, CLUT, DPF, CSC, HSV, YTNR, YNR, CNR,
    // LSH and PCE, LTM's first 7, SDE's neutral words to its four instances (its switch is off) and
    // TPG's four runs (CCM and GGC write nothing at Initial; CLUT's cube load goes out as immediate
    // writes).
    EXPECT_EQ(inits[0].cmdCnt, 8u + 14u + 90u + 2u + 4u + 9u + 51u + 6u + 65u + 36u + 13u + 13u + 28u + 16u + 38u + 32u +
                                   45u + 65u + 5u + 41u + 16u);
    EXPECT_EQ(inits[1].cmdCnt,
              1u + 14u + 1u + 1u + 4u + 51u + 65u + 36u + 13u + 13u + 28u + 16u + 38u + 45u + 5u + 7u + 32u + 16u);
    // Stream-off settings are kept by the driver until the camera streams off.
    EXPECT_TRUE(Ret_Is_Ok(ISP_Prepare_Stream_Off(init)));
    EXPECT_NE(Sim_Isp_Test_Reg(0x83C00C44u), 0xDEADu);
    EXPECT_TRUE(Logged("cam 0: prepare streamoff successful !"));
}

TEST_F(IspNode, EventHandlersWaitWithoutTheCommandRegistersLock)
{
    Board();
    for (hw_pipe_entry_t &row : pipelineMaster)
        if (row.modType == ISP_MOD_DCP) row.create = Dcp_Create;
    frame_init_data_t *init = Init(0);
    ASSERT_EQ(Bring_Up(init), 0);
    node_event_work_t work = {};
    work.evt = {META_EVT_STATUS_PENDING, 0, 0x30E01, META_EVT_DIRT_WRITE, 0, 0, nullptr, 0, 0};
    EXPECT_EQ(ISP_Handle_Events(init, &work), 0);
    EXPECT_EQ(work.evt.status, 2u);
    EXPECT_EQ(work.evt.data, 7u);
    EXPECT_EQ(g_probe.heldBefore, 1);
    EXPECT_EQ(g_probe.freeDuring, 1);
    EXPECT_EQ(g_probe.heldAfter, 1);
    EXPECT_TRUE(Cmdr_Mutex_Free());
    // Outside an event dispatch the wait runs as it is.
    EXPECT_EQ(ISP_Evt_Wait_Unlocked(&Isp_Node_Of(init)->ctx, Probe_Wait, &g_probe), 7);
}

TEST_F(IspNode, DumpBufferThroughTheInternalBufferManager)
{
    Board();
    frame_init_data_t *init = Init(0);
    ASSERT_EQ(ISP_Acquire(init), 0);
    isp_ctx_t *ctx = &Isp_Node_Of(init)->ctx;
    u64 phys = 0;
    void *cpu = nullptr;
    EXPECT_EQ(ISP_Dump_Buffer_Alloc(ctx, 2, 4096, 5, &phys, &cpu), 0);
    EXPECT_NE(phys, 0u);
    EXPECT_NE(cpu, nullptr);
    EXPECT_TRUE(Logged("get buffer and addr result: 0, imagePhyAddr: 0x"));
    EXPECT_EQ(ISP_Dump_Buffer_Alloc(ctx, 0x10000, 0x10000, 6, &phys, &cpu), -22);
    // Buffer 5 is still held: a dump that fits it gets it again; one that does not is refused
    // rather than handed the smaller buffer.
    const u64 held = phys;
    EXPECT_EQ(ISP_Dump_Buffer_Alloc(ctx, 1, 8192, 5, &phys, &cpu), 0);
    EXPECT_EQ(phys, held);
    EXPECT_EQ(ISP_Dump_Buffer_Alloc(ctx, 3, 4096, 5, &phys, &cpu), RET_NO_MEMORY);
    EXPECT_EQ(phys, 0u);
    EXPECT_EQ(cpu, nullptr);
    EXPECT_TRUE(Logged("dump buffer 5 is held with 8192 bytes, 3 frames of 4096 bytes do not fit"));
    EXPECT_EQ(ctx->pInterBufMgr->entry[5].size, 8192u);
    ctx->pInterBufMgr->Free(ctx->pInterBufMgr, 5);
}

}  // namespace
