// The colour matrix and the CCM block: the matrices and codes against an integer reference of the
// colour-matrix rules written here (signed divisions truncate toward zero), the per-frame pass and
// its tables, the events and the Initial that leaves a usable saturation.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "ccm/ccm10/isp_ccm10.h"
#include "isp_submod_test_support.h"
#include "ccm_reference.h"
#include "iq_table_ref.h"

namespace {

using namespace ccm_ref;

constexpr uint32_t k_unit[9] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};

// Calibration codes are sign and magnitude: a value above 8192 means 8192 minus that value, so
// 8692 is -500. Rows here need not sum to 1024 (1600 - 500 + 100 is 1200), although the final rows
// must. In the last set, the repeated R/G of 2500 gives an interval of zero width, a case for any
// blend that divides by the distance between two positions.
const CalSet k_sets[] = {
    {"one unit matrix", 1, {3000}, {3000}, {{1024, 0, 0, 0, 1024, 0, 0, 0, 1024}}},
    {"three ascending",
     3,
     {2000, 3000, 4000},
     {4000, 3000, 2000},
     {{1600, 8692, 100, 8342, 1500, 8350, 100, 8500, 1300},
      {1400, 8492, 0, 8292, 1250, 8200, 8242, 8392, 1500},
      {1700, 8692, 8392, 8442, 1300, 8442, 8292, 8592, 1400}}},
    {"three out of order",
     3,
     {4000, 2000, 3000},
     {2000, 4000, 3000},
     {{1400, 8492, 0, 8292, 1250, 8200, 8242, 8392, 1500},
      {1700, 8692, 8392, 8442, 1300, 8442, 8292, 8592, 1400},
      {1600, 8692, 100, 8342, 1500, 8350, 100, 8500, 1300}}},
    {"ten with a repeated R/G",
     10,
     {1500, 2000, 2500, 2500, 3000, 3500, 4000, 4500, 5000, 6000},
     {6000, 5000, 4500, 4000, 3500, 3000, 2500, 2000, 1800, 1500},
     {{1100, 8242, 0, 8292, 1200, 8292, 0, 8392, 1400},
      {1200, 8292, 0, 8242, 1300, 8292, 8212, 8342, 1300},
      {1300, 8342, 0, 8292, 1250, 8200, 8242, 8392, 1500},
      {1350, 8392, 0, 8342, 1500, 8350, 100, 8500, 1300},
      {1400, 8442, 0, 8292, 1350, 8242, 8292, 8592, 1400},
      {1450, 8492, 0, 8442, 1300, 8442, 8292, 8542, 1600},
      {1500, 8542, 0, 8342, 1400, 8250, 8200, 8400, 1500},
      {1600, 8692, 0, 8292, 1450, 8300, 8242, 8492, 1700},
      {1700, 8792, 0, 8392, 1500, 8300, 8292, 8592, 1800},
      {1800, 8892, 0, 8442, 1550, 8300, 8342, 8692, 1900}}},
};

