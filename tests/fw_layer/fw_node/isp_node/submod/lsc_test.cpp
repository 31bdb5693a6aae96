// LSC: the calibration meshes bank by bank and the curves at initialisation, the auxiliary
// context's radial method, and the per-frame blend and strength against an independent
// computation; the faults of the initial count and of a missing sensor size.
#include "lsc/lsc20/isp_lsc20.h"
#include "isp/sim_lsc_mesh.h"
#include "raw_corr_test_support.h"

namespace {

// Drives the LSC block through the node API and compares what reaches the simulated registers, the
// register image or the frame's batch with values worked out in the tests. Most tests bring up a
// camera, fill the calibration set with Calibration(), run ISP_Initial and then execute frames or
// send events. Calibration() writes into the shared set behind m_cal, so it has to come before
// ISP_Initial, which loads the meshes and curves from it. Packed() builds the expected mesh words
// independently of the block. Tests that execute frames advance frameNum and discard the batch
// after reading it, so that frames do not mix.
class Lsc : public RawCorrTest {
protected:
    void Calibration()
    {
        auto &c = m_cal->lsc;
        c.calLscMeshScale = 0x15;  // 4 bits kept
        c.calLscRadialFrac = 5;
        c.calLscCenCol = 960;
        c.calLscCenRow = 540;
        u32 *meshes[9] = {c.calLscMeshLutRHigh, c.calLscMeshLutGHigh, c.calLscMeshLutBHigh,
                          c.calLscMeshLutRMid,  c.calLscMeshLutGMid,  c.calLscMeshLutBMid,
                          c.calLscMeshLutRLow,  c.calLscMeshLutGLow,  c.calLscMeshLutBLow};
        // The factor 37 gives each of the nine meshes a different first byte, so a swapped colour
        // or bank shows up at once. Entry 100 of mesh 0 is 300 (0x12C), of which only 0x2C may
        // arrive.
        for (u32 m = 0; m < 9; ++m)
            for (u32 i = 0; i < 1024; ++i) meshes[m][i] = (m * 37u + i * 3u) & 0x1FFu;  // bit 8 must not reach
        // The channels start 100 apart, so a wrong channel and a wrong index both give a wrong
        // number. Two channels share a word with 10 bits each: R and Gr of entry 0 become 100 |
        // 200 << 10 = 0x32064.
        for (u32 i = 0; i < 33; ++i) {
            c.calLscGainLutR[i] = 100 + i;
            c.calLscGainLutGr[i] = 200 + i;
            c.calLscGainLutGb[i] = 300 + i;
            c.calLscGainLutB[i] = 400 + i;
        }
        for (u32 i = 0; i < 32; ++i) {
            c.calLscLocLut[i] = 1000 + 17 * i;
            c.calLscLog2Lut[i] = i & 0xF;
        }
        // High, Mid, Low, not in ascending order.
        const u32 rg[3] = {0x1400, 0x0C00, 0x1000}, bg[3] = {0x0A00, 0x1600, 0x1000};
        // Sorted, the R/G points are 0x0C00 (Mid), 0x1000 (Low) and 0x1400 (High), while B/G runs
        // the other way: 0x0A00 (High), 0x1000 (Low) and 0x1600 (Mid). A block that took the
        // stored order for the sorted one would blend the wrong pair.
        memcpy(c.calLscMeshRGPos, rg, sizeof rg);
        memcpy(c.calLscMeshBGPos, bg, sizeof bg);
    }
    // Expected words of one bank: four 8-bit entries to a word, the lowest index in the lowest
    // byte, 256 words per colour. The arguments come as R, G, B, but the words go out as R, B, G.
    // The red High mesh starts 0, 3, 6, 9, so its first word is 0x09060300.
    static std::vector<u32> Packed(const u32 *r, const u32 *g, const u32 *b)
    {
        std::vector<u32> out;
        for (const u32 *m : {r, b, g})
            for (u32 i = 0; i < 256; ++i)
                out.push_back((m[4 * i] & 0xFF) | (m[4 * i + 1] & 0xFF) << 8 | (m[4 * i + 2] & 0xFF) << 16 |
                              (m[4 * i + 3] & 0xFF) << 24);
        return out;
    }
};

TEST_F(Lsc, InitialOnContextZeroLoadsTheFourBanksAndTheCurves)
{
    Camera(1920, 1080);
    Calibration();
    Sim_Isp_Test_Journal_Clear();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    EXPECT_FALSE(Logged("init failed"));
    EXPECT_TRUE(Logged("lsc init Done"));
    // Grid steps, vertical in the upper half: 0x1F0000 / (1920 - 1) = 1058 = 0x422 and 0x1F0000 /
    // (1080 - 1) = 1882 = 0x75A, both rounded down.
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C01024u), 0x075A0422u);
    const u32 ctl = Sim_Isp_Test_Reg(0x83C01020u);
    EXPECT_EQ(F(ctl, 31, 1), 1u);
    EXPECT_EQ(F(ctl, 28, 1), 0u);
    EXPECT_EQ(F(ctl, 24, 4), 5u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C0102Cu), 960u | 540u << 16);
    auto &c = m_cal->lsc;
    for (u32 i = 0; i < 33; ++i) {
        EXPECT_EQ(Sim_Isp_Test_Reg(0x83C01030u + 4 * i), (100 + i) | (200 + i) << 10);
        EXPECT_EQ(Sim_Isp_Test_Reg(0x83C01104u + 4 * i), (300 + i) | (400 + i) << 10);
    }
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ(Sim_Isp_Test_Reg(0x83C010B4u + 4 * i), c.calLscLocLut[2 * i] | c.calLscLocLut[2 * i + 1] << 16);
    // The 32 entries take 4 bits each, eight to a word, over four words. The first word holds
    // entries 0 to 7; the one at 0x83C01100 holds entries 24 to 31, whose values are 8 to 15.
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C010F4u), 0x76543210u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C01100u), 0xFEDCBA98u);
    // The set-up buffers: each bank select alone, then that bank's 768 packed words.
    const std::vector<u32> banks[4] = {
        Packed(c.calLscMeshLutRHigh, c.calLscMeshLutGHigh, c.calLscMeshLutBHigh),
        Packed(c.calLscMeshLutRMid, c.calLscMeshLutGMid, c.calLscMeshLutBMid),
        Packed(c.calLscMeshLutRLow, c.calLscMeshLutGLow, c.calLscMeshLutBLow),
        Packed(c.calLscMeshLutRLow, c.calLscMeshLutGLow, c.calLscMeshLutBLow),
    };
    // Counts the banks completed so far, which is also the number the next select must carry.
    // Together with the flag below it enforces strict alternation: one select, then one full mesh
    // batch.
    u32 next = 0;
    bool selected = false;
    for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Find(0, CMD_TYPE_INIT, SIM_ISP_ANY, SIM_ISP_ANY)) {
        if (r.entries.size() == 1 && r.entries[0].regAddr == 0x83C01028u) {
            // Has to stop the test here, since a fifth select would let the mesh branch index past
            // the four expected banks.
            ASSERT_LT(next, 4u);
            EXPECT_EQ(F(r.entries[0].value, 15, 2), next);
            selected = true;
        } else if (!r.entries.empty() && r.entries[0].regAddr == ISP_LSC20_MESH_ADDR) {
            ASSERT_TRUE(selected) << "mesh words before their bank select";
            ASSERT_EQ(r.entries.size(), ISP_LSC20_MESH_WORDS);
            for (u32 i = 0; i < ISP_LSC20_MESH_WORDS; ++i) ASSERT_EQ(r.entries[i].value, banks[next][i]) << i;
            selected = false;
            ++next;
        }
    }
    // The loop also passes when the journal holds no mesh batches, so this count is what proves
    // that all four were loaded.
    EXPECT_EQ(next, 4u);
    // The board keeps the four banks apart.
    for (u32 b = 0; b < 4; ++b) EXPECT_EQ(Sim_Isp_Test_Lsc_Mesh(0, b), banks[b]) << b;
}

