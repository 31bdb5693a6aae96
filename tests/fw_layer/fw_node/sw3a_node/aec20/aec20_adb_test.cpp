// Anti-banding detection: the fixed-point transform against the exact one, the decision rules on
// hand-made spectra, accumulation, the window each sensor mode gets so that 100 Hz and 120 Hz fall
// in bins of their own, and the modes where none does.
#include <cmath>

#include "aec20_test_support.h"

using namespace aec_test;

namespace {

constexpr u32 ADB = 54944;
constexpr double k_pi = 3.14159265358979323846;

// Line times (Q12 microseconds) of the catalogue's modes: 1 / (frame length x frame rate).
constexpr u32 IMX415_1080P_LINE_TIME = 60681;   // 1 / (30 x 2250) s
constexpr u32 IMX415_4K_LINE_TIME = 40635;      // 1 / (30 x 3360) s
constexpr u32 DUMMY_LINE_TIME_30 = 121364;      // 1 / (30 x 1125) s
constexpr u32 DUMMY_LINE_TIME_7_5 = 485452;     // 1 / (7.5 x 1125) s
constexpr u32 DUMMY_LINE_TIME_5 = 728178;       // 1 / (5 x 1125) s

void Tone(std::vector<ae_adb_complex_t> &x, u32 bin, double amp, double dc, double phase = 0)
{
    x.assign(AE_ADB_POINTS, {0, 0});
    for (u32 n = 0; n < AE_ADB_POINTS; n++)
        x[n].re = static_cast<s32>(std::lround(dc + amp * std::cos(2 * k_pi * bin * n / 64.0 + phase)));
}

}  // namespace

TEST(AecAdbFft, QuarterWaveTableAndQuadrantsMatchTheSine)
{
    EXPECT_EQ(sinp4Lut[0], 0);
    EXPECT_EQ(sinp4Lut[16], 724);
    EXPECT_EQ(sinp4Lut[32], 1024);
    for (s32 n : {64, 128}) {
        for (s32 k = 0; k <= n; k++) {
            const double a = 2 * k_pi * k / n;
            EXPECT_EQ(AE_Adb_Sin2p(k, n), std::lround(std::sin(a) * 1024)) << "sin " << k << "/" << n;
            EXPECT_EQ(AE_Adb_Cos2p(k, n), std::lround(std::cos(a) * 1024)) << "cos " << k << "/" << n;
        }
        EXPECT_EQ(AE_Adb_Sin2p(-1, n), 1023);
        EXPECT_EQ(AE_Adb_Cos2p(n + 1, n), 1023);
    }
}

TEST(AecAdbFft, ComplexProductShiftsArithmetically)
{
    const ae_adb_complex_t a{-3000, 700};
    const ae_adb_complex_t b{724, -724};
    ae_adb_complex_t r;
    AE_Adb_Complex_Mul(&a, &b, &r);
    // (-3000 x 724 - 700 x -724) >> 10 and (700 x 724 + -724 x -3000) >> 10, floored.
    EXPECT_EQ(r.re, static_cast<s32>(std::floor((-3000.0 * 724 - 700.0 * -724) / 1024)));
    EXPECT_EQ(r.im, static_cast<s32>(std::floor((700.0 * 724 + -724.0 * -3000) / 1024)));
}

TEST(AecAdbFft, PureToneAtBinThreePeaksThereWithItsPower)
{
    ae_context_t ctx{};
    ctx.adbAmplifAmplit = 1;
    std::vector<ae_adb_complex_t> x;
    Tone(x, 3, 64, 500);
    AE_Adb_FFT(x.data(), AE_ADB_POINTS);
    u32 p[AE_ADB_BINS];
    AE_Adb_Power(&ctx, x.data(), p);
    // Exact transform: |X[3]| = 64 x 64 / 2 = 2048, power 2048^2 / 1024 = 4096; DC 64 x 500.
    EXPECT_NEAR(p[3], 4096.0, 4096 * 0.03);
    EXPECT_NEAR(p[0], 32000.0 * 32000 / 1024, 2);
    for (u32 k = 1; k < AE_ADB_BINS; k++)
        if (k != 3) {
            EXPECT_LT(p[k], 41u) << "bin " << k;
        }
    u32 flag = 0, loc = 0;
    ctx.adbFrmPeakCoef = 40;
    ctx.adbFrmPeakValleyGap = 2;
    ctx.adbFrmValleyThr = 40;
    EXPECT_EQ(AE_Adb_DetectResult(&ctx, p, &flag, &loc), 1u);
    EXPECT_EQ(loc, 3u);
}

