// HDR end to end: lumacam on the dummy sensor's DOL2 mode before a window 64 times as bright as
// the card. The L/M ratio settles inside the lux row's limits, the long exposure never has fewer
// lines than the middle one, the lines the sensor took realise the ratio the AE logged, and a
// brighter window moves the ratio to a new settled value. With either exposure base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ae_run.h"
#include "test_build.h"
#include "lumacam_e2e.h"
#include "test_text.h"
#include "test_paths.h"

namespace {

const char k_run[] =
    "log:levelMask=4333333544333,sw3aMask=1,ispMask=1\nset:camid=0,hdr=1,fps=15,pWidth=1920,pHeight=1080\nstart\n"
    "evt:camid=0,id=40102,dirt=0,data=2\n";
// The ratio settles over the AE's passes, not over time: the run streams until the split has held
// its L and M lines within 1 % for 45 frames (the 30 the checks read, the sensor's delay of up to 8
// and a margin; the ratio alone may sit at a limit while both lines still move), or at the latest
// until 220 frames went through it (about fifteen seconds at the mode's 15 fps), however slowly a
// sanitizer build on a loaded machine gets there.
constexpr size_t k_splitFrames = 220;
constexpr size_t k_heldFrames = 45;

// Whether the last `n` L and M line counts the split logged each lie within `tol` of each other.
bool Split_Held(const std::string &out, size_t n, double tol)
{
    std::vector<double> l, m;
    for (size_t p = out.find("expL_M("); p != std::string::npos; p = out.find("expL_M(", p + 1)) {
        u32 a = 0, b = 0;
        if (sscanf(out.c_str() + p, "expL_M(%u, %u)", &a, &b) != 2) continue;
        l.push_back(a);
        m.push_back(b);
    }
    if (l.size() < n) return false;
    for (const std::vector<double> *v : {&l, &m}) {
        const auto [lo, hi] = std::minmax_element(v->end() - static_cast<std::ptrdiff_t>(n), v->end());
        if (*hi - *lo > tol * *lo) return false;
    }
    return true;
}

u8 g_base = 1;

// The built-in DOL2 tuning has a one-entry table: the normal tuning's exposure program instead.
void Dol2_Program(cJSON *ae)
{
    json_ptr nor(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/dummy/dummy_nor.tun").c_str()));
    const cJSON *knees = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(nor.get(), "sw3aParams"), "ae"),
        "aecExpKneePoint");
    if (knees != nullptr) cJSON_ReplaceItemInObjectCaseSensitive(ae, "aecExpKneePoint", cJSON_Duplicate(knees, 1));
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(ae, "hdrExpBaseSel"), g_base);
    // The shipped DOL2 tuning fixes its ratio (the picture's tone curve lifts by it); these rows
    // judge the ratio step, so the ratio follows the scene here.
    const cJSON *rows = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(ae, "aecLuxHdrRatioTab"), "tab");
    const cJSON *params = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(rows, 0), "params");
    if (params != nullptr) cJSON_SetNumberValue(cJSON_GetArrayItem(params, 0), 0);
}

struct hdr_run {
    run_result r;
    std::map<u32, double> journalRatio;  // frame -> L lines / M lines
    std::map<u32, double> logged;        // AE frame -> the L/M lines ratio the split logged
    u32 shorterLong = 0;                 // frames with fewer L lines than M lines
};

