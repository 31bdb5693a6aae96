// The contrast enhancement block: skips and zone normalisation by frame size, the table, the local
// weight and manual alpha from GGC's defog or the tone-mapping loop's contrast, bit 19, Initial and
// the parameter events.
#include "ggc/ggc20/isp_ggc20.h"
#include "ltm_sw/ltm20_sw/isp_ltm20_sw.h"
#include "pce/pce20/isp_pce20.h"
#include "raw_gain_test_support.h"

namespace {

// Fixture for driving the block one Execute at a time. Inputs are set straight into the shared
// sizes, the tuning table and the other blocks' objects. Results are read either from the register
// shadow through W() or from the batch of writes through Batch(). Each test starts from a 1920 x
// 1080 frame with no size change pending.
class PceBlock : public RawGainTest {
protected:
    void SetUp() override
    {
        RawGainTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the PCE
        // and GGC objects without checking them again.
        ASSERT_NE(Pce(), nullptr);
        ASSERT_NE(ISP_GGC20_Object(m_ctx), nullptr);
        ASSERT_EQ(ISP_GGC20_Initial(m_ctx), 0);
        m_ctx->share->displayWidth = 1920;
        m_ctx->share->displayHeight = 1080;
        m_ctx->share->displaySizeChanged = 0;
    }
    isp_pce20_t *Pce() { return ISP_PCE20_Object(m_ctx); }
    // One table row: local weight 2..10, manual alpha 4..20, hist alpha 9, saturation 11, thr1 100,
    // thr2 3000, res 21 and 22, hskip 5, vskip 6, zmax 5000, zmin 700, smooth times 4.
    void Table()
    {
        // The words after the first row stay zero, so the row below is the table's only content.
        std::vector<u32> words(sizeof m_tune->pce.pceInterpTab / 4, 0);
        const u32 row[] = {1, 1024, 2, 10, 4, 20, 9, 11, 100, 3000, 21, 22, 5, 6, 5000, 700, 4};
        std::copy(std::begin(row), std::end(row), words.begin());
        Set_Table(m_tune->pce.pceInterpTab, words);
    }
    // Sets the two GGC fields directly, without running GGC's Execute. PCE picks them up from the
    // GGC object on its next Execute.
    void Defog(u8 enable, u32 strength)
    {
        isp_ggc20_t *ggc = ISP_GGC20_Object(m_ctx);
        ggc->defogEnable = enable;
        ggc->localStrength = strength;
    }
    // Returns the values of one Execute's batch and checks that they go to five consecutive words
    // from ISP_PCE20_BASE: base, skip, zone, UV and normalisation. Call Clear_Exec() before the
    // next frame, or the writes of both frames are counted together. The size check here does not
    // stop the test, so callers that index the result assert the size themselves.
    std::vector<u32> Batch()
    {
        const auto w = Exec_Writes();
        std::vector<u32> out;
        for (u32 i = 0; i < w.size(); ++i) {
            EXPECT_EQ(w[i].first, ISP_PCE20_BASE + 4 * i);
            out.push_back(w[i].second);
        }
        EXPECT_EQ(out.size(), 5u);
        return out;
    }
};

TEST_F(PceBlock, SkipsAndZoneNormalisationFollowTheFrameSize)
{
    struct Case {
        u16 w, h;
        u32 pdmod;
        u32 hSkip, vSkip;
        // Signed and wider than the 26-bit field, so -1 cannot be mistaken for an expected value.
        s64 norm;  // bits 25-0 of the normalisation word, -1: not checked
    };
    // pdmod raises the horizontal skip from 1 to 3 at 1920 x 1080 but changes nothing at 7680 x
    // 4320, where it is already 7.
    const Case cases[] = {
        {1920, 1080, 0, 1, 1, 0x1CE7A45}, {1920, 1080, 1, 3, 1, -1}, {3840, 2160, 0, 3, 1, -1},
        {7680, 4320, 0, 7, 3, -1},        {7680, 4320, 1, 7, 3, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " pdmod " << c.pdmod);
        m_ctx->share->displayWidth = c.w;
        m_ctx->share->displayHeight = c.h;
        m_ctx->caps->pdmod = c.pdmod;
        ASSERT_EQ(ISP_PCE20_Update_Size(m_ctx), 0);
        EXPECT_EQ((W(ISP_PCE20_SKIP) >> 3) & 7u, c.hSkip);
        EXPECT_EQ(W(ISP_PCE20_SKIP) & 7u, c.vSkip);
        if (c.norm >= 0) {
            EXPECT_EQ(W(ISP_PCE20_NORM) & 0x3FFFFFFu, static_cast<u32>(c.norm));
        }
        // Whatever the size, the histogram stays below the hardware's sample limit.
        const u64 samples = static_cast<u64>((c.w + c.hSkip) / (c.hSkip + 1)) * ((c.h + c.vSkip) / (c.vSkip + 1));
        // A skip of n keeps one sample in n + 1, rounded up. The closest cases are 3840 x 2160
        // with skips (3, 1) and 7680 x 4320 with (7, 3): both give 960 x 1080 = 1036800 samples
        // against a limit of 1048576.
        EXPECT_LT(samples, 0x100000u);
    }
    m_ctx->caps->pdmod = 0;
}

TEST_F(PceBlock, DefogStrengthGivesLocalWeightAndAlphaAndTheTableStillApplies)
{
    Table();
    // With tuning off, an enabled defog is enough for the table to be applied. Weight and alpha
    // come from the strength instead of the table's ranges.
    m_tune->pce.pceTuneEnable = 0;
    Defog(1, 50);
    ASSERT_EQ(ISP_PCE20_Execute(m_ctx), 0);
    const auto w = Batch();
    ASSERT_EQ(w.size(), 5u);
    // The weight is strength x 16 / 100 and the alpha strength x 32 / 100, so 50 gives 8 and 16.
    EXPECT_EQ((w[0] >> 11) & 31u, 8u);
    EXPECT_EQ((w[0] >> 5) & 63u, 16u);
    EXPECT_EQ(w[0] & 31u, 9u);
    EXPECT_EQ((w[0] >> 16) & 7u, 4u);
    // Clear because the table's hist alpha is 9, not zero, and no bypass is set.
    EXPECT_EQ((w[0] >> 19) & 1u, 0u);
    // The fields are packed in another order than the table row: vskip in bits 0-2, hskip in bits
    // 3-5, saturation from bit 6.
    EXPECT_EQ(w[1] & 0x7FFu, 6u | 5u << 3 | 11u << 6);
    EXPECT_EQ(w[2] & 0x7FFFFFu, 5000u | 700u << 13);
    EXPECT_EQ(w[3] & 0x1FFFFFFFu, 21u | 22u << 5 | 100u << 10 | 3000u << 17);
    EXPECT_TRUE(Logged("Defog PCE enable(1)"));
    EXPECT_TRUE(Logged("Defog PCE local_wt(8) manual_alpha(16) darkstrength(50)"));
    Clear_Exec();
    // Strength 100 and 7: the truncated shares.
    for (auto [s, lw, ma] : {std::tuple{100u, 16u, 32u}, std::tuple{7u, 1u, 2u}}) {
        // For 7 the exact shares are 1.12 and 2.24, so 1 and 2 show that the fraction is dropped.
        Defog(1, s);
        ASSERT_EQ(ISP_PCE20_Execute(m_ctx), 0);
        EXPECT_EQ((W(ISP_PCE20_BASE) >> 11) & 31u, lw);
        EXPECT_EQ((W(ISP_PCE20_BASE) >> 5) & 63u, ma);
        Clear_Exec();
    }
}

TEST_F(PceBlock, ManualModeTakesTheContrastPathAndTheTableStaysOut)
{
    Table();
    m_tune->pce.pceTuneEnable = 1;
    // Defog stays on at 50, which would give weight 8 and alpha 16. The 6 and 12 expected below
    // therefore show that manual mode takes the contrast path instead.
    Defog(1, 50);
    // The four state values as they are (manual mode evaluates no table) and the loop's contrast
    // halfway between its thresholds 2 x 256 and 30 x 256.
    isp_pce20_t *pce = Pce();
    pce->param[PCE_LOCAL_WT_MIN] = 2;
    pce->param[PCE_LOCAL_WT_MAX] = 10;
    pce->param[PCE_MANUAL_ALPHA_MIN] = 4;
    pce->param[PCE_MANUAL_ALPHA_MAX] = 20;
    isp_ltm20_sw_t *sw = ISP_LTM20_SW_Object(m_ctx);
    ASSERT_NE(sw, nullptr);
    // Contrast carries 8 fractional bits while the thresholds are whole numbers: (16 - 2) / (30 -
    // 2) is exactly one half.
    sw->contrast = 16u << 8;
    sw->params.ltmDarkContrastMin = 2;
    sw->params.ltmDarkContrastMax = 30;
    u32 &base = W(ISP_PCE20_BASE);
    // Hist alpha 3, manual alpha 5, weight 7 and smooth times 2 all differ from the table's values
    // and from the computed ones, so a field that is wrongly written or wrongly left alone shows
    // up.
    base = 3u | 5u << 5 | 7u << 11 | 2u << 16;
    const u32 skip = W(ISP_PCE20_SKIP);
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_PCE, 1);
    ASSERT_EQ(ISP_PCE20_Execute(m_ctx), 0);
    // Weight 2 + 8 / 2 and alpha 4 + 16 / 2, each rounded from the half; nothing else moves.
    EXPECT_EQ(W(ISP_PCE20_BASE), 3u | 12u << 5 | 6u << 11 | 2u << 16);
    EXPECT_EQ(W(ISP_PCE20_SKIP), skip);
    EXPECT_FALSE(Logged("Defog PCE local_wt"));
    Clear_Exec();
    // Without the loop's object the stored weight and alpha stay.
    isp_submod_t *loop = m_ctx->modules[ISP_MOD_LTM_SW];
    m_ctx->modules[ISP_MOD_LTM_SW] = nullptr;
    // Seeded again because the Execute above replaced the weight and alpha.
    base = 3u | 5u << 5 | 7u << 11 | 2u << 16;
    ASSERT_EQ(ISP_PCE20_Execute(m_ctx), 0);
    EXPECT_EQ(W(ISP_PCE20_BASE), 3u | 5u << 5 | 7u << 11 | 2u << 16);
    m_ctx->modules[ISP_MOD_LTM_SW] = loop;
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_PCE, 0);
}

