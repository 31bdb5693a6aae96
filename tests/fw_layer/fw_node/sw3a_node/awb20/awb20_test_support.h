#pragma once
// Fixtures of the AWB tests: a calibration of seven lights on one line (the simulated sensor's
// whites at G 512), a context made through the entry points, a statistics buffer to fill with
// block means, and the AWB log captured in a file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "awb20_core.h"
#include "awb20_ctx.h"
#include "isp_uapi.h"
#include "log.h"
#include "test_text.h"

namespace awb_test {

// R, G, B of the calibration lights 2300, 2856, 4000, 4150, 5003, 6504 and 7500 K.
constexpr u32 k_lights[7][3] = {{891, 512, 88}, {687, 512, 115}, {458, 512, 172}, {439, 512, 179},
                                {350, 512, 224}, {256, 512, 307}, {216, 512, 365}};

// Mesh positions 512 .. 7680 step 512 (R/G and B/G 0.125 .. 1.875), weight 256 everywhere and a
// temperature of 2000 + 300 x (R/G row) + 10 x (B/G column).
inline void Test_Mesh(cal_awb_mesh_t &m)
{
    memset(&m, 0, sizeof(m));
    for (u32 i = 0; i < 15; i++) {
        m.calWbRGPos[i] = 512 + 512 * i;
        m.calWbBGPos[i] = 512 + 512 * i;
    }
    for (u32 i = 0; i < 15; i++)
        for (u32 j = 0; j < 15; j++) {
            m.calWbRgbGWeightMesh[i * 15 + j] = 256;
            m.calWbColorTempMesh[i * 15 + j] = 2000 + 300 * i + 10 * j;
        }
}

inline std::unique_ptr<cal_wb_params_t> Test_Calibration()
{
    auto cal = std::make_unique<cal_wb_params_t>();
    memset(cal.get(), 0, sizeof(*cal));
    cal->calWbStaticWb[0] = 512;
    cal->calWbStaticWb[1] = 250;
    cal->calWbStaticWb[2] = 262;
    cal->calWbStaticWb[3] = 427;
    cal->calWBLuxThr[0] = 100;
    cal->calWBLuxThr[1] = 400;
    Test_Mesh(cal->awbMeshLow);
    Test_Mesh(cal->awbMeshHigh);
    cal->awbLightSource.validSize = 7;
    for (u32 k = 0; k < 7; k++) {
        cal->awbLightSource.rows[k].region = k;
        for (u32 c = 0; c < 3; c++) cal->awbLightSource.rows[k].params[c] = static_cast<s32>(k_lights[k][c]);
    }
    return cal;
}

// A statistics buffer with every block's qualified sums and counts set.
struct Stats {
    std::vector<u8> buf = std::vector<u8>(ISP_STATS_BUF_SIZE, 0);
    isp_stats_buf_t *Buf() { return reinterpret_cast<isp_stats_buf_t *>(buf.data()); }
    // Block b with means (r, g, b) over `cells` Bayer cells (G counts both sites).
    void Block(u32 b, u32 r, u32 g, u32 bl, u32 cells)
    {
        Buf()->aacR[b] = Isp_Stats_Aac_Entry(0, static_cast<u64>(r) * cells, cells);
        Buf()->aacG[b] = Isp_Stats_Aac_Entry(0, static_cast<u64>(g) * cells, 2 * cells);
        Buf()->aacB[b] = Isp_Stats_Aac_Entry(0, static_cast<u64>(bl) * cells, cells);
    }
    void Counts(u32 b, u32 cr, u32 cg, u32 cb, u32 mean)
    {
        Buf()->aacR[b] = Isp_Stats_Aac_Entry(0, static_cast<u64>(mean) * cr, cr);
        Buf()->aacG[b] = Isp_Stats_Aac_Entry(0, static_cast<u64>(mean) * cg / 2, cg);
        Buf()->aacB[b] = Isp_Stats_Aac_Entry(0, static_cast<u64>(mean) * cb, cb);
    }
    void Flat(u32 r, u32 g, u32 b, u32 cells = 480)
    {
        for (u32 i = 0; i < AWB_BLOCKS; i++) Block(i, r, g, b, cells);
    }
};

class AwbLog : public ::testing::Test {
protected:
    void SetUp() override { Log_To_Test_File("awb.log", 0x5555555555555ul); }
    void TearDown() override { Log_Test_Reset(); }
    static std::string Log_Text() { return Log_File_Text("awb.log"); }
};

// An AWB made through the entry points on the test calibration, with a tuning block (the default
// block with one shrink row per light) and no gain range.
class AwbCamera : public AwbLog {
protected:
    void SetUp() override
    {
        AwbLog::SetUp();
        cal = Test_Calibration();
        AWB_Default_Tuning(&tuning);
        tuning.awbSatPixelThr = 4000;
        input.awbEnable = 1;
        input.pStats = stats.buf.data();
        input.blkTotalPixel = 1920;
        input.luxIdx = 200;
    }
    void TearDown() override
    {
        if (handle != nullptr) AWB_Deinit(handle);
        AwbLog::TearDown();
    }
    void Make(u32 hdrMode = 0, u32 r = 0, u32 g = 0, u32 b = 0)
    {
        awb_init_params_t init{};
        init.awbMode = 1;
        init.hdrMode = hdrMode;
        init.startGain[0] = r;
        init.startGain[1] = g;
        init.startGain[2] = b;
        init.pWbCalib = cal.get();
        ASSERT_EQ(AWB_Init(&handle, &init), RET_OK);
        ASSERT_EQ(AWB_Set_Parameters(handle, &tuning, &dark, &sat, &shift), RET_OK);
    }
    awb_context_t *Ctx() { return static_cast<awb_context_t *>(handle); }
    void Frame()
    {
        input.frameN = ++frame;
        ASSERT_EQ(AWB_Process(handle, &input, &output), RET_OK);
    }
    void Frames(u32 n)
    {
        for (u32 i = 0; i < n; i++) Frame();
    }
    // Copies the applied gains back as the node does.
    void Loop(u32 n)
    {
        for (u32 i = 0; i < n; i++) {
            Frame();
            for (u32 c = 0; c < 3; c++) input.previousGain[c] = output.awbGain[c];
        }
    }
    std::unique_ptr<cal_wb_params_t> cal;
    tune_awb_params_t tuning;
    Stats stats;
    awb_input_t input{};
    awb_output_t output{};
    void *handle = nullptr;
    u16 dark = 0, sat = 0;
    u8 shift = 0;
    u32 frame = 0;
};

// R/G x 256 and B/G x 256 of a gain triple, rounded.
inline double Ratio(u32 a, u32 g) { return static_cast<double>(a) / g; }

}  // namespace awb_test