TEST(AecAdbFft, LargeDcWrapsBinZeroAndItsPowerRoundsTowardsZero)
{
    ae_context_t ctx{};
    ctx.adbAmplifAmplit = 1;
    std::vector<ae_adb_complex_t> x(AE_ADB_POINTS, {0x03000000, 0});
    AE_Adb_FFT(x.data(), AE_ADB_POINTS);
    // Each butterfly of bin 0 adds x[q] x 1024 >> 10, and 0x03000000 x 1024 = 12 x 2^32 wraps to 0:
    // bin 0 keeps the one sample instead of the sum 64 x 0x03000000.
    EXPECT_EQ(x[0].re, 0x03000000);
    EXPECT_EQ(x[0].im, 0);
    // An impulse gives every bin its value exactly. 65000^2 = 4,225,000,000 reads -69,967,296 in
    // 32 bits; / 1024 = -68,327.44, towards zero -68,327.
    u32 p[AE_ADB_BINS];
    x.assign(AE_ADB_POINTS, {0, 0});
    x[0] = {65000, 0};
    AE_Adb_FFT(x.data(), AE_ADB_POINTS);
    AE_Adb_Power(&ctx, x.data(), p);
    for (u32 k = 0; k < AE_ADB_BINS; k++) EXPECT_EQ(static_cast<s32>(p[k]), -68327) << k;
    // A positive power rounds half up: (1,000,000 + 512) >> 10 = 977.
    x.assign(AE_ADB_POINTS, {0, 0});
    x[0] = {0, 1000};
    AE_Adb_FFT(x.data(), AE_ADB_POINTS);
    AE_Adb_Power(&ctx, x.data(), p);
    for (u32 k = 0; k < AE_ADB_BINS; k++) EXPECT_EQ(p[k], 977u) << k;
}

// The decision rules on spectra written out by hand (defaults: coefficient 40, gap 2, valley 40).
TEST(AecAdbDecide, PeakSideAndValleyRules)
{
    ae_context_t ctx{};
    ctx.adbFrmPeakCoef = 40;
    ctx.adbFrmPeakValleyGap = 2;
    ctx.adbFrmValleyThr = 40;
    struct Case {
        const char *name;
        std::vector<std::pair<u32, u32>> bins;
        u32 flag;
        u32 loc;
    };
    const Case cases[] = {
        {"flat", {}, 0, 0},
        {"lone peak", {{5, 1000}}, 1, 5},
        {"strong neighbours inside the gap", {{5, 1000}, {3, 990}, {7, 990}}, 1, 5},
        {"side bin at a fifth", {{5, 1000}, {9, 200}}, 1, 5},
        {"side bin above a fifth", {{5, 1000}, {9, 201}}, 0, 5},
        {"first of equal peaks", {{4, 700}, {12, 700}}, 0, 4},
        {"valley too full", {{5, 2000}, {10, 300}, {14, 300}, {20, 300}, {25, 300}}, 0, 5},
        {"valley at its limit", {{5, 2000}, {10, 270}, {14, 270}, {20, 270}, {25, 270}}, 1, 5},
        {"bin zero is no peak", {{0, 90000}}, 0, 0},
        {"a wrapped negative bin is no peak, and no clean side", {{6, 0x80000000u}, {2, 50}}, 0, 2},
    };
    for (const Case &c : cases) {
        u32 s[AE_ADB_BINS] = {};
        for (auto [k, v] : c.bins) s[k] = v;
        u32 flag = 9, loc = 99;
        AE_Adb_DetectResult(&ctx, s, &flag, &loc);
        EXPECT_EQ(loc, c.loc) << c.name;
        EXPECT_EQ(flag, c.flag) << c.name;
    }
}