TEST_F(PceBlock, Bit19IsSetWithoutHistAlphaElseFollowsTheBypass)
{
    m_tune->pce.pceTuneEnable = 0;
    Defog(0, 0);
    struct Case {
        u32 histAlpha, bypass, want;
    };
    // The bit is wanted when hist alpha is 0 or the bypass is on. The third case wants it clear
    // right after two that want it set.
    for (const Case &c : {Case{0, 0, 1}, Case{0, 1, 1}, Case{5, 0, 0}, Case{5, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "alpha " << c.histAlpha << " bypass " << c.bypass);
        u32 &base = W(ISP_PCE20_BASE);
        base = (base & ~31u) | c.histAlpha;
        // Taken in the batch's address order, so that before[i] matches w[i].
        const u32 before[5] = {W(ISP_PCE20_BASE), W(ISP_PCE20_SKIP), W(ISP_PCE20_ZONE), W(ISP_PCE20_UV), W(ISP_PCE20_NORM)};
        ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_PCE, c.bypass);
        ASSERT_EQ(ISP_PCE20_Execute(m_ctx), 0);
        const auto w = Batch();
        ASSERT_EQ(w.size(), 5u);
        EXPECT_EQ((w[0] >> 19) & 1u, c.want);
        // Table and defog off: only bit 19 changes.
        EXPECT_EQ(w[0] & ~(1u << 19), before[0] & ~(1u << 19));
        for (u32 i = 1; i < 5; ++i) EXPECT_EQ(w[i], before[i]) << i;
        Clear_Exec();
    }
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_PCE, 0);
}