// Runs the block on one simulated node whose tuning and calibration belong to the fixture. Load
// installs a calibration set and runs Initial; a test then sets gains and state, calls the three
// matrix steps, Execute or an event, and compares the block's state and its register image with
// the reference. State and image words survive from call to call, so a test has to seed whatever
// its expectation rests on.
class IspCcm : public IspBlockTest {
protected:
    // Both parameter blocks start from zero, so ccmTuneEnable is 0 and there are no calibration
    // rows until a test fills them. The base class must have run before Node, and the context must
    // exist before the block's object can be fetched from it.
    void SetUp() override
    {
        IspBlockTest::SetUp();
        m_ctx = Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
        m_tune = std::make_unique<tune_isp_params_t>();
        m_cal = std::make_unique<calibration_params_t>();
        m_ctx->info->pTuneIsp = m_tune.get();
        m_ctx->info->pCalib = m_cal.get();
        m_ctx->frameNum = 7;
        m_obj = ISP_CCM_Object(m_ctx);
        ASSERT_NE(m_obj, nullptr);
    }
    // The unique_ptr members are destroyed only after TearDown. The node's raw pointers are
    // cleared before the base class takes the node down, so that neither outlives the storage
    // behind it.
    void TearDown() override
    {
        m_ctx->info->pTuneIsp = nullptr;
        m_ctx->info->pCalib = nullptr;
        IspBlockTest::TearDown();
    }
    // Copies ten rows whatever the count says, so a set may carry a count above ten without a read
    // past its arrays; rows that a set leaves out are zero. Initial runs last because it derives
    // the row count and the sorted positions from this table. The ASSERT leaves Load only, not the
    // test that called it.
    void Load(const CalSet &c)
    {
        cal_color_matrix_tab_t &t = m_cal->ccm.calColorMatrixTab;
        t = {};
        t.validRowSize = c.n;
        for (uint32_t k = 0; k < 10; ++k) {
            t.calColorMatrixRGPos[k] = c.rg[k];
            t.calColorMatrixBGPos[k] = c.bg[k];
            for (int e = 0; e < 9; ++e) t.calColorMatrix[k][e] = c.mat[k][e];
        }
        ASSERT_EQ(ISP_CCM10_Initial(m_ctx), 0);
    }
    void Gains(uint32_t r, uint32_t g, uint32_t b)
    {
        m_ctx->info->wbGain[0] = r;
        m_ctx->info->wbGain[1] = g;
        m_ctx->info->wbGain[2] = b;
    }
    // Reads the register image rather than the simulated hardware. The matrix steps and events
    // change this image, and Execute queues its words.
    std::array<uint32_t, 6> Words()
    {
        std::array<uint32_t, 6> w{};
        for (uint32_t k = 0; k < 6; ++k) w[k] = Img(m_ctx, ISP_CCM_BASE + 4u * k);
        return w;
    }
    void Set_Words(const std::array<uint32_t, 6> &w)
    {
        for (uint32_t k = 0; k < 6; ++k) ImgRef(m_ctx, ISP_CCM_BASE + 4u * k) = w[k];
    }
    node_event_t Evt(uint32_t id, uint32_t dirt, uint32_t data)
    {
        return node_event_t{META_EVT_STATUS_PENDING, 0, id, dirt, data, 0, nullptr, 0, 0};
    }
    // Returns the event's data as the handler left it: the answer to a read, or the value really
    // applied by a write, such as 16383 for 20000 sent to 0x30805. The handler's own result is a
    // separate matter and is stored only when ret is given.
    uint32_t Send(uint32_t id, uint32_t dirt, uint32_t data, s32 *ret = nullptr)
    {
        node_event_t e = Evt(id, dirt, data);
        const s32 r = ISP_CCM10_Handle_Evt(m_ctx, &e);
        if (ret != nullptr) *ret = r;
        return e.data;
    }
    void Expect_Mat(const int32_t *got, const Mat &want)
    {
        for (int k = 0; k < 9; ++k) EXPECT_EQ(got[k], want.m[k]) << "element " << k;
    }
    // The log from here on.
    void Log_Clear() { m_mark = Log_Text().size(); }
    bool Logged(const std::string &what) { return Log_Text().find(what, m_mark) != std::string::npos; }
    // Position in the log text where Logged starts to search. Log_Clear moves it to the end
    // instead of erasing anything, so an earlier message cannot satisfy a later check; at 0 the
    // whole log is searched.
    size_t m_mark = 0;
    isp_ctx_t *m_ctx = nullptr;
    isp_ccm_obj_t *m_obj = nullptr;
    std::unique_ptr<tune_isp_params_t> m_tune;
    std::unique_ptr<calibration_params_t> m_cal;
};

