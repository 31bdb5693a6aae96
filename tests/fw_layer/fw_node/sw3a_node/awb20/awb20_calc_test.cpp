// The AWB's statistics, calculation cycle, classification, zones, history, mixing and stepping,
// each step driven on a context made through the entry points.
#include <cmath>

#include "awb20_test_support.h"

namespace {

using namespace awb_test;

// A context whose steps are called one at a time on this fixture's statistics and input.
class AwbSteps : public AwbCamera {
protected:
    void SetUp() override
    {
        AwbCamera::SetUp();
        Make();
        Ctx()->pInput = &input;
        Ctx()->pStats = stats.buf.data();
        Ctx()->pixelsPerBlock = 1920;
        Ctx()->statShift = 2;
        AWB_Refresh_Mesh_Positions(Ctx());
    }
    void Stats_Stage()
    {
        AWB_Statistic_Process(Ctx());
    }
    // A row of a table: validSize grows to cover it.
    template <typename T>
    static void Row(T &t, u32 r, std::initializer_list<s32> params)
    {
        t.validSize = std::max(t.validSize, r + 1);
        t.rows[r].region = 0;
        u32 i = 0;
        for (s32 p : params) t.rows[r].params[i++] = p;
    }
};

struct CountCase {
    u8 dark, sat;
    u32 pixels;
    u32 cmin, cfade;
};

TEST_F(AwbSteps, MinimumCountsAndTheLumaWeightRamp)
{
    // p = (dark + sat) x (pixels >> 2): up to 254 counts 1 and fades from 4, else p / 255 and 4 x that.
    const CountCase cases[] = {{0, 0, 1920, 1, 4}, {1, 0, 1016, 1, 4}, {2, 0, 1020, 2, 8}, {5, 5, 1920, 18, 72}};
    for (const CountCase &c : cases) {
        SCOPED_TRACE(c.pixels);
        tuning.awbDarkPrcThr = c.dark;
        tuning.awbSatPrcThr = c.sat;
        Ctx()->pixelsPerBlock = c.pixels;
        // Block 0 at cmin R counts (invalid), block 1 one above, block 2 with every pixel counted,
        // block 3 at exactly cfade pixels counted.
        stats.Counts(0, c.cmin, 2 * c.cmin + 2, c.cmin + 1, 400);
        stats.Counts(1, c.cmin + 1, 2 * c.cmin + 2, c.cmin + 1, 400);
        stats.Counts(2, c.pixels / 4, c.pixels / 2, c.pixels / 4, 400);
        const u32 q = c.cfade / 4;
        stats.Counts(3, q, c.cfade - 2 * q, q, 400);
        Stats_Stage();
        EXPECT_EQ(Ctx()->avgG[0], 0u);
        EXPECT_EQ(Ctx()->lumaWeight[0], 0u);
        EXPECT_EQ(Ctx()->avgG[1], 400u);
        EXPECT_GT(Ctx()->lumaWeight[1], 0u);
        EXPECT_EQ(Ctx()->lumaWeight[2], 256u);
        if (q > c.cmin) {
            EXPECT_EQ(Ctx()->lumaWeight[3], 0u);
        }
    }
    // A G count of 1 gives no G mean.
    stats.Counts(4, 100, 1, 100, 400);
    Stats_Stage();
    EXPECT_EQ(Ctx()->avgG[4], 0u);
}

TEST_F(AwbSteps, LumaWeightThroughTheTable)
{
    Ctx()->awbLumaWeightEnable = 1;
    for (u32 i = 0; i < 16; i++) Ctx()->lumaWeightLut[i] = 16 * i;
    // avgG 4 x 384 >> 2 = 384: between entries 1 (16) and 2 (32), halfway.
    stats.Flat(4 * 384, 4 * 384, 4 * 384);
    Stats_Stage();
    EXPECT_EQ(Ctx()->lumaWeight[0], 24u);
}

TEST_F(AwbSteps, ClassificationCountsEveryContainingAreaAndTheLastWins)
{
    stats.Flat(1374, 1024, 230);
    Stats_Stage();
    const awb_point_t p = Ctx()->blockPoint[0];
    for (auto &a : Ctx()->area) a = {1000, 1001, 1000, 999};
    // The point on the left edge of D65 and the bottom edge of SHADE.
    Ctx()->area[4] = {p.x, static_cast<s16>(p.x + 10), static_cast<s16>(p.y + 10), static_cast<s16>(p.y - 10)};
    Ctx()->area[6] = {static_cast<s16>(p.x - 10), static_cast<s16>(p.x + 10), static_cast<s16>(p.y + 10), p.y};
    Stats_Stage();
    EXPECT_EQ(Ctx()->blockClass[0], 6);
    EXPECT_EQ(Ctx()->zoneHit[4], 1024);
    EXPECT_EQ(Ctx()->zoneHit[6], 1024);
    EXPECT_EQ(Ctx()->blockShare[0].weight, 256u);
    EXPECT_EQ(Ctx()->blockShare[0].sharedLight, 6);
    // One unit outside: no area.
    Ctx()->area[4].left = static_cast<s16>(p.x + 1);
    Ctx()->area[6].bot = static_cast<s16>(p.y + 1);
    Stats_Stage();
    EXPECT_EQ(Ctx()->blockClass[0], AWB_CLASS_NONE);
}

TEST_F(AwbSteps, MeshWeightEdgesAndCap)
{
    Ctx()->lumaWeight[0] = 256;
    Ctx()->lumaWeight[1] = 256;
    Ctx()->lumaWeight[2] = 128;
    Ctx()->lumaWeight[3] = 256;
    // Inside a weight-256 mesh with full luma weight: 255; half luma weight: 128.
    for (u32 b : {0u, 2u}) {
        Ctx()->logRG[b] = Ctx()->log2RGPos[5] + 10;
        Ctx()->logBG[b] = Ctx()->log2BGPos[5] + 10;
    }
    // On the last position: outside.
    Ctx()->logRG[1] = Ctx()->log2RGPos[14];
    Ctx()->logBG[1] = Ctx()->log2BGPos[5];
    // On the first position: inside.
    Ctx()->logRG[3] = Ctx()->log2RGPos[0];
    Ctx()->logBG[3] = Ctx()->log2BGPos[0];
    AWB_Statistic_Calc_Mesh_Weight(Ctx());
    EXPECT_EQ(Ctx()->blockWeight[0], 255);
    EXPECT_EQ(Ctx()->blockWeight[1], 0);
    EXPECT_EQ(Ctx()->blockWeight[2], 128);
    EXPECT_EQ(Ctx()->blockWeight[3], 255);
    // Bilinear between mesh columns: a weight of 0 at RG row 5 and 256 at row 6, halfway -> 128.
    for (u32 j = 0; j < 15; j++) Ctx()->mesh.calWbRgbGWeightMesh[5 * 15 + j] = 0;
    Ctx()->logRG[0] = (Ctx()->log2RGPos[5] + Ctx()->log2RGPos[6]) / 2;
    const u32 wx = ((Ctx()->logRG[0] - Ctx()->log2RGPos[5]) << 8) / (Ctx()->log2RGPos[6] - Ctx()->log2RGPos[5]);
    AWB_Statistic_Calc_Mesh_Weight(Ctx());
    EXPECT_EQ(Ctx()->blockWeight[0], (((wx * 256 + 128) >> 8) * 256) >> 8);
}

TEST_F(AwbSteps, LuxMovesOfFourKeepTheMeshAndFiveReselect)
{
    stats.Flat(1000, 1000, 1000);
    input.luxIdx = 50;
    AWB_Statistics_Stage(Ctx());
    EXPECT_EQ(Ctx()->meshState, 0);
    EXPECT_EQ(Ctx()->lastLux, 50);
    Ctx()->meshState = 7;  // a marker the next reselection overwrites
    input.luxIdx = 54;
    AWB_Statistics_Stage(Ctx());
    EXPECT_EQ(Ctx()->meshState, 7);
    EXPECT_EQ(Ctx()->lastLux, 50);
    input.luxIdx = 46;
    AWB_Statistics_Stage(Ctx());
    EXPECT_EQ(Ctx()->meshState, 7);
    input.luxIdx = 55;
    AWB_Statistics_Stage(Ctx());
    EXPECT_EQ(Ctx()->meshState, 0);
    EXPECT_EQ(Ctx()->lastLux, 55);
}

TEST_F(AwbSteps, InsideTheLuxBandTheMeshIsInterpolatedOnce)
{
    // High mesh temperatures 1024 above the low ones; thresholds 100 and 400.
    for (u32 &t : cal->awbMeshHigh.calWbColorTempMesh) t += 1024;
    stats.Flat(1000, 1000, 1000);
    const u32 lo = cal->awbMeshLow.calWbColorTempMesh[0];
    auto stage_at = [&](u16 lux) {
        input.luxIdx = lux;
        AWB_Statistics_Stage(Ctx());
    };
    // w = ((200 - 100) x 1024 + 150) / 300 = 341.
    stage_at(200);
    EXPECT_EQ(Ctx()->meshState, 1);
    EXPECT_EQ(Ctx()->mesh.calWbColorTempMesh[0], lo + 341);
    stage_at(300);
    EXPECT_EQ(Ctx()->mesh.calWbColorTempMesh[0], lo + 341);
    stage_at(450);
    EXPECT_EQ(Ctx()->meshState, 2);
    EXPECT_EQ(Ctx()->mesh.calWbColorTempMesh[0], lo + 1024);
    // Back in the band: interpolated again at 300, w = (200 x 1024 + 150) / 300 = 683.
    stage_at(300);
    EXPECT_EQ(Ctx()->mesh.calWbColorTempMesh[0], lo + 683);
}

TEST_F(AwbSteps, AreaScaleRows)
{
    const awb_area_t base = Ctx()->baseArea[4];
    const s32 hy = (base.top - base.bot) >> 1, cy = base.bot + hy;
    struct {
        s32 scale;
        s32 top;
    } cases[] = {{256, cy + hy}, {512, cy + 2 * hy}, {128, cy + hy / 2}};
    u16 lux = 60;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scale);
        tuning.awbLightSourceAreaScale.validSize = 0;
        // D65 scales its top only; window 0..1000 in full.
        Row(tuning.awbLightSourceAreaScale, 0, {1, 4, 0, 1000, 0, c.scale, c.scale, c.scale, c.scale});
        lux = static_cast<u16>(lux + 10);
        input.luxIdx = lux;
        AWB_Statistics_Stage(Ctx());
        EXPECT_EQ(Ctx()->area[4].top, c.top);
        EXPECT_EQ(Ctx()->area[4].bot, base.bot);
        EXPECT_EQ(Ctx()->area[4].left, base.left);
    }
}

