// AWB creation, tuning take-over, the per-frame flow and its output record, and the conversions
// between gains and points.
#include <cmath>

#include "awb20_test_support.h"

namespace {

using namespace awb_test;

class AwbInit : public AwbCamera {};

// One creation request: the start gains asked for and the gain the context must hold. A 0 in r, g
// or b means "take this channel from the calibration", decided channel by channel, so {280, 260,
// 0} replaces only blue.
struct StartCase {
    u32 r, g, b;
    awb_gain_t expect;
};

TEST_F(AwbInit, StartGainsTakeTheStaticGainsForZeroChannels)
{
    // calWbStaticWb (512, 250, 262, 427): G is the mean of the two greens.
    const StartCase cases[] = {{0, 0, 0, {512, 256, 427}}, {300, 0, 400, {300, 256, 400}}, {280, 260, 0, {280, 260, 427}}};
    // A context is created and released for every case, so no gain or history carries over from
    // the case before.
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.r);
        awb_init_params_t init{};
        init.startGain[0] = c.r;
        init.startGain[1] = c.g;
        init.startGain[2] = c.b;
        init.pWbCalib = cal.get();
        void *h = nullptr;
        ASSERT_EQ(AWB_Init(&h, &init), RET_OK);
        const auto *x = static_cast<awb_context_t *>(h);
        // Creation seeds all six gain records with the same resolved value, so whichever one is
        // read first already holds a usable gain.
        for (const awb_gain_t *g : {&x->awbGain, &x->prevGain, &x->calcGain, &x->refGain, &x->defaultGain,
                                    &x->grayWorldGain}) {
            EXPECT_EQ(g->r, c.expect.r);
            EXPECT_EQ(g->g, c.expect.g);
            EXPECT_EQ(g->b, c.expect.b);
        }
        // The first seven history entries start with the resolved gain as well; the last one,
        // index 7, stays zeroed.
        for (u32 i = 0; i < 7; i++) {
            EXPECT_EQ(x->validInfo[i].lux, 200u);
            EXPECT_EQ(x->validInfo[i].whitePointPrc, 512u);
            EXPECT_EQ(x->validInfo[i].gain.b, c.expect.b);
        }
        EXPECT_EQ(x->validInfo[7].lux, 0u);
        EXPECT_EQ(x->validInfo[7].gain.r, 0u);
        AWB_Deinit(h);
    }
    // A calibration without static gains: the zero channels start at 1.0, not at a black 0.
    for (u32 &w : cal->calWbStaticWb) w = 0;
    // Red and green are left at 0 with nothing in the calibration to replace them, so they fall
    // back to 256, which is 1.0. Blue was asked for as 300 and must survive the fallback.
    awb_init_params_t init{};
    init.startGain[2] = 300;
    init.pWbCalib = cal.get();
    void *h = nullptr;
    ASSERT_EQ(AWB_Init(&h, &init), RET_OK);
    const auto *x = static_cast<awb_context_t *>(h);
    EXPECT_EQ(x->awbGain.r, 256u);
    EXPECT_EQ(x->awbGain.g, 256u);
    EXPECT_EQ(x->awbGain.b, 300u);
    AWB_Deinit(h);
}