TEST(AecAdbDecide, LargestCoefficientWithLargeBinsUsesTheWideProduct)
{
    ae_context_t ctx{};
    ctx.adbFrmPeakCoef = 4095;
    ctx.adbFrmPeakValleyGap = 2;
    ctx.adbFrmValleyThr = 63;
    ctx.adbFrmValleyThr = 0x7FFFFFFF;
    u32 s[AE_ADB_BINS] = {};
    s[5] = 4000000000u;
    // 4095 x 7,900,000 >> 3 = 4,043,812,500 lies above the peak: rejected. In 32 bits the product
    // would wrap to 2,285,728,928 >> 3 and let the side bin through.
    s[20] = 7900000;
    EXPECT_EQ(AE_Adb_Scan(&ctx, s[5], s, 5), 0u);
    // 4095 x 7,800,000 >> 3 = 3,992,625,000: below the peak, a line.
    s[20] = 7800000;
    EXPECT_EQ(AE_Adb_Scan(&ctx, s[5], s, 5), 1u);
}

class AecAdb : public AeCamera {
protected:
    void SetUp() override
    {
        AeCamera::SetUp();
        tuning.autoFlickerDetect = 1;
        tuning.antiFlickerEnable = 1;
        tuning.antiFlickerFrequency = 50;
    }
    void Block(u32 bin, double amp, double dc = 500, double phase = 0)
    {
        std::vector<ae_adb_complex_t> x;
        Tone(x, bin, amp, dc, phase);
        memcpy(stats.buf.data() + ADB, x.data(), AE_STATS_ADB_BYTES);
    }
    // One detection step on the current block.
    void Step(u32 frame)
    {
        Ctx()->frameNum = frame;
        Ctx()->pStats = stats.buf.data();
        AE_Adb_Frm_Proc(Ctx());
    }
    // A window whose 100 Hz and 120 Hz lines peak in bins b100 and b120.
    void Use_Bins(u8 b100, u8 b120)
    {
        Ctx()->adbBin100 = b100;
        Ctx()->adbBin120 = b120;
        Ctx()->adbBinsAmbiguous = 0;
    }
    // The block the ADB statistics give for flicker of `hz` (twice the mains) across a window of
    // `rows` rows read out `rowTime` (Q12 us) apart: each of the 64 samples is the mean of its rows'
    // band, read at the band's middle.
    void Rolling_Block(u32 rows, u32 rowTime, double hz, double phase)
    {
        std::vector<ae_adb_complex_t> x(AE_ADB_POINTS, {0, 0});
        const double bandUs = rows / 64.0 * rowTime / 4096.0;
        for (u32 n = 0; n < AE_ADB_POINTS; n++)
            x[n].re = static_cast<s32>(std::lround(600 + 60 * std::cos(2 * k_pi * hz * (n + 0.5) * bandUs * 1e-6 + phase)));
        memcpy(stats.buf.data() + ADB, x.data(), AE_STATS_ADB_BYTES);
    }
};

TEST_F(AecAdb, UnchangedBlockIsNotProcessedAgain)
{
    Make();
    Ctx()->aeLogEnable = 2;
    Ctx()->adbDetectMode = 1;
    Ctx()->adbFwFrameNumThr = 3;
    Block(3, 64);
    Step(1);
    EXPECT_EQ(Ctx()->adbAccumCnt, 1u);
    const std::vector<u32> accum(Ctx()->adbAccum, Ctx()->adbAccum + AE_ADB_BINS);
    Clear_Log();
    Step(2);
    EXPECT_EQ(Ctx()->adbAccumCnt, 1u);
    EXPECT_EQ(std::vector<u32>(Ctx()->adbAccum, Ctx()->adbAccum + AE_ADB_BINS), accum);
    EXPECT_NE(Log_Text().find("adbStatsHadUpdate:0"), std::string::npos) << Log_Text();
}

