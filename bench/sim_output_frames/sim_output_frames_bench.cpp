// The simulated output writer's cost per camera-frame for a 1920 x 1080 RGB24 preview beside a
// 1280 x 720 NV12 video through scaler 1: the registers read, both frames written as the output
// registers program them. A steady exposure takes the rows from the cache; a changing one
// renders the distinct rows again every frame. Arguments 2 and 3 add the BLC and DGN stages of
// the latched words (pedestal 64, level 64, digital and channel gains): steady, and with the
// digital gain changing every frame (the rows are rendered again as for an exposure change).
// Argument 4 adds a programmed colour matrix that changes every frame (the colour chain after DGN:
// CCM, CSC, and CSC2 on the RGB output), so every frame converts the kept samples again.
// Argument 5 keeps those stages steady and changes the gamma curve every frame (eight power
// curves in turn, as a defog that reshapes the curve each frame).
// Argument 6 adds the 3D colour lookup (a loaded 17 x 17 x 17 cube, straight 1D curve) to the
// steady stages of argument 2; argument 7 keeps it on while the colour matrix changes every frame,
// so every frame looks the kept samples up again.
// BM_Output_Frame_Nv12_720 writes the 1280 x 720 NV12 video alone, from VIN's 1920 x 1080 window
// through scaler 1 (second argument 0), or unscaled from the pre-scaler's 1280 x 720 image of the
// window (100, 100) (second argument 1): the pre-scaler model's share of a frame, the exposure
// steady (first argument 0) or changing every frame (1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "isp/sim_isp.h"
#include "isp/sim_isp_test.h"
#include "isp/sim_output.h"
#include "sim_test.h"

