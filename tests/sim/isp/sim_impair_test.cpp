// The sensor's and lens's impairments and the stages that correct them, on a flat grey picture.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "isp/sim_impair.h"
#include "scene/sim_scene.h"

namespace {

constexpr u32 k_w = 640, k_h = 360;

// A straight luma curve: raw code v gives v / 4.
std::array<u8, 1024> Linear(void)
{
    std::array<u8, 1024> l{};
    for (u32 v = 0; v < 1024; ++v) l[v] = static_cast<u8>(v / 4);
    return l;
}

struct picture {
    std::vector<u8> buf = std::vector<u8>(k_w * k_h * 3 / 2, 0);
    sim_impair_plane_t plane(void)
    {
        return Sim_Impair_Frame_Plane(buf.data(), k_w, k_h);
    }
};

// A flat picture of luma y and neutral chroma through the impairments of frame `frame`.
picture Flat(const sim_impair_t &imp, u8 y, u32 frame = 1)
{
    picture pic;
    std::fill(pic.buf.begin(), pic.buf.begin() + k_w * k_h, y);
    std::fill(pic.buf.begin() + k_w * k_h, pic.buf.end(), 128);
    Sim_Impair_Apply(imp, frame, Linear(), pic.plane());
    return pic;
}

double Std(const std::vector<u8> &b, size_t from, size_t n)
{
    double s = 0, q = 0;
    for (size_t i = from; i < from + n; ++i) {
        s += b[i];
        q += static_cast<double>(b[i]) * b[i];
    }
    const double m = s / n;
    return std::sqrt(std::max(0.0, q / n - m * m));
}

double Mean(const std::vector<u8> &b, u32 x0, u32 y0, u32 w, u32 h)
{
    double s = 0;
    for (u32 y = y0; y < y0 + h; ++y)
        for (u32 x = x0; x < x0 + w; ++x) s += b[static_cast<size_t>(y) * k_w + x];
    return s / (w * h);
}

sim_impair_cfg_t Only_Noise(void)
{
    sim_impair_cfg_t c;
    c.vignetting = 1.0;
    c.hotPixels = c.deadPixels = 0;
    c.blur = 0;
    c.lateralCaRed = c.lateralCaBlue = 0;
    return c;
}

// Weight row words: row 8 of the noise reductions' weight table, and row 0 (no neighbours).
constexpr u32 k_row8[4] = {0x1D2D3B40u, 0x01030710u, 0, 0};

TEST(SimImpair, ParsesItsKeysAndRefusesBadOnesNamingThem)
{
    struct row {
        const char *json;
        const char *needle;  // nullptr: accepted
    } rows[] = {
        {R"({})", nullptr},
        {R"({"noise":false,"fullWell":8000,"readNoise":1,"adcNoise":0,"vignetting":1,"hotPixels":0,"deadPixels":3,"seed":7})", nullptr},
        {R"({"nois":true})", "unknown key \"nois\""},
        {R"({"noise":1})", "\"noise\" must be true or false"},
        {R"({"vignetting":0})", "\"vignetting\""},
        {R"({"vignetting":1.5})", "\"vignetting\""},
        {R"({"hotPixels":2.5})", "\"hotPixels\""},
        {R"({"deadPixels":5000})", "\"deadPixels\""},
        {R"({"readNoise":"high"})", "\"readNoise\""},
        {R"({"fullWell":10})", "\"fullWell\""},
        {R"({"blur":1.2})", nullptr},
        {R"({"blur":-0.1})", "\"blur\""},
        {R"({"blur":3.5})", "\"blur\""},
        {R"({"blur":"soft"})", "\"blur\""},
        {R"({"lateralCaRed":2.5,"lateralCaBlue":-0.5})", nullptr},
        {R"({"lateralCaRed":8.5})", "\"lateralCaRed\""},
        {R"({"lateralCaBlue":-9})", "\"lateralCaBlue\""},
        {R"({"lateralCaBlue":true})", "\"lateralCaBlue\""},
        {R"([])", "must be an object"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.json);
        cJSON *j = cJSON_Parse(r.json);
        ASSERT_NE(j, nullptr);
        sim_impair_cfg_t cfg;
        std::string error;
        const bool ok = Sim_Impair_Parse(j, "ports[0]", &cfg, &error);
        cJSON_Delete(j);
        if (r.needle == nullptr) {
            EXPECT_TRUE(ok) << error;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(r.needle), std::string::npos) << error;
            EXPECT_NE(error.find("ports[0]"), std::string::npos) << error;
        }
    }
}

// Noise grows with the signal (shot) and with the analog gain; a board with its impairments off
// leaves the picture as it was; the same frame repeats, another frame differs.
TEST(SimImpair, NoiseRisesWithSignalAndGainAndIsSeeded)
{
    const sim_impair_words_t bypassed = [] {
        sim_impair_words_t w;
        w.rtnr[0] = 1u << 3;
        w.ynr[0] = 1;
        w.cnr[0] = 1;
        w.ytnr[0] = 1u << 6;
        return w;
    }();
    const sim_impair_t g1 = Sim_Impair_Stages(Only_Noise(), bypassed, 1.0, 0);
    const sim_impair_t g8 = Sim_Impair_Stages(Only_Noise(), bypassed, 8.0, 0);
    const double darkG1 = Std(Flat(g1, 20).buf, 0, k_w * k_h), brightG1 = Std(Flat(g1, 200).buf, 0, k_w * k_h);
    const double darkG8 = Std(Flat(g8, 20).buf, 0, k_w * k_h);
    EXPECT_GT(brightG1, 1.5 * darkG1);
    // At one output level: shot noise x sqrt(8), read noise x 8 (about 3 times in all here).
    EXPECT_GT(darkG8, 2.5 * darkG1);
    // Shot noise at 800 raw codes, gain 1: sqrt(800 x 1023 / 4000) = 14.3 codes, 3.6 output codes.
    EXPECT_NEAR(brightG1, 3.6, 0.4);
    EXPECT_GT(Std(Flat(g1, 200).buf, k_w * k_h, k_w * k_h / 2), 0.5) << "chroma carries noise";
    EXPECT_EQ(Flat(g1, 100, 5).buf, Flat(g1, 100, 5).buf);
    EXPECT_NE(Flat(g1, 100, 5).buf, Flat(g1, 100, 6).buf);
    sim_impair_cfg_t off = Only_Noise();
    off.noise = false;
    const sim_impair_t none = Sim_Impair_Stages(off, bypassed, 8.0, 0);
    EXPECT_FALSE(none.on);
    EXPECT_EQ(Std(Flat(none, 100).buf, 0, k_w * k_h), 0.0);
}

