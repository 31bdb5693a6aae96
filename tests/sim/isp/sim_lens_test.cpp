// The lens's radial distortion: the model, its source map and the remap of a written picture.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "isp/sim_impair.h"
#include "isp/sim_lens.h"

namespace {

constexpr u32 k_w = 640, k_h = 360;

sim_lens_plane_t Plane(std::vector<u8> *buf)
{
    sim_lens_plane_t p;
    p.luma = buf->data();
    p.chroma = buf->data() + k_w * k_h;
    p.width = k_w;
    p.height = k_h;
    p.stride = k_w;
    p.chromaRows = k_h / 2;
    p.dx = 1.0 / k_w;
    p.dy = 1.0 / k_h;
    p.aspect = static_cast<double>(k_w) / k_h;
    return p;
}

// Where a scene point at output coordinates (u, v) (pixel centres at whole numbers) lands in the
// picture, from the model alone.
void Picture_Point(double k1, double k2, double u, double v, double *pu, double *pv)
{
    const double hd = std::hypot(k_w / 2.0, k_h / 2.0);
    const double X = (u + 0.5 - k_w / 2.0) / hd, Y = (v + 0.5 - k_h / 2.0) / hd;
    const double r = std::hypot(X, Y);
    const double f = r == 0 ? 1.0 : Sim_Lens_Picture_Radius(k1, k2, r) / r;
    *pu = X * f * hd + k_w / 2.0 - 0.5;
    *pv = Y * f * hd + k_h / 2.0 - 0.5;
}

// The model and the map the remap uses: the centre stays, the radius rises with the scene's, each
// pixel's source is the scene point the model puts there (to the map's 1/8 pixel), and barrel
// and pincushion move a corner's source opposite ways.
// The source (x, y) of luma pixel (i, j) in the map for p.
void Source_Of(const std::vector<u32> &map, const sim_lens_plane_t &p, u32 i, u32 j, double *sx, double *sy)
{
    const u32 src = map[static_cast<size_t>(j) * p.width + i];
    *sx = src % p.stride;
    *sy = src / p.stride;
}

TEST(SimLens, MapFollowsTheModelAndKeepsTheCentre)
{
    struct row {
        double k1, k2;
        int cornerSign;  // the corner's source against the corner: + further out, - further in
    } rows[] = {{-0.05, 0, +1}, {-0.2, 0.05, +1}, {0.08, 0, -1}, {-0.05, -0.02, +1}};
    std::vector<u8> buf(k_w * k_h * 3 / 2);
    const sim_lens_plane_t p = Plane(&buf);
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "k1 " << r.k1 << " k2 " << r.k2);
        ASSERT_TRUE(Sim_Lens_Valid(r.k1, r.k2));
        const std::vector<u32> map = Sim_Lens_Test_Sources(r.k1, r.k2, p);
        double prev = 0;
        for (double rr = 0.01; rr <= 1.0; rr += 0.01) {
            const double s = Sim_Lens_Scene_Radius(r.k1, r.k2, rr);
            EXPECT_GT(s, prev) << rr;
            EXPECT_NEAR(Sim_Lens_Picture_Radius(r.k1, r.k2, s), rr, 1e-9);
            prev = s;
        }
        // The pixel pair about the centre keeps its place (it is half a pixel off the centre).
        double sx = 0, sy = 0;
        Source_Of(map, p, k_w / 2, k_h / 2, &sx, &sy);
        EXPECT_NEAR(sx, k_w / 2, 0.13);
        EXPECT_NEAR(sy, k_h / 2, 0.13);
        // Points the model puts inside the picture: the map sends them back to their scene point.
        for (const auto &[u, v] : std::vector<std::pair<double, double>>{{100, 60}, {500, 300}, {320, 30}, {40, 180}, {600, 20}}) {
            double pu = 0, pv = 0;
            Picture_Point(r.k1, r.k2, u, v, &pu, &pv);
            const u32 i = static_cast<u32>(std::lround(pu)), j = static_cast<u32>(std::lround(pv));
            ASSERT_LT(i, k_w);
            ASSERT_LT(j, k_h);
            Source_Of(map, p, i, j, &sx, &sy);
            // The source of the pixel nearest the landing point: within that rounding times the
            // local magnification's departure from 1, and the map's own rounding to a whole pixel.
            EXPECT_NEAR(sx, u + (i - pu), 0.7) << u << "," << v;
            EXPECT_NEAR(sy, v + (j - pv), 0.7) << u << "," << v;
        }
        Source_Of(map, p, 20, 20, &sx, &sy);
        EXPECT_EQ(sx < 20 ? 1 : -1, r.cornerSign) << sx;
        EXPECT_EQ(sy < 20 ? 1 : -1, r.cornerSign) << sy;
    }
}