// Crosses every calibration set with each saturation, gain triple and manual setting, 672 cases in
// all. State, final matrix and image words are compared separately, so a failure shows which of
// the three steps went wrong.
TEST_F(IspCcm, MatricesAndCodesMatchTheReference)
{
    // 256 leaves colours as they are and 512 is the upper limit. Values such as 300 leave
    // remainders (150 * 300 / 256 is 175.78), which makes the rounding direction visible.
    const int32_t sats[] = {0, 1, 255, 256, 300, 511, 512};
    // The positions are green * 4096 / red and green * 4096 / blue, so a zero gain tests the
    // divisor. The triple 900, 256, 140 gives 1165 and 7489, and 150, 256, 900 gives 6990 and
    // 1165, beyond both ends of the calibrated ranges.
    const uint32_t gains[][3] = {{400, 256, 300}, {0, 256, 300}, {400, 256, 0}, {256, 256, 256}, {900, 256, 140},
                                 {150, 256, 900}};
    struct Manual {
        bool on;
        bool last;  // index n - 1
        uint32_t idx, ip;
    } manuals[] = {{false, false, 0, 0}, {true, false, 0, 100}, {true, true, 0, 200}, {true, false, 1, 256}};
    // Old image contents with bits set outside the 14-bit codes, including bit 31, the bypass bit.
    // An update that rewrote whole words instead of the code fields would lose them and fail the
    // comparison.
    const std::array<uint32_t, 6> prev = {0x8000C000u, 0xFFFFC000u, 0x4000C000u, 0x12340000u, 0xC000C000u, 0xABCD0000u};
    for (const CalSet &c : k_sets) {
        Load(c);
        for (int32_t s : sats) {
            for (const auto &g : gains) {
                for (const Manual &mn : manuals) {
                    // Keeps the manual index inside the set: with the single unit matrix, the
                    // requested index 1 becomes 0.
                    const uint32_t idx = mn.last ? c.n - 1 : std::min(mn.idx, c.n - 1);
                    SCOPED_TRACE(testing::Message() << c.what << " sat " << s << " gains " << g[0] << "," << g[1] << ","
                                                    << g[2] << " manual " << mn.on << " idx " << idx);
                    // The state is seeded again for each case because the colour-temperature step
                    // writes the index and weight it used back into ccmIndex and interParam.
                    // Otherwise one case would leak into the next.
                    m_obj->state.saturation = static_cast<u16>(s);
                    m_obj->state.manualIndexEnable = mn.on ? 1 : 0;
                    m_obj->state.ccmIndex = static_cast<u8>(idx);
                    m_obj->state.interParam = static_cast<u16>(mn.ip);
                    Gains(g[0], g[1], g[2]);
                    Set_Words(prev);
                    // The first two steps are independent of each other, but Color_Matrix_Update
                    // multiplies their results and writes the codes, so it has to come last.
                    Saturation_Color_Matrix_Calculate(m_ctx);
                    Color_Temperature_Color_Matrix_Update_By_WBGain(m_ctx);
                    Color_Matrix_Update(m_ctx);
                    uint32_t lo = 0, w = 0;
                    const Mat sat = Ref_Sat(s);
                    const Mat ct = Ref_Ct(c, g, mn.on, idx, mn.ip, &lo, &w);
                    const Mat fin = Ref_Final(sat, ct);
                    Expect_Mat(m_obj->state.satMatrix, sat);
                    Expect_Mat(m_obj->state.ctMatrix, ct);
                    Expect_Mat(m_obj->state.finalMatrix, fin);
                    EXPECT_EQ(m_obj->state.ccmIndex, lo);
                    EXPECT_EQ(m_obj->state.interParam, w);
                    // 1024 stands for one. A row with this sum maps equal channels to the same
                    // level, so grey stays grey whatever the saturation or blend.
                    for (int k = 0; k < 3; ++k)
                        EXPECT_EQ(fin.m[3 * k] + fin.m[3 * k + 1] + fin.m[3 * k + 2], 1024);
                    EXPECT_EQ(Words(), Ref_Words(fin, prev));
                }
            }
        }
    }
}

