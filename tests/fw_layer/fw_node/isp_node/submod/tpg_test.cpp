// The test pattern generator: the start-up pattern and its bypasses, the four runs every frame
// while TOP routes the generator in, TPG_MODE's table, the saved bypass word and its restore
// (also after a start-up pattern that saved none), the shift event and the refusals.
#include <thread>

#include "front_end_test_support.h"
#include "isp_submod_test_support.h"
#include "top/top20/isp_top20.h"
#include "tpg/tpg20/isp_tpg20.h"

namespace {

constexpr u32 k_run0 = TPG_REG_RUN0;
// Bits 1 to 4 of this TOP word hold the mask that routes the generator in, which is why the tests
// read it as (word >> 1) & 0xF.
constexpr u32 k_en0 = 0x83C00000u;

class IspTpg : public IspBlockTest {
protected:
    void SetUp() override
    {
        IspBlockTest::SetUp();
        // g_tpgCtl is global and outlives a test, so it is reset before the node is built and
        // again after teardown. Otherwise the modes and saved bypass words of one test would reach
        // the next.
        ISP_TPG20_Test_Reset();
        m_ctx = Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
        // The tests read g_tpgCtl directly, so the node must be using that very block.
        ASSERT_EQ(m_ctx->modules[ISP_MOD_TPG], &g_tpgCtl.head);
        // With the mask and the bypass word cleared, bits found in them later come from the test's
        // own steps.
        Top(k_en0) &= ~(0xFu << 1);
        g_ispGlobalSharedInfo.bypassMode[0] = 0;
    }
    void TearDown() override
    {
        IspBlockTest::TearDown();
        ISP_TPG20_Test_Reset();
    }
    // Gives a reference into the context's copy of TOP's word, so a test can both inspect the mask
    // and set it by hand.
    u32 &Top(u32 addr) { return *ISP_Submod_Other_Word(m_ctx, ISP_MOD_TOP, addr); }
    // Returns the data field as the handler leaves it: the result of a read, or for a write the
    // value passed in unless the handler replaced it. RefusalsAndLimits depends on that
    // difference.
    u32 Send(u32 id, u32 dirt, u32 data)
    {
        node_event_t e{META_EVT_STATUS_PENDING, 0, id, dirt, data, 0, nullptr, 0, 0};
        EXPECT_EQ(ISP_TPG20_Handle_Evt(m_ctx, &e), 0);
        return e.data;
    }
    u32 Mode(u32 v) { return Send(TPG_API_MODE, META_EVT_DIRT_WRITE, v); }
    static u32 Bypass() { return g_ispGlobalSharedInfo.bypassMode[0]; }
    static u32 Bit(u32 modType) { return 1u << ISP_Bypass_Mode_Bit(modType); }
    static u32 Ctrl(u32 i) { return g_tpgCtl.tpgCtrl[i].load(); }
    // The pool's commands addressed to the generator's runs.
    static std::vector<queued_cmd> Run_Writes(cmd_pool_t *pool)
    {
        std::vector<queued_cmd> out;
        // Four runs of four 32-bit words take 0x40 bytes from k_run0. Other modules queue into the
        // same pools, so the address range and the write access pick out the generator's commands.
        for (const queued_cmd &c : Pending(pool))
            if (c.addr >= k_run0 && c.addr < k_run0 + 0x40u && c.access == CMD_ACCESS_WRITE) out.push_back(c);
        return out;
    }
    // Each run must carry the same four words, in address order. Run 2, word 3, for example, is
    // entry 11 and goes to k_run0 + 0x2C.
    static void Expect_Four_Runs(const std::vector<queued_cmd> &w, const u32 want[4])
    {
        // A wrong count ends this helper before the indexing below, but the calling test goes on.
        ASSERT_EQ(w.size(), 16u);
        for (u32 r = 0; r < 4; ++r)
            for (u32 i = 0; i < 4; ++i) {
                EXPECT_EQ(w[4 * r + i].addr, k_run0 + 0x10u * r + 4u * i);
                EXPECT_EQ(w[4 * r + i].value, want[i]) << "run " << r << " word " << i;
            }
    }
    isp_ctx_t *m_ctx = nullptr;
};

TEST_F(IspTpg, StartUpPatternSetsTheBarsTheirBypassesAndWritesFourRuns)
{
    ImgRef(m_ctx, k_run0) = 0xABC00000u;  // bits beyond the fields keep the read-back
    ImgRef(m_ctx, k_run0 + 12u) = 0x10u;
    m_ctx->info->tpgTestMode = 1;
    ASSERT_EQ(ISP_TPG20_Initial(m_ctx), 0);
    EXPECT_EQ(Img(m_ctx, k_run0), 0xABC00001u);
    // 0x400FF is 0xFF in the low byte, a shift of 0 in the second byte and 4 in bits 16 to 19.
    EXPECT_EQ(Img(m_ctx, k_run0 + 4u) & 0xFFFFFu, 0x400FFu);
    EXPECT_EQ(Img(m_ctx, k_run0 + 8u) & 0xFFFFu, 0x8080u);
    // The start-up pattern bypasses only these four blocks, a different set from those the
    // TPG_MODE events use.
    EXPECT_EQ(Bypass(), Bit(ISP_MOD_RTNR) | Bit(ISP_MOD_YTNR) | Bit(ISP_MOD_LTM) | Bit(ISP_MOD_PCE));
    const u32 want[4] = {0xABC00001u, Img(m_ctx, k_run0 + 4u), Img(m_ctx, k_run0 + 8u), 0x10u};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(Ctrl(i), want[i]);
    // The start-up runs are queued in riNowPool, while the runs of a frame go to execPool. Word 3
    // keeps the seeded 0x10 because its bypass bit, bit 2, stays clear.
    Expect_Four_Runs(Run_Writes(m_ctx->riNowPool), want);
    EXPECT_EQ(g_tpgCtl.tpgMode.load(), 1);
    for (u32 c = 0; c < ISP_CAM_NUM; ++c) EXPECT_EQ(g_tpgCtl.tpgBypass[c].load(), 0u);
    // The start-up pattern reads back as mode 1, although no mode event was sent.
    EXPECT_EQ(Send(TPG_API_MODE, META_EVT_DIRT_READ, 0), 1u);
}

TEST_F(IspTpg, WithoutATestModeTheWordsStayAsReadAndEveryCameraIsBypassed)
{
    ImgRef(m_ctx, k_run0) = 0x3u;
    m_ctx->info->tpgTestMode = 0;
    ASSERT_EQ(ISP_TPG20_Initial(m_ctx), 0);
    EXPECT_EQ(Img(m_ctx, k_run0), 0x3u);
    EXPECT_EQ(Bypass(), 0u);
    for (u32 c = 0; c < ISP_CAM_NUM; ++c) EXPECT_EQ(g_tpgCtl.tpgBypass[c].load(), 1u);
    EXPECT_EQ(Send(TPG_API_MODE, META_EVT_DIRT_READ, 0), 0u);
}

TEST_F(IspTpg, ExecuteWritesTheRunsOnlyWhileTopRoutesTheGeneratorIn)
{
    m_ctx->info->tpgTestMode = 0;
    ASSERT_EQ(ISP_TPG20_Initial(m_ctx), 0);
    // The pool is not emptied between the calls, so the first check compares counts and the second
    // looks at the last 16 writes only.
    const size_t before = Run_Writes(m_ctx->execPool).size();
    ASSERT_EQ(ISP_TPG20_Execute(m_ctx), 0);
    EXPECT_EQ(Run_Writes(m_ctx->execPool).size(), before) << "mask 0: nothing written";
    // Execute refreshes the control words even when it queues nothing.
    EXPECT_EQ(Ctrl(3) & 4u, 4u) << "the camera's bypass flag reaches word 3";

    // The mode event itself sets TOP's mask, and with it the next Execute starts to write.
    Mode(6);
    ASSERT_NE((Top(k_en0) >> 1) & 0xFu, 0u);
    ASSERT_EQ(ISP_TPG20_Execute(m_ctx), 0);
    const std::vector<queued_cmd> w = Run_Writes(m_ctx->execPool);
    // Also guards the w.end() - 16 below.
    ASSERT_GE(w.size(), before + 16u);
    const u32 want[4] = {Ctrl(0), Ctrl(1), Ctrl(2), Ctrl(3)};
    EXPECT_EQ(want[3] & 4u, 0u);
    Expect_Four_Runs(std::vector<queued_cmd>(w.end() - 16, w.end()), want);
}

TEST_F(IspTpg, EachModeProgramsItsPatternMaskAndBypasses)
{
    // method is bits 0 to 3 of word 0 and variant its bit 4. shift is the second byte of word 1,
    // and the two levels are the low bytes of word 2. all chooses between the two bypass sets
    // below.
    struct row {
        u32 v, method, variant, shift, level0, level1;
        bool all;
    };
    // Mode 7, for example, gives 0x11 in the low five bits of word 0, a shift of 4 and levels 150
    // and 200. Mode 8 has the fields of mode 6 but bypasses only the gains set.
    const row rows[] = {
        {1, 1, 0, 0, 0x80, 0x80, true}, {2, 1, 1, 0, 0x80, 0x80, true}, {3, 2, 0, 0, 0x80, 0x80, true},
        {4, 2, 1, 0, 0x80, 0x80, true}, {5, 3, 0, 0, 150, 200, true},   {6, 1, 0, 8, 150, 200, true},
        {7, 1, 1, 4, 150, 200, true},   {8, 1, 0, 8, 150, 200, false},
    };
    const u32 all = Bit(ISP_MOD_CAC) | Bit(ISP_MOD_CCM) | Bit(ISP_MOD_HSV) | Bit(ISP_MOD_CLUT) | Bit(ISP_MOD_RIR) |
                    Bit(ISP_MOD_CMB) | Bit(ISP_MOD_LNC) | Bit(ISP_MOD_BLC) | Bit(ISP_MOD_LSC) | Bit(ISP_MOD_DGN) |
                    Bit(ISP_MOD_LTM) | Bit(ISP_MOD_GGC) | Bit(ISP_MOD_PCE) | Bit(ISP_MOD_SDE);
    const u32 gains = Bit(ISP_MOD_DGN) | Bit(ISP_MOD_CCM) | Bit(ISP_MOD_RIR);
    for (u32 hdr : {0u, 2u}) {
        for (const row &r : rows) {
            SCOPED_TRACE("hdr " + std::to_string(hdr) + " mode " + std::to_string(r.v));
            m_ctx->info->hdrMode = hdr;
            m_ctx->info->tpgTestMode = 0;
            // Each row starts from freshly initialised words, an empty mask and an empty bypass
            // word, so bits left by the previous mode can't satisfy or spoil the exact
            // comparisons.
            ISP_TPG20_Initial(m_ctx);
            Top(k_en0) &= ~(0xFu << 1);
            g_ispGlobalSharedInfo.bypassMode[0] = 0;
            Mode(r.v);
            EXPECT_EQ(Ctrl(0) & 0xFu, r.method);
            EXPECT_EQ((Ctrl(0) >> 4) & 1u, r.variant);
            EXPECT_EQ(Ctrl(1) & 0xFFu, 0xFFu);
            EXPECT_EQ((Ctrl(1) >> 8) & 0xFFu, r.shift);
            EXPECT_EQ((Ctrl(1) >> 16) & 0xFu, 4u);
            EXPECT_EQ(Ctrl(2) & 0xFFu, r.level0);
            EXPECT_EQ((Ctrl(2) >> 8) & 0xFFu, r.level1);
            EXPECT_EQ(Ctrl(3) & 4u, 0u);
            EXPECT_EQ(Bypass(), r.all ? all : gains);
            // In HDR mode 2 three mask bits are set, which puts 0xE in TOP's word; otherwise only
            // bit 1 of the word is set.
            const u32 mask = hdr == 2 ? 7u : 1u;
            EXPECT_EQ((Top(k_en0) >> 1) & 0xFu, mask);
            EXPECT_EQ((Sim_Isp_Test_Reg(k_en0) >> 1) & 0xFu, mask) << "written to the board at once";
            EXPECT_EQ(Send(TPG_API_MODE, META_EVT_DIRT_READ, 0), r.v);
        }
    }
}

TEST_F(IspTpg, StopPutsBackTheWordSavedWhenThePatternCameOn)
{
    m_ctx->info->tpgTestMode = 0;
    ISP_TPG20_Initial(m_ctx);
    // CLUT is also in the pattern's own set and Q2L is not. Merely clearing the pattern's bits on
    // a stop would lose CLUT, so the saved word has to come back whole.
    const u32 other = Bit(ISP_MOD_CLUT) | Bit(ISP_MOD_Q2L);
    g_ispGlobalSharedInfo.bypassMode[0] = other;
    Mode(3);
    Mode(5);  // already on: the word is not saved again
    // Makes sure the pattern really changed the word, or the comparison after the stop would prove
    // nothing.
    ASSERT_NE(Bypass(), other);
    Mode(0);
    EXPECT_EQ(Bypass(), other);
    EXPECT_EQ(g_tpgCtl.tpgBypass[0].load(), 1u);
    EXPECT_EQ(Ctrl(3) & 4u, 4u);
    EXPECT_EQ((Ctrl(1) >> 8) & 0xFFu, 0u);
    EXPECT_NE((Top(k_en0) >> 1) & 0xFu, 0u) << "TOP's mask stays";
    EXPECT_EQ(Send(TPG_API_MODE, META_EVT_DIRT_READ, 0), 0u);
    // A second stop finds the generator bypassed and changes nothing.
    g_ispGlobalSharedInfo.bypassMode[0] = 0x5u;
    // Restoring the saved word a second time would replace 0x5 with the older value.
    Mode(0);
    EXPECT_EQ(Bypass(), 0x5u);
}

TEST_F(IspTpg, StopAfterTheStartUpPatternClearsOnlyThePatternsOwnBits)
{
    // CMB, L2Q and Q2L bypassed by their own blocks in normal mode, PCE already before the pattern.
    const u32 others = Bit(ISP_MOD_CMB) | Bit(ISP_MOD_L2Q) | Bit(ISP_MOD_Q2L) | Bit(ISP_MOD_PCE);
    // PCE belongs to the start-up set and CMB to mode 6's set, yet both were bypassed beforehand
    // and must survive the stop. RTNR, YTNR and the other bits the pattern added must go.
    g_ispGlobalSharedInfo.bypassMode[0] = others;
    m_ctx->info->tpgTestMode = 1;
    ISP_TPG20_Initial(m_ctx);
    Top(k_en0) |= 1u << 1;  // TOP's Initial routes the generator in
    Mode(6);                // already on: no word saved
    Mode(0);
    EXPECT_EQ(Bypass(), others);
}

TEST_F(IspTpg, RefusalsAndLimits)
{
    m_ctx->info->tpgTestMode = 0;
    ISP_TPG20_Initial(m_ctx);
    // Above 8 acts as 0 and leaves the mode 0.
    Mode(2);
    // The event still carries 9 back; only the stored mode shows that it was taken as 0.
    EXPECT_EQ(Mode(9), 9u);
    EXPECT_EQ(g_tpgCtl.tpgMode.load(), 0);
    EXPECT_EQ(Send(TPG_API_MODE, META_EVT_DIRT_READ, 0), 0u);
    // The shift keeps its low byte.
    EXPECT_EQ(Send(TPG_API_SFT_SPEED, META_EVT_DIRT_WRITE, 300), 300u);
    // 300 is 0x12C, so the low byte is 0x2C, which is 44.
    EXPECT_EQ(Send(TPG_API_SFT_SPEED, META_EVT_DIRT_READ, 0), 44u);
    // The RGB-IR pattern refuses every mode and changes nothing else.
    ISP_TPG20_Initial(m_ctx);
    Top(k_en0) &= ~(0xFu << 1);
    g_ispGlobalSharedInfo.bypassMode[0] = 0x8u;
    m_ctx->info->bayerPattern = TPG_BAYER_RGBIR;
    const u32 w0 = Ctrl(0);
    // Unlike the out-of-range mode above, this refusal overwrites the event's data with 0.
    EXPECT_EQ(Mode(4), 0u);
    EXPECT_EQ(g_tpgCtl.tpgMode.load(), 0);
    EXPECT_EQ(Ctrl(0), w0);
    EXPECT_EQ(Bypass(), 0x8u);
    EXPECT_EQ((Top(k_en0) >> 1) & 0xFu, 0u);
    EXPECT_TRUE(Logged("RGBIR bayer pattern not support enable TPG mode"));
    m_ctx->info->bayerPattern = 0;
    // Other ids are not the generator's.
    node_event_t e{META_EVT_STATUS_PENDING, 0, 0x33303u, META_EVT_DIRT_WRITE, 7, 0, nullptr, 0, 0};
    // An unknown id is not an error: the handler returns 0 and leaves the data at 7.
    EXPECT_EQ(ISP_TPG20_Handle_Evt(m_ctx, &e), 0);
    EXPECT_EQ(e.data, 7u);
    EXPECT_EQ(ISP_TPG20_Handle_Evt(m_ctx, nullptr), RET_BAD_VALUE);
}

// The event thread switches patterns while the request thread runs frames: the words stay whole.
TEST_F(IspTpg, EventsAgainstExecute)
{
    m_ctx->info->tpgTestMode = 0;
    ISP_TPG20_Initial(m_ctx);
    std::atomic<bool> stop{false};
    std::thread frames([&] {
        while (!stop.load()) {
            ISP_TPG20_Execute(m_ctx);  // the pool fills up; the words are what is judged
        }
    });
    // The loop goes through all eight modes and stops the generator after every fifth one, so
    // Execute also meets the switches on and off.
    for (u32 i = 0; i < 400; ++i) {
        Mode(1 + i % 8);
        Send(TPG_API_SFT_SPEED, META_EVT_DIRT_WRITE, i);
        if (i % 5 == 0) Mode(0);
    }
    stop.store(true);
    // The frame thread must have ended before the last mode is set and judged; it also uses the
    // local stop flag.
    frames.join();
    Mode(7);
    // Mode 7 has method 1 and variant 1, hence 0x11. Its shift of 4 must replace the last speed
    // sent, 399, whose low byte is 143.
    EXPECT_EQ(Ctrl(0) & 0x1Fu, 0x11u);
    EXPECT_EQ((Ctrl(1) >> 8) & 0xFFu, 4u);
}

}  // namespace