TEST_F(AecAdb, FlatBlockHasNoPeak)
{
    Make();
    Ctx()->aeLogEnable = 2;
    Ctx()->adbDetectMode = 0;
    Ctx()->adbHoldCnt = 0;
    Block(0, 0, 600);
    Step(1);
    EXPECT_NE(Log_Text().find("bandFlag:0, bandFreq:  0, peakLoc:  0"), std::string::npos) << Log_Text();
    EXPECT_EQ(Ctx()->adbHoldCnt, 0u);
}

// The peak's bin names the frequency: the window's bin of 100 Hz selects 50 Hz, its bin of 120 Hz
// 60 Hz, any other line leaves the tuning.
TEST_F(AecAdb, ThePeaksBinNamesTheFrequency)
{
    struct Case {
        u32 bin;
        u8 expect;  // tuning frequency after the step (starting at 55 to see both)
        u32 bandFreq;
    };
    const Case cases[] = {{2, 55, 0}, {3, 50, 100}, {4, 60, 120}, {5, 55, 0}, {20, 55, 0}};
    Make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bin);
        tuning.antiFlickerFrequency = 55;
        Ctx()->adbDetectMode = 0;
        Ctx()->adbHoldCnt = 0;
        Use_Bins(3, 4);
        memset(Ctx()->adbPrevStats, 0, sizeof(Ctx()->adbPrevStats));
        Clear_Log();
        Block(c.bin, 64);
        Step(1);
        EXPECT_EQ(tuning.antiFlickerFrequency, c.expect);
        char line[64];
        snprintf(line, sizeof line, "bandFlag:1, bandFreq:%3u, peakLoc:%3u", c.bandFreq, c.bin);
        EXPECT_NE(Log_Text().find(line), std::string::npos) << Log_Text();
        EXPECT_EQ(Ctx()->adbHoldCnt, c.bandFreq != 0 ? 128u : 0u);
        if (c.bandFreq != 0) {
            EXPECT_EQ(Ctx()->adbDetectFreq, c.bandFreq / 2);
            EXPECT_EQ(Ctx()->adbFreqApplied, 55u);
        }
    }
}

TEST_F(AecAdb, ModeOneDecidesOnEverySecondChangedFrameFromTheAverage)
{
    Make(AE_HDR_LINEAR);
    Use_Bins(3, 4);
    Ctx()->adbHoldCnt = 0;
    tuning.antiFlickerFrequency = 60;
    ASSERT_EQ(Ctx()->adbDetectMode, 1u);
    ASSERT_EQ(Ctx()->adbFwFrameNumThr, 1u);
    // Frame 7 accumulates a bin-3 line; frame 8 is flat: the average keeps half the line and decides.
    Block(3, 64);
    Step(7);
    EXPECT_EQ(Ctx()->adbAccumCnt, 1u);
    EXPECT_EQ(tuning.antiFlickerFrequency, 60u);
    EXPECT_EQ(Log_Text().find("bandFlag:1"), std::string::npos);
    Block(0, 0, 501);
    Step(8);
    EXPECT_EQ(Ctx()->adbAccumCnt, 0u);
    for (u32 k = 0; k < AE_ADB_BINS; k++) EXPECT_EQ(Ctx()->adbAccum[k], 0u);
    EXPECT_EQ(tuning.antiFlickerFrequency, 50u);
    // frameStart = (8 + 1) x 2 - 1.
    EXPECT_NE(Log_Text().find("bandFlag:1, bandFreq:100, peakLoc:  3, frameStart:    17, adbStatsHadUpdate:1"),
              std::string::npos)
        << Log_Text();
}