// Each noise reduction lowers the noise it acts on by its strength, not in bypass, and not at
// strength 0.
TEST(SimImpair, NoiseReductionsActByTheirLatchedStrength)
{
    struct row {
        const char *block;
        void (*set)(sim_impair_words_t *w, bool bypass, u32 strength);
        bool luma, chroma;
    } rows[] = {
        {"YNR",
         [](sim_impair_words_t *w, bool b, u32 s) {
             w->ynr[0] = b ? 1u : 0u;
             w->ynr[15] = s;
             std::copy(k_row8, k_row8 + 4, &w->ynr[11]);
         },
         true, false},
        {"RTNR",
         [](sim_impair_words_t *w, bool b, u32 s) {
             w->rtnr[0] = b ? 1u << 3 : 0u;
             w->rtnr[26] = s;
             std::copy(k_row8, k_row8 + 4, &w->rtnr[32]);
         },
         true, true},
        {"CNR",
         [](sim_impair_words_t *w, bool b, u32 s) {
             w->cnr[0] = b ? 1u : 0u;
             w->cnr[30] = s << 16;
             w->cnr[31] = s | s << 16;
         },
         false, true},
        {"YTNR",
         [](sim_impair_words_t *w, bool b, u32 s) {
             w->ytnr[0] = b ? 1u << 6 : 0u;
             w->ytnr[24] = s << 16;
         },
         true, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.block);
        auto measure = [&](bool bypass, u32 strength, double *luma, double *chroma) {
            sim_impair_words_t w;
            w.rtnr[0] = 1u << 3;
            w.ynr[0] = 1;
            w.cnr[0] = 1;
            w.ytnr[0] = 1u << 6;
            r.set(&w, bypass, strength);
            const picture p = Flat(Sim_Impair_Stages(Only_Noise(), w, 4.0, 0), 128);
            *luma = Std(p.buf, 0, k_w * k_h);
            *chroma = Std(p.buf, k_w * k_h, k_w * k_h / 2);
        };
        double offY, offC, zeroY, zeroC, fullY, fullC;
        measure(true, 256, &offY, &offC);
        measure(false, 0, &zeroY, &zeroC);
        measure(false, 256, &fullY, &fullC);
        EXPECT_NEAR(zeroY, offY, 0.05 * offY);
        EXPECT_NEAR(zeroC, offC, 0.05 * offC);
        if (r.luma) EXPECT_LT(fullY, 0.7 * offY);
        else EXPECT_NEAR(fullY, offY, 0.05 * offY);
        if (r.chroma) EXPECT_LT(fullC, 0.7 * offC);
        else EXPECT_NEAR(fullC, offC, 0.05 * offC);
    }
}

TEST(SimImpair, NlmResidualFollowsTheWeightRow)
{
    const u32 none[4] = {0x40u, 0, 0, 0}, flat[4] = {0x40404040u, 0x40404040u, 0x40404040u, 0x40404040u};
    EXPECT_DOUBLE_EQ(Sim_Impair_Nlm_Residual(none), 1.0);
    EXPECT_LT(Sim_Impair_Nlm_Residual(k_row8), 0.2);
    EXPECT_LT(Sim_Impair_Nlm_Residual(flat), Sim_Impair_Nlm_Residual(k_row8));
}

// Vignetting darkens the corners; lens shading from a mesh that lifts them by the inverse brings
// the corner back to the centre, by its strength; a flat mesh changes nothing.
TEST(SimImpair, LensShadingFromTheMeshCorrectsTheVignetting)
{
    sim_impair_cfg_t cfg = Only_Noise();
    cfg.noise = false;
    cfg.vignetting = 0.6;
    auto ratio = [&](const sim_impair_words_t &w) {
        const picture p = Flat(Sim_Impair_Stages(cfg, w, 1.0, 0), 160);
        return Mean(p.buf, 0, 0, 16, 16) / Mean(p.buf, k_w / 2 - 8, k_h / 2 - 8, 16, 16);
    };
    // The mesh: the inverse of the fall-off at each node, 7 fraction bits (mesh scale 1).
    auto mesh = [&](double strength, bool flat) {
        sim_impair_words_t w;
        w.lsc[0] = static_cast<u32>(1024 * strength) | 1u << 24;
        w.lsc[2] = 255u << 7;
        const sim_impair_t probe = Sim_Impair_Stages(cfg, w, 1.0, 0);
        for (std::vector<u8> &m : w.lscMesh) {
            m.resize(SIM_LSC_MESH_ENTRIES);
            for (u32 j = 0; j < SIM_LSC_MESH_SIDE; ++j)
                for (u32 i = 0; i < SIM_LSC_MESH_SIDE; ++i) {
                    const double g = 1.0 / Sim_Impair_Vignette_At(probe, i / 31.0, j / 31.0);
                    m[j * SIM_LSC_MESH_SIDE + i] = flat ? 128 : static_cast<u8>(std::min(255L, std::lround(128 * g)));
                }
        }
        return w;
    };
    const double none = ratio(sim_impair_words_t{});
    EXPECT_LT(none, 0.75);
    EXPECT_NEAR(ratio(mesh(1.0, false)), 1.0, 0.05);
    EXPECT_NEAR(ratio(mesh(1.0, true)), none, 0.01);
    const double half = ratio(mesh(0.5, false));
    EXPECT_GT(half, none + 0.05);
    EXPECT_LT(half, 0.95);
}

// The red and blue meshes tint the picture where they differ from the green one: red x0.5 and blue
// x2 (7 fraction bits) turn a grey blue, Cr down and Cb up; meshes equal to the green leave it grey,
// and so does strength 0. NV21's pairs carry the same tint in the other order.
TEST(SimImpair, RedAndBlueMeshesAgainstTheGreenTintThePicture)
{
    sim_impair_cfg_t cfg = Only_Noise();
    cfg.noise = false;
    cfg.vignetting = 1.0;
    struct row {
        const char *what;
        u8 r, b;
        double strength;
        bool crFirst;
        int cbMin, cbMax, crMin, crMax;  // the picture's mean chroma, codes
    } rows[] = {
        {"meshes alike", 128, 128, 1.0, false, 128, 128, 128, 128},
        {"red x0.5, blue x2", 64, 255, 1.0, false, 140, 200, 70, 124},
        {"red x0.5, blue x2, NV21", 64, 255, 1.0, true, 140, 200, 70, 124},
        {"red x0.5, blue x2, strength 0", 64, 255, 0.0, false, 128, 128, 128, 128},
        {"red x1.5", 192, 128, 1.0, false, 110, 127, 132, 170},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        sim_impair_words_t w;
        w.lsc[0] = static_cast<u32>(1024 * r.strength) | 1u << 24;
        w.lsc[2] = 255u << 7;
        for (u32 b = 0; b < 2; ++b) {
            w.lscMesh[b].assign(SIM_LSC_MESH_ENTRIES, 128);
            w.lscMeshR[b].assign(SIM_LSC_MESH_ENTRIES, r.r);
            w.lscMeshB[b].assign(SIM_LSC_MESH_ENTRIES, r.b);
        }
        picture pic;
        std::fill(pic.buf.begin(), pic.buf.begin() + k_w * k_h, 120);
        std::fill(pic.buf.begin() + k_w * k_h, pic.buf.end(), 128);
        sim_impair_plane_t plane = pic.plane();
        plane.crFirst = r.crFirst;
        Sim_Impair_Apply(Sim_Impair_Stages(cfg, w, 1.0, 0), 1, Linear(), plane);
        double sum[2] = {};
        for (size_t i = k_w * k_h; i < pic.buf.size(); i += 2)
            for (u32 c = 0; c < 2; ++c) sum[c] += pic.buf[i + c];
        const double pairs = (pic.buf.size() - k_w * k_h) / 2.0;
        const double cb = sum[r.crFirst ? 1 : 0] / pairs, cr = sum[r.crFirst ? 0 : 1] / pairs;
        EXPECT_GE(cb, r.cbMin);
        EXPECT_LE(cb, r.cbMax);
        EXPECT_GE(cr, r.crMin);
        EXPECT_LE(cr, r.crMax);
        EXPECT_NEAR(Mean(pic.buf, 0, 0, k_w, k_h), 120.0, 0.01) << "the luma keeps the green's level";
    }
}

