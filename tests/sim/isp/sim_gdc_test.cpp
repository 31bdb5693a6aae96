// The simulated geometry engine: a run resamples its input through the grid the registers and
// LUT banks describe, reports done and error status itself, and refuses what was left
// unprogrammed or inconsistent.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "isp/sim_gdc.h"
#include "isp/sim_isp_test.h"
#include "mem/sim_mem.h"
#include "mem/sim_mem_test.h"
#include "sim_board.h"
#include "sim_test.h"

namespace {

constexpr u32 k_w = 256, k_h = 128, k_sy = k_w * k_h, k_sc = k_sy / 2;
constexpr u32 k_inY = 0x70000000u, k_inC = 0x70100000u, k_outY = 0xE0000000u, k_outC = 0xE0100000u;
constexpr u32 k_ctrl = 0x83d00170u, k_lut = 0x83d282f0u;

// The test's own description of a grid: three zones a side (half the large cells, the small
// ones, the rest). Across: 4 large of 16, 28 small of 8 (288 columns, 16 either side of the
// frame); down: 2 large of 8, 30 small of 4 (136 rows, 4 above and below).
constexpr u32 k_gn[4] = {4, 28, 2, 30};
constexpr u32 k_sl[4] = {4, 3, 3, 2};

double Line(u32 j, u32 large, u32 small, u32 logL, u32 logS)
{
    double p = 0;
    for (u32 i = 0; i < j; ++i) p += (i >= large / 2 && i < large / 2 + small) ? (1u << logS) : (1u << logL);
    return p;
}

// A source-position function in frame pixels, sampled at the knots into a LUT of scale 1 px
// (32768 in Q15) per knot unit.
using warp_t = std::function<void(double x, double y, double *sx, double *sy)>;

struct grid_case {
    const char *name;
    warp_t warp;
};

class SimGdc : public ::testing::Test {
protected:
    void SetUp() override
    {
        Sim_Test_Reset();
        Sim_Isp_Test_Hold_Rcd(false);  // starts the simulation
        m_inY.resize(k_sy);
        m_inC.resize(k_sc);
        for (u32 i = 0; i < k_sy; ++i) m_inY[i] = static_cast<u8>((i * 2654435761u) >> 24);
        for (u32 i = 0; i < k_sc; ++i) m_inC[i] = static_cast<u8>((i * 40503u + 7u) >> 3);
        ASSERT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_ISP, k_inY, m_inY.data(), k_sy), 0);
        ASSERT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_ISP, k_inC, m_inC.data(), k_sc), 0);
        const std::vector<u8> sentinel(k_sy, 0xA5);
        ASSERT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_ISP, k_outY, sentinel.data(), k_sy), 0);
        ASSERT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_ISP, k_outC, sentinel.data(), k_sc), 0);
    }
    void TearDown() override { Sim_Test_Reset(); }
    static void W(u32 addr, u32 v) { ASSERT_EQ(Sim_Isp_Reg_Write(addr, v), 0); }
    static u32 R(u32 addr)
    {
        u32 v = 0;
        EXPECT_EQ(Sim_Isp_Reg_Read(addr, &v), 0);
        return v;
    }
    // Knot (r, c) of the warp: its frame position plus the grid's margin, in whole pixels.
    static u32 Knot(const warp_t &warp, u32 r, u32 c)
    {
        const double gx = Line(c, k_gn[0], k_gn[1], k_sl[0], k_sl[1]), gy = Line(r, k_gn[2], k_gn[3], k_sl[2], k_sl[3]);
        double sx = 0, sy = 0;
        warp(gx - 16.0, gy - 4.0, &sx, &sy);
        const u32 kx = static_cast<u32>(std::lround(std::clamp(sx + 16.0, 0.0, 2047.0)));
        const u32 ky = static_cast<u32>(std::lround(std::clamp(sy + 4.0, 0.0, 2047.0)));
        return (kx << 11) + ky;
    }
    // Everything a run needs, as the firmware programs it; `skip` leaves one step out.
    static void Program(const warp_t &warp, const std::string &skip = "")
    {
        if (skip != "lut")
            for (u32 bank = 0; bank < 4; ++bank) {
                W(k_ctrl, bank << 30);
                const u32 cols = (bank & 1) ? 16 : 17, rows = (bank & 2) ? 16 : 17;
                for (u32 br = 0; br < rows; ++br)
                    for (u32 bc = 0; bc < cols; ++bc)
                        W(k_lut + 4 * (br * cols + bc), Knot(warp, 2 * br + (bank >> 1), 2 * bc + (bank & 1)));
            }
        const u32 grid = k_gn[0] | k_gn[1] << 6 | k_gn[2] << 12 | (skip == "grid" ? 29u : k_gn[3]) << 18;
        W(k_ctrl, grid);
        const u32 scale = skip == "scale" ? 0u : 32768u;
        W(0x83d001b4u, k_sl[0] | k_sl[1] << 4 | scale << 8);
        W(0x83d001b8u, k_sl[2] | k_sl[3] << 4 | 32768u << 8);
        const u32 xform[6] = {0x100000u, 0, skip == "xform" ? 5u : 0u, 0, 0x100000u, 0};
        for (u32 i = 0; i < 6; ++i) W(0x83d001c0u + 4 * i, xform[i]);
        W(0x83d001d8u, (k_w / 2) | (k_w / 2) << 16);
        if (skip != "frame") W(0x83d001dcu, k_h | k_w << 16);
        if (skip != "dma") W(0x83d00270u, 0x80000000u);
        const u32 ch[4][3] = {{skip == "range" ? 0x10000000u : k_inY, k_w, k_sy},
                              {k_inC, k_w, k_sc},
                              {skip == "inplace" ? k_inY : k_outY, skip == "stride" ? k_w + 2 : k_w, k_sy},
                              {skip == "inplace" ? k_inC : k_outC, k_w, k_sc}};
        for (u32 i = 0; i < 4; ++i)
            for (u32 f = 0; f < 3; ++f) W(0x83d00274u + 16 * i + 4 * f, ch[i][f]);
    }
    // Tile tables whose windows are the output tiles themselves (the identity's), one 2 x 2 group
    // (ry, rx) given the size word `narrow` instead.
    static void Tiles(u32 ry = ~0u, u32 rx = ~0u, u32 narrow = 0)
    {
        const u32 tilesX = k_w / 32, tilesY = k_h / 32;
        for (u32 ty = 0; ty < tilesY; ++ty) W(0x83d28af0u + 4 * ty, 0);
        for (u32 tx = 0; tx < tilesX; ++tx) W(0x83d28ef0u + 4 * tx, 0);
        for (u32 ty = 0; ty < tilesY; ++ty)
            for (u32 tx = 0; tx < tilesX; ++tx) W(0x83d002f0u + 960 * ty + 4 * tx, (ty ? 32u : 0u) + ((tx ? 32u : 0u) << 7));
        for (u32 gy = 0; gy < tilesY / 2; ++gy)
            for (u32 gx = 0; gx < tilesX / 2; ++gx)
                W(0x83d202f0u + 480 * gy + 4 * gx, gy == ry && gx == rx ? narrow : 32u + (32u << 7));
    }
    static std::vector<u8> Read(u32 addr, u32 n)
    {
        std::vector<u8> v(n);
        EXPECT_EQ(Sim_Mem_Read(SIM_MEM_SPACE_ISP, addr, v.data(), n), 0);
        return v;
    }
    // The test's bilinear sample of one component (`step` bytes apart) at a frame position.
    static double Sample(const std::vector<u8> &p, u32 w, u32 h, u32 step, u32 k, double x, double y)
    {
        x = std::clamp(x, 0.0, w - 1.0);
        y = std::clamp(y, 0.0, h - 1.0);
        const u32 x0 = static_cast<u32>(x), y0 = static_cast<u32>(y);
        const u32 x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const double fx = x - x0, fy = y - y0;
        auto at = [&](u32 xx, u32 yy) { return static_cast<double>(p[yy * w * step + xx * step + k]); };
        return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
    }
    std::vector<u8> m_inY, m_inC;
};

