// The simulation's own cost per camera-frame: one statistics block and one rendered 1080p
// output frame (converted as the output path converts: the power-on words, BT.709 full range),
// the work the frame engine does per frame besides posting events.
// BM_Board_Frame_1080p is the board's CPU for one 1080p camera-frame with the defaults: the
// statistics block at the windows the firmware programs for a 1920 x 1080 input and the NV12
// 1920 x 1080 stream written as the output registers program it (unscaled, the latched stages at
// their power-on words), from the default scene with a steady exposure (argument 0), an exposure
// changing every frame as while the AE settles (1), or the test pattern's moving bars (2); then the
// default scene with the board's impairments at their defaults (3: the correcting stages as the
// shipped tuning leaves them, noise reductions at strength 0, lens shading from a flat mesh, DPC
// on, the lens blurred and LSH sharpening as the shipped tuning does) and with every correcting stage at work (4: every noise reduction at full strength, lens
// shading from a mesh that lifts the corners, DPC mending, CAC taking the lens's colour fringes back,
// YTNR blending each frame with the one before, the lens five focus widths off the scene);
// 5 is 3 with the lens's radial distortion off, so 3 against 5 is the distortion's remap pass; 6 is 4
// with the demosaic bypassed besides, its false colour at every edge; 7 is 4 with the exposure
// changing every frame, as while the AE converges with every stage at work.
// BM_Board_Frame_1080p_All_Stages is the same frame with every point-wise stage on (Q2L against
// L2Q, a lifting LTM curve, HSV, the conversion's chroma fields, the special effects of output 0
// at a hue turn and raised saturation, PCE at full histogram strength), steady (0) and changing (1),
// and with the impairments and every correcting stage at work besides (4): the board's every stage.
// BM_Board_Frame_1080p_Shipped is the defaults frame with PCE on as the shipped tuning runs it, and
// with the board's impairments at their defaults besides (3): the board's defaults. With the
// impairments on, the statistics block sees them too (the fall-off and the noise at its tap).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "isp/sim_impair.h"
#include "isp/sim_isp.h"
#include "isp/sim_lens.h"
#include "isp/sim_output.h"
#include "isp/sim_pattern.h"
#include "isp/sim_render.h"
#include "isp/sim_stats.h"
#include "sim_test.h"