// Hot and dead pixels stand out of a flat grey picture; DPC mends them by its interpolation alpha
// where its detector finds them (their departure above every threshold) or its table lists them.
// On the grey (output 100, raw 400) a hot pixel departs by 4 x 623 = 2492 12-bit codes, a dead one
// by 1600.
TEST(SimImpair, DefectPixelsShowUntilDpcMendsThemAsItsThresholdsAndTableSay)
{
    sim_impair_cfg_t cfg = Only_Noise();
    cfg.noise = false;
    cfg.hotPixels = 12;
    cfg.deadPixels = 6;
    struct row {
        const char *what;
        bool bypass;
        u32 alpha, threshold;  // threshold: the median, division and distance thresholds alike
        u32 maxOnly;           // 0..2: which one threshold is that value (the others 0); 3: all three
        bool tableHot;         // the table lists the hot pixels' places
        u32 hot, dead;         // left standing
    } rows[] = {
        {"bypassed", true, 256, 0, 3, false, 12, 6},
        {"alpha 0", false, 0, 0, 3, false, 12, 6},
        {"thresholds 0, alpha whole", false, 256, 0, 3, false, 0, 0},
        {"thresholds at the shipped rows' scale", false, 256, 230, 3, false, 0, 0},
        {"thresholds 4095 find nothing", false, 256, 4095, 3, false, 12, 6},
        {"between the two departures: the hot ones only", false, 256, 2000, 3, false, 0, 6},
        {"the median threshold alone at 4095", false, 256, 4095, 0, false, 12, 6},
        {"the division threshold alone at 4095", false, 256, 4095, 1, false, 12, 6},
        {"the distance threshold alone at 4095", false, 256, 4095, 2, false, 12, 6},
        {"thresholds 4095, the table lists the hot ones", false, 256, 4095, 3, true, 0, 6},
        {"the table listed but DPC bypassed", true, 256, 4095, 3, true, 12, 6},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        sim_impair_words_t w;
        w.dpc[6] = r.bypass ? 1u << 6 : 0u;
        w.dpc[0] = r.alpha << 16;
        for (u32 k = 0; k < 3; ++k)
            if (r.maxOnly == 3 || r.maxOnly == k) w.dpc[k] |= r.threshold;
        sim_impair_t imp = Sim_Impair_Stages(cfg, w, 1.0, 0);
        if (r.tableHot)
            for (const sim_impair_defect_t &d : Sim_Impair_Defects(imp))
                if (d.hot) w.dpcTable.push_back(static_cast<u32>(d.y * k_h) << 16 | static_cast<u32>(d.x * k_w));
        w.dpcTable.push_back(0);  // the table's unused entries
        imp = Sim_Impair_Stages(cfg, w, 1.0, 0);
        const picture p = Flat(imp, 100);
        u32 hot = 0, dead = 0;
        for (u32 i = 0; i < k_w * k_h; ++i) {
            hot += p.buf[i] > 150;
            dead += p.buf[i] < 50;
        }
        EXPECT_EQ(hot, r.hot);
        EXPECT_EQ(dead, r.dead);
    }
}

// A step edge (luma 50 to 200 at the middle), across the columns or across the rows, through the
// lens blur and LSH's unsharp mask (noise, fall-off and defects off).
struct edge_case {
    const char *what;
    double blur;
    bool bypass;
    u32 strength;  // pos_str1 = neg_str1 (1024 = 1.0)
    u32 clip;      // DLTI final clip levels, 10-bit codes (9-bit fields)
    s32 lensOff = 0;  // the lens's steps from the scene's focus (a scene at 512)
    bool motor = true;  // false: no motor, fixed focus
};

sim_impair_words_t Lsh_Words(const edge_case &c)
{
    sim_impair_words_t w;
    w.lsh[0] = c.bypass ? 1u << 25 : 0u;                          // 0x83C018F0
    w.lsh[13] = c.strength | c.strength << 16;                    // 0x83C01924: pos_str1, neg_str1
    w.lsh[36] = c.clip | c.clip << 16;                            // 0x83C01980: negative Y1, Y2
    w.lsh[37] = c.clip | c.clip << 16;                            // 0x83C01984: negative Y3, positive Y3
    w.lsh[38] = c.clip | c.clip << 16;                            // 0x83C01988: positive Y1, Y2
    return w;
}

// The step's profile across it (luma along row or column through the middle), and its 10-90 % width.
std::vector<double> Edge_Profile(const edge_case &c, bool acrossRows)
{
    sim_impair_cfg_t cfg = Only_Noise();
    cfg.noise = false;
    cfg.blur = c.blur;
    picture pic;
    for (u32 y = 0; y < k_h; ++y)
        for (u32 x = 0; x < k_w; ++x) pic.buf[y * k_w + x] = (acrossRows ? y >= k_h / 2 : x >= k_w / 2) ? 200 : 50;
    std::fill(pic.buf.begin() + k_w * k_h, pic.buf.end(), 128);
    sim_impair_t imp = Sim_Impair_Stages(cfg, Lsh_Words(c), 1.0, 0);
    Sim_Impair_Set_Defocus(&imp, 512, c.motor ? 512 + c.lensOff : -1);
    Sim_Impair_Apply(imp, 1, Linear(), pic.plane());
    std::vector<double> v;
    if (acrossRows)
        for (u32 y = 0; y < k_h; ++y) v.push_back(pic.buf[y * k_w + k_w / 3]);
    else
        for (u32 x = 0; x < k_w; ++x) v.push_back(pic.buf[k_h / 3 * k_w + x]);
    return v;
}

double Width_10_90(const std::vector<double> &v)
{
    const double lo = v.front(), hi = v.back();
    auto crossing = [&](double level) {
        for (size_t i = 1; i < v.size(); ++i)
            if (v[i] >= level) return (i - 1) + (level - v[i - 1]) / std::max(1e-9, v[i] - v[i - 1]);
        return static_cast<double>(v.size());
    };
    return crossing(lo + 0.9 * (hi - lo)) - crossing(lo + 0.1 * (hi - lo));
}

// The lens blur widens a step; the sharpening at a strength narrows it again, the more the stronger;
// the clip limits its overshoot; a bypassed block or strength 0 leaves the blurred step as it is.
TEST(SimImpair, LensBlurWidensAnEdgeAndSharpeningNarrowsItWithinItsClip)
{
    const edge_case sharp{"no blur, bypassed", 0.0, true, 0, 0};
    const edge_case blurred{"blur, bypassed", 0.9, true, 0, 0};
    struct row {
        edge_case c;
        double minWidth, maxWidth;  // 10-90 % width, pixels
        double maxOvershoot;        // codes above 200 or below 50
    } rows[] = {
        {sharp, 0.0, 1.0, 0},
        {blurred, 1.4, 3.0, 0},
        {{"wider blur", 2.0, true, 0, 0}, 2.5, 6.0, 0},
        {{"strength 0", 0.9, false, 0, 508}, 1.4, 3.0, 0},
        {{"strength 1", 0.9, false, 1024, 508}, 1.2, 2.3, 60},
        {{"strength 3", 0.9, false, 3072, 508}, 0.5, 1.7, 80},
        {{"strength 3, clip 8", 0.9, false, 3072, 32}, 0.5, 3.0, 8},
        {{"clip 0", 0.9, false, 3072, 0}, 1.4, 3.0, 0},
    };
    const double base = Width_10_90(Edge_Profile(blurred, false));
    for (const row &r : rows) {
        for (bool acrossRows : {false, true}) {
            SCOPED_TRACE(std::string(r.c.what) + (acrossRows ? ", across the rows" : ", across the columns"));
            const std::vector<double> v = Edge_Profile(r.c, acrossRows);
            const double width = Width_10_90(v);
            EXPECT_GE(width, r.minWidth);
            EXPECT_LE(width, r.maxWidth);
            const double over = std::max(*std::max_element(v.begin(), v.end()) - 200.0, 50.0 - *std::min_element(v.begin(), v.end()));
            EXPECT_LE(over, r.maxOvershoot);
            if (r.c.strength >= 3072 && r.c.clip >= 508) {
                EXPECT_GT(over, 8.0) << "an unclipped unsharp mask overshoots";
            }
        }
    }
    // Stronger narrows more.
    const double half = Width_10_90(Edge_Profile({"strength 0.5", 0.9, false, 512, 508}, false));
    const double full = Width_10_90(Edge_Profile({"strength 2", 0.9, false, 2048, 508}, false));
    EXPECT_LT(half, base);
    EXPECT_LT(full, half);
}

