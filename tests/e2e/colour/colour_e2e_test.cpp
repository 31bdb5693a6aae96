// The colour stages end to end, lumacam on the default board under a D65 light with every
// buffer's entries in the record: the colour matrix in manual mode with saturation 0 makes every
// chart patch grey in the RGB24 dump and neutral in the NV12 dump; the unit matrix written
// element by element leaves every patch's "ccm" stage at its "dgn" stage, and the dumped bytes are
// the record's last stage. Infrared bypasses DMS, CCM and DPF and the white-balance gains in the
// per-frame batches while it is on. The display's snapshot shows the neutral row grey once DGN's
// gains neutralise the light, and green over red with unit gains. In automatic mode on a dim scene
// with a gain-driven saturation table and three calibration matrices, each logged saturation is the
// table's value at its gain, and the writer applies the matrix of the last per-frame batch. The
// saturated colour cube the firmware loads on CLUT_SET 2 shapes every patch as that cube says.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ae_run.h"
#include "lumacam_e2e.h"
#include "scene/sim_scene.h"
#include "ccm_reference.h"
#include "clut/clut20/isp_clut20.h"
#include "clut_reference.h"
#include "iq_table_ref.h"
#include "test_build.h"
#include "test_png.h"
#include "test_text.h"
#include "test_paths.h"

namespace {

// LSC bypassed after each start: the shipped meshes take back the default lens's fall-off, which
// these boards' clean lens has not, and the values judged here assume no shading.
const std::string k_lscOff = "evt:camid=0,id=31E01,dirt=0,data=1\n";

namespace fs = std::filesystem;

constexpr u32 k_w = 1280, k_h = 720;
constexpr u32 k_patches = 24;

// The boards keep the lens and sensor clean (no fall-off, noise or defects): the tests judge colours.
const std::string k_board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714","impairments":{"noise":false,"vignetting":1,"hotPixels":0,"deadPixels":0,"blur":0}}],"timing":{"delayScale":0},
                                "scene":{"colorTemperature":6500},"faults":{},"isp":{"recordEntries":true}})";
const std::string k_set =
    "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,vFmt=RGB24,v1Width=1280,v1Height=720,"
    "v1Fmt=NV12,awbMode=0\n";

// The patch's centre pixel in a picture of the whole input.
void Centre(u32 patch, u32 *x, u32 *y)
{
    double r[4] = {};
    EXPECT_TRUE(Sim_Scene_Patch_Rect(patch, r));
    *x = static_cast<u32>((r[0] + r[2]) / 2 * k_w);
    *y = static_cast<u32>((r[1] + r[3]) / 2 * k_h);
}

// One patch of the record: each stage's means.
struct rec_patch {
    double dgn[3], ccm[3], ggc[3], clut[3], csc[3], csc2[3];
    bool rgb = false;
};

// The last frame's per-patch record of a port.
std::map<u32, rec_patch> Record_Patches(const cJSON *journal, u32 port)
{
    std::map<u32, rec_patch> out;
    const cJSON *cam = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(journal, "engine"), 0);
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, cJSON_GetObjectItemCaseSensitive(cam, "outputs"))
    {
        if (static_cast<u32>(cJSON_GetObjectItemCaseSensitive(o, "port")->valuedouble) != port) continue;
        const cJSON *p = nullptr;
        cJSON_ArrayForEach(p, cJSON_GetObjectItemCaseSensitive(o, "patches"))
        {
            rec_patch r{};
            auto row = [&](const char *name, double *v) {
                const cJSON *a = cJSON_GetObjectItemCaseSensitive(p, name);
                if (a == nullptr) return false;
                for (int k = 0; k < 3; ++k) v[k] = cJSON_GetArrayItem(a, k)->valuedouble;
                return true;
            };
            row("dgn", r.dgn);
            row("ccm", r.ccm);
            row("ggc", r.ggc);
            row("clut", r.clut);
            row("csc", r.csc);
            r.rgb = row("csc2", r.csc2);
            out[static_cast<u32>(cJSON_GetObjectItemCaseSensitive(p, "patch")->valuedouble)] = r;
        }
    }
    return out;
}

}  // namespace