TEST_F(AwbSteps, LimitYMovesTheBlockAndReducesItsWeight)
{
    const awb_area_t a = Ctx()->area[4];
    const s32 L = (128 * (a.top - a.bot)) >> 8;
    const s32 limit = a.top - L;
    for (u32 reduce : {0u, 256u}) {
        SCOPED_TRACE(reduce);
        tuning.awbStatisticsShift.validSize = 0;
        Row(tuning.awbStatisticsShift, 0, {1, 4, 0, 1000, 0, 128, static_cast<s32>(reduce)});
        Ctx()->blockClass[0] = 4;
        Ctx()->blockWeight[0] = 200;
        Ctx()->blockPoint[0] = {0, static_cast<s16>(limit + 22)};
        // Below the limit: untouched.
        Ctx()->blockClass[1] = 4;
        Ctx()->blockWeight[1] = 200;
        Ctx()->blockPoint[1] = {0, static_cast<s16>(limit - 1)};
        AWB_Limit_Statistics(Ctx());
        EXPECT_EQ(Ctx()->blockPoint[0].y, limit);
        const u32 t = Interpolate_3A(22, 0, static_cast<u32>(L), 32, 128);
        const u32 cut = (t * reduce * 200 * 256) >> 23;
        EXPECT_EQ(Ctx()->blockWeight[0], 200 - cut);
        EXPECT_EQ(Ctx()->blockPoint[1].y, limit - 1);
        EXPECT_EQ(Ctx()->blockWeight[1], 200);
    }
}