TEST_F(Lsc, APipeHoldingOnlyLscInitialises)
{
    // The initial pool is sized from the counts: LSC's 177 words must all fit.
    for (hw_pipe_entry_t &row : pipelineMaster)
        if (row.modType != ISP_MOD_LSC) row.enable = 0;
    // The rows are switched off before this call because the pool already has its size when
    // Camera() returns, as the check on maxCmdCnt before ISP_Initial shows.
    Camera();
    Calibration();
    // And one more: a pipe without the colour lookup holds it bypassed in its own bank.
    EXPECT_EQ(m_ctx->riNowPool->config.maxCmdCnt, ISP_LSC20_INIT_CNT + 1u);
    EXPECT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    EXPECT_FALSE(Logged("Mod 29 init failed !"));
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C010F4u + 12), 0xFEDCBA98u);  // the last batch arrived
}

TEST_F(Lsc, AuxiliaryContextUsesTheRadialMethodAndRefusesTheMesh)
{
    // The board must be built for two contexts first: Node() creates one only while m_hw is still
    // null, so the count passed with camera 1 below would come too late.
    Board(nullptr, 2);
    Camera();
    Calibration();
    isp_ctx_t *ctx1 = Node(1, {Stream(IMAGE_FORMAT_NV12, 1280, 720, 0x18)}, 2);
    Use_Sets(ctx1);
    ctx1->share->displayWidth = 1280;
    ctx1->share->displayHeight = 720;
    frame_init_data_t *init1 = m_inits.back();
    Sim_Isp_Test_Journal_Clear();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(init1)));
    for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Find(1, CMD_TYPE_INIT, SIM_ISP_ANY, SIM_ISP_ANY))
        for (const sim_isp_cmd_entry_t &e : r.entries) ASSERT_NE(e.regAddr, ISP_LSC20_MESH_ADDR);
    // The block's own instance selects the image, so the check reads the word that belongs to
    // camera 1 and not camera 0's copy.
    u32 *ctl = Isp_Reg_Word(&ctx1->regImages[ctx1->modules[ISP_MOD_LSC]->instance], 0x83C01020u);
    EXPECT_EQ(F(*ctl, 28, 1), 1u);
    // The refused write still answers 0. Only the unchanged bit 28 and the log line tell that
    // nothing was switched.
    node_event_t e = Evt(0x31E03u, META_EVT_DIRT_WRITE, 0);
    EXPECT_EQ(ISP_LSC20_Handle_Evt(ctx1, &e), 0);
    EXPECT_EQ(F(*ctl, 28, 1), 1u);
    EXPECT_TRUE(Logged("DualCam Mode Auxi CH only support method 1(1D)!!"));
    // Camera 0 may switch.
    for (u32 v : {1u, 0u}) {
        node_event_t m = Evt(0x31E03u, META_EVT_DIRT_WRITE, v);
        EXPECT_EQ(ISP_LSC20_Handle_Evt(m_ctx, &m), 0);
        EXPECT_EQ(F(R(0x83C01020u), 28, 1), v);
    }
}