namespace {

// The RGB24 and NV12 streams' newest dumps.
constexpr u32 k_rgbStride = k_w * 3, k_nvStride = k_w;
const std::string k_rgbPrefix = "rgb24_1280_720_id_0_1_", k_nvPrefix = "nv12_1280_720_id_0_2_";

TEST(ColourE2e, ManualSaturationZeroMakesEveryPatchGreyAndTheUnitMatrixLeavesDgnAsItIs)
{
    // Stage 1 streams; once the camera runs, the matrix goes to manual with saturation 0 and both
    // streams are dumped; then the matrix shows its signed values and is written as the unit
    // matrix element by element, and both streams are dumped again.
    const std::string unit = "evt:camid=0,id=30804,dirt=0,data=1\n"
                             "evt:camid=0,id=30805,dirt=0,data=1024\nevt:camid=0,id=30806,dirt=0,data=0\n"
                             "evt:camid=0,id=30807,dirt=0,data=0\nevt:camid=0,id=30808,dirt=0,data=0\n"
                             "evt:camid=0,id=30809,dirt=0,data=1024\nevt:camid=0,id=3080a,dirt=0,data=0\n"
                             "evt:camid=0,id=3080b,dirt=0,data=0\nevt:camid=0,id=3080c,dirt=0,data=0\n"
                             "evt:camid=0,id=3080d,dirt=0,data=1024\n";
    // Every step waits for frames, not time (DGN's per-frame line counts them): a sanitizer build
    // on a loaded machine runs a few frames a second. The first dump comes well after the event
    // was handled, the matrix events after both first dumps were written, and the second dump
    // once the exposure has settled (30 frames each were too few once in a loaded sanitizer build:
    // matrix and DGN outputs a few levels apart).
    const std::string dump = "dump:camid=0,num=1,period=0\n";
    const std::string frame = "awb gain input";
    // The exposure is manual, on a scene lit to suit its start-up exposure: the newer dumps are
    // compared with the run's last frame.
    std::string set = k_set;
    set.insert(set.size() - 1, ",aecMode=0");
    const std::string board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714","impairments":{"noise":false,"vignetting":1,"hotPixels":0,"deadPixels":0,"blur":0}}],"timing":{"delayScale":0},
                                  "scene":{"colorTemperature":6500,"luminance":6},"faults":{},
                                  "isp":{"recordEntries":true}})";
    const std::vector<command_stage> stages = {
        {"", "log:levelMask=3333333343333,ispMask=0x2020\n" + set + "start\n" + k_lscOff},
        // PCE bypassed: the dumps are judged against the record's conversion stage, before PCE.
        {", Sensor Node Done!", "evt:camid=0,id=20a,dirt=0,data=1\nevt:camid=0,id=30803,dirt=0,data=0\n"
                                "evt:camid=0,id=32601,dirt=0,data=1\n"},
        {"evtId = 0x30803", ""},
        {frame, dump, 60},
        {"Dumped image: /mnt/nv12", unit},
        {"evtId = 0x3080d", ""},
        {frame, dump, 60},
        {"Dumped image: /mnt/nv12", "stop\nexit\n"},
    };
    const run_result r = Run_Lumacam_In_Test(
        "colour_manual", {.boardJson = board, .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300), .stages = stages});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.journal, nullptr);
    const fs::path mnt = r.root / "mnt";
    // Two dumps per stream: the older under saturation 0, the newer under the unit matrix.
    std::vector<fs::path> rgbFiles, nvFiles;
    for (const auto &e : fs::directory_iterator(mnt)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(k_rgbPrefix, 0) == 0) rgbFiles.push_back(e.path());
        if (name.rfind(k_nvPrefix, 0) == 0) nvFiles.push_back(e.path());
    }
    ASSERT_EQ(rgbFiles.size(), 2u) << r.out;
    auto frameOf = [](const fs::path &p, const std::string &prefix) {
        return std::stoul(p.filename().string().substr(prefix.size()));
    };
    std::sort(rgbFiles.begin(), rgbFiles.end(),
              [&](const fs::path &a, const fs::path &b) { return frameOf(a, k_rgbPrefix) < frameOf(b, k_rgbPrefix); });
    // A dump line may catch a stream on two frames; the NV12 frames taken are the RGB24 ones'.
    std::vector<fs::path> nvOf;
    for (const fs::path &f : rgbFiles) {
        const auto same = std::find_if(nvFiles.begin(), nvFiles.end(), [&](const fs::path &n) {
            return frameOf(n, k_nvPrefix) == frameOf(f, k_rgbPrefix);
        });
        ASSERT_NE(same, nvFiles.end()) << f;
        nvOf.push_back(*same);
    }
    nvFiles = nvOf;
    const std::string grey = Read_File(rgbFiles[0]), neutral = Read_File(nvFiles[0]);
    ASSERT_EQ(grey.size(), static_cast<size_t>(k_rgbStride) * k_h);
    ASSERT_EQ(neutral.size(), static_cast<size_t>(k_nvStride) * k_h * 3 / 2);
    auto at = [](const std::string &d, size_t i) { return static_cast<int>(static_cast<u8>(d[i])); };
    for (u32 p = 0; p < k_patches; ++p) {
        SCOPED_TRACE("patch " + std::to_string(p));
        u32 x, y;
        Centre(p, &x, &y);
        const size_t rgb = static_cast<size_t>(y) * k_rgbStride + 3 * x;
        EXPECT_NEAR(at(grey, rgb), at(grey, rgb + 1), 1);
        EXPECT_NEAR(at(grey, rgb + 2), at(grey, rgb + 1), 1);
        const size_t uv = static_cast<size_t>(k_nvStride) * k_h + static_cast<size_t>(y / 2) * k_nvStride + (x & ~1u);
        EXPECT_NEAR(at(neutral, uv), 128, 1);
        EXPECT_NEAR(at(neutral, uv + 1), 128, 1);
    }
    // Under the unit matrix: "ccm" is "dgn" on every patch, and the newer dumps are the record's
    // last stage (the record is the run's last frame; exposure and scene hold still, so only a
    // code of rounding is allowed).
    const std::map<u32, rec_patch> rgbRec = Record_Patches(r.journal.get(), 0x1C), nvRec = Record_Patches(r.journal.get(), 0x60);
    ASSERT_EQ(rgbRec.size(), k_patches);
    ASSERT_EQ(nvRec.size(), k_patches);
    const std::string rgbLast = Read_File(rgbFiles[1]), nvLast = Read_File(nvFiles[1]);
    auto byte = [](double v12) { return std::min(255.0, std::floor((v12 + 8) / 16)); };
    // A sanitizer build on a loaded machine can run the application's result callbacks far behind
    // the frames: the buffer the newer dump took may then still be from before the unit matrix
    // (its red patch as grey as under saturation 0). That says nothing of the matrix; the plain
    // build, whose callbacks keep up, judges it.
    {
        u32 x, y;
        Centre(14, &x, &y);  // the chart's red patch
        const size_t rgb = static_cast<size_t>(y) * k_rgbStride + 3 * x;
        if (!k_realTimeBuild && std::abs(at(rgbLast, rgb) - at(rgbLast, rgb + 1)) <= 1 &&
            byte(rgbRec.at(14).csc2[0]) - byte(rgbRec.at(14).csc2[1]) > 10) {
            GTEST_SKIP() << "the newer dump (" << rgbFiles[1].filename() << ") came from before the unit matrix";
        }
    }
    // Likewise a sanitizer build on a loaded machine can file every frame's ISP settings after
    // their frame from some point on: each is then set aside as overdue, and the unit matrix never
    // reaches the ISP. When the second of frames before the newer dump was all set aside, the
    // plain build judges the matrix.
    if (!k_realTimeBuild) {
        std::set<u32> setAside;
        const std::string mark = "HW setting overdue!", key = "applyFrameNum ";
        for (size_t at = r.out.find(mark); at != std::string::npos; at = r.out.find(mark, at + 1)) {
            const size_t k = r.out.rfind(key, at);
            if (k != std::string::npos) setAside.insert(static_cast<u32>(std::stoul(r.out.substr(k + key.size()))));
        }
        const u32 newer = static_cast<u32>(frameOf(rgbFiles[1], k_rgbPrefix));
        bool allAside = newer >= 30;
        for (u32 f = newer >= 30 ? newer - 30 : 0; allAside && f < newer; ++f) allAside = setAside.count(f) != 0;
        if (allAside) GTEST_SKIP() << "every frame's ISP settings from frame " << newer - 30 << " to the newer dump's were set aside";
    }
    for (u32 p = 0; p < k_patches; ++p) {
        SCOPED_TRACE("patch " + std::to_string(p));
        const rec_patch &a = rgbRec.at(p), &b = nvRec.at(p);
        EXPECT_TRUE(a.rgb);
        EXPECT_FALSE(b.rgb);
        for (u32 k = 0; k < 3; ++k) {
            EXPECT_NEAR(a.ccm[k], a.dgn[k], 1.0) << k;
            EXPECT_NEAR(b.ccm[k], b.dgn[k], 1.0) << k;
        }
        u32 x, y;
        Centre(p, &x, &y);
        const size_t rgb = static_cast<size_t>(y) * k_rgbStride + 3 * x;
        for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(at(rgbLast, rgb + k), byte(a.csc2[k]), 1.0) << k;
        EXPECT_NEAR(at(nvLast, static_cast<size_t>(y) * k_nvStride + x), byte(b.csc[0]), 1.0);
        const size_t uv = static_cast<size_t>(k_nvStride) * k_h + static_cast<size_t>(y / 2) * k_nvStride + (x & ~1u);
        EXPECT_NEAR(at(nvLast, uv), byte(b.csc[1]), 1.0);
        EXPECT_NEAR(at(nvLast, uv + 1), byte(b.csc[2]), 1.0);
    }
}

}  // namespace

