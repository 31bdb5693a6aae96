// AE metering (weight mesh, ROI registers, luma summary), the order of the per-frame steps and
// the output mapping.
#include "aec20_test_support.h"

namespace {

using namespace aec_test;

// ---------------------------------------------------------------- weight mesh and ROI

class AecMetering : public AeCamera {};

// Cell (7, 7) of the 15 x 15 table is the centre. 14 cells of two blocks cover only 28 of the 32
// blocks per side, so the middle cell is stretched to four. That is why its weight lands on rows
// and columns 14 to 17, 16 blocks in all.
TEST_F(AecMetering, CentreWeightCoversTheSixteenMiddleBlocks)
{
    for (u32 &w : tuning.aeWeightTab.tab[0]) w = 1;
    tuning.aeWeightTab.tab[0][7 * 15 + 7] = 15;
    tuning.aeStatsSel = 0;  // keep the table mesh (no ROI mesh)
    Make();
    const ae_stats_ctrl_t &s = Ctx()->statsCtrl;
    for (u32 r = 0; r < 32; r++) {
        for (u32 c = 0; c < 32; c++) {
            const bool mid = r >= 14 && r <= 17 && c >= 14 && c <= 17;
            ASSERT_EQ(s.weightMesh[r * 32 + c], mid ? 15u : 1u) << r << "," << c;
        }
    }
    // The other 1024 - 16 = 1008 blocks weigh 1 each, and the centre adds 240. The sum has to
    // follow the expanded mesh, not the 225 table cells.
    EXPECT_EQ(s.weightSum, 1248u);  // 1008 + 16 x 15
    for (u8 f : s.meshUpdate) EXPECT_EQ(f, 1);
}

TEST_F(AecMetering, TableCellsCoverTwoByTwoBlocks)
{
    // Cell (i, j) of table 3 holds 100 i + j.
    for (u32 i = 0; i < 15; i++)
        for (u32 j = 0; j < 15; j++) tuning.aeWeightTab.tab[3][i * 15 + j] = 100 * i + j;
    tuning.aeWeightTab.aeWeightTabSel = 3;
    tuning.aeStatsSel = 0;
    Make();
    const u32 *m = Ctx()->statsCtrl.weightMesh;
    struct Case {
        u32 r, c, cell;
    };
    // The cases sit on both sides of the stretched middle cell. Below block 14 the cell is r / 2
    // (13 gives 6), blocks 14 to 17 give 7, and from 18 on it is (r - 2) / 2, so 18 gives 8, 20
    // gives 9 and 31 gives 14. Rows and columns use the same mapping, which (16, 31) and (30, 15)
    // check with the two swapped.
    const Case cases[] = {
        {0, 0, 0},      {1, 1, 0},     {2, 3, 101},    {13, 12, 606}, {14, 0, 700},  {17, 17, 707},
        {18, 18, 808},  {19, 20, 809}, {31, 31, 1414}, {30, 15, 1407}, {16, 31, 714},
    };
    for (const Case &c : cases) EXPECT_EQ(m[c.r * 32 + c.c], c.cell) << c.r << "," << c.c;
    EXPECT_EQ(Ctx()->aeWeightTabSel, 3);
}

TEST_F(AecMetering, RoiMeshIsCutToTheGridAndBuiltOnce)
{
    Make();
    ae_context_t *x = Ctx();
    // The fields are enable, x, y, w, h in blocks. Starting at column 30 with width 8 would pass
    // the 32-column grid, so the width becomes 32 - 30 = 2 and the mesh holds 2 x 4 = 8 ones.
    // Without the cut, a row-major index would run on into the next row.
    ae_roi_t roi{1, 30, 0, 8, 4};
    AE_Set_ROI_By_Weight(x, &roi);
    EXPECT_EQ(roi.w, 2) << "cut in the caller's ROI";
    EXPECT_EQ(x->weightRoi.w, 2);
    u32 ones = 0;
    for (u32 r = 0; r < 32; r++) {
        for (u32 c = 0; c < 32; c++) {
            const u32 w = x->statsCtrl.weightMesh[r * 32 + c];
            const bool in = r < 4 && c >= 30;
            ASSERT_EQ(w, in ? 1u : 0u) << r << "," << c;
            ones += w;
        }
    }
    EXPECT_EQ(ones, 8u);
    EXPECT_EQ(x->statsCtrl.meshUpdate[2], 1);
    EXPECT_EQ(x->statsCtrl.meshUpdate[3], 1);
    EXPECT_NE(Log_Text().find("CID:0, AE ROI update as(30, 0, 2, 4)"), std::string::npos);
    // The same ROI again: only the last two update bytes are cleared.
    x->statsCtrl.meshUpdate[0] = 1;
    // The update bytes and one weight are set to marks, so a rebuild shows up: block (0, 0) lies
    // outside the ROI and would go back from 9 to 0. The second call passes the ROI already cut to
    // width 2, which is what the context stored, so it compares as unchanged.
    x->statsCtrl.meshUpdate[1] = 1;
    x->statsCtrl.weightMesh[0] = 9;
    ae_roi_t again{1, 30, 0, 2, 4};
    AE_Set_ROI_By_Weight(x, &again);
    EXPECT_EQ(x->statsCtrl.meshUpdate[0], 1);
    EXPECT_EQ(x->statsCtrl.meshUpdate[1], 1);
    EXPECT_EQ(x->statsCtrl.meshUpdate[2], 0);
    EXPECT_EQ(x->statsCtrl.meshUpdate[3], 0);
    EXPECT_EQ(x->statsCtrl.weightMesh[0], 9u) << "the mesh is not rebuilt";
    // A disabled ROI is stored but leaves the mesh.
    ae_roi_t off{0, 0, 0, 4, 4};
    // The context takes the new enable flag, but the mark 9 in block (0, 0) survives although this
    // ROI covers that block.
    AE_Set_ROI_By_Weight(x, &off);
    EXPECT_EQ(x->weightRoi.enable, 0);
    EXPECT_EQ(x->statsCtrl.weightMesh[0], 9u);
}

TEST_F(AecMetering, RoiRegistersInPixels)
{
    // The HDR mode decides which path AE_Set_ROI takes. In this mode it writes pixel registers,
    // while in the linear mode it builds the weight mesh (see
    // CombinedHistogramsMeterThroughTheMesh).
    Make(AE_HDR_DOL2);  // a pre-combine histogram: the ROI registers path
    ae_context_t *x = Ctx();
    ASSERT_EQ(x->yuvRoiSel, 0);
    struct Case {
        ae_roi_t roi;
        ae_stats_roi_t reg;
    };
    // 1920 x 1080: bw = 30, bh = 16.
    const Case cases[] = {
        {{0, 5, 5, 5, 5}, {0, 0, 28, 1920, 1024}},    // off: the whole frame, centred
        {{1, 2, 3, 4, 5}, {1, 120, 96, 240, 160}},    // x 2 bw, y 2 bh
        {{2, 2, 3, 4, 5}, {0, 120, 96, 240, 160}},    // enable other than 1: register off
        {{1, 30, 31, 8, 8}, {1, 1800, 992, 120, 32}}, // cut to 2 x 1 blocks
    };
    for (const Case &c : cases) {
        // AE_Set_ROI cuts the ROI in place, so each case passes a copy and the table stays as
        // written.
        ae_roi_t roi = c.roi;
        AE_Set_ROI(x, &roi);
        const ae_stats_roi_t &r = x->statsCtrl.rawRoiReg;
        EXPECT_EQ(r.enable, c.reg.enable);
        EXPECT_EQ(r.x, c.reg.x);
        EXPECT_EQ(r.y, c.reg.y);
        EXPECT_EQ(r.w, c.reg.w);
        EXPECT_EQ(r.h, c.reg.h);
    }
    // The log shows the ROI after the cut, 2 x 1 blocks instead of the requested 8 x 8, together
    // with the register values made from it.
    EXPECT_NE(Log_Text().find("CID:0, AE ROI[0] update as, enable:1, (30, 31, 2, 1), ROI_Reg(1800, 992, 120, 32)"),
              std::string::npos);
}

TEST_F(AecMetering, YuvRoiRegistersUseTheScaledImage)
{
    Make(AE_HDR_DOL2);
    ae_context_t *x = Ctx();
    // The selector and the scaled size are set after Make() so that they replace what it set up.
    // The register must then be worked out from 1280 x 720 and not from the 1920 x 1080 sensor
    // frame.
    x->yuvRoiSel = 1;
    x->imgWidth = 1280;
    x->imgHeight = 720;
    // The ROI is disabled, so the register falls back to the whole frame and the block values 1,
    // 1, 3, 3 have no effect on it. They are still stored as the weight ROI, as the last check
    // shows.
    ae_roi_t roi{0, 1, 1, 3, 3};
    AE_Set_ROI(x, &roi);
    // bw = 20, bh = 11: 1280 x 704 from (0, (720 - 704) / 4 x 2 = 8).
    const ae_stats_roi_t &r = x->statsCtrl.yuvRoiReg;
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 8);
    EXPECT_EQ(r.w, 1280);
    EXPECT_EQ(r.h, 704);
    EXPECT_EQ(x->weightRoi.w, 3) << "the ROI is also the weight ROI";
}

