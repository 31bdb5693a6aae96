// The lens's barrel distortion and the geometry engine that undoes it, end to end: lumacam on the
// default board (its lens at the default distortion) looking at a grey card with a bright panel
// whose top edge is a straight line near the top of the frame. The 1080p video stream goes
// through the engine (geometry mode 1, the shipped calibration's grid) and is dumped at the
// nominal strength, then at half of it (a wrong programming), then at strength 0 (no
// correction): the edge is straight at the nominal strength, and bowed outward otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_text.h"

namespace {

constexpr u32 k_w = 1920, k_h = 1080;

std::string Board(const std::string &sensor)
{
    return R"({"ports":[{"port":0,"sensor":")" + sensor + R"(","motor":"dw9714"}],"timing":{"delayScale":0},
    "scene":{"chart":"flat","reflectance":0.18,"patches":[{"rect":[0.04,0.07,0.96,0.93],"reflectance":[0.6,0.6,0.6]}]},
    "faults":{},"isp":{}})";
}
const std::string k_board = Board("imx415");

// The panel's top edge (the 50 % crossing between the card above and the panel below) in the 32
// columns about x, averaged down the columns first; with `left` its left edge in the 32 rows
// about row x, averaged along the rows first.
double Edge_Row(const std::vector<u8> &y, u32 x, u32 w = k_w, u32 h = k_h, bool left = false)
{
    std::vector<double> v((left ? w : h) / 4, 0.0);
    for (u32 r = 0; r < v.size(); ++r) {
        for (u32 c = x - 16; c < x + 16; ++c) v[r] += left ? y[static_cast<size_t>(c) * w + r] : y[static_cast<size_t>(r) * w + c];
        v[r] /= 32;
    }
    const double dark = (v[8] + v[9] + v[10]) / 3, bright = (v[v.size() - 3] + v[v.size() - 2] + v[v.size() - 1]) / 3;
    const double mid = (dark + bright) / 2;
    for (u32 r = 9; r < v.size(); ++r)
        if (v[r - 1] < mid && v[r] >= mid) return r - 1 + (mid - v[r - 1]) / (v[r] - v[r - 1]);
    return -1;
}

// How far the edge's middle lies inside its ends (pixels; positive: bowed outward, a barrel), and
// the largest departure of the edge at nine points from the line through its ends: the top edge,
// or with `left` the left one.
struct bow_t {
    double bow, departure;
};
bow_t Bow(const std::vector<u8> &y, u32 w = k_w, u32 h = k_h, bool left = false)
{
    const u32 n = left ? h : w;
    const u32 x0 = n / 10, x1 = n - n / 10;
    auto edge = [&](u32 x) { return Edge_Row(y, x, w, h, left); };
    const double e0 = edge(x0), e1 = edge(x1);
    bow_t b{(e0 + e1) / 2 - edge(n / 2), 0};
    for (u32 k = 0; k <= 8; ++k) {
        const u32 x = x0 + (x1 - x0) * k / 8;
        b.departure = std::max(b.departure, std::abs(edge(x) - (e0 + (e1 - e0) * k / 8.0)));
    }
    return b;
}

