// lumacam streaming on the simulated boards: the set-up buffers of the journal carry the defect
// list, the chromatic-aberration table and the four lens-shading mesh banks in order on camera 0,
// no block fails its pass, and a second context loads no mesh or CAC table.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ae_run.h"
#include "lumacam_e2e.h"
#include "raw_corr_overlay.h"
#include "test_build.h"
#include "test_text.h"

namespace {

constexpr double k_defects = 0x83C03960, k_cac = 0x83C04900, k_mesh = 0x83C08900, k_lscCt = 0x83C01028;

struct setup_buf {
    u32 camera;
    std::vector<std::pair<u32, u32>> entries;  // address, value
};

std::vector<setup_buf> Setup_Buffers(const cJSON *journal)
{
    std::vector<setup_buf> out;
    const cJSON *applies = cJSON_GetObjectItem(journal, "applies");
    const cJSON *a = nullptr;
    cJSON_ArrayForEach(a, applies)
    {
        if (cJSON_GetObjectItem(a, "type")->valuedouble != 2) continue;
        setup_buf b{static_cast<u32>(cJSON_GetObjectItem(a, "camera")->valuedouble), {}};
        const cJSON *e = nullptr;
        cJSON_ArrayForEach(e, cJSON_GetObjectItem(a, "entries"))
        {
            b.entries.emplace_back(static_cast<u32>(cJSON_GetArrayItem(e, 0)->valuedouble),
                                   static_cast<u32>(cJSON_GetArrayItem(e, 1)->valuedouble));
        }
        out.push_back(std::move(b));
    }
    return out;
}

// A run that streams until the output shows what the stages await, however slowly the build runs.
run_result Run_Board(const std::string &board, std::vector<command_stage> stages,
                     std::vector<std::pair<std::string, std::string>> files = {})
{
    return Run_Lumacam_In_Test("raw_corr", {.files = std::move(files),
                                            .board = board,
                                            .timeout = std::chrono::seconds(250),
                                            .stages = std::move(stages)});
}

// A block's failed pass as the node reports it ("Mod %u init failed !" and the like).
bool Mod_Failed(const std::string &out) { return std::regex_search(out, std::regex("Mod [0-9]+ [a-z_ -]*failed !")); }

// The committed calibration's chromatic-aberration table.
std::vector<u32> Committed_Cac()
{
    std::vector<u32> out;
    json_ptr c(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415.cal").c_str()));
    const cJSON *v = nullptr;
    cJSON_ArrayForEach(v, cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(c.get(), "cac"), "calCac"))
        out.push_back(static_cast<u32>(v->valuedouble));
    return out;
}

// With the two-row tables in the tuning (the rest of the committed file kept, the AE's knee rows
// among it) and the ISP's INFO lines on.
TEST(RawCorrE2e, CameraZeroLoadsItsTablesAndNoBlockFails)
{
    const std::string overlay = Tuning_Overlay("imx415", "imx415_nor.tun", raw_corr_overlay::Apply);
    ASSERT_FALSE(overlay.empty());
    const run_result r = Run_Board(Board_File("default.json"),
                                   Stream_Until("log:levelMask=3333333343333,ispMask=ffffffffffff\n"
                                                "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\nsleep:time=3\n",
                                                {"ShowFps: Camera[0]"}),
                                   {{"imx415_nor.tun", overlay}});
    EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_NE(r.out.find("Parse json imx415_nor.tun success!"), std::string::npos);
    EXPECT_NE(r.out.find("lsc init Done"), std::string::npos);
    EXPECT_NE(r.out.find("lscStrength:"), std::string::npos);
    EXPECT_FALSE(Mod_Failed(r.out));
    ASSERT_NE(r.journal, nullptr);
    const std::vector<u32> cacTable = Committed_Cac();
    ASSERT_EQ(cacTable.size(), 4096u);
    u32 defects = 0, cac = 0, nextBank = 0;
    bool selected = false;
    for (const setup_buf &b : Setup_Buffers(r.journal.get())) {
        if (b.camera != 0 || b.entries.empty()) continue;
        const u32 first = b.entries[0].first;
        if (first == k_defects && b.entries.size() == 1000) {
            ++defects;
            const u32 list[5] = {201u << 16 | 700u, b.entries[1].second, b.entries[2].second, b.entries[3].second,
                                 844u << 16 | 459u};
            EXPECT_EQ(b.entries[0].second, list[0]);
            EXPECT_EQ(b.entries[4].second, list[4]);
            for (u32 i = 1; i < 4; ++i) EXPECT_NE(b.entries[i].second, 0u) << i;
            for (u32 i = 5; i < 1000; ++i) ASSERT_EQ(b.entries[i].second, 0u) << i;
        } else if (first == k_cac && b.entries.size() == 4096) {
            ++cac;
            for (u32 i = 0; i < 4096; ++i) ASSERT_EQ(b.entries[i].second, cacTable[i]) << i;
        } else if (first == k_lscCt && b.entries.size() == 1) {
            EXPECT_EQ((b.entries[0].second >> 15) & 3u, nextBank % 4);
            selected = true;
        } else if (first == k_mesh) {
            EXPECT_TRUE(selected);
            EXPECT_EQ(b.entries.size(), 768u);
            selected = false;
            ++nextBank;
        }
    }
    EXPECT_GE(defects, 1u);
    EXPECT_GE(cac, 1u);
    EXPECT_EQ(nextBank % 4, 0u);
    EXPECT_GE(nextBank, 4u);
}

TEST(RawCorrE2e, SecondContextLoadsNoMeshOrCacTableButItsDefectList)
{
    const run_result r = Run_Board(Board_File("two-imx415.json"),
                                   Stream_Until("set:camid=0,fps=30,pWidth=1920,pHeight=1080\n"
                                                "set:camid=1,fps=30,pWidth=1920,pHeight=1080\nstart\n",
                                                {"camera 1 started"}));
    // The set-up is what this case checks: both cameras started (their set-up buffers went out)
    // and the run ended by itself. Whether frames arrived before the stop is the machine's timing.
    EXPECT_EQ(r.error, "") << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.out.find("failed to start"), std::string::npos);
    EXPECT_NE(r.out.find("camera 0 started"), std::string::npos);
    EXPECT_FALSE(Mod_Failed(r.out));
    ASSERT_NE(r.journal, nullptr);
    u32 defects[2] = {0, 0}, cac[2] = {0, 0}, mesh[2] = {0, 0};
    for (const setup_buf &b : Setup_Buffers(r.journal.get())) {
        if (b.camera > 1 || b.entries.empty()) continue;
        const u32 first = b.entries[0].first;
        defects[b.camera] += first == k_defects;
        cac[b.camera] += first == k_cac;
        mesh[b.camera] += first == k_mesh;
    }
    EXPECT_GE(defects[0], 1u);
    EXPECT_GE(defects[1], 1u);
    EXPECT_GE(cac[0], 1u);
    EXPECT_EQ(cac[1], 0u);
    EXPECT_GE(mesh[0], 4u);
    EXPECT_EQ(mesh[1], 0u);
}

}  // namespace