TEST_F(AecMetering, CombinedHistogramsMeterThroughTheMesh)
{
    Make();  // linear, statistics 5
    ae_context_t *x = Ctx();
    // Preset to 1 so that the check below proves AE_Set_ROI turns the YUV register off when it
    // meters through the mesh.
    x->statsCtrl.yuvRoiReg.enable = 1;
    ae_roi_t roi{1, 0, 0, 2, 2};
    AE_Set_ROI(x, &roi);
    EXPECT_EQ(x->statsCtrl.yuvRoiReg.enable, 0);
    // Index 33 is block (1, 1), the last one inside the 2 x 2 ROI. Index 2 is block (0, 2), the
    // first one to its right.
    EXPECT_EQ(x->statsCtrl.weightMesh[33], 1u);
    EXPECT_EQ(x->statsCtrl.weightMesh[2], 0u);
}

TEST_F(AecMetering, YuvWindowsOff)
{
    Make();
    // Disabling a window also writes its geometry: it is left at the full 1920 x 1080 frame rather
    // than at zero size.
    AE_Disable_YUV_ROI(Ctx());
    for (const ae_stats_roi_t &w : Ctx()->statsCtrl.yuvWindow) {
        EXPECT_EQ(w.enable, 0);
        EXPECT_EQ(w.x, 0);
        EXPECT_EQ(w.w, 1920);
        EXPECT_EQ(w.h, 1080);
    }
}

