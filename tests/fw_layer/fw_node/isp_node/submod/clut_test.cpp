// The colour lookup block: the built-in tables, the parity split into the eight banks, a cube
// load as immediate register writes in order, Initial's bypass, and the two events.
#include "clut/clut20/isp_clut20.h"
#include "isp_submod_test_support.h"

namespace {

// The identity cube: k drives component 0, j component 1 and i component 2, at 64 per step. Step
// 16 would give 1024, which does not fit 10 bits, so it is held at 1023.
std::array<u32, 3> Neutral(u32 i, u32 j, u32 k) { return {std::min(64u * k, 1023u), std::min(64u * j, 1023u), std::min(64u * i, 1023u)}; }
// Nodes are stored with k running fastest and three words each. Node (1, 1, 1) is number (17 + 1)
// * 17 + 1 = 307 and starts at word 921.
std::array<u32, 3> Node_Of(const u32 *cube, u32 i, u32 j, u32 k)
{
    const u32 *n = cube + ((i * 17u + j) * 17u + k) * 3u;
    return {n[0], n[1], n[2]};
}

// The 1D ramp: 32 i up to entry 64, 32 i - 1 from 65 on.
u32 Ramp(u32 i) { return i <= 64u ? 32u * i : 32u * i - 1u; }

// Bank b of a cube, split independently: every node whose index parities give b, i slowest.
std::vector<u32> Split(const u32 *cube, u32 b)
{
    std::vector<u32> out;
    // Bit 2 of the bank number is the parity of i, bit 1 that of j and bit 0 that of k. Even
    // indices run 0..16 (nine values) and odd ones 1..15 (eight), so bank 0 has 729 nodes, bank 7
    // has 512, and all eight together have 17 * 17 * 17 = 4913.
    for (u32 i = b >> 2 & 1u; i < 17; i += 2)
        for (u32 j = b >> 1 & 1u; j < 17; j += 2)
            for (u32 k = b & 1u; k < 17; k += 2) {
                const auto n = Node_Of(cube, i, j, k);
                out.insert(out.end(), n.begin(), n.end());
            }
    return out;
}

// Drives the block on a node whose TOP word reports the lookup hardware as present. Tests trigger
// a load through an event, Initial or the load function, then check it twice: as the journal of
// immediate writes, and as the contents the simulated banks end up with. The journal accumulates,
// so it is cleared before each action under test.
class IspClut : public IspBlockTest {
protected:
    // The reordered banks are reached without a context and are therefore shared between tests, so
    // they are reset before the node exists. Bit 19 of the TOP hardware word marks the lookup
    // hardware as present; without it both events do nothing but log.
    void SetUp() override
    {
        IspBlockTest::SetUp();
        ISP_CLUT20_Test_Reset();
        m_ctx = Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
        ASSERT_NE(m_ctx->modules[ISP_MOD_CLUT], nullptr);
        Top(ISP_CLUT_TOP_HW) |= 1u << 19;
    }
    // The test-pattern flag is cleared while the context still exists, and the shared banks are
    // reset once the node is gone.
    void TearDown() override
    {
        m_ctx->info->tpgTestMode = 0;
        IspBlockTest::TearDown();
        ISP_CLUT20_Test_Reset();
    }
    // Returns a reference into the TOP block's register image, so a test can both read and change
    // bits that this block shares with TOP.
    u32 &Top(u32 addr) { return *ISP_Submod_Other_Word(m_ctx, ISP_MOD_TOP, addr); }
    u32 Ctrl() { return Img(m_ctx, ISP_CLUT_CTRL); }
    u32 Send(u32 id, u32 dirt, u32 data)
    {
        node_event_t e{META_EVT_STATUS_PENDING, 0, id, dirt, data, 0, nullptr, 0, 0};
        EXPECT_EQ(ISP_CLUT20_Handle_Evt(m_ctx, &e), 0);
        return e.data;
    }
    // The immediate writes of one load against the expected order and values.
    void Expect_Load(const std::vector<sim_isp_cmd_entry_t> &e, const u32 *cube, bool closing)
    {
        // 64 ramp words, one control word, 24 bank selections, 3 * 4913 data words and a final
        // selection make 14829. A closing load adds a control and a TOP write, 14831.
        ASSERT_EQ(e.size(), closing ? 14831u : 14829u);
        size_t p = 0;
        // Two ramp entries share a word, the even one in the low half. These 64 words cover
        // entries 0 to 127; entry 128, which is 4095, has no partner and travels in the low 12
        // bits of the control word that follows.
        for (u32 n = 0; n < 64; ++n, ++p) {
            EXPECT_EQ(e[p].regAddr, ISP_CLUT_BASE + 4u * n);
            EXPECT_EQ(e[p].value, Ramp(2u * n) | Ramp(2u * n + 1u) << 16);
        }
        EXPECT_EQ(e[p].regAddr, ISP_CLUT_CTRL);
        EXPECT_EQ(e[p++].value & 0xFFFu, 4095u);
        // Each selection must precede its data because all banks share one address window: the
        // word address starts again at ISP_CLUT_SRAM for every component and bank. Data sent
        // before the selection would land in the bank chosen previously.
        for (u32 c = 0; c < 3; ++c)
            for (u32 b = 0; b < 8; ++b) {
                ASSERT_EQ(e[p].regAddr, ISP_CLUT_CTRL);
                EXPECT_EQ(e[p].value >> 12 & 3u, c);
                EXPECT_EQ(e[p].value >> 16 & 7u, b);
                ++p;
                const auto want = Split(cube, b);
                for (u32 m = 0; m < want.size() / 3; ++m, ++p) {
                    ASSERT_EQ(e[p].regAddr, ISP_CLUT_SRAM + 4u * m) << "component " << c << " bank " << b;
                    ASSERT_EQ(e[p].value, want[3 * m + c]) << "component " << c << " bank " << b << " word " << m;
                }
            }
        // The final selection names component 3, though the data uses only 0 to 2, and bank 7.
        // Later control values keep this selection.
        EXPECT_EQ(e[p].regAddr, ISP_CLUT_CTRL);
        EXPECT_EQ(e[p].value >> 12 & 3u, 3u);
        EXPECT_EQ(e[p].value >> 16 & 7u, 7u);
        ++p;
        if (closing) {
            EXPECT_EQ(e[p++].regAddr, ISP_CLUT_CTRL);
            EXPECT_EQ(e[p].regAddr, ISP_CLUT_TOP_EN);
            EXPECT_EQ(e[p].value >> 26 & 1u, 1u);
        }
        for (const auto &w : e) EXPECT_EQ(w.access, (u32)CMD_ACCESS_WRITE);
    }
    // What the simulated ISP holds in its SRAM banks after a load: each component of the cube's
    // parity split.
    static void Expect_Sim_Banks(const u32 *cube)
    {
        // Compares the final bank contents, which the write journal alone cannot prove: the
        // selection and the address have to be combined as the simulated hardware does it.
        for (u32 b = 0; b < 8; ++b) {
            const auto want = Split(cube, b);
            for (u32 c = 0; c < 3; ++c) {
                const std::vector<u32> got = Sim_Isp_Test_Clut_Bank(c, b);
                ASSERT_EQ(got.size(), want.size() / 3) << "component " << c << " bank " << b;
                for (u32 m = 0; m < got.size(); ++m)
                    ASSERT_EQ(got[m], want[3 * m + c]) << "component " << c << " bank " << b << " word " << m;
            }
        }
        // Bank 0 starts at node (0, 0, 0) and ends at (16, 16, 16); bank 7 starts at (1, 1, 1).
        EXPECT_EQ(Sim_Isp_Test_Clut_Bank(0, 0).front(), Node_Of(cube, 0, 0, 0)[0]);
        EXPECT_EQ(Sim_Isp_Test_Clut_Bank(2, 0).back(), Node_Of(cube, 16, 16, 16)[2]);
        EXPECT_EQ(Sim_Isp_Test_Clut_Bank(1, 7).front(), Node_Of(cube, 1, 1, 1)[1]);
    }
    isp_ctx_t *m_ctx = nullptr;
};

TEST(Clut20Tables, RampAndCubesHaveTheirSampleNodes)
{
    EXPECT_EQ(uCLUT20_1D_LUT[0], 0u);
    EXPECT_EQ(uCLUT20_1D_LUT[64], 2048u);
    EXPECT_EQ(uCLUT20_1D_LUT[65], 2079u);
    EXPECT_EQ(uCLUT20_1D_LUT[128], 4095u);
    // Counts the nodes of the default cube that equal the identity exactly. Its diagonal is grey
    // without being identical, for instance 259 where the identity has 256, so only the Sat130
    // cube is held to the identity along the diagonal.
    u32 neutral = 0;
    for (u32 i = 0; i < 17; ++i)
        for (u32 j = 0; j < 17; ++j)
            for (u32 k = 0; k < 17; ++k) {
                const auto d = Node_Of(uCLUT20_3D_LUT, i, j, k), s = Node_Of(uCLUT20_3D_LUT_Sat130, i, j, k);
                for (u32 c = 0; c < 3; ++c) {
                    EXPECT_LE(d[c], 1023u);
                    EXPECT_LE(s[c], 1023u);
                }
                if (d == Neutral(i, j, k)) ++neutral;
                if (i == j && j == k) {
                    EXPECT_EQ(s, Neutral(i, j, k));
                }
            }
    EXPECT_EQ(neutral, 940u);
    using A = std::array<u32, 3>;
    EXPECT_EQ(Node_Of(uCLUT20_3D_LUT, 4, 4, 4), (A{259, 259, 259}));
    EXPECT_EQ(Node_Of(uCLUT20_3D_LUT, 8, 8, 8), (A{514, 514, 514}));
    EXPECT_EQ(Node_Of(uCLUT20_3D_LUT, 12, 12, 12), (A{764, 764, 764}));
    EXPECT_EQ(Node_Of(uCLUT20_3D_LUT, 0, 0, 16), (A{1023, 0, 0}));
    EXPECT_EQ(Node_Of(uCLUT20_3D_LUT, 0, 16, 0), (A{260, 990, 0}));
    EXPECT_EQ(Node_Of(uCLUT20_3D_LUT, 16, 0, 0), (A{0, 199, 895}));
    EXPECT_EQ(Node_Of(uCLUT20_3D_LUT, 16, 16, 0), (A{345, 980, 1000}));
    // The Sat130 cube widens colour differences: 64 becomes 75 at the first step, and (768, 512,
    // 256) becomes (812, 491, 134) below. At full scale it is clipped back to the identity.
    EXPECT_EQ(Node_Of(uCLUT20_3D_LUT_Sat130, 0, 0, 1), (A{75, 0, 0}));
    EXPECT_EQ(Node_Of(uCLUT20_3D_LUT_Sat130, 0, 0, 2), (A{145, 0, 0}));
    EXPECT_EQ(Node_Of(uCLUT20_3D_LUT_Sat130, 0, 0, 3), (A{221, 0, 0}));
    EXPECT_EQ(Node_Of(uCLUT20_3D_LUT_Sat130, 4, 8, 12), (A{812, 491, 134}));
    EXPECT_EQ(Node_Of(uCLUT20_3D_LUT_Sat130, 0, 0, 16), Neutral(0, 0, 16));
    EXPECT_EQ(Node_Of(uCLUT20_3D_LUT_Sat130, 16, 0, 16), Neutral(16, 0, 16));
}

TEST(Clut20Tables, BanksAreTheParitySplit)
{
    for (const u32 *cube : {uCLUT20_3D_LUT, uCLUT20_3D_LUT_Sat130}) {
        // Reordering fills the one shared set of banks, so each cube must be read back before the
        // next one replaces it.
        CLUT20_Reorder_Sram_Data(cube);
        for (u32 b = 0; b < 8; ++b) {
            u32 nodes = 0;
            const u32 *bank = CLUT20_Bank(b, &nodes);
            const auto want = Split(cube, b);
            ASSERT_EQ(nodes * 3u, want.size()) << b;
            EXPECT_TRUE(std::equal(want.begin(), want.end(), bank)) << b;
        }
    }
    CLUT20_Reorder_Sram_Data(uCLUT20_3D_LUT);
    u32 n0 = 0;
    const u32 *b0 = CLUT20_Bank(0, &n0);
    EXPECT_EQ((std::array<u32, 3>{b0[0], b0[1], b0[2]}), Node_Of(uCLUT20_3D_LUT, 0, 0, 0));
    EXPECT_EQ((std::array<u32, 3>{b0[3 * n0 - 3], b0[3 * n0 - 2], b0[3 * n0 - 1]}), Node_Of(uCLUT20_3D_LUT, 16, 16, 16));
    // The node count is optional, so a null pointer is accepted for it; a bank number past 7
    // yields null.
    const u32 *b7 = CLUT20_Bank(7, nullptr);
    EXPECT_EQ((std::array<u32, 3>{b7[0], b7[1], b7[2]}), Node_Of(uCLUT20_3D_LUT, 1, 1, 1));
    EXPECT_EQ(CLUT20_Bank(8, nullptr), nullptr);
    ISP_CLUT20_Test_Reset();
}

TEST_F(IspClut, LoadsAreImmediateWritesInOrder)
{
    Sim_Isp_Test_Journal_Clear();
    Send(ISP_CLUT_EVT_SET, META_EVT_DIRT_WRITE, 1);
    Expect_Load(Direct_Entries(), uCLUT20_3D_LUT, true);
    // The simulated register and the image must agree after the immediate writes, or a later
    // queued control word would bring back an older selection.
    EXPECT_EQ(Sim_Isp_Test_Reg(ISP_CLUT_CTRL), Ctrl());
    EXPECT_EQ(Ctrl() >> 12 & 3u, 3u);
    Expect_Sim_Banks(uCLUT20_3D_LUT);
    Sim_Isp_Test_Journal_Clear();
    // The load function on its own ends with the final bank selection. The control and TOP writes
    // that enable the block belong to the event and to Initial.
    CLUT20_Sram_Init(m_ctx);
    Expect_Load(Direct_Entries(), uCLUT20_3D_LUT, false);
}

TEST_F(IspClut, InitialBypassesUnlessTestPatternAndEventsSelectCubes)
{
    Top(ISP_CLUT_TOP_EN) = 0;
    // Bypass starts cleared so that the 1 found after Initial can only have come from Initial.
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_CLUT, 0);
    Sim_Isp_Test_Journal_Clear();
    ASSERT_EQ(ISP_CLUT20_Initial(m_ctx), 0);
    EXPECT_EQ(Direct_Entries().size(), 14831u);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_CLUT), 1u);
    EXPECT_EQ(Send(ISP_CLUT_EVT_SET, META_EVT_DIRT_READ, 9), 0u);
    m_ctx->frameNum = 3;
    // A frame queues only the control word, with bypass in bit 19. The cube itself was already
    // sent by immediate writes.
    EXPECT_EQ(ISP_CLUT20_Execute(m_ctx), 0);
    cmd_buf_t *buf = m_ctx->execPool->pCurCmdBuf.load();
    ASSERT_NE(buf, nullptr);
    ASSERT_EQ(buf->cmdCnt, 1u);
    EXPECT_EQ(Cmd_Buf_Entries<cmd_ahb_setting_t>(buf)[0].regAddr, ISP_CLUT_CTRL);
    EXPECT_EQ(Cmd_Buf_Entries<cmd_ahb_setting_t>(buf)[0].value >> 19 & 1u, 1u);
    EXPECT_EQ(Cmd_Pool_Clear(m_ctx->execPool, m_ctx->frameNum + m_ctx->frameDelay), 0);
    // With the test pattern the bypass bit keeps its value (0 here) and the cube reads as set.
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_CLUT, 0);
    m_ctx->info->tpgTestMode = 1;
    ASSERT_EQ(ISP_CLUT20_Initial(m_ctx), 0);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_CLUT), 0u);
    EXPECT_EQ(ISP_CLUT20_Execute(m_ctx), 0);
    EXPECT_EQ(Send(ISP_CLUT_EVT_SET, META_EVT_DIRT_READ, 0), 1u);
    EXPECT_EQ(Cmd_Pool_Clear(m_ctx->execPool, m_ctx->frameNum + m_ctx->frameDelay), 0);
    // 3 is limited to 2: the Sat130 cube, bypass cleared.
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_CLUT, 1);
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(Send(ISP_CLUT_EVT_SET, META_EVT_DIRT_WRITE, 3), 2u);
    EXPECT_TRUE(Logged("The para (3) is limited to [0, 2]."));
    EXPECT_TRUE(Logged("ISP_API_CLUT_SET : 2"));
    Expect_Load(Direct_Entries(), uCLUT20_3D_LUT_Sat130, true);
    Expect_Sim_Banks(uCLUT20_3D_LUT_Sat130);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_CLUT), 0u);
    // -1 is 0: nothing loaded, control and TOP rewritten, bypassed.
    Sim_Isp_Test_Journal_Clear();
    // The limit is signed, so -1 becomes 0 and not 2. Selecting no cube needs just the two closing
    // writes and leaves the banks as they were.
    EXPECT_EQ(Send(ISP_CLUT_EVT_SET, META_EVT_DIRT_WRITE, static_cast<u32>(-1)), 0u);
    const auto e = Direct_Entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].regAddr, ISP_CLUT_CTRL);
    EXPECT_EQ(e[1].regAddr, ISP_CLUT_TOP_EN);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_CLUT), 1u);
    // The bypass event.
    Send(ISP_CLUT_EVT_BYPASS, META_EVT_DIRT_WRITE, 2);
    EXPECT_EQ(Send(ISP_CLUT_EVT_BYPASS, META_EVT_DIRT_READ, 5), 0u);
}

TEST_F(IspClut, WithoutTheHardwareBothEventsOnlyLog)
{
    Top(ISP_CLUT_TOP_HW) &= ~(1u << 19);
    // Bypass is set and the event asks for 0, so an event that got through would show.
    ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_CLUT, 1);
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(Send(ISP_CLUT_EVT_SET, META_EVT_DIRT_WRITE, 1), 1u);
    EXPECT_EQ(Send(ISP_CLUT_EVT_BYPASS, META_EVT_DIRT_WRITE, 0), 0u);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_CLUT), 1u);
    EXPECT_TRUE(Direct_Entries().empty());
    EXPECT_TRUE(Logged("CLUT MODULE NOT EXIST in This HW!!!!"));
    // Ids beside the block's two are left alone.
    EXPECT_EQ(Send(0x30903, META_EVT_DIRT_WRITE, 4), 4u);
}

}  // namespace
