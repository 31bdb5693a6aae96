// The point-wise stages end to end: lumacam on the default board streams an NV12 picture of the
// colour chart at a fixed exposure and white balance and dumps it after each event. Each row of the
// table compares the dumps with the block on and bypassed in the direction its registers say, and
// shows that its check fails on a wrong programming (the event not sent, a tuning row that does
// nothing, saturation 0 where the effects should be off).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lumacam_e2e.h"
#include "scene/sim_scene.h"
#include "test_build.h"
#include "test_paths.h"
#include "test_text.h"

namespace {

// LSC bypassed after each start: the shipped meshes take back the default lens's fall-off, which
// these boards' clean lens has not, and the values judged here assume no shading.
const std::string k_lscOff = "evt:camid=0,id=31E01,dirt=0,data=1\n";

namespace fs = std::filesystem;

constexpr u32 k_w = 1280, k_h = 720;
const std::string k_prefix = "nv12_1280_720_id_0_1_";
const std::string k_set = "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,vFmt=NV12,aecMode=0,awbMode=0\n";
const std::string k_frame = "awb gain input";  // DGN's per-frame line
const std::string k_dump = "dump:camid=0,num=1,period=0\n";

// A chart patch's mean Y, U, V over the inner half of its rectangle.
struct yuv {
    double y, u, v;
    double Chroma() const { return std::hypot(u - 128, v - 128); }
};

struct picture {
    std::string bytes;
    yuv Patch(u32 p) const
    {
        double r[4] = {};
        EXPECT_TRUE(Sim_Scene_Patch_Rect(p, r));
        const u32 x0 = static_cast<u32>((r[0] + (r[2] - r[0]) / 4) * k_w), x1 = static_cast<u32>((r[2] - (r[2] - r[0]) / 4) * k_w);
        const u32 y0 = static_cast<u32>((r[1] + (r[3] - r[1]) / 4) * k_h), y1 = static_cast<u32>((r[3] - (r[3] - r[1]) / 4) * k_h);
        yuv m{0, 0, 0};
        u32 n = 0;
        for (u32 y = y0 & ~1u; y < y1; y += 2) {
            for (u32 x = x0 & ~1u; x < x1; x += 2) {
                const size_t uv = static_cast<size_t>(k_w) * k_h + static_cast<size_t>(y / 2) * k_w + x;
                m.y += static_cast<u8>(bytes[static_cast<size_t>(y) * k_w + x]);
                m.u += static_cast<u8>(bytes[uv]);
                m.v += static_cast<u8>(bytes[uv + 1]);
                ++n;
            }
        }
        return {m.y / n, m.u / n, m.v / n};
    }
};

// The chart's colourful patches (its first three rows) and the neutral row's darkest ones.
constexpr u32 k_colourful[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
constexpr u32 k_dark[] = {21, 22, 23};

double Mean_Chroma(const picture &p)
{
    double s = 0;
    for (u32 k : k_colourful) s += p.Patch(k).Chroma();
    return s / std::size(k_colourful);
}

// Runs lumacam with each phase's events followed, ten frames later, by a dump; the dumps in order.
std::vector<picture> Dumps_After(const std::string &name, const std::vector<std::string> &phases, const std::string &board,
                                 const std::vector<std::pair<std::string, std::string>> &files = {})
{
    std::vector<command_stage> stages = {{"", "log:levelMask=3333333343333,ispMask=0x2000\n" + k_set + "start\n" + k_lscOff},
                                         {", Sensor Node Done!", ""}};
    for (const std::string &events : phases) {
        stages.push_back({k_frame, events, 1});
        stages.push_back({k_frame, k_dump, 12});
        stages.push_back({"Dumped image: /mnt/nv12", ""});
    }
    stages.push_back({"", "stop\nexit\n"});
    const run_result r = Run_Lumacam_In_Test(
        name, {.files = files, .boardJson = board, .recordKeep = k_recordKeepShort,
               .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300), .stages = stages});
    EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    std::map<unsigned long, fs::path> files_;
    for (const auto &e : fs::directory_iterator(r.root / "mnt")) {
        const std::string f = e.path().filename().string();
        if (f.rfind(k_prefix, 0) == 0) files_[std::stoul(f.substr(k_prefix.size()))] = e.path();
    }
    std::vector<picture> out;
    for (const auto &[frame, path] : files_) out.push_back({Read_File(path)});
    EXPECT_EQ(out.size(), phases.size()) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    for (const picture &p : out) EXPECT_EQ(p.bytes.size(), static_cast<size_t>(k_w) * k_h * 3 / 2);
    return out;
}

std::string Evt(const char *id, u32 data) { return "evt:camid=0,id=" + std::string(id) + ",dirt=0,data=" + std::to_string(data) + "\n"; }

// The board: D65 on the chart, lit for the fixed exposure; HSV's power-on saturation 1.5, which
// the firmware keeps (it writes only HSV's bypass); the lens and sensor clean (no fall-off, noise
// or defects), so two frames' patches compare to a code or so.
const std::string k_board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714",
                                           "impairments":{"noise":false,"vignetting":1,"hotPixels":0,"deadPixels":0,"blur":0}}],"timing":{"delayScale":0},
                                "scene":{"colorTemperature":6500,"luminance":6},"faults":{},
                                "isp":{"resetValues":{"0x83C016C4":1536}}})";

