// The statistics writer and the scene on their own: sample counts, AAC fields and thresholds,
// the focus peak and the anti-banding line of a flickering light.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "isp/sim_stats.h"
#include "scene/sim_scene.h"
#include "sim_board.h"

namespace {

u32 Pos(u32 x, u32 y) { return x | (y << 16); }

// Registers as the AE statistics block programs them for a w x h input (centred windows).
sim_stats_regs_t Regs(u32 w, u32 h, u32 aepSkip = 0x01, u32 aacSkip = 0x00)
{
    sim_stats_regs_t r{};
    r.aep1 = aepSkip | (4095u << 8);
    r.aepPos = Pos(((w >> 2) & 15) * 2, ((h >> 2) & 15) * 2);
    r.aepSize = Pos(w & 0x1FC0, h & 0x1FC0);
    r.aacPos = r.aepPos;
    r.aacSize = r.aepSize;
    r.aacThr = 4095u | (8u << 20);  // max 4095 at shift 8 (full precision)
    r.aacCtrl = aacSkip | (0u << 8);  // min 0
    r.afPos = Pos(w / 4, h / 4);
    r.afSize = Pos(w / 2, h / 2);
    r.afCount = 3 | (3 << 4);
    return r;
}

sim_stats_frame_t Frame(const sim_scene_t &scene, double expUs = 10000)
{
    sim_stats_frame_t f;
    f.scene = scene;
    f.frame = 7;
    f.expTimeUs = expUs;
    f.gain = 1.0;
    f.lineTime = 1.0 / (30 * 1125);
    f.activeLines = 1068;
    return f;
}

std::unique_ptr<isp_stats_buf_t> Compute(const sim_stats_frame_t &f, const sim_stats_regs_t &r)
{
    auto b = std::make_unique<isp_stats_buf_t>();
    Sim_Stats_Compute(f, r, b.get());
    return b;
}

u64 Sum(const u32 *bins, size_t n) { return std::accumulate(bins, bins + n, u64{0}); }

}  // namespace

TEST(SimStats, HistogramsSumToTheSampleCountsOfTheirWindowsAndSkips)
{
    struct Case {
        u32 w, h, aepSkip, aacSkip;
    } cases[] = {
        {1920, 1080, 0x01, 0x00},
        {1920, 1080, 0x11, 0x11},
        {3840, 2160, 0x33, 0x13},
        {640, 480, 0x00, 0x00},
        {7680, 4320, 0x13, 0x03},
    };
    sim_scene_t scene;  // colour checker: many bins in use
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " skips " << c.aepSkip << "/" << c.aacSkip);
        const sim_stats_regs_t r = Regs(c.w, c.h, c.aepSkip, c.aacSkip);
        auto b = Compute(Frame(scene), r);
        const u32 aw = c.w & 0x1FC0, ah = c.h & 0x1FC0;
        const u64 aepCells = static_cast<u64>(aw / 2 / ((c.aepSkip & 15) + 1)) * (ah / 2 / ((c.aepSkip >> 4) + 1));
        EXPECT_EQ(Sum(b->aep[0], ISP_STATS_HIST_BINS), aepCells);
        for (u32 i = 1; i < ISP_STATS_AEP_NUM; ++i) EXPECT_EQ(Sum(b->aep[i], ISP_STATS_HIST_BINS), 0u);
        const u32 bw = (aw & ~31u) / 32, bh = (ah & ~31u) / 32;
        const u64 blockCells = static_cast<u64>(bw / 2 / ((c.aacSkip & 15) + 1)) * (bh / 2 / ((c.aacSkip >> 4) + 1));
        for (u32 ch = 0; ch < 3; ++ch) EXPECT_EQ(Sum(b->aacHist[ch], ISP_STATS_HIST_BINS), blockCells * 1024);
        EXPECT_EQ(Sum(b->aay, ISP_STATS_AAY_BINS), blockCells * 1024);
        // With thresholds open every cell qualifies: R and B count the cells, G both G sites.
        for (u32 k : {0u, 517u, 1023u}) {
            EXPECT_EQ(Isp_Stats_Aac_Count(b->aacR[k]), blockCells);
            EXPECT_EQ(Isp_Stats_Aac_Count(b->aacG[k]), 2 * blockCells);
            EXPECT_EQ(Isp_Stats_Aac_Count(b->aacB[k]), blockCells);
            EXPECT_EQ(Isp_Stats_Aac_Qsum(b->aacG[k]), Isp_Stats_Aac_Sum(b->aacG[k]));
        }
    }
}

TEST(SimStats, AacBlockMeanFollowsTheExposureAndTheThresholdsQualifyCells)
{
    sim_scene_t scene;
    scene.chart = SIM_CHART_FLAT;
    scene.noise = 0;
    sim_stats_regs_t r = Regs(1920, 1080);
    const u64 cells = (60 / 2) * (32 / 2);  // the window 1920 x 1024: blocks of 60 x 32
    auto a = Compute(Frame(scene, 10000), r);
    auto b = Compute(Frame(scene, 20000), r);
    // 0.18 x 1.0 (G) x 10000 / 8 = 225 codes a cell, 900 at 12 bits: at shift 8 the block sum over
    // the cells is the 12-bit mean.
    EXPECT_EQ(Isp_Stats_Aac_Sum(a->aacG[100]), 900 * cells);
    EXPECT_EQ(Isp_Stats_Aac_Sum(b->aacG[100]), 1800 * cells);
    // Cells (R 617, G 900, B 394 at 12 bits, 5000 K) qualify when all three lie within [min, max]
    // (12-bit): a minimum of 600 (bits 8-27 at shift 8) leaves only the brighter frame's.
    r.aacCtrl = 600u << 8;
    a = Compute(Frame(scene, 10000), r);
    b = Compute(Frame(scene, 20000), r);
    EXPECT_EQ(Isp_Stats_Aac_Count(a->aacG[100]), 0u);
    EXPECT_EQ(Isp_Stats_Aac_Qsum(a->aacG[100]), 0u);
    EXPECT_EQ(Isp_Stats_Aac_Sum(a->aacG[100]), 900 * cells);  // the plain sum counts every cell
    EXPECT_EQ(Isp_Stats_Aac_Count(b->aacG[100]), 2 * cells);
    EXPECT_EQ(Isp_Stats_Aac_Qsum(b->aacG[100]), 1800 * cells);
    // [200, 1600] at each precision: the thresholds are programmed << (8 - shift) and the sums come
    // out << (8 - shift); shift 9 is used as 8. The dim frame's cells qualify, the bright frame's
    // G (1800) does not.
    struct Case {
        u32 shift, up;
    } cases[] = {{8, 0}, {9, 0}, {6, 2}, {5, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shift);
        r.aacCtrl = (200u << c.up) << 8;
        r.aacThr = (1600u << c.up) | (c.shift << 20);
        a = Compute(Frame(scene, 10000), r);
        b = Compute(Frame(scene, 20000), r);
        EXPECT_EQ(Isp_Stats_Aac_Count(a->aacR[0]), cells);
        EXPECT_EQ(Isp_Stats_Aac_Sum(a->aacG[0]), (900 * cells) << c.up);
        EXPECT_EQ(Isp_Stats_Aac_Qsum(a->aacB[0]), Isp_Stats_Aac_Sum(a->aacB[0]));
        EXPECT_EQ(Isp_Stats_Aac_Count(b->aacR[0]), 0u);
    }
    // Shift 0 scales the sums by 256: a bright block saturates its 24-bit field rather than wrap.
    r.aacThr = 0xFFFFF;
    r.aacCtrl = 0;
    b = Compute(Frame(scene, 20000), r);
    EXPECT_EQ(Isp_Stats_Aac_Sum(b->aacG[0]), ISP_STATS_AAC_SUM_MASK);
    EXPECT_EQ(Isp_Stats_Aac_Qsum(b->aacG[0]), ISP_STATS_AAC_QSUM_MASK);
    // A threshold word of 0 is decoded as it stands: shift 0 (sums x 256, saturating) and max 0,
    // so no cell qualifies; the board no longer reads 0 as full precision.
    r.aacThr = 0;
    a = Compute(Frame(scene, 10000), r);
    EXPECT_EQ(Isp_Stats_Aac_Sum(a->aacG[0]), std::min<u64>(900 * cells << 8, ISP_STATS_AAC_SUM_MASK));
    EXPECT_EQ(Isp_Stats_Aac_Count(a->aacG[0]), 0u);
}