namespace {

// Each register's value in the per-frame batches, by the frame they apply at (the journal keeps
// every buffer's entries with "recordEntries").
std::map<u32, std::map<u32, u32>> Batch_Words(const cJSON *journal, std::initializer_list<u32> regs)
{
    std::map<u32, std::map<u32, u32>> out;  // register -> frame -> value
    const cJSON *a = nullptr;
    cJSON_ArrayForEach(a, cJSON_GetObjectItemCaseSensitive(journal, "applies"))
    {
        if (static_cast<u32>(cJSON_GetObjectItemCaseSensitive(a, "type")->valuedouble) != 5u) continue;
        const u32 frame = static_cast<u32>(cJSON_GetObjectItemCaseSensitive(a, "applyFrame")->valuedouble);
        const cJSON *e = nullptr;
        cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(a, "entries"))
        {
            const u32 reg = static_cast<u32>(cJSON_GetArrayItem(e, 0)->valuedouble);
            for (u32 r : regs)
                if (r == reg) out[reg][frame] = static_cast<u32>(cJSON_GetArrayItem(e, 1)->valuedouble);
        }
    }
    return out;
}

constexpr u32 k_dms = 0x83C012E0u, k_ccm = 0x83C013E0u, k_dpf = 0x83C01520u, k_dgnRGr = 0x83C011A8u,
              k_dgnBGb = 0x83C011ACu, k_q2l = 0x83C01004u;

TEST(ColourE2e, InfraredBypassesDmsCcmDpfAndWhiteBalanceUntilItIsSwitchedOff)
{
    // On, off, and on again: the run ends in infrared, so the last frame's record shows it.
    const std::string on = "evt:camid=0,id=31126,dirt=0,data=1\n", off = "evt:camid=0,id=31126,dirt=0,data=0\n";
    // Each phase lasts 12 frames, counted by DGN's per-frame line, however slowly the build runs
    // (the event's bits are latched within a few).
    const std::string frame = "awb gain input";
    const std::vector<command_stage> stages = {
        {"", "log:levelMask=3333333343333,ispMask=0x2000\n" + k_set + "start\n" + k_lscOff},
        {", Sensor Node Done!", ""},
        {frame, on, 12},
        {frame, off, 12},
        {frame, on, 12},
        {frame, "stop\nexit\n", 12},
    };
    const run_result r = Run_Lumacam_In_Test(
        "colour_ir", {.boardJson = k_board, .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300), .stages = stages});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.journal, nullptr);
    auto words = Batch_Words(r.journal.get(), {k_dms, k_ccm, k_dpf, k_dgnRGr, k_dgnBGb, k_q2l});
    ASSERT_FALSE(words[k_ccm].empty());
    // The frames in infrared: CCM's bypass bit set. Three phases: off, on, off, on.
    std::vector<std::pair<u32, bool>> phases;  // first frame, infrared
    for (const auto &[frame, v] : words[k_ccm]) {
        const bool ir = (v >> 31) != 0;
        if (phases.empty() || phases.back().second != ir) phases.push_back({frame, ir});
    }
    ASSERT_EQ(phases.size(), 4u) << "phases of CCM's bypass bit";
    EXPECT_FALSE(phases[0].second);
    for (const auto &[frame, ccm] : words[k_ccm]) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const bool ir = (ccm >> 31) != 0;
        ASSERT_TRUE(words[k_dms].count(frame) && words[k_dpf].count(frame) && words[k_dgnRGr].count(frame));
        EXPECT_EQ((words[k_dms][frame] >> 5 & 1u) != 0, ir);
        EXPECT_EQ((words[k_dpf][frame] >> 29 & 1u) != 0, ir);
        const bool unitGains = (words[k_dgnRGr][frame] & 0x0FFF0FFFu) == (256u | 256u << 16) &&
                               (words[k_dgnBGb][frame] & 0x0FFF0FFFu) == (256u | 256u << 16);
        if (ir) {
            EXPECT_TRUE(unitGains);
        }
    }
    // Outside infrared the white balance has its own gains again (a D65 light is not neutral on
    // the sensor), and Q2L's bypass bit never moves.
    const u32 lastOff = phases[3].first - 1;
    EXPECT_NE(words[k_dgnRGr][lastOff] & 0xFFFu, 256u);
    std::set<u32> q2lBypass;
    for (const auto &[frame, v] : words[k_q2l]) q2lBypass.insert(v >> 16 & 1u);
    EXPECT_EQ(q2lBypass.size(), 1u);
    // The last frame, in infrared: CCM passes DGN's values through.
    for (u32 port : {0x1Cu, 0x60u}) {
        const std::map<u32, rec_patch> rec = Record_Patches(r.journal.get(), port);
        ASSERT_EQ(rec.size(), k_patches);
        for (const auto &[p, v] : rec)
            for (u32 k = 0; k < 3; ++k) {
                EXPECT_EQ(v.ccm[k], v.dgn[k]) << "port " << port << " patch " << p << " " << k;
            }
    }
}

}  // namespace

namespace {

// The snapshot's mean R, G, B over the inner half of a chart patch.
void Patch_Mean(const png_rgb &png, u32 patch, double mean[3])
{
    double r[4];
    ASSERT_TRUE(Sim_Scene_Patch_Rect(patch, r));
    const double w = r[2] - r[0], h = r[3] - r[1];
    const u32 x0 = static_cast<u32>((r[0] + w / 4) * png.width), x1 = static_cast<u32>((r[2] - w / 4) * png.width);
    const u32 y0 = static_cast<u32>((r[1] + h / 4) * png.height), y1 = static_cast<u32>((r[3] - h / 4) * png.height);
    double sum[3] = {};
    u32 n = 0;
    for (u32 y = y0; y < y1; ++y)
        for (u32 x = x0; x < x1; ++x, ++n)
            for (u32 k = 0; k < 3; ++k) sum[k] += png.rgb[(static_cast<size_t>(y) * png.width + x) * 3 + k];
    ASSERT_GT(n, 0u);
    for (u32 k = 0; k < 3; ++k) mean[k] = sum[k] / n;
}

// imx415_nor.tun selecting a calibration gamma curve (0: the display curve; 1: the straight one).
std::string Tuning_With_Curve(u32 sel)
{
    const std::string t = Tuning_Overlay("imx415", "imx415_nor.tun", [sel](cJSON *root) { return Tuning_Select_Gamma(root, sel); });
    EXPECT_FALSE(t.empty());
    return t;
}

// The display run's stages: the command file up to "start", the gains once the camera runs, then
// the file's own ending without its sleeps once the snapshot has what the checks read: 20 frames
// counted by DGN's per-frame line for the gains to be in every frame, and the exposure settled
// (the AE's last ten frames stable; a loaded host's slow frames only take longer to get there),
// or 90 frames if it never settles.
std::vector<command_stage> Display_Stages(const std::string &head, const std::string &gains, std::string tail)
{
    for (size_t at; (at = tail.find("sleep:")) != std::string::npos;) tail.erase(at, tail.find('\n', at) + 1 - at);
    command_stage end{"", tail};
    end.printed = [](const std::string &out) {
        const size_t frames = Count_Of(out, "awb gain input");
        return (frames >= 20 && Ae_Holds(out)) || frames >= 90;
    };
    return {{"", head}, {", Sensor Node Done!", gains}, end};
}

// examples/cmds/display.txt with the white balance manual and DGN's channel gains set to neutralise
// the light (else to 1.0: the manual white balance's own default gains already suit D65): the
// display's last snapshot. files: tuning overlays; journal, unless null, gets the run's record;
// pceOff bypasses PCE (for a run judged against the record's stages before it).
png_rgb Display_Run(const std::string &name, bool neutralise,
                    const std::vector<std::pair<std::string, std::string>> &files = {}, run_journal *journal = nullptr,
                    bool pceOff = false)
{
    std::string display = Read_File(std::string(LUMACAM_SOURCE_DIR) + "/examples/cmds/display.txt");
    const std::string set = "vFmt=NV12";
    const size_t at = display.find(set);
    EXPECT_NE(at, std::string::npos) << display;
    display.insert(at + set.size(), ",awbMode=0");
    // The command file up to "start", then the gains once the camera runs, then its own ending.
    const size_t start = display.find("start\n");
    EXPECT_NE(start, std::string::npos);
    // STTEST at information (the AE's per-frame line), ISP at debug with DGN's per-frame line.
    const std::string head = "log:levelMask=4333333343333,ispMask=0x2000\n" + display.substr(0, start + 6) + k_lscOff,
                      tail = display.substr(start + 6);
    // The light's neutralising gains relative to G, in 1/256.
    double light[3];
    Sim_Scene_Illuminant(6500, light);
    u32 gr = static_cast<u32>(std::lround(256 * light[1] / light[0]));
    u32 gb = static_cast<u32>(std::lround(256 * light[1] / light[2]));
    if (!neutralise) gr = gb = 256;
    const std::string gains = "evt:camid=0,id=31009,dirt=0,data=" + std::to_string(gr) +
                              "\nevt:camid=0,id=3100a,dirt=0,data=256\nevt:camid=0,id=3100b,dirt=0,data=" +
                              std::to_string(gb) + "\n" + (pceOff ? "evt:camid=0,id=32601,dirt=0,data=1\n" : "");
    run_result r = Run_Lumacam_In_Test(
        name, {.files = files, .boardJson = k_board, .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300),
               .stages = Display_Stages(head, gains, tail)});
    EXPECT_EQ(r.status, 0) << r.out;
    if (journal != nullptr) *journal = std::move(r.journal);
    png_rgb png = Read_Png_Rgb(r.root / "display" / "last.png");
    EXPECT_TRUE(png.error.empty()) << png.error;
    return png;
}