TEST_F(AecAdb, ThresholdZeroDecidesEveryFrame)
{
    Make();
    Use_Bins(3, 4);
    Ctx()->adbHoldCnt = 0;
    Ctx()->adbFwFrameNumThr = 0;
    tuning.antiFlickerFrequency = 60;
    Block(3, 64);
    Step(4);
    EXPECT_EQ(tuning.antiFlickerFrequency, 50u);
    EXPECT_EQ(Ctx()->adbAccumCnt, 0u);
    EXPECT_NE(Log_Text().find("frameStart:     4"), std::string::npos) << Log_Text();
}

TEST_F(AecAdb, SameFrequencyAgainHoldsWithoutARebuildAndANewOneRebuilds)
{
    Make();
    Use_Bins(3, 4);
    Ctx()->adbHoldCnt = 0;
    Ctx()->adbDetectMode = 0;
    Ctx()->pStats = stats.buf.data();
    Ctx()->pInput = &input;
    // A mark in the table shows whether it was rebuilt.
    const u32 last = Ctx()->expTableMaxIndex;
    const ae_exp_t mark{last, 4321, 4321};
    Ctx()->expTable[last] = mark;
    Block(3, 64);  // 100 Hz: 50 again
    AE_State_Process(Ctx());
    EXPECT_EQ(Ctx()->adbHoldCnt, 128u);
    EXPECT_EQ(tuning.antiFlickerFrequency, 50u);
    EXPECT_EQ(Ctx()->expTable[last].lineCount, 4321u);
    // The hold counts down instead of detecting.
    Block(4, 64);
    AE_State_Process(Ctx());
    EXPECT_EQ(Ctx()->adbHoldCnt, 127u);
    // A tuning at 60 Hz meeting the same line switches and rebuilds.
    Ctx()->adbHoldCnt = 0;
    tuning.antiFlickerFrequency = 60;
    Ctx()->adbFreqApplied = 60;
    Ctx()->expTable[last] = mark;
    Block(3, 64, 400);
    AE_State_Process(Ctx());
    EXPECT_EQ(tuning.antiFlickerFrequency, 50u);
    EXPECT_EQ(Ctx()->adbFreqApplied, 50u);
    EXPECT_NE(Ctx()->expTable[last].lineCount, 4321u);
}