TEST(SimStats, BlackLevelStaysInTheExposureHistogramAndLeavesTheAacStatistics)
{
    sim_scene_t scene;
    scene.chart = SIM_CHART_FLAT;
    scene.noise = 0;
    scene.colorTemperature = 6500;  // R 0.5, G 1.0, B 0.6: cells 112.5, 225, 135 codes
    const sim_stats_regs_t r = Regs(1920, 1080);
    const u64 cells = (60 / 2) * (32 / 2);
    sim_stats_frame_t f = Frame(scene);
    const auto clean = Compute(f, r);
    f.blackLevel = 64;
    // BLC left off: the AAC statistics carry the pedestal (x 4 at 12 bits).
    const auto unsubtracted = Compute(f, r);
    EXPECT_EQ(Isp_Stats_Aac_Sum(unsubtracted->aacG[0]), (900 + 4 * 64) * cells);
    EXPECT_EQ(Isp_Stats_Aac_Sum(unsubtracted->aacR[0]), (450 + 4 * 64) * cells);
    // BLC taking off a level short of the pedestal leaves the rest in.
    for (double &b : f.blcBlack) b = 4 * 60;
    EXPECT_EQ(Isp_Stats_Aac_Sum(Compute(f, r)->aacG[0]), (900 + 4 * 4) * cells);
    for (double &b : f.blcBlack) b = 4 * 64;
    const auto dark = Compute(f, r);
    auto peak = [](const u32 *bins, u32 n) { return static_cast<u32>(std::max_element(bins, bins + n) - bins); };
    // The exposure histogram holds the sensor's codes: the black level moves its peak.
    EXPECT_EQ(peak(dark->aep[0], ISP_STATS_HIST_BINS), peak(clean->aep[0], ISP_STATS_HIST_BINS) + 64);
    // The AAC sums and the R, G, B histograms with BLC taking off the pedestal: unchanged.
    for (u32 k : {0u, 600u}) {
        EXPECT_EQ(Isp_Stats_Aac_Sum(dark->aacG[k]), 900 * cells);
        EXPECT_EQ(Isp_Stats_Aac_Sum(dark->aacR[k]), 450 * cells);
    }
    for (u32 c = 0; c < 3; ++c)
        EXPECT_EQ(memcmp(dark->aacHist[c], clean->aacHist[c], sizeof clean->aacHist[c]), 0) << c;
    EXPECT_EQ(peak(dark->aacHist[1], ISP_STATS_HIST_BINS), 225u);
    // Clipping: the codes stop at 1023 with the black level in them, so a clipped G reads
    // 4092 - 4 x 64 at 12 bits.
    f = Frame(scene, 60000);
    f.blackLevel = 64;
    for (double &b : f.blcBlack) b = 4 * 64;
    const auto clipped = Compute(f, r);
    EXPECT_EQ(Isp_Stats_Aac_Sum(clipped->aacG[0]), (4092 - 4 * 64) * cells);
    EXPECT_EQ(peak(clipped->aacHist[1], ISP_STATS_HIST_BINS), 1023u - 64);
    // The luma histogram comes after the ISP gain.
    f = Frame(scene);
    f.ispGain = 2.0;
    const auto gained = Compute(f, r);
    EXPECT_NEAR(peak(gained->aay, ISP_STATS_AAY_BINS), 2.0 * peak(clean->aay, ISP_STATS_AAY_BINS), 1.0);
}

TEST(SimStats, FocusValuesPeakAtTheLensPositionMatchingTheScene)
{
    for (s32 focus : {400, 512, 900}) {
        SCOPED_TRACE(focus);
        sim_scene_t scene;
        scene.focusPosition = focus;
        sim_stats_frame_t f = Frame(scene);
        const sim_stats_regs_t r = Regs(1920, 1080);
        s32 best = -1;
        double bestValue = -1;
        for (s32 lens = 0; lens <= 1023; lens += 16) {
            f.lensPosition = lens;
            auto b = Compute(f, r);
            double total = 0;
            for (u32 i = 0; i < 9; ++i) total += static_cast<double>(b->af[i]);
            EXPECT_EQ(b->af[9], 0u) << "3 x 3 windows fill nine values";
            if (total > bestValue) {
                bestValue = total;
                best = lens;
            }
        }
        EXPECT_LE(std::abs(best - focus), 8);
    }
}

// The lens position (steps of 8) at which the AF values of a window add up to the most.
s32 Af_Peak(sim_stats_frame_t f, const sim_stats_regs_t &r)
{
    s32 best = -1;
    double bestValue = -1;
    for (s32 lens = 0; lens <= 1023; lens += 8) {
        f.lensPosition = lens;
        auto b = Compute(f, r);
        double total = 0;
        for (u32 i = 0; i < ISP_STATS_AF_USED; ++i) total += static_cast<double>(b->af[i]);
        if (total > bestValue) {
            bestValue = total;
            best = lens;
        }
    }
    return best;
}

// Each window samples the image after VIN at its programmed offset and size from the top-left
// corner: on a grey card with a white quarter in its top-left corner, a window over that quarter
// sees only white, one in the bottom-right only grey, whatever their offsets would be centred; an
// AF window over an object nearer than the chart focuses on the object, a centred one on the
// chart. A window that passes the image's edge measures only its part inside the image.
TEST(SimStats, WindowsSampleTheImageAtTheirProgrammedOffsets)
{
    sim_scene_t scene;
    scene.chart = SIM_CHART_FLAT;
    scene.noise = 0;
    scene.focusPosition = 400;
    scene.patchCount = 1;
    scene.patches[0].rect[2] = scene.patches[0].rect[3] = 0.25;
    for (double &v : scene.patches[0].reflectance) v = 0.9;
    scene.patches[0].focusPosition = 700;
    sim_stats_frame_t f = Frame(scene, 4000);
    f.imageW = f.inputW = 1920;
    f.imageH = f.inputH = 1080;
    struct window_case {
        const char *name;
        u32 x, y;
        bool white;
    } const cases[] = {{"top-left quarter", 0, 0, true}, {"inside the quarter", 32, 8, true},
                       {"bottom-right", 1440, 810, false}, {"right of the quarter", 960, 0, false}};
    double rgbWhite[3], rgbGrey[3];
    Sim_Stats_Sample(scene, 0.1, 0.1, scene.luminance * 4000 / scene.k, 1.0, rgbWhite);
    Sim_Stats_Sample(scene, 0.9, 0.9, scene.luminance * 4000 / scene.k, 1.0, rgbGrey);
    for (const window_case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_stats_regs_t r = Regs(1920, 1080);
        r.aepPos = r.aacPos = Pos(c.x, c.y);
        r.aepSize = r.aacSize = Pos(416, 256);
        r.afPos = Pos(c.x, c.y);
        r.afSize = Pos(416, 256);
        std::string fault;
        auto b = std::make_unique<isp_stats_buf_t>();
        Sim_Stats_Compute(f, r, b.get(), &fault);
        EXPECT_EQ(fault, "");
        // Every exposure cell at the one level of its surface.
        const double *want = c.white ? rgbWhite : rgbGrey;
        const u32 code = static_cast<u32>(std::lround((want[0] + 2 * want[1] + want[2]) / 4));
        EXPECT_EQ(b->aep[0][code], Sum(b->aep[0], ISP_STATS_HIST_BINS));
        // Every AAC block's G mean (12-bit, shift 8) is the surface's.
        for (u32 k : {0u, 500u, 1023u}) {
            const u64 cells = Isp_Stats_Aac_Count(b->aacR[k]);
            ASSERT_GT(cells, 0u);
            EXPECT_NEAR(static_cast<double>(Isp_Stats_Aac_Sum(b->aacG[k])) / cells, 4 * want[1], 4.0) << "block " << k;
        }
    }
    // Pre-scaled to the middle half of VIN's window: the AEP window still lies in VIN's window (the
    // white corner), the AAC window in the pre-scaled image (its top-left corner is grey).
    {
        sim_stats_frame_t p = f;
        p.srcX0 = p.srcY0 = 0.25;
        p.srcW = p.srcH = 0.5;
        p.imageW = 960;
        p.imageH = 540;
        sim_stats_regs_t r = Regs(1920, 1080);
        r.aepPos = r.aacPos = Pos(0, 0);
        r.aepSize = r.aacSize = Pos(416, 256);
        auto b = Compute(p, r);
        const u32 white = static_cast<u32>(std::lround((rgbWhite[0] + 2 * rgbWhite[1] + rgbWhite[2]) / 4));
        EXPECT_EQ(b->aep[0][white], Sum(b->aep[0], ISP_STATS_HIST_BINS));
        const u64 cells = Isp_Stats_Aac_Count(b->aacR[0]);
        ASSERT_GT(cells, 0u);
        EXPECT_NEAR(static_cast<double>(Isp_Stats_Aac_Sum(b->aacG[0])) / cells, 4 * rgbGrey[1], 4.0);
    }
    // The focus: the object under the window, the chart under a centred one.
    sim_stats_regs_t r = Regs(1920, 1080);
    r.afPos = Pos(64, 32);
    r.afSize = Pos(320, 192);
    EXPECT_NEAR(Af_Peak(f, r), 700, 8);
    r.afPos = Pos(800, 440);
    EXPECT_NEAR(Af_Peak(f, r), 400, 8);
    // Windows passing the image's edge: their cells past it see nothing, the part inside is
    // measured, and the frame's fault names the window.
    struct edge_case {
        const char *name;
        u32 sim_stats_regs_t::*pos;
        u32 sim_stats_regs_t::*size;
    } const edges[] = {{"AEP", &sim_stats_regs_t::aepPos, &sim_stats_regs_t::aepSize},
                       {"AAC", &sim_stats_regs_t::aacPos, &sim_stats_regs_t::aacSize},
                       {"AF", &sim_stats_regs_t::afPos, &sim_stats_regs_t::afSize}};
    for (const edge_case &e : edges) {
        SCOPED_TRACE(e.name);
        sim_stats_regs_t inside = Regs(1920, 1080), bad = Regs(1920, 1080);
        inside.*e.pos = Pos(1504, 0);
        bad.*e.pos = Pos(1700, 0);
        inside.*e.size = bad.*e.size = Pos(416, 256);
        std::string fault;
        auto b = std::make_unique<isp_stats_buf_t>();
        Sim_Stats_Compute(f, inside, b.get(), &fault);
        EXPECT_EQ(fault, "");
        Sim_Stats_Compute(f, bad, b.get(), &fault);
        EXPECT_EQ(fault, std::string(e.name) + " window (1700,0 416x256) passes the 1920x1080 image: its part past the edge sees nothing");
        if (e.pos == &sim_stats_regs_t::aepPos) {
            // 220 of the 416 columns: about that share of the cells (skip 2 horizontally).
            const double share = static_cast<double>(Sum(b->aep[0], ISP_STATS_HIST_BINS)) / (104 * 128);
            EXPECT_NEAR(share, 220.0 / 416.0, 0.03);
        } else if (e.pos == &sim_stats_regs_t::aacPos) {
            // Blocks of 13 columns: those from column 220 on hold no cells.
            EXPECT_GT(Isp_Stats_Aac_Count(b->aacG[5 * 32 + 10]), 0u);
            EXPECT_EQ(Isp_Stats_Aac_Count(b->aacG[5 * 32 + 20]), 0u);
        } else {
            // Of 3 x 3 sub-blocks of 139 columns, the third lies wholly past column 220.
            EXPECT_GT(b->af[3], 0u);
            EXPECT_GT(b->af[4], 0u);
            EXPECT_EQ(b->af[2], 0u);
            EXPECT_EQ(b->af[8], 0u);
        }
    }
}

