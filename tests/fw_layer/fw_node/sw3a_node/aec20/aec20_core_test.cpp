// The AE context's creation, the take-over of the tuning block, the lux rows, the sensor limits
// and the bad-input paths of the entry points.
#include <cmath>

#include "aec20_test_support.h"

namespace {

using namespace aec_test;

// The tests in this group build the init record by hand and pass a local handle, so a test that
// gets a context back must also pass it to AEC_Deinit itself.
class AecInit : public AeLog {};

// A record whose start values are zero still yields a working context. The exposure index is held
// with 12 fraction bits, so the default index 200 reads 200 x 4096 = 819200. One index step is 175
// / 4096 EV, and 4096 x 2^(175 / 4096) is about 4219, which is why expIndexStep and luxIndexDiv
// belong together and must change together.
TEST_F(AecInit, ZeroStartValuesTakeTheDefaults)
{
    ae_input_t input{};
    input.imgWidth = 1280;
    input.imgHeight = 720;
    input.sensorWidth = 1920;
    input.sensorHeight = 1080;
    ae_init_params_t init{};
    init.camId = 2;
    init.hdrMode = AE_HDR_STITCH3;
    init.fps100 = 0x12345;  // only the low 16 bits are kept
    init.pAeInput = &input;
    void *h = nullptr;
    ASSERT_EQ(AEC_Init(&h, &init), RET_OK);
    const auto *ctx = static_cast<ae_context_t *>(h);
    EXPECT_EQ(ctx->luxIndex, 200u);
    EXPECT_EQ(ctx->expIndex, 819200);
    EXPECT_EQ(ctx->expIndexNext, 819200u);
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(ctx->hdrRatio[i], 16384u);
        EXPECT_EQ(ctx->hdrRatioStart[i], 16384u);
        EXPECT_EQ(ctx->boundHdrRatio[i], 16384u);
    }
    EXPECT_EQ(ctx->expIndexStep, 4219u);
    EXPECT_EQ(ctx->luxIndexDiv, 175u);
    EXPECT_EQ(ctx->lux1Exposure, 1024u);
    EXPECT_EQ(ctx->luxIndexMethod, 1);
    EXPECT_EQ(ctx->statsCtrl.aepLevel, 4095);
    // The skip count depends on the stitch mode: 2 for the three-exposure mode here, 1 for STITCH2
    // in the next test.
    EXPECT_EQ(ctx->stitchSkipFrames, 2);
    EXPECT_EQ(ctx->targetCalcFrames, 1);
    EXPECT_EQ(ctx->hdrExpBase, 1u);
    EXPECT_EQ(ctx->sensorFps, 0x2345);
    EXPECT_EQ(ctx->weightRoi.w, 1);
    EXPECT_EQ(ctx->weightRoi.h, 1);
    EXPECT_EQ(ctx->imgWidth, 1280);
    EXPECT_EQ(ctx->sensorHeight, 1080);
    EXPECT_EQ(ctx->lmRatioMaxApplied, 4u);
    EXPECT_NE(Log_Text().find("CID:2, aec init Done"), std::string::npos);
    EXPECT_NE(Log_Text().find("expIndexNext:819200"), std::string::npos);
    EXPECT_EQ(AEC_Deinit(h), RET_OK);
    EXPECT_NE(Log_Text().find("Free memory successful!"), std::string::npos);
}

// Non-zero start values replace the defaults one by one. Here hdrRatio[0] stays zero and falls
// back to 16384 while hdrRatio[1] keeps its 8192. The record's pAeInput is left null, and creation
// must still succeed.
TEST_F(AecInit, StartValuesOfTheRecordAreTaken)
{
    ae_init_params_t init{};
    init.hdrMode = AE_HDR_STITCH2;
    init.luxIndex = 37;
    // The value is the raw index with its 12 fraction bits, so 5000 stands for about 1.22 table
    // steps and is taken over unscaled.
    init.expIndex = 5000;
    init.hdrRatio[1] = 8192;
    void *h = nullptr;
    ASSERT_EQ(AEC_Init(&h, &init), RET_OK);
    const auto *ctx = static_cast<ae_context_t *>(h);
    EXPECT_EQ(ctx->luxIndex, 37u);
    EXPECT_EQ(ctx->expIndexNext, 5000u);
    EXPECT_EQ(ctx->hdrRatio[0], 16384u);
    EXPECT_EQ(ctx->hdrRatio[1], 8192u);
    EXPECT_EQ(ctx->hdrRatioStart[1], 8192u);
    EXPECT_EQ(ctx->stitchSkipFrames, 1);
    AEC_Deinit(h);
}