TEST_F(AwbSteps, MisleadZoneReadsTheHitCountItNamesCappedAt10)
{
    stats.Flat(1000, 1000, 1000);
    Stats_Stage();
    for (u32 b = 0; b < AWB_BLOCKS; b++) Ctx()->blockWeight[b] = 200;
    // Every block, green window 0..4095, hit threshold 40 with buffer 20, detect zone index 12.
    Row(tuning.awbMisleadColorZone, 0, {1, 12, 0, 1000, 10, 0, 4095, 0, 40, 20, -1000, 1000, 1000, -1000});
    Ctx()->zoneHit[10] = 0;
    AWB_Mislead_Color_Zone(Ctx());
    EXPECT_EQ(Ctx()->blockWeight[0], 200);
    // Hit count 50 at index 10: full hit and lux weights, s = 1024, every block drops to 0.
    Ctx()->zoneHit[10] = 50;
    AWB_Mislead_Color_Zone(Ctx());
    EXPECT_EQ(Ctx()->blockWeight[0], 0);
}

TEST_F(AwbSteps, DetectZonesBeyondTenRowsAreNotRead)
{
    stats.Flat(1000, 1000, 1000);
    Stats_Stage();
    const u32 before = Ctx()->lightWeight[0];
    for (u32 r = 0; r < 15; r++) Row(tuning.awbDetectZone, r, {1, 0, 1000, 10, 0, 4095, 0, -1000, 1000, 1000, -1000});
    ASSERT_EQ(tuning.awbDetectZone.validSize, 15u);
    input.luxIdx = 200;
    AWB_Detect_Color_Zone(Ctx());
    // Every block counts fully: 1024 x 256 x 256 >> 16.
    for (u32 z = 7; z < AWB_ZONE_HIT_NUM; z++) EXPECT_EQ(Ctx()->zoneHit[z], 1024) << z;
    // The words after the hit counts are untouched.
    EXPECT_EQ(Ctx()->lightWeight[0], before);
    EXPECT_EQ(Ctx()->normalProb[6], 0);
}

// ---- Classification and per-light means ----

