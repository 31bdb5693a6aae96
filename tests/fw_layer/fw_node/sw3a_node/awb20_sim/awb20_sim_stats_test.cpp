// Statistics truth: the simulated statistics writer encodes what the AWB decodes. A grey card under
// each test light, written by the writer with the registers as the statistics block programs them
// for a 1920 x 1080 input (AAC window 1920 x 1024, shift 8, the AWB's dark and saturated
// thresholds), read by the AWB's statistics stage with the block size the SW3A node derives.
#include <memory>

#include "awb20_test_support.h"
#include "awb_wb.h"
#include "isp/sim_stats.h"
#include "sim_stats_regs_support.h"
#include "scene/sim_scene.h"

namespace {

using namespace awb_test;

using namespace stats_test;

struct Case {
    double kelvin;
    u32 blc;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.kelvin << " K, blc " << c.blc; }

class AwbSimStats : public AwbCamera, public ::testing::WithParamInterface<Case> {
protected:
    // The writer's block of a grey card under the case's light.
    std::unique_ptr<isp_stats_buf_t> Write();
};

std::unique_ptr<isp_stats_buf_t> AwbSimStats::Write()
{
    const Case c = GetParam();
    sim_stats_frame_t f{};
    f.scene.chart = SIM_CHART_FLAT;
    f.scene.noise = 0;
    f.scene.reflectance = 0.18;
    f.scene.colorTemperature = c.kelvin;
    f.expTimeUs = 10000;
    f.gain = 1.0;
    f.lineTime = 1.0 / 67500;
    f.blackLevel = c.blc;
    for (double &b : f.blcBlack) b = 4.0 * c.blc;  // BLC programmed to take the pedestal off
    double illum[3];
    Sim_Scene_Illuminant(c.kelvin, illum);
    // The brightest channel at about 600 of 1023 codes.
    const double top = std::max(illum[0], std::max(illum[1], illum[2]));
    f.scene.luminance = 600.0 * f.scene.k / (0.18 * top * f.expTimeUs);
    auto block = std::make_unique<isp_stats_buf_t>();
    Sim_Stats_Compute(f, Programmed_Regs(c.blc), block.get());
    return block;
}

TEST_P(AwbSimStats, GreyCardBlocksReadTheLightsRatios)
{
    Make();
    const Case c = GetParam();
    double illum[3];
    Sim_Scene_Illuminant(c.kelvin, illum);
    const auto block = Write();
    input.pStats = reinterpret_cast<const u8 *>(block.get());
    // ((1920 & 0xFFE0) x (1024 & 0xFFE0)) >> 10: the node's block size for this window.
    input.blkTotalPixel = 1920;
    input.blc = static_cast<u16>(c.blc);
    Frame();  // the statistics stage
    u32 full = 0;
    for (u32 b = 0; b < AWB_BLOCKS; b++) {
        SCOPED_TRACE(b);
        ASSERT_GT(Ctx()->avgG[b], 0u);
        full += Ctx()->lumaWeight[b] == 256 ? 1 : 0;
        EXPECT_NEAR(static_cast<double>(Ctx()->avgR[b]) / Ctx()->avgG[b], illum[0], 0.01 * illum[0]);
        EXPECT_NEAR(static_cast<double>(Ctx()->avgB[b]) / Ctx()->avgG[b], illum[2], 0.01 * illum[2]);
    }
    // Every pixel of every block qualifies: the whole luma weight.
    EXPECT_EQ(full, AWB_BLOCKS);
}

// The AWB on the built-in calibration, fed the writer's blocks every frame (the AAC statistics are
// taken before the channel gains, so they stay the same while the gains move): the gains settle on
// the light's neutralising gains and the colour temperature on the light's.
TEST_P(AwbSimStats, OnTheBuiltInCalibrationTheGainsAndTemperatureAreTheLights)
{
    const Case c = GetParam();
    Awb_Wb_Params(cal.get());
    Make();
    double illum[3];
    Sim_Scene_Illuminant(c.kelvin, illum);
    const auto block = Write();
    input.pStats = reinterpret_cast<const u8 *>(block.get());
    input.blkTotalPixel = 1920;
    input.blc = static_cast<u16>(c.blc);
    Loop(120);
    // Stable compares the estimate with the applied gains, which the clamp holds short of it at
    // 2300 K: that light never reads stable.
    EXPECT_EQ(output.stable, c.kelvin < 2500 ? 0 : 1);
    const double rg = static_cast<double>(output.awbGain[0]) / output.awbGain[1];
    const double bg = static_cast<double>(output.awbGain[2]) / output.awbGain[1];
    if (c.kelvin < 2500) {
        // 2300 K needs a B gain beyond the AWB's clamp of 7.0 once R is 1.0: B stops at the clamp.
        EXPECT_EQ(output.awbGain[2], 1792u);
    } else {
        EXPECT_NEAR(rg, 1 / illum[0], 0.02 / illum[0]);
        EXPECT_NEAR(bg, 1 / illum[2], 0.02 / illum[2]);
    }
    EXPECT_NEAR(output.colorTemp, c.kelvin, 0.05 * c.kelvin);
}

INSTANTIATE_TEST_SUITE_P(Lights, AwbSimStats,
                         ::testing::Values(Case{2300, 0}, Case{2856, 0}, Case{4000, 64}, Case{5003, 0},
                                           Case{6504, 64}, Case{7500, 0}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::to_string(static_cast<int>(info.param.kelvin)) + "K_blc" +
                                    std::to_string(info.param.blc);
                         });

}  // namespace