void Identity(double x, double y, double *sx, double *sy)
{
    *sx = x;
    *sy = y;
}

TEST_F(SimGdc, NeutralGridCopiesItsInputAndReportsDone)
{
    Program(Identity);
    W(0x83d001bcu, 1);
    EXPECT_EQ(R(0x83d0001cu) & 3u, 3u) << "done";
    EXPECT_EQ(R(0x83d0002cu), 0u);
    EXPECT_EQ(Read(k_outY, k_sy), m_inY);
    EXPECT_EQ(Read(k_outC, k_sc), m_inC);
    W(0x83d00018u, 3);
    EXPECT_EQ(R(0x83d0001cu), 0u) << "status clear";
    W(0x83d0001cu, 3);
    EXPECT_EQ(R(0x83d0001cu), 0u) << "the run status is the engine's, not writable";
    const auto runs = Sim_Gdc_Test_Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].refused, "");
    EXPECT_EQ(runs[0].polls, 3u) << "every read of the run status since the start";
    EXPECT_EQ(runs[0].probeX[8], (k_w - 1) << 15) << "the last pixel maps onto itself";
    EXPECT_EQ(runs[0].probeY[4], (k_h / 2) << 15);
}

// A run whose output planes are its input planes reads the input as it was before the run.
TEST_F(SimGdc, InPlaceRunReadsTheInputAsItWas)
{
    Program([](double x, double y, double *sx, double *sy) { *sx = x + 5; *sy = y - 3; }, "inplace");
    W(0x83d001bcu, 1);
    ASSERT_EQ(R(0x83d0002cu), 0u);
    const auto out = Read(k_inY, k_sy);
    // From row 4 on (above it the first knot row lies outside the input and is clamped), every
    // pixel is the input's 5 to the right and 3 up, rows the run had already written included.
    u32 mismatches = 0;
    for (u32 y = 4; y < k_h; ++y)
        for (u32 x = 0; x + 5 < k_w; ++x)
            if (out[y * k_w + x] != m_inY[(y - 3) * k_w + x + 5]) ++mismatches;
    EXPECT_EQ(mismatches, 0u);
}