// A null handle gives RET_BAD_VALUE at these entry points, whatever the other arguments are. That
// differs from a live handle with a null block: AEC_Set_Parameters then returns RET_OK on its
// defaults, and AEC_Process reports RET_FAILED for a missing frame input.
TEST_F(AecInit, AbsentHandlesAreRefused)
{
    ae_init_params_t init{};
    EXPECT_EQ(AEC_Init(nullptr, &init), RET_BAD_VALUE);
    EXPECT_NE(Log_Text().find("invalid input"), std::string::npos);
    EXPECT_EQ(AEC_Set_Parameters(nullptr, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(AEC_Set_Sensor_Parameters(nullptr, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(AE_Special_API_Handle(nullptr, 0x40101, 0, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(AEC_Deinit(nullptr), RET_BAD_VALUE);
    EXPECT_NE(Log_Text().find("First init Not need free memory!"), std::string::npos);
    ae_input_t in{};
    ae_output_t out{};
    EXPECT_EQ(AEC_Process(nullptr, &in, &out), RET_BAD_VALUE);
    EXPECT_NE(Log_Text().find("invalid input handle:"), std::string::npos);
}

// ---------------------------------------------------------------- take-over

class AecTakeOver : public AeCamera {};

// The ratio is Q12, so 4096 means 1.0 and gives offset 0. A ratio below 1.0 goes through its
// reciprocal and the result is negated, which makes the truncation symmetric: 8192 gives 4096 /
// 175 = 23 and 2048 gives -23. The limited ratio is also written back into the caller's block.
TEST_F(AecTakeOver, SensitivityRatioIsLimitedInTheBlockAndGivesTheIndexOffset)
{
    struct Case {
        u16 ratio;
        u16 stored;
        s32 offset;  // log2(r / 4096) in Q12 over 175, truncated
    };
    const Case cases[] = {
        {40960, 40906, 77},  // log2(40906 / 4096) = 3.3201 -> 13599 / 175
        {100, 410, -77},     // round(2^24 / 410) = 40920 -> log2(40920 / 4096) = 3.3206 -> 13601 / 175
        {4096, 4096, 0},
        {8192, 8192, 23},   // 4096 / 175
        {2048, 2048, -23},  // round(2^24 / 2048) = 8192
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ratio);
        // AEC_Set_Parameters changes this field in the shared block, so the ratio is set again
        // before a new context reads it.
        tuning.sensitivityRatio = c.ratio;
        void *h = nullptr;
        ASSERT_EQ(AEC_Init(&h, &init), RET_OK);
        ASSERT_EQ(AEC_Set_Parameters(h, &tuning), RET_OK);
        EXPECT_EQ(tuning.sensitivityRatio, c.stored);
        EXPECT_EQ(static_cast<ae_context_t *>(h)->sensitivityIndexOffset, c.offset);
        AEC_Deinit(h);
    }
}

TEST_F(AecTakeOver, AntiFlickerFieldsAreLimitedInTheBlockWithAWarningEachTime)
{
    Make();
    struct Case {
        // A pointer to member lets one loop drive different byte fields of the block; the casts
        // and limits under test stay the same for all rows.
        u8 tune_ae_params_t::*field;
        u8 value;
        u8 stored;
        const char *warn;
    };
    const Case cases[] = {
        {&tune_ae_params_t::antiFlickerFrequency, 35, 40, "The para (35) is limited to [40, 70]."},
        {&tune_ae_params_t::antiFlickerFrequency, 80, 70, "The para (80) is limited to [40, 70]."},
        {&tune_ae_params_t::antiFlickerEnable, 3, 1, "The para (3) is limited to [0, 1]."},
        {&tune_ae_params_t::autoFlickerDetect, 9, 1, "The para (9) is limited to [0, 1]."},
        {&tune_ae_params_t::antiFlickerForceMode, 5, 2, "The para (5) is limited to [0, 2]."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.warn);
        // The second pass shows that the warning is not a one-time message. The first pass has
        // already replaced the bad value in the block, so the value has to be written again to
        // trigger the limit.
        for (int pass = 0; pass < 2; pass++) {
            Clear_Log();
            tuning.*c.field = c.value;
            ASSERT_EQ(AEC_Set_Parameters(handle, &tuning), RET_OK);
            EXPECT_EQ(tuning.*c.field, c.stored);
            EXPECT_EQ(Count_Of(Log_Text(), c.warn), 1u);
        }
        // The block goes back to its defaults so that a limited field of this row cannot influence
        // the next one.
        tuning = {};
        AE_Default_Tuning(&tuning);
    }
    tuning.antiFlickerFrequency = 60;
    ASSERT_EQ(AEC_Set_Parameters(handle, &tuning), RET_OK);
    EXPECT_EQ(Ctx()->adbFreqApplied, 60);
}

// These bytes are limited on their way into the context, and the caller's block keeps what it
// held. This is the opposite of the anti-flicker fields, which are corrected in the block with a
// warning. Both ends of the ranges are used, for example 1 becomes 3 for aeConvergeStep and 250
// becomes 200 for aeMaxConvSpeed.
TEST_F(AecTakeOver, ConvergenceBytesBeyondTheirRangesAreLimitedSilently)
{
    // References, not copies: the assignments below fill the tuning block itself, and the check
    // near the end reads the block again through c.
    tune_ae_conv_param_t &c = tuning.aeConvParam;
    tune_ae_conv_speed_param_t &s = tuning.aeConvSpeedParam;
    // Both initialisers are positional, so a change in the field order of either structure
    // silently moves the values to other fields and breaks the expectations below.
    c = {1, 250, 0, 1, 200, 255, 254, 2, 9, 2000};
    s = {60, 0, 200, 190, 7, 8, 9, 0, 101, 0, 200, 0, 255, 0, 0, 0};
    Make();
    const ae_context_t *x = Ctx();
    EXPECT_EQ(x->aeConvergeStep, 3);
    EXPECT_EQ(x->aeMaxConvSpeed, 200);
    EXPECT_EQ(x->aeStableInRange, 1);
    EXPECT_EQ(x->aeStableOutRange, 2);
    EXPECT_EQ(x->aeTriggerEvThr, 188);
    EXPECT_EQ(x->aeChgFrameCnt, 255);
    EXPECT_EQ(x->aeStableOutFrameCnt, 254);
    EXPECT_EQ(x->aeStableOutConvStep, 3);
    EXPECT_EQ(x->aeTriggerLumaIdx, 3);
    EXPECT_EQ(x->aeSaturationThr, 1023);
    EXPECT_EQ(x->stableInRange, 47);
    EXPECT_EQ(x->stableOutRange0, 1);
    EXPECT_EQ(x->stableOutRange1, 188);
    EXPECT_EQ(x->stableOutRange2, 188);
    EXPECT_EQ(x->stableOutDelayFrmNum0, 7);
    EXPECT_EQ(x->stableOutDelayFrmNum2, 9);
    EXPECT_EQ(x->stableUnderSpeed, 1);
    EXPECT_EQ(x->stableOverSpeed, 100);
    EXPECT_EQ(x->brightToTargetSpeed, 1);
    EXPECT_EQ(x->darkToTargetSpeed, 100);
    EXPECT_EQ(x->satToTargetSpeed, 1);
    EXPECT_EQ(x->extDarkToTargetSpeed, 100);
    EXPECT_EQ(x->maxSpeed, 1);
    EXPECT_EQ(c.aeConvergeStep, 1) << "the block itself keeps the value";
    EXPECT_EQ(Log_Text().find("is limited to"), std::string::npos);
}

// The grid has 32 x 32 blocks, with positions 0 to 31. A region at 31 with size 32 is valid field
// by field but runs over the edge, so the size is cut to 32 - 31 = 1. Any non-zero enable value is
// stored as 1.
TEST_F(AecTakeOver, RoiIsTakenThenCutToTheGridByTheRoiStep)
{
    tuning.aeRoi.aeManualRoiEnable = 7;
    tuning.aeRoi.roi = {31, 31, 32, 32};
    Make();
    const ae_roi_t &r = Ctx()->aeRoi;
    EXPECT_EQ(r.enable, 1);
    EXPECT_EQ(r.x, 31);
    EXPECT_EQ(r.y, 31);
    EXPECT_EQ(r.w, 1);
    EXPECT_EQ(r.h, 1);
    // Linear with the combined histograms: the ROI becomes a mesh of its one block.
    u32 sum = 0;
    for (u32 w : Ctx()->statsCtrl.weightMesh) sum += w;
    EXPECT_EQ(sum, 1u);
    // The mesh is stored row by row, so block (31, 31) is element 31 x 32 + 31 = 1023, the last
    // one. Together with the sum of 1 this proves that the other weights are zero.
    EXPECT_EQ(Ctx()->statsCtrl.weightMesh[31 * 32 + 31], 1u);
    EXPECT_EQ(Ctx()->yuvRoi.w, 32) << "the copies are taken before the cut";

    AEC_Deinit(handle);
    handle = nullptr;
    // Here the fields themselves are out of range. The positions 40 and 50 are limited to 31, the
    // zero width is raised to 1, and the height 99 also ends as 1 because only one row is left
    // below position 31.
    tuning.aeRoi.roi = {40, 50, 0, 99};
    Make();
    EXPECT_EQ(Ctx()->aeRoi.x, 31);
    EXPECT_EQ(Ctx()->aeRoi.y, 31);
    EXPECT_EQ(Ctx()->aeRoi.w, 1);
    EXPECT_EQ(Ctx()->aeRoi.h, 1);
}

// In linear mode a request for 1 or 2 is not refused outright but replaced by 5. The selections 5
// and 6 also switch yuvRoiSel on, while 0 leaves it off.
TEST_F(AecTakeOver, LinearStatisticsSelection)
{
    struct Case {
        u8 sel;
        u8 taken;
        u8 yuvRoiSel;
        const char *log;
    };
    const Case cases[] = {
        {2, 5, 1, "CID:0, Linear Mode not support AEP 1/2/3!"},
        {1, 5, 1, "CID:0, Linear Mode not support AEP 1/2/3!"},
        {6, 6, 1, "CID:0, Linear Change Stats index as 6!"},
        {0, 0, 0, nullptr},  // already the selection: nothing said
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sel);
        Clear_Log();
        tuning.aeStatsSel = c.sel;
        void *h = nullptr;
        // A fresh context per case starts from selection 0 again. Without it, the last case would
        // be a change from 6 to 0 and not the request for the selection already held.
        ASSERT_EQ(AEC_Init(&h, &init), RET_OK);
        ASSERT_EQ(AEC_Set_Parameters(h, &tuning), RET_OK);
        EXPECT_EQ(static_cast<ae_context_t *>(h)->aeStatsSel, c.taken);
        EXPECT_EQ(static_cast<ae_context_t *>(h)->yuvRoiSel, c.yuvRoiSel);
        if (c.log != nullptr) {
            EXPECT_EQ(Count_Of(Log_Text(), c.log), 1u);
        }
        AEC_Deinit(h);
    }
}

// A direct switch request in an HDR mode changes nothing and leaves a log line. There the
// selection follows the base exposure, so a free choice would let the statistics and the base
// drift apart.
TEST_F(AecTakeOver, StatisticsSelectionIsRefusedInHdrModes)
{
    Make(AE_HDR_DOL2);
    const u8 before = Ctx()->aeStatsSel;
    AE_Stats_Sel_Switch(Ctx(), 5);
    EXPECT_EQ(Ctx()->aeStatsSel, before);
    EXPECT_NE(Log_Text().find("CID:0,HDR Mode Not Support change stats index!"), std::string::npos);
}

// The base index names the exposure that drives convergence. With two exposures the long base is 0
// and the short base is 1; the three- and four-exposure modes with the long base use 2. Highlight
// suppression overrides a request for the long base, as the first row shows with baseSel 1 ending
// in hdrExpBase 0. The convergence mode equals the number of exposures.
TEST_F(AecTakeOver, HdrModesChooseTheBaseExposure)
{
    struct Case {
        u32 mode;
        u8 highlight;
        u8 baseSel;
        u32 hdrExpBase;
        u32 baseIdx;
        u8 convMode;
        u32 deltaLow0;
    };
    const Case cases[] = {
        {AE_HDR_DOL2, 1, 1, 0, 1, 2, 10},     // highlight suppression: short base
        {AE_HDR_DOL2, 0, 1, 1, 0, 2, 10},     // long base
        {AE_HDR_STITCH2, 0, 0, 0, 1, 2, 10},  // short base asked for
        {AE_HDR_DOL3, 0, 1, 1, 2, 3, 30},
        {AE_HDR_STITCH3, 0, 1, 1, 2, 3, 30},
        {AE_HDR_DOL4, 0, 1, 1, 2, 4, 30},
        {AE_HDR_LINEAR, 1, 0, 1, 0, 1, 30},  // linear ignores the HDR fields
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " hl " << int(c.highlight));
        tuning.aeHighlightSup = c.highlight;
        tuning.hdrExpBaseSel = c.baseSel;
        tuning.hdrSensorGainIndividual = 5;
        tuning.hdrTriggerSensorGainSel = 9;
        init.hdrMode = c.mode;
        void *h = nullptr;
        ASSERT_EQ(AEC_Init(&h, &init), RET_OK);
        ASSERT_EQ(AEC_Set_Parameters(h, &tuning), RET_OK);
        const auto *x = static_cast<ae_context_t *>(h);
        EXPECT_EQ(x->hdrExpBase, c.hdrExpBase);
        EXPECT_EQ(x->expBaseIdx, c.baseIdx);
        // In the HDR modes the statistics selection must equal the base index. Linear mode takes
        // it from the block's own selection, so it is not compared here.
        if (c.mode != AE_HDR_LINEAR) {
            EXPECT_EQ(x->aeStatsSel, c.baseIdx);
        }
        EXPECT_EQ(x->aeConvMode, c.convMode);
        EXPECT_EQ(x->convSpeedAdj[0].deltaLow, c.deltaLow0);
        // The block asks for 5 and 9. HDR modes limit them to 1 and 3, and linear mode stores 0
        // whatever was asked.
        EXPECT_EQ(x->hdrSensorGainIndividual, c.mode == AE_HDR_LINEAR ? 0 : 1);
        EXPECT_EQ(x->hdrTriggerSensorGainSel, c.mode == AE_HDR_LINEAR ? 0 : 3);
        EXPECT_EQ(x->highlightSupMode, c.highlight);
        AEC_Deinit(h);
    }
}

TEST_F(AecTakeOver, DefaultsOfTheTuningStep)
{
    init.camId = 1;
    Make(AE_HDR_DOL2);
    const ae_context_t *x = Ctx();
    EXPECT_EQ(x->isSlaveCam, 0) << "the block's isSlaveCam replaces the DOL2 default";
    EXPECT_EQ(x->faceAeEnable, 1u);
    EXPECT_EQ(x->smoothWeightSum, 21u);
    EXPECT_EQ(x->smoothWeights[2], 7u);
    EXPECT_EQ(x->faceTargetLow, 80u);
    EXPECT_EQ(x->faceTargetHigh, 120u);
    EXPECT_EQ(x->cropRight, 1919) << "crop ends beyond the image are limited to it";
    EXPECT_EQ(x->cropBottom, 1079);
    EXPECT_EQ(x->lumaComp, 4096u);
}

// A null tuning block is a supported input: the call returns RET_OK and pTuning points to a usable
// built-in block. The entry points are called directly here so that the null really reaches
// AEC_Set_Parameters.
TEST_F(AecTakeOver, NoTuningBlockUsesTheBuiltInDefaults)
{
    init.hdrMode = AE_HDR_LINEAR;
    ASSERT_EQ(AEC_Init(&handle, &init), RET_OK);
    ASSERT_EQ(AEC_Set_Parameters(handle, nullptr), RET_OK);
    EXPECT_NE(Log_Text().find("CID:0, AEC Tuning input params is NULL, use default!!!"), std::string::npos);
    const ae_context_t *x = Ctx();
    ASSERT_NE(x->pTuning, nullptr);
    EXPECT_EQ(x->pTuning->antiFlickerFrequency, 50);
    EXPECT_EQ(x->pTuning->aecExpKneePoint.validSize, 1u);
    EXPECT_EQ(x->aeRoi.x, 1);
    EXPECT_EQ(x->aeRoi.w, 31);
    EXPECT_EQ(x->aeMaxConvSpeed, 33);
    EXPECT_EQ(x->luxConvRow.aeHighLevel, 97000u);
    EXPECT_EQ(x->statsCtrl.weightSum, 1024u) << "the built-in mesh weighs every block 1";
    const sensor_exp_params_t lim = Imx415_Limits();
    ASSERT_EQ(AEC_Set_Sensor_Parameters(handle, &lim), RET_OK);
    // The flicker step is half a mains period, because light pulses twice per period:
    // 1,000,000,000 / (2 x 50) = 10,000,000 ns, and 8,333,333 ns at 60 Hz.
    EXPECT_EQ(x->flickerStepNs, 10000000u);
    // Frames read the tuning in place (anti-flicker, knee table): 100 of them, with the detector
    // on to reach the in-place reads of the per-frame flow as well.
    Ctx()->pTuning->autoFlickerDetect = 1;
    stats.Flat(400, 1000);
    for (u32 f = 1; f <= 100; f++) {
        // The frequency is changed in the block without another AEC_Set_Parameters call. The frame
        // flow has to notice the difference by itself and rebuild the exposure table.
        if (f == 50) Ctx()->pTuning->antiFlickerFrequency = 60;
        ASSERT_EQ(Frame(f), RET_OK);
    }
    EXPECT_EQ(x->flickerStepNs, 8333333u) << "the frequency change rebuilt the table";
    EXPECT_GT(output.expLine[0], 0);
}

// ---------------------------------------------------------------- lux rows

class AecLuxRows : public AeCamera {
protected:
    // aeTarget column of the conv tables: rows at lux 100 and 300, interpolated in between.
    static void Two_Rows(dynamic_table_t<13> &t, s32 at100, s32 at300)
    {
        t.validSize = 2;
        // The copy comes before the edits, so both rows agree in every column but the target.
        // Interpolation then moves aeTarget alone, and the other columns stay at their defaults.
        t.rows[1] = t.rows[0];
        t.rows[0].region = 100;
        t.rows[0].params[0] = at100;
        t.rows[1].region = 300;
        t.rows[1].params[0] = at300;
    }
};

// The rows are recomputed only when the lux index is at least 3 away from the index of the last
// refresh. With the targets 100 at lux 100 and 300 at lux 300, the target equals the lux index, so
// a stale row is easy to see: at 202 and 198 it still reads 200, at 203 it reads 203.
TEST_F(AecLuxRows, RefreshWaitsForThreeLuxSteps)
{
    Two_Rows(tuning.aecLuxConvTab, 100, 300);
    Make();
    ae_context_t *x = Ctx();
    EXPECT_EQ(x->luxConvRow.aeTarget, 200u) << "lux 200 halfway between the rows";
    EXPECT_EQ(x->lastLuxIdx, 200u);
    x->luxIndex = 202;
    AE_Params_Update_By_Lux_Index(x);
    EXPECT_EQ(x->luxConvRow.aeTarget, 200u);
    EXPECT_EQ(x->lastLuxIdx, 200u);
    x->luxIndex = 198;
    AE_Params_Update_By_Lux_Index(x);
    EXPECT_EQ(x->luxConvRow.aeTarget, 200u);
    x->luxIndex = 203;
    AE_Params_Update_By_Lux_Index(x);
    EXPECT_EQ(x->luxConvRow.aeTarget, 203u);
    EXPECT_EQ(x->lastLuxIdx, 203u);
    // The distance counts from the last refresh at 203, not from the start value, so going back to
    // 200 is again a full three steps and refreshes.
    x->luxIndex = 200;
    AE_Params_Update_By_Lux_Index(x);
    EXPECT_EQ(x->luxConvRow.aeTarget, 200u);
}

// The manual switch freezes the rows: at lux 250 the target would be 250 but stays 200. A change
// of highlight suppression breaks the freeze, because the held row comes from the wrong table. The
// new row is 500 + (700 - 500) x (250 - 100) / 200 = 650.
TEST_F(AecLuxRows, ManualSwitchHoldsTheRowsButNotAgainstTheHighlightSwitch)
{
    Two_Rows(tuning.aecLuxConvTab, 100, 300);
    Two_Rows(tuning.aecLuxConvTabHlSup, 500, 700);
    Make();
    ae_context_t *x = Ctx();
    x->manualSetParamsEnable = 1;
    x->luxIndex = 250;
    AE_Params_Update_By_Lux_Index(x);
    EXPECT_EQ(x->luxConvRow.aeTarget, 200u);
    x->highlightSupMode = 1;
    AE_Params_Update_By_Lux_Index(x);
    EXPECT_EQ(x->luxConvRow.aeTarget, 650u);
    EXPECT_EQ(x->prevHighlightSupMode, 1);
    EXPECT_EQ(x->lastLuxIdx, 250u);
}

// Highlight suppression has priority over the exposure base, so both rows with highlight 1 give
// 333. Only without it does the base decide, with 111 for the long and 222 for the short one.
TEST_F(AecLuxRows, TheConvTableFollowsHighlightAndBase)
{
    tuning.aecLuxConvTab.rows[0].params[0] = 111;
    tuning.aecLuxConvTabHdrShortBase.rows[0].params[0] = 222;
    tuning.aecLuxConvTabHlSup.rows[0].params[0] = 333;
    struct Case {
        u8 highlight;
        u32 hdrExpBase;
        u32 target;
    };
    const Case cases[] = {{1, 1, 333}, {1, 0, 333}, {0, 1, 111}, {0, 0, 222}};
    Make(AE_HDR_DOL2);
    ae_context_t *x = Ctx();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.highlight) << "/" << c.hdrExpBase);
        x->highlightSupMode = c.highlight;
        x->hdrExpBase = c.hdrExpBase;
        // Ten steps exceed the three-step threshold, so a refresh is due in every case and the
        // result depends only on the table choice.
        x->luxIndex = x->lastLuxIdx + 10;
        AE_Params_Update_By_Lux_Index(x);
        EXPECT_EQ(x->luxConvRow.aeTarget, c.target);
    }
}