TEST(LensE2e, GeometryEngineStraightensTheBarrelAtItsNominalStrengthOnly)
{
    // Each setting, then a dump once ten frames followed it (counted in frames: a sanitized build on
    // a loaded host streams a few a second, and the setting reaches a dumped frame only after the
    // pipeline's frames in flight).
    const std::vector<std::string> settings = {"", "evt:camid=0,id=31505,dirt=0,data=16\n", "evt:camid=0,id=31505,dirt=0,data=0\n"};
    std::vector<command_stage> stages{
        {"", "log:levelMask=3333333343333,ispMask=0x40000\nset:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,"
             "vFmt=NV12,gdcMode=1\nstart\n"}};
    for (size_t i = 0; i < settings.size(); ++i) {
        stages.push_back({i == 0 ? "gdc done, Addr:" : "Dumped image:", settings[i]});
        command_stage dump{"", "dump:camid=0,num=1,period=0\n"};
        const size_t dumped = i;
        dump.printed = [dumped](const std::string &out) {
            size_t from = 0;
            for (size_t k = 0; k < dumped; ++k) from = out.find("Dumped image:", from) + 1;
            const std::vector<u32> before = Fps_Frames(out.substr(0, from)), after = Fps_Frames(out, from);
            return !after.empty() && after.back() >= (before.empty() ? 0u : before.back()) + 10;
        };
        stages.push_back(dump);
    }
    stages.push_back({"Dumped image:", "stop\nexit\n"});
    const run_result r = Run_Lumacam_In_Test("lens", {.boardJson = k_board,
                                                      .recordKeep = k_recordKeepShort,
                                                      .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 600),
                                                      .stages = stages});
    // A sanitized build on a loaded host can go two seconds without a frame while the geometry
    // grid is rebuilt; the stall watch then says so, which is no fault of the picture judged here.
    ASSERT_TRUE(r.status == 0 || (!k_realTimeBuild && Ended_Only_Stalled(r, false))) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.out.find("Error. gdc error status"), std::string::npos);
    std::vector<std::vector<u8>> pictures;
    for (size_t at = 0; (at = r.out.find("Dumped image: /mnt/", at)) != std::string::npos; ++at) {
        const size_t from = at + strlen("Dumped image: /mnt/");
        const std::string file = r.out.substr(from, r.out.find(',', from) - from);
        if (file.rfind("nv12_1920_1080", 0) != 0) continue;
        const std::string bytes = Read_File((r.root / "mnt" / file).string());
        ASSERT_EQ(bytes.size(), k_w * k_h * 3 / 2) << file;
        pictures.emplace_back(bytes.begin(), bytes.begin() + k_w * k_h);
    }
    ASSERT_EQ(pictures.size(), settings.size()) << r.out.substr(0, 4000);
    const bow_t nominal = Bow(pictures[0]), half = Bow(pictures[1]), none = Bow(pictures[2]);
    printf("edge bow (px): nominal %.2f (departure %.2f), half strength %.2f, strength 0 %.2f\n", nominal.bow,
           nominal.departure, half.bow, none.bow);
    // The check: straight within 2.5 rows (the grid's packing and the nearest-sample drawing each
    // place an edge to about a pixel).
    auto straight = [](const bow_t &b) { return std::abs(b.bow) < 2.5 && b.departure < 2.5; };
    EXPECT_TRUE(straight(nominal)) << nominal.bow << " " << nominal.departure;
    EXPECT_FALSE(straight(half)) << half.bow;
    EXPECT_FALSE(straight(none)) << none.bow;
    // Uncorrected the barrel bows the edge outward by about 1 % of the height (the board's default
    // lens: 11 rows at this edge); half the strength leaves about half of that.
    EXPECT_GT(none.bow, 8.0);
    EXPECT_LT(none.bow, 16.0);
    EXPECT_GT(half.bow, 0.3 * none.bow);
    EXPECT_LT(half.bow, 0.7 * none.bow);
}

