// The output writer as the output registers program it: the derived format, size, stride and
// planes per output, the stamp, the picture the scaler (or its absence) takes from the input
// window, the disagreements with the open's format and buffer that refuse the buffer with
// nothing written, no byte past the buffer, and ports nothing programmed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "isp/sim_isp.h"
#include "isp/sim_isp_test.h"
#include "isp/sim_lens.h"
#include "isp/sim_output.h"
#include "isp/sim_stats.h"
#include "scene/sim_scene.h"
#include "sim_test.h"
#include "sys_dev.h"

namespace {

constexpr u32 k_A = 0x70000000u;
constexpr u32 k_guard = 0xA5;

u32 Align(u32 v, u32 a) { return (v + a - 1u) / a * a; }

class SimOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Sim_Test_Set_Board_Json(R"({"scene":{"chart":"bars","noise":0}})"), 0);
        for (u32 a = 0x83C00000u; a < 0x83C00800u; a += 4) Sim_Isp_Reg_Write(a, 0);
        for (u32 a = 0x83C02000u; a < 0x83C02200u; a += 4) Sim_Isp_Reg_Write(a, 0);
        Input(1920, 1080);
    }
    // The input window VIN programs on channel 0 (inclusive ends).
    static void Input(u32 w, u32 h)
    {
        Sim_Isp_Reg_Write(0x83C00AC8u, (h - 1u) << 16);
        Sim_Isp_Reg_Write(0x83C00ACCu, (w - 1u) << 16);
    }
    // What the output-port conversion programs for a stream (output k, its channels), and
    // scaler k when scaled.
    void Program(u32 k, u32 format, u32 w, u32 h, bool scaled = false, u32 left = 0)
    {
        static const u32 ch0[4] = {0x83C00620u, 0x83C00680u, 0x83C006E0u, 0x83C00740u};
        const bool rgb = format == 5 || format == 6;
        const u32 bpp = format == 2 ? 2 : format == 5 ? 3 : format == 6 ? 4 : 1;
        const u32 stride = Align(bpp * w, 32), luma = stride * h;
        const u32 c0 = rgb ? 0x83C005F0u : ch0[k];
        const u32 code = rgb ? 7u : format == 2 ? 14u : 1u;
        const u32 ctrl = code | (format == 6 ? 1u << 6 : 0u) | (1u << 16);
        Sim_Isp_Reg_Write(c0 + 0x10, k_A);
        Sim_Isp_Reg_Write(c0 + 0x18, stride);
        Sim_Isp_Reg_Write(c0 + 0x1C, ctrl);
        Sim_Isp_Reg_Write(c0 + 0x20, luma);
        if (!rgb) {
            Sim_Isp_Reg_Write(c0 + 0x40, Align(k_A + luma, 128));
            Sim_Isp_Reg_Write(c0 + 0x48, stride);
            Sim_Isp_Reg_Write(c0 + 0x4C, ctrl);
            Sim_Isp_Reg_Write(c0 + 0x50, format == 3 ? luma : luma / 2);
        }
        const u32 kk = format == 3 ? 2u : 1u;
        const u32 fmt = (format == 1 ? 2u : 0u) | (kk << (k == 0 ? 6 : 4));
        Sim_Isp_Reg_Write(0x83C02170u + 4 * k, fmt);
        const u32 selReg = k < 2 ? 0x83C00038u : 0x83C0003Cu;
        u32 sel = 0;
        Sim_Isp_Reg_Read(selReg, &sel);
        Sim_Isp_Reg_Write(selReg, sel | (1u << (k % 2 == 0 ? 20 : 21)));
        u32 top = 0;
        Sim_Isp_Reg_Read(0x83C00004u, &top);
        top = scaled ? top | (1u << (10 + k)) : top & ~(1u << (10 + k));
        Sim_Isp_Reg_Write(0x83C00004u, top);
        if (scaled) {
            Sim_Isp_Test_Write_Unity_Scaler_Levels();
            const u32 b = 0x83C02028u + 0x20u * k;
            Sim_Isp_Reg_Write(b + 0x14, w | (h << 16));
            Sim_Isp_Reg_Write(b + 0x04, 12083u | (12105u << 16));
            Sim_Isp_Reg_Write(b + 0x08, left << 13);
            Sim_Isp_Reg_Write(b + 0x0C, 71079u);
            Sim_Isp_Reg_Write(b + 0x00, 8u << 16);
        }
    }
    static v4l2_pix_format_mplane Fmt(u32 fourcc, u32 w, u32 h, u32 port)
    {
        v4l2_pix_format_mplane f = {};
        f.pixelformat = fourcc;
        f.width = w;
        f.height = h;
        f.field = port;
        return f;
    }
    // A w x h NV12 video stream (output 1, port 0x60) programmed, at unity digital gains: what the
    // cases that write it frame after frame need of it.
    struct nv12_video {
        v4l2_pix_format_mplane fmt;
        sim_output_cfg_t cfg;
        u64 len;
        sim_latched_words_t latched;
    };
    nv12_video Nv12_Video(u32 w, u32 h)
    {
        Input(w, h);
        Program(1, 0, w, h);
        const u32 stride = Align(w, 32), chromaAt = Align(stride * h, 128);
        nv12_video v{Fmt(SIM_FOURCC_NV12, w, h, 0x60), Sim_Output_Derive(0x60), chromaAt + stride * h / 2, {}};
        v.latched.dgn[0] = 4096u;
        v.latched.dgn[2] = v.latched.dgn[3] = 256u | 256u << 16;
        return v;
    }
    // Writes into a buffer of len bytes with guard bytes behind it; the guard stays intact.
    // A refused buffer (the writer returns false) has no byte written.
    sim_output_rec_t Write(u32 port, const v4l2_pix_format_mplane &fmt, u64 len, std::vector<u8> *out = nullptr,
                           const sim_output_light_t *light = nullptr)
    {
        std::vector<u8> buf(len + 256, static_cast<u8>(k_guard));
        sim_output_rec_t rec;
        rec.port = port;
        const sim_output_cfg_t cfg = Sim_Output_Derive(port);
        const bool written = Sim_Output_Write(buf.data(), len, fmt, cfg, 42, Sim_Scene_Current(), 1, m_scale, &m_cache, &rec,
                                                nullptr, nullptr, light);
        EXPECT_EQ(written, rec.mismatches.empty());
        const u64 untouched = written ? len : 0;
        for (u64 i = untouched; i < buf.size(); ++i) {
            EXPECT_EQ(buf[i], k_guard) << "byte " << i << (written ? " past the buffer" : " of a refused buffer");
            if (buf[i] != k_guard) break;
        }
        if (out != nullptr) *out = buf;
        return rec;
    }
    sim_output_cache_t m_cache;
    double m_scale = 1.0;  // scene brightness: codes = reflectance x illuminant x scale
};

// A board started afresh (its register file never written): a seam call starts it.
void Fresh_Board(void)
{
    ASSERT_EQ(Sim_Test_Set_Board_Json(R"({"scene":{"noise":0}})"), 0);
    const s32 fd = Sys_Dev_Open(ISP_MEM_DEV_PATH, O_RDWR);
    ASSERT_GE(fd, 0);
    Sys_Dev_Close(fd);
}

u32 U32_At(const std::vector<u8> &b, size_t off)
{
    u32 v;
    memcpy(&v, &b[off], 4);
    return v;
}