// The limits apply to the interpolated row in the context, with one warning per limited value. The
// levels depend on each other: the high level 40000 lies inside its own range but below the low
// level 50000, so it is raised to 50000 to keep low <= high.
TEST_F(AecLuxRows, RowValuesAreLimitedWithAWarning)
{
    tuning.aecLuxConvTab.rows[0].params[0] = 2000;     // aeTarget
    tuning.aecLuxConvTab.rows[0].params[2] = 50000;    // aeLowLevel
    tuning.aecLuxConvTab.rows[0].params[3] = 40000;    // aeHighLevel below it: raised to it first
    tuning.aecLuxConvTab.rows[0].params[7] = 0;        // aeLmRatioMax
    tuning.faceAecLuxConvTab.rows[0].params[5] = 5;    // faceAeScale
    tuning.aeAdbLuxTab.rows[0].params[0] = 500;        // adbAmplifAmplit
    Make();
    const ae_context_t *x = Ctx();
    EXPECT_EQ(x->luxConvRow.aeTarget, 1023u);
    EXPECT_EQ(x->luxConvRow.aeHighLevel, 50000u);
    EXPECT_EQ(x->luxConvRow.aeLmRatioMax, 1u);
    EXPECT_EQ(x->faceRow.faceAeScale, 10u);
    const std::string log = Log_Text();
    EXPECT_EQ(Count_Of(log, "The para (2000) is limited to [1, 1023]."), 1u);
    EXPECT_EQ(Count_Of(log, "The para (0) is limited to [1, 128]."), 1u);
    EXPECT_EQ(Count_Of(log, "The para (5) is limited to [10, 1000]."), 1u);
    EXPECT_EQ(Count_Of(log, "The para (500) is limited to [1, 127]."), 1u);
    EXPECT_EQ(x->lmRatioMaxApplied, 1u) << "not stable: the ratio maxima follow the row";
}