TEST_F(AwbSteps, ShrinkSharesRimBlocksWithTheNeighbour)
{
    for (auto &a : Ctx()->area) a = {3000, 3001, 3000, 2999};
    Ctx()->area[4] = {-100, 100, 50, -50};
    Ctx()->area[5] = {-300, -101, 60, -60};
    tuning.awbShrinkParam.validSize = 0;
    for (u32 j = 0; j < 7; j++) Row(tuning.awbShrinkParam, j, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    struct {
        s32 ratio;
        s16 x;
        u8 shared;
        u32 weight;
    } cases[] = {
        // Shrunk left edge -100 x (256 - 128) >> 8 = -50.
        {128, -100, 1, 128},  // on the rim: half stays
        {128, -75, 1, 192},
        {128, -50, 0, 256},  // at the shrunk edge: all of it
        {0, -100, 0, 256},   // ratio 0: the shrunk edge is the edge, nothing shared
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x);
        Row(tuning.awbShrinkParam, 4, {1, 0, c.ratio, 0, 0, 0, 5, 4, 4, 4});
        for (u32 b = 0; b < AWB_BLOCKS; b++) {
            Ctx()->blockPoint[b] = {3000, 5000};
            Ctx()->blockWeight[b] = 0;
            Ctx()->blockClass[b] = AWB_CLASS_NONE;
        }
        Ctx()->blockPoint[0] = {c.x, 0};
        Ctx()->blockWeight[0] = 200;
        AWB_Shrink_Classify(Ctx());
        EXPECT_EQ(Ctx()->blockClass[0], 4);
        EXPECT_EQ(Ctx()->blockShare[0].shared, c.shared);
        EXPECT_EQ(Ctx()->blockShare[0].weight, c.weight);
        memset(Ctx()->lightWeight, 0, sizeof(Ctx()->lightWeight));
        AWB_Light_Mean(Ctx());
        EXPECT_EQ(Ctx()->lightWeight[4], (c.weight * 200) >> 8);
        EXPECT_EQ(Ctx()->lightWeight[5], c.shared ? ((256 - c.weight) * 200) >> 8 : 0u);
        EXPECT_EQ(Ctx()->lightMean[4].x, c.x);
    }
}

TEST_F(AwbSteps, PreferenceZoneRows)
{
    const awb_area_t a = Ctx()->area[1];
    const s32 tx = ((a.right - a.left) * 128) >> 8;
    struct {
        const char *name;
        std::initializer_list<s32> row;
        s32 x, expectX;
    } cases[] = {
        // A light (index < 4) beyond left + tx: clip ratio 256 brings it to left + tx.
        {"clip 256", {1, 1, 0, 1000, 0, 128, 0, 256, 0, 256, 256}, a.left + tx + 60, a.left + tx},
        {"clip 128", {1, 1, 0, 1000, 0, 128, 0, 128, 0, 256, 256}, a.left + tx + 60, a.left + tx + 30},
        {"neutral", {1, 1, 0, 1000, 0, 0, 0, 0, 0, 256, 256}, a.left + tx + 60, a.left + tx + 60},
    };
    const s16 y = Ctx()->lightSourcePoint[5].y;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tuning.awbPrefColorZone.validSize = 0;
        Row(tuning.awbPrefColorZone, 0, c.row);
        Ctx()->lightWeight[1] = 1000;
        Ctx()->lightMean[1] = {static_cast<s16>(c.x), y};
        AWB_Pref_Color_Zone(Ctx());
        EXPECT_EQ(Ctx()->lightMean[1].x, c.expectX);
        EXPECT_EQ(Ctx()->lightMean[1].y, y);
    }
    // A shift gain of 512 for R doubles that light's R gain.
    tuning.awbPrefColorZone.validSize = 0;
    Row(tuning.awbPrefColorZone, 0, {1, 1, 0, 1000, 0, 0, 0, 0, 0, 512, 256});
    const awb_point_t p = {static_cast<s16>(a.left + 10), y};
    Ctx()->lightMean[1] = p;
    AWB_Pref_Color_Zone(Ctx());
    awb_gain_t g0, g1;
    Xryr_To_Gain(Ctx()->cosTheta, Ctx()->sinTheta, Ctx()->rotNorm, p.x, p.y, &g0);
    Xryr_To_Gain(Ctx()->cosTheta, Ctx()->sinTheta, Ctx()->rotNorm, Ctx()->lightMean[1].x, Ctx()->lightMean[1].y, &g1);
    EXPECT_NEAR(static_cast<double>(g1.r) / g0.r, 2.0, 0.03);
    EXPECT_NEAR(static_cast<double>(g1.b) / g0.b, 1.0, 0.03);
}