TEST_F(AwbInit, RotationPutsTheLightLineAlongXr)
{
    Make();
    // The simulated lights lie on log2(B/G) = c - log2(R/G): a slope of -1, theta -45 degrees.
    EXPECT_EQ(Ctx()->cosTheta, 181);
    // Cosine and sine are held with 8 fraction bits: 256 x 0.7071 = 181.02, rounded to 181.
    EXPECT_EQ(Ctx()->sinTheta, -181);
    // The rounded pair gives 181^2 + 181^2 = 65522, not 65536. The conversion back to a gain is
    // handed this norm so that it can undo the rotation with the real scale.
    EXPECT_EQ(Ctx()->rotNorm, 2 * 181 * 181);
    // Each light's point is its rotated log ratios (within the log table's rounding), and the H
    // light lies at the largest Xr, SHADE at the smallest.
    for (u32 k = 0; k < 7; k++) {
        SCOPED_TRACE(k);
        // The log ratios have 4096 units per octave. The rotation multiplies by 181 and divides by
        // 4096, so points have 256 units per octave along their own axis: R/G = 2 with B = G gives
        // x = 4096, y = 0 and the point (181, 181).
        const double x = 4096 * std::log2(static_cast<double>(k_lights[k][0]) / k_lights[k][1]);
        const double y = 4096 * std::log2(static_cast<double>(k_lights[k][2]) / k_lights[k][1]);
        EXPECT_NEAR(Ctx()->lightSourcePoint[k].x, (181 * x - 181 * y) / 4096, 1.0);
        EXPECT_NEAR(Ctx()->lightSourcePoint[k].y, (181 * y + 181 * x) / 4096, 1.0);
        // The order must be strict, since the light areas are cut at midpoints between
        // neighbouring lights and need distinct X values in falling order.
        if (k > 0) {
            EXPECT_LT(Ctx()->lightSourcePoint[k].x, Ctx()->lightSourcePoint[k - 1].x);
        }
    }
    EXPECT_NE(Log_Text().find("awb init Done"), std::string::npos);
}

// Only the Y of lights 2 and 3 varies between cases. Each expected area is listed as left, right,
// top, bottom.
struct AreaCase {
    const char *name;
    s16 y2, y3;  // Y of TL84 and CWF (every other light at Y 0)
    awb_area_t expect[7];
};

TEST_F(AwbInit, LightAreasFollowThePointsWithTheirFixUps)
{
    Make();
    // X of the lights: 600, 460, 260, 240, 100, 0, -90. m12 = 260 + 200 / 2 = 360, m25 = 0 + 260 / 2 = 130.
    const AreaCase cases[] = {
        // TL84 top 53 is below max(48, 60): (48 + 60) / 2; CWF bottom -26 above max(-92, -40): (-92 - 40) / 2.
        {"both fix-ups", 0, 0,
         {{360, 760, 60, 0}, {360, 706, 0, -40}, {130, 360, 54, 0}, {130, 360, 0, -66}, {-80, 130, 48, -32},
          {-80, 130, -32, -92}, {-360, -80, 28, -12}}},
        // TL84 top 73 and CWF bottom -56 need none; the split is 20 - 50 / 5 = 10.
        {"no fix-up", 20, -30,
         {{360, 760, 60, 0}, {360, 706, 0, -40}, {130, 360, 73, 10}, {130, 360, 10, -56}, {-80, 130, 48, -32},
          {-80, 130, -32, -92}, {-360, -80, 28, -12}}},
    };
    // These replace the points that Make calculated, with round numbers that can be checked by
    // hand. Lights 0 and 1, 2 and 3, and 4 and 5 share a column pair each. The columns are cut at
    // 360 and 130, and the left edge of one column is the right edge of the next, so no gap opens
    // along X.
    const s16 xs[7] = {600, 460, 260, 240, 100, 0, -90};
    for (const AreaCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (u32 k = 0; k < 7; k++) Ctx()->lightSourcePoint[k] = {xs[k], 0};
        Ctx()->lightSourcePoint[2].y = c.y2;
        Ctx()->lightSourcePoint[3].y = c.y3;
        // The areas are derived from the points as they are at this call, so the points have to be
        // written first.
        AWB_Calc_Lightsource_Area(Ctx());
        for (u32 k = 0; k < 7; k++) {
            SCOPED_TRACE(k);
            const awb_area_t &a = Ctx()->area[k], &e = c.expect[k];
            EXPECT_EQ(a.left, e.left);
            EXPECT_EQ(a.right, e.right);
            EXPECT_EQ(a.top, e.top);
            EXPECT_EQ(a.bot, e.bot);
            // The base copy must receive the limits after the fix-ups, not the raw ones.
            EXPECT_EQ(Ctx()->baseArea[k].top, e.top);
        }
    }
}

// How many calibration rows count as filled, the three gains that must result, and whether the set
// is reported as valid.
struct OtpCase {
    u32 rows;
    awb_gain_t expect[3];
    u8 valid;
};