// The strongest bin of 1..31 of the exact 64-point DFT of the ADB entries.
u32 Adb_Peak(const isp_stats_buf_t &b)
{
    u32 peak = 0;
    double peakPower = 0;
    for (u32 bin = 1; bin < 32; ++bin) {
        std::complex<double> s = 0;
        for (u32 k = 0; k < 64; ++k) s += std::complex<double>(b.adb[k].re, b.adb[k].im) * std::polar(1.0, -2 * M_PI * bin * k / 64.0);
        if (std::norm(s) > peakPower) {
            peakPower = std::norm(s);
            peak = bin;
        }
    }
    return peak;
}

TEST(SimStats, FlickerLineSitsWhereTheRowTimingOfTheAdbWindowPutsIt)
{
    // Row r of the output rows is read at the start of frame + r x line time; the unprogrammed ADB
    // window is the centred 1024 of 1080 rows, so a bin is 1 / (1024 x line time) wide.
    struct Case {
        const char *name;
        double lineTime;
        u32 activeLines;
        std::vector<u32> peaks;  // where the 100 Hz line may peak as the phase rolls
    };
    const Case cases[] = {
        // imx415 1080p: 1 / (30 x 2250) s a line, 100 Hz at 100 x 1024 / 67500 = 1.52 bins.
        {"imx415 1080p", 1.0 / (30 * 2250), 2138, {1, 2}},
        // dummy 1080p: 1 / (30 x 1125) s a line, 100 Hz at 3.03 bins.
        {"dummy 1080p", 1.0 / (30 * 1125), 1069, {3}},
    };
    for (const Case &c : cases) {
        const double bins = 100.0 * 1024 * c.lineTime;
        EXPECT_NEAR(bins, c.peaks.size() == 1 ? 3.03 : 1.52, 0.01) << c.name;
        for (double sof : {0.0, 0.0021, 0.0043, 0.0067, 0.0089}) {
            sim_scene_t scene;
            scene.chart = SIM_CHART_FLAT;
            scene.flickerHz = 50;
            scene.noise = 0;
            scene.luminance = 3;
            sim_stats_frame_t f = Frame(scene, 2000);
            f.lineTime = c.lineTime;
            f.activeLines = c.activeLines;
            f.outputRows = 1080;
            f.sofTime = 12 + sof;
            auto b = Compute(f, Regs(1920, 1080));
            const u32 peak = Adb_Peak(*b);
            EXPECT_NE(std::find(c.peaks.begin(), c.peaks.end(), peak), c.peaks.end()) << c.name << " sof " << sof << " peak " << peak;
            EXPECT_GT(Sim_Stats_Adb_Amplitude(*b), 0.05) << c.name;
        }
    }
    // A programmed window: 512 rows from row 284 halve the bin count of the line.
    sim_scene_t scene;
    scene.chart = SIM_CHART_FLAT;
    scene.flickerHz = 50;
    scene.noise = 0;
    scene.luminance = 3;
    sim_stats_frame_t f = Frame(scene, 2000);
    f.lineTime = 1.0 / (30 * 1125);
    f.outputRows = 1080;
    sim_stats_regs_t r = Regs(1920, 1080);
    r.adbHeight = (512u << 16) | 283u;
    u32 first = 0, count = 0;
    Sim_Stats_Adb_Rows(r.adbHeight, 1080, &first, &count);
    EXPECT_EQ(first, 284u);
    EXPECT_EQ(count, 512u);
    const u32 peak = Adb_Peak(*Compute(f, r));  // 100 x 512 x 29.6 us = 1.52 bins
    EXPECT_TRUE(peak == 1 || peak == 2) << peak;
    Sim_Stats_Adb_Rows(0, 1080, &first, &count);
    EXPECT_EQ(first, 28u);
    EXPECT_EQ(count, 1024u);
}

TEST(SimStats, ExposureOfWholeFlickerPeriodsShowsNoBands)
{
    for (u32 mains : {50u, 60u}) {
        const double period = 1e6 / (2.0 * mains);
        for (double expUs : {period, 2 * period, 0.45 * period}) {
            sim_scene_t scene;
            scene.chart = SIM_CHART_FLAT;
            scene.noise = 0;
            scene.flickerHz = mains;
            scene.luminance = 100.0 / expUs * 20;
            sim_stats_frame_t f = Frame(scene, expUs);
            f.outputRows = 1080;
            const double amp = Sim_Stats_Adb_Amplitude(*Compute(f, Regs(1920, 1080)));
            if (expUs < period)
                EXPECT_GT(amp, 0.1) << mains << " " << expUs;
            else
                EXPECT_LT(amp, 0.01) << mains << " " << expUs;
        }
    }
}

TEST(SimStats, InterleavedHdrExposureHistogramsFollowLinesTimesGain)
{
    sim_scene_t scene;
    scene.chart = SIM_CHART_FLAT;
    scene.noise = 0;
    scene.reflectance = 0.5;
    sim_stats_frame_t f = Frame(scene, 2000);
    f.exposureCount = 2;
    f.hdrExpUs[1] = 250;  // an eighth of the time at four times the gain: half the long
    f.hdrGain[1] = 4.0;
    f.blackLevel = 16;
    auto mean = [](const u32 *h) {
        double n = 0, s = 0;
        for (u32 k = 0; k < 1024; ++k) {
            n += h[k];
            s += static_cast<double>(h[k]) * k;
        }
        return n > 0 ? s / n : 0.0;
    };
    auto b = Compute(f, Regs(1920, 1080));
    const double l = mean(b->aep[0]) - 16, m = mean(b->aep[1]) - 16;
    EXPECT_GT(l, 60);
    EXPECT_NEAR(m / l, 0.5, 0.02);
    EXPECT_EQ(Sum(b->aep[1], 1024), Sum(b->aep[0], 1024));
    EXPECT_EQ(Sum(b->aep[2], 1024), 0u);
    EXPECT_EQ(Sum(b->aep[3], 1024), 0u);
    f.exposureCount = 3;
    f.hdrExpUs[2] = 500;
    f.hdrGain[2] = 1.0;
    b = Compute(f, Regs(1920, 1080));
    EXPECT_NEAR((mean(b->aep[2]) - 16) / l, 0.25, 0.02);
    EXPECT_EQ(Sum(b->aep[3], 1024), 0u);
}

// The AAC statistics of a line-interleaved HDR frame see the combined signal: per channel the long
// exposure below its clip point, else the middle one scaled by the realised ratio, in the long
// exposure's 12-bit units with the headroom the statistics shift leaves (5: three bits).
TEST(SimStats, InterleavedHdrAacTakesTheLongBelowItsClipElseTheShorterScaledByTheRatio)
{
    sim_scene_t scene;
    scene.chart = SIM_CHART_FLAT;
    scene.noise = 0;
    const u64 cells = (60 / 2) * (32 / 2);
    sim_stats_regs_t r = Regs(1920, 1080);
    r.aacThr = 0xFFFFFu | (5u << 20);
    // Long 20000 us: G 450 codes, 1800 at 12 bits, below the clip: the long as it is, not moved up
    // into the headroom as a linear frame's value is.
    sim_stats_frame_t f = Frame(scene, 20000);
    f.exposureCount = 2;
    f.hdrExpUs[1] = 2500;
    f.hdrGain[1] = 1.0;
    auto b = Compute(f, r);
    EXPECT_EQ(Isp_Stats_Aac_Sum(b->aacG[100]), 1800 * cells);
    f.exposureCount = 1;
    b = Compute(f, r);
    EXPECT_EQ(Isp_Stats_Aac_Sum(b->aacG[100]), (1800 * cells) << 3);
    // Long 80000 us: R and G clip in the long and come from the middle (10000 us: 617 and 900 at
    // 12 bits) times 8; B (788 codes in the long) stays the long's.
    f.exposureCount = 2;
    f.expTimeUs = 80000;
    f.hdrExpUs[1] = 10000;
    b = Compute(f, r);
    EXPECT_EQ(Isp_Stats_Aac_Sum(b->aacG[100]), 7200 * cells);
    EXPECT_EQ(Isp_Stats_Aac_Sum(b->aacR[100]), 4936 * cells);
    EXPECT_NEAR(static_cast<double>(Isp_Stats_Aac_Sum(b->aacB[100])), 3152.0 * cells, 2.0 * cells);
    // The middle's sensor gain counts in the ratio: half the time at twice the gain is the same.
    f.hdrExpUs[1] = 5000;
    f.hdrGain[1] = 2.0;
    EXPECT_EQ(Isp_Stats_Aac_Sum(Compute(f, r)->aacG[100]), 7200 * cells);
    // Without headroom (shift 8) the combined value stops at 12 bits.
    r.aacThr = 0xFFFFFu | (8u << 20);
    EXPECT_EQ(Isp_Stats_Aac_Sum(Compute(f, r)->aacG[100]), 4095 * cells);
}