// The lens off the scene's focus blurs the picture in proportion to the distance, either side of
// it; five focus widths (300 steps) off at least doubles an edge's width. Without a motor the lens
// is fixed and the picture keeps its own blur.
TEST(SimImpair, ALensOffTheScenesFocusBlursThePictureByItsDistance)
{
    const double focused = Width_10_90(Edge_Profile({"focused", 0.8, true, 0, 0}, false));
    EXPECT_LT(focused, 2.5);
    struct row {
        edge_case c;
        double minRatio, maxRatio;  // against the focused edge
    } rows[] = {
        {{"one width beyond", 0.8, true, 0, 0, 60}, 1.05, 1.6},
        {{"one width short", 0.8, true, 0, 0, -60}, 1.05, 1.6},
        {{"five widths beyond", 0.8, true, 0, 0, 300}, 2.0, 5.0},
        {{"five widths short, sharpened", 0.8, false, 1024, 508, -300}, 1.6, 5.0},
        {{"no motor", 0.8, true, 0, 0, 300, false}, 0.99, 1.01},
    };
    for (const row &r : rows) {
        for (bool acrossRows : {false, true}) {
            SCOPED_TRACE(std::string(r.c.what) + (acrossRows ? ", across the rows" : ", across the columns"));
            const double ratio = Width_10_90(Edge_Profile(r.c, acrossRows)) / focused;
            EXPECT_GE(ratio, r.minRatio);
            EXPECT_LE(ratio, r.maxRatio);
        }
    }
    EXPECT_LT(Width_10_90(Edge_Profile({"three widths", 0.8, true, 0, 0, 180}, false)),
              Width_10_90(Edge_Profile({"five widths", 0.8, true, 0, 0, 300}, false)));
}

// A voice-coil lens rests on its stop until the coil's start current lifts it (code 300): every code
// below leaves it where code 300 has it, focused far, so a scene up to that distance is sharp at
// any of them and the distance to a nearer one counts from the stop.
TEST(SimImpair, TheLensRestsOnItsStopBelowTheMotorsStartCode)
{
    const struct {
        s32 scene, lens;
        double sigma;
    } rows[] = {
        {0, 0, 0.0},   {0, 300, 0.0},   {150, 0, 0.0},   {150, 300, 0.0},  {0, 200, 0.0},
        {600, 0, 2.5}, {600, 300, 2.5}, {0, 600, 2.5},   {420, 0, 1.0},    {700, 400, 2.5},
        {512, 512, 0.0}, {0, 1023, SIM_IMPAIR_DEFOCUS_MAX}, {0, -1, 0.0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.scene) + " at lens " + std::to_string(r.lens));
        EXPECT_NEAR(Sim_Impair_Defocus(r.scene, r.lens), r.sigma, 1e-9);
    }
    // The focus statistics see the same: code 0 and code 300 give one focus value.
    sim_scene_t scene;
    EXPECT_DOUBLE_EQ(Sim_Scene_Sharpness(scene, 0), Sim_Scene_Sharpness(scene, 300));
    EXPECT_DOUBLE_EQ(Sim_Scene_Sharpness(scene, 300), 1.0);
    EXPECT_LT(Sim_Scene_Sharpness(scene, 360), 0.51);
}

// A patch of the scene at its own distance is blurred by the lens's distance from it, the rest of
// the picture by the lens's distance from the scene: a step in the top half (the scene, focused at
// 512) and one in the bottom half (a patch at 812, five focus widths further). A patch at the
// scene's own distance splits nothing.
TEST(SimImpair, EachPatchIsBlurredByItsOwnDistanceFromTheLens)
{
    sim_impair_cfg_t cfg = Only_Noise();
    cfg.noise = false;
    cfg.blur = 0.8;
    sim_scene_t scene;
    scene.focusPosition = 512;
    scene.patchCount = 1;
    scene.patches[0].rect[0] = 0.0;
    scene.patches[0].rect[1] = 0.5;
    scene.patches[0].rect[2] = 1.0;
    scene.patches[0].rect[3] = 1.0;
    // The 10-90 % widths of the top and the bottom step with the lens at `lens`.
    auto widths = [&](s32 patchFocus, s32 lens) {
        scene.patches[0].focusPosition = patchFocus;
        picture pic;
        for (u32 y = 0; y < k_h; ++y)
            for (u32 x = 0; x < k_w; ++x) pic.buf[y * k_w + x] = x >= k_w / 2 ? 200 : 50;
        std::fill(pic.buf.begin() + k_w * k_h, pic.buf.end(), 128);
        sim_impair_t imp = Sim_Impair_Stages(cfg, Lsh_Words({"", 0.8, true, 0, 0}), 1.0, 0);
        Sim_Impair_Set_Defocus(&imp, scene, lens);
        Sim_Impair_Apply(imp, 1, Linear(), pic.plane());
        auto row = [&](u32 y) {
            std::vector<double> v;
            for (u32 x = 0; x < k_w; ++x) v.push_back(pic.buf[y * k_w + x]);
            return Width_10_90(v);
        };
        return std::pair<double, double>{row(k_h / 4), row(3 * k_h / 4)};
    };
    const double focused = Width_10_90(Edge_Profile({"focused", 0.8, true, 0, 0}, false));
    struct row {
        const char *what;
        s32 patchFocus, lens;
        double topMin, topMax, bottomMin, bottomMax;  // against the focused edge
    } rows[] = {
        {"lens on the scene", 812, 512, 0.99, 1.01, 2.0, 5.0},
        {"lens on the patch", 812, 812, 2.0, 5.0, 0.99, 1.01},
        {"lens between them", 812, 662, 1.3, 3.0, 1.3, 3.0},
        {"the patch at the scene's distance", -1, 812, 2.0, 5.0, 2.0, 5.0},
        {"no motor", 812, -1, 0.99, 1.01, 0.99, 1.01},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const auto [top, bottom] = widths(r.patchFocus, r.lens);
        EXPECT_GE(top / focused, r.topMin);
        EXPECT_LE(top / focused, r.topMax);
        EXPECT_GE(bottom / focused, r.bottomMin);
        EXPECT_LE(bottom / focused, r.bottomMax);
    }
    const auto [top, bottom] = widths(812, 662);
    EXPECT_NEAR(top, bottom, 0.05) << "equally far from both";
}

// The defocus blurs every colour: a colour edge (Cr 100 to 160 at the middle column, the luma
// flat) widens with it as a luma edge does. Five focus widths off, the Cr edge at least twice as
// wide as in focus, and as wide as the luma edge of the same defocus within a chroma sample's
// rounding and the lens's own blur (left to the luma).
TEST(SimImpair, DefocusWidensColourEdgesAsItWidensLumas)
{
    auto crEdge = [](s32 lensOff) {
        sim_impair_cfg_t cfg = Only_Noise();
        cfg.noise = false;
        cfg.blur = 0.8;
        picture pic;
        std::fill(pic.buf.begin(), pic.buf.begin() + k_w * k_h, 120);
        for (u32 y = 0; y < k_h / 2; ++y)
            for (u32 x = 0; x < k_w / 2; ++x) {
                u8 *uv = pic.buf.data() + k_w * k_h + static_cast<size_t>(y) * k_w + 2 * x;
                uv[0] = 128;
                uv[1] = x >= k_w / 4 ? 160 : 100;
            }
        sim_impair_t imp = Sim_Impair_Stages(cfg, Lsh_Words({"", 0.8, true, 0, 0}), 1.0, 0);
        Sim_Impair_Set_Defocus(&imp, 512, 512 + lensOff);
        Sim_Impair_Apply(imp, 1, Linear(), pic.plane());
        std::vector<double> v;
        for (u32 x = 0; x < k_w / 2; ++x) v.push_back(pic.buf[k_w * k_h + static_cast<size_t>(k_h / 6) * k_w + 2 * x + 1]);
        return 2.0 * Width_10_90(v);  // in luma pixels
    };
    const double focused = crEdge(0), off = crEdge(300);
    const double lumaOff = Width_10_90(Edge_Profile({"five widths", 0.8, true, 0, 0, 300}, false));
    EXPECT_GE(off, 2.0 * focused) << "Cr edge in focus " << focused << ", five focus widths off " << off;
    EXPECT_NEAR(off, lumaOff, 2.0) << "the luma edge five widths off " << lumaOff;
    RecordProperty("cr_edge_focused_px", std::to_string(focused));
    RecordProperty("cr_edge_defocused_px", std::to_string(off));
}