namespace {

constexpr u32 k_A = 0x70000000u;

// What the output-port conversion and the scaler block program for the two streams.
void Program(void)
{
    Sim_Test_Set_Board_Json(R"({"scene":{"chart":"bars","noise":0}})");
    // The 1920 x 1080 input window VIN programs (channel 0, inclusive ends).
    Sim_Isp_Reg_Write(0x83C00AC8u, 1079u << 16);
    Sim_Isp_Reg_Write(0x83C00ACCu, 1919u << 16);
    // Output 0: RGB24 1920 x 1080 on 0x1C, unscaled.
    Sim_Isp_Reg_Write(0x83C005F0u + 0x10, k_A);
    Sim_Isp_Reg_Write(0x83C005F0u + 0x18, 5760);
    Sim_Isp_Reg_Write(0x83C005F0u + 0x1C, 7u | (1u << 16));
    Sim_Isp_Reg_Write(0x83C005F0u + 0x20, 5760u * 1080u);
    // Output 1: NV12 1280 x 720 on 0x60 through scaler 1.
    Sim_Isp_Reg_Write(0x83C00680u + 0x10, k_A);
    Sim_Isp_Reg_Write(0x83C00680u + 0x18, 1280);
    Sim_Isp_Reg_Write(0x83C00680u + 0x1C, 1u | (1u << 16));
    Sim_Isp_Reg_Write(0x83C00680u + 0x20, 1280u * 720u);
    Sim_Isp_Reg_Write(0x83C006B0u + 0x10, k_A + 1280u * 720u);
    Sim_Isp_Reg_Write(0x83C006B0u + 0x18, 1280);
    Sim_Isp_Reg_Write(0x83C006B0u + 0x1C, 1u | (1u << 16));
    Sim_Isp_Reg_Write(0x83C006B0u + 0x20, 1280u * 720u / 2u);
    Sim_Isp_Reg_Write(0x83C02174u, 1u << 4);
    Sim_Isp_Reg_Write(0x83C00038u, (1u << 20) | (1u << 21));
    Sim_Isp_Reg_Write(0x83C00004u, 1u << 11);
    Sim_Isp_Test_Write_Unity_Scaler_Levels();
    Sim_Isp_Reg_Write(0x83C02048u + 0x14, 1280u | (720u << 16));
    Sim_Isp_Reg_Write(0x83C02048u + 0x04, 12083u | (12105u << 16));
    Sim_Isp_Reg_Write(0x83C02048u + 0x08, 16u << 13);
    Sim_Isp_Reg_Write(0x83C02048u + 0x0C, 71079u);
    Sim_Isp_Reg_Write(0x83C02048u + 0x00, 8u << 16);
}

v4l2_pix_format_mplane Fmt(u32 fourcc, u32 w, u32 h, u32 port)
{
    v4l2_pix_format_mplane f{};
    f.pixelformat = fourcc;
    f.width = w;
    f.height = h;
    f.field = port;
    return f;
}

void BM_Output_Frames_Rgb1080_Nv12_720(benchmark::State &state)
{
    Program();
    const bool changing = state.range(0) == 1;
    const bool stages = state.range(0) >= 2;
    const bool gainChanging = state.range(0) == 3;
    bool colourChanging = state.range(0) == 4;
    const bool curveChanging = state.range(0) == 5;
    const bool lookup = state.range(0) >= 6;
    if (state.range(0) == 7) colourChanging = true;
    std::array<std::array<u32, SIM_GGC_WORDS>, 8> curves{};
    for (u32 n = 0; n < 8; ++n) {
        u32 c[SIM_GGC_POINTS];
        for (u32 j = 0; j < SIM_GGC_POINTS; ++j)
            c[j] = static_cast<u32>(std::min(4095l, std::lround(4095.0 * std::pow(j / 128.0, 0.35 + 0.05 * n))));
        for (u32 k = 0; k < 64; ++k) curves[n][k] = c[2 * k] | c[2 * k + 1] << 16;
        curves[n][64] = c[128];
    }
    sim_latched_words_t w;
    w.top = 1u << 14;
    for (u32 &b : w.blc) b = 0x10000;
    w.dgn[0] = 4096;
    w.dgn[2] = 300u | 256u << 16;
    w.dgn[3] = 400u | 256u << 16;
    if (lookup) {
        // A cube that pushes each node away from grey by a quarter, and the straight curve.
        auto cube = std::make_shared<sim_clut_cube_t>();
        for (u32 i = 0; i < SIM_CLUT_SIDE; ++i)
            for (u32 j = 0; j < SIM_CLUT_SIDE; ++j)
                for (u32 k = 0; k < SIM_CLUT_SIDE; ++k) {
                    const s32 v[3] = {static_cast<s32>(64 * k), static_cast<s32>(64 * j), static_cast<s32>(64 * i)};
                    const s32 grey = (v[0] + v[1] + v[2]) / 3;
                    for (u32 c = 0; c < 3; ++c)
                        cube->node[(i * SIM_CLUT_SIDE + j) * SIM_CLUT_SIDE + k][c] =
                            static_cast<u16>(std::clamp(v[c] + (v[c] - grey) / 4, 0, 1023));
                }
        w.clutPresent = true;
        w.topCtrl1 = 1u << 26;
        for (u32 n = 0; n < 64; ++n) w.clut[n] = std::min(4095u, 64u * n) | std::min(4095u, 64u * n + 32u) << 16;
        w.clut[64] = 4095u | 3u << 12 | 7u << 16;
        w.clutCube = cube;
    }
    std::vector<u8> rgb(5760u * 1080u), nv12(1280u * 720u * 3u / 2u);
    const v4l2_pix_format_mplane f0 = Fmt(SIM_FOURCC_RGB24, 1920, 1080, 0x1C);
    const v4l2_pix_format_mplane f1 = Fmt(SIM_FOURCC_NV12, 1280, 720, 0x60);
    const sim_scene_t scene = Sim_Scene_Current();
    sim_output_cache_t c0, c1;
    double scale = 1000;
    u32 frame = 0;
    for (auto _ : state) {
        if (changing) scale *= 1.05;
        if (scale > 4000) scale = 1000;
        ++frame;
        if (gainChanging) w.dgn[0] = 4096u + (frame % 64u) * 16u;
        if (colourChanging) {
            // RR 1400 +/- a little, RG and RB taking the rest (14-bit two's complement fields).
            const s32 rr = 1400 + static_cast<s32>(frame % 32u), rg = -200, rb = 1024 - rr - rg;
            w.colour.ccm[0] = static_cast<u32>(rr) | (static_cast<u32>(rg) & 0x3FFFu) << 16;
            w.colour.ccm[1] = static_cast<u32>(rb) & 0x3FFFu;
        }
        if (curveChanging) w.ggc = curves[frame % 8u];
        const sim_output_stages_t st = Sim_Output_Stages(w, 64);
        const sim_output_stages_t *pst = stages ? &st : nullptr;
        sim_output_rec_t r0, r1;
        Sim_Output_Write(rgb.data(), rgb.size(), f0, Sim_Output_Derive(0x1C), frame, scene, 1, scale, &c0, &r0, nullptr, pst);
        Sim_Output_Write(nv12.data(), nv12.size(), f1, Sim_Output_Derive(0x60), frame, scene, 1, scale, &c1, &r1, nullptr, pst);
        if (!r0.mismatches.empty() || !r1.mismatches.empty()) state.SkipWithError("the outputs disagree with their formats");
        benchmark::DoNotOptimize(rgb[1000]);
        benchmark::DoNotOptimize(nv12[1000]);
    }
}
BENCHMARK(BM_Output_Frames_Rgb1080_Nv12_720)
    ->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(6)->Arg(7)
    ->Unit(benchmark::kMicrosecond);

// The pre-scaler's words for 1920 x 1080 -> 1280 x 720 of the window (50, 50), TOP's enable, and
// output 1 unscaled.
void Program_Prescaler(void)
{
    constexpr u32 base = 0x83C00DC0u;
    Sim_Isp_Reg_Write(base, 3u | (50u << 4) | (3738u << 16));
    Sim_Isp_Reg_Write(base + 4u, 1280u | (720u << 16));
    Sim_Isp_Reg_Write(base + 8u, (1820u << 13) / 1280u);
    Sim_Isp_Reg_Write(base + 12u, 25u << 13);
    Sim_Isp_Reg_Write(base + 47u * 4u, (980u << 17) / 720u);
    Sim_Isp_Reg_Write(0x83C00000u, 1u << 9);
    Sim_Isp_Reg_Write(0x83C00004u, 0);
}

void BM_Output_Frame_Nv12_720(benchmark::State &state)
{
    Program();
    const bool changing = state.range(0) == 1;
    if (state.range(1) == 1) Program_Prescaler();
    std::vector<u8> nv12(1280u * 720u * 3u / 2u);
    const v4l2_pix_format_mplane f1 = Fmt(SIM_FOURCC_NV12, 1280, 720, 0x60);
    const sim_scene_t scene = Sim_Scene_Current();
    sim_output_cache_t c1;
    double scale = 1000;
    u32 frame = 0;
    for (auto _ : state) {
        if (changing) scale *= 1.05;
        if (scale > 4000) scale = 1000;
        sim_output_rec_t r1;
        Sim_Output_Write(nv12.data(), nv12.size(), f1, Sim_Output_Derive(0x60), ++frame, scene, 1, scale, &c1, &r1);
        if (!r1.mismatches.empty()) state.SkipWithError(r1.mismatches[0].c_str());
        benchmark::DoNotOptimize(nv12[1000]);
    }
    Sim_Isp_Reg_Write(0x83C00000u, 0);
}
BENCHMARK(BM_Output_Frame_Nv12_720)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