namespace {

// A small scene for exact counts: a flat card of 0.2 with up to two patches, no noise, and a
// 128 x 64 image whose AEP and AAC windows cover it whole at skip 0 (64 x 32 cells: one grid
// point each).
struct small_scene {
    sim_scene_t scene;
    static constexpr u32 W = 128, H = 64;
    static constexpr double k_scale = 1000;  // luminance x 8000 us / k 8
    small_scene()
    {
        scene.chart = SIM_CHART_FLAT;
        scene.reflectance = 0.2;
        scene.noise = 0;
    }
    void Patch(double x0, double y0, double x1, double y1, double refl)
    {
        sim_scene_patch_t &p = scene.patches[scene.patchCount++];
        const double r[4] = {x0, y0, x1, y1};
        std::copy(r, r + 4, p.rect);
        std::fill(p.reflectance, p.reflectance + 3, refl);
    }
    // The reflectance at a pixel centre (the later patch over the earlier).
    double Refl(double px, double py) const
    {
        double refl = scene.reflectance;
        for (u32 k = 0; k < scene.patchCount; ++k) {
            const double *r = scene.patches[k].rect;
            if (px / W >= r[0] && px / W < r[2] && py / H >= r[1] && py / H < r[3]) refl = scene.patches[k].reflectance[0];
        }
        return refl;
    }
    // The sensor's codes of a reflectance.
    void Codes(double refl, double c[3]) const
    {
        double illum[3];
        Sim_Scene_Illuminant(scene.colorTemperature, illum);
        for (int k = 0; k < 3; ++k) c[k] = std::min(refl * illum[k] * k_scale, 1023.0);
    }
    u32 Aep_Bin(double refl) const
    {
        double c[3];
        Codes(refl, c);
        return static_cast<u32>(std::lround((c[0] + 2 * c[1] + c[2]) / 4));
    }
    // The 8-bit luma after an ISP gain.
    u32 Luma8(double refl, double ispGain) const
    {
        double c[3], v[3];
        Codes(refl, c);
        for (int k = 0; k < 3; ++k) v[k] = std::min(std::round(4 * c[k]), 4095.0);
        const double luma = (0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]) / 4 * ispGain;
        return static_cast<u32>(std::lround(std::clamp(luma, 0.0, 1023.0))) >> 2;
    }
    sim_stats_frame_t Frame() const
    {
        sim_stats_frame_t f = ::Frame(scene, 8000);
        return f;
    }
    sim_stats_regs_t Regs() const
    {
        sim_stats_regs_t r = ::Regs(W, H, 0x00, 0x00);
        r.aepPos = r.aacPos = 0;
        r.aepSize = r.aacSize = Pos(W, H);
        return r;
    }
};

// Packs 32 x 32 weights (row by row) into a weight memory.
void Pack(const std::vector<u32> &weights, u32 words[SIM_STATS_WEIGHT_WORDS])
{
    std::fill(words, words + SIM_STATS_WEIGHT_WORDS, 0u);
    for (u32 b = 0; b < 1024; ++b) words[b / 8] |= (weights[b] & 15u) << (4 * (b % 8));
}

}  // namespace

