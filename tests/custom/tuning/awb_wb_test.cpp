// The white-balance data of the built-in sets: the committed files are the generator's output, and
// the AWB built on it places each simulated light where the generator meant it and reads back its
// temperature.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>

#include "awb20_ctx.h"
#include "awb_wb.h"
#include "scene/sim_scene.h"
#include "test_text.h"
#include "test_paths.h"

namespace {

struct json_free {
    void operator()(cJSON *p) const { cJSON_Delete(p); }
};
using json_ptr = std::unique_ptr<cJSON, json_free>;

TEST(AwbWbData, CommittedFilesAreTheGeneratorsOutput)
{
    for (const awb_wb_file_t &f : Awb_Wb_Files()) {
        SCOPED_TRACE(f.model + "/" + f.file);
        const std::string committed = Read_File(std::string(LUMACAM_TUNING_DIR) + "/" + f.model + "/" + f.file);
        ASSERT_FALSE(committed.empty());
        std::string error;
        const std::string generated = Awb_Wb_File_Text(f, committed, &error);
        ASSERT_FALSE(generated.empty()) << error;
        EXPECT_TRUE(generated == committed) << "run gen_awb_wb " << LUMACAM_TUNING_DIR << " and commit the result";
    }
}

TEST(AwbWbData, RefusesFilesWithoutTheParts)
{
    std::string error;
    EXPECT_TRUE(Awb_Wb_File_Text({"m", "x.cal", true}, "{\"blc\": {}}", &error).empty());
    EXPECT_NE(error.find("\"wb\""), std::string::npos) << error;
    error.clear();
    EXPECT_TRUE(Awb_Wb_File_Text({"m", "x.tun", false}, "{\"sw3aParams\": {\"awb\": {}}}", &error).empty());
    EXPECT_NE(error.find("sw3aParams.awb"), std::string::npos) << error;
    error.clear();
    EXPECT_TRUE(Awb_Wb_File_Text({"m", "x.tun", false}, "not json", &error).empty());
    EXPECT_NE(error.find("not JSON"), std::string::npos) << error;
}

class AwbWbContext : public ::testing::Test {
protected:
    void SetUp() override
    {
        Awb_Wb_Params(&wb);
        awb_init_params_t init{};
        init.awbMode = 1;
        init.pWbCalib = &wb;
        ASSERT_EQ(AWB_Init(&handle, &init), RET_OK);
        ctx = static_cast<awb_context_t *>(handle);
        AWB_Refresh_Mesh_Positions(ctx);
    }
    void TearDown() override { AWB_Deinit(handle); }
    // The grey point of a light: its white at G = 1024 through the AWB's conversion.
    awb_point_t Grey(double kelvin, u32 *rg = nullptr, u32 *bg = nullptr)
    {
        double rgb[3];
        Sim_Scene_Illuminant(kelvin, rgb);
        awb_point_t p;
        Rgb_To_Xryr_and_Ratio(ctx, static_cast<u32>(std::lround(1024 * rgb[0])), 1024,
                              static_cast<u32>(std::lround(1024 * rgb[2])), &p, rg, bg);
        return p;
    }
    cal_wb_params_t wb;
    void *handle = nullptr;
    awb_context_t *ctx = nullptr;
};

TEST_F(AwbWbContext, EachLightFallsInItsMeantAreaWithFullMeshWeight)
{
    for (u32 k = 0; k < 7; k++) {
        const double kelvin = k_awbWbLightKelvin[k];
        SCOPED_TRACE(kelvin);
        u32 rg = 0, bg = 0;
        const awb_point_t p = Grey(kelvin, &rg, &bg);
        // Inside the meant area. Every simulated light lies on one line, so the H/A and TL84/CWF
        // borders run along it: there the log table's rounding (a unit or two across the line)
        // decides the side, and a light of that pair may sit just over its border.
        const u32 meant = k_awbWbLightArea[k];
        awb_area_t m = ctx->area[meant];
        const bool onBorder = meant <= 3;
        if (onBorder) {
            m.top = static_cast<s16>(m.top + 2);
            m.bot = static_cast<s16>(m.bot - 2);
        }
        EXPECT_TRUE(Awb_In_Area(p, m)) << "point (" << p.x << ", " << p.y << ")";
        // And in no area of a light that is not its neighbour on the line.
        for (u32 a = 0; a < AWB_LIGHT_NUM; a++) {
            const bool pair = (a / 2 == meant / 2 && meant <= 3) || a == meant;
            if (!pair) {
                EXPECT_FALSE(Awb_In_Area(p, ctx->area[a])) << "light area " << a;
            }
        }
        // The block-weight stage gives a full-count block at this point the whole weight.
        ctx->lumaWeight[0] = 256;
        ctx->logRG[0] = rg;
        ctx->logBG[0] = bg;
        AWB_Statistic_Calc_Mesh_Weight(ctx);
        EXPECT_EQ(ctx->blockWeight[0], 255);
    }
}

TEST_F(AwbWbContext, ColourTemperatureOfANeutralisingGainIsTheLights)
{
    for (double kelvin : {2300.0, 2856.0, 3500.0, 5003.0, 6504.0, 7500.0, 9000.0, 12000.0}) {
        SCOPED_TRACE(kelvin);
        double rgb[3];
        Sim_Scene_Illuminant(kelvin, rgb);
        awb_gain_t g = {static_cast<u32>(std::lround(256 / rgb[0])), 256, static_cast<u32>(std::lround(256 / rgb[2]))};
        Gain_Normalize(&g);
        EXPECT_NEAR(AWB_Color_Temperature(ctx, g), kelvin, kelvin * 0.03);
    }
    // D65's neutralising gains start the camera.
    EXPECT_NEAR(ctx->awbGain.r, 512, 2);
    EXPECT_EQ(ctx->awbGain.g, 256u);
    EXPECT_NEAR(ctx->awbGain.b, 427, 2);
}

// Every light a camera meets, 2300 K to 12000 K: its grey lies in a light area with the full mesh
// weight, and the gains that neutralise it are within every built-in tuning's channel-gain range, so
// the AWB can both find it and apply it.
TEST_F(AwbWbContext, EveryLightFrom2300To12000KIsWeighedAndItsGainsAllowed)
{
    std::vector<std::pair<std::string, tune_isp_gain_range_t>> ranges;
    for (const awb_wb_file_t &f : Awb_Wb_Files()) {
        if (f.calibration) continue;
        const std::string text = Read_File(std::string(LUMACAM_TUNING_DIR) + "/" + f.model + "/" + f.file);
        json_ptr t(cJSON_Parse(text.c_str()));
        const cJSON *r = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(t.get(), "ispParams"), "gainRange");
        ASSERT_NE(r, nullptr) << f.file;
        auto v = [r](const char *k) { return static_cast<u32>(cJSON_GetObjectItemCaseSensitive(r, k)->valuedouble); };
        tune_isp_gain_range_t g{};
        g.maxRChannelGain = v("maxRChannelGain");
        g.minRChannelGain = v("minRChannelGain");
        g.maxGChannelGain = v("maxGChannelGain");
        g.minGChannelGain = v("minGChannelGain");
        g.maxBChannelGain = v("maxBChannelGain");
        g.minBChannelGain = v("minBChannelGain");
        ranges.emplace_back(f.model + "/" + f.file, g);
    }
    ASSERT_FALSE(ranges.empty());
    for (double kelvin : {2300.0, 2856.0, 4000.0, 5000.0, 6500.0, 9000.0, 10000.0, 12000.0}) {
        SCOPED_TRACE(kelvin);
        u32 rg = 0, bg = 0;
        const awb_point_t p = Grey(kelvin, &rg, &bg);
        bool inArea = false;
        for (u32 a = 0; a < AWB_LIGHT_NUM; a++) inArea = inArea || Awb_In_Area(p, ctx->area[a]);
        EXPECT_TRUE(inArea) << "point (" << p.x << ", " << p.y << ")";
        ctx->lumaWeight[0] = 256;
        ctx->logRG[0] = rg;
        ctx->logBG[0] = bg;
        AWB_Statistic_Calc_Mesh_Weight(ctx);
        EXPECT_EQ(ctx->blockWeight[0], 255);
        double rgb[3];
        Sim_Scene_Illuminant(kelvin, rgb);
        awb_gain_t g = {static_cast<u32>(std::lround(256 / rgb[0])), 256, static_cast<u32>(std::lround(256 / rgb[2]))};
        Gain_Normalize(&g);
        for (const auto &[file, r] : ranges) {
            EXPECT_TRUE(g.r >= r.minRChannelGain && g.r <= r.maxRChannelGain) << file << " R " << g.r;
            EXPECT_TRUE(g.g >= r.minGChannelGain && g.g <= r.maxGChannelGain) << file << " G " << g.g;
            EXPECT_TRUE(g.b >= r.minBChannelGain && g.b <= r.maxBChannelGain) << file << " B " << g.b;
        }
    }
}