// CIE L*a*b* of linear sRGB (white D65 at Y = 1).
void Lab_Of(const double rgb[3], double lab[3])
{
    const double x = 0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2];
    const double y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    const double z = 0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2];
    auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    const double fx = f(x / 0.9505), fy = f(y), fz = f(z / 1.089);
    lab[0] = 116.0 * fy - 16.0;
    lab[1] = 500.0 * (fx - fy);
    lab[2] = 200.0 * (fy - fz);
}

// The mean colour error (dE76) of the chart's patches in 8-bit linear pictures against their
// reflectances, the pictures brought to the scene's level by `scale` (reflectance per code).
// Patches clipped in any picture are left out; *used counts the others.
double Mean_Error(const std::vector<std::array<double, 3>> &codes, double scale, const std::vector<bool> &use)
{
    sim_scene_t scene;
    scene.chart = SIM_CHART_COLORCHECKER;
    double sum = 0;
    u32 n = 0;
    for (u32 p = 0; p < codes.size(); ++p) {
        if (!use[p]) continue;
        double r[4], refl[3], lin[3], a[3], b[3];
        Sim_Scene_Patch_Rect(p, r);
        Sim_Scene_Reflectance(scene, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2, refl);
        for (u32 k = 0; k < 3; ++k) lin[k] = codes[p][k] * scale;
        Lab_Of(lin, a);
        Lab_Of(refl, b);
        sum += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
        ++n;
    }
    return n != 0 ? sum / n : 0.0;
}

TEST(ColourE2e, TheDisplayShowsGreyPatchesGreyOnceTheGainsNeutraliseTheLight)
{
    // Under the straight curve the display's channels keep the reflectances' ratios. PCE is
    // bypassed: the display is judged against the record's lookup stage, which comes before it.
    const std::vector<std::pair<std::string, std::string>> straight = {{"imx415_nor.tun", Tuning_With_Curve(1)}};
    run_journal journal;
    const png_rgb png = Display_Run("colour_display", true, straight, &journal, true);
    ASSERT_EQ(png.rgb.size(), static_cast<size_t>(png.width) * png.height * 3);
    ASSERT_GT(png.width, 0u);
    // The display decodes the stream as the ISP encoded it: the chart's colour error against the
    // reflectances is the stream's within 1 dE76. The stream's colours are the writer's record of
    // the last frame (each patch's conversion input, 12-bit), the display's its snapshot; both are
    // brought to the scene's level by the stream's neutral patches.
    ASSERT_NE(journal, nullptr);
    std::map<u32, rec_patch> rec;
    const cJSON *engine0 = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(journal.get(), "engine"), 0);
    const cJSON *out0 = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(engine0, "outputs"), 0);
    ASSERT_NE(out0, nullptr);
    rec = Record_Patches(journal.get(), static_cast<u32>(cJSON_GetObjectItemCaseSensitive(out0, "port")->valuedouble));
    ASSERT_EQ(rec.size(), k_patches);
    std::vector<std::array<double, 3>> stream(k_patches), shown(k_patches);
    std::vector<bool> use(k_patches, true);
    double reflG = 0, codeG = 0;
    sim_scene_t chart;
    chart.chart = SIM_CHART_COLORCHECKER;
    for (u32 p = 0; p < k_patches; ++p) {
        double m[3];
        Patch_Mean(png, p, m);
        for (u32 k = 0; k < 3; ++k) {
            stream[p][k] = rec[p].clut[k] / 16.0;
            shown[p][k] = m[k];
            use[p] = use[p] && stream[p][k] < 250.0 && m[k] < 250.0;
        }
        if (p >= SIM_SCENE_NEUTRAL_FIRST && use[p]) {
            double r[4], refl[3];
            Sim_Scene_Patch_Rect(p, r);
            Sim_Scene_Reflectance(chart, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2, refl);
            reflG += refl[1];
            codeG += stream[p][1];
        }
    }
    ASSERT_GT(codeG, 0.0);
    ASSERT_GE(std::count(use.begin(), use.end(), true), 18);
    const double streamError = Mean_Error(stream, reflG / codeG, use), shownError = Mean_Error(shown, reflG / codeG, use);
    EXPECT_NEAR(shownError, streamError, 1.0) << "stream " << streamError << ", display " << shownError;
    // The neutral row's own reflectances differ by up to 1.5 % between channels: each patch's R and
    // B are its G in the ratio of its reflectances, within 2 codes.
    sim_scene_t scene;
    scene.chart = SIM_CHART_COLORCHECKER;
    for (u32 p = SIM_SCENE_NEUTRAL_FIRST; p < SIM_SCENE_NEUTRAL_FIRST + SIM_SCENE_NEUTRAL_NUM; ++p) {
        double m[3], r[4], refl[3];
        SCOPED_TRACE("patch " + std::to_string(p));
        Patch_Mean(png, p, m);
        ASSERT_TRUE(Sim_Scene_Patch_Rect(p, r));
        Sim_Scene_Reflectance(scene, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2, refl);
        // A patch within 5 % of the display's top in any channel may have lost its ratios: the
        // sensor's black pedestal (50 of its 1023 codes) takes that share of its headroom, so the
        // white patch's green can reach the sensor's top while its red and blue stay below the
        // display's.
        if (std::max({m[0], m[1], m[2]}) >= 255.0 * (1.0 - 50.0 / 1023.0)) continue;
        const double rg = refl[0] / refl[1], bg = refl[2] / refl[1];
        EXPECT_NEAR(m[0], m[1] * rg, 2.0) << m[0] << " " << m[1] << " " << m[2];
        EXPECT_NEAR(m[2], m[1] * bg, 2.0) << m[0] << " " << m[1] << " " << m[2];
    }
    double red[3];
    Patch_Mean(png, 14, red);  // the chart's red patch
    EXPECT_GE(red[0] - red[1], 40.0);
    // With unit gains the sensor's own response shows: green over red on a grey patch.
    const png_rgb raw = Display_Run("colour_display_raw", false, straight);
    ASSERT_EQ(raw.rgb.size(), static_cast<size_t>(raw.width) * raw.height * 3);
    double grey[3];
    Patch_Mean(raw, 21, grey);
    EXPECT_GE(grey[1] - grey[0], 20.0);
}