// ---------------------------------------------------------------- luma summary

class AecLumaSummary : public AeCamera {
protected:
    void SetUp() override
    {
        AeCamera::SetUp();
        Make();
        // The tests of this fixture call the luma functions directly instead of going through
        // AEC_Process, so the statistics and input pointers have to be put into the context by
        // hand, after Make() has built it.
        Ctx()->pStats = stats.buf.data();
        Ctx()->pInput = &input;
        Ctx()->aeEnable = 1;
    }
};

// Summary lumas share one 12-bit scale: a 10-bit histogram mean is rounded and then multiplied by
// 4 (11 gives 44, 192 gives 768), and a 256-bin mean is multiplied by 16 (10 gives 160). Pixel
// counts differ between the histograms on purpose, since a mean must not depend on them.
TEST_F(AecLumaSummary, RoundedMeansAndCentreBlocks)
{
    // Pre-combine histograms: exposure e at bin 100 (e + 1) except exposure 1 with 1 px at 10
    // and 2 px at 11: mean 32 / 3 -> Q12 43691 -> 10-bit 11.
    stats.Hist(PRE_CMB_HIST + 0 * 4096)[100] = 50;
    stats.Hist(PRE_CMB_HIST + 1 * 4096)[10] = 1;
    stats.Hist(PRE_CMB_HIST + 1 * 4096)[11] = 2;
    stats.Hist(PRE_CMB_HIST + 2 * 4096)[300] = 7;
    stats.Hist(PRE_CMB_HIST + 3 * 4096)[400] = 90;
    // R: 100 and 101 -> 100.5 rounds to 101; G: 300; B: 50; R + G + B: 1151 / 6 = 191.8 -> 192.
    stats.Hist(HIST_R)[100] = 1;
    stats.Hist(HIST_R)[101] = 1;
    stats.Hist(HIST_G)[300] = 3;
    stats.Hist(HIST_B)[50] = 1;
    // 256 bins: 31 / 3 = 10.3 -> 10.
    stats.Hist(HIST_256)[10] = 2;
    stats.Hist(HIST_256)[11] = 1;
    // Centre blocks (15..16, 15..16) of R: sums 1000, 2000, 3000, 4001 beside other fields.
    const u32 sums[4] = {1000, 2000, 3000, 4001};
    const u32 blocks[4] = {15 * 32 + 15, 15 * 32 + 16, 16 * 32 + 15, 16 * 32 + 16};
    for (u32 i = 0; i < 4; i++) {
        // The block sum sits in the low 24 bits of a 64-bit word. The bits set above it must be
        // masked off, or the means would be far too large. The blue blocks use 0xFFFFFF, the
        // largest sum that fits.
        stats.Aac(AAC_R)[blocks[i]] = sums[i] | (0xABCDull << 24) | (0x1234ull << 48);
        stats.Aac(AAC_G)[blocks[i]] = 40;
        stats.Aac(AAC_B)[blocks[i]] = 0xFFFFFF;
    }
    stats.Aac(AAC_R)[0] = 99999;  // outside the centre
    // The divisor per block is a quarter of the pixel count, 16 / 4 = 4. Each block is divided
    // with rounding first, and the four block means are then averaged with rounding again.
    input.blkTotalPixel = 16;      // n = 4
    AE_AvgY(Ctx());
    const ae_luma_summary_t &s = Ctx()->lumaSummary;
    EXPECT_EQ(s.aepY[0], 400u);
    EXPECT_EQ(s.aepY[1], 44u);
    EXPECT_EQ(s.aepY[2], 1200u);
    EXPECT_EQ(s.aepY[3], 1600u);
    EXPECT_EQ(s.histRgbAllY, 768u);
    EXPECT_EQ(s.yuvY, 160u);
    // (1000 + 2) / 4 = 250, 500, 750, (4001 + 2) / 4 = 1000: (2500 + 2) / 4 = 625.
    EXPECT_EQ(s.centre.channel[0], 625u);
    EXPECT_EQ(s.centre.channel[1], 10u);  // (40 + 2) / 4 = 10 per block
    EXPECT_EQ(s.centre.channel[2], 4194304u);  // (16777215 + 2) / 4 = 4194304
    // Without a block pixel count the raw sums are taken.
    input.blkTotalPixel = 0;
    AE_AvgY(Ctx());
    EXPECT_EQ(Ctx()->lumaSummary.centre.channel[0], 2500u);  // (10001 + 2) / 4
}