TEST_F(PceBlock, SizeChangeInManualModeKeepsTheComputedSkips)
{
    Table();
    m_tune->pce.pceTuneEnable = 1;
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_PCE, 1);
    m_ctx->share->displayWidth = 7680;
    m_ctx->share->displayHeight = 4320;
    // This flag makes Execute recompute the size fields. Manual mode then keeps the table's skips
    // 5 and 6 from replacing the computed 7 and 3.
    m_ctx->share->displaySizeChanged = 1;
    ASSERT_EQ(ISP_PCE20_Execute(m_ctx), 0);
    EXPECT_EQ((W(ISP_PCE20_SKIP) >> 3) & 7u, 7u);
    EXPECT_EQ(W(ISP_PCE20_SKIP) & 7u, 3u);
    Clear_Exec();
    // Out of manual mode the table's skips replace them.
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_PCE, 0);
    // The table's skips can now stand as tuned, since at this size they give 1280 x 618 = 791040
    // samples, under the limit.
    m_ctx->share->displaySizeChanged = 0;
    ASSERT_EQ(ISP_PCE20_Execute(m_ctx), 0);
    EXPECT_EQ((W(ISP_PCE20_SKIP) >> 3) & 7u, 5u);
    EXPECT_EQ(W(ISP_PCE20_SKIP) & 7u, 6u);
}