TEST_F(Lsc, ExecuteBlendsBetweenTheCalibrationPointsAsAnIndependentComputationDoes)
{
    Camera();
    Calibration();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    const rcref::Table lux(3, {{100, 300, 900, 1500}, {700, 1200, 600, 40}});
    Fill(m_tune->lsc.lscGainInterpTab, lux);
    m_tune->lsc.lscTuneEnable = 1;
    auto &c = m_cal->lsc;
    u32 sortedRg[3], sortedBg[3];
    memcpy(sortedRg, c.calLscMeshRGPos, sizeof sortedRg);
    memcpy(sortedBg, c.calLscMeshBGPos, sizeof sortedBg);
    std::sort(sortedRg, sortedRg + 3);
    std::sort(sortedBg, sortedBg + 3);
    // White points at, between and beyond the points (R gain -> R/G 0x100000 / gain).
    const u32 gainsR[] = {256, 300, 341, 200, 180, 400, 150, 256, 330, 205};
    // 0x100000 / 256 = 0x1000 in both ratios hits the Low point exactly. Gains 341 and 186 give
    // 0xC03 and 0x1605, just beside Mid, and 180 with 410 lies past the High end.
    const u32 gainsB[] = {256, 180, 186, 400, 410, 150, 300, 256, 200, 390};
    // The table has rows at 100 and 700, so 0 and 50 fall below it, 900 and 1023 above it, 100 and
    // 700 on a row and the others in between.
    const u32 luxes[] = {50, 100, 400, 700, 900, 300, 250, 1023, 0, 600};
    for (u32 ae : {0u, 1u}) {
        SCOPED_TRACE(ae);
        u32 prev = 0;
        m_ctx->info->aeMode = static_cast<u8>(ae);
        // The block carries its last alpha from frame to frame. It is cleared with the local prev
        // so that both start the second run from the same state.
        reinterpret_cast<isp_lsc20_t *>(m_ctx->modules[ISP_MOD_LSC])->prevAlpha = 0;
        for (u32 f = 0; f < 10; ++f) {
            SCOPED_TRACE(f);
            m_ctx->info->wbGain[0] = gainsR[f];
            m_ctx->info->wbGain[1] = 256;
            m_ctx->info->wbGain[2] = gainsB[f];
            m_ctx->info->luxIndex = luxes[f];
            m_ctx->frameNum += 1;
            EXPECT_EQ(ISP_LSC20_Execute(m_ctx), 0);
            const u32 rg = 0x100000u / gainsR[f], bg = 0x100000u / gainsB[f];
            u32 lo = 0, hi = 0;
            const u32 w = rcref::Wb_Dist(rg, static_cast<s32>(bg), &lo, &hi, sortedRg, sortedBg, c.calLscMeshRGPos,
                                         c.calLscMeshBGPos, 3);
            // A distance of 255 or more leaves alpha at 0. With aeMode set, the new value counts
            // 30% and the previous one 70%, rounded: 255 after 0 gives (7650 + 0 + 50) / 100 = 77.
            // prev takes the smoothed value, so an error in one frame would carry on into the
            // next.
            u32 alpha = w < 255 ? 255 - w : 0;
            if (ae != 0) alpha = (30 * alpha + 70 * prev + 50) / 100;
            prev = alpha;
            const auto s = rcref::Lookup(lux, luxes[f], true);
            // The strength uses the smoothed alpha and moves from the lower point's entry at 255
            // to the next point's at 0. From the last point on there is no upper neighbour, so
            // s[2] is taken as it is.
            const s32 strength = lo == 0   ? rcref::Interpolate(alpha, 255, 0, s[0], s[1])
                                 : lo == 1 ? rcref::Interpolate(alpha, 255, 0, s[1], s[2])
                                           : static_cast<s32>(s[2]);
            const u32 ct = Batch_Word(0x83C01028u);
            EXPECT_EQ(F(ct, 5, 2), lo < 2 ? lo : 2u);
            EXPECT_EQ(F(ct, 7, 8), alpha);
            EXPECT_EQ(F(ct, 4, 1), 0u);
            EXPECT_EQ(F(Batch_Word(0x83C01020u), 0, 11), static_cast<u32>(strength) & 0x7FFu);
            Drop_Batch();
        }
    }
    // Untuned: strength 0 every frame.
    m_tune->lsc.lscTuneEnable = 0;
    m_ctx->frameNum += 1;
    EXPECT_EQ(ISP_LSC20_Execute(m_ctx), 0);
    EXPECT_EQ(F(Batch_Word(0x83C01020u), 0, 11), 0u);
    Drop_Batch();
    // Manual: nothing computed, RET_NOTHING_TO_DO, the batch still goes.
    ISP_Field_Set(&R(0x83C01020u), 0, 11, 1234);
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_LSC, 1);
    m_ctx->frameNum += 1;
    EXPECT_EQ(ISP_LSC20_Execute(m_ctx), RET_NOTHING_TO_DO);
    EXPECT_EQ(F(Batch_Word(0x83C01020u), 0, 11), 1234u);
    Drop_Batch();
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_LSC, 0);
}