// The lens is the sensor's: an RGB stream shows the barrel as the NV12 stream of the same frame
// does (no geometry engine on either), its top edge bowed outward by the same rows.
TEST(LensE2e, AnRgbStreamShowsTheBarrelAsTheNv12StreamDoes)
{
    constexpr u32 w = 1280, h = 720;
    const std::vector<command_stage> stages{
        {"", "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,vFmt=RGB32,v1Width=1280,"
             "v1Height=720,v1Fmt=NV12\nstart\n"},
        {"", "dump:camid=0,num=1,period=0\n", 1, {},
         [](const std::string &out) {
             const std::vector<u32> frames = Fps_Frames(out);
             return !frames.empty() && frames.back() >= 20;
         }},
        {"Dumped image: /mnt/nv12", "stop\nexit\n"}};
    const run_result r = Run_Lumacam_In_Test(
        "lens_rgb", {.boardJson = k_board, .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300), .stages = stages});
    // As above: a sanitized build on a loaded host may stall a while, which the picture does not show.
    ASSERT_TRUE(r.status == 0 || (!k_realTimeBuild && Ended_Only_Stalled(r, false)))
        << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    std::vector<u8> rgbLuma, nvLuma;
    for (const auto &e : std::filesystem::directory_iterator(r.root / "mnt")) {
        const std::string name = e.path().filename().string(), bytes = Read_File(e.path().string());
        if (name.rfind("rgb32_1280_720", 0) == 0 && bytes.size() == static_cast<size_t>(w) * h * 4) {
            // The picture's luma, from its R, G and B (BT.709 weights).
            for (size_t n = 0; n < static_cast<size_t>(w) * h; ++n)
                rgbLuma.push_back(static_cast<u8>(std::lround(0.2126 * static_cast<u8>(bytes[4 * n]) +
                                                              0.7152 * static_cast<u8>(bytes[4 * n + 1]) +
                                                              0.0722 * static_cast<u8>(bytes[4 * n + 2]))));
        }
        if (name.rfind("nv12_1280_720", 0) == 0 && bytes.size() == static_cast<size_t>(w) * h * 3 / 2)
            nvLuma.assign(bytes.begin(), bytes.begin() + static_cast<size_t>(w) * h);
    }
    ASSERT_FALSE(rgbLuma.empty()) << r.out.substr(0, 4000);
    ASSERT_FALSE(nvLuma.empty()) << r.out.substr(0, 4000);
    const bow_t rgb = Bow(rgbLuma, w, h), nv = Bow(nvLuma, w, h);
    printf("edge bow (px): RGB32 %.2f, NV12 %.2f\n", rgb.bow, nv.bow);
    EXPECT_GT(nv.bow, 4.0);
    EXPECT_NEAR(rgb.bow, nv.bow, 1.0);
    RecordProperty("rgb_bow_px", std::to_string(rgb.bow));
    RecordProperty("nv12_bow_px", std::to_string(nv.bow));
}

// The stream the engine corrects in each size and geometry mode: the engine works on that
// stream's frames whatever the preview's size, and a mode whose native size is not the
// calibration's own reads the grid at the grid's size. Each row dumps one corrected frame and
// judges the panel's top edge straight within the row's bound and its left edge within 2 px
// (uncorrected they bow by about 1 % of the height). The 3264x2160 rows take the sensor's larger mode for the preview; the
// 4:3 rows show the lens on a picture of another shape than the calibration's.
//
// Rows with their own set lines run other camera sets: on a board with two sensors the geometry
// mode is every camera's but the engine only the master pipe's, so a camera without it delivers
// its uncorrected picture (the edge bowed, never a frame of zeros) and says so once; and a line
// refused for its geometry mode leaves none in force for the accepted line after it.
struct geometry_case {
    const char *name;
    u32 w, h, previewW, previewH, mode;
    double bound;
    const char *sensor = "imx415";
    u32 sensors = 1;
    const char *lines = nullptr;       // the set lines, unless the row's one line for camera 0
    std::vector<u32> corrected = {0};  // cameras whose video the engine straightens
    std::vector<u32> uncorrected = {}; // cameras that deliver their video as the lens drew it
    bool refusedLine = false;          // the first line is refused for its RGB24 video
};

class LensGeometryE2e : public ::testing::TestWithParam<geometry_case> {};

std::string Board_Of(const std::string &sensor, u32 sensors)
{
    std::string board = Board(sensor);
    if (sensors > 1) {
        const std::string port0 = R"({"port":0,"sensor":")" + sensor + R"(","motor":"dw9714"})";
        const size_t at = board.find(port0);
        board.insert(at + port0.size(), R"(,{"port":1,"sensor":")" + sensor + R"("})");
    }
    return board;
}

constexpr const char *k_noEngine = "the camera's ISP pipe has no geometry engine";

