// Face AE end to end: lumacam on the default board (imx415) looking at a bright grey card with a
// backlit light-skin face (a quarter of the card's light) in the middle. The faces come in as
// "evt" lines; the board reports each patch's luma per frame in its record. RAW face statistics
// (the face mesh) and YUV ones (the face's sub-window histogram), and the display's snapshot
// before and after.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ae_run.h"
#include "face_run.h"
#include "lumacam_e2e.h"
#include "test_png.h"
#include "test_text.h"

namespace {

const char k_yuvSelect[] = "evt:camid=0,id=40125,dirt=0,data=1\nevt:camid=0,id=4014c,dirt=0,data=1\n";
constexpr double k_rawTarget = 250;  // faceAeRawTarget of the overlay's face row

// The face row the test relies on, whatever the committed tuning holds: RAW statistics, the frame's
// convergence step 6 and a stable range of 6 half-steps (about 9 %), the face targets 250, scale
// 100, no crops, in and out after 3 frames, faces from 1 % of the frame.
void Face_Row(cJSON *ae)
{
    cJSON *tab = cJSON_GetObjectItemCaseSensitive(ae, "faceAecLuxConvTab");
    cJSON *row = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(tab, "tab"), 0);
    const int params[] = {0, 6, 6, 250, 250, 100, 0, 0, 0, 0, 3, 3, 100};
    cJSON_ReplaceItemInObjectCaseSensitive(row, "params", cJSON_CreateIntArray(params, 13));
}

// The text from the first line holding `tag` on (empty without one).
std::string From(const std::string &out, const std::string &tag)
{
    const size_t at = out.find(tag);
    return at == std::string::npos ? std::string() : out.substr(at);
}

// Whether `text` holds `n` AE_STABLE=1 lines in a row after an AE_STABLE=0 line.
bool Settled_After_Move(const std::string &text, u32 n)
{
    const size_t moved = text.find("AE_STABLE=0");
    if (moved == std::string::npos) return false;
    u32 run = 0;
    for (size_t at = text.find("AE_STABLE=", moved); at != std::string::npos; at = text.find("AE_STABLE=", at + 1)) {
        run = text.compare(at, 11, "AE_STABLE=1") == 0 ? run + 1 : 0;
        if (run >= n) return true;
    }
    return false;
}

// Whether `text` holds `n` convergence lines in a row whose target is `target` and whose metered
// luma lies within `tolerance` of it: the metered face luma settled on the face target.
bool Face_Settled(const std::string &text, double target, double tolerance, u32 n)
{
    u32 run = 0;
    for (size_t at = text.find(",TagetFinal:"); at != std::string::npos; at = text.find(",TagetFinal:", at + 1)) {
        double t = 0, cwv = 0;
        const bool near = sscanf(text.c_str() + at, ",TagetFinal:%lf,cwv:%lf", &t, &cwv) == 2 && t == target &&
                          cwv >= target * (1 - tolerance) && cwv <= target * (1 + tolerance);
        run = near ? run + 1 : 0;
        if (run >= n) return true;
    }
    return false;
}

// The frame's own target: the last convergence target before the first face target line (0: none).
double Frame_Target(const std::string &out, const std::string &faceTag)
{
    const size_t face = out.find(faceTag);
    const size_t at = out.rfind(",TagetFinal:", face);
    double t = 0;
    return face != std::string::npos && at != std::string::npos && sscanf(out.c_str() + at, ",TagetFinal:%lf", &t) == 1 ? t : 0;
}

// YUV face statistics: the face scales the frame's target by its own distance from the face
// target, and the frame luma, not the face's, converges on the result. Whether `n` convergence
// lines in a row after the first face target line have a target lifted to at least 1.5 times the
// frame's own and a metered luma within `tolerance` of it.
bool Yuv_Face_Settled(const std::string &out, const std::string &faceTag, double tolerance, u32 n)
{
    const double frame = Frame_Target(out, faceTag);
    if (frame <= 0) return false;
    const std::string text = From(out, faceTag);
    u32 run = 0;
    for (size_t at = text.find(",TagetFinal:"); at != std::string::npos; at = text.find(",TagetFinal:", at + 1)) {
        double t = 0, cwv = 0;
        const bool near = sscanf(text.c_str() + at, ",TagetFinal:%lf,cwv:%lf", &t, &cwv) == 2 && t >= 1.5 * frame &&
                          cwv >= t * (1 - tolerance) && cwv <= t * (1 + tolerance);
        run = near ? run + 1 : 0;
        if (run >= n) return true;
    }
    return false;
}