TEST_F(SimOutput, FormatsSizesAndStampsAsProgrammed)
{
    struct Case {
        u32 format, fourcc, port, k, w, h;
        bool scaled;
    } cases[] = {
        {5, SIM_FOURCC_RGB24, 0x1C, 0, 1920, 1080, false}, {6, SIM_FOURCC_RGB32, 0x1C, 0, 1000, 600, true},
        {0, SIM_FOURCC_NV12, 0x60, 1, 1280, 720, true},    {1, SIM_FOURCC_NV21, 0x180, 2, 640, 480, true},
        {2, SIM_FOURCC_P010, 0x600, 3, 640, 480, true},    {3, SIM_FOURCC_NV16, 0x18, 0, 1920, 1080, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fourcc);
        Program(c.k, c.format, c.w, c.h, c.scaled, 16);
        const sim_output_cfg_t cfg = Sim_Output_Derive(c.port);
        ASSERT_TRUE(cfg.programmed);
        EXPECT_EQ(cfg.output, c.k);
        EXPECT_EQ(cfg.fourcc, c.fourcc);
        EXPECT_EQ(cfg.scaled, c.scaled);
        EXPECT_EQ(cfg.height, c.h);
        const bool twoPlane = c.format <= 3;
        EXPECT_EQ(cfg.planes, twoPlane ? 2u : 1u);
        const u32 bpp = c.format == 2 ? 2 : c.format == 5 ? 3 : c.format == 6 ? 4 : 1;
        const u32 stride = Align(bpp * c.w, 32), luma = stride * c.h;
        const u64 len = twoPlane ? Align(luma, 128) + (c.format == 3 ? luma : luma / 2) : luma;
        std::vector<u8> buf;
        const sim_output_rec_t rec = Write(c.port, Fmt(c.fourcc, c.w, c.h, c.port), len, &buf);
        EXPECT_TRUE(rec.mismatches.empty()) << (rec.mismatches.empty() ? "" : rec.mismatches[0]);
        EXPECT_FALSE(rec.nodeFormat);
        EXPECT_EQ(U32_At(buf, 0), 42u);
        EXPECT_EQ(U32_At(buf, 4), c.w);
        EXPECT_EQ(U32_At(buf, 8), c.h);
        EXPECT_EQ(U32_At(buf, 12), c.fourcc);
        // The chroma plane is written at its offset: a neutral chart gives chroma near 128.
        if (twoPlane) {
            const size_t at = Align(luma, 128) + stride * 2;
            EXPECT_NE(buf[at], static_cast<u8>(k_guard));
        }
    }
}