// A straight horizontal edge near the top of the picture: barrel distortion bows it outward (its
// middle further from the centre than its ends, by the model's amount), luma and chroma alike; a
// lens without distortion leaves every byte as it was.
TEST(SimLens, BarrelBowsAStraightEdgeOutwardAndNoDistortionLeavesThePicture)
{
    const u32 edge = 40;  // rows above are dark, from here down bright
    auto make = [&] {
        std::vector<u8> buf(k_w * k_h * 3 / 2);
        for (u32 y = 0; y < k_h; ++y)
            for (u32 x = 0; x < k_w; ++x) buf[y * k_w + x] = y < edge ? 40 : 200;
        for (u32 y = 0; y < k_h / 2; ++y)
            for (u32 x = 0; x < k_w; ++x) buf[k_w * k_h + y * k_w + x] = y < edge / 2 ? 100 : 160;
        return buf;
    };
    // The edge's row (the 50 % crossing) in column x of a plane.
    auto crossing = [](const std::vector<u8> &b, size_t at, u32 stride, u32 rows, u32 x, double lo, double hi) {
        for (u32 y = 1; y < rows; ++y) {
            const double a = b[at + (y - 1) * stride + x], c = b[at + y * stride + x], mid = (lo + hi) / 2;
            if (a < mid && c >= mid) return y - 1 + (mid - a) / (c - a);
        }
        return -1.0;
    };
    {
        std::vector<u8> buf = make();
        const std::vector<u8> before = buf;
        Sim_Lens_Distort(0, 0, 1, Plane(&buf));
        EXPECT_TRUE(buf == before);
    }
    const double k1 = -0.05;
    std::vector<u8> buf = make();
    Sim_Lens_Distort(k1, 0, 1, Plane(&buf));
    const double middle = crossing(buf, 0, k_w, k_h, k_w / 2, 40, 200);
    const double end = (crossing(buf, 0, k_w, k_h, 40, 40, 200) + crossing(buf, 0, k_w, k_h, k_w - 41, 40, 200)) / 2;
    // The model: the scene's edge (39.5 + 0.5, between the rows) seen at the middle and at the ends.
    double pu = 0, pvMid = 0, pvEnd = 0;
    Picture_Point(k1, 0, k_w / 2, edge - 0.5, &pu, &pvMid);
    Picture_Point(k1, 0, 40, edge - 0.5, &pu, &pvEnd);
    EXPECT_GT(end - middle, 2.0) << "middle " << middle << " ends " << end;
    EXPECT_NEAR(end - middle, pvEnd - pvMid, 1.0);
    // Chroma's edge (half the rows) moves with luma's.
    const double cMiddle = crossing(buf, k_w * k_h, k_w, k_h / 2, k_w / 2, 100, 160);
    const double cEnd = crossing(buf, k_w * k_h, k_w, k_h / 2, 20 * 2, 100, 160);
    EXPECT_NEAR((cEnd - cMiddle) * 2, end - middle, 2.0);
    // Every luma sample is the one the map names (a run copied short or long, or past its end,
    // shows here), on a picture whose every byte differs from its neighbours.
    {
        std::vector<u8> noise(k_w * k_h * 3 / 2);
        for (size_t n = 0; n < noise.size(); ++n) noise[n] = static_cast<u8>((n * 2654435761u) >> 13);
        const std::vector<u8> original = noise;
        Sim_Lens_Distort(k1, 0, 2, Plane(&noise));
        const std::vector<u32> map = Sim_Lens_Test_Sources(k1, 0, Plane(&noise));
        size_t wrong = 0;
        for (size_t n = 0; n < map.size(); ++n) wrong += noise[n] != original[map[n]];
        EXPECT_EQ(wrong, 0u);
    }
    // The picture's centre is untouched: a bright row stays bright, a frame later the same bytes.
    EXPECT_EQ(buf[(k_h / 2) * k_w + k_w / 2], 200);
    std::vector<u8> again = make();
    Sim_Lens_Distort(k1, 0, 1, Plane(&again));
    EXPECT_TRUE(again == buf);
}

// The board file's keys: a number in range for each, and a pair that folds the picture refused
// with the port and the key named.
TEST(SimLens, BoardKeysAreRangeCheckedAndAFoldingLensIsRefused)
{
    struct row {
        const char *json;
        const char *needle;  // nullptr: accepted
        double k1, k2;
    } rows[] = {
        {R"({})", nullptr, -0.05, 0},
        {R"({"distortion":0})", nullptr, 0, 0},
        {R"({"distortion":-0.12,"distortionK2":0.02})", nullptr, -0.12, 0.02},
        {R"({"distortion":0.1})", nullptr, 0.1, 0},
        {R"({"distortion":-0.31})", "\"distortion\" must be a number -0.3..0.3", 0, 0},
        {R"({"distortion":"barrel"})", "\"distortion\"", 0, 0},
        {R"({"distortionK2":0.5})", "\"distortionK2\"", 0, 0},
        {R"({"distortion":-0.3,"distortionK2":-0.3})", "fold the picture", 0, 0},
        {R"({"distortionK1":-0.1})", "unknown key \"distortionK1\"", 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.json);
        cJSON *j = cJSON_Parse(r.json);
        ASSERT_NE(j, nullptr);
        sim_impair_cfg_t cfg;
        std::string error;
        const bool ok = Sim_Impair_Parse(j, "ports[1]", &cfg, &error);
        cJSON_Delete(j);
        if (r.needle == nullptr) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(cfg.distortion, r.k1);
            EXPECT_EQ(cfg.distortionK2, r.k2);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(r.needle), std::string::npos) << error;
            EXPECT_NE(error.find("ports[1]"), std::string::npos) << error;
        }
    }
    // The model's own check: a pincushion strong enough to stay rising is fine, one that turns
    // back before the corner is not.
    EXPECT_TRUE(Sim_Lens_Valid(0.3, 0.3));
    EXPECT_FALSE(Sim_Lens_Valid(-0.3, -0.3));
    EXPECT_FALSE(Sim_Lens_Valid(std::nan(""), 0));
}

}  // namespace
