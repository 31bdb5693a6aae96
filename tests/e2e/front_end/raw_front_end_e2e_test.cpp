// Raw front-end blocks end to end, lumacam on the default board (an imx415 in normal mode): the
// scene darkens by six stops, the AE raises the gain, and LNC's black level follows the tuning's
// row at the new gain within a few frames; on this Bayer sensor RGB-IR writes only its first
// register in every frame's batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ae_run.h"
#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_text.h"

namespace {

constexpr u32 k_lncReg = 0x83C00DA0u;
constexpr u32 k_rirFirst = 0x83C00BC0u, k_rirLast = 0x83C00C08u;  // the registers RGB-IR's Execute owns
constexpr u32 k_lowBlc = 40, k_highBlc = 400;                      // the rows at gain 1x and 2x
// The darkening: the frames before it run at unity gain, and with the 30 after it the run ends at
// the frame rate line of frame 60.
constexpr u32 k_darkFrame = 25;

// The committed tuning with a black-level table of two rows that differ only in LNC's level (the
// fifth value): 40 at gain 1x, 400 from 2x on; BLC's own levels stay 0.
std::string Lnc_Tuning()
{
    return Tuning_Overlay("imx415", "imx415_nor.tun", [](cJSON *t) {
        cJSON *isp = cJSON_GetObjectItemCaseSensitive(t, "ispParams");
        if (isp == nullptr) return false;
        auto row = [](u32 gain, u32 level) {
            std::string p = R"({"region":)" + std::to_string(gain) + R"(,"params":[0,0,0,0,)" + std::to_string(level);
            for (int i = 5; i < 20; ++i) p += ",0";
            return p + "]}";
        };
        const std::string blc = R"({"blcTuneEnable":1,"blcGainInterpTab":{"validSize":2,"tab":[)" + row(1024, k_lowBlc) +
                                "," + row(2048, k_highBlc) + "]}}";
        return cJSON_ReplaceItemInObjectCaseSensitive(isp, "blc", cJSON_Parse(blc.c_str())) != 0;
    });
}

// The frame number of the newest "ShowFps" line of camera 0, or -1.
long Last_Shown_Frame(const std::string &out)
{
    const std::string tag = "ShowFps: Camera[0], Stream[0], Frame[";
    const size_t at = out.rfind(tag);
    return at == std::string::npos ? -1 : std::stol(out.substr(at + tag.size()));
}

TEST(RawFrontEndE2e, LncFollowsTheGainAndRgbIrWritesOnlyItsFirstRegister)
{
    const std::string tun = Lnc_Tuning();
    ASSERT_FALSE(tun.empty());
    const std::string board = R"({"ports":[{"port":0,"sensor":"imx415"}],"timing":{"delayScale":0},
        "scene":{"chart":"flat","luminance":2,"timeline":[{"stream":1,"frame":)" +
                              std::to_string(k_darkFrame) + R"(,"ev":-6}]},"faults":{},"isp":{"recordEntries":true}})";
    const std::string setup = "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n";
    const run_result r = Run_Lumacam_In_Test(
        "raw_front_end_lnc",
        {.files = {{"imx415_nor.tun", tun}},
         .boardJson = board,
         .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 500),
         .stages = {{"", setup},
                    // Well past the darkening, however many frames a slow build drops on the way:
                    // the AE holds the raised gain from some 5 frames after it, and the frames
                    // that show LNC's second row need 10 frames of it.
                    {"camera 0 started", "stop\nexit\n", 1, {},
                     [](const std::string &out) { return Last_Shown_Frame(out) >= k_darkFrame + 30; }}}});
    ASSERT_EQ(r.error, "") << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    ASSERT_NE(r.journal, nullptr);

    // The sensor's gain per frame; the first frame it ran at twice the gain or more.
    std::map<u32, u32> gain;
    u32 highFrom = 0;
    bool brightAtUnity = false;
    for (const journal_exposure &e : Journal_Exposures(r.journal.get())) {
        if (e.camera != 0 || e.stream != 1) continue;
        gain[e.frame] = e.gain;
        if (e.frame < k_darkFrame && e.gain <= 1100) brightAtUnity = true;
        if (highFrom == 0 && e.frame >= k_darkFrame && e.gain >= 2048) highFrom = e.frame;
    }
    ASSERT_TRUE(brightAtUnity);
    ASSERT_NE(highFrom, 0u) << "the AE never raised the gain to 2x";
    // The gain held at 2x or more over the frames around f (the apply and sensor delays).
    auto heldHigh = [&gain](u32 f) {
        for (u32 k = f >= 8 ? f - 8 : 0; k <= f + 2; ++k)
            if (gain.count(k) == 0 || gain.at(k) < 2048) return false;
        return true;
    };
    const auto batches = Journal_Batches(r.journal.get(), [](u32 reg) {
        return reg == k_lncReg || (reg >= k_rirFirst && reg <= k_rirLast);
    });
    ASSERT_EQ(batches.count(0), 1u);
    u32 low = 0, high = 0, rir = 0;
    for (const journal_batch &b : batches.at(0)) {
        SCOPED_TRACE(b.frame);
        // RGB-IR: register 0x00 alone, every frame.
        for (const auto &[reg, value] : b.words) {
            if (reg != k_lncReg) {
                EXPECT_EQ(reg, k_rirFirst);
            }
        }
        EXPECT_EQ(b.words.count(k_rirFirst), 1u);
        rir += b.words.count(k_rirFirst) != 0 ? 1u : 0u;
        if (b.words.count(k_lncReg) == 0) continue;
        const u32 level = b.words.at(k_lncReg) & 0xFFFu;
        EXPECT_EQ(b.words.at(k_lncReg) >> 12 & 1u, 0u);  // normal mode: not bypassed
        EXPECT_GE(level, k_lowBlc);
        EXPECT_LE(level, k_highBlc);
        // Bright at about unity gain: near the first row; once the gain held at 2x or more
        // around it, the second row's level exactly.
        if (b.frame + 2 < k_darkFrame && level < k_lowBlc + 60) low++;
        if (heldHigh(b.frame)) {
            EXPECT_EQ(level, k_highBlc);
            high++;
        }
    }
    // A slow build's AE may not reach unity gain before the scene darkens, nor hold the gain up for
    // long (frames dropped on the way; seen under ThreadSanitizer on a loaded host): the plain build
    // must show both rows.
    if (k_realTimeBuild) {
        EXPECT_GT(low, 0u);
        EXPECT_GT(high, 0u);
    }
    EXPECT_GT(rir, 0u);
}

}  // namespace
