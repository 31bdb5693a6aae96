// AF set-up: init, tuning take-over with its clamps, the statistics window, the lux-indexed
// ratios, the focus value and the output while AF is off.
#include "af20_test_support.h"

namespace {

using af_test::AfHarness;
using af_test::AfLog;

TEST_F(AfHarness, MotorThatDidNotInitialiseKeepsTheAfOffWhateverTheModeWord)
{
    Make(1, /*motorValid*/ 0, 0, /*afMode*/ 1);
    EXPECT_EQ(m_ctx->afMode, 0u);
    Set_Lens(300);
    for (u32 i = 0; i < 5; i++) {
        const af_output_t o = Frame();
        EXPECT_EQ(o.afMode, 0u);
        EXPECT_EQ(o.focusTarget, 300);
    }
    EXPECT_EQ(m_ctx->eAFAlgorithmMode, 0u);
}

TEST_F(AfHarness, MotorTypeOutsideOneToFourStartsAsAnInvalidMotorAndNeverEntersTheZeroSetUp)
{
    Make(5, 1, 0, 1);
    EXPECT_NE(Log_Text().find("motor type 5 not supported"), std::string::npos);
    EXPECT_EQ(m_ctx->motorValid, 0);
    Set_Lens(200);
    for (u32 i = 0; i < 20; i++) EXPECT_EQ(Frame().afMode, 0u);
    EXPECT_EQ(m_modes, (std::vector<u32>{0}));
    EXPECT_EQ(m_outputs.back().focusTarget, 200);
}

TEST_F(AfHarness, AfOffTargetsFollowTheReportedPositionAndTheZoomStays)
{
    Make(1, 1, 0, 0);
    for (s32 pos : {0, 17, 640, 1023}) {
        Set_Lens(pos);
        const af_output_t o = Frame();
        EXPECT_EQ(o.focusTarget, pos);
        EXPECT_EQ(o.zoomTarget, 0);
        EXPECT_EQ(o.statCfg, &m_ctx->statCfg);
        EXPECT_EQ(o.searchEvent, 0);
    }
}

TEST_F(AfHarness, InitialValuesOfTheContext)
{
    Make();
    const af_lux_params_t &l = m_ctx->lux;
    // Before the first frame's lux update: the table of initial values.
    EXPECT_EQ(l.afExposureChgThr, 60u);
    EXPECT_EQ(l.afFvCoarseIncRatio, 4341u);
    EXPECT_EQ(l.afFvFineIncRatio, 4259u);
    EXPECT_EQ(m_ctx->face.faceOutFrames, 8u);
    EXPECT_EQ(m_ctx->eAFState, 1u);
    EXPECT_EQ(m_ctx->firstSearch, 1);
    EXPECT_EQ(m_ctx->lastMoveDir, -1);
    EXPECT_EQ(m_ctx->backOff, 80);
    EXPECT_EQ(m_ctx->statCfg.downsampRatio, 1);
    EXPECT_NE(Log_Text().find("af version(20240719v1) init Done"), std::string::npos);
    EXPECT_NE(Log_Text().find("AF_Set_parameter done!"), std::string::npos);
}

TEST_F(AfLog, InitRefusesAMissingHandleAddressAndDeinitAMissingContext)
{
    af_init_params_t init{};
    EXPECT_EQ(AF_Init(nullptr, &init), RET_BAD_VALUE);
    EXPECT_NE(Log_Text().find("invalid input"), std::string::npos);
    EXPECT_EQ(AF_Deinit(nullptr), RET_BAD_VALUE);
    EXPECT_NE(Log_Text().find("First init Not need free memory!"), std::string::npos);
    EXPECT_EQ(AF_Set_Parameters(nullptr, nullptr), RET_BAD_VALUE);
    af_input_t in{};
    af_output_t out{};
    EXPECT_EQ(AF_Process(nullptr, &in, &out), RET_BAD_VALUE);
}

TEST_F(AfHarness, WindowAndBlockCountsAreClampedIntoTheirRanges)
{
    struct row {
        u32 x, y, w, h;
        u8 bx, by;
        u16 ex, ey, ew, eh;
        u8 ebx, eby;
    };
    const row rows[] = {
        {15, 15, 0, 0, 0, 12, 14, 14, 1, 1, 1, 9},
        {3, 4, 16, 15, 9, 1, 3, 4, 15, 15, 9, 1},
    };
    for (const row &r : rows) {
        m_tune.afRoi.roi = {r.x, r.y, r.w, r.h};
        m_tune.afRoiBlockNumX = r.bx;
        m_tune.afRoiBlockNumY = r.by;
        Make();
        EXPECT_EQ(m_ctx->roiX, r.ex);
        EXPECT_EQ(m_ctx->roiY, r.ey);
        EXPECT_EQ(m_ctx->roiW, r.ew);
        EXPECT_EQ(m_ctx->roiH, r.eh);
        EXPECT_EQ(m_ctx->afRoiBlockNumX, r.ebx);
        EXPECT_EQ(m_ctx->afRoiBlockNumY, r.eby);
        EXPECT_EQ(m_ctx->statCfg.blockNumX, r.ebx);
        EXPECT_EQ(m_ctx->statCfg.blockNumY, r.eby);
        AF_Deinit(m_h);
        m_h = nullptr;
    }
}

TEST_F(AfHarness, StatisticsWindowGoldensFor1920x1080)
{
    Make();
    struct row {
        const char *what;
        u16 fx, fy;    // window in fifteenths (5 wide, 5 high)
        u32 scale;     // roiScale
        u16 ds;        // downsampRatio
        u16 x, y, w, h, m, n;
        u32 pixels;
    };
    // Cell 128 x 72: a 5 x 5 window is 640 x 360 around (cx, cy).
    const row rows[] = {
        // cx 960, cy 540: origin (640, 360); 640 x 360 / 4 pixels.
        {"centre", 5, 5, 100, 1, 640, 360, 640, 360, 213, 120, 57600},
        // Scaled 1.01: half width 323 and half height 181 make odd origins, cleared to even; the
        // width 646 stays, the height 363 aligns down to 362; blocks from the unaligned sizes.
        {"scaled", 5, 5, 101, 1, 636, 358, 646, 362, 215, 121, 58463},
        // cx 1856, cy 1044: origin (1536, 864), cut at the edges to 384 x 216.
        {"edge", 12, 12, 100, 1, 1536, 864, 384, 216, 128, 72, 20736},
        // Ratio 3 aligns to 4 and shifts by 4: 646 x 363 -> 644 x 360 / 16.
        {"ratio 3", 5, 5, 101, 3, 636, 358, 644, 360, 215, 121, 14490},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        m_ctx->roiX = r.fx;
        m_ctx->roiY = r.fy;
        m_ctx->lux.roiScale = r.scale;
        m_ctx->statCfg.downsampRatio = r.ds;
        m_ctx->statCfg.update = 0;
        AF_Set_Normal_ROI(m_ctx);
        const af_stat_cfg_t &s = m_ctx->statCfg;
        EXPECT_EQ(s.roiX, r.x);
        EXPECT_EQ(s.roiY, r.y);
        EXPECT_EQ(s.roiW, r.w);
        EXPECT_EQ(s.roiH, r.h);
        EXPECT_EQ(s.intlvM, r.m);
        EXPECT_EQ(s.intlvN, r.n);
        EXPECT_EQ(m_ctx->roiPixelSum, r.pixels);
        EXPECT_EQ(s.update, 1);
    }
}

TEST_F(AfHarness, WindowRecordTakesTheTuningAndTheUpdateFlagLastsOneFrame)
{
    m_tune.afBloomingThr = 0xBEEF;
    m_tune.afGammaLut[7] = 777;
    Make(1, 1, 0, 0);
    const af_stat_cfg_t &s = m_ctx->statCfg;
    EXPECT_EQ(s.update, 1);
    EXPECT_EQ(s.rawSelect, 1);  // raw source
    EXPECT_EQ(s.yuvSelect, 0);
    EXPECT_EQ(s.bloomingThr, 0xBEEFu);
    EXPECT_EQ(s.gammaLut[7], 777u);
    Frame();
    EXPECT_EQ(s.update, 0);
    EXPECT_EQ(s.rawSelect, 0);
    EXPECT_EQ(s.roiW, 640);  // the window itself stays
}

TEST_F(AfHarness, LuxRowRatiosAreTruncatedToQ12)
{
    m_tune.afParamByLux.rows[0] = {0, {15, 6, 3, 6, 5, 1, 20, 2, 10, 5, 1060, 980, 1040, 985, 86, 86, 100}};
    Make();
    Frame();
    EXPECT_EQ(m_ctx->lux.afFvCoarseIncRatio, 4341u);
    EXPECT_EQ(m_ctx->lux.afFvCoarseDecRatio, 4014u);
    EXPECT_EQ(m_ctx->lux.afFvFineIncRatio, 4259u);
    EXPECT_EQ(m_ctx->lux.afFvFineDecRatio, 4034u);
    EXPECT_EQ(m_ctx->lux.afExposureChgThr, 5u);
    // Rows by lux index are interpolated.
    m_tune.afParamByLux.validSize = 2;
    m_tune.afParamByLux.rows[0].region = 100;
    m_tune.afParamByLux.rows[1] = {300, {25, 6, 3, 6, 5, 1, 20, 2, 10, 5, 2060, 980, 1040, 985, 86, 86, 100}};
    m_input.luxIdx = 0x10000 | 200;  // the low 16 bits
    Frame();
    EXPECT_EQ(m_ctx->luxIdx, 200);
    EXPECT_EQ(m_ctx->lux.afLumaChangeThr, 20u);
    EXPECT_EQ(m_ctx->lux.afFvCoarseIncRatio, 1560u * 4096 / 1000);
}

// Block i holds fv[i]; the window of the tuning has 3 x 3 blocks of 57,600 / 9 = 6,400 pixels.
class AfFocusValue : public AfHarness {
protected:
    void Set_Block_Fv(u32 i, u64 fv) { std::memcpy(m_stats.data() + AF_STATS_FV_OFF + i * 8, &fv, 8); }
    u64 Fv_Now()
    {
        m_ctx->input = &m_input;
        m_ctx->stats = m_stats.data();
        AF_Statistic_Calculation(m_ctx);
        return m_ctx->curFv;
    }
};

TEST_F(AfFocusValue, WeightedMeanOfPerPixelBlockValues)
{
    for (u32 i = 0; i < 9; i++) m_tune.afWeight[i] = i + 1;
    Make();
    ASSERT_EQ(m_ctx->roiPixelSum, 57600u);
    // FV / 6400 truncates: block i reads 10 (i + 1); sum of 10 (i + 1)^2 = 2850 over weight 45.
    for (u32 i = 0; i < 9; i++) Set_Block_Fv(i, (i + 1) * 64000ull + 6399);
    EXPECT_EQ(Fv_Now(), 63u);
}

TEST_F(AfFocusValue, AllWeightsZeroGiveZeroEveryFrame)
{
    for (u32 &w : m_tune.afWeight) w = 0;
    Make();
    m_curve = af_test::Bell(500);
    for (u32 i = 0; i < 12; i++) {
        Frame();
        EXPECT_EQ(m_ctx->curFv, 0u);
    }
}

TEST_F(AfFocusValue, FewerWindowPixelsThanBlocksGiveZero)
{
    Make();
    Set_Block_Fv(0, 1000000);
    m_ctx->roiPixelSum = 8;  // 9 blocks
    EXPECT_EQ(Fv_Now(), 0u);
}

TEST_F(AfFocusValue, NineByNineBlocksTakeTheWeightOfTheirFiveByFiveCell)
{
    for (u32 j = 0; j < 25; j++) m_tune.afWeight[j] = j + 1;
    m_tune.afRoiBlockNumX = 9;
    m_tune.afRoiBlockNumY = 9;
    Make();
    // Block (r, c) -> cell (r x 5 / 9, c x 5 / 9).
    struct cell {
        u32 r, c, weight;
    };
    for (const cell &e : {cell{0, 0, 1}, cell{0, 8, 5}, cell{1, 0, 1}, cell{2, 2, 7}, cell{4, 8, 15}, cell{8, 0, 21},
                          cell{8, 8, 25}})
        EXPECT_EQ(m_ctx->blockWeight[e.r * 9 + e.c], e.weight) << e.r << "," << e.c;
    // The bottom-right block alone still moves the FV.
    const u64 p = m_ctx->roiPixelSum / 81;
    Set_Block_Fv(80, 1000 * p);
    u64 weights = 0;
    for (u32 i = 0; i < 81; i++) weights += m_ctx->blockWeight[i];
    EXPECT_EQ(Fv_Now(), 1000u * 25 / weights);
}

TEST_F(AfFocusValue, UpToTwentyFiveBlocksTakeTheWeightsInOrder)
{
    for (u32 j = 0; j < 25; j++) m_tune.afWeight[j] = 100 + j;
    m_tune.afRoiBlockNumX = 4;
    m_tune.afRoiBlockNumY = 4;
    Make();
    for (u32 i = 0; i < 16; i++) EXPECT_EQ(m_ctx->blockWeight[i], 100 + i);
}

}  // namespace