TEST_F(SimOutput, DisagreementsRefuseTheBufferWithNothingWritten)
{
    const u32 luma = 1280u * 720u;
    const v4l2_pix_format_mplane nv12 = Fmt(SIM_FOURCC_NV12, 1280, 720, 0x60);
    struct Case {
        const char *what;
        void (*program)();  // what goes wrong in the registers after a sound programming
        v4l2_pix_format_mplane fmt;
        u64 len;
        const char *mismatch;
    } cases[] = {
        {"format", nullptr, Fmt(SIM_FOURCC_NV21, 1280, 720, 0x60), luma * 3 / 2, "format NV12 against the node's NV21"},
        {"width", nullptr, Fmt(SIM_FOURCC_NV12, 1920, 720, 0x60), luma * 3 / 2, "width 1280 against 1920"},
        {"height", nullptr, Fmt(SIM_FOURCC_NV12, 1280, 1080, 0x60), luma * 3 / 2, "height 720 against 1080"},
        {"short buffer", nullptr, nv12, luma + 1000, "chroma plane outside the buffer"},
        {"tiny buffer", nullptr, nv12, 5000, "luma plane outside the buffer"},
        {"stride below the width", [] { Sim_Isp_Reg_Write(0x83C00680u + 0x18, 1024); }, nv12, luma * 3 / 2,
         "stride 1024 below the width"},
        {"no input window", [] { Sim_Isp_Reg_Write(0x83C00ACCu, 0); }, nv12, luma * 3 / 2,
         "input window not programmed"},
        {"scaler window past the input", [] { Input(1280, 720); }, nv12, luma * 3 / 2,
         "scaler window beyond the input window 1280x720"},
        {"scaler steps cleared", [] { Sim_Isp_Reg_Write(0x83C02028u + 0x20u + 0x04, 0); }, nv12, luma * 3 / 2,
         "scaler steps not programmed"},
        // The shared coefficient words pinned to 0, or one phase off unity: no filter.
        {"scaler coefficients pinned to 0",
         [] {
             for (u32 a = 0x83C01F78u; a <= 0x83C02014u; a += 4) Sim_Isp_Reg_Write(a, 0);
         },
         nv12, luma * 3 / 2, "scaler 1 on with its 6-tap coefficients' phase 0 adding up to 0 (64 is unity)"},
        {"a 4-tap phase off unity", [] { Sim_Isp_Reg_Write(0x83C01FD8u + 4 * 5, 60u << 8); }, nv12, luma * 3 / 2,
         "scaler 1 on with its 4-tap coefficients' phase 5 adding up to 60 (64 is unity)"},
        {"unscaled larger than the input",
         [] {
             Sim_Isp_Reg_Write(0x83C00004u, 0);
             Input(640, 480);
         },
         nv12, luma * 3 / 2, "scaler 1 off: 1280x720 output of the 640x480 input window"},
        {"unscaled smaller than the input", [] { Sim_Isp_Reg_Write(0x83C00004u, 0); }, nv12, luma * 3 / 2,
         "scaler 1 off: 1280x720 output of the 1920x1080 input window"},
        {"write channel cleared", [] { Sim_Isp_Reg_Write(0x83C00680u + 0x1C, 0); }, nv12, luma * 3 / 2,
         "output not programmed"},
        {"conversion cleared", [] { Sim_Isp_Reg_Write(0x83C02174u, 0); }, nv12, luma * 3 / 2, "output not programmed"},
        {"output not enabled", [] { Sim_Isp_Reg_Write(0x83C00038u, 0); }, nv12, luma * 3 / 2, "output not programmed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Input(1920, 1080);
        Program(1, 0, 1280, 720, true);
        if (c.program != nullptr) c.program();
        const sim_output_rec_t rec = Write(0x60, c.fmt, c.len);
        bool found = false;
        for (const std::string &m : rec.mismatches) found = found || m == c.mismatch;
        EXPECT_TRUE(found) << (rec.mismatches.empty() ? "none" : rec.mismatches[0]);
    }
}

TEST_F(SimOutput, AnOddSizedPlaneNeedsTheAlignedChromaRoom)
{
    // NV12 1300 x 722: luma 1312 x 722 = 947264 bytes, chroma from 947328.
    Program(1, 0, 1300, 722, true);
    const u32 image = 1312u * 722u * 3u / 2u;
    const sim_output_rec_t shortRec = Write(0x60, Fmt(SIM_FOURCC_NV12, 1300, 722, 0x60), image);
    ASSERT_FALSE(shortRec.mismatches.empty());
    EXPECT_EQ(shortRec.mismatches.back(), "chroma plane outside the buffer");
    EXPECT_EQ(shortRec.cfg.chromaOffset, 947328u);
    const sim_output_rec_t fits = Write(0x60, Fmt(SIM_FOURCC_NV12, 1300, 722, 0x60), 947328u + 473632u);
    EXPECT_TRUE(fits.mismatches.empty());
}

TEST_F(SimOutput, UnscaledTheOutputIsTheWholeInputWindowAndAnUnprogrammedScalerIsRefused)
{
    // Unscaled, the whole 1920 x 1080 input; a 1280 x 720 output with its scaler off was never
    // scaled to that size: refused, nothing written; scaled, the whole chart squeezed into 1280
    // columns.
    const u32 row = 300;  // clear of the stamp
    m_scale = 800.0;
    Program(1, 0, 1920, 1080);
    std::vector<u8> full;
    ASSERT_TRUE(Write(0x60, Fmt(SIM_FOURCC_NV12, 1920, 1080, 0x60), 1920u * 1080u * 3u / 2u, &full).mismatches.empty());
    Program(1, 0, 1280, 720);
    const sim_output_rec_t rec = Write(0x60, Fmt(SIM_FOURCC_NV12, 1280, 720, 0x60), 1280u * 720u * 3u / 2u);
    ASSERT_EQ(rec.mismatches.size(), 1u);
    EXPECT_EQ(rec.mismatches[0], "scaler 1 off: 1280x720 output of the 1920x1080 input window");
    Program(1, 0, 1280, 720, true);
    std::vector<u8> scaled;
    ASSERT_TRUE(Write(0x60, Fmt(SIM_FOURCC_NV12, 1280, 720, 0x60), 1280u * 720u * 3u / 2u, &scaled).mismatches.empty());
    // The scaled picture's right edge shows the full picture's right edge, not its middle.
    EXPECT_NEAR(scaled[row * 1280 + 1275], full[static_cast<size_t>(row * 1080 / 720) * 1920 + 1915], 8);
    // A scaler switched on with its size and steps never written: a fresh board, nothing else
    // written but the output's channels and conversion.
    ASSERT_NO_FATAL_FAILURE(Fresh_Board());
    Input(1920, 1080);
    Program(1, 0, 1280, 720);
    Sim_Isp_Reg_Write(0x83C00004u, 1u << 11);
    const sim_output_rec_t never = Write(0x60, Fmt(SIM_FOURCC_NV12, 1280, 720, 0x60), 1280u * 720u * 3u / 2u);
    ASSERT_EQ(never.mismatches.size(), 1u);
    EXPECT_EQ(never.mismatches[0], "scaler 1 on (0x83c00004 bit 11) with its size or steps never written");
}

// A rolling shutter under 100 Hz light: each row is lit by the light over its own exposure, which
// ends at its read-out. Rows of an exposure of whole light periods are all alike; a steady light
// or no known light leaves the picture as it was.
TEST_F(SimOutput, AFlickeringSceneLightsEachRowByItsOwnReadOut)
{
    constexpr double k_depth = 0.3, k_read = 0.016;
    const u32 W = 640, H = 480;
    // The scene is the process's: the other cases find it as they left it.
    struct restore {
        sim_scene_t scene = Sim_Scene_Current();
        ~restore() { Sim_Scene_Test_Set(scene); }
    } keep;
    Input(W, H);
    Program(1, 0, W, H);
    auto rows = [&](u32 flickerHz, const sim_output_light_t *light) {
        sim_scene_t scene;
        scene.chart = SIM_CHART_FLAT;
        scene.noise = 0;
        scene.flickerHz = flickerHz;
        scene.flickerDepth = k_depth;
        EXPECT_EQ(Sim_Scene_Test_Set(scene), 0);
        m_cache = {};
        std::vector<u8> buf;
        EXPECT_TRUE(Write(0x60, Fmt(SIM_FOURCC_NV12, W, H, 0x60), W * H * 3 / 2, &buf, light).mismatches.empty());
        std::vector<double> mean(H, 0);
        for (u32 j = 1; j < H; ++j) {  // row 0 holds the stamp
            for (u32 i = 0; i < W; ++i) mean[j] += buf[j * W + i];
            mean[j] /= W;
        }
        return mean;
    };
    const u32 flickering = 50, steady = 0;
    m_scale = 1500.0;
    // The light over an exposure of e seconds ending at t: 1 + m x the mean of cos(2 pi 100 t).
    auto light_at = [&](double t, double e) {
        const double w = 2.0 * M_PI * 100.0;
        return 1.0 + k_depth * (std::sin(w * t) - std::sin(w * (t - e))) / (w * e);
    };
    const sim_output_light_t part{0.25, k_read, 0.0125};
    const std::vector<double> banded = rows(flickering, &part);
    u32 brightest = 1, darkest = 1;
    for (u32 j = 1; j < H; ++j) {
        const double y = (j + 0.5) / H;
        if (light_at(0.25 + y * k_read, 0.0125) > light_at(0.25 + (brightest + 0.5) / H * k_read, 0.0125)) brightest = j;
        if (light_at(0.25 + y * k_read, 0.0125) < light_at(0.25 + (darkest + 0.5) / H * k_read, 0.0125)) darkest = j;
    }
    EXPECT_GE(banded[brightest] - banded[darkest], 4.0) << "rows " << brightest << " and " << darkest;
    // Brighter light never makes a darker row.
    for (u32 a = 1; a < H; a += 7) {
        for (u32 b = 1; b < H; b += 11) {
            if (light_at(0.25 + (a + 0.5) / H * k_read, 0.0125) > light_at(0.25 + (b + 0.5) / H * k_read, 0.0125) + 0.02) {
                EXPECT_GE(banded[a], banded[b]) << "rows " << a << " and " << b;
            }
        }
    }
    const sim_output_light_t whole{0.25, k_read, 0.02};
    const std::vector<double> even = rows(flickering, &whole);
    EXPECT_LT(*std::max_element(even.begin() + 1, even.end()) - *std::min_element(even.begin() + 1, even.end()), 0.5);
    const std::vector<double> plain = rows(steady, nullptr);
    EXPECT_EQ(rows(steady, &part), plain);
    EXPECT_EQ(rows(flickering, nullptr), plain);
}

// The pre-scaler's words as its set-up writes them: crop (cropX, cropY) of the input (each side
// half of it), scaled to w x h, with the ratios of that window (or the ones given).
void Prescale(u32 inW, u32 inH, u32 w, u32 h, u32 cropX, u32 cropY, s32 hRatio = -1, s32 vRatio = -1)
{
    const u32 winW = inW - 2u * (cropX / 2u), winH = inH - 2u * (cropY / 2u);
    constexpr u32 base = 0x83C00DC0u;
    for (u32 k = 0; k < 50; ++k) Sim_Isp_Reg_Write(base + 4u * k, 0);
    Sim_Isp_Reg_Write(base, 3u | ((cropY / 2u) << 4) | (3738u << 16));
    Sim_Isp_Reg_Write(base + 4u, w | (h << 16));
    const u32 hr = w == 0 ? 0 : std::min<u32>((winW << 13) / w, 0x7FFFu);
    const u32 vr = h == 0 ? 0 : std::min<u32>((winH << 17) / h, 0x7FFFFu);
    Sim_Isp_Reg_Write(base + 8u, hRatio >= 0 ? static_cast<u32>(hRatio) : hr);
    Sim_Isp_Reg_Write(base + 12u, (cropX / 4u) << 13);
    Sim_Isp_Reg_Write(base + 47u * 4u, vRatio >= 0 ? static_cast<u32>(vRatio) : vr);
    u32 top = 0;
    Sim_Isp_Reg_Read(0x83C00000u, &top);
    Sim_Isp_Reg_Write(0x83C00000u, top | (1u << 9));
}

TEST_F(SimOutput, PreScaledImageIsWhatTheOutputTakes)
{
    // The unscaled channel takes the pre-scaled image whole; its bytes are those a scaler would
    // give from VIN's window with the same window and steps (1920 x 1080 -> 1280 x 720, window
    // (160, 90) of 1600 x 900: steps 10240 both ways).
    m_scale = 800.0;
    const u32 len = Align(3u * 1280u, 32u) * 720u;
    struct Case {
        u32 cropX, cropY, left, top, hStep, vStep;
    } cases[] = {{0, 0, 0, 0, 12288, 12288}, {320, 180, 160, 90, 10240, 10240}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cropX);
        Program(0, 5, 1280, 720, true);
        const u32 b = 0x83C02028u;
        Sim_Isp_Reg_Write(b + 0x04, c.hStep | (c.vStep << 16));
        Sim_Isp_Reg_Write(b + 0x08, c.left << 13);
        Sim_Isp_Reg_Write(b + 0x0C, c.top * 8192u);
        std::vector<u8> reference;
        sim_output_rec_t rec = Write(0x1C, Fmt(SIM_FOURCC_RGB24, 1280, 720, 0x1C), len, &reference);
        ASSERT_TRUE(rec.mismatches.empty()) << rec.mismatches[0];
        Program(0, 5, 1280, 720, false);
        Prescale(1920, 1080, 1280, 720, c.cropX, c.cropY);
        std::vector<u8> pre;
        rec = Write(0x1C, Fmt(SIM_FOURCC_RGB24, 1280, 720, 0x1C), len, &pre);
        ASSERT_TRUE(rec.mismatches.empty()) << rec.mismatches[0];
        EXPECT_TRUE(rec.cfg.prescaled);
        EXPECT_EQ(rec.cfg.inWidth, 1280u);
        EXPECT_EQ(rec.cfg.inHeight, 720u);
        // Past the stamp, every byte alike.
        EXPECT_TRUE(std::equal(pre.begin() + 64, pre.begin() + len, reference.begin() + 64));
        Sim_Isp_Reg_Write(0x83C00000u, 0);
    }
}