TEST_F(AecLumaSummary, EmptyHistogramsGiveZero)
{
    // No histogram holds a pixel here, so each mean has a zero count as its divisor and has to
    // come out as 0.
    AE_AvgY(Ctx());
    const ae_luma_summary_t &s = Ctx()->lumaSummary;
    EXPECT_EQ(s.yuvY, 0u);
    EXPECT_EQ(s.histRgbAllY, 0u);
    for (u32 y : s.aepY) EXPECT_EQ(y, 0u);
}

TEST_F(AecLumaSummary, BlackLevelIsTakenFromAFullBinAtOrBelowIt)
{
    // blc 20 held; bin 12 holds more than 100 px: the new black level, gain round(4190208 / 1011).
    Ctx()->blc = 20;
    Ctx()->blcGain = AE_Blc_Gain(20);
    stats.Hist(PRE_CMB_HIST)[5] = 100;  // not more than 100
    stats.Hist(PRE_CMB_HIST)[12] = 101;
    stats.Hist(PRE_CMB_HIST)[512] = 1000;
    u32 cwv = 0;
    u32 sum = 0;
    u32 sat = 0;
    AE_Calc_Pre_Cmb_Stats_Y(Ctx(), 0, &cwv, nullptr, &sat, &sum, nullptr, 1022, 0);
    EXPECT_EQ(Ctx()->blc, 12u);
    EXPECT_EQ(Ctx()->blcGain, 4145u);
    // The pixel sum counts all bins, 100 + 101 + 1000, while the luma mean below divides by just
    // the 1000 pixels above the black level. Dividing by 1201 would give a lower luma.
    EXPECT_EQ(sum, 1201u);
    EXPECT_EQ(sat, 0u);
    // Bins 13..1023: only 512 -> (512 - 12) x 4096 x 4145 / 4096 = 500 x 4145 = 2,072,500.
    EXPECT_EQ(cwv, 2072500u);
    // The ISP gain applies only on request: 2.0 doubles the luma.
    Ctx()->actualIspGain = 8192;
    AE_Calc_Pre_Cmb_Stats_Y(Ctx(), 0, &cwv, nullptr, nullptr, nullptr, nullptr, 1022, 1);
    EXPECT_EQ(cwv, 4145000u);
    // An index beyond 3 reads histogram 0.
    AE_Calc_Pre_Cmb_Stats_Y(Ctx(), 7, &cwv, nullptr, nullptr, nullptr, nullptr, 1022, 0);
    EXPECT_EQ(cwv, 2072500u);
    EXPECT_NE(Log_Text().find("index not support, set as default(0)"), std::string::npos);
}

TEST_F(AecLumaSummary, SaturationAndLinearPart)
{
    stats.Hist(PRE_CMB_HIST)[100] = 3;
    stats.Hist(PRE_CMB_HIST)[1023] = 1;
    u32 cwv = 0;
    u32 lin = 0;
    u32 sat = 0;
    u32 unsat = 0;
    // Bin 1022 is the saturation limit. The pixel at 1023 counts as saturated, giving a share of
    // 1/4 or 1024 in Q12, and is left out of the linear mean, which is 100 from the other three
    // pixels. The full mean still includes it.
    AE_Calc_Pre_Cmb_Stats_Y(Ctx(), 0, &cwv, &lin, &sat, nullptr, &unsat, 1022, 0);
    EXPECT_EQ(sat, 1024u);                    // 1 of 4 pixels above the bin
    EXPECT_EQ(lin, 100u * 4096);              // the part up to the bin
    EXPECT_EQ(cwv, (300u + 1023) * 1024);     // (300 + 1023) / 4 in Q12
    EXPECT_EQ(unsat, 3u);
}

TEST(AecLumaCompGain, ProductsDoNotWrap)
{
    EXPECT_EQ(AE_Luma_Apply_Comp_Gain(100, 100, 4096, 4096), 0u);
    // The second argument is subtracted before the gains are applied: 500.0 - 10.0 = 490.0 at
    // unity gains. Equal values therefore give 0.
    EXPECT_EQ(AE_Luma_Apply_Comp_Gain(4096 * 500, 4096 * 10, 4096, 4096), 4096u * 490);
    // 1000.0 at gain 2.0 and compensation 1.5: 3000.0; a 32-bit product would wrap.
    EXPECT_EQ(AE_Luma_Apply_Comp_Gain(4096 * 1000, 0, 8192, 6144), 4096u * 3000);
}

// ---------------------------------------------------------------- per-frame flow

class AecFrameFlow : public AeCamera {};