// While the exposure is stable, the ratio maxima in use are held even though the row changes, so a
// settled picture is not disturbed. The 9 is a marker that no row supplies, which makes an
// overwrite visible.
TEST_F(AecLuxRows, RatioMaximaStayWhileStable)
{
    Make();
    ae_context_t *x = Ctx();
    x->aeStable = 1;
    x->lmRatioMaxApplied = 9;
    x->luxIndex = 500;
    AE_Params_Update_By_Lux_Index(x);
    EXPECT_EQ(x->lmRatioMaxApplied, 9u);
    x->aeStable = 0;
    // The lux index has not moved since the previous call, so no row refresh is due. The ratio
    // maxima must still be taken over here, which means that step may not sit behind the
    // three-step threshold.
    AE_Params_Update_By_Lux_Index(x);
    EXPECT_EQ(x->lmRatioMaxApplied, 32u);
}

// The lux index never moves in this loop, so the line must come from the frame count and not from
// a row refresh. Twelve consecutive frames contain two multiples of six, hence two lines.
TEST_F(AecLuxRows, ConfigLineEverySixthFrameAtLogModeTwo)
{
    Make();
    ae_context_t *x = Ctx();
    x->aeLogEnable = 2;
    x->aeEnable = 1;
    for (u32 f = 1; f <= 12; f++) {
        x->frameNum = f;
        AE_Params_Update_By_Lux_Index(x);
    }
    EXPECT_EQ(Count_Of(Log_Text(), ",LuxIdx: 200,aeTarget:250,"), 2u);
}