TEST_F(AwbInit, OtpGainsByRowCountNormalised)
{
    Make();
    // All four rows are written in every case and only validSize selects how many are used. The
    // 999 row would show up in a gain if the count of 4 were accepted.
    const u32 rows[4][3] = {{256, 256, 512}, {512, 256, 256}, {300, 300, 600}, {999, 999, 999}};
    const OtpCase cases[] = {
        {0, {{256, 256, 256}, {256, 256, 256}, {256, 256, 256}}, 0},
        {1, {{256, 256, 512}, {256, 256, 512}, {256, 256, 512}}, 0},
        // Middle = the channel mean (384, 256, 384): already normalised.
        {2, {{256, 256, 512}, {384, 256, 384}, {512, 256, 256}}, 1},
        // (300, 300, 600) normalises to (256, 256, 512).
        {3, {{256, 256, 512}, {512, 256, 256}, {256, 256, 512}}, 1},
        {4, {{256, 256, 256}, {256, 256, 256}, {256, 256, 256}}, 0},
    };
    // The same context serves all cases, so the later ones also prove that old results are
    // replaced: after three good rows, a count of 4 must bring back 256 in every channel and clear
    // the valid flag. A single row fills all three gains but does not count as valid.
    for (const OtpCase &c : cases) {
        SCOPED_TRACE(c.rows);
        cal->awbOtpGain.validSize = c.rows;
        for (u32 r = 0; r < 4; r++) {
            cal->awbOtpGain.rows[r].region = r;
            for (u32 ch = 0; ch < 3; ch++) cal->awbOtpGain.rows[r].params[ch] = static_cast<s32>(rows[r][ch]);
        }
        AWB_Get_OTP_Gain(Ctx());
        EXPECT_EQ(Ctx()->otpValid, c.valid);
        for (u32 g = 0; g < 3; g++) {
            EXPECT_EQ(Ctx()->otpGain[g].r, c.expect[g].r) << g;
            EXPECT_EQ(Ctx()->otpGain[g].g, c.expect[g].g) << g;
            EXPECT_EQ(Ctx()->otpGain[g].b, c.expect[g].b) << g;
        }
    }
}

TEST_F(AwbInit, ShiftBitsByHdrMode)
{
    for (u32 hdr : {0u, 1u, 2u}) {
        SCOPED_TRACE(hdr);
        // The handle is released and cleared before Make creates the next context, otherwise the
        // previous one would be lost.
        if (handle != nullptr) AWB_Deinit(handle);
        handle = nullptr;
        Make(hdr);
        // The shift is already known once Make returns, before a frame has run; the frame output
        // below must then repeat the same value. Both non-zero HDR modes give 5.
        EXPECT_EQ(shift, hdr == 0 ? 8 : 5);
        Frame();
        EXPECT_EQ(output.shiftBits, hdr == 0 ? 8 : 5);
        EXPECT_EQ(Ctx()->statShift, hdr == 0 ? 2 : 5);
    }
}