hdr_run Run_Dol2(u8 base, double windowRadiance)
{
    g_base = base;
    lumacam_run run = {.recordKeep = k_recordKeepShort};
    run.stages = {{"", k_run},
                  Stop_Once([](const std::string &out) {
                      return Count_Of(out, "expL_M(") >= k_splitFrames || Split_Held(out, k_heldFrames, 0.01);
                  })};
    run.files = {{"dummy_dol2.tun", Ae_Tuning_Overlay("dummy", "dummy_dol2.tun", Dol2_Program)}};
    std::string board = Read_File(Board_File("dummy-hdr.json"));
    const std::string key = "\"windowRadiance\": 11.52";
    const size_t at = board.find(key);
    if (at != std::string::npos) board.replace(at, key.size(), "\"windowRadiance\": " + std::to_string(windowRadiance));
    run.boardJson = board;
    run.timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300);
    hdr_run h;
    h.r = Run_Lumacam_In_Test("ae_hdr", run);
    if (h.r.journal == nullptr) return h;
    for (const journal_exposure &e : Journal_Exposures(h.r.journal.get())) {
        if (e.camera != 0 || e.stream != 1 || e.linesM == 0) continue;
        if (e.lines < e.linesM) h.shorterLong++;
        h.journalRatio[e.frame] = static_cast<double>(e.lines) / e.linesM;
    }
    for (size_t p = h.r.out.find("expL_M("); p != std::string::npos; p = h.r.out.find("expL_M(", p + 1)) {
        const size_t f = h.r.out.rfind("FrameN:", p);
        u32 frame = 0, l = 0, m = 0;
        if (f != std::string::npos && sscanf(h.r.out.c_str() + f, "FrameN:%u", &frame) == 1 &&
            sscanf(h.r.out.c_str() + p, "expL_M(%u, %u)", &l, &m) == 2 && m != 0)
            h.logged[frame] = static_cast<double>(l) / m;
    }
    return h;
}

// The last `n` journal ratios: their mean, and whether all lie within `tol` of it.
double Settled(const hdr_run &h, u32 n, double tol, bool *steady)
{
    std::vector<double> v;
    for (auto it = h.journalRatio.rbegin(); it != h.journalRatio.rend() && v.size() < n; ++it) v.push_back(it->second);
    double mean = 0;
    for (double x : v) mean += x;
    mean = v.empty() ? 0 : mean / v.size();
    *steady = v.size() == n;
    for (double x : v) *steady = *steady && std::fabs(x - mean) <= tol * mean;
    return mean;
}

class AeHdrDol2 : public ::testing::TestWithParam<u8> {};

TEST_P(AeHdrDol2, RatioSettlesInsideItsLimitsAndFollowsABrighterWindow)
{
    // The lux row of the committed DOL2 tuning: L/M from 4 to 16.
    const double lo = 4, hi = 16;
    double means[2] = {};
    const double radiance[2] = {11.52, 4 * 11.52};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(radiance[i]);
        const hdr_run h = Run_Dol2(GetParam(), radiance[i]);
        EXPECT_EQ(h.r.status, 0);
        ASSERT_NE(h.r.journal, nullptr);
        ASSERT_NE(h.r.out.find("Parse json dummy_dol2.tun success!"), std::string::npos);
        EXPECT_EQ(h.shorterLong, 0u);
        bool steady = false;
        means[i] = Settled(h, 30, 0.03, &steady);
        // Held within 3 % over 30 frames where frames come at their rate; a sanitizer build on a
        // loaded machine drops frames and the ratio moves with them.
        if (k_realTimeBuild) {
            EXPECT_TRUE(steady) << "mean " << means[i];
        }
        EXPECT_GE(means[i], lo * 0.99);
        EXPECT_LE(means[i], hi * 1.01);
        // Shared sensor gains: the lines each frame took realise the ratio the AE logged for the
        // frame that submitted them, a few frames earlier (the node's and the sensor's delays).
        ASSERT_GE(h.logged.size(), 30u);
        u32 checked = 0;
        for (auto it = h.journalRatio.rbegin(); it != h.journalRatio.rend() && checked < 30; ++it, ++checked) {
            bool found = false;
            for (u32 d = 1; d <= 8 && !found; ++d) {
                const auto l = h.logged.find(it->first - d);
                found = l != h.logged.end() && std::fabs(l->second - it->second) <= 0.01 * l->second;
            }
            EXPECT_TRUE(found) << "frame " << it->first << " ratio " << it->second;
        }
    }
    EXPECT_GT(std::fabs(means[1] - means[0]), 0.05 * means[0]) << means[0] << " -> " << means[1];
}

INSTANTIATE_TEST_SUITE_P(Bases, AeHdrDol2, ::testing::Values(u8{1}, u8{0}),
                         [](const auto &info) { return info.param == 1 ? std::string("long_base") : std::string("short_base"); });

}  // namespace