TEST(SimStats, AepCellsCountByTheirBlockWeightOnlyWhileTheWeightBitIsSet)
{
    small_scene s;
    s.Patch(0, 0, 0.5, 1, 0.6);  // the left half brighter
    const u32 patchBin = s.Aep_Bin(0.6), cardBin = s.Aep_Bin(0.2);
    ASSERT_NE(patchBin, cardBin);
    std::vector<u32> ramp(1024), ones(1024, 1), zeros(1024, 0), other(1024);
    for (u32 b = 0; b < 1024; ++b) {
        ramp[b] = (b / 32 + b % 32) % 16;  // zeros on some diagonals
        other[b] = b % 32 < 8 ? 15 : 2;
    }
    struct Case {
        const char *name;
        bool enable;
        const std::vector<u32> *weights;
        u32 skip;  // AEP skips
    } cases[] = {
        {"bit clear: every cell once, whatever the memory", false, &ramp, 0x00},
        {"weights of one: every cell once", true, &ones, 0x00},
        {"ramp", true, &ramp, 0x00},
        {"ramp with skips", true, &ramp, 0x11},
        {"left columns heavy", true, &other, 0x01},
        {"all zero: nothing counted", true, &zeros, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_stats_regs_t r = s.Regs();
        r.aep1 = c.skip | (4095u << 8) | (c.enable ? 1u << 20 : 0u);
        Pack(*c.weights, r.aepWeights[0]);
        auto b = Compute(s.Frame(), r);
        // Each cell by the block its centre lies in.
        const u32 cx = s.W / 2 / ((c.skip & 15) + 1), cy = s.H / 2 / ((c.skip >> 4) + 1);
        u64 patch = 0, card = 0;
        for (u32 j = 0; j < cy; ++j) {
            for (u32 i = 0; i < cx; ++i) {
                const double px = (i + 0.5) * s.W / cx, py = (j + 0.5) * s.H / cy;
                const u32 col = static_cast<u32>(px * 32 / s.W), row = static_cast<u32>(py * 32 / s.H);
                const u32 w = c.enable ? (*c.weights)[row * 32 + col] : 1;
                (s.Refl(px, py) == 0.6 ? patch : card) += w;
            }
        }
        EXPECT_EQ(b->aep[0][patchBin], patch);
        EXPECT_EQ(b->aep[0][cardBin], card);
        EXPECT_EQ(Sum(b->aep[0], ISP_STATS_HIST_BINS), patch + card);
    }
}

// In an interleaved HDR frame each exposure's histogram takes its own group's bit and its own memory.
TEST(SimStats, EachHdrExposureTakesItsOwnWeightBitAndMemory)
{
    small_scene s;
    sim_stats_frame_t f = s.Frame();
    f.exposureCount = 3;
    f.hdrExpUs[1] = f.hdrExpUs[2] = 1000;
    f.hdrGain[1] = f.hdrGain[2] = 1.0;
    std::vector<u32> mem[3] = {std::vector<u32>(1024, 1), std::vector<u32>(1024, 0), std::vector<u32>(1024, 3)};
    for (u32 b = 0; b < 1024; ++b) mem[1][b] = b % 32 < 16 ? 2 : 0;  // the left half, twice
    struct Case {
        bool on[3];
        u64 total[3];
    } cases[] = {
        {{false, false, false}, {2048, 2048, 2048}},
        {{true, true, true}, {2048, 2 * 1024, 3 * 2048}},
        {{false, true, false}, {2048, 2 * 1024, 2048}},
        {{false, false, true}, {2048, 2048, 3 * 2048}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.on[0] << c.on[1] << c.on[2]);
        sim_stats_regs_t r = s.Regs();
        r.aep1 |= c.on[0] ? 1u << 20 : 0u;
        r.aepWord1[0] = c.on[1] ? 1u << 20 : 0u;
        r.aepWord1[1] = c.on[2] ? 1u << 20 : 0u;
        for (u32 e = 0; e < 3; ++e) Pack(mem[e], r.aepWeights[e]);
        auto b = Compute(f, r);
        for (u32 e = 0; e < 3; ++e) EXPECT_EQ(Sum(b->aep[e], ISP_STATS_HIST_BINS), c.total[e]) << "AEP" << e;
    }
}

namespace {

// Sub-window n as the statistics block programs it: x, w / y, h and the pixel count.
void Sub_Window(sim_stats_regs_t *r, u32 n, u32 x, u32 y, u32 w, u32 h)
{
    const u32 hs = (r->subCtrl & 15) + 1, vs = ((r->subCtrl >> 4) & 15) + 1;
    r->subCtrl |= 1u << (8 + n);
    r->subWin[n][0] = Pos(x, w);
    r->subWin[n][1] = Pos(y, h);
    r->subCount[n] = static_cast<u32>((static_cast<u64>(w) * h / (hs * vs)) >> 4);
}

}  // namespace

TEST(SimStats, EnabledSubWindowsGiveTheLumaHistogramsOfTheirOwnAreas)
{
    small_scene s;
    s.Patch(0, 0, 0.5, 0.5, 0.6);   // top left bright
    s.Patch(0.5, 0.5, 1, 1, 0.05);  // bottom right dark
    struct win {
        u32 n, x, y, w, h;
    };
    struct Case {
        const char *name;
        u32 skip;
        double ispGain;
        std::vector<win> windows;
    } cases[] = {
        {"one window on the bright patch: 256 bins", 0x00, 1.0, {{0, 0, 0, 64, 32}}},
        {"one window across the bright patch and the card", 0x00, 1.0, {{0, 32, 0, 64, 32}}},
        {"one window with skips and twice the gain", 0x11, 2.0, {{2, 16, 8, 96, 48}}},
        {"two windows: two 64-bin histograms", 0x00, 1.0, {{0, 0, 0, 64, 32}, {1, 64, 32, 64, 32}}},
        {"windows 1 and 3 fill the first two slots", 0x00, 1.0, {{1, 64, 32, 64, 32}, {3, 0, 0, 128, 64}}},
        {"four windows", 0x01, 1.0, {{0, 0, 0, 64, 32}, {1, 64, 32, 64, 32}, {2, 0, 32, 64, 32}, {3, 48, 16, 32, 32}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_stats_regs_t r = s.Regs();
        r.subCtrl = c.skip;
        for (const win &w : c.windows) Sub_Window(&r, w.n, w.x, w.y, w.w, w.h);
        sim_stats_frame_t f = s.Frame();
        f.ispGain = c.ispGain;
        std::string fault = "unset";
        auto b = std::make_unique<isp_stats_buf_t>();
        Sim_Stats_Compute(f, r, b.get(), &fault);
        EXPECT_EQ(fault, "");
        // Expected: each cell's luma by the reflectance at its centre, in its window's slot.
        const u32 bins = c.windows.size() == 1 ? 256 : 64;
        std::vector<u32> want(256, 0);
        std::vector<win> order = c.windows;
        std::sort(order.begin(), order.end(), [](const win &a, const win &z) { return a.n < z.n; });
        for (size_t slot = 0; slot < order.size(); ++slot) {
            const win &w = order[slot];
            const u32 cx = w.w / 2 / ((c.skip & 15) + 1), cy = w.h / 2 / ((c.skip >> 4) + 1);
            for (u32 j = 0; j < cy; ++j)
                for (u32 i = 0; i < cx; ++i) {
                    const u32 l8 = s.Luma8(s.Refl(w.x + (i + 0.5) * w.w / cx, w.y + (j + 0.5) * w.h / cy), c.ispGain);
                    want[slot * bins + (bins == 256 ? l8 : l8 >> 2)]++;
                }
        }
        for (u32 k = 0; k < 256; ++k) EXPECT_EQ(b->aay[k], want[k]) << "bin " << k;
    }
    // No window enabled: the frame's histogram, every AAC cell of the image.
    auto b = Compute(s.Frame(), s.Regs());
    EXPECT_EQ(Sum(b->aay, 256), (s.W / 32 / 2) * (s.H / 32 / 2) * 1024u);
}

TEST(SimStats, SubWindowsTheRegistersLeaveUnprogrammedOrInconsistentAreRefused)
{
    small_scene s;
    struct Case {
        const char *name;
        void (*set)(sim_stats_regs_t *r);
        const char *fault;  // "" when measured
    } cases[] = {
        {"consistent", [](sim_stats_regs_t *r) { Sub_Window(r, 0, 0, 0, 64, 32); }, ""},
        {"enabled but never written", [](sim_stats_regs_t *r) { r->subCtrl |= 1u << 9; }, "sub-window 1 enabled with no size"},
        {"no height", [](sim_stats_regs_t *r) { Sub_Window(r, 2, 0, 0, 64, 0); }, "sub-window 2 enabled with no size"},
        {"beyond the right edge", [](sim_stats_regs_t *r) { Sub_Window(r, 0, 100, 0, 64, 32); },
         "sub-window 0 (100,0 64x32) passes the 128x64 image"},
        {"beyond the bottom", [](sim_stats_regs_t *r) { Sub_Window(r, 3, 0, 40, 64, 32); }, "passes the 128x64 image"},
        {"pixel count of another window",
         [](sim_stats_regs_t *r) {
             Sub_Window(r, 0, 0, 0, 64, 32);
             r->subCount[0] = 64;
         },
         "sub-window 0 pixel count 64 disagrees with its 64x32 window (128)"},
        {"one good, one bad: nothing measured",
         [](sim_stats_regs_t *r) {
             Sub_Window(r, 0, 0, 0, 64, 32);
             Sub_Window(r, 1, 0, 0, 0, 32);
         },
         "sub-window 1 enabled with no size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_stats_regs_t r = s.Regs();
        c.set(&r);
        auto b = std::make_unique<isp_stats_buf_t>();
        std::string fault;
        Sim_Stats_Compute(s.Frame(), r, b.get(), &fault);
        if (*c.fault == '\0') {
            EXPECT_EQ(fault, "");
            EXPECT_GT(Sum(b->aay, 256), 0u);
        } else {
            EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
            EXPECT_EQ(Sum(b->aay, 256), 0u) << "a refused area is left zero";
            EXPECT_GT(Sum(b->aep[0], ISP_STATS_HIST_BINS), 0u) << "the other sections are written";
        }
    }
}

TEST(SimStats, NoiseIsSeededPerFrame)
{
    sim_scene_t scene;
    sim_stats_frame_t f = Frame(scene);
    const sim_stats_regs_t r = Regs(1920, 1080);
    auto a = Compute(f, r);
    auto b = Compute(f, r);
    EXPECT_EQ(memcmp(a.get(), b.get(), sizeof *a), 0);
    f.frame++;
    b = Compute(f, r);
    EXPECT_NE(memcmp(a->aacG, b->aacG, sizeof a->aacG), 0);
}

TEST(SimScene, ParseTakesEveryKeyAndRefusesBadValues)
{
    sim_scene_t s;
    std::string error;
    cJSON *ok = cJSON_Parse(R"({"chart":"flat","reflectance":0.5,"colorTemperature":3000,"luminance":2,
                               "focusPosition":100,"flicker":60,"flickerDepth":0.5,"noise":0,"k":4,
                               "windowRadiance":400,"haze":0.25})");
    ASSERT_EQ(Sim_Scene_Parse(ok, &s, &error), 0) << error;
    cJSON_Delete(ok);
    EXPECT_EQ(s.chart, SIM_CHART_FLAT);
    EXPECT_EQ(s.reflectance, 0.5);
    EXPECT_EQ(s.colorTemperature, 3000);
    EXPECT_EQ(s.luminance, 2);
    EXPECT_EQ(s.focusPosition, 100);
    EXPECT_EQ(s.flickerHz, 60u);
    EXPECT_EQ(s.k, 4);
    EXPECT_EQ(s.windowRadiance, 400);
    EXPECT_EQ(s.haze, 0.25);
    cJSON *window = cJSON_Parse(R"({"chart":"window","reflectance":0.2})");
    ASSERT_EQ(Sim_Scene_Parse(window, &s, &error), 0) << error;
    cJSON_Delete(window);
    EXPECT_EQ(s.chart, SIM_CHART_WINDOW);
    for (const char *bad : {R"({"chart":"stripes"})", R"({"flicker":55})", R"({"focusPosition":1024})",
                            R"({"focusPosition":1.5})", R"({"k":0})", R"({"luminance":"bright"})",
                            R"({"colorTemperature":100})", R"({"reflectance":2})", R"({"windowRadiance":0})", R"({"haze":1.5})",
                            R"({"haze":-0.1})", R"([1])"}) {
        SCOPED_TRACE(bad);
        cJSON *j = cJSON_Parse(bad);
        error.clear();
        EXPECT_EQ(Sim_Scene_Parse(j, &s, &error), -EINVAL);
        EXPECT_FALSE(error.empty());
        cJSON_Delete(j);
    }
}

TEST(SimScene, PatchesAreDrawnOverTheChartWithTheirLightAndRefusedWhenMalformed)
{
    sim_scene_t s;
    std::string error;
    cJSON *ok = cJSON_Parse(R"({"chart":"flat","reflectance":[0.6,0.3,0.1],"patches":[
        {"rect":[0.2,0.2,0.6,0.6],"reflectance":[0.18,0.18,0.18]},
        {"rect":[0.4,0.4,0.8,0.8],"skin":"light","luminance":0.25},
        {"rect":[0.0,0.9,0.1,1.0],"skin":"dark","focusPosition":900}]})");
    ASSERT_EQ(Sim_Scene_Parse(ok, &s, &error), 0) << error;
    cJSON_Delete(ok);
    ASSERT_EQ(s.patchCount, 3u);
    // Each surface's focus: the dark patch its own, the others the scene's.
    EXPECT_EQ(Sim_Scene_Focus_At(s, 0.05, 0.95), 900);
    EXPECT_EQ(Sim_Scene_Focus_At(s, 0.3, 0.3), s.focusPosition);
    EXPECT_EQ(Sim_Scene_Focus_At(s, 0.95, 0.05), s.focusPosition);
    double light[3], dark[3];
    Sim_Scene_Skin(true, light);
    Sim_Scene_Skin(false, dark);
    EXPECT_GT(light[0], light[1]);  // skin is red before green before blue
    EXPECT_GT(light[1], light[2]);
    EXPECT_GT(light[1], 2 * dark[1]);
    // Card, grey patch, the later skin patch over the grey one at a quarter of the light, dark skin.
    struct probe {
        double x, y, want[3];
    } const probes[] = {{0.1, 0.1, {0.6, 0.3, 0.1}},
                        {0.3, 0.3, {0.18, 0.18, 0.18}},
                        {0.5, 0.5, {light[0] / 4, light[1] / 4, light[2] / 4}},
                        {0.7, 0.7, {light[0] / 4, light[1] / 4, light[2] / 4}},
                        {0.05, 0.95, {dark[0], dark[1], dark[2]}},
                        {0.59, 0.3, {0.18, 0.18, 0.18}},
                        {0.61, 0.3, {0.6, 0.3, 0.1}}};
    for (const probe &p : probes) {
        double rgb[3];
        Sim_Scene_Reflectance(s, p.x, p.y, rgb);
        for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(rgb[c], p.want[c], 1e-12) << p.x << ", " << p.y << " channel " << c;
    }
    // The patches' rectangles after the chart's 24.
    double r[4];
    ASSERT_TRUE(Sim_Scene_Patch_Rect(s, SIM_SCENE_PATCH_FIRST + 1, r));
    EXPECT_EQ(r[0], 0.4);
    EXPECT_EQ(r[3], 0.8);
    EXPECT_FALSE(Sim_Scene_Patch_Rect(s, SIM_SCENE_PATCH_FIRST + 3, r));
    ASSERT_TRUE(Sim_Scene_Patch_Rect(s, 18, r));
    // Through the test interface too: a bad patch is refused and the scene stays.
    sim_scene_t bad = s;
    bad.patches[0].rect[2] = 0.1;  // x1 below x0
    EXPECT_EQ(Sim_Scene_Test_Set(bad), -EINVAL);
    bad = s;
    bad.patchCount = SIM_SCENE_PATCH_MAX + 1;
    EXPECT_EQ(Sim_Scene_Test_Set(bad), -EINVAL);
    for (const char *text :
         {R"({"patches":{}})", R"({"patches":[{"rect":[0,0,1,1]}]})",
          R"({"patches":[{"rect":[0,0,1,1],"skin":"light","reflectance":[0.1,0.1,0.1]}]})",
          R"({"patches":[{"rect":[0,0,1],"skin":"light"}]})", R"({"patches":[{"rect":[0.5,0,0.4,1],"skin":"light"}]})",
          R"({"patches":[{"rect":[0,0,1.5,1],"skin":"light"}]})", R"({"patches":[{"rect":[0,0,1,1],"skin":"pale"}]})",
          R"({"patches":[{"rect":[0,0,1,1],"reflectance":[0.1,0.1,1.1]}]})",
          R"({"patches":[{"rect":[0,0,1,1],"skin":"dark","luminance":-1}]})",
          R"({"patches":[{"rect":[0,0,1,1],"skin":"dark","luminance":"dim"}]})",
          R"({"patches":[{"rect":[0,0,1,1],"skin":"dark","focusPosition":1024}]})",
          R"({"patches":[{"rect":[0,0,1,1],"skin":"dark","focusPosition":10.5}]})",
          R"({"patches":[1,2,3,4,5,6,7,8,9]})", R"({"reflectance":[0.1,0.2]})", R"({"reflectance":[0.1,0.2,-0.3]})"}) {
        SCOPED_TRACE(text);
        cJSON *j = cJSON_Parse(text);
        error.clear();
        EXPECT_EQ(Sim_Scene_Parse(j, &s, &error), -EINVAL);
        EXPECT_FALSE(error.empty());
        cJSON_Delete(j);
    }
}

TEST(SimScene, HazeVeilsEveryReflectanceTowardsMidGrey)
{
    // The chart's white and black patches and its surround, the flat card and the window's light:
    // haze h sees every r as (1 - h) r + h / 2, so 1 keeps only the veil and 0 changes nothing.
    double white[4], black[4];
    ASSERT_TRUE(Sim_Scene_Patch_Rect(18, white));
    ASSERT_TRUE(Sim_Scene_Patch_Rect(23, black));
    struct at {
        u32 chart;
        double x, y;
    } const points[] = {{SIM_CHART_COLORCHECKER, (white[0] + white[2]) / 2, (white[1] + white[3]) / 2},
                        {SIM_CHART_COLORCHECKER, (black[0] + black[2]) / 2, (black[1] + black[3]) / 2},
                        {SIM_CHART_COLORCHECKER, 0.01, 0.01},
                        {SIM_CHART_FLAT, 0.5, 0.5},
                        {SIM_CHART_WINDOW, 0.5, 0.05}};
    for (double haze : {0.0, 0.3, 0.7, 1.0}) {
        for (const at &p : points) {
            sim_scene_t clear;
            clear.chart = p.chart;
            sim_scene_t fog = clear;
            fog.haze = haze;
            double a[3], b[3];
            Sim_Scene_Reflectance(clear, p.x, p.y, a);
            Sim_Scene_Reflectance(fog, p.x, p.y, b);
            for (u32 c = 0; c < 3; ++c)
                EXPECT_NEAR(b[c], (1 - haze) * a[c] + haze * 0.5, 1e-12)
                    << "haze " << haze << " chart " << p.chart << " at " << p.x << ", " << p.y << " channel " << c;
        }
    }
}

// "chart": "natural" has texture in every row (no row of a 1080-row frame repeats the one above
// it), each third its own: foliage green, fabric of two colours, text of dark ink on light paper.
TEST(SimScene, TheNaturalSceneHasTextureInEveryRow)
{
    sim_scene_t s;
    std::string error;
    cJSON *j = cJSON_Parse(R"({"chart":"natural"})");
    ASSERT_EQ(Sim_Scene_Parse(j, &s, &error), 0) << error;
    cJSON_Delete(j);
    ASSERT_EQ(s.chart, SIM_CHART_NATURAL);
    constexpr u32 w = 1920, h = 1080;
    std::vector<double> prev, cur(w);
    u32 repeats = 0;
    double mean[3][3] = {}, lo[3] = {1, 1, 1}, hi[3] = {};
    for (u32 y = 0; y < h; ++y) {
        for (u32 x = 0; x < w; ++x) {
            double rgb[3];
            Sim_Scene_Reflectance(s, (x + 0.5) / w, (y + 0.5) / h, rgb);
            cur[x] = rgb[1];
            const u32 third = 3 * y / h;
            for (u32 c = 0; c < 3; ++c) mean[third][c] += rgb[c] / (w * h / 3.0);
            lo[third] = std::min(lo[third], rgb[1]);
            hi[third] = std::max(hi[third], rgb[1]);
        }
        repeats += cur == prev ? 1u : 0u;
        prev = cur;
    }
    EXPECT_EQ(repeats, 0u);
    EXPECT_GT(mean[0][1], 1.5 * mean[0][0]);  // foliage: green
    EXPECT_GT(mean[0][1], 1.5 * mean[0][2]);
    EXPECT_GT(mean[2][1], 0.5);               // a page: mostly light, dark ink
    EXPECT_LT(lo[2], 0.1);
    for (u32 t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        EXPECT_GT(hi[t] - lo[t], 0.1);        // texture, not a flat patch
    }
}

TEST(SimScene, TheTimelineStepsTheLuminanceByStreamOnAndFrame)
{
    cJSON *board = cJSON_Parse(R"({"luminance": 2, "timeline": [{"frame": 10, "ev": 1},
                                  {"stream": 2, "frame": 1, "ev": -4}, {"stream": 2, "frame": 150, "ev": -2.5}]})");
    ASSERT_EQ(Sim_Scene_Start(board, "test"), 0);
    cJSON_Delete(board);
    const struct {
        u32 stream, frame;
        double luminance;
    } cases[] = {{1, 1, 2}, {1, 9, 2}, {1, 10, 4}, {1, 500, 4}, {2, 1, 0.125}, {2, 149, 0.125},
                 {2, 150, 2 * std::exp2(-2.5)}, {3, 1, 2 * std::exp2(-2.5)}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(Sim_Scene_At(c.stream, c.frame).luminance, c.luminance) << c.stream << " " << c.frame;
    // Refused: the scene in force stays.
    for (const char *bad : {R"({"timeline": {"frame": 1}})", R"({"timeline": [3]})", R"({"timeline": [{"frame": 0}]})",
                            R"({"timeline": [{"stream": 1.5}]})", R"({"timeline": [{"ev": 31}]})",
                            R"({"timeline": [{"ev": "up"}]})",
                            R"({"timeline": [{"frame": 5}, {"frame": 5}]})",
                            R"({"timeline": [{"stream": 2}, {"stream": 1, "frame": 9}]})"}) {
        SCOPED_TRACE(bad);
        cJSON *j = cJSON_Parse(bad);
        EXPECT_EQ(Sim_Scene_Start(j, "test"), -EINVAL);
        cJSON_Delete(j);
        EXPECT_DOUBLE_EQ(Sim_Scene_At(1, 10).luminance, 4);
    }
    ASSERT_EQ(Sim_Scene_Start(nullptr, "test"), 0);
    EXPECT_DOUBLE_EQ(Sim_Scene_At(2, 150).luminance, sim_scene_t{}.luminance);
}