// ---------------------------------------------------------------- sensor limits and seed

class AecSensorLimits : public AeCamera {};

// A start index of 0 selects the default 200, but the single knee row builds a table with only
// entry 0, so the index has to be limited to the table's end before it is used. The seed also
// fills the actual values and the history, so the first frame finds a consistent past.
TEST_F(AecSensorLimits, SeedFromTheTableEntryOfTheStartIndex)
{
    init.expIndex = 0;  // index 200
    Make();
    const ae_context_t *x = Ctx();
    // The built-in single knee row: one entry of 33,333,333 ns -> 2250 lines at 14,814 ns.
    EXPECT_EQ(x->expTableMaxIndex, 0);
    EXPECT_EQ(x->expIndexNext, 0u) << "index 200 lies beyond a one-entry table";
    EXPECT_EQ(x->expIndex, 0);
    EXPECT_EQ(x->expNext[0].lineCount, 2250u);
    EXPECT_EQ(x->expNext[0].gain, 4096u);
    EXPECT_EQ(x->expNext[1].lineCount, 100u);
    EXPECT_EQ(x->expNext[2].lineCount, 50u);
    EXPECT_EQ(x->expNext[3].lineCount, 10u);
    EXPECT_EQ(x->actualLineCount[0], 2250);
    EXPECT_EQ(x->actualIspGain, 4096u);
    // (2250 x 60681 + 2048) >> 12 = 33333 us; (100 x 60681 + 2048) >> 12 = 1481 us.
    EXPECT_EQ(x->actualExpTime[0], 33333u);
    EXPECT_EQ(x->actualExpTime[1], 1481u);
    EXPECT_EQ(x->lumaCompGain[3], 4096u);
    EXPECT_EQ(x->expHistory[0][3].lineCount, 2250u);
    EXPECT_EQ(x->statsCtrl.adbHwFrameNum, 4);
    EXPECT_EQ(x->adbDetectFreq, 50);
    // The anti-banding window of 896 rows: p = (896 x 60681) >> 12 = 13274 us, (6637 + 16,000,000) /
    // 13274 = 1205.
    EXPECT_EQ(x->adbLineShutterTime, 1205u);
}

// A first start: the sensor streams on its own start exposure, and the seed takes the table entry
// nearest to it (in EV) for the index and every exposure's history.
TEST_F(AecSensorLimits, StartExposureSeedsTheNearestEntry)
{
    // These knees give a table of more than 300 entries. With the one-entry default table, every
    // start exposure would land on entry 0 and the search would not be exercised.
    Ae_Test_Knees(tuning);
    Make();
    ae_context_t *x = Ctx();
    ASSERT_GT(x->expTableMaxIndex, 300);
    struct seed_case {
        u32 lines, gain;
    } cases[] = {{100, 4096}, {2000, 3 * 4096}, {1, 4096}, {3328, 200 * 4096}};
    for (const seed_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines at " + std::to_string(c.gain));
        ASSERT_EQ(AEC_Seed_Start_Exposure(handle, c.lines, c.gain), RET_OK);
        // The index carries 12 fraction bits, and the shift leaves the table entry. The next check
        // demands a fraction of zero, so the seed sits exactly on an entry and not between two.
        const u32 n = x->expIndexNext >> 12;
        EXPECT_EQ(x->expIndex, static_cast<s32>(n << 12));
        EXPECT_EQ(x->expNext[0].lineCount, x->expTable[n].lineCount);
        EXPECT_EQ(x->expNext[0].gain, x->expTable[n].gain);
        // Exposure is compared as lines x gain, because the table may split the same brightness
        // differently. The start of 2000 lines at 3 x 4096 can match an entry with more lines and
        // less gain.
        const double want = static_cast<double>(c.lines) * c.gain;
        const double ev = std::log2(static_cast<double>(x->expTable[n].lineCount) * x->expTable[n].gain / want);
        // Within half a table step, or at an end of the table when the start lies beyond it.
        if (n != 0 && n != x->expTableMaxIndex) {
            // Neighbouring entries lie 175 / 4096 = 0.0427 EV apart, so the nearest one is at most
            // 0.0214 EV away. The extra 0.01 is tolerance on top of that.
            EXPECT_LE(std::fabs(ev), 175.0 / 4096.0 / 2 + 0.01);
        }
        for (const ae_exp_t &h : x->expHistory[0]) {
            EXPECT_EQ(h.lineCount, x->expNext[0].lineCount);
            EXPECT_EQ(h.gain, x->expNext[0].gain);
        }
        EXPECT_EQ(x->actualLineCount[0], x->expNext[0].lineCount);
    }
    // This relies on the last row of the cases being the one beyond the table, 3328 lines at 200
    // times unit gain. A row added after it would break the check.
    EXPECT_EQ(x->expIndexNext >> 12, x->expTableMaxIndex);  // beyond the table: its last entry
    EXPECT_EQ(AEC_Seed_Start_Exposure(handle, 0, 4096), RET_BAD_VALUE);
    EXPECT_EQ(AEC_Seed_Start_Exposure(nullptr, 100, 4096), RET_BAD_VALUE);
}

// The time is (lines x lineTime + 2048) >> 12. With 100 lines the product is about 2.1 x 10^11,
// far over 32 bits. From 0xFFFFF7FF upwards, adding 2048 would reach or pass the end of the range,
// so the sum saturates at 0xFFFFFFFF, and the shift gives 0xFFFFF.
TEST_F(AecSensorLimits, ExposureTimeSaturatesBeyondThirtyTwoBits)
{
    Make();
    init.lineTime = 0x7FFFFFFF;  // 100 lines x this passes 0xFFFFF7FF
    AEC_Deinit(handle);
    // Make creates a new context in the handle. The line time belongs to the init record, so the
    // changed value takes effect only with this second creation.
    handle = nullptr;
    Make();
    EXPECT_EQ(Ctx()->actualExpTime[1], 0xFFFFFu);
}