TEST_F(AwbSteps, ColourTemperatureFromTheMesh)
{
    // (256, 256, 256): R/G = B/G = 4096, at positions 7 and 7 exactly: 2000 + 2100 + 70.
    EXPECT_EQ(AWB_Color_Temperature(Ctx(), {256, 256, 256}), 4170);
    // R/G 256 x 4096 / 384 = 2731 (2731 - 2560) x 256 / 512 = 85 past row 4; B/G 4096.
    const u32 wx = ((2731 - 2560) * 256) / 512;
    const u32 lo = Linear_Interp_3A(2000 + 1200 + 70, 2000 + 1500 + 70, wx, 8);
    EXPECT_EQ(AWB_Color_Temperature(Ctx(), {384, 256, 256}), Linear_Interp_3A(lo, lo + 10, 0, 8));
    // R/G below the first position (512): R above 8 x G.
    EXPECT_EQ(AWB_Color_Temperature(Ctx(), {2100, 256, 256}), 0);
    EXPECT_EQ(AWB_Color_Temperature(Ctx(), {256, 256, 2100}), 0);
}

TEST_F(AwbSteps, HistoryAppendsEachCycleAndDropsTheOldest)
{
    // enqueNeutralThr 0, enqueNeutralCwfThr 256: every estimation appends.
    Row(tuning.awbNonNeutralPredict, 0, {0, 0, 0, 0, 256, 256, 256, 0, 256});
    stats.Flat(1000, 1000, 1000);
    for (u32 n = 1; n <= 9; n++) {
        input.luxIdx = static_cast<u16>(300 + 10 * n);
        Frames(3);
        if (n == 7) {
            EXPECT_EQ(Ctx()->validInfo[0].lux, 200u);
            EXPECT_EQ(Ctx()->validInfo[1].lux, 310u);
        }
    }
    // Nine appends: 310 was dropped, 320 is the oldest.
    EXPECT_EQ(Ctx()->validInfo[0].lux, 320u);
    EXPECT_EQ(Ctx()->validInfo[7].lux, 390u);
}

// ---- Mixing ----

TEST_F(AwbSteps, ALightAtThreePercentOrLessGetsNoProbability)
{
    for (u32 &p : Ctx()->lightSourceProb) p = 256;
    const u32 w[7] = {100000, 3090, 3091, 0, 0, 0, 0};
    u32 total = 0;
    for (u32 k = 0; k < 7; k++) total += Ctx()->lightWeight[k] = w[k];
    Ctx()->totalLightWeight = total;
    AWB_Mix_Light_Source_Gain(Ctx());
    // N = 106181 x 3 / 100 = 3185: lights 1 and 2 fall to 0.
    EXPECT_EQ(Ctx()->normalProb[0], 100);
    EXPECT_EQ(Ctx()->normalProb[1], 0);
    EXPECT_EQ(Ctx()->normalProb[2], 0);
    EXPECT_EQ(Ctx()->lightWeight[1], 0u);
    EXPECT_EQ(Ctx()->otpClass, 2);
}

// Each light's line of the mix names its three gains as the system prints them.
TEST_F(AwbSteps, TheMixLogsEachLightsStatSpecAndEqvGains)
{
    for (u32 &p : Ctx()->lightSourceProb) p = 256;
    memset(Ctx()->lightWeight, 0, sizeof(Ctx()->lightWeight));
    Ctx()->lightWeight[4] = 1000;
    Ctx()->totalLightWeight = 1000;
    Ctx()->logMode = 2;
    AWB_Mix_Light_Source_Gain(Ctx());
    const std::string log = Log_Text();
    const size_t at = log.find("CID:0,LightSource[4]:normalProb:");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(",Gain:Stat("), std::string::npos) << line;
    EXPECT_NE(line.find("),Spec("), std::string::npos) << line;
    EXPECT_NE(line.find("),Eqv("), std::string::npos) << line;
    EXPECT_EQ(line.find("Special("), std::string::npos) << line;
}

TEST_F(AwbSteps, ProbabilitiesOfAFullFrameOfBlocks)
{
    // 1024 blocks of weight 255 split between D65 and DF: weight x 256 x 100 passes 32 bits.
    for (u32 &p : Ctx()->lightSourceProb) p = 256;
    memset(Ctx()->lightWeight, 0, sizeof(Ctx()->lightWeight));
    Ctx()->lightWeight[4] = 200000;
    Ctx()->lightWeight[5] = 61000;
    Ctx()->totalLightWeight = 261000;
    AWB_Mix_Light_Source_Gain(Ctx());
    // N = 7830: v4 = 192170 x 25600 / 261000 = 18849 -> 74, v5 = 53170 x 25600 / 261000 = 5215 -> 20;
    // percent (47 + 7400) / 94 and (47 + 2000) / 94.
    EXPECT_EQ(Ctx()->normalProb[4], 79);
    EXPECT_EQ(Ctx()->normalProb[5], 21);
    EXPECT_EQ(Ctx()->otpClass, 0);
}