TEST_F(AecFrameFlow, FirstFrameOnlyTakesOverTheExposureInEffect)
{
    tuning.aecExpKneePoint.validSize = 2;
    tuning.aecExpKneePoint.rows[0] = {0, {100000, 4096, 0}};
    tuning.aecExpKneePoint.rows[1] = {0, {3000, 4096, 0}};
    Make();
    input.actualExpTime[0] = 14815;
    ASSERT_EQ(Frame(1, 1000, 8192), RET_OK);
    EXPECT_EQ(output.expLine[0], 1000);
    EXPECT_EQ(output.totalGain, 8192u);
    EXPECT_EQ(Ctx()->warmUpCnt, 1);
    // From the second frame on AE holds its start index (the index beyond the table's end is
    // held at the last entry).
    const ae_exp_t &held = Ctx()->expTable[Ctx()->expIndex >> 12];
    ASSERT_EQ(Frame(2, 1000, 8192), RET_OK);
    EXPECT_EQ(output.expLine[0], held.lineCount);
    EXPECT_EQ(output.totalGain, held.gain);
    EXPECT_EQ(Ctx()->warmUpCnt, 2);
    ASSERT_EQ(Frame(3), RET_OK);
    // The warm-up count stops at 2 and does not run on with the frames.
    EXPECT_EQ(Ctx()->warmUpCnt, 2);
}

TEST_F(AecFrameFlow, FirstHdrFrameReportsEveryExposureInEffect)
{
    Make(AE_HDR_DOL2);
    input.aeEnable = 1;
    input.frameNum = 1;
    input.pStats = stats.buf.data();
    input.actualIspGain = 5000;
    // Each exposure gets its own line count and gain, so a swapped or repeated exposure in the
    // output shows up.
    for (u32 e = 0; e < 4; e++) {
        input.actualLineCount[e] = static_cast<u16>(900 - 100 * e);
        input.actualSensorGain[e] = 6000 + e;
    }
    ASSERT_EQ(AEC_Process(handle, &input, &output), RET_OK);
    for (u32 e = 0; e < 4; e++) {
        EXPECT_EQ(output.expLine[e], 900 - 100 * e);
        EXPECT_EQ(output.sensorGain[e], 6000 + e);
    }
    EXPECT_EQ(output.hdrIspGain, 5000u);
    // The total gain is taken from exposure 0 times the ISP gain, with 2048 added to round the Q12
    // product: 30,002,048 >> 12 = 7324.
    EXPECT_EQ(output.totalGain, 7324u);  // (6000 x 5000 + 2048) >> 12
}

TEST_F(AecFrameFlow, SensorTestModeOnlyRefreshesTheLumaSummary)
{
    Make();
    input.senTestMode = 1;
    const ae_exp_t before = Ctx()->expNext[0];
    for (u32 f = 1; f <= 4; f++) {
        std::fill(stats.buf.begin(), stats.buf.end(), 0);
        // The filled bin moves with the frame number, so a summary kept from the frame before
        // fails the check. The expected value is the bin on the 12-bit scale: frame 3 gives 30 x
        // 16 = 480.
        stats.Hist(HIST_256)[f * 10] = 5;
        ASSERT_EQ(Frame(f), RET_OK);
        EXPECT_EQ(Ctx()->lumaSummary.yuvY, f * 10 * 16) << "frame " << f;
    }
    // The state process is skipped in test mode, so neither the warm-up count nor the next
    // exposure may move, whatever the test pattern's statistics say.
    EXPECT_EQ(Ctx()->warmUpCnt, 0);
    EXPECT_EQ(Ctx()->expNext[0].lineCount, before.lineCount);
    EXPECT_EQ(Ctx()->expNext[0].gain, before.gain);
}

TEST_F(AecFrameFlow, AeOffReportsTheMeasuredGain)
{
    Make(AE_HDR_DOL3);
    // The stitch state and the compensation gains are set to values that differ from their reset
    // values. AE off has to put the gains back to 1.0 and clear the stitch state, so that AE does
    // not resume in the middle of a cadence.
    Ctx()->stitchFrameCnt = 2;
    Ctx()->stitchConverged = 1;
    Ctx()->stitchChecked = 1;
    for (u32 &g : Ctx()->lumaCompGain) g = 5000;
    input.actualIspGain = 6144;
    input.aeEnable = 0;
    input.frameNum = 1;
    input.pStats = stats.buf.data();
    for (u32 e = 0; e < 4; e++) {
        input.actualLineCount[e] = 100;
        input.actualSensorGain[e] = 8192 * (e + 1);
    }
    ASSERT_EQ(AEC_Process(handle, &input, &output), RET_OK);
    EXPECT_EQ(output.totalGain, 12288u);  // (8192 x 6144 + 2048) >> 12
    EXPECT_EQ(output.aeEnable, 0u);
    EXPECT_EQ(Ctx()->stitchFrameCnt, 0);
    EXPECT_EQ(Ctx()->stitchConverged, 0);
    EXPECT_EQ(Ctx()->stitchChecked, 0);
    for (u32 g : Ctx()->lumaCompGain) EXPECT_EQ(g, 4096u);
    EXPECT_EQ(Ctx()->warmUpCnt, 0) << "no state process";
    // DOL3 with individual gains: the gain of the statistics' exposure (2) is measured.
    Ctx()->hdrSensorGainIndividual = 1;
    ASSERT_EQ(AEC_Process(handle, &input, &output), RET_OK);
    EXPECT_EQ(output.totalGain, 36864u);  // 24576 x 1.5
}

