// The YUV noise-reduction, sharpening and special-effect blocks end to end: lumacam on the default
// board with every buffer's entries in the record and a tuning set with the special effects on and
// fifteen distinct chroma radial rows. Every per-frame batch carries each block's register run
// once; the events' immediate writes reach the board in the order they were sent (YNR's weight row
// 100, LSH's weight row 100, CNR's radial row limited to the last stored row); YNR in manual mode
// keeps its event's words in later batches while LSH's go back to its tuned row.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_text.h"
#include "test_paths.h"

namespace {

constexpr u32 k_ynrBase = 0x83C01A90u, k_ynrWeights = 0x83C01ABCu;
constexpr u32 k_cnrBase = 0x83C019F0u, k_cnrRadial = 0x83C019FCu;
constexpr u32 k_ytnrBase = 0x83C01870u;
constexpr u32 k_lshBase = 0x83C018F0u, k_lshWeights = 0x83C01958u;
constexpr u32 k_sdeBases[4] = {0x83C020A8u, 0x83C020E8u, 0x83C02108u, 0x83C02128u};
constexpr u32 k_radialRows = 15, k_lshTunedRow = 20;

struct block_run {
    const char *name;
    u32 base, words;
};
constexpr block_run k_runs[] = {
    {"YNR", k_ynrBase, 16},         {"CNR", k_cnrBase, 38},         {"YTNR", k_ytnrBase, 28},
    {"LSH", k_lshBase, 45},         {"SDE 0", k_sdeBases[0], 8},    {"SDE 1", k_sdeBases[1], 8},
    {"SDE 2", k_sdeBases[2], 8},    {"SDE 3", k_sdeBases[3], 8},
};

// Radial entry j of row r in the overlay: every row differs, every entry fits 12 bits.
u32 Radial_Entry(u32 r, u32 j) { return 64 * r + j; }

// LSH's weight words for a row of its Gaussian table: floor(63 exp(-i^2 / (2 (0.3 r)^2)) + 0.5),
// entry 4k + j in byte j of word k.
std::vector<u32> Lsh_Row_Words(u32 r)
{
    std::vector<u32> w(8, 0);
    for (u32 i = 0; i < 32; ++i) {
        const double s = 0.3 * r;
        const u32 v = static_cast<u32>(std::floor(63.0 * std::exp(-static_cast<double>(i * i) / (2 * s * s)) + 0.5));
        w[i / 4] |= v << (8 * (i % 4));
    }
    return w;
}

// The committed tuning set with SDE's switch on, fifteen radial rows and LSH's weight row fixed.
std::string Overlay()
{
    const std::string path = std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415_nor.tun";
    json_ptr t(cJSON_Parse(Read_File(path).c_str()));
    EXPECT_NE(t, nullptr) << path;
    if (t == nullptr) return {};
    cJSON *isp = cJSON_GetObjectItemCaseSensitive(t.get(), "ispParams");
    cJSON *sde = cJSON_GetObjectItemCaseSensitive(isp, "sde");
    cJSON *cnr = cJSON_GetObjectItemCaseSensitive(isp, "cnr");
    cJSON *lsh = cJSON_GetObjectItemCaseSensitive(isp, "lsh");
    EXPECT_TRUE(sde != nullptr && cnr != nullptr && lsh != nullptr);
    if (sde == nullptr || cnr == nullptr || lsh == nullptr) return {};
    cJSON_ReplaceItemInObjectCaseSensitive(sde, "sdeTuneEnable", cJSON_CreateNumber(1));
    cJSON *radial = cJSON_CreateObject();
    cJSON_AddNumberToObject(radial, "validSize", k_radialRows);
    cJSON *rows = cJSON_AddArrayToObject(radial, "tab");
    for (u32 r = 0; r < k_radialRows; ++r) {
        cJSON *row = cJSON_CreateObject();
        cJSON_AddNumberToObject(row, "region", 1024.0 * (r + 1));
        cJSON *params = cJSON_AddArrayToObject(row, "params");
        for (u32 j = 0; j < 33; ++j) cJSON_AddItemToArray(params, cJSON_CreateNumber(Radial_Entry(r, j)));
        cJSON_AddItemToArray(rows, row);
    }
    cJSON_ReplaceItemInObjectCaseSensitive(cnr, "cnrRadialLutTab", radial);
    // lshNlmTable is the last of LSH's 43 interpolated parameters.
    const cJSON *row = nullptr;
    cJSON_ArrayForEach(row, cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(lsh, "lshInterpTab"), "tab"))
    {
        cJSON *params = cJSON_GetObjectItemCaseSensitive(row, "params");
        EXPECT_EQ(cJSON_GetArraySize(params), 43);
        cJSON_ReplaceItemInArray(params, 42, cJSON_CreateNumber(k_lshTunedRow));
    }
    char *text = cJSON_Print(t.get());
    std::string out = text;
    cJSON_free(text);
    return out;
}