TEST_P(LensGeometryE2e, TheCorrectedStreamShowsTheEdgeStraight)
{
    const geometry_case &c = GetParam();
    const std::string set = c.lines != nullptr
                                ? std::string(c.lines)
                                : "set:camid=0,fps=30,pWidth=" + std::to_string(c.previewW) + ",pHeight=" +
                                      std::to_string(c.previewH) + ",vWidth=" + std::to_string(c.w) + ",vHeight=" +
                                      std::to_string(c.h) + ",vFmt=NV12,gdcMode=" + std::to_string(c.mode) + "\n";
    std::vector<u32> cameras = c.corrected;
    cameras.insert(cameras.end(), c.uncorrected.begin(), c.uncorrected.end());
    std::string dumps;
    for (u32 cam : cameras) dumps += "dump:camid=" + std::to_string(cam) + ",num=1,period=0\n";
    command_stage dump{"", dumps};
    const bool engine = !c.corrected.empty();
    dump.printed = [engine](const std::string &out) {
        const size_t at = engine ? out.find("gdc done, Addr:") : out.find("ShowFps");
        return at != std::string::npos && Count_Of(out.substr(at), "ShowFps") >= 2;
    };
    command_stage stop{"Dumped image:", "stop\nexit\n"};
    stop.times = static_cast<unsigned>(cameras.size());
    const run_result r = Run_Lumacam_In_Test(
        "lens_geometry", {.boardJson = Board_Of(c.sensor, c.sensors),
                          .recordKeep = k_recordKeepShort,
                          .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 600),
                          .stages = {{"", "log:levelMask=3333333343333,ispMask=0x40000\n" + set + "start\n"},
                                     dump,
                                     stop}});
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    ASSERT_TRUE(r.status == 0 || (!k_realTimeBuild && Ended_Only_Stalled(r, false))) << tail;
    if (c.refusedLine) {
        EXPECT_NE(r.out.find("gdcMode 1 corrects an NV12 or NV21 video stream, not RGB24"), std::string::npos);
    }
    EXPECT_EQ(r.out.find("geometry correction failed"), std::string::npos) << tail;
    if (c.corrected.empty()) {
        EXPECT_EQ(r.out.find("gdc done, Addr:"), std::string::npos) << "the engine ran";
    }
    for (u32 cam : cameras) {
        SCOPED_TRACE(testing::Message() << "camera " << cam);
        const bool straight = std::find(c.corrected.begin(), c.corrected.end(), cam) != c.corrected.end();
        const std::string prefix = "nv12_" + std::to_string(c.w) + "_" + std::to_string(c.h) + "_id_" + std::to_string(cam) + "_";
        const size_t at = r.out.find("Dumped image: /mnt/" + prefix);
        ASSERT_NE(at, std::string::npos) << tail;
        const size_t from = at + strlen("Dumped image: /mnt/");
        const std::string bytes = Read_File((r.root / "mnt" / r.out.substr(from, r.out.find(',', from) - from)).string());
        ASSERT_EQ(bytes.size(), size_t{c.w} * c.h * 3 / 2);
        const std::vector<u8> luma(bytes.begin(), bytes.begin() + size_t{c.w} * c.h);
        const bow_t b = Bow(luma, c.w, c.h), l = Bow(luma, c.w, c.h, true);
        printf("%s %ux%u (preview %ux%u) gdcMode %u camera %u: top edge bow %.2f px, departure %.2f px; left edge bow "
               "%.2f px, departure %.2f px\n",
               c.sensor, c.w, c.h, c.previewW, c.previewH, c.mode, cam, b.bow, b.departure, l.bow, l.departure);
        // A camera without the engine says so once, and only such a camera.
        const std::string said = "cam " + std::to_string(cam) + ": gdcMode ";
        size_t lines = 0;
        for (size_t k = r.out.find(said); k != std::string::npos; k = r.out.find(said, k + 1))
            lines += r.out.compare(r.out.find(':', k + said.size()) + 2, strlen(k_noEngine), k_noEngine) == 0 ? 1 : 0;
        if (!straight) {
            // The lens's own picture: the panel's edges found and bowed outward, not a frame of zeros.
            EXPECT_GT(b.bow, 2.0);
            EXPECT_GT(l.bow, 2.0);
            EXPECT_EQ(lines, c.refusedLine ? 0u : 1u) << tail;
            continue;
        }
        EXPECT_EQ(lines, 0u);
        EXPECT_LT(std::abs(b.bow), c.bound);
        EXPECT_LT(b.departure, c.bound);
        // The left edge lies on the grid's coarser axis: placed to the 2 px every size is held to.
        EXPECT_LT(std::abs(l.bow), std::max(c.bound, 2.0));
        EXPECT_LT(l.departure, std::max(c.bound, 2.0));
    }
}