// The AE's convergence line target (10-bit) by frame.
std::map<u32, double> Targets(const std::string &out)
{
    std::map<u32, double> v;
    for (size_t at = out.find(",TagetFinal:"); at != std::string::npos; at = out.find(",TagetFinal:", at + 1)) {
        const size_t f = out.rfind("FrameN:", at);
        u32 frame;
        double target;
        if (f != std::string::npos && sscanf(out.c_str() + f, "FrameN:%u,TagetFinal:%lf", &frame, &target) == 2)
            v[frame] = target;
    }
    return v;
}

// The AAC weight of block (row, col) in the record's weight memories at exit (-1: none).
int Aac_Weight(const cJSON *journal, u32 row, u32 col)
{
    const cJSON *words = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(journal, "aestatWeights"), "aac");
    const u32 b = row * 32 + col;
    if (cJSON_GetArraySize(words) != 128) return -1;
    const u32 w = static_cast<u32>(cJSON_GetArrayItem(words, static_cast<int>(b / 8))->valuedouble);
    return static_cast<int>((w >> (4 * (b % 8))) & 0xFu);
}

struct face_case {
    const char *name;
    bool drop;  // FACE_NUM 0 once the face exposure has settled
    bool yuv = false;  // YUV face statistics (FACE_STATS_SEL 1, manual parameters so it stays)
};

class AeFaceE2e : public ::testing::TestWithParam<face_case> {};

TEST_P(AeFaceE2e, BacklitFaceIsExposedToTheFaceTarget)
{
    const face_case &c = GetParam();
    const std::string faceTag = ",TargetFinal:";  // the face target step's log line
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = std::chrono::seconds(600)};
    run.boardJson = std::string(R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": )") + k_backlitFaceScene + "}";
    run.files = {{"imx415_nor.tun", Ae_Tuning_Overlay("imx415", "imx415_nor.tun", Face_Row)}};
    ASSERT_FALSE(run.files[0].second.empty());
    run.stages = {
        {"", "log:levelMask=4333333544333,sw3aMask=1,ispMask=1\nset:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n"
             "evt:camid=0,id=40102,dirt=0,data=2\n"},
        // The frame exposure settled first: the patch as the frame target leaves it.
        {"", std::string(c.yuv ? k_yuvSelect : "") + Face_Patch_Events(), 1, {}, [](const std::string &out) { return Settled_After_Move(From(out, "AE_STABLE="), 5) ||
                                                                       Count_Of(out, "AE_STABLE=1") >= 10; }},
        {"", c.drop ? "evt:camid=0,id=40503,dirt=0,data=0\n" : "", 1, {},
         [&](const std::string &out) {
             return c.yuv ? Yuv_Face_Settled(out, faceTag, 0.09, 20) : Face_Settled(From(out, faceTag), k_rawTarget, 0.09, 20);
         }},
    };
    if (c.drop) {
        // The face dropped: the frame target back in the convergence lines, and the loop settled on it.
        run.stages.push_back({"", "", 1, {}, [&](const std::string &out) {
                                  const std::string after = From(From(out, faceTag), "id=40503,dirt=0,data=0");
                                  size_t back = std::string::npos;
                                  for (size_t at = after.find(",TagetFinal:"); at != std::string::npos;
                                       at = after.find(",TagetFinal:", at + 1)) {
                                      double target = 0;
                                      if (sscanf(after.c_str() + at, ",TagetFinal:%lf", &target) == 1 && target != k_rawTarget) {
                                          back = at;
                                          break;
                                      }
                                  }
                                  return back != std::string::npos && Settled_After_Move(after.substr(back), 10);
                              }});
    }
    run.stages.push_back({"", "stop\nexit\n"});
    const run_result r = Run_Lumacam_In_Test(std::string("ae_face_") + c.name, run);
    ASSERT_EQ(r.status, 0) << r.error;
    ASSERT_NE(r.journal, nullptr);
    EXPECT_EQ(Count_Of(r.out, "lumacam-sim:"), Count_Of(r.out, "not acknowledged"))
        << "the board refused something besides the start-up probes";

    // The frame the face was first metered on, and the patch before it.
    const std::string face = From(r.out, faceTag);
    ASSERT_FALSE(face.empty()) << "face AE never replaced the target";
    const size_t f = r.out.rfind("FrameN:", r.out.find(faceTag));
    u32 faceFrame = 0;
    ASSERT_NE(f, std::string::npos);
    ASSERT_EQ(sscanf(r.out.c_str() + f, "FrameN:%u", &faceFrame), 1);
    const auto luma = Patch_Luma(r.journal.get());
    ASSERT_FALSE(luma.empty());
    auto before = luma.lower_bound(faceFrame > 3 ? faceFrame - 3 : 0);
    ASSERT_NE(before, luma.begin());
    --before;
    EXPECT_LT(before->second, 0.5 * k_rawTarget) << "the frame target leaves the backlit face dark (frame "
                                                 << before->first << ")";

    const auto targets = Targets(r.out);
    ASSERT_FALSE(targets.empty());
    if (c.yuv) {
        // The face's histogram lifted the frame's target and the patch with it, and the patch held
        // still (within 10 % of its mean over the last frames); the mesh stays the frame's.
        EXPECT_GE(targets.rbegin()->second, 1.5 * Frame_Target(r.out, faceTag));
        double sum = 0;
        u32 checked = 0;
        for (auto it = luma.rbegin(); it != luma.rend() && checked < 10; ++it, ++checked) sum += it->second;
        const double mean = sum / checked;
        EXPECT_GE(mean, 1.75 * before->second) << "the face patch lifted from " << before->second;
        checked = 0;
        for (auto it = luma.rbegin(); it != luma.rend() && checked < 10; ++it, ++checked)
            EXPECT_NEAR(it->second, mean, 0.1 * mean) << "frame " << it->first;
        EXPECT_GT(Aac_Weight(r.journal.get(), 0, 0), 0);
        EXPECT_GT(Aac_Weight(r.journal.get(), 31, 31), 0);
        printf("yuv face: patch luma %.1f before face AE (frame %u), %.1f settled; target %.1f -> %.1f\n",
               before->second, before->first, mean, Frame_Target(r.out, faceTag), targets.rbegin()->second);
    } else if (!c.drop) {
        // Settled on the face: the face target in force and the patch as the board exposed it
        // within 10 % of it over the last frames.
        EXPECT_EQ(targets.rbegin()->second, k_rawTarget);
        u32 checked = 0;
        for (auto it = luma.rbegin(); it != luma.rend() && checked < 10; ++it, ++checked)
            EXPECT_NEAR(it->second, k_rawTarget, 0.1 * k_rawTarget) << "frame " << it->first;
        // The face mesh in the weight memory: the face's blocks weighed, the corners left out.
        EXPECT_GT(Aac_Weight(r.journal.get(), 16, 16), 0);
        EXPECT_EQ(Aac_Weight(r.journal.get(), 0, 0), 0);
        EXPECT_EQ(Aac_Weight(r.journal.get(), 31, 31), 0);
    } else {
        // The frame target back, the patch dark again and the normal mesh at exit.
        EXPECT_NE(targets.rbegin()->second, k_rawTarget);
        EXPECT_LT(luma.rbegin()->second, 0.5 * k_rawTarget);
        EXPECT_GT(Aac_Weight(r.journal.get(), 0, 0), 0);
        EXPECT_GT(Aac_Weight(r.journal.get(), 31, 31), 0);
    }
}