// A row: its check on the block's picture against the reference, which must hold, and on the
// picture of a wrong programming, which must not.
struct row {
    const char *name;
    size_t on, reference, wrong;
    std::function<bool(const picture &on, const picture &ref, std::string *why)> check;
};

void Judge(const std::vector<row> &rows, const std::vector<picture> &d)
{
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_LT(std::max({r.on, r.reference, r.wrong}), d.size());
        std::string why;
        EXPECT_TRUE(r.check(d[r.on], d[r.reference], &why)) << why;
        std::string wrongWhy;
        EXPECT_FALSE(r.check(d[r.wrong], d[r.reference], &wrongWhy)) << "the wrong programming passes the check";
    }
}

bool Same_Picture(const picture &a, const picture &b, std::string *why)
{
    for (u32 p = 0; p < 24; ++p) {
        const yuv x = a.Patch(p), y = b.Patch(p);
        if (std::fabs(x.y - y.y) > 1.0 || std::fabs(x.u - y.u) > 1.0 || std::fabs(x.v - y.v) > 1.0) {
            *why = "patch " + std::to_string(p) + " differs: Y U V " + std::to_string(x.y) + " " + std::to_string(x.u) + " " +
                   std::to_string(x.v) + " against " + std::to_string(y.y) + " " + std::to_string(y.u) + " " + std::to_string(y.v);
            return false;
        }
    }
    return true;
}

// What an effect's words do to a patch on the 8-bit scale: Y' = ((Y - 128) x Y contrast + 128) x
// brightness, clipped to [clip low / 4, (4 clip high + 3) / 16]; the chroma turned by the hue,
// then U and V scaled by their saturation x contrast.
struct effect {
    double contrastY = 1, brightness = 1, gainU = 1, gainV = 1, hueDeg = 0, clipLow = 0, clipHigh = 255;
};

std::function<bool(const picture &, const picture &, std::string *)> Effect(const effect &e)
{
    return [e](const picture &p, const picture &ref, std::string *why) {
        const double a = e.hueDeg * 3.14159265358979 / 180;
        for (u32 k = 0; k < 24; ++k) {
            const yuv got = p.Patch(k), r = ref.Patch(k);
            const double u = r.u - 128, v = r.v - 128;
            const double y = std::clamp(std::clamp(((r.y - 128) * e.contrastY + 128) * e.brightness, e.clipLow, e.clipHigh), 0.0, 255.0);
            const double eu = std::clamp(128 + (u * std::cos(a) - v * std::sin(a)) * e.gainU, 0.0, 255.0);
            const double ev = std::clamp(128 + (u * std::sin(a) + v * std::cos(a)) * e.gainV, 0.0, 255.0);
            // A code of rounding at each end, scaled by the effect, and 2 %.
            if (std::fabs(got.y - y) > 1.5 + 0.02 * y || std::fabs(got.u - eu) > 1.5 + 0.03 * std::fabs(eu - 128) ||
                std::fabs(got.v - ev) > 1.5 + 0.03 * std::fabs(ev - 128)) {
                *why = "patch " + std::to_string(k) + " Y U V " + std::to_string(got.y) + " " + std::to_string(got.u) + " " +
                       std::to_string(got.v) + ", expected " + std::to_string(y) + " " + std::to_string(eu) + " " + std::to_string(ev);
                return false;
            }
        }
        return true;
    };
}