TEST_F(AecSensorLimits, ShutterTimeByHdrMode)
{
    struct Case {
        u32 mode;
        u32 shutter;
    };
    // The bin width of each mode's window (rows of two and three lines in DOL2 and DOL3).
    const Case cases[] = {{AE_HDR_LINEAR, 1205}, {AE_HDR_DOL2, 703}, {AE_HDR_DOL3, 402}, {AE_HDR_STITCH2, 1205}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        Make(c.mode);
        EXPECT_EQ(Ctx()->adbLineShutterTime, c.shutter);
        AEC_Deinit(handle);
        handle = nullptr;
    }
    // A sensor height of zero leaves a window without rows and a bin time of 0. The division has
    // to survive that, and the expected 16,000,000 is the numerator divided by 1.
    input.sensorHeight = 0;
    Make();
    EXPECT_EQ(Ctx()->adbLineShutterTime, 16000000u);
}

// The null limits are reported with RET_BAD_VALUE, yet the context must remain usable: the line
// limits take defaults and the table and seed are built. A caller that ignores the return value
// can therefore still run frames.
TEST_F(AecSensorLimits, AbsentLimitsTakeTheDefaultsAndStillBuildTheTable)
{
    tuning.aecExpKneePoint.validSize = 2;
    tuning.aecExpKneePoint.rows[0] = {0, {100000, 4096, 0}};  // 1 ms
    // The first knee value is a rate in hundredths per second: 3000 means 1/30 s, or 33,333,333
    // ns. That would be 2250 lines, so the default ceiling of 1349 lines decides where the table
    // ends.
    tuning.aecExpKneePoint.rows[1] = {0, {3000, 4096, 0}};
    Make(AE_HDR_LINEAR, false);
    // Marker values: 77 must be replaced by the default, whereas the 5 must survive, which
    // separates the words that are reset from those that are left alone.
    Ctx()->sensorLimits.maxLineCnt[0] = 77;
    Ctx()->sensorLimits.extWord = 5;
    EXPECT_EQ(AEC_Set_Sensor_Parameters(handle, nullptr), RET_BAD_VALUE);
    EXPECT_NE(Log_Text().find("CID:0, AEC sensor input params is NULL, use default!!!"), std::string::npos);
    const ae_context_t *x = Ctx();
    EXPECT_EQ(x->sensorLimits.minLineCnt, 1u);
    EXPECT_EQ(x->sensorLimits.maxLineCnt[0], 1349u);
    EXPECT_EQ(x->sensorLimits.extWord, 5u) << "the other words stay";
    EXPECT_GT(x->expTableMaxIndex, 0);
    EXPECT_EQ(x->expTable[x->expTableMaxIndex].lineCount, 1349u) << "1349 lines is the ceiling";
    EXPECT_GT(x->expNext[0].lineCount, 0u);
}

TEST_F(AecSensorLimits, LuxNormalisationInMicroseconds)
{
    init.expIndex = 0;
    ASSERT_EQ(AEC_Init(&handle, &init), RET_OK);
    ASSERT_EQ(AEC_Set_Parameters(handle, &tuning), RET_OK);
    // The method has to be changed between the two setup calls, because AEC_Set_Sensor_Parameters
    // derives lux1Exposure from it. Method 0 takes the line time of 60681 in Q12 microseconds down
    // to Q10 with rounding: (60681 + 2) / 4 = 15170. Under the default method 1 the value is 1024.
    Ctx()->luxIndexMethod = 0;
    const sensor_exp_params_t lim = Imx415_Limits();
    ASSERT_EQ(AEC_Set_Sensor_Parameters(handle, &lim), RET_OK);
    EXPECT_EQ(Ctx()->lux1Exposure, (60681u + 2) / 4);
}

// ---------------------------------------------------------------- bad input of a frame

TEST_F(AecSensorLimits, FrameWithoutInputOrStatisticsIsRefused)
{
    Make();
    EXPECT_EQ(AEC_Process(handle, nullptr, &output), RET_FAILED);
    input.pStats = nullptr;
    EXPECT_EQ(AEC_Process(handle, &input, &output), RET_FAILED);
    EXPECT_EQ(Count_Of(Log_Text(), "Err, Invalid pAECtl params"), 2u);
    // The statistics are restored so that the missing output is the only fault of the last call.
    // The log count was taken before it and covers only the two input faults.
    input.pStats = stats.buf.data();
    EXPECT_EQ(AEC_Process(handle, &input, nullptr), RET_FAILED);
}

// A zero in the frame's actual values means "not known", not a real zero. The frame is still
// processed with RET_OK, and the values from frame 1 (1200 lines, gain 16384) stay in use.
TEST_F(AecSensorLimits, ZeroInputsKeepTheValuesHeldAndAreReported)
{
    Make();
    ASSERT_EQ(Frame(1, 1200, 16384), RET_OK);
    input.actualIspGain = 0;
    input.actualLineCount[0] = 0;
    input.actualSensorGain[0] = 0;
    input.actualExpTime[0] = 0;
    input.blc = 0;
    input.frameNum = 2;
    ASSERT_EQ(AEC_Process(handle, &input, &output), RET_OK);
    const ae_context_t *x = Ctx();
    EXPECT_EQ(x->actualIspGain, 4096u);
    EXPECT_EQ(x->actualLineCount[0], 1200);
    EXPECT_EQ(x->actualSensorGain[0], 16384u);
    EXPECT_NE(Log_Text().find("Some Input is invalid!"), std::string::npos);
}

// The gain stretches the range left above the black level back to full scale, in Q12: 4,190,208 is
// 1023 x 4096. For 64 it is 4,190,208 / 959 = 4369.35, so 4369. At 1023 the divisor would be 0 and
// above it negative, so both cases take a divisor of 1.
TEST_F(AecSensorLimits, BlackLevelGivesTheNormalisationGain)
{
    Make();
    struct Case {
        u16 blc;
        u32 gain;
    };
    // round(4,190,208 / (1023 - blc)); a level of 1023 or more gives 4,190,208.
    const Case cases[] = {{64, 4369}, {1, 4100}, {1000, 182183}, {1023, 4190208}, {4000, 4190208}};
    for (const Case &c : cases) {
        input.blc = c.blc;
        input.pStats = stats.buf.data();
        ASSERT_EQ(AEC_Process(handle, &input, &output), RET_OK);
        EXPECT_EQ(Ctx()->blcGain, c.gain) << c.blc;
    }
}