struct apply_rec {
    u32 type, frame;
    std::vector<std::pair<u32, u32>> entries;  // register, value
};

std::vector<apply_rec> Applies(const cJSON *journal)
{
    std::vector<apply_rec> out;
    const cJSON *a = nullptr;
    cJSON_ArrayForEach(a, cJSON_GetObjectItemCaseSensitive(journal, "applies"))
    {
        apply_rec r{static_cast<u32>(cJSON_GetObjectItemCaseSensitive(a, "type")->valuedouble),
                    static_cast<u32>(cJSON_GetObjectItemCaseSensitive(a, "applyFrame")->valuedouble),
                    {}};
        const cJSON *e = nullptr;
        cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(a, "entries"))
        {
            r.entries.emplace_back(static_cast<u32>(cJSON_GetArrayItem(e, 0)->valuedouble),
                                   static_cast<u32>(cJSON_GetArrayItem(e, 1)->valuedouble));
        }
        out.push_back(std::move(r));
    }
    return out;
}

bool Holds(const apply_rec &a, u32 reg)
{
    for (const auto &[r, v] : a.entries)
        if (r == reg) return true;
    return false;
}

// The words of `n` registers from `base` as the buffer carries them (0 for a register it lacks).
std::vector<u32> Words(const apply_rec &a, u32 base, u32 n)
{
    std::vector<u32> out(n, 0);
    for (const auto &[r, v] : a.entries)
        if (r >= base && r < base + 4 * n && (r - base) % 4 == 0) out[(r - base) / 4] = v;
    return out;
}

bool In_Range(u32 reg, u32 base, u32 n) { return reg >= base && reg < base + 4 * n; }