TEST_F(Lsc, SizeChangeRegridsAndScalesTheCentreOrKeepsItWithoutASensorSize)
{
    Camera();
    Calibration();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    // Set once for all three cases, so each later case also relies on Execute leaving the flag
    // set.
    m_ctx->share->displaySizeChanged = 1;
    struct Case {
        // The centre scales by display over crop size: 960 * 1280 / 1920 = 640 and 540 * 720 /
        // 1080 = 360. A width of 1 would divide by width - 1 = 0, so its step must be 0, and its
        // centre 960 / 1920 rounds down to 0. A crop size of 0 keeps the centre but still renews
        // the steps.
        u32 w, h, cropW, cropH, step, centre;
    } cases[] = {
        {1280, 720, 1920, 1080, (0x1F0000u / 1279) | (0x1F0000u / 719) << 16, 640u | 360u << 16},
        {1, 720, 1920, 1080, 0u | (0x1F0000u / 719) << 16, 0u | 360u << 16},
        {1280, 720, 0, 0, (0x1F0000u / 1279) | (0x1F0000u / 719) << 16, 960u | 540u << 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        // Put back for every case, so that none starts from a centre scaled by the one before.
        R(0x83C0102Cu) = 960u | 540u << 16;
        m_ctx->share->displayWidth = static_cast<u16>(c.w);
        m_ctx->share->displayHeight = static_cast<u16>(c.h);
        m_ctx->info->cropWidth = static_cast<u16>(c.cropW);
        m_ctx->info->cropHeight = static_cast<u16>(c.cropH);
        m_ctx->frameNum += 1;
        EXPECT_TRUE(Ret_Is_Ok(ISP_LSC20_Execute(m_ctx)));
        EXPECT_EQ(Batch_Word(0x83C01024u), c.step);
        EXPECT_EQ(Batch_Word(0x83C0102Cu), c.centre);
        Drop_Batch();
    }
    m_ctx->share->displaySizeChanged = 0;
}

TEST_F(Lsc, EventsLimitAndWrite)
{
    Camera();
    u32 d = 0;
    // The strength field has 11 bits, so 3000 is limited to 2047. The caller gets the limited
    // value back, and image and register must agree at once, without a frame being executed.
    EXPECT_EQ(Send(0x31E06u, META_EVT_DIRT_WRITE, 3000, &d), 0);
    EXPECT_EQ(d, 2047u);
    EXPECT_EQ(F(R(0x83C01020u), 0, 11), 2047u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C01020u), R(0x83C01020u));
    // Puts an out-of-range 9 straight into the image, past the event path, to show that a read is
    // limited as well: it returns 6.
    ISP_Field_Set(&R(0x83C01028u), 0, 4, 9);
    EXPECT_EQ(Send(0x31E05u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 6u);
    EXPECT_TRUE(Logged("The para (9) is limited to [0, 6]."));
    EXPECT_EQ(Send(0x31E02u, META_EVT_DIRT_WRITE, 1), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00000u) >> 15 & 1u, 1u);
    EXPECT_EQ(Send(0x31E08u, META_EVT_DIRT_READ, 0, &d), RET_NOTHING_TO_DO);
    EXPECT_EQ(d, 0xFFFFFFFu);
}

}  // namespace