// The ROI is kept in grid blocks and its register in pixels, so a new image size requires a new
// conversion although the tuning is unchanged. One block spans 2 x bw by 2 x bh = 40 x 22 pixels
// here. The ROI {2, 3, 4, 5} therefore becomes x 80, y 66, width 160 and height 110.
TEST_F(AecSensorLimits, ImageSizeChangeRedoesTheRoi)
{
    tuning.aeRoi.aeManualRoiEnable = 1;
    tuning.aeRoi.roi = {2, 3, 4, 5};
    Make(AE_HDR_DOL2);
    Ctx()->yuvRoiSel = 1;
    input.imgWidth = 1280;
    input.imgHeight = 720;
    ASSERT_EQ(Frame(1), RET_OK);
    // bw = 20, bh = 11.
    const ae_stats_roi_t &r = Ctx()->statsCtrl.yuvRoiReg;
    EXPECT_EQ(r.enable, 1);
    EXPECT_EQ(r.x, 80);
    EXPECT_EQ(r.y, 66);
    EXPECT_EQ(r.w, 160);
    EXPECT_EQ(r.h, 110);
}

}  // namespace

// ---------------------------------------------------------------- HDR exposure base and lines

namespace {

using namespace aec_test;

class AecHdrBase : public AeCamera {
protected:
    void SetUp() override
    {
        // The base fixture prepares the tuning block first; the knee rows replaced below would
        // otherwise be overwritten. They have to be in place before Make hands the block over.
        AeCamera::SetUp();
        // 1 ms to 1/30 s by time: the table ends at the mode's line ceiling.
        auto &k = tuning.aecExpKneePoint;
        k.validSize = 2;
        k.rows[0] = {0, {100000, 4096, 0}};
        k.rows[1] = {0, {3000, 4096, 0}};
    }
    // Sets the line ceilings of the three exposures and rebuilds the table from them. It needs a
    // live handle, so it follows Make. A failed ASSERT in here ends only this helper and not the
    // calling test, which would carry on with the old table.
    void Limits(u32 l0, u32 l1, u32 l2)
    {
        sensor_exp_params_t lim = Imx415_Limits();
        lim.maxLineCnt[0] = l0;
        lim.maxLineCnt[1] = l1;
        lim.maxLineCnt[2] = l2;
        ASSERT_EQ(AEC_Set_Sensor_Parameters(handle, &lim), RET_OK);
    }
};

// The last table entry shows which ceiling won. The long base shares the frame with the other
// exposure, so 2250 - 1 - 300 = 1949 lines remain. A short base is bounded by its own exposure's
// limit instead, which is 300 with two exposures.
TEST_F(AecHdrBase, LineCeilingByModeAndBase)
{
    struct Case {
        u32 mode;
        u8 baseSel;
        u32 lastLines;
    };
    // 33,333,333 ns is 2250 lines of 14,814 ns; less the margin 1 and the other exposures' lines.
    const Case cases[] = {
        {AE_HDR_LINEAR, 1, 2249},   // 3000 lines allowed
        {AE_HDR_DOL2, 1, 1949},     // long base: 2249 - 300
        {AE_HDR_DOL2, 0, 300},      // short base: the middle exposure's 300 lines
        {AE_HDR_STITCH2, 1, 1949},
        {AE_HDR_DOL3, 1, 100},      // the short exposure's 100 lines (histogram-reference mode)
        {AE_HDR_DOL4, 1, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " base " << int(c.baseSel));
        tuning.hdrExpBaseSel = c.baseSel;
        // The second argument leaves the sensor limits out of Make, so that the call to Limits is
        // the one that supplies them for this context.
        Make(c.mode, false);
        Limits(3000, 300, 100);
        const ae_context_t *x = Ctx();
        EXPECT_EQ(x->expTable[x->expTableMaxIndex].lineCount, c.lastLines);
        AEC_Deinit(handle);
        handle = nullptr;
    }
}

// Changing the base takes two calls here. The first finds highlight suppression active, switches
// it off and moves the base index and statistics to exposure 0, but leaves the applied base and
// the table untouched. The second finds the conflict gone and carries the change out.
TEST_F(AecHdrBase, LongBaseWithHighlightSuppressionIsRefusedOnce)
{
    tuning.aeHighlightSup = 1;
    Make(AE_HDR_DOL2, false);
    Limits(3000, 300, 100);
    ae_context_t *x = Ctx();
    ASSERT_EQ(x->hdrExpBase, 0u);
    ASSERT_EQ(x->hdrExpBaseApplied, 0u);
    ASSERT_EQ(x->expBaseIdx, 1u);
    // hdrExpBase is the request and hdrExpBaseApplied the state in force. AE_Exp_Base_Change works
    // on the difference between the two, so writing the request alone changes nothing yet.
    x->hdrExpBase = 1;
    AE_Exp_Base_Change(x);
    EXPECT_NE(Log_Text().find("CID:0, DOL2 Long base not support highlightSupMode"), std::string::npos);
    EXPECT_EQ(x->highlightSupMode, 0);
    EXPECT_EQ(x->expBaseIdx, 0u);
    EXPECT_EQ(x->aeStatsSel, 0);
    EXPECT_EQ(x->hdrExpBaseApplied, 0u) << "applied by a later call";
    EXPECT_EQ(x->expTable[x->expTableMaxIndex].lineCount, 300u);
    // The later call applies it: histories, compensation and the table of the long base.
    x->expNext[0] = {0, 1200, 5000};
    x->expNext[1] = {0, 150, 6000};
    // A luma compensation computed for the old base is meaningless for the new one, so it must
    // return to 4096, which is 1.0 in Q12. The armed trigger below is cleared for the same reason.
    x->lumaCompGain[1] = 1234;
    x->trigArmed[0] = 1;
    AE_Exp_Base_Change(x);
    EXPECT_EQ(x->hdrExpBaseApplied, 1u);
    EXPECT_EQ(x->trigArmed[0], 0);
    EXPECT_EQ(x->expNext[0].gain, 5000u) << "the gain of the base exposure (0)";
    EXPECT_EQ(x->actualLineCount[1], 150);
    EXPECT_EQ(x->actualSensorGain[1], 6000u);
    EXPECT_EQ(x->expHistory[1][0].lineCount, 150u);
    EXPECT_EQ(x->expHistory[0][3].gain, 5000u);
    EXPECT_EQ(x->lumaCompGain[1], 4096u);
    EXPECT_EQ(x->expTable[x->expTableMaxIndex].lineCount, 1949u);
    EXPECT_NE(Log_Text().find("CID:0, HDR exposure base change to 1 done."), std::string::npos);
    // Nothing to do once applied.
    Clear_Log();
    AE_Exp_Base_Change(x);
    EXPECT_EQ(Log_Text().find("exposure base change"), std::string::npos);
}

// With three exposures the short base is not available at all. Unlike the two-exposure conflict,
// the request itself is put back to 1, so later calls see no difference and do not try again.
TEST_F(AecHdrBase, ShortBaseIsRefusedInThreeExposureModes)
{
    Make(AE_HDR_DOL3, false);
    Limits(3000, 300, 100);
    ae_context_t *x = Ctx();
    x->highlightSupMode = 1;
    x->hdrExpBase = 0;
    AE_Exp_Base_Change(x);
    EXPECT_NE(Log_Text().find("CID:0, DOL3 not support highlightSupMode"), std::string::npos);
    EXPECT_EQ(x->highlightSupMode, 0);
    EXPECT_EQ(x->hdrExpBase, 1u);
    EXPECT_EQ(x->hdrExpBaseApplied, 1u);
}

// Without highlight suppression the short base is applied in a single call. The base index moves
// to 1, and expNext[0] takes over the gain 7000 of that exposure, so the new base continues from
// the gain it had. The table is rebuilt with the 300-line ceiling of exposure 1.
TEST_F(AecHdrBase, ShortBaseInTwoExposureModes)
{
    Make(AE_HDR_STITCH2, false);
    Limits(3000, 300, 100);
    ae_context_t *x = Ctx();
    x->expNext[1] = {0, 200, 7000};
    x->hdrExpBase = 0;
    AE_Exp_Base_Change(x);
    EXPECT_EQ(x->expBaseIdx, 1u);
    EXPECT_EQ(x->aeStatsSel, 1);
    EXPECT_EQ(x->hdrExpBaseApplied, 0u);
    EXPECT_EQ(x->expNext[0].gain, 7000u) << "the gain of the base exposure (1)";
    EXPECT_EQ(x->expTable[x->expTableMaxIndex].lineCount, 300u);
}

// ---------------------------------------------------------------- runtime parameter events

class AecEvents : public AeCamera {
protected:
    // The third argument is the direction: 0 writes the value into the context, and 1 in the
    // helper below reads it back through the same pointer.
    s32 Write(u32 id, u32 *v) { return AE_Special_API_Handle(handle, id, 0, v); }
    s32 Read(u32 id, u32 *v) { return AE_Special_API_Handle(handle, id, 1, v); }
};

// A write limits the switch to 0..2, returns the stored value through the pointer and derives
// avgYLogEnable as 1 for any non-zero switch. It also clears aeStable and the high-cut hold of the
// base exposure. DOL3 is included because its base index 2 reveals code that always clears index
// 0.
TEST_F(AecEvents, LogSwitchIsLimitedWrittenBackAndRestartsTheConvergenceJudgement)
{
    struct Case {
        u32 mode;
        u32 base;  // the exposure whose high-cut hold the write drops
    };
    for (const Case m : {Case{AE_HDR_LINEAR, 0}, Case{AE_HDR_DOL3, 2}}) {
        if (handle != nullptr) AEC_Deinit(handle);
        handle = nullptr;
        Make(m.mode);
        ae_context_t *x = Ctx();
        ASSERT_EQ(x->expBaseIdx, m.base);
        struct Write_Case {
            u32 value, stored;
            u8 avgY;
        };
        // 0xFFFFFFFF must end as 2, which fails if the value is treated as signed and limited to
        // 0. The zeros follow a 2 each time, so switching off is checked as a real change.
        const Write_Case writes[] = {{2, 2, 1}, {0, 0, 0}, {1, 1, 1}, {3, 2, 1}, {0xFFFFFFFFu, 2, 1}, {0, 0, 0}};
        for (const Write_Case &w : writes) {
            SCOPED_TRACE(testing::Message() << "mode " << m.mode << " value " << w.value);
            x->aeStable = 1;
            for (u8 &h : x->highCutStable) h = 1;
            // The flag is preset to the opposite of the expected result, so a write that forgets
            // to update it cannot pass by chance.
            x->avgYLogEnable = w.avgY ? 0 : 1;
            u32 v = w.value;
            ASSERT_EQ(Write(AE_API_LOG_ENABLE, &v), RET_OK);
            EXPECT_EQ(v, w.stored) << "the value taken comes back";
            EXPECT_EQ(x->aeLogEnable, w.stored);
            EXPECT_EQ(x->avgYLogEnable, w.avgY);
            EXPECT_EQ(x->aeStable, 0);
            for (u32 e = 0; e < SW3A_EXP_NUM; e++) EXPECT_EQ(x->highCutStable[e], e == m.base ? 0 : 1) << e;
            // A read returns the switch and changes nothing.
            x->aeStable = 1;
            x->highCutStable[m.base] = 1;
            // The 77 is outside the switch's range, so the comparison proves that the read really
            // filled the variable.
            u32 r = 77;
            ASSERT_EQ(Read(AE_API_LOG_ENABLE, &r), RET_OK);
            EXPECT_EQ(r, w.stored);
            EXPECT_EQ(x->aeStable, 1);
            EXPECT_EQ(x->highCutStable[m.base], 1);
            EXPECT_EQ(x->aeLogEnable, w.stored);
        }
    }
    EXPECT_EQ(Log_Text().find("Not Support"), std::string::npos);
}

// Level 2 prints the convergence line for every frame and level 1 only twice in twenty frames,
// which fits one line per ten. Any run of twenty consecutive frames holds two such frames, so the
// frame number at which a case begins does not matter.
TEST_F(AecEvents, LogSwitchGatesTheConvergenceLine)
{
    Ae_Test_Knees(tuning);
    Make();
    stats.Flat(400, 1000);
    struct Case {
        u32 value;
        size_t lines;  // convergence lines in frames 1..20
    };
    const Case cases[] = {{2, 20}, {1, 2}, {0, 0}};
    u32 frame = 0;
    // The warm-up frame does not converge.
    for (; frame < 2; frame++) ASSERT_EQ(Frame(frame + 1), RET_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        u32 v = c.value;
        ASSERT_EQ(Write(AE_API_LOG_ENABLE, &v), RET_OK);
        Clear_Log();
        // The frame number runs on across the cases and is not reset, so the context sees one
        // unbroken sequence while the switch changes.
        for (u32 f = 1; f <= 20; f++) ASSERT_EQ(Frame(++frame), RET_OK);
        EXPECT_EQ(Count_Of(Log_Text(), ",TagetFinal:"), c.lines);
        EXPECT_EQ(output.aeLogEnable, c.value) << "the output reports the switch";
    }
}

// A refused call must have no side effects: the caller's value stays as it was, and aeStable
// remains 1, whereas an accepted write of the log switch would clear it. The id 262402 in the
// message is the decimal form of 0x40102.
TEST_F(AecEvents, BadInputAndUnservedIdsAreRefused)
{
    u32 v = 1;
    EXPECT_EQ(AE_Special_API_Handle(nullptr, AE_API_LOG_ENABLE, 0, &v), RET_BAD_VALUE);
    EXPECT_EQ(v, 1u);
    Make();
    ae_context_t *x = Ctx();
    x->aeStable = 1;
    EXPECT_EQ(AE_Special_API_Handle(handle, AE_API_LOG_ENABLE, 0, nullptr), RET_BAD_VALUE);
    EXPECT_NE(Log_Text().find("CID:0, API:apiIndex 262402 has no value"), std::string::npos);
    EXPECT_EQ(x->aeStable, 1);
    // Ids without a handler: refused with the warning, nothing written either way.
    for (u32 id : {0x40100u, 0x40104u, 0x40135u, 0x4019au}) {
        SCOPED_TRACE(id);
        Clear_Log();
        for (u32 dirt : {0u, 1u}) {
            // The marker is set again for both directions, since a handler that wrongly served the
            // read would overwrite it.
            v = 9;
            EXPECT_EQ(AE_Special_API_Handle(handle, id, dirt, &v), RET_BAD_VALUE);
            EXPECT_EQ(v, 9u);
        }
        EXPECT_EQ(Count_Of(Log_Text(), "CID:0, API:apiIndex " + std::to_string(id) + " Not Support"), 2u);
        EXPECT_EQ(x->aeStable, 1);
        EXPECT_EQ(x->aeLogEnable, 0);
    }
}

}  // namespace