// Uses literal numbers instead of the reference, so an error common to the block and the reference
// would still show.
TEST_F(IspCcm, GoldenValues)
{
    // Saturation 0: grey rows; with the unit matrix (304, 600, 120).
    Load(k_sets[0]);
    Gains(256, 256, 256);
    m_obj->state.saturation = 0;
    Saturation_Color_Matrix_Calculate(m_ctx);
    Color_Temperature_Color_Matrix_Update_By_WBGain(m_ctx);
    Color_Matrix_Update(m_ctx);
    // The grey weights 76, 150 and 30 sum to 256. The product with the unit matrix scales them by
    // 1024 / 256, so 76 becomes 304.
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(m_obj->state.satMatrix[3 * r], 76);
        EXPECT_EQ(m_obj->state.satMatrix[3 * r + 1], 150);
        EXPECT_EQ(m_obj->state.satMatrix[3 * r + 2], 30);
        EXPECT_EQ(m_obj->state.finalMatrix[3 * r], 304);
        EXPECT_EQ(m_obj->state.finalMatrix[3 * r + 1], 600);
        EXPECT_EQ(m_obj->state.finalMatrix[3 * r + 2], 120);
    }
    // 300: truncation toward zero (flooring would give RG -104).
    m_obj->state.saturation = 300;
    // The colour-temperature matrix does not depend on saturation, so the unit matrix computed
    // above is still valid and only the other two steps run again.
    Saturation_Color_Matrix_Calculate(m_ctx);
    Color_Matrix_Update(m_ctx);
    // Register codes are 14-bit two's complement: 16284 is -100, 16364 is -20 and 16332 is -52.
    // The first row therefore reads 1144 - 100 - 20 = 1024. Its -100 comes from 150 - 175 = -25,
    // times 4.
    const u32 want300[9] = {1144, 16284, 16364, 16332, 1096, 16364, 16332, 16284, 1176};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(m_obj->state.regMatrix[k], want300[k]) << k;
    u32 codes[9] = {};
    ASSERT_EQ(ISP_CCM10_Get_Codes(m_ctx, codes), 0);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(codes[k], want300[k]) << k;
    // The white-balance blend of three sources.
    Load(k_sets[1]);
    Gains(400, 256, 300);
    m_obj->state.saturation = 256;
    Saturation_Color_Matrix_Calculate(m_ctx);
    Log_Clear();
    m_ctx->frameNum = 30;
    Color_Temperature_Color_Matrix_Update_By_WBGain(m_ctx);
    Color_Matrix_Update(m_ctx);
    // 256 * 4096 / 400 is 2621 and 256 * 4096 / 300 is 3495, both rounded down.
    EXPECT_TRUE(Logged("CID:0, RG:2621, BG:3495"));
    EXPECT_EQ(m_obj->state.ccmIndex, 0u);
    EXPECT_EQ(m_obj->state.interParam, 144u);
    // A weight of 144 in 256 moves 1600 toward 1400 by 112.5, giving 1487, and -500 toward -300,
    // giving -387. The third element is not blended but closes the row: 1024 - 1487 + 387 = -76.
    EXPECT_EQ(m_obj->state.ctMatrix[0], 1487);
    EXPECT_EQ(m_obj->state.ctMatrix[1], -387);
    EXPECT_EQ(m_obj->state.ctMatrix[2], -76);
    EXPECT_TRUE(Logged("1487, -387, -76 "));
    // Codes both ways.
    EXPECT_EQ(Color_Matrix_Actual_2_Reg(-1), 0x3FFFu);
    EXPECT_EQ(Color_Matrix_Reg_2_Actual(0x3FFF), -1);
    EXPECT_EQ(Color_Matrix_Reg_2_Actual(0x2000), -8192);
    EXPECT_EQ(Color_Matrix_Reg_2_Actual(0x1FFF), 8191);
    EXPECT_EQ(Color_Matrix_Cal_2_Actual(8292), -100);
    EXPECT_EQ(Color_Matrix_Cal_2_Actual(8192), 0);
}