// PCE stretches the tones where the picture is dense: the chart's border and mid greys fill the
// middle of its histogram, so the greys around it (patches 20 to 22) spread apart in order, while
// the chroma (saturation 0 in the shipped set) stays. The shipped hist alpha 8 spreads them about
// 11 %, hist alpha 1 (the wrong programming) about 2 %.
bool Pce_Stretch(const picture &p, const picture &ref, std::string *why)
{
    const double a20 = p.Patch(20).y, a21 = p.Patch(21).y, a22 = p.Patch(22).y;
    const double b20 = ref.Patch(20).y, b22 = ref.Patch(22).y;
    const double ca = Mean_Chroma(p), cb = Mean_Chroma(ref);
    *why = "greys 20-22 " + std::to_string(a20) + " " + std::to_string(a21) + " " + std::to_string(a22) + " against " +
           std::to_string(b20) + " .. " + std::to_string(b22) + "; mean chroma " + std::to_string(ca) + " against " +
           std::to_string(cb);
    return a20 > a21 && a21 > a22 && a20 - a22 > 1.05 * (b20 - b22) && std::fabs(ca - cb) < 1.0;
}

TEST(StagesE2e, EachSpecialEffectHsvAndPceChangeThePictureAsTheirRegistersSay)
{
    // Dumps (each phase undoes its predecessor's event first): 0 effects off (the firmware's
    // neutral words), 1 SDE bypassed, 2 mono, 3 saturation 512 (half), 4 negative, 5 HSV on (its
    // power-on saturation 1.5), 6 the brightness lightened, 7 gaily, 8 contrast high, 9 brightness
    // 819, 10 hue 15 (90 degrees), 11 Y clipped to [200, 600] (10-bit), 12 all contrasts 768,
    // 13 Y contrast 1536, 14 U contrast 512 and V contrast 1536, 15 scene preset 4; then PCE:
    // 16 bypassed (the effects back to neutral by preset 14), 17 on in manual mode at hist alpha 1
    // (the shipped set's 8 is the strength the row judges).
    const std::vector<std::string> phases = {
        "",
        Evt("33201", 1),
        Evt("33201", 0) + Evt("33205", 1),
        Evt("33208", 512),
        Evt("33208", 1024) + Evt("3320a", 1),
        Evt("3320a", 0) + Evt("31801", 0),
        Evt("31801", 1) + Evt("33203", 1),
        Evt("33203", 0) + Evt("33204", 1),
        Evt("33204", 0) + Evt("33206", 1),
        Evt("33206", 0) + Evt("33207", 819),
        Evt("33207", 1024) + Evt("33209", 15),
        Evt("33209", 0) + Evt("3320b", 200) + Evt("3320c", 600),
        Evt("3320b", 0) + Evt("3320c", 1023) + Evt("3320d", 768),
        Evt("3320d", 1024) + Evt("3320e", 1536),
        Evt("3320e", 1024) + Evt("3320f", 512) + Evt("33210", 1536),
        Evt("3320f", 1024) + Evt("33210", 1024) + Evt("33211", 4),
        Evt("33211", 14) + Evt("32601", 1),
        Evt("32601", 0) + Evt("215", 1) + Evt("32606", 1),
    };
    const std::vector<picture> d = Dumps_After("stages_sde", phases, k_board);
    ASSERT_EQ(d.size(), phases.size());
    auto mono = [](const picture &p, const picture &, std::string *why) {
        for (u32 k : k_colourful) {
            const yuv m = p.Patch(k);
            if (std::fabs(m.u - 128) > 1 || std::fabs(m.v - 128) > 1) {
                *why = "patch " + std::to_string(k) + " U V " + std::to_string(m.u) + " " + std::to_string(m.v);
                return false;
            }
        }
        return true;
    };
    auto negative = [](const picture &p, const picture &ref, std::string *why) {
        for (u32 k = 0; k < 24; ++k) {
            const yuv a = p.Patch(k), b = ref.Patch(k);
            // 4095 - Y on the 12-bit scale is 255 - Y (+ a rounding code) at 8 bits; chroma mirrored.
            if (std::fabs(a.y - (255 - b.y)) > 1.5 || std::fabs((a.u - 128) + (b.u - 128)) > 1.5 ||
                std::fabs((a.v - 128) + (b.v - 128)) > 1.5) {
                *why = "patch " + std::to_string(k) + " Y " + std::to_string(a.y) + " against " + std::to_string(b.y);
                return false;
            }
        }
        return true;
    };
    auto more_chroma = [](const picture &p, const picture &ref, std::string *why) {
        const double a = Mean_Chroma(p), b = Mean_Chroma(ref);
        *why = "mean chroma " + std::to_string(a) + " against " + std::to_string(b);
        return a > 1.25 * b;
    };
    auto lighter = [](const picture &p, const picture &ref, std::string *why) {
        for (u32 k = 19; k < 22; ++k) {  // the neutral row's greys below white, below the clip
            const double a = p.Patch(k).y, b = ref.Patch(k).y;
            if (std::fabs(a - b * 1228.0 / 1024.0) > 2.0 + 0.02 * b) {
                *why = "patch " + std::to_string(k) + " Y " + std::to_string(a) + " against " + std::to_string(b);
                return false;
            }
        }
        return true;
    };
    Judge({
              // Effects off give the picture the bypassed block gives, not saturation 0.
              {"effects off are neutral", 0, 1, 2, Same_Picture},
              {"mono: U = V = 128", 2, 1, 3, mono},
              {"negative: Y inverted, chroma mirrored", 4, 1, 0, negative},
              {"HSV saturation 1.5 raises the chroma", 5, 0, 1, more_chroma},
              {"lighten: Y x 1.2", 6, 1, 3, lighter},
              {"gaily: saturation 1433", 7, 1, 3, Effect({.gainU = 1433 / 1024.0, .gainV = 1433 / 1024.0})},
              {"contrast high: Y, U, V contrast 1228", 8, 1, 0,
               Effect({.contrastY = 1228 / 1024.0, .gainU = 1228 / 1024.0, .gainV = 1228 / 1024.0})},
              {"brightness 819", 9, 1, 6, Effect({.brightness = 819 / 1024.0})},
              {"hue 15: chroma turned by 90 degrees", 10, 1, 0, Effect({.hueDeg = 90})},
              {"Y clipped to [200, 600]", 11, 1, 0, Effect({.clipLow = 50, .clipHigh = 2403 / 16.0})},
              {"all contrasts 768", 12, 1, 0, Effect({.contrastY = 0.75, .gainU = 0.75, .gainV = 0.75})},
              {"Y contrast 1536", 13, 1, 12, Effect({.contrastY = 1.5})},
              {"U contrast 512, V contrast 1536", 14, 1, 0, Effect({.gainU = 0.5, .gainV = 1.5})},
              {"scene preset 4", 15, 1, 0,
               Effect({.contrastY = 1152 / 1024.0, .brightness = 920 / 1024.0, .gainU = 1200 / 1024.0, .gainV = 1200 / 1024.0})},
              {"PCE stretches the dense mid tones", 0, 16, 17, Pce_Stretch},
          },
          d);
}