TEST_F(SimOutput, InconsistentPreScalerOrASizeOtherThanItsImageRefusesTheBuffer)
{
    const u32 len = Align(3u * 1920u, 32u) * 1080u;
    struct Case {
        const char *what;
        u32 chanW, chanH, w, h, cropX, cropY;
        s32 hRatio, vRatio;
        const char *mismatch;
    } cases[] = {
        {"channel of VIN's size", 1920, 1080, 1280, 720, 0, 0, -1, -1, "pre-scaled image 1280x720 against the channel's 1920x1080"},
        {"output size 0", 1280, 720, 0, 720, 0, 0, -1, -1, "pre-scaler output size 0x720"},
        {"larger than its window", 1280, 720, 1920, 1080, 100, 100, -1, -1, "larger than its window 1820x980"},
        {"window leaves nothing", 1280, 720, 1280, 720, 3840, 0, -1, -1, "leaves nothing"},
        {"horizontal ratio", 1280, 720, 1280, 720, 0, 0, 8192, -1, "disagree"},
        {"vertical ratio", 1280, 720, 1280, 720, 0, 0, -1, 0x30002, "disagree"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Program(0, 5, c.chanW, c.chanH);
        Prescale(1920, 1080, c.w, c.h, c.cropX, c.cropY, c.hRatio, c.vRatio);
        const sim_output_rec_t rec = Write(0x1C, Fmt(SIM_FOURCC_RGB24, c.chanW, c.chanH, 0x1C), len);
        ASSERT_FALSE(rec.mismatches.empty());
        EXPECT_NE(rec.mismatches[0].find(c.mismatch), std::string::npos) << rec.mismatches[0];
        Sim_Isp_Reg_Write(0x83C00000u, 0);
    }
    // TOP's enable clear: VIN's window again, whatever the pre-scaler's words hold.
    Program(0, 5, 1920, 1080);
    Prescale(1920, 1080, 1280, 720, 0, 0);
    Sim_Isp_Reg_Write(0x83C00000u, 0);
    EXPECT_TRUE(Write(0x1C, Fmt(SIM_FOURCC_RGB24, 1920, 1080, 0x1C), len).mismatches.empty());
    // Programming left out, on a board whose pre-scaler words were never written: TOP's enable
    // alone, then mode 3 without its size and ratios.
    ASSERT_NO_FATAL_FAILURE(Fresh_Board());
    Input(1920, 1080);
    Program(0, 5, 1920, 1080);
    Sim_Isp_Reg_Write(0x83C00000u, 1u << 9);
    sim_output_rec_t rec = Write(0x1C, Fmt(SIM_FOURCC_RGB24, 1920, 1080, 0x1C), len);
    ASSERT_FALSE(rec.mismatches.empty());
    EXPECT_EQ(rec.mismatches[0], "pre-scaler on (0x83c00000 bit 9) with its words never written");
    Sim_Isp_Reg_Write(0x83C00DC0u, 3u);
    rec = Write(0x1C, Fmt(SIM_FOURCC_RGB24, 1920, 1080, 0x1C), len);
    ASSERT_FALSE(rec.mismatches.empty());
    EXPECT_EQ(rec.mismatches[0], "pre-scaler on with word 1 (0x83c00dc4) never written");
}

TEST_F(SimOutput, APortNothingProgrammedIsRefused)
{
    for (u32 port : {0x60u, 0x1u, 0u}) {
        std::vector<u8> buf;
        const sim_output_rec_t rec = Write(port, Fmt(SIM_FOURCC_NV12, 64, 32, port), 64 * 48, &buf);
        EXPECT_FALSE(rec.nodeFormat);
        ASSERT_FALSE(rec.mismatches.empty());
        EXPECT_EQ(rec.mismatches[0], port == 0x60u ? "output not programmed" : "port selects no output");
    }
    // Enabled without a channel.
    Sim_Isp_Reg_Write(0x83C00038u, 1u << 21);
    EXPECT_FALSE(Sim_Output_Derive(0x60).programmed);
    // A stride beyond any image is not taken as a layout.
    Program(1, 0, 1280, 720);
    Sim_Isp_Reg_Write(0x83C00680u + 0x18, 0x40000000u);
    EXPECT_FALSE(Sim_Output_Derive(0x60).programmed);
}

// Two cameras: the output conversion's format word lies in the banked blocks, so each camera's
// frame reads it from its own bank, whichever bank the processor selected last for its writes.
TEST_F(SimOutput, EachCamerasFrameReadsTheBankedWordsOfItsOwnBank)
{
    Program(1, 0, 1280, 720);
    Sim_Isp_Reg_Write(0x83C00AE4u, 1u << 10);  // the VIN serves several contexts
    Sim_Isp_Reg_Write(0x83C02174u, 0);  // camera 0 (bank 0) has nothing on output 1
    Sim_Isp_Reg_Write(0x83C00048u, 1);  // processor access to bank 1
    Sim_Isp_Reg_Write(0x83C00050u, 1);
    Sim_Isp_Reg_Write(0x83C02174u, 1u << 4);  // camera 1: 4:2:0 on output 1
    for (u32 selected : {1u, 0u}) {
        SCOPED_TRACE("bank selected " + std::to_string(selected));
        Sim_Isp_Reg_Write(0x83C00050u, selected);
        const sim_output_cfg_t one = Sim_Output_Derive(0x60, 0, nullptr, 1);
        EXPECT_TRUE(one.programmed);
        EXPECT_EQ(one.fourcc, SIM_FOURCC_NV12);
        EXPECT_EQ(one.width, 1280u);
        EXPECT_EQ(one.height, 720u);
        EXPECT_FALSE(Sim_Output_Derive(0x60, 0, nullptr, 0).programmed);
    }
    // A VIN serving one context has one bank: a lone camera 1 (the master pipe) reads bank 0.
    Sim_Isp_Reg_Write(0x83C00048u, 2);
    Sim_Isp_Reg_Write(0x83C00AE4u, 0);
    EXPECT_FALSE(Sim_Output_Derive(0x60, 0, nullptr, 1).programmed);
}

}  // namespace