// The unit matrix as calibration leaves saturation as the only influence on the result, so a wrong
// table or lookup key shows directly in the final matrix.
TEST_F(IspCcm, ExecuteTakesTheSaturationByGainOrLuxAndQueuesSixWords)
{
    Load(k_sets[0]);
    const auto gainTab = iq_ref::Table(1, {{1024, {256}}, {8192, {128}}});
    const auto luxTab = iq_ref::Table(1, {{100, {300}}, {500, {200}}});
    memcpy(&m_tune->ccm.ccmGainInterpTab, gainTab.data(), gainTab.size() * 4);
    memcpy(&m_tune->ccm.ccmLuxInterpTab, luxTab.data(), luxTab.size() * 4);
    m_tune->ccm.ccmTuneEnable = 1;
    m_ctx->info->luxIndex = 300;
    Gains(256, 256, 256);
    struct Case {
        u32 gain;
        // A trigger gain up to and including 1400 takes the saturation from the lux table, and
        // from 1401 on the gain table applies. The pair 1400 and 1401 pins that boundary.
        bool lux;
        u32 bypass;
    } cases[] = {{1024, true, 0}, {1400, true, 1}, {1401, false, 0}, {6000, false, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gain);
        m_ctx->info->triggerGain = c.gain;
        // Bypass lives in bit 31 of the first word, next to the matrix codes, so it is alternated
        // here to show that a matrix update leaves it as set.
        ISP_Submod_Set_Bypass_Mode(m_ctx, ISP_MOD_CCM, c.bypass);
        m_ctx->frameNum += 1;
        EXPECT_EQ(ISP_CCM10_Execute(m_ctx), 0);
        const u32 sat = c.lux ? iq_ref::Lookup(luxTab.data(), 1, 300, true)[0] : iq_ref::Lookup(gainTab.data(), 1, c.gain, true)[0];
        EXPECT_EQ(m_obj->state.saturation, sat);
        const Mat fin = Ref_Final(Ref_Sat(static_cast<int32_t>(sat)), Mat{{1024, 0, 0, 0, 1024, 0, 0, 0, 1024}});
        Expect_Mat(m_obj->state.finalMatrix, fin);
        cmd_buf_t *buf = m_ctx->execPool->pCurCmdBuf.load();
        ASSERT_NE(buf, nullptr);
        ASSERT_EQ(buf->cmdCnt, 6u);
        const cmd_ahb_setting_t *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(buf);
        for (u32 k = 0; k < 6; ++k) {
            EXPECT_EQ(e[k].regAddr, ISP_CCM_BASE + 4u * k);
            EXPECT_EQ(e[k].value, Img(m_ctx, ISP_CCM_BASE + 4u * k));
        }
        EXPECT_EQ(e[0].value >> 31, c.bypass);
        // Drops the queued batch, since the next case expects a buffer with exactly six entries of
        // its own.
        EXPECT_EQ(Cmd_Pool_Clear(m_ctx->execPool, m_ctx->frameNum + m_ctx->frameDelay), 0);
    }
    // Manual mode: a written element is sent unchanged.
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_CCM, 1);
    Send(0x30805, META_EVT_DIRT_WRITE, 777);
    m_ctx->frameNum += 1;
    EXPECT_EQ(ISP_CCM10_Execute(m_ctx), 0);
    EXPECT_EQ(Img(m_ctx, ISP_CCM_BASE) & 0x3FFFu, 777u);
    EXPECT_EQ(Cmd_Pool_Clear(m_ctx->execPool, m_ctx->frameNum + m_ctx->frameDelay), 0);
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_CCM, 0);
}