TEST_F(AwbSteps, MultiDomainLeavesEarlyFramesAndNeutralScenes)
{
    Row(tuning.awbNonNeutralPredict, 0, {10, 20, 256, 0, 300, 256, 300, 0, 0});
    Ctx()->calcGain = {500, 256, 400};
    Ctx()->staging.whitePointPrc = 0;
    Ctx()->frameN = 8;
    AWB_Mix_Multi_Domain_Gain(Ctx());
    EXPECT_EQ(Ctx()->calcGain.r, 500u);
    // Enough neutral blocks (c >= 4 x 20): unchanged as well.
    Ctx()->frameN = 9;
    Ctx()->staging.whitePointPrc = 80;
    AWB_Mix_Multi_Domain_Gain(Ctx());
    EXPECT_EQ(Ctx()->calcGain.r, 500u);
    // Few: the default gain (weight 256) takes over.
    Ctx()->staging.whitePointPrc = 0;
    AWB_Mix_Multi_Domain_Gain(Ctx());
    EXPECT_EQ(Ctx()->calcGain.r, 300u);
    EXPECT_EQ(Ctx()->calcGain.b, 300u);
}

// Whether the estimate is what this light's statistics show: the lights' own gain (256, 256, 256)
// against the result once the history (every record of one gain, all measured) is mixed in. Few
// neutral blocks leave the history's gain, which after a change of light is the old light's: not
// supported unless it lies within the stable flag's band of the lights (a third of the threshold,
// 10 at 1.0, to come on; the whole to stay on; within twice it, 2, for a while).
TEST_F(AwbSteps, ResultsTheLightsDoNotSupportAreNotMeasured)
{
    struct support_case {
        const char *name;
        u32 whitePoints;  // neutral blocks (x 4 against thresholds 40 and 80)
        u32 historyR;     // the history's red gain (G and B 256)
        u8 lightsSeen, stable;
        u8 measured;
    };
    const support_case cases[] = {
        {"neutral scene: the lights stand", 80, 600, 1, 0, 1},
        {"few neutral blocks: the old light's gain", 0, 600, 1, 1, 0},
        {"few neutral blocks, history 3 off, coming on", 0, 259, 1, 0, 1},
        {"few neutral blocks, history 6 off, coming on", 0, 262, 1, 0, 0},
        {"few neutral blocks, history 6 off, staying on", 0, 262, 1, 1, 1},
        {"few neutral blocks, history 14 off, staying on for a while", 0, 270, 1, 1, 2},
        {"few neutral blocks, history 34 off, staying on", 0, 290, 1, 1, 0},
        {"between the thresholds, history agreeing", 60, 256, 1, 0, 1},
        {"no lights seen", 80, 256, 0, 1, 0},
    };
    Row(tuning.awbNonNeutralPredict, 0, {10, 20, 0, 0, 256, 256, 256, 0, 0});
    input.luxIdx = 500;
    for (const support_case &c : cases) {
        SCOPED_TRACE(c.name);
        for (awb_valid_info_t &v : Ctx()->validInfo) v = {500, 0, {c.historyR, 256, 256}};
        Ctx()->validMeasured = AWB_VALID_INFO_NUM;
        Ctx()->awbConvergeStep = 10;
        Ctx()->frameN = 20;
        Ctx()->staging.whitePointPrc = c.whitePoints;
        Ctx()->extraHitCount = 0;
        Ctx()->lightsGain = Ctx()->calcGain = {256, 256, 256};
        Ctx()->lightsSeen = c.lightsSeen;
        Ctx()->measured = c.lightsSeen;
        Ctx()->stable = c.stable;
        AWB_Mix_Multi_Domain_Gain(Ctx());
        EXPECT_EQ(Ctx()->measured, c.measured);
    }
}

TEST_F(AwbSteps, HistoryPredictionWeighsTheNearestRecords8421)
{
    Row(tuning.awbNonNeutralPredict, 0, {10, 20, 0, 0, 256, 256, 256, 0, 0});
    for (u32 i = 0; i < 4; i++) Ctx()->validInfo[i] = {9000, 0, {999, 256, 999}};
    for (u32 i = 4; i < 8; i++) Ctx()->validInfo[i] = {500, 0, {100 * (i - 3), 256, 256}};
    input.luxIdx = 500;
    Ctx()->frameN = 20;
    Ctx()->staging.whitePointPrc = 0;
    AWB_Mix_Multi_Domain_Gain(Ctx());
    // (8 x 100 + 4 x 200 + 2 x 300 + 400 + 7) / 15.
    EXPECT_EQ(Ctx()->calcGain.r, (800u + 800 + 600 + 400 + 7) / 15);
    EXPECT_EQ(Ctx()->calcGain.g, 256u);
}