// The board's conversion with its Cb and Cr rows swapped (bits 10-0 of the six chroma words pinned
// to each other's codes): a hardware fault the firmware cannot see.
const std::string k_swappedBoard =
    R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714","impairments":{"noise":false,"vignetting":1,"hotPixels":0,"deadPixels":0,"blur":0}}],"timing":{"delayScale":0},
        "scene":{"colorTemperature":6500},"isp":{},"faults":{"pinRegs":{
        "0x83C0180C":{"value":512,"mask":"0x7FF"},"0x83C01810":{"value":1583,"mask":"0x7FF"},"0x83C01814":{"value":2001,"mask":"0x7FF"},
        "0x83C01818":{"value":1930,"mask":"0x7FF"},"0x83C0181C":{"value":1654,"mask":"0x7FF"},"0x83C01820":{"value":512,"mask":"0x7FF"}}}})";

struct shown_and_dumped {
    png_rgb shown;
    png_rgb dumped;  // the stream's dump decoded as the stream says it is encoded (BT.709, full range)
};

// examples/cmds/display.txt on a board: once the exposure holds, the stream is dumped; the display's
// last snapshot and the dump, each as RGB.
shown_and_dumped Display_And_Dump(const std::string &name, const std::string &board)
{
    std::string display = Read_File(std::string(LUMACAM_SOURCE_DIR) + "/examples/cmds/display.txt");
    const size_t start = display.find("start\n");
    EXPECT_NE(start, std::string::npos);
    command_stage dump{"", "dump:camid=0,num=1,period=0\n"};
    dump.printed = [](const std::string &out) { return Ae_Holds(out) || Count_Of(out, "ShowFps: Camera[0]") >= 6; };
    const std::vector<command_stage> stages = {{"", "log:levelMask=4333333343333\n" + display.substr(0, start + 6)},
                                               {", Sensor Node Done!", ""},
                                               dump,
                                               {"Dumped image:", "stop\nexit\n"}};
    run_result r = Run_Lumacam_In_Test(
        name, {.boardJson = board, .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300), .stages = stages});
    EXPECT_EQ(r.status, 0) << r.out;
    shown_and_dumped out;
    out.shown = Read_Png_Rgb(r.root / "display" / "last.png");
    EXPECT_TRUE(out.shown.error.empty()) << out.shown.error;
    constexpr u32 W = 1920, H = 1080;
    for (size_t at = 0; (at = r.out.find("Dumped image: /mnt/", at)) != std::string::npos; ++at) {
        const size_t from = at + strlen("Dumped image: /mnt/");
        const std::string bytes = Read_File((r.root / "mnt" / r.out.substr(from, r.out.find(',', from) - from)).string());
        if (bytes.size() != W * H * 3 / 2) continue;
        out.dumped.width = W;
        out.dumped.height = H;
        out.dumped.rgb.resize(static_cast<size_t>(W) * H * 3);
        for (u32 y = 0; y < H; ++y)
            for (u32 x = 0; x < W; ++x) {
                const double Y = static_cast<u8>(bytes[static_cast<size_t>(y) * W + x]);
                const size_t c = static_cast<size_t>(W) * H + static_cast<size_t>(y / 2) * W + (x & ~1u);
                const double cb = static_cast<u8>(bytes[c]) - 128.0, cr = static_cast<u8>(bytes[c + 1]) - 128.0;
                const double rgb[3] = {Y + 1.5748 * cr, Y - 0.1873 * cb - 0.4681 * cr, Y + 1.8556 * cb};
                for (u32 k = 0; k < 3; ++k)
                    out.dumped.rgb[(static_cast<size_t>(y) * W + x) * 3 + k] = static_cast<u8>(std::clamp(std::lround(rgb[k]), 0L, 255L));
            }
    }
    EXPECT_FALSE(out.dumped.rgb.empty()) << r.out;
    return out;
}

// The mean dE76 between two pictures' chart patches (codes taken as linear light, 255 = white).
double Patch_Difference(const png_rgb &a, const png_rgb &b, double *largestCodes)
{
    double sum = 0;
    *largestCodes = 0;
    for (u32 p = 0; p < k_patches; ++p) {
        double ma[3], mb[3], la[3], lb[3];
        Patch_Mean(a, p, ma);
        Patch_Mean(b, p, mb);
        for (u32 k = 0; k < 3; ++k) {
            *largestCodes = std::max(*largestCodes, std::abs(ma[k] - mb[k]));
            ma[k] /= 255.0;
            mb[k] /= 255.0;
        }
        Lab_Of(ma, la);
        Lab_Of(mb, lb);
        sum += std::sqrt((la[0] - lb[0]) * (la[0] - lb[0]) + (la[1] - lb[1]) * (la[1] - lb[1]) + (la[2] - lb[2]) * (la[2] - lb[2]));
    }
    return sum / k_patches;
}

TEST(ColourE2e, TheDisplayShowsTheStreamAsEveryConsumerDecodesItEvenWhenTheConversionIsWrong)
{
    // The panel decodes by the encoding the firmware told it, not by the ISP's words: with the
    // right conversion the display and the dump agree; with the Cb and Cr rows swapped both are
    // wrong alike, and far from the right picture.
    const shown_and_dumped right = Display_And_Dump("colour_display_right", k_board);
    const shown_and_dumped swapped = Display_And_Dump("colour_display_swapped", k_swappedBoard);
    ASSERT_FALSE(right.dumped.rgb.empty());
    ASSERT_FALSE(swapped.dumped.rgb.empty());
    ASSERT_FALSE(right.shown.rgb.empty());
    ASSERT_FALSE(swapped.shown.rgb.empty());
    double codes = 0;
    const double rightDe = Patch_Difference(right.shown, right.dumped, &codes);
    EXPECT_LT(rightDe, 1.0) << "display against stream, right conversion (largest " << codes << " codes)";
    const double swappedDe = Patch_Difference(swapped.shown, swapped.dumped, &codes);
    EXPECT_LE(codes, 3.0) << "display against stream, swapped conversion (" << swappedDe << " dE76)";
    const double swappedCodes = codes;
    const double fault = Patch_Difference(swapped.shown, right.shown, &codes);
    EXPECT_GT(fault, 10.0) << "the swapped conversion's display against the right one's";
    RecordProperty("right_dE76", std::to_string(rightDe));
    RecordProperty("swapped_codes", std::to_string(swappedCodes));
    RecordProperty("swapped_against_right_dE76", std::to_string(fault));
}