namespace {

// Cameras of one model share the loaded sets: initialisation and frames of all five blocks leave
// them byte for byte as they were (LSC sorts copies of its points, clips live in locals).
TEST_F(Lsc, TheSharedSetsAreOnlyRead)
{
    Camera();
    Calibration();
    m_tune->lsc.lscTuneEnable = 1;
    Fill(m_tune->lsc.lscGainInterpTab, rcref::Table(3, {{100, 300, 900, 1500}, {700, 1200, 600, 40}}));
    m_tune->rnr.rnrTuneEnable = 1;
    Fill(m_tune->rnr.rnrGainInterpTab, Two_Rows(33, 1024, 8192, 150, 170, 0xFF));
    m_tune->mvd.mvdTuneEnable = 1;
    Fill(m_tune->mvd.mvdGainSwitchTab, rcref::Table(6, {{1024, 2, 9, 12, 4, 13, 12}}));
    m_tune->dpc.dpcTuneEnable = 1;
    Fill(m_tune->dpc.dpcGainInterpTab, Two_Rows(18, 1024, 8192, 5000, 300));
    // The copies are taken before ISP_Initial so that the comparison covers initialisation as well
    // as the frames. The tuning switches are already on, so the table lookups really run.
    const auto tuneBefore = std::make_unique<tune_isp_params_t>(*m_tune);
    const auto calBefore = std::make_unique<calibration_params_t>(*m_cal);
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    m_ctx->info->wbGain[0] = 300;
    m_ctx->info->wbGain[2] = 200;
    m_ctx->info->triggerGain = 4000;
    // The five blocks run under one frame number and their batches are dropped together at the end
    // of the round.
    for (u32 f = 1; f <= 12; ++f) {
        m_ctx->frameNum = f;
        for (u32 t : {ISP_MOD_DPC, ISP_MOD_RTNR, ISP_MOD_CAC, ISP_MOD_MVD, ISP_MOD_LSC})
            EXPECT_TRUE(Ret_Is_Ok(m_ctx->modules[t]->Execute(m_ctx)));
        Drop_Batch();
    }
    EXPECT_EQ(memcmp(m_tune.get(), tuneBefore.get(), sizeof(tune_isp_params_t)), 0);
    EXPECT_EQ(memcmp(m_cal.get(), calBefore.get(), sizeof(calibration_params_t)), 0);
}

}  // namespace