// Tile misses: none while every source lies in its tile's window; a group whose windows are 16
// wide and high misses the sources of the rest of its four tiles.
TEST_F(SimGdc, TileWindowsThatMissTheirSourcesAreCounted)
{
    Program(Identity);
    Tiles();
    W(0x83d001bcu, 1);
    EXPECT_EQ(Sim_Gdc_Test_Runs().back().tileMisses, 0u);
    Tiles(1, 2, 16u + (16u << 7));
    W(0x83d001bcu, 1);
    // Each of the four tiles keeps the pixels whose source and right and lower neighbours lie
    // within 16 of its start: 16 x 16 of its 32 x 32.
    EXPECT_EQ(Sim_Gdc_Test_Runs().back().tileMisses, 4u * (32 * 32 - 16 * 16));
}

const grid_case k_warps[] = {
    {"ShiftRightAndUp", [](double x, double y, double *sx, double *sy) { *sx = x + 5; *sy = y - 3; }},
    {"HalfZoomOnTheCentre", [](double x, double y, double *sx, double *sy) { *sx = 64 + x / 2; *sy = 32 + y / 2; }},
    {"Barrel", [](double x, double y, double *sx, double *sy) {
         const double dx = x - 128, dy = y - 64, f = 1 + 0.3 * (dx * dx + dy * dy) / (128.0 * 128 + 64 * 64);
         *sx = 128 + dx * f;
         *sy = 64 + dy * f;
     }},
};

void PrintTo(const grid_case &c, std::ostream *os) { *os << c.name; }

class SimGdcWarp : public SimGdc, public ::testing::WithParamInterface<grid_case> {};

// Each output pixel takes its value from where the grid says: at a knot exactly, between knots
// the bilinear blend of the four around it (checked against the test's own blend of the knots).
TEST_P(SimGdcWarp, PixelsMoveAsTheGridSays)
{
    const warp_t warp = GetParam().warp;
    Program(warp);
    W(0x83d001bcu, 1);
    ASSERT_EQ(R(0x83d0002cu), 0u);
    const auto outY = Read(k_outY, k_sy), outC = Read(k_outC, k_sc);
    auto knotPos = [&](u32 r, u32 c, double *x, double *y) {
        const u32 k = Knot(warp, r, c);
        *x = static_cast<double>(k >> 11) - 16.0;
        *y = static_cast<double>(k & 0x7FF) - 4.0;
    };
    auto cellOf = [](double p, u32 large, u32 small, u32 logL, u32 logS, u32 *cell, double *f) {
        u32 j = 0;
        while (j < 31 && Line(j + 1, large, small, logL, logS) <= p) ++j;
        const double a = Line(j, large, small, logL, logS), b = Line(j + 1, large, small, logL, logS);
        *cell = j;
        *f = (p - a) / (b - a);
    };
    u32 mismatches = 0, moved = 0;
    for (u32 y = 0; y < k_h; ++y)
        for (u32 x = 0; x < k_w; ++x) {
            if (y == 0 && x < 16) continue;  // the stamp is carried over
            u32 c = 0, r = 0;
            double fx = 0, fy = 0;
            cellOf(x + 16.0, k_gn[0], k_gn[1], k_sl[0], k_sl[1], &c, &fx);
            cellOf(y + 4.0, k_gn[2], k_gn[3], k_sl[2], k_sl[3], &r, &fy);
            double px[4], py[4];
            knotPos(r, c, &px[0], &py[0]);
            knotPos(r, c + 1, &px[1], &py[1]);
            knotPos(r + 1, c, &px[2], &py[2]);
            knotPos(r + 1, c + 1, &px[3], &py[3]);
            const double sx = (px[0] * (1 - fx) + px[1] * fx) * (1 - fy) + (px[2] * (1 - fx) + px[3] * fx) * fy;
            const double sy = (py[0] * (1 - fx) + py[1] * fx) * (1 - fy) + (py[2] * (1 - fx) + py[3] * fx) * fy;
            const double want = Sample(m_inY, k_w, k_h, 1, 0, sx, sy);
            const double got = outY[y * k_w + x];
            if (std::fabs(got - want) > 1.5) ++mismatches;
            if (got != m_inY[y * k_w + x]) ++moved;
            if ((x & 1) == 0 && (y & 1) == 0) {
                const double wantU = Sample(m_inC, k_w / 2, k_h / 2, 2, 0, sx / 2, sy / 2);
                if (std::fabs(outC[(y / 2) * k_w + x] - wantU) > 1.5) ++mismatches;
            }
        }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(moved, k_sy / 2) << "the warp moved most pixels";
}