TEST_F(AwbInit, RefusesMissingArguments)
{
    // Zero initialisation leaves the calibration pointer null, which is what the second call below
    // is refused for.
    awb_init_params_t init{};
    void *h = nullptr;
    EXPECT_EQ(AWB_Init(nullptr, &init), RET_BAD_VALUE);
    EXPECT_EQ(AWB_Init(&h, &init), RET_BAD_VALUE);  // no calibration
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(AWB_Set_Parameters(nullptr, &tuning, &dark, &sat, &shift), RET_BAD_VALUE);
    EXPECT_EQ(AWB_Set_Gain_Range(nullptr, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(AWB_Process(nullptr, &input, &output), RET_BAD_VALUE);
    EXPECT_EQ(AWB_Deinit(nullptr), RET_BAD_VALUE);
    const std::string log = Log_Text();
    EXPECT_NE(log.find("invalid input"), std::string::npos);
    EXPECT_NE(log.find("invalid input handle:"), std::string::npos);
    EXPECT_NE(log.find("First init Not need free memory!"), std::string::npos);
    // From here on a live handle exists, so the two refusals below cannot come from a missing
    // handle.
    Make();
    u32 v = 0;
    EXPECT_EQ(AWB_Special_API_Handle(handle, 0x4029E, 0, &v), RET_BAD_VALUE);
    EXPECT_EQ(Channnel_Gain_Special_API_Handle(handle, 0x40404, 1, &v), RET_BAD_VALUE);
    EXPECT_NE(Log_Text().find("Not Support"), std::string::npos);
}

class AwbFlow : public AwbCamera {};

// The black level, the tuned saturation threshold and the threshold expected in the output.
struct SatCase {
    u16 blc;
    u16 thr;
    u16 expect;
};

TEST_F(AwbFlow, SaturatedThresholdLowersByTheBlackLevelAndStopsAtZero)
{
    // thr - 4 x (blc + 4); a black level above the threshold leaves 0, not a 16-bit wrap.
    const SatCase cases[] = {{10, 4000, 3944}, {0, 4095, 4079}, {1023, 4095, 0}, {256, 1023, 0}, {251, 1023, 3}};
    Make();
    // The tuning is changed after Make and the next frame must already use it. With black level
    // 251 the result is 1023 - 4 x 255 = 3; with 256 it would be 1023 - 4 x 260 = -17, which a
    // 16-bit unsigned field would turn into 65519.
    for (const SatCase &c : cases) {
        SCOPED_TRACE(c.blc);
        tuning.awbSatPixelThr = c.thr;
        input.blc = c.blc;
        Frame();
        EXPECT_EQ(output.satPixelThr, c.expect);
        EXPECT_EQ(output.darkPixelThr, tuning.awbDarkPixelThr);
    }
}

TEST_F(AwbFlow, TuningTakeOverAndDefaults)
{
    // Set before Make, because the dark and saturation thresholds checked next are handed out when
    // the tuning is taken over.
    tuning.awbDarkPixelThr = 20;
    Make();
    EXPECT_EQ(dark, 20);
    EXPECT_EQ(sat, 4000);
    // The history restarts at (384, 256, 512).
    for (const auto &v : Ctx()->validInfo) {
        // Here every entry is refilled, including the last one that creation leaves at zero.
        EXPECT_EQ(v.lux, 200u);
        EXPECT_EQ(v.gain.r, 384u);
        EXPECT_EQ(v.gain.b, 512u);
    }
    // A null tuning is accepted and not an error: the context switches to its own default block
    // and hands out that block's thresholds, replacing the 20 and 4000 from before.
    EXPECT_EQ(AWB_Set_Parameters(handle, nullptr, &dark, &sat, &shift), RET_OK);
    EXPECT_EQ(dark, 0);
    EXPECT_EQ(sat, 4095);
    EXPECT_EQ(Ctx()->awbConvergeStep, 10);
    EXPECT_EQ(Ctx()->awbLowctRgPosThr, 8192);
    EXPECT_EQ(Ctx()->pTuning, &Ctx()->defaultTuning);
    EXPECT_NE(Log_Text().find("AWB Tuning input params is NULL, use default!!!"), std::string::npos);
}

TEST_F(AwbFlow, WithoutATuningBlockAHundredFramesRunOnTheDefaults)
{
    // The context is created directly and not through Make, so the tuning block of the fixture
    // never reaches it. The start gains stay 0 and come from the calibration.
    awb_init_params_t init{};
    init.awbMode = 1;
    init.pWbCalib = cal.get();
    ASSERT_EQ(AWB_Init(&handle, &init), RET_OK);
    ASSERT_EQ(AWB_Set_Parameters(handle, nullptr, &dark, &sat, &shift), RET_OK);
    // A grey card under 2856 K at 12-bit means.
    stats.Flat(4 * 687 / 2, 4 * 512 / 2, 4 * 115 / 2);
    Loop(100);
    // Seven enabled shrink rows and equal probabilities: the card comes out neutral.
    EXPECT_NEAR(Ratio(output.awbGain[0], output.awbGain[1]), 512.0 / 687, 0.02);
    // Blue needs a ratio of about 4.45 against 0.75 for red, so its tolerance is scaled to 2 % of
    // the expected value, about 0.09.
    EXPECT_NEAR(Ratio(output.awbGain[2], output.awbGain[1]), 512.0 / 115, 0.02 * 512 / 115);
}

TEST_F(AwbFlow, HeldModeKeepsGainsAndTheCycle)
{
    Make(0, 300, 256, 400);
    stats.Flat(2000, 1000, 500);
    // Nine frames would be three full cycles of the three stages, and this strongly coloured card
    // would pull the gains away from 300 and 400 if the calculation ran.
    input.awbEnable = 0;
    Frames(9);
    EXPECT_EQ(Ctx()->stageCounter, 0);
    EXPECT_EQ(output.awbGain[0], 300u);
    EXPECT_EQ(output.awbGain[2], 400u);
    EXPECT_EQ(output.awbEnable, 0u);
}

TEST_F(AwbFlow, GainUpdatedOnceAfterCreation)
{
    Make();
    Frame();
    // The first frame reports the gain set at creation; the flag must drop on the next frame, so a
    // reader sees the update only once.
    EXPECT_EQ(output.gainUpdated, 1);
    Frame();
    EXPECT_EQ(output.gainUpdated, 0);
}

TEST_F(AwbFlow, PreviousGainWithAZeroChannelIsNotTakenOver)
{
    Make(0, 300, 256, 400);
    // With the calculation off, a change of prevGain can only come from the gain passed in with
    // the frame.
    input.awbEnable = 0;
    input.previousGain[0] = 500;
    input.previousGain[1] = 0;
    input.previousGain[2] = 500;
    Frame();
    EXPECT_EQ(Ctx()->prevGain.r, 300u);
    // Once no channel is 0, the same record is accepted as a whole and red becomes 500.
    input.previousGain[1] = 256;
    Frame();
    EXPECT_EQ(Ctx()->prevGain.r, 500u);
}

TEST_F(AwbFlow, StagesFollowTheCounterAndItWrapsTo1)
{
    Make();
    // Switched on before the frames run, because the stages are read back from the log text below.
    Ctx()->logMode = 2;
    stats.Flat(1000, 1000, 1000);
    u32 counter = 0;
    std::string expect;
    for (u32 f = 0; f < 260; f++) {
        expect += std::to_string(counter % 3);
        // The wrap skips 0 to keep the stage rhythm: 255 % 3 is 0 and 1 % 3 is 1, whereas going
        // back to 0 would run stage 0 twice in a row. After 260 frames the counter stands at 5.
        counter = counter == 255 ? 1 : counter + 1;
    }
    Frames(260);
    EXPECT_EQ(Ctx()->stageCounter, counter);
    const std::string log = Log_Text();
    std::string seen;
    // The marker is 7 characters long, so p + 7 is the digit right after the bracket. One
    // character is enough as stages are 0 to 2.
    for (size_t p = log.find(",Stage["); p != std::string::npos; p = log.find(",Stage[", p + 1)) seen += log[p + 7];
    EXPECT_EQ(seen, expect);
    // Frames 255 and 256 run with the counter at 254 and 255, frame 257 with 1 (no 0 after the wrap).
    EXPECT_EQ(expect.substr(254, 4), "2012");
}

TEST_F(AwbFlow, RoiIsCutToTheGridAndMasksTheBlocks)
{
    Make();
    Ctx()->awbManualRoiEnable = 1;
    Ctx()->awbEnable = 0;  // no calculation run by the event
    // Column 30, row 4, 5 wide, 2 high. The grid has 32 columns, so only columns 30 and 31 remain
    // and the width is cut to 2.
    Ctx()->reqRoi = {30, 4, 5, 2};
    ASSERT_EQ(AWB_Set_ROI(Ctx()), RET_OK);
    EXPECT_EQ(Ctx()->roi.w, 2u);
    EXPECT_EQ(Ctx()->roiChanged, 1);
    u32 on = 0;
    for (u32 b = 0; b < AWB_BLOCKS; b++) on += Ctx()->roiMask[b];
    // Two columns by two rows. Blocks are indexed as row x 32 + column, so the checks below cover
    // the first and last block inside and the neighbour just left of the region.
    EXPECT_EQ(on, 4u);
    EXPECT_EQ(Ctx()->roiMask[4 * 32 + 30], 1);
    EXPECT_EQ(Ctx()->roiMask[5 * 32 + 31], 1);
    EXPECT_EQ(Ctx()->roiMask[4 * 32 + 29], 0);
    EXPECT_NE(Log_Text().find("AWB ROI update as(30, 4, 2, 2)"), std::string::npos);
    // A masked-out block is invalid for the statistics.
    stats.Flat(1000, 1000, 1000);
    // Enabled again so that this frame gathers statistics with the mask in place.
    input.awbEnable = 1;
    Frame();
    EXPECT_EQ(Ctx()->avgG[0], 0u);
    EXPECT_EQ(Ctx()->avgG[4 * 32 + 30], 1000u);
}

// ---- Conversions ----

TEST(AwbConvert, TablesArePinned)
{
    // Zero has no logarithm; its entry is 0, the same as for 1, so a channel of 0 is looked up
    // like a channel of 1. The check against the formula further down therefore starts at index 1.
    EXPECT_EQ(LOG2_LUT[0], 0u);
    EXPECT_EQ(LOG2_LUT[1], 0u);
    EXPECT_EQ(LOG2_LUT[2], 4096u);
    EXPECT_EQ(LOG2_LUT[3], 6492u);
    EXPECT_EQ(LOG2_LUT[1024], 40960u);
    EXPECT_EQ(POW2_LUT[0], 4096u);
    // The index counts thousandths of an octave, so entry 500 is 4096 x 2^0.5 = 5792.6, rounded to
    // 5793.
    EXPECT_EQ(POW2_LUT[500], 5793u);
    EXPECT_EQ(POW2_LUT[999], 8186u);
    for (u32 i = 1; i < AWB_LOG2_LUT_SIZE; i++) ASSERT_EQ(LOG2_LUT[i], std::lround(4096 * std::log2(i))) << i;
    for (u32 i = 0; i < AWB_POW2_LUT_SIZE; i++) ASSERT_EQ(POW2_LUT[i], std::lround(4096 * std::exp2(i / 1000.0))) << i;
}

class AwbConvertCtx : public AwbCamera {};

TEST_F(AwbConvertCtx, EqualChannelsAreTheOriginAndLargeValuesScaleDown)
{
    Make();
    awb_point_t p, q;
    for (u32 v : {1u, 100u, 1024u, 5000u}) {
        Rgb_To_Xryr(Ctx(), v, v, v, &p);
        EXPECT_EQ(p.x, 0);
        EXPECT_EQ(p.y, 0);
    }
    // 2047 is divided by 2 (1024 after rounding), 2048 by 3.
    Rgb_To_Xryr(Ctx(), 2047, 1000, 600, &p);
    // The second triple is the first one after its division, 1000 / 2 = 500 and 600 / 2 = 300, so
    // both read the same table entries and the points must match exactly, without a tolerance.
    Rgb_To_Xryr(Ctx(), 1024, 500, 300, &q);
    EXPECT_EQ(p.x, q.x);
    EXPECT_EQ(p.y, q.y);
    Rgb_To_Xryr(Ctx(), 2048, 1000, 600, &p);
    Rgb_To_Xryr(Ctx(), 683, 333, 200, &q);
    EXPECT_EQ(p.x, q.x);
    EXPECT_EQ(p.y, q.y);
    u32 rg = 0, bg = 0;
    Rgb_To_Xryr_and_Ratio(Ctx(), 512, 256, 128, &p, &rg, &bg);
    // The ratios are 4096 x log2 plus an offset of 0xC000, which keeps them positive in an
    // unsigned value: R/G = 2 lies one octave above the offset and B/G = 1/2 one octave below.
    EXPECT_EQ(rg, 0xC000u + 4096);
    EXPECT_EQ(bg, 0xC000u - 4096);
}

TEST_F(AwbConvertCtx, PointToGainNeutralisesTheColour)
{
    Make();
    const u32 colours[][3] = {{891, 512, 88}, {687, 512, 115}, {256, 512, 307}, {512, 512, 512},
                              {300, 700, 900}, {1000, 200, 100}, {50, 400, 60}, {3000, 2000, 1500}};
    for (const auto &c : colours) {
        SCOPED_TRACE(c[0]);
        awb_point_t p;
        Rgb_To_Xryr(Ctx(), c[0], c[1], c[2], &p);
        awb_gain_t g;
        Xryr_To_Gain(Ctx()->cosTheta, Ctx()->sinTheta, Ctx()->rotNorm, p.x, p.y, &g);
        // A point holds only the ratios between channels, not their level, so both gains are
        // brought to a smallest channel of 256 before they are compared. For (687, 512, 115) the
        // expected gain is (191, 256, 1140) before that step.
        Gain_Normalize(&g);
        awb_gain_t e = {static_cast<u32>(std::lround(256.0 * c[1] / c[0])), 256,
                        static_cast<u32>(std::lround(256.0 * c[1] / c[2]))};
        Gain_Normalize(&e);
        EXPECT_NEAR(g.r, e.r, 0.01 * e.r);
        EXPECT_NEAR(g.g, e.g, 0.01 * e.g);
        EXPECT_NEAR(g.b, e.b, 0.01 * e.b);
    }
    awb_gain_t g;
    Xryr_To_Gain(Ctx()->cosTheta, Ctx()->sinTheta, Ctx()->rotNorm, 0, 0, &g);
    EXPECT_EQ(g.r, 256u);
    EXPECT_EQ(g.b, 256u);
}

TEST(AwbConvert, PowerOfTwoGainAtWholeOctavesAndCaps)
{
    // 256 x 2^(m / 1000); whole octaves below 0 read 2 x 4096 for the fraction.
    EXPECT_EQ(AWB_Pow2_Gain(0), 256u);
    // 1000 steps are one octave, so the gain doubles or halves; half an octave gives 256 x 1.414 =
    // 362 or 256 / 1.414 = 181.
    EXPECT_EQ(AWB_Pow2_Gain(1000), 512u);
    EXPECT_EQ(AWB_Pow2_Gain(-1000), 128u);
    EXPECT_EQ(AWB_Pow2_Gain(-500), 181u);
    EXPECT_EQ(AWB_Pow2_Gain(500), 362u);
    // The exponent stops at 16 above and the gain falls to 1..2 below -7000.
    EXPECT_EQ(AWB_Pow2_Gain(20000), AWB_Pow2_Gain(8000));
    EXPECT_EQ(AWB_Pow2_Gain(-9000), 2u);
    EXPECT_EQ(AWB_Pow2_Gain(-8500), 1u);
}

struct NormCase {
    awb_gain_t in, expect;
};

TEST(AwbConvert, NormaliseMakesTheSmallestChannel256)
{
    // Each channel is multiplied by 256 and divided by the smallest: 512 x 256 / 384 = 341 with
    // the fraction dropped. A zero channel leaves the gain untouched, as there is nothing to
    // divide by. The last case needs a product wider than 32 bits, otherwise 0xFFFFFFFF x 256
    // would overflow before the division.
    const NormCase cases[] = {{{512, 384, 768}, {341, 256, 512}},
                              {{0, 384, 768}, {0, 384, 768}},
                              {{256, 300, 400}, {256, 300, 400}},
                              {{128, 128, 256}, {256, 256, 512}},
                              {{0xFFFFFFFF, 512, 512}, {0x7FFFFFFF, 256, 256}}};
    for (const NormCase &c : cases) {
        // The function works in place, so a copy is passed and the input stays available for the
        // failure message.
        awb_gain_t g = c.in;
        Gain_Normalize(&g);
        EXPECT_EQ(g.r, c.expect.r) << c.in.r;
        EXPECT_EQ(g.g, c.expect.g) << c.in.r;
        EXPECT_EQ(g.b, c.expect.b) << c.in.r;
    }
}

}  // namespace