TEST(SimScene, TimelineStepsMoveTheFocusPosition)
{
    cJSON *board = cJSON_Parse(R"({"focusPosition": 400, "timeline": [{"frame": 30, "focusPosition": 700},
                                  {"frame": 60, "ev": 1}, {"stream": 2, "frame": 1, "focusPosition": 0}]})");
    ASSERT_EQ(Sim_Scene_Start(board, "test"), 0);
    cJSON_Delete(board);
    // A step without the key is at the scene's focus, as a step without "ev" is at its light.
    const struct {
        u32 stream, frame;
        s32 focus;
    } cases[] = {{1, 29, 400}, {1, 30, 700}, {1, 59, 700}, {1, 60, 400}, {2, 1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        const sim_scene_t s = Sim_Scene_At(c.stream, c.frame);
        EXPECT_EQ(s.focusPosition, c.focus);
        // Sharpness at lens 700: 1 / (1 + (d / 60)^2), a scene nearer than the lens's rest (300)
        // counted from the rest.
        const double d = (700.0 - std::max(c.focus, 300)) / 60.0;
        EXPECT_DOUBLE_EQ(Sim_Scene_Sharpness(s, 700), 1.0 / (1.0 + d * d));
    }
    for (const char *bad : {R"({"timeline": [{"focusPosition": 1024}]})", R"({"timeline": [{"focusPosition": -1}]})",
                            R"({"timeline": [{"focusPosition": 10.5}]})", R"({"timeline": [{"focusPosition": "far"}]})"}) {
        SCOPED_TRACE(bad);
        cJSON *j = cJSON_Parse(bad);
        EXPECT_EQ(Sim_Scene_Start(j, "test"), -EINVAL);
        cJSON_Delete(j);
        EXPECT_EQ(Sim_Scene_At(1, 30).focusPosition, 700);
    }
    ASSERT_EQ(Sim_Scene_Start(nullptr, "test"), 0);
}