// The stitch cadence depends on the order of the frames, and each Frame() call moves it on by one
// step. The histograms stay in the buffer between calls, so the wrong order lasts until bin 200 is
// cleared further down. Adding or dropping a frame shifts all the later checks.
TEST_F(AecFrameFlow, Stitch2BadOrderSkipsOneFrameThenChecksAgain)
{
    Make(AE_HDR_STITCH2);
    ae_context_t *x = Ctx();
    ASSERT_EQ(x->stitchSkipFrames, 1);
    // Long exposure at 100, middle at 200: the middle is brighter by more than 4.
    stats.Hist(PRE_CMB_HIST + 0 * 4096)[100] = 10;
    stats.Hist(PRE_CMB_HIST + 1 * 4096)[200] = 10;
    ASSERT_EQ(Frame(1), RET_OK);  // warm-up
    ASSERT_EQ(Frame(2), RET_OK);  // count 1
    EXPECT_EQ(x->stitchChecked, 0);
    ASSERT_EQ(Frame(3), RET_OK);  // count 2: converge frame
    EXPECT_EQ(x->stitchConverged, 1);
    ASSERT_EQ(Frame(4), RET_OK);  // count 1 after a converge: hand over exposure 1, checked
    EXPECT_EQ(x->stitchChecked, 1);
    EXPECT_EQ(x->stitchConverged, 0);
    // Marks on exposure 0 prove what is handed over when the check fails: the long exposure's line
    // count and gain, not the exposure that was due next in the cadence.
    x->expNext[0].lineCount = 1111;
    x->hdrSensorGain[0] = 7777;
    ASSERT_EQ(Frame(5), RET_OK);  // the order check fails: skip one frame
    EXPECT_EQ(x->stitchSkipCnt, 1);
    EXPECT_EQ(x->stitchLine, 1111);
    EXPECT_EQ(x->stitchGain, 7777u);
    EXPECT_NE(Log_Text().find("avgY_L_M:( 100, 200),L < M need skip 1 frame"), std::string::npos);
    ASSERT_EQ(Frame(6), RET_OK);  // skipped: no check
    EXPECT_EQ(x->stitchSkipCnt, 0);
    EXPECT_EQ(x->stitchFrameCnt, 0);
    // The count is still 1 because the skipped frame runs no order check. The next frame checks
    // again and brings it to 2.
    EXPECT_EQ(Count_Of(Log_Text(), "L < M need skip"), 1u);
    ASSERT_EQ(Frame(7), RET_OK);  // checked again
    EXPECT_EQ(x->stitchSkipCnt, 1);
    EXPECT_EQ(Count_Of(Log_Text(), "L < M need skip"), 2u);
    // A good order: the cadence goes on (count 1, then the converge frame).
    stats.Hist(PRE_CMB_HIST + 1 * 4096)[200] = 0;
    stats.Hist(PRE_CMB_HIST + 1 * 4096)[50] = 10;
    ASSERT_EQ(Frame(8), RET_OK);  // skipped
    ASSERT_EQ(Frame(9), RET_OK);  // count 1
    EXPECT_EQ(x->stitchSkipCnt, 0);
    EXPECT_EQ(x->stitchFrameCnt, 1);
    ASSERT_EQ(Frame(10), RET_OK);
    EXPECT_EQ(x->stitchFrameCnt, 0);
    EXPECT_EQ(x->stitchConverged, 1);
}

TEST_F(AecFrameFlow, Stitch3WithoutSkipFramesChecksTheVeryNextFrame)
{
    Make(AE_HDR_STITCH3);
    ae_context_t *x = Ctx();
    // With no frames to skip, the skip count stays at 0 after a failed check, so the order is
    // tested again on each of the frames 5 to 9.
    x->stitchSkipFrames = 0;
    stats.Hist(PRE_CMB_HIST + 0 * 4096)[100] = 10;
    stats.Hist(PRE_CMB_HIST + 2 * 4096)[300] = 10;
    for (u32 f = 1; f <= 4; f++) ASSERT_EQ(Frame(f), RET_OK);  // warm-up, counts 1, 2, 3 (converge)
    EXPECT_EQ(x->stitchChecked, 1);
    EXPECT_EQ(x->stitchConverged, 1);
    x->expNext[2] = {0, 4242, 4242};  // a converge would overwrite it
    // Clearing the log here limits the count of five messages to the frames of the loop below.
    Clear_Log();
    for (u32 f = 5; f <= 9; f++) {
        ASSERT_EQ(Frame(f), RET_OK);
        EXPECT_EQ(x->stitchSkipCnt, 0);
    }
    EXPECT_EQ(Count_Of(Log_Text(), "avgY_L_S:( 100,  300),not L>M>S need skip 0 frame,"), 5u);
    EXPECT_EQ(x->expNext[2].lineCount, 4242u) << "no converge between the checks";
    // Each failed check hands over exposure 0 again, so the cadence stays on the long exposure
    // while the order is wrong.
    EXPECT_EQ(x->stitchLine, x->expNext[0].lineCount);
}

