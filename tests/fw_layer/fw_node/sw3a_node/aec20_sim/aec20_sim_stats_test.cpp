// Statistics truth: the simulated statistics writer encodes what the AE decodes. Scenes at a known
// level, written by the writer with the registers as the AE statistics block programs them for a
// 1920 x 1080 input (AAC window 1920 x 1024, shift 8), read by the AE's frame-luma and AAC steps
// with the block size the SW3A node derives from that window.
#include <cmath>
#include <deque>
#include <memory>
#include <vector>

#include "aec20_test_support.h"
#include "isp/sim_stats.h"
#include "sim_stats_regs_support.h"
#include "scene/sim_scene.h"

namespace {

using namespace aec_test;

using namespace stats_test;

struct Case {
    u32 blc;
    u8 statsSel;  // 5: the combined R, G, B histograms; 0: the exposure histogram
};

void PrintTo(const Case &c, std::ostream *os) { *os << "blc " << c.blc << ", aeStatsSel " << int{c.statsSel}; }

class AecSimStats : public AeCamera, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        AeCamera::SetUp();
        Ae_Test_Knees(tuning);
        Make();
        // ((1920 & 0xFFE0) x (1024 & 0xFFE0)) >> 10: the block size of the published AAC window.
        input.blkTotalPixel = 1920;
        input.aacShift = 8;
        for (u32 &g : input.wbGain) g = 256;
        // Every block weighs the same, so the saturated weight is the saturated area.
        for (u32 &w : Ctx()->statsCtrl.weightMesh) w = 1;
        Ctx()->blc = GetParam().blc;
        Ctx()->blcGain = AE_Blc_Gain(GetParam().blc);
        Ctx()->aeStatsSel = GetParam().statsSel;
        block = std::make_unique<isp_stats_buf_t>();
    }
    // A neutral-grey card (or the window chart) for 10 ms at `gain`, lit so that the level the AE
    // measures (the mean of R, G and B for the R, G, B histograms and the AAC; the cell luma
    // (R + 2G + B) / 4 for the exposure histogram), black-compensated, is `level` at gain 1.0.
    void Write(double level, double gain, u32 chart = SIM_CHART_FLAT)
    {
        const u32 blc = GetParam().blc;
        sim_stats_frame_t f{};
        f.scene.chart = chart;
        f.scene.noise = 0;
        f.scene.reflectance = 0.18;
        f.expTimeUs = 10000;
        f.gain = gain;
        f.lineTime = 1.0 / 67500;
        f.blackLevel = blc;
        for (double &b : f.blcBlack) b = 4.0 * blc;  // BLC programmed to take the pedestal off
        double illum[3];
        Sim_Scene_Illuminant(f.scene.colorTemperature, illum);
        const double mean = (illum[0] + illum[1] + illum[2]) / 3;
        const double response = GetParam().statsSel == 5 ? mean : (illum[0] + 2 * illum[1] + illum[2]) / 4;
        aacPerLevel = mean / response;
        // Black compensation stretches (code - blc) by 1023 / (1023 - blc).
        const double signal = level * (1023.0 - blc) / 1023.0;
        f.scene.luminance = signal * f.scene.k / (0.18 * response * f.expTimeUs);
        Sim_Stats_Compute(f, Programmed_Regs(blc), block.get());
        Ctx()->pStats = reinterpret_cast<const u8 *>(block.get());
        Ctx()->pInput = &input;
        AE_Target_Calculation(Ctx());
    }
    double Cwv() { return Ctx()->cwv[0] / 4096.0; }
    double AacY() { return Ctx()->aacFrameY / 4096.0; }
    double SatRatio() { return Ctx()->satRatio[0] / 4096.0; }
    double SatWeightRatio() { return Ctx()->satWeightRatio / 4096.0; }
    std::unique_ptr<isp_stats_buf_t> block;
    double aacPerLevel = 1;  // AAC luma / measured level (1 with the R, G, B histograms)
};

TEST_P(AecSimStats, FlatSceneReadsItsLevelAndFollowsTheGainUntilClipping)
{
    Write(200, 1.0);
    EXPECT_NEAR(Cwv(), 200, 200 * 0.02);
    EXPECT_EQ(Ctx()->satRatio[0], 0u);
    EXPECT_EQ(Ctx()->satWeightRatio, 0u);
    // The AAC luma is the mean of R, G and B whatever histogram the AE selects.
    EXPECT_NEAR(AacY(), 200 * aacPerLevel, 200 * aacPerLevel * 0.02);
    const double cwv1 = Cwv(), aac1 = AacY();
    // Twice the gain: twice both lumas.
    Write(200, 2.0);
    EXPECT_NEAR(Cwv(), 2 * cwv1, 2 * cwv1 * 0.02);
    EXPECT_NEAR(AacY(), 2 * aac1, 2 * aac1 * 0.02);
    // Sixteen times: every channel clips. The histogram luma stops at the top code; every block
    // is saturated and the AAC luma is the clipped level raised by the saturation ratio (3 at
    // 100 % saturated).
    Write(200, 16.0);
    EXPECT_LT(Cwv(), 1024.0);
    EXPECT_LT(Cwv(), 16 * cwv1 * 0.9);
    EXPECT_EQ(Ctx()->satRatio[0], 4096u);
    EXPECT_EQ(Ctx()->satWeightRatio, 4096u);
    EXPECT_NEAR(AacY(), 3 * 1023.0, 3 * 1023.0 * 0.01);
}