// A pan moves the chart right by its fraction of the frame width per frame from its step on, wrapping
// round, until a step stops it; block statistics follow the chart across the frame.
TEST(SimScene, PanStepsMoveTheChartAcrossTheFrame)
{
    cJSON *board = cJSON_Parse(R"({"noise": 0, "timeline": [{"frame": 11, "pan": 0.01}, {"frame": 71, "ev": 0},
                                  {"stream": 2, "frame": 3, "pan": -0.25}]})");
    ASSERT_EQ(Sim_Scene_Start(board, "test"), 0);
    cJSON_Delete(board);
    // Frames 11..70 move 0.01 each (60 frames: 0.6); a step without "pan" stops the chart where it
    // is; the next stream-on starts in place, and -0.25 a frame from its frame 3 wraps round.
    const struct {
        u32 stream, frame;
        double offset;
    } cases[] = {{1, 10, 0}, {1, 11, 0.01}, {1, 40, 0.30}, {1, 70, 0.60}, {1, 71, 0.60}, {1, 500, 0.60},
                 {2, 1, 0},  {2, 2, 0},     {2, 3, 0.75},  {2, 4, 0.5},   {2, 6, 0}};
    for (const auto &c : cases)
        EXPECT_NEAR(Sim_Scene_At(c.stream, c.frame).panOffset, c.offset, 1e-9) << c.stream << " " << c.frame;
    // The scene's version moves with the chart (kept samples are taken again) and holds once it stops.
    EXPECT_EQ(Sim_Scene_Version_At(1, 1), Sim_Scene_Version_At(1, 10));
    EXPECT_NE(Sim_Scene_Version_At(1, 11), Sim_Scene_Version_At(1, 10));
    EXPECT_NE(Sim_Scene_Version_At(1, 12), Sim_Scene_Version_At(1, 11));
    EXPECT_EQ(Sim_Scene_Version_At(1, 71), Sim_Scene_Version_At(1, 300));

    // Statistics: at 0.25 (8 of the 32 AAC block columns over the full-width window) block column
    // c + 8 holds what column c held in place, the rows unchanged; the AF values change with it.
    const sim_stats_regs_t r = Regs(1920, 1080);
    sim_stats_frame_t still = Frame(Sim_Scene_At(1, 10)), moved = Frame(Sim_Scene_At(1, 35));
    ASSERT_NEAR(moved.scene.panOffset, 0.25, 1e-9);
    auto a = Compute(still, r), b = Compute(moved, r);
    u32 differ = 0;
    for (u32 row = 0; row < ISP_STATS_AAC_GRID; ++row)
        for (u32 col = 0; col < ISP_STATS_AAC_GRID; ++col) {
            const u32 at = row * ISP_STATS_AAC_GRID + col, to = row * ISP_STATS_AAC_GRID + (col + 8) % ISP_STATS_AAC_GRID;
            EXPECT_NEAR(static_cast<double>(Isp_Stats_Aac_Sum(b->aacG[to])),
                        static_cast<double>(Isp_Stats_Aac_Sum(a->aacG[at])), 0.01 * Isp_Stats_Aac_Sum(a->aacG[at]) + 1)
                << row << " " << col;
            differ += Isp_Stats_Aac_Sum(b->aacG[at]) != Isp_Stats_Aac_Sum(a->aacG[at]) ? 1u : 0u;
        }
    EXPECT_GT(differ, ISP_STATS_AAC_GRID * ISP_STATS_AAC_GRID / 4) << "the picture moved";
    u32 afDiffer = 0;
    for (u32 i = 0; i < 9; ++i) afDiffer += std::fabs(static_cast<double>(b->af[i]) - static_cast<double>(a->af[i])) >
                                                    0.05 * static_cast<double>(a->af[i])
                                                ? 1u
                                                : 0u;
    EXPECT_GE(afDiffer, 3u) << "the AF windows see other parts of the chart";

    for (const char *bad : {R"({"timeline": [{"pan": 0.6}]})", R"({"timeline": [{"pan": -0.51}]})",
                            R"({"timeline": [{"pan": "left"}]})"}) {
        SCOPED_TRACE(bad);
        cJSON *j = cJSON_Parse(bad);
        EXPECT_EQ(Sim_Scene_Start(j, "test"), -EINVAL);
        cJSON_Delete(j);
        EXPECT_NEAR(Sim_Scene_At(1, 40).panOffset, 0.30, 1e-9);
    }
    ASSERT_EQ(Sim_Scene_Start(nullptr, "test"), 0);
}

TEST(SimScene, IlluminantTintsWithTheColourTemperature)
{
    double warm[3], cool[3];
    Sim_Scene_Illuminant(2800, warm);
    Sim_Scene_Illuminant(7500, cool);
    EXPECT_GT(warm[0] / warm[2], 1.0);
    EXPECT_LT(cool[0] / cool[2], 1.0);
    EXPECT_EQ(warm[1], 1.0);
}

// The light off the Planckian locus: a green tint raises the green response against red and blue
// by the tint's factor, a magenta one lowers it; a second light mixes in by its share (none at
// share 0, only it at share 1); a timeline step changes both from its frame, the light's samples
// following. Values out of range and misspelt keys are refused, at the board's level as well.
TEST(SimScene, TheLightCarriesATintAndMixesWithASecondLight)
{
    auto light = [](const char *text) {
        sim_scene_t s;
        std::string error;
        cJSON *j = cJSON_Parse(text);
        EXPECT_EQ(Sim_Scene_Parse(j, &s, &error), 0) << text << ": " << error;
        cJSON_Delete(j);
        std::array<double, 3> rgb{};
        Sim_Scene_Light(s, rgb.data());
        return rgb;
    };
    const auto plain = light(R"({"colorTemperature": 5000})");
    double planck[3];
    Sim_Scene_Illuminant(5000, planck);
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(plain[c], planck[c]);
    const auto green = light(R"({"colorTemperature": 5000, "tint": 0.02})");
    const auto magenta = light(R"({"colorTemperature": 5000, "tint": -0.02})");
    EXPECT_NEAR(green[1] / green[0], 1.16 * plain[1] / plain[0], 1e-9);
    EXPECT_NEAR(magenta[1] / magenta[2], 0.84 * plain[1] / plain[2], 1e-9);
    EXPECT_DOUBLE_EQ(green[0], plain[0]);
    const auto warm = light(R"({"colorTemperature": 3000})");
    const auto none = light(R"({"colorTemperature": 5000, "secondLight": {"colorTemperature": 3000, "share": 0}})");
    const auto all = light(R"({"colorTemperature": 5000, "secondLight": {"colorTemperature": 3000, "share": 1}})");
    const auto half = light(R"({"colorTemperature": 5000, "secondLight": {"colorTemperature": 3000, "tint": 0, "share": 0.5}})");
    for (int c = 0; c < 3; ++c) {
        EXPECT_DOUBLE_EQ(none[c], plain[c]);
        EXPECT_DOUBLE_EQ(all[c], warm[c]);
        EXPECT_NEAR(half[c], (plain[c] + warm[c]) / 2, 1e-12);
    }
    // Mixed lights lie off the line of either: R/B of the half mix is neither light's.
    EXPECT_GT(half[0] / half[2], plain[0] / plain[2]);
    EXPECT_LT(half[0] / half[2], warm[0] / warm[2]);
    // A grey card's samples take the light.
    sim_scene_t card;
    card.chart = SIM_CHART_FLAT;
    card.tint = 0.02;
    double rgb[3];
    Sim_Stats_Sample(card, 0.5, 0.5, 1000, 1.0, rgb);
    EXPECT_NEAR(rgb[1] / rgb[0], green[1] / green[0], 1e-9);
    // The timeline: tint and second light from frame 10; frame 20's step has neither (the scene's).
    cJSON *board = cJSON_Parse(R"({"colorTemperature": 5000, "timeline": [{"frame": 10, "tint": 0.03,
                                  "secondLight": {"colorTemperature": 3000, "share": 0.5}}, {"frame": 20, "ev": 1}]})");
    ASSERT_EQ(Sim_Scene_Start(board, "test"), 0);
    cJSON_Delete(board);
    EXPECT_EQ(Sim_Scene_At(1, 9).tint, 0.0);
    EXPECT_EQ(Sim_Scene_At(1, 9).secondShare, 0.0);
    EXPECT_EQ(Sim_Scene_At(1, 10).tint, 0.03);
    EXPECT_EQ(Sim_Scene_At(1, 10).secondShare, 0.5);
    EXPECT_EQ(Sim_Scene_At(1, 10).secondLight.colorTemperature, 3000.0);
    EXPECT_EQ(Sim_Scene_At(1, 25).tint, 0.0);
    EXPECT_EQ(Sim_Scene_At(1, 25).secondShare, 0.0);
    // Samples kept of the scene are taken again where the light changes.
    EXPECT_NE(Sim_Scene_Version_At(1, 9), Sim_Scene_Version_At(1, 10));
    EXPECT_NE(Sim_Scene_Version_At(1, 10), Sim_Scene_Version_At(1, 25));
    for (const char *bad :
         {R"({"tint": 0.06})", R"({"tint": "green"})", R"({"secondLight": 3000})",
          R"({"secondLight": {"colourTemperature": 3000, "share": 0.5}})", R"({"secondLight": {"colorTemperature": 3000}})",
          R"({"secondLight": {"colorTemperature": 3000, "share": 1.5}})",
          R"({"secondLight": {"colorTemperature": 1000, "share": 0.5}})",
          R"({"secondLight": {"colorTemperature": 3000, "share": 0.5, "tint": -0.2}})",
          R"({"timeline": [{"frame": 2, "tint": 0.5}]})",
          R"({"timeline": [{"frame": 2, "secondLight": {"colorTemperature": 3000, "shares": 0.5}}]})"}) {
        SCOPED_TRACE(bad);
        cJSON *j = cJSON_Parse(bad);
        EXPECT_EQ(Sim_Scene_Start(j, "test"), -EINVAL);
        cJSON_Delete(j);
    }
    // A misspelt key of the scene or of a step refuses the board.
    for (const char *text : {R"({"scene": {"tnt": 0.01}})", R"({"scene": {"timeline": [{"frame": 3, "tnit": 0.01}]}})",
                             R"({"scene": {"secondlight": {"colorTemperature": 3000, "share": 0.5}}})"}) {
        SCOPED_TRACE(text);
        sim_board_t b;
        std::string error;
        EXPECT_EQ(Sim_Board_Parse(text, strlen(text), "<text>", &b, &error), -EINVAL);
        EXPECT_NE(error.find("unknown key"), std::string::npos) << error;
    }
    sim_board_t b;
    std::string error;
    const char *good = R"({"scene": {"tint": 0.01, "secondLight": {"colorTemperature": 3000, "share": 0.2},
                           "patches": [{"rect": [0, 0, 0.5, 0.5], "skin": "light", "focusPosition": 700}],
                           "timeline": [{"frame": 3, "tint": -0.01, "secondLight": {"colorTemperature": 6500, "share": 0}}]}})";
    EXPECT_EQ(Sim_Board_Parse(good, strlen(good), "<text>", &b, &error), 0) << error;
    ASSERT_EQ(Sim_Scene_Start(nullptr, "test"), 0);
}