TEST(YuvBlocksE2e, BatchesCarryEveryRunAndTheEventsWritesArriveInOrder)
{
    const std::string tun = Overlay();
    ASSERT_FALSE(tun.empty());
    // The board keeps every buffer's entries, and enough of them for a slow run.
    const std::string board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}],"timing":{"delayScale":0},
                                  "scene":{},"faults":{},"isp":{"recordEntries":true},"record":{"keep":200000}})";
    const std::string events = "evt:camid=0,id=214,dirt=0,data=1\n"
                               "evt:camid=0,id=33b13,dirt=0,data=100\n"
                               "evt:camid=0,id=31f49,dirt=0,data=100\n"
                               "evt:camid=0,id=30b25,dirt=0,data=103\n"
                               "evt:camid=0,id=33211,dirt=0,data=5\n";
    // The events once the camera runs; the last one's warning says all five were served. The frame
    // rate lines come a second apart: two after it leave batches computed and applied after the
    // events however slowly the frames run.
    const std::vector<command_stage> stages = {
        {"", "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,vFmt=NV12\nstart\n"},
        {", Sensor Node Done!", events},
        {"scene mode (5) is not supported yet", ""},
        {"ShowFps", "stop\nexit\n", 2},
    };
    const run_result r = Run_Lumacam_In_Test(
        "yuv_blocks", {.files = {{"imx415_nor.tun", tun}}, .boardJson = board,
                       .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300), .stages = stages});
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    ASSERT_NE(r.journal, nullptr);
    EXPECT_EQ(r.out.find("No available json imx415_nor.tun"), std::string::npos);
    EXPECT_EQ(r.out.find("execute failed !"), std::string::npos);
    EXPECT_EQ(Count_Of(r.out, "The para (103) is limited to [0, 14]."), 1u);
    EXPECT_EQ(Count_Of(r.out, "scene mode (5) is not supported yet"), 1u);
    const cJSON *dropped = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "record"), "dropped");
    ASSERT_EQ(cJSON_GetObjectItemCaseSensitive(dropped, "applies"), nullptr) << "the record let buffers go";
    const std::vector<apply_rec> applies = Applies(r.journal.get());

    // Every per-frame batch that carries any of the blocks carries each run once, whole and in
    // address order.
    std::vector<const apply_rec *> batches;
    for (const apply_rec &a : applies) {
        if (a.type != 5 || a.entries.size() < 2) continue;
        bool any = false;
        for (const block_run &b : k_runs) any = any || Holds(a, b.base);
        if (any) batches.push_back(&a);
    }
    ASSERT_GE(batches.size(), 10u);
    for (const apply_rec *a : batches) {
        SCOPED_TRACE("batch of frame " + std::to_string(a->frame));
        for (const block_run &b : k_runs) {
            SCOPED_TRACE(b.name);
            u32 starts = 0, inRun = 0;
            for (size_t i = 0; i < a->entries.size(); ++i) {
                inRun += In_Range(a->entries[i].first, b.base, b.words);
                if (a->entries[i].first != b.base) continue;
                ++starts;
                ASSERT_LE(i + b.words, a->entries.size());
                for (u32 k = 0; k < b.words; ++k) EXPECT_EQ(a->entries[i + k].first, b.base + 4 * k) << k;
            }
            EXPECT_EQ(starts, 1u);
            EXPECT_EQ(inRun, b.words);
        }
    }

    // The immediate writes to the three weight and radial ranges: exactly the events', in order.
    std::vector<std::pair<u32, u32>> expected;
    for (u32 k = 0; k < 4; ++k) expected.emplace_back(k_ynrWeights + 4 * k, 0x40404040u);
    for (u32 k = 0; k < 8; ++k) expected.emplace_back(k_lshWeights + 4 * k, 0x3F3F3F3Fu);
    for (u32 k = 0; k < 16; ++k)
        expected.emplace_back(k_cnrRadial + 4 * k, Radial_Entry(14, 2 * k) | Radial_Entry(14, 2 * k + 1) << 16);
    expected.emplace_back(k_cnrRadial + 64, Radial_Entry(14, 32));
    std::vector<std::pair<u32, u32>> immediate;
    for (const apply_rec &a : applies) {
        if (a.type != 5 || a.entries.size() != 1) continue;
        const u32 reg = a.entries[0].first;
        if (In_Range(reg, k_ynrWeights, 4) || In_Range(reg, k_lshWeights, 8) || In_Range(reg, k_cnrRadial, 17))
            immediate.push_back(a.entries[0]);
    }
    ASSERT_EQ(immediate.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(immediate[i].first, expected[i].first) << i;
        // The last radial word keeps its upper bits from the image.
        const u32 mask = i + 1 == expected.size() ? 0xFFFu : 0xFFFFFFFFu;
        EXPECT_EQ(immediate[i].second & mask, expected[i].second) << std::hex << immediate[i].first;
    }

    // YNR in manual mode: once a batch carries the event's row it stays in every later batch. LSH
    // follows its tuning in every batch, and the run's last batch has both.
    const std::vector<u32> lshTuned = Lsh_Row_Words(k_lshTunedRow);
    const std::vector<u32> ynrEvent(4, 0x40404040u);
    bool switched = false;
    for (const apply_rec *a : batches) {
        SCOPED_TRACE("batch of frame " + std::to_string(a->frame));
        const bool now = Words(*a, k_ynrWeights, 4) == ynrEvent;
        EXPECT_TRUE(now || !switched) << "YNR's words went back";
        switched = switched || now;
        EXPECT_EQ(Words(*a, k_lshWeights, 8), lshTuned);
    }
    EXPECT_TRUE(switched);
    EXPECT_EQ(Words(*batches.back(), k_ynrWeights, 4), ynrEvent);
}

