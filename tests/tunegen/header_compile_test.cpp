// Headers that tunegen generated at build time from a patterned set, compiled as initialisers of
// static records in their own units: each must be byte for byte the record the reader makes of the
// same JSON, so a built-in table compiled from header text carries exactly the file's values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "params_json.h"
#include "params_pattern.h"
#include "test_paths.h"

extern const tune_params_t g_patternTuningFromHeader;
extern const calibration_params_t g_patternCalibrationFromHeader;

namespace {

template <typename T>
std::unique_ptr<T> Read_Set(const char *path, u32 kind)
{
    auto record = std::make_unique<T>();
    memset(record.get(), 0, sizeof(T));
    Stdout_Capture quiet;
    EXPECT_EQ(Json_To_Params_From_File(path, kind, record.get()), RET_OK) << path;
    return record;
}

// The first byte where two records differ, for a readable failure.
long First_Difference(const void *a, const void *b, size_t size)
{
    const auto *x = static_cast<const u8 *>(a);
    const auto *y = static_cast<const u8 *>(b);
    for (size_t i = 0; i < size; i++) {
        if (x[i] != y[i]) return static_cast<long>(i);
    }
    return -1;
}

TEST(HeaderCompile, TuningHeaderCompilesToTheRecordTheReaderMakes)
{
    auto read = Read_Set<tune_params_t>(PATTERN_TUNING_JSON, PARAMS_KIND_TUNING);
    EXPECT_EQ(First_Difference(read.get(), &g_patternTuningFromHeader, sizeof(tune_params_t)), -1);
    EXPECT_EQ(memcmp(read.get(), &g_patternTuningFromHeader, sizeof(tune_params_t)), 0);

    const tune_params_t &h = g_patternTuningFromHeader;
    EXPECT_EQ(h.tuneVersion.check, 82492u);
    EXPECT_EQ(h.sw3aParams.sw3aTuneVersion.check, 21824u);
    EXPECT_EQ(h.ispParams.ispTuneVersion.check, 60612u);
    // The shaped rows came through: exact regions, words of both signs and above 2^31.
    const auto &blc = h.ispParams.blc.blcGainInterpTab;
    EXPECT_EQ(blc.rows[0].region, 1536u);
    EXPECT_EQ(blc.rows[1].region, 3072u);
    EXPECT_EQ(blc.rows[0].params[0], -5);
    EXPECT_EQ(static_cast<u32>(blc.rows[0].params[1]), 0x80000001u);
    EXPECT_EQ(blc.rows[1].params[0], INT32_MIN);
    const auto &lsc = h.ispParams.lsc.lscGainInterpTab;
    EXPECT_EQ(lsc.rows[0].region, 50u);
    EXPECT_EQ(lsc.rows[1].region, 100u);
    EXPECT_EQ(h.ispParams.np.npLutTab.rows[0].params[0], 0xFFFFFFFFu);
    EXPECT_EQ(h.reserved[0], 0xFFFFFFFEu);
    EXPECT_EQ(h.sw3aParams.ae.aeAdbLuxTab.validSize, 0u);
}

TEST(HeaderCompile, CalibrationHeaderCompilesToTheRecordTheReaderMakes)
{
    auto read = Read_Set<calibration_params_t>(PATTERN_CALIBRATION_JSON, PARAMS_KIND_CALIBRATION);
    EXPECT_EQ(First_Difference(read.get(), &g_patternCalibrationFromHeader, sizeof(calibration_params_t)), -1);
    EXPECT_EQ(memcmp(read.get(), &g_patternCalibrationFromHeader, sizeof(calibration_params_t)), 0);

    const calibration_params_t &h = g_patternCalibrationFromHeader;
    EXPECT_EQ(h.calVersion.check, 271036u);
    EXPECT_EQ(h.ccm.calColorMatrixTab.validRowSize, static_cast<u32>(PARAMS_PATTERN_VALID_ROWS));
    EXPECT_EQ(h.rgbir.calColorMatrixTab.validRowSize, static_cast<u32>(PARAMS_PATTERN_VALID_ROWS));
    // The colour-matrix positions beyond validRowSize are kept (the JSON writer writes all ten).
    EXPECT_NE(h.ccm.calColorMatrixTab.calColorMatrixRGPos[9], 0u);
    EXPECT_EQ(h.blc.calBlcGainTab.rows[0].region, 1536u);
    EXPECT_EQ(h.gdc.calGdcTileLocation8160[32399], 0xFFFFFFFFu);
}

}  // namespace