// A card at the lens's focus before a scene five focus widths off: the scene's blur does not spread
// the card's light over its own edge (the card is in front, cut sharp by its edge), so the card's
// edge is as wide as the lens alone makes it while the scene's own edges are blurred.
TEST(SimImpair, APatchAtTheFocusKeepsItsEdgeBeforeABlurredScene)
{
    sim_impair_cfg_t cfg = Only_Noise();
    cfg.noise = false;
    cfg.blur = 0.8;
    sim_scene_t scene;
    scene.focusPosition = 812;
    scene.patchCount = 1;
    const double rect[4] = {0.3, 0.3, 0.7, 0.7};
    std::copy(rect, rect + 4, scene.patches[0].rect);
    scene.patches[0].focusPosition = 512;
    picture pic;
    // The scene: 50 on the left half of the frame, 90 on its right; the card 200.
    for (u32 y = 0; y < k_h; ++y)
        for (u32 x = 0; x < k_w; ++x) {
            const bool card = x >= 0.3 * k_w && x < 0.7 * k_w && y >= 0.3 * k_h && y < 0.7 * k_h;
            pic.buf[y * k_w + x] = card ? 200 : x < k_w / 2 ? 50 : 90;
        }
    std::fill(pic.buf.begin() + k_w * k_h, pic.buf.end(), 128);
    sim_impair_t imp = Sim_Impair_Stages(cfg, Lsh_Words({"", 0.8, true, 0, 0}), 1.0, 0);
    Sim_Impair_Set_Defocus(&imp, scene, 512);
    Sim_Impair_Apply(imp, 1, Linear(), pic.plane());
    const double focused = Width_10_90(Edge_Profile({"focused", 0.8, true, 0, 0}, false));
    // The card's left edge along its middle row, from well inside the scene to well inside the card.
    std::vector<double> v;
    const u32 x0 = static_cast<u32>(0.3 * k_w);
    for (u32 x = x0 - 40; x < x0 + 40; ++x) v.push_back(pic.buf[k_h / 2 * k_w + x]);
    const double card = Width_10_90(v);
    EXPECT_LE(card, 1.2 * focused) << "the card's edge " << card << " against " << focused << " in focus";
    // The scene's own edge, above the card, blurred.
    std::vector<double> s;
    for (u32 x = k_w / 2 - 60; x < k_w / 2 + 60; ++x) s.push_back(pic.buf[k_h / 8 * k_w + x]);
    EXPECT_GE(Width_10_90(s), 2.0 * focused);
    RecordProperty("card_edge_px", std::to_string(card));
}

}  // namespace

namespace {

// The spatial noise reductions' words: YNR or RTNR on with the broad weight row at a strength.
sim_impair_words_t Spatial_Nr_Words(bool rtnr, u32 strength)
{
    sim_impair_words_t w;
    w.rtnr[0] = 1u << 3;
    w.ynr[0] = 1;
    if (rtnr) {
        w.rtnr[0] = 0;
        w.rtnr[26] = strength;
        std::copy(k_row8, k_row8 + 4, &w.rtnr[32]);
    } else {
        w.ynr[0] = 0;
        w.ynr[15] = strength;
        std::copy(k_row8, k_row8 + 4, &w.ynr[11]);
    }
    return w;
}

// A picture through the frame's impairments (noise off unless `noise`, no fall-off, defects or
// blur): a step edge (luma 50 to 200 at the middle column) above a grating of two-pixel stripes
// (100 and 150) in the bottom half.
picture Edge_And_Grating(const sim_impair_words_t &w, bool noise = false, u32 frame = 1)
{
    sim_impair_cfg_t cfg = Only_Noise();
    cfg.noise = noise;
    picture pic;
    for (u32 y = 0; y < k_h; ++y)
        for (u32 x = 0; x < k_w; ++x)
            pic.buf[y * k_w + x] = static_cast<u8>(y < k_h / 2 ? (x >= k_w / 2 ? 200 : 50) : (x / 2 % 2 != 0 ? 150 : 100));
    std::fill(pic.buf.begin() + k_w * k_h, pic.buf.end(), 128);
    Sim_Impair_Apply(Sim_Impair_Stages(cfg, w, 1.0, 0), frame, Linear(), pic.plane());
    return pic;
}

std::vector<double> Row_Of(const picture &p, u32 y)
{
    return std::vector<double>(p.buf.begin() + static_cast<size_t>(y) * k_w, p.buf.begin() + static_cast<size_t>(y + 1) * k_w);
}

// The grating's contrast: the mean absolute step between neighbouring pixels of a row in its middle.
double Grating_Contrast(const picture &p)
{
    const std::vector<double> v = Row_Of(p, 3 * k_h / 4);
    double sum = 0;
    for (u32 x = k_w / 4; x < 3 * k_w / 4; ++x) sum += std::abs(v[x] - v[x - 1]);
    return sum / (k_w / 2);
}

}  // namespace

// YNR and RTNR take detail with the noise, by their strength: an edge widens and a fine grating
// loses its contrast the more the stronger; bypassed or at strength 0 they leave the picture whole.
TEST(SimImpair, SpatialNoiseReductionsCostDetailByTheirStrength)
{
    for (const bool rtnr : {false, true}) {
        SCOPED_TRACE(rtnr ? "RTNR" : "YNR");
        const picture sharp = Edge_And_Grating(Spatial_Nr_Words(rtnr, 0));
        const double width0 = Width_10_90(Row_Of(sharp, k_h / 4)), contrast0 = Grating_Contrast(sharp);
        EXPECT_LT(width0, 1.0);
        EXPECT_NEAR(contrast0, 25.0, 0.5);
        double lastWidth = width0, lastContrast = contrast0;
        for (const u32 strength : {128u, 256u}) {
            SCOPED_TRACE(strength);
            const picture p = Edge_And_Grating(Spatial_Nr_Words(rtnr, strength));
            const double width = Width_10_90(Row_Of(p, k_h / 4)), contrast = Grating_Contrast(p);
            EXPECT_GT(width, lastWidth + 0.5);
            EXPECT_LT(contrast, 0.8 * lastContrast);
            lastWidth = width;
            lastContrast = contrast;
        }
        // Full strength with the broad row: the edge at least two and a half pixels wide.
        EXPECT_GT(lastWidth, 2.5);
    }
    sim_impair_words_t off = Spatial_Nr_Words(false, 256);
    off.ynr[0] = 1;
    const picture bypassed = Edge_And_Grating(off);
    EXPECT_LT(Width_10_90(Row_Of(bypassed, k_h / 4)), 1.0);
    EXPECT_NEAR(Grating_Contrast(bypassed), 25.0, 0.5);
}