// The special effect's Y clip comes after every stage before it in the pipe, the sensor's noise and
// the sharpening included: on the default lens and sensor (noise, defects, blur) with the Y clipped
// to [200, 600] (10-bit), no luma sample of the picture lies outside [50, 150] (8-bit); the clip
// off, the same picture has samples on both sides.
TEST(StagesE2e, TheEffectsClipHoldsOverTheNoiseAndTheSharpening)
{
    const std::string board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}],"timing":{"delayScale":0},
                                  "scene":{"colorTemperature":6500,"luminance":6},"faults":{},"isp":{}})";
    const std::vector<std::string> phases = {"", Evt("3320b", 200) + Evt("3320c", 600)};
    const std::vector<picture> d = Dumps_After("stages_sde_clip", phases, board);
    ASSERT_EQ(d.size(), phases.size());
    auto outside = [](const picture &p, u32 lo, u32 hi) {
        size_t below = 0, above = 0;
        // The board still writes its 16-byte stamp (frame, size, format) over the first luma samples.
        for (size_t i = 16; i < static_cast<size_t>(k_w) * k_h; ++i) {
            const u32 y = static_cast<u8>(p.bytes[i]);
            below += y < lo;
            above += y > hi;
        }
        return std::pair<size_t, size_t>{below, above};
    };
    const auto [offBelow, offAbove] = outside(d[0], 50, 150);
    EXPECT_GT(offBelow, 1000u) << "the chart's darks lie below the clip's floor";
    EXPECT_GT(offAbove, 1000u) << "the chart's lights lie above its ceiling";
    const auto [below, above] = outside(d[1], 50, 150);
    EXPECT_EQ(below, 0u) << "luma samples below the clip's floor";
    EXPECT_EQ(above, 0u) << "luma samples above the clip's ceiling";
    const auto [atFloor, atCeiling] = outside(d[1], 51, 149);
    EXPECT_GT(atFloor, 1000u) << "the darks sit at the floor";
    EXPECT_GT(atCeiling, 1000u) << "the lights sit at the ceiling";
}