// The window the AE asks of the ADB block for each mode: rows (whole blocks of 128) whose bins hold
// 100 Hz and 120 Hz apart, and a 50 Hz and a 60 Hz room read through them at any phase of the
// flicker switch the tuning to their own frequency.
TEST_F(AecAdb, WindowsOfTheModesTellTheRoomsApart)
{
    struct Case {
        const char *mode;
        u32 lineTime;
        u16 height;
        u32 hdrMode;
        u32 rows;  // 0: no window holds them apart
        u32 bin100, bin120;
        u32 shutter;  // bin width of the window, 1/16 Hz
    };
    // Where the lines lie (bins): 896 rows x 14.8 us = 13.27 ms put 100 Hz at 1.33 and 120 Hz at
    // 1.59, where the whole 1024 rows put both in bin 2 (1.52, 1.82).
    const Case cases[] = {
        {"imx415 1080p30", IMX415_1080P_LINE_TIME, 1080, AE_HDR_LINEAR, 896, 1, 2, 1205},
        {"imx415 2160p30", IMX415_4K_LINE_TIME, 2160, AE_HDR_LINEAR, 1408, 1, 2, 1145},  // 1.40, 1.68
        {"imx415 1080p30 DOL2", IMX415_1080P_LINE_TIME, 1080, AE_HDR_DOL2, 768, 2, 3, 703},  // rows of two lines
        {"imx415 1080p30 DOL3", IMX415_1080P_LINE_TIME, 1080, AE_HDR_DOL3, 896, 4, 5, 402},
        {"dummy 1080p30", DUMMY_LINE_TIME_30, 1080, AE_HDR_LINEAR, 768, 2, 3, 703},   // 2.28, 2.73
        {"dummy 2160p7.5", DUMMY_LINE_TIME_7_5, 2160, AE_HDR_LINEAR, 768, 9, 11, 176},
        {"dummy 3060p5", DUMMY_LINE_TIME_5, 3060, AE_HDR_LINEAR, 1408, 25, 30, 64},
        {"dummy 720p30", DUMMY_LINE_TIME_30, 720, AE_HDR_LINEAR, 0, 2, 2, 844},  // 640 rows: 1.90, 2.28
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        Clear_Log();
        init.lineTime = c.lineTime;
        input.sensorHeight = c.height;
        tuning.antiFlickerFrequency = 55;
        Make(c.hdrMode);
        EXPECT_EQ(Ctx()->adbBinsAmbiguous, c.rows == 0 ? 1u : 0u);
        EXPECT_EQ(Ctx()->adbWindowRows, c.rows != 0 ? c.rows : (c.height & 0x1F80u));
        EXPECT_EQ(Ctx()->statsCtrl.adbRowBlocks, c.rows / 128);
        EXPECT_EQ(Ctx()->adbBin100, c.bin100);
        EXPECT_EQ(Ctx()->adbBin120, c.bin120);
        EXPECT_EQ(Ctx()->adbLineShutterTime, c.shutter);
        EXPECT_EQ(Log_Text().find("cannot tell") == std::string::npos, c.rows != 0) << Log_Text();
        const u32 rowTime = c.lineTime * (c.hdrMode == AE_HDR_DOL2 ? 2 : c.hdrMode == AE_HDR_DOL3 ? 3 : 1);
        const u32 rows = c.rows != 0 ? c.rows : c.height & 0x1F80u;
        for (double phase = 0; phase < 2 * k_pi; phase += k_pi / 6) {
            for (const u32 mains : {50u, 60u}) {
                tuning.antiFlickerFrequency = 55;
                Ctx()->adbDetectMode = 0;
                Ctx()->adbHoldCnt = 0;
                Rolling_Block(rows, rowTime, 2.0 * mains, phase);
                Step(1);
                EXPECT_EQ(tuning.antiFlickerFrequency, c.rows != 0 ? mains : 55u) << mains << " Hz, phase " << phase;
            }
        }
        AEC_Deinit(handle);
        handle = nullptr;
    }
}

// No window tells the two apart: one warning naming them and the tuned frequency, detection runs
// but keeps the tuning, and the line shows the frequency in use.
TEST_F(AecAdb, AmbiguousWindowWarnsOnceAndKeepsTheTunedFrequency)
{
    init.lineTime = DUMMY_LINE_TIME_30;
    input.sensorHeight = 720;
    tuning.antiFlickerFrequency = 60;
    Make();
    const std::string warn =
        "CID:0, anti-banding cannot tell 100 Hz from 120 Hz flicker (50 Hz from 60 Hz mains): no window of 720 rows "
        "at 29629 ns a row holds them in different bins; keeping the tuned 60 Hz";
    std::string text = Log_Text();
    ASSERT_NE(text.find(warn), std::string::npos) << text;
    // The sensor limits again (the same mode): no second warning.
    const sensor_exp_params_t limits = Imx415_Limits();
    ASSERT_EQ(AEC_Set_Sensor_Parameters(handle, &limits), RET_OK);
    text = Log_Text();
    EXPECT_EQ(text.find(warn, text.find(warn) + 1), std::string::npos);
    Ctx()->adbDetectMode = 0;
    Ctx()->adbHoldCnt = 0;
    Rolling_Block(640, DUMMY_LINE_TIME_30, 100.0, 0);  // a 50 Hz room, 1.90 bins: bin 2
    Step(1);
    EXPECT_EQ(tuning.antiFlickerFrequency, 60u);
    EXPECT_EQ(Ctx()->adbHoldCnt, 0u);
    EXPECT_NE(Log_Text().find("bandFlag:1, bandFreq:120, peakLoc:  2"), std::string::npos) << Log_Text();
    EXPECT_EQ(Log_Text().find("bandFreq:125"), std::string::npos);
}