// LSH sharpens the picture as the sensor's noise left it: the noise on a flat card rises with the
// strength, as far as the clip lets it; bypassed it stays as the sensor made it.
TEST(SimImpair, SharpeningLiftsTheNoiseItFinds)
{
    auto noise = [](const edge_case &c) {
        sim_impair_t imp = Sim_Impair_Stages(Only_Noise(), Lsh_Words(c), 4.0, 0);
        const picture p = Flat(imp, 128);
        return Std(p.buf, 0, k_w * k_h);
    };
    const double base = noise({"bypassed", 0, true, 0, 0});
    ASSERT_GT(base, 1.0);
    struct row {
        edge_case c;
        double minRatio, maxRatio;  // against the bypassed picture's noise
    } rows[] = {
        {{"strength 0", 0, false, 0, 508}, 0.99, 1.01},
        {{"strength 1", 0, false, 1024, 508}, 1.3, 2.5},
        {{"strength 3", 0, false, 3072, 508}, 2.0, 10.0},
        {{"strength 3, clip 0", 0, false, 3072, 0}, 0.99, 1.01},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.c.what);
        const double ratio = noise(r.c) / base;
        EXPECT_GE(ratio, r.minRatio);
        EXPECT_LE(ratio, r.maxRatio);
    }
}

namespace {

// YTNR on with its reference at global strength 256, its motion curve's knots at 8, 16, 32, 64
// and its 3D luma motion weights R1, R2, R3.
sim_impair_words_t Ytnr_Words(u32 r1, u32 r2, u32 r3, bool reference = true)
{
    sim_impair_words_t w;
    w.rtnr[0] = 1u << 3;
    w.ynr[0] = 1;
    w.cnr[0] = 1;
    w.ytnr[0] = reference ? 1u << 5 : 0u;
    w.ytnr[11] = 8u | 16u << 16;  // 0x83C0189C
    w.ytnr[12] = 32u | 64u << 16;  // 0x83C018A0
    w.ytnr[16] = r1 | r2 << 16;    // 0x83C018B0
    w.ytnr[17] = r3;               // 0x83C018B4
    w.ytnr[24] = 256u << 16;       // 0x83C018D0
    return w;
}

// A bright bar 40 pixels wide on a dark ground moving right by `step` pixels a frame, frames 1 to
// 6 through YTNR (noise off): the largest luma left behind the bar, more than 8 pixels behind its
// trailing edge, on the last frame (0 when nothing trails).
double Trail_Behind(const sim_impair_words_t &w, u32 step, u32 firstFrame = 1)
{
    sim_impair_cfg_t cfg = Only_Noise();
    cfg.noise = false;
    const sim_impair_t imp = Sim_Impair_Stages(cfg, w, 1.0, 7);
    picture pic;
    u32 left = 0;
    for (u32 f = 0; f < 6; ++f) {
        left = 100 + f * step;
        for (u32 y = 0; y < k_h; ++y)
            for (u32 x = 0; x < k_w; ++x) pic.buf[y * k_w + x] = x >= left && x < left + 40 ? 200 : 30;
        Sim_Impair_Apply(imp, firstFrame + f, Linear(), pic.plane());
    }
    double most = 0;
    for (u32 x = 0; x + 8 < left; ++x) most = std::max(most, pic.buf[k_h / 2 * k_w + x] - 30.0);
    return most;
}

}  // namespace

// YTNR blends each pixel with the previous frame's: moving content trails behind unless the motion
// weights hold the reference back where the picture moved; without its reference (bit 5 clear) or
// on a still picture nothing trails, and a frame after a gap in the count starts afresh.
TEST(SimImpair, TemporalNoiseReductionTrailsMovingContentUnlessMotionHoldsItBack)
{
    struct row {
        const char *what;
        sim_impair_words_t w;
        u32 step;
        double minTrail, maxTrail;  // codes above the ground
    } rows[] = {
        {"motion detection off", Ytnr_Words(256, 256, 256), 19, 40, 170},
        {"motion holds back", Ytnr_Words(256, 128, 0), 19, 0, 1},
        {"a little held back", Ytnr_Words(192, 128, 64), 19, 4, 45},
        {"reference off", Ytnr_Words(256, 256, 256, false), 19, 0, 0},
        {"still", Ytnr_Words(256, 256, 256), 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const double trail = Trail_Behind(r.w, r.step);
        EXPECT_GE(trail, r.minTrail);
        EXPECT_LE(trail, r.maxTrail);
    }
    // A stronger feedback trails further.
    sim_impair_words_t half = Ytnr_Words(256, 256, 256);
    half.ytnr[24] = 128u << 16;
    EXPECT_LT(Trail_Behind(half, 19, 100), Trail_Behind(Ytnr_Words(256, 256, 256), 19, 200));
}

namespace {

// A picture of w x h random codes (seeded), luma then 4:2:0 chroma pairs.
std::vector<u8> Random_Picture(u32 w, u32 h, u32 seed)
{
    std::vector<u8> b(static_cast<size_t>(w) * h * 3 / 2);
    u32 s = seed * 2654435761u + 1u;
    for (u8 &v : b) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<u8>(s >> 24);
    }
    return b;
}

// A plane of a w x h picture laid with a stride 40 bytes longer, its spare bytes 0xA5: a pass must
// bring them through untouched.
struct strided_plane {
    std::vector<u8> buf;
    sim_impair_plane_t p;
};
strided_plane Lay_Strided(const std::vector<u8> &pic, u32 w, u32 h)
{
    const u32 stride = w + 40;
    strided_plane s;
    s.buf.assign(static_cast<size_t>(stride) * h, 0xA5);
    for (u32 j = 0; j < h; ++j) std::copy_n(pic.begin() + j * w, w, s.buf.begin() + j * stride);
    s.p = Sim_Impair_Frame_Plane(s.buf.data(), w, h, false);
    s.p.stride = stride;
    return s;
}

// The plane's picture is want, code for code, and its spare bytes are as laid.
void Expect_Strided(const strided_plane &s, const std::vector<u8> &want)
{
    const u32 w = s.p.width, h = s.p.height, stride = s.p.stride;
    u32 wrong = 0, spoilt = 0;
    for (u32 j = 0; j < h; ++j)
        for (u32 i = 0; i < stride; ++i) {
            const u8 got = s.buf[j * stride + i];
            if (i < w) wrong += got != want[j * w + i];
            else spoilt += got != 0xA5;
        }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(spoilt, 0u);
}

// LSH's mask as the page states it, plainly: along each row, then each column of the row pass's
// result, d = 2 y - a - b (end pixels repeated), the noise core taken off, times the strength of
// its sign, rounded, clipped by the luma's curves and to a code.
std::vector<u8> Sharpen_Reference(const sim_impair_t &imp, const std::vector<u8> &in, u32 w, u32 h)
{
    auto mask = [&](s32 a, s32 y, s32 b) {
        const s32 core = imp.lshCore[y], d0 = 2 * y - a - b;
        const s32 d = d0 - std::clamp(d0, -core, core);
        const s64 k = d > 0 ? imp.lshPos : imp.lshNeg;
        const s64 det = std::clamp<s64>((d * k + 2048) >> 12, -imp.lshClipNeg[y], imp.lshClipPos[y]);
        return static_cast<u8>(std::clamp<s64>(y + det, 0, 255));
    };
    std::vector<u8> rows(in.begin(), in.begin() + static_cast<size_t>(w) * h), out(rows.size());
    for (u32 j = 0; j < h; ++j)
        for (u32 i = 0; i < w; ++i) {
            const u8 *r = in.data() + static_cast<size_t>(j) * w;
            rows[j * w + i] = mask(r[i == 0 ? 0 : i - 1], r[i], r[i + 1 < w ? i + 1 : i]);
        }
    for (u32 j = 0; j < h; ++j)
        for (u32 i = 0; i < w; ++i)
            out[j * w + i] = mask(rows[(j == 0 ? 0 : j - 1) * w + i], rows[j * w + i], rows[(j + 1 < h ? j + 1 : j) * w + i]);
    return out;
}

}  // namespace