// The committed tuning set with the local tone curve lifting the darks (twice the level up to the
// middle) and the conversion's chroma fields on, their gains 0 at the dark knots and 1.0 from the
// middle up (the bright patches keep their chroma); without lift, the set's own straight curve
// and its chroma fields off.
std::string Overlay(bool lift)
{
    const std::string path = std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415_nor.tun";
    json_ptr t(cJSON_Parse(Read_File(path).c_str()));
    EXPECT_NE(t, nullptr) << path;
    if (t == nullptr) return {};
    cJSON *isp = cJSON_GetObjectItemCaseSensitive(t.get(), "ispParams");
    cJSON *ltm = cJSON_GetObjectItemCaseSensitive(isp, "ltm");
    cJSON *csp = cJSON_GetObjectItemCaseSensitive(isp, "csp");
    EXPECT_TRUE(ltm != nullptr && csp != nullptr);
    if (ltm == nullptr || csp == nullptr) return {};
    auto table = [](u32 params, const std::function<double(u32)> &value) {
        cJSON *tab = cJSON_CreateObject();
        cJSON_AddNumberToObject(tab, "validSize", 1);
        cJSON *row = cJSON_CreateObject();
        cJSON_AddNumberToObject(row, "region", 0);
        cJSON *p = cJSON_AddArrayToObject(row, "params");
        for (u32 k = 0; k < params; ++k) cJSON_AddItemToArray(p, cJSON_CreateNumber(value(k)));
        cJSON_AddItemToArray(cJSON_AddArrayToObject(tab, "tab"), row);
        return tab;
    };
    cJSON_ReplaceItemInObjectCaseSensitive(
        ltm, "ltmCurveInterpTab", table(65, [lift](u32 k) { return std::min(lift ? 128.0 * k : 64.0 * k, 4095.0); }));
    if (lift) cJSON_ReplaceItemInObjectCaseSensitive(csp, "cspGainSwitchTab", table(1, [](u32) { return 1; }));
    // HiGain0-3, LoGain0-3, MaxGain, six weights.
    if (lift)
        cJSON_ReplaceItemInObjectCaseSensitive(csp, "cspGainInterpTab", table(15, [](u32 k) { return k < 4 ? 1024.0 : k < 8 ? 0.0 : k == 8 ? 4095.0 : 0.0; }));
    char *text = cJSON_Print(t.get());
    std::string out = text;
    cJSON_free(text);
    return out;
}

TEST(StagesE2e, TheToneCurveLiftsTheDarksAndTheChromaFieldsSuppressTheirChroma)
{
    // Dumps: 0 the overlay's curve and chroma fields on, 1 LTM bypassed; PCE bypassed in both (it
    // would reshape the tones the curve's check reads by the picture's histogram).
    const std::vector<std::string> phases = {Evt("32601", 1), Evt("32001", 1)};
    const std::vector<picture> d = Dumps_After("stages_ltm", phases, k_board, {{"imx415_nor.tun", Overlay(true)}});
    ASSERT_EQ(d.size(), phases.size());
    // The shipped straight curve and chroma fields off: the tuning rows that fail the checks.
    const std::vector<picture> plain = Dumps_After("stages_ltm_plain", phases, k_board,
                                                   {{"imx415_nor.tun", Overlay(false)}});
    ASSERT_EQ(plain.size(), 2u);
    auto lifted = [](const picture &p, const picture &ref, std::string *why) {
        // The dark greys come out brighter and further apart.
        const double a0 = p.Patch(k_dark[0]).y, a2 = p.Patch(k_dark[2]).y, b0 = ref.Patch(k_dark[0]).y, b2 = ref.Patch(k_dark[2]).y;
        *why = "dark greys " + std::to_string(a0) + ", " + std::to_string(a2) + " against " + std::to_string(b0) + ", " +
               std::to_string(b2);
        return a2 > b2 + 5 && a0 - a2 > 1.2 * (b0 - b2);
    };
    auto suppressed = [](const picture &p, const picture &, std::string *why) {
        // The dark colourful patch (blue, 12) loses its chroma, the bright yellow (11) keeps it.
        const yuv dark = p.Patch(12), bright = p.Patch(11);
        *why = "blue's chroma " + std::to_string(dark.Chroma()) + ", yellow's " + std::to_string(bright.Chroma());
        return dark.Chroma() < 2 && bright.Chroma() > 20;
    };
    SCOPED_TRACE("a wrong programming: the straight curve, or the chroma fields off in the shipped set");
    std::string why;
    EXPECT_TRUE(lifted(d[0], d[1], &why)) << why;
    EXPECT_FALSE(lifted(plain[0], plain[1], &why)) << why;
    EXPECT_TRUE(suppressed(d[1], d[1], &why)) << why;
    EXPECT_FALSE(suppressed(plain[1], plain[1], &why)) << why;
}

}  // namespace
