#pragma once
// Fixtures of the AE tests: a context made through the entry points, the default board's imx415
// limits, a statistics buffer to fill, and the AE log captured in a file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aec20_core.h"
#include "aec20_ctx.h"
#include "log.h"
#include "test_text.h"

namespace aec_test {

// Byte offsets in a frame's statistics buffer.
constexpr u32 STATS_SIZE = 55456;
constexpr u32 PRE_CMB_HIST = 0;  // + exposure x 4096
constexpr u32 AAC_R = 16384;
constexpr u32 AAC_G = 24576;
constexpr u32 AAC_B = 32768;
constexpr u32 HIST_R = 40960;
constexpr u32 HIST_G = 45056;
constexpr u32 HIST_B = 49152;
constexpr u32 HIST_256 = 53248;

// imx415 1920 x 1080 at 30 fps, 2250 lines a frame: line time 1 / 67,500 s in Q12 microseconds.
constexpr u32 IMX415_LINE_TIME = 60681;
constexpr u32 IMX415_LINE_NS = 14814;  // (60681 x 1000) >> 12
inline sensor_exp_params_t Imx415_Limits()
{
    // Lines 1 .. 3328, margin 1, gains 1.0 .. 33532 / 1024 in Q12.
    return sensor_exp_params_t{1, {3328, 0, 0, 0}, 1, 33532 * 4, 4096};
}

// An exposure program with room to move: 1 line to 1/30 s at gain 1.0, then gain to 64.0.
inline void Ae_Test_Knees(tune_ae_params_t &t)
{
    auto &k = t.aecExpKneePoint;
    k.validSize = 3;
    k.rows[0] = {0, {10000000, 4096, 0}};
    k.rows[1] = {0, {3000, 4096, 1}};
    k.rows[2] = {0, {3000, 64 * 4096, 0}};
}

struct Stats {
    std::vector<u8> buf = std::vector<u8>(STATS_SIZE, 0);
    u32 *Hist(u32 offset) { return reinterpret_cast<u32 *>(buf.data() + offset); }
    u64 *Aac(u32 offset) { return reinterpret_cast<u64 *>(buf.data() + offset); }
    // Every pre-combine histogram, the combined R, G, B and the 256-bin one: n pixels at bin.
    void Flat(u32 bin, u32 n)
    {
        for (u32 e = 0; e < 4; e++) Hist(PRE_CMB_HIST + e * 4096)[bin] = n;
        Hist(HIST_R)[bin] = n;
        Hist(HIST_G)[bin] = n;
        Hist(HIST_B)[bin] = n;
        Hist(HIST_256)[bin / 4] = n;
    }
};

class AeLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_To_Test_File("aec.log", 0x5555555555555ul);  // every group up to DEBUG, AE module on
    }
    void TearDown() override { Log_Test_Reset(); }
    static std::string Log_Text() { return Log_File_Text("aec.log"); }
    static void Clear_Log()
    {
        Log_Sync_Cache();
        std::ofstream("aec.log", std::ios::trunc).close();
    }
};

// A camera's AE made through the entry points: init, tuning, limits.
class AeCamera : public AeLog {
protected:
    void SetUp() override
    {
        AeLog::SetUp();
        AE_Default_Tuning(&tuning);
        input.imgWidth = 1920;
        input.imgHeight = 1080;
        input.sensorWidth = 1920;
        input.sensorHeight = 1080;
        input.blkTotalPixel = 4096;
        init.lineTime = IMX415_LINE_TIME;
        init.fps100 = 3000;
        init.pAeInput = &input;
    }
    void TearDown() override
    {
        if (handle != nullptr) AEC_Deinit(handle);
        AeLog::TearDown();
    }
    ae_context_t *Ctx() { return static_cast<ae_context_t *>(handle); }
    // Creates the AE for hdrMode with the test's tuning block and the imx415 limits.
    void Make(u32 hdrMode = AE_HDR_LINEAR, bool withLimits = true)
    {
        init.hdrMode = hdrMode;
        ASSERT_EQ(AEC_Init(&handle, &init), RET_OK);
        ASSERT_EQ(AEC_Set_Parameters(handle, &tuning), RET_OK);
        if (withLimits) {
            const sensor_exp_params_t lim = Imx415_Limits();
            ASSERT_EQ(AEC_Set_Sensor_Parameters(handle, &lim), RET_OK);
            // The node reports the same limits every frame.
            for (u32 e = 0; e < SW3A_EXP_NUM; e++) input.maxLineCount[e] = lim.maxLineCnt[e];
            input.maxAnalogGain = lim.maxGain;
        }
    }
    // One frame with the exposure in effect lines / gain (ISP gain 1.0).
    s32 Frame(u32 frameNum, u16 lines = 1000, u32 gain = 8192, u32 enable = 1)
    {
        input.aeEnable = enable;
        input.frameNum = frameNum;
        input.sofCount = frameNum;
        input.pStats = stats.buf.data();
        input.actualIspGain = 4096;
        for (u32 e = 0; e < SW3A_EXP_NUM; e++) {
            input.actualLineCount[e] = static_cast<u16>(lines >> e);
            input.actualSensorGain[e] = gain;
        }
        return AEC_Process(handle, &input, &output);
    }

    tune_ae_params_t tuning{};
    ae_input_t input{};
    ae_output_t output{};
    ae_init_params_t init{};
    Stats stats;
    void *handle = nullptr;
};

}  // namespace aec_test