namespace {

// The port's lens and sensor for the statistics: a fall-off to `vignetting` at the corners, noise
// on or off, and LSC from a mesh that lifts each node by the inverse of that fall-off.
struct lens_case {
    double vignetting;
    bool lsc;
    bool noise;
    double gain = 1.0;
};

sim_impair_t Lens(const lens_case &c)
{
    sim_impair_cfg_t cfg;
    cfg.noise = c.noise;
    cfg.vignetting = c.vignetting;
    cfg.hotPixels = cfg.deadPixels = 0;
    cfg.blur = 0;
    sim_impair_words_t w;
    if (c.lsc) {
        w.lsc[0] = 1024u | 1u << 24;  // strength 1.0, 7 fraction bits
        w.lsc[2] = 255u << 7;
        sim_impair_cfg_t probeCfg = cfg;
        probeCfg.vignetting = 0.6;  // the mesh the calibration measured, whatever the lens now does
        const sim_impair_t probe = Sim_Impair_Stages(probeCfg, sim_impair_words_t{}, 1.0, 0);
        for (std::vector<u8> &m : w.lscMesh) {
            m.resize(SIM_LSC_MESH_ENTRIES);
            for (u32 j = 0; j < SIM_LSC_MESH_SIDE; ++j)
                for (u32 i = 0; i < SIM_LSC_MESH_SIDE; ++i)
                    m[j * SIM_LSC_MESH_SIDE + i] =
                        static_cast<u8>(std::lround(128.0 / Sim_Impair_Vignette_At(probe, i / 31.0, j / 31.0)));
        }
    }
    return Sim_Impair_Stages(cfg, w, c.gain, 0);
}

// Mean 8-bit luma of sub-window 0 placed at (x, y), 64 x 32 pixels (256 bins: one window).
double Sub_Window_Mean(sim_stats_frame_t f, u32 x, u32 y)
{
    sim_stats_regs_t r = Regs(1920, 1080);
    Sub_Window(&r, 0, x, y, 64, 32);
    auto b = std::make_unique<isp_stats_buf_t>();
    std::string fault;
    Sim_Stats_Compute(f, r, b.get(), &fault);
    EXPECT_EQ(fault, "");
    double sum = 0, n = 0;
    for (u32 k = 0; k < ISP_STATS_AAY_BINS; ++k) {
        sum += static_cast<double>(k) * b->aay[k];
        n += b->aay[k];
    }
    return n > 0 ? sum / n : 0.0;
}

}  // namespace

// The raw statistics tap the pipe ahead of LSC: the lens's fall-off darkens their corner zones
// whatever LSC does. The YUV statistics (the sub-windows' luma) tap it after the conversion: LSC
// brings their corner back, or lifts it past the centre when the lens has no fall-off.
TEST(SimStats, CornerZonesSeeTheFallOffAheadOfLscAndTheYuvWindowsAfterIt)
{
    struct Case {
        const char *name;
        lens_case lens;
        double aacLo, aacHi;  // corner AAC block / centre block
        double yuvLo, yuvHi;  // corner sub-window / centre sub-window
    } cases[] = {
        {"no fall-off, LSC bypassed", {1.0, false, false}, 0.99, 1.01, 0.97, 1.03},
        {"fall-off, LSC bypassed", {0.6, false, false}, 0.55, 0.70, 0.55, 0.72},
        {"fall-off, LSC from its mesh", {0.6, true, false}, 0.55, 0.70, 0.94, 1.06},
        {"no fall-off, LSC from a mesh for one", {1.0, true, false}, 0.99, 1.01, 1.35, 1.75},
    };
    sim_scene_t scene;
    scene.chart = SIM_CHART_FLAT;
    scene.noise = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const sim_impair_t imp = Lens(c.lens);
        sim_stats_frame_t f = Frame(scene, 15000);
        f.imageW = f.inputW = 1920;
        f.imageH = f.inputH = 1080;
        f.imp = &imp;
        auto b = Compute(f, Regs(1920, 1080));
        const double centre = Isp_Stats_Aac_Sum(b->aacG[16 * ISP_STATS_AAC_GRID + 16]);
        ASSERT_GT(centre, 0.0);
        const double corner = Isp_Stats_Aac_Sum(b->aacG[0]) / centre;
        EXPECT_GT(corner, c.aacLo);
        EXPECT_LT(corner, c.aacHi);
        // The other corners alike (the fall-off is radial).
        EXPECT_NEAR(Isp_Stats_Aac_Sum(b->aacG[ISP_STATS_AAC_GRID * ISP_STATS_AAC_GRID - 1]) / centre, corner, 0.02);
        const double yuv = Sub_Window_Mean(f, 0, 0) / Sub_Window_Mean(f, 928, 524);
        EXPECT_GT(yuv, c.yuvLo);
        EXPECT_LT(yuv, c.yuvHi);
    }
}

// A flat zone's statistics carry the sensor's noise at the frame's gain, averaged over the zone's
// pixels: the spread of the AAC block means over a flat card, at one level (exposure x gain
// constant), is the model's sigma / sqrt(the block's G sites), rising with the gain.
TEST(SimStats, FlatZonesCarryTheSensorNoiseAveragedOverTheirPixels)
{
    sim_scene_t scene;
    scene.chart = SIM_CHART_FLAT;
    scene.noise = 0;
    const double cells = (60 / 2) * (32 / 2);  // a block of the 1920 x 1024 window
    auto spread = [&](const lens_case &lens, double *level) {
        const sim_impair_t imp = Lens(lens);
        sim_stats_frame_t f = Frame(scene, 16000 / lens.gain);
        f.gain = lens.gain;
        f.imp = &imp;
        auto b = Compute(f, Regs(1920, 1080));
        double sum = 0, sq = 0;
        for (u32 k = 0; k < ISP_STATS_AAC_GRID * ISP_STATS_AAC_GRID; ++k) {
            const double m = Isp_Stats_Aac_Sum(b->aacG[k]) / cells / 4.0;  // 10-bit codes
            sum += m;
            sq += m * m;
        }
        const double n = ISP_STATS_AAC_GRID * ISP_STATS_AAC_GRID;
        *level = sum / n;
        return std::sqrt(std::max(0.0, sq / n - (sum / n) * (sum / n)));
    };
    double level = 0;
    EXPECT_EQ(spread({1.0, false, false, 8.0}, &level), 0.0);  // noise off: every block alike
    double previous = 0;
    for (double gain : {1.0, 4.0, 16.0}) {
        SCOPED_TRACE(gain);
        const double s = spread({1.0, false, true, gain}, &level);
        const double c = gain * 1023.0 / 4000.0;  // the defaults: full well 4000, read 2.5, converter 0.5
        const double expected = std::sqrt((level * c + std::pow(2.5 * c, 2) + 0.25) / (2 * cells));
        EXPECT_NEAR(s, expected, 0.2 * expected);
        EXPECT_GT(s, previous * 1.5);
        previous = s;
    }
}