TEST(ColourE2e, TheDisplayCurveKeepsTheGreysNeutralAndLiftsTheirLevels)
{
    // The committed calibration's curve 0, the one the tuning selects.
    json_ptr cal(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415.cal").c_str()));
    ASSERT_NE(cal, nullptr);
    const cJSON *rows = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(cal.get(), "ggc"), "calToneCurveTab"), "calToneCurve");
    const cJSON *row0 = cJSON_GetArrayItem(rows, 0);
    ASSERT_EQ(cJSON_GetArraySize(row0), 129);
    std::vector<double> curve;
    for (int j = 0; j < 129; ++j) curve.push_back(cJSON_GetArrayItem(row0, j)->valuedouble);
    auto lookup = [&](double v) {
        const double x = std::clamp(v, 0.0, 4095.0);
        const int j = static_cast<int>(x) / 32;
        const double f = (x - 32.0 * j) / 32.0;
        return curve[static_cast<size_t>(j)] + (curve[static_cast<size_t>(j) + 1] - curve[static_cast<size_t>(j)]) * f;
    };
    run_journal journal;
    const png_rgb png = Display_Run("colour_display_curve", true, {}, &journal);
    ASSERT_EQ(png.rgb.size(), static_cast<size_t>(png.width) * png.height * 3);
    ASSERT_GT(png.width, 0u);
    // The 12-bit input the curve takes to a display level (8-bit).
    auto inverse = [&](double level8) {
        double lo = 0, hi = 4095;
        for (int k = 0; k < 40; ++k) ((lookup((lo + hi) / 2) < 16 * level8) ? lo : hi) = (lo + hi) / 2;
        return lo;
    };
    // The greys neutral within 3 codes (the neutral row's own reflectances differ by up to 3 %
    // between channels: each patch's R and B are its G's input in the ratio of its reflectances,
    // through the curve; the display's 8-bit NV12 and its conversion back to RGB add up to a code
    // where the curve is steep), their levels rising from black (23) to white (18).
    sim_scene_t scene;
    scene.chart = SIM_CHART_COLORCHECKER;
    double level[SIM_SCENE_NEUTRAL_NUM];
    for (u32 i = 0; i < SIM_SCENE_NEUTRAL_NUM; ++i) {
        const u32 p = SIM_SCENE_NEUTRAL_FIRST + i;
        SCOPED_TRACE("patch " + std::to_string(p));
        double m[3], r[4], refl[3];
        Patch_Mean(png, p, m);
        ASSERT_TRUE(Sim_Scene_Patch_Rect(p, r));
        Sim_Scene_Reflectance(scene, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2, refl);
        level[i] = m[1];
        // A patch within the top 2 % sits where the sensor's noise reaches its clip: its brightest
        // channel (green) loses the clipped tail of its noise, so its mean reads low against red and
        // blue by a few per cent (white: 1.02 at the gains, every run alike). Its balance says
        // nothing of the curve, which the record below judges for every grey.
        if (std::max({m[0], m[1], m[2]}) >= 250.0) continue;
        const double g = inverse(m[1]);
        EXPECT_NEAR(m[0], lookup(g * refl[0] / refl[1]) / 16, 3.0) << m[0] << " " << m[1] << " " << m[2];
        EXPECT_NEAR(m[2], lookup(g * refl[2] / refl[1]) / 16, 3.0) << m[0] << " " << m[1] << " " << m[2];
    }
    for (u32 i = SIM_SCENE_NEUTRAL_NUM - 1; i > 0; --i) EXPECT_TRUE(level[i - 1] > level[i] || level[i - 1] >= 254.0) << i;
    // The record: every grey patch's "ggc" stage is the curve at its "ccm" stage.
    ASSERT_NE(journal, nullptr);
    const cJSON *cam = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(journal.get(), "engine"), 0);
    const cJSON *out = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(cam, "outputs"), 0);
    u32 greys = 0;
    const cJSON *p = nullptr;
    cJSON_ArrayForEach(p, cJSON_GetObjectItemCaseSensitive(out, "patches"))
    {
        const u32 patch = static_cast<u32>(cJSON_GetObjectItemCaseSensitive(p, "patch")->valuedouble);
        if (patch < SIM_SCENE_NEUTRAL_FIRST) continue;
        ++greys;
        const cJSON *ccm = cJSON_GetObjectItemCaseSensitive(p, "ccm"), *ggc = cJSON_GetObjectItemCaseSensitive(p, "ggc");
        ASSERT_NE(ggc, nullptr);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(cJSON_GetArrayItem(ggc, k)->valuedouble, lookup(cJSON_GetArrayItem(ccm, k)->valuedouble), 1.0)
                << "patch " << patch << " channel " << k;
    }
    EXPECT_EQ(greys, SIM_SCENE_NEUTRAL_NUM);
    // Patch 21 (the chart's 22nd) leaves the curve at least half as bright again as it entered it
    // (what the straight curve would show at the same exposure): the frame's own record, so a slow
    // build's exposure does not enter.
    u32 found = 0;
    cJSON_ArrayForEach(p, cJSON_GetObjectItemCaseSensitive(out, "patches"))
    {
        if (static_cast<u32>(cJSON_GetObjectItemCaseSensitive(p, "patch")->valuedouble) != 21) continue;
        ++found;
        const double in = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(p, "ccm"), 1)->valuedouble;
        const double outG = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(p, "ggc"), 1)->valuedouble;
        EXPECT_GE(outG, 1.5 * in) << outG << " against " << in;
    }
    EXPECT_EQ(found, 1u);
}

}  // namespace