namespace {

// Events on camera 0 change its own image and registers only: camera 1's batches stay as they were.
TEST_F(Lsc, EventsOnCameraZeroLeaveCameraOnesBatchesAlone)
{
    Board(nullptr, 2);
    Camera();
    isp_ctx_t *ctx0 = m_ctx;
    // Kept because Node() points m_init at camera 1 below, while the events must go to camera 0's
    // node.
    frame_init_data_t *init0 = m_init;
    isp_ctx_t *ctx1 = Node(1, {Stream(IMAGE_FORMAT_NV12, 1280, 720, 0x18)}, 2);
    Use_Sets(ctx1);
    // Runs two blocks of camera 1 for one frame and returns their queued address and value pairs.
    // The entries are copied before the pool is cleared, and frameNum is put back so that both
    // calls execute the same frame and stay comparable.
    auto batch1 = [&]() {
        ctx1->frameNum += 1;
        std::vector<std::pair<u32, u32>> out;
        for (u32 t : {ISP_MOD_LSC, ISP_MOD_RTNR}) EXPECT_TRUE(Ret_Is_Ok(ctx1->modules[t]->Execute(ctx1)));
        cmd_buf_t *buf = ctx1->execPool->pCurCmdBuf.load();
        const cmd_ahb_setting_t *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(buf);
        for (u32 i = 0; i < buf->cmdCnt; ++i) out.emplace_back(e[i].regAddr, e[i].value);
        Cmd_Pool_Clear(ctx1->execPool, ctx1->frameNum + ctx1->frameDelay);
        ctx1->frameNum -= 1;
        return out;
    };
    const auto before = batch1();
    // Only the first element needs its type spelled out; it fixes the element type for the other
    // two.
    for (auto [id, value] : {std::pair<u32, u32>{0x31E06u, 777}, {0x32D24u, 30}, {0x32D04u, 1234}}) {
        node_event_t e = Evt(id, META_EVT_DIRT_WRITE, value);
        EXPECT_TRUE(Ret_Is_Ok(ISP_API_Handle_Evt(Isp_Node_Of(init0), &e)));
    }
    // Proves that the events took effect on camera 0. Without it, the equal batches below would
    // also pass if the events had done nothing.
    EXPECT_EQ(F(*Isp_Reg_Word(&ctx0->regImages[ctx0->modules[ISP_MOD_LSC]->instance], 0x83C01020u), 0, 11), 777u);
    EXPECT_EQ(batch1(), before);
}

}  // namespace