#define K_TWO_VIDEO_720P ",fps=15,pWidth=1280,pHeight=720,vWidth=1280,vHeight=720,vFmt=NV12"

const geometry_case k_geometry[] = {
    {"Video720p", 1280, 720, 1920, 1080, 1, 1.0},
    {"Video900p", 1600, 900, 1920, 1080, 1, 1.0},
    {"VideoVga", 640, 480, 1920, 1080, 1, 1.0},
    {"Video1080pMode2", 1920, 1080, 1920, 1080, 2, 1.0},
    {"Video1080pOnThe3264Mode", 1920, 1080, 3264, 2160, 1, 1.0},
    // Pictures of another shape than the calibration's, within 2 px at every size. The full
    // 3264x2160 and 2592x1944 corrected streams run at about a frame a second on the simulated
    // board and stall a loaded host's run: their grids are judged in GdcLut instead.
    {"Ov5647Video1280x960", 1280, 960, 2592, 1944, 1, 2.0, "ov5647"},
    {"Ov5647Video1080p", 1920, 1080, 2592, 1944, 1, 2.0, "ov5647"},
    // A 4:3 picture of the 16:9 mode, from the output scaler and from the pre-scaler, and a 16:9
    // picture of the ov5647's 4:3 mode from the pre-scaler.
    {"Video1280x960", 1280, 960, 1920, 1080, 1, 2.0},
    {"PrescaledVideo1280x960", 1280, 960, 1920, 1080, 1, 2.0, "imx415", 1,
     "set:camid=0,fps=30,pWidth=1920,pHeight=1080,pscWidth=1280,pscHeight=960,vWidth=1280,vHeight=960,vFmt=NV12,"
     "gdcMode=1\n"},
    {"Ov5647PrescaledVideo1280x720Mode2", 1280, 720, 2592, 1944, 2, 2.0, "ov5647", 1,
     "set:camid=0,fps=30,pWidth=2592,pHeight=1944,pscWidth=1280,pscHeight=720,vWidth=1280,vHeight=720,vFmt=NV12,"
     "gdcMode=2\n"},
    // Two cameras: the geometry mode on either line reaches both; camera 0's video is corrected,
    // camera 1's (a slave pipe, no engine) delivered as drawn.
    {"TwoCamerasModeOnCamera0", 1280, 720, 1280, 720, 1, 1.0, "imx415", 2,
     "set:camid=0" K_TWO_VIDEO_720P ",gdcMode=1\nset:camid=1" K_TWO_VIDEO_720P "\n", {0}, {1}},
    {"TwoCamerasModeOnCamera1", 1280, 720, 1280, 720, 1, 1.0, "imx415", 2,
     "set:camid=0" K_TWO_VIDEO_720P "\nset:camid=1" K_TWO_VIDEO_720P ",gdcMode=1\n", {0}, {1}},
    {"TwoCamerasCamera1AloneMode2", 1280, 720, 1280, 720, 2, 1.0, "imx415", 2,
     "set:camid=1" K_TWO_VIDEO_720P ",gdcMode=2\n", {}, {1}},
    // A line refused for its geometry mode, then one without it: nothing is corrected.
    {"RefusedModeThenAcceptedLine", 1280, 720, 1920, 1080, 0, 1.0, "imx415", 1,
     "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,vFmt=RGB24,gdcMode=1\n"
     "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,vFmt=NV12\n",
     {}, {0}, true},
};

#undef K_TWO_VIDEO_720P

INSTANTIATE_TEST_SUITE_P(Streams, LensGeometryE2e, ::testing::ValuesIn(k_geometry),
                         [](const ::testing::TestParamInfo<geometry_case> &i) { return std::string(i.param.name); });