namespace {

// A source tuning or calibration file with its "ccm" object replaced.
std::string With_Ccm(const std::string &file, const char *section, const std::string &ccm)
{
    json_ptr t(cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/" + file).c_str()));
    EXPECT_NE(t, nullptr) << file;
    if (t == nullptr) return {};
    cJSON *parent = section != nullptr ? cJSON_GetObjectItemCaseSensitive(t.get(), section) : t.get();
    EXPECT_NE(parent, nullptr) << section;
    if (parent == nullptr) return {};
    cJSON_ReplaceItemInObjectCaseSensitive(parent, "ccm", cJSON_Parse(ccm.c_str()));
    char *text = cJSON_Print(t.get());
    std::string out = text;
    cJSON_free(text);
    return out;
}

// 14-bit two's complement field.
s32 Code(u32 v) { return (v & 0x2000u) != 0 ? static_cast<s32>(v & 0x3FFFu) - 0x4000 : static_cast<s32>(v & 0x3FFFu); }

// Whether the output shows what the automatic colour's checks read: three whole "gain, saturation"
// lines (one per 12 frames), one of them with the gain above the brightness table's range, and
// two blocks of logged rows (every thirtieth frame) whole; or, if the gain never gets there, the
// tenth line.
bool Auto_Colour_Shown(const std::string &out)
{
    const std::string sat = "Saturation_Color_Matrix_Update(", rg = "CID:0, RG:", rows = "Log_Rows(";
    u32 lines = 0, above = 0;
    for (size_t at = out.find(sat); at != std::string::npos; at = out.find(sat, at + 1)) {
        const size_t colon = out.find("): ", at), eol = out.find('\n', at);
        u32 gain = 0, saturation = 0;
        if (colon == std::string::npos || eol == std::string::npos || colon > eol ||
            sscanf(out.c_str() + colon + 3, "%u, %u", &gain, &saturation) != 2)
            continue;
        ++lines;
        if (gain > 1400u) ++above;
    }
    if (lines >= 10) return true;
    u32 blocks = 0;
    size_t last = std::string::npos;
    for (size_t at = out.find(rg); at != std::string::npos; at = out.find(rg, at + 1)) {
        ++blocks;
        last = at;
    }
    if (lines < 3 || above == 0 || blocks < 2) return false;
    // The last block's colour-temperature and final rows.
    u32 after = 0;
    for (size_t at = out.find(rows, last); at != std::string::npos && out.find('\n', at) != std::string::npos;
         at = out.find(rows, at + 1))
        ++after;
    return after >= 6;
}

TEST(ColourE2e, AutomaticColourFollowsTheGainAndTheWriterAppliesTheMatrixItWasGiven)
{
    // Saturation 256 at a gain of 1x falling to 128 at 8x, 256 by the scene's brightness below
    // 1400; three calibration matrices far apart in R/G and B/G.
    const std::string tun = With_Ccm("imx415_nor.tun", "ispParams",
                                     R"({"ccmTuneEnable":1,
                                         "ccmGainInterpTab":{"validSize":2,"tab":[{"region":1024,"params":[256]},
                                                                                 {"region":8192,"params":[128]}]},
                                         "ccmLuxInterpTab":{"validSize":1,"tab":[{"region":0,"params":[256]}]}})");
    const std::string cal = With_Ccm("imx415.cal", nullptr,
                                     R"({"calColorMatrixTab":{"validRowSize":3,
                                         "calColorMatrix":[[1300,-200,-76,-150,1250,-76,-50,-300,1374],
                                                           [1024,0,0,0,1024,0,0,0,1024],
                                                           [1100,-100,24,-80,1180,-76,0,-150,1174]],
                                         "calColorMatrixRGPos":[1000,3000,6000,0,0,0,0,0,0,0],
                                         "calColorMatrixBGPos":[1000,3000,6000,0,0,0,0,0,0,0]}})");
    ASSERT_FALSE(tun.empty());
    ASSERT_FALSE(cal.empty());
    // A dim D65 scene: the exposure runs out and the gain climbs above 1400.
    const std::string board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714","impairments":{"noise":false,"vignetting":1,"hotPixels":0,"deadPixels":0,"blur":0}}],"timing":{"delayScale":0},
                                  "scene":{"colorTemperature":6500,"luminance":0.05},"faults":{},
                                  "isp":{"recordEntries":true}})";
    const std::vector<command_stage> stages = {
        {"", "log:levelMask=3333333343333,ispMask=0x20\n" + k_set + "start\n" + k_lscOff},
        // Until the output shows what the checks read: the exposure has run out by then, however
        // slowly the build runs.
        Stop_Once(Auto_Colour_Shown),
    };
    const run_result r = Run_Lumacam_In_Test("colour_auto", {.files = {{"imx415_nor.tun", tun}, {"imx415.cal", cal}},
                                                             .boardJson = board,
                                                             .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300),
                                                             .stages = stages});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.journal, nullptr);
    EXPECT_NE(r.out.find("Parse json imx415_nor.tun success!"), std::string::npos);
    // Each "gain, saturation" line: the table's value at that gain (the brightness table's 256 at
    // or below 1400).
    const std::vector<u32> gainTab = iq_ref::Table(1, {{1024, {256}}, {8192, {128}}});
    u32 lines = 0, above = 0;
    for (size_t at = r.out.find("Saturation_Color_Matrix_Update("); at != std::string::npos;
         at = r.out.find("Saturation_Color_Matrix_Update(", at + 1)) {
        u32 gain = 0, sat = 0;
        const size_t colon = r.out.find("): ", at);
        ASSERT_NE(colon, std::string::npos);
        ASSERT_EQ(sscanf(r.out.c_str() + colon + 3, "%u, %u", &gain, &sat), 2);
        const u32 want = gain <= 1400u ? 256u : iq_ref::Lookup(gainTab.data(), 1, gain, true)[0];
        EXPECT_EQ(sat, want) << "gain " << gain;
        ++lines;
        if (gain > 1400u) ++above;
    }
    EXPECT_GE(lines, 3u);
    EXPECT_GE(above, 1u) << "the gain never left the brightness table's range";
    // Every thirtieth frame logs the saturation rows, the frame's RG and BG, the colour-temperature
    // rows and the final rows: the colour-temperature rows are the reference blend of the two
    // calibration matrices about the logged ratios, the final rows the reference product.
    ccm_ref::CalSet calSet{"three", 3, {1000, 3000, 6000}, {1000, 3000, 6000}, {}};
    // The words as the file loads them: its plain negative numbers are not the calibration's own
    // 8192 + magnitude form, and the rules read them as such (a large positive element).
    const s32 actual[3][9] = {{1300, -200, -76, -150, 1250, -76, -50, -300, 1374},
                              {1024, 0, 0, 0, 1024, 0, 0, 0, 1024},
                              {1100, -100, 24, -80, 1180, -76, 0, -150, 1174}};
    for (u32 m = 0; m < 3; ++m)
        for (u32 k = 0; k < 9; ++k)
            calSet.mat[m][k] = static_cast<u32>(actual[m][k]);
    // The rows logged after (or, with back, before) a position, as one matrix.
    auto rows = [&](size_t at, bool back, size_t *end) {
        ccm_ref::Mat m{};
        size_t pos = at;
        for (u32 i = 0; i < 3; ++i) {
            pos = back ? r.out.rfind("Log_Rows(", pos - 1) : r.out.find("Log_Rows(", pos + 1);
            EXPECT_NE(pos, std::string::npos);
            if (pos == std::string::npos) return m;
            const size_t colon = r.out.find("): ", pos);
            const u32 row = back ? 2 - i : i;
            EXPECT_EQ(sscanf(r.out.c_str() + colon + 3, "%d, %d, %d", &m.m[3 * row], &m.m[3 * row + 1], &m.m[3 * row + 2]), 3);
        }
        if (end != nullptr) *end = pos;
        return m;
    };
    u32 blocks = 0;
    for (size_t at = r.out.find("CID:0, RG:"); at != std::string::npos; at = r.out.find("CID:0, RG:", at + 1)) {
        u32 rg = 0, bg = 0;
        ASSERT_EQ(sscanf(r.out.c_str() + at, "CID:0, RG:%u, BG:%u", &rg, &bg), 2);
        size_t ctEnd = 0;
        const ccm_ref::Mat sat = rows(at, true, nullptr), ct = rows(at, false, &ctEnd), fin = rows(ctEnd, false, nullptr);
        u32 lo = 0, hi = 0;
        const u32 w = ccm_ref::Ref_Dist(rg, static_cast<s32>(bg), &lo, &hi, calSet.rg, calSet.bg, calSet.n);
        const ccm_ref::Mat wantCt = ccm_ref::Ref_Blend(calSet, lo, hi, w), wantFin = ccm_ref::Ref_Final(sat, ct);
        for (u32 k = 0; k < 9; ++k) {
            EXPECT_EQ(ct.m[k], wantCt.m[k]) << "RG " << rg << " BG " << bg << " element " << k;
            EXPECT_EQ(fin.m[k], wantFin.m[k]) << "RG " << rg << " BG " << bg << " element " << k;
        }
        ++blocks;
    }
    EXPECT_GE(blocks, 2u);
    // The last frame: every patch's "ccm" stage is the last batch's matrix applied to its "dgn"
    // stage, and that matrix is not the unit one.
    const auto words = Batch_Words(r.journal.get(), {0x83C013E0u, 0x83C013E4u, 0x83C013E8u, 0x83C013ECu, 0x83C013F0u,
                                                     0x83C013F4u});
    u32 w[6];
    for (u32 i = 0; i < 6; ++i) {
        const auto &m = words.at(0x83C013E0u + 4 * i);
        ASSERT_FALSE(m.empty());
        w[i] = m.rbegin()->second;
    }
    const s32 c[9] = {Code(w[0]), Code(w[0] >> 16), Code(w[1]), Code(w[2]), Code(w[2] >> 16),
                      Code(w[3]), Code(w[4]), Code(w[4] >> 16), Code(w[5])};
    EXPECT_NE(c[0], 1024);
    for (u32 port : {0x1Cu, 0x60u}) {
        const std::map<u32, rec_patch> rec = Record_Patches(r.journal.get(), port);
        ASSERT_EQ(rec.size(), k_patches);
        for (const auto &[p, v] : rec)
            for (u32 k = 0; k < 3; ++k) {
                const double want = std::clamp(
                    std::floor((c[3 * k] * v.dgn[0] + c[3 * k + 1] * v.dgn[1] + c[3 * k + 2] * v.dgn[2]) / 1024 + 0.5), 0.0,
                    4095.0);
                EXPECT_NEAR(v.ccm[k], want, 1.0) << "port " << port << " patch " << p << " " << k;
            }
    }
}

}  // namespace