TEST_F(IspCcm, InitialCountsAndSortsTheCalibration)
{
    struct Case {
        u32 rows, want;
    } cases[] = {{0, 1}, {3, 3}, {12, 10}, {256, 1}, {0x103, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rows);
        CalSet s = k_sets[3];
        s.n = c.rows;
        Load(s);
        EXPECT_EQ(m_obj->state.calMatrixNum, c.want);
        // Only the counted rows take part, and the two position lists are sorted independently.
        // With three rows, B/G 6000, 5000, 4500 becomes 4500, 5000, 6000 while R/G keeps its
        // order, so equal places in the two lists need not belong to the same matrix.
        std::vector<u32> rg(k_sets[3].rg, k_sets[3].rg + c.want), bg(k_sets[3].bg, k_sets[3].bg + c.want);
        std::sort(rg.begin(), rg.end());
        std::sort(bg.begin(), bg.end());
        for (u32 k = 0; k < c.want; ++k) {
            EXPECT_EQ(m_obj->state.sortedRGPos[k], rg[k]);
            EXPECT_EQ(m_obj->state.sortedBGPos[k], bg[k]);
        }
    }
}

// Initial leaves saturation 256 and its matrix, so an index, blend or manual-index event before
// any frame gives the calibration blend rather than rows (0, 0, 1024).
TEST_F(IspCcm, EventsBeforeTheFirstFrameGiveTheCalibrationBlend)
{
    Load(k_sets[1]);
    Gains(400, 256, 300);
    Sim_Isp_Test_Journal_Clear();
    for (u32 id : {0x3080eu, 0x3080fu, 0x30810u}) {
        SCOPED_TRACE(id);
        // Initial runs before each event to undo the previous one; otherwise the manual index
        // enabled by 0x3080e would still hold for the next two ids.
        ASSERT_EQ(ISP_CCM10_Initial(m_ctx), 0);
        Send(id, META_EVT_DIRT_WRITE, id == 0x30810u ? 100u : 1u);
        uint32_t lo = 0, w = 0;
        const bool manual = id == 0x3080eu;
        // With the manual index on, index 0 and weight 0 left by Initial select the first matrix.
        // For the other two ids it is off, so the written index or weight gives way to the pair
        // derived from the gains.
        const Mat ct = Ref_Ct(k_sets[1], m_ctx->info->wbGain, manual, manual ? 0 : 0, 0, &lo, &w);
        Expect_Mat(m_obj->state.finalMatrix, Ref_Final(Ref_Sat(256), ct));
        EXPECT_NE(m_obj->state.finalMatrix[0], 0);
    }
    // No event wrote a register at once.
    EXPECT_TRUE(Direct_Entries().empty());
}