// The face scene with a reference patch of the card itself in a corner (invisible: it only has
// the record report the card's luma).
const char k_displayScene[] =
    R"({"chart": "flat", "reflectance": 0.6, "patches": [{"rect": [0.35, 0.3, 0.65, 0.7], "skin": "light", "luminance": 0.25},)"
    R"( {"rect": [0.05, 0.05, 0.2, 0.2], "reflectance": [0.6, 0.6, 0.6]}]})";

// The display's snapshot (display/last.png, written when the display closes) of a run that ends
// once the frame exposure has settled, or, with the face, once face AE has.
run_result Display_Run(const char *name, bool face)
{
    const std::string faceTag = ",TargetFinal:";
    lumacam_run run = {.recordKeep = k_recordKeepShort, .timeout = std::chrono::seconds(600)};
    run.boardJson = std::string(R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": )") +
                    k_displayScene + "}";
    run.files = {{"imx415_nor.tun", Ae_Tuning_Overlay("imx415", "imx415_nor.tun", Face_Row)}};
    run.stages = {
        {"", "log:levelMask=4333333544333,sw3aMask=1,ispMask=1\n"
             "display:plane0=y,width=1920,height=1080,ctrl_id=1,crtc_id=2,plane_id=31,format=NV12\n"
             "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12\nstart\n"
             "evt:camid=0,id=40102,dirt=0,data=2\n"},
        {"", face ? Face_Patch_Events() : std::string(), 1, {}, [](const std::string &out) {
             return Settled_After_Move(From(out, "AE_STABLE="), 5) || Count_Of(out, "AE_STABLE=1") >= 10;
         }}};
    if (face)
        run.stages.push_back({"", "", 1, {}, [&](const std::string &out) {
                                  return Face_Settled(From(out, faceTag), k_rawTarget, 0.09, 20);
                              }});
    run.stages.push_back({"", "stop\nexit\n"});
    return Run_Lumacam_In_Test(std::string("ae_face_display_") + name, run);
}