TEST_F(AwbWbContext, SkinUnderEachCalibrationLightMeetsItsOwnFaceTarget)
{
    AWB_Calc_Face_Reference_Point(ctx);
    ASSERT_EQ(ctx->skinRefCount, 7);
    double skin[2][3];
    Sim_Scene_Skin(false, skin[0]);
    Sim_Scene_Skin(true, skin[1]);
    // The sensor's view of a skin under a light (the largest channel at 1000, the generator
    // writes 1023).
    auto seen = [this, &skin](double kelvin, int light) {
        double rgb[3], v[3];
        Sim_Scene_Illuminant(kelvin, rgb);
        for (int c = 0; c < 3; c++) v[c] = rgb[c] * skin[light][c];
        const double m = std::fmax(v[0], std::fmax(v[1], v[2]));
        awb_point_t p;
        Rgb_To_Xryr(ctx, static_cast<u32>(std::lround(1000 * v[0] / m)), static_cast<u32>(std::lround(1000 * v[1] / m)),
                    static_cast<u32>(std::lround(1000 * v[2] / m)), &p);
        return p;
    };
    auto dist2 = [](awb_point_t a, awb_point_t b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); };
    // The nearest of a skin's seven reference points.
    auto nearest = [&dist2](awb_point_t p, const awb_point_t *refs) {
        u32 n = 0;
        for (u32 t = 1; t < 7; t++)
            if (dist2(p, refs[t]) < dist2(p, refs[n])) n = t;
        return n;
    };
    for (u32 k = 0; k < 7; k++) {
        const double kelvin = k_awbWbLightKelvin[k];
        SCOPED_TRACE(kelvin);
        // Each skin under light k is nearest its own row k (the face targets are the light skin's),
        // and the two skins are told apart.
        EXPECT_EQ(nearest(seen(kelvin, 1), ctx->faceTargetPoint), k);
        EXPECT_EQ(nearest(seen(kelvin, 0), ctx->darkSkinPoint), k);
        EXPECT_GT(dist2(ctx->lightSkinPoint[k], ctx->darkSkinPoint[k]), 64);
    }
    // A light between two calibration lights puts the face between their targets.
    const awb_point_t between = seen(3400, 1);
    EXPECT_LT(dist2(between, ctx->faceTargetPoint[1]), dist2(ctx->faceTargetPoint[1], ctx->faceTargetPoint[2]));
    EXPECT_LT(dist2(between, ctx->faceTargetPoint[2]), dist2(ctx->faceTargetPoint[1], ctx->faceTargetPoint[2]));
}

}  // namespace