// The board's sharpening works in 16-bit lanes and blocks of pixels: on random pictures of widths
// that are and are not whole blocks, at the strengths' and clips' extremes and with curves that
// vary over the luma, it gives what the plain formula gives, code for code, and writes nothing
// past a row's width.
TEST(SimImpair, SharpeningMatchesThePlainMaskCodeForCode)
{
    struct row {
        const char *what;
        u32 w, h, pos, neg;
        bool curves;  // core and clips varying over the luma (else flat)
    } rows[] = {
        {"flat, whole blocks", 64, 9, 1792, 1280, false},
        {"flat, part block", 77, 13, 1024, 3072, false},
        {"strongest", 45, 7, 32766, 32766, false},
        {"curves, part block", 83, 11, 5000, 700, true},
        {"curves, strongest", 96, 5, 32766, 1, true},
        {"one column", 1, 6, 4096, 4096, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        sim_impair_t imp;
        imp.lsh = true;
        imp.lshPos = r.pos;
        imp.lshNeg = r.neg;
        for (u32 v = 0; v < 256; ++v) {
            imp.lshCore[v] = static_cast<u16>(r.curves ? v % 7 * 9 : 0);
            imp.lshClipPos[v] = static_cast<u8>(r.curves ? 255 - v : 255);
            imp.lshClipNeg[v] = static_cast<u8>(r.curves ? (v * 3) % 256 : 255);
        }
        const std::vector<u8> in = Random_Picture(r.w, r.h, r.w);
        // Rows alike (a chart's) take another path: the second half of the picture repeats a row.
        std::vector<u8> pic(in.begin(), in.begin() + static_cast<size_t>(r.w) * r.h);
        for (u32 j = r.h / 2; j < r.h; ++j) std::copy_n(pic.begin() + static_cast<size_t>(r.h / 2) * r.w, r.w, pic.begin() + j * r.w);
        const std::vector<u8> want = Sharpen_Reference(imp, pic, r.w, r.h);
        // Laid with a longer stride whose spare bytes must come through untouched.
        strided_plane s = Lay_Strided(pic, r.w, r.h);
        Sim_Impair_Sharpen(imp, s.p);
        Expect_Strided(s, want);
    }
}

namespace {

// A Gaussian's taps as the page states them (x 4096, each rounded): three of its variance up to
// sigma 0.8 pixels, sampled out to 2.5 sigma (at most 8 each side) beyond; none at sigma under 0.05.
std::vector<s32> Gauss_Reference(double sigma)
{
    if (sigma < 0.05) return {};
    std::vector<double> w;
    if (sigma <= 0.8) {
        w = {sigma * sigma / 2.0, 1.0 - sigma * sigma, sigma * sigma / 2.0};
    } else {
        const s32 r = std::clamp(static_cast<s32>(std::ceil(2.5 * sigma)), 1, 8);
        for (s32 i = -r; i <= r; ++i) w.push_back(std::exp(-i * i / (2.0 * sigma * sigma)));
    }
    double sum = 0;
    for (double x : w) sum += x;
    std::vector<s32> t;
    for (double x : w) t.push_back(static_cast<s32>(std::lround(4096.0 * x / sum)));
    return t;
}

// The blur plainly: each row through the row taps (end pixels repeated), then each column of that
// through the column taps (end rows repeated), rounded and clipped to codes; a row whose column
// window holds no row that differs from the one above it keeps its row result.
std::vector<u8> Blur_Reference(const std::vector<u8> &pic, u32 w, u32 h, const std::vector<s32> &tx, const std::vector<s32> &ty)
{
    auto code = [](s64 acc) { return static_cast<u8>(std::clamp<s64>((acc + 2048) >> 12, 0, 255)); };
    std::vector<u8> rows = pic;
    const s32 rx = static_cast<s32>(tx.size() / 2), ry = static_cast<s32>(ty.size() / 2);
    for (u32 j = 0; j < h && !tx.empty(); ++j)
        for (s32 i = 0; i < static_cast<s32>(w); ++i) {
            s64 acc = 0;
            for (s32 k = -rx; k <= rx; ++k) acc += tx[k + rx] * pic[j * w + std::clamp<s32>(i + k, 0, w - 1)];
            rows[j * w + i] = code(acc);
        }
    std::vector<u8> out = rows;
    for (s32 j = 0; j < static_cast<s32>(h) && !ty.empty(); ++j) {
        bool moved = false;
        for (s32 d = std::max(1, j - ry + 1); d <= std::min<s32>(h - 1, j + ry); ++d)
            moved = moved || !std::equal(pic.begin() + d * w, pic.begin() + (d + 1) * w, pic.begin() + (d - 1) * w);
        if (!moved) continue;
        for (u32 i = 0; i < w; ++i) {
            s64 acc = 0;
            for (s32 k = -ry; k <= ry; ++k) acc += ty[k + ry] * rows[std::clamp<s32>(j + k, 0, h - 1) * w + i];
            out[j * w + i] = code(acc);
        }
    }
    return out;
}

}  // namespace

// The board's blur works in blocks of pixels in 16-bit sums, its column pass following the row pass
// on a ring of rows: on random pictures (their second half one row repeated, as a chart's) of
// widths that are and are not whole blocks, pictures fewer rows high than the taps reach, each
// axis alone and sigmas from three taps to the most, and on white pictures with a dark square
// (the sums at their largest, under taps that round to more than 4096 in all), it gives what the
// plain separable Gaussian gives, code for code, and writes nothing past a row's width.
TEST(SimImpair, BlurMatchesThePlainGaussianCodeForCode)
{
    struct row {
        const char *what;
        u32 w, h;
        double sigma;
        double sensorX, sensorY;  // sensor pixels an output pixel covers along each axis
        bool white = false;       // white with a dark square, else random
    } rows[] = {
        {"three taps, part block", 37, 12, 0.6, 1, 1},
        {"eleven taps, whole blocks", 64, 40, 1.7, 1, 1},
        {"the most taps", 83, 33, 3.0, 1, 1},
        {"fewer rows than taps", 45, 3, 1.7, 1, 1},
        {"one row", 50, 1, 1.2, 1, 1},
        {"one column", 1, 30, 1.7, 1, 1},
        {"columns only", 70, 25, 1.7, 3, 1},
        {"rows only", 70, 25, 1.7, 1, 3},
        {"halved axes", 66, 28, 2.4, 1.5, 2},
        {"white, three taps summing to 4097", 40, 12, 0.8, 1, 1, true},
        {"white, the most taps summing to 4097", 70, 40, 2.9, 1, 1, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        sim_impair_t imp;
        imp.blur = r.sigma;
        std::vector<u8> pic = Random_Picture(r.w, r.h, r.w + r.h);
        pic.resize(static_cast<size_t>(r.w) * r.h);
        if (r.white)
            for (u32 j = 0; j < r.h; ++j)
                for (u32 i = 0; i < r.w; ++i) pic[j * r.w + i] = i >= r.w / 3 && i < r.w / 2 && j >= 2 && j < r.h / 2 ? 0 : 255;
        for (u32 j = r.h / 2 + 1; j < r.h; ++j) std::copy_n(pic.begin() + static_cast<size_t>(r.h / 2) * r.w, r.w, pic.begin() + j * r.w);
        const std::vector<s32> tx = r.sensorX > 2 ? std::vector<s32>{} : Gauss_Reference(r.sigma / r.sensorX);
        const std::vector<s32> ty = r.sensorY > 2 ? std::vector<s32>{} : Gauss_Reference(r.sigma / r.sensorY);
        const std::vector<u8> want = Blur_Reference(pic, r.w, r.h, tx, ty);
        strided_plane s = Lay_Strided(pic, r.w, r.h);
        s.p.sensorW = r.w * r.sensorX;
        s.p.sensorH = r.h * r.sensorY;
        Sim_Impair_Blur(imp, s.p);
        Expect_Strided(s, want);
        EXPECT_NE(want, pic);  // the case blurs at all
    }
}

// The fall-off is drawn along each frame's own curve: frames of one size under one vignetting
// but another curve (a gamma after a straight one, as an exposure's or a tuning's change brings)
// each come out as that curve alone draws them, whatever frame came before.
TEST(SimImpair, EachFramesFallOffFollowsItsOwnCurve)
{
    sim_impair_t imp;
    imp.on = true;
    imp.vignetteK = 1.0;
    std::array<u8, 1024> gamma{};
    for (u32 v = 0; v < 1024; ++v) gamma[v] = static_cast<u8>(std::lround(255.0 * std::sqrt(v / 1023.0)));
    constexpr u32 w = 96, h = 54;
    const std::vector<u8> src = Random_Picture(w, h, 11);
    auto draw = [&](const std::array<u8, 1024> &curve) {
        std::vector<u8> buf = src;
        Sim_Impair_Apply(imp, 1, curve, Sim_Impair_Frame_Plane(buf.data(), w, h));
        return buf;
    };
    const std::vector<u8> gammaAlone = draw(gamma), linearAlone = draw(Linear());
    EXPECT_NE(gammaAlone, linearAlone) << "the curves draw the fall-off apart";
    EXPECT_EQ(draw(gamma), gammaAlone);
    EXPECT_EQ(draw(Linear()), linearAlone);
}

// The chroma's distance from neutral falls off as the luma does, row by row down the frame (each
// chroma row takes the fall-off steps of the luma rows beside it): a flat coloured picture under
// vignetting keeps its most saturated chroma where its luma is brightest, the frame's middle rows,
// and wherever one row's luma is darker than another's its chroma is no more saturated.
TEST(SimImpair, TheChromaFallsOffDownTheFrameAsTheLumaDoes)
{
    sim_impair_t imp;
    imp.on = true;
    imp.vignetteK = 1.0;
    constexpr u32 w = 64, h = 96, col = w / 2;
    std::vector<u8> buf(static_cast<size_t>(w) * h * 3 / 2);
    std::fill_n(buf.begin(), w * h, 160);
    std::fill(buf.begin() + w * h, buf.end(), 220);
    Sim_Impair_Apply(imp, 1, Linear(), Sim_Impair_Frame_Plane(buf.data(), w, h));
    auto luma = [&](u32 c) { return buf[2 * c * w + col]; };  // beside chroma row c
    auto chroma = [&](u32 c) { return buf[w * h + c * w + col]; };
    EXPECT_GE(chroma(h / 4) - chroma(0), 10) << "the middle is more saturated than the top";
    for (u32 a = 0; a < h / 2; ++a)
        for (u32 b = 0; b < h / 2; ++b)
            if (luma(a) < luma(b)) {
                EXPECT_LE(chroma(a), chroma(b)) << "chroma rows " << a << " and " << b;
            }
}

// The chroma noise and the red and blue meshes' tint are drawn in blocks of samples and the rest
// of a row one by one: a sample comes out the same either way (a picture 40 wide ends in a part
// block; the same picture 64 wide has those columns in a whole one), NV12 and NV21, at a gain
// whose sigma needs both halves of the product.
TEST(SimImpair, ChromaNoiseAndTintAreTheSameInABlockAndInARowsTail)
{
    for (const bool crFirst : {false, true}) {
        for (const double gain : {1.0, 16.0}) {
            SCOPED_TRACE(std::string(crFirst ? "NV21" : "NV12") + (gain > 1 ? ", gain 16" : ", gain 1"));
            sim_impair_t imp;
            imp.on = imp.noise = true;
            imp.seed = 9;
            imp.gain = gain;
            imp.codePerE = 1023.0 / 4000;
            imp.readNoise = 2.5;
            imp.adcNoise = 0.5;
            imp.lsc = imp.lscTint = true;
            imp.lscGain.assign(SIM_LSC_MESH_ENTRIES, 1.0f);
            imp.lscLnR.assign(SIM_LSC_MESH_ENTRIES, 0.4f);
            imp.lscLnB.assign(SIM_LSC_MESH_ENTRIES, -0.5f);
            constexpr u32 h = 8;
            auto draw = [&](u32 w) {
                const std::vector<u8> src = Random_Picture(64, h, 3);
                std::vector<u8> buf(static_cast<size_t>(w) * h * 3 / 2);
                for (u32 j = 0; j < h; ++j) std::copy_n(src.begin() + j * 64, w, buf.begin() + j * w);
                for (u32 j = 0; j < h / 2; ++j) std::copy_n(src.begin() + 64 * h + j * 64, w, buf.begin() + w * h + j * w);
                sim_impair_plane_t p = Sim_Impair_Frame_Plane(buf.data(), w, h);
                p.crFirst = crFirst;
                Sim_Impair_Apply(imp, 5, Linear(), p);
                return buf;
            };
            const std::vector<u8> part = draw(40), whole = draw(64);
            u32 differ = 0, moved = 0;
            const std::vector<u8> src = Random_Picture(64, h, 3);
            for (u32 j = 0; j < h / 2; ++j)
                for (u32 i = 0; i < 40; ++i) {
                    differ += part[40 * h + j * 40 + i] != whole[64 * h + j * 64 + i];
                    moved += part[40 * h + j * 40 + i] != src[64 * h + j * 64 + i];
                }
            EXPECT_EQ(differ, 0u);
            EXPECT_GT(moved, 80u) << "the noise and the tint move the chroma";
        }
    }
}

// YTNR's blend on pictures whose every pixel moves (an exposure on the move): each pixel v steps
// towards the previous frame's r by (d share(|d|) + 128) >> 8 of d = r - v (127 for a negative d),
// code for code, and the motion weights taken are each frame's own when they change mid-stream.
TEST(SimImpair, TemporalBlendIsEachPixelsStepTowardsTheReferenceByItsWeights)
{
    sim_impair_cfg_t cfg = Only_Noise();
    cfg.noise = false;
    const sim_impair_words_t weights[] = {Ytnr_Words(256, 256, 256), Ytnr_Words(192, 128, 64), Ytnr_Words(256, 128, 0)};
    std::vector<u8> previous;
    for (u32 frame = 1; frame <= 6; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        // A camera of its own, so no other case's stream lends it a reference.
        const sim_impair_t imp = Sim_Impair_Stages(cfg, weights[(frame - 1) / 2], 1.0, 23);
        ASSERT_TRUE(imp.tnr);
        std::vector<u8> buf = Random_Picture(k_w, k_h, frame);
        std::vector<u8> want(buf.begin(), buf.begin() + k_w * k_h);
        for (size_t i = 0; !previous.empty() && i < want.size(); ++i) {
            const s32 v = want[i], d = previous[i] - v;
            want[i] = static_cast<u8>(v + ((d * imp.tnrShare[std::abs(d)] + (d < 0 ? 127 : 128)) >> 8));
        }
        Sim_Impair_Apply(imp, frame, Linear(), Sim_Impair_Frame_Plane(buf.data(), k_w, k_h));
        previous.assign(buf.begin(), buf.begin() + k_w * k_h);
        EXPECT_TRUE(previous == want);
    }
}