namespace {

sim_stats_regs_t Regs(void)
{
    sim_stats_regs_t r{};
    r.aep1 = 0x01;
    r.aepSize = 1920 | (1024u << 16);
    r.aacSize = r.aepSize;
    r.aacThr = 1023u << 8;
    r.afPos = 480 | (270u << 16);
    r.afSize = 960 | (540u << 16);
    r.afCount = 9 | (9u << 4);
    return r;
}

void BM_Statistics_Block(benchmark::State &state)
{
    sim_stats_frame_t f;
    f.expTimeUs = 10000;
    f.lineTime = 1.0 / (30 * 1125);
    f.activeLines = 1068;
    f.lensPosition = 400;
    auto out = std::make_unique<isp_stats_buf_t>();
    const sim_stats_regs_t r = Regs();
    for (auto _ : state) {
        f.frame++;
        Sim_Stats_Compute(f, r, out.get());
        benchmark::DoNotOptimize(out->aay[10]);
    }
}
BENCHMARK(BM_Statistics_Block);

// A steady exposure: rows come from the cache; a changing one rebuilds them every frame.
void BM_Render_1080p_Nv12(benchmark::State &state)
{
    const bool changing = state.range(0) != 0;
    v4l2_pix_format_mplane fmt{};
    fmt.width = 1920;
    fmt.height = 1080;
    fmt.pixelformat = V4L2_PIX_FMT_NV12;
    std::vector<u8> buf(1920 * 1080 * 3 / 2);
    sim_scene_t scene;
    sim_render_cache_t cache;
    double scale = 1000;
    for (auto _ : state) {
        if (changing) scale *= 1.05;
        if (scale > 4000) scale = 1000;
        Sim_Render_Frame(buf.data(), buf.size(), fmt, scene, 1, scale, &cache);
        benchmark::DoNotOptimize(buf[1000]);
    }
}
BENCHMARK(BM_Render_1080p_Nv12)->Arg(0)->Arg(1);

// The lens blur and LSH's sharpening alone on a 1080p luma plane: a chart's picture, whose rows
// repeat down its patches (0), and the worst case, every row different (1: a diagonal ramp).
void BM_Impair_Sharpen_1080p(benchmark::State &state)
{
    constexpr u32 w = 1920, h = 1080;
    std::vector<u8> orig(w * h);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x)
            orig[y * w + x] = static_cast<u8>(state.range(0) != 0 ? (x + y) & 0xFFu : ((x / 240 + y / 216) % 2 != 0 ? 200 : 50));
    sim_impair_cfg_t c;
    c.noise = false;
    c.vignetting = 1;
    c.hotPixels = c.deadPixels = 0;
    sim_impair_words_t words;
    words.lsh[13] = 512u | 384u << 16;
    words.lsh[23] = 384u | 256u << 16;
    words.lsh[36] = words.lsh[37] = words.lsh[38] = 64u | 64u << 16;
    const sim_impair_t imp = Sim_Impair_Stages(c, words, 1.0, 0);
    std::vector<u8> buf(orig.size());
    const sim_impair_plane_t p = Sim_Impair_Frame_Plane(buf.data(), w, h, false);
    for (auto _ : state) {
        buf = orig;
        Sim_Impair_Blur(imp, p);
        Sim_Impair_Sharpen(imp, p);
        benchmark::DoNotOptimize(buf[1000]);
    }
}
BENCHMARK(BM_Impair_Sharpen_1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The colour fringes alone on a 1080p NV12 picture of a chart (0) and of a diagonal ramp (1, every
// row different): the lens's lateral chromatic aberration uncorrected (first argument 0), with CAC
// taking it back from a table (1), with the demosaic bypassed besides (2), and uncorrected with the
// fringe filter at work (3). A ramp that changes every frame (2) is drawn afresh each time.
void BM_Fringe_1080p(benchmark::State &state)
{
    constexpr u32 w = 1920, h = 1080;
    std::vector<u8> orig(w * h * 3 / 2, 128);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x)
            orig[y * w + x] = static_cast<u8>(state.range(1) != 0 ? (x + y) & 0xFFu : ((x / 240 + y / 216) % 2 != 0 ? 200 : 50));
    const sim_impair_cfg_t lens;
    sim_impair_words_t words;
    if (state.range(0) >= 1) {
        words.cac = {30u, 17u | 4u << 8};
        for (u32 by = 0; by < 17; ++by)
            for (u32 bx = 0; bx < 30; ++bx)
                words.cacTable.push_back(Sim_Fringe_Cac_Word(
                    Sim_Fringe_Lens_Shift(lens.lateralCaRed, lens.lateralCaBlue, w, h, 64.0 * bx + 32, 64.0 * by - 4 + 32)));
    }
    if (state.range(0) == 2) words.dms = SIM_DMS_BYPASS;
    if (state.range(0) == 3) {
        words.cac = {SIM_CAC_BYPASS, SIM_CAC_BYPASS};
        words.cacTable.clear();
        words.dpf = {};
        words.dpf[0] = 255u << 16;    // saturation strength whole
        words.dpf[17] = 1024u;        // hue strength whole
        words.dpf[18] = 1024u << 16;  // purple strength whole
    }
    sim_fringe_t f = Sim_Fringe_Stage(lens.lateralCaRed, lens.lateralCaBlue, words.cac, words.cacTable, words.dms);
    Sim_Fringe_Dpf_Stage(words.dpf, &f);
    std::vector<u8> buf(orig.size());
    const sim_impair_plane_t p = Sim_Impair_Frame_Plane(buf.data(), w, h);
    u8 frame = 0;
    for (auto _ : state) {
        buf = orig;
        if (state.range(1) == 2) buf[0] = ++frame;
        Sim_Fringe_Apply(f, p, false);
        benchmark::DoNotOptimize(buf[w * h + 1000]);
    }
}
BENCHMARK(BM_Fringe_1080p)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// What the firmware programs for a 1920 x 1080 NV12 stream on output 0 (port 0x18) from VIN's
// 1920 x 1080 window, unscaled.
void Program_1080p(void)
{
    constexpr u32 k_a = 0x70000000u, k_luma = 1920u * 1080u;
    Sim_Test_Set_Board_Json(R"({"scene":{}})");
    Sim_Isp_Reg_Write(0x83C00AC8u, 1079u << 16);
    Sim_Isp_Reg_Write(0x83C00ACCu, 1919u << 16);
    Sim_Isp_Reg_Write(0x83C00038u, 1u << 20);
    Sim_Isp_Reg_Write(0x83C02170u, 1u << 6);
    Sim_Isp_Reg_Write(0x83C00620u + 0x10, k_a);
    Sim_Isp_Reg_Write(0x83C00620u + 0x18, 1920u);
    Sim_Isp_Reg_Write(0x83C00620u + 0x1C, 1u | (1u << 16));
    Sim_Isp_Reg_Write(0x83C00620u + 0x20, k_luma);
    Sim_Isp_Reg_Write(0x83C00650u + 0x10, k_a + k_luma);
    Sim_Isp_Reg_Write(0x83C00650u + 0x18, 1920u);
    Sim_Isp_Reg_Write(0x83C00650u + 0x1C, 1u | (1u << 16));
    Sim_Isp_Reg_Write(0x83C00650u + 0x20, k_luma / 2u);
}

// The statistics windows of a 1920 x 1080 input as the AE statistics block sets them.
sim_stats_regs_t Regs_1080p(void)
{
    sim_stats_regs_t r{};
    r.aep1 = 0x01;
    r.aepPos = 0 | (28u << 16);
    r.aepSize = 1920 | (1024u << 16);
    r.aacPos = r.aepPos;
    r.aacSize = r.aepSize;
    r.aacThr = 4095u | (8u << 20);
    r.afPos = 768 | (432u << 16);
    r.afSize = 384 | (216u << 16);
    r.afCount = 9 | (9u << 4);
    return r;
}

// PCE's words as the shipped tuning programs them: hist alpha 16, zone maximum 2048, minimum 512.
constexpr std::array<u32, 5> k_shippedPce = {16u, 0u, 2048u | 512u << 13, 0u, 0u};

// The power-on words (0), every point-wise stage on (1), or the power-on words with PCE as the
// shipped tuning runs it (2).
sim_latched_words_t All_Stages(u32 which)
{
    sim_latched_words_t w;
    // DGN at unity: its power-on gain of 0 would leave every frame black, every row alike.
    w.dgn[0] = 4096u;
    w.dgn[2] = w.dgn[3] = 256u | 256u << 16;
    if (which == 2) w.pce = k_shippedPce;
    if (which != 1) return w;
    w.q2l = {0x10000u, 129u};
    w.l2q = {0x100000u, 129u};
    w.ltm[0] = 0;
    for (u32 k = 0; k < 32; ++k) w.ltm[8 + k] = std::min(96u * 2 * k, 4095u) | std::min(96u * (2 * k + 1), 4095u) << 16;
    w.ltm[40] = 4095;
    w.hsv = {10u, 1200u, 1024u};
    for (u32 k = 0; k < 8; ++k) w.colour.csc[k] |= (k < 4 ? 800u : 1024u) << 12;
    w.colour.csc[0] |= 1u << 24;
    w.cscChroma[3] = 4095;
    for (u32 n = 0; n < 4; ++n) {
        u32 *s = &w.sde[8 * n];
        s[0] = 5u << 2;
        s[1] = 1300u | 1300u << 16;
        s[2] = 1024u | 1100u << 16;
        s[3] = 1023u << 16;
        s[4] = s[5] = 1024u << 16;
        s[7] = 0;
    }
    w.pce = k_shippedPce;
    return w;
}

// The HDR combiner's words for exposures 8 times apart each (DOL2: two, DOL3: three), switching
// over from the longer exposure's 12-bit level 3000 to 3800.
std::array<u32, SIM_CMB_WORDS> Hdr_Words(u32 exposures)
{
    std::array<u32, SIM_CMB_WORDS> w{};
    w[3] = (exposures == 3 ? 64u : 512u) | (exposures == 3 ? 512u : 4096u) << 16;
    w[19] = w[20] = 3000u | 3800u << 16;
    return w;
}

void Board_Frame_1080p(benchmark::State &state, u32 chart)
{
    const u32 mode = static_cast<u32>(state.range(0));
    // Stage sets 3 and 4: the shipped ones on a DOL2 or DOL3 frame, its exposures merged.
    const u32 exposures = state.range(1) == 3 ? 2u : state.range(1) == 4 ? 3u : 1u;
    Program_1080p();
    v4l2_pix_format_mplane fmt{};
    fmt.width = 1920;
    fmt.height = 1080;
    fmt.pixelformat = SIM_FOURCC_NV12;
    fmt.field = 0x18;
    std::vector<u8> buf(1920u * 1080u * 3u / 2u);
    sim_psc_geometry_t psc;
    psc.inWidth = psc.width = 1920;
    psc.inHeight = psc.height = 1080;
    const sim_output_cfg_t cfg = Sim_Output_Derive(0x18, 0, &psc, 0);
    sim_output_stages_t stages = Sim_Output_Stages(All_Stages(exposures > 1 ? 2u : static_cast<u32>(state.range(1))), 0);
    const double light[3] = {1, exposures > 1 ? 1.0 / 8 : 0.0, exposures > 2 ? 1.0 / 64 : 0.0};
    stages.hdr = Sim_Hdr_Combine(Hdr_Words(exposures), light);
    const double shortest = light[exposures - 1];
    if (mode >= 3) {
        sim_impair_words_t w;
        const bool all = mode == 4 || mode == 6 || mode == 7;
        w.ynr[15] = all ? 256u : 0u;
        w.ynr[11] = w.rtnr[32] = all ? 0x1D2D3B40u : 0x40u;
        w.ynr[12] = w.rtnr[33] = all ? 0x01030710u : 0u;
        w.rtnr[26] = all ? 256u : 0u;
        w.cnr[30] = all ? 256u << 16 : 0u;
        w.cnr[31] = all ? 256u | 256u << 16 : 0u;
        w.ytnr[24] = all ? 256u << 16 : 0u;
        if (all) {
            // YTNR's 3D reference on, its motion weights as the shipped tuning has them: each frame
            // blended with the one before (a still scene's rows match it and cost a comparison).
            w.ytnr[0] = 1u << 5;
            w.ytnr[11] = 8u | 16u << 16;
            w.ytnr[12] = 32u | 64u << 16;
            w.ytnr[16] = 192u | 128u << 16;
            w.ytnr[17] = 64u;
        }
        w.dpc[0] = all ? 256u << 16 : 0u;
        w.lsc[0] = 1024u | 1u << 24;
        w.lsc[2] = 255u << 7;
        for (std::vector<u8> &m : w.lscMesh) {
            m.assign(SIM_LSC_MESH_ENTRIES, 128);
            for (u32 i = 0; all && i < m.size(); ++i) m[i] = static_cast<u8>(128 + (i % 32 + i / 32) % 64);
        }
        // LSH as the shipped tuning runs it at low gain: strengths 1024 + 768 and 768 + 512, clips 64.
        w.lsh[13] = 1024u | 768u << 16;
        w.lsh[23] = 768u | 512u << 16;
        w.lsh[36] = w.lsh[37] = w.lsh[38] = 64u | 64u << 16;
        sim_impair_cfg_t lens;
        if (mode == 5) lens.distortion = 0;
        if (all) {
            // CAC taking the lens's fringes back on its 30 x 17 grid of a 1920 x 1080 image.
            w.cac = {30u, 17u | 4u << 8};
            for (u32 by = 0; by < 17; ++by)
                for (u32 bx = 0; bx < 30; ++bx)
                    w.cacTable.push_back(Sim_Fringe_Cac_Word(Sim_Fringe_Lens_Shift(
                        lens.lateralCaRed, lens.lateralCaBlue, 1920, 1080, 64.0 * bx + 32, 64.0 * by - 4 + 32)));
        }
        if (mode == 6) w.dms = SIM_DMS_BYPASS;
        stages.imp = Sim_Impair_Stages(lens, w, 2.0, 0);
        // Every stage includes the lens out of focus: the scene five focus widths from where it rests.
        if (all) Sim_Impair_Set_Defocus(&stages.imp, 600, 0);
    }
    const sim_stats_regs_t regs = Regs_1080p();
    auto block = std::make_unique<isp_stats_buf_t>();
    sim_scene_t scene = Sim_Scene_Current();
    scene.chart = chart;
    sim_output_cache_t cache;
    sim_pattern_frame_t pattern;
    pattern.method = 1;
    pattern.shift = 8;
    pattern.width = 1920;
    pattern.height = 1080;
    sim_stats_frame_t f;
    f.scene = scene;
    f.lineTime = 1.0 / (30 * 1125);
    f.activeLines = 1068;
    f.lensPosition = 400;
    f.imageW = f.inputW = 1920;
    f.imageH = f.inputH = 1080;
    f.imp = &stages.imp;  // the statistics see the fall-off and the noise too
    f.exposureCount = exposures;
    double expUs = 10000;
    u32 frame = 0;
    auto one = [&] {
        ++frame;
        if (mode == 1 || mode == 7) expUs = expUs > 20000 ? 10000 : expUs * 1.05;
        const sim_ddr_frame_t *image = nullptr;
        if (mode == 2) {
            pattern.frame = frame;
            pattern.offset = (pattern.offset + pattern.shift) % pattern.width;
            Sim_Pattern_Build(&pattern);
            image = &pattern.image;
        }
        f.frame = frame;
        f.expTimeUs = expUs;
        for (u32 e = 1; e < exposures; ++e) {
            f.hdrExpUs[e] = expUs * light[e];
            f.hdrGain[e] = 1.0;
        }
        f.image = image;
        Sim_Stats_Compute(f, regs, block.get());
        sim_output_rec_t rec;
        Sim_Output_Write(buf.data(), buf.size(), fmt, cfg, frame, scene, 1, scene.luminance * expUs * shortest / scene.k, &cache, &rec,
                         image, &stages);
        benchmark::DoNotOptimize(buf[1000]);
    };
    // The stream's first frame renders every distinct row (a natural scene's every row, about a
    // second): a one-off, as a new exposure is, which would weigh on the figure by how many frames
    // the benchmark happens to time. The steady modes time settled frames; the changing ones pay it
    // every frame anyway.
    one();
    for (auto _ : state) one();
}

void BM_Board_Frame_1080p(benchmark::State &state) { Board_Frame_1080p(state, SIM_CHART_COLORCHECKER); }
// The same frames of the natural scene, whose every row differs (nothing repeats down the frame
// for the writer to copy): the board's cost on a picture as a user's camera sees one.
void BM_Board_Frame_1080p_Natural(benchmark::State &state) { Board_Frame_1080p(state, SIM_CHART_NATURAL); }

BENCHMARK(BM_Board_Frame_1080p)->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({3, 0})->Args({5, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Board_Frame_1080p)->Name("BM_Board_Frame_1080p_All_Stages")->Args({0, 1})->Args({1, 1})->Args({4, 1})->Args({6, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Board_Frame_1080p)->Name("BM_Board_Frame_1080p_Shipped")->Args({0, 2})->Args({1, 2})->Args({3, 2})->Unit(benchmark::kMillisecond);
// Natural scene: clean (0, 0), the defaults (3, 0), every stage at work (4, 1) and with an exposure
// changing every frame (1, 1: every row's colours converted again).
BENCHMARK(BM_Board_Frame_1080p_Natural)->Args({0, 0})->Args({3, 0})->Args({4, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);
// Every stage at work with an exposure changing every frame, as while the AE converges: the natural
// scene and the chart beside it.
void BM_Board_Frame_1080p_Natural_Converging(benchmark::State &state) { Board_Frame_1080p(state, SIM_CHART_NATURAL); }
void BM_Board_Frame_1080p_Chart_Converging(benchmark::State &state) { Board_Frame_1080p(state, SIM_CHART_COLORCHECKER); }
BENCHMARK(BM_Board_Frame_1080p_Natural_Converging)->Args({7, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Board_Frame_1080p_Chart_Converging)->Args({7, 1})->Unit(benchmark::kMillisecond);
// An HDR frame (DOL2: 3, DOL3: 4) with the shipped stages: clean, a moving exposure, impairments on.
// A stitched mode's frame (STITCH2, STITCH3) costs as much: its set of exposures is taken the same way.
BENCHMARK(BM_Board_Frame_1080p)->Name("BM_Board_Frame_1080p_Hdr")->ArgsProduct({{0, 1, 3}, {3, 4}})->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The lens's radial distortion alone on a 1080p NV12 picture (its map made once, before the
// first iteration): the pass every output of a distorted board's frame takes.
void BM_Lens_Distort_1080p(benchmark::State &state)
{
    std::vector<u8> buf(1920u * 1080u * 3u / 2u);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<u8>(i * 7 % 251);
    sim_lens_plane_t p;
    p.luma = buf.data();
    p.chroma = buf.data() + 1920u * 1080u;
    p.width = p.stride = 1920;
    p.height = 1080;
    p.chromaRows = 540;
    p.dx = 1.0 / 1920;
    p.dy = 1.0 / 1080;
    u32 frame = 0;
    for (auto _ : state) {
        Sim_Lens_Distort(-0.05, 0, ++frame, p);
        benchmark::DoNotOptimize(buf[1000]);
    }
}
BENCHMARK(BM_Lens_Distort_1080p)->Unit(benchmark::kMillisecond);

}  // namespace