// Mean brightness ((R + G + B) / 3, 0..255) of the picture inside [x0, x1) x [y0, y1) (fractions),
// or, with `outside`, of the picture outside that rectangle grown by a margin.
double Mean_Brightness(const png_rgb &png, const double rect[4], bool outside)
{
    double sum = 0;
    u64 n = 0;
    const double m = 0.05;  // keeps the edges (scaled, filtered) out of both areas
    for (u32 y = 0; y < png.height; ++y) {
        for (u32 x = 0; x < png.width; ++x) {
            const double fx = (x + 0.5) / png.width, fy = (y + 0.5) / png.height;
            const bool in = fx >= rect[0] + m && fx < rect[2] - m && fy >= rect[1] + m && fy < rect[3] - m;
            const bool out = fx < rect[0] - m || fx >= rect[2] + m || fy < rect[1] - m || fy >= rect[3] + m;
            if (!(outside ? out : in)) continue;
            const u8 *p = &png.rgb[(static_cast<size_t>(y) * png.width + x) * 3];
            sum += (p[0] + p[1] + p[2]) / 3.0;
            n++;
        }
    }
    return n == 0 ? -1 : sum / n;
}

// The luma of the last frames of the first stream-on in the record (-1: none).
double Last_Luma(const cJSON *journal, int patch)
{
    const auto luma = Patch_Luma(journal, patch);
    double sum = 0;
    u32 n = 0;
    for (auto it = luma.rbegin(); it != luma.rend() && n < 5; ++it, ++n) sum += it->second;
    return n == 0 ? -1 : sum / n;
}

// What the viewer sees. Before face AE the backlit face is a dark patch on the card; after it the
// face shows as bright as a luma of the face target shows: the display's tone curve taken from the
// before picture (its face and card, with their lumas in the record, fitted by a power law) puts
// the face target at a brightness the face reaches within 15 %. The card, exposed for the face
// at a quarter of its light, goes up to white (not down: exposing for a backlit face brightens
// what lights it from behind).
TEST(AeFaceDisplay, TheFacePatchIsLiftedToItsTargetOnTheDisplay)
{
    const double *patch = k_facePatch;
    const run_result before = Display_Run("before", false);
    ASSERT_EQ(before.status, 0) << before.error;
    ASSERT_NE(before.journal, nullptr);
    const run_result after = Display_Run("after", true);
    ASSERT_EQ(after.status, 0) << after.error;
    ASSERT_NE(after.journal, nullptr);
    const png_rgb a = Read_Png_Rgb(before.root / "display" / "last.png");
    ASSERT_TRUE(a.error.empty()) << a.error;
    const png_rgb b = Read_Png_Rgb(after.root / "display" / "last.png");
    ASSERT_TRUE(b.error.empty()) << b.error;
    const double faceBefore = Mean_Brightness(a, patch, false), cardBefore = Mean_Brightness(a, patch, true);
    const double faceAfter = Mean_Brightness(b, patch, false), cardAfter = Mean_Brightness(b, patch, true);
    const double lumaFace0 = Last_Luma(before.journal.get(), 0), lumaCard0 = Last_Luma(before.journal.get(), 1);
    const double lumaFace1 = Last_Luma(after.journal.get(), 0);
    ASSERT_GT(lumaFace0, 0);
    ASSERT_GT(lumaCard0, 1.5 * lumaFace0);
    ASSERT_GT(faceBefore, 0);
    ASSERT_GT(cardBefore, faceBefore);
    const double g = std::log(cardBefore / faceBefore) / std::log(lumaCard0 / lumaFace0);
    const double shown = faceBefore * std::pow(k_rawTarget / lumaFace0, g);
    printf("display before: %s face %.1f (luma %.1f) card %.1f (luma %.1f)\n"
           "display after:  %s face %.1f (luma %.1f) card %.1f; the face target %.0f shows as %.1f\n",
           (before.root / "display" / "last.png").c_str(), faceBefore, lumaFace0, cardBefore, lumaCard0,
           (after.root / "display" / "last.png").c_str(), faceAfter, lumaFace1, cardAfter, k_rawTarget, shown);
    EXPECT_NEAR(lumaFace1, k_rawTarget, 0.1 * k_rawTarget);
    EXPECT_GT(faceAfter, 2 * faceBefore);
    EXPECT_NEAR(faceAfter, shown, 0.15 * shown);
    EXPECT_GT(cardAfter, cardBefore);
}

INSTANTIATE_TEST_SUITE_P(Runs, AeFaceE2e, ::testing::Values(face_case{"settled", false}, face_case{"dropped", true},
                                                           face_case{"yuv", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