// The special effects off (the committed tuning's switch is 0): every frame the board latches
// carries the block's neutral words in all four instances (saturation, brightness and the Y, U, V
// contrasts 1024, hue 0, no negative, Y clip 0 to 1023), not what a fresh board reads back (0). A
// brightness event of 1100000 (SDE_LIGHTEN's formula past 32 bits) reaches the later frames as the
// wide product kept to 16 bits, 33792; the other words stay neutral.
TEST(YuvBlocksE2e, SpecialEffectsOffLatchTheNeutralWordsEveryFrame)
{
    const std::string board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}],"timing":{"delayScale":0},
                                  "scene":{},"faults":{},"isp":{"recordStats":true}})";
    const std::vector<command_stage> stages = {
        {"", "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n"},
        {"ShowFps: Camera[0]", "evt:camid=0,id=33203,dirt=0,data=1100000\n"},
        {"ShowFps: Camera[0]", "stop\nexit\n", 2},
    };
    const run_result r = Run_Lumacam_In_Test(
        "sde_off", {.boardJson = board, .recordKeep = k_recordKeepShort,
                    .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300), .stages = stages});
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    ASSERT_NE(r.journal, nullptr);
    const cJSON *cam = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "engine"), 0);
    std::vector<std::pair<u32, std::vector<u32>>> frames;  // frame, 32 words
    const cJSON *l = nullptr;
    cJSON_ArrayForEach(l, cJSON_GetObjectItemCaseSensitive(cam, "latched"))
    {
        std::vector<u32> w;
        const cJSON *v = nullptr;
        cJSON_ArrayForEach(v, cJSON_GetObjectItemCaseSensitive(l, "sde")) w.push_back(static_cast<u32>(v->valuedouble));
        frames.emplace_back(static_cast<u32>(cJSON_GetObjectItemCaseSensitive(l, "frame")->valuedouble), w);
    }
    ASSERT_GE(frames.size(), 10u);
    u32 lightened = 0;
    bool after = false;
    for (const auto &[frame, w] : frames) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        ASSERT_EQ(w.size(), 32u);
        const u32 brightness = w[2] & 0xFFFFu;
        for (u32 i = 0; i < 4; ++i) {
            SCOPED_TRACE("instance " + std::to_string(i));
            const u32 *x = &w[8 * i];
            EXPECT_EQ(x[0] & 0xFEu, 0u) << "negative and hue";
            EXPECT_EQ(x[1], 1024u | 1024u << 16) << "saturation";
            EXPECT_EQ(x[2] >> 16, 1024u) << "Y contrast";
            EXPECT_EQ(x[2] & 0xFFFFu, brightness) << "every instance alike";
            EXPECT_EQ(x[3] & 0x03FF03FFu, 1023u << 16) << "Y clip";
            EXPECT_EQ(x[4] >> 16, 1024u) << "U contrast";
            EXPECT_EQ(x[5] >> 16, 1024u) << "V contrast";
        }
        // Neutral until the event's frame, its level from then on.
        if (brightness == 33792u) {
            after = true;
            ++lightened;
        } else {
            EXPECT_EQ(brightness, 1024u);
            EXPECT_FALSE(after) << "the brightness went back";
        }
    }
    EXPECT_GE(lightened, 5u);
    EXPECT_EQ(frames.back().second[2] & 0xFFFFu, 33792u);
}

}  // namespace