INSTANTIATE_TEST_SUITE_P(Warps, SimGdcWarp, ::testing::ValuesIn(k_warps),
                         [](const ::testing::TestParamInfo<grid_case> &i) { return std::string(i.param.name); });

// What the firmware left out or got wrong: the run is refused with a message, error status set,
// done reported, nothing written.
struct refused_case {
    const char *skip;
    const char *why;  // a piece of the refusal text
    u32 errStatus;
};
const refused_case k_refused[] = {
    {"lut", "LUT bank 0", SIM_GDC_ERR_REFUSED},     {"grid", "cells down", SIM_GDC_ERR_REFUSED},
    {"scale", "LUT scale is 0", SIM_GDC_ERR_REFUSED}, {"xform", "unit transform", SIM_GDC_ERR_REFUSED},
    {"frame", "frame size", SIM_GDC_ERR_REFUSED},   {"dma", "DMA enable", SIM_GDC_ERR_REFUSED},
    {"stride", "channel 2 has stride", SIM_GDC_ERR_REFUSED}, {"range", "lies in no buffer", SIM_GDC_ERR_RANGE},
};

void PrintTo(const refused_case &c, std::ostream *os) { *os << c.skip; }

class SimGdcRefused : public SimGdc, public ::testing::WithParamInterface<refused_case> {};

TEST_P(SimGdcRefused, NothingWrittenAndReported)
{
    const refused_case &c = GetParam();
    Program(Identity, c.skip);
    ::testing::internal::CaptureStderr();
    W(0x83d001bcu, 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("lumacam-sim: gdc: run refused"), std::string::npos) << err;
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_EQ(R(0x83d0001cu) & 3u, 3u) << "the run ends";
    EXPECT_EQ(R(0x83d0002cu), c.errStatus);
    EXPECT_EQ(Read(k_outY, k_sy), std::vector<u8>(k_sy, 0xA5));
    EXPECT_EQ(Read(k_outC, k_sc), std::vector<u8>(k_sc, 0xA5));
    const auto runs = Sim_Gdc_Test_Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0].refused.find(c.why), std::string::npos);
    W(0x83d00028u, c.errStatus);
    EXPECT_EQ(R(0x83d0002cu), 0u) << "error clear";
}

INSTANTIATE_TEST_SUITE_P(Unprogrammed, SimGdcRefused, ::testing::ValuesIn(k_refused),
                         [](const ::testing::TestParamInfo<refused_case> &i) { return std::string(i.param.skip); });

TEST_F(SimGdc, LutWindowFilesEachWordIntoTheSelectedBankAndFaultsHold)
{
    Program(Identity);
    for (u32 bank = 0; bank < 4; ++bank) {
        const auto words = Sim_Gdc_Test_Lut_Bank(bank);
        ASSERT_EQ(words.size(), ((bank & 1) ? 16u : 17u) * ((bank & 2) ? 16u : 17u));
        // Bank 3 holds odd rows and columns: its word (1, 2) is knot (3, 5).
        if (bank == 3) {
            EXPECT_EQ(words[16 + 2], Knot(Identity, 3, 5));
        }
        W(k_ctrl, bank << 30);
        EXPECT_EQ(R(k_lut + 4), words[1]) << "reads answer from the selected bank";
    }
    Program(Identity);
    Sim_Gdc_Test_Never_Done(true);
    W(0x83d001bcu, 1);
    EXPECT_EQ(R(0x83d0001cu), 0u);
    Sim_Gdc_Test_Never_Done(false);
    Sim_Gdc_Test_Error_Next(0x40);
    W(0x83d001bcu, 1);
    EXPECT_EQ(R(0x83d0001cu) & 3u, 3u);
    EXPECT_EQ(R(0x83d0002cu), 0x40u);
    EXPECT_EQ(Read(k_outY, k_sy), m_inY) << "the frame is still written";
    W(0x83d001bcu, 1);
    W(0x83d00028u, 0x40);
    EXPECT_EQ(R(0x83d0002cu), 0u) << "one run only";
}

