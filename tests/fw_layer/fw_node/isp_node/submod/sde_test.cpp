// SDE: Initial from tuning with its switch at 1 and from the neutral values without, the dynamic
// path (four instances from tuning with the lux contrast) and the static path (instance 0's words
// to all four), its effect, field and scene events.
#include "raw_corr_test_support.h"
#include "sde/sde20/isp_sde20.h"

namespace {

constexpr u32 k_bases[4] = {0x83C020A8u, 0x83C020E8u, 0x83C02108u, 0x83C02128u};

class Sde : public RawCorrTest {
protected:
    void Tuning(u32 enable, u32 low = 100, u32 high = 900)
    {
        tune_isp_sde_v0_t &t = m_tune->sde;
        t.sdeTuneEnable = static_cast<u8>(enable);
        t.sdeNegEn = 1;
        t.sdeBrightness = 1100;
        t.sdeSaturation = 1200;
        t.sdeHue = 70;
        t.sdeClipYLow = static_cast<u16>(low);
        t.sdeClipYHigh = static_cast<u16>(high);
        t.sdeContrastY = 1300;
        t.sdeContrastU = 1400;
        t.sdeContrastV = 1500;
        Fill(t.sdeLuxInterpTab, rcref::Table(1, {{100, 1000}, {500, 2000}}));
    }
    // The per-frame batches just queued, one per base address, in order.
    std::vector<std::pair<u32, std::vector<u32>>> Batches()
    {
        std::vector<std::pair<u32, std::vector<u32>>> out;
        for (const auto &e : Batch()) {
            if (out.empty() || out.back().second.size() == 8u)
                out.push_back({e.first, {}});
            out.back().second.push_back(e.second);
        }
        return out;
    }
    u32 *W0() { return &R(k_bases[0]); }
    u32 Init_Count()
    {
        cmd_buf_t *buf = m_ctx->riNowPool->pCurCmdBuf.load();
        return buf != nullptr ? buf->cmdCnt : 0u;
    }
};

// The words one instance gets from the tuning above with contrast y and high clip h.
std::vector<u32> Tuned_Words(std::vector<u32> w, u32 y, u32 h)
{
    w[0] = (w[0] & ~0xFEu) | 1u << 1 | 59u << 2;
    w[1] = 1200u | 1200u << 16;
    w[2] = 1100u | y << 16;
    w[3] = (w[3] & 0xFC00FC00u) | 100u | h << 16;
    w[4] = (w[4] & 0xFFFFu) | 1400u << 16;
    w[5] = (w[5] & 0xFFFFu) | 1500u << 16;
    return w;
}

// Effects off: the block starts from its neutral values (saturation, brightness and the three
// contrasts 1024, hue 0, no negative, Y clip 0 to 1023), not from the registers' read-back, the
// other bits of instance 0 as read back; every instance has them from Initial on, and every frame
// sends instance 0's words to all four.
TEST_F(Sde, SwitchOffStartsNeutralAndFramesSendInstanceZeroEverywhere)
{
    Board();
    for (u32 i = 0; i < 4; ++i)
        for (u32 k = 0; k < 8; ++k) ASSERT_EQ(Sim_Isp_Reg_Write(k_bases[i] + 4 * k, 0x1000u * (i + 1) + k), 0);
    Camera();
    Tuning(0);
    const std::vector<u32> neutral = {0x1000u, 1024u | 1024u << 16, 1024u | 1024u << 16, 0x1000u | 1023u << 16,
                                      0x1004u | 1024u << 16, 0x1005u | 1024u << 16, 0x1006u, 0x1007u};
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    for (u32 i = 0; i < 4; ++i)
        for (u32 k = 0; k < 8; ++k) EXPECT_EQ(Sim_Isp_Test_Reg(k_bases[i] + 4 * k), neutral[k]) << i << " " << k;
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_SDE, 1);
    EXPECT_EQ(ISP_SDE20_Execute(m_ctx), 0);
    const auto b = Batches();
    ASSERT_EQ(b.size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(b[i].first, k_bases[i]);
        ASSERT_EQ(b[i].second.size(), 8u);
        for (u32 k = 0; k < 7; ++k) EXPECT_EQ(b[i].second[k], neutral[k]) << k;
        EXPECT_EQ(b[i].second[7], 0x1007u | 1u << 10);
    }
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_SDE, 0);
}