TEST_F(AecFrameFlow, Stitch3CadenceHandsOverTheThreeExposures)
{
    Make(AE_HDR_STITCH3);
    ae_context_t *x = Ctx();
    ASSERT_EQ(Frame(1), RET_OK);  // warm-up
    ASSERT_EQ(Frame(2), RET_OK);
    ASSERT_EQ(Frame(3), RET_OK);
    EXPECT_EQ(x->stitchConverged, 0);
    ASSERT_EQ(Frame(4), RET_OK);  // converge frame: exposure 2 handed over
    EXPECT_EQ(x->stitchConverged, 1);
    EXPECT_EQ(x->stitchLine, x->expNext[2].lineCount);
    EXPECT_EQ(x->stitchGain, x->hdrSensorGain[2]);
    // The marks are set after the converge frame. The next two frames just hand exposures over, so
    // 501 and 502 must come through untouched. The full cycle is exposure 2 on the converge frame,
    // then 0, then 1.
    x->expNext[0].lineCount = 501;
    x->expNext[1].lineCount = 502;
    x->hdrSensorGain[0] = 601;
    x->hdrSensorGain[1] = 602;
    ASSERT_EQ(Frame(5), RET_OK);
    EXPECT_EQ(x->stitchLine, 501);
    EXPECT_EQ(x->stitchGain, 601u);
    ASSERT_EQ(Frame(6), RET_OK);
    EXPECT_EQ(x->stitchLine, 502);
    EXPECT_EQ(x->stitchGain, 602u);
}

TEST_F(AecFrameFlow, LumaSummaryOnMultiplesOfFiveAtLogModeOne)
{
    init.aeLogEnable = 1;
    Make();
    u32 last = 0;
    for (u32 f = 1; f <= 12; f++) {
        std::fill(stats.buf.begin(), stats.buf.end(), 0);
        stats.Hist(HIST_256)[f] = 3;
        ASSERT_EQ(Frame(f), RET_OK);
        // The expected luma changes on frames 5 and 10 and is held in between: 0 up to frame 4, 80
        // up to frame 9, then 160 up to frame 12.
        if (f % 5 == 0) last = f * 16;
        EXPECT_EQ(Ctx()->lumaSummary.yuvY, last) << "frame " << f;
    }
    // Every frame at log mode 2.
    Ctx()->aeLogEnable = 2;
    // The last loop pass left 3 pixels in bin 12. Without clearing them the mean would be 12.5
    // instead of 13. Frame 13 is no multiple of five, so it shows that mode 2 does not wait.
    stats.Hist(HIST_256)[12] = 0;
    stats.Hist(HIST_256)[13] = 3;
    ASSERT_EQ(Frame(13), RET_OK);
    EXPECT_EQ(Ctx()->lumaSummary.yuvY, 13u * 16);
}

// ---------------------------------------------------------------- output mapping

class AecOutput : public AeCamera {};

TEST_F(AecOutput, DumpCountIsReportedThenDecreased)
{
    Make();
    Ctx()->aaoDumpCount = 1;
    ASSERT_EQ(Frame(1), RET_OK);
    EXPECT_EQ(output.aaoDumpCount, 1u);
    ASSERT_EQ(Frame(2), RET_OK);
    EXPECT_EQ(output.aaoDumpCount, 0u);
    // Both pointers lead into the context itself and not to copies, so they show later changes and
    // must not be used once the context is gone.
    EXPECT_EQ(output.pWeightMesh, &Ctx()->statsCtrl);
    EXPECT_EQ(output.pAvgY, &Ctx()->lumaSummary);
}

TEST_F(AecOutput, RequestedEnableIsReportedOnceAfterAChange)
{
    Make();
    Ctx()->enableChanged = 1;
    Ctx()->requestedEnable = 0;
    // The input asks for AE on, but the pending request of 0 wins for this one frame. Reporting it
    // clears enableChanged, so the next frame follows the input again.
    ASSERT_EQ(Frame(1, 1000, 8192, 1), RET_OK);
    EXPECT_EQ(output.aeEnable, 0u);
    EXPECT_EQ(Ctx()->enableChanged, 0);
    ASSERT_EQ(Frame(2, 1000, 8192, 1), RET_OK);
    EXPECT_EQ(output.aeEnable, 1u);
}