TEST_F(AwbSteps, ExtraZoneForALightRaisesItsSpecialWeightAtLowContrast)
{
    stats.Flat(1000, 1000, 1000);
    Stats_Stage();
    // Every block, detect threshold 10 with buffer 5 (1024 blocks: full), weight 256, light 3.
    Row(tuning.awbExtraColorZone, 0, {1, 0, 1000, 10, 0, 4095, 0, 10, 5, -1000, 1000, 1000, -1000, 3, 256, 256, 256});
    for (u16 contrast : {50, 15}) {
        SCOPED_TRACE(contrast);
        input.aeContrast = contrast;
        Ctx()->specialGainWeight[3] = 0;
        Ctx()->specialGainWeightEff[3] = 0;
        AWB_Extra_Color_Zone(Ctx());
        EXPECT_EQ(Ctx()->specialGainWeightEff[3], contrast == 50 ? 0u : 256u);
        EXPECT_EQ(Ctx()->extraHitCount, 0);
        EXPECT_EQ(Ctx()->extraColorGain.r, 256u);
    }
}

struct StepCase {
    const char *name;
    u8 step;
    u8 cool, warm;
    awb_gain_t prev, calc, expect;
    u8 stable;
    bool range;
    // No estimation has measured a target yet (the start gains stand).
    bool unmeasured = false;
    // The flag was off the frame before: it comes on only within a third of the threshold.
    bool fromUnstable = false;
    // Frames in a row the target has already lain beyond the threshold.
    u8 offBefore = 0;
    // The lights of the statistics support the estimate only within twice the threshold.
    bool loose = false;
};

TEST_F(AwbSteps, ChannelGainStep)
{
    tune_isp_gain_range_t range = {16384, 4096, 1000, 300, 1024, 256, 1792, 256};
    const StepCase cases[] = {
        {"equal to prev, step 0", 0, 0, 0, {300, 256, 400}, {300, 256, 400}, {300, 256, 400}, 1, false},
        {"a tenth per frame", 10, 0, 0, {256, 256, 256}, {1256, 256, 256}, {356, 256, 256}, 0, false},
        {"within the threshold", 10, 0, 0, {300, 256, 400}, {309, 256, 400}, {301, 256, 400}, 1, false},
        {"cool wins over warm", 0, 1, 1, {1000, 256, 1000}, {1000, 256, 1000}, {902, 256, 1097}, 0, false},
        {"warm", 0, 0, 1, {1000, 256, 1000}, {1000, 256, 1000}, {1097, 256, 902}, 0, false},
        {"G capped at 1024 without a range", 0, 0, 0, {256, 256, 300}, {256, 2000, 300}, {256, 1024, 300}, 0, false},
        {"range limits", 0, 0, 0, {256, 256, 256}, {1500, 256, 256}, {1000, 256, 256}, 0, true},
        {"range minimum", 0, 0, 0, {256, 256, 256}, {256, 256, 256}, {300, 256, 256}, 1, true},
        // The stable threshold is relative: 10 at a gain of 1.0, 70 at 7.0 (a warm light's blue).
        {"9 apart at 1.0 stays stable", 10, 0, 0, {256, 256, 256}, {265, 256, 256}, {257, 256, 256}, 1, false},
        {"69 apart at 7.0 stays stable", 10, 0, 0, {256, 440, 1792}, {256, 440, 1723}, {256, 440, 1785}, 1, false},
        // Beyond it but within twice it: off once it has held for more than two estimation cycles.
        {"10 apart at 1.0, a first frame", 10, 0, 0, {256, 256, 256}, {266, 256, 256}, {257, 256, 256}, 1, false},
        {"10 apart at 1.0, a seventh frame", 10, 0, 0, {256, 256, 256}, {266, 256, 256}, {257, 256, 256}, 0, false, false,
         false, 6},
        {"10 apart at 1.0, a sixth frame", 10, 0, 0, {256, 256, 256}, {266, 256, 256}, {257, 256, 256}, 1, false, false,
         false, 5},
        {"70 apart at 7.0, a first frame", 10, 0, 0, {256, 440, 1792}, {256, 440, 1722}, {256, 440, 1785}, 1, false},
        // Twice it: off at once.
        {"20 apart at 1.0 is not", 10, 0, 0, {256, 256, 256}, {276, 256, 256}, {258, 256, 256}, 0, false},
        {"140 apart at 7.0 is not", 10, 0, 0, {256, 440, 1792}, {256, 440, 1652}, {256, 440, 1778}, 0, false},
        // The start gains as the target before any estimation: held, and not called stable.
        {"equal to prev, unmeasured", 10, 0, 0, {512, 256, 426}, {512, 256, 426}, {512, 256, 426}, 0, false, true},
        {"9 apart, unmeasured", 10, 0, 0, {256, 256, 256}, {265, 256, 256}, {257, 256, 256}, 0, false, true},
        // Coming from unstable: a third of the threshold, 10 / 3 at 1.0 and 70 / 3 at 7.0.
        {"3 apart at 1.0 becomes stable", 10, 0, 0, {256, 256, 256}, {259, 256, 256}, {257, 256, 256}, 1, false, false, true},
        {"4 apart at 1.0 does not", 10, 0, 0, {256, 256, 256}, {260, 256, 256}, {257, 256, 256}, 0, false, false, true},
        {"23 apart at 7.0 becomes stable", 10, 0, 0, {256, 440, 1792}, {256, 440, 1769}, {256, 440, 1790}, 1, false, false,
         true},
        {"24 apart at 7.0 does not", 10, 0, 0, {256, 440, 1792}, {256, 440, 1768}, {256, 440, 1790}, 0, false, false, true},
        {"equal to prev from unstable", 10, 0, 0, {300, 256, 400}, {300, 256, 400}, {300, 256, 400}, 1, false, false, true},
        // Within the threshold but loosely supported: counted as beyond it.
        {"loosely supported, a first frame", 10, 0, 0, {256, 256, 256}, {258, 256, 256}, {257, 256, 256}, 1, false, false,
         false, 0, true},
        {"loosely supported, a seventh frame", 10, 0, 0, {256, 256, 256}, {258, 256, 256}, {257, 256, 256}, 0, false, false,
         false, 6, true},
        {"loosely supported does not come on", 10, 0, 0, {256, 256, 256}, {258, 256, 256}, {257, 256, 256}, 0, false, false,
         true, 0, true},
    };
    for (const StepCase &c : cases) {
        SCOPED_TRACE(c.name);
        AWB_Set_Gain_Range(handle, c.range ? &range : nullptr);
        Ctx()->awbConvergeStep = c.step;
        Ctx()->awbStableRange = 1;
        Ctx()->sdeCool = c.cool;
        Ctx()->sdeWarm = c.warm;
        Ctx()->prevGain = c.prev;
        Ctx()->calcGain = c.calc;
        Ctx()->measured = c.unmeasured ? 0 : (c.loose ? 2 : 1);
        Ctx()->stable = c.fromUnstable ? 0 : 1;
        Ctx()->offFrames = c.offBefore;
        AWB_Update_Channel_Gain(Ctx());
        EXPECT_EQ(Ctx()->awbGain.r, c.expect.r);
        EXPECT_EQ(Ctx()->awbGain.g, c.expect.g);
        EXPECT_EQ(Ctx()->awbGain.b, c.expect.b);
        EXPECT_EQ(Ctx()->stable, c.stable);
        EXPECT_EQ(Ctx()->calcGain.r, c.calc.r);
    }
}