namespace {

// The raw stages written out from their description: pedestal, BLC on the 20-bit scale, DGN
// gains, clip, then 8 bits.
u8 Expected(double sample, u32 pedestal, bool blc, u32 level, bool dgn, u32 dgain, u32 ch, bool sth, u32 sthGain)
{
    double v = std::min(1023.0, sample + pedestal) * 1024.0;
    if (blc) v = std::max(0.0, v - level);
    if (dgn) v = v * (dgain / 4096.0) * (ch / 256.0) * (sth ? sthGain / 1024.0 : 1.0);
    v = std::min(v, 1048575.0) / 1024.0;
    return static_cast<u8>(std::clamp(std::lround(v / 4.0), 0l, 255l));
}

TEST_F(SimOutput, RawStagesFollowTheLatchedWords)
{
    // Unscaled, the output is the input window as it stands: the whole scene at 640 x 360.
    Input(640, 360);
    Program(0, 5, 640, 360);
    const u32 W = 640, H = 360;
    const v4l2_pix_format_mplane fmt = Fmt(SIM_FOURCC_RGB24, W, H, 0x1C);
    const u32 len = Align(3 * W, 32) * H;
    struct Case {
        const char *what;
        u32 pedestal, top, blc0, blc3, dgn0, rgr, bgb, sthGain, sthEn;
    } cases[] = {
        {"nothing on", 0, 0, 0, 0, 1u << 31, 0, 0, 0, 0},
        {"pedestal only", 64, 0, 0x10000, 0x10000, 1u << 31, 0, 0, 0, 0},
        {"BLC removes the pedestal", 64, 1u << 14, 0x10000, 0x10000, 1u << 31, 0, 0, 0, 0},
        {"BLC bypassed", 64, 1u << 14, (1u << 31) | 0x10000, 0x10000, 1u << 31, 0, 0, 0, 0},
        {"BLC enable clear", 64, 0, 0x10000, 0x10000, 1u << 31, 0, 0, 0, 0},
        {"DGN gains", 64, 1u << 14, 0x10000, 0x8000, 8192, 300u | 256u << 16, 200u | 256u << 16, 0, 0},
        {"DGN bypassed", 0, 0, 0, 0, (1u << 31) | 8192, 300u | 256u << 16, 200u | 256u << 16, 0, 0},
        {"stretch", 0, 0, 0, 0, 4096, 256u | 256u << 16, 256u | 256u << 16, 1536, 1},
        {"clipped", 0, 0, 0, 0, 0xFFFFF, 4095u | 4095u << 16, 4095u | 4095u << 16, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim_latched_words_t w;
        w.top = c.top;
        w.blc[0] = c.blc0;
        w.blc[1] = w.blc[2] = 0x10000;
        w.blc[3] = c.blc3;
        w.dgn[0] = c.dgn0;
        w.dgn[2] = c.rgr;
        w.dgn[3] = c.bgb;
        w.dgn[6] = c.sthGain;
        w.dgn[8] = c.sthEn;
        const sim_output_stages_t st = Sim_Output_Stages(w, c.pedestal);
        std::vector<u8> buf(len);
        sim_output_rec_t rec;
        ASSERT_TRUE(Sim_Output_Write(buf.data(), len, fmt, Sim_Output_Derive(0x1C), 7, Sim_Scene_Current(), 1, 1.0,
                                     &m_cache, &rec, nullptr, &st));
        const bool blc = (c.top >> 14 & 1u) != 0 && (c.blc0 >> 31) == 0;
        const bool dgn = (c.dgn0 >> 31) == 0;
        const u32 levels[3] = {c.blc0 & 0x1FFFFu, 0x10000u, c.blc3 & 0x1FFFFu};
        const u32 ch[3] = {c.rgr & 0xFFFu, ((c.rgr >> 16 & 0xFFFu) + (c.bgb >> 16 & 0xFFFu)) / 2u, c.bgb & 0xFFFu};
        for (u32 j : {H / 4, H / 2, 3 * H / 4}) {
            for (u32 i : {W / 8, W / 3, W / 2, 7 * W / 8}) {
                double s[3];
                Sim_Stats_Sample(Sim_Scene_Current(), (i + 0.5) / W, (j + 0.5) / H, 1.0, 1.0, s);
                for (u32 k = 0; k < 3; ++k) {
                    const u8 want =
                        Expected(s[k], c.pedestal, blc, levels[k], dgn, c.dgn0 & 0xFFFFFu, ch[k], c.sthEn != 0, c.sthGain);
                    if (j == 0 && i < 6) continue;  // the stamp
                    EXPECT_NEAR(buf[static_cast<size_t>(j) * Align(3 * W, 32) + 3 * i + k], want, 1)
                        << "pixel " << i << "," << j << " channel " << k;
                }
            }
        }
    }
}

// The writer keeps the scene's light and converts it again when the exposure or the latched words
// change: the picture after a change is, byte for byte, a fresh write's at the new exposure and the
// plain chain's (every pixel sampled and taken through the stages on its own), in every format, on
// the natural scene (no two rows alike) and on the chart (rows repeating).
TEST_F(SimOutput, AChangedExposureOrGainGivesThePictureAFreshWriteGives)
{
    constexpr u32 W = 320, H = 180;
    struct Case {
        u32 format, fourcc, port, k;
    } cases[] = {{0, SIM_FOURCC_NV12, 0x60, 1}, {1, SIM_FOURCC_NV21, 0x180, 2}, {2, SIM_FOURCC_P010, 0x600, 3},
                 {3, SIM_FOURCC_NV16, 0x18, 0}, {5, SIM_FOURCC_RGB24, 0x1C, 0}, {6, SIM_FOURCC_RGB32, 0x1C, 0}};
    // A unity DGN and a higher one (a gain change the latched words carry).
    sim_latched_words_t unity, gained;
    unity.dgn[0] = 4096u;
    gained.dgn[0] = 5000u;
    unity.dgn[2] = unity.dgn[3] = gained.dgn[2] = gained.dgn[3] = 256u | 256u << 16;
    const sim_output_stages_t st1 = Sim_Output_Stages(unity, 0), st2 = Sim_Output_Stages(gained, 0);
    // The plain chain's bytes of pixel (i, j) and of the chroma pair at (i, j).
    // The scene of the case (the board's, its chart set here).
    sim_scene_t scene = Sim_Scene_Current();
    auto plain = [&scene](const sim_output_stages_t &st, u32 output, double scale, double x, double y) {
        double rgb[3];
        Sim_Stats_Sample(scene, x, y, scale, 1.0, rgb);
        double v[3] = {static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2])};
        Sim_Output_Stages_Apply(st, v);
        const s32 in[3] = {Sim_Colour_In(v[0]), Sim_Colour_In(v[1]), Sim_Colour_In(v[2])};
        return Sim_Colour_Apply(st.colour, in, &st.tone, &st.fx, output);
    };
    for (const char *chart : {"natural", "colorchecker"}) {
        const std::string json = std::string(R"({"scene":{"noise":0,"chart":")") + chart + R"("}})";
        ASSERT_EQ(Sim_Test_Set_Board_Json(json.c_str()), 0);
        scene = Sim_Scene_Current();
        scene.chart = std::string(chart) == "natural" ? SIM_CHART_NATURAL : SIM_CHART_COLORCHECKER;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(chart) + " " + std::to_string(c.format));
            for (u32 a = 0x83C00000u; a < 0x83C00800u; a += 4) Sim_Isp_Reg_Write(a, 0);
            for (u32 a = 0x83C02000u; a < 0x83C02200u; a += 4) Sim_Isp_Reg_Write(a, 0);
            Input(W, H);
            Program(c.k, c.format, W, H);
            const bool twoPlane = c.format <= 3;
            const u32 bpp = c.format == 2 ? 2 : c.format == 5 ? 3 : c.format == 6 ? 4 : 1;
            const u32 stride = Align(bpp * W, 32), luma = stride * H, chromaAt = Align(luma, 128);
            const u32 chromaRows = c.format == 3 ? H : H / 2;
            const u64 len = twoPlane ? chromaAt + stride * chromaRows : luma;
            const v4l2_pix_format_mplane fmt = Fmt(c.fourcc, W, H, c.port);
            const sim_output_cfg_t cfg = Sim_Output_Derive(c.port);
            auto write = [&](sim_output_cache_t *cache, double scale, const sim_output_stages_t &st) {
                std::vector<u8> buf(len);
                sim_output_rec_t rec;
                EXPECT_TRUE(Sim_Output_Write(buf.data(), len, fmt, cfg, 7, scene, 1, scale, cache, &rec, nullptr, &st));
                return buf;
            };
            // Exposures on the writer's 2 % steps, 30 steps apart, the brighter one putting the
            // scene's luma about mid-grey.
            const double dark = std::pow(1.02, 390), bright = std::pow(1.02, 420);
            sim_output_cache_t kept;
            write(&kept, dark, st1);
            const std::vector<u8> exposed = write(&kept, bright, st1);
            const std::vector<u8> regained = write(&kept, bright, st2);
            sim_output_cache_t fresh1, fresh2;
            EXPECT_TRUE(exposed == write(&fresh1, bright, st1)) << "a new exposure";
            EXPECT_TRUE(regained == write(&fresh2, bright, st2)) << "a new gain";
            EXPECT_FALSE(exposed == regained);
            // The writer's sample points: a pixel's centre at (i + 0.5) times the pixel's width. At
            // 320 x 180 the natural scene's texels (1920 x 1080) meet at every pixel's centre, so
            // the point must be the writer's to the last bit to land in its texel.
            const double dx = 1.0 / W, dy = 1.0 / H;
            u32 wrong = 0;
            for (u32 j = 0; j < H; ++j) {
                for (u32 i = j == 0 ? (16 + bpp - 1) / bpp : 0; i < W; ++i) {  // the stamp's pixels aside
                    const sim_colour_px_t p = plain(st2, c.k, bright, (i + 0.5) * dx, (j + 0.5) * dy);
                    const u8 *at = &regained[static_cast<size_t>(j) * stride + i * bpp];
                    bool same = true;
                    if (bpp >= 3) {
                        for (u32 k = 0; k < 3; ++k) same = same && at[k] == Sim_Colour_8bit(p.csc2[k]);
                        same = same && (bpp == 3 || at[3] == 0xFF);
                    } else if (bpp == 2) {
                        same = (at[0] | at[1] << 8) == Sim_Colour_10bit(p.yuv[0]) << 6;
                    } else {
                        same = at[0] == Sim_Colour_8bit(p.yuv[0]);
                    }
                    wrong += same ? 0 : 1;
                }
            }
            for (u32 j = 0; twoPlane && j < chromaRows; ++j) {
                const u32 row = c.format == 3 ? j : 2 * j;
                for (u32 i = 0; i < W; i += 2) {
                    const sim_colour_px_t p = plain(st2, c.k, bright, (i + 0.5) * dx, (row + 0.5) * dy);
                    const s32 first = c.fourcc == SIM_FOURCC_NV21 ? p.yuv[2] : p.yuv[1];
                    const s32 second = c.fourcc == SIM_FOURCC_NV21 ? p.yuv[1] : p.yuv[2];
                    const u8 *at = &regained[chromaAt + static_cast<size_t>(j) * stride + i * bpp];
                    const bool same = bpp == 2 ? (at[0] | at[1] << 8) == Sim_Colour_10bit(first) << 6 &&
                                                     (at[2] | at[3] << 8) == Sim_Colour_10bit(second) << 6
                                               : at[0] == Sim_Colour_8bit(first) && at[1] == Sim_Colour_8bit(second);
                    wrong += same ? 0 : 1;
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// The same with the lens and the correcting stages at work on the natural scene (its colour
// fringes corrected by a CAC table, the blur and every spatial noise reduction's smear, the
// sharpening; the sensor's noise off, so that every frame of a level is alike): a new exposure's
// picture, drawn from the kept radiances and passes that drew the last level, is byte for byte
// what a fresh writer draws at that exposure.
TEST_F(SimOutput, AChangedExposureWithTheImpairmentsGivesThePictureAFreshWriteGives)
{
    constexpr u32 W = 320, H = 180;
    sim_scene_t scene = Sim_Scene_Current();
    scene.chart = SIM_CHART_NATURAL;
    const nv12_video v = Nv12_Video(W, H);
    const u64 len = v.len;
    const v4l2_pix_format_mplane fmt = v.fmt;
    const sim_output_cfg_t cfg = v.cfg;
    sim_latched_words_t latched = v.latched;
    sim_output_stages_t st = Sim_Output_Stages(latched, 0);
    sim_impair_cfg_t lens;
    lens.noise = false;
    lens.hotPixels = lens.deadPixels = 0;
    sim_impair_words_t w;
    w.rtnr[26] = 256u;
    w.rtnr[32] = w.ynr[11] = 0x1D2D3B40u;
    w.rtnr[33] = w.ynr[12] = 0x01030710u;
    w.ynr[15] = 256u;
    w.lsh[13] = 1024u | 768u << 16;
    w.lsh[36] = w.lsh[37] = w.lsh[38] = 64u | 64u << 16;
    w.cac = {6u, 4u << 8 | 4u};  // 6 x 4 blocks of 64 over the 320 x 180 picture
    for (u32 by = 0; by < 4; ++by)
        for (u32 bx = 0; bx < 6; ++bx)
            w.cacTable.push_back(Sim_Fringe_Cac_Word(
                Sim_Fringe_Lens_Shift(lens.lateralCaRed / 2, lens.lateralCaBlue / 2, W, H, 64.0 * bx + 28, 64.0 * by + 28)));
    st.imp = Sim_Impair_Stages(lens, w, 1.0, 0);
    ASSERT_TRUE(st.imp.fringe.on && st.imp.fringe.cac && st.imp.lsh && st.imp.nrSmear > 0);
    u32 frame = 100;
    auto write = [&](sim_output_cache_t *cache, double scale) {
        std::vector<u8> buf(len);
        sim_output_rec_t rec;
        EXPECT_TRUE(Sim_Output_Write(buf.data(), len, fmt, cfg, ++frame, scene, 1, scale, cache, &rec, nullptr, &st));
        // The stamp (the frame's number) aside.
        return std::vector<u8>(buf.begin() + 16, buf.end());
    };
    // Exposures that put the scene's luma about mid-grey, 30 of the writer's 2 % steps apart.
    const double dark = std::pow(1.02, 390), bright = std::pow(1.02, 420), other = std::pow(1.02, 405);
    // Each level twice before the next, so that the passes keep what they drew (a still picture's)
    // and must tell the next picture from it.
    sim_output_cache_t kept;
    write(&kept, dark);
    const std::vector<u8> settled = write(&kept, dark);
    const std::vector<u8> climbed = write(&kept, bright);
    // A fresh writer after a third picture, so that no pass takes back what it drew for the climb.
    sim_output_cache_t fresh1, fresh2;
    write(&fresh1, other);
    write(&fresh1, other);
    EXPECT_TRUE(climbed == write(&fresh2, bright));
    EXPECT_TRUE(settled == write(&fresh2, dark));
    EXPECT_FALSE(climbed == write(&fresh1, dark));
}

// One writer through a run of frames, PCE on as the shipped tuning runs it (its curve from the
// picture): a climbing exposure (its rows written straight from the kept radiances), a settled
// one (the rows kept, then copied), a fall back, and a new scene version with another chart (the
// layout and PCE's grid taken again). Each frame is, byte for byte, a fresh writer's.
TEST_F(SimOutput, AKeptWriterGivesEveryFrameOfARunAsAFreshWriterDoes)
{
    constexpr u32 W = 320, H = 180;
    const nv12_video v = Nv12_Video(W, H);
    const u64 len = v.len;
    const v4l2_pix_format_mplane fmt = v.fmt;
    const sim_output_cfg_t cfg = v.cfg;
    sim_latched_words_t latched = v.latched;
    latched.pce = {16u, 0u, 2048u | 512u << 13, 0u, 0u};
    const sim_output_stages_t st = Sim_Output_Stages(latched, 0);
    ASSERT_TRUE(st.fx.pce);
    sim_scene_t natural = Sim_Scene_Current(), chart = natural;
    natural.chart = SIM_CHART_NATURAL;
    chart.chart = SIM_CHART_COLORCHECKER;
    auto write = [&](sim_output_cache_t *cache, const sim_scene_t &scene, u32 version, double scale) {
        std::vector<u8> buf(len);
        sim_output_rec_t rec;
        EXPECT_TRUE(Sim_Output_Write(buf.data(), len, fmt, cfg, 7, scene, version, scale, cache, &rec, nullptr, &st));
        return buf;
    };
    const double dark = std::pow(1.02, 390), bright = std::pow(1.02, 420);
    struct Step {
        const char *what;
        const sim_scene_t *scene;
        u32 version;
        double scale;
    } steps[] = {{"first frame", &natural, 1, dark},       {"climbed", &natural, 1, bright},
                 {"settled", &natural, 1, bright},         {"settled again", &natural, 1, bright},
                 {"fallen back", &natural, 1, dark},       {"another scene", &chart, 2, dark},
                 {"another scene, climbed", &chart, 2, bright}};
    sim_output_cache_t kept;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        sim_output_cache_t fresh;
        EXPECT_TRUE(write(&kept, *s.scene, s.version, s.scale) == write(&fresh, *s.scene, s.version, s.scale));
    }
}

// The distortion, drawn after the impairments from the copy of the picture they keep, moves the
// impaired picture's samples as the lens's own map says: every luma pixel is the undistorted
// write's byte at its source (the frame's stamp aside) and the chroma plane is that write's,
// distorted by the lens alone; in each format the impairments draw (NV12, NV16, P010 and RGB32,
// the last two through their 8-bit scratch picture).
TEST_F(SimOutput, TheDistortionMovesTheImpairedPictureAsTheLensAloneDoes)
{
    constexpr u32 W = 320, H = 180;
    struct Case {
        u32 format, fourcc, port, k, bpp;
    } cases[] = {{0, SIM_FOURCC_NV12, 0x60, 1, 1}, {3, SIM_FOURCC_NV16, 0x18, 0, 1}, {2, SIM_FOURCC_P010, 0x600, 3, 2},
                 {6, SIM_FOURCC_RGB32, 0x1C, 0, 4}};
    sim_scene_t scene = Sim_Scene_Current();
    scene.chart = SIM_CHART_NATURAL;
    sim_latched_words_t latched;
    latched.dgn[0] = 4096u;
    latched.dgn[2] = latched.dgn[3] = 256u | 256u << 16;
    sim_impair_cfg_t lens;
    lens.noise = false;
    lens.hotPixels = lens.deadPixels = 0;
    sim_impair_words_t words;
    words.lsh[13] = 1024u | 768u << 16;
    words.lsh[36] = words.lsh[37] = words.lsh[38] = 64u | 64u << 16;
    sim_output_stages_t bent = Sim_Output_Stages(latched, 0);
    bent.imp = Sim_Impair_Stages(lens, words, 1.0, 0);
    ASSERT_TRUE(bent.imp.on && bent.imp.lensK1 != 0);
    sim_output_stages_t straight = bent;
    straight.imp.lensK1 = straight.imp.lensK2 = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        for (u32 a = 0x83C00000u; a < 0x83C00800u; a += 4) Sim_Isp_Reg_Write(a, 0);
        for (u32 a = 0x83C02000u; a < 0x83C02200u; a += 4) Sim_Isp_Reg_Write(a, 0);
        Input(W, H);
        Program(c.k, c.format, W, H);
        const bool twoPlane = c.format <= 3;
        const u32 stride = Align(c.bpp * W, 32), luma = stride * H, chromaAt = Align(luma, 128);
        const u32 chromaRows = c.format == 3 ? H : H / 2;
        const u64 len = twoPlane ? chromaAt + stride * chromaRows : luma;
        const v4l2_pix_format_mplane fmt = Fmt(c.fourcc, W, H, c.port);
        const sim_output_cfg_t cfg = Sim_Output_Derive(c.port);
        auto write = [&](const sim_output_stages_t &st) {
            std::vector<u8> buf(len);
            sim_output_rec_t rec;
            sim_output_cache_t cache;
            EXPECT_TRUE(Sim_Output_Write(buf.data(), len, fmt, cfg, 9, scene, 1, 1000.0, &cache, &rec, nullptr, &st));
            return buf;
        };
        const std::vector<u8> flat = write(straight), out = write(bent);
        std::vector<u8> alone = flat;
        sim_lens_plane_t p;
        p.luma = alone.data();
        p.chroma = twoPlane ? alone.data() + chromaAt : nullptr;
        p.pixelBytes = c.bpp;
        p.pairBytes = 2 * c.bpp;
        p.width = W;
        p.height = H;
        p.stride = stride;
        p.chromaRows = twoPlane ? chromaRows : 0;
        p.dx = 1.0 / W;
        p.dy = 1.0 / H;
        p.aspect = static_cast<double>(W) / H;
        Sim_Lens_Distort(bent.imp.lensK1, bent.imp.lensK2, 1, p);
        const std::vector<u32> from = Sim_Lens_Test_Sources(bent.imp.lensK1, bent.imp.lensK2, p);
        u32 wrong = 0, moved = 0;
        for (u32 j = 0; j < H; ++j)
            for (u32 i = 0; i < W; ++i) {
                const u32 src = from[static_cast<size_t>(j) * W + i], dst = j * stride + i * c.bpp;
                if (src < 16 || dst < 16) continue;  // the stamp
                moved += src != dst ? 1 : 0;
                for (u32 b = 0; b < c.bpp; ++b) wrong += out[dst + b] != flat[src + b] ? 1 : 0;
            }
        EXPECT_GT(moved, W * H / 2);
        EXPECT_EQ(wrong, 0u);
        if (twoPlane) {
            EXPECT_TRUE(std::equal(out.begin() + chromaAt, out.end(), alone.begin() + chromaAt));
        }
    }
}

// The gamma stage: curves the test packs itself (identity, inverting, a step) and the bypass bit
// give, per channel, the test's own lookup of the point layout; the power-on words are the
// straight curve, and the latch takes them from the register file.
TEST_F(SimOutput, GammaStageMapsEveryChannelThroughTheLatchedCurve)
{
    Input(640, 360);
    Program(0, 5, 640, 360);
    const u32 W = 640, H = 360;
    const v4l2_pix_format_mplane fmt = Fmt(SIM_FOURCC_RGB24, W, H, 0x1C);
    const u32 len = Align(3 * W, 32) * H;
    using curve_t = std::vector<u32>;
    curve_t identity(129), inverting(129), step(129);
    for (u32 j = 0; j < 129; ++j) {
        identity[j] = std::min(32u * j, 4095u);
        inverting[j] = 4095u - identity[j];
        step[j] = j < 40 ? 300u : 3800u;
    }
    struct Case {
        const char *what;
        const curve_t *curve;
        bool bypass;
    } cases[] = {{"identity", &identity, false}, {"inverting", &inverting, false}, {"step", &step, false},
                 {"inverting, bypassed", &inverting, true}};
    // Nothing but the curve on: the 10-bit sample, to 12 bits, through the curve, to 8 bits.
    auto lookup = [](const curve_t &c, double v10) {
        const long v = std::clamp(std::lround(v10 * 4.0), 0l, 4095l);
        const long j = v / 32, f = v % 32;
        const long d = static_cast<long>(c[j + 1]) - static_cast<long>(c[j]);
        // Floor of d f / 32, also for a falling segment.
        const long part = d * f >= 0 ? d * f / 32 : -((-d * f + 31) / 32);
        return std::clamp(static_cast<long>(c[j]) + part, 0l, 4095l) / 16.0;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim_latched_words_t w;
        w.dgn[0] = 1u << 31;
        const curve_t &k = *c.curve;
        for (u32 i = 0; i < 64; ++i) w.ggc[i] = k[2 * i] | k[2 * i + 1] << 16;
        w.ggc[64] = k[128] | (c.bypass ? 1u << 16 : 0u);
        const sim_output_stages_t st = Sim_Output_Stages(w, 0);
        std::vector<u8> buf(len);
        sim_output_rec_t rec;
        ASSERT_TRUE(Sim_Output_Write(buf.data(), len, fmt, Sim_Output_Derive(0x1C), 7, Sim_Scene_Current(), 1, 1.0,
                                     &m_cache, &rec, nullptr, &st));
        for (u32 j : {H / 4, H / 2, 3 * H / 4}) {
            for (u32 i : {W / 8, W / 3, W / 2, 7 * W / 8}) {
                double s[3];
                Sim_Stats_Sample(Sim_Scene_Current(), (i + 0.5) / W, (j + 0.5) / H, 1.0, 1.0, s);
                for (u32 ch = 0; ch < 3; ++ch) {
                    const double v10 = std::clamp(s[ch], 0.0, 1023.0);
                    const double want = c.bypass ? v10 / 4.0 : lookup(k, v10);
                    EXPECT_NEAR(buf[static_cast<size_t>(j) * Align(3 * W, 32) + 3 * i + ch], std::clamp(want, 0.0, 255.0), 1.0)
                        << "pixel " << i << "," << j << " channel " << ch;
                }
            }
        }
    }
    // Power-on: the straight curve in the register file, latched as such, the same stage as the
    // default words.
    u32 word = 0;
    ASSERT_EQ(Sim_Isp_Reg_Read(SIM_REG_GGC_BASE + 4, &word), 0);
    EXPECT_EQ(word, 64u | 96u << 16);
    ASSERT_EQ(Sim_Isp_Reg_Read(SIM_REG_GGC_BASE + 256, &word), 0);
    EXPECT_EQ(word, 4095u);
    const sim_latched_words_t latched = Sim_Output_Latch(0, 1);
    EXPECT_EQ(latched.ggc, Sim_Ggc_Reset_Words());
    EXPECT_EQ(Sim_Output_Stages(latched, 0).tone, sim_tone_t{});
}

}  // namespace

namespace {

// The colour stages' reference: rows of m (one = 1.0) times v rounded half up, plus offsets, clipped.
void Colour_Ref(const s32 *m, double one, const double v[3], const double off[3], double out[3])
{
    for (u32 r = 0; r < 3; ++r)
        out[r] = std::clamp(std::floor((m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2]) / one + 0.5) + off[r],
                            0.0, 4095.0);
}

u8 Byte(double v12) { return static_cast<u8>(std::min(255.0, std::floor((v12 + 8) / 16))); }

TEST_F(SimOutput, ColourStagesFollowTheLatchedWordsAndThePatchRecordFollowsTheChain)
{
    ASSERT_EQ(Sim_Test_Set_Board_Json(R"({"scene":{"noise":0}})"), 0);
    const u32 W = 640, H = 360;
    Input(W, H);
    Program(0, 5, W, H);
    Program(1, 0, W, H);
    m_scale = 1000.0;
    // Unit matrix under the power-on curve, then red and blue swapped with some green taken from
    // each under a curve of square roots.
    std::array<u32, 129> curve{};
    for (u32 j = 0; j < 129; ++j) curve[j] = static_cast<u32>(std::lround(4095.0 * std::sqrt(std::min(j / 128.0, 1.0))));
    const s32 unit[9] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
    const s32 swap[9] = {-100, 100, 1024, 0, 1024, 0, 1024, 0, 0};
    const s32 bt709[9] = {218, 732, 74, -118, -394, 512, 512, -465, -47};
    const s32 back[9] = {256, 0, 403, 256, -48, -120, 256, 475, 0};
    std::vector<u8> rgbBytes[2];
    for (u32 pass = 0; pass < 2; ++pass) {
        const s32 *m = pass == 0 ? unit : swap;
        SCOPED_TRACE(pass == 0 ? "unit" : "swap");
        sim_latched_words_t w;
        w.dgn[0] = 4096u;
        w.dgn[2] = w.dgn[3] = 256u | 256u << 16;
        auto f = [&](u32 k) { return static_cast<u32>(m[k]) & 0x3FFFu; };
        const u32 words[6] = {f(0) | f(1) << 16, f(2), f(3) | f(4) << 16, f(5), f(6) | f(7) << 16, f(8)};
        std::copy(std::begin(words), std::end(words), w.colour.ccm);
        if (pass == 1) {
            for (u32 i = 0; i < 64; ++i) w.ggc[i] = curve[2 * i] | curve[2 * i + 1] << 16;
            w.ggc[64] = curve[128];
        }
        // The gamma stage's reference: the point layout looked up at a 12-bit value.
        auto gamma = [&](double v) {
            if (pass == 0) return v;
            const s64 x = static_cast<s64>(v), j = x / 32, f = x % 32;
            return std::floor(curve[j] + (static_cast<double>(curve[j + 1]) - curve[j]) * f / 32);
        };
        const sim_output_stages_t st = Sim_Output_Stages(w, 0);
        for (u32 port : {0x1Cu, 0x60u}) {
            const bool rgb = port == 0x1Cu;
            const v4l2_pix_format_mplane fmt = Fmt(rgb ? SIM_FOURCC_RGB24 : SIM_FOURCC_NV12, W, H, port);
            const u32 stride = Align(rgb ? 3 * W : W, 32);
            const u64 len = rgb ? static_cast<u64>(stride) * H : Align(stride * H, 128) + stride * H / 2;
            std::vector<u8> buf(len);
            sim_output_rec_t rec;
            sim_output_cache_t cache;
            ASSERT_TRUE(Sim_Output_Write(buf.data(), len, fmt, Sim_Output_Derive(port), 7, Sim_Scene_Current(), 1,
                                         m_scale, &cache, &rec, nullptr, &st));
            ASSERT_EQ(rec.patches.size(), 24u);
            for (const sim_output_patch_t &p : rec.patches) {
                SCOPED_TRACE(p.patch);
                EXPECT_EQ(p.rgb, rgb);
                // A patch is flat: its DGN mean is every point's value, and the later stages follow
                // from it exactly.
                const double zero[3] = {0, 0, 0}, chroma[3] = {0, 2048, 2048};
                double ccm[3], ggc[3], csc[3], csc2[3];
                Colour_Ref(m, 1024.0, p.dgn, zero, ccm);
                for (u32 k = 0; k < 3; ++k) ggc[k] = gamma(ccm[k]);
                Colour_Ref(bt709, 1024.0, ggc, chroma, csc);
                const double yuv[3] = {csc[0], csc[1] - 2048, csc[2] - 2048};
                Colour_Ref(back, 256.0, yuv, zero, csc2);
                for (u32 k = 0; k < 3; ++k) {
                    EXPECT_DOUBLE_EQ(p.ccm[k], ccm[k]) << k;
                    EXPECT_DOUBLE_EQ(p.ggc[k], ggc[k]) << k;
                    EXPECT_DOUBLE_EQ(p.csc[k], csc[k]) << k;
                    if (rgb) {
                        EXPECT_DOUBLE_EQ(p.csc2[k], csc2[k]) << k;
                    }
                }
                // The bytes at the patch's centre are the record's last stage.
                double r[4];
                ASSERT_TRUE(Sim_Scene_Patch_Rect(p.patch, r));
                const u32 i = static_cast<u32>((r[0] + r[2]) / 2 * W), j = static_cast<u32>((r[1] + r[3]) / 2 * H);
                if (rgb) {
                    for (u32 k = 0; k < 3; ++k) {
                        EXPECT_EQ(buf[static_cast<size_t>(j) * stride + 3 * i + k], Byte(csc2[k]));
                    }
                } else {
                    const u32 ci = i & ~1u, cj = j & ~1u;
                    EXPECT_EQ(buf[static_cast<size_t>(j) * stride + i], Byte(csc[0]));
                    const size_t chroma0 = rec.cfg.chromaOffset + static_cast<size_t>(cj / 2) * stride + ci;
                    EXPECT_EQ(buf[chroma0], Byte(csc[1]));
                    EXPECT_EQ(buf[chroma0 + 1], Byte(csc[2]));
                }
            }
            if (rgb) rgbBytes[pass] = buf;
        }
    }
    // The programmed matrix shows in the frame: red and blue trade places on the chart's red patch.
    double r[4];
    ASSERT_TRUE(Sim_Scene_Patch_Rect(14, r));
    const size_t at = static_cast<size_t>((r[1] + r[3]) / 2 * H) * Align(3 * W, 32) + 3 * static_cast<size_t>((r[0] + r[2]) / 2 * W);
    EXPECT_GT(rgbBytes[0][at], rgbBytes[0][at + 2] + 20);
    EXPECT_GT(rgbBytes[1][at + 2], rgbBytes[1][at] + 20);
}

}  // namespace