TEST_F(Sde, DynamicPathFillsAllFourWithTheLuxContrast)
{
    Board();
    for (u32 i = 0; i < 4; ++i)
        for (u32 k = 0; k < 8; ++k) ASSERT_EQ(Sim_Isp_Reg_Write(k_bases[i] + 4 * k, 0xFFFFFFFFu - i), 0);
    Camera();
    Tuning(1);
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    // Initial: the tuned Y contrast; the hue clipped to 59.
    for (u32 i = 0; i < 4; ++i) {
        const std::vector<u32> want = Tuned_Words(std::vector<u32>(8, 0xFFFFFFFFu - i), 1300, 900);
        for (u32 k = 0; k < 8; ++k) EXPECT_EQ(Sim_Isp_Test_Reg(k_bases[i] + 4 * k), want[k]) << i << " " << k;
    }
    // Lux 300: halfway between 1000 and 2000.
    m_ctx->info->luxIndex = 300;
    m_ctx->info->triggerGain = 100000;
    EXPECT_EQ(ISP_SDE20_Execute(m_ctx), 0);
    const u32 y = rcref::Lookup(rcref::Table(1, {{100, 1000}, {500, 2000}}), 300, true)[0];
    EXPECT_EQ(y, 1500u);
    const auto b = Batches();
    ASSERT_EQ(b.size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(b[i].first, k_bases[i]);
        std::vector<u32> want = Tuned_Words(std::vector<u32>(8, 0xFFFFFFFFu - i), y, 900);
        want[7] &= ~(1u << 10);
        EXPECT_EQ(b[i].second, want) << i;
    }
}

TEST_F(Sde, ClipPairAboveTheRangeIsCorrectedWarningOnlyAtInitial)
{
    Camera();
    Tuning(1, 800, 300);
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    const char *warning = "Clip_Y_Low(800) + Clip_Y_High(300) shouldn't more than 1023, Clip Y_High to 223";
    // Once per instance filled.
    EXPECT_EQ(Count_Of(Log_Text(), warning), 4u);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(F(Sim_Isp_Test_Reg(k_bases[i] + 12), 16, 10), 223u);
    for (u32 f = 0; f < 2; ++f) {
        EXPECT_EQ(ISP_SDE20_Execute(m_ctx), 0);
        for (const auto &b : Batches()) EXPECT_EQ(F(b.second[3], 16, 10), 223u);
        Drop_Batch();
    }
    EXPECT_EQ(Count_Of(Log_Text(), warning), 4u);
}