// A table row's skips that overflow the histogram at the frame's size give way to the size's least
// skips (the larger of each), with one line per size; skips that fit stay as tuned.
TEST_F(PceBlock, TableSkipsPastTheSampleLimitAreRaisedToTheSizesLeast)
{
    struct Case {
        u16 w, h;
        u32 tunedH, tunedV;
        u32 hSkip, vSkip;
        size_t lines;
    };
    // Whether the skips fit is judged on the product of both directions, not on each alone. In the
    // last case hskip 5 is below the size's 7, but vskip 6 makes up for it.
    const Case cases[] = {
        {1920, 1080, 1, 1, 1, 1, 0},  // 960 x 540 samples: as tuned
        {3840, 2160, 1, 1, 3, 1, 1},  // 1920 x 1080 would overflow: the size's (3, 1)
        {3264, 2160, 1, 1, 3, 1, 1},
        {7680, 4320, 3, 1, 7, 3, 1},  // each the larger: (7, 3)
        {7680, 4320, 5, 6, 5, 6, 0},  // 1280 x 618 fits: as tuned
    };
    m_tune->pce.pceTuneEnable = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " tuned " << c.tunedH << ", " << c.tunedV);
        std::vector<u32> words(sizeof m_tune->pce.pceInterpTab / 4, 0);
        // Minimum and maximum are equal for weight and alpha; only the two skips vary between
        // cases.
        const u32 row[] = {1, 1024, 8, 8, 16, 16, 16, 0, 16, 4095, 0, 0, c.tunedH, c.tunedV, 2048, 512, 1};
        std::copy(std::begin(row), std::end(row), words.begin());
        Set_Table(m_tune->pce.pceInterpTab, words);
        m_ctx->share->displayWidth = c.w;
        m_ctx->share->displayHeight = c.h;
        m_ctx->share->displaySizeChanged = 1;
        // The log keeps growing over the cases, so each case counts only the lines it adds.
        const size_t before = Count_Of(Log_Text(), "exceed the histogram");
        // Only the first frame carries the size-change flag. The next two check that the raised
        // skips hold and that the message is not repeated.
        for (int frame = 0; frame < 3; ++frame) {
            ASSERT_EQ(ISP_PCE20_Execute(m_ctx), 0);
            m_ctx->share->displaySizeChanged = 0;
            const u32 skip = Batch()[1];
            EXPECT_EQ((skip >> 3) & 7u, c.hSkip);
            EXPECT_EQ(skip & 7u, c.vSkip);
            const u64 samples = static_cast<u64>((c.w + c.hSkip) / (c.hSkip + 1)) * ((c.h + c.vSkip) / (c.vSkip + 1));
            EXPECT_LT(samples, 0x100000u);
            Clear_Exec();
        }
        EXPECT_EQ(Count_Of(Log_Text(), "exceed the histogram") - before, c.lines);
    }
}