namespace {

// A misleading card with two grey patches and a skin patch: the angular error is the grey
// patches', and each patch's luma is its white-balanced mean after DGN.
TEST(SimOutputStages, GreyPatchesOfTheSceneAreJudgedAndEveryPatchReportsItsLuma)
{
    sim_scene_t scene;
    scene.chart = SIM_CHART_FLAT;
    scene.cardColoured = true;
    scene.cardReflectance[0] = 0.2;
    scene.cardReflectance[1] = 0.5;
    scene.cardReflectance[2] = 0.2;
    scene.colorTemperature = 6500;
    scene.patchCount = 3;
    scene.patches[0] = {{0.1, 0.1, 0.2, 0.2}, {0.18, 0.18, 0.18}, 1.0};
    scene.patches[1] = {{0.4, 0.3, 0.6, 0.7}, {0.5, 0.3, 0.2}, 0.25};
    scene.patches[2] = {{0.8, 0.8, 0.9, 0.9}, {0.4, 0.4, 0.4}, 1.0};
    double illum[3];
    Sim_Scene_Illuminant(scene.colorTemperature, illum);
    sim_output_stages_t st;
    st.dgn = true;
    for (u32 c = 0; c < 3; ++c) st.chGain[c] = static_cast<u32>(std::lround(256.0 / illum[c]));
    const double scale = 1000.0;
    // Gains that neutralise the light leave the grey patches grey, though the card is green.
    sim_grey_error_t e = Sim_Output_Grey_Error(scene, scale, st);
    EXPECT_EQ(e.patches, 2u);
    EXPECT_LT(e.worst, 0.2);
    // Unity gains: the light's tint, the same on both grey patches.
    sim_output_stages_t raw;
    e = Sim_Output_Grey_Error(scene, scale, raw);
    EXPECT_GT(e.worst, 5.0);
    EXPECT_NEAR(e.degrees[0], e.degrees[1], 1e-9);
    double luma[SIM_SCENE_PATCH_MAX] = {};
    Sim_Output_Patch_Luma(scene, scale, st, luma);
    for (u32 p = 0; p < 3; ++p) {
        double want = 0;
        for (u32 c = 0; c < 3; ++c)
            want += scene.patches[p].reflectance[c] * scene.patches[p].luminance * illum[c] * scale * st.chGain[c] / 256.0 / 3;
        EXPECT_NEAR(luma[p], want, want * 1e-9) << p;
    }
    EXPECT_EQ(luma[3], 0.0);
}

}  // namespace