TEST_F(Sde, EffectAndFieldEvents)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    u32 d = 0;
    // MONO 1 then 0 leaves a neutral saturation whatever it was; 2 counts as 1.
    W0()[1] = 0x12345678u;
    EXPECT_EQ(Send(0x33205u, META_EVT_DIRT_WRITE, 1, &d), 0);
    EXPECT_EQ(d, 1u);
    EXPECT_EQ(W0()[1], 0u);
    EXPECT_EQ(Send(0x33205u, META_EVT_DIRT_WRITE, 0, &d), 0);
    EXPECT_EQ(d, 0u);
    EXPECT_EQ(W0()[1], 1024u | 1024u << 16);
    EXPECT_EQ(Send(0x33205u, META_EVT_DIRT_WRITE, 2, &d), 0);
    EXPECT_EQ(d, 1u);
    EXPECT_EQ(W0()[1], 0u);
    EXPECT_EQ(Send(0x33205u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 1u);
    // p(v) = v * 2048 / 10 + 1024, g(v) = v * 4096 / 10 + 1024 (signed, truncating, 16 bits).
    struct Case {
        u32 id, value, answer, word, shift, field;
    } cases[] = {
        {0x33204u, 1, 1, 1, 16, 1433}, {0x33204u, 0, 0, 1, 0, 1024},   {0x33204u, 3, 0, 1, 16, 2252},
        {0x33203u, 1, 1, 2, 0, 1228},  {0x33203u, 0xFFFFFFFFu, 0xFFFFFFFFu, 2, 0, 820},
        {0x33206u, 1, 1, 5, 16, 1228}, {0x33206u, 2, 0, 4, 16, 1433},
        // Far outside the menu's range the product needs more than 32 bits.
        {0x33203u, 0x80000000u, 0x80000000u, 2, 0, 40346}, {0x33204u, 0x7FFFFFFFu, 0, 1, 0, 53043},
        {0x33209u, 63, 63, 0, 2, 63},  {0x33208u, 5000, 5000, 1, 0, 5000},
        {0x3320Cu, 1000, 1000, 3, 16, 1000}, {0x3320Du, 2000, 2000, 5, 16, 2000},
        // Past about a million v x 2048 (and past half a million v x 4096) leaves 32 bits: the
        // levels are the wide products, kept to 16 bits.
        {0x33203u, 1100000, 1100000, 2, 0, 33792},  {0x33203u, 1048576, 1048576, 2, 0, 53452},
        {0x33203u, 0x80000000u, 0x80000000u, 2, 0, 40346},
        {0x33204u, 1100000, 0, 1, 16, 1024},       {0x33204u, 524288, 0, 1, 0, 53452},
        {0x33204u, 0x7FFFFFFFu, 0, 1, 16, 53043},
        {0x33206u, 1100000, 0, 2, 16, 33792},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.value));
        EXPECT_EQ(Send(c.id, META_EVT_DIRT_WRITE, c.value, &d), 0);
        EXPECT_EQ(d, c.answer);
        const u32 width = c.shift == 2 ? 6 : (c.id == 0x3320Cu ? 10 : 16);
        EXPECT_EQ(F(W0()[c.word], c.shift, width), c.field);
    }
    EXPECT_EQ(Send(0x33204u, META_EVT_DIRT_WRITE, 1, &d), 0);
    EXPECT_EQ(Send(0x33208u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 1433u);
    EXPECT_EQ(Send(0x33204u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 1u);
    EXPECT_EQ(Send(0x33209u, META_EVT_DIRT_READ, 0, &d), 0);
    EXPECT_EQ(d, 63u);
    // Events edit instance 0 only.
    EXPECT_NE(F(R(k_bases[1] + 4), 16, 16), 1433u);
    // Unserved.
    EXPECT_EQ(Send(0x33202u, META_EVT_DIRT_WRITE, 5, &d), RET_NOTHING_TO_DO);
    EXPECT_EQ(d, 0xFFFFFFFu);
}

TEST_F(Sde, ScenePresets)
{
    Camera();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    struct Case {
        u32 mode, sat, bri, y, uv, hue;
    } cases[] = {{0, 1100, 1024, 1084, 1024, 0}, {3, 1280, 1024, 1156, 1024, 0}, {4, 1200, 920, 1152, 1024, 0},
                 {8, 1200, 1150, 1024, 1300, 1}, {9, 1156, 1100, 1024, 1024, 1}, {10, 1024, 1124, 1124, 1024, 59},
                 {14, 1024, 1024, 1024, 1024, 0}, {5, 1024, 1024, 1024, 1024, 0}};
    ISP_Field_Set(&W0()[0], 1, 1, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // Something away from every preset first.
        W0()[1] = 7u | 7u << 16;
        EXPECT_EQ(Send(0x33211u, META_EVT_DIRT_WRITE, c.mode), 0);
        EXPECT_EQ(W0()[1], c.sat | c.sat << 16);
        EXPECT_EQ(F(W0()[2], 0, 16), c.bri);
        EXPECT_EQ(F(W0()[2], 16, 16), c.y);
        EXPECT_EQ(F(W0()[4], 16, 16), c.uv);
        EXPECT_EQ(F(W0()[5], 16, 16), c.uv);
        EXPECT_EQ(F(W0()[0], 2, 6), c.hue);
        EXPECT_EQ(F(W0()[0], 1, 1), 1u);  // the negative bit stays
    }
    EXPECT_EQ(Count_Of(Log_Text(), "scene mode (5) is not supported yet"), 1u);
    u32 d = 0;
    EXPECT_EQ(Send(0x33211u, META_EVT_DIRT_READ, 9, &d), 0);
    EXPECT_EQ(d, 9u);
    EXPECT_TRUE(Logged("ISP_API_SCENE_MODE read is not supported"));
}

TEST_F(Sde, ManualModeWithTheSwitchOnTakesTheStaticPath)
{
    Camera();
    Tuning(1);
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_SDE, 1);
    EXPECT_EQ(Send(0x33208u, META_EVT_DIRT_WRITE, 777), 0);
    EXPECT_EQ(ISP_SDE20_Execute(m_ctx), 0);
    const auto b = Batches();
    ASSERT_EQ(b.size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(b[i].first, k_bases[i]);
        EXPECT_EQ(b[i].second[1], 777u | 777u << 16);
        EXPECT_EQ(b[i].second[2], W0()[2]);
    }
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_SDE, 0);
}

}  // namespace