TEST_F(PceBlock, InitialBatchCarriesBit19AndTheSizeFields)
{
    W(ISP_PCE20_BASE) = 0;
    ASSERT_EQ(ISP_PCE20_Initial(m_ctx), 0);
    // Without this flag an empty batch would pass, as the checks sit inside the loop.
    bool seen = false;
    for (const auto &[addr, value] : Now_Writes()) {
        if (addr == ISP_PCE20_BASE) {
            EXPECT_EQ((value >> 19) & 1u, 1u);
            seen = true;
        }
        if (addr == ISP_PCE20_NORM) {
            EXPECT_EQ(value & 0x3FFFFFFu, 0x1CE7A45u);
        }
    }
    EXPECT_TRUE(seen);
}

TEST_F(PceBlock, EventsLimitStoreAndReadClipped)
{
    struct Case {
        u32 id, dirt, data;
        s32 ret;
        u32 answer;
        u32 reg;  // written at once, 0: none
        const char *log;
    };
    // The order matters: a row with dirt 1 reads back what the write before it stored, so its
    // answer is not its own data of 0.
    const Case cases[] = {
        {0x32609, 0, 1000, 0, 2048, ISP_PCE20_UV, "The para (1000) is limited to [2048, 4095]."},
        {0x32609, 1, 0, 0, 2048, 0, nullptr},
        {0x32610, 0, 0, 0, 1, ISP_PCE20_BASE, "The para (0) is limited to [1, 7]."},
        {0x32610, 1, 0, 0, 1, 0, nullptr},
        {0x32606, 0, 20, 0, 16, ISP_PCE20_BASE, nullptr},
        {0x32607, 0, 15, 0, 15, ISP_PCE20_SKIP, nullptr},
        {0x3260e, 0, 9000, 0, 8191, ISP_PCE20_ZONE, nullptr},
        {0x3260f, 0, 100, 0, 128, ISP_PCE20_ZONE, nullptr},
        {0x3260c, 0, 6, 0, 6, ISP_PCE20_SKIP, nullptr},
        {0x32602, 0, 20, 0, 16, 0, "The para (20) is limited to [0, 16]."},
        {0x32602, 1, 0, 0, 16, 0, nullptr},
        {0x32605, 0, 33, 0, 32, 0, nullptr},
        {0x32601, 0, 1, 0, 1, 0, nullptr},
        {0x32601, 1, 0, 0, 1, 0, nullptr},
        {0x32601, 0, 0, 0, 0, 0, nullptr},
        {0x32001, 0, 3, 0, 3, 0, nullptr},  // LTM's id: untouched
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " dirt " << c.dirt << " data " << std::dec << c.data);
        // Cleared for each event so that the entry count below belongs to this event alone.
        Sim_Isp_Test_Journal_Clear();
        node_event_work_t e = Evt(c.id, c.dirt, c.data);
        EXPECT_EQ(ISP_PCE20_Handle_Evt(m_ctx, &e.evt), c.ret);
        // The handler puts the clipped value back into the event, for writes too: 1000 comes back
        // as 2048.
        EXPECT_EQ(e.evt.data, c.answer);
        const auto direct = Direct_Entries();
        if (c.reg != 0) {
            ASSERT_EQ(direct.size(), 1u);
            EXPECT_EQ(direct[0].regAddr, c.reg);
            EXPECT_EQ(direct[0].value, W(c.reg));
        } else {
            // Reads, the stored parameters, the on/off switch and the foreign id must not touch a
            // register.
            EXPECT_TRUE(direct.empty());
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(Logged(c.log)) << c.log;
        }
    }
    EXPECT_EQ((W(ISP_PCE20_UV) >> 17) & 0xFFFu, 2048u);
    EXPECT_EQ((W(ISP_PCE20_BASE) >> 16) & 7u, 1u);
    // These two limits live in the block's state, not in a register, and hold the clipped values:
    // 20 became 16 and 33 became 32.
    EXPECT_EQ(Pce()->param[PCE_LOCAL_WT_MIN], 16u);
    EXPECT_EQ(Pce()->param[PCE_MANUAL_ALPHA_MAX], 32u);
    // A field left below its range by the hardware reads as the bound, with the warning.
    W(ISP_PCE20_BASE) &= ~(7u << 16);
    node_event_work_t e = Evt(0x32610, 1, 0);
    EXPECT_EQ(ISP_PCE20_Handle_Evt(m_ctx, &e.evt), 0);
    EXPECT_EQ(e.evt.data, 1u);
}

}  // namespace