// One frame number names one picture on every stream of a camera: on a chart that pans 1 % of the
// width a frame, the corrected NV12 stream's frame n shows the chart where the uncorrected NV21
// stream's frame n does (a picture a frame apart lies 13 px off). Compared about the middle, where
// the engine moves the picture least.
TEST(LensGeometryFrames, TheCorrectedAndTheUncorrectedStreamNameOnePictureByOneNumber)
{
    constexpr u32 w = 1280, h = 720;
    const std::string board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}],"timing":{"delayScale":0},
    "scene":{"timeline":[{"frame":1,"pan":0.01}]},"faults":{},"isp":{}})";
    const std::string set = "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,vFmt=NV12,"
                            "v1Width=1280,v1Height=720,v1Fmt=NV21,gdcMode=1\n";
    command_stage dump{"", "dump:camid=0,num=4,period=0\n"};
    dump.printed = [](const std::string &out) {
        const size_t at = out.find("gdc done, Addr:");
        return at != std::string::npos && Count_Of(out.substr(at), "ShowFps") >= 2;
    };
    command_stage stop{"Dumped image:", "stop\nexit\n"};
    stop.times = 8;
    const run_result r = Run_Lumacam_In_Test(
        "lens_frames", {.boardJson = board,
                        .recordKeep = k_recordKeepShort,
                        .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 600),
                        .stages = {{"", "log:levelMask=3333333343333,ispMask=0x40000\n" + set + "start\n"}, dump, stop}});
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    ASSERT_TRUE(r.status == 0 || (!k_realTimeBuild && Ended_Only_Stalled(r, false))) << tail;
    // The dumps by stream and frame number (the name ends in _<stream>_<frame>).
    std::map<u32, std::vector<u8>> corrected, plain;
    for (size_t at = 0; (at = r.out.find("Dumped image: /mnt/", at)) != std::string::npos; ++at) {
        const size_t from = at + strlen("Dumped image: /mnt/");
        const std::string file = r.out.substr(from, r.out.find(',', from) - from);
        const size_t last = file.rfind('_'), stream = file.rfind('_', last - 1);
        const u32 frame = static_cast<u32>(std::stoul(file.substr(last + 1)));
        const std::string bytes = Read_File((r.root / "mnt" / file).string());
        ASSERT_EQ(bytes.size(), size_t{w} * h * 3 / 2) << file;
        auto &into = file.substr(stream + 1, last - stream - 1) == "1" ? corrected : plain;
        into[frame].assign(bytes.begin(), bytes.begin() + size_t{w} * h);
    }
    // The column profile of the middle rows, and the shift that best lays one over the other.
    auto profile = [](const std::vector<u8> &y) {
        std::vector<double> p(w, 0.0);
        for (u32 row = h / 2 - 40; row < h / 2 + 40; ++row)
            for (u32 x = 0; x < w; ++x) p[x] += y[static_cast<size_t>(row) * w + x];
        return p;
    };
    auto shift = [&](const std::vector<u8> &a, const std::vector<u8> &b) {
        const std::vector<double> pa = profile(a), pb = profile(b);
        int best = 0;
        double bestErr = -1;
        for (int d = -48; d <= 48; ++d) {
            double err = 0;
            for (u32 x = w / 4; x < 3 * w / 4; ++x) err += std::abs(pa[x] - pb[static_cast<u32>(static_cast<int>(x) + d)]);
            if (bestErr < 0 || err < bestErr) {
                bestErr = err;
                best = d;
            }
        }
        return best;
    };
    u32 pairs = 0;
    for (const auto &[frame, picture] : corrected) {
        const auto same = plain.find(frame);
        if (same == plain.end()) continue;
        ++pairs;
        const int d = shift(picture, same->second);
        printf("frame %u: the corrected picture lies %d px from the uncorrected one\n", frame, d);
        // Two numbers for one picture would put it 13 px a frame off.
        EXPECT_LE(std::abs(d), 5) << "frame " << frame;
    }
    EXPECT_GE(pairs, 2u) << tail;
}

// A geometry mode with no grid size, or a stream the engine cannot correct, is refused at its set
// line: no camera starts, and the run ends non-zero.
TEST(LensGeometryE2eRefusals, ASetUpTheEngineCannotCorrectIsRefusedAtItsSetLine)
{
    const struct {
        const char *keys, *line;
    } cases[] = {
        {"vFmt=NV12,gdcMode=3", "invalid value of gdcMode: \"3\" (at most 2)"},
        {"vFmt=RGB24,gdcMode=1", "gdcMode 1 corrects an NV12 or NV21 video stream, not RGB24"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        Expect_Set_Line_Refused(
            "lens_refused", std::string("set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,") + c.keys,
            c.line, k_board);
    }
}

}  // namespace
