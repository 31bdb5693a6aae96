// The exposure programs of the built-in tunings: the committed files are the generator's output,
// and every catalogue tuning gives the AE a table that spans its sensor's exposure range in each
// of the sensor's modes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "aec20_core.h"
#include "aec20_ctx.h"
#include "camera_module.h"
#include "knee_rows.h"
#include "test_text.h"
#include "test_paths.h"

namespace {

TEST(KneeRows, CommittedTuningFilesAreTheGeneratorsOutput)
{
    const auto files = Knee_Files();
    // The default board's sensor and the dummy with its DOL modes are among them.
    bool imx415 = false, dummyDol2 = false;
    for (const knee_file_t &f : files) {
        SCOPED_TRACE(f.model + "/" + f.file);
        imx415 = imx415 || f.file == "imx415_nor.tun";
        dummyDol2 = dummyDol2 || f.file == "dummy_dol2.tun";
        const std::string committed = Read_File(std::string(LUMACAM_TUNING_DIR) + "/" + f.model + "/" + f.file);
        ASSERT_FALSE(committed.empty());
        std::string error;
        const std::string generated = Knee_Tuning_Text(f, committed, &error);
        ASSERT_FALSE(generated.empty()) << error;
        EXPECT_TRUE(generated == committed) << "run gen_knee_rows " << LUMACAM_TUNING_DIR << " and commit the result";
    }
    EXPECT_TRUE(imx415);
    EXPECT_TRUE(dummyDol2);
}

TEST(KneeRows, RowsFollowTheSensorDescription)
{
    const sensor_driver_t *d = Load_Imx415_Sensor_Driver();
    // imx415: 30 fps modes, gains 1.0 to 33532 / 1024, the tuning's digital gain up to 4.0.
    const auto rows = Knee_Rows(*d, SENSOR_HDR_MODE_NORMAL, 16384);
    const std::vector<std::vector<int>> want = {
        {10000000, 4096, 0}, {3000, 4096, 1}, {3000, 134128, 1}, {3000, 536512, 0}};
    EXPECT_EQ(rows, want);
    // Without digital gain the program ends with the analog gain; no mode of the kind: no rows.
    EXPECT_EQ(Knee_Rows(*d, SENSOR_HDR_MODE_NORMAL, 4096).size(), 3u);
    EXPECT_TRUE(Knee_Rows(*d, SENSOR_HDR_MODE_DOL2, 16384).empty());
    // A file that is not a tuning file is refused with its name.
    std::string error;
    EXPECT_TRUE(Knee_Tuning_Text({"imx415", "imx415_nor.tun", 0, d}, "{\"sw3aParams\": {}}", &error).empty());
    EXPECT_NE(error.find("imx415/imx415_nor.tun"), std::string::npos) << error;
}

// Each catalogue tuning, built in (no file in the working folder), in each mode of its sensor:
// the AE's table runs from the shortest exposure at the least gain to the longest exposure the
// frame of the fastest mode allows, at the tuning's largest total gain, in more than 100 entries.
TEST(KneeRows, EveryCatalogueTuningSpansItsSensorsExposureRange)
{
    const auto files = Knee_Files();
    for (const knee_file_t &f : files) {
        // The first catalogue row of the sensor names the loaders (the record is rewritten on
        // every call: a copy).
        const camera_module_t *row = nullptr;
        for (const u32 offline : {0u, 1u}) {
            const supported_modules_t m = *Get_Supported_Camera_Modules(offline);
            for (u32 r = 0; r < m.count && row == nullptr; r++)
                if (m.modules[r].Load_Sensor_Driver() == f.driver) row = &m.modules[r];
        }
        ASSERT_NE(row, nullptr) << f.file;
        tune_params_t *tune = row->tuning[f.hdrMode].Load_Tuning(row->tuning[f.hdrMode].fileName);
        ASSERT_NE(tune, nullptr) << f.file;
        const u32 digital = tune->ispParams.gainRange.maxDigitalGain;
        float fastest = 0;
        for (const sensor_mode_t &mode : f.driver->modes)
            if (Sensor_Mode_Is_Present(mode) && mode.expParams != nullptr && mode.hdrMode == f.hdrMode)
                fastest = std::max(fastest, mode.maxFps);
        for (const sensor_mode_t &mode : f.driver->modes) {
            if (!Sensor_Mode_Is_Present(mode) || mode.expParams == nullptr || mode.hdrMode != f.hdrMode) continue;
            SCOPED_TRACE(f.model + "/" + f.file + " " + std::to_string(mode.width) + "x" + std::to_string(mode.height) +
                         " at " + std::to_string(mode.maxFps));
            const u32 factor = f.hdrMode == SENSOR_HDR_MODE_DOL2 ? 2 : f.hdrMode == SENSOR_HDR_MODE_DOL3 ? 4 : 1;
            ae_input_t input{};
            input.imgWidth = static_cast<u16>(mode.width);
            input.imgHeight = static_cast<u16>(mode.height);
            ae_init_params_t init{};
            init.hdrMode = f.hdrMode;
            init.lineTime = static_cast<u32>(4096e6 / (static_cast<double>(mode.frameLength) * mode.maxFps * factor));
            init.fps100 = static_cast<u32>(mode.maxFps * 100);
            init.pAeInput = &input;
            void *h = nullptr;
            ASSERT_EQ(AEC_Init(&h, &init), RET_OK);
            ASSERT_EQ(AEC_Set_Parameters(h, &tune->sw3aParams.ae), RET_OK);
            sensor_exp_params_t lim = *mode.expParams;
            lim.maxGain *= 4;
            lim.minGain *= 4;
            ASSERT_EQ(AEC_Set_Sensor_Parameters(h, &lim), RET_OK);
            const ae_context_t *c = static_cast<const ae_context_t *>(h);
            const ae_exp_t &first = c->expTable[0], &top = c->expTable[c->expTableMaxIndex];
            EXPECT_GT(c->expTableMaxIndex, 100);
            EXPECT_EQ(first.lineCount, std::max<u32>(lim.minLineCnt, 1));
            EXPECT_EQ(first.gain, lim.minGain);
            // The largest total gain, to within one step of the table.
            const u32 total = static_cast<u32>((static_cast<u64>(lim.maxGain) * std::max<u32>(digital, 4096)) >> 12);
            EXPECT_GE(top.gain * 4219.0 / 4096.0, total);
            EXPECT_LE(top.gain, total * 4219.0 / 4096.0);
            // The longest exposure: the frame time of the fastest mode of the kind (a slower mode
            // keeps its rate by gain), less the margin, at most the description's line limit; in
            // the DOL modes the other exposures share the frame.
            if (f.hdrMode == SENSOR_HDR_MODE_NORMAL) {
                const double lineNs = static_cast<double>((static_cast<u64>(init.lineTime) * 1000) >> 12);
                const double frameLines = 1e9 / fastest / lineNs;
                double longest = std::min<double>(lim.maxLineCnt[0], std::floor(frameLines) - lim.extWord);
                // With anti-flicker on, whole flicker periods (twice the mains frequency).
                const tune_ae_params_t &ae = tune->sw3aParams.ae;
                if (ae.antiFlickerEnable != 0 && ae.antiFlickerFrequency != 0) {
                    const double periodLines = 1e9 / (2.0 * ae.antiFlickerFrequency) / lineNs;
                    longest = std::floor(longest / periodLines) * periodLines;
                }
                EXPECT_GE(top.lineCount, longest * 0.99);
                EXPECT_LE(top.lineCount, lim.maxLineCnt[0]);
            } else {
                EXPECT_GE(top.lineCount, 50 * first.lineCount);
            }
            for (u32 n = 1; n <= c->expTableMaxIndex; n++) {
                const double prev = static_cast<double>(c->expTable[n - 1].lineCount) * c->expTable[n - 1].gain;
                const double cur = static_cast<double>(c->expTable[n].lineCount) * c->expTable[n].gain;
                ASSERT_GE(cur, prev) << "entry " << n;
            }
            AEC_Deinit(h);
        }
    }
}

}  // namespace
