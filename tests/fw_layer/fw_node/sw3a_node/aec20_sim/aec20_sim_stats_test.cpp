// Statistics truth: the simulated statistics writer encodes what the AE decodes. A flat grey scene
// at a known level, written by the writer as the default window and thresholds give it, read by
// the AE's frame-luma and AAC steps. The AAC luma is checked for proportion only: the writer sums
// 10-bit codes over its own cell count (480 a block here), while the AE reads 12-bit sums over the
// node's pixel count / 4 (495), so its level reads a quarter of the scene's, 3 % low.
#include <cmath>
#include <memory>

#include "aec20_test_support.h"
#include "isp/sim_stats.h"
#include "scene/sim_scene.h"

namespace {

using namespace aec_test;

class AecSimStats : public AeCamera {
protected:
    void SetUp() override
    {
        AeCamera::SetUp();
        Ae_Test_Knees(tuning);
        Make();
        // As the SW3A node prepares the input for a 1920 x 1080 AAC window: 60 x 33 pixels a block.
        input.blkTotalPixel = 1980;
        input.aacShift = 8;
        for (u32 &g : input.wbGain) g = 256;
        block = std::make_unique<isp_stats_buf_t>();
    }
    // A neutral flat scene whose samples sit at `level` (10-bit codes) for 10 ms at `gain`.
    void Write(double level, double gain)
    {
        sim_stats_frame_t f{};
        f.scene.chart = SIM_CHART_FLAT;
        f.scene.noise = 0;
        f.scene.reflectance = 0.18;
        f.expTimeUs = 10000;
        f.gain = gain;
        f.lineTime = 1.0 / 67500;
        // luminance so that the G sample is `level` at gain 1.0: G = refl x luminance x t x gain / k.
        f.scene.luminance = level * f.scene.k / (0.18 * f.expTimeUs);
        sim_stats_regs_t regs{};
        Sim_Stats_Compute(f, regs, block.get());
        double rgb[3];
        Sim_Stats_Sample(f.scene, 0.5, 0.5, f.scene.luminance * f.expTimeUs * gain / f.scene.k, 1.0, rgb);
        sampled = (rgb[0] + rgb[1] + rgb[2]) / 3;
        Ctx()->pStats = reinterpret_cast<const u8 *>(block.get());
        Ctx()->pInput = &input;
    }
    std::unique_ptr<isp_stats_buf_t> block;
    double sampled = 0;  // mean of the R, G, B samples
};

TEST_F(AecSimStats, FlatSceneReadsItsLevelAndFollowsTheGainUntilClipping)
{
    Write(200, 1.0);
    AE_Target_Calculation(Ctx());
    const double cwv1 = Ctx()->cwv[0] / 4096.0;
    const double aac1 = Ctx()->aacFrameY / 4096.0;
    // The combined R, G, B histograms give the mean of the three samples.
    EXPECT_NEAR(cwv1, sampled, sampled * 0.02);
    EXPECT_EQ(Ctx()->satRatio[0], 0u);
    // Twice the gain: twice both lumas.
    Write(200, 2.0);
    AE_Target_Calculation(Ctx());
    EXPECT_NEAR(Ctx()->cwv[0] / 4096.0, 2 * cwv1, 2 * cwv1 * 0.02);
    EXPECT_NEAR(Ctx()->aacFrameY / 4096.0, 2 * aac1, 2 * aac1 * 0.02);
    // Eight times: the samples clip at 1023 and the luma no longer follows.
    Write(200, 8.0);
    AE_Target_Calculation(Ctx());
    EXPECT_LT(Ctx()->cwv[0] / 4096.0, 1024.0);
    EXPECT_LT(Ctx()->cwv[0] / 4096.0, 8 * cwv1 * 0.9);
    EXPECT_GT(Ctx()->satRatio[0], 0u);
}

}  // namespace