// ---- Whole cycles ----

class AwbCycle : public AwbCamera {};

TEST_F(AwbCycle, LightsWithoutShrinkRowsStillCollectWeight)
{
    // A D65 card: 7 enabled rows and a single disabled row give the same estimate.
    awb_gain_t seven{}, one{};
    for (bool single : {false, true}) {
        SCOPED_TRACE(single);
        if (handle != nullptr) AWB_Deinit(handle);
        handle = nullptr;
        frame = 0;
        if (single) {
            tuning.awbShrinkParam.validSize = 1;
            tuning.awbShrinkParam.rows[0].params[0] = 0;
        }
        Make();
        stats.Flat(4 * 256, 4 * 512, 4 * 307);
        Frames(3);
        EXPECT_GT(Ctx()->lightWeight[4] + Ctx()->lightWeight[5] + Ctx()->lightWeight[6], 0u);
        (single ? one : seven) = Ctx()->calcGain;
    }
    EXPECT_EQ(one.r, seven.r);
    EXPECT_EQ(one.b, seven.b);
    EXPECT_NEAR(Ratio(seven.r, seven.g), 2.0, 0.02);
    EXPECT_NEAR(Ratio(seven.b, seven.g), 512.0 / 307, 0.02);
}

TEST_F(AwbCycle, CardsUnderTheLightsComeOutNeutral)
{
    Make();
    // 2300 K needs a B gain of 7.6 once R is 1.0: beyond the clamp of 7.0 (1792), so from 2856 K on.
    for (u32 k = 1; k < 7; k++) {
        SCOPED_TRACE(k);
        stats.Flat(4 * k_lights[k][0], 4 * k_lights[k][1], 4 * k_lights[k][2]);
        Loop(90);
        EXPECT_EQ(output.stable, 1);
        EXPECT_NEAR(Ratio(output.awbGain[0], output.awbGain[1]), 512.0 / k_lights[k][0], 0.01 * 512 / k_lights[k][0]);
        EXPECT_NEAR(Ratio(output.awbGain[2], output.awbGain[1]), 512.0 / k_lights[k][2], 0.01 * 512 / k_lights[k][2]);
    }
}

}  // namespace