TEST_F(IspCcm, EventsChangeStateAndImageWordsOnly)
{
    Load(k_sets[1]);
    Gains(400, 256, 300);
    Set_Words({0, 0, 0, 0, 0, 0});
    Sim_Isp_Test_Journal_Clear();
    Log_Clear();
    s32 ret = 0;
    // Codes limited to 0..16383 with the warning.
    EXPECT_EQ(Send(0x30805, META_EVT_DIRT_WRITE, 20000, &ret), 16383u);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(Img(m_ctx, ISP_CCM_BASE) & 0x3FFFu, 16383u);
    EXPECT_TRUE(Logged("The para (20000) is limited to [0, 16383]."));
    // The limit treats the data as signed: -5 becomes 0 and not the upper bound, as its unsigned
    // pattern would.
    EXPECT_EQ(Send(0x3080c, META_EVT_DIRT_WRITE, static_cast<u32>(-5)), 0u);
    // Signed mode: -1 is 0x3FFF and reads back as -1; only its 14 bits change.
    ImgRef(m_ctx, ISP_CCM_BASE + 8) = 0xC000C000u;
    Send(0x30804, META_EVT_DIRT_WRITE, 1);
    EXPECT_EQ(Send(0x30804, META_EVT_DIRT_READ, 0), 1u);
    Send(0x30809, META_EVT_DIRT_WRITE, static_cast<u32>(-1));
    EXPECT_EQ(Img(m_ctx, ISP_CCM_BASE + 8), 0xC000C000u | (0x3FFFu << 16));
    EXPECT_EQ(static_cast<s32>(Send(0x30809, META_EVT_DIRT_READ, 0)), -1);
    // Signed mode changes only how a code is presented. The register still holds 0x3FFF, which now
    // reads as 16383 instead of -1.
    Send(0x30804, META_EVT_DIRT_WRITE, 0);
    EXPECT_EQ(Send(0x30809, META_EVT_DIRT_READ, 0), 0x3FFFu);
    // The index range follows the calibration count, not the menu.
    // With the manual index off the recomputation takes the pair from the gains again.
    EXPECT_EQ(Send(0x3080f, META_EVT_DIRT_WRITE, 5), 2u);
    EXPECT_EQ(m_obj->state.ccmIndex, 0u);
    Send(0x3080e, META_EVT_DIRT_WRITE, 1);
    Log_Clear();
    EXPECT_EQ(Send(0x3080f, META_EVT_DIRT_WRITE, 5), 2u);
    EXPECT_TRUE(Logged("The para (5) is limited to [0, 2]."));
    EXPECT_EQ(Send(0x3080f, META_EVT_DIRT_READ, 0), 2u);
    CalSet two = k_sets[1];
    two.n = 2;
    Load(two);
    // Load has run Initial again, which switches the manual index off, so it is enabled once more.
    Send(0x3080e, META_EVT_DIRT_WRITE, 1);
    EXPECT_EQ(Send(0x3080f, META_EVT_DIRT_WRITE, 5), 1u);
    EXPECT_EQ(Send(0x30810, META_EVT_DIRT_WRITE, 300), 256u);
    EXPECT_EQ(Send(0x3080e, META_EVT_DIRT_WRITE, 4), 1u);
    // Saturation: refused while AE runs, unless the block is manual.
    m_ctx->info->aeMode = 1;
    m_obj->state.saturation = 256;
    Log_Clear();
    // The refusal still returns 0, so only the unchanged saturation and the log message reveal it.
    Send(0x30803, META_EVT_DIRT_WRITE, 100, &ret);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(m_obj->state.saturation, 256u);
    EXPECT_TRUE(Logged("Not Support, Is auto mode!"));
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_CCM, 1);
    EXPECT_EQ(Send(0x30803, META_EVT_DIRT_WRITE, 600), 512u);
    EXPECT_EQ(m_obj->state.saturation, 512u);
    Expect_Mat(m_obj->state.satMatrix, Ref_Sat(512));
    ISP_Submod_Set_Manual_Mode(m_ctx, ISP_MOD_CCM, 0);
    m_ctx->info->aeMode = 0;
    EXPECT_EQ(Send(0x30803, META_EVT_DIRT_WRITE, 0), 0u);
    EXPECT_EQ(m_obj->state.saturation, 0u);
    // Bypass by bit 0.
    Send(0x30802, META_EVT_DIRT_WRITE, 3);
    EXPECT_EQ(ISP_Submod_Get_Bypass_Mode(m_ctx, ISP_MOD_CCM), 1u);
    Send(0x30802, META_EVT_DIRT_WRITE, 2);
    // The 9 is a filler that the read must replace. The earlier write of 2 has bit 0 clear and so
    // ended the bypass that 3 had set.
    EXPECT_EQ(Send(0x30802, META_EVT_DIRT_READ, 9), 0u);
    // 0x30801 unserved; 0x30811 not the block's.
    EXPECT_EQ(Send(0x30801, META_EVT_DIRT_READ, 0, &ret), 0xFFFFFFFu);
    EXPECT_EQ(ret, RET_NOTHING_TO_DO);
    EXPECT_EQ(Send(0x30811, META_EVT_DIRT_WRITE, 5, &ret), 5u);
    EXPECT_EQ(ret, 0);
    node_event_t e = Evt(0x30805, 0, 0);
    EXPECT_EQ(ISP_CCM10_Handle_Evt(nullptr, &e), RET_BAD_VALUE);
    EXPECT_EQ(ISP_CCM10_Handle_Evt(m_ctx, nullptr), RET_BAD_VALUE);
    EXPECT_TRUE(Direct_Entries().empty());
}

}  // namespace