TEST_F(SimGdc, DoneOnlyAtTheAskedPoll)
{
    Program(Identity);
    Sim_Gdc_Test_Done_After(3);
    W(0x83d001bcu, 1);
    EXPECT_EQ(R(0x83d0001cu), 0u);
    EXPECT_EQ(R(0x83d0001cu), 0u);
    EXPECT_EQ(R(0x83d0001cu), 3u) << "the third read sees done";
    W(0x83d00018u, 3);
    EXPECT_EQ(R(0x83d0001cu), 0u) << "cleared, and not done again until the next run";
    EXPECT_EQ(Sim_Gdc_Test_Runs().back().polls, 4u);
    EXPECT_EQ(Read(k_outY, k_sy), m_inY) << "the frame was written at the start";
}

// A board with the engine in copy mode and the raw area patterned: the run copies its planes as
// they are (a warp that would move every pixel changes nothing), and an untouched raw-area range
// reads the address pattern.
class SimGdcBoardOptions : public SimGdc {
protected:
    void SetUp() override
    {
        Sim_Test_Reset();
        std::string json = Sim_Board_Default_Text();
        const size_t at = json.find("\"isp\": {}");
        ASSERT_NE(at, std::string::npos);
        json.replace(at, 9, R"("isp": {"gdcCopy": true, "plPattern": true})");
        ASSERT_EQ(Sim_Test_Set_Board_Json(json.c_str()), 0);
        Sim_Isp_Test_Hold_Rcd(false);
    }
};

TEST_F(SimGdcBoardOptions, CopyModeAndThePatternedRawArea)
{
    // Luma input left as the pattern gives it; chroma input written over it.
    std::vector<u8> chroma(k_sc);
    for (u32 i = 0; i < k_sc; ++i) chroma[i] = static_cast<u8>(i * 7u);
    ASSERT_EQ(Sim_Mem_Write(SIM_MEM_SPACE_ISP, k_inC, chroma.data(), k_sc), 0);
    Program([](double x, double y, double *sx, double *sy) { *sx = x + 9.5; *sy = y * 0.75; });
    Tiles();
    W(0x83d001bcu, 1);
    const sim_gdc_run_t run = Sim_Gdc_Test_Runs().back();
    EXPECT_EQ(run.refused, "");
    const std::vector<u8> outY = Read(k_outY, k_sy);
    u32 bad = 0;
    for (u32 i = 0; i < k_sy; ++i) bad += outY[i] != Sim_Mem_Pl_Pattern(k_inY + i);
    EXPECT_EQ(bad, 0u) << "luma: the raw area's pattern, copied";
    EXPECT_EQ(Read(k_outC, k_sc), chroma);
    EXPECT_EQ(run.probeX[8], (k_w - 1) << 15) << "every pixel its own source";
    EXPECT_EQ(run.probeY[8], (k_h - 1) << 15);
    // The pattern is the address's, little-endian words of addr * 0x9E3779B1.
    EXPECT_EQ(Sim_Mem_Pl_Pattern(0x70000004u), static_cast<u8>(0x70000004u * 0x9E3779B1u));
    EXPECT_EQ(Sim_Mem_Pl_Pattern(0x70000007u), static_cast<u8>((0x70000004u * 0x9E3779B1u) >> 24));
}

TEST(SimGdcBoard, OptionsMustBeTrueOrFalse)
{
    struct option { const char *isp, *message; };
    for (const option &o : {option{R"({"gdcCopy": 1})", "isp.gdcCopy must be true or false"},
                            option{R"({"plPattern": "yes"})", "isp.plPattern must be true or false"}}) {
        Sim_Test_Reset();
        std::string json = Sim_Board_Default_Text();
        json.replace(json.find("\"isp\": {}"), 9, std::string("\"isp\": ") + o.isp);
        ASSERT_EQ(Sim_Test_Set_Board_Json(json.c_str()), 0) << "parsed; the model refuses it at start";
        testing::internal::CaptureStderr();
        Sim_Isp_Test_Hold_Rcd(false);  // starts the simulation, whose model refuses the board
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(o.message), std::string::npos) << err;
        EXPECT_NE(err.find("failed to start"), std::string::npos) << err;
    }
    Sim_Test_Reset();
}

}  // namespace