namespace {

// CLUT_SET 2 loads the saturated cube through the SRAM window and turns the lookup on: every
// patch's "clut" stage is that cube, as the firmware holds it, looked up at the patch's "ggc"
// stage (the record's means sample a noisy patch, so a few codes apart), the red patch comes out
// redder, and the RGB24 dump taken after the event is the record's last stage.
TEST(ColourE2e, TheColourLookupTheFirmwareLoadedShapesEveryPatch)
{
    std::string set = k_set;
    set.insert(set.size() - 1, ",aecMode=0");
    const std::string board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714","impairments":{"noise":false,"vignetting":1,"hotPixels":0,"deadPixels":0,"blur":0}}],"timing":{"delayScale":0},
                                  "scene":{"colorTemperature":6500,"luminance":6},"faults":{},
                                  "isp":{"recordEntries":true}})";
    const std::string frame = "awb gain input";
    const std::vector<command_stage> stages = {
        // CLUT's configuration lines too (its module bit).
        {"", "log:levelMask=3333333343333,ispMask=0x2060\n" + set + "start\n" + k_lscOff},
        {", Sensor Node Done!", "evt:camid=0,id=30902,dirt=0,data=2\n"},
        // The event line comes from the 3A node, which passes the event on; the cube's 14,831
        // immediate writes then run in the event thread, and CLUT's line after them says they are
        // done: the dump waits a second of frames more, for the lookup switched on to be latched.
        {"evtId = 0x30902", ""},
        {"ISP_API_CLUT_SET : 2", ""},
        {frame, "dump:camid=0,num=1,period=0\n", 30},
        {"Dumped image: /mnt/nv12", "stop\nexit\n"},
    };
    const run_result r = Run_Lumacam_In_Test(
        "colour_lookup", {.boardJson = board, .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300), .stages = stages});
    // The cube's writes hold the command registers for a while; a sanitizer build on a loaded host
    // can take over 2 s for them, which the program reports as a stall (and ends with its status)
    // once the frames have come back. Anything else ends the run with 0.
    const bool stalledOnlyByTheLoad =
        !k_realTimeBuild && r.status == 218 &&
        r.out.find("exit status -38: a camera delivered no frame for 2 s while streaming\n") != std::string::npos &&
        Count_Of(r.out, "delivers frames again") == Count_Of(r.out, "delivered no frame for 2 s after frame");
    ASSERT_TRUE(r.status == 0 || stalledOnlyByTheLoad) << r.out;
    ASSERT_NE(r.journal, nullptr);
    fs::path rgbFile;
    for (const auto &e : fs::directory_iterator(r.root / "mnt"))
        if (e.path().filename().string().rfind(k_rgbPrefix, 0) == 0) rgbFile = e.path();
    ASSERT_FALSE(rgbFile.empty()) << r.out;
    const std::string rgb = Read_File(rgbFile);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(k_rgbStride) * k_h);
    const std::map<u32, rec_patch> rec = Record_Patches(r.journal.get(), 0x1C);
    ASSERT_EQ(rec.size(), k_patches);
    auto point = [](u32 j) { return static_cast<double>(uCLUT20_1D_LUT[j]); };
    auto node = [](u32 i, u32 j, u32 k, u32 c) { return uCLUT20_3D_LUT_Sat130[((i * 17u + j) * 17u + k) * 3u + c]; };
    auto byte = [](double v12) { return std::min(255.0, std::floor((v12 + 8) / 16)); };
    for (u32 p = 0; p < k_patches; ++p) {
        SCOPED_TRACE("patch " + std::to_string(p));
        const rec_patch &a = rec.at(p);
        const s32 in[3] = {static_cast<s32>(std::lround(a.ggc[0])), static_cast<s32>(std::lround(a.ggc[1])),
                           static_cast<s32>(std::lround(a.ggc[2]))};
        s32 want[3];
        Clut_Reference(point, node, in, want);
        for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(a.clut[k], want[k], 4.0) << k;
        u32 x, y;
        Centre(p, &x, &y);
        const size_t at = static_cast<size_t>(y) * k_rgbStride + 3 * x;
        for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(static_cast<u8>(rgb[at + k]), byte(a.csc2[k]), 1.0) << k;
    }
    const rec_patch &red = rec.at(14);
    EXPECT_GE(red.clut[0] - red.clut[1], red.ggc[0] - red.ggc[1] + 16);
}

}  // namespace