TEST_P(AecSimStats, AFifthOfTheAreaClippedGivesASaturationRatioNearAFifth)
{
    // The card at 200 below a window that clips: the window's share of the statistics cells is
    // 6 of 32 block rows (0.19) on the writer's sampling grid.
    Write(200, 1.0, SIM_CHART_WINDOW);
    EXPECT_NEAR(SatRatio(), SIM_SCENE_WINDOW_HEIGHT, 0.02);
    EXPECT_NEAR(SatWeightRatio(), SIM_SCENE_WINDOW_HEIGHT, 0.02);
    // The card is still read at its level by the histogram below the saturation bin.
    EXPECT_NEAR(Ctx()->linearY / 4096.0, 200, 200 * 0.02);
}

INSTANTIATE_TEST_SUITE_P(BlackLevels, AecSimStats,
                         ::testing::Values(Case{0, 5}, Case{64, 5}, Case{0, 0}, Case{64, 0}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return "blc" + std::to_string(info.param.blc) + "_sel" +
                                    std::to_string(info.param.statsSel);
                         });

// The AE closing the loop over the writer: each frame's statistics are written from the scene at
// the exposure in effect, which is the one the AE decided two frames before.
class AecSimLoop : public AeCamera {
protected:
    void SetUp() override
    {
        AeCamera::SetUp();
        Ae_Test_Knees(tuning);  // 1 line to 1/30 s, then gain to 64x: about 17 EV
        Make();
        input.blkTotalPixel = 1920;
        input.aacShift = 8;
        for (u32 &g : input.wbGain) g = 256;
        block = std::make_unique<isp_stats_buf_t>();
    }
    struct Run_Result {
        u32 frames;
        u32 overshoots;
        bool stable;
    };
    // Frames until stable (or the limit) and the crossings of the final exposure x gain by more
    // than 0.1 EV.
    Run_Result Run(const sim_scene_t &scene, u32 limit)
    {
        std::vector<double> exposure;
        Run_Result r{0, 0, false};
        for (u32 n = 0; n < limit; n++) {
            sim_stats_frame_t f{};
            f.scene = scene;
            f.frame = ++frame;
            f.expTimeUs = lines * IMX415_LINE_NS / 1000.0;
            f.gain = gain / 4096.0;
            f.lineTime = IMX415_LINE_NS * 1e-9;
            exposure.push_back(f.expTimeUs * f.gain);
            Sim_Stats_Compute(f, Programmed_Regs(0), block.get());
            input.aeEnable = 1;
            input.frameNum = input.sofCount = frame;
            input.pStats = reinterpret_cast<const u8 *>(block.get());
            input.actualIspGain = 4096;
            for (u32 e = 0; e < SW3A_EXP_NUM; e++) {
                input.actualLineCount[e] = static_cast<u16>(lines);
                input.actualSensorGain[e] = gain;
                input.actualExpTime[e] = static_cast<u32>(f.expTimeUs);
            }
            EXPECT_EQ(AEC_Process(handle, &input, &output), RET_OK);
            pending.push_back({output.expLine[0], output.totalGain});
            lines = pending.front().first;
            gain = pending.front().second;
            pending.pop_front();
            r.frames = n + 1;
            if (output.aeStable != 0 && n > 1) {
                r.stable = true;
                break;
            }
        }
        const double fin = std::log2(lines * IMX415_LINE_NS / 1000.0 * gain / 4096.0);
        int side = 0;
        for (double e : exposure) {
            const double d = std::log2(e) - fin;
            const int sgn = d > 0.1 ? 1 : (d < -0.1 ? -1 : 0);
            if (sgn != 0 && side != 0 && sgn != side) r.overshoots++;
            if (sgn != 0) side = sgn;
        }
        return r;
    }
    std::unique_ptr<isp_stats_buf_t> block;
    u32 frame = 0;
    u32 lines = 100;
    u32 gain = 4096;
    std::deque<std::pair<u32, u32>> pending{{100, 4096}, {100, 4096}};
};

TEST_F(AecSimLoop, ConvergesOnTheWritersStatisticsAfterSceneSteps)
{
    for (u32 chart : {SIM_CHART_FLAT, SIM_CHART_COLORCHECKER}) {
        SCOPED_TRACE(chart == SIM_CHART_FLAT ? "flat" : "colour checker");
        sim_scene_t scene;
        scene.chart = chart;
        // The reference needs about 6 ms at 1x: more than 5 EV from either end of the table.
        const double reference = 2.5;
        struct Step {
            const char *name;
            double ev;
        } steps[] = {{"reference", 0}, {"4 EV darker", -4}, {"reference again", 0}, {"3 EV brighter", 3}};
        for (const Step &s : steps) {
            SCOPED_TRACE(s.name);
            scene.luminance = reference * std::exp2(s.ev);
            const Run_Result r = Run(scene, 90);
            EXPECT_TRUE(r.stable) << "frames " << r.frames;
            EXPECT_LE(r.overshoots, 1u);
            EXPECT_EQ(output.exceedToBound, 0);
            // The luma within the stable-in range of the target (in half index steps), as the AE
            // judges it, with one step for the rounding of the held exposure.
            EXPECT_LE(AE_EV_Diff_Calc(Ctx(), output.finalTarget, output.cwv), Ctx()->stableInRange * 2048u + 4096)
                << "luma " << (output.cwv >> 12) << " target " << (output.finalTarget >> 12);
        }
    }
}

}  // namespace