TEST_F(AecOutput, StitchModesRemapLinesAndGains)
{
    for (u32 mode : {u32(AE_HDR_STITCH2), u32(AE_HDR_STITCH3)}) {
        SCOPED_TRACE(mode);
        Make(mode);
        ae_context_t *x = Ctx();
        x->stitchLine = 123;
        x->stitchGain = 4567;
        x->hdrIspGain = 5000;
        for (u32 e = 0; e < 4; e++) {
            x->expNext[e].lineCount = 800 + e;
            x->hdrSensorGain[e] = 9000 + e;
        }
        ASSERT_EQ(Frame(1, 1000, 8192, 0), RET_OK);  // AE off: the state stays as set
        // Slot 0 carries the exposure whose turn it is in the stitch cadence. Slots 1 and 2 keep
        // their own exposures, and the long exposure 0, displaced from slot 0, is reported in slot
        // 3. Lines and gains are remapped in the same way.
        EXPECT_EQ(output.expLine[0], 123);
        EXPECT_EQ(output.expLine[1], 801);
        EXPECT_EQ(output.expLine[2], 802);
        EXPECT_EQ(output.expLine[3], 800);
        EXPECT_EQ(output.sensorGain[0], 4567u);
        EXPECT_EQ(output.sensorGain[1], 9001u);
        EXPECT_EQ(output.sensorGain[2], 9002u);
        EXPECT_EQ(output.sensorGain[3], 9000u);
        EXPECT_EQ(output.hdrIspGain, 5000u);
        // The loop builds a new context for each mode, so the old one is released here and the
        // handle cleared to avoid keeping a dangling pointer.
        AEC_Deinit(handle);
        handle = nullptr;
    }
}

TEST_F(AecOutput, DolReportsEveryExposure)
{
    Make(AE_HDR_DOL2);
    ae_context_t *x = Ctx();
    for (u32 e = 0; e < 4; e++) {
        x->expNext[e].lineCount = 700 + e;
        x->hdrSensorGain[e] = 5000 + e;
    }
    ASSERT_EQ(Frame(1, 1000, 8192, 0), RET_OK);
    for (u32 e = 0; e < 4; e++) {
        // Unlike the stitch modes, DOL maps each exposure straight to the slot of the same number.
        EXPECT_EQ(output.expLine[e], 700 + e);
        EXPECT_EQ(output.sensorGain[e], 5000 + e);
    }
    EXPECT_EQ(output.hdrExpBase, 1);
}

TEST_F(AecOutput, LumaDiffInIntegerLuma)
{
    Make();
    struct Case {
        u32 target, cwv, diff;
    };
    // Both Q12 values are cut to whole luma before the subtraction. In the first case 250 - 180 =
    // 70, while subtracting first would leave 69.05 and give 69. The second case has the target
    // below the luma and shows that the difference is absolute. The third shows that a fraction of
    // 4095 / 4096 is dropped and not rounded up.
    const Case cases[] = {
        {(250u << 12) + 100, (180u << 12) + 4000, 70},
        {(180u << 12) + 4095, (250u << 12), 70},
        {(100u << 12) + 4095, (100u << 12), 0},
    };
    for (const Case &c : cases) {
        Ctx()->finalTarget[0] = c.target;
        Ctx()->cwv[0] = c.cwv;
        ASSERT_EQ(Frame(1, 1000, 8192, 0), RET_OK);
        EXPECT_EQ(output.lumaDiff, c.diff);
        EXPECT_EQ(output.finalTarget, c.target);
        EXPECT_EQ(output.cwv, c.cwv);
    }
}

// The tone-mapping loop holds its darkening or brightening against the direction of the AE's
// last step: the output carries it as the context holds it.
TEST_F(AecOutput, ConvergenceDirectionIsReported)
{
    Make();
    // The value 0 comes last, after a nonzero one, so an output that is simply left over from the
    // previous pass would be caught.
    for (u8 dir : {u8{1}, u8{2}, u8{0}}) {
        Ctx()->convDirection = dir;
        ASSERT_EQ(Frame(1, 1000, 8192, 0), RET_OK);  // AE off: the state stays as set
        EXPECT_EQ(output.convDirection, dir);
    }
}

TEST_F(AecOutput, MasterCameraPublishesItsSyncBlock)
{
    // The camera role is part of the init data and has to be set before Make().
    init.multiCamMode = 1;
    Make();
    ae_context_t *x = Ctx();
    x->aacFrameY = 777;
    x->cwv[0] = 555;
    x->luxIndex = 321;
    ASSERT_EQ(Frame(1, 1000, 8192, 0), RET_OK);
    EXPECT_EQ(output.sync.luma, 777u);
    EXPECT_EQ(output.sync.luxIndex, 321u);
    EXPECT_EQ(output.sync.hdrRatio, 16384u);
    // The published luma depends on the sync mode: the mode in effect after Make() takes aacFrameY
    // (777), while mode 2 takes the Q12 luma cwv of exposure 0 (555).
    x->syncMode = 2;
    ASSERT_EQ(Frame(2, 1000, 8192, 0), RET_OK);
    EXPECT_EQ(output.sync.luma, 555u);
}

}  // namespace
